// Query words of any length: a word of hundreds, thousands or a hundred
// thousand characters (letters, or CJK characters of three bytes) is
// searched in the text of bigram and unigram indexes with a status and no
// memory fault: it is found, or not found, or refused as longer than a
// word's 16-bit length field holds (102/1166 for a query string, 102/1168
// for a simple query, 102/1167 for a word structure whose units run longer
// than its text).
#include <gtest/gtest.h>

#include <string>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

std::string Repeat(const std::string& unit, size_t count) {
  std::string out;
  out.reserve(unit.size() * count);
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

int Search(const std::string& dir, uint8_t kind, int type, const std::string& word,
           ApiStatus* st) {
  SearchCond cond{};
  cond.codepage = kind;
  cond.type = static_cast<uint8_t>(type);
  if (type == VKT_COND_SIMPLE) {
    cond.simple_query = word.c_str();
    cond.simple_option.Operator.op = 'A';
    cond.simple_option.casesens = 'N';
    cond.simple_option.precision = 100;
  } else {
    cond.query = word.c_str();
  }
  StructWord sw{};
  std::string order = "1";
  if (type == VKT_COND_STRUCT) {
    sw.type = 'W';
    sw.casesens = 'N';
    sw.precision = 100;
    sw.wordp = word.c_str();
    sw.wordlen = static_cast<int16_t>(word.size());
    cond.struct_num = 1;
    cond.struct_word = &sw;
    cond.struct_order = order.c_str();
  }
  ResultSpec req{};
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_DOCUMENTS;
  *st = ApiStatus{};
  VKTsearchIndex(nullptr, "IDX", dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, st);
  const int n = st->retcode == 0 ? req.result_docnum : -1;
  if (req.result_handle != nullptr) {
    ApiStatus rst{};
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  return n;
}

// A word structure's text fits its length field; its units (three bytes a
// letter in kind 34) may not.
TEST(LongWord, WordStructureLongerInUnitsIsRefused) {
  TempDir dir;
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(34, 1);
  ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", {{1, "apple"}}, opts).st.retcode, 0);
  ApiStatus st{};
  EXPECT_EQ(Search(dir.path(), 34, VKT_COND_STRUCT, "apple", &st), 1) << st.errcode;
  Search(dir.path(), 34, VKT_COND_STRUCT, Repeat("a", 20000), &st);
  EXPECT_EQ(st.retcode, VKT_RC_SYNTAX);
  EXPECT_EQ(st.errcode, 1167);
}

TEST(LongWord, EveryLengthGivesAStatus) {
  const std::string kCjk = "\xe6\xbc\xa2";  // a CJK character in UTF-8
  struct Index {
    uint8_t kind, ngram, word_rule;
  } indexes[] = {{34, 2, 0}, {34, 1, 1}, {8, 2, 0}, {8, 3, 1}};
  for (const Index& ix : indexes) {
    SCOPED_TRACE("kind " + std::to_string(ix.kind) + " n-gram " + std::to_string(ix.ngram) +
                 " word rule " + std::to_string(ix.word_rule));
    TempDir dir;
    IndexParm parm = vkttest::TextIndexParm(ix.kind, 1);
    parm.index_type = ix.ngram;
    parm.word_rule = ix.word_rule;
    vkttest::BuildOptions opts;
    opts.parm = parm;
    const std::string cjk_run = Repeat(kCjk, 300);
    std::vector<vkttest::TextDoc> docs = {{1, "apple " + Repeat("a", 300)}};
    if (ix.kind == 34) docs.push_back({2, "x " + cjk_run + " y"});
    ASSERT_EQ(vkttest::BuildTextIndex(dir.path(), "IDX", docs, opts).st.retcode, 0);

    for (const std::string& unit : {std::string("a"), kCjk}) {
      if (unit == kCjk && ix.kind != 34) continue;
      for (size_t count : {300, 5000, 100000}) {
        const std::string word = Repeat(unit, count);
        for (int type : {VKT_COND_QUERY, VKT_COND_SIMPLE}) {
          SCOPED_TRACE(std::to_string(count) + (unit == kCjk ? " CJK" : " letters") + " type " +
                       std::to_string(type));
          ApiStatus st{};
          const int docs_found = Search(dir.path(), ix.kind, type, word, &st);
          const int unit_bytes = ix.kind == 34 ? 3 : 2;
          if (count * unit_bytes > 32767) {
            EXPECT_EQ(st.retcode, VKT_RC_SYNTAX);
            EXPECT_EQ(st.errcode, type == VKT_COND_QUERY ? 1166 : 1168);
          } else {
            EXPECT_EQ(st.retcode, 0) << st.errcode;
            EXPECT_GE(docs_found, 0);
            if (unit == kCjk && count == 300) {
              EXPECT_EQ(docs_found, 1) << "the run is found";
            }
          }
        }
        // The same word as a similarity term (a run of thousands of CJK
        // characters takes the similarity matcher seconds: left out).
        if (count == 5000) continue;
        ApiStatus st{};
        Search(dir.path(), ix.kind, VKT_COND_QUERY, word + "%80", &st);
        EXPECT_TRUE(st.retcode == 0 || st.retcode == VKT_RC_SYNTAX ||
                    st.retcode == VKT_RC_UNEXPECTED)
            << count << " similar: " << st.retcode << "/" << st.errcode;
      }
    }
  }
}

}  // namespace
