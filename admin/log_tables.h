// The log table, the React table and the four triggers of an index.
//
// An INCREMENTAL index (character 1 of lmtflags 'Y') has, beside its base
// table, the log table KQ5QV.INX<id>_UPDATES, which four triggers on the
// base table fill with one row per inserted, updated or deleted key:
//
//   column     type                              meaning
//   STATUS     INT NOT NULL DEFAULT 0            0 new, 1 being applied,
//                                                2 applied or redundant
//   OPERATION  CHAR NOT NULL DEFAULT 'I'         'I', 'U' or 'D'
//   TS         TIMESTAMP NOT NULL DEFAULT        time of the change
//              CURRENT TIMESTAMP
//   <key>      the key's type, NOT NULL          key of the changed row
//   SEQ        BIGINT identity                   increases with every row
//                                                logged: the order of the
//                                                log, and a row's identity
//
// Time stamps are constant within a statement, so only SEQ orders the rows
// of one statement (the D and I of a key change, a multi-row change).
//
//   trigger   fires on                               logs
//   <id>_INS   INSERT                                'I', new key
//   <id>_UPDEF UPDATE OF <columns>, key unchanged    'U', the key
//   <id>_UPDPK UPDATE OF <columns>, key changed      'D' old key, 'I' new key
//   <id>_DEL   DELETE                                'D', old key
//
// The update columns are the base table's columns whose names occur in the
// load statement, and those that occur in a numeric column's name.
//
// Every index without FASTRECOVERY (character 0 of lmtflags not 'Y') has
// the React table KQ5QV.INX<id>_REACT: for every inode number INODE_INX
// (INT NOT NULL), the key of its row (NULL once the row was deleted).
//
// Statements are the system's templates; the dialect of the connection
// turns them into each database's form (platform/kq5/dialect.h). Each runs
// on a statement handle of its own, inside a savepoint, so that a failure
// undoes that statement alone and the transaction goes on; its diagnostics
// are recorded as the last SQL error (incremental_update.h). Keys are bound
// as parameters, never written into a statement. With TRACE every
// statement is printed.
#ifndef KQ5_ADMIN_LOG_TABLES_H_
#define KQ5_ADMIN_LOG_TABLES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cli_calls.h"
#include "common/shm_layout.h"

// Kinds of iiuObjectName and CreateIIUTables.
inline constexpr int kIiuLogTable = 0;
inline constexpr int kIiuReactTable = 1;
inline constexpr int kIiuBothTables = 2;

// Room of a table name with its NUL.
inline constexpr size_t kIiuNameSize = 129;

// The log (kind 0) or React (kind 1) table name of an index, upper-cased:
// "INX" + at most 117 (119) characters of the id + "_UPDATES" ("_REACT").
void iiuObjectName(char* out, const char* index_id, int kind);

// The statements, filled in (before the dialect). tablespace: none or "".
std::string logTableStatement(const char* name, const char* key, const char* typedecl,
                              const char* tablespace);
std::string reactTableStatement(const char* name, const char* key, const char* typedecl,
                                const char* tablespace);
std::string insertTriggerStatement(const char* index_id, const char* table, const char* log,
                                   const char* key);
// [0] _UPDEF, [1] _UPDPK.
std::vector<std::string> updateTriggerStatements(const char* index_id, const char* columns,
                                                 const char* table, const char* log,
                                                 const char* key);
std::string deleteTriggerStatement(const char* index_id, const char* table, const char* log,
                                   const char* key);

// Creates the log (0), React (1) or both (2, log first) tables; an
// existing table ("already exists", -601) is dropped and created again,
// empty. 0, or the negative SQLCODE of the failing statement.
int CreateIIUTables(CliContext* ctx, const char* index_id, const char* key, const char* typedecl,
                    int kind);

// The update column list of a load statement: the columns of its base
// table (tableFromSelect, split by kq5::SplitQualifiedName) whose names occur in the
// upper-cased statement or in one of the numeric column names, joined by
// ",". 0, or the negative SQLCODE of the catalogue query.
int updateColumnList(CliContext* ctx, const char* select_text,
                     const std::vector<std::string>& numeric_columns, std::string* columns);

// Creates _INS, _UPDEF and _UPDPK, then _DEL on the base table, stopping
// at the first failure: 0 or its negative SQLCODE. select_text is the
// load statement. The table is schema.table of plain names, or as
// kq5::StoredName writes a name stored in mixed case.
int createIIUTriggers(CliContext* ctx, const char* index_id, const char* table, const char* key,
                      const char* select_text, const std::vector<std::string>& numeric_columns);
int CreateInsertTrigger(CliContext* ctx, const char* index_id, const char* table, const char* log,
                        const char* key);
int CreateUpdateTrigger(CliContext* ctx, const char* index_id, const char* columns,
                        const char* table, const char* log, const char* key);
int CreateDeleteTrigger(CliContext* ctx, const char* index_id, const char* table, const char* log,
                        const char* key);

// Sets up incremental update for the index whose cache was just built
// (mode 1): the log table and the triggers, character 1 of the super
// block's lmtflags 'Y' and a commit; state flag kStateOrdered when the load
// statement holds ORDER BY. A failure rolls back to the set-up's own
// savepoint (the caller's earlier work stays) and writes 'N'. 0, -3 (no
// marker path), -13 (the cache cannot be opened for writing), -2 (the key
// is not unique) or -12 (a statement failed: the last SQL error).
int setupIIU(CliContext* ctx, const char* index_id, int mode);

// Fills the React table from an open cache: one row per inode below
// inode_count, the key of an empty inode NULL, each key bound as the key
// column's type with its doubled quotes undone. One savepoint holds the
// whole fill: a failure leaves no row of it. 0, the negative SQLCODE of
// the failing insert, or -7 when an inode or its key lies outside the
// mapped areas.
int PutInodeSHM2DB(CliContext* ctx, const ShmSegmentSet* set, const char* index_id);

// With a key value: makes (inode, key) the inode's one React row (a row
// of that inode is replaced), the key bound as the type its declaration
// names (none: VARCHAR). Without one: sets the key of that inode to NULL.
// 0 or the negative SQLCODE.
int PutInode2DB(CliContext* ctx, const char* index_id, long inode, const char* key_value,
                const char* key, const char* typedecl);

// The React rows of new inodes: with `replace` every row from inode
// `first` on is deleted first (the rows a pass that ended early left for
// inodes it never made); then the rows (first + i, key_values[i]) are
// inserted, the keys bound as for PutInode2DB. One savepoint holds it
// all: a failure leaves the table as it was. 0 or the negative SQLCODE.
int PutInodes2DB(CliContext* ctx, const char* index_id, uint32_t first,
                 const std::vector<std::string>& key_values, const char* key, const char* typedecl,
                 bool replace);

// Sets the key of every inode of `inodes` to NULL, a few hundred inodes
// per statement, in one savepoint. 0 or the negative SQLCODE.
int ClearInodes2DB(CliContext* ctx, const char* index_id, const std::vector<int64_t>& inodes,
                   const char* key);

// Refuses an identifier, key column name or type declaration (none: not
// checked) that cannot be written into a statement as it stands, the
// refusal recorded as the last SQL error: 0 or -104.
int checkStatementNames(const char* index_id, const char* key, const char* typedecl);

// Removes incremental update from an index: the log table and the four
// triggers (a missing one counts as dropped), then commit (rollback after
// a failure) and 'N' in character 1 of the super block's lmtflags. The
// index is incremental when the super block or the catalogue's flags
// (commandOptions.lmtflags, as getIdData read them) say so. 0, 3 (not incremental: nothing changed),
// -3 (no marker path) or the negative SQLCODE of the failing drop. The
// React table stays.
int dropIIUObjects(CliContext* ctx, const char* index_id);
// Drops the four triggers (DEL, UPDEF, UPDPK, INS), each whether or not
// one before it failed; a missing trigger counts as dropped. 0 or the
// first failure's negative SQLCODE.
int dropIIUTriggers(CliContext* ctx, const char* index_id);
// Drops KQ5QV.<name>, the name upper-cased in place: 0 or the negative
// SQLCODE.
int DropIIUTable(CliContext* ctx, char* name);

#endif  // KQ5_ADMIN_LOG_TABLES_H_
