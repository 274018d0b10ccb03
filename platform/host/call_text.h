// The CALL statement that the procedure host reads:
//
//   CALL name ( [argument [, argument]...] ) [;]
//
// with arguments written as SQL writes them: an integer (optionally
// signed), a string literal ('' for a quote), a hex literal X'...' (the
// bytes it spells, for bytes a shell cannot carry), NULL, or ? for an
// output parameter.
#ifndef KQ5_PLATFORM_HOST_CALL_TEXT_H_
#define KQ5_PLATFORM_HOST_CALL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kq5host {

struct CallArg {
  enum Kind { kInteger, kText, kNull, kHostVar };
  Kind kind;
  int32_t number;     // kInteger
  std::string bytes;  // kText: the string's or the hex literal's bytes
};

struct CallText {
  std::string procedure;  // as written
  std::vector<CallArg> args;
};

// Parses a CALL; false with the reason when the text is not one.
bool ParseCall(std::string_view text, CallText* call, std::string* reason);

}  // namespace kq5host

#endif  // KQ5_PLATFORM_HOST_CALL_TEXT_H_
