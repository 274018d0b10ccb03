// The fault-injecting double of the engine's system-call table: counts the
// chosen calls and fails call number N (1-based) with a chosen errno, once
// or from then on. Install it for a scope; it restores the real table.
// Its fsync and fdatasync are counted but do not wait for the disk.
#ifndef VKT_TESTS_SUPPORT_FAULT_SYS_H_
#define VKT_TESTS_SUPPORT_FAULT_SYS_H_

#include <string>
#include <vector>

namespace vkttest {

enum FaultCall : unsigned {
  kFaultOpen = 1u << 0,
  kFaultRead = 1u << 1,
  kFaultWrite = 1u << 2,
  kFaultSeek = 1u << 3,
  kFaultClose = 1u << 4,
  kFaultFsync = 1u << 5,
  kFaultRename = 1u << 6,
  kFaultUnlink = 1u << 7,
  kFaultMkdir = 1u << 8,
  kFaultRmdir = 1u << 9,
  kFaultStatvfs = 1u << 10,
  kFaultFtruncate = 1u << 11,
  kFaultFdatasync = 1u << 12,
  kFaultFlock = 1u << 13,
  kFaultAll = 0x3FFFu,
};

class FaultInjector {
 public:
  // nth 0 counts without failing.
  FaultInjector(int nth, int err, unsigned calls = kFaultAll, bool sticky = false);
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Every call of the kinds in calls fails with err from now on (a machine
  // where, say, every rename crosses file systems); such calls do not count
  // towards call number N.
  void Always(unsigned calls, int err);

  // Every rename between a path under a and one under b fails with EXDEV,
  // as between two file systems (not counted).
  void CrossDevice(const std::string& a, const std::string& b);

  // Ends the process with _exit(kCrashExit) just before matching call
  // number nth (a kill at that point: nothing after it reaches the disk).
  void CrashAt(int nth);
  static constexpr int kCrashExit = 86;

  // The kinds (FaultCall bits) of the matching calls so far, in order.
  static const std::vector<unsigned>& log();

  int count() const;   // matching calls so far
  bool fired() const;  // a failure was injected
};

// For the set-up runs of a sweep (hundreds of builds that need not reach
// the disk): the real system calls for the scope, except that fsync and
// fdatasync return at once. Nothing is counted or failed.
class NoDiskSync {
 public:
  NoDiskSync() : quiet_(0, 0, 0) {}

 private:
  FaultInjector quiet_;
};

// The call kinds that every sampled sweep visits at each call: the steps of
// a commit and of a clean-up.
constexpr unsigned kSweepKept =
    kFaultRename | kFaultUnlink | kFaultRmdir | kFaultFsync | kFaultFdatasync | kFaultFlock;

// The call numbers (1-based) a fault or crash sweep visits, from the kinds
// of the calls of an undisturbed run (FaultInjector::log()). By default a
// sample: every call of a kind in kept and about `others` calls of the
// other kinds, evenly spread. With VKT_SWEEP=full in the environment,
// every call; with VKT_SWEEP=commit, every rename and removal (the steps
// of commits and clean-ups) and the `others` sample of the rest, syncs and
// locks among them (for the sanitizer pass, where each point costs ten
// times as much). past_end adds the number after the last call (a run that no
// fault reaches).
std::vector<int> SweepPoints(const std::vector<unsigned>& log, bool past_end,
                             unsigned kept = kSweepKept, size_t others = 24);

// True when VKT_SWEEP=full asks for every call.
bool FullSweep();

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_FAULT_SYS_H_
