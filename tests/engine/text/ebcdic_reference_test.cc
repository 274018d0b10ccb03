// Compares the EBCDIC mixed kinds with the machine's converters: the
// single-byte tables (double-byte forms, ASCII units, the single-byte rule),
// every double-byte code of each mixed page, the katakana sound marks and
// kind 13's jamo rows.
#include <unicode/uchar.h>
#include <unicode/unorm2.h>

#include <cctype>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "tests/engine/text/code_test_util.h"
#include "tests/engine/text/reference.h"

namespace {

using vkttest::Bytes;
using vkttest::CodeHex;
using vkttest::CodePoints;
using vkttest::IsRefException;
using vkttest::Mismatches;
using vkttest::RefPage;

// Two pages are needed because kind 14 takes its single bytes from IBM037 and its double-byte
// forms from IBM937; in the other kinds both names are the same.
struct MixedKind {
  int kind;
  const char* single;  // the page of the single bytes
  const char* mixed;   // the page of the double-byte forms
};
const MixedKind kKinds[] = {{10, "IBM930", "IBM930"},
                            {11, "IBM939", "IBM939"},
                            {12, "IBM935", "IBM935"},
                            {13, "IBM933", "IBM933"},
                            {14, "IBM037", "IBM937"}};

// Converts the source with the code under test and cuts the result into two-byte units, so that a
// wrong number of units shows up as well as a wrong value. The return code is not looked at.
std::vector<Bytes> Units(int kind, const Bytes& source) {
  Bytes u = vkttest::Hex(vkttest::ToUnits(kind, source).units);
  std::vector<Bytes> out;
  for (size_t i = 0; i + 2 <= u.size(); i += 2) out.push_back(Bytes{u[i], u[i + 1]});
  return out;
}

std::string Show(const std::vector<Bytes>& units) {
  std::string s;
  for (const Bytes& u : units) s += (s.empty() ? "" : " ") + CodeHex(u);
  return s;
}

// Takes one decomposition step and accepts only a result of a single UTF-16 unit. A character
// without a decomposition gives a negative length and so 0, which the callers read as no form.
char32_t RawDecomposition(char32_t c) {
  UErrorCode err = U_ZERO_ERROR;
  UChar buf[8];
  int n = unorm2_getRawDecomposition(unorm2_getNFKCInstance(&err), static_cast<UChar32>(c), buf,
                                     8, &err);
  return U_SUCCESS(err) && n == 1 ? buf[0] : 0;
}

// The full-width sign of a character, and the overline of the Japanese
// pages as the full-width macron.
char32_t WideForm(char32_t c) {
  // Built once, by turning the decompositions round: FF21 decomposes to A, so A maps to FF21. The
  // overline 203E is set by hand because FFE3 decomposes to 00AF instead.
  static const std::map<char32_t, char32_t> wide = [] {
    std::map<char32_t, char32_t> m;
    for (char32_t f = 0xFF01; f < 0xFFEF; ++f) {
      char32_t d = RawDecomposition(f);
      if (d != 0) m.emplace(d, f);
    }
    m[0x203E] = 0xFFE3;
    return m;
  }();
  auto it = wide.find(c);
  return it == wide.end() ? 0 : it->second;
}

// Decomposition would turn the two half-width sound marks into the combining 3099 and 309A. A mark
// that stands alone is looked up as the spacing sign, 309B or 309C.
char32_t FullForm(char32_t c) {
  if (c == 0xFF9E) return 0x309B;
  if (c == 0xFF9F) return 0x309C;
  return RawDecomposition(c);
}

// The two bytes of a character's form in the double-byte set, or empty.
Bytes DoubleByte(RefPage& page, char32_t form) {
  Bytes code;
  // A double-byte form is encoded as SO, two bytes, SI. A result of another length, such as a
  // single byte, means that the page has no double-byte form for this character.
  if (form == 0 || !page.Encode(CodePoints(1, form), &code) || code.size() != 4 ||
      code[0] != 0x0E || code[3] != 0x0F) {
    return {};
  }
  return {code[1], code[2]};
}

TEST(EbcdicReference, SingleByteTables) {
  for (const MixedKind& k : kKinds) {
    RefPage single(k.single), mixed(k.mixed);
    ASSERT_TRUE(single.ok() && mixed.ok()) << k.kind;
    Mismatches bad("single bytes of kind " + std::to_string(k.kind));
    for (int code = 0x41; code < 0xFF; ++code) {
      if (code == 0x0E || code == 0x0F) continue;
      char32_t c = vkttest::Decoded(single, static_cast<uint8_t>(code));
      Bytes want;
      // Space, Latin letters and digits skip the double-byte lookup and get their ASCII units from
      // RuleUnit below. Other characters take the double-byte form first: in kind 12, 4b is a full
      // stop, its wide form is FF0E, and the unit is 42 4b.
      if (c != 0 && !(c == ' ' || (c < 0x80 && std::isalnum(static_cast<int>(c))))) {
        want = DoubleByte(mixed, c >= 0xFF61 && c <= 0xFFDC ? FullForm(c) : WideForm(c));
      }
      if (want.empty()) {
        // Reached for the ASCII characters, for unassigned codes and for characters without a
        // double-byte form. Only kind 14 shares the lower-case code between the two cases.
        want = vkttest::RuleUnit(single, static_cast<uint8_t>(code), k.kind == 14, true, false);
      }
      std::vector<Bytes> got = Units(k.kind, Bytes{static_cast<uint8_t>(code)});
      if ((got.size() != 1 || got[0] != want) && !IsRefException(k.kind, "mixed", code)) {
        bad.Add(CodeHex({static_cast<uint8_t>(code)}) + ": " + Show(got) + ", want " +
                CodeHex(want));
      }
    }
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

// Kind 13 moves codes of these rows to other rows, so they cannot be compared as codes that stay
// as they are. KoreanJamoRows covers them.
bool IsJamoRow(int kind, uint8_t lead) {
  return kind == 13 && (lead == 0x43 || lead == 0x4C || lead == 0x4D || lead == 0x4E);
}

TEST(EbcdicReference, DoubleByteCodes) {
  for (const MixedKind& k : kKinds) {
    RefPage page(k.mixed);
    ASSERT_TRUE(page.ok()) << k.mixed;
    Mismatches bad("double-byte codes of kind " + std::to_string(k.kind));
    int compared = 0;
    for (int lead = 0x40; lead <= 0xFE; ++lead) {
      if (IsJamoRow(k.kind, static_cast<uint8_t>(lead))) continue;
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        Bytes code{0x0E, static_cast<uint8_t>(lead), static_cast<uint8_t>(trail), 0x0F};
        CodePoints cps;
        // Codes that the reference page does not map to exactly one character are left out of the
        // comparison.
        if (!page.Decode(code, &cps) || cps.size() != 1) continue;
        ++compared;
        const char32_t c = cps[0];
        const uint8_t t = static_cast<uint8_t>(trail);
        Bytes want{static_cast<uint8_t>(lead), t};
        // The blank, full-width Latin letters and digits become class units instead of keeping
        // their bytes. Both cases share the first byte: 42 c1 gives c1 with the upper class, and
        // 42 81 gives 81 + 40 = c1 with the lower class.
        if (c == 0x3000) want = {0x20, kUnitBlank};
        if (c >= 0xFF21 && c <= 0xFF3A) want = {t, kUnitUpper};
        if (c >= 0xFF41 && c <= 0xFF5A) want = {static_cast<uint8_t>(t + 0x40), kUnitLower};
        if (c >= 0xFF10 && c <= 0xFF19) want = {t, kUnitDigit};
        std::vector<Bytes> got = Units(k.kind, code);
        if (got.size() != 1 || got[0] != want) {
          bad.Add(CodeHex(code) + " " + vkttest::CodePointText(cps) + ": " + Show(got) +
                  ", want " + CodeHex(want));
          continue;
        }
        // The class values are below 0x40 and trail bytes start at 0x40, so the second byte tells
        // the two sorts of unit apart. The way back gives SO and the two bytes without SI, hence
        // the three bytes compared and the state 1.
        if (want[1] >= 0x40) {  // kept as it stands: comes back as it was
          uint8_t shift = 0;
          auto back = vkttest::FromUnits(k.kind, CodeHex(want), 0, 64, &shift);
          if (back.units != vkttest::HexOf(code.data(), 3) || shift != 1) {
            bad.Add(CodeHex(code) + ": back " + back.units);
          }
        }
      }
    }
    // Without this bound a page that decodes nothing would pass with no code compared.
    EXPECT_GT(compared, 4000) << k.mixed;
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

TEST(EbcdicReference, KanaWithMarks) {
  for (const MixedKind& k : {kKinds[0], kKinds[1]}) {
    RefPage page(k.mixed);
    Mismatches bad("katakana marks of kind " + std::to_string(k.kind));
    for (int code = 0x41; code < 0xFF; ++code) {
      char32_t c = vkttest::Decoded(page, static_cast<uint8_t>(code));
      if (c < 0xFF66 || c > 0xFF9D) continue;
      for (uint8_t mark : {0xBE, 0xBF}) {
        // The combining mark is used here because NFC composes only with that one: KO, 30B3, with
        // 3099 gives 30B4.
        CodePoints full{FullForm(c), static_cast<char32_t>(mark == 0xBE ? 0x3099 : 0x309A)};
        CodePoints composed = vkttest::RefNfc(full);
        std::vector<Bytes> want;
        // One unit is expected only if the pair composes to one character and the page has a
        // double-byte form for it. Otherwise, as with A and the voiced mark, the letter and the
        // mark must each give the unit they give alone.
        Bytes one = composed.size() == 1 ? DoubleByte(page, composed[0]) : Bytes{};
        if (!one.empty()) {
          want.push_back(one);
        } else {
          want = Units(k.kind, Bytes{static_cast<uint8_t>(code)});
          std::vector<Bytes> m = Units(k.kind, Bytes{mark});
          want.insert(want.end(), m.begin(), m.end());
        }
        Bytes source{static_cast<uint8_t>(code), mark};
        std::vector<Bytes> got = Units(k.kind, source);
        if (got != want && !IsRefException(k.kind, "kana", code << 8 | mark)) {
          bad.Add(CodeHex(source) + ": " + Show(got) + ", want " + Show(want));
        }
      }
    }
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

// The compatibility letter of a conjoining jamo, by name.
char32_t CompatibilityJamo(char32_t c) {
  // Gives an empty name on an error, which then matches no prefix or target.
  auto name_of = [](char32_t x) {
    char buf[128];
    UErrorCode err = U_ZERO_ERROR;
    int n = u_charName(static_cast<UChar32>(x), U_UNICODE_CHAR_NAME, buf, sizeof buf, &err);
    return std::string(buf, U_SUCCESS(err) ? n : 0);
  };
  std::string name = name_of(c);
  for (const char* part : {"HANGUL CHOSEONG ", "HANGUL JUNGSEONG ", "HANGUL JONGSEONG "}) {
    if (name.compare(0, std::strlen(part), part) != 0) continue;
    std::string letter = name.substr(std::strlen(part));
    // The name after the prefix is the link: HANGUL CHOSEONG KIYEOK leads to HANGUL LETTER KIYEOK,
    // 3131. The filler needs its own case, as its compatibility form has no LETTER in the name.
    std::string target = letter == "FILLER" ? "HANGUL FILLER" : "HANGUL LETTER " + letter;
    for (char32_t x = 0x3131; x < 0x3190; ++x) {
      if (name_of(x) == target) return x;
    }
    return 0;
  }
  // A character that is already a compatibility letter stands for itself.
  return c >= 0x3131 && c <= 0x318E ? c : 0;
}

TEST(EbcdicReference, KoreanJamoRows) {
  // The ICU page tells which jamo a code of these rows is, and IBM933 tells where its
  // compatibility letter lies in the double-byte set.
  RefPage extended("ICU:ibm-1364"), page("IBM933");
  ASSERT_TRUE(extended.ok() && page.ok());
  Mismatches bad("kind 13 jamo rows");
  struct R {
    // Each row is walked from its first trail byte for count codes: 4C with 92 codes runs from 40
    // to 9B.
    uint8_t row, first, count;
  } rows[] = {{0x43, 0x40, 44}, {0x4C, 0x40, 92}, {0x4D, 0x40, 24}, {0x4E, 0x40, 28}};
  for (const R& r : rows) {
    for (int t = r.first; t < r.first + r.count; ++t) {
      Bytes code{0x0E, r.row, static_cast<uint8_t>(t), 0x0F};
      // A code keeps its own bytes unless its letter has a target with a lead from 84 to D3. So 4c
      // 41 is expected as 88 41, while a code without such a target stays as it is.
      Bytes want{r.row, static_cast<uint8_t>(t)};
      CodePoints cps;
      if (extended.Decode(code, &cps) && cps.size() == 1) {
        Bytes target = DoubleByte(page, CompatibilityJamo(cps[0]));
        if (!target.empty() && target[0] >= 0x84 && target[0] <= 0xD3) want = target;
      }
      std::vector<Bytes> got = Units(13, code);
      if ((got.size() != 1 || got[0] != want) && !IsRefException(13, "jamo", r.row << 8 | t)) {
        bad.Add(CodeHex(code) + ": " + Show(got) + ", want " + CodeHex(want));
      }
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

}  // namespace
