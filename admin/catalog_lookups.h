// The lookups every command about one index shares, on the command's own
// connection: whether an identifier is in the catalogue, the whole
// definition of an index read back into commandOptions, whether a column
// exists, and which code-page kind the engine gets for the database.
//
// Every failing call-level call is reported through checkCliRc with the
// module name kModuleAdm. The index identifier is bound as a parameter
// wherever a statement selects by it.
#ifndef KQ5_ADMIN_CATALOG_LOOKUPS_H_
#define KQ5_ADMIN_CATALOG_LOOKUPS_H_

#include <unicode/ucnv.h>

#include <cstdint>

#include "common/cli_calls.h"

inline constexpr const char* kModuleAdm = "qtsfpadm";

// The kind the engine gets for text converted to UTF-8.
inline constexpr int16_t kCodePageKindUtf8 = 34;

// Connects as the command says (with its user and password when a user
// was given); none, with 7000 printed, on failure. The trace switch
// (cliTrace) is the command's own, set where TRACE is parsed.
CliContext* ConnectCommand();

// 1 when FPCOLUMN has a row of commandOptions.index_id, 0 when it has none,
// or the (negative) return code of the failing statement.
int indexIdExists(CliContext* ctx);

// Reads the definition of commandOptions.index_id from the four catalogue
// tables into commandOptions: text_column, columns (key, then the cached
// columns by COLID), index_dir, temp_dir, order_by, index_path,
// marker_path, qualified_table, tags (by TAGID), numeric_columns (by
// COLID), the counts of the three lists (column_count with the key) and,
// where the column exists, lmtflags. Without an FPCOLUMN row
// the fields stay as they were. 1 when read; 0 after a failure (reported),
// also when a value does not fit its field or a list has more rows than
// its field holds (the caller prints 7215).
int getIdData(CliContext* ctx);

// Whether `column` of schema.table exists (names compared upper-cased):
// *found 1 or 0. Returns 0, or the return code of allocating or freeing
// its statement handle when that failed; a failing query counts as a
// missing column.
int getColumnType(CliContext* ctx, const char* schema, const char* table, const char* column,
                  int16_t* found);

// The table (or view) schema.table (names compared upper-cased) as the
// database stores its name: commandOptions.qualified_table written so that
// every statement of the program reaches it (kq5::StoredName: on
// PostgreSQL a name not all in lower case is delimited), ctx->schema and
// ctx->table the stored names. 1 when the table exists; 0 when it does not
// (nothing changed); negative when the lookup failed or the written name
// does not fit (reported).
int ResolveTableName(CliContext* ctx, const char* schema, const char* table);

// The engine's kind for the database code page (configuration item 101):
// a kind of its own (db_ccsid 0), or UTF-8 (34) through an ICU converter of
// the page (db_ccsid the page), which databaseConverter then holds. 1 when
// the engine can read the text; 0 when no converter opens (7450 printed,
// codepage_kind set to the CCSID).
int checkDbCodePage(CliContext* ctx);

// The kind of a database code page that has one of its own, else 0.
int16_t CodePageKindOf(uint16_t ccsid);

// The converter of the database code page opened by checkDbCodePage, for
// the conversion of the indexed text; null when the page needs none.
UConverter* databaseConverter();

#endif  // KQ5_ADMIN_CATALOG_LOOKUPS_H_
