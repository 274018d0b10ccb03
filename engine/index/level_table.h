// The level table of a creation session: each flush writes one section into
// the work file pair of level 0; a level holding its 60 sections is merged
// into one section of the next level; at the end all levels are merged into
// the new part.
//
// Each level has one work file pair in the work directory, named through a
// FileSet of PartKind 7 + level number ("IDX.K00", "IDX.P00" for level 0 of
// the text sub-index). Sections of a level follow each other in that pair:
// each starts at the file's end at the moment it is opened (its base
// offset). The first section of a level owns the pair; later sections reach
// its files through their shared-set pointer.
#ifndef VKT_ENGINE_INDEX_LEVEL_TABLE_H_
#define VKT_ENGINE_INDEX_LEVEL_TABLE_H_

#include "engine/index/index_work.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrLevelKeySeekEnd = 2229;
inline constexpr int kVktErrLevels = 2231;
inline constexpr int kVktErrLevelSections = 2232;
inline constexpr int kVktErrLevelSectionGrowth = 2233;

// Makes out the FileSet of the next section of lvl (model: the output part,
// whose index name, letters and letter pair the work files take). Returns 0,
// or -1 with the status set (6/2298 and the file layer's codes).
int vktOpenLevelFile(FileSet* out, VktLevel* lvl, const FileSet* model, const char* wrkdir,
                     ApiStatus* gsp);

// Merges the full level `level` into the next one, or with final 1 all
// levels into out (existing, when given, is merged as a kept input: the old
// supplementary part). Returns 0, or -1 with the status set (11/2231,
// 11/2232, 11/2233 and the merge's codes).
int vktAddSection(IndexWork* w, FileSet* out, int level, char final, FileSet* existing,
                  ApiStatus* gsp);

// Closes the open work file of a level, if any.
void vktCloseLevelFile(VktLevel* lvl, ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_LEVEL_TABLE_H_
