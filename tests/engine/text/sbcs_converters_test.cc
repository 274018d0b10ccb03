/*
 * Checks the tables and functions that turn single-byte code page text into two-byte units and
 * back. Most tests walk rows of hex text: the source bytes go through ToUnits or FromUnits, and
 * the result is compared as hex. A unit is a code byte followed by a class byte, except that kind
 * 5 puts the class first for codes above 0x7F. Upper and lower case share the code byte and differ
 * in class, so the way back loses case. The last test checks the range lists themselves.
 */
#include "engine/text/sbcs_converters.h"

#include <gtest/gtest.h>

#include "tests/engine/text/code_test_util.h"

namespace {

using vkttest::Bytes;
using vkttest::FromUnits;
using vkttest::Hex;
using vkttest::HexOf;
using vkttest::ToUnits;

// Both strings are hex text with a space between bytes. The flag ctrl_blank asks for control codes
// to become the blank unit; rows that leave it out expect them to stay invalid.
struct Row {
  int kind;
  const char* source;
  const char* units;
  bool ctrl_blank = false;
};

// In the expected units class 1 is an upper-case letter, 2 lower case, 4 a symbol, 5 the blank, 6
// a digit and ff invalid. For example 0x61 in kind 7 gives 41 02: the code of 'A' with the
// lower-case class.
TEST(SbcsConverters, Rows) {
  const Row rows[] = {
      // ISO 8859-1: é and É share 0xC9.
      {7, "e9 c9", "c9 02 c9 01"},
      {7, "85", "85 ff"},
      {7, "41 61 31 20 21 7f", "41 01 41 02 31 06 20 05 21 04 7f 04"},
      {7, "aa b5 d7 df f7 ff", "aa 04 b5 04 d7 04 df 02 f7 04 ff 02"},
      {8, "85 9a 9c 9f ff 80 8e", "85 04 8a 02 8c 02 ff 01 ff 02 80 05 8e 05"},
      // 850: pairs share the lower-case code.
      {6, "80 87 9a 81 b5 a0 e1", "87 01 87 02 81 01 81 02 a0 01 a0 02 e1 02"},
      {6, "b0 c4 df 9c 9e b8 cf", "b0 05 c4 05 df 05 9c 04 9e 04 b8 04 cf 04"},
      // Turkish: I, i, dotted I and dotless i share 0x49.
      {19, "dd 49 fd 69", "49 01 49 01 49 02 49 02"},
      {19, "f0 d0", "d0 02 d0 01"},
      {16, "9a 8a b3 a3 b9 be bf 80 98", "8a 02 8a 01 a3 02 a3 01 a5 02 bc 02 af 02 80 05 98 05"},
      {17, "c0 e0 90 83 b3 b4 b8 bc", "c0 01 c0 02 80 02 81 02 b2 02 a5 02 a8 02 a3 02"},
      {18, "c1 e1 f2 dc e0 c0", "c1 01 c1 02 f2 02 a2 02 d5 02 c9 02"},
      {20, "e0 fa c0 d6 83 fd a1 aa b8", "e0 01 fa 01 c0 01 d6 01 83 02 fd 04 a1 05 aa 05 b8 05"},
      {21, "c7 e0 9c 8c", "c7 01 e0 02 8c 02 8c 01"},
      {22, "ba aa bf e0 c0 f7", "aa 02 aa 01 af 02 c0 02 c0 01 f7 04"},
      {23, "cc d2 fe ff 9f", "cc 01 d2 01 fe 04 9f 02 9f 01"},
      {24, "a0 a1 da db df fb fc 8a", "a0 05 a1 01 da 01 db 05 df 01 fb 01 fc 05 8a 01"},
      // Kind 5: '!' is class 5 but not the blank unit; letters above 0x7F
      // are {class, code}.
      {5, "61 21 62", "41 02 21 05 42 02"},
      {5, "23 5f 7f 80 a9 b5 ff", "23 04 5f 04 7f 05 01 80 05 a9 01 b5 ff ff"},
      // EBCDIC single-byte pages.
      {15, "c1 81 f0 40", "41 01 41 02 30 06 20 05"},
      {15, "62 42 80 70 eb cb 4a 5a e0", "42 01 42 02 70 01 70 02 cb 01 cb 02 4a 04 5a 04 e0 04"},
      {26, "62 b3 64", "42 01 44 01 64 04"},
      {27, "42 76 aa b7", "59 02 b8 02 de 02 57 02"},
      {28, "4a c0 5a d0 5b 79 6a a1 e0", "4a 01 4a 02 5a 01 5a 02 5b 01 79 02 7c 02 7b 02 7f 02"},
      {29, "41 aa bb", "41 01 54 02 62 02"},
      {30, "41 71", "41 01 71 01"},
      {31, "53 54", "53 05 54 05"},
      {32, "56 57 9a 9b 9d ab b2 be df", "56 04 57 04 9a 01 9a 02 bd 02 bc 02 76 02 77 02 df 04"},
      {32, "62 80", "42 01 70 01"},
      {33, "5b d0 7b c0 7c 6a e0 79 a1", "5b 01 5b 02 7b 01 7b 02 7c 01 7c 02 e0 01 e0 02 fc 02"},
      // Controls: invalid, or the blank unit with the flag.
      {7, "09", "09 ff"},
      {15, "05 ff", "05 ff ff ff"},
      {5, "09", "09 ff"},
  };
  for (const Row& r : rows) {
    auto got = ToUnits(r.kind, Hex(r.source), r.ctrl_blank);
    // An invalid code is no conversion error: kind 7's 0x85 gives the unit 85 ff and the call
    // still returns kConvOk.
    EXPECT_EQ(got.rc, kConvOk) << r.kind << ": " << r.source;
    EXPECT_EQ(got.units, r.units) << r.kind << ": " << r.source;
  }
}

TEST(SbcsConverters, ControlBlankInEveryKind) {
  // These kinds take 0x09 as the control code; the EBCDIC kinds below are tried with 0x05 and 0xFF
  // instead.
  for (int kind : {5, 6, 7, 8, 16, 17, 18, 19, 20, 21, 22, 23, 24}) {
    EXPECT_EQ(ToUnits(kind, Hex("09"), true).units, "20 05") << kind;
  }
  for (int kind : {15, 25, 26, 27, 28, 29, 30, 31, 32, 33}) {
    EXPECT_EQ(ToUnits(kind, Hex("05"), true).units, "20 05") << kind;
    EXPECT_EQ(ToUnits(kind, Hex("ff"), true).units, "20 05") << kind;
    // 0x40 is the EBCDIC blank itself, so it needs no flag to give the blank unit.
    EXPECT_EQ(ToUnits(kind, Hex("40"), false).units, "20 05") << kind;
  }
  // 0x85 lies in no range of kind 7: not a control, so not a blank.
  EXPECT_EQ(ToUnits(7, Hex("85"), true).units, "85 ff");
}

// Three characters need six bytes but only five are allowed. Two whole units fit, and the fifth
// byte must stay unused rather than take half a unit.
TEST(SbcsConverters, FullOutput) {
  for (int kind : {5, 7, 15}) {
    auto got = ToUnits(kind, Hex("41 42 43"), false, false, 5);
    EXPECT_EQ(got.rc, kConvFull) << kind;
    // Only the length is compared, so one check serves three kinds: four bytes print as eleven
    // characters of hex.
    EXPECT_EQ(got.units.size(), std::string("xx xx xx xx").size()) << kind;
  }
}

// The answer is 'B' for a blank, 'A' for a letter, 'N' for a digit and 'O' for the rest, invalid
// codes and unflagged controls included.
TEST(SbcsConverters, CharClass) {
  struct C {
    int kind;
    const char* text;
    char cls;
    bool ctrl_blank = false;
  } rows[] = {
      {7, "20", 'B'}, {7, "41", 'A'}, {7, "e9", 'A'}, {7, "31", 'N'}, {7, "21", 'O'},
      {7, "d7", 'O'}, {7, "85", 'O'}, {7, "09", 'O'}, {7, "09", 'B', true},
      {6, "b0", 'O'}, {24, "a1", 'A'}, {24, "a0", 'O'},
      {5, "41", 'A'}, {5, "80", 'O'}, {5, "21", 'O'}, {5, "39", 'N'}, {5, "09", 'B', true},
      {15, "40", 'B'}, {15, "c1", 'A'}, {15, "f1", 'N'}, {15, "4a", 'O'}, {15, "05", 'O'},
      {15, "ff", 'B', true}, {25, "41", 'O'},
  };
  for (const C& r : rows) {
    Bytes t = Hex(r.text);
    const uint8_t* next = nullptr;
    char c = vktNextCharClass(static_cast<uint8_t>(r.kind), t.data(), &next, t.data() + 1,
                              nullptr, r.ctrl_blank ? 1 : 0, nullptr);
    EXPECT_EQ(c, r.cls) << r.kind << ": " << r.text;
    // The pointer must move on by one byte even for an invalid code such as kind 7's 0x85, or a
    // caller looping over text would never get past it.
    EXPECT_EQ(next, t.data() + 1) << r.kind << ": " << r.text;
  }
}

// In the kind 15 row the blank comes back as the page's own 0x40, while the letters around it come
// back as 0x41 and 0x42.
TEST(SbcsConverters, Back) {
  struct B {
    int kind;
    const char* units;
    const char* text;
  } rows[] = {
      {7, "c9 02 c9 01", "c9 c9"},  // é and É both come back as 0xC9
      {6, "87 01 87 02", "87 87"},
      {8, "41 02 20 05 85 ff", "41 20 85"},
      {5, "41 02 21 05 01 80 ff ff", "41 21 80 ff"},
      // EBCDIC: letters come back with the ASCII codes of their units.
      {15, "41 01 20 05 42 01", "41 40 42"},
  };
  for (const B& r : rows) {
    auto got = FromUnits(r.kind, r.units);
    EXPECT_EQ(got.rc, kConvOk) << r.kind << ": " << r.units;
    EXPECT_EQ(got.units, r.text) << r.kind << ": " << r.units;
  }
  // There is room for one byte, and the two units need two.
  EXPECT_EQ(FromUnits(5, "41 01 41 01", 0, 1).rc, kConvFull);
}

// The value is the unit's code byte, wherever the kind keeps it: the first byte of c9 02, but the
// second of kind 5's 01 80.
TEST(SbcsConverters, UnitValues) {
  struct V {
    int kind;
    const char* unit;
    int value;
  } rows[] = {{7, "c9 02", 0xC9}, {5, "41 02", 0x41}, {5, "01 80", 0x80}, {15, "41 01", 0x41},
              {19, "49 02", 0x49}};
  for (const V& r : rows) {
    Bytes u = Hex(r.unit);
    EXPECT_EQ(vktUnitCharValue(vktMakeCodePageInfo(static_cast<CodePageKind>(r.kind)), u.data()),
              r.value)
        << r.kind;
  }
  // Kind 15's 0xC1 gives the unit of ASCII 'A' in kind 7.
  EXPECT_EQ(ToUnits(15, Hex("c1")).units, ToUnits(7, Hex("41")).units);
  Bytes any = Hex("81 42");
  for (int kind : {5, 7, 15, 24}) {
    EXPECT_EQ(vktIsSentenceEndUnit(vktMakeCodePageInfo(static_cast<CodePageKind>(kind)), any.data()),
              0);
  }
}

TEST(SbcsConverters, RangeLists) {
  // Every list is ascending, ends with a NULL table and covers the ASCII
  // range first.
  for (int kind : {6, 7, 8, 16, 17, 18, 19, 20, 21, 22, 23, 24}) {
    const SbcsRange* r = vktSbcsRanges(static_cast<CodePageKind>(kind));
    ASSERT_NE(r, nullptr) << kind;
    EXPECT_EQ(r[0].first, 0x20) << kind;
    EXPECT_EQ(r[0].last, 0x7F) << kind;
    // Starting below zero lets the first range pass the same strict test as the later ones.
    int prev_last = -1;
    int i = 0;
    for (; r[i].norm != nullptr; ++i) {
      // The strict comparison rules out overlap but allows gaps: codes between two ranges, such as
      // kind 7's 0x85, are the invalid ones.
      EXPECT_GT(r[i].first, prev_last) << kind;
      EXPECT_LE(r[i].first, r[i].last) << kind;
      prev_last = r[i].last;
    }
    EXPECT_EQ(prev_last, 0xFF) << kind;
  }
  // Each lookup answers NULL for a kind outside its own family.
  EXPECT_EQ(vktSbcsRanges(kCpUtf8), nullptr);
  EXPECT_EQ(vktEbcdicSbcsTable(kCpWin1252), nullptr);
}

}  // namespace
