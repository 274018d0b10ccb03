// The creation session of one sub-index: its four workers (Init, Last,
// Term, Info), the release of its work record, the removal of left-over
// work files, and the temporary name and commit of a new index.
//
// A creation never rewrites the main part of an existing index: an addition
// ('A') writes the new documents into a new supplementary part, which
// replaces the old one at commit; a new index ('N') writes everything into a
// new part that becomes the main part. New files are written in the new
// generation (PartKind 2 and 3, prefix "#"); at commit the current parts are
// renamed to the retiring generation (4 and 5, prefix "%"), the new ones
// take their names, and the retired ones are removed. A new index is built
// in a temporary directory "vkt!..." beside the final one and renamed at
// commit.
#ifndef VKT_ENGINE_INDEX_CREATION_SESSION_H_
#define VKT_ENGINE_INDEX_CREATION_SESSION_H_

#include "engine/index/create_parm.h"
#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/index/work_files.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrOperation = 4;
inline constexpr int kVktErrBatchOnline = 5;
inline constexpr int kVktErrKeyLength = 6;
inline constexpr int kVktErrTermOption = 11;
inline constexpr int kVktErrXKeyLength = 39;
inline constexpr int kVktErrBlockThreshold = 2103;
inline constexpr int kVktErrBlockSize = 2104;
inline constexpr int kVktErrDelListWork = 3402;
inline constexpr int kVktErrDelListDocs = 3403;

// Creates and fills the work record of one sub-index into *slot (null on
// failure). letters: "KPLQ" (Full) or "MRNS" (Item); subname "Full" or
// "Item". *currmaxdoc receives the highest document number already in the
// index, -1 when none. Returns 0, or -1 with the status set (11/1, 2/4, 2/5,
// 2/6, 2/39, 2/2103, 2/2104 and the codes of the functions it calls).
int VKT_createIndexInit(IndexWork** slot, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, const char* wrkdir,
                        char operation, char batchonline, CreateParm parm, const SysParm* sysp,
                        int* currmaxdoc, ApiStatus* gsp);

// Writes what is buffered and builds the new part and its X-index.
void VKT_createIndexLast(IndexWork* w, ApiStatus* gsp);

// proc 'G' commits by renames, 'C' cancels (any other: 2/11); then releases
// the record in every case.
void VKT_createIndexTerm(IndexWork* w, char proc, ApiStatus* gsp);

// The creation parameters of the record (null record or wrong eye-catcher:
// 1/12).
int VKT_createIndexInfo(const IndexWork* w, CreateParm* out, ApiStatus* gsp);

// Frees the record and its buffers, removes what is left of the new
// generation, writes the display log's closing lines; gsp is not changed.
void vktReleaseIndexWork(IndexWork* w, ApiStatus* gsp);

// Puts a new index built under workname in the place of idxname (built: bit
// 1 Full, bit 2 Item) in one journaled commit. Both sub-indexes: the old
// index is parked in a temporary directory (recorded by lock), the new one
// renamed into its place, and the parked one removed. One sub-index: only
// its entries are replaced, the same way one by one (the index directory
// made when missing), and the other sub-index is left as it is, whoever
// maintains it. The side files, when given, are renamed in the same journal
// (create_work.h). A failure leaves the old index, or a journal that the
// next open rolls forward to the new one.
void vktCommitNewIndex(const char* idxname, const char* outdir, const char* workname, int built,
                       VktMaintenanceLock* lock, const std::vector<VktSideFile>* side,
                       ApiStatus* gsp);

// Adds document numbers to the deleted-document lists of the session's main
// and supplementary part, creating each list on first use (no work record:
// 1/3402; no numbers: 2/3403). 0 or -1.
int vktDelListAddDocs(IndexWork* w, int n, const int* docs, ApiStatus* gsp);
inline int vktDelListAddDoc(IndexWork* w, int docno, ApiStatus* gsp) {
  return vktDelListAddDocs(w, 1, &docno, gsp);
}

#endif  // VKT_ENGINE_INDEX_CREATION_SESSION_H_
