#include "admin/cache_load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "admin/command_options.h"
#include "admin/doc_sections.h"
#include "admin/incremental_update.h"
#include "admin/log_tables.h"
#include "admin/memory_budget.h"
#include "admin/react_table.h"
#include "admin/row_feed.h"
#include "common/cache_publication.h"
#include "common/cli_statement.h"
#include "common/cli_trace.h"
#include "common/identifier.h"
#include "common/open_cache.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/named/named.h"

namespace {

constexpr const char* kRowsVariable = "KQ5QV_ROWS_TO_FETCH";
// Progress on standard error, and the commit that releases the large
// objects' locators, every this many blocks.
constexpr int kProgressBlocks = 315;

// The check of a connection call of the load.
bool ConnectionGoesOn(SQLRETURN rc, SQLHDBC hdbc, int line = __builtin_LINE()) {
  return CliGoesOn(rc, hdbc, SQL_NULL_HSTMT, kModuleIdx, line);
}

void msg(int number, int layout, const char* token1 = nullptr, const char* token2 = nullptr,
         int32_t code1 = 0) {
  printMsgWith(number, layout, token1, token2, code1);
}

// A fixed-size text field of the super block from a string.
void putField(char* field, size_t size, const char* value) {
  std::memset(field, 0, size);
  if (value != nullptr) std::memcpy(field, value, strnlen(value, size - 1));
}

}  // namespace

uint16_t rowsPerFetch(const char* value) {
  if (value == nullptr) return kLoadMaxRows;
  // The value as a 16-bit number, as the setting has always been read.
  long v = std::strtol(value, nullptr, 10);
  uint16_t rows = static_cast<uint16_t>(static_cast<unsigned long>(v));
  return rows == 0 || rows > kLoadMaxRows ? kLoadMaxRows : rows;
}

bool markCacheBuilt(const char* marker_path) {
  OpenCache cache;
  if (ns_shm_wopen(marker_path, cache.get()) != 1) return false;
  ShmSuperBlock* sb = shmSuper(cache.get());
  if (sb == nullptr) return false;
  sb->state_flags &= static_cast<uint16_t>(~kStateChanging);
  return true;
}

void NewCache::made(const char* marker_path, const char* made_publication) {
  marker_ = marker_path;
  publication_ = made_publication != nullptr ? made_publication : "";
}

void NewCache::keep() {
  marker_.clear();
  publication_.clear();
}

void NewCache::withdraw() {
  if (marker_.empty()) return;
  shm_detach(marker_.c_str());
  ::unlink(marker_.c_str());
  if (!publication_.empty()) ::unlink(publication_.c_str());
  keep();
}

namespace {

// The state of one cache load, shared by its steps.
struct LoadRun {
  LoadRun(CliContext* c, LoadBuffers* l, IndexTarget* t, IndexTarget* i, int16_t m, NewCache* n)
      : ctx(c), load(l), text(t), item(i), mode(m), made(n), index(m == kBuildIndexAndCache),
        staged(l->stage != nullptr), set(staged ? l->stage : made_here.get()) {}

  CliContext* ctx;
  LoadBuffers* load;
  IndexTarget* text;
  IndexTarget* item;
  int16_t mode;
  NewCache* made;
  bool index;   // mode 1: the texts go to the engine too
  bool staged;  // loaded aside, for a rebuild of a live cache
  // The segments made here are the keeper's; the views and handles of
  // this process are given back on every way out.
  OpenCache made_here;
  ShmSegmentSet* set;

  bool have_tags = false;
  std::string react;   // the React table a rebuilt cache is loaded with
  std::string sizing;  // the sizing statement
  std::string plain;   // the load statement kept in the super block
  uint32_t budget = 0;
  uint32_t rows = 0;    // rows as sized
  uint32_t needed = 0;  // bytes of data area a as sized
  bool incremental = false;
  int numeric = 0;     // numeric columns
  bool items = false;  // the numeric statement is read beside the load
  SQLULEN item_fetched = 0;
  SQLULEN fetched = 0;
  SQLUSMALLINT row_status[kLoadMaxRows] = {};
  uint32_t loaded = 0;
  std::unique_ptr<RowFeed> feed;
};

// The block size, the tags and the column names.
bool nameColumns(LoadRun& run) {
  CommandOptions& o = commandOptions;
  run.load->rows_per_fetch = rowsPerFetch(std::getenv(kRowsVariable));
  run.have_tags = setSectionTags(o.tags, o.tag_count);
  upperIdentifier(o.text_column, o.text_column);
  if (!setLoadTextColumn(run.load, o.text_column)) {
    msg(kMsgNoMemory, kMsgNewlineAfter);
    return false;
  }
  for (int i = 0; i < kMaxColumns && o.columns[i] != nullptr; ++i) {
    upperIdentifier(o.columns[i], o.columns[i]);
    if (!setLoadColumn(run.load, i, o.columns[i])) {
      msg(kMsgNoMemory, kMsgNewlineAfter);
      return false;
    }
  }
  return true;
}

// The React table (a cache rebuilt for an existing index) and the sizing
// statement.
void chooseRows(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  if (!run.index && !FastRecovery(o.lmtflags) && CheckReactTable(run.ctx, kReactExists) == 1) {
    run.react = ReactName();
    Trace("\n[IndexDB] Using React-Table %s to activate Index %s\n", run.react.c_str(), o.index_id);
  }
  run.feed = std::make_unique<RowFeed>(run.load, run.text, run.item, run.mode, !run.react.empty());
  run.feed->SetTags(run.have_tags);
  run.sizing = buildSelect(run.react.empty() ? nullptr : run.react.c_str());
}

// Key discovery, the budget and the sizing pass; an INCREMENTAL index
// takes its reserve from the budget.
bool sizeCache(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  ShmSegmentSet& set = *run.set;
  Trace("[IndexDB] Reading database information...\n");
  if (findUniqueKey(run.ctx, run.load) != 1) return false;
  msg(kMsgReadingTable, kMsgNewlineBoth);
  run.budget = GetSHMMaxSize();
  set.memory_budget = run.budget;
  Trace("[IndexDB] Calculating the needed SHM-Space\nSQL-Statement:\n%s\n", run.sizing.c_str());
  if (calcCacheSize(run.ctx, run.load, &set, run.sizing.c_str()) != 1) return false;

  run.rows = set.size[kShmSlotInodes] / kShmInodeSize;
  run.needed = set.size[kShmSlotData + set.cur_area];
  Trace("[IndexDB] number of records: %lu, needed size of DATA: %lu bytes.\n", static_cast<unsigned long>(run.rows),
        static_cast<unsigned long>(run.needed));
  run.incremental = Incremental(o.lmtflags);
  if (run.incremental) {
    ShmReserve reserve;
    bool fits = shmIncrementalReserve(run.budget, set.size[kShmSlotInodes], run.needed, &reserve);
    Trace("          Average record size: %lu bytes, max number of records in SHM: %lu(%lu)\n",
          static_cast<unsigned long>(reserve.average), static_cast<unsigned long>(reserve.rows),
          static_cast<unsigned long>(reserve.plain_rows));
    if (!fits || reserve.rows < run.rows || reserve.data_area < run.needed) {
      uint64_t more =
          fits ? static_cast<uint64_t>(run.rows) * kShmInodeSize + run.needed + kShmSuperSize : reserve.needed;
      reportOverBudget(more, kMsgNewlineBoth);
      return false;
    }
    set.size[kShmSlotInodes] = reserve.inode_area;
    set.size[kShmSlotData + set.cur_area] = reserve.data_area;
  }
  Trace("          SUPER-Size %lu, INODE-size %lu, DATA-Size %lu\n", static_cast<unsigned long>(set.size[kShmSlotSuper]),
        static_cast<unsigned long>(set.size[kShmSlotInodes]),
        static_cast<unsigned long>(set.size[kShmSlotData + set.cur_area]));
  return true;
}

// The segments, or, for a rebuild of a live cache, the cache aside (its
// caller publishes it with the engine index). A cache made in place is
// not whole until its caller says so: searches meanwhile find it
// inactive; from its creation on it is the caller's to withdraw.
bool makeSegments(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  if (run.staged) {
    if (shm_stage(run.set) == 1) return true;
    msg(kMsgShmInit, kMsgNewlineAfter);
    return false;
  }
  char publication[kMarkerPathMax + 8];
  struct stat st;
  bool had_file = publicationPath(o.marker_path, publication, sizeof publication) && ::lstat(publication, &st) == 0;
  int rc = publishChange(o.marker_path, false);
  if (rc != 0) {
    reportPublicationFailure(o.marker_path, rc);
    return false;
  }
  if (shm_create(o.marker_path, run.set) != 0) {
    int error = errno;
    // Nothing was made: a publication file made for it goes too.
    if (!had_file) ::unlink(publication);
    msg(kMsgShmCreate, kMsgNewlineBoth, nullptr, nullptr, error);
    return false;
  }
  run.made->made(o.marker_path, had_file ? nullptr : publication);
  if (shm_init(run.set) != 1) {
    msg(kMsgShmInit, kMsgNewlineAfter);
    return false;
  }
  return true;
}

// The rows as sized get their memory before the super block counts them
// (the reserve of an INCREMENTAL cache gets it as rows come); then the
// flags and the marker file.
bool prepareCache(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  ShmSegmentSet* set = run.set;
  uint64_t sized_inodes = static_cast<uint64_t>(run.rows) * kShmInodeSize;
  if (!shmCommit(set, kShmSlotInodes, 0, sized_inodes) || !shmCommit(set, kShmSlotData, 0, run.needed)) {
    reportOverBudget(sized_inodes + run.needed + kShmSuperSize, kMsgNewlineBoth);
    return false;
  }
  // The new cache of an index build carries flag kStateChanging alone, as
  // soon as it exists, until its caller has the engine index, the React table
  // and the log in step with it (markCacheBuilt): a command ended before
  // leaves a cache that no longer matches the index, and the incremental
  // update, the reorganisation, RESET and DEACTIVATE refuse it.
  if (run.index) {
    std::memcpy(shmSuper(set)->lmtflags, o.lmtflags, sizeof shmSuper(set)->lmtflags);
    shmSuper(set)->state_flags = kStateChanging;
  }
  if (!run.staged && shmWriteMarkerFile(o.marker_path, set) != 0) {
    msg(kMsgMarkerFile, kMsgNewlineBoth, o.marker_path);
    Trace("[IndexDB] File %s could not be created\n", o.marker_path);
    return false;
  }
  msg(kMsgLoadingTable, kMsgNewlineAfter, o.qualified_table);
  return true;
}

// The load statement, and the numeric columns read by a statement of
// their own.
bool openStatements(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = run.ctx;
  LoadBuffers* load = run.load;
  run.plain = loadStatement(buildSelect(nullptr));
  std::string statement = run.react.empty() ? run.plain : loadStatement(run.sizing);
  Trace("[IndexDB] Loading data from database\nSQL-Statement:\n%s\n", statement.c_str());
  CliStatement rows(ctx->hstmt, kModuleIdx);
  run.numeric = NumericColumnCount();
  run.items = run.index && run.numeric > 0;
  if (run.items) {
    // The two statements of the load read one snapshot of the table, so
    // that a change between them cannot move values to other rows. A
    // database that refuses the setting isolates at least that much (it
    // is then told by its diagnostics only).
    CliSetConnectAttr(ctx->hdbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ));
  }
  // Texts longer than the database describes their column (SQLite) get a
  // fetch buffer that holds the longest.
  if (run.index && measureTextColumn(ctx, load, TextsStatement().c_str()) != 1) return false;
  if (!rows.Run(statement)) return false;
  load->long_data = 0;
  if (bindIndexColumns(ctx, load) != 1) return false;

  for (int k = 0; k < kLoadItems; ++k) {
    load->numeric_columns[k] = k < run.numeric ? o.numeric_columns[k] : nullptr;
  }
  if (run.items) {
    if (!ConnectionGoesOn(CliAllocStatement(ctx->hdbc, &ctx->hstmt_items), ctx->hdbc)) return false;
    CliStatement items(ctx->hstmt_items, kModuleIdx);
    std::string numbers = ItemStatement(LoadOrder());
    Trace("[IndexDB] Numeric columns\nSQL-Statement:\n%s\n", numbers.c_str());
    if (!items.Run(numbers) || bindItemColumns(ctx, load) != 1 ||
        !items.BlockFetch(load->rows_per_fetch, &run.item_fetched)) {
      return false;
    }
  }
  Trace("{INode cache %lu, size %d, row count %lu}\n", static_cast<unsigned long>(run.set->size[kShmSlotInodes]),
        static_cast<int>(kShmInodeSize), static_cast<unsigned long>(run.rows));
  return true;
}

// The super block.
void fillSuperBlock(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  const LoadBuffers* load = run.load;
  ShmSegmentSet& set = *run.set;
  ShmSuperBlock* sb = shmSuper(&set);
  sb->key_unique = run.ctx->key_found != 0 ? 1 : 0;
  sb->key_sqltype = static_cast<int16_t>(load->sql_types[1]);
  putField(sb->select_text, sizeof sb->select_text, run.plain.c_str());
  sb->key_position = load->key_position;
  sb->codepage_kind = o.codepage_kind;
  for (int i = 0; i < kShmColumns; ++i) {
    putField(sb->col_name[i], sizeof sb->col_name[i], nullptr);
    putField(sb->col_typedecl[i], sizeof sb->col_typedecl[i], nullptr);
    if (load->cached_columns[i] == nullptr) continue;
    std::snprintf(sb->col_name[i], sizeof sb->col_name[i], "%.30s", load->cached_columns[i]);
    putField(sb->col_typedecl[i], sizeof sb->col_typedecl[i], load->type_decl[i]);
    sb->col_sqltype[i] = static_cast<int16_t>(load->sql_types[i + 1]);
  }
  sb->db_ccsid = o.db_ccsid;
  std::memcpy(sb->lmtflags, o.lmtflags, sizeof sb->lmtflags);
  for (int k = 0; k < run.numeric; ++k) {
    putField(sb->item_col_name[k], sizeof sb->item_col_name[k], o.numeric_columns[k]);
  }
  sb->inode_area_size = set.size[kShmSlotInodes];
  shmSetLoadFields(sb, run.incremental, o.order_by[0] != '\0', run.budget, run.rows,
                   static_cast<uint16_t>(set.cur_area), run.needed);
  if (run.index) sb->state_flags |= kStateChanging;
}

// The block fetch of the load statement.
bool startFetch(LoadRun& run) {
  CliStatement rows(run.ctx->hstmt, kModuleIdx);
  LoadBuffers* load = run.load;
  if (!rows.BlockFetch(load->rows_per_fetch, &run.fetched) || !rows.Ok(rows.SetAttr(SQL_ATTR_ROW_STATUS_PTR, run.row_status))) {
    return false;
  }
  for (auto& lengths : load->value_lengths) std::memset(lengths, 0, sizeof lengths);
  Trace("[IndexDB] Fetching %d records when reading from Database\n", load->rows_per_fetch);
  return true;
}

// The numeric statement's block beside a block of in_block rows of the
// load, handed to the engine.
bool feedItemBlock(LoadRun& run, int in_block, uint32_t first_doc) {
  CliStatement items(run.ctx->hstmt_items, kModuleIdx);
  run.item_fetched = 0;
  SQLRETURN irc = items.FetchNext();
  if (irc != SQL_NO_DATA && !items.Ok(irc)) return false;
  if (irc == SQL_NO_DATA) run.item_fetched = 0;
  // Both statements read one snapshot in one order; rows that differ in
  // number mean the table changed between them.
  if (static_cast<int>(run.item_fetched) != in_block) {
    msg(kMsgItemRowsDiffer, kMsgNewlineBoth, nullptr, nullptr, static_cast<int32_t>(run.loaded + 1));
    return false;
  }
  return run.feed->FeedItems(in_block, first_doc);
}

// The blocks: every row to the engine and into the cache; then the end
// of the rows of both statements.
bool loadBlocks(LoadRun& run) {
  CliContext* ctx = run.ctx;
  LoadBuffers* load = run.load;
  ShmSegmentSet* set = run.set;
  CliStatement rows(ctx->hstmt, kModuleIdx);
  CliStatement items(ctx->hstmt_items, kModuleIdx);
  set->next_inode = 0;
  set->fill_offset = 0;
  set->cur_area = 0;
  int blocks = 0;
  int block_counter = 0;
  SQLRETURN rc;
  for (;;) {
    run.fetched = 0;
    rc = rows.FetchNext();
    if (!CliFetched(rc)) break;
    int in_block = static_cast<int>(run.fetched > load->rows_per_fetch ? load->rows_per_fetch : run.fetched);
    ++blocks;
    Trace("[IndexDB] %d. FetchScroll, fetching %d records\n", blocks, in_block);
    if (block_counter % kProgressBlocks == 0) {
      std::fprintf(stderr, "\r%lu", static_cast<unsigned long>(run.loaded));
      if (load->long_data) {
        Trace("[IndexDB] CLOB exists, Doing SQLTransact()\n");
        if (!ConnectionGoesOn(CliEndTransaction(ctx->hdbc, SQL_COMMIT), ctx->hdbc)) return false;
      }
      block_counter = 0;
    }
    ++block_counter;
    uint32_t first_doc = set->next_inode;
    if (!run.feed->FeedTexts(in_block, first_doc, run.loaded)) return false;
    if (run.items && !feedItemBlock(run, in_block, first_doc)) return false;
    set->cur_area = 0;
    if (load_shmDB(set, load, in_block, run.loaded) != 1) return false;
    for (auto& lengths : load->value_lengths) std::memset(lengths, 0, sizeof lengths);
    if (load->text_lengths != nullptr) {
      for (int r = 0; r < kLoadMaxRows; ++r) load->text_lengths[r] = 0;
    }
    run.loaded += static_cast<uint32_t>(in_block);
    if (in_block < load->rows_per_fetch) {
      rc = SQL_NO_DATA;
      break;
    }
  }

  if (rc != SQL_NO_DATA && !rows.Ok(rc)) return false;
  if (run.items) {
    SQLRETURN irc = items.FetchNext();
    if (SQL_SUCCEEDED(irc) && run.item_fetched > 0) {
      msg(kMsgItemRowsDiffer, kMsgNewlineBoth, nullptr, nullptr, static_cast<int32_t>(run.loaded + 1));
      return false;
    }
  }
  std::free(load->converted_text);
  load->converted_text = nullptr;
  if (run.have_tags) Trace("\n[IndexDB] *** Number of badly formed rows: [%d]", run.feed->BadlyFormed());
  return true;
}

// The commit of a rebuild's read, and the React bookkeeping.
bool recordInodes(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = run.ctx;
  // A rebuild writes the React table in a transaction of its own, which
  // commits with the renewal of the log (or alone): on a database that
  // isolates the read by a snapshot (SQLite), the transaction that read
  // the table is refused every write once another process has changed it
  // meanwhile. (ENABLE keeps its transaction: it holds the new identifier.)
  if (run.index && o.command_code != kCmdEnableTextColumn) {
    if (!ConnectionGoesOn(CliEndTransaction(ctx->hdbc, SQL_COMMIT), ctx->hdbc)) return false;
  }
  const ShmSuperBlock* sb = shmSuper(run.set);
  if (run.loaded == 0) {
    msg(kMsgNoRowsLoaded, kMsgNewlineBoth);
  } else if (!run.react.empty()) {
    CheckReactTable(ctx, kReactDropDeleted);
  } else if (!FastRecovery(sb->lmtflags)) {
    // The React table keeps the document numbers for a later activation;
    // a failure leaves the index without it and is reported.
    int r = CreateIIUTables(ctx, o.index_id, sb->col_name[0], sb->col_typedecl[0], kIiuReactTable);
    if (r == 0) r = PutInodeSHM2DB(ctx, run.set, o.index_id);
    if (r != 0) printIiuError(r == kIiuNotMapped ? r : kIiuSqlFailed, o.index_id);
  }
  return true;
}

}  // namespace

int IndexDB(CliContext* ctx, LoadBuffers* load, IndexTarget* text, IndexTarget* item, int16_t mode,
            NewCache* made) {
  if (ctx == nullptr || load == nullptr || text == nullptr) {
    Trace(ctx == nullptr    ? "[IndexDB] ERROR: bad db address\n"
          : load == nullptr ? "[IndexDB] ERROR: bad pData address\n"
                            : "[IndexDB] ERROR: bad pSearch address\n");
    return 0;
  }
  if (made == nullptr) return 0;
  LoadRun run(ctx, load, text, item, mode, made);
  if (!nameColumns(run)) return 0;
  chooseRows(run);
  if (!sizeCache(run) || !makeSegments(run) || !prepareCache(run)) return 0;
  if (!openStatements(run)) return 0;
  fillSuperBlock(run);
  if (!startFetch(run) || !loadBlocks(run) || !recordInodes(run)) return 0;
  msg(kMsgLoadComplete, kMsgNewlineBoth);
  return 1;
}
