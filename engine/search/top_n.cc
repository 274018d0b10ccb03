// The top-N list of a ranked search: a bounded 1-based binary min-heap of
// entry numbers over an entry array, whose root is the lowest entry kept.
// Its arrays grow by 5461 entries at first and 1365 after, never beyond
// rankcount + 100, so ranking keeps memory proportional to the count asked.
#include <cstdlib>

#include "engine/search/result_set.h"
#include "engine/base/status.h"
#include "engine/base/util.h"

namespace {

constexpr int32_t kFirstCapacity = 5461;
constexpr int32_t kCapacityStep = 1365;
constexpr int32_t kCapacitySlack = 100;

// True when the entry numbered a is lower (kept less) than the one numbered b.
bool Lower(const ResultSet* rs, int32_t a, int32_t b) {
  // vktCompareRanked is positive when its first argument ranks behind the second, which is what
  // puts the worst kept entry at the root.
  return vktCompareRanked(rs->topn[a], rs->topn[b]) > 0;
}

// Swaps entry numbers only; the entries stay where they are in topn. The children of slot i are 2i
// and 2i + 1, and the lower child moves up so that the parent stays the lowest of the three.
void SiftDown(ResultSet* rs, int32_t i) {
  int32_t n = rs->topn_count;
  int32_t* heap = rs->heap;
  for (;;) {
    int32_t l = 2 * i;
    if (l > n) break;
    int32_t c = l;
    if (l + 1 <= n && Lower(rs, heap[l + 1], heap[l])) c = l + 1;
    if (!Lower(rs, heap[c], heap[i])) break;
    int32_t t = heap[c];
    heap[c] = heap[i];
    heap[i] = t;
    i = c;
  }
}

void SiftUp(ResultSet* rs, int32_t i) {
  int32_t* heap = rs->heap;
  while (i > 1 && Lower(rs, heap[i], heap[i / 2])) {
    int32_t t = heap[i / 2];
    heap[i / 2] = heap[i];
    heap[i] = t;
    i /= 2;
  }
}

// Enlarges both arrays together; 0, or -1 with the status set. The capacity changes only at the
// end, so after a failure it still describes what both arrays can hold.
int Grow(ResultSet* rs, int32_t rankcount, ApiStatus* st) {
  int64_t cap = rs->topn_capacity == 0 ? kFirstCapacity
                                       : static_cast<int64_t>(rs->topn_capacity) + kCapacityStep;
  // With a rankcount of 10 the first capacity is 110 instead of 5461; with 6000 it is 5461 first,
  // then 6100 instead of 6826.
  if (rankcount < cap - kCapacitySlack) cap = static_cast<int64_t>(rankcount) + kCapacitySlack;
  // Leaves room for newcap + 1 below, which must still fit in 32 bits.
  if (cap > INT32_MAX - 1) cap = INT32_MAX - 1;
  int32_t newcap = static_cast<int32_t>(cap);
  void* e = std::realloc(rs->topn, static_cast<size_t>(newcap) * sizeof(RankedEntry));
  if (e == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTopNMemory);
    return -1;
  }
  // Stored at once, because realloc may have freed the old block and the heap allocation below can
  // still fail.
  rs->topn = static_cast<RankedEntry*>(e);
  void* h = std::realloc(rs->heap, static_cast<size_t>(newcap + 1) * sizeof(int32_t));
  if (h == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTopNMemory);
    return -1;
  }
  rs->heap = static_cast<int32_t*>(h);
  // Gives each new slot its own occ_offset, equal to the slot number. Older slots keep theirs, as
  // entries already use them.
  if (rs->ranked_docs) {
    for (int32_t i = rs->topn_capacity; i < newcap; ++i) rs->topn[i].occ_offset = i;
  }
  rs->topn_capacity = newcap;
  return 0;
}

}  // namespace

// Negative when a ranks before b: higher class first, then higher score, then lower document
// number.
int vktCompareRanked(const RankedEntry& a, const RankedEntry& b) {
  if (a.rank_class != b.rank_class) return a.rank_class > b.rank_class ? -1 : 1;
  if (a.score != b.score) return a.score > b.score ? -1 : 1;
  if (a.doc != b.doc) return a.doc < b.doc ? -1 : 1;
  return 0;
}

// Returns 0 when the entry was taken and 1 when it was not, either because it ranks too low or
// because Grow failed, which only the status tells apart.
int vktTopNInsert(RankedEntry* e, int32_t rankcount, ResultSet* rs, ApiStatus* st) {
  if (rs->topn_count >= rankcount && rs->topn_count > 0) {
    int32_t root = rs->heap[1];
    if (vktCompareRanked(*e, rs->topn[root]) >= 0) return 1;
    // The newcomer takes over the offset of the entry it evicts, so no two kept entries share one.
    if (rs->ranked_docs) e->occ_offset = rs->topn[root].occ_offset;
    rs->topn[root] = *e;
    SiftDown(rs, 1);
    // Lowest class still kept. It is updated only on replacement, since a list that is not yet
    // full turns nothing away.
    rs->rank_threshold = rs->topn[rs->heap[1]].rank_class;
    return 0;
  }
  if (rs->topn_count == rs->topn_capacity && Grow(rs, rankcount, st) != 0) return 1;
  int32_t k = rs->topn_count;
  if (rs->ranked_docs) e->occ_offset = rs->topn[k].occ_offset;
  rs->topn[k] = *e;
  rs->topn_count = k + 1;
  rs->heap[k + 1] = k;
  SiftUp(rs, k + 1);
  return 0;
}

int vktSortRanked(RankedEntry* entries, int32_t count, ApiStatus* st) {
  int rc = vktQuickSortBy(entries, count, [](const RankedEntry& a, const RankedEntry& b) {
    return vktCompareRanked(a, b) < 0;
  });
  if (rc != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}

// Sorts topn in place, best first, after which the heap's entry numbers no longer fit; no insert
// may follow. The count is cut and reported even when the sort fails.
int vktTopNFinish(int32_t rankcount, ResultSet* rs, int32_t* docs, ApiStatus* st) {
  int rc = vktSortRanked(rs->topn, rs->topn_count, st);
  if (rs->topn_count > rankcount) rs->topn_count = rankcount;
  if (docs != nullptr) *docs = rs->topn_count;
  return rc;
}
