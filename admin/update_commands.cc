#include "admin/update_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/cache_load.h"
#include "admin/catalog_lookups.h"
#include "admin/catalog_tables.h"
#include "admin/command_options.h"
#include "admin/incremental_pass.h"
#include "admin/incremental_update.h"
#include "admin/index_build.h"
#include "admin/log_tables.h"
#include "admin/reorganisation.h"
#include "common/cache_publication.h"
#include "common/cli_trace.h"
#include "common/keeper_request.h"
#include "common/open_cache.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/esql.h"

namespace {

constexpr uint16_t kStateHalfRewritten = kStateReorg | kStateChanging;

// The checks of UPDATE, ACTIVATE and DEACTIVATE: the catalogue, the
// identifier, the definition read into commandOptions. False after the
// message (the connection stays open).
bool IndexChecks(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  if (catalogExists(ctx) == 0) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    return false;
  }
  int exists = indexIdExists(ctx);
  if (exists <= 0) {
    if (exists == 0) printMsgToken(kMsgIndexNotInCatalog, kMsgNewlineBoth, o.index_id);
    return false;
  }
  if (getIdData(ctx) == 0) {
    printMsg(kMsgDefinitionUnread, kMsgNewlineBoth, nullptr);
    return false;
  }
  return true;
}

bool CodePageChecked(CliContext* ctx) {
  if (checkDbCodePage(ctx) != 0) return true;
  printMsgToken(kMsgCodePageRefused, kMsgNewlineBoth, nullptr, commandOptions.codepage_kind);
  return false;
}

// 68 and the messages of the running flags set (the flags of `flags`),
// each message only when `shown`.
void ReportRunning(uint16_t flags, bool shown) {
  if (!shown) return;
  printMsg(kMsgIncrHeader, kMsgNewlineBoth, nullptr);
  if (flags & kStateReorg) printMsg(kMsgFlagReorg, kMsgNewlineAfter, nullptr);
  if (flags & kStateIncremental) printMsg(kMsgFlagIncremental, kMsgNewlineAfter, nullptr);
  if (flags & kStateChanging) printMsg(kMsgFlagChanging, kMsgNewlineAfter, nullptr);
}

// The running flags of a cache, with flag kStateChanging added for a
// pair left half replaced: a rebuild killed while it replaced the live
// cache's segments by new ones leaves the super block not yet written (no
// revision) and the pair's publication file "being changed" with no writer
// holding it. Only a rebuild makes such a pair whole again. (A pass or a
// reorganisation killed half way leaves its own flags in a written super
// block; RESET and the next run deal with those.)
uint16_t RunningFlags(const char* marker, const ShmSuperBlock* sb) {
  uint16_t running = sb->state_flags & kStateRunning;
  if (sb->revision == SHM_REVISION) return running;
  PublicationReader reader;
  if (reader.Enter(marker, 0) == PublicationEntry::kChanging) running |= kStateChanging;
  return running;
}

// The catalogue says INCREMENTAL (its flag commits with the log table and
// the triggers) where the cache does not: an ENABLE ended between the
// set-up's commit and the cache's flag. The triggers log every change
// since that commit, so the cache takes the catalogue's flag and the log
// is applied as after a whole ENABLE. True once the cache says it.
bool AdoptIncremental(const char* marker) {
  OpenCache cache;
  bool adopted = false;
  if (ns_shm_wopen(marker, cache.get()) == 1) {
    ShmSuperBlock* sb = shmSuper(cache.get());
    if (sb != nullptr) {
      SetIncremental(sb->lmtflags, true);
      adopted = true;
    }
  }
  if (adopted) Trace("[updateIndex] The cache takes the catalogue's INCREMENTAL\n");
  return adopted;
}

// The run INCREMENTAL and REORG share: the super block decides between the
// work, the report of a running flag and message 76. A run refused by the
// flags or by an index that is not incremental did not do what it was
// asked: it fails after the message that says what to do. 1, or 0 when
// the cache is not active, the run was refused or the work failed.
// The work gets the cache's marker path, found from the catalogue here
// unless the caller has read it with the definition (`known`).
template <typename Work>
int WhenIncremental(CliContext* ctx, const char* known, Work work) {
  const CommandOptions& o = commandOptions;
  char marker[kMarkerPathMax + 1];
  const ShmSuperBlock* sb = nullptr;
  bool found = known != nullptr
                   ? std::snprintf(marker, sizeof marker, "%s", known) < static_cast<int>(sizeof marker)
                   : shmMarkerPath(ctx, o.index_id, marker, sizeof marker);
  if (found) sb = shm_openSuper(marker);
  if (sb == nullptr) return 0;
  bool incremental = Incremental(sb->lmtflags);
  uint16_t running = RunningFlags(marker, sb);
  // A pair left half changed is refused whatever its cache says.
  bool broken = (running & kStateChanging) != 0 && (sb->state_flags & kStateChanging) == 0;
  shm_closeSuper(sb);
  if (!incremental && !broken && o.lmtflags != nullptr && Incremental(o.lmtflags))
    incremental = AdoptIncremental(marker);
  if (!incremental && !broken) {
    printMsg(kMsgPlainHeader, kMsgNewlineBoth, nullptr);
    printIiuError(kIiuNotIncremental, o.index_id);
    printMsgToken(kMsgRebuildInstead, kMsgNewlineBoth, o.index_id);
    return 0;
  }
  if (running != 0) {
    ReportRunning(running, true);
    printMsgToken(kMsgRunRefused, kMsgNewlineBoth, o.index_id);
    return 0;
  }
  return work(marker);
}

// After a rebuild of an incremental index: the log rows the rebuild took in
// (those up to the limit read before it) are deleted; rows the triggers
// wrote while the table was read stay for the next pass, which applies them
// again harmlessly. Without a limit (no log table to read) the log table is
// created anew, empty. The React table the build filled commits with it.
// True once committed; a failed deletion is rolled back and reported, and
// the log keeps every row (the cache keeps its flag kStateChanging).
bool RenewLog(CliContext* ctx, bool limited, int64_t limit) {
  const CommandOptions& o = commandOptions;
  char log_table[kIiuNameSize];
  iiuObjectName(log_table, o.index_id, kIiuLogTable);
  if (limited) {
    char sql[kIiuNameSize + 64];
    std::snprintf(sql, sizeof sql, "DELETE FROM KQ5QV.%s WHERE SEQ <= ?", log_table);
    Trace("[updateIndex] IIU is enabled, emptying the LOG-Table\nSQL-Statement:\n%s\n", sql);
    kq5::sqlca ca;
    kq5::InVar seq = {kq5::kSqlTypeBigint, &limit, 0, nullptr};
    kq5::EsqlPrepare(ctx->hdbc, kEsqlLogDelete, sql, &ca);
    if (ca.sqlcode == 0) kq5::EsqlExecute(ctx->hdbc, kEsqlLogDelete, &seq, 1, &ca);
    if (ca.sqlcode >= 0) kq5::EsqlCommit(ctx->hdbc, &ca);
    if (ca.sqlcode >= 0) return true;
    saveSqlcaError(&ca);
    kq5::sqlca rb;
    kq5::EsqlRollback(ctx->hdbc, &rb);
    printIiuError(kIiuSqlFailed, o.index_id);
    return false;
  }
  const ShmSuperBlock* sb = shm_openSuper(o.marker_path);
  if (sb == nullptr) return false;
  Trace("[updateIndex] IIU is enabled, createing a new LOG-Table\n");
  std::string key(sb->col_name[0], strnlen(sb->col_name[0], kShmColNameSize));
  std::string typedecl(sb->col_typedecl[0], strnlen(sb->col_typedecl[0], kShmTypeDeclSize));
  shm_closeSuper(sb);
  int rc = CreateIIUTables(ctx, o.index_id, key.c_str(), typedecl.c_str(), kIiuLogTable);
  if (rc != 0) {
    printIiuError(kIiuSqlFailed, o.index_id);
    return false;
  }
  kq5::sqlca ca;
  kq5::EsqlCommit(ctx->hdbc, &ca);
  return ca.sqlcode >= 0;
}

// The rebuild of index and cache from the table, and of the log of an
// incremental index. The new cache loses its flag kStateChanging only once
// the React table (and the renewed log) are committed: a rebuild ended before
// leaves the flag, which the next rebuild clears. 1, or 0 after the failure's
// messages.
int RebuildIndex(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  bool incremental = o.lmtflags != nullptr && Incremental(o.lmtflags);
  char log_table[kIiuNameSize];
  iiuObjectName(log_table, o.index_id, kIiuLogTable);
  int64_t limit = 0;
  bool limited = incremental && readLogLimit(ctx, log_table, &limit) >= 0;
  if (CreateVKTIndex(ctx, o.database, o.user, o.password, kBuildIndexAndCache) != 1) return 0;
  bool committed = false;
  if (incremental) {
    committed = RenewLog(ctx, limited, limit);
  } else {
    kq5::sqlca ca;
    kq5::EsqlCommit(ctx->hdbc, &ca);
    committed = ca.sqlcode >= 0;
  }
  if (committed) markCacheBuilt(o.marker_path);
  return 1;
}

bool MarkerExists(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0;
}

}  // namespace

int updateIndex() {
  CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (!IndexChecks(ctx) || !CodePageChecked(ctx)) return DisconnectFailed(ctx);
  if (o.incremental == 1) {
    // A pass that finds the index not incremental (its cache replaced
    // since the check) has applied nothing either.
    // The definition's directory gave o.marker_path as the catalogue
    // look-up would, when it fits the look-up's value.
    // The engine gets the definition's directories in the same way.
    const char* known = std::strlen(o.index_dir) < kSingleValueSize ? o.marker_path : nullptr;
    int ok = WhenIncremental(ctx, known, [&](const char* marker) {
      int code = known != nullptr ? incrementalUpdate(ctx, o.index_id, marker, o.index_dir, o.temp_dir)
                                  : incrementalUpdate(ctx, o.index_id, marker);
      return code < 0 || code == kIiuNotIncremental ? 0 : 1;
    });
    if (ok == 0) return DisconnectFailed(ctx);
    return cliDisconnect(ctx) != 0 ? 1 : 0;
  }
  if (RebuildIndex(ctx) == 0) return DisconnectFailed(ctx);
  return cliDisconnect(ctx) != 0 ? 1 : 0;
}

int reorgIndex() {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  int ok = WhenIncremental(ctx, nullptr,
                           [&](const char*) { return reorganizeIndex(ctx, o.index_id) == 0 ? 1 : 0; });
  if (ok == 0) return DisconnectFailed(ctx);
  return cliDisconnect(ctx) != 0 ? 1 : 0;
}

int resetIndex() {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  char marker[kMarkerPathMax + 1];
  const ShmSuperBlock* view = nullptr;
  if (shmMarkerPath(ctx, o.index_id, marker, sizeof marker)) view = shm_openSuper(marker);
  if (view == nullptr) return DisconnectFailed(ctx);
  uint16_t running = RunningFlags(marker, view);
  shm_closeSuper(view);
  // A reorganisation ended while it rewrote the values, or a rebuild ended
  // before the engine index and the log were in step with its new cache (flag
  // kStateChanging alone), left the cache unusable: clearing its flags would
  // hide that.
  if ((running & kStateHalfRewritten) == kStateHalfRewritten) {
    ReportRunning(running, true);
    printMsgToken(kMsgCacheHalfChanged, kMsgNewlineBoth, o.index_id);
    return DisconnectFailed(ctx);
  }
  if (running == kStateChanging) {
    ReportRunning(running, true);
    return DisconnectFailed(ctx);
  }
  if (running != 0) {
    // The flags are cleared only through a cache opened for writing.
    OpenCache cache;
    if (ns_shm_wopen(marker, cache.get()) != 1) return DisconnectFailed(ctx);
    if (cliTrace()) printMsgToken(kMsgIndexHeading, kMsgNewlineBoth, o.index_id);
    ReportRunning(running, cliTrace());
    shmSuper(cache.get())->state_flags &= static_cast<uint16_t>(~kStateRunning);
  }
  return cliDisconnect(ctx) != 0 ? 1 : 0;
}

int activateIndex() {
  CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (!IndexChecks(ctx)) return DisconnectFailed(ctx);
  if (shm_exists(o.marker_path) == 1) {
    printMsgToken(kMsgCacheActive, kMsgNewlineBoth, o.index_id);
    return cliDisconnect(ctx) != 0 ? 1 : 0;
  }
  if (!CodePageChecked(ctx)) return DisconnectFailed(ctx);
  // Without a React table (FASTRECOVERY) nothing tells which inode a row
  // had: a cache loaded in the table's order would give the documents of
  // rows deleted or inserted since the build to other rows. The index is
  // built again with the cache.
  int built = FastRecovery(o.lmtflags)
                  ? RebuildIndex(ctx)
                  : CreateVKTIndex(ctx, o.database, o.user, o.password, kBuildCacheOnly);
  if (built != 1) return DisconnectFailed(ctx);
  return cliDisconnect(ctx) != 0 ? 1 : 0;
}

int releaseOptimize() {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (!IndexChecks(ctx)) return DisconnectFailed(ctx);
  int result = 1;
  // The marker file marks an active cache, with or without FASTRECOVERY.
  // The segments are withdrawn first: the marker goes only with them, so
  // that a failed release can be repeated.
  if (MarkerExists(o.marker_path)) {
    // The cache of a rebuild that ended before its engine index, React table
    // and log were in step (flag kStateChanging alone) is the only record of
    // that: an activation would load the cache from a React table that may
    // not match the index. UPDATE INDEX builds them all again.
    uint16_t running = 0;
    if (const ShmSuperBlock* sb = shm_openSuper(o.marker_path)) {
      running = RunningFlags(o.marker_path, sb);
      shm_closeSuper(sb);
    }
    if (running == kStateChanging) {
      ReportRunning(running, true);
      return DisconnectFailed(ctx);
    }
    // The keeper has let the segments go once it has taken the last
    // request: a command after this one finds the cache inactive.
    if (shm_detach(o.marker_path) != 0 || awaitKeeperRequest() != 0) {
      result = 0;
    } else if (::unlink(o.marker_path) != 0) {
      std::perror(o.marker_path);
      result = 0;
    } else {
      // Searches that kept the old cache see a new generation.
      publishChange(o.marker_path, true);
    }
    Trace("[releaseOptimize] %s\n", o.marker_path);
  }
  if (cliDisconnect(ctx) == 0) return 0;
  return result;
}
