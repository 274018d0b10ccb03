// Deleting, renaming, copying and moving whole indexes: VKT_deleteIndex's
// function bits, VKT_moveIndex 'R', 'M' and 'C' (one rename, or a copy with
// the deleted-document lists and the stop-word file and then the removal
// of the source, also when the rename crosses file systems), the renames of
// one sub-index, the argument checks, and a fault sweep over a move by copy.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/index/index_delete.h"
#include "engine/index/index_move.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::FaultInjector;
using vkttest::Session;
using vkttest::Snapshot;
using vkttest::TempDir;
using vkttest::TextIndexParm;
using vkttest::Verify;

using Files = std::map<std::string, std::vector<unsigned char>>;

// An index IDX in dir with both sub-indexes, a supplementary part in each,
// deleted documents in both lists and a stop-word table file.
void BuildFullIndex(const std::string& dir, const char* name = "IDX", bool with_item = true) {
  {
    // The inner braces end this session before the second one opens the same index. Documents 1 to
    // 3 form the main part.
    Session s(dir, name, 'N', 'B', TextIndexParm(8, with_item ? 3 : 1));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.Add({{1, "aa bb"}, {2, "bb cc"}, {3, "cc dd"}}));
    if (with_item) {
      for (int d = 1; d <= 3; ++d) ASSERT_TRUE(s.AddItem(d, d * 1.5));
    }
    ASSERT_TRUE(s.Finish());
  }
  // Documents 4 and 5 become the supplementary part, and deleting 2 leaves 1 and 3 in the main
  // part. ExpectVerifies relies on these numbers: main count 2, supplementary range 4 to 5.
  Session s(dir, name, 'A', 'B', TextIndexParm(8, with_item ? 3 : 1));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(s.Delete({2}));
  ASSERT_TRUE(s.Add({{4, "dd ee"}, {5, "ee ff"}}));
  if (with_item) {
    ASSERT_TRUE(s.AddItem(4, 6.0));
  }
  ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  std::string stp = dir + "/" + name + "/vkt.STP";
  // The result 0 also shows that the sessions left no vkt.STP directory of their own, since mkdir
  // would then fail with EEXIST.
  ASSERT_EQ(mkdir(stp.c_str(), 0777), 0);
  vkttest::WriteFile(stp + "/0000", std::string("stop-word table"));
}

// The target means a new index name in the same directory for 'R', but a directory for 'M' and
// 'C', where the index keeps its name.
ApiStatus Move(char function, const std::string& dir, const std::string& target,
               const char* name = "IDX") {
  ApiStatus st{};
  VKT_moveIndex(function, name, dir.c_str(), target.c_str(), &st);
  return st;
}

// The function is a number made of bits, not a letter as in Move: callers pass 3, not '3'.
ApiStatus Delete(char function, const std::string& dir, const char* name = "IDX") {
  ApiStatus st{};
  VKT_deleteIndex(function, name, dir.c_str(), &st);
  return st;
}

// Checks an index made by BuildFullIndex, wherever it ended up. The supplementary range 4 to 5 is
// fixed here, so a change to the documents added there must be made here too. Pass item as false
// for an index built without the Item sub-index.
void ExpectVerifies(const std::string& dir, const char* name, int main_count, bool item = true) {
  VerifyInfo info{};
  ApiStatus st = Verify(dir, name, &info, true);
  EXPECT_EQ(st.retcode, 0) << dir << " " << st.errcode;
  EXPECT_EQ(info.main_count, main_count);
  EXPECT_EQ(info.supp_first, 4);
  EXPECT_EQ(info.supp_last, 5);
  if (item) {
    // This run reuses info, which is fine because the counts of the text sub-index have been
    // compared by now; here only the status matters.
    st = Verify(dir, name, &info, false);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
  }
}

// Bit 1 selects the text sub-index and bit 2 the Item one; bit 4 limits the deletion to
// supplementary parts. So 5 (4 + 1) removes just Fullsupp, while 4 without a selection removes
// Fullsupp and Itemsupp. The processed byte reports 0x80 for text and 0x40 for Item, so both give
// 0xC0; function 3 on an index without Item gives 0x80.
TEST(DeleteIndex, FunctionBits) {
  struct Row {
    char function;
    bool with_item;
    unsigned char processed;
    std::vector<std::string> left;  // what stays in the index directory
  } rows[] = {
      {3, false, 0x80, {}},
      {3, true, 0xC0, {}},
      {1, true, 0x80, {"Itemdel", "Itemmain", "Itemsupp"}},
      {5, true, 0x80, {"Fulldel", "Fullmain", "Itemdel", "Itemmain", "Itemsupp", "vkt.STP"}},
      {4, true, 0xC0, {"Fulldel", "Fullmain", "Itemdel", "Itemmain", "vkt.STP"}},
  };
  for (const Row& r : rows) {
    // The char is promoted to int here, so the trace shows the digit 3 and not a control
    // character.
    SCOPED_TRACE(std::to_string(r.function) + (r.with_item ? " with Item" : ""));
    TempDir dir;
    BuildFullIndex(dir.path(), "IDX", r.with_item);
    ApiStatus st = Delete(r.function, dir.path());
    EXPECT_EQ(st.retcode, 0) << st.errcode;
    EXPECT_EQ(st.processed_index, r.processed);
    if (r.left.empty()) {
      EXPECT_FALSE(vkttest::Exists(dir.Path("IDX"))) << "the empty index directory goes too";
    } else {
      // The whole listing is compared, so a file left over fails the row just as a file missing
      // does. Function 1 takes vkt.STP along with the text parts; the rows with bit 4 keep it.
      EXPECT_EQ(vkttest::ListDir(dir.Path("IDX")), r.left);
    }
  }
}

TEST(DeleteIndex, ArgumentChecks) {
  TempDir dir;
  ApiStatus st{};
  VKT_deleteIndex(3, nullptr, dir.path().c_str(), &st);
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 2322);
  // Directory and name add up to 2047 characters before any separator: a directory of 20
  // characters gets a name of 2027.
  std::string long_name(2047 - dir.path().size(), 'N');
  st = Delete(3, dir.path(), long_name.c_str());
  EXPECT_EQ(st.retcode, 35);
  EXPECT_EQ(st.errcode, 421);
  // 8 is none of the bits 1, 2 and 4, so it is refused as an argument, although no index exists
  // here either.
  st = Delete(8, dir.path());
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 1630);
  st = Delete(3, dir.path());
  EXPECT_EQ(st.retcode, 0) << "an index that does not exist is skipped";
  EXPECT_EQ(st.processed_index, 0);
}

TEST(MoveIndex, RenameWithinTheDirectory) {
  TempDir dir;
  BuildFullIndex(dir.path());
  Files before = Snapshot(dir.Path("IDX"));
  ApiStatus st = Move('R', dir.path(), "NEWNAME");
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(st.processed_index, 0xC0);
  EXPECT_FALSE(vkttest::Exists(dir.Path("IDX")));
  // Snapshots of two directories can be equal because their file names are relative to the
  // directory given.
  EXPECT_EQ(Snapshot(dir.Path("NEWNAME")), before);
  ExpectVerifies(dir.path(), "NEWNAME", 2);
}

TEST(MoveIndex, RenameOntoAnExistingIndexChangesNothing) {
  TempDir dir;
  BuildFullIndex(dir.path());
  // OTHER has no Item sub-index and so differs from IDX; a rename that replaced it or mixed the
  // two would show in the snapshot of the parent directory.
  BuildFullIndex(dir.path(), "OTHER", false);
  Files before = Snapshot(dir.path());
  ApiStatus st = Move('R', dir.path(), "OTHER");
  EXPECT_EQ(st.retcode, 140);
  EXPECT_EQ(st.errcode, 2313);
  EXPECT_EQ(st.system_errno, EEXIST);
  EXPECT_EQ(std::string(st.errfname1), dir.Path("OTHER"));
  EXPECT_EQ(Snapshot(dir.path()), before);
}

TEST(MoveIndex, MoveIsOneRename) {
  TempDir dir, other;
  BuildFullIndex(dir.path());
  Files before = Snapshot(dir.Path("IDX"));
  ApiStatus st = Move('M', dir.path(), other.path());
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(st.processed_index, 0xC0);
  EXPECT_TRUE(vkttest::ListDir(dir.path()).empty());
  EXPECT_EQ(Snapshot(other.Path("IDX")), before);
}

// A rename that crosses file systems fails with EXDEV: the index is copied,
// deleted lists and stop-word file included, and the source removed.
TEST(MoveIndex, MoveAcrossFileSystemsCopiesEverything) {
  TempDir dir, other;
  BuildFullIndex(dir.path());
  Files before = Snapshot(dir.Path("IDX"));
  ApiStatus st;
  {
    // Only the first rename fails. The injector lives in its own block so that the checks below
    // run without it, and fired() proves that the move did try a rename before it copied.
    FaultInjector exdev(1, EXDEV, vkttest::kFaultRename);
    st = Move('M', dir.path(), other.path());
    EXPECT_TRUE(exdev.fired());
  }
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(st.processed_index, 0xC0);
  EXPECT_TRUE(vkttest::ListDir(dir.path()).empty()) << "the source is gone";
  EXPECT_EQ(Snapshot(other.Path("IDX")), before);
  ExpectVerifies(other.path(), "IDX", 2);
}

// The same between a disk directory and tmpfs, where the system says EXDEV
// itself.
TEST(MoveIndex, MoveToTmpfs) {
  struct stat shm, tmp;
  TempDir dir;
  // Both stat calls must succeed before the device numbers are compared. With equal numbers a
  // plain rename would do, and the test would not reach the copy.
  if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 ||
      shm.st_dev == tmp.st_dev || access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no writable tmpfs apart from the test directory";
  }
  // The process id keeps test runs at the same time from sharing the directory.
  std::string target = "/dev/shm/vkt-move-" + std::to_string(getpid());
  ASSERT_EQ(mkdir(target.c_str(), 0777), 0);
  BuildFullIndex(dir.path());
  Files before = Snapshot(dir.Path("IDX"));
  ApiStatus st = Move('M', dir.path(), target);
  // From here on the checks are EXPECT, not ASSERT, so that a failed one still reaches RemoveTree;
  // this target is no TempDir that cleans up after itself.
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(Snapshot(target + "/IDX"), before);
  EXPECT_TRUE(vkttest::Exists(target + "/IDX/vkt.STP/0000"));
  EXPECT_FALSE(vkttest::Exists(dir.Path("IDX")));
  vkttest::RemoveTree(target);
}

TEST(MoveIndex, CopyKeepsTheSource) {
  TempDir dir, other;
  BuildFullIndex(dir.path());
  Files before = Snapshot(dir.path());
  ApiStatus st = Move('C', dir.path(), other.path());
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(st.processed_index, 0xC0);
  EXPECT_EQ(Snapshot(dir.path()), before);
  EXPECT_EQ(Snapshot(other.Path("IDX")), Snapshot(dir.Path("IDX")))
      << "parts, X-indexes, deleted lists and vkt.STP";
  ExpectVerifies(other.path(), "IDX", 2);
  // A second copy finds the target.
  st = Move('C', dir.path(), other.path());
  EXPECT_EQ(st.retcode, 140);
  EXPECT_EQ(st.errcode, 2319);
  EXPECT_EQ(std::string(st.errfname1), other.Path("IDX"));
}

TEST(MoveIndex, ArgumentChecksAndMissingIndexes) {
  TempDir dir, other;
  // The rows below keep bare pointers into these strings, so they must be named variables that
  // outlive the loop.
  const std::string long_target(2048, 't');
  // One slash and 2046 letters make 2047 characters, one fewer than long_target. This directory
  // therefore passes the length check that gives 1234, and the 100-letter name makes the target's
  // file names too long later, with 242.
  const std::string long_dir_2047 = "/" + std::string(2046, 'd');
  const std::string name_100(100, 'N');
  const std::string long_name(2047 - dir.path().size(), 'N');
  struct Row {
    char function;
    const char* name;
    const char* target;
    int retcode;
    int errcode;
  } rows[] = {
      {'C', nullptr, other.path().c_str(), 2, 2323},
      {'C', "IDX", nullptr, 2, 2323},
      {'C', long_name.c_str(), other.path().c_str(), 35, 1234},
      {'C', "IDX", long_target.c_str(), 35, 1234},
      {'X', "IDX", other.path().c_str(), 2, 2324},
      {'R', "IDX", "NEW", 20, 2312},
      {'M', "IDX", other.path().c_str(), 20, 2312},
      {'C', "IDX", other.path().c_str(), 20, 0},
      {'C', name_100.c_str(), long_dir_2047.c_str(), 35, 242},  // target names too long
  };
  for (const Row& r : rows) {
    ApiStatus st{};
    // Called directly, since Move takes the target as a std::string and could not pass a null
    // pointer.
    VKT_moveIndex(r.function, r.name, dir.path().c_str(), r.target, &st);
    EXPECT_EQ(st.retcode, r.retcode) << r.function << " " << r.errcode;
    EXPECT_EQ(st.errcode, r.errcode);
  }
  EXPECT_TRUE(vkttest::ListDir(other.path()).empty()) << "a copy of nothing leaves nothing";
  ApiStatus st{};
  // The loop passes a valid source directory in every row, so the null one is tried here.
  VKT_moveIndex('C', "IDX", nullptr, other.path().c_str(), &st);
  EXPECT_EQ(st.errcode, 2323);
}

TEST(CopyIndex, ArgumentChecks) {
  TempDir dir;
  const std::string d = dir.path();
  const std::string long_dir(2048, 'd');
  const std::string long_name(2048, 'n');
  // A null, empty or overlong name gives 29/2315 whether it is the old or the new one, while the
  // directories have codes of their own, 2316 and 2317. The last row passes these checks and fails
  // because IDX was not built.
  struct Row {
    const char* name;
    const char* idxdir;
    const char* newname;
    const char* newdir;
    int retcode;
    int errcode;
  } rows[] = {
      {nullptr, d.c_str(), "NEW", d.c_str(), 29, 2315},
      {"", d.c_str(), "NEW", d.c_str(), 29, 2315},
      {"IDX", d.c_str(), long_name.c_str(), d.c_str(), 29, 2315},
      {"IDX", long_dir.c_str(), "NEW", d.c_str(), 35, 2316},
      {"IDX", d.c_str(), "NEW", long_dir.c_str(), 35, 2317},
      {"IDX", d.c_str(), "NEW", d.c_str(), 20, 2318},
  };
  for (const Row& r : rows) {
    ApiStatus st{};
    VKT_copyIndex(r.name, r.idxdir, "KPLQ", "Full", r.newname, r.newdir, &st);
    EXPECT_EQ(st.retcode, r.retcode) << r.errcode;
    EXPECT_EQ(st.errcode, r.errcode);
  }
}

// Renaming one sub-index takes its deleted-document lists along, so the
// renamed sub-index keeps its deletions.
TEST(RenameIndex, SubIndexTakesItsLists) {
  TempDir dir;
  BuildFullIndex(dir.path(), "IDX", false);
  ApiStatus st{};
  // The two arrays run in parallel: entry 0 is the text sub-index and entry 1 the Item one, which
  // this index does not have.
  const char* letters[2] = {"KPLQ", "MRNS"};
  const char* subs[2] = {"Full", "Item"};
  ASSERT_EQ(mkdir(dir.Path("NEW").c_str(), 0777), 0);
  VKT_renameIndex("IDX", dir.path().c_str(), letters, subs, "NEW", dir.path().c_str(), 1, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_FALSE(vkttest::Exists(dir.Path("IDX/Fulldel"))) << "no deleted-list directory behind";
  EXPECT_TRUE(vkttest::Exists(dir.Path("NEW/Fulldel/Main.DEL")));
  VerifyInfo info{};
  ASSERT_EQ(Verify(dir.path(), "NEW", &info).retcode, 0);
  EXPECT_EQ(info.main_count, 2) << "document 2 stays deleted";
  // Onto a sub-index that exists: 9/459, nothing moves.
  BuildFullIndex(dir.path(), "THIRD", false);
  // Taken after THIRD is built, so it covers both indexes: NEW already holds Full from the first
  // rename, and THIRD must keep its own.
  Files before = Snapshot(dir.path());
  VKT_renameIndex("THIRD", dir.path().c_str(), letters, subs, "NEW", dir.path().c_str(), 1, &st);
  EXPECT_EQ(st.retcode, 9);
  EXPECT_EQ(st.errcode, 459);
  EXPECT_EQ(Snapshot(dir.path()), before);
}

// Every failing system call of a move by copy ends with a filled status,
// and an index that verifies stays: the source, or the complete target.
TEST(MoveIndex, FaultSweepOverAMoveByCopy) {
  std::vector<unsigned> calls;
  {
    TempDir dir, other;
    BuildFullIndex(dir.path());
    // Call number 0 makes nothing fail; this run only records the system calls. CrossDevice is
    // needed here as well, or the log would be that of a single rename and not of a copy.
    FaultInjector count(0, 0);
    count.CrossDevice(dir.path(), other.path());
    Move('M', dir.path(), other.path());
    calls = FaultInjector::log();
  }
  for (int n : vkttest::SweepPoints(calls, true)) {
    TempDir dir, other;
    {
      // This scope ends with the build, and the fault injector is created afterwards, so call n is
      // counted from the start of the move, as in the recording run.
      vkttest::NoDiskSync quick;
      BuildFullIndex(dir.path());
    }
    ApiStatus st;
    bool fired;
    {
      // The two directories lie on different file systems (a rename
      // within one of them works); call n fails with EIO.
      FaultInjector fault(n, EIO);
      fault.CrossDevice(dir.path(), other.path());
      st = Move('M', dir.path(), other.path());
      // Read while the injector is still alive; the checks below then run without faults.
      fired = fault.fired();
    }
    SCOPED_TRACE("fault at call " + std::to_string(n));
    // The move made fewer than n calls and must have succeeded undisturbed; larger numbers would
    // not be reached either, so the sweep ends.
    if (!fired) {
      EXPECT_EQ(st.retcode, 0);
      break;
    }
    // A failed move must leave the source whole, whatever it had copied. A move may also return 0
    // although a call failed, and then the target has to be complete.
    if (st.retcode != 0) {
      // The fault itself, or what it led to (a directory not made).
      EXPECT_NE(st.errcode, 0);
      EXPECT_NE(st.system_errno, 0) << st.retcode << "/" << st.errcode;
      ExpectVerifies(dir.path(), "IDX", 2);
    } else {
      ExpectVerifies(other.path(), "IDX", 2);
    }
    // An upper bound on the call number, so that a move making far more calls than expected stops
    // the test.
    ASSERT_LT(n, 5000);
  }
}

}  // namespace
