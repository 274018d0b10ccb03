// The cache-file migration: old files written here byte by byte at the
// offsets of the old layouts, the converted files compared byte by byte
// with images built from the current layout's offsets; the undo of every
// failure, and the test-file writer.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "os/sys_calls.h"
#include "tests/support/temp_dir.h"
#include "tools/qvupd720/cache_migration.h"

namespace {

using Bytes = std::vector<unsigned char>;
using vkttest::ReadFile;
using vkttest::WriteFile;

// Little-endian values and texts at offsets of a file image.
void Put16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<unsigned char>(v);
  (*b)[at + 1] = static_cast<unsigned char>(v >> 8);
}
void Put32(Bytes* b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void PutText(Bytes* b, size_t at, const std::string& text) {
  std::memcpy(b->data() + at, text.data(), text.size());
}

// A 7.1.x super block: 8244 bytes.
Bytes Super71() {
  Bytes b(8244, 0);
  Put16(&b, 0, 1);        // key flag
  Put16(&b, 2, 0);        // key position
  Put16(&b, 4, 12);       // key SQL type
  PutText(&b, 6, "SELECT TXT,K, A FROM T ORDER BY K FOR READ ONLY");
  PutText(&b, 1030, "K");
  PutText(&b, 1030 + 31, "A");
  PutText(&b, 1805, "VARCHAR(10)");
  PutText(&b, 1805 + 255, "INTEGER");
  Put16(&b, 8180, 12);
  Put16(&b, 8180 + 2, 4);
  Put16(&b, 8230, 34);    // code page value
  Put16(&b, 8232, 850);   // second code page: not carried over
  PutText(&b, 8234, "YN");
  return b;
}

// Two 7.1.x inodes: a row, and one of all 0xFF bytes.
Bytes Inodes71() {
  Bytes b(112, 0);
  Put32(&b, 0, 7);
  Put16(&b, 4, 3);
  Put16(&b, 6, 2);
  Put16(&b, 4 + 2 * 24, 9);
  std::memset(b.data() + 56, 0xFF, 56);
  return b;
}

// The new super block of Super71 with the data file of `data_size` bytes
// and two inodes; create_time is taken from `actual`.
Bytes Expected71(const Bytes& actual, uint32_t data_size) {
  Bytes b(13820, 0);
  PutText(&b, 0, std::string("\x43\x19\x01\x00", 4));  // 72003
  std::memcpy(b.data() + 4, actual.data() + 4, 4);
  Put16(&b, 8, 1);
  Put16(&b, 10, 0);
  Put16(&b, 12, 12);
  PutText(&b, 14, "SELECT TXT,K, A FROM T ORDER BY K FOR READ ONLY");
  PutText(&b, 1038, "K");
  PutText(&b, 1038 + 256, "A");
  PutText(&b, 7438, "VARCHAR(10)");
  PutText(&b, 7438 + 129, "INTEGER");
  Put16(&b, 10664, 12);
  Put16(&b, 10664 + 2, 4);
  Put16(&b, 10714, 34);
  PutText(&b, 10718, "YN");
  Put32(&b, 13752, 128);  // inode_area_size
  Put32(&b, 13756, 2);    // inode_count
  Put32(&b, 13764, data_size);
  Put32(&b, 13768, data_size);
  return b;
}

Bytes ExpectedInodes() {
  Bytes b(128, 0);
  Put16(&b, 0, 0);
  Put32(&b, 4, 0);
  Put32(&b, 8, 7);
  Put16(&b, 12, 3);
  Put16(&b, 14, 2);
  Put16(&b, 12 + 2 * 24, 9);
  Put32(&b, 64 + 4, 1);
  Put32(&b, 64 + 8, 0xFFFFFFFF);
  for (int j = 0; j < 25; ++j) Put16(&b, 64 + 12 + 2 * j, 0xFFFF);
  return b;
}

// A 7.2 GA super block with every field set.
Bytes Super72() {
  Bytes b(8944, 0);
  Put32(&b, 0, 72001);
  Put32(&b, 4, 12345);
  Put16(&b, 8, 1);
  Put16(&b, 10, 0);
  Put16(&b, 12, 1);
  PutText(&b, 14, "SELECT TXT,ID FROM T2 ORDER BY ID FOR READ ONLY");
  PutText(&b, 1038, "ID");
  PutText(&b, 1038 + 24 * 31, std::string(30, 'c'));
  PutText(&b, 1813, "CHAR(9)");
  Put16(&b, 8188, 1);
  Put16(&b, 8188 + 48, 8);
  Put16(&b, 8238, 34);
  Put16(&b, 8240, 1252);
  PutText(&b, 8242, "YYNNNNNNNN");  // ten bytes without a NUL
  PutText(&b, 8252, "PRICE");
  PutText(&b, 8252 + 19 * 31, "LAST");
  Put16(&b, 8872, 0x03);
  Put16(&b, 8874, 0xABCD);  // reserved: not read
  Put32(&b, 8876, 640);
  Put32(&b, 8880, 10);
  Put16(&b, 8884, 50);
  Put16(&b, 8886, 1);
  Put32(&b, 8888, 300);
  for (int a = 0; a < 5; ++a) Put32(&b, 8892 + 4 * a, 1000u + a);
  for (int a = 0; a < 5; ++a) Put32(&b, 8912 + 4 * a, 10u + a);
  Put16(&b, 8932, 50);
  Put16(&b, 8934, 2);
  Put32(&b, 8936, 4096);
  Put32(&b, 8940, 65536);
  return b;
}

Bytes Expected72(const Bytes& actual) {
  Bytes b(13820, 0);
  Put32(&b, 0, 72003);
  std::memcpy(b.data() + 4, actual.data() + 4, 4);
  Put16(&b, 8, 1);
  Put16(&b, 10, 0);
  Put16(&b, 12, 1);
  PutText(&b, 14, "SELECT TXT,ID FROM T2 ORDER BY ID FOR READ ONLY");
  PutText(&b, 1038, "ID");
  PutText(&b, 1038 + 24 * 256, std::string(30, 'c'));
  PutText(&b, 7438, "CHAR(9)");
  Put16(&b, 10664, 1);
  Put16(&b, 10664 + 48, 8);
  Put16(&b, 10714, 34);
  Put16(&b, 10716, 1252);
  PutText(&b, 10718, "YYNNNNNNNN");
  PutText(&b, 10728, "PRICE");
  PutText(&b, 10728 + 19 * 151, "LAST");
  Put16(&b, 13748, 0x03);
  Put32(&b, 13752, 640);
  Put32(&b, 13756, 10);
  Put16(&b, 13760, 50);
  Put16(&b, 13762, 1);
  Put32(&b, 13764, 300);
  for (int a = 0; a < 5; ++a) Put32(&b, 13768 + 4 * a, 1000u + a);
  for (int a = 0; a < 5; ++a) Put32(&b, 13788 + 4 * a, 10u + a);
  Put16(&b, 13808, 50);
  Put16(&b, 13810, 2);
  Put32(&b, 13812, 4096);
  Put32(&b, 13816, 65536);
  return b;
}

const Bytes kData = {'K', '1', '4', '2', 'x', 'y', 'z'};

// One index's directory and a context naming it.
class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ResetMigProcess();
    vktSysSwap(nullptr);
    std::snprintf(ctx_.index_dir, sizeof ctx_.index_dir, "%s/", dir_.path().c_str());
    ctx_.index_name = "DOC1";
  }
  void TearDown() override {
    vktSysSwap(nullptr);
    ResetMigProcess();
  }
  std::string F(const char* leaf) const { return dir_.Path(std::string("DOC1.SHM") + leaf); }
  void Write71(bool with_data = true) {
    WriteFile(F("83"), Super71());
    WriteFile(F("73"), Inodes71());
    if (with_data) WriteFile(F("68"), kData);
  }
  // Runs the upgrade; the error's code and text (code 1: none).
  std::pair<int, std::string> Upgrade() {
    testing::internal::CaptureStdout();
    std::pair<int, std::string> r{1, ""};
    try {
      upgrade_index_cache(&ctx_);
    } catch (const MIG_ERROR& e) {
      r = {e.code, e.text};
    }
    out_ = testing::internal::GetCapturedStdout();
    return r;
  }
  std::vector<std::string> Files() const { return vkttest::ListDir(dir_.path()); }

  vkttest::TempDir dir_;
  MIG_CONTEXT ctx_;
  std::string out_;
};

TEST_F(CacheTest, Release71BecomesTheCurrentLayout) {
  Write71();
  std::time_t before = std::time(nullptr);
  auto r = Upgrade();
  ASSERT_EQ(1, r.first) << r.second;
  Bytes s = ReadFile(F("83"));
  ASSERT_EQ(13820u, s.size());
  EXPECT_EQ(vkttest::ToHex(Expected71(s, 7)), vkttest::ToHex(s));
  int32_t created = static_cast<int32_t>(s[4] | s[5] << 8 | s[6] << 16 | s[7] << 24);
  EXPECT_GE(created, static_cast<int32_t>(before));
  EXPECT_EQ(vkttest::ToHex(ExpectedInodes()), vkttest::ToHex(ReadFile(F("73"))));
  EXPECT_EQ(kData, ReadFile(F("97")));
  EXPECT_EQ((std::vector<std::string>{"DOC1.SHM73", "DOC1.SHM83", "DOC1.SHM97"}), Files());
  EXPECT_EQ("Upgrading Index DOC1.\nIndex DOC1 is LMT Version 7.1.x.\n", out_);
}

TEST_F(CacheTest, Release72GAConvertsOnlyTheSuperBlock) {
  WriteFile(F("83"), Super72());
  Bytes inodes(640, 0x5A), area_a(1000, 'a'), area_b(1001, 'b');
  WriteFile(F("73"), inodes);
  WriteFile(F("97"), area_a);
  WriteFile(F("98"), area_b);
  auto r = Upgrade();
  ASSERT_EQ(1, r.first) << r.second;
  Bytes s = ReadFile(F("83"));
  EXPECT_EQ(vkttest::ToHex(Expected72(s)), vkttest::ToHex(s));
  EXPECT_EQ(inodes, ReadFile(F("73")));
  EXPECT_EQ(area_a, ReadFile(F("97")));
  EXPECT_EQ(area_b, ReadFile(F("98")));
  EXPECT_EQ(4u, Files().size());
  EXPECT_EQ("Upgrading Index DOC1.\nIndex DOC1 is LMT Version 7.2 GA.\n", out_);
}

TEST_F(CacheTest, ALongTypeDeclarationIsCutAndReported) {
  Bytes old = Super71();
  PutText(&old, 1805 + 2 * 255, std::string(200, 't'));
  WriteFile(F("83"), old);
  WriteFile(F("73"), Inodes71());
  WriteFile(F("68"), kData);
  ASSERT_EQ(1, Upgrade().first);
  Bytes s = ReadFile(F("83"));
  EXPECT_EQ(std::string(128, 't'), std::string(reinterpret_cast<char*>(&s[7438 + 2 * 129])));
  EXPECT_NE(std::string::npos, out_.find("type declaration of column 2 of index DOC1"));
}

// Failures: the error, and the files as they were before.
TEST_F(CacheTest, FailuresRestoreTheFiles) {
  struct Case {
    const char* name;
    Bytes super;       // S as written; empty: none
    bool with_data;
    bool leftover;     // an S.sav71 of an earlier run
    const char* text;  // with %s for the directory
  };
  Bytes wrong(8245, 0x11);
  const Case cases[] = {
      {"wrong size", wrong, true, false,
       "SUPERBLOCK-input-file %s/DOC1.SHM83 has wrong size 8245, should be 8244 for "
       "7.1.x-Indices or 8944 for 7.2GA-Indices\n"},
      {"missing data file", Super71(), false, false,
       "Error saving %s/DOC1.SHM68 to %s/DOC1.SHM97\nError 2: File or path not found\n"},
      {"no super block", Bytes(), true, false,
       "Error saving %s/DOC1.SHM83.sav71 to %s/DOC1.SHM83\nError 2: File or path not found\n"},
      {"leftover backup", Super71(), true, true,
       "Error saving %s/DOC1.SHM83 to %s/DOC1.SHM83.sav71\nError 17: File already exists\n"},
  };
  for (const Case& c : cases) {
    vkttest::RemoveTree(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    if (!c.super.empty()) WriteFile(F("83"), c.super);
    WriteFile(F("73"), Inodes71());
    if (c.with_data) WriteFile(F("68"), kData);
    Bytes backup(8244, 0x22);
    if (c.leftover) WriteFile(F("83.sav71"), backup);
    Mig().trace = true;
    auto r = Upgrade();
    Mig().trace = false;
    std::string d = dir_.path();
    std::string text = c.text;
    for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, d);
    EXPECT_EQ(kMigFileError, r.first) << c.name;
    EXPECT_EQ(text, r.second) << c.name;
    EXPECT_NE(std::string::npos, out_.find("TRACE: UnDoing SUPERBLOCK-Changes\n")) << c.name;
    // The undo of a leftover backup puts the backup back in place.
    if (c.leftover) {
      EXPECT_EQ(backup, ReadFile(F("83"))) << c.name;
    } else if (!c.super.empty()) {
      EXPECT_EQ(c.super, ReadFile(F("83"))) << c.name;
    }
    EXPECT_EQ(Inodes71(), ReadFile(F("73"))) << c.name;
    for (const std::string& f : Files()) {
      EXPECT_EQ(std::string::npos, f.find(".sav71")) << c.name << ": " << f;
      EXPECT_NE("DOC1.SHM97", f) << c.name;
    }
  }
}

// The file calls, with one of them made to fail.
struct Fault {
  int nth = 0;            // fail the nth counted call (0: none)
  int err = EIO;
  unsigned kinds = ~0u;   // which calls count
  int count = 0;
  bool short_super = false;  // a write of a super block stops halfway
  int super_writes = 0;
  int short_at = 1;          // which super block write is short
};
Fault g_fault;
enum : unsigned { kOpen = 1, kRead = 2, kWrite = 4, kFsync = 8, kClose = 16, kRename = 32, kUnlink = 64 };

bool Hit(unsigned kind) {
  if ((g_fault.kinds & kind) == 0) return false;
  return ++g_fault.count == g_fault.nth;
}
int FOpen(const char* p, int f, mode_t m) {
  if (Hit(kOpen)) return errno = g_fault.err, -1;
  return vktSysReal().open(p, f, m);
}
ssize_t FRead(int fd, void* b, size_t n) {
  if (Hit(kRead)) return errno = g_fault.err, -1;
  return vktSysReal().read(fd, b, n);
}
ssize_t FWrite(int fd, const void* b, size_t n) {
  if (g_fault.short_super && n == 13820 && ++g_fault.super_writes == g_fault.short_at) {
    return vktSysReal().write(fd, b, 100);
  }
  if (g_fault.short_super && n == 13720) return errno = ENOSPC, -1;
  if (Hit(kWrite)) return errno = g_fault.err, -1;
  return vktSysReal().write(fd, b, n);
}
int FFsync(int fd) {
  if (Hit(kFsync)) return errno = g_fault.err, -1;
  return vktSysReal().fsync(fd);
}
int FClose(int fd) {
  int r = vktSysReal().close(fd);
  if (Hit(kClose)) return errno = g_fault.err, -1;
  return r;
}
int FRename(const char* a, const char* b) {
  if (Hit(kRename)) return errno = g_fault.err, -1;
  return vktSysReal().rename(a, b);
}
int FUnlink(const char* p) {
  if (Hit(kUnlink)) return errno = g_fault.err, -1;
  return vktSysReal().unlink(p);
}
// The real table with the calls above in place of their own.
VktSysTable FaultTable() {
  VktSysTable t = vktSysReal();
  t.open = FOpen;
  t.read = FRead;
  t.write = FWrite;
  t.fsync = FFsync;
  t.close = FClose;
  t.rename = FRename;
  t.unlink = FUnlink;
  return t;
}
const VktSysTable kFaultOps = FaultTable();

TEST_F(CacheTest, AShortSuperBlockWriteRestoresTheFiles) {
  // The first write of the super block (region 1), and its rewrite with
  // the inode count (region 2).
  for (int at : {1, 2}) {
    vkttest::RemoveTree(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    Write71();
    g_fault = Fault();
    g_fault.short_super = true;
    g_fault.short_at = at;
    vktSysSwap(&kFaultOps);
    auto r = Upgrade();
    vktSysSwap(nullptr);
    EXPECT_EQ(kMigFileError, r.first) << at;
    EXPECT_EQ("Error writing SUPERBLOCK-data to " + F("83") + "\nError 28: No space left on device\n",
              r.second)
        << at;
    EXPECT_EQ(Super71(), ReadFile(F("83"))) << at;
    EXPECT_EQ(Inodes71(), ReadFile(F("73"))) << at;
    EXPECT_EQ(kData, ReadFile(F("68"))) << at;
    EXPECT_EQ(3u, Files().size()) << at;
  }
}

TEST_F(CacheTest, AFailedFirstMoveNeverDeletesTheSuperBlock) {
  // A move that fails for another reason than an existing backup: S stays,
  // and the undo's own failure is what the run reports.
  Write71();
  g_fault = Fault();
  g_fault.nth = 1;
  g_fault.err = EACCES;
  g_fault.kinds = kRename;
  vktSysSwap(&kFaultOps);
  auto r = Upgrade();
  vktSysSwap(nullptr);
  EXPECT_EQ(kMigFileError, r.first);
  EXPECT_EQ("Error saving " + F("83.sav71") + " to " + F("83") + "\nError 2: File or path not found\n",
            r.second);
  EXPECT_EQ(Super71(), ReadFile(F("83")));
}

TEST_F(CacheTest, AFailedInodeMoveRestoresTheSuperBlock) {
  WriteFile(F("83"), Super71());
  WriteFile(F("68"), kData);
  auto r = Upgrade();
  EXPECT_EQ(kMigFileError, r.first);
  EXPECT_EQ("Error saving " + F("73") + " to " + F("73.sav71") + "\nError 2: File or path not found\n",
            r.second);
  EXPECT_EQ(Super71(), ReadFile(F("83")));
  EXPECT_EQ((std::vector<std::string>{"DOC1.SHM68", "DOC1.SHM83"}), Files());
}

// Every file call of a 7.1.x upgrade failing in turn: the run either
// completes or ends with an error, and no byte of the old files is lost:
// each is under its own name or its backup's (a failed undo leaves it
// there), never half-converted in place of both.
TEST_F(CacheTest, EveryFailingCallLeavesTheOldFilesWhole) {
  for (int nth = 1;; ++nth) {
    vkttest::RemoveTree(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    Write71();
    g_fault = Fault();
    g_fault.nth = nth;
    vktSysSwap(&kFaultOps);
    auto r = Upgrade();
    vktSysSwap(nullptr);
    if (r.first == 1 && g_fault.count < nth) break;  // no call left to fail
    if (r.first == 1) {
      Bytes s = ReadFile(F("83"));
      EXPECT_EQ(vkttest::ToHex(Expected71(s, 7)), vkttest::ToHex(s)) << nth;
      EXPECT_EQ(ExpectedInodes(), ReadFile(F("73"))) << nth;
      EXPECT_EQ(kData, ReadFile(F("97"))) << nth;
      continue;
    }
    EXPECT_EQ(kMigFileError, r.first) << nth;
    auto either = [&](const char* a, const char* b, const Bytes& want) {
      bool at_a = vkttest::Exists(F(a)) && ReadFile(F(a)) == want;
      bool at_b = vkttest::Exists(F(b)) && ReadFile(F(b)) == want;
      EXPECT_TRUE(at_a || at_b) << nth << ": " << a << " " << r.second;
    };
    either("83", "83.sav71", Super71());
    either("73", "73.sav71", Inodes71());
    either("68", "97", kData);
  }
}

TEST_F(CacheTest, AnIdentifierWithASeparatorNamesNoFileOutsideItsDirectory) {
  // The catalogue's identifier "../DOC1" would name the files of DOC1 in
  // the parent of the index directory.
  std::string sub = dir_.Path("idx");
  mkdir(sub.c_str(), 0700);
  std::snprintf(ctx_.index_dir, sizeof ctx_.index_dir, "%s/", sub.c_str());
  ctx_.index_name = "../DOC1";
  Write71();
  auto r = Upgrade();
  EXPECT_EQ(kMigFileError, r.first);
  EXPECT_EQ("The identifier ../DOC1 of an index in " + sub + "/ holds a " + "separator\n", r.second);
  EXPECT_EQ(Super71(), ReadFile(F("83")));
  EXPECT_EQ(Inodes71(), ReadFile(F("73")));
  EXPECT_EQ(kData, ReadFile(F("68")));
  testing::internal::CaptureStdout();
  std::pair<int, std::string> x{1, ""};
  try {
    write_test_files(&ctx_);
  } catch (const MIG_ERROR& e) {
    x = {e.code, e.text};
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kMigFileError, x.first);
  EXPECT_FALSE(vkttest::Exists(F("83-71")));
}

// A kill of the tool before any file call of a 7.1.x upgrade: later runs
// of the tool bring the index to the current layout (the first of them may
// only put the old files back), and never leave old and new files mixed.
int g_kill_at = 0;
int g_calls = 0;
void KillHere() {
  if (++g_calls == g_kill_at) ::_exit(0);
}
int KOpen(const char* p, int f, mode_t m) { return KillHere(), vktSysReal().open(p, f, m); }
ssize_t KRead(int fd, void* b, size_t n) { return KillHere(), vktSysReal().read(fd, b, n); }
ssize_t KWrite(int fd, const void* b, size_t n) {
  return KillHere(), vktSysReal().write(fd, b, n);
}
int KFstat(int fd, struct stat* st) { return KillHere(), vktSysReal().fstat(fd, st); }
int KFsync(int fd) { return KillHere(), vktSysReal().fsync(fd); }
int KClose(int fd) { return KillHere(), vktSysReal().close(fd); }
int KRename(const char* a, const char* b) {
  return KillHere(), vktSysReal().rename(a, b);
}
int KUnlink(const char* p) { return KillHere(), vktSysReal().unlink(p); }
int KLstat(const char* p, struct stat* st) { return KillHere(), vktSysReal().lstat(p, st); }
// The real table with the calls the migration makes killing in turn.
VktSysTable KillTable() {
  VktSysTable t = vktSysReal();
  t.open = KOpen;
  t.read = KRead;
  t.write = KWrite;
  t.fstat = KFstat;
  t.fsync = KFsync;
  t.close = KClose;
  t.rename = KRename;
  t.unlink = KUnlink;
  t.lstat = KLstat;
  return t;
}
const VktSysTable kKillOps = KillTable();

TEST_F(CacheTest, AKillAtAnyFileCallLeavesAnIndexTheNextRunsComplete) {
  for (int at = 1;; ++at) {
    vkttest::RemoveTree(dir_.path());
    mkdir(dir_.path().c_str(), 0700);
    Write71();
    std::fflush(stdout);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      g_kill_at = at;
      vktSysSwap(&kKillOps);
      try {
        upgrade_index_cache(&ctx_);
      } catch (...) {
      }
      ::_exit(1);  // ran to its end: no call left to kill at
    }
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 1) break;
    std::string errors;
    bool migrated = false;
    for (int run = 0; run < 3 && !migrated; ++run) {
      auto r = Upgrade();
      migrated = r.first == 1;
      errors += r.second;
      // An index that is already converted reads as a super block of the
      // wrong size: it stays as it is.
      if (r.second.find("has wrong size 13820") != std::string::npos) break;
    }
    Bytes s = ReadFile(F("83"));
    if (s.size() != 13820u) {
      ADD_FAILURE() << "kill at call " << at << ": " << errors;
      continue;
    }
    EXPECT_EQ(vkttest::ToHex(Expected71(s, 7)), vkttest::ToHex(s)) << at << ": " << errors;
    EXPECT_EQ(vkttest::ToHex(ExpectedInodes()), vkttest::ToHex(ReadFile(F("73")))) << at;
    EXPECT_EQ(kData, ReadFile(F("97"))) << at;
    EXPECT_FALSE(vkttest::Exists(F("68"))) << at;
    EXPECT_FALSE(vkttest::Exists(F("83.sav71"))) << at;
  }
}

TEST_F(CacheTest, TestFilesOfTheOldLayouts) {
  testing::internal::CaptureStdout();
  write_test_files(&ctx_);
  std::string out = testing::internal::GetCapturedStdout();
  std::string s = F("83");
  EXPECT_EQ("Testfile " + s + "-71 for SUPERBLOCK71 written,\n\t8244(8244*1) bytes\n" +
                "Testfile " + s + "-720 for SUPERBLOCK720 written,\n\t8944(8944*1) bytes\n" +
                "Testfile " + F("73") + " for INODE71 written,\n\t616(56*11) bytes\n" +
                "Testfile " + F("68") + " for DATA written,\n\t25 bytes\n",
            out);
  Bytes s71 = ReadFile(s + "-71"), s72 = ReadFile(s + "-720");
  Bytes i = ReadFile(F("73")), d = ReadFile(F("68"));
  ASSERT_EQ(8244u, s71.size());
  ASSERT_EQ(8944u, s72.size());
  ASSERT_EQ(616u, i.size());
  EXPECT_EQ("This is the DATA-Testfile", std::string(d.begin(), d.end()));
  struct Field {
    const Bytes* file;
    size_t at;
    const char* hex;
  };
  const Field fields[] = {
      {&s71, 0, "01 00 11 00 2a 00 54 68 69 73"},  // 1, 17, 42, "This"
      {&s71, 1030, "54 65 73 74 2d 43 6f 6c 75 6d 6e 20 30 00"},  // "Test-Column 0"
      {&s71, 1805 + 24 * 255, "54 79 70 65"},  // "Type" of column 24
      {&s71, 8180 + 2 * 24, "30 00"},          // SQL type 48
      {&s71, 8230, "b5 01 52 03 59 00"},       // 437, 850, "Y"
      {&s72, 0, "00 00 00 00 00 00 00 00 01 00 11 00 2a 00 54"},
      {&s72, 8238, "b5 01 52 03 59 00"},
      {&s72, 8252 + 19 * 31, "54 65 73 74 2d 4e 75 6d 65 72 69 63 2d 43 6f 6c 75 6d 6e 20 31 39 00"},
      {&s72, 8884, "0b 00 00 00"},
      {&i, 56 * 10, "00 00 00 00 01 00 02 00"},
      {&i, 56 * 10 + 4 + 2 * 24, "19 00 00 00"},
  };
  for (const Field& f : fields) {
    Bytes want = vkttest::Hex(f.hex);
    Bytes got(f.file->begin() + static_cast<long>(f.at),
              f.file->begin() + static_cast<long>(f.at + want.size()));
    EXPECT_EQ(vkttest::ToHex(want), vkttest::ToHex(got)) << f.at;
  }
}

TEST_F(CacheTest, TestFilesNeverReplaceAnIndexFile) {
  Bytes real_inodes(112, 0x33);
  WriteFile(F("73"), real_inodes);
  testing::internal::CaptureStdout();
  std::pair<int, std::string> r{1, ""};
  try {
    write_test_files(&ctx_);
  } catch (const MIG_ERROR& e) {
    r = {e.code, e.text};
  }
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(kMigFileError, r.first);
  EXPECT_EQ("Can't open INODE-Testfile " + F("73"), r.second);
  EXPECT_EQ(real_inodes, ReadFile(F("73")));
  EXPECT_FALSE(vkttest::Exists(F("68")));
}

TEST(ErrnoTextTest, PhrasesOfTheRuntimeErrors) {
  struct Case {
    int err;
    const char* text;
  };
  const Case cases[] = {
      {2, "Error 2: File or path not found\n"},      {9, "Error 9: Bad file number\n"},
      {13, "Error 13: File couldn't be accessed\n"}, {17, "Error 17: File already exists\n"},
      {22, "Error 22: Invalid chars, flags or mode\n"}, {24, "Error 24: Too many open files\n"},
      {28, "Error 28: No space left on device\n"},   {5, "Unknown error 5\n"},
  };
  for (const Case& c : cases) {
    MIG_CONTEXT ctx;
    std::snprintf(ctx.error_text, sizeof ctx.error_text, "X\n");
    append_errno_text(&ctx, c.err);
    EXPECT_EQ(std::string("X\n") + c.text, ctx.error_text);
  }
}

}  // namespace
