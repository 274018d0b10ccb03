// CommandOptions: the one options record of a run of kq5qv.
//
// The command parser fills it clause by clause, programMain completes it
// (environment, index directory and paths), and every command handler reads
// its arguments from it. Capacities are in characters without the NUL; the
// buffers hold one more byte. Fields marked "none" stay null until their
// clause is given; list entries past the count are null.
#ifndef KQ5_ADMIN_COMMAND_OPTIONS_H_
#define KQ5_ADMIN_COMMAND_OPTIONS_H_

#include <cstddef>
#include <cstdint>

#include "common/index_path.h"

// Capacities of the values a command gives.
inline constexpr size_t kDatabaseMax = 8;
inline constexpr size_t kUserMax = 8;
inline constexpr size_t kPasswordMax = 29;
inline constexpr size_t kTablespaceMax = 18;
inline constexpr size_t kSchemaMax = 8;
inline constexpr size_t kTableMax = 18;
inline constexpr size_t kQualifiedTableMax = 27;
// qualified_table as the statements write it: each name delimited where
// the database needs it (two quotes, doubled quotes inside).
inline constexpr size_t kQualifiedTableWritten = 2 * (kSchemaMax + kTableMax) + 5;
inline constexpr size_t kColumnNameMax = 18;   // text column and key column
inline constexpr size_t kCacheColumnMax = 127;  // OPTIMIZE ON and NUMERIC entries
inline constexpr size_t kTagMax = 30;
inline constexpr size_t kOrderByMax = 255;
inline constexpr size_t kIndexIdMax = 8;
inline constexpr size_t kDirectoryMax = 127;  // DIRECTORY and TEMP DIRECTORY
inline constexpr size_t kHomeDirMax = 127;
inline constexpr size_t kInstallPathMax = 127;
// The index directory with its separator: a DIRECTORY value (127) and one
// separator, or the default home_dir + "/" + "indices/".
inline constexpr size_t kIndexDirMax = kHomeDirMax + 1 + 8;

// List capacities: columns holds the key column and 24 cached columns.
inline constexpr int kMaxColumns = 25;
inline constexpr int kMaxNumericColumns = 20;
inline constexpr int kMaxTags = 250;

inline constexpr const char* kIndicesFolder = "indices";

// The command codes (command_code).
enum CommandCode : int16_t {
  kCmdEnableDatabase = 1,
  kCmdDisableDatabase = 2,
  kCmdGetStatus = 3,
  kCmdGetIndexStatus = 4,
  kCmdUpdateIndex = 5,
  kCmdEnableTextColumn = 6,
  kCmdDisableTextColumn = 7,
  kCmdActivateIndex = 8,
  kCmdDeactivateIndex = 9,
  kCmdHelp = 10,
  kCmdReorgIndex = 11,
  kCmdResetIndex = 12,
};

struct CommandOptions {
  int16_t command_code;         // 1..12
  uint8_t trace;                // 1: TRACE was given (it also sets cliTrace)
  char* database;               // 8; KQ5DBDFT, else empty; DATABASE overrides
  char* user;                   // 8; none
  char* password;               // 29; none
  char* tablespace;             // 18; none
  char schema[kSchemaMax + 1];  // empty
  char table[kTableMax + 1];    // empty
  char* qualified_table;        // kQualifiedTableWritten: schema.table, set by the handlers
  char* text_column;            // 18
  // [0] the key column (18), [1..24] cached columns or expressions (127).
  char* columns[kMaxColumns];
  int16_t column_count;  // entries used in columns, the key included: 1..25
  char* numeric_columns[kMaxNumericColumns];  // 127 each
  int16_t numeric_count;
  char* tags[kMaxTags];  // 30 each, as written
  int16_t tag_count;
  char* order_by;                       // 255
  char index_id[kIndexIdMax + 1];       // upper case
  char index_dir[kIndexDirMax + 1];     // ends with the separator after start-up
  char* temp_dir;                       // kIndexDirMax; default index_dir
  char index_path[kIndexPathMax + 1];   // index_dir + index_id
  char marker_path[kMarkerPathMax + 1];  // index_path + ".SHM"
  char* lmtflags;                       // char[10]: "NN" and eight zero bytes
  int16_t incremental;                  // 1: INCREMENTAL
  int32_t commit_count;                 // -1: no count
  char home_dir[kHomeDirMax + 1];        // KQ5QV_INSTOWNERHOMEDIR
  char install_path[kInstallPathMax + 1];  // KQ5QVPATH
  int16_t codepage_kind;                // set by the code-page check
  int16_t db_ccsid;
};

// The record of this run.
extern CommandOptions commandOptions;

inline constexpr size_t kLmtflagsSize = 10;

// Obtains the buffers of commandOptions, zero-filled, and sets the defaults.
// Returns 1, or 0 when a buffer could not be obtained (message 7101 printed).
int allocGlobals();

// Frees what allocGlobals and the parser obtained and zeroes the record;
// the trace switch (cliTrace) goes off with it.
void freeGlobals();

// The numeric columns of commandOptions: the entries before the first
// missing or empty one.
int NumericColumnCount();

#endif  // KQ5_ADMIN_COMMAND_OPTIONS_H_
