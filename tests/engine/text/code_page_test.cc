/*
 * Tests the description of a character kind and the operations on units that depend on it, from
 * widths and class bytes to position maps and Hangul alternatives. Expected values are written out
 * as bytes or hex text, so the tests fix the memory layout as well as the results. The Hangul
 * builder gets small form functions defined here, which keeps its test apart from real code
 * tables.
 */
#include "engine/text/code_page.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "os/byte_order.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(CodePageInfo, MakeSetsBothKindsAndDelimiters) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpUtf8);
  // The comparison fixes the order of the structure's bytes: the kind number 34 twice, then five
  // delimiters.
  const uint8_t want[7] = {34, 34, '?', '!', '.', ' ', 0x0A};
  EXPECT_EQ(std::memcmp(&cp, want, 7), 0);
}

TEST(CodePageInfo, WidthsAndHangulKinds) {
  for (int k = 1; k <= kCpKindCount; ++k) {
    CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(k));
    EXPECT_EQ(vktUnitWidth(cp), k == 34 ? 3 : 2) << k;
    EXPECT_EQ(vktFixedUnitWidth(cp), 2) << k;
    EXPECT_EQ(vktIsHangulKind(cp), k == 3 || k == 13 || k == 34 ? 1 : 0) << k;
  }
  // The width follows byte 1, the Hangul test byte 0.
  CodePageInfo mixed = vktMakeCodePageInfo(kCpEucKr);
  mixed.table_kind = kCpUtf8;
  EXPECT_EQ(vktUnitWidth(mixed), 3);
  EXPECT_EQ(vktIsHangulKind(mixed), 1);
}

TEST(CodePageInfo, BlankPatterns) {
  // Two-byte patterns have 0 as their third byte, so three bytes can be compared whatever the
  // width.
  struct Row {
    int kind;
    uint8_t b[3];
  } rows[] = {{1, {0x81, 0x40, 0}},  {2, {0xA1, 0x40, 0}}, {3, {0xA1, 0xA1, 0}},
              {5, {0, 0, 0}},        {9, {0xA1, 0xA1, 0}}, {10, {0x40, 0x40, 0}},
              {15, {0x40, 0x40, 0}}, {24, {0, 0, 0}},      {33, {0x40, 0x40, 0}},
              {34, {0xE3, 0x80, 0x80}}, {36, {0xA1, 0xA1, 0}}};
  for (const Row& r : rows) {
    EXPECT_EQ(std::memcmp(vktBlankPatternTable[r.kind], r.b, 3), 0) << r.kind;
  }
}

std::string Hex(const uint8_t* p, int n) { return vkttest::ToHex(Bytes(p, p + n)); }

TEST(UnitOps, LengthPrefix) {
  // Up to 127 the length is one byte before the 1f. From 128 the high part goes into the first
  // byte with 0x80 set, and the low byte follows the 1f: 300 is 0x12c, giving 81 1f 2c.
  struct Row {
    int length, width, rc;
    const char* bytes;
  } rows[] = {{300, 2, 3, "81 1f 2c"}, {127, 2, 2, "7f 1f"}, {128, 2, 3, "80 1f 80"},
              {0, 2, 2, "00 1f"},      {300, 3, -1, ""}};
  for (const Row& r : rows) {
    // The fill shows where writing stopped. For the refused width 3, n is 0, so t[0] itself must
    // be untouched.
    uint8_t t[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(vktPutLengthPrefix(t, r.length, r.width), r.rc) << r.length;
    int n = r.rc < 0 ? 0 : r.rc;
    EXPECT_EQ(Hex(t, n), r.bytes) << r.length;
    EXPECT_EQ(t[n], 0xEE) << "wrote past the prefix";
  }
}

TEST(UnitOps, MarkUnits) {
  uint8_t t[3];
  vktPutMarkUnit10(2, t, 7);
  EXPECT_EQ(Hex(t, 2), "07 0a");
  vktPutMarkUnit11(3, t, 7);
  EXPECT_EQ(Hex(t, 3), "07 00 0b");
}

TEST(UnitOps, ClassBytePosition) {
  // Layouts B, E and S keep the class in the first byte, X and L in the last byte of the given
  // width, so L with width 2 looks at 0x42.
  uint8_t u[3] = {0x41, 0x42, 0x01};
  for (char layout : {'B', 'E', 'S'}) {
    EXPECT_EQ(vktClassByteIs(layout, u, 0x41, 3), 1) << layout;
    EXPECT_EQ(vktClassByteIs(layout, u, 0x01, 3), 0) << layout;
  }
  EXPECT_EQ(vktClassByteIs('X', u, 0x01, 3), 1);
  EXPECT_EQ(vktClassByteIs('L', u, 0x42, 2), 1);
  vktSetClassByte('L', u, 3, 3);
  EXPECT_EQ(Hex(u, 3), "41 42 03");
  vktSetClassByte('B', u, 9, 2);
  EXPECT_EQ(Hex(u, 3), "09 42 03");
}

TEST(UnitOps, WordUnits) {
  CodePageInfo two = vktMakeCodePageInfo(kCpWin1252);
  CodePageInfo three = vktMakeCodePageInfo(kCpUtf8);
  // The loop stops before 0xFF because a uint8_t counter would wrap to 0 and never pass it.
  for (uint8_t c = 0; c < 0xFF; ++c) {
    bool word = c == 1 || c == 2 || c == 3 || c == 6;
    uint8_t u2[2] = {0x41, c};
    uint8_t u3[3] = {0x21, 0x41, c};
    EXPECT_EQ(vktIsWordUnit(two, u2), word ? 1 : 0) << int(c);
    EXPECT_EQ(vktIsWordUnit(three, u3), word ? 1 : 0) << int(c);
  }
}

TEST(UnitOps, CharToUnitOfSpace) {
  for (int k = 1; k <= kCpKindCount; ++k) {
    CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(k));
    // The EBCDIC kinds' space is 0x40.
    bool ebcdic = (k >= 10 && k <= 15) || (k >= 25 && k <= 33);
    uint8_t u[3] = {0, 0, 0};
    EXPECT_EQ(vktCharToUnit(cp, u, ebcdic ? 0x40 : 0x20), kConvOk) << k;
    EXPECT_EQ(Hex(u, vktUnitWidth(cp)), k == 34 ? "20 20 05" : "20 05") << k;
  }
}

TEST(PositionMap, AdvanceAndJoinBack) {
  uint8_t src[8] = {};
  uint8_t out[16] = {};
  const uint8_t* s0[3] = {src, src + 2, src + 7};
  const uint8_t* s1[2] = {src + 1, src + 2};
  uint8_t* u0[3] = {};
  uint8_t* u1[2] = {};
  PositionMap map{{{3, s0, u0, 0}, {2, s1, u1, 0}}};
  vktAdvancePositionMap(&map, src, out);
  EXPECT_EQ(map.list[0].next, 1);
  EXPECT_EQ(map.list[1].next, 0);
  vktAdvancePositionMap(&map, src + 2, out + 4);  // src + 1 was skipped over
  EXPECT_EQ(map.list[0].next, 2);
  EXPECT_EQ(map.list[1].next, 2);
  EXPECT_EQ(u0[1], out + 4);
  EXPECT_EQ(u1[0], out + 4);
  EXPECT_EQ(u1[1], out + 4);
  // Joining back moves only the entries that hold the current position.
  vktPositionMapJoinBack(&map, out + 4, out + 2);
  EXPECT_EQ(u0[0], out);
  EXPECT_EQ(u0[1], out + 2);
  EXPECT_EQ(u1[0], out + 2);
  // Entries beyond the new end are pulled back to it: out + 2 becomes out + 1, while out and the
  // unfilled null entry stay.
  vktPositionMapJoinBackFrom(&map, out + 1);
  EXPECT_EQ(u0[0], out);
  EXPECT_EQ(u0[1], out + 1);
  EXPECT_EQ(u0[2], nullptr);
}

// The two forms of a syllable differ by 0x60 in the lead byte, so B0 and 50 are partners and Other
// maps either way.
struct TestForms {
  static bool Normal(const uint8_t* u) { return u[0] >= 0xB0 && u[0] <= 0xC9 && u[1] >= 0x41; }
  static bool Joined(const uint8_t* u) { return u[0] >= 0x50 && u[0] <= 0x69 && u[1] >= 0x41; }
  static void Other(const uint8_t* u, uint8_t* o) {
    o[0] = static_cast<uint8_t>(Normal(u) ? u[0] - 0x60 : u[0] + 0x60);
    o[1] = u[1];
  }
};

TEST(HangulVariants, Builder) {
  const HangulForms forms{2, TestForms::Normal, TestForms::Joined, TestForms::Other};
  const uint8_t units[] = {0xB0, 0xA1, 0x41, 0x01, 0x50, 0xA2, 0xC9, 0xFE};
  ApiStatus st{};
  uint8_t* table = nullptr;
  // The result 3 counts the units with an alternative. 41 01 has none but still takes a table
  // entry, so entry i belongs to unit i. The first unit has strength 100 and the later ones get
  // the precision, 80.
  ASSERT_EQ(vktBuildHangulVariants(forms, units, sizeof units, 80, &table, &st), 3);
  ASSERT_NE(table, nullptr);
  struct Want {
    uint32_t count;
    const char* unit;
    uint16_t strength;
  } want[] = {{1, "50 a1 00 00 00 00", 100},
              {0, "00 00 00 00 00 00", 0},
              {1, "b0 a2 00 00 00 00", 80},
              {1, "69 fe 00 00 00 00", 80}};
  for (int i = 0; i < 4; ++i) {
    // An entry is a 32-bit count, the alternative's bytes padded with zeros and a 16-bit strength,
    // in host byte order.
    const uint8_t* e = table + i * kVariantEntrySize;
    EXPECT_EQ(vkt::LoadHost32(e), want[i].count) << i;
    EXPECT_EQ(Hex(e + 4, kVariantUnitBytes), want[i].unit) << i;
    EXPECT_EQ(vkt::LoadHost16(e + 4 + kVariantUnitBytes), want[i].strength) << i;
  }
  vktFreeTermVariants(&table);
  EXPECT_EQ(table, nullptr);

  // Precision 100 considers the first unit alone.
  ASSERT_EQ(vktBuildHangulVariants(forms, units, sizeof units, 100, &table, &st), 1);
  vktFreeTermVariants(&table);
  // No syllable: no table.
  ASSERT_EQ(vktBuildHangulVariants(forms, units + 2, 2, 80, &table, &st), 0);
  EXPECT_EQ(table, nullptr);
  ASSERT_EQ(vktBuildHangulVariants(forms, units, 0, 80, &table, &st), 0);
  EXPECT_EQ(table, nullptr);
  EXPECT_EQ(st.retcode, 0);
}

TEST(HangulVariants, OnlyWordsOfHangulKinds) {
  const uint8_t units[] = {0x41, 0x01};
  ApiStatus st{};
  // Starting from a non-null value lets the null check below prove that the call cleared the
  // pointer.
  uint8_t* table = reinterpret_cast<uint8_t*>(1);
  EXPECT_EQ(vktHangulVariants(vktMakeCodePageInfo(kCpShiftJis), 'W', units, 2, 80, &table, &st),
            0);
  EXPECT_EQ(table, nullptr);
}

TEST(SkipToBlank, StopsAtBlankUnit) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  const uint8_t units[] = {0x41, 0x01, 0x42, 0x02, 0x20, 0x05, 0x43, 0x01};
  // The offset is both start and result, in bytes. With no blank ahead it ends at the length, 8.
  int off = 0;
  vktSkipToBlankUnit(cp, units, &off, sizeof units);
  EXPECT_EQ(off, 4);
  off = 6;
  vktSkipToBlankUnit(cp, units, &off, sizeof units);
  EXPECT_EQ(off, 8);
}

}  // namespace
