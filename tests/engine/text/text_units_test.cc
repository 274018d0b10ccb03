#include "engine/text/text_units.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

CodePageInfo Cp(int kind) { return vktMakeCodePageInfo(static_cast<CodePageKind>(kind)); }

Bytes Raw(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The units of a whole text.
Bytes TextUnits(int kind, const Bytes& text, uint8_t flags = kNormFullKey, uint8_t rule = 0,
                PositionMap* map = nullptr) {
  uint8_t* units = nullptr;
  int len = -1;
  ApiStatus st{};
  EXPECT_EQ(vktTextToUnits(text.data(), static_cast<int>(text.size()), Cp(kind), flags, &units,
                           &len, map, rule, &st),
            0);
  EXPECT_EQ(st.retcode, 0);
  Bytes out(units, units + len);
  std::free(units);
  return out;
}

// What the converter alone makes of a piece of text.
Bytes Convert(int kind, const Bytes& text, uint8_t shift = 0) {
  Bytes out(text.size() * 3 + 16);
  int len = static_cast<int>(out.size());
  vktToInternal(Cp(kind), text.data(), text.data() + text.size(), nullptr, 1, out.data(), &len,
                nullptr, &shift);
  out.resize(len);
  return out;
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TextRow {
  int kind;
  const char* text;
  uint8_t flags;
  uint8_t rule;
  const char* units;
};

TEST(TextToUnits, Lines) {
  const TextRow rows[] = {
      // A line break between two words becomes a blank.
      {8, "ab\ncd", 0xE0, 0, "41 02 42 02 20 05 43 02 44 02"},
      {34, "ab\ncd", 0xE0, 0, "21 41 02 21 42 02 20 20 05 21 43 02 21 44 02"},
      // EBCDIC: the separator is the blank unit too, not the ASCII space
      // read as a control character.
      {15, "\x81\x82\n\x83\x84", 0xE0, 0, "41 02 42 02 20 05 43 02 44 02"},
      {14, "\x81\x82\n\x83\x84", 0x00, 0, "41 02 42 02 20 05 43 02 44 02"},
      // A full stop at a line end without a blank after it gets class 9.
      {8, "end.\n(x)", 0xE0, 0, "45 02 4e 02 44 02 2e 09 28 04 58 02 29 04"},
      {34, "end.\n(x)", 0xE0, 0, "21 45 02 21 4e 02 21 44 02 21 2e 09 21 28 04 21 58 02 21 29 04"},
      {8, "end.\nx", 0xE0, 0, "45 02 4e 02 44 02 2e 04 20 05 58 02"},
      {8, "ab.\n\n(x", 0xE0, 0, "41 02 42 02 2e 09 28 04 58 02"},  // empty lines add nothing
      // Trimming by flag.
      {8, "  ab  ", 0xE0, 0, "41 02 42 02"},
      {8, "  ab", 0x60, 0, "20 05 20 05 41 02 42 02"},
      {8, "\t\tab", 0x60, 0, "41 02 42 02"},
      {8, "\t\tab", 0xE0, 0, "41 02 42 02"},
      {8, "a\tb", 0x40, 0, "41 02 20 05 42 02"},
      {8, "a\tb", 0x00, 0, "41 02 09 ff 42 02"},
      {8, "ab\r\ncd", 0xE0, 0, "41 02 42 02 20 05 43 02 44 02"},
      {8, "ab  \n  cd", 0xE0, 0, "41 02 42 02 20 05 43 02 44 02"},
      {8, "ab  \n  cd", 0x40, 0, "41 02 42 02 20 05 20 05 20 05 20 05 43 02 44 02"},
      // Digits join lines without a blank unless numbers are words.
      {8, "12\n34", 0xE0, 0, "31 06 32 06 33 06 34 06"},
      {8, "12\n34", 0xE0, 1, "31 06 32 06 20 05 33 06 34 06"},
      {8, "ab\n12", 0xE0, 0, "41 02 42 02 20 05 31 06 32 06"},
      {8, "12\nab", 0xE0, 0, "31 06 32 06 20 05 41 02 42 02"},
      // Nothing at all.
      {8, "", 0xE0, 0, ""},
      {8, "\n\n", 0xE0, 0, ""},
      {8, "  \n \t ", 0xE0, 0, ""},
  };
  for (const TextRow& r : rows) {
    EXPECT_EQ(vkttest::ToHex(TextUnits(r.kind, Raw(r.text), r.flags, r.rule)), r.units)
        << "kind " << r.kind << " [" << r.text << "] flags " << static_cast<int>(r.flags);
  }
}

TEST(TextToUnits, IdeographicLinesJoinWithoutBlank) {
  Bytes kanji = vkttest::Hex("88 9f 88 a0");
  Bytes text = Cat(Cat(kanji, {0x0a}), kanji);
  EXPECT_EQ(TextUnits(1, text), Cat(Convert(1, kanji), Convert(1, kanji)));
  // Kind 34: a full-width letter starting a line is no word character.
  Bytes fullwidth = vkttest::Hex("ef bc a1");
  Bytes utf8 = Cat(Raw("x.\n"), fullwidth);
  Bytes want = Convert(34, Raw("x."));
  want.back() = kUnitFullStop;
  EXPECT_EQ(TextUnits(34, utf8), Cat(want, Convert(34, fullwidth)));
}

TEST(TextToUnits, SoundMarkFromTheNextLine) {
  Bytes ga = Convert(1, vkttest::Hex("b6 de"));
  if (ga.size() != 2) GTEST_SKIP() << "kind 1 combines no sound marks yet";
  // KA at a line end, the voiced mark starting the next line: GA, and the
  // next line goes on after the mark.
  Bytes text = vkttest::Hex("b6 0a de 41");
  Bytes units = TextUnits(1, text);
  EXPECT_EQ(vkttest::ToHex(units), vkttest::ToHex(Cat(Cat(ga, {0x20, 0x05}), Convert(1, Raw("A")))));
}

TEST(TextToUnits, ShiftStateCarriesPastTrimmedShiftIn) {
  // The SI of line 1 stands among its trailing blanks, which are trimmed:
  // line 2 must still be read as single-byte text.
  Bytes text = vkttest::Hex("0e 42 c1 40 40 0f 0a c1");
  Bytes units = TextUnits(14, text);
  ASSERT_GE(units.size(), 2u);
  Bytes last(units.end() - 2, units.end());
  EXPECT_EQ(last, Convert(14, vkttest::Hex("c1"), 0));
}

TEST(TextToUnits, PositionMap) {
  // The text sits in a larger block so that a source pointer may lie
  // beyond its end.
  Bytes text = Raw("ab\n  cd");
  text.resize(200);
  const int length = 7;
  std::vector<const uint8_t*> src0, src1;
  for (int i = 0; i <= length; ++i) src0.push_back(text.data() + i);
  src1 = {text.data() + 1, text.data() + 6, text.data() + 100};
  std::vector<uint8_t*> unit0(src0.size()), unit1(src1.size());
  PositionMap map{};
  map.list[0] = PositionList{static_cast<int32_t>(src0.size()), src0.data(), unit0.data(), 0};
  map.list[1] = PositionList{static_cast<int32_t>(src1.size()), src1.data(), unit1.data(), 0};
  uint8_t* units = nullptr;
  int len = 0;
  ApiStatus st{};
  ASSERT_EQ(vktTextToUnits(text.data(), length, Cp(8), 0xE0, &units, &len, &map, 0, &st),
            0);
  EXPECT_EQ(len, 10);
  std::vector<long> got0, got1;
  for (uint8_t* u : unit0) got0.push_back(u - units);
  for (uint8_t* u : unit1) got1.push_back(u - units);
  // a b LF ' ' ' ' c d end: the skipped bytes map to the next unit written.
  EXPECT_EQ(got0, (std::vector<long>{0, 2, 6, 6, 6, 6, 8, 10}));
  EXPECT_EQ(got1, (std::vector<long>{2, 8, 10}));
  EXPECT_EQ(map.list[0].next, map.list[0].count);
  EXPECT_EQ(map.list[1].next, map.list[1].count);
  std::free(units);
}

TEST(TextToUnits, ReusesTheCallersBuffer) {
  uint8_t* units = static_cast<uint8_t*>(std::malloc(4));
  int len = 0;
  ApiStatus st{};
  Bytes text = Raw(std::string(1000, 'a'));
  ASSERT_EQ(vktTextToUnits(text.data(), 1000, Cp(8), 0xE0, &units, &len, nullptr, 0, &st), 0);
  EXPECT_EQ(len, 2000);
  ASSERT_EQ(vktTextToUnits(text.data(), 3, Cp(8), 0xE0, &units, &len, nullptr, 0, &st), 0);
  EXPECT_EQ(len, 6);
  std::free(units);
}

TEST(WordToKey, Forms) {
  struct Row {
    int kind;
    const char* word;
    uint8_t flags;
    const char* key;
  } rows[] = {
      {8, "  ab ", 0xE0, "41 02 42 02"},
      {8, "  ab ", 0x00, "20 05 20 05 41 02 42 02 20 05"},
      {8, "a\tb", 0xE0, "41 02 20 05 42 02"},
      {8, "a\tb", 0xA0, "41 02 09 ff 42 02"},
      {8, "ab", 0xF0, "41 02 42 02"},  // the alternative table
      {34, " ab", 0xE0, "21 41 02 21 42 02"},
  };
  for (const Row& r : rows) {
    uint8_t out[64];
    int len = -1;
    ApiStatus st{};
    ASSERT_EQ(vktWordToKey(Cp(r.kind), reinterpret_cast<const uint8_t*>(r.word),
                           static_cast<int>(std::strlen(r.word)), out, sizeof out, &len, r.flags,
                           &st),
              0);
    EXPECT_EQ(vkttest::ToHex(Bytes(out, out + len)), r.key) << r.word;
  }
}

TEST(WordToKey, BlankWordAndFullBuffer) {
  uint8_t out[8];
  std::memset(out, 0x55, sizeof out);
  int len = -1;
  ApiStatus st{};
  EXPECT_EQ(vktWordToKey(Cp(8), reinterpret_cast<const uint8_t*>("   "), 3, out, sizeof out,
                         &len, 0xE0, &st),
            0);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(vktWordToKey(Cp(8), reinterpret_cast<const uint8_t*>("ab"), 2, out, 3, &len, 0xE0,
                         &st),
            -1);
  EXPECT_EQ(st.retcode, VKT_RC_NORMALIZE);
  EXPECT_EQ(st.errcode, 1124);
}

TEST(LineJoin, WordCharTests) {
  const uint8_t* next;
  const uint8_t a[] = {'a'}, one[] = {'1'}, dot[] = {'.'};
  EXPECT_EQ(vktIsWordChar(8, a, &next, a + 1, 1, 0, nullptr), 1);
  EXPECT_EQ(next, a + 1);
  EXPECT_EQ(vktIsWordChar(8, one, &next, one + 1, 1, 0, nullptr), 0);
  EXPECT_EQ(vktIsWordChar(8, one, &next, one + 1, 1, 1, nullptr), 1);
  EXPECT_EQ(vktIsWordChar(8, dot, &next, dot + 1, 1, 1, nullptr), 0);
  const uint8_t fw[] = {0xEF, 0xBC, 0xA1};
  EXPECT_EQ(vktIsWordChar(34, fw, &next, fw + 3, 1, 1, nullptr), 0);

  // The previous line: its last byte, counted only when the last unit is
  // that byte's unit.
  Bytes line = Raw("ab");
  Bytes b = Convert(8, Raw("b")), a_unit = Convert(8, Raw("a"));
  LineJoinRec rec{Cp(8), line.data(), line.data() + 2, b.data(), 1, 0};
  EXPECT_EQ(vktIsWordCharRec(&rec), 1);
  rec.last_unit = a_unit.data();
  EXPECT_EQ(vktIsWordCharRec(&rec), 0);
  // Kind 34: the last unit back as text.
  Bytes u8b = Convert(34, Raw("b")), u8dot = Convert(34, Raw("."));
  LineJoinRec rec34{Cp(34), line.data(), line.data() + 2, u8b.data(), 1, 0};
  EXPECT_EQ(vktIsWordCharRec(&rec34), 1);
  rec34.last_unit = u8dot.data();
  EXPECT_EQ(vktIsWordCharRec(&rec34), 0);
}

}  // namespace
