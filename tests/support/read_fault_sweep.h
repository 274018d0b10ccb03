// A sweep of read failures over one search: the search runs with its first
// read failing, then its second, and so on until a run meets no read. Every
// run that met the failure must end with a status, and the search run
// again right after it must give the whole result; the run without a
// failure gives it too.
#ifndef VKT_TESTS_SUPPORT_READ_FAULT_SWEEP_H_
#define VKT_TESTS_SUPPORT_READ_FAULT_SWEEP_H_

#include <gtest/gtest.h>

#include <cerrno>

#include "tests/support/fault_sys.h"
#include "vkt4base.h"

namespace vkttest {

// search(st) runs the search and answers its result (comparable with
// want); the status in *st. Returns the number of runs that met a failed
// read.
template <class Result, class Search>
int SweepSearchReadFaults(Search search, const Result& want) {
  int failures = 0;
  for (int n = 1;; ++n) {
    ApiStatus st{};
    Result got;
    bool fired;
    {
      FaultInjector fault(n, EIO, kFaultRead);
      got = search(&st);
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_EQ(st.retcode, 0) << n;
      EXPECT_EQ(got, want) << n;
      return failures;
    }
    EXPECT_NE(st.retcode, 0) << n;
    ++failures;
    ApiStatus again{};
    EXPECT_EQ(search(&again), want) << n;
    EXPECT_EQ(again.retcode, 0) << n;
  }
}

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_READ_FAULT_SWEEP_H_
