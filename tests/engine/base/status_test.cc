#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "engine/base/bridge.h"
#include "engine/base/status.h"

namespace {

std::string Shorten(const std::string& name) {
  char field[VKT_FNAME_SIZE];
  std::memset(field, 'Z', sizeof field);
  vktShortenName(field, name.c_str());
  return field;
}

TEST(ShortenName, Rule) {
  EXPECT_EQ(Shorten(""), "");
  std::string n511(511, 'a');
  EXPECT_EQ(Shorten(n511), n511);
  // 600 characters, the last separator 20 characters before the end.
  std::string n600 = std::string(579, 'a') + "/" + std::string(20, 'b');
  ASSERT_EQ(n600.size(), 600u);
  EXPECT_EQ(Shorten(n600), ".../" + std::string(20, 'b'));
  // The first separator at an index from L-507 on starts the tail.
  std::string two = std::string(100, 'a') + "/" + std::string(200, 'b') + "/" + std::string(299, 'c');
  EXPECT_EQ(Shorten(two), ".../" + std::string(200, 'b') + "/" + std::string(299, 'c'));
  // No separator from index 93 to 598: the last 507 characters.
  std::string none = std::string(50, 'a') + "/" + std::string(549, 'b');
  EXPECT_EQ(Shorten(none), "..." + std::string(507, 'b'));
  // A separator as the very last character does not count (index L-1).
  std::string last = std::string(599, 'a') + "/";
  EXPECT_EQ(Shorten(last), "..." + last.substr(600 - 507));
  // A separator exactly at L-507 counts.
  std::string edge = std::string(93, 'a') + "/" + std::string(506, 'b');
  EXPECT_EQ(Shorten(edge), ".../" + std::string(506, 'b'));
  EXPECT_LE(Shorten(std::string(4000, 'q')).size(), 510u);
}

TEST(Status, FirstFailureWins) {
  ApiStatus st{};
  vktSetStatus(&st, 2, 1600);
  vktSetFileStatus(&st, 3, 201, "x", "y", 5);
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 1600);
  EXPECT_STREQ(st.errfname1, "");
  vktStatusClear(&st);
  errno = 28;
  vktSetErrnoStatus(&st, 5, 222, "a", "b");
  EXPECT_EQ(st.system_errno, 28);
  EXPECT_STREQ(st.errfname2, "b");
}

TEST(Bridge, CopiesTheExceptionRecordOnce) {
  ApiStatus st{};
  EXPECT_EQ(vktBridge(&st, [] { throw CVktException(16, 3401, "f1", nullptr, 9); }), -1);
  EXPECT_EQ(st.retcode, 16);
  EXPECT_EQ(st.errcode, 3401);
  EXPECT_EQ(st.detail, 9);
  EXPECT_STREQ(st.errfname1, "f1");
  EXPECT_EQ(st.system_errno, 0);
  // A later failure does not overwrite the first.
  vktBridge(&st, [] { throw CVktException::FromErrno(4, 3353, "f2", 5); });
  EXPECT_EQ(st.errcode, 3401);
  ApiStatus mem{};
  vktBridge(&mem, [] { throw std::bad_alloc(); });
  EXPECT_EQ(mem.retcode, VKT_RC_MEMORY);
  ApiStatus ok{};
  EXPECT_EQ(vktBridge(&ok, [] {}), 0);
  EXPECT_EQ(ok.retcode, 0);
}

}  // namespace
