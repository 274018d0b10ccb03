// A procedure library for the procedure host's tests (parameter style
// KQ5DARI). Its entries:
//   echo    leaves a result set of its descriptor entries (POS, TYPE, LEN,
//           IND, VAL: the value as text, NULL for indicator -1; NZ: the
//           non-zero bytes of its buffer, 4, LEN + 1 or 2 + LEN + 1), then
//           writes every entry: INTEGER 100 + position, CHAR and VARCHAR
//           "out<position>", the indicator the position
//   query   prepares and opens its first entry (VARCHAR) as statement 1
//   lookup  reads V of KQ5QV.T2 for the key in its first entry, bound as
//           a parameter of statement 2, into its second (VARCHAR)
//   shout   prints to standard output
//   fail    sets SQLCODE -438 with a message and the byte 0xFF behind it
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kq5/dialect.h"
#include "platform/kq5/procedure.h"

namespace {

using kq5::sqlca;
using kq5::sqlda;
using kq5::sqlvar;

std::string Literal(const std::string& v) {
  std::string out = "'";
  for (char c : v) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

std::string Value(const sqlvar& v) {
  if (v.sqltype == kq5::kSqlTypeInteger) {
    int32_t n = 0;
    std::memcpy(&n, v.sqldata, sizeof n);
    return std::to_string(n);
  }
  if (v.sqltype == kq5::kSqlTypeVarchar) {
    uint16_t len = 0;
    std::memcpy(&len, v.sqldata, sizeof len);
    return std::string(v.sqldata + 2, len);
  }
  return std::string(v.sqldata, strnlen(v.sqldata, static_cast<size_t>(v.sqllen) + 1));
}

void SetText(sqlvar* v, const std::string& text) {
  if (v->sqltype == kq5::kSqlTypeVarchar) {
    uint16_t len = static_cast<uint16_t>(text.size());
    std::memcpy(v->sqldata, &len, sizeof len);
    std::memcpy(v->sqldata + 2, text.data(), text.size());
    v->sqldata[2 + text.size()] = '\0';
  } else {
    std::memcpy(v->sqldata, text.data(), text.size());
    v->sqldata[text.size()] = '\0';
  }
}

// The bytes of an entry's buffer that are not zero.
int NonZero(const sqlvar& v) {
  size_t size = v.sqltype == kq5::kSqlTypeInteger ? 4
                : v.sqltype == kq5::kSqlTypeChar  ? static_cast<size_t>(v.sqllen) + 1
                                                  : static_cast<size_t>(v.sqllen) + 3;
  int n = 0;
  for (size_t i = 0; i < size; ++i) n += v.sqldata[i] != 0;
  return n;
}

}  // namespace

KQ5_PROCEDURE_API int echo(void*, void*, sqlda* da, sqlca* ca) {
  std::string stmt;
  for (int i = 0; i < da->sqld; ++i) {
    const sqlvar& v = da->sqlvar[i];
    std::string value = *v.sqlind < 0 ? "NULL" : Literal(Value(v));
    stmt += i == 0 ? "SELECT " + std::to_string(i) + " AS POS, " + std::to_string(v.sqltype) +
                         " AS TYPE, " + std::to_string(v.sqllen) + " AS LEN, " +
                         std::to_string(*v.sqlind) + " AS IND, " + value + " AS VAL, " +
                         std::to_string(NonZero(v)) + " AS NZ"
                   : " UNION ALL SELECT " + std::to_string(i) + ", " + std::to_string(v.sqltype) +
                         ", " + std::to_string(v.sqllen) + ", " + std::to_string(*v.sqlind) +
                         ", " + value + ", " + std::to_string(NonZero(v));
  }
  stmt += " ORDER BY 1";
  kq5EsqlPrepareQuery(1, stmt.c_str(), ca);
  if (ca->sqlcode >= 0) kq5EsqlOpen(1, nullptr, ca);
  for (int i = 0; i < da->sqld; ++i) {
    sqlvar* v = &da->sqlvar[i];
    if (v->sqltype == kq5::kSqlTypeInteger) {
      int32_t n = 100 + i;
      std::memcpy(v->sqldata, &n, sizeof n);
    } else {
      SetText(v, "out" + std::to_string(i));
    }
    *v->sqlind = static_cast<int16_t>(i);
  }
  return 2;
}

KQ5_PROCEDURE_API int query(void*, void*, sqlda* da, sqlca* ca) {
  std::string text = Value(da->sqlvar[0]);
  kq5EsqlPrepareQuery(1, text.c_str(), ca);
  if (ca->sqlcode >= 0) kq5EsqlOpen(1, nullptr, ca);
  return 2;
}

// A query text of the procedure's own, kept prepared between calls: the
// value passed, bound as its one parameter.
KQ5_PROCEDURE_API int kept(void*, void*, sqlda* da, sqlca* ca) {
  bool postgres = kq5EsqlDialect() == static_cast<int32_t>(kq5::Dialect::kPostgres);
  kq5EsqlPrepareKeptQuery(1, postgres ? "SELECT CAST(? AS VARCHAR) AS V" : "SELECT ? AS V", ca);
  if (ca->sqlcode >= 0) kq5EsqlOpen(1, da, ca);
  return 2;
}

KQ5_PROCEDURE_API int lookup(void*, void*, sqlda* da, sqlca* ca) {
  kq5EsqlPrepare(2, "SELECT V FROM KQ5QV.T2 WHERE K = ? FOR READ ONLY", ca);
  if (ca->sqlcode < 0) return 2;
  // The key entry is bound as it was passed.
  struct {
    sqlda head;
  } in;
  std::memcpy(in.head.sqldaid, "SQLDA   ", 8);
  in.head.sqldabc = static_cast<int32_t>(kq5::SqldaSize(1));
  in.head.sqln = in.head.sqld = 1;
  in.head.sqlvar[0] = da->sqlvar[0];
  kq5EsqlOpen(2, &in.head, ca);
  if (ca->sqlcode < 0) return 2;
  char value[129] = {0};
  int16_t ind = 0;
  sqlda out = in.head;
  out.sqlvar[0] = {kq5::kSqlTypeChar, 128, value, &ind};
  kq5EsqlFetch(2, &out, ca);
  sqlca closed;
  kq5EsqlClose(2, &closed);
  if (ca->sqlcode == 0) {
    SetText(&da->sqlvar[1], value);
    *da->sqlvar[1].sqlind = ind;
  }
  return 2;
}

KQ5_PROCEDURE_API int shout(void*, void*, sqlda*, sqlca*) {
  std::printf("shout from the procedure\n");
  std::fflush(stdout);
  const char line[] = "shout through descriptor 1\n";
  ssize_t n = ::write(1, line, sizeof line - 1);
  (void)n;
  return 2;
}

KQ5_PROCEDURE_API int fail(void*, void*, sqlda*, sqlca* ca) {
  const char text[] = "QTS7303N The test procedure failed";
  ca->sqlcode = -438;
  ca->sqlerrml = static_cast<int16_t>(sizeof text - 1);
  std::memcpy(ca->sqlerrmc, text, sizeof text - 1);
  ca->sqlerrmc[sizeof text - 1] = static_cast<char>(0xFF);
  return 2;
}
