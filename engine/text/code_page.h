// Character codes and internal units: the types every character operation
// shares, the per-kind dispatch tables and the small unit operations.
//
// Text of one of 36 code-page kinds becomes a sequence of fixed-width
// internal units, one per character. Equivalent characters (upper and lower
// case of a letter, full-width and half-width forms of a Latin letter or
// digit, the ideographic and the ASCII space) share their leading bytes; the
// last byte of a unit is its class byte:
//
//   class  meaning
//   1      upper-case letter
//   2      lower-case letter (shares its leading bytes with its partner)
//   3      letter without case; any letter after case folding
//   4      symbol or punctuation
//   5      blank: the blank unit {0x20, 5} ({0x20, 0x20, 5} for UTF-8); some
//          single-byte pages give class 5 to unassigned and line-drawing codes
//   6      digit {0x30..0x39, 6} ({0x21, 0x30..0x39, 6} for UTF-8)
//   9      full stop at a joined line end
//   10, 11 marker units of item keys
//   31     length prefix
//   0xFF   a byte that is no valid character: {byte, 0xFF}, {0xFF, 0xFF} for
//          a broken double-byte sequence (UTF-8: three bytes)
//   >=0x40 a double-byte character kept as it stands (its trail byte sits in
//          the class position); for UTF-8 the last byte of the sequence
//
// Units are 3 bytes for kind 34 (UTF-8) and 2 bytes for every other kind.
//
// The dispatch slot of a kind is kind - 1. Callers pass kinds 1..36 only
// (the exports refuse others); nothing below checks the range.
//
// All operations are pure functions of their arguments and the constant
// tables: any thread may call them, and no converter allocates.
#ifndef VKT_ENGINE_TEXT_CODE_PAGE_H_
#define VKT_ENGINE_TEXT_CODE_PAGE_H_

#include <cstdint>

#include "vkt4base.h"

// 11/1999: no memory for the variant table of a word.
inline constexpr int kVktErrVariantTable = 1999;

// ---------------------------------------------------------------------------
// Code-page kinds.

typedef uint8_t CodePageKind;

inline constexpr CodePageKind kCpShiftJis = 1;          // 932, 943
inline constexpr CodePageKind kCpBig5 = 2;              // 950
inline constexpr CodePageKind kCpEucKr = 3;             // 970, 1363
inline constexpr CodePageKind kCpGb = 4;                // 1381, 1383
inline constexpr CodePageKind kCpPc = 5;                // 850 layout, no case
inline constexpr CodePageKind kCpPc850 = 6;             // 850
inline constexpr CodePageKind kCpIso8859_1 = 7;         // 819, 1051
inline constexpr CodePageKind kCpWin1252 = 8;           // 1252
inline constexpr CodePageKind kCpGbk = 9;               // 1386
inline constexpr CodePageKind kCpEbcdicKana = 10;       // 930
inline constexpr CodePageKind kCpEbcdicLatinKana = 11;  // 939
inline constexpr CodePageKind kCpEbcdicSChinese = 12;   // 935
inline constexpr CodePageKind kCpEbcdicKorean = 13;     // 933
inline constexpr CodePageKind kCpEbcdicTChinese = 14;   // 937
inline constexpr CodePageKind kCpEbcdicLatin1 = 15;     // 037 layout
inline constexpr CodePageKind kCpWin1250 = 16;
inline constexpr CodePageKind kCpWin1251 = 17;
inline constexpr CodePageKind kCpWin1253 = 18;
inline constexpr CodePageKind kCpWin1254 = 19;
inline constexpr CodePageKind kCpWin1255 = 20;
inline constexpr CodePageKind kCpWin1256 = 21;
inline constexpr CodePageKind kCpWin1257 = 22;
inline constexpr CodePageKind kCpWin1258 = 23;
inline constexpr CodePageKind kCpThai874 = 24;
inline constexpr CodePageKind kCpEbcdicThai = 25;       // 838
inline constexpr CodePageKind kCpEbcdicLatin2 = 26;     // 870
inline constexpr CodePageKind kCpEbcdicCyrillic = 27;   // 1025
inline constexpr CodePageKind kCpEbcdicTurkish = 28;    // 1026
inline constexpr CodePageKind kCpEbcdicGreek = 29;      // 875
inline constexpr CodePageKind kCpEbcdicHebrew = 30;     // 424
inline constexpr CodePageKind kCpEbcdicArabic = 31;     // 420
inline constexpr CodePageKind kCpEbcdicLatin1Var = 32;  // a country variant of 037
inline constexpr CodePageKind kCpEbcdicNordic = 33;     // 278
inline constexpr CodePageKind kCpUtf8 = 34;             // 1208
inline constexpr CodePageKind kCpEucJp = 35;            // 954
inline constexpr CodePageKind kCpEucTw = 36;            // 964
inline constexpr int kCpKindCount = 36;

// ---------------------------------------------------------------------------
// CodePageInfo: the 7-byte value passed by value to character operations.

struct CodePageInfo {
  uint8_t kind;        // byte 0: read by vktIsHangulKind, blank trimming, class callers
  uint8_t table_kind;  // byte 1: read by the dispatchers and vktUnitWidth
  uint8_t delims[5];   // bytes 2-6: sentence delimiters '?', '!', '.', ' ', LF
};
static_assert(sizeof(CodePageInfo) == 7, "CodePageInfo is 7 bytes");

// Indexes into CodePageInfo::delims (bytes 4, 5 and 6 of the value).
inline constexpr int kCpDelimFullStop = 2;   // byte 4: the full stop marked at line ends
inline constexpr int kCpDelimSeparator = 3;  // byte 5: the separator between joined lines
inline constexpr int kCpDelimLineEnd = 4;    // byte 6: the line-end character

// Writes '?', '!', '.', ' ', 0x0A into bytes 2-6.
void vktDefaultSentenceDelims(CodePageInfo* info);
// A value for kind with both kind bytes set and the default delimiters.
CodePageInfo vktMakeCodePageInfo(CodePageKind kind);

// ---------------------------------------------------------------------------
// Internal units.

inline constexpr uint8_t kUnitUpper = 1;
inline constexpr uint8_t kUnitLower = 2;
inline constexpr uint8_t kUnitLetter = 3;  // no case, or folded
inline constexpr uint8_t kUnitSymbol = 4;
inline constexpr uint8_t kUnitBlank = 5;
inline constexpr uint8_t kUnitDigit = 6;
inline constexpr uint8_t kUnitFullStop = 9;
inline constexpr uint8_t kUnitMark10 = 10;
inline constexpr uint8_t kUnitMark11 = 11;
inline constexpr uint8_t kUnitLengthPrefix = 31;
inline constexpr uint8_t kUnitInvalid = 0xFF;
inline constexpr uint8_t kUnitDoubleByte = 0x40;  // class bytes from here up are data

inline constexpr int kMaxUnitWidth = 3;

// One unit held on its own (converters write units into byte buffers).
struct InternalUnit {
  uint8_t bytes[kMaxUnitWidth];
};

// 3 for kind 34, else 2 (reads byte 1).
inline int vktUnitWidth(CodePageInfo cp) { return cp.table_kind == kCpUtf8 ? 3 : 2; }
// 2 whatever the kind.
inline int vktFixedUnitWidth(CodePageInfo) { return 2; }
// 1 for the Hangul kinds 3, 13 and 34 (reads byte 0), else 0.
inline int vktIsHangulKind(CodePageInfo cp) {
  return cp.kind == kCpEucKr || cp.kind == kCpEbcdicKorean || cp.kind == kCpUtf8 ? 1 : 0;
}

// The blank pattern of each kind (index = kind, row 0 unused): the bytes of
// the kind's blank form besides the ASCII space, zero where there is none.
// The EBCDIC single-byte kinds hold 0x40 0x40, the double-byte space their
// trimming skips.
extern const uint8_t vktBlankPatternTable[kCpKindCount + 1][3];

// ---------------------------------------------------------------------------
// NormFlags: the flag byte of word and text conversion.

typedef uint8_t NormFlags;
inline constexpr NormFlags kNormSkipLeadingBlanks = 0x80;
inline constexpr NormFlags kNormControlBlank = 0x40;  // controls become the blank unit
inline constexpr NormFlags kNormDropTrailingBlanks = 0x20;
inline constexpr NormFlags kNormAlternative = 0x10;  // convert through vktToInternalAltTable
inline constexpr NormFlags kNormFullKey = 0xE0;
inline constexpr NormFlags kNormItemKey = 0xF0;

// ---------------------------------------------------------------------------
// PositionMap: maps source positions to unit positions.
//
// Two lists; in each, source[] is ascending and unit[] is filled by the
// converter. Before converting the character that starts at source pointer
// s, a converter fills every entry from next on whose source pointer is not
// beyond s with its current output pointer and advances next. Entries past
// the converted text stay unfilled (the text-to-units driver fills them with
// the end of its output). The alternative converters ignore the map.

struct PositionList {
  int32_t count;
  const uint8_t* const* source;
  uint8_t** unit;
  int32_t next;  // the next entry to fill, starting at 0
};

struct PositionMap {
  PositionList list[2];
};

// Fills the entries due at source pointer s with out.
inline void vktAdvancePositionMap(PositionMap* map, const uint8_t* s, uint8_t* out) {
  for (PositionList& l : map->list) {
    while (l.next < l.count && l.source[l.next] <= s) l.unit[l.next++] = out;
  }
}
// Hangul joining of the double-byte kinds: entries already filled with
// current are moved back to join.
void vktPositionMapJoinBack(PositionMap* map, const uint8_t* current, uint8_t* join);
// Hangul joining of UTF-8: filled entries at or after join are moved to join.
void vktPositionMapJoinBackFrom(PositionMap* map, uint8_t* join);

// ---------------------------------------------------------------------------
// Converter interface.
//
// The text that follows the converted source (the next line or text piece).
// A kind whose last character can take a following sound mark (half-width
// katakana of kinds 1, 10, 11, 34 and 35) reads the mark from text, never
// beyond end, and then advances text past it.
struct ContinuationText {
  const uint8_t* text;
  const uint8_t* end;
};

inline constexpr int kConvOk = 0;    // the whole source was converted
inline constexpr int kConvFull = 8;  // the output filled up first

// Source [src, end) into units. *out_len is the capacity in bytes on entry
// and the bytes written on return; a unit is written only when it fits whole.
// cont, map and shift_state may be NULL; shift_state (EBCDIC mixed kinds) is
// 1 inside a shift-out/shift-in double-byte stretch and carries across calls.
// ctrl_blank is NormFlags 0x40 as a byte: non-zero turns control characters
// into the blank unit. Result kConvOk or kConvFull; the converted part and
// its length stay valid either way. An output of source bytes x unit width
// + 16 always suffices.
typedef int (*VktToUnitsFn)(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                            uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map,
                            uint8_t* shift_state);

// Units [units, end) back into text; flag non-zero tells the Hangul kinds the
// units came from the alternative conversion. shift_state (EBCDIC kinds):
// the caller passes 0 and appends shift-in when it is 1 at the end; may be
// NULL for other kinds. Result kConvOk or kConvFull.
typedef int (*VktFromUnitsFn)(const uint8_t* units, const uint8_t* end, uint8_t flag,
                              uint8_t* out, int capacity, int* out_len, uint8_t* shift_state);

// The class letter of the character at p: 'A' letter, 'N' digit, 'B' blank,
// 'O' other, 'S' shift-out/shift-in (EBCDIC mixed kinds); *next is set past
// the character (past a sound mark it absorbs, past the blanks that a Hangul
// kind joins). p must lie before end.
typedef char (*VktCharClassFn)(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                               ContinuationText* cont, uint8_t ctrl_blank,
                               uint8_t* shift_state);

// 1 when unit (of width bytes) is the kind's sentence-end unit.
typedef int (*VktSentenceEndFn)(const uint8_t* unit, int width);
typedef int (*VktUnitValueFn)(const uint8_t* unit);
// 'M' a syllable starting a Hangul run, 'O' one continuing it, 'N' none.
typedef char (*VktHangulRunFn)(const uint8_t* word_start, const uint8_t* unit);
// Builds the variant table of a word's units (see vktHangulVariants).
typedef int (*VktHangulVariantFn)(const uint8_t* units, int byte_len, int precision,
                                  uint8_t** variants, ApiStatus* st);
// Moves *offset forward to the first blank unit or joined syllable.
typedef void (*VktSkipToBlankFn)(const uint8_t* units, int* offset, int end);

// The eight dispatch tables, indexed by kind - 1. The Hangul tables hold
// NULL for every kind but 3, 13 and 34.
extern const VktToUnitsFn vktToInternalTable[kCpKindCount];
extern const VktToUnitsFn vktToInternalAltTable[kCpKindCount];
extern const VktFromUnitsFn vktFromInternalTable[kCpKindCount];
extern const VktCharClassFn vktCharClassTable[kCpKindCount];
extern const VktSentenceEndFn vktSentenceEndTable[kCpKindCount];
extern const VktUnitValueFn vktUnitValueTable[kCpKindCount];
extern const VktHangulRunFn vktHangulRunTable[kCpKindCount];
extern const VktHangulVariantFn vktHangulVariantTable[kCpKindCount];

// ---------------------------------------------------------------------------
// Dispatch operations (slot = byte 1 of cp, less one).

inline int vktToInternal(CodePageInfo cp, const uint8_t* src, const uint8_t* end,
                         ContinuationText* cont, uint8_t ctrl_blank, uint8_t* out,
                         int* out_len, PositionMap* map, uint8_t* shift_state) {
  return vktToInternalTable[cp.table_kind - 1](src, end, cont, ctrl_blank, out, out_len, map,
                                               shift_state);
}
// The same without Hangul joining and without the PositionMap (kinds 3, 13
// and 34); identical to vktToInternal for every other kind.
inline int vktToInternalAlt(CodePageInfo cp, const uint8_t* src, const uint8_t* end,
                            ContinuationText* cont, uint8_t ctrl_blank, uint8_t* out,
                            int* out_len, PositionMap* map, uint8_t* shift_state) {
  return vktToInternalAltTable[cp.table_kind - 1](src, end, cont, ctrl_blank, out, out_len,
                                                  map, shift_state);
}
inline int vktFromInternal(CodePageInfo cp, const uint8_t* units, const uint8_t* end,
                           uint8_t flag, uint8_t* out, int capacity, int* out_len,
                           uint8_t* shift_state) {
  return vktFromInternalTable[cp.table_kind - 1](units, end, flag, out, capacity, out_len,
                                                 shift_state);
}
inline char vktNextCharClass(uint8_t kind, const uint8_t* p, const uint8_t** next,
                             const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank,
                             uint8_t* shift_state) {
  return vktCharClassTable[kind - 1](p, next, end, cont, ctrl_blank, shift_state);
}
// 1 when unit is the kind's sentence-end unit (the ideographic full stop).
inline int vktIsSentenceEndUnit(CodePageInfo cp, const uint8_t* unit) {
  return vktSentenceEndTable[cp.table_kind - 1](unit, vktUnitWidth(cp));
}
// The single-byte character whose unit this is, or 0.
inline int vktUnitCharValue(CodePageInfo cp, const uint8_t* unit) {
  return vktUnitValueTable[cp.table_kind - 1](unit);
}
// False when vktHangulRunClass cannot give 'M' for the unit, whatever comes
// before it: a UTF-8 unit below lead 0xEA is neither a syllable nor a joined
// form. True for the other kinds (no quick test; the run class decides).
inline bool vktMayStartHangulRun(CodePageInfo cp, const uint8_t* unit) {
  return cp.table_kind != kCpUtf8 || unit[0] >= 0xEA;
}
// Kinds 3, 13 and 34 only ('N' for the others).
char vktHangulRunClass(CodePageInfo cp, const uint8_t* word_start, const uint8_t* unit);
// The Hangul run function of the kind, NULL for non-Hangul kinds.
VktHangulRunFn vktHangulRunClassFn(CodePageInfo cp);

// Hangul variants of a search word. The table holds one entry per unit:
//
//   offset size  field
//   0      4     alternative count (host order)
//   4      128   16 alternatives of {unit bytes (6, zero-padded), strength
//                (16-bit, host order)}
//
inline constexpr int kVariantAltCount = 16;
inline constexpr int kVariantUnitBytes = 6;
inline constexpr int kVariantAltSize = kVariantUnitBytes + 2;
inline constexpr int kVariantEntrySize = 4 + kVariantAltCount * kVariantAltSize;  // 132

// Clears *variants; for a word of kind 'W' in a Hangul kind builds its table
// (malloc'ed, freed by vktFreeTermVariants). Each syllable in normal or
// joined form gets one alternative, the other form, strength 100 for the
// first unit and 80 for the others; with precision 100 only the first unit
// is considered. No syllable: no table. Returns the number of units that got
// an alternative, or -1 with 11/1999 when the table cannot be allocated.
int vktHangulVariants(CodePageInfo cp, char word_kind, const uint8_t* units, int byte_len,
                      int precision, uint8_t** variants, ApiStatus* st);
// The builder behind the kinds' slots: syllable tests and the lead shift of
// the other form come from the kind.
struct HangulForms {
  int width;                          // unit width in bytes
  bool (*is_normal)(const uint8_t*);  // a syllable in normal form
  bool (*is_joined)(const uint8_t*);  // a syllable in joined form
  void (*to_other)(const uint8_t* unit, uint8_t* other);
};
int vktBuildHangulVariants(const HangulForms& forms, const uint8_t* units, int byte_len,
                           int precision, uint8_t** variants, ApiStatus* st);
// The Hangul run class with the kind's forms: at the word start 'M' for a
// normal syllable, else 'N'; elsewhere a normal syllable is 'O' after a
// syllable of either form, else 'M'; a joined syllable 'M'; anything else 'N'.
char vktHangulRunOf(const HangulForms& forms, const uint8_t* word_start, const uint8_t* unit);
// The skip step with the kind's forms: forward by a unit while the unit is
// neither the blank unit nor a joined syllable.
void vktSkipToBlankOf(const HangulForms& forms, const uint8_t* units, int* offset, int end);
void vktFreeTermVariants(uint8_t** variants);

// Moves *offset forward, unit by unit, to the first blank unit (for the
// Hangul kinds also to the first joined syllable); stops at end.
void vktSkipToBlankUnit(CodePageInfo cp, const uint8_t* units, int* offset, int end);
// The skip step of a Hangul kind, NULL for the others.
VktSkipToBlankFn vktSkipStepFor(CodePageKind kind);

// ---------------------------------------------------------------------------
// Unit operations.

// Converts ch alone (no continuation, flag 0, no map) and compares unit with
// the bytes produced: 0 equal, else -1 or 1 as the unit's first differing
// byte is lower or higher (unsigned); 1 when the conversion fails.
int vktUnitEqualsChar(CodePageInfo cp, const uint8_t* unit, uint8_t ch);
// Converts ch alone and copies the unit to target; the converter's result.
int vktCharToUnit(CodePageInfo cp, uint8_t* target, uint8_t ch);

// Store or compare (1 equal, 0 not) a class value: for the layout letters
// 'B', 'E' and 'S' it sits in the first byte of the unit, for every other
// letter in the last byte.
void vktSetClassByte(char layout, uint8_t* unit, uint8_t value, int width);
int vktClassByteIs(char layout, const uint8_t* unit, uint8_t value, int width);

// {value, 0, ..., class 10 or 11}.
void vktPutMarkUnit10(int width, uint8_t* target, uint8_t value);
void vktPutMarkUnit11(int width, uint8_t* target, uint8_t value);
// Width 2 only (else -1, nothing written): below 128 {length, 31} (returns
// 2), else {0x80 | length / 256, 31, length % 256} (returns 3).
int vktPutLengthPrefix(uint8_t* target, int length, int width);

// 1 when the unit's class (its last byte at the kind's width) is 1, 2, 3 or 6.
int vktIsWordUnit(CodePageInfo cp, const uint8_t* unit);
inline int vktUnitByte0(const uint8_t* unit) { return unit[0]; }
inline int vktUnitByte1(const uint8_t* unit) { return unit[1]; }

// 1 when unit is the blank unit at width.
inline bool vktIsBlankUnit(const uint8_t* unit, int width) {
  return width == 3 ? unit[0] == 0x20 && unit[1] == 0x20 && unit[2] == kUnitBlank
                    : unit[0] == 0x20 && unit[1] == kUnitBlank;
}

// The never test: always 0. It fills the sentence-end slot of the kinds
// without a sentence-end unit.
int vktNoSentenceEnd(const uint8_t* unit, int width);

#endif  // VKT_ENGINE_TEXT_CODE_PAGE_H_
