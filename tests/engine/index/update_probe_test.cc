// The update probe of an addition: which numbers are live in the existing
// main and supplementary parts (deleted numbers are not, a number deleted in
// the main part but added again in the supplementary part is), across a
// suspend and resume, and the 153 refusals of the document exports.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/index/update_probe.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::Session;
using vkttest::TempDir;
using vkttest::TextIndexParm;

// Main part 1, 2, 3, 6 with 3 deleted; supplementary part 2 (plain, after
// its deletion in the main part), 8 and 10.
void BuildProbeIndex(const TempDir& dir) {
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", {{1, "aa bb"}, {2, "bb cc"}, {3, "cc"}, {6, "dd"}}).st.retcode,
            0);
  Session add(dir.path(), "IDX", 'A');
  ASSERT_TRUE(add.ok());
  ASSERT_TRUE(add.Delete({2, 3}));
  ASSERT_TRUE(add.Add(2, "ee", 0));
  ASSERT_TRUE(add.Add({{8, "ff"}, {10, "gg"}}));
  ASSERT_TRUE(add.Finish()) << add.status().retcode << "/" << add.status().errcode;
}

TEST(UpdateProbe, LiveNumbersOfBothParts) {
  TempDir dir;
  BuildProbeIndex(dir);
  Session s(dir.path(), "IDX", 'A');
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.maxdoc(), 10);
  IndexWork* w = s.handle()->full;
  ASSERT_NE(w->probe, nullptr);
  struct Row {
    int docno;
    int live;
    const char* why;
  } rows[] = {
      {0, 0, "below every document"},
      {1, 1, "main part"},
      {2, 1, "deleted in the main part, added again in the supplementary part"},
      {3, 0, "deleted in the main part"},
      {4, 0, "never added"},
      {6, 1, "main part"},
      {7, 0, "between documents"},
      {8, 1, "supplementary part only"},
      {10, 1, "last document"},
      {11, 0, "above every document"},
      {5000, 0, "far above every document"},
  };
  for (const Row& r : rows) {
    ApiStatus st{};
    EXPECT_EQ(vktDocnoInIndex(w, r.docno, &st), r.live) << r.docno << ": " << r.why;
    EXPECT_EQ(st.retcode, 0);
  }
  EXPECT_TRUE(s.Term('C'));
}

// A level merge suspends the probe; after the resume the cursors start
// again and the next numbers are still answered.
TEST(UpdateProbe, AnswersAfterSuspendAndResume) {
  TempDir dir;
  BuildProbeIndex(dir);
  Session s(dir.path(), "IDX", 'A');
  ASSERT_TRUE(s.ok());
  IndexWork* w = s.handle()->full;
  ApiStatus st{};
  EXPECT_EQ(vktDocnoInIndex(w, 6, &st), 1);
  vktUpdateProbeSuspend(w->probe, &st);
  EXPECT_EQ(vktDocnoInIndex(w, 8, &st), 0) << "a suspended probe reads nothing";
  ASSERT_EQ(vktUpdateProbeResume(w->probe, &st), 0);
  EXPECT_EQ(vktDocnoInIndex(w, 8, &st), 1);
  EXPECT_EQ(vktDocnoInIndex(w, 9, &st), 0);
  EXPECT_EQ(vktDocnoInIndex(w, 10, &st), 1);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(s.Term('C'));
}

// The document lists are read forward only: once the probe has passed a
// part's last document, larger numbers are answered from the headers
// without any system call.
TEST(UpdateProbe, LargerNumbersReadNothing) {
  TempDir dir;
  BuildProbeIndex(dir);
  Session s(dir.path(), "IDX", 'A');
  ASSERT_TRUE(s.ok());
  IndexWork* w = s.handle()->full;
  ApiStatus st{};
  EXPECT_EQ(vktDocnoInIndex(w, 6, &st), 1);
  EXPECT_EQ(vktDocnoInIndex(w, 10, &st), 1);
  {
    vkttest::FaultInjector count(0, 0);
    for (int docno : {11, 12, 400, 1 << 30}) EXPECT_EQ(vktDocnoInIndex(w, docno, &st), 0) << docno;
    EXPECT_EQ(count.count(), 0) << "system calls for numbers above every document";
  }
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(s.Term('C'));
}

// A document list that cannot be read: the probe answers -1 with the
// reader's status, is closed, and the work record no longer holds it.
TEST(UpdateProbe, ReadFailureClosesTheProbe) {
  TempDir dir;
  BuildProbeIndex(dir);
  Session s(dir.path(), "IDX", 'A');
  ASSERT_TRUE(s.ok());
  IndexWork* w = s.handle()->full;
  ApiStatus st{};
  {
    vkttest::FaultInjector fail(1, EIO, vkttest::kFaultRead | vkttest::kFaultSeek, true);
    EXPECT_EQ(vktDocnoInIndex(w, 1, &st), -1);
    EXPECT_TRUE(fail.fired());
  }
  EXPECT_NE(st.retcode, 0);
  EXPECT_EQ(w->probe, nullptr);
  ApiStatus again{};
  EXPECT_EQ(vktDocnoInIndex(w, 2, &again), 0) << "no probe left";
  EXPECT_TRUE(s.Term('C'));
}

// A resume that cannot open the parts frees the probe and reports why.
TEST(UpdateProbe, FailedResumeFreesTheProbe) {
  TempDir dir;
  BuildProbeIndex(dir);
  Session s(dir.path(), "IDX", 'A');
  ASSERT_TRUE(s.ok());
  IndexWork* w = s.handle()->full;
  ApiStatus st{};
  vktUpdateProbeSuspend(w->probe, &st);
  ASSERT_EQ(std::rename(dir.Path("IDX/Fullmain").c_str(), dir.Path("IDX/Fullaway").c_str()), 0);
  EXPECT_EQ(vktUpdateProbeResume(w->probe, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_NO_INDEX);
  w->probe = nullptr;
  ASSERT_EQ(std::rename(dir.Path("IDX/Fullaway").c_str(), dir.Path("IDX/Fullmain").c_str()), 0);
  EXPECT_TRUE(s.Term('C'));
}

TEST(UpdateProbe, NoProbeWithoutParts) {
  TempDir dir;
  Session s(dir.path(), "IDX", 'A');
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.maxdoc(), -1);
  EXPECT_EQ(s.handle()->full->probe, nullptr);
  ApiStatus st{};
  EXPECT_EQ(vktDocnoInIndex(s.handle()->full, 1, &st), 0);
  EXPECT_TRUE(s.Term('C'));
}

// A new document whose number is live is refused with its number in
// detail, and the addition is cancelled; a replacement of that number and
// a plain document are accepted.
TEST(UpdateProbe, DocumentExportsRefuseLiveNumbers) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", {{1, "aa"}, {2, "bb"}, {3, "cc"}}).st.retcode, 0);
  auto before = vkttest::Snapshot(dir.path());
  {
    Session s(dir.path(), "IDX", 'A');
    ASSERT_TRUE(s.ok());
    EXPECT_FALSE(s.Add(2, "dd"));
    EXPECT_EQ(s.status().retcode, VKT_RC_DUP_DOC);
    EXPECT_EQ(s.status().errcode, 1821);
    EXPECT_EQ(s.status().detail, 2);
  }
  EXPECT_EQ(vkttest::Snapshot(dir.path()), before) << "the refused addition left files";
  for (uint16_t type : {0, 2}) {
    Session s(dir.path(), "IDX", 'A');
    ASSERT_TRUE(s.ok());
    EXPECT_TRUE(s.Add(2, "dd", type)) << type << ": " << s.status().retcode;
    EXPECT_TRUE(s.Term('C'));
  }
}

TEST(UpdateProbe, ItemExportRefusesLiveNumbers) {
  TempDir dir;
  {
    Session s(dir.path(), "IDX", 'N', 'B', TextIndexParm(8, 2));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.AddItem(1, 1.5));
    ASSERT_TRUE(s.AddItem(4, 2.5));
    ASSERT_TRUE(s.Finish());
  }
  Session s(dir.path(), "IDX", 'A', 'B', TextIndexParm(8, 2));
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s.AddItem(2, 3.0));
  EXPECT_FALSE(s.AddItem(4, 3.0));
  EXPECT_EQ(s.status().retcode, VKT_RC_DUP_DOC);
  EXPECT_EQ(s.status().errcode, 1822);
  EXPECT_EQ(s.status().detail, 4);
}

}  // namespace
