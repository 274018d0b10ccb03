// The file-set operations that go through a part's index object: opening
// and closing all files of a part, removing everything of an index part,
// and appending one part to another.
#ifndef VKT_ENGINE_STORAGE_FILE_SET_OPEN_H_
#define VKT_ENGINE_STORAGE_FILE_SET_OPEN_H_

#include "engine/storage/file_names.h"
#include "vkt4base.h"

// Opens the part: file 0 (unless the set reads through a shared set; 3/223,
// 3/240 with a second directory), its header when the set asks for it (flag
// 0x80), and the index object over the posting data. Returns the index
// object (also stored in the set), or null with the status set.
CVktIndex* vktOpenIndexFiles(FileSet* fs, const char* mode, ApiStatus* st);

// Closes the file-0 stream and the index object (10/224, reported only when
// the status holds no failure yet). A null set does nothing.
void vktCloseIndexFiles(FileSet* fs, ApiStatus* st);

// Removes a part a with its X-index b: their files, for a main part also its
// block files and the stop-word file (8/2113), then a's deleted-document
// list (8/2116) and, when empty, the deleted-list and index directories.
void vktRemoveIndexAll(FileSet* a, FileSet* b, ApiStatus* st);

// Writes the source part's header and key entries into the target at its
// base offset and appends the source's posting data to the target's posting
// file, moving every posting offset by what the target held before (4/2117,
// 5/2118; 2119 and 2120 for the posting data).
void vktAppendIndexData(FileSet* target, FileSet* source, ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_FILE_SET_OPEN_H_
