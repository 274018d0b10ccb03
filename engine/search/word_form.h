// Words into key form and back: the workers of VKTnormalizeWord and
// VKTunnormalizeWord, and the back conversion that every caller turning
// key units into code-page text shares.
//
// Key form is the word's internal units (engine/text/code_page.h), trimmed
// of blanks. The text sub-index converts its words with the flags 0xE0, the
// item sub-index with 0xF0 (0x10: the alternative internal form, which the
// Hangul kinds use without joining). Back into text the flags are 0x00 and
// 0x10.
//
// Units of an EBCDIC mixed kind that end inside a double-byte stretch leave
// the text shifted out; the back conversion closes it with the shift-in byte
// 0x0F, which is counted in the text's length. The byte is written only when
// the output has room for it: a text that fits without it is refused, never
// written past the end.
#ifndef VKT_ENGINE_SEARCH_WORD_FORM_H_
#define VKT_ENGINE_SEARCH_WORD_FORM_H_

#include <cstdint>

#include "engine/text/code_page.h"
#include "vkt4base.h"

// The type byte of the normalisation exports.
inline constexpr char kVktWordTypeFull = 1;
inline constexpr char kVktWordTypeItem = 2;

// Errcodes of the normalisation exports.
inline constexpr int kVktErrUnnormalize = 1632;  // 101: the back conversion failed
inline constexpr int kVktErrWordType = 1633;     // 2: type neither 1 nor 2
inline constexpr int kVktErrWordArgs = 1636;     // 2: a NULL pointer; 108: kind outside 1..36

// Units [units, units + length) into text at out (capacity bytes); only the
// flag bit 0x10 reaches the converter. *out_len gets the bytes written,
// counting a closing shift-in. Returns 1 when the shift-in was appended,
// 0 when not, -1 with 101/errcode when the text (with its shift-in) does
// not fit.
int vktUnitsToText(CodePageInfo cp, const uint8_t* units, int length, uint8_t flags,
                   uint8_t* out, int capacity, int* out_len, int errcode, ApiStatus* st);

// As vktUnitsToText, but for the EBCDIC kinds a letter or digit unit that
// the kind's own table gives for an invariant letter or digit comes back as
// that code (engine/text/ebcdic_letters.h) instead of ASCII, so the text
// reads back into the same units in its own kind; the runs between such
// units go through vktUnitsToText. Returns as vktUnitsToText (1 when the
// last run was closed with a shift-in).
int vktUnitsToOwnText(CodePageInfo cp, const uint8_t* units, int length, uint8_t flags,
                      uint8_t* out, int capacity, int* out_len, int errcode, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_WORD_FORM_H_
