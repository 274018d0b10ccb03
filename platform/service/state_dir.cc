// The state directory and the shared file steps (see state_dir.h).
#include "platform/service/state_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/service/errors.h"

namespace svc {

namespace {

constexpr char kStateDirVariable[] = "KQ5QV_STATEDIR";
constexpr char kDefaultStateDir[] = "/var/lib/kq5qv";

std::atomic<unsigned> g_temp_counter{0};

bool IsGroupShared(const struct stat& st) {
  gid_t group;
  return (st.st_mode & S_ISGID) != 0 && named::SharingGroup(&group) && st.st_gid == group;
}

int WriteAll(int fd, const char* p, size_t n) {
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
    if (::fchown(fd, static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd, 02750) != 0) return LastError();
    return kOk;
  }
  return ::fchmod(fd, 0700) == 0 ? kOk : LastError();
}

}  // namespace

void Fd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int LastError() { return named::ErrorFromErrno(errno != 0 ? errno : EIO); }

std::string StateDirectory() {
  const char* v = std::getenv(kStateDirVariable);
  return v != nullptr && *v != '\0' ? v : kDefaultStateDir;
}

int OpenStateDir(bool create, Fd* out) {
  std::string path = StateDirectory();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) {
      out->Reset(fd);
      return kOk;
    }
    if (errno == ELOOP || errno == ENOTDIR) return kErrAccessDenied;
    if (errno != ENOENT || !create || attempt > 0) return LastError();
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
    if (rc != kOk && rc != named::kErrAlreadyExists) return rc;
  }
  return kErrFileNotFound;
}

mode_t FileModeIn(int dir_fd, bool group_writes) {
  struct stat st;
  if (::fstat(dir_fd, &st) == 0 && IsGroupShared(st)) return group_writes ? 0660 : 0640;
  return 0600;
}

int RewriteFileAt(int dir_fd, const char* name, const std::string& content, mode_t mode) {
  std::string temp = std::string(name) + ".new." + std::to_string(::getpid()) + "." +
                     std::to_string(g_temp_counter.fetch_add(1));
  Fd fd(::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) return LastError();
  int rc = ::fchmod(fd.get(), mode) == 0 ? kOk : LastError();
  if (rc == kOk) rc = WriteAll(fd.get(), content.data(), content.size());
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
    if (out->size() + static_cast<size_t>(n) > limit) return kErrBadDatabase;
    out->append(buf, static_cast<size_t>(n));
  }
  return kOk;
}

std::string FoldName(const std::string& s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string FdPath(int dir_fd, const char* name) {
  return "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
}

}  // namespace svc
