// Compares the double-byte converters with the machine's converters: every
// code the reference page maps must give the unit its character calls for
// (the character's own bytes, or the ASCII unit of a full-width letter or
// digit, or the blank unit of the ideographic space), and must come back.
#include <gtest/gtest.h>

#include "tests/engine/text/code_test_util.h"
#include "tests/engine/text/reference.h"

namespace {

using vkttest::Bytes;
using vkttest::CodeHex;
using vkttest::CodePoints;
using vkttest::CodePointText;
using vkttest::IsRefException;
using vkttest::Mismatches;
using vkttest::RefPage;

// A kind can have more than one reference page, since related pages cover different codes. Single
// bytes and full-width forms are looked up separately because kinds 1 and 35 decode the ASCII
// range with one page and encode the full-width forms with another.
struct DbcsKind {
  int kind;
  std::vector<const char*> pages;  // the double-byte codes
  const char* ascii_decode;        // what the single bytes 0x21-0x7E are
  const char* fullwidth_encode;    // where their full-width forms are
};

const DbcsKind kKinds[] = {
    {1, {"CP932", "SJIS"}, "SJIS", "CP932"},
    {2, {"BIG5", "CP950"}, "CP950", "CP950"},
    {3, {"EUC-KR", "CP949"}, "CP949", "CP949"},
    {4, {"EUC-CN"}, "EUC-CN", "EUC-CN"},
    {9, {"GBK"}, "GBK", "GBK"},
    {35, {"EUC-JP", "EUC-JP-MS"}, "EUC-JP", "EUC-JP-MS"},
    {36, {"EUC-TW"}, "EUC-TW", "EUC-TW"},
};

std::vector<Bytes> Units(int kind, const Bytes& source) {
  CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  Bytes out(source.size() * 2 + 16);
  int len = static_cast<int>(out.size());
  vktToInternal(cp, source.data(), source.data() + source.size(), nullptr, 0, out.data(), &len,
                nullptr, nullptr);
  std::vector<Bytes> units;
  for (int i = 0; i + 2 <= len; i += 2) units.push_back(Bytes{out[i], out[i + 1]});
  return units;
}

Bytes Back(int kind, const Bytes& unit) {
  auto r = vkttest::FromUnits(kind, vkttest::HexOf(unit.data(), static_cast<int>(unit.size())));
  return vkttest::Hex(r.units);
}

// The unit a double-byte character calls for.
Bytes ExpectedUnit(char32_t c, const Bytes& code) {
  // Lower case subtracts 0xFF00 where the other ranges subtract 0xFEE0, because its unit carries
  // the capital: FF41 becomes 41 with the lower class, as FF21 becomes 41 with the upper.
  if (c == 0x3000) return {0x20, kUnitBlank};
  if (c >= 0xFF21 && c <= 0xFF3A) return {static_cast<uint8_t>(c - 0xFEE0), kUnitUpper};
  if (c >= 0xFF41 && c <= 0xFF5A) return {static_cast<uint8_t>(c - 0xFF00), kUnitLower};
  if (c >= 0xFF10 && c <= 0xFF19) return {static_cast<uint8_t>(c - 0xFEE0), kUnitDigit};
  return code;
}

std::string Show(const std::vector<Bytes>& units) {
  std::string s;
  for (const Bytes& u : units) s += (s.empty() ? "" : " ") + CodeHex(u);
  return s;
}

// Runs through leads 81 to FE and trails 40 to FE, and the reference page decides which pairs are
// characters. Mismatches are collected rather than asserted, so one bad code does not hide the
// next.
TEST(DbcsReference, DoubleByteCodes) {
  for (const DbcsKind& k : kKinds) {
    for (const char* name : k.pages) {
      RefPage page(name);
      ASSERT_TRUE(page.ok()) << name;
      Mismatches bad(std::string("kind ") + std::to_string(k.kind) + " against " + name);
      int compared = 0;
      for (int lead = 0x81; lead <= 0xFE; ++lead) {
        // In kind 35, 8E opens katakana and 8F three-byte codes. In kind 36, 8E opens four-byte
        // codes. The tests further down cover these.
        if ((k.kind == 35 || k.kind == 36) && (lead == 0x8E || lead == 0x8F)) continue;
        for (int trail = 0x40; trail <= 0xFE; ++trail) {
          Bytes code{static_cast<uint8_t>(lead), static_cast<uint8_t>(trail)};
          CodePoints cps;
          // A pair can decode as two single-byte characters, as B6 41 does in kind 1. Such pairs
          // are no double-byte code and are passed over.
          if (!page.Decode(code, &cps) || cps.size() != 1) continue;
          ++compared;
          Bytes want = ExpectedUnit(cps[0], code);
          std::vector<Bytes> got = Units(k.kind, code);
          if (got.size() != 1 || got[0] != want) {
            // The exception key is the code as one number, 0x8140 for 81 40. An excepted code
            // skips the way back too, since its unit is not the expected one.
            if (!IsRefException(k.kind, "double", lead << 8 | trail)) {
              bad.Add(CodeHex(code) + " " + CodePointText(cps) + ": units " + Show(got) +
                      ", want " + CodeHex(want));
            }
            continue;
          }
          // Back: the character's own bytes, or the ASCII character.
          Bytes back = Back(k.kind, got[0]);
          // A code that kept its bytes must come back the same. Otherwise the unit's first byte is
          // the ASCII character, so a full-width a comes back as 41.
          Bytes want_back = want == code ? code : Bytes{want[0]};
          if (back != want_back) {
            bad.Add(CodeHex(code) + ": back " + CodeHex(back) + ", want " + CodeHex(want_back));
          }
        }
      }
      // Keeps the test from passing because the page decoded next to nothing.
      EXPECT_GT(compared, 5000) << name;
      EXPECT_EQ(bad.count(), 0) << bad.Report();
    }
  }
}

// Full-width forms lie 0xFEE0 above ASCII, so 21 becomes FF01. A page may decode 5C and 7E as the
// yen sign and the overline, whose full-width forms do not follow that rule and need their own
// cases. An empty result means there is no form.
CodePoints FullWidth(char32_t c) {
  if (c >= 0x21 && c <= 0x7E) return CodePoints(1, c + 0xFEE0);
  if (c == 0xA5) return U"\uFFE5";
  if (c == 0x203E) return U"\uFFE3";
  return CodePoints();
}

bool TwoByte(const Bytes& b) { return b.size() == 2 && b[0] >= 0x81 && b[1] >= 0x40; }

TEST(DbcsReference, AsciiTables) {
  for (const DbcsKind& k : kKinds) {
    RefPage dec(k.ascii_decode), enc(k.fullwidth_encode);
    ASSERT_TRUE(dec.ok() && enc.ok()) << k.kind;
    Mismatches bad("ASCII table of kind " + std::to_string(k.kind));
    for (int c = 0x21; c <= 0x7E; ++c) {
      // Letters and digits give class units rather than full-width forms, so this test leaves them
      // out.
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) continue;
      CodePoints cps;
      ASSERT_TRUE(dec.Decode(Bytes{static_cast<uint8_t>(c)}, &cps)) << k.kind << " " << c;
      Bytes fw;
      Bytes want = {static_cast<uint8_t>(c), kUnitSymbol};
      CodePoints f = FullWidth(cps[0]);
      // The byte with the symbol class is the fallback, replaced if a full-width form exists and
      // the page encodes it in two bytes.
      if (!f.empty() && enc.Encode(f, &fw) && TwoByte(fw)) want = fw;
      std::vector<Bytes> got = Units(k.kind, Bytes{static_cast<uint8_t>(c)});
      if ((got.size() != 1 || got[0] != want) && !IsRefException(k.kind, "ascii", c)) {
        bad.Add(CodeHex(Bytes{static_cast<uint8_t>(c)}) + " " + CodePointText(cps) + ": units " +
                Show(got) + ", want " + CodeHex(want));
      }
    }
    EXPECT_EQ(bad.count(), 0) << bad.Report();
  }
}

// Half-width katakana: the full-width form, the sound marks as spacing
// marks; a kana with a mark becomes the composed character when the page
// has it.
CodePoints KanaFullWidth(char32_t c) {
  // Compatibility normalization would turn the marks into the combining 3099 and 309A, while a
  // mark on its own must become a spacing character.
  if (c == 0xFF9E) return U"\u309B";
  if (c == 0xFF9F) return U"\u309C";
  return vkttest::RefNfkc(CodePoints(1, c));
}

// prefix is what stands before a katakana byte: nothing in kind 1, 8E in kind 35. Marks get the
// same prefix as kana.
void CompareKana(int kind, const char* page_name, const Bytes& prefix) {
  RefPage page(page_name);
  ASSERT_TRUE(page.ok()) << page_name;
  Mismatches bad("katakana of kind " + std::to_string(kind));
  auto code_of = [&](int k) {
    Bytes b = prefix;
    b.push_back(static_cast<uint8_t>(k));
    return b;
  };
  for (int k = 0xA1; k <= 0xDF; ++k) {
    CodePoints cps;
    ASSERT_TRUE(page.Decode(code_of(k), &cps)) << kind << " " << k;
    Bytes want;
    ASSERT_TRUE(page.Encode(KanaFullWidth(cps[0]), &want)) << kind << " " << k;
    std::vector<Bytes> got = Units(kind, code_of(k));
    if (got.size() != 1 || got[0] != want) {
      bad.Add(CodeHex(code_of(k)) + ": units " + Show(got) + ", want " + CodeHex(want));
      // With the plain kana wrong, the pairs built on it would just repeat the mismatch.
      continue;
    }
    for (int mark : {0xDE, 0xDF}) {
      // Canonical composition needs the combining mark: 30AB with 3099 becomes the single 30AC,
      // while 30A2 with 3099 stays two characters.
      CodePoints composed = vkttest::RefNfc(KanaFullWidth(cps[0]) +
                                            CodePoints(1, mark == 0xDE ? 0x3099 : 0x309A));
      Bytes source = code_of(k);
      Bytes m = code_of(mark);
      source.insert(source.end(), m.begin(), m.end());
      std::vector<Bytes> expect;
      Bytes one;
      if (composed.size() == 1 && page.Encode(composed, &one) && TwoByte(one)) {
        expect.push_back(one);
      } else {
        // Without a composed character, the kana and the mark are expected as two units, the same
        // as if they were converted separately.
        expect = Units(kind, code_of(k));
        std::vector<Bytes> mu = Units(kind, m);
        expect.insert(expect.end(), mu.begin(), mu.end());
      }
      std::vector<Bytes> with_mark = Units(kind, source);
      if (with_mark != expect) {
        bad.Add(CodeHex(source) + ": units " + Show(with_mark) + ", want " + Show(expect));
      }
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

TEST(DbcsReference, Katakana) {
  CompareKana(1, "CP932", Bytes{});
  CompareKana(35, "EUC-JP", Bytes{0x8E});
}

TEST(DbcsReference, EucJpThreeByteCodes) {
  RefPage page("EUC-JP");
  ASSERT_TRUE(page.ok());
  Mismatches bad("kind 35 0x8F codes");
  int compared = 0;
  for (int b1 = 0xA1; b1 <= 0xFE; ++b1) {
    for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
      Bytes code{0x8F, static_cast<uint8_t>(b1), static_cast<uint8_t>(b2)};
      CodePoints cps;
      if (!page.Decode(code, &cps) || cps.size() != 1) continue;
      ++compared;
      std::vector<Bytes> got = Units(35, code);
      // The 8F is dropped and the next byte lowered by 0x60 to tell the unit from a two-byte code:
      // 8F B0 A1 becomes 50 A1 and must come back whole.
      Bytes want{static_cast<uint8_t>(b1 - 0x60), static_cast<uint8_t>(b2)};
      if (got.size() != 1 || got[0] != want || Back(35, got[0]) != code) {
        bad.Add(CodeHex(code) + ": units " + Show(got));
      }
    }
  }
  EXPECT_GT(compared, 5000);
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

TEST(DbcsReference, EucTwPlanes) {
  RefPage page("EUC-TW");
  ASSERT_TRUE(page.ok());
  Mismatches bad("kind 36 0x8E codes");
  int compared = 0;
  for (int plane = 0xA1; plane <= 0xB0; ++plane) {
    for (int b1 = 0xA1; b1 <= 0xFE; ++b1) {
      for (int b2 = 0xA1; b2 <= 0xFE; ++b2) {
        Bytes code{0x8E, static_cast<uint8_t>(plane), static_cast<uint8_t>(b1),
                   static_cast<uint8_t>(b2)};
        CodePoints cps;
        if (!page.Decode(code, &cps) || cps.size() != 1) continue;
        // Excepted planes are left out before the count, so compared holds checked codes.
        if (IsRefException(36, "plane", static_cast<unsigned>(plane))) continue;
        ++compared;
        std::vector<Bytes> got = Units(36, code);
        // One unit per character; plane 2 comes back as it was, the other
        // planes share forms and come back in planes 0xAC and 0xAD.
        Bytes back = got.size() == 1 ? Back(36, got[0]) : Bytes{};
        // The sizes are tested first, since the following checks index into back.
        bool ok = got.size() == 1 && back.size() == 4 && back[0] == 0x8E;
        if (ok && plane == 0xA2) ok = back == code;
        // An odd plane byte comes back as AD and an even one as AC, so A3 gives AD and A4 gives
        // AC, while the last two bytes must survive.
        if (ok && plane != 0xA2) ok = back[1] == ((plane & 1) ? 0xAD : 0xAC) && back[2] == b1 && back[3] == b2;
        if (!ok) bad.Add(CodeHex(code) + ": units " + Show(got) + ", back " + CodeHex(back));
      }
    }
  }
  EXPECT_GT(compared, 20000);
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

}  // namespace
