// kq5drv sql: runs one statement through the connected database's dialect
// and prints the text sent, then the rows (columns separated by '|', NULL
// as "-") or the SQLCODE of the failure.
#include <cstdio>
#include <string>
#include <vector>

#include "common/cli_calls.h"
#include "common/cli_statement.h"
#include "dev/kq5drv/command.h"
#include "platform/kq5/cli.h"

namespace {

// Five driver commands send SQL or catalogue requests over a fresh connection and print the
// answers as plain lines. They share one path: check the argument count, connect, wrap the
// context's statement handle in a CliStatement, run, print, close the statement and disconnect.
// The wrapper works on a handle that belongs to the connection context, so cursors, column
// bindings and parameters are cleared before cliDisconnect. The exit status is 1 when the connect,
// the request or the disconnect fails, while wrong arguments go to Usage before anything is
// connected.
constexpr const char* kModule = "kq5drv";

// Prints the outcome of a statement already executed on h and returns the exit status. Columns are
// read with GetData after each fetch, so no buffer stays bound to the handle afterwards.
int PrintRows(CliStatement& h) {
  SQLSMALLINT cols = 0;
  // Without a result set, as after an UPDATE, there is nothing to fetch and the row count is
  // printed instead; -1 remains if RowCount supplies none.
  if (!SQL_SUCCEEDED(h.NumResultCols(&cols)) || cols <= 0) {
    SQLLEN rows = -1;
    h.RowCount(&rows);
    std::printf("rows affected: %ld\n", static_cast<long>(rows));
    return 0;
  }
  std::string header;
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    char name[129] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    h.DescribeCol(c, name, sizeof name, &len, &type, &size, &digits, &nullable);
    header += (c > 1 ? "|" : "") + std::string(name);
  }
  std::printf("columns: %s\n", header.c_str());
  long count = 0;
  SQLRETURN rc;
  while (CliFetched(rc = h.Fetch())) {
    std::string line;
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      std::vector<char> buf(65536);
      SQLLEN ind = 0;
      h.GetData(c, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
      // The indicator has to be tested before the buffer, because a NULL value is reported only
      // there. A row holding 7, NULL and x prints as "7|-|x".
      line += (c > 1 ? "|" : "") + std::string(ind == SQL_NULL_DATA ? "-" : buf.data());
    }
    std::printf("%s\n", line.c_str());
    ++count;
  }
  std::printf("rows: %ld\n", count);
  // The loop ends on the first result CliFetched rejects. SQL_NO_DATA is the normal end; any other
  // code makes the status depend on Ok, after the rows read so far have been printed.
  if (rc != SQL_NO_DATA) return h.Ok(rc) ? 0 : 1;
  return 0;
}

int CmdSql(const kq5drv::Args& args) {
  if (args.size() != 2) return kq5drv::Usage("sql");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) {
    std::printf("connect to %s failed\n", args[0].c_str());
    return 1;
  }
  // This translation serves only the "sent:" line and dt.skip; ExecDirect below receives the
  // original argument, not dt.text.
  kq5::DialectText dt = kq5::DialectStatement(ctx->hdbc, args[1].c_str());
  std::printf("sent: %s\n", dt.skip ? "(nothing: accepted without sending)" : dt.text.c_str());
  CliStatement s(ctx->hstmt, kModule);
  SQLRETURN rc = s.ExecDirect(args[1]);
  int status = 0;
  if (CliFetched(rc)) {
    status = PrintRows(s);
  } else if (rc == SQL_NO_DATA) {
    // ODBC returns SQL_NO_DATA here for a searched UPDATE or DELETE that touches no row, so this
    // counts as success and status stays 0.
    std::printf("SQLCODE: 100\n");
  } else {
    kq5::Diagnostic d;
    // The diagnostic must be read before s.Close(), since a later call on the same statement
    // handle discards it.
    if (kq5::ReadDiagnostic(SQL_HANDLE_STMT, ctx->hstmt, &d)) {
      std::printf("SQLCODE: %d SQLSTATE: %s\n%s\n", static_cast<int>(d.sqlcode), d.sqlstate,
                  d.message.c_str());
    } else {
      std::printf("SQLCODE: none (result %d)\n", static_cast<int>(rc));
    }
    status = 1;
  }
  s.Close();
  // Runs for a failed statement and also for a fetch that failed inside PrintRows, and must come
  // before the disconnect, while the connection handle is still usable.
  if (status != 0) CliEndTransaction(ctx->hdbc, SQL_ROLLBACK);
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

// tables DSN SCHEMA PATTERN [TYPES]: the catalogue's tables as SQLTables
// gives them, "schema.table type" a line.
int CmdTables(const kq5drv::Args& args) {
  if (args.size() < 3 || args.size() > 4) return kq5drv::Usage("tables");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  CliStatement s(ctx->hstmt, kModule);
  // A missing TYPES argument is passed as null, which in ODBC leaves the table type unrestricted.
  SQLRETURN rc = s.Tables(args[1].c_str(), args[2].c_str(), args.size() > 3 ? args[3].c_str() : nullptr);
  int status = 0;
  if (!s.Ok(rc)) {
    status = 1;
  } else {
    char schema[30] = {0}, table[128] = {0}, type[30] = {0};
    SQLLEN l1 = 0, l2 = 0, l3 = 0;
    s.BindText(2, schema, sizeof schema, &l1);
    s.BindText(3, table, sizeof table, &l2);
    s.BindText(4, type, sizeof type, &l3);
    while (SQL_SUCCEEDED(s.Fetch())) std::printf("%s.%s %s\n", schema, table, type);
    s.Close();
    // Closing the cursor keeps the column bindings, and these point at arrays that end with this
    // block, so they are dropped here.
    s.FreeStmt(SQL_UNBIND);
  }
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

// describe DSN QUERY: each result column as the layer describes it: name,
// SQL type, size, digits, type name, character length and octet length.
int CmdDescribe(const kq5drv::Args& args) {
  if (args.size() != 2) return kq5drv::Usage("describe");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  CliStatement s(ctx->hstmt, kModule);
  SQLRETURN rc = s.Prepare(args[1]);
  // The query is really executed, not just prepared, though no row of it is fetched.
  if (CliFetched(rc)) rc = s.Execute();
  SQLSMALLINT cols = 0;
  int status = 0;
  // If prepare or execute fails, NumResultCols is not called and cols stays 0, so the loop below
  // prints nothing.
  if (!SQL_SUCCEEDED(rc) || !SQL_SUCCEEDED(s.NumResultCols(&cols))) {
    s.Ok(rc);
    status = 1;
  }
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    char name[129] = {0};
    char type_name[129] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLLEN chars = 0, octets = 0;
    s.DescribeCol(c, name, sizeof name, &len, &type, &size, &digits, &nullable);
    // A text attribute comes back through the character buffer, the numeric ones below through the
    // last pointer.
    s.ColAttribute(c, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &len, nullptr);
    s.ColAttribute(c, SQL_DESC_LENGTH, nullptr, 0, nullptr, &chars);
    s.ColAttribute(c, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
    std::printf("%s type=%d size=%lu digits=%d typename=%s length=%ld octets=%ld\n", name, type, static_cast<unsigned long>(size), digits,
                type_name, static_cast<long>(chars), static_cast<long>(octets));
  }
  s.Close();
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

// stats DSN SCHEMA TABLE: the unique indexes as SQLStatistics gives them,
// "non_unique qualifier index position column" a line.
int CmdStats(const kq5drv::Args& args) {
  if (args.size() != 3) return kq5drv::Usage("stats");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  CliStatement s(ctx->hstmt, kModule);
  SQLRETURN rc = s.Statistics(args[1].c_str(), args[2].c_str(), SQL_INDEX_UNIQUE, SQL_QUICK);
  int status = 0;
  if (!s.Ok(rc)) {
    status = 1;
  } else {
    SQLSMALLINT non_unique = 0, position = 0;
    char qualifier[128] = {0}, index[128] = {0}, column[128] = {0};
    SQLLEN l[5] = {0};
    // The numbers are positions in the SQLStatistics result; column 7, the index type, is left
    // unbound. An index over two columns gives two lines, with positions 1 and 2.
    s.BindCol(4, SQL_C_SSHORT, &non_unique, 0, &l[0]);
    s.BindText(5, qualifier, sizeof qualifier, &l[1]);
    s.BindText(6, index, sizeof index, &l[2]);
    s.BindCol(8, SQL_C_SSHORT, &position, 0, &l[3]);
    s.BindText(9, column, sizeof column, &l[4]);
    while (SQL_SUCCEEDED(s.Fetch())) {
      if (l[2] == SQL_NULL_DATA) continue;  // the table's statistics row
      std::printf("%d %s %s %d %s\n", non_unique, l[1] == SQL_NULL_DATA ? "-" : qualifier, index,
                  position, column);
    }
    s.Close();
    s.FreeStmt(SQL_UNBIND);
  }
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

// column DSN SCHEMA TABLE COLUMN: the column-existence query of the
// dialect, its three names bound as CHAR parameters; prints "found" or
// "missing".
int CmdColumn(const kq5drv::Args& args) {
  if (args.size() != 4) return kq5drv::Usage("column");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  std::string names[3] = {args[1], args[2], args[3]};
  const SQLULEN sizes[3] = {9, 19, 19};
  SQLLEN ind[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  CliStatement s(ctx->hstmt, kModule);
  for (int i = 0; i < 3; ++i) {
    // Upper-casing comes before c_str() is taken, as changing the string could invalidate the
    // pointer. Bound parameters are read at execution, so names and ind must outlive Run.
    kq5::UpperAscii(&names[i]);
    s.BindTextParameter(static_cast<SQLUSMALLINT>(i + 1), SQL_CHAR, sizes[i], const_cast<char*>(names[i].c_str()),
                        &ind[i]);
  }
  int status = 0;
  if (!s.Run(kq5::ColumnExistsQuery(kq5::ConnectionDialect(ctx->hdbc)))) {
    status = 1;
  } else {
    SQLRETURN rc = s.Fetch();
    // Both answers leave status at 0, so a script has to read the printed word rather than the
    // exit code.
    std::printf("%s\n", SQL_SUCCEEDED(rc) ? "found" : "missing");
  }
  s.Close();
  // The parameter bindings survive Close and still point at this function's locals, hence the
  // separate reset.
  s.FreeStmt(SQL_RESET_PARAMS);
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

}  // namespace

KQ5DRV_COMMAND("column", "DSN SCHEMA TABLE COLUMN", CmdColumn);
KQ5DRV_COMMAND("describe", "DSN QUERY", CmdDescribe);
KQ5DRV_COMMAND("stats", "DSN SCHEMA TABLE", CmdStats);
// CmdSql accepts exactly two arguments, so a statement containing spaces must be quoted in the
// shell.
KQ5DRV_COMMAND("sql", "DSN STATEMENT", CmdSql);
KQ5DRV_COMMAND("tables", "DSN SCHEMA PATTERN [TYPES]", CmdTables);
