// The service's side of the service manager: the dispatcher, the handler
// registration and the status reports (see service_manager.h).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/service/errors.h"
#include "platform/service/service_db.h"
#include "platform/service/service_manager.h"

namespace svc {

namespace {

// Runs a service inside a process that the manager started: one thread answers control requests on
// a Unix socket while a second runs the service's main. StartServiceCtrlDispatcher checks the
// start through Connect, opens the socket through Listen and publishes g_dispatcher before the
// service thread exists. That thread then calls RegisterServiceCtrlHandler, followed by
// SetServiceStatus with the handle it got. Both threads meet in one Dispatcher, whose mutex guards
// the handler, the status and the stopped flag. Reporting kServiceStopped, or main returning, ends
// the loop.
constexpr uint32_t kPollMs = 100;
constexpr int kRequestTimeoutSeconds = 5;
constexpr uint32_t kMainEndWaitMs = 10000;
constexpr int kListenBacklog = 8;

struct Dispatcher {
  // Guards handler, status and stopped; main_done is atomic instead because the dispatcher loop
  // reads it without this lock.
  std::mutex mu;
  std::string stored_name;
  std::string argv0;  // the name the service's main gets
  Fd dir;
  Fd lock;
  Fd listener;
  HandlerFunction handler = nullptr;
  ServiceStatus status;
  bool stopped = false;
  std::atomic<bool> main_done{false};
};

// Set once and neither freed nor reset after a successful start, so the status handle and a
// detached service thread can go on using it.
Dispatcher* g_dispatcher = nullptr;

// Checks the marker of a process the manager started as `name` and opens
// its service directory.
int Connect(const char* name, Dispatcher* d) {
  const char* marker = std::getenv(kDispatchMarker);
  if (marker == nullptr || name == nullptr) return kErrFailedServiceControllerConnect;
  char* end = nullptr;
  long fd = std::strtol(marker, &end, 10);
  // The marker reads "<fd>:<folded name>". With "7:abc", strtol gives 7 and stops at the colon, so
  // end + 1 is "abc", which must equal the folded form of the caller's name.
  if (end == marker || *end != ':' || fd < 0 || fd > 65535 || FoldName(name) != end + 1) {
    return kErrFailedServiceControllerConnect;
  }
  Fd services;
  if (OpenStateSubdir(kServicesDir, false, &services) != kOk || OpenDirAt(services.get(), end + 1, false, &d->dir) != kOk) {
    return kErrFailedServiceControllerConnect;
  }
  // The descriptor must be the one the manager handed on: this service's
  // lock file.
  struct stat held, file;
  if (::fstat(static_cast<int>(fd), &held) != 0 || ::fstatat(d->dir.get(), kLockFile, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
      held.st_dev != file.st_dev || held.st_ino != file.st_ino) {
    return kErrFailedServiceControllerConnect;
  }
  d->stored_name = end + 1;
  // Ownership of the descriptor is taken only after device and inode have matched, so a failed
  // check leaves the caller's descriptor open.
  d->lock.Reset(static_cast<int>(fd));
  ::fcntl(d->lock.get(), F_SETFD, FD_CLOEXEC);
  ::unsetenv(kDispatchMarker);
  return kOk;
}

int Listen(Dispatcher* d) {
  struct stat st;
  // A socket file left from an earlier run would make bind fail with EADDRINUSE, so it is removed
  // first; anything else under that name is refused and left alone.
  if (::fstatat(d->dir.get(), kControlSocket, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (!S_ISSOCK(st.st_mode)) return kErrAccessDenied;
    ::unlinkat(d->dir.get(), kControlSocket, 0);
  }
  d->listener.Reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!d->listener.valid()) return LastError();
  struct sockaddr_un addr;
  int rc = ControlAddress(d->dir.get(), &addr);
  if (rc != kOk) return rc;
  if (::bind(d->listener.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return LastError();
  // The mode is set between bind and listen: until listen runs, connection attempts are refused,
  // so no client gets in under the mode that bind gave the file.
  if (::fchmodat(d->dir.get(), kControlSocket, FileModeIn(d->dir.get(), true), 0) != 0) return LastError();
  if (::listen(d->listener.get(), kListenBacklog) != 0) return LastError();
  return kOk;
}

// Root, the service's own account and the accounts of the group may send
// controls.
bool PeerAllowed(int sock) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == 0 || cred.uid == ::geteuid() || named::AccountInSharingGroup(cred.uid);
}

void Answer(Dispatcher* d, int sock) {
  // Clients are served one at a time on the dispatcher thread; the timeouts keep a silent one from
  // blocking a receive or send for more than five seconds.
  struct timeval tv;
  tv.tv_sec = kRequestTimeoutSeconds;
  tv.tv_usec = 0;
  ::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  unsigned char request[kControlRequestSize];
  if (!ReadExact(sock, request, sizeof request)) return;
  uint32_t control;
  std::memcpy(&control, request, sizeof control);
  int result = kOk;
  HandlerFunction handler = nullptr;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    handler = d->handler;
    if (!PeerAllowed(sock)) {
      result = kErrAccessDenied;
    } else if (handler == nullptr || d->stopped) {
      result = kErrServiceCannotAcceptCtrl;
    } else {
      result = ControlAllowed(d->status, control);
    }
  }
  // Called without the lock, because a handler may report through SetServiceStatus, which takes
  // the same non-recursive mutex. The status is read again afterwards, so the reply shows what the
  // handler reported.
  if (result == kOk) handler(control);
  ServiceStatus now;
  {
    std::lock_guard<std::mutex> lock(d->mu);
    now = d->status;
  }
  now.process_id = now.current_state == kServiceStopped ? 0 : static_cast<uint32_t>(::getpid());
  unsigned char reply[kControlReplySize];
  EncodeReply(result, now, reply);
  WriteExact(sock, reply, sizeof reply);
}

// Blocks the signals this thread need not see, so that they reach the
// service's own thread; faults stay with the thread that causes them.
void BlockAsyncSignals() {
  sigset_t set;
  sigfillset(&set);
  for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT}) sigdelset(&set, sig);
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

struct StatusHandle {
  Dispatcher* d;
};

int StartServiceCtrlDispatcher(const char* name, ServiceMainFunction main) {
  // One dispatcher per process: the pointer stays set after the loop has ended, so a later call is
  // refused too.
  if (g_dispatcher != nullptr) return kErrInvalidParameter;
  Dispatcher* d = new Dispatcher;
  int rc = Connect(name, d);
  if (rc == kOk) rc = Listen(d);
  if (rc == kOk) rc = ReadStatus(d->dir.get(), &d->status);
  if (rc == kOk) {
    d->status.process_id = static_cast<uint32_t>(::getpid());
    rc = WriteStatus(d->dir.get(), d->status);
  }
  if (rc != kOk) {
    delete d;
    return rc;
  }
  g_dispatcher = d;
  d->argv0 = name;
  std::thread service;
  try {
    service = std::thread([d, main] {
      char* argv[] = {&d->argv0[0], nullptr};
      main(1, argv);
      d->main_done = true;
    });
  } catch (const std::system_error&) {
    return named::kErrNotEnoughMemory;
  }
  // Must follow the creation of the service thread, since a new thread inherits its creator's
  // signal mask and would otherwise start with these signals blocked.
  BlockAsyncSignals();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(d->mu);
      if (d->stopped) break;
    }
    if (d->main_done) break;
    struct pollfd p = {d->listener.get(), POLLIN, 0};
    int n = ::poll(&p, 1, static_cast<int>(kPollMs));
    // Covers both a timeout and a poll interrupted by a signal; either way the end conditions are
    // looked at again, at the latest every 100 ms.
    if (n <= 0) continue;
    Fd sock(::accept4(d->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (sock.valid()) Answer(d, sock.get());
  }
  d->listener.Reset();
  ::unlinkat(d->dir.get(), kControlSocket, 0);
  // Main may still be cleaning up after it reported stopped, so it gets up to 100 sleeps of 100 ms
  // before its thread is detached.
  for (uint32_t waited = 0; !d->main_done && waited < kMainEndWaitMs; waited += kPollMs) SleepMs(kPollMs);
  if (d->main_done) {
    service.join();
  } else {
    service.detach();  // ends with the process; its state stays valid
  }
  return kOk;
}

int RegisterServiceCtrlHandler(const char* name, HandlerFunction handler, StatusHandle** out) {
  *out = nullptr;
  Dispatcher* d = g_dispatcher;
  if (d == nullptr) return kErrFailedServiceControllerConnect;
  if (name == nullptr || FoldName(name) != d->stored_name) return kErrServiceDoesNotExist;
  std::lock_guard<std::mutex> lock(d->mu);
  d->handler = handler;
  // A single static handle serves the process: registering again replaces the handler and returns
  // the same pointer, which the caller must not free.
  static StatusHandle handle;
  handle.d = d;
  *out = &handle;
  return kOk;
}

int SetServiceStatus(StatusHandle* handle, const ServiceStatus& status) {
  if (handle == nullptr || handle->d == nullptr) return kErrInvalidHandle;
  if (status.current_state < kServiceStopped || status.current_state > kServicePaused) return kErrInvalidParameter;
  Dispatcher* d = handle->d;
  std::lock_guard<std::mutex> lock(d->mu);
  // Stopped is final: once it has been reported, every further report fails, and the flag is set
  // even when writing the status file failed.
  if (d->stopped) return kErrInvalidHandle;
  d->status = status;
  ServiceStatus recorded = status;
  // Only the recorded copy gets the process id; the status in memory keeps the caller's value, and
  // Answer fills in the id for each reply.
  recorded.process_id = status.current_state == kServiceStopped ? 0 : static_cast<uint32_t>(::getpid());
  int rc = WriteStatus(d->dir.get(), recorded);
  if (status.current_state == kServiceStopped) d->stopped = true;
  return rc;
}

}  // namespace svc
