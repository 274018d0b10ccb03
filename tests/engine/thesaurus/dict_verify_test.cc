/*
 * Builds a small dictionary with vktCNETregist, damages a single spot in its files and checks that
 * vktCNETverify reports the code for that damage. Build and Verify are the common frame, and
 * results are compared as "retcode/errcode" strings. The other tests remove the word index, pass
 * wrong arguments, and read the figures of vktCNETgetInfo before and after the build and again
 * once files are gone.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/thesaurus/cnet_status.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::TempDir;

std::string Rc(const CnetStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// A dictionary "D" of 3 words in 2 groups:
//   group 0: a b (synonyms), group 1: a with relation word x.
void Build(const TempDir& dir) {
  std::string path = dir.Path("defs.txt");
  // Words are numbered a = 0, b = 1, x = 2. Word a ends up in two groups with two relations, and
  // group 0 has two members; the rows of DamagedFiles count on these figures.
  vkttest::WriteFile(path, ":WORDS:SYNONYM\na\nb :80\n:WORDS\na\n.HIGHER_THAN x\n");
  CnetDefFile def{};
  def.kind = 2;
  def.path = &path[0];
  CnetCodePage cp{};
  cp.kind = 34;
  CnetOptions quiet{};
  CnetStatus st{};
  vktCNETregist("D", dir.path().c_str(), &def, &cp, &quiet, 0, &st);
  ASSERT_EQ(Rc(st), "0/0");
}

// Verifies "D" quietly, or with null options (output on) when out is given;
// out gets standard output either way.
std::string Verify(const TempDir& dir, std::string* out = nullptr, bool loud = false) {
  // loud alone chooses between null and silent options; out only receives what was captured.
  CnetOptions quiet{};
  CnetStatus st{};
  testing::internal::CaptureStdout();
  vktCNETverify("D", dir.path().c_str(), loud ? nullptr : &quiet, nullptr, 0, &st);
  std::string text = testing::internal::GetCapturedStdout();
  if (out != nullptr) *out = text;
  return Rc(st);
}

void Patch(const std::string& path, long offset, unsigned char byte) {
  std::vector<unsigned char> b = vkttest::ReadFile(path);
  // at throws for an offset beyond the file, so a wrong offset in a row cannot pass unnoticed.
  b.at(static_cast<size_t>(offset)) = byte;
  vkttest::WriteFile(path, b);
}

TEST(DictVerify, FreshBuildPasses) {
  TempDir dir;
  Build(dir);
  std::string out;
  EXPECT_EQ(Verify(dir, &out, true), "0/0");
  EXPECT_NE(out.find(": Verify start...\n"), std::string::npos);
  EXPECT_NE(out.find("          100%\r\n"), std::string::npos);
  EXPECT_NE(out.find(": Verify end\n"), std::string::npos);
  // Quiet: nothing on standard output.
  EXPECT_EQ(Verify(dir, &out), "0/0");
  EXPECT_EQ(out, "");
}

// Damaged copies: each row patches a fresh build.
TEST(DictVerify, DamagedFiles) {
  // Word records: header 80 bytes, then 20 per word (a, b, x). Word a's
  // data: 4 bytes of text, 2 group numbers, then relations of 8 bytes whose
  // strength is byte 6.
  struct Row {
    const char* what;
    const char* file;
    long offset;  // -1: cut the last byte off
    unsigned char byte;
    const char* want;
  };
  // Word a's first relation starts at byte 12 of .wdv: target in 12 to 15, class at 16, strength
  // at 18. Byte 15 set to 9 points it to word 9 of only three. A group entry is laid out
  // differently, with the word in bytes 0 to 3, strength at 4, class at 6 and code at 7, so offset
  // 6 turns a member's class 255 into 3.
  const std::vector<Row> rows = {
      {"group records cut short", "D.grf", -1, 0, "519/362"},
      {"relation strength 0", "D.wdv", 4 + 8 + 6, 0, "541/271"},
      {"relation strength 101", "D.wdv", 4 + 8 + 6, 101, "541/271"},
      {"relation class 4", "D.wdv", 4 + 8 + 4, 4, "541/270"},
      {"relation target beyond the words", "D.wdv", 4 + 8 + 3, 9, "541/269"},
      {"most relations of a word one less", "D.wdf", 31, 1, "541/267"},
      {"most groups of a word one less", "D.wdf", 27, 1, "541/266"},
      {"deleted words miscounted", "D.wdf", 19, 1, "541/259"},
      {"deleted groups miscounted", "D.wdf", 23, 1, "541/256"},
      {"most members of a group one less", "D.wdf", 35, 1, "541/260"},
      {"group head class 7", "D.grf", 16, 7, "541/262"},
      {"group entry strength 0", "D.grv", 4, 0, "541/264"},
      {"group entry code 3", "D.grv", 7, 3, "541/265"},
      {"group entry word beyond the words", "D.grv", 3, 9, "541/263"},
      {"member taken for a relation word", "D.grv", 6, 3, "541/278"},
      {"word's group beyond the groups", "D.wdv", 4 + 3, 5, "541/268"},
      {"bad magic", "D.wdf", 0, 'X', "541/313"},
      {"version 1", "D.wdf", 7, 1, "542/314"},
  };
  // Header fields are big-endian, so offsets such as 27 and 31 hit the lowest byte of a count: 2
  // becomes 1 there. Byte 7 is the lowest of the version, so 00 00 01 00 becomes 00 00 01 01,
  // which is 257.
  for (const Row& row : rows) {
    TempDir dir;
    Build(dir);
    std::string path = dir.Path(row.file);
    if (row.offset < 0) {
      std::vector<unsigned char> b = vkttest::ReadFile(path);
      b.pop_back();
      vkttest::WriteFile(path, b);
    } else {
      Patch(path, row.offset, row.byte);
    }
    EXPECT_EQ(Verify(dir), row.want) << row.what;
  }
}

TEST(DictVerify, WordIndexChecked) {
  TempDir dir;
  Build(dir);
  std::vector<std::string> files = vkttest::ListDir(dir.Path("D"));
  ASSERT_FALSE(files.empty());
  // The word index is a directory with the dictionary's name, next to its files. The check above
  // makes sure that there is something to remove.
  vkttest::RemoveTree(dir.Path("D"));
  EXPECT_EQ(Verify(dir).substr(0, 3), "100");  // an engine error, 10000 + retcode
}

TEST(DictVerify, Arguments) {
  TempDir dir;
  CnetStatus st{};
  CnetOptions bad{};
  bad.flags = 8;
  // No dictionary exists in this directory, yet the first three calls report their arguments.
  // Arguments are checked before files, and only the last call gets as far as 543.
  vktCNETverify("", dir.path().c_str(), nullptr, nullptr, 0, &st);
  EXPECT_EQ(Rc(st), "502/200");
  vktCNETverify("D", dir.path().c_str(), &bad, nullptr, 0, &st);
  EXPECT_EQ(Rc(st), "504/201");
  int x = 0;
  vktCNETverify("D", dir.path().c_str(), nullptr, &x, 0, &st);
  EXPECT_EQ(Rc(st), "504/201");
  CnetOptions quiet{};
  vktCNETverify("D", dir.path().c_str(), &quiet, nullptr, 0, &st);
  EXPECT_EQ(Rc(st), "543/253");
}

TEST(DictInfo, Figures) {
  TempDir dir;
  CnetStatus st{};
  CnetInfo info;
  // The fill proves that the call itself writes the struct: words has to be 0 even after a
  // failure, and the reserved bytes 0 after a success.
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, &info, 0, &st), 0);
  EXPECT_EQ(Rc(st), "543/275");
  EXPECT_EQ(info.words, 0u);
  Build(dir);
  // The return value is the number of words, or 0 on failure. The status still holds the 543 of
  // the call before and must come back cleared.
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, &info, 0, &st), 3);
  EXPECT_EQ(Rc(st), "0/0");
  EXPECT_EQ(std::string(info.magic, 4), "CNET");
  EXPECT_EQ(info.version, 256u);
  EXPECT_EQ(info.words, 3u);
  EXPECT_EQ(info.groups, 2u);
  EXPECT_EQ(info.codepage, 34);
  for (uint8_t b : info.reserved) ASSERT_EQ(b, 0);
  int x = 0;
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), &x, &info, 0, &st), 0);
  EXPECT_EQ(Rc(st), "504/274");
  // The pointer is null this time; the 1 before the status is what gets refused.
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, &info, 1, &st), 0);
  EXPECT_EQ(Rc(st), "504/274");
  EXPECT_EQ(vktCNETgetInfo("D", "", nullptr, &info, 0, &st), 0);
  EXPECT_EQ(Rc(st), "502/273");
  // Without the completeness marker readers see no dictionary.
  std::remove(dir.Path("D.lk3").c_str());
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, &info, 0, &st), 0);
  EXPECT_EQ(Rc(st), "543/820");
  // Partly present.
  std::remove(dir.Path("D.grv").c_str());
  // The marker is still missing, but the errcode is 275 and not 820: the dictionary files are
  // looked for before the marker.
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, &info, 0, &st), 0);
  EXPECT_EQ(Rc(st), "543/275");
}

}  // namespace
