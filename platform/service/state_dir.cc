// The state directory and the shared file steps (see state_dir.h).
#include "platform/service/state_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/service/errors.h"

namespace svc {

namespace {

constexpr char kStateDirVariable[] = "KQ5QV_STATEDIR";
constexpr char kDefaultStateDir[] = "/var/lib/kq5qv";

std::atomic<unsigned> g_unique_counter{0};

// Needs both the set-group-ID bit and the sharing group, the pair SetDirMode leaves behind, so a
// private 0700 directory that happens to have that group does not count.
bool IsGroupShared(const struct stat& st) {
  gid_t group;
  return (st.st_mode & S_ISGID) != 0 && named::SharingGroup(&group) && st.st_gid == group;
}

int WriteAll(int fd, const char* p, size_t n) {
  // A write may take fewer bytes than asked, so p and n advance by what was taken; an interrupted
  // call repeats with both unchanged.
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return kOk;
}

// Sets the mode of a directory just made: the group's when it exists and
// the caller belongs to it, else the caller's alone.
int SetDirMode(int fd) {
  gid_t group;
  if (named::SharingGroup(&group) && named::CallerInGroup(group)) {
    // The group comes before the mode: 02750 opens the directory to whatever group it has, and
    // chmod drops the set-group-ID bit when an unprivileged caller is outside that group. The bit
    // makes new entries inherit the group.
    if (::fchown(fd, static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd, 02750) != 0) return LastError();
    return kOk;
  }
  return ::fchmod(fd, 0700) == 0 ? kOk : LastError();
}

}  // namespace

// Must run before another call can change errno. An errno of 0 is taken as EIO, so a failure is
// not translated from "no error".
int LastError() { return named::ErrorFromErrno(errno != 0 ? errno : EIO); }

std::string StateDirectory() {
  const char* v = std::getenv(kStateDirVariable);
  return v != nullptr && *v != '\0' ? v : kDefaultStateDir;
}

int OpenStateDir(bool create, Fd* out) {
  std::string path = StateDirectory();
  // The first pass opens or, on ENOENT, makes the directory; the second opens what was made. A
  // second ENOENT is returned instead of creating again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      out->Reset(fd);
      return kOk;
    }
    if (errno == ELOOP || errno == ENOTDIR) return kErrAccessDenied;
    if (errno != ENOENT || !create || attempt > 0) return LastError();
    // EEXIST means another process made it since the open above. Starting at 0700 keeps others out
    // until SetDirMode has chosen the final group and mode.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return LastError();
    Fd made(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!made.valid()) return LastError();
    int rc = SetDirMode(made.get());
    if (rc != kOk) return rc;
  }
  return kErrFileNotFound;
}

int MakeDirAt(int dir_fd, const char* name) {
  if (::mkdirat(dir_fd, name, 0700) != 0) return LastError();
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return LastError();
  return SetDirMode(fd.get());
}

int OpenDirAt(int dir_fd, const char* name, bool create, Fd* out) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      out->Reset(fd);
      return kOk;
    }
    if (errno == ELOOP || errno == ENOTDIR) return kErrAccessDenied;
    if (errno != ENOENT || !create || attempt > 0) return LastError();
    int rc = MakeDirAt(dir_fd, name);
    // Losing the creation race is fine, as the second pass opens the winner's directory.
    if (rc != kOk && rc != named::kErrAlreadyExists) return rc;
  }
  return kErrFileNotFound;
}

int OpenStateSubdir(const char* name, bool create, Fd* out) {
  Fd state;
  int rc = OpenStateDir(create, &state);
  if (rc != kOk) return rc;
  return OpenDirAt(state.get(), name, create, out);
}

int RemoveEntriesAt(int dir_fd) {
  // Opening "." gives the scan its own read position, and closedir then leaves the caller's dir_fd
  // open.
  Fd scan(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = scan.valid() ? ::fdopendir(scan.get()) : nullptr;
  if (d == nullptr) return LastError();
  // The stream owns the descriptor from here, so the guard must let go or it would be closed
  // twice.
  scan.Release();
  // Names are gathered before anything is removed, since deleting entries during readdir can
  // disturb the scan.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& n : names) {
    int rc = RemoveTreeAt(dir_fd, n.c_str());
    if (rc != kOk) return rc;
  }
  return kOk;
}

int RemoveTreeAt(int dir_fd, const char* name) {
  struct stat st;
  // The entry itself is examined, so a symbolic link is unlinked and its target left alone.
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? kOk : LastError();
  bool is_dir = S_ISDIR(st.st_mode);
  if (is_dir) {
    Fd sub(::openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub.valid()) return LastError();
    int rc = RemoveEntriesAt(sub.get());
    if (rc != kOk) return rc;
  }
  if (::unlinkat(dir_fd, name, is_dir ? AT_REMOVEDIR : 0) != 0 && errno != ENOENT) return LastError();
  return kOk;
}

std::string UniqueName(int dir_fd, const std::string& prefix) {
  // With prefix "status.new." and process 4711, the first call gives "status.new.4711.0". The
  // atomic counter keeps threads apart.
  std::string name = prefix + std::to_string(::getpid()) + "." + std::to_string(g_unique_counter.fetch_add(1));
  RemoveTreeAt(dir_fd, name.c_str());
  return name;
}

bool ParseDecimal32(const std::string& s, uint32_t* out) {
  // Ten digits cannot overflow the 64-bit sum; 4294967295 passes and 4294967296 fails the range
  // check below. Leading zeros count towards the ten.
  if (s.empty() || s.size() > 10) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

int64_t NowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

std::string LocalTimeText() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  char buf[64] = "";
  locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c != static_cast<locale_t>(0)) {
    ::strftime_l(buf, sizeof buf, "%a %b %d %H:%M:%S %Y", &tm, c);
    ::freelocale(c);
  }
  return buf;
}

void SleepMs(uint32_t ms) {
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(ms / 1000);
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep stores the time left in ts, so the loop sleeps only the remainder.
  while (::nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

mode_t FileModeIn(int dir_fd, bool group_writes) {
  struct stat st;
  if (::fstat(dir_fd, &st) == 0 && IsGroupShared(st)) return group_writes ? 0660 : 0640;
  return 0600;
}

int RewriteFileAt(int dir_fd, const char* name, const std::string& content, mode_t mode) {
  // The temporary file shares the directory so that the rename stays within one filesystem and
  // readers see either the old content or the new, whole.
  std::string temp = UniqueName(dir_fd, std::string(name) + ".new.");
  Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return LastError();
  // The umask trims the mode given to openat (0660 under 022 becomes 0640), so it is set again
  // exactly.
  int rc = ::fchmod(fd.get(), mode) == 0 ? kOk : LastError();
  if (rc == kOk) rc = WriteAll(fd.get(), content.data(), content.size());
  // Data is synced before the rename; otherwise a crash could leave the name on an incomplete
  // file.
  if (rc == kOk && ::fsync(fd.get()) != 0) rc = LastError();
  fd.Reset();
  if (rc == kOk && ::renameat(dir_fd, temp.c_str(), dir_fd, name) != 0) rc = LastError();
  if (rc != kOk) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return rc;
  }
  ::fsync(dir_fd);
  return kOk;
}

int ReadFileAt(int dir_fd, const char* name, size_t limit, std::string* out) {
  out->clear();
  // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file check then refuses.
  Fd fd(::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return errno == ELOOP ? kErrAccessDenied : LastError();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    // A file of exactly `limit` bytes passes. On refusal, out keeps the chunks read before.
    if (out->size() + static_cast<size_t>(n) > limit) return kErrBadDatabase;
    out->append(buf, static_cast<size_t>(n));
  }
  return kOk;
}

std::string FoldName(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII capitals change, whatever the locale, so UTF-8 bytes stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string FdPath(int dir_fd, const char* name) {
  // Descriptor 7 and "control" give "/proc/self/fd/7/control", which works only in this process
  // and while dir_fd stays open.
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
}

}  // namespace svc
