// The index merge exports: the supplementary part and the deleted documents
// folded into the main part (verified counts, postings without deleted
// documents, the same files as a build from scratch), the cases with
// nothing to merge, cancel and cancel denied, argument checks, traces and
// a fault sweep.
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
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
using vkttest::DocsInPostings;
using vkttest::FaultInjector;
using vkttest::ReadFile;
using vkttest::Session;
using vkttest::TextDoc;
using vkttest::Snapshot;
using vkttest::TempDir;
using vkttest::TextIndexParm;
using vkttest::Verify;

// The texts overlap on purpose. "cc" is in all of 1-3, so deleting 2 must take one document out of
// the middle of its postings; "dd" and "ee" are on both sides, so their postings from the two
// parts must be joined; "gg" is in the addition alone.
const std::vector<TextDoc> kBase = {{1, "aa bb cc"}, {2, "bb cc dd"}, {3, "cc dd ee"}};
const std::vector<TextDoc> kMore = {{4, "dd ee ff"}, {5, "ee ff gg"}};

// Base 1-3, addition 4-5 with the deletion of 2; with items, item values
// for every document.
void BuildMergeable(const std::string& dir, bool items = false) {
  {
    Session s(dir, "IDX", 'N', 'B', TextIndexParm(8, items ? 3 : 1));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Add(kBase));
    // The item value is the document number, so each document has its own value.
    for (int d = 1; items && d <= 3; ++d) ASSERT_TRUE(s.AddItem(d, d));
    ASSERT_TRUE(s.Finish());
  }
  // The block above has ended, so the creating session is gone before this one opens the same
  // index for the addition.
  Session s(dir, "IDX", 'A', 'B', TextIndexParm(8, items ? 3 : 1));
  ASSERT_TRUE(s.ok());
  // After this session the live documents are 1, 3, 4 and 5, the set the tests below expect in the
  // postings.
  ASSERT_TRUE(s.Delete({2}));
  ASSERT_TRUE(s.Add(kMore));
  for (int d = 4; items && d <= 5; ++d) ASSERT_TRUE(s.AddItem(d, d));
  ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
}

struct MergeResult {
  ApiStatus merge{};
  ApiStatus finish{};
};

// Runs one merge to its end with the index directory as work directory too. The finish code 'G'
// commits and 'C' cancels; nocancel 'Y' makes the engine refuse the cancel.
MergeResult Merge(const std::string& dir, char finish = 'G', char nocancel = 'N') {
  MergeResult r;
  SysParm sys{};
  sys.displaylog = 'N';
  sys.nocancel = nocancel;
  MergeHandle* h = nullptr;
  VKT_mergeIndex(&h, "IDX", dir.c_str(), dir.c_str(), &sys, &r.merge);
  // A failed merge hands out no handle, so there is nothing to finish and r.finish stays all zero.
  // A zero finish.retcode alone therefore does not prove a commit; merge.retcode tells the two
  // apart.
  if (r.merge.retcode != 0) {
    EXPECT_EQ(h, nullptr);
    return r;
  }
  EXPECT_NE(h, nullptr);
  VKT_mergeIndexFinish(h, finish, &r.finish);
  return r;
}

// Adds the main part's count to the width of the supplementary range. After BuildMergeable that is
// 2 (documents 1 and 3) + (5 - 4 + 1) = 4; after a merge supp_first is -1 and the main count
// stands alone.
int LiveTotal(const std::string& dir, bool full = true) {
  VerifyInfo info{};
  ApiStatus st = Verify(dir, "IDX", &info, full);
  EXPECT_EQ(st.retcode, 0) << st.retcode << "/" << st.errcode;
  int supp = 0;
  if (info.supp_first >= 0) {
    // The supplementary documents of these tests are consecutive and live.
    supp = info.supp_last - info.supp_first + 1;
  }
  return info.main_count + supp;
}

TEST(MergeIndex, FoldsTheSupplementaryPartAndTheDeletions) {
  for (bool items : {false, true}) {
    SCOPED_TRACE(items ? "with items" : "text only");
    TempDir dir;
    BuildMergeable(dir.path(), items);
    const int live = LiveTotal(dir.path());
    ASSERT_EQ(live, 4);
    MergeResult r = Merge(dir.path());
    // One bit for each sub-index processed: 0x80 for the text alone, 0x80 | 0x40 = 0xC0 when the
    // items are merged as well.
    const unsigned char bits = items ? 0xC0 : 0x80;
    ASSERT_EQ(r.merge.retcode, 0) << r.merge.errcode << " " << r.merge.errfname1;
    EXPECT_EQ(r.merge.processed_index, bits);
    ASSERT_EQ(r.finish.retcode, 0) << r.finish.errcode;
    EXPECT_EQ(r.finish.processed_index, bits);
    std::vector<std::string> want = {"Fullmain"};
    if (items) want.push_back("Itemmain");
    EXPECT_EQ(vkttest::ListDir(dir.Path("IDX")), want) << "no supplementary part, no lists";
    VerifyInfo info{};
    ASSERT_EQ(Verify(dir.path(), "IDX", &info).retcode, 0);
    EXPECT_EQ(info.main_count, live);
    // Documents keep their numbers through the merge: the range is still 1 to 5 although only four
    // are left, with a gap at 2.
    EXPECT_EQ(info.main_first, 1);
    EXPECT_EQ(info.main_last, 5);
    EXPECT_EQ(info.supp_first, -1);
    EXPECT_EQ(DocsInPostings(dir.path(), "IDX", "Full", 0), (std::set<int32_t>{1, 3, 4, 5}));
    EXPECT_EQ(DocsInPostings(dir.path(), "IDX", "Full", 0, 1).count(-1), 0u);
    if (items) {
      EXPECT_EQ(LiveTotal(dir.path(), false), 4);
      EXPECT_EQ(DocsInPostings(dir.path(), "IDX", "Item", 0), (std::set<int32_t>{1, 3, 4, 5}));
    }
  }
}

// The merged main part and its X-index hold what a build of the live
// documents from scratch holds (the time stamp aside).
TEST(MergeIndex, SameFilesAsABuildFromScratch) {
  TempDir dir, ref;
  BuildMergeable(dir.path());
  ASSERT_EQ(Merge(dir.path()).finish.retcode, 0);
  // The reference gets the same document numbers as the merged index (1, 3, 4, 5); renumbered
  // documents would give other postings and the bytes would differ.
  ASSERT_EQ(BuildTextIndex(ref.path(), "IDX", {kBase[0], kBase[2], kMore[0], kMore[1]}).st.retcode, 0);
  for (const char* file : {"vkt.KEY", "vkt.POS", "vkt.KND", "vkt.PLF"}) {
    std::string rel = std::string("IDX/Fullmain/") + file + "/0000";
    // A file the reference lacks is not compared here; the entry counts at the end still show a
    // file that only one side has.
    if (!vkttest::Exists(ref.Path(rel))) continue;
    std::vector<unsigned char> got = ReadFile(dir.Path(rel)), want = ReadFile(ref.Path(rel));
    ASSERT_EQ(got.size(), want.size()) << file;
    // The search is for a capital K, so it picks vkt.KEY and vkt.KND; the small k that every name
    // starts with does not match. The size check keeps bytes 88-91 inside the file.
    if (got.size() >= 92 && std::string(file).find("K") != std::string::npos) {
      for (int b = 88; b < 92; ++b) got[b] = want[b] = 0;  // time of writing
    }
    EXPECT_EQ(got, want) << file;
  }
  EXPECT_EQ(Snapshot(dir.Path("IDX")).size(), Snapshot(ref.Path("IDX")).size());
}

TEST(MergeIndex, NothingToMerge) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
  auto before = Snapshot(dir.path());
  MergeResult r = Merge(dir.path());
  ASSERT_EQ(r.merge.retcode, 0);
  EXPECT_EQ(r.merge.processed_index, 0x80) << "no Item sub-index";
  EXPECT_EQ(r.finish.retcode, 0);
  // Even a committed merge must leave an index with neither deletions nor a supplementary part
  // byte for byte as it was.
  EXPECT_EQ(Snapshot(dir.path()), before);
  TempDir empty;
  // Merge still expects a handle here: a missing index is a success with no bit set, not an error.
  r = Merge(empty.path());
  EXPECT_EQ(r.merge.retcode, 0) << "no index: both sub-indexes skipped";
  EXPECT_EQ(r.merge.processed_index, 0);
}

TEST(MergeIndex, MainPartWithDeletionsIsRewrittenWithoutThem) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
  {
    // This session only deletes, so no supplementary part arises and the deletions alone must make
    // the merge rewrite the main part.
    Session s(dir.path(), "IDX", 'A');
    ASSERT_TRUE(s.Delete({1, 3}));
    ASSERT_TRUE(s.Finish());
  }
  MergeResult r = Merge(dir.path());
  ASSERT_EQ(r.finish.retcode, 0) << r.finish.errcode;
  EXPECT_EQ(vkttest::ListDir(dir.Path("IDX")), (std::vector<std::string>{"Fullmain"}));
  EXPECT_EQ(DocsInPostings(dir.path(), "IDX", "Full", 0), (std::set<int32_t>{2}));
  EXPECT_EQ(LiveTotal(dir.path()), 1);
}

TEST(MergeIndex, CancelLeavesEveryFile) {
  TempDir dir;
  BuildMergeable(dir.path(), true);
  auto before = Snapshot(dir.path());
  // The three runs share one directory, so each also shows that the one before left an index that
  // can still be merged.
  MergeResult r = Merge(dir.path(), 'C');
  EXPECT_EQ(r.finish.retcode, 0);
  EXPECT_EQ(r.finish.processed_index, 0xC0);
  EXPECT_EQ(Snapshot(dir.path()), before);
  r = Merge(dir.path(), 'C', 'Y');
  EXPECT_EQ(r.finish.retcode, 2) << "cancel denied";
  EXPECT_EQ(r.finish.errcode, 2023);
  EXPECT_EQ(Snapshot(dir.path()), before) << "the new generation is removed all the same";
  // A finish code that is neither 'G' nor 'C' is refused with its own status, and the merge must
  // not be committed by it.
  r = Merge(dir.path(), 'Q');
  EXPECT_EQ(r.finish.retcode, 2);
  EXPECT_EQ(r.finish.errcode, 30);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(MergeIndex, ArgumentChecks) {
  TempDir dir;
  const std::string d = dir.path();
  // Directory and name together are 2047 characters, 2048 with a separator between them, whatever
  // length the temporary directory has. Each part alone is shorter.
  const std::string long_name(2047 - d.size(), 'N');
  const std::string long_dir(2048, 'w');
  struct Row {
    const char* name;
    const char* idxdir;
    const char* wrkdir;
    int retcode;
    int errcode;
  } rows[] = {
      {nullptr, d.c_str(), d.c_str(), 2, 2321},
      {"IDX", nullptr, d.c_str(), 2, 2321},
      {"IDX", d.c_str(), nullptr, 2, 2321},
      {long_name.c_str(), d.c_str(), d.c_str(), 29, 25},
      {"IDX", d.c_str(), long_dir.c_str(), 35, 27},
  };
  // A valid index stands in the directory, so a row is refused for its argument and not for want
  // of an index.
  ASSERT_EQ(BuildTextIndex(d, "IDX", kBase).st.retcode, 0);
  for (const Row& r : rows) {
    MergeHandle* h = nullptr;
    ApiStatus st{};
    // The null system parameters are not what is refused: the trace test passes null too and its
    // merge succeeds.
    VKT_mergeIndex(&h, r.name, r.idxdir, r.wrkdir, nullptr, &st);
    EXPECT_EQ(st.retcode, r.retcode) << r.errcode;
    EXPECT_EQ(st.errcode, r.errcode);
    EXPECT_EQ(h, nullptr);
  }
  ApiStatus st{};
  // A missing handle gives return code 1, unlike the null arguments above, which give 2.
  VKT_mergeIndexFinish(nullptr, 'G', &st);
  EXPECT_EQ(st.retcode, 1);
  EXPECT_EQ(st.errcode, 1627);
}

TEST(MergeIndex, TracesAndDisplayLog) {
  TempDir dir;
  BuildMergeable(dir.path());
  // The trace files are named without a directory, so the test must work inside its own one, and
  // both files must be there before the first call.
  vkttest::ScopedChdir cd(dir.path());
  vkttest::WriteFile("VKTbtrc", std::string());
  vkttest::WriteFile("VKTtrc", std::string());
  // The text trace is looked for on stderr and the display log on stdout, so both are captured,
  // apart from each other.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  MergeHandle* h = nullptr;
  ApiStatus st{};
  VKT_mergeIndex(&h, "IDX", dir.path().c_str(), dir.path().c_str(), nullptr, &st);
  VKT_mergeIndexFinish(h, 'G', &st);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Switched off before the first ASSERT: a failing ASSERT leaves the test at once, and tracing
  // would stay on for the tests after it.
  vktSetTraceSwitches('N', 'N');
  ASSERT_EQ(st.retcode, 0);
  for (const char* want : {"=== VKTmergeIndex start ===", "=== VKT_mergeIndex start ===",
                           " *voidmwpp (", "=== VKTmergeIndexFinish end ===",
                           " (gsp)->processed_index ("}) {
    EXPECT_NE(err.find(want), std::string::npos) << want;
  }
  // Both searches start at the end record of the merge, so values traced earlier in the call
  // cannot decide the order.
  EXPECT_LT(err.find("(gsp)->processed_index", err.find("=== VKTmergeIndex end")),
            err.find("(gsp)->system_errno", err.find("=== VKTmergeIndex end")))
      << "processed_index before system_errno";
  EXPECT_NE(out.find("Merge X_index..."), std::string::npos) << out;
  EXPECT_NE(out.find("Level 1 Merge start   2 sections"), std::string::npos) << out;
  std::vector<unsigned char> b = ReadFile("VKTbtrc");
  std::vector<int> kinds = vkttest::BinTraceKinds(b);
  ASSERT_EQ(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], 7);
  EXPECT_EQ(kinds[2], 8);
}

// Every failing system call of a merge and its commit ends with a filled
// status; the index then verifies as before or as merged.
TEST(MergeIndex, FaultSweep) {
  std::vector<unsigned> calls;
  {
    TempDir dir;
    BuildMergeable(dir.path(), true);
    // Call number 0 with errno 0 injects nothing; this run only logs the system calls of a merge,
    // from which the sweep points are chosen. It starts after the build, so call 1 belongs to the
    // merge.
    FaultInjector count(0, 0);
    Merge(dir.path());
    calls = FaultInjector::log();
  }
  for (int n : vkttest::SweepPoints(calls, true)) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    TempDir dir;
    {
      // Disk syncs are dropped for the build only. The scope closes before the merge, whose own
      // syncs must happen and be counted as in the logging run.
      vkttest::NoDiskSync quick;
      BuildMergeable(dir.path(), true);
    }
    MergeResult r;
    bool fired;
    {
      // The injector lives only as long as the merge, so the verifications below run without
      // faults.
      FaultInjector fault(n, EIO);
      r = Merge(dir.path());
      fired = fault.fired();
    }
    // When the merge itself fails, finish was never called and holds zeros, so the failure has to
    // be read from merge.
    const ApiStatus& failed = r.merge.retcode != 0 ? r.merge : r.finish;
    VerifyInfo info{};
    ApiStatus vst = Verify(dir.path(), "IDX", &info);
    ASSERT_EQ(vst.retcode, 0) << vst.retcode << "/" << vst.errcode << " " << vst.errfname1;
    ASSERT_EQ(Verify(dir.path(), "IDX", &info, false).retcode, 0);
    ASSERT_EQ(Verify(dir.path(), "IDX", &info).retcode, 0);
    // A fault that did not fire means n lies past the last call: the merge ran undisturbed, must
    // have succeeded, and the sweep is over.
    if (!fired) {
      EXPECT_EQ(failed.retcode, 0);
      break;
    }
    // A fired fault need not fail the merge, so a status is only checked when there is a failure;
    // it must then carry the system's errno.
    if (failed.retcode != 0) {
      EXPECT_NE(failed.errcode, 0);
      EXPECT_NE(failed.system_errno, 0) << failed.retcode << "/" << failed.errcode;
    }
    // The state is judged by what is on disk and not by the status. With a supplementary part the
    // main part must still count 2 (documents 1 and 3), without one all 4; a mixture such as 4
    // beside a supplementary part fails.
    if (info.supp_first >= 0) {
      EXPECT_EQ(info.main_count, 2) << "as before";
    } else {
      EXPECT_EQ(info.main_count, 4) << "as merged";
    }
    ASSERT_LT(n, 5000);
  }
}

}  // namespace
