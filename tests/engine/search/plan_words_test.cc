// vktPreparePlanWords: completing plan words for the opened index.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/search/plan.h"
#include "engine/text/text_units.h"

namespace {

// Joins the two codes so that one comparison checks both and a failure prints both: retcode 111
// with errcode 1109 reads "111/1109".
std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// A plan word over its own key buffer.
struct Word {
  // w.wi.wordp points into this vector, so a Word must outlive every PlanWord copied from its w,
  // and units must not grow after construction.
  std::vector<uint8_t> units;
  PlanWord w{};
  Word(CodePageInfo cp, const std::string& text, char type = 'W', char casesens = 'N') {
    // Three bytes per text byte, plus one so that the buffer is never empty; "ab" gets 7 bytes.
    // Shrinking to the written length below keeps the same buffer, and wordp is taken only after
    // that.
    units.resize(text.size() * 3 + 1);
    int len = 0;
    ApiStatus st{};
    EXPECT_EQ(vktWordToKey(cp, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                           units.data(), static_cast<int>(units.size()), &len, kNormFullKey, &st),
              0);
    units.resize(static_cast<size_t>(len));
    w.wi.type = type;
    w.wi.casesens = casesens;
    w.wi.precision = 100;
    w.wi.wordp = reinterpret_cast<const char*>(units.data());
    w.wi.wordlen = static_cast<int16_t>(len);
    w.wi.mask[0] = '*';
    w.wi.mask[1] = '?';
  }
};

const CodePageInfo kCp8 = vktMakeCodePageInfo(kCpWin1252);
// codepage, index_purpose, disable, word_rule
const uint8_t kFull[4] = {kCpWin1252, 1, 0, 1};
const uint8_t kFullFolded[4] = {kCpWin1252, 1, 1, 0};
const uint8_t kItem[4] = {kCpWin1252, 2, 0, 0};

// The preparation rewrites the class bytes in the caller's own buffer, which is why the checks
// read word.units. A unit here is a character byte followed by its class byte, so "aB" has its
// classes at offsets 1 and 3. The last row shows that a set disable byte folds even a 'C' word.
TEST(PlanWordsTest, FoldsLetterClasses) {
  struct Row {
    char casesens;
    const uint8_t* info;
    uint8_t class_a, class_b;  // of "aB" after preparation
  };
  const Row rows[] = {
      {'N', kFull, kUnitLetter, kUnitLetter},
      {'C', kFull, kUnitLower, kUnitUpper},
      {'C', kFullFolded, kUnitLetter, kUnitLetter},
  };
  for (const Row& r : rows) {
    Word word(kCp8, "aB", 'W', r.casesens);
    ApiStatus st{};
    ASSERT_EQ(vktPreparePlanWords(&word.w, 1, kCp8, r.info, nullptr, &st), 0);
    EXPECT_EQ(word.units[1], r.class_a) << r.casesens;
    EXPECT_EQ(word.units[3], r.class_b) << r.casesens;
    vktFreePlan(&word.w, 1);
  }
}

TEST(PlanWordsTest, FieldsForTheIndex) {
  Word word(kCp8, "ab");
  word.w.wi.weight = 0;
  word.w.wi.start_option = 'S';
  word.w.wi.stemming = 1;
  ApiStatus st{};
  ASSERT_EQ(vktPreparePlanWords(&word.w, 1, kCp8, kFull, nullptr, &st), 0);
  const PlanWord& w = word.w;
  EXPECT_EQ(w.wi.weight, 100);
  EXPECT_EQ(w.wi.start_option, 0);  // kept for the Hangul kinds only
  EXPECT_EQ(w.word_rule, 1);
  EXPECT_EQ(w.break_fn, vktUnitBreakerFor(1));
  EXPECT_EQ(w.stem_fn, vktStemMatch);
  EXPECT_EQ(w.unit_width, 2);
  EXPECT_EQ(w.class_byte_is, vktClassByteIs);
  EXPECT_EQ(w.set_class_byte, vktSetClassByte);
  EXPECT_EQ(w.variants, nullptr);
  // The mask characters are expanded into units: the character, its symbol class, then zero
  // padding up to the six bytes compared.
  const uint8_t star[] = {'*', kUnitSymbol, 0, 0, 0, 0};
  const uint8_t query[] = {'?', kUnitSymbol, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(w.mask_unit[0], star, 6), 0);
  EXPECT_EQ(std::memcmp(w.mask_unit[1], query, 6), 0);
  vktFreePlan(&word.w, 1);

  Word weighted(kCp8, "ab");
  weighted.w.wi.weight = -3;
  ASSERT_EQ(vktPreparePlanWords(&weighted.w, 1, kCp8, kFull, nullptr, &st), 0);
  EXPECT_EQ(weighted.w.wi.weight, 100);
  EXPECT_EQ(weighted.w.stem_fn, nullptr);
  // A positive weight is kept, whereas the 0 and the -3 above both became 100.
  weighted.w.wi.weight = 40;
  ASSERT_EQ(vktPreparePlanWords(&weighted.w, 1, kCp8, kFull, nullptr, &st), 0);
  EXPECT_EQ(weighted.w.wi.weight, 40);
}

TEST(PlanWordsTest, MaskFailures) {
  struct Row {
    char m0, m1;
    const char* expect;
  };
  // Two equal masks give 1109, and a letter or digit as a mask gives 1110. A zero byte means no
  // mask, so two zeros are not taken for a duplicate pair.
  const Row rows[] = {{'*', '*', "111/1109"}, {'a', '?', "111/1110"}, {'*', '5', "111/1110"},
                      {0, 0, "0/0"},         {'%', 0, "0/0"}};
  for (const Row& r : rows) {
    Word word(kCp8, "ab");
    word.w.wi.mask[0] = r.m0;
    word.w.wi.mask[1] = r.m1;
    ApiStatus st{};
    vktPreparePlanWords(&word.w, 1, kCp8, kFull, nullptr, &st);
    EXPECT_EQ(StatusText(st), r.expect) << r.m0 << r.m1;
    vktFreePlan(&word.w, 1);
  }
}

TEST(PlanWordsTest, PartInformationByKind) {
  Word text(kCp8, "ab");
  Word item(kCp8, "cd", 'E');
  Word backref(kCp8, "r.res", 'B');
  // These copies share the key buffers of text, item and backref, which therefore have to live
  // until the end of the test.
  PlanWord words[3] = {text.w, item.w, backref.w};
  ApiStatus st{};
  ASSERT_EQ(vktPreparePlanWords(words, 3, kCp8, kFull, kItem, &st), 0);
  EXPECT_EQ(words[0].word_rule, 1);
  EXPECT_EQ(words[1].word_rule, 0);  // 'E' reads the Item part
  EXPECT_EQ(words[2].word_rule, 1);
  EXPECT_EQ(words[1].break_fn, nullptr);  // set by the item converter, not here
  // Without the full-text part the 'W' word falls back to the Item part, so its rule changes from
  // 1 to 0. Only when both parts are null does the call fail.
  ASSERT_EQ(vktPreparePlanWords(words, 3, kCp8, nullptr, kItem, &st), 0);
  EXPECT_EQ(words[0].word_rule, 0);
  // Releases what the words hold but not the array, which is on the stack here and is used again
  // below.
  vktFreePlan(words, 3);
  EXPECT_EQ(vktPreparePlanWords(words, 3, kCp8, nullptr, nullptr, &st), -1);
  EXPECT_EQ(StatusText(st), "17/1714");
}

// Korean EUC: the start option stays and a syllable gets its variant table.
TEST(PlanWordsTest, HangulVariants) {
  const CodePageInfo cp = vktMakeCodePageInfo(kCpEucKr);
  const uint8_t info[4] = {kCpEucKr, 1, 0, 0};
  Word word(cp, "\xb0\xa1\xb3\xaa");
  word.w.wi.start_option = 'S';
  ApiStatus st{};
  ASSERT_EQ(vktPreparePlanWords(&word.w, 1, cp, info, nullptr, &st), 0) << StatusText(st);
  EXPECT_EQ(word.w.wi.start_option, 'S');
  EXPECT_NE(word.w.variants, nullptr);
  EXPECT_EQ(word.w.hangul_run_fn, vktHangulRunClassFn(cp));
  // Freeing also resets the pointer, so no word is left with a dangling variant table.
  vktFreePlan(&word.w, 1);
  EXPECT_EQ(word.w.variants, nullptr);
}

}  // namespace
