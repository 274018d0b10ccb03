#include "admin/cache_load.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "admin/command_options.h"
#include "admin/doc_sections.h"
#include "admin/engine_calls.h"
#include "admin/catalog_lookups.h"
#include "admin/incremental_update.h"
#include "admin/log_tables.h"
#include "admin/memory_budget.h"
#include "common/icu_convert.h"
#include "common/identifier.h"
#include "common/open_cache.h"
#include "common/qtsfpmsg.h"
#include "common/cache_publication.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"
#include "platform/named/named.h"

namespace {

constexpr const char* kRowsVariable = "KQ5QV_ROWS_TO_FETCH";
// Progress on standard error, and the commit that releases the large
// objects' locators, every this many blocks.
constexpr int kProgressBlocks = 315;
constexpr size_t kReactFetchSize = 50;
constexpr size_t kTablesSchemaSize = 30;
constexpr size_t kTablesNameSize = 128;

SQLCHAR* sqlText(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

bool stmtOk(SQLRETURN rc, SQLHSTMT h, int line) {
  return rc == SQL_SUCCESS || checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, line, kModuleIdx) != 0;
}
bool dbcOk(SQLRETURN rc, SQLHDBC h, int line) {
  return rc == SQL_SUCCESS || checkCliRc(SQL_NULL_HENV, h, SQL_NULL_HSTMT, rc, line, kModuleIdx) != 0;
}

bool tracing() { return commandOptions.trace != 0; }

// Binds one statement attribute of the block fetch.
bool setAttr(SQLHSTMT h, SQLINTEGER attribute, SQLPOINTER value, int line) {
  return stmtOk(::SQLSetStmtAttr(h, attribute, value, 0), h, line);
}

bool setBlockFetch(SQLHSTMT h, uint16_t rows, SQLULEN* fetched, int line) {
  return setAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), line) &&
         setAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), line) &&
         setAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, fetched, line);
}

void msg(int number, int layout, const char* token1 = nullptr, const char* token2 = nullptr,
         int32_t code1 = 0) {
  printMsgWith(number, layout, token1, token2, code1);
}

// The React table's name of the index.
std::string reactName() {
  char name[kIiuNameSize];
  iiuObjectName(name, commandOptions.index_id, kIiuReactTable);
  return name;
}

// A fixed-size text field of the super block from a string.
void putField(char* field, size_t size, const char* value) {
  std::memset(field, 0, size);
  if (value != nullptr) std::memcpy(field, value, strnlen(value, size - 1));
}

// The numeric column statement: the same order as the load statement.
std::string itemStatement(const std::string& order) {
  const CommandOptions& o = commandOptions;
  std::string s = "SELECT ";
  for (int k = 0; k < kMaxNumericColumns && o.numeric_columns[k] != nullptr && o.numeric_columns[k][0] != '\0';
       ++k) {
    if (k > 0) s += ",";
    s += o.numeric_columns[k];
  }
  return s + " FROM " + o.qualified_table + " ORDER BY " + order + " FOR READ ONLY";
}

int numericCount() {
  const CommandOptions& o = commandOptions;
  int n = 0;
  while (n < kMaxNumericColumns && o.numeric_columns[n] != nullptr && o.numeric_columns[n][0] != '\0') ++n;
  return n;
}

// The ORDER BY of the load: the ORDER BY text, then the key, so that ties
// come in one order in both statements; the key alone without a text.
std::string loadOrder() {
  const CommandOptions& o = commandOptions;
  if (o.order_by[0] == '\0') return o.columns[0];
  return std::string(o.order_by) + " , " + o.columns[0];
}

}  // namespace

uint16_t rowsPerFetch(const char* value) {
  if (value == nullptr) return kLoadMaxRows;
  // The value as a 16-bit number, as the setting has always been read.
  long v = std::strtol(value, nullptr, 10);
  uint16_t rows = static_cast<uint16_t>(static_cast<unsigned long>(v));
  return rows == 0 || rows > kLoadMaxRows ? kLoadMaxRows : rows;
}

std::string buildSelect(const char* react_name) {
  CommandOptions& o = commandOptions;
  std::string s = "SELECT ";
  s.append(std::strlen(o.text_column) + 1, ' ');
  for (int i = 0; i < kMaxColumns && o.columns[i] != nullptr; ++i) {
    char* name = o.columns[i];
    size_t n = std::strlen(name);
    if (n >= 2 && name[0] == '\'' && name[n - 1] == '\'') {
      name[0] = ' ';
      name[n - 1] = ' ';
    }
    if (react_name != nullptr && i == 0) s += "T.";
    s += name;
    s += ", ";
  }
  if (s.size() >= 2 && s.compare(s.size() - 2, 2, ", ") == 0) s.resize(s.size() - 2);
  s += " FROM ";
  s += o.qualified_table;
  if (react_name != nullptr) {
    s += " T RIGHT OUTER JOIN KQ5QV.";
    s += react_name;
    s += " R ON T.";
    s += o.columns[0];
    s += " = R.";
    s += o.columns[0];
    s += " ORDER BY R.INODE_INX FOR READ ONLY";
  } else {
    s += " ORDER BY " + loadOrder() + " FOR READ ONLY";
  }
  return s;
}

std::string loadStatement(const std::string& sizing) {
  const char* text = commandOptions.text_column;
  std::string s = sizing;
  size_t n = std::strlen(text);
  if (s.size() >= 7 + n + 1) s.replace(7, n + 1, std::string(text) + ",");
  return s;
}

int CheckReactTable(CliContext* ctx, int mode) {
  const CommandOptions& o = commandOptions;
  std::string react = reactName();
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = kq5::SQLAllocHandle(SQL_HANDLE_STMT, ctx->hdbc, &h);
  if (!dbcOk(rc, ctx->hdbc, __LINE__)) return 0;
  int result = 0;
  if (mode == kReactExists) {
    char schema[kTablesSchemaSize] = {0};
    char name[kTablesNameSize] = {0};
    SQLLEN ind[2] = {0, 0};
    const char* step = "SQLTables";
    rc = kq5::SQLTables(h, nullptr, 0, sqlText("KQ5QV"), SQL_NTS, sqlText(react.c_str()), SQL_NTS,
                        sqlText("TABLE"), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) {
      step = "SQLBindCol (SCHEMA)";
      rc = ::SQLBindCol(h, 2, SQL_C_CHAR, schema, sizeof schema, &ind[0]);
    }
    if (SQL_SUCCEEDED(rc)) {
      step = "SQLBindCol (TABLE)";
      rc = ::SQLBindCol(h, 3, SQL_C_CHAR, name, sizeof name, &ind[1]);
    }
    if (SQL_SUCCEEDED(rc)) {
      step = "SQLFetch";
      rc = ::SQLFetch(h);
    }
    if (SQL_SUCCEEDED(rc)) {
      if (tracing()) std::printf("[CheckReactTable] Found Reactivation-Table %s.%s\n", schema, name);
      result = 1;
    } else if (rc == SQL_NO_DATA) {
      if (tracing()) std::printf("[CheckReactTable] Reactivation-Table %s not found\n", react.c_str());
    } else {
      std::printf("[CheckReactTable] (%s):\n", step);
      saveCliError(ctx->hdbc, h);
    }
    ::SQLFreeStmt(h, SQL_CLOSE);
  } else if (mode == kReactDropDeleted) {
    const char* key = o.columns[0];
    char sql[1024];
    std::snprintf(sql, sizeof sql,
                  "SELECT INODE_INX  FROM %s T RIGHT OUTER JOIN KQ5QV.%s R       ON T.%s = R.%s  WHERE T.%s IS "
                  "NULL AND R.%s IS NOT NULL",
                  o.qualified_table, react.c_str(), key, key, key, key);
    char inode[kReactFetchSize] = {0};
    SQLLEN ind = 0;
    rc = kq5::SQLExecDirect(h, sqlText(sql), SQL_NTS);
    if (SQL_SUCCEEDED(rc)) rc = ::SQLBindCol(h, 1, SQL_C_CHAR, inode, sizeof inode, &ind);
    // The inodes are read first: the React table is changed after its
    // cursor is closed.
    std::vector<int64_t> gone;
    while (SQL_SUCCEEDED(rc)) {
      rc = ::SQLFetch(h);
      if (SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA) gone.push_back(std::strtoll(inode, nullptr, 10));
    }
    if (rc != SQL_NO_DATA) saveCliError(ctx->hdbc, h);
    ::SQLFreeStmt(h, SQL_CLOSE);
    // A few hundred inodes a statement, as the incremental pass clears them.
    ClearInodes2DB(ctx, o.index_id, gone, key);
  }
  kq5::SQLFreeHandle(SQL_HANDLE_STMT, h);
  return result;
}

bool markCacheBuilt(const char* marker_path) {
  OpenCache cache;
  if (ns_shm_wopen(marker_path, cache.get()) != 1) return false;
  ShmSuperBlock* sb = shmSuper(cache.get());
  if (sb == nullptr) return false;
  sb->state_flags &= static_cast<uint16_t>(~kStateChanging);
  return true;
}

int convertRowText(LoadBuffers* load, int row) {
  std::free(load->converted_text);
  load->converted_text = nullptr;
  load->converted_length = 0;
  const char* text = load->text_buffer + static_cast<size_t>(row) * static_cast<size_t>(load->widths[0]);
  int32_t length = static_cast<int32_t>(load->text_lengths[row]);
  return toIndexText(databaseConverter(), text, length, &load->converted_text, &load->converted_length);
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

int showCacheStatus() {
  shm_status(commandOptions.marker_path);
  return 1;
}

namespace {

// The per-row part of the block loop and its state.
class BlockFeeder {
 public:
  BlockFeeder(LoadBuffers* load, IndexTarget* text, IndexTarget* item, int16_t mode, bool react)
      : load_(load), text_(text), item_(item), mode_(mode), react_(react) {}

  // The documents of the rows of one block; false after a failure
  // (reported).
  bool feedTexts(int rows, uint32_t first_doc, uint32_t loaded) {
    const CommandOptions& o = commandOptions;
    bool trace = tracing();
    // Only a build of the index reads the texts.
    if (mode_ != kBuildIndexAndCache) return true;
    for (int r = 0; r < rows; ++r) {
      SQLLEN length = load_->text_lengths[r];
      uint32_t doc = first_doc + static_cast<uint32_t>(r);
      if (length == SQL_NULL_DATA) continue;
      if (length == 0) {
        if (trace && !react_) {
          std::printf("\n[IndexDB] Found NULL-Value for indexed Column at row %d\n",
                      static_cast<int>(loaded + static_cast<uint32_t>(r)));
        }
        continue;
      }
      char* row_text = load_->text_buffer + static_cast<size_t>(r) * static_cast<size_t>(load_->widths[0]);
      if (length == SQL_NO_TOTAL || length < 0 || length >= load_->widths[0]) {
        char number[24];
        std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(loaded + r + 1));
        msg(kMsgTextCut, kMsgNewlineBoth, load_->text_column, number, load_->widths[0] - 1);
        return false;
      }
      if (load_->trace) traceRow(r, doc, row_text, length);
      char* doc_text = row_text;
      int32_t doc_length = static_cast<int32_t>(length);
      std::memset(&boundaries_, 0, sizeof boundaries_);
      if (have_tags_) std::memset(entries_, 0, sizeof entries_);
      if (databaseConverter() != nullptr) {
        int rc = convertRowText(load_, r);
        if (rc != kIcuOk) {
          msg(kMsgTextNotConverted, kMsgNewlineBoth, icuErrorName(rc));
          return false;
        }
        if (have_tags_ && !tags_converted_) {
          rc = convertSectionTags(o.db_ccsid);
          if (rc != kIcuOk) {
            msg(kMsgTextNotConverted, kMsgNewlineBoth, icuErrorName(rc));
            return false;
          }
          tags_converted_ = true;
        }
        if (have_tags_) splitConvertedSections(load_, &boundaries_, entries_, &badly_formed_);
        doc_text = load_->converted_text;
        doc_length = load_->converted_length;
      } else if (have_tags_) {
        splitRowSections(load_, &boundaries_, entries_, r, &badly_formed_);
      }
      text_->start_position = 0;
      engine().createIndexOneDoc(text_->handle, doc_text, doc_length, static_cast<int>(doc),
                                 &text_->start_position, &boundaries_, text_->status);
      if (text_->status->retcode != 0) {
        reportEngineFailure(text_, __LINE__, true);
        return false;
      }
    }
    return true;
  }

  // The item values of the rows of one block of the numeric statement.
  bool feedItems(int rows, uint32_t first_doc) {
    int count = numericCount();
    for (int r = 0; r < rows; ++r) {
      ItemValue items[kLoadItems];
      std::memset(items, 0, sizeof items);
      std::memset(item_->status, 0, sizeof(ApiStatus));
      for (int k = 0; k < count; ++k) {
        items[k].item_number = static_cast<int16_t>(k + 1);
        items[k].item_type = 'N';
        items[k].num_value = loadItemValue(load_, k, r);
        load_->numeric_values[k][r] = 0;
      }
      engine().createItemIndexOneDoc(item_->handle, static_cast<int>(first_doc + r), count, items,
                                     item_->status);
      if (item_->status->retcode != 0) {
        reportEngineFailure(item_, __LINE__, true);
        return false;
      }
    }
    return true;
  }

  void setTags(bool have) { have_tags_ = have; }
  int badlyFormed() const { return badly_formed_; }

 private:
  void traceRow(int r, uint32_t doc, const char* row_text, SQLLEN length) {
    std::printf("iNode %lu, name: %s, data size max %lu, actual %lu, [%s]\n", static_cast<unsigned long>(doc),
                load_->text_column, static_cast<unsigned long>(load_->widths[0]),
                static_cast<unsigned long>(length), row_text);
    for (int k = 0; k < kLoadColumns && load_->cached_columns[k] != nullptr; ++k) {
      if (!kq5::IEquals(load_->cached_columns[k], load_->text_column) || load_->value_buffers[k] == nullptr) continue;
      const char* value = load_->value_buffers[k] + static_cast<size_t>(r) * static_cast<size_t>(load_->widths[k + 1]);
      std::printf("%d szM:%d, pctM:%d, pM: [%s]\n", k, load_->widths[k + 1],
                  static_cast<int>(load_->value_lengths[k][r]), value);
    }
  }

  LoadBuffers* load_;
  IndexTarget* text_;
  IndexTarget* item_;
  int16_t mode_;
  bool react_;
  bool have_tags_ = false;
  bool tags_converted_ = false;
  int badly_formed_ = 0;
  BoundaryInfo boundaries_;
  FieldBoundary entries_[kSectionTags];
};

// The state of one cache load, shared by its steps.
struct LoadRun {
  LoadRun(CliContext* c, LoadBuffers* l, IndexTarget* t, IndexTarget* i, int16_t m, NewCache* n)
      : ctx(c), load(l), text(t), item(i), mode(m), made(n), index(m == kBuildIndexAndCache),
        staged(l->stage != nullptr), trace(tracing()), set(staged ? l->stage : made_here.get()) {}

  CliContext* ctx;
  LoadBuffers* load;
  IndexTarget* text;
  IndexTarget* item;
  int16_t mode;
  NewCache* made;
  bool index;   // mode 1: the texts go to the engine too
  bool staged;  // loaded aside, for a rebuild of a live cache
  bool trace;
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
  std::unique_ptr<BlockFeeder> feed;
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
    run.react = reactName();
    if (run.trace) {
      std::printf("\n[IndexDB] Using React-Table %s to activate Index %s\n", run.react.c_str(), o.index_id);
    }
  }
  run.feed = std::make_unique<BlockFeeder>(run.load, run.text, run.item, run.mode, !run.react.empty());
  run.feed->setTags(run.have_tags);
  run.sizing = buildSelect(run.react.empty() ? nullptr : run.react.c_str());
}

// Key discovery, the budget and the sizing pass; an INCREMENTAL index
// takes its reserve from the budget.
bool sizeCache(LoadRun& run) {
  const CommandOptions& o = commandOptions;
  ShmSegmentSet& set = *run.set;
  if (run.trace) std::printf("[IndexDB] Reading database information...\n");
  if (findUniqueKey(run.ctx, run.load) != 1) return false;
  msg(kMsgReadingTable, kMsgNewlineBoth);
  run.budget = GetSHMMaxSize();
  set.memory_budget = run.budget;
  if (run.trace) {
    std::printf("[IndexDB] Calculating the needed SHM-Space\nSQL-Statement:\n%s\n", run.sizing.c_str());
  }
  if (calcCacheSize(run.ctx, run.load, &set, run.sizing.c_str()) != 1) return false;

  run.rows = set.size[kShmSlotInodes] / kShmInodeSize;
  run.needed = set.size[kShmSlotData + set.cur_area];
  if (run.trace) {
    std::printf("[IndexDB] number of records: %lu, needed size of DATA: %lu bytes.\n",
                static_cast<unsigned long>(run.rows), static_cast<unsigned long>(run.needed));
  }
  run.incremental = Incremental(o.lmtflags);
  if (run.incremental) {
    ShmReserve reserve;
    bool fits = shmIncrementalReserve(run.budget, set.size[kShmSlotInodes], run.needed, &reserve);
    if (run.trace) {
      std::printf("          Average record size: %lu bytes, max number of records in SHM: %lu(%lu)\n",
                  static_cast<unsigned long>(reserve.average), static_cast<unsigned long>(reserve.rows),
                  static_cast<unsigned long>(reserve.plain_rows));
    }
    if (!fits || reserve.rows < run.rows || reserve.data_area < run.needed) {
      uint64_t more =
          fits ? static_cast<uint64_t>(run.rows) * kShmInodeSize + run.needed + kShmSuperSize : reserve.needed;
      reportOverBudget(more, kMsgNewlineBoth);
      return false;
    }
    set.size[kShmSlotInodes] = reserve.inode_area;
    set.size[kShmSlotData + set.cur_area] = reserve.data_area;
  }
  if (run.trace) {
    std::printf("          SUPER-Size %lu, INODE-size %lu, DATA-Size %lu\n",
                static_cast<unsigned long>(set.size[kShmSlotSuper]),
                static_cast<unsigned long>(set.size[kShmSlotInodes]),
                static_cast<unsigned long>(set.size[kShmSlotData + set.cur_area]));
  }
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
    if (run.trace) std::printf("[IndexDB] File %s could not be created\n", o.marker_path);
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
  if (run.trace) std::printf("[IndexDB] Loading data from database\nSQL-Statement:\n%s\n", statement.c_str());
  SQLHSTMT h = ctx->hstmt;
  run.numeric = numericCount();
  run.items = run.index && run.numeric > 0;
  if (run.items) {
    // The two statements of the load read one snapshot of the table, so
    // that a change between them cannot move values to other rows. A
    // database that refuses the setting isolates at least that much (it
    // is then told by its diagnostics only).
    ::SQLSetConnectAttr(ctx->hdbc, SQL_ATTR_TXN_ISOLATION, reinterpret_cast<SQLPOINTER>(SQL_TXN_REPEATABLE_READ), 0);
  }
  // Texts longer than the database describes their column (SQLite) get a
  // fetch buffer that holds the longest.
  std::string texts = std::string("SELECT ") + o.text_column + " FROM " + o.qualified_table;
  if (run.index && measureTextColumn(ctx, load, texts.c_str()) != 1) return false;
  if (!stmtOk(kq5::SQLExecDirect(h, sqlText(statement.c_str()), SQL_NTS), h, __LINE__)) return false;
  load->long_data = 0;
  if (bindIndexColumns(ctx, load) != 1) return false;

  for (int k = 0; k < kLoadItems; ++k) {
    load->numeric_columns[k] = k < run.numeric ? o.numeric_columns[k] : nullptr;
  }
  if (run.items) {
    SQLRETURN rc = kq5::SQLAllocHandle(SQL_HANDLE_STMT, ctx->hdbc, &ctx->hstmt_items);
    if (!dbcOk(rc, ctx->hdbc, __LINE__)) return false;
    std::string numbers = itemStatement(loadOrder());
    if (run.trace) std::printf("[IndexDB] Numeric columns\nSQL-Statement:\n%s\n", numbers.c_str());
    if (!stmtOk(kq5::SQLExecDirect(ctx->hstmt_items, sqlText(numbers.c_str()), SQL_NTS), ctx->hstmt_items,
                __LINE__) ||
        bindItemColumns(ctx, load) != 1 ||
        !setBlockFetch(ctx->hstmt_items, load->rows_per_fetch, &run.item_fetched, __LINE__)) {
      return false;
    }
  }
  if (load->trace) {
    std::printf("{INode cache %lu, size %d, row count %lu}\n",
                static_cast<unsigned long>(run.set->size[kShmSlotInodes]), static_cast<int>(kShmInodeSize),
                static_cast<unsigned long>(run.rows));
  }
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
  SQLHSTMT h = run.ctx->hstmt;
  LoadBuffers* load = run.load;
  if (!setBlockFetch(h, load->rows_per_fetch, &run.fetched, __LINE__) ||
      !setAttr(h, SQL_ATTR_ROW_STATUS_PTR, run.row_status, __LINE__)) {
    return false;
  }
  for (auto& lengths : load->value_lengths) std::memset(lengths, 0, sizeof lengths);
  if (run.trace) std::printf("[IndexDB] Fetching %d records when reading from Database\n", load->rows_per_fetch);
  return true;
}

// The numeric statement's block beside a block of in_block rows of the
// load, handed to the engine.
bool feedItemBlock(LoadRun& run, int in_block, uint32_t first_doc) {
  CliContext* ctx = run.ctx;
  run.item_fetched = 0;
  SQLRETURN irc = ::SQLFetchScroll(ctx->hstmt_items, SQL_FETCH_NEXT, 0);
  if (irc != SQL_SUCCESS && irc != SQL_NO_DATA &&
      !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt_items, irc, __LINE__, kModuleIdx)) {
    return false;
  }
  if (irc == SQL_NO_DATA) run.item_fetched = 0;
  // Both statements read one snapshot in one order; rows that differ in
  // number mean the table changed between them.
  if (static_cast<int>(run.item_fetched) != in_block) {
    msg(kMsgItemRowsDiffer, kMsgNewlineBoth, nullptr, nullptr, static_cast<int32_t>(run.loaded + 1));
    return false;
  }
  return run.feed->feedItems(in_block, first_doc);
}

// The blocks: every row to the engine and into the cache; then the end
// of the rows of both statements.
bool loadBlocks(LoadRun& run) {
  CliContext* ctx = run.ctx;
  LoadBuffers* load = run.load;
  ShmSegmentSet* set = run.set;
  SQLHSTMT h = ctx->hstmt;
  set->next_inode = 0;
  set->fill_offset = 0;
  set->cur_area = 0;
  int blocks = 0;
  int block_counter = 0;
  SQLRETURN rc;
  for (;;) {
    run.fetched = 0;
    rc = ::SQLFetchScroll(h, SQL_FETCH_NEXT, 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    int in_block = static_cast<int>(run.fetched > load->rows_per_fetch ? load->rows_per_fetch : run.fetched);
    ++blocks;
    if (run.trace) std::printf("[IndexDB] %d. FetchScroll, fetching %d records\n", blocks, in_block);
    if (block_counter % kProgressBlocks == 0) {
      std::fprintf(stderr, "\r%lu", static_cast<unsigned long>(run.loaded));
      if (load->long_data) {
        if (run.trace) std::printf("[IndexDB] CLOB exists, Doing SQLTransact()\n");
        SQLRETURN t = kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_COMMIT);
        if (!dbcOk(t, ctx->hdbc, __LINE__)) return false;
      }
      block_counter = 0;
    }
    ++block_counter;
    uint32_t first_doc = set->next_inode;
    if (!run.feed->feedTexts(in_block, first_doc, run.loaded)) return false;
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

  if (rc != SQL_NO_DATA && !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleIdx)) return false;
  if (run.items) {
    SQLRETURN irc = ::SQLFetchScroll(ctx->hstmt_items, SQL_FETCH_NEXT, 0);
    if (SQL_SUCCEEDED(irc) && run.item_fetched > 0) {
      msg(kMsgItemRowsDiffer, kMsgNewlineBoth, nullptr, nullptr, static_cast<int32_t>(run.loaded + 1));
      return false;
    }
  }
  std::free(load->converted_text);
  load->converted_text = nullptr;
  if (run.trace && run.have_tags) {
    std::printf("\n[IndexDB] *** Number of badly formed rows: [%d]", run.feed->badlyFormed());
  }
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
    SQLRETURN t = kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_COMMIT);
    if (!dbcOk(t, ctx->hdbc, __LINE__)) return false;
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
    if (tracing()) {
      std::printf(ctx == nullptr    ? "[IndexDB] ERROR: bad db address\n"
                  : load == nullptr ? "[IndexDB] ERROR: bad pData address\n"
                                    : "[IndexDB] ERROR: bad pSearch address\n");
    }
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
