/*
 * Turns the text of a CALL into a procedure name and typed arguments. ParseCall splits the text
 * into SQL tokens and walks them once, left to right, with a single index; each argument form
 * advances it past its own tokens. The first mismatch ends the parse with a reason, and call may
 * then hold the arguments read so far.
 */
#include "platform/host/call_text.h"

#include <cctype>
#include <cstdlib>

#include "platform/kq5/dialect.h"

namespace kq5host {

namespace {

bool IsName(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether token b follows token a with nothing between them.
bool Adjacent(std::string_view a, std::string_view b) { return a.data() + a.size() == b.data(); }

}  // namespace

bool ParseCall(std::string_view text, CallText* call, std::string* reason) {
  std::vector<std::string_view> t = kq5::SqlTokens(text);
  *call = CallText{};
  size_t i = 0;
  auto fail = [&](const std::string& why) {
    *reason = "bad CALL text: " + why;
    return false;
  };
  if (t.empty() || !kq5::IEquals(t[0], "CALL")) return fail("it does not begin with CALL");
  if (t.size() < 2 || !IsName(t[1])) return fail("no procedure name after CALL");
  call->procedure = std::string(t[1]);
  i = 2;
  if (i >= t.size() || t[i] != "(") return fail("no '(' after " + call->procedure);
  ++i;
  bool first = true;
  while (true) {
    if (i >= t.size()) return fail("no closing ')'");
    // Only an empty list may close here. After a comma, as in p(1,), the ')' is taken as argument
    // 2 and refused as no value.
    if (t[i] == ")" && first) break;
    size_t n = call->args.size() + 1;
    std::string which = "argument " + std::to_string(n);
    // Starts as kNull, so the NULL branch only has to step over its token.
    CallArg arg{CallArg::kNull, 0, std::string()};
    std::string_view tok = t[i];
    if (tok == "?") {
      arg.kind = CallArg::kHostVar;
      ++i;
    } else if (kq5::IEquals(tok, "NULL")) {
      ++i;
    } else if (tok.front() == '\'') {
      if (!kq5::UnquoteLiteral(tok, &arg.bytes)) return fail(which + ": the string is not closed");
      arg.kind = CallArg::kText;
      ++i;
    } else if ((tok == "X" || tok == "x") && i + 1 < t.size() && t[i + 1].front() == '\'' &&
               Adjacent(tok, t[i + 1])) {
      std::string hex;
      if (!kq5::UnquoteLiteral(t[i + 1], &hex)) return fail(which + ": the hex literal is not closed");
      if (hex.size() % 2 != 0) return fail(which + ": the hex literal has an odd number of digits");
      for (size_t k = 0; k < hex.size(); k += 2) {
        int hi = HexValue(hex[k]), lo = HexValue(hex[k + 1]);
        if (hi < 0 || lo < 0) return fail(which + ": the hex literal holds a non-hex digit");
        // Two digits make one byte: X'4A' gives 4 * 16 + 10 = 74.
        arg.bytes.push_back(static_cast<char>(hi * 16 + lo));
      }
      arg.kind = CallArg::kText;
      i += 2;
    } else {
      bool negative = false;
      if ((tok == "-" || tok == "+") && i + 1 < t.size()) {
        negative = tok == "-";
        tok = t[++i];
      }
      if (!kq5::IsDigits(tok)) return fail(which + ": " + std::string(t[i]) + " is no value");
      // Bounds the length before strtoll, so the conversion cannot overflow. Leading zeros count
      // too: eleven digits are refused even when the value is small.
      if (tok.size() > 10) return fail(which + ": " + std::string(tok) + " is out of range");
      long long v = std::strtoll(std::string(tok).c_str(), nullptr, 10);
      // The sign is applied before the range test, so -2147483648 is accepted while 2147483648 is
      // not.
      if (negative) v = -v;
      if (v < INT32_MIN || v > INT32_MAX) return fail(which + ": " + std::string(tok) + " is out of range");
      arg.kind = CallArg::kInteger;
      arg.number = static_cast<int32_t>(v);
      ++i;
    }
    call->args.push_back(arg);
    first = false;
    if (i >= t.size()) return fail("no closing ')'");
    if (t[i] == ")") break;
    if (t[i] != ",") return fail("',' or ')' expected after " + which);
    ++i;
  }
  ++i;
  // One semicolon may end the statement; a second counts as trailing text.
  if (i < t.size() && t[i] == ";") ++i;
  if (i < t.size()) return fail("text after the closing ')'");
  return true;
}

}  // namespace kq5host
