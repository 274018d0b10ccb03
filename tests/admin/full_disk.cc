// A full file system for kq5qv, preloaded (LD_PRELOAD) by the shell tests:
// writes into files under one directory fail with ENOSPC once a number of
// bytes has been written there, as on a file system that has filled up.
//   KQ5_FULL_DIR=dir     the directory (a file whose path begins with
//                        "dir/"; the path of a descriptor as the system
//                        names it, so a file without a name counts too)
//   KQ5_FULL_AFTER=n     bytes written there before it is full (default 0)
// write, pwrite, writev and the reservations (fallocate, posix_fallocate)
// are refused; a write that would pass the limit writes what still fits.
// Once it is full, statvfs of the directory or of a path under it reports
// no free block, so that a refused write is not taken for a file size
// limit.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// The build hides symbols by default; these replace the C library's.
#define FULL_DISK_EXPORT __attribute__((visibility("default")))

namespace {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

long long g_written = 0;

// Whether path is the full directory or lies under it.
bool inFullDir(const char* path) {
  const char* dir = std::getenv("KQ5_FULL_DIR");
  if (dir == nullptr || *dir == '\0' || path == nullptr) return false;
  std::string prefix = dir;
  while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
  if (std::strcmp(path, prefix.c_str()) == 0) return true;
  prefix += '/';
  return std::strncmp(path, prefix.c_str(), prefix.size()) == 0;
}

// Whether fd is a file under the full directory.
bool underFullDir(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::strchr(target, '/') != nullptr && inFullDir(target) &&
         std::strcmp(target, std::getenv("KQ5_FULL_DIR")) != 0;
}

long long limit() {
  const char* after = std::getenv("KQ5_FULL_AFTER");
  return after != nullptr ? std::atoll(after) : 0;
}

// The bytes of a write of n that still fit: n when fd is elsewhere, 0
// (errno ENOSPC) when the directory is full.
size_t room(int fd, size_t n) {
  if (n == 0 || !underFullDir(fd)) return n;
  long long left = limit() > g_written ? limit() - g_written : 0;
  if (left == 0) errno = ENOSPC;
  return static_cast<size_t>(static_cast<long long>(n) < left ? static_cast<long long>(n) : left);
}

}  // namespace

extern "C" {

FULL_DISK_EXPORT ssize_t write(int fd, const void* buf, size_t n) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  size_t take = room(fd, n);
  if (take == 0 && n != 0) return -1;
  ssize_t w = real(fd, buf, take);
  if (w > 0 && underFullDir(fd)) g_written += w;
  return w;
}

FULL_DISK_EXPORT ssize_t pwrite(int fd, const void* buf, size_t n, off_t off) {
  static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  size_t take = room(fd, n);
  if (take == 0 && n != 0) return -1;
  ssize_t w = real(fd, buf, take, off);
  if (w > 0 && underFullDir(fd)) g_written += w;
  return w;
}

FULL_DISK_EXPORT ssize_t pwrite64(int fd, const void* buf, size_t n, off_t off) { return pwrite(fd, buf, n, off); }

FULL_DISK_EXPORT ssize_t writev(int fd, const struct iovec* iov, int count) {
  static auto real = next<ssize_t (*)(int, const struct iovec*, int)>("writev");
  size_t n = 0;
  for (int i = 0; i < count; ++i) n += iov[i].iov_len;
  if (n != 0 && room(fd, n) != n) {
    errno = ENOSPC;
    return -1;
  }
  ssize_t w = real(fd, iov, count);
  if (w > 0 && underFullDir(fd)) g_written += w;
  return w;
}

FULL_DISK_EXPORT int fallocate(int fd, int mode, off_t off, off_t len) {
  static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
  if (len > 0 && room(fd, static_cast<size_t>(len)) != static_cast<size_t>(len)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, mode, off, len);
}

FULL_DISK_EXPORT int posix_fallocate(int fd, off_t off, off_t len) {
  static auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
  if (len > 0 && room(fd, static_cast<size_t>(len)) != static_cast<size_t>(len)) return ENOSPC;
  return real(fd, off, len);
}

FULL_DISK_EXPORT int statvfs(const char* path, struct statvfs* out) {
  static auto real = next<int (*)(const char*, struct statvfs*)>("statvfs");
  int rc = real(path, out);
  if (rc == 0 && g_written >= limit() && inFullDir(path)) {
    out->f_bfree = 0;
    out->f_bavail = 0;
  }
  return rc;
}

}  // extern "C"
