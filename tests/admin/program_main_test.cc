// kq5qv's frame: the prepared command line, the start-up checks and the
// index paths.
#include "admin/program_main.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "admin/command_options.h"
#include "tests/admin/admin_test_util.h"

namespace {

using kq5test::EchoMessages;
using kq5test::Parse;
using kq5test::ScopedEnv;

// Read-only here: the options are filled by Parse and checkStartUp, and the tests look at the
// result.
const CommandOptions& O = commandOptions;

// Builds an argv as main would get it, with the program name first. The pointers go into prog and
// the by-value args, which both live until the call has returned.
bool Prepare(std::vector<std::string> args, std::string* out, size_t* len,
             size_t cap = kCommandLineSize) {
  std::vector<char*> argv;
  std::string prog = "kq5qv";
  argv.push_back(&prog[0]);
  for (std::string& a : args) argv.push_back(&a[0]);
  // The buffer starts out zeroed, so reading it as a string is defined even if the call writes
  // nothing.
  std::vector<char> buf(cap);
  bool ok = prepareCommandLine(static_cast<int>(argv.size()), argv.data(), buf.data(), cap, len);
  *out = buf.data();
  return ok;
}

TEST(PrepareCommandLine, BlankAfterEachArgumentAndAroundPunctuation) {
  std::string out;
  size_t len = 0;
  ASSERT_TRUE(Prepare({"ENABLE", "TEXT", "COLUMN", "T", "BODY", "INDEX", "x", "USING", "K",
                       "TAGS(a,b)"},
                      &out, &len));
  // Each punctuation character becomes blank, itself, blank, and each argument is followed by one
  // more blank. So "TAGS(a,b)" ends in two blanks: one from the parenthesis and one from the end
  // of the argument.
  EXPECT_EQ("ENABLE TEXT COLUMN T BODY INDEX x USING K TAGS ( a , b )  ", out);
  EXPECT_EQ(out.size(), len);
  ASSERT_TRUE(Prepare({"'x y'", "[z]"}, &out, &len));
  // Three blanks stand between the arguments: one after the quote, one for the end of the argument
  // and one before the bracket.
  EXPECT_EQ(" ' x y '   [ z ]  ", out);
}

TEST(PrepareCommandLine, RefusesWhatDoesNotFitAndNamesTheLength) {
  std::string out;
  size_t len = 0;
  // 4094 characters and the blank: the buffer's 4095.
  EXPECT_TRUE(Prepare({std::string(4094, 'a')}, &out, &len));
  EXPECT_EQ(4095u, len);
  // One character more needs 4096 with its blank, and the terminating null no longer fits. The
  // length needed is still reported, and the buffer holds an empty string instead of a cut
  // command.
  EXPECT_FALSE(Prepare({std::string(4095, 'a')}, &out, &len));
  EXPECT_EQ(4096u, len);
  EXPECT_EQ("", out);
  // Punctuation takes three characters each.
  EXPECT_FALSE(Prepare({std::string(1400, ',')}, &out, &len));
  // 1400 * 3 + 1 for the blank after the argument.
  EXPECT_EQ(4201u, len);
}

class StartUpTest : public testing::Test {
 protected:
  void SetUp() override {
    // The default index directory has to exist, because the start-up checks refuse a missing one;
    // "idx" serves the tests with a DIRECTORY clause.
    mkdir(home_.Path("indices").c_str(), 0700);
    mkdir(home_.Path("idx").c_str(), 0700);
  }
  void TearDown() override { freeGlobals(); }

  // Parses line and runs the start-up checks; returns their status.
  int StartUp(const std::string& line, std::string* out = nullptr) {
    kq5test::Parsed p = Parse(line);
    EXPECT_EQ(0, p.rc) << p.out;
    testing::internal::CaptureStdout();
    int rc = checkStartUp();
    std::string printed = testing::internal::GetCapturedStdout();
    if (out != nullptr) *out = printed;
    return rc;
  }

  EchoMessages messages_;
  // Must be declared before home_env_, whose initialiser reads its path.
  vkttest::TempDir home_;
  // A default database, so that commands without a DATABASE clause pass the check.
  ScopedEnv db_{"KQ5DBDFT", "DB"};
  ScopedEnv home_env_{"KQ5QV_INSTOWNERHOMEDIR", home_.path().c_str()};
};

TEST_F(StartUpTest, DefaultIndexDirectoryUnderTheHomeDirectory) {
  // With or without a trailing slash the same paths must result, with no doubled separator.
  for (std::string home : {home_.path(), home_.path() + "/"}) {
    SCOPED_TRACE(home);
    ScopedEnv env("KQ5QV_INSTOWNERHOMEDIR", home.c_str());
    ASSERT_EQ(0, StartUp("GET INDEX STATUS abc"));
    EXPECT_EQ(home_.path() + "/indices/", O.index_dir);
    EXPECT_EQ(home_.path() + "/indices/ABC", O.index_path);
    // Without a TEMP DIRECTORY clause the index directory serves for both.
    EXPECT_STREQ(O.index_dir, O.temp_dir);
    freeGlobals();
  }
}

TEST_F(StartUpTest, DirectoryClauseGetsItsSeparator) {
  std::string dir = home_.Path("idx");
  ASSERT_EQ(0, StartUp("ENABLE TEXT COLUMN T B INDEX abc USING K DIRECTORY " + dir));
  EXPECT_EQ(dir + "/", O.index_dir);
  EXPECT_EQ(dir + "/ABC", O.index_path);
  EXPECT_EQ(dir + "/ABC.SHM", O.marker_path);
  EXPECT_EQ(dir + "/", O.temp_dir);
  freeGlobals();
  ASSERT_EQ(0, StartUp("ENABLE TEXT COLUMN T B INDEX abc USING K DIRECTORY " + dir +
                       "/ TEMP DIRECTORY /t"));
  EXPECT_EQ(dir + "/", O.index_dir);
  // The temporary directory is taken as typed: unlike the index directory it gets no separator,
  // and it need not exist.
  EXPECT_STREQ("/t", O.temp_dir);
  freeGlobals();
  // A command without an index identifier.
  ASSERT_EQ(0, StartUp("GET STATUS"));
  // With no identifier to append, the index path is just the directory.
  EXPECT_EQ(home_.path() + "/indices/", O.index_path);
}

// Relative directories are held absolute, symbolic links resolved, so that
// a command run from elsewhere finds the same directory; a missing one is
// taken against the current directory.
TEST_F(StartUpTest, RelativeDirectoriesBecomeAbsolute) {
  // The temporary home may itself lie behind a symbolic link, so the expected paths are built from
  // its resolved form.
  char* real = realpath(home_.path().c_str(), nullptr);
  ASSERT_NE(nullptr, real);
  std::string home = real;
  free(real);
  ASSERT_EQ(0, symlink(home_.Path("idx").c_str(), home_.Path("link").c_str()));
  // The current directory belongs to the whole process, so it is kept here and restored at the end
  // for the tests that follow.
  char* before = getcwd(nullptr, 0);
  ASSERT_EQ(0, chdir(home_.path().c_str()));
  struct Case {
    std::string clauses, index_dir, temp_dir;
  };
  // The index directory always ends in a separator, while the temporary one has it only if typed:
  // "indices" stays bare and "link/" becomes "idx/". "later/" does not exist and is joined to the
  // current directory.
  const Case cases[] = {
      {"DIRECTORY idx", home + "/idx/", home + "/idx/"},
      {"DIRECTORY ./idx/ TEMP DIRECTORY indices", home + "/idx/", home + "/indices"},
      {"DIRECTORY link TEMP DIRECTORY link/", home + "/idx/", home + "/idx/"},
      {"DIRECTORY idx TEMP DIRECTORY later/", home + "/idx/", home + "/later/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, StartUp("ENABLE TEXT COLUMN T B INDEX abc USING K " + c.clauses)) << c.clauses;
    EXPECT_EQ(c.index_dir, O.index_dir) << c.clauses;
    EXPECT_EQ(c.index_dir + "ABC.SHM", O.marker_path) << c.clauses;
    EXPECT_EQ(c.temp_dir, O.temp_dir) << c.clauses;
    freeGlobals();
  }
  std::string out;
  // A missing index directory is an error, unlike a missing temporary one, and the message names
  // the absolute path.
  EXPECT_EQ(1, StartUp("ENABLE TEXT COLUMN T B INDEX abc USING K DIRECTORY gone", &out));
  EXPECT_NE(std::string::npos, out.find("[7216:" + home + "/gone/:")) << out;
  ASSERT_EQ(0, chdir(before));
  free(before);
}

TEST_F(StartUpTest, FailedChecks) {
  std::string out;
  {
    ScopedEnv env("KQ5DBDFT", nullptr);
    EXPECT_EQ(1, StartUp("GET STATUS", &out));
    EXPECT_NE(std::string::npos, out.find("[7213:")) << out;
    freeGlobals();
    // A DATABASE clause is enough.
    EXPECT_EQ(0, StartUp("GET STATUS DATABASE d", &out));
    freeGlobals();
  }
  {
    // Nine characters are refused with the variable's name in the message. With a DATABASE clause
    // the variable is not judged, so the same value passes below.
    ScopedEnv env("KQ5DBDFT", "NINECHARS");
    EXPECT_EQ(1, StartUp("GET STATUS", &out));
    EXPECT_NE(std::string::npos, out.find("[7212:KQ5DBDFT:")) << out;
    freeGlobals();
    EXPECT_EQ(0, StartUp("GET STATUS DATABASE d", &out));
    freeGlobals();
  }
  {
    ScopedEnv env("KQ5QV_INSTOWNERHOMEDIR", nullptr);
    // The home directory is required even for a command that names no index.
    EXPECT_EQ(1, StartUp("GET STATUS", &out));
    EXPECT_NE(std::string::npos, out.find("[7212:KQ5QV_INSTOWNERHOMEDIR:")) << out;
    freeGlobals();
  }
  {
    std::string missing = home_.Path("missing");
    EXPECT_EQ(1, StartUp("ENABLE TEXT COLUMN T B INDEX x USING K DIRECTORY " + missing, &out));
    EXPECT_NE(std::string::npos, out.find("[7216:" + missing + "/:")) << out;
    freeGlobals();
    // A file is no directory.
    vkttest::WriteFile(home_.Path("file"), "x");
    EXPECT_EQ(1, StartUp("ENABLE TEXT COLUMN T B INDEX x USING K DIRECTORY " + home_.Path("file"),
                         &out));
    EXPECT_NE(std::string::npos, out.find("[7216:")) << out;
    freeGlobals();
  }
}

// A directory path of exactly `length` characters under base.
std::string MakeDirOfLength(const std::string& base, size_t length) {
  std::string path = base;
  mkdir(base.c_str(), 0700);
  while (path.size() + 2 <= length) {
    size_t room = length - path.size() - 1;
    path += "/" + std::string(room > 50 ? 50 : room, 'd');
    mkdir(path.c_str(), 0700);
  }
  EXPECT_EQ(length, path.size());
  return path;
}

TEST_F(StartUpTest, OverlongEnvironmentAndIndexPath) {
  std::string out;
  // 127 and 128 lie on either side of the limit for the home directory's length.
  std::string home127 = MakeDirOfLength(home_.path(), 127);
  std::string home128 = MakeDirOfLength(home_.path(), 128);
  {
    ScopedEnv env("KQ5QV_INSTOWNERHOMEDIR", home128.c_str());
    EXPECT_EQ(1, StartUp("GET STATUS", &out));
    EXPECT_NE(std::string::npos, out.find("[7212:KQ5QV_INSTOWNERHOMEDIR:")) << out;
    freeGlobals();
  }
  {
    // 127 + "/indices/" + 8 = 144 characters: more than an index path holds.
    mkdir((home127 + "/indices").c_str(), 0700);
    // This home passes the check of the variable, so the refusal comes from the index path and
    // carries 7216 instead of 7212.
    ScopedEnv env("KQ5QV_INSTOWNERHOMEDIR", home127.c_str());
    EXPECT_EQ(1, StartUp("GET INDEX STATUS abcdefgh", &out));
    EXPECT_NE(std::string::npos, out.find("[7216:" + home127 + "/indices/:")) << out;
    freeGlobals();
  }
  {
    // The message file lives under the long KQ5QVPATH too, so messages
    // still print.
    std::string inst = MakeDirOfLength(home_.path() + "/i", 128);
    mkdir((inst + "/msg").c_str(), 0700);
    vkttest::WriteFile(inst + "/msg/qtsfpapi.dat",
                       vkttest::ReadFile(messages_.path() + "/msg/qtsfpapi.dat"));
    ScopedEnv env("KQ5QVPATH", inst.c_str());
    EXPECT_EQ(1, StartUp("GET STATUS", &out));
    EXPECT_NE(std::string::npos, out.find("[7212:KQ5QVPATH:")) << out;
    freeGlobals();
  }
}

TEST(CommandHandler, OnlyHelpUntilTheHandlersExist) {
  // Of the numbers tried only 10 has a handler; the others give null, which a caller has to test
  // before calling.
  EXPECT_EQ(showHelp, commandHandler(10));
  EXPECT_EQ(nullptr, commandHandler(0));
  EXPECT_EQ(nullptr, commandHandler(13));
}

}  // namespace
