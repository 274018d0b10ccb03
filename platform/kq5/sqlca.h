// The SQL communication area: the 136-byte record in which the embedded-SQL
// services, the bind and the stored procedures report the outcome of a
// statement. Layout (host byte order, no padding):
//
//   offset size field
//        0    8 sqlcaid   "SQLCA   "
//        8    4 sqlcabc   136
//       12    4 sqlcode   0 success, 100 no data, > 0 warning, < 0 error
//       16    2 sqlerrml  length of sqlerrmc
//       18   70 sqlerrmc  message tokens (the database's text here)
//       88    8 sqlerrp   product and module ("KQ5" and the service)
//       96   24 sqlerrd   six 32-bit diagnostics; [2] rows affected
//      120   11 sqlwarn   warning flags, [0] 'W' when any is set
//      131    5 sqlstate  SQLSTATE, not terminated
#ifndef KQ5_PLATFORM_KQ5_SQLCA_H_
#define KQ5_PLATFORM_KQ5_SQLCA_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kq5 {

struct sqlca {
  char sqlcaid[8];
  int32_t sqlcabc;
  int32_t sqlcode;
  int16_t sqlerrml;
  char sqlerrmc[70];
  char sqlerrp[8];
  int32_t sqlerrd[6];
  char sqlwarn[11];
  char sqlstate[5];
};

static_assert(sizeof(sqlca) == 136, "sqlca is 136 bytes");
static_assert(offsetof(sqlca, sqlcabc) == 8, "sqlcabc at 8");
static_assert(offsetof(sqlca, sqlcode) == 12, "sqlcode at 12");
static_assert(offsetof(sqlca, sqlerrml) == 16, "sqlerrml at 16");
static_assert(offsetof(sqlca, sqlerrmc) == 18, "sqlerrmc at 18");
static_assert(offsetof(sqlca, sqlerrp) == 88, "sqlerrp at 88");
static_assert(offsetof(sqlca, sqlerrd) == 96, "sqlerrd at 96");
static_assert(offsetof(sqlca, sqlwarn) == 120, "sqlwarn at 120");
static_assert(offsetof(sqlca, sqlstate) == 131, "sqlstate at 131");

// Clears the record and fills the identifier, the size and "00000" (inline:
// a procedure library uses it without the runtime's code).
inline void ClearSqlca(sqlca* ca) {
  std::memset(ca, 0, sizeof *ca);
  std::memcpy(ca->sqlcaid, "SQLCA   ", 8);
  ca->sqlcabc = static_cast<int32_t>(sizeof *ca);
  std::memcpy(ca->sqlstate, "00000", 5);
}

// Sets code, state (5 characters) and message (cut to 70 bytes) of a record.
void SetSqlca(sqlca* ca, int32_t code, const char* state, const char* message);

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_SQLCA_H_
