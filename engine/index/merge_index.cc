/*
 * Merges the main and supplementary parts of an index's two sub-indexes into a new generation,
 * which a second call puts in place or drops. VKT_mergeIndex takes the maintenance lock, runs
 * vktMergeIndexPart for each sub-index and hands back a handle with their work records.
 * VKT_mergeIndexFinish passes 'G' or 'C' down to Commit or Cancel for each record and then frees
 * lock and handle. Until that call the old parts keep their names, and the lock stays held for the
 * sub-indexes that were merged. The x_letter chosen by DecideX during the merge tells Commit where
 * the new X-index comes from.
 */
#include "engine/index/merge_index.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "engine/index/display_log.h"
#include "engine/index/creation_session.h"
#include "engine/index/index_trace.h"
#include "engine/index/index_work.h"
#include "engine/index/level_merge.h"
#include "engine/index/work_files.h"
#include "engine/storage/index_guard.h"
#include "engine/index/sys_parm.h"
#include "engine/index/x_index.h"
#include "engine/base/bridge.h"
#include "engine/text/code_page.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/base/export_frame.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"

namespace {

// The two lengths are added without terminators: 2046 passes, 2047 is refused. The export checks
// it before it takes the lock, and MergeBody checks it again for itself.
constexpr size_t kMaxNamePlusDir = 2046;  // above is refused
constexpr size_t kMaxWorkDir = 2048;      // this or more is refused

// These four arrays run in parallel: position 0 is the "Full" sub-index, position 1 the "Item"
// one. The loops of both exports use one subscript for letters, name, result bit and lock unit,
// and for the handle's fields, so the order must stay the same everywhere.
constexpr const char* kLetters[2] = {"KPLQ", "MRNS"};
constexpr const char* kSubnames[2] = {"Full", "Item"};
constexpr uint8_t kBits[2] = {VKT_PROCESSED_FULL, VKT_PROCESSED_ITEM};
constexpr unsigned kUnits[2] = {kVktLockText, kVktLockItem};

// The started mark of a sub-index that had nothing to merge: its work was
// finished when the merge began.
constexpr int32_t kIdle = 2;

// The finish of such a sub-index: what the finish of a merge of nothing
// reports.
void FinishIdle(char proc, char nocancel, ApiStatus* st) {
  // 'G' leaves the status clear, and so does 'C' unless nocancel is 'Y'. The codes repeat those of
  // Cancel and vktMergeIndexFinishPart, so a change there belongs here too.
  if (proc == 'C' && nocancel == 'Y') {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrMergeNoCancel);
  } else if (proc != 'C' && proc != 'G') {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrMergeProc);
  }
}

// The null test comes first because the finish passes on whatever pointer its caller gave.
bool IsMergeWork(const IndexWork* w) {
  return w != nullptr && std::memcmp(w->eye, kVktMergeEye, sizeof kVktMergeEye) == 0;
}

void TraceEnd(const char* name, const ApiStatus* st) {
  char title[64];
  std::snprintf(title, sizeof title, "%s%s", name, vktStatusFailed(st) ? " error end" : " end");
  vktIndexTraceTitle(title);
}

// The one level of two sections and the window space of the merge. The
// window space is no requirement: without it the merge uses small windows
// of its own.
int AllocMergeBuffers(IndexWork* w, ApiStatus* st) {
  // Nothing is freed on the error paths here: what was allocated hangs on the record, which
  // vktMergeIndexPart releases when the body fails.
  w->levels = static_cast<VktLevel*>(std::calloc(1, sizeof(VktLevel)));
  if (w->levels == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMergeLevels);
    return -1;
  }
  w->levels_alloc = 1;
  w->levels_in_use = 1;
  VktLevel& lvl = w->levels[0];
  lvl.capacity = 2;
  // Sections 0 and 1 are the possible ones and in_use is at most 2, so the test owner < in_use in
  // vktCloseLevelFile is never true for this level.
  lvl.owner = 2;  // no level work file
  lvl.sections = vktNewSections(2);
  if (lvl.sections == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMergeSections);
    return -1;
  }
  char* space = static_cast<char*>(std::malloc(kVktMergeWindowSpace));
  if (space != nullptr) {
    w->patt.buf.start = space;
    w->patt.buf.size = kVktMergeWindowSpace;
    w->patt.size = kVktMergeWindowSpace;
    w->patt.begin = reinterpret_cast<VktPattern*>(space);
    w->patt.cur = w->patt.begin;
    // The end is counted in whole patterns; the division drops a remainder, so the end cannot lie
    // behind the allocated space.
    w->patt.end = w->patt.begin + kVktMergeWindowSpace / kVktPatternSize;
  }
  return 0;
}

// The X disposition of the merged part (out) from the variable key counts
// of the output, the main and the supplementary part, merging the X-indexes
// when neither old one fits.
void DecideX(IndexWork* w, const IndexHeader& out, const IndexHeader& main,
             const IndexHeader* supp, DocRangeList* ranges, ApiStatus* st) {
  // The order of the tests decides. With 500 variable keys in the output, all 500 outside the
  // X-index, the letter is 'D'. With 300 outside, it is 'N' if the main part also has 500, else
  // 'T' if the supplementary part has 500, else the X-indexes are merged. 'N' and 'T' only note
  // the choice, and Commit does the copying; 'R' means the new X files are already written.
  const int32_t v_supp = supp != nullptr ? supp->v_keys : 0;
  if (out.v_keys == out.v_keys_outside_x) {
    w->x_letter = 'D';
  } else if (out.v_keys == main.v_keys) {
    w->x_letter = 'N';
  } else if (supp != nullptr && out.v_keys == v_supp) {
    w->x_letter = 'T';
  } else {
    // A part whose two counts are equal has no X-index to offer, by the same test that gives the
    // output 'D', and goes in as null.
    FileSet* xa = main.v_keys == main.v_keys_outside_x ? nullptr : &w->sets[kVktSetXMain];
    FileSet* xb = supp == nullptr || supp->v_keys == supp->v_keys_outside_x
                      ? nullptr
                      : &w->sets[kVktSetXSupp];
    vktMergeXIndex(xa, xb, ranges, &w->sets[kVktSetXNewMain], w->displaylog, w->class_is_fn,
                   st);
    if (!vktStatusFailed(st)) w->x_letter = 'R';
  }
}

// Steps 2-11 of the worker on the allocated record; 1 when the sub-index
// has no main part.
int MergeBody(IndexWork* w, const char* idxname, const char* idxdir, const char* letters,
              const char* subname, const char* wrkdir, const SysParm* sysp, ApiStatus* st) {
  // Returns 0 both for a finished merge and for nothing to merge; levels_used tells the two apart.
  // On -1 the files and memory obtained so far are left to the caller's release.
  if (std::strlen(idxname) + std::strlen(idxdir) > kMaxNamePlusDir) {
    vktSetStatus(st, VKT_RC_INDEX_NAME, kVktErrMergeNameLen);
    return -1;
  }
  size_t wl = std::strlen(wrkdir);
  // The second test guards the copy below, which takes wl + 1 bytes with the terminator into
  // w->wrkdir.
  if (wl >= kMaxWorkDir || wl >= sizeof w->wrkdir) {
    vktSetStatus(st, VKT_RC_NAME_LENGTH, kVktErrMergeWorkDir);
    return -1;
  }
  VktSysSettings settings;
  vktReadSysParm('B', sysp, &settings, nullptr);
  w->displaylog = settings.displaylog;
  w->nocancel = settings.nocancel;
  vktPhaseTimer(&w->timer, subname, 5, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, " Start...", 5, 'O', w->displaylog);
  std::memcpy(w->wrkdir, wrkdir, wl + 1);
  if (vktInitWorkSets(w, idxname, idxdir, letters, subname, st) != 0) return -1;
  if (AllocMergeBuffers(w, st) != 0) return -1;
  if (vktDeleteWorkFiles(w, st) != 0) return -1;

  FileSet& main = w->sets[kVktSetMain];
  FileSet& supp = w->sets[kVktSetSupp];
  FileSet& out = w->sets[kVktSetNewMain];
  main.flags |= kVktSetHeaderUnread | kVktSetBlockAllowed;
  main.in_place = w->nocancel == 'Y' ? 1 : 0;
  out.flags |= kVktSetBlockAllowed;
  // The lists must be open before the sets are copied into the level's sections further down,
  // since the copies take the del_list pointer with them.
  for (FileSet* fs : {&main, &supp}) {
    fs->del_list = vktOpenDelList(fs, 0, st);
    if (vktStatusFailed(st)) return -1;
  }
  std::unique_ptr<IndexHeader[]> h(new IndexHeader[3]);
  IndexHeader& main_h = h[0];
  IndexHeader& supp_h = h[1];
  IndexHeader& out_h = h[2];
  // Only the low byte of the result is compared. A failed check wins over a missing part: 1 is
  // returned only with a clean status, and the caller turns it into VKT_RC_NO_INDEX.
  if ((vktCheckIndexFiles(&main, &main_h, st) & 0xFF) != kVktFilesExist) {
    return vktStatusFailed(st) ? -1 : 1;
  }
  if (vktStatusFailed(st)) return -1;
  supp.flags |= kVktSetHeaderUnread;
  // A missing supplementary part is no error: the main part is then merged alone, to drop its
  // deleted documents.
  bool has_supp = (vktCheckIndexFiles(&supp, &supp_h, st) & 0xFF) == kVktFilesExist;
  if (vktStatusFailed(st)) return -1;
  const int count = has_supp ? 2 : 1;
  w->levels_used = false;
  // One part without deletions would only be rewritten as it is. levels_used stays false, which
  // makes Commit do nothing and lets VKT_mergeIndex finish the sub-index at once. The caller
  // checks the status beside the 0, so a failure of the count is not lost.
  if (count == 1 && vktDelListCount(main.del_list, st) == 0) return 0;  // nothing to merge

  VktLevel& lvl = w->levels[0];
  // The main part must be section 0 and the supplementary part section 1; both are copies of the
  // sets, headers included.
  lvl.sections[0].fs = main;
  lvl.sections[0].kept = kVktSectionKept;
  lvl.sections[0].header = main_h;
  if (has_supp) {
    lvl.sections[1].fs = supp;
    lvl.sections[1].kept = kVktSectionKept;
    lvl.sections[1].header = supp_h;
  }
  lvl.in_use = static_cast<uint16_t>(count);
  w->levels_used = true;
  if (vktEnsureIndexDir(&out, st) != 0) return -1;
  DocRangeList ranges[2] = {};
  // Document ranges are asked for only with two inputs. With one, DecideX receives them still
  // zeroed.
  vktMergeLevel(w, &out, 0, count == 2 ? ranges : nullptr, st);
  // The sections were mere copies of the main and supplementary sets; with the count at zero, a
  // later walk over the level no longer meets them.
  lvl.in_use = 0;
  if (!vktStatusFailed(st)) {
    // The new part's header is read back from its files because DecideX compares its key counts
    // with those of the inputs.
    out.flags |= kVktSetCreatingBlocks | kVktSetHeaderUnread;
    vktCheckIndexFiles(&out, &out_h, st);
  }
  if (!vktStatusFailed(st)) DecideX(w, out_h, main_h, has_supp ? &supp_h : nullptr, ranges, st);
  // Reached after a failed merge as well, so the ranges are freed on every path from the merge on.
  vktFreeDocRanges(&ranges[0]);
  vktFreeDocRanges(&ranges[1]);
  return vktStatusFailed(st) ? -1 : 0;
}

// Removes the four sets of the new generation first, whatever nocancel says; 'Y' then adds the
// error status. Each set gets a scratch status, so a failed removal neither reaches the caller nor
// keeps the next set from being tried.
void Cancel(IndexWork* w, ApiStatus* st) {
  for (int i : {kVktSetNewMain, kVktSetNewSupp, kVktSetXNewMain, kVktSetXNewSupp}) {
    VktScratchStatus s;
    vktCloseIndexFiles(&w->sets[i], s.get());
    vktRemoveIndexFile(&w->sets[i], s.get());
  }
  vktPhaseTimer(&w->timer, w->subname, 1, 'T', w->displaylog);
  if (w->nocancel == 'Y') {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrMergeNoCancel);
    vktPhaseTimer(&w->timer, "Cancel denied", 1, 'O', w->displaylog);
  } else {
    vktPhaseTimer(&w->timer, "Canceled", 1, 'O', w->displaylog);
  }
}

// The commit: the X files by disposition, then the renames through the
// journal (undone on failure), then the removal of the retired generation.
void Commit(IndexWork* w, ApiStatus* st) {
  // A record without a merge has no new files to rename, and the status stays clear.
  if (!w->levels_used) return;
  FileSet* s = w->sets;
  // Letters 'D' and 'R' need no step here: the first has no X-index, the second has written its
  // files during the merge.
  if (w->x_letter == 'N') {
    vktCopyIndexFiles(&s[kVktSetXMain], &s[kVktSetXNewMain], st);
  } else if (w->x_letter == 'T') {
    // Copied rather than moved, so that a failed commit leaves the
    // supplementary part whole.
    vktCopyIndexFiles(&s[kVktSetXSupp], &s[kVktSetXNewMain], st);
  }
  // Up to this point the old generation has not been touched, so a failed copy can simply return.
  if (vktStatusFailed(st)) return;
  // Storage for the retiring sets; it must live until both the journal's run and the removal at
  // the end are through with the pointers.
  std::unique_ptr<FileSet[]> old(new FileSet[4]);
  FileSet* old_main = vktRetiringSet(s[kVktSetMain], kVktPartOldMain, &old[0]);
  FileSet* old_supp = vktRetiringSet(s[kVktSetSupp], kVktPartOldSupp, &old[1]);
  FileSet* old_xmain = vktRetiringSet(s[kVktSetXMain], kVktPartOldMain, &old[2]);
  FileSet* old_xsupp = vktRetiringSet(s[kVktSetXSupp], kVktPartOldSupp, &old[3]);
  VktCommitJournal journal(s[kVktSetMain].index_name, s[kVktSetMain].first_dir);
  vktPrepareCommit(s[kVktSetMain], &journal, st);
  // The order matters: the old main and supplementary parts leave their names before the new main
  // part takes the main names. Nothing takes the supplementary names again, so the index is left
  // with a main part alone.
  journal.PartDir(&s[kVktSetMain], old_main, st);
  journal.PartDir(&s[kVktSetSupp], old_supp, st);
  journal.DelDir(&s[kVktSetMain], old_main, st);
  journal.PartDir(&s[kVktSetNewMain], &s[kVktSetMain], st);
  journal.DelDir(&s[kVktSetNewMain], &s[kVktSetMain], st);
  // After a failed run the retired files are the old generation itself, so the removal below must
  // not be reached.
  if (journal.Run(st) != 0) return;
  vktRemoveRetired({old_main, old_supp, old_xmain, old_xsupp}, old_main, old_supp);
}

}  // namespace

// On success the slot receives the record, and the caller owes it a vktMergeIndexFinishPart. On
// failure the slot stays null and the record is already released.
void vktMergeIndexPart(IndexWork** slot, const char* idxname, const char* idxdir,
                       const char* letters, const char* subname, const char* wrkdir,
                       const SysParm* sysp, VktSetClassFn set_class, VktClassIsFn class_is,
                       ApiStatus* st) {
  vktIndexTraceTitle("VKT_mergeIndex start");
  vktIndexTraceParam("cwpp", slot, 4);
  vktIndexTraceString("idxname", idxname);
  vktIndexTraceString("outdir", idxdir);
  vktIndexTraceString("wrkdir", wrkdir);
  vktIndexTraceParam("*sysp", sysp, sysp != nullptr ? static_cast<int>(sizeof *sysp) : 0);
  char c_status = sysp != nullptr ? sysp->nocancel : 'N';
  vktIndexTraceParam("cStatus", &c_status, 1);
  vktIndexTraceParam("gsp", st, 4);
  vktStatusClear(st);
  *slot = nullptr;
  IndexWork* w = new (std::nothrow) IndexWork;
  if (w == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrMergeWorkMem);
  } else {
    // The release also gets records that failed half way, so pointers, flags and x_letter must
    // start as zero.
    std::memset(static_cast<void*>(w), 0, sizeof *w);
    std::memcpy(w->eye, kVktMergeEye, sizeof kVktMergeEye);
    w->set_class_fn = set_class;
    w->class_is_fn = class_is;
    // Only the pointer is kept, and Cancel still reads it, so the name must outlive the record;
    // the exports pass string constants.
    w->subname = subname;
    w->patt.last_doc = -1;
    // Starts as a failure, so that a body left before it returns a value does not count as
    // success.
    int rc = -1;
    vktBridge(st, [&] { rc = MergeBody(w, idxname, idxdir, letters, subname, wrkdir, sysp, st); });
    if (rc == 0 && !vktStatusFailed(st)) {
      *slot = w;
    } else {
      // Also removes what the merge wrote of the new generation.
      VktScratchStatus s;
      w->displaylog = rc == 1 ? 'N' : w->displaylog;
      vktReleaseIndexWork(w, s.get());
      if (rc == 1 && !vktStatusFailed(st)) vktSetStatus(st, VKT_RC_NO_INDEX, 0);
    }
  }
  TraceEnd("VKT_mergeIndex", st);
  vktIndexTraceParam("*cwpp", slot, 4);
  vktTraceStatusBlock(st, kVktProcessedNone);
}

// Past the eye check the record is released on every path, an unknown proc included, and the
// caller must not use it again. If the check fails, the pointer is left alone.
void vktMergeIndexFinishPart(IndexWork* work, char proc, ApiStatus* st) {
  vktIndexTraceTitle("VKT_mergeIndexFinish start");
  vktIndexTraceParam("cwp", &work, 4);
  vktIndexTraceParam("proc", &proc, 1);
  vktIndexTraceParam("gsp", st, 4);
  vktStatusClear(st);
  if (!IsMergeWork(work)) {
    vktSetStatus(st, VKT_RC_HANDLE, kVktErrMergeNotWork);
    TraceEnd("VKT_mergeIndexFinish", st);
    vktTraceStatusBlock(st, kVktProcessedNone);
    return;
  }
  vktIndexTraceParam("cwp", work, static_cast<int>(sizeof *work));
  vktBridge(st, [&] {
    if (proc == 'C') {
      Cancel(work, st);
    } else if (proc == 'G') {
      Commit(work, st);
    } else {
      vktSetStatus(st, VKT_RC_PARAM, kVktErrMergeProc);
    }
  });
  TraceEnd("VKT_mergeIndexFinish", st);
  vktTraceStatusBlock(st, kVktProcessedNone);
  vktReleaseIndexWork(work, st);
}

extern "C" {

// On success the caller owns the handle, and with it the lock, until VKT_mergeIndexFinish. A null
// gsp ends the call at once, as there is nowhere to report to.
VKT_EXPORT void VKT_mergeIndex(MergeHandle** voidmwpp, const char* idxname, const char* idxdir,
                               const char* wrkdir, SysParm* sysp, ApiStatus* gsp) {
  if (gsp == nullptr) return;
  VktExportFrame f("VKTmergeIndex", gsp, VktFrameKind::kOpensUnit);
  f.ShowProcessedIndexBeforeErrno();
  f.Result("voidmwpp", &voidmwpp, 4);
  if (voidmwpp != nullptr) f.Result("*voidmwpp", voidmwpp, 4);
  f.ParamPointer("voidmwpp", voidmwpp);
  if (idxname != nullptr) f.ParamString("idxname", idxname);
  if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
  if (wrkdir != nullptr) f.ParamString("wrkdir", wrkdir);
  f.ParamPointer("sysp", sysp);
  if (sysp != nullptr) f.Param("*sysp", sysp, static_cast<int>(sizeof *sysp));
  f.Param("gsp", gsp, 4);
  vktBinTraceMergeIndex(voidmwpp, idxname, idxdir, wrkdir, sysp, gsp);
  f.ClearStatus();
  MergeHandle* h = nullptr;
  // A return inside this block leaves only the block; the cleanup after it goes by the status, so
  // each early exit must have set one.
  vktBridge(gsp, [&] {
    if (voidmwpp == nullptr || idxname == nullptr || idxdir == nullptr || wrkdir == nullptr) {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrMergeNames);
      return;
    }
    *voidmwpp = nullptr;
    // The braces zero the handle: the cleanup relies on null work pointers and started marks of 0
    // for a sub-index that was never reached.
    h = new (std::nothrow) MergeHandle{};
    if (h != nullptr) {
      VktSysSettings settings;
      vktReadSysParm('B', sysp, &settings, nullptr);
      h->nocancel = settings.nocancel;
    }
    if (h != nullptr) h->lock = new (std::nothrow) VktMaintenanceLock;
    if (h == nullptr || h->lock == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrMergeHandleMem);
      return;
    }
    // A second merge (or any maintenance) of the index must not start; a
    // name too long for the workers is refused as they would.
    if (std::strlen(idxname) + std::strlen(idxdir) > kMaxNamePlusDir) {
      vktSetStatus(gsp, VKT_RC_INDEX_NAME, kVktErrMergeNameLen);
      return;
    }
    // All units are locked first; the loop gives back those of a sub-index that is missing or has
    // nothing to merge.
    if (h->lock->Acquire(idxname, idxdir, kVktLockAll, gsp) != 0) return;
    IndexWork** slots[2] = {&h->full, &h->item};
    int32_t* started[2] = {&h->full_started, &h->item_started};
    for (int s = 0; s < 2; ++s) {
      // Each sub-index reports into a status of its own, so that a missing one can be skipped
      // without a trace in gsp.
      ApiStatus local{};
      vktMergeIndexPart(slots[s], idxname, idxdir, kLetters[s], kSubnames[s], wrkdir, sysp,
                        vktSetClassByte, vktClassByteIs, &local);
      if (local.retcode == VKT_RC_NO_INDEX) {
        h->lock->ReleaseUnits(kUnits[s]);
        continue;
      }
      if (local.retcode != 0) {
        std::memcpy(gsp, &local, sizeof *gsp);
        break;
      }
      *started[s] = 1;
      gsp->processed_index |= kBits[s];
      if (!(*slots[s])->levels_used) {
        // A sub-index with nothing to merge is finished now and left to
        // other sessions; its finish reports as a merge of nothing would.
        VktScratchStatus scratch;
        vktMergeIndexFinishPart(*slots[s], 'G', scratch.get());
        *slots[s] = nullptr;
        *started[s] = kIdle;
        h->lock->ReleaseUnits(kUnits[s]);
      }
    }
  });
  // The call is all or nothing: if Full was merged and Item then fails, Full is cancelled here,
  // its bit is cleared and no handle is returned. Idle sub-indexes have a null record and are
  // passed over.
  if (h != nullptr && vktStatusFailed(gsp)) {
    IndexWork* works[2] = {h->full, h->item};
    const int32_t started[2] = {h->full_started, h->item_started};
    for (int s = 0; s < 2; ++s) {
      if (works[s] == nullptr || started[s] == 0) continue;
      VktScratchStatus scratch;
      vktMergeIndexFinishPart(works[s], 'C', scratch.get());
    }
    // The lock is null when its own allocation failed, which delete accepts.
    delete h->lock;
    delete h;
    h = nullptr;
    gsp->processed_index = 0;
  }
  // A handle exists only after voidmwpp passed the null test above, so the pointer can be written
  // through.
  if (h != nullptr) *voidmwpp = h;
  f.End();
  vktBinTraceStatus(h, nullptr, gsp);
}

// Uses up the handle whatever the outcome: records, lock and handle are gone even after a failure
// or an unknown go_or_cancel, so a finish cannot be repeated.
VKT_EXPORT void VKT_mergeIndexFinish(MergeHandle* voidmwp, char go_or_cancel, ApiStatus* gsp) {
  if (gsp == nullptr) return;
  VktExportFrame f("VKTmergeIndexFinish", gsp, VktFrameKind::kContinues);
  f.ShowProcessedIndex();
  f.ParamPointer("voidmwp", voidmwp);
  f.Param("go_or_cancel", &go_or_cancel, 1);
  f.Param("gsp", gsp, 4);
  vktBinTraceFinish(kVktBtMergeIndexFinish, voidmwp, go_or_cancel, gsp);
  f.ClearStatus();
  if (voidmwp == nullptr) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrMergeNoHandle);
  } else {
    IndexWork* works[2] = {voidmwp->full, voidmwp->item};
    const int32_t started[2] = {voidmwp->full_started, voidmwp->item_started};
    // The sub-indexes finish independently: a failure of Full does not keep Item from being
    // committed or canceled.
    for (int s = 0; s < 2; ++s) {
      ApiStatus local{};
      if (started[s] == kIdle) {
        FinishIdle(go_or_cancel, voidmwp->nocancel, &local);
      } else if (works[s] == nullptr || started[s] == 0) {
        continue;
      } else {
        vktBridge(&local, [&] { vktMergeIndexFinishPart(works[s], go_or_cancel, &local); });
      }
      if (local.retcode == 0) {
        gsp->processed_index |= kBits[s];
      } else if (!vktStatusFailed(gsp)) {
        // The first failure is the one reported. The copy overwrites the whole status, so the bits
        // gathered so far are saved around it: with Full done and Item failed, gsp holds Item's
        // error and Full's bit.
        unsigned char bits = gsp->processed_index;
        std::memcpy(gsp, &local, sizeof *gsp);
        gsp->processed_index = bits;
      }
    }
    // The lock goes only after both sub-indexes are finished, so no other maintenance can come
    // between their renames.
    delete voidmwp->lock;
    delete voidmwp;
  }
  f.End();
  vktBinTraceStatus(nullptr, nullptr, gsp);
}

}  // extern "C"
