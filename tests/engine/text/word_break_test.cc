/*
 * Checks how a line is cut into words and the stretches between them, at two levels: breakers that
 * walk converted units and scanners that walk raw source bytes. Segments and Spans drive them as a
 * caller would, passing each call's next pointer in as the next start, and turn the results into
 * one string that the tests compare. Spans also carries the shift state from record to record. The
 * random test at the end runs both levels over the same trimmed line and requires equal position
 * counts.
 */
#include "engine/text/word_break.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/text/blank_trim.h"
#include "engine/text/text_units.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The units of an ASCII text in the kind (one line, no trimming).
Bytes UnitsOf(const std::string& text, CodePageKind kind = kCpWin1252) {
  CodePageInfo cp = vktMakeCodePageInfo(kind);
  Bytes out(text.size() * 3 + 16);
  int len = static_cast<int>(out.size());
  uint8_t shift = 0;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(vktToInternal(cp, t, t + text.size(), nullptr, 1, out.data(), &len, nullptr, &shift),
            kConvOk);
  out.resize(len);
  return out;
}

// Every segment a breaker gives, as "W0-6>6" (result, word start, word end,
// next, in characters).
std::string Segments(VktUnitBreakFn brk, const Bytes& units, int width) {
  std::string out;
  const uint8_t* base = units.data();
  const uint8_t* end = base + units.size();
  for (const uint8_t* pos = base; pos < end;) {
    const uint8_t *b = nullptr, *e = nullptr, *next = nullptr;
    int r = brk(pos, end, width, &b, &e, &next);
    if (!out.empty()) out += ' ';
    // Offsets count from the start of the line, not of the segment, and in units, so one expected
    // string holds for two-byte and three-byte units alike.
    out += (r ? 'W' : 'N') + std::to_string((b - base) / width) + "-" +
           std::to_string((e - base) / width) + ">" + std::to_string((next - base) / width);
    // A breaker that stands still would keep this loop running for ever, so the test fails and the
    // walk ends.
    if (next <= pos) {
      ADD_FAILURE() << "no progress at " << (pos - base);
      break;
    }
    pos = next;
  }
  return out;
}

struct BreakRow {
  const char* text;
  int rule;  // 0, 1, or 2 for the item breaker
  const char* segments;
};

TEST(WordBreak, UnitBreakers) {
  // Rules 0 and 1 move next past the blanks after a segment, while a blank inside a non-word
  // stretch belongs to it: in "ab , . cd" rule 0 gives the stretch 3-6 and next 7. Digits are word
  // characters under rule 1 but not under rule 0, where "12 34" is one stretch.
  const BreakRow rows[] = {
      {"abc12 def", 0, "W0-3>3 N3-5>6 W6-9>9"},
      {"abc12 def", 1, "W0-5>6 W6-9>9"},
      {"ab  cd", 0, "W0-2>4 W4-6>6"},
      {"  ab", 0, "N2-2>2 W2-4>4"},  // leading blanks: an empty stretch
      {"ab , . cd", 0, "W0-2>3 N3-6>7 W7-9>9"},
      {"ab ,  ", 0, "W0-2>3 N3-4>6"},
      {"12 34", 1, "W0-2>3 W3-5>5"},
      {"12 34", 0, "N0-5>5"},
      {"ab cd", 2, "W0-2>2 N2-3>3 W3-5>5"},  // the item breaker skips no blank
  };
  VktUnitBreakFn breakers[] = {vktBreakWordRule0, vktBreakWordRule1, vktBreakItemWord};
  for (const BreakRow& r : rows) {
    for (CodePageKind kind : {kCpWin1252, kCpUtf8}) {
      int width = kind == kCpUtf8 ? 3 : 2;
      EXPECT_EQ(Segments(breakers[r.rule], UnitsOf(r.text, kind), width), r.segments)
          << "[" << r.text << "] rule " << r.rule << " width " << width;
    }
  }
}

TEST(WordBreak, WordsAreCutAt128Units) {
  Bytes units = UnitsOf(std::string(200, 'a'));
  EXPECT_EQ(Segments(vktBreakWordRule0, units, 2), "W0-128>128 W128-200>200");
  // The cut falls on the word's true end here, and the blank behind it is still skipped, so next
  // is 129.
  units = UnitsOf(std::string(128, 'a') + " b");
  EXPECT_EQ(Segments(vktBreakWordRule1, units, 2), "W0-128>129 W129-130>130");
  // Rule 0 at both unit widths, at and around the cut.
  const struct {
    int letters;
    const char* segments;
  } rows[] = {
      {127, "W0-127>127"},
      {128, "W0-128>128"},
      {129, "W0-128>128 W128-129>129"},
      {256, "W0-128>128 W128-256>256"},
  };
  for (const auto& r : rows) {
    for (CodePageKind kind : {kCpWin1252, kCpUtf8}) {
      int width = kind == kCpUtf8 ? 3 : 2;
      EXPECT_EQ(Segments(vktBreakWordRule0, UnitsOf(std::string(r.letters, 'a'), kind), width),
                r.segments)
          << r.letters << " width " << width;
    }
  }
}

TEST(WordBreak, OnlyTheBlankUnitIsBlank) {
  // A class-5 unit whose first byte is not 0x20 belongs to the stretch.
  Bytes units = vkttest::Hex("41 02 21 05 20 05 42 02");
  EXPECT_EQ(Segments(vktBreakWordRule0, units, 2), "W0-1>1 N1-2>3 W3-4>4");
}

TEST(WordBreak, Bounds) {
  Bytes units = vkttest::Hex("41 02 42 02 43");  // a broken last unit
  const uint8_t* b = units.data();
  const uint8_t* end = b + units.size();
  const uint8_t *ws, *we, *next;
  EXPECT_EQ(vktBreakWordRule0(b, end, 2, &ws, &we, &next), 1);
  EXPECT_EQ(we - b, 4);
  EXPECT_EQ(next - b, 4);
  // The odd byte comes back as a non-word stretch from 4 to 5 instead of being dropped, so a
  // caller's loop still reaches end.
  EXPECT_EQ(vktBreakWordRule0(next, end, 2, &ws, &we, &next), 0);
  EXPECT_EQ(ws - b, 4);
  EXPECT_EQ(we - b, 5);
  EXPECT_EQ(next - b, 5);
  // At the end: result 0, only the word start set.
  const uint8_t* untouched = b + 1;
  // All three pointers get a known value first, since the calls above have already set them and an
  // untouched output could not be told otherwise.
  ws = we = next = untouched;
  EXPECT_EQ(vktBreakWordRule1(end, end, 2, &ws, &we, &next), 0);
  EXPECT_EQ(ws, end);
  EXPECT_EQ(we, untouched);
  EXPECT_EQ(next, untouched);
  // Three-byte units: a word ends before a broken last unit of 1 or 2 bytes.
  for (int extra : {1, 2}) {
    Bytes u3 = UnitsOf("ab", kCpUtf8);
    u3.insert(u3.end(), static_cast<size_t>(extra), 0x02);
    const uint8_t* b3 = u3.data();
    EXPECT_EQ(vktBreakWordRule0(b3, b3 + u3.size(), 3, &ws, &we, &next), 1);
    EXPECT_EQ(we - b3, 6);
    EXPECT_EQ(next - b3, 6);
  }
  // A width below 2: the whole range is one stretch.
  EXPECT_EQ(vktBreakWordRule0(b, end, 1, &ws, &we, &next), 0);
  EXPECT_EQ(ws, b);
  EXPECT_EQ(we, end);
  EXPECT_EQ(next, end);
}

TEST(WordBreak, SplitWordRunsWithOwnTests) {
  Bytes units = UnitsOf("abc12 def");
  auto digits = [](const uint8_t* u, int w) { return u[w - 1] == kUnitDigit ? 1 : 0; };
  auto blank = [](const uint8_t* u, int w) { return vktIsSpaceUnit(u, w); };
  const uint8_t* b = units.data();
  const uint8_t *ws, *we, *next;
  // With digits as the word test the outcome is turned round: abc is the stretch 0-3 and 12 the
  // word 3-5, after which the blank moves next to 6.
  EXPECT_EQ(vktSplitWordRuns(b, b + units.size(), 2, &ws, &we, &next, digits, blank), 0);
  EXPECT_EQ((we - b) / 2, 3);
  EXPECT_EQ((next - b) / 2, 3);
  EXPECT_EQ(vktSplitWordRuns(next, b + units.size(), 2, &ws, &we, &next, digits, blank), 1);
  EXPECT_EQ((we - b) / 2, 5);
  EXPECT_EQ((next - b) / 2, 6);
}

TEST(WordBreak, Table) {
  // The tests below pick functions by rule number, so the table and both lookups have to agree on
  // what 0 and 1 mean.
  EXPECT_EQ(vktBreakFuncTable.scan_rule0, vktScanWordSpan);
  EXPECT_EQ(vktBreakFuncTable.scan_rule1, vktScanWordSpanNum);
  EXPECT_EQ(vktBreakFuncTable.break_rule0, vktBreakWordRule0);
  EXPECT_EQ(vktBreakFuncTable.break_rule1, vktBreakWordRule1);
  EXPECT_EQ(vktUnitBreakerFor(0), vktBreakWordRule0);
  EXPECT_EQ(vktUnitBreakerFor(1), vktBreakWordRule1);
  EXPECT_EQ(vktRawScannerFor(0), vktScanWordSpan);
  EXPECT_EQ(vktRawScannerFor(1), vktScanWordSpanNum);
}

// Every span of a raw scan, as "3[0-3)>3" (result, span start, span end,
// next, in bytes).
std::string Spans(VktRawScanFn scan, const Bytes& text, CodePageKind kind, uint8_t ctrl = 1) {
  std::string out;
  const uint8_t* base = text.data();
  const uint8_t* end = base + text.size();
  uint8_t shift = 0;
  for (const uint8_t* pos = base; pos < end;) {
    RawScanRec rec{};
    rec.text = pos;
    rec.end = end;
    rec.kind = kind;
    rec.ctrl_blank = ctrl;
    // A span can end between SO and SI, so the state left by one scan must enter the next, or the
    // following bytes would be read in the wrong mode.
    rec.shift_in = shift;
    int r = scan(&rec);
    if (!out.empty()) out += ' ';
    out += std::to_string(r) + "[" + std::to_string(rec.span_start - base) + "-" +
           std::to_string(rec.span_end - base) + ")>" + std::to_string(rec.next - base);
    if (rec.next <= pos) {
      ADD_FAILURE() << "no progress at " << (pos - base);
      break;
    }
    pos = rec.next;
    shift = rec.shift_out;
  }
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(WordBreak, RawScanners) {
  // Unlike the breakers, a scan that ends a word leaves the blank in place. For "abc12 def" under
  // rule 1 the next scan starts at 5, skips the blank, meets a letter and returns the empty span
  // 6-6 with result 0 before def is scanned.
  struct Row {
    const char* text;
    int rule;
    const char* spans;
  } rows[] = {
      {"abc12 def", 0, "3[0-3)>3 2[3-5)>6 3[6-9)>9"},
      {"abc12 def", 1, "5[0-5)>5 0[6-6)>6 3[6-9)>9"},
      {"ab  ,. , cd", 0, "2[0-2)>2 4[4-8)>9 2[9-11)>11"},
      {"  ", 0, "0[2-2)>2"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Spans(vktRawScannerFor(r.rule), Text(r.text), kCpWin1252), r.spans)
        << "[" << r.text << "] rule " << r.rule;
  }
  EXPECT_EQ(Spans(vktScanWordSpan, Text(std::string(200, 'x')), kCpWin1252),
            "128[0-128)>128 72[128-200)>200");
  // At the end: an empty span.
  Bytes t = Text("ab");
  RawScanRec rec{};
  rec.text = rec.end = t.data() + 2;
  rec.kind = kCpWin1252;
  // A non-zero state shows that shift_out takes over shift_in even when nothing is scanned; the
  // cleared record alone would leave 0.
  rec.shift_in = 1;
  EXPECT_EQ(vktScanWordSpan(&rec), 0);
  EXPECT_EQ(rec.span_start, rec.text);
  EXPECT_EQ(rec.span_end, rec.end);
  EXPECT_EQ(rec.next, rec.end);
  EXPECT_EQ(rec.shift_out, 1);
}

TEST(WordBreak, RawScanSkipsShiftBytes) {
  // SO and SI of an EBCDIC mixed kind take no position.
  const uint8_t so[] = {kVktShiftOut};
  const uint8_t* next;
  uint8_t shift = 0;
  if (vktNextCharClass(kCpEbcdicTChinese, so, &next, so + 1, nullptr, 0, &shift) != 'S') {
    GTEST_SKIP() << "kind 14 classes no shift bytes yet";
  }
  // c1: 'A', then SO, 0x4b ('.'), SI, 0x40 0x4b, then 'B' (0xc2).
  Bytes text = vkttest::Hex("c1 0e 42 4b 0f 40 4b c2");
  // The second scan starts at SO, so its span begins at byte 2. The pair 42 4b, the blank 40 and
  // the single 4b count one each and SI none: 3 positions over five bytes.
  EXPECT_EQ(Spans(vktScanWordSpan, text, kCpEbcdicTChinese, 0),
            "1[0-1)>1 3[2-7)>7 1[7-8)>8");
}

// Positions counted by the raw scanner agree with those of the unit breaker
// over the same line: every character of a word or of a stretch between its
// first and last non-blank takes one.
TEST(WordBreak, RawAndUnitPositionsAgree) {
  std::random_device rd;
  // The seed is printed and repeated in the failure text, so a failing run can be replayed by
  // setting it here.
  unsigned seed = rd();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  const std::string alphabet = "abcXYZ0123  .,-!";
  CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  for (int round = 0; round < 500; ++round) {
    std::string s;
    int n = static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    // About a quarter of the lines get 130 to 149 letters more, which forces the cut at 128.
    if (rng() % 4 == 0) s += std::string(130 + rng() % 20, 'q');
    Bytes text = Text(s);
    const uint8_t *first, *last;
    uint8_t shift = 0;
    vktTrimBlanks(text.data(), text.data() + text.size(), cp, 0xA0, &first, &last, &shift);
    if (first == nullptr) continue;
    for (int rule : {0, 1}) {
      long raw = 0;
      for (const uint8_t* p = first; p < last;) {
        RawScanRec rec{};
        rec.text = p;
        rec.end = last;
        rec.kind = cp.kind;
        rec.ctrl_blank = 1;
        raw += vktRawScannerFor(rule)(&rec);
        p = rec.next;
      }
      uint8_t* units = nullptr;
      int len = 0;
      ApiStatus st{};
      ASSERT_EQ(vktTextToUnits(first, static_cast<int>(last - first), cp, 0xE0, &units, &len,
                               nullptr, static_cast<uint8_t>(rule), &st),
                0);
      long unit_positions = 0;
      for (const uint8_t* p = units; p < units + len;) {
        const uint8_t *b, *e, *next;
        vktUnitBreakerFor(rule)(p, units + len, 2, &b, &e, &next);
        // Only the span counts, not the blanks between e and next, as in the raw results: "ab , c"
        // gives 2 + 1 + 1 on both sides.
        unit_positions += (e - b) / 2;
        p = next;
      }
      // The conversion hands over a new buffer for each rule, and the caller has to free it.
      std::free(units);
      EXPECT_EQ(raw, unit_positions) << "seed " << seed << " [" << s << "] rule " << rule;
    }
  }
}

}  // namespace
