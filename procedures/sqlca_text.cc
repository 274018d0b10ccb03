/*
 * Fills a communication area with an outcome of a search: a message text, an engine error, or a
 * bare code, state or warning flag. Texts go through PutText, which sets -438, cuts the text to
 * fit and zeroes the rest of the field. The setters that build a text also return it uncut when
 * full_text is given, so a log can keep what the 70 bytes lose. The code, state and warning
 * setters touch just their own fields.
 */
#include "procedures/sqlca_text.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "procedures/engine_calls.h"

namespace {

// The message text of the SQLCA: at most 70 bytes, and the byte behind it
// (at offset 18 + length of the record) 0xFF when `mark`.
void PutText(kq5::sqlca* ca, const std::string& text, bool mark) {
  size_t n = text.size() < kSqlcaTextMax ? text.size() : kSqlcaTextMax;
  ca->sqlcode = kSqlcodeMessage;
  std::memset(ca->sqlerrmc, 0, sizeof ca->sqlerrmc);
  std::memcpy(ca->sqlerrmc, text.data(), n);
  ca->sqlerrml = static_cast<int16_t>(n);
  // Addressed through the record's bytes because n can be 70, one past the last index of sqlerrmc.
  if (mark) reinterpret_cast<unsigned char*>(ca)[offsetof(kq5::sqlca, sqlerrmc) + n] = 0xFF;
}

}  // namespace

void setSqlcaText(kq5::sqlca* ca, const std::string& text) { PutText(ca, text, true); }

void setSqlcaMessage(kq5::sqlca* ca, int number, const MsgTokens* tokens, std::string* full_text) {
  char path[kMsgPathSize];
  std::string text;
  if (getMsgFilePath(path, sizeof path, kMsgFileName) != 0 ||
      getMsgText(number, false, {}, path, &text) != kMsgFound) {
    text = kMsgUnreadableText;
  } else if (tokens != nullptr) {
    std::string filled;
    fillMsgTokens(tokens, text.c_str(), &filled);
    text.swap(filled);
  }
  setSqlcaText(ca, text);
  if (full_text != nullptr) *full_text = text;
}

void setEngineError(kq5::sqlca* ca, const ApiStatus& status, int kind, std::string* full_text) {
  char message[VKT_MESSAGE_BUFSIZE];
  engineCalls().get_message(kind & 0xFF, &status, message);
  message[sizeof message - 1] = '\0';
  // The 48 extra bytes take the 10 of the prefix, the 7 of "; rc = " and up to 11 for the number.
  std::vector<char> text(sizeof message + 48);
  std::snprintf(text.data(), text.size(), "QTS7302N  %s; rc = %d", message, status.retcode);
  std::string s(text.data());
  setSqlcaText(ca, s);
  if (full_text != nullptr) *full_text = s;
}

void setNotMigrated(kq5::sqlca* ca, std::string* full_text) {
  PutText(ca, kNotMigratedText, false);
  if (full_text != nullptr) *full_text = kNotMigratedText;
}

void setSqlcaWarning(kq5::sqlca* ca, int flag) {
  ca->sqlwarn[0] = 'W';
  ca->sqlwarn[flag] = 'W';
}

void setSqlcaCode(kq5::sqlca* ca, int32_t code) { ca->sqlcode = code; }

void setSqlcaState(kq5::sqlca* ca, int32_t code, const char* state) {
  ca->sqlcode = code;
  std::memcpy(ca->sqlstate, state, sizeof ca->sqlstate);
}
