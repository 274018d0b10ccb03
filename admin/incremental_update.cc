/*
 * Runs embedded SQL on the connection of a CliContext and turns failures into one shared record
 * that the printing functions read later. The helpers for lists and single values return a code or
 * a null pointer and leave the details in that record through saveSqlcaError, while saveCliError
 * fills it from call-level diagnostics. Each save overwrites the one before, so a caller that
 * wants the first of several failures must copy it and put it back. A list statement has to be
 * prepared in a slot before it is executed there. The text functions at the end touch no shared
 * state.
 */
#include "admin/incremental_update.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/cli_statement.h"
#include "common/index_path.h"
#include "common/qtsfpmsg.h"
#include "platform/kq5/cli.h"
#include "platform/kq5/esql.h"
#include "platform/kq5/services.h"

namespace {

LastSqlError g_last_sql_error;

// The catalogue reads of execSqlSingleValue (which 0 and 1).
constexpr const char* kSelectTempDirectory =
    "SELECT TEMPDIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY";
constexpr const char* kSelectDirectory =
    "SELECT DIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY";

constexpr const char* kNoState = "None";
constexpr const char* kStateMarker = "SQLSTATE=";
constexpr size_t kStateLength = 5;

// Cuts the text to cap - 1 bytes and always terminates it. cap must be at least 1, because cap - 1
// would wrap around at 0.
void copyText(char* out, size_t cap, std::string_view text) {
  size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// "<state>, <text>" when the database has a text for the state; false
// when it has none.
bool stateWithText(const char* state, std::string* out) {
  char text[kLastSqlTextSize];
  if (kq5::GetSqlstateMessage(text, sizeof(text), 0, state) != 0 || text[0] == '\0') return false;
  *out = std::string(state, strnlen(state, kStateLength)) + ", " + text;
  return true;
}

// The length check comes first so that the loop never reads past the terminator of a shorter
// string.
bool isState(const char* s) {
  if (strnlen(s, kStateLength) != kStateLength) return false;
  for (size_t i = 0; i < kStateLength; ++i) {
    if (!std::isalnum(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

void printLastSqlError() {
  const LastSqlError& e = g_last_sql_error;
  printMsgWith(kMsgIiuSqlError, kMsgNewlineBoth, e.message, e.state, e.sqlcode);
}

}  // namespace

// Gives a reference to the live record, not a copy: the next save or clear changes what the caller
// sees.
const LastSqlError& lastSqlError() { return g_last_sql_error; }

void clearLastSqlError() { std::memset(&g_last_sql_error, 0, sizeof(g_last_sql_error)); }

void setLastSqlError(const LastSqlError& error) { g_last_sql_error = error; }

void saveCliError(SQLHDBC hdbc, SQLHSTMT hstmt) {
  LastSqlError& e = g_last_sql_error;
  clearLastSqlError();
  SQLCHAR state[kStateLength + 1] = {0};
  SQLCHAR message[kLastSqlTextSize] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  SQLRETURN rc = CliError(hdbc, hstmt, state, &native, message, sizeof(message), &length);
  // On anything but plain SQL_SUCCESS the message stays empty from the clear above, and only the
  // general failure code and "None" are recorded.
  if (rc != SQL_SUCCESS) {
    e.sqlcode = kq5::kSqlcodeFailed;
    copyText(e.state, sizeof(e.state), kNoState);
    return;
  }
  // An SQLCODE of 0 means that nothing is recorded, so a diagnostic without a native code gets the
  // general failure code instead.
  e.sqlcode = native != 0 ? native : kq5::kSqlcodeFailed;
  const char* text = reinterpret_cast<const char*>(message);
  copyText(e.message, sizeof(e.message), text);
  const char* given = reinterpret_cast<const char*>(state);
  std::string state_text;
  if (isState(given) && stateWithText(given, &state_text)) {
    copyText(e.state, sizeof(e.state), state_text);
    return;
  }
  // Second try, when the given state is malformed or has no text: a message holding
  // "SQLSTATE=42704" yields 42704, since the six-byte buffer takes just the five characters after
  // the marker.
  const char* marker = std::strstr(text, kStateMarker);
  if (marker != nullptr) {
    char from_text[kStateLength + 1] = {0};
    copyText(from_text, sizeof(from_text), marker + std::strlen(kStateMarker));
    if (isState(from_text) && stateWithText(from_text, &state_text)) {
      copyText(e.state, sizeof(e.state), state_text);
      return;
    }
  }
  // Neither state has a text, so the given one is stored bare if it is well formed.
  copyText(e.state, sizeof(e.state), isState(given) ? given : kNoState);
}

void saveSqlcaError(const kq5::sqlca* ca) {
  LastSqlError& e = g_last_sql_error;
  clearLastSqlError();
  if (ca == nullptr) return;
  e.sqlcode = ca->sqlcode;
  char state[kStateLength + 1] = {0};
  // The SQLCA holds the state as five characters without a terminator; the zeroed sixth byte of
  // the buffer supplies it.
  std::memcpy(state, ca->sqlstate, kStateLength);
  char text[kLastSqlTextSize];
  int rc = kq5::GetSqlstateMessage(text, sizeof(text), 0, state);
  std::string state_text = std::string(state) + ", " + text;
  if (rc != 0) {
    char code[32];
    std::snprintf(code, sizeof(code), " (%d)", rc);
    state_text = std::string(state) + code;
  }
  copyText(e.state, sizeof(e.state), state_text);
  if (kq5::GetSqlcaMessage(e.message, sizeof(e.message), ca, 0, kq5::kMessageCatalog) < 0) {
    e.message[0] = '\0';
  }
}

void printIiuError(int code, const char* index_id) {
  if (code == kIiuOk) return;
  if (code == kIiuSqlFailed) {
    printLastSqlError();
    return;
  }
  // Code -5 gives 7603 + 5 = 7608, and code 3 gives 7600, the one message that takes the index id.
  printMsgWith(kMsgIiuBase - code, kMsgNewlineBoth, code == kIiuNotIncremental ? index_id : nullptr,
               nullptr, 0);
  // The record is not tied to this code: an error left from an earlier statement is printed too
  // unless it was cleared in between.
  if (code < 0 && g_last_sql_error.sqlcode != 0) printLastSqlError();
}

int prepareInList(CliContext* ctx, int slot, const std::string& head, const char* tail) {
  std::string sql = head + "(?";
  // One marker is already in the head, so the loop adds 499 to make 500. The count is fixed, which
  // lets one prepared statement serve every block.
  for (size_t i = 1; i < kInListSize; ++i) sql += ",?";
  sql += ")";
  if (tail != nullptr) sql += tail;
  kq5::sqlca ca;
  kq5::EsqlPrepare(ctx->hdbc, slot, sql.c_str(), &ca);
  if (ca.sqlcode < 0) {
    saveSqlcaError(&ca);
    return ca.sqlcode;
  }
  return 0;
}

// With a count of 0 nothing is executed and the result is 0 with no rows. After a failure *rows
// keeps the sum of the blocks that ran before it.
int execInList(CliContext* ctx, int slot, const kq5::InVar* lead, int lead_count,
               const int64_t* values, size_t count, int64_t* rows, bool bounds) {
  *rows = 0;
  size_t trail = bounds ? 2 : 0;
  // Both vectors get their full size here and must not grow later, because the host variables
  // point into block.
  std::vector<kq5::InVar> vars(static_cast<size_t>(lead_count) + kInListSize + trail);
  std::vector<int64_t> block(kInListSize + trail);
  for (int i = 0; i < lead_count; ++i) vars[static_cast<size_t>(i)] = lead[i];
  for (size_t at = 0; at < count; at += kInListSize) {
    for (size_t i = 0; i < kInListSize; ++i) {
      // For 1200 values the third run starts at 1000, takes 200 real values and fills the other
      // 300 places with values[1000]. A repeated value in an IN list matches no additional rows,
      // and it leaves the block's minimum and maximum unchanged.
      block[i] = values[at + i < count ? at + i : at];
      vars[static_cast<size_t>(lead_count) + i] = {kq5::kSqlTypeBigint, &block[i], 0, nullptr};
    }
    if (bounds) {
      // The smallest and the largest value of the block.
      auto range = std::minmax_element(block.begin(), block.begin() + kInListSize);
      block[kInListSize] = *range.first;
      block[kInListSize + 1] = *range.second;
      for (size_t i = 0; i < trail; ++i)
        vars[static_cast<size_t>(lead_count) + kInListSize + i] = {
            kq5::kSqlTypeBigint, &block[kInListSize + i], 0, nullptr};
    }
    kq5::sqlca ca;
    kq5::EsqlExecute(ctx->hdbc, slot, vars.data(), static_cast<int>(vars.size()), &ca);
    if (ca.sqlcode < 0) {
      saveSqlcaError(&ca);
      return ca.sqlcode;
    }
    // 100: no row touched.
    if (ca.sqlcode == 0) *rows += ca.sqlerrd[2];
  }
  return 0;
}

char* execSqlSingleValue(CliContext* ctx, const char* index_id, char* output, int which) {
  if (ctx == nullptr || index_id == nullptr || output == nullptr) return nullptr;
  output[0] = '\0';
  kq5::sqlca ca;
  const char* sql = which == kSingleValueDirectory ? kSelectDirectory : kSelectTempDirectory;
  kq5::EsqlPrepare(ctx->hdbc, kEsqlSingleValue, sql, &ca);
  kq5::InVar id = {kq5::kSqlTypeChar, index_id, SQL_NTS, nullptr};
  // Opened only after a clean prepare, so ca still describes whichever of the two calls failed.
  if (ca.sqlcode == 0) kq5::EsqlOpen(ctx->hdbc, kEsqlSingleValue, &id, 1, &ca);
  if (ca.sqlcode != 0) {
    saveSqlcaError(&ca);
    return nullptr;
  }
  // A negative indicator after the fetch means the column is NULL, which counts as a missing
  // value.
  int16_t indicator = 0;
  kq5::HostVar value = {output, static_cast<SQLLEN>(kSingleValueSize), &indicator};
  kq5::EsqlFetch(ctx->hdbc, kEsqlSingleValue, &value, 1, &ca);
  // A value cut to fit (a warning) is refused like a missing one.
  bool whole = ca.sqlcode == 0 && ca.sqlwarn[0] != 'W' && indicator >= 0;
  // Recorded before the close, which reports into an SQLCA of its own, so the cause of the failed
  // fetch is not overwritten.
  if (!whole) saveSqlcaError(&ca);
  kq5::sqlca closed;
  kq5::EsqlClose(ctx->hdbc, kEsqlSingleValue, &closed);
  if (!whole) {
    // The fetch may already have written part of a value, so the buffer is emptied again.
    output[0] = '\0';
    return nullptr;
  }
  return output;
}

bool shmMarkerPath(CliContext* ctx, const char* index_id, char* marker_path, size_t cap) {
  if (marker_path == nullptr || cap == 0) return false;
  marker_path[0] = '\0';
  char directory[kSingleValueSize];
  if (execSqlSingleValue(ctx, index_id, directory, kSingleValueDirectory) == nullptr) return false;
  char index_path[kIndexPathMax + 1];
  return buildIndexPath(directory, index_id, index_path, sizeof(index_path)) &&
         buildMarkerPath(index_path, marker_path, cap);
}

void trimBlanks(char* text) {
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  while (n > 0 && std::isspace(static_cast<unsigned char>(text[n - 1]))) --n;
  size_t b = 0;
  while (b < n && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  // The ranges can overlap, hence memmove. For "  ab " n is 4 and b is 2, so two characters move
  // to the front; a text of blanks only ends with both at 0 and becomes empty.
  std::memmove(text, text + b, n - b);
  text[n - b] = '\0';
}

// On false the caller goes on with its own text. The text must not be a view into *out, which is
// cleared before the text is read.
bool doubleQuotes(std::string_view text, std::string* out) {
  if (text.find('\'') == std::string_view::npos) return false;
  out->clear();
  for (char c : text) {
    out->push_back(c);
    if (c == '\'') out->push_back(c);
  }
  return true;
}

std::string undoubleQuotes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(text[i]);
    // Skips the second quote of a pair, so four quotes in a row become two; a single quote stays
    // as it is.
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return out;
}

std::string tableFromSelect(std::string_view select_text) {
  auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = select_text.find("FROM"); at != std::string_view::npos;
       at = select_text.find("FROM", at + 1)) {
    size_t after = at + 4;
    // Passes over FROM inside a longer word: in "SELECT VALID_FROM FROM S.T" the first match
    // follows an underscore, and the second gives "S.T". The search is case-sensitive, so a
    // lower-case "from" is not found.
    if ((at > 0 && !blank(select_text[at - 1])) || after >= select_text.size() ||
        !blank(select_text[after]))
      continue;
    size_t b = after + 1;
    while (b < select_text.size() && blank(select_text[b])) ++b;
    size_t e = b;
    while (e < select_text.size() && !blank(select_text[e])) ++e;
    return std::string(select_text.substr(b, e - b));
  }
  return std::string();
}
