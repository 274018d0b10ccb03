#include "engine/text/blank_trim.h"

#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

struct TrimRow {
  int kind;
  const char* hex;
  uint8_t flags;
  int first;  // offset of the first non-blank, -1 for a blank text
  int end;    // offset of the end of the kept text, -1 for a blank text
  uint8_t shift_in;
  uint8_t shift_out;  // the state at the first non-blank
};

TEST(BlankTrim, Table) {
  const TrimRow rows[] = {
      // Kind 8: spaces and control characters, by flag.
      {8, "20 20 61 62 20 20", 0xA0, 2, 4, 0, 0},
      {8, "20 20 61 62 20 20", 0x80, 2, 6, 0, 0},
      {8, "20 20 61 62 20 20", 0x20, 0, 4, 0, 0},  // spaces stay at the start
      {8, "20 20 61 62 20 20", 0x00, 0, 6, 0, 0},
      {8, "09 09 61 62 09", 0x00, 2, 5, 0, 0},  // control characters always go
      {8, "09 09 61 62 09", 0x20, 2, 4, 0, 0},
      {8, "20 09 20", 0xA0, -1, -1, 0, 0},
      {8, "20 09 20", 0x00, 0, 3, 0, 0},  // without 0x80 the space is no blank
      {8, "0a 0d", 0x00, -1, -1, 0, 0},
      {8, "", 0xA0, -1, -1, 0, 0},
      // Double-byte blank patterns are skipped whole.
      {1, "81 40 20 41 81 40 20", 0xA0, 3, 4, 0, 0},
      {1, "81 40 41", 0x00, 0, 3, 0, 0},
      {2, "a1 40 41 a1 40", 0xA0, 2, 3, 0, 0},
      {3, "a1 a1 41 a1 a1", 0xA0, 2, 3, 0, 0},
      {35, "a1 a1 41 a1 a1", 0xA0, 2, 3, 0, 0},
      {8, "a1 a1 41", 0xA0, 0, 3, 0, 0},  // no pattern in kind 8
      // Kind 34: the ideographic space.
      {34, "e3 80 80 20 41 20 e3 80 80", 0xA0, 4, 5, 0, 0},
      {34, "e3 80 80", 0xA0, -1, -1, 0, 0},
      {34, "e3 80 81", 0xA0, 0, 3, 0, 0},
      // EBCDIC single-byte: 0x40 is the space, bytes below it and 0xFF do
      // not print.
      {15, "40 40 c1 40 40", 0xA0, 2, 3, 0, 0},
      {15, "05 40 c1", 0x00, 1, 3, 0, 0},
      {15, "ff 25 c1 ff", 0x20, 2, 3, 0, 0},
      {15, "40 40", 0xA0, -1, -1, 0, 0},
      // EBCDIC mixed: 0x40 0x40 is blank only inside a double-byte stretch.
      {14, "0e 40 40 42 c1 0f 40", 0xA0, 3, 5, 0, 1},
      {14, "40 0e 40 40 0f", 0xA0, -1, -1, 0, 0},
      {12, "0e 42 c1 40 40 0f", 0xA0, 1, 3, 0, 1},
      {12, "40 40 c1", 0x80, 2, 3, 1, 1},  // inside a stretch: one double-byte blank
      {12, "0f 40 c1", 0x80, 2, 3, 1, 0},
      // Backwards, without an SI the bytes are single-byte: 0x40 goes alone.
      {14, "c1 c2 40", 0x20, 0, 2, 0, 0},
  };
  for (const TrimRow& r : rows) {
    std::vector<uint8_t> text = vkttest::Hex(r.hex);
    const uint8_t* b = text.data();
    const uint8_t* first = b;
    const uint8_t* end = b;
    uint8_t shift = r.shift_in;
    vktTrimBlanks(b, b + text.size(), vktMakeCodePageInfo(static_cast<CodePageKind>(r.kind)),
                  r.flags, &first, &end, &shift);
    SCOPED_TRACE(testing::Message() << "kind " << r.kind << " [" << r.hex << "] flags "
                                    << static_cast<int>(r.flags));
    if (r.first < 0) {
      EXPECT_EQ(first, nullptr);
      EXPECT_EQ(end, nullptr);
    } else {
      EXPECT_EQ(first - b, r.first);
      EXPECT_EQ(end - b, r.end);
      EXPECT_EQ(shift, r.shift_out);
    }
  }
}

TEST(BlankTrim, ShiftStateAfter) {
  std::vector<uint8_t> t = vkttest::Hex("40 0e 42 c1 0f 40 0e");
  EXPECT_EQ(vktShiftStateAfter(t.data(), t.data() + 1, 1), 1);  // no shift byte
  EXPECT_EQ(vktShiftStateAfter(t.data(), t.data() + 4, 0), 1);
  EXPECT_EQ(vktShiftStateAfter(t.data(), t.data() + 6, 1), 0);
  EXPECT_EQ(vktShiftStateAfter(t.data(), t.data() + 7, 0), 1);
}

TEST(BlankTrim, EbcdicKinds) {
  for (int k = 1; k <= kCpKindCount; ++k) {
    bool ebcdic = (k >= 10 && k <= 15) || (k >= 25 && k <= 33);
    EXPECT_EQ(vktIsEbcdicKind(static_cast<CodePageKind>(k)) != 0, ebcdic) << k;
  }
}

}  // namespace
