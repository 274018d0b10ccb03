// The query suite: one small corpus built through the exports, once as
// code page kind 8 and once as kind 34 (the ASCII text is the same bytes),
// and one table of conditions of every type with the documents and
// occurrences they find, or the status they end with. Both builds must give
// the same answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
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
      {"distance where the delimiter never stands: one segment", QueryCond("123 *3 456"), "docs: 1 / occs 2"},
      {"even segments where the delimiter never stands: none", QueryCond("123@3 + 456"), "docs: 1 2 / occs 2"},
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
                        int32_t* counts = nullptr, int32_t count_size = 0, int32_t* used = nullptr,
                        uint8_t* retrieve_status = nullptr) {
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
  if (retrieve_status != nullptr) *retrieve_status = st.retrieve_status;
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

// Digit tokens laid out like the word corpus of the word search: "222"
// stands where "wine" would, "777" for "pie", "888" for "today" (blanks
// between digits take positions). The "!" of document 5 (position 8) ends
// a sentence, so its "222" (position 10) lies in the second segment of
// delimiter 0. Document 4 has field 3 around "777 888" (bytes 4 to 11).
const std::vector<vkttest::TextDoc> kSegments = {
    {1, "111 222"}, {2, "111 222 333 444"}, {3, "555 666"}, {4, "666 777 888"}, {5, "777 888! 222 999"},
};

// One field of one document, byte offsets into its text (end exclusive).
struct FieldAt {
  int docno;
  int16_t number;
  int start;
  int end;
};

// Builds docs through the creation exports, with the field.
bool BuildWithField(const std::string& dir, IndexParm parm, const std::vector<vkttest::TextDoc>& docs,
                    const FieldAt& field) {
  SysParm sys{};
  sys.displaylog = 'N';
  sys.nocancel = 'N';
  CreateWork* cw = nullptr;
  ApiStatus st{};
  int maxdoc = 0;
  VKTcreateIndexInit(&cw, "Q", dir.c_str(), dir.c_str(), 'N', 'B', &parm, &sys, &maxdoc, &st);
  if (st.retcode != 0) return false;
  for (const vkttest::TextDoc& d : docs) {
    std::string text = d.text;
    FieldBoundary f{};
    f.fld_number = field.number;
    f.fld_start_ptr = &text[0] + field.start;
    f.fld_end_ptr = &text[0] + field.end;
    BoundaryInfo bi{};
    bi.fld_count = 1;
    bi.fld_boundary = &f;
    DocInfo di{};
    di.usDocType = 1;
    int startpos = 0;
    VKTcreateIndexOneDocExt(cw, &text[0], static_cast<int>(text.size()), d.docno, &startpos,
                            d.docno == field.docno ? &bi : nullptr, &di, &st);
    if (st.retcode != 0) return false;
  }
  VKTcreateIndexLast(cw, &st);
  if (st.retcode != 0) return false;
  VKTcreateIndexTerm(cw, 'G', &st);
  return st.retcode == 0;
}

// kSegments with field 3 around "777 888" of document 4.
bool BuildSegments(const std::string& dir, uint8_t kind) {
  return BuildWithField(dir, vkttest::TextIndexParm(kind), kSegments, {4, 3, 4, 11});
}

// The documents of a memory result, "d d d", or "R/E".
std::string Docs(ResultSpec& req, const ApiStatus& st) {
  if (st.retcode != 0) return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  std::string out;
  if (req.result_handle == nullptr) return "none";
  ApiStatus rst{};
  VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
  for (int off = 0;;) {
    Occurrence* occ = nullptr;
    int n = 0;
    off = VKTsearchIndex_LookResult_Doc(req.result_handle, off, &occ, &n, nullptr, nullptr, &rst);
    if (rst.retcode != 0) break;
    out += (out.empty() ? "" : " ") + std::to_string(occ[0].doc);
  }
  VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  req.result_handle = nullptr;
  return out;
}

// A query into a memory result (the caller reads and releases it).
ApiStatus Search(const std::string& dir, const char* query, uint8_t kind, ResultSpec* req,
                 RankInfo* rank = nullptr, ResultSpec* scope = nullptr) {
  Condition c = QueryCond(query);
  c.cond.codepage = kind;
  c.cond.scope = scope;
  std::memset(req, 0, sizeof *req);
  req->res_type = VKT_RESULT_MEMORY;
  req->res_dataform = VKT_DATAFORM_OCCURRENCES;
  ApiStatus st{};
  VKTsearchIndex(nullptr, "Q", dir.c_str(), nullptr, c.cond, rank, nullptr, nullptr, req, &st);
  return st;
}

class SegmentsTableTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { ASSERT_TRUE(BuildSegments(dir_.path(), GetParam())); }
  TempDir dir_;
};

TEST_P(SegmentsTableTest, DistanceRangesAndFields) {
  struct Row {
    const char* name;
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      {"distance within a segment", "777 *0 888", "4 5 3 100\n4 9 3 100\n5 1 3 100\n5 5 3 100\n"},
      {"distance across the sentence end", "888 *0 222", ""},
      {"distance of three", "111 *0 222 *0 333", "2 1 3 100\n2 5 3 100\n2 9 3 100\n"},
      {"distance fails under or", "(888 *0 222) + 555", "3 1 3 100\n"},
      {"first segment", "222@0_1", "1 5 3 100\n2 5 3 100\n"},
      {"second segment", "222@0_2", "5 10 3 100\n"},
      {"range list", "222@0_2-3,5", "5 10 3 100\n"},
      {"even segments only", "222@0", "5 10 3 100\n"},
      {"ranges in an or", "222@0_2 + 555", "3 1 3 100\n5 10 3 100\n"},
      {"ranges in an and", "888 * 222@0_1", ""},
      {"delimiter without markers", "222@7_1", "1 5 3 100\n2 5 3 100\n5 10 3 100\n"},
      {"field end at the hit's end", "888@F3", "4 9 3 100\n"},
      {"field start at the hit's start", "777@F3", "4 5 3 100\n"},
      {"before the field", "666@F3", ""},
      {"field nobody has", "777@F9", ""},
      {"field in an or", "666@F3 + 888@F3", "4 9 3 100\n"},
      {"not of a field", "777 - 777@F3", "5 1 3 100\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir_.path(), QueryCond(r.query), GetParam()), r.expect) << r.name;
}

// "doc score" pairs of the RankDoc entries, or "R/E".
std::string Ranked(const std::string& dir, const char* query, uint8_t kind, uint8_t options,
                   std::vector<RankDoc>* docs) {
  docs->assign(10, RankDoc{});
  RankInfo rank{};
  rank.rankcount = 10;
  rank.rankdoc = docs->data();
  rank.weight_option = options;
  rank.howto_operate = 'S';
  ResultSpec req;
  ApiStatus st = Search(dir, query, kind, &req, &rank);
  std::string order = Docs(req, st);
  docs->resize(static_cast<size_t>(std::max(0, req.result_docnum)));
  return order;
}

TEST_P(SegmentsTableTest, RankingScores) {
  struct Row {
    const char* query;
    uint8_t options;
    std::vector<std::pair<int32_t, float>> expect;  // best first
    std::vector<int32_t> counts;                     // occurrences of each
  };
  // N = 5 documents; df(222) = 3, df(777) = 2. A term scores 0.35 + 0.65
  // N / (N + df); an OR takes 0.01 avg + 0.99 max; equal scores go to the
  // lower document. With tf (0x10) the later hit of document 5 makes a
  // longer window and a lower score.
  const Row rows[] = {
      {"222 + 777", 0x20, {{5, 0.813996f}, {4, 0.810214f}, {1, 0.752469f}, {2, 0.752469f}}, {2, 1, 1, 1}},
      {"222", 0x30, {{1, 0.690231f}, {2, 0.690231f}, {5, 0.689986f}}, {1, 1, 1}},
      {"222 * 111", 0x00, {{1, 0.0f}, {2, 0.0f}}, {2, 2}},
  };
  for (const Row& r : rows) {
    std::vector<RankDoc> docs;
    std::string order = Ranked(dir_.path(), r.query, GetParam(), r.options, &docs);
    ASSERT_EQ(docs.size(), r.expect.size()) << r.query << ": " << order;
    int32_t offset = 0;
    for (size_t k = 0; k < docs.size(); ++k) {
      EXPECT_EQ(docs[k].doc, r.expect[k].first) << r.query << " entry " << k;
      EXPECT_NEAR(docs[k].score, r.expect[k].second, 1e-5) << r.query << " entry " << k;
      EXPECT_EQ(docs[k].raw_class, 0) << r.query << " entry " << k;
      EXPECT_EQ(docs[k].occ_offset, offset) << r.query << " entry " << k;
      EXPECT_EQ(docs[k].occ_count, r.counts[k]) << r.query << " entry " << k;
      offset += r.counts[k];
    }
  }
}

TEST_P(SegmentsTableTest, Scope) {
  struct Row {
    const char* name;
    const char* scope;
    uint8_t rank_options;  // the scope ranked (its documents then do not ascend)
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      {"ascending scope", "111", 0, "222", "1 2"},
      {"scope of an or", "111 + 777", 0, "222 + 888", "1 2 4 5"},
      {"ranked scope, documents 5 4 1 2", "222 + 777", 0x20, "111", "1 2"},
      {"ranked scope, several terms", "222 + 777", 0x20, "111 + 888", "1 2 4 5"},
      {"scope without documents", "000", 0, "222", "none"},
  };
  for (const Row& r : rows) {
    ResultSpec scope;
    std::vector<RankDoc> docs(10);
    RankInfo rank{};
    rank.rankcount = 10;
    rank.rankdoc = docs.data();
    rank.weight_option = r.rank_options;
    rank.howto_operate = 'S';
    ApiStatus st = Search(dir_.path(), r.scope, GetParam(), &scope, r.rank_options != 0 ? &rank : nullptr);
    ASSERT_EQ(st.retcode, 0) << r.name;
    EXPECT_EQ((scope.result_flags & VKT_RESULT_ASCENDING) != 0, r.rank_options == 0) << r.name;
    ResultSpec req;
    st = Search(dir_.path(), r.query, GetParam(), &req, nullptr, &scope);
    EXPECT_EQ(Docs(req, st), r.expect) << r.name;
    if (scope.result_handle != nullptr) VKTsearchIndex_ReleaseResult(scope.result_handle, &st);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SegmentsTableTest, ::testing::Values(uint8_t{8}, uint8_t{34}));

std::string Hex(const std::vector<unsigned char>& b, size_t from, size_t n) {
  std::string out;
  char x[3];
  for (size_t i = from; i < from + n && i < b.size(); ++i) {
    if (i > from && (i - from) % 4 == 0) out += ' ';
    std::snprintf(x, sizeof x, "%02x", b[i]);
    out += x;
  }
  return out;
}

// One frequency record: its head and its (key, hits) pairs.
struct FrequencyRecord {
  int32_t head[5];
  std::vector<std::pair<int32_t, float>> pairs;
};

// VKTsearch with two words, order "1 + 2" and the frequency file q.frq in
// dir: the file's bytes, the document count and the words' hit counts.
std::vector<unsigned char> SearchWithFrequencies(const std::string& dir, const char* first,
                                                 const char* second, int* docs, int32_t hits[2]) {
  StructWord words[2] = {};
  const char* texts[2] = {first, second};
  for (int k = 0; k < 2; ++k) {
    words[k].type = 'W';
    words[k].wordp = texts[k];
    words[k].wordlen = static_cast<int16_t>(std::strlen(texts[k]));
    words[k].precision = 100;
    words[k].casesens = 'N';
  }
  int occs = 0;
  ApiStatus st{};
  VKTsearch(2, words, "1 + 2", "Q", dir.c_str(), "q.res", "q.frq", dir.c_str(), 8, nullptr, 0, nullptr, docs,
            &occs, &st);
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  hits[0] = words[0].hit_count;
  hits[1] = words[1].hit_count;
  return vkttest::ReadFile(dir + "/q.frq/0000");
}

// The records of b, host order, field by field.
void ExpectRecords(const std::vector<unsigned char>& b, const std::vector<FrequencyRecord>& expect) {
  size_t at = 0;
  for (const FrequencyRecord& r : expect) {
    ASSERT_LE(at + 20, b.size());
    for (int k = 0; k < 5; ++k) {
      int32_t v;
      std::memcpy(&v, &b[at + 4 * static_cast<size_t>(k)], 4);
      EXPECT_EQ(v, r.head[k]) << "window " << r.head[0] << " field " << k;
    }
    at += 20;
    for (const auto& p : r.pairs) {
      ASSERT_LE(at + 8, b.size());
      int32_t key;
      float hits;
      std::memcpy(&key, &b[at], 4);
      std::memcpy(&hits, &b[at + 4], 4);
      EXPECT_EQ(key, p.first) << "window " << r.head[0];
      EXPECT_EQ(hits, p.second) << "window " << r.head[0];
      at += 8;
    }
  }
  EXPECT_EQ(at, b.size());
}

// One record per window with the hits of each word there (a window length
// is its document's length), and the words' hit counts.
TEST(FrequencyFileTest, RecordsOfAnOr) {
  TempDir dir;
  ASSERT_TRUE(BuildSegments(dir.path(), 8));
  int docs = 0;
  int32_t hits[2] = {0, 0};
  std::vector<unsigned char> b = SearchWithFrequencies(dir.path(), "222", "777", &docs, hits);
  EXPECT_EQ(docs, 4);
  EXPECT_EQ(hits[0], 3);
  EXPECT_EQ(hits[1], 2);
  // {window 1, length 7, 0, 0, one pair} {key 0, 1.0 hits}
  EXPECT_EQ(Hex(b, 0, 28), "01000000 07000000 00000000 00000000 01000000 00000000 0000803f");
  ExpectRecords(b, {{{1, 7, 0, 0, 1}, {{0, 1.0f}}},
                    {{2, 15, 0, 0, 1}, {{0, 1.0f}}},
                    {{4, 11, 0, 0, 1}, {{1, 1.0f}}},
                    {{5, 16, 0, 0, 2}, {{0, 1.0f}, {1, 1.0f}}}});
}

}  // namespace

namespace {

// The word index: words take their units' positions, the blanks between
// them none; "!" ends a sentence at position 9 of document 5.
const std::vector<vkttest::TextDoc> kWords = {
    {1, "Red wine"}, {2, "red wine and bread"}, {3, "RED apples"}, {4, "apple pie stops"},
    {5, "pie today! wine tomorrow"},
};

// Builds docs as a word index of kind: x_ngram_length 3, word rule 0,
// disable 0, with the stop-word list "and".
void BuildWordIndex(const std::string& dir, uint8_t kind, const std::vector<vkttest::TextDoc>& docs) {
  const std::string stop = dir + "/stop.txt";
  FILE* f = std::fopen(stop.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("and\n", f);
  std::fclose(f);
  StopWordList list{};
  list.pszStopWordList = const_cast<char*>(stop.c_str());
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(kind);
  opts.parm.index_type = 2;
  opts.parm.x_ngram_length = 3;
  opts.parm.stop_word_list_num = 1;
  opts.parm.paStopWordList = &list;
  vkttest::BuildOutcome b = vkttest::BuildTextIndex(dir, "Q", docs, opts);
  ASSERT_EQ(b.st.retcode, 0) << b.failed << " " << b.st.errcode;
}

// The hits as "doc pos len" lines, then "rs=" and retrieve_status in hex.
std::string WordHits(const std::string& dir, const char* query, uint8_t kind) {
  uint8_t rs = 0;
  std::string hits = Occurrences(dir, QueryCond(query), kind, nullptr, nullptr, 0, nullptr, &rs);
  std::string out;
  size_t at = 0;
  while (at < hits.size()) {
    size_t nl = hits.find('\n', at);
    std::string line = hits.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? hits.size() : nl + 1;
    size_t last = line.rfind(' ');
    if (last != std::string::npos && line.substr(last + 1) == "100") line.resize(last);
    out += line + ", ";
  }
  char tail[16];
  std::snprintf(tail, sizeof tail, "rs=0x%02x", rs);
  return out + tail;
}

class WordsTableTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override { BuildWordIndex(dir_.path(), GetParam(), kWords); }
  TempDir dir_;
};

TEST_P(WordsTableTest, Words) {
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      // Case.
      {"wine", "1 4 4, 2 4 4, 5 10 4, rs=0x00"},
      {"red", "1 1 3, 2 1 3, 3 1 3, rs=0x00"},
      {"red#C", "2 1 3, rs=0x00"},
      {"RED#C", "3 1 3, rs=0x00"},
      {"Red#C", "1 1 3, rs=0x00"},
      {"rEd#C", "rs=0x00"},
      // Phrases: the blank takes no position, the hit spans both words.
      {"\"red wine\"", "1 1 7, 2 1 7, rs=0x00"},
      {"\"red wine\"#C", "2 1 7, rs=0x00"},
      {"\"wine red\"", "rs=0x00"},
      {"\"pie today\"", "5 1 8, rs=0x00"},
      // A stop word behind the last word constrains nothing.
      {"\"red wine and\"", "1 1 7, 2 1 7, rs=0x02"},
      // A word and the n-gram piece behind it.
      {"today!", "5 4 6, rs=0x00"},
      // Masks: prefix, suffix, infix, one unit.
      {"appl*", "3 4 6, 4 1 5, rs=0x00"},
      {"*ples", "3 4 6, rs=0x00"},
      {"ap*e", "4 1 5, rs=0x00"},
      {"a?ple", "4 1 5, rs=0x00"},
      {"a??le", "4 1 5, rs=0x00"},
      {"a?le", "rs=0x00"},
      {"a?pl*", "3 4 6, 4 1 5, rs=0x00"},
      {"*p?le*", "3 4 6, 4 1 5, rs=0x00"},
      {"tod*", "5 4 5, rs=0x00"},
      // Stems: STOPPED and STOPS share STOP.
      {"stopped%STEM", "4 9 5, rs=0x00"},
      {"stopping%STEM", "4 9 5, rs=0x00"},
      {"stopped", "rs=0x00"},
      // Words combined.
      {"red * wine", "1 1 3, 1 4 4, 2 1 3, 2 4 4, rs=0x00"},
      {"wine - red", "5 10 4, rs=0x00"},
      {"pie + apples", "3 4 6, 4 6 3, 5 1 3, rs=0x00"},
      // Stop words: split off when the term opens.
      {"and", "rs=0x02"},
      {"and * wine", "1 4 4, 2 4 4, 5 10 4, rs=0x02"},
      {"\"wine and bread\"", "2 4 12, rs=0x02"},
      {"wine - and", "1 4 4, 2 4 4, 5 10 4, rs=0x02"},
      // Several pieces below precision 100 go to the similarity matcher.
      {"\"red wine\"%90", "1 1 7, 2 1 7, rs=0x00"},
      {"appl*%90", "3 4 6, 4 1 5, rs=0x00"},
  };
  for (const Row& r : rows) EXPECT_EQ(WordHits(dir_.path(), r.query, GetParam()), r.expect) << r.query;
}

TEST_P(WordsTableTest, DocumentEstimates) {
  // Per piece the largest key count among its words, the smallest over
  // the pieces: red stands for red, Red and RED (one document each).
  int32_t counts[3] = {0, 0, 0};
  int32_t used = 0;
  Occurrences(dir_.path(), QueryCond("wine + red + \"red wine\""), GetParam(), nullptr, counts, 3, &used);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(counts[0], 3);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(counts[2], 1);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WordsTableTest, ::testing::Values(uint8_t{8}, uint8_t{34}));

// UTF-8 of a code point.
std::string Utf8(char32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Korean spacing: the blank between two syllables is dropped and the next
// syllable joined; at precision 100 only the first unit has its variant;
// "/S" needs a Hangul word start.
TEST(WordsKoreanTest, Spacing) {
  const std::string han = Utf8(0xD55C), guk = Utf8(0xAD6D), ga = Utf8(0xAC00);
  const std::vector<vkttest::TextDoc> docs = {
      {1, han + guk}, {2, ga + " " + han + guk}, {3, han + " " + guk}, {4, ga + han + guk}};
  TempDir dir;
  BuildWordIndex(dir.path(), 34, docs);
  struct Row {
    std::string query;
    const char* expect;
  };
  const Row rows[] = {
      {han + guk, "docs: 1 2 4 / occs 3"},
      {han + guk + "%90", "docs: 1 2 3 4 / occs 4"},
      {han + guk + "/S", "docs: 1 2 / occs 2"},
      {"\"" + ga + " " + han + guk + "\"", "docs: 2 / occs 1"},
  };
  for (const Row& r : rows) EXPECT_EQ(RunCondition(dir.path(), QueryCond(r.query.c_str()), 34), r.expect) << r.query;
}

// A masked word uses at most 1000 words (the first in dictionary order)
// and says so in retrieve_status bit 0.
TEST(WordsMaskedCapTest, ThousandWords) {
  for (int n : {999, 1000, 1001}) {
    std::string text;
    for (int i = 0; i < n; ++i) {
      text += 'w';
      text += static_cast<char>('a' + i / 676);
      text += static_cast<char>('a' + i / 26 % 26);
      text += static_cast<char>('a' + i % 26);
      text += ' ';
    }
    TempDir dir;
    BuildWordIndex(dir.path(), 8, {{1, text}});
    Condition c = QueryCond("w*");
    c.cond.codepage = 8;
    ResultSpec req{};
    req.res_type = VKT_RESULT_MEMORY;
    req.res_dataform = VKT_DATAFORM_OCCURRENCES;
    ApiStatus st{};
    VKTsearchIndex(nullptr, "Q", dir.path().c_str(), nullptr, c.cond, nullptr, nullptr, nullptr, &req, &st);
    ASSERT_EQ(st.retcode, 0) << n << " " << st.errcode;
    EXPECT_EQ(req.result_occnum, std::min(n, 1000)) << n;
    EXPECT_EQ(st.retrieve_status, n > 999 ? 0x01 : 0x00) << n;
    if (req.result_handle != nullptr) VKTsearchIndex_ReleaseResult(req.result_handle, &st);
  }
}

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
      {"`T2=blu*`", "docs: 1 2 4 / occs 3", nullptr},
      {"`T2=b*`", "docs: 1 2 4 / occs 3", nullptr},
      {"`T2=*ee*`", "docs: 3 / occs 1", nullptr},
      {"`T2=gr??n`", "docs: 3 / occs 1", nullptr},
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
      // A word and an item: both sub-indexes answer.
      {"wine * `N1=[12.5,40]`", "docs: 1 2 / occs 2", nullptr},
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

// The second step of that road: the text searched with the item result as
// its scope.
TEST(ItemRoadTest, TextWithTheItemResultAsScope) {
  TempDir dir;
  BuildItemIndex(dir.path(), 3);
  ItemCond range = Range(1, 0, 50);
  Condition items;
  std::memset(&items.cond, 0, sizeof items.cond);
  items.cond.type = VKT_COND_ITEMS;
  items.cond.item_num = 1;
  items.cond.item = &range;
  items.cond.item_order = "1";
  items.cond.codepage = 8;
  ResultSpec scope{};
  scope.res_type = VKT_RESULT_MEMORY;
  scope.res_dataform = VKT_DATAFORM_OCCURRENCES;
  ApiStatus st{};
  VKTsearchIndex(nullptr, "Q", dir.path().c_str(), nullptr, items.cond, nullptr, nullptr, nullptr, &scope, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(st.processed_index, VKT_PROCESSED_ITEM);

  ResultSpec req;
  EXPECT_EQ(Docs(req, Search(dir.path(), "wine", 8, &req, nullptr, &scope)), "1 2");
  // The same in one condition: a word and an item, both sub-indexes answer.
  EXPECT_EQ(RunCondition(dir.path(), QueryCond("wine * `N1=[12.5,40]`", VKT_COND_QUERY_ITEMS), 8),
            "docs: 1 2 / occs 2");
  EXPECT_EQ(Docs(req, Search(dir.path(), "wine", 8, &req)), "1 2 4");
  if (scope.result_handle != nullptr) VKTsearchIndex_ReleaseResult(scope.result_handle, &st);
}

}  // namespace

namespace {

// The word index of the word rows, searched for what combination adds:
// distance within delimiter segments, segment ranges, fields, ranking,
// scope and frequency records. The sentence ends behind the "!" of
// document 5, so its "wine" (position 10) starts the second segment of
// delimiter 0; field 3 spans "pie stops" of document 4 (bytes 6 to 15).
class WordCombinationTest : public ::testing::TestWithParam<uint8_t> {
 protected:
  void SetUp() override {
    IndexParm parm = vkttest::TextIndexParm(GetParam());
    parm.index_type = 2;
    parm.x_ngram_length = 3;
    ASSERT_TRUE(BuildWithField(dir_.path(), parm, kWords, {4, 3, 6, 15}));
  }
  TempDir dir_;
};

TEST_P(WordCombinationTest, SegmentsAndFields) {
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      {"pie *0 today", "5 1 3, 5 4 5, rs=0x00"},
      {"pie *0 wine", "rs=0x00"},
      {"wine@0_1", "1 4 4, 2 4 4, rs=0x00"},
      {"wine@0_2", "5 10 4, rs=0x00"},
      {"wine@0", "5 10 4, rs=0x00"},
      {"stops@F3", "4 9 5, rs=0x00"},
      {"pie@F3", "4 6 3, rs=0x00"},
      {"apple@F3", "rs=0x00"},
      {"\"pie stops\"@F3", "4 6 8, rs=0x00"},
  };
  for (const Row& r : rows) EXPECT_EQ(WordHits(dir_.path(), r.query, GetParam()), r.expect) << r.query;
}

TEST_P(WordCombinationTest, RankingScopeAndFrequencies) {
  struct Row {
    const char* query;
    uint8_t options;
    std::vector<std::pair<int32_t, float>> expect;
  };
  // N = 5, df(wine) = 3, df(pie) = 2.
  const Row rows[] = {
      {"wine + pie", 0x20, {{5, 0.813996f}, {4, 0.810214f}, {1, 0.752469f}, {2, 0.752469f}}},
      {"wine", 0x30, {{1, 0.690231f}, {2, 0.690231f}, {5, 0.689937f}}},
  };
  for (const Row& r : rows) {
    std::vector<RankDoc> docs;
    std::string order = Ranked(dir_.path(), r.query, GetParam(), r.options, &docs);
    ASSERT_EQ(docs.size(), r.expect.size()) << r.query << ": " << order;
    for (size_t k = 0; k < docs.size(); ++k) {
      EXPECT_EQ(docs[k].doc, r.expect[k].first) << r.query << " entry " << k;
      EXPECT_NEAR(docs[k].score, r.expect[k].second, 1e-5) << r.query << " entry " << k;
    }
  }
  ResultSpec scope;
  ApiStatus st = Search(dir_.path(), "red", GetParam(), &scope);
  ASSERT_EQ(st.retcode, 0);
  ResultSpec req;
  st = Search(dir_.path(), "wine", GetParam(), &req, nullptr, &scope);
  EXPECT_EQ(Docs(req, st), "1 2");
  VKTsearchIndex_ReleaseResult(scope.result_handle, &st);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WordCombinationTest, ::testing::Values(uint8_t{8}, uint8_t{34}));

TEST(WordFrequencyFileTest, WinePie) {
  TempDir dir;
  IndexParm parm = vkttest::TextIndexParm(8);
  parm.index_type = 2;
  parm.x_ngram_length = 3;
  ASSERT_TRUE(BuildWithField(dir.path(), parm, kWords, {4, 3, 6, 15}));
  int docs = 0;
  int32_t hits[2] = {0, 0};
  std::vector<unsigned char> b = SearchWithFrequencies(dir.path(), "wine", "pie", &docs, hits);
  EXPECT_EQ(docs, 4);
  EXPECT_EQ(hits[0], 3);
  EXPECT_EQ(hits[1], 2);
  EXPECT_EQ(Hex(b, 0, 28), "01000000 07000000 00000000 00000000 01000000 00000000 0000803f");
  ExpectRecords(b, {{{1, 7, 0, 0, 1}, {{0, 1.0f}}},
                    {{2, 15, 0, 0, 1}, {{0, 1.0f}}},
                    {{4, 13, 0, 0, 1}, {{1, 1.0f}}},
                    {{5, 21, 0, 0, 2}, {{0, 1.0f}, {1, 1.0f}}}});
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
// swapped gram is a word's gram. With X bigrams the grams found are ab bc
// cd de ef ij; ef to ij is a text gap of 2 filled by gh at ef's position
// + 2: 8 + 4 x 4 + 4 + 8 = 36 over 40 is 90 (without the transposition
// the gap costs 4: 70).
TEST_P(WordSimilarityTest, TransposedPair) {
  const std::string dir = Build({{1, "abcdefghij"}}, 2);
  EXPECT_EQ(Occurrences(dir, QueryCond("abcdefhgij%90"), GetParam()), "1 1 10 90\n");
  EXPECT_EQ(Occurrences(dir, QueryCond("abcdefhgij%91"), GetParam()), "");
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

// A later token that bridge records join to the one before it is also
// matched on its own records: "cdefg" and "ab" are words of their own in
// documents 1 and 3, and the bridged match still finds document 2.
TEST_P(WordSimilarityTest, BridgedTokens) {
  const std::string dir = Build({{1, "ab cdefg"}, {2, "abcdefg"}, {3, "xy ab"}});
  // ab 200 + cdefg 500 over T = 8: 87.
  EXPECT_EQ(Occurrences(dir, QueryCond("ab1cdefg%80"), GetParam()), "1 1 7 87\n2 1 7 87\n");
  // The short token "ab" after "1" is an exact whole word: 400 over 5.
  EXPECT_EQ(Occurrences(dir, QueryCond("xy1ab%60"), GetParam()), "3 1 4 80\n");
}

// A stop word of the term is a set of left-out keys: its units count as
// covered between the sets around it, fill the text gap it leaves in the
// chain (never more: "wine bread" scores as "wine and bread") and, at the
// term's start, become the credit. Units of a token that found no word
// are never credited.
TEST_P(WordSimilarityTest, LeftOutWords) {
  TempDir dir;
  BuildWordIndex(dir.path(), GetParam(), {{1, "wine and bread"}, {2, "wine bread"}, {3, "wine"}, {4, "bread and wine"}});
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      // 400 + 500 + 300 left out = 1200 of 12 units: 100, two links of
      // three tokens: 99.
      {"\"wine and bread\"%90", "1 1 12 99\n2 1 9 99\n"},
      // "breadx" finds "bread" with 500: 1200 of 13 units is 92; a gap
      // turned reward would give document 2 94.
      {"\"wine and breadx\"%90", "1 1 12 92\n2 1 9 92\n"},
      // Above the word's share "breadx" finds nothing; "wine" and the
      // left-out "and" alone are 700 of 13.
      {"\"wine and breadx\"%93", ""},
      // The leading stop word is credited and moves the head allowance:
      // (400 + 300) of 7 units.
      {"\"and wine\"%80", "1 1 4 99\n2 1 4 99\n3 1 4 99\n4 9 4 99\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir.path(), QueryCond(r.query), GetParam()), r.expect) << r.query;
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

// The n-gram sets of a word term stand for their variant keys too: the
// blank joins 인 to 국 in "한국 인", and the joined key 국인 (strengths 100
// and 80) overlaps 한국 by one unit: (500 + 200 + 80) x 54 x 100 /
// (5400 x 8) = 97.
TEST(VariantSimilarityTest, NgramSetsOfAWordTerm) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34);
  opts.parm.x_ngram_length = 3;
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "Q", {{1, "alpha 한국 인"}}, opts).st.retcode, 0);
  EXPECT_EQ(Occurrences(dir.path(), QueryCond("alpha한국인%90"), 34), "1 1 8 97\n");
}

// Under the start option an n-gram set heads a chain only where its word
// start stands; candidate sets need none. In "대한국인" neither 한국 nor
// 국인 starts a word, and "alpha" alone is below 80; at 25 "alpha" heads
// alone (500 of 7: 71). A lone n-gram set goes through the same check.
TEST(VariantSimilarityTest, WordStartSets) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34);
  opts.parm.x_ngram_length = 3;
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "Q",
                                    {{1, "한국인 alpha"}, {2, "대한국인 alpha"}, {3, "대한국 beta"}, {4, "한국 beta"}},
                                    opts)
                .st.retcode,
            0);
  struct Row {
    const char* query;
    const char* expect;
  };
  const Row rows[] = {
      {"한국인alpha%80", "1 1 8 100\n2 2 8 100\n"},
      {"한국인alpha%80/S", "1 1 8 100\n"},
      {"한국alpha%25", "1 1 8 95\n2 2 8 95\n3 2 2 28\n4 1 2 28\n"},
      {"한국alpha%25/S", "1 1 8 95\n2 5 5 71\n4 1 2 28\n"},
  };
  for (const Row& r : rows) EXPECT_EQ(Occurrences(dir.path(), QueryCond(r.query), 34), r.expect) << r.query;
}

}  // namespace

namespace {

// A converted condition of an EBCDIC kind gives its words back in the
// kind's own letters (lower case stays lower case), so searching with it
// finds what the original condition found.
TEST(EbcdicConversionTest, ConvertedConditionFindsTheSame) {
  for (uint8_t kind : {uint8_t{15}, uint8_t{12}}) {
    TempDir dir;
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm(kind);
    // "a red car" and "blue car" in EBCDIC.
    ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "Q",
                                      {{1, "\x81\x40\x99\x85\x84\x40\x83\x81\x99"}, {2, "\x82\x93\xa4\x85\x40\x83\x81\x99"}},
                                      opts)
                  .st.retcode,
              0);
    // "CaR"
    Condition q = QueryCond("\xc3\x81\x99");
    q.cond.codepage = kind;
    const std::string found = Occurrences(dir.path(), q, kind);
    EXPECT_EQ(found, "1 5 3 100\n2 5 3 100\n") << int{kind};
    ConvertHandle* h = nullptr;
    SearchCond converted;
    ApiStatus st{};
    VKTconvertSearchCond(&h, q.cond, &converted, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
    ASSERT_EQ(converted.struct_num, 1);
    EXPECT_EQ(std::string(converted.struct_word[0].wordp, converted.struct_word[0].wordlen), "\xc3\x81\x99");
    Condition c;
    c.cond = converted;
    EXPECT_EQ(Occurrences(dir.path(), c, kind), found) << int{kind};
    VKTconvertSearchCond_Release(&h);
  }
}

}  // namespace
