// The tree's one door to the operating system, below the engine and the
// platform layer alike.
//
// Every system call of the engine, of the platform libraries' file work and
// of the tools goes through the table returned by vktSys(). A test may swap
// the table (vktSysSwap) to make a chosen call fail with a chosen errno.
//
// The wrappers retry on EINTR and open with close-on-exec. A rename never
// replaces an existing target (RENAME_NOREPLACE, tested by hand where the
// file system lacks it); replace does.
#ifndef VKT_OS_SYS_CALLS_H_
#define VKT_OS_SYS_CALLS_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

struct VktSysTable {
  int (*open)(const char* path, int flags, mode_t mode);
  ssize_t (*read)(int fd, void* buf, size_t n);
  ssize_t (*write)(int fd, const void* buf, size_t n);
  off_t (*lseek)(int fd, off_t off, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*close)(int fd);
  int (*fsync)(int fd);
  int (*ftruncate)(int fd, off_t len);
  // Renames without replacing: EEXIST when the target exists.
  int (*rename)(const char* from, const char* to);
  int (*unlink)(const char* path);
  int (*mkdir)(const char* path, mode_t mode);
  int (*rmdir)(const char* path);
  int (*stat)(const char* path, struct stat* st);
  int (*statvfs)(const char* path, struct statvfs* st);
  int (*access)(const char* path, int mode);
  DIR* (*opendir)(const char* path);
  struct dirent* (*readdir)(DIR* dir);
  int (*closedir)(DIR* dir);
  int (*fdatasync)(int fd);
  // Advisory lock of an open file description: LOCK_SH, LOCK_EX, LOCK_UN,
  // optionally | LOCK_NB.
  int (*flock)(int fd, int operation);
  // Sleeps ms milliseconds (tests shorten it).
  void (*sleep_ms)(unsigned ms);
  // The same relative to an open directory (dirfd), for names read from
  // records that must stay inside that directory.
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  // Renames without replacing: EEXIST when the target exists.
  int (*renameat)(int from_dirfd, const char* from, int to_dirfd, const char* to);
  int (*unlinkat)(int dirfd, const char* path, int flags);  // AT_REMOVEDIR: a directory
  int (*mkdirat)(int dirfd, const char* path, mode_t mode);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  // A directory stream over an open descriptor, which it takes over.
  DIR* (*fdopendir)(int fd);
  // Renames over an existing target: for an output the caller named and
  // asked to replace, never for the engine's own files.
  int (*replace)(const char* from, const char* to);
  // Reads at an offset without moving the descriptor's position.
  ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
  // Starts writing a file's dirty pages to disk without waiting for them
  // (a hint: a later fdatasync waits for less; nothing becomes durable
  // through it, and a write error stays for that fdatasync to report).
  int (*writeback)(int fd);
  // The entry itself, a link not followed.
  int (*lstat)(const char* path, struct stat* st);
};

// The table in force.
const VktSysTable& vktSys();
// The real system calls.
const VktSysTable& vktSysReal();
// Replaces the table in force (nullptr restores the real one). Test hook.
void vktSysSwap(const VktSysTable* table);

#endif  // VKT_OS_SYS_CALLS_H_
