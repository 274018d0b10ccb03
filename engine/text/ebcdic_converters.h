// The EBCDIC mixed kinds: 10 (Japanese Katakana-Kanji, single-byte part
// 290), 11 (Japanese Latin-Kanji, 1027), 12 (Simplified Chinese, 836), 13
// (Korean) and 14 (Traditional Chinese, 037). Shift-out (0x0E) starts a
// double-byte stretch and shift-in (0x0F) ends it; the shift state carries
// across calls. Units are 2 bytes.
//
// Single-byte characters go through the kind's 192-unit table (Latin
// letters and digits take the ASCII units; other characters with a
// double-byte form take its two bytes). A double-byte character keeps its
// bytes, except the double-byte space (the blank unit) and the full-width
// row 0x42 (letters and digits with their EBCDIC codes and ASCII classes).
// Kinds 10 and 11 join half-width katakana with their sound marks; kind 13
// brings jamo codings to the Hangul range and joins syllables across blanks.
//
// This family also holds the back-conversion of every EBCDIC kind.
#ifndef VKT_ENGINE_TEXT_EBCDIC_CONVERTERS_H_
#define VKT_ENGINE_TEXT_EBCDIC_CONVERTERS_H_

#include "engine/text/code_page.h"

inline constexpr uint8_t kShiftOut = 0x0E;
inline constexpr uint8_t kShiftIn = 0x0F;

// The 192-unit single-byte table (codes 0x40-0xFF) of a mixed kind, else NULL.
const uint8_t (*vktEbcdicMixedTable(CodePageKind kind))[2];

// Converters (the signature of VktToUnitsFn); shift_state may be NULL (the
// text then starts in single-byte mode and the state is not returned).
int vktEbcdicKanaToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                         uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                         uint8_t* shift_state);
int vktEbcdicLatinKanaToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                              uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                              uint8_t* shift_state);
// vktEbcdicMixedToUnits with kind 12's and kind 14's table.
int vktEbcdicMixedToUnits12(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                            uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                            uint8_t* shift_state);
int vktEbcdicMixedToUnits14(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                            uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                            uint8_t* shift_state);
int vktEbcdicKoreanToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                           uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                           uint8_t* shift_state);
// Kind 13 without joining and without the PositionMap.
int vktEbcdicKoreanToUnitsAlt(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                              uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                              uint8_t* shift_state);

// Class scanners (the signature of VktCharClassFn); 'S' for shift-out and
// shift-in, which also set *shift_state.
char vktEbcdicKanaCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                            ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktEbcdicLatinKanaCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                                 ContinuationText* cont, uint8_t ctrl_blank,
                                 uint8_t* shift_state);
char vktEbcdicMixedCharClass12(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                               ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktEbcdicMixedCharClass14(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                               ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktEbcdicKoreanCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                              ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);

// Back-conversion of the EBCDIC kinds (single-byte and mixed): the blank
// unit becomes 0x40 (0x40 0x40 inside a double-byte stretch); a double-byte
// unit opens a stretch with shift-out, a single-byte unit closes it with
// shift-in; then the unit's first byte and, unless it is a class byte or an
// invalid marker, its second. Letters and digits come back with the ASCII
// codes their units carry. The caller passes *shift_state 0 and appends
// shift-in when it is 1 at the end.
int vktEbcdicFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                       int capacity, int* out_len, uint8_t* shift_state);
// Kind 13: with flag 0 a joined syllable comes back as the double-byte
// space and the syllable.
int vktEbcdicKoreanFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag,
                             uint8_t* out, int capacity, int* out_len, uint8_t* shift_state);

int vktEbcdicMixedIsSentenceEnd(const uint8_t* unit, int width);  // {0x43, 0x41}

// Unit values: the code whose single-byte-table unit equals the unit (both
// bytes), or 0.
int vktEbcdicKanaUnitValue(const uint8_t* unit);
int vktEbcdicLatinKanaUnitValue(const uint8_t* unit);
int vktEbcdicMixedUnitValue12(const uint8_t* unit);
int vktEbcdicKoreanUnitValue(const uint8_t* unit);
int vktEbcdicMixedUnitValue14(const uint8_t* unit);

// Kind 13 Hangul operations.
void vktEbcdicKoreanSkipToBlank(const uint8_t* units, int* offset, int end);
int vktEbcdicKoreanHangulVariants(const uint8_t* units, int byte_len, int precision,
                                  uint8_t** variants, ApiStatus* st);
char vktEbcdicKoreanHangulRun(const uint8_t* word_start, const uint8_t* unit);

#endif  // VKT_ENGINE_TEXT_EBCDIC_CONVERTERS_H_
