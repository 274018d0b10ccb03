// Removing and renaming whole indexes and sub-indexes: the export
// VKT_deleteIndex, its worker vktDeleteIndexPart, and VKT_renameIndex, with
// which a creation discards a temporary or cancelled index and gives a
// finished one its name.
//
// The index directory (directory / index name) holds, per sub-index, the
// part directories of every generation, the deleted-list directories and the
// stop-word table file.
#ifndef VKT_ENGINE_INDEX_INDEX_DELETE_H_
#define VKT_ENGINE_INDEX_INDEX_DELETE_H_

#include "engine/storage/file_names.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrDeleteNameLength = 421;
inline constexpr int kVktErrMoveIndexName = 423;
inline constexpr int kVktErrMoveSourceDir = 424;
inline constexpr int kVktErrRenameTargetExists = 459;
inline constexpr int kVktErrDeleteFunction = 1630;
inline constexpr int kVktErrMoveTargetDir = 2311;
inline constexpr int kVktErrDeleteNothing = 2312;
inline constexpr int kVktErrMoveTargetExists = 2313;
inline constexpr int kVktErrDeleteArguments = 2322;

// Function byte of VKT_deleteIndex: bit 0 Full, bit 1 Item, bit 2 only the
// supplementary parts (4 alone is taken as 7).
inline constexpr char kVktDeleteFull = 1;
inline constexpr char kVktDeleteItem = 2;
inline constexpr char kVktDeleteSuppOnly = 4;

// The four sets of a sub-index of (idxname, dir): main part, main X-index,
// supplementary part, supplementary X-index. 0, or -1 with st set.
int vktInitPartSets(FileSet sets[4], const char* idxname, const char* dir, const char* letters,
                    const char* subname, ApiStatus* st);

// True when files 0 and 1 of the part exist (a read failure of a header
// the set asks for stays in st).
bool vktPartExists(FileSet* fs, ApiStatus* st);

// Removes the parts of one sub-index (files "KPLQ"/"MRNS", sub-name
// "Full"/"Item"): everything, or with supp_only the supplementary part.
// Retcode 20 (errcode 0) when the sub-index (or its supplementary part)
// does not exist.
void vktDeleteIndexPart(char supp_only, const char* idxname, const char* idxdir,
                        const char* letters, const char* subname, ApiStatus* st);

// Renames the index directory of (idxname, idxdir) to (newname, newdir), as
// one rename: 20/2312 when neither sub-index exists, 140/2313 when the
// target exists, 9/2314 when the rename fails (another file system, for
// one). processed_index gets the sub-indexes found.
void vktRenameIndexDir(const char* idxname, const char* idxdir, const char* newname,
                       const char* newdir, ApiStatus* st);

// Moves the parts and deleted-document lists of one sub-index of (idxname,
// idxdir) to newname in the same directory: 20 when it has no main part,
// 9/459 when newname has one of those parts already.
void vktMoveSubIndex(const char* idxname, const char* idxdir, const char* letters,
                     const char* subname, const char* newname, ApiStatus* st);

// The work of VKT_deleteIndex without its frame: the sub-indexes that
// function names (2/1630 when none), processed_index their bits; the first
// failure other than a missing sub-index stops it.
void vktDeleteIndexParts(char function, const char* idxname, const char* idxdir, ApiStatus* gsp);

// type 3: renames the index directory of (idxname, idxdir) to (newname,
// newdir), both sub-indexes; type 1 (Full) or 2 (Item): moves the parts of
// that sub-index to newname inside idxdir (newdir must still be given).
// letters and subnames: the tables {"KPLQ", "MRNS"} and {"Full", "Item"}.
void VKT_renameIndex(const char* idxname, const char* idxdir, const char* const letters[2],
                     const char* const subnames[2], const char* newname, const char* newdir,
                     char type, ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_INDEX_DELETE_H_
