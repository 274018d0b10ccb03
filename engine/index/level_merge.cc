#include "engine/index/level_merge.h"

#include <cstdlib>
#include <cstring>

#include "engine/index/index_work.h"
#include "engine/index/section_writer.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/status.h"

SectionInfo* vktNewSections(int n) {
  return static_cast<SectionInfo*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1),
                                               sizeof(SectionInfo)));
}

void vktFreeSections(SectionInfo* s) { std::free(s); }

namespace {

// True when two sets name the same files.
bool SameFiles(const FileSet& a, const FileSet& b) {
  return std::strcmp(a.first_dir, b.first_dir) == 0 &&
         std::strcmp(a.index_name, b.index_name) == 0 && a.selector == b.selector &&
         a.part_kind == b.part_kind && std::strcmp(a.subname, b.subname) == 0 &&
         std::memcmp(a.letters, b.letters, sizeof a.letters) == 0;
}

// The block-format decision of a target that may still take the format.
void DecideBlockFormat(const VktLevel& lvl, FileSet* target) {
  if ((target->flags & kVktSetBlockAllowed) == 0) return;
  const IndexHeader& first = lvl.sections[0].header;
  bool block = (first.block_flags & kVktBlockFormatFlag) != 0;
  if (!block && first.block_threshold != 0) {
    long total = 0;
    for (int i = 0; i < lvl.in_use; ++i) total += lvl.sections[i].header.size_mb;
    block = total >= first.block_threshold - 1;
  }
  if (block) target->flags |= kVktSetBlockFormat;
  target->flags &= static_cast<uint8_t>(~kVktSetBlockAllowed);
}

// One section in the target's format and without deleted documents: no
// rewrite.
void SingleSection(SectionInfo* s, FileSet* target, ApiStatus* st) {
  if (target->base_offset > 0) {
    int64_t before = vktIndexObjectSize(target->index_object, st);
    vktAppendIndexData(target, &s->fs, st);
    if (vktStatusFailed(st)) return;
    target->phase_bytes = vktIndexObjectSize(target->index_object, st) - before;
    vktCloseIndexFiles(target, st);
    if (vktStatusFailed(st)) return;
    vktFinishSection(target, st);
    if (vktStatusFailed(st)) return;
    vktRemoveIndexFile(&s->fs, st);
    return;
  }
  if ((target->flags & kVktSetLevelSection) != 0) vktCloseIndexFiles(target, st);
  if (vktStatusFailed(st)) return;
  if (vktFinishSection(&s->fs, st) != 0) return;
  if (SameFiles(s->fs, *target)) return;
  if (s->kept == 'N') {
    vktCopyIndexFiles(&s->fs, target, st);
  } else {
    vktMoveIndexFiles(&s->fs, target, st);
  }
  if (vktStatusFailed(st)) return;
  s->fs = *target;
}

}  // namespace

void vktMergeLevel(IndexWork* work, FileSet* target, int level, DocRangeList* ranges,
                   ApiStatus* st) {
  VktLevel& lvl = work->levels[level];
  if (lvl.in_use == 0) return;
  if (ranges != nullptr && lvl.in_use != 2) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, 34);
    return;
  }
  DecideBlockFormat(lvl, target);
  SectionInfo& first = lvl.sections[0];
  bool same_format = (first.fs.flags & kVktSetBlockFormat) == (target->flags & kVktSetBlockFormat);
  if (lvl.in_use == 1 && same_format && vktDelListCount(first.fs.del_list, st) == 0) {
    SingleSection(&first, target, st);
    return;
  }
  // The k-way merge of several sections (and of a section into the block
  // format) is not part of this build.
  vktSetStatus(st, VKT_RC_UNSUPPORTED, 99);
}
