// The query suite: one small corpus built through the exports, once as
// code page kind 8 and once as kind 34 (the ASCII text is the same bytes),
// and one table of conditions of every type with the documents and
// occurrences they find, or the status they end with. Both builds must give
// the same answers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

const std::vector<vkttest::TextDoc> kCorpus = {
    {1, "123 456"}, {2, "456 789"}, {3, "123 789"}, {4, "999"}, {5, "123 123"}, {6, "12 34 56"},
};

// A condition of any type; the StructWords, items and entries live here.
struct Condition {
  SearchCond cond;
  std::vector<StructWord> words;
  std::vector<ItemCond> items;
};

Condition QueryCond(const char* q, uint8_t type = VKT_COND_QUERY) {
  Condition c;
  std::memset(&c.cond, 0, sizeof c.cond);
  c.cond.type = type;
  c.cond.query = q;
  return c;
}

Condition StructCond(std::vector<const char*> texts, const char* order) {
  Condition c;
  std::memset(&c.cond, 0, sizeof c.cond);
  c.cond.type = VKT_COND_STRUCT;
  for (const char* t : texts) {
    StructWord w{};
    w.type = 'W';
    w.wordp = t;
    w.wordlen = static_cast<int16_t>(std::strlen(t));
    w.precision = 100;
    w.casesens = 'N';
    c.words.push_back(w);
  }
  c.cond.struct_num = static_cast<int32_t>(c.words.size());
  c.cond.struct_order = order;
  return c;
}

Condition SimpleCond(const char* q, char letter) {
  Condition c;
  std::memset(&c.cond, 0, sizeof c.cond);
  c.cond.type = VKT_COND_SIMPLE;
  c.cond.simple_query = q;
  c.cond.simple_option.Operator.op = letter;
  c.cond.simple_option.casesens = 'N';
  c.cond.simple_option.precision = 100;
  return c;
}

// "docs: d d d / occs n", or "R/E".
std::string RunCondition(const std::string& dir, Condition c, uint8_t kind, int32_t discon = 0) {
  c.cond.codepage = kind;
  c.cond.discon_count = discon;
  if (!c.words.empty()) c.cond.struct_word = c.words.data();
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  ApiStatus st{};
  VKTsearchIndex(nullptr, "Q", dir.c_str(), nullptr, c.cond, nullptr, nullptr, nullptr, &req, &st);
  if (st.retcode != 0) return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  std::string out = "docs:";
  int32_t last = -1;
  if (req.result_handle != nullptr) {
    ApiStatus rst{};
    VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
    std::vector<Occurrence> occ(static_cast<size_t>(req.result_occnum));
    int got = 0;
    if (!occ.empty()) {
      got = VKTsearchIndex_GetResult(req.result_handle, 0, req.result_occnum, occ.data(), nullptr, nullptr, &rst);
    }
    for (int i = 0; i < got; ++i) {
      if (occ[i].doc != last) out += " " + std::to_string(occ[i].doc);
      last = occ[i].doc;
    }
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  out += " / occs " + std::to_string(req.result_occnum);
  if ((st.retrieve_status & 0x01) != 0) out += " stopped";
  return out;
}

class QueryTableTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm(GetParam());
    opts.deletes = {};
    vkttest::BuildOutcome b = vkttest::BuildTextIndex(dir_.path(), "Q", kCorpus, opts);
    ASSERT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
  }
  TempDir dir_;
};

TEST_P(QueryTableTest, Conditions) {
  struct Row {
    const char* name;
    Condition cond;
    const char* expect;
    int32_t discon = 0;
  };
  const Row rows[] = {
      {"token", QueryCond("123"), "docs: 1 3 5 / occs 4"},
      {"and", QueryCond("123 * 456"), "docs: 1 / occs 2"},
      {"or", QueryCond("123 + 789"), "docs: 1 2 3 5 / occs 6"},
      {"not", QueryCond("123 - 456"), "docs: 3 5 / occs 3"},
      {"special not", QueryCond("123 # 789"), "docs: 1 5 / occs 3"},
      {"all documents but", QueryCond("! 123"), "docs: 2 4 6 / occs 3"},
      {"grouping", QueryCond("(123 + 456) * 789"), "docs: 2 3 / occs 4"},
      {"precedence", QueryCond("123 * 456 + 999"), "docs: 1 4 / occs 3"},
      {"and of a term without hits", QueryCond("123 * 000"), "docs: / occs 0"},
      {"or of a term without hits", QueryCond("123 + 000"), "docs: 1 3 5 / occs 4"},
      {"not of a term without hits", QueryCond("123 - 000"), "docs: 1 3 5 / occs 4"},
      {"three ands", QueryCond("12 * 34 * 56"), "docs: 6 / occs 3"},
      {"document limit", QueryCond("123 + 789"), "docs: 1 2 / occs 2 stopped", -2},
      // The occurrence limit is tested before a window is added: the window
      // that reaches it is kept whole.
      {"occurrence limit", QueryCond("123 + 789"), "docs: 1 2 3 / occs 4 stopped", 3},
      {"limit not reached", QueryCond("123 + 789"), "docs: 1 2 3 5 / occs 6", -4},
      {"two operands in a row", QueryCond("123 456"), "104/1130"},
      {"distance comes with the word search", QueryCond("123 *3 456"), "50/391"},
      {"ranges come with the word search", QueryCond("123@3 + 456"), "50/391"},
      {"mask characters that are word characters", QueryCond("123<ab>"), "111/1110"},
      {"mask characters that are not", QueryCond("123<+=>"), "docs: 1 3 5 / occs 4"},
      {"item query without items", QueryCond("123 * 456", VKT_COND_QUERY_ITEMS), "docs: 1 / occs 2"},
      {"structure", StructCond({"123", "789"}, "1 * 2"), "docs: 3 / occs 2"},
      {"structure all but", StructCond({"123", "789"}, "! 1"), "docs: 2 4 6 / occs 3"},
      {"structure number out of the list", StructCond({"123"}, "1 + 2"), "102/1094"},
      {"structure operand number saturates", StructCond({"123"}, "99999999999"), "102/1094"},
      {"structure distance saturates", StructCond({"123", "456"}, "1 *65541 2"), "28/108"},
      {"simple and", SimpleCond("123 456", 'A'), "docs: 1 / occs 2"},
      {"simple or", SimpleCond("456 999", 'O'), "docs: 1 2 4 / occs 3"},
      {"simple unknown letter", SimpleCond("456", 'X'), "28/107"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RunCondition(dir_.path(), r.cond, GetParam(), r.discon), r.expect) << r.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, QueryTableTest, ::testing::Values(uint8_t{8}, uint8_t{34}));

}  // namespace

namespace {

const std::vector<vkttest::TextDoc> kDigits = {{10, "12345"}, {20, "345 345"}, {30, "912 34"}, {40, "ab 34"}};

// Every occurrence as "doc pos len weight", or "R/E".
std::string Occurrences(const std::string& dir, Condition c, uint8_t kind, RankInfo* rank = nullptr,
                        int32_t* counts = nullptr, int32_t count_size = 0, int32_t* used = nullptr) {
  c.cond.codepage = kind;
  if (!c.words.empty()) c.cond.struct_word = c.words.data();
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  req.count_array = counts;
  req.count_array_size = count_size;
  ApiStatus st{};
  VKTsearchIndex(nullptr, "Q", dir.c_str(), nullptr, c.cond, rank, nullptr, nullptr, &req, &st);
  if (used != nullptr) *used = req.count_array_used;
  if (st.retcode != 0) return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  std::string out;
  if (req.result_handle != nullptr) {
    ApiStatus rst{};
    VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
    std::vector<Occurrence> occ(static_cast<size_t>(req.result_occnum));
    int got = occ.empty() ? 0
                          : VKTsearchIndex_GetResult(req.result_handle, 0, req.result_occnum, occ.data(),
                                                     nullptr, nullptr, &rst);
    for (int i = 0; i < got; ++i) {
      out += std::to_string(occ[i].doc) + " " + std::to_string(occ[i].pos) + " " + std::to_string(occ[i].len) +
             " " + std::to_string(occ[i].weight) + "\n";
    }
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  return out;
}

class DigitsTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm(8);
    vkttest::BuildOutcome b = vkttest::BuildTextIndex(dir_.path(), "Q", kDigits, opts);
    ASSERT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
    opts.parm = vkttest::TextIndexParm(34);
    b = vkttest::BuildTextIndex(dir34_.path(), "Q", kDigits, opts);
    ASSERT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
  }
  TempDir dir_;
  TempDir dir34_;  // the same documents in kind 34
};

TEST_F(DigitsTableTest, Booleans) {
  struct Row {
    const char* name;
    Condition cond;
    const char* expect;
  };

  const Row rows[] = {
      {"and", QueryCond("345 * 12"), "10 1 2 100\n10 3 3 100\n"},
      {"or", QueryCond("345 + 12"), "10 1 2 100\n10 3 3 100\n20 1 3 100\n20 5 3 100\n30 2 2 100\n"},
      {"not", QueryCond("345 - 12"), "20 1 3 100\n20 5 3 100\n"},
      {"all but", QueryCond("! 345"), "30 1 0 100\n40 1 0 100\n"},
      {"and without hits", QueryCond("345 * 88"), ""},
      {"grouped not", QueryCond("( 345 + 12 ) - 9"), "10 1 2 100\n10 3 3 100\n20 1 3 100\n20 5 3 100\n"},
      {"simple and", SimpleCond("345 12", 'A'), "10 1 2 100\n10 3 3 100\n"},
      {"simple or", SimpleCond("345 12", 'O'), "10 1 2 100\n10 3 3 100\n20 1 3 100\n20 5 3 100\n30 2 2 100\n"},
      {"simple not", SimpleCond("345 12", 'N'), "20 1 3 100\n20 5 3 100\n"},
      {"simple other letter", SimpleCond("345 12", 'X'), "28/107"},
      {"structure", StructCond({"345", "12"}, "1 * 2"), "10 1 2 100\n10 3 3 100\n"},
      {"structure number beyond 32 bits", StructCond({"345", "12"}, "1 * 4294967298"), "102/1094"},
      {"structure distance above 32", StructCond({"345", "12"}, "1 *33 2"), "28/108"},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir_.path(), r.cond, 8), r.expect) << r.name;
}

// The word and plan checks of the search, reached through word structures.
TEST_F(DigitsTableTest, WordChecks) {
  struct Row {
    const char* name;
    void (*edit)(StructWord&);
    uint8_t kind;
    const char* expect;
  };
  const Row rows[] = {
      {"type", [](StructWord& w) { w.type = 'Q'; }, 8, "2/109"},
      {"collect flag", [](StructWord& w) { w.collect_flag = 2; }, 8, "2/159"},
      {"precision", [](StructWord& w) { w.precision = 0; }, 8, "26/111"},
      {"range count", [](StructWord& w) { w.rangenum = -2; }, 8, "27/112"},
      {"start option", [](StructWord& w) { w.start_option = 'T'; }, 34, "32/113"},
      {"field with ranges", [](StructWord& w) { w.fld_number = 2; w.rangenum = -1; w.range_dlmno = 3; }, 8, "120/1"},
  };
  for (const Row& r : rows) {
    Condition c = StructCond({"345", "12"}, "1 + 2");
    r.edit(c.words[1]);
    EXPECT_EQ(Occurrences(r.kind == 8 ? dir_.path() : dir34_.path(), c, r.kind), r.expect) << r.name;
  }
}

TEST_F(DigitsTableTest, FrequencyFileWithRanking) {
  Condition c = StructCond({"345", "12"}, "1 + 2");
  c.cond.frqfn = "q.frq";
  RankInfo rank{};
  rank.rankcount = 5;
  rank.howto_operate = 'S';
  EXPECT_EQ(Occurrences(dir_.path(), c, 8, &rank), "2/116");
}

TEST_F(DigitsTableTest, CountArray) {
  int32_t counts[4] = {0, 0, 0, 0};
  int32_t used = 0;
  Occurrences(dir_.path(), QueryCond("345 + 9"), 8, nullptr, counts, 4, &used);
  EXPECT_EQ(used, 2);
  EXPECT_EQ(counts[0], 2) << "345: the smaller key count of its pieces";
  EXPECT_EQ(counts[1], 1) << "9: the distinct documents of its short-token hits";
}

}  // namespace

namespace {

// A skipping callback that answers 7 at the fail-th window, clears accept
// at the refuse-th and asks for document jump_to at the jump-th.
struct SkipScript {
  int calls = 0;
  int fail_at = 0, refuse_at = 0, jump_at = 0, jump_to = 0;
};

int32_t SkipFn(SkipWindow* w, void* data) {
  SkipScript* s = static_cast<SkipScript*>(data);
  ++s->calls;
  if (s->calls == s->fail_at) return 7;
  if (s->calls == s->refuse_at) w->accept = 0;
  if (s->calls == s->jump_at) w->next_doc = s->jump_to;
  return 0;
}

// Seven documents of "77": the limits and the skipping callback of the
// several-terms loop are those of the one-term loop.
TEST(LimitsTableTest, SeveralTermsStopAsOneTermDoes) {
  TempDir dir;
  std::vector<vkttest::TextDoc> docs;
  for (int d = 1; d <= 7; ++d) docs.push_back({d, "77"});
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(8);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "Q", docs, opts).st.retcode, 0);
  for (const char* q : {"77", "77 + 66"}) {
    EXPECT_EQ(RunCondition(dir.path(), QueryCond(q), 8, 5), "docs: 1 2 3 4 5 / occs 5 stopped") << q;
    EXPECT_EQ(RunCondition(dir.path(), QueryCond(q), 8, 7), "docs: 1 2 3 4 5 6 7 / occs 7") << q;
    EXPECT_EQ(RunCondition(dir.path(), QueryCond(q), 8, -3), "docs: 1 2 3 / occs 3 stopped") << q;
    struct Row {
      SkipScript script;
      const char* expect;
    };
    Row rows[3];
    rows[0].script.fail_at = 1;
    rows[0].expect = "150/7";
    rows[1].script.refuse_at = 3;
    rows[1].expect = "docs: 1 2 4 5 6 7 / occs 6";
    rows[2].script.jump_at = 2;
    rows[2].script.jump_to = 5;
    rows[2].expect = "docs: 1 2 5 6 7 / occs 5";
    for (Row& r : rows) {
      SkippingCallback cb{};
      cb.skip_func = SkipFn;
      cb.flags = 1;
      cb.user_data = &r.script;
      Condition c = QueryCond(q);
      c.cond.skip_callback = &cb;
      EXPECT_EQ(RunCondition(dir.path(), c, 8), r.expect) << q;
    }
  }
}

}  // namespace

namespace {

// Similarity of one token (bigrams): the chain score 6 per covered unit,
// 2 per unit of text gap, 1 per unit of token overlap, over 6L.
const std::vector<vkttest::TextDoc> kFuzzyDigits = {
    {1, "123956"},    // 12 23 . . 56: 5 of 6 units, a gap of 1
    {2, "1200056"},   // a gap of exactly 3 units keeps the chain
    {3, "12000056"},  // a gap of 4 ends it
    {4, "123234"},    // a second, overlapping chain at 4 is suppressed
    {5, "121212"},    // the repeated bigram 12 of "1212"
};

class SimilarityTableTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm(GetParam());
    vkttest::BuildOutcome b = vkttest::BuildTextIndex(dir_.path(), "Q", kFuzzyDigits, opts);
    ASSERT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
  }
  TempDir dir_;
};

TEST_P(SimilarityTableTest, FuzzyToken) {
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      // (30 - 2) x 100 / 36 = 77; R = 5 of 6 units.
      {"123456%75", "1 1 6 77\n"},
      {"123456%80", ""},
      // (24 - 6) x 100 / 36 = 50 across the gap of 3 in document 2; the gap
      // of 4 in document 3 leaves 12 alone (33) and 56 may not head;
      // document 4 (see below) gives (24 - 3) x 100 / 36 = 58.
      {"123456%50", "1 1 6 77\n2 1 7 50\n4 1 6 58\n"},
      // Document 4: 12 23 then 34 after a gap of 1 with a token overlap of
      // 1: (24 - 3) x 100 / 24 = 87; the chain 23 34 at 4 ends within it
      // with 75 and is not reported.
      {"1234%80", "4 1 6 87\n"},
      // Each occurrence of 1212 once: the second cursor of 12 at the same
      // position moves on.
      {"1212%60", "5 1 4 100\n5 3 4 100\n"},
      {"7878%50", ""},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir_.path(), QueryCond(r.query), GetParam()), r.expect) << r.query;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SimilarityTableTest, ::testing::Values(uint8_t{8}, uint8_t{34}));

}  // namespace

namespace {

// Similarity of word terms: candidate words of the X-index (trigrams over
// the framed words), chained in the text. A word is its own one-document
// corpus so that each row's arithmetic stays visible.
class WordSimilarityTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  std::string Build(const std::vector<vkttest::TextDoc>& docs, uint8_t x_ngram_length = 3) {
    dirs_.emplace_back(new TempDir);
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm(GetParam());
    opts.parm.x_ngram_length = x_ngram_length;
    vkttest::BuildOutcome b = vkttest::BuildTextIndex(dirs_.back()->path(), "Q", docs, opts);
    EXPECT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
    return dirs_.back()->path();
  }
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

TEST_P(WordSimilarityTest, InformationRetrieval) {
  const std::string dir = Build({{1, "information retrieval"}});
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      // inf nfo for orm rma mat: 12 + 5 x 4 = 32 over 4 x 10: 80 >= R = 80;
      // weight 800 against T x P = 800: 800 x 54 x 100 / 54000 = 80.
      {"informaton%80", "1 1 11 80\n"},
      // Below R, and as a leading part it has 3 units after the match.
      {"informaton%81", ""},
      // Whole-term sets: 100 only for one token of the word's length.
      {"information%80", "1 1 11 100\n"},
      {"informatio%80", "1 1 11 99\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir, QueryCond(r.query), GetParam()), r.expect) << r.query;
}

// Only whole-term candidates: every hit comes from the whole-term set, in
// document and position order (positions count word units only); the
// longer word scores 99.
TEST_P(WordSimilarityTest, WholeTermHitsInOrder) {
  const std::string dir = Build({{1, "retrieval of information"}, {2, "information"}, {3, "none here"},
                                 {4, "informations and information"}});
  EXPECT_EQ(Occurrences(dir, QueryCond("information%70"), GetParam()),
            "1 12 11 100\n2 1 11 100\n4 1 12 99\n4 16 11 100\n");
}

// Chains of candidate sets and n-gram sets. The digits of a term are
// n-gram sets (word rule 0); a lone digit is a piece shorter than a key and
// never covered.
TEST_P(WordSimilarityTest, Chains) {
  const std::string dir = Build({{1, "alpha beta"},
                                 {2, "alpha abcdefghi beta"},
                                 {3, "alpha abcdefghij beta"},
                                 {4, "alphabetic gamma"},
                                 {5, "alpha gammarays"},
                                 {6, "model 2000 engine"},
                                 {7, "model 3000"},
                                 {8, "models 2000"},
                                 {9, "model is 2000"}});
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      // 900 of 1000 units covered: 90; a gap of 9 after a word costs
      // 6 x 9 x 100: (48600 - 5400) x 100 / 54000 = 80; a gap of 10 ends
      // the chain, and beta alone may not head it.
      {"alpha1beta%80", "1 1 9 90\n2 1 18 80\n"},
      // 5 units after the match: refused for the first token (limit 4),
      // taken for the last one (its span 5).
      {"alpha1gamma%60", "5 1 14 90\n"},
      // The n-gram sets 20 00 00 after the word: exact; 30 missing costs
      // a gap; the units after "model" in "models" are a gap, not an
      // overlap; so is "is".
      {"model2000%80", "6 1 9 100\n7 1 9 85\n8 1 10 96\n9 1 11 92\n"},
      {"model2000%95", "6 1 9 100\n8 1 10 96\n"},
      {"modl2000%70", "6 1 9 79\n8 1 10 75\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir, QueryCond(r.query), GetParam()), r.expect) << r.query;
}

// A transposed pair scores through the transposition cursor when the
// swapped gram is a word's gram. With X bigrams the framed word leaves out
// its third unit, so the grams found are ab de ef ij; ef to ij is a text
// gap of 2 filled by gh at ef's position + 2: 8 + 8 + 4 + 12 = 32 over 40
// is 80 (without the transposition 60).
TEST_P(WordSimilarityTest, TransposedPair) {
  const std::string dir = Build({{1, "abcdefghij"}}, 2);
  EXPECT_EQ(Occurrences(dir, QueryCond("abcdefhgij%80"), GetParam()), "1 1 10 80\n");
  EXPECT_EQ(Occurrences(dir, QueryCond("abcdefhgij%81"), GetParam()), "");
}

// A token shorter than the X n-gram is matched as a whole word only.
TEST_P(WordSimilarityTest, ShortTokenIsAWholeWord) {
  const std::string dir = Build({{1, "ab 12"}, {2, "abx 12"}, {3, "zab 12"}});
  EXPECT_EQ(Occurrences(dir, QueryCond("ab12%60"), GetParam()), "1 1 4 100\n");
}

// A word found across a token boundary: "of" as the leading part (kind 1)
// and "information" as the trailing part (kind 2) of "ofinformation",
// partners of one link. Where the leading part has no position (document
// 2) the trailing part counts for nothing. Two links against one token:
// 99, not 100.
TEST_P(WordSimilarityTest, LeadingAndTrailingParts) {
  const std::string dir = Build({{1, "of information"}, {2, "information"}, {3, "of the information"}});
  EXPECT_EQ(Occurrences(dir, QueryCond("ofinformation%70"), GetParam()), "1 1 13 99\n3 1 16 97\n");
}

INSTANTIATE_TEST_SUITE_P(Kinds, WordSimilarityTest, ::testing::Values(uint8_t{8}, uint8_t{34}));

}  // namespace

namespace {

// Similarity of a Hangul token over variant sets (kind 34, bigrams): of
// 한국 and 국어 only the first is a key, its two units of strength 100:
// 6 x 200 x 100 / 1800 = 66; at 70, 2 covered units are below R = 3.
TEST(VariantSimilarityTest, HangulToken) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "Q", {{1, "한국인"}}, opts).st.retcode, 0);
  EXPECT_EQ(Occurrences(dir.path(), QueryCond("한국어%60"), 34), "1 1 2 66\n");
  EXPECT_EQ(Occurrences(dir.path(), QueryCond("한국어%70"), 34), "");
  EXPECT_EQ(Occurrences(dir.path(), QueryCond("한국인%60"), 34), "1 1 3 100\n");
}

}  // namespace
