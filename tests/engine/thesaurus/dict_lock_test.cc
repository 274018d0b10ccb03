/*
 * Checks how builds, swaps, deletions and readers of one dictionary keep out of each other's way
 * through three lock files. Writers exclude each other on .lk2, readers share .lk1 while a swap or
 * deletion needs it alone, and .lk3 tells readers that the dictionary is complete. Several
 * CnetLockState objects in one process play the competing parties, and the helpers reduce each
 * call to its two codes. Tests that run into a timeout replace the system sleep, so the cycles are
 * counted instead of waited out.
 */
#include <sys/stat.h>

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/sys_io.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_lock.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Exists;
using vkttest::TempDir;

// The system-call table with sleeps that only count.
int g_sleeps = 0;
void CountSleep(unsigned) { ++g_sleeps; }

// Puts a counting sleep into the system-call table for the life of the object. The table is a copy
// of the real one with one entry changed; it is a member because it must stay alive until the
// destructor swaps it out.
class FastSleep {
 public:
  FastSleep() {
    table_ = vktSysReal();
    table_.sleep_ms = CountSleep;
    g_sleeps = 0;
    vktSysSwap(&table_);
  }
  ~FastSleep() { vktSysSwap(nullptr); }

 private:
  VktSysTable table_;
};

struct Outcome {
  uint32_t rc, ec;
};

// Locks with a fresh status and also checks that the return value and the status agree.
Outcome Lock(int kind, const std::string& dir, CnetLockState* ls, const CnetOptions* o = nullptr) {
  CnetStatus st{};
  bool ok = vktCnetLock(kind, o, "dict", dir.c_str(), ls, &st);
  EXPECT_EQ(ok, st.retcode == 0);
  return {st.retcode, st.errcode};
}

// Passes a status, which makes this a full release; tests that want a bare close call
// vktCnetUnlock with null themselves.
Outcome Unlock(int kind, const std::string& dir, CnetLockState* ls) {
  CnetStatus st{};
  vktCnetUnlock(kind, nullptr, "dict", dir.c_str(), ls, &st);
  return {st.retcode, st.errcode};
}

std::string Content(const std::string& path) {
  auto b = vkttest::ReadFile(path);
  return std::string(b.begin(), b.end());
}

// Zeroed options keep the lock calls silent, while null options let them print.
CnetOptions Quiet() {
  CnetOptions o{};
  return o;
}

TEST(DictLock, BuildLockExcludesASecondWriter) {
  TempDir dir;
  // Both states belong to one process, so the lock has to conflict between separate opens of the
  // file. Classic POSIX record locks belong to the process and would let b in.
  CnetLockState a, b;
  Outcome o = Lock(kCnetLockBuild, dir.path(), &a);
  EXPECT_EQ(o.rc, 0u);
  EXPECT_EQ(Content(dir.Path("dict.lk2")), "CL02");
  o = Lock(kCnetLockBuild, dir.path(), &b);
  EXPECT_EQ(o.rc, 531u);
  EXPECT_EQ(o.ec, 802u);
  EXPECT_EQ(b.fd[1], -1);
  // Deletion is a writer too.
  CnetLockState c;
  o = Lock(kCnetLockDelete, dir.path(), &c);
  EXPECT_EQ(o.rc, 531u);
  EXPECT_EQ(o.ec, 812u);
  vktCnetUnlock(kCnetLockDelete, nullptr, "dict", dir.path().c_str(), &c, nullptr);
  o = Unlock(kCnetLockBuild, dir.path(), &a);
  EXPECT_EQ(o.rc, 0u);
  EXPECT_TRUE(Exists(dir.Path("dict.lk2")));  // the file stays
  // The file left behind blocks nobody; only a held lock does.
  o = Lock(kCnetLockBuild, dir.path(), &b);
  EXPECT_EQ(o.rc, 0u);
  Unlock(kCnetLockBuild, dir.path(), &b);
}

TEST(DictLock, ReadersNeedTheCompletenessMarker) {
  TempDir dir;
  CnetLockState r;
  CnetStatus st{};
  // Neither .lk3 nor .lk1 exists yet, and the error names .lk3, so the marker is checked before
  // the use lock.
  EXPECT_FALSE(vktCnetLock(kCnetLockRead, nullptr, "dict", dir.path().c_str(), &r, &st));
  EXPECT_EQ(st.retcode, 543u);
  EXPECT_EQ(st.errcode, 820u);
  EXPECT_EQ(std::string(st.errfname1), dir.Path("dict.lk3"));
  // A marker without a use-lock file: no such file gives 541 with 822 + 2.
  vkttest::WriteFile(dir.Path("dict.lk3"), "CL03");
  Outcome o = Lock(kCnetLockRead, dir.path(), &r);
  EXPECT_EQ(o.rc, 541u);
  EXPECT_EQ(o.ec, 824u);
}

TEST(DictLock, SwapMarksTheDictionaryCompleteAndReadersShare) {
  TempDir dir;
  CnetLockState swap;
  CnetOptions quiet = Quiet();
  EXPECT_EQ(Lock(kCnetLockSwap, dir.path(), &swap, &quiet).rc, 0u);
  // The swap is one commit: the dictionary is complete, old or new, all
  // through it (a first build's marker is made here).
  EXPECT_EQ(Content(dir.Path("dict.lk3")), "CL03");
  // The swap creates .lk1 too, without which the readers below would fail with 541.
  EXPECT_EQ(Content(dir.Path("dict.lk1")), "CL01");
  EXPECT_EQ(Unlock(kCnetLockSwap, dir.path(), &swap).rc, 0u);
  auto lk3 = vkttest::ReadFile(dir.Path("dict.lk3"));
  EXPECT_EQ(std::string(lk3.begin(), lk3.end()), "CL03");
  EXPECT_EQ(lk3.size(), 4u);
  CnetLockState r1, r2;
  EXPECT_EQ(Lock(kCnetLockRead, dir.path(), &r1).rc, 0u);
  EXPECT_EQ(Lock(kCnetLockRead, dir.path(), &r2).rc, 0u);
  EXPECT_EQ(Unlock(kCnetLockRead, dir.path(), &r1).rc, 0u);
  EXPECT_EQ(Unlock(kCnetLockRead, dir.path(), &r2).rc, 0u);
  // Without a status the release only closes; the marker stays.
  CnetLockState s2;
  EXPECT_EQ(Lock(kCnetLockSwap, dir.path(), &s2, &quiet).rc, 0u);
  vktCnetUnlock(kCnetLockSwap, nullptr, "dict", dir.path().c_str(), &s2, nullptr);
  EXPECT_EQ(s2.fd[0], -1);
  EXPECT_EQ(Content(dir.Path("dict.lk3")), "CL03");
}

TEST(DictLock, SwapWaitsFifteenCyclesForAReader) {
  FastSleep fast;
  TempDir dir;
  // The reader needs both files: without .lk3 it gets 543, without .lk1 it gets 541.
  vkttest::WriteFile(dir.Path("dict.lk1"), "CL01");
  vkttest::WriteFile(dir.Path("dict.lk3"), "CL03");
  CnetLockState reader, swap;
  ASSERT_EQ(Lock(kCnetLockRead, dir.path(), &reader).rc, 0u);
  testing::internal::CaptureStdout();
  Outcome o = Lock(kCnetLockSwap, dir.path(), &swap);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(o.rc, 531u);
  EXPECT_EQ(o.ec, 807u);
  EXPECT_EQ(g_sleeps, 15);
  std::string countdown;
  // Each cycle prints the seconds left and a carriage return, so on a terminal the next number
  // covers the last. The loop rebuilds that text from 15 down to 1, one piece for each sleep.
  for (int s = 15; s >= 1; --s) countdown += "          " + std::to_string(s) + "sec          \r";
  // The time is matched by its shape, since its value changes from run to run.
  const std::string stamp = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9:]{8} [0-9]{4}: ";
  std::regex want("^\n" + stamp + "Waiting to lock the dictionary\\.\\.\\.\n" + countdown + "\n" +
                  stamp + "Cannot lock the dictionary\\.\n$");
  EXPECT_TRUE(std::regex_match(out, want)) << out;
  vktCnetUnlock(kCnetLockSwap, nullptr, "dict", dir.path().c_str(), &swap, nullptr);
  // A swap that timed out left the dictionary to its readers.
  CnetLockState another;
  EXPECT_EQ(Lock(kCnetLockRead, dir.path(), &another).rc, 0u);
  Unlock(kCnetLockRead, dir.path(), &another);
  // Quiet options print nothing; the reader still blocks.
  CnetOptions quiet = Quiet();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Lock(kCnetLockSwap, dir.path(), &swap, &quiet).rc, 531u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Unlock(kCnetLockRead, dir.path(), &reader);
}

TEST(DictLock, DeletionRemovesTheLockFilesAndWaitsThreeSeconds) {
  FastSleep fast;
  TempDir dir;
  // Never used by a reader: no .lk1, the deletion goes on.
  CnetLockState del;
  vkttest::WriteFile(dir.Path("dict.lk3"), "CL03");
  EXPECT_EQ(Lock(kCnetLockDelete, dir.path(), &del).rc, 0u);
  // Slot 0 belongs to .lk1; -1 shows that there was nothing to lock there.
  EXPECT_EQ(del.fd[0], -1);
  // The marker goes when the lock is taken and not at the release, so new readers are turned away
  // during the whole deletion.
  EXPECT_FALSE(Exists(dir.Path("dict.lk3")));
  EXPECT_EQ(Unlock(kCnetLockDelete, dir.path(), &del).rc, 0u);
  EXPECT_EQ(vkttest::ListDir(dir.path()), std::vector<std::string>{});
  // With a reader on .lk1: three cycles, then 531.
  vkttest::WriteFile(dir.Path("dict.lk1"), "CL01");
  vkttest::WriteFile(dir.Path("dict.lk3"), "CL03");
  CnetLockState reader;
  ASSERT_EQ(Lock(kCnetLockRead, dir.path(), &reader).rc, 0u);
  // FastSleep resets the counter only when it is constructed, so it is cleared here to count this
  // attempt alone.
  g_sleeps = 0;
  Outcome o = Lock(kCnetLockDelete, dir.path(), &del);
  EXPECT_EQ(o.rc, 531u);
  EXPECT_EQ(o.ec, 817u);
  EXPECT_EQ(g_sleeps, 3);
  // Without a status the failed attempt is only closed. .lk1 survives it, as the valid fd[0] of
  // the next attempt shows.
  vktCnetUnlock(kCnetLockDelete, nullptr, "dict", dir.path().c_str(), &del, nullptr);
  Unlock(kCnetLockRead, dir.path(), &reader);
  EXPECT_EQ(Lock(kCnetLockDelete, dir.path(), &del).rc, 0u);
  EXPECT_GE(del.fd[0], 0);
  EXPECT_EQ(Unlock(kCnetLockDelete, dir.path(), &del).rc, 0u);
  EXPECT_EQ(vkttest::ListDir(dir.path()), std::vector<std::string>{});
}

TEST(DictLock, ADeletedLockFileCannotBeHeld) {
  // A reader that comes after the deletion's release finds no file instead
  // of locking one that is gone.
  TempDir dir;
  vkttest::WriteFile(dir.Path("dict.lk1"), "CL01");
  CnetLockState del;
  ASSERT_EQ(Lock(kCnetLockDelete, dir.path(), &del).rc, 0u);
  ASSERT_EQ(Unlock(kCnetLockDelete, dir.path(), &del).rc, 0u);
  // The marker is put back so that the reader gets past the 543 check and meets the missing .lk1.
  vkttest::WriteFile(dir.Path("dict.lk3"), "CL03");
  CnetLockState r;
  EXPECT_EQ(Lock(kCnetLockRead, dir.path(), &r).rc, 541u);
}

TEST(DictLock, PairsTakeNoLocksAndBadKindsFail) {
  TempDir a, b;
  std::string pair = a.path() + "\t" + b.path();
  CnetLockState w1, w2;
  // With a pair of directories two builds and a reader succeed side by side, and a release under
  // another kind does too. No lock file appears in either directory.
  EXPECT_EQ(Lock(kCnetLockBuild, pair, &w1).rc, 0u);
  EXPECT_EQ(Lock(kCnetLockBuild, pair, &w2).rc, 0u);
  EXPECT_EQ(Lock(kCnetLockRead, pair, &w2).rc, 0u);
  EXPECT_EQ(Unlock(kCnetLockSwap, pair, &w1).rc, 0u);
  EXPECT_EQ(vkttest::ListDir(a.path()), std::vector<std::string>{});
  EXPECT_EQ(vkttest::ListDir(b.path()), std::vector<std::string>{});
  CnetLockState s;
  // An unknown kind gives 501 from both calls; errcode 850 points to the lock and 851 to the
  // release.
  Outcome o = Lock(5, a.path(), &s);
  EXPECT_EQ(o.rc, 501u);
  EXPECT_EQ(o.ec, 850u);
  o = Unlock(0, a.path(), &s);
  EXPECT_EQ(o.rc, 501u);
  EXPECT_EQ(o.ec, 851u);
}

TEST(DictLock, OpenErrorsOtherThanConflictsGive530) {
  FastSleep fast;
  TempDir dir;
  // A directory where the lock file should be: open(O_RDWR) fails with EISDIR.
  vkttest::WriteFile(dir.Path("dict.lk3"), "CL03");
  ASSERT_EQ(mkdir(dir.Path("dict.lk1").c_str(), 0700), 0);
  CnetLockState swap;
  CnetOptions quiet = Quiet();
  Outcome o = Lock(kCnetLockSwap, dir.path(), &swap, &quiet);
  // A timed-out swap has errcode 807 as well, so only the retcode, 530 against 531, tells a failed
  // open from a busy reader.
  EXPECT_EQ(o.rc, 530u);
  EXPECT_EQ(o.ec, 807u);
}

}  // namespace
