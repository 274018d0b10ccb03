// The frame of qvupd720: the run, the connection, the catalogue lookups of
// the index list, the recording of SQL diagnostics, the error report, the
// usage and the summary.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/shm_layout.h"
#include "common/text_format.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/services.h"
#include "tools/qvupd720/cache_migration.h"
#include "tools/qvupd720/catalogue_migration.h"
#include "tools/qvupd720/mig_context.h"
#include "tools/qvupd720/mig_statement.h"

namespace {

// Starts with a blank and has no line end because the summary sets it after a line break, as the
// rest of a sentence.
constexpr char kProductLine[] = " to KQ5 Lumisift V 7.2.01";
constexpr char kRetryLine[] =
    "Please check the output for errors, fix them and retry the migration.\n";
// Ends each error report except those for the help and for a wrong option.
constexpr char kFailedLine[] = "KQ5 Lumisift migration program failed.\n";
// Column sizes of the catalogue reads: DIRECTORY VARCHAR(128), LMTFLAGS
// CHAR(10), ID CHAR(9), each with its NUL.
constexpr SQLLEN kFlagsSize = 11;
constexpr SQLLEN kIdSize = 10;
// The SQLSTATE and SQLCA texts of the database.
constexpr int kStateTextSize = 1024;

// Works in place: "AB" followed by seven blanks becomes "AB", and a text of blanks becomes empty.
// Other white space stays.
void TrimTrailingBlanks(char* s) {
  size_t n = std::strlen(s);
  while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

// The database's text of an SQLSTATE; false when it has none.
bool SqlstateText(const std::string& state, char* text) {
  // Cleared first, so that a caller may test text[0] even after a false answer; check_cli_result
  // does so.
  text[0] = '\0';
  if (state.empty()) return false;
  int rc = kq5::GetSqlstateMessage(text, kStateTextSize, 0, state.c_str());
  // A text that was cut short is still worth showing, so truncation counts as found.
  return (rc == 0 || rc == kq5::kMsgTruncated) && text[0] != '\0';
}

// Prints a blank before each name. Any result other than 0 counts as not migrated, including that
// of an index whose turn never came: for {0, -7, 0}, true prints names 1 and 3, false prints name
// 2.
void PrintResultNames(const MIG_CONTEXT* ctx, bool migrated) {
  for (int i = 1; i <= static_cast<int>(ctx->results.size()); ++i) {
    if ((ctx->results[i - 1] == 0) != migrated) continue;
    std::string name;
    index_name(ctx->options, i, &name);
    std::printf(" %s", name.c_str());
  }
}

// Whether the options ask for the help before anything the scan refuses
// (the scan itself shows it once the installation is known).
bool HelpAsked(int argc, char** argv) {
  // Options of its own, since the context has none yet.
  MIG_OPTIONS scan;
  set_option_defaults(&scan);
  char message[kMigTextSize] = {0};
  int letter = 0;
  // Scans until the end (-1), a refused option ('?') or the help. A -h behind a refused option is
  // therefore not seen.
  while ((letter = next_option(&scan, argc, argv, kOptionString, message, sizeof message)) != -1 &&
         letter != '?' && letter != 'h') {
  }
  // The scanner's position is process-wide and the scan may have stopped inside an argument, so it
  // goes back to its starting value.
  Mig().scan_position = 1;
  return letter == 'h';
}

// Step 1 of the run: the context, the options, the connection and the
// index list.
void ConstructContext(MIG_CONTEXT* ctx, int argc, char** argv) {
  const char* install = std::getenv(kInstallPathVariable);
  if (install == nullptr) {
    // The help needs no installation.
    if (HelpAsked(argc, argv)) {
      print_usage(stdout, nullptr);
      // Code 0 uses the error path as a way out: report_error prints nothing more for it and the
      // exit status is 0.
      throw MIG_ERROR(kMigUsageShown, nullptr);
    }
    RaiseMigError(kMigNoInstallPath,
                  "Can't find Install-Path of KQ5 Lumisift, please check DOS-Variable %s\n",
                  kInstallPathVariable);
  }
  ctx->install_path = install;
  // Owned by the context and deleted in its destructor. From here on RunMigration also calls
  // DestroyContext, which it skips while this pointer is null.
  ctx->options = new (std::nothrow) MIG_OPTIONS();
  if (ctx->options == nullptr) RaiseMigError(kMigNotConstructed, "Error constructing OPTS");
  set_option_defaults(ctx->options);
  parse_options(ctx->options, argc, argv);
  // Stays nonzero until RunMigration has finished binds, columns and procedures; the summary reads
  // it as "database not migrated".
  ctx->status = kMigNotConstructed;
  // Has to come before index_count, which may read the list from the database.
  connect_database(ctx);
  int n = index_count(ctx);
  // One entry per index, the first at position 0. Indexes that a run doesn't reach keep this value
  // and are listed as not migrated.
  ctx->results.assign(static_cast<size_t>(n), kIndexNotProcessed);
  MigTrace("TRACE: LMT Install-Path is %s\n", ctx->install_path.c_str());
}

// Step 3 of the run: every index of the list; only -7 goes on.
void MigrateIndexes(MIG_CONTEXT* ctx) {
  int n = static_cast<int>(ctx->results.size());
  for (int i = 1; i <= n; ++i) {
    ctx->current_index = i;
    // Back to unknown, because get_index_info leaves the value alone when the flags are NULL and
    // the previous index's answer would stand.
    ctx->fast_recovery = -1;
    try {
      get_index_info(ctx);
      if (Mig().test_files) {
        write_test_files(ctx);
      } else {
        // The cache comes first: if its conversion raises, the catalogue rows of this index keep
        // their numbers.
        if (ctx->fast_recovery == 1) upgrade_index_cache(ctx);
        renumber_admin_tables(ctx);
      }
      ctx->results[static_cast<size_t>(i - 1)] = 0;
    } catch (const MIG_ERROR& e) {
      // Stored before the error goes on, so the summary that follows a broken-off run lists this
      // index too.
      ctx->results[static_cast<size_t>(i - 1)] = e.code;
      if (e.code != kMigIndexNotFound) throw;
      // An unknown index is reported as progress and doesn't reach report_error, so it leaves the
      // exit status at 0.
      std::printf("%s\n", e.text);
      if (i < n) std::printf("Migrating next index\n");
    }
  }
}

// Step 5 of the run: disconnect and free the handles.
void DestroyContext(MIG_CONTEXT* ctx) {
  // Frees in the order the call-level interface requires: statement, connection closed, connection
  // handle, environment. The null tests cover a connect that stopped halfway, and resetting each
  // handle makes a second call harmless.
  if (ctx->hstmt != SQL_NULL_HSTMT) {
    CliFreeStatement(ctx->hstmt);
    ctx->hstmt = SQL_NULL_HSTMT;
  }
  disconnect_database(ctx);
  if (Mig().hdbc != SQL_NULL_HDBC) {
    kq5::SQLFreeConnect(Mig().hdbc);
    Mig().hdbc = SQL_NULL_HDBC;
  }
  if (ctx->henv != SQL_NULL_HENV) {
    kq5::SQLFreeEnv(ctx->henv);
    ctx->henv = SQL_NULL_HENV;
  }
}

}  // namespace

// Copies at most 1023 characters into the fixed array. The text goes through "%s", so percent
// signs in it are not taken as conversions.
MIG_ERROR::MIG_ERROR(int32_t error_code, const char* error_text) : code(error_code) {
  const char* t = error_text == nullptr || error_text[0] == '\0' ? kMigUndefinedText : error_text;
  std::snprintf(text, sizeof text, "%s", t);
}

void RaiseMigError(int32_t code, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatTextV(format, ap);
  // Must come before the throw, which leaves the function for good.
  va_end(ap);
  // The error keeps as much of the text as it holds.
  throw MIG_ERROR(code, text.c_str());
}

// Created by the first call and shared by the whole program; the connection handle and the last
// diagnostics live here, not in the context.
MigProcess& Mig() {
  static MigProcess process;
  return process;
}

// Overwrites the connection handle without freeing it, so DestroyContext must have run before.
void ResetMigProcess() { Mig() = MigProcess(); }

void MigTrace(const char* format, ...) {
  // Skips the printing only. The arguments are built by the caller either way, as with the
  // statements RenumberTable formats for its traces.
  if (!Mig().trace) return;
  va_list ap;
  va_start(ap, format);
  std::vprintf(format, ap);
  va_end(ap);
}

void MigTraceStatement(const std::string& statement) {
  MigTrace("TRACE: SQL-Statement:\n>>>>>>>\n%s\n<<<<<<<\n", statement.c_str());
}

// Stores the text without raising it; RaiseErrorText does that later. Since the text is completed
// in a string first, the context's present error text may itself be one of the arguments.
void FormatErrorText(MIG_CONTEXT* ctx, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = FormatTextV(format, ap);
  va_end(ap);
  std::snprintf(ctx->error_text, sizeof ctx->error_text, "%s", text.c_str());
}

void RaiseErrorText(MIG_CONTEXT* ctx, int32_t code) { throw MIG_ERROR(code, ctx->error_text); }

// Deletes the options only. The handles are DestroyContext's task, which reads the database name
// from the options and so must run earlier.
MIG_CONTEXT::~MIG_CONTEXT() { delete options; }

// Takes environment, connection, login and statement in that order, each built on the one before.
// A failure raises at once and leaves what was allocated to DestroyContext. A second call on a
// connected context does nothing.
void connect_database(MIG_CONTEXT* ctx) {
  if (ctx->connected) return;
  const MIG_OPTIONS* o = ctx->options;
  std::printf("Connecting to database %s.\n", o->database.c_str());
  SQLRETURN rc = kq5::SQLAllocEnv(&ctx->henv);
  // Gives 1 for anything but SQL_SUCCESS, so a connect or allocation that succeeds with a warning
  // is refused too.
  if (check_cli_result(ctx, rc, SQL_NULL_HSTMT)) {
    RaiseMigError(kMigCliError, "Allocating an environment handle.");
  }
  MigTrace("TRACE: Environment handle allocated.\n");
  rc = kq5::SQLAllocConnect(ctx->henv, &Mig().hdbc);
  if (check_cli_result(ctx, rc, SQL_NULL_HSTMT)) {
    RaiseMigError(kMigCliError, "Allocating a connection handle.");
  }
  MigTrace("TRACE: Connection handle allocated.\n");
  std::string database = o->database;
  if (!o->user.empty()) {
    std::string user = o->user;
    rc = kq5::SQLConnect(Mig().hdbc, SqlChars(database), SQL_NTS, SqlChars(user), SQL_NTS,
                         SqlChars(ctx->options->password), SQL_NTS);
  } else {
    rc = kq5::SQLConnect(Mig().hdbc, SqlChars(database), SQL_NTS, nullptr, 0, nullptr, 0);
  }
  // The password is not needed any more.
  explicit_bzero(ctx->options->password, sizeof ctx->options->password);
  // Tested after the wipe, so the raise for a failed connect can't leave the password in memory.
  if (check_cli_result(ctx, rc, SQL_NULL_HSTMT)) {
    RaiseMigError(kMigCliError, "Connecting to the database.");
  }
  // Set before the statement is allocated: should that fail, disconnect_database still closes the
  // connection.
  ctx->connected = true;
  MigTrace("TRACE: Connected to Database %s\n", database.c_str());
  rc = CliAllocStatement(Mig().hdbc, &ctx->hstmt);
  if (check_cli_result(ctx, rc, SQL_NULL_HSTMT)) {
    RaiseMigError(kMigCliError, "Allocating a statement handle.");
  }
  MigTrace("TRACE: Statement handle allocated.\n");
}

// Closes the session but keeps the handle, which DestroyContext frees afterwards.
void disconnect_database(MIG_CONTEXT* ctx) {
  if (!ctx->connected) return;
  const char* database = ctx->options->database.c_str();
  std::printf("DisConnecting from database %s.\n", database);
  kq5::SQLDisconnect(Mig().hdbc);
  MigTrace("TRACE: DisConnected from database %s.\n", database);
  ctx->connected = false;
}

int index_count(MIG_CONTEXT* ctx) {
  MIG_OPTIONS* o = ctx->options;
  // Indexes named one by one take precedence: -I has an effect only while the list is empty.
  // Clearing the switch afterwards keeps a database without indexes from being read again by the
  // next call.
  if (o->index_count == 0 && o->all_indexes) {
    read_all_indexes(ctx);
    o->all_indexes = 0;
  }
  return o->index_count;
}

// Appends each identifier of the catalogue to the comma-separated list that index_name takes
// apart: the rows "A1" and "B2" give "A1,B2" and a count of 2.
void read_all_indexes(MIG_CONTEXT* ctx) {
  MIG_OPTIONS* o = ctx->options;
  if (Mig().hdbc == SQL_NULL_HDBC) RaiseMigError(kMigNoConnection, "Reading all Indices");
  CliStatement h(kMigModule);
  SQLRETURN rc = h.Open(Mig().hdbc);
  if (!SQL_SUCCEEDED(rc)) {
    check_cli_result(ctx, rc, SQL_NULL_HSTMT);
    RaiseMigError(kMigCliError, "Reading all Indices (AllocHandle)");
  }
  StatementReset cursor(h);
  std::string sql = "SELECT ID FROM KQ5QV.FPCOLUMN FOR READ ONLY";
  rc = h.ExecDirect(sql);
  if (!SQL_SUCCEEDED(rc)) {
    check_cli_result(ctx, rc, h.handle());
    RaiseMigError(kMigCliError, "Reading all Indices (ExecDirect)");
  }
  char id[kIdSize] = {0};
  SQLLEN id_len = 0;
  rc = h.BindText(1, id, kIdSize, &id_len);
  if (!SQL_SUCCEEDED(rc)) {
    check_cli_result(ctx, rc, h.handle());
    RaiseMigError(kMigCliError, "Reading all Indices (BindCol 1)");
  }
  // Accepts a row that comes with a warning, unlike the row reads of the numbering.
  while (SQL_SUCCEEDED(rc = h.Fetch())) {
    // CHAR(9) comes back padded with blanks; the file names want the
    // identifier alone.
    TrimTrailingBlanks(id);
    if (o->index_count > 0) o->index_list += ",";
    o->index_list += id;
    ++o->index_count;
  }
  // The loop also ends on an error; without this test a list cut off in the middle would pass for
  // the complete one.
  if (rc != SQL_NO_DATA) {
    check_cli_result(ctx, rc, h.handle());
    RaiseMigError(kMigCliError, "Reading all Indices (Fetch)");
  }
  if (o->index_count == 0) {
    MigTrace("TRACE: Found no indices in database %s:\n", o->database.c_str());
  } else {
    MigTrace("TRACE: Found %d indices in database %s:\n %s\n", o->index_count,
             o->database.c_str(), o->index_list.c_str());
  }
}

// Fills the name, directory and recovery flag of the current index, which the cache conversion and
// the numbering then use. It has to run first for each index.
void get_index_info(MIG_CONTEXT* ctx) {
  if (!index_name(ctx->options, ctx->current_index, &ctx->index_name)) {
    // Leaves no identifier of an earlier index behind.
    ctx->index_name.clear();
    RaiseMigError(kMigNoIndexName, "Can't locate SHM, no Index given");
  }
  const char* id = ctx->index_name.c_str();
  CliStatement s(ctx->hstmt, kMigModule);
  StatementReset cursor(s);
  SQLLEN id_len = SQL_NTS;
  SQLRETURN rc = s.BindTextParameter(1, SQL_VARCHAR, ctx->index_name.size(), const_cast<char*>(id), &id_len);
  std::string sql = "SELECT DIRECTORY,LMTFLAGS FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY";
  if (SQL_SUCCEEDED(rc)) rc = s.ExecDirect(sql);
  // One check for both steps: when the bind fails, the execution is skipped and rc still holds the
  // bind's result.
  if (check_cli_result(ctx, rc, ctx->hstmt)) {
    RaiseMigError(kMigCliError, "Getting IndexInfo (ExecDirect)");
  }
  char flags[kFlagsSize] = {0};
  SQLLEN flags_len = 0;
  SQLLEN dir_len = 0;
  // The column is fetched straight into the context, so the previous index's directory is removed
  // first.
  ctx->index_dir[0] = '\0';
  rc = s.BindText(1, ctx->index_dir, kIndexDirSize, &dir_len);
  if (check_cli_result(ctx, rc, ctx->hstmt)) {
    RaiseMigError(kMigCliError, "Getting IndexInfo (BindCol 1)");
  }
  rc = s.BindText(2, flags, kFlagsSize, &flags_len);
  if (check_cli_result(ctx, rc, ctx->hstmt)) {
    RaiseMigError(kMigCliError, "Getting IndexInfo (BindCol 2)");
  }
  rc = s.Fetch();
  // Must be tested before check_cli_result, which would count "no row" as a failure. The resulting
  // -3 would end the run, whereas -7 goes on with the next index.
  if (rc == SQL_NO_DATA) {
    RaiseMigError(kMigIndexNotFound, "Couldn't find Index '%s' in Database '%s'", id,
                  ctx->options->database.c_str());
  }
  if (check_cli_result(ctx, rc, ctx->hstmt)) {
    RaiseMigError(kMigCliError, "Getting SHM-Path (Fetch)");
  }
  // NULL flags leave the -1 in place, and MigrateIndexes converts a cache only for 1.
  if (flags_len != SQL_NULL_DATA) ctx->fast_recovery = FastRecovery(flags) ? 1 : 0;
  MigTrace("TRACE: SHM-Path is %s\n", ctx->index_dir);
  if (ctx->fast_recovery == 1) {
    MigTrace("TRACE: Index %s has FastRecovery-Flag enabled\n", id);
  } else if (ctx->fast_recovery == 0) {
    MigTrace("TRACE: Index %s has FastRecovery-Flag NOT enabled\n", id);
  } else {
    MigTrace("TRACE: Index %s's FastRecovery-Flag not found\n", id);
  }
}

int check_cli_result(MIG_CONTEXT* ctx, SQLRETURN rc, SQLHSTMT failing) {
  if (rc == SQL_SUCCESS) return 0;
  // Five characters and the NUL.
  SQLCHAR state[6] = {0};
  SQLCHAR message[kMigTextSize] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLRETURN err = kq5::SQLError(ctx->henv, Mig().hdbc, failing, state, &native, message,
                                sizeof message, &len);
  // With no diagnostics to be had, the fields are cleared, so the report doesn't show half-filled
  // ones.
  if (!SQL_SUCCEEDED(err)) {
    state[0] = '\0';
    message[0] = '\0';
    native = 0;
  }
  MigDiagnostics& last = Mig().last;
  // exec_procedure_statement decides by this value whether an error may pass.
  last.sqlcode = native;
  MigTrace("TRACE: SQL-CLI-Error %d, SQLCODE %d\n", static_cast<int>(rc),
           static_cast<int>(native));
  std::string sqlstate(reinterpret_cast<char*>(state));
  std::string msg(reinterpret_cast<char*>(message));
  char text[kStateTextSize];
  if (!SqlstateText(sqlstate, text)) {
    // Some states have no text of their own, while the message names another one. For "...
    // SQLSTATE=42704", adding 9 skips "SQLSTATE=" and the next five characters give "42704". It
    // replaces the first state only if the database has a text for it.
    size_t at = msg.find("SQLSTATE=");
    std::string from_message = at == std::string::npos ? "" : msg.substr(at + 9, 5);
    if (SqlstateText(from_message, text)) {
      sqlstate = from_message;
    } else if (sqlstate.empty()) {
      // A state the diagnostics gave stays, even without a text of its own.
      sqlstate = "None";
    }
  }
  last.sqlstate_text = sqlstate;
  // The result has the form "42704, text of the state", or just the state when neither lookup
  // found a text.
  if (text[0] != '\0') last.sqlstate_text += std::string(", ") + text;
  last.has_sqlstate_text = true;
  last.message = msg;
  return 1;
}

int check_sqlca(const kq5::sqlca* ca) {
  MigDiagnostics& last = Mig().last;
  // Stored for success too, so the last SQLCODE becomes 0; the state and message of an earlier
  // failure stay as they were.
  last.sqlcode = ca->sqlcode;
  if (ca->sqlcode == 0) return 0;
  MigTrace("TRACE: SQL-Error SQLCODE %d\n", static_cast<int>(ca->sqlcode));
  // The field has a fixed size and may lack a NUL, so the length is limited to it.
  std::string state(ca->sqlstate, strnlen(ca->sqlstate, sizeof ca->sqlstate));
  char text[kStateTextSize];
  if (SqlstateText(state, text)) {
    last.sqlstate_text = state + ", " + text;
    last.has_sqlstate_text = true;
  } else {
    // Differs from check_cli_result: a state without a text is dropped, and the report then leaves
    // out its SQLSTATE line.
    last.sqlstate_text.clear();
    last.has_sqlstate_text = false;
  }
  char message[kStateTextSize] = {0};
  kq5::GetSqlcaMessage(message, sizeof message, ca, 0, kq5::kMessageCatalog);
  last.message = message;
  return ca->sqlcode;
}

// For SQL errors the text is only the desired action; the rest comes from the process-wide
// diagnostics. Whoever raises -3 or -4 must therefore have called check_cli_result or check_sqlca
// just before.
int report_error(const MIG_CONTEXT* ctx, const MIG_ERROR& error) {
  (void)ctx;
  const MigDiagnostics& last = Mig().last;
  switch (error.code) {
    case kMigUsageShown:
      return 0;
    case kMigOptionError:
      // The usage with the reason above it is the whole report; the line about the failed program
      // is not printed.
      print_usage(stderr, error.text);
      return error.code;
    case kMigCliError:
      std::fprintf(stderr, "SQL-CLI-Error occured.\nDesired Action: %s\n", error.text);
      std::fprintf(stderr, "SQLCODE:%d\nMessage:%s\nSQLSTATE:%s\n", static_cast<int>(last.sqlcode),
                   last.message.c_str(), last.sqlstate_text.c_str());
      break;
    case kMigBindError:
      std::fprintf(stderr, "SQL-Error occured.\nDesired Action: %s\n", error.text);
      std::fprintf(stderr, "SQLCODE:%d\nMessage:%s\n", static_cast<int>(last.sqlcode),
                   last.message.c_str());
      if (last.has_sqlstate_text) std::fprintf(stderr, "SQLSTATE:%s\n", last.sqlstate_text.c_str());
      break;
    case kMigIndexNotFound:
    case kMigNoInstallPath:
      std::fprintf(stderr, "%s\n", error.text);
      break;
    case kMigNoConnection:
      std::fprintf(stderr, "No Database Connection exists(%s)\n", error.text);
      break;
    // Takes the remaining codes: file errors, an index without a name, and options or memory that
    // could not be had.
    default:
      std::fprintf(stderr, "Exception caught:\n%s\nThe ReturnCode was %d\n", error.text,
                   static_cast<int>(error.code));
      break;
  }
  std::fputs(kFailedLine, stderr);
  // Becomes the exit status, of which a POSIX shell sees the low eight bits: -3 shows as 253.
  return error.code;
}

void print_usage(FILE* stream, const char* text) {
  // Null when the help was asked for, else the reason the options were refused.
  if (text != nullptr) std::fprintf(stream, "\n%s\n", text);
  std::fprintf(stream, "\nQVUPD720, Migration Tool for Norvane KQ5 Lumisift 7.2.01\n");
  std::fprintf(stream, "usage: qvupd720 [-dxx [-uxx]] [-ixx]... [-I] [-T] [-X] [-h]\n");
  std::fprintf(stream, "  -dxxx: database name (Default: content of %s: ", kDefaultDatabaseVariable);
  const char* database = std::getenv(kDefaultDatabaseVariable);
  if (database != nullptr) {
    std::fprintf(stream, "%s)\n", database);
  } else {
    // Stands in for a variable that is not set, since a null pointer must not be given to %s. Both
    // branches close the bracket opened above.
    std::fprintf(stream, "<null>)\n");
  }
  std::fprintf(stream, "  -uxxx: userID for database-connect\n");
  std::fprintf(stream, "         the password is asked for in hidden mode (no option takes it)\n");
  std::fprintf(stream, "  -ixxx: index-name (may be used more than once in a call)\n");
  std::fprintf(stream,
               "  -I   : automatically migrate all indices in database (handle with care !)\n");
  std::fprintf(stream, "  -T   : trace every step on standard output (given twice: no trace)\n");
  std::fprintf(stream, "  -X   : write test files of the old layouts for every index, migrate nothing\n");
  std::fprintf(stream, "  -h   : this text (also --help)\n\n");
}

void print_summary(const MIG_CONTEXT* ctx) {
  if (Mig().test_files) {
    std::printf("No Migration done, Testfile-creation wanted\n");
    return;
  }
  // Opens a sentence that each of the following cases finishes in its own way.
  std::printf("\nThe Database %s", ctx->options->database.c_str());
  // An error came before the database part was complete, so no index had its turn and none is
  // listed.
  if (ctx->status != 0) {
    std::printf(" couldn't be migrated\n%s due to errors\n%s", kProductLine, kRetryLine);
    return;
  }
  int n = static_cast<int>(ctx->results.size());
  if (n == 0) {
    std::printf(" has been migrated successfully\n%s\n", kProductLine);
    return;
  }
  int k = 0;
  // Counts the zeros. For {0, -7, -9999}, k is 1 and n is 3: one name follows "and the Index", and
  // the other two are listed below as not migrated.
  for (int r : ctx->results) k += r == 0 ? 1 : 0;
  if (k == 0) {
    std::printf(" but none of the Indices\n have been migrated successfully\n%s\n%s",
                kProductLine, kRetryLine);
    return;
  }
  std::printf(k == 1 ? " and the Index" : " and the Indices");
  PrintResultNames(ctx, true);
  std::printf("\n have been migrated successfully\n%s\n", kProductLine);
  std::printf("Please check indices via KQ5QV GET INDEX STATUS-cmd for successful migration\n");
  std::printf("by checking proper sort order of the optimized, numeric and tag columns\n");
  if (k < n) {
    std::printf(n - k == 1 ? "The Index" : "The Indices ");
    PrintResultNames(ctx, false);
    std::printf("\n couldn't be migrated\n%s due to errors\n%s", kProductLine, kRetryLine);
  }
}

// Runs the steps in a fixed order: options and connection, then packages, columns and procedures,
// then the indexes. The numbering needs the new columns, so the loop can't come earlier. Errors
// end the sequence but not the function: report, summary and release of the handles still follow.
int RunMigration(int argc, char** argv) {
  MIG_CONTEXT ctx;
  bool constructed = false;
  int status = 0;
  try {
    ConstructContext(&ctx, argc, argv);
    constructed = true;
    // With -X the status stays nonzero, but print_summary returns before it looks at it.
    if (!Mig().test_files) {
      bind_packages(&ctx);
      alter_admin_tables(&ctx);
      install_procedures(&ctx);
      ctx.status = 0;
    }
    MigrateIndexes(&ctx);
  } catch (const MIG_ERROR& e) {
    status = report_error(&ctx, e);
  } catch (const std::bad_alloc&) {
    // Goes through the same report, which shows it with the code -9999.
    status = report_error(&ctx, MIG_ERROR(kMigNotConstructed, "Out of memory"));
  }
  std::fflush(stdout);
  // The summary needs a complete context, so it is left out when the options or the connect
  // failed. It stands before DestroyContext, which clears the connection handle tested here.
  if (constructed && Mig().hdbc != SQL_NULL_HDBC) print_summary(&ctx);
  // Null options mean that no connection was attempted, so there is nothing to free.
  if (ctx.options != nullptr) DestroyContext(&ctx);
  std::fflush(stdout);
  return status;
}
