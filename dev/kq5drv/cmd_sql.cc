// kq5drv sql: runs one statement through the connected database's dialect
// and prints the text sent, then the rows (columns separated by '|', NULL
// as "-") or the SQLCODE of the failure.
#include <cstdio>
#include <string>
#include <vector>

#include "common/qtsfpdb.h"
#include "dev/kq5drv/command.h"
#include "platform/kq5/cli.h"

namespace {

int PrintRows(SQLHSTMT h) {
  SQLSMALLINT cols = 0;
  if (!SQL_SUCCEEDED(::SQLNumResultCols(h, &cols)) || cols <= 0) {
    SQLLEN rows = -1;
    ::SQLRowCount(h, &rows);
    std::printf("rows affected: %ld\n", static_cast<long>(rows));
    return 0;
  }
  std::string header;
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[129] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    kq5::SQLDescribeCol(h, c, name, sizeof name, &len, &type, &size, &digits, &nullable);
    header += (c > 1 ? "|" : "") + std::string(reinterpret_cast<char*>(name));
  }
  std::printf("columns: %s\n", header.c_str());
  long count = 0;
  SQLRETURN rc;
  while ((rc = ::SQLFetch(h)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    std::string line;
    for (SQLUSMALLINT c = 1; c <= cols; ++c) {
      std::vector<char> buf(65536);
      SQLLEN ind = 0;
      ::SQLGetData(h, c, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
      line += (c > 1 ? "|" : "") + std::string(ind == SQL_NULL_DATA ? "-" : buf.data());
    }
    std::printf("%s\n", line.c_str());
    ++count;
  }
  std::printf("rows: %ld\n", count);
  if (rc != SQL_NO_DATA) return checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, "kq5drv") ? 0 : 1;
  return 0;
}

int CmdSql(const kq5drv::Args& args) {
  if (args.size() != 2) return kq5drv::Usage("sql");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) {
    std::printf("connect to %s failed\n", args[0].c_str());
    return 1;
  }
  kq5::DialectText dt = kq5::DialectStatement(ctx->hdbc, args[1].c_str());
  std::printf("sent: %s\n", dt.skip ? "(nothing: accepted without sending)" : dt.text.c_str());
  SQLRETURN rc = kq5::SQLExecDirect(ctx->hstmt,
                                    reinterpret_cast<SQLCHAR*>(const_cast<char*>(args[1].c_str())),
                                    SQL_NTS);
  int status = 0;
  if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    status = PrintRows(ctx->hstmt);
  } else if (rc == SQL_NO_DATA) {
    std::printf("SQLCODE: 100\n");
  } else {
    kq5::Diagnostic d;
    if (kq5::ReadDiagnostic(SQL_HANDLE_STMT, ctx->hstmt, &d)) {
      std::printf("SQLCODE: %d SQLSTATE: %s\n%s\n", static_cast<int>(d.sqlcode), d.sqlstate,
                  d.message.c_str());
    } else {
      std::printf("SQLCODE: none (result %d)\n", static_cast<int>(rc));
    }
    status = 1;
  }
  ::SQLFreeStmt(ctx->hstmt, SQL_CLOSE);
  if (status != 0) kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_ROLLBACK);
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

// tables DSN SCHEMA PATTERN [TYPES]: the catalogue's tables as SQLTables
// gives them, "schema.table type" a line.
int CmdTables(const kq5drv::Args& args) {
  if (args.size() < 3 || args.size() > 4) return kq5drv::Usage("tables");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  auto chars = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
  SQLRETURN rc = kq5::SQLTables(ctx->hstmt, nullptr, 0, chars(args[1]), SQL_NTS, chars(args[2]),
                                SQL_NTS, args.size() > 3 ? chars(args[3]) : nullptr,
                                args.size() > 3 ? SQL_NTS : 0);
  int status = 0;
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt, rc, __LINE__, "kq5drv")) {
    status = 1;
  } else {
    char schema[30] = {0}, table[128] = {0}, type[30] = {0};
    SQLLEN l1 = 0, l2 = 0, l3 = 0;
    ::SQLBindCol(ctx->hstmt, 2, SQL_C_CHAR, schema, sizeof schema, &l1);
    ::SQLBindCol(ctx->hstmt, 3, SQL_C_CHAR, table, sizeof table, &l2);
    ::SQLBindCol(ctx->hstmt, 4, SQL_C_CHAR, type, sizeof type, &l3);
    while (SQL_SUCCEEDED(::SQLFetch(ctx->hstmt))) std::printf("%s.%s %s\n", schema, table, type);
    ::SQLFreeStmt(ctx->hstmt, SQL_CLOSE);
    ::SQLFreeStmt(ctx->hstmt, SQL_UNBIND);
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
  SQLRETURN rc = kq5::SQLPrepare(ctx->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(args[1].c_str())), SQL_NTS);
  if (rc == SQL_SUCCESS_WITH_INFO || rc == SQL_SUCCESS) rc = ::SQLExecute(ctx->hstmt);
  SQLSMALLINT cols = 0;
  int status = 0;
  if (!SQL_SUCCEEDED(rc) || !SQL_SUCCEEDED(::SQLNumResultCols(ctx->hstmt, &cols))) {
    checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt, rc, __LINE__, "kq5drv");
    status = 1;
  }
  for (SQLUSMALLINT c = 1; c <= cols; ++c) {
    SQLCHAR name[129] = {0};
    char type_name[129] = {0};
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLLEN chars = 0, octets = 0;
    kq5::SQLDescribeCol(ctx->hstmt, c, name, sizeof name, &len, &type, &size, &digits, &nullable);
    kq5::SQLColAttribute(ctx->hstmt, c, SQL_DESC_TYPE_NAME, type_name, sizeof type_name, &len, nullptr);
    kq5::SQLColAttribute(ctx->hstmt, c, SQL_DESC_LENGTH, nullptr, 0, nullptr, &chars);
    kq5::SQLColAttribute(ctx->hstmt, c, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets);
    std::printf("%s type=%d size=%lu digits=%d typename=%s length=%ld octets=%ld\n",
                reinterpret_cast<char*>(name), type, static_cast<unsigned long>(size), digits,
                type_name, static_cast<long>(chars), static_cast<long>(octets));
  }
  ::SQLFreeStmt(ctx->hstmt, SQL_CLOSE);
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

// stats DSN SCHEMA TABLE: the unique indexes as SQLStatistics gives them,
// "non_unique qualifier index position column" a line.
int CmdStats(const kq5drv::Args& args) {
  if (args.size() != 3) return kq5drv::Usage("stats");
  CliContext* ctx = cliConnect(args[0].c_str(), nullptr, nullptr);
  if (ctx == nullptr) return 1;
  auto chars = [](const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); };
  SQLRETURN rc = kq5::SQLStatistics(ctx->hstmt, nullptr, 0, chars(args[1]), SQL_NTS, chars(args[2]),
                                    SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK);
  int status = 0;
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt, rc, __LINE__, "kq5drv")) {
    status = 1;
  } else {
    SQLSMALLINT non_unique = 0, position = 0;
    char qualifier[128] = {0}, index[128] = {0}, column[128] = {0};
    SQLLEN l[5] = {0};
    ::SQLBindCol(ctx->hstmt, 4, SQL_C_SSHORT, &non_unique, 0, &l[0]);
    ::SQLBindCol(ctx->hstmt, 5, SQL_C_CHAR, qualifier, sizeof qualifier, &l[1]);
    ::SQLBindCol(ctx->hstmt, 6, SQL_C_CHAR, index, sizeof index, &l[2]);
    ::SQLBindCol(ctx->hstmt, 8, SQL_C_SSHORT, &position, 0, &l[3]);
    ::SQLBindCol(ctx->hstmt, 9, SQL_C_CHAR, column, sizeof column, &l[4]);
    while (SQL_SUCCEEDED(::SQLFetch(ctx->hstmt))) {
      if (l[2] == SQL_NULL_DATA) continue;  // the table's statistics row
      std::printf("%d %s %s %d %s\n", non_unique, l[1] == SQL_NULL_DATA ? "-" : qualifier, index,
                  position, column);
    }
    ::SQLFreeStmt(ctx->hstmt, SQL_CLOSE);
    ::SQLFreeStmt(ctx->hstmt, SQL_UNBIND);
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
  for (int i = 0; i < 3; ++i) {
    kq5::UpperAscii(&names[i]);
    ::SQLBindParameter(ctx->hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                       SQL_CHAR, sizes[i], 0, const_cast<char*>(names[i].c_str()), 0, &ind[i]);
  }
  const char* query = kq5::ColumnExistsQuery(kq5::ConnectionDialect(ctx->hdbc));
  SQLRETURN rc = kq5::SQLExecDirect(ctx->hstmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS);
  int status = 0;
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt, rc, __LINE__, "kq5drv")) {
    status = 1;
  } else {
    rc = ::SQLFetch(ctx->hstmt);
    std::printf("%s\n", SQL_SUCCEEDED(rc) ? "found" : "missing");
  }
  ::SQLFreeStmt(ctx->hstmt, SQL_CLOSE);
  ::SQLFreeStmt(ctx->hstmt, SQL_RESET_PARAMS);
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

}  // namespace

KQ5DRV_COMMAND("column", "DSN SCHEMA TABLE COLUMN", CmdColumn);
KQ5DRV_COMMAND("describe", "DSN QUERY", CmdDescribe);
KQ5DRV_COMMAND("stats", "DSN SCHEMA TABLE", CmdStats);
KQ5DRV_COMMAND("sql", "DSN STATEMENT", CmdSql);
KQ5DRV_COMMAND("tables", "DSN SCHEMA PATTERN [TYPES]", CmdTables);
