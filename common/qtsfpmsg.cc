#include "common/qtsfpmsg.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/path.h"

namespace {

constexpr const char* kModuleName = "qtsfpmsg";
// The read buffer of one line of the message file.
constexpr size_t kLineSize = 1024;
// Characters 1 to 8 of a line hold its number.
constexpr size_t kNumberWidth = 8;
// At most this many characters of a text are decoded for quote removal.
constexpr size_t kMaxTextChars = 1024;
// The first buffer printApiMsg looks a text up into; a longer text is
// printed whole all the same.
constexpr size_t kApiMsgSize = 256;

void printInternalError(int line) {
  std::printf("QTS7400N   Internal error occurred in '%s' at line %d \n", kModuleName, line);
}

// The number of a line, read as atoi would from its first 8 characters
// alone; values beyond int are clamped, never overflowed.
long lineNumber(const char* line, size_t len) {
  size_t n = len < kNumberWidth ? len : kNumberWidth;
  size_t i = 0;
  while (i < n && (line[i] == ' ' || line[i] == '\t' || line[i] == '\f' || line[i] == '\v' ||
                   line[i] == '\r' || line[i] == '\n')) {
    ++i;
  }
  bool negative = false;
  if (i < n && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  long value = 0;
  for (; i < n && line[i] >= '0' && line[i] <= '9'; ++i) {
    if (value < INT_MAX) value = value * 10 + (line[i] - '0');
  }
  return negative ? -value : value;
}

// Removes every double quote of text, reading it as multibyte characters of
// the current locale so that the trailing byte of a double-byte character
// is never taken for a quote. A byte that starts no valid character is kept
// as it is.
std::string removeQuotes(const char* text, size_t len) {
  std::string out;
  out.reserve(len);
  std::mbstate_t state{};
  size_t i = 0;
  size_t chars = 0;
  while (i < len && chars < kMaxTextChars) {
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, text + i, len - i, &state);
    if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
      state = std::mbstate_t{};
      n = 1;
      out.push_back(text[i]);
    } else {
      if (n == 0) n = 1;  // an embedded NUL counts as one byte
      if (!(n == 1 && text[i] == '"')) out.append(text + i, n);
    }
    i += n;
    ++chars;
  }
  return out;
}

// Replaces the numbered placeholders of text by args.
std::string substituteArgs(const std::string& text, const std::vector<const char*>& args) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t pct = text.find('%', i);
    if (pct == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, pct - i);
    i = pct + 1;                    // the '%'
    if (i < text.size()) ++i;       // and the one character after it
    size_t digits = 0;
    unsigned long n = 0;
    while (i + digits < text.size() && text[i + digits] >= '0' && text[i + digits] <= '9') {
      if (n < 100000) n = n * 10 + static_cast<unsigned long>(text[i + digits] - '0');
      ++digits;
    }
    if (n == 0) continue;
    // Skip as many characters as n has decimal digits.
    for (unsigned long v = n; v > 0; v /= 10) ++i;
    if (n <= args.size() && args[n - 1] != nullptr) out.append(args[n - 1]);
  }
  return out;
}

// Reads one line into buf; false at the end of the file. *too_long is set
// when the line did not fit the read buffer (the rest of it is consumed).
bool readLine(std::FILE* f, char (&buf)[kLineSize], size_t* len, bool* too_long) {
  *too_long = false;
  if (std::fgets(buf, sizeof(buf), f) == nullptr) return false;
  *len = std::strlen(buf);
  if (*len == kLineSize - 1 && buf[*len - 1] != '\n') {
    int c = std::fgetc(f);
    if (c == EOF) return true;  // a full last line without newline fits
    *too_long = true;
    while (c != EOF && c != '\n') c = std::fgetc(f);
  }
  return true;
}

void appendPiece(std::string* output, const char* piece, size_t len) {
  if (output->size() + len < kMsgOutSize - 1) output->append(piece, len);
}

}  // namespace

int getEnvChecked(const char* name, size_t size, char* output) {
  if (name == nullptr || output == nullptr || size == 0) {
    printInternalError(__LINE__);
    return kMsgNotPrinted;
  }
  output[0] = '\0';
  const char* value = std::getenv(name);
  if (value == nullptr) {
    std::printf("QTS7401N   Environment variable '%s' not found. \n", name);
    return kMsgNotPrinted;
  }
  size_t len = std::strlen(value);
  if (len + 1 > size) {
    // The length of the value as it is (its terminator is not the user's).
    std::printf("QTS7402N   Environment variable '%s' value length %ld is invalid.\n", name,
                static_cast<long>(len));
    return kMsgNotPrinted;
  }
  std::memcpy(output, value, len + 1);
  return 0;
}

int getMsgFilePath(char* output, size_t output_size, const char* file_name) {
  if (output == nullptr || output_size == 0 || file_name == nullptr) {
    printInternalError(__LINE__);
    return kMsgNotPrinted;
  }
  output[0] = '\0';
  char dir[kMsgEnvSize];
  if (getEnvChecked("KQ5QVPATH", sizeof(dir), dir) != 0) return kMsgNotPrinted;
  char msg_dir[kMsgPathSize];
  size_t cap = output_size < kMsgPathSize ? output_size : kMsgPathSize;
  if (!joinPath(msg_dir, sizeof(msg_dir), dir, "msg") ||
      !joinPath(output, cap, msg_dir, file_name)) {
    output[0] = '\0';
    std::printf("QTS7403N   Message file path length (directory and filename) is invalid.\n");
    return kMsgNotPrinted;
  }
  return 0;
}

int getMsgText(int number, bool substitute, const std::vector<const char*>& args,
               const char* path, std::string* output) {
  output->clear();
  std::FILE* f = path != nullptr ? std::fopen(path, "r") : nullptr;
  if (f == nullptr) {
    std::printf("QTS7404N   Message file %s not found.\n", path != nullptr ? path : "");
    return kMsgFileMissing;
  }
  char buf[kLineSize];
  size_t len = 0;
  bool too_long = false;
  bool found = false;
  while (readLine(f, buf, &len, &too_long)) {
    if (too_long || lineNumber(buf, len) != number) continue;
    // The text: character 9 to the end of the line, without its line end.
    if (len > 0 && buf[len - 1] == '\n') --len;
    if (len > 0 && buf[len - 1] == '\r') --len;
    std::string text = len > kNumberWidth ? removeQuotes(buf + kNumberWidth, len - kNumberWidth)
                                          : std::string();
    *output = substitute ? substituteArgs(text, args) : text;
    // The line end becomes one blank.
    output->push_back(' ');
    found = true;
    break;
  }
  std::fclose(f);
  if (!found) {
    printInternalError(__LINE__);
    return kMsgNumberMissing;
  }
  return kMsgFound;
}

void fillMsgTokens(const MsgTokens* tokens, const char* text, std::string* output) {
  output->clear();
  if (text == nullptr) return;
  const char* p = text;
  char number[32];
  while (*p != '\0') {
    const char* pct = std::strchr(p, '%');
    if (pct == nullptr) {
      appendPiece(output, p, std::strlen(p));
      break;
    }
    appendPiece(output, p, static_cast<size_t>(pct - p));
    // The '%' and the two characters after it, as far as the text goes.
    char kind = pct[1];
    char which = kind != '\0' ? pct[2] : '\0';
    p = pct + 1;
    if (*p != '\0') ++p;
    if (*p != '\0') ++p;
    if (tokens == nullptr) continue;
    if (kind == 's' || kind == 'S') {
      const char* token = which == '1'   ? tokens->token1
                          : which == '2' ? tokens->token2
                          : which == '3' ? tokens->token3
                                         : nullptr;
      if (token != nullptr) appendPiece(output, token, strnlen(token, sizeof(tokens->token1)));
    } else if ((kind == 'd' || kind == 'D') && (which == '1' || which == '2')) {
      long code = which == '1' ? tokens->code1 : tokens->code2;
      int n = std::snprintf(number, sizeof(number), " %ld ", code);
      appendPiece(output, number, static_cast<size_t>(n));
    }
  }
}

int printMsg(int number, int layout, const MsgTokens* tokens) {
  if (layout == kMsgNewlineBefore || layout == kMsgNewlineBoth) std::fputs("\n", stdout);
  char path[kMsgPathSize];
  if (getMsgFilePath(path, sizeof(path), kMsgFileName) != 0) return kMsgNotPrinted;
  if (tokens != nullptr) number = tokens->number;
  std::string text;
  if (getMsgText(number, false, {}, path, &text) != kMsgFound) return kMsgNotPrinted;
  std::string out;
  fillMsgTokens(tokens, text.c_str(), &out);
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (layout == kMsgNewlineAfter || layout == kMsgNewlineBoth) std::fputs("\n", stdout);
  return 0;
}

int printMsgWith(int number, int layout, const char* token1, const char* token2, int32_t code1) {
  MsgTokens tokens;
  std::memset(&tokens, 0, sizeof tokens);
  tokens.number = static_cast<uint16_t>(number);
  if (token1 != nullptr) std::snprintf(tokens.token1, sizeof tokens.token1, "%.1024s", token1);
  if (token2 != nullptr) std::snprintf(tokens.token2, sizeof tokens.token2, "%.1024s", token2);
  tokens.code1 = code1;
  return printMsg(number, layout, &tokens);
}

void printApiMsg(int number, ...) {
  std::vector<const char*> args;
  va_list ap;
  va_start(ap, number);
  for (const char* a = va_arg(ap, const char*); a != nullptr; a = va_arg(ap, const char*)) {
    args.push_back(a);
  }
  va_end(ap);
  char path[kMsgPathSize];
  std::string text;
  if (getMsgFilePath(path, sizeof(path), kMsgFileName) != 0 ||
      getMsgText(number, !args.empty(), args, path, &text) != kMsgFound) {
    std::printf("QTS0099E Cannot open message file %.*s\n", static_cast<int>(kApiMsgSize - 1),
                kMsgFileName);
    return;
  }
  // A text longer than the first buffer is printed whole rather than cut.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputs("\n", stdout);
}
