/*
 * Deletes documents from an index in two calls. The first takes the maintenance lock, opens a work
 * record for the Full and the Item sub-index, has the document numbers entered in new
 * deleted-document lists and hands the caller a handle. The second either commits those lists in
 * place of the current ones or removes them, then frees the handle. Between the calls the handle
 * owns both records and the lock. If the first call fails, it cancels and frees everything itself.
 */
#include "engine/index/delete_docs.h"

#include <cstring>
#include <memory>
#include <new>

#include "engine/index/create_work.h"
#include "engine/index/work_files.h"
#include "engine/storage/index_guard.h"
#include "engine/index/index_work.h"
#include "engine/base/bridge.h"
#include "engine/storage/del_list.h"
#include "engine/base/export_frame.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"

namespace {

// The two limits count differently: name and directory of 2046 characters together pass and 2047
// fail, while a work directory of 2047 passes and 2048 fails.
constexpr size_t kMaxNamePlusDir = 2046;  // above is refused
constexpr size_t kMaxWorkDir = 2048;      // this or more is refused

constexpr const char kLettersFull[] = "KPLQ";
constexpr const char kLettersItem[] = "MRNS";
constexpr const char kSubFull[] = "Full";
constexpr const char kSubItem[] = "Item";

void TraceSysParm(const VktExportFrame& f, const SysParm* sysp) {
  if (sysp == nullptr) return;
  f.Param("*sysp", sysp, static_cast<int>(sizeof *sysp));
  f.Param("sysp->poolsize", &sysp->poolsize, 4);
  f.Param("sysp->poolsizedelta", &sysp->poolsizedelta, 4);
  f.Param("sysp->filemax", &sysp->filemax, 4);
  f.Param("sysp->displaylog", &sysp->displaylog, 1);
}

// Also takes a half-built handle: members not yet set are null from the zero fill in VKTdeleteDoc,
// and freeing null does nothing.
void FreeHandle(CreateWork* h) {
  vktFreeDeleteWork(h->full);
  vktFreeDeleteWork(h->item);
  delete h->lock;
  std::memset(h->eye, 0, sizeof h->eye);
  delete h;
}

// Removes the new generation's lists of every sub-index whose work record
// exists. Failures go to st when given (the first one wins), else nowhere.
void CancelAll(CreateWork* h, ApiStatus* st) {
  for (IndexWork* w : {h->full, h->item}) {
    if (w == nullptr) continue;
    // Each sub-index gets its own status, so a failure in Full neither keeps Item from being
    // cancelled nor overwrites an error the caller already holds.
    VktScratchStatus s;
    vktBridge(s.get(), [&] { vktDeleteDocFinishPart(w, 'C', s.get()); });
    if (st != nullptr && !vktStatusFailed(st) && vktStatusFailed(s.get())) *st = s.st;
  }
}

int CheckArguments(CreateWork** cwp, const char* idxname, const char* idxdir, const char* wrkdir,
                   ApiStatus* gsp) {
  // Must come first, because the length checks below read the strings. docNO and numdoc are not
  // checked here.
  if (cwp == nullptr || idxname == nullptr || idxdir == nullptr || wrkdir == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrDeleteNames);
    return -1;
  }
  if (idxname[0] == '\0' || std::strlen(idxname) + std::strlen(idxdir) > kMaxNamePlusDir) {
    vktSetStatus(gsp, VKT_RC_INDEX_NAME, kVktErrDeleteNameLen);
    return -1;
  }
  if (std::strlen(wrkdir) >= kMaxWorkDir) {
    vktSetStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrDeleteWorkDir);
    return -1;
  }
  return 0;
}

// Steps 3-6 of VKTdeleteDoc on the allocated handle.
void DeleteBody(CreateWork* h, const char* idxname, const char* idxdir, int* docNO, int numdoc,
                ApiStatus* gsp) {
  // Both sub-indexes are opened before any number is entered. On a failure at any step the caller
  // cancels whatever was opened.
  if (vktDeleteDocOpen(&h->full, idxname, idxdir, kLettersFull, kSubFull, gsp) != 0) return;
  if (vktDeleteDocOpen(&h->item, idxname, idxdir, kLettersItem, kSubItem, gsp) != 0) return;
  VKTdeleteDocs(h, numdoc, docNO, 0, gsp);
  if (vktStatusFailed(gsp)) return;
  vktDeleteDocClose(h->full, gsp);
  if (!vktStatusFailed(gsp)) vktDeleteDocClose(h->item, gsp);
}

}  // namespace

// The record is stored in *out before the steps that can fail, so on -1 the caller's handle
// already owns it and has to free it. Only when the allocation fails does *out stay as it was.
int vktDeleteDocOpen(IndexWork** out, const char* idxname, const char* idxdir,
                     const char* letters, const char* subname, ApiStatus* st) {
  IndexWork* w = new (std::nothrow) IndexWork;
  if (w == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrDeleteWork);
    return -1;
  }
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  w->subname = subname;
  *out = w;
  if (vktInitWorkSets(w, idxname, idxdir, letters, subname, st) != 0) return -1;
  return vktDeleteWorkFiles(w, st);
}

void vktDeleteDocClose(IndexWork* work, ApiStatus* st) {
  for (int i : {kVktSetMain, kVktSetSupp}) {
    FileSet& part = work->sets[i];
    if (part.del_list == nullptr) continue;
    part.flags |= kVktSetHeaderUnread;
    vktSaveDelList(part.del_list, &part, st);
    // Cleared before the status check, so that vktFreeDeleteWork does not delete this list later,
    // even when the save failed.
    part.del_list = nullptr;
    if (vktStatusFailed(st)) return;
  }
}

// 'C' removes the new lists, any other proc commits them. A cancel during a pending journal
// removes nothing, since rolling that journal forward still needs the new lists.
void vktDeleteDocFinishPart(IndexWork* work, char proc, ApiStatus* st) {
  FileSet* s = work->sets;
  if (proc == 'C') {
    // Lists that a commit's journal names stay for the next open.
    if (!vktJournalPending(s[kVktSetMain].index_name, s[kVktSetMain].first_dir)) {
      vktRemoveDelLists(&s[kVktSetNewMain], &s[kVktSetNewSupp], st);
    }
    return;
  }
  // No new list was written (no number was given): the current lists stay.
  if (vktIndexFileExists(&s[kVktSetNewMain], kVktFileDirectory | kVktFileDelList, st) != 0) {
    return;
  }
  // Backs the retiring sets, so it has to live until vktRemoveRetired is done.
  std::unique_ptr<FileSet[]> old(new FileSet[2]);
  FileSet* old_main = vktRetiringSet(s[kVktSetMain], kVktPartOldMain, &old[0]);
  FileSet* old_supp = vktRetiringSet(s[kVktSetSupp], kVktPartOldSupp, &old[1]);
  // Main and supplementary part share one deleted-list directory: the
  // second rename of each pair finds it moved already.
  VktCommitJournal journal(s[kVktSetMain].index_name, s[kVktSetMain].first_dir);
  vktPrepareCommit(s[kVktSetMain], &journal, st);
  // The current lists must move to the retiring names first; otherwise the new ones would find
  // their target names still taken.
  journal.DelDir(&s[kVktSetMain], old_main, st);
  journal.DelDir(&s[kVktSetSupp], old_supp, st);
  journal.DelDir(&s[kVktSetNewMain], &s[kVktSetMain], st);
  journal.DelDir(&s[kVktSetNewSupp], &s[kVktSetSupp], st);
  // After a failed run the retired lists are not removed here.
  if (journal.Run(st) != 0) return;
  vktRemoveRetired({}, old_main, old_supp);
}

// Deletes only lists that vktDeleteDocClose has not already saved and detached.
void vktFreeDeleteWork(IndexWork* work) {
  if (work == nullptr) return;
  for (FileSet& fs : work->sets) {
    delete fs.del_list;
    fs.del_list = nullptr;
  }
  delete work;
}

extern "C" {

VKT_EXPORT void VKTdeleteDoc(CreateWork** cwp, const char* idxname, const char* idxdir,
                             const char* wrkdir, int* docNO, int numdoc, SysParm* sysp,
                             ApiStatus* gsp) {
  if (gsp == nullptr) return;
  VktExportFrame f("VKTdeleteDoc", gsp, VktFrameKind::kOpensUnit);
  f.SkipEnd();
  f.ParamPointer("cwp", cwp);
  if (idxname != nullptr) f.ParamString("idxname", idxname);
  if (idxdir != nullptr) f.ParamString("idxdir", idxdir);
  if (wrkdir != nullptr) f.ParamString("wrkdir", wrkdir);
  f.Param("numdoc", &numdoc, 4);
  if (docNO != nullptr && f.tracing()) {
    for (int ix = 0; ix < numdoc; ++ix) f.Param("docNO[ix]", &docNO[ix], 4);
  }
  if (f.tracing()) TraceSysParm(f, sysp);
  f.Param("gsp", gsp, 4);
  vktBinTraceDeleteDoc(cwp, idxname, idxdir, wrkdir, numdoc, docNO, sysp, gsp);
  f.ClearStatus();
  CreateWork* h = nullptr;
  {
    // The inner VKTdeleteDocs writes no binary records.
    VktTraceNest nest;
    vktBridge(gsp, [&] {
      h = new (std::nothrow) CreateWork;
      if (h == nullptr) {
        vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrDeleteHandle);
        return;
      }
      // The zero fill makes full, item and lock null, which lets the cleanup below run after any
      // early return.
      std::memset(static_cast<void*>(h), 0, sizeof *h);
      std::memcpy(h->eye, kVktCreateEye, sizeof kVktCreateEye);
      if (CheckArguments(cwp, idxname, idxdir, wrkdir, gsp) != 0) return;
      h->lock = new (std::nothrow) VktMaintenanceLock;
      if (h->lock == nullptr) {
        vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrDeleteHandle);
        return;
      }
      // Taken before any sub-index is opened, and kept in the handle until FreeHandle deletes it.
      if (h->lock->Acquire(idxname, idxdir, kVktLockAll, gsp) != 0) return;
      DeleteBody(h, idxname, idxdir, docNO, numdoc, gsp);
    });
    if (h != nullptr && vktStatusFailed(gsp)) {
      // The current lists are unchanged; the new ones go.
      CancelAll(h, nullptr);
      FreeHandle(h);
      h = nullptr;
    }
    // *cwp is written only on success; a null cwp was refused by CheckArguments and never gets
    // here.
    if (h != nullptr) *cwp = h;
  }
  vktBinTraceStatus(h, nullptr, gsp);
}

// Apart from a null gsp or a handle that fails the check, every outcome frees the handle, a failed
// commit included, so the caller must not use it again.
VKT_EXPORT void VKTdeleteDocFinish(CreateWork* pvoidcwh, char go_or_cancel, ApiStatus* gsp) {
  if (gsp == nullptr) return;
  VktExportFrame f("VKTdeleteDocFinish", gsp, VktFrameKind::kOpensUnit);
  f.SkipEnd();
  f.ParamPointer("pvoidcwh", pvoidcwh);
  f.Param("go_or_cancel", &go_or_cancel, 1);
  f.Param("gsp", gsp, 4);
  vktBinTraceFinish(kVktBtDeleteDocFinish, pvoidcwh, go_or_cancel, gsp);
  f.ClearStatus();
  if (!vktIsCreateWork(pvoidcwh)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrDeleteFinish);
    vktBinTraceStatus(nullptr, nullptr, gsp);
    return;
  }
  CreateWork* h = pvoidcwh;
  vktBridge(gsp, [&] {
    if (go_or_cancel == 'C') {
      CancelAll(h, gsp);
      return;
    }
    // Full commits before Item, each through its own journal, and the first failure ends the loop.
    for (IndexWork* w : {h->full, h->item}) {
      if (w == nullptr) continue;
      vktDeleteDocFinishPart(w, 'G', gsp);
      if (vktStatusFailed(gsp)) {
        // No status is passed, so gsp keeps the error of the commit.
        CancelAll(h, nullptr);
        return;
      }
    }
  });
  FreeHandle(h);
  vktBinTraceStatus(nullptr, nullptr, gsp);
}

}  // extern "C"
