// The room the parts of a call read their rows (Occurrence) into.
//
// The buffers are kept from one call to the next (with the index's record,
// kept_index.h), so that their pages stay resident: a block of this size
// allocated and freed on every call goes back to the system when the
// allocator trims its heap, and the next call's block is faulted in again
// page by page, which costs more than the search itself for a frequent
// word (about 2 ms of 5,000 documents' rows on a loaded machine). A buffer
// that grew beyond kKeptBufferBytes is given back by Trim.
//
// Rows are handed out as they are, whatever the last call left in them:
// the caller zeroes what it gives the engine to fill (zeroRows).
//
// The ranked entries (RankDoc) of a ranking part are kept the same way
// (64,001 entries, 1.3 MB, for every ranking call) and also handed out as
// they are: a ranked search writes occ_offset into every entry and every
// field of the entries it ranked, the only ones a call reads.
#ifndef KQ5_PROCEDURES_PART_BUFFERS_H_
#define KQ5_PROCEDURES_PART_BUFFERS_H_

#include <cstddef>
#include <vector>

#include "procedures/term_split.h"
#include "vkt4base.h"

inline constexpr size_t kKeptBufferBytes = size_t{16} << 20;

class PartBuffers {
 public:
  PartBuffers() = default;
  PartBuffers(const PartBuffers&) = delete;
  PartBuffers& operator=(const PartBuffers&) = delete;

  // Room for n rows of part p (0 <= p < kMaxParts); null when memory fails.
  Occurrence* Rows(int p, size_t n);
  // Room for n ranked entries of part p; null when memory fails.
  RankDoc* Ranked(int p, size_t n);
  // Gives back every buffer larger than kKeptBufferBytes.
  void Trim();

 private:
  std::vector<Occurrence> rows_[kMaxParts];
  std::vector<RankDoc> ranked_[kMaxParts];
};

// Zeroes rows [from, from + n).
void zeroRows(Occurrence* rows, size_t from, size_t n);

#endif  // KQ5_PROCEDURES_PART_BUFFERS_H_
