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
// Single-threaded per connection, like the connection itself.
#ifndef KQ5_PLATFORM_KQ5_ESQL_H_
#define KQ5_PLATFORM_KQ5_ESQL_H_

#include <sql.h>

#include "platform/kq5/sqlca.h"

namespace kq5 {

// A host variable of a fetch: character data, NUL-terminated, into `data`
// of `size` bytes; `indicator` (optional) gets -1 for NULL, else 0.
struct HostVar {
  char* data;
  SQLLEN size;
  int16_t* indicator;
};

inline constexpr int kMaxEsqlStatements = 16;

void EsqlExecuteImmediate(SQLHDBC hdbc, const char* text, sqlca* ca);
void EsqlPrepare(SQLHDBC hdbc, int statement, const char* text, sqlca* ca);
// The number of result columns of a prepared statement (0 for none).
void EsqlDescribe(SQLHDBC hdbc, int statement, int* columns, sqlca* ca);
void EsqlOpen(SQLHDBC hdbc, int statement, sqlca* ca);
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
