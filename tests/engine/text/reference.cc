/*
 * Wraps iconv and ICU behind one class that turns bytes into code points and back, and adds the
 * Unicode properties from ICU. RuleUnit builds on both: it decodes a single byte, looks at the
 * category and case of the character, and encodes the case partner to find the code the two share.
 * Each conversion starts from the initial shift state and must take the whole input, so a result
 * never depends on the call before. Mismatches gathers the differences that a test finds into one
 * report.
 */
#include "tests/engine/text/reference.h"

#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <cstring>

#include "engine/text/code_page.h"

namespace vkttest {

using Bytes = std::vector<uint8_t>;

namespace {

// The closing entry keeps the array from being empty when the included list has no entries.
const RefException kExceptions[] = {
#include "tests/engine/text/reference_exceptions.inc"
    {0, "", 0, ""},
};

// Characters from 10000 up become a surrogate pair: 10400 less 10000 is 400, which gives D801 and
// DC00.
std::u16string ToUtf16(const CodePoints& s) {
  std::u16string out;
  for (char32_t c : s) {
    if (c >= 0x10000) {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Joins surrogate pairs again. A high surrogate in the last place has no partner and is kept as a
// code point of its own.
CodePoints FromUtf16(const char16_t* p, int n) {
  CodePoints out;
  for (int i = 0; i < n; ++i) {
    char32_t c = p[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < n) {
      c = 0x10000 + ((c - 0xD800) << 10) + (p[i + 1] - 0xDC00);
      ++i;
    }
    out.push_back(c);
  }
  return out;
}

bool RunIconv(void* cd, const char* in, size_t in_len, std::string* out) {
  iconv_t h = static_cast<iconv_t>(cd);
  // Puts the descriptor back into its initial shift state, since an earlier call may have stopped
  // in the middle of a double-byte stretch.
  iconv(h, nullptr, nullptr, nullptr, nullptr);
  char buf[256];
  char* ip = const_cast<char*>(in);
  size_t il = in_len;
  char* op = buf;
  size_t ol = sizeof buf;
  // Unmapped or incomplete input and a result beyond the 256 bytes of the buffer all count as
  // failure; out is then left alone.
  if (iconv(h, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
  // This call with no input writes what is needed to return to the initial state. For a mixed
  // EBCDIC page that is the closing SI, which DoubleByte in the tests expects as the fourth byte.
  if (iconv(h, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return false;
  out->assign(buf, op);
  return true;
}

}  // namespace

// A constructor cannot return a failure, so ok_ stays false until everything is open; callers must
// check ok() before they convert.
RefPage::RefPage(const std::string& name) : name_(name) {
  if (name.compare(0, 4, "ICU:") == 0) {
    icu_ = true;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name.c_str() + 4, &err);
    if (U_FAILURE(err)) return;
    // By default ICU puts a substitute for what it cannot map. The stop callbacks turn that into
    // an error, so that Decode and Encode can return false.
    ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    to_unicode_ = c;
    ok_ = U_SUCCESS(err);
    return;
  }
  // UTF-32LE fixes the byte order, so no byte order mark is written and Decode can build each
  // character from four bytes, lowest first.
  iconv_t d = iconv_open("UTF-32LE", name.c_str());
  iconv_t e = iconv_open(name.c_str(), "UTF-32LE");
  if (d == reinterpret_cast<iconv_t>(-1) || e == reinterpret_cast<iconv_t>(-1)) return;
  to_unicode_ = d;
  from_unicode_ = e;
  ok_ = true;
}

RefPage::~RefPage() {
  // icu_ decides which library owns the handle. An ICU page has one converter for both directions,
  // so there is only one to close.
  if (icu_) {
    if (to_unicode_ != nullptr) ucnv_close(static_cast<UConverter*>(to_unicode_));
    return;
  }
  if (to_unicode_ != nullptr) iconv_close(static_cast<iconv_t>(to_unicode_));
  if (from_unicode_ != nullptr) iconv_close(static_cast<iconv_t>(from_unicode_));
}

bool RefPage::Decode(const std::vector<uint8_t>& bytes, CodePoints* out) {
  out->clear();
  if (icu_) {
    UErrorCode err = U_ZERO_ERROR;
    UChar buf[64];
    UConverter* c = static_cast<UConverter*>(to_unicode_);
    ucnv_reset(c);
    // A result of more than 64 units sets an error and gives false, which is ample for the single
    // characters that the tests decode.
    int n = ucnv_toUChars(c, buf, 64, reinterpret_cast<const char*>(bytes.data()),
                          static_cast<int32_t>(bytes.size()), &err);
    if (U_FAILURE(err)) return false;
    *out = FromUtf16(reinterpret_cast<const char16_t*>(buf), n);
    return true;
  }
  std::string r;
  if (!RunIconv(to_unicode_, reinterpret_cast<const char*>(bytes.data()), bytes.size(), &r)) {
    return false;
  }
  for (size_t i = 0; i + 4 <= r.size(); i += 4) {
    out->push_back(static_cast<uint8_t>(r[i]) | static_cast<uint8_t>(r[i + 1]) << 8 |
                   static_cast<uint8_t>(r[i + 2]) << 16 |
                   static_cast<char32_t>(static_cast<uint8_t>(r[i + 3])) << 24);
  }
  return true;
}

bool RefPage::Encode(const CodePoints& text, std::vector<uint8_t>* out) {
  out->clear();
  if (icu_) {
    std::u16string u = ToUtf16(text);
    UErrorCode err = U_ZERO_ERROR;
    char buf[64];
    UConverter* c = static_cast<UConverter*>(to_unicode_);
    ucnv_reset(c);
    int n = ucnv_fromUChars(c, buf, 64, reinterpret_cast<const UChar*>(u.data()),
                            static_cast<int32_t>(u.size()), &err);
    if (U_FAILURE(err)) return false;
    out->assign(buf, buf + n);
    return true;
  }
  std::string in;
  for (char32_t c : text) {
    // Lowest byte first, to match the UTF-32LE descriptor: 30AC goes in as AC 30 00 00.
    for (int i = 0; i < 4; ++i) in.push_back(static_cast<char>((c >> (8 * i)) & 0xFF));
  }
  std::string r;
  if (!RunIconv(from_unicode_, in.data(), in.size(), &r)) return false;
  out->assign(r.begin(), r.end());
  return true;
}

// These are the simple mappings, one character to one. The sharp s therefore maps to itself in
// upper case, and RuleUnit finds no partner for it.
char32_t RefToUpper(char32_t c) { return static_cast<char32_t>(u_toupper(static_cast<UChar32>(c))); }
char32_t RefToLower(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }
int RefCategory(char32_t c) { return u_charType(static_cast<UChar32>(c)); }

bool RefIsLetter(char32_t c) {
  switch (RefCategory(c)) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
      return true;
    default:
      return false;
  }
}

bool RefIsMark(char32_t c) {
  int t = RefCategory(c);
  return t == U_NON_SPACING_MARK || t == U_ENCLOSING_MARK || t == U_COMBINING_SPACING_MARK;
}

namespace {
CodePoints Normalize(const UNormalizer2* n, const CodePoints& s) {
  std::u16string u = ToUtf16(s);
  UChar buf[128];
  UErrorCode err = U_ZERO_ERROR;
  int len = unorm2_normalize(n, reinterpret_cast<const UChar*>(u.data()),
                             static_cast<int32_t>(u.size()), buf, 128, &err);
  // On an error, such as a result longer than the 128 units of the buffer, the text comes back
  // unchanged.
  if (U_FAILURE(err)) return s;
  return FromUtf16(reinterpret_cast<const char16_t*>(buf), len);
}
}  // namespace

CodePoints RefNfkc(const CodePoints& s) {
  UErrorCode err = U_ZERO_ERROR;
  return Normalize(unorm2_getNFKCInstance(&err), s);
}

CodePoints RefNfc(const CodePoints& s) {
  UErrorCode err = U_ZERO_ERROR;
  return Normalize(unorm2_getNFCInstance(&err), s);
}

bool IsRefException(int kind, const char* table, unsigned code) {
  for (const RefException& e : kExceptions) {
    // The table name is part of the key, since the same kind and code number can occur in
    // different comparisons.
    if (e.kind == kind && e.code == code && std::strcmp(e.table, table) == 0) return true;
  }
  return false;
}

std::string CodeHex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char b[4];
  for (uint8_t c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    out += b;
  }
  return out;
}

std::string CodePointText(const CodePoints& s) {
  std::string out;
  char b[16];
  for (char32_t c : s) {
    std::snprintf(b, sizeof b, out.empty() ? "U+%04X" : " U+%04X", static_cast<unsigned>(c));
    out += b;
  }
  return out;
}

// The character of one byte, or 0 when the page leaves it unassigned.
char32_t Decoded(RefPage& page, uint8_t code) {
  CodePoints cps;
  if (!page.Decode(Bytes{code}, &cps) || cps.size() != 1) return 0;
  char32_t c = cps[0];
  // Control characters are treated like unassigned codes, so RuleUnit gives them their own code
  // with the blank class.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
  return c;
}

// The unit of a single-byte code by the rule.
Bytes RuleUnit(RefPage& page, uint8_t code, bool share_lower, bool ebcdic, bool line_drawing) {
  char32_t c = Decoded(page, code);
  if (c == 0) return {code, kUnitBlank};
  // These tests come before the general letter rule, which would give Latin letters their EBCDIC
  // code. The byte c1 decodes to A and gives 41 with the upper class; 81 decodes to a, 61 less 20,
  // and gives 41 with the lower class.
  if (ebcdic) {
    if (c == 0x20) return {0x20, kUnitBlank};
    if (c >= 'A' && c <= 'Z') return {static_cast<uint8_t>(c), kUnitUpper};
    if (c >= 'a' && c <= 'z') return {static_cast<uint8_t>(c - 0x20), kUnitLower};
    if (c >= '0' && c <= '9') return {static_cast<uint8_t>(c), kUnitDigit};
  }
  if (line_drawing && c >= 0x2500 && c <= 0x259F) return {code, kUnitBlank};
  if (!RefIsLetter(c) && !RefIsMark(c)) return {code, kUnitSymbol};
  int cat = RefCategory(c);
  Bytes partner;
  if (cat == U_LOWERCASE_LETTER || cat == U_TITLECASE_LETTER) {
    char32_t up = RefToUpper(c);
    // The partner's code is shared only if the case mapping leads back to the same character and
    // the page has the partner as a single byte. The micro sign fails the first test: its upper
    // case is 039C, whose lower case is 03BC, so it keeps its own code.
    if (!share_lower && up != c && RefToLower(up) == c && page.Encode(CodePoints(1, up), &partner) &&
        partner.size() == 1) {
      return {partner[0], kUnitLower};
    }
    return {code, kUnitLower};
  }
  if (cat == U_UPPERCASE_LETTER) {
    char32_t low = RefToLower(c);
    // The same test in the other direction. On IBM037 the capital E with acute at 71 takes the
    // code 51 of its small letter, and the small letter keeps 51 above, so the two differ only in
    // class.
    if (share_lower && low != c && RefToUpper(low) == c &&
        page.Encode(CodePoints(1, low), &partner) && partner.size() == 1) {
      return {partner[0], kUnitUpper};
    }
  }
  // Also reached by letters without case and by marks, which count as upper class under their own
  // code.
  return {code, kUnitUpper};
}

void Mismatches::Add(const std::string& line) {
  // Counts every mismatch but stores the text of the first 20 only, so count() stays exact while
  // the report stays short.
  if (++count_ <= 20) lines_ += "  " + line + "\n";
}

std::string Mismatches::Report() const {
  char head[128];
  std::snprintf(head, sizeof head, "%s: %d mismatches%s\n", what_.c_str(), count_,
                count_ > 20 ? " (first 20)" : "");
  return head + lines_;
}

}  // namespace vkttest
