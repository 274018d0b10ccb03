/*
 * Records failures in the thesaurus status record and validates the option record. The two
 * functions that write a failure, vktCnetSetFile and vktCnetSetEngine, act only while retcode is
 * zero, so a record has to be zeroed before use, as vktCnetClear does, or a new failure is
 * dropped. The option check reports through the same path, so it can return false while the record
 * keeps an earlier error.
 */
#include "engine/thesaurus/cnet_status.h"

#include <cstddef>
#include <cstring>

#include "engine/base/status.h"

// The asserts stop the build if the layout moves: the names take 512 bytes each, from 12 to 524
// and from 524 to 1036.
static_assert(sizeof(CnetStatus) == 1056, "CnetStatus is 1056 bytes");
static_assert(offsetof(CnetStatus, retcode) == 0, "");
static_assert(offsetof(CnetStatus, errcode) == 4, "");
static_assert(offsetof(CnetStatus, line) == 8, "");
static_assert(offsetof(CnetStatus, errfname1) == 12, "");
static_assert(offsetof(CnetStatus, errfname2) == 524, "");
static_assert(offsetof(CnetStatus, rsv1) == 1036, "");
static_assert(offsetof(CnetStatus, result_flag) == 1040, "");
static_assert(offsetof(CnetStatus, rsv2) == 1044, "");
static_assert(sizeof(CnetOptions) == 16, "CnetOptions is 16 bytes");
static_assert(sizeof(CnetRelationKind) == 16, "CnetRelationKind is 16 bytes");

namespace {
constexpr uint16_t kCnetKnownFlags = CNET_OPT_REPLACE | CNET_OPT_PROGRESS | CNET_OPT_WARNINGS;
}  // namespace

void vktCnetClear(CnetStatus* st) {
  if (st != nullptr) std::memset(st, 0, sizeof *st);
}

void vktCnetSet(CnetStatus* st, uint32_t retcode, uint32_t errcode) {
  vktCnetSetFile(st, retcode, errcode, nullptr, nullptr);
}

void vktCnetSetFile(CnetStatus* st, uint32_t retcode, uint32_t errcode, const char* name1,
                    const char* name2) {
  if (st == nullptr || st->retcode != 0) return;
  st->retcode = retcode;
  st->errcode = errcode;
  vktShortenName(st->errfname1, name1);
  vktShortenName(st->errfname2, name2);
}

void vktCnetSetEngine(CnetStatus* st, const ApiStatus* engine) {
  if (st == nullptr || st->retcode != 0 || engine == nullptr || engine->retcode == 0) return;
  // Engine retcode 12 is stored as 10012, which vktCNETgetMessage recognises by the base and turns
  // back into 12.
  st->retcode = static_cast<uint32_t>(engine->retcode) + CNET_RC_ENGINE_BASE;
  st->errcode = static_cast<uint32_t>(engine->errcode) + CNET_RC_ENGINE_BASE;
  // The engine's names are already shortened; copy them bounded.
  std::memcpy(st->errfname1, engine->errfname1, VKT_FNAME_SIZE);
  std::memcpy(st->errfname2, engine->errfname2, VKT_FNAME_SIZE);
  st->errfname1[VKT_FNAME_SIZE - 1] = '\0';
  st->errfname2[VKT_FNAME_SIZE - 1] = '\0';
}

bool vktCnetCheckOptions(const CnetOptions* opts, uint32_t errcode, CnetStatus* st) {
  if (opts == nullptr) return true;
  // Any bit outside the three known ones fails: flags 9 is refused for its bit 8, although bit 1
  // is known.
  bool ok = (opts->flags & ~kCnetKnownFlags) == 0;
  for (uint8_t b : opts->reserved) ok = ok && b == 0;
  if (!ok) vktCnetSet(st, CNET_RC_RESERVED, errcode);
  return ok;
}
