/*
 * Splits query text into postfix elements, one per call: operators, parentheses, words, file
 * names, item conditions and the end mark. The query scanners read text converted into fixed-width
 * units, while the order scanner reads plain bytes. vktScanQueryItems handles conditions in back
 * quotes itself and hands other tokens to vktScanQuery, which passes on to the word options. A
 * call clears the element, fills it and sets *next, from which the caller goes on; on failure it
 * returns -1 with the status set. The buffer is edited during the scan and elements point into it
 * or into the caller's source text, so both must outlive the elements.
 */
#include "engine/search/query_scanner.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <charconv>

#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "engine/base/util.h"
#include "engine/search/condition_converters.h"
#include "engine/text/blank_trim.h"

namespace {

constexpr int kErrQuote = 1135;
constexpr int kErrFileNameQuote = 1136;
constexpr int kErrFileNameLength = 1138;
// Counted in bytes of the caller's source text, not in units, and small enough for the 16-bit
// wordlen.
constexpr int kMaxFileName = 2047;

// Word options.
constexpr int kErrPrecisionFile = 1140;
constexpr int kErrPrecisionLength = 1141;
constexpr int kErrPrecisionDigit = 1142;
constexpr int kErrPrecisionValue = 1143;
constexpr int kErrWeightText = 1144;
constexpr int kErrWeightValue = 1145;
constexpr int kErrRangeNumber = 1146;  // also a field value after "F" (retcode 120)
constexpr int kErrRangeValue = 1147;
constexpr int kErrRangeList = 1148;
constexpr int kErrRangeLong = 1149;
constexpr int kErrRangeEmpty = 1150;
constexpr int kErrRangeMemory = 1151;
constexpr int kErrRangeDash = 1152;
constexpr int kErrRangeSeparator = 1153;
constexpr int kErrRangeTrailing = 1154;
constexpr int kErrCaseFile = 1155;
constexpr int kErrCaseLength = 1156;
constexpr int kErrCaseValue = 1157;
constexpr int kErrMaskFile = 1158;
constexpr int kErrMaskLength = 1159;
constexpr int kErrMaskClose = 1160;
constexpr int kErrMaskEqual = 1161;
constexpr int kErrStartFile = 1162;
constexpr int kErrStartLength = 1163;
constexpr int kErrStartValue = 1164;

// Item conditions.
constexpr int kErrItemSection = 1722;
constexpr int kErrItemQuote = 1723;
constexpr int kErrItemKind = 1724;
constexpr int kErrItemNoNumber = 1725;
constexpr int kErrItemNothingAfter = 1726;
constexpr int kErrItemNoEquals = 1727;
constexpr int kErrItemTextEmpty = 1728;
constexpr int kErrItemTextQuote = 1729;
constexpr int kErrItemTextLength = 1730;
constexpr int kErrRangeEmptyValue = 1731;
constexpr int kErrRangeNoNumber = 1732;
constexpr int kErrRangeAfterOpen = 1733;
constexpr int kErrRangeNoLower = 1734;
constexpr int kErrRangeNoComma = 1735;
constexpr int kErrRangeNotComma = 1736;
constexpr int kErrRangeAfterComma = 1737;
constexpr int kErrRangeNoUpper = 1738;
constexpr int kErrRangeNoClose = 1739;
constexpr int kErrRangeNotClose = 1740;
constexpr int kErrRangeTrailingText = 1741;
constexpr int kErrItemCaseLength = 1742;
constexpr int kErrItemCaseValue = 1743;
constexpr int kErrItemMaskLength = 1744;
constexpr int kErrItemMaskClose = 1745;
constexpr int kErrItemMaskEqual = 1746;
constexpr int kErrItemEmpty = 1747;
constexpr int kErrOrderByte = 1165;
constexpr int kErrWordLength = 1166;

constexpr int kMaxItemDigits = 15;
// Bytes of the source text, including the quotes of a quoted value.
constexpr int kMaxItemText = 128;
constexpr int kMaxItemNumberText = 31;
constexpr uint8_t kBackQuote = 0x60;

// The digit limits count leading zeros too, so "%0000080" fails on its length although its value
// is 80.
constexpr int kMaxPrecisionDigits = 6;
constexpr int kMaxWeightDigits = 6;
constexpr int kMaxWeight = 32767;
constexpr int kMaxRangeDigits = 15;
constexpr int kMaxDelimiter = 32;
constexpr long kMaxField = 65535;

// Bytes that are the same for every kind.
constexpr uint8_t kOrChar = 0x2B;
constexpr uint8_t kAndChar = 0x2A;
constexpr uint8_t kNotChar = 0x2D;
constexpr uint8_t kSpecialNotChar = 0x23;
constexpr uint8_t kApostrophe = 0x27;
constexpr uint8_t kUnitS = 'S';
constexpr uint8_t kUnitF = 'F';

// Indexed by the kQo positions. ScanWordOptions walks these positions upward and treats higher
// ones as later options, so their order is part of the query syntax and not just a table layout.
constexpr uint8_t kDefaultOptions[kQoCount] = {0x25, 0x40, 0x23, 0x3C, 0x24, 0x2F, 0x20, 0x28, 0x29};

// For these kinds the start option character also ends a plain word, and the start option is
// stored. For the others it is an ordinary character inside a plain word.
bool IsHangulKind(CodePageKind k) { return k == kCpEucKr || k == kCpEbcdicKorean || k == kCpUtf8; }

// One special character as a unit of the condition's kind.
struct CharUnit {
  // Only the first width bytes count; what follows them is zero fill from Make.
  uint8_t bytes[kMaxUnitWidth];
  uint32_t key;  // the bytes packed, as UnitKey packs a unit
  bool valid;    // the byte converts into exactly one unit
};

// The bytes of a unit of width 2 or 3 packed into one integer.
inline uint32_t UnitKey(const uint8_t* u, int width) {
  // Lets a unit be compared as one integer: bytes 0x12 0x34 give 0x3412. The third byte is read
  // for width 3 only, so a key means something only next to keys built with the same width.
  uint32_t k = static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8;
  if (width == 3) k |= static_cast<uint32_t>(u[2]) << 16;
  return k;
}

// The special characters of one scan, converted once.
class QueryChars {
 public:
  // Makes room only. The character units stay unset until an object built from a code page is
  // assigned over this one, as QueryCharsCache and CharsFor do before use.
  QueryChars() = default;
  explicit QueryChars(CodePageInfo cp) : width_(vktUnitWidth(cp)) {
    // The option bytes go through vktToInternal once here, so the scan loops compare units and
    // need no conversion per character.
    for (int i = 0; i < kQoCount; ++i) Make(cp, static_cast<uint8_t>(vktQueryOptionChar(cp.kind, i)), &option_[i]);
    Make(cp, static_cast<uint8_t>(vktQuoteChar(cp.kind)), &quote_);
    Make(cp, static_cast<uint8_t>(vktNotChar(cp.kind)), &all_docs_);
    Make(cp, kApostrophe, &apostrophe_);
    Make(cp, kOrChar, &or_);
    Make(cp, kAndChar, &and_);
    Make(cp, kNotChar, &not_);
    Make(cp, kSpecialNotChar, &special_not_);
    Make(cp, kUnitS, &s_);
    Make(cp, kUnitF, &f_);
    hangul_ = IsHangulKind(cp.kind);
  }

  int width() const { return width_; }
  // A character with no single-unit form in this code page matches nothing, so its syntax is
  // simply absent there. The valid test has to come first because Make fills in a key even for
  // such a character.
  bool Is(const uint8_t* u, const CharUnit& c) const { return c.valid && UnitKey(u, width_) == c.key; }
  bool IsOption(const uint8_t* u, int pos) const { return Is(u, option_[pos]); }
  bool IsBlank(const uint8_t* u) const { return vktIsBlankUnit(u, width_); }
  // A stop character of a word token.
  bool IsStop(const uint8_t* u) const {
    // Only option characters, blank and parentheses end a token. Quotes, apostrophes and operator
    // characters do not, so "a+b" is one word and an operator has to stand apart from the word
    // before it. The start option character ends a token for the Hangul kinds only, which keeps
    // "and/or" one word elsewhere.
    const uint32_t k = UnitKey(u, width_);
    for (int i = 0; i < kQoCount; ++i) {
      if (option_[i].valid && option_[i].key == k && (i != kQoStart || hangul_)) return true;
    }
    return false;
  }
  // The unit letter 'S' or 'F' at u, else 0.
  char UnitLetter(const uint8_t* u) const {
    if (Is(u, s_)) return kUnitStrict;
    if (Is(u, f_)) return kUnitFuzzy;
    return 0;
  }

  const CharUnit& quote() const { return quote_; }
  const CharUnit& all_docs() const { return all_docs_; }
  const CharUnit& apostrophe() const { return apostrophe_; }
  const CharUnit& or_char() const { return or_; }
  const CharUnit& and_char() const { return and_; }
  const CharUnit& not_char() const { return not_; }
  const CharUnit& special_not() const { return special_not_; }

 private:
  void Make(CodePageInfo cp, uint8_t ch, CharUnit* out) const {
    uint8_t made[6] = {0};
    int len = 6;
    // len goes in as the room in made and comes back as the bytes written; the validity test below
    // relies on that.
    int rc = vktToInternal(cp, &ch, &ch + 1, nullptr, 0, made, &len, nullptr, nullptr);
    out->valid = rc == kConvOk && len == width_;
    std::memcpy(out->bytes, made, sizeof out->bytes);
    out->key = UnitKey(made, width_);
  }

  int width_ = 2;
  bool hangul_ = false;
  CharUnit option_[kQoCount];
  CharUnit quote_, all_docs_, apostrophe_, or_, and_, not_, special_not_, s_, f_;
};

// The characters of a kind, converted once per process.
class QueryCharsCache {
 public:
  QueryCharsCache() {
    // Kinds count from 1, so kind k sits at index k - 1.
    for (int k = 1; k <= kCpKindCount; ++k) {
      chars_[k - 1] = QueryChars(vktMakeCodePageInfo(static_cast<CodePageKind>(k)));
    }
  }
  const QueryChars& Get(CodePageInfo cp) const { return chars_[cp.kind - 1]; }

 private:
  QueryChars chars_[kCpKindCount];
};

// The special characters of cp: the cached ones when both kind bytes name
// the same kind (the search road), else converted now into scratch.
const QueryChars& CharsFor(CodePageInfo cp, QueryChars* scratch) {
  // Built on the first call, under the language's guarantee for local statics that one thread
  // builds while others wait, and only read afterwards.
  static const QueryCharsCache cache;
  // The range test protects the index kind - 1 in Get. When the conversion road is taken, the
  // result refers to the caller's scratch, which must live as long as the reference is used.
  if (cp.kind == cp.table_kind && cp.kind >= 1 && cp.kind <= kCpKindCount) return cache.Get(cp);
  *scratch = QueryChars(cp);
  return *scratch;
}

// Defaults of a word operand.
void MakeWord(PostfixElem* e, char type) {
  // Expects an element that was zeroed before: weight, stemming, the range fields and the flags
  // are not set here and count on being 0. Mask characters are given to text words only, since a
  // file name refuses the mask option.
  e->kind = kPfOperand;
  StructWord& wi = e->winfoX.wi;
  wi.type = type;
  wi.precision = 100;
  wi.casesens = 'N';
  wi.start_option = 0;
  if (type == kWordText) {
    wi.mask[0] = '*';
    wi.mask[1] = '?';
  }
}

// A word operand of the units [start, end): 102/1166 when it is longer than
// a word's length field holds.
int TextWord(PostfixElem* e, const uint8_t* start, const uint8_t* end, ApiStatus* st) {
  // The length is in bytes, so "cats" takes 8 at width 2. The word is not copied: wordp points at
  // the units passed in, and the check comes before the narrowing to 16 bits.
  if (end - start > kVktMaxWordBytes) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrWordLength);
    return -1;
  }
  MakeWord(e, kWordText);
  e->winfoX.wi.wordp = reinterpret_cast<const char*>(start);
  e->winfoX.wi.wordlen = static_cast<int16_t>(end - start);
  return 0;
}

// The operator the token [t, end) stands for, or false when it is none.
bool ParseOperator(const QueryChars& qc, const uint8_t* t, const uint8_t* end, CodePageInfo cp,
                   PostfixElem* e) {
  // Accepts an operator character, for AND up to three digits of value 0 to 32, then an optional S
  // or F, and nothing more. "*5S" is AND within distance 5 with unit S, while "*33", "+x" and
  // "*5Sa" return false and are read as words by the caller.
  const int w = qc.width();
  const int n = static_cast<int>((end - t) / w);
  int16_t kind;
  char letter;
  if (qc.Is(t, qc.or_char())) {
    kind = kPfOr;
    letter = kOpOr;
  } else if (qc.Is(t, qc.and_char())) {
    kind = kPfAnd;
    letter = kOpAnd;
  } else if (qc.Is(t, qc.not_char())) {
    kind = kPfNot;
    letter = kOpNot;
  } else if (qc.Is(t, qc.special_not())) {
    kind = kPfSpecialNot;
    letter = kOpNot;
  } else {
    return false;
  }
  int i = 1;
  // -1 stands for no digits, which keeps a plain "*" apart from "*0"; the latter becomes
  // kPfAndUnit with distance 0.
  int distance = -1;
  if (kind == kPfAnd) {
    int digits = 0, value = 0;
    // Reads up to four digits although three are allowed, so that a fourth is noticed: "*005" is
    // distance 5, "*0005" is no operator.
    while (i < n && digits < 4) {
      int c = vktUnitCharValue(cp, t + i * w);
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
      ++digits;
      ++i;
    }
    if (digits > 3 || (digits > 0 && value > 32)) return false;
    if (digits > 0) distance = value;
  }
  char unit = 0;
  if (i < n) {
    unit = qc.UnitLetter(t + i * w);
    if (unit == 0) return false;
    ++i;
  }
  if (i != n) return false;
  // The element is written only once the whole token has been accepted, because on false the
  // caller goes on to fill the same element as a word.
  e->kind = kind;
  e->op.op = letter;
  e->unit = unit;
  if (distance >= 0) {
    e->kind = kPfAndUnit;
    e->op.op = kOpAndUnit;
    e->op.op_dlmno = static_cast<int16_t>(distance);
  }
  return true;
}

// A run of decimal digits read in 64 bits, saturating, so that no long
// run wraps into an accepted value.
struct Digits {
  // Goes on counting after the value saturates, so that callers can limit the length and the value
  // separately.
  int count = 0;     // digits read
  int64_t value = 0;
};

// Far above the limits the values are checked against, yet low enough that one more step of value
// * 10 + 9 stays inside 64 bits.
constexpr int64_t kSaturated = INT64_C(1) << 53;

// Reads the digits at p (units of width w) up to end; *after is the first
// unit that is not a digit.
Digits ReadDigits(CodePageInfo cp, const uint8_t* p, const uint8_t* end, int w,
                  const uint8_t** after) {
  // Zero digits is not an error here: count is 0 and *after equals p. Callers have to test count
  // where a number is required.
  Digits d;
  while (p + w <= end) {
    const int c = vktUnitCharValue(cp, p);
    if (c < '0' || c > '9') break;
    d.value = d.value >= kSaturated ? kSaturated : d.value * 10 + (c - '0');
    ++d.count;
    p += w;
  }
  *after = p;
  return d;
}

// Clamps the upper side only, which is enough because digit runs have no sign. A range bound of
// 99999999999 becomes INT32_MAX.
int32_t SaturateInt32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

// One word option's value [v, vend) in units.
struct OptionValue {
  // The first unit after the option character. The value may be empty, with v equal to vend, so
  // parsers check units() before they use at().
  const uint8_t* v;
  const uint8_t* vend;
  int w;
  long units() const { return static_cast<long>((vend - v) / w); }
  const uint8_t* at(long i) const { return v + i * w; }
};

// Option letters and punctuation are compared as units, so they are
// case-significant ("%stem" is no stemming option).
bool IsLetter(CodePageInfo cp, const uint8_t* u, char letter) {
  // The comparison reports a match as 0, in the manner of memcmp.
  return vktUnitEqualsChar(cp, u, static_cast<uint8_t>(letter)) == 0;
}

// Records an option failure: the status, and with the text trace on the
// option's title and its value.
int OptionError(ApiStatus* st, int retcode, int errcode, const char* title, const OptionValue& ov) {
  // Returns -1 so that a parser can return the call directly. A null title leaves out the trace,
  // as the range option does.
  vktSetStatus(st, retcode, errcode);
  if (title != nullptr && vktTextTraceOn()) {
    vktTrace(stderr, title, "startp", ov.v, static_cast<int>(ov.vend - ov.v));
  }
  return -1;
}

// A file name refuses the precision, case, mask and start options but accepts a range and a
// weight.
bool IsFileName(const PostfixElem* e) { return e->winfoX.wi.type == kWordBackref; }

// "%": STEM, or an optional "_" and 1..6 digits of value 1..100.
int vktOptPrecision(const OptionValue& ov, PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  static const char kTitle[] = "Precision error!";
  StructWord& wi = e->winfoX.wi;
  if (IsFileName(e)) return OptionError(st, VKT_RC_BACKREF_NAME, kErrPrecisionFile, kTitle, ov);
  // The length is tested first so that the four reads stay inside the value. STEM sets the
  // precision to 100 and returns before any digit is looked for.
  if (ov.units() == 4 && IsLetter(cp, ov.at(0), 'S') && IsLetter(cp, ov.at(1), 'T') &&
      IsLetter(cp, ov.at(2), 'E') && IsLetter(cp, ov.at(3), 'M')) {
    wi.precision = 100;
    wi.stemming = 1;
    return 0;
  }
  // Works on a copy so that a failure still traces the whole value, the "_" included. "%_80" gives
  // precision 80 with collect_flag set.
  OptionValue digits = ov;
  bool collect = false;
  if (digits.units() > 0 && IsLetter(cp, digits.v, '_')) {
    collect = true;
    digits.v += ov.w;
  }
  if (digits.units() > kMaxPrecisionDigits) {
    return OptionError(st, VKT_RC_MATCH_LEVEL, kErrPrecisionLength, kTitle, ov);
  }
  const uint8_t* after;
  Digits d = ReadDigits(cp, digits.v, digits.vend, ov.w, &after);
  if (after != digits.vend) return OptionError(st, VKT_RC_MATCH_LEVEL, kErrPrecisionDigit, kTitle, ov);
  // A bare "%" or "%_" has passed the two checks above and is refused here by its digit count of
  // 0.
  if (d.count == 0 || d.value < 1 || d.value > 100) {
    return OptionError(st, VKT_RC_MATCH_LEVEL, kErrPrecisionValue, kTitle, ov);
  }
  wi.precision = static_cast<int16_t>(d.value);
  if (collect) wi.collect_flag = 1;
  return 0;
}

// "@": "F" and a field number 1..65535; a delimiter number 0..32; or a
// delimiter number, "_" and a list of ranges "a", "a-b" joined by ",".
int vktOptRange(const OptionValue& ov, PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  StructWord& wi = e->winfoX.wi;
  const int w = ov.w;
  const uint8_t* after;
  // "@F12" sets the field number alone and leaves the delimiter fields untouched. "@F40000" is
  // stored as -25536, so a reader has to convert it back through uint16_t to get 40000.
  if (ov.units() > 0 && IsLetter(cp, ov.v, 'F')) {
    Digits d = ReadDigits(cp, ov.v + w, ov.vend, w, &after);
    if (after != ov.vend || d.count == 0 || d.count > kMaxRangeDigits || d.value < 1 || d.value > kMaxField) {
      return OptionError(st, VKT_RC_FIELD, kErrRangeNumber, nullptr, ov);
    }
    // Field numbers above 32767 keep their 16 bits.
    wi.fld_number = static_cast<int16_t>(static_cast<uint16_t>(d.value));
    return 0;
  }
  // The delimiter number ends at the first non-digit. "@3" stops at the end of the value,
  // "@3_2,5-7" stops at the "_" and goes on to the list.
  Digits n = ReadDigits(cp, ov.v, ov.vend, w, &after);
  if (n.count == 0) return OptionError(st, VKT_RC_RANGE, kErrRangeNumber, nullptr, ov);
  if (n.value > kMaxDelimiter) return OptionError(st, VKT_RC_RANGE, kErrRangeValue, nullptr, ov);
  if (after == ov.vend) {
    wi.range_dlmno = static_cast<int16_t>(n.value);
    // -1 marks a delimiter number without a list, as opposed to a positive count that comes with a
    // range pointer.
    wi.rangenum = -1;
    return 0;
  }
  if (!IsLetter(cp, after, '_') || after + w == ov.vend) {
    return OptionError(st, VKT_RC_RANGE, kErrRangeList, nullptr, ov);
  }
  // Parse the list twice: first to check it and count the ranges, then to
  // fill the allocated list.
  DelimRange* list = nullptr;
  int count = 0;
  // Both passes read the same units, so a malformed list fails in the first pass, before anything
  // is allocated. For "3_2,5-7" the first pass counts two ranges and the second stores {2,2} and
  // {5,7}.
  for (int pass = 0; pass < 2; ++pass) {
    const uint8_t* p = after + w;
    int k = 0;
    for (;;) {
      int32_t bounds[2];
      int numbers = 0;
      // Reads one number, or two joined by "-". A second "-" as in "1-2-3" is refused before a
      // third number could run past bounds.
      for (;;) {
        const uint8_t* q;
        Digits d = ReadDigits(cp, p, ov.vend, w, &q);
        if (d.count == 0) return OptionError(st, VKT_RC_RANGE, kErrRangeEmpty, nullptr, ov);
        if (d.count > kMaxRangeDigits) return OptionError(st, VKT_RC_RANGE, kErrRangeLong, nullptr, ov);
        bounds[numbers++] = SaturateInt32(d.value);
        p = q;
        if (p == ov.vend || !IsLetter(cp, p, '-')) break;
        if (numbers == 2) return OptionError(st, VKT_RC_RANGE, kErrRangeDash, nullptr, ov);
        p += w;
      }
      // A single number is stored as a range that starts and ends at it, so users of the list see
      // one form.
      if (numbers == 1) bounds[1] = bounds[0];
      if (list != nullptr) list[k] = DelimRange{bounds[0], bounds[1]};
      ++k;
      if (p == ov.vend) break;
      if (!IsLetter(cp, p, ',')) {
        std::free(list);
        return OptionError(st, VKT_RC_RANGE, kErrRangeSeparator, nullptr, ov);
      }
      p += w;
      if (p == ov.vend) return OptionError(st, VKT_RC_RANGE, kErrRangeTrailing, nullptr, ov);
    }
    if (pass == 0) {
      count = k;
      list = static_cast<DelimRange*>(std::calloc(static_cast<size_t>(count), sizeof(DelimRange)));
      if (list == nullptr) {
        vktSetStatus(st, VKT_RC_MEMORY, kErrRangeMemory);
        return -1;
      }
    }
  }
  // The word is changed only after the whole list has been read. With owns_ranges set the element
  // holds a calloc'd list, to be released with free when the element is dropped.
  wi.range_dlmno = static_cast<int16_t>(n.value);
  wi.rangenum = count;
  wi.range = list;
  e->owns_ranges = 1;
  return 0;
}

// "#": "C" or "N".
int vktOptCase(const OptionValue& ov, PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  static const char kTitle[] = "Casesens error!";
  if (IsFileName(e)) return OptionError(st, VKT_RC_BACKREF_NAME, kErrCaseFile, kTitle, ov);
  // Refuses a bare "#" as well as "#CN".
  if (ov.units() != 1) return OptionError(st, VKT_RC_CASE_PARAM, kErrCaseLength, kTitle, ov);
  if (IsLetter(cp, ov.v, 'C')) {
    e->winfoX.wi.casesens = 'C';
  } else if (IsLetter(cp, ov.v, 'N')) {
    e->winfoX.wi.casesens = 'N';
  } else {
    return OptionError(st, VKT_RC_CASE_PARAM, kErrCaseValue, kTitle, ov);
  }
  return 0;
}

// "<": two different mask characters and ">".
int vktOptMask(const OptionValue& ov, PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  static const char kTitle[] = "Mask char error!";
  if (IsFileName(e)) return OptionError(st, VKT_RC_BACKREF_NAME, kErrMaskFile, kTitle, ov);
  // The value reaches the parser already cut at a blank, a parenthesis or a later option
  // character, so none of these can serve as a mask character: "<$?>" arrives here empty and fails
  // on its length.
  if (ov.units() != 3) return OptionError(st, VKT_RC_MASK, kErrMaskLength, kTitle, ov);
  if (!IsLetter(cp, ov.at(2), '>')) return OptionError(st, VKT_RC_MASK, kErrMaskClose, kTitle, ov);
  if (std::memcmp(ov.at(0), ov.at(1), static_cast<size_t>(ov.w)) == 0) {
    return OptionError(st, VKT_RC_MASK, kErrMaskEqual, kTitle, ov);
  }
  // The mask is kept twice: as whole units, cleared first so that bytes beyond the width are zero,
  // and as the single characters in wi.mask. The units stay zero when no mask option is given,
  // while MakeWord still sets the default characters.
  PlanWord& pw = e->winfoX;
  for (int m = 0; m < 2; ++m) {
    std::memset(pw.mask_unit[m], 0, sizeof pw.mask_unit[m]);
    std::memcpy(pw.mask_unit[m], ov.at(m), static_cast<size_t>(ov.w));
    pw.wi.mask[m] = static_cast<char>(vktUnitCharValue(cp, ov.at(m)));
  }
  return 0;
}

// "$": up to 6 digits (none is 0), value 0..32767.
int vktOptWeight(const OptionValue& ov, PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  static const char kTitle[] = "Weight error!";
  const uint8_t* after;
  // A bare "$" is accepted: no digits are read, after equals vend, and the weight is 0.
  Digits d = ReadDigits(cp, ov.v, ov.vend, ov.w, &after);
  if (ov.units() > kMaxWeightDigits || after != ov.vend) {
    return OptionError(st, VKT_RC_WEIGHT, kErrWeightText, kTitle, ov);
  }
  if (d.value > kMaxWeight) return OptionError(st, VKT_RC_WEIGHT, kErrWeightValue, kTitle, ov);
  e->winfoX.wi.weight = static_cast<int16_t>(d.value);
  return 0;
}

// "/": "S", the start option of the Hangul kinds; other kinds keep 0.
int vktOptStart(const OptionValue& ov, PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  static const char kTitle[] = "Start option error!";
  if (IsFileName(e)) return OptionError(st, VKT_RC_BACKREF_NAME, kErrStartFile, kTitle, ov);
  if (ov.units() != 1) return OptionError(st, VKT_RC_START_OPTION, kErrStartLength, kTitle, ov);
  if (!IsLetter(cp, ov.v, 'S')) return OptionError(st, VKT_RC_START_OPTION, kErrStartValue, kTitle, ov);
  // The value has been checked by now for all kinds, so a wrong start option is an error even
  // where a right one has no effect.
  if (IsHangulKind(cp.kind)) e->winfoX.wi.start_option = 'S';
  return 0;
}

using OptionParser = int (*)(const OptionValue&, PostfixElem*, CodePageInfo, ApiStatus*);
// Called by kQo position, so the order must follow the positions from precision to start.
constexpr OptionParser kOptionParsers[kQoStart + 1] = {vktOptPrecision, vktOptRange, vktOptCase,
                                                       vktOptMask,      vktOptWeight, vktOptStart};

// Word options after a word or file name at p. Each option character, in
// the order % @ # < $ / and at most once, takes the value up to the next
// later option character, blank or parenthesis; anything else after the
// word starts the next token.
int ScanWordOptions(const QueryChars& qc, uint8_t* p, const uint8_t* end, uint8_t** next,
                    PostfixElem* e, CodePageInfo cp, ApiStatus* st) {
  const int w = qc.width();
  // The position only moves forward, so options must come in this order. In "cat%80@3$5" the
  // values are 80, 3 and 5. An earlier or repeated option character does not end a value: "$5%80"
  // hands "5%80" to the weight parser, which refuses it.
  for (int opt = kQoPrecision; opt <= kQoStart; ++opt) {
    if (p + w > end || !qc.IsOption(p, opt)) continue;
    uint8_t* v = p + w;
    uint8_t* vend = v;
    for (; vend + w <= end; vend += w) {
      bool stop = qc.IsBlank(vend) || qc.IsOption(vend, kQoOpen) || qc.IsOption(vend, kQoClose);
      for (int later = opt + 1; !stop && later <= kQoStart; ++later) stop = qc.IsOption(vend, later);
      if (stop) break;
    }
    if (kOptionParsers[opt](OptionValue{v, vend, w}, e, cp, st) != 0) return -1;
    p = vend;
  }
  *next = p;
  return 0;
}

}  // namespace

// The result is a plain char, so bytes above 0x7F may come out negative; the scanner casts to
// uint8_t before it converts them. A position outside the table gives 0.
char vktQueryOptionChar(CodePageKind kind, int position) {
  if (position < 0 || position >= kQoCount) return 0;
  if (position == kQoRange) {
    if (kind == kCpEbcdicTurkish) return static_cast<char>(0xAE);
    if (kind == kCpEbcdicNordic) return static_cast<char>(0xEC);
  } else if (position == kQoCase) {
    if (kind == kCpEbcdicNordic) return static_cast<char>(0x63);
  } else if (position == kQoWeight) {
    if (kind == kCpEbcdicKana) return static_cast<char>(0xE0);
    if (kind == kCpEbcdicTurkish) return static_cast<char>(0xAD);
    if (kind == kCpEbcdicNordic) return static_cast<char>(0x67);
  }
  return static_cast<char>(kDefaultOptions[position]);
}

char vktItemOptionChar(CodePageKind kind, int position) {
  // Item positions start at the case option, so item position 0 is query position kQoCase and the
  // last one is kQoClose.
  if (position < 0 || position > kQoClose - kQoCase) return 0;
  return vktQueryOptionChar(kind, position + kQoCase);
}

char vktQuoteChar(CodePageKind kind) {
  return kind == kCpEbcdicTurkish ? static_cast<char>(0xFC) : static_cast<char>(0x22);
}

// The scanner uses this character as the mark for all documents. The NOT operator is a different
// one, kNotChar, which does not depend on the kind.
char vktNotChar(CodePageKind kind) {
  switch (kind) {
    case kCpEbcdicLatin1:
    case kCpEbcdicLatin2:
    case kCpEbcdicCyrillic:
    case kCpEbcdicTurkish:
    case kCpEbcdicGreek:
    case kCpEbcdicNordic:
      return static_cast<char>(0x4F);
    default:
      return static_cast<char>(0x21);
  }
}

// Must stay equal to kBackQuote, which vktScanQueryItems looks for.
char vktItemQuoteChar() { return static_cast<char>(0x60); }

// Finds the source bytes behind a range of units by walking the source one character at a time and
// counting one unit for each, with shift bytes counting for none. This holds only if units points
// at the first unit made from this text and later edits kept the units in place. With width 2, a
// range starting 6 bytes in begins after three characters.
void vktSourceSpan(CodePageInfo cp, const uint8_t* text, const uint8_t* text_end,
                   const uint8_t* units, const uint8_t* range_start, const uint8_t* range_end,
                   NormFlags flags, const uint8_t** first, int* length) {
  const int w = vktUnitWidth(cp);
  uint8_t shift = 0;
  const uint8_t* tfirst;
  const uint8_t* tend;
  // Leading and trailing blanks have no units to count, so the walk starts at the trimmed text, in
  // the shift state the trim leaves behind.
  vktTrimBlanks(text, text_end, cp, flags, &tfirst, &tend, &shift);
  // A text of blanks alone gives an empty span at its end, which callers see as length 0.
  if (tfirst == nullptr) {
    *first = text_end;
    *length = 0;
    return;
  }
  const uint8_t ctrl_blank = (flags & kNormControlBlank) ? 1 : 0;
  const uint8_t* p = tfirst;
  // Steps over n units' worth of characters.
  auto step = [&](long n) {
    // Stops at the end of the trimmed text, so a range that reaches beyond it is cut short.
    while (n > 0 && p < tend) {
      const uint8_t* nx = p;
      char cls = vktNextCharClass(cp.kind, p, &nx, tend, nullptr, ctrl_blank, &shift);
      // Moves on by at least one byte, so the loop ends even if the classifier does not advance.
      p = nx > p ? nx : p + 1;
      if (cls != 'S') --n;
    }
  };
  step((range_start - units) / w);
  // Shift bytes before the first character of the range belong to no unit.
  while (p < tend) {
    const uint8_t* nx = p;
    // Looks ahead with a copy of the shift state and commits it only when the character proves to
    // be a shift byte.
    uint8_t s = shift;
    if (vktNextCharClass(cp.kind, p, &nx, tend, nullptr, ctrl_blank, &s) != 'S') break;
    shift = s;
    p = nx > p ? nx : p + 1;
  }
  const uint8_t* start = p;
  // Shift bytes between characters of the range are inside the span; those after its last
  // character are not, since the count has run out by then.
  step((range_end - range_start) / w);
  *first = start;
  *length = static_cast<int>(p - start);
}

int vktScanQuery(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                 CodePageInfo cp, const char* extra, const uint8_t* text_start, ApiStatus* st) {
  // Wipes whatever the element held, so a range list it owned must be released before the element
  // is reused.
  vktZeroBytes(elem, sizeof *elem);
  QueryChars scratch;
  const QueryChars& qc = CharsFor(cp, &scratch);
  const int w = qc.width();
  uint8_t* p = cursor;
  while (p + w <= end && qc.IsBlank(p)) p += w;
  // A remainder shorter than one unit counts as the end of the query.
  if (p + w > end) {
    elem->kind = kPfEnd;
    *next = p;
    return 0;
  }

  // A quoted word: to the next quote that is not doubled.
  if (qc.Is(p, qc.quote())) {
    // r reads and out writes, which removes the doubling in place: "a""b" becomes the three units
    // a"b. Units after the closing quote do not move, so later tokens keep their distance from
    // text_start, which vktSourceSpan depends on.
    uint8_t* start = p + w;
    uint8_t* r = start;
    uint8_t* out = start;
    for (;;) {
      if (r + w > end) {
        vktSetStatus(st, VKT_RC_QUOTE, kErrQuote);
        return -1;
      }
      if (qc.Is(r, qc.quote())) {
        // A quote that is the last unit, or is followed by something else, closes the word.
        if (r + 2 * w > end || !qc.Is(r + w, qc.quote())) break;
        r += w;  // a doubled quote: keep one
      }
      if (out != r) std::memmove(out, r, static_cast<size_t>(w));
      out += w;
      r += w;
    }
    // An empty pair of quotes is refused, with the same errcode as a missing closing quote.
    if (out == start) {
      vktSetStatus(st, VKT_RC_QUOTE, kErrQuote);
      return -1;
    }
    if (TextWord(elem, start, out, st) != 0) return -1;
    return ScanWordOptions(qc, r + w, end, next, elem, cp, st);
  }

  // A file name in apostrophes, taken from the caller's bytes.
  if (qc.Is(p, qc.apostrophe())) {
    // The next apostrophe closes the name; unlike quotes, a doubled one is not taken as part of
    // it.
    uint8_t* start = p + w;
    uint8_t* r = start;
    while (r + w <= end && !qc.Is(r, qc.apostrophe())) r += w;
    if (r + w > end || r == start) {
      vktSetStatus(st, VKT_RC_BACKREF_NAME, kErrFileNameQuote);
      return -1;
    }
    // extra is the source text from which the units at text_start were made, ended by a zero byte.
    // The name points into it, in the caller's own encoding, and is not copied.
    const uint8_t* text = reinterpret_cast<const uint8_t*>(extra);
    const uint8_t* first;
    int len;
    vktSourceSpan(cp, text, text + std::strlen(extra), text_start, start, r, kNormFullKey, &first,
                  &len);
    if (len < 1 || len > kMaxFileName) {
      vktSetStatus(st, VKT_RC_BACKREF_NAME, kErrFileNameLength);
      return -1;
    }
    MakeWord(elem, kWordBackref);
    elem->winfoX.wi.wordp = reinterpret_cast<const char*>(first);
    elem->winfoX.wi.wordlen = static_cast<int16_t>(len);
    return ScanWordOptions(qc, r + w, end, next, elem, cp, st);
  }

  if (qc.IsOption(p, kQoOpen) || qc.IsOption(p, kQoClose)) {
    elem->kind = qc.IsOption(p, kQoOpen) ? kPfOpen : kPfClose;
    *next = p + w;
    return 0;
  }

  // A token: this character and everything up to the next stop character.
  uint8_t* tok_end = p + w;
  while (tok_end + w <= end && !qc.IsStop(tok_end)) tok_end += w;
  const long units = (tok_end - p) / w;

  // Only the mark alone or with one unit letter means all documents; "!abc" goes on and becomes a
  // word. "!S" yields two elements over two calls: the operand now, then "#S" as Special_Not with
  // unit S, because *next stays at the rewritten unit.
  if (qc.Is(p, qc.all_docs()) && (units == 1 || (units == 2 && qc.UnitLetter(p + w) != 0))) {
    MakeWord(elem, kWordAllDocs);
    // The text reads on as "#" (with the same unit letter): all documents
    // Special_Not what follows.
    std::memcpy(p, qc.special_not().bytes, static_cast<size_t>(w));
    *next = p;
    return 0;
  }
  // Operators are tried before words, so a lone "+" can be searched for only in quotes.
  if (ParseOperator(qc, p, tok_end, cp, elem)) {
    *next = tok_end;
    return 0;
  }
  if (TextWord(elem, p, tok_end, st) != 0) return -1;
  return ScanWordOptions(qc, tok_end, end, next, elem, cp, st);
}

// ---------------------------------------------------------------------------
// Item conditions in back quotes.

namespace {

// The quote that closes a quoted text starting at p (after its opening
// quote): the next quote that is not doubled; nullptr when there is none.
const uint8_t* ClosingQuote(const QueryChars& qc, const uint8_t* p, const uint8_t* end) {
  // Leaves the text as it is, doubled quotes included, because the item text is later located in
  // the source by counting units.
  const int w = qc.width();
  while (p + w <= end) {
    if (qc.Is(p, qc.quote())) {
      if (p + 2 * w <= end && qc.Is(p + w, qc.quote())) {
        p += 2 * w;
        continue;
      }
      return p;
    }
    p += w;
  }
  return nullptr;
}

// Item options after a text value: "#" then "<", each at most once; a value
// runs to the next later item option character.
int ScanItemOptions(const QueryChars& qc, CodePageInfo cp, const uint8_t* p, const uint8_t* end,
                    ItemCond* item, ApiStatus* st) {
  const int w = qc.width();
  // Positions of vktItemOptionChar: case, mask, weight, start option, blank.
  const int kinds[2] = {kQoCase, kQoMask};
  // Case comes before mask and the position moves forward only. In "#C<%_>" the case value ends at
  // the "<", but with the two swapped the "#C" is swallowed by the mask value, which then fails on
  // its length.
  for (int k = 0; k < 2; ++k) {
    const int opt = kinds[k];
    if (p + w > end || !qc.IsOption(p, opt)) continue;
    const uint8_t* v = p + w;
    const uint8_t* vend = v;
    for (; vend + w <= end; vend += w) {
      bool stop = qc.IsBlank(vend);
      for (int later = opt + 1; !stop && later <= kQoStart; ++later) stop = qc.IsOption(vend, later);
      if (stop) break;
    }
    const OptionValue ov{v, vend, w};
    if (opt == kQoCase) {
      static const char kTitle[] = "Casesens error!";
      if (ov.units() != 1) return OptionError(st, VKT_RC_CASE_PARAM, kErrItemCaseLength, kTitle, ov);
      if (IsLetter(cp, v, 'C')) {
        item->char_casesens = 'C';
      } else if (IsLetter(cp, v, 'N')) {
        item->char_casesens = 'N';
      } else {
        return OptionError(st, VKT_RC_CASE_PARAM, kErrItemCaseValue, kTitle, ov);
      }
    } else {
      static const char kTitle[] = "Mask char error!";
      if (ov.units() != 3) return OptionError(st, VKT_RC_MASK, kErrItemMaskLength, kTitle, ov);
      if (!IsLetter(cp, ov.at(2), '>')) return OptionError(st, VKT_RC_MASK, kErrItemMaskClose, kTitle, ov);
      if (std::memcmp(ov.at(0), ov.at(1), static_cast<size_t>(w)) == 0) {
        return OptionError(st, VKT_RC_MASK, kErrItemMaskEqual, kTitle, ov);
      }
      // Only the single characters are kept here; ItemCond gets no whole mask units as a word
      // does.
      item->char_mask[0] = static_cast<char>(vktUnitCharValue(cp, ov.at(0)));
      item->char_mask[1] = static_cast<char>(vktUnitCharValue(cp, ov.at(1)));
    }
    p = vend;
  }
  return 0;
}

// A text item value at [p, end): quoted ("..." with doubled quotes; the
// quotes stay in the value) or up to the first item option character.
int vktScanItemText(const QueryChars& qc, CodePageInfo cp, const uint8_t* p, const uint8_t* end,
                    const char* extra, const uint8_t* text_start, ItemCond* item, ApiStatus* st) {
  const int w = qc.width();
  if (p + w > end) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemTextEmpty);
    return -1;
  }
  // Defaults come first, since ScanItemOptions at the end overwrites only what the text names.
  item->char_precision = 100;
  item->char_casesens = 'N';
  item->char_mask[0] = '*';
  item->char_mask[1] = '?';
  const uint8_t* vend = p;
  if (qc.Is(p, qc.quote())) {
    vend = ClosingQuote(qc, p + w, end);
    // Tests for a missing closing quote and for an empty pair of quotes together.
    if (vend == nullptr || vend == p + w) {
      vktSetStatus(st, VKT_RC_QUOTE, kErrItemTextQuote);
      return -1;
    }
    vend += w;  // the closing quote stays in the value
  } else {
    // An unquoted value also stops at the weight and start option characters, so a text that
    // contains one of these has to be quoted.
    for (; vend + w <= end; vend += w) {
      bool stop = qc.IsBlank(vend);
      for (int opt = kQoCase; !stop && opt <= kQoStart; ++opt) stop = qc.IsOption(vend, opt);
      if (stop) break;
    }
  }
  const uint8_t* text = reinterpret_cast<const uint8_t*>(extra);
  const uint8_t* first;
  int len;
  // An unquoted value that stops at once, as in "T2=#C", gives a span of length 0 and is refused
  // below.
  vktSourceSpan(cp, text, text + std::strlen(extra), text_start, p, vend, kNormFullKey, &first, &len);
  if (len < 1 || len > kMaxItemText) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemTextLength);
    return -1;
  }
  item->char_ptr = reinterpret_cast<const char*>(first);
  item->char_len = static_cast<int16_t>(len);
  return ScanItemOptions(qc, cp, vend, end, item, st);
}

// A number of a numeric item value at *p: digits and "." (at most 31
// characters), read as a decimal number whatever the process locale.
bool ReadItemNumber(CodePageInfo cp, const uint8_t** p, const uint8_t* end, int w, double* value) {
  char text[kMaxItemNumberText + 1];
  int n = 0;
  const uint8_t* q = *p;
  // The length limit ends the number without an error; a 32nd character is left for the caller,
  // which finds it out of place.
  while (q + w <= end && n < kMaxItemNumberText) {
    const int c = vktUnitCharValue(cp, q);
    if (!((c >= '0' && c <= '9') || c == '.')) break;
    text[n++] = static_cast<char>(c);
    q += w;
  }
  if (n == 0) return false;
  // Works on a pointer range, so text needs no closing zero byte.
  const std::from_chars_result r = std::from_chars(text, text + n, *value);
  if (r.ec != std::errc() || r.ptr != text + n) {
    // A text that is no number ("." alone, "1.2.3") reads as far as it
    // goes; what is left over is a character out of place.
    if (r.ptr == text) return false;
    // One character of text came from one unit, so the index in text gives the unit to go back to.
    // "1.2.3" yields 1.2 and leaves *p at the second ".", where the caller reports its own error.
    q = *p + (r.ptr - text) * w;
    if (r.ec == std::errc::result_out_of_range) *value = HUGE_VAL;
  }
  *p = q;
  return true;
}

// A numeric item value: one number, or a bracketed range.
int vktScanItemRange(CodePageInfo cp, const uint8_t* p, const uint8_t* end, int w, ItemCond* item,
                     ApiStatus* st) {
  // Sets the status and gives -1. A character that is absent and one that is wrong have separate
  // errcodes below, which is why the end test comes before the letter test.
  auto fail = [st](int errcode) {
    vktSetStatus(st, VKT_RC_SYNTAX, errcode);
    return -1;
  };
  if (p + w > end) return fail(kErrRangeEmptyValue);
  const bool open_round = IsLetter(cp, p, '(');
  const bool open_square = IsLetter(cp, p, '[');
  if (!open_round && !open_square) {
    double v;
    if (!ReadItemNumber(cp, &p, end, w, &v)) return fail(kErrRangeNoNumber);
    if (p != end) return fail(kErrRangeTrailingText);
    // A single number is a range of one value, closed on both sides: "5" becomes 5 to 5.
    item->num_min_value = item->num_max_value = v;
    item->num_min_equal = item->num_max_equal = 'I';
    return 0;
  }
  // A round bracket excludes its bound and a square one includes it: "(5,10]" stores 5 with X and
  // 10 with I. Blanks are not skipped anywhere inside the range.
  item->num_min_equal = open_round ? 'X' : 'I';
  p += w;
  if (p + w > end) return fail(kErrRangeAfterOpen);
  if (IsLetter(cp, p, '*')) {
    // An open bound is stored as the most extreme finite double, so the converter gets a number on
    // both sides and needs no separate mark.
    item->num_min_value = -DBL_MAX;
    p += w;
  } else if (!ReadItemNumber(cp, &p, end, w, &item->num_min_value)) {
    return fail(kErrRangeNoLower);
  }
  if (p + w > end) return fail(kErrRangeNoComma);
  if (!IsLetter(cp, p, ',')) return fail(kErrRangeNotComma);
  p += w;
  if (p + w > end) return fail(kErrRangeAfterComma);
  if (IsLetter(cp, p, '*')) {
    item->num_max_value = DBL_MAX;
    p += w;
  } else if (!ReadItemNumber(cp, &p, end, w, &item->num_max_value)) {
    return fail(kErrRangeNoUpper);
  }
  if (p + w > end) return fail(kErrRangeNoClose);
  if (IsLetter(cp, p, ')')) {
    item->num_max_equal = 'X';
  } else if (IsLetter(cp, p, ']')) {
    item->num_max_equal = 'I';
  } else {
    return fail(kErrRangeNotClose);
  }
  p += w;
  if (p != end) return fail(kErrRangeTrailingText);
  return 0;
}

}  // namespace

// Takes the text between the back quotes, a kind letter, an item number, "=" and a value.
// "N12=(5,10]" gives a numeric condition on item 12 with that range; "T3=cat#C" gives a text
// condition on item 3 with case option C. The element must have been zeroed by the caller.
int vktScanItemCond(uint8_t* start, const uint8_t* end, PostfixElem* elem, CodePageInfo cp,
                    const char* extra, const uint8_t* text_start, ApiStatus* st) {
  QueryChars scratch;
  const QueryChars& qc = CharsFor(cp, &scratch);
  const int w = qc.width();
  const uint8_t* p = start;
  if (p + w > end) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemEmpty);
    return -1;
  }
  // A local work record: the scan functions fill it, and the converters turn it into the element's
  // word.
  ItemCond item{};
  if (IsLetter(cp, p, 'T')) {
    item.item_type = 'C';
  } else if (IsLetter(cp, p, 'N')) {
    item.item_type = 'N';
  } else {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemKind);
    return -1;
  }
  p += w;
  const uint8_t* after;
  Digits d = ReadDigits(cp, p, end, w, &after);
  if (d.count == 0) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemNoNumber);
    return -1;
  }
  // A 16th digit is no "=" below.
  if (d.count > kMaxItemDigits) after = p + kMaxItemDigits * w;
  p = after;
  if (p + w > end) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemNothingAfter);
    return -1;
  }
  if (!IsLetter(cp, p, '=')) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemNoEquals);
    return -1;
  }
  p += w;
  // Numbers beyond the 16-bit item number fail its range check instead of
  // wrapping onto another item.
  item.item_number = d.value > INT16_MAX ? int16_t{-1} : static_cast<int16_t>(d.value);
  PlanWord* word = &elem->winfoX;
  elem->kind = kPfOperand;
  if (item.item_type == 'C') {
    if (vktScanItemText(qc, cp, p, end, extra, text_start, &item, st) != 0) return -1;
    return vktConvertItemChar(cp, &item, 0, word, st);
  }
  if (vktScanItemRange(cp, p, end, w, &item, st) != 0) return -1;
  return vktConvertItemNum(cp, &item, 0, word, st);
}

int vktScanQueryItems(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                      CodePageInfo cp, const char* extra, const uint8_t* text_start, ApiStatus* st) {
  // Needed here as well as in vktScanQuery, because the end mark and item conditions are filled in
  // without going through that function.
  vktZeroBytes(elem, sizeof *elem);
  QueryChars scratch;
  const QueryChars& qc = CharsFor(cp, &scratch);
  const int w = qc.width();
  uint8_t* p = cursor;
  while (p + w <= end && qc.IsBlank(p)) p += w;
  if (p + w > end) {
    elem->kind = kPfEnd;
    *next = p;
    return 0;
  }
  // Blanks are already skipped, so vktScanQuery starts right at the token.
  if (!IsLetter(cp, p, static_cast<char>(kBackQuote))) {
    return vktScanQuery(p, end, elem, next, cp, extra, text_start, st);
  }
  uint8_t* start = p + w;
  uint8_t* q = start;
  // Finds the closing back quote before anything is parsed, so the condition is scanned with a
  // fixed end.
  for (;;) {
    if (q + w > end) {
      vktSetStatus(st, VKT_RC_SYNTAX, kErrItemQuote);
      return -1;
    }
    if (IsLetter(cp, q, static_cast<char>(kBackQuote))) break;
    if (qc.Is(q, qc.quote())) {
      // A quoted section: back quotes inside it do not count.
      uint8_t* closing = const_cast<uint8_t*>(ClosingQuote(qc, q + w, end));
      if (closing == nullptr) {
        vktSetStatus(st, VKT_RC_QUOTE, kErrItemSection);
        return -1;
      }
      // Stops on the closing quote; the step below moves past it.
      q = closing;
    }
    q += w;
  }
  if (q == start) {
    vktSetStatus(st, VKT_RC_SYNTAX, kErrItemQuote);
    return -1;
  }
  if (vktScanItemCond(start, q, elem, cp, extra, text_start, st) != 0) return -1;
  *next = q + w;
  return 0;
}

// ---------------------------------------------------------------------------
// Order strings, on bytes.

int vktScanOrder(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                 CodePageInfo, const char*, const uint8_t*, ApiStatus* st) {
  // The unnamed parameters give this function the same signature as the other scanners; it needs
  // no code page and no source text.
  vktZeroBytes(elem, sizeof *elem);
  // Zero is a valid item index, so the cleared element needs -1 to say that no item number was
  // read.
  elem->itemNo = -1;
  uint8_t* p = cursor;
  while (p < end && *p < 0x21) ++p;
  if (p >= end || *p == 0) {
    elem->kind = kPfEnd;
    *next = p;
    return 0;
  }
  // Leaves the pointer at the first byte after the digits.
  auto read_number = [&](uint8_t** q) {
    int64_t v = 0;
    while (*q < end && **q >= '0' && **q <= '9') {
      v = v >= kSaturated ? kSaturated : v * 10 + (**q - '0');
      ++*q;
    }
    return v;
  };
  const uint8_t c = *p;
  if (c == '*' || c == '+' || c == '-' || c == '#' || c == '(' || c == ')') {
    ++p;
    switch (c) {
      case '*': elem->kind = kPfAnd; elem->op.op = kOpAnd; break;
      case '+': elem->kind = kPfOr; elem->op.op = kOpOr; break;
      case '-': elem->kind = kPfNot; elem->op.op = kOpNot; break;
      case '#': elem->kind = kPfSpecialNot; elem->op.op = kOpNot; break;
      case '(': elem->kind = kPfOpen; break;
      default: elem->kind = kPfClose; break;
    }
    // Only "*" takes a distance: "*5S" becomes kPfAndUnit with distance 5 and unit S. Digits after
    // another operator are left for the next call, which reads them as an item number.
    if (c == '*' && p < end && *p >= '0' && *p <= '9') {
      const int64_t distance = read_number(&p);
      elem->kind = kPfAndUnit;
      elem->op.op = kOpAndUnit;
      // A distance beyond 16 bits stays out of range instead of wrapping.
      elem->op.op_dlmno = distance > INT16_MAX ? int16_t{INT16_MAX} : static_cast<int16_t>(distance);
    }
    // The unit letter has to follow at once, after the distance if there is one.
    if (vktIsOperatorKind(elem->kind) && p < end && (*p == 'S' || *p == 'F')) {
      elem->unit = static_cast<char>(*p);
      ++p;
    }
    *next = p;
    return 0;
  }
  // Gives two elements, as in vktScanQuery: the whole-document operand now, then the rewritten "#"
  // as Special_Not on the next call. The buffer must therefore be writable, and the caller must go
  // on in the same one.
  if (c == '!') {
    elem->kind = kPfOperand;
    elem->whole_doc = 'Y';
    *p = '#';
    *next = p;
    return 0;
  }
  if (c >= '0' && c <= '9') {
    const int64_t v = read_number(&p);
    elem->kind = kPfOperand;
    // Item numbers count from 1 in the text and from 0 in the element: "3" is stored as 2. A
    // number beyond 32 bits is held at INT32_MAX instead of wrapping onto another item.
    elem->itemNo = v - 1 > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v - 1);
    *next = p;
    return 0;
  }
  vktSetStatus(st, VKT_RC_SYNTAX, kErrOrderByte);
  return -1;
}
