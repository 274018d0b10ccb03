// Words into key form and back through the two normalisation exports.
#include "engine/search/word_form.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

std::string Hex(const uint8_t* p, int n) { return vkttest::ToHexRun(p, n); }

std::vector<uint8_t> Key(char kind, const std::string& word, char type) {
  std::vector<uint8_t> key(word.size() * 3 + 1);
  int len = -1;
  ApiStatus st{};
  EXPECT_EQ(0, VKTnormalizeWord(kind, word.data(), static_cast<int>(word.size()), key.data(),
                                static_cast<int>(key.size()), &len, type, &st));
  EXPECT_EQ("0/0", StatusText(st)) << word;
  key.resize(static_cast<size_t>(len < 0 ? 0 : len));
  return key;
}

std::string Text(char kind, const std::vector<uint8_t>& key, char type, int* result = nullptr) {
  std::vector<char> out(key.size() * 2 + 8);
  int len = -1;
  ApiStatus st{};
  const int rc = VKTunnormalizeWord(kind, key.data(), static_cast<int>(key.size()), out.data(),
                                    static_cast<int>(out.size()), &len, type, &st);
  EXPECT_EQ("0/0", StatusText(st));
  if (result != nullptr) *result = rc;
  return std::string(out.data(), static_cast<size_t>(len < 0 ? 0 : len));
}

TEST(WordForm, KeyFormBytes) {
  // Letters keep their upper-case byte and carry their class (1 upper,
  // 2 lower), digits class 6; blanks around the word are trimmed.
  EXPECT_EQ("570149024e0145023106", Hex(Key(8, "  WiNe1 ", 1).data(), 10));
  // UTF-8 units are three bytes: an ASCII digit is {0x21, digit, 6}.
  const std::vector<uint8_t> k34 = Key(34, "7", 1);
  EXPECT_EQ("213706", Hex(k34.data(), static_cast<int>(k34.size())));
}

TEST(WordForm, RoundTrips) {
  struct Row {
    char kind;
    char type;
    std::string word;
    std::string back;
  };
  const std::vector<Row> rows = {
      {8, 1, "Red wine", "RED WINE"},
      {8, 2, "apple", "APPLE"},
      {8, 1, "AB12CD", "AB12CD"},
      {34, 1, "caf\xC3\xA9 au lait", "CAF\xC3\x89 AU LAIT"},
      {34, 2, "ZEBRA42", "ZEBRA42"},
      {34, 1, "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
  };
  for (const Row& r : rows) {
    int rc = -1;
    EXPECT_EQ(r.back, Text(r.kind, Key(r.kind, r.word, r.type), r.type, &rc))
        << int(r.kind) << " " << r.word;
    EXPECT_EQ(0, rc);
  }
}

TEST(WordForm, ShiftInClosesDoubleByteText) {
  // Kind 10: two double-byte characters after a shift-out, left open.
  const std::string word = "\x0E\x45\x41\x45\x42";
  const std::vector<uint8_t> key = Key(10, word, 1);
  int rc = -1;
  const std::string back = Text(10, key, 1, &rc);
  EXPECT_EQ(std::string("\x0E\x45\x41\x45\x42\x0F"), back);
  EXPECT_EQ(6, rc);

  // Room for the text but not for the shift-in: refused, nothing past it.
  char out[8];
  std::memset(out, '#', sizeof out);
  int len = -1;
  ApiStatus st{};
  EXPECT_EQ(-1, VKTunnormalizeWord(10, key.data(), static_cast<int>(key.size()), out, 5, &len, 1,
                                   &st));
  EXPECT_EQ("101/1632", StatusText(st));
  EXPECT_EQ(std::string("###"), std::string(out + 5, 3));
}

TEST(WordForm, Refusals) {
  char out[16];
  int len = 0;
  ApiStatus st{};
  EXPECT_EQ(3, VKTnormalizeWord(8, "abc", 3, out, sizeof out, &len, 3, &st));
  EXPECT_EQ("2/1633", StatusText(st));
  EXPECT_EQ(0, VKTunnormalizeWord(8, "a\x02", 2, out, sizeof out, &len, 0, &st));
  EXPECT_EQ("2/1633", StatusText(st));
  // A key form that does not fit its buffer.
  EXPECT_EQ(-1, VKTnormalizeWord(8, "abcdefghij", 10, out, sizeof out, &len, 1, &st));
  EXPECT_EQ("101/1124", StatusText(st));
  EXPECT_EQ(-1, VKTunnormalizeWord(8, "a\x02" "b\x02" "c\x02", 6, out, 2, &len, 1, &st));
  EXPECT_EQ("101/1632", StatusText(st));
  // Arguments no conversion can use.
  EXPECT_EQ(-1, VKTnormalizeWord(37, "abc", 3, out, sizeof out, &len, 1, &st));
  EXPECT_EQ("108/1636", StatusText(st));
  EXPECT_EQ(-1, VKTnormalizeWord(8, nullptr, 3, out, sizeof out, &len, 1, &st));
  EXPECT_EQ("2/1636", StatusText(st));
  EXPECT_EQ(-1, VKTunnormalizeWord(8, "a\x02", 2, nullptr, 4, &len, 1, &st));
  EXPECT_EQ("2/1636", StatusText(st));
}

}  // namespace
