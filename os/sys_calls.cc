/*
 * Wraps the operating system's calls in plain functions whose addresses fill kRealTable, the table
 * in force until vktSysSwap installs another. Callers go through vktSys(), which loads g_table at
 * each call, so a swap takes effect at the next lookup. Failures come back as the system reports
 * them, through the return value and errno.
 */
#include "os/sys_calls.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace {

int RealOpen(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    // O_CLOEXEC is set in the open itself, so a fork and exec in another thread cannot inherit the
    // descriptor in between.
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

ssize_t RealRead(int fd, void* buf, size_t n) {
  ssize_t r;
  do {
    r = ::read(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t RealPread(int fd, void* buf, size_t n, off_t off) {
  ssize_t r;
  do {
    r = ::pread(fd, buf, n, off);
  } while (r < 0 && errno == EINTR);
  return r;
}

ssize_t RealWrite(int fd, const void* buf, size_t n) {
  ssize_t r;
  // Only a call that wrote nothing is repeated. A signal after some bytes gives a short count,
  // which is returned as it is, so the caller has to write the rest.
  do {
    r = ::write(fd, buf, n);
  } while (r < 0 && errno == EINTR);
  return r;
}

off_t RealLseek(int fd, off_t off, int whence) { return ::lseek(fd, off, whence); }
int RealFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
// Not retried on EINTR: Linux has released the descriptor by then, and a second close could hit
// one that another thread has just opened.
int RealClose(int fd) { return ::close(fd); }
int RealFsync(int fd) {
  int r;
  do {
    r = ::fsync(fd);
  } while (r < 0 && errno == EINTR);
  return r;
}
int RealFdatasync(int fd) {
  int r;
  do {
    r = ::fdatasync(fd);
  } while (r < 0 && errno == EINTR);
  return r;
}
int RealWriteback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Offset 0 with length 0 covers the file through to its end.
  return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  return 0;
#endif
}
int RealFlock(int fd, int op) {
  int r;
  do {
    r = ::flock(fd, op);
  } while (r < 0 && errno == EINTR);
  return r;
}
int RealFtruncate(int fd, off_t len) { return ::ftruncate(fd, len); }

int RealRename(const char* from, const char* to) {
  long r = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0) return 0;
  // ENOSYS means the kernel lacks the call, EINVAL that the file system refuses the flag. Any
  // other error, EEXIST included, is final and keeps its errno.
  if (errno != ENOSYS && errno != EINVAL) return -1;
  // File systems without RENAME_NOREPLACE: test the target, then rename.
  struct stat st;
  // lstat makes a dangling link count as an existing target; stat would miss it and the rename
  // would replace it.
  if (::lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int RealRenameAt(int from_dirfd, const char* from, int to_dirfd, const char* to) {
  long r = ::syscall(SYS_renameat2, from_dirfd, from, to_dirfd, to, RENAME_NOREPLACE);
  if (r == 0) return 0;
  if (errno != ENOSYS && errno != EINVAL) return -1;
  struct stat st;
  if (::fstatat(to_dirfd, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::renameat(from_dirfd, from, to_dirfd, to);
}

int RealOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dirfd, path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int RealUnlinkAt(int dirfd, const char* path, int flags) { return ::unlinkat(dirfd, path, flags); }
int RealMkdirAt(int dirfd, const char* path, mode_t mode) { return ::mkdirat(dirfd, path, mode); }
int RealFstatAt(int dirfd, const char* path, struct stat* st, int flags) {
  return ::fstatat(dirfd, path, st, flags);
}
DIR* RealFdopendir(int fd) { return ::fdopendir(fd); }
int RealReplace(const char* from, const char* to) { return ::rename(from, to); }

int RealUnlink(const char* path) { return ::unlink(path); }
int RealMkdir(const char* path, mode_t mode) { return ::mkdir(path, mode); }
int RealRmdir(const char* path) { return ::rmdir(path); }
int RealStat(const char* path, struct stat* st) { return ::stat(path, st); }
int RealLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int RealStatvfs(const char* path, struct statvfs* st) { return ::statvfs(path, st); }
int RealAccess(const char* path, int mode) { return ::access(path, mode); }
DIR* RealOpendir(const char* path) { return ::opendir(path); }
struct dirent* RealReaddir(DIR* dir) { return ::readdir(dir); }
int RealClosedir(DIR* dir) { return ::closedir(dir); }
void RealSleepMs(unsigned ms) {
  // nanosleep takes seconds and nanoseconds below one billion: 1500 ms becomes 1 s and 500000000
  // ns. After a signal it leaves the remaining time in left, so the loop sleeps only the rest.
  struct timespec left = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Filled by position, so the order must follow the fields of VktSysTable. Swapping two entries of
// the same signature, such as RealFsync and RealClose, would still compile.
const VktSysTable kRealTable = {
    RealOpen,   RealRead,  RealWrite,   RealLseek, RealFstat, RealClose,   RealFsync,
    RealFtruncate, RealRename, RealUnlink, RealMkdir, RealRmdir, RealStat,
    RealStatvfs, RealAccess, RealOpendir, RealReaddir, RealClosedir, RealFdatasync, RealFlock,
    RealSleepMs, RealOpenAt, RealRenameAt, RealUnlinkAt, RealMkdirAt, RealFstatAt, RealFdopendir,
    RealReplace, RealPread, RealWriteback, RealLstat,
};

std::atomic<const VktSysTable*> g_table{&kRealTable};

}  // namespace

const VktSysTable& vktSys() { return *g_table.load(std::memory_order_relaxed); }
const VktSysTable& vktSysReal() { return kRealTable; }
// Only the pointer is kept, so the table must outlive its time in force.
void vktSysSwap(const VktSysTable* table) {
  g_table.store(table ? table : &kRealTable, std::memory_order_relaxed);
}

