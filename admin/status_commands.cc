/*
 * Prints the two status reports: getStatus lists the indexes in the catalogue grouped by table,
 * getIndexStatus shows the definition of one index and then the state of its cache. Both connect
 * first and check that the catalogue exists before they read from it. The list goes through a
 * cursor with bound columns, while the single report prints what commandOptions holds after
 * getIdData. A result of 0 stands for failure.
 */
#include "admin/status_commands.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/catalog_lookups.h"
#include "admin/catalog_tables.h"
#include "admin/command_options.h"
#include "common/cli_statement.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"

namespace {

constexpr const char* kSelectIndexes =
    "SELECT RTRIM(TABSCHEMA), RTRIM(TABNAME), RTRIM(ID), RTRIM(COLNAMEINDEX) FROM KQ5QV.FPCOLUMN "
    "ORDER BY TABSCHEMA, TABNAME ";
// The name shown as the system's in the heading of GET STATUS.
constexpr const char* kSystemName = "KQ5 Lumisift";

// A column of GET STATUS: the catalogue column's width, its NUL and one
// byte more, so that nothing shown is cut.
struct Shown {
  char data[21];
  SQLLEN ind;
  // A fetch of NULL sets only the indicator, and data may still hold the previous row's value;
  // hence the test before it is shown.
  const char* text() const { return ind == SQL_NULL_DATA ? "" : data; }
};

// The lines "    %d.  = %s" of one list, numbered from `number`.
void printList(char* const* entries, int count, int number) {
  // A list ends at its first null or empty entry, so entries behind a gap would not be shown.
  for (int i = 0; i < count && entries[i] != nullptr && entries[i][0] != '\0'; ++i) {
    std::printf("    %d.  = %s\n", number + i, entries[i]);
  }
}

// The report of one list: its heading and lines, or the line saying it is
// empty.
void reportList(char* const* entries, int count, int number, int heading, int empty) {
  // The first entry alone decides between the list and the line for an empty one.
  if (count > 0 && entries[0] != nullptr && entries[0][0] != '\0') {
    printMsg(heading, kMsgNewlineAfter, nullptr);
    printList(entries, count, number);
  } else {
    printMsg(empty, kMsgNewlineAfter, nullptr);
  }
}

}  // namespace

int getStatus() {
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  if (!catalogExists(ctx)) {
    printMsg(kMsgNotEnabled, kMsgNewlineBoth, nullptr);
    cliDisconnect(ctx);
    return 1;
  }
  CliStatement s(ctx->hstmt, kModuleAdm);
  if (!s.Run(kSelectIndexes)) return 0;
  Shown schema{}, table{}, id{}, column{};
  Shown* columns[] = {&schema, &table, &id, &column};
  // CLI columns count from 1, in the order of the select list. The buffers are bound once and
  // refilled by each fetch, so they must live as long as the cursor.
  for (SQLUSMALLINT i = 0; i < 4; ++i) {
    if (!s.Ok(s.BindText(i + 1, columns[i]->data, sizeof(columns[i]->data), &columns[i]->ind))) return 0;
  }
  if (printMsgToken(kMsgStatusHeading, kMsgNewlineBoth, kSystemName) != 0) return 0;
  std::string last_schema, last_table;
  SQLRETURN rc;
  while (CliFetched(rc = s.Fetch())) {
    // The query's order brings the rows of a table together, so a change of either name starts a
    // new group: rows of T1, T1 and T2 in one schema give two headings.
    if (last_schema != schema.text() || last_table != table.text()) {
      printMsgWith(kMsgStatusTable, kMsgNewlineBefore, schema.text(), table.text(), 0);
      printMsg(kMsgStatusIdHeading, kMsgNewlineBefore, nullptr);
      std::printf("\t");
      printMsg(kMsgStatusColumnHeading, kMsgNewlineAfter, nullptr);
      std::printf("    ---------\t---------- \n");
      last_schema = schema.text();
      last_table = table.text();
    }
    std::printf("    %s  \t%s \n", id.text(), column.text());
  }
  if (rc != SQL_NO_DATA) {
    s.Ok(rc);
    return 0;
  }
  s.Close();
  // The bindings point to local variables of this function; they are dropped so that the statement
  // handle keeps no address of them after the return.
  s.FreeStmt(SQL_UNBIND);
  cliDisconnect(ctx);
  // SQL_NO_DATA is 100, thus non-zero: reading to the end of the list counts as success, also when
  // it holds no index.
  return SQL_NO_DATA;
}

int getIndexStatus() {
  const CommandOptions& o = commandOptions;
  CliContext* ctx = ConnectCommand();
  if (ctx == nullptr) return 0;
  int failure = 0;
  // Each check relies on the one before it: the index is looked up only in a catalogue that
  // exists, its data read only for a known id. The first failure alone is reported.
  if (!catalogExists(ctx)) {
    failure = kMsgNotEnabled;
  } else if (indexIdExists(ctx) == 0) {
    failure = kMsgIndexNotInCatalog;
  } else if (getIdData(ctx) == 0) {
    failure = kMsgDefinitionUnread;
  }
  if (failure != 0) {
    printMsgToken(failure, kMsgNewlineBoth, failure == kMsgIndexNotInCatalog ? o.index_id : nullptr);
    cliDisconnect(ctx);
    return 0;
  }
  if (printMsgToken(kMsgIndexHeading, kMsgNewlineBoth, o.index_id) != 0) {
    cliDisconnect(ctx);
    return 0;
  }
  printMsgToken(kMsgIndexTable, kMsgNewlineBoth, o.qualified_table);
  printMsgToken(kMsgIndexTextColumn, kMsgNewlineAfter, o.text_column);
  printMsgToken(kMsgIndexDirectory, kMsgNewlineAfter, o.index_dir);
  printMsgToken(kMsgIndexTempDirectory, kMsgNewlineAfter, o.temp_dir);
  printMsgToken(kMsgIndexKeyColumn, kMsgNewlineAfter, o.columns[0]);
  printMsgToken(kMsgIndexOrderBy, kMsgNewlineAfter, o.order_by);
  // Slot 0 is the key column, shown above, so the cached columns start at slot 1 and the count is
  // one less. columns[1] is printed as number 1.
  reportList(o.columns + 1, kMaxColumns - 1, 1, kMsgIndexCachedColumns, kMsgIndexNoCachedColumns);
  reportList(o.numeric_columns, kMaxNumericColumns, 1, kMsgIndexNumericColumns,
             kMsgIndexNoNumericColumns);
  reportList(o.tags, kMaxTags, 1, kMsgIndexTags, kMsgIndexNoTags);
  // The state of its cache; a missing cache is reported there (7221).
  shm_status(o.marker_path);
  cliDisconnect(ctx);
  // The result is 1 whatever shm_status finds, since a missing cache does not make the report
  // fail.
  return 1;
}
