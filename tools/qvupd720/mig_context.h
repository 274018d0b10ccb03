// The frame of the migration tool qvupd720: its options, its run record,
// its own connection and error handling, the per-index loop, the error
// report and the summary.
//
// One run: read KQ5QVPATH and the options, connect (automatic commit),
// migrate the packages, catalogue columns and procedures
// (catalogue_migration.h), then for every index of the list convert its
// cache files when it is a FASTRECOVERY index (cache_migration.h) and
// number its catalogue rows; with -X only write test files. Every failure
// is a MIG_ERROR; only "index not in the catalogue" (-7) lets the loop go
// on with the next index. The exit status is the code of the error that
// ended the run (negative), 0 otherwise.
//
// Progress, summary and "TRACE: " lines go to standard output, the error
// report to standard error. One thread.
#ifndef KQ5_TOOLS_QVUPD720_MIG_CONTEXT_H_
#define KQ5_TOOLS_QVUPD720_MIG_CONTEXT_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/kq5/sqlca.h"
#include "tools/qvupd720/mig_error.h"

inline constexpr char kOptionString[] = "d:u:p:i:TXhI";
inline constexpr char kInstallPathVariable[] = "KQ5QVPATH";
inline constexpr char kDefaultDatabaseVariable[] = "KQ5DBDFT";
inline constexpr char kHomeDirVariable[] = "KQ5QV_INSTOWNERHOMEDIR";

// Keys the password prompt stores at most.
inline constexpr size_t kPasswordMax = 51;
// The catalogue's index directory: VARCHAR(128) and its NUL.
inline constexpr size_t kIndexDirSize = 129;
// A result of the per-index loop that was never set.
inline constexpr int kIndexNotProcessed = -9999;

struct MIG_OPTIONS {
  int all_indexes = 0;         // -I
  int next_arg = 1;            // the scanner's next argument
  int option_letter = 0;       // the option just scanned
  const char* option_arg = nullptr;
  std::string database;        // upper-cased after scanning
  std::string user;
  char password[kPasswordMax + 1] = {0};
  std::string index_list;      // identifiers separated by commas
  int index_count = 0;

  MIG_OPTIONS() = default;
  MIG_OPTIONS(const MIG_OPTIONS&) = delete;
  MIG_OPTIONS& operator=(const MIG_OPTIONS&) = delete;
  ~MIG_OPTIONS();  // wipes the password
};

struct MIG_CONTEXT {
  int status = kMigNotConstructed;  // 0 once the database part succeeded
  std::vector<int> results;         // per index of the list
  MIG_OPTIONS* options = nullptr;
  int current_index = 0;            // 1-based
  int fast_recovery = -1;           // -1 unknown, 0, 1
  std::string install_path;         // KQ5QVPATH
  char index_dir[kIndexDirSize] = {0};
  char error_text[kMigTextSize] = {0};
  SQLHSTMT hstmt = SQL_NULL_HSTMT;
  bool connected = false;
  SQLHENV henv = SQL_NULL_HENV;
  std::string index_name;           // the current index's identifier

  MIG_CONTEXT() = default;
  MIG_CONTEXT(const MIG_CONTEXT&) = delete;
  MIG_CONTEXT& operator=(const MIG_CONTEXT&) = delete;
  ~MIG_CONTEXT();
};

// What the run keeps process-wide: the connection, the diagnostics of the
// last failure, the scanner's position in the current argument and the
// two switches.
struct MigDiagnostics {
  SQLINTEGER sqlcode = 0;
  std::string sqlstate_text;
  bool has_sqlstate_text = false;
  std::string message;
};
struct MigProcess {
  SQLHDBC hdbc = SQL_NULL_HDBC;
  MigDiagnostics last;
  int scan_position = 1;
  bool trace = false;       // -T (toggles)
  bool test_files = false;  // -X
};
MigProcess& Mig();
// Back to the state of a new process (tests run several frames in one).
void ResetMigProcess();

// Trace lines: printed only with the trace switch on; the texts carry their
// "TRACE: " prefix.
void MigTrace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The block that follows a statement trace, with the statement as traced.
void MigTraceStatement(const std::string& statement);

// The context's error text, formatted; and raising the context's text.
void FormatErrorText(MIG_CONTEXT* ctx, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
[[noreturn]] void RaiseErrorText(MIG_CONTEXT* ctx, int32_t code);

// The run: the whole program; returns the exit status (0 or the code).
int RunMigration(int argc, char** argv);

// The operations of the frame.
void set_option_defaults(MIG_OPTIONS* options);
void parse_options(MIG_OPTIONS* options, int argc, char** argv);
int next_option(MIG_OPTIONS* options, int argc, char** argv, const char* option_string,
                char* message, size_t message_size);
void prompt_password(MIG_OPTIONS* options);
void connect_database(MIG_CONTEXT* ctx);
void disconnect_database(MIG_CONTEXT* ctx);
int index_count(MIG_CONTEXT* ctx);
// The n-th identifier of the list (1-based); false outside 1 .. count.
bool index_name(const MIG_OPTIONS* options, int n, std::string* name);
void read_all_indexes(MIG_CONTEXT* ctx);
void get_index_info(MIG_CONTEXT* ctx);
// Records the diagnostics of a failed call-level call on `failing` (a
// statement handle; none: the connection's, or before it the
// environment's). Returns 0 for SQL_SUCCESS, else 1.
int check_cli_result(MIG_CONTEXT* ctx, SQLRETURN rc, SQLHSTMT failing);
// Records the SQLCA of a bind; returns its SQLCODE.
int check_sqlca(const kq5::sqlca* ca);
int report_error(const MIG_CONTEXT* ctx, const MIG_ERROR& error);
void print_usage(FILE* stream, const char* text);
void print_summary(const MIG_CONTEXT* ctx);

#endif  // KQ5_TOOLS_QVUPD720_MIG_CONTEXT_H_
