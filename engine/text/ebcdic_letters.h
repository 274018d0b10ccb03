// The letters and digits that every EBCDIC page codes alike (A-I 0xC1-0xC9,
// J-R 0xD1-0xD9, S-Z 0xE2-0xE9, a-i 0x81-0x89, j-r 0x91-0x99, s-z
// 0xA2-0xA9, 0-9 0xF0-0xF9). The back conversion of the EBCDIC kinds gives
// letter and digit units as ASCII; a text that must read back in its own
// kind takes these codes for them instead.
#ifndef VKT_ENGINE_TEXT_EBCDIC_LETTERS_H_
#define VKT_ENGINE_TEXT_EBCDIC_LETTERS_H_

#include <cstdint>

#include "engine/text/code_page.h"

// The invariant EBCDIC code of an ASCII letter or digit, 0 for any other
// character.
uint8_t vktEbcdicInvariantCode(char c);

// The invariant letter or digit of the EBCDIC kind whose own unit is the
// two bytes at unit, or 0 (also for a kind that is not EBCDIC): only a code
// the kind's table turns into exactly this unit, so the text converts back
// into the same unit.
uint8_t vktEbcdicOwnCode(CodePageKind kind, const uint8_t* unit);

#endif  // VKT_ENGINE_TEXT_EBCDIC_LETTERS_H_
