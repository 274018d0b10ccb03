/*
 * Table tests for the EBCDIC kinds 10 to 14, with one row for kind 15. Hex strings go through the
 * converters in both directions, and the results are compared with expected hex, return codes and
 * shift states. A unit is two bytes: in the rows, 41 01 is an upper-case A, 41 02 a lower-case a,
 * 31 06 the digit 1 and 20 05 a blank. The shift state, 0 for single-byte and 1 for double-byte
 * text, is owned by the caller and carried between calls. The last tests check unit lookups and
 * the Hangul operations on units directly.
 */
#include "engine/text/ebcdic_converters.h"

#include <gtest/gtest.h>

#include "os/byte_order.h"
#include "tests/engine/text/code_test_util.h"

namespace {

using vkttest::Bytes;
using vkttest::FromUnits;
using vkttest::Hex;
using vkttest::HexOf;
using vkttest::ToUnits;

// One conversion: source bytes in, units out, both as hex. With ctrl_blank a control byte such as
// 05 becomes a blank unit, and with alt the Korean syllables are not joined across a blank.
struct Row {
  int kind;
  const char* source;
  const char* units;
  bool ctrl_blank = false;
  bool alt = false;
};

TEST(EbcdicConverters, Rows) {
  // Joining in kind 13 replaces the blank and the next lead byte by one other lead: 88 61, blank,
  // 88 62 gives 88 61 25 62. The blank may be single-byte 40 between SI and SO or double-byte 40
  // 40. A lead byte without its trail gives the invalid unit ff ff, also when SI follows at once.
  const Row rows[] = {
      // Single-byte letters take ASCII codes, full-width ones keep EBCDIC
      // codes: the two forms do not meet.
      {14, "c1 0e 42 c1 0f", "41 01 c1 01"},
      {14, "0e 42 81 42 f1 40 40 0f 81 f1 40", "c1 02 f1 06 20 05 41 02 31 06 20 05"},
      {12, "4b 4a", "42 4b 43 4a"},
      {14, "4b 4a", "42 4b 42 4a"},
      {11, "4b 4a 6a", "42 4b 43 4a 6a 05"},
      {10, "4b 4a 6a 62 8b c1", "42 4b 42 4a 6a 05 41 02 51 02 41 01"},
      // Double-byte characters keep their bytes; broken ones are invalid.
      {12, "0e 45 41 0f", "45 41"},
      {12, "0e 45 0f", "ff ff"},
      {12, "0e 45", "ff ff"},
      {12, "0e ff 41 0f", "ff ff ff ff"},
      {12, "05 ff", "05 ff ff ff"},
      {12, "05 0e 05 0f", "20 05 20 05", true},
      // Half-width katakana with sound marks.
      {11, "66 be", "43 c0"},
      {11, "63 be", "43 d4"},
      {11, "9b bf", "43 d5"},
      {10, "9d bf", "43 d5"},
      {10, "86 be", "43 c0"},
      {10, "8a be 8c be 95 be", "43 c4 43 c5 43 ce"},  // KO, SA, TO with the voiced mark
      {10, "8b be", "51 02 43 be"},                    // q takes no mark
      {10, "83 be", "43 d4"},
      {10, "81 be", "43 81 43 be"},  // A takes no mark
      {10, "0e 86 be 0f", "86 be"},  // double-byte: no kana joining
      // Korean: syllables joined across blanks, jamo brought to one code.
      {13, "0e 88 61 0f 40 0e 88 62 0f", "88 61 25 62"},
      {13, "0e 88 61 40 40 88 62 0f", "88 61 25 62"},
      {13, "0e 88 61 42 c1 88 62 0f", "88 61 c1 01 88 62"},
      {13, "0e 88 61 40 40 88 62 0f", "88 61 20 05 88 62", false, true},
      {13, "0e 84 41 40 40 a3 41 40 40 b4 41 40 40 d3 41 0f", "84 41 73 41 de 41 fd 41"},
      {13, "0e 88 61 0f 05 0e 88 62 0f", "88 61 25 62", true},
      {13, "0e 88 61 0f 41 0e 88 62 0f", "88 61 41 05 88 62"},
      {13, "0e 4c 41 4e 41 4d 41 4e 43 43 40 0f", "88 41 88 41 84 41 84 44 43 40"},
  };
  for (const Row& r : rows) {
    auto got = ToUnits(r.kind, Hex(r.source), r.ctrl_blank, r.alt);
    EXPECT_EQ(got.rc, kConvOk) << r.kind << ": " << r.source;
    EXPECT_EQ(got.units, r.units) << r.kind << ": " << r.source;
  }
}

TEST(EbcdicConverters, ShiftStateAcrossCalls) {
  // A lone SO at the end gives no unit and leaves the state 1.
  uint8_t shift = 0;
  // The state goes in and out through the last pointer. The next call starts with 45 41 and no SO,
  // so it reads a double-byte character only because the state is still 1.
  auto got = ToUnits(12, Hex("c1 0e"), false, false, -1, nullptr, nullptr, &shift);
  EXPECT_EQ(got.units, "41 01");
  EXPECT_EQ(shift, 1);
  got = ToUnits(12, Hex("45 41 0f c1"), false, false, -1, nullptr, nullptr, &shift);
  EXPECT_EQ(got.units, "45 41 41 01");
  EXPECT_EQ(shift, 0);
  // Full output keeps the state of what was converted.
  shift = 0;
  // The limit 2 counts output bytes: SO and 45 41 are taken, 45 42 would need two bytes more, so
  // the result is kConvFull.
  got = ToUnits(12, Hex("0e 45 41 45 42"), false, false, 2, nullptr, nullptr, &shift);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "45 41");
  EXPECT_EQ(shift, 1);
}

// A sound mark may be the first byte of the text that follows the source. When it joins the last
// kana, the continuation moves on by one byte so that the mark is not converted twice.
TEST(EbcdicConverters, KanaMarkFromContinuation) {
  Bytes next = Hex("be c1");
  ContinuationText cont{next.data(), next.data() + next.size()};
  EXPECT_EQ(ToUnits(11, Hex("66"), false, false, -1, &cont).units, "43 c0");
  EXPECT_EQ(cont.text, next.data() + 1);
  // The first call moved cont.text, so it is set back. Here c1 stands between the kana and the
  // mark, and the continuation must stay untouched.
  cont = {next.data(), next.data() + next.size()};
  EXPECT_EQ(ToUnits(11, Hex("66 c1"), false, false, -1, &cont).units, "43 86 41 01");
  EXPECT_EQ(cont.text, next.data());
}

TEST(EbcdicConverters, PositionMapAndJoining) {
  Bytes src = Hex("0e 88 61 0f 40 0e 88 62 0f");
  const uint8_t* s = src.data();
  // The three source positions are the first syllable, the blank at 4 and the second syllable at
  // 6. The blank has no unit of its own after joining, so it maps to the joined unit 25 62 at
  // output byte 2, as does the second syllable.
  const uint8_t* sources[] = {s + 1, s + 4, s + 6};
  uint8_t* units[3] = {};
  PositionMap map{{{3, sources, units, 0}, {0, nullptr, nullptr, 0}}};
  Bytes out(32);
  // The length goes in as the room in the buffer and comes back as the number of bytes written.
  int len = static_cast<int>(out.size());
  uint8_t shift = 0;
  CodePageInfo cp = vktMakeCodePageInfo(kCpEbcdicKorean);
  vktToInternal(cp, s, s + src.size(), nullptr, 0, out.data(), &len, &map, &shift);
  EXPECT_EQ(HexOf(out.data(), len), "88 61 25 62");
  EXPECT_EQ(units[0], out.data());
  EXPECT_EQ(units[1], out.data() + 2);
  EXPECT_EQ(units[2], out.data() + 2);
}

TEST(EbcdicConverters, CharClass) {
  // Here next is the expected byte offset after the step, and the two states are those before and
  // after it.
  struct C {
    int kind;
    const char* text;
    char cls;
    int next;
    uint8_t state_in;
    uint8_t state_out;
    bool ctrl_blank = false;
  } rows[] = {
      {12, "0e", 'S', 1, 0, 1},       {12, "0f", 'S', 1, 1, 0},
      {12, "40", 'B', 1, 0, 0},       {12, "c1", 'A', 1, 0, 0},
      {12, "81", 'A', 1, 0, 0},       {12, "f1", 'N', 1, 0, 0},
      {12, "4b", 'O', 1, 0, 0},       {12, "05", 'O', 1, 0, 0},
      {12, "05", 'B', 1, 0, 0, true}, {12, "40 40", 'B', 2, 1, 1},
      {12, "42 c1", 'A', 2, 1, 1},    {12, "42 81", 'A', 2, 1, 1},
      {12, "42 f1", 'N', 2, 1, 1},    {12, "45 41", 'O', 2, 1, 1},
      {12, "45", 'O', 1, 1, 1},       {10, "62", 'A', 1, 0, 0},
      {10, "81", 'O', 1, 0, 0},       {10, "86 be", 'O', 2, 0, 0},
      {11, "81", 'A', 1, 0, 0},
      {13, "88 61 40 40 88 62", 'O', 4, 1, 1},
      {13, "88 61 0f 40 0e 88 62", 'O', 5, 1, 1},
      {13, "88 61 0f 41 0e 88 62", 'O', 2, 1, 1},
  };
  // In kind 13 the step also passes over a blank that will be joined. For 88 61 0f 40 0e 88 62 it
  // ends at 5, behind the second shift byte, with the state still 1. With 41 in place of the blank
  // it stops at 2, before SI.
  for (const C& r : rows) {
    Bytes t = Hex(r.text);
    const uint8_t* next = nullptr;
    uint8_t shift = r.state_in;
    char c = vktNextCharClass(static_cast<uint8_t>(r.kind), t.data(), &next, t.data() + t.size(),
                              nullptr, r.ctrl_blank ? 1 : 0, &shift);
    EXPECT_EQ(c, r.cls) << r.kind << ": " << r.text;
    EXPECT_EQ(next - t.data(), r.next) << r.kind << ": " << r.text;
    EXPECT_EQ(shift, r.state_out) << r.kind << ": " << r.text;
  }
}

TEST(EbcdicConverters, Back) {
  // The flag decides how a joined Korean unit is written: with 0, 25 62 becomes 40 40 88 62, with
  // 1 it stays 25 62. No closing SI is added at the end, so state_out is 1 after a double-byte
  // unit.
  struct B {
    int kind;
    const char* units;
    const char* text;
    uint8_t state_out;
    uint8_t flag = 0;
  } rows[] = {
      {12, "41 01 88 41", "41 0e 88 41", 1},
      {12, "88 41 20 05 41 01 20 05", "0e 88 41 40 40 0f 41 40", 0},
      {14, "c1 01 42 4b", "c1 0e 42 4b", 1},
      {13, "88 61 25 62", "0e 88 61 40 40 88 62", 1},
      {13, "88 61 25 62", "0e 88 61 25 62", 1, 1},
      {13, "77 41 fd 41", "0e 40 40 a7 41 40 40 d3 41", 1},
      {12, "05 ff 41 01", "05 41", 0},  // an invalid marker opens no stretch
      {15, "41 01 20 05", "41 40", 0},
  };
  for (const B& r : rows) {
    uint8_t shift = 0;
    auto got = FromUnits(r.kind, r.units, r.flag, 64, &shift);
    EXPECT_EQ(got.rc, kConvOk) << r.kind << ": " << r.units;
    EXPECT_EQ(got.units, r.text) << r.kind << ": " << r.units;
    EXPECT_EQ(shift, r.state_out) << r.kind << ": " << r.units;
  }
  // A unit that does not fit with its shift byte is left out whole.
  uint8_t shift = 0;
  // With room for 3 bytes, 41 takes one, and SO with 88 41 would need three where two are left.
  // The state must stay 0, as no SO was written.
  auto got = FromUnits(12, "41 01 88 41", 0, 3, &shift);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "41");
  EXPECT_EQ(shift, 0);
}

TEST(EbcdicConverters, UnitValuesAndSentenceEnd) {
  // The value is the single byte of a unit and depends on the kind: a lower-case a is 81 in kind
  // 12 but 62 in kind 10. A double-byte unit such as 45 41 gives 0.
  struct V {
    int kind;
    const char* unit;
    int value;
  } rows[] = {{12, "41 02", 0x81}, {12, "41 01", 0xC1}, {12, "42 4b", 0x4B}, {12, "20 05", 0x40},
              {10, "41 02", 0x62}, {12, "45 41", 0},    {14, "42 4a", 0x4A}};
  for (const V& r : rows) {
    Bytes u = Hex(r.unit);
    EXPECT_EQ(vktUnitCharValue(vktMakeCodePageInfo(static_cast<CodePageKind>(r.kind)), u.data()),
              r.value)
        << r.kind << ": " << r.unit;
  }
  Bytes stop = Hex("43 41");
  for (int kind : {10, 11, 12, 14}) {
    EXPECT_EQ(vktIsSentenceEndUnit(vktMakeCodePageInfo(static_cast<CodePageKind>(kind)),
                                   stop.data()),
              1);
  }
  // In kind 13 the lead 43 belongs to a jamo row, so the same two bytes end no sentence.
  EXPECT_EQ(vktIsSentenceEndUnit(vktMakeCodePageInfo(kCpEbcdicKorean), stop.data()), 0);
}

TEST(EbcdicConverters, HangulOperations) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpEbcdicKorean);
  Bytes word = Hex("88 61 25 62 b4 41");
  ApiStatus st{};
  uint8_t* table = nullptr;
  // Each entry holds the other form of one unit, in word order: 88 61 gives its joined form 25 61,
  // 25 62 its plain form 88 62, and b4 41 gives de 41. The text starts at byte 4 of an entry and
  // is padded with zeros. The assert stops the test before the table is read if the count is
  // wrong.
  ASSERT_EQ(vktHangulVariants(cp, 'W', word.data(), 6, 80, &table, &st), 3);
  const char* alts[] = {"25 61 00 00 00 00", "88 62 00 00 00 00", "de 41 00 00 00 00"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(HexOf(table + i * kVariantEntrySize + 4, 6), alts[i]) << i;
  }
  vktFreeTermVariants(&table);
  Bytes run = Hex("88 61 88 62 41 01 88 63 25 64");
  const char want[] = {'M', 'O', 'N', 'M', 'M'};
  // The call gets the start of the run as well as the unit to class; i counts units, hence the
  // step of two bytes.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(vktHangulRunClass(cp, run.data(), run.data() + 2 * i), want[i]) << i;
  }
  // The offset counts bytes. The joined unit 25 62 carries the blank before it, so the search
  // stops there, at 2.
  int off = 0;
  vktSkipToBlankUnit(cp, word.data(), &off, 6);
  EXPECT_EQ(off, 2);
}

}  // namespace
