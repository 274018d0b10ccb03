// The SQL descriptor area: one entry (sqlvar) per parameter of a procedure
// call or per host variable of an embedded-SQL statement, in their order.
// An in-memory record (native pointers), standard-layout like the SQLCA.
//
//   header   sqldaid "SQLDA   ", sqldabc its size in bytes (SqldaSize),
//            sqln entries allocated, sqld entries used
//   sqlvar   sqltype  one of the type codes below
//            sqllen   INTEGER 4 (SMALLINT 2, BIGINT 8, DOUBLE 8); CHAR the
//                     declared length; VARCHAR the maximum length
//            sqldata  the value: a number in host byte order; a CHAR as its
//                     bytes, ending at a NUL byte or at sqllen; a VARCHAR as
//                     a 16-bit length (host order) followed by the bytes
//            sqlind   a 16-bit indicator: -1 the value is NULL
//
// The type codes are those of the call-level interface's SQL types, so
// that a column's described type and a descriptor entry's type compare.
#ifndef KQ5_PLATFORM_KQ5_SQLDA_H_
#define KQ5_PLATFORM_KQ5_SQLDA_H_

#include <cstddef>
#include <cstdint>

namespace kq5 {

inline constexpr int16_t kSqlTypeChar = 1;
inline constexpr int16_t kSqlTypeDecimal = 3;  // text, "-12.50"
inline constexpr int16_t kSqlTypeInteger = 4;
inline constexpr int16_t kSqlTypeSmallint = 5;
inline constexpr int16_t kSqlTypeDouble = 8;
inline constexpr int16_t kSqlTypeVarchar = 12;
inline constexpr int16_t kSqlTypeDate = 91;       // text, "2024-01-02"
inline constexpr int16_t kSqlTypeTime = 92;       // text, "10:00:00"
inline constexpr int16_t kSqlTypeTimestamp = 93;  // text, "2024-01-02 10:00:00.123"
inline constexpr int16_t kSqlTypeBigint = -5;

// The indicator of a NULL value.
inline constexpr int16_t kSqlIndNull = -1;

struct sqlvar {
  int16_t sqltype;
  int16_t sqllen;
  char* sqldata;
  int16_t* sqlind;
};

struct sqlda {
  char sqldaid[8];
  int32_t sqldabc;
  int16_t sqln;
  int16_t sqld;
  kq5::sqlvar sqlvar[1];  // sqln entries in the storage SqldaSize gives
};

static_assert(offsetof(sqlda, sqldabc) == 8, "sqldabc at 8");
static_assert(offsetof(sqlda, sqln) == 12, "sqln at 12");
static_assert(offsetof(sqlda, sqld) == 14, "sqld at 14");
static_assert(offsetof(sqlda, sqlvar) == 16, "sqlvar at 16");

// The bytes of a descriptor area of n entries.
constexpr size_t SqldaSize(int n) {
  return offsetof(sqlda, sqlvar) + static_cast<size_t>(n > 0 ? n : 1) * sizeof(sqlvar);
}

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_SQLDA_H_
