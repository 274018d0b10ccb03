// Removal of one index's files: its directory and its files <id>.*, links
// as links, nothing else of the index directory and nothing outside it.
#include "common/index_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::Exists;
using vkttest::ListDir;
using vkttest::WriteFile;

class RemoveIndexFiles : public testing::Test {
 protected:
  // An index DOC1 in `dir` beside files of other indexes, with links from
  // the index to a directory outside.
  void MakeIndex(const std::string& dir) {
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/DOC1").c_str(), 0700);
    mkdir((dir + "/DOC1/Fullmain").c_str(), 0700);
    WriteFile(dir + "/DOC1/Fullmain/vkt.KEY", "k");
    WriteFile(dir + "/DOC1.SHM", "  Shared memory size   = 1 ");
    WriteFile(dir + "/DOC1.vktjnl", "j");
    WriteFile(dir + "/DOC1.", "");
    symlink(outside_.path().c_str(), (dir + "/DOC1/Fullmain/out").c_str());
    symlink((outside_.path() + "/keep").c_str(), (dir + "/DOC1.lnk").c_str());
    // Not the index's: another identifier, a directory named like a file.
    WriteFile(dir + "/DOC10", "x");
    WriteFile(dir + "/DOC10.SHM", "x");
    mkdir((dir + "/DOC1.d").c_str(), 0700);
    WriteFile(dir + "/DOC1.d/f", "x");
  }
  void SetUp() override { WriteFile(outside_.Path("keep"), "keep"); }

  vkttest::TempDir root_, outside_;
};

TEST_F(RemoveIndexFiles, RemovesTheIndexAndNothingElse) {
  for (std::string dir : {root_.Path("indices"), root_.Path("my indices")}) {
    MakeIndex(dir);
    std::string failed = "x";
    std::vector<std::string> removed;
    EXPECT_EQ(0, removeIndexFiles((dir + "/DOC1").c_str(), &failed, &removed)) << failed;
    EXPECT_EQ("", failed);
    EXPECT_EQ((std::vector<std::string>{"DOC1.d", "DOC10", "DOC10.SHM"}), ListDir(dir)) << dir;
    EXPECT_EQ((std::vector<std::string>{"f"}), ListDir(dir + "/DOC1.d"));
    EXPECT_EQ((std::vector<std::string>{"keep"}), ListDir(outside_.path()));
    // What was removed, by its path: the directory first, the marker last.
    ASSERT_EQ(5u, removed.size());
    EXPECT_EQ(dir + "/DOC1", removed.front());
    EXPECT_EQ(dir + "/DOC1.SHM", removed.back());
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ((std::vector<std::string>{dir + "/DOC1", dir + "/DOC1.", dir + "/DOC1.SHM", dir + "/DOC1.lnk",
                                        dir + "/DOC1.vktjnl"}),
              removed);
    // Done twice: nothing left to remove is no error, and nothing is named.
    removed.clear();
    EXPECT_EQ(0, removeIndexFiles((dir + "/DOC1").c_str(), &failed, &removed));
    EXPECT_TRUE(removed.empty());
  }
}

TEST_F(RemoveIndexFiles, AnIndexThatIsALinkIsRemovedAsALink) {
  std::string dir = root_.Path("indices");
  mkdir(dir.c_str(), 0700);
  symlink(outside_.path().c_str(), (dir + "/DOC1").c_str());
  std::string failed;
  EXPECT_EQ(0, removeIndexFiles((dir + "/DOC1").c_str(), &failed));
  EXPECT_TRUE(ListDir(dir).empty());
  EXPECT_TRUE(Exists(outside_.Path("keep")));
}

TEST_F(RemoveIndexFiles, WithoutAnIdentifierNothingIsRemoved) {
  std::string dir = root_.Path("indices");
  MakeIndex(dir);
  std::string failed;
  EXPECT_EQ(0, removeIndexFiles((dir + "/").c_str(), &failed));
  EXPECT_EQ(0, removeIndexFiles("", &failed));
  EXPECT_EQ(8u, ListDir(dir).size());
  // Nor does an identifier that names the directory or its parent.
  EXPECT_EQ(EINVAL, removeIndexFiles((dir + "/..").c_str(), &failed));
  EXPECT_EQ(EINVAL, removeIndexFiles((dir + "/.").c_str(), &failed));
  EXPECT_EQ(8u, ListDir(dir).size());
  EXPECT_TRUE(Exists(root_.Path("indices")));
  // A missing index directory is no error either.
  EXPECT_EQ(0, removeIndexFiles(root_.Path("none/DOC1").c_str(), &failed));
}

TEST_F(RemoveIndexFiles, AFailureNamesThePath) {
  std::string dir = root_.Path("indices");
  MakeIndex(dir);
  // A file where the index directory should be: ENOTDIR.
  std::string failed;
  EXPECT_EQ(ENOTDIR, removeIndexFiles((dir + "/DOC10/X").c_str(), &failed));
  EXPECT_EQ(dir + "/DOC10/", failed);
}

}  // namespace
