/*
 * Looks up the React table of an index and finds the rows in it whose base row is gone.
 * CheckReactTable opens a statement of its own on the connection and hands it, by mode, to
 * FindReactTable, which asks the catalogue, or to DropDeletedRows, which joins the React table
 * with the base table and passes the inodes found to ClearInodes2DB. Index id, base table and key
 * column come from commandOptions, which must be filled first.
 */
#include "admin/react_table.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "admin/command_options.h"
#include "admin/incremental_update.h"
#include "admin/index_build.h"
#include "admin/log_tables.h"
#include "common/cli_statement.h"

namespace {

constexpr size_t kReactFetchSize = 50;
constexpr size_t kTablesSchemaSize = 30;
constexpr size_t kTablesNameSize = 128;

// Mode 1 on the statement: 1 when the catalogue lists the table.
int FindReactTable(CliContext* ctx, CliStatement& s, const std::string& react) {
  char schema[kTablesSchemaSize] = {0};
  char name[kTablesNameSize] = {0};
  SQLLEN ind[2] = {0, 0};
  int result = 0;
  // Names the CLI call made last, so that the one message at the end can tell which step failed.
  const char* step = "SQLTables";
  SQLRETURN rc = s.Tables("KQ5QV", react.c_str(), "TABLE");
  if (SQL_SUCCEEDED(rc)) {
    step = "SQLBindCol (SCHEMA)";
    rc = s.BindText(2, schema, sizeof schema, &ind[0]);
  }
  if (SQL_SUCCEEDED(rc)) {
    step = "SQLBindCol (TABLE)";
    rc = s.BindText(3, name, sizeof name, &ind[1]);
  }
  if (SQL_SUCCEEDED(rc)) {
    step = "SQLFetch";
    rc = s.Fetch();
  }
  // SQL_NO_DATA is not a success code, so a fetch without a row is traced as a missing table. A
  // CLI error returns 0 as well: the caller cannot tell the two apart.
  if (SQL_SUCCEEDED(rc)) {
    Trace("[CheckReactTable] Found Reactivation-Table %s.%s\n", schema, name);
    result = 1;
  } else if (rc == SQL_NO_DATA) {
    Trace("[CheckReactTable] Reactivation-Table %s not found\n", react.c_str());
  } else {
    std::printf("[CheckReactTable] (%s):\n", step);
    saveCliError(ctx->hdbc, s.handle());
  }
  s.Close();
  return result;
}

// Mode 2 on the statement.
void DropDeletedRows(CliContext* ctx, CliStatement& s, const std::string& react) {
  const CommandOptions& o = commandOptions;
  const char* key = o.columns[0];
  char sql[1024];
  // The outer join keeps React rows without a base row and gives them a NULL T key; the last
  // condition passes over rows already cleared. With base keys 1 and 3 and React keys 1, 2, 3 and
  // NULL, only the inode of key 2 is read.
  std::snprintf(sql, sizeof sql,
                "SELECT INODE_INX  FROM %s T RIGHT OUTER JOIN KQ5QV.%s R       ON T.%s = R.%s  WHERE T.%s IS "
                "NULL AND R.%s IS NOT NULL",
                o.qualified_table, react.c_str(), key, key, key, key);
  char inode[kReactFetchSize] = {0};
  SQLLEN ind = 0;
  SQLRETURN rc = s.ExecDirect(sql);
  if (SQL_SUCCEEDED(rc)) rc = s.BindText(1, inode, sizeof inode, &ind);
  // The inodes are read first: the React table is changed after its
  // cursor is closed.
  std::vector<int64_t> gone;
  while (SQL_SUCCEEDED(rc)) {
    rc = s.Fetch();
    if (SQL_SUCCEEDED(rc) && ind != SQL_NULL_DATA) gone.push_back(std::strtoll(inode, nullptr, 10));
  }
  // Only SQL_NO_DATA is the regular end of the loop. After an error the inodes read up to then are
  // still passed on.
  if (rc != SQL_NO_DATA) saveCliError(ctx->hdbc, s.handle());
  s.Close();
  // A few hundred inodes a statement, as the incremental pass clears them.
  ClearInodes2DB(ctx, o.index_id, gone, key);
}

}  // namespace

std::string ReactName() {
  char name[kIiuNameSize];
  iiuObjectName(name, commandOptions.index_id, kIiuReactTable);
  return name;
}

int CheckReactTable(CliContext* ctx, int mode) {
  std::string react = ReactName();
  CliStatement s(kModuleIdx);
  if (!CliGoesOn(s.Open(ctx->hdbc), ctx->hdbc, SQL_NULL_HSTMT, kModuleIdx)) return 0;
  if (mode == kReactExists) return FindReactTable(ctx, s, react);
  if (mode == kReactDropDeleted) DropDeletedRows(ctx, s, react);
  return 0;
}
