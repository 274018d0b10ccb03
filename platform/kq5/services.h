// Services of the database server beyond the call-level interface: package
// bind, message texts for an SQLSTATE and an SQLCA, and the configuration
// query. Each works on the command's own connection.
//
// Bind files are text files of ours, one per package:
//
//   KQ5BND 1                        first line: the format and its version
//   PACKAGE <name>                  1 to 8 characters A-Z, 0-9, _
//   STATEMENT <n> DYNAMIC           a statement prepared at run time, or
//   STATEMENT <n> <text>            a statement text on one line
//   END                             last line
//
// Statement numbers run 1, 2, 3, ...; lines starting with '#' and blank
// lines are comments. The bind checks the file, records the package in
// KQ5QV.SYSPACKAGES (registry.h) and writes what it did, or the line it
// refused, into the message file.
#ifndef KQ5_PLATFORM_KQ5_SERVICES_H_
#define KQ5_PLATFORM_KQ5_SERVICES_H_

#include <sql.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kq5/sqlca.h"

namespace kq5 {

// SQLCODEs and SQLSTATEs of the bind.
inline constexpr int32_t kSqlcodeBindFileMissing = -31;  // "58031": cannot be opened
inline constexpr int32_t kSqlcodeBindFileInvalid = -33;  // "58033": not a valid bind file
inline constexpr int32_t kSqlcodeMessageFile = -32;      // "58032": message file not written

// One entry of the bind options (type, value), as the callers pass them.
struct BindOption {
  uint32_t type;
  uintptr_t value;
};
struct BindOptions {
  uint32_t allocated;
  uint32_t used;
  BindOption option[1];  // `used` entries follow in the caller's storage
};

// A bind file read and checked.
struct BindFile {
  std::string package;
  std::vector<std::string> statements;  // "" for a dynamic one
};
// Reads and checks a bind file; on failure returns the SQLCODE (missing or
// invalid) and the reason with the line number.
int32_t ReadBindFile(const std::string& path, BindFile* out, std::string* reason);

// Binds the package of `bind_file` on the connection; the outcome is in *ca.
void BindPackage(SQLHDBC hdbc, const char* bind_file, const char* message_file,
                 const BindOptions* options, sqlca* ca);

// The text of an SQLSTATE, wrapped at `line_width` (0: one line) into
// `buffer` of `size` bytes. Returns 0 with a text; kMsgNoText when the state
// has none, kMsgBadArgument for a missing buffer or state, kMsgTruncated
// when the text was cut to fit.
inline constexpr int kMsgNoText = -1;
inline constexpr int kMsgTruncated = -2;
inline constexpr int kMsgBadArgument = -3;
inline constexpr int kMsgBadCatalog = -4;
int GetSqlstateMessage(char* buffer, int size, int line_width, const char* sqlstate);

// The message of an SQLCA: "SQLCODE=<n>  <text>  SQLSTATE=<state>", the text
// being the database's (sqlerrmc) or, without one, the SQLCODE's own. The
// catalogue name may be "kq5sql.mo" or none. Returns the length of the text
// (> 0), or one of the negative codes above.
inline constexpr char kMessageCatalog[] = "kq5sql.mo";
int GetSqlcaMessage(char* buffer, int size, const sqlca* ca, int line_width, const char* catalog);

// The configuration query: items by number, each a 16-bit value.
inline constexpr uint16_t kCfgTerritory = 100;
inline constexpr uint16_t kCfgCodePage = 101;
struct ConfigItem {
  uint16_t token;
  uint16_t* value;
};
// Code page (101): a "CodePage" setting of the connection's data source
// when it has one; else 1208 for SQLite; for PostgreSQL the CCSID of the
// client encoding (the bytes the program receives). Territory (100): 1.
void GetDatabaseConfig(SQLHDBC hdbc, const char* database, ConfigItem* items, int count,
                       sqlca* ca);

// The CCSID of a PostgreSQL encoding name, 0 when it has none.
uint16_t CcsidOfEncoding(const std::string& encoding);

}  // namespace kq5

#endif  // KQ5_PLATFORM_KQ5_SERVICES_H_
