// The query front end: a query string through the key conversion, the
// scanner and the precedence converter (vktConvertQuery), then the
// optimiser and the plan builder.
//
// Queries are built from the words of the file named by VKT_BENCH_TEXT
// (else a fixed word list): short ones of the stored procedures' shape, a
// long flat AND that the optimiser folds into one operator, and a deeply
// nested one. Figures are printed, never asserted.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/search/condition_converters.h"
#include "engine/search/plan.h"
#include "engine/search/postfix.h"

namespace {

std::vector<std::string> Words() {
  std::vector<std::string> words;
  if (const char* path = std::getenv("VKT_BENCH_TEXT")) {
    if (FILE* f = std::fopen(path, "rb")) {
      std::string w;
      int c;
      while ((c = std::fgetc(f)) != EOF && words.size() < 50000) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
          w += static_cast<char>(c);
        } else if (!w.empty()) {
          words.push_back(w);
          w.clear();
        }
      }
      std::fclose(f);
    }
  }
  if (words.empty()) {
    words = {"search", "index", "document", "engine", "query", "result", "word", "text",
             "number", "table", "column", "cache", "segment", "keeper", "procedure", "thesaurus"};
  }
  return words;
}

std::string Query(int shape) {
  static const std::vector<std::string> words = Words();
  std::mt19937 rng(7);
  auto word = [&] { return words[rng() % words.size()]; };
  switch (shape) {
    case 0:  // what the stored procedures send
      return "(" + word() + " + " + word() + ") * \"" + word() + " " + word() + "\" - " + word();
    case 1: {  // a long flat AND
      std::string q = word();
      for (int i = 0; i < 200; ++i) q += " * " + word();
      return q;
    }
    default: {  // nested groups with every operator
      std::string q;
      static const char* ops[] = {" + ", " * ", " - ", " # ", " *3 "};
      for (int i = 0; i < 60; ++i) q += "(" + word() + ops[i % 5];
      q += word();
      for (int i = 0; i < 60; ++i) q += ")";
      return q;
    }
  }
}

void BM_ConvertQuery(benchmark::State& state) {
  const std::string q = Query(static_cast<int>(state.range(0)));
  const CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(state.range(1)));
  for (auto _ : state) {
    uint8_t* units = nullptr;
    PostfixElem* array = nullptr;
    int count = 0;
    ApiStatus st{};
    if (vktConvertQuery(cp, q.c_str(), &units, &array, &count, &st) != 0) state.SkipWithError("convert");
    benchmark::DoNotOptimize(count);
    vktReleaseQueryConv(units, array, count);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(q.size()));
}
BENCHMARK(BM_ConvertQuery)
    ->ArgNames({"shape", "kind"})
    ->Args({0, 8})->Args({1, 8})->Args({2, 8})->Args({0, 34})->Args({1, 34});

void BM_OptimizeAndPlan(benchmark::State& state) {
  const std::string q = Query(static_cast<int>(state.range(0)));
  const CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  for (auto _ : state) {
    uint8_t* units = nullptr;
    PostfixElem* array = nullptr;
    int count = 0, words = 0, ops = 0;
    PlanWord* w = nullptr;
    PlanOperator* block = nullptr;
    ApiStatus st{};
    state.PauseTiming();
    vktConvertQuery(cp, q.c_str(), &units, &array, &count, &st);
    state.ResumeTiming();
    if (vktOptimizePostfix(array, count, nullptr, &st) != 0 ||
        vktBuildPlan(array, count, 0, &words, &w, &ops, &block, &st) != 0) {
      state.SkipWithError("plan");
    }
    benchmark::DoNotOptimize(ops);
    vktFreePlan(w, words);
    vktFreeIfSet(block);
    vktReleaseQueryConv(units, array, count);
  }
}
BENCHMARK(BM_OptimizeAndPlan)->ArgName("shape")->Arg(0)->Arg(1)->Arg(2);

}  // namespace
