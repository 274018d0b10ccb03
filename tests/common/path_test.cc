/*
 * Checks that joining a directory and a name adds a separator only where one is missing, and that
 * text too long for its buffer is refused, not cut.
 */
#include "common/path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(JoinPath, SeparatorOnlyWhereMissing) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  } cases[] = {
      {"/h", "msg", "/h/msg"},
      {"/h/", "msg", "/h/msg"},
      {"/", "msg", "/msg"},
      {"", "msg", "msg"},
      {"/h", "", "/h/"},
  };
  for (const Case& c : cases) {
    char out[32];
    ASSERT_TRUE(joinPath(out, sizeof(out), c.dir, c.name)) << c.dir;
    EXPECT_STREQ(c.expected, out);
  }
}

TEST(JoinPath, RefusesWhatDoesNotFit) {
  char out[8];
  EXPECT_TRUE(joinPath(out, sizeof(out), "/abc", "de"));  // 7 characters
  EXPECT_STREQ("/abc/de", out);
  // Eight characters and the NUL need 9 bytes; the refusal also clears the earlier result.
  EXPECT_FALSE(joinPath(out, sizeof(out), "/abc", "def"));
  EXPECT_STREQ("", out);
}

TEST(AppendSeparator, OnceAndWithinTheBuffer) {
  char dir[5] = "/ab";
  EXPECT_TRUE(appendSeparator(dir, sizeof(dir)));
  EXPECT_STREQ("/ab/", dir);
  EXPECT_TRUE(appendSeparator(dir, sizeof(dir)));
  EXPECT_STREQ("/ab/", dir);
  // Four characters and the NUL fill all 5 bytes, and this refusal keeps the text.
  char full[5] = "/abc";
  EXPECT_FALSE(appendSeparator(full, sizeof(full)));
  EXPECT_STREQ("/abc", full);
}

}  // namespace
