// The creation, deletion and merge exports with a status record that still
// holds an earlier call's failure: each clears it on entry and does what it
// does with a clean record (the commit of a finished index is not taken
// for a failed one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;
using vkttest::TextIndexParm;
using vkttest::Verify;

// A record as an earlier failed call left it.
ApiStatus* Stale(ApiStatus* st) {
  std::memset(st, 0, sizeof *st);
  st->retcode = VKT_RC_NO_INDEX;
  st->errcode = 2302;
  st->system_errno = 2;
  std::snprintf(st->errfname1, sizeof st->errfname1, "%s", "old/vkt.KEY");
  return st;
}

// The record after a call that succeeded: all of it cleared.
void ExpectClean(const ApiStatus& st, const char* call) {
  EXPECT_EQ(st.retcode, 0) << call << " errcode " << st.errcode;
  EXPECT_EQ(st.errcode, 0) << call;
  EXPECT_EQ(st.system_errno, 0) << call;
  EXPECT_STREQ(st.errfname1, "") << call;
}

// One session of documents over stale records, committed with 'G'.
void CreateStale(const std::string& dir, char operation, const std::vector<int>& docs,
                 const std::vector<int>& deletes) {
  ApiStatus st;
  IndexParm parm = TextIndexParm(8, 1);
  SysParm sys{};
  sys.displaylog = 'N';
  CreateWork* h = nullptr;
  int maxdoc = 0;
  VKTcreateIndexInit(&h, "IDX", dir.c_str(), dir.c_str(), operation, 'B', &parm, &sys, &maxdoc,
                     Stale(&st));
  ExpectClean(st, "VKTcreateIndexInit");
  ASSERT_NE(h, nullptr);
  if (!deletes.empty()) {
    std::vector<int> d = deletes;
    VKTdeleteDocs(h, static_cast<int>(d.size()), d.data(), 0, Stale(&st));
    ExpectClean(st, "VKTdeleteDocs");
  }
  for (int doc : docs) {
    std::string text = "aa bb " + std::to_string(doc);
    int startpos = 0;
    VKTcreateIndexOneDoc(h, &text[0], static_cast<int>(text.size()), doc, &startpos, nullptr,
                         Stale(&st));
    ExpectClean(st, "VKTcreateIndexOneDoc");
  }
  VKTcreateIndexLast(h, Stale(&st));
  ExpectClean(st, "VKTcreateIndexLast");
  VKTcreateIndexTerm(h, 'G', Stale(&st));
  ExpectClean(st, "VKTcreateIndexTerm");
}

int LiveCount(const std::string& dir, const char* name = "IDX") {
  VerifyInfo info{};
  ApiStatus st = Verify(dir, name, &info);
  EXPECT_EQ(st.retcode, 0) << st.retcode << "/" << st.errcode;
  int supp = info.supp_first >= 0 ? info.supp_last - info.supp_first + 1 : 0;
  return info.main_count + supp;
}

TEST(StaleStatus, EveryMaintenanceExportClearsItOnEntry) {
  TempDir dir;
  const std::string d = dir.path();
  CreateStale(d, 'N', {1, 2, 3}, {});
  EXPECT_EQ(LiveCount(d), 3);
  CreateStale(d, 'A', {4, 5}, {1});
  EXPECT_EQ(LiveCount(d), 4);

  ApiStatus st;
  CreateWork* h = nullptr;
  int docs[] = {2};
  VKTdeleteDoc(&h, "IDX", d.c_str(), d.c_str(), docs, 1, nullptr, Stale(&st));
  ExpectClean(st, "VKTdeleteDoc");
  ASSERT_NE(h, nullptr);
  VKTdeleteDocFinish(h, 'G', Stale(&st));
  ExpectClean(st, "VKTdeleteDocFinish");
  EXPECT_EQ(LiveCount(d), 3);

  SysParm sys{};
  sys.displaylog = 'N';
  MergeHandle* m = nullptr;
  VKT_mergeIndex(&m, "IDX", d.c_str(), d.c_str(), &sys, Stale(&st));
  ExpectClean(st, "VKT_mergeIndex");
  ASSERT_NE(m, nullptr);
  VKT_mergeIndexFinish(m, 'G', Stale(&st));
  ExpectClean(st, "VKT_mergeIndexFinish");
  VerifyInfo info{};
  ASSERT_EQ(Verify(d, "IDX", &info).retcode, 0);
  EXPECT_EQ(info.main_count, 3);
  EXPECT_LT(info.supp_first, 0);

  VKT_moveIndex('R', "IDX", d.c_str(), "NEW", Stale(&st));
  ExpectClean(st, "VKT_moveIndex");
  EXPECT_EQ(LiveCount(d, "NEW"), 3);
  VKT_deleteIndex(1, "NEW", d.c_str(), Stale(&st));
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_STREQ(st.errfname1, "");
  EXPECT_EQ(Verify(d, "NEW", &info).retcode, VKT_RC_NO_INDEX);
}

// A failing call still reports its own failure, not the stale one's
// fields.
TEST(StaleStatus, AFailureReplacesTheStaleRecord) {
  ApiStatus st;
  VKTcreateIndexTerm(nullptr, 'G', Stale(&st));
  EXPECT_EQ(st.retcode, VKT_RC_HANDLE);
  EXPECT_EQ(st.errcode, 1813);
  EXPECT_STREQ(st.errfname1, "");
  VKTcreateIndexLast(nullptr, Stale(&st));
  EXPECT_EQ(st.errcode, 1812);
  EXPECT_STREQ(st.errfname1, "");
  VKTcreateIndexLastMerge(nullptr, nullptr, nullptr, Stale(&st));
  EXPECT_EQ(st.retcode, VKT_RC_UNSUPPORTED);
  EXPECT_EQ(st.system_errno, 0);
  EXPECT_STREQ(st.errfname1, "");
}

}  // namespace
