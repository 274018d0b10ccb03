// The section writer: vkt_PattFlush turns the pattern buffer into one sorted
// section of level 0 through the writers of section_output.h (which the
// level merge and the X-index share); then, when level 0 is full, merges it
// (level_table.h).
//
// Key order of a section:
//   1. markers, by code (0 sentence end, 1..32 delimiters, 38 document end);
//      they go into the header's 41-entry marker table, not the key area;
//   2. field-number keys ('D'), by their 6 key bytes (unsigned);
//   3. fixed keys ('F'), the same way;
//   4. variable keys ('V'), byte by byte, a prefix before a longer key.
// Patterns with the same key keep buffer order (document, then position).
#ifndef VKT_ENGINE_INDEX_SECTION_WRITER_H_
#define VKT_ENGINE_INDEX_SECTION_WRITER_H_

#include <cstdint>

#include "engine/index/index_work.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

// Writes the buffer as the next section of level 0 (out is the model of the
// level work file's names) and empties it. Returns 0, or -1 with the status
// set (1/16, 11/19, 17/20, 17/21, 17/22, 17/23 and the writers' codes).
int vkt_PattFlush(IndexWork* w, FileSet* out, ApiStatus* gsp);

// Writes a part without documents or keys into out (its header says: no
// document, highest document -1): the part a new index built from no
// document gets, so that it exists, opens and answers every search with
// nothing.
int vktWriteEmptyPart(IndexWork* w, FileSet* out, ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_SECTION_WRITER_H_
