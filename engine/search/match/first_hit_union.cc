// The first hits of a union of many keys, read in bulk (first_hit_union.h).
#include "engine/search/match/first_hit_union.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/status.h"
#include "engine/search/match/cursor_set.h"
#include "engine/search/match/match_util.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/core/posting_stream.h"
#include "engine/storage/del_list.h"

// One list of a union held whole in memory: its next entry at p (of the
// document after doc), its end, and the key's index.
struct HeldList {
  const unsigned char* p;
  const unsigned char* end;
  int64_t doc;
  int32_t key;
};
constexpr size_t kHeldListBytes = sizeof(HeldList);

struct VktFirstHitWork {
  // first[d]: document d's smallest first position, INT32_MAX between
  // unions (a union puts back every cell it touched).
  int32_t* first = nullptr;
  int32_t* who = nullptr;      // the key that gave it
  int32_t* touched = nullptr;  // the documents a union touched
  size_t docs_cap = 0;         // entries of first
  size_t who_cap = 0;
  size_t touched_cap = 0;
  int32_t* pairs = nullptr;  // the result: (document, position) pairs
  int32_t* keys = nullptr;   // the result's keys
  size_t pairs_cap = 0;      // entries of pairs (two a document)
  size_t keys_cap = 0;       // entries of keys
  unsigned char* window = nullptr;  // the read window (kVktFirstHitWindow bytes)
  int* order = nullptr;             // the keys by offset
  size_t order_cap = 0;
  unsigned char* held = nullptr;    // every run of lists at once (HeldUnion)
  size_t held_cap = 0;
  struct HeldList* lists = nullptr; // the lists' read states (HeldUnion)
  size_t lists_cap = 0;
  VktSetArrays sets;                // lent to a mask's cursor set

  size_t Bytes() const {
    return (docs_cap + who_cap + touched_cap + pairs_cap + keys_cap) * sizeof(int32_t) +
           (window != nullptr ? static_cast<size_t>(kVktFirstHitWindow) : 0) + order_cap * sizeof(int) +
           held_cap + lists_cap * kHeldListBytes +
           static_cast<size_t>(sets.all_cap + sets.kept_cap) * sizeof(SetCursor);
  }
  void Free() {
    std::free(sets.all);
    std::free(sets.kept);
    std::free(first);
    std::free(who);
    std::free(touched);
    std::free(pairs);
    std::free(keys);
    std::free(window);
    std::free(order);
    std::free(held);
    std::free(lists);
    *this = VktFirstHitWork{};
  }
};

namespace {

// Grows an array of T to at least n entries (its contents not kept);
// false without memory.
template <class T>
bool Room(T** p, size_t* cap, size_t n) {
  if (*cap >= n) return true;
  std::free(*p);
  *p = static_cast<T*>(std::malloc(n * sizeof(T)));
  *cap = *p != nullptr ? n : 0;
  return *p != nullptr;
}

// The bytes of one run of lists, read a window at a time.
struct Window {
  FileSet* fs;
  unsigned char* data;
  int64_t at = 0;   // file offset of data[0]
  int64_t have = 0; // bytes held
  int64_t end = 0;  // the run's end in the file

  // Makes [off, off + n) readable (n at most the window; clipped to the
  // run's end): a pointer to off's byte, or null when a read failed.
  const unsigned char* Need(int64_t off, int64_t n) {
    if (off + n > end) n = end - off;
    if (off >= at && off + n <= at + have) return data + (off - at);
    const int64_t len = std::min<int64_t>(kVktFirstHitWindow, end - off);
    VktScratchStatus st;
    if (vktIndexReadAt(fs, off, data, len, st.get()) != 0) return nullptr;
    at = off;
    have = len;
    return data;
  }
};

// The arrays a union fills.
struct Cells {
  int32_t* first;
  int32_t* who;      // null: no keys asked for
  int32_t* touched;  // as many entries as first
  long n_touched;
};

// Keeps the position p of document i when it is the smallest so far (or,
// with who, equal and of an earlier key).
inline void Keep(Cells* c, int64_t i, int32_t p, int32_t key) {
  int32_t& f = c->first[i];
  if (p < f) {
    if (f == INT32_MAX) c->touched[c->n_touched++] = static_cast<int32_t>(i);
    f = p;
    if (c->who != nullptr) c->who[i] = key;
  } else if (p == f && c->who != nullptr && key < c->who[i]) {
    c->who[i] = key;
  }
}

// One list that lies whole in memory at [p, end): see TakeList. The usual
// entry (a one-byte header: gap below 16, 1 to 15 bytes of positions; a
// one-byte first code of 1 to 63) is decoded inline.
bool TakeHeld(const unsigned char* p, const unsigned char* end, int32_t key, int64_t hi, Cells* cells) {
  int64_t doc = -1;
  while (p < end) {
    const unsigned b = p[0];
    const unsigned char* codes;
    const unsigned char* codes_end;
    if (b >= 16 && (b & 0x0F) != 0 && end - p >= 2) {
      doc += b >> 4;
      codes = p + 1;
      codes_end = codes + (b & 0x0F);
      const unsigned c0 = codes[0];
      if (codes_end <= end && doc <= hi && c0 > 0xC0) {
        Keep(cells, doc, static_cast<int32_t>(c0 & 0x3F), key);
        p = codes_end;
        continue;
      }
    } else {
      VktEntryHead h;
      // A gap of 0 (a document again, or -1 first) is no list of ours.
      if (!vktDecodeEntryHead(p, static_cast<size_t>(end - p), &h) || h.gap == 0) return false;
      doc += h.gap;
      codes = p + h.head_bytes;
      if (h.pos_bytes > static_cast<uint64_t>(end - codes)) return false;
      codes_end = codes + h.pos_bytes;
    }
    if (codes_end > end || doc >= kVktEndDoc || doc > hi) return false;
    int64_t pos = 0;
    while (codes < codes_end) {
      uint32_t gap;
      const int n = vktDecodeGapCode(codes, static_cast<size_t>(codes_end - codes), &gap);
      if (n == 0) return false;
      pos += gap;
      codes += n;
      if (pos >= 1) break;
    }
    if (pos >= kVktEndPos) return false;
    if (pos >= 1) Keep(cells, doc, static_cast<int32_t>(pos), key);
    p = codes_end;
  }
  return true;
}

// Takes one list into the arrays: every entry's first position at or
// above 1. False when the list does not decode (or a read failed).
bool TakeList(Window* w, const KeyEntry& e, int32_t key, int64_t lo, int64_t hi, Cells* cells) {
  const int64_t start = vktEntryPostingOffset(e);
  const int64_t end = start + vktEntryPostingLength(e);
  if (lo == 0 && end - start <= kVktFirstHitWindow) {
    const unsigned char* p = w->Need(start, end - start);
    return p != nullptr && TakeHeld(p, p + (end - start), key, hi, cells);
  }
  int64_t off = start;
  int64_t doc = -1;
  while (off < end) {
    const unsigned char* p = w->Need(off, kVktNibblePairMax + kVktGapCodeMax);
    if (p == nullptr) return false;
    VktEntryHead h;
    if (!vktDecodeEntryHead(p, static_cast<size_t>(std::min<int64_t>(end - off, kVktNibblePairMax)), &h)) {
      return false;
    }
    if (h.gap == 0) return false;
    doc += h.gap;
    int64_t codes = off + h.head_bytes;
    const int64_t codes_end = codes + h.pos_bytes;
    if (codes_end > end || doc >= kVktEndDoc || doc < lo || doc > hi) return false;
    // The first position at or above 1 (a list's positions start at 1;
    // a 0 is passed as the cursor's step from position 1 would).
    int64_t pos = 0;
    while (codes < codes_end) {
      const unsigned char* q = w->Need(codes, kVktGapCodeMax);
      if (q == nullptr) return false;
      uint32_t gap;
      const int n = vktDecodeGapCode(q, static_cast<size_t>(std::min<int64_t>(codes_end - codes, kVktGapCodeMax)), &gap);
      if (n == 0) return false;
      pos += gap;
      codes += n;
      if (pos >= 1) break;
    }
    if (pos >= kVktEndPos) return false;
    if (pos >= 1) Keep(cells, doc - lo, static_cast<int32_t>(pos), key);
    off = codes_end;
  }
  return true;
}

// Bytes readable behind the end of the held lists (a short header's second
// byte, a two-byte code's second, read before their lengths are checked).
constexpr size_t kHeldMargin = 16;

// The first position of the entry whose codes are [codes, codes_end) at or
// above 1, as TakeHeld finds it: 0 when it has none, -1 when the codes do
// not decode (or reach kVktEndPos).
inline int64_t FirstCodePosition(const unsigned char* codes, const unsigned char* codes_end) {
  int64_t pos = 0;
  while (codes < codes_end) {
    uint32_t gap;
    const int n = vktDecodeGapCode(codes, static_cast<size_t>(codes_end - codes), &gap);
    if (n == 0) return -1;
    pos += gap;
    codes += n;
    if (pos >= 1) break;
  }
  if (pos >= kVktEndPos) return -1;
  return pos;
}

// Keeps position pos of document doc as Keep does (kKeys: with the key),
// or as the smaller of the two without a key.
template <bool kKeys>
inline void KeepFirst(Cells* cells, int64_t doc, int32_t pos, int32_t key) {
  if (kKeys) {
    Keep(cells, doc, pos, key);
  } else {
    int32_t& f = cells->first[doc];
    f = pos < f ? pos : f;
  }
}

// The entry of list l at l->p that the short step below does not take, as
// TakeHeld decodes it: 1 taken, 0 when its document lies beyond bhi (not
// taken), -1 when it does not decode.
template <bool kKeys>
int TakeLongEntry(HeldList* l, int64_t bhi, Cells* cells) {
  const unsigned char* p = l->p;
  const unsigned char* const end = l->end;
  VktEntryHead h;
  // A gap of 0 (a document again, or -1 first) is no list of ours.
  if (!vktDecodeEntryHead(p, static_cast<size_t>(end - p), &h) || h.gap == 0) return -1;
  if (l->doc + h.gap > bhi) return 0;
  const int64_t doc = l->doc + h.gap;
  const unsigned char* codes = p + h.head_bytes;
  if (h.pos_bytes > static_cast<uint64_t>(end - codes)) return -1;
  const unsigned char* codes_end = codes + h.pos_bytes;
  const int64_t pos = FirstCodePosition(codes, codes_end);
  if (pos < 0) return -1;
  if (pos >= 1) KeepFirst<kKeys>(cells, doc, static_cast<int32_t>(pos), l->key);
  l->p = codes_end;
  l->doc = doc;
  return 1;
}

// Takes the next entry of list l (its p below its end) when its document
// lies at or below bhi: 1 taken, 0 not (beyond bhi), -1 when it does not
// decode. The usual entry (a header of one or two bytes, a first code of
// one or two bytes: the forms mix at random in these lists) is decoded
// without a branch on its form; any other takes TakeLongEntry.
template <bool kKeys>
inline int TakeEntry(HeldList* l, int64_t bhi, Cells* cells) {
  const unsigned char* const p = l->p;
  uint32_t gap, bytes;
  const unsigned char* codes;
  if (vktShortEntryHead(p, &gap, &bytes)) {
    codes = p + 2 - (p[0] >> 4 != 0);
  } else if (vktThreeByteEntryHead(p, &gap, &bytes)) {
    // A rarer key's list.
    codes = p + 3;
  } else {
    return TakeLongEntry<kKeys>(l, bhi, cells);
  }
  const int64_t next = l->doc + gap;
  if (next > bhi) return 0;
  const unsigned char* codes_end = p + bytes;
  uint32_t code_bytes;
  const uint32_t v = vktShortGapCode(codes, &code_bytes);
  if (((code_bytes != 0) & (v != 0) & (codes_end <= l->end) &
       (code_bytes <= static_cast<uint32_t>(codes_end - codes))) != 0) {
    KeepFirst<kKeys>(cells, next, static_cast<int32_t>(v), l->key);
    l->p = codes_end;
    l->doc = next;
    return 1;
  }
  return TakeLongEntry<kKeys>(l, bhi, cells);
}

// Takes the entries of documents up to bhi of list l alone: 0 or -1.
template <bool kKeys>
inline int TakeBlock(HeldList* l, int64_t bhi, Cells* cells) {
  while (l->p < l->end) {
    const int rc = TakeEntry<kKeys>(l, bhi, cells);
    if (rc <= 0) return rc;
  }
  return 0;
}

// Documents a block of the held union covers: its cells stay in a near
// cache while every list gives the block's entries.
constexpr int64_t kHeldBlock = 16384;

// The union of the m lists held whole (states in lists) over documents 0
// to hi, a block of documents at a time: each list gives the entries of
// the block, then the block's cells are read out in order (and put back)
// into pairs (and keys). Returns the documents, or -1 when a list does not
// decode (every cell put back).
template <bool kKeys>
long HeldUnion(HeldList* lists, int m, int64_t hi, Cells* c, int32_t* pairs, int32_t* keys) {
  long w = 0;
  int active = m;
  int32_t* const first = c->first;
  for (int64_t blo = 0; blo <= hi; blo += kHeldBlock) {
    const int64_t bhi = std::min(hi, blo + kHeldBlock - 1);
    int kept = 0;
    for (int i = 0; i < active; ++i) {
      if (TakeBlock<kKeys>(&lists[i], bhi, c) < 0) {
        std::fill(first, first + hi + 1, INT32_MAX);
        return -1;
      }
      // The lists that go on stay, in their order.
      if (lists[i].p < lists[i].end) lists[kept++] = lists[i];
    }
    active = kept;
    for (int64_t d = blo; d <= bhi; ++d) {
      const int32_t v = first[d];
      pairs[2 * w] = static_cast<int32_t>(d);
      pairs[2 * w + 1] = v;
      if (kKeys) keys[w] = v != INT32_MAX ? c->who[d] : 0;
      first[d] = INT32_MAX;
      w += v != INT32_MAX;
    }
  }
  // A list with entries beyond the last document is no list of its key.
  if (active > 0) return -1;
  return w;
}

}  // namespace

VktSetArrays* vktFirstHitSetArrays(VktFirstHitWork* work) { return &work->sets; }

VktFirstHitWork* vktTakeFirstHitWork(IndexPart* part) {
  VktFirstHitWork* w = part->first_hit_spare;
  if (w != nullptr) {
    part->first_hit_spare = nullptr;
    return w;
  }
  return new (std::nothrow) VktFirstHitWork;
}

void vktGiveFirstHitWork(IndexPart* part, VktFirstHitWork* work) {
  if (work == nullptr) return;
  if (part != nullptr && part->first_hit_spare == nullptr && work->Bytes() <= kVktFirstHitKeepMax) {
    part->first_hit_spare = work;
    return;
  }
  work->Free();
  delete work;
}

void vktFreeFirstHitSpare(IndexPart* part) {
  VktFirstHitWork* w = part->first_hit_spare;
  part->first_hit_spare = nullptr;
  if (w == nullptr) return;
  w->Free();
  delete w;
}

bool vktFirstHitUnion(IndexPart* part, const KeyEntry* key_base, size_t stride, int n,
                      long max_pairs, bool with_keys, VktFirstHitWork* work, VktFirstHits* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(key_base);
  auto key = [bytes, stride](int k) -> const KeyEntry& {
    return *reinterpret_cast<const KeyEntry*>(bytes + static_cast<size_t>(k) * stride);
  };
  out->pairs = nullptr;
  out->keys = nullptr;
  out->count = 0;
  FileSet* fs = &part->fs;
  if (work == nullptr || n <= 0 || fs->index_object == nullptr || fs->index_object->AsSeq() == nullptr) {
    return false;
  }
  if (fs->del_list != nullptr && fs->del_list->count() != 0) return false;
  // The document range, and the pairs the keys may give.
  int64_t hi = -1;
  int64_t docs = 0;
  for (int k = 0; k < n; ++k) {
    const KeyEntry& e = key(k);
    if (e.storage_kind == kVktStoreLeftOut) continue;
    if (e.storage_kind != kVktStoreSequential || e.doc_count < 0) return false;
    docs += e.doc_count;
    hi = std::max<int64_t>(hi, e.last_doc);
  }
  if (docs > max_pairs) return false;
  if (hi < 0) return true;  // no documents
  const int64_t lo = 0;
  const int64_t range = hi - lo + 1;
  if (range > kVktFirstHitDocsMax || range > kVktFirstHitRangeFactor * docs + 4096) return false;
  const auto cells = static_cast<size_t>(range);
  if (work->docs_cap < cells) {
    std::free(work->first);
    work->first = static_cast<int32_t*>(std::malloc(cells * sizeof(int32_t)));
    work->docs_cap = work->first != nullptr ? cells : 0;
    if (work->first == nullptr) return false;
    std::fill(work->first, work->first + cells, INT32_MAX);
  }
  if (!Room(&work->order, &work->order_cap, static_cast<size_t>(n)) ||
      !Room(&work->touched, &work->touched_cap, cells) ||
      (with_keys && !Room(&work->who, &work->who_cap, cells))) {
    return false;
  }
  Cells c{work->first, with_keys ? work->who : nullptr, work->touched, 0};
  // Puts back the cells touched (the array is clean between unions).
  auto clean = [&c]() {
    for (long t = 0; t < c.n_touched; ++t) c.first[c.touched[t]] = INT32_MAX;
  };
  // The lists in file order; lists that lie close together are one run,
  // read at once.
  int m = 0;
  for (int k = 0; k < n; ++k) {
    if (key(k).storage_kind == kVktStoreSequential && vktEntryPostingLength(key(k)) > 0) work->order[m++] = k;
  }
  // The keys of one prefix mostly lie in the file in key order already.
  auto by_offset = [&key](int a, int b) { return vktEntryPostingOffset(key(a)) < vktEntryPostingOffset(key(b)); };
  if (!std::is_sorted(work->order, work->order + m, by_offset)) std::sort(work->order, work->order + m, by_offset);
  // The run of lists from the i-th on: lists that each begin within
  // kVktFirstHitReadGap of the end of the one before; its end in the file
  // and the list after it (*next).
  auto run_from = [&](int i, int* next) {
    int64_t run_end = vktEntryPostingOffset(key(work->order[i])) + vktEntryPostingLength(key(work->order[i]));
    int j = i + 1;
    while (j < m) {
      const int64_t at = vktEntryPostingOffset(key(work->order[j]));
      if (at < run_end || at - run_end > kVktFirstHitReadGap) break;
      run_end = std::max(run_end, at + vktEntryPostingLength(key(work->order[j])));
      ++j;
    }
    *next = j;
    return run_end;
  };
  // The runs are held whole when they fit (HeldUnion), else read a window
  // at a time.
  int64_t held_bytes = 0;
  for (int i = 0, j = 0; i < m; i = j) held_bytes += run_from(i, &j) - vktEntryPostingOffset(key(work->order[i]));
  if (held_bytes <= kVktFirstHitHeldMax) {
    if (!Room(&work->held, &work->held_cap, static_cast<size_t>(held_bytes) + kHeldMargin) ||
        !Room(&work->lists, &work->lists_cap, static_cast<size_t>(m)) ||
        !Room(&work->pairs, &work->pairs_cap, 2 * cells + 2) ||
        (with_keys && !Room(&work->keys, &work->keys_cap, cells + 1))) {
      return false;
    }
    std::memset(work->held + held_bytes, 0, kHeldMargin);
    int64_t at_held = 0;
    for (int i = 0, j = 0; i < m; i = j) {
      const int64_t start = vktEntryPostingOffset(key(work->order[i]));
      const int64_t run_end = run_from(i, &j);
      VktScratchStatus st;
      if (vktIndexReadAt(fs, start, work->held + at_held, run_end - start, st.get()) != 0) return false;
      for (int k = i; k < j; ++k) {
        const KeyEntry& e = key(work->order[k]);
        const unsigned char* p = work->held + at_held + (vktEntryPostingOffset(e) - start);
        work->lists[k] = HeldList{p, p + vktEntryPostingLength(e), -1, work->order[k]};
      }
      at_held += run_end - start;
    }
    const long count = with_keys ? HeldUnion<true>(work->lists, m, hi, &c, work->pairs, work->keys)
                                 : HeldUnion<false>(work->lists, m, hi, &c, work->pairs, work->keys);
    if (count < 0) return false;
    out->pairs = work->pairs;
    out->keys = with_keys ? work->keys : nullptr;
    out->count = count;
    return true;
  }
  if (work->window == nullptr) {
    work->window = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(kVktFirstHitWindow)));
    if (work->window == nullptr) return false;
  }
  Window win{fs, work->window};
  for (int i = 0; i < m;) {
    int j = 0;
    win.end = run_from(i, &j);
    win.have = 0;
    for (int k = i; k < j; ++k) {
      if (!TakeList(&win, key(work->order[k]), work->order[k], lo, hi, &c)) {
        clean();
        return false;
      }
    }
    i = j;
  }
  // The documents in order: the touched ones sorted when they are few
  // beside the range, else the range walked.
  const long count = c.n_touched;
  if (!Room(&work->pairs, &work->pairs_cap, 2 * static_cast<size_t>(count) + 2) ||
      (with_keys && !Room(&work->keys, &work->keys_cap, static_cast<size_t>(count) + 1))) {
    clean();
    return false;
  }
  long w = 0;
  auto emit = [&](int32_t d) {
    work->pairs[2 * w] = static_cast<int32_t>(lo + d);
    work->pairs[2 * w + 1] = c.first[d];
    if (with_keys) work->keys[w] = c.who[d];
    c.first[d] = INT32_MAX;
    ++w;
  };
  if (static_cast<uint64_t>(count) * 16 < cells) {
    std::sort(c.touched, c.touched + count);
    for (long t = 0; t < count; ++t) emit(c.touched[t]);
  } else {
    for (size_t d = 0; d < cells && w < count; ++d) {
      if (c.first[d] != INT32_MAX) emit(static_cast<int32_t>(d));
    }
  }
  out->pairs = work->pairs;
  out->keys = with_keys ? work->keys : nullptr;
  out->count = w;
  return true;
}
