// Word break: cutting units, or raw text, into words and non-word stretches.
//
// The index's word rule picks the functions: rule 0, words are runs of
// letters; rule 1, runs of letters and digits. BreakFuncTable holds them in
// four slots; slot 2 + rule breaks units (indexing, search plan, key
// information), slot 0 + rule scans raw text (the hit finder). A word holds
// at most kVktMaxWordUnits characters: a longer run of letters is cut into
// several words (200 letters give words of 128 and 72).
//
// Unit breakers, one call per segment of [start, end):
//   result 1, a word: [*word_start, *word_end) is the run of word units,
//     *next lies after the blank units that follow it;
//   result 0, a non-word stretch: leading blank units are skipped
//     (*word_start after them), the stretch runs to the next word unit or
//     end (*next), and *word_end is its end less trailing blank units. The
//     stretch may be empty (only blanks).
// Blank units take no position in the index; every other unit of a segment
// takes one. The breakers never allocate and never read past end.
#ifndef VKT_ENGINE_TEXT_WORD_BREAK_H_
#define VKT_ENGINE_TEXT_WORD_BREAK_H_

#include <cstddef>
#include <cstdint>

#include "engine/text/code_page.h"

// Most characters of one word.
inline constexpr int kVktMaxWordUnits = 128;

// ---------------------------------------------------------------------------
// Unit tests (unit, width): 1 or 0.

typedef int (*VktUnitTestFn)(const uint8_t* unit, int width);

// Class 1, 2 or 3.
inline int vktIsLetterUnit(const uint8_t* unit, int width) {
  uint8_t c = unit[width - 1];
  return c == kUnitUpper || c == kUnitLower || c == kUnitLetter;
}
// Class 1, 2, 3 or 6.
inline int vktIsWordOrDigitUnit(const uint8_t* unit, int width) {
  return vktIsLetterUnit(unit, width) || unit[width - 1] == kUnitDigit;
}
// The blank unit (class 5 with first byte 0x20), not any class-5 unit.
inline int vktIsSpaceUnit(const uint8_t* unit, int width) {
  return vktIsBlankUnit(unit, width) ? 1 : 0;
}
// The never test is vktNoSentenceEnd (code_page.h).

// ---------------------------------------------------------------------------
// Unit breakers.

typedef int (*VktUnitBreakFn)(const uint8_t* start, const uint8_t* end, int width,
                              const uint8_t** word_start, const uint8_t** word_end,
                              const uint8_t** next);

// The breaker behind the three below. start at or beyond end: result 0 and
// only *word_start (= start) is set. width below 2: the whole range is one
// non-word stretch.
int vktSplitWordRuns(const uint8_t* start, const uint8_t* end, int width,
                     const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next,
                     VktUnitTestFn word_test, VktUnitTestFn blank_test);

// Word rule 0: words of letter units, blank units skipped.
int vktBreakWordRule0(const uint8_t* start, const uint8_t* end, int width,
                      const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next);
// Word rule 1: words of letter and digit units, blank units skipped.
int vktBreakWordRule1(const uint8_t* start, const uint8_t* end, int width,
                      const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next);
// Item values: words of letter units; no unit counts as blank.
int vktBreakItemWord(const uint8_t* start, const uint8_t* end, int width,
                     const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next);

// The loop of the unit breakers, for callers that inline one: kW is the
// unit width when known at compile time (the loops then test one byte a
// unit), 0 for the width given.
template <int kW, typename WordTest, typename BlankTest>
inline int vktSplitRunsInline(const uint8_t* s, const uint8_t* e, int width, const uint8_t** word_start,
                     const uint8_t** word_end, const uint8_t** next, WordTest is_word,
                     BlankTest is_blank) {
  const int w = kW != 0 ? kW : width;
  *word_start = s;
  if (s >= e) return 0;
  if (w < 2) {
    *word_end = e;
    *next = e;
    return 0;
  }
  // A unit is read only when all of its bytes lie before e.
  auto whole = [e, w](const uint8_t* p) { return e - p >= w; };

  if (whole(s) && is_word(s, w)) {
    // Up to kVktMaxWordUnits whole units: those that start before lim.
    const uint8_t* lim = e - s >= static_cast<ptrdiff_t>(kVktMaxWordUnits) * w
                             ? s + static_cast<ptrdiff_t>(kVktMaxWordUnits) * w
                             : e - (w - 1);
    const uint8_t* p = s + w;
    while (p < lim && is_word(p, w)) p += w;
    *word_end = p;
    while (whole(p) && is_blank(p, w)) p += w;
    *next = p;
    return 1;
  }

  const uint8_t* p = s;
  while (whole(p) && is_blank(p, w)) p += w;
  *word_start = p;
  const uint8_t* q = p;
  bool partial = false;
  while (q < e) {
    if (!whole(q)) {  // a broken last unit belongs to the stretch
      q = e;
      partial = true;
      break;
    }
    if (is_word(q, w)) break;
    q += w;
  }
  *next = q;
  const uint8_t* r = q;
  if (!partial) {
    while (r - p >= w && is_blank(r - w, w)) r -= w;
  }
  *word_end = r;
  return 0;
}

// vktBreakWordRule0 for 3-byte units, inline in the indexing loop.
inline int vktBreakWordRule0Width3(const uint8_t* start, const uint8_t* end,
                                   const uint8_t** word_start, const uint8_t** word_end,
                                   const uint8_t** next) {
  return vktSplitRunsInline<3>(start, end, 3, word_start, word_end, next, vktIsLetterUnit,
                               vktIsSpaceUnit);
}

// ---------------------------------------------------------------------------
// Raw-text scanners.
//
// One call per span of [text, end): the characters are classed with
// vktNextCharClass. A word span (result: its character count, at most
// kVktMaxWordUnits) starts at text; a non-word span starts after the leading
// blanks and shift bytes, ends after its last non-blank character, and the
// result is the number of characters from its start to that one (shift
// bytes not counted; 0 when it holds only blanks). *next is where the
// following span begins; shift_out the shift state there.
struct RawScanRec {
  const uint8_t* text;     // text start
  const uint8_t* end;      // text end
  ContinuationText* cont;  // the text that follows, or NULL
  uint8_t kind;            // CodePageKind
  uint8_t ctrl_blank;      // control characters count as blanks
  const uint8_t* span_start;  // out
  const uint8_t* span_end;    // out
  const uint8_t* next;        // out
  uint8_t shift_in;
  uint8_t shift_out;  // out
};

typedef int (*VktRawScanFn)(RawScanRec* rec);

// Word characters: class 'A'.
int vktScanWordSpan(RawScanRec* rec);
// Word characters: class 'A' and 'N'.
int vktScanWordSpanNum(RawScanRec* rec);

// ---------------------------------------------------------------------------
// The table of the four word-break functions.

struct BreakFuncTable {
  VktRawScanFn scan_rule0;    // slot 0
  VktRawScanFn scan_rule1;    // slot 1
  VktUnitBreakFn break_rule0;  // slot 2
  VktUnitBreakFn break_rule1;  // slot 3
};

extern const BreakFuncTable vktBreakFuncTable;

// Slot 2 + rule (rule 0 or 1; any other value counts as 0).
inline VktUnitBreakFn vktUnitBreakerFor(int word_rule) {
  return word_rule == 1 ? vktBreakFuncTable.break_rule1 : vktBreakFuncTable.break_rule0;
}
// Slot 0 + rule.
inline VktRawScanFn vktRawScannerFor(int word_rule) {
  return word_rule == 1 ? vktBreakFuncTable.scan_rule1 : vktBreakFuncTable.scan_rule0;
}

#endif  // VKT_ENGINE_TEXT_WORD_BREAK_H_
