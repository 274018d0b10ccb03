#include "admin/text_column.h"

#include <sys/stat.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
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
#include "admin/update_commands.h"
#include "common/cli_statement.h"
#include "common/cli_trace.h"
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

// One row statement of the catalogue prepared on the context's statement
// handle, with its parameters bound as input character data (or a 16-bit
// number) and their indicators kept for the execution.
class CatalogueRow {
 public:
  CatalogueRow(CliContext* ctx, const char* sql) : s_(ctx->hstmt, kModuleAdm) {
    s_.Close();
    s_.FreeStmt(SQL_RESET_PARAMS);
    prepared_ = s_.Ok(s_.Prepare(sql));
  }
  ~CatalogueRow() {
    s_.Close();
    s_.FreeStmt(SQL_RESET_PARAMS);
  }
  bool BindText(SQLUSMALLINT n, SQLSMALLINT type, SQLULEN size, const char* value) {
    ind_[n] = SQL_NTS;
    return prepared_ && s_.Ok(s_.BindTextParameter(n, type, size, const_cast<char*>(value == nullptr ? "" : value),
                                                    &ind_[n]));
  }
  bool BindNumber(SQLUSMALLINT n, int16_t* value) {
    ind_[n] = 0;
    return prepared_ && s_.Ok(s_.BindParameter(n, SQL_C_SSHORT, SQL_SMALLINT, 0, 0, value, 0, &ind_[n]));
  }
  bool Execute() { return prepared_ && s_.Ok(s_.Execute()); }
  bool Prepared() const { return prepared_; }

 private:
  CliStatement s_;
  bool prepared_ = false;
  SQLLEN ind_[10] = {0};
};

// 7205: the column, the schema and the table.
void ReportMissingColumn(const char* column) {
  const CommandOptions& o = commandOptions;
  MsgTokens t;
  std::memset(&t, 0, sizeof t);
  t.number = static_cast<uint16_t>(kMsgColumnMissing);
  std::snprintf(t.token1, sizeof t.token1, "%.1024s", column);
  std::snprintf(t.token2, sizeof t.token2, "%.1024s", o.schema);
  std::snprintf(t.token3, sizeof t.token3, "%.1024s", o.table);
  printMsg(kMsgColumnMissing, kMsgNewlineBoth, &t);
}

// A command that fails after it changed something: its work is rolled
// back and the connection closed.
int Abandon(CliContext* ctx) {
  CliEndTransaction(ctx->hdbc, SQL_ROLLBACK);
  return DisconnectFailed(ctx);
}

// The index files of a failed build (reported when they cannot go).
void RemoveNewIndexFiles() {
  std::string failed;
  int err = removeIndexFiles(commandOptions.index_path, &failed);
  if (err != 0) std::printf("[createIndex] {remove %s} %s\n", failed.c_str(), std::strerror(err));
}

bool IsDirectory(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 1 when the column exists in schema.table, else 0 (a failing lookup
// counts as missing).
bool ColumnExists(CliContext* ctx, const char* schema, const char* table, const char* column) {
  int16_t found = 0;
  return getColumnType(ctx, schema, table, column, &found) == 0 && found == 1;
}

bool HasFlagsColumn(CliContext* ctx) { return ColumnExists(ctx, "KQ5QV", "FPCOLUMN", "LMTFLAGS"); }

// One row (index_id, name, its position) per entry of names from `first`
// while entries are present and not empty, below `limit`.
bool InsertList(CliContext* ctx, const char* sql, char* const* names, int16_t first, int16_t limit,
                SQLULEN size) {
  const CommandOptions& o = commandOptions;
  CatalogueRow s(ctx, sql);
  for (int16_t i = first; i < limit && names[i] != nullptr && names[i][0] != '\0'; ++i) {
    int16_t id = i;
    if (!s.BindText(1, SQL_CHAR, kIdWidth, o.index_id) ||
        !s.BindText(2, SQL_CHAR, size, names[i]) || !s.BindNumber(3, &id) || !s.Execute()) {
      return false;
    }
  }
  return s.Prepared();
}

// The rows of the index in the four catalogue tables.
bool InsertCatalogueRows(CliContext* ctx, bool flags, const char* lmtflags) {
  const CommandOptions& o = commandOptions;
  {
    CatalogueRow s(ctx, flags ? kInsertColumnFlags : kInsertColumn);
    bool bound = s.BindText(1, SQL_CHAR, kSchemaWidth, o.schema) &&
                 s.BindText(2, SQL_CHAR, kNameWidth, o.table) &&
                 s.BindText(3, SQL_CHAR, kNameWidth, o.text_column) &&
                 s.BindText(4, SQL_CHAR, kNameWidth, o.columns[0]) &&
                 s.BindText(5, SQL_CHAR, kIdWidth, o.index_id) &&
                 s.BindText(6, SQL_VARCHAR, kDirectoryWidth, o.index_dir) &&
                 s.BindText(7, SQL_VARCHAR, kDirectoryWidth, o.temp_dir) &&
                 s.BindText(8, SQL_VARCHAR, kOrderByWidth, o.order_by) &&
                 (!flags || s.BindText(9, SQL_CHAR, kFlagsWidth, lmtflags));
    if (!bound || !s.Execute()) return false;
  }
  Trace("\nInserting Column Informations.\nSQL-Statement: %s\n", kInsertMemory);
  return InsertList(ctx, kInsertMemory, o.columns, 1, kMaxCached, kListNameWidth) &&
         InsertList(ctx, kInsertTags, o.tags, 0, kMaxTags, kTagWidth) &&
         InsertList(ctx, kInsertNumber, o.numeric_columns, 0, kMaxNumericColumns, kListNameWidth);
}

bool Commit(CliContext* ctx) {
  return CliGoesOn(CliEndTransaction(ctx->hdbc, SQL_COMMIT), ctx->hdbc, SQL_NULL_HSTMT, kModuleAdm);
}

// Position 1 of the cache's lmtflags 'N': the index has no incremental
// update.
void MarkCacheNotIncremental(const char* marker_path) {
  OpenCache cache;
  if (ns_shm_wopen(marker_path, cache.get()) != 1) return;
  ShmSuperBlock* sb = shmSuper(cache.get());
  if (sb != nullptr) SetIncremental(sb->lmtflags, false);
}

// Incremental update for the index just recorded: the flag in the
// catalogue, the log table and the triggers commit together. A failure is
// reported and leaves the index built and searchable but without it, in
// the catalogue and in the cache: the command did not do all it was asked,
// so 7600 (naming the index) and 7820 say so and what to do, and false.
bool SetUpIncremental(CliContext* ctx, bool flags) {
  const CommandOptions& o = commandOptions;
  bool flagged = true;
  if (flags) {
    CatalogueRow s(ctx, kSetFlags);
    flagged = s.BindText(1, SQL_CHAR, kFlagsWidth, o.lmtflags) &&
              s.BindText(2, SQL_CHAR, kIdWidth, o.index_id) && s.Execute();
  }
  int rc = flagged ? setupIIU(ctx, o.index_id, 1) : kIiuSqlFailed;
  if (rc == kIiuOk) return true;
  if (flagged) printIiuError(rc, o.index_id);
  CliEndTransaction(ctx->hdbc, SQL_ROLLBACK);
  MarkCacheNotIncremental(o.marker_path);
  printIiuError(kIiuNotIncremental, o.index_id);
  printMsgToken(kMsgRebuildInstead, kMsgNewlineBoth, o.index_id);
  return false;
}

// The values the catalogue's columns hold at most, tested before anything
// is built.
bool FitsCatalogue() {
  const CommandOptions& o = commandOptions;
  for (const char* dir : {static_cast<const char*>(o.index_dir), static_cast<const char*>(o.temp_dir)}) {
    if (std::strlen(dir) > kDirectoryWidth) {
      printMsgToken(kMsgValueRefused, kMsgNewlineBoth, dir);
      return false;
    }
  }
  return true;
}

// The table as the database stores its name (qualified_table, the
// context's schema and table); 7211 naming schema.table when it does not
// exist.
bool TableExists(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  int rc = ResolveTableName(ctx, o.schema, o.table);
  if (rc == 0) printMsgToken(kMsgTableMissing, kMsgNewlineBoth, o.qualified_table);
  return rc == 1;
}

// A name as OPTIMIZE ON and NUMERIC take it, as opposed to an expression
// (whose names the database checks when the load runs).
bool IsColumnName(const char* s) {
  if (s == nullptr || *s == '\0' || std::isdigit(static_cast<unsigned char>(*s))) return false;
  for (; *s != '\0'; ++s) {
    if (!std::isalnum(static_cast<unsigned char>(*s)) && *s != '_' && *s != '$' && *s != '#' && *s != '@') {
      return false;
    }
  }
  return true;
}

// The text column, the key and every column named in OPTIMIZE ON and
// NUMERIC exist in the table; 7205 naming the first that does not.
bool NamedColumnsExist(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  std::vector<const char*> names = {o.text_column, o.columns[0]};
  for (int i = 1; i < kMaxColumns && o.columns[i] != nullptr && o.columns[i][0] != '\0'; ++i) {
    if (IsColumnName(o.columns[i])) names.push_back(o.columns[i]);
  }
  for (int k = 0; k < NumericColumnCount(); ++k) {
    if (IsColumnName(o.numeric_columns[k])) names.push_back(o.numeric_columns[k]);
  }
  for (const char* column : names) {
    if (!ColumnExists(ctx, o.schema, o.table, column)) {
      ReportMissingColumn(column);
      return false;
    }
  }
  return true;
}

// INCREMENTAL needs a key that one unique index of the table holds alone,
// as the load finds it; 7605 before anything is built when it has none.
bool KeyIsUnique(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  std::unique_ptr<LoadBuffers> probe(new (std::nothrow) LoadBuffers());
  if (probe == nullptr) {
    printMsg(kMsgNoMemory, kMsgNewlineBoth, nullptr);
    return false;
  }
  probe->size = static_cast<int32_t>(sizeof(LoadBuffers));
  char key[kColumnNameMax + 1];
  upperIdentifier(o.columns[0], key);
  if (setLoadColumn(probe.get(), 0, key) != 1 || findUniqueKey(ctx, probe.get()) != 1) return false;
  if (ctx->key_found == 1) return true;
  printIiuError(kIiuKeyNotUnique, o.index_id);
  return false;
}

// Where the load fetches texts into a buffer of the width the driver
// describes (PostgreSQL: the data source's MaxLongVarcharSize), a longer
// text would fail the build part way; it is refused before anything is
// built, with 7114 naming the column, the key of the first such row and
// the limit.
bool TextsFitTheFetch(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  std::string none = std::string("SELECT ") + o.text_column + " FROM " + o.qualified_table + " WHERE 1 = 0";
  uint32_t limit = 0;
  if (textFetchLimit(ctx, none.c_str(), &limit) != 1) return false;
  if (limit == 0) return true;
  std::string longer = std::string("SELECT ") + o.columns[0] + " FROM " + o.qualified_table + " WHERE OCTET_LENGTH(" +
                       o.text_column + ") > " + std::to_string(limit) + " ORDER BY " + o.columns[0];
  CliStatement s(ctx->hstmt, kModuleAdm);
  char key[256] = {0};
  SQLLEN ind = 0;
  bool sent = s.Run(longer) && s.Ok(s.BindText(1, key, sizeof key, &ind));
  SQLRETURN rc = sent ? s.Fetch() : SQL_ERROR;
  if (sent && rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc)) sent = s.Ok(rc);
  s.Close();
  s.FreeStmt(SQL_UNBIND);
  if (!sent) return false;
  if (rc == SQL_NO_DATA) return true;
  printMsgWith(kMsgTextCut, kMsgNewlineBoth, o.text_column, key, static_cast<int32_t>(limit));
  return false;
}

// The schema of the connection's user, for a table named without one.
bool DefaultSchema(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  char name[256] = {0};
  SQLSMALLINT len = 0;
  if (!CliGoesOn(CliGetInfo(ctx->hdbc, SQL_USER_NAME, name, sizeof name, &len), ctx->hdbc, SQL_NULL_HSTMT,
                 kModuleAdm)) {
    return false;
  }
  if (std::strlen(name) > kSchemaMax) {
    printMsgToken(kMsgValueRefused, kMsgNewlineBoth, name);
    return false;
  }
  upperIdentifier(name, o.schema);
  return true;
}

// A lock of ENABLE TEXT COLUMN: a named mutex, so that a killed holder
// gives it up; held from its construction to its destruction.
class EnableLock {
 public:
  explicit EnableLock(const std::string& what) {
    std::string name = std::string(kEnableMutexPrefix) + what;
    if (createMutexSem(&mutex_, name.c_str()) != 0) {
      mutex_ = nullptr;
      return;
    }
    held_ = requestMutexSem(mutex_, named::kInfinite) == 0;
  }
  ~EnableLock() {
    if (held_) releaseMutexSem(mutex_);
    closeSem(mutex_);
  }
  bool Held() const { return held_; }

 private:
  static constexpr const char* kEnableMutexPrefix = "FPKQ5ENABLE";
  SemHandle mutex_ = nullptr;
  bool held_ = false;
};

// The segments of the index's cache that exist, and its marker file: the
// leftovers of an ENABLE that ended before its catalogue rows committed.
bool CacheLeftBehind() {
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
int RemoveLeftovers(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  // The lines of what is removed start on a line of their own.
  std::printf("\n");
  bool segments = false;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp && !segments; ++slot) {
    segments = Xshm_exists(o.marker_path, kShmKindOfSlot[slot]) == 1;
  }
  if (segments) {
    if (shm_detach(o.marker_path) != 0) return DisconnectFailed(ctx);
    std::printf("Removed the cache segments of %s\n", o.marker_path);
  }
  std::string failed;
  std::vector<std::string> removed;
  int err = removeIndexFiles(o.index_path, &failed, &removed);
  for (const std::string& path : removed) std::printf("Removed %s\n", path.c_str());
  if (err != 0) {
    std::printf("[dropIndex] {remove %s} %s\n", failed.c_str(), std::strerror(err));
    return DisconnectFailed(ctx);
  }
  return cliDisconnect(ctx);
}

// The lock of one database file's ENABLE TEXT COLUMN on SQLite, taken
// before the command's first statement: two ENABLEs of one file would
// otherwise both read and then both write, and the one whose snapshot is
// stale fails as locked at once (its busy time-out does not help), part way
// through its work. The second one waits for the first instead. Other
// databases lock rows, not files: no lock (held).
class DatabaseFileLock {
 public:
  explicit DatabaseFileLock(CliContext* ctx) {
    if (kq5::ConnectionDialect(ctx->hdbc) != kq5::Dialect::kSqlite) return;
    char file[1024] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = CliGetInfo(ctx->hdbc, SQL_DATABASE_NAME, file, sizeof file, &len);
    if (!SQL_SUCCEEDED(rc)) {
      CliGoesOn(rc, ctx->hdbc, SQL_NULL_HSTMT, kModuleAdm);
      held_ = false;
      return;
    }
    // The file by its real path, as a name of letters and digits.
    std::string path = file;
    if (char* real = ::realpath(file, nullptr)) {
      path = real;
      std::free(real);
    }
    uint64_t hash = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : path) hash = (hash ^ c) * 1099511628211ull;
    char name[24];
    std::snprintf(name, sizeof name, "DB%016llx", static_cast<unsigned long long>(hash));
    lock_.reset(new EnableLock(name));
    held_ = lock_->Held();
  }
  bool Held() const { return held_; }

 private:
  std::unique_ptr<EnableLock> lock_;
  bool held_ = true;
};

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
  if (!IsDirectory(o.temp_dir)) {
    printMsgToken(kMsgNoIndexDir, kMsgNewlineBoth, o.temp_dir);
    return 0;
  }
  if (!FitsCatalogue()) return 0;
  if (ensureServiceRunning() != 0) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 0;
  }
  // The lock of the identifier: a second ENABLE of it waits and then finds
  // it in the catalogue, instead of building over the first one's index
  // and cache. Taken before the connection, whose first read may fix what
  // it sees of the catalogue (SQLite).
  EnableLock lock(o.index_id);
  if (!lock.Held()) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return 0;
  }
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  DatabaseFileLock file_lock(ctx);
  if (!file_lock.Held()) {
    printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
    return DisconnectFailed(ctx);
  }
  if (catalogExists(ctx) == 0) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    return DisconnectFailed(ctx);
  }
  // A lookup that fails (reported) does not let a build replace an index
  // of that identifier.
  int exists = indexIdExists(ctx);
  if (exists != 0) {
    if (exists == 1) printMsgToken(kMsgIndexExists, kMsgNewlineBoth, o.index_id);
    return DisconnectFailed(ctx);
  }
  if (o.schema[0] == '\0' && !DefaultSchema(ctx)) return DisconnectFailed(ctx);
  std::snprintf(o.qualified_table, kQualifiedTableMax + 1, "%.*s.%.*s", static_cast<int>(kSchemaMax), o.schema,
                static_cast<int>(kTableMax), o.table);
  if (!TableExists(ctx)) return DisconnectFailed(ctx);
  if (!NamedColumnsExist(ctx)) return DisconnectFailed(ctx);
  if (checkDbCodePage(ctx) == 0) {
    printMsgToken(kMsgCodePageRefused, kMsgNewlineBoth, nullptr, o.codepage_kind);
    return DisconnectFailed(ctx);
  }
  bool flags = HasFlagsColumn(ctx);
  if (FastRecovery(o.lmtflags) && !flags) {
    std::printf("%s", kFastRecoveryRefused);
    return DisconnectFailed(ctx);
  }
  if (Incremental(o.lmtflags) && !KeyIsUnique(ctx)) return DisconnectFailed(ctx);
  if (!TextsFitTheFetch(ctx)) return DisconnectFailed(ctx);
  // A build that fails leaves nothing: it withdraws the cache it made and
  // cancels its engine creations; index files it committed before it
  // failed (an item sub-index that could not commit after the text one
  // did) go too, unless the identifier had files before.
  struct stat st;
  bool had_files = ::lstat(o.index_path, &st) == 0;
  if (CreateVKTIndex(ctx, o.database, o.user, o.password, kBuildIndexAndCache) != 1) {
    if (!had_files) RemoveNewIndexFiles();
    return Abandon(ctx);
  }

  // The catalogue rows and the React table commit before the incremental
  // set-up, whose failure must not take them along; the flag of
  // incremental update is set with the set-up.
  char recorded[kLmtflagsSize + 1] = {0};
  std::memcpy(recorded, o.lmtflags, kLmtflagsSize);
  bool incremental = Incremental(o.lmtflags);
  if (incremental) {
    // The cache says INCREMENTAL only once the set-up has committed, as the
    // catalogue does: a command ended before leaves both at 'N'.
    recorded[1] = 'N';
    MarkCacheNotIncremental(o.marker_path);
  }
  // A command ended before this commit leaves no catalogue rows, and the
  // next ENABLE builds again: the build's flag kStateChanging goes with it.
  // Catalogue rows that cannot be written take the new index along: its
  // cache is withdrawn and its files removed, as DISABLE would.
  if (!InsertCatalogueRows(ctx, flags, recorded) || !Commit(ctx)) {
    removeActiveIndex("createIndex");
    return Abandon(ctx);
  }
  // A cache lost meanwhile (its keeper gone) leaves the index recorded but
  // inactive: the command did not leave what it was asked for (ACTIVATE
  // builds the cache again). A failed set-up keeps the index, committed
  // above, and fails the command.
  bool cached = markCacheBuilt(o.marker_path);
  if (incremental && !SetUpIncremental(ctx, flags)) return DisconnectFailed(ctx);
  if (!cached) return DisconnectFailed(ctx);
  return cliDisconnect(ctx);
}

int dropIndex() {
  CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (catalogExists(ctx) == 0) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    return DisconnectFailed(ctx);
  }
  // An identifier without catalogue rows may have left a cache behind. An
  // ENABLE of it holds its lock until its rows commit: the look-up is
  // made again, in a transaction of its own, once the lock is had.
  std::unique_ptr<EnableLock> lock;
  int exists = indexIdExists(ctx);
  if (exists == 0 && CacheLeftBehind()) {
    lock = std::make_unique<EnableLock>(o.index_id);
    if (!lock->Held()) {
      printMsg(kMsgNoKeeper, kMsgNewlineBoth, nullptr);
      return DisconnectFailed(ctx);
    }
    CliEndTransaction(ctx->hdbc, SQL_ROLLBACK);
    exists = indexIdExists(ctx);
    if (exists == 0) return RemoveLeftovers(ctx);
  }
  if (exists == 0) {
    printMsgToken(kMsgIndexNotInCatalog, kMsgNewlineBoth, o.index_id);
    return DisconnectFailed(ctx);
  }
  if (getIdData(ctx) == 0) {
    printMsg(kMsgDefinitionUnread, kMsgNewlineBoth, nullptr);
    return DisconnectFailed(ctx);
  }
  // The React table and the incremental objects; their outcome is reported
  // and does not keep the index in the catalogue.
  char react[kIiuNameSize];
  iiuObjectName(react, o.index_id, kIiuReactTable);
  DropIIUTable(ctx, react);
  int dropped = dropIIUObjects(ctx, o.index_id);
  if (dropped < 0) printIiuError(dropped, o.index_id);
  int result = dropped != 0 ? dropped : 1;

  if (!removeActiveIndex("dropIndex")) return Abandon(ctx);
  // An inactive index keeps its files, but not what killed writers of its
  // marker left.
  shmRemoveDeadMarkerTemps(o.marker_path);
  {
    CatalogueRow s(ctx, kDeleteColumn);
    if (!s.BindText(1, SQL_CHAR, kIdWidth, o.index_id) || !s.Execute()) return Abandon(ctx);
  }
  if (cliDisconnect(ctx) == 0) return 0;
  return result;
}
