#include "engine/thesaurus/dict_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "engine/base/sys_io.h"
#include "engine/storage/index_guard.h"
#include "engine/thesaurus/cnet_console.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_files.h"

namespace {

enum LockFile { kLk1 = 0, kLk2 = 1, kLk3 = 2 };
const char* const kLockExt[3] = {".lk1", ".lk2", ".lk3"};
const char kLockContent[3][5] = {"CL01", "CL02", "CL03"};

// Errcodes of the steps.
constexpr uint32_t kErrBuildCreate = 800;
constexpr uint32_t kErrBuildOpen = 802;
constexpr uint32_t kErrSwapMarker = 808;
constexpr uint32_t kErrSwapCreate = 806;
constexpr uint32_t kErrSwapOpen = 807;
constexpr uint32_t kErrDeleteCreate = 810;
constexpr uint32_t kErrDeleteOpen2 = 812;
constexpr uint32_t kErrDeleteRemove = 815;
constexpr uint32_t kErrDeleteOpen1 = 817;
constexpr uint32_t kErrReadMarker = 820;
constexpr uint32_t kErrReadOpen = 822;
constexpr uint32_t kErrReleaseBuild = 831;
constexpr uint32_t kErrReleaseSwap = 834;
constexpr uint32_t kErrReleaseMarker = 835;
constexpr uint32_t kErrReleaseDelete1 = 837;
constexpr uint32_t kErrReleaseDelete2 = 838;
constexpr uint32_t kErrReleaseRead = 839;
constexpr uint32_t kErrBadKind = 850;
constexpr uint32_t kErrBadReleaseKind = 851;
// The name or directory handed to the lock routines was not checked.
constexpr uint32_t kErrBadNames = 852;

constexpr int kSwapCycles = 15;
constexpr int kDeleteCycles = 3;
constexpr int kDeleteAttempts = 10;
constexpr unsigned kCycleMs = 1000;

struct LockPaths {
  char path[3][kCnetPathSize];
};

// The lock paths, or false for a pair or names that do not check out.
bool Paths(const char* name, const char* dir, LockPaths* lp, bool* pair) {
  CnetDirs dirs;
  *pair = false;
  if (!vktCnetCheckNames(name, dir, 0, &dirs, nullptr)) return false;
  if (dirs.pair) {
    *pair = true;
    return false;
  }
  for (int i = 0; i < 3; ++i) {
    if (!vktCnetPathIn(lp->path[i], sizeof lp->path[i], dirs.a, name, kLockExt[i])) return false;
  }
  return true;
}

// Creates the lock file with its content unless it exists (a name taken
// meanwhile, or a symlink there, is never written through).
bool Create(const char* path, int file, uint32_t errcode, CnetStatus* st) {
  if (vktCnetFileExists(path)) return true;
  const VktSysTable& sys = vktSys();
  int fd = sys.open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
  if (fd < 0 && errno == EEXIST) return true;
  if (fd < 0) {
    vktCnetSetFile(st, CNET_RC_OPEN, errcode, path);
    return false;
  }
  ssize_t n = sys.write(fd, kLockContent[file], 4);
  sys.close(fd);
  if (n != 4) {
    vktCnetSetFile(st, CNET_RC_WRITE, errcode, path);
    return false;
  }
  return true;
}

// Removes a file that may be absent: only other failures count.
bool RemoveIfThere(const char* path, uint32_t errcode, CnetStatus* st) {
  if (vktSys().unlink(path) == 0 || errno == ENOENT) return true;
  vktCnetSetFile(st, CNET_RC_DELETE, errcode, path);
  return false;
}

// One attempt to hold path; returns the fd, or -1 with *err set and the
// outcome in st (cleared first, so that a successful retry leaves none).
int Attempt(const char* path, bool exclusive, uint32_t errcode, int* err, CnetStatus* st) {
  vktCnetClear(st);
  const VktSysTable& sys = vktSys();
  // Without following a symlink or waiting on a FIFO; a lock is a file.
  int fd = sys.open(path, (exclusive ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK, 0);
  struct stat fst;
  if (fd >= 0 && (sys.fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode))) {
    sys.close(fd);
    fd = -1;
    errno = EINVAL;
  }
  if (fd >= 0) {
    if (sys.flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) {
      *err = 0;
      return fd;
    }
    int e = errno;
    sys.close(fd);
    errno = e;
  }
  *err = errno;
  if (*err == EWOULDBLOCK || *err == EACCES || *err == 0) {
    vktCnetSet(st, CNET_RC_LOCKED, errcode);
  } else if (*err == ENOENT) {
    vktCnetSet(st, CNET_RC_INTEGRITY, errcode + 2);
  } else {
    vktCnetSet(st, CNET_RC_LOCKING, errcode);
  }
  return -1;
}

bool Gone(int err) { return err == 0 || err == ENOENT; }

// Kind 2's wait for the readers to leave .lk1.
int WaitSwap(const char* path, const CnetOptions* opts, CnetStatus* local) {
  bool slept = false;
  int fd = -1;
  int err = 0;
  for (int cycle = 0; cycle < kSwapCycles && fd < 0; ++cycle) {
    fd = Attempt(path, true, kErrSwapOpen, &err, local);
    if (fd < 0 && !Gone(err)) fd = Attempt(path, true, kErrSwapOpen, &err, local);
    if (fd >= 0) break;
    if (Gone(err)) break;
    if (vktCnetProgress(opts)) {
      if (cycle == 0) {
        vktCnetProgressText(opts, "\n");
        vktCnetStampLine(opts, nullptr, "Waiting to lock the dictionary...\n");
      }
      char line[64];
      std::snprintf(line, sizeof line, "          %lusec          \r",
                    static_cast<unsigned long>(kSwapCycles - cycle));
      vktCnetProgressText(opts, line);
    }
    vktSys().sleep_ms(kCycleMs);
    slept = true;
  }
  if (slept && vktCnetProgress(opts)) {
    vktCnetProgressText(opts, "\n");
    vktCnetStampLine(opts, nullptr, fd >= 0 ? "Locked.\n" : "Cannot lock the dictionary.\n");
  }
  return fd;
}

// Kind 3's attempts at .lk1: a missing file lets the deletion go on.
int WaitDelete(const char* path, CnetStatus* local) {
  int err = 0;
  for (int cycle = 0; cycle < kDeleteCycles; ++cycle) {
    for (int i = 0; i < kDeleteAttempts; ++i) {
      int fd = Attempt(path, true, kErrDeleteOpen1, &err, local);
      if (fd >= 0) return fd;
      if (Gone(err)) {
        vktCnetClear(local);
        return -1;
      }
    }
    vktSys().sleep_ms(kCycleMs);
  }
  return -1;
}

// Closes a held handle; false when the close failed.
bool CloseHeld(int* fd) {
  if (*fd < 0) return true;
  int r = vktSys().close(*fd);
  *fd = -1;
  return r == 0;
}

}  // namespace

bool vktCnetLock(int kind, const CnetOptions* opts, const char* name, const char* dir,
                 CnetLockState* ls, CnetStatus* st) {
  LockPaths lp;
  bool pair;
  if (!Paths(name, dir, &lp, &pair)) {
    if (pair) return true;
    vktCnetSet(st, CNET_RC_UNEXPECTED, kErrBadNames);
    return false;
  }
  CnetStatus local;
  vktCnetClear(&local);
  int err = 0;
  switch (kind) {
    case kCnetLockBuild:
      if (!Create(lp.path[kLk2], kLk2, kErrBuildCreate, st)) return false;
      ls->fd[kLk2] = Attempt(lp.path[kLk2], true, kErrBuildOpen, &err, &local);
      break;
    case kCnetLockSwap:
      // The swap is one journaled commit: the dictionary stays complete,
      // old or new, all through it. Its marker stays (and a first build's
      // is made), so that a swap that times out or is killed leaves a
      // dictionary its readers can read.
      if (!Create(lp.path[kLk3], kLk3, kErrSwapMarker, st)) return false;
      if (!Create(lp.path[kLk1], kLk1, kErrSwapCreate, st)) return false;
      ls->fd[kLk1] = WaitSwap(lp.path[kLk1], opts, &local);
      break;
    case kCnetLockDelete:
      if (!RemoveIfThere(lp.path[kLk3], kErrDeleteRemove, st)) return false;
      if (!Create(lp.path[kLk2], kLk2, kErrDeleteCreate, st)) return false;
      ls->fd[kLk2] = Attempt(lp.path[kLk2], true, kErrDeleteOpen2, &err, &local);
      if (ls->fd[kLk2] >= 0) ls->fd[kLk1] = WaitDelete(lp.path[kLk1], &local);
      break;
    case kCnetLockRead:
      if (!vktCnetFileExists(lp.path[kLk3])) {
        vktCnetSetFile(st, CNET_RC_NO_DICTIONARY, kErrReadMarker, lp.path[kLk3]);
        return false;
      }
      ls->fd[kLk1] = Attempt(lp.path[kLk1], false, kErrReadOpen, &err, &local);
      break;
    default:
      vktCnetSet(st, CNET_RC_UNEXPECTED, kErrBadKind);
      return false;
  }
  if (local.retcode != 0) {
    vktCnetSet(st, local.retcode, local.errcode);
    return false;
  }
  // A writer that died in its swap left the commit to whoever comes next.
  return kind == kCnetLockSwap || vktCnetResolve(name, dir, st);
}

bool vktCnetResolve(const char* name, const char* dir, CnetStatus* st) {
  CnetDirs dirs;
  if (!vktCnetCheckNames(name, dir, 0, &dirs, nullptr) || dirs.pair) return true;
  ApiStatus engine{};
  if (vktResolveJournal(name, dirs.a, &engine) == 0) return true;
  vktCnetSetEngine(st, &engine);
  return false;
}

void vktCnetUnlock(int kind, const CnetOptions* opts, const char* name, const char* dir,
                   CnetLockState* ls, CnetStatus* st) {
  (void)opts;
  LockPaths lp;
  bool pair;
  if (!Paths(name, dir, &lp, &pair)) return;
  if (st != nullptr) {
    switch (kind) {
      case kCnetLockBuild:
        if (!CloseHeld(&ls->fd[kLk2])) vktCnetSetFile(st, CNET_RC_CLOSE, kErrReleaseBuild, lp.path[kLk2]);
        break;
      case kCnetLockSwap: {
        bool held = ls->fd[kLk1] >= 0;
        if (!CloseHeld(&ls->fd[kLk1])) {
          vktCnetSetFile(st, CNET_RC_CLOSE, kErrReleaseSwap, lp.path[kLk1]);
        } else if (held) {
          // The dictionary is complete again.
          Create(lp.path[kLk3], kLk3, kErrReleaseMarker, st);
        }
        break;
      }
      case kCnetLockDelete: {
        // The file goes while its lock is still held: a process that opens
        // the name afterwards finds nothing instead of a lock on a file that
        // no longer exists.
        const int files[2] = {kLk1, kLk2};
        const uint32_t codes[2] = {kErrReleaseDelete1, kErrReleaseDelete2};
        for (int i = 0; i < 2; ++i) {
          int f = files[i];
          if (ls->fd[f] < 0) continue;
          if (vktSys().unlink(lp.path[f]) != 0) {
            vktCnetSetFile(st, CNET_RC_DELETE, codes[i], lp.path[f]);
          }
          if (!CloseHeld(&ls->fd[f])) vktCnetSetFile(st, CNET_RC_CLOSE, codes[i], lp.path[f]);
        }
        break;
      }
      case kCnetLockRead:
        if (!CloseHeld(&ls->fd[kLk1])) vktCnetSetFile(st, CNET_RC_CLOSE, kErrReleaseRead, lp.path[kLk1]);
        break;
      default:
        vktCnetSet(st, CNET_RC_UNEXPECTED, kErrBadReleaseKind);
        break;
    }
  }
  for (int& fd : ls->fd) CloseHeld(&fd);
}
