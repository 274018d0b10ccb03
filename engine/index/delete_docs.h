// Deleting documents without building anything: VKTdeleteDoc records the
// numbers in the deleted-document lists of the main and supplementary part
// of both sub-indexes and writes the changed lists into the new generation
// ("#"); VKTdeleteDocFinish commits them by renaming the deleted-list
// directories into place ('G') or removes them ('C').
//
// The handle is a CreateWork whose IndexWork records carry only the eight
// FileSets of their sub-index (current, new; parts and X-indexes); the
// current main and supplementary sets hold the lists while the deletion
// runs.
//
// A commit that finds no new lists (no number was given) keeps the current
// lists: renaming them to the retiring generation would bring the deleted
// documents back.
#ifndef VKT_ENGINE_INDEX_DELETE_DOCS_H_
#define VKT_ENGINE_INDEX_DELETE_DOCS_H_

#include "vkt4base.h"

struct IndexWork;

// Errcodes of the deletion exports.
inline constexpr int kVktErrDeleteNames = 1098;     // 2: a name is NULL
inline constexpr int kVktErrDeleteNameLen = 1095;   // 29: empty or too long
inline constexpr int kVktErrDeleteWorkDir = 1097;   // 35: work directory too long
inline constexpr int kVktErrDeleteHandle = 1814;    // 11: no memory for the handle
inline constexpr int kVktErrDeleteWork = 1810;      // 11: no memory for a work record
inline constexpr int kVktErrDeleteFinish = 1818;    // 1: no valid handle

// Allocates and fills the work record of one sub-index (letters "KPLQ" or
// "MRNS", sub-name "Full" or "Item") into *out and removes what earlier
// runs left. 0, or -1 with st set (*out may then hold the record).
int vktDeleteDocOpen(IndexWork** out, const char* idxname, const char* idxdir,
                     const char* letters, const char* subname, ApiStatus* st);

// Saves the lists of the main part and then of the supplementary part into
// the new generation and clears the list pointers; stops after a failure of
// the main part.
void vktDeleteDocClose(IndexWork* work, ApiStatus* st);

// 'C': removes the new generation's lists; 'G': puts them in the place of
// the current ones.
void vktDeleteDocFinishPart(IndexWork* work, char proc, ApiStatus* st);

// Frees a deletion work record and the lists it still holds.
void vktFreeDeleteWork(IndexWork* work);

#endif  // VKT_ENGINE_INDEX_DELETE_DOCS_H_
