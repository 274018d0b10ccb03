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
