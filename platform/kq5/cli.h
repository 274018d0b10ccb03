// The KQ5 call-level interface: ODBC through unixODBC, with the connected
// database's dialect applied in one place.
//
// The functions below have the ODBC names and signatures. Programs call
// them (kq5::SQLExecDirect, ...) wherever a statement text, a catalogue
// name, a described name or a diagnostic passes; calls that carry none of
// these (binding, fetching, attributes, row counts) go to ODBC directly.
//
// What the wrappers add:
// - SQLConnect learns the dialect from SQLGetInfo's DBMS name; SQLite gets
//   its foreign keys switched on. Statements allocated here remember their
//   connection, so a statement handle finds its dialect.
// - SQLExecDirect and SQLPrepare send ApplyDialect's text; the statements
//   the server would keep in its own catalogue (CREATE PROCEDURE, DROP
//   [SPECIFIC] PROCEDURE, GRANT EXECUTE ON PACKAGE) go to the procedure
//   registry (registry.h). PostgreSQL gets the schema KQ5QV created the
//   first time a statement creates something in it.
// - SQLTables answers from the database's own catalogue with exact
//   matching (the SQLite driver ignores the '\' escape, so its KQ5QV_FP%
//   would also match KQ5QVXFPZ): SQLite tables named KQ5QV_X are KQ5QV.X,
//   every other table is MAIN.X; names come back upper-cased. SQLColumns
//   and SQLStatistics get the names mapped (SQLite) or folded to lower
//   case as PostgreSQL folds unquoted names; on PostgreSQL (SQLTables too)
//   a schema or table name with a lower-case letter is one stored in mixed
//   case and is matched as given.
// - SQLDescribeCol and SQLColAttribute give upper-cased names and type
//   names without length (NormalizeTypeName); SQLite's CHAR(n), which its
//   driver describes as VARCHAR, is described as CHAR (type 1), and its
//   NUMERIC and DECIMAL, described as DOUBLE (8), as NUMERIC (2) and
//   DECIMAL (3).
// - SQLGetInfo(SQL_USER_NAME), which the programs take as the default
//   schema, answers the schema unqualified names resolve to: MAIN for
//   SQLite, the current schema for PostgreSQL.
// - SQLError returns the SQLCODE (MapSqlcode) as the native error.
#ifndef KQ5_PLATFORM_KQ5_CLI_H_
#define KQ5_PLATFORM_KQ5_CLI_H_

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "platform/kq5/dialect.h"

namespace kq5 {

// The call-level interface takes the texts it only reads as SQLCHAR*: the
// one cast from a C or C++ string, for every layer above.
inline SQLCHAR* SqlChars(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }
inline SQLCHAR* SqlChars(const std::string& text) { return SqlChars(text.c_str()); }

SQLRETURN SQLAllocEnv(SQLHENV* henv);
SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC* hdbc);
SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value);
SQLRETURN SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid,
                     SQLSMALLINT uid_len, SQLCHAR* pwd, SQLSMALLINT pwd_len);
SQLRETURN SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT function, SQLUSMALLINT* supported);
SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT max,
                     SQLSMALLINT* len);
SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* hstmt);
SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output);
SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option);
SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle);
SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type);
SQLRETURN SQLDisconnect(SQLHDBC hdbc);
SQLRETURN SQLFreeConnect(SQLHDBC hdbc);
SQLRETURN SQLFreeEnv(SQLHENV henv);
SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state,
                   SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* len);
SQLRETURN SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len);
SQLRETURN SQLPrepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len);
SQLRETURN SQLTables(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_len, SQLCHAR* schema,
                    SQLSMALLINT schema_len, SQLCHAR* table, SQLSMALLINT table_len, SQLCHAR* type,
                    SQLSMALLINT type_len);
SQLRETURN SQLColumns(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_len, SQLCHAR* schema,
                     SQLSMALLINT schema_len, SQLCHAR* table, SQLSMALLINT table_len,
                     SQLCHAR* column, SQLSMALLINT column_len);
SQLRETURN SQLStatistics(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_len,
                        SQLCHAR* schema, SQLSMALLINT schema_len, SQLCHAR* table,
                        SQLSMALLINT table_len, SQLUSMALLINT unique, SQLUSMALLINT reserved);
SQLRETURN SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT max,
                         SQLSMALLINT* name_len, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                          SQLPOINTER text, SQLSMALLINT max, SQLSMALLINT* len, SQLLEN* number);

// The dialect of a connection or of a statement's connection (kOther for
// handles not made here).
Dialect ConnectionDialect(SQLHDBC hdbc);
Dialect StatementDialect(SQLHSTMT hstmt);
SQLHDBC StatementConnection(SQLHSTMT hstmt);
// The data source name a connection was opened with.
std::string ConnectionDsn(SQLHDBC hdbc);

// The text ApplyDialect makes of a statement on this connection.
DialectText DialectStatement(SQLHDBC hdbc, const char* statement);

// Runs one statement of the layer's own on the connection, on a statement
// handle of its own (PostgreSQL: after creating the schema when it creates
// something in KQ5QV). Returns the ODBC result; on failure the SQLCODE and
// the diagnostics are copied into the optional out parameters.
struct Diagnostic {
  char sqlstate[6] = "00000";
  SQLINTEGER sqlcode = 0;
  std::string message;
};
SQLRETURN RunInternal(SQLHDBC hdbc, const std::string& statement, Diagnostic* diag);

// Sends a statement of the layer's own through the dialect with its values
// bound as text parameters (one '?' each); the bindings end with the call.
SQLRETURN ExecWithTexts(SQLHSTMT hstmt, const std::string& statement,
                        const std::vector<std::string>& values);
// The same for the statement prepared on hstmt (kq5::SQLPrepare).
SQLRETURN ExecPreparedWithTexts(SQLHSTMT hstmt, const std::vector<std::string>& values);

// The first diagnostic record of a handle (SQLCODE mapped), or none.
bool ReadDiagnostic(SQLSMALLINT handle_type, SQLHANDLE handle, Diagnostic* diag);

// Makes the next SQLError on this handle (statement or connection) return
// this record, ahead of the driver's; used by the layer's own refusals.
void PostDiagnostic(SQLHANDLE handle, const char* sqlstate, SQLINTEGER sqlcode,
                    const std::string& message);

// The SQLCODE of a diagnostic record: PostgreSQL from the SQLSTATE, SQLite
// from the native error and the message text (its driver gives S1000 for
// most errors). 0 for warnings.
SQLINTEGER MapSqlcode(Dialect dialect, const char* sqlstate, SQLINTEGER native,
                      const char* message);

// SQLCODEs the layer gives.
inline constexpr SQLINTEGER kSqlcodeNotFound = 100;
inline constexpr SQLINTEGER kSqlcodeDuplicateName = -601;
inline constexpr SQLINTEGER kSqlcodeUndefinedName = -204;
inline constexpr SQLINTEGER kSqlcodeDuplicateKey = -803;
inline constexpr SQLINTEGER kSqlcodeNullNotAllowed = -407;
inline constexpr SQLINTEGER kSqlcodeForeignKey = -530;
inline constexpr SQLINTEGER kSqlcodeCheck = -545;
inline constexpr SQLINTEGER kSqlcodeUndefinedColumn = -206;
inline constexpr SQLINTEGER kSqlcodeSyntax = -104;
inline constexpr SQLINTEGER kSqlcodeFailed = -1;

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_CLI_H_
