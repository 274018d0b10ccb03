// PENDING: see pending_driver.h.
#include "engine/search/pending_driver.h"

#include <cstring>

#include "engine/storage/status.h"

// Fails with -1 and VKT_RC_NO_INDEX whatever the arguments. Both infos are zeroed first, so
// neither pointer may be null and a caller reads zeros after the failure; *handle keeps the value
// the caller stored there.
int vktOpenSearchHandle(SearchHandle** handle, const char*, const char*, const char*, const char*,
                        const char*, const char*, const char*, PartInfo* full_info,
                        PartInfo* item_info, uint8_t, ApiStatus* st) {
  vktStatusClear(st);
  std::memset(full_info, 0, sizeof *full_info);
  std::memset(item_info, 0, sizeof *item_info);
  (void)handle;
  vktSetStatus(st, VKT_RC_NO_INDEX, 0);
  return -1;
}

void vktCloseSearchHandle(SearchHandle**, ApiStatus* st) { vktStatusClear(st); }

// Only resets the caller's pointer: the open above allocates nothing, so there is nothing to
// release.
void vktFreeSearchHandle(SearchHandle** handle, ApiStatus* st) {
  vktStatusClear(st);
  *handle = nullptr;
}

bool vktFullOpened(const SearchHandle*) { return false; }
bool vktItemOpened(const SearchHandle*) { return false; }

void vktEmptyResult(SearchHandle*, ResultSpec* resp, ApiStatus* st) {
  vktStatusClear(st);
  resp->result_docnum = 0;
  resp->result_occnum = 0;
  resp->result_handle = nullptr;
}

// Reports through st alone; resp is not written, so its earlier contents remain.
void VKT_Search(SearchHandle*, ResultSpec*, int, PlanWord*, int, PlanOperator*, RankSetting*,
                ResultSpec*, int, int, int32_t, int, const char*, SkippingCallback*, ApiStatus* st) {
  vktSetStatus(st, VKT_RC_UNSUPPORTED, 0);
}
