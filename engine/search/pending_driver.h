// PENDING: stand-ins for the search handle and the search driver, so that
// the search exports can be built and their checks tested before the
// driver exists. The driver replaces this header and pending_driver.cc:
// search_handle.h (PartInfo, the handle operations) and the header of
// VKT_Search and vktEmptyResult. Until then every index counts as missing
// (retcode 20).
#ifndef VKT_ENGINE_SEARCH_PENDING_DRIVER_H_
#define VKT_ENGINE_SEARCH_PENDING_DRIVER_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "vkt4base.h"

inline constexpr uint8_t kVktOpenFull = 0x01;
inline constexpr uint8_t kVktOpenItem = 0x02;
inline constexpr const char* kVktFullLetters = "KPLQMRNSFull";
inline constexpr const char* kVktItemLetters = "MRNSFull";
inline constexpr const char* kVktFullSubName = "Full";
inline constexpr const char* kVktItemSubName = "Item";

struct PartInfo {
  int16_t ngram_length;
  int16_t x_ngram_length;
  int16_t unit_width;
  uint8_t mark_class1;
  uint8_t mark_class2;
  uint8_t hangul_class;
  uint8_t x_class;
  uint8_t codepage;
  uint8_t index_purpose;  // 1 Full, 2 Item
  uint8_t disable;
  uint8_t word_rule;
  uint32_t header_word;
  int32_t partition_length;
};

int vktOpenSearchHandle(SearchHandle** handle, const char* idxname, const char* idxdir,
                        const char* full_letters, const char* item_letters, const char* full_sub,
                        const char* item_sub, const char* outdir, PartInfo* full_info,
                        PartInfo* item_info, uint8_t which, ApiStatus* st);
void vktCloseSearchHandle(SearchHandle** handle, ApiStatus* st);
void vktFreeSearchHandle(SearchHandle** handle, ApiStatus* st);
bool vktFullOpened(const SearchHandle* h);
bool vktItemOpened(const SearchHandle* h);

// The empty result of a search that finds nothing to search.
void vktEmptyResult(SearchHandle* handle, ResultSpec* resp, ApiStatus* st);

// Runs the plan against the opened index and fills resp.
void VKT_Search(SearchHandle* handle, ResultSpec* resp, int word_count, PlanWord* words,
                int operator_count, PlanOperator* operators, RankSetting* rank, ResultSpec* scope,
                int discon_count, int count_hint, int32_t spare, int count_array_size,
                const char* frqfn, SkippingCallback* skip, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_PENDING_DRIVER_H_
