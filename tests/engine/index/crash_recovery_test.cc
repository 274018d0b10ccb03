// Kills at every point of every maintenance operation: the operation runs
// in a child process that ends (_exit) just before its N-th system call
// through the engine's table; then the next open must find exactly the old
// or the new index (verification passes, a fixed set of searches gives the
// old or the new answers), a re-run must succeed and give the new index,
// and nothing may be left behind: no "vkt!" directory, work file, journal or
// retired generation.
//
// By default N is sampled: every rename, removal, sync and lock, and a
// couple of dozen other calls. VKT_SWEEP=full runs every N (the ctest label
// "slow" names the full sweep: `ctest -L slow`, or VKT_SWEEP=full with the
// test program).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::FaultInjector;
using vkttest::ListDir;
using vkttest::Session;
using vkttest::TempDir;
using vkttest::TextDoc;
using vkttest::TextIndexParm;

const std::vector<TextDoc> kBase = {{1, "11 22 33"}, {2, "22 33 44"}, {3, "33 44 55"}};
const std::vector<TextDoc> kMore = {{4, "44 55 66"}, {5, "55 66 77"}};
const std::vector<TextDoc> kReplacement = {{1, "77 88"}, {2, "88 99"}, {7, "99 11"}};
const char* const kTerms[] = {"11", "22", "33", "44", "55", "66", "77", "88", "99"};

// Where an index is: its name and directory.
struct Place {
  std::string name, dir;
};

// The documents whose item 1 lies in [0, 100] in the index at p (a search
// of the item sub-index alone), or -1 with *st set.
int ItemDocs(const Place& p, ApiStatus* st) {
  return vkttest::SearchCount(p.dir, p.name, "`N1=[0,100]`", st, 8, VKT_COND_QUERY_ITEMS);
}

// The answers of the index at p: "absent", "broken r/e", or the document
// count of each fixed term after a verification that passed, and those of
// its item sub-index when it has one.
std::string Answers(const Place& p) {
  VerifyInfo info{};
  ApiStatus st = vkttest::Verify(p.dir, p.name, &info, false);
  std::string items;
  if (st.retcode == 0) {
    ApiStatus ist{};
    const int docs = ItemDocs(p, &ist);
    if (ist.retcode != 0) {
      return "broken item search " + std::to_string(ist.retcode) + "/" +
             std::to_string(ist.errcode);
    }
    items = "items main=" + std::to_string(info.main_count) + " docs=" + std::to_string(docs);
  } else if (st.retcode != VKT_RC_NO_INDEX) {
    return "broken item verify " + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  }
  st = vkttest::Verify(p.dir, p.name, &info);
  if (st.retcode == VKT_RC_NO_INDEX) return "absent " + items;
  if (st.retcode != 0) {
    return "broken verify " + std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
  }
  std::string out = items + " main=" + std::to_string(info.main_count) +
                    (info.supp_first >= 0 ? " supp " : " ");
  for (const char* term : kTerms) {
    ApiStatus sst{};
    const int docs = vkttest::SearchCount(p.dir, p.name, term, &sst);
    if (sst.retcode != 0) {
      return "broken search " + std::to_string(sst.retcode) + "/" + std::to_string(sst.errcode);
    }
    out += std::string(term) + "=" + std::to_string(docs) + " ";
  }
  return out;
}

// An addition; again: one of no documents (the documents are in already).
bool Addition(const std::string& dir, char mode, const std::vector<TextDoc>& docs, bool again) {
  Session s(dir, "IDX", 'A', mode);
  return s.ok() && (again || s.Add(docs)) && s.Finish();
}

bool DeleteDocs(const std::string& dir, std::vector<int> docs) {
  CreateWork* h = nullptr;
  ApiStatus st{};
  SysParm sys{};
  sys.displaylog = 'N';
  VKTdeleteDoc(&h, "IDX", dir.c_str(), dir.c_str(), docs.empty() ? nullptr : docs.data(),
               static_cast<int>(docs.size()), &sys, &st);
  if (st.retcode != 0) return false;
  VKTdeleteDocFinish(h, 'G', &st);
  return st.retcode == 0;
}

bool Merge(const std::string& dir) {
  SysParm sys{};
  sys.displaylog = 'N';
  MergeHandle* h = nullptr;
  ApiStatus st{};
  VKT_mergeIndex(&h, "IDX", dir.c_str(), dir.c_str(), &sys, &st);
  if (st.retcode == VKT_RC_NO_INDEX) return true;
  if (st.retcode != 0) return false;
  VKT_mergeIndexFinish(h, 'G', &st);
  return st.retcode == 0;
}

int MoveIndex(char function, const std::string& dir, const std::string& target) {
  ApiStatus st{};
  VKT_moveIndex(function, "IDX", dir.c_str(), target.c_str(), &st);
  return st.retcode;
}

void BuildBase(const std::string& dir) {
  ASSERT_EQ(BuildTextIndex(dir, "IDX", kBase).st.retcode, 0);
}

// An item sub-index of values 10 * doc for the documents given.
bool BuildItems(const std::string& dir, const std::vector<int>& docs) {
  Session s(dir, "IDX", 'N', 'O', TextIndexParm(8, 2));
  for (int doc : docs) {
    if (!s.AddItem(doc, 10.0 * doc)) return false;
  }
  return s.Finish();
}

void BuildBaseWithItems(const std::string& dir) {
  BuildBase(dir);
  ASSERT_TRUE(BuildItems(dir, {1, 2, 3}));
}

void BuildWithAddition(const std::string& dir) {
  BuildBase(dir);
  Session s(dir, "IDX", 'A', 'B');
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Delete({2}));
  ASSERT_TRUE(s.Add(kMore));
  ASSERT_TRUE(s.Finish());
}

// One operation of the sweep over a root directory: the index is built in
// root/a; moves and copies go to root/b.
struct CrashCase {
  const char* name;
  std::function<void(const std::string& root)> setup;
  // 0 when the operation succeeded; again says whether this is a re-run
  // after the new index was already in place.
  std::function<int(const std::string& root, bool again)> run;
  bool across_file_systems;  // renames between root/a and root/b fail with EXDEV
  // The indexes whose answers make up the state (old and new compared).
  std::vector<std::function<Place(const std::string& root)>> places;
};

Place InA(const std::string& root) { return {"IDX", root + "/a"}; }
Place InB(const std::string& root) { return {"IDX", root + "/b"}; }
Place Renamed(const std::string& root) { return {"NEW", root + "/a"}; }

std::vector<CrashCase> Cases() {
  auto mk = [](const std::string& root) {
    ASSERT_EQ(::mkdir((root + "/a").c_str(), 0777), 0);
    ASSERT_EQ(::mkdir((root + "/b").c_str(), 0777), 0);
  };
  return {
      {"replacement_build",
       [mk](const std::string& r) { mk(r); BuildBase(r + "/a"); },
       [](const std::string& r, bool) {
         return BuildTextIndex(r + "/a", "IDX", kReplacement).st.retcode;
       },
       false, {InA}},
      {"replacement_beside_items",
       [mk](const std::string& r) { mk(r); BuildBaseWithItems(r + "/a"); },
       [](const std::string& r, bool) {
         return BuildTextIndex(r + "/a", "IDX", kReplacement).st.retcode;
       },
       false, {InA}},
      {"item_replacement",
       [mk](const std::string& r) { mk(r); BuildBaseWithItems(r + "/a"); },
       [](const std::string& r, bool) { return BuildItems(r + "/a", {2, 7, 8, 9}) ? 0 : 1; },
       false, {InA}},
      {"addition_batch",
       [mk](const std::string& r) { mk(r); BuildBase(r + "/a"); },
       [](const std::string& r, bool again) {
         return Addition(r + "/a", 'B', kMore, again) ? 0 : 1;
       },
       false, {InA}},
      {"addition_online",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool again) {
         return Addition(r + "/a", 'O', {{6, "66 77 88"}}, again) ? 0 : 1;
       },
       false, {InA}},
      {"deletion",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool) { return DeleteDocs(r + "/a", {1, 4}) ? 0 : 1; },
       false, {InA}},
      {"merge",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool) { return Merge(r + "/a") ? 0 : 1; },
       false, {InA}},
      {"move_across_file_systems",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool again) {
         int rc = MoveIndex('M', r + "/a", r + "/b");
         return again && rc == VKT_RC_NO_INDEX ? 0 : rc;
       },
       true, {InA, InB}},
      {"copy",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool again) {
         int rc = MoveIndex('C', r + "/a", r + "/b");
         return again && rc == VKT_RC_MKDIR ? 0 : rc;
       },
       false, {InA, InB}},
      {"rename",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool again) {
         int rc = MoveIndex('R', r + "/a", "NEW");
         return again && rc == VKT_RC_NO_INDEX ? 0 : rc;
       },
       false, {InA, Renamed}},
      {"delete",
       [mk](const std::string& r) { mk(r); BuildWithAddition(r + "/a"); },
       [](const std::string& r, bool) {
         ApiStatus st{};
         VKT_deleteIndex(3, "IDX", (r + "/a").c_str(), &st);
         return st.retcode;
       },
       false, {InA}},
  };
}

std::string State(const CrashCase& c, const std::string& root) {
  std::string s;
  for (const auto& place : c.places) s += "[" + Answers(place(root)) + "] ";
  return s;
}

// What a run may leave behind, anywhere under dir.
void FindLeftovers(const std::string& dir, std::vector<std::string>* found) {
  for (const std::string& n : ListDir(dir)) {
    const std::string path = dir + "/" + n;
    const size_t dot = n.rfind('.');
    const bool work_file = dot != std::string::npos && n.size() - dot == 4 &&
                           (n.compare(0, dot, "IDX") == 0 || n.compare(0, dot, "NEW") == 0);
    if (n.compare(0, 4, "vkt!") == 0 || n[0] == '%' || n[0] == '#' || work_file ||
        n.find(".vktjnl") != std::string::npos) {
      found->push_back(path);
    }
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) FindLeftovers(path, found);
  }
}

class CrashRecovery : public ::testing::TestWithParam<CrashCase> {};

TEST_P(CrashRecovery, OldOrNewIndexAfterAKillAtAnyCall) {
  const CrashCase& c = GetParam();
  std::string old_state, new_state;
  std::vector<unsigned> log;
  {
    TempDir root;
    c.setup(root.path());
    old_state = State(c, root.path());
    {
      FaultInjector count(0, 0);
      if (c.across_file_systems) count.CrossDevice(root.path() + "/a", root.path() + "/b");
      ASSERT_EQ(c.run(root.path(), false), 0);
      log = FaultInjector::log();
    }
    new_state = State(c, root.path());
  }
  ASSERT_NE(old_state, new_state);
  const std::vector<int> points = vkttest::SweepPoints(log, false);
  std::printf("%s: %zu calls, %zu kill points\n", c.name, log.size(), points.size());
  for (int n : points) {
    SCOPED_TRACE(std::string(c.name) + ": killed before call " + std::to_string(n));
    TempDir root;
    {
      vkttest::NoDiskSync quick;
      c.setup(root.path());
    }
    std::fflush(nullptr);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      FaultInjector fault(0, 0);
      if (c.across_file_systems) fault.CrossDevice(root.path() + "/a", root.path() + "/b");
      fault.CrashAt(n);
      int rc = c.run(root.path(), false);
      _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), FaultInjector::kCrashExit) << "the run went differently";

    const std::string after = State(c, root.path());
    const bool is_new = after == new_state;
    ASSERT_TRUE(after == old_state || is_new) << "after the kill: " << after << "\nold: "
                                              << old_state << "\nnew: " << new_state;
    {
      FaultInjector fault(0, 0);
      if (c.across_file_systems) fault.CrossDevice(root.path() + "/a", root.path() + "/b");
      ASSERT_EQ(c.run(root.path(), is_new), 0) << "the re-run";
    }
    ASSERT_EQ(State(c, root.path()), new_state) << "after the re-run";
    std::vector<std::string> left;
    FindLeftovers(root.path(), &left);
    for (const std::string& l : left) ADD_FAILURE() << "left behind: " << l;
    if (!left.empty() || HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashRecovery, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
