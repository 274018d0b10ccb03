// The database part of qvupd720: package binds, the position columns of the
// catalogue, the procedure registrations and the numbering of an index's
// catalogue rows.
#include "tools/qvupd720/catalogue_migration.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/path.h"
#include "common/text_format.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/sqlca.h"
#include "tools/qvupd720/mig_statement.h"

namespace {

// Qualifies the catalogue tables in the statements built here, so they are found whatever default
// schema the connected user has. The procedure texts below carry no schema.
constexpr char kSchema[] = "KQ5QV";

// The catalogue tables whose rows carry a position, in the order every
// step visits them.
struct AdminTable {
  const char* table;
  // Read along with the row identity, but used in the update traces only; the row to update is
  // found by its identity.
  const char* key_column;
  // Added by alter_admin_tables with the value 0, then set to 1, 2, 3, ... by RenumberTable.
  const char* position_column;
};
// Both alter_admin_tables and renumber_admin_tables walk this list, so an entry gets its column
// and its numbers from the same row. The reads filter on ID, so a table listed here must have that
// column as well.
constexpr AdminTable kAdminTables[] = {
    {"FPMEMORY", "COLNAME", "COLID"},
    {"FPNUMBER", "COLNAME", "COLID"},
    {"FPTAGS", "TAG", "TAGID"},
};

// The two packages, under bnd/ of the installation; the bind message file
// under the home directory (or "."). Each path holds at most 255
// characters.
constexpr const char* kBindFiles[] = {"qtsfpssp.bnd", "qtsfpiiu.bnd"};
constexpr char kBindDir[] = "bnd";
constexpr char kBindMessageFile[] = "bnd.msg";
// 255 characters and the NUL: BindPath accepts a length of 255 and refuses 256.
constexpr size_t kBindPathSize = 256;
constexpr uint32_t kBindOptionType = 27;

// The six search procedures: the drop and the create of each, the create
// formatted with the search-term length.
constexpr int kSearchTermLength = 32000;
struct Procedure {
  // Goes into traces and error texts only; the two statements spell the name out themselves, so
  // the three must agree.
  const char* name;
  const char* drop;
  // A format with one %d, the length of searchTerm: with 32000 it gives "in searchTerm
  // varchar(32000)". A further percent sign in the text would be read as a conversion.
  const char* create;
};
constexpr Procedure kProcedures[] = {
    {"textSearch", "DROP PROCEDURE textSearch",
     "CREATE PROCEDURE textSearch (out totalDocs integer, in searchTerm varchar(%d), in "
     "maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in "
     "maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in "
     "tmp_directory  char(100), in sqlStatement  varchar(500), in dataSource integer, out "
     "wordCounts char(250)) SPECIFIC TEXTSEARCH        RESULT SETS 1        LANGUAGE C        "
     "PARAMETER STYLE KQ5DARI FENCED        EXTERNAL NAME 'qtsfpssp!textSearch' "},
    {"textSearch_t", "DROP PROCEDURE textSearch_t",
     "CREATE PROCEDURE textSearch_t (out totalDocs integer, in searchTerm varchar(%d), in "
     "maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in "
     "maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in "
     "tmp_directory        char(100), in sqlStatement  varchar(500), in dataSource integer, out "
     "wordCounts char(250)) SPECIFIC TEXTSEARCH_T        RESULT SETS 1        LANGUAGE C        "
     "PARAMETER STYLE KQ5DARI FENCED       EXTERNAL NAME 'qtsfpssp!textSearch_t' "},
    {"textSearch_r", "DROP PROCEDURE textSearch_r",
     "CREATE PROCEDURE textSearch_r (out totalDocs integer, in searchTerm varchar(%d), in "
     "maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in "
     "maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in "
     "tmp_directory  char(100), in sqlStatement  varchar(500), in rankOper integer, in "
     "dataSource integer, out wordCounts char(250)) SPECIFIC TEXTSEARCH_R        RESULT SETS 1  "
     "      LANGUAGE C        PARAMETER STYLE KQ5DARI FENCED        EXTERNAL NAME "
     "'qtsfpssp!textSearch_r' "},
    {"textSearch_rt", "DROP PROCEDURE textSearch_rt",
     "CREATE PROCEDURE textSearch_rt (out totalDocs integer, in searchTerm varchar(%d), in "
     "maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in "
     "maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in "
     "tmp_directory        char(100), in sqlStatement  varchar(500), in rankOper integer, in "
     "dataSource integer, out wordCounts char(250)) SPECIFIC TEXTSEARCH_RT        RESULT SETS 1 "
     "       LANGUAGE C        PARAMETER STYLE KQ5DARI FENCED       EXTERNAL NAME "
     "'qtsfpssp!textSearch_rt' "},
    {"textSearch_u", "DROP PROCEDURE textSearch_u",
     "CREATE PROCEDURE textSearch_u (out totalDocs integer, in searchTerm varchar(%d), in "
     "maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in "
     "maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in "
     "tmp_directory        char(100), in sqlStatement  varchar(500), in rankOper integer, in "
     "dataSource integer, in userInfo varchar(1024), out wordCounts char(250)) SPECIFIC "
     "TEXTSEARCH_U        RESULT SETS 1        LANGUAGE C        PARAMETER STYLE KQ5DARI FENCED "
     "      EXTERNAL NAME 'qtsfpssp!textSearch_u' "},
    {"textSearch_ut", "DROP PROCEDURE textSearch_ut",
     "CREATE PROCEDURE textSearch_ut (out totalDocs integer, in searchTerm varchar(%d), in "
     "maxHitCount integer, in maxIntermHitCount integer, in startRowNum integer, in "
     "maxRowsToReturn integer, in indexname char(50),  in index_directory char(100), in "
     "tmp_directory        char(100), in sqlStatement  varchar(500), in rankOper integer, in "
     "dataSource integer, in userInfo varchar(1024), out wordCounts char(250)) SPECIFIC "
     "TEXTSEARCH_UT        RESULT SETS 1        LANGUAGE C        PARAMETER STYLE KQ5DARI "
     "FENCED       EXTERNAL NAME 'qtsfpssp!textSearch_ut' "},
};

// Column buffers of the numbering: the row key (COLNAME VARCHAR(256), TAG
// CHAR(31)) and the row identity as text; the cursor's name.
constexpr SQLLEN kRowKeySize = 259;
// An identity that doesn't fit is cut short by the fetch, and ReadRows treats that as a failure,
// so no update runs with half an identity.
constexpr SQLLEN kRowIdentitySize = 64;
constexpr SQLSMALLINT kCursorNameSize = 128;

// dir joined with name, whatever its length (for the messages); fits is
// false when the path is longer than a bind path may be.
std::string BindPath(const char* dir, const char* name, bool* fits) {
  // fits can be cleared here but is not set to true, so the caller starts it. That lets
  // bind_packages carry the answer for the directory on to each file in it.
  char path[PATH_MAX];
  if (!joinPath(path, sizeof path, dir, name)) {
    *fits = false;
    // The joined buffer can't be used when joinPath fails, so the path is put together again as a
    // string; traces and errors then still show it in full.
    return std::string(dir) + kPathSepStr + name;
  }
  *fits = *fits && std::strlen(path) < kBindPathSize;
  return path;
}

// The numbering of one table as one transaction on the connection, which
// otherwise commits automatically: rolled back unless committed, automatic
// commit restored on every way out.
class TableTransaction {
 public:
  // Changes nothing on the connection; the transaction starts with Begin.
  explicit TableTransaction(MIG_CONTEXT* ctx) : ctx_(ctx) {}
  ~TableTransaction() {
    // The rollback has to come before automatic commit is switched on, because switching it on
    // commits whatever is still open.
    if (begun_ && !committed_) kq5::SQLTransact(ctx_->henv, Mig().hdbc, SQL_ROLLBACK);
    // Needed after a commit too, since the statements outside the numbering rely on automatic
    // commit. The results of both calls are dropped: this often runs while a MIG_ERROR is on its
    // way, and recording a new failure would replace the diagnostics that belong to it.
    if (begun_) kq5::SQLSetConnectOption(Mig().hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_ON);
  }
  // A copy would end the same transaction a second time.
  TableTransaction(const TableTransaction&) = delete;
  TableTransaction& operator=(const TableTransaction&) = delete;

  SQLRETURN Begin() {
    SQLRETURN rc = kq5::SQLSetConnectOption(Mig().hdbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF);
    // When switching automatic commit off fails, begun_ stays false and the destructor leaves the
    // connection alone.
    begun_ = SQL_SUCCEEDED(rc);
    return rc;
  }
  SQLRETURN Commit() {
    SQLRETURN rc = kq5::SQLTransact(ctx_->henv, Mig().hdbc, SQL_COMMIT);
    // The same test as RenumberTable applies to the result: with anything but SQL_SUCCESS the
    // destructor still sends a rollback.
    committed_ = rc == SQL_SUCCESS;
    return rc;
  }

 private:
  MIG_CONTEXT* ctx_;
  bool begun_ = false;
  bool committed_ = false;
};

// Holds copies, because each fetch writes into the same two buffers.
struct RowRead {
  // The text of the dialect's select item, handed back unchanged as the parameter of its
  // condition.
  std::string identity;
  // Empty when the column is NULL.
  std::string key;
};

// Steps 2.1 to 2.4 of the numbering, and the rest of the fetch loop's
// reads: each row's identity and key, in cursor order.
std::vector<RowRead> ReadRows(MIG_CONTEXT* ctx, const AdminTable& t, const kq5::RowIdentity& row_id,
                              std::string* cursor_name) {
  const char* id = ctx->index_name.c_str();
  CliStatement s(ctx->hstmt, kMigModule);
  StatementReset reset(s);
  SQLRETURN rc = SQL_SUCCESS;
  // The missing row identity is posted as a diagnostic on the statement, so check_cli_result finds
  // it there just as it finds a driver's error. SQL_ERROR then skips the bind and the execution
  // below.
  if (row_id.select_item[0] == '\0') {
    kq5::PostDiagnostic(ctx->hstmt, "HYC00", kq5::kSqlcodeFailed,
                        "The database offers no row identity for the numbering");
    rc = SQL_ERROR;
  }
  // Parameters are bound by address and read at execution, so this length and the name must live
  // until ExecDirect has run.
  SQLLEN id_len = SQL_NTS;
  if (SQL_SUCCEEDED(rc)) {
    rc = s.BindTextParameter(1, SQL_VARCHAR, ctx->index_name.size(), const_cast<char*>(id), &id_len);
  }
  // For FPTAGS this reads "SELECT <identity>, TAG FROM KQ5QV.FPTAGS WHERE ID = ? FOR UPDATE".
  // There is no ORDER BY: the order in which the database returns the rows becomes their
  // numbering.
  std::string select = FormatText("SELECT %s, %s FROM %s.%s WHERE ID = ? FOR UPDATE",
                              row_id.select_item, t.key_column, kSchema, t.table);
  if (SQL_SUCCEEDED(rc)) rc = s.ExecDirect(select);
  if (!SQL_SUCCEEDED(rc)) {
    // Has to run before the raise: it stores the SQLCODE, SQLSTATE and message that report_error
    // later prints for this code. The same pair of calls follows each failing step below.
    check_cli_result(ctx, rc, ctx->hstmt);
    RaiseMigError(kMigCliError, "reading admin-table %s.%s", kSchema, t.table);
  }
  char identity[kRowIdentitySize] = {0};
  char key[kRowKeySize] = {0};
  // The fetch sets these for each row; SQL_NULL_DATA in key_len is the sign of a NULL key.
  SQLLEN identity_len = 0, key_len = 0;
  rc = s.BindText(1, identity, kRowIdentitySize, &identity_len);
  if (SQL_SUCCEEDED(rc)) rc = s.BindText(2, key, kRowKeySize, &key_len);
  if (!SQL_SUCCEEDED(rc)) {
    check_cli_result(ctx, rc, ctx->hstmt);
    RaiseMigError(kMigCliError, "Binding column %s of table %s.%s", t.key_column, kSchema,
                  t.table);
  }
  char cursor[kCursorNameSize] = {0};
  SQLSMALLINT cursor_len = 0;
  // The name serves the traced "WHERE CURRENT OF" statement only, yet a failure to get it still
  // ends the run.
  rc = s.CursorName(cursor, kCursorNameSize, &cursor_len);
  if (!SQL_SUCCEEDED(rc)) {
    check_cli_result(ctx, rc, ctx->hstmt);
    RaiseMigError(kMigCliError, "getting cursor-name");
  }
  *cursor_name = cursor;
  std::vector<RowRead> rows;
  rc = s.Fetch();
  MigTrace("TRACE: Cursor-Name: %s\n", cursor_name->c_str());
  if (rc == SQL_NO_DATA) MigTrace("TRACE: No entries found\n");
  while (rc == SQL_SUCCESS) {
    // The key buffer is not looked at for a NULL, since it may still hold the previous row's text.
    rows.push_back(RowRead{identity, key_len == SQL_NULL_DATA ? "" : key});
    rc = s.Fetch();
  }
  // A fetch that gives a row cut short (success with information) ends
  // the loop as a failure, like any other result but "no more rows".
  if (rc != SQL_NO_DATA) {
    check_cli_result(ctx, rc, ctx->hstmt);
    RaiseMigError(kMigCliError, "updating admin-table %s.%s", kSchema, t.table);
  }
  // The whole result is in memory before the first update, so the updates can't change what this
  // cursor returns. An index without rows gives an empty vector.
  return rows;
}

// Step 2 of the numbering for one table: the rows read, then numbered by
// their identity, in one transaction.
void RenumberTable(MIG_CONTEXT* ctx, const AdminTable& t, CliStatement& update) {
  // The select item and the condition come as a pair from the dialect: what the first one reads is
  // what the second one compares with.
  kq5::RowIdentity row_id = kq5::RowIdentityOf(kq5::ConnectionDialect(Mig().hdbc));
  MigTrace("TRACE: Reading entries from Table %s.%s\n", kSchema, t.table);
  // Shows the identifier in place; the statement that runs has a parameter marker there.
  MigTraceStatement(FormatText("SELECT %s FROM %s.%s WHERE ID = '%s' FOR UPDATE", t.key_column,
                           kSchema, t.table, ctx->index_name.c_str()));
  // Must exist before the rows are read, so that the FOR UPDATE read and the updates belong to one
  // transaction. Each raise below leaves through its destructor, which undoes the table's numbers.
  TableTransaction transaction(ctx);
  SQLRETURN rc = transaction.Begin();
  if (!SQL_SUCCEEDED(rc)) {
    // No statement has failed here, so the null handle makes the lookup ask the connection.
    check_cli_result(ctx, rc, SQL_NULL_HSTMT);
    RaiseMigError(kMigCliError, "reading admin-table %s.%s", kSchema, t.table);
  }
  std::string cursor_name;
  std::vector<RowRead> rows = ReadRows(ctx, t, row_id, &cursor_name);

  // The same text serves each row: the first marker takes the number, the second, inside the
  // condition, the identity.
  std::string sql = FormatText("UPDATE %s.%s SET %s = ? WHERE %s", kSchema, t.table,
                           t.position_column, row_id.condition);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Positions start at 1: rows[0] gets 1 and rows[2] gets 3. A 0 thus remains the value of a row
    // that was not numbered.
    SQLINTEGER number = static_cast<SQLINTEGER>(i + 1);
    MigTrace("TRACE: Updating Table %s.%s, column-index: %d, -name: %s \n", kSchema, t.table,
             static_cast<int>(number), rows[i].key.c_str());
    MigTraceStatement(FormatText("UPDATE %s.%s SET %s = %d WHERE CURRENT OF %s", kSchema, t.table,
                             t.position_column, static_cast<int>(number), cursor_name.c_str()));
    // number, its length and the identity's length are new variables on each pass, and parameters
    // are bound by address, so the bindings are made afresh for each row.
    StatementReset reset(update);
    SQLLEN number_len = 0, row_len = SQL_NTS;
    rc = update.BindParameter(1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &number, 0, &number_len);
    if (SQL_SUCCEEDED(rc)) {
      rc = update.BindTextParameter(2, SQL_VARCHAR, rows[i].identity.size(), const_cast<char*>(rows[i].identity.c_str()),
                                    &row_len);
    }
    if (SQL_SUCCEEDED(rc)) rc = update.ExecDirect(sql);
    // An update that finds no row ends the loop as "no more rows" does.
    if (rc == SQL_NO_DATA) break;
    // Stricter than the binds above: success with information fails here as well.
    if (rc != SQL_SUCCESS) {
      check_cli_result(ctx, rc, update.handle());
      RaiseMigError(kMigCliError, "updating admin-table %s.%s", kSchema, t.table);
    }
  }
  // Reached after the break too. If the second of three updates finds no row, number 1 is
  // committed and the third row keeps the value it had. With no rows at all, an empty transaction
  // is committed.
  rc = transaction.Commit();
  if (rc != SQL_SUCCESS) {
    check_cli_result(ctx, rc, SQL_NULL_HSTMT);
    RaiseMigError(kMigCliError, "updating admin-table %s.%s", kSchema, t.table);
  }
}

}  // namespace

// Binds the packages in list order and stops at the first that gives a nonzero SQLCODE; warnings,
// which are positive, count as well. Packages bound before that stay bound.
void bind_packages(MIG_CONTEXT* ctx) {
  const char* database = ctx->options->database.c_str();
  std::printf("Binding new packages to database %s.\n", database);
  // Without the variable the message file becomes bnd.msg in the current directory.
  const char* home = std::getenv(kHomeDirVariable);
  bool message_fits = true;
  std::string message_file = BindPath(home != nullptr ? home : ".", kBindMessageFile, &message_fits);
  bool dir_fits = true;
  std::string bind_dir = BindPath(ctx->install_path.c_str(), kBindDir, &dir_fits);
  // The option list: 2 entries allocated, 2 used, each type 27 with value 0.
  struct {
    kq5::BindOptions head;
    // The second entry of the option list. BindPackage gets the address of head, whose counts say
    // 2, so this member must directly follow the one entry that head holds itself.
    kq5::BindOption more;
  } options = {{2, 2, {{kBindOptionType, 0}}}, {kBindOptionType, 0}};
  const char* test_code = std::getenv(kTestBindSqlcodeVariable);
  for (const char* name : kBindFiles) {
    // Starts again from the directory's answer for each file, so one overlong file name doesn't
    // count against the next.
    bool fits = dir_fits;
    std::string bind_file = BindPath(bind_dir.c_str(), name, &fits);
    MigTrace("TRACE: Binding file %s to Database %s.\n", bind_file.c_str(), database);
    kq5::sqlca ca;
    if (!fits) {
      // Paths that are too long are put into an SQLCA instead of being raised here, so they take
      // the same way through check_sqlca and the error report as a failed bind.
      kq5::SetSqlca(&ca, kq5::kSqlcodeBindFileMissing, "58031",
                    "The bind file name is longer than 255 characters");
    } else if (!message_fits) {
      kq5::SetSqlca(&ca, kq5::kSqlcodeMessageFile, "58032",
                    "The bind message file name is longer than 255 characters");
    } else {
      kq5::BindPackage(Mig().hdbc, bind_file.c_str(), message_file.c_str(), &options.head, &ca);
      // A setting that isn't a number reads as 0 and leaves the result alone, and a bind that
      // failed keeps its own SQLCODE.
      if (ca.sqlcode == 0 && test_code != nullptr && std::atoi(test_code) != 0) {
        kq5::SetSqlca(&ca, std::atoi(test_code), "01000", "Test warning of the bind");
      }
    }
    if (check_sqlca(&ca) != 0) {
      RaiseMigError(kMigBindError, "Binding %s to database %s", bind_file.c_str(), database);
    }
  }
}

// Asks the database's catalogue on a statement handle of its own, so ctx->hstmt stays free for the
// caller's ALTER TABLE. Failing to open the handle or to start the query raises -3.
bool column_exists(MIG_CONTEXT* ctx, const char* schema, const char* table, const char* column) {
  CliStatement h(kMigModule);
  SQLRETURN rc = h.Open(Mig().hdbc);
  if (rc != SQL_SUCCESS) {
    // The handle was not opened, so the diagnostics are looked up on the connection.
    check_cli_result(ctx, rc, SQL_NULL_HSTMT);
    RaiseMigError(kMigCliError, "calling SQLColumns()");
  }
  rc = h.Columns(schema, table, column);
  if (rc != SQL_SUCCESS) {
    check_cli_result(ctx, rc, h.handle());
    RaiseMigError(kMigCliError, "calling SQLColumns()");
  }
  // One row is enough, and its content is not read.
  bool exists = h.Fetch() == SQL_SUCCESS;
  h.Close();
  if (exists) {
    MigTrace("TRACE: Column %s found in %s.%s\n", column, schema, table);
  } else {
    MigTrace("TRACE: Column %s NOT found in %s.%s\n", column, schema, table);
  }
  return exists;
}

// The check before each ALTER TABLE lets the tool run again on a database it has partly migrated:
// tables that have their column are skipped. With automatic commit each ALTER stands by itself, so
// a failure on FPNUMBER leaves FPMEMORY changed.
void alter_admin_tables(MIG_CONTEXT* ctx) {
  std::printf("Altering Admin-Tables\n");
  for (const AdminTable& t : kAdminTables) {
    if (column_exists(ctx, kSchema, t.table, t.position_column)) {
      MigTrace("TRACE: Column %s already existing in Table %s.%s\n", t.position_column, kSchema,
               t.table);
      continue;
    }
    // Rows already in the table need a value for a NOT NULL column; they get 0 until
    // renumber_admin_tables reaches their index.
    std::string sql = FormatText("ALTER TABLE %s.%s ADD COLUMN %s INTEGER NOT NULL DEFAULT 0",
                             kSchema, t.table, t.position_column);
    MigTrace("TRACE: Altering Table %s.%s adding column %s\n", kSchema, t.table,
             t.position_column);
    MigTraceStatement(sql);
    SQLRETURN rc = CliStatement(ctx->hstmt, kMigModule).ExecDirect(sql);
    if (rc != SQL_SUCCESS) {
      check_cli_result(ctx, rc, ctx->hstmt);
      RaiseMigError(kMigCliError, "Altering admin-table %s.%s", kSchema, t.table);
    }
  }
}

// Runs one drop or create on the shared statement. The undefined-name SQLCODE is let through, so
// dropping a procedure the database doesn't have is no error.
void exec_procedure_statement(MIG_CONTEXT* ctx, const char* statement, const char* name,
                              const char* action) {
  MigTrace("TRACE: %s Stored Procedure %s.\n", action, name);
  MigTraceStatement(statement);
  CliStatement s(ctx->hstmt, kMigModule);
  SQLRETURN rc = s.ExecDirect(statement);
  if (rc == SQL_SUCCESS) return;
  // Comes before Close, while the statement still holds its diagnostics, and fills the SQLCODE
  // tested below.
  check_cli_result(ctx, rc, ctx->hstmt);
  s.Close();
  if (Mig().last.sqlcode == kq5::kSqlcodeUndefinedName) {
    MigTrace("TRACE: Stored Procedure %s not found.\n", name);
    return;
  }
  RaiseMigError(kMigCliError, "%s Stored Procedure %s", action, name);
}

// Drops the whole set before creating the first one. Automatic commit makes each statement final,
// so an error in between leaves the procedures dropped so far missing until a later run creates
// them.
void install_procedures(MIG_CONTEXT* ctx) {
  std::printf("Installing new Stored Procedures to database %s.\n",
              ctx->options->database.c_str());
  for (const Procedure& p : kProcedures) exec_procedure_statement(ctx, p.drop, p.name, "Dropping");
  for (const Procedure& p : kProcedures) {
    std::string create = FormatText(p.create, kSearchTermLength);
    exec_procedure_statement(ctx, create.c_str(), p.name, "Installing");
  }
}

// Expects get_index_info to have set the index name and alter_admin_tables to have added the
// columns. Each table is a transaction of its own: if FPTAGS fails, the numbers of FPMEMORY and
// FPNUMBER stay. A repeated run numbers from 1 again.
void renumber_admin_tables(MIG_CONTEXT* ctx) {
  std::printf("Updating Admin-Tables for Index %s\n", ctx->index_name.c_str());
  // One handle serves the updates of the three tables. It is separate from ctx->hstmt, on which
  // ReadRows runs its cursor.
  CliStatement update(kMigModule);
  SQLRETURN rc = update.Open(Mig().hdbc);
  if (rc != SQL_SUCCESS) {
    check_cli_result(ctx, rc, SQL_NULL_HSTMT);
    RaiseMigError(kMigCliError, "Allocating a statement handle.");
  }
  for (const AdminTable& t : kAdminTables) RenumberTable(ctx, t, update);
}
