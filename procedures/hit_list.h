// The hits of a search call: the engine rows of every part become row
// references, the references one hit per live document, and the hits from
// startRowNum on, at most maxRowsToReturn of them, the window that the
// result statement receives.
//
// Row reference (HitMerge, one per row of every part, parts in term order,
// each part's rows in the engine's order): document, part, score. The score
// is 0 unless the call ranks; then it is the score of the part's RankDoc
// entry whose rows include the row (0 when none does, as for a part
// searched by its ranges alone). The entries come in rank order with each
// document's rows together, so one cursor walks them along the rows.
//
// Hits: one per document, in the order of its first reference, made only
// when the document's cached row is live (the inode's first byte is not
// 0xFF); its score is that of the reference that made it; termScore[p] is
// the score of part p's references to the document (0 where part p found
// none), so a document two parts find is one hit with both slots set. A
// reference whose document is not in the cache (a negative number, one at
// or above inode_count, or an inode beyond the mapped inode area) is
// skipped.
//
// The hits are laid out as the HitTable handed to a user exit
// (procedures/include/qtsfpuif.h): hitCount, termCount, the records, then
// one record of zeros.
#ifndef KQ5_PROCEDURES_HIT_LIST_H_
#define KQ5_PROCEDURES_HIT_LIST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/shm_layout.h"
#include "procedures/include/qtsfpuif.h"
#include "procedures/term_split.h"
#include "vkt4base.h"

struct HitMerge {
  int32_t doc;
  int32_t part;
  float score;
};

inline constexpr size_t kHitTableHeader = offsetof(HitTable, records);
static_assert(QTSFPUIF_MAX_TERMS == kMaxParts, "one score slot per part");

// The rows one part contributes.
struct PartRows {
  const Occurrence* rows;
  int32_t count;
  const RankDoc* rank;  // null when the part was not ranked
  int32_t ranked;       // entries of rank the search filled
};

// Appends the references of the parts, in order. `ranks`: the call ranks.
void buildRowReferences(const PartRows* parts, int part_count, bool ranks, std::vector<HitMerge>* refs);

// The hit list of a call.
class HitList {
 public:
  HitList() = default;
  ~HitList();
  HitList(const HitList&) = delete;
  HitList& operator=(const HitList&) = delete;

  // Builds the hits from the references over the open cache. A document
  // whose inode is empty (its row deleted) is no hit: `empty`, when given,
  // tells it per inode without reading the inode. False when memory fails.
  bool Build(const std::vector<HitMerge>& refs, const ShmSegmentSet* cache, int term_count,
             const std::vector<bool>* empty = nullptr);

  int32_t count() const { return count_; }
  // The table (header, records, the zero record); null before Build.
  unsigned char* table() const { return table_; }
  HitRecord* record(int32_t i) const;
  // The score of the reference that made hit i.
  float score(int32_t i) const { return scores_[static_cast<size_t>(i)]; }
  // The order the window walks: record pointers, record order at first.
  std::vector<HitRecord*>& order() { return order_; }

 private:
  unsigned char* table_ = nullptr;
  int32_t count_ = 0;
  std::vector<float> scores_;
  std::vector<HitRecord*> order_;
};

// Hits n with start <= n < start + max (the bound computed in 64 bits),
// in window order, each with the score of the reference that made it or,
// with `user_scores`, its record's userScore.
struct WindowHit {
  int32_t doc;
  float score;
};
void windowHits(HitList& hits, int32_t start, int32_t max, std::vector<WindowHit>* window,
                bool user_scores = false);

// The plain family's order: rows by the order_number of their document's
// inode, ascending (rows outside the cache last).
void sortRowsByOrderNumber(Occurrence* rows, int32_t count, const ShmSegmentSet* cache);

#endif  // KQ5_PROCEDURES_HIT_LIST_H_
