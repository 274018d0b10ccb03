// The ranking options of a search and the evaluation unit of each operator.
#ifndef VKT_ENGINE_SEARCH_RANK_SETTING_H_
#define VKT_ENGINE_SEARCH_RANK_SETTING_H_

#include "engine/search/plan.h"
#include "vkt4base.h"

// The option bits of weight_option that need a RankCallback.
inline constexpr uint8_t kVktRankBitsNeedCallback = 0xCE;

// Without rinfp every operator's unit becomes 0, so the unit marks of the
// condition have no effect without ranking. With rinfp Special_Not gets 'S'
// and every other operator whose unit is 0 the raw howto_operate byte.
void vktSetOperatorUnits(PostfixElem* array, int count, const RankInfo* rinfp);

// Fills setting from rinfp. Returns 0, or -1 with 2/1104 negative
// rankcount, 2/1105 option bits without a callback, 2/1106 bad
// howto_operate, 2/1713 rankdoc with rankcount 0.
int vktCopyRankInfo(const RankInfo* rinfp, RankSetting* setting, ApiStatus* st);

// Frees the setting's rankdoc when the search replaced the caller's array
// with one of its own, and clears it.
void vktReleaseRankSetting(const RankInfo* rinfp, RankSetting* setting);

#endif  // VKT_ENGINE_SEARCH_RANK_SETTING_H_
