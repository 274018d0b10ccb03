/*
 * Sizes and fills the shared-memory copy of a table's key and other cached columns. The sizing
 * pass runs the statement once, settles the column order and adds up the bytes each row needs. For
 * the load, bindIndexColumns binds block buffers to a statement, and load_shmDB turns each fetched
 * block into one inode per row and values laid end to end in a data area. The passes share
 * LoadBuffers and ShmSegmentSet: column order, longest values and segment sizes found while sizing
 * are used again by the load. Functions that can fail return 0.
 */
#include "common/cache_loader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/cli_statement.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"

namespace {

constexpr const char* kModule = "qtsfpdb";
// These two texts stand in ctx until a unique key is found. Since bindIndexColumns compares the
// key column's name with key_text, they also keep the key from counting as unique there.
constexpr const char* kNoKeyText = "No columns with";
constexpr const char* kNoUniqueText = "unique data";
constexpr const char* kUniqueText = "<n/a>";
// The SQL type of a character large object.
constexpr SQLSMALLINT kSqlClob = -99;
// Bytes a fetch buffer has per row beyond the column's size and digits.
constexpr size_t kWidthSlack = 8;
constexpr size_t kStatNameSize = 128;

// The check of a connection call of the loader.
bool ConnectionGoesOn(SQLRETURN rc, SQLHDBC hdbc, int line = __builtin_LINE()) {
  // A default argument is evaluated at the call, so line is the line of the caller and not of this
  // helper.
  return CliGoesOn(rc, hdbc, SQL_NULL_HSTMT, kModule, line);
}

// Message with up to two tokens and one code (layout 3 unless given).
void Msg(int number, const char* token1 = nullptr, const char* token2 = nullptr, int32_t code1 = 0,
         int layout = kMsgNewlineBoth) {
  printMsgWith(number, layout, token1, token2, code1);
}

// The block size of the load: 1 to 100.
int LoadRows(const LoadBuffers* buf) {
  // A value outside the range gives the maximum, not the nearest bound: 0 and 500 both give
  // kLoadMaxRows. Buffers and loops take their row count from here, so they agree.
  int rows = buf->rows_per_fetch;
  return rows < 1 || rows > kLoadMaxRows ? kLoadMaxRows : rows;
}

// Counting stops at the first null, so cached columns have to fill the list from 0 without a gap;
// a name after a gap is not seen.
int CachedCount(const LoadBuffers* buf) {
  int n = 0;
  while (n < kLoadColumns && buf->cached_columns[n] != nullptr) ++n;
  return n;
}

// A null name matches nothing, not even another null, so an unset text or cached column is never
// taken for a result column.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && kq5::IEquals(a, b); }

// One described result column.
struct Described {
  char name[kLoadNameSize] = {0};
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLLEN octets = 0;  // the largest byte count of a value, where the driver says
};

bool Describe(CliStatement& s, SQLUSMALLINT column, Described* d) {
  SQLSMALLINT len = 0, nullable = 0;
  if (!s.Ok(s.DescribeCol(column, d->name, sizeof d->name, &len, &d->type, &d->size, &d->digits, &nullable))) {
    return false;
  }
  // The octet length is optional: when the driver does not give it, 0 makes RowWidth use the
  // column size, and no message is printed.
  if (!SQL_SUCCEEDED(s.ColAttribute(column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &d->octets))) {
    d->octets = 0;
  }
  return true;
}

// Bytes per row of a fetch buffer: the column's size (in bytes where the
// driver gives more bytes than characters, as for multibyte text), its
// digits and a margin; a cached column at least its longest value and a
// NUL, never more than the longest value a cache holds and a NUL.
size_t RowWidth(const Described& d, uint32_t longest, bool cached) {
  size_t size = d.size;
  // A column of 100 characters that the driver puts at 400 octets gets 400 + 8 = 408 bytes. Size
  // 10 with 2 digits, and no larger octet count, gets 20.
  if (d.octets > 0 && static_cast<SQLULEN>(d.octets) > d.size) size = static_cast<size_t>(d.octets);
  size_t digits = d.digits > 0 ? static_cast<size_t>(d.digits) : 0;
  // The size is tested before anything is added, so the sum cannot wrap. The width given above the
  // cap is one that AllocBlock refuses, so an oversized uncached column ends in its memory
  // message, while a cached one is still lowered below.
  size_t width = size > kLoadBufferCap ? kLoadBufferCap + 1 : size + digits + kWidthSlack;
  if (!cached) return width;
  // A measured value longer than the declared width raises the width: longest 500 against 408
  // gives 501, the last byte being for the NUL. A longest of 0 means not measured or no value.
  if (longest != 0 && width < static_cast<size_t>(longest) + 1) width = static_cast<size_t>(longest) + 1;
  return width > kShmMaxValueSize + 1 ? kShmMaxValueSize + 1 : width;
}

// rows * width bytes, zero, or none (7101) when that is above the cap or
// cannot be had; freed with std::free. A block sized for the longest value
// the driver declares (a megabyte a row for long text) is mostly never
// written: calloc gives fresh pages as they are, without touching each one
// to zero it.
char* AllocBlock(int rows, size_t width) {
  // Dividing the cap avoids the overflow that rows * width could have. rows must be at least 1,
  // which LoadRows provides; with 100 rows, a row may take a hundredth of the cap.
  if (width == 0 || width > kLoadBufferCap / static_cast<size_t>(rows)) {
    Msg(kMsgNoMemory, nullptr, nullptr, 0, kMsgNewlineAfter);
    return nullptr;
  }
  char* p = static_cast<char*>(std::calloc(static_cast<size_t>(rows), width));
  if (p == nullptr) Msg(kMsgNoMemory, nullptr, nullptr, 0, kMsgNewlineAfter);
  return p;
}

// The type declaration: the type name, with "(" length ")" for VARCHAR and
// the types beginning with CHAR (the length in characters).
void TypeDeclaration(CliStatement& s, SQLUSMALLINT column, char* out, size_t cap) {
  char name[kLoadTypeDeclSize] = {0};
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(s.ColAttribute(column, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr))) {
    name[0] = '\0';
  }
  std::string decl = name;
  std::string upper = decl;
  kq5::UpperAscii(&upper);
  // The upper-case copy serves the comparison only, and the declaration keeps the driver's
  // spelling. A VARCHAR of 40 characters gives "VARCHAR(40)", while INTEGER stays without a
  // length.
  if (upper == "VARCHAR" || upper.compare(0, 4, "CHAR") == 0) {
    SQLLEN chars = 0;
    s.ColAttribute(column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &chars);
    decl += "(" + std::to_string(static_cast<long>(chars)) + ")";
  }
  std::snprintf(out, cap, "%.*s", static_cast<int>(cap - 1), decl.c_str());
}

// A fetched value that did not fit its buffer (the driver's full length at
// or above the width, or no total): 7112 with the column and the row.
bool ValueCut(SQLLEN length, size_t width) {
  // One byte of the width belongs to the NUL, so a width of 10 holds 9 bytes and a length of 10 is
  // already cut. SQL_NO_TOTAL is negative and needs its own test; NULL and empty values are not
  // cut.
  return length == SQL_NO_TOTAL || (length > 0 && static_cast<size_t>(length) >= width);
}

// The row number travels as text because the message's single 32-bit code is taken by the limit.
void ReportCut(const char* column, uint64_t row, uint32_t limit) {
  char number[24];
  std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(row));
  Msg(kMsgValueCut, column, number, static_cast<int32_t>(limit));
}

// The longest value of each result column of the sizing statement, where
// the database does not hold values to their declared size.
bool MeasureLongest(CliContext* ctx, const char* statement, int columns, uint32_t* longest) {
  for (int i = 0; i < columns; ++i) longest[i] = 0;
  std::string query = kq5::LongestValuesQuery(kq5::ConnectionDialect(ctx->hdbc), statement, columns);
  // An empty query means that this dialect needs no measuring. The zeros then stand, and RowWidth
  // goes by the declared sizes alone.
  if (query.empty()) return true;
  CliStatement s(kModule);
  if (!ConnectionGoesOn(s.Open(ctx->hdbc), ctx->hdbc)) return false;
  bool ok = s.Run(query);
  // The statement writes to these vectors by address at the fetch, so they must not be resized
  // once their elements are bound.
  std::vector<SQLBIGINT> values(static_cast<size_t>(columns), 0);
  std::vector<SQLLEN> ind(static_cast<size_t>(columns), 0);
  for (int i = 0; ok && i < columns; ++i) {
    ok = s.Ok(s.BindCol(static_cast<SQLUSMALLINT>(i + 1), SQL_C_SBIGINT, &values[i], 0, &ind[i]));
  }
  SQLRETURN rc = SQL_SUCCESS;
  if (ok) {
    rc = s.Fetch();
    ok = rc == SQL_NO_DATA || s.Ok(rc);
  }
  for (int i = 0; ok && rc != SQL_NO_DATA && i < columns; ++i) {
    // A column holding only NULLs or empty values keeps its 0; the same happens to all columns
    // when the fetch returns no row.
    if (ind[i] == SQL_NULL_DATA || values[i] <= 0) continue;
    longest[i] = values[i] > static_cast<SQLBIGINT>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(values[i]);
  }
  return ok;
}

// One index of SQLStatistics: its rows share qualifier and name.
struct IndexRows {
  std::string qualifier;
  std::string name;
  int columns = 0;
  bool has_key = false;
};

}  // namespace

void reportOverBudget(uint64_t needed, int layout_7608) {
  // The message code is a signed 32-bit number, so a larger need is shown as INT32_MAX.
  Msg(kMsgOverBudget, nullptr, nullptr, static_cast<int32_t>(needed > INT32_MAX ? INT32_MAX : needed));
  Msg(kMsgRaiseBudget, nullptr, nullptr, 0, layout_7608);
}

int setLoadColumn(LoadBuffers* buf, int i, const char* name) {
  if (buf == nullptr || name == nullptr || i < 0 || i >= kLoadColumns || std::strlen(name) >= kLoadNameSize)
    return 0;
  // The name is copied into buf and the pointer aimed at that copy, so the caller's string need
  // not live on. For the same reason a plain copy of a LoadBuffers would point into the original.
  // Names that do not fit are refused beforehand, not shortened.
  std::snprintf(buf->cached_column_store[i], kLoadNameSize, "%s", name);
  kq5::UpperAscii(buf->cached_column_store[i]);
  buf->cached_columns[i] = buf->cached_column_store[i];
  return 1;
}

int setLoadTextColumn(LoadBuffers* buf, const char* name) {
  if (buf == nullptr || name == nullptr || std::strlen(name) >= kLoadNameSize) return 0;
  std::snprintf(buf->text_column_store, kLoadNameSize, "%s", name);
  kq5::UpperAscii(buf->text_column_store);
  // Until this pointer is set, bindIndexColumns recognises no result column as the text column.
  buf->text_column = buf->text_column_store;
  return 1;
}

void freeLoadBuffers(LoadBuffers* buf) {
  if (buf == nullptr) return;
  for (int k = 0; k < kLoadColumns; ++k) {
    // After bindIndexColumns has met a column that is both indexed and cached, the text buffer is
    // one of the value buffers. This has to be noticed before that buffer is freed, or the block
    // would be freed twice and text_lengths, then an array inside buf, deleted.
    if (buf->text_buffer == buf->value_buffers[k]) buf->owns_text_buffer = false;
    std::free(buf->value_buffers[k]);
    buf->value_buffers[k] = nullptr;
  }
  if (buf->owns_text_buffer) {
    std::free(buf->text_buffer);
    delete[] buf->text_lengths;
  }
  // With the pointers and the flag cleared, a second call finds nothing to free.
  buf->text_buffer = nullptr;
  buf->text_lengths = nullptr;
  buf->owns_text_buffer = false;
}

double loadItemValue(const LoadBuffers* buf, int column, int row) {
  if (buf == nullptr || column < 0 || column >= kLoadItems || row < 0 || row >= kLoadMaxRows) return 0;
  // SQL NULL and indexes out of range both give 0, so the caller cannot tell them from a stored
  // zero.
  return buf->numeric_lengths[column][row] == SQL_NULL_DATA ? 0 : buf->numeric_values[column][row];
}

// A return of 1 says that the catalogue could be read, not that a key exists; that answer is in
// ctx->key_found. buf->cached_columns[0] has to name the key column before the call.
int findUniqueKey(CliContext* ctx, LoadBuffers* buf) {
  if (ctx == nullptr || buf == nullptr) return 0;
  CliStatement keys(kModule);
  if (!ConnectionGoesOn(keys.Open(ctx->hdbc), ctx->hdbc)) return 0;
  ctx->key_found = 0;
  ctx->key_bytes = 0;
  std::snprintf(ctx->key_text, sizeof ctx->key_text, "%s", kNoKeyText);
  std::snprintf(ctx->unique_text, sizeof ctx->unique_text, "%s", kNoUniqueText);
  SQLRETURN rc = keys.Statistics(ctx->schema, ctx->table, SQL_INDEX_UNIQUE, SQL_QUICK);
  SQLSMALLINT non_unique = 0;
  char qualifier[kStatNameSize], index[kStatNameSize], column[kStatNameSize];
  SQLLEN ind[4] = {0, 0, 0, 0};
  bool ok = keys.Ok(rc);
  // Columns 4, 5, 6 and 9 of an SQLStatistics result are NON_UNIQUE, INDEX_QUALIFIER, INDEX_NAME
  // and COLUMN_NAME. The first bind that fails stops the rest and skips the fetch loop.
  if (ok) ok = keys.Ok(keys.BindCol(4, SQL_C_SSHORT, &non_unique, 0, &ind[0]));
  if (ok) ok = keys.Ok(keys.BindText(5, qualifier, sizeof qualifier, &ind[1]));
  if (ok) ok = keys.Ok(keys.BindText(6, index, sizeof index, &ind[2]));
  if (ok) ok = keys.Ok(keys.BindText(9, column, sizeof column, &ind[3]));
  // The rows of one index are those with the same qualifier and index
  // name; the key counts as unique when one unique index consists of the
  // key column alone.
  std::vector<IndexRows> indexes;
  while (ok) {
    // A NULL leaves its bound buffer unwritten, so the texts are emptied first to keep those of
    // the previous row from showing through.
    qualifier[0] = index[0] = column[0] = '\0';
    rc = keys.Fetch();
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      ok = keys.Ok(rc);
      break;
    }
    if (ind[2] == SQL_NULL_DATA || ind[3] == SQL_NULL_DATA) continue;  // the table's own statistics
    if (ind[0] != SQL_NULL_DATA && non_unique != 0) continue;
    std::string q = ind[1] == SQL_NULL_DATA ? std::string() : std::string(qualifier);
    IndexRows* rows = nullptr;
    for (IndexRows& r : indexes) {
      if (r.qualifier == q && r.name == index) rows = &r;
    }
    if (rows == nullptr) {
      indexes.push_back(IndexRows{q, index, 0, false});
      // This pointer holds only until the vector grows again, so it is used within this round and
      // looked up anew for the next row.
      rows = &indexes.back();
    }
    ++rows->columns;
    if (SameName(column, buf->cached_columns[0])) rows->has_key = true;
  }
  if (!ok) return 0;
  for (const IndexRows& r : indexes) {
    // A unique index on ID alone makes ID a key. One on ID and LANG has two rows and does not
    // count, because ID by itself may repeat there.
    if (r.columns == 1 && r.has_key) ctx->key_found = 1;
  }
  if (ctx->key_found) {
    std::snprintf(ctx->unique_text, sizeof ctx->unique_text, "%s", kUniqueText);
    std::snprintf(ctx->key_text, sizeof ctx->key_text, "%s", buf->cached_columns[0]);
  }
  Trace("\nPrimary Key or Unique Index on table %s.%s\n", ctx->schema, ctx->table);
  Trace(" %s, %s {type %d, bytes %ld}\n", ctx->key_text, ctx->unique_text, ctx->key_found,
        static_cast<long>(ctx->key_bytes));
  // The commit ends the transaction the catalogue read was part of. If it fails the result is 0,
  // although key_found may already be set.
  ok = ConnectionGoesOn(CliEndTransaction(ctx->hdbc, SQL_COMMIT), ctx->hdbc);
  keys.Drop();
  return ok ? 1 : 0;
}

namespace {

// The block buffers of the sizing pass, freed on every way out.
struct SizingBuffers {
  std::vector<char*> blocks;
  ~SizingBuffers() {
    for (char* p : blocks) delete[] p;
  }
};

// The state of one sizing pass, shared by its steps. The statement goes
// before the buffers it is bound to.
struct Sizing {
  Sizing(CliContext* c, LoadBuffers* b, ShmSegmentSet* s) : ctx(c), buf(b), set(s) {}

  CliContext* ctx;
  LoadBuffers* buf;
  ShmSegmentSet* set;
  SizingBuffers blocks;
  CliStatement stmt{kModule};
  int columns = 0;                  // result columns, at most kLoadColumns
  std::vector<Described> described;  // by result column
  std::vector<int> entry;           // entry[k]: the result column of cached column k
  std::vector<size_t> widths;       // by cached column
  SQLULEN fetched = 0;              // rows of the last block
  uint32_t count = 0;               // rows read
};

// The result columns: the key's position, the others in result order; the
// cached column list rewritten in that order.
bool DescribeSizing(Sizing& z) {
  LoadBuffers* buf = z.buf;
  SQLSMALLINT result_columns = 0;
  if (!z.stmt.Ok(z.stmt.NumResultCols(&result_columns))) return false;
  Trace("Result set columns: %d\n", result_columns);
  // Result columns past kLoadColumns are neither described nor cached.
  z.columns = result_columns > kLoadColumns ? kLoadColumns : result_columns;
  z.described.resize(static_cast<size_t>(z.columns));
  int key_at = -1;
  for (int i = 0; i < z.columns; ++i) {
    if (!Describe(z.stmt, static_cast<SQLUSMALLINT>(i + 1), &z.described[i])) return false;
    if (SameName(z.described[i].name, buf->cached_columns[0])) {
      // Two result columns with the key's name leave it open which one is the key, so the
      // statement is refused.
      if (key_at >= 0) {
        Msg(kMsgKeyTwice, z.described[i].name);
        Msg(kMsgKeyTwiceStatement);
        return false;
      }
      key_at = i;
    }
  }
  // When no column carries the key's name, the first result column is taken as the key.
  if (key_at < 0) key_at = 0;
  buf->key_position = static_cast<int16_t>(key_at);
  // The key goes first and the others keep their order: for a result of NAME, ID, CITY with key
  // ID, entry becomes 1, 0, 2.
  z.entry.push_back(key_at);
  for (int i = 0; i < z.columns; ++i) {
    if (i != key_at) z.entry.push_back(i);
  }
  // Old names are cleared first, so a shorter result leaves none behind for CachedCount to count.
  // Slot 0 keeps the name the caller gave the key.
  for (int k = 1; k < kLoadColumns; ++k) buf->cached_columns[k] = nullptr;
  for (size_t k = 1; k < z.entry.size(); ++k) setLoadColumn(buf, static_cast<int>(k), z.described[z.entry[k]].name);
  return true;
}

// Each cached column's type declaration, longest value, fetch width and
// block buffer, bound; then the block fetch.
bool BindSizing(Sizing& z, const char* statement) {
  LoadBuffers* buf = z.buf;
  uint32_t longest_by_result[kLoadColumns];
  // The lengths come in result order while buf is kept in cached order, so entry translates
  // between them in the loop below.
  if (!MeasureLongest(z.ctx, statement, z.columns, longest_by_result)) return false;
  int rows = LoadRows(buf);
  z.widths.resize(z.entry.size());
  for (size_t k = 0; k < z.entry.size(); ++k) {
    int i = z.entry[k];
    SQLUSMALLINT column = static_cast<SQLUSMALLINT>(i + 1);
    TypeDeclaration(z.stmt, column, buf->type_decl[k], sizeof buf->type_decl[k]);
    // Slot 0 of sql_types belongs to the indexed text column, which is why cached column k is
    // stored at k + 1. longest, type_decl and value_lengths have no such shift.
    buf->sql_types[k + 1] = z.described[i].type;
    buf->longest[k] = longest_by_result[i];
    z.widths[k] = RowWidth(z.described[i], buf->longest[k], true);
    char* block = AllocBlock(rows, z.widths[k]);
    if (block == nullptr) return false;
    z.blocks.blocks.push_back(block);
    if (!z.stmt.Ok(z.stmt.BindText(column, block, static_cast<SQLLEN>(z.widths[k]), buf->value_lengths[k]))) {
      return false;
    }
    Trace("%d) cache binding %s, size %lu position %d\n", static_cast<int>(k), z.described[i].name,
          static_cast<unsigned long>(z.widths[k]), i + 1);
  }
  z.set->cur_area = 0;
  // The statement reports the rows of each block through z.fetched, so z has to stay in place
  // while rows are fetched.
  return z.stmt.BlockFetch(static_cast<SQLULEN>(rows), &z.fetched);
}

// Row r of the fetched block: the bytes it needs in the data area, within
// the budget: false after 7112 or 7523/7608.
bool SizeRow(Sizing& z, SQLULEN r) {
  LoadBuffers* buf = z.buf;
  ShmSegmentSet* set = z.set;
  uint32_t& area = set->size[kShmSlotData];
  uint32_t row_size = 0;
  Trace("Record %d:\n", static_cast<int>(z.count));
  for (size_t k = 0; k < z.entry.size(); ++k) {
    SQLLEN len = buf->value_lengths[k][r];
    if (ValueCut(len, z.widths[k])) {
      // count is the number of rows before this one, so the message adds 1 to number rows from 1.
      ReportCut(buf->cached_columns[k], z.count + 1ull, static_cast<uint32_t>(z.widths[k] - 1));
      return false;
    }
    if (len <= 0) continue;
    const char* value = z.blocks.blocks[k] + r * z.widths[k];
    // What counts is the stored length, with quote characters doubled: 5 bytes with one quote
    // among them take 6. The size of the temporary slot serves here as a counter of special
    // characters.
    uint32_t quoted = shmQuotedLength(value, static_cast<uint32_t>(len), &set->size[kShmSlotTemp]);
    // The limit applies to the doubled form, so a value that fits as fetched can still be refused.
    if (quoted > kShmMaxValueSize) {
      ReportCut(buf->cached_columns[k], z.count + 1ull, kShmMaxValueSize);
      return false;
    }
    row_size += quoted;
    Trace("  Size of column %d: %ld\n", static_cast<int>(k), static_cast<long>(quoted));
  }
  if (!shmRowFitsBudget(set->memory_budget, area, row_size)) {
    Trace("- File %d is full(%ld/%ld), Row %d has size %ld\n", static_cast<int>(set->cur_area + 1),
          static_cast<long>(area), static_cast<long>(set->memory_budget), static_cast<int>(z.count),
          static_cast<long>(row_size));
    // The need is added up in 64 bits, so that it cannot wrap. It covers this row and the rows
    // sized so far, not the rows still unread.
    uint64_t needed = row_size;
    for (int a = 0; a < kShmDataAreas; ++a) needed += set->size[kShmSlotData + a];
    reportOverBudget(needed, kMsgNewlineBoth);
    return false;
  }
  area += row_size;
  return true;
}

// Every row of the statement, block by block, then the end of the read.
bool SizeRows(Sizing& z) {
  int rows = LoadRows(z.buf);
  SQLRETURN rc;
  for (;;) {
    // Cleared before each fetch, so a fetch that does not set it cannot repeat the count of the
    // previous block.
    z.fetched = 0;
    rc = z.stmt.FetchNext();
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    // The second condition keeps the loop inside the buffers, which hold rows rows, whatever count
    // is reported.
    for (SQLULEN r = 0; r < z.fetched && r < static_cast<SQLULEN>(rows); ++r, ++z.count) {
      if (z.count % 1000 == 0) std::fprintf(stderr, "\r%lu", static_cast<unsigned long>(z.count));
      if (!SizeRow(z, r)) return false;
    }
  }
  std::printf("\n\n");
  // The loop stops at every result other than success, but only SQL_NO_DATA is the end of the
  // rows. Any other code is reported and fails the pass, so a partial total is not used.
  if (rc != SQL_NO_DATA) {
    z.stmt.Ok(rc);
    return false;
  }
  if (!ConnectionGoesOn(CliEndTransaction(z.ctx->hdbc, SQL_COMMIT), z.ctx->hdbc)) return false;
  z.stmt.Drop();
  return true;
}

// The inode area for the rows read and the super block: 1, or 0 after
// 7105 (no rows) or 7113 and 7523/7608 (no room).
int SizeAreas(Sizing& z) {
  CliContext* ctx = z.ctx;
  ShmSegmentSet* set = z.set;
  uint32_t count = z.count;
  if (count == 0) {
    Msg(kMsgNoRows, ctx->schema, ctx->table, 0);
    return 0;
  }
  uint32_t inodes = 0;
  bool fits = shmInodeAreaSize(count, &inodes);
  Trace("Inode  size            : %d\n", static_cast<int>(kShmInodeSize));
  Trace("Inodes required        : %lu\n", static_cast<unsigned long>(count));
  if (!fits || set->memory_budget < inodes) {
    // Worked out again in 64 bits, because inodes need not hold a usable size when
    // shmInodeAreaSize returns false.
    uint64_t bytes = static_cast<uint64_t>(count) * kShmInodeSize;
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
    Msg(kMsgInodeArea, text, nullptr, 0, kMsgNewlineAfter);
    reportOverBudget(bytes, kMsgNewlineAfter);
    return 0;
  }
  // These sizes are the limits that LoadBound later applies when rows are written.
  set->size[kShmSlotInodes] = inodes;
  set->size[kShmSlotSuper] = kShmSuperSize;
  Trace("In-Memory Table:\n");
  for (int a = 0; a < kShmDataAreas; ++a) {
    if (set->size[kShmSlotData + a] != 0) {
      Trace("\tData Area %d: %lu bytes\n", a + 1, static_cast<unsigned long>(set->size[kShmSlotData + a]));
    }
  }
  Trace("\tHeader Area: %lu bytes\n", static_cast<unsigned long>(inodes));
  Trace("\tGlobal Area: %lu bytes\n", static_cast<unsigned long>(kShmSuperSize));
  Trace("\tSpecial character count: %lu bytes\n", static_cast<unsigned long>(set->size[kShmSlotTemp]));
  return 1;
}

}  // namespace

int calcCacheSize(CliContext* ctx, LoadBuffers* buf, ShmSegmentSet* set, const char* statement) {
  if (ctx == nullptr || buf == nullptr || set == nullptr || statement == nullptr) return 0;
  // SizeRow adds to these totals, so a repeated call has to start from zero.
  for (uint32_t& s : set->size) s = 0;
  Sizing z(ctx, buf, set);
  if (!ConnectionGoesOn(z.stmt.Open(ctx->hdbc), ctx->hdbc)) return 0;
  // The order is fixed: describing needs the statement run, binding needs the column order from
  // describing, and fetching needs the bound buffers. The first step that fails ends the pass.
  if (!z.stmt.Run(statement) || !DescribeSizing(z) || !BindSizing(z, statement) || !SizeRows(z)) {
    return 0;
  }
  return SizeAreas(z);
}

int measureTextColumn(CliContext* ctx, LoadBuffers* buf, const char* statement) {
  if (ctx == nullptr || buf == nullptr || statement == nullptr) return 0;
  uint32_t longest = 0;
  if (!MeasureLongest(ctx, statement, 1, &longest)) return 0;
  // bindIndexColumns widens the text buffer to this length, so measuring has to come before
  // binding to have an effect.
  buf->text_longest = longest;
  return 1;
}

int textFetchLimit(CliContext* ctx, const char* statement, uint32_t* limit) {
  *limit = 0;
  if (ctx == nullptr || statement == nullptr) return 0;
  // Where the dialect has a query for the longest values, the result is 1 with a limit of 0,
  // meaning that the declared size sets no limit. Otherwise the limit comes from the described
  // column.
  if (!kq5::LongestValuesQuery(kq5::ConnectionDialect(ctx->hdbc), statement, 1).empty()) return 1;
  CliStatement s(kModule);
  if (!ConnectionGoesOn(s.Open(ctx->hdbc), ctx->hdbc)) return 0;
  Described d;
  bool ok = s.Run(statement) && Describe(s, 1, &d);
  if (ok) {
    // The width includes at least the slack, so taking off the NUL's byte cannot go below zero. A
    // size of 100 without digits or a larger octet count gives width 108 and limit 107.
    size_t width = RowWidth(d, 0, false);
    *limit = width - 1 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(width - 1);
  }
  return ok ? 1 : 0;
}

int bindIndexColumns(CliContext* ctx, LoadBuffers* buf) {
  if (ctx == nullptr || buf == nullptr) return 0;
  // Buffers of an earlier binding are released first, so the function can be called again for
  // another statement.
  freeLoadBuffers(buf);
  CliStatement load(ctx->hstmt, kModule);
  SQLSMALLINT columns = 0;
  if (!load.Ok(load.NumResultCols(&columns))) return 0;
  Trace("Result set columns: %d\n", columns);
  int rows = LoadRows(buf);
  int cached = CachedCount(buf);
  // Result columns are numbered from 1, so position 0 can mean not found. Slot 0 is the text
  // column and slots 1 to kLoadColumns are the cached ones, hence the inclusive bound.
  for (int k = 0; k <= kLoadColumns; ++k) {
    buf->positions[k] = 0;
    buf->widths[k] = 0;
  }
  for (SQLSMALLINT i = 1; i <= columns; ++i) {
    Described d;
    if (!Describe(load, static_cast<SQLUSMALLINT>(i), &d)) return 0;
    // Only the first column of that name becomes the text column. If the statement selects it
    // twice, the second falls through to the cached columns.
    if (buf->positions[0] == 0 && SameName(d.name, buf->text_column)) {
      Trace("{column will be indexed}\n");
      size_t width = RowWidth(d, 0, false);
      if (buf->text_longest != 0 && width < static_cast<size_t>(buf->text_longest) + 1) {
        width = static_cast<size_t>(buf->text_longest) + 1;
      }
      buf->positions[0] = static_cast<uint16_t>(i);
      buf->sql_types[0] = d.type;
      Trace("%d) %s, type:%d, size:%d\n", i, d.name, d.type, static_cast<int>(width));
      buf->text_buffer = AllocBlock(rows, width);
      if (buf->text_buffer == nullptr) return 0;
      // Ownership is set as soon as the block exists, so freeLoadBuffers also releases it when a
      // later step here fails.
      buf->owns_text_buffer = true;
      buf->widths[0] = static_cast<int32_t>(width);
      buf->text_lengths = new (std::nothrow) SQLLEN[kLoadMaxRows]();
      if (buf->text_lengths == nullptr) {
        Msg(kMsgNoMemory, nullptr, nullptr, 0, kMsgNewlineAfter);
        return 0;
      }
      if (!load.Ok(load.BindText(static_cast<SQLUSMALLINT>(i), buf->text_buffer, static_cast<SQLLEN>(width),
                                 buf->text_lengths)))
        return 0;
      if (d.type == kSqlClob) buf->long_data = 1;
      continue;
    }
    int k = 0;
    while (k < cached && !(buf->positions[k + 1] == 0 && SameName(d.name, buf->cached_columns[k]))) ++k;
    // A result column that is neither indexed nor cached stays unbound, and its values are not
    // fetched into a buffer.
    if (k == cached) continue;
    Trace("{column will be cached}\n");
    size_t width = RowWidth(d, buf->longest[k], true);
    buf->positions[k + 1] = static_cast<uint16_t>(i);
    buf->sql_types[k + 1] = d.type;
    Trace("c*** %d) %s, type:%d, size:%d \n", i, d.name, d.type, static_cast<int>(width));
    buf->value_buffers[k] = AllocBlock(rows, width);
    if (buf->value_buffers[k] == nullptr) return 0;
    buf->widths[k + 1] = static_cast<int32_t>(width);
    if (!load.Ok(load.BindText(static_cast<SQLUSMALLINT>(i), buf->value_buffers[k], static_cast<SQLLEN>(width),
                               buf->value_lengths[k])))
      return 0;
    // The uniqueness found by findUniqueKey holds for the column named in key_text only. A key
    // column of another name withdraws it, so that function has to run before this one.
    if (k == 0 && !SameName(d.name, ctx->key_text)) ctx->key_found = 0;
    if (d.type == kSqlClob) buf->long_data = 1;
  }
  // The indexed column is also a cached column: it is read from the cached
  // column's buffer.
  for (int k = 0; k < cached && buf->positions[0] != 0; ++k) {
    if (buf->positions[k + 1] == 0 || !SameName(buf->text_column, buf->cached_columns[k])) continue;
    Trace("Correcting double bind on %s, %d, %d\n", buf->text_column, buf->positions[0], buf->positions[k + 1]);
    // The text column's binding is removed before its buffer is freed, since the next fetch would
    // otherwise write to freed memory. From here on the text shares the cached column's buffer,
    // lengths and width, and buf no longer owns a separate one.
    load.BindText(buf->positions[0], nullptr, 0, nullptr);
    std::free(buf->text_buffer);
    delete[] buf->text_lengths;
    buf->owns_text_buffer = false;
    buf->text_buffer = buf->value_buffers[k];
    buf->text_lengths = buf->value_lengths[k];
    buf->widths[0] = buf->widths[k + 1];
    break;
  }
  return 1;
}

int bindItemColumns(CliContext* ctx, LoadBuffers* buf) {
  if (ctx == nullptr || buf == nullptr) return 0;
  CliStatement items(ctx->hstmt_items, kModule);
  SQLSMALLINT columns = 0;
  if (!items.Ok(items.NumResultCols(&columns))) return 0;
  Trace("Result set columns: %d\n", columns);
  for (int c = 0; c < columns && c < kLoadItems; ++c) {
    Described d;
    SQLUSMALLINT column = static_cast<SQLUSMALLINT>(c + 1);
    if (!Describe(items, column, &d)) return 0;
    uint64_t width = static_cast<uint64_t>(d.size) + (d.digits > 0 ? d.digits : 0);
    // Kept one below INT32_MAX because the bind adds 1 to it.
    buf->numeric_widths[c] = static_cast<int32_t>(width > INT32_MAX - 1 ? INT32_MAX - 1 : width);
    // These are the types taken as item values. All are fetched as double, the character types
    // through the driver's conversion; any other type ends the binding with a message.
    switch (d.type) {
      case SQL_CHAR: case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
      case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_VARCHAR:
        break;
      default:
        Msg(kMsgItemType, d.name);
        return 0;
    }
    Trace("{Item column will be indexed}\n");
    if (!items.Ok(items.BindCol(column, SQL_C_DOUBLE, buf->numeric_values[c], buf->numeric_widths[c] + 1,
                                buf->numeric_lengths[c])))
      return 0;
    Trace("c %d) %s,  size:%d \n", c, d.name, buf->numeric_widths[c]);
  }
  return 1;
}

int copyColumnToShm(char* target, const char* source, char quote, uint32_t* length) {
  if (target == nullptr || source == nullptr || length == nullptr || *length == 0) return 0;
  uint32_t out = 0;
  // Copying stops at the length or at a NUL, whichever comes first, and writes no NUL of its own.
  // With q as the quote, "aqb" becomes "aqqb" and the length goes from 3 to 4, so target needs
  // room for up to twice the source.
  for (uint32_t i = 0; i < *length && source[i] != '\0'; ++i) {
    target[out++] = source[i];
    if (source[i] == quote) target[out++] = quote;
  }
  *length = out;
  return 1;
}

namespace {

// Bytes of segment `slot` the load may write: the size it was created
// with, never more than is mapped.
uint64_t LoadBound(const ShmSegmentSet* set, int slot) {
  // A recorded size of 0 falls back to shmSegmentBound. The mapped size can only lower the result:
  // 4096 created with 1000 mapped gives 1000, and a mapped size of 0 is ignored.
  uint64_t bound = set->size[slot];
  if (bound == 0) bound = shmSegmentBound(set, slot);
  if (set->mapped[slot] != 0 && set->mapped[slot] < bound) bound = set->mapped[slot];
  return bound;
}

}  // namespace

int load_shmDB(ShmSegmentSet* set, LoadBuffers* buf, int rows, uint32_t rows_before) {
  if (set == nullptr || buf == nullptr || set->cur_area >= static_cast<uint32_t>(kShmDataAreas) ||
      set->view[kShmSlotData + set->cur_area] == nullptr || set->view[kShmSlotInodes] == nullptr)
    return 0;
  // The block buffers hold rows_per_fetch rows.
  if (rows > LoadRows(buf)) rows = LoadRows(buf);
  int cached = CachedCount(buf);
  uint64_t inode_bound = LoadBound(set, kShmSlotInodes);
  for (int i = 0; i < rows; ++i) {
    // next_inode and fill_offset live in set and carry over between calls, so blocks have to be
    // passed in row order. rows_before is used for messages only.
    uint32_t n = set->next_inode;
    if ((static_cast<uint64_t>(n) + 1) * kShmInodeSize > inode_bound) {
      Trace("\tallocation %lu, inodes %lu\n", static_cast<unsigned long>(inode_bound), static_cast<unsigned long>(n));
      Msg(kMsgNoInodeRoom);
      return 0;
    }
    uint64_t inode_end = (static_cast<uint64_t>(n) + 1) * kShmInodeSize;
    // The inode's bytes have to be committed before they are written. On failure, the reported
    // need covers the inodes up to this one, the data so far and the super block.
    if (!shmCommit(set, kShmSlotInodes, inode_end - kShmInodeSize, inode_end)) {
      reportOverBudget(inode_end + set->fill_offset + kShmSuperSize, kMsgNewlineBoth);
      return 0;
    }
    char* inode_at = static_cast<char*>(set->view[kShmSlotInodes]) + static_cast<size_t>(n) * kShmInodeSize;
    if (buf->value_lengths[0][i] == SQL_NULL_DATA) {
      Trace("\n[load_shmDB] Found empty KeyColumn at row %d, assume deleted record, create empty Inode\n",
            static_cast<int>(rows_before + static_cast<uint32_t>(i)));
      // A row without a key still takes up an inode, so inode numbers stay in step with row
      // numbers. None of its values are stored.
      std::memset(inode_at, kShmEmptyByte, kShmInodeSize);
    } else {
      ShmInode inode;
      // The zeros stay as the sizes of columns that are NULL, empty or not bound, so such columns
      // take no room in the data area.
      std::memset(&inode, 0, sizeof inode);
      inode.data_area = static_cast<uint16_t>(set->cur_area);
      // Only the start of the row is recorded; each column follows from the sizes before it. With
      // offset 100 and sizes 3, 0 and 5, the third column begins at 103.
      inode.data_offset = set->fill_offset;
      int slot = kShmSlotData + static_cast<int>(set->cur_area);
      char* area = static_cast<char*>(set->view[slot]);
      uint64_t area_bound = area == nullptr ? 0 : LoadBound(set, slot);
      for (int j = 0; j < cached; ++j) {
        size_t width = buf->widths[j + 1] > 0 ? static_cast<size_t>(buf->widths[j + 1]) : 0;
        SQLLEN len = buf->value_lengths[j][i];
        // Width 0 marks a cached column that bindIndexColumns did not find in the result.
        if (width == 0) continue;
        uint64_t row = static_cast<uint64_t>(rows_before) + static_cast<uint64_t>(i) + 1;
        if (ValueCut(len, width)) {
          ReportCut(buf->cached_columns[j], row, static_cast<uint32_t>(width - 1));
          return 0;
        }
        if (len <= 0) continue;
        const char* value = buf->value_buffers[j] + static_cast<size_t>(i) * width;
        uint32_t quoted = shmQuotedLength(value, static_cast<uint32_t>(len), nullptr);
        if (quoted > kShmMaxValueSize) {
          ReportCut(buf->cached_columns[j], row, kShmMaxValueSize);
          return 0;
        }
        // The doubled length is checked before the copy, in 64 bits. A value that does not fit
        // ends the load; it is not moved to the next area.
        if (area == nullptr || static_cast<uint64_t>(set->fill_offset) + quoted > area_bound) {
          Trace("\tcolumn %d, position %lu, size %lu, allocation %d-%lu\n", j,
                static_cast<unsigned long>(set->fill_offset), static_cast<unsigned long>(quoted),
                static_cast<int>(set->cur_area), static_cast<unsigned long>(area_bound));
          Msg(kMsgNoDataRoom);
          return 0;
        }
        uint64_t value_end = static_cast<uint64_t>(set->fill_offset) + quoted;
        if (!shmCommit(set, slot, set->fill_offset, value_end)) {
          reportOverBudget(inode_end + value_end + kShmSuperSize, kMsgNewlineBoth);
          return 0;
        }
        // written goes in as the fetched length and comes back as the stored one. The inode size
        // and the fill offset both use the stored length, so the next value begins right behind
        // this one.
        uint32_t written = static_cast<uint32_t>(len);
        copyColumnToShm(area + set->fill_offset, value, kShmQuote, &written);
        inode.value_size[j] = static_cast<uint16_t>(written);
        if (j == 0) {
          Trace("inode: %lu, data offset %lu, file-ID %d\n", static_cast<unsigned long>(n),
                static_cast<unsigned long>(set->fill_offset), static_cast<int>(set->cur_area));
        }
        Trace(" column %d, size %lu\n", j, static_cast<unsigned long>(written));
        set->fill_offset += written;
      }
      // The inode is written only after all its values are in place. A row that fails midway
      // leaves no inode, and next_inode does not move.
      std::memcpy(inode_at, &inode, sizeof inode);
    }
    ++set->next_inode;
    // A full area: the rows go on in the next one, where there is one.
    int next = kShmSlotData + static_cast<int>(set->cur_area) + 1;
    if (set->fill_offset >= LoadBound(set, kShmSlotData + static_cast<int>(set->cur_area)) && next < kShmSlotTemp &&
        set->view[next] != nullptr) {
      // The switch happens between rows, so the values of one row share a data area, as the single
      // area number in the inode requires. Offsets start again from 0 there.
      ++set->cur_area;
      set->fill_offset = 0;
      Trace("Switching to File %d, setting offset to %ld\n", static_cast<int>(set->cur_area),
            static_cast<long>(set->fill_offset));
    }
  }
  return 1;
}
