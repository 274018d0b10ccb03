// The index merge exports: VKT_mergeIndex folds, for each sub-index (Full,
// then Item), the supplementary part and the deleted-document lists into a
// new main part written in the new generation ("#ullmain"), dropping the
// deleted documents, and merges or reuses the X-indexes; VKT_mergeIndexFinish
// commits the new generation by directory renames ('G') or removes it
// ('C'). Between the two calls the caller holds a MergeHandle, and the old
// parts stay untouched and searchable.
//
// Each merged sub-index has an IndexWork with the eye-catcher "MERGEWRK": its
// FileSets, a level of two sections (the main and the supplementary part,
// both kept), a 3 MB pattern buffer lent to the level merge as window space,
// the display-log and no-cancel switches, the class callbacks, and the X
// disposition letter ('D' no X-index, 'N' the main part's is still valid,
// 'T' the supplementary part's is, 'R' merged already). A sub-index with
// only a main part and no deleted document needs no merge: its work record
// says so (levels_used false) and its finish does nothing.
#ifndef VKT_ENGINE_INDEX_MERGE_INDEX_H_
#define VKT_ENGINE_INDEX_MERGE_INDEX_H_

#include "engine/index/create_parm.h"
#include "vkt4base.h"

struct IndexWork;

class VktMaintenanceLock;

struct MergeHandle {
  IndexWork* full;
  IndexWork* item;
  int32_t full_started;  // 1 when that sub-index's merge worker succeeded, 2 when it
  int32_t item_started;  // had nothing to merge (finished at once, its lock let go)
  VktMaintenanceLock* lock;  // held from VKT_mergeIndex to VKT_mergeIndexFinish for
                             // the sub-indexes being merged
  char nocancel;             // the no-cancel switch of the merge
};

inline constexpr char kVktMergeEye[] = "MERGEWRK";
inline constexpr int32_t kVktMergeWindowSpace = 0x300000;

// Errcodes of the merge exports.
inline constexpr int kVktErrMergeNames = 2321;     // 2: a name is NULL
inline constexpr int kVktErrMergeHandleMem = 1626;  // 11: no memory for the handle
inline constexpr int kVktErrMergeNoHandle = 1627;  // 1: finish without a handle
inline constexpr int kVktErrMergeWorkMem = 24;     // 11: no memory for a work record
inline constexpr int kVktErrMergeNameLen = 25;     // 29: name and directory too long
inline constexpr int kVktErrMergeWorkDir = 27;     // 35: work directory too long
inline constexpr int kVktErrMergeSections = 28;    // 11: no memory for the sections
inline constexpr int kVktErrMergeNotWork = 29;     // 1: finish of no merge work record
inline constexpr int kVktErrMergeProc = 30;        // 2: proc neither 'G' nor 'C'
inline constexpr int kVktErrMergeLevels = 2234;    // 11: no memory for the level table
inline constexpr int kVktErrMergeNoCancel = 2023;  // 2: cancel denied (nocancel 'Y')

// Merges one sub-index (letters "KPLQ"/"MRNS", sub-name "Full"/"Item") into
// its new generation. *slot receives the work record; it stays null on
// failure and for a sub-index without main part (retcode 20).
void vktMergeIndexPart(IndexWork** slot, const char* idxname, const char* idxdir,
                       const char* letters, const char* subname, const char* wrkdir,
                       const SysParm* sysp, VktSetClassFn set_class, VktClassIsFn class_is,
                       ApiStatus* st);

// Commits ('G') or cancels ('C') one sub-index's merge and releases its work
// record (not a merge work record: 1/29, nothing released).
void vktMergeIndexFinishPart(IndexWork* work, char proc, ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_MERGE_INDEX_H_
