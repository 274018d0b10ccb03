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

#endif  // VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_
