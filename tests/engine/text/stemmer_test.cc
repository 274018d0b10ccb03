#include "engine/text/stemmer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Key-form units of an upper-case ASCII word: {letter, 1} at width 2,
// {0x21, letter, 1} at width 3.
std::vector<unsigned char> Units(const std::string& word, int width) {
  std::vector<unsigned char> u;
  for (char c : word) {
    if (width == 3) u.push_back(0x21);
    u.push_back(static_cast<unsigned char>(c));
    u.push_back(1);
  }
  return u;
}

// The marked stem lengths of a word, longest first, with 'O' shown as a
// trailing "O" (e.g. "5 4O").
std::string Marks(const std::string& word) {
  unsigned char marks[kVktStemMaxLetters];
  ApiStatus st{};
  vktStemSuffixes(reinterpret_cast<const unsigned char*>(word.data()),
                  static_cast<int>(word.size()), marks, nullptr, nullptr, 0, &st);
  std::string out;
  for (int len = static_cast<int>(word.size()); len >= 1; --len) {
    if (marks[len - 1] == 0) continue;
    if (!out.empty()) out += ' ';
    out += std::to_string(len);
    if (marks[len - 1] == kVktStemAgain) out += 'O';
    else EXPECT_EQ(marks[len - 1], kVktStemFinal) << word << " at " << len;
  }
  return out;
}

// Prepares the word and matches the candidate through the callback. The
// word's and candidate's units live in exactly sized heap blocks so that the
// sanitizer sees any read past their ends.
int Match(const std::string& word, const std::string& candidate, int width = 2) {
  std::vector<unsigned char> wu = Units(word, width), cu = Units(candidate, width);
  std::unique_ptr<unsigned char[]> wbuf(new unsigned char[wu.size()]);
  std::unique_ptr<unsigned char[]> cbuf(new unsigned char[cu.size()]);  // non-null when empty
  std::copy(wu.begin(), wu.end(), wbuf.get());
  std::copy(cu.begin(), cu.end(), cbuf.get());
  auto elem = std::make_unique<StemWord>();
  elem->units = wbuf.get();
  elem->byte_length = static_cast<int>(wu.size());
  ApiStatus st{};
  int stem = -1;
  EXPECT_EQ(vktStemMatch(elem.get(), width, &stem, nullptr, 0, 0, &st), 0);
  EXPECT_EQ(st.retcode, 0);
  int r = vktStemMatch(elem.get(), width, &stem, cbuf.get(), static_cast<int>(cu.size()), 0, &st);
  EXPECT_EQ(st.retcode, 0);
  return r;
}

struct MarkRow {
  const char* word;
  const char* marks;
};

TEST(Stemmer, MarksOfTheWorkedWords) {
  const MarkRow rows[] = {
      {"STOPPED", "7 5 4"},
      {"STOPS", "5 4O"},
      {"ORGANIZATIONS", "13 12O 9 7"},
      {"ORGANIZATION", "12 9 7"},
      {"CARRIED", "7 5 4"},
      {"CARRIES", "7 6O 5 4"},
      {"BOXES", "5 4O 3"},
      {"AXES", "4 3O"},
      {"AX", "2"},
      {"CARRY", "5"},
      // Column 3 with the doubled consonant, column 6 after T, column 8.
      {"STOPPING", "8 5 4"},
      {"CREATIVE", "8 5 3"},
      {"PAYMENT", "7 3O"},
      {"PICNICKED", "9 7 6"},
  };
  for (const MarkRow& r : rows) EXPECT_EQ(Marks(r.word), r.marks) << r.word;
}

struct MatchRow {
  const char* word;
  const char* candidate;
  int expected;
};

TEST(Stemmer, MatchByStem) {
  const MatchRow rows[] = {
      {"STOPPED", "STOPS", 1},
      {"STOPS", "STOPPED", 1},
      {"CARRIES", "CARRIED", 1},
      {"CARRIED", "CARRIES", 1},
      {"BOXES", "BOX", 1},
      {"BOX", "BOXES", 1},
      {"ORGANIZATIONS", "ORGANIZATION", 1},
      {"ORGANIZATION", "ORGANIZATIONS", 1},
      {"AXES", "AXE", 1},
      {"AXE", "AXES", 1},
      {"AXES", "AX", 0},
      {"AX", "AXES", 0},
      {"XYZZY", "XYZZY", 1},   // equal words match at once
      {"STOP", "STOPPING", 1},  // candidate longer than the word
      {"CARRY", "CARRIES", 0},  // base forms are never reduced
      {"STOPPED", "STEPPED", 0},
      {"STOPPED", "", 0},
  };
  for (const MatchRow& r : rows) {
    EXPECT_EQ(Match(r.word, r.candidate, 2), r.expected) << r.word << " ~ " << r.candidate;
    EXPECT_EQ(Match(r.word, r.candidate, 3), r.expected) << r.word << " ~ " << r.candidate;
  }
}

TEST(Stemmer, ShortestStemLength) {
  for (int width : {2, 3}) {
    std::vector<unsigned char> u = Units("STOPPED", width);
    StemWord w{};
    w.units = u.data();
    w.byte_length = static_cast<int>(u.size());
    ApiStatus st{};
    int stem = 0;
    EXPECT_EQ(vktStemMatch(&w, width, &stem, nullptr, 0, 0, &st), 0);
    EXPECT_EQ(stem, 4 * width);
    EXPECT_EQ(w.letter_count, 7);
    EXPECT_EQ(std::memcmp(w.letters, "STOPPED", 7), 0);
  }
}

TEST(Stemmer, LetterFormOfCandidates) {
  // Candidate units whose second byte holds the letter with bit 7 set.
  std::vector<unsigned char> wu = Units("STOPPED", 2);
  StemWord w{};
  w.units = wu.data();
  w.byte_length = static_cast<int>(wu.size());
  ApiStatus st{};
  int stem = 0;
  vktStemMatch(&w, 2, &stem, nullptr, 0, 0, &st);
  const unsigned char cand[] = {0x00, 'S' | 0x80, 0x00, 'T' | 0x80, 0x00, 'O' | 0x80,
                                0x00, 'P' | 0x80, 0x00, 'S'};
  EXPECT_EQ(vktStemMatch(&w, 2, &stem, cand, sizeof cand, 1, &st), 1);
  EXPECT_EQ(vktStemMatch(&w, 2, &stem, cand, sizeof cand, 0, &st), 0);
  EXPECT_EQ(st.retcode, 0);
}

TEST(Stemmer, MarksBeyondTheWordCountAsZero) {
  // Word AX prepared, then its letter and mark buffers filled past its two
  // letters as if they held AXES's stems: they must not be read.
  std::vector<unsigned char> wu = Units("AX", 2);
  StemWord w{};
  w.units = wu.data();
  w.byte_length = static_cast<int>(wu.size());
  ApiStatus st{};
  int stem = 0;
  vktStemMatch(&w, 2, &stem, nullptr, 0, 0, &st);
  std::memcpy(w.letters, "AXES", 4);
  std::memset(w.marks + 2, kVktStemFinal, sizeof w.marks - 2);
  std::vector<unsigned char> cu = Units("AXES", 2);
  EXPECT_EQ(vktStemMatch(&w, 2, &stem, cu.data(), static_cast<int>(cu.size()), 0, &st), 0);
}

TEST(Stemmer, LongCandidatesAgainstAShortWord) {
  // Candidates up to the 768-byte limit, in exactly sized blocks.
  for (int width : {2, 3}) {
    for (int letters : {5, 100, kVktStemMaxBytes / width}) {
      std::string cand(letters, 'S');
      cand.replace(0, 4, "STOP");
      EXPECT_EQ(Match("STOP", cand, width), letters == 5 ? 1 : 0) << letters;
      EXPECT_EQ(Match("STOPS", cand, width), letters == 5 ? 1 : 0) << letters;
    }
  }
}

TEST(Stemmer, RefusedInput) {
  std::vector<unsigned char> u = Units("STOPPED", 2);
  std::vector<unsigned char> big(kVktStemMaxBytes + 2, 'A');
  struct Case {
    const unsigned char* units;
    int length;
    int width;
  } cases[] = {
      {nullptr, 14, 2},          // no units
      {u.data(), 0, 2},          // empty
      {u.data(), 1, 2},          // less than one unit
      {big.data(), 770, 2},      // above 768 bytes
      {u.data(), 14, 4},         // no such unit width
  };
  for (const Case& c : cases) {
    StemWord w{};
    w.units = c.units;
    w.byte_length = c.length;
    ApiStatus st{};
    int stem = 77;
    EXPECT_EQ(vktStemMatch(&w, c.width, &stem, nullptr, 0, 0, &st), 0);
    EXPECT_EQ(st.retcode, VKT_RC_UNEXPECTED);
    EXPECT_EQ(st.errcode, 1308);
    EXPECT_EQ(stem, 77);
  }
  // A match call needs a prepared word and at most 768 candidate bytes.
  StemWord unprepared{};
  ApiStatus st{};
  int stem = 0;
  EXPECT_EQ(vktStemMatch(&unprepared, 2, &stem, u.data(), 14, 0, &st), 0);
  EXPECT_EQ(st.errcode, 1308);
  StemWord w{};
  w.units = u.data();
  w.byte_length = 14;
  st = ApiStatus{};
  vktStemMatch(&w, 2, &stem, nullptr, 0, 0, &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_EQ(vktStemMatch(&w, 2, &stem, big.data(), kVktStemMaxBytes + 2, 0, &st), 0);
  EXPECT_EQ(st.retcode, VKT_RC_UNEXPECTED);
  EXPECT_EQ(st.errcode, 1308);
  st = ApiStatus{};
  EXPECT_EQ(vktStemMatch(&w, 2, &stem, big.data(), kVktStemMaxBytes, 0, &st), 0);
  EXPECT_EQ(st.retcode, 0);
}

}  // namespace
