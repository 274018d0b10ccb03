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
// The hits are laid out as the table handed to a user exit:
//   HitTable   i32 hitCount, i32 termCount, HitRecord[hitCount], then one
//              HitRecord of zeros
//   HitRecord  64 bytes: inode pointer (0), i32 docNumber (8), i32
//              reserved1 (12), i16 reserved2 (16), 2 reserved bytes (18),
//              f32 userScore (20), f32 termScore[10] (24)
#ifndef KQ5_PROCEDURES_HIT_LIST_H_
#define KQ5_PROCEDURES_HIT_LIST_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/shm_layout.h"
#include "procedures/term_split.h"
#include "vkt4base.h"

struct HitMerge {
  int32_t doc;
  int32_t part;
  float score;
};

struct HitRecord {
  const ShmInode* inode;
  int32_t docNumber;
  int32_t reserved1;
  int16_t reserved2;
  uint8_t reserved3[2];
  float userScore;
  float termScore[kMaxParts];
};
static_assert(sizeof(HitRecord) == 64, "a hit record is 64 bytes");
static_assert(offsetof(HitRecord, docNumber) == 8, "docNumber at 8");
static_assert(offsetof(HitRecord, reserved2) == 16, "reserved2 at 16");
static_assert(offsetof(HitRecord, userScore) == 20, "userScore at 20");
static_assert(offsetof(HitRecord, termScore) == 24, "termScore at 24");

inline constexpr size_t kHitTableHeader = 8;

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

  // Builds the hits from the references over the open cache. False when
  // memory fails.
  bool Build(const std::vector<HitMerge>& refs, const ShmSegmentSet* cache, int term_count);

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
// in window order.
struct WindowHit {
  int32_t doc;
  float score;
};
void windowHits(HitList& hits, int32_t start, int32_t max, std::vector<WindowHit>* window);

// The plain family's order: rows by the order_number of their document's
// inode, ascending (rows outside the cache last).
void sortRowsByOrderNumber(Occurrence* rows, int32_t count, const ShmSegmentSet* cache);

#endif  // KQ5_PROCEDURES_HIT_LIST_H_
