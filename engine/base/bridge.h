// vktBridge: the one crossing from code that may throw (the storage core,
// allocation) into the function layer's status records.
//
// It runs the work and, when a CVktException leaves it, copies the
// exception's record into the caller's ApiStatus (unless that record
// already holds a failure); a failed allocation becomes retcode 11. No
// exception passes it. It returns 0 on success, -1 when the work threw.
#ifndef VKT_ENGINE_BASE_BRIDGE_H_
#define VKT_ENGINE_BASE_BRIDGE_H_

#include <new>
#include <utility>

#include "engine/base/exception.h"
#include "engine/base/status.h"

// Errcode recorded with retcode 11 when an allocation fails outside a check
// that names its own.
inline constexpr int kVktErrBridgeNoMemory = 3599;
// Errcode recorded with retcode 17 when something other than the engine's
// exception escapes the work.
inline constexpr int kVktErrBridgeUnexpected = 3598;

void vktBridgeStore(ApiStatus* st, const CVktException& e);

template <class Work>
int vktBridge(ApiStatus* st, Work&& work) noexcept {
  try {
    std::forward<Work>(work)();
    return 0;
  } catch (const CVktException& e) {
    vktBridgeStore(st, e);
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrBridgeNoMemory);
  } catch (...) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrBridgeUnexpected);
  }
  return -1;
}

#endif  // VKT_ENGINE_BASE_BRIDGE_H_
