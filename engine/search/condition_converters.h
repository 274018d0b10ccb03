// Condition converters: a SearchCond of one type into the postfix array.
//
// Every converter takes the condition's CodePageInfo first and the status
// last, and sets its out-arguments on every return, also after a failure,
// so that the type's release can run. Words and whole query texts are
// converted into key form with the flags 0xE0.
#ifndef VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_
#define VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/text/code_page.h"
#include "vkt4base.h"

// Type 2, a query string: *unit_text gets the query in key form (the
// operands' texts point into it), *array and *count the postfix array.
// 25/1058 no query; 25/1062 buffer; 25/1063 nothing after conversion;
// 25/1064 no elements; the key conversion's and the scanner's failures.
int vktConvertQuery(CodePageInfo cp, const char* query, uint8_t** unit_text, PostfixElem** array,
                    int* count, ApiStatus* st);

// Frees the unit text and the postfix array of a type-2 conversion.
void vktReleaseQueryConv(uint8_t* unit_text, PostfixElem* array, int count);

// Item operand fillers: the plan word of one item condition. index is the
// item's number in the caller's list and serves only as the errcode of
// 114 (item number), 106 (case), 26 (precision), 116 (bounds or set),
// 107 (file name) and 11/1507 (set keys).
//   'C' -> 'E': value text (the caller's bytes, converted later), case,
//       precision, masks, the item word breaker, the item's start and end
//       mark units and its slot window; item numbers 1..254.
//   'N' -> 'F': the order-preserving keys of both bounds; 1..32767.
//   'S' -> 'S': one key per value (set_keys, owned by the word).
//   'B' -> 'B': the result file name, 1..2048 bytes.
int vktConvertItemChar(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st);
int vktConvertItemNum(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st);
int vktConvertItemSet(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st);
int vktConvertItemBackref(const ItemCond* item, int index, PlanWord* word, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_
