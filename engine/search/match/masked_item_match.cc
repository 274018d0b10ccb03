// The masked-pieces matcher ('E'): a character item value, possibly with
// mask characters, found inside the 130-position slots of its item.
//
// The value is framed by the item's start and end mark units and cut into
// pieces at the mask characters (mask 1: any run of units, mask 2: exactly
// one unit). Each piece keeps a gap window from the previous piece (units
// between their starts), and one of three piece sets reads it:
//   0 word piece: the words of the Item part that contain it, found through
//     the part's X-index, each read on its own key with the piece's offset
//     in the word as position base;
//   1 n-gram piece: its consecutive keys, aligned on one position;
//   2 short piece (shorter than a key): every key that begins with it.
// The operations of the three set kinds go through one table. Within a
// document the positions of every piece are collected and the chain is
// searched slot by slot with backtracking; one hit is reported per window.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/base/status.h"
#include "engine/search/match/cursor_set.h"
#include "engine/search/match/item_matchers.h"
#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"
#include "engine/text/word_break.h"

namespace {

constexpr int kErrPieces = 302;
constexpr int kErrPositions = 303;
constexpr int kErrGramKeys = 304;
constexpr int kErrPrefixEntries = 305;
constexpr int kErrPrefixBuffer = 306;
constexpr int kErrWordMembers = 307;
constexpr int kErrWordBuffer = 308;
constexpr int kErrState = 309;
constexpr int kErrWindow = 310;

constexpr int32_t kUnlimited = 0x3FFFFFFF;
constexpr int32_t kEnd = kVktDocEnd;
constexpr int kCompanionKeyMax = 768;
constexpr int kPrefixBatch = 256;
constexpr int32_t kWordShare = 8192;  // read-buffer share of a word member

enum SubKind { kWordPiece = 0, kGramPiece = 1, kShortPiece = 2 };

struct Piece {
  const uint8_t* text;  // into the pattern
  int32_t bytes;
  int32_t min_gap;
  int32_t max_gap;
  char fixed;  // 'Y' while every gap up to this piece is fixed
  int32_t left_reach;
  int32_t right_reach;
  int sub_kind;
  bool after_mask;  // a mask run precedes it
};

// One piece set: posting cursors on the piece's keys. Word and short
// pieces take the union of their members; n-gram pieces the positions
// where all their keys align.
struct PieceSet {
  std::vector<PostingCursor> members;  // n-gram pieces: one per key
  CursorSet keys{};                    // word and short pieces
  int32_t doc = -1;
  bool docs_end = false;
  std::vector<int32_t> positions;  // of the current document, ascending
  int32_t first_base = 0;          // n-gram pieces: the first key's base
};

struct PiecesState {
  std::vector<Piece> pieces;
  std::vector<PieceSet> sets;
  std::vector<uint8_t> pattern;
  int32_t start_marker = 0;
  int32_t end_marker = 0;
  bool opened = false;
  // The window record.
  PostingCursor boundary;
  FileSet* boundary_set = nullptr;
  ItemWindow window;
  PlanWord* word = nullptr;
  int32_t cached_doc = -1;  // the document whose positions the sets hold
  int32_t resume_doc = -1;
  int32_t resume_pos = 0;
};

using OpenFn = int (*)(PiecesState*, const Piece&, PieceSet*, IndexPart*, IndexPart*, ApiStatus*);
using SkipFn = int (*)(PieceSet*, int32_t, IndexPart*, ApiStatus*);
using PosFn = int (*)(PieceSet*, IndexPart*, ApiStatus*);
using CloseFn = void (*)(PieceSet*, ApiStatus*);

struct PieceOps {
  OpenFn open;
  SkipFn skip_doc;
  PosFn collect;  // every position of the set in its current document
  CloseFn close;
};

// ---- Members ---------------------------------------------------------------------

int AddMember(PieceSet* set, const KeyEntry& e, int32_t base, int errcode, ApiStatus* st) {
  try {
    set->members.emplace_back();
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    return -1;
  }
  PostingCursor* pc = &set->members.back();
  std::memset(pc, 0, sizeof *pc);
  return vktPostingCursorOpen(pc, &e, base, st);
}

void CloseMembers(PieceSet* set, ApiStatus* st) {
  for (PostingCursor& pc : set->members) vktClosePieceCursor(&pc, st);
  set->members.clear();
  set->positions.clear();
  set->docs_end = true;
}

// Word and short pieces: the union of their keys, read through a cursor
// set; every position of the current document is collected.
int UnionSkipDoc(PieceSet* set, int32_t t, IndexPart* part, ApiStatus* st) {
  set->positions.clear();
  if (set->keys.docs_end != 'Y' && vktCursorSetSkipDoc(&set->keys, t, part, st) != 0) return -1;
  set->docs_end = set->keys.docs_end == 'Y';
  set->doc = set->docs_end ? kEnd : set->keys.doc;
  return 0;
}

int UnionCollect(PieceSet* set, IndexPart* part, ApiStatus* st) {
  set->positions.clear();
  CursorSet* cs = &set->keys;
  try {
    if (vktCursorSetFirstPos(cs, 1, part, st) != 0) return -1;
    while (cs->pos_end != 'Y' && cs->pos < kVktSetPosEnd) {
      if (set->positions.empty() || set->positions.back() != cs->pos) set->positions.push_back(cs->pos);
      if (vktCursorSetNextPos(cs, cs->pos + 1, part, st) != 0) return -1;
    }
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrPositions);
    return -1;
  }
  return 0;
}

void CloseKeys(PieceSet* set, ApiStatus* st) {
  VktScratchStatus scratch;
  vktCloseCursorSet(&set->keys, vktStatusFailed(st) ? scratch.get() : st);
  std::memset(&set->keys, 0, sizeof set->keys);
  set->positions.clear();
  set->docs_end = true;
}

// Adds a member on entry e whose positions are moved by base.
int AddKeyMember(PieceSet* set, const KeyEntry& e, int32_t units, int32_t base, int32_t share, int errcode,
                 ApiStatus* st) {
  if (vktCursorSetAddMember(&set->keys, e, units, share, errcode, st) != 0) return -1;
  set->keys.all[set->keys.all_count - 1].pc.position_base = base;
  return 0;
}

// Opens a set built member by member; an empty one has no documents.
int FinishKeys(PieceSet* set, IndexPart* part, int errcode, ApiStatus* st) {
  if (set->keys.all_count == 0) {
    CloseKeys(set, st);
    return 0;
  }
  if (vktCursorSetFinish(&set->keys, part, errcode, st) != 0) return -1;
  set->docs_end = set->keys.docs_end == 'Y';
  set->doc = set->docs_end ? kEnd : set->keys.doc;
  return 0;
}

// N-gram sets: the first document at or after t that every key holds.
int GramsSkipDoc(PieceSet* set, int32_t t, IndexPart* part, ApiStatus* st) {
  set->positions.clear();
  for (;;) {
    int32_t high = t;
    for (PostingCursor& pc : set->members) {
      if (pc.doc_end != 'Y' && pc.current_doc < high && vktPostingNextDoc(&part->fs, &pc, high, st) != 0) return -1;
      if (pc.doc_end == 'Y') {
        set->doc = kEnd;
        set->docs_end = true;
        return 0;
      }
      if (pc.current_doc > high) high = pc.current_doc;
    }
    bool aligned = true;
    for (const PostingCursor& pc : set->members) aligned = aligned && pc.current_doc == high;
    if (aligned) {
      set->doc = high;
      set->docs_end = false;
      return 0;
    }
    t = high;
  }
}

int GramsCollect(PieceSet* set, IndexPart* part, ApiStatus* st) {
  set->positions.clear();
  if (set->members.empty()) return 0;
  std::vector<int32_t> mine;
  try {
    for (size_t k = 0; k < set->members.size(); ++k) {
      PostingCursor& pc = set->members[k];
      mine.clear();
      int32_t p = 1;
      for (;;) {
        if (vktPostingNextPos(&part->fs, &pc, p, st) != 0) return -1;
        if (pc.pos_end == 'Y') break;
        mine.push_back(pc.current_pos);
        p = pc.current_pos + 1;
      }
      if (k == 0) {
        set->positions = mine;
      } else {
        std::vector<int32_t> both;
        std::set_intersection(set->positions.begin(), set->positions.end(), mine.begin(), mine.end(),
                              std::back_inserter(both));
        set->positions.swap(both);
      }
    }
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrPositions);
    return -1;
  }
  for (int32_t& p : set->positions) p -= set->first_base;
  return 0;
}

// ---- Opening the three kinds ---------------------------------------------------------

int UnitsOf(const PiecesState* s, const Piece& pc) { return pc.bytes / s->word->unit_width; }

// Word piece: the words that hold it, through the X-index companion.
int OpenWord(PiecesState* s, const Piece& piece, PieceSet* set, IndexPart* item, IndexPart* comp,
             ApiStatus* st) {
  set->docs_end = true;
  const IndexHeader& h = item->header;
  if (comp == nullptr || h.v_keys <= h.v_keys_outside_x || comp->header.df_keys <= 0) return 0;
  PlanWord* w = s->word;
  const int ww = w->unit_width;
  // The companion's unit width comes from its header: a damaged one wider
  // than a key head is held to it, so no unit is copied past its buffer.
  const int xw = comp->header.unit_width > 0
                     ? std::min<int>(comp->header.unit_width, kVktKeyHeadBytes)
                     : kVktFixedUnitWidth;
  uint8_t key[kCompanionKeyMax];
  std::memset(key, 0, sizeof key);
  int at = 0;
  const int units = piece.bytes / ww;
  if ((units + 2) * xw > kCompanionKeyMax) return 0;
  const bool framed_start = piece.left_reach == 0;
  const bool framed_end = piece.right_reach == 0;
  if (framed_start) {
    w->set_class_byte('S', key, comp->header.mark_class1, xw);
    at += xw;
  }
  for (int u = 0; u < units; ++u) {
    uint8_t one[kVktKeyHeadBytes];
    vktBuildKey(piece.text + u * ww, 1, ww, xw, one);
    std::memcpy(key + at, one, static_cast<size_t>(xw));
    at += xw;
  }
  if (framed_end) {
    uint8_t unit[kVktKeyHeadBytes] = {0};
    w->set_class_byte('E', unit, comp->header.mark_class2, xw);
    std::memcpy(key + at, unit, static_cast<size_t>(xw));
    at += xw;
  }
  // Match the framed piece in the companion: the X-documents are word
  // ordinals, the positions the windows of the word where it starts.
  PlanWord xword;
  std::memset(&xword, 0, sizeof xword);
  xword.wi.type = kWordText;
  xword.wi.wordp = reinterpret_cast<const char*>(key);
  xword.wi.wordlen = static_cast<int16_t>(at);
  xword.wi.precision = 100;
  xword.unit_width = static_cast<int16_t>(xw);
  xword.set_class_byte = w->set_class_byte;
  TermCursor xc;
  std::memset(&xc, 0, sizeof xc);
  xc.next.doc = -1;
  if (at < comp->key_length) {
    vktMatchShortToken(&xword, &xc, comp, nullptr, 0, st);
  } else {
    vktMatchToken(&xword, &xc, comp, nullptr, 0, st);
  }
  if (vktStatusFailed(st)) return -1;
  const int hit_units = at / xw;
  const int word_width = h.fixed_unit_width > 0 ? h.fixed_unit_width : kVktFixedUnitWidth;
  int rc = 0;
  while (xc.next_fn != nullptr && xc.next_fn != vktStreamEndNext) {
    xc.next_fn(&xc, comp, nullptr, nullptr, -1, 1, st);
    if (vktStatusFailed(st)) {
      rc = -1;
      break;
    }
    if (xc.next.doc >= kEnd || xc.next_fn == vktStreamEndNext) break;
    const int32_t ordinal = xc.next.doc;
    const int32_t hit_pos = xc.next.pos;
    const int32_t before = hit_pos < 3 ? 0 : hit_pos - 2;
    if (before > piece.left_reach) continue;
    KeyEntry head;
    short key_length = 0;
    if (vktReadKey(&item->fs, &head, static_cast<short>(word_width), &key_length, h.df_entries + ordinal,
                   st) != 0) {
      rc = -1;
      break;
    }
    const int32_t word_units = key_length / word_width;
    int32_t after = word_units - hit_units - hit_pos + 2;
    if (after < 0) after = 0;
    if (after > piece.right_reach) continue;
    if (AddKeyMember(set, head, word_units, before, kWordShare, kErrWordMembers, st) != 0) {
      rc = -1;
      break;
    }
  }
  vktReleaseCursor(&xc, nullptr, kVktReleasePos, st);
  if (rc != 0) return -1;
  return FinishKeys(set, item, kErrWordBuffer, st);
}

// N-gram piece: its consecutive keys; a missing key leaves the set empty.
int OpenGrams(PiecesState* s, const Piece& piece, PieceSet* set, IndexPart* item, IndexPart*,
              ApiStatus* st) {
  set->docs_end = true;
  const int ww = s->word->unit_width;
  const int pw = item->header.unit_width;
  const int n = item->header.ngram_length;
  const int units = UnitsOf(s, piece);
  std::vector<int> starts;
  try {
    starts.resize(static_cast<size_t>(n > 0 ? units / n + 1 : 1));
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrGramKeys);
    return -1;
  }
  const int count = vktTokenPieces(units, n, starts.data());
  for (int i = 0; i < count; ++i) {
    uint8_t key[kVktKeyHeadBytes];
    int take = units - starts[i] < n ? units - starts[i] : n;
    vktBuildKey(piece.text + starts[i] * ww, take, ww, pw, key);
    KeyEntry e;
    int pos = 0;
    if (vktLookupKey(key, item, &e, &pos, st) != 0) return -1;
    if (std::memcmp(e.key, key, static_cast<size_t>(item->key_length)) != 0) {
      CloseMembers(set, st);
      return 0;
    }
    if (AddMember(set, e, units - starts[i], kErrGramKeys, st) != 0) return -1;
  }
  if (count == 0) return 0;
  set->first_base = units - starts[0];
  return GramsSkipDoc(set, 0, item, st);
}

// Short piece: every key that begins with it.
int OpenPrefix(PiecesState* s, const Piece& piece, PieceSet* set, IndexPart* item, IndexPart*,
               ApiStatus* st) {
  set->docs_end = true;
  const int ww = s->word->unit_width;
  const int pw = item->header.unit_width;
  const int units = UnitsOf(s, piece);
  const int bytes = units * pw;
  if (bytes <= 0 || bytes > kVktKeyHeadBytes) return 0;
  uint8_t probe[kVktKeyHeadBytes];
  vktBuildKey(piece.text, units, ww, pw, probe);
  KeyEntry found;
  int at = 0;
  if (vktLookupKey(probe, item, &found, &at, st) != 0) return -1;
  if (at < 0) return 0;
  const int total = item->header.df_entries;
  KeyEntry batch[kPrefixBatch];
  bool done = false;
  while (!done && at < total) {
    const int n = total - at < kPrefixBatch ? total - at : kPrefixBatch;
    if (vktReadKeyEntries(&item->fs, batch, at, static_cast<unsigned>(n), st) != 0) return -1;
    for (int i = 0; i < n; ++i) {
      const int cmp = std::memcmp(batch[i].key, probe, static_cast<size_t>(bytes));
      if (cmp < 0) continue;
      if (cmp > 0) {
        done = true;
        break;
      }
      if (vktEntryPostingLength(batch[i]) == 0) continue;
      if (AddKeyMember(set, batch[i], units, 0, kVktSetShareMax, kErrPrefixEntries, st) != 0) return -1;
    }
    at += n;
  }
  return FinishKeys(set, item, kErrPrefixBuffer, st);
}

// The operation table, by sub-kind.
const PieceOps kPieceOps[3] = {
    {OpenWord, UnionSkipDoc, UnionCollect, CloseKeys},
    {OpenGrams, GramsSkipDoc, GramsCollect, CloseMembers},
    {OpenPrefix, UnionSkipDoc, UnionCollect, CloseKeys},
};

// ---- Pattern and pieces ---------------------------------------------------------------

bool UnitSet(const uint8_t* u, int width) {
  for (int i = 0; i < width; ++i) {
    if (u[i] != 0) return true;
  }
  return false;
}

bool IsMask(const PlanWord* w, const uint8_t* u, int m) {
  const int width = w->unit_width;
  return UnitSet(w->mask_unit[m], width) && std::memcmp(u, w->mask_unit[m], static_cast<size_t>(width)) == 0;
}

int32_t AddCapped(int32_t a, int32_t b) {
  const int64_t s = static_cast<int64_t>(a) + b;
  return s >= kUnlimited ? kUnlimited : static_cast<int32_t>(s);
}

// Builds the pattern and its pieces (steps 2 to 5 of the open).
int BuildPieces(PiecesState* s, IndexPart* item, ApiStatus* st) {
  PlanWord* w = s->word;
  const int ww = w->unit_width;
  const int units = w->wi.wordlen / ww;
  const auto* value = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  const int D = w->item_slot_length > 0 ? w->item_slot_length : kItemSlotLength;
  const int K = item->key_length;
  const int pw = item->header.unit_width;
  try {
    s->pattern.reserve(static_cast<size_t>(units + 2) * ww);
    s->pieces.reserve(static_cast<size_t>(units + 2));
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrPieces);
    return -1;
  }
  if (units <= 0) return 0;
  if (!IsMask(w, value, 0)) {
    s->pattern.insert(s->pattern.end(), w->item_start_unit, w->item_start_unit + ww);
    s->start_marker = 1;
  }
  s->pattern.insert(s->pattern.end(), value, value + units * ww);
  if (!(IsMask(w, value + (units - 1) * ww, 0) && units > 1)) {
    s->pattern.insert(s->pattern.end(), w->item_end_unit, w->item_end_unit + ww);
    s->end_marker = 1;
  }
  const uint8_t* begin = s->pattern.data();
  const uint8_t* end = begin + s->pattern.size();
  bool run = false;       // a mask run is pending
  int32_t singles = 0;    // mask-2 units in it
  bool any = false;       // it holds mask 1
  for (const uint8_t* at = begin; at < end;) {
    const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
    const int is_word = vktBreakItemWord(at, end, ww, &ws, &we, &next);
    if (next == nullptr || next <= at) next = end;
    if (ws == nullptr || we == nullptr || we <= ws) {
      ws = at;
      we = next;
    }
    const bool last_stretch = next >= end;
    for (const uint8_t* u = ws; u < we;) {
      if (IsMask(w, u, 0) || IsMask(w, u, 1)) {
        run = true;
        if (IsMask(w, u, 0)) {
          any = true;
        } else {
          ++singles;
        }
        u += ww;
        continue;
      }
      const uint8_t* pe = u;
      while (pe < we && !IsMask(w, pe, 0) && !IsMask(w, pe, 1)) pe += ww;
      Piece p{};
      p.text = u;
      p.bytes = static_cast<int32_t>(pe - u);
      p.after_mask = run;
      const int32_t len = p.bytes / ww;
      if (s->pieces.empty()) {
        p.min_gap = run ? singles : 1;
        p.max_gap = run ? (any ? kUnlimited : singles) : kUnlimited;
      } else {
        const Piece& prev = s->pieces.back();
        const int32_t prev_len = prev.bytes / ww;
        int32_t lo = 0, hi = 0;
        if (run) {
          lo = singles;
          hi = any ? kUnlimited : singles;
          if (hi > D) hi = D;
        }
        p.min_gap = lo + prev_len;
        p.max_gap = AddCapped(hi, prev_len);
      }
      if (is_word == 1) {
        p.sub_kind = kWordPiece;
      } else {
        const bool short_piece = len * pw < K;
        const bool lead = s->pieces.empty() || s->pieces.back().sub_kind != kWordPiece || run;
        const bool inside = pe != we || last_stretch;
        p.sub_kind = short_piece && lead && inside ? kShortPiece : kGramPiece;
      }
      s->pieces.push_back(p);
      run = false;
      singles = 0;
      any = false;
      u = pe;
    }
    at = next;
  }
  // Fixed-gap marks.
  bool fixed = true;
  for (size_t k = 0; k < s->pieces.size(); ++k) {
    Piece& p = s->pieces[k];
    if (k == 0) {
      p.fixed = 'N';
      continue;
    }
    fixed = fixed && p.min_gap == p.max_gap;
    p.fixed = fixed ? 'Y' : 'N';
  }
  // Reaches of the word pieces.
  const int n = static_cast<int>(s->pieces.size());
  for (int k = 0; k < n; ++k) {
    Piece& p = s->pieces[k];
    p.left_reach = kUnlimited;
    p.right_reach = kUnlimited;
    if (p.sub_kind != kWordPiece) continue;
    if (k > 0) {
      int j = k - 1;
      while (j >= 0 && s->pieces[j].sub_kind == kWordPiece) --j;
      int32_t sum = 0;
      for (int i = k; i > j && i >= 1 && sum < kUnlimited; --i) sum = AddCapped(sum, s->pieces[i].max_gap);
      if (j < 0) sum = kUnlimited;  // the first piece's window is open
      if (sum < kUnlimited) p.left_reach = sum - (j >= 0 ? s->pieces[j].bytes / ww : 0);
    }
    int m = k + 1;
    while (m < n && s->pieces[m].sub_kind == kWordPiece) ++m;
    if (k + 1 < n && m < n) {
      int32_t sum = 0;
      for (int i = k + 1; i <= m && sum < kUnlimited; ++i) sum = AddCapped(sum, s->pieces[i].max_gap);
      if (sum < kUnlimited) p.right_reach = sum - p.bytes / ww;
    }
  }
  return 0;
}

// ---- Windows ---------------------------------------------------------------------

struct Window {
  int32_t start;
  int32_t end;
  int32_t third;  // the item window's end
};

int WindowStep(PiecesState* s, IndexPart* item, int32_t d, int32_t x, Window* out, ApiStatus* st) {
  int32_t hit[2] = {d, x};
  if (vktLocateItemWindow(item, &s->boundary, s->boundary_set, hit, &s->window, st) != 0) return -1;
  const PlanWord* w = s->word;
  const int32_t D = w->item_slot_length > 0 ? w->item_slot_length : kItemSlotLength;
  const int32_t E = w->item_slot_count > 0 ? w->item_slot_count : kItemSlotCount;
  const int32_t c = w->item_number;
  const int32_t wend = s->window.end;
  const int32_t R = s->window.offset > 0 ? s->window.offset : x;
  const int32_t q = (R - 1) / D;
  const int32_t r = q % E + 1;
  const int32_t f = q / E;
  const int64_t origin = static_cast<int64_t>(x) - R + 1;
  out->third = wend;
  if (r == c) {
    const int64_t start = origin + static_cast<int64_t>(D) * q;
    out->start = static_cast<int32_t>(std::min<int64_t>(start, wend));
    out->end = static_cast<int32_t>(std::min<int64_t>(start + D, wend));
    return 0;
  }
  const int32_t f2 = c < r ? f + 1 : f;
  const int64_t next = origin + (static_cast<int64_t>(E) * f2 + c - 1) * D;
  out->start = out->end = static_cast<int32_t>(std::min<int64_t>(next, wend));
  return 0;
}

// ---- Opening and closing the sets --------------------------------------------------

void CloseSets(PiecesState* s, ApiStatus* st) {
  if (!s->opened) return;
  for (size_t k = 0; k < s->sets.size(); ++k) kPieceOps[s->pieces[k].sub_kind].close(&s->sets[k], st);
  s->sets.clear();
  vktCloseItemBoundary(&s->boundary, s->boundary_set);
  s->opened = false;
  s->cached_doc = -1;
}

int OpenSets(PiecesState* s, IndexPart* item, IndexPart* comp, ApiStatus* st) {
  try {
    s->sets.clear();
    s->sets.resize(s->pieces.size());
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrPieces);
    return -1;
  }
  std::memset(&s->boundary, 0, sizeof s->boundary);
  vktOpenItemBoundary(item, &s->boundary, s->boundary_set, &s->window, st);
  s->opened = true;
  s->cached_doc = -1;
  for (size_t k = 0; k < s->pieces.size(); ++k) {
    if (kPieceOps[s->pieces[k].sub_kind].open(s, s->pieces[k], &s->sets[k], item, comp, st) != 0) return -1;
  }
  return 0;
}

void FreeState(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<PiecesState*>(c->state);
  if (s != nullptr) {
    CloseSets(s, st);
    std::free(s->boundary_set);
    delete s;
  }
  vktEndStream(c);
}

// Aligns every set on one document at or after d: 1 with *d set, 0 when a
// set ran out of documents, -1 on failure.
int AlignDocs(PiecesState* s, IndexPart* item, int32_t* d, ApiStatus* st) {
  for (;;) {
    bool aligned = true;
    for (size_t k = 0; k < s->sets.size(); ++k) {
      PieceSet& set = s->sets[k];
      if (!set.docs_end && set.doc < *d && kPieceOps[s->pieces[k].sub_kind].skip_doc(&set, *d, item, st) != 0) {
        return -1;
      }
      if (set.docs_end) return 0;
      if (set.doc > *d) {
        *d = set.doc;
        aligned = false;
      }
    }
    if (aligned) return 1;
  }
}

int CollectDoc(PiecesState* s, IndexPart* item, int32_t d, ApiStatus* st) {
  if (s->cached_doc == d) return 0;
  for (size_t k = 0; k < s->sets.size(); ++k) {
    if (kPieceOps[s->pieces[k].sub_kind].collect(&s->sets[k], item, st) != 0) return -1;
  }
  s->cached_doc = d;
  return 0;
}

// The work of the chain search in one window: the chosen positions, and
// for every piece the positions already known not to lead to a whole chain
// within the window (so that a failing search costs positions x pieces,
// not their product).
struct ChainWork {
  std::vector<int32_t> chosen;
  std::vector<std::vector<uint8_t>> failed;
  int32_t window_end = -1;
};

// The chain from piece j on, after piece j - 1 stood at prev; fills chosen.
bool Chain(const PiecesState* s, size_t j, int32_t prev, ChainWork* w) {
  if (j == s->pieces.size()) return true;
  const Piece& p = s->pieces[j];
  const std::vector<int32_t>& at = s->sets[j].positions;
  std::vector<uint8_t>& failed = w->failed[j];
  const int32_t lo = AddCapped(prev, p.min_gap);
  const int32_t hi = AddCapped(prev, p.max_gap);
  const int32_t len = p.bytes / s->word->unit_width;
  for (auto it = std::lower_bound(at.begin(), at.end(), lo); it != at.end() && *it <= hi; ++it) {
    if (static_cast<int64_t>(*it) + len - 1 > w->window_end) break;
    const size_t i = static_cast<size_t>(it - at.begin());
    if (failed[i] != 0) continue;
    w->chosen[j] = *it;
    if (Chain(s, j + 1, *it, w)) return true;
    failed[i] = 1;
  }
  return false;
}

// Searches document d from position p: 1 with the hit in c->next, 0 when
// the document holds none, -1 on failure.
int SearchDoc(PiecesState* s, TermCursor* c, IndexPart* item, int32_t d, int32_t p, ApiStatus* st) {
  if (CollectDoc(s, item, d, st) != 0) return -1;
  ChainWork work;
  try {
    work.chosen.resize(s->pieces.size());
    work.failed.resize(s->pieces.size());
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrPositions);
    return -1;
  }
  const std::vector<int32_t>& first = s->sets[0].positions;
  const Piece& p0 = s->pieces[0];
  const int32_t len0 = p0.bytes / s->word->unit_width;
  auto it = std::lower_bound(first.begin(), first.end(), p);
  while (it != first.end()) {
    const int32_t x0 = *it;
    Window win;
    if (WindowStep(s, item, d, x0, &win, st) != 0) return -1;
    if (win.start > x0) {  // the slot of another item: on to the next slot of ours
      it = std::lower_bound(it, first.end(), win.start);
      continue;
    }
    const int64_t offset = static_cast<int64_t>(x0) - (win.start - 1);
    if (offset < p0.min_gap || offset > p0.max_gap || static_cast<int64_t>(x0) + len0 - 1 > win.end) {
      ++it;
      continue;
    }
    if (work.window_end != win.end) {
      // A new window: what failed in the last one may fit in this one.
      try {
        for (size_t j = 0; j < s->pieces.size(); ++j) work.failed[j].assign(s->sets[j].positions.size(), 0);
      } catch (const std::bad_alloc&) {
        vktSetStatus(st, VKT_RC_MEMORY, kErrPositions);
        return -1;
      }
      work.window_end = win.end;
    }
    work.chosen[0] = x0;
    if (!Chain(s, 1, x0, &work)) {
      ++it;
      continue;
    }
    const Piece& last = s->pieces.back();
    const int32_t last_len = last.bytes / s->word->unit_width;
    std::memset(&c->next, 0, sizeof c->next);
    c->next.doc = d;
    c->next.pos = x0 + s->start_marker;
    const int32_t len = last_len + work.chosen.back() - x0 - s->end_marker - s->start_marker;
    c->next.len = static_cast<uint16_t>(len < 0 ? 0 : len);
    c->next.weight = 100;
    s->resume_doc = d;
    s->resume_pos = std::max(win.end, win.third);
    return 1;
  }
  return 0;
}

}  // namespace

void vktMatchPieces(PlanWord* w, TermCursor* c, IndexPart* item, IndexPart* companion,
                    ResultSet* /*store*/, ApiStatus* st) {
  PiecesState* s = new (std::nothrow) PiecesState();
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->word = w;
  s->boundary_set = static_cast<FileSet*>(std::calloc(1, sizeof(FileSet)));
  if (s->boundary_set == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrWindow);
    FreeState(c, st);
    return;
  }
  if (w->unit_width <= 0 || BuildPieces(s, item, st) != 0 || s->pieces.empty()) {
    FreeState(c, st);
    return;
  }
  c->part = item;
  c->companion = companion;
  c->next.doc = -1;
  c->next_fn = vktMatchPiecesNext;
}

void vktMatchPiecesNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* /*store*/,
                        int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<PiecesState*>(c->state);
  if (s == nullptr || d == kEnd) {
    FreeState(c, st);
    return;
  }
  IndexPart* item = part != nullptr ? part : c->part;
  IndexPart* comp = companion != nullptr ? companion : c->companion;
  bool resuming = false;
  if (d < 0) {
    if (s->resume_doc >= 0) {
      d = s->resume_doc;
      p = AddCapped(s->resume_pos, 1);
      resuming = true;
    } else {
      d = 0;
      p = 1;
    }
  } else if (d < c->next.doc) {
    return;
  }
  // Every explicit target starts the piece cursors over.
  if (!resuming && s->opened) CloseSets(s, st);
  if (!s->opened && OpenSets(s, item, comp, st) != 0) {
    FreeState(c, st);
    return;
  }
  if (p < 1) p = 1;
  const bool lone = s->pieces.size() == 1 && (s->start_marker != 0 || s->end_marker != 0);
  for (;;) {
    if (p > kVktWindowEndMax) {
      if (d >= kEnd - 1) break;
      ++d;
      p = 1;
    }
    const int32_t wanted = d;
    const int a = AlignDocs(s, item, &d, st);
    if (a < 0) {
      FreeState(c, st);
      return;
    }
    if (a == 0) break;
    if (d != wanted) p = 1;
    if (lone) {
      if (CollectDoc(s, item, d, st) != 0) {
        FreeState(c, st);
        return;
      }
      const std::vector<int32_t>& at = s->sets[0].positions;
      auto it = std::lower_bound(at.begin(), at.end(), p);
      if (it != at.end()) {
        const int32_t len = s->pieces[0].bytes / s->word->unit_width - s->start_marker - s->end_marker;
        std::memset(&c->next, 0, sizeof c->next);
        c->next.doc = d;
        c->next.pos = *it + s->start_marker;
        c->next.len = static_cast<uint16_t>(len < 0 ? 0 : len);
        c->next.weight = 100;
        s->resume_doc = d;
        s->resume_pos = *it;
        return;
      }
    } else {
      const int r = SearchDoc(s, c, item, d, p, st);
      if (r < 0) {
        FreeState(c, st);
        return;
      }
      if (r > 0) return;
    }
    if (d >= kEnd - 1) break;
    ++d;
    p = 1;
    resuming = false;
  }
  FreeState(c, st);
}
