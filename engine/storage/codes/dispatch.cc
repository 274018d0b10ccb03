// The per-kind dispatch tables (slot = kind - 1).
//
// Interim: the converter families are being filled in; until a kind's family
// lands, its slots hold the plain-ASCII converter below (ASCII letters,
// digits and the space as their units, every other byte {byte, 0xFF}).
#include "engine/storage/codes/code_page.h"

namespace {

// The ASCII units every kind shares for 0x20-0x7F (class byte last).
void AsciiUnit(uint8_t c, uint8_t* u0, uint8_t* cls) {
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

template <int W>
int InterimToUnits(const uint8_t* src, const uint8_t* end, ContinuationText*, uint8_t ctrl_blank,
                   uint8_t* out, int* out_len, PositionMap* map, uint8_t*) {
  const int cap = *out_len;
  int n = 0;
  for (const uint8_t* p = src; p < end; ++p) {
    if (map != nullptr) vktAdvancePositionMap(map, p, out + n);
    if (n + W > cap) {
      *out_len = n;
      return kConvFull;
    }
    uint8_t b0, cls;
    if (*p < 0x20 && ctrl_blank) {
      b0 = 0x20;
      cls = kUnitBlank;
    } else {
      AsciiUnit(*p, &b0, &cls);
    }
    uint8_t* u = out + n;
    if (W == 3) {
      u[0] = b0 == 0x20 && cls == kUnitBlank ? 0x20 : (cls == kUnitInvalid ? *p : 0x21);
      u[1] = cls == kUnitInvalid ? 0x21 : b0;
      u[2] = cls;
    } else {
      u[0] = b0;
      u[1] = cls;
    }
    n += W;
  }
  *out_len = n;
  return kConvOk;
}

template <int W>
int InterimFromUnits(const uint8_t* units, const uint8_t* end, uint8_t, uint8_t* out,
                     int capacity, int* out_len, uint8_t*) {
  int n = 0;
  for (const uint8_t* u = units; u + W <= end; u += W) {
    if (n >= capacity) {
      *out_len = n;
      return kConvFull;
    }
    out[n++] = W == 3 ? (u[0] == 0x20 ? 0x20 : u[1]) : u[0];
  }
  *out_len = n;
  return kConvOk;
}

char InterimCharClass(const uint8_t* p, const uint8_t** next, const uint8_t*, ContinuationText*,
                      uint8_t ctrl_blank, uint8_t*) {
  *next = p + 1;
  uint8_t c = *p;
  if (c == 0x20 || (c < 0x20 && ctrl_blank)) return 'B';
  if (c >= '0' && c <= '9') return 'N';
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 'A';
  return 'O';
}

int InterimUnitValue(const uint8_t* unit) { return unit[0]; }

}  // namespace

#define VKT_REPEAT36(x) x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, \
                        x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x, x

#define VKT_KIND_ROW(w2, w3) \
  w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, \
      w2, w2, w2, w2, w2, w2, w2, w2, w2, w2, w3, w2, w2

const VktToUnitsFn vktToInternalTable[kCpKindCount] = {
    VKT_KIND_ROW(InterimToUnits<2>, InterimToUnits<3>)};
const VktToUnitsFn vktToInternalAltTable[kCpKindCount] = {
    VKT_KIND_ROW(InterimToUnits<2>, InterimToUnits<3>)};
const VktFromUnitsFn vktFromInternalTable[kCpKindCount] = {
    VKT_KIND_ROW(InterimFromUnits<2>, InterimFromUnits<3>)};
const VktCharClassFn vktCharClassTable[kCpKindCount] = {VKT_REPEAT36(InterimCharClass)};
const VktSentenceEndFn vktSentenceEndTable[kCpKindCount] = {VKT_REPEAT36(vktNoSentenceEnd)};
const VktUnitValueFn vktUnitValueTable[kCpKindCount] = {VKT_REPEAT36(InterimUnitValue)};
const VktHangulRunFn vktHangulRunTable[kCpKindCount] = {};
const VktHangulVariantFn vktHangulVariantTable[kCpKindCount] = {};

VktSkipToBlankFn vktSkipStepFor(CodePageKind) { return nullptr; }
