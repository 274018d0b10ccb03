// The normalised form of an item's text value, which the item sub-index cuts
// into word and n-gram keys: a mark unit {item number, 0, .., class 10}, the
// value's units in item-key form (trimmed at both ends, control characters
// as blanks, the alternative conversion without Hangul joining), and a mark
// unit {item number, 0, .., class 11}; at most 130 units in all (the caller
// checks). The numeric item keys are those of the part format
// (vktEncodeItemKey).
#ifndef VKT_ENGINE_INDEX_ITEM_TEXT_H_
#define VKT_ENGINE_INDEX_ITEM_TEXT_H_

#include "engine/text/code_page.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrItemTextRoom = 1124;

inline constexpr int kVktItemTextUnits = 130;

// Clears capacity bytes of out and writes the normalised value; *outlen
// receives its byte length. Returns 0, or -1 with the status set (a value
// that does not fit out: 101/1124).
int vktNormalizeItemText(int item_number, const char* text, int length, CodePageInfo cp,
                         unsigned char* out, int capacity, int* outlen, ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_ITEM_TEXT_H_
