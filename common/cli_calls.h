// The database call-level helpers of the programs (module qtsfpdb).
//
// One connection context per command: cliConnect opens it, cliDisconnect
// commits and closes it. A result other than SQL_SUCCESS goes to
// checkCliRc with the handle used, the caller's line and module name,
// which prints the database's diagnostics and decides: success with
// information and no data go on, everything else fails. Statements and
// the shorthand of that check: cli_statement.h.
//
// The connection calls are reached through one table (CliFunctions), by
// default the database layer's (platform/kq5/cli.h); tests swap it for
// one that gives results no driver gives.
#ifndef KQ5_COMMON_CLI_CALLS_H_
#define KQ5_COMMON_CLI_CALLS_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "common/cli_trace.h"

// The connection context of one command.
struct CliContext {
  unsigned char trace;  // 1 when the trace switch was on at connect time
  SQLHENV henv;
  SQLHDBC hdbc;
  SQLHSTMT hstmt;        // allocated at connect time (the load statement)
  SQLHSTMT hstmt_items;  // the numeric-column statement of the cache load
  char schema[129];      // schema of the indexed table, upper-cased
  char table[129];       // table name, upper-cased
  char key_text[129];    // the key column's name, or "No columns with"
  char unique_text[129]; // "<n/a>", or "unique data"
  int32_t key_found;     // 1 when the key column alone forms a unique index
  int32_t key_bytes;     // 0
};

// The connection calls of the helpers.
struct CliFunctions {
  SQLRETURN (*AllocEnv)(SQLHENV*);
  SQLRETURN (*AllocConnect)(SQLHENV, SQLHDBC*);
  SQLRETURN (*SetConnectOption)(SQLHDBC, SQLUSMALLINT, SQLULEN);
  SQLRETURN (*Connect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                       SQLSMALLINT);
  SQLRETURN (*GetFunctions)(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT*);
  SQLRETURN (*GetInfo)(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
  SQLRETURN (*AllocStmt)(SQLHDBC, SQLHSTMT*);
  SQLRETURN (*Transact)(SQLHENV, SQLHDBC, SQLUSMALLINT);
  SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT);
  SQLRETURN (*Disconnect)(SQLHDBC);
  SQLRETURN (*FreeConnect)(SQLHDBC);
  SQLRETURN (*FreeEnv)(SQLHENV);
  SQLRETURN (*Error)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                     SQLSMALLINT*);
};

// The table in use, and the test hook that replaces it (nullptr restores
// the database layer's).
const CliFunctions& cliFunctions();
void setCliFunctions(const CliFunctions* functions);

// The program's trace switch, as the helpers read it: common/cli_trace.h.

// The connection options the client sets to 1 before connecting.
inline constexpr SQLUSMALLINT kCliOption1255 = 1255;
inline constexpr SQLUSMALLINT kCliOption1256 = 1256;
// The size of a diagnostic message buffer.
inline constexpr int kCliMessageSize = 1025;

// Opens a connection to the data source `database`; user and password are
// optional (without a user neither is passed). None on any failure.
CliContext* cliConnect(const char* database, const char* user, const char* password);

// Commits and closes the connection and frees the context: 1; 0 at the
// first failing step (the context is then not freed).
int cliDisconnect(CliContext* ctx);

// 1 to go on, 0 when the code means failure; prints the diagnostics of the
// one handle given and, with the trace switch, the kind of result with the
// module and line.
int checkCliRc(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLRETURN rc, int line,
               const char* module);

// Prints "\n", then each diagnostic record's message and "\n".
void printCliDiag(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt);

// Prints the environment's diagnostics, frees it (printing them again when
// that fails) and returns rc.
SQLRETURN freeCliEnv(SQLHENV henv, SQLRETURN rc);

// A command's way out after a failure: closes the connection (what it
// prints on the way), then 0.
int DisconnectFailed(CliContext* ctx);


#endif  // KQ5_COMMON_CLI_CALLS_H_
