// The window tests of single hits and the distance nodes of the query tree.
//
// Segments. The positions of a delimiter's marker key cut a document into
// segments, half-open spans [start, end). The segment ordinal of a position
// counts from 1: a document without the marker is one segment [1,
// 0x3FFFFFFF); before the first marker position lies segment 1, from the
// k-th marker position up to the next one segment k + 1, and from the last
// one to the end of the document the last segment. An index with items
// counts the segments from the start of the window (see window_tests.cc).
//
// A DistanceCursor walks one marker key, one position at a time, and
// describes the segment it last located. One exists per distance node and
// one per delimiter number that term ranges use (33 slots, 0..32).
//
// Field cursors read the numbered key of a field, whose positions alternate
// between field starts and field ends (end exclusive): a hit lies in the
// field when the cursor, moved past the hit's start, stands on a field end
// (an even ordinal) at or behind the hit's end, and the field started at or
// before the hit.
//
// Answers of the window tests: 0 accept, 4 reject, 8 a posting step failed
// (status set), 16 reject and leave the window.
//
// Errcodes: 11/259 distance cursors (a field cursor lives in its term
// cursor and needs no memory of its own).
#ifndef VKT_ENGINE_SEARCH_WINDOW_TESTS_H_
#define VKT_ENGINE_SEARCH_WINDOW_TESTS_H_

#include <cstdint>

#include "engine/search/search_driver.h"
#include "engine/search/term_cursor.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

inline constexpr int kVktDelimiterSlots = 33;
inline constexpr int32_t kVktSegmentEndMax = 0x3FFFFFFF;

inline constexpr int kVktWindowAccept = 0;
inline constexpr int kVktWindowReject = 4;
inline constexpr int kVktWindowError = 8;
inline constexpr int kVktWindowLeave = 16;

inline constexpr int kVktErrDistanceCursors = 259;

struct DistanceCursor {
  PostingCursor pc;  // the marker key of the delimiter number
  FileSet* fs;       // the part's files
  int32_t window_id;  // window of the segment below, -1 before the first
  int32_t ordinal;
  int32_t start;
  int32_t end;
  int32_t last_doc;  // document the cursor was last moved to (-1 none)
};

// Opens dc on part's marker key dlmno (0..32). 0 or -1.
int vktOpenDistanceNode(IndexPart* part, DistanceCursor* dc, int dlmno, ApiStatus* st);
void vktCloseDistanceNode(DistanceCursor* dc);

// Locates the segment of the hit (document, absolute position) within
// window w. 0, or -1 with the status set.
int vktWindowAdvance(IndexPart* part, DistanceCursor* dc, const Occurrence& hit,
                     const ItemWindow* w, ApiStatus* st);

// Sets the range bounds of every word cursor with ranges and opens one
// distance cursor per delimiter number used, into slots (33 entries,
// zero-filled by the caller). 0 or -1 (11/259).
int vktOpenDistanceCursors(IndexPart* part, TermCursor* cursors, DistanceCursor** slots,
                           int count, ApiStatus* st);
void vktCloseDistanceCursors(TermCursor* cursors, int count, DistanceCursor** slots);

// Gives every word cursor with a field number its field cursor: shared with
// an earlier cursor of the same field, else on the field's numbered key; a
// field the part does not hold leaves the cursor exhausted. 0 or -1.
int vktOpenNumberCursors(IndexPart* part, TermCursor* cursors, int count, ApiStatus* st);
void vktCloseNumberCursors(TermCursor* cursors, int count);

// The window test of the cursor's current hit (absolute position).
int vktWindowMatch(IndexPart* part, TermCursor* c, DistanceCursor** slots, const ItemWindow* w,
                   ApiStatus* st);
int vktFieldMatch(IndexPart* part, PostingCursor* fc, const Occurrence& hit, const ItemWindow* w,
                  ApiStatus* st);

// Opens the cursors of the distance nodes. 0 or -1 (11/259).
int vktOpenDistanceNodes(QueryNode* nodes, int count, IndexPart* part, ApiStatus* st);
// Closes the cursors of 'D' nodes.
void vktReleaseDistanceNodes(QueryNode* nodes, int count);

// A distance node over the window's hits (relative positions): 1 or 0.
// *drop is set when hits of a segment without every child were marked
// (term 0xFFFF) for dropping. -1 when a posting step failed.
int vktEvalDistanceNode(QueryNode* node, Occurrence* hits, int32_t hit_count, TermCursor* cursors,
                        IndexPart* part, const ItemWindow* w, bool* drop, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_WINDOW_TESTS_H_
