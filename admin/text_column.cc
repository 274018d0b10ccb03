#include "admin/text_column.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admin/admin_messages.h"
#include "admin/cache_load.h"
#include "admin/catalog_lookups.h"
#include "admin/catalog_tables.h"
#include "admin/command_options.h"
#include "admin/incremental_update.h"
#include "admin/index_build.h"
#include "admin/log_tables.h"
#include "common/identifier.h"
#include "common/index_files.h"
#include "common/keeper_request.h"
#include "common/open_cache.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"
#include "platform/service/errors.h"
#include "platform/service/service_manager.h"

namespace {

constexpr const char* kInsertColumn =
    "INSERT INTO KQ5QV.FPCOLUMN ( TABSCHEMA, TABNAME, COLNAMEINDEX, COLNAMEKEY, ID, "
    "DIRECTORY,TEMPDIRECTORY,ORDERBY) VALUES (?,?,?,?,?,?,?,?) ";
constexpr const char* kInsertColumnFlags =
    "INSERT INTO KQ5QV.FPCOLUMN ( TABSCHEMA, TABNAME, COLNAMEINDEX, COLNAMEKEY, ID, "
    "DIRECTORY,TEMPDIRECTORY,ORDERBY,LMTFLAGS) VALUES (?,?,?,?,?,?,?,?,?) ";
constexpr const char* kInsertMemory = "INSERT INTO KQ5QV.FPMEMORY ( ID,COLNAME,COLID) VALUES (?,?,?) ";
constexpr const char* kInsertTags = "INSERT INTO KQ5QV.FPTAGS ( ID,TAG,TAGID) VALUES (?,?,?)";
constexpr const char* kInsertNumber = "INSERT INTO KQ5QV.FPNUMBER ( ID,COLNAME,COLID) VALUES (?,?,?)";
constexpr const char* kSetFlags = "UPDATE KQ5QV.FPCOLUMN SET LMTFLAGS = ? WHERE ID = ?";
constexpr const char* kDeleteColumn = "DELETE FROM KQ5QV.FPCOLUMN WHERE ID = ?";
constexpr const char* kFastRecoveryRefused = "\nThe database must be re-enabled before using FASTRECOVERY\n";

constexpr int kMaxCached = 25;  // entries of columns, the key included

SQLCHAR* sqlText(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

bool ok(SQLRETURN rc, SQLHSTMT h, int line) { return stmtGoesOn(rc, h, line); }

// One statement prepared on the context's statement handle, with its
// parameters bound as input character data (or a 16-bit number).
class Statement {
 public:
  Statement(CliContext* ctx, const char* sql) : h_(ctx->hstmt) {
    ::SQLFreeStmt(h_, SQL_CLOSE);
    ::SQLFreeStmt(h_, SQL_RESET_PARAMS);
    ok_ = ok(kq5::SQLPrepare(h_, sqlText(sql), SQL_NTS), h_, __LINE__);
  }
  ~Statement() {
    ::SQLFreeStmt(h_, SQL_CLOSE);
    ::SQLFreeStmt(h_, SQL_RESET_PARAMS);
  }
  bool text(SQLUSMALLINT n, SQLSMALLINT type, SQLULEN size, const char* value) {
    ind_[n] = SQL_NTS;
    return ok_ && ok(::SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_CHAR, type, size, 0,
                                        const_cast<char*>(value == nullptr ? "" : value), 0, &ind_[n]),
                     h_, __LINE__);
  }
  bool number(SQLUSMALLINT n, int16_t* value) {
    ind_[n] = 0;
    return ok_ && ok(::SQLBindParameter(h_, n, SQL_PARAM_INPUT, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, value, 0,
                                        &ind_[n]),
                     h_, __LINE__);
  }
  bool execute() { return ok_ && ok(::SQLExecute(h_), h_, __LINE__); }
  bool prepared() const { return ok_; }

 private:
  SQLHSTMT h_;
  bool ok_ = false;
  SQLLEN ind_[10] = {0};
};

// 7205: the column, the schema and the table.
void reportMissingColumn(const char* column) {
  const CommandOptions& o = commandOptions;
  MsgTokens t;
  std::memset(&t, 0, sizeof t);
  t.number = static_cast<uint16_t>(kMsgColumnMissing);
  std::snprintf(t.token1, sizeof t.token1, "%.1024s", column);
  std::snprintf(t.token2, sizeof t.token2, "%.1024s", o.schema);
  std::snprintf(t.token3, sizeof t.token3, "%.1024s", o.table);
  printMsg(kMsgColumnMissing, kMsgNewlineBoth, &t);
}

int disconnectFailed(CliContext* ctx) {
  cliDisconnect(ctx);
  return 0;
}

// A command that fails after it changed something: its work is rolled
// back and the connection closed.
int abandon(CliContext* ctx) {
  kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_ROLLBACK);
  return disconnectFailed(ctx);
}

// The index files of a failed build (reported when they cannot go).
void removeNewIndexFiles() {
  std::string failed;
  int err = removeIndexFiles(commandOptions.index_path, &failed);
  if (err != 0) std::printf("[createIndex] {remove %s} %s\n", failed.c_str(), std::strerror(err));
}

bool isDirectory(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 1 when the column exists in schema.table, else 0 (a failing lookup
// counts as missing).
bool columnExists(CliContext* ctx, const char* schema, const char* table, const char* column) {
  int16_t found = 0;
  return getColumnType(ctx, schema, table, column, &found) == 0 && found == 1;
}

bool hasFlagsColumn(CliContext* ctx) { return columnExists(ctx, "KQ5QV", "FPCOLUMN", "LMTFLAGS"); }

// One row (index_id, name, its position) per entry of names from `first`
// while entries are present and not empty, below `limit`.
bool insertList(CliContext* ctx, const char* sql, char* const* names, int16_t first, int16_t limit,
                SQLULEN size) {
  const CommandOptions& o = commandOptions;
  Statement s(ctx, sql);
  for (int16_t i = first; i < limit && names[i] != nullptr && names[i][0] != '\0'; ++i) {
    int16_t id = i;
    if (!s.text(1, SQL_CHAR, kIdWidth, o.index_id) || !s.text(2, SQL_CHAR, size, names[i]) || !s.number(3, &id) ||
        !s.execute()) {
      return false;
    }
  }
  return s.prepared();
}

// The rows of the index in the four catalogue tables.
bool insertCatalogueRows(CliContext* ctx, bool flags, const char* lmtflags) {
  const CommandOptions& o = commandOptions;
  {
    Statement s(ctx, flags ? kInsertColumnFlags : kInsertColumn);
    bool bound = s.text(1, SQL_CHAR, kSchemaWidth, o.schema) && s.text(2, SQL_CHAR, kNameWidth, o.table) &&
                 s.text(3, SQL_CHAR, kNameWidth, o.text_column) && s.text(4, SQL_CHAR, kNameWidth, o.columns[0]) &&
                 s.text(5, SQL_CHAR, kIdWidth, o.index_id) && s.text(6, SQL_VARCHAR, kDirectoryWidth, o.index_dir) &&
                 s.text(7, SQL_VARCHAR, kDirectoryWidth, o.temp_dir) &&
                 s.text(8, SQL_VARCHAR, kOrderByWidth, o.order_by) &&
                 (!flags || s.text(9, SQL_CHAR, kFlagsWidth, lmtflags));
    if (!bound || !s.execute()) return false;
  }
  if (o.trace) std::printf("\nInserting Column Informations.\nSQL-Statement: %s\n", kInsertMemory);
  return insertList(ctx, kInsertMemory, o.columns, 1, kMaxCached, kListNameWidth) &&
         insertList(ctx, kInsertTags, o.tags, 0, kMaxTags, kTagWidth) &&
         insertList(ctx, kInsertNumber, o.numeric_columns, 0, kMaxNumericColumns, kListNameWidth);
}

bool commit(CliContext* ctx) {
  SQLRETURN rc = kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_COMMIT);
  return rc == SQL_SUCCESS || checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModuleAdm) != 0;
}

// Position 1 of the cache's lmtflags 'N': the index has no incremental
// update.
void markCacheNotIncremental(const char* marker_path) {
  OpenCache cache;
  if (ns_shm_wopen(marker_path, cache.get()) != 1) return;
  ShmSuperBlock* sb = shmSuper(cache.get());
  if (sb != nullptr) sb->lmtflags[1] = 'N';
}

// Incremental update for the index just recorded: the flag in the
// catalogue, the log table and the triggers commit together; a failure is
// reported and leaves the index without it, in the catalogue and in the
// cache.
void setUpIncremental(CliContext* ctx, bool flags) {
  const CommandOptions& o = commandOptions;
  bool flagged = true;
  if (flags) {
    Statement s(ctx, kSetFlags);
    flagged = s.text(1, SQL_CHAR, kFlagsWidth, o.lmtflags) && s.text(2, SQL_CHAR, kIdWidth, o.index_id) && s.execute();
  }
  int rc = flagged ? setupIIU(ctx, o.index_id, 1) : kIiuSqlFailed;
  if (rc == kIiuOk) return;
  if (flagged) printIiuError(rc, o.index_id);
  kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_ROLLBACK);
  markCacheNotIncremental(o.marker_path);
}

// The values the catalogue's columns hold at most, tested before anything
// is built.
bool fitsCatalogue() {
  const CommandOptions& o = commandOptions;
  for (const char* dir : {static_cast<const char*>(o.index_dir), static_cast<const char*>(o.temp_dir)}) {
    if (std::strlen(dir) > kDirectoryWidth) {
      printMsgToken(kMsgValueRefused, kMsgNewlineBoth, dir);
      return false;
    }
  }
  return true;
}

// The schema of the connection's user, for a table named without one.
bool defaultSchema(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  char name[256] = {0};
  SQLSMALLINT len = 0;
  SQLRETURN rc = kq5::SQLGetInfo(ctx->hdbc, SQL_USER_NAME, name, sizeof name, &len);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModuleAdm)) {
    return false;
  }
  if (std::strlen(name) > kSchemaMax) {
    printMsgToken(kMsgValueRefused, kMsgNewlineBoth, name);
    return false;
  }
  upperIdentifier(name, o.schema);
  return true;
}

// The lock of one identifier's ENABLE TEXT COLUMN, held from before the look-up
// of the identifier to the commit of its catalogue rows: a second ENABLE
// of the identifier waits and then finds it in the catalogue, instead of
// building over the first one's index and cache. A named mutex, so that
// a killed holder gives it up.
class IdentifierLock {
 public:
  explicit IdentifierLock(const char* index_id) {
    std::string name = std::string(kEnableMutexPrefix) + index_id;
    if (createMutexSem(&mutex_, name.c_str()) != 0) {
      mutex_ = nullptr;
      return;
    }
    held_ = requestMutexSem(mutex_, named::kInfinite) == 0;
  }
  ~IdentifierLock() {
    if (held_) releaseMutexSem(mutex_);
    closeSem(mutex_);
  }
  bool held() const { return held_; }

 private:
  static constexpr const char* kEnableMutexPrefix = "FPKQ5ENABLE";
  SemHandle mutex_ = nullptr;
  bool held_ = false;
};

// The segments of the index's cache that exist, and its marker file: the
// leftovers of an ENABLE that ended before its catalogue rows committed.
bool cacheLeftBehind() {
  const CommandOptions& o = commandOptions;
  struct stat st;
  if (::lstat(o.marker_path, &st) == 0) return true;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    if (Xshm_exists(o.marker_path, kShmKindOfSlot[slot]) == 1) return true;
  }
  return false;
}

// DISABLE of an identifier without catalogue rows whose cache was left
// behind (in the index directory the command took): the segments are
// withdrawn and the marker and index files removed, each named on the
// output: 1. 0 when that fails (reported).
int removeLeftovers(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  // The lines of what is removed start on a line of their own.
  std::printf("\n");
  bool segments = false;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp && !segments; ++slot) {
    segments = Xshm_exists(o.marker_path, kShmKindOfSlot[slot]) == 1;
  }
  if (segments) {
    if (shm_detach(o.marker_path) != 0) return disconnectFailed(ctx);
    std::printf("Removed the cache segments of %s\n", o.marker_path);
  }
  std::string failed;
  std::vector<std::string> removed;
  int err = removeIndexFiles(o.index_path, &failed, &removed);
  for (const std::string& path : removed) std::printf("Removed %s\n", path.c_str());
  if (err != 0) {
    std::printf("[dropIndex] {remove %s} %s\n", failed.c_str(), std::strerror(err));
    return disconnectFailed(ctx);
  }
  return cliDisconnect(ctx);
}

}  // namespace

int ensureServiceRunning() {
  // A keeper mutex without the keeper's mark is a dead keeper's: the
  // service is started as when none is there.
  if (keeperRunning()) return 0;
  svc::ScHandle* manager = nullptr;
  svc::ScHandle* service = nullptr;
  int rc = svc::OpenSCManager(&manager);
  if (rc == svc::kOk) rc = svc::OpenService(manager, kKeeperServiceName, &service);
  svc::ServiceStatus status;
  if (rc == svc::kOk) rc = svc::StartService(service);
  if (rc == svc::kOk) rc = svc::QueryServiceStatus(service, &status);
  if (rc == svc::kOk && status.current_state == svc::kServiceStartPending) {
    rc = svc::WaitWhilePending(service, svc::kServiceStartPending, kServicePollMs, kServiceStartLimitMs, &status);
    if (rc == svc::kErrServiceRequestTimeout) rc = -1;
  }
  if (rc == svc::kOk && status.current_state != svc::kServiceRunning) rc = -1;
  if (service != nullptr) svc::CloseServiceHandle(service);
  if (manager != nullptr) svc::CloseServiceHandle(manager);
  return rc;
}

int createIndex() {
  CommandOptions& o = commandOptions;
  if (!isDirectory(o.temp_dir)) {
    printMsgToken(kMsgNoIndexDir, kMsgNewlineBoth, o.temp_dir);
    return 0;
  }
  if (!fitsCatalogue()) return 0;
  if (ensureServiceRunning() != 0) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 0;
  }
  // Taken before the connection, whose first read may fix what it sees of
  // the catalogue (SQLite).
  IdentifierLock lock(o.index_id);
  if (!lock.held()) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 0;
  }
  CliContext* ctx = connectCommand();
  if (ctx == nullptr) return 0;
  if (catalogExists(ctx) == 0) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    return disconnectFailed(ctx);
  }
  // A lookup that fails (reported) does not let a build replace an index
  // of that identifier.
  int exists = indexIdExists(ctx);
  if (exists != 0) {
    if (exists == 1) printMsgToken(kMsgIndexExists, kMsgNewlineBoth, o.index_id);
    return disconnectFailed(ctx);
  }
  if (o.schema[0] == '\0' && !defaultSchema(ctx)) return disconnectFailed(ctx);
  std::snprintf(o.qualified_table, kQualifiedTableMax + 1, "%.*s.%.*s", static_cast<int>(kSchemaMax), o.schema,
                static_cast<int>(kTableMax), o.table);
  for (const char* column : {static_cast<const char*>(o.text_column), static_cast<const char*>(o.columns[0])}) {
    if (!columnExists(ctx, o.schema, o.table, column)) {
      reportMissingColumn(column);
      return disconnectFailed(ctx);
    }
  }
  if (checkDbCodePage(ctx) == 0) {
    printMsgToken(kMsgCodePageRefused, kMsgNewlineBoth, nullptr, o.codepage_kind);
    return disconnectFailed(ctx);
  }
  bool flags = hasFlagsColumn(ctx);
  if (o.lmtflags[0] == 'Y' && !flags) {
    std::printf("%s", kFastRecoveryRefused);
    return disconnectFailed(ctx);
  }
  // A build that fails leaves nothing: it withdraws the cache it made and
  // cancels its engine creations; index files it committed before it
  // failed (an item sub-index that could not commit after the text one
  // did) go too, unless the identifier had files before.
  struct stat st;
  bool had_files = ::lstat(o.index_path, &st) == 0;
  if (CreateVKTIndex(ctx, o.database, o.user, o.password, kBuildIndexAndCache) != 1) {
    if (!had_files) removeNewIndexFiles();
    return abandon(ctx);
  }

  // The catalogue rows and the React table commit before the incremental
  // set-up, whose failure must not take them along; the flag of
  // incremental update is set with the set-up.
  char recorded[kLmtflagsSize + 1] = {0};
  std::memcpy(recorded, o.lmtflags, kLmtflagsSize);
  bool incremental = o.lmtflags[1] == 'Y';
  if (incremental) {
    // The cache says INCREMENTAL only once the set-up has committed, as the
    // catalogue does: a command ended before leaves both at 'N'.
    recorded[1] = 'N';
    markCacheNotIncremental(o.marker_path);
  }
  // A command ended before this commit leaves no catalogue rows, and the
  // next ENABLE builds again: the build's flag 0x40 goes with it.
  // Catalogue rows that cannot be written take the new index along: its
  // cache is withdrawn and its files removed, as DISABLE would.
  if (!insertCatalogueRows(ctx, flags, recorded) || !commit(ctx)) {
    removeActiveIndex("createIndex");
    return abandon(ctx);
  }
  markCacheBuilt(o.marker_path);
  if (incremental) setUpIncremental(ctx, flags);
  return cliDisconnect(ctx);
}

int dropIndex() {
  CommandOptions& o = commandOptions;
  CliContext* ctx = connectCommand();
  if (ctx == nullptr) return 0;
  if (catalogExists(ctx) == 0) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    return disconnectFailed(ctx);
  }
  // An identifier without catalogue rows may have left a cache behind. An
  // ENABLE of it holds its lock until its rows commit: the look-up is
  // made again, in a transaction of its own, once the lock is had.
  std::unique_ptr<IdentifierLock> lock;
  int exists = indexIdExists(ctx);
  if (exists == 0 && cacheLeftBehind()) {
    lock = std::make_unique<IdentifierLock>(o.index_id);
    if (!lock->held()) {
      printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
      return disconnectFailed(ctx);
    }
    kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_ROLLBACK);
    exists = indexIdExists(ctx);
    if (exists == 0) return removeLeftovers(ctx);
  }
  if (exists == 0) {
    printMsgToken(kMsgUnknownIndex, kMsgNewlineBoth, o.index_id);
    return disconnectFailed(ctx);
  }
  if (getIdData(ctx) == 0) {
    printMsg(kMsgDefinitionUnread, kMsgNewlineBoth, nullptr);
    return disconnectFailed(ctx);
  }
  // The React table and the incremental objects; their outcome is reported
  // and does not keep the index in the catalogue.
  char react[kIiuNameSize];
  iiuObjectName(react, o.index_id, kIiuReactTable);
  DropIIUTable(ctx, react);
  int dropped = dropIIUObjects(ctx, o.index_id);
  if (dropped < 0) printIiuError(dropped, o.index_id);
  int result = dropped != 0 ? dropped : 1;

  if (!removeActiveIndex("dropIndex")) return abandon(ctx);
  {
    Statement s(ctx, kDeleteColumn);
    if (!s.text(1, SQL_CHAR, kIdWidth, o.index_id) || !s.execute()) return abandon(ctx);
  }
  if (cliDisconnect(ctx) == 0) return 0;
  return result;
}
