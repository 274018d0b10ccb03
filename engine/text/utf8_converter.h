// UTF-8 (kind 34): the only kind with 3-byte units.
//
//   source                          unit
//   ASCII space, U+3000             the blank unit {0x20, 0x20, 5}
//   ASCII 0x21-0x7F                 {0x21, normalised byte, class}
//   control character               blank unit with the control-blank flag,
//                                   else {byte, 0x21, 0xFF}
//   two-byte sequence               {lead', trail', class}: the bytes of the
//                                   upper-case partner (or its own)
//   three-byte, lead 0xE0           {second - 0x40, third, class}
//   three-byte, lead 0xE1           {second, third, class} or tables
//   three-byte, lead 0xE2-0xEF      {lead, second, third}; variant forms
//                                   (lead 0xEF) take the unit of their
//                                   ordinary form
//   joined Korean character         {lead + 0x10, second, third}
//   four-byte 0xF0 0xA0-0xAF x y    {second, x, y}
//   stray byte (0x80-0xC1, 0xF1-)   {byte, 0xFF, 0xFF}
//   broken sequence                 {0xFF, 0xFF, 0xFF}
//
// Korean (leads 0xEA-0xED, 0xEE up to second 0x9F, not the Yi block) is
// joined across blanks: the character after the dropped blanks takes its
// joined form. Half-width katakana combine with a following sound mark.
#ifndef VKT_ENGINE_TEXT_UTF8_CONVERTER_H_
#define VKT_ENGINE_TEXT_UTF8_CONVERTER_H_

#include "engine/text/code_page.h"

int vktUtf8ToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                   uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                   uint8_t* shift_state);
// Without Korean joining and without the PositionMap.
int vktUtf8ToUnitsAlt(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                      uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                      uint8_t* shift_state);
char vktUtf8CharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                      ContinuationText* cont, uint8_t ctrl_blank, uint8_t* shift_state);
// Units back into UTF-8 by the first byte of each unit; ASCII letters come
// back in upper case, four-byte characters as three-byte sequences, joined
// Korean characters (flag 0) in their normal form.
int vktUtf8FromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                     int capacity, int* out_len, uint8_t* shift_state);
int vktUtf8IsSentenceEnd(const uint8_t* unit, int width);  // {0xE3, 0x80, 0x82}

void vktUtf8SkipToBlank(const uint8_t* units, int* offset, int end);
int vktUtf8HangulVariants(const uint8_t* units, int byte_len, int precision, uint8_t** variants,
                          ApiStatus* st);
char vktUtf8HangulRun(const uint8_t* word_start, const uint8_t* unit);

#endif  // VKT_ENGINE_TEXT_UTF8_CONVERTER_H_
