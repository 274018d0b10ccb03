// The command language: parseCommand over prepared lines, and what it
// leaves in commandOptions.
#include "admin/command_language.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "admin/command_options.h"
#include "common/identifier.h"
#include "tests/admin/admin_test_util.h"

namespace {

using kq5test::EchoMessages;
using kq5test::Parse;
using kq5test::ScopedEnv;

const CommandOptions& O = commandOptions;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// "c1, c2, ..., cN"
std::string List(const std::string& prefix, int n) {
  // No blank follows the comma: List("c", 3) gives "c1,c2,c3".
  std::string out;
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + prefix + std::to_string(i);
  return out;
}

// A complete command by itself; the trailing blank lets a test append a clause directly.
const std::string kEnable = "ENABLE TEXT COLUMN T BODY INDEX x USING K ";

// Gives each test the echoing message file and DFTDB as default database, both through environment
// variables that are put back when the members are destroyed. Parse leaves the globals allocated
// for the checks, so they have to be freed after it.
class CommandLanguageTest : public testing::Test {
 protected:
  // Also runs after RunCases has freed the globals, and after a test that never parsed, so
  // freeGlobals must stand a call with nothing allocated.
  void TearDown() override { freeGlobals(); }
  EchoMessages messages_;
  ScopedEnv db_{"KQ5DBDFT", "DFTDB"};
};

// One command line and what it must lead to. The message is looked for as a part of the output,
// and a closing colon in it pins the whole token: "[7201:b:" does not match a token b2.
struct Case {
  std::string line;
  int rc;
  std::string message;  // expected in the output ("" : no message at all)
  std::function<void()> check = nullptr;
};

// Each case runs on fresh options: Parse allocates them, `check` reads them, and freeGlobals must
// come after that and before the next line. A failed expectation does not stop the loop, so later
// cases still run.
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    kq5test::Parsed p = Parse(c.line);
    EXPECT_EQ(c.rc, p.rc);
    if (c.message.empty()) {
      // The parser also echoes blanks, so the output of a good command need not be empty; what
      // must be missing is the bracket that opens an echoed message text.
      EXPECT_EQ(std::string::npos, p.out.find('[')) << p.out;
    } else {
      EXPECT_NE(std::string::npos, p.out.find(c.message)) << p.out;
    }
    if (c.check) c.check();
    freeGlobals();
  }
}

// The command codes are 1 and 2 for ENABLE and DISABLE DATABASE, 3 GET STATUS, 4 GET INDEX STATUS,
// 5 UPDATE INDEX, 7 DISABLE TEXT COLUMN, 8 and 9 ACTIVATE and DEACTIVATE INDEX, 10 HELP. REORG and
// RESET turn an update into 11 and 12, while INCREMENTAL stays at 5 and sets a field.
TEST_F(CommandLanguageTest, CommandForms) {
  RunCases({
      {"enable database", 0, "",
       [] {
         EXPECT_EQ(1, O.command_code);
         // Without a DATABASE clause the name is the fixture's KQ5DBDFT; a user not given stays
         // null, not empty.
         EXPECT_STREQ("DFTDB", O.database);
         EXPECT_EQ(nullptr, O.user);
       }},
      {"ENABLE DATABASE db USER u USING pw TABLESPACE ts", 0, "",
       [] {
         EXPECT_EQ(1, O.command_code);
         EXPECT_STREQ("db", O.database);
         EXPECT_STREQ("u", O.user);
         EXPECT_STREQ("pw", O.password);
         EXPECT_STREQ("ts", O.tablespace);
       }},
      {"DISABLE DATABASE", 0, "", [] { EXPECT_EQ(2, O.command_code); }},
      {"GET STATUS DATABASE other", 0, "",
       [] {
         EXPECT_EQ(3, O.command_code);
         EXPECT_STREQ("other", O.database);
       }},
      {"GET INDEX STATUS ix", 0, "",
       [] {
         EXPECT_EQ(4, O.command_code);
         // An index name is folded to upper case, unlike the database, user, password and
         // tablespace above, which stay as typed.
         EXPECT_STREQ("IX", O.index_id);
       }},
      {"UPDATE INDEX x", 0, "",
       [] {
         EXPECT_EQ(5, O.command_code);
         EXPECT_EQ(0, O.incremental);
         // -1 is the value without a commit count. It may also be written out, as below, whereas 0
         // and -5 are refused.
         EXPECT_EQ(-1, O.commit_count);
       }},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT 10", 0, "",
       [] {
         EXPECT_EQ(5, O.command_code);
         EXPECT_EQ(1, O.incremental);
         EXPECT_EQ(10, O.commit_count);
         EXPECT_STREQ("NN", O.lmtflags);
       }},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT -1", 0, "",
       [] { EXPECT_EQ(-1, O.commit_count); }},
      {"UPDATE INDEX x REORG", 0, "", [] { EXPECT_EQ(11, O.command_code); }},
      {"UPDATE INDEX x RESET", 0, "", [] { EXPECT_EQ(12, O.command_code); }},
      {"ACTIVATE INDEX x DATABASE d USER u USING p", 0, "",
       [] {
         EXPECT_EQ(8, O.command_code);
         EXPECT_STREQ("d", O.database);
       }},
      {"DEACTIVATE INDEX x", 0, "", [] { EXPECT_EQ(9, O.command_code); }},
      {"DISABLE TEXT COLUMN INDEX x", 0, "", [] { EXPECT_EQ(7, O.command_code); }},
      {"HELP", 0, "", [] { EXPECT_EQ(10, O.command_code); }},
      {"HELP TRACE", 0, "",
       [] {
         EXPECT_EQ(10, O.command_code);
         EXPECT_EQ(1, O.trace);
       }},
      {"? trace", 0, "", [] { EXPECT_EQ(10, O.command_code); }},
      {"get status TRACE", 0, "", [] { EXPECT_EQ(1, O.trace); }},
  });
}

// The order of the clauses matters: SyntaxErrorsNameTheToken expects OPTIMIZE behind NUMERIC, and
// FASTRECOVERY behind INCREMENTAL, to be refused.
TEST_F(CommandLanguageTest, EnableTextColumnStoresEveryClause) {
  RunCases({
      {"ENABLE TEXT COLUMN s1 . t1 body INDEX ix USING key TAGS ( 'a b' , <title> ) "
       "OPTIMIZE ON ( c1 , {lower(title)} ) NUMERIC ( n1 , {price*2} ) ORDER BY a DESC, b "
       "DIRECTORY /d/idx TEMP DIRECTORY /d/tmp FASTRECOVERY DATABASE db USER u USING pw "
       "INCREMENTAL TABLESPACE ts",
       0, "",
       [] {
         EXPECT_EQ(6, O.command_code);
         EXPECT_STREQ("S1", O.schema);
         EXPECT_STREQ("T1", O.table);
         EXPECT_STREQ("BODY", O.text_column);
         EXPECT_STREQ("IX", O.index_id);
         // The key column takes slot 0 and the OPTIMIZE ON entries follow it: 1 + 2 = 3.
         EXPECT_EQ(3, O.column_count);
         EXPECT_STREQ("KEY", O.columns[0]);
         EXPECT_STREQ("C1", O.columns[1]);
         // An expression in braces loses the braces but keeps its case here, and a blank follows
         // each of its tokens, the last one included.
         EXPECT_STREQ("lower ( title ) ", O.columns[2]);
         EXPECT_EQ(nullptr, O.columns[3]);
         EXPECT_EQ(2, O.numeric_count);
         EXPECT_STREQ("N1", O.numeric_columns[0]);
         // A NUMERIC expression is folded to upper case, unlike the one under OPTIMIZE ON.
         EXPECT_STREQ("PRICE*2", O.numeric_columns[1]);
         EXPECT_EQ(2, O.tag_count);
         EXPECT_STREQ("' a b '", O.tags[0]);
         EXPECT_STREQ("<title>", O.tags[1]);
         EXPECT_STREQ("A DESC  , B", O.order_by);
         EXPECT_STREQ("/d/idx", O.index_dir);
         EXPECT_STREQ("/d/tmp", O.temp_dir);
         // FASTRECOVERY and INCREMENTAL are both given here; with neither, the next case expects
         // NN.
         EXPECT_STREQ("YY", O.lmtflags);
         EXPECT_EQ(1, O.incremental);
         EXPECT_STREQ("db", O.database);
         EXPECT_STREQ("u", O.user);
         EXPECT_STREQ("pw", O.password);
         EXPECT_STREQ("ts", O.tablespace);
       }},
      {kEnable, 0, "",
       [] {
         // A table without a schema leaves an empty string, not null.
         EXPECT_STREQ("", O.schema);
         EXPECT_STREQ("T", O.table);
         EXPECT_EQ(1, O.column_count);
         EXPECT_STREQ("NN", O.lmtflags);
         EXPECT_STREQ("DFTDB", O.database);
       }},
      {kEnable + "ORDER BY a ASC , b2 DESC , c", 0, "",
       [] { EXPECT_STREQ("A ASC  , B2 DESC  , C", O.order_by); }},
      {"ENABLE TEXT COLUMN abcdefgh.abcdefghijklmnopqr B INDEX x USING K", 0, "",
       [] {
         EXPECT_STREQ("ABCDEFGH", O.schema);
         EXPECT_STREQ("ABCDEFGHIJKLMNOPQR", O.table);
       }},
      {kEnable + "OPTIMIZE ON (" + List("c", 24) + ")", 0, "",
       [] {
         // 24 entries and the key fill all 25 columns; a 25th entry gives message 7203.
         EXPECT_EQ(25, O.column_count);
         EXPECT_STREQ("C24", O.columns[24]);
       }},
      {kEnable + "NUMERIC (" + List("n", 20) + ")", 0, "",
       [] { EXPECT_EQ(20, O.numeric_count); }},
      {kEnable + "TAGS (" + List("t", 250) + ")", 0, "",
       [] {
         EXPECT_EQ(250, O.tag_count);
         EXPECT_STREQ("t250", O.tags[249]);
       }},
  });
}

// The message names the first token that does not fit, or an empty one when the line ends too
// soon, as after GET INDEX. Clauses out of order or given twice fail this way, and so does a
// keyword where a name is due.
TEST_F(CommandLanguageTest, SyntaxErrorsNameTheToken) {
  RunCases({
      {"", 1, "[7201::"},
      {"TRACE", 1, "[7201:TRACE:"},
      {"HELP HELP", 1, "[7201:HELP:"},
      {"? x", 1, "[7201:x:"},
      {"UPDATE INDEX x INCREMENTAL REORG", 1, "[7201:REORG:"},
      {"UPDATE INDEX x COMMITCOUNT 5", 1, "[7201:COMMITCOUNT:"},
      {kEnable + "INCREMENTAL FASTRECOVERY", 1, "[7201:FASTRECOVERY:"},
      {kEnable + "NUMERIC (n) OPTIMIZE ON (c)", 1, "[7201:OPTIMIZE:"},
      {kEnable + "TAGS (a) TAGS (b)", 1, "[7201:TAGS:"},
      {kEnable + "TEMP DIRECTORY /t", 1, "[7201:TEMP:"},
      {kEnable + "ORDER BY a ASC b", 1, "[7201:b:"},
      {kEnable + "OPTIMIZE ON ( )", 1, "[7201:):"},
      {kEnable + "TAGS ()", 1, "[7201:):"},
      {"DISABLE TEXT COLUMN T BODY INDEX x", 1, "[7201:T:"},
      {"GET STATUS DATABASE 'x'", 1, "[7201:' x ':"},
      {"GET INDEX STATUS TABLE", 1, "[7201:TABLE:"},
      {"GET INDEX STATUS a-b", 1, "[7201:a-b:"},
      {"GET INDEX STATUS a.b.c", 1, "[7201:a.b.c:"},
      {"GET INDEX", 1, "[7201::"},
      {"ENABLE DATABASE d USER u", 1, "[7201::"},
      {"GET STATUSX", 1, "[7201:STATUSX:"},
  });
}

// A word taken as a name shows up in index_id in upper case; an other string is refused with 7201,
// its bytes unchanged in the message.
TEST_F(CommandLanguageTest, ScannerTokenKinds) {
  RunCases({
      // Keywords are whole words; digits alone are a name.
      {"GET INDEX STATUS ONX", 0, "", [] { EXPECT_STREQ("ONX", O.index_id); }},
      {"GET INDEX STATUS 123", 0, "", [] { EXPECT_STREQ("123", O.index_id); }},
      {"GET INDEX STATUS desc1", 0, "", [] { EXPECT_STREQ("DESC1", O.index_id); }},
      // A lone tab separates; a tab next to other characters is part of them.
      {"GET \t STATUS", 0, "", [] { EXPECT_EQ(3, O.command_code); }},
      {"\tGET STATUS", 1, "[7201:\tGET:"},
      {"GET\tSTATUS", 1, "[7201:GET\tSTATUS:"},
      {"GET INDEX STATUS a\tb", 1, "[7201:a\tb:"},
      // Bytes above 127 make an other string.
      {"GET INDEX STATUS ab\xc3\xa9", 1, "[7201:ab\xc3\xa9:"},
      // A point between blanks still splits schema and table.
      {"ENABLE TEXT COLUMN S . T B INDEX x USING K", 0, "",
       [] {
         EXPECT_STREQ("S", O.schema);
         EXPECT_STREQ("T", O.table);
       }},
  });
}

// Pairs of cases stand on either side of a limit. Braces count: 125 characters and two braces make
// the 127 that pass. A qualified table name is measured in three steps: 8 + 1 + 19 = 28 is over as
// a whole, 9 + 1 + 17 = 27 passes that and fails on the schema, and one letter, a point and 19
// letters fail on the table.
TEST_F(CommandLanguageTest, ValueLimits) {
  RunCases({
      {"GET INDEX STATUS abcdefgh", 0, "", [] { EXPECT_STREQ("ABCDEFGH", O.index_id); }},
      {"GET INDEX STATUS abcdefghi", 1, "[7202:abcdefghi:"},
      {"GET STATUS DATABASE abcdefghi", 1, "[7202:abcdefghi:"},
      {"GET STATUS DATABASE d USER abcdefghi USING p", 1, "[7202:abcdefghi:"},
      {"ENABLE DATABASE TABLESPACE " + Repeat("t", 19), 1, "[7202:" + Repeat("t", 19) + ":"},
      {"ENABLE TEXT COLUMN " + Repeat("t", 19) + " B INDEX x USING K", 1,
       "[7202:" + Repeat("t", 19) + ":"},
      {"ENABLE TEXT COLUMN T " + Repeat("c", 19) + " INDEX x USING K", 1,
       "[7202:" + Repeat("c", 19) + ":"},
      {"ENABLE TEXT COLUMN T B INDEX x USING " + Repeat("k", 19), 1,
       "[7202:" + Repeat("k", 19) + ":"},
      // Whole token, then schema, then table.
      {"ENABLE TEXT COLUMN abcdefghi.abcdefghijklmnopq B INDEX x USING K", 1, "[7202:abcdefghi:"},
      {"ENABLE TEXT COLUMN abcdefgh.abcdefghijklmnopqrs B INDEX x USING K", 1,
       "[7202:abcdefgh.abcdefghijklmnopqrs:"},
      {"ENABLE TEXT COLUMN a.abcdefghijklmnopqrs B INDEX x USING K", 1,
       "[7202:abcdefghijklmnopqrs:"},
      {kEnable + "OPTIMIZE ON (" + List("c", 25) + ")", 1, "[7203::"},
      {kEnable + "NUMERIC (" + List("n", 21) + ")", 1, "[7203::"},
      {kEnable + "TAGS (" + List("t", 251) + ")", 1, "[7204::"},
      {kEnable + "OPTIMIZE ON (" + Repeat("c", 127) + ")", 0, ""},
      {kEnable + "OPTIMIZE ON (" + Repeat("c", 128) + ")", 1, "[7202:"},
      {kEnable + "OPTIMIZE ON ({" + Repeat("c", 125) + "})", 0, ""},
      {kEnable + "OPTIMIZE ON ({" + Repeat("c", 126) + "})", 1, "[7202:{"},
      {kEnable + "NUMERIC (" + Repeat("n", 128) + ")", 1, "[7202:"},
      {kEnable + "TAGS (" + Repeat("t", 30) + ")", 0, ""},
      {kEnable + "TAGS (" + Repeat("t", 31) + ")", 1, "[7202:" + Repeat("t", 31) + ":"},
      // Directories are held absolute: the limit is the absolute path's.
      {kEnable + "DIRECTORY /" + Repeat("d", 126), 0, ""},
      {kEnable + "DIRECTORY /" + Repeat("d", 127), 1, "[7202:"},
      {kEnable + "DIRECTORY " + Repeat("d", 127), 1, "[7202:/"},
      {kEnable + "DIRECTORY d TEMP DIRECTORY " + Repeat("d", 128), 1, "[7202:"},
      // ORDER BY: 255 in all, less the room ASC and DESC take.
      {kEnable + "ORDER BY " + Repeat("a", 254), 0, ""},
      {kEnable + "ORDER BY " + Repeat("a", 255), 1, "[7202:"},
      {kEnable + "ORDER BY " + Repeat("a", 256), 1, "[7202:"},
      {kEnable + "ORDER BY " + Repeat("a", 249) + " ASC", 0, ""},
      {kEnable + "ORDER BY " + Repeat("a", 250) + " ASC", 1, "[7202:"},
      {kEnable + "ORDER BY " + Repeat("a", 248) + " DESC", 0, ""},
      {kEnable + "ORDER BY " + Repeat("a", 249) + " DESC", 1, "[7202:"},
      {kEnable + "ORDER BY a, " + Repeat("b", 250), 0, ""},
      {kEnable + "ORDER BY a, " + Repeat("b", 251), 1, "[7202:"},
  });
}

TEST_F(CommandLanguageTest, RefusedValuesThatWouldBeUnsafe) {
  RunCases({
      {"GET STATUS DATABASE d USER u USING " + Repeat("a", 29), 0, "",
       [] { EXPECT_STREQ(Repeat("a", 29).c_str(), O.password); }},
      {"GET STATUS DATABASE d USER u USING " + Repeat("a", 30), 1, "[7202:********:"},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT 0", 1, "[7202:0:"},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT abc", 1, "[7202:abc:"},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT -5", 1, "[7202:-5:"},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT 5abc", 1, "[7202:5abc:"},
      {"UPDATE INDEX x INCREMENTAL COMMITCOUNT 99999999999", 1, "[7202:99999999999:"},
      {"ENABLE DATABASE TABLESPACE 'x;y'", 1, "[7202:' x;y ':"},
      {"ENABLE DATABASE TABLESPACE x;y", 1, "[7202:x;y:"},
      {kEnable + "ORDER BY 'a'", 1, "[7202:' a ':"},
      {kEnable + "ORDER BY a;drop", 1, "[7202:a;drop:"},
      {kEnable + "OPTIMIZE ON ({a;b})", 1, "[7202:{a;b}:"},
      {kEnable + "OPTIMIZE ON ({a--b})", 1, "[7202:{a--b}:"},
      {kEnable + "NUMERIC ({a/*b})", 1, "[7202:{a/*b}:"},
      {kEnable + "NUMERIC ({a-b})", 0, "", [] { EXPECT_STREQ("A-B", O.numeric_columns[0]); }},
  });
}

TEST_F(CommandLanguageTest, OneBlankEchoedForEveryRunOfBlanks) {
  // The second run has a tab between blanks and still gives one blank. RunCases would not do here,
  // as it does not compare the whole output.
  kq5test::Parsed p = Parse("GET   STATUS \t DATABASE d");
  EXPECT_EQ(0, p.rc);
  // Three runs between the words and the blank after the argument.
  EXPECT_EQ("    ", p.out);
}

TEST_F(CommandLanguageTest, UpperIdentifierKeepsEveryOtherByte) {
  // The escape \xa1 ends at z, which is no hex digit; a letter from a to f in its place would be
  // read into the escape. The call below converts in place, with one buffer as source and target.
  char buf[] = "ab\xc5\xa1z_9\xff";
  upperIdentifier(buf, buf);
  EXPECT_STREQ("AB\xc5\xa1Z_9\xff", buf);
}

}  // namespace
