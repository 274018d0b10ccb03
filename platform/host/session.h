// One connection of the procedure host and the calls made on it.
//
// A call looks its procedure up in the registry (registry.h), builds the
// descriptor area from the registered parameters and the CALL's
// arguments, loads the procedure's library, calls the entry with the
// thread bound to this connection (procedure.h) and renders what a
// database returns to its application:
//
//   return=2
//   sqlcode=0 sqlstate="00000" sqlerrml=0 sqlerrmc="" after=\x00
//   out NAME=VALUE ind=N          one line per OUT and INOUT parameter
//   resultset: none               or "resultset: N rows", the column
//                                 names, then the rows, tab-separated
//   elapsed_ms=1.234              with timing
//
// Texts are shown with every byte below 0x20, 0x7f and '\' escaped (\xHH,
// \\), and '"' as \" between quotes; bytes from 0x80 on as they are. An
// output parameter whose indicator is negative shows as NULL; a NULL in a
// result row as \N. `after` is the byte behind the message text (at
// offset 18 + sqlerrml of the SQLCA; none when sqlerrml lies outside 0 to
// 70). When any warning flag of the SQLCA is set, the line ends with
// ` sqlwarn="W      W   "`: the eleven flags, one not set shown as a
// blank.
//
// The call commits when its SQLCODE is not negative and its result set was
// read whole, and rolls back otherwise.
#ifndef KQ5_PLATFORM_HOST_SESSION_H_
#define KQ5_PLATFORM_HOST_SESSION_H_

#include <sql.h>

#include <map>
#include <string>
#include <vector>

#include "platform/kq5/registry.h"

namespace kq5host {

// Exit statuses: every call made with SQLCODE >= 0, a call with a negative
// SQLCODE, a call that could not be made.
inline constexpr int kCallOk = 0;
inline constexpr int kCallSqlError = 1;
inline constexpr int kCallNotMade = 2;

struct CallResult {
  int status = kCallOk;
  std::string output;  // for the results
  std::string error;   // why the call was not made, or failed in the host
};

// A registration's parameter list as read from its PARAMETERS text, or
// why it cannot be read; a session keeps them by text (the registry itself
// is read on every call, a registration's text parsed once).
struct ParsedParameters {
  bool ok = false;
  std::vector<kq5::ParamDecl> params;
  std::string reason;
};
using ParameterMemo = std::map<std::string, ParsedParameters>;

class Session {
 public:
  Session() = default;
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Connects to an ODBC data source (user and password may be null); false
  // with the reason.
  bool Connect(const std::string& dsn, const char* user, const char* password, std::string* error);

  CallResult Call(const std::string& text, bool timing);

  // The registered procedures, each with its parameters in order.
  CallResult List();

 private:
  void EndTransaction(bool commit, CallResult* result);

  ParameterMemo parsed_;

  SQLHENV henv_ = SQL_NULL_HENV;
  SQLHDBC hdbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

}  // namespace kq5host

#endif  // KQ5_PLATFORM_HOST_SESSION_H_
