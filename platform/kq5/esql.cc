#include "platform/kq5/esql.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kq5/cli.h"

namespace kq5 {

namespace {

using Slots = std::array<SQLHSTMT, kMaxEsqlStatements>;

std::mutex& SlotsMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
std::map<SQLHDBC, Slots>& AllSlots() {
  static auto* m = new std::map<SQLHDBC, Slots>();
  return *m;
}

SQLHSTMT* Slot(SQLHDBC hdbc, int statement) {
  if (statement < 0 || statement >= kMaxEsqlStatements) return nullptr;
  std::lock_guard<std::mutex> lock(SlotsMutex());
  auto it = AllSlots().find(hdbc);
  if (it == AllSlots().end()) {
    Slots empty;
    empty.fill(SQL_NULL_HSTMT);
    it = AllSlots().emplace(hdbc, empty).first;
  }
  return &it->second[static_cast<size_t>(statement)];
}

void Refuse(sqlca* ca, const char* what) {
  SetSqlca(ca, -1, "HY009", what);
}

// A searched UPDATE or DELETE (these report 100 when no row was touched).
bool IsSearchedChange(const char* text) {
  std::vector<std::string_view> toks = SqlTokens(text);
  return !toks.empty() && (IEquals(toks[0], "UPDATE") || IEquals(toks[0], "DELETE"));
}

}  // namespace

void ClearSqlca(sqlca* ca) {
  std::memset(ca, 0, sizeof *ca);
  std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
  ca->sqlcabc = static_cast<int32_t>(sizeof *ca);
  std::memcpy(ca->sqlstate, "00000", 5);
}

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
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = kq5::SQLAllocStmt(hdbc, &h);
  if (!SQL_SUCCEEDED(rc)) return SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
  rc = kq5::SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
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
  SQLHSTMT* slot = Slot(hdbc, statement);
  if (slot == nullptr || text == nullptr) return Refuse(ca, "Invalid statement number or text");
  if (*slot == SQL_NULL_HSTMT) {
    SQLRETURN rc = kq5::SQLAllocStmt(hdbc, slot);
    if (!SQL_SUCCEEDED(rc)) {
      *slot = SQL_NULL_HSTMT;
      return SqlcaFromResult(hdbc, SQL_NULL_HSTMT, rc, ca);
    }
  } else {
    ::SQLFreeStmt(*slot, SQL_CLOSE);
    ::SQLFreeStmt(*slot, SQL_UNBIND);
  }
  SQLRETURN rc = kq5::SQLPrepare(*slot, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)), SQL_NTS);
  SqlcaFromResult(hdbc, *slot, rc, ca);
}

void EsqlDescribe(SQLHDBC hdbc, int statement, int* columns, sqlca* ca) {
  SQLHSTMT* slot = Slot(hdbc, statement);
  if (slot == nullptr || *slot == SQL_NULL_HSTMT) return Refuse(ca, "Statement not prepared");
  SQLSMALLINT n = 0;
  SQLRETURN rc = ::SQLNumResultCols(*slot, &n);
  SqlcaFromResult(hdbc, *slot, rc, ca);
  *columns = SQL_SUCCEEDED(rc) ? n : 0;
}

void EsqlOpen(SQLHDBC hdbc, int statement, sqlca* ca) {
  SQLHSTMT* slot = Slot(hdbc, statement);
  if (slot == nullptr || *slot == SQL_NULL_HSTMT) return Refuse(ca, "Statement not prepared");
  SQLRETURN rc = ::SQLExecute(*slot);
  SqlcaFromResult(hdbc, *slot, rc, ca);
}

void EsqlFetch(SQLHDBC hdbc, int statement, HostVar* vars, int count, sqlca* ca) {
  SQLHSTMT* slot = Slot(hdbc, statement);
  if (slot == nullptr || *slot == SQL_NULL_HSTMT) return Refuse(ca, "Statement not prepared");
  std::vector<SQLLEN> ind(static_cast<size_t>(count > 0 ? count : 0), 0);
  for (int i = 0; i < count; ++i) {
    SQLRETURN rc = ::SQLBindCol(*slot, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, vars[i].data,
                                vars[i].size, &ind[static_cast<size_t>(i)]);
    if (!SQL_SUCCEEDED(rc)) return SqlcaFromResult(hdbc, *slot, rc, ca);
  }
  SQLRETURN rc = ::SQLFetch(*slot);
  SqlcaFromResult(hdbc, *slot, rc, ca);
  ::SQLFreeStmt(*slot, SQL_UNBIND);
  if (!SQL_SUCCEEDED(rc)) return;
  for (int i = 0; i < count; ++i) {
    bool null = ind[static_cast<size_t>(i)] == SQL_NULL_DATA;
    if (null && vars[i].size > 0) vars[i].data[0] = '\0';
    if (vars[i].indicator != nullptr) *vars[i].indicator = null ? -1 : 0;
  }
}

void EsqlClose(SQLHDBC hdbc, int statement, sqlca* ca) {
  SQLHSTMT* slot = Slot(hdbc, statement);
  if (slot == nullptr || *slot == SQL_NULL_HSTMT) return Refuse(ca, "Statement not prepared");
  SQLRETURN rc = ::SQLFreeStmt(*slot, SQL_CLOSE);
  SqlcaFromResult(hdbc, *slot, rc, ca);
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
  Slots slots;
  {
    std::lock_guard<std::mutex> lock(SlotsMutex());
    auto it = AllSlots().find(hdbc);
    if (it == AllSlots().end()) return;
    slots = it->second;
    AllSlots().erase(it);
  }
  for (SQLHSTMT h : slots) {
    if (h != SQL_NULL_HSTMT) kq5::SQLFreeStmt(h, SQL_DROP);
  }
}

}  // namespace kq5
