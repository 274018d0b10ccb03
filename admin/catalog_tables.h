// The catalogue of the system in a database and the two commands that make
// and remove it.
//
// A database is enabled when the schema KQ5QV holds three or four tables
// whose names begin with FP (FPCOLUMN, FPTAGS, FPMEMORY and, since this
// release, FPNUMBER), the six search procedures are registered and the
// packages QTSFPSSP and QTSFPIIU are bound. ENABLE DATABASE binds the
// packages, then creates tables, procedures and grants on its connection
// and commits them together; DISABLE DATABASE withdraws the cache and
// removes the files of every active index, then drops the tables and the
// procedures (each drop on its own, so one that fails does not stop the
// others) and commits. Packages, log tables, React tables and triggers stay.
#ifndef KQ5_ADMIN_CATALOG_TABLES_H_
#define KQ5_ADMIN_CATALOG_TABLES_H_

#include "common/cli_calls.h"
#include "platform/kq5/sqlca.h"

// The command handlers (codes 1 and 2): non-zero for success.
int enableDatabase();
int disableDatabase();

// Widths of the catalogue's columns, as parameters bind them and fetch
// buffers read them.
inline constexpr SQLULEN kIdWidth = 9;
inline constexpr SQLULEN kSchemaWidth = 9;
inline constexpr SQLULEN kNameWidth = 19;
inline constexpr SQLULEN kDirectoryWidth = 128;
inline constexpr SQLULEN kOrderByWidth = 256;
inline constexpr SQLULEN kListNameWidth = 256;
inline constexpr SQLULEN kTagWidth = 31;
inline constexpr SQLULEN kFlagsWidth = 10;

// Withdraws the cache of the index whose definition getIdData read and
// removes its files, when its marker file shows an active cache; an index
// without one keeps its files. False when that failed (reported, with a
// failed removal as "[<command>] {remove <path>} <reason>").
bool removeActiveIndex(const char* command);

// 1 when the schema KQ5QV holds three or four FP tables, else 0 (also when
// the catalogue query fails: reported through checkCliRc).
int catalogExists(CliContext* ctx);

// Reports the SQLCA of a bind: nothing for SQLCODE 0; else 6000, 6001 with
// `text`, 6002 with the SQLCODE, the SQLCA's and the SQLSTATE's texts and
// 6003 (and 6004 for a warning). 1 for an error; 0 for success or a warning,
// or when 6000 could not be printed.
int check_error(const char* text, const kq5::sqlca* ca);

#endif  // KQ5_ADMIN_CATALOG_TABLES_H_
