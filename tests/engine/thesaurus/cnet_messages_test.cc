/*
 * Follows a status record from the calls that fill it to the text that a user reads. Message
 * stores codes and names with vktCnetSetFile and lets vktCNETgetMessage turn the record into text,
 * so the table and the buffer test cover both steps. The CnetStatus tests look at the record
 * itself: how names are cut, how engine codes are taken over and which error stays. The last tests
 * cover the option flags and how the same flags switch the console output.
 */
#include <cstring>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engine/thesaurus/cnet_console.h"
#include "engine/thesaurus/cnet_status.h"

namespace {

std::string Message(int kind, uint32_t rc, uint32_t ec, const std::string& n1 = "",
                    const std::string& n2 = "", uint32_t line = 0) {
  CnetStatus st{};
  vktCnetSetFile(&st, rc, ec, n1.c_str(), n2.c_str());
  st.line = line;
  char out[VKT_MESSAGE_BUFSIZE];
  // The filler makes an empty message provable: without a terminator written by the call, the
  // returned string would start with Z.
  std::memset(out, 'Z', sizeof out);
  vktCNETgetMessage(static_cast<CodePageKind>(kind), &st, out);
  return out;
}

// The engine's own text for a pair of codes. The row 10016/10003 must give the text of 16/3, so
// 10000 is taken off both codes.
std::string Engine(int rc, int ec) {
  ApiStatus st{};
  st.retcode = rc;
  st.errcode = ec;
  char out[VKT_MESSAGE_BUFSIZE];
  VKTgetMessage(6, &st, out);
  return out;
}

// The kind is checked before the codes: kind 37 gives the codepage text even with retcode 0. A
// pair without a text of its own, such as 567/11, falls back to the line that shows both numbers.
TEST(CnetMessage, Table) {
  struct Row {
    int kind;
    uint32_t rc, ec;
    std::string n1, n2;
    uint32_t line;
    std::string want;
  } rows[] = {
      {6, 0, 0, "", "", 0, ""},
      {37, 0, 0, "", "", 0, "Codepage parameter cannot be interpreted."},
      {0, 513, 359, "N", "", 0, "Codepage parameter cannot be interpreted."},
      {6, 10016, 10003, "", "", 0, Engine(16, 3)},
      {6, 567, 1, "", "", 0, "vktC567E: Error: Input file error.  REASON: Empty definition."},
      {6, 567, 3, "", "", 12,
       "vktC567E: Error: Input file error.  REASON: line 12: Syntax of the relation."},
      {6, 567, 10, "", "", 7,
       "vktC567E: Error: Input file error.  REASON: line 7: Strength is out of range."},
      {6, 567, 11, "", "", 0, "Error has occurred. (retcode, errcode) = (567, 11)"},
      {6, 567, 0, "", "", 0, "Error has occurred. (retcode, errcode) = (567, 0)"},
      {6, 513, 359, "N", "", 0, "vktC513E: Error: N Seek errorr.  errcode = 359"},
      {6, 504, 102, "", "", 0,
       "vktC504E: Error: Reserved parameters and reserved fields must be specified as "
       "described.  errcode=102"},
      {6, 516, 360, "from.w1f", "to.wdf", 0,
       "vktC516E: Error: Rename error.  From: from.w1f  To: to.wdf  errcode = 360"},
      {6, 540, 0, "out.txt", "", 0, "vktC540E: Error: Output file out.txt exists."},
      {6, 531, 802, "", "", 0, "vktC531E: Error: Locked.  Try again.  errcode = 802"},
      {6, 543, 820, "x.lk3", "", 0, "vktC543E: Error: Dictionary does not exist."},
      {1, 519, 365, "", "", 0, "vktC519E: Error: Unexpected end of file."},
      {6, 518, 7, "", "", 0, "Error has occurred. (retcode, errcode) = (518, 7)"},
      {6, 9999, 1, "", "", 0, "Error has occurred. (retcode, errcode) = (9999, 1)"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Message(r.kind, r.rc, r.ec, r.n1, r.n2, r.line), r.want) << r.rc << "/" << r.ec;
  }
}

// Two names of 511 bytes and the largest 32-bit errcode give 38 + 511 + 6 + 511 + 12 + 10 = 1088
// bytes, 1089 with the terminator.
TEST(CnetMessage, LongestTextFitsTheBuffer) {
  std::string a(511, 'a'), b(511, 'b');
  std::string got = Message(6, 516, 4294967295u, a, b);
  EXPECT_EQ(got, "vktC516E: Error: Rename error.  From: " + a + "  To: " + b +
                     "  errcode = 4294967295");
  EXPECT_LT(got.size() + 1, static_cast<size_t>(VKT_MESSAGE_BUFSIZE));
}

// 511 bytes are kept whole. Of 600 bytes with a slash, the part from the slash on stays behind
// three dots; without a slash the last 507 bytes stay, 510 in all.
TEST(CnetStatus, NamesAreShortened) {
  CnetStatus st{};
  std::string n511(511, 'n');
  vktCnetSetFile(&st, 510, 357, n511.c_str(), n511.c_str());
  EXPECT_EQ(std::string(st.errfname1), n511);
  EXPECT_EQ(std::string(st.errfname2), n511);
  vktCnetClear(&st);
  std::string n600 = std::string(300, 'a') + "/" + std::string(299, 'b');
  vktCnetSetFile(&st, 510, 357, n600.c_str());
  EXPECT_EQ(std::string(st.errfname1), ".../" + std::string(299, 'b'));
  vktCnetClear(&st);
  std::string flat(600, 'c');
  vktCnetSetFile(&st, 510, 357, flat.c_str());
  EXPECT_EQ(std::string(st.errfname1), "..." + std::string(507, 'c'));
  EXPECT_LE(std::strlen(st.errfname1) + 1, 511u);
}

// An engine status with retcode 0 changes nothing. Once an error is stored, a later one is
// dropped, whichever of the two setters brings it.
TEST(CnetStatus, EngineErrorsAddTenThousandAndTheFirstWins) {
  ApiStatus engine{};
  engine.retcode = 3;
  engine.errcode = 201;
  std::strcpy(engine.errfname1, "idx/a");
  std::strcpy(engine.errfname2, "idx/b");
  CnetStatus st{};
  ApiStatus ok{};
  vktCnetSetEngine(&st, &ok);
  EXPECT_EQ(st.retcode, 0u);
  vktCnetSetEngine(&st, &engine);
  EXPECT_EQ(st.retcode, 10003u);
  EXPECT_EQ(st.errcode, 10201u);
  EXPECT_STREQ(st.errfname1, "idx/a");
  EXPECT_STREQ(st.errfname2, "idx/b");
  engine.retcode = 5;
  vktCnetSetEngine(&st, &engine);
  vktCnetSet(&st, 501, 1);
  EXPECT_EQ(st.retcode, 10003u);
  CnetStatus st2{};
  vktCnetSet(&st2, 531, 802);
  vktCnetSetEngine(&st2, &engine);
  EXPECT_EQ(st2.retcode, 531u);
  EXPECT_EQ(st2.errcode, 802u);
}

// Flag values up to 7 pass and 8 is refused. The second argument comes back as the errcode, so a
// caller can tell which check failed.
TEST(CnetOptions, Checks) {
  CnetStatus st{};
  EXPECT_TRUE(vktCnetCheckOptions(nullptr, 120, &st));
  CnetOptions o{};
  o.flags = 7;
  EXPECT_TRUE(vktCnetCheckOptions(&o, 120, &st));
  o.flags = 8;
  EXPECT_FALSE(vktCnetCheckOptions(&o, 120, &st));
  EXPECT_EQ(st.retcode, 504u);
  EXPECT_EQ(st.errcode, 120u);
  vktCnetClear(&st);
  o.flags = 0;
  o.reserved[13] = 1;
  EXPECT_FALSE(vktCnetCheckOptions(&o, 121, &st));
  EXPECT_EQ(st.retcode, 504u);
  EXPECT_EQ(st.errcode, 121u);
  // Null options: progress and warnings on, no replacing.
  EXPECT_TRUE(vktCnetProgress(nullptr));
  EXPECT_TRUE(vktCnetWarnings(nullptr));
  EXPECT_FALSE(vktCnetReplace(nullptr));
  o = CnetOptions{};
  o.flags = CNET_OPT_REPLACE;
  EXPECT_TRUE(vktCnetReplace(&o));
  EXPECT_FALSE(vktCnetProgress(&o));
  EXPECT_FALSE(vktCnetWarnings(&o));
}

// Weekday, month, day, time and year, then a colon and a blank, matched by shape because the clock
// differs in each run.
const char kStamp[] = "[A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}: ";

TEST(CnetConsole, Channels) {
  testing::internal::CaptureStdout();
  vktCnetStampLine(nullptr, "dict", "Step one.\n");
  vktCnetStampLine(nullptr, "", "Step two.\n");
  CnetOptions quiet{};
  quiet.flags = CNET_OPT_WARNINGS;
  vktCnetStampLine(&quiet, nullptr, "hidden\n");
  // A total of 0 must print nothing, so these four calls together leave a single 33% line.
  vktCnetPercent(nullptr, 1, 3);
  vktCnetPercent(nullptr, 1, 0);
  vktCnetPercentEnd(nullptr, 3);
  vktCnetPercentEnd(nullptr, 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::regex want(std::string("^") + kStamp + "dict: Step one\\.\n" + kStamp +
                  "Step two\\.\n          33%\r\n$");
  EXPECT_TRUE(std::regex_match(out, want)) << out;

  // The whole text is compared, so the 701 warning, sent with only the progress flag set, would
  // show up here.
  testing::internal::CaptureStderr();
  vktCnetWarning(nullptr, "defs.txt", kCnetWarn704, 9ul, 3ul);
  vktCnetWarning(nullptr, nullptr, kCnetWarn706, "word");
  CnetOptions noisy{};
  noisy.flags = CNET_OPT_PROGRESS;
  vktCnetWarning(&noisy, "x", kCnetWarn701, 1ul);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "defs.txt: vktC704W: Warning: line 9: Equivalent to the block in line 3.  "
            "Discarded.\nvktC706W: Warning: Inconsistent definition of `word' is found.\n");
}

}  // namespace
