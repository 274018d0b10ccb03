// The pieces the incremental update and the log tables share: the messages
// of the result codes (through a message file whose texts echo their
// tokens), the last SQL error from a call-level diagnostic and from an
// SQLCA, and the text functions.
#include "admin/incremental_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/kq5/cli.h"
#include "platform/kq5/esql.h"
#include "tests/admin/admin_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

// Messages 7600-7616 as "[n|token1|token2|code1]".
class IiuMessages {
 public:
  IiuMessages() : env_("KQ5QVPATH", dir_.path().c_str()) {
    std::string msg = dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    std::string text;
    for (int n = 7600; n <= 7616; ++n) {
      char line[64];
      std::snprintf(line, sizeof(line), "%-8d[%d|%%s1|%%s2|%%d1]\n", n, n);
      text += line;
    }
    vkttest::WriteFile(msg + "/qtsfpapi.dat", text);
  }

 private:
  vkttest::TempDir dir_;
  kq5test::ScopedEnv env_;
};

// The messages printIiuError prints, without the blank lines around them.
std::vector<std::string> Printed(int code) {
  testing::internal::CaptureStdout();
  printIiuError(code, "DOC1");
  std::string out = testing::internal::GetCapturedStdout();
  std::vector<std::string> lines;
  std::regex message("\\[[^\\]]*\\]");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), message);
       it != std::sregex_iterator(); ++it) {
    lines.push_back(it->str());
  }
  return lines;
}

void RecordSqlError(int32_t code, const char* state, const char* text) {
  kq5::sqlca ca;
  kq5::SetSqlca(&ca, code, state, text);
  saveSqlcaError(&ca);
}

TEST(IncrementalUpdateTest, ResultCodeMessages) {
  IiuMessages messages;
  clearLastSqlError();
  struct Row {
    int code;
    const char* printed;
  };
  const Row rows[] = {
      {3, "[7600|DOC1|| 0 ]"}, {2, "[7601||| 0 ]"},   {1, "[7602||| 0 ]"},   {-2, "[7605||| 0 ]"},
      {-3, "[7606||| 0 ]"},    {-4, "[7607||| 0 ]"},  {-5, "[7608||| 0 ]"},  {-7, "[7610||| 0 ]"},
      {-10, "[7613||| 0 ]"},   {-11, "[7614||| 0 ]"}, {-13, "[7616||| 0 ]"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(Printed(r.code), std::vector<std::string>{r.printed}) << r.code;
  }
  EXPECT_TRUE(Printed(0).empty());

  // -12 prints the last SQL error: message text, state text, SQLCODE.
  RecordSqlError(-601, "42710", "exists");
  std::vector<std::string> sql = Printed(-12);
  ASSERT_EQ(sql.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(sql[0], std::regex("\\[7615\\|SQLCODE=-601  exists  SQLSTATE=42710\\|42710, "
                                          "42710: [^|]+\\| -601 \\]")))
      << sql[0];
  // After another negative code the last SQL error follows; not after a
  // positive one.
  std::vector<std::string> no_room = Printed(-5);
  ASSERT_EQ(no_room.size(), 2u);
  EXPECT_EQ(no_room[0], "[7608||| 0 ]");
  EXPECT_EQ(no_room[1], sql[0]);
  EXPECT_EQ(Printed(3).size(), 1u);
}

TEST(IncrementalUpdateTest, LastSqlErrorFromAnSqlca) {
  RecordSqlError(-204, "42P01", "no such table");
  EXPECT_EQ(lastSqlError().sqlcode, -204);
  EXPECT_EQ(std::string(lastSqlError().state).rfind("42P01, 42P01: ", 0), 0u)
      << lastSqlError().state;
  EXPECT_STREQ(lastSqlError().message, "SQLCODE=-204  no such table  SQLSTATE=42P01");
  // A state without a text: the text function's result after it.
  RecordSqlError(-1, "ZZ999", "odd");
  EXPECT_STREQ(lastSqlError().state, "ZZ999 (-1)");
  clearLastSqlError();
  EXPECT_EQ(lastSqlError().sqlcode, 0);
}

TEST(IncrementalUpdateTest, LastSqlErrorFromADiagnostic) {
  // Diagnostics posted on a handle come back from SQLError first.
  static char handle_storage[3];
  struct Row {
    const char* state;
    int32_t code;
    const char* message;
    const char* state_text_prefix;
  };
  const Row rows[] = {
      {"42710", -601, "trigger exists", "42710, 42710: "},
      // No usable state: the one the message names.
      {"", -601, "failed SQLSTATE=42P07 there", "42P07, 42P07: "},
      // A state without a text stays as it is; none at all is "None".
      {"ZZ999", -1, "odd", "ZZ999"},
      {"", -1, "nothing", "None"},
  };
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    const Row& r = rows[i];
    SQLHSTMT h = static_cast<SQLHSTMT>(&handle_storage[i]);
    kq5::PostDiagnostic(h, r.state, r.code, r.message);
    saveCliError(SQL_NULL_HDBC, h);
    EXPECT_EQ(lastSqlError().sqlcode, r.code) << r.message;
    EXPECT_STREQ(lastSqlError().message, r.message);
    EXPECT_EQ(std::string(lastSqlError().state).rfind(r.state_text_prefix, 0), 0u)
        << lastSqlError().state;
  }
  EXPECT_STREQ(lastSqlError().state, "None");
}

TEST(IncrementalUpdateTest, TextFunctions) {
  const std::pair<const char*, const char*> trims[] = {
      {"  key \t\r\n", "key"}, {"a b", "a b"}, {"   ", ""}, {"", ""}, {"\tO'Hara ", "O'Hara"},
  };
  for (const auto& t : trims) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%s", t.first);
    trimBlanks(buf);
    EXPECT_STREQ(buf, t.second) << t.first;
  }

  std::string out = "untouched";
  EXPECT_FALSE(doubleQuotes("O Hara", &out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(doubleQuotes("O'Hara", &out));
  EXPECT_EQ(out, "O''Hara");
  EXPECT_TRUE(doubleQuotes("''", &out));
  EXPECT_EQ(out, "''''");
  EXPECT_EQ(undoubleQuotes("O''Hara"), "O'Hara");
  EXPECT_EQ(undoubleQuotes("''''x"), "''x");
  EXPECT_EQ(undoubleQuotes("plain"), "plain");

  const std::pair<const char*, const char*> tables[] = {
      {"SELECT BODY,ID, TITLE FROM MAIN.DOCS ORDER BY ID FOR READ ONLY", "MAIN.DOCS"},
      {"SELECT BODY,VALID_FROM, FROMAGE FROM   S.T", "S.T"},
      {"SELECT BODY,ID FROM T", "T"},
      {"SELECT BODY,ID", ""},
      {"SELECT BODY,ID FROM", ""},
  };
  for (const auto& t : tables) EXPECT_EQ(tableFromSelect(t.first), t.second) << t.first;
}

}  // namespace
