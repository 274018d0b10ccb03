/*
 * Records failures in an ApiStatus whose byte layout is checked at compile time. Each setter
 * returns early on a null record or one that already holds a failure, and otherwise writes just
 * its own fields, so the caller clears the record first or old names and numbers remain. File
 * names pass through the shortening step to fit their fields.
 */
#include "engine/base/status.h"

#include <cerrno>
#include <cstring>

#include "engine/base/path.h"
#include "engine/base/util.h"

static_assert(sizeof(ApiStatus) == 1064, "ApiStatus is 1064 bytes");
static_assert(offsetof(ApiStatus, retcode) == 0, "");
static_assert(offsetof(ApiStatus, errcode) == 4, "");
static_assert(offsetof(ApiStatus, retrieve_status) == 8, "");
static_assert(offsetof(ApiStatus, processed_index) == 9, "");
static_assert(offsetof(ApiStatus, errfname1) == 12, "");
static_assert(offsetof(ApiStatus, errfname2) == 524, "");
static_assert(offsetof(ApiStatus, system_errno) == 1036, "");
static_assert(offsetof(ApiStatus, detail) == 1040, "");
static_assert(offsetof(ApiStatus, rsv2) == 1044, "");

namespace {
constexpr size_t kWholeMax = VKT_FNAME_SIZE - 1;  // 511
// "...", 507 characters and the NUL take 511 bytes, which fits the 512-byte field.
constexpr size_t kTailMax = 507;
}  // namespace

void vktStatusClear(ApiStatus* st) {
  if (st != nullptr) vktZeroBytes(st, sizeof *st);
}

void vktShortenName(char* field, const char* name) {
  if (name == nullptr) {
    field[0] = '\0';
    return;
  }
  size_t len = std::strlen(name);
  if (len <= kWholeMax) {
    std::memcpy(field, name, len + 1);
    return;
  }
  size_t tail = len - kTailMax;
  // For a length of 600 the scan covers 93 to 598. A separator at 100 stores "..." plus 500
  // characters. Stopping at len - 2 skips a trailing separator, which would leave no name after
  // it.
  for (size_t i = len - kTailMax; i <= len - 2; ++i) {
    if (name[i] == kVktSep) {
      tail = i;
      break;
    }
  }
  std::memcpy(field, "...", 3);
  std::memcpy(field + 3, name + tail, len - tail + 1);
}

void vktSetStatus(ApiStatus* st, int retcode, int errcode) {
  if (st == nullptr || st->retcode != 0) return;
  st->retcode = retcode;
  st->errcode = errcode;
}

void vktSetFileStatus(ApiStatus* st, int retcode, int errcode, const char* name1,
                      const char* name2, int system_errno) {
  if (st == nullptr || st->retcode != 0) return;
  st->retcode = retcode;
  st->errcode = errcode;
  vktShortenName(st->errfname1, name1);
  vktShortenName(st->errfname2, name2);
  st->system_errno = system_errno;
}

void vktSetErrnoStatus(ApiStatus* st, int retcode, int errcode, const char* name1,
                       const char* name2) {
  // Call this before anything else can change errno.
  const int err = errno;
  vktSetFileStatus(st, err == ENOMEM ? VKT_RC_MEMORY : retcode, errcode, name1, name2, err);
}

void vktSetDetailStatus(ApiStatus* st, int retcode, int errcode, const char* name1, int detail) {
  if (st == nullptr || st->retcode != 0) return;
  st->retcode = retcode;
  st->errcode = errcode;
  vktShortenName(st->errfname1, name1);
  st->detail = detail;
}
