// The level merge: all sections recorded at one level of a creation session
// (or the two parts of a merge) merged into one target part.
//
// SectionInfo stands for one section (or whole part) taking part in a merge:
// its FileSet, the key it is at, a copy of its header (whose key counts the
// merge decrements while reading) and the merge flags.
#ifndef VKT_ENGINE_INDEX_LEVEL_MERGE_H_
#define VKT_ENGINE_INDEX_LEVEL_MERGE_H_

#include <cstdint>

#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

struct IndexWork;

inline constexpr int kVktMaxKeyEntriesMerge = 36;

struct SectionInfo {
  FileSet fs;
  KeyEntry key[kVktMaxKeyEntriesMerge];  // the current key: head and continuations
  IndexHeader header;
  char fixed_done;  // 'Y' / 'N'
  char var_done;    // 'Y' / 'N'
  char kept;        // 'N': the input is kept after the merge
  char current;     // 'Y': the input holds the current output key
  int32_t shift;
  int32_t var_read;
  int32_t stamp;
};

// Allocates and frees arrays of n cleared section records (null when there
// is no memory).
SectionInfo* vktNewSections(int n);
void vktFreeSections(SectionInfo* s);

// The document ranges of a two-input merge (for the X-index merge).
struct DocRangeList {
  int32_t* pairs;  // (ordinal, shift) pairs
  int32_t count;
  int32_t capacity;
};

// Merges all sections of `level` of the work record into target. A level of
// no section returns at once; a level of one section without deleted
// documents, in the target's format, is finished and moved (copied when it
// is kept, appended when the target lies behind other data of a level work
// file) instead of being rewritten.
void vktMergeLevel(IndexWork* work, FileSet* target, int level, DocRangeList* ranges,
                   ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_LEVEL_MERGE_H_
