/*
 * Keeps the registry of procedures, packages and package grants in tables of the schema KQ5QV, and
 * reads procedures back for their callers. HandleRegistryStatement recognizes the registry's own
 * statements by their tokens and carries them out as ordinary SQL on the caller's statement
 * handle, after creating the tables if they are missing. RecordPackage writes a package's row on a
 * handle of its own. ListProcedures returns the stored rows, whose parameter text and external
 * name ParseParameters and SplitExternalName then check and take apart. Nothing here commits: the
 * changes belong to the connection's transaction.
 */
#include "platform/kq5/registry.h"

#include <cctype>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/esql.h"
#include "platform/kq5/sqlda.h"

namespace kq5 {

namespace {

// IF NOT EXISTS lets these run before each change, but it also leaves an existing table as it is,
// so a column added here does not reach a database that has the table. SPECIFICNAME is the key and
// PROCNAME is not: several procedures may share a name.
constexpr const char* kCreateTables[] = {
    "CREATE TABLE IF NOT EXISTS KQ5QV.SYSPROCEDURES (SPECIFICNAME VARCHAR(128) NOT NULL "
    "PRIMARY KEY, PROCNAME VARCHAR(128) NOT NULL, EXTERNALNAME VARCHAR(256) NOT NULL, "
    "PARAMETERS VARCHAR(4000) NOT NULL, CREATETIME TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS KQ5QV.SYSPACKAGES (PKGNAME VARCHAR(128) NOT NULL PRIMARY KEY, "
    "BINDFILE VARCHAR(512) NOT NULL, STATEMENTS INTEGER NOT NULL, BINDTIME TIMESTAMP)",
    "CREATE TABLE IF NOT EXISTS KQ5QV.SYSPACKAGEAUTH (PKGNAME VARCHAR(128) NOT NULL, "
    "GRANTEE VARCHAR(128) NOT NULL, PRIMARY KEY (PKGNAME, GRANTEE))",
};

// Runs on the connection and not on the caller's statement, which is why callers must pass a
// failure on with Fail. The first failure ends the loop.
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

// Passes the setup failure on as the statement's own diagnostic.
SQLRETURN Fail(SQLHSTMT hstmt, const Diagnostic& d) {
  PostDiagnostic(hstmt, d.sqlstate, d.sqlcode, d.message);
  return SQL_ERROR;
}

// Reads the name, the parameter list in parentheses and then the clauses, and adds one row. The
// caller guarantees at least three tokens, so t[2] exists.
SQLRETURN CreateProcedure(SQLHSTMT hstmt, SQLHDBC hdbc, const std::string& statement,
                          const std::vector<std::string_view>& t) {
  (void)statement;
  std::string name = Upper(t[2]);
  // Without a SPECIFIC clause the procedure's name serves as its specific name, so a second
  // procedure of the same name must bring a SPECIFIC name of its own or be refused as a duplicate.
  std::string specific = name;
  std::string external;
  std::string params;
  size_t i = 3;
  if (i < t.size() && t[i] == "(") {
    // Counts nesting so that the parentheses of a length do not end the list: in "(IN A CHAR(10),
    // OUT B INT)" the depth runs 1, 2, 1, 0, and the last ")" is the one found.
    int depth = 0;
    size_t open = i;
    for (; i < t.size(); ++i) {
      if (t[i] == "(") ++depth;
      if (t[i] == ")" && --depth == 0) break;
    }
    if (i < t.size()) {
      // Takes the list from the statement's text between the two parentheses, as written, not put
      // together from tokens. This relies on the tokens being views into one and the same buffer.
      const char* from = t[open].data() + 1;
      params.assign(from, static_cast<size_t>(t[i].data() - from));
      while (!params.empty() && params.front() == ' ') params.erase(0, 1);
      while (!params.empty() && params.back() == ' ') params.pop_back();
    }
  }
  // The clauses may come in any order, words not known here are passed over, and the last of a
  // repeated clause counts.
  for (; i < t.size(); ++i) {
    if (IEquals(t[i], "SPECIFIC") && i + 1 < t.size()) specific = Upper(t[i + 1]);
    if (IEquals(t[i], "EXTERNAL") && i + 2 < t.size() && IEquals(t[i + 1], "NAME")) {
      // The external name loses its quotes if it has them and keeps its case, unlike the
      // procedure's names, which are stored in upper case.
      if (!UnquoteLiteral(t[i + 2], &external)) external = std::string(t[i + 2]);
    }
  }
  Diagnostic d;
  if (!SQL_SUCCEEDED(EnsureTables(hdbc, &d))) return Fail(hstmt, d);
  // Looked up first: a failing INSERT would end a PostgreSQL transaction.
  SQLRETURN rc = ExecWithTexts(
      hstmt, "SELECT SPECIFICNAME FROM KQ5QV.SYSPROCEDURES WHERE SPECIFICNAME = ?", {specific});
  if (!SQL_SUCCEEDED(rc)) return rc;
  // The cursor is closed before the outcome is looked at, because the same handle goes on to run
  // the INSERT; rc still holds the result of the fetch.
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

// Dropping by PROCNAME removes all procedures that share the name, dropping by specific name at
// most one, since that is the table's key.
SQLRETURN DropProcedure(SQLHSTMT hstmt, SQLHDBC hdbc, bool specific, const std::string& name) {
  Diagnostic d;
  if (!SQL_SUCCEEDED(EnsureTables(hdbc, &d))) return Fail(hstmt, d);
  SQLRETURN rc = ExecWithTexts(hstmt,
                               specific ? "DELETE FROM KQ5QV.SYSPROCEDURES WHERE SPECIFICNAME = ?"
                                        : "DELETE FROM KQ5QV.SYSPROCEDURES WHERE PROCNAME = ?",
                               {name});
  // A DELETE that finds no row may report it as SQL_NO_DATA or as success with a row count of 0.
  // Both must end in the "not registered" error below, so SQL_NO_DATA does not return here.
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
  // Deleting before inserting makes a repeated grant succeed; the INSERT alone would break the
  // primary key on the second grant, or on a grantee named twice in one statement. On a first
  // grant the DELETE finds nothing, hence SQL_NO_DATA is accepted.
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

// True means that the statement was the registry's and *rc holds its outcome; false leaves *rc
// untouched, and the statement is the caller's to run. A prepare is declined at once, as these
// statements are carried out on the spot.
bool HandleRegistryStatement(SQLHSTMT hstmt, SQLHDBC hdbc, const std::string& statement,
                             bool prepare, SQLRETURN* rc) {
  if (prepare) return false;
  std::vector<std::string_view> t = SqlTokens(statement);
  if (t.size() >= 3 && IEquals(t[0], "CREATE") && IEquals(t[1], "PROCEDURE")) {
    *rc = CreateProcedure(hstmt, hdbc, statement, t);
    return true;
  }
  // The DROP forms must match in their number of tokens, so one with anything after the name is
  // not taken here.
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
    // "GRANT EXECUTE ON PACKAGE C.P TO A, B" grants P to A and B. The collection is dropped, so
    // packages of the same name in two collections share their grants.
    size_t i = 4;
    std::string package = Upper(t[i++]);
    if (i + 1 < t.size() && t[i] == ".") {
      package = Upper(t[i + 1]);
      i += 2;
    }
    // Still before any change, so the statement can be declined as a whole.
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

// Replaces the package's row, so that binding it again leaves one row with the latest file and
// count. Each step runs if the one before it succeeded, and the handle is freed on all paths.
SQLRETURN RecordPackage(SQLHDBC hdbc, const std::string& name, const std::string& bind_file,
                        int statements, std::string* error) {
  Diagnostic d;
  SQLRETURN rc = EnsureTables(hdbc, &d);
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (SQL_SUCCEEDED(rc)) rc = kq5::SQLAllocStmt(hdbc, &h);
  if (SQL_SUCCEEDED(rc)) {
    rc = ExecWithTexts(h, "DELETE FROM KQ5QV.SYSPACKAGES WHERE PKGNAME = ?", {name});
    // A package bound for the first time has no row to delete. SQL_NO_DATA does not count as
    // success for SQL_SUCCEEDED and would skip the INSERT.
    if (rc == SQL_NO_DATA) rc = SQL_SUCCESS;
  }
  if (SQL_SUCCEEDED(rc)) {
    rc = ExecWithTexts(h,
                       "INSERT INTO KQ5QV.SYSPACKAGES (PKGNAME, BINDFILE, STATEMENTS, BINDTIME) "
                       "VALUES (?, ?, ?, CURRENT TIMESTAMP)",
                       {name, bind_file, std::to_string(statements)});
  }
  // Must come before the handle is dropped, which discards its diagnostics. Without a handle the
  // message is the one left in d by the table setup.
  if (!SQL_SUCCEEDED(rc) && error != nullptr) {
    if (h != SQL_NULL_HSTMT && ReadDiagnostic(SQL_HANDLE_STMT, h, &d)) *error = d.message;
    else *error = d.message;
  }
  if (h != SQL_NULL_HSTMT) kq5::SQLFreeStmt(h, SQL_DROP);
  return rc;
}

namespace {

// A column of the current row as text ("" for NULL).
std::string ColumnText(SQLHSTMT h, SQLUSMALLINT column) {
  // Room for 4096 bytes and the NUL, while the widest column read here is declared VARCHAR(4000);
  // a longer value comes back cut. A failed read gives "" as well, so callers cannot tell it from
  // NULL.
  std::vector<char> buf(4097, '\0');
  SQLLEN ind = 0;
  if (!SQL_SUCCEEDED(::SQLGetData(h, column, SQL_C_CHAR, buf.data(),
                                  static_cast<SQLLEN>(buf.size()), &ind)) ||
      ind == SQL_NULL_DATA)
    return std::string();
  return std::string(buf.data());
}

// Accepts ASCII letters, digits and underscores in the C locale, which rules out path separators
// and dots. With c_name a leading digit is refused too: "2lib" passes as a library but not as an
// entry. The casts are needed because the ctype functions are undefined for negative char values.
bool IsPlainName(std::string_view s, bool c_name) {
  if (s.empty() || (c_name && std::isdigit(static_cast<unsigned char>(s[0])))) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

}  // namespace

// An empty name lists all procedures, another name those that carry it, compared in upper case.
// Test the result and not *diag, which is also filled in one case that returns true.
bool ListProcedures(SQLHDBC hdbc, const std::string& name, std::vector<ProcedureRow>* rows,
                    Diagnostic* diag) {
  rows->clear();
  std::string sql =
      "SELECT SPECIFICNAME, PROCNAME, EXTERNALNAME, PARAMETERS FROM KQ5QV.SYSPROCEDURES";
  std::vector<std::string> values;
  if (!name.empty()) {
    sql += " WHERE PROCNAME = ?";
    values.push_back(Upper(name));
  }
  sql += " ORDER BY SPECIFICNAME";
  // The lookup of one name is what a procedure host runs for every call:
  // prepared once and kept on the connection (its table's columns never
  // change; a kept statement that fails is freed, and the next lookup
  // prepares it anew).
  bool keep = !name.empty();
  // The statement is out of the connection's keeping from here on, so this function must either
  // keep it again or free it before it returns.
  SQLHSTMT h = keep ? EsqlTakeKept(hdbc, sql) : SQL_NULL_HSTMT;
  SQLRETURN rc = SQL_SUCCESS;
  if (h == SQL_NULL_HSTMT) {
    rc = kq5::SQLAllocStmt(hdbc, &h);
    if (!SQL_SUCCEEDED(rc)) {
      ReadDiagnostic(SQL_HANDLE_DBC, hdbc, diag);
      return false;
    }
    if (keep) rc = kq5::SQLPrepare(h, SqlChars(sql), SQL_NTS);
  }
  if (!keep) {
    rc = ExecWithTexts(h, sql, values);
  } else if (SQL_SUCCEEDED(rc)) {
    rc = ExecPreparedWithTexts(h, values);
  }
  bool ok = true;
  if (!SQL_SUCCEEDED(rc)) {
    // An undefined name means that the registry tables were never created in this database. That
    // counts as a successful lookup without rows, since reading does not create them.
    ok = ReadDiagnostic(SQL_HANDLE_STMT, h, diag) && diag->sqlcode == kSqlcodeUndefinedName;
  } else {
    while ((rc = ::SQLFetch(h)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      // The braces evaluate the four reads from left to right, which gives SQLGetData the
      // ascending column order that many drivers insist on.
      rows->push_back({ColumnText(h, 1), ColumnText(h, 2), ColumnText(h, 3), ColumnText(h, 4)});
    }
    // The loop ends normally with SQL_NO_DATA alone. After any other result the rows read so far
    // stay in *rows, but the call fails.
    if (rc != SQL_NO_DATA) {
      ReadDiagnostic(SQL_HANDLE_STMT, h, diag);
      ok = false;
    }
  }
  // SQL_NO_DATA shows that the query ran and was read to its end; a statement that failed at any
  // step is freed instead, so it cannot come back on the next lookup.
  if (keep && rc == SQL_NO_DATA) {
    EsqlKeep(hdbc, sql, h);
  } else {
    kq5::SQLFreeStmt(h, SQL_DROP);
  }
  return ok;
}

// Splits the tokens at commas and reads each piece as mode, name, type and length. An empty text
// is valid and gives no parameters. It stops at the first bad piece, with the good ones before it
// left in *params.
bool ParseParameters(std::string_view text, std::vector<ParamDecl>* params, std::string* reason) {
  params->clear();
  std::vector<std::string_view> t = SqlTokens(text);
  size_t i = 0;
  // The number is right because each good parameter is added before the next is read.
  auto fail = [&](const std::string& why) {
    *reason = "parameter " + std::to_string(params->size() + 1) + ": " + why;
    return false;
  };
  while (i < t.size()) {
    size_t end = i;
    while (end < t.size() && t[end] != ",") ++end;
    std::vector<std::string_view> p(t.begin() + static_cast<std::ptrdiff_t>(i),
                                    t.begin() + static_cast<std::ptrdiff_t>(end));
    // Caught here because the loop would otherwise end after the last comma and accept the list.
    if (end < t.size() && end + 1 == t.size()) return fail("nothing after the comma");
    i = end + 1;
    ParamDecl d{ParamMode::kIn, "", 0, 0};
    size_t k = 0;
    // The mode is optional and needs a name and a type after it: in "in INT" the two tokens make a
    // parameter called "in", whose mode is the default IN.
    if (p.size() >= 3 && (IEquals(p[0], "IN") || IEquals(p[0], "OUT") || IEquals(p[0], "INOUT"))) {
      d.mode = IEquals(p[0], "IN") ? ParamMode::kIn
               : IEquals(p[0], "OUT") ? ParamMode::kOut
                                      : ParamMode::kInOut;
      k = 1;
    }
    if (k >= p.size() || !IsPlainName(p[k], true)) return fail("no parameter name");
    d.name = std::string(p[k++]);
    if (k >= p.size()) return fail("no type for " + d.name);
    std::string_view type = p[k++];
    bool sized = false;
    if (IEquals(type, "INTEGER") || IEquals(type, "INT")) {
      d.type = kSqlTypeInteger;
      d.length = 4;
    } else if (IEquals(type, "CHAR") || IEquals(type, "CHARACTER")) {
      d.type = kSqlTypeChar;
      // CHAR without a length means one character; a VARCHAR, also when spelled CHARACTER VARYING,
      // must state its length and is refused below without one.
      d.length = 1;
      if (k < p.size() && IEquals(p[k], "VARYING")) {
        d.type = kSqlTypeVarchar;
        ++k;
      }
      sized = true;
    } else if (IEquals(type, "VARCHAR")) {
      d.type = kSqlTypeVarchar;
      sized = true;
    } else {
      return fail("the type " + std::string(type) + " of " + d.name + " is not supported");
    }
    if (sized && k < p.size() && p[k] == "(") {
      if (k + 2 >= p.size() || p[k + 2] != ")" || !IsDigits(p[k + 1]))
        return fail("the length of " + d.name + " is not a number");
      long n = std::strtol(std::string(p[k + 1]).c_str(), nullptr, 10);
      // 32767 is the most an int16_t holds, so the cast below loses nothing. The limit of five
      // digits counts leading zeros: 00010 is taken as 10, 000010 is refused.
      if (n < 1 || n > 32767 || p[k + 1].size() > 5)
        return fail("the length of " + d.name + " is not from 1 to 32767");
      d.length = static_cast<int16_t>(n);
      k += 3;
    } else if (d.type == kSqlTypeVarchar) {
      return fail("VARCHAR " + d.name + " has no length");
    }
    // Leftover tokens are an error, not ignored. This also refuses INTEGER(4), since a length is
    // not read for INTEGER and its "(" is left over.
    if (k != p.size()) return fail("unexpected " + std::string(p[k]) + " after " + d.name);
    params->push_back(d);
  }
  return true;
}

// Gives texts such as "in ID integer" or "out MSG varchar(70)"; an integer's length is fixed and
// not shown.
std::string DescribeParameter(const ParamDecl& param) {
  std::string s = param.mode == ParamMode::kIn ? "in " : param.mode == ParamMode::kOut ? "out " : "inout ";
  s += param.name;
  if (param.type == kSqlTypeInteger) return s + " integer";
  return s + (param.type == kSqlTypeChar ? " char(" : " varchar(") + std::to_string(param.length) +
         ")";
}

// Splits at the first "!", so in "a!b!c" the entry would be "b!c", which is refused as no C name.
// *library and *entry are set on success alone, *reason on failure alone.
bool SplitExternalName(std::string_view external, std::string* library, std::string* entry,
                       std::string* reason) {
  size_t bang = external.find('!');
  if (bang == std::string_view::npos) {
    *reason = "the external name " + std::string(external) + " is not library!entry";
    return false;
  }
  std::string_view lib = external.substr(0, bang), fn = external.substr(bang + 1);
  if (!IsPlainName(lib, false)) {
    *reason = "the library " + std::string(lib) +
              " of the external name is not a plain name (letters, digits, underscore)";
    return false;
  }
  if (!IsPlainName(fn, true)) {
    *reason = "the entry " + std::string(fn) + " of the external name is not a C name";
    return false;
  }
  *library = std::string(lib);
  *entry = std::string(fn);
  return true;
}

}  // namespace kq5
