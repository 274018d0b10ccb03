// The work files of maintenance sessions: the ten FileSets of a work
// record, the retiring generation of a set, the removal of a retired
// generation after a commit, the removal of what an interrupted run left of
// the new and the retiring generation, and the temporary directory a new
// index is built in.
//
// The creation, merge, deletion and delete-index workers share these; none
// of them calls another's export for them.
#ifndef VKT_ENGINE_INDEX_WORK_FILES_H_
#define VKT_ENGINE_INDEX_WORK_FILES_H_

#include <cstddef>
#include <initializer_list>

#include "engine/index/index_work.h"
#include "engine/storage/index_guard.h"
#include "vkt4base.h"

// Fills the ten FileSets of the record (table in index_work.h) with the
// index name, the index directory (the work directory of the record for
// sets 4 and 9), the letters and the sub-name. 0, or -1 with the status
// set (35/238, 35/239, 35/241).
int vktInitWorkSets(IndexWork* w, const char* idxname, const char* outdir, const char* letters,
                    const char* subname, ApiStatus* gsp);

// out becomes a copy of fs in generation kind (4: "%" main, 5: "%"
// supplementary) without fs's open streams, index object and list; returns
// out.
FileSet* vktRetiringSet(const FileSet& fs, PartKind kind, FileSet* out);

// Removes the retired generation once a commit has put the new one in
// place: the files of parts, then the deleted-document lists of lists_a and
// lists_b. What cannot be removed now stays for the clean-up of the next
// run (vktDeleteWorkFiles) and is not reported: the commit has taken place.
void vktRemoveRetired(std::initializer_list<FileSet*> parts, FileSet* lists_a, FileSet* lists_b);

// Removes the left-overs of an interrupted run: the retiring generation, the
// new generation and their deleted-document lists. Stops at the first
// failure. Runs only under the index's maintenance lock, after its journal
// has been resolved, so that nothing here is named by a commit still to be
// finished.
int vktDeleteWorkFiles(IndexWork* w, ApiStatus* gsp);

// Creates the temporary directory of a new index in outdir ("vkt!" and
// base-36 digits, as long as idxname but at least 8 characters); out (cap
// bytes) receives its name. The lock records it before it is made.
int vktTempIndexName(const char* idxname, const char* outdir, char* out, size_t cap,
                     VktMaintenanceLock* lock, ApiStatus* gsp);

// Fills j (made for the index of fs: its name and first directory) with
// what to sync before the journal: the sub-index's new generation, its
// block files, the text sub-index's stop-word file and the entries of the
// index directory (not the other sub-index's files, which another session
// may be writing meanwhile). An index
// under a temporary name ("vkt!...") is committed without syncs or journal:
// no reader sees it, and a dead run's temporary goes as a whole.
bool vktIsTemporaryIndex(const FileSet& fs);
void vktPrepareCommit(const FileSet& fs, VktCommitJournal* j, ApiStatus* st);

// Removes the directory outdir/workname when it is empty; nothing is
// reported.
void vktRemoveWorkDir(const char* workname, const char* outdir);

#endif  // VKT_ENGINE_INDEX_WORK_FILES_H_
