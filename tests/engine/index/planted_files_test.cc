// Files planted where the engine reads or writes: a FIFO nobody writes, a
// device, a directory or a symlink in place of a stop-word list, a part's
// piece, the journal or the lock. Every call ends within a second with a
// clear status (each case runs under an alarm that ends the test program
// when a call hangs), nothing is read or written through a symlink, and
// what a symlink points to stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::TempDir;

// Runs call under an alarm of two seconds.
ApiStatus Timed(const std::function<ApiStatus()>& call) {
  ::alarm(2);
  ApiStatus st = call();
  ::alarm(0);
  return st;
}

std::string Why(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode) + " " + st.errfname1 +
         " errno " + std::to_string(st.system_errno);
}

// Puts something that is no regular file at path: "fifo", "zero" (a
// symlink to /dev/zero) or "dir".
void Plant(const std::string& path, const std::string& what) {
  ::unlink(path.c_str());
  int rc = 0;
  if (what == "fifo") rc = ::mkfifo(path.c_str(), 0666);
  if (what == "zero") rc = ::symlink("/dev/zero", path.c_str());
  if (what == "dir") rc = ::mkdir(path.c_str(), 0777);
  ASSERT_EQ(rc, 0) << path;
}

const char* const kPlanted[] = {"fifo", "zero", "dir"};

TEST(PlantedFiles, StopWordListThatIsNoFileIsRefused) {
  for (const char* what : kPlanted) {
    SCOPED_TRACE(what);
    TempDir dir;
    const std::string list = dir.Path("stop.txt");
    Plant(list, what);
    StopWordList entry{};
    entry.pszStopWordList = const_cast<char*>(list.c_str());
    vkttest::BuildOptions opts;
    opts.parm = vkttest::TextIndexParm();
    opts.parm.stop_word_list_num = 1;
    opts.parm.paStopWordList = &entry;
    ApiStatus st = Timed([&] { return BuildTextIndex(dir.path(), "IDX", {{1, "a b"}}, opts).st; });
    EXPECT_EQ(st.retcode, VKT_RC_OPEN) << Why(st);
    EXPECT_EQ(std::string(st.errfname1), list);
    EXPECT_FALSE(vkttest::Exists(dir.Path("IDX")));
  }
}

TEST(PlantedFiles, PartPieceOrJournalThatIsNoFileGivesAStatus) {
  struct Target {
    const char* leaf;
    bool journal;
  } targets[] = {{"IDX/Fullmain/vkt.KEY/0000", false}, {"IDX.vktjnl", true}};
  for (const Target& t : targets) {
    for (const char* what : kPlanted) {
      SCOPED_TRACE(std::string(t.leaf) + " " + what);
      TempDir dir;
      ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", {{1, "11 22"}, {2, "22 33"}}).st.retcode, 0);
      Plant(dir.Path(t.leaf), what);
      ApiStatus search = Timed([&] {
        ApiStatus st{};
        vkttest::SearchCount(dir.path(), "IDX", "22", &st);
        return st;
      });
      ApiStatus verify = Timed([&] {
        VerifyInfo info{};
        return vkttest::Verify(dir.path(), "IDX", &info);
      });
      ApiStatus info = Timed([&] {
        IndexParm p{};
        int docs[2] = {0, 0};
        ApiStatus st{};
        VKTgetIndexInfo("IDX", dir.path().c_str(), &p, docs, nullptr, &st);
        return st;
      });
      ApiStatus add = Timed([&] {
        vkttest::Session s(dir.path(), "IDX", 'A');
        return s.status();
      });
      if (t.journal) {
        // Readers go on; maintenance is refused: a journal that is no file
        // is damage.
        EXPECT_EQ(search.retcode, 0) << Why(search);
        EXPECT_EQ(verify.retcode, 0) << Why(verify);
        EXPECT_EQ(info.retcode, 0) << Why(info);
        EXPECT_EQ(add.retcode, VKT_RC_INTEGRITY) << Why(add);
        EXPECT_EQ(std::string(add.errfname1), dir.Path(t.leaf));
      } else {
        for (const ApiStatus* st : {&search, &verify, &info}) {
          EXPECT_NE(st->retcode, 0) << Why(*st);
          EXPECT_NE(std::string(st->errfname1).find("vkt.KEY"), std::string::npos) << Why(*st);
        }
      }
    }
  }
}

// A symlink at the lock: the session is refused and its target untouched.
TEST(PlantedFiles, SymlinkAtTheLockIsNotFollowed) {
  TempDir dir;
  ASSERT_EQ(BuildTextIndex(dir.path(), "IDX", {{1, "11 22"}}).st.retcode, 0);
  const std::string victim = dir.Path("victim");
  vkttest::WriteFile(victim, "not yours");
  ASSERT_EQ(::symlink(victim.c_str(), dir.Path("IDX.Full.vktlock").c_str()), 0);
  vkttest::Session s(dir.path(), "IDX", 'A');
  EXPECT_EQ(s.status().retcode, VKT_RC_OPEN) << Why(s.status());
  EXPECT_EQ(s.status().errcode, 2336);
  const std::vector<unsigned char> left = vkttest::ReadFile(victim);
  EXPECT_EQ(std::string(left.begin(), left.end()), "not yours");
  ApiStatus st{};
  EXPECT_EQ(vkttest::SearchCount(dir.path(), "IDX", "22", &st), 1) << Why(st);
}

}  // namespace
