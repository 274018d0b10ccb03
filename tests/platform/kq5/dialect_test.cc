/*
 * Checks, with fixed texts, the helpers that turn one SQL template into what SQLite, PostgreSQL or
 * another database is sent. ApplyDialect takes the largest share: a table pairs templates with the
 * exact text expected, and separate tests read the skip and needs_schema flags of its result. The
 * rest covers choosing the dialect, splitting text into tokens, telling one statement from two,
 * and writing and reading names, literals, types and markers. No database is opened and the tests
 * share only constants, so their order does not matter.
 */
#include "platform/kq5/dialect.h"

#include <gtest/gtest.h>

#include "platform/kq5/sqlda.h"

namespace kq5 {
namespace {

struct Case {
  Dialect dialect;
  const char* statement;
  // Compared as a whole, blanks included: the two blanks in "CHAR(K)  = ?" survive, whereas
  // "VARCHAR( ? )" loses its inner ones as CAST(? AS VARCHAR), and a removed FOR READ ONLY takes
  // the blank before it along.
  const char* sent;
};

constexpr Dialect kSq = Dialect::kSqlite;
constexpr Dialect kPg = Dialect::kPostgres;

// The same template under both dialects shows where they part. SQLite gets the schema folded into
// the name, KQ5QV.L becoming KQ5QV_L, while PostgreSQL keeps the qualified name. CHAR is converted
// more widely than INTEGER: CHAR(ID) and even CHAR(RTRIM(CHAR(A))) become casts, and only a
// number, as in CHAR(9), leaves it a type, but INTEGER(? + 1) stays a call because its argument is
// more than a lone marker or literal.
const Case kCases[] = {
    {kSq, "SELECT MAX(TS) FROM KQ5QV.INXDOC1_UPDATES FOR READ ONLY",
     "SELECT MAX(TS) FROM KQ5QV_INXDOC1_UPDATES"},
    {kPg, "SELECT MAX(TS) FROM KQ5QV.INXDOC1_UPDATES FOR READ ONLY",
     "SELECT MAX(TS) FROM KQ5QV.INXDOC1_UPDATES"},
    {kSq, "SELECT OPERATION,TS,CHAR(ID) FROM KQ5QV.L WHERE TS <= ?",
     "SELECT OPERATION,TS,CAST(ID AS TEXT) FROM KQ5QV_L WHERE TS <= ?"},
    {kPg, "SELECT OPERATION,TS,CHAR(ID) FROM KQ5QV.L WHERE TS <= ?",
     "SELECT OPERATION,TS,CAST(ID AS VARCHAR) FROM KQ5QV.L WHERE TS <= ?"},
    // Quoted literals and names are never rewritten.
    {kSq, "SELECT 'KQ5QV.X FOR READ ONLY', \"CHAR(ID)\" FROM T",
     "SELECT 'KQ5QV.X FOR READ ONLY', \"CHAR(ID)\" FROM T"},
    {kSq, "SELECT 'it''s CHAR(ID)' FROM KQ5QV.X", "SELECT 'it''s CHAR(ID)' FROM KQ5QV_X"},
    // CHAR(n) with a number is the type; nested conversions are rewritten.
    {kSq, "CREATE TABLE KQ5QV.FPTAGS ( ID CHAR(9) NOT NULL, CONSTRAINT K FOREIGN KEY (ID) "
          "REFERENCES KQ5QV.FPCOLUMN ON DELETE CASCADE) ",
     "CREATE TABLE KQ5QV_FPTAGS ( ID CHAR(9) NOT NULL, CONSTRAINT K FOREIGN KEY (ID) "
     "REFERENCES KQ5QV_FPCOLUMN ON DELETE CASCADE) "},
    {kSq, "SELECT CHAR(RTRIM(CHAR(A))) FROM T", "SELECT CAST(RTRIM(CAST(A AS TEXT)) AS TEXT) FROM T"},
    {kSq, "DELETE FROM KQ5QV.L WHERE CHAR(K)  = ?", "DELETE FROM KQ5QV_L WHERE CAST(K AS TEXT)  = ?"},
    // TYPE('x') casts.
    {kSq, "SELECT VARCHAR('a'), INTEGER('5'), DECIMAL('1.5'), TIMESTAMP('2024-01-02 10:00:00') FROM T",
     "SELECT CAST('a' AS TEXT), CAST('5' AS INTEGER), CAST('1.5' AS REAL), "
     "CAST('2024-01-02 10:00:00' AS TEXT) FROM T"},
    {kPg, "SELECT VARCHAR('a'), INTEGER('5'), DOUBLE('1.5'), TIMESTAMP('2024-01-02 10:00:00') FROM T",
     "SELECT CAST('a' AS VARCHAR), CAST('5' AS INTEGER), CAST('1.5' AS DOUBLE PRECISION), "
     "CAST('2024-01-02 10:00:00' AS TIMESTAMP) FROM T"},
    {kPg, "SELECT CHAR('abc') FROM T", "SELECT CAST('abc' AS VARCHAR) FROM T"},
    // A bound value casts as a literal does; an expression stays a call.
    {kSq, "SELECT A FROM T WHERE ID = INTEGER(?) AND K = VARCHAR( ? ) AND D = DATE(?)",
     "SELECT A FROM T WHERE ID = CAST(? AS INTEGER) AND K = CAST(? AS TEXT) AND D = CAST(? AS TEXT)"},
    {kPg, "SELECT A FROM T WHERE ID = INTEGER(?) AND K = VARCHAR( ? ) AND D = DATE(?)",
     "SELECT A FROM T WHERE ID = CAST(? AS INTEGER) AND K = CAST(? AS VARCHAR) AND D = CAST(? AS DATE)"},
    {kPg, "SELECT A FROM T WHERE P = DECIMAL(?) AND C = CHAR(?)",
     "SELECT A FROM T WHERE P = CAST(? AS DECIMAL) AND C = CAST(? AS VARCHAR)"},
    {kSq, "SELECT A FROM T WHERE ID = INTEGER(? + 1)", "SELECT A FROM T WHERE ID = INTEGER(? + 1)"},
    {kSq, "SELECT A FROM T WHERE ID = INTEGER('?')", "SELECT A FROM T WHERE ID = CAST('?' AS INTEGER)"},
    // CURRENT TIMESTAMP.
    {kSq, "INSERT INTO KQ5QV.L VALUES (CURRENT TIMESTAMP)",
     "INSERT INTO KQ5QV_L VALUES ((strftime('%Y-%m-%d %H:%M:%f','now','localtime')))"},
    {kPg, "INSERT INTO KQ5QV.L VALUES (CURRENT  TIMESTAMP)",
     "INSERT INTO KQ5QV.L VALUES (CAST(statement_timestamp() AS TIMESTAMP))"},
    // IN tablespace of CREATE TABLE only; IN of a condition stays.
    {kSq, "CREATE TABLE KQ5QV.A ( ID INT) IN TS1", "CREATE TABLE KQ5QV_A ( ID INT)"},
    {kPg, "CREATE TABLE KQ5QV.A ( ID INT) IN TS1", "CREATE TABLE KQ5QV.A ( ID INT) TABLESPACE TS1"},
    {kSq, "SELECT A FROM T WHERE A IN (1, 2)", "SELECT A FROM T WHERE A IN (1, 2)"},
    {kSq, "CREATE TABLE KQ5QV.A (ID INT CHECK (ID IN (1,2)))",
     "CREATE TABLE KQ5QV_A (ID INT CHECK (ID IN (1,2)))"},
    // An index name is qualified in SQLite's way; PostgreSQL puts it into
    // its table's schema.
    {kSq, "CREATE UNIQUE INDEX KQ5QV.IX ON KQ5QV.T (A)", "CREATE UNIQUE INDEX KQ5QV_IX ON KQ5QV_T (A)"},
    {kPg, "CREATE UNIQUE INDEX KQ5QV.IX ON KQ5QV.T (A)", "CREATE UNIQUE INDEX IX ON KQ5QV.T (A)"},
    {kPg, "DROP INDEX KQ5QV.IX", "DROP INDEX KQ5QV.IX"},
    // An identity column: SQLite's row id, PostgreSQL's own.
    {kSq, "CREATE TABLE KQ5QV.L( K INT NOT NULL,SEQ BIGINT NOT NULL GENERATED ALWAYS AS IDENTITY) IN TS1",
     "CREATE TABLE KQ5QV_L( K INT NOT NULL,SEQ INTEGER PRIMARY KEY AUTOINCREMENT)"},
    {kPg, "CREATE TABLE KQ5QV.L( K INT NOT NULL,SEQ BIGINT NOT NULL GENERATED ALWAYS AS IDENTITY)",
     "CREATE TABLE KQ5QV.L( K INT NOT NULL,SEQ BIGINT NOT NULL GENERATED ALWAYS AS IDENTITY)"},
    // Triggers: one statement with aliases, a WHEN condition and two
    // statements; SQLite's syntax and PostgreSQL's function and trigger.
    {kSq, "CREATE TRIGGER KQ5QV.D1_INS AFTER INSERT ON MAIN.DOCS REFERENCING NEW AS N FOR EACH ROW "
          "MODE KQ5SQL INSERT INTO KQ5QV.INXD1_UPDATES(OPERATION,ID) VALUES ('I',N.ID)",
     "CREATE TRIGGER KQ5QV_D1_INS AFTER INSERT ON DOCS FOR EACH ROW BEGIN INSERT INTO "
     "KQ5QV_INXD1_UPDATES(OPERATION,ID) VALUES ('I',NEW.ID); END"},
    {kPg, "CREATE TRIGGER KQ5QV.D1_INS AFTER INSERT ON MAIN.DOCS REFERENCING NEW AS N FOR EACH ROW "
          "MODE KQ5SQL INSERT INTO KQ5QV.INXD1_UPDATES(OPERATION,ID) VALUES ('I',N.ID)",
     "DO $KQ5QV$ BEGIN CREATE FUNCTION KQ5QV.D1_INS() RETURNS TRIGGER LANGUAGE plpgsql SECURITY "
     "DEFINER SET search_path = pg_catalog, pg_temp AS $KQ5QVF$ BEGIN INSERT INTO KQ5QV.INXD1_UPDATES(OPERATION,ID) VALUES ('I',NEW.ID); RETURN "
     "NULL; END $KQ5QVF$; CREATE TRIGGER D1_INS AFTER INSERT ON MAIN.DOCS FOR EACH ROW EXECUTE "
     "FUNCTION KQ5QV.D1_INS(); END $KQ5QV$"},
    {kSq, "CREATE TRIGGER KQ5QV.D1_UPDPK AFTER UPDATE OF BODY,ID ON MAIN.DOCS REFERENCING OLD AS O "
          "NEW AS N FOR EACH ROW MODE KQ5SQL WHEN( O.ID <> N.ID ) BEGIN ATOMIC INSERT INTO "
          "KQ5QV.L(OPERATION,ID) VALUES ('D',O.ID); INSERT INTO KQ5QV.L(OPERATION,ID) VALUES "
          "('I',N.ID); END",
     "CREATE TRIGGER KQ5QV_D1_UPDPK AFTER UPDATE OF BODY,ID ON DOCS FOR EACH ROW WHEN ( OLD.ID <> "
     "NEW.ID ) BEGIN INSERT INTO KQ5QV_L(OPERATION,ID) VALUES ('D',OLD.ID); INSERT INTO "
     "KQ5QV_L(OPERATION,ID) VALUES ('I',NEW.ID); END"},
    {kPg, "CREATE TRIGGER KQ5QV.D1_UPDPK AFTER UPDATE OF BODY,ID ON MAIN.DOCS REFERENCING OLD AS O "
          "NEW AS N FOR EACH ROW MODE KQ5SQL WHEN( O.ID <> N.ID ) BEGIN ATOMIC INSERT INTO "
          "KQ5QV.L(OPERATION,ID) VALUES ('D',O.ID); INSERT INTO KQ5QV.L(OPERATION,ID) VALUES "
          "('I',N.ID); END",
     "DO $KQ5QV$ BEGIN CREATE FUNCTION KQ5QV.D1_UPDPK() RETURNS TRIGGER LANGUAGE plpgsql SECURITY "
     "DEFINER SET search_path = pg_catalog, pg_temp AS $KQ5QVF$ BEGIN INSERT INTO KQ5QV.L(OPERATION,ID) VALUES ('D',OLD.ID); INSERT INTO "
     "KQ5QV.L(OPERATION,ID) VALUES ('I',NEW.ID); RETURN NULL; END $KQ5QVF$; CREATE TRIGGER "
     "D1_UPDPK AFTER UPDATE OF BODY,ID ON MAIN.DOCS FOR EACH ROW WHEN ( OLD.ID <> NEW.ID ) "
     "EXECUTE FUNCTION KQ5QV.D1_UPDPK(); END $KQ5QV$"},
    // A base table stored in mixed case, delimited, stays as written.
    {kPg, "CREATE TRIGGER KQ5QV.D1_DEL AFTER DELETE ON PUBLIC.\"LicTexts\" REFERENCING OLD AS O FOR "
          "EACH ROW MODE KQ5SQL INSERT INTO KQ5QV.L(OPERATION,ID) VALUES ('D',O.ID)",
     "DO $KQ5QV$ BEGIN CREATE FUNCTION KQ5QV.D1_DEL() RETURNS TRIGGER LANGUAGE plpgsql SECURITY "
     "DEFINER SET search_path = pg_catalog, pg_temp AS $KQ5QVF$ BEGIN INSERT INTO KQ5QV.L(OPERATION,ID) VALUES "
     "('D',OLD.ID); RETURN NULL; END $KQ5QVF$; CREATE TRIGGER D1_DEL AFTER DELETE ON PUBLIC.\"LicTexts\" FOR "
     "EACH ROW EXECUTE FUNCTION KQ5QV.D1_DEL(); END $KQ5QV$"},
    // An alias is a qualifier only: a column named like it stays.
    {kSq, "CREATE TRIGGER KQ5QV.T AFTER DELETE ON T1 REFERENCING OLD AS O FOR EACH ROW "
          "INSERT INTO KQ5QV.L(O,K) VALUES (O, O.K)",
     "CREATE TRIGGER KQ5QV_T AFTER DELETE ON T1 FOR EACH ROW BEGIN INSERT INTO KQ5QV_L(O,K) "
     "VALUES (O, OLD.K); END"},
    {kSq, "DROP TRIGGER KQ5QV.D1_DEL", "DROP TRIGGER KQ5QV_D1_DEL"},
    {kPg, "DROP TRIGGER KQ5QV.D1_DEL",
     "DO $KQ5QV$ DECLARE r record; BEGIN FOR r IN SELECT t.tgname, CAST(t.tgrelid AS regclass) AS "
     "tab FROM pg_trigger t JOIN pg_proc p ON p.oid = t.tgfoid JOIN pg_namespace n ON n.oid = "
     "p.pronamespace WHERE n.nspname = 'kq5qv' AND p.proname = 'd1_del' AND p.pronargs = 0 LOOP "
     "EXECUTE 'DROP TRIGGER ' || quote_ident(r.tgname) || ' ON ' || CAST(r.tab AS text); END "
     "LOOP; DROP FUNCTION KQ5QV.D1_DEL(); END $KQ5QV$"},
    // A trigger text the rewrite does not know is sent as the template.
    {kSq, "CREATE TRIGGER KQ5QV.T INSTEAD OF INSERT ON V FOR EACH ROW SELECT 1",
     "CREATE TRIGGER KQ5QV_T INSTEAD OF INSERT ON V FOR EACH ROW SELECT 1"},
    {kPg, "CREATE TRIGGER T AFTER DELETE ON T1 FOR EACH ROW EXECUTE FUNCTION F()",
     "CREATE TRIGGER T AFTER DELETE ON T1 FOR EACH ROW EXECUTE FUNCTION F()"},
    {Dialect::kOther, "DROP TRIGGER KQ5QV.D1_DEL", "DROP TRIGGER KQ5QV.D1_DEL"},
    // SQLite has no FOR UPDATE; PostgreSQL keeps it.
    {kSq, "SELECT rowid, TAG FROM KQ5QV.FPTAGS WHERE ID = ? FOR UPDATE",
     "SELECT rowid, TAG FROM KQ5QV_FPTAGS WHERE ID = ?"},
    {kPg, "SELECT TAG FROM KQ5QV.FPTAGS WHERE ID = ? FOR UPDATE",
     "SELECT TAG FROM KQ5QV.FPTAGS WHERE ID = ? FOR UPDATE"},
    {kSq, "SELECT 'FOR UPDATE' FROM T", "SELECT 'FOR UPDATE' FROM T"},
    // Lower-case names are the same names.
    {kSq, "select id from kq5qv.t1 for read only", "select id from kq5qv_t1"},
    // Another database gets the template as it stands.
    {Dialect::kOther, "SELECT CHAR(ID) FROM KQ5QV.T FOR READ ONLY",
     "SELECT CHAR(ID) FROM KQ5QV.T FOR READ ONLY"},
};

// The longest rows are PostgreSQL's triggers. There the body has to live in a function, so one DO
// block creates both. The block is quoted by $KQ5QV$ and the function by $KQ5QVF$, as the same tag
// inside would end the outer quote early. The function sets search_path to pg_catalog, pg_temp, so
// its body has to name tables with their schema. RETURN NULL works because the result of an AFTER
// row trigger is ignored. DROP TRIGGER needs a table that the template does not give, hence the
// catalog lookup by function, in lower case as the catalog stores plain names.
TEST(DialectTest, RewritesTemplates) {
  // Some expected texts follow from rules of the server. SQLite takes AUTOINCREMENT only on an
  // INTEGER PRIMARY KEY, so BIGINT NOT NULL disappears from the identity column. PostgreSQL
  // accepts no schema on the name in CREATE INDEX but does in DROP INDEX, so only the first loses
  // KQ5QV.
  for (const Case& c : kCases) {
    DialectText t = ApplyDialect(c.dialect, c.statement);
    EXPECT_EQ(t.text, c.sent) << c.statement;
    EXPECT_FALSE(t.skip) << c.statement;
  }
}

// SQLite has a char() function of its own that turns code points into characters, so a CHAR(ID)
// left in place could run and give wrong values instead of an error.
TEST(DialectTest, NoCharConversionReachesSqlite) {
  const char* templates[] = {
      "SELECT CHAR(ID) FROM KQ5QV.X",
      "SELECT OPERATION,TS,CHAR( KEYCOL ) FROM KQ5QV.L ORDER BY KEYCOL, TS DESC FOR READ ONLY",
      "UPDATE KQ5QV.L SET STATUS = 1 WHERE  char(K)  = 'a' AND OPERATION = 'I'",
  };
  for (const char* s : templates) {
    std::string sent = ApplyDialect(kSq, s).text;
    // The third template writes char(K) in lower case; raising a copy lets one search find either
    // spelling, while the failure message still shows the text as sent.
    std::string upper = sent;
    UpperAscii(&upper);
    EXPECT_EQ(upper.find("CHAR("), std::string::npos) << sent;
  }
}

TEST(DialectTest, GrantsAreNotSentToSqlite) {
  EXPECT_TRUE(ApplyDialect(kSq, "GRANT SELECT ON TABLE KQ5QV.FPCOLUMN TO PUBLIC").skip);
  DialectText pg = ApplyDialect(kPg, "GRANT SELECT ON TABLE KQ5QV.FPCOLUMN TO PUBLIC");
  EXPECT_FALSE(pg.skip);
  EXPECT_EQ(pg.text, "GRANT SELECT ON TABLE KQ5QV.FPCOLUMN TO PUBLIC");
}

// The flag depends on two conditions: the statement creates something, and its name is in KQ5QV.
// The SELECT fails the first, CREATE TABLE T1 the second.
TEST(DialectTest, CreatingInTheSchemaAsksForIt) {
  EXPECT_TRUE(ApplyDialect(kPg, "CREATE TABLE KQ5QV.T1 (ID INT)").needs_schema);
  EXPECT_FALSE(ApplyDialect(kPg, "SELECT ID FROM KQ5QV.T1").needs_schema);
  EXPECT_FALSE(ApplyDialect(kPg, "CREATE TABLE T1 (ID INT)").needs_schema);
  // A trigger counts as well, since its PostgreSQL form puts a function into KQ5QV.
  EXPECT_TRUE(ApplyDialect(kPg, "CREATE TRIGGER KQ5QV.T AFTER DELETE ON T1 FOR EACH ROW DELETE FROM "
                                "KQ5QV.L").needs_schema);
}

TEST(DialectTest, DialectFromDbmsName) {
  EXPECT_EQ(DialectFromDbmsName("SQLite"), Dialect::kSqlite);
  EXPECT_EQ(DialectFromDbmsName("PostgreSQL"), Dialect::kPostgres);
  // A name that is neither of the two gives kOther, under which the templates in kCases come back
  // unchanged.
  EXPECT_EQ(DialectFromDbmsName("Other"), Dialect::kOther);
}

TEST(DialectTest, NormalizesTypeNames) {
  // Spellings of one type have to meet in one name: int4 and INT both give INTEGER. A length on a
  // character type is dropped, CHAR(9) giving CHAR, but precision and scale are kept without the
  // blank, numeric(10, 2) giving NUMERIC(10,2).
  const std::pair<const char*, const char*> rows[] = {
      {"int4", "INTEGER"},
      {"int2", "SMALLINT"},
      {"float8", "DOUBLE"},
      {"varchar", "VARCHAR"},
      {"character varying(20)", "VARCHAR"},
      {"bpchar", "CHAR"},
      {"char", "CHAR"},
      {"CHAR(9)", "CHAR"},
      {"numeric(10, 2)", "NUMERIC(10,2)"},
      {"numeric", "NUMERIC"},
      {"timestamp without time zone", "TIMESTAMP"},
      {"date", "DATE"},
      {"time", "TIME"},
      {"INT", "INTEGER"},
  };
  for (const auto& r : rows) EXPECT_EQ(NormalizeTypeName(r.first), r.second) << r.first;
}

TEST(DialectTest, TokensKeepLiteralsWhole) {
  std::vector<std::string_view> t = SqlTokens("GRANT EXECUTE ON PACKAGE 'a b''c' TO PUBLIC");
  // Six words and the literal make seven; splitting at the blank inside the literal would give
  // more. ASSERT also guards the index below, which could read past the end of a shorter vector.
  ASSERT_EQ(t.size(), 7u);
  EXPECT_EQ(t[4], "'a b''c'");
}

// A text is one statement only when no reading of its server finds a ';'
// with more behind it.
TEST(DialectTest, FindsASecondStatementAsEachServerReadsIt) {
  constexpr Dialect kAny = Dialect::kOther;
  struct Row {
    Dialect dialect;
    const char* text;
    bool one;
  };
  // A row is false as soon as one possible reading finds a second statement. Take SELECT '\';
  // DELETE FROM T; --' on PostgreSQL: with standard strings the backslash is plain, the literal
  // ends at the next quote and DELETE follows. With the other setting \' is a quote inside the
  // literal, which then runs to the last one. The first reading has two statements, so the row is
  // false.
  const Row rows[] = {
      {kAny, "SELECT 1 AS X", true},
      {kAny, "SELECT 1 ;  \n", true},
      {kAny, "SELECT 1; DELETE FROM T", false},
      {kAny, "SELECT 1;;", false},
      {kAny, "SELECT 1; -- a comment", false},
      // Inside literals, quoted names and comments a ';' is text.
      {kAny, "SELECT 'a;b', 'it''s;' FROM T WHERE K IN ('x;y')", true},
      {kAny, "SELECT \"a;\"\"b\" FROM T", true},
      {kAny, "SELECT 1 -- ; DELETE FROM T", true},
      {kAny, "SELECT 1 /* ; */ FROM T", true},
      // PostgreSQL: escape strings, either setting of standard strings,
      // dollar quotes, nested comments, '$' inside a name.
      {kPg, "SELECT E'\\''; DELETE FROM T; --'", false},
      {kPg, "SELECT '\\'; DELETE FROM T; --'", false},
      {kPg, "SELECT 'a\\'';' FROM T", false},
      {kPg, "SELECT $$'$$; DELETE FROM T; --'", false},
      {kPg, "SELECT $q$ ; $q$ AS X", true},
      {kPg, "SELECT $1, a$b FROM T", true},
      {kPg, "SELECT a$$; DELETE FROM T; --$$", false},
      {kPg, "SELECT 1 /* /* */ ; */ AS X", true},
      {kPg, "SELECT 'D''Arcy;' AS X", true},
      // SQLite: [name] and `name`, comments that do not nest; E'' and $$
      // are nothing of its own there.
      {kSq, "SELECT [a'b]; DELETE FROM T; --'", false},
      {kSq, "SELECT `a'b`; DELETE FROM T; --'", false},
      {kSq, "SELECT [a;b] FROM T", true},
      {kSq, "SELECT 1 /* /* */ ; */", false},
      {kSq, "SELECT E'\\''; DELETE FROM T; --'", true},
      // Text that is not closed hides nothing from a reading that agrees.
      {kAny, "SELECT 'a; DELETE FROM T", true},
  };
  // One text can differ by dialect: SELECT E'\''; DELETE FROM T; --' is two statements on
  // PostgreSQL, where E'\'' is a closed literal, and one on SQLite, where '' is a doubled quote
  // and the literal runs on to the last one. Behind the ending ';' white space passes, but a
  // second ';' or a comment already counts as more.
  for (const Row& r : rows) EXPECT_EQ(IsOneStatement(r.dialect, r.text), r.one) << r.text;
}

TEST(DialectTest, UnquotesOneClosedLiteral) {
  std::string out;
  EXPECT_TRUE(UnquoteLiteral("'D''Arcy'", &out));
  EXPECT_EQ(out, "D'Arcy");
  EXPECT_TRUE(UnquoteLiteral("''", &out));
  EXPECT_EQ(out, "");
  // In 'a'' the last quote is half of a doubled pair, so nothing closes the literal; 'a'b' closes
  // too early; a lone quote cannot both open and close.
  for (const char* bad : {"'abc", "'a''", "abc", "'a'b'", "'"}) {
    EXPECT_FALSE(UnquoteLiteral(bad, &out)) << bad;
  }
}

TEST(DialectTest, NamesOutsidePlainNamesAreDelimited) {
  // Bare names are made of letters, digits and underscores with no digit in front. A '$', a
  // non-ASCII byte, a blank or an empty name calls for delimiters, and a quote inside is doubled:
  // a"b becomes "a""b". Lower case alone does not, as _k9 shows.
  const std::pair<const char*, const char*> rows[] = {
      {"TITLE", "TITLE"},       {"_k9", "_k9"},         {"9K", "\"9K\""},
      {"A B", "\"A B\""},       {"a\"b", "\"a\"\"b\""}, {"", "\"\""},
      {"N\xc3\xa4ME", "\"N\xc3\xa4ME\""}, {"A$B", "\"A$B\""},
  };
  for (const auto& r : rows) EXPECT_EQ(SqlName(r.first), r.second) << r.first;
}

// Names as stored, written so that each dialect reads them back, and split
// again: a delimited part as stored, a plain one upper-cased.
TEST(DialectTest, StoredNamesAndTheirSplit) {
  struct Row {
    Dialect dialect;
    const char* schema;
    const char* table;
    const char* written;
    const char* split_schema;
    const char* split_table;
  };
  // PostgreSQL folds a bare name to lower case, so docs can be written DOCS, but T1 and LicTexts
  // would be looked up as t1 and lictexts and need delimiters. SQLite ignores the case of names,
  // so LICTEXTS still finds LicTexts. The split does not restore the stored case of bare names:
  // public comes back as PUBLIC.
  const Row rows[] = {
      {kPg, "public", "docs", "PUBLIC.DOCS", "PUBLIC", "DOCS"},
      {kPg, "public", "LicTexts", "PUBLIC.\"LicTexts\"", "PUBLIC", "LicTexts"},
      {kPg, "Mixed", "T1", "\"Mixed\".\"T1\"", "Mixed", "T1"},
      {kPg, "public", "a\"b.c", "PUBLIC.\"a\"\"b.c\"", "PUBLIC", "a\"b.c"},
      {kPg, "public", "9lives", "PUBLIC.\"9lives\"", "PUBLIC", "9lives"},
      {kSq, "MAIN", "LicTexts", "MAIN.LICTEXTS", "MAIN", "LICTEXTS"},
  };
  for (const Row& r : rows) {
    std::string written = StoredName(r.dialect, r.schema) + "." + StoredName(r.dialect, r.table);
    EXPECT_EQ(r.written, written) << r.table;
    std::string schema, table;
    ASSERT_TRUE(SplitQualifiedName(written, &schema, &table)) << written;
    EXPECT_EQ(r.split_schema, schema) << written;
    EXPECT_EQ(r.split_table, table) << written;
  }
  std::string schema, table;
  // In order: no separator, a dot that belongs to the delimited name, an empty schema, an empty
  // table, and a delimiter left open.
  for (const char* bad : {"DOCS", "\"A.B\"", ".T", "S.", "S.\"open"}) {
    EXPECT_FALSE(SplitQualifiedName(bad, &schema, &table)) << bad;
  }
}

TEST(DialectTest, TypedParameterMarkers) {
  EXPECT_EQ(ParameterMarker(kSq, kSqlTypeInteger), "?");
  EXPECT_EQ(ParameterMarker(Dialect::kOther, kSqlTypeInteger), "?");
  EXPECT_EQ(ParameterMarker(kPg, kSqlTypeInteger), "CAST(? AS INTEGER)");
  // BPCHAR rather than CHAR, since PostgreSQL reads a bare CHAR as CHAR(1) and would cut the bound
  // value to one character.
  EXPECT_EQ(ParameterMarker(kPg, kSqlTypeChar), "CAST(? AS BPCHAR)");
  EXPECT_EQ(ParameterMarker(kPg, kSqlTypeDecimal), "CAST(? AS NUMERIC)");
  EXPECT_EQ(ParameterMarker(kPg, kSqlTypeDouble), "CAST(? AS DOUBLE PRECISION)");
  // A type code without a cast of its own gets the bare marker.
  EXPECT_EQ(ParameterMarker(kPg, 99), "?");
}

TEST(DialectTest, NamedValuesTableForEachDialect) {
  // The second name is already delimited and is put out as given, so names have to be made ready
  // for SQL before the call.
  std::vector<std::string> names = {"K", "\"A B\""};
  EXPECT_EQ(NamedValuesTable(kPg, "(?,?),(?,?)", names, "V"), "(VALUES (?,?),(?,?)) AS V (K,\"A B\")");
  EXPECT_EQ(NamedValuesTable(Dialect::kOther, "(?,?)", names, "V"), "(VALUES (?,?)) AS V (K,\"A B\")");
  // SQLite takes no column list behind a table alias. It calls the columns of VALUES column1,
  // column2 and so on, so an inner SELECT renames them by position: names[0] goes with column1.
  EXPECT_EQ(NamedValuesTable(kSq, "(?,?),(?,?)", names, "V"),
            "(SELECT column1 AS K, column2 AS \"A B\" FROM (VALUES (?,?),(?,?))) AS V");
}

}  // namespace
}  // namespace kq5
