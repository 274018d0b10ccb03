/*
 * Connects to a database over ODBC, then sizes a cache and copies fetched rows into its shared
 * memory segments. A CliContext carries the handles and the trace switch, a LoadBuffers the column
 * names, widths and block buffers, and a ShmSegmentSet the sizes and the fill position.
 * calcCacheSize runs the statement once to name, measure and add up the columns; bindIndexColumns
 * then binds the load statement by those names, and load_shmDB copies one fetched block a call.
 * Return codes other than SQL_SUCCESS mostly go to checkCliRc, which prints the driver's records
 * and says whether to go on.
 */
#include "common/qtsfpdb.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"
#include "platform/kq5/cli.h"

namespace {

constexpr const char* kModule = "qtsfpdb";
// A driver that never runs out of diagnostic records must not hang us.
constexpr int kMaxDiagRecords = 64;

// Filled by position, so the order here must stay that of the members of CliFunctions.
const CliFunctions kLayerFunctions = {
    kq5::SQLAllocEnv,  kq5::SQLAllocConnect, kq5::SQLSetConnectOption, kq5::SQLConnect,
    kq5::SQLGetFunctions, kq5::SQLGetInfo,   kq5::SQLAllocStmt,        kq5::SQLTransact,
    kq5::SQLFreeStmt,  kq5::SQLDisconnect,   kq5::SQLFreeConnect,      kq5::SQLFreeEnv,
    kq5::SQLError,
};

// Never null, as setCliFunctions puts the default table back for a null. Connecting, disconnecting
// and reading diagnostics go through it; the loader's own statements call the driver functions
// directly.
const CliFunctions* g_functions = &kLayerFunctions;

// The server information printed after connecting with the trace on.
struct InfoLine {
  SQLUSMALLINT type;
  const char* format;
};
// Each format takes exactly one %s, since PrintServerInfo passes it one text buffer.
constexpr InfoLine kInfoLines[] = {
    {SQL_DATA_SOURCE_NAME, "Connected to server: %s\n"},
    {SQL_DATABASE_NAME, "Database name      : %s\n"},
    {SQL_SERVER_NAME, "Instance name      : %s\n"},
    {SQL_DBMS_NAME, "DBMS name          : %s\n"},
    {SQL_DBMS_VER, "DBMS version       : %s\n"},
    {SQL_DRIVER_NAME, "Driver name        : %s\n"},
    {SQL_DRIVER_VER, "Driver version     : %s\n"},
};

const char* ConformanceText(SQLUSMALLINT level) {
  switch (level) {
    case 0: return "Minimum grammar";
    case 1: return "Core grammar";
    case 2: return "Extended grammar";
    default: return "Unknown";
  }
}

// Step 4 of the connect: the server information, with the trace on.
bool PrintServerInfo(CliContext* ctx) {
  const CliFunctions& f = cliFunctions();
  SQLUSMALLINT supported = 0;
  SQLRETURN rc = f.GetFunctions(ctx->hdbc, SQL_API_SQLGETINFO, &supported);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return false;
  // A driver without SQLGetInfo is no failure: the connect goes on and the server lines are left
  // out.
  if (!supported) return true;
  for (const InfoLine& line : kInfoLines) {
    // Zeroed anew for each line, so that a call which writes nothing prints an empty text and not
    // the value of the line before.
    char buf[255] = {0};
    SQLSMALLINT len = 0;
    rc = f.GetInfo(ctx->hdbc, line.type, buf, sizeof buf, &len);
    if (rc != SQL_SUCCESS &&
        !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
      return false;
    std::printf(line.format, buf);
  }
  SQLUSMALLINT level = 0;
  rc = f.GetInfo(ctx->hdbc, SQL_ODBC_SQL_CONFORMANCE, &level, sizeof level, nullptr);
  if (rc != SQL_SUCCESS &&
      !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return false;
  std::printf("Conformance level  : %s\n", ConformanceText(level));
  return true;
}

}  // namespace

const CliFunctions& cliFunctions() { return *g_functions; }
// The table is kept by pointer, not copied, so it must live as long as it is in use.
void setCliFunctions(const CliFunctions* functions) {
  g_functions = functions != nullptr ? functions : &kLayerFunctions;
}

// Each pass asks for the next record of the handles; the first answer other than SQL_SUCCESS ends
// the list. The leading newline is printed even when there is no record.
void printCliDiag(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt) {
  std::printf("\n");
  for (int i = 0; i < kMaxDiagRecords; ++i) {
    // An SQLSTATE has five characters and a NUL.
    SQLCHAR state[6] = {0};
    SQLCHAR message[kCliMessageSize] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (cliFunctions().Error(henv, hdbc, hstmt, state, &native, message, sizeof message, &len) !=
        SQL_SUCCESS)
      break;
    std::printf("%s\n", reinterpret_cast<char*>(message));
  }
  std::fflush(stdout);
}

// Returns 1 when the caller may go on (success, a warning, no data) and 0 when it must stop. The
// diagnostics are printed before the code is looked at, with or without the trace; only the line
// naming the code and its place depends on the trace. Callers test for SQL_SUCCESS themselves
// first, so that a plain success prints nothing.
int checkCliRc(SQLHENV henv, SQLHDBC hdbc, SQLHSTMT hstmt, SQLRETURN rc, int line,
               const char* module) {
  printCliDiag(henv, hdbc, hstmt);
  const char* what = nullptr;
  int result = 0;
  // Read as a signed 16-bit number, so that the negative codes match their cases: 65535, for
  // instance, counts as -1, SQL_ERROR.
  switch (static_cast<int16_t>(rc)) {
    case SQL_SUCCESS: return 1;
    case SQL_SUCCESS_WITH_INFO: what = "SQL warning with info returned"; result = 1; break;
    case SQL_NO_DATA: what = "SQL no data found returned"; result = 1; break;
    case SQL_INVALID_HANDLE: what = "Invalid SQL handle returned"; break;
    case SQL_ERROR: what = "Fatal SQL error returned"; break;
    default: what = "Unknown SQL error code returned"; break;
  }
  if (cliTrace()) {
    std::printf("\n%s: file=%s line=%d \n", what, module == nullptr ? "" : module, line);
    std::fflush(stdout);
  }
  return result;
}

// Prints the environment's records before freeing it, because they go with the handle. The
// caller's rc comes back unchanged, whether the environment could be freed or not, so that the
// first failure is the one passed on.
SQLRETURN freeCliEnv(SQLHENV henv, SQLRETURN rc) {
  printCliDiag(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT);
  if (cliFunctions().FreeEnv(henv) != SQL_SUCCESS) printCliDiag(henv, SQL_NULL_HDBC, SQL_NULL_HSTMT);
  return rc;
}

// Goes in stages: handles and options, the connect itself, the server information with the trace
// on, then the statement. The caller owns the context returned and ends it with cliDisconnect; a
// null means a stage failed and its diagnostics were printed.
CliContext* cliConnect(const char* database, const char* user, const char* password) {
  const CliFunctions& f = cliFunctions();
  CliContext* ctx = new CliContext{};
  // Taken once for the life of the context: the loader goes by this copy, while checkCliRc asks
  // cliTrace() again each time.
  ctx->trace = cliTrace() ? 1 : 0;
  SQLRETURN rc = f.AllocEnv(&ctx->henv);
  // Each step runs only when the one before gave SQL_SUCCESS, so rc ends up as the first code that
  // was something else.
  if (rc == SQL_SUCCESS) rc = f.AllocConnect(ctx->henv, &ctx->hdbc);
  // With autocommit off, a transaction stays open until SQLTransact ends it, which is why the
  // loader's lookups and cliDisconnect commit explicitly.
  if (rc == SQL_SUCCESS) rc = f.SetConnectOption(ctx->hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
  if (rc == SQL_SUCCESS) rc = f.SetConnectOption(ctx->hdbc, kCliOption1255, 1);
  if (rc == SQL_SUCCESS) rc = f.SetConnectOption(ctx->hdbc, kCliOption1256, 1);
  if (rc != SQL_SUCCESS) {
    // The connection handle goes first: an environment that still has
    // one cannot be freed.
    if (ctx->hdbc != SQL_NULL_HDBC) f.FreeConnect(ctx->hdbc);
    freeCliEnv(ctx->henv, rc);
    delete ctx;
    return nullptr;
  }
  // ODBC declares its input texts as non-const SQLCHAR*; the casts here only meet that prototype.
  SQLCHAR* db = reinterpret_cast<SQLCHAR*>(const_cast<char*>(database == nullptr ? "" : database));
  // Without a user name the connect passes neither user nor password, and a password given alone
  // is not used.
  if (user != nullptr && user[0] != '\0') {
    rc = f.Connect(ctx->hdbc, db, SQL_NTS, reinterpret_cast<SQLCHAR*>(const_cast<char*>(user)),
                   SQL_NTS,
                   reinterpret_cast<SQLCHAR*>(const_cast<char*>(password == nullptr ? "" : password)),
                   SQL_NTS);
  } else {
    rc = f.Connect(ctx->hdbc, db, SQL_NTS, nullptr, 0, nullptr, 0);
  }
  if (rc != SQL_SUCCESS) {
    checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule);
    delete ctx;
    return nullptr;
  }
  if (ctx->trace && !PrintServerInfo(ctx)) {
    delete ctx;
    return nullptr;
  }
  // This is the statement whose result columns bindIndexColumns binds.
  rc = f.AllocStmt(ctx->hdbc, &ctx->hstmt);
  if (rc != SQL_SUCCESS) {
    checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule);
    delete ctx;
    return nullptr;
  }
  return ctx;
}

// The order is fixed by ODBC: the open transaction is ended before the disconnect, the connection
// is disconnected before it is freed, and the environment goes last. The first step that fails
// ends the call with 0, as does a null ctx. The context is deleted only after the last step, so it
// must not be used once 1 was returned.
int cliDisconnect(CliContext* ctx) {
  if (ctx == nullptr) return 0;
  const CliFunctions& f = cliFunctions();
  SQLRETURN rc = f.Transact(ctx->henv, ctx->hdbc, SQL_COMMIT);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return 0;
  // SQL_DROP gives up the statement handle itself, not just its cursor.
  rc = f.FreeStmt(ctx->hstmt, SQL_DROP);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, ctx->hstmt, rc, __LINE__, kModule))
    return 0;
  rc = f.Disconnect(ctx->hdbc);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return 0;
  rc = f.FreeConnect(ctx->hdbc);
  if (rc != SQL_SUCCESS && !checkCliRc(SQL_NULL_HENV, ctx->hdbc, SQL_NULL_HSTMT, rc, __LINE__, kModule))
    return 0;
  rc = f.FreeEnv(ctx->henv);
  if (rc != SQL_SUCCESS) {
    // Prints the environment's records and tries once more to free it; the result stays 0 either
    // way.
    freeCliEnv(ctx->henv, rc);
    return 0;
  }
  delete ctx;
  return 1;
}

// ---------------------------------------------------------------------------
// The cache loader.

namespace {

// Texts for key_text and unique_text. With no key found the trace joins the first two as "No
// columns with, unique data"; with one found it shows the column's name and "<n/a>".
constexpr const char* kNoKeyText = "No columns with";
constexpr const char* kNoUniqueText = "unique data";
constexpr const char* kUniqueText = "<n/a>";
// The SQL type of a character large object.
constexpr SQLSMALLINT kSqlClob = -99;
// Bytes a fetch buffer has per row beyond the column's size and digits.
constexpr size_t kWidthSlack = 8;
constexpr size_t kStatNameSize = 128;

SQLCHAR* Sql(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// True for a warning and for SQL_NO_DATA as well, because checkCliRc lets both pass. Where the end
// of the rows matters, rc has to be compared with SQL_NO_DATA separately.
bool Ok(SQLRETURN rc, SQLHSTMT h, int line) {
  return rc == SQL_SUCCESS || checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, line, kModule);
}

// The same test with the records read from the connection, for calls that have no statement to
// ask, such as a failed SQLAllocStmt or a commit.
bool OkDbc(SQLRETURN rc, SQLHDBC h, int line) {
  return rc == SQL_SUCCESS || checkCliRc(SQL_NULL_HENV, h, SQL_NULL_HSTMT, rc, line, kModule);
}

// Message with up to two tokens and one code (layout 3 unless given).
void Msg(int number, const char* token1 = nullptr, const char* token2 = nullptr, int32_t code1 = 0,
         int layout = kMsgNewlineBoth) {
  printMsgWith(number, layout, token1, token2, code1);
}

// The block size of the load: 1 to 100.
int LoadRows(const LoadBuffers* buf) {
  int rows = buf->rows_per_fetch;
  // A number out of range means the full block, not the nearest bound: 0 and 250 both give 100.
  return rows < 1 || rows > kLoadMaxRows ? kLoadMaxRows : rows;
}

// Counts up to the first null name, so the names must be set without a gap: one behind a null
// would not be cached.
int CachedCount(const LoadBuffers* buf) {
  int n = 0;
  while (n < kLoadColumns && buf->cached_columns[n] != nullptr) ++n;
  return n;
}

// A null on either side matches nothing, so a name that was never set finds no column.
bool SameName(const char* a, const char* b) { return a != nullptr && b != nullptr && kq5::IEquals(a, b); }

// One described result column.
struct Described {
  char name[kLoadNameSize] = {0};
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLLEN octets = 0;  // the largest byte count of a value, where the driver says
};

bool Describe(SQLHSTMT h, SQLUSMALLINT column, Described* d) {
  SQLSMALLINT len = 0, nullable = 0;
  SQLRETURN rc = kq5::SQLDescribeCol(h, column, Sql(d->name), sizeof d->name, &len, &d->type, &d->size,
                                     &d->digits, &nullable);
  if (!Ok(rc, h, __LINE__)) return false;
  // The byte length is an extra: when the driver does not give it, 0 stays and RowWidth goes by
  // the size alone. No diagnostics are printed for it.
  if (!SQL_SUCCEEDED(kq5::SQLColAttribute(h, column, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &d->octets))) {
    d->octets = 0;
  }
  return true;
}

// Bytes per row of a fetch buffer: the column's size (in bytes where the
// driver gives more bytes than characters, as for multibyte text), its
// digits and a margin; a cached column at least its longest value and a
// NUL, never more than the longest value a cache holds and a NUL.
size_t RowWidth(const Described& d, uint32_t longest, bool cached) {
  // For a column of 20 characters, 80 octets and no digits the width is 80 + 8 = 88; if it is
  // cached and its longest value has 200 bytes, it becomes 201.
  size_t size = d.size;
  if (d.octets > 0 && static_cast<SQLULEN>(d.octets) > d.size) size = static_cast<size_t>(d.octets);
  size_t digits = d.digits > 0 ? static_cast<size_t>(d.digits) : 0;
  // A size above the cap is held at one past it, so the sum cannot overflow. AllocBlock then
  // refuses the block of an uncached column, while a cached one is cut to its own limit below.
  size_t width = size > kLoadBufferCap ? kLoadBufferCap + 1 : size + digits + kWidthSlack;
  if (!cached) return width;
  // A longest of 0 means that nothing was measured, and the declared width stands.
  if (longest != 0 && width < static_cast<size_t>(longest) + 1) width = static_cast<size_t>(longest) + 1;
  return width > kShmMaxValueSize + 1 ? kShmMaxValueSize + 1 : width;
}

// rows * width bytes, zero, or none (7101) when that is above the cap or
// cannot be had; freed with std::free. A block sized for the longest value
// the driver declares (a megabyte a row for long text) is mostly never
// written: calloc gives fresh pages as they are, without touching each one
// to zero it.
char* AllocBlock(int rows, size_t width) {
  // Dividing the cap avoids a product that could overflow. The rows come from LoadRows, which
  // gives at least 1, so the division is defined.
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
void TypeDeclaration(SQLHSTMT h, SQLUSMALLINT column, char* out, size_t cap) {
  char name[kLoadTypeDeclSize] = {0};
  SQLSMALLINT len = 0;
  // A type name the driver cannot give leaves the declaration empty and does not fail the load.
  if (!SQL_SUCCEEDED(kq5::SQLColAttribute(h, column, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr))) {
    name[0] = '\0';
  }
  std::string decl = name;
  std::string upper = decl;
  kq5::UpperAscii(&upper);
  // The test uses the upper-case copy while the declaration keeps the driver's spelling: "varchar"
  // of 40 characters gives "varchar(40)", and "integer" stays as it is.
  if (upper == "VARCHAR" || upper.compare(0, 4, "CHAR") == 0) {
    SQLLEN chars = 0;
    kq5::SQLColAttribute(h, column, SQL_DESC_LENGTH, nullptr, 0, nullptr, &chars);
    decl += "(" + std::to_string(static_cast<long>(chars)) + ")";
  }
  // A declaration longer than the buffer is cut to cap - 1 characters.
  std::snprintf(out, cap, "%.*s", static_cast<int>(cap - 1), decl.c_str());
}

// A fetched value that did not fit its buffer (the driver's full length at
// or above the width, or no total): 7112 with the column and the row.
bool ValueCut(SQLLEN length, size_t width) {
  // The NUL takes one byte of the width: with a width of 21 a value of 20 bytes is whole, and one
  // of 21 has lost its last byte. SQL_NULL_DATA is negative and not SQL_NO_TOTAL, so a NULL does
  // not count as cut.
  return length == SQL_NO_TOTAL || (length > 0 && static_cast<size_t>(length) >= width);
}

// The row is counted from 1 by the callers, and limit is the greatest number of bytes that would
// have passed.
void ReportCut(const char* column, uint64_t row, uint32_t limit) {
  // Room for the 20 digits of the greatest 64-bit number and a NUL.
  char number[24];
  std::snprintf(number, sizeof number, "%llu", static_cast<unsigned long long>(row));
  Msg(kMsgValueCut, column, number, static_cast<int32_t>(limit));
}

// Clearing the handle makes a second call harmless and leaves hstmt_keys free for the next user:
// findUniqueKey and calcCacheSize both allocate into it.
void DropKeysStatement(CliContext* ctx) {
  if (ctx->hstmt_keys == SQL_NULL_HSTMT) return;
  kq5::SQLFreeStmt(ctx->hstmt_keys, SQL_DROP);
  ctx->hstmt_keys = SQL_NULL_HSTMT;
}

// The longest value of each result column of the sizing statement, where
// the database does not hold values to their declared size.
bool MeasureLongest(CliContext* ctx, const char* statement, int columns, uint32_t* longest) {
  // Cleared first, so that 0 stands for "not measured" on every way out, including the return for
  // an empty query.
  for (int i = 0; i < columns; ++i) longest[i] = 0;
  std::string query = kq5::LongestValuesQuery(kq5::ConnectionDialect(ctx->hdbc), statement, columns);
  // No query for this dialect means there is nothing to measure, which is a success.
  if (query.empty()) return true;
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = kq5::SQLAllocStmt(ctx->hdbc, &h);
  if (!OkDbc(rc, ctx->hdbc, __LINE__)) return false;
  rc = kq5::SQLExecDirect(h, Sql(query.c_str()), SQL_NTS);
  bool ok = Ok(rc, h, __LINE__);
  // The driver writes to these addresses during the fetch, so both vectors get their full length
  // before binding and the statement is dropped while they still exist.
  std::vector<SQLBIGINT> values(static_cast<size_t>(columns), 0);
  std::vector<SQLLEN> ind(static_cast<size_t>(columns), 0);
  for (int i = 0; ok && i < columns; ++i) {
    rc = ::SQLBindCol(h, static_cast<SQLUSMALLINT>(i + 1), SQL_C_SBIGINT, &values[i], 0, &ind[i]);
    ok = Ok(rc, h, __LINE__);
  }
  if (ok) {
    // Only one row is read: its column i is the longest value of result column i.
    rc = ::SQLFetch(h);
    ok = rc == SQL_NO_DATA || Ok(rc, h, __LINE__);
  }
  for (int i = 0; ok && rc != SQL_NO_DATA && i < columns; ++i) {
    // A column without a value gives NULL or 0 and keeps its 0, which RowWidth takes as no
    // measurement.
    if (ind[i] == SQL_NULL_DATA || values[i] <= 0) continue;
    // Lengths beyond 32 bits are held at the greatest number instead of wrapping to a small one,
    // which would make the buffer too narrow.
    longest[i] = values[i] > static_cast<SQLBIGINT>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(values[i]);
  }
  kq5::SQLFreeStmt(h, SQL_DROP);
  return ok;
}

// One index of SQLStatistics: its rows share qualifier and name.
struct IndexRows {
  std::string qualifier;
  std::string name;
  // One row of SQLStatistics stands for one column of the index, so this count tells an index on
  // the key alone from one the key shares.
  int columns = 0;
  bool has_key = false;
};

}  // namespace

// The message code is a signed 32-bit number, so a larger need is shown as 2147483647. The layout
// given applies to the second message only.
void reportOverBudget(uint64_t needed, int layout_7608) {
  Msg(kMsgOverBudget, nullptr, nullptr, static_cast<int32_t>(needed > INT32_MAX ? INT32_MAX : needed));
  Msg(kMsgRaiseBudget, nullptr, nullptr, 0, layout_7608);
}

// Refuses a name that does not fit, or an index out of range, and leaves the slot as it was. The
// name is copied, so the caller's text need not outlive the call, and cached_columns[i] points to
// the upper-case copy. Slot 0 is the key column.
int setLoadColumn(LoadBuffers* buf, int i, const char* name) {
  if (buf == nullptr || name == nullptr || i < 0 || i >= kLoadColumns || std::strlen(name) >= kLoadNameSize)
    return 0;
  std::snprintf(buf->cached_column_store[i], kLoadNameSize, "%s", name);
  kq5::UpperAscii(buf->cached_column_store[i]);
  buf->cached_columns[i] = buf->cached_column_store[i];
  return 1;
}

// Sets the name by which bindIndexColumns finds the column to be indexed; a name that is too long
// changes nothing.
int setLoadTextColumn(LoadBuffers* buf, const char* name) {
  if (buf == nullptr || name == nullptr || std::strlen(name) >= kLoadNameSize) return 0;
  std::snprintf(buf->text_column_store, kLoadNameSize, "%s", name);
  kq5::UpperAscii(buf->text_column_store);
  buf->text_column = buf->text_column_store;
  return 1;
}

// May be called again at any time, since the pointers are cleared. A statement still bound to
// these blocks must not fetch afterwards: the driver would write to freed memory.
void freeLoadBuffers(LoadBuffers* buf) {
  if (buf == nullptr) return;
  for (int k = 0; k < kLoadColumns; ++k) {
    // The indexed text may share a cached column's block. The comparison has to come before the
    // pointer is cleared, so that the block is not freed twice.
    if (buf->text_buffer == buf->value_buffers[k]) buf->owns_text_buffer = false;
    std::free(buf->value_buffers[k]);
    buf->value_buffers[k] = nullptr;
  }
  // An owned text has both its block and its own lengths; a shared one uses the lengths of the
  // cached column, which are not freed here.
  if (buf->owns_text_buffer) {
    std::free(buf->text_buffer);
    delete[] buf->text_lengths;
  }
  buf->text_buffer = nullptr;
  buf->text_lengths = nullptr;
  buf->owns_text_buffer = false;
}

// A NULL item reads as 0, and so does a column or row out of range, so the result alone does not
// tell them apart.
double loadItemValue(const LoadBuffers* buf, int column, int row) {
  if (buf == nullptr || column < 0 || column >= kLoadItems || row < 0 || row >= kLoadMaxRows) return 0;
  return buf->numeric_lengths[column][row] == SQL_NULL_DATA ? 0 : buf->numeric_values[column][row];
}

// Returns 1 when the lookup went through, whether or not it found a key: the answer itself is in
// key_found, key_text and unique_text. The key's name must have been put in slot 0 before, or no
// index can match.
int findUniqueKey(CliContext* ctx, LoadBuffers* buf) {
  if (ctx == nullptr || buf == nullptr) return 0;
  SQLRETURN rc = kq5::SQLAllocStmt(ctx->hdbc, &ctx->hstmt_keys);
  if (!OkDbc(rc, ctx->hdbc, __LINE__)) return 0;
  // Starts from "not found", so that a lookup that breaks off does not leave the answer of an
  // earlier one.
  ctx->key_found = 0;
  ctx->key_bytes = 0;
  std::snprintf(ctx->key_text, sizeof ctx->key_text, "%s", kNoKeyText);
  std::snprintf(ctx->unique_text, sizeof ctx->unique_text, "%s", kNoUniqueText);
  SQLHSTMT h = ctx->hstmt_keys;
  rc = kq5::SQLStatistics(h, nullptr, 0, Sql(ctx->schema), SQL_NTS, Sql(ctx->table), SQL_NTS, SQL_INDEX_UNIQUE,
                          SQL_QUICK);
  SQLSMALLINT non_unique = 0;
  char qualifier[kStatNameSize], index[kStatNameSize], column[kStatNameSize];
  SQLLEN ind[4] = {0, 0, 0, 0};
  bool ok = Ok(rc, h, __LINE__);
  // The numbers 4, 5, 6 and 9 are the places SQLStatistics gives to the non-unique flag, the index
  // qualifier, the index name and the column name.
  if (ok) ok = Ok(::SQLBindCol(h, 4, SQL_C_SSHORT, &non_unique, 0, &ind[0]), h, __LINE__);
  if (ok) ok = Ok(::SQLBindCol(h, 5, SQL_C_CHAR, qualifier, sizeof qualifier, &ind[1]), h, __LINE__);
  if (ok) ok = Ok(::SQLBindCol(h, 6, SQL_C_CHAR, index, sizeof index, &ind[2]), h, __LINE__);
  if (ok) ok = Ok(::SQLBindCol(h, 9, SQL_C_CHAR, column, sizeof column, &ind[3]), h, __LINE__);
  // The rows of one index are those with the same qualifier and index
  // name; the key counts as unique when one unique index consists of the
  // key column alone.
  std::vector<IndexRows> indexes;
  while (ok) {
    // Emptied before each fetch, so that no text of the row before can be taken for this one's.
    qualifier[0] = index[0] = column[0] = '\0';
    rc = ::SQLFetch(h);
    if (rc == SQL_NO_DATA) break;
    if (!SQL_SUCCEEDED(rc)) {
      ok = Ok(rc, h, __LINE__);
      break;
    }
    if (ind[2] == SQL_NULL_DATA || ind[3] == SQL_NULL_DATA) continue;  // the table's own statistics
    // Unique indexes were asked for already; a row marked otherwise is still passed over, while a
    // NULL flag counts as unique.
    if (ind[0] != SQL_NULL_DATA && non_unique != 0) continue;
    std::string q = ind[1] == SQL_NULL_DATA ? std::string() : std::string(qualifier);
    IndexRows* rows = nullptr;
    for (IndexRows& r : indexes) {
      if (r.qualifier == q && r.name == index) rows = &r;
    }
    if (rows == nullptr) {
      indexes.push_back(IndexRows{q, index, 0, false});
      // The pointer is looked up anew for each row, because push_back may move the entries.
      rows = &indexes.back();
    }
    ++rows->columns;
    if (SameName(column, buf->cached_columns[0])) rows->has_key = true;
  }
  if (!ok) {
    DropKeysStatement(ctx);
    return 0;
  }
  for (const IndexRows& r : indexes) {
    // A unique index on ID alone counts. One on ID and LANG has two columns and does not, as the
    // same ID may occur there with several values of LANG.
    if (r.columns == 1 && r.has_key) ctx->key_found = 1;
  }
  if (ctx->key_found) {
    std::snprintf(ctx->unique_text, sizeof ctx->unique_text, "%s", kUniqueText);
    // bindIndexColumns compares this name with the key column it binds and clears key_found when
    // they differ.
    std::snprintf(ctx->key_text, sizeof ctx->key_text, "%s", buf->cached_columns[0]);
  }
  if (ctx->trace) {
    std::printf("\nPrimary Key or Unique Index on table %s.%s\n", ctx->schema, ctx->table);
    std::printf(" %s, %s {type %d, bytes %ld}\n", ctx->key_text, ctx->unique_text, ctx->key_found,
                static_cast<long>(ctx->key_bytes));
  }
  // Ends the transaction the catalogue read began; the statement is dropped whether or not the
  // commit succeeds.
  rc = kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_COMMIT);
  ok = OkDbc(rc, ctx->hdbc, __LINE__);
  DropKeysStatement(ctx);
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

}  // namespace

// Runs the statement to the end to add up the bytes the cache needs, and returns 1 only when they
// fit set->memory_budget. On the way it fills buf with the names, types, declarations and longest
// values of the cached columns, in slot order with the key first, which the load builds on. The
// key's name must be in slot 0 beforehand.
int calcCacheSize(CliContext* ctx, LoadBuffers* buf, ShmSegmentSet* set, const char* statement) {
  if (ctx == nullptr || buf == nullptr || set == nullptr || statement == nullptr) return 0;
  for (uint32_t& s : set->size) s = 0;
  SQLRETURN rc = kq5::SQLAllocStmt(ctx->hdbc, &ctx->hstmt_keys);
  if (!OkDbc(rc, ctx->hdbc, __LINE__)) return 0;
  SQLHSTMT h = ctx->hstmt_keys;
  // For the ways out while the statement is open; the failures after it has been dropped return 0
  // directly.
  auto fail = [ctx]() {
    DropKeysStatement(ctx);
    return 0;
  };
  rc = kq5::SQLExecDirect(h, Sql(statement), SQL_NTS);
  if (!Ok(rc, h, __LINE__)) return fail();
  SQLSMALLINT result_columns = 0;
  if (!Ok(::SQLNumResultCols(h, &result_columns), h, __LINE__)) return fail();
  if (ctx->trace) std::printf("Result set columns: %d\n", result_columns);
  // Result columns beyond the slots of the cache are left out, not refused.
  int columns = result_columns > kLoadColumns ? kLoadColumns : result_columns;

  // The result columns: the key's position, the others in result order.
  std::vector<Described> described(static_cast<size_t>(columns));
  int key_at = -1;
  for (int i = 0; i < columns; ++i) {
    if (!Describe(h, static_cast<SQLUSMALLINT>(i + 1), &described[i])) return fail();
    if (SameName(described[i].name, buf->cached_columns[0])) {
      // Two result columns with the key's name would leave it open which one is the key, so the
      // statement is refused.
      if (key_at >= 0) {
        Msg(kMsgKeyTwice, described[i].name);
        Msg(kMsgKeyTwiceStatement);
        return fail();
      }
      key_at = i;
    }
  }
  // When no column has the key's name, the first one takes its place.
  if (key_at < 0) key_at = 0;
  buf->key_position = static_cast<int16_t>(key_at);
  // entry[k]: the result column of cached column k.
  std::vector<int> entry;
  // The key moves to slot 0 and the others keep their order: with the key third of four columns,
  // entry is 2, 0, 1, 3.
  entry.push_back(key_at);
  for (int i = 0; i < columns; ++i) {
    if (i != key_at) entry.push_back(i);
  }
  // Names from an earlier statement are cleared, since CachedCount would count them along with the
  // new ones.
  for (int k = 1; k < kLoadColumns; ++k) buf->cached_columns[k] = nullptr;
  for (size_t k = 1; k < entry.size(); ++k) setLoadColumn(buf, static_cast<int>(k), described[entry[k]].name);

  uint32_t longest_by_result[kLoadColumns];
  if (!MeasureLongest(ctx, statement, columns, longest_by_result)) return fail();
  int rows = LoadRows(buf);
  SizingBuffers blocks;
  std::vector<size_t> widths(entry.size());
  for (size_t k = 0; k < entry.size(); ++k) {
    int i = entry[k];
    SQLUSMALLINT column = static_cast<SQLUSMALLINT>(i + 1);
    TypeDeclaration(h, column, buf->type_decl[k], sizeof buf->type_decl[k]);
    // Slot 0 of sql_types belongs to the indexed text, so cached column k stands at k + 1, as it
    // does in positions and widths.
    buf->sql_types[k + 1] = described[i].type;
    buf->longest[k] = longest_by_result[i];
    widths[k] = RowWidth(described[i], buf->longest[k], true);
    char* block = AllocBlock(rows, widths[k]);
    if (block == nullptr) return fail();
    blocks.blocks.push_back(block);
    // Bound by column: the value of row r begins r * widths[k] bytes into the block, and its
    // length is value_lengths[k][r].
    rc = ::SQLBindCol(h, column, SQL_C_CHAR, block, static_cast<SQLLEN>(widths[k]), buf->value_lengths[k]);
    if (!Ok(rc, h, __LINE__)) return fail();
    if (ctx->trace) {
      std::printf("%d) cache binding %s, size %lu position %d\n", static_cast<int>(k), described[i].name,
                  static_cast<unsigned long>(widths[k]), i + 1);
    }
  }

  set->cur_area = 0;
  SQLULEN fetched = 0;
  // The driver fills up to `rows` rows a fetch and stores the true number in `fetched`, which is
  // smaller for a last block that is not full.
  if (!Ok(::SQLSetStmtAttr(h, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(rows)), 0),
          h, __LINE__) ||
      !Ok(::SQLSetStmtAttr(h, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_BIND_BY_COLUMN), 0), h,
          __LINE__) ||
      !Ok(::SQLSetStmtAttr(h, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), h, __LINE__)) {
    return fail();
  }
  uint32_t count = 0;
  // The rows are all counted into the first data area, as cur_area stays 0 during the sizing.
  uint32_t& area = set->size[kShmSlotData];
  for (;;) {
    fetched = 0;
    rc = ::SQLFetchScroll(h, SQL_FETCH_NEXT, 0);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    for (SQLULEN r = 0; r < fetched && r < static_cast<SQLULEN>(rows); ++r, ++count) {
      if (count % 1000 == 0) std::fprintf(stderr, "\r%lu", static_cast<unsigned long>(count));
      uint32_t row_size = 0;
      if (ctx->trace) std::printf("Record %d:\n", static_cast<int>(count));
      for (size_t k = 0; k < entry.size(); ++k) {
        SQLLEN len = buf->value_lengths[k][r];
        // A cut value ends the sizing, because the length of what arrived would be less than the
        // cache needs.
        if (ValueCut(len, widths[k])) {
          ReportCut(buf->cached_columns[k], count + 1ull, static_cast<uint32_t>(widths[k] - 1));
          return fail();
        }
        // NULL and empty values take no bytes in the data area.
        if (len <= 0) continue;
        const char* value = blocks.blocks[k] + r * widths[k];
        // Measured as load_shmDB measures it again before copying, so that the areas are made for
        // the length with its quotes doubled. The temp slot collects what the trace prints at the
        // end as the special character count.
        uint32_t quoted = shmQuotedLength(value, static_cast<uint32_t>(len), &set->size[kShmSlotTemp]);
        if (quoted > kShmMaxValueSize) {
          ReportCut(buf->cached_columns[k], count + 1ull, kShmMaxValueSize);
          return fail();
        }
        row_size += quoted;
        if (ctx->trace) std::printf("  Size of column %d: %ld\n", static_cast<int>(k), static_cast<long>(quoted));
      }
      // Checked before the row is added, so the area never counts a row that does not fit.
      if (!shmRowFitsBudget(set->memory_budget, area, row_size)) {
        if (ctx->trace) {
          std::printf("- File %d is full(%ld/%ld), Row %d has size %ld\n", static_cast<int>(set->cur_area + 1),
                      static_cast<long>(area), static_cast<long>(set->memory_budget), static_cast<int>(count),
                      static_cast<long>(row_size));
        }
        // The need reported covers the rows up to this one; those behind it have not been read.
        uint64_t needed = row_size;
        for (int a = 0; a < kShmDataAreas; ++a) needed += set->size[kShmSlotData + a];
        reportOverBudget(needed, kMsgNewlineBoth);
        return fail();
      }
      area += row_size;
    }
  }
  std::printf("\n\n");
  // The loop ends on any code other than success or a warning, and only SQL_NO_DATA means that the
  // rows are complete. After anything else the sum would be too small.
  if (rc != SQL_NO_DATA) {
    checkCliRc(SQL_NULL_HENV, SQL_NULL_HDBC, h, rc, __LINE__, kModule);
    return fail();
  }
  rc = kq5::SQLTransact(SQL_NULL_HENV, ctx->hdbc, SQL_COMMIT);
  if (!OkDbc(rc, ctx->hdbc, __LINE__)) return fail();
  DropKeysStatement(ctx);
  if (count == 0) {
    Msg(kMsgNoRows, ctx->schema, ctx->table, 0);
    return 0;
  }
  uint32_t inodes = 0;
  bool fits = shmInodeAreaSize(count, &inodes);
  if (ctx->trace) {
    std::printf("Inode  size            : %d\n", static_cast<int>(kShmInodeSize));
    std::printf("Inodes required        : %lu\n", static_cast<unsigned long>(count));
  }
  if (!fits || set->memory_budget < inodes) {
    // Multiplied again in 64 bits, so that the messages show the true number even where the area
    // does not fit 32 bits.
    uint64_t bytes = static_cast<uint64_t>(count) * kShmInodeSize;
    char text[24];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
    Msg(kMsgInodeArea, text, nullptr, 0, kMsgNewlineAfter);
    reportOverBudget(bytes, kMsgNewlineAfter);
    return 0;
  }
  // Set only after the checks have passed: a sizing that failed leaves both at the 0 they were
  // given at the start.
  set->size[kShmSlotInodes] = inodes;
  set->size[kShmSlotSuper] = kShmSuperSize;
  if (ctx->trace) {
    std::printf("In-Memory Table:\n");
    for (int a = 0; a < kShmDataAreas; ++a) {
      if (set->size[kShmSlotData + a] != 0) {
        std::printf("\tData Area %d: %lu bytes\n", a + 1, static_cast<unsigned long>(set->size[kShmSlotData + a]));
      }
    }
    std::printf("\tHeader Area: %lu bytes\n", static_cast<unsigned long>(inodes));
    std::printf("\tGlobal Area: %lu bytes\n", static_cast<unsigned long>(kShmSuperSize));
    std::printf("\tSpecial character count: %lu bytes\n", static_cast<unsigned long>(set->size[kShmSlotTemp]));
  }
  return 1;
}

// Must run before bindIndexColumns, which widens the indexed column's buffer to this length. A 0
// means that the declared width stands.
int measureTextColumn(CliContext* ctx, LoadBuffers* buf, const char* statement) {
  if (ctx == nullptr || buf == nullptr || statement == nullptr) return 0;
  uint32_t longest = 0;
  if (!MeasureLongest(ctx, statement, 1, &longest)) return 0;
  buf->text_longest = longest;
  return 1;
}

// Tells how many bytes of the indexed text one fetch can hold. A return of 1 with a limit of 0
// means that the longest value can be measured, so no fixed limit is stated. limit must not be
// null: it is written before the other arguments are checked.
int textFetchLimit(CliContext* ctx, const char* statement, uint32_t* limit) {
  *limit = 0;
  if (ctx == nullptr || statement == nullptr) return 0;
  if (!kq5::LongestValuesQuery(kq5::ConnectionDialect(ctx->hdbc), statement, 1).empty()) return 1;
  SQLHSTMT h = SQL_NULL_HSTMT;
  SQLRETURN rc = kq5::SQLAllocStmt(ctx->hdbc, &h);
  if (!OkDbc(rc, ctx->hdbc, __LINE__)) return 0;
  Described d;
  bool ok = Ok(kq5::SQLExecDirect(h, Sql(statement), SQL_NTS), h, __LINE__) && Describe(h, 1, &d);
  if (ok) {
    // One byte of the width is the NUL's: a column of size 100 without digits gets a width of 108
    // and a limit of 107. The width is at least the margin, so the subtraction cannot go below
    // zero.
    size_t width = RowWidth(d, 0, false);
    *limit = width - 1 > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(width - 1);
  }
  kq5::SQLFreeStmt(h, SQL_DROP);
  return ok ? 1 : 0;
}

// Matches the result columns of ctx->hstmt by name with the indexed text and the cached columns,
// and binds a block for each match. Blocks of an earlier call are freed first. After a failure buf
// keeps what was allocated so far, for freeLoadBuffers to give back.
int bindIndexColumns(CliContext* ctx, LoadBuffers* buf) {
  if (ctx == nullptr || buf == nullptr) return 0;
  freeLoadBuffers(buf);
  SQLHSTMT h = ctx->hstmt;
  SQLSMALLINT columns = 0;
  if (!Ok(::SQLNumResultCols(h, &columns), h, __LINE__)) return 0;
  if (ctx->trace) std::printf("Result set columns: %d\n", columns);
  int rows = LoadRows(buf);
  int cached = CachedCount(buf);
  // One slot more than there are cached columns, as slot 0 is the indexed text's. A position of 0
  // means "not bound", because result columns count from 1.
  for (int k = 0; k <= kLoadColumns; ++k) {
    buf->positions[k] = 0;
    buf->widths[k] = 0;
  }
  for (SQLSMALLINT i = 1; i <= columns; ++i) {
    Described d;
    if (!Describe(h, static_cast<SQLUSMALLINT>(i), &d)) return 0;
    // Only the first column with this name becomes the indexed text. A second one goes on to the
    // cached columns, which is how a statement that selects a column twice has it both indexed and
    // cached.
    if (buf->positions[0] == 0 && SameName(d.name, buf->text_column)) {
      if (ctx->trace) std::printf("{column will be indexed}\n");
      size_t width = RowWidth(d, 0, false);
      if (buf->text_longest != 0 && width < static_cast<size_t>(buf->text_longest) + 1) {
        width = static_cast<size_t>(buf->text_longest) + 1;
      }
      buf->positions[0] = static_cast<uint16_t>(i);
      buf->sql_types[0] = d.type;
      if (ctx->trace) std::printf("%d) %s, type:%d, size:%d\n", i, d.name, d.type, static_cast<int>(width));
      buf->text_buffer = AllocBlock(rows, width);
      if (buf->text_buffer == nullptr) return 0;
      // Set as soon as the block exists, so that a failure further down still has it freed.
      buf->owns_text_buffer = true;
      buf->widths[0] = static_cast<int32_t>(width);
      buf->text_lengths = new (std::nothrow) SQLLEN[kLoadMaxRows]();
      if (buf->text_lengths == nullptr) {
        Msg(kMsgNoMemory, nullptr, nullptr, 0, kMsgNewlineAfter);
        return 0;
      }
      if (!Ok(::SQLBindCol(h, static_cast<SQLUSMALLINT>(i), SQL_C_CHAR, buf->text_buffer,
                           static_cast<SQLLEN>(width), buf->text_lengths),
              h, __LINE__))
        return 0;
      if (d.type == kSqlClob) buf->long_data = 1;
      continue;
    }
    int k = 0;
    while (k < cached && !(buf->positions[k + 1] == 0 && SameName(d.name, buf->cached_columns[k]))) ++k;
    // No free slot has this name: the column stays unbound and the fetch passes it over.
    if (k == cached) continue;
    if (ctx->trace) std::printf("{column will be cached}\n");
    size_t width = RowWidth(d, buf->longest[k], true);
    buf->positions[k + 1] = static_cast<uint16_t>(i);
    buf->sql_types[k + 1] = d.type;
    if (ctx->trace) std::printf("c*** %d) %s, type:%d, size:%d \n", i, d.name, d.type, static_cast<int>(width));
    buf->value_buffers[k] = AllocBlock(rows, width);
    if (buf->value_buffers[k] == nullptr) return 0;
    buf->widths[k + 1] = static_cast<int32_t>(width);
    if (!Ok(::SQLBindCol(h, static_cast<SQLUSMALLINT>(i), SQL_C_CHAR, buf->value_buffers[k],
                         static_cast<SQLLEN>(width), buf->value_lengths[k]),
            h, __LINE__))
      return 0;
    // key_found speaks for the column named in key_text; when another column is bound as the key,
    // its uniqueness is not known.
    if (k == 0 && !SameName(d.name, ctx->key_text)) ctx->key_found = 0;
    if (d.type == kSqlClob) buf->long_data = 1;
  }
  // The indexed column is also a cached column: it is read from the cached
  // column's buffer.
  for (int k = 0; k < cached && buf->positions[0] != 0; ++k) {
    if (buf->positions[k + 1] == 0 || !SameName(buf->text_column, buf->cached_columns[k])) continue;
    if (ctx->trace) {
      std::printf("Correcting double bind on %s, %d, %d\n", buf->text_column, buf->positions[0], buf->positions[k + 1]);
    }
    ::SQLBindCol(h, buf->positions[0], SQL_C_CHAR, nullptr, 0, nullptr);
    // The column was unbound just above: otherwise the next fetch would write to the freed block.
    // From here the text only shares the cached column's block, so ownership is given up and the
    // block is freed once, through value_buffers.
    std::free(buf->text_buffer);
    delete[] buf->text_lengths;
    buf->owns_text_buffer = false;
    buf->text_buffer = buf->value_buffers[k];
    buf->text_lengths = buf->value_lengths[k];
    // The rows now lie at the distance of the cached column's width, so the text must be read with
    // that width too.
    buf->widths[0] = buf->widths[k + 1];
    break;
  }
  return 1;
}

// Binds the result columns of ctx->hstmt_items to the fixed number arrays in buf, which hold a
// block of rows for each item and need no allocation. Columns beyond kLoadItems stay unbound.
int bindItemColumns(CliContext* ctx, LoadBuffers* buf) {
  if (ctx == nullptr || buf == nullptr) return 0;
  SQLHSTMT h = ctx->hstmt_items;
  SQLSMALLINT columns = 0;
  if (!Ok(::SQLNumResultCols(h, &columns), h, __LINE__)) return 0;
  if (ctx->trace) std::printf("Result set columns: %d\n", columns);
  for (int c = 0; c < columns && c < kLoadItems; ++c) {
    Described d;
    SQLUSMALLINT column = static_cast<SQLUSMALLINT>(c + 1);
    if (!Describe(h, column, &d)) return 0;
    uint64_t width = static_cast<uint64_t>(d.size) + (d.digits > 0 ? d.digits : 0);
    // Held one below the greatest number because 1 is added when binding.
    buf->numeric_widths[c] = static_cast<int32_t>(width > INT32_MAX - 1 ? INT32_MAX - 1 : width);
    switch (d.type) {
      // Types the driver can hand over as a double, character columns holding numbers included;
      // any other type ends the call with its column's name.
      case SQL_CHAR: case SQL_NUMERIC: case SQL_DECIMAL: case SQL_INTEGER: case SQL_SMALLINT:
      case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE: case SQL_VARCHAR:
        break;
      default:
        Msg(kMsgItemType, d.name);
        return 0;
    }
    if (ctx->trace) std::printf("{Item column will be indexed}\n");
    // For a fixed-size type such as SQL_C_DOUBLE ODBC ignores the buffer length and puts one
    // double after the other, a row each.
    if (!Ok(::SQLBindCol(h, column, SQL_C_DOUBLE, buf->numeric_values[c], buf->numeric_widths[c] + 1,
                         buf->numeric_lengths[c]),
            h, __LINE__))
      return 0;
    if (ctx->trace) std::printf("c %d) %s,  size:%d \n", c, d.name, buf->numeric_widths[c]);
  }
  return 1;
}

// length goes in as the source's byte count and comes out as the number of bytes written; an empty
// source returns 0. Each quote is written twice: the four bytes a'b' with the quote ' become six,
// a''b''. No NUL is added, a NUL in the source ends the copy, and target must have room for the
// doubled quotes.
int copyColumnToShm(char* target, const char* source, char quote, uint32_t* length) {
  if (target == nullptr || source == nullptr || length == nullptr || *length == 0) return 0;
  uint32_t out = 0;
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
  // A size of 0 means that it was not recorded, so the bound is asked of the segment. The mapped
  // length, where known, can only lower it.
  uint64_t bound = set->size[slot];
  if (bound == 0) bound = shmSegmentBound(set, slot);
  if (set->mapped[slot] != 0 && set->mapped[slot] < bound) bound = set->mapped[slot];
  return bound;
}

}  // namespace

// Copies the first `rows` rows of the block the caller has just fetched. next_inode, fill_offset
// and cur_area in the set carry the position from one call to the next, so blocks must come in
// order; rows_before serves the row numbers in messages only. On a 0 the rows before the failing
// one stay written.
int load_shmDB(ShmSegmentSet* set, LoadBuffers* buf, int rows, uint32_t rows_before) {
  if (set == nullptr || buf == nullptr || set->cur_area >= static_cast<uint32_t>(kShmDataAreas) ||
      set->view[kShmSlotData + set->cur_area] == nullptr || set->view[kShmSlotInodes] == nullptr)
    return 0;
  // The block buffers hold rows_per_fetch rows.
  if (rows > LoadRows(buf)) rows = LoadRows(buf);
  int cached = CachedCount(buf);
  uint64_t inode_bound = LoadBound(set, kShmSlotInodes);
  for (int i = 0; i < rows; ++i) {
    uint32_t n = set->next_inode;
    // Computed in 64 bits, so that a high inode number cannot wrap and pass the check.
    if ((static_cast<uint64_t>(n) + 1) * kShmInodeSize > inode_bound) {
      if (buf->trace) {
        std::printf("\tallocation %lu, inodes %lu\n", static_cast<unsigned long>(inode_bound),
                    static_cast<unsigned long>(n));
      }
      Msg(kMsgNoInodeRoom);
      return 0;
    }
    uint64_t inode_end = (static_cast<uint64_t>(n) + 1) * kShmInodeSize;
    // The range has to be committed before anything is written to it; a refusal is reported as
    // over budget.
    if (!shmCommit(set, kShmSlotInodes, inode_end - kShmInodeSize, inode_end)) {
      reportOverBudget(inode_end + set->fill_offset + kShmSuperSize, kMsgNewlineBoth);
      return 0;
    }
    char* inode_at = static_cast<char*>(set->view[kShmSlotInodes]) + static_cast<size_t>(n) * kShmInodeSize;
    if (buf->value_lengths[0][i] == SQL_NULL_DATA) {
      if (buf->trace) {
        std::printf("\n[load_shmDB] Found empty KeyColumn at row %d, assume deleted record, create empty Inode\n",
                    static_cast<int>(rows_before + static_cast<uint32_t>(i)));
      }
      // The empty inode still uses up a number, so that the inode numbers keep step with the rows.
      std::memset(inode_at, kShmEmptyByte, kShmInodeSize);
    } else {
      ShmInode inode;
      // Columns that are NULL, empty or not bound keep this 0 as their size.
      std::memset(&inode, 0, sizeof inode);
      inode.data_area = static_cast<uint16_t>(set->cur_area);
      // The row's values follow each other from here without a gap, so a value begins after the
      // sizes before it: with offset 100 and sizes 3, 0 and 5 they begin at 100, 103 and 103, and
      // the next row at 108.
      inode.data_offset = set->fill_offset;
      int slot = kShmSlotData + static_cast<int>(set->cur_area);
      char* area = static_cast<char*>(set->view[slot]);
      uint64_t area_bound = area == nullptr ? 0 : LoadBound(set, slot);
      for (int j = 0; j < cached; ++j) {
        size_t width = buf->widths[j + 1] > 0 ? static_cast<size_t>(buf->widths[j + 1]) : 0;
        SQLLEN len = buf->value_lengths[j][i];
        if (width == 0) continue;
        uint64_t row = static_cast<uint64_t>(rows_before) + static_cast<uint64_t>(i) + 1;
        // Checked again although the sizing did so too, because these rows come from another run
        // of a statement and may hold other values.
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
        // Checked against the doubled length before a byte is copied, so that the copy cannot run
        // past the area.
        if (area == nullptr || static_cast<uint64_t>(set->fill_offset) + quoted > area_bound) {
          if (buf->trace) {
            std::printf("\tcolumn %d, position %lu, size %lu, allocation %d-%lu\n", j,
                        static_cast<unsigned long>(set->fill_offset), static_cast<unsigned long>(quoted),
                        static_cast<int>(set->cur_area), static_cast<unsigned long>(area_bound));
          }
          Msg(kMsgNoDataRoom);
          return 0;
        }
        uint64_t value_end = static_cast<uint64_t>(set->fill_offset) + quoted;
        if (!shmCommit(set, slot, set->fill_offset, value_end)) {
          reportOverBudget(inode_end + value_end + kShmSuperSize, kMsgNewlineBoth);
          return 0;
        }
        // Goes in as the fetched length and comes back as the length with its quotes doubled,
        // which is what the inode records.
        uint32_t written = static_cast<uint32_t>(len);
        copyColumnToShm(area + set->fill_offset, value, kShmQuote, &written);
        inode.value_size[j] = static_cast<uint16_t>(written);
        if (buf->trace) {
          if (j == 0) {
            std::printf("inode: %lu, data offset %lu, file-ID %d\n", static_cast<unsigned long>(n),
                        static_cast<unsigned long>(set->fill_offset), static_cast<int>(set->cur_area));
          }
          std::printf(" column %d, size %lu\n", j, static_cast<unsigned long>(written));
        }
        set->fill_offset += written;
      }
      // The inode is put in place only once its values are all copied, so a row that fails leaves
      // none half filled.
      std::memcpy(inode_at, &inode, sizeof inode);
    }
    ++set->next_inode;
    // A full area: the rows go on in the next one, where there is one.
    int next = kShmSlotData + static_cast<int>(set->cur_area) + 1;
    // The area changes only between rows, because an inode has a single data_area for all its
    // values. Without a mapped next area the position stays, and the next value with any bytes is
    // refused for want of room.
    if (set->fill_offset >= LoadBound(set, kShmSlotData + static_cast<int>(set->cur_area)) && next < kShmSlotTemp &&
        set->view[next] != nullptr) {
      ++set->cur_area;
      set->fill_offset = 0;
      if (buf->trace) {
        std::printf("Switching to File %d, setting offset to %ld\n", static_cast<int>(set->cur_area),
                    static_cast<long>(set->fill_offset));
      }
    }
  }
  return 1;
}
