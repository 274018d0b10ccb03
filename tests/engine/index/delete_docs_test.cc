// Deleting documents: VKTdeleteDoc and VKTdeleteDocFinish (the list file
// against its layout, commit, cancel, a commit without numbers, both
// sub-indexes and both parts, argument checks, traces, a fault sweep), and
// VKTdeleteDocs inside an addition session.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/base/trace.h"
#include "tests/support/bin_trace.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::FaultInjector;
using vkttest::Hex;
using vkttest::ReadFile;
using vkttest::Session;
using vkttest::Snapshot;
using vkttest::TempDir;
using vkttest::TextIndexParm;
using vkttest::Verify;

const std::vector<vkttest::TextDoc> kThreeDocs = {{1, "aa bb"}, {2, "bb cc"}, {3, "cc dd"}};

// The deleted-document list of numbers: count, 28 reserved zero bytes, the
// numbers; all big-endian.
std::vector<unsigned char> ListBytes(const std::string& numbers_hex, int count) {
  char head[16];
  std::snprintf(head, sizeof head, "%08x", count);
  return Hex(std::string(head) + std::string(56, '0') + numbers_hex);
}

ApiStatus DeleteDocs(const std::string& dir, std::vector<int> docs, char finish,
                     const char* name = "IDX") {
  CreateWork* h = nullptr;
  ApiStatus st{};
  VKTdeleteDoc(&h, name, dir.c_str(), dir.c_str(), docs.empty() ? nullptr : docs.data(),
               static_cast<int>(docs.size()), nullptr, &st);
  if (st.retcode != 0) return st;
  EXPECT_NE(h, nullptr);
  VKTdeleteDocFinish(h, finish, &st);
  return st;
}

int MainCount(const std::string& dir, bool full = true) {
  VerifyInfo info{};
  ApiStatus st = Verify(dir, "IDX", &info, full);
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  return info.main_count;
}

TEST(DeleteDoc, CommitWritesTheMainList) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  CreateWork* h = nullptr;
  ApiStatus st{};
  int docs[] = {2};
  VKTdeleteDoc(&h, "IDX", dir.path().c_str(), dir.path().c_str(), docs, 1, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_TRUE(vkttest::Exists(dir.Path("IDX/#ulldel/Main.DEL")));
  EXPECT_FALSE(vkttest::Exists(dir.Path("IDX/Fulldel"))) << "searches still see the old lists";
  VKTdeleteDocFinish(h, 'G', &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fulldel/Main.DEL/0000")), ListBytes("00000002", 1));
  EXPECT_FALSE(vkttest::Exists(dir.Path("IDX/Fulldel/Supp.DEL"))) << "no supplementary part";
  EXPECT_EQ(vkttest::ListDir(dir.Path("IDX")),
            (std::vector<std::string>{"Fulldel", "Fullmain"}));
  EXPECT_EQ(MainCount(dir.path()), 2);
  EXPECT_EQ(vkttest::DocsInPostings(dir.path(), "IDX", "Full", 0).count(2), 1u)
      << "postings keep the document until a merge";

  // A second deletion adds to the list; 'X' commits like 'G'.
  ASSERT_EQ(DeleteDocs(dir.path(), {3}, 'X').retcode, 0);
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fulldel/Main.DEL/0000")), ListBytes("0000000200000003", 2));
  EXPECT_EQ(MainCount(dir.path()), 1);
}

TEST(DeleteDoc, CancelLeavesEveryFile) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  ASSERT_EQ(DeleteDocs(dir.path(), {1}, 'G').retcode, 0);
  auto before = Snapshot(dir.path());
  ASSERT_EQ(DeleteDocs(dir.path(), {2, 3}, 'C').retcode, 0);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// A commit without numbers has no new lists: the current ones stay, and so
// do their deletions.
TEST(DeleteDoc, CommitWithoutNumbersKeepsTheLists) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  ASSERT_EQ(DeleteDocs(dir.path(), {2}, 'G').retcode, 0);
  auto before = Snapshot(dir.path());
  ASSERT_EQ(DeleteDocs(dir.path(), {}, 'G').retcode, 0);
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(MainCount(dir.path()), 2);
}

// Both parts of both sub-indexes get the numbers.
TEST(DeleteDoc, BothPartsOfBothSubIndexes) {
  TempDir dir;
  {
    Session s(dir.path(), "IDX", 'N', 'B', TextIndexParm(8, 3));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Add({{1, "aa"}, {2, "bb"}}));
    ASSERT_TRUE(s.AddItem(1, 1.0));
    ASSERT_TRUE(s.AddItem(2, 2.0));
    ASSERT_TRUE(s.Finish());
  }
  {
    Session s(dir.path(), "IDX", 'A', 'B', TextIndexParm(8, 3));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Add(5, "cc"));
    ASSERT_TRUE(s.AddItem(5, 5.0));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  }
  ASSERT_EQ(DeleteDocs(dir.path(), {2, 5}, 'G').retcode, 0);
  // Each list holds the numbers up to its part's highest document: 5 lies
  // above every document of the main part.
  for (const char* sub : {"Fulldel", "Itemdel"}) {
    std::string path = dir.Path(std::string("IDX/") + sub + "/Main.DEL/0000");
    EXPECT_EQ(ReadFile(path), ListBytes("00000002", 1)) << path;
    path = dir.Path(std::string("IDX/") + sub + "/Supp.DEL/0000");
    EXPECT_EQ(ReadFile(path), ListBytes("0000000200000005", 2)) << path;
  }
  for (bool full : {true, false}) {
    VerifyInfo info{};
    ASSERT_EQ(Verify(dir.path(), "IDX", &info, full).retcode, 0);
    EXPECT_EQ(info.main_count, 1) << full;
    EXPECT_EQ(info.supp_first, -1) << "5 is deleted in the supplementary part too";
  }
}

// A number above every document of a part names none of them and is not
// recorded in that part's list: a deletion of such numbers alone changes
// no list, and a document added later under such a number is found.
TEST(DeleteDoc, NumbersAboveAPartsDocumentsAreNotRecorded) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  ASSERT_EQ(DeleteDocs(dir.path(), {2, 7}, 'G').retcode, 0);
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fulldel/Main.DEL/0000")), ListBytes("00000002", 1));
  auto before = Snapshot(dir.path());
  ASSERT_EQ(DeleteDocs(dir.path(), {4, 9}, 'G').retcode, 0);
  EXPECT_EQ(Snapshot(dir.path()), before);

  // A supplementary part of 4 and 5 (a batch addition rebuilds it with the
  // next documents); 8 deleted before it holds document 8.
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", {{4, "ee"}, {5, "ff"}}, vkttest::Addition('B'))
                .st.retcode,
            0);
  ASSERT_EQ(DeleteDocs(dir.path(), {3, 5, 8}, 'G').retcode, 0);
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fulldel/Main.DEL/0000")), ListBytes("0000000200000003", 2));
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fulldel/Supp.DEL/0000")), ListBytes("0000000300000005", 2));
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", {{8, "88"}}, vkttest::Addition('B')).st.retcode, 0);
  ApiStatus st{};
  EXPECT_EQ(vkttest::SearchCount(dir.path(), "IDX", "88", &st), 1);
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  VerifyInfo info{};
  ASSERT_EQ(Verify(dir.path(), "IDX", &info).retcode, 0);
  EXPECT_EQ(info.main_count, 1);
  EXPECT_EQ(info.supp_first, 4);
  EXPECT_EQ(info.supp_last, 8);
}

TEST(DeleteDoc, ArgumentChecks) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  auto before = Snapshot(dir.path());
  const std::string d = dir.path();
  const std::string long_name(2047 - d.size(), 'N');
  const std::string long_dir(2048, 'w');
  struct Row {
    const char* name;
    const char* idxdir;
    const char* wrkdir;
    int retcode;
    int errcode;
  } rows[] = {
      {nullptr, d.c_str(), d.c_str(), 2, 1098},
      {"IDX", nullptr, d.c_str(), 2, 1098},
      {"IDX", d.c_str(), nullptr, 2, 1098},
      {"", d.c_str(), d.c_str(), 29, 1095},
      {long_name.c_str(), d.c_str(), d.c_str(), 29, 1095},
      {"IDX", d.c_str(), long_dir.c_str(), 35, 1097},
  };
  int docs[] = {1};
  for (const Row& r : rows) {
    CreateWork* h = nullptr;
    ApiStatus st{};
    VKTdeleteDoc(&h, r.name, r.idxdir, r.wrkdir, docs, 1, nullptr, &st);
    EXPECT_EQ(st.retcode, r.retcode) << r.errcode;
    EXPECT_EQ(st.errcode, r.errcode);
    EXPECT_EQ(h, nullptr);
  }
  ApiStatus st{};
  VKTdeleteDocFinish(nullptr, 'G', &st);
  EXPECT_EQ(st.retcode, 1);
  EXPECT_EQ(st.errcode, 1818);
  // Numbers without their array: the list refuses them.
  CreateWork* h = nullptr;
  st = ApiStatus{};
  VKTdeleteDoc(&h, "IDX", d.c_str(), d.c_str(), nullptr, 2, nullptr, &st);
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 3403);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(DeleteDoc, BinaryTraceHoldsNoInnerRecord) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  vkttest::ScopedChdir cd(dir.path());
  vkttest::WriteFile("VKTbtrc", std::string());
  ASSERT_EQ(DeleteDocs(dir.path(), {2}, 'G').retcode, 0);
  std::vector<unsigned char> b = ReadFile("VKTbtrc");
  vktSetTraceSwitches('N', 'N');
  // Records: kind 9 entry, its exit, kind 10 entry, its exit.
  std::vector<int> kinds = vkttest::BinTraceKinds(b);
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], 9);
  EXPECT_EQ(kinds[2], 10);
}

// Every failing system call of a deletion ends with a filled status; the
// index keeps verifying with the old or the new lists.
TEST(DeleteDoc, FaultSweep) {
  std::vector<unsigned> calls;
  {
    TempDir dir;
    ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
    ASSERT_EQ(DeleteDocs(dir.path(), {1}, 'G').retcode, 0);
    FaultInjector count(0, 0);
    DeleteDocs(dir.path(), {2}, 'G');
    calls = FaultInjector::log();
  }
  for (int n : vkttest::SweepPoints(calls, true)) {
    TempDir dir;
    {
      vkttest::NoDiskSync quick;
      ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
      ASSERT_EQ(DeleteDocs(dir.path(), {1}, 'G').retcode, 0);
    }
    ApiStatus st{};
    bool fired;
    {
      FaultInjector fault(n, EIO);
      st = DeleteDocs(dir.path(), {2}, 'G');
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_EQ(st.retcode, 0);
      EXPECT_EQ(MainCount(dir.path()), 1);
      break;
    }
    SCOPED_TRACE("fault at call " + std::to_string(n));
    if (st.retcode != 0) {
      EXPECT_NE(st.errcode, 0);
      EXPECT_EQ(st.system_errno, EIO) << st.retcode << "/" << st.errcode;
    }
    int count = MainCount(dir.path());
    EXPECT_TRUE(count == 2 || count == 1) << count;
    ASSERT_LT(n, 2000);
  }
}

// Deletions inside an addition session: the deleted number is no longer
// live, and a session of deletions only commits just the lists.
TEST(DeleteDocs, InsideAnAdditionSession) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kThreeDocs).st.retcode, 0);
  auto main_files = Snapshot(dir.Path("IDX/Fullmain"));
  for (char mode : {'B', 'O'}) {
    Session s(dir.path(), "IDX", 'A', mode);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Delete({mode == 'B' ? 2 : 3}));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  }
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fulldel/Main.DEL/0000")), ListBytes("0000000200000003", 2));
  EXPECT_EQ(Snapshot(dir.Path("IDX/Fullmain")), main_files);
  EXPECT_EQ(MainCount(dir.path()), 1);
  ApiStatus st{};
  Session s(dir.path(), "IDX", 'A');
  VKTdeleteDocs(s.handle(), 1, nullptr, 7, &st);
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 1815);
}

}  // namespace
