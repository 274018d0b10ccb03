// Case folding of internal units.
//
// vktFoldLetterClass gives every letter unit (class 1, 2 or 3) class 3, so
// that the upper- and lower-case forms of a letter, which share their
// leading bytes, compare equal. Its test reads the last byte of the unit at
// the given width, so it serves 2- and 3-byte units alike; indexing, item
// indexing, stop-word loading and the search plan fold with it for every
// kind. vktFoldLetterClassUtf8 is the folding function an index of kind 34
// keeps when its text keeps its letter case: it leaves the class bytes alone
// and rewrites the last byte of every unit whose last byte is 0x40 or more
// (a data byte) as (byte AND 0x3F) OR 0xC0.
#ifndef VKT_ENGINE_TEXT_CASE_FOLD_H_
#define VKT_ENGINE_TEXT_CASE_FOLD_H_

#include <cstdint>

#include "engine/text/code_page.h"
#include "engine/text/word_break.h"

// A mark applied to one unit (the tests are those of word_break.h).
typedef void (*VktUnitMarkFn)(uint8_t* unit, int width);

// Applies mark to every whole unit of [units, units + byte_len) that passes
// test. Result 0 when at least one unit was marked, else 4.
int vktMarkUnits(uint8_t* units, int byte_len, int width, VktUnitTestFn test, VktUnitMarkFn mark);

// The folding functions; results as vktMarkUnits.
typedef int (*VktFoldFn)(uint8_t* units, int byte_len, int width);
int vktFoldLetterClass(uint8_t* units, int byte_len, int width);
int vktFoldLetterClassUtf8(uint8_t* units, int byte_len, int width);

// Kind 34: vktFoldLetterClassUtf8; any other kind: vktFoldLetterClass.
VktFoldFn vktFoldFunctionFor(CodePageKind kind);

#endif  // VKT_ENGINE_TEXT_CASE_FOLD_H_
