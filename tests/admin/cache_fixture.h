// A small cache for the tests of the incremental update: the super block,
// the inode area and data area a of the marker <dir>/DOC1.SHM made in a
// private object directory and held by the fixture (no keeper is needed
// while nothing new is announced), filled as the cache load fills it, and
// opened for writing in `set`.
#ifndef KQ5_TESTS_ADMIN_CACHE_FIXTURE_H_
#define KQ5_TESTS_ADMIN_CACHE_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/index_path.h"
#include "common/shm_segments.h"
#include "tests/admin/admin_test_util.h"
#include "tests/support/temp_dir.h"

namespace kq5test {

class CacheFixture {
 public:
  CacheFixture() : objdir_("KQ5QV_OBJDIR", obj_.path().c_str()) {
    marker_ = dir_.Path("DOC1.SHM");
    std::memset(&set_, 0, sizeof set_);
  }
  ~CacheFixture() { Close(); }

  // Rows of values (quotes doubled; an empty row makes an empty inode), in
  // an inode area of `inodes` inodes and a data area of `area` bytes.
  void Make(const std::vector<std::vector<std::string>>& rows, uint32_t inodes, uint32_t area,
            int16_t key_sqltype = 4) {
    named::Handle* super = Segment(kShmKindSuper, kShmSuperSize);
    void* view = nullptr;
    ASSERT_EQ(named::MapView(super, true, 0, 0, &view), named::kOk);
    static_cast<ShmSuperBlock*>(view)->revision = SHM_REVISION;
    named::UnmapView(view);
    Segment(kShmKindInodes, inodes * kShmInodeSize);
    Segment(kShmKindData, area);
    ASSERT_EQ(ns_shm_wopen(marker_.c_str(), &set_), 1);
    ShmSuperBlock* sb = shmSuper(&set_);
    sb->inode_area_size = inodes * kShmInodeSize;
    sb->data_area_size[0] = area;
    sb->max_data_areas = 1;
    sb->key_sqltype = key_sqltype;
    sb->lmtflags[0] = 'N';
    sb->lmtflags[1] = 'Y';
    char* data = static_cast<char*>(set_.view[kShmSlotData]);
    std::memset(data, 0, area);
    uint32_t used = 0;
    for (uint32_t n = 0; n < rows.size(); ++n) {
      ShmInode* inode = shmInode(&set_, n);
      if (rows[n].empty()) {
        std::memset(inode, 0xFF, sizeof *inode);
        continue;
      }
      inode->data_offset = used;
      for (size_t j = 0; j < rows[n].size(); ++j) {
        std::memcpy(data + used, rows[n][j].data(), rows[n][j].size());
        inode->value_size[j] = static_cast<uint16_t>(rows[n][j].size());
        used += static_cast<uint32_t>(rows[n][j].size());
      }
    }
    sb->inode_count = static_cast<uint32_t>(rows.size());
    sb->cur_data_used = used;
  }

  void Close() {
    shm_release(&set_);
    for (named::Handle* h : own_) named::CloseHandle(h);
    own_.clear();
  }

  ShmSuperBlock* super() { return shmSuper(&set_); }
  ShmInode* inode(uint32_t n) { return shmInode(&set_, n); }
  const char* data(int area = 0) {
    return static_cast<const char*>(set_.view[kShmSlotData + area]);
  }
  // The values of inode n, one string each ("" for an empty inode).
  std::vector<std::string> Values(uint32_t n) {
    std::vector<std::string> out;
    ShmInode* i = inode(n);
    if (i == nullptr || shmInodeEmpty(*i)) return out;
    int last = kShmColumns;
    while (last > 0 && i->value_size[last - 1] == 0) --last;
    for (int j = 0; j < last; ++j) {
      ShmValue v;
      EXPECT_EQ(shmLocateValue(&set_, n, j, &v), ShmLocate::kOk);
      out.emplace_back(v.data, v.size);
    }
    return out;
  }

  ShmSegmentSet* set() { return &set_; }
  const std::string& marker() const { return marker_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  named::Handle* Segment(int kind, uint64_t size) {
    char name[kShmNameMax + 1];
    EXPECT_EQ(shmSegmentName(name, sizeof name, marker_.c_str(), kind), 1);
    named::Handle* h = nullptr;
    EXPECT_EQ(named::CreateMapping(name, size, &h), named::kOk) << name;
    own_.push_back(h);
    return h;
  }

  vkttest::TempDir obj_;
  ScopedEnv objdir_;
  vkttest::TempDir dir_;
  std::string marker_;
  ShmSegmentSet set_;
  std::vector<named::Handle*> own_;
};

}  // namespace kq5test

#endif  // KQ5_TESTS_ADMIN_CACHE_FIXTURE_H_
