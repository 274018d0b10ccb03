/*
 * Sits between programs and the ODBC library: statements are rewritten for the connected server,
 * and the names, types and error codes that come back are converted. SQLConnect records a
 * connection's dialect and the allocating calls record which connection a statement belongs to;
 * later calls look both up to choose between rewriting, a catalogue query of their own and plain
 * forwarding. Errors are read through SQLError, which hands out records queued here before the
 * driver's. The shared maps sit behind one mutex, and a handle that did not come through these
 * wrappers is treated as belonging to an unknown server.
 */
#include "platform/kq5/cli.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/kq5/esql.h"
#include "platform/kq5/registry.h"

namespace kq5 {

namespace {

// What is remembered of an open connection: stored by SQLConnect once the driver has accepted it,
// dropped at disconnect. A connection whose server name cannot be read keeps kOther, for which the
// catalogue and type conversions below are bypassed.
struct ConnState {
  Dialect dialect = Dialect::kOther;
  std::string dsn;
  // Set before the schema is created, not after, so it records that this connection has made its
  // attempt.
  bool schema_ready = false;
};

// The process-wide tables behind the wrappers. `mu` guards all three maps and is not recursive: a
// function that takes it must release it before calling a helper that locks, such as
// ConnectionDialect or PostDiagnostic. It is also released before calls into the driver, so a slow
// server does not block other connections.
struct Registry {
  std::mutex mu;
  std::map<SQLHDBC, ConnState> conns;
  // Statement to owning connection; this is the only route from a statement handle to its dialect.
  std::map<SQLHSTMT, SQLHDBC> stmts;
  // Diagnostics queued per handle, oldest first. Their codes are final: SQLError returns them
  // without mapping them again.
  std::map<SQLHANDLE, std::vector<Diagnostic>> posted;
};

// Created on first use and never deleted, so wrappers called from destructors at process exit
// still find the maps and the mutex alive.
Registry& State() {
  static Registry* r = new Registry();
  return *r;
}

// Copies an ODBC text argument. A null pointer gives an empty string, so callers that must tell
// "not given" from "empty" test the pointer themselves. Any negative length, not just SQL_NTS, is
// read as NUL-terminated.
std::string Text(const SQLCHAR* s, SQLINTEGER len) {
  if (s == nullptr) return std::string();
  if (len == SQL_NTS || len < 0) return std::string(reinterpret_cast<const char*>(s));
  return std::string(reinterpret_cast<const char*>(s), static_cast<size_t>(len));
}

// Changes only A to Z, whatever the locale; bytes of multibyte characters pass through unaltered.
void LowerAscii(std::string* s) {
  for (char& c : *s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

// A table's or schema's name for PostgreSQL's catalogue: the programs give
// plain names upper-cased, which the server stores folded to lower case; a
// name with a lower-case letter is one stored in mixed case and stays.
void FoldTableName(std::string* s) {
  // One lower-case letter anywhere keeps the whole name: ORDERS becomes orders, while Orders stays
  // Orders. Digits, '_' and '%' do not count, so patterns fold like names.
  for (char c : *s) {
    if (c >= 'a' && c <= 'z') return;
  }
  LowerAscii(s);
}

// Drops the records posted on a handle: a new statement starts with fresh
// diagnostics, as every call-level function does.
void ClearPosted(SQLHANDLE handle) {
  // Takes the mutex itself, so it must not be called with the mutex held.
  std::lock_guard<std::mutex> lock(State().mu);
  State().posted.erase(handle);
}

// Binds the text parameters, runs the statement (`sql`, or the one
// prepared on hstmt when it is null) and resets the parameters again so
// that no binding to these locals outlives the call.
SQLRETURN ExecBound(SQLHSTMT hstmt, const std::string* sql,
                    const std::vector<std::string>& values) {
  // Records left from an earlier statement go first; otherwise SQLError would hand them out ahead
  // of this run's failure.
  ClearPosted(hstmt);
  // Sized once and never resized: the driver keeps the address of each element until the statement
  // has run. SQL_NTS tells it to measure each text by its NUL.
  std::vector<SQLLEN> ind(values.size(), SQL_NTS);
  for (size_t i = 0; i < values.size(); ++i) {
    // Parameters are numbered from 1. The declared size is one more than the text's length, so an
    // empty string is bound with size 1 rather than 0, which drivers may refuse.
    SQLRETURN rc = ::SQLBindParameter(hstmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                                      SQL_C_CHAR, SQL_VARCHAR, values[i].size() + 1, 0,
                                      SqlChars(values[i]), 0, &ind[i]);
    // Parameters bound before the failing one still point at `values` and `ind`, so they are
    // unbound before returning.
    if (!SQL_SUCCEEDED(rc)) {
      ::SQLFreeStmt(hstmt, SQL_RESET_PARAMS);
      return rc;
    }
  }
  SQLRETURN rc =
      sql != nullptr ? ::SQLExecDirect(hstmt, SqlChars(*sql), SQL_NTS) : ::SQLExecute(hstmt);
  // Resetting the parameters clears the statement's diagnostics: a
  // failure's first record is kept for the caller.
  Diagnostic d;
  // SQL_NO_DATA is an outcome, not a failure, and leaves nothing to keep. ReadDiagnostic goes
  // through SQLError, so d.sqlcode is already the mapped code.
  bool failed = !SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && ReadDiagnostic(SQL_HANDLE_STMT, hstmt, &d);
  ::SQLFreeStmt(hstmt, SQL_RESET_PARAMS);
  // Queued after the reset, the record is what the caller's next SQLError on this statement
  // returns.
  if (failed) PostDiagnostic(hstmt, d.sqlstate, d.sqlcode, d.message);
  return rc;
}

// A catalogue argument: none (or "%") stands for any.
std::string Pattern(const SQLCHAR* s, SQLSMALLINT len) {
  // An empty argument is treated like a missing one, so it matches everything rather than only
  // empty names.
  std::string p = Text(s, len);
  return p.empty() ? std::string("%") : p;
}

// A table-type list as SQLTables takes it ("TABLE", "'TABLE','VIEW'").
std::vector<std::string> TableTypes(const SQLCHAR* s, SQLSMALLINT len) {
  std::vector<std::string> out;
  std::string list = Text(s, len);
  std::string cur;
  // Runs one step past the end so that the last item, which no comma follows, is stored too:
  // 'TABLE','VIEW' gives TABLE at the comma and VIEW at i == list.size().
  for (size_t i = 0; i <= list.size(); ++i) {
    if (i == list.size() || list[i] == ',') {
      std::string t;
      for (char c : cur) {
        if (c != '\'' && c != ' ') t.push_back(c);
      }
      UpperAscii(&t);
      // "%" asks for all types and is dropped like an empty item. A list left empty makes
      // SQLTables add no type condition.
      if (!t.empty() && t != "%") out.push_back(t);
      cur.clear();
    } else {
      cur.push_back(list[i]);
    }
  }
  return out;
}

// Creates the schema KQ5QV on PostgreSQL the first time it is needed.
void EnsureSchema(SQLHDBC hdbc) {
  {
    // The check and the mark happen under one lock, so of two threads on the same connection only
    // one goes on to create the schema. The lock ends with this block, before the server is
    // called.
    std::lock_guard<std::mutex> lock(State().mu);
    auto it = State().conns.find(hdbc);
    if (it == State().conns.end() || it->second.dialect != Dialect::kPostgres ||
        it->second.schema_ready)
      return;
    it->second.schema_ready = true;
  }
  // Uses the driver's functions directly: the wrappers would put these statements through the
  // registry and the dialect again, and this handle needs no entry in the maps because it is
  // dropped below.
  SQLHSTMT h = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(::SQLAllocStmt(hdbc, &h))) return;
  // Like a schema of the server the programs were written for, the schema
  // is open to every user; its tables carry their own grants.
  std::string sql = "CREATE SCHEMA IF NOT EXISTS KQ5QV";
  // The grant is sent only when the creation succeeded. A failure of either is not reported here;
  // the statement that needed the schema then fails with its own diagnostic.
  if (SQL_SUCCEEDED(::SQLExecDirect(h, SqlChars(sql), SQL_NTS))) {
    ::SQLFreeStmt(h, SQL_CLOSE);
    sql = "GRANT USAGE ON SCHEMA KQ5QV TO PUBLIC";
    ::SQLExecDirect(h, SqlChars(sql), SQL_NTS);
  }
  ::SQLFreeStmt(h, SQL_DROP);
}

}  // namespace

// Gives kOther for a null or unknown connection, which callers take as the sign to leave the
// driver's behaviour alone.
Dialect ConnectionDialect(SQLHDBC hdbc) {
  std::lock_guard<std::mutex> lock(State().mu);
  auto it = State().conns.find(hdbc);
  return it == State().conns.end() ? Dialect::kOther : it->second.dialect;
}

// A statement allocated directly from the driver is unknown here and gives SQL_NULL_HDBC, hence
// kOther in StatementDialect.
SQLHDBC StatementConnection(SQLHSTMT hstmt) {
  std::lock_guard<std::mutex> lock(State().mu);
  auto it = State().stmts.find(hstmt);
  return it == State().stmts.end() ? SQL_NULL_HDBC : it->second;
}

// Locks twice in turn, never nested: StatementConnection has released the mutex before
// ConnectionDialect takes it.
Dialect StatementDialect(SQLHSTMT hstmt) { return ConnectionDialect(StatementConnection(hstmt)); }

std::string ConnectionDsn(SQLHDBC hdbc) {
  std::lock_guard<std::mutex> lock(State().mu);
  auto it = State().conns.find(hdbc);
  return it == State().conns.end() ? std::string() : it->second.dsn;
}

DialectText DialectStatement(SQLHDBC hdbc, const char* statement) {
  return ApplyDialect(ConnectionDialect(hdbc), statement == nullptr ? "" : statement);
}

// Queues a diagnostic behind those already on the handle. `sqlcode` must be the code the program
// is to see, since it is not mapped later. Only the first five characters of the SQLSTATE are
// kept.
void PostDiagnostic(SQLHANDLE handle, const char* sqlstate, SQLINTEGER sqlcode,
                    const std::string& message) {
  Diagnostic d;
  std::snprintf(d.sqlstate, sizeof d.sqlstate, "%.5s", sqlstate);
  d.sqlcode = sqlcode;
  d.message = message;
  std::lock_guard<std::mutex> lock(State().mu);
  State().posted[handle].push_back(d);
}

// Turns a server's error into the SQLCODE the programs test for. PostgreSQL is judged by SQLSTATE
// alone, SQLite by its native code and message text, because its messages tell apart what the code
// does not. Null texts are read as empty and so match none of the cases.
SQLINTEGER MapSqlcode(Dialect dialect, const char* sqlstate, SQLINTEGER native,
                      const char* message) {
  std::string state = sqlstate == nullptr ? "" : sqlstate;
  std::string text = message == nullptr ? "" : message;
  if (state == "02000") return kSqlcodeNotFound;
  // Whole classes count as no error: 01004, a truncation warning, gives 0. This comes before the
  // dialect tables, whose fallback would report a warning as a failure.
  if (state.compare(0, 2, "01") == 0 || state.compare(0, 2, "00") == 0) return 0;
  if (dialect == Dialect::kPostgres) {
    struct Row {
      const char* state;
      SQLINTEGER code;
    };
    static constexpr Row kRows[] = {
        {"42P07", kSqlcodeDuplicateName}, {"42710", kSqlcodeDuplicateName},
        {"42P06", kSqlcodeDuplicateName}, {"42723", kSqlcodeDuplicateName},
        {"42P01", kSqlcodeUndefinedName}, {"3F000", kSqlcodeUndefinedName},
        {"42704", kSqlcodeUndefinedName}, {"42883", kSqlcodeUndefinedName},
        {"23505", kSqlcodeDuplicateKey},  {"23502", kSqlcodeNullNotAllowed},
        {"23503", kSqlcodeForeignKey},    {"23514", kSqlcodeCheck},
        {"42703", kSqlcodeUndefinedColumn}, {"42601", kSqlcodeSyntax},
    };
    // States are compared in full, so 23505 is a duplicate key while another state of class 23
    // that is not listed gives kSqlcodeFailed.
    for (const Row& r : kRows) {
      if (state == r.state) return r.code;
    }
    return kSqlcodeFailed;
  }
  if (dialect == Dialect::kSqlite) {
    auto has = [&](const char* s) { return text.find(s) != std::string::npos; };
    if (native == 19) {  // SQLITE_CONSTRAINT
      // SQLite has worded this failure differently over its releases, so several texts lead to the
      // same code.
      if (has("UNIQUE constraint failed") || has("PRIMARY KEY must be unique") || has("is not unique"))
        return kSqlcodeDuplicateKey;
      if (has("NOT NULL constraint failed")) return kSqlcodeNullNotAllowed;
      if (has("FOREIGN KEY constraint failed")) return kSqlcodeForeignKey;
      if (has("CHECK constraint failed")) return kSqlcodeCheck;
      return kSqlcodeFailed;
    }
    // Reached only for native codes other than 19. "table t already exists" gives the
    // duplicate-name code; a message with none of the known phrases ends as kSqlcodeFailed.
    if (has("already exists")) return kSqlcodeDuplicateName;
    if (has("no such table") || has("no such trigger") || has("no such index") ||
        has("no such view"))
      return kSqlcodeUndefinedName;
    if (has("no such column")) return kSqlcodeUndefinedColumn;
    if (has("syntax error")) return kSqlcodeSyntax;
    return kSqlcodeFailed;
  }
  // A negative native code is passed on as an SQLCODE already: -204 stays -204. Zero or a positive
  // number cannot signal an error to a program that tests for negative codes, so it becomes
  // kSqlcodeFailed.
  return native < 0 ? native : kSqlcodeFailed;
}

// Takes the next diagnostic off a handle, queued records first. Reading consumes it: a second call
// returns the following record or false. A type other than statement or connection is treated as
// an environment. When it returns false, `diag` is left untouched.
bool ReadDiagnostic(SQLSMALLINT handle_type, SQLHANDLE handle, Diagnostic* diag) {
  SQLCHAR state[6] = {0};
  SQLCHAR msg[1025] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLRETURN rc = SQL_ERROR;
  if (handle_type == SQL_HANDLE_STMT) {
    rc = kq5::SQLError(SQL_NULL_HENV, SQL_NULL_HDBC, handle, state, &native, msg, sizeof msg, &len);
  } else if (handle_type == SQL_HANDLE_DBC) {
    rc = kq5::SQLError(SQL_NULL_HENV, handle, SQL_NULL_HSTMT, state, &native, msg, sizeof msg, &len);
  } else {
    rc = kq5::SQLError(handle, SQL_NULL_HDBC, SQL_NULL_HSTMT, state, &native, msg, sizeof msg, &len);
  }
  if (rc != SQL_SUCCESS) return false;
  std::snprintf(diag->sqlstate, sizeof diag->sqlstate, "%.5s", reinterpret_cast<char*>(state));
  diag->sqlcode = native;
  diag->message = reinterpret_cast<char*>(msg);
  return true;
}

// Runs a statement with one text value for each parameter marker. Unlike SQLExecDirect it does not
// offer the statement to the registry; only the dialect is applied.
SQLRETURN ExecWithTexts(SQLHSTMT hstmt, const std::string& statement,
                        const std::vector<std::string>& values) {
  SQLHDBC hdbc = StatementConnection(hstmt);
  DialectText dt = ApplyDialect(ConnectionDialect(hdbc), statement);
  // The dialect has nothing to send for this statement, so it counts as done and the values are
  // never bound.
  if (dt.skip) return SQL_SUCCESS;
  if (dt.needs_schema) EnsureSchema(hdbc);
  return ExecBound(hstmt, &dt.text, values);
}

// The null statement makes ExecBound run what was prepared on the handle, so a successful prepare
// must come first.
SQLRETURN ExecPreparedWithTexts(SQLHSTMT hstmt, const std::vector<std::string>& values) {
  return ExecBound(hstmt, nullptr, values);
}

// Runs one statement on a handle of its own and discards any rows. `diag` may be null; it is
// filled only on failure, and SQL_NO_DATA is returned without touching it.
SQLRETURN RunInternal(SQLHDBC hdbc, const std::string& statement, Diagnostic* diag) {
  SQLHSTMT h = SQL_NULL_HSTMT;
  // The wrapper is needed here, not the driver's function: it records the statement's connection,
  // without which SendStatement could find neither dialect nor registry.
  SQLRETURN rc = kq5::SQLAllocStmt(hdbc, &h);
  if (!SQL_SUCCEEDED(rc)) {
    if (diag != nullptr) ReadDiagnostic(SQL_HANDLE_DBC, hdbc, diag);
    return rc;
  }
  rc = kq5::SQLExecDirect(h, SqlChars(statement), SQL_NTS);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA && diag != nullptr) {
    ReadDiagnostic(SQL_HANDLE_STMT, h, diag);
  }
  // Dropped only after the diagnostic was read, because the drop discards the driver's records and
  // the queued ones alike.
  kq5::SQLFreeStmt(h, SQL_DROP);
  return rc;
}

SQLRETURN SQLAllocEnv(SQLHENV* henv) { return ::SQLAllocEnv(henv); }
SQLRETURN SQLAllocConnect(SQLHENV henv, SQLHDBC* hdbc) { return ::SQLAllocConnect(henv, hdbc); }
SQLRETURN SQLSetConnectOption(SQLHDBC hdbc, SQLUSMALLINT option, SQLULEN value) {
  return ::SQLSetConnectOption(hdbc, option, value);
}
SQLRETURN SQLGetFunctions(SQLHDBC hdbc, SQLUSMALLINT function, SQLUSMALLINT* supported) {
  return ::SQLGetFunctions(hdbc, function, supported);
}

SQLRETURN SQLConnect(SQLHDBC hdbc, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid,
                     SQLSMALLINT uid_len, SQLCHAR* pwd, SQLSMALLINT pwd_len) {
  SQLRETURN rc = ::SQLConnect(hdbc, dsn, dsn_len, uid, uid_len, pwd, pwd_len);
  if (!SQL_SUCCEEDED(rc)) return rc;
  char name[256] = {0};
  SQLSMALLINT len = 0;
  ConnState st;
  if (SQL_SUCCEEDED(::SQLGetInfo(hdbc, SQL_DBMS_NAME, name, sizeof name, &len))) {
    st.dialect = DialectFromDbmsName(name);
  }
  st.dsn = Text(dsn, dsn_len);
  {
    std::lock_guard<std::mutex> lock(State().mu);
    // Replaces any earlier entry, so a handle used for a second connection starts with a fresh
    // dialect and schema_ready false.
    State().conns[hdbc] = st;
  }
  if (st.dialect == Dialect::kSqlite) {
    // SQLite ignores the switch inside a transaction, and its driver opens
    // one before every statement while autocommit is off: switch it on
    // for the pragma.
    SQLULEN autocommit = SQL_AUTOCOMMIT_ON;
    ::SQLGetConnectOption(hdbc, SQL_AUTOCOMMIT, &autocommit);
    // `autocommit` starts as ON, so if the option cannot be read, neither this switch nor the one
    // that restores it is made.
    if (autocommit == SQL_AUTOCOMMIT_OFF) ::SQLSetConnectOption(hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (SQL_SUCCEEDED(::SQLAllocStmt(hdbc, &h))) {
      std::string sql = "PRAGMA foreign_keys = ON";
      ::SQLExecDirect(h, SqlChars(sql), SQL_NTS);
      ::SQLFreeStmt(h, SQL_DROP);
    }
    if (autocommit == SQL_AUTOCOMMIT_OFF) ::SQLSetConnectOption(hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  }
  return rc;
}

// Forwards every request except SQL_USER_NAME on a known server. There the answer is the current
// schema, upper-cased on PostgreSQL, so programs that use the user name as their default schema
// look where unqualified tables really are.
SQLRETURN SQLGetInfo(SQLHDBC hdbc, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT max,
                     SQLSMALLINT* len) {
  Dialect d = ConnectionDialect(hdbc);
  if (type != SQL_USER_NAME || d == Dialect::kOther) {
    return ::SQLGetInfo(hdbc, type, value, max, len);
  }
  std::string schema = kSqliteMainSchema;
  if (d == Dialect::kPostgres) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    SQLRETURN rc = ::SQLAllocStmt(hdbc, &h);
    if (!SQL_SUCCEEDED(rc)) return rc;
    std::string sql = "SELECT current_schema()";
    char buf[256] = {0};
    SQLLEN ind = 0;
    rc = ::SQLExecDirect(h, SqlChars(sql), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = ::SQLBindCol(h, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
    if (SQL_SUCCEEDED(rc)) rc = ::SQLFetch(h);
    ::SQLFreeStmt(h, SQL_DROP);
    // If the query fails, the driver's own user name is the fallback.
    if (!SQL_SUCCEEDED(rc)) return ::SQLGetInfo(hdbc, type, value, max, len);
    // current_schema() is NULL when no schema of the search path exists; the answer is then empty.
    schema = ind == SQL_NULL_DATA ? "" : buf;
    UpperAscii(&schema);
  }
  // The full length is reported even when the copy is cut. PUBLIC in a buffer of 6 arrives as
  // PUBLI with length 6 and SQL_SUCCESS_WITH_INFO; a buffer of 7 holds it with its NUL and gives
  // SQL_SUCCESS.
  if (len != nullptr) *len = static_cast<SQLSMALLINT>(schema.size());
  if (value != nullptr && max > 0) {
    std::snprintf(static_cast<char*>(value), static_cast<size_t>(max), "%s", schema.c_str());
  }
  return static_cast<SQLSMALLINT>(schema.size()) < max ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO;
}

SQLRETURN SQLAllocStmt(SQLHDBC hdbc, SQLHSTMT* hstmt) {
  SQLRETURN rc = ::SQLAllocStmt(hdbc, hstmt);
  if (SQL_SUCCEEDED(rc)) {
    std::lock_guard<std::mutex> lock(State().mu);
    // Without this entry, later calls on the statement would find no connection and skip the
    // dialect handling.
    State().stmts[*hstmt] = hdbc;
  }
  return rc;
}

SQLRETURN SQLAllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  SQLRETURN rc = ::SQLAllocHandle(type, input, output);
  // Only statements are recorded here; a connection enters the maps when SQLConnect succeeds, as
  // its dialect is unknown before that.
  if (SQL_SUCCEEDED(rc) && type == SQL_HANDLE_STMT) {
    std::lock_guard<std::mutex> lock(State().mu);
    State().stmts[*output] = input;
  }
  return rc;
}

namespace {
// Handle values can be given out again after a free, so stale entries would tie a new statement to
// the wrong connection or show it old diagnostics.
void ForgetHandle(SQLHANDLE h) {
  std::lock_guard<std::mutex> lock(State().mu);
  State().stmts.erase(h);
  State().posted.erase(h);
}
}  // namespace

SQLRETURN SQLFreeStmt(SQLHSTMT hstmt, SQLUSMALLINT option) {
  SQLRETURN rc = ::SQLFreeStmt(hstmt, option);
  // The other options, such as SQL_CLOSE and SQL_RESET_PARAMS, leave the handle in use, so its
  // entries stay.
  if (option == SQL_DROP && SQL_SUCCEEDED(rc)) ForgetHandle(hstmt);
  return rc;
}

SQLRETURN SQLFreeHandle(SQLSMALLINT type, SQLHANDLE handle) {
  SQLRETURN rc = ::SQLFreeHandle(type, handle);
  if (SQL_SUCCEEDED(rc)) {
    if (type == SQL_HANDLE_DBC) {
      std::lock_guard<std::mutex> lock(State().mu);
      State().conns.erase(handle);
      State().posted.erase(handle);
    } else {
      // Also reached for environments and descriptors, where erasing a key that is not in `stmts`
      // does nothing.
      ForgetHandle(handle);
    }
  }
  return rc;
}

SQLRETURN SQLTransact(SQLHENV henv, SQLHDBC hdbc, SQLUSMALLINT type) {
  return ::SQLTransact(henv, hdbc, type);
}

SQLRETURN SQLDisconnect(SQLHDBC hdbc) {
  // Must come before the disconnect, while the connection can still be used to release what the
  // embedded SQL runtime holds on it.
  EsqlRelease(hdbc);
  SQLRETURN rc = ::SQLDisconnect(hdbc);
  if (SQL_SUCCEEDED(rc)) {
    std::lock_guard<std::mutex> lock(State().mu);
    State().conns.erase(hdbc);
    // Disconnecting frees the connection's statements in the driver, so their entries go without a
    // SQLFreeStmt for each. erase returns the next position, which keeps the loop valid while it
    // removes.
    for (auto it = State().stmts.begin(); it != State().stmts.end();) {
      it = it->second == hdbc ? State().stmts.erase(it) : std::next(it);
    }
  }
  return rc;
}

SQLRETURN SQLFreeConnect(SQLHDBC hdbc) {
  SQLRETURN rc = ::SQLFreeConnect(hdbc);
  if (SQL_SUCCEEDED(rc)) {
    std::lock_guard<std::mutex> lock(State().mu);
    State().conns.erase(hdbc);
    State().posted.erase(hdbc);
  }
  return rc;
}

SQLRETURN SQLFreeEnv(SQLHENV henv) { return ::SQLFreeEnv(henv); }

// Returns one record per call and removes it, so callers repeat until it stops succeeding. Records
// queued by PostDiagnostic come first, as they are; the driver's follow, with the native code
// replaced by the mapped SQLCODE on a known server.
SQLRETURN SQLError(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLCHAR* state,
                   SQLINTEGER* native, SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* len) {
  // The most specific handle given wins: statement, then connection, then environment. It must be
  // the handle the record was posted on.
  SQLHANDLE handle = hstmt != SQL_NULL_HSTMT ? hstmt : hdbc != SQL_NULL_HDBC ? hdbc : henv;
  {
    std::lock_guard<std::mutex> lock(State().mu);
    auto it = State().posted.find(handle);
    if (it != State().posted.end() && !it->second.empty()) {
      Diagnostic d = it->second.front();
      it->second.erase(it->second.begin());
      if (it->second.empty()) State().posted.erase(it);
      // Five characters and the NUL, so `state` needs room for 6 bytes.
      if (state != nullptr) std::memcpy(state, d.sqlstate, 6);
      if (native != nullptr) *native = d.sqlcode;
      if (message != nullptr && max > 0) {
        std::snprintf(reinterpret_cast<char*>(message), static_cast<size_t>(max), "%s",
                      d.message.c_str());
      }
      // The length of the whole message, which can exceed what fitted into `max`.
      if (len != nullptr) *len = static_cast<SQLSMALLINT>(d.message.size());
      return SQL_SUCCESS;
    }
  }
  SQLRETURN rc = ::SQLError(henv, hdbc, hstmt, state, native, message, max, len);
  if (rc == SQL_SUCCESS && native != nullptr) {
    // The lock was released above because both lookups take it. With only an environment given,
    // `hdbc` is null, the dialect is kOther and the native code stays as the driver set it.
    Dialect d = hstmt != SQL_NULL_HSTMT ? StatementDialect(hstmt) : ConnectionDialect(hdbc);
    if (d != Dialect::kOther) {
      *native = MapSqlcode(d, reinterpret_cast<char*>(state), *native,
                           reinterpret_cast<char*>(message));
    }
  }
  return rc;
}

namespace {

// Applies the dialect (and the registry) to a statement and sends it with
// `send`; returns the result of sending, or what the registry answered.
template <typename Send>
SQLRETURN SendStatement(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len, bool prepare, Send send) {
  // The order of the steps matters. Old diagnostics are cleared before the registry is asked, so
  // what it posts survives; the registry sees the program's text before the dialect changes it;
  // and the schema is created before a statement that needs it is sent.
  SQLHDBC hdbc = StatementConnection(hstmt);
  std::string statement = Text(text, len);
  ClearPosted(hstmt);
  SQLRETURN handled = SQL_SUCCESS;
  if (hdbc != SQL_NULL_HDBC && HandleRegistryStatement(hstmt, hdbc, statement, prepare, &handled)) {
    return handled;
  }
  DialectText dt = ApplyDialect(ConnectionDialect(hdbc), statement);
  // Success without a call to the driver: the server needs no such statement.
  if (dt.skip) return SQL_SUCCESS;
  if (dt.needs_schema) EnsureSchema(hdbc);
  // `dt` owns the text and lives until `send` returns, so the pointer stays valid throughout the
  // driver's call.
  return send(SqlChars(dt.text));
}

}  // namespace

SQLRETURN SQLExecDirect(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len) {
  // The caller's length ends here: the rewritten text can be longer or shorter, so it is sent as
  // NUL-terminated.
  return SendStatement(hstmt, text, len, false,
                       [&](SQLCHAR* t) { return ::SQLExecDirect(hstmt, t, SQL_NTS); });
}

SQLRETURN SQLPrepare(SQLHSTMT hstmt, SQLCHAR* text, SQLINTEGER len) {
  // `prepare` tells the registry that the statement is only being prepared, not run.
  return SendStatement(hstmt, text, len, true,
                       [&](SQLCHAR* t) { return ::SQLPrepare(hstmt, t, SQL_NTS); });
}

// Lists tables and views. On a known server it runs a query in place of the driver's function, so
// names come back upper-cased and the result set has the same five columns in the same order; the
// catalog argument is then ignored.
SQLRETURN SQLTables(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_len, SQLCHAR* schema,
                    SQLSMALLINT schema_len, SQLCHAR* table, SQLSMALLINT table_len, SQLCHAR* type,
                    SQLSMALLINT type_len) {
  Dialect d = StatementDialect(hstmt);
  if (d == Dialect::kOther) {
    return ::SQLTables(hstmt, catalog, catalog_len, schema, schema_len, table, table_len, type,
                       type_len);
  }
  // One inner query per dialect gives the five result columns and the
  // names to match (m_schema, m_table); the patterns are matched exactly,
  // '\\' escaping '_' and '%'.
  std::vector<std::string> values = {Pattern(schema, schema_len), Pattern(table, table_len)};
  std::string inner;
  if (d == Dialect::kSqlite) {
    // The prefix KQ5QV_ has six characters, so substr from 7 yields the bare name: KQ5QV_ORDERS is
    // shown as ORDERS in schema KQ5QV, and a table without the prefix in schema MAIN.
    inner =
        "SELECT CAST(NULL AS TEXT) AS TABLE_CAT, "
        "CASE WHEN name LIKE 'KQ5QV\\_%' ESCAPE '\\' THEN 'KQ5QV' ELSE 'MAIN' END AS TABLE_SCHEM, "
        "UPPER(CASE WHEN name LIKE 'KQ5QV\\_%' ESCAPE '\\' THEN substr(name, 7) ELSE name END) "
        "AS TABLE_NAME, CASE type WHEN 'table' THEN 'TABLE' ELSE 'VIEW' END AS TABLE_TYPE, "
        "CAST(NULL AS TEXT) AS REMARKS FROM sqlite_master "
        "WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    // Wrapped once more because the computed columns cannot be referred to by alias within their
    // own SELECT. Matching is on the shown names, so a program finds a table by the schema and
    // name it was given.
    inner = "SELECT q0.*, TABLE_SCHEM AS m_schema, TABLE_NAME AS m_table FROM (" + inner + ") q0";
  } else {
    // PostgreSQL's LIKE distinguishes case and m_schema and m_table hold the stored names, so the
    // patterns are folded. This happens before the types are appended, which must stay
    // upper-cased.
    FoldTableName(&values[0]);
    FoldTableName(&values[1]);
    // The tables information_schema.tables lists (those the user owns or
    // may use, temporary tables of other sessions left out), read from the
    // server's catalogue: a new connection's first look into the
    // information schema costs tens of milliseconds.
    inner =
        "SELECT CAST(NULL AS VARCHAR) AS TABLE_CAT, "
        "CAST(UPPER(n.nspname) AS VARCHAR) AS TABLE_SCHEM, "
        "CAST(UPPER(c.relname) AS VARCHAR) AS TABLE_NAME, "
        "CAST(CASE WHEN n.oid = pg_my_temp_schema() THEN 'LOCAL TEMPORARY' "
        "WHEN c.relkind IN ('r', 'p') THEN 'TABLE' WHEN c.relkind = 'v' THEN 'VIEW' "
        "WHEN c.relkind = 'f' THEN 'FOREIGN' END AS VARCHAR) AS TABLE_TYPE, "
        "CAST(NULL AS VARCHAR) AS REMARKS, n.nspname AS m_schema, c.relname AS m_table "
        "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind IN ('r', 'v', 'f', 'p') AND NOT pg_is_other_temp_schema(n.oid) "
        "AND (pg_has_role(c.relowner, 'USAGE') OR has_table_privilege(c.oid, "
        "'SELECT, INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') OR "
        "has_any_column_privilege(c.oid, 'SELECT, INSERT, UPDATE, REFERENCES')) "
        "AND n.nspname NOT IN ('pg_catalog', 'information_schema')";
  }
  // The markers follow the order of `values`: schema, table, then one for each type.
  std::string sql = "SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, TABLE_TYPE, REMARKS FROM (" +
                    inner + ") q WHERE m_schema LIKE ? ESCAPE '\\' AND m_table LIKE ? ESCAPE '\\'";
  std::vector<std::string> types = TableTypes(type, type_len);
  if (!types.empty()) {
    sql += " AND TABLE_TYPE IN (";
    for (size_t i = 0; i < types.size(); ++i) {
      // Two types give IN (?, ?). Types are bound as values rather than written into the
      // statement, so quotes in the argument cannot alter it.
      sql += i == 0 ? "?" : ", ?";
      values.push_back(types[i]);
    }
    sql += ")";
  }
  sql += " ORDER BY TABLE_TYPE, TABLE_SCHEM, TABLE_NAME";
  return ExecBound(hstmt, &sql, values);
}

namespace {

// The schema and table arguments as the driver's catalogue functions need
// them: SQLite has KQ5QV.X as the table KQ5QV_X and no schemas, PostgreSQL
// folds unquoted names to lower case.
void MapCatalogNames(Dialect d, std::string* schema, std::string* table, bool* schema_given) {
  if (d == Dialect::kSqlite) {
    // Schema KQ5QV with table ORDERS becomes table KQ5QV_ORDERS; the schema is then reported as
    // not given because the driver has none to match.
    if (IEquals(*schema, kSchemaName)) *table = std::string(kSqlitePrefix) + *table;
    *schema_given = false;
  } else if (d == Dialect::kPostgres) {
    FoldTableName(schema);
    FoldTableName(table);
  }
}

}  // namespace

// Forwards to the driver with the names translated. The result set is the driver's own, so the
// names in its rows are not converted here.
SQLRETURN SQLColumns(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_len, SQLCHAR* schema,
                     SQLSMALLINT schema_len, SQLCHAR* table, SQLSMALLINT table_len,
                     SQLCHAR* column, SQLSMALLINT column_len) {
  Dialect d = StatementDialect(hstmt);
  std::string s = Text(schema, schema_len), t = Text(table, table_len),
              c = Text(column, column_len);
  // Null pointers are remembered and passed on as null, since Text has turned them into empty
  // strings, which the driver may treat as a different request.
  bool schema_given = schema != nullptr;
  MapCatalogNames(d, &s, &t, &schema_given);
  if (d == Dialect::kPostgres) LowerAscii(&c);
  return ::SQLColumns(hstmt, catalog, catalog_len, schema_given ? SqlChars(s) : nullptr,
                      schema_given ? SQL_NTS : 0, table == nullptr ? nullptr : SqlChars(t),
                      table == nullptr ? 0 : SQL_NTS, column == nullptr ? nullptr : SqlChars(c),
                      column == nullptr ? 0 : SQL_NTS);
}

// Describes a table's indexes, one row per index column. PostgreSQL and SQLite are answered by
// queries that give the same columns in the same order; `reserved` reaches only the driver's
// function.
SQLRETURN SQLStatistics(SQLHSTMT hstmt, SQLCHAR* catalog, SQLSMALLINT catalog_len,
                        SQLCHAR* schema, SQLSMALLINT schema_len, SQLCHAR* table,
                        SQLSMALLINT table_len, SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  Dialect d = StatementDialect(hstmt);
  std::string s = Text(schema, schema_len), t = Text(table, table_len);
  bool schema_given = schema != nullptr && !s.empty();
  if (d == Dialect::kPostgres) {
    // From the server's catalogue, so that the names come back upper-cased
    // like every other name the programs compare.
    FoldTableName(&s);
    FoldTableName(&t);
    // indkey holds the column numbers in index order, and WITH ORDINALITY numbers them from 1: an
    // index on columns 3 and 1 gives position 1 for column 3 and position 2 for column 1. The
    // table and schema are matched by equality, not as patterns.
    std::string sql =
        "SELECT CAST(NULL AS VARCHAR) AS TABLE_CAT, CAST(UPPER(n.nspname) AS VARCHAR) AS "
        "TABLE_SCHEM, CAST(UPPER(c.relname) AS VARCHAR) AS TABLE_NAME, CAST(CASE WHEN "
        "i.indisunique THEN 0 ELSE 1 END AS SMALLINT) AS NON_UNIQUE, CAST(UPPER(n.nspname) AS "
        "VARCHAR) AS INDEX_QUALIFIER, CAST(UPPER(ic.relname) AS VARCHAR) AS INDEX_NAME, "
        "CAST(3 AS SMALLINT) AS TYPE, CAST(k.ord AS SMALLINT) AS ORDINAL_POSITION, "
        "CAST(UPPER(a.attname) AS VARCHAR) AS COLUMN_NAME, CAST('A' AS VARCHAR) AS ASC_OR_DESC, "
        "CAST(NULL AS INTEGER) AS CARDINALITY, CAST(NULL AS INTEGER) AS PAGES, "
        "CAST(NULL AS VARCHAR) AS FILTER_CONDITION FROM pg_index i "
        "JOIN pg_class c ON c.oid = i.indrelid JOIN pg_namespace n ON n.oid = c.relnamespace "
        "JOIN pg_class ic ON ic.oid = i.indexrelid "
        "CROSS JOIN LATERAL unnest(CAST(i.indkey AS int2[])) WITH ORDINALITY AS k(attnum, ord) "
        "JOIN pg_attribute a ON a.attrelid = c.oid AND a.attnum = k.attnum "
        "WHERE c.relname = ? AND n.nspname = ";
    std::vector<std::string> values = {t};
    // The second marker and its value are added together; without a schema the query looks in the
    // one where an unqualified name would be created.
    if (schema_given) {
      sql += "?";
      values.push_back(s);
    } else {
      sql += "current_schema()";
    }
    if (unique == SQL_INDEX_UNIQUE) sql += " AND i.indisunique";
    sql += " ORDER BY NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME, ORDINAL_POSITION";
    return ExecBound(hstmt, &sql, values);
  }
  if (d == Dialect::kSqlite) {
    // From the pragmas, so that names come back upper-cased and an INTEGER
    // PRIMARY KEY (the row id, which has no index) counts as unique.
    std::string shown_schema = schema_given ? s : std::string(kSqliteMainSchema);
    UpperAscii(&shown_schema);
    std::string name = IEquals(shown_schema, kSchemaName) ? std::string(kSqlitePrefix) + t : t;
    std::string shown_table = t;
    UpperAscii(&shown_table);
    std::string sql =
        "SELECT CAST(NULL AS TEXT) AS TABLE_CAT, ? AS TABLE_SCHEM, ? AS TABLE_NAME, "
        "CASE WHEN il.\"unique\" THEN 0 ELSE 1 END AS NON_UNIQUE, ? AS INDEX_QUALIFIER, "
        "UPPER(CASE WHEN il.name LIKE 'KQ5QV\\_%' ESCAPE '\\' THEN substr(il.name, 7) "
        "ELSE il.name END) AS INDEX_NAME, 3 AS TYPE, ii.seqno + 1 AS ORDINAL_POSITION, "
        "UPPER(ii.name) AS COLUMN_NAME, 'A' AS ASC_OR_DESC, NULL AS CARDINALITY, NULL AS PAGES, "
        "CAST(NULL AS TEXT) AS FILTER_CONDITION FROM pragma_index_list(?) il "
        "JOIN pragma_index_info(il.name) ii";
    // Added before the UNION, so it limits only the first half. The second half describes the row
    // id key, which is unique anyway.
    if (unique == SQL_INDEX_UNIQUE) sql += " WHERE il.\"unique\" = 1";
    // Adds the key only when it is a single INTEGER column: with two key columns the count is 2
    // and no row results, as such a key has an index that the first half lists. Ordering is by
    // position: 4, 7, 5, 6, 8 are NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and
    // ORDINAL_POSITION, the same order as on PostgreSQL.
    sql +=
        " UNION ALL SELECT NULL, ?, ?, 0, ?, 'PRIMARY', 3, 1, UPPER(p.name), 'A', NULL, NULL, "
        "NULL FROM pragma_table_info(?) p WHERE p.pk = 1 AND UPPER(p.type) = 'INTEGER' AND "
        "(SELECT COUNT(*) FROM pragma_table_info(?) WHERE pk > 0) = 1 "
        "ORDER BY 4, 7, 5, 6, 8";
    return ExecBound(hstmt, &sql,
                     {shown_schema, shown_table, shown_schema, name, shown_schema, shown_table,
                      shown_schema, name, name});
  }
  MapCatalogNames(d, &s, &t, &schema_given);
  return ::SQLStatistics(hstmt, catalog, catalog_len, schema_given ? SqlChars(s) : nullptr,
                         schema_given ? SQL_NTS : 0, table == nullptr ? nullptr : SqlChars(t),
                         table == nullptr ? 0 : SQL_NTS, unique, reserved);
}

namespace {

// SQLite describes a column by the type name it was declared with; its
// driver gives CHAR(n) as VARCHAR and NUMERIC and DECIMAL as DOUBLE.
SQLSMALLINT SqliteType(SQLHSTMT hstmt, SQLUSMALLINT column, SQLSMALLINT type) {
  char name[129] = {0};
  SQLSMALLINT len = 0;
  // Without a declared type name, the driver's type is kept.
  if (!SQL_SUCCEEDED(::SQLColAttribute(hstmt, column, SQL_DESC_TYPE_NAME, name, sizeof name, &len,
                                       nullptr)))
    return type;
  std::string t = NormalizeTypeName(name);
  if (t == "CHAR") return SQL_CHAR;
  // Compares the first seven characters only, so a declaration with precision, such as
  // NUMERIC(10,2), is recognised as well.
  if (t.compare(0, 7, "NUMERIC") == 0) return SQL_NUMERIC;
  if (t.compare(0, 7, "DECIMAL") == 0) return SQL_DECIMAL;
  return type;
}

}  // namespace

// Lets the driver describe the column, then corrects the name and type in the caller's own
// buffers. Output pointers may be null; a correction is made only where there is a place for it.
SQLRETURN SQLDescribeCol(SQLHSTMT hstmt, SQLUSMALLINT column, SQLCHAR* name, SQLSMALLINT max,
                         SQLSMALLINT* name_len, SQLSMALLINT* type, SQLULEN* size,
                         SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  SQLRETURN rc =
      ::SQLDescribeCol(hstmt, column, name, max, name_len, type, size, digits, nullable);
  if (!SQL_SUCCEEDED(rc)) return rc;
  Dialect d = StatementDialect(hstmt);
  if (d == Dialect::kOther) return rc;
  if (name != nullptr) UpperAscii(reinterpret_cast<char*>(name));
  if (d == Dialect::kSqlite && type != nullptr) *type = SqliteType(hstmt, column, *type);
  // The PostgreSQL driver describes DOUBLE PRECISION as FLOAT (6).
  if (d == Dialect::kPostgres && type != nullptr && *type == SQL_FLOAT) *type = SQL_DOUBLE;
  return rc;
}

// The same corrections as SQLDescribeCol, for programs that ask for one attribute at a time.
// Fields not named in the switch are returned as the driver gave them.
SQLRETURN SQLColAttribute(SQLHSTMT hstmt, SQLUSMALLINT column, SQLUSMALLINT field,
                          SQLPOINTER text, SQLSMALLINT max, SQLSMALLINT* len, SQLLEN* number) {
  SQLRETURN rc = ::SQLColAttribute(hstmt, column, field, text, max, len, number);
  Dialect d = StatementDialect(hstmt);
  if (!SQL_SUCCEEDED(rc) || d == Dialect::kOther) return rc;
  switch (field) {
    case SQL_DESC_TYPE_NAME: {
      if (text == nullptr || max <= 0) break;
      std::string t = NormalizeTypeName(static_cast<char*>(text));
      // A bare name gets its precision and scale from the driver: precision 10 and scale 2 make
      // NUMERIC(10,2). If either cannot be read, or the precision is 0, the bare name stands.
      if (t == "NUMERIC" || t == "DECIMAL") {
        SQLLEN precision = 0, scale = 0;
        if (SQL_SUCCEEDED(::SQLColAttribute(hstmt, column, SQL_DESC_PRECISION, nullptr, 0, nullptr,
                                            &precision)) &&
            SQL_SUCCEEDED(::SQLColAttribute(hstmt, column, SQL_DESC_SCALE, nullptr, 0, nullptr,
                                            &scale)) &&
            precision > 0) {
          t += "(" + std::to_string(precision) + "," + std::to_string(scale) + ")";
        }
      }
      std::snprintf(static_cast<char*>(text), static_cast<size_t>(max), "%s", t.c_str());
      // The driver's length no longer fits the rewritten text, so it is replaced by the full new
      // length, even if the copy was cut to `max`.
      if (len != nullptr) *len = static_cast<SQLSMALLINT>(t.size());
      break;
    }
    // These fields all return a column name, so they are upper-cased to agree with SQLDescribeCol.
    case SQL_DESC_NAME:
    case SQL_COLUMN_NAME:
    case SQL_DESC_LABEL:
      if (text != nullptr) UpperAscii(static_cast<char*>(text));
      break;
    case SQL_DESC_TYPE:
    case SQL_DESC_CONCISE_TYPE:
      if (d == Dialect::kSqlite && number != nullptr) {
        *number = SqliteType(hstmt, column, static_cast<SQLSMALLINT>(*number));
      }
      if (d == Dialect::kPostgres && number != nullptr && *number == SQL_FLOAT) *number = SQL_DOUBLE;
      break;
    default:
      break;
  }
  return rc;
}

}  // namespace kq5
