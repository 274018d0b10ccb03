// Copying and moving whole indexes: the export VKT_moveIndex ('C' copy into
// another directory, 'M' move there, 'R' rename within the directory), its
// worker VKT_copyIndex (one sub-index) and vktMakeIndexDir.
//
// A move or rename is one rename of the index directory. When that rename
// fails (the target lies on another file system) the index is copied into
// a new index directory and the source then deleted. A copy takes every
// part, its X-index and its deleted-document list, and the index's
// stop-word table file "vkt.STP", so that a moved index searches as it did.
// A failed or killed copy leaves no partial target: the target is recorded
// in the source's session record until it is whole and synced, and a
// session that finds it recorded removes it. A failed move keeps the source;
// a move killed after its copy was whole leaves the source recorded, and
// the next session on the source removes it.
#ifndef VKT_ENGINE_INDEX_INDEX_MOVE_H_
#define VKT_ENGINE_INDEX_INDEX_MOVE_H_

#include "vkt4base.h"

// Errcodes of this module.
inline constexpr int kVktErrMoveNames = 2323;      // 2: a name is NULL
inline constexpr int kVktErrMoveNameLen = 1234;    // 35: names too long
inline constexpr int kVktErrMoveFunction = 2324;   // 2: function not 'C', 'M', 'R'
inline constexpr int kVktErrCopyName = 2315;       // 29: bad name
inline constexpr int kVktErrCopyDir = 2316;        // 35: directory too long
inline constexpr int kVktErrCopyNewDir = 2317;     // 35: new directory too long
inline constexpr int kVktErrCopyNoIndex = 2318;    // 20: no main part
inline constexpr int kVktErrMakeIndexDir = 2319;   // 140: target exists or cannot be made

// Copies one sub-index (letters "KPLQ"/"MRNS", sub-name "Full"/"Item") of
// (idxname, idxdir) to (newname, newdir): main part, its X-index, the
// supplementary part and its X-index, each with its deleted-document list.
// st is not cleared (callers pass a cleared record).
void VKT_copyIndex(const char* idxname, const char* idxdir, const char* letters,
                   const char* subname, const char* newname, const char* newdir, ApiStatus* st);

// Creates the index directory of (newname, newdir); it must not exist yet
// (140/2319). 0 or -1.
int vktMakeIndexDir(const char* newname, const char* newdir, ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_INDEX_MOVE_H_
