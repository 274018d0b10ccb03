// Dictionary locking between processes: three lock files beside the
// dictionary, held with advisory locks that fail at once.
//
//   N.lk1 "CL01"  use lock: shared by readers, exclusive for the build's
//                 swap of the live files and for the deletion
//   N.lk2 "CL02"  writer lock: exclusive for a whole build or deletion
//   N.lk3 "CL03"  completeness marker: exists while the dictionary is
//                 complete (from the first build's swap on, for the swap
//                 is one journaled commit); never locked
//
// A lock file is created (when missing) with mode 0666 less the umask and
// its 4 bytes. An exclusive hold is open(O_RDWR) + flock(LOCK_EX|LOCK_NB), a
// shared one open(O_RDONLY) + flock(LOCK_SH|LOCK_NB). flock locks belong to
// each open file description, so two holds in one process conflict just as
// two processes do. A failed hold gives 531 for error number EWOULDBLOCK,
// EACCES or 0, 541 with the site's errcode + 2 for ENOENT, 530 otherwise.
//
// A DirectoryPair takes and releases no lock. No in-process lock exists;
// exclusion rests on the files alone. Sleeps go through vktSys().sleep_ms.
#ifndef VKT_ENGINE_THESAURUS_DICT_LOCK_H_
#define VKT_ENGINE_THESAURUS_DICT_LOCK_H_

#include "vkt4base.h"

enum CnetLockKind : int {
  kCnetLockBuild = 1,   // the whole build: .lk2
  kCnetLockSwap = 2,    // the build's swap: .lk1 exclusive, waiting up to 15 s
  kCnetLockDelete = 3,  // the deletion: .lk2, then .lk1 for up to 3 s
  kCnetLockRead = 4,    // readers: .lk3 must exist, .lk1 shared
};

// The handles of one export call, -1 when not held.
struct CnetLockState {
  int fd[3] = {-1, -1, -1};  // .lk1, .lk2, .lk3
};

// Takes lock kind for dictionary name in dir; false with the status filled.
// Kinds 1, 3 and 4 then finish a commit a dead writer left (vktCnetResolve).
bool vktCnetLock(int kind, const CnetOptions* opts, const char* name, const char* dir,
                 CnetLockState* ls, CnetStatus* st);

// Finishes a swap that its writer left: the journal of the dictionary's
// word index, which renames the dictionary's files with the index, is rolled
// forward (nothing for a DirectoryPair). False with the engine's status as
// 10000 + retcode, errcode (a damaged journal: 10016/12339).
bool vktCnetResolve(const char* name, const char* dir, CnetStatus* st);

// Releases kind. With a status: the kind's steps (kind 2 then creates .lk3,
// kind 3 removes the lock files it holds). Then, with or without a status,
// every handle still held is closed.
void vktCnetUnlock(int kind, const CnetOptions* opts, const char* name, const char* dir,
                   CnetLockState* ls, CnetStatus* st);

#endif  // VKT_ENGINE_THESAURUS_DICT_LOCK_H_
