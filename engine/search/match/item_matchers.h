// The matchers of item terms: numeric ranges ('F', the key-range matcher),
// numeric sets ('S', refused) and character values with masks ('E', the
// masked-pieces matcher over the item slots).
//
// Key-range matcher. The bounds are turned into KeyEntry form and compared
// with the part's variable keys; the first key not below the lower bound is
// found by a binary search on the key file while the window holds more than
// kVktRangeWindowEntries entries, then in memory. From there the keys are
// read one by one up to the upper bound, and the postings of all of them
// come out as one ascending stream of (document, position) hits. A key with
// a single hit costs an entry of a hit array; a key with more keeps a
// posting cursor in a hit buffer. Buffers and arrays have 10 slots each; a
// range whose hits need more is refused (130/387 buffers, 11/389 arrays
// of a part with positions, 130/390 without). Hits are not merged: a
// document found under several keys comes once per key.
//
// Errcodes: 11/385, 11/386, 11/378-383, 11/392 memory; 6/361, 6/365 seek and
// 4/362, 4/364, 4/366 read of the key file, with its name; 17/355, 17/363,
// 17/367 a dictionary entry of an unexpected kind; 50/391 the 'S' kind.
//
// Masked-pieces matcher. The value is framed by the item's start and end
// mark units (left out where mask character 1 stands at that end), cut at
// the mask characters into pieces with gap windows, and every piece is read
// through one piece set: a word piece through the X-index of the Item part
// (the words that contain it), an n-gram piece by its consecutive keys, a
// piece shorter than a key by the keys it begins. A hit is reported where
// all pieces stand in order with their gaps inside the 130-position slot of
// the wanted item; one hit per slot. Errcodes: 11/302-310 memory.
#ifndef VKT_ENGINE_SEARCH_MATCH_ITEM_MATCHERS_H_
#define VKT_ENGINE_SEARCH_MATCH_ITEM_MATCHERS_H_

#include <cstdint>

#include "engine/search/term_cursor.h"
#include "vkt4base.h"

struct PlanWord;

inline constexpr int kVktRangeWindowEntries = 2340;  // 65,520 bytes of entries
inline constexpr int kVktErrUnsupportedKind = 391;

// The sizes that bound a key range. The defaults are the engine's; a test
// build may lower them to reach the refusals with a few keys.
struct VktKeyRangeLimits {
  int32_t slots;            // hit buffers and hit arrays: 10 each
  int32_t first_buffer;     // bytes of the first hit buffer: 8,192
  int32_t buffer_total;     // 5,242,880: bounds the growth of the buffers
  int32_t record_bytes;     // 212 per cursor record
  int32_t read_share;       // read buffer per key: at most 4,096 bytes
  int32_t first_array;      // entries of the first hit array: 1,024
  int32_t largest_array;    // 655,360
};
VktKeyRangeLimits vktKeyRangeDefaultLimits();
// Replaces the limits in force (null restores the defaults).
void vktSetKeyRangeLimits(const VktKeyRangeLimits* limits);

// The 'S' matcher: always 50/391; the stream ends.
void vktMatchUnsupported(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store,
                         ApiStatus* st);

// Opens the 'F' matcher on part with the two bounds (mode 'X' excludes a key
// equal to the bound, any other includes it).
void vktMatchKeyRange(const uint8_t* lower, int lower_len, char lower_mode, const uint8_t* upper,
                      int upper_len, char upper_mode, TermCursor* c, IndexPart* part,
                      ResultSet* store, ApiStatus* st);
void vktMatchKeyRangeNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                          int32_t doc, int32_t pos, ApiStatus* st);

// Opens the matcher of an item word ('E', 'F' or 'S') over the Item part
// and its companion; without an Item part the term has no hits.
void vktOpenItemMatcher(PlanWord* w, TermCursor* c, IndexPart* item, IndexPart* companion,
                        ResultSet* store, ApiStatus* st);

// Opens the 'E' matcher for w over the Item part and its X-index companion.
void vktMatchPieces(PlanWord* w, TermCursor* c, IndexPart* item, IndexPart* companion,
                    ResultSet* store, ApiStatus* st);
void vktMatchPiecesNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                        int32_t doc, int32_t pos, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_MATCH_ITEM_MATCHERS_H_
