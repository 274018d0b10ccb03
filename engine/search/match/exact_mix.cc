// ExactMix: a word term of several pieces (or of one word) matched exactly,
// through the X-index for its word pieces and cursor sets for every piece.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

#include "engine/search/match/first_hit_union.h"
#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/match/phrase_join.h"
#include "engine/search/match/word_matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/base/alloc.h"
#include "engine/base/bridge.h"
#include "engine/base/status.h"
#include "engine/base/util.h"
#include "engine/storage/core/posting_stream.h"

int32_t vktExactMixEstimate(const TermCursor* c);

namespace {

constexpr int kKeyBuffer = 780;

// The cut and final pieces a term of up to 32 units has (2 x 32 + 1):
// such a term keeps them on the stack.
constexpr size_t kCutPiecesHere = 65;

// One piece of the term; it becomes a CursorSet.
struct Piece {
  char kind;          // 'Y' word piece, 'N' n-gram piece
  const uint8_t* text;
  int32_t bytes;      // -1: a word-start piece
  char masked;        // 'Y' when mask characters were absorbed
  int32_t gap;        // units by which it overlaps the previous piece
};

// One key of the plain path of a one-set term: its posting stream read
// directly (the set's cursor on it is no longer moved), the stream's
// current document (kVktEndDoc once it ran out), the key's position base
// and unit count.
struct UnionStream {
  CVktPostingStream* stream;
  int32_t doc;
  int32_t base;
  int32_t units;
};

struct ExactMixState {
  UnionStream* plain;  // null: the set's own steps (else plain_count keys)
  int32_t plain_count;
  CursorSet** kept;  // in piece order
  int32_t kept_count;
  // sets and from_hits are one allocation (at sets), kept, index and gaps
  // another (at kept).
  CursorSet* sets;   // every piece's set
  char* from_hits;   // per piece: 'Y' when built from candidate words
  int32_t piece_count;
  int32_t* index;    // kept set -> piece
  int32_t* gaps;     // per kept set
  // The plain path of several kept sets (sets null: the general path); the
  // sets and their keys are one allocation.
  PhraseSets phrase;
  // A one-set term of many keys whose search asks each document's first
  // hit only: the keys' first hits taken in bulk (first_hit_union.h), the
  // set's cursors never opened. Null: the set's steps or a plain path.
  VktFirstHitWork* work;  // the term's kept work areas (lent cursor arrays too)
  IndexPart* work_part;   // where the work goes back
  bool bulk;
  VktFirstHits hits;
  long hits_read;  // the next of hits to give
};

static_assert(std::is_trivial<ExactMixState>::value, "a state is cleared as bytes");

void FreeState(ExactMixState* s, ApiStatus* st) {
  if (s == nullptr) return;
  for (int32_t i = 0; s->sets != nullptr && i < s->piece_count; ++i) {
    if (s->from_hits[i] == 'Y') {
      vktCloseHitCursorSet(&s->sets[i], st);
    } else {
      vktCloseCursorSet(&s->sets[i], st);
    }
  }
  std::free(s->sets);
  std::free(s->kept);
  std::free(s->phrase.sets);
  std::free(s->plain);
  // After the sets: the work lent them its arrays.
  vktGiveFirstHitWork(s->work_part, s->work);
  std::free(s);
}

void CloseMix(TermCursor* c, ApiStatus* st) {
  FreeState(static_cast<ExactMixState*>(c->state), st);
  vktEndStream(c);
  vktNop();  // "End ExactMix"
}

bool IsMaskUnit(const PlanWord* w, const uint8_t* u, int v) {
  for (int m = 0; m < 2; ++m) {
    if (w->wi.mask[m] != 0 && std::memcmp(u, w->mask_unit[m], static_cast<size_t>(v)) == 0) {
      return true;
    }
  }
  return false;
}

// The word's break function over [p, end): the stretch and the next start.
int Break(const PlanWord* w, const uint8_t* p, const uint8_t* end, int v, const uint8_t** ws,
          const uint8_t** we, const uint8_t** next) {
  *ws = *we = *next = nullptr;
  int r = w->break_fn(p, end, v, ws, we, next);
  if (*ws == nullptr) *ws = p;
  if (*we == nullptr || *we < *ws) *we = *ws;
  if (*next == nullptr || *next <= p) *next = end;
  return r;
}

// Steps 3 and 4: the stretches of the term as pieces, with the mask
// characters at the word pieces' edges absorbed. Returns the count.
int32_t CutPieces(const PlanWord* w, int v, Piece* pieces, int32_t capacity) {
  const auto* start = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  const uint8_t* end = start + w->wi.wordlen;
  int32_t n = 0;
  const uint8_t* p = start;
  while (p < end && n < capacity) {
    const uint8_t *ws, *we, *next;
    const int r = Break(w, p, end, v, &ws, &we, &next);
    if (we > ws) {
      Piece& pc = pieces[n++];
      pc.kind = r == 1 ? 'Y' : 'N';
      pc.text = ws;
      pc.bytes = static_cast<int32_t>(std::min<ptrdiff_t>(we - ws, kVktMaxPieceBytes));
      pc.masked = 'N';
      pc.gap = 0;
    }
    p = next;
  }
  for (int32_t i = 0; i < n; ++i) {
    if (pieces[i].kind != 'Y') continue;
    if (i > 0 && pieces[i - 1].text + pieces[i - 1].bytes == pieces[i].text &&
        pieces[i - 1].kind == 'Y') {
      // Two word pieces that touch are one, which goes on as this piece.
      Piece& prev = pieces[i - 1];
      prev.bytes += pieces[i].bytes;
      if (pieces[i].masked == 'Y') prev.masked = 'Y';
      std::memmove(&pieces[i], &pieces[i + 1], static_cast<size_t>(n - i - 1) * sizeof(Piece));
      --n;
      --i;
    } else if (i > 0 && pieces[i - 1].text + pieces[i - 1].bytes == pieces[i].text) {
      Piece& prev = pieces[i - 1];
      const uint8_t* u = pieces[i].text;
      while (u - v >= prev.text && IsMaskUnit(w, u - v, v)) u -= v;
      if (u != pieces[i].text) {
        pieces[i].bytes += static_cast<int32_t>(pieces[i].text - u);
        prev.bytes -= static_cast<int32_t>(pieces[i].text - u);
        pieces[i].text = u;
        pieces[i].masked = 'Y';
      }
    }
    if (i + 1 < n && pieces[i + 1].kind == 'N' &&
        pieces[i].text + pieces[i].bytes == pieces[i + 1].text) {
      Piece& next = pieces[i + 1];
      const uint8_t* u = next.text;
      const uint8_t* stop = next.text + next.bytes;
      while (u + v <= stop && IsMaskUnit(w, u, v)) u += v;
      if (u != next.text) {
        const int32_t taken = static_cast<int32_t>(u - next.text);
        pieces[i].bytes += taken;
        pieces[i].masked = 'Y';
        next.text = u;
        next.bytes -= taken;
        if (next.bytes <= 0) {
          std::memmove(&pieces[i + 1], &pieces[i + 2],
                       static_cast<size_t>(n - i - 2) * sizeof(Piece));
          --n;
        }
      }
    }
  }
  return n;
}

// Step 5: the final pieces. Word pieces stay; an n-gram piece keeps its
// first stretch, gets a word-start piece in front when it is the term's
// first piece under the word-start rule, and is cut into keys of K bytes
// (the last moved back to end at the stretch's end, its gap the units it
// moved back).
int32_t FinalPieces(const PlanWord* w, int v, int key_bytes, bool word_start, const Piece* in,
                    int32_t n, Piece* out, int32_t capacity) {
  int32_t m = 0;
  for (int32_t i = 0; i < n && m < capacity; ++i) {
    const Piece& p = in[i];
    if (p.bytes <= 0) continue;
    if (p.kind == 'Y') {
      out[m++] = p;
      continue;
    }
    const uint8_t *ws, *we, *next;
    Break(w, p.text, p.text + p.bytes, v, &ws, &we, &next);
    if (we <= ws) continue;
    if (i == 0 && word_start && m < capacity) {
      out[m++] = Piece{'N', ws, -1, 'N', 0};
      ws += v;
    }
    for (const uint8_t* at = ws; at < we && m < capacity; at += key_bytes) {
      Piece piece{'N', at, key_bytes, 'N', 0};
      if (at + key_bytes > we) {
        const uint8_t* back = we - key_bytes;
        if (back < ws) back = ws;
        piece.gap = static_cast<int32_t>((at - back) / v);
        piece.text = back;
        piece.bytes = static_cast<int32_t>(we - back);
      }
      out[m++] = piece;
    }
  }
  return m;
}

// Keeps at most limit candidates of a masked piece; raises the hit store's
// stop flag when some were cut.
void CapMaskedWords(ResultSet* words, ResultSet* store) {
  const int32_t m = store != nullptr ? store->count_limit : 0;
  if (m > 0) {
    if (words->held > m) {
      store->stopped = 'Y';
      words->held = m;
    }
  } else if (words->held > kVktMaskedWordCap - 1) {
    if (store != nullptr) {
      store->count_limit = kVktMaskedWordCap;
      store->stopped = 'Y';
    }
    words->held = std::min(words->held, kVktMaskedWordCap);
  }
}

// The words of the X-index that match a word piece exactly: the framed key
// matched as a token in collect mode.
int ExactWords(const PlanWord* w, const uint8_t* key, int key_bytes, int v, IndexPart* xpart,
               ResultSet* words, ApiStatus* st) {
  PlanWord tmp;
  vktZeroBytes(&tmp, sizeof tmp);
  tmp.wi.type = 'W';
  tmp.wi.precision = 100;
  tmp.wi.wordp = reinterpret_cast<const char*>(key);
  tmp.wi.wordlen = static_cast<int16_t>(key_bytes);
  tmp.unit_width = static_cast<int16_t>(v);
  tmp.set_class_byte = w->set_class_byte;
  tmp.class_byte_is = w->class_byte_is;
  TermCursor tc;
  vktZeroBytes(&tc, sizeof tc);
  tc.next.doc = -1;
  tc.m_resume_doc = -1;
  tc.m_resume_pos = 1;
  const int x_key_in_word_units = xpart->header.ngram_length * v;
  if (key_bytes < x_key_in_word_units) {
    vktMatchShortToken(&tmp, &tc, xpart, words, 1, st);
  } else {
    vktMatchToken(&tmp, &tc, xpart, words, 1, st);
  }
  if (tc.next_fn != nullptr && tc.next_fn != vktStreamEndNext) {
    tc.next_fn(&tc, xpart, nullptr, words, -1, 1, st);
  }
  vktReleaseCursor(&tc, words, kVktReleasePos, st);
  return vktStatusFailed(st) ? -1 : 0;
}

// Step 6 for a word piece: the set of the words that match it. 1 with
// members, 0 when the piece cannot occur, -1 on failure.
int WordPieceSet(const PlanWord* w, const Piece& p, int v, IndexPart* part, IndexPart* xpart,
                 ResultSet* store, CursorSet* set, ApiStatus* st) {
  if (xpart == nullptr || xpart->header.df_keys <= 0) return 0;
  // A piece whose framed key a word's length field cannot hold is no word
  // of the dictionary (whose words are far shorter).
  if (p.bytes + 3 * v > kVktMaxWordBytes) return 0;
  // The start unit, the piece, and the end unit or a mask unit and the end
  // unit: at least the usual buffer, longer for a long piece.
  const size_t key_size = std::max<size_t>(kKeyBuffer, static_cast<size_t>(p.bytes + 3 * v));
  uint8_t key_here[kKeyBuffer];
  vktZeroBytes(key_here, sizeof key_here);
  std::unique_ptr<uint8_t[]> key_buffer;
  if (key_size > sizeof key_here) {
    key_buffer.reset(new (std::nothrow) uint8_t[key_size]());
    if (key_buffer == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrWordPieceKey);
      return -1;
    }
  }
  uint8_t* key = key_buffer != nullptr ? key_buffer.get() : key_here;
  w->set_class_byte('S', key, xpart->header.mark_class1, v);
  std::memcpy(key + v, p.text, static_cast<size_t>(p.bytes));
  int key_bytes = v + p.bytes;
  ResultSet words;
  if (vktResultSetInit(&words, nullptr, 0, 0, nullptr, 0, nullptr, st) != 0) return -1;
  int rc = 0;
  bool stem = false;
  StemWord* sw = nullptr;
  const int units = p.bytes / v;
  if (p.masked == 'Y') {
    w->set_class_byte('E', key + key_bytes, xpart->header.mark_class2, v);
    key_bytes += v;
    rc = vktMaskedWordScan(key_bytes, key, xpart, w->mask_unit[0], w->mask_unit[1], &words, w, st);
  } else if (w->stem_fn != nullptr && units >= 3) {
    sw = static_cast<StemWord*>(std::calloc(1, sizeof(StemWord)));
    if (sw == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrStemExpansion);
      rc = -1;
    } else {
      sw->units = p.text;
      sw->byte_length = p.bytes;
      int stem_len = 0;
      w->stem_fn(sw, v, &stem_len, nullptr, 0, 0, st);
      if (vktStatusFailed(st)) {
        rc = -1;
      } else {
        stem = true;
        stem_len = std::max(0, std::min(stem_len, p.bytes));
        uint8_t star[kMaskUnitBytes];
        uint8_t zero[kMaskUnitBytes] = {0};
        std::memset(star, 0x2A, sizeof star);
        int at = v + stem_len;
        std::memset(key + at, 0, key_size - static_cast<size_t>(at));
        std::memcpy(key + at, star, static_cast<size_t>(v));
        at += v;
        w->set_class_byte('E', key + at, xpart->header.mark_class2, v);
        at += v;
        rc = vktMaskedWordScan(at, key, xpart, star, zero, &words, w, st);
      }
    }
  } else {
    w->set_class_byte('E', key + key_bytes, xpart->header.mark_class2, v);
    key_bytes += v;
    rc = ExactWords(w, key, key_bytes, v, xpart, &words, st);
  }
  vktNop();  // "After word "
  if (rc == 0 && words.held > 0) {
    if (p.masked == 'Y') {
      CapMaskedWords(&words, store);
      rc = vktCursorSetFromHits(set, &words, part, kVktSetPosEnd, kVktSetPosEnd, st);
    } else if (stem) {
      rc = vktExpandCandidates(set, &words, part, part->header.fixed_unit_width, w, p.text,
                               p.bytes, st);
    } else {
      rc = vktCursorSetFromHits(set, &words, part, 0, 0, st);
    }
  }
  const bool found = words.held > 0;
  std::free(sw);
  vktResultSetClose(&words);
  vktNop();  // "After ReadK"
  if (rc != 0) return -1;
  return found && set->all_count > 0 ? 1 : 0;
}

// Whether every key of the set, standing on its first document and not
// yet entered, reads a posting stream without a filter (or has run out):
// the condition of both plain paths below.
bool KeysOnPlainStreams(const CursorSet* set) {
  for (int32_t k = 0; k < set->kept; ++k) {
    const PostingCursor& pc = set->cursors[k].pc;
    if (pc.doc_end != 'Y' && vktPlainStream(pc) == nullptr) return false;
  }
  return true;
}

// Takes the plain path of several kept sets (phrase_join.h) when every
// key of every set, standing on its first document (not entered further),
// reads a posting stream without a filter and the keys of each set are of
// one unit count. false: the general path stays.
bool ChoosePlainPhrase(ExactMixState* s) {
  int32_t total = 0;
  for (int32_t i = 0; i < s->kept_count; ++i) {
    const CursorSet* set = s->kept[i];
    for (int32_t k = 0; k < set->kept; ++k) {
      if (set->cursors[k].units != set->cursors[0].units) return false;
    }
    if (!KeysOnPlainStreams(set)) return false;
    total += set->kept;
  }
  const size_t set_bytes = static_cast<size_t>(s->kept_count) * sizeof(PhraseSet);
  void* area = vktZalloc(1, set_bytes + static_cast<size_t>(total) * sizeof(PhraseKey));
  if (area == nullptr) return false;
  auto* sets = static_cast<PhraseSet*>(area);
  auto* keys = reinterpret_cast<PhraseKey*>(static_cast<char*>(area) + set_bytes);
  for (int32_t i = 0; i < s->kept_count; ++i) {
    const CursorSet* set = s->kept[i];
    PhraseSet& x = sets[i];
    x.keys = keys;
    x.count = set->kept;
    x.units = set->kept > 0 ? set->cursors[0].units : 0;
    x.gap = s->gaps[i];
    x.doc = kVktEndDoc;
    for (int32_t k = 0; k < set->kept; ++k) {
      const PostingCursor& pc = set->cursors[k].pc;
      PhraseKey& key = keys[k];
      const bool ended = pc.doc_end == 'Y';
      key.stream = ended ? nullptr : vktPlainStream(pc);
      key.doc = ended ? kVktEndDoc : pc.current_doc;
      key.pos = kVktSetPosEnd;
      key.base = pc.position_base;
      x.doc = std::min(x.doc, key.doc);
    }
    x.docs_end = x.doc == kVktEndDoc;
    keys += set->kept;
  }
  s->phrase.sets = sets;
  s->phrase.n = s->kept_count;
  return true;
}

// The most keys the plain union takes: it looks at every key for each
// document, where the set's own steps keep its cursors in document order,
// so a mask of many words (form* has 116) is cheaper on the set's steps.
constexpr int32_t kPlainUnionKeys = 16;

// Takes the plain path for a term of one set when every key of the set,
// standing on its first document and not yet entered, reads a posting
// stream without a filter (or has run out). false leaves the set's own
// steps.
bool ChoosePlainUnion(ExactMixState* s, CursorSet* set) {
  if (set->kept <= 0 || set->kept > kPlainUnionKeys || !KeysOnPlainStreams(set)) return false;
  // Every field of every key is written below.
  s->plain =
      static_cast<UnionStream*>(std::malloc(static_cast<size_t>(set->kept) * sizeof(UnionStream)));
  if (s->plain == nullptr) return false;
  for (int32_t i = 0; i < set->kept; ++i) {
    const SetCursor& sc = set->cursors[i];
    UnionStream& u = s->plain[i];
    const bool ended = sc.pc.doc_end == 'Y';
    u.stream = ended ? nullptr : vktPlainStream(sc.pc);
    u.doc = ended ? kVktEndDoc : sc.pc.current_doc;
    u.base = sc.pc.position_base;
    u.units = sc.units;
  }
  s->plain_count = set->kept;
  return true;
}

// Takes the bulk path for a one-set term of more keys than the plain
// union takes, each at position base 0, when the keys' lists allow it
// (first_hit_union.h). false leaves the set unopened.
bool ChooseBulk(ExactMixState* s, CursorSet* set, IndexPart* part) {
  if (set->kept <= kPlainUnionKeys) return false;
  for (int32_t i = 0; i < set->kept; ++i) {
    if (set->cursors[i].pc.position_base != 0) return false;
  }
  if (s->work == nullptr || !vktFirstHitUnion(part, &set->cursors[0].pc.entry, sizeof(SetCursor), set->kept,
                                              LONG_MAX, true, s->work, &s->hits)) {
    return false;
  }
  s->bulk = true;
  s->hits_read = 0;
  return true;
}

// The bulk path's next hit at or after (d, p): the first hit of the first
// document at or above d whose first hit lies at or above p on d itself.
// false at the end.
bool BulkNext(ExactMixState* s, TermCursor* c, int32_t d, int32_t p) {
  const VktFirstHits& h = s->hits;
  while (s->hits_read < h.count) {
    const long i = s->hits_read;
    const int32_t hd = h.pairs[2 * i];
    if (hd > d || (hd == d && h.pairs[2 * i + 1] >= p)) break;
    ++s->hits_read;
  }
  if (s->hits_read >= h.count) return false;
  const long i = s->hits_read++;
  const CursorSet* set = s->kept[0];
  c->next.doc = h.pairs[2 * i];
  c->next.pos = h.pairs[2 * i + 1];
  c->next.len = static_cast<uint16_t>(set->cursors[h.keys[i]].units);
  c->next.weight = 100;
  c->m_resume_doc = c->next.doc;
  c->m_resume_pos = c->next.pos + 1;
  return true;
}

}  // namespace

void ExactMix(PlanWord* w, TermCursor* c, IndexPart* part, IndexPart* xpart, ResultSet* store,
              ApiStatus* st, bool first_hits) {
  const int v = part->header.unit_width;
  const int key_bytes = part->key_length;
  const int32_t total_units = v > 0 ? w->wi.wordlen / v : 0;
  auto* s = static_cast<ExactMixState*>(vktZalloc(1, sizeof(ExactMixState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMixState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  c->part = part;
  c->companion = xpart;
  vktNop();  // "Start of ExactMix"
  if (part->header.v_keys <= 0 || total_units <= 0 || w->break_fn == nullptr || key_bytes <= 0) {
    CloseMix(c, st);
    return;
  }
  const auto* term = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  const bool word_start = w->wi.start_option == 'S' &&
                          (w->hangul_run_fn == nullptr || w->hangul_run_fn(term, term) != 'N');

  // The cut pieces and the final ones (at most one more) in one array, on
  // the stack for a term of the usual length.
  const int32_t cap = total_units + 1;
  const size_t cut_count = static_cast<size_t>(total_units + cap);
  Piece cut_here[kCutPiecesHere];
  Piece* cut = cut_count <= kCutPiecesHere
                   ? cut_here
                   : static_cast<Piece*>(std::malloc(cut_count * sizeof(Piece)));
  auto free_cut = [&] {
    if (cut != cut_here) std::free(cut);
  };
  if (cut == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMixPieces);
    CloseMix(c, st);
    return;
  }
  std::fill_n(cut, cut_count, Piece{});
  const int32_t ncut = CutPieces(w, v, cut, total_units);
  Piece* const pieces = cut + total_units;
  const int32_t n = FinalPieces(w, v, key_bytes, word_start, cut, ncut, pieces, cap);
  // Every piece's set and its origin in one area.
  const size_t slots = static_cast<size_t>(std::max(n, 1));
  s->sets = static_cast<CursorSet*>(vktZalloc(1, slots * (sizeof(CursorSet) + 1)));
  if (s->sets == nullptr) {
    free_cut();
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMixPieceSets);
    CloseMix(c, st);
    return;
  }
  s->from_hits = reinterpret_cast<char*>(s->sets + slots);
  if (n == 0) {
    free_cut();
    CloseMix(c, st);
    return;
  }
  // Step 6: one set per piece; a piece that cannot occur ends the stream.
  for (int32_t i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    CursorSet* set = &s->sets[i];
    s->piece_count = i + 1;
    int r;
    if (p.kind == 'Y') {
      s->from_hits[i] = 'Y';
      // A term of this one word whose search asks first hits only may read
      // its keys' lists in bulk: the set's cursors wait to be opened.
      if (first_hits && n == 1) {
        s->work = vktTakeFirstHitWork(part);
        s->work_part = part;
        if (s->work != nullptr) {
          set->defer_open = 'Y';
          set->lent = vktFirstHitSetArrays(s->work);
        }
      }
      r = WordPieceSet(w, p, v, part, xpart, store, set, st);
    } else {
      const int first = static_cast<int>((p.text - term) / v);
      set->piece_bytes = p.bytes < 0 ? v : p.bytes;
      r = vktOpenTermVariants(w, set, first, part, p.bytes < 0 ? 'B' : 'A', st);
      if (r == 0) r = set->all_count > 0 ? 1 : 0;
    }
    if (r <= 0) {
      free_cut();
      CloseMix(c, st);
      return;
    }
    set->own[0] = p.gap;
  }
  // Step 7: sets made only of stop keys drop out; the lengths they stood
  // for widen the gap before the next kept set.
  // The kept sets, their pieces and gaps in one area, written below for
  // each kept set (nothing reads past the kept ones).
  s->kept = static_cast<CursorSet**>(
      std::malloc(static_cast<size_t>(n) * (sizeof(CursorSet*) + 2 * sizeof(int32_t))));
  if (s->kept == nullptr) {
    free_cut();
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMixKeptSets);
    CloseMix(c, st);
    return;
  }
  s->index = reinterpret_cast<int32_t*>(s->kept + n);
  s->gaps = s->index + n;
  int32_t dropped = 0;
  for (int32_t i = 0; i < n; ++i) {
    CursorSet* set = &s->sets[i];
    if (set->all_left_out == 'Y') {
      if (s->kept_count > 0) dropped += set->left_out_units;
      continue;
    }
    s->kept[s->kept_count] = set;
    s->index[s->kept_count] = i;
    s->gaps[s->kept_count] = set->own[0] - dropped;
    ++s->kept_count;
    dropped = 0;
  }
  free_cut();
  if (s->kept_count == 0) {
    // Every piece is made of stop keys: the term matches every document
    // and is left out of the query tree.
    FreeState(s, st);
    c->state = nullptr;
    vktMatchAllDocs(c, part, store, st);
    c->ignorable = 1;
    return;
  }
  c->m_resume_doc = -1;
  c->m_resume_pos = 0;
  c->next.doc = -1;
  c->next_fn = vktExactMixNext;
  vktNop();  // "Before loop"
  if (s->kept_count == 1 && s->kept[0]->defer_open == 'D') {
    CursorSet* set = s->kept[0];
    if (ChooseBulk(s, set, part)) {
      vktNop();  // "End ExactMix"
      return;
    }
    set->defer_open = 0;
    if (vktCursorSetOpen(set, part, nullptr, st) != 0) {
      CloseMix(c, st);
      return;
    }
  }
  if (s->kept_count == 1 && ChoosePlainUnion(s, s->kept[0])) {
    vktNop();  // "End ExactMix"
    return;
  }
  // Several sets on the plain path are entered by the join itself.
  if (s->kept_count > 1 && ChoosePlainPhrase(s)) {
    vktNop();  // "End ExactMix"
    return;
  }
  for (int32_t k = 0; k < s->kept_count; ++k) {
    if (vktCursorSetFirstPos(s->kept[k], 1, part, st) != 0) {
      CloseMix(c, st);
      return;
    }
  }
  vktNop();  // "End ExactMix"
}

namespace {

// The general path's view of the kept sets for the join (phrase_join.h).
struct MixSets {
  ExactMixState* s;
  IndexPart* part;
  ApiStatus* st;

  int32_t count() const { return s->kept_count; }
  bool docs_end(int32_t i) const { return s->kept[i]->docs_end == 'Y'; }
  int32_t doc(int32_t i) const { return s->kept[i]->doc; }
  int32_t pos(int32_t i) const { return s->kept[i]->pos; }
  bool pos_end(int32_t i) const { return s->kept[i]->pos_end == 'Y'; }
  int32_t units(int32_t i) const { return vktCursorSetMemberUnits(s->kept[i]); }
  int32_t max_units(int32_t i) const { return s->kept[i]->max_units; }
  int32_t gap(int32_t i) const { return s->gaps[i]; }
  bool Skip(int32_t i, int32_t target) {
    return vktCursorSetSkipDoc(s->kept[i], target, part, st) == 0;
  }
  bool Enter(int32_t i) { return vktCursorSetFirstPos(s->kept[i], 1, part, st) == 0; }
  bool NextPos(int32_t i, int32_t target) {
    return vktCursorSetNextPos(s->kept[i], target, part, st) == 0;
  }
};

// vktExactMixNext of a term of one kept set (a single word): the
// alignment and the join of one set, its first position at or above the
// floor on the first document at or above d that has one. true with the
// hit in c->next; false when the set ran out or failed (the caller ends
// the stream).
bool OneSetNext(CursorSet* set, TermCursor* c, IndexPart* part, int32_t d, int32_t p,
                ApiStatus* st) {
  for (;;) {
    if (set->docs_end != 'Y' && set->doc < d &&
        (vktCursorSetSkipDoc(set, d, part, st) != 0 ||
         (set->docs_end != 'Y' && vktCursorSetFirstPos(set, 1, part, st) != 0))) {
      return false;
    }
    if (set->docs_end == 'Y') return false;
    if (set->doc != d) {
      d = set->doc;
      p = 0;
    }
    if (set->pos_end != 'Y' && set->pos < p && vktCursorSetNextPos(set, p, part, st) != 0) return false;
    if (set->pos_end != 'Y') break;
    d = d + 1;
    p = 0;
  }
  c->next.doc = d;
  c->next.pos = set->pos;
  c->next.len = static_cast<uint16_t>(vktCursorSetMemberUnits(set));
  c->next.weight = 100;
  c->m_resume_doc = d;
  c->m_resume_pos = set->pos + 1;
  return true;
}

// The plain path of a one-set term from target (d, p), as OneSetNext
// steps the set: the keys behind d move to their first document at or
// above it; on the smallest document they stand on, the first position at
// or above the floor (p on d itself, else the first) over the keys there,
// the key listed first on a tie. 1 with the hit in c->next, 0 at the end
// of the stream; throws what the streams throw.
int PlainUnionNext(ExactMixState* s, TermCursor* c, int32_t d, int32_t p) {
  UnionStream* const u = s->plain;
  const int32_t n = s->plain_count;
  for (;;) {
    int32_t m = kVktEndDoc;
    for (int32_t i = 0; i < n; ++i) {
      if (u[i].doc < d) u[i].doc = u[i].stream->SeekDoc(d);
      if (u[i].doc < m) m = u[i].doc;
    }
    if (m == kVktEndDoc) return 0;
    const int32_t floor = m == d ? std::max(p, 1) : 1;
    int32_t best = kVktEndPos;
    int32_t at = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (u[i].doc != m) continue;
      const int32_t q = u[i].stream->PeekPos(floor - u[i].base);
      if (q == kVktEndPos) continue;
      if (q + u[i].base < best) {
        best = q + u[i].base;
        at = i;
      }
    }
    if (at >= 0) {
      c->next.doc = m;
      c->next.pos = best;
      c->next.len = static_cast<uint16_t>(u[at].units);
      c->next.weight = 100;
      c->m_resume_doc = m;
      c->m_resume_pos = best + 1;
      return 1;
    }
    d = m + 1;
    p = 0;
  }
}

// The first hits of the documents from d on, at most max into hits: the
// hits PlainUnionNext gives for the targets (d, 1), (doc of that hit + 1,
// 1) and so on, in one loop. The count; *ended at the end of the stream.
// kCount: the number of keys when fixed (the loops then unrolled), 0 to
// take the state's.
template <int kCount>
int PlainUnionFirsts(ExactMixState* s, int32_t d, Occurrence* hits, int max, bool* ended) {
  UnionStream* const u = s->plain;
  const int32_t n = kCount > 0 ? kCount : s->plain_count;
  int k = 0;
  while (k < max && d < kVktDocEnd) {
    int32_t m = kVktEndDoc;
    for (int32_t i = 0; i < n; ++i) {
      if (u[i].doc < d) u[i].doc = u[i].stream->SeekDoc(d);
      if (u[i].doc < m) m = u[i].doc;
    }
    if (m == kVktEndDoc) {
      *ended = true;
      return k;
    }
    int32_t best = kVktEndPos;
    int32_t at = -1;
    for (int32_t i = 0; i < n; ++i) {
      if (u[i].doc != m) continue;
      const int32_t q = u[i].stream->PeekPos(1 - u[i].base);
      if (q != kVktEndPos && q + u[i].base < best) {
        best = q + u[i].base;
        at = i;
      }
    }
    d = m + 1;
    if (at < 0) continue;
    Occurrence& h = hits[k++];
    std::memset(&h, 0, sizeof h);
    h.doc = m;
    h.pos = best;
    h.len = static_cast<uint16_t>(u[at].units);
    h.weight = 100;
  }
  return k;
}

}  // namespace

void vktExactMixNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                     ResultSet* /*store*/, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<ExactMixState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseMix(c, st);
    return;
  }
  if (!vktTakeTarget(c, &d, &p)) return;
  std::memset(&c->next, 0, sizeof c->next);
  c->next.weight = 100;
  if (s->bulk) {
    if (!BulkNext(s, c, d, p)) CloseMix(c, st);
    return;
  }
  if (s->plain != nullptr) {
    int found = 0;
    if (vktBridge(st, [&] { found = PlainUnionNext(s, c, d, p); }) != 0 || found <= 0) {
      CloseMix(c, st);
    }
    return;
  }
  if (s->kept_count == 1) {
    if (!OneSetNext(s->kept[0], c, part, d, p, st)) CloseMix(c, st);
    return;
  }
  int32_t pos = 0, len = 0;
  int found = 0;
  if (s->phrase.sets != nullptr) {
    if (vktBridge(st, [&] { found = vktPhraseNext(s->phrase, &d, p, &pos, &len); }) != 0) found = -1;
  } else {
    MixSets sets{s, part, st};
    found = vktPhraseNext(sets, &d, p, &pos, &len);
  }
  if (found <= 0) {
    CloseMix(c, st);
    return;
  }
  c->next.doc = d;
  c->next.pos = pos;
  c->next.len = static_cast<uint16_t>(len);
  c->next.weight = 100;
  c->m_resume_doc = d;
  c->m_resume_pos = pos + 1;
}

bool vktExactMixOnPlainPath(const TermCursor* c) {
  if (c->next_fn != vktExactMixNext || c->state == nullptr) return false;
  const auto* s = static_cast<const ExactMixState*>(c->state);
  return s->plain != nullptr || s->bulk;
}

int vktExactMixFirstHits(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                         ApiStatus* st) {
  auto* s = static_cast<ExactMixState*>(c->state);
  int n = 0;
  *ended = false;
  if (s->bulk) {
    // The hits BulkNext gives for the targets (d, 1), (doc + 1, 1), ...
    while (n < max) {
      std::memset(&c->next, 0, sizeof c->next);
      if (!BulkNext(s, c, d, 1)) {
        *ended = true;
        break;
      }
      hits[n++] = c->next;
      d = c->next.doc + 1;
    }
    if (n > 0) c->next = hits[n - 1];
    if (*ended) CloseMix(c, st);
    return n;
  }
  const int failed = vktBridge(st, [&] {
    n = s->plain_count == 2 ? PlainUnionFirsts<2>(s, d, hits, max, ended)
                            : PlainUnionFirsts<0>(s, d, hits, max, ended);
  });
  if (n > 0) {
    // Where PlainUnionNext leaves the cursor after the last of them.
    c->next = hits[n - 1];
    c->m_resume_doc = c->next.doc;
    c->m_resume_pos = c->next.pos + 1;
  }
  if (failed != 0 || *ended) {
    CloseMix(c, st);
    *ended = true;
  }
  return n;
}

int32_t vktExactMixEstimate(const TermCursor* c) {
  const auto* s = static_cast<const ExactMixState*>(c->state);
  if (s == nullptr || s->kept_count == 0) return 0;
  int32_t m = INT32_MAX;
  for (int32_t i = 0; i < s->kept_count; ++i) m = std::min(m, vktLargestSetDf(s->kept[i]));
  return m < 0 ? 0 : m;
}
