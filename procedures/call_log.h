// The diagnostic log of the search procedures. A procedure prints nothing:
// what goes wrong in a call is appended to the log of the index in the
// call's working directory.
//
// Log path: W/I.LOG (W the working directory, I the upper-cased index
// identifier, one separator between them unless W ends in one; a path
// that does not fit is refused, never cut). Step 6 of each call sets it,
// and the call keeps its own copy, through which it logs; the process keeps
// the last path set, under a lock, so that a failure before step 6 goes to
// the log of the previous call of the process. A call without a working
// directory sets an empty path. With an empty path, or one that cannot be
// opened, the block goes to "qvdiag.log" in the current directory; when
// neither opens, the block is dropped and the call goes on as it would.
// Every block is appended with the file opened for it alone (no symbolic
// link followed, no FIFO waited on, nothing but a regular file written) and
// written in one piece.
//
// Blocks:
//   header       "***************************************\n"
//                "***** qtsfpssp\t line N *****\nDate: D\n", N the block's
//                logging point, D the local time "%a %b %d %H:%M:%S %Y" in
//                the C locale (the day of the month zero-padded)
//   entry block  header, "************* Item: **************\n", the
//                text, "\n"
//   dump         header, then the call's state: parameters, numeric
//                ranges, hit counts, the final statement (callDump)
//   closing      an entry block with the returned SQLCA as the database
//                formats it (1024 bytes, lines of 80, catalogue kq5sql.mo)
// Every step that fails with a message writes an entry block with the text
// it put into the SQLCA; a failed call (SQLCODE other than 100) ends with
// the dump and the closing block. The traced procedures add status blocks
// (entry blocks of fixed texts), dumps, and in textSearch_t the row dump
// (no header) of each part's rows.
#ifndef KQ5_PROCEDURES_CALL_LOG_H_
#define KQ5_PROCEDURES_CALL_LOG_H_

#include <string>

#include "platform/kq5/sqlca.h"

struct SearchCall;

inline constexpr const char* kFallbackLogName = "qvdiag.log";
inline constexpr const char* kLogModule = "qtsfpssp";

// Logging points, one per step that logs (the numbers the headers print).
enum class LogPoint : int {
  kNotInCatalog = 101,
  kBadIdentifier = 102,
  kPathTooLong = 103,
  kNegativeStart = 104,
  kNoRowsWanted = 105,
  kEmptyTerm = 106,
  kInvalidCombination = 107,
  kTermLimits = 108,
  kCacheNotOpen = 109,
  kNoUniqueKey = 110,
  kNotConverted = 111,
  kParseError = 112,
  kItemSearch = 113,
  kTextSearch = 114,
  kReadResult = 115,  // reading the rows of an open result
  kCacheFault = 116,
  kStatementTooLong = 117,
  kPlaceholders = 118,
  kReleaseResult = 119,
  kUserExitMissing = 120,
  kBadDescriptor = 121,
  kEndDump = 122,
  kEndSqlca = 123,
  kOpenResult = 124,
  kValueFault = 125,
  kBadWorkDirectory = 128,
};

// The trace blocks of the traced procedures, one point each, in the order
// of the road.
enum class TracePoint : int {
  kParseStatus = 130,       // the part's text condition set
  kConditionDump = 131,     // its word counters allocated
  kAllocatedStatus = 132,   // about to run the text search
  kSearchedDump = 133,      // after the text search (or the item result taken)
  kRowsAllocatedDump = 134, // the rows allocated (before the test)
  kRowsClearedDump = 135,
  kResultOpenedDump = 136,
  kRowsReadDump = 137,
  kRowDump = 138,           // textSearch_t: the part's rows (no header)
  kBeforeSortDump = 139,    // textSearch_t: the order-number sort
  kAfterSortDump = 140,
  kRowsFoundDump = 141,     // rows found: two dumps in a row
  kRowsFoundDump2 = 142,
  kReferencesDump = 143,    // the row references built: two dumps in a row
  kReferencesDump2 = 144,
  kSearchedStatus = 145,    // the hits and tables allocated
  kBuiltStatus = 146,       // the cache closed
  kFinishDump = 147,
};

// Step 6: the call's log path (empty: none) becomes the process's.
void setCallLogPath(SearchCall& call, const char* path);

// An entry block with the failure's text.
void logEntry(const SearchCall& call, LogPoint point, const char* text);
// The end of a failed call: the dump and the closing block over the SQLCA
// the caller holds.
void logCallEnd(const SearchCall& call, const kq5::sqlca& returned);
// A trace block (traced procedures only; the row dump and the sort dumps
// only in textSearch_t).
void traceBlock(const SearchCall& call, TracePoint point);

// The header of a block.
std::string blockHeader(int point);
// The dump's body, from "************* Parameters **************\n" to
// "********* Error/Status Info ***********\n" and "\n\n".
std::string callDump(const SearchCall& call);

#endif  // KQ5_PROCEDURES_CALL_LOG_H_
