// The single-byte converters: range lists for the ASCII-based kinds, one
// 192-unit table per EBCDIC kind, and kind 5's fixed rules.
#include "engine/text/sbcs_converters.h"

namespace {

#include "engine/text/ebcdic_sbcs_tables.inc"
#include "engine/text/sbcs_tables.inc"

// Codes below 0x20 are left out of this range on purpose of lookup: FindRange then returns NULL
// for them and the converter treats them as control characters.
constexpr SbcsRange kAscii = {kAsciiNorm, kAsciiClass, 0x20, 0x7F};
// Fills 0x80-0x9F for kinds 8, 19 and 24, whose own high range starts only at 0xA0.
constexpr SbcsRange kCtrl1252 = {kCtrl1252Norm, kCtrl1252Class, 0x80, 0x9F};
constexpr SbcsRange kListEnd = {nullptr, nullptr, 0, 0};
#define VKT_HIGH(k, first) \
  { kSbcs##k##Norm, kSbcs##k##Class, first, 0xFF }

const SbcsRange kRanges6[] = {kAscii, VKT_HIGH(6, 0x80), kListEnd};
// Nothing covers 0x80-0x9F here, so those codes take the path for codes outside every table.
const SbcsRange kRanges7[] = {kAscii, VKT_HIGH(7, 0xA0), kListEnd};
// Shares kind 7's tables from 0xA0 up; the two kinds differ only in 0x80-0x9F. A change to kind
// 7's tables therefore changes both.
const SbcsRange kRanges8[] = {kAscii, kCtrl1252, VKT_HIGH(7, 0xA0), kListEnd};
const SbcsRange kRanges16[] = {kAscii, VKT_HIGH(16, 0x80), kListEnd};
const SbcsRange kRanges17[] = {kAscii, VKT_HIGH(17, 0x80), kListEnd};
const SbcsRange kRanges18[] = {kAscii, VKT_HIGH(18, 0x80), kListEnd};
const SbcsRange kRanges19[] = {kAscii, kCtrl1252, VKT_HIGH(19, 0xA0), kListEnd};
const SbcsRange kRanges20[] = {kAscii, VKT_HIGH(20, 0x80), kListEnd};
const SbcsRange kRanges21[] = {kAscii, VKT_HIGH(21, 0x80), kListEnd};
const SbcsRange kRanges22[] = {kAscii, VKT_HIGH(22, 0x80), kListEnd};
const SbcsRange kRanges23[] = {kAscii, VKT_HIGH(23, 0x80), kListEnd};
const SbcsRange kRanges24[] = {kAscii, kCtrl1252, VKT_HIGH(24, 0xA0), kListEnd};
#undef VKT_HIGH

// The range holding c, or NULL.
inline const SbcsRange* FindRange(const SbcsRange* r, uint8_t c) {
  for (; r->norm != nullptr; ++r) {
    // Stopping early relies on the list being ascending: for 0x85 in kind 7 the second range
    // starts at 0xA0, so the code lies in the gap.
    if (r->first > c) return nullptr;
    if (c <= r->last) return r;
  }
  return nullptr;
}

// The unit of a code outside every table: a control character becomes the
// blank unit with the control-blank flag; anything else is invalid.
inline void OutsideUnit(uint8_t c, bool is_control, uint8_t ctrl_blank, uint8_t* u) {
  // An invalid unit keeps the source code in its first byte, so the original value can still be
  // read from it.
  if (is_control && ctrl_blank) {
    u[0] = 0x20;
    u[1] = kUnitBlank;
  } else {
    u[0] = c;
    u[1] = kUnitInvalid;
  }
}

// The loop every single-byte converter shares: one unit a byte.
template <class UnitOf>
int OneUnitPerByte(const uint8_t* src, const uint8_t* end, uint8_t* out, int* out_len,
                   PositionMap* map, UnitOf unit_of) {
  // On entry *out_len is the room in out in bytes, on return the bytes written. With room for 5
  // bytes and 4 source bytes, two units (4 bytes) are written, the odd byte stays unused and the
  // result is kConvFull.
  uint8_t* o = out;
  const int units_room = *out_len / 2;
  // Limits the loop once up front, so the body needs no room check. The difference is compared
  // before src is advanced, which keeps the pointer within the source.
  const uint8_t* stop = end - src > units_room ? src + units_room : end;
  for (const uint8_t* p = src; p < stop; ++p) {
    // The map is told before the unit is written, while p and o still stand at the start of the
    // same character and unit.
    if (map != nullptr) vktAdvancePositionMap(map, p, o);
    unit_of(*p, o);
    o += 2;
  }
  *out_len = static_cast<int>(o - out);
  // Only source left over counts as full; output that fits exactly, or empty input, returns
  // kConvOk. The map also gets the first byte not converted, paired with the end of the output.
  if (stop < end) {
    if (map != nullptr) vktAdvancePositionMap(map, stop, o);
    return kConvFull;
  }
  return kConvOk;
}

// Reduces a unit's class byte to the scanner's letters. Blanks are not told apart here, so callers
// must test for them first or they come out as 'O'.
char ClassLetter(uint8_t cls) {
  if (cls == kUnitUpper || cls == kUnitLower) return 'A';
  return cls == kUnitDigit ? 'N' : 'O';
}

// Kind 5: the PC page without case above 0x7F.
inline void PcUnit(uint8_t c, uint8_t ctrl_blank, uint8_t* u) {
  if (c < 0x20) {
    OutsideUnit(c, true, ctrl_blank, u);
  } else if (c < 0x80) {
    u[0] = c;
    if (c == 0x20) {
      u[1] = kUnitBlank;
    } else if (c >= '0' && c <= '9') {
      u[1] = kUnitDigit;
    } else if (c >= 'A' && c <= 'Z') {
      u[1] = kUnitUpper;
    } else if (c >= 'a' && c <= 'z') {
      // Both cases share the capital as first byte and differ only in the class: 'a' (0x61)
      // becomes {0x41, kUnitLower}. Going back through vktPcFromUnits therefore yields 'A'.
      u[0] = static_cast<uint8_t>(c - 0x20);
      u[1] = kUnitLower;
    } else if (c == '#' || c == '$' || c == '%' || c == '&' || c == '*' || c == '-' ||
               c == '@' || c == '\\' || c == '_') {
      u[1] = kUnitSymbol;
    } else {
      u[1] = kUnitBlank;  // not the blank unit: its first byte is not 0x20
    }
  } else if (c == 0xFF) {
    u[0] = 0xFF;
    u[1] = 0xFF;
  } else {
    // {class, code}: the letter positions of code page 850 take class 1.
    const bool letter = c <= 0xA8 || (c >= 0xB5 && c <= 0xB7) || c == 0xC6 || c == 0xC7 ||
                        (c >= 0xD0 && c <= 0xD8) || c == 0xDE || (c >= 0xE0 && c <= 0xED);
    // The order is reversed against the ASCII part: class first, code second. For example 0x80
    // becomes {kUnitUpper, 0x80}, and vktPcFromUnits recognises the layout by a first byte below
    // 0x20 and returns the second.
    u[0] = letter ? kUnitUpper : kUnitBlank;
    u[1] = c;
  }
}

}  // namespace

// The result must be checked for NULL before it goes to vktSbcsToUnits or vktSbcsCharClass, since
// FindRange reads the first entry at once.
const SbcsRange* vktSbcsRanges(CodePageKind kind) {
  switch (kind) {
    case 6: return kRanges6;
    case 7: return kRanges7;
    case 8: return kRanges8;
    case 16: return kRanges16;
    case 17: return kRanges17;
    case 18: return kRanges18;
    case 19: return kRanges19;
    case 20: return kRanges20;
    case 21: return kRanges21;
    case 22: return kRanges22;
    case 23: return kRanges23;
    case 24: return kRanges24;
    default: return nullptr;
  }
}

// NULL also stands for the mixed EBCDIC kinds; vktEbcdicOwnCode relies on that to go on to
// vktEbcdicMixedTable.
const uint8_t (*vktEbcdicSbcsTable(CodePageKind kind))[2] {
  switch (kind) {
    case 15: return kEbcdic15;
    case 25: return kEbcdic25;
    case 26: return kEbcdic26;
    case 27: return kEbcdic27;
    case 28: return kEbcdic28;
    case 29: return kEbcdic29;
    case 30: return kEbcdic30;
    case 31: return kEbcdic31;
    case 32: return kEbcdic32;
    case 33: return kEbcdic33;
    default: return nullptr;
  }
}

int vktSbcsToUnits(const SbcsRange* ranges, const uint8_t* src, const uint8_t* end,
                   uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map) {
  return OneUnitPerByte(src, end, out, out_len, map, [&](uint8_t c, uint8_t* u) {
    const SbcsRange* r = FindRange(ranges, c);
    if (r == nullptr) {
      // Only codes below 0x20 count as control characters. A high code in a gap of the list, such
      // as 0x85 in kind 7, stays invalid even with ctrl_blank set.
      OutsideUnit(c, c < 0x20, ctrl_blank, u);
      return;
    }
    // Both arrays are indexed from the range's first code: 0xE4 in a range starting at 0xA0 reads
    // entry 0x44.
    const uint8_t n = r->norm[c - r->first];
    u[0] = n != 0 ? n : c;
    u[1] = r->cls[c - r->first];
  });
}

char vktSbcsCharClass(const SbcsRange* ranges, const uint8_t* p, const uint8_t** next,
                      uint8_t ctrl_blank) {
  *next = p + 1;
  const uint8_t c = *p;
  // Must come before the table lookup, because ClassLetter has no result for a blank.
  if (c == 0x20) return 'B';
  const SbcsRange* r = FindRange(ranges, c);
  if (r != nullptr) return ClassLetter(r->cls[c - r->first]);
  // Matches the converter: a control character scans as a blank exactly when the flag would turn
  // it into the blank unit.
  return c < 0x20 && ctrl_blank ? 'B' : 'O';
}

int vktEbcdicSbcsToUnits(const uint8_t (*table)[2], const uint8_t* src, const uint8_t* end,
                         uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map) {
  return OneUnitPerByte(src, end, out, out_len, map, [&](uint8_t c, uint8_t* u) {
    // 0xFF is handled as a control character along with the codes below 0x40, so the table's last
    // entry is not read here. The test also keeps the index from going negative.
    if (c < 0x40 || c == 0xFF) {
      OutsideUnit(c, true, ctrl_blank, u);
      return;
    }
    u[0] = table[c - 0x40][0];
    u[1] = table[c - 0x40][1];
  });
}

char vktEbcdicSbcsCharClass(const uint8_t (*table)[2], const uint8_t* p, const uint8_t** next,
                            uint8_t ctrl_blank) {
  *next = p + 1;
  const uint8_t c = *p;
  // 0x40 is the EBCDIC space; as in the ASCII scanner it is answered before the class lookup.
  if (c == 0x40) return 'B';
  if (c < 0x40 || c == 0xFF) return ctrl_blank ? 'B' : 'O';
  return ClassLetter(table[c - 0x40][1]);
}

// Each byte stands alone in this kind, so the continuation text and shift state are ignored and
// left unchanged.
int vktPcToUnits(const uint8_t* src, const uint8_t* end, ContinuationText*, uint8_t ctrl_blank,
                 uint8_t* out, int* out_len, PositionMap* map, uint8_t*) {
  return OneUnitPerByte(src, end, out, out_len, map,
                        [&](uint8_t c, uint8_t* u) { PcUnit(c, ctrl_blank, u); });
}

char vktPcCharClass(const uint8_t* p, const uint8_t** next, const uint8_t*, ContinuationText*,
                    uint8_t ctrl_blank, uint8_t*) {
  *next = p + 1;
  const uint8_t c = *p;
  if (c == 0x20) return 'B';
  if (c < 0x20) return ctrl_blank ? 'B' : 'O';
  if (c >= '0' && c <= '9') return 'N';
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return 'A';
  // Codes from 0x80 up also end here.
  return 'O';
}

int vktPcFromUnits(const uint8_t* units, const uint8_t* end, uint8_t, uint8_t* out, int capacity,
                   int* out_len, uint8_t*) {
  int n = 0;
  // Needs a whole unit, so a single trailing byte is ignored.
  for (const uint8_t* u = units; end - u >= 2; u += 2) {
    // Checked only while a unit remains: three units with capacity 3 return kConvOk, with capacity
    // 2 they return kConvFull and *out_len 2.
    if (n >= capacity) {
      *out_len = n;
      return kConvFull;
    }
    // {0x41, kUnitLower} gives 0x41 from the first byte, {kUnitUpper, 0x80} gives 0x80 from the
    // second.
    out[n++] = u[0] >= 0x20 ? u[0] : u[1];
  }
  *out_len = n;
  return kConvOk;
}

// Must keep the same choice of byte as vktPcFromUnits, so that a unit's value equals the byte it
// converts back to.
int vktPcUnitValue(const uint8_t* unit) { return unit[0] >= 0x20 ? unit[0] : unit[1]; }

// Binds one kind's range list to the common slot signature; the parameters a single-byte kind has
// no use for stay unnamed.
#define VKT_SBCS_SLOTS(k)                                                                     \
  int vktSbcsToUnits##k(const uint8_t* src, const uint8_t* end, ContinuationText*,            \
                        uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,     \
                        uint8_t*) {                                                           \
    return vktSbcsToUnits(kRanges##k, src, end, ctrl_blank, out, out_len, map);               \
  }                                                                                           \
  char vktSbcsCharClass##k(const uint8_t* p, const uint8_t** next, const uint8_t*,            \
                           ContinuationText*, uint8_t ctrl_blank, uint8_t*) {                 \
    return vktSbcsCharClass(kRanges##k, p, next, ctrl_blank);                                 \
  }
// Defines the same two function names as the macro above, but over an EBCDIC table, so a kind may
// appear in only one of the two lists below.
#define VKT_EBCDIC_SLOTS(k)                                                                   \
  int vktSbcsToUnits##k(const uint8_t* src, const uint8_t* end, ContinuationText*,            \
                        uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,     \
                        uint8_t*) {                                                           \
    return vktEbcdicSbcsToUnits(kEbcdic##k, src, end, ctrl_blank, out, out_len, map);         \
  }                                                                                           \
  char vktSbcsCharClass##k(const uint8_t* p, const uint8_t** next, const uint8_t*,            \
                           ContinuationText*, uint8_t ctrl_blank, uint8_t*) {                 \
    return vktEbcdicSbcsCharClass(kEbcdic##k, p, next, ctrl_blank);                           \
  }
// A new kind needs a line here, a declaration in the header and a case in vktSbcsRanges or
// vktEbcdicSbcsTable; these places are not derived from each other.
VKT_SBCS_SLOTS(6)
VKT_SBCS_SLOTS(7)
VKT_SBCS_SLOTS(8)
VKT_SBCS_SLOTS(16)
VKT_SBCS_SLOTS(17)
VKT_SBCS_SLOTS(18)
VKT_SBCS_SLOTS(19)
VKT_SBCS_SLOTS(20)
VKT_SBCS_SLOTS(21)
VKT_SBCS_SLOTS(22)
VKT_SBCS_SLOTS(23)
VKT_SBCS_SLOTS(24)
VKT_EBCDIC_SLOTS(15)
VKT_EBCDIC_SLOTS(25)
VKT_EBCDIC_SLOTS(26)
VKT_EBCDIC_SLOTS(27)
VKT_EBCDIC_SLOTS(28)
VKT_EBCDIC_SLOTS(29)
VKT_EBCDIC_SLOTS(30)
VKT_EBCDIC_SLOTS(31)
VKT_EBCDIC_SLOTS(32)
VKT_EBCDIC_SLOTS(33)
#undef VKT_SBCS_SLOTS
#undef VKT_EBCDIC_SLOTS
