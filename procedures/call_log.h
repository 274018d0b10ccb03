// The diagnostic log of the search procedures, as the road of a call uses
// it: every step that fails with a message writes an entry block with the
// text it put into the SQLCA, from a logging point of its own; a failed
// call (SQLCODE other than 100) ends with the dump of its state and the
// closing block; the traced procedures add status and dump blocks.
//
// The blocks, the log path and the trace variants are written by the
// diagnostic log's module; here the calls are made at their places and do
// nothing more yet.
#ifndef KQ5_PROCEDURES_CALL_LOG_H_
#define KQ5_PROCEDURES_CALL_LOG_H_

struct SearchCall;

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
  kReadResult = 115,
  kCacheFault = 116,
  kStatementTooLong = 117,
  kPlaceholders = 118,
  kReleaseResult = 119,
  kUserExitMissing = 120,
};

// The trace blocks of the traced procedures.
enum class TraceBlock { kParseStatus, kAllocatedStatus, kSearchedStatus, kBuiltStatus, kDump, kRowDump };

// An entry block with the failure's text.
void logEntry(const SearchCall& call, LogPoint point, const char* text);
// The end of a failed call: the dump and the closing block.
void logCallEnd(const SearchCall& call);
// A trace block (traced procedures only).
void traceBlock(const SearchCall& call, TraceBlock block);

#endif  // KQ5_PROCEDURES_CALL_LOG_H_
