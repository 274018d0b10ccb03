// The query suite: one small corpus built through the exports, once as
// code page kind 8 and once as kind 34 (the ASCII text is the same bytes),
// and one table of conditions of every type with the documents and
// occurrences they find, or the status they end with. Both builds must give
// the same answers.
#include <gtest/gtest.h>

#include <cstring>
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

// The item index: texts in Full, numeric item 1 and text items 2 and 3 in
// Item (document 4 holds two values of item 2).
ItemValue Num(int16_t item, double v) {
  ItemValue x{};
  x.item_number = item;
  x.item_type = 'N';
  x.num_value = v;
  return x;
}
ItemValue Text(int16_t item, const char* t) {
  ItemValue x{};
  x.item_number = item;
  x.item_type = 'C';
  x.char_ptr = const_cast<char*>(t);
  x.char_len = static_cast<int16_t>(std::strlen(t));
  return x;
}

void BuildItemIndex(const std::string& dir, int x_ngram) {
  IndexParm parm = vkttest::TextIndexParm(8, 3);
  parm.x_ngram_length = static_cast<uint8_t>(x_ngram);
  vkttest::Session s(dir, "Q", 'N', 'B', parm);
  ASSERT_TRUE(s.ok()) << s.status().retcode << "/" << s.status().errcode;
  ASSERT_TRUE(s.Add({{1, "red wine"}, {2, "white wine"}, {3, "water"}, {4, "wine"}}));
  ASSERT_TRUE(s.AddItems(1, {Num(1, 12.5), Text(2, "blue"), Text(3, "green")}));
  ASSERT_TRUE(s.AddItems(2, {Num(1, 40), Text(2, "bluish")}));
  ASSERT_TRUE(s.AddItems(3, {Num(1, -3), Text(2, "green")}));
  ASSERT_TRUE(s.AddItems(4, {Text(2, "blue"), Text(2, "navy")})) << s.status().retcode;
  ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
}

ItemCond Range(int16_t item, double lo, double hi, char lo_mode = 'I', char hi_mode = 'I') {
  ItemCond c{};
  c.item_number = item;
  c.item_type = 'N';
  c.num_min_value = lo;
  c.num_max_value = hi;
  c.num_min_equal = lo_mode;
  c.num_max_equal = hi_mode;
  return c;
}

const double kSetValues[] = {12.5, 40};
ItemCond Set(int16_t item) {
  ItemCond c{};
  c.item_number = item;
  c.item_type = 'S';
  c.set_num = 2;
  c.set_values = const_cast<double*>(kSetValues);
  return c;
}

// Type 4 over the items given, type 5 over them as item entries.
std::string RunItems(const std::string& dir, uint8_t type, std::vector<ItemCond> items, const char* order,
                     ApiStatus* out = nullptr) {
  Condition c;
  std::memset(&c.cond, 0, sizeof c.cond);
  c.cond.type = type;
  std::vector<MixCondEntry> mix;
  if (type == VKT_COND_ITEMS) {
    c.cond.item_num = static_cast<int32_t>(items.size());
    c.cond.item = items.data();
    c.cond.item_order = order;
  } else {
    for (const ItemCond& i : items) {
      MixCondEntry e{};
      e.entry_kind = 2;
      e.entry.item = i;
      mix.push_back(e);
    }
    c.cond.mix_num = static_cast<int32_t>(mix.size());
    c.cond.mix = mix.data();
    c.cond.mix_order = order;
  }
  c.cond.codepage = 8;
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  ApiStatus st{};
  VKTsearchIndex(nullptr, "Q", dir.c_str(), nullptr, c.cond, nullptr, nullptr, nullptr, &req, &st);
  if (out != nullptr) *out = st;
  std::string docs;
  if (req.result_handle != nullptr) {
    ApiStatus rst{};
    VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
    std::vector<Occurrence> occ(static_cast<size_t>(req.result_occnum));
    int got = VKTsearchIndex_GetResult(req.result_handle, 0, req.result_occnum, occ.data(), nullptr, nullptr, &rst);
    for (int i = 0; i < got; ++i) docs += " " + std::to_string(occ[i].doc);
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  if (st.retcode != 0) return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  return "docs:" + docs;
}

class ItemTableTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { BuildItemIndex(dir_.path(), GetParam()); }
  TempDir dir_;
};

TEST_P(ItemTableTest, QueriesWithItems) {
  // x2: what the row gives when the X-index uses two-unit windows, where
  // that differs (nullptr: the same). Whole words are framed as the
  // X-index frames them; a piece inside a word or a word prefix cannot be,
  // so masked values that need one find nothing there.
  struct Row {
    const char* query;
    const char* expect;
    const char* x2;
  };
  const Row rows[] = {
      {"`N1=[12.5,40]`", "docs: 1 2 / occs 2", nullptr},
      {"`N1=(12.5,40]`", "docs: 2 / occs 1", nullptr},
      {"`N1=[12.5,40)`", "docs: 1 / occs 1", nullptr},
      {"`N1=(12.5,40)`", "docs: / occs 0", nullptr},
      {"`N1=40`", "docs: 2 / occs 1", nullptr},
      {"`N1=[*,0)`", "docs: 3 / occs 1", nullptr},
      {"`N1=[40,*]`", "docs: 2 / occs 1", nullptr},
      {"`N1=[40,12.5]`", "docs: / occs 0", nullptr},
      {"`N1=[*,*]`", "docs: 1 2 3 / occs 3", nullptr},
      {"`N2=[*,*]`", "docs: / occs 0", nullptr},
      {"`T2=blue`", "docs: 1 4 / occs 2", nullptr},
      {"`T2=BLUE`", "docs: 1 4 / occs 2", nullptr},
      {"`T2=BLUE#C`", "docs: / occs 0", nullptr},
      {"`T2=blu*`", "docs: 1 2 4 / occs 3", "docs: / occs 0"},
      {"`T2=b*`", "docs: 1 2 4 / occs 3", nullptr},
      {"`T2=*ee*`", "docs: 3 / occs 1", "docs: / occs 0"},
      {"`T2=gr??n`", "docs: 3 / occs 1", "docs: / occs 0"},
      {"`T2=gr?n`", "docs: / occs 0", nullptr},
      {"`T2=green`", "docs: 3 / occs 1", nullptr},
      {"`T3=green`", "docs: 1 / occs 1", nullptr},
      {"`T2=navy`", "docs: 4 / occs 1", nullptr},
      {"`T2=blu`", "docs: / occs 0", nullptr},
      // A lone mask character 1 keeps the end mark: every value of item 2.
      {"`T2=*`", "docs: 1 2 3 4 / occs 5", nullptr},
      {"`N1=[12.5,40]` + `T2=navy`", "docs: 1 2 4 / occs 3", nullptr},
      {"`N1=[12.5,40]` - `T2=bluish`", "docs: 1 / occs 1", nullptr},
      {"`N1=[*,*]` * `T2=green`", "docs: 3 / occs 1", nullptr},
  };
  for (const Row& r : rows) {
    const char* want = GetParam() == 2 && r.x2 != nullptr ? r.x2 : r.expect;
    EXPECT_EQ(RunCondition(dir_.path(), QueryCond(r.query, VKT_COND_QUERY_ITEMS), 8), want) << r.query;
  }
}

TEST_P(ItemTableTest, ItemConditions) {
  struct Row {
    const char* name;
    uint8_t type;
    std::vector<ItemCond> items;
    const char* order;
    const char* expect;
  };
  const Row rows[] = {
      {"range", VKT_COND_ITEMS, {Range(1, 0, 50)}, "1", "docs: 1 2"},
      {"bounds on one key", VKT_COND_ITEMS, {Range(1, 40, 40)}, "1", "docs: 2"},
      {"one key, lower bound excluded", VKT_COND_ITEMS, {Range(1, 40, 40, 'X', 'I')}, "1", "docs:"},
      {"one key, upper bound excluded", VKT_COND_ITEMS, {Range(1, 40, 40, 'I', 'X')}, "1", "docs:"},
      {"lower above upper", VKT_COND_ITEMS, {Range(1, 50, 0)}, "1", "docs:"},
      {"or of ranges", VKT_COND_ITEMS, {Range(1, -5, 0), Range(1, 40, 41)}, "1 + 2", "docs: 2 3"},
      {"set in items", VKT_COND_ITEMS, {Set(1)}, "1", "50/391"},
      {"set in words and items", VKT_COND_MIX, {Range(1, 0, 50), Set(1)}, "1 + 2", "117/1"},
      {"range in words and items", VKT_COND_MIX, {Range(1, 0, 50)}, "1", "docs: 1 2"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(RunItems(dir_.path(), r.type, r.items, r.order), r.expect) << r.name;
  }
}

INSTANTIATE_TEST_SUITE_P(XWindows, ItemTableTest, ::testing::Values(3, 2));

// The road of the stored procedures' numeric columns: type 4 into a
// memory result of the Item sub-index alone.
TEST(ItemRoadTest, TypeFourAndItemSearch) {
  TempDir dir;
  BuildItemIndex(dir.path(), 3);
  ApiStatus st{};
  EXPECT_EQ(RunItems(dir.path(), VKT_COND_ITEMS, {Range(1, 0, 50)}, "1", &st), "docs: 1 2");
  EXPECT_EQ(st.processed_index, VKT_PROCESSED_ITEM);

  ItemCond cond = Range(1, 0, 50);
  int ansdocnum = -1;
  ApiStatus ist{};
  VKTitemSearch(1, &cond, "1", nullptr, "Q", dir.path().c_str(), "items.res", dir.path().c_str(), 8, 0,
                &ansdocnum, &ist);
  ASSERT_EQ(ist.retcode, 0) << ist.errcode;
  EXPECT_EQ(ansdocnum, 2);
  EXPECT_EQ(ist.processed_index, VKT_PROCESSED_ITEM);
  FILE* f = std::fopen((dir.path() + "\\items.res").c_str(), "rb");
  if (f == nullptr) f = std::fopen((dir.path() + "/items.res").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fseek(f, 0, SEEK_END);
  EXPECT_GT(std::ftell(f), 0L);
  std::fclose(f);
}

}  // namespace
