// Dispatch, the blank patterns and the small unit operations shared by all
// code-page kinds.
#include "engine/text/code_page.h"

#include <cstdlib>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/status.h"

// Indexed by the kind itself, hence the unused row 0. A row starting with 0 means no pattern;
// adding a pattern of two or three bytes for an ASCII-based kind also needs its length in
// AsciiPatternLength of blank_trim.cc.
const uint8_t vktBlankPatternTable[kCpKindCount + 1][3] = {
    {0, 0, 0},                                                                // (unused)
    {0x81, 0x40, 0},    {0xA1, 0x40, 0},    {0xA1, 0xA1, 0},    {0xA1, 0xA1, 0},  // 1-4
    {0, 0, 0},          {0, 0, 0},          {0, 0, 0},          {0, 0, 0},        // 5-8
    {0xA1, 0xA1, 0},                                                          // 9
    {0x40, 0x40, 0},    {0x40, 0x40, 0},    {0x40, 0x40, 0},    {0x40, 0x40, 0},  // 10-13
    {0x40, 0x40, 0},    {0x40, 0x40, 0},                                      // 14-15
    {0, 0, 0},          {0, 0, 0},          {0, 0, 0},          {0, 0, 0},        // 16-19
    {0, 0, 0},          {0, 0, 0},          {0, 0, 0},          {0, 0, 0},        // 20-23
    {0, 0, 0},                                                                // 24
    {0x40, 0x40, 0},    {0x40, 0x40, 0},    {0x40, 0x40, 0},    {0x40, 0x40, 0},  // 25-28
    {0x40, 0x40, 0},    {0x40, 0x40, 0},    {0x40, 0x40, 0},    {0x40, 0x40, 0},  // 29-32
    {0x40, 0x40, 0},                                                          // 33
    {0xE3, 0x80, 0x80},                                                       // 34
    {0xA1, 0xA1, 0},    {0xA1, 0xA1, 0},                                      // 35-36
};

void vktDefaultSentenceDelims(CodePageInfo* info) {
  info->delims[0] = '?';
  info->delims[1] = '!';
  info->delims[2] = '.';
  info->delims[3] = ' ';
  info->delims[4] = 0x0A;
}

CodePageInfo vktMakeCodePageInfo(CodePageKind kind) {
  CodePageInfo cp{};
  cp.kind = kind;
  // kind and table_kind start out equal; the Hangul dispatchers and vktSkipToBlankUnit select
  // their functions by table_kind, while blank trimming goes by kind.
  cp.table_kind = kind;
  vktDefaultSentenceDelims(&cp);
  return cp;
}

void vktPositionMapJoinBack(PositionMap* map, const uint8_t* current, uint8_t* join) {
  for (PositionList& l : map->list) {
    // Only the unbroken run of newest entries that point at current is moved; the scan of each
    // list stops at the first other entry, so older positions stay as they are.
    for (int32_t i = l.next - 1; i >= 0 && l.unit[i] == current; --i) l.unit[i] = join;
  }
}

void vktPositionMapJoinBackFrom(PositionMap* map, uint8_t* join) {
  for (PositionList& l : map->list) {
    // Pulls back the newest entries that lie at or behind join: with units at 10, 14 and 16 and
    // join at 12, the list becomes 10, 12, 12. The scan stops at the first entry before join.
    for (int32_t i = l.next - 1; i >= 0 && l.unit[i] >= join; --i) l.unit[i] = join;
  }
}

int vktNoSentenceEnd(const uint8_t*, int) { return 0; }

char vktHangulRunClass(CodePageInfo cp, const uint8_t* word_start, const uint8_t* unit) {
  // The function tables have no unused first slot, so kind 1 is at index 0 and table_kind must be
  // at least 1.
  VktHangulRunFn fn = vktHangulRunTable[cp.table_kind - 1];
  return fn == nullptr ? 'N' : fn(word_start, unit);
}

VktHangulRunFn vktHangulRunClassFn(CodePageInfo cp) { return vktHangulRunTable[cp.table_kind - 1]; }

int vktHangulVariants(CodePageInfo cp, char word_kind, const uint8_t* units, int byte_len,
                      int precision, uint8_t** variants, ApiStatus* st) {
  *variants = nullptr;
  VktHangulVariantFn fn = vktHangulVariantTable[cp.table_kind - 1];
  // A word kind other than 'W', or a kind without a variant function, counts as a word without
  // variants: result 0, *variants null and the status untouched.
  if (word_kind != 'W' || fn == nullptr) return 0;
  return fn(units, byte_len, precision, variants, st);
}

int vktBuildHangulVariants(const HangulForms& forms, const uint8_t* units, int byte_len,
                           int precision, uint8_t** variants, ApiStatus* st) {
  *variants = nullptr;
  const int w = forms.width;
  const int count = byte_len / w;
  if (count <= 0) return 0;
  // At precision 100 only the first unit may get another form; otherwise each unit is considered.
  const int considered = precision == 100 ? 1 : count;
  auto has_alt = [&](int i) {
    const uint8_t* u = units + i * w;
    return forms.is_normal(u) || forms.is_joined(u);
  };
  // A word without a unit of another form (any word outside Hangul) gets
  // no table.
  int with_alt = 0;
  for (int i = 0; i < considered; ++i) with_alt += has_alt(i) ? 1 : 0;
  if (with_alt == 0) return 0;
  // The table has one entry for each unit of the word, even those not considered, so entry i
  // belongs to unit i. calloc leaves the count of an entry without another form at 0. The caller
  // owns the table and frees it with vktFreeTermVariants.
  uint8_t* table = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(count), kVariantEntrySize));
  if (table == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrVariantTable);
    return -1;
  }
  for (int i = 0; i < considered; ++i) {
    if (!has_alt(i)) continue;
    uint8_t* entry = table + static_cast<size_t>(i) * kVariantEntrySize;
    // An entry holds a 32-bit count, here 1, the other form of the unit from byte 4, and behind
    // its kVariantUnitBytes a 16-bit value: 100 for the first unit, 80 for later ones. The numbers
    // are in host byte order.
    vkt::StoreHost32(entry, 1);
    forms.to_other(units + i * w, entry + 4);
    vkt::StoreHost16(entry + 4 + kVariantUnitBytes, static_cast<uint16_t>(i == 0 ? 100 : 80));
  }
  *variants = table;
  return with_alt;
}

char vktHangulRunOf(const HangulForms& forms, const uint8_t* word_start, const uint8_t* unit) {
  // The first unit is decided alone, because the unit before it is outside the word. A word of
  // normal, normal, joined units gives 'M', 'O', 'M'; a joined unit at the word start gives 'N'.
  if (unit == word_start) return forms.is_normal(unit) ? 'M' : 'N';
  if (forms.is_normal(unit)) {
    const uint8_t* prev = unit - forms.width;
    return forms.is_normal(prev) || forms.is_joined(prev) ? 'O' : 'M';
  }
  return forms.is_joined(unit) ? 'M' : 'N';
}

void vktSkipToBlankOf(const HangulForms& forms, const uint8_t* units, int* offset, int end) {
  int off = *offset;
  // A joined unit ends the skip just as a blank does, and *offset then points at it. With neither
  // found, *offset stops at or just behind end, and an offset already there is unchanged.
  while (off < end && !vktIsBlankUnit(units + off, forms.width) && !forms.is_joined(units + off)) {
    off += forms.width;
  }
  *offset = off;
}

void vktFreeTermVariants(uint8_t** variants) {
  std::free(*variants);
  *variants = nullptr;
}

void vktSkipToBlankUnit(CodePageInfo cp, const uint8_t* units, int* offset, int end) {
  // A kind with its own step function is handled entirely by it; the plain scan below stops at
  // blank units only.
  VktSkipToBlankFn step = vktSkipStepFor(cp.table_kind);
  if (step != nullptr) {
    step(units, offset, end);
    return;
  }
  const int w = vktUnitWidth(cp);
  int off = *offset;
  while (off < end && !vktIsBlankUnit(units + off, w)) off += w;
  *offset = off;
}

namespace {

// Converts ch alone into unit; *len gets the bytes produced.
int ConvertOne(CodePageInfo cp, uint8_t ch, uint8_t* unit, int* len) {
  *len = 6;
  // The conversion starts in single-byte state, and *len goes in as the room in unit, six bytes,
  // and comes back as the bytes produced.
  uint8_t shift = 0;
  return vktToInternal(cp, &ch, &ch + 1, nullptr, 0, unit, len, nullptr, &shift);
}

}  // namespace

int vktUnitEqualsChar(CodePageInfo cp, const uint8_t* unit, uint8_t ch) {
  uint8_t made[6];
  int len;
  // A character that does not convert cannot equal a unit, so it reports 1, the same result as a
  // unit that sorts after it.
  if (ConvertOne(cp, ch, made, &len) != kConvOk) return 1;
  for (int i = 0; i < len; ++i) {
    if (made[i] != unit[i]) return unit[i] < made[i] ? -1 : 1;
  }
  return 0;
}

int vktCharToUnit(CodePageInfo cp, uint8_t* target, uint8_t ch) {
  uint8_t made[6];
  int len;
  int rc = ConvertOne(cp, ch, made, &len);
  std::memcpy(target, made, static_cast<size_t>(len));
  return rc;
}

namespace {
bool ClassInFirstByte(char layout) { return layout == 'B' || layout == 'E' || layout == 'S'; }
}  // namespace

void vktSetClassByte(char layout, uint8_t* unit, uint8_t value, int width) {
  unit[ClassInFirstByte(layout) ? 0 : width - 1] = value;
}

int vktClassByteIs(char layout, const uint8_t* unit, uint8_t value, int width) {
  return unit[ClassInFirstByte(layout) ? 0 : width - 1] == value ? 1 : 0;
}

namespace {
void PutMarkUnit(int width, uint8_t* target, uint8_t value, uint8_t mark) {
  target[0] = value;
  // For width 2 this loop does nothing; for width 3 it clears the middle byte, giving value, 0,
  // mark.
  for (int i = 1; i < width - 1; ++i) target[i] = 0;
  target[width - 1] = mark;
}
}  // namespace

void vktPutMarkUnit10(int width, uint8_t* target, uint8_t value) {
  PutMarkUnit(width, target, value, kUnitMark10);
}

void vktPutMarkUnit11(int width, uint8_t* target, uint8_t value) {
  PutMarkUnit(width, target, value, kUnitMark11);
}

int vktPutLengthPrefix(uint8_t* target, int length, int width) {
  if (width != 2) return -1;
  if (length < 128) {
    target[0] = static_cast<uint8_t>(length);
    target[1] = kUnitLengthPrefix;
    return 2;
  }
  // The high bit of the first byte tells the long form from the short one. Length 300 is written
  // as 0x81, the prefix mark and 44, since 300 = 1 x 256 + 44. Seven bits remain for the upper
  // part, so 32767 is the largest length that fits.
  target[0] = static_cast<uint8_t>(0x80 | (length / 256));
  target[1] = kUnitLengthPrefix;
  target[2] = static_cast<uint8_t>(length % 256);
  return 3;
}

int vktIsWordUnit(CodePageInfo cp, const uint8_t* unit) {
  uint8_t c = unit[vktUnitWidth(cp) - 1];
  return c == kUnitUpper || c == kUnitLower || c == kUnitLetter || c == kUnitDigit ? 1 : 0;
}
