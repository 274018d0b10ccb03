// Frequency records: for every window a word-structure search examines, the
// number of hits each reported word has there.
//
// Frequency file (host byte order), one record per window with hits of a
// reported word:
//   head, 20 bytes: window identifier (i32), window length in units (i32;
//                   0 when not available), 0 (i32), 0 (i32), pair count n
//   n pairs of 8 bytes: frequency key (i32, the structure-word number),
//                   hits of that word in the window (32-bit float)
// Pairs follow the frequency keys in ascending order. The window length of
// an index without items is the document's length: the position of its
// document-end marker "&".
//
// Errcodes: 11/704 the order's arrays; 5/705 a failed write ("FREQUENCY_FILE"
// and the run-time error number); 17/999 a window behind the document-end
// cursor.
#ifndef VKT_ENGINE_SEARCH_FREQUENCY_H_
#define VKT_ENGINE_SEARCH_FREQUENCY_H_

#include <cstdint>

#include "engine/base/stream.h"
#include "engine/search/term_cursor.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

inline constexpr int kVktFrequencyHeadBytes = 20;
inline constexpr int kVktFrequencyPairBytes = 8;

struct FrequencyOrder {
  PostingCursor doc_end;  // the document-end marker key
  int32_t* listed;        // cursor numbers by ascending frequency key
  int32_t count;
  unsigned char* record;  // head + count pairs
  bool open;
};

// Lists the cursors (the first count) whose frequency key is not negative.
// 0 or -1.
int vktOrderTermsByFrequency(FrequencyOrder* order, const TermCursor* cursors, int count,
                             IndexPart* part, ApiStatus* st);
void vktReleaseTermOrder(FrequencyOrder* order);

// Writes the window's record when a listed cursor has hits in it. 0 or -1.
int vktWriteFrequencyRecord(FrequencyOrder* order, const TermCursor* cursors, IndexPart* part,
                            const ItemWindow* w, EngineStream* out, ApiStatus* st);

// The window's length, or -1 when none is available.
int32_t vktWindowLength(PostingCursor* doc_end, const ItemWindow* w, IndexPart* part,
                        ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_FREQUENCY_H_
