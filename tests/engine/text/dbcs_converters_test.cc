/*
 * Tests the conversion between double-byte text and two-byte units in both directions, along with
 * the routines that classify characters and units. Text goes in as hex, becomes units through
 * ToUnits and comes back through FromUnits. A unit holds either a base character and its class, as
 * 41 01 for A, or two bytes of a double-byte character, shifted where forms have to be told apart.
 * Output limits, look-ahead into a continuation and the position map get tests of their own.
 */
#include "engine/text/dbcs_converters.h"

#include <gtest/gtest.h>

#include "os/byte_order.h"
#include "tests/engine/text/code_test_util.h"

namespace {

using vkttest::Bytes;
using vkttest::FromUnits;
using vkttest::Hex;
using vkttest::HexOf;
using vkttest::ToUnits;

// The flags default to false, so a row names them only when it turns control characters into
// blanks or takes the alternative converter, which does not join Hangul across blanks.
struct ConvRow {
  int kind;
  const char* source;
  const char* units;
  bool ctrl_blank = false;
  bool alt = false;
};

// A letter unit is the capital's ASCII code with class 01 or 02, a digit has class 06 and a blank
// is 20 05. A single byte with no double-byte form gets ff as its second byte. A broken lead gives
// ff ff without swallowing an ASCII byte behind it, so 81 20 still yields the blank.
TEST(DbcsConverters, Rows) {
  // In kind 3, b0 a1, blanks and b0 a2 give b0 a1 50 a2: the lead lowered by 0x60 stands for the
  // dropped blanks. In kind 36 the plane picks the lowered bytes: 8e a2 a1 a1 lowers the first, 8e
  // a4 the second and 8e a3 both, giving 41 a1, a1 41 and 41 41.
  const ConvRow rows[] = {
      // Full-width A, a and 1 give the units of the ASCII characters.
      {1, "82 60 82 81 82 50", "41 01 41 02 31 06"},
      {1, "41 61 31", "41 01 41 02 31 06"},
      {1, "81 40 20", "20 05 20 05"},
      // ASCII punctuation takes its full-width form.
      {1, "21 22 23 27 28 2c 2e 5b 5c 7e", "81 49 fa 57 81 94 fa 56 81 69 81 43 81 44 81 6d 81 8f 81 50"},
      {1, "7f", "7f ff"},
      // Half-width katakana and sound marks.
      {1, "b6 de", "83 4b"},
      {1, "b3 de", "83 94"},
      {1, "b1 de", "83 41 81 4a"},
      {1, "ca df ce de", "83 70 83 7b"},
      {1, "b6 df", "83 4a 81 4b"},
      {1, "a1 a4 b0", "81 42 81 41 81 5b"},
      // Broken and stray bytes.
      {1, "81", "ff ff"},
      {1, "81 20", "ff ff 20 05"},
      {1, "81 ff", "ff ff ff ff"},
      {1, "80 a0 fd", "80 ff a0 ff fd ff"},
      {1, "88 9f", "88 9f"},
      {1, "09", "09 ff"},
      {1, "09", "20 05", true},
      // Big5: its full-width row wraps into lead 0xA3 for w-z.
      {2, "a2 cf a2 e8 a2 e9 a2 fe a3 40 a3 43 a2 af a2 b8", "41 01 5a 01 41 02 56 02 57 02 5a 02 30 06 39 06"},
      {2, "a1 40 21 2e", "20 05 a1 49 a1 44"},
      {2, "a4 40", "a4 40"},
      // Korean: Hangul joining across blanks.
      {3, "b0 a1 20 20 b0 a2", "b0 a1 50 a2"},
      {3, "b0 a1 20 20 b0 a2", "b0 a1 20 05 20 05 b0 a2", false, true},
      {3, "b0 a1 a1 a1 c9 fe", "b0 a1 69 fe"},
      {3, "b0 a1 20 61 20 b0 a2", "b0 a1 20 05 41 02 20 05 b0 a2"},
      {3, "b0 a1 b0 a2", "b0 a1 b0 a2"},
      {3, "b0 a1 09 b0 a2", "b0 a1 50 a2", true},
      {3, "b0 a1 09 b0 a2", "b0 a1 09 ff b0 a2"},
      {3, "a3 c1 a3 e1 a3 b0 21 2f 7f", "41 01 41 02 30 06 a3 a1 a3 af ff ff"},
      {3, "81 41 81 40", "81 41 ff ff a3 c0"},
      // GB 1381: leads from 0x8C, trails from 0xA1.
      {4, "a3 c1 a3 fa a3 b9 a1 a1 24", "41 01 5a 02 39 06 20 05 a1 e7"},
      {4, "8b a1 8c a1 b0 40", "8b ff ff ff 8c a1 ff ff a3 c0"},
      // GBK: trails from 0x40 but not 0x7F.
      {9, "81 40 81 7f a3 c1", "81 40 ff ff 7f ff 41 01"},
      // Japanese EUC: SS3, SS2 katakana with marks.
      {35, "8f b0 a1", "50 a1"},
      {35, "8e b6 8e de", "a5 ac"},
      {35, "8e b3 8e de", "a5 f4"},
      {35, "8e ca 8e df", "a5 d1"},
      {35, "8e b6 de", "a5 ab ff ff"},
      {35, "8e", "ff ff"},
      {35, "8f a1", "ff ff ff ff"},
      {35, "8e 41", "ff ff 41 01"},
      {35, "a3 c1 a1 a1 80 a0", "41 01 20 05 80 ff a0 ff"},
      // Traditional Chinese EUC: the 0x8E planes.
      {36, "8e a3 a1 a1", "41 41"},
      {36, "8e a5 a1 a1", "41 41"},
      {36, "8e a2 a1 a1", "41 a1"},
      {36, "8e a4 a1 a1", "a1 41"},
      {36, "8e b0 fe fe", "fe 9e"},
      {36, "8e a1 a1 a1", "ff ff 20 05 ff ff"},
      {36, "8e b1 a1 a1", "ff ff b1 a1 ff ff"},
      {36, "a4 c1 a4 db a4 a1 a1 a1", "41 01 41 02 30 06 20 05"},
  };
  for (const ConvRow& r : rows) {
    auto got = ToUnits(r.kind, Hex(r.source), r.ctrl_blank, r.alt);
    EXPECT_EQ(got.rc, kConvOk) << r.kind << ": " << r.source;
    EXPECT_EQ(got.units, r.units) << r.kind << ": " << r.source;
  }
}

TEST(DbcsConverters, FullOutput) {
  // A capacity of 4 bytes for a 3-character text: result 8, length 4.
  for (int kind : {1, 2, 3, 4, 9, 35, 36}) {
    auto got = ToUnits(kind, Bytes{'a', 'b', 'c'}, false, false, 4);
    EXPECT_EQ(got.rc, kConvFull) << kind;
    EXPECT_EQ(got.units, "41 02 42 02") << kind;
  }
  // A unit is written whole or not at all.
  auto got = ToUnits(1, Hex("82 60 82 60"), false, false, 3);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "41 01");
  // A Hangul syllable joined at the join point still fits.
  got = ToUnits(3, Hex("b0 a1 20 b0 a2"), false, false, 4);
  // The blank first takes bytes 2 and 3, then 50 a2 replaces it, so 4 bytes suffice where unjoined
  // units would need 6.
  EXPECT_EQ(got.rc, kConvOk);
  EXPECT_EQ(got.units, "b0 a1 50 a2");
}

TEST(DbcsConverters, MarkFromContinuation) {
  // A text can be split between a kana and its sound mark. next holds the bytes after the split,
  // and advanced is how many of them the converter took: a taken mark must move cont.text, or the
  // caller would convert it a second time. In kind 35 a mark is the pair 8e de, so a bare de is
  // not taken.
  struct Row {
    int kind;
    const char* source;
    const char* next;
    const char* units;
    int advanced;
  } rows[] = {
      {1, "b6", "de 41", "83 4b", 1},
      {1, "b6", "df 41", "83 4a", 0},  // KA takes no semi-voiced mark
      {1, "ca", "df", "83 70", 1},
      {1, "b6 41", "de", "83 4a 41 01", 0},  // only a kana ending the source looks ahead
      {35, "8e b6", "8e de", "a5 ac", 2},
      {35, "8e b6", "de", "a5 ab", 0},
  };
  for (const Row& r : rows) {
    Bytes next = Hex(r.next);
    ContinuationText cont{next.data(), next.data() + next.size()};
    auto got = ToUnits(r.kind, Hex(r.source), false, false, -1, &cont);
    EXPECT_EQ(got.units, r.units) << r.kind << ": " << r.source;
    EXPECT_EQ(cont.text - next.data(), r.advanced) << r.kind << ": " << r.source;
  }
  // The continuation's end bounds the look-ahead.
  Bytes next = Hex("8e de");
  // Ending after 8e leaves half a mark, which is not taken, and the text pointer stays.
  ContinuationText cont{next.data(), next.data() + 1};
  EXPECT_EQ(ToUnits(35, Hex("8e b6"), false, false, -1, &cont).units, "a5 ab");
  EXPECT_EQ(cont.text, next.data());
  // A kana that does not fit leaves the continuation alone.
  next = Hex("de");
  cont = {next.data(), next.data() + 1};
  EXPECT_EQ(ToUnits(1, Hex("b6"), false, false, 1, &cont).rc, kConvFull);
  EXPECT_EQ(cont.text, next.data());
}

TEST(DbcsConverters, PositionMapAndJoining) {
  Bytes src = Hex("b0 a1 20 20 b0 a2 41");
  Bytes out(32);
  const uint8_t* s = src.data();
  const uint8_t* sources[] = {s, s + 2, s + 3, s + 4, s + 6, s + 9};
  uint8_t* units[6] = {};
  PositionMap map{{{6, sources, units, 0}, {0, nullptr, nullptr, 0}}};
  CodePageInfo cp = vktMakeCodePageInfo(kCpEucKr);
  int len = static_cast<int>(out.size());
  ASSERT_EQ(vktToInternal(cp, s, s + src.size(), nullptr, 0, out.data(), &len, &map, nullptr),
            kConvOk);
  EXPECT_EQ(HexOf(out.data(), len), "b0 a1 50 a2 41 01");
  uint8_t* o = out.data();
  EXPECT_EQ(units[0], o);
  EXPECT_EQ(units[1], o + 2);
  // The second blank got o + 4 before the join dropped it. Its entry is not moved back, so it now
  // names the unit of the letter 41.
  EXPECT_EQ(units[2], o + 4);
  EXPECT_EQ(units[3], o + 2);  // the joined syllable moved back to the join point
  EXPECT_EQ(units[4], o + 4);
  EXPECT_EQ(units[5], nullptr);  // beyond the text: left for the caller
  EXPECT_EQ(map.list[0].next, 5);
  // The alternative converter ignores the map.
  uint8_t* untouched[6] = {};
  PositionMap map2{{{6, sources, untouched, 0}, {0, nullptr, nullptr, 0}}};
  len = static_cast<int>(out.size());
  vktToInternalAlt(cp, s, s + src.size(), nullptr, 0, out.data(), &len, &map2, nullptr);
  EXPECT_EQ(untouched[0], nullptr);
  EXPECT_EQ(map2.list[0].next, 0);
}

TEST(DbcsConverters, CharClass) {
  // next is the offset just past the character. b0 a1 20 a1 a1 b0 a2 gives 5: the syllable takes
  // the blanks behind it, 2 + 1 + 2 bytes, because another syllable follows. Before 41 the blank
  // is left, and next is 2.
  struct Row {
    int kind;
    const char* text;
    char cls;
    int next;
    bool ctrl_blank = false;
  } rows[] = {
      {1, "41", 'A', 1},       {1, "31", 'N', 1},    {1, "20", 'B', 1},
      {1, "2e", 'O', 1},       {1, "09", 'O', 1},    {1, "09", 'B', 1, true},
      {1, "82 60", 'A', 2},    {1, "82 81", 'A', 2}, {1, "82 50", 'N', 2},
      {1, "81 40", 'B', 2},    {1, "88 9f", 'O', 2}, {1, "81", 'O', 1},
      {1, "81 20", 'O', 1},    {1, "b6 de", 'O', 2}, {1, "b1 de", 'O', 1},
      {1, "80", 'O', 1},       {2, "a3 40", 'A', 2}, {2, "a2 af", 'N', 2},
      {3, "b0 a1 20 a1 a1 b0 a2", 'O', 5},             {3, "b0 a1 20 41", 'O', 2},
      {3, "b0 a1 09 b0 a2", 'O', 3, true},               {3, "b0 a1 09 b0 a2", 'O', 2},
      {3, "a3 c1", 'A', 2},    {4, "a3 b0", 'N', 2}, {35, "8f b0 a1", 'O', 3},
      {35, "8e b6 8e de", 'O', 4},                       {36, "8e a2 a1 a1", 'O', 4},
      {36, "a4 c1", 'A', 2},   {36, "a4 a1", 'N', 2},
  };
  for (const Row& r : rows) {
    Bytes t = Hex(r.text);
    const uint8_t* next = nullptr;
    uint8_t shift = 0;
    char c = vktNextCharClass(static_cast<uint8_t>(r.kind), t.data(), &next, t.data() + t.size(),
                              nullptr, r.ctrl_blank ? 1 : 0, &shift);
    EXPECT_EQ(c, r.cls) << r.kind << ": " << r.text;
    EXPECT_EQ(next - t.data(), r.next) << r.kind << ": " << r.text;
  }
  // A kana at the end takes the continuation's mark.
  Bytes t = Hex("b6");
  Bytes more = Hex("de");
  ContinuationText cont{more.data(), more.data() + 1};
  const uint8_t* next = nullptr;
  EXPECT_EQ(vktNextCharClass(1, t.data(), &next, t.data() + 1, &cont, 0, nullptr), 'O');
  EXPECT_EQ(cont.text, more.data() + 1);
}

TEST(DbcsConverters, Back) {
  // flag 0 undoes the joining: 50 a2 comes back as 20 b0 a2, with one blank however many the text
  // had. flag 1 keeps the bytes 50 a2. Letter classes 01 and 02 both come back as the capital 41,
  // so case is lost.
  struct Row {
    int kind;
    const char* units;
    const char* text;
    uint8_t flag = 0;
  } rows[] = {
      {1, "41 01 41 02 31 06 20 05 83 4b 81 ff", "41 41 31 20 83 4b 81"},
      {1, "ff ff 7f ff", "ff 7f"},
      {3, "b0 a1 50 a2", "b0 a1 20 b0 a2"},
      {3, "b0 a1 50 a2", "b0 a1 50 a2", 1},
      {35, "50 a1 41 02 a5 ac", "8f b0 a1 41 a5 ac"},
      {36, "41 a1 a1 41 41 41", "8e a2 a1 a1 8e ac a1 a1 8e ad a1 a1"},
      {36, "a4 c1 41 01", "a4 c1 41"},
      {2, "41 02 a4 40", "41 a4 40"},
  };
  for (const Row& r : rows) {
    auto got = FromUnits(r.kind, r.units, r.flag);
    EXPECT_EQ(got.rc, kConvOk) << r.kind << ": " << r.units;
    EXPECT_EQ(got.units, r.text) << r.kind << ": " << r.units;
  }
  // The EUC-TW example: to units and back.
  auto units = ToUnits(36, Hex("8e a3 a1 a1"));
  // Planes a3 and a5 share the unit form 41 41, which comes back as plane ad. The round trip keeps
  // the last two bytes but not the plane.
  EXPECT_EQ(FromUnits(36, units.units).units, "8e ad a1 a1");
  // Output full: nothing of a unit that does not fit whole.
  auto got = FromUnits(36, "41 01 41 41", 0, 3);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "41");
}

TEST(DbcsConverters, UnitValueAndSentenceEnd) {
  CodePageInfo sjis = vktMakeCodePageInfo(kCpShiftJis);
  // A letter unit gives its capital whatever its class, full-width punctuation gives the ASCII
  // character, 83 4a gives the half-width katakana byte b6, and 88 9f, which has no single-byte
  // partner, gives 0.
  struct Row {
    int kind;
    const char* unit;
    int value;
  } rows[] = {{1, "42 02", 'B'}, {1, "42 01", 'B'}, {1, "81 49", '!'}, {1, "83 4a", 0xB6},
              {1, "88 9f", 0},   {1, "20 05", ' '}, {2, "a1 44", '.'}, {4, "a1 e7", '$'},
              {9, "a1 e7", '$'}, {3, "a3 a1", '!'}, {35, "a1 aa", '!'}, {36, "a1 aa", '!'}};
  for (const Row& r : rows) {
    Bytes u = Hex(r.unit);
    EXPECT_EQ(vktUnitCharValue(vktMakeCodePageInfo(static_cast<CodePageKind>(r.kind)), u.data()),
              r.value)
        << r.kind << ": " << r.unit;
  }
  struct End {
    int kind;
    const char* unit;
  } ends[] = {{1, "81 42"}, {2, "a1 43"}, {4, "a1 a3"}, {9, "a1 a3"}, {35, "a1 a3"}, {36, "a1 a4"}};
  for (const End& e : ends) {
    Bytes u = Hex(e.unit);
    CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(e.kind));
    EXPECT_EQ(vktIsSentenceEndUnit(cp, u.data()), 1) << e.kind;
    // The same bytes can end a sentence in one kind and mean something else in another, so the end
    // units of the other kinds must fail for kind 1.
    EXPECT_EQ(vktIsSentenceEndUnit(sjis, u.data()), e.kind == 1 ? 1 : 0) << e.kind;
  }
  Bytes any = Hex("a1 a3");
  EXPECT_EQ(vktIsSentenceEndUnit(vktMakeCodePageInfo(kCpEucKr), any.data()), 0);
}

TEST(DbcsConverters, UnitOpsThroughConverters) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpShiftJis);
  uint8_t from_a[2], from_A[2], from_b[2];
  ASSERT_EQ(vktCharToUnit(cp, from_a, 'a'), kConvOk);
  ASSERT_EQ(vktCharToUnit(cp, from_A, 'A'), kConvOk);
  ASSERT_EQ(vktCharToUnit(cp, from_b, 'b'), kConvOk);
  EXPECT_EQ(vktUnitEqualsChar(cp, from_a, 'A'), 1);  // class bytes 2 and 1 differ
  EXPECT_EQ(vktUnitEqualsChar(cp, from_A, 'A'), 0);
  EXPECT_EQ(vktUnitEqualsChar(cp, from_A, 'a'), -1);
  EXPECT_EQ(vktUnitCharValue(cp, from_b), 'B');
}

TEST(DbcsConverters, HangulOperations) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpEucKr);
  Bytes word = Hex("b0 a1 b0 a2 b0 a3");
  ApiStatus st{};
  uint8_t* table = nullptr;
  // Each syllable gets one alternative, its lead lowered by 0x60, so b0 a1 offers 50 a1. The first
  // has strength 100 and the others take the precision of 80. With precision 100 the count falls
  // to 1.
  EXPECT_EQ(vktHangulVariants(cp, 'W', word.data(), 6, 80, &table, &st), 3);
  ASSERT_NE(table, nullptr);
  const uint16_t strengths[] = {100, 80, 80};
  const char* alts[] = {"50 a1 00 00 00 00", "50 a2 00 00 00 00", "50 a3 00 00 00 00"};
  for (int i = 0; i < 3; ++i) {
    const uint8_t* e = table + i * kVariantEntrySize;
    EXPECT_EQ(vkt::LoadHost32(e), 1u);
    EXPECT_EQ(HexOf(e + 4, 6), alts[i]);
    EXPECT_EQ(vkt::LoadHost16(e + 10), strengths[i]);
  }
  vktFreeTermVariants(&table);
  EXPECT_EQ(vktHangulVariants(cp, 'W', word.data(), 6, 100, &table, &st), 1);
  vktFreeTermVariants(&table);
  EXPECT_EQ(vktHangulVariants(cp, 'M', word.data(), 6, 80, &table, &st), 0);
  EXPECT_EQ(table, nullptr);

  Bytes run = Hex("b0 a1 b0 a2 41 01 b0 a3 50 a4");
  // The class depends on the unit before, so the start of the run is passed too. A syllable at the
  // start or after a non-syllable is M, one right after a syllable is O, and a non-syllable is N.
  // The joined form 50 a4 gives M here but N at the very start, where nothing precedes it.
  const char want[] = {'M', 'O', 'N', 'M', 'M'};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(vktHangulRunClass(cp, run.data(), run.data() + 2 * i), want[i]) << i;
  }
  Bytes joined_first = Hex("50 a4");
  EXPECT_EQ(vktEucKrHangulRun(joined_first.data(), joined_first.data()), 'N');
  EXPECT_NE(vktHangulRunClassFn(cp), nullptr);
  EXPECT_EQ(vktHangulRunClassFn(vktMakeCodePageInfo(kCpShiftJis)), nullptr);

  Bytes units = Hex("b0 a1 b0 a2 50 a3 20 05");
  int off = 0;
  vktSkipToBlankUnit(cp, units.data(), &off, 8);
  // 50 a3 stands for a blank plus a syllable, so the skip ends there at 4 and does not go on to 20
  // 05 at 6.
  EXPECT_EQ(off, 4);
  off = 6;
  vktSkipToBlankUnit(cp, units.data(), &off, 8);
  EXPECT_EQ(off, 6);
}

TEST(DbcsConverters, GbByteTests) {
  // The functions take a pointer to the byte, hence a named constant per value. Their first
  // argument is 1 for a lead byte and 2 for a trail byte.
  const uint8_t b8b = 0x8B, b8c = 0x8C, b40 = 0x40, ba1 = 0xA1, b7f = 0x7F, b81 = 0x81;
  EXPECT_EQ(vktGbByteTest1381(1, &b8b), 0);
  EXPECT_EQ(vktGbByteTest1381(1, &b8c), 1);
  EXPECT_EQ(vktGbByteTest1381(2, &b40), 0);
  EXPECT_EQ(vktGbByteTest1381(2, &ba1), 1);
  EXPECT_EQ(vktGbkByteTest(1, &b81), 1);
  EXPECT_EQ(vktGbkByteTest(2, &b40), 1);
  EXPECT_EQ(vktGbkByteTest(2, &b7f), 0);
}

}  // namespace
