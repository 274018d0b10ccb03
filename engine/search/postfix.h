// Postfix conversion and the optimiser.
//
// The precedence converter reads a condition text element by element with a
// scanner and turns it into a postfix array. Two tables drive it, both held
// as data in postfix.cc: the sequence table (which element may follow which;
// anything else is 104/1130) and the decision table (what the element on top
// of the work stack does with the incoming one: push, pop or match).
// Special_Not binds tightest; AND, AND within a unit, NOT and "/" come next,
// equal and grouped from the left; OR binds loosest; parentheses group.
//
// The optimiser flattens an operator whose operand is the result of an
// equal operator (same kind, same 36 option bytes, same unit; never NOT or
// Special_Not): a b *(2) c *(2) becomes a b c *(3), the inner operator
// marked kind 50.
#ifndef VKT_ENGINE_SEARCH_POSTFIX_H_
#define VKT_ENGINE_SEARCH_POSTFIX_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/text/code_page.h"
#include "vkt4base.h"

// The scanner contract. A scanner clears *elem, fills it with the element
// at cursor (kind 10 at end), sets *next to where the following call starts
// and returns 0; on a failure it sets the status and returns -1. It may
// rewrite the text it reads. extra is handed through unchanged (the
// caller's condition text for the query scanners); text_start is the
// start of the scanned text.
typedef int (*VktScanFn)(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                         CodePageInfo cp, const char* extra, const uint8_t* text_start,
                         ApiStatus* st);

// Converts [text, end) into a postfix array. On every return *result holds
// what was built (possibly NULL; free it with vktFreePostfix) and *count its
// element count (0 after a failure). A single operand gets an OR of one
// operand after it. Returns 0 or -1.
// 11/1131, 11/1132 memory; 103/1129 a ")" without "("; 103/1133
// "(" not closed; 104/1130 element out of sequence; 104/1134 stack left.
int vktInfixToPostfix(uint8_t* text, const uint8_t* end, PostfixElem** result, int* count,
                      CodePageInfo cp, const char* extra, VktScanFn scan, ApiStatus* st);

// Flattens nested equal operators in place; *max_operands (may be NULL)
// gets the largest operand count, at least 2. Dumps the array to the text
// trace. 11/1125 memory; 102/1126 too few operands; 102/1127 not exactly
// one result.
int vktOptimizePostfix(PostfixElem* array, int count, int* max_operands, ApiStatus* st);

// The trace dump "<< Optimized query >>" (only while the text trace is on).
void vktDumpPostfix(const PostfixElem* array, int count);

// Frees the range lists the elements own, then the array (NULL is ignored).
void vktFreePostfix(PostfixElem* array, int count);

#endif  // VKT_ENGINE_SEARCH_POSTFIX_H_
