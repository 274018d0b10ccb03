// Named objects in a private object directory, with real processes for the
// lifetimes, dead owners and wake-ups.
#include "platform/named/named.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// KQ5QV_OBJDIR at a fresh directory (mode 0700, the user's own group).
class NamedTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KQ5QV_OBJDIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KQ5QV_OBJDIR"); }
  std::string ObjectPath(const char* name) const { return dir_.Path(name); }
  std::vector<std::string> Files() const { return vkttest::ListDir(dir_.path()); }

  TempDir dir_;
};

void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// Runs fn in a child process that then ends with fn's result.
template <typename Fn>
pid_t Child(Fn fn) {
  pid_t pid = fork();
  if (pid == 0) _exit(fn());
  return pid;
}

int WaitStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

// True when the child ended; its exit code goes to *code.
bool Ended(pid_t pid, int* code) {
  int status = 0;
  if (waitpid(pid, &status, WNOHANG) != pid) return false;
  *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return true;
}

bool EndsWithin(pid_t pid, int ms, int* code) {
  for (int waited = 0; waited <= ms; waited += 10) {
    if (Ended(pid, code)) return true;
    SleepMs(10);
  }
  return false;
}

TEST_F(NamedTest, MappingLivesWhileHeldAndGoesWithTheLastHandle) {
  named::Handle* a = nullptr;
  ASSERT_EQ(named::CreateMapping("SEG83", 4096, &a), named::kOk);
  EXPECT_EQ(Files(), std::vector<std::string>{"SEG83"});
  named::Handle* b = nullptr;
  ASSERT_EQ(named::OpenMapping("SEG83", false, &b), named::kOk);
  EXPECT_EQ(named::MappingSize(b), 4096u);
  EXPECT_EQ(named::CloseHandle(a), named::kOk);
  EXPECT_TRUE(vkttest::Exists(ObjectPath("SEG83")));
  EXPECT_EQ(named::CloseHandle(b), named::kOk);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(named::OpenMapping("SEG83", false, &b), named::kErrFileNotFound);
  EXPECT_EQ(b, nullptr);
}

TEST_F(NamedTest, CreatingAnExistingObjectOpensIt) {
  named::Handle* a = nullptr;
  named::Handle* b = nullptr;
  ASSERT_EQ(named::CreateMapping("M", 8192, &a), named::kOk);
  ASSERT_EQ(named::CreateMapping("M", 100, &b), named::kErrAlreadyExists);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(named::MappingSize(b), 8192u);
  // One namespace for all kinds: the name belongs to a mapping.
  named::Handle* c = nullptr;
  EXPECT_EQ(named::CreateMutex("M", &c), named::kErrInvalidHandle);
  EXPECT_EQ(named::OpenEvent("M", &c), named::kErrInvalidHandle);
  EXPECT_EQ(c, nullptr);
  named::CloseHandle(a);
  named::CloseHandle(b);
  EXPECT_TRUE(Files().empty());
}

TEST_F(NamedTest, AViewKeepsTheObjectAfterItsHandleIsClosed) {
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateMapping("VIEWED", 8192, &h), named::kOk);
  void* v = nullptr;
  ASSERT_EQ(named::MapView(h, true, 4096, 0, &v), named::kOk);
  std::memcpy(v, "kept", 4);
  ASSERT_EQ(named::CloseHandle(h), named::kOk);
  named::Handle* again = nullptr;
  ASSERT_EQ(named::OpenMapping("VIEWED", false, &again), named::kOk);
  void* r = nullptr;
  ASSERT_EQ(named::MapView(again, false, 4096, 4, &r), named::kOk);
  EXPECT_EQ(std::memcmp(r, "kept", 4), 0);
  void* w = nullptr;
  EXPECT_EQ(named::MapView(again, true, 0, 0, &w), named::kErrAccessDenied);  // read-only handle
  named::CloseHandle(again);
  EXPECT_EQ(named::UnmapView(r), named::kOk);
  EXPECT_TRUE(vkttest::Exists(ObjectPath("VIEWED")));  // the first view still holds it
  EXPECT_EQ(named::UnmapView(v), named::kOk);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(named::UnmapView(v), named::kErrInvalidAddress);
}

// A loose view holds nothing: the object goes with its last handle, a new
// object of the name can be made, and the loose view still reads the bytes
// of the object it was made from.
TEST_F(NamedTest, ALooseViewHoldsNoObject) {
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateMapping("LOOSE83", 8192, &h), named::kOk);
  void* v = nullptr;
  ASSERT_EQ(named::MapView(h, true, 0, 0, &v), named::kOk);
  std::memcpy(v, "old bytes", 9);
  void* loose = nullptr;
  size_t length = 0;
  ASSERT_EQ(named::MapLooseView(h, &loose, &length), named::kOk);
  EXPECT_EQ(8192u, length);
  EXPECT_EQ(std::memcmp(loose, "old bytes", 9), 0);
  std::memcpy(v, "new", 3);  // the object's writes show while it lives
  EXPECT_EQ(std::memcmp(loose, "new bytes", 9), 0);
  ASSERT_EQ(named::UnmapView(v), named::kOk);
  ASSERT_EQ(named::CloseHandle(h), named::kOk);
  EXPECT_TRUE(Files().empty());
  named::Handle* again = nullptr;
  ASSERT_EQ(named::CreateMapping("LOOSE83", 16384, &again), named::kOk);
  void* w = nullptr;
  ASSERT_EQ(named::MapView(again, true, 0, 0, &w), named::kOk);
  std::memcpy(w, "replaced", 8);
  EXPECT_EQ(std::memcmp(loose, "new bytes", 9), 0);
  EXPECT_EQ(named::UnmapLooseView(loose, length), named::kOk);
  named::UnmapView(w);
  named::CloseHandle(again);
  EXPECT_TRUE(Files().empty());
  void* none = nullptr;
  EXPECT_EQ(named::MapLooseView(nullptr, &none, &length), named::kErrInvalidHandle);
}

// A process that ends through exit() with views still mapped (the keeper
// leaves its views to its end) lets go of them: an object nobody else holds
// goes with it, one that another process holds stays.
TEST_F(NamedTest, TheViewsLeftAtExitGoWithTheProcess) {
  named::Handle* held = nullptr;
  ASSERT_EQ(named::CreateMapping("HELD83", 8192, &held), named::kOk);
  pid_t pid = fork();
  if (pid == 0) {
    named::Handle* h = nullptr;
    named::Handle* o = nullptr;
    void* views[3] = {};
    if (named::CreateMapping("LEFT83", 8192, &h) != named::kOk || named::MapView(h, true, 0, 0, &views[0]) != 0 ||
        named::MapView(h, false, 4096, 0, &views[1]) != 0 || named::OpenMapping("HELD83", false, &o) != 0 ||
        named::MapView(o, false, 0, 0, &views[2]) != 0) {
      _exit(1);
    }
    named::CloseHandle(h);
    named::CloseHandle(o);
    exit(0);
  }
  int status = WaitStatus(pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Files(), std::vector<std::string>{"HELD83"});
  named::CloseHandle(held);
  EXPECT_TRUE(Files().empty());
}

TEST_F(NamedTest, ViewBoundsAreChecked) {
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateMapping("B", 4096, &h), named::kOk);
  void* v = nullptr;
  EXPECT_EQ(named::MapView(h, false, 100, 10, &v), named::kErrInvalidParameter);   // not page-aligned
  EXPECT_EQ(named::MapView(h, false, 0, 4097, &v), named::kErrInvalidParameter);   // past the end
  EXPECT_EQ(named::MapView(h, false, 4096, 0, &v), named::kErrInvalidParameter);   // at the end
  named::CloseHandle(h);
}

TEST_F(NamedTest, AKilledCreatorLeavesAFileThatCountsAsAbsent) {
  pid_t pid = Child([] {
    named::Handle* h = nullptr;
    if (named::CreateMapping("ORPHAN83", 4096, &h) != named::kOk) return 1;
    kill(getpid(), SIGKILL);
    return 2;
  });
  int status = WaitStatus(pid);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_TRUE(vkttest::Exists(ObjectPath("ORPHAN83")));
  named::Handle* h = nullptr;
  EXPECT_EQ(named::OpenMapping("ORPHAN83", false, &h), named::kErrFileNotFound);
  EXPECT_FALSE(vkttest::Exists(ObjectPath("ORPHAN83")));
  // And a new one of that name can be made.
  ASSERT_EQ(named::CreateMapping("ORPHAN83", 4096, &h), named::kOk);
  named::CloseHandle(h);
}

// A creator killed before it published its object leaves the temporary
// file, named by its process id and a number; a later creator that got the
// same id (ids are reused) still makes the object. The files stand for
// every number this process may have reached.
TEST_F(NamedTest, WhatAKilledCreatorWithTheSameProcessIdLeftDoesNotStopACreation) {
  for (int n = 0; n < 1000; ++n) {
    vkttest::WriteFile(dir_.Path(".new." + std::to_string(getpid()) + "." + std::to_string(n) + ".STALE83"),
                       std::string("half"));
  }
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateMapping("STALE83", 4096, &h), named::kOk);
  named::CloseHandle(h);
}

TEST_F(NamedTest, ListShowsLiveAndUnheldObjects) {
  named::Handle* m = nullptr;
  ASSERT_EQ(named::CreateMutex("LIVE", &m), named::kOk);
  pid_t pid = Child([] {
    named::Handle* h = nullptr;
    named::CreateEvent("STALE", false, false, &h);
    kill(getpid(), SIGKILL);
    return 0;
  });
  WaitStatus(pid);
  std::vector<named::ObjectInfo> list;
  ASSERT_EQ(named::ListObjects(&list), named::kOk);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].name, "LIVE");
  EXPECT_EQ(list[0].kind, named::Kind::kMutex);
  EXPECT_TRUE(list[0].live);
  EXPECT_EQ(list[1].name, "STALE");
  EXPECT_FALSE(list[1].live);
  named::CloseHandle(m);
}

TEST_F(NamedTest, ObjectsAreTheOwnersAloneWithoutTheGroup) {
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateEvent("MODE", false, false, &h), named::kOk);
  struct stat st;
  ASSERT_EQ(stat(ObjectPath("MODE").c_str(), &st), 0);
  // A private directory (the user's own, 0700) gives 0600 objects.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  named::CloseHandle(h);
}

TEST_F(NamedTest, DirectoryAndObjectsAreChecked) {
  named::Handle* h = nullptr;
  struct Case {
    mode_t mode;
    int want;
  } cases[] = {{0700, named::kOk}, {0701, named::kErrAccessDenied}, {0707, named::kErrAccessDenied},
               {0750, named::kErrAccessDenied}};
  for (const Case& c : cases) {
    chmod(dir_.path().c_str(), c.mode);
    EXPECT_EQ(named::CreateMutex("X", &h), c.want) << std::oct << c.mode;
    named::CloseHandle(h);
    h = nullptr;
  }
  chmod(dir_.path().c_str(), 0700);

  // An object open to others, a symbolic link, a second link, a foreign file.
  named::Handle* keep = nullptr;
  ASSERT_EQ(named::CreateMapping("OPEN", 4096, &keep), named::kOk);
  chmod(ObjectPath("OPEN").c_str(), 0604);
  EXPECT_EQ(named::OpenMapping("OPEN", false, &h), named::kErrAccessDenied);
  chmod(ObjectPath("OPEN").c_str(), 0600);
  ASSERT_EQ(symlink(ObjectPath("OPEN").c_str(), ObjectPath("LINKED").c_str()), 0);
  EXPECT_EQ(named::OpenMapping("LINKED", false, &h), named::kErrAccessDenied);
  ASSERT_EQ(link(ObjectPath("OPEN").c_str(), ObjectPath("TWICE").c_str()), 0);
  EXPECT_EQ(named::OpenMapping("TWICE", false, &h), named::kErrAccessDenied);
  vkttest::WriteFile(ObjectPath("PLAIN"), std::string(64, 'x'));
  chmod(ObjectPath("PLAIN").c_str(), 0600);
  EXPECT_EQ(named::OpenMapping("PLAIN", false, &h), named::kErrFileNotFound);  // unheld: absent
  EXPECT_EQ(h, nullptr);
  named::CloseHandle(keep);

  // A directory that is a symbolic link is refused too.
  std::string link_dir = dir_.Path("dirlink");
  ASSERT_EQ(symlink(dir_.path().c_str(), link_dir.c_str()), 0);
  setenv("KQ5QV_OBJDIR", link_dir.c_str(), 1);
  EXPECT_EQ(named::CreateMutex("Y", &h), named::kErrAccessDenied);
}

// A FIFO (or anything but a regular file) under an object's name is
// refused at once, never waited on: in a child, so that a wait would show
// as a child that does not end.
TEST_F(NamedTest, AFifoUnderAnObjectsNameIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(ObjectPath("FIFO83").c_str(), 0600), 0);
  pid_t pid = Child([] {
    named::Handle* h = nullptr;
    if (named::OpenMapping("FIFO83", false, &h) != named::kErrAccessDenied) return 1;
    if (named::OpenMapping("FIFO83", true, &h) != named::kErrAccessDenied) return 2;
    if (named::CreateMapping("FIFO83", 4096, &h) != named::kErrAccessDenied) return 3;
    std::vector<named::ObjectInfo> list;
    if (named::ListObjects(&list) != named::kOk || !list.empty()) return 4;
    named::RemoveLeftovers();
    return h == nullptr ? 0 : 5;
  });
  int code = -1;
  bool ended = EndsWithin(pid, 5000, &code);
  if (!ended) kill(pid, SIGKILL);
  ASSERT_TRUE(ended) << "a call waited on the FIFO";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(vkttest::Exists(ObjectPath("FIFO83")));
}

// What killed processes leave: a temporary file of a creator that no
// longer runs and an object nobody holds go; a live creator's temporary
// file, a held object and a file that is no object stay.
TEST_F(NamedTest, LeftoversOfTheDeadAreRemovedAndNothingElse) {
  named::Handle* held = nullptr;
  ASSERT_EQ(named::CreateMapping("HELD83", 4096, &held), named::kOk);
  pid_t dead = Child([] {
    named::Handle* h = nullptr;
    named::CreateMapping("UNHELD83", 4096, &h);
    std::string temp = ".new." + std::to_string(getpid()) + ".0.HALF83";
    vkttest::WriteFile(std::string(getenv("KQ5QV_OBJDIR")) + "/" + temp, std::string(8192, 'h'));
    kill(getpid(), SIGKILL);
    return 0;
  });
  WaitStatus(dead);
  std::string dead_temp = ".new." + std::to_string(dead) + ".0.HALF83";
  ASSERT_TRUE(vkttest::Exists(ObjectPath(dead_temp.c_str())));
  ASSERT_TRUE(vkttest::Exists(ObjectPath("UNHELD83")));
  std::string live_temp = ".new." + std::to_string(getpid()) + ".7.MINE83";
  vkttest::WriteFile(ObjectPath(live_temp.c_str()), std::string("making"));
  vkttest::WriteFile(ObjectPath("NOTES"), std::string("no object"));
  EXPECT_EQ(named::RemoveLeftovers(), 2);
  std::vector<std::string> want = {live_temp, "HELD83", "NOTES"};
  std::sort(want.begin(), want.end());
  std::vector<std::string> files = Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, want);
  named::CloseHandle(held);
}

// The first object a new process creates clears the dead's leftovers.
TEST_F(NamedTest, TheNextRunRemovesTheTemporaryFilesOfTheDead) {
  pid_t dead = Child([] { return 0; });
  WaitStatus(dead);
  std::string temp = ".new." + std::to_string(dead) + ".3.SEG83";
  vkttest::WriteFile(ObjectPath(temp.c_str()), std::string(4096, 't'));
  pid_t run = Child([] {
    named::Handle* h = nullptr;
    int rc = named::CreateEvent("RUN", false, false, &h);
    named::CloseHandle(h);
    return rc;
  });
  int status = WaitStatus(run);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(vkttest::Exists(ObjectPath(temp.c_str())));
}

TEST_F(NamedTest, TheOwnerMarkIsHeldByOneHandleAndEndsWithItsProcess) {
  named::Handle* mine = nullptr;
  ASSERT_EQ(named::CreateMutex("MARKED", &mine), named::kOk);
  EXPECT_FALSE(named::OwnerMarked(mine));
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t owner = Child([&ready] {
    named::Handle* h = nullptr;
    if (named::OpenMutex("MARKED", &h) != named::kOk || named::MarkOwner(h) != named::kOk) return 1;
    char c = 'm';
    if (write(ready[1], &c, 1) != 1) return 2;
    pause();
    return 0;
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_TRUE(named::OwnerMarked(mine));
  EXPECT_EQ(named::MarkOwner(mine), named::kErrAlreadyExists);
  kill(owner, SIGKILL);
  WaitStatus(owner);
  EXPECT_FALSE(named::OwnerMarked(mine));
  EXPECT_EQ(named::MarkOwner(mine), named::kOk);
  EXPECT_TRUE(named::OwnerMarked(mine));
  named::Handle* other = nullptr;
  ASSERT_EQ(named::OpenMutex("MARKED", &other), named::kOk);
  EXPECT_TRUE(named::OwnerMarked(other));
  EXPECT_EQ(named::MarkOwner(other), named::kErrAlreadyExists);
  named::CloseHandle(mine);
  EXPECT_FALSE(named::OwnerMarked(other));
  named::CloseHandle(other);
  named::Handle* view_only = nullptr;
  ASSERT_EQ(named::CreateMapping("READ83", 4096, &view_only), named::kOk);
  named::Handle* reader = nullptr;
  ASSERT_EQ(named::OpenMapping("READ83", false, &reader), named::kOk);
  EXPECT_EQ(named::MarkOwner(reader), named::kErrInvalidHandle);
  named::CloseHandle(reader);
  named::CloseHandle(view_only);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(NamedTest, ARefusedDirectoryIsExplained) {
  std::string why = "unset";
  EXPECT_EQ(named::CheckObjectDirectory(&why), named::kOk);
  EXPECT_EQ(why, "");
  struct Case {
    std::string path;
    const char* why;
  } cases[] = {{dir_.Path("open"), "its mode 0777 gives other accounts access"},
               {dir_.Path("link"), "it is a symbolic link"},
               {dir_.Path("file"), "it is not a directory"}};
  ASSERT_EQ(mkdir(cases[0].path.c_str(), 0700), 0);
  ASSERT_EQ(chmod(cases[0].path.c_str(), 0777), 0);
  ASSERT_EQ(symlink(dir_.path().c_str(), cases[1].path.c_str()), 0);
  vkttest::WriteFile(cases[2].path, std::string("x"));
  if (geteuid() == 0) {
    std::string foreign = dir_.Path("foreign");
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), 65534, 65534), 0);
    setenv("KQ5QV_OBJDIR", foreign.c_str(), 1);
    EXPECT_EQ(named::CheckObjectDirectory(&why), named::kErrAccessDenied);
    EXPECT_EQ(why, "it belongs to the account 65534, not to this one (0), and not to the group kq5qv");
  }
  for (const Case& c : cases) {
    setenv("KQ5QV_OBJDIR", c.path.c_str(), 1);
    EXPECT_EQ(named::CheckObjectDirectory(&why), named::kErrAccessDenied) << c.path;
    EXPECT_EQ(why, c.why) << c.path;
  }
}

TEST_F(NamedTest, AMissingDirectoryIsMadePrivate) {
  std::string sub = dir_.Path("objects");
  setenv("KQ5QV_OBJDIR", sub.c_str(), 1);
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateMutex("Z", &h), named::kOk);
  struct stat st;
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  named::CloseHandle(h);
}

TEST_F(NamedTest, NamesAreFileNamesOfTheDirectory) {
  struct Case {
    std::string name;
    int want;
  } cases[] = {
      {"", named::kErrInvalidName},
      {"a/b", named::kErrInvalidName},
      {".hidden", named::kErrInvalidName},
      {"..", named::kErrInvalidName},
      {std::string(155, 'N'), named::kOk},
      {std::string(156, 'N'), named::kErrFilenameTooLong},
  };
  for (const Case& c : cases) {
    named::Handle* h = nullptr;
    EXPECT_EQ(named::CreateMutex(c.name.c_str(), &h), c.want) << c.name;
    named::CloseHandle(h);
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(NamedTest, NoRoomGivesTheCommitmentLimitAndLeavesNothing) {
  named::Handle* h = nullptr;
  EXPECT_EQ(named::CreateMapping("HUGE", uint64_t{1} << 52, &h), named::kErrCommitmentLimit);
  EXPECT_EQ(h, nullptr);
  EXPECT_TRUE(Files().empty());
  EXPECT_EQ(named::CreateMapping("EMPTY", 0, &h), named::kErrInvalidParameter);
}

// A reserved mapping holds its header page alone; commits add exactly the
// pages asked for; only written pages count as data.
TEST_F(NamedTest, AReservedMappingTakesMemoryAsItIsCommitted) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t size = uint64_t{64} << 20;
  auto held = [this](const char* name) {
    struct stat st;
    EXPECT_EQ(stat(ObjectPath(name).c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
  };
  named::Handle* h = nullptr;
  ASSERT_EQ(named::ReserveMapping("RES", size, &h), named::kOk);
  EXPECT_EQ(named::MappingSize(h), size);
  EXPECT_LE(held("RES"), page);
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ASSERT_EQ(named::DataRanges(h, &ranges), named::kOk);
  EXPECT_TRUE(ranges.empty());
  ASSERT_EQ(named::CommitMapping(h, 4 * page, uint64_t{1} << 20), named::kOk);
  EXPECT_GE(held("RES"), (uint64_t{1} << 20) + page);
  EXPECT_LE(held("RES"), (uint64_t{1} << 20) + 2 * page);
  // Committing again, or within what is committed, takes nothing more.
  ASSERT_EQ(named::CommitMapping(h, 4 * page, page), named::kOk);
  EXPECT_LE(held("RES"), (uint64_t{1} << 20) + 2 * page);
  void* v = nullptr;
  ASSERT_EQ(named::MapView(h, true, 0, 0, &v), named::kOk);
  static_cast<char*>(v)[5 * page + 7] = 'x';
  ASSERT_EQ(named::DataRanges(h, &ranges), named::kOk);
  // The written page, within the committed bytes (a file system may tell
  // the whole of a committed stretch once a page of it was written).
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_LE(ranges[0].first, 5 * page);
  EXPECT_GE(ranges[0].first, 4 * page);
  EXPECT_GE(ranges[0].second, 6 * page);
  EXPECT_LE(ranges[0].second, 4 * page + (uint64_t{1} << 20));
  // A range beyond the mapping, and a handle that may only read.
  EXPECT_EQ(named::CommitMapping(h, size - 10, 11), named::kErrInvalidParameter);
  named::Handle* r = nullptr;
  ASSERT_EQ(named::OpenMapping("RES", false, &r), named::kOk);
  EXPECT_EQ(named::CommitMapping(r, 0, page), named::kErrAccessDenied);
  named::CloseHandle(r);
  named::UnmapView(v);
  named::CloseHandle(h);
  // A mapping made by CreateMapping holds all of its memory.
  ASSERT_EQ(named::CreateMapping("FULL", 1 << 20, &h), named::kOk);
  EXPECT_GE(held("FULL"), uint64_t{1} << 20);
  named::CloseHandle(h);
  EXPECT_TRUE(Files().empty());
}

// Bytes written through the file land where a view shows them, the
// header page not counted; a range beyond the mapping and a read-only
// handle are refused and change nothing.
TEST_F(NamedTest, WriteMappingShowsInEveryView) {
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t size = 4 * page;
  named::Handle* h = nullptr;
  ASSERT_EQ(named::CreateMapping("WRT", size, &h), named::kOk);
  void* v = nullptr;
  ASSERT_EQ(named::MapView(h, true, 0, 0, &v), named::kOk);
  const char* view = static_cast<const char*>(v);
  // Across a page boundary, and at the very end.
  ASSERT_EQ(named::WriteMapping(h, page - 2, "abcd", 4), named::kOk);
  EXPECT_EQ(std::string(view + page - 3, 6), std::string("\0abcd\0", 6));
  ASSERT_EQ(named::WriteMapping(h, size - 1, "z", 1), named::kOk);
  EXPECT_EQ(view[size - 1], 'z');
  EXPECT_EQ(named::WriteMapping(h, size, "", 0), named::kOk);
  EXPECT_EQ(named::WriteMapping(h, size - 1, "yy", 2), named::kErrInvalidParameter);
  EXPECT_EQ(named::WriteMapping(h, size + 1, "", 0), named::kErrInvalidParameter);
  EXPECT_EQ(view[size - 1], 'z');
  named::Handle* r = nullptr;
  ASSERT_EQ(named::OpenMapping("WRT", false, &r), named::kOk);
  EXPECT_EQ(named::WriteMapping(r, 0, "q", 1), named::kErrAccessDenied);
  EXPECT_EQ(view[0], '\0');
  named::CloseHandle(r);
  named::UnmapView(v);
  named::CloseHandle(h);
  EXPECT_TRUE(Files().empty());
}

TEST_F(NamedTest, MutexIsRecursiveAndOwnedByItsThread) {
  named::Handle* m = nullptr;
  ASSERT_EQ(named::CreateMutex("REC", &m), named::kOk);
  EXPECT_EQ(named::ReleaseMutex(m), named::kErrNotOwner);
  EXPECT_EQ(named::WaitMutex(m, named::kInfinite, nullptr), named::kOk);
  EXPECT_EQ(named::WaitMutex(m, 0, nullptr), named::kOk);
  EXPECT_EQ(named::ReleaseMutex(m), named::kOk);
  EXPECT_EQ(named::ReleaseMutex(m), named::kOk);
  EXPECT_EQ(named::ReleaseMutex(m), named::kErrNotOwner);
  named::CloseHandle(m);
}

TEST_F(NamedTest, FiniteWaitOnAHeldMutexTimesOutAndADeadOwnersMutexIsAcquired) {
  named::Handle* m = nullptr;
  ASSERT_EQ(named::CreateMutex("FPTEST", &m), named::kOk);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = Child([&] {
    named::Handle* h = nullptr;
    if (named::OpenMutex("FPTEST", &h) != named::kOk || named::WaitMutex(h, named::kInfinite, nullptr) != 0) return 1;
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) return 1;
    pause();
    return 0;
  });
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  bool abandoned = true;
  for (uint32_t timeout : {0u, 100u}) {
    EXPECT_EQ(named::WaitMutex(m, timeout, &abandoned), named::kErrWaitTimeout) << timeout;
    EXPECT_FALSE(abandoned);
  }
  kill(pid, SIGKILL);
  WaitStatus(pid);
  EXPECT_EQ(named::WaitMutex(m, 1000, &abandoned), named::kOk);
  EXPECT_TRUE(abandoned);
  EXPECT_EQ(named::ReleaseMutex(m), named::kOk);
  EXPECT_EQ(named::WaitMutex(m, 0, &abandoned), named::kOk);
  EXPECT_FALSE(abandoned);
  named::ReleaseMutex(m);
  named::CloseHandle(m);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(NamedTest, OneSetWakesExactlyOneOfTwoWaitingProcesses) {
  named::Handle* e = nullptr;
  ASSERT_EQ(named::CreateEvent("WAKE", false, false, &e), named::kOk);
  auto waiter = [] {
    named::Handle* h = nullptr;
    if (named::OpenEvent("WAKE", &h) != named::kOk) return 3;
    int rc = named::WaitEvent(h, 10000);
    return rc == named::kOk ? 0 : 1;
  };
  pid_t a = Child(waiter);
  pid_t b = Child(waiter);
  SleepMs(200);
  ASSERT_EQ(named::SetEvent(e), named::kOk);
  int code_first = -1;
  pid_t other = 0;
  for (int waited = 0; other == 0 && waited < 2000; waited += 10) {
    if (Ended(a, &code_first)) other = b;
    else if (Ended(b, &code_first)) other = a;
    else SleepMs(10);
  }
  ASSERT_NE(other, 0) << "no waiter woke";
  EXPECT_EQ(code_first, 0);
  int code_other = -1;
  EXPECT_FALSE(EndsWithin(other, 300, &code_other)) << "a second waiter woke";
  ASSERT_EQ(named::SetEvent(e), named::kOk);
  ASSERT_TRUE(EndsWithin(other, 2000, &code_other));
  EXPECT_EQ(code_other, 0);
  // Both sets were consumed.
  EXPECT_EQ(named::WaitEvent(e, 0), named::kErrWaitTimeout);
  named::CloseHandle(e);
}

TEST_F(NamedTest, ASetNobodyWaitedForIsConsumedByTheNextWaitOnly) {
  named::Handle* e = nullptr;
  ASSERT_EQ(named::CreateEvent("AUTO", false, false, &e), named::kOk);
  EXPECT_EQ(named::WaitEvent(e, 0), named::kErrWaitTimeout);
  named::SetEvent(e);
  named::SetEvent(e);  // an event, not a count
  EXPECT_EQ(named::WaitEvent(e, 50), named::kOk);
  EXPECT_EQ(named::WaitEvent(e, 50), named::kErrWaitTimeout);
  named::CloseHandle(e);

  named::Handle* m = nullptr;
  ASSERT_EQ(named::CreateEvent("MANUAL", true, true, &m), named::kOk);
  EXPECT_EQ(named::WaitEvent(m, 0), named::kOk);
  EXPECT_EQ(named::WaitEvent(m, 0), named::kOk);
  named::ResetEvent(m);
  EXPECT_EQ(named::WaitEvent(m, 0), named::kErrWaitTimeout);
  named::CloseHandle(m);
}

void NoteSignal(int) {}

TEST_F(NamedTest, ASignalHandlerEndsAnEventWait) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = NoteSignal;  // no SA_RESTART
  struct sigaction old;
  sigaction(SIGUSR1, &sa, &old);
  named::Handle* e = nullptr;
  ASSERT_EQ(named::CreateEvent("SIG", false, false, &e), named::kOk);
  pid_t parent = getpid();
  // Several signals, so that one comes while the parent waits.
  pid_t pid = Child([parent] {
    for (int i = 0; i < 20; ++i) {
      SleepMs(100);
      kill(parent, SIGUSR1);
    }
    return 0;
  });
  EXPECT_EQ(named::WaitEvent(e, 10000), named::kWaitInterrupted);
  kill(pid, SIGKILL);
  WaitStatus(pid);
  sigaction(SIGUSR1, &old, nullptr);
  named::CloseHandle(e);
}

TEST(NamedErrors, ErrnoMapsToTheWin32Numbers) {
  struct Case {
    int err;
    int want;
  } cases[] = {{0, 0}, {ENOENT, 2}, {EACCES, 5}, {ENOMEM, 8}, {EEXIST, 183}, {ETIMEDOUT, 258}, {ENOSPC, 1455},
               {EIO, 31}};
  for (const Case& c : cases) EXPECT_EQ(named::ErrorFromErrno(c.err), c.want) << c.err;
}

}  // namespace
