// The ASCII-based double-byte kinds: 1 (Shift-JIS), 2 (Big5), 3 (Korean
// EUC), 4 (GB 1381/1383), 9 (GBK), 35 (Japanese EUC) and 36 (Traditional
// Chinese EUC). Units are 2 bytes.
//
// A double-byte character becomes a unit of its own two bytes, except the
// kind's blank form (the blank unit) and its full-width Latin letters and
// digits (the units of the ASCII characters). ASCII punctuation becomes its
// full-width form. Half-width katakana (kinds 1 and 35) become full-width
// katakana, joined with a following voiced or semi-voiced sound mark. Kind 3
// joins Hangul syllables across blanks: the syllable after the dropped
// blanks takes its lead byte - 0x60.
#ifndef VKT_ENGINE_TEXT_DBCS_CONVERTERS_H_
#define VKT_ENGINE_TEXT_DBCS_CONVERTERS_H_

#include "engine/text/code_page.h"

// Converters (the signature of VktToUnitsFn).
int vktSjisToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                   uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                   uint8_t* shift_state);
int vktBig5ToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                   uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                   uint8_t* shift_state);
int vktEucKrToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                    uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                    uint8_t* shift_state);
// Kind 3 without Hangul joining and without the PositionMap.
int vktEucKrToUnitsAlt(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                       uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                       uint8_t* shift_state);
// vktGbToUnits with the 1381 byte test (kind 4) and with the GBK test (kind 9).
int vktGbToUnits1381(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                     uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                     uint8_t* shift_state);
int vktGbToUnitsGbk(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                    uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                    uint8_t* shift_state);
int vktEucJpToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                    uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                    uint8_t* shift_state);
int vktEucTwToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                    uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                    uint8_t* shift_state);

// The GB byte tests: which 1 tests a lead byte, 2 a trail byte; 1 or 0.
int vktGbByteTest1381(int which, const uint8_t* byte);
int vktGbkByteTest(int which, const uint8_t* byte);

// Class scanners (the signature of VktCharClassFn).
char vktSjisCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                      ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktBig5CharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                      ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktEucKrCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                       ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktGbCharClass1381(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                        ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktGbCharClassGbk(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                       ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktEucJpCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                       ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
char vktEucTwCharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                       ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);

// Back-conversion (the signature of VktFromUnitsFn). vktDbcsFromUnits writes
// each unit's first byte and its second byte when that is at least 0x20 and
// not 0xFF: class bytes and invalid markers disappear, letters come back as
// upper-case ASCII. It also serves the ASCII-based single-byte kinds.
int vktDbcsFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                     int capacity, int* out_len, uint8_t* shift_state);
// Kind 3: with flag 0 a joined syllable comes back as a space and the
// syllable; with the flag set the unit is written as it stands.
int vktEucKrFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                      int capacity, int* out_len, uint8_t* shift_state);
// Kind 35: {0x41-0x9E, 0xA1-0xFE} comes back as 0x8F, first + 0x60, second.
int vktEucJpFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                      int capacity, int* out_len, uint8_t* shift_state);
// Kind 36: the units of the 0x8E planes come back in planes 0xA2, 0xAC, 0xAD.
int vktEucTwFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                      int capacity, int* out_len, uint8_t* shift_state);

// Sentence ends (the signature of VktSentenceEndFn).
int vktSjisIsSentenceEnd(const uint8_t* unit, int width);   // 0x81 0x42
int vktBig5IsSentenceEnd(const uint8_t* unit, int width);   // 0xA1 0x43
int vktGbIsSentenceEnd(const uint8_t* unit, int width);     // 0xA1 0xA3 (kinds 4, 9, 35)
int vktEucTwIsSentenceEnd(const uint8_t* unit, int width);  // 0xA1 0xA4

// Unit values: the code whose ASCII-table unit (kind 1: also katakana-table
// unit) equals the unit, or 0. A unit of class below 0x20 matches on its
// first byte, so the unit of 'b' answers 'B'.
int vktSjisUnitValue(const uint8_t* unit);
int vktBig5UnitValue(const uint8_t* unit);
int vktEucKrUnitValue(const uint8_t* unit);
int vktGbUnitValue(const uint8_t* unit);
int vktEucJpUnitValue(const uint8_t* unit);
int vktEucTwUnitValue(const uint8_t* unit);

// Kind 3 Hangul operations.
void vktEucKrSkipToBlank(const uint8_t* units, int* offset, int end);
int vktEucKrHangulVariants(const uint8_t* units, int byte_len, int precision,
                           uint8_t** variants, ApiStatus* st);
char vktEucKrHangulRun(const uint8_t* word_start, const uint8_t* unit);

#endif  // VKT_ENGINE_TEXT_DBCS_CONVERTERS_H_
