#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/read_cache.h"
#include "engine/base/stream.h"
#include "engine/base/sys_io.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Exists;
using vkttest::ListDir;
using vkttest::ReadFile;
using vkttest::TempDir;

std::vector<unsigned char> Pattern(size_t n) {
  std::vector<unsigned char> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<unsigned char>(i * 7 + i / 251);
  return v;
}

std::vector<unsigned char> ReadAll(const std::string& path) { return vkttest::ReadLogical(path); }

TEST(Stream, CreatingModeMakesAPieceDirectory) {
  TempDir d;
  std::string p = d.Path("f");
  EngineStream* s = vktStreamOpen(p.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vktStreamWrite("0123456789", 1, 10, s), 10u);
  EXPECT_EQ(vktStreamClose(s), 0);
  EXPECT_EQ(ListDir(p), std::vector<std::string>{"0000"});
  EXPECT_EQ(ReadFile(p + "/0000").size(), 10u);
  EXPECT_EQ(vktStreamRemove(p.c_str()), 0);
  EXPECT_FALSE(Exists(p));
}

TEST(Stream, PlainFilesReadAsPlain) {
  TempDir d;
  vkttest::WriteFile(d.Path("plain"), std::string("hello"));
  EXPECT_EQ(ReadAll(d.Path("plain")), (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}));
}

// A piece directory "f" of pieces a and b in d; its path.
std::string TwoPieces(const TempDir& d, const std::vector<unsigned char>& a,
                      const std::vector<unsigned char>& b) {
  std::string p = d.Path("f");
  EXPECT_EQ(mkdir(p.c_str(), 0777), 0);
  vkttest::WriteFile(p + "/0000", a);
  vkttest::WriteFile(p + "/0001", b);
  return p;
}

TEST(Stream, PiecesConcatenateUpToTheFirstGap) {
  TempDir d;
  auto a = Pattern(100), b = Pattern(30);
  const std::string p = TwoPieces(d, a, b);
  EngineStream* s = vktStreamOpen(p.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vktStreamSize(s), 130);
  EXPECT_EQ(vktStreamPieceSize(s), 100);
  ASSERT_EQ(vktStreamSeek(s, 100, 0), 0);
  unsigned char c;
  ASSERT_EQ(vktStreamRead(&c, 1, 1, s), 1u);
  EXPECT_EQ(c, b[0]);
  vktStreamClose(s);

  // 0000 and 0002 without 0001: piece 0000 alone.
  std::string q = d.Path("g");
  ASSERT_EQ(mkdir(q.c_str(), 0777), 0);
  vkttest::WriteFile(q + "/0000", a);
  vkttest::WriteFile(q + "/0002", b);
  EXPECT_EQ(ReadAll(q), a);

  // A directory without piece 0000 does not open for reading.
  std::string e = d.Path("empty");
  ASSERT_EQ(mkdir(e.c_str(), 0777), 0);
  EXPECT_EQ(vktStreamOpen(e.c_str(), "rb"), nullptr);
}

TEST(Stream, MissingPathsAndBadModes) {
  TempDir d;
  for (const char* mode : {"rb", "rb+", "ab"}) {
    EXPECT_EQ(vktStreamOpen(d.Path("none").c_str(), mode), nullptr) << mode;
    EXPECT_FALSE(Exists(d.Path("none")));
  }
  EXPECT_EQ(vktStreamOpen(d.Path("x").c_str(), "r"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

// Writes 5000 bytes under a file-size limit of 2048 bytes in a child.
TEST(Stream, RollsOverAtTheFileSizeLimit) {
  TempDir d;
  std::string p = d.Path("big");
  auto data = Pattern(5000);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {2048, 2048};
    setrlimit(RLIMIT_FSIZE, &rl);
    EngineStream* s = vktStreamOpen(p.c_str(), "wb");
    if (s == nullptr) _exit(3);
    if (vktStreamWrite(data.data(), 1, data.size(), s) != data.size()) _exit(4);
    if (vktStreamClose(s) != 0) _exit(5);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ListDir(p), (std::vector<std::string>{"0000", "0001", "0002"}));
  EXPECT_EQ(ReadFile(p + "/0000").size(), 2048u);
  EXPECT_EQ(ReadFile(p + "/0001").size(), 2048u);
  EXPECT_EQ(ReadFile(p + "/0002").size(), 904u);
  EXPECT_EQ(ReadAll(p), data);
  EXPECT_EQ(vktStreamRemove(p.c_str()), 0);
  EXPECT_TRUE(ListDir(d.path()).empty());
}

// Once fixed, the piece size never changes: a limit met at another length
// fails the write instead of shifting the later pieces.
TEST(Stream, FixedPieceSizeNeverChanges) {
  TempDir d;
  std::string p = d.Path("f");
  ASSERT_EQ(mkdir(p.c_str(), 0777), 0);
  vkttest::WriteFile(p + "/0000", Pattern(100));
  vkttest::WriteFile(p + "/0001", Pattern(10));
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {60, 60};
    setrlimit(RLIMIT_FSIZE, &rl);
    EngineStream* s = vktStreamOpen(p.c_str(), "ab");
    if (s == nullptr) _exit(3);
    auto more = Pattern(200);
    vktStreamWrite(more.data(), 1, more.size(), s);
    int flushed = vktStreamFlush(s);
    int err = vktStreamError(s);
    int closed = vktStreamClose(s);
    _exit(flushed == 0 || closed == 0 ? 4 : (err == EFBIG ? 0 : 5));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadFile(p + "/0000").size(), 100u);
  EXPECT_FALSE(Exists(p + "/0002"));
}

// ENOSPC while the device reports free space is the size limit: the piece
// takes what it can (found by bisection) and writing rolls over.
TEST(Stream, NoSpaceWithFreeClustersRollsOver) {
  TempDir d;
  std::string p = d.Path("f");
  auto data = Pattern(3000);
  EngineStream* s = vktStreamOpen(p.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  {
    // The first write fails; bisection then finds 3000 accepted.
    vkttest::FaultInjector fault(1, ENOSPC, vkttest::kFaultWrite);
    EXPECT_EQ(vktStreamWrite(data.data(), 1, data.size(), s), data.size());
    EXPECT_EQ(vktStreamClose(s), 0);
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(ReadAll(p), data);
}

TEST(Stream, WriteFailureIsSticky) {
  TempDir d;
  std::string p = d.Path("f");
  EngineStream* s = vktStreamOpen(p.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  auto data = Pattern(5000);
  {
    vkttest::FaultInjector fault(1, EIO, vkttest::kFaultWrite);
    EXPECT_LT(vktStreamWrite(data.data(), 1, data.size(), s), data.size());
  }
  EXPECT_EQ(vktStreamError(s), EIO);
  EXPECT_EQ(vktStreamWrite("x", 1, 1, s), 0u);
  EXPECT_EQ(vktStreamTell(s), -1);
  EXPECT_NE(vktStreamClose(s), 0);
}

TEST(Stream, SeekInsideTheReadAheadAndWriteThenRead) {
  TempDir d;
  std::string p = d.Path("f");
  auto data = Pattern(10000);
  EngineStream* w = vktStreamOpen(p.c_str(), "wb");
  ASSERT_NE(w, nullptr);
  ASSERT_EQ(vktStreamWrite(data.data(), 1, data.size(), w), data.size());
  ASSERT_EQ(vktStreamClose(w), 0);

  EngineStream* s = vktStreamOpen(p.c_str(), "rb+");
  ASSERT_NE(s, nullptr);
  unsigned char a[20], b[20];
  ASSERT_EQ(vktStreamRead(a, 1, 5, s), 5u);
  ASSERT_EQ(vktStreamSeek(s, 10, 1), 0);
  ASSERT_EQ(vktStreamRead(a, 1, 20, s), 20u);
  EXPECT_EQ(std::memcmp(a, data.data() + 15, 20), 0);
  EXPECT_EQ(vktStreamTell(s), 35);

  // Back inside the read-ahead: the bytes there; a write there lands there
  // and is what a later read of that place gives.
  ASSERT_EQ(vktStreamSeek(s, 3, 0), 0);
  EXPECT_EQ(vktStreamTell(s), 3);
  ASSERT_EQ(vktStreamRead(a, 1, 4, s), 4u);
  EXPECT_EQ(std::memcmp(a, data.data() + 3, 4), 0);
  ASSERT_EQ(vktStreamSeek(s, 2, 0), 0);
  ASSERT_EQ(vktStreamWrite("xy", 1, 2, s), 2u);
  ASSERT_EQ(vktStreamSeek(s, 0, 0), 0);
  ASSERT_EQ(vktStreamRead(a, 1, 5, s), 5u);
  const unsigned char want[5] = {data[0], data[1], 'x', 'y', data[4]};
  EXPECT_EQ(std::memcmp(a, want, 5), 0);
  data[2] = 'x';
  data[3] = 'y';

  // Write 5 bytes, then read at once: the bytes after them.
  ASSERT_EQ(vktStreamSeek(s, 100, 0), 0);
  ASSERT_EQ(vktStreamWrite("ABCDE", 1, 5, s), 5u);
  ASSERT_EQ(vktStreamRead(b, 1, 10, s), 10u);
  EXPECT_EQ(std::memcmp(b, data.data() + 105, 10), 0);
  ASSERT_EQ(vktStreamSeek(s, 100, 0), 0);
  ASSERT_EQ(vktStreamRead(b, 1, 5, s), 5u);
  EXPECT_EQ(std::memcmp(b, "ABCDE", 5), 0);
  EXPECT_EQ(vktStreamSeek(s, -1, 0), -1);
  vktStreamClose(s);
}

TEST(Stream, KeptReadsComeFromTheCacheInWholeBlocks) {
  TempDir d;
  constexpr int64_t B = kVktReadBlock;
  // Piece 0 ends 100 bytes into block 3; the file ends 100 bytes into
  // block 5.
  auto a = Pattern(3 * B + 100), b = Pattern(2 * B);
  const std::string p = TwoPieces(d, a, b);
  std::vector<unsigned char> all(a);
  all.insert(all.end(), b.begin(), b.end());
  VktReadCache* cache = vktNewReadCache(3 * B);
  ASSERT_NE(cache, nullptr);
  EngineStream* s = vktStreamOpen(p.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  vktStreamKeepReads(s, cache);
  unsigned char small[8];
  vktStreamSetBuffer(s, small, sizeof small);  // longer reads go to the cache
  // Each case: a read and the file reads it makes after the ones before it
  // (none when the cache holds its blocks; one per run of missing blocks
  // and piece it touches). The budget holds three blocks.
  const struct {
    int64_t at;
    size_t length;
    int reads;
  } kCases[] = {
      {10, 16, 1},          // block 0
      {20, 100, 0},         // block 0 again
      {B - 8, 16, 1},       // blocks 0 (held) and 1
      {B + 10, B, 1},       // blocks 1 (held) and 2
      {B + 20, 2 * B, 2},   // blocks 1, 2 (held) and 3, across the pieces (0 goes)
      {0, 16, 1},           // block 0 again (1 goes)
      {B + 5, 16, 1},       // block 1 again (2 goes)
      {3 * B + 90, 20, 0},  // block 3
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    std::vector<unsigned char> got(c.length);
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    ASSERT_EQ(vktStreamSeek(s, c.at, 0), 0);
    ASSERT_EQ(vktStreamRead(got.data(), 1, c.length, s), c.length);
    EXPECT_EQ(std::memcmp(got.data(), all.data() + c.at, c.length), 0);
    EXPECT_EQ(vktStreamTell(s), c.at + static_cast<int64_t>(c.length));
    EXPECT_EQ(count.count(), c.reads);
  }
  EXPECT_EQ(vktReadCacheHeld(cache), 3 * B);
  // A read across the end gives the bytes up to it: the short last block
  // (0 goes).
  {
    unsigned char tail[64];
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    ASSERT_EQ(vktStreamSeek(s, 5 * B + 90, 0), 0);
    EXPECT_EQ(vktStreamRead(tail, 1, sizeof tail, s), 10u);
    EXPECT_EQ(std::memcmp(tail, all.data() + 5 * B + 90, 10), 0);
    EXPECT_TRUE(vktStreamEof(s));
    EXPECT_EQ(count.count(), 1);
  }
  EXPECT_EQ(vktReadCacheHeld(cache), 2 * B + 100);

  // A second file of the cache keeps its own blocks; closing the first
  // drops the first's blocks only.
  EngineStream* t = vktStreamOpen(p.c_str(), "rb");
  ASSERT_NE(t, nullptr);
  vktStreamKeepReads(t, cache);
  vktStreamSetBuffer(t, small, sizeof small);
  unsigned char got[16];
  {
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    ASSERT_EQ(vktStreamRead(got, 1, 16, t), 16u);
    EXPECT_EQ(count.count(), 1);  // the first file's block 0 is not the second's
  }
  EXPECT_EQ(vktReadCacheHeld(cache), 2 * B + 100);  // the first's 1 went
  vktStreamClose(s);
  EXPECT_EQ(vktReadCacheHeld(cache), B);
  {
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    ASSERT_EQ(vktStreamSeek(t, 0, 0), 0);
    ASSERT_EQ(vktStreamRead(got, 1, 16, t), 16u);
    EXPECT_EQ(count.count(), 0);
  }
  // A smaller budget drops the blocks beyond it at once.
  vktReadCacheSetBudget(cache, 0);
  EXPECT_EQ(vktReadCacheHeld(cache), B);
  vktStreamClose(t);
  EXPECT_EQ(vktReadCacheHeld(cache), 0);

  // A stream that writes keeps nothing: what it wrote is what it reads.
  EngineStream* w = vktStreamOpen(p.c_str(), "rb+");
  ASSERT_NE(w, nullptr);
  vktStreamKeepReads(w, cache);
  vktStreamSetBuffer(w, small, sizeof small);
  ASSERT_EQ(vktStreamRead(got, 1, 16, w), 16u);
  ASSERT_EQ(vktStreamSeek(w, 4, 0), 0);
  ASSERT_EQ(vktStreamWrite("xy", 1, 2, w), 2u);
  ASSERT_EQ(vktStreamSeek(w, 0, 0), 0);
  ASSERT_EQ(vktStreamRead(got, 1, 16, w), 16u);
  EXPECT_EQ(std::memcmp(got + 4, "xy", 2), 0);
  EXPECT_EQ(vktStreamClose(w), 0);
  EXPECT_EQ(vktReadCacheHeld(cache), 0);
  vktFreeReadCache(cache);
}

TEST(Stream, LentBytesStayWhileTheirBlockIsPinned) {
  TempDir d;
  constexpr int64_t B = kVktReadBlock;
  auto a = Pattern(B), b = Pattern(B + 100);
  const std::string p = TwoPieces(d, a, b);
  std::vector<unsigned char> all(a);
  all.insert(all.end(), b.begin(), b.end());
  VktReadCache* cache = vktNewReadCache(B);  // one block
  ASSERT_NE(cache, nullptr);
  EngineStream* s = vktStreamOpen(p.c_str(), "rb");
  ASSERT_NE(s, nullptr);
  vktStreamKeepReads(s, cache);
  unsigned char small[8];
  vktStreamSetBuffer(s, small, sizeof small);
  size_t got = 0;
  VktReadPin* pin = nullptr;
  // Nothing is lent of a block the cache does not hold yet.
  EXPECT_EQ(vktStreamLendCached(s, 10, 100, 50, &got, &pin), nullptr);
  std::vector<unsigned char> buf(64);
  ASSERT_EQ(vktStreamRead(buf.data(), 1, buf.size(), s), buf.size());
  // Each case: a lending (offset, most, least) and the bytes lent (0: none).
  const struct {
    int64_t at;
    size_t most, least, lent;
  } kCases[] = {
      {10, 100, 50, 100},     // within block 0
      {B - 20, 100, 50, 0},   // block 0 holds 20 of the 50
      {B - 20, 100, 10, 20},  // the rest of block 0
      {B, 16, 16, 0},         // block 1 is not held
  };
  std::vector<VktReadPin*> pins;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.at);
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    got = 0;
    pin = nullptr;
    const unsigned char* bytes = vktStreamLendCached(s, c.at, c.most, c.least, &got, &pin);
    EXPECT_EQ(count.count(), 0);
    if (c.lent == 0) {
      EXPECT_EQ(bytes, nullptr);
      continue;
    }
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(got, c.lent);
    EXPECT_EQ(std::memcmp(bytes, all.data() + c.at, got), 0);
    EXPECT_EQ(vktStreamTell(s), c.at + static_cast<int64_t>(got));  // as a read leaves it
    pins.push_back(pin);
  }
  ASSERT_EQ(pins.size(), 2u);
  const unsigned char* lent = vktStreamLendCached(s, 0, 64, 64, &got, &pin);
  ASSERT_NE(lent, nullptr);
  // Block 1 joins without the pinned block 0 going: the budget is passed.
  ASSERT_EQ(vktStreamSeek(s, B + 10, 0), 0);
  ASSERT_EQ(vktStreamRead(buf.data(), 1, buf.size(), s), buf.size());
  EXPECT_EQ(vktReadCacheHeld(cache), 2 * B);
  for (VktReadPin* q : pins) vktReadCacheUnpin(q);
  // Still pinned once: a block that leaves keeps its bytes until the unpin.
  vktStreamClose(s);
  EXPECT_EQ(vktReadCacheHeld(cache), 0);
  EXPECT_EQ(std::memcmp(lent, all.data(), 64), 0);
  vktReadCacheUnpin(pin);
  vktFreeReadCache(cache);
}

TEST(Stream, WritingBeyondTheEndFillsZeros) {
  TempDir d;
  std::string p = d.Path("f");
  EngineStream* s = vktStreamOpen(p.c_str(), "wb+");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(vktStreamWrite("ab", 1, 2, s), 2u);
  ASSERT_EQ(vktStreamSeek(s, 10, 0), 0);
  ASSERT_EQ(vktStreamWrite("z", 1, 1, s), 1u);
  ASSERT_EQ(vktStreamClose(s), 0);
  std::vector<unsigned char> want = {'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 'z'};
  EXPECT_EQ(ReadAll(p), want);
}

// A truncating open that cannot remove the old file fails rather than keep
// the old bytes under a name the caller thinks is new.
TEST(Stream, TruncatingOpenFailsWhenTheOldFileStays) {
  TempDir d;
  std::string p = d.Path("f");
  EngineStream* s = vktStreamOpen(p.c_str(), "wb");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(vktStreamWrite("old", 1, 3, s), 3u);
  ASSERT_EQ(vktStreamClose(s), 0);
  {
    vkttest::FaultInjector fault(2, EIO, vkttest::kFaultUnlink);  // the unlink of piece 0000
    EXPECT_EQ(vktStreamOpen(p.c_str(), "wb+"), nullptr);
    EXPECT_EQ(errno, ENOTEMPTY);
  }
  EXPECT_EQ(ReadAll(p).size(), 3u);
  s = vktStreamOpen(p.c_str(), "wb+");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(vktStreamSize(s), 0);
  vktStreamClose(s);
}

TEST(NamedStream, ReadsAndReports) {
  TempDir d;
  NamedStream ns;
  std::snprintf(ns.name, sizeof ns.name, "%s", d.Path("n").c_str());
  ApiStatus st{};
  ASSERT_EQ(vktNamedStreamOpen(&ns, "wb+", 201, &st), 0);
  auto data = Pattern(300);
  ASSERT_EQ(vktStreamWrite(data.data(), 1, data.size(), vktNamedStreamHandle(&ns)), data.size());
  EXPECT_EQ(vktNamedStreamRead(&ns, kVktReadAtEnd, nullptr, 0, 202, &st), 300);
  unsigned char buf[10];
  EXPECT_EQ(vktNamedStreamRead(&ns, 50, buf, 10, 202, &st), 60);
  EXPECT_EQ(std::memcmp(buf, data.data() + 50, 10), 0);
  EXPECT_EQ(vktNamedStreamRead(&ns, -1, buf, 10, 202, &st), 70);
  EXPECT_EQ(vktNamedStreamRead(&ns, 295, buf, 10, 203, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_READ);
  EXPECT_EQ(st.errcode, 203);
  EXPECT_STREQ(st.errfname1, ns.name);
  vktNamedStreamClose(&ns, 204, &st);
  vktNamedStreamRemove(&ns, 205, &st);
  EXPECT_FALSE(Exists(ns.name));

  ApiStatus st2{};
  NamedStream missing;
  std::snprintf(missing.name, sizeof missing.name, "%s", d.Path("none").c_str());
  EXPECT_EQ(vktNamedStreamOpen(&missing, "rb", 210, &st2), -1);
  EXPECT_EQ(st2.retcode, VKT_RC_OPEN);
  EXPECT_EQ(st2.errcode, 210);
  EXPECT_EQ(st2.system_errno, ENOENT);
}

// Each system call of an open, a write and a close fails once in turn: the
// run reports the failure at one of its steps, or it reports none and the
// file holds every byte written.
TEST(Stream, FaultSweepOverWriteAndCloseNeverCrashes) {
  auto data = Pattern(9000);
  int failures = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("call " + std::to_string(n));
    TempDir d;
    std::string p = d.Path("f");
    bool fired, ok;
    {
      vkttest::FaultInjector fault(n, EIO);
      EngineStream* s = vktStreamOpen(p.c_str(), "wb");
      ok = s != nullptr;
      if (s != nullptr) {
        ok = vktStreamWrite(data.data(), 1, data.size(), s) == data.size();
        ok = vktStreamClose(s) == 0 && ok;
      }
      fired = fault.fired();
    }
    if (ok) {
      EXPECT_EQ(ReadAll(p), data) << "a run without a failure wrote everything";
    } else {
      EXPECT_TRUE(fired) << "a failure with nothing failed";
      ++failures;
    }
    if (!fired) break;
  }
  EXPECT_GT(failures, 2);
}

}  // namespace

// The writeback hint of a finished part: it reaches the regular files of a
// file's name or of a directory (one level down), never opens a FIFO for
// good (which would block), follows no symlink, and a missing name costs
// nothing. The files keep their bytes.
int g_writebacks = 0;
int CountWriteback(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ++g_writebacks;
  return vktSysReal().writeback(fd);
}

TEST(Writeback, ReachesTheRegularFilesOnly) {
  TempDir d;
  ASSERT_EQ(mkdir(d.Path("part").c_str(), 0700), 0);
  vkttest::WriteFile(d.Path("part/0000"), std::string(70000, 'a'));
  vkttest::WriteFile(d.Path("part/0001"), std::string("b"));
  vkttest::WriteFile(d.Path("outside"), std::string("c"));
  ASSERT_EQ(mkfifo(d.Path("part/fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink(d.Path("outside").c_str(), d.Path("part/link").c_str()), 0);
  ASSERT_EQ(mkdir(d.Path("part/sub").c_str(), 0700), 0);
  vkttest::WriteFile(d.Path("part/sub/deeper"), std::string("d"));
  VktSysTable table = vktSysReal();
  table.writeback = CountWriteback;
  vktSysSwap(&table);
  struct Case {
    std::string path;
    int files;
  };
  for (const Case& c : {Case{d.Path("part"), 2}, Case{d.Path("outside"), 1},
                        Case{d.Path("part/fifo"), 0}, Case{d.Path("missing"), 0}}) {
    SCOPED_TRACE(c.path);
    g_writebacks = 0;
    vktStartWriteback(c.path.c_str());
    EXPECT_EQ(g_writebacks, c.files);
  }
  vktSysSwap(nullptr);
  EXPECT_EQ(ReadFile(d.Path("part/0000")).size(), 70000u);
  EXPECT_EQ(ReadFile(d.Path("outside")), std::vector<unsigned char>{'c'});
}
