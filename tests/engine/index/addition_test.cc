// Additions to an existing index ('A' sessions, batch and online): the
// supplementary part they write beside an untouched main part, a cancel
// that changes nothing, and a fault sweep over an addition with deletions.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::FaultInjector;
using vkttest::Session;
using vkttest::TextDoc;
using vkttest::Snapshot;
using vkttest::TempDir;
using vkttest::Verify;

const std::vector<TextDoc> kBase = {{1, "aa bb cc"}, {2, "bb cc dd"}, {3, "cc dd ee"}};
const std::vector<TextDoc> kMore = {{4, "dd ee ff"}, {5, "ee ff gg"}};

struct Live {
  int main_first, main_last, main_count, supp_first, supp_last;
};

Live Verified(const std::string& dir) {
  VerifyInfo info{};
  ApiStatus st = Verify(dir, "IDX", &info);
  EXPECT_EQ(st.retcode, 0) << st.retcode << "/" << st.errcode << " " << st.errfname1;
  return {info.main_first, info.main_last, info.main_count, info.supp_first, info.supp_last};
}

void ExpectLive(const Live& got, const Live& want) {
  EXPECT_EQ(got.main_first, want.main_first);
  EXPECT_EQ(got.main_last, want.main_last);
  EXPECT_EQ(got.main_count, want.main_count);
  EXPECT_EQ(got.supp_first, want.supp_first);
  EXPECT_EQ(got.supp_last, want.supp_last);
}

TEST(Addition, WritesTheSupplementaryPartBesideTheMainPart) {
  for (char mode : {'B', 'O'}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    TempDir dir;
    ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
    auto main_files = Snapshot(dir.Path("IDX/Fullmain"));
    Session s(dir.path(), "IDX", 'A', mode);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.maxdoc(), 3);
    ASSERT_TRUE(s.Add(kMore));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
    EXPECT_EQ(vkttest::ListDir(dir.Path("IDX")),
              (std::vector<std::string>{"Fullmain", "Fullsupp"}));
    EXPECT_EQ(Snapshot(dir.Path("IDX/Fullmain")), main_files) << "the main part is untouched";
    ExpectLive(Verified(dir.path()), {1, 3, 3, 4, 5});
  }
}

TEST(Addition, CancelLeavesEveryFile) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
  auto before = Snapshot(dir.path());
  for (bool last : {false, true}) {
    Session s(dir.path(), "IDX", 'A');
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Delete({1}));
    ASSERT_TRUE(s.Add(kMore));
    if (last) {
      ApiStatus st{};
      VKTcreateIndexLast(s.handle(), &st);
      ASSERT_EQ(st.retcode, 0);
    }
    ASSERT_TRUE(s.Term('C'));
    EXPECT_EQ(Snapshot(dir.path()), before) << (last ? "after Last" : "before Last");
  }
}

// Every failing system call of an addition with a deletion (beside an
// earlier one) ends with a filled status; the index then verifies as
// before or as after, its earlier deletion kept.
TEST(Addition, FaultSweep) {
  auto setup = [](const std::string& dir) {
    ASSERT_EQ(BuildTextIndex(dir, "IDX", kBase).st.retcode, 0);
    Session del(dir, "IDX", 'A');
    ASSERT_TRUE(del.Delete({1}));
    ASSERT_TRUE(del.Finish());
  };
  auto run = [](const std::string& dir) {
    Session s(dir, "IDX", 'A');
    if (s.ok() && s.Delete({2}) && s.Add(kMore)) s.Finish();
    return s.status();
  };
  std::vector<unsigned> calls;
  {
    TempDir dir;
    setup(dir.path());
    FaultInjector count(0, 0);
    run(dir.path());
    calls = FaultInjector::log();
  }
  for (int n : vkttest::SweepPoints(calls, true)) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    TempDir dir;
    {
      vkttest::NoDiskSync quick;
      setup(dir.path());
    }
    ApiStatus st{};
    bool fired;
    {
      FaultInjector fault(n, EIO);
      st = run(dir.path());
      fired = fault.fired();
    }
    Live got = Verified(dir.path());
    if (!fired) {
      EXPECT_EQ(st.retcode, 0);
      ExpectLive(got, {3, 3, 1, 4, 5});
      break;
    }
    if (st.retcode != 0) {
      EXPECT_NE(st.errcode, 0);
      EXPECT_NE(st.system_errno, 0) << st.retcode << "/" << st.errcode;
      ExpectLive(got, {2, 3, 2, -1, -1});
    } else {
      ExpectLive(got, {3, 3, 1, 4, 5});
    }
    ASSERT_LT(n, 5000);
  }
}

}  // namespace

namespace {

// The files of an X-index part, the time of writing (key file bytes 88-91)
// cleared.
std::vector<std::vector<unsigned char>> XFiles(const std::string& part_dir) {
  std::vector<std::vector<unsigned char>> out;
  for (const char* f : {"vkt.KND", "vkt.QOS"}) {
    std::vector<unsigned char> b = vkttest::ReadFile(part_dir + "/" + f + "/0000");
    if (std::string(f) == "vkt.KND" && b.size() >= 92) {
      for (int i = 88; i < 92; ++i) b[i] = 0;
    }
    out.push_back(b);
  }
  return out;
}

// Online additions beside a supplementary part that has an X-index merge
// the new documents into it and merge the X-indexes; the X-index after two
// of them is the one a build of the same documents gives.
TEST(Addition, OnlineAdditionsMergeTheXIndex) {
  TempDir dir, ref;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
  const std::vector<std::vector<TextDoc>> rounds = {
      {{4, "dd ee ff"}, {5, "ee ff gg"}},
      {{6, "ff gg hh"}, {7, "aa zz"}},
      {{8, "hh ii"}, {9, "bb ee yy"}},
  };
  std::vector<TextDoc> supp_docs;
  for (size_t r = 0; r < rounds.size(); ++r) {
    SCOPED_TRACE("round " + std::to_string(r));
    testing::internal::CaptureStdout();
    bool done;
    ApiStatus st;
    {
      Session s(dir.path(), "IDX", 'A', 'O', vkttest::TextIndexParm(), 0, 'D');
      done = s.ok() && s.Add(rounds[r]) && s.Finish();
      st = s.status();
    }
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(done) << st.retcode << "/" << st.errcode << " " << st.errfname1;
    if (r > 0) {
      EXPECT_NE(out.find("Merge X_index..."), std::string::npos) << out;
    } else {
      EXPECT_EQ(out.find("Merge X_index..."), std::string::npos) << "the first builds it";
    }
    supp_docs.insert(supp_docs.end(), rounds[r].begin(), rounds[r].end());
    ExpectLive(Verified(dir.path()), {1, 3, 3, 4, supp_docs.back().docno});
  }
  ASSERT_EQ(BuildTextIndex(ref.path(), "IDX", supp_docs).st.retcode, 0);
  EXPECT_EQ(XFiles(dir.Path("IDX/Fullsupp")), XFiles(ref.Path("IDX/Fullmain")));
}

}  // namespace

namespace {

// An addition beside an existing supplementary part merges it with the new
// documents, leaving out what the session deleted from it.
TEST(Addition, SecondAdditionMergesTheSupplementaryPart) {
  for (char mode : {'B', 'O'}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    TempDir dir;
    ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
    ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kMore, vkttest::Addition(mode)).st.retcode, 0);
    auto main_files = Snapshot(dir.Path("IDX/Fullmain"));
    Session s(dir.path(), "IDX", 'A', mode);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.maxdoc(), 5);
    ASSERT_TRUE(s.Delete({4}));
    ASSERT_TRUE(s.Add({{6, "gg hh"}, {7, "hh ii"}}));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
    EXPECT_EQ(Snapshot(dir.Path("IDX/Fullmain")), main_files);
    ExpectLive(Verified(dir.path()), {1, 3, 3, 5, 7});
    EXPECT_EQ(vkttest::DocsInPostings(dir.path(), "IDX", "Full", 1), (std::set<int32_t>{5, 6, 7}))
        << "document 4 left the supplementary part's postings";
  }
}

// The normal road of the incremental passes: online additions beside a
// supplementary part with an X-index. Every failing system call ends with a
// filled status, and the index verifies as before or as after.
TEST(Addition, FaultSweepOverAnOnlineAddition) {
  auto setup = [](const std::string& dir) {
    ASSERT_EQ(BuildTextIndex(dir, "IDX", kBase).st.retcode, 0);
    ASSERT_EQ(BuildTextIndex(dir, "IDX", kMore, vkttest::Addition('O')).st.retcode, 0);
  };
  auto run = [](const std::string& dir) {
    Session s(dir, "IDX", 'A', 'O');
    if (s.ok() && s.Delete({1}) && s.Add({{6, "ff zz"}, {7, "yy"}})) s.Finish();
    return s.status();
  };
  std::vector<unsigned> calls;
  {
    TempDir dir;
    setup(dir.path());
    FaultInjector count(0, 0);
    run(dir.path());
    calls = FaultInjector::log();
  }
  for (int n : vkttest::SweepPoints(calls, true)) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    TempDir dir;
    {
      vkttest::NoDiskSync quick;
      setup(dir.path());
    }
    ApiStatus st{};
    bool fired;
    {
      FaultInjector fault(n, EIO);
      st = run(dir.path());
      fired = fault.fired();
    }
    Live got = Verified(dir.path());
    if (!fired) {
      EXPECT_EQ(st.retcode, 0);
      ExpectLive(got, {2, 3, 2, 4, 7});
      break;
    }
    if (st.retcode != 0) {
      EXPECT_NE(st.errcode, 0);
      EXPECT_NE(st.system_errno, 0) << st.retcode << "/" << st.errcode;
      ExpectLive(got, {1, 3, 3, 4, 5});
    } else {
      ExpectLive(got, {2, 3, 2, 4, 7});
    }
    ASSERT_LT(n, 5000);
  }
}

}  // namespace

namespace {

// Online additions to an index with both sub-indexes: text and item values
// go into both supplementary parts, which verify with their documents.
TEST(Addition, OnlineAdditionsOfTextAndItems) {
  TempDir dir;
  IndexParm both = vkttest::TextIndexParm(8, 3);
  {
    Session s(dir.path(), "IDX", 'N', 'B', both);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Add(kBase));
    for (int d = 1; d <= 3; ++d) ASSERT_TRUE(s.AddItem(d, d * 10.0));
    ASSERT_TRUE(s.Finish());
  }
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Session s(dir.path(), "IDX", 'A', 'O', both);
    ASSERT_TRUE(s.ok());
    const int d = 4 + 2 * round;
    ASSERT_TRUE(s.Delete({round + 1}));
    ASSERT_TRUE(s.Add({{d, "ii jj"}, {d + 1, "jj kk"}}));
    ASSERT_TRUE(s.AddItem(d, d * 10.0));
    ASSERT_TRUE(s.AddItem(d + 1, d * 10.0 + 1));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  }
  for (bool full : {true, false}) {
    VerifyInfo info{};
    ApiStatus st = Verify(dir.path(), "IDX", &info, full);
    ASSERT_EQ(st.retcode, 0) << full << " " << st.errcode;
    EXPECT_EQ(info.main_count, 0) << "documents 1-3 deleted";
    EXPECT_EQ(info.supp_first, 4);
    EXPECT_EQ(info.supp_last, 9);
  }
}

// The clean-up after an addition removes the session's own work files
// only: files beside the index that share its name (a cache's marker
// IDX.SHM) stay, also when their extension begins with a letter of the
// session.
TEST(Addition, CleansUpOnlyItsOwnWorkFiles) {
  TempDir dir;
  IndexParm both = vkttest::TextIndexParm(8, 3);
  {
    Session s(dir.path(), "IDX", 'N', 'B', both);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Add(kBase));
    ASSERT_TRUE(s.Finish());
  }
  for (const char* name : {"IDX.SHM", "IDX.KEY", "IDX.MR1"}) vkttest::WriteFile(dir.Path(name), "not the engine's");
  Session s(dir.path(), "IDX", 'A', 'O', both);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Add(kMore));
  ASSERT_TRUE(s.AddItem(4, 40.0));
  ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  for (const char* name : {"IDX.SHM", "IDX.KEY", "IDX.MR1"}) EXPECT_TRUE(vkttest::Exists(dir.Path(name))) << name;
}

}  // namespace
