/*
 * Checks ParseCall from both sides. Accepted texts are flattened by Shown into one string, so that
 * a single comparison covers the procedure name and the order, kind and value of the arguments;
 * refused texts must return false and leave a reason holding "bad CALL text".
 */
#include "platform/host/call_text.h"

#include <gtest/gtest.h>

#include <string>

namespace kq5host {
namespace {

// The arguments as kind:value, one after another.
std::string Shown(const CallText& c) {
  std::string out = c.procedure + ":";
  for (const CallArg& a : c.args) {
    switch (a.kind) {
      case CallArg::kInteger: out += " i" + std::to_string(a.number); break;
      case CallArg::kText: out += " s[" + a.bytes + "]"; break;
      case CallArg::kNull: out += " null"; break;
      case CallArg::kHostVar: out += " ?"; break;
    }
  }
  return out;
}

TEST(CallTextTest, ReadsArgumentsAsSqlWritesThem) {
  struct Row {
    const char* text;
    const char* shown;
  };
  // X'41014243' is the bytes A, 0x01, B, C. The expected text is split behind \x01 because B and C
  // are hex digits and would be read into the escape.
  const Row rows[] = {
      {"CALL textSearch_r(?, 'term', 5, -7, +0, NULL, null)",
       "textSearch_r: ? s[term] i5 i-7 i0 null null"},
      {"call p ( 'D''Arcy' , '' ) ;", "p: s[D'Arcy] s[]"},
      {"CALL p(X'41014243', x'')", "p: s[A\x01" "BC] s[]"},
      {"CALL p()", "p:"},
      {"CALL p(2147483647, -2147483648)", "p: i2147483647 i-2147483648"},
  };
  for (const Row& r : rows) {
    CallText c;
    std::string reason;
    // ASSERT ends the test here, as after a failed parse there is no call worth comparing.
    ASSERT_TRUE(ParseCall(r.text, &c, &reason)) << r.text << ": " << reason;
    EXPECT_EQ(Shown(c), r.shown) << r.text;
  }
}

TEST(CallTextTest, RefusesWhatIsNoCall) {
  const char* texts[] = {
      "SELECT 1",
      "CALL",
      "CALL p",
      "CALL p(1",
      "CALL p(1,)",
      "CALL p(1 2)",
      "CALL p('abc)",
      "CALL p(X'4)",
      "CALL p(X'4G')",
      "CALL p(X '41')",  // a hex literal is one token
      "CALL p(2147483648)",
      "CALL p(12abc)",
      "CALL p(1.5)",
      "CALL p(1) x",
      "CALL p(1); CALL q()",
      "CALL a.b()",
  };
  for (const char* t : texts) {
    CallText c;
    std::string reason;
    EXPECT_FALSE(ParseCall(t, &c, &reason)) << t;
    EXPECT_NE(reason.find("bad CALL text"), std::string::npos) << t;
  }
}

}  // namespace
}  // namespace kq5host
