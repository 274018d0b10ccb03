// The embedded-SQL runtime as a procedure sees it: the calls of its
// package's numbered statements on the connection of the call that runs
// it, without a connection handle.
//
// A procedure of parameter style KQ5DARI is a C function
//
//   int entry(void* reserved1, void* reserved2, kq5::sqlda* da, kq5::sqlca* ca)
//
// that the procedure host (kq5call) calls with one descriptor entry per
// declared parameter, in order (sqlda.h), and the caller's communication
// area. The host binds the calling thread to its connection for the time
// of the call; the statements then run on that connection and in its
// transaction. A cursor left open on statement 1 is the call's result set:
// the host takes it when the entry returns and closes every other cursor.
//
// Outcomes are those of the runtime (esql.h, SqlcaFromResult): 0 and
// "00000"; 100 and "02000" for no (more) data; an error's negative SQLCODE
// with the database's SQLSTATE and its text cut to 70 bytes. A warning
// gives SQLCODE 0 with sqlwarn[0] 'W' and the database's SQLSTATE (a data
// truncation in a fetch: "01004"); test sqlcode < 0 for failure, and
// sqlwarn[0] for a warning.
//
// These functions are part of the host, which exports them: a procedure
// library leaves them undefined and the loader resolves them from the host
// that loads it. (A library that links kq5cli carries copies of its own;
// the host's exported definitions still take precedence.)
#ifndef KQ5_PLATFORM_KQ5_PROCEDURE_H_
#define KQ5_PLATFORM_KQ5_PROCEDURE_H_

#include <sql.h>

#include <cstdint>

#include "platform/kq5/sqlca.h"
#include "platform/kq5/sqlda.h"

#define KQ5_PROCEDURE_API extern "C" __attribute__((visibility("default")))

// Prepares a statement text of the procedure's own (the package's), through
// the dialect (the programs' templates: schema KQ5QV, FOR READ ONLY, ...).
KQ5_PROCEDURE_API void kq5EsqlPrepare(int32_t statement, const char* text, kq5::sqlca* ca);
// Prepares a text that the procedure rendered for its result set, which
// may hold its caller's text: sent unchanged, and refused before anything
// runs unless it is one statement with result columns (EsqlPrepareQuery).
KQ5_PROCEDURE_API void kq5EsqlPrepareQuery(int32_t statement, const char* text, kq5::sqlca* ca);
// As kq5EsqlPrepareQuery, for a text the procedure rendered whole from
// pieces of its own, naming no table and taking every value as a
// parameter: the connection keeps the statement prepared once the host has
// read its result set, and the next call that sends the same text takes it
// again instead of preparing it anew (QueryKeeping::kKept, esql.h).
KQ5_PROCEDURE_API void kq5EsqlPrepareKeptQuery(int32_t statement, const char* text, kq5::sqlca* ca);
// Opens the cursor of a prepared statement; the entries of `in` (or none
// when it is null) are bound as its parameters, one per '?' in order.
KQ5_PROCEDURE_API void kq5EsqlOpen(int32_t statement, const kq5::sqlda* in, kq5::sqlca* ca);
// Fetches the next row into the CHAR entries of `out`, one per column: each
// sqldata holds sqllen + 1 bytes and gets the value NUL-terminated (cut to
// sqllen bytes with the warning "01004"); sqlind gets -1 for NULL, else 0.
KQ5_PROCEDURE_API void kq5EsqlFetch(int32_t statement, const kq5::sqlda* out, kq5::sqlca* ca);
KQ5_PROCEDURE_API void kq5EsqlClose(int32_t statement, kq5::sqlca* ca);
// The dialect of the call's connection (a kq5::Dialect, dialect.h), for a
// procedure that renders a text of its own for it; kOther without one.
KQ5_PROCEDURE_API int32_t kq5EsqlDialect(void);

namespace kq5 {

// The entry of a procedure.
using ProcedureEntry = int (*)(void* reserved1, void* reserved2, sqlda* da, sqlca* ca);

// The SQLCODE of a statement call without a bound connection ("08003").
inline constexpr int32_t kSqlcodeNoConnection = -1024;

// The host side: binds the calling thread's procedure calls to a
// connection (SQL_NULL_HDBC: to none).
void BindProcedureConnection(SQLHDBC hdbc);
SQLHDBC ProcedureConnection();

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_PROCEDURE_H_
