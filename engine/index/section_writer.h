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

// Flushing on other threads, in two stages. When the buffer is full and
// holds documents before the current one, vktPattFlushStart gives those
// patterns [begin, cut) to a flush job, which groups them by key at once
// and, once the job before it has written its section, takes over that
// job's flush state and writes them as the next section (and starts the
// merge of a full level 0 on a thread of its own, level_table.h) with its
// own copy of the record. Meanwhile the session goes on in a spare buffer
// of the same size holding the current document's patterns:
// one job may write while the next one groups and the session fills a
// third buffer. The sections, their order and every byte written are those
// of a flush in the caller; only the time they are written moves.
// vktPattFlushWait waits for the jobs and a level merge they started, and
// takes back the record's flush state (header image, levels, posting
// buffer); a failure of a flush or of that merge reaches the caller there
// (or at the start of the job after next), as its status. Every other use
// of the record than adding patterns waits first (vkt_PattFlush does).
//
// vktPattFlushStart returns 0 (started, or done in the caller when no
// thread could be had), 1 when the caller must flush itself (background
// flushing is off, the session has an update probe or a trace on, or no
// spare buffer could be had), -1 with the status of an earlier flush.
int vktPattFlushStart(IndexWork* w, VktPattern* cut, ApiStatus* gsp);
int vktPattFlushWait(IndexWork* w, ApiStatus* gsp);
// The session has come to its last flush (of the part or of its X-index):
// the jobs still running start no early level merge (level_table.h), as the
// last merge takes their sections; the next job started clears it.
void vktPattFlushEnding(IndexWork* w);
// Waits (dropping the status) and frees the jobs' records and buffers.
void vktPattFlushRelease(IndexWork* w);
// Background flushing for the whole process, on unless turned off (a test
// compares the files written both ways).
void vktSetBackgroundFlush(bool on);

// The sections written complete level 0 while nothing is left to write in
// the buffer (kAligned mode, w->patt.level_full set): waits for the flushes
// and merges level 0 as the flush of its last section would have. Returns 0,
// or -1 with the status of a flush or of the merge.
int vktPattMergeFullLevel(IndexWork* w, FileSet* out, ApiStatus* gsp);

// Writes a part without documents or keys into out (its header says: no
// document, highest document -1): the part a new index built from no
// document gets, so that it exists, opens and answers every search with
// nothing.
int vktWriteEmptyPart(IndexWork* w, FileSet* out, ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_SECTION_WRITER_H_
