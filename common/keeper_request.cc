// Keeper requests: the record's wrappers and the poster (see keeper_request.h).
#include "common/keeper_request.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/qtsfpmsg.h"
#include "os/byte_order.h"

namespace {

// The slices of the poster's waits for the mutex: a signal or the keeper's
// end is seen within one.
constexpr uint32_t kMutexSliceMs = 50;
// The pauses between looks at a pending request: from the first to the
// last, doubling.
constexpr int64_t kFirstLookPauseUs = 50;
constexpr int64_t kLastLookPauseUs = 5000;
constexpr size_t kTicketOffset = 5;  // in command, after "POST" and its NUL

std::atomic<uint32_t> g_take_bound_ms{kRequestTakeBoundMs};
std::atomic<const volatile std::sig_atomic_t*> g_interrupt{nullptr};

bool interrupted() {
  const volatile std::sig_atomic_t* flag = g_interrupt.load();
  return flag != nullptr && *flag != 0;
}

int64_t nowUs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Sleeps; a signal cuts the pause short (the caller looks at the flag).
void pauseUs(int64_t us) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(us / 1000000);
  ts.tv_nsec = static_cast<long>(us % 1000000) * 1000L;
  ::nanosleep(&ts, nullptr);
}

thread_local int t_last_error = 0;

// Remembers a named-object result for lastSemError() and passes it on.
int noteError(int rc) {
  if (rc != named::kOk) t_last_error = rc;
  return rc;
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

// Tells one request from the others: the process, the moment and a count,
// mixed; never 0 (the ticket of a zeroed record).
uint32_t newTicket() {
  static std::atomic<uint32_t> count{0};
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME, &ts);
  uint64_t x = (static_cast<uint64_t>(::getpid()) << 32) ^ static_cast<uint64_t>(ts.tv_nsec) ^
               (static_cast<uint64_t>(ts.tv_sec) << 20) ^ (static_cast<uint64_t>(count.fetch_add(1)) << 40);
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  uint32_t t = static_cast<uint32_t>(x ^ (x >> 32));
  return t == 0 ? 1 : t;
}

// Waits for the keeper to take the request of `ticket`: the record then
// holds status 1 or a later request (a later poster writes only once ours
// was taken). 0, 258 after requestTakeBoundMs(), or a result of
// takeKeeperMutex.
int awaitTaken(SemHandle mutex, SemHandle event, const RequestArea& area, uint32_t ticket) {
  int64_t give_up = nowUs() + static_cast<int64_t>(requestTakeBoundMs()) * 1000;
  int64_t pause = kFirstLookPauseUs;
  for (;;) {
    // The keeper, woken by the event, takes the mutex that the poster let go.
    pauseUs(pause);
    pause = pause * 2 > kLastLookPauseUs ? kLastLookPauseUs : pause * 2;
    if (interrupted()) return named::kWaitInterrupted;
    int rc = takeKeeperMutex(mutex);
    if (rc != 0) return rc;
    const KeeperRequest& r = *area.record;
    bool taken = !requestPending(r) || requestTicket(r) != ticket;
    if (!taken && event != nullptr) postEventSem(event);
    releaseMutexSem(mutex);
    if (taken) return 0;
    if (nowUs() >= give_up) return named::kErrWaitTimeout;
  }
}

}  // namespace

uint32_t requestTakeBoundMs() { return g_take_bound_ms.load(); }

void setRequestTakeBoundMs(uint32_t ms) { g_take_bound_ms.store(ms == 0 ? kRequestTakeBoundMs : ms); }

void setPosterInterrupt(const volatile std::sig_atomic_t* flag) { g_interrupt.store(flag); }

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

uint32_t requestTicket(const KeeperRequest& r) {
  return vkt::LoadHost32(reinterpret_cast<const unsigned char*>(r.command) + kTicketOffset);
}

uint32_t writePostRequest(KeeperRequest* r, const char* segment_name, const char* action) {
  uint32_t ticket = newTicket();
  // No request while the fields are written: a poster killed half way
  // leaves a record that the next one overwrites.
  std::memset(r->command, 0, sizeof r->command);
  __atomic_signal_fence(__ATOMIC_SEQ_CST);
  std::memset(r->segment_name, 0, sizeof r->segment_name);
  std::memcpy(r->segment_name, segment_name, std::strlen(segment_name));
  std::memset(r->action, 0, sizeof r->action);
  std::memcpy(r->action, action, std::strlen(action));
  r->status = kRequestPending;
  vkt::StoreHost32(reinterpret_cast<unsigned char*>(r->command) + kTicketOffset, ticket);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  std::memcpy(r->command, kRequestPost, std::strlen(kRequestPost));
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  return ticket;
}

bool keeperAlive(SemHandle mutex) { return named::OwnerMarked(mutex); }

bool keeperRunning() {
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0) return false;
  bool alive = keeperAlive(mutex);
  closeSem(mutex);
  return alive;
}

int markKeeperMutex(SemHandle mutex) { return noteError(named::MarkOwner(mutex)); }

int takeKeeperMutex(SemHandle mutex) {
  for (;;) {
    if (!keeperAlive(mutex)) return kKeeperGone;
    if (interrupted()) return named::kWaitInterrupted;
    int rc = requestMutexSem(mutex, kMutexSliceMs);
    if (rc == named::kErrWaitTimeout) continue;
    if (rc != 0) return rc;
    // The keeper may have died while the wait went on: its mutex is then
    // free, and no keeper answers.
    if (keeperAlive(mutex)) return 0;
    releaseMutexSem(mutex);
    return kKeeperGone;
  }
}

int claimRequestRecord(SemHandle mutex, SemHandle event, const RequestArea& area) {
  int64_t give_up = nowUs() + static_cast<int64_t>(requestTakeBoundMs()) * 1000;
  int64_t pause = kFirstLookPauseUs;
  for (;;) {
    int rc = takeKeeperMutex(mutex);
    if (rc != 0) return rc;
    if (!requestPending(*area.record)) return 0;
    // The request's poster may have died between writing it and setting
    // the event: the event is set for it, and the keeper takes it.
    if (event != nullptr) postEventSem(event);
    releaseMutexSem(mutex);
    if (nowUs() >= give_up) return named::kErrWaitTimeout;
    pauseUs(pause);
    pause = pause * 2 > kLastLookPauseUs ? kLastLookPauseUs : pause * 2;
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
  if (openMutexSem(&mutex, kKeeperMutexName) != 0 || !keeperAlive(mutex)) {
    closeSem(mutex);
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 1;
  }
  SemHandle event = nullptr;
  if (openEventSem(&event, kKeeperEventName) != 0) {
    closeSem(mutex);
    return stepFailed("DosOpenEventSem", 1);
  }
  RequestArea area;
  int rc = getRequestArea(&area);
  if (rc != 0) {
    closeSem(mutex);
    closeSem(event);
    return stepFailed("DosGetNamedSharedMem", rc);
  }
  auto fail = [&](const char* step, int code) {
    freeRequestArea(&area);
    closeSem(mutex);
    closeSem(event);
    if (code == kKeeperGone) {
      printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
      return 1;
    }
    return stepFailed(step, code);
  };
  // The record holds one request: wait until the keeper has taken the last.
  rc = claimRequestRecord(mutex, event, area);
  if (rc != 0) return fail("DosRequestMutexSem", rc);
  uint32_t ticket = writePostRequest(area.record, segment_name, action);
  if (postEventSem(event) != 0) {
    releaseMutexSem(mutex);
    return fail("DosPostEventSem", lastSemError());
  }
  rc = releaseMutexSem(mutex);
  if (rc != 0) return fail("DosReleaseMutexSem", rc);
  rc = awaitTaken(mutex, event, area, ticket);
  if (rc != 0) return fail("DosRequestMutexSem", rc);
  rc = freeRequestArea(&area);
  int closed = closeSem(mutex);
  closeSem(event);
  if (rc != 0) return stepFailed("DosFreeMem", rc);
  if (closed != 0) return stepFailed("DosCloseMutexSem", lastSemError());
  return 0;
}

int awaitKeeperRequest() {
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0 || !keeperAlive(mutex)) {
    closeSem(mutex);
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 1;
  }
  SemHandle event = nullptr;
  openEventSem(&event, kKeeperEventName);
  RequestArea area;
  int rc = getRequestArea(&area);
  if (rc != 0) {
    closeSem(mutex);
    closeSem(event);
    return stepFailed("DosGetNamedSharedMem", rc);
  }
  rc = claimRequestRecord(mutex, event, area);
  if (rc == 0) releaseMutexSem(mutex);
  freeRequestArea(&area);
  closeSem(mutex);
  closeSem(event);
  if (rc == kKeeperGone) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 1;
  }
  return rc == 0 ? 0 : stepFailed("DosRequestMutexSem", rc);
}
