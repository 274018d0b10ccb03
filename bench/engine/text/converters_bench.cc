// Converter throughput per family over real text: the vim tutor in its
// many encodings (Debian package vim-runtime; another directory through
// VKT_BENCH_TUTOR_DIR); the EBCDIC texts are the tutor converted with iconv
// (characters the page lacks are dropped). Each benchmark converts one
// whole file into units, as the text-to-units driver does, and reports
// bytes per second.
//
//   cmake -B build/bench -DVKT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench -j3 && build/bench/bench/engine_text_converters_bench
#include <benchmark/benchmark.h>

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/tutor_text.h"
#include "engine/text/code_page.h"

namespace {

using vktbench::ReadTutor;

// leaf, or with "page:leaf" the UTF-8 file leaf converted to page.
std::vector<uint8_t> LoadText(const char* name) {
  std::string arg = name;
  // With "IBM850:tutor.de.utf-8" the colon is at index 6: the file name starts at index 7 and the
  // target page becomes "IBM850//IGNORE". Without a colon the file's bytes are used as they are.
  size_t colon = arg.find(':');
  if (colon == std::string::npos) return ReadTutor(name);
  std::vector<uint8_t> utf8 = ReadTutor(arg.c_str() + colon + 1);
  std::string to = arg.substr(0, colon) + "//IGNORE";
  iconv_t cd = iconv_open(to.c_str(), "UTF-8");
  // A page that iconv does not know gives an empty text, which TextOrSkip turns into a skipped
  // benchmark.
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  // Two output bytes for each input byte, and 16 more so that a short text still has room for
  // shift sequences.
  std::vector<uint8_t> out(utf8.size() * 2 + 16);
  char* in = reinterpret_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* op = reinterpret_cast<char*>(out.data());
  size_t out_left = out.size();
  iconv(cd, &in, &in_left, &op, &out_left);  // drops what the page lacks
  // A call without input writes the sequence that returns a stateful page, such as IBM930, to its
  // initial shift state. It has to follow the conversion and use the same op and out_left.
  iconv(cd, nullptr, nullptr, &op, &out_left);
  iconv_close(cd);
  // out_left is the unused rest of the buffer, so this trims the result to the bytes written.
  out.resize(out.size() - out_left);
  return out;
}

// The text of leaf, or empty with the benchmark skipped.
std::vector<uint8_t> TextOrSkip(benchmark::State& state, const char* leaf) {
  std::vector<uint8_t> text = LoadText(leaf);
  // SkipWithError does not leave the function, so callers have to test for an empty text and
  // return before their timing loop.
  if (text.empty()) state.SkipWithError((std::string("no text: ") + leaf).c_str());
  return text;
}

void Convert(benchmark::State& state, CodePageKind kind, const char* leaf, bool alt) {
  std::vector<uint8_t> text = TextOrSkip(state, leaf);
  if (text.empty()) return;
  CodePageInfo cp = vktMakeCodePageInfo(kind);
  // Room for one unit per input byte plus 16 bytes: with a unit width of 2, a text of 1000 bytes
  // gets 2016.
  std::vector<uint8_t> out(text.size() * vktUnitWidth(cp) + 16);
  for (auto _ : state) {
    // len passes the capacity in and is also written by the converter, so it is set again for each
    // round. The shift state likewise starts from 0, so that no round continues the one before.
    int len = static_cast<int>(out.size());
    uint8_t shift = 0;
    // Both converters take the same arguments, so alt changes only which one is timed.
    int rc = (alt ? vktToInternalAlt : vktToInternal)(cp, text.data(), text.data() + text.size(),
                                                      nullptr, 1, out.data(), &len, nullptr,
                                                      &shift);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void Back(benchmark::State& state, CodePageKind kind, const char* leaf) {
  std::vector<uint8_t> text = TextOrSkip(state, leaf);
  if (text.empty()) return;
  CodePageInfo cp = vktMakeCodePageInfo(kind);
  std::vector<uint8_t> units(text.size() * vktUnitWidth(cp) + 16);
  int len = static_cast<int>(units.size());
  uint8_t shift = 0;
  // The text is turned into units once, outside the timing; only the way back is measured. After
  // this call len is the number of unit bytes, no longer the capacity.
  vktToInternal(cp, text.data(), text.data() + text.size(), nullptr, 1, units.data(), &len,
                nullptr, &shift);
  std::vector<uint8_t> out(units.size() * 2 + 16);
  for (auto _ : state) {
    int n = 0;
    shift = 0;
    int rc = vktFromInternal(cp, units.data(), units.data() + len, 0, out.data(),
                             static_cast<int>(out.size()), &n, &shift);
    benchmark::DoNotOptimize(rc);
  }
  // The rate counts bytes of units read, while Convert counts bytes of text, so the two rates are
  // not directly comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * len);
}

}  // namespace

BENCHMARK_CAPTURE(Convert, utf8_english, kCpUtf8, "tutor.utf-8", false);
BENCHMARK_CAPTURE(Convert, utf8_russian, kCpUtf8, "tutor.ru.utf-8", false);
BENCHMARK_CAPTURE(Convert, utf8_greek, kCpUtf8, "tutor.el.utf-8", false);
BENCHMARK_CAPTURE(Convert, utf8_japanese, kCpUtf8, "tutor.ja.utf-8", false);
BENCHMARK_CAPTURE(Convert, utf8_korean, kCpUtf8, "tutor.ko.utf-8", false);
// The same text and page as the line before, through the alternative converter, so the two results
// can be set side by side.
BENCHMARK_CAPTURE(Convert, utf8_korean_alt, kCpUtf8, "tutor.ko.utf-8", true);
BENCHMARK_CAPTURE(Convert, utf8_chinese, kCpUtf8, "tutor.zh.utf-8", false);
BENCHMARK_CAPTURE(Convert, sjis_japanese, kCpShiftJis, "tutor.ja.sjis", false);
BENCHMARK_CAPTURE(Convert, eucjp_japanese, kCpEucJp, "tutor.ja.euc", false);
BENCHMARK_CAPTURE(Convert, euckr_korean, kCpEucKr, "tutor.ko.euc", false);
BENCHMARK_CAPTURE(Convert, big5_chinese, kCpBig5, "tutor.zh.big5", false);
BENCHMARK_CAPTURE(Convert, gb_chinese, kCpGb, "tutor.zh.euc", false);
BENCHMARK_CAPTURE(Convert, latin1_french, kCpIso8859_1, "ISO-8859-1:tutor.fr.utf-8", false);
BENCHMARK_CAPTURE(Convert, win1250_czech, kCpWin1250, "tutor.cs.cp1250", false);
BENCHMARK_CAPTURE(Convert, win1251_russian, kCpWin1251, "tutor.ru.cp1251", false);
// The same converted text runs under kCpPc850 here and under kCpPc in the next line, so a
// difference comes from the page kind alone.
BENCHMARK_CAPTURE(Convert, pc850_german, kCpPc850, "IBM850:tutor.de.utf-8", false);
BENCHMARK_CAPTURE(Convert, pc_german, kCpPc, "IBM850:tutor.de.utf-8", false);
BENCHMARK_CAPTURE(Convert, ebcdic037_english, kCpEbcdicLatin1, "IBM037:tutor.utf-8", false);
BENCHMARK_CAPTURE(Convert, ebcdic930_japanese, kCpEbcdicKana, "IBM930:tutor.ja.utf-8", false);
BENCHMARK_CAPTURE(Convert, ebcdic933_korean, kCpEbcdicKorean, "IBM933:tutor.ko.utf-8", false);
BENCHMARK_CAPTURE(Convert, ebcdic935_chinese, kCpEbcdicSChinese, "IBM935:tutor.zh.utf-8", false);
BENCHMARK_CAPTURE(Back, utf8_japanese, kCpUtf8, "tutor.ja.utf-8");
BENCHMARK_CAPTURE(Back, sjis_japanese, kCpShiftJis, "tutor.ja.sjis");
BENCHMARK_CAPTURE(Back, win1251_russian, kCpWin1251, "tutor.ru.cp1251");
BENCHMARK_CAPTURE(Back, ebcdic930_japanese, kCpEbcdicKana, "IBM930:tutor.ja.utf-8");
