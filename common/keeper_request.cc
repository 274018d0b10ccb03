// Keeper requests: the record's wrappers and the poster (see keeper_request.h).
#include "common/keeper_request.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/qtsfpmsg.h"

namespace {

constexpr uint32_t kClaimRetryMs = 10;
constexpr uint32_t kMinClaimBoundMs = 500;
// The environment setting that shortens the pause after a post (tests).
constexpr const char* kTestSleepVariable = "KQ5QV_TEST_POST_SLEEP_MS";

void sleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

thread_local int t_last_error = 0;

// Remembers a named-object result for lastSemError() and passes it on.
int noteError(int rc) {
  if (rc != named::kOk) t_last_error = rc;
  return rc;
}

int64_t nowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Message 264 (layout 3): token 1 the step, code 1 its result.
int stepFailed(const char* step, int rc) {
  MsgTokens tokens;
  std::memset(&tokens, 0, sizeof tokens);
  tokens.number = kMsgKeeperStepFailed;
  std::strncpy(tokens.token1, step, sizeof tokens.token1 - 1);
  tokens.code1 = rc;
  printMsg(kMsgKeeperStepFailed, kMsgNewlineBoth, &tokens);
  return rc;
}

}  // namespace

uint32_t postSleepMs() {
  const char* v = std::getenv(kTestSleepVariable);
  if (v == nullptr || *v == '\0') return kPostSleepMs;
  char* end = nullptr;
  long ms = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || ms < 0 || ms > static_cast<long>(kPostSleepMs)) return kPostSleepMs;
  return static_cast<uint32_t>(ms);
}

uint32_t requestClaimBoundMs() {
  uint32_t bound = 10 * postSleepMs();
  return bound < kMinClaimBoundMs ? kMinClaimBoundMs : bound;
}

int lastSemError() { return t_last_error; }

int createMutexSem(SemHandle* slot, const char* name, bool* existed) {
  *slot = nullptr;
  if (existed != nullptr) *existed = false;
  int rc = named::CreateMutex(name, slot);
  if (rc == named::kErrAlreadyExists && *slot != nullptr) {
    if (existed != nullptr) *existed = true;
    return 0;
  }
  return noteError(rc) == named::kOk ? 0 : 1;
}

int openMutexSem(SemHandle* slot, const char* name) {
  *slot = nullptr;
  return noteError(named::OpenMutex(name, slot)) == named::kOk ? 0 : 1;
}

int requestMutexSem(SemHandle h, uint32_t timeout_ms) { return noteError(named::WaitMutex(h, timeout_ms, nullptr)); }

int releaseMutexSem(SemHandle h) {
  int rc = named::ReleaseMutex(h);
  return rc == named::kErrNotOwner ? 0 : noteError(rc);
}

int createEventSem(SemHandle* slot, const char* name, bool manual_reset, bool initially_set, bool* existed) {
  *slot = nullptr;
  if (existed != nullptr) *existed = false;
  int rc = named::CreateEvent(name, manual_reset, initially_set, slot);
  if (rc == named::kErrAlreadyExists && *slot != nullptr) {
    if (existed != nullptr) *existed = true;
    return 0;
  }
  return noteError(rc);
}

int openEventSem(SemHandle* slot, const char* name) {
  *slot = nullptr;
  return noteError(named::OpenEvent(name, slot)) == named::kOk ? 0 : 1;
}

int postEventSem(SemHandle h) { return noteError(named::SetEvent(h)) == named::kOk ? 0 : 1; }

int waitEventSem(SemHandle h, uint32_t timeout_ms) { return noteError(named::WaitEvent(h, timeout_ms)); }

int closeSem(SemHandle h) { return noteError(named::CloseHandle(h)) == named::kOk ? 0 : 1; }

int getRequestArea(RequestArea* view) {
  view->record = nullptr;
  view->mapping = nullptr;
  int rc = named::OpenMapping(kKeeperAreaName, true, &view->mapping);
  if (rc != named::kOk) return rc;
  if (named::MappingSize(view->mapping) < kKeeperRequestSize) {
    named::CloseHandle(view->mapping);
    view->mapping = nullptr;
    return named::kErrInvalidHandle;
  }
  void* p = nullptr;
  rc = named::MapView(view->mapping, true, 0, kKeeperRequestSize, &p);
  if (rc != named::kOk) {
    named::CloseHandle(view->mapping);
    view->mapping = nullptr;
    return rc;
  }
  view->record = static_cast<KeeperRequest*>(p);
  return 0;
}

int freeRequestArea(RequestArea* view) {
  int rc = 0;
  if (view->record != nullptr) rc = named::UnmapView(view->record);
  int closed = named::CloseHandle(view->mapping);
  view->record = nullptr;
  view->mapping = nullptr;
  return rc != 0 ? rc : closed;
}

bool requestPending(const KeeperRequest& r) {
  return std::strncmp(r.command, kRequestPost, sizeof r.command) == 0 && r.status == kRequestPending;
}

int claimRequestRecord(SemHandle mutex, const RequestArea& area, uint32_t mutex_timeout_ms) {
  int64_t give_up = nowMs() + requestClaimBoundMs();
  for (;;) {
    int rc = requestMutexSem(mutex, mutex_timeout_ms);
    if (rc != 0) return rc;
    if (!requestPending(*area.record)) return 0;
    releaseMutexSem(mutex);
    if (nowMs() >= give_up) return named::kErrWaitTimeout;
    sleepMs(kClaimRetryMs);
  }
}

int postKeeperRequest(const char* segment_name, const char* action) {
  KeeperRequest* r = nullptr;
  if (segment_name == nullptr || action == nullptr || std::strlen(segment_name) >= sizeof r->segment_name ||
      std::strlen(action) >= sizeof r->action) {
    // A name or action that does not fit the record is refused before any
    // object is touched.
    return stepFailed("DosGetNamedSharedMem", named::kErrFilenameTooLong);
  }
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 1;
  }
  int rc = requestMutexSem(mutex, named::kInfinite);
  if (rc != 0) {
    closeSem(mutex);
    return stepFailed("DosRequestMutexSem", rc);
  }
  SemHandle event = nullptr;
  if (openEventSem(&event, kKeeperEventName) != 0) {
    releaseMutexSem(mutex);
    closeSem(mutex);
    return stepFailed("DosOpenEventSem", 1);
  }
  RequestArea area;
  rc = getRequestArea(&area);
  if (rc != 0) {
    releaseMutexSem(mutex);
    closeSem(mutex);
    closeSem(event);
    return stepFailed("DosGetNamedSharedMem", rc);
  }
  // The record holds one request: wait until the keeper has taken the last.
  if (requestPending(*area.record)) {
    releaseMutexSem(mutex);
    rc = claimRequestRecord(mutex, area, named::kInfinite);
    if (rc != 0) {
      freeRequestArea(&area);
      closeSem(mutex);
      closeSem(event);
      return stepFailed("DosRequestMutexSem", rc);
    }
  }
  r = area.record;
  std::memset(r->command, 0, sizeof r->command);
  std::memcpy(r->command, kRequestPost, std::strlen(kRequestPost));
  std::memset(r->segment_name, 0, sizeof r->segment_name);
  std::memcpy(r->segment_name, segment_name, std::strlen(segment_name));
  std::memset(r->action, 0, sizeof r->action);
  std::memcpy(r->action, action, std::strlen(action));
  r->status = kRequestPending;
  rc = freeRequestArea(&area);
  if (rc != 0) {
    releaseMutexSem(mutex);
    closeSem(mutex);
    closeSem(event);
    return stepFailed("DosFreeMem", rc);
  }
  rc = postEventSem(event);
  if (rc != 0) {
    releaseMutexSem(mutex);
    closeSem(mutex);
    closeSem(event);
    return stepFailed("DosPostEventSem", rc);
  }
  rc = releaseMutexSem(mutex);
  if (rc != 0) {
    closeSem(mutex);
    closeSem(event);
    return stepFailed("DosReleaseMutexSem", rc);
  }
  rc = closeSem(mutex);
  closeSem(event);
  if (rc != 0) return stepFailed("DosCloseMutexSem", rc);
  sleepMs(postSleepMs());
  return 0;
}

int awaitKeeperRequest() {
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 1;
  }
  RequestArea area;
  int rc = getRequestArea(&area);
  if (rc != 0) {
    closeSem(mutex);
    return stepFailed("DosGetNamedSharedMem", rc);
  }
  rc = claimRequestRecord(mutex, area, requestClaimBoundMs());
  if (rc == 0) releaseMutexSem(mutex);
  freeRequestArea(&area);
  closeSem(mutex);
  return rc == 0 ? 0 : stepFailed("DosRequestMutexSem", rc);
}
