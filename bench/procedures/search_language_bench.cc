// Translation of one part of a search term, per call, for terms of the
// kinds the search procedures see: one word, a boolean mix with options,
// attribute conditions, and a long term near the position limit.
#include <benchmark/benchmark.h>

#include <string>

#include "procedures/search_language.h"

namespace {

void Translate(benchmark::State& state, const std::string& term) {
  static AttributeRanges ranges;
  char query[kQueryBytes];
  RankInfo rank{};
  int32_t words = 0, position = 0, count = 0, weighting = 0;
  for (auto _ : state) {
    const int result = parseSearchCondition(term.c_str(), query, &words, &position, &count, &ranges,
                                            &rank, &weighting);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(query);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(term.size()));
}

std::string ManyWords() {
  std::string t = "\"alpha\"";
  for (int i = 0; i < 120; ++i) t += " | \"w" + std::to_string(i) + "\"";
  return t;
}

BENCHMARK_CAPTURE(Translate, one_word, std::string("\"hello\""));
BENCHMARK_CAPTURE(Translate, options,
                  std::string("(STEMMED FORM OF \"run\" WEIGHT 7 | MASK(*,?) \"wo*d\") & NOT "
                              "SECTION(3) PRECISE FORM OF \"Title\" ACCUM FUZZY FORM OF 80 "
                              "\"hello\""));
BENCHMARK_CAPTURE(Translate, attributes,
                  std::string("\"a\" & ATTRIBUTE(2) BETWEEN [10, 20) | ATTRIBUTE(3) BETWEEN "
                              "(MIN, 5.5] & NOT ATTRIBUTE(4) BETWEEN [1e3, MAX)"));
BENCHMARK_CAPTURE(Translate, many_words, ManyWords());

}  // namespace
