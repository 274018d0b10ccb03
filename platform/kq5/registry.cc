#include "platform/kq5/registry.h"

#include <string_view>
#include <vector>

#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"

namespace kq5 {

namespace {

constexpr const char* kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS KQ5QV.SYSPROCEDURES (SPECIFICNAME VARCHAR(128) NOT NULL "
    "PRIMARY KEY, PROCNAME VARCHAR(128) NOT NULL, EXTERNALNAME VARCHAR(256) NOT NULL, "
    "PARAMETERS VARCHAR(4000) NOT NULL, CREATETIME TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS KQ5QV.SYSPACKAGES (PKGNAME VARCHAR(128) NOT NULL PRIMARY KEY, "
    "BINDFILE VARCHAR(512) NOT NULL, STATEMENTS INTEGER NOT NULL, BINDTIME TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS KQ5QV.SYSPACKAGEAUTH (PKGNAME VARCHAR(128) NOT NULL, "
    "GRANTEE VARCHAR(128) NOT NULL, PRIMARY KEY (PKGNAME, GRANTEE))",
};

SQLRETURN EnsureTables(SQLHDBC hdbc, Diagnostic* diag) {
  for (const char* sql : kCreateTables) {
    SQLRETURN rc = RunInternal(hdbc, sql, diag);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

std::string Upper(std::string_view s) {
  std::string out(s);
  UpperAscii(&out);
  return out;
}

// The text of a literal without its quotes ('' standing for ').
std::string Unquote(std::string_view lit) {
  std::string out;
  if (lit.size() < 2 || lit.front() != '\'') return std::string(lit);
  for (size_t i = 1; i + 1 < lit.size(); ++i) {
    out.push_back(lit[i]);
    if (lit[i] == '\'' && lit[i + 1] == '\'') ++i;
  }
  return out;
}

// Passes the setup failure on as the statement's own diagnostic.
SQLRETURN Fail(SQLHSTMT hstmt, const Diagnostic& d) {
  PostDiagnostic(hstmt, d.sqlstate, d.sqlcode, d.message);
  return SQL_ERROR;
}

SQLRETURN CreateProcedure(SQLHSTMT hstmt, SQLHDBC hdbc, const std::string& statement,
                          const std::vector<std::string_view>& t) {
  (void)statement;
  std::string name = Upper(t[2]);
  std::string specific = name;
  std::string external;
  std::string params;
  size_t i = 3;
  if (i < t.size() && t[i] == "(") {
    int depth = 0;
    size_t open = i;
    for (; i < t.size(); ++i) {
      if (t[i] == "(") ++depth;
      if (t[i] == ")" && --depth == 0) break;
    }
    if (i < t.size()) {
      const char* from = t[open].data() + 1;
      params.assign(from, static_cast<size_t>(t[i].data() - from));
      while (!params.empty() && params.front() == ' ') params.erase(0, 1);
      while (!params.empty() && params.back() == ' ') params.pop_back();
    }
  }
  for (; i < t.size(); ++i) {
    if (IEquals(t[i], "SPECIFIC") && i + 1 < t.size()) specific = Upper(t[i + 1]);
    if (IEquals(t[i], "EXTERNAL") && i + 2 < t.size() && IEquals(t[i + 1], "NAME")) {
      external = Unquote(t[i + 2]);
    }
  }
  Diagnostic d;
  if (!SQL_SUCCEEDED(EnsureTables(hdbc, &d))) return Fail(hstmt, d);
  // Looked up first: a failing INSERT would end a PostgreSQL transaction.
  SQLRETURN rc = ExecWithTexts(
      hstmt, "SELECT SPECIFICNAME FROM KQ5QV.SYSPROCEDURES WHERE SPECIFICNAME = ?", {specific});
  if (!SQL_SUCCEEDED(rc)) return rc;
  rc = ::SQLFetch(hstmt);
  ::SQLFreeStmt(hstmt, SQL_CLOSE);
  if (SQL_SUCCEEDED(rc)) {
    PostDiagnostic(hstmt, "42710", kSqlcodeDuplicateName,
                   "The procedure with the specific name " + specific + " already exists");
    return SQL_ERROR;
  }
  rc = ExecWithTexts(hstmt,
                     "INSERT INTO KQ5QV.SYSPROCEDURES (SPECIFICNAME, PROCNAME, "
                     "EXTERNALNAME, PARAMETERS, CREATETIME) VALUES (?, ?, ?, ?, "
                     "CURRENT TIMESTAMP)",
                     {specific, name, external, params});
  return rc;
}

SQLRETURN DropProcedure(SQLHSTMT hstmt, SQLHDBC hdbc, bool specific, const std::string& name) {
  Diagnostic d;
  if (!SQL_SUCCEEDED(EnsureTables(hdbc, &d))) return Fail(hstmt, d);
  SQLRETURN rc = ExecWithTexts(hstmt,
                               specific ? "DELETE FROM KQ5QV.SYSPROCEDURES WHERE SPECIFICNAME = ?"
                                        : "DELETE FROM KQ5QV.SYSPROCEDURES WHERE PROCNAME = ?",
                               {name});
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return rc;
  SQLLEN rows = 0;
  if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(::SQLRowCount(hstmt, &rows)) || rows <= 0) {
    PostDiagnostic(hstmt, "42704", kSqlcodeUndefinedName,
                   std::string(specific ? "The specific procedure " : "The procedure ") + name +
                       " is not registered");
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN GrantPackage(SQLHSTMT hstmt, SQLHDBC hdbc, const std::string& package,
                       const std::vector<std::string>& grantees) {
  Diagnostic d;
  if (!SQL_SUCCEEDED(EnsureTables(hdbc, &d))) return Fail(hstmt, d);
  for (const std::string& g : grantees) {
    SQLRETURN rc = ExecWithTexts(
        hstmt, "DELETE FROM KQ5QV.SYSPACKAGEAUTH WHERE PKGNAME = ? AND GRANTEE = ?", {package, g});
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return rc;
    rc = ExecWithTexts(hstmt, "INSERT INTO KQ5QV.SYSPACKAGEAUTH (PKGNAME, GRANTEE) VALUES (?, ?)",
                       {package, g});
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  return SQL_SUCCESS;
}

}  // namespace

bool HandleRegistryStatement(SQLHSTMT hstmt, SQLHDBC hdbc, const std::string& statement,
                             bool prepare, SQLRETURN* rc) {
  if (prepare) return false;
  std::vector<std::string_view> t = SqlTokens(statement);
  if (t.size() >= 3 && IEquals(t[0], "CREATE") && IEquals(t[1], "PROCEDURE")) {
    *rc = CreateProcedure(hstmt, hdbc, statement, t);
    return true;
  }
  if (t.size() == 4 && IEquals(t[0], "DROP") && IEquals(t[1], "SPECIFIC") &&
      IEquals(t[2], "PROCEDURE")) {
    *rc = DropProcedure(hstmt, hdbc, true, Upper(t[3]));
    return true;
  }
  if (t.size() == 3 && IEquals(t[0], "DROP") && IEquals(t[1], "PROCEDURE")) {
    *rc = DropProcedure(hstmt, hdbc, false, Upper(t[2]));
    return true;
  }
  // GRANT EXECUTE ON PACKAGE [collection.]name TO grantee [, grantee ...]
  if (t.size() >= 7 && IEquals(t[0], "GRANT") && IEquals(t[1], "EXECUTE") &&
      IEquals(t[2], "ON") && IEquals(t[3], "PACKAGE")) {
    size_t i = 4;
    std::string package = Upper(t[i++]);
    if (i + 1 < t.size() && t[i] == ".") {
      package = Upper(t[i + 1]);
      i += 2;
    }
    if (i >= t.size() || !IEquals(t[i], "TO")) return false;
    std::vector<std::string> grantees;
    for (++i; i < t.size(); ++i) {
      if (t[i] != ",") grantees.push_back(Upper(t[i]));
    }
    *rc = GrantPackage(hstmt, hdbc, package, grantees);
    return true;
  }
  return false;
}

SQLRETURN RecordPackage(SQLHDBC hdbc, const std::string& name, const std::string& bind_file,
                        int statements, std::string* error) {
  Diagnostic d;
  SQLRETURN rc = EnsureTables(hdbc, &d);
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (SQL_SUCCEEDED(rc)) rc = kq5::SQLAllocStmt(hdbc, &h);
  if (SQL_SUCCEEDED(rc)) {
    rc = ExecWithTexts(h, "DELETE FROM KQ5QV.SYSPACKAGES WHERE PKGNAME = ?", {name});
    if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
  }
  if (SQL_SUCCEEDED(rc)) {
    rc = ExecWithTexts(h,
                       "INSERT INTO KQ5QV.SYSPACKAGES (PKGNAME, BINDFILE, STATEMENTS, BINDTIME) "
                       "VALUES (?, ?, ?, CURRENT TIMESTAMP)",
                       {name, bind_file, std::to_string(statements)});
  }
  if (!SQL_SUCCEEDED(rc) && error != nullptr) {
    if (h != SQL_NULL_HSTMT && ReadDiagnostic(SQL_HANDLE_STMT, h, &d)) *error = d.message;
    else *error = d.message;
  }
  if (h != SQL_NULL_HSTMT) kq5::SQLFreeStmt(h, SQL_DROP);
  return rc;
}

}  // namespace kq5
