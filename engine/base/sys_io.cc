#include "engine/base/sys_io.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

void vktIgnoreFileSizeSignal() {
  static std::atomic<bool> done{false};
  if (!done.exchange(true)) ::signal(SIGXFSZ, SIG_IGN);
}

int vktSyncPath(const char* path, bool directory) {
  const VktSysTable& sys = vktSys();
  int fd = sys.open(path, directory ? O_RDONLY | O_DIRECTORY : O_RDONLY, 0);
  if (fd < 0) return -1;
  int r = directory ? sys.fsync(fd) : sys.fdatasync(fd);
  int saved = errno;
  sys.close(fd);
  errno = saved;
  return r;
}

void vktStartWriteback(const char* path) {
  const VktSysTable& sys = vktSys();
  // Opened without following a link, and without blocking on a FIFO; the
  // files of a directory are opened relative to it.
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK;
  const int fd = sys.open(path, flags, 0);
  if (fd < 0) return;
  struct stat st;
  if (sys.fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    sys.close(fd);
    return;
  }
  if (S_ISREG(st.st_mode)) {
    sys.writeback(fd);
    sys.close(fd);
    return;
  }
  DIR* d = sys.fdopendir(fd);
  if (d == nullptr) {
    sys.close(fd);
    return;
  }
  while (struct dirent* e = sys.readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    const int file = sys.openat(fd, e->d_name, flags, 0);
    if (file < 0) continue;
    struct stat fst;
    if (sys.fstat(file, &fst) == 0 && S_ISREG(fst.st_mode)) sys.writeback(file);
    sys.close(file);
  }
  sys.closedir(d);
}

int vktFileAccess(const char* path, int mode) { return vktSys().access(path, mode); }
