// The reserved-byte checks of the search records. Each does nothing for a
// NULL record and returns 0; a non-zero byte in one of the record's reserved
// arrays sets retcode 128 with the record's errcode and returns -1.
#ifndef VKT_ENGINE_SEARCH_CONDITION_CHECKS_H_
#define VKT_ENGINE_SEARCH_CONDITION_CHECKS_H_

#include "vkt4base.h"

// The record errcodes (retcode 128).
inline constexpr int kVktErrRsvSearchCond = 1700;
inline constexpr int kVktErrRsvSimpleOption = 1701;
inline constexpr int kVktErrRsvRankInfo = 1702;
inline constexpr int kVktErrRsvResultSpec = 1703;
inline constexpr int kVktErrRsvStructWord = 1709;
inline constexpr int kVktErrRsvItemCond = 1710;
inline constexpr int kVktErrRsvKeyInfo = 1715;
inline constexpr int kVktErrRsvCondExt = 1751;
inline constexpr int kVktErrRsvRankExt = 1752;
inline constexpr int kVktErrRsvMixCondEntry = 1754;

// Also the reserved arrays of the embedded SimpleOption, whatever the type.
int vktCheckRsvSearchCond(const SearchCond* cond, ApiStatus* st);
int vktCheckRsvSimpleOption(const SimpleOption* option, ApiStatus* st);
// The RankCallback first (vktCheckRsvRankExt), then the RankInfo.
int vktCheckRsvRankInfo(const RankInfo* rinfp, ApiStatus* st);
int vktCheckRsvRankExt(const RankCallback* callback, ApiStatus* st);
int vktCheckRsvResultSpec(const ResultSpec* resp, ApiStatus* st);
int vktCheckRsvStructWord(const StructWord* word, ApiStatus* st);
int vktCheckRsvItemCond(const ItemCond* item, ApiStatus* st);
int vktCheckRsvMixCondEntry(const MixCondEntry* entry, ApiStatus* st);
int vktCheckRsvKeyInfo(const KeyInfo* info, ApiStatus* st);
// The SkippingCallback.
int vktCheckRsvCondExt(const SkippingCallback* callback, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_CONDITION_CHECKS_H_
