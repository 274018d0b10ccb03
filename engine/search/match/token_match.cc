// The exact single-token matcher: the token's pieces joined by leapfrog
// over their posting cursors, each cursor moved only forward and only when
// it lags the largest document or position seen.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/search/match/matchers.h"
#include "engine/search/match/match_util.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/alloc.h"
#include "engine/base/bridge.h"
#include "engine/base/status.h"
#include "engine/storage/core/posting_stream.h"

namespace {

// The plain path of a token whose every piece reads a posting stream
// without a filter (the usual case): the streams stepped directly, the
// error bridge crossed once a call instead of once a step. Each stream's
// current document is kept here (the piece cursors are no longer moved).
struct PlainPieces {
  CVktPostingStream* stream;
  int32_t doc;   // the stream's current document
  int32_t base;  // the piece's position base
  // A short walk of the stream, begun by a document agreement of several
  // tokens (vktTokensPieceDocs) and ended before it returns.
  VktShortWalk walk;
  int32_t walk_span;  // the distance in documents a walk is used for (else SeekDoc)
  bool walking;
};

static_assert(alignof(PlainPieces) <= alignof(PostingCursor), "the area behind the pieces");

// The document filter of a token of four or more units: the lists of the
// bigram of its units 1 and 2 and of unit 1 alone (the key of a stretch's
// last unit). Every document of a hit holds one of them: unit 1 follows
// unit 0 in the stretch of the first piece's bigram, and its key is the
// bigram with unit 2 when unit 2 follows in that stretch, else its own.
// Used by the leapfrog of several tokens (vktTokensFirstDoc), which opens
// it, where the two lists together are far rarer than the pieces'.
struct TokenFilter {
  bool pending;            // the token has one, not yet looked up
  uint8_t keys[2][kVktKeyHeadBytes];
  PostingCursor* cursors;  // two, behind the pieces
  int open;                // cursors to close
  PlainPieces* plain;      // two, behind the pieces' area; null: no filter
  int64_t docs;            // documents of the two lists together
};

struct TokenMatchState {
  PostingCursor* pieces;
  int count;
  int units;  // L
  int count_to_close;
  char collect;
  PlainPieces* plain;  // null: the general path (else behind the pieces)
  bool merge;          // two pieces whose first hits merge their lists (WalkFirstHits)
  TokenFilter filter;
};

// The filter is used when its lists hold at most this share of the
// documents of the token's rarest piece (kFilterShare / 8).
constexpr int64_t kFilterShare = 4;

// Entries a walk of a piece steps over towards one target, about, before
// the stream's own step takes over (WalkPieceTo): a target further away is
// reached sooner by the skip points.
constexpr int kWalkSteps = 16;

// Lists of two pieces are merged when the longer holds at most this many
// times the documents of the shorter; a rarer list leapfrogs, its steps
// jumping by the skip points of the other.
constexpr int64_t kMergeRatio = 8;

// Ends the walks of the token's pieces (and filter) that the leapfrog of
// several tokens leaves going from one call to the next: each stream left
// as its own step would leave it on the document its walk stands on.
// Every other use of the streams ends them first.
void EndTokenWalks(TokenMatchState* s) {
  const int filtered = s->filter.plain != nullptr ? 2 : 0;
  for (int i = 0; i < s->count + filtered; ++i) {
    PlainPieces& x = i < s->count ? s->plain[i] : s->filter.plain[i - s->count];
    if (!x.walking) continue;
    x.stream->EndShortWalk(x.walk);
    x.walking = false;
  }
}

void CloseToken(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<TokenMatchState*>(c->state);
  if (s != nullptr) {
    if (s->plain != nullptr) EndTokenWalks(s);
    for (int i = 0; i < s->count_to_close; ++i) vktClosePieceCursor(&s->pieces[i], st);
    for (int i = 0; i < s->filter.open; ++i) vktClosePieceCursor(&s->filter.cursors[i], st);
    std::free(s->pieces);
    std::free(s);
  }
  vktEndStream(c);
}

// Takes the plain path, in the area behind the pieces, when every piece,
// standing on its first document, reads a posting stream without a
// filter.
void ChoosePlainPath(TokenMatchState* s, PlainPieces* plain) {
  for (int i = 0; i < s->count; ++i) {
    if (s->pieces[i].doc_end == 'Y' || vktPlainStream(s->pieces[i]) == nullptr) return;
  }
  for (int i = 0; i < s->count; ++i) {
    plain[i].stream = vktPlainStream(s->pieces[i]);
    plain[i].doc = s->pieces[i].current_doc;
    plain[i].base = s->pieces[i].position_base;
    plain[i].walking = false;
    // About kWalkSteps entries of the list: a target further away is
    // reached sooner by the skip points of SeekDoc.
    const KeyEntry& e = s->pieces[i].entry;
    const int64_t gap = e.doc_count > 0 ? std::max<int64_t>(1, e.last_doc / e.doc_count) : 1;
    plain[i].walk_span = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, gap * kWalkSteps));
  }
  s->plain = plain;
  if (s->count == 2) {
    const int64_t a = s->pieces[0].entry.doc_count, b = s->pieces[1].entry.doc_count;
    s->merge = std::max(a, b) <= kMergeRatio * std::min(a, b);
  }
}

// Marks the filter of a token of four or more 3-byte units over a part of
// their bigrams (whose last unit of a stretch is keyed alone) pending, its
// keys built from the word's units and its cursors behind the pieces (at
// max_pieces).
void PrepareFilter(TokenMatchState* s, const uint8_t* word, int word_width, const IndexPart* part,
                   int max_pieces) {
  if (s->units < 4 || part->header.ngram_length != 2 || word_width != 3 || part->header.unit_width != 3 ||
      part->key_length != 6) {
    return;
  }
  TokenFilter& f = s->filter;
  for (int i = 0; i < 2; ++i) vktBuildKey(word + word_width, 2 - i, word_width, 3, f.keys[i]);
  f.cursors = s->pieces + max_pieces;
  f.pending = true;
}

// Opens a pending filter of a token on the plain path when its keys are
// in the part and rare enough, its lists behind the pieces' in the area
// of the plain path. 0 (with or without a filter) or -1 on failure.
int OpenFilter(TokenMatchState* s, IndexPart* part, ApiStatus* st) {
  TokenFilter& f = s->filter;
  f.pending = false;
  int64_t rarest = INT64_MAX;
  for (int i = 0; i < s->count; ++i) rarest = std::min<int64_t>(rarest, s->pieces[i].entry.doc_count);
  KeyEntry e[2];
  int64_t docs = 0;
  for (int i = 0; i < 2; ++i) {
    int pos = 0;
    if (vktLookupKey(f.keys[i], part, &e[i], &pos, st) != 0) return -1;
    if (std::memcmp(e[i].key, f.keys[i], static_cast<size_t>(part->key_length)) != 0) return 0;
    docs += e[i].doc_count;
  }
  if (docs * 8 > kFilterShare * rarest) return 0;
  for (int i = 0; i < 2; ++i) {
    f.open = i + 1;
    if (vktPostingCursorOpen(&f.cursors[i], &e[i], 0, st) != 0 ||
        vktPostingNextDoc(&part->fs, &f.cursors[i], 0, st) != 0) {
      return -1;
    }
    if (f.cursors[i].doc_end == 'Y' || vktPlainStream(f.cursors[i]) == nullptr) return 0;
  }
  f.docs = docs;
  f.plain = s->plain + s->count;
  for (int i = 0; i < 2; ++i) {
    PlainPieces& x = f.plain[i];
    x.stream = vktPlainStream(f.cursors[i]);
    x.doc = f.cursors[i].current_doc;
    x.base = 0;
    x.walking = false;
    const int64_t gap = e[i].doc_count > 0 ? std::max<int64_t>(1, e[i].last_doc / e[i].doc_count) : 1;
    x.walk_span = static_cast<int32_t>(std::min<int64_t>(INT32_MAX, gap * kWalkSteps));
  }
  return 0;
}

}  // namespace

int vktTokenPieces(int units, int n, int* starts) {
  if (units <= 0 || n <= 0) return 0;
  int count = 0;
  for (int k = 0; k < units; k += n) {
    int start = k;
    if (start + n > units) start = units > n ? units - n : 0;
    starts[count++] = start;
  }
  return count;
}

void vktMatchToken(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/, int collect,
                   ApiStatus* st) {
  const int word_width = w->unit_width > 0 ? w->unit_width : part->header.unit_width;
  const int part_width = part->header.unit_width;
  const int n = part->header.ngram_length;
  const int units = w->wi.wordlen / word_width;
  auto* s = static_cast<TokenMatchState*>(vktZalloc(1, sizeof(TokenMatchState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTokenState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->units = units;
  s->collect = static_cast<char>(collect);
  int max_pieces = n > 0 ? units / n + 1 : 1;
  // The pieces and the filter's two cursors, then the area of the plain
  // path (one allocation).
  const size_t max = static_cast<size_t>(max_pieces) + 2;
  s->pieces = static_cast<PostingCursor*>(
      vktZalloc(1, max * sizeof(PostingCursor) + max * sizeof(PlainPieces)));
  // The pieces' starts: on the stack for a token of the usual length.
  int starts_here[32];
  int* starts = max_pieces <= 32 ? starts_here
                                 : static_cast<int*>(std::malloc(static_cast<size_t>(max_pieces) * sizeof(int)));
  auto free_starts = [&] {
    if (starts != starts_here) std::free(starts);
  };
  if (s->pieces == nullptr || starts == nullptr) {
    free_starts();
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTokenCursors);
    CloseToken(c, st);
    return;
  }
  int count = vktTokenPieces(units, n, starts);
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  for (int i = 0; i < count; ++i) {
    uint8_t key[kVktKeyHeadBytes] = {0};
    vktBuildKey(word + starts[i] * word_width, n, word_width, part_width, key);
    KeyEntry e;
    int pos = 0;
    if (vktLookupKey(key, part, &e, &pos, st) != 0 ||
        std::memcmp(e.key, key, static_cast<size_t>(part->key_length)) != 0) {
      free_starts();
      CloseToken(c, st);
      return;
    }
    PostingCursor* pc = &s->pieces[i];
    s->count_to_close = i + 1;
    if (vktPostingCursorOpen(pc, &e, units - starts[i], st) != 0 ||
        vktPostingNextDoc(&part->fs, pc, 0, st) != 0) {
      free_starts();
      CloseToken(c, st);
      return;
    }
  }
  free_starts();
  s->count = count;
  if (count == 0) {
    CloseToken(c, st);
    return;
  }
  PrepareFilter(s, word, word_width, part, max_pieces);
  ChoosePlainPath(s, reinterpret_cast<PlainPieces*>(s->pieces + max_pieces + 2));
  c->part = part;
  c->m_resume_doc = -1;
  c->m_resume_pos = s->pieces[0].position_base + 1;
  c->next.doc = -1;
  c->next_fn = vktMatchTokenNext;
}

namespace {

// Document alignment: every piece on the largest document seen; a piece
// that moved brings the floor back to the first position. false when a
// piece ran out of documents or failed.
bool AlignPieceDocs(TokenMatchState* s, FileSet* fs, int32_t* d, int32_t* p, ApiStatus* st) {
  const int32_t first_base = s->pieces[0].position_base;
  for (;;) {
    int32_t lo = INT32_MAX, hi = -1;
    for (int i = 0; i < s->count; ++i) {
      PostingCursor* pc = &s->pieces[i];
      if (pc->doc_end == 'Y') return false;
      if (pc->current_doc < *d) {
        if (vktPostingNextDoc(fs, pc, *d, st) != 0 || pc->doc_end == 'Y') return false;
        *p = first_base + 1;
      }
      lo = std::min(lo, pc->current_doc);
      hi = std::max(hi, pc->current_doc);
    }
    *d = hi;
    if (lo == hi) return true;
  }
}

// Position alignment within the document from floor *p. 1 when every
// piece stands at *p, 0 when a piece ran out of positions (the search
// moves to the next document), -1 on failure.
int AlignPiecePositions(TokenMatchState* s, FileSet* fs, int32_t* p, ApiStatus* st) {
  for (;;) {
    int32_t lo = INT32_MAX, hi = -1;
    for (int i = 0; i < s->count; ++i) {
      PostingCursor* pc = &s->pieces[i];
      if (pc->pos_end != 'Y' && pc->current_pos < *p && vktPostingNextPos(fs, pc, *p, st) != 0) return -1;
      if (pc->pos_end == 'Y') return 0;
      lo = std::min(lo, pc->current_pos);
      hi = std::max(hi, pc->current_pos);
    }
    *p = hi;
    if (lo == hi) return 1;
  }
}

// The documents of the plain path: leapfrog from d until n streams in a
// row stand on *d; *moved when a stream moved. false at the end of a
// stream.
inline bool AlignPlainDocs(PlainPieces* pl, int n, int32_t* target, bool* moved) {
  int32_t d = *target;
  for (int i = 0, agreed = 0; agreed < n; i = i + 1 == n ? 0 : i + 1) {
    PlainPieces& x = pl[i];
    if (x.doc < d) {
      x.doc = x.stream->SeekDoc(d);
      *moved = true;
    }
    if (x.doc == kVktEndDoc) return false;
    if (x.doc > d) {
      d = x.doc;
      agreed = 1;
    } else {
      ++agreed;
    }
  }
  *target = d;
  return true;
}

// The position codes of one piece's entry being walked: pos the last
// position decoded (none yet: below 0).
struct PosWalk {
  const unsigned char* at;
  const unsigned char* end;
  int32_t pos;
};

// Moves w to its first position at or above target; false when it has
// none.
inline bool PosAtLeast(const CVktNumBuf& buf, PosWalk* w, int32_t target) {
  while (w->pos < target) {
    if (w->at >= w->end) return false;
    w->pos = buf.DecodePosition(&w->at, w->end, w->pos < 0 ? 0 : w->pos);
  }
  return true;
}

// The first position at or above p where both pieces of a term of two
// stand (their entries' codes in a and b, position bases ba and bb), as
// PlainTokenNext's position steps find it; kVktEndPos when none.
int32_t FirstCommonPosition(const CVktNumBuf& buf, PosWalk a, PosWalk b, int32_t ba, int32_t bb,
                            int32_t p) {
  for (;;) {
    if (!PosAtLeast(buf, &a, p - ba)) return kVktEndPos;
    if (a.pos + ba > p) p = a.pos + ba;
    if (!PosAtLeast(buf, &b, p - bb)) return kVktEndPos;
    if (b.pos + bb == p) return p;
    p = b.pos + bb;
  }
}

// The same in the document both pieces stand on, found and not entered.
int32_t PairFirstPosition(const PlainPieces* pl, int32_t p) {
  PosWalk a{nullptr, nullptr, -1}, b{nullptr, nullptr, -1};
  pl[0].stream->EntryPositions(&a.at, &a.end);
  pl[1].stream->EntryPositions(&b.at, &b.end);
  return FirstCommonPosition(*pl[0].stream->Buffer(), a, b, pl[0].base, pl[1].base, p);
}

// Records the first hit of document d at position q (of the first
// piece's base) in h, as PlainTokenNext makes it. The cursor is left as
// PlainTokenNext leaves it by LeaveAtFirstHit, once for the last hit of a
// batch: the hit read back whole from the fields just written here waited
// for them to leave the store buffer, at every hit.
inline void RecordFirstHit(const TokenMatchState* s, TermCursor* /*c*/, int32_t d, int32_t q,
                           Occurrence* h) {
  *h = Occurrence{};
  h->doc = d;
  h->pos = q - s->plain[0].base;
  h->len = static_cast<uint16_t>(s->units);
  h->weight = 100;
}

// The cursor as PlainTokenNext leaves it at hit h (RecordFirstHit's).
inline void LeaveAtFirstHit(const TokenMatchState* s, TermCursor* c, const Occurrence& h) {
  c->next = h;
  c->m_resume_doc = h.doc;
  c->m_resume_pos = h.pos + s->plain[0].base + 1;
}

// The first hits of a term of two pieces whose lists are alike in length:
// the documents of both lists met from the buffers' read positions by
// short walks, each taken to the other's document (the pieces stand on
// documents SeekDoc found or on the one PeekPos entered), each document of both searched in place from floor
// *floor (brought back to the first position when a walk moved), from
// document *target on, the hits recorded as PairFirstHits records them.
// true when max hits are held or the documents' end is reached; false
// when a walk cannot step (or begin): the pieces are left where the walks
// stood and *target, *floor where the search goes on, by the buffers' own
// steps.
bool WalkFirstHits(TokenMatchState* s, TermCursor* c, int32_t* target, int32_t* floor,
                   Occurrence* hits, int max, int* n) {
  PlainPieces* const pl = s->plain;
  // Two walks, not an array of them: the compiler keeps each in registers.
  VktShortWalk a, b;
  if (!pl[0].stream->BeginShortWalk(&a) || !pl[1].stream->BeginShortWalk(&b)) return false;
  const CVktNumBuf& buf = *pl[0].stream->Buffer();
  const int32_t ba = pl[0].base, bb = pl[1].base;
  int32_t d = *target, p = *floor;
  bool moved = pl[0].doc != pl[1].doc || pl[0].doc < d;
  bool done = false;
  for (;;) {
    if (a.doc == b.doc && a.doc >= d) {
      d = a.doc;
      if (moved) p = ba + 1;
      PosWalk pa{nullptr, nullptr, -1}, pb{nullptr, nullptr, -1};
      vktShortWalkPositions(a, &pa.at, &pa.end);
      vktShortWalkPositions(b, &pb.at, &pb.end);
      const int32_t q = FirstCommonPosition(buf, pa, pb, ba, bb, p);
      if (q != kVktEndPos) {
        RecordFirstHit(s, c, d, q, &hits[(*n)++]);
        p = 1;
        if (*n >= max || d + 1 >= kVktDocEnd) {
          done = true;
          d = d + 1;
          break;
        }
      }
      // The next document: both walks step past this one.
      d = d + 1;
      moved = true;
    }
    // The walks on to their next document in common (a past this one when
    // both stand on one): the documents passed lie in one list only.
    if (!vktShortWalksMeet(&a, &b)) break;
    moved = true;
  }
  pl[0].stream->EndShortWalk(a);
  pl[0].doc = a.doc;
  pl[1].stream->EndShortWalk(b);
  pl[1].doc = b.doc;
  *target = d;
  *floor = p;
  return done;
}

// vktMatchTokenFirstHits of a term of two pieces: the first hits of the
// documents from d, up to max of them in hits (*n counts them as they
// come), as PlainTokenNext finds them one call at a time; the cursor's
// hit and resume point are left to LeaveAtFirstHit. false when the pieces
// ran out; throws what the streams throw.
bool PairFirstHits(TokenMatchState* s, TermCursor* c, int32_t d, Occurrence* hits, int max,
                   int* n) {
  PlainPieces* const pl = s->plain;
  const int32_t first_base = pl[0].base;
  int32_t p = 1;
  while (*n < max && d < kVktDocEnd) {
    if (s->merge && WalkFirstHits(s, c, &d, &p, hits, max, n)) break;
    // Documents of both by the buffers' own steps until one holds a hit,
    // or (walking) one only: most documents of both hold none, and a walk
    // stopped by a long header or the end of a buffer's data goes on
    // behind it. Past the last document the buffers' steps end the search.
    for (;;) {
      bool moved = false;
      if (!AlignPlainDocs(pl, 2, &d, &moved)) {
        std::memset(&c->next, 0, sizeof c->next);
        return false;
      }
      if (moved) p = first_base + 1;
      const int32_t q = PairFirstPosition(pl, p);
      if (q != kVktEndPos) {
        RecordFirstHit(s, c, d, q, &hits[(*n)++]);
        d = d + 1;
        p = 1;
        break;
      }
      d = d + 1;
      if (s->merge && d < kVktDocEnd) break;
    }
  }
  return true;
}

template <int kCount>
int PlainTokenNext(TokenMatchState* s, TermCursor* c, ResultSet* store, int32_t d, int32_t p,
                   ApiStatus* st);

// The walk of OneFirstHits from its entry (of a document at or above *d):
// each entry's first position recorded (a hit of len units) in hits up to
// max (*n counts them), *d behind the last document reached. false (the
// walk left on the last entry it reached, below *d) where it cannot step.
bool WalkOneFirstHits(VktShortWalk* w, const CVktNumBuf& buf, uint16_t len, Occurrence* hits, int max,
                      int* n, int32_t* d) {
  const unsigned char* rd = w->rd;
  const unsigned char* const safe = w->safe;
  uint32_t bytes = w->bytes;
  int32_t before = w->before, doc = w->doc;
  // The entry's header bytes (the walk's entries: one or two).
  uint32_t head = rd[0] >= 16 ? 1 : 2;
  int k = *n;
  bool walked = true;
  for (;;) {
    // The usual first code (one or two bytes, a position of 1 or more)
    // inline; any other as PosAtLeast reads it.
    const unsigned char* const codes = rd + head;
    const uint32_t code_room = bytes - head;
    uint32_t code_bytes;
    const uint32_t first = vktShortGapCode(codes, &code_bytes);
    int32_t pos = -1;
    if (((code_bytes != 0) & (first != 0) & (code_bytes <= code_room)) != 0) {
      pos = static_cast<int32_t>(first);
    } else {
      PosWalk pw{codes, codes + code_room, -1};
      if (PosAtLeast(buf, &pw, 1)) pos = pw.pos;
    }
    if (pos >= 0) {
      Occurrence h{};
      h.doc = doc;
      h.pos = pos;
      h.len = len;
      h.weight = 100;
      hits[k++] = h;
    }
    const int32_t next_doc = doc + 1;
    if (k >= max || next_doc >= kVktDocEnd) {
      *d = next_doc;
      break;
    }
    // The next entry: its document lies above this one.
    if (next_doc > kVktEndDoc - 256) {
      *d = next_doc;
      walked = false;
      break;
    }
    const unsigned char* const at = rd + bytes;
    if (at >= safe) {
      *d = next_doc;
      walked = false;
      break;
    }
    // The header read here, not by vktShortWalkStep: its length (head)
    // comes with it for the codes of the next round.
    const unsigned b = at[0];
    uint32_t gap;
    if (b >= 16 && (b & 0x0F) != 0) {
      gap = b >> 4;
      head = 1;
      bytes = 1 + (b & 0x0Fu);
    } else if (b != 0 && b < 16 && (at[1] & 0x0F) != 0) {
      gap = b * 16u + (at[1] >> 4);
      head = 2;
      bytes = 2 + (at[1] & 0x0Fu);
    } else {
      *d = next_doc;
      walked = false;
      break;
    }
    rd = at;
    before = doc;
    doc = static_cast<int32_t>(doc + gap);
  }
  w->rd = rd;
  w->bytes = bytes;
  w->before = before;
  w->doc = doc;
  *n = k;
  return walked;
}

// vktMatchTokenFirstHits of a term of one piece (two characters): each
// entry's first position, read by a short walk of the stream from its
// read position (no call and no entry entered a document); where the walk
// cannot step (a longer header, the end of the buffer), the stream's own
// steps take a document (PlainTokenNext) and the walk begins again behind
// it. The hits as PlainTokenNext finds them one call at a time (the
// cursor as PairFirstHits leaves it); false when the piece ran out; throws
// what the stream throws.
bool OneFirstHits(TokenMatchState* s, TermCursor* c, int32_t d, Occurrence* hits, int max, int* n,
                  ApiStatus* st) {
  PlainPieces& x = s->plain[0];
  const CVktNumBuf& buf = *x.stream->Buffer();
  while (*n < max && d < kVktDocEnd) {
    VktShortWalk w;
    // Below d the stream's step would move, and the floor be the first
    // position: every document the walk reaches is such a step's.
    if (x.doc < d && x.stream->BeginShortWalk(&w)) {
      bool walked = vktShortWalkTo(&w, d, INT_MAX);
      if (walked) walked = WalkOneFirstHits(&w, buf, static_cast<uint16_t>(s->units), hits, max, n, &d);
      x.stream->EndShortWalk(w);
      x.doc = w.doc;
      if (walked) break;
    }
    // One document by the stream's own steps.
    std::memset(&c->next, 0, sizeof c->next);
    if (PlainTokenNext<0>(s, c, nullptr, d, 1, st) <= 0) return false;
    hits[(*n)++] = c->next;
    d = c->next.doc + 1;
  }
  return true;
}

// The plain path of vktMatchTokenNext from target (d, p): the same
// alignment of documents, then of positions, over the streams. 1 with the
// hit in c->next (not collecting), 0 at the end of the stream, -1 when
// collecting failed; throws what the streams throw.
// kCount: the number of pieces when fixed (the loops then unrolled), 0 to
// take the state's.
template <int kCount>
int PlainTokenNext(TokenMatchState* s, TermCursor* c, ResultSet* store, int32_t d, int32_t p,
                   ApiStatus* st) {
  PlainPieces* const pl = s->plain;
  const int n = kCount > 0 ? kCount : s->count;
  const int32_t first_base = pl[0].base;
  for (;;) {
    // Documents: leapfrog until n streams in a row stand on d; a stream
    // that moved brings the floor back to the first position.
    bool moved = false;
    if (!AlignPlainDocs(pl, n, &d, &moved)) return 0;
    if (moved) p = first_base + 1;
    // Positions from floor p: until n streams in a row stand on p.
    for (;;) {
      bool ended = false;
      for (int i = 0, agreed = 0; agreed < n; i = i + 1 == n ? 0 : i + 1) {
        const int32_t q = pl[i].stream->PeekPos(p - pl[i].base);
        if (q == kVktEndPos) {
          ended = true;
          break;
        }
        if (q + pl[i].base > p) {
          p = q + pl[i].base;
          agreed = 1;
        } else {
          ++agreed;
        }
      }
      if (ended) break;
      // The hit written whole (its reader copies it whole).
      Occurrence h{};
      h.doc = d;
      h.pos = p - first_base;
      h.len = static_cast<uint16_t>(s->units);
      h.weight = 100;
      c->next = h;
      if (s->collect == 0) {
        c->m_resume_doc = d;
        c->m_resume_pos = p + 1;
        return 1;
      }
      if (vktResultSetAppend(&c->next, 1, store, st) != 0) return -1;
      std::memset(&c->next, 0, sizeof c->next);
      p = p + 1;
    }
    d = d + 1;
  }
}

}  // namespace

void vktMatchTokenNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                       ResultSet* store, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<TokenMatchState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseToken(c, st);
    return;
  }
  if (!vktTakeTarget(c, &d, &p)) return;
  std::memset(&c->next, 0, sizeof c->next);
  if (s->plain != nullptr) {
    EndTokenWalks(s);
    int found = 0;
    // Terms of 3 and 4 units have two pieces of two.
    const bool pair = s->count == 2;
    if (vktBridge(st, [&] {
          found = pair ? PlainTokenNext<2>(s, c, store, d, p, st) : PlainTokenNext<0>(s, c, store, d, p, st);
        }) != 0 ||
        found <= 0) {
      CloseToken(c, st);
    }
    return;
  }
  FileSet* fs = &part->fs;
  const int32_t first_base = s->pieces[0].position_base;
  for (;;) {
    if (!AlignPieceDocs(s, fs, &d, &p, st)) {
      CloseToken(c, st);
      return;
    }
    int aligned;
    while ((aligned = AlignPiecePositions(s, fs, &p, st)) > 0) {
      // A hit: all pieces at the aligned position p.
      c->next.doc = d;
      c->next.pos = p - first_base;
      c->next.len = static_cast<uint16_t>(s->units);
      c->next.weight = 100;
      if (s->collect == 0) {
        c->m_resume_doc = d;
        c->m_resume_pos = p + 1;
        return;
      }
      if (vktResultSetAppend(&c->next, 1, store, st) != 0) break;
      std::memset(&c->next, 0, sizeof c->next);
      p = p + 1;
    }
    if (aligned != 0) {
      CloseToken(c, st);
      return;
    }
    d = d + 1;
  }
}

bool vktTokenOnPlainPath(const TermCursor* c) {
  if (c->next_fn != vktMatchTokenNext || c->state == nullptr) return false;
  const auto* s = static_cast<const TokenMatchState*>(c->state);
  return s->plain != nullptr && s->collect == 0;
}

int vktMatchTokenFirstHits(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                           ApiStatus* st) {
  auto* s = static_cast<TokenMatchState*>(c->state);
  if (s->plain != nullptr) EndTokenWalks(s);
  int n = 0;
  int found = 1;
  *ended = false;
  const int failed = vktBridge(st, [&] {
    if (s->count <= 2) {
      if (s->count == 2 ? !PairFirstHits(s, c, d, hits, max, &n) : !OneFirstHits(s, c, d, hits, max, &n, st)) {
        found = 0;
      } else if (n > 0) {
        LeaveAtFirstHit(s, c, hits[n - 1]);
      }
      return;
    }
    while (n < max && d < kVktDocEnd) {
      std::memset(&c->next, 0, sizeof c->next);
      found = PlainTokenNext<0>(s, c, nullptr, d, 1, st);
      if (found <= 0) return;
      hits[n++] = c->next;
      d = c->next.doc + 1;
    }
  });
  if (failed != 0 || found <= 0) {
    // As a failed step leaves it.
    if (failed != 0) std::memset(&c->next, 0, sizeof c->next);
    CloseToken(c, st);
    *ended = true;
  }
  return n;
}

namespace {

// Moves piece x (on a document below d) to its first document at or above
// d, by its short walk (begun here when none is) when d lies within the
// walk's span and the walk can step there, else by the stream's own step;
// kVktEndDoc at the end of its list.
inline int32_t WalkPieceTo(PlainPieces* x, int32_t d) {
  if (d - x->doc <= x->walk_span) {
    if (!x->walking) x->walking = x->stream->BeginShortWalk(&x->walk);
    // A walk begun behind an entry entered may stand on d already.
    if (x->walking && vktShortWalkTo(&x->walk, d, 2 * kWalkSteps)) return x->doc = x->walk.doc;
  }
  if (x->walking) {
    x->stream->EndShortWalk(x->walk);
    x->walking = false;
  }
  return x->doc = x->stream->SeekDoc(d);
}

// Pieces of a token whose positions are read from their walks' entries;
// a longer token reads them by the streams' own steps.
constexpr int kWalkedPieces = 8;

// Records the token's first hit in document doc at position p (of its
// first piece's base) in the cursor, as a step of it to (doc, 1) leaves
// it.
void RecordTokenHit(const TokenMatchState* s, TermCursor* c, int32_t doc, int32_t p) {
  Occurrence h{};
  h.doc = doc;
  h.pos = p - s->plain[0].base;
  h.len = static_cast<uint16_t>(s->units);
  h.weight = 100;
  c->next = h;
  c->m_resume_doc = doc;
  c->m_resume_pos = p + 1;
  c->hit = h;
}

// The first position from the first piece's base + 1 at which every piece
// of the token stands, its pieces on one document and each read by the
// stream's own position steps; kVktEndPos when there is none.
int32_t StreamFirstPosition(const TokenMatchState* s) {
  const PlainPieces* pl = s->plain;
  const int n = s->count;
  int32_t p = pl[0].base + 1;
  for (int i = 0, agreed = 0; agreed < n; i = i + 1 == n ? 0 : i + 1) {
    const int32_t q = pl[i].stream->PeekPos(p - pl[i].base);
    if (q == kVktEndPos) return kVktEndPos;
    if (q + pl[i].base > p) {
      p = q + pl[i].base;
      agreed = 1;
    } else {
      ++agreed;
    }
  }
  return p;
}

// The same position read from the entries the pieces' walks stand on
// (each walk begun where there is none, when its stream stands on the
// document's entry, not entered); the streams are not moved. false when a
// piece has no such walk (or the token too many pieces): the streams'
// own steps read it then.
bool WalkFirstPosition(TokenMatchState* s, int32_t* at) {
  const int n = s->count;
  if (n > kWalkedPieces) return false;
  PosWalk w[kWalkedPieces];
  for (int i = 0; i < n; ++i) {
    PlainPieces& x = s->plain[i];
    if (!x.walking) {
      // A walk begun behind an entry entered stands on the next one: it is
      // dropped (a walk not stepped leaves its stream as it was).
      x.walking = x.stream->BeginShortWalk(&x.walk) && x.walk.doc == x.doc;
      if (!x.walking) return false;
    }
    w[i].pos = -1;
    vktShortWalkPositions(x.walk, &w[i].at, &w[i].end);
  }
  const PlainPieces* pl = s->plain;
  int32_t p = pl[0].base + 1;
  for (int i = 0, agreed = 0; agreed < n; i = i + 1 == n ? 0 : i + 1) {
    if (!PosAtLeast(*pl[i].stream->Buffer(), &w[i], p - pl[i].base)) {
      *at = kVktEndPos;
      return true;
    }
    if (w[i].pos + pl[i].base > p) {
      p = w[i].pos + pl[i].base;
      agreed = 1;
    } else {
      ++agreed;
    }
  }
  *at = p;
  return true;
}

// The filter's first document at or above d (its lists moved there by
// WalkPieceTo); kVktEndDoc past both lists' ends.
inline int32_t FilterTo(TokenFilter* f, int32_t d) {
  for (int i = 0; i < 2; ++i) {
    PlainPieces* x = &f->plain[i];
    if (x->doc < d) WalkPieceTo(x, d);
  }
  return std::min(f->plain[0].doc, f->plain[1].doc);
}

// Where the leapfrog of vktTokensFirstDoc visits a token first: its
// filter (-1) when it has one, else its first piece (0).
inline int FirstVisit(const TokenMatchState* s) { return s->filter.plain != nullptr ? -1 : 0; }

// The documents a token's first visit stands for, to begin the leapfrog
// with the rarest.
inline int64_t FirstVisitDocs(const TokenMatchState* s) {
  return s->filter.plain != nullptr ? s->filter.docs : s->pieces[0].entry.doc_count;
}

// vktTokensFirstDoc within the bridge: the document, kVktDocEnd when none.
int32_t TokensFirstDoc(TermCursor* const* tokens, int n, int32_t d) {
  // Every piece and filter visited in turn, from the token whose first
  // visit is the rarest.
  int visits = 0, first = 0;
  int64_t first_docs = INT64_MAX;
  for (int t = 0; t < n; ++t) {
    const auto* s = static_cast<const TokenMatchState*>(tokens[t]->state);
    visits += s->count - FirstVisit(s);
    if (FirstVisitDocs(s) < first_docs) {
      first_docs = FirstVisitDocs(s);
      first = t;
    }
  }
  // The walks begun here are left going for the next call (EndTokenWalks).
  for (;;) {
    // One leapfrog over the filter and pieces of every token in turn,
    // until every one in a row stands on d.
    int t = first;
    auto* s = static_cast<TokenMatchState*>(tokens[t]->state);
    int i = FirstVisit(s);
    for (int agreed = 0; agreed < visits;) {
      int32_t at;
      if (i < 0) {
        at = FilterTo(&s->filter, d);
      } else {
        PlainPieces* x = &s->plain[i];
        if (x->doc < d) WalkPieceTo(x, d);
        at = x->doc;
      }
      if (at == kVktEndDoc) return kVktDocEnd;
      if (at > d) {
        d = at;
        if (t != first || i != FirstVisit(s)) {
          t = first;
          s = static_cast<TokenMatchState*>(tokens[t]->state);
          i = FirstVisit(s);
          agreed = 0;
          continue;
        }
        agreed = 1;
      } else {
        ++agreed;
      }
      if (++i == s->count) {
        t = t + 1 == n ? 0 : t + 1;
        s = static_cast<TokenMatchState*>(tokens[t]->state);
        i = FirstVisit(s);
      }
    }
    // The positions of every token whose hit lies below d, in turn; the
    // first without a hit in d moves d on by one.
    bool found = true;
    for (t = 0; t < n && found; ++t) {
      TermCursor* c = tokens[t];
      if (c->hit.doc >= d) continue;
      s = static_cast<TokenMatchState*>(c->state);
      int32_t p = kVktEndPos;
      if (!WalkFirstPosition(s, &p)) {
        EndTokenWalks(s);
        p = StreamFirstPosition(s);
      }
      found = p != kVktEndPos;
      if (found) RecordTokenHit(s, c, d, p);
    }
    if (found) return d;
    if (d + 1 >= kVktDocEnd) return kVktDocEnd;
    d = d + 1;
  }
}

}  // namespace

int vktTokensFirstDoc(TermCursor* const* tokens, int n, int32_t d, int32_t* doc, ApiStatus* st) {
  *doc = kVktDocEnd;
  for (int t = 0; t < n; ++t) {
    auto* s = static_cast<TokenMatchState*>(tokens[t]->state);
    if (s->filter.pending && OpenFilter(s, tokens[t]->part, st) != 0) return -1;
  }
  return vktBridge(st, [&] { *doc = TokensFirstDoc(tokens, n, d); }) != 0 ? -1 : 0;
}

int32_t vktEstimateDfMin(const TermCursor* c) {
  if (c->next_fn == vktMatchTokenFuzzyNext) return vktEstimateDfAimai(c);
  if (c->next_fn != vktMatchTokenNext || c->state == nullptr) return 0;
  const auto* s = static_cast<const TokenMatchState*>(c->state);
  if (s->count == 0) return 0;
  int32_t m = INT32_MAX;
  for (int i = 0; i < s->count; ++i) {
    if (s->pieces[i].entry.doc_count < m) m = s->pieces[i].entry.doc_count;
  }
  return m;
}
