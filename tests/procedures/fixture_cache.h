// A hand-built cache for the procedures' tests: the super block, the inode
// area and data area a of a few rows, laid out as the cache load writes
// them (values back to back from each inode's data_offset, single quotes
// doubled, an empty row's inode 0xFF throughout). Either read in place
// (InMemory: a segment set whose views point into the fixture's buffers)
// or published as named segments of a marker, held by the fixture, for the
// procedures to open.
#ifndef KQ5_TESTS_PROCEDURES_FIXTURE_CACHE_H_
#define KQ5_TESTS_PROCEDURES_FIXTURE_CACHE_H_

#include <cstring>
#include <string>
#include <vector>

#include "common/index_path.h"
#include "common/shm_layout.h"
#include "platform/named/named.h"

namespace proctest {

struct FixtureRow {
  std::vector<std::string> values;  // as the table holds them; doubled here
  bool empty = false;               // a deleted row: inode 0xFF
  int32_t order_number = 0;
};

class FixtureCache {
 public:
  FixtureCache(std::vector<std::string> columns, int16_t key_sqltype, std::vector<FixtureRow> rows)
      : super_(sizeof(ShmSuperBlock), 0) {
    ShmSuperBlock* sb = super();
    sb->revision = SHM_REVISION;
    sb->key_unique = 1;
    sb->key_sqltype = key_sqltype;
    sb->codepage_kind = 34;
    for (size_t c = 0; c < columns.size(); ++c) {
      std::strncpy(sb->col_name[c], columns[c].c_str(), kShmColNameSize - 1);
    }
    inodes_.assign(rows.size() * sizeof(ShmInode), 0);
    for (size_t n = 0; n < rows.size(); ++n) {
      ShmInode* inode = reinterpret_cast<ShmInode*>(inodes_.data()) + n;
      if (rows[n].empty) {
        std::memset(inode, 0xFF, sizeof *inode);
        continue;
      }
      inode->order_number = rows[n].order_number;
      inode->data_offset = static_cast<uint32_t>(data_.size());
      for (size_t j = 0; j < rows[n].values.size(); ++j) {
        std::string doubled;
        for (char ch : rows[n].values[j]) {
          doubled.push_back(ch);
          if (ch == '\'') doubled.push_back('\'');
        }
        inode->value_size[j] = static_cast<uint16_t>(doubled.size());
        data_.insert(data_.end(), doubled.begin(), doubled.end());
      }
    }
    if (data_.empty()) data_.push_back(0);
    sb->inode_area_size = static_cast<uint32_t>(inodes_.size());
    sb->inode_count = static_cast<uint32_t>(rows.size());
    sb->data_area_size[0] = static_cast<uint32_t>(data_.size());
  }
  ~FixtureCache() { Unpublish(); }
  FixtureCache(const FixtureCache&) = delete;
  FixtureCache& operator=(const FixtureCache&) = delete;

  ShmSuperBlock* super() { return reinterpret_cast<ShmSuperBlock*>(super_.data()); }
  ShmInode* inode(size_t n) { return reinterpret_cast<ShmInode*>(inodes_.data()) + n; }
  std::vector<unsigned char>& data() { return data_; }

  // A segment set over the fixture's own buffers.
  ShmSegmentSet* InMemory() {
    std::memset(&set_, 0, sizeof set_);
    set_.view[kShmSlotSuper] = super_.data();
    set_.mapped[kShmSlotSuper] = super_.size();
    set_.view[kShmSlotInodes] = inodes_.empty() ? nullptr : inodes_.data();
    set_.mapped[kShmSlotInodes] = inodes_.size();
    set_.view[kShmSlotData] = data_.data();
    set_.mapped[kShmSlotData] = data_.size();
    return &set_;
  }

  // Named segments of `marker` (the named layer's object directory must be
  // set) holding copies of the fixture; false when one cannot be made.
  bool Publish(const char* marker) {
    struct Part {
      int kind;
      const std::vector<unsigned char>* bytes;
    } parts[] = {{kShmKindSuper, &super_}, {kShmKindInodes, &inodes_}, {kShmKindData, &data_}};
    for (const Part& p : parts) {
      char name[kShmNameMax + 1];
      if (shmSegmentName(name, sizeof name, marker, p.kind) != 1) return false;
      named::Handle* h = nullptr;
      size_t size = p.bytes->empty() ? 64 : p.bytes->size();
      if (named::CreateMapping(name, size, &h) != named::kOk) return false;
      handles_.push_back(h);
      void* view = nullptr;
      if (named::MapView(h, true, 0, 0, &view) != named::kOk) return false;
      std::memcpy(view, p.bytes->data(), p.bytes->size());
      named::UnmapView(view);
    }
    return true;
  }
  void Unpublish() {
    for (named::Handle* h : handles_) named::CloseHandle(h);
    handles_.clear();
  }

 private:
  std::vector<unsigned char> super_;
  std::vector<unsigned char> inodes_;
  std::vector<unsigned char> data_;
  ShmSegmentSet set_;
  std::vector<named::Handle*> handles_;
};

}  // namespace proctest

#endif  // KQ5_TESTS_PROCEDURES_FIXTURE_CACHE_H_
