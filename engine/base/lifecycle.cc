// The life-cycle exports. The engine keeps no state that needs them; each
// clears the caller's status record and succeeds.
#include "engine/base/status.h"
#include "engine/base/version.h"
#include "vkt4base.h"

const char* vktVersionTag() { return kVktVersionTag; }

extern "C" {

VKT_EXPORT int VKTinit(ApiStatus* gsp) {
  vktStatusClear(gsp);
  return 0;
}
VKT_EXPORT int VKTterm(ApiStatus* gsp) {
  vktStatusClear(gsp);
  return 0;
}
VKT_EXPORT int VKTinitThread(ApiStatus* gsp) {
  vktStatusClear(gsp);
  return 0;
}
VKT_EXPORT int VKTtermThread(ApiStatus* gsp) {
  vktStatusClear(gsp);
  return 0;
}

}  // extern "C"
