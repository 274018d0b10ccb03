/*
 * Creates and removes the KQ5QV catalogue and its search procedures, and tells whether a database
 * has them. Both commands connect and ask catalogExists first; enabling then binds two packages
 * and sends the fixed statements below, while disabling walks FPCOLUMN and clears each active
 * index before it drops anything. The statements here share the one handle ctx->hstmt. The current
 * index travels through the global commandOptions: takeFetchedId sets index_id, getIdData fills
 * the paths, removeActiveIndex reads them. Success ends in cliDisconnect; a failure after the
 * catalogue check returns without it, leaving the transaction uncommitted.
 */
#include "admin/catalog_tables.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/catalog_lookups.h"
#include "admin/command_options.h"
#include "common/cache_publication.h"
#include "common/cli_statement.h"
#include "common/index_files.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/services.h"

namespace {

// The catalogue tables, sent exactly as written (the trailing blank
// included).
constexpr const char* kCreateTables[] = {
    "CREATE TABLE KQ5QV.FPCOLUMN ( TABSCHEMA        CHAR(9)      NOT NULL, TABNAME "
    "         CHAR(19)     NOT NULL, COLNAMEINDEX     CHAR(19)     NOT NULL, "
    "COLNAMEKEY       CHAR(19)     NOT NULL, ID               CHAR(9)      NOT "
    "NULL, DIRECTORY        VARCHAR(128) NOT NULL, TEMPDIRECTORY    VARCHAR(128) "
    "NOT NULL, ORDERBY          VARCHAR(256), LMTFLAGS         CHAR(10), PRIMARY "
    "KEY      (ID)) ",
    "CREATE TABLE KQ5QV.FPTAGS ( ID           CHAR(9)  NOT NULL, TAG          "
    "CHAR(31) NOT NULL, TAGID        INT      NOT NULL, CONSTRAINT   KQ5QVFK1  "
    "FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  CASCADE) ",
    "CREATE TABLE KQ5QV.FPMEMORY ( ID           CHAR(9)      NOT NULL, COLNAME "
    "     VARCHAR(256) NOT NULL, COLID        INTEGER      NOT NULL, CONSTRAINT   "
    "KQ5QVFK2  FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  "
    "CASCADE) ",
    "CREATE TABLE KQ5QV.FPNUMBER ( ID           CHAR(9)      NOT NULL, COLNAME "
    "     VARCHAR(256) NOT NULL, COLID        INTEGER      NOT NULL, CONSTRAINT   "
    "KQ5QVFK1  FOREIGN KEY (ID)    REFERENCES KQ5QV.FPCOLUMN    ON DELETE  "
    "CASCADE) ",
};

// The registrations of the search procedures; %d is the search term's
// length.
constexpr const char* kProcedures[] = {
    "CREATE PROCEDURE textSearch (out totalDocs integer, in searchTerm "
    "varchar(%d), in maxHitCount integer, in maxIntermHitCount integer, in "
    "startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in "
    "index_directory char(100), in tmp_directory  char(100), in sqlStatement  "
    "varchar(500), in dataSource integer, out wordCounts char(250)) SPECIFIC "
    "TEXTSEARCH        RESULT SETS 1        LANGUAGE C        PARAMETER STYLE "
    "KQ5DARI FENCED        EXTERNAL NAME 'qtsfpssp!textSearch' ",
    "CREATE PROCEDURE textSearch_t (out totalDocs integer, in searchTerm "
    "varchar(%d), in maxHitCount integer, in maxIntermHitCount integer, in "
    "startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in "
    "index_directory char(100), in tmp_directory        char(100), in sqlStatement "
    " varchar(500), in dataSource integer, out wordCounts char(250)) SPECIFIC "
    "TEXTSEARCH_T        RESULT SETS 1        LANGUAGE C        PARAMETER STYLE "
    "KQ5DARI FENCED       EXTERNAL NAME 'qtsfpssp!textSearch_t' ",
    "CREATE PROCEDURE textSearch_r (out totalDocs integer, in searchTerm "
    "varchar(%d), in maxHitCount integer, in maxIntermHitCount integer, in "
    "startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in "
    "index_directory char(100), in tmp_directory  char(100), in sqlStatement  "
    "varchar(500), in rankOper integer, in dataSource integer, out wordCounts "
    "char(250)) SPECIFIC TEXTSEARCH_R        RESULT SETS 1        LANGUAGE C "
    "       PARAMETER STYLE KQ5DARI FENCED        EXTERNAL NAME "
    "'qtsfpssp!textSearch_r' ",
    "CREATE PROCEDURE textSearch_rt (out totalDocs integer, in searchTerm "
    "varchar(%d), in maxHitCount integer, in maxIntermHitCount integer, in "
    "startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in "
    "index_directory char(100), in tmp_directory        char(100), in sqlStatement "
    " varchar(500), in rankOper integer, in dataSource integer, out wordCounts "
    "char(250)) SPECIFIC TEXTSEARCH_RT        RESULT SETS 1        LANGUAGE C "
    "       PARAMETER STYLE KQ5DARI FENCED       EXTERNAL NAME "
    "'qtsfpssp!textSearch_rt' ",
    "CREATE PROCEDURE textSearch_u (out totalDocs integer, in searchTerm "
    "varchar(%d), in maxHitCount integer, in maxIntermHitCount integer, in "
    "startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in "
    "index_directory char(100), in tmp_directory        char(100), in sqlStatement "
    " varchar(500), in rankOper integer, in dataSource integer, in userInfo "
    "varchar(1024), out wordCounts char(250)) SPECIFIC TEXTSEARCH_U        RESULT "
    "SETS 1        LANGUAGE C        PARAMETER STYLE KQ5DARI FENCED       EXTERNAL "
    "NAME 'qtsfpssp!textSearch_u' ",
    "CREATE PROCEDURE textSearch_ut (out totalDocs integer, in searchTerm "
    "varchar(%d), in maxHitCount integer, in maxIntermHitCount integer, in "
    "startRowNum integer, in maxRowsToReturn integer, in indexname char(50),  in "
    "index_directory char(100), in tmp_directory        char(100), in sqlStatement "
    " varchar(500), in rankOper integer, in dataSource integer, in userInfo "
    "varchar(1024), out wordCounts char(250)) SPECIFIC TEXTSEARCH_UT        RESULT "
    "SETS 1        LANGUAGE C        PARAMETER STYLE KQ5DARI FENCED       EXTERNAL "
    "NAME 'qtsfpssp!textSearch_ut' ",
};

// The grants, after the tables and procedures. FPNUMBER gets none.
constexpr const char* kGrants[] = {
    "GRANT SELECT ON TABLE KQ5QV.FPCOLUMN TO PUBLIC",
    "GRANT SELECT ON TABLE KQ5QV.FPTAGS TO PUBLIC",
    "GRANT SELECT ON TABLE KQ5QV.FPMEMORY TO PUBLIC",
    "GRANT EXECUTE ON PACKAGE QTSFPSSP TO PUBLIC",
};

// The drops of DISABLE DATABASE. FPNUMBER goes before FPCOLUMN, whose key
// its foreign key references.
constexpr const char* kDrops[] = {
    "DROP TABLE KQ5QV.FPTAGS  ",
    "DROP TABLE KQ5QV.FPMEMORY ",
    "DROP TABLE KQ5QV.FPNUMBER  ",
    "DROP TABLE KQ5QV.FPCOLUMN  ",
    "DROP SPECIFIC PROCEDURE TEXTSEARCH ",
    "DROP SPECIFIC PROCEDURE TEXTSEARCH_T ",
    "DROP SPECIFIC PROCEDURE TEXTSEARCH_R ",
    "DROP SPECIFIC PROCEDURE TEXTSEARCH_RT ",
    "DROP SPECIFIC PROCEDURE TEXTSEARCH_U ",
    "DROP SPECIFIC PROCEDURE TEXTSEARCH_UT ",
};

// Fills the single %d of each kProcedures format, giving "varchar(32000)". A format added there
// needs exactly one %d and no other percent sign, as it goes through snprintf.
constexpr int kSearchTermLength = 32000;

constexpr const char* kBindFolder = "bnd";
constexpr const char* kSspBindFile = "qtsfpssp.bnd";
constexpr const char* kIiuBindFile = "qtsfpiiu.bnd";
constexpr const char* kBindMessageFile = "bnd.msg";
// These texts reach message 6001 through check_error and are what tells the user which of the two
// binds failed.
constexpr const char* kSspBindError = "\nQTS7002 Bind error (SSP)!";
constexpr const char* kIiuBindError = "\nQTS7002 Bind error (IIU)!";
// The bind option both binds pass (twice), with its value.
constexpr uint32_t kBindOptionType = 27;

// Room of the texts check_error has formatted.
constexpr int kMessageTextSize = 1024;
constexpr int kMessageLineWidth = 80;

// Widths of the catalogue query's name buffers, and of the identifier
// fetched by DISABLE DATABASE.
constexpr SQLLEN kTablesSchemaSize = 30;
constexpr SQLLEN kTablesNameSize = 128;
// ID is CHAR(9), so the nine characters and the closing NUL fit with room to spare.
constexpr SQLLEN kFetchedIdSize = 19;

// A drop of DISABLE DATABASE is undone alone when it fails, so that the
// transaction goes on (PostgreSQL refuses every statement after an error).
constexpr const char* kDropSavepoint = "SAVEPOINT KQ5QVDROP";
constexpr const char* kDropRollback = "ROLLBACK TO SAVEPOINT KQ5QVDROP";
constexpr const char* kDropRelease = "RELEASE SAVEPOINT KQ5QVDROP";

// Sends one statement of ENABLE or DISABLE DATABASE; a failing one is
// shown as sent, after `who`, with the database's diagnostics.
bool send(CliContext* ctx, const char* who, const char* statement, int line) {
  CliStatement s(ctx->hstmt, kModuleAdm);
  SQLRETURN rc = s.ExecDirect(statement);
  // SQL_NO_DATA counts as success too: the statement ran but touched no row. `line` is the
  // caller's __LINE__, so a report points at the place that sent the statement.
  if (rc == SQL_SUCCESS || SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
    s.Ok(rc, line);
    return true;
  }
  std::printf("[%s] {%s}\n", who, statement);
  s.Ok(rc, line);
  return false;
}

// Binds one package from the installation's bnd folder; false when its
// SQLCA reports an error.
bool bindPackage(CliContext* ctx, const char* file, const char* error_text) {
  const CommandOptions& o = commandOptions;
  char bind_file[PATH_MAX] = {0};
  char message_file[PATH_MAX] = {0};
  // With '/' as separator this gives "bnd/qtsfpssp.bnd", which is then looked for below
  // install_path. The message file goes to home_dir instead, under the same name for both binds.
  std::string relative = std::string(kBindFolder) + kPathSepStr + file;
  joinPath(bind_file, sizeof(bind_file), o.install_path, relative.c_str());
  joinPath(message_file, sizeof(message_file), o.home_dir, kBindMessageFile);
  // The head has room for one entry only, so the second must follow it directly in memory: the
  // bind call gets just the head's address and finds entry two behind entry one. Keep the members
  // in this order, and the counts below equal to the number of entries.
  struct {
    kq5::BindOptions head;  // holds the first entry
    kq5::BindOption second;
  } options{};
  options.head.allocated = 2;
  options.head.used = 2;
  options.head.option[0] = {kBindOptionType, 0};
  options.second = {kBindOptionType, 0};
  kq5::sqlca ca;
  kq5::BindPackage(ctx->hdbc, bind_file, message_file, &options.head, &ca);
  // A warning comes back from check_error as 0, so only a negative SQLCODE stops ENABLE DATABASE.
  return check_error(error_text, &ca) != 1;
}

// The identifier as the catalogue returned it, without its blank padding,
// into index_id; false when it does not fit or is no name (letters, digits,
// underscores): it names what is removed in the index directory.
bool takeFetchedId(const char* fetched) {
  // A CHAR column comes back padded: "IX1" in CHAR(9) arrives with six blanks behind it, and n
  // drops from 9 to 3. A value of blanks alone ends at n = 0, passes the loop below and leaves
  // index_id empty.
  size_t n = std::strlen(fetched);
  while (n > 0 && fetched[n - 1] == ' ') --n;
  if (n > kIndexIdMax) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = fetched[i];
    // Blanks inside the name, '.' and '/' are all refused, so the identifier stays a single path
    // component when file names are built from it. The ranges are spelled out to be independent of
    // the locale.
    bool name = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                c == '_';
    if (!name) return false;
  }
  std::memcpy(commandOptions.index_id, fetched, n);
  commandOptions.index_id[n] = '\0';
  return true;
}

// Step 3 of DISABLE DATABASE: every index of FPCOLUMN.
bool removeActiveIndexes(CliContext* ctx) {
  CliStatement s(ctx->hstmt, kModuleAdm);
  char id[kFetchedIdSize] = {0};
  SQLLEN ind = 0;
  bool ok = s.Run("SELECT ID FROM KQ5QV.FPCOLUMN") && s.Ok(s.BindText(1, id, sizeof(id), &ind));
  if (!ok) {
    printMsg(kMsgIndexListFailed, kMsgNewlineBoth, nullptr);
    return false;
  }
  SQLRETURN rc;
  while (CliFetched(rc = s.Fetch())) {
    // For a NULL the driver sets only the indicator and leaves the buffer alone, which would still
    // hold the identifier of the row before.
    if (ind == SQL_NULL_DATA) id[0] = '\0';
    // The order matters: getIdData looks up whatever index_id holds, so it may run only after
    // takeFetchedId has accepted the new one. Going on after a failure would let removeActiveIndex
    // work with the paths of the previous index.
    if (!takeFetchedId(id) || getIdData(ctx) == 0) {
      printMsg(kMsgDefinitionUnread, kMsgNewlineBoth, nullptr);
      return false;
    }
    if (!removeActiveIndex("disableDatabase")) return false;
  }
  // Only SQL_NO_DATA proves that the whole list was seen. After any other end the tables must
  // stay, since they hold the definitions of the indexes not yet visited.
  if (rc != SQL_NO_DATA) {
    printMsg(kMsgIndexListFailed, kMsgNewlineBoth, nullptr);
    s.Ok(rc);
    return false;
  }
  // The drops run next on this same handle, so the cursor is closed, and the column is unbound
  // because `id` and `ind` are locals that end with this function.
  s.Close();
  s.FreeStmt(SQL_UNBIND);
  return true;
}

}  // namespace

// Works on the paths now in commandOptions, so getIdData must have run for this index_id. An empty
// index_id or a marker file that cannot be examined counts as nothing to remove and gives true.
bool removeActiveIndex(const char* command) {
  const CommandOptions& o = commandOptions;
  struct stat st;
  if (o.index_id[0] == '\0' || ::lstat(o.marker_path, &st) != 0) return true;
  // Searches that kept the pair see it withdrawn; then the keeper lets the
  // segments go (its messages printed on failure). When it cannot, the
  // cache stays as it was: its pair is whole again, and a publication
  // file made for the withdrawal goes.
  char publication[kMarkerPathMax + 8];
  // Has to be found out before publishChange, which may create the file; afterwards an old
  // publication file could not be told from a new one.
  bool had_file = publicationPath(o.marker_path, publication, sizeof publication) &&
                  ::lstat(publication, &st) == 0;
  publishChange(o.marker_path, false);
  if (shm_detach(o.marker_path) != 0) {
    if (had_file) {
      publishChange(o.marker_path, true);
    } else {
      ::unlink(publication);
    }
    return false;
  }
  std::string failed;
  // The result is an errno value, 0 for success, and `failed` receives the path that could not be
  // removed. The cache is already withdrawn and detached by now, and a failure here does not bring
  // it back.
  int err = removeIndexFiles(o.index_path, &failed);
  if (err == 0) return true;
  std::printf("[%s] {remove %s} %s\n", command, failed.c_str(), std::strerror(err));
  return false;
}

// Counts the rows of an SQLTables query for the schema and the name pattern FP%. The names
// themselves are not compared: 3 or 4 rows give 1, while 2 or 5 give 0.
int catalogExists(CliContext* ctx) {
  CliStatement s(ctx->hstmt, kModuleAdm);
  SQLRETURN rc = s.Tables("KQ5QV", "FP%", nullptr);
  char schema[kTablesSchemaSize] = {0};
  char table[kTablesNameSize] = {0};
  SQLLEN schema_ind = 0, table_ind = 0;
  // Columns 2 and 3 of an SQLTables result are the schema and the table name.
  bool ok = s.Ok(rc) && s.Ok(s.BindText(2, schema, sizeof(schema), &schema_ind)) &&
            s.Ok(s.BindText(3, table, sizeof(table), &table_ind));
  int rows = 0;
  // A failed fetch clears `ok`, which ends the loop and makes the answer 0 whatever was counted so
  // far.
  while (ok && (rc = s.Fetch()) != SQL_NO_DATA) {
    ok = s.Ok(rc);
    if (ok) ++rows;
  }
  s.Close();
  // The handle outlives this call and the bound buffers do not; a later fetch on it would
  // otherwise write into dead stack memory.
  s.FreeStmt(SQL_UNBIND);
  // A catalogue of the previous release has no FPNUMBER.
  return ok && (rows == 3 || rows == 4) ? 1 : 0;
}

int check_error(const char* text, const kq5::sqlca* ca) {
  if (ca->sqlcode == 0) return 0;
  // Doubles as a test that messages can be printed at all; when it fails, the rest of the report
  // is skipped.
  if (printMsg(kMsgBindError, kMsgNewlineAfter, nullptr) != 0) return 0;
  printMsgToken(kMsgBindStep, kMsgNewlineAfter, text);
  printMsgWith(kMsgBindSqlcode, kMsgNewlineAfter, nullptr, nullptr, ca->sqlcode);
  // The SQLSTATE in an SQLCA has no closing NUL, so it is copied into a zeroed buffer one byte
  // longer.
  char sqlstate[sizeof(ca->sqlstate) + 1] = {0};
  std::memcpy(sqlstate, ca->sqlstate, sizeof(ca->sqlstate));
  char state_text[kMessageTextSize] = {0};
  int state_rc =
      kq5::GetSqlstateMessage(state_text, sizeof(state_text), kMessageLineWidth, sqlstate);
  char ca_text[kMessageTextSize] = {0};
  if (kq5::GetSqlcaMessage(ca_text, sizeof(ca_text), ca, kMessageLineWidth, kq5::kMessageCatalog) >
      0) {
    std::printf("[check_error] %s", ca_text);
  }
  if (state_rc == 0) std::printf("\n[check_error] %s", state_text);
  printMsg(kMsgBindEnd, kMsgNewlineAfter, nullptr);
  // The sign decides: SQLCODE -1 gives 1 here, while 20 goes on to the warning message and gives
  // 0.
  if (ca->sqlcode < 0) return 1;
  printMsg(kMsgBindWarning, kMsgNewlineAfter, nullptr);
  return 0;
}

// Finding the catalogue already there counts as success. The packages are bound before any
// statement is sent, since the last grant names the package QTSFPSSP.
int enableDatabase() {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (catalogExists(ctx)) {
    printMsg(kMsgAlreadyEnabled, kMsgNewlineBoth, nullptr);
    cliDisconnect(ctx);
    return 1;
  }
  // A failure from here on leaves everything uncommitted; the database
  // drops it with the connection.
  if (!bindPackage(ctx, kSspBindFile, kSspBindError)) return 0;
  if (!bindPackage(ctx, kIiuBindFile, kIiuBindError)) return 0;
  // The array order counts: FPCOLUMN comes first because the foreign keys of the other three
  // tables reference it.
  for (const char* table : kCreateTables) {
    std::string statement = table;
    // The clause can simply be appended because each statement ends after its column list. Without
    // a tablespace the database picks its default.
    if (o.tablespace != nullptr) statement = statement + " IN " + o.tablespace;
    if (!send(ctx, "enableDatabase", statement.c_str(), __LINE__)) return 0;
  }
  for (const char* format : kProcedures) {
    // The longest format stays well below 1000 characters and the number adds three to it (32000
    // for %d), so nothing is cut.
    char statement[2048];
    std::snprintf(statement, sizeof(statement), format, kSearchTermLength);
    if (!send(ctx, "enableDatabase", statement, __LINE__)) return 0;
  }
  for (const char* grant : kGrants) {
    if (!send(ctx, "enableDatabase", grant, __LINE__)) return 0;
  }
  // The new catalogue is committed with this call, and its result becomes the command's. That is
  // why the failure returns above leave without it.
  return cliDisconnect(ctx);
}

// Unlike enabling twice, disabling a database without a catalogue is a failure (0).
int disableDatabase() {
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (!catalogExists(ctx)) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    cliDisconnect(ctx);
    return 0;
  }
  // Must come before the drops: the paths of the index files are known only from the tables about
  // to go. File removals are not part of the transaction, so those done before a failure stay
  // done.
  if (!removeActiveIndexes(ctx)) return 0;
  for (const char* drop : kDrops) {
    if (!send(ctx, "disableDatabase", kDropSavepoint, __LINE__)) return 0;
    // In a catalogue without FPNUMBER that drop fails, is printed by send and rolled back to the
    // savepoint, and the loop goes on with FPCOLUMN. A failed drop does not change the command's
    // result; a failing savepoint statement ends it with 0.
    bool dropped = send(ctx, "disableDatabase", drop, __LINE__);
    if (!send(ctx, "disableDatabase", dropped ? kDropRelease : kDropRollback, __LINE__)) return 0;
  }
  return cliDisconnect(ctx);
}
