// Case folding of internal units.
#include "engine/text/case_fold.h"

namespace {

void MarkLetterFolded(uint8_t* unit, int width) { unit[width - 1] = kUnitLetter; }

int HasDataByte(const uint8_t* unit, int width) { return unit[width - 1] >= kUnitDoubleByte; }

// Keeps the low six bits and sets the top two, so 0x41 and 0x81 both become 0xC1, and folding a
// second time changes nothing.
void FoldDataByte(uint8_t* unit, int width) {
  unit[width - 1] = static_cast<uint8_t>((unit[width - 1] & 0x3F) | 0xC0);
}

}  // namespace

int vktMarkUnits(uint8_t* units, int byte_len, int width, VktUnitTestFn test, VktUnitMarkFn mark) {
  // With a width of zero the loop below would not advance.
  if (width <= 0) return 4;
  int marked = 0;
  // An incomplete unit at the end stays untouched: byte_len 5 with width 2 tests the units at 0
  // and 2 and leaves byte 4.
  for (int off = 0; off + width <= byte_len; off += width) {
    if (test(units + off, width)) {
      mark(units + off, width);
      marked = 1;
    }
  }
  return marked ? 0 : 4;
}

int vktFoldLetterClass(uint8_t* units, int byte_len, int width) {
  return vktMarkUnits(units, byte_len, width, vktIsLetterUnit, MarkLetterFolded);
}

int vktFoldLetterClassUtf8(uint8_t* units, int byte_len, int width) {
  return vktMarkUnits(units, byte_len, width, HasDataByte, FoldDataByte);
}

VktFoldFn vktFoldFunctionFor(CodePageKind kind) {
  return kind == kCpUtf8 ? vktFoldLetterClassUtf8 : vktFoldLetterClass;
}
