/*
 * Checks that a failing operation on a file wrapper throws an exception whose status carries the
 * return code, the errcode, the file name and the system's errno. It also checks the collector
 * that runs a series of steps to the end and then throws the first error it met.
 */
#include "engine/storage/core/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

#include "engine/base/exception.h"
#include "engine/storage/core/first_error.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// A system_errno of -1 leaves the errno unchecked, for calls where the test does not pin it down.
void ExpectFileError(const std::function<void()>& f, int retcode, int errcode,
                     const std::string& name, int system_errno = -1) {
  ApiStatus st = vkttest::ExpectCoreError(f, retcode, errcode);
  EXPECT_EQ(std::string(st.errfname1), name);
  if (system_errno >= 0) {
    EXPECT_EQ(st.system_errno, system_errno);
  }
}

TEST(CoreFile, EachOperationThrowsItsCodeWithTheName) {
  TempDir d;
  std::string p = d.Path("f");
  CVktFile f;
  ExpectFileError([&] { f.Open(d.Path("missing").c_str(), "rb"); }, VKT_RC_OPEN, kVktErrFileOpen,
                  d.Path("missing"), ENOENT);
  f.Open(p.c_str(), "wb+");
  f.Write("abcdef", 6);
  EXPECT_EQ(f.Tell(), 6);
  f.Seek(2, 0);
  char buf[4];
  f.Read(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "cdef");
  // A short file: the read names it.
  ExpectFileError([&] { f.Read(buf, 1); }, VKT_RC_READ, kVktErrFileRead, p, 0);
  EXPECT_EQ(f.Close(), 0);

  CVktFile g;
  g.Open(p.c_str(), "rb+");
  ExpectFileError([&] { g.Seek(-1, 0); }, VKT_RC_SEEK, kVktErrFileSeek, p, EINVAL);
  // The failed seek leaves the stream failed: Tell and Close then throw as well, each with its own
  // code.
  ExpectFileError([&] { g.Tell(); }, VKT_RC_TELL, kVktErrFileTell, p);
  ExpectFileError([&] { g.Close(); }, VKT_RC_CLOSE, kVktErrFileClose, p);

  CVktFile h;
  h.Open(p.c_str(), "rb+");
  {
    // Lets the first write call fail with EIO.
    vkttest::FaultInjector fault(1, EIO, vkttest::kFaultWrite);
    std::string big(5000, 'x');  // larger than the 512-byte buffer: written at once
    ExpectFileError([&] { h.Write(big.data(), big.size()); }, VKT_RC_WRITE, kVktErrFileWrite, p,
                    EIO);
  }
  // A stream left open is released by the destructor.
}

TEST(CoreFile, NamesLongerThanTheLimitAreRefused) {
  // One character over the limit. Open refuses it with ENAMETOOLONG, and the status holds a
  // shortened name beginning with three dots.
  std::string name(kVktFileNameMax + 1, 'n');
  CVktFile f;
  ApiStatus st =
      vkttest::ExpectCoreError([&] { f.Open(name.c_str(), "rb"); }, VKT_RC_OPEN, kVktErrFileOpen);
  EXPECT_EQ(st.system_errno, ENAMETOOLONG);
  EXPECT_EQ(std::string(st.errfname1, 3), "...");
}

TEST(FirstError, RunsEveryStepAndThrowsTheFirst) {
  VktFirstError first;
  int steps = 0;
  first.Run([&] { ++steps; });
  first.Run([&] {
    ++steps;
    throw CVktException(VKT_RC_WRITE, 1);
  });
  first.Run([&] {
    ++steps;
    throw CVktException(VKT_RC_CLOSE, 2);
  });
  first.Run([&] {
    ++steps;
    throw std::bad_alloc();
  });
  // All four steps ran though three of them threw. The later exceptions, std::bad_alloc among
  // them, are dropped in favour of the first.
  EXPECT_EQ(steps, 4);
  try {
    first.Throw();
    ADD_FAILURE() << "no exception";
  } catch (const CVktException& e) {
    EXPECT_EQ(e.retcode(), VKT_RC_WRITE);
    EXPECT_EQ(e.errcode(), 1);
  }
  VktFirstError none;
  none.Run([] {});
  EXPECT_NO_THROW(none.Throw());
}

}  // namespace
