// The message texts of SQLSTATEs and SQLCAs, apart from the rest of the
// services: they need no connection, and the procedure library formats the
// SQLCA it returns with them.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kq5/cli.h"
#include "platform/kq5/services.h"

namespace kq5 {

namespace {

// A row of either table below: `state` holds a whole five-character SQLSTATE in kStates and a
// two-character class in kClasses, and TextOfState compares exactly that many characters.
struct StateText {
  const char* state;
  const char* text;
};

// Texts of the SQLSTATEs the layer and its drivers give; a state not listed
// falls back to the text of its class.
constexpr StateText kStates[] = {
    {"00000", "The statement completed successfully."},
    {"01000", "A warning was returned."},
    {"01004", "A character value was truncated on retrieval."},
    {"02000", "No row was found for the statement."},
    {"08001", "The connection to the database could not be established."},
    {"08003", "The connection does not exist."},
    {"08S01", "The communication link to the database failed."},
    {"21000", "A subquery returned more than one row."},
    {"22001", "A character value is too long for its target."},
    {"22007", "A date, time or timestamp value is not valid."},
    {"22P02", "A value is not valid for its type."},
    {"23000", "An integrity constraint was violated."},
    {"23502", "A NULL value is not allowed in a NOT NULL column."},
    {"23503", "A foreign key value has no matching parent key."},
    {"23505", "A row with the same unique key already exists."},
    {"23514", "A check constraint was violated."},
    {"24000", "The cursor state is not valid."},
    {"25000", "The transaction state is not valid."},
    {"25P02", "The transaction was aborted; statements are refused until it ends."},
    {"3F000", "The schema does not exist."},
    {"40001", "The transaction was rolled back because of a serialization failure."},
    {"42000", "The statement has a syntax error or violates an access rule."},
    {"42501", "The user lacks the privilege for the operation."},
    {"42601", "The statement has a syntax error."},
    {"42703", "A column name is not defined."},
    {"42704", "An object name is not defined."},
    {"42710", "An object of the same name already exists."},
    {"42723", "A function of the same signature already exists."},
    {"42883", "No function matches the name and arguments."},
    {"42P01", "The table does not exist."},
    {"42P06", "The schema already exists."},
    {"42P07", "The table already exists."},
    {"42S01", "The table or view already exists."},
    {"42S02", "The table or view does not exist."},
    {"58031", "The bind file could not be opened."},
    {"58032", "The bind message file could not be written."},
    {"58033", "The bind file is not a valid bind file."},
    {"HY000", "The database reported a general error."},
    {"HY001", "Memory could not be allocated."},
    {"HY009", "An argument is not valid."},
    {"HY010", "The function was called out of sequence."},
    {"IM002", "The data source name was not found and no default driver is specified."},
    {"S1000", "The database reported a general error."},
};

// Fallback texts by class, for a state that kStates lacks: "22003" has no row of its own and gets
// the text of "22". A class missing here, such as "25", leaves an unlisted state without a text.
constexpr StateText kClasses[] = {
    {"01", "A warning was returned."},
    {"08", "A connection error occurred."},
    {"22", "A data exception occurred."},
    {"23", "An integrity constraint was violated."},
    {"40", "The transaction was rolled back."},
    {"42", "The statement has a syntax error or violates an access rule."},
    {"HY", "The call-level interface reported an error."},
    {"IM", "The driver manager reported an error."},
};

// Looks for the whole state first and for its class second, so that an exact text wins over the
// general one. Both comparisons stop at a NUL, so a short state is harmless: "42" matches no full
// state but still finds its class, and "" finds nothing. Null means that there is no text at all.
const char* TextOfState(const char* state) {
  for (const StateText& s : kStates) {
    if (std::strncmp(s.state, state, 5) == 0) return s.text;
  }
  for (const StateText& c : kClasses) {
    if (std::strncmp(c.state, state, 2) == 0) return c.text;
  }
  return nullptr;
}

// The SQLCODE's own text, for an SQLCA without the database's message.
const char* TextOfSqlcode(int32_t code) {
  // Codes without a text of their own are told apart by sign: -1024 gives the failure text, a
  // positive code such as 1 the warning text.
  switch (code) {
    case 0: return "The statement completed successfully.";
    case kSqlcodeNotFound: return "No row was found for the statement.";
    case kSqlcodeDuplicateName: return "An object of the same name already exists.";
    case kSqlcodeUndefinedName: return "An object name is not defined.";
    case kSqlcodeDuplicateKey: return "A row with the same unique key already exists.";
    case kSqlcodeBindFileMissing: return "The bind file could not be opened.";
    case kSqlcodeBindFileInvalid: return "The bind file is not a valid bind file.";
    case kSqlcodeMessageFile: return "The bind message file could not be written.";
    default: return code < 0 ? "The statement failed." : "The statement completed with a warning.";
  }
}

// Breaks a text into lines of at most `width` characters at blanks (a word
// longer than the width stands on a line of its own); 0 keeps one line.
std::string Wrap(const std::string& text, int width) {
  // An unwrapped text is returned as it stands, with its runs of blanks; wrapping joins words by a
  // single blank, so the double blanks of GetSqlcaMessage disappear then.
  if (width <= 0) return text;
  std::string out, line;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    // Nothing but trailing blanks was left. Going on would add an empty word, and with it a blank
    // at the end of the last line.
    if (j == i) break;
    std::string word = text.substr(i, j - i);
    // The 1 is the blank that would join the word to the line. At width 10, "The table does not
    // exist." breaks before "does" (9 + 1 + 4 = 14) and before "exist." (8 + 1 + 6 = 15), giving
    // three lines. The test for an empty line keeps an overlong word from putting an empty line
    // before itself.
    if (!line.empty() && static_cast<int>(line.size() + 1 + word.size()) > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    i = j;
  }
  // The last line gets no line break after it.
  if (!line.empty()) out += line;
  return out;
}

// Copies as much as fits and ends it with a NUL, so `size` must be at least 1, which both callers
// check. The NUL needs its own byte: with a size of 10, nine characters fit and give 0, while ten
// leave the first nine in the buffer and give kMsgTruncated.
int CopyOut(char* buffer, int size, const std::string& text) {
  std::snprintf(buffer, static_cast<size_t>(size), "%s", text.c_str());
  return static_cast<int>(text.size()) < size ? 0 : kMsgTruncated;
}

}  // namespace

// Gives 0 on success, unlike GetSqlcaMessage, which gives a length. "42P01" becomes "42P01: The
// table does not exist.". The buffer is emptied before the lookup, so that kMsgNoText leaves an
// empty string and not the caller's old bytes.
int GetSqlstateMessage(char* buffer, int size, int line_width, const char* sqlstate) {
  if (buffer == nullptr || size <= 0 || sqlstate == nullptr) return kMsgBadArgument;
  buffer[0] = '\0';
  const char* text = TextOfState(sqlstate);
  if (text == nullptr) return kMsgNoText;
  // At most five characters of the state are read, here and in TextOfState, so it may be a
  // five-byte field without a NUL.
  return CopyOut(buffer, size, Wrap(std::string(sqlstate, strnlen(sqlstate, 5)) + ": " + text, line_width));
}

// Gives the length of the message in the buffer, line breaks included, or one of the kMsg codes.
// Null, "" and kMessageCatalog are the catalogs accepted; another name is refused with the buffer
// already emptied.
int GetSqlcaMessage(char* buffer, int size, const sqlca* ca, int line_width, const char* catalog) {
  if (buffer == nullptr || size <= 0 || ca == nullptr) return kMsgBadArgument;
  buffer[0] = '\0';
  if (catalog != nullptr && catalog[0] != '\0' && std::strcmp(catalog, kMessageCatalog) != 0)
    return kMsgBadCatalog;
  std::string text;
  int len = ca->sqlerrml;
  // The length comes from the caller's SQLCA, so it is held to the size of the field to keep the
  // copy below from reading past it. Zero or a negative length selects the SQLCODE's own text
  // instead.
  if (len > static_cast<int>(sizeof ca->sqlerrmc)) len = sizeof ca->sqlerrmc;
  if (len > 0) {
    text.assign(ca->sqlerrmc, static_cast<size_t>(len));
  } else {
    text = TextOfSqlcode(ca->sqlcode);
  }
  // The state is copied by count because the field is five characters without a NUL of its own.
  std::string state(ca->sqlstate, 5);
  // With SQLCODE 0, state "00000" and no database message this gives "SQLCODE=0  The statement
  // completed successfully.  SQLSTATE=00000".
  std::string msg = "SQLCODE=" + std::to_string(ca->sqlcode) + "  " + text + "  SQLSTATE=" + state;
  int rc = CopyOut(buffer, size, Wrap(msg, line_width));
  return rc == 0 ? static_cast<int>(std::strlen(buffer)) : rc;
}

}  // namespace kq5
