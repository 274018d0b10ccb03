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

namespace {

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// now is past t: a change now would be stamped with another time. A file
// system that keeps whole seconds only (both nanoseconds 0) needs the next
// second and one more (some keep two).
bool Past(const struct timespec& now, const struct timespec& t, bool whole_seconds) {
  if (whole_seconds) return now.tv_sec > t.tv_sec + 1;
  return now.tv_sec > t.tv_sec || (now.tv_sec == t.tv_sec && now.tv_nsec > t.tv_nsec);
}

}  // namespace

void vktTakeDirStamp(const struct stat& st, VktDirStamp* stamp) {
  *stamp = VktDirStamp{};
  stamp->dev = st.st_dev;
  stamp->ino = st.st_ino;
  stamp->mtime = st.st_mtim;
  stamp->ctime = st.st_ctim;
  struct timespec now;
  // The clock that file times are taken from (a tick behind the precise
  // one at most).
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
  const bool whole = st.st_mtim.tv_nsec == 0 && st.st_ctim.tv_nsec == 0;
  stamp->trusted = Past(now, st.st_mtim, whole) && Past(now, st.st_ctim, whole);
}

bool vktDirStampShows(const VktDirStamp& stamp, const struct stat& st) {
  return st.st_dev == stamp.dev && st.st_ino == stamp.ino && SameTime(st.st_mtim, stamp.mtime) &&
         SameTime(st.st_ctim, stamp.ctime);
}
