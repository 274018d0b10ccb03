// The user exit (search_call_fixture.h): the two tables as the exit's
// header lays them out, the library that is refused or missing, the
// re-sort by the exit's scores, and a call whose hits are all deleted.
// The exit installed is the test exit (tests/procedures/test_user_exit.c).
#include <dlfcn.h>

#include <fstream>
#include <sstream>

#include "tests/procedures/search_call_fixture.h"

namespace {

// The 8 bytes at `offset` as a pointer.
const void* PointerAt(const unsigned char* bytes, size_t offset) {
  uintptr_t p;
  std::memcpy(&p, bytes + offset, sizeof p);
  return reinterpret_cast<const void*>(p);
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The tables of two hits, against bytes written from the layouts:
//   HitTable   hitCount, termCount, 64-byte records, one record of zeros
//   HitRecord  inode 0, docNumber 8, reserved1 12, reserved2 16, 2 bytes 18,
//              userScore 20, termScore[10] 24
//   ValueTable columnCount, 12-byte entries (value 0, length 8), one more
TEST(UserExitTables, LaidOutAsTheHeaderSays) {
  FixtureCache cache({"K", "T"}, 12,
                     {FixtureRow{{"k0", "O'Brien"}}, FixtureRow{{"k1", "x"}, true}, FixtureRow{{"k2", ""}}});
  ShmSegmentSet* set = cache.InMemory();
  // Document 2 first (part 0), then document 0 (parts 0 and 1), then the
  // deleted document 1.
  std::vector<HitMerge> refs = {{2, 0, 0.5f}, {0, 0, 0.25f}, {0, 1, 0.75f}, {1, 1, 1.0f}};
  HitList hits;
  ASSERT_TRUE(hits.Build(refs, set, 2));
  const unsigned char* t = hits.table();
  std::vector<unsigned char> table(t, t + 8 + 64 * 3);
  EXPECT_EQ(PointerAt(t, 8), cache.inode(2));
  EXPECT_EQ(PointerAt(t, 8 + 64), cache.inode(0));
  std::memset(table.data() + 8, 0, 8);
  std::memset(table.data() + 8 + 64, 0, 8);
  EXPECT_EQ(vkttest::ToHex(table),
            vkttest::ToHex(vkttest::Hex(
                "02000000 02000000"                             // hitCount 2, termCount 2
                "0000000000000000 02000000 00000000 0000 0000"  // inode, doc 2, reserved
                "00000000"                                      // userScore 0.0
                "0000003f 00000000 00000000 00000000 00000000"  // termScore 0.5, 0, ...
                "00000000 00000000 00000000 00000000 00000000"
                "0000000000000000 00000000 00000000 0000 0000"  // inode, doc 0, reserved
                "00000000"                                      // userScore 0.0
                "0000803e 0000403f 00000000 00000000 00000000"  // termScore 0.25, 0.75, 0, ...
                "00000000 00000000 00000000 00000000 00000000"
                "00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                "000000000000000000000000000000000000000000000000")));  // the record of zeros

  std::vector<unsigned char> values;
  ASSERT_TRUE(buildValueTable(hits, set, &values));
  ASSERT_EQ(values.size(), 4u + 12 * 4 + 12);
  const char* data = reinterpret_cast<const char*>(cache.data().data());
  // Row 0 stores k0 and O''Brien from byte 0, row 2 k2 and "" from byte 10.
  const size_t at[] = {10, 12, 0, 2};
  for (size_t e = 0; e < 4; ++e) {
    EXPECT_EQ(PointerAt(values.data(), 4 + 12 * e), data + at[e]) << e;
    std::memset(values.data() + 4 + 12 * e, 0, 8);
  }
  EXPECT_EQ(vkttest::ToHex(values), vkttest::ToHex(vkttest::Hex("02000000"                    // columnCount 2
                                                                "0000000000000000 02000000"   // k2, 2 bytes
                                                                "0000000000000000 00000000"   // "", 0 bytes
                                                                "0000000000000000 02000000"   // k0
                                                                "0000000000000000 08000000"   // O''Brien, 8 bytes
                                                                "0000000000000000 00000000")));  // one more
  EXPECT_EQ(std::string(data + 2, 8), "O''Brien");

  // A value beyond its data area is refused.
  cache.inode(0)->value_size[1] = 5000;
  EXPECT_FALSE(buildValueTable(hits, cache.InMemory(), &values));
}

TEST_F(SearchCallTest, ExitMissingOrRefused) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  std::string lib_dir = msg_dir_.Path("lib");
  struct Case {
    const char* what;
    const char* library;  // null: none installed
    mode_t mode;
    uid_t owner;
    mode_t dir_mode;
  };
  const Case cases[] = {
      {"no library", nullptr, 0755, 0, 0755},
      {"a library without the entry", QTSFPUIF_NOENTRY_LIB, 0755, 0, 0755},
      {"a group-writable library", QTSFPUIF_TEST_LIB, 0775, 0, 0755},
      {"a library others may write", QTSFPUIF_TEST_LIB, 0757, 0, 0755},
      {"a library of another account", QTSFPUIF_TEST_LIB, 0755, 12345, 0755},
      {"a directory the group may write", QTSFPUIF_TEST_LIB, 0755, 0, 0775},
  };
  std::string record = work_dir_.Path("record");
  setenv("QTSFPUIF_TEST_RECORD", record.c_str(), 1);
  for (const Case& c : cases) {
    unlink(msg_dir_.Path("lib/libqtsfpuif.so").c_str());
    std::string path = msg_dir_.Path("lib/libqtsfpuif.so");
    if (c.library != nullptr) {
      path = InstallExit(c.library, c.mode);
      if (geteuid() == 0) {
        ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
        chmod(path.c_str(), c.mode);
      } else if (c.owner != 0) {
        continue;  // only root gives a file away
      }
    }
    chmod(lib_dir.c_str(), c.dir_mode);
    RemoveLogs();
    unlink(record.c_str());
    g_engine = Engine();
    g_runtime = Runtime();
    g_engine.scripts = {Script{{1, 2}, {}, 1, {2}}};
    Descriptor d = UserExit("\"a\"");
    Call(Family::kUserExit, d);
    EXPECT_EQ(ca_.sqlcode, -438) << c.what;
    // Without substitution values: every placeholder empty.
    EXPECT_EQ(Text(), "<7212|| 0 | 0 > ") << c.what;
    EXPECT_EQ(d.OutInt("totalDocs"), 2) << c.what;
    EXPECT_FALSE(g_runtime.opened) << c.what;
    EXPECT_FALSE(vkttest::Exists(record)) << c.what << ": the exit ran";
    std::string log = Log();
    EXPECT_EQ(log.find("************* Item: **************\n<7212|"), log.find("************* Item: **************\n"))
        << c.what;
    EXPECT_NE(log.find("************* Parameters **************\n"), std::string::npos) << c.what;
    EXPECT_NE(log.find("SQLCODE=-438"), std::string::npos) << c.what;
    // Nothing of the library stays loaded.
    EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr) << c.what;
  }
  chmod(lib_dir.c_str(), 0755);

  // The checked library is called, then unloaded.
  std::string path = InstallExit(QTSFPUIF_TEST_LIB);
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{1, 2}, {}, 1, {2}}};
  Descriptor d = UserExit("\"a\"");
  Call(Family::kUserExit, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_TRUE(g_runtime.opened);
  EXPECT_NE(ReadText(record).find("counts hitCount=2 termCount=1 columnCount=2\n"), std::string::npos);
  EXPECT_EQ(dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD), nullptr);
  unsetenv("QTSFPUIF_TEST_RECORD");
}

// The window follows the exit's scores, highest first; equal scores keep
// the hit list's order; a score that is no number comes after every
// number; RANKSCORE is the exit's score.
TEST_F(SearchCallTest, HitsFollowTheExitsScores) {
  FixtureCache cache({"K", "T"}, 12, Rows(7));
  ASSERT_TRUE(cache.Publish(kMarker));
  InstallExit(QTSFPUIF_TEST_LIB);
  std::string scores = work_dir_.Path("scores");
  vkttest::WriteFile(scores, "k0\t0.5\nk1\tnan\nk2\t0.7\nk3\t0.5\nk4\t0.2\nk5\t0.7\nk6\t-1e30\n");
  setenv("QTSFPUIF_TEST_SCORES", scores.c_str(), 1);
  g_engine.scripts = {Script{{0, 1, 2, 3, 4, 5, 6}, {.9f, .8f, .7f, .6f, .5f, .4f, .3f}, 1, {7}}};
  Descriptor d = UserExit("\"a\"");
  Call(Family::kUserExit, d);
  ASSERT_EQ(ca_.sqlcode, 0) << Text();
  std::vector<std::string> keys, ranks;
  for (size_t i = 0; i < g_runtime.bound.size(); i += 3) {
    ranks.push_back(g_runtime.bound[i]);
    keys.push_back(g_runtime.bound[i + 1]);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"k2", "k5", "k0", "k3", "k4", "k6", "k1"}));
  EXPECT_EQ(ranks[0], "0.700000");
  EXPECT_EQ(ranks[2], "0.500000");
  EXPECT_EQ(ranks[4], "0.200000");

  // The window is cut from the re-sorted hits: start 1, max 3.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{0, 1, 2, 3, 4, 5, 6}, {.9f, .8f, .7f, .6f, .5f, .4f, .3f}, 1, {7}}};
  Descriptor window = UserExit("\"a\"", 1, 3);
  Call(Family::kUserExit, window);
  ASSERT_EQ(ca_.sqlcode, 0) << Text();
  keys.clear();
  for (size_t i = 1; i < g_runtime.bound.size(); i += 3) keys.push_back(g_runtime.bound[i]);
  // The row cap (start + max = 4) reads the first four rows only.
  EXPECT_EQ(keys, (std::vector<std::string>{"k0", "k3", "k1"}));
  unsetenv("QTSFPUIF_TEST_SCORES");
}

// Rows found, every one of a deleted row: the exit is called with no hit,
// and the call ends with 0 and no result set.
TEST_F(SearchCallTest, ExitWithEveryHitDeleted) {
  FixtureCache cache({"K", "T"}, 12, {FixtureRow{{"k0", "a"}, true}, FixtureRow{{"k1", "b"}, true}});
  ASSERT_TRUE(cache.Publish(kMarker));
  InstallExit(QTSFPUIF_TEST_LIB);
  std::string record = work_dir_.Path("record");
  setenv("QTSFPUIF_TEST_RECORD", record.c_str(), 1);
  g_engine.scripts = {Script{{0, 1}, {}, 2, {4}}};
  Descriptor d = UserExit("\"a\"");
  Call(Family::kUserExit, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(State(), "00000");
  EXPECT_EQ(d.OutInt("totalDocs"), 0);
  EXPECT_EQ(d.Indicator("totalDocs"), 2);
  EXPECT_FALSE(g_runtime.opened);
  EXPECT_EQ(ReadText(record),
            "directory [/ix/]\n"
            "counts hitCount=0 termCount=1 columnCount=2\n"
            "term 0 [\"a\"]\n"
            "zero record=yes\n"
            "userInfo length=4 [info]\n");
  unsetenv("QTSFPUIF_TEST_RECORD");
}

}  // namespace
