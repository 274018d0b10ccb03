// The per-kind dispatch tables (slot = kind - 1).
//
// Interim: the single-byte and EBCDIC families are being filled in; until
// they land, their slots hold the plain-ASCII converter below (ASCII
// letters, digits and the space as their units, every other byte
// {byte, 0xFF}).
#include "engine/storage/codes/code_page.h"
#include "engine/storage/codes/dbcs_converters.h"
#include "engine/storage/codes/utf8_converter.h"

namespace {

// The ASCII units every kind shares for 0x20-0x7F (class byte last).
void AsciiUnit(uint8_t c, uint8_t* u0, uint8_t* cls) {
  // Letters are folded to upper case and only the class byte keeps the case: 'a' (0x61) gives 0x41
  // with kUnitLower, 'A' gives 0x41 with kUnitUpper. 0x7F still counts as a symbol; control bytes
  // and bytes from 0x80 up end in the last branch.
  if (c == 0x20) {
    *u0 = 0x20;
    *cls = kUnitBlank;
  } else if (c >= '0' && c <= '9') {
    *u0 = c;
    *cls = kUnitDigit;
  } else if (c >= 'A' && c <= 'Z') {
    *u0 = c;
    *cls = kUnitUpper;
  } else if (c >= 'a' && c <= 'z') {
    *u0 = static_cast<uint8_t>(c - 0x20);
    *cls = kUnitLower;
  } else if (c > 0x20 && c <= 0x7F) {
    *u0 = c;
    *cls = kUnitSymbol;
  } else {
    *u0 = c;
    *cls = kUnitInvalid;
  }
}

// Each source byte becomes one two-byte unit. *out_len is the capacity on entry and the bytes
// written on return, also when the output is full.
int InterimToUnits(const uint8_t* src, const uint8_t* end, ContinuationText*, uint8_t ctrl_blank,
                   uint8_t* out, int* out_len, PositionMap* map, uint8_t*) {
  const int cap = *out_len;
  int n = 0;
  for (const uint8_t* p = src; p < end; ++p) {
    // The map is advanced before the room is checked, so it also sees the source byte that no
    // longer fits.
    if (map != nullptr) vktAdvancePositionMap(map, p, out + n);
    // Only whole units are written: a capacity of 5 takes two units and stops with *out_len at 4.
    if (n + 2 > cap) {
      *out_len = n;
      return kConvFull;
    }
    uint8_t b0, cls;
    // With ctrl_blank set, a control byte such as a tab loses its own value and becomes the same
    // unit as a space.
    if (*p < 0x20 && ctrl_blank) {
      b0 = 0x20;
      cls = kUnitBlank;
    } else {
      AsciiUnit(*p, &b0, &cls);
    }
    out[n] = b0;
    out[n + 1] = cls;
    n += 2;
  }
  *out_len = n;
  return kConvOk;
}

// Takes the first byte of each unit and ignores the class byte, so the units of 'a' come back as
// 'A'. An odd byte at the end is not read as a unit.
int InterimFromUnits(const uint8_t* units, const uint8_t* end, uint8_t, uint8_t* out,
                     int capacity, int* out_len, uint8_t*) {
  int n = 0;
  for (const uint8_t* u = units; u + 2 <= end; u += 2) {
    if (n >= capacity) {
      *out_len = n;
      return kConvFull;
    }
    out[n++] = u[0];
  }
  *out_len = n;
  return kConvOk;
}

// Each call consumes one byte. No end is checked, so p must point at a readable byte.
char InterimCharClass(const uint8_t* p, const uint8_t** next, const uint8_t*, ContinuationText*,
                      uint8_t ctrl_blank, uint8_t*) {
  *next = p + 1;
  uint8_t c = *p;
  // The same rule for control bytes as in InterimToUnits, so that classifying and converting agree
  // on what is a blank.
  if (c == 0x20 || (c < 0x20 && ctrl_blank)) return 'B';
  if (c >= '0' && c <= '9') return 'N';
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 'A';
  return 'O';
}

// The class byte does not enter the value: upper and lower case of a letter have the same one.
int InterimUnitValue(const uint8_t* unit) { return unit[0]; }

}  // namespace

// Placeholders for the kinds whose family is not in yet.
#define I2 InterimToUnits
#define B2 InterimFromUnits
#define IC InterimCharClass
#define IV InterimUnitValue
#define NS vktNoSentenceEnd

// Rows must keep their order, since the position is the kind: kind 9 is slot 8. One entry too many
// does not compile, but one too few leaves a null pointer in the last slot without any error.
const VktToUnitsFn vktToInternalTable[kCpKindCount] = {
    vktSjisToUnits, vktBig5ToUnits, vktEucKrToUnits, vktGbToUnits1381,  // 1-4
    I2, I2, I2, I2,                                                     // 5-8
    vktGbToUnitsGbk,                                                    // 9
    I2, I2, I2, I2, I2,                                                 // 10-14
    I2, I2, I2, I2, I2, I2, I2, I2, I2, I2,                             // 15-24
    I2, I2, I2, I2, I2, I2, I2, I2, I2,                                 // 25-33
    vktUtf8ToUnits, vktEucJpToUnits, vktEucTwToUnits,                   // 34-36
};
// Differs from vktToInternalTable only for kinds 3 and 34, the two with Hangul functions below. A
// converter put in for another kind has to go into both tables.
const VktToUnitsFn vktToInternalAltTable[kCpKindCount] = {
    vktSjisToUnits, vktBig5ToUnits, vktEucKrToUnitsAlt, vktGbToUnits1381,
    I2, I2, I2, I2,
    vktGbToUnitsGbk,
    I2, I2, I2, I2, I2,
    I2, I2, I2, I2, I2, I2, I2, I2, I2, I2,
    I2, I2, I2, I2, I2, I2, I2, I2, I2,
    vktUtf8ToUnitsAlt, vktEucJpToUnits, vktEucTwToUnits,
};
// There is no second table for the alternative form in this direction. Kinds 1, 2, 4 and 9 share
// one converter.
const VktFromUnitsFn vktFromInternalTable[kCpKindCount] = {
    vktDbcsFromUnits, vktDbcsFromUnits, vktEucKrFromUnits, vktDbcsFromUnits,
    B2, B2, B2, B2,
    vktDbcsFromUnits,
    B2, B2, B2, B2, B2,
    B2, B2, B2, B2, B2, B2, B2, B2, B2, B2,
    B2, B2, B2, B2, B2, B2, B2, B2, B2,
    vktUtf8FromUnits, vktEucJpFromUnits, vktEucTwFromUnits,
};
// Kinds 4 and 9 have a class function each, matching their separate converters, although they
// share the sentence-end and unit-value functions below.
const VktCharClassFn vktCharClassTable[kCpKindCount] = {
    vktSjisCharClass, vktBig5CharClass, vktEucKrCharClass, vktGbCharClass1381,
    IC, IC, IC, IC,
    vktGbCharClassGbk,
    IC, IC, IC, IC, IC,
    IC, IC, IC, IC, IC, IC, IC, IC, IC, IC,
    IC, IC, IC, IC, IC, IC, IC, IC, IC,
    vktUtf8CharClass, vktEucJpCharClass, vktEucTwCharClass,
};
// Kind 3 has a family of its own but still takes the NS entry, and kind 35 shares the function of
// kinds 4 and 9.
const VktSentenceEndFn vktSentenceEndTable[kCpKindCount] = {
    vktSjisIsSentenceEnd, vktBig5IsSentenceEnd, NS, vktGbIsSentenceEnd,
    NS, NS, NS, NS,
    vktGbIsSentenceEnd,
    NS, NS, NS, NS, NS,
    NS, NS, NS, NS, NS, NS, NS, NS, NS, NS,
    NS, NS, NS, NS, NS, NS, NS, NS, NS,
    vktUtf8IsSentenceEnd, vktGbIsSentenceEnd, vktEucTwIsSentenceEnd,
};
const VktUnitValueFn vktUnitValueTable[kCpKindCount] = {
    vktSjisUnitValue, vktBig5UnitValue, vktEucKrUnitValue, vktGbUnitValue,
    IV, IV, IV, IV,
    vktGbUnitValue,
    IV, IV, IV, IV, IV,
    IV, IV, IV, IV, IV, IV, IV, IV, IV, IV,
    IV, IV, IV, IV, IV, IV, IV, IV, IV,
    vktUnitByte1, vktEucJpUnitValue, vktEucTwUnitValue,
};
// Null except for kinds 3 and 34, so an entry must be tested before it is called.
// vktHangulVariantTable fills the same two slots.
const VktHangulRunFn vktHangulRunTable[kCpKindCount] = {
    nullptr, nullptr, vktEucKrHangulRun, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, vktUtf8HangulRun, nullptr, nullptr,
};
const VktHangulVariantFn vktHangulVariantTable[kCpKindCount] = {
    nullptr, nullptr, vktEucKrHangulVariants, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, vktUtf8HangulVariants, nullptr, nullptr,
};

// Null means the kind has no skip step of its own; callers must test for it. The default branch
// also covers values outside the known kinds.
VktSkipToBlankFn vktSkipStepFor(CodePageKind kind) {
  switch (kind) {
    case kCpEucKr:
      return vktEucKrSkipToBlank;
    case kCpUtf8:
      return vktUtf8SkipToBlank;
    default:
      return nullptr;
  }
}
