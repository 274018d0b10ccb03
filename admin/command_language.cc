// The input of the command scanner and the clause actions of the parser.
#include "admin/command_language.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "admin/admin_messages.h"
#include "admin/command_options.h"
#include "common/cli_trace.h"
#include "common/identifier.h"
#include "common/qtsfpmsg.h"
#include "common/shm_layout.h"

namespace {

const char* input_pos = nullptr;
const char* input_end = nullptr;

// Copies of the token texts the parser holds on its value stack.
std::deque<std::string> token_texts;

// The ORDER BY item stored last, named when its direction is refused.
std::string last_order_item;

bool Refuse(int number, const char* token1) {
  printMsgToken(number, kMsgNewlineAfter, token1);
  return false;
}

bool RefuseValue(const char* text) { return Refuse(kMsgValueRefused, text); }

// A fresh buffer of cap + 1 zero bytes in *slot (replacing what was there);
// false, 7101 printed, when it cannot be obtained.
bool ObtainValue(char** slot, size_t cap) {
  std::free(*slot);
  *slot = static_cast<char*>(std::calloc(cap + 1, 1));
  if (*slot != nullptr) return true;
  return Refuse(kMsgNoMemory, nullptr);
}

// Copies text, at most cap characters long, into a buffer of cap + 1 bytes;
// refuses a longer one with 7202.
bool StoreBounded(const char* text, char* out, size_t cap) {
  size_t len = std::strlen(text);
  if (len > cap) return RefuseValue(text);
  std::memcpy(out, text, len + 1);
  return true;
}

// A directory value as an absolute path, so that the catalogue, the marker
// path and the segment names mean the same directory from wherever a later
// command runs: an existing path by its real path (symbolic links
// resolved), any other relative one against the current directory. A
// trailing separator as written stays. The absolute path must fit cap.
bool StoreDirectory(const char* text, char* out, size_t cap) {
  std::string path;
  if (char* real = ::realpath(text, nullptr)) {
    path = real;
    std::free(real);
    size_t n = std::strlen(text);
    if (n > 0 && text[n - 1] == '/' && path.back() != '/') path += '/';
  } else if (text[0] == '/') {
    path = text;
  } else {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return RefuseValue(text);
    path = std::string(cwd) + (cwd[std::strlen(cwd) - 1] == '/' ? "" : "/") + text;
    std::free(cwd);
  }
  if (path.size() > cap) return RefuseValue(path.c_str());
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool StoreUpper(const char* text, char* out, size_t cap) {
  if (!StoreBounded(text, out, cap)) return false;
  upperIdentifier(out, out);
  return true;
}

// Letters, digits and underscores only: what may be pasted into SQL as a
// name.
bool IsPlainName(const char* text) {
  if (*text == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    char c = *p;
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// A brace expression is SQL by design, but one statement only: a statement
// end or a comment in it is refused.
bool IsSingleExpression(const std::string& expr) {
  return expr.find(';') == std::string::npos && expr.find("--") == std::string::npos &&
         expr.find("/*") == std::string::npos;
}

// A cached or numeric list entry: a name (upper-cased) or a brace expression
// (braces removed; upper-cased when upper is set).
bool StoreListEntry(const char* text, bool expression, bool upper_expression, char** slot) {
  size_t len = std::strlen(text);
  if (len > kCacheColumnMax) return RefuseValue(text);
  std::string value = text;
  if (expression) {
    value = value.substr(1, len - 2);
    if (!IsSingleExpression(value)) return RefuseValue(text);
  }
  if (!ObtainValue(slot, kCacheColumnMax)) return false;
  std::memcpy(*slot, value.c_str(), value.size() + 1);
  if (!expression || upper_expression) upperIdentifier(*slot, *slot);
  return true;
}

}  // namespace

void setCommandInput(const char* begin, const char* end) {
  input_pos = begin;
  input_end = end;
  token_texts.clear();
  last_order_item.clear();
  restartCommandScanner();
}

size_t readCommandBuffer(char* destination, size_t capacity) {
  if (input_pos == nullptr || input_pos >= input_end) return 0;
  size_t n = static_cast<size_t>(input_end - input_pos);
  if (n > capacity) n = capacity;
  std::memcpy(destination, input_pos, n);
  input_pos += n;
  return n;
}

const char* KeepTokenText(const char* text, size_t length) {
  token_texts.emplace_back(text, length);
  return token_texts.back().c_str();
}

void commandSyntaxError(const char* /*text*/) {
  printMsgToken(kMsgSyntaxError, kMsgNewlineBoth, currentTokenText());
}

bool ClauseDatabase(const char* text) {
  return StoreBounded(text, commandOptions.database, kDatabaseMax);
}

bool ClauseUser(const char* text) {
  if (std::strlen(text) > kUserMax) return RefuseValue(text);
  return ObtainValue(&commandOptions.user, kUserMax) &&
         StoreBounded(text, commandOptions.user, kUserMax);
}

bool ClausePassword(const char* text) {
  // A refused password is never shown.
  if (std::strlen(text) > kPasswordMax) return RefuseValue(kHiddenPassword);
  return ObtainValue(&commandOptions.password, kPasswordMax) &&
         StoreBounded(text, commandOptions.password, kPasswordMax);
}

bool ClauseTablespace(const char* text) {
  // The table space is pasted into CREATE statements: a name only.
  if (std::strlen(text) > kTablespaceMax || !IsPlainName(text)) return RefuseValue(text);
  return ObtainValue(&commandOptions.tablespace, kTablespaceMax) &&
         StoreBounded(text, commandOptions.tablespace, kTablespaceMax);
}

bool ClauseIndexId(const char* text) {
  return StoreUpper(text, commandOptions.index_id, kIndexIdMax);
}

bool ClauseTable(const char* text) { return StoreUpper(text, commandOptions.table, kTableMax); }

bool ClauseSchemaTable(const char* text) {
  // schema, optional blanks, a point, optional blanks, table.
  std::string token = text;
  size_t dot = token.find('.');
  std::string schema = token.substr(0, token.find_first_of(" ."));
  size_t table_at = token.find_first_not_of(' ', dot + 1);
  std::string table = token.substr(table_at);
  if (schema.size() + 1 + table.size() > kQualifiedTableMax) return RefuseValue(text);
  if (schema.size() > kSchemaMax) return RefuseValue(schema.c_str());
  if (table.size() > kTableMax) return RefuseValue(table.c_str());
  return StoreUpper(schema.c_str(), commandOptions.schema, kSchemaMax) &&
         StoreUpper(table.c_str(), commandOptions.table, kTableMax);
}

bool ClauseTextColumn(const char* text) {
  return StoreUpper(text, commandOptions.text_column, kColumnNameMax);
}

bool ClauseKeyColumn(const char* text) {
  return StoreUpper(text, commandOptions.columns[0], kColumnNameMax);
}

bool ClauseCachedColumn(const char* text, bool expression) {
  CommandOptions& o = commandOptions;
  if (o.column_count >= kMaxColumns) return Refuse(kMsgTooManyColumns, nullptr);
  if (!StoreListEntry(text, expression, false, &o.columns[o.column_count])) return false;
  ++o.column_count;
  return true;
}

bool ClauseNumericColumn(const char* text, bool expression) {
  CommandOptions& o = commandOptions;
  if (o.numeric_count >= kMaxNumericColumns) return Refuse(kMsgTooManyColumns, nullptr);
  if (!StoreListEntry(text, expression, true, &o.numeric_columns[o.numeric_count])) return false;
  ++o.numeric_count;
  return true;
}

bool ClauseTag(const char* text) {
  CommandOptions& o = commandOptions;
  if (o.tag_count >= kMaxTags) return Refuse(kMsgTooManyTags, nullptr);
  if (std::strlen(text) > kTagMax) return RefuseValue(text);
  if (!ObtainValue(&o.tags[o.tag_count], kTagMax)) return false;
  std::strcpy(o.tags[o.tag_count], text);
  ++o.tag_count;
  return true;
}

bool ClauseOrderItem(const char* text) {
  // The items are pasted into the SELECT of the index build: names only.
  if (!IsPlainName(text)) return RefuseValue(text);
  std::string& order = last_order_item;
  order = text;
  std::string stored = commandOptions.order_by;
  if (!stored.empty()) stored += " , ";
  stored += text;
  if (stored.size() > kOrderByMax) return RefuseValue(text);
  std::memcpy(commandOptions.order_by, stored.c_str(), stored.size() + 1);
  upperIdentifier(commandOptions.order_by, commandOptions.order_by);
  return true;
}

bool ClauseOrderDirection(int direction) {
  char* order = commandOptions.order_by;
  size_t len = std::strlen(order);
  const char* suffix = nullptr;
  if (direction == 1) {
    if (len > kOrderByMax - 6) return RefuseValue(last_order_item.c_str());
    suffix = " ASC ";
  } else if (direction == 2) {
    if (len > kOrderByMax - 7) return RefuseValue(last_order_item.c_str());
    suffix = " DESC ";
  } else {
    if (len >= kOrderByMax) return RefuseValue(last_order_item.c_str());
    return true;
  }
  std::strcat(order, suffix);
  return true;
}

bool ClauseDirectory(const char* text) {
  return StoreDirectory(text, commandOptions.index_dir, kDirectoryMax);
}

bool ClauseTempDirectory(const char* text) {
  return StoreDirectory(text, commandOptions.temp_dir, kDirectoryMax);
}

bool ClauseCommitCount(const char* text) {
  // The count divides the log clean-up of the incremental update: a
  // positive number, or -1 for no count.
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return RefuseValue(text);
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return RefuseValue(text);
  }
  if (*p != '\0') return RefuseValue(text);
  if (negative) value = -value;
  if (value < 1 && value != -1) return RefuseValue(text);
  commandOptions.commit_count = static_cast<int32_t>(value);
  return true;
}

void ClauseFastRecovery() { SetFastRecovery(commandOptions.lmtflags, true); }

void ClauseIncremental(bool enable_column) {
  commandOptions.incremental = 1;
  if (enable_column) SetIncremental(commandOptions.lmtflags, true);
}

void ClauseTrace() {
  commandOptions.trace = 1;
  setCliTrace(true);
}

void ClauseCommand(int code) { commandOptions.command_code = static_cast<int16_t>(code); }
