// Compares every code of each single-byte kind with the machine's
// converters: letters take class 1 or 2 and share a byte with their case
// partner, ASCII/EBCDIC digits class 6, unassigned codes class 5, every
// other character class 4; the listed rows differ on purpose.
#include <gtest/gtest.h>

#include "engine/text/sbcs_converters.h"
#include "tests/engine/text/code_test_util.h"
#include "tests/engine/text/reference.h"


namespace {

using vkttest::Bytes;
using vkttest::CodeHex;
using vkttest::IsRefException;
using vkttest::Mismatches;
using vkttest::RefPage;

// The shared ASCII range.
Bytes AsciiUnit(uint8_t c) {
  // The order matters only for the last line, which takes whatever no earlier test claimed, 0x7F
  // included.
  if (c == 0x20) return {0x20, kUnitBlank};
  if (c >= '0' && c <= '9') return {c, kUnitDigit};
  if (c >= 'A' && c <= 'Z') return {c, kUnitUpper};
  // Taking off 0x20 gives the upper-case partner's code, so 'a' (0x61) becomes 0x41 with the
  // lower-case class.
  if (c >= 'a' && c <= 'z') return {static_cast<uint8_t>(c - 0x20), kUnitLower};
  return {c, kUnitSymbol};
}

// Converts one code on its own and turns the helper's hex text back into bytes, so that it can be
// compared with a computed unit.
Bytes UnitOf(int kind, uint8_t code) {
  return vkttest::Hex(vkttest::ToUnits(kind, Bytes{code}).units);
}

// Pairs a kind's number with the name of the reference page it is held against.
struct SbcsKind {
  int kind;
  const char* page;
};

TEST(SbcsReference, AsciiBasedKinds) {
  const SbcsKind kinds[] = {{6, "IBM850"},  {7, "ISO-8859-1"}, {8, "CP1252"},  {16, "CP1250"},
                            {17, "CP1251"}, {18, "CP1253"},    {19, "CP1254"}, {20, "CP1255"},
                            {21, "CP1256"}, {22, "CP1257"},    {23, "CP1258"}, {24, "CP874"}};
  for (const SbcsKind& k : kinds) {
    RefPage page(k.page);
    // Without the reference page there is nothing to compare with, so the test stops here instead
    // of reporting every code.
    ASSERT_TRUE(page.ok()) << k.page;
    Mismatches bad("kind " + std::to_string(k.kind) + " against " + k.page);
    const SbcsRange* ranges = vktSbcsRanges(static_cast<CodePageKind>(k.kind));
    for (int code = 0x20; code <= 0xFF; ++code) {
      bool in_range = false;
      for (const SbcsRange* r = ranges; r->norm != nullptr; ++r) {
        in_range = in_range || (code >= r->first && code <= r->last);
      }
      Bytes got = UnitOf(k.kind, static_cast<uint8_t>(code));
      // The expected unit is chosen in three steps: a code outside the ranges is invalid, one
      // below 0x80 follows the ASCII rule, and the rest follow the class and case of the page's
      // character. Kind 7's 0x85 takes the first branch and gives 85 with kUnitInvalid.
      Bytes want = !in_range ? Bytes{static_cast<uint8_t>(code), kUnitInvalid}
                   : code < 0x80 ? AsciiUnit(static_cast<uint8_t>(code))
                                 : vkttest::RuleUnit(page, static_cast<uint8_t>(code), k.kind == 6,
                                                     false, k.kind == 6);
      // A code outside every range must be one the page leaves to controls.
      if (!in_range && vkttest::Decoded(page, static_cast<uint8_t>(code)) != 0) {
        // The expected unit above is built from the same range list the converter has, so a range
        // missing by mistake would agree with itself. Only this look at the page finds it, and the
        // exception list doesn't excuse it.
        bad.Add(CodeHex({static_cast<uint8_t>(code)}) + " lies in no range but is a character");
      }
      if (got != want && !IsRefException(k.kind, "sbcs", code)) {
        bad.Add(CodeHex({static_cast<uint8_t>(code)}) + ": " + CodeHex(got) + ", want " +
                CodeHex(want));
      }
    }
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

TEST(SbcsReference, PcKindLetterPositions) {
  RefPage page("IBM850");
  ASSERT_TRUE(page.ok());
  Mismatches bad("kind 5 against IBM850");
  // 0xFF is left out because kind 5 treats it as invalid, not as a {class, code} unit.
  for (int code = 0x80; code < 0xFF; ++code) {
    char32_t c = vkttest::Decoded(page, static_cast<uint8_t>(code));
    bool letter = c != 0 && (vkttest::RefIsLetter(c) || vkttest::RefIsMark(c));
    // Kind 5 doesn't pair cases above 0x7F: each letter or mark takes the upper-case class and
    // keeps its own code, and other codes take the blank class. So 0x80 gives 01 80 and 0xA9 gives
    // 05 a9.
    Bytes want{letter ? kUnitUpper : kUnitBlank, static_cast<uint8_t>(code)};
    Bytes got = UnitOf(5, static_cast<uint8_t>(code));
    if (got != want && !IsRefException(5, "pc", code)) {
      bad.Add(CodeHex({static_cast<uint8_t>(code)}) + ": " + CodeHex(got) + ", want " +
              CodeHex(want));
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

TEST(SbcsReference, EbcdicKinds) {
  // Kind 32 is kind 15's table with its own rows: compared with 037.
  const SbcsKind kinds[] = {{15, "IBM037"}, {25, "ICU:ibm-838"}, {26, "IBM870"}, {27, "IBM1025"},
                            {28, "IBM1026"}, {29, "IBM875"},     {30, "IBM424"}, {31, "IBM420"},
                            {32, "IBM037"}, {33, "IBM278"}};
  for (const SbcsKind& k : kinds) {
    RefPage page(k.page);
    ASSERT_TRUE(page.ok()) << k.page;
    Mismatches bad("kind " + std::to_string(k.kind) + " against " + k.page);
    // In these kinds an accented pair shares the lower-case letter's code: kind 15 turns both 0x62
    // and 0x42 into 0x42. The other kinds are compared without that rule.
    const bool share_lower = k.kind == 15 || k.kind == 26 || k.kind == 32;
    // Codes below 0x40 and 0xFF are controls in these pages and are not compared here.
    for (int code = 0x40; code < 0xFF; ++code) {
      Bytes want = vkttest::RuleUnit(page, static_cast<uint8_t>(code), share_lower, true, false);
      Bytes got = UnitOf(k.kind, static_cast<uint8_t>(code));
      if (got != want && !IsRefException(k.kind, "ebcdic", code)) {
        bad.Add(CodeHex({static_cast<uint8_t>(code)}) + ": " + CodeHex(got) + ", want " +
                CodeHex(want));
      }
    }
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

// The ASCII-based kinds come back as the code of the unit's first byte:
// the character itself, or its case partner.
TEST(SbcsReference, BackGivesTheCaseGroup) {
  const SbcsKind kinds[] = {{7, "ISO-8859-1"}, {16, "CP1250"}, {17, "CP1251"}, {18, "CP1253"}};
  for (const SbcsKind& k : kinds) {
    RefPage page(k.page);
    Mismatches bad("back of kind " + std::to_string(k.kind));
    for (int code = 0x20; code <= 0xFF; ++code) {
      char32_t c = vkttest::Decoded(page, static_cast<uint8_t>(code));
      // An unassigned code has no character to compare the way back with.
      if (c == 0) continue;
      Bytes unit = UnitOf(k.kind, static_cast<uint8_t>(code));
      auto back = vkttest::FromUnits(k.kind, CodeHex(unit));
      Bytes b = vkttest::Hex(back.units);
      // Anything but exactly one byte counts as character 0, which can't match because c is not 0
      // here.
      char32_t bc = b.size() == 1 ? vkttest::Decoded(page, b[0]) : 0;
      // Case is lost on the way, so the upper-case partner is accepted too: in ISO 8859-1, 0xE9
      // comes back as 0xC9, the upper case of the same letter.
      bool same_group = bc == c || vkttest::RefToUpper(c) == bc ||
                        IsRefException(k.kind, "sbcs", code);
      if (!same_group) bad.Add(CodeHex({static_cast<uint8_t>(code)}) + ": back " + back.units);
    }
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

}  // namespace
