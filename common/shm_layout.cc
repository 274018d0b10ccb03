// The cache layout's accessors and rules (see shm_layout.h).
#include "common/shm_layout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/index_files.h"
#include "common/path.h"

// Yields how many bytes of a slot may be read, or 0 when nothing may be: a null set, a slot out of
// range, no view, or no usable super block for the other slots. A slot from kShmSlotTemp on has no
// recorded size here and so also gets 0.
uint64_t shmSegmentBound(const ShmSegmentSet* set, int slot) {
  if (set == nullptr || slot < 0 || slot >= kShmSegments || set->view[slot] == nullptr) return 0;
  uint64_t bound = 0;
  if (slot == kShmSlotSuper) {
    bound = kShmSuperSize;
  } else {
    const ShmSuperBlock* sb = shmSuper(set);
    if (sb == nullptr) return 0;
    if (slot == kShmSlotInodes) {
      bound = sb->inode_area_size;
    } else if (slot < kShmSlotTemp) {
      bound = sb->data_area_size[slot - kShmSlotData];
    }
  }
  // The recorded size is only a claim, so a shorter mapping wins: 4096 recorded with 1024 mapped
  // gives 1024. A mapped length of 0 sets no limit.
  if (set->mapped[slot] != 0 && set->mapped[slot] < bound) bound = set->mapped[slot];
  return bound;
}

ShmSuperBlock* shmSuper(const ShmSegmentSet* set) {
  if (set == nullptr || set->view[kShmSlotSuper] == nullptr) return nullptr;
  // A view shorter than the whole super block is refused, so callers can read its fields without
  // their own length check.
  if (set->mapped[kShmSlotSuper] != 0 && set->mapped[kShmSlotSuper] < kShmSuperSize) return nullptr;
  return static_cast<ShmSuperBlock*>(set->view[kShmSlotSuper]);
}

ShmInode* shmInode(const ShmSegmentSet* set, uint32_t n) {
  uint64_t bound = shmSegmentBound(set, kShmSlotInodes);
  // The end of entry n must lie within the bound. Widening before the + 1 keeps the largest n from
  // wrapping to 0 and passing.
  if (bound == 0 || (static_cast<uint64_t>(n) + 1) * kShmInodeSize > bound) return nullptr;
  return static_cast<ShmInode*>(set->view[kShmSlotInodes]) + n;
}

bool shmInodeEmpty(const ShmInode& inode) {
  return *reinterpret_cast<const uint8_t*>(&inode) == kShmEmptyByte;
}

// The checks run from the outside in, each one making the next read possible. *out is cleared
// first, so any result but kOk leaves a null value of length 0.
ShmLocate shmLocateValue(const ShmSegmentSet* set, uint32_t n, int j, ShmValue* out) {
  if (out != nullptr) *out = ShmValue{nullptr, 0};
  if (j < 0 || j >= kShmColumns) return ShmLocate::kBadColumn;
  // shmSuper also rejects a null set, which is why set->view can be read right after it.
  if (shmSuper(set) == nullptr || set->view[kShmSlotInodes] == nullptr) return ShmLocate::kNoView;
  const ShmInode* inode = shmInode(set, n);
  if (inode == nullptr) return ShmLocate::kInodeBeyond;
  if (shmInodeEmpty(*inode)) return ShmLocate::kEmptyInode;
  if (inode->data_area >= kShmDataAreas) return ShmLocate::kBadArea;
  int slot = kShmSlotData + inode->data_area;
  if (set->view[slot] == nullptr) return ShmLocate::kNoView;
  uint64_t start = inode->data_offset;
  // A row's values lie back to back, so a column starts after the sizes before it: offset 100 with
  // sizes 10, 4, 6 puts column 2 at 114 to 120. The 64-bit sum cannot wrap past the check below.
  for (int k = 0; k < j; ++k) start += inode->value_size[k];
  uint64_t end = start + inode->value_size[j];
  if (end > shmSegmentBound(set, slot)) return ShmLocate::kValueBeyond;
  if (out != nullptr) {
    *out = ShmValue{static_cast<const char*>(set->view[slot]) + start, inode->value_size[j]};
  }
  return ShmLocate::kOk;
}

// Counts the characters up to length or the first NUL, plus one more for each quote: a value of 5
// characters with 2 quotes gives 7. *quotes is added to, not set, so a caller can total several
// values but must start it at 0.
uint32_t shmQuotedLength(const char* value, uint32_t length, uint32_t* quotes) {
  if (value == nullptr) return 0;
  uint32_t n = 0;
  uint32_t doubled = 0;
  for (; n < length && value[n] != '\0'; ++n) {
    if (value[n] == kShmQuote) ++doubled;
  }
  if (quotes != nullptr) *quotes += doubled;
  return n + doubled;
}

bool shmRowFitsBudget(uint32_t budget, uint32_t area_size, uint32_t row_size) {
  // Added in 64 bits, because a 32-bit sum near the limit would wrap to a small number and seem to
  // fit.
  return static_cast<uint64_t>(area_size) + row_size <= budget;
}

bool shmInodeAreaSize(uint32_t rows, uint32_t* size) {
  uint64_t bytes = static_cast<uint64_t>(rows) * kShmInodeSize;
  *size = static_cast<uint32_t>(bytes);
  return bytes <= UINT32_MAX;
}

bool shmIncrementalReserve(uint32_t budget, uint32_t inode_area, uint32_t data_area, ShmReserve* out) {
  *out = ShmReserve{};
  uint32_t rows = inode_area / kShmInodeSize;
  // Rounded up: a truncated average (0 when the rows hold fewer bytes than
  // there are rows) would give the reserve less data room than the rows
  // already use, and the load would fail over a budget that holds it.
  out->average = rows == 0 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(data_area) + rows - 1) / rows);
  // Must come before the subtraction below, which is unsigned and would wrap to a huge room.
  if (budget < kShmSuperSize) {
    out->needed = kShmSuperSize + inode_area;
    return false;
  }
  uint32_t room = budget - kShmSuperSize;
  // Each row costs one inode plus the average data, so this many rows fill the room. With no rows
  // yet the average is 0 and only the inode counts.
  uint32_t number = room / (out->average + kShmInodeSize);
  out->plain_rows = number;
  if (static_cast<uint64_t>(number) * kShmInodeSize > 0x10000000u) number = 0x800000u;
  if (out->average != 0 && static_cast<uint64_t>(number) * out->average > 0x10000000u) {
    number = 0x20000000u / out->average;
  }
  out->rows = number;
  out->inode_area = number * kShmInodeSize;
  if (out->inode_area > room) {
    out->needed = out->inode_area + kShmSuperSize;
    return false;
  }
  // The inodes are served first and data gets what is left, up to the cap. The check above keeps
  // this from wrapping.
  uint32_t data = room - out->inode_area;
  out->data_area = data > kShmReserveAreaCap ? kShmReserveAreaCap : data;
  return true;
}

void shmSetLoadFields(ShmSuperBlock* sb, bool incremental, bool ordered, uint32_t budget, uint32_t rows,
                      uint16_t cur_area, uint32_t cur_used) {
  sb->inode_grow_pct = incremental ? kShmGrowPct : 0;
  sb->data_grow_pct = incremental ? kShmGrowPct : 0;
  sb->max_data_areas = 1;
  sb->memory_budget = budget;
  sb->new_data_area_size = incremental && budget > kShmNewAreaCap ? kShmNewAreaCap : budget;
  sb->state_flags = incremental && ordered ? kStateOrdered : 0;
  sb->inode_count = rows;
  sb->cur_data_area = cur_area;
  sb->cur_data_used = cur_used;
}

// Decides where the next row goes without changing the super block; the caller has to record the
// outcome. For kNextArea the offset stays 0 and tail is the unused end of the area being left.
ShmPlace shmRoomForRow(const ShmSuperBlock& sb, uint32_t row_size) {
  ShmPlace place{ShmRoom::kNoRoom, sb.cur_data_area, 0, 0};
  if (sb.cur_data_area >= kShmDataAreas) return place;
  uint32_t size = sb.data_area_size[sb.cur_data_area];
  uint32_t free = size > sb.cur_data_used ? size - sb.cur_data_used : 0;
  if (row_size <= free) {
    place.room = ShmRoom::kFits;
    place.offset = sb.cur_data_used;
    return place;
  }
  uint32_t next = sb.cur_data_area + 1u;
  // With max_data_areas at 1, as shmSetLoadFields leaves it, a full area 0 ends in kNoRoom.
  if (next >= sb.max_data_areas || next >= static_cast<uint32_t>(kShmDataAreas) ||
      sb.new_data_area_size < row_size) {
    return place;
  }
  place.room = ShmRoom::kNextArea;
  place.area = static_cast<uint16_t>(next);
  place.tail = free;
  return place;
}

uint64_t shmTotalSize(const ShmSegmentSet* set) {
  uint64_t total = 0;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) total += set->size[slot];
  return total;
}

constexpr char kMarkerTempTag[] = ".new";

int shmRemoveDeadMarkerTemps(const char* marker_path) {
  if (marker_path == nullptr || marker_path[0] == '\0') return 0;
  std::string path = marker_path;
  size_t sep = path.rfind(kPathSep);
  // The separator is kept, so a marker directly under the root yields the root and not an empty
  // name.
  std::string dir = sep == std::string::npos ? "." : path.substr(0, sep + 1);
  std::string prefix = (sep == std::string::npos ? path : path.substr(sep + 1)) + kMarkerTempTag;
  return removeDeadTemporaries(dir.c_str(), [&](const char* entry) {
    const char* rest = nullptr;
    pid_t pid = temporaryWriter(entry, prefix.c_str(), &rest);
    // The name must end right after the process id; any other entry reports 0 in place of a
    // writer.
    return pid > 0 && *rest == '\0' ? pid : 0;
  });
}

// Writes a temporary file beside the marker and renames it over the old one, so a reader sees
// either the old or the new content. Returns 0 or an errno value.
int shmWriteMarkerFile(const char* marker_path, const ShmSegmentSet* set) {
  if (marker_path == nullptr || set == nullptr) return EINVAL;
  std::string temp = std::string(marker_path) + kMarkerTempTag + std::to_string(::getpid());
  // A file of this name was left by a writer with this process id that was
  // killed before its rename: no live process makes it. So are those of
  // writers that no longer run.
  ::unlink(temp.c_str());
  shmRemoveDeadMarkerTemps(marker_path);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) return errno;
  char line[64];
  int n = std::snprintf(line, sizeof line, "  Shared memory size   = %d \n",
                        static_cast<int>(static_cast<uint32_t>(shmTotalSize(set))));
  int err = 0;
  ssize_t w;
  do {
    w = ::write(fd, line, static_cast<size_t>(n));
  } while (w < 0 && errno == EINTR);
  // A short write sets no errno, so it is reported as EIO.
  if (w != n) err = w < 0 ? errno : EIO;
  // The data is synced before the rename, so that the marker's name does not come to stand for
  // content not yet on disk.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(temp.c_str(), marker_path) != 0) err = errno;
  if (err != 0) ::unlink(temp.c_str());
  return err;
}
