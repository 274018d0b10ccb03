// The final statement of a call: the reference text of both forms as the
// system writes it, the limit of 32700 bytes, the placeholders of the
// caller's statement, and the text sent with its bound values, which
// SQLite prepares for every row of the table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "procedures/result_statement.h"
#include "tests/procedures/fixture_cache.h"

namespace {

using proctest::FixtureCache;
using proctest::FixtureRow;

// Type codes as the cache's key type and BoundValue carry them. The score in a caller's rank list
// is bound with type 3 instead, which Value() prints as "3:".
constexpr int16_t kInteger = 4;
constexpr int16_t kVarchar = 12;

// Wraps plain value lists as cache rows, none of them marked deleted.
std::vector<FixtureRow> Rows(std::vector<std::vector<std::string>> values) {
  std::vector<FixtureRow> rows;
  for (auto& v : values) rows.push_back(FixtureRow{v, false, 0});
  return rows;
}

// Turns a bound value into readable text with its type in front. An integer is four raw bytes. A
// VARCHAR has a two-byte length before the characters and one byte after them, so "k1" takes 5
// bytes and 5 - 3 = 2 characters are taken. Other types are text with one closing byte.
std::string Value(const BoundValue& b) {
  if (b.type == kInteger) {
    int32_t n;
    std::memcpy(&n, b.data.data(), sizeof n);
    return "i:" + std::to_string(n);
  }
  if (b.type == kVarchar) return "v:" + b.data.substr(2, b.data.size() - 3);
  return std::to_string(b.type) + ":" + b.data.substr(0, b.data.size() - 1);
}

// One call and what it must produce. A window entry is a row index into `cache` and the score of
// that hit; sql_statement counts only with from_caller.
struct Row {
  const char* what;
  std::vector<std::string> columns;
  int16_t key_type;
  std::vector<std::vector<std::string>> cache;
  bool ranks;
  bool from_caller;
  const char* sql_statement;
  std::vector<WindowHit> window;
  const char* text;                // the reference text
  std::vector<std::string> binds;  // in marker order
};

// Rows come out in window order, not cache order. The system's own form lists all columns and
// quotes the score as text. The caller's form uses the key column alone and leaves the score
// unquoted. With ranks its first %s becomes the joined rank list and its second the key list, so
// each key is bound twice: two hits give 2 * 2 + 2 = 6 values. "%%" shrinks to "%", while
// sequences such as "%d" stay.
const Row kRows[] = {
    {"one column", {"K"}, kVarchar, {{"k1"}}, false, false, "", {{0, 0}},
     "select  K from (VALUES ('k1')) as table ( K)", {"v:k1"}},
    {"two columns and two hits", {"K", "A"}, kVarchar, {{"k1", "a1"}, {"k2", "a2"}}, false, false, "",
     {{0, 0}, {1, 0}}, "select  K,A from (VALUES ('k1','a1'),('k2','a2')) as table ( K,A)",
     {"v:k1", "v:a1", "v:k2", "v:a2"}},
    {"ranking: the quoted score first", {"K", "A"}, kVarchar, {{"k1", "D'Arcy"}, {"k2", ""}}, true, false, "",
     {{1, 0.25f}, {0, 0.5f}},
     "select RANKSCORE, K,A from (VALUES ('0.250000','k2',''),('0.500000','k1','D''Arcy')) as table "
     "(RANKSCORE, K,A)",
     {"v:0.250000", "v:k2", "v:", "v:0.500000", "v:k1", "v:D'Arcy"}},
    {"an empty window", {"K"}, kVarchar, {{"k1"}}, false, false, "", {},
     "select  K from (VALUES ) as table ( K)", {}},
    {"numeric keys unquoted", {"ID", "T"}, kInteger, {{"2", "x"}, {"5", "y"}}, false, true,
     "SELECT ID, TITLE FROM DOCS WHERE ID IN (%s) ORDER BY ID", {{0, 0}, {1, 0}},
     "SELECT ID, TITLE FROM DOCS WHERE ID IN (2,5) ORDER BY ID", {"i:2", "i:5"}},
    {"a VARCHAR key with a quote", {"NAME"}, kVarchar, {{"D'Arcy"}, {"Bo"}}, false, true,
     "SELECT NAME FROM P WHERE NAME IN (%s)", {{0, 0}, {1, 0}},
     "SELECT NAME FROM P WHERE NAME IN ('D''Arcy','Bo')", {"v:D'Arcy", "v:Bo"}},
    {"ranking with both placeholders and %%", {"ID"}, kInteger, {{"2"}, {"5"}}, true, true,
     "SELECT ID, TITLE, RSCORE FROM DOCS%s ID WHERE ID IN (%s) AND TITLE LIKE 'a%%' ORDER BY RSCORE DESC",
     {{1, 0.75f}, {0, 0.5f}},
     "SELECT ID, TITLE, RSCORE FROM DOCS JOIN (VALUES(5,0.750000),(2,0.500000)) AS TABLE (JOINID,RSCORE) ON "
     "JOINID =  ID WHERE ID IN (5,2) AND TITLE LIKE 'a%' ORDER BY RSCORE DESC",
     {"i:5", "3:0.750000", "i:2", "3:0.500000", "i:5", "i:2"}},
    {"ranking with a quoted key", {"NAME"}, kVarchar, {{"D'Arcy"}}, true, true,
     "SELECT NAME, RSCORE FROM P%s NAME WHERE NAME IN (%s)", {{0, 1.5f}},
     "SELECT NAME, RSCORE FROM P JOIN (VALUES('D''Arcy',1.500000)) AS TABLE (JOINID,RSCORE) ON JOINID =  "
     "NAME WHERE NAME IN ('D''Arcy')",
     {"v:D'Arcy", "3:1.500000", "v:D'Arcy"}},
    {"other percent sequences stay", {"ID"}, kInteger, {{"7"}}, false, true,
     "SELECT ID FROM DOCS WHERE ID IN (%s) AND TITLE LIKE '%d %' ", {{0, 0}},
     "SELECT ID FROM DOCS WHERE ID IN (7) AND TITLE LIKE '%d %' ", {"i:7"}},
};

// The tables the caller's statements of the table read.
const char* kSchema =
    "CREATE TABLE DOCS (ID INTEGER PRIMARY KEY, TITLE TEXT);"
    "CREATE TABLE P (NAME TEXT PRIMARY KEY);";

// Checks each row twice: the reference text and bound values against the table, then the text sent
// against a real SQLite parser, which finds syntax errors that a comparison of strings would miss.
TEST(ResultStatementTest, FormsTable) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // Preparing a statement resolves its table and column names, so the tables must exist, though
  // they can stay empty.
  ASSERT_EQ(sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr), SQLITE_OK);
  for (const Row& r : kRows) {
    FixtureCache cache(r.columns, r.key_type, Rows(r.cache));
    StatementInput in{cache.InMemory(), r.ranks, r.from_caller, r.sql_statement, kq5::Dialect::kSqlite};
    ResultStatement st;
    ASSERT_EQ(buildResultStatement(in, r.window, &st), StatementResult::kOk) << r.what;
    EXPECT_EQ(st.text, r.text) << r.what;
    EXPECT_EQ(st.length, st.text.size()) << r.what;
    std::vector<std::string> binds;
    for (const BoundValue& b : st.binds) binds.push_back(Value(b));
    EXPECT_EQ(binds, r.binds) << r.what;
    // The text sent carries no value, only one marker per bound value.
    EXPECT_EQ(static_cast<size_t>(std::count(st.sent.begin(), st.sent.end(), '?')), st.binds.size()) << r.what;
    // Finds the name D'Arcy with its quote single or doubled; either would mean that a value was
    // written into the text sent.
    EXPECT_EQ(st.sent.find("D'"), std::string::npos) << r.what;
    if (r.window.empty()) continue;  // an empty window is never prepared
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, st.sent.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << r.what << ": " << st.sent << ": " << sqlite3_errmsg(db);
    if (stmt != nullptr) {
      // SQLite's own count leaves out a question mark inside a literal, which the count of
      // characters above would include.
      EXPECT_EQ(sqlite3_bind_parameter_count(stmt), static_cast<int>(st.binds.size()));
    }
    // Finalizing a null statement does nothing. A prepared one must be finalized before
    // sqlite3_close, which otherwise refuses to close the database.
    sqlite3_finalize(stmt);
  }
  sqlite3_close(db);
}

TEST(ResultStatementTest, RenderedForEachDialect) {
  // The column name with a blank must be quoted in the text sent, while the reference text keeps
  // it bare.
  FixtureCache cache({"K", "A B"}, kVarchar, Rows({{"k1", "a"}, {"k2", "b"}}));
  StatementInput in{cache.InMemory(), true, false, "", kq5::Dialect::kPostgres};
  ResultStatement st;
  ASSERT_EQ(buildResultStatement(in, {{0, 1}, {1, 2}}, &st), StatementResult::kOk);
  // For PostgreSQL each marker carries its type, and the score of this form is a VARCHAR like the
  // other values.
  const std::string v = "CAST(? AS VARCHAR)";
  EXPECT_EQ(st.sent, "select RANKSCORE, K, \"A B\" from (VALUES (" + v + "," + v + "," + v + "),(" + v + "," + v +
                         "," + v + ")) AS QTSVALUES (RANKSCORE,K,\"A B\")");
  EXPECT_EQ(st.text,
            "select RANKSCORE, K,A B from (VALUES ('1.000000','k1','a'),('2.000000','k2','b')) as table "
            "(RANKSCORE, K,A B)");
  // SQLite accepts no column list behind a table alias, so an inner SELECT renames its column1,
  // column2 and so on. The result object is used again, so a build must replace what the last one
  // left.
  in.dialect = kq5::Dialect::kSqlite;
  ASSERT_EQ(buildResultStatement(in, {{0, 1}}, &st), StatementResult::kOk);
  EXPECT_EQ(st.sent,
            "select RANKSCORE, K, \"A B\" from (SELECT column1 AS RANKSCORE, column2 AS K, column3 AS \"A B\" "
            "FROM (VALUES (?,?,?))) AS QTSVALUES");
  // The rank list's markers carry the key's and the score's types, which
  // PostgreSQL would otherwise read as text.
  FixtureCache numbers({"ID"}, kInteger, Rows({{"3"}, {"4"}}));
  in = StatementInput{numbers.InMemory(), true, true, "SELECT * FROM T%s ID WHERE ID IN (%s)",
                      kq5::Dialect::kPostgres};
  ASSERT_EQ(buildResultStatement(in, {{0, 1}, {1, 0.5f}}, &st), StatementResult::kOk);
  EXPECT_EQ(st.sent,
            "SELECT * FROM T JOIN (VALUES (CAST(? AS INTEGER),CAST(? AS NUMERIC)),(CAST(? AS INTEGER),CAST(? AS "
            "NUMERIC))) AS QTSVALUES (JOINID,RSCORE) ON JOINID =  ID WHERE ID IN (CAST(? AS INTEGER),CAST(? AS "
            "INTEGER))");
}

TEST(ResultStatementTest, LimitOf32700Bytes) {
  // A value that would take the statement to the limit stops the build
  // unrecorded; a complete statement at the limit is recorded.
  std::string big(32600, 'x');
  FixtureCache cache({"K", "A"}, kVarchar, Rows({{"k1", big}, {"k2", big}}));
  StatementInput in{cache.InMemory(), false, false, "", kq5::Dialect::kSqlite};
  ResultStatement st;
  // The fixed text, k1 and the quotes take 51 bytes, so one hit gives 32651 and fits; the second
  // value alone would pass the limit.
  EXPECT_EQ(buildResultStatement(in, {{0, 0}}, &st), StatementResult::kOk);
  EXPECT_EQ(buildResultStatement(in, {{0, 0}, {1, 0}}, &st), StatementResult::kTooLong);
  // The successful build before this left a text in the same object, so a stopped build has to
  // clear it.
  EXPECT_EQ(st.length, 0);
  EXPECT_EQ(st.text, "");

  // 32700 - 42 bytes of value: each check passes, the closing text makes
  // the statement 32700 bytes long.
  std::string fits(32700 - 42, 'y');
  FixtureCache edge({"K"}, kVarchar, Rows({{fits}}));
  in.cache = edge.InMemory();
  // The limit itself is already too long: 32699 bytes is the longest statement accepted.
  EXPECT_EQ(buildResultStatement(in, {{0, 0}}, &st), StatementResult::kTooLong);
  EXPECT_EQ(st.length, 32700);
  EXPECT_EQ(st.text.size(), 32700u);

  // The second form counts sqlStatement and both lists.
  std::vector<std::vector<std::string>> keys;
  std::vector<WindowHit> window;
  // Keys of seven digits make the key list 4000 * 8 - 1 = 31999 bytes, which would fit alone. A
  // rank entry such as (1000000,0.000000) takes 18 bytes and a comma, so both lists together go
  // far beyond the limit.
  for (int i = 0; i < 4000; ++i) {
    keys.push_back({std::to_string(1000000 + i)});
    window.push_back({i, 0});
  }
  FixtureCache many({"ID"}, kInteger, Rows(keys));
  in = StatementInput{many.InMemory(), true, true, "SELECT ID FROM DOCS%s ID WHERE ID IN (%s)",
                      kq5::Dialect::kSqlite};
  EXPECT_EQ(buildResultStatement(in, window, &st), StatementResult::kTooLong);
  EXPECT_EQ(st.length, 0);
  // With 1000 hits the lists take 7999 and 18999 bytes, which leaves room for the statement around
  // them.
  window.resize(1000);
  EXPECT_EQ(buildResultStatement(in, window, &st), StatementResult::kOk);
}

// A caller's statement needs exactly one %s for the keys, and one more before it when ranks are
// asked for. Too few and too many are both refused, with the two counts reported.
TEST(ResultStatementTest, PlaceholdersMustMatchTheLists) {
  FixtureCache cache({"ID"}, kInteger, Rows({{"1"}}));
  struct Case {
    bool ranks;
    const char* statement;
    int32_t found, needed;
  };
  // "%%s" is an escaped percent sign and the letter s, so it counts as no placeholder. A %s within
  // quotes does count, which gives 3 in the last row.
  const Case cases[] = {
      {false, "SELECT ID FROM DOCS", 0, 1},
      {false, "SELECT ID FROM DOCS WHERE ID IN (%s) OR ID IN (%s)", 2, 1},
      {true, "SELECT ID FROM DOCS WHERE ID IN (%s)", 1, 2},
      {false, "SELECT ID FROM DOCS WHERE T LIKE '%%s'", 0, 1},
      {true, "SELECT ID FROM DOCS%s ID WHERE ID IN (%s) AND X = '%s'", 3, 2},
  };
  for (const Case& c : cases) {
    StatementInput in{cache.InMemory(), c.ranks, true, c.statement, kq5::Dialect::kSqlite};
    ResultStatement st;
    EXPECT_EQ(buildResultStatement(in, {{0, 0}}, &st), StatementResult::kPlaceholders) << c.statement;
    EXPECT_EQ(st.placeholders_found, c.found) << c.statement;
    EXPECT_EQ(st.placeholders_needed, c.needed) << c.statement;
    // Nothing is recorded for a refused statement.
    EXPECT_EQ(st.length, 0);
  }
}

// The sizes and area numbers in the cache are checked before a value is read, so a damaged entry
// ends the build instead of reading outside the mapped data.
TEST(ResultStatementTest, ValuesOutsideTheirAreaFailTheCall) {
  FixtureCache cache({"K", "A"}, kVarchar, Rows({{"k1", "a1"}, {"k2", "a2"}}));
  cache.inode(1)->value_size[1] = 60000;  // beyond data area a
  StatementInput in{cache.InMemory(), false, false, "", kq5::Dialect::kSqlite};
  ResultStatement st;
  // The first hit is sound, yet the whole build fails: a bad row is not skipped.
  EXPECT_EQ(buildResultStatement(in, {{0, 0}, {1, 0}}, &st), StatementResult::kCacheFault);
  // Restores the true size of "a2", so that only the area number can cause the next failure.
  cache.inode(1)->value_size[1] = 2;
  cache.inode(1)->data_area = 3;  // an area that is not mapped
  EXPECT_EQ(buildResultStatement(in, {{1, 0}}, &st), StatementResult::kCacheFault);
}

// Scores have six decimals and no exponent. These values are exact in binary, so no rounding
// enters the comparison.
TEST(ResultStatementTest, ScoreText) {
  EXPECT_EQ(scoreText(0.5f), "0.500000");
  EXPECT_EQ(scoreText(0.0f), "0.000000");
  EXPECT_EQ(scoreText(1234.25f), "1234.250000");
  EXPECT_EQ(scoreText(-0.125f), "-0.125000");
}

}  // namespace
