// VKTsearchIndex over a real index: the checks of the opened parts, a
// handle kept from one call to the next, and the result file of
// VKTsearchQuery.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

// Builds a small index in a temporary directory through the creation exports and searches it, so
// calls get past the open and reach the checks against the index itself. The fixture builds the
// index anew for each test. Run passes the same condition, result spec and status record every
// time, so an edit to a field stays in force for later runs until the test undoes it.
std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// Builds the index "IDX" of the documents (number, text) in dir.
void BuildIndex(const std::string& dir, uint8_t kind,
                const std::vector<std::pair<int, std::string>>& docs) {
  IndexParm p{};
  p.index_type = 2;
  p.codepage = kind;
  p.index_purpose = 1;
  p.block_threshold = -1;
  p.block_size = -1;
  SysParm s{};
  s.displaylog = 'N';
  s.nocancel = 'N';
  CreateWork* cw = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&cw, "IDX", dir.c_str(), dir.c_str(), 'N', 'B', &p, &s, &maxdoc, &st);
  // A failed ASSERT leaves only this function. SetUp goes on, but GoogleTest then skips the test
  // body because a fatal failure is recorded.
  ASSERT_EQ(StatusText(st), "0/0");
  for (const auto& d : docs) {
    std::string text = d.second;
    int startpos = 0;
    VKTcreateIndexOneDoc(cw, &text[0], static_cast<int>(text.size()), d.first, &startpos, nullptr, &st);
    ASSERT_EQ(StatusText(st), "0/0");
  }
  VKTcreateIndexLast(cw, &st);
  ASSERT_EQ(StatusText(st), "0/0");
  VKTcreateIndexTerm(cw, 'G', &st);
  ASSERT_EQ(StatusText(st), "0/0");
}

class OpenedIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildIndex(dir_.path(), 8, {{10, "12345"}, {20, "345 345"}});
    cond_.codepage = 8;
    cond_.type = VKT_COND_QUERY;
    cond_.query = "345";
    resp_.res_type = VKT_RESULT_COUNTS;
    resp_.res_dataform = VKT_DATAFORM_OCCURRENCES;
  }
  ApiStatus& Run(SearchHandle** handle = nullptr) {
    VKTsearchIndex(handle, "IDX", dir_.path().c_str(), nullptr, cond_, nullptr, nullptr, nullptr,
                   &resp_, &st_);
    return st_;
  }

  TempDir dir_;
  SearchCond cond_{};
  ResultSpec resp_{};
  ApiStatus st_{};
};

TEST_F(OpenedIndexTest, CodePageOfTheIndex) {
  EXPECT_EQ(StatusText(Run()), "0/0");
  EXPECT_EQ(st_.processed_index, 0x80);
  // 7 gets past the argument check, which answers 108/1603, and is refused only against the index,
  // which was built with 8. Hence the other errcode.
  cond_.codepage = 7;
  EXPECT_EQ(StatusText(Run()), "108/1606");
  EXPECT_EQ(st_.processed_index, 0x80);
}

TEST_F(OpenedIndexTest, KeptHandle) {
  SearchHandle* handle = nullptr;
  ASSERT_EQ(StatusText(Run(&handle)), "0/0");
  ASSERT_NE(handle, nullptr);
  // The later calls are refused by an argument check, succeed, and are refused by the index check.
  // The pointer must stay the same through all three.
  SearchHandle* kept = handle;
  cond_.reserved4[2] = 1;
  EXPECT_EQ(StatusText(Run(&handle)), "128/1700");
  EXPECT_EQ(handle, kept);
  // Undone so that the next run tests the kept handle and not the reserved byte again.
  cond_.reserved4[2] = 0;
  EXPECT_EQ(StatusText(Run(&handle)), "0/0");
  EXPECT_EQ(handle, kept);
  cond_.codepage = 7;
  EXPECT_EQ(StatusText(Run(&handle)), "108/1606");
  EXPECT_EQ(handle, kept);
  VKTsearchIndex_Release(&handle, &st_);
  EXPECT_EQ(StatusText(st_), "0/0");
  EXPECT_EQ(handle, nullptr);
}

TEST_F(OpenedIndexTest, SearchQueryWritesItsResultFile) {
  TempDir out;
  int docs = -1, occs = -1;
  VKTsearchQuery("345", "IDX", dir_.path().c_str(), "q.res", out.path().c_str(), 8, nullptr, 0,
                 &docs, &occs, &st_);
  EXPECT_EQ(StatusText(st_), "0/0");
  EXPECT_EQ(st_.processed_index, 0x80);
  EXPECT_TRUE(vkttest::Exists(out.Path("q.res")));
  // Document 10 holds 345 once and document 20 twice, which makes 2 documents and 3 occurrences.
  EXPECT_EQ(docs, 2);
  EXPECT_EQ(occs, 3);
}

}  // namespace
