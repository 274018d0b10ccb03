/*
 * Merges the rows the engine found for the parts of a search term into one list with a hit per
 * live document. buildRowReferences flattens the rows into references, HitList::Build turns these
 * into records in one allocated table, and windowHits copies a slice out through the order vector,
 * which callers may rearrange. sortRowsByOrderNumber changes the raw rows, so it affects the hits
 * only when it runs before the references are built.
 */
#include "procedures/hit_list.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

namespace {

// The inode of a document, or none when the document is not in the cache.
const ShmInode* CachedInode(const ShmSegmentSet* cache, int32_t doc) {
  const ShmSuperBlock* sb = shmSuper(cache);
  if (sb == nullptr || doc < 0 || static_cast<uint32_t>(doc) >= sb->inode_count) return nullptr;
  return shmInode(cache, static_cast<uint32_t>(doc));
}

}  // namespace

void buildRowReferences(const PartRows* parts, int part_count, bool ranks, std::vector<HitMerge>* refs) {
  for (int p = 0; p < part_count; ++p) {
    const PartRows& part = parts[p];
    int32_t entry = 0;  // the cursor along the part's rank entries
    for (int32_t k = 0; k < part.count; ++k) {
      float score = 0;
      if (ranks && part.rank != nullptr) {
        // The cursor only moves forward, so the entries must come with rising offsets. With
        // entries of 3 rows at offset 0 and 2 rows at offset 3, rows 0 to 2 use the first; at row
        // 3, 0 + 3 <= 3 moves on to the second. The sum is taken in 64 bits so that it cannot
        // overflow.
        while (entry < part.ranked && static_cast<int64_t>(part.rank[entry].occ_offset) +
                                              part.rank[entry].occ_count <= k) {
          ++entry;
        }
        // A row that lies in a gap before the entry keeps the score 0.
        if (entry < part.ranked && part.rank[entry].occ_offset <= k) score = part.rank[entry].score;
      }
      refs->push_back(HitMerge{part.rows[k].doc, p, score});
    }
  }
}

HitList::~HitList() { std::free(table_); }

HitRecord* HitList::record(int32_t i) const {
  // Record 2 starts at byte 8 + 2 * 64 = 136. The index is not checked; count_ itself gives the
  // zero record.
  return reinterpret_cast<HitRecord*>(table_ + kHitTableHeader) + i;
}

bool HitList::Build(const std::vector<HitMerge>& refs, const ShmSegmentSet* cache, int term_count,
                    const std::vector<bool>* empty) {
  try {
    // First pass: the hit each reference belongs to (-1: none), hits
    // numbered in the order of their document's first reference.
    std::vector<int32_t> hit_of(refs.size(), -1);
    // References in document order (one part, or parts that do not
    // overlap) meet each document in one run: no document comes back, and
    // the map of documents seen is not needed.
    bool in_order = true;
    // Documents 3, 3, 7 are in order; 3, 7, 3 are not and need the map.
    for (size_t i = 1; i < refs.size() && in_order; ++i) in_order = refs[i - 1].doc <= refs[i].doc;
    std::unordered_map<int32_t, int32_t> seen;  // document -> hit, -1 not live
    if (!in_order) seen.reserve(refs.size());
    int32_t count = 0;
    int32_t prev_doc = -1;
    int32_t prev_hit = -1;
    bool have_prev = false;
    for (size_t i = 0; i < refs.size(); ++i) {
      int32_t doc = refs[i].doc;
      if (!have_prev || doc != prev_doc) {
        auto it = in_order ? seen.end() : seen.find(doc);
        if (it != seen.end()) {
          prev_hit = it->second;
        } else {
          bool live;
          if (empty != nullptr) {
            live = doc >= 0 && static_cast<size_t>(doc) < empty->size() && !(*empty)[static_cast<size_t>(doc)];
          } else {
            const ShmInode* inode = CachedInode(cache, doc);
            live = inode != nullptr && !shmInodeEmpty(*inode);
          }
          // A document that is not live is remembered as -1, so its later references are dropped
          // without another look. For 3, 7, 3 with 7 deleted, hit_of becomes 0, -1, 0 and count 1.
          prev_hit = live ? count++ : -1;
          if (!in_order) seen.emplace(doc, prev_hit);
        }
        prev_doc = doc;
        have_prev = true;
      }
      hit_of[i] = prev_hit;
    }
    // Second pass: the records, with one zero record behind the last.
    size_t bytes = kHitTableHeader + sizeof(HitRecord) * (static_cast<size_t>(count) + 1);
    // A second Build releases the earlier table, so record pointers taken from it are no longer
    // valid.
    std::free(table_);
    // The zeroed memory supplies the closing record, the reserved fields, and the 0.0 scores of
    // parts that did not find the document.
    table_ = static_cast<unsigned char*>(std::calloc(1, bytes));
    if (table_ == nullptr) return false;
    count_ = count;
    int32_t header[2] = {count, term_count};
    std::memcpy(table_, header, sizeof header);
    scores_.assign(static_cast<size_t>(count), 0.0f);
    std::vector<bool> made(static_cast<size_t>(count), false);
    for (size_t i = 0; i < refs.size(); ++i) {
      int32_t h = hit_of[i];
      if (h < 0) continue;
      HitRecord* r = record(h);
      if (!made[static_cast<size_t>(h)]) {
        made[static_cast<size_t>(h)] = true;
        r->inode = CachedInode(cache, refs[i].doc);
        r->docNumber = refs[i].doc;
        // The first reference fixes the hit's score, while each part fills its own slot: 0.5 from
        // part 0, then 0.8 from part 1, leaves the score at 0.5 and the slots at 0.5 and 0.8.
        scores_[static_cast<size_t>(h)] = refs[i].score;
      }
      if (refs[i].part >= 0 && refs[i].part < kMaxParts) r->termScore[refs[i].part] = refs[i].score;
    }
    order_.resize(static_cast<size_t>(count));
    for (int32_t h = 0; h < count; ++h) order_[static_cast<size_t>(h)] = record(h);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

void windowHits(HitList& hits, int32_t start, int32_t max, std::vector<WindowHit>* window, bool user_scores) {
  window->clear();
  int64_t end = static_cast<int64_t>(start) + max;
  // A negative start uses up part of the window: start -2 with max 5 ends at 3 and yields hits 0,
  // 1 and 2.
  int64_t first = start < 0 ? 0 : start;
  std::vector<HitRecord*>& order = hits.order();
  HitRecord* base = hits.count() > 0 ? hits.record(0) : nullptr;
  for (int64_t n = first; n < end && n < static_cast<int64_t>(order.size()); ++n) {
    HitRecord* r = order[static_cast<size_t>(n)];
    // scores_ stays in record order when order is rearranged, so the index is recovered from the
    // record's place in the table.
    float score = user_scores ? r->userScore : hits.score(static_cast<int32_t>(r - base));
    window->push_back(WindowHit{r->docNumber, score});
  }
}

void sortRowsByOrderNumber(Occurrence* rows, int32_t count, const ShmSegmentSet* cache) {
  auto order_of = [cache](const Occurrence& o) -> int64_t {
    const ShmInode* inode = CachedInode(cache, o.doc);
    // One above the largest 32-bit value, so these rows sort behind an inode numbered INT32_MAX.
    return inode == nullptr ? static_cast<int64_t>(INT32_MAX) + 1 : inode->order_number;
  };
  // The sort is stable: rows with equal order numbers, such as those of one document, keep the
  // order they came in.
  std::stable_sort(rows, rows + count,
                   [&](const Occurrence& a, const Occurrence& b) { return order_of(a) < order_of(b); });
}
