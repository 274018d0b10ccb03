#include "admin/changed_rows.h"

#include <cctype>
#include <cstring>

#include "common/shm_segments.h"

namespace {

// The ODBC 2 and ODBC 3 codes of the date-time types.
bool isDateTimeType(int16_t t) { return t == 9 || t == 10 || t == 11 || t == 91 || t == 92 || t == 93; }

// The compared form of the key of inode n: none (false) for an empty inode.
// *bad is set when its value lies outside the mapped areas.
bool inodeKey(const ShmSegmentSet* set, uint32_t n, int position, int16_t type, std::string* out, bool* bad) {
  ShmValue v;
  ShmLocate rc = shmLocateValue(set, n, position, &v);
  if (rc == ShmLocate::kEmptyInode) return false;
  if (rc != ShmLocate::kOk) {
    *bad = true;
    return false;
  }
  *out = comparedKey(std::string_view(v.data, v.size), type);
  return true;
}

}  // namespace

std::string comparedKey(std::string_view key, int16_t key_sqltype) {
  size_t b = 0;
  size_t e = key.size();
  while (b < e && std::isspace(static_cast<unsigned char>(key[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(key[e - 1]))) --e;
  std::string out(key.substr(b, e - b));
  if (isDateTimeType(key_sqltype)) {
    for (char& c : out) {
      if (!std::isdigit(static_cast<unsigned char>(c))) c = '-';
    }
  }
  return out;
}

int64_t findInode(const ShmSegmentSet* set, std::string_view key, int value_position, int16_t key_sqltype) {
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return kRowNotMapped;
  std::string wanted = comparedKey(key, key_sqltype);
  std::string cached;
  for (uint32_t n = 0; n < sb->inode_count; ++n) {
    bool bad = false;
    if (inodeKey(set, n, value_position, key_sqltype, &cached, &bad)) {
      if (cached == wanted) return n;
    } else if (bad) {
      return kRowNotMapped;
    }
  }
  return kRowNoInode;
}

int KeyInodeMap::Build(const ShmSegmentSet* set, int value_position, int16_t key_sqltype) {
  inodes_.clear();
  key_sqltype_ = key_sqltype;
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return kRowNotMapped;
  std::string cached;
  for (uint32_t n = 0; n < sb->inode_count; ++n) {
    bool bad = false;
    if (inodeKey(set, n, value_position, key_sqltype, &cached, &bad)) {
      inodes_.emplace(cached, n);
    } else if (bad) {
      inodes_.clear();
      return kRowNotMapped;
    }
  }
  return 0;
}

int64_t KeyInodeMap::Find(std::string_view key) const {
  auto it = inodes_.find(comparedKey(key, key_sqltype_));
  return it == inodes_.end() ? kRowNoInode : static_cast<int64_t>(it->second);
}

int64_t allocateRowSpace(ShmSegmentSet* set, uint32_t size, char** place, uint16_t* area,
                         const char* marker_path) {
  uint16_t a = 0;
  uint32_t offset = 0;
  int rc = shmPlaceRow(marker_path, set, size, &a, &offset);
  if (rc != 1) return kRowNoRoom;
  int slot = kShmSlotData + a;
  if (set->view[slot] == nullptr || static_cast<uint64_t>(offset) + size > shmSegmentBound(set, slot)) {
    return kRowNotMapped;
  }
  if (place != nullptr) *place = static_cast<char*>(set->view[slot]) + offset;
  if (area != nullptr) *area = a;
  return offset;
}

uint32_t rowSize(const ShmInode& inode) {
  uint32_t n = 0;
  for (uint16_t s : inode.value_size) n += s;
  return n;
}

void storeRowValues(ShmInode* inode, char* place, const std::vector<std::string>& values) {
  size_t at = 0;
  for (int j = 0; j < kShmColumns; ++j) {
    uint16_t size = 0;
    if (static_cast<size_t>(j) < values.size()) {
      size = static_cast<uint16_t>(values[j].size());
      std::memcpy(place + at, values[j].data(), size);
      at += size;
    }
    inode->value_size[j] = size;
  }
}
