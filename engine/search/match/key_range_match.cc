// The key-range matcher ('F') and the refused set kind ('S').
//
// The matcher's state holds up to `slots` hit buffers and `slots` hit
// arrays. A hit buffer is one block: cursor records from its start upwards,
// the read-buffer shares of their keys counted from its end downwards; a
// record keeps its key's current hit and a posting cursor standing one hit
// ahead of it. A hit array holds the single hits of keys that have exactly
// one. The next hit is always the head of the buffer order (buffers by
// their first record) or of the array order (arrays by their current
// entry), so a step costs one re-insertion.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/base/util.h"
#include "engine/search/match/item_matchers.h"
#include "engine/search/match/match_util.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"

namespace {

constexpr int kErrWorkBlock = 385;
constexpr int kErrState = 386;
constexpr int kErrBufferOrder = 378;
constexpr int kErrBufferSlots = 379;
constexpr int kErrArraySlots = 380;
constexpr int kErrBufferOrderSlots = 381;
constexpr int kErrArrayOrderSlots = 382;
constexpr int kErrArrayAlloc = 383;
constexpr int kErrBufferBlock = 392;
constexpr int kErrBufferOverflow = 387;
constexpr int kErrArraysNoPositions = 390;
constexpr int kErrArraysPositions = 389;
constexpr int kErrScanKind = 355;
constexpr int kErrSeekFile = 361;
constexpr int kErrReadHead = 362;
constexpr int kErrFileKind = 363;
constexpr int kErrReadCont = 364;
constexpr int kErrSeekWindow = 365;
constexpr int kErrReadWindow = 366;
constexpr int kErrMemoryKind = 367;

// Exhausted records and empty buffers are looked for at the tail of the sorted orders, so this
// value has to compare above every real document number.
constexpr int32_t kEnd = kVktDocEnd;

// NewState copies these limits into each state, so a change applies to ranges opened afterwards,
// not to a stream already running.
VktKeyRangeLimits g_limits = vktKeyRangeDefaultLimits();

struct Hit {
  int32_t doc;
  int32_t pos;
};
// Strict order: two equal hits are not before each other, which the sort and the binary searches
// here depend on.
inline bool Before(Hit a, Hit b) { return a.doc < b.doc || (a.doc == b.doc && a.pos < b.pos); }
inline Hit EndHit() { return Hit{kEnd, 0}; }

// The cursor runs one hit ahead, so the record still holds the key's last hit when the cursor is
// already exhausted; the step after that turns hit into the end.
struct CursorRecord {
  Hit hit;
  PostingCursor pc;
};
// Records are laid out in the block at this stride: the 212 bytes a record
// is counted with, rounded up to the alignment of the record.
constexpr int32_t RecordStride(int32_t bytes) {
  // The stride never falls below sizeof(CursorRecord), so neighbouring records cannot overlap.
  // With an alignment of 8 and a record of at most 212 bytes, 212 gives (212 + 7) / 8 * 8 = 216.
  const int32_t a = static_cast<int32_t>(alignof(CursorRecord));
  const int32_t s = bytes < static_cast<int32_t>(sizeof(CursorRecord))
                        ? static_cast<int32_t>(sizeof(CursorRecord))
                        : bytes;
  return (s + a - 1) / a * a;
}

// The buffer is full when the records growing up from 0 and the shares counted down from size
// would meet. Records keep their place for the life of the block; when a key runs out, just its
// number leaves order[0..count).
struct HitBuffer {
  uint8_t* block;
  int32_t next_free;   // bytes of records from the start
  int32_t read_start;  // start of the read-buffer area
  int32_t count;       // records
  int32_t* order;      // record numbers ascending by current hit
  int32_t size;
  int32_t stride;  // bytes between records
};

// The hits still to be delivered are entries[current .. current + remaining). While the range is
// being built current stays 0 and remaining follows filled.
struct HitArray {
  Hit* entries;
  int32_t capacity;
  int32_t remaining;
  int32_t current;
  int32_t filled;
};

// Owned by the term cursor through c->state. The two order tables hold slot numbers into buffers
// and arrays, so removing a slot means renumbering them (DropSlot). positions has no meaning until
// positions_known is set by the first key that has postings.
struct KeyRangeState {
  HitBuffer** buffers;
  HitArray** arrays;
  int32_t* buffer_order;
  int32_t* array_order;
  int32_t slots;
  int32_t nbuffers;
  int32_t narrays;
  int32_t stride;
  bool positions;
  bool positions_known;
  VktKeyRangeLimits limits;
};

CursorRecord* Record(HitBuffer* b, int32_t i) {
  return reinterpret_cast<CursorRecord*>(b->block + static_cast<size_t>(i) * static_cast<size_t>(b->stride));
}

// An empty buffer answers with the end hit, which makes it sort behind every buffer that still has
// something to deliver.
Hit BufferFirst(HitBuffer* b) { return b->count > 0 ? Record(b, b->order[0])->hit : EndHit(); }
Hit ArrayCurrent(const HitArray* a) { return a->remaining > 0 ? a->entries[a->current] : EndHit(); }

void FreeBuffer(HitBuffer* b) {
  if (b == nullptr) return;
  // Just order[0..count) is closed here: records that ran out were closed when they left the
  // count, so no cursor is closed twice. The scratch status keeps this cleanup from touching a
  // caller's status.
  VktScratchStatus scratch;
  // Every record placed in the block still owns its cursor until closed.
  for (int32_t i = 0; i < b->count; ++i) vktClosePieceCursor(&Record(b, b->order[i])->pc, scratch.get());
  std::free(b->order);
  std::free(b->block);
  std::free(b);
}

void FreeArray(HitArray* a) {
  if (a == nullptr) return;
  std::free(a->entries);
  std::free(a);
}

void FreeState(KeyRangeState* s) {
  if (s == nullptr) return;
  // Also used on a half-built state: the counts stay 0 until the tables exist, so a null table is
  // not indexed, and freeing null does nothing.
  for (int32_t i = 0; i < s->nbuffers; ++i) FreeBuffer(s->buffers[i]);
  for (int32_t i = 0; i < s->narrays; ++i) FreeArray(s->arrays[i]);
  std::free(s->buffers);
  std::free(s->arrays);
  std::free(s->buffer_order);
  std::free(s->array_order);
  std::free(s);
}

void EndRange(TermCursor* c) {
  // The state and all its cursors are gone after this, so callers return at once and must not use
  // their pointer to it again.
  FreeState(static_cast<KeyRangeState*>(c->state));
  vktEndStream(c);
}

HitBuffer* NewBuffer(int32_t size, int32_t stride, ApiStatus* st) {
  auto* b = static_cast<HitBuffer*>(std::calloc(1, sizeof(HitBuffer)));
  if (b != nullptr) b->block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  if (b == nullptr || b->block == nullptr) {
    if (b != nullptr) std::free(b);
    vktSetStatus(st, VKT_RC_MEMORY, kErrBufferBlock);
    return nullptr;
  }
  // The most records the block can hold, plus one so that the count is not zero for a tiny block:
  // 8,192 bytes at a stride of 216 give 37 + 1 = 38.
  const int32_t slots = size / stride + 1;
  b->order = static_cast<int32_t*>(std::calloc(static_cast<size_t>(slots), sizeof(int32_t)));
  if (b->order == nullptr) {
    std::free(b->block);
    std::free(b);
    vktSetStatus(st, VKT_RC_MEMORY, kErrBufferOrder);
    return nullptr;
  }
  b->size = size;
  b->stride = stride;
  b->read_start = size;
  return b;
}

// Sorting with the shared iterative quicksort; retcode 11 when its stack
// cannot grow.
template <class T, class Less>
int Sort(T* values, long n, Less less, ApiStatus* st) {
  if (vktQuickSortBy(values, n, less) != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}

// Moves the first element of order[0..n) to its place after it advanced:
// it stays when not after its successor, goes to the end when not before
// the last, else to the place a binary search finds.
template <class KeyOf>
void Reinsert(int32_t* order, int32_t n, KeyOf key) {
  // Needs order[1..n) to be sorted already; only the first element may be out of place. Keys 7, 3,
  // 5, 9: 7 is before 9, the search in [1, 3] ends at lo = 3, so place is 2 and the order becomes
  // 3, 5, 7, 9.
  if (n < 2) return;
  const int32_t moved = order[0];
  const Hit h = key(moved);
  if (!Before(key(order[1]), h)) return;
  int32_t place;
  // An element equal to the last goes behind it. This is also the way an exhausted record or
  // buffer reaches the tail, where the callers remove it.
  if (!Before(h, key(order[n - 1]))) {
    place = n - 1;
  } else {
    // The last element is known not to be before h, so the search has an answer and needs no check
    // for running past the end.
    int32_t lo = 1, hi = n - 1;  // first element not before h within [1, n-1]
    while (lo < hi) {
      int32_t mid = lo + (hi - lo) / 2;
      if (Before(key(order[mid]), h)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    place = lo - 1;
  }
  // place elements move down by one; order[0] may be overwritten because its number was kept in
  // moved.
  std::memmove(order, order + 1, static_cast<size_t>(place) * sizeof(int32_t));
  order[place] = moved;
}

// The cursor's current hit (the end once exhausted).
Hit CursorHit(const PostingCursor& pc) {
  if (pc.doc_end == 'Y' || pc.current_doc == kVktCursorDocEnd) return EndHit();
  return Hit{pc.current_doc, pc.current_pos};
}

// Moves the cursor to the first hit after its current one that is not
// before the target (a target document below 0: the next hit). Without
// positions only documents count, each at position 1.
int CursorStep(IndexPart* part, PostingCursor* pc, bool positions, Hit target, ApiStatus* st) {
  FileSet* fs = &part->fs;
  if (pc->doc_end == 'Y') return 0;
  if (!positions) {
    // At least one document on, further if the target asks for it: from document 5, target 9 wants
    // 9, while target -1 wants 6.
    int32_t want = pc->current_doc + 1;
    if (target.doc > want) want = target.doc;
    if (vktPostingNextDoc(fs, pc, want, st) != 0) return -1;
    pc->current_pos = 1;
    return 0;
  }
  // Stay in the current document while it is not before the target's. target.pos counts only if
  // the documents are equal; in a later document the next position will do. A cursor standing
  // before the target document skips its remaining positions altogether.
  if (pc->current_doc >= target.doc) {
    int32_t want = pc->current_pos + 1;
    if (pc->current_doc == target.doc && target.pos > want) want = target.pos;
    if (vktPostingNextPos(fs, pc, want, st) != 0) return -1;
    if (pc->pos_end != 'Y') return 0;
  }
  int32_t doc = pc->current_doc + 1;
  if (target.doc > doc) doc = target.doc;
  for (;;) {
    if (vktPostingNextDoc(fs, pc, doc, st) != 0) return -1;
    if (pc->doc_end == 'Y') return 0;
    // The target position applies only inside the target document. For target (9, 40) the search
    // starts at position 40 in document 9, but at position 1 if the cursor landed in document 10.
    const int32_t first = pc->current_doc == target.doc && target.pos > 1 ? target.pos : 1;
    if (vktPostingNextPos(fs, pc, first, st) != 0) return -1;
    if (pc->pos_end != 'Y') return 0;
    // No position from first onwards in this document, so the loop tries the next one.
    doc = pc->current_doc + 1;
  }
}

// The record takes its cursor's hit; the cursor steps on, not before target.
int RecordStep(IndexPart* part, CursorRecord* r, bool positions, Hit target, ApiStatus* st) {
  // The hit has to be taken before the cursor moves, otherwise the one the cursor stands on would
  // be lost. An exhausted cursor makes the record's hit the end and is not stepped again.
  r->hit = CursorHit(r->pc);
  if (r->hit.doc == kEnd) return 0;
  return CursorStep(part, &r->pc, positions, target, st);
}

// Sorts a buffer's records; trailing exhausted records leave the count.
int SortBuffer(HitBuffer* b, ApiStatus* st) {
  // The end hit sorts last, so all exhausted records gather at the tail and the loop below can
  // strip them from there. Their cursors are closed here because FreeBuffer no longer sees them.
  if (Sort(b->order, b->count,
           [b](int32_t x, int32_t y) { return Before(Record(b, x)->hit, Record(b, y)->hit); },
           st) != 0) {
    return -1;
  }
  while (b->count > 0 && Record(b, b->order[b->count - 1])->hit.doc == kEnd) {
    vktClosePieceCursor(&Record(b, b->order[b->count - 1])->pc, st);
    --b->count;
  }
  return vktStatusFailed(st) ? -1 : 0;
}

int BufferAdvanceTo(IndexPart* part, HitBuffer* b, bool positions, Hit target, ApiStatus* st) {
  // The order is still the sorted one from before the call, so the first record not before the
  // target ends the loop. Records changed on the way are put right by the sort at the end.
  for (int32_t i = 0; i < b->count; ++i) {
    CursorRecord* r = Record(b, b->order[i]);
    if (!Before(r->hit, target)) break;
    if (RecordStep(part, r, positions, target, st) != 0) return -1;
    // One step may not be enough, since it takes the hit the cursor already stood on. For
    // documents 3, 4, 8, 12 and target 10: the first step gives hit 4 and moves the cursor to 12,
    // the second gives hit 12. A third is not needed, as the cursor was moved to the target or
    // past it.
    if (Before(r->hit, target) && RecordStep(part, r, positions, target, st) != 0) return -1;
  }
  return SortBuffer(b, st);
}

int BufferAdvanceOne(IndexPart* part, HitBuffer* b, bool positions, ApiStatus* st) {
  // The buffer must have a record. Target -1 asks for the plain next hit; only this record
  // changes, so one reinsertion restores the order and at most one record can have run out, which
  // then stands last.
  CursorRecord* r = Record(b, b->order[0]);
  if (RecordStep(part, r, positions, Hit{-1, 0}, st) != 0) return -1;
  Reinsert(b->order, b->count, [b](int32_t i) { return Record(b, i)->hit; });
  if (Record(b, b->order[b->count - 1])->hit.doc == kEnd) {
    vktClosePieceCursor(&Record(b, b->order[b->count - 1])->pc, st);
    --b->count;
  }
  return vktStatusFailed(st) ? -1 : 0;
}

void ArrayAdvanceTo(HitArray* a, Hit target) {
  if (a->remaining <= 0 || !Before(a->entries[a->current], target)) return;
  // Works because the entries were sorted when the range was opened. With current 2 and remaining
  // 5 the search covers 2 to 7; a result of 4 leaves remaining 3, and a result of 7 means that
  // nothing is left.
  int32_t lo = a->current, hi = a->current + a->remaining;  // first not before target
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (Before(a->entries[mid], target)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  // remaining has to be reduced first, while current still holds the old start.
  a->remaining -= lo - a->current;
  a->current = lo;
  if (a->remaining <= 0) {
    a->remaining = 0;
    a->current = 0;
    a->entries[0] = EndHit();
  }
}

void ArrayAdvanceOne(HitArray* a) {
  if (a->remaining <= 0) return;
  ++a->current;
  if (--a->remaining <= 0) {
    a->remaining = 0;
    a->current = 0;
    a->entries[0] = EndHit();
  }
}

int SortBufferOrder(KeyRangeState* s, ApiStatus* st) {
  // Buffers are compared by their first record, so each buffer must have been sorted itself before
  // this is called.
  return Sort(s->buffer_order, s->nbuffers,
              [s](int32_t x, int32_t y) { return Before(BufferFirst(s->buffers[x]), BufferFirst(s->buffers[y])); },
              st);
}

int SortArrayOrder(KeyRangeState* s, ApiStatus* st) {
  return Sort(s->array_order, s->narrays,
              [s](int32_t x, int32_t y) { return Before(ArrayCurrent(s->arrays[x]), ArrayCurrent(s->arrays[y])); },
              st);
}

// Frees slot `slot` of the buffers (or arrays) and closes the gap, keeping
// the order's numbers in step.
template <class T, class FreeFn>
void DropSlot(T** items, int32_t* order, int32_t* n, int32_t slot, FreeFn free_fn) {
  // The item is freed before the gap is closed over its pointer. Order numbers above the slot drop
  // by one: dropping slot 0 from order 2, 0, 1 leaves 1, 0. Writing in place works because k never
  // overtakes i.
  free_fn(items[slot]);
  for (int32_t i = slot; i + 1 < *n; ++i) items[i] = items[i + 1];
  int32_t k = 0;
  for (int32_t i = 0; i < *n; ++i) {
    if (order[i] == slot) continue;
    order[k++] = order[i] > slot ? order[i] - 1 : order[i];
  }
  --*n;
}

// ---- The key file ------------------------------------------------------------

// Reads the key around entry n on the file: a continuation steps back to
// its head; the head and its continuations go into out. *head receives the
// head's number. 0 or -1.
int ReadKeyOnFile(FileSet* fs, int32_t n, int32_t first, KeyEntry* out, int32_t* head,
                  ApiStatus* st) {
  unsigned char raw[kVktKeyEntrySize];
  if (!vktKeyFileSeek(fs, vktKeyEntryOffset(n), kErrSeekFile, st) ||
      !vktKeyFileRead(fs, raw, sizeof raw, VKT_RC_READ, kErrReadHead, kErrReadHead, st)) {
    return -1;
  }
  vktDecodeKeyEntry(raw, &out[0]);
  if (out[0].kind == kVktKeyContinuation) {
    // The sequence of a continuation is its distance from the head: entry 57 with sequence 2
    // belongs to head 55. A head before first is refused, because first is the start of a key and
    // no key can reach across it.
    n -= out[0].sequence;
    if (n < first || !vktKeyFileSeek(fs, vktKeyEntryOffset(n), kErrSeekFile, st) ||
        !vktKeyFileRead(fs, raw, sizeof raw, VKT_RC_READ, kErrReadHead, kErrReadHead, st)) {
      if (!vktStatusFailed(st)) vktKeyFileFail(fs, VKT_RC_UNEXPECTED, kErrFileKind, st);
      return -1;
    }
    vktDecodeKeyEntry(raw, &out[0]);
  }
  if (out[0].kind != kVktKeyVariable) {
    vktKeyFileFail(fs, VKT_RC_UNEXPECTED, kErrFileKind, st);
    return -1;
  }
  const int count = vktKeyEntryCount(out[0]);
  // out has room for kVktMaxKeyEntries entries, so the count read from the file is checked before
  // the loop writes by it.
  if (count > kVktMaxKeyEntries) {
    vktKeyFileFail(fs, VKT_RC_UNEXPECTED, kErrFileKind, st);
    return -1;
  }
  for (int i = 1; i < count; ++i) {
    if (!vktKeyFileRead(fs, raw, sizeof raw, VKT_RC_READ, kErrReadCont, kErrReadCont, st)) return -1;
    vktDecodeKeyEntry(raw, &out[i]);
  }
  *head = n;
  return 0;
}

// The first variable entry not below the bound: the entry of an equal key
// or the insertion point, as an absolute entry number; -1 on failure.
int32_t LocateLower(IndexPart* part, const KeyEntry* bound, KeyEntry* area, int32_t area_entries,
                    ApiStatus* st) {
  FileSet* fs = &part->fs;
  // The variable keys follow the df_entries entries at the start of the key file; all numbers
  // here, the result included, count from the start of the file.
  const int32_t first = part->header.df_entries;
  const int32_t end = first + part->header.v_entries;  // one past the last entry
  int32_t lo = first, hi = end - 1;
  KeyEntry key[kVktMaxKeyEntries];
  while (hi - lo + 1 > area_entries) {
    int32_t mid = lo + (hi - lo) / 2, head = 0;
    if (ReadKeyOnFile(fs, mid, lo, key, &head, st) != 0) return -1;
    const int cmp = vktCompareKeys(bound, key);
    if (cmp == 0) return head;
    // The window is cut at key borders, not at mid. If mid 57 belongs to a key with head 55 and 3
    // entries, a lower bound below it sets hi to 54 and one above it sets lo to 58, so lo is the
    // head of a key each time.
    if (cmp < 0) {
      hi = head - 1;
    } else {
      lo = head + vktKeyEntryCount(key[0]);
    }
  }
  if (lo > hi) return lo;
  // The rest in one read, with room for the continuations of its last key.
  int32_t n = hi - lo + 1 + kVktMaxKeyEntries - 1;
  // n reaches at most area_entries + kVktMaxKeyEntries - 1, which is why the caller's area is
  // longer than the window by kVktMaxKeyEntries. The cut at end keeps the read inside the variable
  // keys.
  if (lo + n > end) n = end - lo;
  unsigned char* raw = reinterpret_cast<unsigned char*>(area);
  const size_t bytes = static_cast<size_t>(n) * kVktKeyEntrySize;
  if (!vktKeyFileSeek(fs, vktKeyEntryOffset(lo), kErrSeekWindow, st) ||
      !vktKeyFileRead(fs, raw, bytes, VKT_RC_READ, kErrReadWindow, kErrReadWindow, st)) {
    return -1;
  }
  // Decode back to front: the 28-byte images and the entries share the area.
  KeyEntry* decoded = static_cast<KeyEntry*>(std::malloc(static_cast<size_t>(n) * sizeof(KeyEntry)));
  if (decoded == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrWorkBlock);
    return -1;
  }
  for (int32_t i = 0; i < n; ++i) vktDecodeKeyEntry(raw + static_cast<size_t>(i) * kVktKeyEntrySize, &decoded[i]);
  // lo, hi and mid remain entry numbers of the file; subtracting base turns them into indexes of
  // decoded.
  const int32_t base = lo;
  // -2 means no equal key and no error so far; the search then ends with lo at the insertion
  // point, which equals end if every key is below the bound.
  int32_t result = -2;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (decoded[mid - base].kind == kVktKeyContinuation) mid -= decoded[mid - base].sequence;
    // mid < base is tested first, since a wrong sequence number could otherwise lead to an index
    // in front of the array.
    if (mid < base || decoded[mid - base].kind != kVktKeyVariable) {
      vktKeyFileFail(fs, VKT_RC_UNEXPECTED, kErrMemoryKind, st);
      result = -1;
      break;
    }
    const int count = vktKeyEntryCount(decoded[mid - base]);
    // The comparison below reads the continuations too, so the whole key has to lie within the
    // entries loaded.
    if (mid - base + count > n) {
      vktKeyFileFail(fs, VKT_RC_UNEXPECTED, kErrMemoryKind, st);
      result = -1;
      break;
    }
    const int cmp = vktCompareKeys(bound, &decoded[mid - base]);
    if (cmp == 0) {
      result = mid;
      break;
    }
    if (cmp < 0) {
      hi = mid - 1;
    } else {
      lo = mid + count;
    }
  }
  std::free(decoded);
  return result == -2 ? lo : result;
}

// ---- Building the state --------------------------------------------------------

int AddSingleHit(KeyRangeState* s, Hit h, ApiStatus* st) {
  HitArray* last = s->narrays > 0 ? s->arrays[s->narrays - 1] : nullptr;
  // A new array is started when the last is full, so no hit is ever moved. With the default limits
  // the capacities double from 1,024 to 524,288 in the tenth array, 1,047,552 single hits in all;
  // the next one is refused for want of a slot.
  if (last == nullptr || last->filled == last->capacity) {
    const VktKeyRangeLimits& L = s->limits;
    if ((last != nullptr && last->capacity >= L.largest_array) || s->narrays >= s->slots) {
      vktSetStatus(st, s->positions ? VKT_RC_MEMORY : VKT_RC_WORK_HITS,
                   s->positions ? kErrArraysPositions : kErrArraysNoPositions);
      return -1;
    }
    int32_t cap = L.first_array;
    if (last != nullptr) cap = last->capacity > L.largest_array / 2 ? L.largest_array : 2 * last->capacity;
    auto* a = static_cast<HitArray*>(std::calloc(1, sizeof(HitArray)));
    if (a != nullptr) a->entries = static_cast<Hit*>(std::malloc(static_cast<size_t>(cap) * sizeof(Hit)));
    if (a == nullptr || a->entries == nullptr) {
      std::free(a);
      vktSetStatus(st, VKT_RC_MEMORY, kErrArrayAlloc);
      return -1;
    }
    a->capacity = cap;
    // The array is entered into the state only when both allocations have succeeded, so FreeState
    // meets complete arrays only.
    s->array_order[s->narrays] = s->narrays;
    s->arrays[s->narrays++] = a;
    last = a;
  }
  last->entries[last->filled++] = h;
  last->remaining = last->filled;
  return 0;
}

int AddKey(KeyRangeState* s, IndexPart* part, const KeyEntry& e, ApiStatus* st) {
  const VktKeyRangeLimits& L = s->limits;
  int64_t length = vktEntryPostingLength(e);
  // The share is the posting length up to the limit: 100 bytes count as 100, 10,000 as 4,096. It
  // is what bounds the number of keys per buffer.
  const int32_t share = length < L.read_share ? static_cast<int32_t>(length) : L.read_share;
  HitBuffer* b = s->buffers[s->nbuffers - 1];
  // Room is tested before it is known whether the key needs a record, so a key with one hit or
  // none can leave a new buffer empty. For a share of 4,096 and a stride of 216 the first buffer
  // of 8,192 takes one key; 3,880 bytes remain, and the second such key opens a buffer of 16,384.
  if (b->read_start - b->next_free < share + s->stride) {
    const int64_t total = L.buffer_total;
    if ((s->nbuffers > 1 && b->size >= 2 * (total - s->buffers[s->nbuffers - 2]->size)) ||
        s->nbuffers >= s->slots) {
      vktSetStatus(st, VKT_RC_WORK_HITS, kErrBufferOverflow);
      return -1;
    }
    int64_t size = 2 * static_cast<int64_t>(b->size);
    // Each buffer doubles the one before, capped at twice what buffer_total leaves beyond that
    // one. If the capped size cannot take even this key, the range is refused.
    if (size > 2 * (total - b->size)) size = 2 * (total - b->size);
    if (size < share + s->stride) {
      vktSetStatus(st, VKT_RC_WORK_HITS, kErrBufferOverflow);
      return -1;
    }
    HitBuffer* nb = NewBuffer(static_cast<int32_t>(size), s->stride, st);
    if (nb == nullptr) return -1;
    s->buffer_order[s->nbuffers] = s->nbuffers;
    s->buffers[s->nbuffers++] = nb;
    b = nb;
  }
  PostingCursor pc;
  // Zeroed so that the close after a failed open works on defined contents.
  std::memset(&pc, 0, sizeof pc);
  FileSet* fs = &part->fs;
  if (vktPostingCursorOpen(&pc, &e, 0, st) != 0 || vktPostingNextDoc(fs, &pc, 0, st) != 0) {
    vktClosePieceCursor(&pc, st);
    return -1;
  }
  if (pc.doc_end == 'Y') {  // a key without postings
    vktClosePieceCursor(&pc, st);
    return vktStatusFailed(st) ? -1 : 0;
  }
  // The first key with postings decides for the whole part: if it has no position from 1 onwards,
  // the part counts as one without positions, and the keys after it are not asked again.
  if (!s->positions_known || s->positions) {
    if (vktPostingNextPos(fs, &pc, 1, st) != 0) {
      vktClosePieceCursor(&pc, st);
      return -1;
    }
    if (!s->positions_known) {
      s->positions = pc.pos_end != 'Y';
      s->positions_known = true;
    }
  }
  if (!s->positions) pc.current_pos = 1;
  // The first hit is saved and the cursor stepped once more, which both shows whether there is a
  // second hit and sets up the one-ahead rule of CursorRecord.
  const Hit first = CursorHit(pc);
  if (CursorStep(part, &pc, s->positions, Hit{-1, 0}, st) != 0) {
    vktClosePieceCursor(&pc, st);
    return -1;
  }
  // A single hit needs no cursor any more, so it is closed and the hit takes one array entry
  // instead of a record and a share.
  if (CursorHit(pc).doc == kEnd) {
    vktClosePieceCursor(&pc, st);
    if (vktStatusFailed(st)) return -1;
    return AddSingleHit(s, first, st);
  }
  // Equals count at this point, because no record leaves a buffer while the range is being built.
  const int32_t i = b->next_free / s->stride;
  CursorRecord* r = Record(b, i);
  r->hit = first;
  // The record takes over the cursor with this copy; the local pc must not be closed after it.
  std::memcpy(&r->pc, &pc, sizeof pc);
  b->order[b->count++] = i;
  b->next_free += s->stride;
  b->read_start -= share;
  return 0;
}

KeyRangeState* NewState(ApiStatus* st) {
  auto* s = static_cast<KeyRangeState*>(std::calloc(1, sizeof(KeyRangeState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrState);
    return nullptr;
  }
  s->limits = g_limits;
  s->slots = s->limits.slots;
  s->stride = RecordStride(s->limits.record_bytes);
  // At least one slot even if the limit is 0 or less, because the first buffer is entered below
  // without a test.
  const size_t n = static_cast<size_t>(s->slots > 0 ? s->slots : 1);
  s->buffers = static_cast<HitBuffer**>(std::calloc(n, sizeof(HitBuffer*)));
  int err = s->buffers == nullptr ? kErrBufferSlots : 0;
  if (err == 0) {
    s->arrays = static_cast<HitArray**>(std::calloc(n, sizeof(HitArray*)));
    if (s->arrays == nullptr) err = kErrArraySlots;
  }
  if (err == 0) {
    s->buffer_order = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
    if (s->buffer_order == nullptr) err = kErrBufferOrderSlots;
  }
  if (err == 0) {
    s->array_order = static_cast<int32_t*>(std::calloc(n, sizeof(int32_t)));
    if (s->array_order == nullptr) err = kErrArrayOrderSlots;
  }
  if (err != 0) {
    FreeState(s);
    vktSetStatus(st, VKT_RC_MEMORY, err);
    return nullptr;
  }
  // AddKey looks at buffers[nbuffers - 1] without checking the count, so a state is handed out
  // with its first buffer in place.
  HitBuffer* b = NewBuffer(s->limits.first_buffer, s->stride, st);
  if (b == nullptr) {
    FreeState(s);
    return nullptr;
  }
  s->buffers[0] = b;
  s->buffer_order[0] = 0;
  s->nbuffers = 1;
  return s;
}

// A bound in KeyEntry form: the head 'V' and its continuations.
int EncodeBound(const uint8_t* key, int len, KeyEntry* out) {
  std::memset(out, 0, sizeof(KeyEntry) * kVktMaxKeyEntries);
  // An empty bound becomes a head entry of its own and stays a usable bound; a result of 0 or less
  // tells the caller that the key cannot be put into entries.
  if (len <= 0) {
    out[0].kind = kVktKeyVariable;
    out[0].entry_count = 1;
    return 1;
  }
  return vktBuildKeyEntries(kVktKeyVariable, key, len, out, kVktMaxKeyEntries);
}

}  // namespace

VktKeyRangeLimits vktKeyRangeDefaultLimits() {
  // The values are given by position and must follow the field order of VktKeyRangeLimits.
  return VktKeyRangeLimits{10, 8192, 5242880, 212, 4096, 1024, 655360};
}

void vktSetKeyRangeLimits(const VktKeyRangeLimits* limits) {
  g_limits = limits != nullptr ? *limits : vktKeyRangeDefaultLimits();
}

void vktOpenItemMatcher(PlanWord* w, TermCursor* c, IndexPart* item, IndexPart* companion,
                        ResultSet* store, ApiStatus* st) {
  c->part = item;
  c->companion = companion;
  switch (w->wi.type) {
    case kWordItemSet:
      vktMatchUnsupported(w, c, item, store, st);
      return;
    case kWordItemRange:
      vktMatchKeyRange(w->lower_key, w->lower_key_len, w->lower_incl, w->upper_key, w->upper_key_len,
                       w->upper_incl, c, item, store, st);
      return;
    default:
      // Only this branch tests for a missing part: the range matcher tests for it itself, and the
      // set matcher refuses without looking at the part.
      if (item == nullptr) {
        vktEndStream(c);
        return;
      }
      vktMatchPieces(w, c, item, companion, store, st);
      return;
  }
}

void vktMatchUnsupported(PlanWord* /*w*/, TermCursor* c, IndexPart* /*part*/, ResultSet* /*store*/,
                         ApiStatus* st) {
  // Uses neither the word nor the part, so the result is the same with a null part.
  vktSetStatus(st, VKT_RC_UNSUPPORTED, kVktErrUnsupportedKind);
  vktEndStream(c);
}

void vktMatchKeyRange(const uint8_t* lower, int lower_len, char lower_mode, const uint8_t* upper,
                      int upper_len, char upper_mode, TermCursor* c, IndexPart* part,
                      ResultSet* /*store*/, ApiStatus* st) {
  c->companion = nullptr;
  c->part = part;
  // The holder of the state pointer is the cursor itself.
  if (part == nullptr || part->header.v_entries <= 0 || part->header.v_keys <= 0) {
    vktEndStream(c);
    return;
  }
  // One block for three uses: the lower bound, the upper bound and the window that LocateLower
  // reads into, each with room for a longest key's continuations.
  KeyEntry* work = static_cast<KeyEntry*>(
      std::calloc(static_cast<size_t>(2 * kVktMaxKeyEntries + kVktRangeWindowEntries + kVktMaxKeyEntries),
                  sizeof(KeyEntry)));
  if (work == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrWorkBlock);
    vktEndStream(c);
    return;
  }
  KeyEntry* lo_bound = work;
  KeyEntry* hi_bound = work + kVktMaxKeyEntries;
  KeyEntry* area = work + 2 * kVktMaxKeyEntries;
  KeyRangeState* s = nullptr;
  // 0 goes on, 1 means no hits and leaves st alone, -1 is a failure already recorded in st. Both
  // nonzero values end the stream below.
  int rc = 0;
  if (EncodeBound(lower, lower_len, lo_bound) <= 0 || EncodeBound(upper, upper_len, hi_bound) <= 0) {
    // A bound that no key can equal or pass: no hits.
    rc = 1;
  }
  int32_t at = -1;
  if (rc == 0) {
    at = LocateLower(part, lo_bound, area, kVktRangeWindowEntries, st);
    if (at < 0) rc = -1;
  }
  if (rc == 0) {
    s = NewState(st);
    if (s == nullptr) rc = -1;
  }
  if (rc == 0) {
    FileSet* fs = &part->fs;
    const int32_t end = part->header.df_entries + part->header.v_entries;
    KeyEntry key[kVktMaxKeyEntries];
    bool first_read = true;
    while (at < end) {
      // Only the first read names an entry; the later ones pass -1 and go on behind the key just
      // read. at is still counted along, because it decides when the variable keys end.
      if (vktReadKeyEntry(fs, key, first_read ? at : -1, st) < 0) {
        rc = -1;
        break;
      }
      first_read = false;
      if (key[0].kind != kVktKeyVariable) {
        vktKeyFileFail(fs, VKT_RC_UNEXPECTED, kErrScanKind, st);
        rc = -1;
        break;
      }
      // The key comes first here, the other way round than in LocateLower, so a negative result
      // means the key is below the bound.
      const int lo_cmp = vktCompareKeys(key, lo_bound);
      const int hi_cmp = vktCompareKeys(key, hi_bound);
      // Keys ascend, so the first one past the upper bound ends the scan. With a lower bound above
      // the upper one this happens at the first key, and the range is empty.
      if (hi_cmp > 0 || (hi_cmp == 0 && upper_mode == 'X')) break;
      // Skips a key equal to an excluded lower bound, but still falls through to the count of at.
      if (!(lo_cmp < 0 || (lo_cmp == 0 && lower_mode == 'X'))) {
        if (AddKey(s, part, key[0], st) != 0) {
          rc = -1;
          break;
        }
      }
      at += vktKeyEntryCount(key[0]);
    }
  }
  if (rc == 0) {
    // Finish: an empty last buffer goes; every buffer and array sorted.
    if (s->nbuffers > 0 && s->buffers[s->nbuffers - 1]->count == 0) {
      // The last buffer may hold no record, either because no key matched or because it was opened
      // for a key that ended up in an array.
      DropSlot(s->buffers, s->buffer_order, &s->nbuffers, s->nbuffers - 1, FreeBuffer);
    }
    for (int32_t i = 0; rc == 0 && i < s->nbuffers; ++i) rc = SortBuffer(s->buffers[i], st);
    if (rc == 0) rc = SortBufferOrder(s, st);
    for (int32_t i = 0; rc == 0 && i < s->narrays; ++i) {
      HitArray* a = s->arrays[i];
      // The hits were added in key order, not in document order, so each array is sorted before
      // ArrayCurrent and the binary search can be used on it.
      rc = Sort(a->entries, a->filled, [](const Hit& x, const Hit& y) { return Before(x, y); }, st);
      a->current = 0;
      a->remaining = a->filled;
    }
    if (rc == 0) rc = SortArrayOrder(s, st);
  }
  std::free(work);
  if (rc != 0) {
    FreeState(s);
    vktEndStream(c);
    return;
  }
  // The cursor gets the state only after everything has succeeded. Document -1 marks that no hit
  // has been delivered, so the first call of the next function cannot return early. A range
  // without hits also comes this way and ends at that call.
  c->state = s;
  c->next.doc = -1;
  c->next.pos = 0;
  c->next_fn = vktMatchKeyRangeNext;
}

void vktMatchKeyRangeNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                          ResultSet* /*store*/, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<KeyRangeState*>(c->state);
  const Hit target{d, p};
  // The current hit is kept if it already meets the target: at (7, 3) a call for (7, 2) changes
  // nothing. A negative document asks for the next hit and always moves on.
  if (d >= 0 && d != kEnd && c->next.doc >= 0 && !Before(Hit{c->next.doc, c->next.pos}, target)) return;
  if (s == nullptr || d == kEnd || (s->nbuffers == 0 && s->narrays == 0)) {
    EndRange(c);
    return;
  }
  if (part == nullptr) part = c->part;
  // The head is the smallest hit of all buffers, so if it is not before the target, none is. With
  // a negative target document no hit is before it and this step is skipped.
  if (s->nbuffers > 0 && Before(BufferFirst(s->buffers[s->buffer_order[0]]), target)) {
    for (int32_t i = 0; i < s->nbuffers; ++i) {
      if (BufferAdvanceTo(part, s->buffers[i], s->positions, target, st) != 0) {
        EndRange(c);
        return;
      }
    }
    if (SortBufferOrder(s, st) != 0) {
      EndRange(c);
      return;
    }
  }
  const Hit r = s->nbuffers > 0 ? BufferFirst(s->buffers[s->buffer_order[0]]) : EndHit();
  if (s->narrays > 0 && Before(ArrayCurrent(s->arrays[s->array_order[0]]), target)) {
    for (int32_t i = 0; i < s->narrays; ++i) ArrayAdvanceTo(s->arrays[i], target);
    if (SortArrayOrder(s, st) != 0) {
      EndRange(c);
      return;
    }
  }
  const Hit a = s->narrays > 0 ? ArrayCurrent(s->arrays[s->array_order[0]]) : EndHit();
  // r and a are copies, so the hit can be cleared and refilled while the buffers and arrays move
  // on.
  std::memset(&c->next, 0, sizeof c->next);
  // On a tie the buffer goes first and the array's equal hit comes with the next plain step, so a
  // hit found under two keys is delivered twice.
  if (r.doc != kEnd && !Before(a, r)) {
    c->next.doc = r.doc;
    c->next.pos = r.pos;
    c->next.weight = 100;
    HitBuffer* b = s->buffers[s->buffer_order[0]];
    if (BufferAdvanceOne(part, b, s->positions, st) != 0) {
      EndRange(c);
      return;
    }
    // Only the head buffer changed, so one reinsertion is enough. An emptied buffer answers with
    // the end hit and lands last, where it is dropped; if a jump emptied several, one goes per
    // call and the others wait at the tail.
    Reinsert(s->buffer_order, s->nbuffers, [s](int32_t i) { return BufferFirst(s->buffers[i]); });
    const int32_t last = s->buffer_order[s->nbuffers - 1];
    if (s->buffers[last]->count == 0) DropSlot(s->buffers, s->buffer_order, &s->nbuffers, last, FreeBuffer);
    return;
  }
  if (a.doc != kEnd) {
    c->next.doc = a.doc;
    c->next.pos = a.pos;
    c->next.weight = 100;
    HitArray* arr = s->arrays[s->array_order[0]];
    // The array hit is already in c->next, so the entry may be overwritten when the array runs
    // out.
    ArrayAdvanceOne(arr);
    Reinsert(s->array_order, s->narrays, [s](int32_t i) { return ArrayCurrent(s->arrays[i]); });
    const int32_t last = s->array_order[s->narrays - 1];
    if (s->arrays[last]->remaining == 0) DropSlot(s->arrays, s->array_order, &s->narrays, last, FreeArray);
    return;
  }
  // Neither side has a hit left at or after the target, so the state is released with the end of
  // the stream.
  EndRange(c);
}
