/*
 * Opens, checks and closes the one database connection of a command, with the calls made through a
 * replaceable function table. cliConnect allocates the handles, sets the options, connects, prints
 * the server information when the trace is on, and allocates the load statement; cliDisconnect
 * commits and then releases these in reverse order. Results that are not SQL_SUCCESS mostly go
 * through checkCliRc, which prints the diagnostics and answers whether to go on. The table pointer
 * is state shared by the whole program.
 */
#include "common/cli_calls.h"

#include <cstdio>
#include <cstring>

#include "common/cli_statement.h"
#include "platform/kq5/cli.h"

namespace {

constexpr const char* kModule = "qtsfpdb";
// A driver that never runs out of diagnostic records must not hang us.
constexpr int kMaxDiagRecords = 64;

// Filled by position, so the order must match the fields of CliFunctions. Disconnect, FreeConnect
// and similar entries have the same type, and the compiler would not notice two of them exchanged.
const CliFunctions kLayerFunctions = {
    kq5::SQLAllocEnv,  kq5::SQLAllocConnect, kq5::SQLSetConnectOption, kq5::SQLConnect,
    kq5::SQLGetFunctions, kq5::SQLGetInfo,   kq5::SQLAllocStmt,        kq5::SQLTransact,
    kq5::SQLFreeStmt,  kq5::SQLDisconnect,   kq5::SQLFreeConnect,      kq5::SQLFreeEnv,
    kq5::SQLError,
};

// Never null: setCliFunctions turns nullptr back into the layer's table. Only the pointer is kept,
// so a replacement table must outlive its use.
const CliFunctions* g_functions = &kLayerFunctions;

// The server information printed after connecting with the trace on.
struct InfoLine {
  SQLUSMALLINT type;
  const char* format;
};
// Each format must take exactly one string, the buffer PrintServerInfo passes to printf. The
// conformance level is a number and is therefore asked for separately.
constexpr InfoLine kInfoLines[] = {
    {SQL_DATA_SOURCE_NAME, "Connected to server: %s\n"},
    {SQL_DATABASE_NAME, "Database name      : %s\n"},
    {SQL_SERVER_NAME, "Instance name      : %s\n"},
    {SQL_DBMS_NAME, "DBMS name          : %s\n"},
    {SQL_DBMS_VER, "DBMS version       : %s\n"},
    {SQL_DRIVER_NAME, "Driver name        : %s\n"},
    {SQL_DRIVER_VER, "Driver version     : %s\n"},
};

const char* ConformanceText(SQLUSMALLINT level) {
  switch (level) {
    case 0: return "Minimum grammar";
    case 1: return "Core grammar";
    case 2: return "Extended grammar";
    default: return "Unknown";
  }
}

// Step 4 of the connect: the server information, with the trace on.
bool PrintServerInfo(CliContext* ctx) {
  const CliFunctions& f = cliFunctions();
  SQLUSMALLINT supported = 0;
  SQLRETURN rc = f.GetFunctions(ctx->hdbc, SQL_API_SQLGETINFO, &supported);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return false;
  // A driver without SQLGetInfo is no failure; the connect goes on without the information lines.
  if (!supported) return true;
  for (const InfoLine& line : kInfoLines) {
    // Zeroed for each line, so a call that goes on without writing a value prints an empty text
    // and not the previous one.
    char buf[255] = {0};
    SQLSMALLINT len = 0;
    rc = f.GetInfo(ctx->hdbc, line.type, buf, sizeof buf, &len);
    if (rc != SQL_SUCCESS &&
        !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
      return false;
    std::printf(line.format, buf);
  }
  SQLUSMALLINT level = 0;
  rc = f.GetInfo(ctx->hdbc, SQL_ODBC_SQL_CONFORMANCE, &level, sizeof level, nullptr);
  if (rc != SQL_SUCCESS &&
      !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return false;
  std::printf("Conformance level  : %s\n", ConformanceText(level));
  return true;
}

}  // namespace

const CliFunctions& cliFunctions() { return *g_functions; }
void setCliFunctions(const CliFunctions* functions) {
  g_functions = functions != nullptr ? functions : &kLayerFunctions;
}

void printCliDiag(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  std::printf("\n");
  for (int i = 0; i < kMaxDiagRecords; ++i) {
    SQLCHAR state[6] = {0};
    SQLCHAR message[kCliMessageSize] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // Each call hands out the next record of the handle, so the loop counter only limits the
    // rounds. Any result but SQL_SUCCESS ends the list, normally SQL_NO_DATA.
    if (cliFunctions().Error(henv, hdbc, hstmt, state, &native, message, sizeof message, &len) !=
        SQL_SUCCESS)
      break;
    std::printf("%s\n", reinterpret_cast<char*>(message));
  }
  std::fflush(stdout);
}

int checkCliRc(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLRETURN rc, int line,
               const char* module) {
  printCliDiag(henv, hdbc, hstmt);
  const char* what = nullptr;
  int result = 0;
  // The failure codes are negative (SQL_ERROR is -1, SQL_INVALID_HANDLE is -2), so the value is
  // compared as a signed 16-bit number. The failing cases leave result at 0.
  switch (static_cast<int16_t>(rc)) {
    case SQL_SUCCESS: return 1;
    case SQL_SUCCESS_WITH_INFO: what = "SQL warning with info returned"; result = 1; break;
    case SQL_NO_DATA: what = "SQL no data found returned"; result = 1; break;
    case SQL_INVALID_HANDLE: what = "Invalid SQL handle returned"; break;
    case SQL_ERROR: what = "Fatal SQL error returned"; break;
    default: what = "Unknown SQL error code returned"; break;
  }
  if (cliTrace()) {
    std::printf("\n%s: file=%s line=%d \n", what, module == nullptr ? "" : module, line);
    std::fflush(stdout);
  }
  return result;
}

SQLRETURN freeCliEnv(SQLHENV henv, SQLRETURN rc) {
  printCliDiag(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT);
  if (cliFunctions().FreeEnv(henv) != SQL_SUCCESS) printCliDiag(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT);
  return rc;
}

CliContext* cliConnect(const char* database, const char* user, const char* password) {
  const CliFunctions& f = cliFunctions();
  // The braces zero every field. The cleanup below relies on it to tell whether a connection
  // handle was allocated.
  CliContext* ctx = new CliContext{};
  ctx->trace = cliTrace() ? 1 : 0;
  SQLRETURN rc = f.AllocEnv(&ctx->henv);
  if (rc == SQL_SUCCESS) rc = f.AllocConnect(ctx->henv, &ctx->hdbc);
  // With autocommit off, the work of the command stays one transaction until cliDisconnect commits
  // it. Each step in this chain runs only if the one before gave SQL_SUCCESS.
  if (rc == SQL_SUCCESS) rc = f.SetConnectOption(ctx->hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  if (rc == SQL_SUCCESS) rc = f.SetConnectOption(ctx->hdbc, kCliOption1255, 1);
  if (rc == SQL_SUCCESS) rc = f.SetConnectOption(ctx->hdbc, kCliOption1256, 1);
  if (rc != SQL_SUCCESS) {
    // The connection handle goes first: an environment that still has
    // one cannot be freed.
    if (ctx->hdbc != SQL_NULL_HDBC) f.FreeConnect(ctx->hdbc);
    freeCliEnv(ctx->henv, rc);
    delete ctx;
    return nullptr;
  }
  SQLCHAR* db = SqlChars(database == nullptr ? "" : database);
  // An empty user counts as none, and a password given without a user is then not passed on.
  if (user != nullptr && user[0] != '\0') {
    rc = f.Connect(ctx->hdbc, db, SQL_NTS, SqlChars(user), SQL_NTS, SqlChars(password == nullptr ? "" : password),
                   SQL_NTS);
  } else {
    rc = f.Connect(ctx->hdbc, db, SQL_NTS, nullptr, 0, nullptr, 0);
  }
  if (rc != SQL_SUCCESS) {
    checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule);
    delete ctx;
    return nullptr;
  }
  if (ctx->trace && !PrintServerInfo(ctx)) {
    delete ctx;
    return nullptr;
  }
  rc = f.AllocStmt(ctx->hdbc, &ctx->hstmt);
  if (rc != SQL_SUCCESS) {
    checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule);
    delete ctx;
    return nullptr;
  }
  return ctx;
}

int cliDisconnect(CliContext* ctx) {
  if (ctx == nullptr) return 0;
  const CliFunctions& f = cliFunctions();
  // The commit comes before the disconnect, because ODBC refuses to disconnect while a transaction
  // is open.
  SQLRETURN rc = f.Transact(ctx->henv, ctx->hdbc, SQL_COMMIT);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return 0;
  // The statement belongs to the connection, so it is dropped while that is still open; its
  // diagnostics are read from the statement handle.
  rc = f.FreeStmt(ctx->hstmt, SQL_DROP);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt, rc, __LINE__, kModule))
    return 0;
  rc = f.Disconnect(ctx->hdbc);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return 0;
  rc = f.FreeConnect(ctx->hdbc);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return 0;
  rc = f.FreeEnv(ctx->henv);
  if (rc != SQL_SUCCESS) {
    // freeCliEnv prints the diagnostics and then tries the free a second time.
    freeCliEnv(ctx->henv, rc);
    return 0;
  }
  delete ctx;
  return 1;
}

// Runs the same steps as a normal end, the commit included. The result is dropped, as the command
// has failed either way, and a null context is accepted.
int DisconnectFailed(CliContext* ctx) {
  cliDisconnect(ctx);
  return 0;
}
