// Text to units: a whole document text, or one word, into internal units.
//
// A document is converted line by line (lines end at the line-end
// character of the CodePageInfo, LF). Every line is trimmed: its leading
// control characters always go, its trailing blanks with NormFlags 0x20;
// with 0x80 the leading blanks of the text and of every line go as well. An
// empty line produces nothing. Between two converted lines a blank unit (the
// unit of the separator character, the space) is written when the new line
// begins with a word character or the previous line ended in one, so that
// lines of ideographic text join without a separator while words on two
// lines stay apart. When the unit before the new line is then the unit of the
// full stop, it gets class 9 (a full stop at a joined line end), which the
// indexing loop reads as the end of a sentence.
//
// The unit buffer is sized once per text: text bytes x unit width + 16.
#ifndef VKT_ENGINE_TEXT_TEXT_UNITS_H_
#define VKT_ENGINE_TEXT_TEXT_UNITS_H_

#include <cstdint>

#include "engine/text/code_page.h"
#include "vkt4base.h"

// Converts text[0, length) of the kind in cp. *units is a malloc'ed buffer
// (or NULL) that is resized here (free it with free()); *unit_len gets the
// bytes of units. map (or NULL) gets, in both lists, the unit pointer of
// every source pointer; entries beyond the converted text get the end of the
// units. word_rule 1 makes digits word characters for the line joining.
// Returns 0, or -1 with 11/1123 when the buffer cannot be resized (*units
// then still holds the old buffer).
int vktTextToUnits(const uint8_t* text, int length, CodePageInfo cp, NormFlags flags,
                   uint8_t** units, int* unit_len, PositionMap* map, uint8_t word_rule,
                   ApiStatus* st);

// One word into key form: trimmed with flags (vktTrimBlanks), then
// converted (with 0x10 through the alternative table) with no continuation,
// control characters as blanks with 0x40, no PositionMap. A blank word gives
// a zero byte in out and *out_len 0. Returns 0, or -1 with 101/1124 when the
// units do not fit the capacity.
int vktWordToKey(CodePageInfo cp, const uint8_t* word, int length, uint8_t* out, int capacity,
                 int* out_len, NormFlags flags, ApiStatus* st);

// The line-join tests.
//
// vktIsWordChar: 1 when the character at p is a word character: class 'A',
// or 'N' with word_rule 1; for kind 34 the full-width forms (lead 0xEF,
// second byte 0xBC or 0xBD) do not count. *next is set past it. The shift
// state is read and updated (may be NULL).
int vktIsWordChar(CodePageKind kind, const uint8_t* p, const uint8_t** next, const uint8_t* end,
                  uint8_t ctrl_blank, uint8_t word_rule, uint8_t* shift_state);

// What vktIsWordCharRec knows of the line converted last.
struct LineJoinRec {
  CodePageInfo cp;
  const uint8_t* line_start;  // the line as converted (trimmed)
  const uint8_t* line_end;
  const uint8_t* last_unit;   // the last unit written
  uint8_t ctrl_blank;
  uint8_t word_rule;
};

// 1 when the previous line ended in a word character: for kind 34 its last
// unit converted back to text and tested with vktIsWordChar; for other kinds
// its last byte tested as a single-byte character, counting only when the
// last unit written is that character's unit.
int vktIsWordCharRec(const LineJoinRec* rec);

#endif  // VKT_ENGINE_TEXT_TEXT_UNITS_H_
