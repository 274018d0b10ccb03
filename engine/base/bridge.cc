/*
 * Copies an exception's status record out, keeping an earlier failure.
 */
#include "engine/base/bridge.h"

#include <cstring>

void vktBridgeStore(ApiStatus* st, const CVktException& e) {
  if (st == nullptr || st->retcode != 0) return;
  std::memcpy(st, &e.status(), sizeof *st);
}
