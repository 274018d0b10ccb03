// The working record of one part of a search term (SearchRequest) and the
// engine records filled for it: the type-2 text condition, the type-4 item
// condition with one ItemCond per numeric attribute range, the rank record
// of the ranking families and the two memory results.
//
// Every field not named is zero. A result is closed (when it was opened)
// and released once, by releaseResults, which may be called again.
#ifndef KQ5_PROCEDURES_SEARCH_REQUEST_H_
#define KQ5_PROCEDURES_SEARCH_REQUEST_H_

#include <cstddef>
#include <cstdint>

#include "procedures/search_language.h"
#include "vkt4base.h"

inline constexpr size_t kRequestNameSize = 2048;
inline constexpr size_t kRequestDirSize = 1792;

// weight_option of a new rank record, and with a weighted word.
inline constexpr uint8_t kWeightOptionDefault = '0';
inline constexpr uint8_t kWeightOptionWeighted = 1;
// Memory budget of a memory result.
inline constexpr int32_t kResultMemory = 0x40000000;

struct SearchRequest {
  int32_t size;
  char index_name[kRequestNameSize];
  char index_directory[kRequestDirSize];
  char output_directory[kRequestDirSize];
  SearchCond text_cond;
  SearchCond item_cond;
  RankInfo* rank;
  ResultSpec* text_result;  // the item result when the part has no query
  ResultSpec* item_result;
  Occurrence* rows;  // lent by the call (part_buffers.h), not owned
  ApiStatus* status;
  char* message;  // VKT_MESSAGE_BUFSIZE bytes
  // Kept beside the record's fields: the item conditions, the per-word
  // counters of both results, which results were opened for reading, the
  // rows read and whether the working directory is missing.
  ItemCond* items;
  int32_t* text_counts;
  int32_t* item_counts;
  bool text_searched;
  bool text_opened;
  bool item_opened;
  int32_t row_count;
  bool no_output_directory;
};

// Allocates a zeroed record with its two results, status and message
// buffer; with a rank operation other than 0 also its rank record
// (rankcount := rank_count, rankdoc := `ranked`, room for rank_count + 1
// RankDoc entries lent by the call (part_buffers.h), weight_option '0',
// howto_operate 'S' for 2, else 'F'). Null when an allocation fails
// (nothing stays allocated).
SearchRequest* allocSearchRequest(int32_t rank_operation, int32_t rank_count, RankDoc* ranked);
// Frees the record and everything it owns, not the rows and ranked
// entries lent to it (results are not released here).
void freeSearchRequest(SearchRequest* request);

// The item condition of a part with ranges: one ItemCond per range, in the
// parser's order ('N', bounds and kinds), item_order the relation text;
// the item result with one counter per range. False when memory fails.
bool fillItemCondition(SearchRequest* request, const AttributeRanges& ranges, int32_t range_count,
                       int32_t discon_count, uint8_t kind);

// The text condition (scope: the item result when `scoped`) and the text
// result with one counter per query word. False when memory fails.
bool fillTextCondition(SearchRequest* request, const char* query, int32_t word_count, bool scoped,
                       int32_t discon_count, uint8_t kind);

// A part without a query string: its item result serves as its text result.
void useItemResultAsText(SearchRequest* request);
// The flag that tells whether the part's text result is open for reading.
bool* resultOpenedFlag(SearchRequest* request);

// Closes (where opened) and releases every result of the record, each once;
// the first failure is kept in *failed (when it holds no failure yet).
// True when nothing failed.
bool releaseResults(SearchRequest* request, ApiStatus* failed);

#endif  // KQ5_PROCEDURES_SEARCH_REQUEST_H_
