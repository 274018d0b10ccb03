/*
 * Fills the global commandOptions and the connection's context from the catalogue: an index's
 * recorded definition, the stored spelling of a table's name and the database's code page.
 * getIdData runs its steps in order on one statement handle, which a step resets after its reads
 * so that the next can bind anew; the first failing step ends the chain. Fetched text lands in
 * buffers wider than the columns, and its length is tested before it is copied into the fixed-size
 * options. The name lookups open a handle of their own, so they can run between those steps.
 * checkDbCodePage keeps one converter for the process, which databaseConverter lends out.
 */
#include "admin/catalog_lookups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/catalog_tables.h"
#include "admin/command_options.h"
#include "common/cli_statement.h"
#include "common/cli_trace.h"
#include "common/icu_convert.h"
#include "common/identifier.h"
#include "common/index_path.h"
#include "common/qtsfpmsg.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/services.h"

namespace {

// The statements of getIdData; the identifier is parameter 1.
constexpr const char* kSelectDefinition =
    "SELECT RTRIM(TABSCHEMA), RTRIM(TABNAME), RTRIM(COLNAMEINDEX),RTRIM(COLNAMEKEY), DIRECTORY, "
    "TEMPDIRECTORY, ORDERBY FROM KQ5QV.FPCOLUMN  WHERE ID = ?";
// Without ORDER BY the database may return rows in any order, and ReadList gives each name its
// array position by arrival.
constexpr const char* kSelectCached =
    "SELECT RTRIM(COLNAME) FROM KQ5QV.FPMEMORY  WHERE ID = ? ORDER BY COLID ASC";
constexpr const char* kSelectTags =
    "SELECT RTRIM(TAG) FROM KQ5QV.FPTAGS WHERE ID = ? ORDER BY TAGID ASC";
constexpr const char* kSelectNumeric =
    "SELECT RTRIM(COLNAME) FROM KQ5QV.FPNUMBER WHERE ID = ? ORDER BY COLID ASC";
// Read apart from the definition because the column may be missing from the catalogue; naming it
// in the first statement would then make that whole read fail.
constexpr const char* kSelectFlags = "SELECT RTRIM(LMTFLAGS) FROM KQ5QV.FPCOLUMN  WHERE ID = ?";
constexpr const char* kSelectId = "SELECT ID FROM KQ5QV.FPCOLUMN WHERE ID = ?";
// A schema's or table's name as the database's catalogue returns it.
constexpr size_t kTableNameBytes = 129;


// A fetch buffer one byte larger than its column with the NUL, so that a
// value of the column's full width is seen whole and a longer one (a
// database that does not enforce widths) is seen as too long.
template <SQLULEN kWidth>
struct Fetched {
  char data[kWidth + 2];
  SQLLEN ind;
  bool isNull() const { return ind == SQL_NULL_DATA; }
  // The value's length when it has at most cap characters, else -1.
  long fits(size_t cap) const {
    if (isNull()) return 0;
    // With a width of 30 the buffer has 32 bytes: a value of 31 arrives whole and fails on cap,
    // while one of 40 is cut but ind still says 40, which fails on the buffer size. A negative
    // indicator gives no usable length and is refused as well.
    if (ind < 0 || static_cast<size_t>(ind) >= sizeof(data) || static_cast<size_t>(ind) > cap)
      return -1;
    return static_cast<long>(strnlen(data, sizeof(data)));
  }
};

// The engine's own kinds of database code pages.
struct KindRow {
  uint16_t ccsid;
  int16_t kind;
};
// Several pages may share a kind, as 932 and 943 do. No row has kind 0, so CodePageKindOf can
// return 0 for a page that is not listed.
constexpr KindRow kKinds[] = {
    {819, 7},  {850, 6},   {932, 1},  {943, 1},  {950, 2},  {954, 35}, {964, 36}, {970, 3},
    {1051, 7}, {1208, 34}, {1252, 8}, {1363, 3}, {1381, 4}, {1383, 4}, {1386, 9},
};

// Owned here and replaced by each checkDbCodePage call that gets as far as the code page; null
// when the page has a kind in kKinds or no converter could be opened.
UConverter* g_db_converter = nullptr;

// Binds commandOptions.index_id as parameter 1 and sends `sql` on s.
SQLRETURN execById(CliStatement& s, const char* sql, SQLLEN* ind) {
  *ind = SQL_NTS;
  // The driver keeps the address of the indicator until the parameter is reset, so the variable
  // belongs to the caller and not to this function.
  SQLRETURN rc = s.BindTextParameter(1, SQL_CHAR, kIdWidth, commandOptions.index_id, ind);
  if (!s.Ok(rc)) return rc;
  // The result is returned unreported; callers pass it to Ok themselves.
  return s.ExecDirect(sql);
}

template <SQLULEN kWidth>
SQLRETURN bindFetched(CliStatement& s, SQLUSMALLINT column, Fetched<kWidth>* f) {
  // The text, key and directory values are copied without a test for NULL, so the buffer must hold
  // a terminated string even when the fetch writes no text.
  f->data[0] = '\0';
  f->ind = 0;
  return s.BindText(column, f->data, sizeof(f->data), &f->ind);
}

void TraceStatement(const char* heading, const char* sql) {
  Trace("%s:\nSQL-Statement: %s\n", heading, sql);
}

// Step 1 of getIdData: the FPCOLUMN row. All values are checked before
// any field is set.
bool ReadColumnRow(CliStatement& s) {
  CommandOptions& o = commandOptions;
  TraceStatement("Reading global index information", kSelectDefinition);
  SQLLEN id_ind;
  if (!s.Ok(execById(s, kSelectDefinition, &id_ind))) return false;
  Fetched<kSchemaWidth> schema;
  Fetched<kNameWidth> table, text, key;
  Fetched<kDirectoryWidth> dir, temp;
  Fetched<kOrderByWidth> order;
  SQLRETURN rc = bindFetched(s, 1, &schema);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(s, 2, &table);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(s, 3, &text);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(s, 4, &key);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(s, 5, &dir);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(s, 6, &temp);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(s, 7, &order);
  if (!s.Ok(rc)) return false;
  rc = s.Fetch();
  if (rc == SQL_NO_DATA) {
    // An identifier without a row is no failure: the options keep their values and the later steps
    // still run.
    s.Reset();
    return true;
  }
  // Ok's answer is dropped on purpose: CliFetched alone decides whether there is a row to use.
  s.Ok(rc);
  if (!CliFetched(rc)) return false;
  std::string qualified = std::string(schema.data) + "." + table.data;
  char index_path[kIndexPathMax + 1];
  char marker_path[kMarkerPathMax + 1];
  // The order counts: the directory's length is tested before the paths are built from it, and the
  // first failure stops the rest. The joined name has a limit of its own, since schema and table
  // can each fit while the pair does not. These limits are what the strcpy calls below rely on.
  if (schema.fits(kSchemaWidth) < 0 || table.fits(kNameWidth) < 0 ||
      text.fits(kColumnNameMax) < 0 || key.fits(kCacheColumnMax) < 0 ||
      dir.fits(kIndexDirMax) < 0 || temp.fits(kIndexDirMax) < 0 || order.fits(kOrderByMax) < 0 ||
      qualified.size() > kQualifiedTableMax ||
      !buildIndexPath(dir.data, o.index_id, index_path, sizeof(index_path)) ||
      !buildMarkerPath(index_path, marker_path, sizeof(marker_path))) {
    return false;
  }
  std::strcpy(o.text_column, text.data);
  std::strcpy(o.columns[0], key.data);
  std::strcpy(o.index_dir, dir.data);
  std::strcpy(o.temp_dir, temp.data);
  std::strcpy(o.order_by, order.isNull() ? "" : order.data);
  std::strcpy(o.index_path, index_path);
  std::strcpy(o.marker_path, marker_path);
  std::strcpy(o.qualified_table, qualified.c_str());
  s.Reset();
  return true;
}

// The recorded table as the database stores its name (a table that is gone
// keeps the recorded form: DISABLE still removes its index).
bool ResolveRecordedTable(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  const char* dot = std::strchr(o.qualified_table, '.');
  // Without a dot there is no schema and table to look up, so the name is left alone.
  if (dot == nullptr) return true;
  // Both parts are copied out because ResolveTableName overwrites o.qualified_table, the string
  // they come from.
  std::string schema(o.qualified_table, static_cast<size_t>(dot - o.qualified_table));
  std::string table(dot + 1);
  return ResolveTableName(ctx, schema.c_str(), table.c_str()) >= 0;
}

// Steps 2 to 4: the names of one list, in order, into entries[first],
// entries[first + 1], ... below entries[end], each of at most cap
// characters.
bool ReadList(CliStatement& s, const char* heading, const char* sql, char** entries, int first, int end,
              size_t cap, int16_t* count) {
  TraceStatement(heading, sql);
  SQLLEN id_ind;
  if (!s.Ok(execById(s, sql, &id_ind))) return false;
  Fetched<kListNameWidth> name;
  if (!s.Ok(bindFetched(s, 1, &name))) return false;
  SQLRETURN rc;
  int i = first;
  while (CliFetched(rc = s.Fetch())) {
    s.Ok(rc);
    // A list with more rows than the array has room for fails as a whole; it is not cut short.
    if (i >= end || name.fits(cap) < 0) return false;
    // An entry that already exists is overwritten in place, so its buffer must hold cap + 1 bytes.
    if (entries[i] == nullptr) {
      entries[i] = static_cast<char*>(std::calloc(cap + 1, 1));
      if (entries[i] == nullptr) {
        printMsg(kMsgNoMemory, kMsgNewlineBoth, nullptr);
        return false;
      }
    }
    // A NULL name still takes its position, as an empty string, so the names after it do not move
    // up.
    std::strcpy(entries[i], name.isNull() ? "" : name.data);
    ++i;
  }
  // The loop ends on the end of the rows and on an error alike; only SQL_NO_DATA means that the
  // list is complete.
  if (rc != SQL_NO_DATA) {
    s.Ok(rc);
    return false;
  }
  // The count stored next is the index after the last entry, not the number of rows. Cached
  // columns start at 1, behind the key in entry 0, so two of them give 3 and none gives 1.
  s.Reset();
  *count = static_cast<int16_t>(i);
  return true;
}

// Step 5: LMTFLAGS, where the catalogue has the column.
bool ReadFlags(CliContext* ctx, CliStatement& s) {
  CommandOptions& o = commandOptions;
  int16_t found = 0;
  // A lookup that fails is treated like a missing column: the flags stay as they are and the step
  // succeeds.
  if (getColumnType(ctx, "KQ5QV", "FPCOLUMN", "LMTFLAGS", &found) != 0 || !found) return true;
  TraceStatement("Reading addiional flag information", kSelectFlags);
  SQLLEN id_ind;
  if (!s.Ok(execById(s, kSelectFlags, &id_ind))) return false;
  Fetched<kFlagsWidth> flags;
  if (!s.Ok(bindFetched(s, 1, &flags))) return false;
  SQLRETURN rc = s.Fetch();
  if (CliFetched(rc)) {
    s.Ok(rc);
    if (flags.fits(kLmtflagsSize - 1) < 0) return false;
    // A NULL records no flags: the defaults stay.
    if (!flags.isNull()) {
      // The cache load copies this field into the super block with memcpy, so nothing of a longer
      // earlier value may remain behind a shorter one.
      std::memset(o.lmtflags, 0, kLmtflagsSize);
      std::strcpy(o.lmtflags, flags.data);
    }
  } else if (rc != SQL_NO_DATA) {
    s.Ok(rc);
    return false;
  }
  Trace("[getIdData] LMTFlags [%s]\n", o.lmtflags);
  s.Reset();
  return true;
}

}  // namespace

CliContext* ConnectCommand() {
  const CommandOptions& o = commandOptions;
  // An empty user name counts as none, and the password is then left out too, even when one was
  // given.
  bool with_user = o.user != nullptr && o.user[0] != '\0';
  CliContext* ctx =
      cliConnect(o.database, with_user ? o.user : nullptr, with_user ? o.password : nullptr);
  if (ctx == nullptr) printMsg(kMsgNoConnection, kMsgNewlineBoth, nullptr);
  return ctx;
}

int indexIdExists(CliContext* ctx) {
  CliStatement s(ctx->hstmt, kModuleAdm);
  SQLLEN id_ind;
  SQLRETURN rc = execById(s, kSelectId, &id_ind);
  if (!s.Ok(rc)) {
    // ctx->hstmt outlives this call, while the bound indicator is a local variable; the binding
    // must go before the return or the handle would keep a dangling address. The returned code can
    // be nonzero, so only 1 means that the identifier exists.
    s.FreeStmt(SQL_RESET_PARAMS);
    return rc;
  }
  int rows = 0;
  while (CliFetched(rc = s.Fetch())) ++rows;
  s.Close();
  s.FreeStmt(SQL_RESET_PARAMS);
  return rows > 0 ? 1 : 0;
}

int getIdData(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  CliStatement s(kModuleAdm);
  if (!CliGoesOn(s.Open(ctx->hdbc), ctx->hdbc, SQL_NULL_HSTMT, kModuleAdm)) return 0;
  // ResolveRecordedTable needs the qualified name that ReadColumnRow has just set. A failure in a
  // later step does not undo the options set by the earlier ones.
  bool ok = ReadColumnRow(s) && ResolveRecordedTable(ctx) &&
            ReadList(s, "Reading optimized column information", kSelectCached, o.columns, 1,
                     kMaxColumns, kCacheColumnMax, &o.column_count) &&
            ReadList(s, "Reading tag information", kSelectTags, o.tags, 0, kMaxTags, kTagMax, &o.tag_count) &&
            ReadList(s, "Reading numeric field information", kSelectNumeric, o.numeric_columns, 0,
                     kMaxNumericColumns, kCacheColumnMax, &o.numeric_count) &&
            ReadFlags(ctx, s);
  s.Drop();
  return ok ? 1 : 0;
}

namespace {

// Sends a catalogue query whose parameters are the given names, upper-cased
// within the widths of the catalogue's names (the first one a schema): *found
// 1 when it returns a row. Returns 0, or the return code of allocating or
// freeing its statement handle when that failed; a failing query finds
// nothing.
// With `first` and `second`, the row's first two columns go there.
int LookUpNames(CliContext* ctx, const char* query, const char* const* given, int count, int16_t* found,
                std::string* first = nullptr, std::string* second = nullptr) {
  *found = 0;
  // Room for three names, so count must not exceed 3; the indicator array below has the same
  // limit.
  char names[3][kNameWidth + 1];
  for (int i = 0; i < count; ++i) {
    // A null name becomes an empty string, and a longer one is cut to kNameWidth, which leaves
    // room for the NUL.
    size_t n = given[i] == nullptr ? 0 : strnlen(given[i], kNameWidth);
    std::memcpy(names[i], given[i] == nullptr ? "" : given[i], n);
    names[i][n] = '\0';
    upperIdentifier(names[i], names[i]);
  }
  CliStatement s(kModuleAdm);
  SQLRETURN rc = s.Open(ctx->hdbc);
  if (!CliGoesOn(rc, ctx->hdbc, SQL_NULL_HSTMT, kModuleAdm) || !SQL_SUCCEEDED(rc)) return rc;
  SQLLEN inds[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  bool sent = true;
  for (SQLUSMALLINT i = 0; sent && i < count; ++i) {
    rc = s.BindTextParameter(i + 1, SQL_CHAR, i == 0 ? kSchemaWidth : kNameWidth, names[i], &inds[i]);
    sent = s.Ok(rc);
  }
  if (sent) sent = s.Run(query);
  char values[2][kTableNameBytes] = {{0}, {0}};
  SQLLEN value_inds[2] = {0, 0};
  // The result columns are bound only when first is given, so a caller passes both strings or
  // neither; second alone would come back empty.
  for (SQLUSMALLINT i = 0; sent && first != nullptr && i < 2; ++i) {
    sent = s.Ok(s.BindText(i + 1, values[i], sizeof values[i], &value_inds[i]));
  }
  if (sent) {
    rc = s.Fetch();
    if (CliFetched(rc)) {
      *found = 1;
      if (first != nullptr) *first = value_inds[0] == SQL_NULL_DATA ? "" : values[0];
      if (second != nullptr) *second = value_inds[1] == SQL_NULL_DATA ? "" : values[1];
    } else if (rc != SQL_NO_DATA) {
      s.Ok(rc);
    }
  }
  // From here rc tells only how the drop went. What the query found is in *found, so callers must
  // look at both.
  rc = s.Drop();
  CliGoesOn(rc, ctx->hdbc, SQL_NULL_HSTMT, kModuleAdm);
  return rc;
}

}  // namespace

int getColumnType(CliContext* ctx, const char* schema, const char* table, const char* column,
                  int16_t* found) {
  // The order must match the query's parameters, and the schema must come first because
  // LookUpNames binds entry 0 with the schema's width.
  const char* names[3] = {schema, table, column};
  return LookUpNames(ctx, kq5::ColumnExistsQuery(kq5::ConnectionDialect(ctx->hdbc)), names, 3, found);
}

int ResolveTableName(CliContext* ctx, const char* schema, const char* table) {
  CommandOptions& o = commandOptions;
  const char* names[2] = {schema, table};
  kq5::Dialect dialect = kq5::ConnectionDialect(ctx->hdbc);
  int16_t found = 0;
  std::string stored_schema, stored_table;
  int rc = LookUpNames(ctx, kq5::TableExistsQuery(dialect), names, 2, &found, &stored_schema, &stored_table);
  if (!SQL_SUCCEEDED(rc)) return -1;
  if (found != 1) return 0;
  // Two forms are kept: qualified_table gets each part through StoredName, while ctx gets the
  // names as the catalogue returned them.
  std::string written = kq5::StoredName(dialect, stored_schema) + "." + kq5::StoredName(dialect, stored_table);
  // The comparisons with >= keep a byte for the NUL in the context's fields. A refused name
  // changes neither the options nor the context.
  if (written.size() > kQualifiedTableWritten || stored_schema.size() >= sizeof ctx->schema ||
      stored_table.size() >= sizeof ctx->table) {
    printMsgToken(kMsgValueRefused, kMsgNewlineBoth, written.c_str());
    return -1;
  }
  std::strcpy(o.qualified_table, written.c_str());
  std::strcpy(ctx->schema, stored_schema.c_str());
  std::strcpy(ctx->table, stored_table.c_str());
  return 1;
}

int16_t CodePageKindOf(uint16_t ccsid) {
  for (const KindRow& r : kKinds) {
    if (r.ccsid == ccsid) return r.kind;
  }
  return 0;
}

// The converter stays owned here: a caller must not close it, nor keep the pointer across another
// checkDbCodePage call.
UConverter* databaseConverter() { return g_db_converter; }

int checkDbCodePage(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  char name[255] = {0};
  SQLSMALLINT len = 0;
  if (!CliGoesOn(CliGetInfo(ctx->hdbc, SQL_DATABASE_NAME, name, sizeof(name), &len), ctx->hdbc, SQL_NULL_HSTMT,
                 kModuleAdm)) {
    return 0;
  }
  uint16_t territory = 0, codepage = 0;
  kq5::ConfigItem items[2] = {{kq5::kCfgTerritory, &territory}, {kq5::kCfgCodePage, &codepage}};
  kq5::sqlca ca;
  kq5::GetDatabaseConfig(ctx->hdbc, name, items, 2, &ca);
  if (ca.sqlcode != 0) {
    // The page stays unknown (0) and is refused below; say why.
    char text[1024];
    if (kq5::GetSqlcaMessage(text, sizeof(text), &ca, 80, kq5::kMessageCatalog) > 0) {
      std::printf("[checkDbCodePage] %s\n", text);
    }
  }
  // Cleared before the page is judged, so that a repeated call leaves neither the earlier page nor
  // a closed converter in use.
  o.db_ccsid = 0;
  closeConverter(g_db_converter);
  g_db_converter = nullptr;
  int16_t kind = CodePageKindOf(codepage);
  // A listed page needs no converter: 1252 sets codepage_kind to 8 and leaves db_ccsid at 0.
  if (kind != 0) {
    o.codepage_kind = kind;
    return 1;
  }
  UConverter* converter = nullptr;
  int result = openCcsidConverter(codepage, &converter);
  if (result != kIcuOk) {
    printMsgWith(kMsgNoCodePageConverter, kMsgNewlineBoth, icuErrorName(result), nullptr, codepage);
    o.codepage_kind = static_cast<int16_t>(codepage);
    return 0;
  }
  g_db_converter = converter;
  // The field is signed, so a page above 32767 is stored as a negative number: 54936 becomes
  // -10600, and a cast to uint16_t gives 54936 again. A nonzero value here goes with an open
  // converter and the UTF-8 kind.
  o.db_ccsid = static_cast<int16_t>(codepage);
  o.codepage_kind = kCodePageKindUtf8;
  return 1;
}
