/*
 * Renames part and deleted-list directories through one shared routine that logs each step as a
 * from/to pair; the rollback pops the pairs from the end and runs them with the two sides swapped.
 */
#include "engine/index/rename_journal.h"

#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"

void VktRenameJournal::Rename(FileSet* from, FileSet* to, bool del_dir, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  const FileCode code = kVktFileDirectory | (del_dir ? kVktFileDelList : 0);
  // Looked up before the rename, because afterwards a source that was missing from the start could
  // not be told from one that has moved.
  bool present = vktIndexFileExists(from, code, st) == 0;
  if (vktStatusFailed(st)) return;
  if (del_dir) {
    vktRenameDelDir(from, to, st);
  } else {
    vktRenamePartDir(from, to, st);
  }
  if (present && !vktStatusFailed(st) && count_ < kMaxSteps) {
    steps_[count_++] = {from, to, del_dir};
  }
}

void VktRenameJournal::PartDir(FileSet* from, FileSet* to, ApiStatus* st) {
  Rename(from, to, false, st);
}

void VktRenameJournal::DelDir(FileSet* from, FileSet* to, ApiStatus* st) {
  Rename(from, to, true, st);
}

void VktRenameJournal::Undo() {
  while (count_ > 0) {
    const Step& s = steps_[--count_];
    // A fresh status for each step, so that a failure in one does not carry over into the next.
    VktScratchStatus scratch;
    if (s.del_dir) {
      vktRenameDelDir(s.to, s.from, scratch.get());
    } else {
      vktRenamePartDir(s.to, s.from, scratch.get());
    }
  }
}
