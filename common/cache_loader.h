// The cache loader: it turns the rows of the indexed table into a cache
// (shm_layout.h): key discovery (findUniqueKey), the sizing pass
// (calcCacheSize), and, after the segments were created and initialised,
// the binding of the load statement (bindIndexColumns) and of the
// numeric-column statement (bindItemColumns), and load_shmDB for every
// fetched block, which writes one inode per row and appends the row's
// values to the current data area. All values are fetched as character
// data, numeric columns as double-precision numbers; a value is never
// cached cut (7112). Its results are checked as the call-level helpers'
// (module qtsfpdb).
#ifndef KQ5_COMMON_CACHE_LOADER_H_
#define KQ5_COMMON_CACHE_LOADER_H_

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <cstdint>

#include "common/cli_calls.h"
#include "common/msg/message_names.h"
#include "common/shm_layout.h"

inline constexpr int kLoadMaxRows = 100;         // rows per fetch at most
inline constexpr int kLoadColumns = kShmColumns; // cached columns, the key first
inline constexpr int kLoadItems = kShmItemColumns;
inline constexpr size_t kLoadNameSize = 129;
inline constexpr size_t kLoadTypeDeclSize = 128;
// A fetch buffer (rows per fetch times the bytes of a row) larger than
// this is refused with 7101.
inline constexpr size_t kLoadBufferCap = size_t{1} << 30;

// The block-fetch record of one cache load: allocated and zeroed by the
// index build, bound by the loader, read by the cache load. Entry 0 of the
// positions, widths and SQL types is the indexed text column, entry k + 1
// cached column k. The column names live in the record itself (set with
// setLoadColumn and setLoadTextColumn; the sizing pass rewrites the list
// there); the block buffers are the loader's, freed with freeLoadBuffers.
struct LoadBuffers {
  int32_t size;             // sizeof(LoadBuffers), set by the owner
  unsigned char trace;      // the trace switch as the owner read it (the
                            // loader prints by cliTrace(), the same switch)
  int16_t key_position;     // the key among the sizing statement's columns
  char type_decl[kLoadColumns][kLoadTypeDeclSize];  // per cached column
  char* text_column;        // the indexed column, upper-cased
  char* cached_columns[kLoadColumns];  // the key first; none ends the list
  char* text_buffer;        // block buffer of the indexed column
  char* value_buffers[kLoadColumns];
  uint16_t positions[kLoadColumns + 1];  // 1-based result column numbers
  int32_t widths[kLoadColumns + 1];      // bytes per row of each buffer
  int32_t sql_types[kLoadColumns + 1];
  SQLLEN* text_lengths;
  SQLLEN value_lengths[kLoadColumns][kLoadMaxRows];  // length or SQL_NULL_DATA
  int16_t long_data;        // 1 when a bound column is a large object (-99)
  char* numeric_columns[kLoadItems];
  double numeric_values[kLoadItems][kLoadMaxRows];
  int32_t numeric_widths[kLoadItems];
  uint16_t rows_per_fetch;  // 1 to 100
  // The text of the current row after code-page conversion (cache load).
  char* converted_text;
  int32_t converted_length;
  // Indicators of the numeric columns: a NULL is read as 0.
  SQLLEN numeric_lengths[kLoadItems][kLoadMaxRows];
  // The longest value of each cached column in bytes, where the database
  // does not hold values to their declared size (0: not measured).
  uint32_t longest[kLoadColumns];
  // The longest text of the indexed column likewise (measureTextColumn);
  // its fetch buffer holds it whole.
  uint32_t text_longest;
  // Storage of the names set with setLoadColumn and setLoadTextColumn.
  char text_column_store[kLoadNameSize];
  char cached_column_store[kLoadColumns][kLoadNameSize];
  bool owns_text_buffer;    // false when it is a cached column's buffer
  // When set, the cache is loaded aside into this set (shm_stage) and left
  // there for the caller to publish (shm_publishStage), with no marker
  // file: the live cache stays in use meanwhile.
  ShmSegmentSet* stage;
};

// A cache larger than its memory budget: 7523 with the bytes needed (at
// most INT32_MAX), then 7608 in the given layout.
void reportOverBudget(uint64_t needed, int layout_7608);

// Names cached column i (entry 0 the key) or the text column, upper-cased,
// in the record's own storage: 1, or 0 when a pointer is missing, i is out
// of range or the name does not fit.
int setLoadColumn(LoadBuffers* buf, int i, const char* name);
int setLoadTextColumn(LoadBuffers* buf, const char* name);
// Frees the block buffers the binding allocated.
void freeLoadBuffers(LoadBuffers* buf);
// Row `row` of numeric column `column` of the last fetched block; 0 for a NULL.
double loadItemValue(const LoadBuffers* buf, int column, int row);

// Key discovery: sets key_found (1 when one unique index of the table
// consists of the key column, cached_columns[0], alone), key_text and
// unique_text. 1, or 0 on a call-level failure.
int findUniqueKey(CliContext* ctx, LoadBuffers* buf);
// The sizing pass over the rows of `statement` (the load statement without
// the indexed column): fills the set's sizes (super block, inode area,
// data area a, doubled quotes in entry 7), the type declarations and the
// key position, and rewrites the cached column list in result order. 1, or
// 0 after its message (7101, 7106/7107, 7109, 7112, 7523/7608, 89).
int calcCacheSize(CliContext* ctx, LoadBuffers* buf, ShmSegmentSet* set, const char* statement);
// Measures the longest text of `statement`'s one column (the indexed
// column of the table) into buf->text_longest, where the database keeps
// texts longer than it describes the column; elsewhere it stays 0. 1, or 0
// on a call-level failure.
int measureTextColumn(CliContext* ctx, LoadBuffers* buf, const char* statement);
// Where the database does not keep longer texts than it describes (the
// load then fetches the text column into a buffer of the width the driver
// describes), the most bytes of a text that the load's fetch of
// `statement`'s one column holds whole (the statement is run: one that
// selects no row, WHERE 1 = 0, does for the description), in *limit; 0 where the load widens
// its buffer to the longest text (no limit applies). 1, or 0 on a
// call-level failure (reported).
int textFetchLimit(CliContext* ctx, const char* statement, uint32_t* limit);
// Binds the executed load statement on ctx->hstmt: 1, or 0 (7101).
int bindIndexColumns(CliContext* ctx, LoadBuffers* buf);
// Binds the executed numeric-column statement on ctx->hstmt_items: 1, or 0
// (7405 for a column that is not numeric or character).
int bindItemColumns(CliContext* ctx, LoadBuffers* buf);
// Stores one fetched block of `rows` rows as inodes and values: 1, or 0
// (7110, 7111, 7112, or a missing set, record or view).
int load_shmDB(ShmSegmentSet* set, LoadBuffers* buf, int rows, uint32_t rows_before);
// Copies source up to a NUL or *length bytes to target, doubling every
// quote character; *length becomes the bytes written. 0 when a pointer is
// missing or *length is 0, else 1.
int copyColumnToShm(char* target, const char* source, char quote, uint32_t* length);

#endif  // KQ5_COMMON_CACHE_LOADER_H_
