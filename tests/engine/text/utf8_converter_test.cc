/*
 * Checks the conversion of UTF-8 text (kind 34) into three-byte units and back. Rows of hex pin
 * down single characters, joined Korean syllables, half-width kana with sound marks, and broken
 * sequences. Two larger tests build the expected units by converting each character alone, then
 * compare them with whole runs at every output capacity, so that the fast paths can't differ from
 * the slow one. The remaining tests cover text continued in a second buffer, position maps,
 * character classes and the functions that work on finished units.
 */
#include "engine/text/utf8_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "os/byte_order.h"
#include "tests/engine/text/code_test_util.h"

namespace {

using vkttest::Bytes;
using vkttest::FromUnits;
using vkttest::Hex;
using vkttest::HexOf;
using vkttest::ToUnits;

// Both strings are hex text. With alt set, a blank between two Korean syllables is kept as a unit
// and the second syllable is not raised.
struct Row {
  const char* source;
  const char* units;
  bool ctrl_blank = false;
  bool alt = false;
};

// Units have several layouts. An ASCII character is 21, its upper-case code and a class; a
// two-byte character is its upper-case form's two bytes and a class; many three-byte characters
// are copied as they are. The blank is 20 20 05. A Korean syllable after a dropped blank has 0x10
// added to its first byte, so ea b5 ad becomes fa b5 ad; with no blank before it, it stays ea b5
// ad.
TEST(Utf8Converter, Rows) {
  // In a broken sequence the lead byte gives one invalid unit and reading goes on at the very next
  // byte. So e3 80 gives ff ff ff and then 80 ff ff, while f0 41 still yields the letter after its
  // invalid unit.
  const Row rows[] = {
      // É, é and the full-width A.
      {"c3 89 c3 a9 ef bc a1", "c3 89 01 c3 89 02 21 41 01"},
      {"41 61 30 2e 7f 20", "21 41 01 21 41 02 21 30 06 21 2e 04 21 7f 04 20 20 05"},
      {"09", "09 21 ff"},
      {"09", "20 20 05", true},
      // The ideographic space: a blank between ASCII words, dropped between
      // Korean syllables, whose second is raised by 0x10.
      {"41 e3 80 80 42", "21 41 01 20 20 05 21 42 01"},
      {"ed 95 9c e3 80 80 ea b5 ad", "ed 95 9c fa b5 ad"},
      {"ed 95 9c e3 80 80 ea b5 ad", "ed 95 9c 20 20 05 ea b5 ad", false, true},
      {"ed 95 9c 20 20 ea b5 ad", "ed 95 9c fa b5 ad"},
      {"ed 95 9c 09 ea b5 ad", "ed 95 9c fa b5 ad", true},
      {"ed 95 9c 09 ea b5 ad", "ed 95 9c 09 21 ff ea b5 ad"},
      {"ed 95 9c 20 61 20 ea b5 ad", "ed 95 9c 20 20 05 21 41 02 20 20 05 ea b5 ad"},
      {"ed 95 9c ea b5 ad", "ed 95 9c ea b5 ad"},
      {"ed 95 9c 20 ea 80 80", "ed 95 9c 20 20 05 ea 80 80"},  // Yi is not joined
      {"ed 95 9c 20 ee 80 80", "ed 95 9c fe 80 80"},
      {"ed 95 9c 20 ee a0 80", "ed 95 9c 20 20 05 ee a0 80"},
      // Half-width katakana and their sound marks.
      {"ef bd b6 ef be 9e", "e3 82 ac"},
      {"ef be 80 ef be 9e", "e3 83 80"},
      {"ef bd b3 ef be 9e", "e3 83 b4"},
      {"ef be 8a ef be 9f", "e3 83 91"},
      {"ef bd b1 ef be 9e", "e3 82 a2 e3 82 9b"},
      {"ef bd b6 ef be 9f", "e3 82 ab e3 82 9c"},
      {"ef be 9c ef be 9e", "e3 83 af e3 82 9b"},
      {"ef bd b6 ef be", "e3 82 ab ff ff ff be ff ff"},
      {"ef bd a1", "e3 80 82"},
      // Variant forms take their ordinary forms' units.
      {"ef bc 90 ef bd 81 ef bc bc", "21 30 06 21 41 02 21 5c 04"},
      {"ef bf a0 ef bf a3 ef bf a6", "c2 a2 04 c2 af 04 e2 82 a9"},
      {"ef b9 92 ef b9 90", "21 2e 04 21 2c 04"},
      {"ef be a1", "ef be a1"},  // half-width Hangul letters stay
      // Two-byte records.
      {"c4 81 d0 b0 c5 80 cf 80 d1 80 d5 a1", "c4 80 02 d0 90 02 c4 bf 02 ce a0 02 d0 a0 02 d4 b1 02"},
      {"c3 97 c2 a0 c9 90 ca af ca b0 cb 86", "c3 97 04 c2 a0 04 c9 90 03 ca af 03 ca b0 04 cb 86 04"},
      {"d4 80 d8 8c d8 a7 da 80", "d4 80 01 d8 8c 04 d8 a7 03 da 80 03"},
      // Three-byte rules and tables.
      {"e0 a4 95 e0 a5 a4 e0 a5 a5 e0 bc 8d", "64 95 03 21 2e 04 21 2e 04 21 2e 04"},
      {"e1 80 80 e1 82 a0 e1 83 90 e1 84 80", "80 80 03 82 a0 01 82 a0 02 e1 84 80"},
      {"e1 88 80 e1 a0 83 e1 b8 81 e1 b8 80", "88 80 03 21 2e 04 b8 80 02 b8 80 01"},
      {"ef ac 80 ef ba 80 ef a4 80 ef b8 80", "2c 80 03 ba 80 00 ef a4 80 ef b8 80"},
      {"e4 b8 80 e3 80 82", "e4 b8 80 e3 80 82"},
      // Four-byte and broken sequences.
      {"f0 a0 ae b7", "a0 ae b7"},
      {"f0 90 80 80", "ff ff ff 80 ff ff 80 ff ff"},
      {"f0 41", "ff ff ff 21 41 01"},
      {"f0", "ff ff ff"},
      {"e3 80", "ff ff ff 80 ff ff"},
      {"c2", "ff ff ff"},
      {"c2 41", "ff ff ff 21 41 01"},
      {"c0 80 f5", "c0 ff ff 80 ff ff f5 ff ff"},
  };
  for (const Row& r : rows) {
    auto got = ToUnits(34, Hex(r.source), r.ctrl_blank, r.alt);
    // Broken input is still a successful conversion; kConvOk here means only that the output had
    // room.
    EXPECT_EQ(got.rc, kConvOk) << r.source;
    EXPECT_EQ(got.units, r.units) << r.source;
  }
}

TEST(Utf8Converter, FullOutput) {
  // Four bytes hold one whole unit; the spare byte must stay out of the reported length.
  auto got = ToUnits(34, Bytes{'a', 'b', 'c'}, false, false, 4);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "21 41 02");
  got = ToUnits(34, Hex("c3 a9 c3 a9"), false, false, 5);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "c3 89 02");
  // A joined syllable goes to the join point and fits.
  got = ToUnits(34, Hex("ed 95 9c 20 ea b5 ad"), false, false, 6);
  // Syllable, blank and syllable would need nine bytes. Dropping the blank brings that to six, so
  // the blank must not make the call report a full output.
  EXPECT_EQ(got.rc, kConvOk);
  EXPECT_EQ(got.units, "ed 95 9c fa b5 ad");
}

// Runs of printable ASCII (converted eight bytes at a time where they
// allow) give the units of their characters one by one, whatever the run's
// length, what interrupts it (a two-byte letter, a control, a Korean
// syllable) and the output's capacity (whole units up to it, then full).
TEST(Utf8Converter, AsciiRunsAtEveryLengthAndCapacity) {
  const std::string ascii = "The quick, brown fox; 0123456789 ~ jumps.";
  const Bytes breaks[] = {Hex("c3 a9"), Hex("09"), Hex("ed 95 9c")};
  for (size_t len = 0; len <= ascii.size(); ++len) {
    for (bool ctrl_blank : {false, true}) {
      for (const Bytes& brk : breaks) {
        Bytes src(ascii.begin(), ascii.begin() + static_cast<std::ptrdiff_t>(len));
        // The break goes in a third of the way, so runs of different lengths and alignments stand
        // on both sides of it. With len 9, three characters come before it and six after.
        src.insert(src.begin() + static_cast<std::ptrdiff_t>(len / 3), brk.begin(), brk.end());
        // Nine more characters make sure that a run longer than one eight-byte step always follows
        // the break.
        src.insert(src.end(), ascii.begin(), ascii.begin() + 9);
        // The expected units: each character converted alone.
        std::vector<std::string> units;
        for (size_t i = 0; i < src.size();) {
          // Telling the length from the lead byte is enough here, because the source holds only
          // whole characters of one to three bytes.
          size_t n = src[i] < 0x80 ? 1 : src[i] < 0xE0 ? 2 : 3;
          // Converting each character alone is a fair model only because the source has at most
          // one Korean syllable, so no joining can happen between characters.
          units.push_back(ToUnits(34,
                                  Bytes(src.begin() + static_cast<std::ptrdiff_t>(i),
                                        src.begin() + static_cast<std::ptrdiff_t>(i + n)),
                                  ctrl_blank)
                              .units);
          i += n;
        }
        // The capacities run from no room at all to one byte more than the exact fit, through
        // every size that would cut a unit.
        for (int cap = 0; cap <= static_cast<int>(3 * units.size()) + 1; ++cap) {
          // Whole units only: a capacity of 5 allows one unit, and 6 allows two.
          size_t fit = std::min(units.size(), static_cast<size_t>(cap / 3));
          std::string want;
          for (size_t u = 0; u < fit; ++u) want += (u ? " " : "") + units[u];
          auto got = ToUnits(34, src, ctrl_blank, false, cap);
          EXPECT_EQ(got.rc, fit == units.size() ? kConvOk : kConvFull) << len << " " << cap;
          EXPECT_EQ(got.units, want) << len << " cap " << cap << " break " << HexOf(brk.data(), 1);
        }
      }
    }
  }
}

// Runs of three-byte characters of leads 0xE2 to 0xE9 (copied as they
// come) give the units of their characters one by one, with whatever
// interrupts them (the ideographic space, a broken sequence, ASCII, a
// full-width letter), at every output capacity; an ideograph between two
// Korean syllables keeps them apart.
TEST(Utf8Converter, IdeographRunsAtEveryCapacity) {
  // The order matters: the cut-off e4 b8 is followed by an ASCII letter and the lone e4 ends the
  // text, so each breaks in the run just as it does when converted alone.
  const char* const pieces[] = {"e4 b8 80", "e9 bf bf", "e2 80 94", "e3 81 82", "e3 80 80",
                                "e5 ad 97", "e6 bc a2", "e4 b8",    "41",       "e3 83 b3",
                                "ef bc a1", "e7 95 8c", "e8 aa 9e", "41",       "e3 80 82",
                                "e4"};
  // The expected units: each piece converted alone.
  Bytes src;
  std::vector<std::string> units;
  for (const char* piece : pieces) {
    const Bytes b = Hex(piece);
    src.insert(src.end(), b.begin(), b.end());
    const std::string one = ToUnits(34, b).units;
    // A unit prints as eight characters and a space, hence steps of nine. The split is needed
    // because one broken piece gives several units.
    for (size_t u = 0; u < one.size(); u += 9) units.push_back(one.substr(u, 8));
  }
  // The pieces hold no Korean syllable, so alt must make no difference and one list of expected
  // units serves both.
  for (bool alt : {false, true}) {
    for (int cap = 0; cap <= static_cast<int>(3 * units.size()) + 1; ++cap) {
      size_t fit = std::min(units.size(), static_cast<size_t>(cap / 3));
      std::string want;
      for (size_t u = 0; u < fit; ++u) want += (u ? " " : "") + units[u];
      auto got = ToUnits(34, src, false, alt, cap);
      EXPECT_EQ(got.rc, fit == units.size() ? kConvOk : kConvFull) << cap;
      EXPECT_EQ(got.units, want) << "cap " << cap << " alt " << alt;
    }
  }
  // The ideograph ends the first syllable's reach: both blanks stay as units and the last syllable
  // keeps its ea.
  EXPECT_EQ(ToUnits(34, Hex("ed 95 9c 20 e4 b8 80 20 ea b5 ad")).units,
            "ed 95 9c 20 20 05 e4 b8 80 20 20 05 ea b5 ad");
}

// A sound mark may start the next buffer. It is taken only if the kana is the last character of
// the source, the mark is complete and the two combine; then the continuation moves on by the
// mark's three bytes. In every other row it must stay where it was.
TEST(Utf8Converter, MarkFromContinuation) {
  struct C {
    const char* source;
    const char* next;
    const char* units;
    int advanced;
  } rows[] = {
      {"ef bd b6", "ef be 9e 41", "e3 82 ac", 3},
      {"ef bd b6", "ef be 9f", "e3 82 ab", 0},
      {"ef bd b6", "ef be", "e3 82 ab", 0},
      {"ef bd b6 41", "ef be 9e", "e3 82 ab 21 41 01", 0},
  };
  for (const C& r : rows) {
    Bytes next = Hex(r.next);
    ContinuationText cont{next.data(), next.data() + next.size()};
    auto got = ToUnits(34, Hex(r.source), false, false, -1, &cont);
    EXPECT_EQ(got.units, r.units) << r.source;
    EXPECT_EQ(cont.text - next.data(), r.advanced) << r.source;
  }
  // When the combined unit doesn't fit, the mark must not be used up, or it would be lost to a
  // second try with more room.
  Bytes next = Hex("ef be 9e");
  ContinuationText cont{next.data(), next.data() + 3};
  EXPECT_EQ(ToUnits(34, Hex("ef bd b6"), false, false, 2, &cont).rc, kConvFull);
  EXPECT_EQ(cont.text, next.data());
}

TEST(Utf8Converter, PositionMapAndJoining) {
  Bytes src = Hex("ed 95 9c 20 e3 80 80 ea b5 ad 41");
  const uint8_t* s = src.data();
  // The watched places are the first syllable, the plain space, the ideographic space, the second
  // syllable and the final letter.
  const uint8_t* sources[] = {s, s + 3, s + 4, s + 7, s + 10};
  uint8_t* units[5] = {};
  PositionMap map{{{5, sources, units, 0}, {0, nullptr, nullptr, 0}}};
  Bytes out(64);
  int len = static_cast<int>(out.size());
  CodePageInfo cp = vktMakeCodePageInfo(kCpUtf8);
  ASSERT_EQ(vktToInternal(cp, s, s + src.size(), nullptr, 0, out.data(), &len, &map, nullptr),
            kConvOk);
  EXPECT_EQ(HexOf(out.data(), len), "ed 95 9c fa b5 ad 21 41 01");
  uint8_t* o = out.data();
  EXPECT_EQ(units[0], o);
  // Both blanks vanish, so their positions and the second syllable's all fall on the join point at
  // offset 3, and the letter follows at 6.
  EXPECT_EQ(units[1], o + 3);
  EXPECT_EQ(units[2], o + 3);  // moved back: it held a position after the join point
  EXPECT_EQ(units[3], o + 3);
  EXPECT_EQ(units[4], o + 6);
}

// The next pointer also covers what the converter would swallow. A blank between two Korean
// syllables goes with the first one, giving 4 for a plain space and 6 for the ideographic one, but
// before an ASCII letter or the end of the text it is left, giving 3. A kana takes its sound mark
// along, and a broken sequence moves on by one byte.
TEST(Utf8Converter, CharClass) {
  struct C {
    const char* text;
    char cls;
    int next;
  } rows[] = {
      {"41", 'A', 1},          {"39", 'N', 1},          {"20", 'B', 1},
      {"21", 'O', 1},          {"c3 a9", 'A', 2},       {"c3 97", 'O', 2},
      {"c2", 'O', 1},          {"e3 80 80", 'B', 3},    {"ef bc a1", 'A', 3},
      {"ef bc 90", 'N', 3},    {"e4 b8 80", 'O', 3},    {"e0 a4 95", 'A', 3},
      {"ef bd b6 ef be 9e", 'O', 6},                     {"ed 95 9c 20 ea b5 ad", 'O', 4},
      {"ed 95 9c e3 80 80 ea b5 ad", 'O', 6},            {"ed 95 9c 20 41", 'O', 3},
      {"ed 95 9c 20", 'O', 3}, {"f0 a0 ae b7", 'O', 4}, {"80", 'O', 1},
      {"e3 80", 'O', 1},
  };
  for (const C& r : rows) {
    Bytes t = Hex(r.text);
    const uint8_t* next = nullptr;
    char c = vktNextCharClass(kCpUtf8, t.data(), &next, t.data() + t.size(), nullptr, 0, nullptr);
    EXPECT_EQ(c, r.cls) << r.text;
    EXPECT_EQ(next - t.data(), r.next) << r.text;
  }
}

// A raised first byte is lowered again, so fa b5 ad comes back as ea b5 ad without the blank that
// was dropped; with the flag set to 1 the joined syllable is left out altogether. Units that stand
// for no character add nothing, and the result is still kConvOk.
TEST(Utf8Converter, Back) {
  struct B {
    const char* units;
    const char* text;
    uint8_t flag = 0;
  } rows[] = {
      {"21 41 02 20 20 05 21 30 06", "41 20 30"},
      {"c3 89 02 2c 80 03 64 95 03", "c3 89 ef ac 80 e0 a4 95"},
      {"a0 ae b7 80 80 03", "e1 a0 ae e1 80 80"},
      {"e3 82 ac e1 84 80", "e3 82 ac e1 84 80"},
      {"ed 95 9c fa b5 ad", "ed 95 9c ea b5 ad"},
      {"ed 95 9c fa b5 ad", "ed 95 9c", 1},
      {"80 ff ff ff ff ff 09 21 ff 41 01 00", ""},
  };
  for (const B& r : rows) {
    auto got = FromUnits(34, r.units, r.flag);
    EXPECT_EQ(got.rc, kConvOk) << r.units;
    EXPECT_EQ(got.units, r.text) << r.units;
  }
  // The letter takes one of the three bytes, and the kana needs three more. It must be left out
  // whole, not cut.
  auto got = FromUnits(34, "21 41 01 e3 82 ac", 0, 3);
  EXPECT_EQ(got.rc, kConvFull);
  EXPECT_EQ(got.units, "41");
}

TEST(Utf8Converter, UnitOperations) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpUtf8);
  Bytes stop = Hex("e3 80 82");
  EXPECT_EQ(vktIsSentenceEndUnit(cp, stop.data()), 1);
  Bytes a = Hex("21 41 02");
  EXPECT_EQ(vktIsSentenceEndUnit(cp, a.data()), 0);
  EXPECT_EQ(vktUnitCharValue(cp, a.data()), 0x41);
  uint8_t space[3];
  ASSERT_EQ(vktCharToUnit(cp, space, ' '), kConvOk);
  EXPECT_EQ(HexOf(space, 3), "20 20 05");

  // Two plain syllables and a joined one, nine bytes in all.
  Bytes word = Hex("ed 95 9c ea b5 ad fa b5 ad");
  ApiStatus st{};
  uint8_t* table = nullptr;
  // With 80 all three alternatives come back, with 100 further down only the one of strength 100.
  // Each alternative flips the raised form of one syllable: ed becomes fd, ea becomes fa and fa
  // becomes ea.
  ASSERT_EQ(vktHangulVariants(cp, 'W', word.data(), 9, 80, &table, &st), 3);
  const char* alts[] = {"fd 95 9c 00 00 00", "fa b5 ad 00 00 00", "ea b5 ad 00 00 00"};
  const uint16_t strengths[] = {100, 80, 80};
  for (int i = 0; i < 3; ++i) {
    // An entry starts with a four-byte number in host order, then six bytes holding the unit
    // padded with zeros, then the strength as two bytes at offset 10.
    const uint8_t* e = table + i * kVariantEntrySize;
    EXPECT_EQ(vkt::LoadHost32(e), 1u) << i;
    EXPECT_EQ(HexOf(e + 4, 6), alts[i]) << i;
    EXPECT_EQ(vkt::LoadHost16(e + 10), strengths[i]) << i;
  }
  // The table is released before the same pointer is used for the second call.
  vktFreeTermVariants(&table);
  ASSERT_EQ(vktHangulVariants(cp, 'W', word.data(), 9, 100, &table, &st), 1);
  vktFreeTermVariants(&table);

  Bytes run = Hex("ed 95 9c ea b5 ad 21 41 01 ed 95 9c fa b5 ad");
  // The last syllable before the ASCII unit is plain and gives 'O', while the joined one at the
  // end gives 'M'; the ASCII unit itself gives 'N'.
  const char want[] = {'M', 'O', 'N', 'M', 'M'};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(vktHangulRunClass(cp, run.data(), run.data() + 3 * i), want[i]) << i;
  }
  int off = 0;
  // There is no blank unit in this word: the offset stops at 6, where the joined syllable starts.
  // In the next call it stops at 3, on a real blank unit.
  vktSkipToBlankUnit(cp, word.data(), &off, 9);
  EXPECT_EQ(off, 6);
  Bytes blanks = Hex("21 41 01 20 20 05");
  off = 0;
  vktSkipToBlankUnit(cp, blanks.data(), &off, 6);
  EXPECT_EQ(off, 3);
}

}  // namespace
