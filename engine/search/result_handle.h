// ResultHandle: a memory result as the caller reads it.
//
// The first `held` occurrences are in memory; the rest (up to `total`) lie
// in the overflow file, 16-byte entries from its start. The group index
// holds the occurrence index of every 16th document's first occurrence (it
// is absent when every document has exactly one occurrence), so a document
// is found by loading one window of at most 16 documents: the read buffer
// holds the largest document's occurrences followed by the largest window.
//
// Life: created by shaping -> opened -> read -> closed (may be reopened) ->
// released. A handle may be released without being closed.
//
// Errcodes: 1/141, 125/142, 3/143 (open); 11/144 read buffer; 1/145 close;
// 8/146 overflow file removal; 1/147, 126/148, 2/155 get; 4/149 overflow
// read; 1/150, 126/151, 2/156, 2/157 look; 4/152 window read; 17/158
// document not inside its window.
#ifndef VKT_ENGINE_SEARCH_RESULT_HANDLE_H_
#define VKT_ENGINE_SEARCH_RESULT_HANDLE_H_

#include <cstdint>

#include "engine/base/stream.h"
#include "vkt4base.h"

inline constexpr int kVktErrResultOpenHandle = 141;
inline constexpr int kVktErrResultAlreadyOpen = 142;
inline constexpr int kVktErrResultOverflowOpen = 143;
inline constexpr int kVktErrResultClose = 145;
inline constexpr int kVktErrResultRelease = 146;
inline constexpr int kVktErrResultNotOpen = 148;
inline constexpr int kVktErrResultRange = 155;   // [2] an offset or a missing output
inline constexpr int kVktErrResultGroups = 158;  // [17] the group index disagrees
inline constexpr int kVktErrOpenResultReserved = 1639;
inline constexpr int kVktErrGetResultReserved = 1640;
inline constexpr int kVktErrLookResultReserved = 1642;
inline constexpr int kVktErrCloseResultReserved = 1643;
inline constexpr int kVktErrResultReadBuffer = 144;
inline constexpr int kVktErrResultGetHandle = 147;
inline constexpr int kVktErrResultGetRead = 149;
inline constexpr int kVktErrResultLookHandle = 150;
inline constexpr int kVktErrResultLookNotOpen = 151;
inline constexpr int kVktErrResultLookOutput = 156;
inline constexpr int kVktErrResultLookOffset = 157;
inline constexpr int kVktErrResultWindowRead = 152;

struct VktHitStore;

struct ResultHandle {
  Occurrence* hits;  // owned
  int32_t capacity;    // entries of the hits array
  VktHitStore* store;  // held: where releasing hands the array back, or null
  int32_t held;
  int32_t total;
  int32_t docs;
  int32_t max_doc_hits;
  NamedStream overflow;  // empty name when nothing overflowed
  float* scores;         // one per document, ranked results only
  int32_t score_count;
  int32_t cur_occ;
  int32_t cur_doc;  // document offset of the document starting at cur_occ, or -1
  Occurrence* buffer;  // max_doc_hits + span entries
  Occurrence* window;  // buffer + max_doc_hits
  int32_t win_first_occ;
  int32_t win_end_occ;
  int32_t win_first_doc;
  int32_t win_end_doc;
  int32_t* group_index;
  int32_t group_count;
  int32_t span;
};

int vktResultOpen(ResultHandle* h, ApiStatus* st);
// Returns the current occurrence offset, or -1 on failure.
int vktResultGet(ResultHandle* h, int32_t offset, int32_t n, Occurrence* out, ApiStatus* st);
// Returns the offset of the next document (or the current one with 123),
// or -1 on failure.
int vktResultLookDoc(ResultHandle* h, int32_t doc_offset, Occurrence** occ, int* occnum,
                     float* score, ApiStatus* st);
int vktResultClose(ResultHandle* h, ApiStatus* st);
void vktResultRelease(ResultHandle* h, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_RESULT_HANDLE_H_
