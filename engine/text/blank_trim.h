// Blank trimming by code page: the non-blank extent of a text.
//
// Flags (NormFlags): 0x80 skips leading blanks (bytes up to the threshold
// and whole blank patterns); without it only leading control characters
// (bytes below the threshold) go. 0x20 drops trailing blanks.
//
// ASCII-based kinds: threshold 0x20; the blank pattern is the kind's
// double-byte (kinds 1-4, 9, 35, 36) or three-byte (kind 34) space.
// EBCDIC kinds (10-15, 25-33): the bytes below 0x40 and 0xFF do not print;
// SO (0x0E) and SI (0x0F) switch between single-byte and double-byte text,
// and the single-byte space 0x40 is blank only outside a double-byte
// stretch, the pattern 0x40 0x40 only inside one.
#ifndef VKT_ENGINE_TEXT_BLANK_TRIM_H_
#define VKT_ENGINE_TEXT_BLANK_TRIM_H_

#include <cstdint>

#include "engine/text/code_page.h"

inline constexpr uint8_t kVktShiftOut = 0x0E;
inline constexpr uint8_t kVktShiftIn = 0x0F;

// 1 for the EBCDIC kinds 10-15 and 25-33.
inline int vktIsEbcdicKind(CodePageKind kind) {
  return (kind >= kCpEbcdicKana && kind <= kCpEbcdicLatin1) ||
         (kind >= kCpEbcdicThai && kind <= kCpEbcdicNordic);
}

// The non-blank extent of [start, end) for the kind in byte 0 of cp:
// *first gets the first non-blank byte, *last_end the end of the kept text.
// A blank text gives *first = *last_end = NULL. shift_state (may be NULL;
// EBCDIC kinds) holds the shift state at start on entry and at *first on
// return (at end for a blank text).
void vktTrimBlanks(const uint8_t* start, const uint8_t* end, CodePageInfo cp, uint8_t flags,
                   const uint8_t** first, const uint8_t** last_end, uint8_t* shift_state);

// The ASCII-based form: bytes up to threshold are blank; pattern holds
// pattern_len bytes (a pattern whose first byte is 0 is none).
void vktTrimBlanksAscii(const uint8_t* start, const uint8_t* end, uint8_t flags,
                        const uint8_t** first, const uint8_t** last_end, uint8_t threshold,
                        const uint8_t* pattern, int pattern_len);

// The EBCDIC form: bytes below threshold and 0xFF do not print; pattern is
// the two-byte space of double-byte stretches.
void vktTrimBlanksEbcdic(const uint8_t* start, const uint8_t* end, uint8_t flags,
                         const uint8_t** first, const uint8_t** last_end, uint8_t threshold,
                         const uint8_t* pattern, uint8_t* shift_state);

// The shift state after the SO and SI bytes of [start, end) (the last one
// wins; state stays when there is none). Trimming drops trailing shift
// bytes; a caller that carries the state past the text applies them here.
uint8_t vktShiftStateAfter(const uint8_t* start, const uint8_t* end, uint8_t state);

#endif  // VKT_ENGINE_TEXT_BLANK_TRIM_H_
