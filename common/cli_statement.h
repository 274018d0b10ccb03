// The one way the programs talk to the database: a statement on a
// connection (prepare, bind, execute, block fetch, the catalogue calls),
// the one check of a call-level result, and the one cast a statement text
// needs.
//
// Every call goes through here, which chooses between the database layer
// (platform/kq5/cli.h: calls that carry a statement text, a catalogue
// name or a described name, and the allocation and release of handles, so
// that a statement finds its connection's dialect) and the driver (binding,
// fetching, attributes, row counts); no program calls either directly.
//
// The calls return the call-level result as it came, so that each caller
// keeps its own decision and its own message; Ok is the check most of them
// make: SQL_SUCCESS goes on silently, any other result goes to checkCliRc
// with this statement's handle, its module name and the caller's line
// (the diagnostics printed; with the trace, the kind of result), which
// lets a warning and no data go on and stops a failure.
//
// A statement either owns its handle (Open allocates it on a connection;
// it is dropped when the statement goes, or earlier with Drop) or borrows
// one of a connection context (never dropped here).
#ifndef KQ5_COMMON_CLI_STATEMENT_H_
#define KQ5_COMMON_CLI_STATEMENT_H_

#include <sql.h>
#include <sqlext.h>

#include <string>

// The call-level interface takes the texts it only reads as SQLCHAR*.
SQLCHAR* SqlChars(const char* text);
SQLCHAR* SqlChars(const std::string& text);

// The one check: true for SQL_SUCCESS; otherwise checkCliRc's verdict on
// the result for the connection or statement handle given (the other
// null), which prints the handle's diagnostics.
bool CliGoesOn(SQLRETURN rc, SQLHDBC hdbc, SQLHSTMT hstmt, const char* module,
               int line = __builtin_LINE());

// A statement handle of a connection kept in a context's field, and its
// release (SQL_DROP).
SQLRETURN CliAllocStatement(SQLHDBC hdbc, SQLHSTMT* hstmt);
SQLRETURN CliFreeStatement(SQLHSTMT hstmt);

// The next diagnostic record of the statement, or of the connection when
// hstmt is null (SQLError).
SQLRETURN CliError(SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state, SQLINTEGER* native, SQLCHAR* message,
                   SQLSMALLINT size, SQLSMALLINT* length);

// Ends the connection's transaction (SQL_COMMIT or SQL_ROLLBACK).
SQLRETURN CliEndTransaction(SQLHDBC hdbc, SQLUSMALLINT completion);
// Information about the connection's database (SQLGetInfo).
SQLRETURN CliGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT size, SQLSMALLINT* length);
// Sets a connection attribute.
SQLRETURN CliSetConnectAttr(SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value);

// A result that delivered a row or a block: success, or success with
// information.
inline bool CliFetched(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

class CliStatement {
 public:
  // A statement whose handle Open allocates; module names it in the check.
  explicit CliStatement(const char* module) : module_(module) {}
  // A statement on a handle it borrows.
  CliStatement(SQLHSTMT handle, const char* module) : handle_(handle), module_(module) {}
  ~CliStatement() { Drop(); }
  CliStatement(const CliStatement&) = delete;
  CliStatement& operator=(const CliStatement&) = delete;

  // Allocates the statement's own handle on the connection (a handle it
  // held before is dropped first).
  SQLRETURN Open(SQLHDBC hdbc);
  // Drops the handle Open allocated (nothing for a borrowed one).
  SQLRETURN Drop();
  // Closes the cursor; Reset also drops the column and parameter bindings.
  SQLRETURN Close();
  void Reset();
  SQLRETURN FreeStmt(SQLUSMALLINT option);

  SQLRETURN Prepare(const char* sql);
  SQLRETURN Prepare(const std::string& sql) { return Prepare(sql.c_str()); }
  SQLRETURN Execute();
  SQLRETURN ExecDirect(const char* sql);
  SQLRETURN ExecDirect(const std::string& sql) { return ExecDirect(sql.c_str()); }
  // ExecDirect and the check.
  bool Run(const char* sql, int line = __builtin_LINE()) { return Ok(ExecDirect(sql), line); }
  bool Run(const std::string& sql, int line = __builtin_LINE()) { return Ok(ExecDirect(sql), line); }

  // The catalogue: names as the call-level interface takes them (none for
  // an absent argument).
  SQLRETURN Tables(const char* schema, const char* table, const char* type);
  SQLRETURN Columns(const char* schema, const char* table, const char* column);
  SQLRETURN Statistics(const char* schema, const char* table, SQLUSMALLINT unique, SQLUSMALLINT reserved);

  SQLRETURN BindCol(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size, SQLLEN* ind);
  // A column read as character data into size bytes.
  SQLRETURN BindText(SQLUSMALLINT column, char* buffer, SQLLEN size, SQLLEN* ind) {
    return BindCol(column, SQL_C_CHAR, buffer, size, ind);
  }
  SQLRETURN BindParameter(SQLUSMALLINT number, SQLSMALLINT c_type, SQLSMALLINT sql_type, SQLULEN size,
                          SQLSMALLINT digits, SQLPOINTER value, SQLLEN value_size, SQLLEN* ind);
  // An input parameter sent as character data of a column size.
  SQLRETURN BindTextParameter(SQLUSMALLINT number, SQLSMALLINT sql_type, SQLULEN size, char* value, SQLLEN* ind) {
    return BindParameter(number, SQL_C_CHAR, sql_type, size, 0, value, 0, ind);
  }
  SQLRETURN SetAttr(SQLINTEGER attribute, SQLPOINTER value);
  // Block fetch by column of up to rows rows, their count into *fetched:
  // the three attributes, each checked.
  bool BlockFetch(SQLULEN rows, SQLULEN* fetched, int line = __builtin_LINE());

  SQLRETURN Fetch();
  SQLRETURN FetchNext();  // the next block (SQLFetchScroll)
  SQLRETURN GetData(SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size, SQLLEN* ind);
  SQLRETURN NumResultCols(SQLSMALLINT* columns);
  SQLRETURN RowCount(SQLLEN* rows);
  SQLRETURN CursorName(char* name, SQLSMALLINT size, SQLSMALLINT* length);
  SQLRETURN DescribeCol(SQLUSMALLINT column, char* name, SQLSMALLINT size, SQLSMALLINT* name_length,
                        SQLSMALLINT* type, SQLULEN* column_size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
  SQLRETURN ColAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text, SQLSMALLINT size,
                         SQLSMALLINT* length, SQLLEN* number);

  // The check of a result of this statement (see above).
  bool Ok(SQLRETURN rc, int line = __builtin_LINE()) const {
    return CliGoesOn(rc, SQL_NULL_HDBC, handle_, module_, line);
  }

  SQLHSTMT handle() const { return handle_; }
  const char* module() const { return module_; }

 private:
  SQLHSTMT handle_ = SQL_NULL_HSTMT;
  const char* module_;
  bool owned_ = false;
};

#endif  // KQ5_COMMON_CLI_STATEMENT_H_
