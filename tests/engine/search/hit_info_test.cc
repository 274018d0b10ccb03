// Hit positions in the document text: the byte ranges VKTgetHitinfo gives
// for occurrences, its refusals, and agreement with the positions an index
// of the same text holds.
#include "engine/search/hit_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

// The slash keeps a status distinct from a range, which Hits writes with a comma.
std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// The length is narrowed to 16 bits and the kind to 8, so larger arguments would wrap silently.
Occurrence Occ(int pos, int len, int kind = 0) {
  Occurrence o{};
  o.doc = 1;
  o.pos = pos;
  o.len = static_cast<uint16_t>(len);
  o.word_rule = static_cast<uint8_t>(kind);
  return o;
}

// "start,end start,end ..." or the status when it is not 0/0.
std::string Hits(const std::string& text, const std::vector<Occurrence>& occs, int startpos = 0,
                 char kind = 8) {
  // The extra element is a guard behind the last occurrence. It starts at -2 because -1 is a real
  // answer, given for a position beyond the text.
  std::vector<HitInfo> hits(occs.size() + 1, HitInfo{-2, -2});
  ApiStatus st{};
  VKTgetHitinfo(text.data(), static_cast<int>(text.size()), static_cast<int>(occs.size()),
                occs.data(), startpos, hits.data(), kind, &st);
  EXPECT_EQ(-2, hits[occs.size()].start);  // nothing past the occurrences
  if (st.retcode != 0) {
    // A refusal must come before any output: even the occurrences ahead of the faulty one keep
    // their -2.
    for (size_t i = 0; i < occs.size(); ++i) EXPECT_EQ(-2, hits[i].start);  // untouched
    return StatusText(st);
  }
  std::string s;
  for (size_t i = 0; i < occs.size(); ++i) {
    if (i > 0) s += " ";
    s += std::to_string(hits[i].start) + "," + std::to_string(hits[i].end);
  }
  return s;
}

// Leading blanks, the blanks between words and line ends take no position here: red is 1-3, wine
// 4-7, apple 8-12 and pie 13-15. In bytes, apple starts at 14 and the text ends at 23.
const std::string kLines = "  red wine\n\n  apple pie";

TEST(HitInfo, Ranges) {
  struct Row {
    const char* what;
    std::string text;
    std::vector<Occurrence> occs;
    int startpos;
    std::string want;
  };
  // Ends are exclusive byte offsets. Position 12 with length 5 runs out of text and stops at 23;
  // startpos 5 makes position 6 the text's first, hence "2,5"; and a start before the text is cut
  // to byte 0.
  const std::vector<Row> rows = {
      {"digits and the blank between them", "345 345", {Occ(1, 3), Occ(5, 3)}, 0, "0,3 4,7"},
      {"blanks and empty lines take no position", kLines,
       {Occ(1, 3), Occ(4, 4), Occ(8, 5)}, 0, "2,5 6,10 14,19"},
      {"length 0", kLines, {Occ(10, 0)}, 0, "16,16"},
      {"past the end", kLines, {Occ(12, 5)}, 0, "18,23"},
      {"same position, longer after shorter", kLines, {Occ(8, 3), Occ(8, 5)}, 0, "14,17 14,19"},
      {"startpos 5", kLines, {Occ(6, 3)}, 5, "2,5"},
      {"before the text", kLines, {Occ(0, 2)}, 0, "0,3"},
      {"beyond the text", kLines, {Occ(40, 2)}, 0, "-1,-1"},
      {"word rule 0: '1 2' is one stretch", "1 2 x", {Occ(3, 1)}, 0, "2,3"},
      {"word rule 1: digits are words", "1 2 x", {Occ(3, 1, 1)}, 0, "4,5"},
      {"UTF-8: positions count characters", "caf\xC3\xA9 ol\xC3\xA9", {Occ(4, 1), Occ(5, 3)}, 0,
       "3,5 6,10"},
  };
  for (const Row& r : rows) {
    // Byte 3 is 0xC3 only in the UTF-8 row, which thus gets code page 34 while the others get 8. A
    // new row needs at least 3 bytes of text, and another UTF-8 text may need a different test.
    EXPECT_EQ(r.want, Hits(r.text, r.occs, r.startpos, r.text[3] == '\xC3' ? 34 : 8)) << r.what;
  }
}

TEST(HitInfo, Refusals) {
  struct Row {
    std::vector<Occurrence> occs;
    int startpos;
    char kind;
    std::string want;
  };
  // The first two rows break the required order: positions must not fall, and at one position a
  // shorter length goes first. Ranges accepts (8,3) before (8,5); here the reverse is refused.
  const std::vector<Row> rows = {
      {{Occ(8, 5), Occ(8, 3)}, 0, 8, "110/1122"},
      {{Occ(8, 5), Occ(1, 3)}, 0, 8, "110/1122"},
      {{Occ(8, 5, 2)}, 0, 8, "22/1511"},
      {{Occ(8, 5)}, -1, 8, "34/1120"},
      {{Occ(8, 5)}, 1073741823, 8, "34/1120"},
      {{Occ(8, 5)}, 0, 0, "108/1121"},
      {{Occ(8, 5)}, 0, 37, "108/1121"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(r.want, Hits(kLines, r.occs, r.startpos, r.kind)) << r.want;
  }
  // The hit kind byte of the first occurrence with a length decides.
  EXPECT_EQ("16,16 16,18", Hits(kLines, {Occ(10, 0, 5), Occ(10, 2, 0)}));
  EXPECT_EQ("22/1511", Hits(kLines, {Occ(10, 0, 0), Occ(10, 2, 5)}));

  ApiStatus st{};
  HitInfo hit{-2, -2};
  Occurrence occ = Occ(1, 1);
  // A count of 0 succeeds and writes no hit, whereas with a count of 1 a null occurrence or hit
  // array is refused.
  VKTgetHitinfo(kLines.data(), 5, 0, &occ, 0, &hit, 8, &st);
  EXPECT_EQ("0/0", StatusText(st));
  EXPECT_EQ(-2, hit.start);
  VKTgetHitinfo(kLines.data(), 5, 1, nullptr, 0, &hit, 8, &st);
  EXPECT_EQ("2/1119", StatusText(st));
  VKTgetHitinfo(kLines.data(), 5, 1, &occ, 0, nullptr, 8, &st);
  EXPECT_EQ("2/1119", StatusText(st));
}

// Takes the position of a word from a real index and feeds it to Hits, so the two ways of counting
// positions cannot drift apart unnoticed.
TEST(HitInfo, AgreesWithTheIndex) {
  vkttest::TempDir dir;
  ASSERT_EQ(0, vkttest::BuildTextIndex(dir.path(), "IX", {{1, kLines}}).st.retcode);
  KeyIterator* it = nullptr;
  ApiStatus st{};
  VKTkeyIteratorInit("IX", dir.path().c_str(), 1, &it, &st);
  ASSERT_EQ("0/0", StatusText(st));
  int position = -1;
  // Stops at the first match. If the key never turns up, position stays -1 and the comparison with
  // 8 fails.
  while (position < 0 && VKTkeyIterator_HasMoreKeys(it, &st) == 1) {
    VKTkeyIterator_GetNextKey(it, &st);
    char text[32];
    int len = 0;
    VKTkeyIterator_GetKeyString(it, text, sizeof text, &len, &st);
    // Keys are held in upper case, so the text's "apple" has to be looked for as "APPLE".
    if (std::string(text, static_cast<size_t>(len)) != "APPLE") continue;
    PosIterator* pos = nullptr;
    VKTposIteratorInit(&pos, it, &st);
    ASSERT_EQ(1, VKTposIterator_HasMorePoss(pos, &st));
    VKTposIterator_GetNextPos(pos, &st);
    position = VKTposIterator_GetDocumentPosition(pos, &st);
    // The position iterator was made from the key iterator, so it is ended first.
    VKTposIteratorTerm(pos, &st);
  }
  VKTkeyIteratorTerm(it, &st);
  // The 3 letters of red and 4 of wine come before it, so apple starts at 3 + 4 + 1 = 8.
  EXPECT_EQ(8, position);
  EXPECT_EQ("14,19", Hits(kLines, {Occ(position, 5)}));
}

}  // namespace
