// A search handle kept by the caller from one VKTsearchIndex to the next:
// kept across a refused call, and seeing the documents an addition brought.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

struct Doc {
  int docno;
  std::string text;
};

void Build(const std::string& dir, char operation, uint16_t doc_type, const std::vector<Doc>& docs) {
  CreateWork* cw = nullptr;
  IndexParm parm{};
  parm.index_type = 2;
  parm.codepage = 8;
  parm.index_purpose = 1;
  SysParm sys{};
  sys.displaylog = 'N';
  sys.nocancel = 'N';
  ApiStatus st{};
  int maxdoc = 0;
  VKTcreateIndexInit(&cw, "DIG", dir.c_str(), dir.c_str(), operation, 'B', &parm, &sys, &maxdoc,
                     &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  for (const Doc& d : docs) {
    int startpos = 0;
    std::string text = d.text;
    DocInfo info{};
    info.usDocType = doc_type;
    VKTcreateIndexOneDocExt(cw, &text[0], static_cast<int>(text.size()), d.docno, &startpos,
                            nullptr, &info, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
  }
  VKTcreateIndexLast(cw, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  VKTcreateIndexTerm(cw, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
}

SearchCond Query(const char* text) {
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = 8;
  cond.type = VKT_COND_QUERY;
  cond.query = text;
  return cond;
}

// The documents of a search through the kept handle *h.
std::vector<int> Docs(SearchHandle** h, const std::string& dir, SearchCond cond, ApiStatus* st) {
  ResultSpec spec;
  std::memset(&spec, 0, sizeof spec);
  spec.res_type = VKT_RESULT_MEMORY;
  spec.res_dataform = VKT_DATAFORM_DOCUMENTS;
  VKTsearchIndex(h, "DIG", dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &spec, st);
  std::vector<int> docs;
  if (spec.result_handle == nullptr) return docs;
  ApiStatus rst{};
  VKTsearchIndex_OpenResult(spec.result_handle, nullptr, &rst);
  for (;;) {
    Occurrence* occ = nullptr;
    int n = 0;
    VKTsearchIndex_LookResult_Doc(spec.result_handle, -1, &occ, &n, nullptr, nullptr, &rst);
    if (rst.retcode != 0) break;
    docs.push_back(occ[0].doc);
  }
  VKTsearchIndex_ReleaseResult(spec.result_handle, &rst);
  return docs;
}

TEST(KeptHandleTest, RefusedCallKeepsTheHandleAndAdditionsAreSeen) {
  TempDir dir;
  Build(dir.path(), 'N', 1, {{10, "12345"}, {20, "345 345"}, {30, "912 34"}, {40, "ab 34"}});

  // A first call whose checks fail opens no handle.
  SearchHandle* h = nullptr;
  ApiStatus st{};
  SearchCond bad = Query("345");
  bad.reserved1[0] = 1;
  Docs(&h, dir.path(), bad, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RESERVED);
  EXPECT_EQ(st.errcode, 1700);
  EXPECT_EQ(h, nullptr);

  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20}));
  EXPECT_EQ(st.retcode, 0);
  ASSERT_NE(h, nullptr);
  SearchHandle* kept = h;
  Docs(&h, dir.path(), bad, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RESERVED);
  EXPECT_EQ(st.errcode, 1700);
  EXPECT_EQ(st.processed_index, 0x80);
  EXPECT_EQ(h, kept) << "the same handle comes back";
  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20}));
  EXPECT_EQ(st.retcode, 0);

  // An addition writes the supplementary part; the kept handle reads it.
  Build(dir.path(), 'A', 3, {{50, "345"}});
  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20, 50}));
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(h, kept);
  VKTsearchIndex_Release(&h, &st);
  EXPECT_EQ(h, nullptr);
}

}  // namespace
