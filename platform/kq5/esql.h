// The embedded-SQL runtime: dynamic statements on the command's own ODBC
// connection, each reporting in an SQLCA.
//
// A statement is executed immediately, or prepared into a numbered slot of
// the connection and then opened as a cursor, fetched row by row into
// character host variables and closed. Texts pass the dialect like every
// statement (cli.h). SQLCODE 100 marks no data: a fetch past the last row,
// and a searched UPDATE or DELETE that touched no row. Errors carry the
// SQLCODE of MapSqlcode, the SQLSTATE and the database's message.
//
// Input host variables (InVar) are bound as the statement's parameters,
// one per '?' in order, when it is opened or executed, and unbound before
// the call returns; values are never pasted into a statement's text.
//
// A statement that carries a caller's text and is to leave a result set
// open (EsqlPrepareQuery) is sent as it is written, without the dialect,
// and refused before anything runs unless it is one statement with result
// columns. EsqlTakeCursor hands an open cursor over to the caller, and
// EsqlGiveBackCursor takes it back.
//
// Kept statements. A connection can keep statements prepared between
// uses, by text (at most kMaxKeptStatements, the least recently kept
// freed first), so that a text sent on every call is prepared once: a
// query prepared as kept (QueryKeeping::kKept), and statements of the
// layer's own (EsqlTakeKept, EsqlKeep). Only a text whose meaning cannot
// change while it is kept may be kept: one that names no table, or a
// lookup in the layer's own tables, whose columns never change.
//
// With the environment variable KQ5QV_ESQL_TRACE naming a file, every text
// the runtime prepares or executes immediately is appended to it, one line
// each (line breaks as blanks).
//
// Single-threaded per connection, like the connection itself.
#ifndef KQ5_PLATFORM_KQ5_ESQL_H_
#define KQ5_PLATFORM_KQ5_ESQL_H_

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/kq5/sqlca.h"
#include "platform/kq5/sqlda.h"

namespace kq5 {

// A host variable of a fetch: character data, NUL-terminated, into `data`
// of `size` bytes; `indicator` (optional) gets -1 for NULL, else 0.
struct HostVar {
  char* data;
  SQLLEN size;
  int16_t* indicator;
};

// An input host variable. `type` is a type code of sqlda.h: INTEGER,
// SMALLINT, BIGINT and DOUBLE point at an int32_t, int16_t, int64_t or
// double; CHAR, VARCHAR, DECIMAL, DATE, TIME and TIMESTAMP at text of
// `length` bytes (SQL_NTS: up to its NUL), bound with that SQL type.
// `indicator` (optional) -1 binds NULL.
struct InVar {
  int16_t type;
  const void* data;
  SQLLEN length;
  const int16_t* indicator;
};

inline constexpr int kMaxEsqlStatements = 16;
inline constexpr size_t kMaxKeptStatements = 16;

// SQLCODEs of the runtime's own refusals.
// (A second statement in a query's text gives kSqlcodeSyntax with "42601",
// a slot that is not prepared kSqlcodeFailed with "HY009", cli.h.)
inline constexpr int32_t kSqlcodeNotQuery = -517;     // "07005": no result columns
inline constexpr int32_t kSqlcodeHostVarType = -301;  // "07006": unknown host variable type

void EsqlExecuteImmediate(SQLHDBC hdbc, const char* text, sqlca* ca);
void EsqlPrepare(SQLHDBC hdbc, int statement, const char* text, sqlca* ca);
// The number of result columns of a prepared statement (0 for none).
void EsqlDescribe(SQLHDBC hdbc, int statement, int* columns, sqlca* ca);
void EsqlOpen(SQLHDBC hdbc, int statement, sqlca* ca);
// Opens the cursor with `count` input host variables bound.
void EsqlOpen(SQLHDBC hdbc, int statement, const InVar* vars, int count, sqlca* ca);
// Executes a prepared statement that is no query, with its input host
// variables; sqlerrd[2] gets the rows affected, and a searched UPDATE or
// DELETE that touched none gives 100. It may be executed again.
void EsqlExecute(SQLHDBC hdbc, int statement, const InVar* vars, int count, sqlca* ca);
// Executes a prepared statement that is no query once for each of `rows`
// sets of `count` input host variables (set r is vars[r * count] to
// vars[r * count + count - 1]), all sets handed to the driver as one
// parameter array, so that it sends them together. Variable c of every
// set must have the type of the first set's (else kSqlcodeHostVarType
// and nothing is sent). sqlerrd[2] gets the number of sets the driver
// processed. A failure reports the failing set's diagnostics; the sets
// before it may have been applied (run it inside a savepoint to undo
// them).
void EsqlExecuteArray(SQLHDBC hdbc, int statement, const InVar* vars, int count, int rows,
                      sqlca* ca);
// Prepares a caller's text unchanged (no dialect) as a query whose cursor
// is to be opened: refused with kSqlcodeSyntax when it holds a
// second statement (IsOneStatement, dialect.h), and with kSqlcodeNotQuery
// when, prepared, it has no result columns; nothing has run then.
// kKept: a text that names no table and takes every value as a parameter;
// the statement of the same text kept from before is taken instead of a
// new prepare (the trace line and the SQLCA are those of a prepare), and
// one prepared with SQL_SUCCESS is kept when the slot or its cursor lets
// it go.
enum class QueryKeeping { kNotKept, kKept };
void EsqlPrepareQuery(SQLHDBC hdbc, int statement, const char* text, QueryKeeping keeping,
                      sqlca* ca);
// The statement handle of an open cursor, handed over: the caller fetches
// from it and gives it back (EsqlGiveBackCursor); the slot is free for the
// next prepare. SQL_NULL_HSTMT when the cursor is not open.
SQLHSTMT EsqlTakeCursor(SQLHDBC hdbc, int statement);
// Closes a cursor EsqlTakeCursor handed over: its statement is kept when
// it was prepared to be kept, else freed.
void EsqlGiveBackCursor(SQLHDBC hdbc, SQLHSTMT cursor);
// The statement of this text that the connection keeps, taken out of its
// keeping (the caller executes it and keeps it again or frees it);
// SQL_NULL_HSTMT when none is kept.
SQLHSTMT EsqlTakeKept(SQLHDBC hdbc, const std::string& text);
// Keeps a prepared statement of this text for the next EsqlTakeKept on the
// connection: its cursor is closed and its bindings reset.
void EsqlKeep(SQLHDBC hdbc, const std::string& text, SQLHSTMT h);
// Closes every cursor of the connection that is open.
void EsqlCloseCursors(SQLHDBC hdbc);
void EsqlFetch(SQLHDBC hdbc, int statement, HostVar* vars, int count, sqlca* ca);
void EsqlClose(SQLHDBC hdbc, int statement, sqlca* ca);
void EsqlCommit(SQLHDBC hdbc, sqlca* ca);
void EsqlRollback(SQLHDBC hdbc, sqlca* ca);

// Releases the statements a connection holds (before it disconnects).
void EsqlRelease(SQLHDBC hdbc);

// Fills an SQLCA from the first diagnostic record of a statement, or of
// the connection when hstmt is none; SQL_NO_DATA gives 100 and "02000".
void SqlcaFromResult(SQLHDBC hdbc, SQLHSTMT hstmt, SQLRETURN rc, sqlca* ca);

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_ESQL_H_
