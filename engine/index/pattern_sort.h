// Sorting pattern pointers into key order for the section writer. All sorts
// are stable and work on the pointers only (the records stay in place).
//
// - vktSortByKind: counting sort on the code byte (256 buckets); an array
//   whose codes all fall in one bucket is left untouched.
// - vktRadixSortKeys: least-significant-digit radix sort on the 6 key bytes
//   taken as three 16-bit digits (bytes 5-6, then 3-4, then 1-2 of the
//   record), 65,536 buckets; a pass whose digits all fall in one bucket is
//   skipped.
// - vktRadixSortLongKeys: 'V' heads (their continuation records following
//   them in the buffer) by their whole key, unsigned byte by byte, a key that
//   is a prefix of another first: a counting sort by key length, then
//   two-byte digit passes from the longest length down to byte 0, each pass
//   over the keys long enough to reach it (the tail of the array).
//
// Each returns 0, or -1 with retcode 11 (errcode 0) when its work memory
// cannot be had.
#ifndef VKT_ENGINE_INDEX_PATTERN_SORT_H_
#define VKT_ENGINE_INDEX_PATTERN_SORT_H_

#include "engine/index/pattern.h"
#include "vkt4base.h"

int vktSortByKind(VktPattern** patterns, int n, ApiStatus* gsp);
int vktRadixSortKeys(VktPattern** patterns, int n, ApiStatus* gsp);
int vktRadixSortLongKeys(VktPattern** patterns, int n, ApiStatus* gsp);

// 0 when two 'V' keys (heads with their continuations) are equal: the head
// bytes, then continuation by continuation over the shorter length (a longer
// continuation wins a tie), then the record counts.
int vktCompareLongKeys(const VktPattern* a, const VktPattern* b);

#endif  // VKT_ENGINE_INDEX_PATTERN_SORT_H_
