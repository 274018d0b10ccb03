// The service manager's side: installation, start, controls and queries
// (see service_manager.h).
#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/service/errors.h"
#include "platform/service/registry.h"
#include "platform/service/service_db.h"

namespace svc {

// Installs, starts, controls and queries services, which live as directories in a database. A
// manager handle leads to service handles, and a service handle works through the descriptor of
// its directory. StartService passes a locked file through fork and exec into the new process, so
// the lock lasts as long as that process keeps it open and other processes can test for life. The
// status file holds the state last recorded, and QueryServiceStatus corrects it when the lock
// turns out to be free. Controls travel over a Unix socket to the running process.
struct ScHandle {
  bool manager = false;
  Fd services;  // the manager's: the service database
  Fd dir;       // a service's: its directory
  std::string stored_name;
};

namespace {

constexpr uint32_t kStartTimeoutMs = 30000;
constexpr uint32_t kControlTimeoutMs = 30000;
constexpr uint32_t kGoneWaitMs = 3000;
constexpr uint32_t kPollMs = 10;
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";
constexpr char kServicePath[] = "PATH=/usr/local/bin:/usr/bin:/bin";
constexpr int kHighFd = 10;

bool HasLineBreak(const std::string& s) { return s.find('\n') != std::string::npos || s.find('\r') != std::string::npos; }

// The setting's value as an absolute path, for a process that runs in "/".
std::string AbsoluteSetting(const char* name, const char* value) {
  std::string v(value);
  if (std::strcmp(name, "KQ5QV_STATEDIR") == 0 || std::strcmp(name, "KQ5QV_OBJDIR") == 0 ||
      std::strcmp(name, "KQ5QVPATH") == 0) {
    char resolved[PATH_MAX];
    if (::realpath(value, resolved) != nullptr) return resolved;
    // realpath fails for a path that does not exist yet. A relative one is then joined to the
    // working directory: "x/y" in "/home" becomes "/home/x/y".
    if (!v.empty() && v[0] != '/') {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) != nullptr) return std::string(cwd) + "/" + v;
    }
  }
  return v;
}

int RecordSettings(std::vector<std::string>* env) {
  for (const char* name : kRecordedSettings) {
    const char* v = std::getenv(name);
    // The state directory comes from StateDirectory() rather than the variable, so the service is
    // given the one this process uses even when the variable is unset.
    std::string value = std::strcmp(name, "KQ5QV_STATEDIR") == 0 ? StateDirectory() : (v != nullptr ? v : "");
    if (value.empty()) continue;
    std::string entry = std::string(name) + "=" + AbsoluteSetting(name, value.c_str());
    // An entry becomes one line of the configuration file, which has no escaping.
    if (HasLineBreak(entry)) return kErrInvalidParameter;
    env->push_back(entry);
  }
  return kOk;
}

// The configuration of the service `service` and the status of its file.
int LoadConfig(ScHandle* service, StoredConfig* c, struct stat* st) {
  if (service == nullptr || service->manager) return kErrInvalidHandle;
  int dir = service->dir.get();
  std::string text;
  int rc = ReadFileAt(dir, kConfigFile, 1u << 20, &text);
  // A handle can outlive its service, so a missing file is reported as a missing service.
  if (rc != kOk) return rc == kErrFileNotFound ? kErrServiceDoesNotExist : rc;
  // The owner and mode are for StartService, which compares them with the account in the
  // configuration.
  if (::fstatat(dir, kConfigFile, st, AT_SYMLINK_NOFOLLOW) != 0) return LastError();
  return DecodeConfig(text, c);
}

// True when the caller may act for the service's account.
bool CallerActsFor(uid_t account) {
  uid_t me = ::geteuid();
  return me == 0 || me == account;
}

// Waits a little for a process that has reported STOPPED to end.
bool WaitProcessGone(int dir) {
  int64_t give_up = NowMs() + kGoneWaitMs;
  for (;;) {
    if (!ProcessLives(dir)) return true;
    ServiceStatus s;
    // Waiting makes sense only for a process that has recorded STOPPED and is about to exit; with
    // another state the answer is false at once.
    if (ReadStatus(dir, &s) != kOk || s.current_state != kServiceStopped || NowMs() >= give_up) return false;
    SleepMs(kPollMs);
  }
}

// Takes the lock of a service whose process does not live.
int TakeLock(int dir, Fd* lock) {
  // Open for writing because a write lock requires it.
  lock->Reset(::openat(dir, kLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, FileModeIn(dir)));
  if (!lock->valid()) return LastError();
  struct stat st;
  if (::fstat(lock->get(), &st) != 0) return LastError();
  // The open above can succeed on something other than a regular file, which is refused as a lock
  // file.
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  int64_t give_up = NowMs() + kGoneWaitMs;
  for (;;) {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // This kind of lock belongs to the open file description, so the started process inherits it
    // with the descriptor. A classic fcntl lock belongs to the process and does not pass through
    // fork.
    if (::fcntl(lock->get(), F_OFD_SETLK, &fl) == 0) return kOk;
    if (errno != EAGAIN && errno != EACCES) return LastError();
    ServiceStatus s;
    // A previous process that has reported STOPPED gets up to 3 seconds to exit; in another state
    // the service counts as running.
    if (ReadStatus(dir, &s) != kOk || s.current_state != kServiceStopped || NowMs() >= give_up) {
      return kErrServiceAlreadyRunning;
    }
    SleepMs(kPollMs);
  }
}

// Everything the started process needs, prepared before forking.
struct Launch {
  std::vector<std::string> args, env;
  // These point into the strings of `args` and `env`, which must not change once PrepareLaunch has
  // filled them.
  std::vector<char*> argv, envp;
  bool switch_account = false;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
  int lock_fd = -1;
  int dir_fd = -1;
  int report_fd = -1;
  mode_t output_mode = 0600;
};

void PrepareLaunch(const StoredConfig& c, const std::string& stored_name, int lock_fd, int dir_fd, Launch* l) {
  l->args = c.config.command;
  l->env = c.env;
  // Together with the recorded settings and the entries below this is the whole environment;
  // nothing is inherited from whoever starts the service.
  l->env.push_back(kServicePath);
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(c.account, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
    l->env.push_back(std::string("HOME=") + pw.pw_dir);
    l->env.push_back(std::string("LOGNAME=") + pw.pw_name);
  } else {
    l->env.push_back("HOME=/");
  }
  // With descriptor 10 and the stored name "foo" the value is "10:foo". The number holds in the
  // new process because RunChild leaves that descriptor open across exec.
  l->env.push_back(std::string(kDispatchMarker) + "=" + std::to_string(lock_fd) + ":" + stored_name);
  l->uid = c.account;
  l->gid = c.group;
  l->switch_account = ::geteuid() != c.account;  // root starting it for its account
  if (l->switch_account) {
    int n = 64;
    for (int attempt = 0; attempt < 4; ++attempt) {
      l->groups.assign(static_cast<size_t>(n), 0);
      int count = n;
      if (found != nullptr && ::getgrouplist(pw.pw_name, c.group, l->groups.data(), &count) >= 0) {
        l->groups.resize(static_cast<size_t>(count));
        break;
      }
      if (found == nullptr) {
        // Without a passwd entry there is no name to look groups up by, so the service's own group
        // is the only one.
        l->groups.assign(1, c.group);
        break;
      }
      // A getgrouplist that runs out of room leaves the number it needs in `count`: for 80 groups
      // the first try with 64 fails and the next uses 80. Doubling serves when `count` did not
      // grow.
      n = count > n ? count : n * 2;
    }
  }
  // Must follow the last push to `args` and `env`, since a growing vector can move its strings.
  for (std::string& a : l->args) l->argv.push_back(&a[0]);
  l->argv.push_back(nullptr);
  for (std::string& e : l->env) l->envp.push_back(&e[0]);
  l->envp.push_back(nullptr);
  l->lock_fd = lock_fd;
  l->dir_fd = dir_fd;
  l->output_mode = FileModeIn(dir_fd);
}

// The started process, between fork and exec: only async-signal-safe calls.
[[noreturn]] void RunChild(const Launch& l) {
  int err = 0;
  // A blocked signal mask and ignored signals survive exec, so both are reset here; otherwise the
  // starter's settings would reach the service.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
  if (l.switch_account) {
    // The order matters: after setuid the process no longer has the right to change its groups.
    if (::setgroups(l.groups.size(), l.groups.data()) != 0 || ::setgid(l.gid) != 0 || ::setuid(l.uid) != 0) {
      err = errno;
    }
  }
  if (err == 0 && ::chdir("/") != 0) err = errno;
  ::umask(027);
  if (err == 0) {
    // Opened after the account switch, so the output file is created and opened with the service's
    // own rights.
    int in = ::open("/dev/null", O_RDONLY);
    // Opened without waiting for a reader, and only a regular file is taken.
    int out = ::openat(l.dir_fd, kOutputFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK,
                       l.output_mode);
    struct stat st;
    if (out < 0 && errno == ENXIO) errno = EACCES;  // a FIFO nobody reads
    if (out >= 0 && (::fstat(out, &st) != 0 || !S_ISREG(st.st_mode))) {
      ::close(out);
      out = -1;
      errno = EACCES;
    }
    // F_SETFL replaces the status flags, so leaving out O_NONBLOCK ends the mode that was wanted
    // for the open alone.
    if (out >= 0 && ::fcntl(out, F_SETFL, O_WRONLY | O_APPEND) != 0) err = errno;
    if (err == 0 && (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0)) {
      err = errno;
    }
    // If the starter had one of 0 to 2 closed, open may have returned that number, and it must
    // then stay open.
    if (in > 2) ::close(in);
    if (out > 2) ::close(out);
  }
  // Clears close-on-exec on the lock, so that the service keeps holding it. `dir_fd` and
  // `report_fd` keep the flag and close at exec.
  if (err == 0 && ::fcntl(l.lock_fd, F_SETFD, 0) != 0) err = errno;
  if (err == 0) {
    ::execve(l.argv[0], l.argv.data(), l.envp.data());
    err = errno;
  }
  // Reached only after a failure. A successful exec closes `report_fd`, and StartService then
  // reads an end of file instead of a number.
  ssize_t w = ::write(l.report_fd, &err, sizeof err);
  (void)w;
  ::_exit(127);
}

// Replaces the recorded START_PENDING with STOPPED and the error, and hands `err` back so that
// callers can return it directly.
int FailedStart(int dir, uint32_t type, int err) {
  ServiceStatus s;
  s.service_type = type;
  s.current_state = kServiceStopped;
  s.win32_exit_code = static_cast<uint32_t>(err);
  WriteStatus(dir, s);
  return err;
}

// The stored name and the service directory of `name` in the database.
int OpenServiceDir(int services, const std::string& name, Fd* dir, std::string* stored) {
  int rc = CheckServiceName(name);
  if (rc != kOk) return rc;
  *stored = FoldName(name);
  rc = OpenDirAt(services, stored->c_str(), false, dir);
  return rc == kErrFileNotFound ? kErrServiceDoesNotExist : rc;
}

}  // namespace

int OpenSCManager(ScHandle** out) {
  *out = nullptr;
  Fd services;
  int rc = OpenStateSubdir(kServicesDir, true, &services);
  if (rc != kOk) return rc;
  ScHandle* h = new ScHandle;
  h->manager = true;
  h->services = std::move(services);
  *out = h;
  return kOk;
}

int CheckServiceConfig(const ServiceConfig& config) {
  int rc = CheckServiceName(config.name);
  if (rc != kOk) return rc;
  // execve does not search PATH and the process runs in "/", so the program must be given as an
  // absolute path.
  if (config.command.empty() || config.command[0].empty() || config.command[0][0] != '/' ||
      HasLineBreak(config.display_name)) {
    return kErrInvalidParameter;
  }
  for (const std::string& a : config.command) {
    // A NUL would cut the argument short in `argv`, and a line break would split its line in the
    // configuration file.
    if (HasLineBreak(a) || a.find('\0') != std::string::npos) return kErrInvalidParameter;
  }
  return kOk;
}

int CreateService(ScHandle* manager, const ServiceConfig& config, ScHandle** out) {
  *out = nullptr;
  if (manager == nullptr || !manager->manager) return kErrInvalidHandle;
  int rc = CheckServiceConfig(config);
  if (rc != kOk) return rc;
  std::string stored = FoldName(config.name);
  int services = manager->services.get();
  // An early answer for the plain case; when two callers race, the rename below decides.
  if (::faccessat(services, stored.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) return kErrServiceExists;
  StoredConfig c;
  c.config = config;
  if (c.config.display_name.empty()) c.config.display_name = config.name;
  // The creator's effective ids become the account and group the service runs as.
  c.account = ::geteuid();
  c.group = ::getegid();
  rc = RecordSettings(&c.env);
  if (rc != kOk) return rc;

  // Made under a temporary name (upper case: never a stored name) and
  // published whole.
  std::string temp = UniqueName(services, "NEW.");
  rc = MakeDirAt(services, temp.c_str());
  if (rc != kOk) return rc;
  Fd dir;
  rc = OpenDirAt(services, temp.c_str(), false, &dir);
  if (rc == kOk) rc = RewriteFileAt(dir.get(), kConfigFile, EncodeConfig(c), FileModeIn(dir.get()));
  if (rc == kOk) {
    Fd lock(::openat(dir.get(), kLockFile, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, FileModeIn(dir.get())));
    if (!lock.valid()) rc = LastError();
  }
  if (rc == kOk) {
    RegKey* key = nullptr;
    // Made before the rename, so that a service is not published before its registry key exists.
    // On failure `key` is null, which RegCloseKey accepts.
    rc = RegCreateKey(kHkeyLocalMachine, (kServicesKey + config.name).c_str(), &key);
    RegCloseKey(key);
  }
  if (rc == kOk && ::renameat2(services, temp.c_str(), services, stored.c_str(), RENAME_NOREPLACE) != 0) {
    rc = errno == EEXIST ? kErrServiceExists : LastError();
  }
  if (rc != kOk) {
    RemoveTreeAt(services, temp.c_str());
    return rc;
  }
  ScHandle* h = new ScHandle;
  // The descriptor follows the directory through the rename, so it need not be opened again under
  // the stored name.
  h->dir = std::move(dir);
  h->stored_name = stored;
  *out = h;
  return kOk;
}

int OpenService(ScHandle* manager, const char* name, ScHandle** out) {
  *out = nullptr;
  if (manager == nullptr || !manager->manager || name == nullptr) return kErrInvalidHandle;
  Fd dir;
  std::string stored;
  int rc = OpenServiceDir(manager->services.get(), name, &dir, &stored);
  if (rc != kOk) return rc;
  // A directory without a configuration file does not count as an installed service.
  if (::faccessat(dir.get(), kConfigFile, F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? kErrServiceDoesNotExist : LastError();
  }
  ScHandle* h = new ScHandle;
  h->dir = std::move(dir);
  h->stored_name = stored;
  *out = h;
  return kOk;
}

int DeleteService(ScHandle* service) {
  StoredConfig c;
  struct stat st;
  int rc = LoadConfig(service, &c, &st);
  if (rc != kOk) return rc;
  int dir = service->dir.get();
  if (!CallerActsFor(c.account)) return kErrAccessDenied;
  if (ProcessLives(dir) && !WaitProcessGone(dir)) return kErrServiceAlreadyRunning;
  // Done while the service is still in the database, so a failure here leaves it installed and the
  // call can be repeated. A missing key is accepted, since an earlier attempt may have removed it.
  rc = RegDeleteTree(kHkeyLocalMachine, (kServicesKey + c.config.name).c_str());
  if (rc != kOk && rc != kErrFileNotFound) return rc;
  // Out of the database at once, then removed.
  Fd services;
  rc = OpenStateSubdir(kServicesDir, false, &services);
  if (rc != kOk) return rc;
  std::string gone = UniqueName(services.get(), "DEL.");
  // Once renamed, the name is free for a new service even while the old files are still being
  // removed.
  if (::renameat2(services.get(), service->stored_name.c_str(), services.get(), gone.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == ENOENT ? kErrServiceDoesNotExist : LastError();
  }
  return RemoveTreeAt(services.get(), gone.c_str());
}

int QueryServiceStatus(ScHandle* service, ServiceStatus* status) {
  if (service == nullptr || service->manager) return kErrInvalidHandle;
  int dir = service->dir.get();
  int rc = ReadStatus(dir, status);
  if (rc != kOk) return rc;
  if (status->current_state != kServiceStopped && !ProcessLives(dir)) {
    // Keeps the type alone; the other fields described a process that is gone.
    uint32_t type = status->service_type;
    *status = ServiceStatus();
    status->service_type = type;
    status->current_state = kServiceStopped;
    status->win32_exit_code = kErrProcessAborted;
  }
  if (status->current_state == kServiceStopped) status->process_id = 0;
  return kOk;
}

int StartService(ScHandle* service) {
  StoredConfig c;
  struct stat st;
  int rc = LoadConfig(service, &c, &st);
  if (rc != kOk) return rc;
  int dir = service->dir.get();
  // The configuration runs a program as its account: only while that
  // account owns it and nobody else may change it.
  if (st.st_uid != c.account || (st.st_mode & 022) != 0) return kErrAccessDenied;
  if (!CallerActsFor(c.account)) return kErrAccessDenied;
  Fd lock;
  // Comes before the status is written, so a second starter fails here and cannot overwrite the
  // status of the first.
  rc = TakeLock(dir, &lock);
  if (rc != kOk) return rc;
  // Descriptors the child keeps stay clear of 0, 1 and 2.
  Fd high_lock(::fcntl(lock.get(), F_DUPFD_CLOEXEC, kHighFd));
  Fd high_dir(::fcntl(dir, F_DUPFD_CLOEXEC, kHighFd));
  if (!high_lock.valid() || !high_dir.valid()) return LastError();
  // Does not release the lock, because `high_lock` refers to the same open file description.
  lock.Reset();
  Launch launch;
  PrepareLaunch(c, service->stored_name, high_lock.get(), high_dir.get(), &launch);

  ServiceStatus s;
  s.service_type = c.config.service_type;
  s.current_state = kServiceStartPending;
  // Recorded before the fork, so that it cannot overwrite a status the new process writes.
  rc = WriteStatus(dir, s);
  if (rc != kOk) return rc;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return FailedStart(dir, s.service_type, LastError());
  Fd report_read(pipe_fds[0]);
  // pipe2 may return a number from 0 to 2, which RunChild replaces with the standard streams, so
  // the write end is moved up.
  Fd report_write(::fcntl(pipe_fds[1], F_DUPFD_CLOEXEC, kHighFd));
  ::close(pipe_fds[1]);
  if (!report_write.valid()) return FailedStart(dir, s.service_type, LastError());
  launch.report_fd = report_write.get();

  pid_t pid = ::fork();
  if (pid < 0) return FailedStart(dir, s.service_type, LastError());
  if (pid == 0) {
    // Two forks: the service belongs to no session of the starter's and is
    // nobody's child.
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) RunChild(launch);
    if (grandchild < 0) {
      int err = errno;
      ssize_t w = ::write(launch.report_fd, &err, sizeof err);
      (void)w;
    }
    ::_exit(0);
  }
  // The read below sees an end of file only when all write ends are closed; a copy kept here would
  // make it wait for ever.
  report_write.Reset();
  int wstatus = 0;
  // Reaps the intermediate child, which exits right after the second fork.
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    n = ::read(report_read.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  high_lock.Reset();  // the process holds the lock from here on
  // A full int means that a step before exec, or exec itself, failed; an end of file means the
  // program was started.
  if (n == static_cast<ssize_t>(sizeof err)) return FailedStart(dir, s.service_type, named::ErrorFromErrno(err));

  // Returns once the dispatcher has connected (it records its process).
  int64_t give_up = NowMs() + kStartTimeoutMs;
  for (;;) {
    ServiceStatus now;
    rc = ReadStatus(dir, &now);
    // A state other than START_PENDING is enough, even STOPPED: a service that has already
    // finished still counts as started.
    if (rc == kOk && (now.process_id != 0 || now.current_state != kServiceStartPending)) return kOk;
    if (!ProcessLives(dir) || NowMs() >= give_up) return kErrServiceRequestTimeout;
    SleepMs(kPollMs);
  }
}

int ControlService(ScHandle* service, uint32_t control, ServiceStatus* status) {
  if (service == nullptr || service->manager) return kErrInvalidHandle;
  // 128 to 255 is the Win32 range for controls that a service defines itself.
  if (!((control >= kControlStop && control <= kControlShutdown) || (control >= 128 && control <= 255))) {
    return kErrInvalidParameter;
  }
  int rc = QueryServiceStatus(service, status);
  if (rc != kOk) return rc;
  if (status->current_state == kServiceStopped) return kErrServiceNotActive;
  rc = ControlAllowed(*status, control);
  if (rc != kOk) return rc;
  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return LastError();
  struct sockaddr_un addr;
  rc = ControlAddress(service->dir.get(), &addr);
  if (rc != kOk) return rc;
  if (::connect(sock.get(), reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno == EACCES || errno == EPERM) return kErrAccessDenied;
    // The process holds its lock but cannot be reached on the socket, for instance because it is
    // not listening yet.
    return kErrServiceCannotAcceptCtrl;
  }
  struct timeval tv;
  // 30000 / 1000 gives 30 seconds. The limit applies to a single send or receive, not to the
  // exchange as a whole.
  tv.tv_sec = kControlTimeoutMs / 1000;
  tv.tv_usec = 0;
  ::setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  unsigned char request[kControlRequestSize];
  std::memcpy(request, &control, sizeof control);
  unsigned char reply[kControlReplySize];
  // A timeout and a connection closed early look the same here, and both give the same result.
  if (!WriteExact(sock.get(), request, sizeof request) || !ReadExact(sock.get(), reply, sizeof reply)) {
    return kErrServiceRequestTimeout;
  }
  int result = 0;
  // Overwrites the status read from the file with the one the service sent, whatever `result`
  // says.
  DecodeReply(reply, &result, status);
  return result;
}

int CloseServiceHandle(ScHandle* handle) {
  if (handle == nullptr) return kErrInvalidHandle;
  delete handle;
  return kOk;
}

int WaitWhilePending(ScHandle* service, uint32_t pending_state, uint32_t pause_ms, uint32_t limit_ms,
                     ServiceStatus* status) {
  int64_t give_up = NowMs() + limit_ms;
  for (;;) {
    int rc = QueryServiceStatus(service, status);
    if (rc != kOk) return rc;
    // 0 means that the state has changed, not that the wanted one was reached, so the caller must
    // look at `*status`. The test precedes the time limit, so a limit of 0 still makes one query.
    if (status->current_state != pending_state) return kOk;
    if (NowMs() >= give_up) return kErrServiceRequestTimeout;
    SleepMs(pause_ms);
  }
}

}  // namespace svc
