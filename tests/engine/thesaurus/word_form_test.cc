#include "engine/thesaurus/word_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::Hex;
using vkttest::ToHex;

// The text (hex) of the key form of text (hex) with room bytes, or
// "rc/errcode" of the failure.
std::string Back(CodePageKind kind, const char* text, size_t room) {
  std::vector<unsigned char> in = Hex(text);
  unsigned char key[192];
  std::vector<unsigned char> back(room);
  size_t key_len = 0, back_len = 0;
  ApiStatus engine{};
  if (!vktCnetKeyForm(kind, in.data(), in.size(), key, sizeof key, &key_len, &engine) ||
      !vktCnetTextForm(kind, key, key_len, back.data(), room, &back_len, &engine)) {
    return std::to_string(engine.retcode) + "/" + std::to_string(engine.errcode);
  }
  back.resize(back_len);
  return ToHex(back);
}

TEST(WordForm, TextOfKeyForm) {
  struct Row {
    const char* what;
    CodePageKind kind;
    const char* text;
    const char* back;
  } rows[] = {
      // ASCII-type kinds: the engine's letters, in upper case.
      {"ASCII letters and a digit", 6, "63 61 72 31", "43 41 52 31"},
      // EBCDIC-type kinds: the kind's own letters and digits, case kept.
      {"EBCDIC lower-case letters", 15, "83 81 99", "83 81 99"},
      {"EBCDIC upper-case letters and a digit", 15, "c1 e4 e3 d6 f1", "c1 e4 e3 d6 f1"},
      {"another single-byte kind", 28, "c3 c1 d9 f0", "c3 c1 d9 f0"},
      // A double-byte stretch between letters keeps its shifts; one at the
      // end gets its shift-in.
      {"mixed kind, double-byte stretch inside", 12, "c1 0e 48 41 0f f2 83",
       "c1 0e 48 41 0f f2 83"},
      {"mixed kind, double-byte stretch at the end", 12, "c1 0e 48 41 0f", "c1 0e 48 41 0f"},
      // 0x83 is no Latin letter in kind 10: the engine turns it back, next
      // to the kind's own letters.
      {"kind 10, a code that is no invariant letter", 10, "c1 83 f2", "c1 83 f2"},
  };
  for (const Row& r : rows) EXPECT_EQ(Back(r.kind, r.text, 128), ToHex(Hex(r.back))) << r.what;
}

// A text that does not fit its room is refused, for the kind's own letters
// as for the runs the engine converts.
TEST(WordForm, NoRoom) {
  struct Case {
    CodePageKind kind;
    const char* text;
    size_t room;
  } cases[] = {{15, "c3 c1 d9", 2},
               {12, "c1 0e 48 41 0f", 4},
               {12, "c1 0e 48 41 0f", 1},
               {6, "63 61 72", 2}};
  for (const Case& c : cases) EXPECT_EQ(Back(c.kind, c.text, c.room), "101/1632") << c.text;
}

}  // namespace
