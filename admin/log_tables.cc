#include "admin/log_tables.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "admin/command_options.h"
#include "admin/incremental_pass.h"
#include "admin/incremental_update.h"
#include "common/cli_statement.h"
#include "common/cli_trace.h"
#include "common/identifier.h"
#include "common/open_cache.h"
#include "common/shm_segments.h"
#include "common/text_format.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/dialect.h"
#include "platform/kq5/esql.h"
#include "platform/named/named.h"

namespace {

// Characters of the id in a table name and in a trigger name.
constexpr int kLogIdChars = 117;
constexpr int kReactIdChars = 119;
constexpr int kShortTriggerIdChars = 14;  // _INS, _DEL
constexpr int kLongTriggerIdChars = 12;   // _UPDEF, _UPDPK

// The SEQ column of the log table: the database's own identity column.
constexpr const char* kLogSeqColumn = ",SEQ        BIGINT    NOT NULL GENERATED ALWAYS AS IDENTITY";

constexpr const char* kStatementSavepoint[] = {
    "SAVEPOINT KQ5QVSTMT", "ROLLBACK TO SAVEPOINT KQ5QVSTMT", "RELEASE SAVEPOINT KQ5QVSTMT"};
constexpr const char* kSetupSavepoint[] = {"SAVEPOINT KQ5QVIIU", "ROLLBACK TO SAVEPOINT KQ5QVIIU",
                                           "RELEASE SAVEPOINT KQ5QVIIU"};
constexpr const char* kReactSavepoint[] = {
    "SAVEPOINT KQ5QVREACT", "ROLLBACK TO SAVEPOINT KQ5QVREACT", "RELEASE SAVEPOINT KQ5QVREACT"};

// The rows of one statement of the React fill: a full block goes as one
// INSERT of that many rows (prepared once in slot kEsqlReactBlock), what is
// left as a parameter array of the one-row INSERT. A driver that runs a
// parameter array row by row (SQLite's prepares each row anew) thus sees a
// statement per block.
constexpr size_t kReactBlockRows = 100;
constexpr int kEsqlReactBlock = 8;

// The SQLCODE of a name refused before anything is sent.
constexpr int32_t kRefusedName = kq5::kSqlcodeSyntax;

// Widths of the SQLColumns result read for the update column list.
constexpr SQLLEN kColumnNameWidth = 256;
constexpr SQLUSMALLINT kColumnsNameColumn = 4;


// Runs one statement on a statement handle of its own: 0 (also for a
// warning or no data) or the negative SQLCODE, recorded with saveCliError
// when `record` is set.
int execStatement(CliContext* ctx, const std::string& sql, bool record = true) {
  CliStatement h(kModuleIiu);
  SQLRETURN rc = h.Open(ctx->hdbc);
  if (!SQL_SUCCEEDED(rc)) {
    if (record) saveCliError(ctx->hdbc, SQL_NULL_HSTMT);
    return kq5::kSqlcodeFailed;
  }
  int result = 0;
  rc = h.ExecDirect(sql);
  if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
    result = kq5::kSqlcodeFailed;
    if (record) {
      saveCliError(ctx->hdbc, h.handle());
      if (lastSqlError().sqlcode < 0) result = lastSqlError().sqlcode;
    }
  }
  h.Drop();
  return result;
}

// Runs `body` inside the savepoint of `names` (set, roll back to, release):
// a failure of the body (a negative result) undoes what it did and nothing
// before it. The body's result, or the savepoint's failure.
template <typename Body>
int inSavepoint(CliContext* ctx, const char* const (&names)[3], Body body) {
  int rc = execStatement(ctx, names[0]);
  if (rc != 0) return rc;
  rc = body();
  if (rc < 0) execStatement(ctx, names[1], false);
  execStatement(ctx, names[2], false);
  return rc;
}

int execUndoable(CliContext* ctx, const std::string& sql) {
  return inSavepoint(ctx, kStatementSavepoint, [&] { return execStatement(ctx, sql); });
}

// Records the refusal of a name that is to be written into a statement.
int refuseName(const char* what, const char* name) {
  kq5::sqlca ca;
  std::string text =
      std::string("The ") + what + " '" + name + "' cannot be written into a statement";
  kq5::SetSqlca(&ca, kRefusedName, "42601", text.c_str());
  saveSqlcaError(&ca);
  return kRefusedName;
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         c == '@';
}

// A column name, or a table name with its schema, as statements carry
// them: name characters (and one '.' between two names for a table).
bool plainName(const char* s, bool qualified) {
  if (s == nullptr || *s == '\0') return false;
  int dots = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p == '.' && qualified && p != s && p[1] != '\0' && ++dots == 1) continue;
    if (!isNameChar(*p)) return false;
  }
  return true;
}

// A table with its schema as the program writes a name the database
// stores in mixed case (kq5::StoredName): exactly that form, so that a
// delimited part carries every quote doubled.
bool storedTableName(const char* s) {
  std::string schema, table;
  if (s == nullptr || !kq5::SplitQualifiedName(s, &schema, &table)) return false;
  // Each part plain (upper case) or delimited as StoredName writes it.
  auto forms = [](const std::string& name) {
    std::vector<std::string> out = {kq5::StoredName(kq5::Dialect::kPostgres, name)};
    if (plainName(name.c_str(), false)) out.push_back(name);
    return out;
  };
  for (const std::string& a : forms(schema)) {
    for (const std::string& b : forms(table)) {
      if (a + "." + b == s) return true;
    }
  }
  return false;
}

// A type declaration: a type name, optionally with "(n)" or "(p,s)" and
// further words (FOR BIT DATA).
bool plainTypeDecl(const char* s) {
  if (s == nullptr || *s == '\0') return false;
  for (const char* p = s; *p != '\0'; ++p) {
    if (!isNameChar(*p) && *p != '(' && *p != ')' && *p != ',' && *p != ' ') return false;
  }
  return true;
}

// The identifier names tables and triggers.
int checkId(const char* index_id) {
  return plainName(index_id, false)
             ? 0
             : refuseName("index identifier", index_id == nullptr ? "" : index_id);
}

int checkNames(const char* key, const char* typedecl) {
  if (!plainName(key, false)) return refuseName("key column", key == nullptr ? "" : key);
  if (typedecl != nullptr && !plainTypeDecl(typedecl))
    return refuseName("type declaration", typedecl);
  return 0;
}

// The type name of a declaration as the React statements take it: cut
// before the first '(' and before the first lower-case letter.
std::string reactTypeName(const char* typedecl) {
  std::string t;
  for (const char* p = typedecl;
       p != nullptr && *p != '\0' && *p != '(' && !std::islower(static_cast<unsigned char>(*p));
       ++p) {
    t.push_back(*p);
  }
  return t;
}

// How a key is bound: the host-variable type of its declared type.
int16_t keyHostVarType(const char* typedecl) {
  std::string t = kq5::NormalizeTypeName(reactTypeName(typedecl));
  struct Row {
    const char* name;
    int16_t type;
  };
  static constexpr Row kRows[] = {
      {"CHAR", kq5::kSqlTypeChar},           {"VARCHAR", kq5::kSqlTypeVarchar},
      {"SMALLINT", kq5::kSqlTypeSmallint},   {"INTEGER", kq5::kSqlTypeInteger},
      {"BIGINT", kq5::kSqlTypeBigint},       {"DECIMAL", kq5::kSqlTypeDecimal},
      {"NUMERIC", kq5::kSqlTypeDecimal},     {"DEC", kq5::kSqlTypeDecimal},
      {"DOUBLE", kq5::kSqlTypeDouble},       {"REAL", kq5::kSqlTypeDouble},
      {"DATE", kq5::kSqlTypeDate},           {"TIME", kq5::kSqlTypeTime},
      {"TIMESTAMP", kq5::kSqlTypeTimestamp},
  };
  for (const Row& r : kRows) {
    if (t == r.name) return r.type;
  }
  return kq5::kSqlTypeVarchar;
}

// One key as an input host variable of its type; a text that is no number
// of a numeric type is bound as text (the database then refuses it).
struct KeyParam {
  std::string text;
  int16_t small = 0;
  int32_t integer = 0;
  int64_t big = 0;
  double real = 0;
  int16_t indicator = 0;

  kq5::InVar Bind(int16_t type, const char* value) {
    indicator = value == nullptr ? kq5::kSqlIndNull : 0;
    text = value == nullptr ? "" : value;
    const char* s = text.c_str();
    char* end = nullptr;
    errno = 0;
    switch (type) {
      case kq5::kSqlTypeSmallint:
      case kq5::kSqlTypeInteger:
      case kq5::kSqlTypeBigint: {
        long long v = std::strtoll(s, &end, 10);
        if (value == nullptr || end == s || *end != '\0' || errno != 0) break;
        if (type == kq5::kSqlTypeBigint) return {type, &(big = v), 0, &indicator};
        if (type == kq5::kSqlTypeInteger && v >= INT32_MIN && v <= INT32_MAX)
          return {type, &(integer = static_cast<int32_t>(v)), 0, &indicator};
        if (type == kq5::kSqlTypeSmallint && v >= INT16_MIN && v <= INT16_MAX)
          return {type, &(small = static_cast<int16_t>(v)), 0, &indicator};
        break;
      }
      case kq5::kSqlTypeDouble:
        real = std::strtod(s, &end);
        if (value == nullptr || end == s || *end != '\0' || errno != 0) break;
        return {type, &real, 0, &indicator};
      default:
        return {type, s, SQL_NTS, &indicator};
    }
    if (value == nullptr) return {type, nullptr, 0, &indicator};
    return {kq5::kSqlTypeVarchar, s, SQL_NTS, &indicator};
  }
};

// Prepares the React statement in its slot: 0 or the negative SQLCODE.
int prepareReact(CliContext* ctx, const std::string& sql) {
  kq5::sqlca ca;
  kq5::EsqlPrepare(ctx->hdbc, kEsqlReactRow, sql.c_str(), &ca);
  if (ca.sqlcode < 0) {
    saveSqlcaError(&ca);
    return ca.sqlcode;
  }
  return 0;
}

// Executes the prepared React statement: 0 (also when no row was touched)
// or the negative SQLCODE.
int executeReact(CliContext* ctx, const kq5::InVar* vars, int count) {
  kq5::sqlca ca;
  kq5::EsqlExecute(ctx->hdbc, kEsqlReactRow, vars, count, &ca);
  if (ca.sqlcode < 0) {
    saveSqlcaError(&ca);
    return ca.sqlcode;
  }
  return 0;
}

// Executes the prepared React statement for `rows` sets of `count`
// host variables as one parameter array: 0 or the negative SQLCODE.
int executeReactRows(CliContext* ctx, const kq5::InVar* vars, int count, int rows) {
  kq5::sqlca ca;
  kq5::EsqlExecuteArray(ctx->hdbc, kEsqlReactRow, vars, count, rows, &ca);
  if (ca.sqlcode < 0) {
    saveSqlcaError(&ca);
    return ca.sqlcode;
  }
  return 0;
}

// The rows (inode, key) of the React statement prepared in its slot, sent
// as parameter arrays of up to kReactBlockRows rows; a key bound as other
// than the array's type (a text that is no number of a numeric key)
// starts a new array.
class ReactRows {
 public:
  // `insert` is the one-row INSERT ... VALUES (?,?) prepared in its slot.
  ReactRows(CliContext* ctx, int16_t key_type, const std::string& insert)
      : ctx_(ctx), type_(key_type), insert_(insert), numbers_(kReactBlockRows), params_(kReactBlockRows) {
    vars_.reserve(2 * kReactBlockRows);
  }

  // Adds a row (no key: NULL); 0 or the negative SQLCODE of an array sent.
  int Add(uint32_t inode, const char* key) {
    kq5::InVar bound = params_[rows_].Bind(type_, key);
    if (rows_ > 0 && bound.type != vars_[1].type) {
      int r = Flush();
      if (r != 0) return r;
      bound = params_[0].Bind(type_, key);
    }
    numbers_[rows_] = static_cast<int32_t>(inode);
    vars_.push_back({kq5::kSqlTypeInteger, &numbers_[rows_], 0, nullptr});
    vars_.push_back(bound);
    return ++rows_ == kReactBlockRows ? Flush() : 0;
  }

  // Sends the rows added since the last array: 0 or the negative SQLCODE.
  int Flush() {
    int r = 0;
    if (rows_ == kReactBlockRows) {
      r = sendBlock();
    } else if (rows_ > 0) {
      r = executeReactRows(ctx_, vars_.data(), 2, static_cast<int>(rows_));
    }
    rows_ = 0;
    vars_.clear();
    return r;
  }

 private:
  // A full block as one statement of kReactBlockRows rows.
  int sendBlock() {
    kq5::sqlca ca;
    if (!block_prepared_) {
      size_t values = insert_.rfind("(?,?)");
      if (values == std::string::npos) return executeReactRows(ctx_, vars_.data(), 2, static_cast<int>(rows_));
      std::string sql = insert_.substr(0, values);
      for (size_t i = 0; i < kReactBlockRows; ++i) sql += i == 0 ? "(?,?)" : ",(?,?)";
      kq5::EsqlPrepare(ctx_->hdbc, kEsqlReactBlock, sql.c_str(), &ca);
      if (ca.sqlcode < 0) {
        saveSqlcaError(&ca);
        return ca.sqlcode;
      }
      block_prepared_ = true;
    }
    kq5::EsqlExecute(ctx_->hdbc, kEsqlReactBlock, vars_.data(), static_cast<int>(vars_.size()), &ca);
    if (ca.sqlcode < 0) {
      saveSqlcaError(&ca);
      return ca.sqlcode;
    }
    return 0;
  }

  CliContext* ctx_;
  int16_t type_;
  std::string insert_;
  bool block_prepared_ = false;
  std::vector<int32_t> numbers_;
  std::vector<KeyParam> params_;
  std::vector<kq5::InVar> vars_;
  size_t rows_ = 0;
};

// Creates one trigger; with TRACE, "\n[who] Creating what KQ5QV.<id>_suffix"
// and the statement first.
int createTrigger(CliContext* ctx, const char* who, const char* what, const char* suffix,
                  int id_chars, const char* index_id, const std::string& sql) {
  Trace("\n[%s] Creating %s KQ5QV.%.*s_%s\nSQL-Statement:\n%s\n", who, what, id_chars, index_id,
        suffix, sql.c_str());
  return execUndoable(ctx, sql);
}

std::vector<std::string> numericColumns(const ShmSuperBlock& sb) {
  std::vector<std::string> out;
  for (int i = 0; i < kShmItemColumns; ++i) {
    std::string name(sb.item_col_name[i], strnlen(sb.item_col_name[i], kShmItemNameSize));
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

std::string field(const char* p, size_t width) { return std::string(p, strnlen(p, width)); }

}  // namespace

void iiuObjectName(char* out, const char* index_id, int kind) {
  const char* id = index_id != nullptr ? index_id : "";
  if (kind == kIiuReactTable) {
    std::snprintf(out, kIiuNameSize, "INX%.*s_REACT", kReactIdChars, id);
  } else {
    std::snprintf(out, kIiuNameSize, "INX%.*s_UPDATES", kLogIdChars, id);
  }
  upperIdentifier(out, out);
}

std::string logTableStatement(const char* name, const char* key, const char* typedecl,
                              const char* tablespace) {
  std::string s = FormatText(
      "CREATE TABLE KQ5QV.%s( STATUS     INT       NOT NULL DEFAULT 0,OPERATION  CHAR      NOT "
      "NULL DEFAULT 'I',TS         TIMESTAMP NOT NULL DEFAULT CURRENT TIMESTAMP",
      name);
  s += FormatText(",%s %s", key, typedecl);
  s += " NOT NULL";
  s += kLogSeqColumn;
  s += ")";
  if (tablespace != nullptr && tablespace[0] != '\0') s += FormatText(" IN %s", tablespace);
  return s;
}

std::string reactTableStatement(const char* name, const char* key, const char* typedecl,
                                const char* tablespace) {
  std::string s = FormatText("CREATE TABLE KQ5QV.%s( INODE_INX  INT       NOT NULL", name);
  s += FormatText(",%s %s", key, typedecl);
  s += ")";
  if (tablespace != nullptr && tablespace[0] != '\0') s += FormatText(" IN %s", tablespace);
  return s;
}

std::string insertTriggerStatement(const char* index_id, const char* table, const char* log,
                                   const char* key) {
  return FormatText(
      "CREATE TRIGGER KQ5QV.%.*s_INS AFTER INSERT ON %s REFERENCING NEW AS N FOR EACH ROW MODE "
      "KQ5SQL INSERT INTO KQ5QV.%s(OPERATION,%s) VALUES ('I',N.%s)",
      kShortTriggerIdChars, index_id, table, log, key, key);
}

std::vector<std::string> updateTriggerStatements(const char* index_id, const char* columns,
                                                 const char* table, const char* log,
                                                 const char* key) {
  return {
      FormatText("CREATE TRIGGER KQ5QV.%.*s_UPDEF AFTER UPDATE OF %s ON %s REFERENCING OLD AS O NEW AS "
             "N FOR EACH ROW MODE KQ5SQL WHEN( O.%s = N.%s ) BEGIN ATOMIC INSERT INTO "
             "KQ5QV.%s(OPERATION,%s) VALUES ('U',N.%s); END",
             kLongTriggerIdChars, index_id, columns, table, key, key, log, key, key),
      FormatText("CREATE TRIGGER KQ5QV.%.*s_UPDPK AFTER UPDATE OF %s ON %s REFERENCING OLD AS O NEW AS "
             "N FOR EACH ROW MODE KQ5SQL WHEN( O.%s <> N.%s ) BEGIN ATOMIC INSERT INTO "
             "KQ5QV.%s(OPERATION,%s) VALUES ('D',O.%s); INSERT INTO KQ5QV.%s(OPERATION,%s) VALUES "
             "('I',N.%s); END",
             kLongTriggerIdChars, index_id, columns, table, key, key, log, key, key, log, key, key),
  };
}

std::string deleteTriggerStatement(const char* index_id, const char* table, const char* log,
                                   const char* key) {
  return FormatText(
      "CREATE TRIGGER KQ5QV.%.*s_DEL AFTER DELETE ON %s REFERENCING OLD AS O FOR EACH ROW MODE "
      "KQ5SQL INSERT INTO KQ5QV.%s(OPERATION,%s) VALUES ('D',O.%s)",
      kShortTriggerIdChars, index_id, table, log, key, key);
}

int CreateIIUTables(CliContext* ctx, const char* index_id, const char* key, const char* typedecl,
                    int kind) {
  if (kind == kIiuBothTables) {
    int rc = CreateIIUTables(ctx, index_id, key, typedecl, kIiuLogTable);
    return rc != 0 ? rc : CreateIIUTables(ctx, index_id, key, typedecl, kIiuReactTable);
  }
  int refused = checkId(index_id);
  if (refused == 0) refused = checkNames(key, typedecl);
  if (refused != 0) return refused;
  char name[kIiuNameSize];
  iiuObjectName(name, index_id, kind);
  const char* ts = commandOptions.tablespace;
  if (ts != nullptr && ts[0] != '\0' && !plainName(ts, false)) return refuseName("table space", ts);
  std::string sql = kind == kIiuReactTable ? reactTableStatement(name, key, typedecl, ts)
                                           : logTableStatement(name, key, typedecl, ts);
  Trace("\n[CreateIIUTables] Creating Table KQ5QV.%s\nSQL-Statement:\n%s\n", name, sql.c_str());
  int rc = execUndoable(ctx, sql);
  if (rc == kq5::kSqlcodeDuplicateName) {
    clearLastSqlError();
    Trace("\n[CreateIIUTables] Table KQ5QV.%s already exists, table will be dropped\n", name);
    rc = DropIIUTable(ctx, name);
    if (rc != 0) return rc;
    Trace("\n[CreateIIUTables] Creating Table KQ5QV.%s\nSQL-Statement:\n%s\n", name, sql.c_str());
    rc = execUndoable(ctx, sql);
  }
  // The columns the statements of the pass, the activation and the React
  // bookkeeping look rows up by, indexed: without, each look-up reads the
  // whole table (a pass then grows with the square of its log rows, an
  // activation on SQLite with the product of table and React rows).
  for (const char* column : kind == kIiuReactTable ? std::vector<const char*>{key, "INODE_INX"}
                                                   : std::vector<const char*>{"SEQ"}) {
    if (rc != 0) break;
    std::string index = FormatText("CREATE INDEX KQ5QV.%s_%s ON KQ5QV.%s (%s)", name,
                               column == key ? "KEY" : column, name, column);
    Trace("SQL-Statement:\n%s\n", index.c_str());
    rc = execUndoable(ctx, index);
  }
  return rc;
}

int updateColumnList(CliContext* ctx, const char* select_text,
                     const std::vector<std::string>& numeric_columns, std::string* columns) {
  columns->clear();
  std::string upper = select_text != nullptr ? select_text : "";
  kq5::UpperAscii(&upper);
  // The base table by its names as stored (a delimited name keeps its case).
  std::string table = tableFromSelect(select_text != nullptr ? select_text : "");
  std::string schema;
  if (!kq5::SplitQualifiedName(table, &schema, &table)) kq5::UpperAscii(&table);
  std::vector<std::string> numeric;
  for (std::string n : numeric_columns) {
    kq5::UpperAscii(&n);
    numeric.push_back(n);
  }
  CliStatement h(kModuleIiu);
  if (!SQL_SUCCEEDED(h.Open(ctx->hdbc))) {
    saveCliError(ctx->hdbc, SQL_NULL_HSTMT);
    return kq5::kSqlcodeFailed;
  }
  char name[kColumnNameWidth + 1] = {0};
  SQLLEN ind = 0;
  SQLRETURN rc = h.Columns(schema.empty() ? nullptr : schema.c_str(), table.c_str(), nullptr);
  if (SQL_SUCCEEDED(rc))
    rc = h.BindText(kColumnsNameColumn, name, sizeof(name), &ind);
  while (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(rc = h.Fetch())) {
    if (ind == SQL_NULL_DATA) continue;
    std::string column = name;
    kq5::UpperAscii(&column);
    bool used = upper.find(column) != std::string::npos;
    for (const std::string& n : numeric) used = used || n.find(column) != std::string::npos;
    if (!used) continue;
    if (!columns->empty()) columns->push_back(',');
    columns->append(column);
  }
  int result = 0;
  if (rc != SQL_NO_DATA) {
    saveCliError(ctx->hdbc, h.handle());
    result = lastSqlError().sqlcode < 0 ? lastSqlError().sqlcode : kq5::kSqlcodeFailed;
  }
  h.Close();
  h.Drop();
  return result;
}

int CreateInsertTrigger(CliContext* ctx, const char* index_id, const char* table, const char* log,
                        const char* key) {
  return createTrigger(ctx, "CreateInsertTrigger", "Insert-Trigger", "INS", kShortTriggerIdChars,
                       index_id, insertTriggerStatement(index_id, table, log, key));
}

int CreateUpdateTrigger(CliContext* ctx, const char* index_id, const char* columns,
                        const char* table, const char* log, const char* key) {
  std::vector<std::string> sql = updateTriggerStatements(index_id, columns, table, log, key);
  int rc = createTrigger(ctx, "CreateUpdateTrigger", "NON-UK-Update-Trigger", "UPDEF",
                         kLongTriggerIdChars, index_id, sql[0]);
  if (rc != 0) return rc;
  return createTrigger(ctx, "CreateUpdateTrigger", "UK-Update-Trigger", "UPDPK",
                       kLongTriggerIdChars, index_id, sql[1]);
}

int CreateDeleteTrigger(CliContext* ctx, const char* index_id, const char* table, const char* log,
                        const char* key) {
  return createTrigger(ctx, "CreateDeleteTrigger", "Delete-Trigger", "DEL", kShortTriggerIdChars,
                       index_id, deleteTriggerStatement(index_id, table, log, key));
}

int createIIUTriggers(CliContext* ctx, const char* index_id, const char* table, const char* key,
                      const char* select_text, const std::vector<std::string>& numeric_columns) {
  if (!plainName(table, true) && !storedTableName(table)) {
    return refuseName("base table", table == nullptr ? "" : table);
  }
  int rc = checkId(index_id);
  if (rc == 0) rc = checkNames(key, nullptr);
  if (rc != 0) return rc;
  char log[kIiuNameSize];
  iiuObjectName(log, index_id, kIiuLogTable);
  std::string columns;
  rc = updateColumnList(ctx, select_text, numeric_columns, &columns);
  if (rc == 0) rc = CreateInsertTrigger(ctx, index_id, table, log, key);
  if (rc == 0) rc = CreateUpdateTrigger(ctx, index_id, columns.c_str(), table, log, key);
  if (rc == 0) rc = CreateDeleteTrigger(ctx, index_id, table, log, key);
  return rc;
}

int setupIIU(CliContext* ctx, const char* index_id, int mode) {
  (void)mode;  // the program always sets up the log table and the triggers
  char marker[kMarkerPathMax + 1];
  if (!shmMarkerPath(ctx, index_id, marker, sizeof(marker))) return kIiuNoIndexDir;
  OpenCache cache;
  ShmSegmentSet& set = *cache.get();
  if (ns_shm_wopen(marker, &set) != 1) return kIiuNotWritable;
  ShmSuperBlock* sb = shmSuper(&set);
  if (sb->key_unique != 1) return kIiuKeyNotUnique;
  std::string key = field(sb->col_name[0], kShmColNameSize);
  std::string typedecl = field(sb->col_typedecl[0], kShmTypeDeclSize);
  std::string upper = field(sb->select_text, kShmSelectSize);
  kq5::UpperAscii(&upper);
  if (upper.find("ORDER BY") != std::string::npos) sb->state_flags |= kStateOrdered;
  std::vector<std::string> numeric = numericColumns(*sb);
  int rc = inSavepoint(ctx, kSetupSavepoint, [&] {
    int r = CreateIIUTables(ctx, index_id, key.c_str(), typedecl.c_str(), kIiuLogTable);
    if (r == 0) {
      std::string select = field(sb->select_text, kShmSelectSize);
      r = createIIUTriggers(ctx, index_id, tableFromSelect(select).c_str(), key.c_str(), select.c_str(), numeric);
    }
    return r;
  });
  if (rc == 0 && !SQL_SUCCEEDED(CliEndTransaction(ctx->hdbc, SQL_COMMIT))) {
    saveCliError(ctx->hdbc, SQL_NULL_HSTMT);
    rc = kq5::kSqlcodeFailed;
  }
  SetIncremental(sb->lmtflags, rc == 0);
  return rc == 0 ? kIiuOk : kIiuSqlFailed;
}

int PutInodeSHM2DB(CliContext* ctx, const ShmSegmentSet* set, const char* index_id) {
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return kIiuNotMapped;
  std::string key = field(sb->col_name[0], kShmColNameSize);
  std::string typedecl = field(sb->col_typedecl[0], kShmTypeDeclSize);
  int rc = checkId(index_id);
  if (rc == 0) rc = checkNames(key.c_str(), nullptr);
  if (rc != 0) return rc;
  char react[kIiuNameSize];
  iiuObjectName(react, index_id, kIiuReactTable);
  std::string sql = FormatText("INSERT INTO KQ5QV.%s(INODE_INX,%s) VALUES (?,?)", react, key.c_str());
  Trace("[PutInodeSHM2DB] Insert-Statement for React-Table:\n%s\n", sql.c_str());
  int16_t type = keyHostVarType(typedecl.c_str());
  return inSavepoint(ctx, kReactSavepoint, [&] {
    ReactRows rows(ctx, type, sql);
    int r = prepareReact(ctx, sql);
    for (uint32_t n = 0; r == 0 && n < sb->inode_count; ++n) {
      const ShmInode* inode = shmInode(set, n);
      if (inode == nullptr) return kIiuNotMapped;
      std::string value;
      bool has_key = false;
      if (!shmInodeEmpty(*inode)) {
        ShmValue v;
        if (shmLocateValue(set, n, 0, &v) != ShmLocate::kOk) return kIiuNotMapped;
        has_key = v.size > 0;
        if (has_key) value = undoubleQuotes(std::string_view(v.data, v.size));
      }
      r = rows.Add(n, has_key ? value.c_str() : nullptr);
    }
    return r == 0 ? rows.Flush() : r;
  });
}

int PutInodes2DB(CliContext* ctx, const char* index_id, uint32_t first,
                 const std::vector<std::string>& key_values, const char* key, const char* typedecl,
                 bool replace) {
  if (key_values.empty() && !replace) return 0;
  int rc = checkId(index_id);
  if (rc == 0) rc = checkNames(key, nullptr);
  if (rc != 0) return rc;
  char react[kIiuNameSize];
  iiuObjectName(react, index_id, kIiuReactTable);
  std::string clear = FormatText("DELETE FROM KQ5QV.%s WHERE INODE_INX >= ?", react);
  std::string sql = FormatText("INSERT INTO KQ5QV.%s(INODE_INX,%s)  VALUES (?,?)", react, key);
  Trace("[PutInodes2DB] Insert-Statement for React-Table:\n%s%s%s\n", replace ? clear.c_str() : "",
        replace ? "\n" : "", sql.c_str());
  return inSavepoint(ctx, kStatementSavepoint, [&] {
    // Rows a pass ended early left for inodes it never made.
    int32_t from = static_cast<int32_t>(first);
    kq5::InVar number = {kq5::kSqlTypeInteger, &from, 0, nullptr};
    int r = replace ? prepareReact(ctx, clear) : 0;
    if (r == 0 && replace) r = executeReact(ctx, &number, 1);
    ReactRows rows(ctx, keyHostVarType(typedecl), sql);
    if (r == 0) r = prepareReact(ctx, sql);
    for (size_t i = 0; r == 0 && i < key_values.size(); ++i)
      r = rows.Add(first + static_cast<uint32_t>(i), key_values[i].c_str());
    return r == 0 ? rows.Flush() : r;
  });
}

int ClearInodes2DB(CliContext* ctx, const char* index_id, const std::vector<int64_t>& inodes,
                   const char* key) {
  if (inodes.empty()) return 0;
  int rc = checkId(index_id);
  if (rc == 0) rc = checkNames(key, nullptr);
  if (rc != 0) return rc;
  char react[kIiuNameSize];
  iiuObjectName(react, index_id, kIiuReactTable);
  std::string head = FormatText("UPDATE KQ5QV.%s  SET %s = NULL  WHERE INODE_INX IN ", react, key);
  // The range of each statement's inodes beside the list: a planner that
  // has no statistics of the table (PostgreSQL before its first ANALYZE)
  // takes a list of hundreds for the whole table and reads all of it, but
  // a range for few rows, and goes by the index. In ascending order the
  // ranges of the statements do not overlap.
  constexpr const char* kRange = " AND INODE_INX BETWEEN ? AND ?";
  std::vector<int64_t> sorted = inodes;
  std::sort(sorted.begin(), sorted.end());
  Trace("[ClearInodes2DB] Update-Statement for React-Table:\n%s(...)%s\n", head.c_str(), kRange);
  return inSavepoint(ctx, kStatementSavepoint, [&] {
    int64_t rows = 0;
    int r = prepareInList(ctx, kEsqlReactRow, head, kRange);
    return r != 0 ? r
                  : execInList(ctx, kEsqlReactRow, nullptr, 0, sorted.data(), sorted.size(), &rows,
                               true);
  });
}

int PutInode2DB(CliContext* ctx, const char* index_id, long inode, const char* key_value,
                const char* key, const char* typedecl) {
  int rc = checkId(index_id);
  if (rc == 0) rc = checkNames(key, nullptr);
  if (rc != 0) return rc;
  char react[kIiuNameSize];
  iiuObjectName(react, index_id, kIiuReactTable);
  std::string sql = key_value != nullptr
                        ? FormatText("INSERT INTO KQ5QV.%s(INODE_INX,%s)  VALUES (?,?)", react, key)
                        : FormatText("UPDATE KQ5QV.%s  SET %s = NULL  WHERE INODE_INX=?", react, key);
  Trace("[PutInode2DB] Update-Statement for React-Table:\n%s\n", sql.c_str());
  int32_t number = static_cast<int32_t>(inode);
  KeyParam param;
  kq5::InVar vars[2] = {{kq5::kSqlTypeInteger, &number, 0, nullptr},
                        param.Bind(keyHostVarType(typedecl), key_value)};
  return inSavepoint(ctx, kStatementSavepoint, [&] {
    int r = 0;
    // An inode holds one row: a row a killed pass left for this inode
    // number goes first, so that its replay writes the row again.
    if (key_value != nullptr) {
      r = prepareReact(ctx, FormatText("DELETE FROM KQ5QV.%s WHERE INODE_INX=?", react));
      if (r == 0) r = executeReact(ctx, vars, 1);
    }
    if (r == 0) r = prepareReact(ctx, sql);
    return r != 0 ? r : executeReact(ctx, vars, key_value != nullptr ? 2 : 1);
  });
}

int checkStatementNames(const char* index_id, const char* key, const char* typedecl) {
  int rc = checkId(index_id);
  return rc != 0 ? rc : checkNames(key, typedecl);
}

int DropIIUTable(CliContext* ctx, char* name) {
  upperIdentifier(name, name);
  if (!plainName(name, false)) return refuseName("table", name);
  std::string sql = FormatText("DROP TABLE KQ5QV.%s", name);
  Trace("\n[DropIIUTable] Dropping Table KQ5QV.%s\nSQL-Statement:\n%s\n", name, sql.c_str());
  return execUndoable(ctx, sql);
}

int dropIIUTriggers(CliContext* ctx, const char* index_id) {
  struct Trigger {
    const char* suffix;
    int id_chars;
  };
  static constexpr Trigger kTriggers[] = {{"DEL", kShortTriggerIdChars},
                                          {"UPDEF", kLongTriggerIdChars},
                                          {"UPDPK", kLongTriggerIdChars},
                                          {"INS", kShortTriggerIdChars}};
  int result = checkId(index_id);
  if (result != 0) return result;
  LastSqlError first = {};
  for (const Trigger& t : kTriggers) {
    int rc =
        execUndoable(ctx, FormatText("DROP TRIGGER KQ5QV.%.*s_%s", t.id_chars, index_id, t.suffix));
    if (rc == 0 || rc == kq5::kSqlcodeUndefinedName || result != 0) continue;
    result = rc;
    first = lastSqlError();
  }
  // The first real failure stays the recorded one.
  if (result != 0) setLastSqlError(first);
  return result;
}

int dropIIUObjects(CliContext* ctx, const char* index_id) {
  char marker[kMarkerPathMax + 1];
  if (!shmMarkerPath(ctx, index_id, marker, sizeof(marker))) return kIiuNoIndexDir;
  OpenCache cache;
  ShmSuperBlock* sb = nullptr;
  if (shm_exists(marker) == 1 && ns_shm_wopen(marker, cache.get()) == 1) sb = shmSuper(cache.get());
  // The index is incremental when the cache or the catalogue says so:
  // without the cache, or with the cache of an ENABLE ended between the
  // set-up's commit and the cache's flag, the catalogue's flags tell that
  // the triggers are there and must go all the same.
  const char* flags = commandOptions.lmtflags;
  bool incremental =
      (sb != nullptr && Incremental(sb->lmtflags)) || (flags != nullptr && Incremental(flags));
  if (!incremental) return kIiuNotIncremental;
  char log[kIiuNameSize];
  iiuObjectName(log, index_id, kIiuLogTable);
  // A log table already gone counts as dropped, so that the triggers that
  // would write into it go too.
  int rc = DropIIUTable(ctx, log);
  if (rc == kq5::kSqlcodeUndefinedName) rc = 0;
  int triggers = dropIIUTriggers(ctx, index_id);
  if (rc == 0) rc = triggers;
  if (!SQL_SUCCEEDED(
          CliEndTransaction(ctx->hdbc, rc == 0 ? SQL_COMMIT : SQL_ROLLBACK)) &&
      rc == 0) {
    saveCliError(ctx->hdbc, SQL_NULL_HSTMT);
    rc = kq5::kSqlcodeFailed;
  }
  if (sb != nullptr) SetIncremental(sb->lmtflags, false);
  return rc;
}
