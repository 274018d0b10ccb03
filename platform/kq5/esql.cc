#include "platform/kq5/esql.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kq5/cli.h"

namespace kq5 {

namespace {

// A numbered statement of a connection: its handle, whether its cursor is
// open, its text (for the rule on searched changes) and whether the
// connection keeps it prepared when the slot lets it go.
struct SlotState {
  SQLHSTMT h = SQL_NULL_HSTMT;
  bool open = false;
  bool keep = false;
  std::string text;
};
using Slots = std::array<SlotState, kMaxEsqlStatements>;

// A prepared statement and its text, kept or lent out with its cursor.
struct KeptStatement {
  std::string text;
  SQLHSTMT h;
};

// What the runtime holds of a connection: its numbered statements, the
// statements it keeps prepared (the most recently kept last) and the kept
// statements whose cursors EsqlTakeCursor handed over.
struct ConnStatements {
  Slots slots;
  std::vector<KeptStatement> kept;
  std::vector<KeptStatement> lent;
};

std::mutex& SlotsMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::map<SQLHDBC, ConnStatements>& AllSlots() {
  static auto* m = new std::map<SQLHDBC, ConnStatements>();
  return *m;
}

// The connection's entry; the caller holds SlotsMutex.
ConnStatements& Statements(SQLHDBC hdbc) {
  auto it = AllSlots().find(hdbc);
  if (it == AllSlots().end()) it = AllSlots().emplace(hdbc, ConnStatements{}).first;
  return it->second;
}

SlotState* Slot(SQLHDBC hdbc, int statement) {
  if (statement < 0 || statement >= kMaxEsqlStatements) return nullptr;
  std::lock_guard<std::mutex> lock(SlotsMutex());
  return &Statements(hdbc).slots[static_cast<size_t>(statement)];
}

// Lets go of a slot's statement: kept prepared when it is to be kept,
// freed otherwise; the slot is empty then.
void ReleaseSlot(SQLHDBC hdbc, SlotState* slot) {
  if (slot->h != SQL_NULL_HSTMT) {
    if (slot->keep) {
      EsqlKeep(hdbc, slot->text, slot->h);
    } else {
      kq5::SQLFreeStmt(slot->h, SQL_DROP);
    }
  }
  *slot = SlotState{};
}

// Appends a statement text to the trace file that KQ5QV_ESQL_TRACE names.
void TraceStatement(const char* text) {
  const char* path = std::getenv("KQ5QV_ESQL_TRACE");
  if (path == nullptr || *path == '\0') return;
  std::string line(text);
  for (char& c : line) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  line.push_back('\n');
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  // One write per line, so that the lines of concurrent calls stay whole.
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

void Refuse(sqlca* ca, const char* what) {
  SetSqlca(ca, kSqlcodeFailed, "HY009", what);
}

SlotState* Prepared(SQLHDBC hdbc, int statement, sqlca* ca) {
  SlotState* slot = Slot(hdbc, statement);
  if (slot == nullptr || slot->h == SQL_NULL_HSTMT) {
    Refuse(ca, "Statement not prepared");
    return nullptr;
  }
  return slot;
}

// Closes a statement's cursor and lets go of its bound columns and
// parameters; it stays prepared.
void ClearStatement(SQLHSTMT h) {
  ::SQLFreeStmt(h, SQL_CLOSE);
  ::SQLFreeStmt(h, SQL_UNBIND);
  ::SQLFreeStmt(h, SQL_RESET_PARAMS);
}

// A fresh or reset statement handle in the slot for a new text; false after
// reporting the failure in *ca.
bool ResetSlot(SQLHDBC hdbc, SlotState* slot, const char* text, sqlca* ca) {
  // A statement the connection keeps is never prepared with another text.
  if (slot->keep) ReleaseSlot(hdbc, slot);
  slot->open = false;
  slot->text = text;
  if (slot->h == SQL_NULL_HSTMT) {
    SQLRETURN rc = kq5::SQLAllocStmt(hdbc, &slot->h);
    if (!SQL_SUCCEEDED(rc)) {
      slot->h = SQL_NULL_HSTMT;
      SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
      return false;
    }
  } else {
    ClearStatement(slot->h);
  }
  return true;
}

// Frees a slot's statement, so that nothing of it can be opened.
void DropSlot(SlotState* slot) {
  if (slot->h != SQL_NULL_HSTMT) kq5::SQLFreeStmt(slot->h, SQL_DROP);
  *slot = SlotState{};
}

// How an input host variable is bound.
struct InBinding {
  int16_t type;
  SQLSMALLINT c_type;
  SQLSMALLINT sql_type;
  bool text;
};
constexpr InBinding kInBindings[] = {
    {kSqlTypeChar, SQL_C_CHAR, SQL_CHAR, true},
    {kSqlTypeVarchar, SQL_C_CHAR, SQL_VARCHAR, true},
    {kSqlTypeDecimal, SQL_C_CHAR, SQL_DECIMAL, true},
    {kSqlTypeDate, SQL_C_CHAR, SQL_TYPE_DATE, true},
    {kSqlTypeTime, SQL_C_CHAR, SQL_TYPE_TIME, true},
    {kSqlTypeTimestamp, SQL_C_CHAR, SQL_TYPE_TIMESTAMP, true},
    {kSqlTypeInteger, SQL_C_SLONG, SQL_INTEGER, false},
    {kSqlTypeSmallint, SQL_C_SSHORT, SQL_SMALLINT, false},
    {kSqlTypeBigint, SQL_C_SBIGINT, SQL_BIGINT, false},
    {kSqlTypeDouble, SQL_C_DOUBLE, SQL_DOUBLE, false},
};

// The digits behind the point of a decimal or time text.
SQLSMALLINT FractionDigits(const char* text, SQLLEN len) {
  const char* dot = static_cast<const char*>(std::memchr(text, '.', static_cast<size_t>(len)));
  return dot == nullptr ? 0 : static_cast<SQLSMALLINT>(text + len - dot - 1);
}

// How one input host variable is bound: its binding, its length and
// column size (text), its digits (decimal, timestamp) and whether it is
// NULL. False (reported in *ca) when it has no value of a known type.
struct InValue {
  const InBinding* binding = nullptr;
  bool null = false;
  SQLLEN len = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
};

bool DescribeInVar(const InVar& v, int number, InValue* out, sqlca* ca) {
  for (const InBinding& k : kInBindings) {
    if (k.type == v.type) out->binding = &k;
  }
  if (out->binding == nullptr ||
      (v.data == nullptr && (v.indicator == nullptr || *v.indicator >= 0))) {
    SetSqlca(ca, kSqlcodeHostVarType, "07006",
             ("Input host variable " + std::to_string(number) + " has no value of a known type")
                 .c_str());
    return false;
  }
  out->null = v.indicator != nullptr && *v.indicator < 0;
  if (out->binding->text && !out->null) {
    const char* t = static_cast<const char*>(v.data);
    out->len = v.length == SQL_NTS ? static_cast<SQLLEN>(std::strlen(t)) : v.length;
    out->size = static_cast<SQLULEN>(out->len > 0 ? out->len : 1);
    if (v.type == kSqlTypeDecimal || v.type == kSqlTypeTimestamp)
      out->digits = FractionDigits(t, out->len);
  }
  return true;
}

// Binds the input host variables, runs the statement and unbinds them.
SQLRETURN ExecuteBound(SlotState* slot, const InVar* vars, int count, sqlca* ca) {
  size_t n = static_cast<size_t>(count > 0 ? count : 0);
  std::vector<SQLLEN> ind(n);
  std::vector<InValue> in(n);
  for (size_t i = 0; i < n; ++i) {
    if (!DescribeInVar(vars[i], static_cast<int>(i) + 1, &in[i], ca)) {
      ::SQLFreeStmt(slot->h, SQL_RESET_PARAMS);
      return SQL_ERROR;
    }
    ind[i] = in[i].null ? SQL_NULL_DATA : in[i].len;
  }
  // The last marker first: the driver then makes room for all of them at
  // once instead of growing its bindings marker by marker.
  SQLRETURN rc = SQL_SUCCESS;
  for (size_t i = n; i-- > 0 && SQL_SUCCEEDED(rc);) {
    rc = ::SQLBindParameter(slot->h, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT,
                            in[i].binding->c_type, in[i].binding->sql_type, in[i].size,
                            in[i].digits, const_cast<void*>(vars[i].data), in[i].len, &ind[i]);
  }
  if (SQL_SUCCEEDED(rc)) rc = ::SQLExecute(slot->h);
  SqlcaFromResult(StatementConnection(slot->h), slot->h, rc, ca);
  ::SQLFreeStmt(slot->h, SQL_RESET_PARAMS);
  return rc;
}

// The bytes of a host variable's value in a parameter array's row: the
// value of a fixed-size type, or the text without its NUL.
size_t FixedSize(int16_t type) {
  switch (type) {
    case kSqlTypeInteger:
      return sizeof(int32_t);
    case kSqlTypeSmallint:
      return sizeof(int16_t);
    case kSqlTypeBigint:
      return sizeof(int64_t);
    case kSqlTypeDouble:
      return sizeof(double);
    default:
      return 0;
  }
}

constexpr size_t Aligned(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// Binds `rows` sets of `count` host variables as one parameter array, row
// by row in one buffer (each row: the values, then their length words),
// runs the statement once and unbinds them. *processed gets the sets the
// driver processed.
SQLRETURN ExecuteArray(SlotState* slot, const InVar* vars, int count, int rows, SQLULEN* processed,
                       sqlca* ca) {
  *processed = 0;
  size_t n = static_cast<size_t>(count);
  std::vector<InValue> in(n * static_cast<size_t>(rows));
  std::vector<size_t> width(n, 1), offset(n);
  std::vector<SQLSMALLINT> digits(n, 0);
  for (int r = 0; r < rows; ++r) {
    for (size_t c = 0; c < n; ++c) {
      size_t at = static_cast<size_t>(r) * n + c;
      if (!DescribeInVar(vars[at], static_cast<int>(c) + 1, &in[at], ca)) return SQL_ERROR;
      if (vars[at].type != vars[c].type) {
        SetSqlca(ca, kSqlcodeHostVarType, "07006",
                 ("Input host variable " + std::to_string(c + 1) +
                  " changes its type within the parameter array")
                     .c_str());
        return SQL_ERROR;
      }
      size_t w = in[at].binding->text ? static_cast<size_t>(in[at].len) : FixedSize(vars[c].type);
      if (w > width[c]) width[c] = w;
      if (in[at].digits > digits[c]) digits[c] = in[at].digits;
    }
  }
  size_t row_size = 0;
  for (size_t c = 0; c < n; ++c) {
    offset[c] = row_size;
    row_size += Aligned(width[c]);
  }
  size_t ind_at = row_size;
  row_size += n * sizeof(SQLLEN);
  std::vector<char> buffer(row_size * static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    char* row = buffer.data() + static_cast<size_t>(r) * row_size;
    for (size_t c = 0; c < n; ++c) {
      size_t at = static_cast<size_t>(r) * n + c;
      SQLLEN ind = in[at].null ? SQL_NULL_DATA : in[at].len;
      if (!in[at].null) {
        size_t bytes =
            in[at].binding->text ? static_cast<size_t>(in[at].len) : FixedSize(vars[at].type);
        std::memcpy(row + offset[c], vars[at].data, bytes);
      }
      std::memcpy(row + ind_at + c * sizeof(SQLLEN), &ind, sizeof ind);
    }
  }
  SQLHSTMT h = slot->h;
  std::vector<SQLUSMALLINT> status(static_cast<size_t>(rows), SQL_PARAM_UNUSED);
  SQLRETURN rc = ::SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE,
                                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(row_size)), 0);
  if (SQL_SUCCEEDED(rc))
    rc = ::SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0);
  if (SQL_SUCCEEDED(rc)) rc = ::SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, status.data(), 0);
  if (SQL_SUCCEEDED(rc)) rc = ::SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, processed, 0);
  for (size_t c = 0; c < n && SQL_SUCCEEDED(rc); ++c) {
    const InBinding* b = in[c].binding;
    SQLULEN size = b->text ? static_cast<SQLULEN>(width[c]) : 0;
    rc = ::SQLBindParameter(h, static_cast<SQLUSMALLINT>(c + 1), SQL_PARAM_INPUT, b->c_type,
                            b->sql_type, size, digits[c], buffer.data() + offset[c],
                            static_cast<SQLLEN>(width[c]),
                            reinterpret_cast<SQLLEN*>(buffer.data() + ind_at + c * sizeof(SQLLEN)));
  }
  if (SQL_SUCCEEDED(rc)) rc = ::SQLExecute(h);
  SqlcaFromResult(StatementConnection(h), h, rc, ca);
  // A set the driver reports failed, or one it did not process, fails
  // the whole array: no set may be lost silently.
  if (SQL_SUCCEEDED(rc)) {
    int failed = -1;
    for (int r = 0; r < rows && failed < 0; ++r) {
      if (status[static_cast<size_t>(r)] == SQL_PARAM_ERROR) failed = r;
    }
    if (failed >= 0 || *processed != static_cast<SQLULEN>(rows)) {
      std::string text = failed >= 0 ? "Parameter set " + std::to_string(failed + 1) + " failed"
                                     : "The driver processed " + std::to_string(*processed) +
                                           " of " + std::to_string(rows) + " parameter sets";
      char state[6] = "HY000";
      if (ca->sqlwarn[0] == 'W') std::memcpy(state, ca->sqlstate, 5);
      SetSqlca(ca, kSqlcodeFailed, state, text.c_str());
      rc = SQL_ERROR;
    }
  }
  ::SQLFreeStmt(h, SQL_RESET_PARAMS);
  ::SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  ::SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  ::SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
  ::SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(SQL_PARAM_BIND_BY_COLUMN)), 0);
  return rc;
}

// A searched UPDATE or DELETE (these report 100 when no row was touched).
bool IsSearchedChange(const char* text) {
  std::vector<std::string_view> toks = SqlTokens(text);
  return !toks.empty() && (IEquals(toks[0], "UPDATE") || IEquals(toks[0], "DELETE"));
}

}  // namespace

void SetSqlca(sqlca* ca, int32_t code, const char* state, const char* message) {
  ClearSqlca(ca);
  ca->sqlcode = code;
  if (state != nullptr) {
    size_t n = std::strlen(state);
    std::memcpy(ca->sqlstate, state, n < 5 ? n : 5);
  }
  if (message != nullptr) {
    size_t n = std::strlen(message);
    if (n > sizeof ca->sqlerrmc) n = sizeof ca->sqlerrmc;
    std::memcpy(ca->sqlerrmc, message, n);
    ca->sqlerrml = static_cast<int16_t>(n);
  }
  std::memcpy(ca->sqlerrp, "KQ5ESQL ", 8);
  if (code > 0 && code != kSqlcodeNotFound) ca->sqlwarn[0] = 'W';
}

void SqlcaFromResult(SQLHDBC hdbc, SQLHSTMT hstmt, SQLRETURN rc, sqlca* ca) {
  if (rc == SQL_SUCCESS) {
    ClearSqlca(ca);
    return;
  }
  if (rc == SQL_NO_DATA) {
    SetSqlca(ca, kSqlcodeNotFound, "02000", nullptr);
    return;
  }
  Diagnostic d;
  bool have = hstmt != SQL_NULL_HSTMT ? ReadDiagnostic(SQL_HANDLE_STMT, hstmt, &d)
                                      : ReadDiagnostic(SQL_HANDLE_DBC, hdbc, &d);
  if (rc == SQL_SUCCESS_WITH_INFO) {
    ClearSqlca(ca);
    if (have) {
      ca->sqlwarn[0] = 'W';
      std::memcpy(ca->sqlstate, d.sqlstate, 5);
    }
    return;
  }
  if (!have) {
    SetSqlca(ca, kSqlcodeFailed, "HY000", "The database gave no diagnostics");
    return;
  }
  SetSqlca(ca, d.sqlcode < 0 ? d.sqlcode : kSqlcodeFailed, d.sqlstate, d.message.c_str());
}

void EsqlExecuteImmediate(SQLHDBC hdbc, const char* text, sqlca* ca) {
  if (text == nullptr) return Refuse(ca, "No statement text");
  TraceStatement(text);
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = kq5::SQLAllocStmt(hdbc, &h);
  if (!SQL_SUCCEEDED(rc)) return SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
  rc = kq5::SQLExecDirect(h, SqlChars(text), SQL_NTS);
  SqlcaFromResult(hdbc, h, rc, ca);
  if (SQL_SUCCEEDED(rc)) {
    SQLLEN rows = -1;
    if (SQL_SUCCEEDED(::SQLRowCount(h, &rows))) ca->sqlerrd[2] = static_cast<int32_t>(rows);
    if (rows == 0 && IsSearchedChange(text)) {
      SetSqlca(ca, kSqlcodeNotFound, "02000", nullptr);
    }
  }
  kq5::SQLFreeStmt(h, SQL_DROP);
}

void EsqlPrepare(SQLHDBC hdbc, int statement, const char* text, sqlca* ca) {
  SlotState* slot = Slot(hdbc, statement);
  if (slot == nullptr || text == nullptr) return Refuse(ca, "Invalid statement number or text");
  if (!ResetSlot(hdbc, slot, text, ca)) return;
  TraceStatement(text);
  SQLRETURN rc = kq5::SQLPrepare(slot->h, SqlChars(text), SQL_NTS);
  SqlcaFromResult(hdbc, slot->h, rc, ca);
}

void EsqlPrepareQuery(SQLHDBC hdbc, int statement, const char* text, QueryKeeping keeping,
                      sqlca* ca) {
  SlotState* slot = Slot(hdbc, statement);
  if (slot == nullptr || text == nullptr) return Refuse(ca, "Invalid statement number or text");
  if (keeping == QueryKeeping::kKept) {
    SQLHSTMT kept = EsqlTakeKept(hdbc, text);
    if (kept != SQL_NULL_HSTMT) {
      // Prepared and checked when it was first kept, with SQL_SUCCESS.
      ReleaseSlot(hdbc, slot);
      slot->h = kept;
      slot->keep = true;
      slot->text = text;
      TraceStatement(text);
      ClearSqlca(ca);
      return;
    }
  }
  if (!IsOneStatement(ConnectionDialect(hdbc), text)) {
    DropSlot(slot);
    SetSqlca(ca, kSqlcodeSyntax, "42601", "The statement text holds more than one statement");
    return;
  }
  if (!ResetSlot(hdbc, slot, text, ca)) return;
  TraceStatement(text);
  // Sent as written: the caller's text is in the connected database's own
  // language, and the dialect's rewrites are for the programs' templates.
  SQLRETURN rc = ::SQLPrepare(slot->h, SqlChars(text), SQL_NTS);
  SqlcaFromResult(hdbc, slot->h, rc, ca);
  if (!SQL_SUCCEEDED(rc)) return;
  bool clean = rc == SQL_SUCCESS;
  SQLSMALLINT columns = 0;
  rc = ::SQLNumResultCols(slot->h, &columns);
  if (!SQL_SUCCEEDED(rc)) return SqlcaFromResult(hdbc, slot->h, rc, ca);
  if (columns <= 0) {
    DropSlot(slot);
    SetSqlca(ca, kSqlcodeNotQuery, "07005", "The statement has no result columns");
    return;
  }
  slot->keep = keeping == QueryKeeping::kKept && clean;
}

void EsqlDescribe(SQLHDBC hdbc, int statement, int* columns, sqlca* ca) {
  SlotState* slot = Prepared(hdbc, statement, ca);
  if (slot == nullptr) return;
  SQLSMALLINT n = 0;
  SQLRETURN rc = ::SQLNumResultCols(slot->h, &n);
  SqlcaFromResult(hdbc, slot->h, rc, ca);
  *columns = SQL_SUCCEEDED(rc) ? n : 0;
}

void EsqlOpen(SQLHDBC hdbc, int statement, sqlca* ca) { EsqlOpen(hdbc, statement, nullptr, 0, ca); }

void EsqlOpen(SQLHDBC hdbc, int statement, const InVar* vars, int count, sqlca* ca) {
  SlotState* slot = Prepared(hdbc, statement, ca);
  if (slot == nullptr) return;
  slot->open = SQL_SUCCEEDED(ExecuteBound(slot, vars, count, ca));
}

void EsqlExecute(SQLHDBC hdbc, int statement, const InVar* vars, int count, sqlca* ca) {
  SlotState* slot = Prepared(hdbc, statement, ca);
  if (slot == nullptr) return;
  ::SQLFreeStmt(slot->h, SQL_CLOSE);
  slot->open = false;
  SQLRETURN rc = ExecuteBound(slot, vars, count, ca);
  if (SQL_SUCCEEDED(rc)) {
    SQLLEN rows = -1;
    if (SQL_SUCCEEDED(::SQLRowCount(slot->h, &rows))) ca->sqlerrd[2] = static_cast<int32_t>(rows);
    if (rows == 0 && IsSearchedChange(slot->text.c_str())) {
      SetSqlca(ca, kSqlcodeNotFound, "02000", nullptr);
    }
  }
  ::SQLFreeStmt(slot->h, SQL_CLOSE);
}

void EsqlExecuteArray(SQLHDBC hdbc, int statement, const InVar* vars, int count, int rows,
                      sqlca* ca) {
  SlotState* slot = Prepared(hdbc, statement, ca);
  if (slot == nullptr) return;
  if (count <= 0 || rows <= 0) return Refuse(ca, "Empty parameter array");
  ::SQLFreeStmt(slot->h, SQL_CLOSE);
  slot->open = false;
  SQLULEN processed = 0;
  ExecuteArray(slot, vars, count, rows, &processed, ca);
  ca->sqlerrd[2] = static_cast<int32_t>(processed);
  ::SQLFreeStmt(slot->h, SQL_CLOSE);
}

void EsqlFetch(SQLHDBC hdbc, int statement, HostVar* vars, int count, sqlca* ca) {
  SlotState* slot = Prepared(hdbc, statement, ca);
  if (slot == nullptr) return;
  SQLHSTMT h = slot->h;
  std::vector<SQLLEN> ind(static_cast<size_t>(count > 0 ? count : 0), 0);
  for (int i = 0; i < count; ++i) {
    SQLRETURN rc = ::SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, vars[i].data,
                                vars[i].size, &ind[static_cast<size_t>(i)]);
    if (!SQL_SUCCEEDED(rc)) return SqlcaFromResult(hdbc, h, rc, ca);
  }
  SQLRETURN rc = ::SQLFetch(h);
  SqlcaFromResult(hdbc, h, rc, ca);
  ::SQLFreeStmt(h, SQL_UNBIND);
  if (!SQL_SUCCEEDED(rc)) return;
  for (int i = 0; i < count; ++i) {
    bool null = ind[static_cast<size_t>(i)] == SQL_NULL_DATA;
    if (null && vars[i].size > 0) vars[i].data[0] = '\0';
    if (vars[i].indicator != nullptr) *vars[i].indicator = null ? -1 : 0;
  }
}

void EsqlClose(SQLHDBC hdbc, int statement, sqlca* ca) {
  SlotState* slot = Prepared(hdbc, statement, ca);
  if (slot == nullptr) return;
  SQLRETURN rc = ::SQLFreeStmt(slot->h, SQL_CLOSE);
  slot->open = false;
  SqlcaFromResult(hdbc, slot->h, rc, ca);
}

SQLHSTMT EsqlTakeCursor(SQLHDBC hdbc, int statement) {
  SlotState* slot = Slot(hdbc, statement);
  if (slot == nullptr || slot->h == SQL_NULL_HSTMT || !slot->open) return SQL_NULL_HSTMT;
  SQLHSTMT h = slot->h;
  if (slot->keep) {
    std::lock_guard<std::mutex> lock(SlotsMutex());
    Statements(hdbc).lent.push_back({slot->text, h});
  }
  *slot = SlotState{};
  return h;
}

void EsqlGiveBackCursor(SQLHDBC hdbc, SQLHSTMT cursor) {
  if (cursor == SQL_NULL_HSTMT) return;
  std::string text;
  bool lent = false;
  {
    std::lock_guard<std::mutex> lock(SlotsMutex());
    auto conn = AllSlots().find(hdbc);
    std::vector<KeptStatement>* out = conn == AllSlots().end() ? nullptr : &conn->second.lent;
    for (size_t i = 0; out != nullptr && i < out->size() && !lent; ++i) {
      if ((*out)[i].h != cursor) continue;
      text = std::move((*out)[i].text);
      out->erase(out->begin() + static_cast<std::ptrdiff_t>(i));
      lent = true;
    }
  }
  if (lent) {
    EsqlKeep(hdbc, text, cursor);
  } else {
    kq5::SQLFreeStmt(cursor, SQL_DROP);
  }
}

SQLHSTMT EsqlTakeKept(SQLHDBC hdbc, const std::string& text) {
  std::lock_guard<std::mutex> lock(SlotsMutex());
  auto conn = AllSlots().find(hdbc);
  if (conn == AllSlots().end()) return SQL_NULL_HSTMT;
  std::vector<KeptStatement>& kept = conn->second.kept;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    if (it->text != text) continue;
    SQLHSTMT h = it->h;
    kept.erase(std::next(it).base());
    return h;
  }
  return SQL_NULL_HSTMT;
}

void EsqlKeep(SQLHDBC hdbc, const std::string& text, SQLHSTMT h) {
  ClearStatement(h);
  SQLHSTMT dropped = SQL_NULL_HSTMT;
  {
    std::lock_guard<std::mutex> lock(SlotsMutex());
    std::vector<KeptStatement>& kept = Statements(hdbc).kept;
    kept.push_back({text, h});
    if (kept.size() > kMaxKeptStatements) {
      dropped = kept.front().h;
      kept.erase(kept.begin());
    }
  }
  if (dropped != SQL_NULL_HSTMT) kq5::SQLFreeStmt(dropped, SQL_DROP);
}

void EsqlCloseCursors(SQLHDBC hdbc) {
  for (int i = 0; i < kMaxEsqlStatements; ++i) {
    SlotState* slot = Slot(hdbc, i);
    if (slot->open) ::SQLFreeStmt(slot->h, SQL_CLOSE);
    slot->open = false;
  }
}

void EsqlCommit(SQLHDBC hdbc, sqlca* ca) {
  SQLRETURN rc = kq5::SQLTransact(SQL_NULL_HENV, hdbc, SQL_COMMIT);
  SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
}

void EsqlRollback(SQLHDBC hdbc, sqlca* ca) {
  SQLRETURN rc = kq5::SQLTransact(SQL_NULL_HENV, hdbc, SQL_ROLLBACK);
  SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
}

void EsqlRelease(SQLHDBC hdbc) {
  ConnStatements held;
  {
    std::lock_guard<std::mutex> lock(SlotsMutex());
    auto it = AllSlots().find(hdbc);
    if (it == AllSlots().end()) return;
    held = std::move(it->second);
    AllSlots().erase(it);
  }
  for (const SlotState& slot : held.slots) {
    if (slot.h != SQL_NULL_HSTMT) kq5::SQLFreeStmt(slot.h, SQL_DROP);
  }
  // A lent cursor is its holder's to free (EsqlGiveBackCursor frees it
  // once the connection no longer knows it).
  for (const KeptStatement& k : held.kept) kq5::SQLFreeStmt(k.h, SQL_DROP);
}

}  // namespace kq5
