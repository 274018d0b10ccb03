/*
 * Tests in-place case folding of units whose last byte is their class. Rows give the units before
 * and after as hex text, and a loop compares the return code and the bytes. Further tests cover
 * the choice of fold function for a kind and the routine that marks the units passing a predicate.
 */
#include "engine/text/case_fold.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct FoldRow {
  int width;
  const char* in;
  const char* out;
  int result;
};

// Classes 01 and 02 both become 03. The result is 0 if there is a letter unit, even one already at
// 03, and 4 if there is none.
TEST(CaseFold, LetterClass) {
  const FoldRow rows[] = {
      {2, "41 01 42 02", "41 03 42 03", 0},
      {2, "41 03 42 03", "41 03 42 03", 0},  // folding again changes nothing
      {2, "31 06 20 05 2e 04", "31 06 20 05 2e 04", 4},  // no letter
      {2, "88 9f 41 02", "88 9f 41 03", 0},  // double-byte characters stay
      {3, "21 41 01 21 42 02 e3 81 82", "21 41 03 21 42 03 e3 81 82", 0},
      {2, "41 01 42", "41 03 42", 0},  // a broken last unit is left alone
      {2, "", "", 4},
  };
  for (const FoldRow& r : rows) {
    std::vector<uint8_t> u = vkttest::Hex(r.in);
    EXPECT_EQ(vktFoldLetterClass(u.data(), static_cast<int>(u.size()), r.width), r.result) << r.in;
    EXPECT_EQ(vkttest::ToHex(u), r.out) << r.in;
  }
}

// The last byte of a multi-byte character gains 0x40, so 82 becomes c2, while the letter classes
// 01 and 02 stay.
TEST(CaseFold, Utf8DataBytes) {
  const FoldRow rows[] = {
      {3, "e3 81 82 21 41 01", "e3 81 c2 21 41 01", 0},  // class bytes stay
      {3, "c3 89 02 e3 83 bf", "c3 89 02 e3 83 ff", 0},
      {3, "21 41 01 20 20 05", "21 41 01 20 20 05", 4},
  };
  for (const FoldRow& r : rows) {
    std::vector<uint8_t> u = vkttest::Hex(r.in);
    EXPECT_EQ(vktFoldLetterClassUtf8(u.data(), static_cast<int>(u.size()), r.width), r.result)
        << r.in;
    EXPECT_EQ(vkttest::ToHex(u), r.out) << r.in;
  }
}

TEST(CaseFold, FunctionPerKind) {
  for (int k = 1; k <= kCpKindCount; ++k) {
    VktFoldFn want = k == kCpUtf8 ? vktFoldLetterClassUtf8 : vktFoldLetterClass;
    EXPECT_EQ(vktFoldFunctionFor(static_cast<CodePageKind>(k)), want) << k;
  }
}

TEST(CaseFold, MarkUnitsCountsUnitsThatPass) {
  std::vector<uint8_t> u = vkttest::Hex("41 01 31 06 42 02");
  int marked = 0;
  // A static needs no capture, which keeps mark convertible to a plain function pointer.
  static int* counter;
  counter = &marked;
  auto is_digit = [](const uint8_t* unit, int w) { return unit[w - 1] == kUnitDigit ? 1 : 0; };
  auto mark = [](uint8_t* unit, int) {
    unit[0] = 0x39;
    ++*counter;
  };
  EXPECT_EQ(vktMarkUnits(u.data(), static_cast<int>(u.size()), 2, is_digit, mark), 0);
  EXPECT_EQ(marked, 1);
  EXPECT_EQ(vkttest::ToHex(u), "41 01 39 06 42 02");
}

}  // namespace
