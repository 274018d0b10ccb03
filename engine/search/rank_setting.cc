/*
 * Prepares ranking for a search: it checks the caller's RankInfo and copies it into a RankSetting,
 * gives the operators of a postfix array their evaluation unit, and later frees a rankdoc array
 * that replaced the caller's. The setting borrows the caller's rankdoc pointer, so the same
 * RankInfo must be passed again at release, where the two pointers are compared.
 */
#include "engine/search/rank_setting.h"

#include <cstdlib>

#include "engine/base/status.h"

namespace {
constexpr int kErrRankCount = 1104;
constexpr int kErrRankNoCallback = 1105;
constexpr int kErrRankHowto = 1106;
constexpr int kErrRankDocNoCount = 1713;
}  // namespace

void vktSetOperatorUnits(PostfixElem* array, int count, const RankInfo* rinfp) {
  for (int i = 0; i < count; ++i) {
    PostfixElem& e = array[i];
    if (e.kind == kPfOperand) continue;
    if (rinfp == nullptr) {
      e.unit = 0;
    } else if (e.kind == kPfSpecialNot) {
      e.unit = kUnitStrict;
    } else if (e.unit == 0) {
      e.unit = rinfp->howto_operate;
    }
  }
}

// Fields are written as the checks proceed, so after -1 the setting may be partly filled.
int vktCopyRankInfo(const RankInfo* rinfp, RankSetting* setting, ApiStatus* st) {
  if (rinfp->rankcount < 0) {
    vktSetStatus(st, VKT_RC_PARAM, kErrRankCount);
    return -1;
  }
  // With the mask 0xCE, a weight_option of 0x02 needs a callback, while 0x31 passes without one.
  if ((rinfp->weight_option & kVktRankBitsNeedCallback) != 0 && rinfp->rank_callback == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, kErrRankNoCallback);
    return -1;
  }
  setting->weight_option = rinfp->weight_option;
  switch (rinfp->howto_operate) {
    case 0: setting->howto_operate = kUnitStrict; break;
    case kUnitStrict:
    case kUnitFuzzy: setting->howto_operate = rinfp->howto_operate; break;
    default:
      vktSetStatus(st, VKT_RC_PARAM, kErrRankHowto);
      return -1;
  }
  setting->rankdoc = rinfp->rankdoc;
  if (rinfp->rankcount == 0) {
    if (rinfp->rankdoc != nullptr) {
      vktSetStatus(st, VKT_RC_PARAM, kErrRankDocNoCount);
      return -1;
    }
    setting->rankcount = kVktRankAll;
  } else {
    setting->rankcount = rinfp->rankcount;
  }
  setting->callback = rinfp->rank_callback;
  return 0;
}

void vktReleaseRankSetting(const RankInfo* rinfp, RankSetting* setting) {
  if (rinfp != nullptr && setting->rankdoc != nullptr && setting->rankdoc != rinfp->rankdoc) {
    std::free(setting->rankdoc);
    // Clearing the pointer makes a second release do nothing.
    setting->rankdoc = nullptr;
  }
}
