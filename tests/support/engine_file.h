// Test helpers over the engine's own files: logical bytes of a file or
// piece directory, a seed for random tests, and the fault sweep.
#ifndef VKT_TESTS_SUPPORT_ENGINE_FILE_H_
#define VKT_TESTS_SUPPORT_ENGINE_FILE_H_

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/bridge.h"
#include "tests/support/fault_sys.h"
#include "vkt4base.h"

namespace vkttest {

// The logical contents of an engine file (plain or piece directory); empty
// when it cannot be opened.
std::vector<unsigned char> ReadLogical(const std::string& path);
// Replaces an engine file by one piece directory holding bytes.
void WriteLogical(const std::string& path, const std::vector<unsigned char>& bytes);

// Runs f, which must throw CVktException with retcode and errcode; returns
// the exception's record (zeroed when nothing or something else was thrown).
ApiStatus ExpectCoreError(const std::function<void()>& f, int retcode, int errcode);

// The seed of a random test: $VKT_SEED when set, else a fresh one; printed
// so that a failure can be replayed.
uint32_t TestSeed();

// The fault sweep: for n = 1, 2, ... runs `work` (through vktBridge) while
// system call n of the chosen kinds fails with err, until a run no longer
// reaches call n. A failed run must carry a retcode and, for file retcodes,
// the file name. `check` runs after each run (with
// the real system calls), for instance to see that committed data still
// opens. Returns the number of runs with a failure.
template <class Work, class Check>
int SweepFaults(Work work, Check check, unsigned calls = kFaultAll, int err = EIO) {
  for (int n = 1; n < 100000; ++n) {
    ApiStatus st{};
    bool fired;
    {
      FaultInjector fault(n, err, calls);
      vktBridge(&st, work);
      fired = fault.fired();
    }
    if (st.retcode != 0) {
      EXPECT_TRUE(fired) << "failure without a fault at call " << n;
      if (st.retcode >= VKT_RC_OPEN && st.retcode <= VKT_RC_CLOSE) {
        EXPECT_NE(st.errfname1[0], '\0') << "call " << n << " retcode " << st.retcode;
      }
      EXPECT_NE(st.errcode, 0) << "call " << n;
    }
    check(st);
    if (!fired) return n - 1;
  }
  ADD_FAILURE() << "fault sweep did not end";
  return -1;
}

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_ENGINE_FILE_H_
