// What the incremental update and its log and React tables share: the
// result codes and their messages, the process-wide record of the last SQL
// error, the catalogue values of one index read through embedded SQL, and
// the text functions.
//
// Result codes (printIiuError prints message 7603 minus the code, layout 3):
//    3  the index is not incremental            7600, token 1 the index id
//    2  nothing left to do after the collapse   7601
//    1  the log is empty                        7602
//    0  success                                 (none)
//   -2  the key is not unique                   7605
//   -3  no index directory in the catalogue     7606
//   -4  no temporary directory in the catalogue 7607
//   -5  no room in the cache                    7608
//   -7  a data area is not mapped               7610
//  -10  no memory                               7613
//  -11  an engine call failed                   7614
//  -12  an SQL statement failed                 7615 with the last SQL error
//  -13  the cache cannot be opened for writing  7616
// After any other negative code, 7615 follows when the last SQL error holds
// an SQLCODE.
//
// The embedded-SQL statements of the program run on the command's own
// connection (the context's), in numbered slots of that connection; the
// identifier and every value are bound as input host variables.
#ifndef KQ5_ADMIN_INCREMENTAL_UPDATE_H_
#define KQ5_ADMIN_INCREMENTAL_UPDATE_H_

#include <sql.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/msg/message_names.h"
#include "common/cli_calls.h"
#include "platform/kq5/esql.h"
#include "platform/kq5/sqlca.h"

inline constexpr int kIiuNotIncremental = 3;
inline constexpr int kIiuNothingLeft = 2;
inline constexpr int kIiuLogEmpty = 1;
inline constexpr int kIiuOk = 0;
inline constexpr int kIiuKeyNotUnique = -2;
inline constexpr int kIiuNoIndexDir = -3;
inline constexpr int kIiuNoTempDir = -4;
inline constexpr int kIiuNoRoom = -5;
inline constexpr int kIiuNotMapped = -7;
inline constexpr int kIiuNoMemory = -10;
inline constexpr int kIiuEngineFailed = -11;
inline constexpr int kIiuSqlFailed = -12;
inline constexpr int kIiuNotWritable = -13;

// Message of result code c: kMsgIiuBase - c.
inline constexpr int kMsgIiuBase = 7603;

// The last failed statement: its SQLCODE (0: none recorded), the state
// text (the SQLSTATE, and ", " with the database's text for it when there
// is one; "None" without a state) and the database's message.
inline constexpr size_t kLastSqlTextSize = 1025;
struct LastSqlError {
  int32_t sqlcode;
  char state[kLastSqlTextSize];
  char message[kLastSqlTextSize];
};
const LastSqlError& lastSqlError();
void clearLastSqlError();
// Puts back a record saved before (the first of several failures).
void setLastSqlError(const LastSqlError& error);

// Fills the record from the first diagnostic of a call-level statement
// (or, without one, of the connection); the state text is tried from the
// SQLSTATE given, then from "SQLSTATE=" in the message. Prints nothing.
void saveCliError(SQLHDBC hdbc, SQLHSTMT hstmt);
// Fills the record from an embedded statement's SQLCA: the state's text,
// or "(n)" with the text function's result n after the state; the message
// formatted from the SQLCA with the catalogue "kq5sql.mo". Prints nothing.
void saveSqlcaError(const kq5::sqlca* ca);

// Prints the message of a result code (nothing for 0) and, after a
// negative code other than -12, 7615 when an SQLCODE is recorded.
void printIiuError(int code, const char* index_id);

// The embedded-SQL statement slots the program uses on its connection.
inline constexpr int kEsqlSingleValue = 1;
inline constexpr int kEsqlReactRow = 2;

// A statement that ends in "IN ", run for many numbers with few round
// trips: prepareInList prepares `head` followed by a list of kInListSize
// markers (and `tail`, when given) in `slot`; execInList executes it once
// per kInListSize of the `count` values (a shorter last block repeats its
// first value), with the `lead_count` host variables of `lead` before the
// values and, with `bounds`, the smallest and the largest value of the
// block after them (for a tail "AND column BETWEEN ? AND ?", which lets a
// planner without statistics of the table estimate the rows of the list
// as few), and adds up the rows affected into *rows. The values are bound
// as BIGINT. Each gives 0 or the negative SQLCODE of the failing
// statement (its SQLCA recorded with saveSqlcaError; nothing rolled back).
inline constexpr size_t kInListSize = 500;
int prepareInList(CliContext* ctx, int slot, const std::string& head, const char* tail = nullptr);
int execInList(CliContext* ctx, int slot, const kq5::InVar* lead, int lead_count,
               const int64_t* values, size_t count, int64_t* rows, bool bounds = false);
// execSqlSingleValue: which 1 reads DIRECTORY, 0 TEMPDIRECTORY of the
// index's FPCOLUMN row into output (kSingleValueSize bytes). Returns
// output, or none when the row or the value is missing, the value does
// not fit or the statement failed (the SQLCA recorded with saveSqlcaError).
inline constexpr int kSingleValueDirectory = 1;
inline constexpr int kSingleValueTempDirectory = 0;
inline constexpr size_t kSingleValueSize = 129;
char* execSqlSingleValue(CliContext* ctx, const char* index_id, char* output, int which);

// The marker path of the index (its directory from the catalogue, a
// separator when it has none, the identifier upper-cased, ".SHM") into
// marker_path (cap bytes): false when there is no directory or the path
// does not fit.
bool shmMarkerPath(CliContext* ctx, const char* index_id, char* marker_path, size_t cap);

// Removes leading and trailing white space in place.
void trimBlanks(char* text);
// *out = text with every single quote doubled; false (out untouched) when
// the text holds no quote.
bool doubleQuotes(std::string_view text, std::string* out);
// The text with every doubled single quote made one again.
std::string undoubleQuotes(std::string_view text);
// The base table of a load statement: the word after FROM (the first FROM
// standing as a word of its own) up to the next blank; empty when none.
std::string tableFromSelect(std::string_view select_text);

#endif  // KQ5_ADMIN_INCREMENTAL_UPDATE_H_
