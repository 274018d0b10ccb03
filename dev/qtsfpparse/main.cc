// qtsfpparse [--rank] TERM: translates one part of a search term as the
// search procedures do and prints one line:
//
//   result R position P words W query [Q] ranges N (a, I, lo, X, hi)...
//   relation [REL]
//
// Bounds are printed to 17 significant digits. --rank passes a rank record,
// which allows ACCUM, MINUS and WEIGHT. Exit status 0 when the term was
// translated, 1 when it was refused, 2 for a usage error; -h or --help
// prints the usage (a term cannot be either).
#include <cstdio>
#include <cstring>

#include "procedures/search_language.h"

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    std::printf("usage: qtsfpparse [--rank] TERM\n"
                "  --rank      pass a rank record (allows ACCUM, MINUS and WEIGHT)\n"
                "  -h, --help  this text\n");
    return 0;
  }
  bool rank = false;
  int arg = 1;
  if (arg < argc && std::strcmp(argv[arg], "--rank") == 0) {
    rank = true;
    ++arg;
  }
  if (arg + 1 != argc) {
    std::fprintf(stderr, "usage: qtsfpparse [--rank] TERM\n");
    return 2;
  }
  static AttributeRanges ranges;
  RankInfo rank_info{};
  char query[kQueryBytes] = "";
  int32_t words = 0;
  int32_t position = 0;
  int32_t count = 0;
  int32_t weighting = 0;
  const int result = parseSearchCondition(argv[arg], query, &words, &position, &count, &ranges,
                                          rank ? &rank_info : nullptr, &weighting);
  std::printf("result %d position %d words %d query [%s] ranges %d", result,
              static_cast<int>(position), static_cast<int>(words), query, static_cast<int>(count));
  for (int i = 0; i < count; ++i) {
    std::printf(" (%d, %c, %.17g, %c, %.17g)", static_cast<int>(ranges.attr_number[i]),
                ranges.min_kind[i], ranges.min_value[i], ranges.max_kind[i], ranges.max_value[i]);
  }
  std::printf(" relation [%s]\n", ranges.relation);
  return result == 0 ? 0 : 1;
}
