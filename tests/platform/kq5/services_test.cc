/*
 * Checks the supporting services one at a time: the sqlca record down to its bytes, the message
 * texts made from it or from an SQLSTATE, the mapping of diagnostics to an SQLCODE, the numbers of
 * encodings, and the bind file reader. SetSqlca and ClearSqlca fill the records that
 * GetSqlcaMessage then puts into words. Only the bind file tests touch the disk, through the
 * temporary directory of their fixture.
 */
#include "platform/kq5/services.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/kq5/cli.h"
#include "platform/kq5/sqlca.h"
#include "tests/support/temp_dir.h"

namespace kq5 {
namespace {

std::string Hex(const void* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    // Without the cast to unsigned char a byte such as 0xff could be widened to ffffffff, which b
    // has no room for; two digits and the NUL fit.
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(p)[i]);
    out += b;
  }
  return out;
}

TEST(SqlcaTest, LayoutByteForByte) {
  sqlca ca;
  // The record starts uninitialised, so SetSqlca has to write every byte, the zeros behind the
  // message included.
  SetSqlca(&ca, -204, "42704", "no such table: X");
  // Numbers stand in little-endian order: -204 is 0xffffff34, hence 34ffffff. The fields add up to
  // 8+4+4+2+70+8+24+11+5 = 136 bytes, the value of sqlcabc (0x88), so padding between them would
  // break the comparison.
  std::string expected =
      "53514c4341202020"  // 0 sqlcaid "SQLCA   "
      "88000000"          // 8 sqlcabc 136
      "34ffffff"          // 12 sqlcode -204
      "1000"              // 16 sqlerrml 16
      "6e6f2073756368207461626c653a2058"  // 18 sqlerrmc "no such table: X"
      "000000000000000000000000000000000000000000000000000000"  // ... 54 zero bytes
      "000000000000000000000000000000000000000000000000000000"
      "4b51354553514c20"  // 88 sqlerrp "KQ5ESQL "
      "000000000000000000000000000000000000000000000000"  // 96 sqlerrd[6]
      "0000000000000000000000"                            // 120 sqlwarn[11]
      "3432373034";                                        // 131 sqlstate
  EXPECT_EQ(Hex(&ca, sizeof ca), expected);
}

TEST(SqlcaTest, MessageIsCutAtSeventyBytes) {
  sqlca ca;
  std::string longer(100, 'm');
  SetSqlca(&ca, -1, "HY000", longer.c_str());
  EXPECT_EQ(ca.sqlerrml, 70);
  // A full sqlerrmc has no room for a NUL, and neither has sqlstate, so both are read by length.
  EXPECT_EQ(std::string(ca.sqlerrmc, 70), std::string(70, 'm'));
  EXPECT_EQ(std::string(ca.sqlstate, 5), "HY000");
}

TEST(MessagesTest, SqlstateTexts) {
  char buf[1024];
  EXPECT_EQ(GetSqlstateMessage(buf, sizeof buf, 80, "42704"), 0);
  EXPECT_STREQ(buf, "42704: An object name is not defined.");
  EXPECT_EQ(GetSqlstateMessage(buf, sizeof buf, 80, "42999"), 0);  // by its class
  EXPECT_STREQ(buf, "42999: The statement has a syntax error or violates an access rule.");
  EXPECT_EQ(GetSqlstateMessage(buf, sizeof buf, 80, "ZZ999"), kMsgNoText);
  // "58031: The bind file" is exactly 20 characters, so the line breaks there and the newline
  // takes the place of the blank.
  EXPECT_EQ(GetSqlstateMessage(buf, sizeof buf, 20, "58031"), 0);
  EXPECT_STREQ(buf, "58031: The bind file\ncould not be opened.");
  char small[8];
  // Truncated text still ends in a NUL: 8 bytes hold 7 characters.
  EXPECT_EQ(GetSqlstateMessage(small, sizeof small, 0, "42704"), kMsgTruncated);
  EXPECT_EQ(std::strlen(small), 7u);
}

TEST(MessagesTest, SqlcaTexts) {
  char buf[1024];
  sqlca ca;
  SetSqlca(&ca, -601, "42P07", "ERROR: relation \"t1\" already exists;");
  int n = GetSqlcaMessage(buf, sizeof buf, &ca, 80, "kq5sql.mo");
  EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
  EXPECT_STREQ(buf, "SQLCODE=-601 ERROR: relation \"t1\" already exists; SQLSTATE=42P07");
  ClearSqlca(&ca);
  EXPECT_GT(GetSqlcaMessage(buf, sizeof buf, &ca, 0, nullptr), 0);
  EXPECT_STREQ(buf, "SQLCODE=0  The statement completed successfully.  SQLSTATE=00000");
  // A null catalog name was accepted above just like kq5sql.mo; a different name is refused.
  EXPECT_EQ(GetSqlcaMessage(buf, sizeof buf, &ca, 80, "other.mo"), kMsgBadCatalog);
  EXPECT_EQ(GetSqlcaMessage(nullptr, 0, &ca, 80, nullptr), kMsgBadArgument);
}

TEST(SqlcodeTest, MapsDiagnosticsPerDialect) {
  struct Row {
    Dialect d;
    const char* state;
    SQLINTEGER native;
    const char* message;
    SQLINTEGER code;
  };
  // The SQLSTATE decides the PostgreSQL rows. The SQLite errors share S1000, and native code 19
  // stands for both -803 and -530, so the message has to tell them apart. The truncation warning
  // 01004 gives 0, not an error.
  const Row rows[] = {
      {Dialect::kPostgres, "42P07", 7, "relation exists", -601},
      {Dialect::kPostgres, "42710", 7, "", -601},
      {Dialect::kPostgres, "42P06", 7, "", -601},
      {Dialect::kPostgres, "42723", 7, "", -601},
      {Dialect::kPostgres, "42P01", 7, "", -204},
      {Dialect::kPostgres, "3F000", 7, "", -204},
      {Dialect::kPostgres, "42704", 7, "", -204},
      {Dialect::kPostgres, "42883", 7, "", -204},
      {Dialect::kPostgres, "23505", 7, "", -803},
      {Dialect::kPostgres, "02000", 0, "", 100},
      {Dialect::kPostgres, "XX000", 7, "", -1},
      {Dialect::kSqlite, "S1000", 1, "[SQLite]table KQ5QV_T1 already exists (1)", -601},
      {Dialect::kSqlite, "S1000", 1, "[SQLite]no such table: KQ5QV_X (1)", -204},
      {Dialect::kSqlite, "S1000", 1, "no such trigger: T", -204},
      {Dialect::kSqlite, "S1000", 1, "no such index: I", -204},
      {Dialect::kSqlite, "S1000", 19, "UNIQUE constraint failed: KQ5QV_T.ID (19)", -803},
      {Dialect::kSqlite, "S1000", 19, "FOREIGN KEY constraint failed (19)", -530},
      {Dialect::kSqlite, "S1000", 1, "something else", -1},
      {Dialect::kSqlite, "01004", 0, "truncated", 0},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MapSqlcode(r.d, r.state, r.native, r.message), r.code) << r.state << " " << r.message;
  }
}

TEST(ConfigTest, CcsidOfEncodings) {
  EXPECT_EQ(CcsidOfEncoding("UTF8"), 1208);
  EXPECT_EQ(CcsidOfEncoding("LATIN1"), 819);
  EXPECT_EQ(CcsidOfEncoding("WIN1252"), 1252);
  EXPECT_EQ(CcsidOfEncoding("win874"), 874);
  EXPECT_EQ(CcsidOfEncoding("EUC_JP"), 954);
  EXPECT_EQ(CcsidOfEncoding("SJIS"), 943);
  // An encoding without a number gives 0.
  EXPECT_EQ(CcsidOfEncoding("MULE_INTERNAL"), 0);
}

class BindFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& text) {
    std::string path = dir_.path() + "/x.bnd";
    // The stream is a temporary, closed at the end of this statement, so the text is written out
    // before the path is returned. Each call replaces x.bnd, so a test has one file at a time.
    std::ofstream(path, std::ios::trunc) << text;
    return path;
  }
  vkttest::TempDir dir_;
};

TEST_F(BindFileTest, ReadsAWellFormedFile) {
  BindFile bf;
  std::string reason;
  std::string path = Write(
      "# comment\nKQ5BND 1\nPACKAGE QTSFPSSP\nSTATEMENT 1 DYNAMIC\n"
      "STATEMENT 2 SELECT DIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ?\r\nEND\n");
  ASSERT_EQ(ReadBindFile(path, &bf, &reason), 0) << reason;
  EXPECT_EQ(bf.package, "QTSFPSSP");
  ASSERT_EQ(bf.statements.size(), 2u);
  // DYNAMIC leaves an empty text in its slot, which keeps statement n at index n - 1.
  EXPECT_EQ(bf.statements[0], "");
  EXPECT_EQ(bf.statements[1], "SELECT DIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ?");
}

TEST_F(BindFileTest, RefusesMalformedFiles) {
  // Among the rules broken here: the version is 1, a package is named, statements are numbered
  // from 1 and carry a text or DYNAMIC, and END is present with no statement behind it.
  const char* bad[] = {
      "",
      "KQ5BND 2\nPACKAGE P\nEND\n",
      "KQ5BND 1\nEND\n",
      "KQ5BND 1\nPACKAGE toolongname\nEND\n",
      "KQ5BND 1\nPACKAGE lower\nEND\n",
      "KQ5BND 1\nPACKAGE P\nSTATEMENT 2 DYNAMIC\nEND\n",
      "KQ5BND 1\nPACKAGE P\nSTATEMENT 1\nEND\n",
      "KQ5BND 1\nPACKAGE P\nSTATEMENT 1 DYNAMIC\n",
      "KQ5BND 1\nPACKAGE P\nEND\nSTATEMENT 1 DYNAMIC\n",
      "KQ5BND 1\nPACKAGE P\nWHAT\nEND\n",
  };
  for (const char* text : bad) {
    BindFile bf;
    std::string reason;
    EXPECT_EQ(ReadBindFile(Write(text), &bf, &reason), kSqlcodeBindFileInvalid) << text;
    EXPECT_NE(reason.find("Line "), std::string::npos) << text;
  }
  BindFile bf;
  std::string reason;
  // A file that cannot be found has a code of its own, apart from the one for malformed content.
  EXPECT_EQ(ReadBindFile(dir_.path() + "/missing.bnd", &bf, &reason), kSqlcodeBindFileMissing);
}

}  // namespace
}  // namespace kq5
