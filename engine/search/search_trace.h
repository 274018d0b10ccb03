// The text-trace entries of the search records (written only while the
// text trace is on). Records are dumped with their full size, pointers and
// integers as 4-byte values, characters as 1 byte, texts with their length.
#ifndef VKT_ENGINE_SEARCH_SEARCH_TRACE_H_
#define VKT_ENGINE_SEARCH_SEARCH_TRACE_H_

#include "vkt4base.h"

void vktTraceSearchCond(SearchCond cond);
void vktTraceRankInfo(const RankInfo* rinfp);
void vktTraceResultSpec(const ResultSpec* resp);

#endif  // VKT_ENGINE_SEARCH_SEARCH_TRACE_H_
