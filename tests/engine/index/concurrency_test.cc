// Maintenance sessions and readers at the same time: a second maintenance
// session on a sub-index is refused at once (21/2335) and changes nothing,
// whichever kinds the two are; sessions of the text and the item sub-index
// run side by side, in one process or two; searches while merges commit
// always succeed and see the old or the new index.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::Session;
using vkttest::Snapshot;
using vkttest::TempDir;
using vkttest::TextDoc;

constexpr int kInUse = 2335;
const std::vector<TextDoc> kBase = {{1, "11 22 33"}, {2, "22 33 44"}, {3, "33 44 55"}};

int Docs(const std::string& dir, const char* term, ApiStatus* st) {
  return vkttest::SearchCount(dir, "IDX", term, st);
}

// The documents a query string (words and item conditions) finds in IDX
// of code page kind, or -1 with the status in *st.
int QueryDocs(const std::string& dir, uint8_t kind, const char* query, ApiStatus* st) {
  return vkttest::SearchCount(dir, "IDX", query, st, kind, VKT_COND_QUERY_ITEMS);
}

std::string Why(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode) + " " + st.errfname1;
}

// The same through a search handle kept from one search to the next.
int KeptDocs(SearchHandle** handle, const std::string& dir, const char* term, ApiStatus* st) {
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = 8;
  cond.type = VKT_COND_QUERY;
  cond.query = term;
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_DOCUMENTS;
  *st = ApiStatus{};
  VKTsearchIndex(handle, "IDX", dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, st);
  const int n = st->retcode == 0 ? req.result_docnum : -1;
  if (req.result_handle != nullptr) {
    ApiStatus rst{};
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  return n;
}

// Each maintenance call that must be refused while another session runs,
// with its status.
struct Second {
  const char* name;
  std::function<ApiStatus(const std::string& dir)> call;
};

std::vector<Second> Seconds() {
  return {
      {"addition",
       [](const std::string& dir) {
         Session s(dir, "IDX", 'A');
         return s.status();
       }},
      {"replacement build",
       [](const std::string& dir) {
         return BuildTextIndex(dir, "IDX", {{9, "90"}}).st;
       }},
      {"merge",
       [](const std::string& dir) {
         MergeHandle* h = nullptr;
         SysParm sys{};
         sys.displaylog = 'N';
         ApiStatus st{};
         VKT_mergeIndex(&h, "IDX", dir.c_str(), dir.c_str(), &sys, &st);
         EXPECT_EQ(h, nullptr);
         return st;
       }},
      {"deletion",
       [](const std::string& dir) {
         CreateWork* h = nullptr;
         int docs[1] = {1};
         ApiStatus st{};
         VKTdeleteDoc(&h, "IDX", dir.c_str(), dir.c_str(), docs, 1, nullptr, &st);
         EXPECT_EQ(h, nullptr);
         return st;
       }},
      {"delete",
       [](const std::string& dir) {
         ApiStatus st{};
         VKT_deleteIndex(3, "IDX", dir.c_str(), &st);
         return st;
       }},
      {"rename",
       [](const std::string& dir) {
         ApiStatus st{};
         VKT_moveIndex('R', "IDX", dir.c_str(), "NEW", &st);
         return st;
       }},
  };
}

TEST(Concurrency, SecondMaintenanceSessionIsRefusedAndChangesNothing) {
  for (const Second& second : Seconds()) {
    SCOPED_TRACE(second.name);
    TempDir dir;
    ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
    {
      Session first(dir.path(), "IDX", 'A');
      ASSERT_TRUE(first.ok());
      ASSERT_TRUE(first.Add({{4, "44 90"}}));
      auto before = Snapshot(dir.path());
      ApiStatus st = second.call(dir.path());
      EXPECT_EQ(st.retcode, VKT_RC_BAD_CALL);
      EXPECT_EQ(st.errcode, kInUse);
      EXPECT_NE(std::strstr(st.errfname1, "IDX.Full.vktlock"), nullptr) << st.errfname1;
      char text[VKT_MESSAGE_BUFSIZE];
      VKTgetMessage(8, &st, text);
      EXPECT_NE(std::strstr(text, "in use"), nullptr) << text;
      EXPECT_EQ(Snapshot(dir.path()), before);
      ASSERT_TRUE(first.Finish());
    }
    ApiStatus st{};
    EXPECT_EQ(Docs(dir.path(), "90", &st), 1);
    EXPECT_EQ(st.retcode, 0);
    VerifyInfo info{};
    EXPECT_EQ(vkttest::Verify(dir.path(), "IDX", &info).retcode, 0);
    EXPECT_EQ(info.main_count + (info.supp_first >= 0 ? info.supp_last - info.supp_first + 1 : 0),
              4);
  }
}

// The administration program's build of a new index: a text session and an
// item session of one index opened in one process before either is fed,
// then each finished in turn. Either order commits both; a later
// replacement of one sub-index leaves the other as it was.
TEST(Concurrency, TextAndItemCreationsOfOneIndexSideBySide) {
  for (uint8_t kind : {8, 34}) {
    for (bool text_first : {true, false}) {
      SCOPED_TRACE("kind " + std::to_string(kind) + (text_first ? ", text first" : ", items first"));
      TempDir dir;
      Session text(dir.path(), "IDX", 'N', 'O', vkttest::TextIndexParm(kind, 1));
      ASSERT_TRUE(text.ok()) << Why(text.status());
      Session items(dir.path(), "IDX", 'N', 'O', vkttest::TextIndexParm(kind, 2));
      ASSERT_TRUE(items.ok()) << Why(items.status());
      ASSERT_TRUE(text.Add({{1, "red wine"}, {2, "white wine"}, {3, "red door"}}));
      for (auto [doc, value] : {std::pair{1, 12.0}, {2, 30.0}, {3, 20.0}}) {
        ASSERT_TRUE(items.AddItem(doc, value)) << Why(items.status());
      }
      Session& first = text_first ? text : items;
      Session& second = text_first ? items : text;
      ASSERT_TRUE(first.Finish()) << Why(first.status());
      ApiStatus st{};
      EXPECT_EQ(QueryDocs(dir.path(), kind, text_first ? "wine" : "`N1=[10,20]`", &st), 2)
          << Why(st) << ": the first commit answers while the second session goes on";
      ASSERT_TRUE(second.Finish()) << Why(second.status());
      EXPECT_EQ(QueryDocs(dir.path(), kind, "wine", &st), 2) << Why(st);
      EXPECT_EQ(QueryDocs(dir.path(), kind, "`N1=[10,20]`", &st), 2) << Why(st);
      EXPECT_EQ(QueryDocs(dir.path(), kind, "red * `N1=[10,20]`", &st), 2) << Why(st);

      // Each sub-index replaced on its own: the other one stays.
      {
        Session again(dir.path(), "IDX", 'N', 'O', vkttest::TextIndexParm(kind, 1));
        ASSERT_TRUE(again.ok() && again.Add({{4, "green wine"}}) && again.Finish())
            << Why(again.status());
      }
      EXPECT_EQ(QueryDocs(dir.path(), kind, "wine", &st), 1) << Why(st);
      EXPECT_EQ(QueryDocs(dir.path(), kind, "`N1=[10,20]`", &st), 2) << Why(st);
      {
        Session again(dir.path(), "IDX", 'N', 'O', vkttest::TextIndexParm(kind, 2));
        ASSERT_TRUE(again.ok() && again.AddItem(4, 15.0) && again.Finish())
            << Why(again.status());
      }
      EXPECT_EQ(QueryDocs(dir.path(), kind, "green", &st), 1) << Why(st);
      EXPECT_EQ(QueryDocs(dir.path(), kind, "`N1=[10,20]`", &st), 1) << Why(st);
      VerifyInfo info{};
      EXPECT_EQ(vkttest::Verify(dir.path(), "IDX", &info).retcode, 0);
      EXPECT_EQ(vkttest::Verify(dir.path(), "IDX", &info, false).retcode, 0);
      EXPECT_EQ(vkttest::ListDir(dir.path()), (std::vector<std::string>{"IDX"}))
          << "no lock, journal or temporary is left";
    }
  }
}

// An index whose item sub-index has a supplementary part to merge and whose
// text sub-index has nothing to merge.
void BuildItemsToMerge(const std::string& dir) {
  ASSERT_EQ(BuildTextIndex(dir, "IDX", kBase).st.retcode, 0);
  for (int round = 0; round < 2; ++round) {
    Session s(dir, "IDX", round == 0 ? 'N' : 'A', 'B', vkttest::TextIndexParm(8, 2));
    ASSERT_TRUE(s.ok()) << Why(s.status());
    for (int doc = 1; doc <= 3; ++doc) {
      if (round == 0 || doc == 3) {
        ASSERT_TRUE(s.AddItem(doc + 3 * round, 10.0 * doc + round));
      }
    }
    ASSERT_TRUE(s.Finish()) << Why(s.status());
  }
}

// What a child process runs while the parent holds a session: 0 when it
// succeeded, kRefused when it was refused as in use, another code else.
int InChild(const std::function<int()>& run) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) _exit(run());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// While an item merge runs, another process's text addition succeeds and
// commits; an item addition is refused; the merge then commits as well.
TEST(Concurrency, TextAdditionWhileAnItemMergeRuns) {
  constexpr int kRefused = 2;
  TempDir dir;
  BuildItemsToMerge(dir.path());
  SysParm sys{};
  sys.displaylog = 'N';
  MergeHandle* merge = nullptr;
  ApiStatus st{};
  VKT_mergeIndex(&merge, "IDX", dir.path().c_str(), dir.path().c_str(), &sys, &st);
  ASSERT_EQ(st.retcode, 0) << Why(st);
  auto addition = [&dir](uint8_t purpose) {
    return InChild([&dir, purpose] {
      Session s(dir.path(), "IDX", 'A', 'B', vkttest::TextIndexParm(8, purpose));
      if (!s.ok()) return s.status().errcode == kInUse ? kRefused : 4;
      const bool ok = purpose == 1 ? s.Add({{7, "77 90"}}) : s.AddItem(7, 12.5);
      return ok && s.Finish() ? 0 : 5;
    });
  };
  EXPECT_EQ(addition(1), 0) << "the text sub-index is not the merge's";
  EXPECT_EQ(addition(2), kRefused) << "the item sub-index is";
  EXPECT_EQ(Docs(dir.path(), "90", &st), 1) << Why(st);
  VKT_mergeIndexFinish(merge, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << Why(st);
  EXPECT_EQ(st.processed_index, VKT_PROCESSED_FULL | VKT_PROCESSED_ITEM);
  VerifyInfo info{};
  ASSERT_EQ(vkttest::Verify(dir.path(), "IDX", &info, false).retcode, 0);
  EXPECT_EQ(info.main_count, 4) << "merged";
  EXPECT_EQ(info.supp_first, -1);
  EXPECT_EQ(QueryDocs(dir.path(), 8, "`N1=[10,20]`", &st), 2) << Why(st);
  EXPECT_EQ(Docs(dir.path(), "90", &st), 1) << Why(st);
  ASSERT_EQ(vkttest::Verify(dir.path(), "IDX", &info).retcode, 0);
}

// Two processes add to the text and the item sub-index of one index at the
// same time, round after round: every session gets its lock, every commit
// goes through, and the index holds all of it.
TEST(Concurrency, TextAndItemAdditionsInTwoProcesses) {
  constexpr int kRounds = 12;
  TempDir dir;
  BuildItemsToMerge(dir.path());
  std::fflush(nullptr);
  pid_t kids[2];
  for (int k = 0; k < 2; ++k) {
    kids[k] = ::fork();
    ASSERT_GE(kids[k], 0);
    if (kids[k] != 0) continue;
    for (int i = 0; i < kRounds; ++i) {
      Session s(dir.path(), "IDX", 'A', i % 2 == 0 ? 'B' : 'O', vkttest::TextIndexParm(8, k + 1));
      if (!s.ok()) _exit(10 + s.status().retcode);
      const int doc = 100 + i;
      if (!(k == 0 ? s.Add({{doc, "64 65"}}) : s.AddItem(doc, 64.0)) || !s.Finish()) {
        std::fprintf(stderr, "sub-index %d round %d: %s\n", k + 1, i, Why(s.status()).c_str());
        _exit(3);
      }
    }
    _exit(0);
  }
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  ApiStatus st{};
  EXPECT_EQ(Docs(dir.path(), "64", &st), kRounds) << Why(st);
  EXPECT_EQ(QueryDocs(dir.path(), 8, "`N1=[64,64]`", &st), kRounds) << Why(st);
  VerifyInfo info{};
  EXPECT_EQ(vkttest::Verify(dir.path(), "IDX", &info).retcode, 0);
  EXPECT_EQ(vkttest::Verify(dir.path(), "IDX", &info, false).retcode, 0);
}

// What each of two processes started at once runs: 0 when it succeeded,
// kRefused when it was refused as in use, another code for any other end.
// The session is held long enough for the other process to try.
constexpr int kRefused = 2;
struct Race {
  const char* name;
  std::function<void(const std::string& dir)> setup;
  std::function<int(const std::string& dir, int k)> run;
  // The index holds exactly the winner's work.
  std::function<void(const std::string& dir, int winner)> check;
};

std::vector<Race> Races() {
  auto base = [](const std::string& dir) {
    ASSERT_EQ(BuildTextIndex(dir, "IDX", kBase).st.retcode, 0);
  };
  return {
      {"addition + addition", base,
       [](const std::string& dir, int k) {
         Session s(dir, "IDX", 'A');
         if (!s.ok()) return s.status().errcode == kInUse ? kRefused : 4;
         ::usleep(200000);
         return s.Add({{10 + k, k == 0 ? "81" : "72"}}) && s.Finish() ? 0 : 5;
       },
       [](const std::string& dir, int winner) {
         ApiStatus st{};
         EXPECT_EQ(Docs(dir, winner == 0 ? "81" : "72", &st), 1);
         EXPECT_EQ(Docs(dir, winner == 0 ? "72" : "81", &st), 0);
       }},
      {"merge + merge",
       [base](const std::string& dir) {
         base(dir);
         ASSERT_EQ(BuildTextIndex(dir, "IDX", {{4, "44 81"}}, vkttest::Addition('B')).st.retcode,
                   0);
       },
       [](const std::string& dir, int) {
         SysParm sys{};
         sys.displaylog = 'N';
         MergeHandle* h = nullptr;
         ApiStatus st{};
         VKT_mergeIndex(&h, "IDX", dir.c_str(), dir.c_str(), &sys, &st);
         if (st.retcode != 0) return st.errcode == kInUse && h == nullptr ? kRefused : 4;
         ::usleep(200000);
         VKT_mergeIndexFinish(h, 'G', &st);
         return st.retcode == 0 ? 0 : 5;
       },
       [](const std::string& dir, int) {
         VerifyInfo info{};
         EXPECT_EQ(vkttest::Verify(dir, "IDX", &info).retcode, 0);
         EXPECT_EQ(info.main_count, 4) << "merged once";
         EXPECT_EQ(info.supp_first, -1);
         ApiStatus st{};
         EXPECT_EQ(Docs(dir, "81", &st), 1);
       }},
  };
}

// Two processes start the same kind of maintenance at once; exactly one
// gets the lock, and the index holds exactly the winner's work.
TEST(Concurrency, TwoProcessesOneWinner) {
  for (const Race& race : Races()) {
    SCOPED_TRACE(race.name);
    TempDir dir;
    race.setup(dir.path());
    int go[2], ready[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(ready), 0);
    std::fflush(nullptr);
    pid_t kids[2];
    for (int k = 0; k < 2; ++k) {
      kids[k] = ::fork();
      ASSERT_GE(kids[k], 0);
      if (kids[k] == 0) {
        char c;
        if (::write(ready[1], "r", 1) != 1 || ::read(go[0], &c, 1) != 1) _exit(3);
        _exit(race.run(dir.path(), k));
      }
    }
    char c;
    for (int k = 0; k < 2; ++k) ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(::write(go[1], "77", 2), 2);
    int codes[2];
    for (int k = 0; k < 2; ++k) {
      int status = 0;
      ASSERT_EQ(::waitpid(kids[k], &status, 0), kids[k]);
      ASSERT_TRUE(WIFEXITED(status));
      codes[k] = WEXITSTATUS(status);
    }
    ::close(go[0]), ::close(go[1]), ::close(ready[0]), ::close(ready[1]);
    const int winner = codes[0] == 0 ? 0 : 1;
    EXPECT_EQ(codes[winner], 0);
    EXPECT_EQ(codes[1 - winner], kRefused) << "the other one is refused as in use";
    race.check(dir.path(), winner);
    VerifyInfo info{};
    EXPECT_EQ(vkttest::Verify(dir.path(), "IDX", &info).retcode, 0);
  }
}

// Ends a child whose work the parent watched failing.
void StopChild(pid_t pid) {
  int status = 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
}

// A child adds a document and merges, 20 times; meanwhile the parent
// searches without pause, by one-shot searches and through a handle it
// keeps (which reopens the parts, reusing what did not change). Every
// search succeeds, and its count is one that the index had: it never goes
// down.
TEST(Concurrency, SearchesWhileMergesCommit) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", kBase).st.retcode, 0);
  constexpr int kMerges = 20;
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < kMerges; ++i) {
      {
        Session s(dir.path(), "IDX", 'A');
        if (!s.ok() || !s.Add({{100 + i, "63"}}) || !s.Finish()) _exit(1);
      }
      SysParm sys{};
      sys.displaylog = 'N';
      MergeHandle* h = nullptr;
      ApiStatus st{};
      VKT_mergeIndex(&h, "IDX", dir.path().c_str(), dir.path().c_str(), &sys, &st);
      if (st.retcode != 0) _exit(2);
      VKT_mergeIndexFinish(h, 'G', &st);
      if (st.retcode != 0) _exit(3);
    }
    _exit(0);
  }
  SearchHandle* kept = nullptr;
  int searches = 0, last = 0, status = 0;
  bool failed = false;
  for (bool done = false; !done && !failed;) {
    done = ::waitpid(pid, &status, WNOHANG) == pid;
    for (bool through_kept : {false, true}) {
      ApiStatus st{};
      int n = through_kept ? KeptDocs(&kept, dir.path(), "63", &st) : Docs(dir.path(), "63", &st);
      ++searches;
      EXPECT_EQ(st.retcode, 0) << "search " << searches << (through_kept ? " (kept handle)" : "")
                               << ": " << st.retcode << "/" << st.errcode << " " << st.errfname1;
      EXPECT_GE(n, last) << "search " << searches;
      EXPECT_LE(n, kMerges);
      if (st.retcode != 0 || n < last || n > kMerges) failed = true;
      last = n;
    }
  }
  ApiStatus st{};
  VKTsearchIndex_Release(&kept, &st);
  if (failed) return StopChild(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(last, kMerges);
  std::printf("%d searches during %d merges\n", searches, kMerges);
}

// A child moves an index of a main and a supplementary part from a to b
// and back, 50 times each way, by renames on one file system; meanwhile the
// parent searches both places without pause. Every search finds the whole
// index or no index, never its main part alone.
TEST(Concurrency, SearchesDuringMovesSeeTheWholeIndexOrNone) {
  constexpr int kMoves = 50;
  TempDir root;
  const std::string a = root.path() + "/a", b = root.path() + "/b";
  ASSERT_EQ(::mkdir(a.c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(b.c_str(), 0777), 0);
  ASSERT_EQ(BuildTextIndex(a, "IDX", kBase).st.retcode, 0);
  ASSERT_EQ(BuildTextIndex(a, "IDX", {{4, "33 90"}, {5, "33 91"}}, vkttest::Addition('B')).st.retcode,
            0);
  ApiStatus st{};
  ASSERT_EQ(Docs(a, "33", &st), 5) << Why(st);
  std::fflush(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (int i = 0; i < 2 * kMoves; ++i) {
      ApiStatus mst{};
      VKT_moveIndex('M', "IDX", (i % 2 == 0 ? a : b).c_str(), (i % 2 == 0 ? b : a).c_str(), &mst);
      if (mst.retcode != 0) _exit(1);
    }
    _exit(0);
  }
  int searches = 0, found = 0, status = 0;
  bool failed = false;
  for (bool done = false; !done && !failed;) {
    done = ::waitpid(pid, &status, WNOHANG) == pid;
    for (const std::string* dir : {&a, &b}) {
      ApiStatus sst{};
      const int n = Docs(*dir, "33", &sst);
      ++searches;
      if (sst.retcode == 0) ++found;
      if ((sst.retcode == 0 && n != 5) || (sst.retcode != 0 && sst.retcode != VKT_RC_NO_INDEX)) {
        ADD_FAILURE() << "search " << searches << " in " << *dir << ": " << n << " documents, "
                      << Why(sst);
        failed = true;
      }
    }
  }
  if (failed) return StopChild(pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Docs(a, "33", &st), 5) << Why(st);
  std::printf("%d searches (%d found the index) during %d moves\n", searches, found, 2 * kMoves);
}

}  // namespace
