// The message module over fixture message files written by the tests.
#include "common/qtsfpmsg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <clocale>
#include <cstring>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

// KQ5QVPATH points at a temporary installation whose msg/qtsfpapi.dat holds
// the given lines; the old value comes back afterwards.
class MsgFile {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. had_old_
  // keeps an unset variable apart from an empty one. Objects may overlap in one test: they are
  // destroyed in reverse order, and each restores what it found.
  explicit MsgFile(const std::string& contents) {
    std::string msg = dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    vkttest::WriteFile(msg + "/qtsfpapi.dat", contents);
    const char* old = getenv("KQ5QVPATH");
    had_old_ = old != nullptr;
    if (had_old_) old_ = old;
    setenv("KQ5QVPATH", dir_.path().c_str(), 1);
  }
  // The variable is restored before dir_ is destroyed, since members go after the destructor body.
  ~MsgFile() {
    if (had_old_) {
      setenv("KQ5QVPATH", old_.c_str(), 1);
    } else {
      unsetenv("KQ5QVPATH");
    }
  }
  std::string FilePath() const { return dir_.Path("msg/qtsfpapi.dat"); }

 private:
  TempDir dir_;
  bool had_old_ = false;
  std::string old_;
};

// Builds a message record; fields not given stay zero or empty, and text longer than its field is
// cut by snprintf.
MsgTokens Tokens(int number, const char* t1 = "", const char* t2 = "", const char* t3 = "",
                 int c1 = 0, int c2 = 0) {
  MsgTokens t;
  std::memset(&t, 0, sizeof(t));
  t.number = static_cast<uint16_t>(number);
  std::snprintf(t.token1, sizeof(t.token1), "%s", t1);
  std::snprintf(t.token2, sizeof(t.token2), "%s", t2);
  std::snprintf(t.token3, sizeof(t.token3), "%s", t3);
  t.code1 = c1;
  t.code2 = c2;
  return t;
}

// Returns what printMsg writes to stdout, with its return code in rc if wanted. Captures cannot be
// nested, so call it only when no other capture is open.
std::string Printed(int number, int layout, const MsgTokens* tokens, int* rc = nullptr) {
  testing::internal::CaptureStdout();
  int r = printMsg(number, layout, tokens);
  std::string out = testing::internal::GetCapturedStdout();
  if (rc != nullptr) *rc = r;
  return out;
}

TEST(PrintMsg, TextFromCharacterNineQuotesRemovedBeforeSubstitution) {
  // The number stands in the first eight columns, aligned to either side, and the text starts at
  // the ninth character, so 7800 keeps its two leading blanks. Of two lines with number 104 the
  // first is used.
  MsgFile file(
      "    7800  Command completed\n"
      "     100Index \"%s1\" not found\n"
      "     101Code%d1and%D2.\n"
      "     102a%x9b\n"
      "     103%x1%s4%d3\n"
      "     104first\n"
      "     104second\n"
      "     105%s1|%S2|%s3|\n"
      "106     crlf\r\n"
      "     107tail %\n"
      "     108tail %s\n"
      "     109no newline at the end");
  // A numeric value is set between blanks: "Code%d1and%D2." gives "Code -5 and 7 . ". Placeholders
  // of unknown kind or number vanish with all three characters, so "a%x9b" gives "ab". In 107 and
  // 108 the incomplete placeholder at the end also takes the blank that normally closes the text.
  struct Case {
    MsgTokens tokens;
    std::string expected;
  } cases[] = {
      {Tokens(7800), "  Command completed "},
      {Tokens(100, "IDX1"), "Index IDX1 not found "},
      {Tokens(101, "", "", "", -5, 7), "Code -5 and 7 . "},
      {Tokens(102), "ab "},
      {Tokens(103, "x", "y", "z", 1, 2), " "},
      {Tokens(104), "first "},
      {Tokens(105, "a", "b", "c"), "a|b|c| "},
      {Tokens(106), "crlf "},
      {Tokens(107), "tail "},
      {Tokens(108), "tail "},
      {Tokens(109), "no newline at the end "},
  };
  for (const Case& c : cases) {
    int rc = -1;
    EXPECT_EQ(c.expected, Printed(0, 0, &c.tokens, &rc)) << c.tokens.number;
    EXPECT_EQ(0, rc);
  }
}

// Layout 1 puts a newline before the text, 2 after it, 3 both. The value is not a bit mask: 7 adds
// no newline at all.
TEST(PrintMsg, Layouts) {
  MsgFile file("       1one\n");
  EXPECT_EQ("\none ", Printed(1, 1, nullptr));
  EXPECT_EQ("one \n", Printed(1, 2, nullptr));
  EXPECT_EQ("\none \n", Printed(1, 3, nullptr));
  EXPECT_EQ("one ", Printed(1, 0, nullptr));
  EXPECT_EQ("one ", Printed(1, 7, nullptr));
}

TEST(PrintMsg, NoRecordLeavesPlaceholdersEmptyAndRecordNumberWins) {
  MsgFile file("       1a%s1b%d1c\n       2two\n");
  // Without a record %d1 leaves nothing behind, neither a number nor the blanks around it.
  EXPECT_EQ("abc ", Printed(1, 0, nullptr));
  MsgTokens t = Tokens(2);
  EXPECT_EQ("two ", Printed(1, 0, &t));
}

TEST(PrintMsg, TextsArePrintedAsDataNeverAsFormat) {
  // Each '%' takes the two characters after it, whatever they are.
  MsgFile file("       1%n%n%s%p %%% 50%% done\n       2%s1\n");
  // The groups removed are "%n%", "%s%", "%%%" and "%% ", which leaves "np", two blanks, "50" and
  // "done".
  EXPECT_EQ("np  50done ", Printed(1, 0, nullptr));
  // Tokens are not scanned again.
  MsgTokens t = Tokens(2, "%s1%n%d1");
  EXPECT_EQ("%s1%n%d1 ", Printed(0, 0, &t));
}

TEST(PrintMsg, PieceThatDoesNotFitIsLeftOutAndTheRestKept) {
  // 1000 characters of text, then a token of 100, then the tail.
  std::string text(1000, 'x');
  MsgFile file("       1" + text + "%s1tail\n");
  std::string big(100, 'T');
  MsgTokens t = Tokens(1, big.c_str());
  // With the token the text would reach 1100 characters. The token is dropped whole, not cut, and
  // the 4 characters after it still fit, giving 1004 and the closing blank.
  std::string out = Printed(0, 0, &t);
  EXPECT_EQ(text + "tail ", out);
  EXPECT_LT(out.size(), 1023u);

  // A token of the full 1024 characters with almost no text.
  MsgFile file2("       1<%s1>\n");
  std::string full(1024, 'F');
  t = Tokens(1, full.c_str());
  EXPECT_EQ("<> ", Printed(0, 0, &t));
}

TEST(PrintMsg, LongLinesAreSkippedWhole) {
  // This line has 1108 characters before its newline. Its remainder must be skipped too, or it
  // would be read as a line of its own.
  std::string longline = "       5" + std::string(1100, 'L') + "\n";
  // A line exactly filling the read buffer without newline is also too long
  // when more follows; the number 5 is then found on the next line.
  std::string exact = "       5" + std::string(1023 - 8, 'E') + "\n";
  // All three lines carry number 5, so the short text proves that the two before it were passed
  // over.
  MsgFile file(longline + exact + "       5short\n");
  EXPECT_EQ("short ", Printed(5, 0, nullptr));
}

TEST(PrintMsg, LongestLineThatFitsIsRead) {
  // Eight columns and 1014 characters make 1022, or 1023 with the newline: one less than the
  // shortest line refused in the test above.
  std::string text(1022 - 8, 'k');
  MsgFile file("       5" + text + "\n");
  EXPECT_EQ(text + " ", Printed(5, 0, nullptr));
}

TEST(PrintMsg, Failures) {
  {
    // The block ends the life of this MsgFile, so the variable is back to its outer value before
    // it is saved below.
    MsgFile file("       1one\n");
    int rc = 0;
    std::string out = Printed(2, 3, nullptr, &rc);
    EXPECT_EQ(101, rc);
    // Only the beginning is compared, because the source line number that follows changes with
    // edits to the module.
    EXPECT_EQ(0u, out.find("\nQTS7400N   Internal error occurred in 'qtsfpmsg' at line ")) << out;
    EXPECT_EQ(std::string::npos, out.find("one"));
  }
  const char* old = getenv("KQ5QVPATH");
  // Copied before unsetenv; afterwards old is only tested for null and not read.
  std::string saved = old != nullptr ? old : "";
  unsetenv("KQ5QVPATH");
  int rc = 0;
  EXPECT_EQ("\nQTS7401N   Environment variable 'KQ5QVPATH' not found. \n", Printed(1, 3, nullptr, &rc));
  EXPECT_EQ(101, rc);

  TempDir empty;
  // The directory exists but has no msg subdirectory, so the path is built and opening the file
  // fails.
  setenv("KQ5QVPATH", empty.path().c_str(), 1);
  EXPECT_EQ("QTS7404N   Message file " + empty.path() + "/msg/qtsfpapi.dat not found.\n",
            Printed(1, 0, nullptr, &rc));
  EXPECT_EQ(101, rc);
  if (old != nullptr) {
    setenv("KQ5QVPATH", saved.c_str(), 1);
  } else {
    unsetenv("KQ5QVPATH");
  }
}

TEST(PrintMsg, QuoteRemovalDecodesCharactersOfTheLocale) {
  // Multibyte characters are kept whole; a byte that starts no character is
  // kept as it is and the quote after it still goes.
  std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(nullptr, std::setlocale(LC_CTYPE, "C.UTF-8"));
  MsgFile file("       1a\"\xc4\xa2\"\xff\"b\xe2\x80\n");
  // The two-byte character survives, the lone \xff stays, and so does the three-byte character cut
  // off after two bytes. The literal is split because "\xffb" would be read as one longer hex
  // escape.
  EXPECT_EQ("a\xc4\xa2\xff" "b\xe2\x80 ", Printed(1, 0, nullptr));
  // The locale belongs to the whole process, so later tests would otherwise run with this one.
  std::setlocale(LC_CTYPE, saved.c_str());
}

TEST(GetEnvChecked, SizesAndErrors) {
  char out[8];
  // Seven characters and the NUL fill the 8 bytes exactly.
  setenv("KQ5_TEST_ENV", "1234567", 1);
  EXPECT_EQ(0, getEnvChecked("KQ5_TEST_ENV", sizeof(out), out));
  EXPECT_STREQ("1234567", out);

  // One byte too long: the message gives the value's own length.
  setenv("KQ5_TEST_ENV", "12345678", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(101, getEnvChecked("KQ5_TEST_ENV", sizeof(out), out));
  EXPECT_EQ("QTS7402N   Environment variable 'KQ5_TEST_ENV' value length 8 is invalid.\n",
            testing::internal::GetCapturedStdout());
  // A refused value leaves the empty string, not the value of the earlier call.
  EXPECT_STREQ("", out);
  setenv("KQ5_TEST_ENV", std::string(100000, 'v').c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(101, getEnvChecked("KQ5_TEST_ENV", sizeof(out), out));
  EXPECT_EQ("QTS7402N   Environment variable 'KQ5_TEST_ENV' value length 100000 is invalid.\n",
            testing::internal::GetCapturedStdout());

  testing::internal::CaptureStdout();
  // A size of zero or a null name is reported as an internal error, not as a fault of the
  // variable.
  EXPECT_EQ(101, getEnvChecked("KQ5_TEST_ENV", 0, out));
  EXPECT_EQ(101, getEnvChecked(nullptr, sizeof(out), out));
  std::string err = testing::internal::GetCapturedStdout();
  EXPECT_EQ(0u, err.find("QTS7400N   Internal error occurred in 'qtsfpmsg' at line "));
  unsetenv("KQ5_TEST_ENV");
}

// Two limits apply in turn: first the variable's own length (QTS7402N), then the length of the
// joined path (QTS7403N). A slash at the end of the variable is not doubled.
TEST(GetMsgFilePath, JoinsAndRefusesTooLong) {
  const char* old = getenv("KQ5QVPATH");
  std::string saved = old != nullptr ? old : "";
  char path[kMsgPathSize];
  setenv("KQ5QVPATH", "/opt/x", 1);
  EXPECT_EQ(0, getMsgFilePath(path, sizeof(path), kMsgFileName));
  EXPECT_STREQ("/opt/x/msg/qtsfpapi.dat", path);
  setenv("KQ5QVPATH", "/opt/x/", 1);
  EXPECT_EQ(0, getMsgFilePath(path, sizeof(path), kMsgFileName));
  EXPECT_STREQ("/opt/x/msg/qtsfpapi.dat", path);

  // 243 + "/msg/" + 12 = 260 characters: too long for the path.
  setenv("KQ5QVPATH", std::string(243, 'd').c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(101, getMsgFilePath(path, sizeof(path), kMsgFileName));
  EXPECT_EQ("QTS7403N   Message file path length (directory and filename) is invalid.\n",
            testing::internal::GetCapturedStdout());
  // 257 characters: the variable itself does not fit.
  setenv("KQ5QVPATH", std::string(257, 'd').c_str(), 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(101, getMsgFilePath(path, sizeof(path), kMsgFileName));
  EXPECT_EQ("QTS7402N   Environment variable 'KQ5QVPATH' value length 257 is invalid.\n",
            testing::internal::GetCapturedStdout());
  if (old != nullptr) {
    setenv("KQ5QVPATH", saved.c_str(), 1);
  } else {
    unsetenv("KQ5QVPATH");
  }
}

// The argument list ends at a null const char*. The cast gives that end marker the pointer type of
// the other arguments. a2 is ignored when a1 is null.
std::string ApiPrinted(int number, const char* a1 = nullptr, const char* a2 = nullptr) {
  testing::internal::CaptureStdout();
  if (a1 == nullptr) {
    printApiMsg(number, static_cast<const char*>(nullptr));
  } else if (a2 == nullptr) {
    printApiMsg(number, a1, static_cast<const char*>(nullptr));
  } else {
    printApiMsg(number, a1, a2, static_cast<const char*>(nullptr));
  }
  return testing::internal::GetCapturedStdout();
}

TEST(PrintApiMsg, NumberedArguments) {
  MsgFile file(
      "     251Usage: %s1 or %s2, not %s3.\n"
      "     252\"%s2\"-%x12-%-%s0-\n"
      "     253end %\n"
      "     254end %s\n");
  // Once an argument is given, a placeholder with no matching argument, here %s3, becomes empty.
  EXPECT_EQ("Usage: A or B, not . \n", ApiPrinted(251, "A", "B"));
  // Without arguments the text is copied unchanged.
  EXPECT_EQ("Usage: %s1 or %s2, not %s3. \n", ApiPrinted(251));
  // Both digits of %x12 are removed, while the 0 of %s0 stays as text because arguments count from
  // 1.
  EXPECT_EQ("B--0- \n", ApiPrinted(252, "A", "B"));
  // Unlike in printMsg, a lone '%' at the end does not take the closing blank.
  EXPECT_EQ("end  \n", ApiPrinted(253, "A"));
  EXPECT_EQ("end  \n", ApiPrinted(254, "A"));
}

TEST(PrintApiMsg, LongSubstitutionIsPrintedWhole) {
  MsgFile file("     251<%s1><%s2>\n");
  std::string a(300, 'a');
  std::string b(300, 'b');
  EXPECT_EQ("<" + a + "><" + b + "> \n", ApiPrinted(251, a.c_str(), b.c_str()));
}

TEST(PrintApiMsg, Failures) {
  MsgFile file("     251x\n");
  // The missing number is first reported as an internal error, and then the same closing line
  // follows as for an unset variable below.
  std::string out = ApiPrinted(999, "A");
  EXPECT_NE(std::string::npos, out.find("QTS7400N"));
  EXPECT_NE(std::string::npos, out.find("QTS0099E Cannot open message file qtsfpapi.dat\n"));
  // The destructor of file puts the earlier value back, so nothing needs restoring here.
  unsetenv("KQ5QVPATH");
  EXPECT_EQ(
      "QTS7401N   Environment variable 'KQ5QVPATH' not found. \n"
      "QTS0099E Cannot open message file qtsfpapi.dat\n",
      ApiPrinted(251));
}

TEST(GetMsgText, ResultCodes) {
  MsgFile file("       7seven\n");
  std::string out;
  EXPECT_EQ(kMsgFound, getMsgText(7, false, {}, file.FilePath().c_str(), &out));
  EXPECT_EQ("seven ", out);
  // The failing calls print their own message besides returning a code, so their output is
  // captured.
  testing::internal::CaptureStdout();
  EXPECT_EQ(kMsgNumberMissing, getMsgText(8, false, {}, file.FilePath().c_str(), &out));
  // A missing file has its own code, apart from a file that lacks the number.
  EXPECT_EQ(kMsgFileMissing, getMsgText(7, false, {}, "/nonexistent/qtsfpapi.dat", &out));
  std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(std::string::npos, printed.find("QTS7404N   Message file /nonexistent/qtsfpapi.dat not found.\n"));
}

}  // namespace
