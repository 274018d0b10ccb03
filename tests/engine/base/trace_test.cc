/*
 * Checks the text trace's dump layout, the marker files that switch tracing on, and the byte
 * layout of binary trace records. Markers are looked up in the current directory, so the marker
 * and binary tests work inside temporary directories. The switches outlive a test, which is why
 * those tests set them back to 'N' at the end. A binary test makes an empty marker, takes it up
 * with Switch, makes its trace calls and reads the records back from that same file.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/base/trace.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Exists;
using vkttest::ReadFile;
using vkttest::TempDir;

// Captures what vktTrace writes to a stream.
std::string TraceText(const char* title, const char* name, const void* addr, int size) {
  FILE* f = std::tmpfile();
  vktTrace(f, title, name, addr, size);
  std::fflush(f);
  // One stream is written and then read, which C allows only with a flush or a reposition in
  // between.
  std::rewind(f);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// Each piece keeps its newline, so sizes and last characters can be checked on it. The text must
// end in a newline, since the next start is taken from its position.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at + 1));
    at = nl + 1;
  }
  return out;
}

TEST(TextTrace, DumpLines) {
  // Seventeen bytes fill one dump line of 16 and put a single byte, 0x41 + 16 = 0x51 or 'Q', on a
  // second.
  unsigned char bytes[17];
  for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>(0x41 + i);
  // These three sit at the edges of the printable range: 0x7F is copied to the character column as
  // it is, while 0x80 and 0x1F become dots.
  bytes[1] = 0x7F;
  bytes[2] = 0x80;
  bytes[3] = 0x1F;
  auto lines = Lines(TraceText(nullptr, "rec", bytes, 17));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 22), std::string(17, ' ') + " rec ");
  // A short line is padded to full width: 14 indent, 11 for the offset, 35 hex, 1 space, 16
  // characters and 2 at the end make 79.
  for (size_t i = 1; i < 3; ++i) EXPECT_EQ(lines[i].size(), 79u) << lines[i];
  EXPECT_EQ(lines[1], std::string(14, ' ') + "00000000:  417F801F 45464748 494A4B4C 4D4E4F50 A\x7F..EFGHIJKLMNOP \n");
  EXPECT_EQ(lines[2], std::string(14, ' ') + "00000010:  51" + std::string(34, ' ') + "Q" +
                          std::string(15, ' ') + " \n");
}

TEST(TextTrace, ParameterForms) {
  int32_t v = -42;
  auto four = Lines(TraceText(nullptr, "n", &v, 4));
  ASSERT_EQ(four.size(), 2u);
  EXPECT_NE(four[0].find(") =        -42\n"), std::string::npos) << four[0];
  // Three bytes have no number form, so the heading line carries no " = " and the value shows in
  // the dump alone.
  unsigned char three[3] = {1, 2, 3};
  auto t = Lines(TraceText(nullptr, "t", three, 3));
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].find(" = "), std::string::npos);
  EXPECT_EQ(t[0].back(), '\n');
  // A string of length 2 prints its bytes as a 16-bit number, then a dump.
  auto s = Lines(TraceText(nullptr, "s", "AB", 2));
  ASSERT_EQ(s.size(), 2u);
  EXPECT_NE(s[0].find(" = "), std::string::npos);
  auto title = TraceText("VKTsearchIndex start", nullptr, nullptr, 0);
  EXPECT_EQ(title.rfind(std::string(17, ' ') + "=== VKTsearchIndex start === ", 0), 0u);
  // The last 25 characters are checked by length only.
  EXPECT_EQ(title.size(), 17 + 4 + 20 + 5 + 25u);
  // An empty name prints nothing at all, even with a valid address and size.
  EXPECT_EQ(TraceText(nullptr, "", &v, 4), "");
}

// An opening export's probe skips the marker tests while the current
// directory shows the stamp of the last tests that found nothing: every
// change of a marker must still be seen at the next probe, also one made
// in the clock tick right after a probe, a link whose target appears
// elsewhere, and a change of the current directory.
TEST(TraceProbe, SeesEveryMarkerChange) {
  // Markers come and go in dir, other has a text marker from the start, and away holds the link's
  // target, so that making it leaves dir itself unchanged.
  TempDir dir, other, away;
  vkttest::WriteFile(other.path() + "/" + kVktTextTraceFile, std::string());
  const std::string target = away.path() + "/target";
  vkttest::ScopedChdir cd(dir.path());
  // Lets the directory's last change fall into an earlier clock tick, so
  // that the probe's stamp is trusted and later probes take the short way.
  auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); };
  struct Step {
    const char* what;
    std::function<void()> act;
    bool text, binary;
  };
  // The steps build on each other: each starts from the files and current directory the one before
  // left, so their order matters.
  const std::vector<Step> steps = {
      {"nothing", settle, false, false},
      {"nothing again", [] {}, false, false},
      {"text marker made", [] { vkttest::WriteFile(kVktTextTraceFile, std::string()); }, true, false},
      {"text marker kept", [] {}, true, false},
      {"text marker removed", [] { std::remove(kVktTextTraceFile); }, false, false},
      {"binary marker made in the tick after a probe",
       [&] {
         // The extra probe runs on a settled directory and finds nothing, so the marker made right
         // after it tests whether a remembered result is wrongly reused.
         settle();
         vktProbeTraceSwitches();
         vkttest::WriteFile(kVktBinTraceFile, std::string());
       },
       false, true},
      {"binary marker removed", [] { std::remove(kVktBinTraceFile); }, false, false},
      {"dangling link",
       [&] {
         // A link without a target counts as no marker. A failed ASSERT_EQ leaves only this
         // lambda; the loop still probes and compares.
         ASSERT_EQ(symlink(target.c_str(), kVktTextTraceFile), 0);
         settle();
       },
       false, false},
      {"its target made elsewhere",
       [&] {
         // Creating the target does not touch the current directory, so its stamp alone cannot
         // reveal that the marker now exists.
         vktProbeTraceSwitches();
         vkttest::WriteFile(target, std::string());
       },
       true, false},
      {"link removed",
       [&] {
         std::remove(kVktTextTraceFile);
         settle();
       },
       false, false},
      {"another directory",
       [&] {
         // Probing here first makes dir the remembered directory; the next probe must notice that
         // it runs in another one.
         vktProbeTraceSwitches();
         ASSERT_EQ(chdir(other.path().c_str()), 0);
       },
       true, false},
      {"back", [&] { ASSERT_EQ(chdir(dir.path().c_str()), 0); }, false, false},
  };

  for (const Step& step : steps) {
    step.act();
    vktProbeTraceSwitches();
    EXPECT_EQ(vktTextTraceOn(), step.text) << step.what;
    EXPECT_EQ(vktBinTraceOn(), step.binary) << step.what;
  }
  vktSetTraceSwitches('N', 'N');
}

class BinTrace : public ::testing::Test {
 protected:
  void SetUp() override {
    cd_ = new vkttest::ScopedChdir(dir_.path());
    vktSetTraceSwitches(vktTraceEnabled(), vktBinTraceEnabled());
  }
  void TearDown() override {
    vktSetTraceSwitches('N', 'N');
    // Members are destroyed only after TearDown, so cd_ goes while dir_ still exists.
    delete cd_;
  }
  // SetUp set the switches before the test made its marker, so a test calls this afterwards to
  // take the marker up.
  void Switch() { vktSetTraceSwitches(vktTraceEnabled(), vktBinTraceEnabled()); }
  TempDir dir_;
  vkttest::ScopedChdir* cd_ = nullptr;
};

TEST_F(BinTrace, NoMarkerNoFile) {
  ApiStatus st{};
  vktBinTraceCreateIndexLast(&st, &st);
  vktBinTraceStatus(nullptr, nullptr, &st);
  EXPECT_FALSE(Exists(kVktBinTraceFile));
  EXPECT_EQ(vktTraceEnabled(), 'N');
}

TEST_F(BinTrace, RecordFraming) {
  vkttest::WriteFile(kVktBinTraceFile, std::string());
  Switch();
  ApiStatus st{};
  // Four different bytes show the order in the file: the highest comes first, 01 02 03 04.
  st.retcode = 0x01020304;
  st.detail = 5;
  vktBinTraceFinish(kVktBtCreateIndexTerm, nullptr, 'G', &st);
  auto b = ReadFile(kVktBinTraceFile);
  // header 13, kind 2, ptr 4, byte 1, ptr 4, status 1064, end 2
  ASSERT_EQ(b.size(), 13u + 2 + 4 + 1 + 4 + 1064 + 2);
  // Bytes 5 to 8 of the header are left uncompared. The status starts at 13 + 2 + 4 + 1 + 4 = 24,
  // and its detail lies 1040 bytes further on.
  EXPECT_EQ(vkttest::ToHex({b.begin(), b.begin() + 5}), "00 00 00 02 01");
  EXPECT_EQ(vkttest::ToHex({b.begin() + 9, b.begin() + 15}), "00 00 00 00 00 05");
  EXPECT_EQ(b[19], 'G');
  EXPECT_EQ(vkttest::ToHex({b.begin() + 24, b.begin() + 28}), "01 02 03 04");
  EXPECT_EQ(vkttest::ToHex({b.begin() + 24 + 1040, b.begin() + 24 + 1044}), "00 00 00 05");
  EXPECT_EQ(vkttest::ToHex({b.end() - 2, b.end()}), "ee ee");
}

TEST_F(BinTrace, NestedCallsWriteNothing) {
  vkttest::WriteFile(kVktBinTraceFile, std::string());
  Switch();
  ApiStatus st{};
  {
    // The same call is repeated once nest is gone and then does write, which shows that the guard,
    // not a switch, kept the file empty.
    VktTraceNest nest;
    vktBinTraceCreateIndexLast(nullptr, &st);
  }
  EXPECT_TRUE(ReadFile(kVktBinTraceFile).empty());
  vktBinTraceCreateIndexLast(nullptr, &st);
  EXPECT_FALSE(ReadFile(kVktBinTraceFile).empty());
}

TEST_F(BinTrace, VerifyWithoutReportAndSysParmFile) {
  vkttest::WriteFile(kVktBinTraceFile, std::string());
  vkttest::WriteFile(kVktSysParmFile, std::string("POOL=1\n"));
  Switch();
  ApiStatus st{};
  // The lengths count the terminator, 3 for "IX" and 2 for "d"; the null report has length 0 and
  // adds no bytes, so 'D' follows at 13 + 2 + 6 + 5 = 26.
  vktBinTraceVerifyIndex("IX", "d", nullptr, 'D', nullptr, &st);
  auto b = ReadFile(kVktBinTraceFile);
  // kind 11, lens 3 / 2 / 0, "IX\0d\0", byte 'D'
  EXPECT_EQ(vkttest::ToHex({b.begin() + 13, b.begin() + 26}),
            "00 0b 00 03 00 02 00 00 49 58 00 64 00");
  EXPECT_EQ(b[26], 'D');
  // Emptying the file puts the next record at offset 0, which the offsets below count from.
  vkttest::WriteFile(kVktBinTraceFile, std::string());
  vktBinTraceMergeIndex(nullptr, "IX", "d", "w", nullptr, &st);
  b = ReadFile(kVktBinTraceFile);
  // kind 7, ptr, lens, strings, ptr sysp (null), int size 7, "POOL=1\n"
  size_t at = 13 + 2 + 4 + 6 + 7 + 4;
  EXPECT_EQ(vkttest::ToHex({b.begin() + at, b.begin() + at + 4}), "00 00 00 07");
  EXPECT_EQ(std::string(b.begin() + at + 4, b.begin() + at + 11), "POOL=1\n");
}

TEST_F(BinTrace, IndexParmBlockIs32BitImage) {
  vkttest::WriteFile(kVktBinTraceFile, std::string());
  Switch();
  IndexParm ip{};
  ip.index_type = 2;
  ip.codepage = 34;
  ip.index_purpose = 1;
  ip.vvglength = 0x11223344;
  // The threshold is stored in 16 bits, so -1 appears as ff ff, and the block size after it as 00
  // 08.
  ip.block_threshold = -1;
  ip.block_size = 8;
  CreateWork* cw = nullptr;
  ApiStatus st{};
  int cur = -1;
  vktBinTraceCreateIndexInit(&cw, "I", "o", "w", 'N', 'B', &ip, nullptr, &cur, &st);
  auto b = ReadFile(kVktBinTraceFile);
  size_t at = 13 + 2 + 4 + 6 + 6 + 2 + 4;  // the IndexParm block
  EXPECT_EQ(vkttest::ToHex({b.begin() + at, b.begin() + at + 16}),
            "02 22 01 00 11 22 33 44 00 00 ff ff 00 08 00 00");
  // The block takes 40 bytes. The null pointer after it is skipped, and the size is 0 because this
  // test's directory has no parameter file.
  at += 40;
  // ptr sysp, VKTSYS size 0, currmaxdoc -1
  EXPECT_EQ(vkttest::ToHex({b.begin() + at + 4, b.begin() + at + 12}), "00 00 00 00 ff ff ff ff");
}

}  // namespace
