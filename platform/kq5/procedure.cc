/*
 * Forwards a procedure's statement calls to the embedded-SQL runtime, on the connection bound to
 * the calling thread. The host has to bind that connection before it enters the procedure, since
 * the calls carry no handle. A statement call does nothing when its SQLCA is null, as it could
 * report nothing; without a connection it fills the SQLCA and stops. Open and fetch first turn the
 * descriptor area into the runtime's host variables, which point into the caller's storage.
 */
#include "platform/kq5/procedure.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/esql.h"

namespace kq5 {

namespace {

// Each thread starts with no connection, so a binding made on one thread does not serve calls made
// on another. The handle is borrowed: nothing here frees it.
thread_local SQLHDBC t_connection = SQL_NULL_HDBC;

// The calling thread's connection, or none after refusing the call.
SQLHDBC Connection(sqlca* ca) {
  if (t_connection == SQL_NULL_HDBC) {
    SetSqlca(ca, kSqlcodeNoConnection, "08003", "No connection: the call runs outside a procedure host");
  }
  return t_connection;
}

// The input host variables of a descriptor area.
std::vector<InVar> InVars(const sqlda* in) {
  std::vector<InVar> vars;
  int n = in == nullptr ? 0 : in->sqld;
  for (int i = 0; i < n; ++i) {
    const sqlvar& v = in->sqlvar[i];
    // Numeric types keep these values as they are. The data and indicator pointers are the
    // descriptor's own, so its storage must outlive the use of the result.
    InVar iv{v.sqltype, v.sqldata, SQL_NTS, v.sqlind};
    bool null = v.sqlind != nullptr && *v.sqlind < 0;
    if (v.sqltype == kSqlTypeVarchar && v.sqldata != nullptr && !null) {
      // A VARCHAR starts with a two-byte length, copied out because the data may not be aligned
      // for a uint16_t; the characters follow it.
      uint16_t len = 0;
      std::memcpy(&len, v.sqldata, sizeof len);
      iv.data = v.sqldata + 2;
      // The stored length is cut to the declared one: a prefix of 10 in a VARCHAR(8) binds 8
      // bytes.
      iv.length = len <= static_cast<uint16_t>(v.sqllen) ? len : static_cast<uint16_t>(v.sqllen);
    } else if (v.sqltype == kSqlTypeChar || v.sqltype == kSqlTypeDecimal ||
               v.sqltype == kSqlTypeDate || v.sqltype == kSqlTypeTime ||
               v.sqltype == kSqlTypeTimestamp) {
      // A text that fills its field needs no NUL: "ab" and a NUL in a CHAR(5) gives 2, five
      // characters without one give 5. The data of a NULL is not read.
      iv.length = v.sqldata == nullptr || null
                      ? 0
                      : static_cast<SQLLEN>(strnlen(v.sqldata, static_cast<size_t>(v.sqllen)));
    }
    vars.push_back(iv);
  }
  return vars;
}

}  // namespace

void BindProcedureConnection(SQLHDBC hdbc) { t_connection = hdbc; }

SQLHDBC ProcedureConnection() { return t_connection; }

}  // namespace kq5

using kq5::sqlca;
using kq5::sqlda;

KQ5_PROCEDURE_API void kq5EsqlPrepare(int32_t statement, const char* text, sqlca* ca) {
  if (ca == nullptr) return;
  SQLHDBC hdbc = kq5::Connection(ca);
  if (hdbc != SQL_NULL_HDBC) kq5::EsqlPrepare(hdbc, statement, text, ca);
}

KQ5_PROCEDURE_API void kq5EsqlPrepareQuery(int32_t statement, const char* text, sqlca* ca) {
  if (ca == nullptr) return;
  SQLHDBC hdbc = kq5::Connection(ca);
  if (hdbc != SQL_NULL_HDBC)
    kq5::EsqlPrepareQuery(hdbc, statement, text, kq5::QueryKeeping::kNotKept, ca);
}

KQ5_PROCEDURE_API void kq5EsqlPrepareKeptQuery(int32_t statement, const char* text, sqlca* ca) {
  if (ca == nullptr) return;
  SQLHDBC hdbc = kq5::Connection(ca);
  if (hdbc != SQL_NULL_HDBC)
    kq5::EsqlPrepareQuery(hdbc, statement, text, kq5::QueryKeeping::kKept, ca);
}

KQ5_PROCEDURE_API void kq5EsqlOpen(int32_t statement, const sqlda* in, sqlca* ca) {
  if (ca == nullptr) return;
  SQLHDBC hdbc = kq5::Connection(ca);
  if (hdbc == SQL_NULL_HDBC) return;
  std::vector<kq5::InVar> vars = kq5::InVars(in);
  kq5::EsqlOpen(hdbc, statement, vars.data(), static_cast<int>(vars.size()), ca);
}

KQ5_PROCEDURE_API void kq5EsqlFetch(int32_t statement, const sqlda* out, sqlca* ca) {
  if (ca == nullptr) return;
  SQLHDBC hdbc = kq5::Connection(ca);
  if (hdbc == SQL_NULL_HDBC) return;
  std::vector<kq5::HostVar> vars;
  int n = out == nullptr ? 0 : out->sqld;
  for (int i = 0; i < n; ++i) {
    const kq5::sqlvar& v = out->sqlvar[i];
    // All entries are checked before the fetch, so a refusal leaves the cursor on its row and the
    // buffers unwritten.
    if (v.sqltype != kq5::kSqlTypeChar || v.sqldata == nullptr || v.sqllen < 0) {
      kq5::SetSqlca(ca, kq5::kSqlcodeHostVarType, "07006",
                    ("Output host variable " + std::to_string(i + 1) + " is not CHAR").c_str());
      return;
    }
    // The extra byte is for the NUL: a CHAR(10) offers 11 bytes.
    vars.push_back({v.sqldata, static_cast<SQLLEN>(v.sqllen) + 1, v.sqlind});
  }
  kq5::EsqlFetch(hdbc, statement, vars.data(), n, ca);
}

KQ5_PROCEDURE_API void kq5EsqlClose(int32_t statement, sqlca* ca) {
  if (ca == nullptr) return;
  SQLHDBC hdbc = kq5::Connection(ca);
  if (hdbc != SQL_NULL_HDBC) kq5::EsqlClose(hdbc, statement, ca);
}

KQ5_PROCEDURE_API int32_t kq5EsqlDialect(void) {
  SQLHDBC hdbc = kq5::ProcedureConnection();
  kq5::Dialect dialect = hdbc == SQL_NULL_HDBC ? kq5::Dialect::kOther : kq5::ConnectionDialect(hdbc);
  return static_cast<int32_t>(dialect);
}
