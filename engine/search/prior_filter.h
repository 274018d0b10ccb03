// The prior-result filter: the scope of a search, an earlier memory result
// whose documents the search keeps to.
//
// The filter reads the scope through a copy of its result handle that
// shares the scope's hit array, counts, overflow file and group index but
// has its own read buffer and stream, so the caller's handle is left as it
// was. A scope whose documents were not appended in ascending order (its
// ResultSpec flag bit 7 clear, as in a ranked result) is read through an
// order of its document offsets sorted by document number.
//
// Errcodes: 11/289 sorting the document pairs, 11/290 the pairs and the
// order; those of the result reader (Part of the result handle).
#ifndef VKT_ENGINE_SEARCH_PRIOR_FILTER_H_
#define VKT_ENGINE_SEARCH_PRIOR_FILTER_H_

#include <cstdint>

#include "engine/search/result_handle.h"
#include "vkt4base.h"

struct PriorFilter {
  int32_t current;  // current scope document, -1 after loading
  ResultHandle* own;  // &copy once loaded, else null
  ResultHandle copy;
  char end;          // 'Y' when the scope is exhausted
  int32_t* order;    // document offsets sorted by document, or null
  int32_t order_len;
  int32_t next;      // next index into the order (or next document offset)
};

// One scope document: its offset in the result and its number.
struct DocPair {
  int32_t offset;
  int32_t doc;
};

// Sorts pairs by document, unsigned. 0 or -1 (11/289).
int vktSortDocPairs(DocPair* pairs, int32_t count, ApiStatus* st);

// Builds the filter over scope (a memory result with a handle). 0 or -1.
int vktLoadPriorResult(const ResultSpec* scope, PriorFilter* f, ApiStatus* st);

// The first scope document at or above target, or -1 when the scope is
// exhausted or a read failed (status set).
int32_t vktPriorResultSkip(PriorFilter* f, int32_t target, ApiStatus* st);

// Closes the copy and frees the order; a filter never loaded is left alone.
void vktClosePriorResult(PriorFilter* f, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_PRIOR_FILTER_H_
