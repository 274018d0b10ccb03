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

const char* inputPos = nullptr;
const char* inputEnd = nullptr;

// Copies of the token texts the parser holds on its value stack.
std::deque<std::string> tokenTexts;

// The ORDER BY item stored last, named when its direction is refused.
std::string lastOrderItem;

bool refuse(int number, const char* token1) {
  printMsgToken(number, kMsgNewlineAfter, token1);
  return false;
}

bool refuseValue(const char* text) { return refuse(kMsgValueRefused, text); }

// A fresh buffer of cap + 1 zero bytes in *slot (replacing what was there);
// false, 7101 printed, when it cannot be obtained.
bool obtainValue(char** slot, size_t cap) {
  std::free(*slot);
  *slot = static_cast<char*>(std::calloc(cap + 1, 1));
  if (*slot != nullptr) return true;
  return refuse(kMsgNoMemory, nullptr);
}

// Copies text, at most cap characters long, into a buffer of cap + 1 bytes;
// refuses a longer one with 7202.
bool storeBounded(const char* text, char* out, size_t cap) {
  size_t len = std::strlen(text);
  if (len > cap) return refuseValue(text);
  std::memcpy(out, text, len + 1);
  return true;
}

// A directory value as an absolute path, so that the catalogue, the marker
// path and the segment names mean the same directory from wherever a later
// command runs: an existing path by its real path (symbolic links
// resolved), any other relative one against the current directory. A
// trailing separator as written stays. The absolute path must fit cap.
bool storeDirectory(const char* text, char* out, size_t cap) {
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
    if (cwd == nullptr) return refuseValue(text);
    path = std::string(cwd) + (cwd[std::strlen(cwd) - 1] == '/' ? "" : "/") + text;
    std::free(cwd);
  }
  if (path.size() > cap) return refuseValue(path.c_str());
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

bool storeUpper(const char* text, char* out, size_t cap) {
  if (!storeBounded(text, out, cap)) return false;
  upperIdentifier(out, out);
  return true;
}

// Letters, digits and underscores only: what may be pasted into SQL as a
// name.
bool isPlainName(const char* text) {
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
bool isSingleExpression(const std::string& expr) {
  return expr.find(';') == std::string::npos && expr.find("--") == std::string::npos &&
         expr.find("/*") == std::string::npos;
}

// A cached or numeric list entry: a name (upper-cased) or a brace expression
// (braces removed; upper-cased when upper is set).
bool storeListEntry(const char* text, bool expression, bool upper_expression, char** slot) {
  size_t len = std::strlen(text);
  if (len > kCacheColumnMax) return refuseValue(text);
  std::string value = text;
  if (expression) {
    value = value.substr(1, len - 2);
    if (!isSingleExpression(value)) return refuseValue(text);
  }
  if (!obtainValue(slot, kCacheColumnMax)) return false;
  std::memcpy(*slot, value.c_str(), value.size() + 1);
  if (!expression || upper_expression) upperIdentifier(*slot, *slot);
  return true;
}

}  // namespace

void setCommandInput(const char* begin, const char* end) {
  inputPos = begin;
  inputEnd = end;
  tokenTexts.clear();
  lastOrderItem.clear();
  restartCommandScanner();
}

size_t readCommandBuffer(char* destination, size_t capacity) {
  if (inputPos == nullptr || inputPos >= inputEnd) return 0;
  size_t n = static_cast<size_t>(inputEnd - inputPos);
  if (n > capacity) n = capacity;
  std::memcpy(destination, inputPos, n);
  inputPos += n;
  return n;
}

const char* keepTokenText(const char* text, size_t length) {
  tokenTexts.emplace_back(text, length);
  return tokenTexts.back().c_str();
}

void commandSyntaxError(const char* /*text*/) {
  printMsgToken(kMsgSyntaxError, kMsgNewlineBoth, currentTokenText());
}

bool clauseDatabase(const char* text) {
  return storeBounded(text, commandOptions.database, kDatabaseMax);
}

bool clauseUser(const char* text) {
  if (std::strlen(text) > kUserMax) return refuseValue(text);
  return obtainValue(&commandOptions.user, kUserMax) &&
         storeBounded(text, commandOptions.user, kUserMax);
}

bool clausePassword(const char* text) {
  // A refused password is never shown.
  if (std::strlen(text) > kPasswordMax) return refuseValue(kHiddenPassword);
  return obtainValue(&commandOptions.password, kPasswordMax) &&
         storeBounded(text, commandOptions.password, kPasswordMax);
}

bool clauseTablespace(const char* text) {
  // The table space is pasted into CREATE statements: a name only.
  if (std::strlen(text) > kTablespaceMax || !isPlainName(text)) return refuseValue(text);
  return obtainValue(&commandOptions.tablespace, kTablespaceMax) &&
         storeBounded(text, commandOptions.tablespace, kTablespaceMax);
}

bool clauseIndexId(const char* text) {
  return storeUpper(text, commandOptions.index_id, kIndexIdMax);
}

bool clauseTable(const char* text) { return storeUpper(text, commandOptions.table, kTableMax); }

bool clauseSchemaTable(const char* text) {
  // schema, optional blanks, a point, optional blanks, table.
  std::string token = text;
  size_t dot = token.find('.');
  std::string schema = token.substr(0, token.find_first_of(" ."));
  size_t table_at = token.find_first_not_of(' ', dot + 1);
  std::string table = token.substr(table_at);
  if (schema.size() + 1 + table.size() > kQualifiedTableMax) return refuseValue(text);
  if (schema.size() > kSchemaMax) return refuseValue(schema.c_str());
  if (table.size() > kTableMax) return refuseValue(table.c_str());
  return storeUpper(schema.c_str(), commandOptions.schema, kSchemaMax) &&
         storeUpper(table.c_str(), commandOptions.table, kTableMax);
}

bool clauseTextColumn(const char* text) {
  return storeUpper(text, commandOptions.text_column, kColumnNameMax);
}

bool clauseKeyColumn(const char* text) {
  return storeUpper(text, commandOptions.columns[0], kColumnNameMax);
}

bool clauseCachedColumn(const char* text, bool expression) {
  CommandOptions& o = commandOptions;
  if (o.column_count >= kMaxColumns) return refuse(kMsgTooManyColumns, nullptr);
  if (!storeListEntry(text, expression, false, &o.columns[o.column_count])) return false;
  ++o.column_count;
  return true;
}

bool clauseNumericColumn(const char* text, bool expression) {
  CommandOptions& o = commandOptions;
  if (o.numeric_count >= kMaxNumericColumns) return refuse(kMsgTooManyColumns, nullptr);
  if (!storeListEntry(text, expression, true, &o.numeric_columns[o.numeric_count])) return false;
  ++o.numeric_count;
  return true;
}

bool clauseTag(const char* text) {
  CommandOptions& o = commandOptions;
  if (o.tag_count >= kMaxTags) return refuse(kMsgTooManyTags, nullptr);
  if (std::strlen(text) > kTagMax) return refuseValue(text);
  if (!obtainValue(&o.tags[o.tag_count], kTagMax)) return false;
  std::strcpy(o.tags[o.tag_count], text);
  ++o.tag_count;
  return true;
}

bool clauseOrderItem(const char* text) {
  // The items are pasted into the SELECT of the index build: names only.
  if (!isPlainName(text)) return refuseValue(text);
  std::string& order = lastOrderItem;
  order = text;
  std::string stored = commandOptions.order_by;
  if (!stored.empty()) stored += " , ";
  stored += text;
  if (stored.size() > kOrderByMax) return refuseValue(text);
  std::memcpy(commandOptions.order_by, stored.c_str(), stored.size() + 1);
  upperIdentifier(commandOptions.order_by, commandOptions.order_by);
  return true;
}

bool clauseOrderDirection(int direction) {
  char* order = commandOptions.order_by;
  size_t len = std::strlen(order);
  const char* suffix = nullptr;
  if (direction == 1) {
    if (len > kOrderByMax - 6) return refuseValue(lastOrderItem.c_str());
    suffix = " ASC ";
  } else if (direction == 2) {
    if (len > kOrderByMax - 7) return refuseValue(lastOrderItem.c_str());
    suffix = " DESC ";
  } else {
    if (len >= kOrderByMax) return refuseValue(lastOrderItem.c_str());
    return true;
  }
  std::strcat(order, suffix);
  return true;
}

bool clauseDirectory(const char* text) {
  return storeDirectory(text, commandOptions.index_dir, kDirectoryMax);
}

bool clauseTempDirectory(const char* text) {
  return storeDirectory(text, commandOptions.temp_dir, kDirectoryMax);
}

bool clauseCommitCount(const char* text) {
  // The count divides the log clean-up of the incremental update: a
  // positive number, or -1 for no count.
  const char* p = text;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return refuseValue(text);
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > INT32_MAX) return refuseValue(text);
  }
  if (*p != '\0') return refuseValue(text);
  if (negative) value = -value;
  if (value < 1 && value != -1) return refuseValue(text);
  commandOptions.commit_count = static_cast<int32_t>(value);
  return true;
}

void clauseFastRecovery() { SetFastRecovery(commandOptions.lmtflags, true); }

void clauseIncremental(bool enable_column) {
  commandOptions.incremental = 1;
  if (enable_column) SetIncremental(commandOptions.lmtflags, true);
}

void clauseTrace() {
  commandOptions.trace = 1;
  setCliTrace(true);
}

void clauseCommand(int code) { commandOptions.command_code = static_cast<int16_t>(code); }
