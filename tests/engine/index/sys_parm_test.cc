// System parameters of a creation session and the sizing of its pattern
// buffer.
#include "engine/index/sys_parm.h"

#include <gtest/gtest.h>

#include "tests/support/temp_dir.h"

namespace {

using vkttest::ScopedChdir;
using vkttest::TempDir;
using vkttest::WriteFile;

TEST(SysParm, DefaultsOfBatchAndOnline) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  VktSysSettings s;
  int32_t partition = 7;
  vktReadSysParm('B', nullptr, &s, &partition);
  EXPECT_EQ(s.pool_size, 8388608);
  EXPECT_EQ(s.pool_delta, 1048576);
  EXPECT_EQ(s.displaylog, 'D');
  EXPECT_EQ(s.nocancel, 'N');
  EXPECT_EQ(s.unused, 0);
  EXPECT_EQ(partition, 0);
  vktReadSysParm('O', nullptr, &s, nullptr);
  EXPECT_EQ(s.pool_size, 1048576);
  EXPECT_EQ(s.pool_delta, 1048576);
}

// The shares of the pool: one sub-index, Full and Item of two.
TEST(SysParm, PoolShares) {
  struct Row {
    int32_t pool;
    int share;
    int32_t want;
  } rows[] = {
      {8388608, 1, 6181056}, {8388608, 2, 5950319}, {8388608, 4, 313174},
      {1048576, 1, 772632},  {1048576, 2, 743789},  {1048576, 4, 39146},
      {8192, 1, 6020},       {8192, 3, 8192},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(vktScalePoolSize(r.pool, r.share), r.want) << r.pool << " share " << r.share;
  }
}

// The VKTSYS file: the first token for batch, the second for online; values
// out of range are ignored; the tag line; letters.
TEST(SysParm, ParameterFile) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  WriteFile("VKTSYS", std::string("16384 4096\n"
                                  "9000 3000000\n"
                                  "anything\n"
                                  "Nope Dx\n"
                                  "<<<<<vvglength>>>>> 77\n"
                                  "Y Q\n"
                                  "x\n"));
  VktSysSettings s;
  vktReadSysParm('B', nullptr, &s, nullptr);
  EXPECT_EQ(s.pool_size, 16384);
  EXPECT_EQ(s.pool_delta, 9000);
  EXPECT_EQ(s.displaylog, 'N');
  EXPECT_EQ(s.nocancel, 'Y');
  vktReadSysParm('O', nullptr, &s, nullptr);
  EXPECT_EQ(s.pool_size, 1048576) << "4096 is below the minimum";
  EXPECT_EQ(s.pool_delta, 1048576) << "3000000 is above the maximum";
  EXPECT_EQ(s.displaylog, 'D');
  EXPECT_EQ(s.nocancel, 'N');
}

TEST(SysParm, ParameterFileLeadingDigitsAndShortLines) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  // A line of 300 characters is read in two pieces, each a line: the value
  // of line 2 is then the second piece's first token.
  std::string longline(254, 'a');
  WriteFile("VKTSYS", std::string("20000kb\n") + longline + "12288 x\n");
  VktSysSettings s;
  vktReadSysParm('B', nullptr, &s, nullptr);
  EXPECT_EQ(s.pool_size, 20000);
  EXPECT_EQ(s.pool_delta, 1048576) << "the 254 letters read as 0";
  WriteFile("VKTSYS", std::string("20000\n") + longline + "\n12288\n");
  vktReadSysParm('B', nullptr, &s, nullptr);
  EXPECT_EQ(s.pool_delta, 1048576);
}

TEST(SysParm, CallerRecordComesLast) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  WriteFile("VKTSYS", std::string("16384\n16384\n0\nN\n<<<<<vvglength>>>>> 0\nY\n"));
  SysParm p{};
  p.poolsize = 65536;
  p.poolsizedelta = 100;  // out of range: the file's value stays
  p.displaylog = 'D';
  p.nocancel = 'x';       // not Y or N: ignored
  VktSysSettings s;
  vktReadSysParm('B', &p, &s, nullptr);
  EXPECT_EQ(s.pool_size, 65536);
  EXPECT_EQ(s.pool_delta, 16384);
  EXPECT_EQ(s.displaylog, 'D');
  EXPECT_EQ(s.nocancel, 'Y');
}

}  // namespace
