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

// Level 0 merged on a thread of its own, while the flushes go on writing
// the next sections of level 0: the level's work file pair is renamed to
// the names of level kVktLevelSecondNumber first, and level 0 starts again
// in a new pair of its own names. The merged section and every byte of it
// are those of vktAddSection's merge; only the time it is written moves. A
// flush job starts it (the session's flushes run one after another); the
// next merge, a flush in the caller and vktPattFlushWait wait for it first.
//
// vktStartLevelMerge returns 0 (started, or run here when no thread could
// be had), 1 when the caller must merge (turned off, no task record or
// memory, a display log that shows the merges in order, or a level 1 that
// this merge fills: the merges upwards go on in the caller), -1 with the
// status of the merge before or of the setup (the level files' codes).
// vktWaitLevelMerge returns 0, or -1 with the merge's status; the merged
// section is recorded in level 1 either way, so that a failed one's files
// go with the session's release. Of a merge and flushes failing side by
// side, the flushes' failure is the one reported.
//
// On a flush thread level 0 merges early, before it is full: the first four
// merges take 16 sections each, the next four 32, then 60 (a full level);
// none once the session has come to its last flush (vktPattFlushEnding).
// The merges beside the flushes so end soon after the text, and the merge
// the end of the session waits for is a small one, while level 1 gains few
// sections. A section's place in the levels changes no byte of the part;
// but the block-format decision of the last merge adds up its inputs'
// sizes, each rounded up to a MB, so a part that may take the block format
// (a nonzero block threshold) merges its levels only when full. An X-index
// never takes the block format: its level 0 merges early.
inline constexpr int32_t kVktLevelSecondNumber = 98;
inline constexpr int kVktEarlyMergeStep = 16;
int vktEarlyMergeSections(const IndexWork* w);
struct VktLevelTask;
VktLevelTask* vktNewLevelTask();
int vktStartLevelMerge(IndexWork* w, const FileSet* out, ApiStatus* gsp);
int vktWaitLevelMerge(IndexWork* w, ApiStatus* gsp);
// At the session's end (its last section written, out the part the last
// merge writes, existing its kept input): asks the running level merge to
// stop when it has taken at most half its input keys, level 1 holds only
// its output, no kept input joins the last merge and the block-format
// decision of the last merge cannot change by its inputs lying beside those
// of level 0. Returns 1 when asked. A merge that stops leaves its output
// removed by vktWaitLevelMerge and its inputs in level 1 (with room for
// level 0's sections), so that the last merge takes them all at once; the
// part is byte for byte the same.
int vktStopLevelMerge(IndexWork* w, const FileSet* out, const FileSet* existing);
// The number of level merges stopped so (in this process; a test looks):
// of a part's sections, or of its X-index's (whose flushes go on beside the
// part's last merge, so that whether its level 0 has begun an early merge
// by its own end is a matter of timing).
int vktLevelMergesStopped(bool x_index);
// Waits (dropping the status) and frees the task record.
void vktFreeLevelTask(IndexWork* w);
// Level merges on a thread of their own for the whole process, on unless
// turned off (a test compares the failures of flushes that run in order).
// The X-index built beside the last merge follows the same switch.
void vktSetLevelMergeThread(bool on);
bool vktLevelMergeThreadOn();

#endif  // VKT_ENGINE_INDEX_LEVEL_TABLE_H_
