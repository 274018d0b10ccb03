#include "admin/catalog_lookups.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/catalog_tables.h"
#include "admin/command_options.h"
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
constexpr const char* kSelectCached =
    "SELECT RTRIM(COLNAME) FROM KQ5QV.FPMEMORY  WHERE ID = ? ORDER BY COLID ASC";
constexpr const char* kSelectTags =
    "SELECT RTRIM(TAG) FROM KQ5QV.FPTAGS WHERE ID = ? ORDER BY TAGID ASC";
constexpr const char* kSelectNumeric =
    "SELECT RTRIM(COLNAME) FROM KQ5QV.FPNUMBER WHERE ID = ? ORDER BY COLID ASC";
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
constexpr KindRow kKinds[] = {
    {819, 7},  {850, 6},   {932, 1},  {943, 1},  {950, 2},  {954, 35}, {964, 36}, {970, 3},
    {1051, 7}, {1208, 34}, {1252, 8}, {1363, 3}, {1381, 4}, {1383, 4}, {1386, 9},
};

UConverter* g_db_converter = nullptr;

bool fetched(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// Binds commandOptions.index_id as parameter 1 and sends `sql` on h.
SQLRETURN execById(SQLHSTMT h, const char* sql, SQLLEN* ind) {
  *ind = SQL_NTS;
  SQLRETURN rc = ::SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, kIdWidth, 0,
                                    commandOptions.index_id, 0, ind);
  if (!stmtGoesOn(rc, h, __LINE__)) return rc;
  return kq5::SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql)), SQL_NTS);
}

template <SQLULEN kWidth>
SQLRETURN bindFetched(SQLHSTMT h, SQLUSMALLINT column, Fetched<kWidth>* f) {
  f->data[0] = '\0';
  f->ind = 0;
  return ::SQLBindCol(h, column, SQL_C_CHAR, f->data, sizeof(f->data), &f->ind);
}

void traceStatement(const char* heading, const char* sql) {
  Trace("%s:\nSQL-Statement: %s\n", heading, sql);
}

void endCursor(SQLHSTMT h) {
  ::SQLFreeStmt(h, SQL_CLOSE);
  ::SQLFreeStmt(h, SQL_UNBIND);
  ::SQLFreeStmt(h, SQL_RESET_PARAMS);
}

// Step 1 of getIdData: the FPCOLUMN row. All values are checked before
// any field is set.
bool readColumnRow(SQLHSTMT h) {
  CommandOptions& o = commandOptions;
  traceStatement("Reading global index information", kSelectDefinition);
  SQLLEN id_ind;
  if (!stmtGoesOn(execById(h, kSelectDefinition, &id_ind), h, __LINE__)) return false;
  Fetched<kSchemaWidth> schema;
  Fetched<kNameWidth> table, text, key;
  Fetched<kDirectoryWidth> dir, temp;
  Fetched<kOrderByWidth> order;
  SQLRETURN rc = bindFetched(h, 1, &schema);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(h, 2, &table);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(h, 3, &text);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(h, 4, &key);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(h, 5, &dir);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(h, 6, &temp);
  if (SQL_SUCCEEDED(rc)) rc = bindFetched(h, 7, &order);
  if (!stmtGoesOn(rc, h, __LINE__)) return false;
  rc = ::SQLFetch(h);
  if (rc == SQL_NO_DATA) {
    endCursor(h);
    return true;
  }
  if (rc != SQL_SUCCESS) checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleAdm);
  if (!fetched(rc)) return false;
  std::string qualified = std::string(schema.data) + "." + table.data;
  char index_path[kIndexPathMax + 1];
  char marker_path[kMarkerPathMax + 1];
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
  endCursor(h);
  return true;
}

// The recorded table as the database stores its name (a table that is gone
// keeps the recorded form: DISABLE still removes its index).
bool resolveRecordedTable(CliContext* ctx) {
  const CommandOptions& o = commandOptions;
  const char* dot = std::strchr(o.qualified_table, '.');
  if (dot == nullptr) return true;
  std::string schema(o.qualified_table, static_cast<size_t>(dot - o.qualified_table));
  std::string table(dot + 1);
  return resolveTableName(ctx, schema.c_str(), table.c_str()) >= 0;
}

// Steps 2 to 4: the names of one list, in order, into entries[first],
// entries[first + 1], ... below entries[end], each of at most cap
// characters.
bool readList(SQLHSTMT h, const char* heading, const char* sql, char** entries, int first, int end,
              size_t cap, int16_t* count) {
  traceStatement(heading, sql);
  SQLLEN id_ind;
  if (!stmtGoesOn(execById(h, sql, &id_ind), h, __LINE__)) return false;
  Fetched<kListNameWidth> name;
  if (!stmtGoesOn(bindFetched(h, 1, &name), h, __LINE__)) return false;
  SQLRETURN rc;
  int i = first;
  while (fetched(rc = ::SQLFetch(h))) {
    if (rc != SQL_SUCCESS) checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleAdm);
    if (i >= end || name.fits(cap) < 0) return false;
    if (entries[i] == nullptr) {
      entries[i] = static_cast<char*>(std::calloc(cap + 1, 1));
      if (entries[i] == nullptr) {
        printMsg(kMsgNoMemory, kMsgNewlineBoth, nullptr);
        return false;
      }
    }
    std::strcpy(entries[i], name.isNull() ? "" : name.data);
    ++i;
  }
  if (rc != SQL_NO_DATA) {
    checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleAdm);
    return false;
  }
  endCursor(h);
  *count = static_cast<int16_t>(i);
  return true;
}

// Step 5: LMTFLAGS, where the catalogue has the column.
bool readFlags(CliContext* ctx, SQLHSTMT h) {
  CommandOptions& o = commandOptions;
  int16_t found = 0;
  if (getColumnType(ctx, "KQ5QV", "FPCOLUMN", "LMTFLAGS", &found) != 0 || !found) return true;
  traceStatement("Reading addiional flag information", kSelectFlags);
  SQLLEN id_ind;
  if (!stmtGoesOn(execById(h, kSelectFlags, &id_ind), h, __LINE__)) return false;
  Fetched<kFlagsWidth> flags;
  if (!stmtGoesOn(bindFetched(h, 1, &flags), h, __LINE__)) return false;
  SQLRETURN rc = ::SQLFetch(h);
  if (fetched(rc)) {
    if (rc != SQL_SUCCESS) checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleAdm);
    if (flags.fits(kLmtflagsSize - 1) < 0) return false;
    // A NULL records no flags: the defaults stay.
    if (!flags.isNull()) {
      std::memset(o.lmtflags, 0, kLmtflagsSize);
      std::strcpy(o.lmtflags, flags.data);
    }
  } else if (rc != SQL_NO_DATA) {
    checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleAdm);
    return false;
  }
  Trace("[getIdData] LMTFlags [%s]\n", o.lmtflags);
  endCursor(h);
  return true;
}

}  // namespace

bool stmtGoesOn(SQLRETURN rc, SQLHSTMT h, int line) {
  return rc == SQL_SUCCESS ||
         checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, line, kModuleAdm) != 0;
}

CliContext* connectCommand() {
  const CommandOptions& o = commandOptions;
  bool with_user = o.user != nullptr && o.user[0] != '\0';
  CliContext* ctx =
      cliConnect(o.database, with_user ? o.user : nullptr, with_user ? o.password : nullptr);
  if (ctx == nullptr) printMsg(kMsgNoConnection, kMsgNewlineBoth, nullptr);
  return ctx;
}

int indexIdExists(CliContext* ctx) {
  SQLHSTMT h = ctx->hstmt;
  SQLLEN id_ind;
  SQLRETURN rc = execById(h, kSelectId, &id_ind);
  if (!stmtGoesOn(rc, h, __LINE__)) {
    ::SQLFreeStmt(h, SQL_RESET_PARAMS);
    return rc;
  }
  int rows = 0;
  while (fetched(rc = ::SQLFetch(h))) ++rows;
  ::SQLFreeStmt(h, SQL_CLOSE);
  ::SQLFreeStmt(h, SQL_RESET_PARAMS);
  return rows > 0 ? 1 : 0;
}

int getIdData(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  SQLRETURN rc = kq5::SQLAllocStmt(ctx->hdbc, &ctx->hstmt_keys);
  if (rc != SQL_SUCCESS &&
      !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModuleAdm)) {
    return 0;
  }
  SQLHSTMT h = ctx->hstmt_keys;
  bool ok = readColumnRow(h) && resolveRecordedTable(ctx) &&
            readList(h, "Reading optimized column information", kSelectCached, o.columns, 1,
                     kMaxColumns, kCacheColumnMax, &o.column_count) &&
            readList(h, "Reading tag information", kSelectTags, o.tags, 0, kMaxTags, kTagMax, &o.tag_count) &&
            readList(h, "Reading numeric field information", kSelectNumeric, o.numeric_columns, 0,
                     kMaxNumericColumns, kCacheColumnMax, &o.numeric_count) &&
            readFlags(ctx, h);
  kq5::SQLFreeStmt(h, SQL_DROP);
  ctx->hstmt_keys = SQL_NULL_HSTMT;
  return ok ? 1 : 0;
}

namespace {

// Sends a catalogue query whose parameters are the given names, upper-cased
// within the widths of the catalogue's names (the first one a schema): *found
// 1 when it returns a row. Returns 0, or the return code of allocating or
// freeing its statement handle when that failed; a failing query finds
// nothing.
// With `first` and `second`, the row's first two columns go there.
int lookUpNames(CliContext* ctx, const char* query, const char* const* given, int count, int16_t* found,
                std::string* first = nullptr, std::string* second = nullptr) {
  *found = 0;
  char names[3][kNameWidth + 1];
  for (int i = 0; i < count; ++i) {
    size_t n = given[i] == nullptr ? 0 : strnlen(given[i], kNameWidth);
    std::memcpy(names[i], given[i] == nullptr ? "" : given[i], n);
    names[i][n] = '\0';
    upperIdentifier(names[i], names[i]);
  }
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = kq5::SQLAllocHandle(SQL_HANDLE_STMT, ctx->hdbc, &h);
  if (rc != SQL_SUCCESS) {
    checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModuleAdm);
    if (!SQL_SUCCEEDED(rc)) return rc;
  }
  SQLLEN inds[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
  bool sent = true;
  for (SQLUSMALLINT i = 0; sent && i < count; ++i) {
    rc = ::SQLBindParameter(h, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, i == 0 ? kSchemaWidth : kNameWidth,
                            0, names[i], 0, &inds[i]);
    sent = stmtGoesOn(rc, h, __LINE__);
  }
  if (sent) {
    rc = kq5::SQLExecDirect(h, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query)), SQL_NTS);
    sent = stmtGoesOn(rc, h, __LINE__);
  }
  char values[2][kTableNameBytes] = {{0}, {0}};
  SQLLEN value_inds[2] = {0, 0};
  for (SQLUSMALLINT i = 0; sent && first != nullptr && i < 2; ++i) {
    rc = ::SQLBindCol(h, i + 1, SQL_C_CHAR, values[i], sizeof values[i], &value_inds[i]);
    sent = stmtGoesOn(rc, h, __LINE__);
  }
  if (sent) {
    rc = ::SQLFetch(h);
    if (fetched(rc)) {
      *found = 1;
      if (first != nullptr) *first = value_inds[0] == SQL_NULL_DATA ? "" : values[0];
      if (second != nullptr) *second = value_inds[1] == SQL_NULL_DATA ? "" : values[1];
    } else if (rc != SQL_NO_DATA) {
      checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModuleAdm);
    }
  }
  rc = kq5::SQLFreeHandle(SQL_HANDLE_STMT, h);
  if (rc != SQL_SUCCESS)
    checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModuleAdm);
  return rc;
}

}  // namespace

int getColumnType(CliContext* ctx, const char* schema, const char* table, const char* column,
                  int16_t* found) {
  const char* names[3] = {schema, table, column};
  return lookUpNames(ctx, kq5::ColumnExistsQuery(kq5::ConnectionDialect(ctx->hdbc)), names, 3, found);
}

int resolveTableName(CliContext* ctx, const char* schema, const char* table) {
  CommandOptions& o = commandOptions;
  const char* names[2] = {schema, table};
  kq5::Dialect dialect = kq5::ConnectionDialect(ctx->hdbc);
  int16_t found = 0;
  std::string stored_schema, stored_table;
  int rc = lookUpNames(ctx, kq5::TableExistsQuery(dialect), names, 2, &found, &stored_schema, &stored_table);
  if (!SQL_SUCCEEDED(rc)) return -1;
  if (found != 1) return 0;
  std::string written = kq5::StoredName(dialect, stored_schema) + "." + kq5::StoredName(dialect, stored_table);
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

int16_t codePageKindOf(uint16_t ccsid) {
  for (const KindRow& r : kKinds) {
    if (r.ccsid == ccsid) return r.kind;
  }
  return 0;
}

UConverter* databaseConverter() { return g_db_converter; }

int checkDbCodePage(CliContext* ctx) {
  CommandOptions& o = commandOptions;
  char name[255] = {0};
  SQLSMALLINT len = 0;
  SQLRETURN rc = kq5::SQLGetInfo(ctx->hdbc, SQL_DATABASE_NAME, name, sizeof(name), &len);
  if (rc != SQL_SUCCESS &&
      !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModuleAdm)) {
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
  o.db_ccsid = 0;
  if (g_db_converter != nullptr) ucnv_close(g_db_converter);
  g_db_converter = nullptr;
  int16_t kind = codePageKindOf(codepage);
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
  o.db_ccsid = static_cast<int16_t>(codepage);
  o.codepage_kind = kCodePageKindUtf8;
  return 1;
}
