// The traces of the verification and information exports: their text
// entries in order, and the verification's binary call records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/trace.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::ReadFile;
using vkttest::ScopedChdir;
using vkttest::TempDir;
using vkttest::WriteFile;

// Builds an index in two steps in a temporary directory, then checks what verifying it and asking
// for its information write to the traces. Each test creates the trace files it needs in that
// directory before its call. Text entries come back through captured stderr and are matched in
// order. Each search starts at the offset of the last match, not behind it, so a marker expected
// twice needs another entry in between. Binary records are read back from their file.
void ExpectInOrder(const std::string& text, const std::vector<const char*>& wants) {
  size_t at = 0;
  for (const char* want : wants) {
    size_t found = text.find(want, at);
    ASSERT_NE(found, std::string::npos) << want << " after offset " << at << " in\n" << text;
    at = found;
  }
}

class Traces : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(vkttest::BuildTextIndex(dir_.path(), "IX", {{1, "the cat"}}).st.retcode, 0);
    vkttest::BuildOptions add;
    add.operation = 'A';
    add.doc_type = 3;
    ASSERT_EQ(vkttest::BuildTextIndex(dir_.path(), "IX", {{4, "a dog"}}, add).st.retcode, 0);
    // Entered only after both builds, because the tests name the index and the trace files
    // relative to the current directory.
    cd_ = new ScopedChdir(dir_.path());
  }
  // Runs even when an assertion stopped SetUp; cd_ is then still null and the delete does nothing.
  // It is freed here while dir_ still exists.
  void TearDown() override {
    vktSetTraceSwitches('N', 'N');
    delete cd_;
  }
  TempDir dir_;
  ScopedChdir* cd_ = nullptr;
};

TEST_F(Traces, VerifyTextEntries) {
  WriteFile("VKTtrc", std::string());
  testing::internal::CaptureStderr();
  ApiStatus st{};
  VerifyInfo info{};
  VKTverifyIndex("IX", ".", "report", 0x48, &info, &st);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(st.retcode, 0);
  ExpectInOrder(err, {"=== VKTverifyIndex start ===", " idxname (", " idxdir (", " outfn (",
                      " displaylog (", " docip (", "=== VKTcheckDocno start ===", " logdisp (",
                      "=== DELTA CHECK ===", "=== VKTcheckDocno end ===",
                      " (gsp)->processed_index (", "=== VKTverifyIndex end ===", " *docip (",
                      " (gsp)->retcode (", " (gsp)->processed_index ("});
}

TEST_F(Traces, VerifyBinaryRecords) {
  WriteFile("VKTbtrc", std::string());
  ApiStatus st{};
  VKTverifyIndex("IX", ".", nullptr, 0x48, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  std::vector<unsigned char> b = ReadFile("VKTbtrc");
  // The slice below reaches up to offset 21, so a shorter file must stop the test here. Lengths
  // take two bytes, high byte first: "." with its NUL gives 0, 2 and the null outfn 0, 0.
  ASSERT_GT(b.size(), 21u);
  EXPECT_EQ(b[13], 0);
  EXPECT_EQ(b[14], 11) << "record kind 11";
  // len idxname ("IX" and its NUL), len idxdir, len outfn 00 00.
  EXPECT_EQ(std::vector<unsigned char>(b.begin() + 15, b.begin() + 21),
            (std::vector<unsigned char>{0, 3, 0, 2, 0, 0}));
}

TEST_F(Traces, InfoTextEntriesAndNoBinaryRecord) {
  WriteFile("VKTtrc", std::string());
  WriteFile("VKTbtrc", std::string());
  testing::internal::CaptureStderr();
  ApiStatus st{};
  IndexParm p{};
  int docnum[2];
  // The index holds two documents, numbered 1 and 4; the expected return is 4, not the count 2.
  EXPECT_EQ(VKTgetIndexInfo("IX", ".", &p, docnum, nullptr, &st), 4);
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(st.retcode, 0);
  ExpectInOrder(err, {"=== VKTgetIndexInfo start ===", " idxname (", " hparmp (", " docnum (",
                      " gip (", "=== VKT_getIndexBasicInfo start ===",
                      "=== VKTgetIndexBasicInfo end ===", " *cparmp (", " docnum[0] (",
                      " docnum[1] (", "=== VKTgetIndexInfo end ===", " *hparmp (", " docnum[0] (",
                      " docnum[1] (", " (gsp)->processed_index ("});
  EXPECT_TRUE(ReadFile("VKTbtrc").empty());
}

}  // namespace
