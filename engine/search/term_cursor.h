// TermCursor: the hit stream of one plan word (and, once the query tree is
// built, of one query node), and the NextHitFn contract of the matchers.
//
// A matcher's open function hangs its state on the cursor and installs its
// NextHitFn. The driver pulls hits with a target (document, position):
//  - the first hit at or after the target goes into `next`; a target
//    document of -1 means the hit after the current one (the matcher's
//    resume point);
//  - at the end of the stream `next.doc` is kVktDocEnd (0x7FFFFFFF);
//  - the target (kVktDocEnd, kVktReleasePos) asks the matcher to release its
//    state (sent to every cursor when a loop ends); (kVktDocEnd, 1) is sent
//    to a cursor that the query-tree builder drops;
//  - after the end, or once released, the cursor's function is
//    vktStreamEndNext: next at kVktDocEnd, end flag 'Y', current hit zero
//    with document kVktDocEnd.
// Every failure ends the stream the same way, with the status filled.
#ifndef VKT_ENGINE_SEARCH_TERM_CURSOR_H_
#define VKT_ENGINE_SEARCH_TERM_CURSOR_H_

#include <cstdint>

#include "engine/search/occurrence.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

struct TermCursor;
struct ResultSet;

inline constexpr int32_t kVktReleasePos = 0x40000000;

// (cursor, its part, the companion part, the hit store, target document,
// target position, status).
typedef void (*NextHitFn)(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                          int32_t doc, int32_t pos, ApiStatus* st);

struct TermCursor {
  Occurrence hit;  // current hit; term carries the cursor's number
  char end;        // 'Y' when the stream is exhausted
  int32_t range_count;
  DelimRange* ranges;
  int16_t range_dlmno;
  char kind;          // 'W', 'B', 'D', 'E', 'F', 'S'
  uint8_t word_rule;  // copied into byte 11 of each recorded hit
  int16_t freq_key;   // negative: not reported in a frequency record
  int32_t windows_seen;
  int32_t est_df;  // estimated document frequency
  float tf;        // sum of the accepted hits' weights in the window
  float seg_weight;
  int32_t window_hits;
  float idf;
  float score;
  float qweight;
  int32_t range_low;
  int32_t range_high;
  int32_t resume_doc;
  int32_t resume_pos;
  int16_t field_no;
  PostingCursor field_cursor;
  PostingCursor* field_in_use;
  int32_t longest;  // longest accepted hit length in the window
  PostingCursor* item_cursor;  // 'B' terms over an index with items
  int32_t ext[2];
  Occurrence raw;   // the hit before item mapping
  Occurrence next;  // as delivered by the NextHitFn
  NextHitFn next_fn;
  int32_t m_resume_doc;  // the matcher's own resume point
  int32_t m_resume_pos;
  IndexPart* part;
  IndexPart* companion;
  void* state;
  char ignorable;  // none of the word's pieces can be searched
};

// The function of an ended stream.
void vktStreamEndNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                      int32_t doc, int32_t pos, ApiStatus* st);

// Ends the stream: next at the end, state cleared, vktStreamEndNext
// installed. The matcher frees its state before.
inline void vktEndStream(TermCursor* c) {
  c->next.doc = kVktDocEnd;
  c->state = nullptr;
  c->next_fn = vktStreamEndNext;
}

// Asks a cursor's matcher to release its state (no-op without a function).
void vktReleaseCursor(TermCursor* c, ResultSet* store, int32_t pos, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_TERM_CURSOR_H_
