// The final statement of a search call: the rows of the window as the
// result set of one SELECT.
//
// Reference text. The statement is first written as the system's own
// dialect has it; that text counts against the 32700-byte limit and is
// what the diagnostic dump shows. Values stand in it as stored in the
// cache: character data with every single quote already doubled.
//
// First form (dataSource other than 1), for columns K and A of the cache:
//   select  K,A from (VALUES ('k1','a1'),('k2','a2')) as table ( K,A)
// and when the call ranks, with each hit's score formatted with "%f":
//   select RANKSCORE, K,A from (VALUES ('0.500000','k1','a1')) as table (RANKSCORE, K,A)
//
// Second form (dataSource 1): sqlStatement with its placeholders "%s"
// replaced in order (ranking: the rank list, then the key list; else the
// key list) and "%%" by "%"; every other character is copied. Key list:
// the keys separated by commas, between quotes for a CHAR or VARCHAR key.
// Rank list: " JOIN (VALUES('k1',0.500000),('k2',0.250000)) AS TABLE
// (JOINID,RSCORE) ON JOINID = ", whose comparison the text behind its
// placeholder completes.
//
// Limits (message 7301): a value that would take the statement to 32700
// bytes while the rows are added (first form), or a statement whose
// sqlStatement and lists reach 32700 bytes (second form), stops the build
// before the statement is recorded; a complete statement of 32700 bytes or
// more is recorded and refused. The lists are growable text, so nothing is
// written beyond a buffer whatever the limits count.
//
// What is sent. Neither SQLite nor PostgreSQL reads "as table (...)", and
// values are never pasted into a statement: the text sent is rendered from
// the same pieces for the connected dialect (NamedValuesTable, dialect.h),
// with one parameter marker for every value, key and score, and the values
// bound in marker order: cached values and the scores of the first form as
// VARCHAR (un-doubled), keys with the SQL type of the key column (numbers
// as numbers), the scores of the rank list as DECIMAL. Cached column names
// that are not plain names are delimited. The caller's sqlStatement is
// copied unchanged apart from its placeholders and is never used as a
// format; one with more or fewer placeholders than lists is refused
// (message 7305).
//
// Numbers are formatted and read independently of the process locale.
#ifndef KQ5_PROCEDURES_RESULT_STATEMENT_H_
#define KQ5_PROCEDURES_RESULT_STATEMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/shm_layout.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/sqlda.h"
#include "procedures/hit_list.h"

inline constexpr size_t kStatementLimit = 32700;
// The name of the derived table of the text sent.
inline constexpr const char* kValuesAlias = "QTSVALUES";

// A bound value: its type (sqlda.h) and the bytes of its descriptor entry
// (numbers in host order; text NUL-terminated; VARCHAR with its 16-bit
// length in front).
struct BoundValue {
  int16_t type;
  int16_t length;  // the entry's sqllen
  std::string data;
};

struct ResultStatement {
  std::string text;     // the reference text
  uint16_t length = 0;  // recorded once the statement is complete
  std::string sent;     // the text for the connected dialect
  std::vector<BoundValue> binds;
  int32_t placeholders_found = 0;
  int32_t placeholders_needed = 0;
};

enum class StatementResult {
  kOk,
  kTooLong,       // 7301
  kCacheFault,    // 7300: a value outside its data area, or one not mapped
  kPlaceholders,  // 7305
};

struct StatementInput {
  const ShmSegmentSet* cache;
  bool ranks;
  bool from_caller;  // dataSource 1
  std::string_view sql_statement;
  kq5::Dialect dialect;
};

StatementResult buildResultStatement(const StatementInput& input, const std::vector<WindowHit>& window,
                                     ResultStatement* out);

// The score text "%f" of a float, in any locale.
std::string scoreText(float score);

// A descriptor area over the bound values (valid while `binds` and
// `indicators` live): one entry per value, indicator 0.
std::vector<unsigned char> bindSqlda(const std::vector<BoundValue>& binds, std::vector<int16_t>* indicators);

#endif  // KQ5_PROCEDURES_RESULT_STATEMENT_H_
