/*
 * Deletes an index or one of its sub-indexes, and renames or moves them on disk. A deletion first
 * takes the maintenance lock for the sub-indexes asked for; a whole index is then renamed away
 * under a writer gate and emptied at its parking place, while other requests remove parts where
 * they stand. Both ways end in the same removal per sub-index, which keeps a separate status for
 * each, so that a missing one does not stop the other. The renaming functions take no lock
 * themselves and test the target name before they touch the source.
 */
#include "engine/index/index_delete.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "engine/index/index_errors.h"
#include "engine/index/index_trace.h"
#include "engine/index/index_work.h"
#include "engine/index/work_files.h"
#include "engine/base/bridge.h"
#include "engine/base/export_frame.h"
#include "engine/base/path.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/index_guard.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"
#include "engine/base/trace.h"

namespace {

constexpr size_t kMaxNamePlusDir = 2047;  // 2047 or more is refused
constexpr size_t kMaxName = 2047;
constexpr size_t kMaxDir = 2048;          // 2048 or more is refused

// Both tables are indexed alike: 0 is the Full sub-index, 1 the Item one. The loops below pick the
// function bit and the processed bit by the same index, so the order must not change.
constexpr const char* kLetters[2] = {"KPLQ", "MRNS"};
constexpr const char* kSubnames[2] = {"Full", "Item"};

bool BadName(const char* s) { return s == nullptr || s[0] == '\0' || std::strlen(s) > kMaxName; }

// The whole index goes in one rename: its directory is parked in a
// temporary directory (recorded by the lock) and removed from there, so that
// a kill leaves the index or nothing.
void DeleteWholeIndex(const char* idxname, const char* idxdir, VktMaintenanceLock* lock,
                      ApiStatus* gsp) {
  std::unique_ptr<FileSet> fs(new FileSet);
  char path[kVktFileNameSize];
  if (vktInitFileSet(fs.get(), idxname, idxdir, 0, 0, kLetters[0], kSubnames[0], gsp) != 0 ||
      vktIndexFileName(path, fs.get(), kVktFileDirectory | 2, gsp) < 0) {
    return;
  }
  // With no directory to park, the part-wise removal takes over. It skips sub-indexes that do not
  // exist, so deleting a missing index gives no error, only a processed_index without bits.
  if (vktFileAccess(path, 0) != 0) {
    vktDeleteIndexParts(3, idxname, idxdir, gsp);
    return;
  }
  char park[kVktNameMax], park_dir[kVktFileNameSize], parked[kVktFileNameSize];
  if (vktTempIndexName(idxname, fs->first_dir, park, sizeof park, lock, gsp) != 0) return;
  // An index x in /d, parked under the name t, goes from /d/x to /d/t/x. It keeps its own name
  // below the parking directory, so the removal can find its files by the usual naming.
  if (!vktPathJoin(park_dir, sizeof park_dir, fs->first_dir, park) ||
      !vktPathJoin(parked, sizeof parked, park_dir, idxname)) {
    vktSetFileStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrFileNameLength, idxname, nullptr, 0);
    return;
  }
  {
    // Readers wait for the rename: none opens half of the index.
    VktWriterGate gate(idxdir, nullptr);
    // The gate covers this block only, so readers do not wait for the slower removal after it.
    // When the rename fails, nothing has been removed yet.
    if (vktSys().rename(path, parked) != 0) {
      vktSetErrnoStatus(gsp, VKT_RC_RENAME, kVktErrIndexRename, path, parked);
      return;
    }
  }
  // The sync goes before the removal: without it, a crash could bring back the old name with part
  // of the files gone.
  vktSyncPath(fs->first_dir, true);
  vktDeleteIndexParts(3, idxname, park_dir, gsp);
  lock->CleanRecorded();
  // A whole index gone takes its lock file with it.
  if (!vktStatusFailed(gsp)) lock->RemoveFiles();
}

}  // namespace

int vktInitPartSets(FileSet sets[4], const char* idxname, const char* dir, const char* letters,
                    const char* subname, ApiStatus* st) {
  // Set i is part i / 2 with selector i % 2: i = 2 gives part 1, selector 0, the supplementary
  // part, and i = 3 its X-index. Callers address the sets by these positions.
  const char parts[4] = {0, 0, 1, 1};
  const char selectors[4] = {0, 1, 0, 1};
  for (int i = 0; i < 4; ++i) {
    if (vktInitFileSet(&sets[i], idxname, dir, parts[i], selectors[i], letters, subname, st) != 0) {
      return -1;
    }
  }
  return 0;
}

bool vktPartExists(FileSet* fs, ApiStatus* st) {
  // False can mean a missing part or a failed check, so callers look at st to tell the two apart.
  return (vktCheckIndexFiles(fs, nullptr, st) & 0xFF) == kVktFilesExist;
}

void vktDeleteIndexPart(char supp_only, const char* idxname, const char* idxdir,
                        const char* letters, const char* subname, ApiStatus* st) {
  vktIndexTraceTitle("VKT_deleteIndex start");
  vktIndexTraceParam("func", &supp_only, 1);
  vktIndexTraceString("idxname", idxname);
  vktIndexTraceString("idxdir", idxdir);
  vktIndexTraceParam("gsp", st, 4);
  std::unique_ptr<IndexWork> w(new IndexWork);
  std::memset(static_cast<void*>(w.get()), 0, sizeof *w);
  // The eye is written after the clearing, which would wipe it.
  std::memcpy(w->eye, kVktWorkEye, sizeof kVktWorkEye);
  if (vktInitWorkSets(w.get(), idxname, idxdir, letters, subname, st) != 0) return;
  // Work files go before the test for the main part, so they are removed even when the sub-index
  // itself does not exist.
  if (vktDeleteWorkFiles(w.get(), st) != 0) return;
  FileSet& main = w->sets[kVktSetMain];
  main.flags |= kVktSetHeaderUnread;
  // A missing main part is noted but does not end the call: the removals below still run on
  // whatever files remain. Unless one of them fails, retcode 20 stays in st, and the caller does
  // not count the sub-index as processed.
  if (!vktPartExists(&main, st) && !vktStatusFailed(st)) vktSetStatus(st, VKT_RC_NO_INDEX, 0);
  if (st->retcode != 0 && st->retcode != VKT_RC_NO_INDEX) return;
  if (!supp_only) {
    // The removal reports into a scratch status, so that its success cannot hide a retcode 20
    // already in st. Only a failure is copied over, and it leaves the supplementary part alone.
    VktScratchStatus s;
    vktRemoveIndexAll(&main, &w->sets[kVktSetXMain], s.get());
    if (s.st.retcode != 0) {
      std::memcpy(st, &s.st, sizeof *st);
      return;
    }
  }
  FileSet& supp = w->sets[kVktSetSupp];
  if (supp_only && !vktPartExists(&supp, st)) {
    if (!vktStatusFailed(st)) vktSetStatus(st, VKT_RC_NO_INDEX, 0);
    return;
  }
  VktScratchStatus s;
  vktRemoveIndexAll(&supp, &w->sets[kVktSetXSupp], s.get());
  if (s.st.retcode != 0) std::memcpy(st, &s.st, sizeof *st);
}

void vktRenameIndexDir(const char* idxname, const char* idxdir, const char* newname,
                       const char* newdir, ApiStatus* st) {
  std::unique_ptr<FileSet[]> from(new FileSet[4]);
  std::unique_ptr<FileSet[]> to(new FileSet[4]);
  unsigned char bits = 0;
  for (int s = 0; s < 2; ++s) {
    if (vktInitPartSets(from.get(), idxname, idxdir, kLetters[s], kSubnames[s], st) != 0) return;
    from[0].flags |= kVktSetHeaderUnread;
    // The main part alone decides whether a sub-index counts as found.
    if (vktPartExists(&from[0], st)) bits |= s == 0 ? VKT_PROCESSED_FULL : VKT_PROCESSED_ITEM;
    if (vktStatusFailed(st)) return;
  }
  if (bits == 0) {
    vktSetStatus(st, VKT_RC_NO_INDEX, kVktErrDeleteNothing);
    return;
  }
  if (vktInitPartSets(to.get(), newname, newdir, kLetters[0], kSubnames[0], st) != 0) return;
  char src[kVktFileNameSize], dst[kVktFileNameSize];
  // After the loop the source sets are those of Item, while the target sets are those of Full.
  // Either will do, because both sub-indexes live in the one index directory.
  if (vktIndexFileName(src, &from[0], kVktFileDirectory | 2, st) < 0 ||
      vktIndexFileName(dst, &to[0], kVktFileDirectory | 2, st) < 0) {
    return;
  }
  // The test is needed because a POSIX rename silently replaces an empty directory at the target.
  if (vktFileAccess(dst, 0) == 0) {
    vktSetFileStatus(st, VKT_RC_MKDIR, kVktErrMoveTargetExists, dst, nullptr, EEXIST);
    return;
  }
  if (vktSys().rename(src, dst) != 0) {
    // VKT_moveIndex takes this retcode as its cue to copy instead of rename. An existing target
    // therefore has a different retcode above, and a new failure here must not reuse this one
    // unless a copy should follow.
    vktSetErrnoStatus(st, VKT_RC_RENAME, kVktErrIndexRename, src, dst);
    return;
  }
  st->processed_index = bits;
}

void vktMoveSubIndex(const char* idxname, const char* idxdir, const char* letters,
                     const char* subname, const char* newname, ApiStatus* st) {
  std::unique_ptr<FileSet[]> from(new FileSet[4]);
  std::unique_ptr<FileSet[]> to(new FileSet[4]);
  if (vktInitPartSets(from.get(), idxname, idxdir, letters, subname, st) != 0) return;
  if (vktInitPartSets(to.get(), newname, idxdir, letters, subname, st) != 0) return;
  from[0].flags |= kVktSetHeaderUnread;
  if (!vktPartExists(&from[0], st)) {
    if (!vktStatusFailed(st)) vktSetStatus(st, VKT_RC_NO_INDEX, 0);
    return;
  }
  // All four targets are tested before the first file moves, so a name conflict leaves the source
  // as it was. A target set counts as a conflict even when the source has no such set.
  bool present[4];
  for (int i = 0; i < 4; ++i) {
    present[i] = i == 0 || vktPartExists(&from[i], st);
    if (vktPartExists(&to[i], st)) {
      vktSetFileStatus(st, VKT_RC_RENAME, kVktErrRenameTargetExists, idxname, newname, EEXIST);
      return;
    }
    if (vktStatusFailed(st)) return;
  }
  // A supplementary X-index does not move without its part: found sets 1, 1, 0, 1 become 1, 1, 0,
  // 0.
  if (!present[2]) present[3] = false;
  for (int i = 0; i < 4 && !vktStatusFailed(st); ++i) {
    if (present[i]) vktMoveIndexFiles(&from[i], &to[i], st);
  }
  // The sub-index's deleted-document lists go with its parts.
  if (!vktStatusFailed(st)) vktRenameDelDir(&from[0], &to[0], st);
}

void vktDeleteIndexParts(char function, const char* idxname, const char* idxdir,
                         ApiStatus* gsp) {
  // Taken as 7, a plain 4 means the supplementary parts of both sub-indexes, while 5 stays limited
  // to Full and 6 to Item.
  if (function == kVktDeleteSuppOnly) function = 7;
  if ((function & (kVktDeleteFull | kVktDeleteItem)) == 0) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrDeleteFunction);
    return;
  }
  bool supp_only = (function & kVktDeleteSuppOnly) != 0;
  for (int s = 0; s < 2; ++s) {
    if ((function & (s == 0 ? kVktDeleteFull : kVktDeleteItem)) == 0) continue;
    // A fresh status per round keeps a retcode 20 from Full away from the work on Item.
    ApiStatus local{};
    vktBridge(&local, [&] {
      vktDeleteIndexPart(supp_only, idxname, idxdir, kLetters[s], kSubnames[s], &local);
    });
    if (local.retcode == VKT_RC_NO_INDEX) continue;
    if (local.retcode != 0) {
      std::memcpy(gsp, &local, sizeof *gsp);
      return;
    }
    // Bits are added to what gsp holds, so the caller must have cleared it before.
    gsp->processed_index |= s == 0 ? VKT_PROCESSED_FULL : VKT_PROCESSED_ITEM;
  }
}

void VKT_renameIndex(const char* idxname, const char* idxdir, const char* const letters[2],
                     const char* const subnames[2], const char* newname, const char* newdir,
                     char type, ApiStatus* st) {
  vktIndexTraceTitle("VKT_renameIndex start");
  vktIndexTraceString("idxname", idxname);
  vktIndexTraceString("idxdir", idxdir);
  vktIndexTraceString("newname", newname);
  vktIndexTraceString("newdir", newdir);
  vktIndexTraceParam("gsp", st, 4);
  vktStatusClear(st);
  if (BadName(idxname) || BadName(newname) || idxdir == nullptr || newdir == nullptr) {
    vktSetStatus(st, VKT_RC_INDEX_NAME, kVktErrMoveIndexName);
  } else if (std::strlen(idxdir) >= kMaxDir) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrMoveSourceDir);
  } else if (std::strlen(newdir) >= kMaxDir) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrMoveTargetDir);
  } else {
    vktBridge(st, [&] {
      // Type 3 ignores letters and subnames. Every type other than 2 and 3, not just 1, moves the
      // Full sub-index, and newdir then goes unused after its checks.
      if (type == 3) {
        vktRenameIndexDir(idxname, idxdir, newname, newdir, st);
      } else {
        int s = type == 2 ? 1 : 0;
        vktMoveSubIndex(idxname, idxdir, letters[s], subnames[s], newname, st);
      }
    });
  }
  vktIndexTraceTitle("VKT_renameIndex end");
}

extern "C" {

VKT_EXPORT void VKT_deleteIndex(char function, const char* idxname, const char* idxdir,
                                ApiStatus* gsp) {
  if (gsp == nullptr) return;
  VktExportFrame f("VKTdeleteIndex", gsp, VktFrameKind::kOpensUnit);
  f.ShowProcessedIndex();
  f.Param("function", &function, 1);
  if (idxname != nullptr) f.ParamString("idxname", idxname);
  if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
  f.Param("gsp", gsp, 4);
  vktBinTraceDeleteIndex(function, idxname, idxdir, gsp);
  f.ClearStatus();
  if (idxname == nullptr || idxdir == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrDeleteArguments);
  } else if (std::strlen(idxname) + std::strlen(idxdir) >= kMaxNamePlusDir) {
    vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrDeleteNameLength);
  } else {
    // The sub-indexes the function names are locked (a whole index: both).
    const char sel = function == kVktDeleteSuppOnly ? 3 : function;
    const unsigned units = ((sel & kVktDeleteFull) != 0 ? kVktLockText : 0) |
                           ((sel & kVktDeleteItem) != 0 ? kVktLockItem : 0);
    VktMaintenanceLock lock;
    // A function without a sub-index, such as 0 or 8, needs no lock: the call only sets the
    // parameter error and touches no file.
    if (units == 0) {
      vktDeleteIndexParts(function, idxname, idxdir, gsp);
    } else if (lock.Acquire(idxname, idxdir, units, gsp) == 0) {
      // Only 3 without the supplementary bit may take the directory away as a whole; 7 has to
      // leave the main parts in place.
      if ((function & 3) == 3 && (function & kVktDeleteSuppOnly) == 0) {
        DeleteWholeIndex(idxname, idxdir, &lock, gsp);
      } else {
        vktDeleteIndexParts(function, idxname, idxdir, gsp);
      }
    }
  }
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
}

}  // extern "C"
