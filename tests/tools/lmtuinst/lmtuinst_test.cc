// The uninstall hook over the registry stand-in of a private state
// directory: the removal of the install directory from the search path
// (a table of paths), the whole log of one run, values that cannot be read,
// the missing product key, and how the service program is run.
#include "tools/lmtuinst/lmtuinst.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/service/errors.h"
#include "platform/service/registry.h"
#include "tests/support/temp_dir.h"

namespace {

using svc::kRegExpandSz;
using svc::kRegSz;

// Each test gets its own state directory, named to the hook through an environment variable. The
// helpers write registry values into it, the test calls the hook, and the results are read back
// from the registry and the log file.
class LmtuinstTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KQ5QV_STATEDIR", dir_.path().c_str(), 1);
    // The tests that read the log need this directory: when it is missing, a run still does its
    // work but writes no lines.
    ASSERT_EQ(::mkdir(dir_.Path(kLmtLogDir).c_str(), 0700), 0);
  }
  void TearDown() override { unsetenv("KQ5QV_STATEDIR"); }

  // Stores the bytes exactly as given and adds no terminator, so callers that store text append
  // the NUL themselves. A failed ASSERT leaves only this helper, and the calling test goes on.
  void Set(const char* key_path, const char* name, uint32_t type, const std::string& bytes) {
    svc::RegKey* k = nullptr;
    ASSERT_EQ(svc::RegCreateKey(svc::kHkeyLocalMachine, key_path, &k), svc::kOk);
    ASSERT_EQ(svc::RegSetValue(k, name, type, bytes.data(), static_cast<uint32_t>(bytes.size())),
              svc::kOk);
    svc::RegCloseKey(k);
  }
  void SetInstall(const std::string& dir) {
    Set(kLmtProductKey, kLmtInstallValue, kRegSz, dir + '\0');
  }
  void SetPath(const std::string& text, uint32_t type) {
    Set(kLmtEnvironmentKey, kLmtPathValue, type, text + '\0');
  }
  // The search path's text (up to its NUL) and type.
  std::string Path(uint32_t* type) {
    svc::RegKey* k = nullptr;
    EXPECT_EQ(svc::RegOpenKey(svc::kHkeyLocalMachine, kLmtEnvironmentKey, &k), svc::kOk);
    char buf[1024] = {0};
    // One byte less than the zero-filled buffer, so a value stored without a NUL still ends in
    // one.
    uint32_t size = sizeof buf - 1;
    int rc = svc::RegQueryValue(k, kLmtPathValue, type, buf, &size);
    svc::RegCloseKey(k);
    // A failed query becomes a text such as "(error 2)", which matches no expected path and shows
    // the code in the failure message.
    return rc == svc::kOk ? std::string(buf) : "(error " + std::to_string(rc) + ")";
  }
  // The inode of the Environment key's values file: a rewrite replaces it.
  ino_t ValuesInode() {
    struct stat st;
    std::string file = dir_.path() +
                       "/registry/HKEY_LOCAL_MACHINE/system/currentcontrolset/control/"
                       "session manager/environment/VALUES";
    // A missing file gives 0, so two calls compare equal as long as the file stays absent.
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  std::string LogPath() const { return dir_.path() + "/" + kLmtLogDir + "/" + kLmtLogFile; }
  std::string Log() const {
    // A run that logged nothing reads as an empty text, and every count over it is 0.
    if (!vkttest::Exists(LogPath())) return "";
    std::vector<unsigned char> bytes = vkttest::ReadFile(LogPath());
    return std::string(bytes.begin(), bytes.end());
  }
  static int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }

  vkttest::TempDir dir_;
};

struct PathCase {
  const char* install;
  const char* before;
  uint32_t type;
  const char* after;  // nullptr: the value is not written
  int removals;       // "Current System-PATH is:" lines
};

// An entry matches only as a whole between semicolons and without regard to case, so "D:\TOOLS2"
// and "XD:\TOOLS" stay. A trailing slash counts as part of the name: for "/opt/kq5/bin/" the entry
// "/opt/kq5/bin" is kept.
TEST_F(LmtuinstTest, RemovesEveryEntryOfTheInstallDirectory) {
  const PathCase cases[] = {
      {"D:\\TOOLS", "C:\\WINNT;D:\\TOOLS;C:\\X", kRegExpandSz, "C:\\WINNT;C:\\X", 1},
      {"D:\\TOOLS", "C:\\WINNT;d:\\tools", kRegSz, "C:\\WINNT", 1},
      {"D:\\TOOLS", "D:\\TOOLS", kRegExpandSz, "", 1},
      {"D:\\TOOLS", "D:\\TOOLS;C:\\X;d:\\Tools", kRegExpandSz, "C:\\X", 2},
      {"D:\\TOOLS", "D:\\TOOLS;D:\\TOOLS", kRegSz, "", 2},
      {"D:\\TOOLS", "C:\\WINNT;D:\\TOOLS2;XD:\\TOOLS", kRegExpandSz, nullptr, 0},
      {"D:\\TOOLS", "C:\\WINNT;D:\\TOOLS;", kRegExpandSz, "C:\\WINNT;", 1},
      {"/opt/kq5/bin/", "/opt/kq5/bin;/OPT/KQ5/BIN/;/usr/bin", kRegExpandSz, "/opt/kq5/bin;/usr/bin", 1},
      {"D:\\TOOLS", "%SystemRoot%\\system32;D:\\TOOLS", kRegExpandSz, "%SystemRoot%\\system32", 1},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(std::string(c.install) + " in " + c.before);
    // The counts below must cover this case alone, so the log of the previous case goes first.
    vkttest::RemoveTree(LogPath());
    SetInstall(c.install);
    SetPath(c.before, c.type);
    // Taken after SetPath, whose own write can replace the file; from here on only the hook could
    // change the inode.
    ino_t before = ValuesInode();
    EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
    uint32_t type = 0;
    EXPECT_EQ(Path(&type), c.after != nullptr ? c.after : c.before);
    EXPECT_EQ(type, c.type);
    std::string log = Log();
    std::string program = c.install;
    // The separator is added only where it is missing: "D:\TOOLS" gives "D:\TOOLS/qtsfpsvc", while
    // "/opt/kq5/bin/" gets no second slash.
    if (program.back() != '/') program += '/';
    EXPECT_EQ(Count(log, "Stopping Service:\n\"" + program + "qtsfpsvc\" -t\n"), 1) << log;
    EXPECT_EQ(Count(log, "Current System-PATH is:\n"), c.removals);
    // The result is logged once per run, even when two entries were removed.
    EXPECT_EQ(Count(log, "System-PATH is changed to:"), c.after != nullptr ? 1 : 0);
    if (c.after == nullptr) {
      // Equal text would not show this, because writing the same value back leaves the text
      // unchanged but gives the file a new inode.
      EXPECT_EQ(ValuesInode(), before) << "the value was rewritten";
    } else {
      // The values are logged as they are ('%' stays).
      EXPECT_EQ(Count(log, std::string("Current System-PATH is:\n;") + c.before + ";\n"), 1) << log;
      // The new value is logged as it is stored, without the semicolons put around the current
      // value for the search.
      EXPECT_EQ(Count(log, std::string("System-PATH is changed to:\n") + c.after + "\n"), 1) << log;
    }
  }
}

TEST_F(LmtuinstTest, LogsEveryStepOfARun) {
  SetInstall("D:\\TOOLS");
  SetPath("C:\\WINNT;D:\\TOOLS;C:\\X", kRegExpandSz);
  ASSERT_EQ(UninstInitialize(0, 0, 0), 1);
  std::string log = Log();
  // Replaces the two clock readings, which differ from run to run, and checks their form on the
  // way. The day needs two digits, so "Jan 05" matches and a blank-padded "Jan  5" does not.
  const std::regex time_line("(started|finished): [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n\n");
  // The return code line shows -1 with error number 2 because "D:\TOOLS" holds no program that
  // could be run.
  EXPECT_EQ(std::regex_replace(log, time_line, "$1: TIME\n\n"),
            "UnInstall started: TIME\n\n"
            "\nUnInstalling Service \"D:\\TOOLS/qtsfpsvc\" \n"
            "Stopping Service:\n\"D:\\TOOLS/qtsfpsvc\" -t\n"
            "ReturnCode has been -1(2)\n"
            "\nRemoving LMT from PATH\n"
            "Reading current System-PATH\n"
            "Searching for ;D:\\TOOLS;\n"
            "Current System-PATH is:\n;C:\\WINNT;D:\\TOOLS;C:\\X;\n"
            "\nSystem-PATH is changed to:\nC:\\WINNT;C:\\X\n"
            "UnInstall finished: TIME\n\n");
  EXPECT_EQ(UninstUnInitialize(0, 0, 0), 1);
}

TEST_F(LmtuinstTest, APathThatCannotBeReadIsLeftAlone) {
  // "D:\TOOLS;" has 9 characters, so 250 more make 259, and the NUL fills the 260 bytes exactly.
  // One further character no longer fits.
  const std::string fits = "D:\\TOOLS;" + std::string(259 - 9, 'p');  // 259 and its NUL
  const std::string too_long = fits + "q";
  SetInstall("D:\\TOOLS");
  struct {
    const char* what;
    std::string value;
    uint32_t type;
    bool cleaned;
  } cases[] = {
      {"259 characters", fits, kRegExpandSz, true},
      {"260 characters", too_long, kRegExpandSz, false},
      {"a double word", std::string("\x01\x02\x03\x04", 4), svc::kRegDword, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    vkttest::RemoveTree(LogPath());
    // SetPath would append a NUL and make the four-byte number five bytes long.
    if (c.type == svc::kRegDword) {
      Set(kLmtEnvironmentKey, kLmtPathValue, c.type, c.value);
    } else {
      SetPath(c.value, c.type);
    }
    ino_t before = ValuesInode();
    EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
    std::string log = Log();
    size_t reading = log.find("Reading current System-PATH\n");
    // Has to stop the test here, since the substring below would start at a meaningless offset if
    // the line were not found.
    ASSERT_NE(reading, std::string::npos);
    std::string rest = log.substr(reading + std::strlen("Reading current System-PATH\n"));
    if (c.cleaned) {
      EXPECT_EQ(Count(rest, "System-PATH is changed to:\n" + std::string(259 - 9, 'p') + "\n"), 1);
    } else {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // the finish line must follow the reading line directly.
      EXPECT_EQ(rest.rfind("UnInstall finished: ", 0), 0u) << rest;
      EXPECT_EQ(ValuesInode(), before);
    }
  }
}

TEST_F(LmtuinstTest, WithoutTheProductKeyNothingHappens) {
  // This path holds an entry that a run with a known install directory would remove, so an
  // unchanged inode shows that the hook stopped before it.
  SetPath("C:\\WINNT;D:\\TOOLS", kRegExpandSz);
  ino_t before = ValuesInode();
  EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
  EXPECT_FALSE(vkttest::Exists(LogPath()));
  EXPECT_EQ(ValuesInode(), before);
  // A value of the wrong type counts as missing, and so does one that does
  // not fit the 260 bytes.
  Set(kLmtProductKey, kLmtInstallValue, svc::kRegDword, std::string(4, '\0'));
  EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
  // With its NUL the text takes 261 bytes, one more than fits.
  SetInstall(std::string(260, 'd'));
  EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
  EXPECT_FALSE(vkttest::Exists(LogPath()));
}

TEST_F(LmtuinstTest, WithoutTheLogDirectoryTheLinesAreLost) {
  ASSERT_EQ(::rmdir(dir_.Path(kLmtLogDir).c_str()), 0);
  SetInstall("D:\\TOOLS");
  SetPath("C:\\WINNT;D:\\TOOLS", kRegExpandSz);
  EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
  uint32_t type = 0;
  // Losing the log does not stop the cleaning of the search path.
  EXPECT_EQ(Path(&type), "C:\\WINNT");
  EXPECT_FALSE(vkttest::Exists(dir_.Path(kLmtLogDir)));

  // A log directory that is a link is no log directory: nothing is written
  // where it points.
  const std::string elsewhere = dir_.Path("elsewhere");
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), dir_.Path(kLmtLogDir).c_str()), 0);
  // The first run already removed the entry, so it is put back to give the second run something to
  // do.
  SetPath("C:\\WINNT;D:\\TOOLS", kRegExpandSz);
  EXPECT_EQ(UninstInitialize(0, 0, 0), 1);
  EXPECT_EQ(Path(&type), "C:\\WINNT");
  EXPECT_FALSE(vkttest::Exists(elsewhere + "/" + kLmtLogFile));
}

// The service program: a script that records its arguments and ends as
// its first line says.
TEST_F(LmtuinstTest, RunsTheServiceProgramWithoutAShell) {
  // A valid directory name that a shell would split at the blanks and the semicolon, running the
  // command inside it. The program starts only if the name is passed on as one path.
  const std::string bin = dir_.Path("in $(touch stray); dir");
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  const std::string program = bin + "/" + kLmtServiceProgram;
  // Exit codes come back as signed bytes: 255 - 256 = -1 and 128 - 256 = -128. A program ended by
  // a signal also gives -1, and only the error number EINTR tells it from "exit 255".
  struct {
    const char* ending;
    int result;
    int error;
  } cases[] = {
      {"exit 0", 0, 0}, {"exit 3", 3, 0}, {"exit 255", -1, 0}, {"exit 128", -128, 0},
      {"kill -9 $$", -1, EINTR},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.ending);
    vkttest::WriteFile(program, "#!/bin/sh\necho \"$@\" >>\"$(dirname \"$0\")/args\"\n" +
                                    std::string(c.ending) + "\n");
    ASSERT_EQ(::chmod(program.c_str(), 0700), 0);
    // No case expects -5, so the call must set the error number even when it succeeds.
    int error = -5;
    EXPECT_EQ(run_service_program(bin.c_str(), "-t", &error), c.result);
    EXPECT_EQ(error, c.error);
  }
  std::vector<unsigned char> args = vkttest::ReadFile(bin + "/args");
  // The script appends to one file beside itself, so five runs leave five lines, each holding the
  // single argument.
  EXPECT_EQ(std::string(args.begin(), args.end()), "-t\n-t\n-t\n-t\n-t\n");
  EXPECT_FALSE(vkttest::Exists(dir_.Path("stray")));

  // Nothing to run: -1 with error number 2.
  for (const char* dir : {"", "relative/bin", "D:\\TOOLS"}) {
    int error = 0;
    EXPECT_EQ(run_service_program(dir, "-t", &error), -1) << dir;
    EXPECT_EQ(error, 2) << dir;
  }
  int error = 0;
  // This directory exists and its path is absolute, but the program lies one level deeper, so the
  // file itself is what is missing.
  EXPECT_EQ(run_service_program(dir_.path().c_str(), "-t", &error), -1);
  EXPECT_EQ(error, 2);
}

}  // namespace
