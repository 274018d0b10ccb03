// The query-string scanner: one element of a query condition per call.
//
// A query string is scanned after the whole text has been converted into
// key form (units, flag 0xE0), one unit per character. Special characters
// are bytes of the condition's code page, converted into units and compared
// unit by unit, so comparisons follow the code page's normalisation. File
// names are taken back from the caller's text byte for byte
// (vktSourceSpan).
//
// Grammar of one element (blank units between elements are skipped):
//   "..."    a quoted word; a doubled quote inside stands for one quote
//   '...'    an earlier result file ('B'), 1..2047 bytes
//   ( )      grouping
//   + * - #  OR, AND, NOT, Special_Not; "*n" (n = 1..3 digits, 0..32) AND
//            within one unit of delimiter number n; any of them followed
//            directly by "S" or "F" carries that evaluation unit
//   !        all documents ('D'); the "!" is rewritten to "#" in the unit
//            text and the scan resumes on it, so "! x" reads as all
//            documents Special_Not x
//   other    a token up to the next stop character (the six option
//            characters % @ # < $ /, blank, "(" and ")"; "/" only for the
//            Hangul kinds 3, 13, 34) is a word ('W')
// A word or file name may be followed by word options, each at most once
// and in the order % @ # < $ /.
//
// Option and quote bytes by kind (positions 0-5 options, 6-8 delimiters):
//
//   role              default  kind 10  kind 28  kind 33
//   precision %       0x25     0x25     0x25     0x25
//   range/field @     0x40     0x40     0xAE     0xEC
//   case #            0x23     0x23     0x23     0x63
//   mask <            0x3C     0x3C     0x3C     0x3C
//   weight $          0x24     0xE0     0xAD     0x67
//   start /           0x2F     0x2F     0x2F     0x2F
//   blank ( )         0x20 0x28 0x29 for every kind
//   quote             0x22     0x22     0xFC     0x22
//
// The all-documents character is 0x4F for kinds 15, 26-29 and 33, else
// 0x21 "!". The item-condition quote is the back quote 0x60 for every kind.
#ifndef VKT_ENGINE_SEARCH_QUERY_SCANNER_H_
#define VKT_ENGINE_SEARCH_QUERY_SCANNER_H_

#include <cstdint>

#include "engine/search/postfix.h"
#include "engine/text/code_page.h"
#include "vkt4base.h"

// Positions of vktQueryOptionChar.
inline constexpr int kQoPrecision = 0;
inline constexpr int kQoRange = 1;
inline constexpr int kQoCase = 2;
inline constexpr int kQoMask = 3;
inline constexpr int kQoWeight = 4;
inline constexpr int kQoStart = 5;
inline constexpr int kQoBlank = 6;
inline constexpr int kQoOpen = 7;
inline constexpr int kQoClose = 8;
inline constexpr int kQoCount = 9;

// The nine stop characters of a word, by kind and position (0..8).
char vktQueryOptionChar(CodePageKind kind, int position);
// Item values: case, mask, weight, start option, blank, "(", ")" (0..6).
char vktItemOptionChar(CodePageKind kind, int position);
char vktQuoteChar(CodePageKind kind);
char vktNotChar(CodePageKind kind);
char vktItemQuoteChar();

// The bytes of the caller's text [text, text_end) that the units
// [range_start, range_end) of the unit text starting at units came from:
// the text's leading blanks are trimmed with flags, then one character is
// stepped per unit (a shift byte of the EBCDIC mixed kinds takes no unit).
void vktSourceSpan(CodePageInfo cp, const uint8_t* text, const uint8_t* text_end,
                   const uint8_t* units, const uint8_t* range_start, const uint8_t* range_end,
                   NormFlags flags, const uint8_t** first, int* length);

// The query scanner (the scanner contract of postfix.h); extra is the
// caller's query text, NUL-terminated.
// 105/1135 quoted word not closed or empty; 107/1136 file name not closed
// or empty; 107/1138 file name longer than 2047 bytes; 102/1166 a word
// longer than kVktMaxWordBytes bytes of units; word options: 50 until their
// parsers exist.
int vktScanQuery(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                 CodePageInfo cp, const char* extra, const uint8_t* text_start, ApiStatus* st);

// The scanner of query strings with item conditions (type 6): elements
// outside back quotes as vktScanQuery; `...` is one item operand
// (vktScanItemCond). Inside back quotes a quoted section ("...", doubled
// quotes) hides back quotes. 105/1722 section not closed; 102/1723 no
// closing back quote or nothing between.
int vktScanQueryItems(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                      CodePageInfo cp, const char* extra, const uint8_t* text_start, ApiStatus* st);

// One item condition, the units [start, end) between two back quotes:
//   T<number>=<value>[#C|#N][<xy>]   a text item ('C' -> operand 'E')
//   N<number>=<range>                a numeric item ('N' -> operand 'F')
// where a range is a number (exactly that value), or "(" or "[", a lower
// bound ("*" the lowest double), ",", an upper bound ("*" the highest),
// ")" or "]" (round: excluded, square: included). Numbers are digits and
// "." (at most 31 characters), read independently of the locale.
// 102/1747 empty; 102/1724 neither T nor N; 102/1725 no item number;
// 102/1726 nothing after it; 102/1727 no "="; text values: 102/1728 empty,
// 105/1729 quote not closed or empty, 102/1730 longer than 128 bytes,
// 106/1742, 106/1743, 111/1744-1746 the options; ranges 102/1731-1741;
// then the filler's checks (114 item number, ...).
int vktScanItemCond(uint8_t* start, const uint8_t* end, PostfixElem* elem, CodePageInfo cp,
                    const char* extra, const uint8_t* text_start, ApiStatus* st);

// The order-string scanner (types 3, 4 and 5), on bytes: operand numbers
// from 1, "!" all documents, the operators + * *n - # with an optional
// unit letter, parentheses. Numbers are read in 64 bits and saturated, so
// that a long number never wraps into an accepted one. 102/1165 any other
// byte.
int vktScanOrder(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                 CodePageInfo cp, const char* extra, const uint8_t* text_start, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_QUERY_SCANNER_H_
