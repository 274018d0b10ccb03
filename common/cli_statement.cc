/*
 * Wraps one ODBC statement handle and a few connection calls, returning the raw result codes for
 * the caller to judge. Open allocates the handle, Prepare and Execute or ExecDirect run the SQL,
 * the fetch calls bring the rows, and Drop frees it. Some calls pass through the kq5 layer and
 * others go straight to ODBC on the same handle. CliGoesOn turns a code into a decision and leaves
 * the printing to checkCliRc.
 */
#include "common/cli_statement.h"

#include "common/cli_calls.h"
#include "platform/kq5/cli.h"

namespace {

// An absent catalogue argument is passed as none with length 0.
SQLCHAR* NameOrNone(const char* name) { return name == nullptr ? nullptr : SqlChars(name); }
// SQL_NTS makes the callee measure the text. An empty name is not an absent one: its pointer is
// still passed.
SQLSMALLINT NameLength(const char* name) { return name == nullptr ? 0 : SQL_NTS; }

}  // namespace

SQLCHAR* SqlChars(const char* text) { return kq5::SqlChars(text); }
SQLCHAR* SqlChars(const std::string& text) { return kq5::SqlChars(text); }

bool CliGoesOn(SQLRETURN rc, SQLHDBC hdbc, SQLHSTMT hstmt, const char* module, int line) {
  // The plain success is tested first because checkCliRc prints at least a blank line whatever the
  // code.
  return rc == SQL_SUCCESS || checkCliRc(SQL_NULL_HENV, hdbc, hstmt, rc, line, module) != 0;
}

SQLRETURN CliAllocStatement(SQLHDBC hdbc, SQLHSTMT* hstmt) {
  return kq5::SQLAllocHandle(SQL_HANDLE_STMT, hdbc, hstmt);
}

SQLRETURN CliFreeStatement(SQLHSTMT hstmt) { return kq5::SQLFreeHandle(SQL_HANDLE_STMT, hstmt); }

SQLRETURN CliError(SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                   SQLSMALLINT size, SQLSMALLINT* length) {
  // Only one handle is passed: the statement when there is one, otherwise the connection.
  return kq5::SQLError(SQL_NULL_HENV, hstmt == SQL_NULL_HSTMT ? hdbc : SQL_NULL_HDBC, hstmt, state, native, message,
                       size, length);
}

SQLRETURN CliEndTransaction(SQLHDBC hdbc, SQLUSMALLINT completion) {
  // With no environment given, the commit or rollback applies to this connection alone.
  return kq5::SQLTransact(SQL_NULL_HENV, hdbc, completion);
}

SQLRETURN CliGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length) {
  return kq5::SQLGetInfo(hdbc, type, value, size, length);
}

SQLRETURN CliSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value) {
  // The length is 0, so this suits attributes whose value is an integer, not a text.
  return ::SQLSetConnectAttr(hdbc, attribute, value, 0);
}

SQLRETURN CliStatement::Open(SQLHDBC hdbc) {
  // Frees an owned handle first, as the allocation would overwrite it. After a failed allocation
  // there is no statement, so the diagnostics are on the connection.
  Drop();
  SQLRETURN rc = CliAllocStatement(hdbc, &handle_);
  if (SQL_SUCCEEDED(rc)) {
    owned_ = true;
  } else {
    handle_ = SQL_NULL_HSTMT;
  }
  return rc;
}

SQLRETURN CliStatement::Drop() {
  // A handle used without being owned is left alone, and that counts as success.
  if (!owned_ || handle_ == SQL_NULL_HSTMT) return SQL_SUCCESS;
  SQLRETURN rc = CliFreeStatement(handle_);
  // Cleared even when the free failed, so a second Drop does nothing.
  handle_ = SQL_NULL_HSTMT;
  owned_ = false;
  return rc;
}

// Discards the cursor but keeps the prepared SQL and the bindings; without an open cursor it has
// no effect.
SQLRETURN CliStatement::Close() { return ::SQLFreeStmt(handle_, SQL_CLOSE); }

// Closes the cursor and removes column and parameter bindings, so old buffers may go away. The
// prepared SQL stays, and so do attributes such as the block size and row counter set by
// BlockFetch.
void CliStatement::Reset() {
  ::SQLFreeStmt(handle_, SQL_CLOSE);
  ::SQLFreeStmt(handle_, SQL_UNBIND);
  ::SQLFreeStmt(handle_, SQL_RESET_PARAMS);
}

SQLRETURN CliStatement::FreeStmt(SQLUSMALLINT option) {
  if (option == SQL_DROP) {
    SQLRETURN rc = kq5::SQLFreeStmt(handle_, SQL_DROP);
    // Unlike Drop, this ignores owned_ and keeps the handle when the drop fails, so its
    // diagnostics can still be read.
    if (SQL_SUCCEEDED(rc)) {
      handle_ = SQL_NULL_HSTMT;
      owned_ = false;
    }
    return rc;
  }
  return ::SQLFreeStmt(handle_, option);
}

SQLRETURN CliStatement::Prepare(const char* sql) { return kq5::SQLPrepare(handle_, SqlChars(sql), SQL_NTS); }

SQLRETURN CliStatement::Execute() { return ::SQLExecute(handle_); }

SQLRETURN CliStatement::ExecDirect(const char* sql) {
  return kq5::SQLExecDirect(handle_, SqlChars(sql), SQL_NTS);
}

SQLRETURN CliStatement::Tables(const char* schema, const char* table, const char* type) {
  return kq5::SQLTables(handle_, nullptr, 0, NameOrNone(schema), NameLength(schema), NameOrNone(table),
                        NameLength(table), NameOrNone(type), NameLength(type));
}

SQLRETURN CliStatement::Columns(const char* schema, const char* table, const char* column) {
  return kq5::SQLColumns(handle_, nullptr, 0, NameOrNone(schema), NameLength(schema), NameOrNone(table),
                         NameLength(table), NameOrNone(column), NameLength(column));
}

SQLRETURN CliStatement::Statistics(const char* schema, const char* table, SQLUSMALLINT unique,
                                   SQLUSMALLINT reserved) {
  return kq5::SQLStatistics(handle_, nullptr, 0, NameOrNone(schema), NameLength(schema), NameOrNone(table),
                            NameLength(table), unique, reserved);
}

SQLRETURN CliStatement::BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size,
                                SQLLEN* ind) {
  // ODBC keeps the buffer and ind addresses and writes to them at each fetch, so both must live
  // until the column is unbound.
  return ::SQLBindCol(handle_, column, c_type, buffer, size, ind);
}

SQLRETURN CliStatement::BindParameter(SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size,
                                      SQLSMALLINT digits, SQLPOINTER value, SQLLEN value_size, SQLLEN* ind) {
  // The value is read when the statement is executed, not here, so it must still exist then and
  // can be changed between executions.
  return ::SQLBindParameter(handle_, number, SQL_PARAM_INPUT, c_type, sql_type, size, digits, value, value_size,
                            ind);
}

SQLRETURN CliStatement::SetAttr(SQLINTEGER attribute, SQLPOINTER value) {
  return ::SQLSetStmtAttr(handle_, attribute, value, 0);
}

// Makes each fetch return up to rows rows, stopping at the first attribute that fails. Column-wise
// binding needs arrays: with 100 rows and a size of 21, the buffer takes 2100 bytes and ind 100
// entries. A result of 250 rows sets fetched to 100, 100 and 50, then comes SQL_NO_DATA. ODBC
// keeps the address of fetched, so it must outlive the fetching.
bool CliStatement::BlockFetch(SQLULEN rows, SQLULEN* fetched, int line) {
  return Ok(SetAttr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(rows)), line) &&
         Ok(SetAttr(SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN)), line) &&
         Ok(SetAttr(SQL_ATTR_ROWS_FETCHED_PTR, fetched), line);
}

SQLRETURN CliStatement::Fetch() { return ::SQLFetch(handle_); }

SQLRETURN CliStatement::FetchNext() { return ::SQLFetchScroll(handle_, SQL_FETCH_NEXT, 0); }

SQLRETURN CliStatement::GetData(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size,
                                SQLLEN* ind) {
  // A value longer than the buffer comes in pieces: SQL_SUCCESS_WITH_INFO reports the cut, and the
  // next call for the same column continues.
  return ::SQLGetData(handle_, column, c_type, buffer, size, ind);
}

// Gives 0 columns for a statement that returns no rows, such as an update.
SQLRETURN CliStatement::NumResultCols(SQLSMALLINT* columns) { return ::SQLNumResultCols(handle_, columns); }

SQLRETURN CliStatement::RowCount(SQLLEN* rows) { return ::SQLRowCount(handle_, rows); }

SQLRETURN CliStatement::CursorName(char* name, SQLSMALLINT size, SQLSMALLINT* length) {
  // SqlChars must point at the caller's own buffer here, since the name is written through it.
  return ::SQLGetCursorName(handle_, SqlChars(name), size, length);
}

SQLRETURN CliStatement::DescribeCol(SQLUSMALLINT column, char* name, SQLSMALLINT size, SQLSMALLINT* name_length,
                                    SQLSMALLINT* type, SQLULEN* column_size, SQLSMALLINT* digits,
                                    SQLSMALLINT* nullable) {
  return kq5::SQLDescribeCol(handle_, column, SqlChars(name), size, name_length, type, column_size, digits,
                             nullable);
}

SQLRETURN CliStatement::ColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT size,
                                     SQLSMALLINT* length, SQLLEN* number) {
  // The field decides which output is filled: text and length for a character field, number for a
  // numeric one.
  return kq5::SQLColAttribute(handle_, column, field, text, size, length, number);
}
