// The search-condition language of the search procedures: one part of a
// search term (the text between two JOINs) is translated into the engine's
// query string and the numeric attribute conditions of an item search.
//
// A part is a text condition (quoted words with options, joined by &, & NOT,
// |, ACCUM, MINUS and IN SAME SENTENCE/PARAGRAPH AS), optionally followed by
// & and attribute conditions "ATTRIBUTE ( n ) BETWEEN [lo, hi)", or
// attribute conditions alone. For example
//
//   "a" & NOT "b"                   ->  "a"<%_> *  ! "b"<%_>
//   STEMMED FORM OF "run"           ->  "run"%STEM<%_>
//   "a" & ATTRIBUTE(2) BETWEEN [10, 20)
//                                   ->  "a"<%_>, range 2 I 10 X 20, relation "1"
//
// The parser keeps its working state per thread (parser_state.h), so any
// number of threads may translate at the same time.
#ifndef KQ5_PROCEDURES_SEARCH_LANGUAGE_H_
#define KQ5_PROCEDURES_SEARCH_LANGUAGE_H_

#include <cstdint>

#include "vkt4base.h"

constexpr int kMaxAttributeRanges = 200;
constexpr int kRelationBytes = 800;
// The query string holds at most 1999 bytes and its NUL.
constexpr int kQueryBytes = 2000;
constexpr int kQueryMaxLength = kQueryBytes - 1;

// The bounds that MIN and MAX stand for: the negated largest single-precision
// value and the largest double.
constexpr double kRangeMin = -3.4028234663852886e+38;
constexpr double kRangeMax = 1.7976931348623157e+308;

// Result codes of parseSearchCondition (0: translated).
constexpr int kParseNoWordBuffer = 30;    // a quoted word's buffer
constexpr int kParsePositionLimit = 104;  // the scan passed position 2001; a
                                          // number or list buffer
constexpr int kParseSyntax = 105;         // invalid text or syntax error
constexpr int kParseNoRoom = 106;         // a word, list or the query is full;
                                          // no per-thread state
constexpr int kParseMaskItem = 107;       // a MASK item not one byte long

// The numeric conditions of one part. Entries past the condition count are
// zero. relation joins the conditions' numbers 1, 2, ... by " * ", " - "
// and " + ".
struct AttributeRanges {
  int32_t attr_number[kMaxAttributeRanges];
  char min_kind[kMaxAttributeRanges];  // 'I' bound included, 'X' excluded
  char max_kind[kMaxAttributeRanges];
  double min_value[kMaxAttributeRanges];
  double max_value[kMaxAttributeRanges];
  char relation[kRelationBytes];
};

// Translates one part. query needs kQueryBytes bytes. On success (0) it
// writes the query, the word count, the ranges and their count and the
// weighting flag (1 when a word of the part carries WEIGHT; the caller
// clears it first). On failure query is empty, *range_count is 0 and the
// word count, the ranges and the flag are untouched. *error_position is
// written on every return except 106 for a thread state that cannot be
// created. rank only says whether ACCUM, MINUS and WEIGHT are allowed.
int parseSearchCondition(const char* term, char* query, int32_t* word_count,
                         int32_t* error_position, int32_t* range_count, AttributeRanges* ranges,
                         const RankInfo* rank, int32_t* weighting);

#endif  // KQ5_PROCEDURES_SEARCH_LANGUAGE_H_
