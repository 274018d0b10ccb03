// The traces of the creation exports: text entries per argument, binary call
// records, and no binary record for the cancel a failing export runs inside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/trace.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::ReadFile;
using vkttest::ScopedChdir;
using vkttest::TempDir;
using vkttest::WriteFile;

// Counts pairs of adjacent 0xEE bytes without overlap: after a match the second byte is skipped
// too, so EE EE EE EE gives 2 rather than 3, and three in a row give 1. An empty buffer gives 0,
// as i + 1 is compared and nothing is subtracted from size().
int CountEndMarkers(const std::vector<unsigned char>& b) {
  int n = 0;
  for (size_t i = 0; i + 1 < b.size(); ++i) {
    if (b[i] == 0xEE && b[i + 1] == 0xEE) {
      ++n;
      ++i;
    }
  }
  return n;
}

TEST(CreateTrace, TextEntries) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  WriteFile("VKTtrc", std::string());
  testing::internal::CaptureStderr();
  IndexParm p{};
  p.codepage = 40;  // refused
  p.index_purpose = 1;
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'B', &p, nullptr,
                     &maxdoc, &st);
  std::string err = testing::internal::GetCapturedStderr();
  vktSetTraceSwitches('N', 'N');
  EXPECT_EQ(st.retcode, 108);
  // Each fragment is searched for from the start of the captured text, so this checks presence
  // only, not order or the values after the brackets.
  for (const char* want :
       {"=== VKTcreateIndexInit start ===", " idxname (", " outdir (", " wrkdir (", " operation (",
        " batchonline (", " hcparmp (", " hcparmp->codepage (", " hcparmp->block_size (",
        " currmaxdoc (", "=== VKTcreateIndexInit error end ===", " (gsp)->retcode (",
        " (gsp)->system_errno ("}) {
    EXPECT_NE(err.find(want), std::string::npos) << want;
  }
  EXPECT_EQ(err.find("sysp->poolsize"), std::string::npos) << "no SysParm was given";
}

TEST(CreateTrace, BinaryRecords) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  WriteFile("VKTbtrc", std::string());
  SysParm sys{};
  sys.displaylog = 'N';
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'B', nullptr, &sys,
                     &maxdoc, &st);
  ASSERT_EQ(st.retcode, 0);
  // The size of this snapshot marks where the next call's records begin, so it has to be read
  // before the document is passed in.
  std::vector<unsigned char> after_init = ReadFile("VKTbtrc");
  ASSERT_GT(after_init.size(), 15u);
  EXPECT_EQ(after_init[13], 0);
  EXPECT_EQ(after_init[14], 1) << "record kind 1";
  EXPECT_EQ(CountEndMarkers(after_init), 2) << "entry and exit";
  char text[] = "ab";
  int startpos = -5;  // refused: the creation is cancelled inside
  VKTcreateIndexOneDoc(h, text, 2, 1, &startpos, nullptr, &st);
  EXPECT_EQ(st.retcode, 34);
  std::vector<unsigned char> after_doc = ReadFile("VKTbtrc");
  // The file accumulates over both calls: 2 markers from the init plus 2 from the refused
  // document. An inner cancel with its own entry and exit would make it 6.
  EXPECT_EQ(CountEndMarkers(after_doc), 4) << "no record of the inner cancel";
  // Offset 14 again, now counted from the first byte added after the init.
  EXPECT_EQ(after_doc[after_init.size() + 14], 2) << "record kind 2";
  vktSetTraceSwitches('N', 'N');
}

}  // namespace
