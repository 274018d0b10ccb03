// The indexing hot path of the character layer: a document into units, the
// units into words, raw-text spans for the hit finder, and stem matching.
//
// The text is the file named by VKT_BENCH_TEXT, else a generated text of
// lower-case words, numbers and punctuation in lines of about 70 bytes.
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "engine/text/stemmer.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"

namespace {

const std::string& Corpus() {
  // The text is built on the first call and then shared. The benchmarks fetch it before their
  // timing loops, so reading or generating it is not measured.
  static const std::string text = [] {
    std::string t;
    if (const char* path = std::getenv("VKT_BENCH_TEXT")) {
      if (FILE* f = std::fopen(path, "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) t.append(buf, n);
        std::fclose(f);
      }
    }
    // An unset variable, a file that does not open and an empty file all end here, with the
    // generated text.
    if (t.empty()) {
      std::mt19937 rng(42);
      size_t line = 0;
      while (t.size() < (1u << 20)) {
        // Of the 20 kinds, 0 gives a number below 100000 and the others a word of 1 to 9 letters.
        // Kind 1 is followed by a full stop, kind 2 by a comma, the rest by a space alone.
        int kind = rng() % 20;
        if (kind == 0) {
          t += std::to_string(rng() % 100000);
        } else {
          int len = 1 + rng() % 9;
          for (int i = 0; i < len; ++i) t += static_cast<char>('a' + rng() % 26);
        }
        t += kind == 1 ? ". " : kind == 2 ? ", " : " ";
        // The length is tested after a word and its separator, so a line break never cuts a word
        // and a line runs slightly past 70 bytes.
        if (t.size() - line > 70) {
          t += '\n';
          line = t.size();
        }
      }
    }
    return t;
  }();
  return text;
}

void BM_TextToUnits(benchmark::State& state) {
  const std::string& text = Corpus();
  CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(state.range(0)));
  // units and len carry over from one iteration to the next, so later calls are handed the buffer
  // of the earlier ones; it is freed once, after the loop.
  uint8_t* units = nullptr;
  int len = 0;
  ApiStatus st{};
  for (auto _ : state) {
    vktTextToUnits(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                   cp, kNormFullKey, &units, &len, nullptr, 0, &st);
    benchmark::DoNotOptimize(units);
  }
  std::free(units);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_TextToUnits)->Arg(8)->Arg(34);

void BM_BreakUnits(benchmark::State& state) {
  const std::string& text = Corpus();
  CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  uint8_t* units = nullptr;
  int len = 0;
  ApiStatus st{};
  // The conversion to units happens once, before the loop, so only the word breaker is timed.
  vktTextToUnits(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()), cp,
                 kNormFullKey, &units, &len, nullptr, 0, &st);
  VktUnitBreakFn brk = vktUnitBreakerFor(static_cast<int>(state.range(0)));
  long words = 0;
  for (auto _ : state) {
    for (const uint8_t* p = units; p < units + len;) {
      const uint8_t *b, *e, *next;
      words += brk(p, units + len, 2, &b, &e, &next);
      // Each call starts where the previous one said to go on. The loop ends only because next
      // moves forward, so a breaker that returned p itself would hang here.
      p = next;
    }
  }
  benchmark::DoNotOptimize(words);
  std::free(units);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_BreakUnits)->Arg(0)->Arg(1);

void BM_ScanRawSpans(benchmark::State& state) {
  const std::string& text = Corpus();
  const uint8_t* begin = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = begin + text.size();
  long positions = 0;
  for (auto _ : state) {
    for (const uint8_t* p = begin; p < end;) {
      // A fresh record for each span means that nothing but the next pointer is carried from one
      // scan to the next.
      RawScanRec rec{};
      rec.text = p;
      rec.end = end;
      rec.kind = kCpWin1252;
      rec.ctrl_blank = 1;
      positions += vktScanWordSpan(&rec);
      p = rec.next;
    }
  }
  benchmark::DoNotOptimize(positions);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size());
}
BENCHMARK(BM_ScanRawSpans);

void BM_StemMatch(benchmark::State& state) {
  static const char* kCandidates[] = {"STOPS", "STOPPING", "STOPPER", "STORM", "STOPWATCH",
                                      "STOP", "STOPPAGES", "STOOD"};
  std::vector<std::vector<uint8_t>> keys;
  for (const char* c : kCandidates) {
    std::vector<uint8_t> k;
    // Each letter becomes two bytes, the letter and then 1, so "STOP" is a key of 8 bytes. The
    // word below has the same layout: its 7 letters give a byte_length of 14.
    for (const char* p = c; *p; ++p) {
      k.push_back(static_cast<uint8_t>(*p));
      k.push_back(1);
    }
    keys.push_back(k);
  }
  std::vector<uint8_t> word = {'S', 1, 'T', 1, 'O', 1, 'P', 1, 'P', 1, 'E', 1, 'D', 1};
  StemWord w{};
  w.units = word.data();
  w.byte_length = static_cast<int>(word.size());
  ApiStatus st{};
  int stem = 0;
  // This call without a key comes before the loop and shares w and stem with the timed calls, so
  // whatever it prepares in them is not timed.
  vktStemMatch(&w, 2, &stem, nullptr, 0, 0, &st);
  long matches = 0;
  for (auto _ : state) {
    for (const auto& k : keys) {
      matches += vktStemMatch(&w, 2, &stem, k.data(), static_cast<int>(k.size()), 0, &st);
    }
  }
  benchmark::DoNotOptimize(matches);
  // One item is one key compared, eight for each iteration.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * keys.size());
}
BENCHMARK(BM_StemMatch);

}  // namespace
