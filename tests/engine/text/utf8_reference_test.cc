// Compares the UTF-8 converter's tables with ICU's Unicode properties: case
// partners share a unit (class 1 and 2), letters and marks without case
// take class 3, other characters class 4, and variant forms (full-width,
// half-width, small, vertical) take the unit of their ordinary form.
#include <unicode/unorm2.h>

#include <gtest/gtest.h>

#include "tests/engine/text/code_test_util.h"
#include "tests/engine/text/reference.h"

namespace {

using vkttest::Bytes;
using vkttest::CodeHex;
using vkttest::IsRefException;
using vkttest::Mismatches;

Bytes Utf8Of(char32_t c) {
  if (c < 0x80) return {static_cast<uint8_t>(c)};
  if (c < 0x800) return {static_cast<uint8_t>(0xC0 | c >> 6), static_cast<uint8_t>(0x80 | (c & 0x3F))};
  if (c < 0x10000) {
    return {static_cast<uint8_t>(0xE0 | c >> 12), static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<uint8_t>(0x80 | (c & 0x3F))};
  }
  return {static_cast<uint8_t>(0xF0 | c >> 18), static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)),
          static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)), static_cast<uint8_t>(0x80 | (c & 0x3F))};
}

std::vector<Bytes> Units(const Bytes& source) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpUtf8);
  // Three output bytes per source byte plus 16 leave room for one unit per input byte. len goes in
  // as the capacity and is read afterwards as the length written.
  Bytes out(source.size() * 3 + 16);
  int len = static_cast<int>(out.size());
  vktToInternal(cp, source.data(), source.data() + source.size(), nullptr, 0, out.data(), &len,
                nullptr, nullptr);
  std::vector<Bytes> units;
  for (int i = 0; i + 3 <= len; i += 3) units.push_back(Bytes(out.begin() + i, out.begin() + i + 3));
  return units;
}

// Anything but exactly one unit becomes an empty vector, which can't equal the three-byte values
// of ExpectedTwoByte and so is reported as a mismatch.
Bytes UnitOf(char32_t c) {
  std::vector<Bytes> u = Units(Utf8Of(c));
  return u.size() == 1 ? u[0] : Bytes{};
}

std::string Show(const std::vector<Bytes>& units) {
  std::string s;
  for (const Bytes& u : units) s += (s.empty() ? "" : " ") + CodeHex(u);
  return s;
}

// The class of a character by the rule, and its upper-case partner (0 when
// it has none).
int LetterClass(char32_t c, char32_t* partner) {
  *partner = 0;
  int cat = vkttest::RefCategory(c);
  char32_t up = vkttest::RefToUpper(c);
  if (cat == U_UPPERCASE_LETTER || (cat == U_TITLECASE_LETTER && up == c)) return 1;
  if (cat == U_LOWERCASE_LETTER || cat == U_TITLECASE_LETTER) {
    // A lower-case letter that is its own upper-case form stays in class 2 with partner 0, and
    // ExpectedTwoByte then keeps its own bytes. Title-case U+01C5 gives class 2 with partner
    // U+01C4.
    if (up != c) *partner = up;
    return 2;
  }
  return vkttest::RefIsLetter(c) || vkttest::RefIsMark(c) ? 3 : 4;
}

// The record forms of the two-byte leads.
struct LeadRecord {
  char form;  // 'T' threshold class, 'P' pair table (same lead), 'U' unit table (any lead)
  // For 'T' the second byte picks the class: high above the threshold, otherwise low. With 0xFF
  // low applies throughout, as no byte is larger.
  uint8_t threshold, low, high;
};

LeadRecord RecordOf(uint8_t lead) {
  switch (lead) {
    case 0xC2: return {'T', 0xFF, 4, 4};
    case 0xC9: case 0xCC: return {'T', 0xFF, 3, 3};
    case 0xCA: case 0xCD: return {'T', 0xAF, 3, 4};
    case 0xCB: return {'T', 0xFF, 4, 4};
    case 0xD4: return {'T', 0xFF, 1, 1};
    case 0xD8: return {'T', 0x9F, 4, 3};
    case 0xC5: case 0xCF: case 0xD1: case 0xD5: case 0xD6: return {'U', 0, 0, 0};
    case 0xC3: case 0xC4: case 0xC6: case 0xC7: case 0xC8: case 0xCE: case 0xD0: case 0xD2:
    case 0xD3: case 0xD7: return {'P', 0, 0, 0};
    default: return {'T', 0xFF, 3, 3};  // 0xD9-0xDF
  }
}

Bytes ExpectedTwoByte(char32_t c) {
  Bytes b = Utf8Of(c);
  LeadRecord r = RecordOf(b[0]);
  if (r.form == 'T') return {b[0], b[1], b[1] > r.threshold ? r.high : r.low};
  char32_t partner;
  int cls = LetterClass(c, &partner);
  if (cls == 2 && partner != 0 && partner < 0x800) {
    Bytes p = Utf8Of(partner);
    // The 'P' form can change only the second byte. U+00FF (C3 BF) has its capital U+0178 under
    // lead C5, so it falls through to C3 BF with class 2.
    if (r.form == 'P' && p.size() == 2 && p[0] == b[0]) return {b[0], p[1], 2};
    if (r.form == 'U') {
      // One-byte partners are put behind 0x21, like the full stop below: U+017F has the partner S
      // and gives 21 53 2.
      if (p.size() == 1) return {0x21, p[0], 2};
      return {p[0], p[1], 2};
    }
  }
  return {b[0], b[1], static_cast<uint8_t>(cls)};
}

bool SentenceTerminal(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_S_TERM); }

const Bytes kFullStop = {0x21, 0x2E, 4};

// The ordinary form of a variant: its one-level compatibility mapping when
// that is one character; the half-width sound marks are spacing marks.
char32_t OrdinaryForm(char32_t c) {
  // ICU decomposes U+FF9E and U+FF9F to the combining marks U+3099 and U+309A, so the spacing
  // marks have to be returned before the lookup.
  if (c == 0xFF9E) return 0x309B;
  if (c == 0xFF9F) return 0x309C;
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = unorm2_getNFKCInstance(&err);
  UChar buf[8];
  int len = unorm2_getRawDecomposition(n, static_cast<UChar32>(c), buf, 8, &err);
  // len is negative without a mapping, and a mapping longer than buf sets err, so 0 stands for no
  // single ordinary form. U+FF21 gives U+0041.
  if (U_FAILURE(err) || len != 1) return 0;
  return buf[0];
}

Bytes ExpectedTableCell(char32_t c) {
  Bytes b = Utf8Of(c);
  const uint8_t lead = b[0], s = b[1], t = b[2];
  char32_t partner;
  if (lead == 0xE0) {
    // Taking 0x40 off the second byte keeps these rows apart from those of lead E1, which use it
    // unchanged: U+0940 (E0 A5 80) becomes 65 80 3.
    if (s == 0xA5) return (c == 0x964 || c == 0x965) ? kFullStop : Bytes{uint8_t(s - 0x40), t, 3};
    if (SentenceTerminal(c)) return kFullStop;
    return {uint8_t(s - 0x40), t, uint8_t(LetterClass(c, &partner) <= 3 ? 3 : 4)};
  }
  if (lead == 0xE1) {
    if (s == 0x80 || s == 0x81) return {s, t, 3};
    if (s == 0x82) return {s, t, 1};
    if (s == 0x83) {
      // Here the capital is looked for 0x30 below and not taken from LetterClass: U+10D0 pairs
      // with U+10A0 (E1 82 A0) and gives 82 A0 2.
      if (c >= 0x10D0 && vkttest::RefCategory(c - 0x30) == U_UPPERCASE_LETTER) {
        Bytes p = Utf8Of(c - 0x30);
        return {p[1], p[2], 2};
      }
      int cls = LetterClass(c, &partner);
      return {s, t, uint8_t(cls == 1 ? 1 : cls <= 3 ? 3 : 4)};
    }
    if (s >= 0xA0 && s <= 0xA2) {
      if (SentenceTerminal(c)) return kFullStop;
      return {s, t, uint8_t(LetterClass(c, &partner) <= 3 ? 3 : 4)};
    }
    int cls = LetterClass(c, &partner);  // 0xB8-0xBF
    if (cls == 2 && partner != 0) {
      Bytes p = Utf8Of(partner);
      // The partner counts only within the same second byte: U+1E01 gives B8 80 2, but U+1E9B (E1
      // BA 9B) has its capital U+1E60 in row B9 and keeps BA 9B 2.
      if (p.size() == 3 && p[0] == 0xE1 && p[1] == s) return {s, p[2], 2};
    }
    return {s, t, uint8_t(cls)};
  }
  // Lead 0xEF: variant forms.
  if (c >= 0xFFA0 && c <= 0xFFDC) return b;
  bool assigned = vkttest::RefCategory(c) != U_UNASSIGNED;
  char32_t o = assigned ? OrdinaryForm(c) : 0;
  // The expected unit comes from the converter as well, so this tests that the variant and its
  // ordinary form agree, not which unit they share.
  if (o != 0 && o != c) return UnitOf(o);
  if (assigned && c >= 0xFE70 && c <= 0xFE7F) return {s, t, 0};
  return b;
}

TEST(Utf8Reference, TwoByteCharacters) {
  Mismatches bad("two-byte characters");
  for (char32_t c = 0x80; c < 0x800; ++c) {
    Bytes want = ExpectedTwoByte(c);
    Bytes got = UnitOf(c);
    if (got != want && !IsRefException(34, "utf8", c)) {
      bad.Add(vkttest::CodePointText(std::u32string(1, c)) + ": " + CodeHex(got) + ", want " +
              CodeHex(want));
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

TEST(Utf8Reference, TableRows) {
  struct Rows {
    char32_t first, last;
  } ranges[] = {{0x0940, 0x097F}, {0x0F00, 0x0FFF}, {0x1000, 0x10FF}, {0x1800, 0x18BF},
                {0x1E00, 0x1FFF}, {0xFE40, 0xFE7F}, {0xFF00, 0xFFFF}};
  Mismatches bad("three-byte table rows");
  int compared = 0;
  for (const Rows& r : ranges) {
    for (char32_t c = r.first; c <= r.last; ++c) {
      ++compared;
      Bytes want = ExpectedTableCell(c);
      Bytes got = UnitOf(c);
      if (got != want && !IsRefException(34, "utf8", c)) {
        bad.Add(vkttest::CodePointText(std::u32string(1, c)) + ": " + CodeHex(got) + ", want " +
                CodeHex(want));
      }
    }
  }
  // Each range covers whole rows of 64 characters: 1 + 4 + 4 + 3 + 8 + 1 + 4 = 25 rows, so a
  // changed range trips this count.
  EXPECT_EQ(compared, 64 * 25);
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

TEST(Utf8Reference, KanaWithMarks) {
  Mismatches bad("half-width kana with marks");
  for (char32_t k = 0xFF66; k <= 0xFF9D; ++k) {
    for (char32_t m : {U'\uFF9E', U'\uFF9F'}) {
      Bytes source = Utf8Of(k);
      Bytes mb = Utf8Of(m);
      source.insert(source.end(), mb.begin(), mb.end());
      std::u32string full(1, OrdinaryForm(k));
      // Composition needs the combining marks: U+FF76 becomes U+30AB, and with U+3099 NFC gives
      // U+30AC, hence one unit. U+FF71 does not compose with either mark and stays two units.
      full.push_back(m == 0xFF9E ? 0x3099 : 0x309A);
      std::u32string composed = vkttest::RefNfc(full);
      std::vector<Bytes> want;
      if (composed.size() == 1) {
        want.push_back(UnitOf(composed[0]));
      } else {
        want.push_back(UnitOf(k));
        want.push_back(UnitOf(m));
      }
      std::vector<Bytes> got = Units(source);
      if (got != want && !IsRefException(34, "kana", static_cast<unsigned>(k << 16 | m))) {
        bad.Add(CodeHex(source) + ": " + Show(got) + ", want " + Show(want));
      }
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

// Outside the tables: every character gives one unit, and the characters
// kept as they stand (and Korean syllables) come back as they were.
TEST(Utf8Reference, ThreeByteRoundTrip) {
  Mismatches bad("three-byte characters");
  for (char32_t c = 0x800; c < 0x10000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    Bytes code = Utf8Of(c);
    std::vector<Bytes> got = Units(code);
    if (got.size() != 1) {
      bad.Add(CodeHex(code) + ": " + Show(got));
      continue;
    }
    const Bytes& u = got[0];
    // Units that stand for another character, as with variant forms, can't give the source bytes
    // back, so for them only the count is checked.
    if (u == code || (c >= 0xAC00 && c <= 0xD7A3)) {
      auto back = vkttest::FromUnits(34, vkttest::HexOf(u.data(), 3));
      if (vkttest::Hex(back.units) != code) bad.Add(CodeHex(code) + ": back " + back.units);
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.Report();
}

}  // namespace
