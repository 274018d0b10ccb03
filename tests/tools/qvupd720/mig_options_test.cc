// The options of qvupd720: the scanner with grouped letters and arguments,
// the index list, the refused -p, and the password prompt over a pipe and
// over a terminal.
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/qvupd720/mig_context.h"

namespace {

// The arguments of one run, as writable strings (-p wipes its argument).
struct Argv {
  explicit Argv(std::vector<std::string> args) : text(std::move(args)) {
    // Goes in before any pointer is taken, since an insertion can move the strings; `text` must
    // stay unchanged once `ptrs` is filled.
    text.insert(text.begin(), "qvupd720");
    for (std::string& s : text) ptrs.push_back(&s[0]);
    // Ends the vector like a real argv; argc() counts `text` and so leaves this null out.
    ptrs.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
  char** argv() { return ptrs.data(); }
  std::vector<std::string> text;
  std::vector<char*> ptrs;
};

// What one Parse left behind, copied out because the options and their arguments are local to it.
struct Parsed {
  int code = 1;  // 1: no error raised
  std::string text;
  std::string out;
  std::string list;
  int count = 0;
  int all = 0;
  std::string database;
};

Parsed Parse(std::vector<std::string> args) {
  // The reset comes at the start, not the end, so a test can still read Mig() after Parse returns.
  // The next Parse clears it.
  ResetMigProcess();
  MIG_OPTIONS o;
  set_option_defaults(&o);
  Argv a(std::move(args));
  Parsed p;
  testing::internal::CaptureStdout();
  try {
    parse_options(&o, a.argc(), a.argv());
  } catch (const MIG_ERROR& e) {
    p.code = e.code;
    p.text = e.text;
  }
  p.out = testing::internal::GetCapturedStdout();
  // The options are read after an error too: `-i doc1` without a database fails, yet still shows
  // the list "doc1" and count 1. It is lower case there, so names are folded to capitals only
  // after the database check.
  p.list = o.index_list;
  p.count = o.index_count;
  p.all = o.all_indexes;
  p.database = o.database;
  return p;
}

class OptionsTest : public testing::Test {
 protected:
  // A KQ5DBDFT from the caller's environment, or one set by an earlier test, would supply a
  // database and break the "No database name given" cases.
  void SetUp() override { unsetenv("KQ5DBDFT"); }
  void TearDown() override { ResetMigProcess(); }
};

TEST_F(OptionsTest, ScansTheOptionTable) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* text;
    const char* list;
    int count;
    int all;
  };
  // -I wins in either order and leaves the list empty with count 0. In `-T:` the colon is read as
  // the next grouped letter, so it is reported as an unknown option.
  const Case cases[] = {
      {{"-d", "db", "-i", "doc1", "-i", "doc2"}, 1, "", "DOC1,DOC2", 2, 0},
      {{"-d", "db", "-i", "doc1", "-I"}, 1, "", "", 0, 1},
      {{"-d", "db", "-I", "-i", "doc1"}, 1, "", "", 0, 1},
      {{"-ddb", "-idoc1"}, 1, "", "DOC1", 1, 0},
      // Scanning ends at "--" and at the first argument that is no option.
      {{"-d", "db", "--", "-x"}, 1, "", "", 0, 0},
      {{"-d", "db", "rest", "-x"}, 1, "", "", 0, 0},
      {{"-d", "db", "-", "-x"}, 1, "", "", 0, 0},
      {{"-x"}, kMigOptionError, "qvupd720: unknown option --x", "", 0, 0},
      {{"-d", "db", "-T:"}, kMigOptionError, "qvupd720: unknown option --:", "", 0, 0},
      {{"-d"}, kMigOptionError, "qvupd720: option d needs an argument", "", 0, 0},
      {{"-i", "doc1"}, kMigOptionError, "No database name given", "doc1", 1, 0},
      {{}, kMigOptionError, "No database name given", "", 0, 0},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    Parsed p = Parse(c.args);
    EXPECT_EQ(c.code, p.code) << name;
    EXPECT_EQ(c.text, p.text) << name;
    EXPECT_EQ(c.list, p.list) << name;
    EXPECT_EQ(c.count, p.count) << name;
    EXPECT_EQ(c.all, p.all) << name;
  }
}

TEST_F(OptionsTest, SwitchesAndTheirTrace) {
  // -T toggles: twice is off, and nothing is traced.
  Parsed p = Parse({"-d", "db", "-T", "-T", "-i", "a"});
  EXPECT_EQ(1, p.code);
  // Reads the process state left by the last Parse, so it has to come before the next one.
  EXPECT_FALSE(Mig().trace);
  EXPECT_EQ("", p.out);

  // Letters without argument group; the trace shows the options.
  p = Parse({"-XT", "-d", "db", "-i", "a", "-i", "b"});
  EXPECT_TRUE(Mig().test_files);
  EXPECT_TRUE(Mig().trace);
  EXPECT_EQ("TRACE: Options:\nTRACE: Database: DB\nTRACE: Index   : A,B\n", p.out);

  p = Parse({"-T", "-d", "db", "-I"});
  EXPECT_EQ("TRACE: Options:\nTRACE: Database: DB\nTRACE: All Indices\n", p.out);

  // The default database comes from KQ5DBDFT; -d wins over it.
  setenv("KQ5DBDFT", "dflt", 1);
  EXPECT_EQ("DFLT", Parse({"-i", "a"}).database);
  EXPECT_EQ("OWN", Parse({"-d", "own"}).database);
}

TEST_F(OptionsTest, HelpPrintsTheUsageAndEndsWithCodeZero) {
  for (const char* help : {"-h", "--help"}) {
    // The unknown -x after the help option would give kMigOptionError if scanning went on; the
    // usage code shows that it stops at the help.
    Parsed p = Parse({"-d", "db", help, "-x"});
    EXPECT_EQ(kMigUsageShown, p.code) << help;
    EXPECT_STREQ(kMigUndefinedText, p.text.c_str()) << help;
    EXPECT_NE(std::string::npos, p.out.find("usage: qvupd720 [-dxx [-uxx]] [-ixx]... [-I] [-T] [-X] [-h]\n"))
        << help;
    EXPECT_NE(std::string::npos, p.out.find("(Default: content of KQ5DBDFT: <null>)\n")) << help;
  }
}

TEST_F(OptionsTest, PasswordOnTheCommandLineIsRefusedAndWiped) {
  ResetMigProcess();
  MIG_OPTIONS o;
  set_option_defaults(&o);
  // Built here rather than through Parse, because the argument strings are inspected after the
  // call.
  Argv a({"-d", "db", "-u", "me", "-p", "secret"});
  try {
    parse_options(&o, a.argc(), a.argv());
    FAIL() << "-p was taken";
  } catch (const MIG_ERROR& e) {
    EXPECT_EQ(kMigOptionError, e.code);
    EXPECT_NE(nullptr, std::strstr(e.text, "asked for at the prompt"));
  }
  // Index 6 is "secret": the program name is 0, -d 1, db 2, -u 3, me 4, -p 5. Wiping through a
  // char* cannot shorten the string, so six NULs remain.
  EXPECT_EQ(std::string(6, '\0'), a.text[6]);
  EXPECT_EQ('\0', o.password[0]);
}

TEST_F(OptionsTest, IndexNamesOfTheList) {
  MIG_OPTIONS o;
  o.index_list = "DOC1,DOC2,X";
  o.index_count = 3;
  std::string name;
  // Positions count from 1 to index_count; with three names, 0 and 4 are both refused.
  ASSERT_TRUE(index_name(&o, 1, &name));
  EXPECT_EQ("DOC1", name);
  ASSERT_TRUE(index_name(&o, 3, &name));
  EXPECT_EQ("X", name);
  EXPECT_FALSE(index_name(&o, 0, &name));
  EXPECT_FALSE(index_name(&o, 4, &name));
}

// Runs the prompt with standard input replaced by `fd`.
struct Prompted {
  int code = 1;
  std::string text;
  std::string out;
  std::string password;
};
Prompted PromptFrom(int fd) {
  // Keeps the real standard input for the way back. The exception is caught below, so the restore
  // also runs when the prompt fails; `fd` stays the caller's to close.
  int saved = dup(STDIN_FILENO);
  dup2(fd, STDIN_FILENO);
  MIG_OPTIONS o;
  o.user = "someone";
  Prompted p;
  testing::internal::CaptureStdout();
  try {
    prompt_password(&o);
  } catch (const MIG_ERROR& e) {
    p.code = e.code;
    p.text = e.text;
  }
  p.out = testing::internal::GetCapturedStdout();
  p.password = o.password;
  dup2(saved, STDIN_FILENO);
  close(saved);
  return p;
}

Prompted PromptPiped(const std::string& keys) {
  int fds[2];
  EXPECT_EQ(0, pipe(fds));
  // Written before anyone reads, which works because these short inputs fit into the pipe's
  // buffer.
  EXPECT_EQ(static_cast<ssize_t>(keys.size()), write(fds[1], keys.data(), keys.size()));
  // With the write end closed the reader meets end of input; the case "abc", which has no newline,
  // would otherwise wait forever.
  close(fds[1]);
  Prompted p = PromptFrom(fds[0]);
  close(fds[0]);
  return p;
}

TEST(PromptTest, KeysFromAPipe) {
  struct Case {
    std::string keys;
    const char* password;
    const char* stars;
  };
  // Each erased key prints backspace, blank, backspace: "secret" gives six stars, two erasures
  // leave "secr", and x adds one star. The literal after \x7f is split because a and b would be
  // taken as further hex digits.
  const Case cases[] = {
      {"secret\b\bx\n", "secrx", "******\b \b\b \b*"},
      {"ab\rcd\n", "ab", "**"},
      {"abc", "abc", "***"},                  // end of input ends the prompt
      {"\x7f\x7f" "ab\x7f\n", "a", "**\b \b"},  // nothing to erase at first
      {"\n", "", ""},
      {std::string(51, 'k') + "\n", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    Prompted p = PromptPiped(c.keys);
    EXPECT_EQ(1, p.code) << c.keys;
    // A null password marks the case of exactly 51 keys, the longest accepted; its output is not
    // compared.
    if (c.password == nullptr) {
      EXPECT_EQ(std::string(51, 'k'), p.password);
      continue;
    }
    EXPECT_EQ(c.password, p.password) << c.keys;
    EXPECT_EQ(std::string("\nPlease enter password for user >someone<\n") + c.stars + "\n", p.out)
        << c.keys;
  }
}

TEST(PromptTest, AFiftySecondKeyEndsThePrompt) {
  Prompted p = PromptPiped(std::string(52, 'k') + "\n");
  EXPECT_EQ(kMigOptionError, p.code);
  EXPECT_EQ("The password may hold at most 51 characters", p.text);
  // The 51 keys accepted before the refused one must not stay in the options.
  EXPECT_EQ("", p.password);
}

TEST(PromptTest, ATerminalReadsRawKeysWithoutEchoAndIsRestored) {
  int master = -1, slave = -1;
  ASSERT_EQ(0, openpty(&master, &slave, nullptr, nullptr, nullptr));
  struct termios before;
  ASSERT_EQ(0, tcgetattr(slave, &before));
  // Echo has to be on at the start, or finding it unchanged at the end would prove nothing.
  ASSERT_NE(0u, before.c_lflag & ECHO);
  // The keys are typed once the prompt has switched the echo off.
  std::thread typist([&] {
    struct termios now;
    // Polls for about five seconds and then types anyway, so the prompt still gets its Return key.
    for (int i = 0; i < 5000; ++i) {
      if (tcgetattr(slave, &now) == 0 && (now.c_lflag & (ECHO | ICANON)) == 0) break;
      usleep(1000);
    }
    const char keys[] = "pw\b\bok\r";
    EXPECT_EQ(static_cast<ssize_t>(sizeof keys - 1), write(master, keys, sizeof keys - 1));
  });
  Prompted p = PromptFrom(slave);
  // The thread uses both descriptors by reference, so it must end before they are closed.
  typist.join();
  EXPECT_EQ(1, p.code);
  EXPECT_EQ("ok", p.password);
  struct termios after;
  ASSERT_EQ(0, tcgetattr(slave, &after));
  EXPECT_EQ(before.c_lflag, after.c_lflag);
  // Nothing was echoed to the terminal.
  fcntl(master, F_SETFL, O_NONBLOCK);
  char echoed[64];
  // With non-blocking reads an empty terminal gives -1 instead of hanging. The stars go to the
  // captured standard output, not here.
  EXPECT_GT(1, read(master, echoed, sizeof echoed));
  close(master);
  close(slave);
}

// The prompt in a child process on a terminal of its own.
class ChildPrompt {
 public:
  ChildPrompt() {
    EXPECT_EQ(0, openpty(&master_, &slave_, nullptr, nullptr, nullptr));
    // Taken before the fork, while the child cannot yet have changed the settings.
    EXPECT_EQ(0, tcgetattr(slave_, &before_));
    pid_ = fork();
    if (pid_ == 0) {
      // A process group of its own whose parent is in another group of the
      // session: not orphaned, so that a stop signal stops it.
      setpgid(0, 0);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, STDOUT_FILENO);
      dup2(slave_, STDIN_FILENO);
      MIG_OPTIONS o;
      o.user = "someone";
      prompt_password(&o);
      // _exit skips the exit handlers and the buffered output inherited from the test process; the
      // status carries the password comparison.
      _exit(std::strcmp(o.password, "ok") == 0 ? 0 : 1);
    }
  }
  ~ChildPrompt() {
    // After a failed fork pid_ is -1, and kill with -1 would signal every process it may reach. A
    // reaped pid may already belong to another process.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(master_);
    close(slave_);
  }
  // Waits until the prompt has switched the echo off (or on again).
  bool WaitForEcho(bool on) {
    struct termios now;
    for (int i = 0; i < 5000; ++i) {
      if (tcgetattr(slave_, &now) == 0 && ((now.c_lflag & ECHO) != 0) == on) return true;
      usleep(1000);
    }
    return false;
  }
  bool Restored() {
    struct termios now;
    return tcgetattr(slave_, &now) == 0 && now.c_lflag == before_.c_lflag;
  }
  // waitpid with a deadline of five seconds; false when it passed.
  bool Wait(int* status, int flags) {
    for (int i = 0; i < 5000; ++i) {
      pid_t r = waitpid(pid_, status, flags | WNOHANG);
      if (r == pid_) {
        // A stopped child still exists and must be waited for again, so only an ended one counts
        // as reaped.
        reaped_ = !WIFSTOPPED(*status);
        return true;
      }
      usleep(1000);
    }
    return false;
  }
  void Type(const char* keys) { EXPECT_GT(write(master_, keys, std::strlen(keys)), 0); }
  pid_t pid() const { return pid_; }

 private:
  int master_ = -1, slave_ = -1;
  struct termios before_;
  pid_t pid_ = -1;
  bool reaped_ = false;
};

TEST(PromptTest, SignalsRestoreTheTerminal) {
  {
    ChildPrompt c;
    // A signal sent before the echo is off would find nothing to restore.
    ASSERT_TRUE(c.WaitForEcho(false));
    kill(c.pid(), SIGINT);
    int status = 0;
    ASSERT_TRUE(c.Wait(&status, 0));
    // The child must die of SIGINT itself, not exit with a code, after putting the terminal back.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
    EXPECT_TRUE(c.Restored());
  }
  {
    // Stopped, the terminal echoes again; continued, the prompt reads on.
    ChildPrompt c;
    ASSERT_TRUE(c.WaitForEcho(false));
    kill(c.pid(), SIGTSTP);
    int status = 0;
    ASSERT_TRUE(c.Wait(&status, WUNTRACED));
    EXPECT_TRUE(WIFSTOPPED(status));
    EXPECT_TRUE(c.Restored());
    kill(c.pid(), SIGCONT);
    // Echo going off a second time shows that the continued prompt has set the terminal again and
    // is ready for keys.
    ASSERT_TRUE(c.WaitForEcho(false));
    c.Type("ok\r");
    ASSERT_TRUE(c.Wait(&status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(c.Restored());
  }
}

}  // namespace
