// kq5drv cache-load: the cache loader (common/cache_loader.h) on one table, as the cache
// load of an index runs it: key discovery, the sizing pass, creating and
// initialising the segments (a keeper must run), the load statement in
// blocks, and the numeric columns' values as the engine would get them.
//
//   cache-load [-t] [-s] [-i] [-r ROWS] [-b BUDGET] [-o ORDER] [-n NUM,...]
//              [-x SQL] DSN SCHEMA.TABLE TEXTCOL KEY[,COL...] [MARKER]
//
//   -s       the key discovery and the sizing pass only (no MARKER needed)
//   -i       an INCREMENTAL index: the sizes become the reserve
//   -r ROWS  rows per fetch (default 100)
//   -b       the memory budget in bytes (default 0x10000000)
//   -o       the ORDER BY text (default: the key column)
//   -n       numeric columns; each row's values are printed as "item ..."
//   -x SQL   a statement run after the sizing pass, before the load (to
//            change rows in between)
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/cache_loader.h"
#include "common/cli_statement.h"
#include "common/open_cache.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "dev/kq5drv/command.h"
#include "platform/kq5/cli.h"

namespace {

// Holds the parsed command line. The initial values are the defaults for options left off, since
// ParseOptions writes only what was given; an empty order or between means that option was absent.
struct LoadOptions {
  bool trace = false;
  bool size_only = false;
  bool incremental = false;
  uint32_t rows = kLoadMaxRows;
  uint32_t budget = 0x10000000;
  std::vector<std::string> numeric;
  std::string between;
  std::string order;
  std::string dsn, schema, table, text_column, marker;
  std::vector<std::string> columns;
};

// Splits at commas and drops empty pieces, so "A,,B," gives A and B. Blanks are kept as part of a
// name. A missing last comma is taken to be at the end of the string, which moves start past the
// end and stops the loop.
std::vector<std::string> SplitList(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= s.size()) {
    size_t comma = s.find(',', start);
    if (comma == std::string::npos) comma = s.size();
    if (comma > start) out.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

bool ParseOptions(const kq5drv::Args& args, LoadOptions* o) {
  size_t i = 0;
  // Options must come before the DSN: the first argument that is not a dash plus at least one
  // character ends the loop. A lone "-" counts as positional.
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    const std::string& a = args[i];
    // An option that needs a value but stands last matches none of the branches below and is
    // refused by the final else.
    bool has_value = i + 1 < args.size();
    if (a == "-t") {
      o->trace = true;
    } else if (a == "-s") {
      o->size_only = true;
    } else if (a == "-i") {
      o->incremental = true;
    } else if (a == "-r" && has_value) {
      if (!kq5drv::ParseU32(args[++i], &o->rows) || o->rows < 1 || o->rows > kLoadMaxRows) return false;
    } else if (a == "-b" && has_value) {
      if (!kq5drv::ParseU32(args[++i], &o->budget)) return false;
    } else if (a == "-n" && has_value) {
      o->numeric = SplitList(args[++i]);
    } else if (a == "-o" && has_value) {
      o->order = args[++i];
    } else if (a == "-x" && has_value) {
      o->between = args[++i];
    } else {
      return false;
    }
  }
  size_t rest = args.size() - i;
  // Four positional arguments are enough only with -s; otherwise the marker makes it exactly five.
  // This check comes before args is indexed, so a short command line is refused here.
  if (rest != (o->size_only ? 4u : 5u) && rest != 5u) return false;
  o->dsn = args[i];
  std::string qualified = args[i + 1];
  // Only the first dot splits: "A.B.C" gives schema A and table B.C.
  size_t dot = qualified.find('.');
  if (dot == std::string::npos) return false;
  o->schema = qualified.substr(0, dot);
  o->table = qualified.substr(dot + 1);
  o->text_column = args[i + 2];
  o->columns = SplitList(args[i + 3]);
  if (rest == 5) o->marker = args[i + 4];
  // RunLoad uses columns[0] as the default order, so one column is required. The upper limits
  // matter to FillSuper, which writes one item_col_name entry for each numeric column without
  // checking again.
  return !o->columns.empty() && o->columns.size() <= static_cast<size_t>(kLoadColumns) &&
         o->numeric.size() <= static_cast<size_t>(kLoadItems) && (o->size_only || !o->marker.empty());
}

std::string Joined(const std::vector<std::string>& names, const char* separator) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) out += (i > 0 ? separator : "") + names[i];
  return out;
}

constexpr const char* kModule = "kq5drv";

// A statement that ends with no row is done too.
bool Exec(CliStatement& s, const std::string& statement) {
  SQLRETURN rc = s.ExecDirect(statement);
  return rc == SQL_NO_DATA || s.Ok(rc);
}

// The super block fields the cache load writes from the loader's results.
void FillSuper(ShmSuperBlock* sb, const CliContext* ctx, const LoadBuffers* buf, const ShmSegmentSet& set,
               const LoadOptions& o, const std::string& load, uint32_t rows, uint32_t used) {
  sb->key_unique = ctx->key_found ? 1 : 0;
  sb->key_position = buf->key_position;
  // sql_types runs one place ahead of cached_columns: entry k + 1 belongs to column k, so entry 1
  // is the first column's type.
  sb->key_sqltype = static_cast<int16_t>(buf->sql_types[1]);
  std::snprintf(sb->select_text, sizeof sb->select_text, "%s", load.c_str());
  // The first null name ends the list, so cached_columns must be filled without gaps.
  for (int k = 0; k < kLoadColumns && buf->cached_columns[k] != nullptr; ++k) {
    std::snprintf(sb->col_name[k], sizeof sb->col_name[k], "%.30s", buf->cached_columns[k]);
    std::snprintf(sb->col_typedecl[k], sizeof sb->col_typedecl[k], "%s", buf->type_decl[k]);
    sb->col_sqltype[k] = static_cast<int16_t>(buf->sql_types[k + 1]);
  }
  SetFastRecovery(sb->lmtflags, false);
  SetIncremental(sb->lmtflags, o.incremental);
  for (size_t i = 0; i < o.numeric.size(); ++i) {
    std::snprintf(sb->item_col_name[i], sizeof sb->item_col_name[i], "%s", o.numeric[i].c_str());
  }
  // With -i this is already the enlarged reserve, while rows and used below are still the measured
  // figures from before the enlargement.
  sb->inode_area_size = set.size[kShmSlotInodes];
  shmSetLoadFields(sb, o.incremental, !o.order.empty(), o.budget, rows, 0, used);
}

// Returns 0 on success and 1 on any failure, and may leave statements open on ctx; CmdCacheLoad
// cleans those up whatever the result.
int RunLoad(const LoadOptions& o, CliContext* ctx) {
  std::snprintf(ctx->schema, sizeof ctx->schema, "%s", o.schema.c_str());
  std::snprintf(ctx->table, sizeof ctx->table, "%s", o.table.c_str());
  // Only the context's names are upper-cased; the statements built below use schema and table as
  // typed.
  kq5::UpperAscii(ctx->schema);
  kq5::UpperAscii(ctx->table);
  // The deleter releases what the loader attached to the buffers before the struct itself goes, so
  // each early return below needs no cleanup of its own.
  struct FreeBuffers {
    void operator()(LoadBuffers* b) const {
      freeLoadBuffers(b);
      delete b;
    }
  };
  std::unique_ptr<LoadBuffers, FreeBuffers> holder(new LoadBuffers());
  LoadBuffers* buf = holder.get();
  buf->size = sizeof *buf;
  buf->trace = o.trace ? 1 : 0;
  buf->rows_per_fetch = static_cast<uint16_t>(o.rows);
  if (!setLoadTextColumn(buf, o.text_column.c_str())) return 1;
  for (size_t k = 0; k < o.columns.size(); ++k) {
    if (!setLoadColumn(buf, static_cast<int>(k), o.columns[k].c_str())) return 1;
  }
  int rc = findUniqueKey(ctx, buf);
  std::printf("findUniqueKey %d key_found %d key_text \"%s\" unique_text \"%s\"\n", rc, ctx->key_found, ctx->key_text,
              ctx->unique_text);
  if (rc != 1) return 1;

  std::string order = o.order.empty() ? o.columns[0] : o.order;
  // All statements on the table share this tail, so the item rows follow the same ORDER BY as the
  // load rows they are matched with by position.
  std::string from = " FROM " + o.schema + "." + o.table + " ORDER BY " + order + " FOR READ ONLY";
  // Blanks replace the text column and its comma, so the sizing pass does not select the text and
  // the column list starts at the same offset as in the load statement. For DOC that is four
  // blanks in place of "DOC,".
  std::string sizing = "SELECT " + std::string(o.text_column.size() + 1, ' ') + Joined(o.columns, ", ") + from;
  std::string load = "SELECT " + o.text_column + "," + Joined(o.columns, ", ") + from;
  // The segments' views and handles are given back on every way out; the
  // keeper holds the segments.
  OpenCache cache;
  ShmSegmentSet& set = *cache.get();
  set.memory_budget = o.budget;
  rc = calcCacheSize(ctx, buf, &set, sizing.c_str());
  std::printf("calcCacheSize %d\n", rc);
  if (rc != 1) return 1;
  std::printf("sizes super %u inodes %u data %u quotes %u key_position %d\n", set.size[kShmSlotSuper],
              set.size[kShmSlotInodes], set.size[kShmSlotData], set.size[kShmSlotTemp], buf->key_position);
  for (int k = 0; k < kLoadColumns && buf->cached_columns[k] != nullptr; ++k) {
    std::printf("column %d %s \"%s\" %d\n", k, buf->cached_columns[k], buf->type_decl[k], buf->sql_types[k + 1]);
  }
  // With -s nothing is created: the reserve of -i and the statement of -x are not reached either.
  if (o.size_only) return 0;
  // One inode entry per row, so the area divided by the entry size gives the row count. Both
  // figures must be taken before the reserve overwrites the sizes.
  uint32_t rows = set.size[kShmSlotInodes] / kShmInodeSize;
  uint32_t used = set.size[kShmSlotData];
  if (o.incremental) {
    ShmReserve reserve;
    if (!shmIncrementalReserve(o.budget, set.size[kShmSlotInodes], used, &reserve)) {
      reportOverBudget(reserve.needed, kMsgNewlineBoth);
      return 1;
    }
    set.size[kShmSlotInodes] = reserve.inode_area;
    set.size[kShmSlotData] = reserve.data_area;
  }
  // Runs on its own statement and commits before the segments are created. The sizes are not
  // computed again, so the load works with figures from before the change.
  if (!o.between.empty()) {
    CliStatement between(kModule);
    if (!SQL_SUCCEEDED(between.Open(ctx->hdbc))) return 1;
    bool ok = Exec(between, o.between);
    between.Drop();
    CliEndTransaction(ctx->hdbc, SQL_COMMIT);
    if (!ok) return 1;
  }
  // Success is 0 for shm_create and shmWriteMarkerFile but 1 for shm_init and the loader's
  // functions, hence the differing tests.
  rc = shm_create(o.marker.c_str(), &set);
  std::printf("shm_create %d\n", rc);
  if (rc != 0) return 1;
  rc = shm_init(&set);
  std::printf("shm_init %d\n", rc);
  if (rc != 1) return 1;
  rc = shmWriteMarkerFile(o.marker.c_str(), &set);
  // A marker file that cannot be written is only reported; the load goes on.
  if (rc != 0) std::printf("marker file: %s\n", std::strerror(rc));

  CliStatement rows_read(ctx->hstmt, kModule);
  if (!Exec(rows_read, load)) return 1;
  rc = bindIndexColumns(ctx, buf);
  std::printf("bindIndexColumns %d key_found %d\n", rc, ctx->key_found);
  if (rc != 1) return 1;
  SQLULEN item_rows = 0;
  if (!o.numeric.empty()) {
    // The handle is kept in ctx, so CmdCacheLoad can free it after any return from here on.
    if (!SQL_SUCCEEDED(CliAllocStatement(ctx->hdbc, &ctx->hstmt_items))) return 1;
    CliStatement items(ctx->hstmt_items, kModule);
    if (!Exec(items, "SELECT " + Joined(o.numeric, ",") + from)) return 1;
    rc = bindItemColumns(ctx, buf);
    std::printf("bindItemColumns %d\n", rc);
    // item_rows is declared outside this block because the item fetches in the load loop still
    // report their row count through it.
    if (rc != 1 || !items.BlockFetch(o.rows, &item_rows)) return 1;
  }
  FillSuper(shmSuper(&set), ctx, buf, set, o, load, rows, used);
  SQLULEN fetched = 0;
  if (!rows_read.BlockFetch(o.rows, &fetched)) return 1;
  // Wraps the handle again for the loop, as the earlier wrapper ended with its block. Without -n
  // it is not used.
  CliStatement items(ctx->hstmt_items, kModule);
  uint32_t loaded = 0;
  // Each pass handles one block. With 250 rows and -r 100 the blocks are 100, 100 and 50, and the
  // short one ends the loop; with 200 rows a third fetch returns SQL_NO_DATA.
  for (;;) {
    SQLRETURN f = rows_read.FetchNext();
    if (f == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(f) && !rows_read.Ok(f)) return 1;
    if (!o.numeric.empty()) {
      f = items.FetchNext();
      if (!SQL_SUCCEEDED(f) && !items.Ok(f)) return 1;
      // loaded is still the count before this block, so the numbering is from 0 and continues
      // across blocks: with -r 100 the second block starts at "item 100".
      for (SQLULEN r = 0; r < item_rows; ++r) {
        std::printf("item %lu", static_cast<unsigned long>(loaded + r));
        for (size_t c = 0; c < o.numeric.size(); ++c) std::printf(" %g", loadItemValue(buf, static_cast<int>(c), static_cast<int>(r)));
        std::printf("\n");
      }
    }
    if (!load_shmDB(&set, buf, static_cast<int>(fetched), loaded)) {
      std::printf("load_shmDB 0 at row %u\n", loaded);
      return 1;
    }
    // Clears the lengths so that none from this block is left over when the next one is fetched.
    for (auto& lengths : buf->value_lengths) std::memset(lengths, 0, sizeof lengths);
    loaded += static_cast<uint32_t>(fetched);
    if (fetched < o.rows) break;
  }
  std::printf("loaded %u rows, next inode %u, fill offset %u\n", loaded, set.next_inode, set.fill_offset);
  return 0;
}

// cache-load: see the top of the file.
int CmdCacheLoad(const kq5drv::Args& args) {
  LoadOptions o;
  if (!ParseOptions(args, &o)) return kq5drv::Usage("cache-load");
  setCliTrace(o.trace);
  CliContext* ctx = cliConnect(o.dsn.c_str(), nullptr, nullptr);
  if (ctx == nullptr) {
    std::printf("connect to %s failed\n", o.dsn.c_str());
    return 1;
  }
  ctx->trace = o.trace ? 1 : 0;
  int status = RunLoad(o, ctx);
  // The item statement must go before the connection does, and the handle is reset so that the
  // context no longer refers to it. The main statement is only closed here, not freed.
  if (ctx->hstmt_items != SQL_NULL_HSTMT) CliFreeStatement(ctx->hstmt_items);
  ctx->hstmt_items = SQL_NULL_HSTMT;
  CliStatement(ctx->hstmt, kModule).Close();
  // A failed disconnect makes the command fail even when the load succeeded.
  if (!cliDisconnect(ctx)) return 1;
  return status;
}

}  // namespace

KQ5DRV_COMMAND("cache-load",
               "[-t] [-s] [-i] [-r ROWS] [-b BUDGET] [-o ORDER] [-n NUM,...] [-x SQL] DSN SCHEMA.TABLE TEXTCOL "
               "KEY[,COL...] [MARKER]",
               CmdCacheLoad);
