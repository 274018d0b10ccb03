// Shared by the parser's tests: one call of parseSearchCondition with
// sentinels in every output, so that what a call leaves untouched shows.
#ifndef KQ5_TESTS_PROCEDURES_PARSE_OUTCOME_H_
#define KQ5_TESTS_PROCEDURES_PARSE_OUTCOME_H_

#include <cstring>
#include <string>

#include "procedures/search_language.h"

// Fills every byte of ranges before a parse, so bytes the parser leaves alone still read 0x5a.
constexpr unsigned char kRangesSentinel = 0x5a;

struct ParseOutcome {
  int result = -1;
  int32_t position = -1;
  int32_t words = -1;
  std::string query;
  int32_t count = -1;
  AttributeRanges ranges;
  int32_t weighting = 0;

  // The memcmp takes in padding and unwritten bytes too, so both sides need their ranges filled
  // beforehand, as ParseTerm does; a default-built outcome leaves them indeterminate.
  bool operator==(const ParseOutcome& o) const {
    return result == o.result && position == o.position && words == o.words && query == o.query &&
           count == o.count && weighting == o.weighting &&
           std::memcmp(&ranges, &o.ranges, sizeof ranges) == 0;
  }
};

inline ParseOutcome ParseTerm(const std::string& term, bool rank) {
  ParseOutcome o;
  std::memset(&o.ranges, kRangesSentinel, sizeof o.ranges);
  char query[kQueryBytes];
  std::memset(query, 'q', sizeof query);
  // Ends the filler, so that copying an unwritten buffer into o.query stops inside it and gives
  // kQueryBytes - 1 letters q.
  query[kQueryBytes - 1] = '\0';
  RankInfo rank_info{};
  // What the parser puts in rank_info is dropped; rank only decides whether it gets a record or
  // null.
  o.result = parseSearchCondition(term.c_str(), query, &o.words, &o.position, &o.count, &o.ranges,
                                  rank ? &rank_info : nullptr, &o.weighting);
  o.query = query;
  return o;
}

#endif  // KQ5_TESTS_PROCEDURES_PARSE_OUTCOME_H_
