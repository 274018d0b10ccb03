// MIG_ERROR: the migration tool's one exception type. Every failing step
// formats its text (a message, or for SQL errors the desired action) and
// raises it with the code that names the failure; the frame turns it into
// the error report and the exit status.
#ifndef KQ5_TOOLS_QVUPD720_MIG_ERROR_H_
#define KQ5_TOOLS_QVUPD720_MIG_ERROR_H_

#include <cstddef>
#include <cstdint>

// The codes of MIG_ERROR.
inline constexpr int32_t kMigUsageShown = 0;         // -h: the usage was printed
inline constexpr int32_t kMigOptionError = -1;       // an option, or no database name
inline constexpr int32_t kMigNoIndexName = -2;       // the current index has no name
inline constexpr int32_t kMigCliError = -3;          // a call-level call failed
inline constexpr int32_t kMigBindError = -4;         // a package bind failed
inline constexpr int32_t kMigIndexNotFound = -7;     // the index is not in the catalogue
inline constexpr int32_t kMigNoInstallPath = -8;     // KQ5QVPATH is not set
inline constexpr int32_t kMigFileError = -9;         // a file step of the cache migration
inline constexpr int32_t kMigNoConnection = -10;     // the index list needs a connection
inline constexpr int32_t kMigNotConstructed = -9999; // the options could not be created

inline constexpr size_t kMigTextSize = 1024;
// The text of an error that would have none.
inline constexpr char kMigUndefinedText[] = "Undefined error happend";

struct MIG_ERROR {
  char text[kMigTextSize];
  int32_t code;

  // A text that would be missing (none, or empty) becomes kMigUndefinedText.
  MIG_ERROR(int32_t error_code, const char* error_text);
};

// Formats the text and raises MIG_ERROR with the code.
[[noreturn]] void RaiseMigError(int32_t code, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#endif  // KQ5_TOOLS_QVUPD720_MIG_ERROR_H_
