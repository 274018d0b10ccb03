// Additions to an existing index ('A' sessions, batch and online): the
// supplementary part they write beside an untouched main part, a cancel
// that changes nothing, and a fault sweep over an addition with deletions.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/fault_sys.h"
#include "tests/support/index_session.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildIndex;
using vkttest::FaultInjector;
using vkttest::Session;
using vkttest::SessionDoc;
using vkttest::Snapshot;
using vkttest::TempDir;
using vkttest::Verify;

const std::vector<SessionDoc> kBase = {{1, "aa bb cc"}, {2, "bb cc dd"}, {3, "cc dd ee"}};
const std::vector<SessionDoc> kMore = {{4, "dd ee ff"}, {5, "ee ff gg"}};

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
    ASSERT_EQ(BuildIndex(dir.path(), "IDX", kBase).retcode, 0);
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
  ASSERT_EQ(BuildIndex(dir.path(), "IDX", kBase).retcode, 0);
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
  for (int n = 1;; ++n) {
    SCOPED_TRACE("fault at call " + std::to_string(n));
    TempDir dir;
    ASSERT_EQ(BuildIndex(dir.path(), "IDX", kBase).retcode, 0);
    {
      Session del(dir.path(), "IDX", 'A');
      ASSERT_TRUE(del.Delete({1}));
      ASSERT_TRUE(del.Finish());
    }
    ApiStatus st{};
    bool fired;
    {
      FaultInjector fault(n, EIO);
      Session s(dir.path(), "IDX", 'A');
      if (s.ok() && s.Delete({2}) && s.Add(kMore)) s.Finish();
      st = s.status();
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
