// The block storage of the cache loader (load_shmDB) over a cache in
// process memory, with blocks filled by hand as a fetch fills them: inodes
// and values, empty inodes, and the refusals that keep every write inside
// its area and every value whole.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "common/cache_loader.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int kWidth = 16;

class LoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string msg = msg_dir_.Path("msg");
    mkdir(msg.c_str(), 0700);
    vkttest::WriteFile(msg + "/qtsfpapi.dat", std::string("    7110<7110>\n    7111<7111>\n    7112<7112|%s1|%s2|%d1>\n"));
    setenv("KQ5QVPATH", msg_dir_.path().c_str(), 1);
    std::memset(&set_, 0, sizeof set_);
    std::memset(inodes_, 0x11, sizeof inodes_);
    std::memset(area_, '.', sizeof area_);
    buf_.reset(new LoadBuffers());
    buf_->rows_per_fetch = 3;
    setLoadColumn(buf_.get(), 0, "k");
    setLoadColumn(buf_.get(), 1, "name");
    for (int k = 0; k < 2; ++k) {
      blocks_[k].assign(3 * kWidth, '\0');
      buf_->value_buffers[k] = &blocks_[k][0];
      buf_->widths[k + 1] = kWidth;
    }
    Room(sizeof inodes_, 40);
  }
  void TearDown() override {
    for (char*& p : buf_->value_buffers) p = nullptr;  // the test's own blocks
    unsetenv("KQ5QVPATH");
  }
  // The inode area and data area a the load may fill (the buffers behind
  // them are larger).
  void Room(uint32_t inode_bytes, uint32_t area_bytes) {
    set_.view[kShmSlotInodes] = inodes_;
    set_.view[kShmSlotData] = area_;
    set_.size[kShmSlotInodes] = inode_bytes;
    set_.size[kShmSlotData] = area_bytes;
  }
  // Row r of column k: a value, or NULL.
  void Put(int k, int r, const char* value) {
    if (value == nullptr) {
      buf_->value_lengths[k][r] = SQL_NULL_DATA;
      return;
    }
    std::memcpy(&blocks_[k][r * kWidth], value, std::strlen(value));
    buf_->value_lengths[k][r] = static_cast<SQLLEN>(std::strlen(value));
  }
  std::string Value(uint32_t n, int j) {
    ShmValue v;
    EXPECT_EQ(shmLocateValue(&set_, n, j, &v), ShmLocate::kOk);
    return std::string(v.data == nullptr ? "" : v.data, v.size);
  }
  int Load(int rows, uint32_t before, std::string* printed) {
    testing::internal::CaptureStdout();
    int rc = load_shmDB(&set_, buf_.get(), rows, before);
    *printed = testing::internal::GetCapturedStdout();
    return rc;
  }
  // The super block that the locator reads the sizes from.
  void Describe() {
    std::memset(&sb_, 0, sizeof sb_);
    sb_.inode_area_size = set_.size[kShmSlotInodes];
    sb_.data_area_size[0] = set_.size[kShmSlotData];
    set_.view[kShmSlotSuper] = &sb_;
  }

  vkttest::TempDir msg_dir_;
  ShmSegmentSet set_;
  ShmSuperBlock sb_;
  ShmInode inodes_[4];
  char area_[64];
  std::vector<char> blocks_[2];
  std::unique_ptr<LoadBuffers> buf_;
};

TEST_F(LoadTest, RowsBecomeInodesAndValuesANullKeyAnEmptyInode) {
  Put(0, 0, "1");
  Put(1, 0, "O'Neil");
  Put(0, 1, nullptr);
  Put(1, 1, "gone");
  Put(0, 2, "");  // an empty key still starts its row where it lies
  Put(1, 2, "x");
  std::string out;
  ASSERT_EQ(Load(3, 0, &out), 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(set_.next_inode, 3u);
  EXPECT_EQ(set_.fill_offset, 9u);
  EXPECT_EQ(std::string(area_, 10), "1O''Neilx.");
  Describe();
  EXPECT_EQ(Value(0, 0), "1");
  EXPECT_EQ(Value(0, 1), "O''Neil");
  EXPECT_EQ(inodes_[0].value_size[1], 7);
  EXPECT_EQ(vkttest::ToHexRun(reinterpret_cast<unsigned char*>(&inodes_[1]), 64), std::string(128, 'f'));
  EXPECT_EQ(inodes_[2].data_offset, 8u);
  EXPECT_EQ(Value(2, 0), "");
  EXPECT_EQ(Value(2, 1), "x");
  // Every value size beyond the cached columns is 0, order_number 0.
  EXPECT_EQ(inodes_[0].order_number, 0);
  for (int j = 2; j < kShmColumns; ++j) EXPECT_EQ(inodes_[0].value_size[j], 0) << j;
  EXPECT_EQ(inodes_[3].data_area, 0x1111);  // untouched
}

TEST_F(LoadTest, NothingIsWrittenPastTheDataAreaOrTheInodeArea) {
  // The value's 5 bytes become 9 with the quotes doubled: 3 + 9 crosses
  // the end at 10.
  Room(sizeof inodes_, 10);
  Put(0, 0, "abc");
  Put(1, 0, "a''''");
  std::string out;
  EXPECT_EQ(Load(1, 0, &out), 0);
  EXPECT_EQ(out, "\n<7110> \n");
  EXPECT_EQ(std::string(area_, 16), "abc.............");
  EXPECT_EQ(set_.next_inode, 0u);
  EXPECT_EQ(inodes_[0].data_area, 0x1111);  // the inode is not written either

  // Room for one inode: the second row, even with a NULL key, is refused.
  Room(64, 40);
  std::memset(area_, '.', sizeof area_);
  set_.fill_offset = 0;
  Put(0, 0, "1");
  Put(1, 0, "a");
  Put(0, 1, nullptr);
  EXPECT_EQ(Load(2, 0, &out), 0);
  EXPECT_EQ(out, "\n<7111> \n");
  EXPECT_EQ(set_.next_inode, 1u);
  EXPECT_EQ(inodes_[1].data_area, 0x1111);
}

TEST_F(LoadTest, AValueLongerThanItsBufferFailsTheLoadNamingColumnAndRow) {
  Put(0, 0, "1");
  Put(1, 0, "a");
  Put(0, 1, "2");
  Put(1, 1, "b");
  for (SQLLEN length : {SQLLEN{kWidth}, SQLLEN{kWidth + 20}, SQLLEN{SQL_NO_TOTAL}}) {
    set_.next_inode = 0;
    set_.fill_offset = 0;
    buf_->value_lengths[1][1] = length;
    std::string out;
    EXPECT_EQ(Load(2, 40, &out), 0) << length;
    EXPECT_EQ(out, "\n<7112|NAME|42| 15 > \n") << length;
  }
}

TEST_F(LoadTest, RefusesAMissingSetOrViewAndKeepsToTheBlock) {
  std::string out;
  EXPECT_EQ(load_shmDB(nullptr, buf_.get(), 1, 0), 0);
  EXPECT_EQ(load_shmDB(&set_, nullptr, 1, 0), 0);
  set_.cur_area = 1;  // area b is not mapped
  EXPECT_EQ(load_shmDB(&set_, buf_.get(), 1, 0), 0);
  set_.cur_area = 0;
  // More rows than the block holds: only the block's rows are read.
  for (int r = 0; r < 3; ++r) Put(0, r, "k");
  ASSERT_EQ(Load(100, 0, &out), 1);
  EXPECT_EQ(set_.next_inode, 3u);
  // Numeric columns: a NULL reads as 0.
  buf_->numeric_values[0][0] = 2.5;
  buf_->numeric_values[0][1] = 7;
  buf_->numeric_lengths[0][1] = SQL_NULL_DATA;
  EXPECT_EQ(loadItemValue(buf_.get(), 0, 0), 2.5);
  EXPECT_EQ(loadItemValue(buf_.get(), 0, 1), 0);
  EXPECT_EQ(loadItemValue(buf_.get(), 20, 0), 0);
  // A copy ends at a NUL; the length is what was written.
  char target[8] = {0};
  uint32_t length = 6;
  EXPECT_EQ(copyColumnToShm(target, "a'\0zzz", '\'', &length), 1);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(std::string(target), "a''");
}

}  // namespace
