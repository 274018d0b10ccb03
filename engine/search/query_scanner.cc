#include "engine/search/query_scanner.h"

#include <cstring>

#include "engine/text/blank_trim.h"
#include "engine/base/status.h"

namespace {

constexpr int kErrQuote = 1135;
constexpr int kErrFileNameQuote = 1136;
constexpr int kErrFileNameLength = 1138;
constexpr int kMaxFileName = 2047;

// The first check of each word option, reported with retcode 50 until the
// option parsers exist.
constexpr int kErrOptionPending[6] = {1141, 1146, 1156, 1159, 1144, 1163};

// Bytes that are the same for every kind.
constexpr uint8_t kOrChar = 0x2B;
constexpr uint8_t kAndChar = 0x2A;
constexpr uint8_t kNotChar = 0x2D;
constexpr uint8_t kSpecialNotChar = 0x23;
constexpr uint8_t kApostrophe = 0x27;
constexpr uint8_t kUnitS = 'S';
constexpr uint8_t kUnitF = 'F';

constexpr uint8_t kDefaultOptions[kQoCount] = {0x25, 0x40, 0x23, 0x3C, 0x24, 0x2F, 0x20, 0x28, 0x29};

bool IsHangulKind(CodePageKind k) { return k == kCpEucKr || k == kCpEbcdicKorean || k == kCpUtf8; }

// One special character as a unit of the condition's kind.
struct CharUnit {
  uint8_t bytes[kMaxUnitWidth];
  uint32_t key;  // the bytes packed, as UnitKey packs a unit
  bool valid;    // the byte converts into exactly one unit
};

// The bytes of a unit of width 2 or 3 packed into one integer.
inline uint32_t UnitKey(const uint8_t* u, int width) {
  uint32_t k = static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8;
  if (width == 3) k |= static_cast<uint32_t>(u[2]) << 16;
  return k;
}

// The special characters of one scan, converted once.
class QueryChars {
 public:
  QueryChars() = default;
  explicit QueryChars(CodePageInfo cp) : width_(vktUnitWidth(cp)) {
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
  bool Is(const uint8_t* u, const CharUnit& c) const { return c.valid && UnitKey(u, width_) == c.key; }
  bool IsOption(const uint8_t* u, int pos) const { return Is(u, option_[pos]); }
  bool IsBlank(const uint8_t* u) const { return vktIsBlankUnit(u, width_); }
  // A stop character of a word token.
  bool IsStop(const uint8_t* u) const {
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
  static const QueryCharsCache cache;
  if (cp.kind == cp.table_kind && cp.kind >= 1 && cp.kind <= kCpKindCount) return cache.Get(cp);
  *scratch = QueryChars(cp);
  return *scratch;
}

// Defaults of a word operand.
void MakeWord(PostfixElem* e, char type) {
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

// The operator the token [t, end) stands for, or false when it is none.
bool ParseOperator(const QueryChars& qc, const uint8_t* t, const uint8_t* end, CodePageInfo cp,
                   PostfixElem* e) {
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
  int distance = -1;
  if (kind == kPfAnd) {
    int digits = 0, value = 0;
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

// Word options after a word or file name at p. Each option character, in
// the order % @ # < $ / and at most once, takes the value up to the next
// later option character, blank or parenthesis.
// Their parsers are not built yet: an option is refused with retcode 50.
int ScanWordOptions(const QueryChars& qc, uint8_t* p, const uint8_t* end, uint8_t** next,
                    ApiStatus* st) {
  const int w = qc.width();
  for (int opt = kQoPrecision; opt <= kQoStart; ++opt) {
    if (p + w <= end && qc.IsOption(p, opt)) {
      vktSetStatus(st, VKT_RC_UNSUPPORTED, kErrOptionPending[opt]);
      return -1;
    }
  }
  *next = p;
  return 0;
}

}  // namespace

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
  if (position < 0 || position > kQoClose - kQoCase) return 0;
  return vktQueryOptionChar(kind, position + kQoCase);
}

char vktQuoteChar(CodePageKind kind) {
  return kind == kCpEbcdicTurkish ? static_cast<char>(0xFC) : static_cast<char>(0x22);
}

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

char vktItemQuoteChar() { return static_cast<char>(0x60); }

void vktSourceSpan(CodePageInfo cp, const uint8_t* text, const uint8_t* text_end,
                   const uint8_t* units, const uint8_t* range_start, const uint8_t* range_end,
                   NormFlags flags, const uint8_t** first, int* length) {
  const int w = vktUnitWidth(cp);
  uint8_t shift = 0;
  const uint8_t* tfirst;
  const uint8_t* tend;
  vktTrimBlanks(text, text_end, cp, flags, &tfirst, &tend, &shift);
  if (tfirst == nullptr) {
    *first = text_end;
    *length = 0;
    return;
  }
  const uint8_t ctrl_blank = (flags & kNormControlBlank) ? 1 : 0;
  const uint8_t* p = tfirst;
  // Steps over n units' worth of characters.
  auto step = [&](long n) {
    while (n > 0 && p < tend) {
      const uint8_t* nx = p;
      char cls = vktNextCharClass(cp.kind, p, &nx, tend, nullptr, ctrl_blank, &shift);
      p = nx > p ? nx : p + 1;
      if (cls != 'S') --n;
    }
  };
  step((range_start - units) / w);
  // Shift bytes before the first character of the range belong to no unit.
  while (p < tend) {
    const uint8_t* nx = p;
    uint8_t s = shift;
    if (vktNextCharClass(cp.kind, p, &nx, tend, nullptr, ctrl_blank, &s) != 'S') break;
    shift = s;
    p = nx > p ? nx : p + 1;
  }
  const uint8_t* start = p;
  step((range_end - range_start) / w);
  *first = start;
  *length = static_cast<int>(p - start);
}

int vktScanQuery(uint8_t* cursor, const uint8_t* end, PostfixElem* elem, uint8_t** next,
                 CodePageInfo cp, const char* extra, const uint8_t* text_start, ApiStatus* st) {
  std::memset(elem, 0, sizeof *elem);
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

  // A quoted word: to the next quote that is not doubled.
  if (qc.Is(p, qc.quote())) {
    uint8_t* start = p + w;
    uint8_t* r = start;
    uint8_t* out = start;
    for (;;) {
      if (r + w > end) {
        vktSetStatus(st, VKT_RC_QUOTE, kErrQuote);
        return -1;
      }
      if (qc.Is(r, qc.quote())) {
        if (r + 2 * w > end || !qc.Is(r + w, qc.quote())) break;
        r += w;  // a doubled quote: keep one
      }
      if (out != r) std::memmove(out, r, static_cast<size_t>(w));
      out += w;
      r += w;
    }
    if (out == start) {
      vktSetStatus(st, VKT_RC_QUOTE, kErrQuote);
      return -1;
    }
    MakeWord(elem, kWordText);
    elem->winfoX.wi.wordp = reinterpret_cast<const char*>(start);
    elem->winfoX.wi.wordlen = static_cast<int16_t>(out - start);
    return ScanWordOptions(qc, r + w, end, next, st);
  }

  // A file name in apostrophes, taken from the caller's bytes.
  if (qc.Is(p, qc.apostrophe())) {
    uint8_t* start = p + w;
    uint8_t* r = start;
    while (r + w <= end && !qc.Is(r, qc.apostrophe())) r += w;
    if (r + w > end || r == start) {
      vktSetStatus(st, VKT_RC_BACKREF_NAME, kErrFileNameQuote);
      return -1;
    }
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
    return ScanWordOptions(qc, r + w, end, next, st);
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

  if (qc.Is(p, qc.all_docs()) && (units == 1 || (units == 2 && qc.UnitLetter(p + w) != 0))) {
    MakeWord(elem, kWordAllDocs);
    // The text reads on as "#" (with the same unit letter): all documents
    // Special_Not what follows.
    std::memcpy(p, qc.special_not().bytes, static_cast<size_t>(w));
    *next = p;
    return 0;
  }
  if (ParseOperator(qc, p, tok_end, cp, elem)) {
    *next = tok_end;
    return 0;
  }
  MakeWord(elem, kWordText);
  elem->winfoX.wi.wordp = reinterpret_cast<const char*>(p);
  elem->winfoX.wi.wordlen = static_cast<int16_t>(tok_end - p);
  return ScanWordOptions(qc, tok_end, end, next, st);
}
