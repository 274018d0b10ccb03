/*
 * Prepares and cleans up the files a maintenance session works on. vktInitWorkSets fills the
 * record's FileSets from a fixed table, and the removal functions rely on that order when they
 * pick sets by number. A retiring generation has no set of its own: vktRetiringSet derives it from
 * a current set by changing the generation kind. vktPrepareCommit collects in the journal what has
 * to be synced before a commit.
 */
#include "engine/index/work_files.h"

#include <cstring>
#include <memory>

#include "engine/base/path.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"
#include "engine/base/temp_names.h"
#include "engine/storage/file_set_ops.h"

namespace {

struct SetPlan {
  bool in_workdir;
  PartKind kind;
  char selector;
};
// Row i describes sets[i], so the rows must keep the order of the set numbers. Rows i and i + 5
// differ only in the selector: row 2 is the new main part, row 7 its X-index.
constexpr SetPlan kSets[kVktSetCount] = {
    {false, kVktPartMain, 0},    {false, kVktPartSupp, 0},    {false, kVktPartNewMain, 0},
    {false, kVktPartNewSupp, 0}, {true, kVktPartWork, 0},     {false, kVktPartMain, 1},
    {false, kVktPartSupp, 1},    {false, kVktPartNewMain, 1}, {false, kVktPartNewSupp, 1},
    {true, kVktPartWork, 1},
};

}  // namespace

int vktInitWorkSets(IndexWork* w, const char* idxname, const char* outdir, const char* letters,
                    const char* subname, ApiStatus* gsp) {
  for (int i = 0; i < kVktSetCount; ++i) {
    const SetPlan& p = kSets[i];
    FileSet& fs = w->sets[i];
    if (vktInitFileSet(&fs, idxname, p.in_workdir ? w->wrkdir : outdir, 0, p.selector, letters,
                       subname, gsp) != 0) {
      return -1;
    }
    fs.part_kind = p.kind;
  }
  return 0;
}

FileSet* vktRetiringSet(const FileSet& fs, PartKind kind, FileSet* out) {
  *out = fs;
  out->part_kind = kind;
  // The copy must not share the open streams, object or list, which stay with fs.
  out->streams[0] = out->streams[1] = nullptr;
  out->index_object = nullptr;
  out->del_list = nullptr;
  return out;
}

void vktRemoveRetired(std::initializer_list<FileSet*> parts, FileSet* lists_a, FileSet* lists_b) {
  VktScratchStatus s;
  for (FileSet* fs : parts) vktRemoveIndexFile(fs, s.get());
  // A failed file removal must not carry its status into the removal of the lists.
  vktStatusClear(s.get());
  vktRemoveDelLists(lists_a, lists_b, s.get());
}

int vktDeleteWorkFiles(IndexWork* w, ApiStatus* gsp) {
  std::unique_ptr<FileSet[]> tmp(new FileSet[2]);
  static const PartKind kRetiring[4] = {kVktPartOldMain, kVktPartOldSupp, kVktPartOldMain,
                                        kVktPartOldSupp};
  // Pairs with kRetiring by position. The X sets take the same two kinds, as the copied selector
  // already tells them apart.
  const int old_sets[4] = {kVktSetMain, kVktSetSupp, kVktSetXMain, kVktSetXSupp};
  int rc = 0;
  for (int i = 0; i < 4 && rc == 0; ++i) {
    vktRetiringSet(w->sets[old_sets[i]], kRetiring[i], &tmp[0]);
    rc = vktRemoveIndexFile(&tmp[0], gsp);
  }
  for (int i : {kVktSetNewMain, kVktSetNewSupp, kVktSetXNewMain, kVktSetXNewSupp}) {
    if (rc == 0) rc = vktRemoveIndexFile(&w->sets[i], gsp);
  }
  if (rc == 0) {
    vktRetiringSet(w->sets[kVktSetMain], kVktPartOldMain, &tmp[0]);
    vktRetiringSet(w->sets[kVktSetSupp], kVktPartOldSupp, &tmp[1]);
    vktRemoveDelLists(&tmp[0], &tmp[1], gsp);
    if (!vktStatusFailed(gsp)) {
      vktRemoveDelLists(&w->sets[kVktSetNewMain], &w->sets[kVktSetNewSupp], gsp);
    }
  }
  return vktStatusFailed(gsp) ? -1 : 0;
}

int vktTempIndexName(const char* idxname, const char* outdir, char* out, size_t cap,
                     VktMaintenanceLock* lock, ApiStatus* gsp) {
  return vktMakeTempDir(out, cap, outdir, static_cast<unsigned>(std::strlen(idxname)), gsp,
                        VktMaintenanceLock::Claim, lock);
}

bool vktIsTemporaryIndex(const FileSet& fs) {
  return std::strncmp(fs.index_name, "vkt!", 4) == 0;
}

void vktPrepareCommit(const FileSet& fs, VktCommitJournal* j, ApiStatus* st) {
  char path[kVktFileNameSize];
  if (vktIndexFileName(path, &fs, kVktFileDirectory | 2, st) < 0) return;
  j->SyncDir(path);
  std::unique_ptr<FileSet> set(new FileSet);
  *set = fs;
  set->streams[0] = set->streams[1] = nullptr;
  for (PartKind kind : {kVktPartNewMain, kVktPartNewSupp, kVktPartMain, kVktPartSupp}) {
    // At most 14 files come from this loop: one for each of the two new kinds, and three block
    // files for each of the two standing kinds under both selectors.
    set->part_kind = kind;
    const bool fresh = kind == kVktPartNewMain || kind == kVktPartNewSupp;
    for (uint8_t selector : {0, 1}) {
      set->selector = selector;
      if (fresh && selector == 0 && vktIndexFileName(path, set.get(), kVktFileDirectory, st) >= 0) {
        j->Sync(path);
      }
      // Block files are written in place, under no generation's name.
      for (FileCode code : {2, 3, 4}) {
        if (!fresh && vktIndexFileName(path, set.get(), code, st) >= 0) j->Sync(path);
      }
    }
  }
  // The loop ends on the supplementary part with selector 1, so both fields are set back before
  // the remaining names are built.
  set->part_kind = kVktPartNewMain;
  set->selector = 0;
  if (vktIndexFileName(path, set.get(), kVktFileDirectory | kVktFileDelList, st) >= 0) {
    j->Sync(path);
  }
  if (std::strcmp(fs.subname, "Full") == 0 &&
      vktIndexFileName(path, set.get(), kVktFileStopWords, st) >= 0) {
    j->Sync(path);
  }
}

void vktRemoveWorkDir(const char* workname, const char* outdir) {
  char path[kVktNameMax + 1];
  if (!vktPathJoin(path, sizeof path, outdir, workname)) return;
  // rmdir refuses a directory that still has entries, so left-over files keep it in place.
  vktSys().rmdir(path);
}
