// VktRenameJournal: the directory renames of a commit, undone when a later
// step fails.
//
// A commit puts a new generation in place by renaming directories: the
// current part or deleted-list directory to the retiring generation ("%"),
// the new one ("#") to the current name. A failure after the first rename
// would otherwise leave the sub-index without its part or its lists (and a
// cancel or the next run's clean-up would then remove the retired copy), so
// every rename that took place is recorded and, on failure, renamed back in
// reverse order. Only the commit's renames go through the journal; the
// removal of the retired generation comes after the last rename.
#ifndef VKT_ENGINE_INDEX_RENAME_JOURNAL_H_
#define VKT_ENGINE_INDEX_RENAME_JOURNAL_H_

#include "engine/storage/file_names.h"
#include "vkt4base.h"

class VktRenameJournal {
 public:
  VktRenameJournal() = default;
  VktRenameJournal(const VktRenameJournal&) = delete;
  VktRenameJournal& operator=(const VktRenameJournal&) = delete;

  // vktRenamePartDir / vktRenameDelDir, recorded when the source existed
  // and the rename succeeded. Nothing happens when st holds a failure.
  void PartDir(FileSet* from, FileSet* to, ApiStatus* st);
  void DelDir(FileSet* from, FileSet* to, ApiStatus* st);

  // Renames back what was renamed, last first; failures are not reported.
  void Undo();

 private:
  static constexpr int kMaxSteps = 8;
  struct Step {
    FileSet* from;
    FileSet* to;
    bool del_dir;
  };
  void Rename(FileSet* from, FileSet* to, bool del_dir, ApiStatus* st);
  Step steps_[kMaxSteps] = {};
  int count_ = 0;
};

#endif  // VKT_ENGINE_INDEX_RENAME_JOURNAL_H_
