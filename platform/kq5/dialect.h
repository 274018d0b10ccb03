// The SQL dialect of the connected database.
//
// The programs write their statements in one dialect, the server's own
// (schema KQ5QV, CHAR(x) and TYPE('x') casts, CURRENT TIMESTAMP, FOR READ
// ONLY, "IN tablespace"). ApplyDialect turns such a statement template into
// the text the connected database accepts; it is the one place where that
// happens, and it runs on the template before any value is bound. It works
// on tokens and never rewrites inside a quoted literal or a quoted name.
//
// SQLite: KQ5QV.X becomes KQ5QV_X (SQLite has no schemas), FOR READ ONLY is
// dropped, CHAR(x) becomes CAST(x AS TEXT) (SQLite's CHAR() would return the
// character of a code), TYPE('x') casts become CAST('x' AS TEXT) for
// character and date-time types and CAST('x' AS INTEGER|REAL) for numeric
// ones (SQLite's own DATE or DECIMAL casts apply numeric affinity and turn
// '2024-01-02 10:00:00' into 2024; a parameter marker in place of the
// literal, TYPE(?), is cast the same way), CURRENT TIMESTAMP becomes a local time
// text with milliseconds, "IN ts" of CREATE TABLE is dropped, an identity
// column (an integer type, [NOT NULL] GENERATED ALWAYS AS IDENTITY) becomes
// INTEGER PRIMARY KEY AUTOINCREMENT, and GRANT and REVOKE are accepted
// without being sent. Triggers get SQLite's own syntax: no REFERENCING and
// no MODE, OLD and NEW for the aliases, the body between BEGIN and END
// (UPDATE OF and WHEN kept), the base table without its schema.
//
// SQLite also drops FOR UPDATE: it has no row locks, and the transaction
// of the statement holds the table.
//
// PostgreSQL: KQ5QV.X stays (the schema is created on first use, see
// ApplyDialect's needs_schema), "IN ts" becomes "TABLESPACE ts", CHAR(x)
// becomes CAST(x AS VARCHAR), TYPE('x') and TYPE(?) become CAST('x' AS
// TYPE) and CAST(? AS TYPE), CURRENT
// TIMESTAMP the time of the statement, and FOR READ ONLY is dropped (the
// server knows only FOR UPDATE and FOR SHARE). A trigger becomes a trigger
// function KQ5QV.name() holding the body and a trigger name on the table
// that runs it, made by one DO block; DROP TRIGGER KQ5QV.name drops the
// triggers that run that function (DROP TRIGGER ... ON their table) and
// then the function, and fails as undefined (42883) when there is none. A
// trigger in PostgreSQL's own form (EXECUTE FUNCTION) is sent as written.
#ifndef KQ5_PLATFORM_KQ5_DIALECT_H_
#define KQ5_PLATFORM_KQ5_DIALECT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kq5 {

enum class Dialect { kSqlite, kPostgres, kOther };

// The dialect for a DBMS name as SQLGetInfo(SQL_DBMS_NAME) reports it.
Dialect DialectFromDbmsName(std::string_view dbms_name);

// A statement template after the dialect.
struct DialectText {
  std::string text;           // what is sent
  bool skip = false;          // accepted, but nothing is sent
  bool needs_schema = false;  // creates an object in KQ5QV (PostgreSQL: schema first)
};

DialectText ApplyDialect(Dialect dialect, std::string_view statement);

// Whether TYPE('x') and TYPE(?) of this type name (upper or lower case, no
// length) are casts the dialects rewrite.
bool IsCastType(std::string_view type_name);

// The identity of a row, for the programs' positioned updates: neither
// database takes UPDATE ... WHERE CURRENT OF through its driver, so a
// program reads each row's identity beside its values (select_item, as
// text) and updates by it (condition, one text parameter) in the same
// transaction. SQLite: the rowid. PostgreSQL: the ctid, the row version's
// place, which holds while the transaction keeps the row locked (FOR
// UPDATE). Other databases: empty texts (none known).
struct RowIdentity {
  const char* select_item;
  const char* condition;
};
RowIdentity RowIdentityOf(Dialect dialect);

// The schema under which SQLite holds the KQ5QV objects, as a name prefix.
inline constexpr char kSchemaName[] = "KQ5QV";
inline constexpr char kSqlitePrefix[] = "KQ5QV_";
// The schema unqualified names resolve to in SQLite.
inline constexpr char kSqliteMainSchema[] = "MAIN";

// The query that tells whether a column exists: three parameters (schema,
// table, column, upper case), a row (type schema, type name, length; the
// length 0 on PostgreSQL) when it does. Names are compared upper-cased.
const char* ColumnExistsQuery(Dialect dialect);

// The query that tells whether a table (or view) exists: two parameters
// (schema, table, upper case), a row (the schema and the table's name as
// the database stores them) when it does. Names are compared upper-cased.
const char* TableExistsQuery(Dialect dialect);

// The query whose one row names the encoding of the text that the
// connection hands over, as the database names it; null where the
// database does not say (SQLite's text is UTF-8). PostgreSQL: the client
// encoding, except SQL_ASCII: that one converts nothing, so the bytes are
// those stored, in the server's encoding (the driver asks for SQL_ASCII
// when it runs under the C locale).
const char* TextEncodingQuery(Dialect dialect);

// For a database that does not hold values to their declared size (SQLite:
// a VARCHAR(10) column keeps a value of any length), a statement template
// giving one row: the longest value in bytes, as fetched as character data,
// of each of the `columns` result columns of `query` (NULL when there is
// none). Empty for a database whose declared sizes hold.
std::string LongestValuesQuery(Dialect dialect, std::string_view query, int columns);

// A type name as the programs compare it: upper case, no length, the bare
// SQL names (int4 INTEGER, int2 SMALLINT, float8 DOUBLE, bpchar CHAR,
// character varying VARCHAR, timestamp without time zone TIMESTAMP, ...).
// NUMERIC and DECIMAL keep "(p,s)" when the text carries it.
std::string NormalizeTypeName(std::string_view type_name);

// The tokens of a statement other than blanks, as views into it: names and
// keywords, numbers, literals with their quotes, single punctuation marks.
std::vector<std::string_view> SqlTokens(std::string_view statement);

// Whether a text holds one statement: no ';' outside its literals, quoted
// names and comments but a last one followed by blanks only. The text is
// read as each reading of the dialect's server would read it (PostgreSQL
// with and without backslash escapes in plain strings; E'..' and $$..$$
// strings, nested comments; SQLite's [name] and `name`; kOther all of
// them), and a ';' that any reading finds counts.
bool IsOneStatement(Dialect dialect, std::string_view text);

// The text of a literal '...' ('' standing for '); false when `literal` is
// not exactly one closed literal.
bool UnquoteLiteral(std::string_view literal, std::string* out);

// A name as a statement carries it: unchanged when it is a plain name (a
// letter or '_', then letters, digits and '_'), else as a delimited
// identifier, between double quotes with every double quote doubled.
std::string SqlName(std::string_view name);

// A table's or schema's name as the database stores it, written so that
// the dialect reads it back as that name. PostgreSQL folds plain names to
// lower case: a stored name that is not a plain name all in lower case is
// delimited (double quotes, every double quote doubled); any other name
// and every name elsewhere (compared case-insensitively) is written
// upper-cased.
std::string StoredName(Dialect dialect, std::string_view stored);

// schema.table as StoredName writes it, split at the first '.' outside a
// delimited name: a delimited part without its quotes (as stored), a plain
// part upper-cased. False when there is no such '.' or a part is empty.
bool SplitQualifiedName(std::string_view qualified, std::string* schema, std::string* table);

// The parameter marker of a value bound with `sql_type` (a type code of
// sqlda.h). PostgreSQL reads an untyped marker inside VALUES as text, which
// then compares with no number: there the marker carries its type,
// "CAST(? AS INTEGER)" (CHAR as BPCHAR, so that trailing blanks compare as
// the column's do); elsewhere "?".
std::string ParameterMarker(Dialect dialect, int16_t sql_type);

// A derived table of rows of values whose columns carry the given names,
// for a FROM or JOIN clause. `rows` is the text after VALUES ("(?,?),(?,?)"),
// `names` the column names as the statement is to carry them (SqlName),
// `alias` the table's name. PostgreSQL and others:
//   (VALUES rows) AS alias (n1,n2)
// SQLite, which takes no column list after a table's alias, names the
// columns of VALUES column1, column2, ... (as PostgreSQL does too):
//   (SELECT column1 AS n1, column2 AS n2 FROM (VALUES rows)) AS alias
std::string NamedValuesTable(Dialect dialect, std::string_view rows,
                             const std::vector<std::string>& names, std::string_view alias);

// Whether a token is an unsigned decimal number: digits only.
bool IsDigits(std::string_view s);

// Case-insensitive comparison of ASCII names.
bool IEquals(std::string_view a, std::string_view b);

// ASCII upper-casing of a name in place (names are compared upper-cased).
void UpperAscii(std::string* s);
void UpperAscii(char* s);

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_DIALECT_H_
