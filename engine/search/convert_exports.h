// The condition conversion exports: a simple or query-string condition
// (types 1, 2) into an explicit word-structure condition (type 3), and a
// query string with item conditions (type 6) into a words-and-items
// condition (type 5). Types 3 and 5 come back unchanged after validation.
//
// The converted condition points into one zero-filled block that the
// ConvertHandle owns; a conversion through the handle frees the block of
// the one before. The block, in this order:
//
//   area       size
//   records    kept operands x sizeof(StructWord)   (type 3 result)
//              kept operands x sizeof(MixCondEntry) (type 5 result)
//   ranges     8 bytes (DelimRange, host order) per range of the words, in
//              word order
//   texts      2 x the words' total key length, rounded up to a multiple
//              of 8: each word's text (or result file name) in code-page
//              form, one after the other, not NUL-terminated
//   order      the order string, NUL-terminated: (d + 16) x n + 1 bytes
//              for type 1, strlen(query) + (d + 16) x n + 1 for types 2
//              and 6, n being the number of postfix elements and d its
//              number of decimal digits
//
// The order string names the kept operands by number from 1. Type 1
// writes "%ld " for each word with the operator's text between ("1  * 2
// * 3 "); types 2 and 6 write the optimised postfix array in infix form,
// an inner operator in parentheses ("1 + ( 2 * 3 ) ").
#ifndef VKT_ENGINE_SEARCH_CONVERT_EXPORTS_H_
#define VKT_ENGINE_SEARCH_CONVERT_EXPORTS_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/text/code_page.h"
#include "vkt4base.h"

struct ConvertHandle {
  void* block;   // malloc'ed, NULL when none
  int32_t size;  // bytes of block
};

inline constexpr int kVktErrCondTextMemory = 1635;
inline constexpr int kVktErrCondTextShape = 1637;
inline constexpr int kVktErrCondTextRoom = 1638;
inline constexpr int kVktErrCondKeyText = 1125;

// Writes the infix order string of a postfix array into dst (dst_size
// bytes, NUL-terminated); the array is optimised first. 11/1635 memory;
// 17/1637 more than one expression left; 17/1638 a text of dst_size
// characters or more; the optimiser's failures. 0 or -1.
int vktFormatCondText(PostfixElem* array, int count, char* dst, int dst_size, ApiStatus* st);

// Converts key_length bytes of key units into code-page text at dst (room
// bytes) and adds the bytes written to *written; only the flag bit 0x10
// reaches the converter. Letters and digits of the EBCDIC kinds come back
// in their own codes, so the converted condition finds what the original
// did. A text that ends in a double-byte stretch gets the shift-in 0x0F,
// counted, when room allows; a text (or shift-in) that does not fit, or a
// failed conversion, is 101/1125. 0 or -1.
int vktKeyToCondText(CodePageInfo cp, const char* key, int key_length, char* dst, int room,
                     int* written, uint8_t flag, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_CONVERT_EXPORTS_H_
