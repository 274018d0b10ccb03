/*
 * Exercises the engine's base helpers through their return values, the status they fill and the
 * output they leave. Each test sets up its own data, so the order of tests does not matter, and
 * the tests that touch the disk work inside a TempDir of their own. Failure cases are mixed in
 * with the successes, and check which codes come back and that earlier results survive.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/stream.h"
#include "engine/base/temp_names.h"
#include "engine/base/util.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(TempNames, FileIsExclusiveAndNamed) {
  vkttest::TempDir d;
  char path[kVktNameMax + 1];
  EngineStream* s = nullptr;
  ApiStatus st{};
  ASSERT_EQ(vktMakeTempFile(path, sizeof path, d.path().c_str(), &s, &st), 0);
  ASSERT_NE(s, nullptr);
  std::string p = path;
  // The + 1 skips the slash after the directory. The leaf's 12 characters are '!', seven more, and
  // the four of ".vkt".
  std::string leaf = p.substr(d.path().size() + 1);
  EXPECT_EQ(leaf.size(), 12u);
  EXPECT_EQ(leaf[0], '!');
  EXPECT_EQ(leaf.substr(8), ".vkt");
  vktStreamClose(s);
  // The exclusive mode refuses what exists and leaves it alone.
  EXPECT_EQ(vktStreamOpen(path, "wb+x"), nullptr);
  EXPECT_EQ(errno, EEXIST);
  // The stream's path is a directory whose data sits in the member 0000, so this shows that the
  // refused open removed nothing.
  EXPECT_TRUE(vkttest::Exists(p + "/0000"));
}

TEST(TempNames, DirectoryLength) {
  vkttest::TempDir d;
  char name[64];
  ApiStatus st{};
  ASSERT_EQ(vktMakeTempDir(name, sizeof name, d.path().c_str(), 12, &st), 0);
  EXPECT_EQ(std::strlen(name), 12u);
  EXPECT_EQ(std::string(name).substr(0, 4), "vkt!");
  // A requested length of 5 is raised to 8, while the 12 above was kept as given.
  ASSERT_EQ(vktMakeTempDir(name, sizeof name, d.path().c_str(), 5, &st), 0);
  EXPECT_EQ(std::strlen(name), 8u);
  EXPECT_TRUE(vkttest::Exists(d.Path(name)));
  ApiStatus bad{};
  EXPECT_EQ(vktMakeTempDir(name, sizeof name, (d.path() + "/missing/deeper").c_str(), 8, &bad), -1);
  EXPECT_EQ(bad.retcode, VKT_RC_MKDIR);
  EXPECT_EQ(bad.system_errno, ENOENT);
}

TEST(SortInts, SortsLikeTheLibrary) {
  // The seed is printed so that a failing input can be generated again.
  unsigned seed = std::random_device{}();
  std::printf("seed %u\n", seed);
  std::mt19937 rng(seed);
  for (int n : {0, 1, 2, 3, 10, 1000, 100000}) {
    std::vector<int> v(n);
    // Values run from -500 to 499, so the larger sizes are full of duplicates.
    for (int& x : v) x = static_cast<int>(rng() % 1000) - 500;
    std::vector<int> want = v;
    std::sort(want.begin(), want.end());
    ApiStatus st{};
    ASSERT_EQ(vktSortInts(v.data(), n, &st), 0);
    EXPECT_EQ(v, want) << n;
  }
  std::vector<int> asc(50000);
  for (int i = 0; i < 50000; ++i) asc[i] = i;
  std::vector<int> desc(asc.rbegin(), asc.rend());
  ApiStatus st{};
  ASSERT_EQ(vktSortInts(desc.data(), 50000, &st), 0);
  EXPECT_EQ(desc, asc);
}

TEST(NextToken, CutsAtDelimiters) {
  char text[] = "  ab,,c d ";
  char* state = nullptr;
  std::vector<std::string> got;
  // The text goes in on the first call only; null then continues from state. Leading, doubled and
  // trailing delimiters give no empty tokens.
  for (char* t = vktNextToken(text, " ,", &state); t != nullptr; t = vktNextToken(nullptr, " ,", &state)) {
    got.push_back(t);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"ab", "c", "d"}));
}

TEST(PointerStack, GrowsBy256) {
  VktPointerStack s;
  ApiStatus st{};
  int vals[600];
  for (int i = 0; i < 600; ++i) ASSERT_EQ(vktPointerStackPush(&s, &vals[i], &st), 0);
  // 600 pointers need three steps of 256, hence 768.
  EXPECT_EQ(s.capacity, 768);
  for (int i = 599; i >= 0; --i) ASSERT_EQ(vktPointerStackPop(&s), &vals[i]);
  EXPECT_EQ(vktPointerStackPop(&s), nullptr);
  vktPointerStackFree(&s);
}

TEST(GrowBuffer, LimitTakesTheCallersCode) {
  VktGrowBufferRec b;
  char *end = nullptr, *cur = nullptr;
  ApiStatus st{};
  ASSERT_EQ(vktGrowBuffer(100, &b, &end, &cur, VKT_RC_WORK_DATA, 296, &st), 0);
  // A cursor away from the start shows that growing keeps its offset even if the block moves.
  cur = b.start + 40;
  ASSERT_EQ(vktGrowBuffer(5000, &b, &end, &cur, VKT_RC_WORK_DATA, 296, &st), 0);
  EXPECT_EQ(end, b.start + 5000);
  EXPECT_EQ(cur, b.start + 40);
  EXPECT_EQ(vktGrowBuffer(kVktGrowLimit, &b, &end, &cur, VKT_RC_WORK_DATA, 296, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_WORK_DATA);
  EXPECT_EQ(st.errcode, 296);
  ApiStatus s2{};
  EXPECT_EQ(vktGrowBuffer(kVktGrowLimit, &b, &end, &cur, VKT_RC_WORK_HITS, 299, &s2), -1);
  EXPECT_EQ(s2.retcode, VKT_RC_WORK_HITS);
  EXPECT_EQ(s2.errcode, 299);
  // The refused calls left the 5000-byte block in place, so it still has to be freed here.
  EXPECT_EQ(end, b.start + 5000);
  std::free(b.start);
}

TEST(TimeText, TwentyFourCharactersAndNewline) {
  time_t t = 0;
  char buf[64];
  vktTimeText(&t, buf, sizeof buf);
  EXPECT_EQ(std::strlen(buf), 25u);
  EXPECT_EQ(buf[24], '\n');
}

}  // namespace
