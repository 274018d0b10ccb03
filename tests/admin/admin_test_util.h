// Shared by the kq5qv unit tests: a message file whose texts echo their
// number, first token and first code ("[7202:abc: 0 ]"), installed under a
// temporary KQ5QVPATH, and a parse of one command line with its output.
#ifndef KQ5_TESTS_ADMIN_ADMIN_TEST_UTIL_H_
#define KQ5_TESTS_ADMIN_ADMIN_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "admin/command_language.h"
#include "admin/command_options.h"
#include "admin/program_main.h"
#include "tests/support/temp_dir.h"

namespace kq5test {

// Sets or unsets an environment variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (had_) {
      setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

class EchoMessages {
 public:
  EchoMessages() : env_("KQ5QVPATH", dir_.path().c_str()) {
    std::string msg = dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    std::string text;
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 20, 21, 22, 6000,
                  6001, 6002, 6003, 6004, 7101, 7113, 7206,
                  7201, 7202, 7203, 7204, 7212, 7213, 7216, 7800, 7801, 7999}) {
      char line[64];
      std::snprintf(line, sizeof(line), "%-8d[%d:%%s1:%%d1]\n", n, n);
      text += line;
    }
    vkttest::WriteFile(msg + "/qtsfpapi.dat", text);
  }
  const std::string& path() const { return dir_.path(); }

 private:
  vkttest::TempDir dir_;
  ScopedEnv env_;
};

struct Parsed {
  int rc;
  std::string out;
};

// Parses `line` (one argument; the program would join several with
// blanks) as programMain does, with a fresh commandOptions.
inline Parsed Parse(const std::string& line) {
  std::vector<char*> argv;
  std::string prog = "kq5qv";
  std::string arg = line;
  argv.push_back(&prog[0]);
  argv.push_back(&arg[0]);
  static char prepared[kCommandLineSize];
  size_t len = 0;
  EXPECT_TRUE(prepareCommandLine(2, argv.data(), prepared, sizeof(prepared), &len));
  testing::internal::CaptureStdout();
  EXPECT_EQ(1, allocGlobals());
  readEnvironment();
  setCommandInput(prepared, prepared + len);
  int rc = parseCommand();
  return Parsed{rc, testing::internal::GetCapturedStdout()};
}

}  // namespace kq5test

#endif  // KQ5_TESTS_ADMIN_ADMIN_TEST_UTIL_H_
