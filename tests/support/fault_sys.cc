/*
 * Puts a table of wrappers in place of the engine's system calls. Wrappers of the kinds that can
 * fail ask Hit first, which counts and logs the call and decides whether it fails, ends the
 * process or goes on to the real table. The settings and counters sit in one global state, so only
 * one injector can be in use at a time. SweepPoints turns the log of an undisturbed run into the
 * call numbers that later runs should hit.
 */
#include "tests/support/fault_sys.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "engine/base/sys_io.h"

namespace vkttest {
namespace {

// count and log grow together in Hit, so log[i] is the kind of call number i + 1; SweepPoints
// relies on this.
struct State {
  int nth = 0;
  int err = 0;
  unsigned calls = 0;
  bool sticky = false;
  int count = 0;
  bool fired = false;
  int crash_at = 0;
  std::vector<unsigned> log;
  std::string cross_a, cross_b;
  unsigned always_calls = 0;
  int always_err = 0;
} g;

// Calls come from the flush thread too.
std::mutex g_mutex;

// True when this call must fail (errno set).
bool Hit(unsigned call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Tested ahead of the counter: these failures leave count, log and fired untouched, so call
  // numbers stay the same as without them.
  if ((g.always_calls & call) != 0) {
    errno = g.always_err;
    return true;
  }
  if ((g.calls & call) == 0) return false;
  ++g.count;
  g.log.push_back(call);
  // Hit runs before the real call, so the call with this number is never carried out. The test
  // stands before the one on nth, so a crash works with nth 0 too.
  if (g.crash_at > 0 && g.count == g.crash_at) _exit(FaultInjector::kCrashExit);
  if (g.nth <= 0) return false;
  // With nth 3, call 3 alone fails; with sticky set, calls 3, 4, 5 and so on fail as well.
  if (g.count == g.nth || (g.sticky && g.count > g.nth)) {
    g.fired = true;
    errno = g.err;
    return true;
  }
  return false;
}

const VktSysTable& R() { return vktSysReal(); }

int Open(const char* p, int f, mode_t m) { return Hit(kFaultOpen) ? -1 : R().open(p, f, m); }
ssize_t Read(int fd, void* b, size_t n) { return Hit(kFaultRead) ? -1 : R().read(fd, b, n); }
ssize_t Pread(int fd, void* b, size_t n, off_t o) {
  return Hit(kFaultRead) ? -1 : R().pread(fd, b, n, o);
}
ssize_t Write(int fd, const void* b, size_t n) { return Hit(kFaultWrite) ? -1 : R().write(fd, b, n); }
off_t Lseek(int fd, off_t o, int w) { return Hit(kFaultSeek) ? -1 : R().lseek(fd, o, w); }
int Fstat(int fd, struct stat* st) { return R().fstat(fd, st); }
int Close(int fd) {
  if (Hit(kFaultClose)) {
    R().close(fd);  // the descriptor is gone either way, as after a real failed close
    return -1;
  }
  return R().close(fd);
}
// A sync is counted (and may fail or end the process) but does not wait for
// the disk: what a sweep checks is the order of the calls, and a killed
// process leaves its writes in the page cache either way.
int Fsync(int) { return Hit(kFaultFsync) ? -1 : 0; }
int Ftruncate(int fd, off_t l) { return Hit(kFaultFtruncate) ? -1 : R().ftruncate(fd, l); }
// The match must end at a path component: with dir "/a/b", the paths "/a/b" and "/a/b/c" are under
// it, "/a/bc" is not. An empty dir matches nothing, which turns the cross-device check off by
// default.
bool Under(const char* path, const std::string& dir) {
  return !dir.empty() && std::strncmp(path, dir.c_str(), dir.size()) == 0 &&
         (path[dir.size()] == '/' || path[dir.size()] == '\0');
}
int Rename(const char* a, const char* b) {
  if ((Under(a, g.cross_a) && Under(b, g.cross_b)) || (Under(a, g.cross_b) && Under(b, g.cross_a))) {
    errno = EXDEV;
    return -1;
  }
  return Hit(kFaultRename) ? -1 : R().rename(a, b);
}
int Unlink(const char* p) { return Hit(kFaultUnlink) ? -1 : R().unlink(p); }
int Mkdir(const char* p, mode_t m) { return Hit(kFaultMkdir) ? -1 : R().mkdir(p, m); }
int Rmdir(const char* p) { return Hit(kFaultRmdir) ? -1 : R().rmdir(p); }
int Stat(const char* p, struct stat* st) { return R().stat(p, st); }
int Lstat(const char* p, struct stat* st) { return R().lstat(p, st); }
int Statvfs(const char* p, struct statvfs* st) { return Hit(kFaultStatvfs) ? -1 : R().statvfs(p, st); }
int Access(const char* p, int m) { return R().access(p, m); }
DIR* Opendir(const char* p) { return R().opendir(p); }
struct dirent* Readdir(DIR* d) { return R().readdir(d); }
int Closedir(DIR* d) { return R().closedir(d); }
int Fdatasync(int) { return Hit(kFaultFdatasync) ? -1 : 0; }
int Writeback(int) { return 0; }
int Flock(int fd, int op) { return Hit(kFaultFlock) ? -1 : R().flock(fd, op); }
void SleepMs(unsigned ms) { R().sleep_ms(ms); }
// The calls relative to a directory count as their plain kinds. Their names
// are inside one directory: no rename of theirs crosses file systems.
int OpenAt(int d, const char* p, int f, mode_t m) {
  return Hit(kFaultOpen) ? -1 : R().openat(d, p, f, m);
}
int RenameAt(int fd, const char* a, int td, const char* b) {
  return Hit(kFaultRename) ? -1 : R().renameat(fd, a, td, b);
}
int UnlinkAt(int d, const char* p, int f) {
  // One call removes both files and directories, so the flag decides which kind it counts as.
  return Hit((f & AT_REMOVEDIR) != 0 ? kFaultRmdir : kFaultUnlink) ? -1 : R().unlinkat(d, p, f);
}
int MkdirAt(int d, const char* p, mode_t m) { return Hit(kFaultMkdir) ? -1 : R().mkdirat(d, p, m); }
int FstatAt(int d, const char* p, struct stat* st, int f) { return R().fstatat(d, p, st, f); }
DIR* Fdopendir(int fd) { return R().fdopendir(fd); }
int Replace(const char* a, const char* b) { return Hit(kFaultRename) ? -1 : R().replace(a, b); }

// The entries are matched to the table's members by position, so their order must follow the
// declaration of VktSysTable and not the order of the functions above.
const VktSysTable kFaultTable = {Open,  Read,   Write, Lseek, Fstat,   Close,  Fsync,
                                 Ftruncate, Rename, Unlink, Mkdir, Rmdir, Stat, Statvfs,
                                 Access, Opendir, Readdir, Closedir, Fdatasync, Flock, SleepMs,
                                 OpenAt, RenameAt, UnlinkAt, MkdirAt, FstatAt, Fdopendir, Replace,
                                 Pread, Writeback, Lstat};

}  // namespace

// The state is reset and filled before the swap, so the first call through the new table already
// sees these settings.
FaultInjector::FaultInjector(int nth, int err, unsigned calls, bool sticky) {
  g = State{};
  g.nth = nth;
  g.err = err;
  g.calls = calls;
  g.sticky = sticky;
  vktSysSwap(&kFaultTable);
}

// Only the table is put back; the counters and the log stay readable until the next injector is
// constructed.
FaultInjector::~FaultInjector() { vktSysSwap(nullptr); }

void FaultInjector::Always(unsigned calls, int err) {
  g.always_calls = calls;
  g.always_err = err;
}

void FaultInjector::CrashAt(int nth) { g.crash_at = nth; }
void FaultInjector::CrossDevice(const std::string& a, const std::string& b) {
  g.cross_a = a;
  g.cross_b = b;
}
// The reference points into the global state, and the next injector empties it. Copy the log
// before starting one if it is still needed.
const std::vector<unsigned>& FaultInjector::log() { return g.log; }

int FaultInjector::count() const { return g.count; }
bool FaultInjector::fired() const { return g.fired; }

bool FullSweep() {
  const char* mode = std::getenv("VKT_SWEEP");
  return mode != nullptr && std::strcmp(mode, "full") == 0;
}

std::vector<int> SweepPoints(const std::vector<unsigned>& log, bool past_end, unsigned kept,
                             size_t others) {
  const bool full = FullSweep();
  const char* mode = std::getenv("VKT_SWEEP");
  if (mode != nullptr && std::strcmp(mode, "commit") == 0) {
    // Syncs and locks drop out of kept here and fall into the sampled rest.
    kept &= kFaultRename | kFaultUnlink | kFaultRmdir;
  }
  size_t rest = 0;
  for (unsigned call : log) rest += (call & kept) == 0 ? 1 : 0;
  // Every stride-th call of the other kinds, the first one included.
  const size_t stride = others == 0 ? rest + 1 : std::max<size_t>(1, (rest + others - 1) / others);
  std::vector<int> out;
  size_t seen = 0;
  for (size_t i = 0; i < log.size(); ++i) {
    const bool keep = (log[i] & kept) != 0;
    if (full || keep || seen % stride == 0) {
      out.push_back(static_cast<int>(i) + 1);
    }
    // Only sampled kinds advance the position, so kept calls in between do not shift the even
    // spread.
    if (!keep) ++seen;
  }
  if (past_end) out.push_back(static_cast<int>(log.size()) + 1);
  return out;
}

}  // namespace vkttest
