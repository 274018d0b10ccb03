#include "engine/index/index_move.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/index/index_errors.h"
#include "engine/index/index_delete.h"
#include "engine/index/work_files.h"
#include "engine/index/index_trace.h"
#include "engine/base/bridge.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/export_frame.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/index_guard.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"
#include "engine/base/trace.h"

namespace {

constexpr size_t kMaxName = 2047;        // above is refused
constexpr size_t kMaxDir = 2048;         // this or more is refused
constexpr size_t kMaxNamePlusDir = 2046;  // above is refused

constexpr const char* kLetters[2] = {"KPLQ", "MRNS"};
constexpr const char* kSubnames[2] = {"Full", "Item"};
constexpr uint8_t kBits[2] = {VKT_PROCESSED_FULL, VKT_PROCESSED_ITEM};

bool BadName(const char* s) { return s == nullptr || s[0] == '\0' || std::strlen(s) > kMaxName; }

// A FileSet of the text sub-index's main part of (name, dir): the one that
// names the index directory and the index's own files.
bool IndexSet(FileSet* fs, const char* name, const char* dir, ApiStatus* st) {
  return vktInitFileSet(fs, name, dir, 0, 0, kLetters[0], kSubnames[0], st) == 0;
}

// The index directory of (name, dir) into out; false with st set.
bool IndexDirName(char out[kVktFileNameSize], const char* name, const char* dir, ApiStatus* st) {
  std::unique_ptr<FileSet> fs(new FileSet);
  return IndexSet(fs.get(), name, dir, st) &&
         vktIndexFileName(out, fs.get(), kVktFileDirectory | 2, st) >= 0;
}

// Copies the index's stop-word table file when the source has one.
void CopyStopWords(const char* idxname, const char* idxdir, const char* newname,
                   const char* newdir, ApiStatus* st) {
  std::unique_ptr<FileSet> from(new FileSet), to(new FileSet);
  char src[kVktFileNameSize], dst[kVktFileNameSize];
  if (!IndexSet(from.get(), idxname, idxdir, st) || !IndexSet(to.get(), newname, newdir, st) ||
      vktIndexFileName(src, from.get(), kVktFileStopWords, st) < 0 ||
      vktIndexFileName(dst, to.get(), kVktFileStopWords, st) < 0) {
    return;
  }
  if (vktFileAccess(src, 0) == 0) vktCopyFile(src, dst, st);
}

// Removes the index directory made for a copy that copied nothing.
void RemoveEmptyIndexDir(const char* newname, const char* newdir) {
  std::unique_ptr<FileSet> fs(new FileSet);
  VktScratchStatus s;
  char path[kVktFileNameSize];
  if (!IndexSet(fs.get(), newname, newdir, s.get()) ||
      vktIndexFileName(path, fs.get(), kVktFileDirectory | 2, s.get()) < 0) {
    return;
  }
  vktSys().rmdir(path);
}

// Step 4 of the move: the copy of both sub-indexes and of the stop-word
// file into a new index directory. true when at least one sub-index was
// copied and nothing failed.
bool CopyWholeIndex(const char* idxname, const char* idxdir, const char* newname,
                    const char* newdir, ApiStatus* gsp) {
  for (int s = 0; s < 2; ++s) {
    ApiStatus local{};
    vktBridge(&local, [&] {
      VKT_copyIndex(idxname, idxdir, kLetters[s], kSubnames[s], newname, newdir, &local);
    });
    if (local.retcode == VKT_RC_NO_INDEX) continue;
    if (local.retcode != 0) {
      std::memcpy(gsp, &local, sizeof *gsp);
      return false;
    }
    gsp->processed_index |= kBits[s];
  }
  if (gsp->processed_index == 0) {
    RemoveEmptyIndexDir(newname, newdir);
    vktSetStatus(gsp, VKT_RC_NO_INDEX, 0);
    return false;
  }
  CopyStopWords(idxname, idxdir, newname, newdir, gsp);
  return !vktStatusFailed(gsp);
}

}  // namespace

int vktMakeIndexDir(const char* newname, const char* newdir, ApiStatus* st) {
  std::unique_ptr<FileSet> fs(new FileSet);
  char path[kVktFileNameSize];
  if (!IndexSet(fs.get(), newname, newdir, st) ||
      vktIndexFileName(path, fs.get(), kVktFileDirectory | 2, st) < 0) {
    return -1;
  }
  if (vktFileAccess(path, 0) == 0) {
    vktSetFileStatus(st, VKT_RC_MKDIR, kVktErrMakeIndexDir, path, nullptr, EEXIST);
    return -1;
  }
  if (vktSys().mkdir(path, kVktDirMode) != 0) {
    vktSetErrnoStatus(st, VKT_RC_MKDIR, kVktErrMakeIndexDir, path);
    return -1;
  }
  return 0;
}

void VKT_copyIndex(const char* idxname, const char* idxdir, const char* letters,
                   const char* subname, const char* newname, const char* newdir, ApiStatus* st) {
  vktIndexTraceTitle("VKT_copyIndex start");
  vktIndexTraceString("idxname", idxname);
  vktIndexTraceString("idxdir", idxdir);
  vktIndexTraceString("newname", newname);
  vktIndexTraceString("newdir", newdir);
  vktIndexTraceParam("gsp", st, 4);
  if (BadName(idxname) || BadName(newname)) {
    vktSetStatus(st, VKT_RC_INDEX_NAME, kVktErrCopyName);
  } else if (idxdir == nullptr || std::strlen(idxdir) >= kMaxDir) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrCopyDir);
  } else if (newdir == nullptr || std::strlen(newdir) >= kMaxDir) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrCopyNewDir);
  } else {
    std::unique_ptr<FileSet[]> from(new FileSet[4]), to(new FileSet[4]);
    if (vktInitPartSets(from.get(), idxname, idxdir, letters, subname, st) == 0 &&
        vktInitPartSets(to.get(), newname, newdir, letters, subname, st) == 0) {
      from[0].flags |= kVktSetHeaderUnread;
      if (!vktPartExists(&from[0], st)) {
        vktSetStatus(st, VKT_RC_NO_INDEX, kVktErrCopyNoIndex);
      } else {
        for (int i = 0; i < 4 && !vktStatusFailed(st); ++i) {
          if (i > 0 && !vktPartExists(&from[i], st)) continue;
          if (vktStatusFailed(st)) break;
          // A part and its X-index share the part directory.
          if (from[i].selector == 0 && vktEnsureIndexDir(&to[i], st) != 0) break;
          vktCopyIndexFiles(&from[i], &to[i], st);
        }
      }
    }
  }
  vktIndexTraceTitle("VKT_copyIndex end");
}

extern "C" {

VKT_EXPORT void VKT_moveIndex(char function, const char* idxname, const char* idxdir,
                              const char* targetname, ApiStatus* gsp) {
  if (gsp == nullptr) return;
  VktExportFrame f("VKTmoveIndex", gsp, VktFrameKind::kOpensUnit);
  f.ShowProcessedIndex();
  f.Param("function", &function, 1);
  if (idxname != nullptr) f.ParamString("idxname", idxname);
  if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
  if (targetname != nullptr) f.ParamString("targetname", targetname);
  f.Param("gsp", gsp, 4);
  vktBinTraceMoveIndex(function, idxname, idxdir, targetname, gsp);
  f.ClearStatus();
  vktBridge(gsp, [&] {
    if (idxname == nullptr || idxdir == nullptr || targetname == nullptr) {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrMoveNames);
      return;
    }
    if (std::strlen(idxname) + std::strlen(idxdir) > kMaxNamePlusDir ||
        std::strlen(targetname) > kMaxName) {
      vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrMoveNameLen);
      return;
    }
    const char* newname = idxname;
    const char* newdir = targetname;
    if (function == 'R') {
      newname = targetname;
      newdir = idxdir;
    } else if (function != 'C' && function != 'M') {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrMoveFunction);
      return;
    }
    // The source and the target are maintained alike: neither may change
    // under the copy or move.
    VktMaintenanceLock source_lock, target_lock;
    if (source_lock.Acquire(idxname, idxdir, kVktLockAll, gsp) != 0) return;
    const bool same = std::strcmp(idxname, newname) == 0 && std::strcmp(idxdir, newdir) == 0;
    if (!same && target_lock.Acquire(newname, newdir, kVktLockAll, gsp) != 0) return;
    if (function != 'C') {
      ApiStatus local{};
      {
        // The readers of both directories wait for the rename: none opens
        // half of the index at one name and the rest at none.
        VktWriterGate gate(idxdir, newdir);
        vktRenameIndexDir(idxname, idxdir, newname, newdir, &local);
      }
      if (local.retcode == 0) {
        // One rename did it; it lasts once both directories are synced.
        if (vktSyncPath(idxdir, true) != 0 || vktSyncPath(newdir, true) != 0) {
          vktSetErrnoStatus(&local, VKT_RC_WRITE, kVktErrSync, newdir);
        }
        source_lock.RemoveFiles();
      }
      if (local.retcode != VKT_RC_RENAME) {
        std::memcpy(gsp, &local, sizeof *gsp);
        return;
      }
    }
    // The copy is built under a temporary name in the target directory,
    // recorded in the target's session record (each record names entries of
    // its own directory), synced, and then renamed to its name: a kill on
    // the way leaves a temporary that the next session on the target (a
    // second try of the move, for one) removes.
    VktMaintenanceLock& copy_lock = same ? source_lock : target_lock;
    char target[kVktFileNameSize];
    if (!IndexDirName(target, newname, newdir, gsp)) return;
    if (vktFileAccess(target, 0) == 0) {
      vktSetFileStatus(gsp, VKT_RC_MKDIR, kVktErrMakeIndexDir, target, nullptr, EEXIST);
      return;
    }
    char work[kVktNameMax], work_path[kVktFileNameSize];
    if (vktTempIndexName(newname, newdir, work, sizeof work, &copy_lock, gsp) != 0) return;
    if (!IndexDirName(work_path, work, newdir, gsp)) return;
    if (!CopyWholeIndex(idxname, idxdir, work, newdir, gsp)) {
      copy_lock.CleanRecorded();
      return;
    }
    if (vktSyncTree(work_path) != 0) {
      vktSetErrnoStatus(gsp, VKT_RC_WRITE, kVktErrSync, work_path);
      copy_lock.CleanRecorded();
      return;
    }
    char source[kVktFileNameSize];
    if (!IndexDirName(source, idxname, idxdir, gsp)) return;
    // A move: from here on the source goes as soon as its copy has its
    // name, whoever finishes the move.
    if (function != 'C' && source_lock.Record('S', source, gsp, target) != 0) return;
    if (vktSys().rename(work_path, target) != 0) {
      vktSetErrnoStatus(gsp, VKT_RC_RENAME, kVktErrIndexRename, work_path, target);
      // Whatever stands at the target now is not the copy: the source stays.
      VktScratchStatus s;
      if (function != 'C') source_lock.Unrecord(s.get());
      copy_lock.CleanRecorded();
      source_lock.CleanRecorded();
      return;
    }
    if (vktSyncPath(newdir, true) != 0) {
      // The copy's name may not last: it goes back to its temporary name
      // and away, and the source stays.
      vktSetErrnoStatus(gsp, VKT_RC_WRITE, kVktErrSync, newdir);
      vktSys().rename(target, work_path);
      copy_lock.CleanRecorded();
      source_lock.CleanRecorded();
      return;
    }
    copy_lock.CleanRecorded();
    if (function == 'C') return;
    VktScratchStatus s;
    vktDeleteIndexParts(3, idxname, idxdir, s.get());
    source_lock.CleanRecorded();
    source_lock.RemoveFiles();
  });
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
}

}  // extern "C"
