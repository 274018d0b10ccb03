/*
 * Holds the numbers of a part's deleted documents as one strictly ascending array and carries it
 * between memory and disk. The class does the work and throws; the free functions run its loading
 * and saving through vktBridge, so their callers see a status instead. An opened list belongs to
 * the caller until vktSaveDelList, which trims it to the part's highest document, writes it into
 * the new generation and destroys it. Bisection, merging and the range check count on the order,
 * so it is checked on loading and restored by each addition.
 */
#include "engine/storage/del_list.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/base/bridge.h"
#include "os/byte_order.h"
#include "engine/base/exception.h"
#include "engine/storage/core/uint_set_file.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"

using vkt::LoadBE32;
using vkt::StoreBE32;

namespace {
// At four bytes each this comes to 0xfffffffc bytes, the largest such array whose size fits in 32
// bits.
constexpr uint64_t kMaxNumbers = 0x3fffffffu;
}  // namespace

CVktDelList::CVktDelList() { std::memset(header_, 0, sizeof header_); }

CVktDelList::~CVktDelList() { std::free(numbers_); }

void CVktDelList::Load(const char* path) {
  if (vktFileAccess(path, 0) != 0) return;
  Open(path, "rb");
  Read(header_, sizeof header_);
  uint32_t n = LoadBE32(header_);
  if (static_cast<int64_t>(n) * 4 > Size() - kVktDelListHeaderSize) {
    throw CVktException(VKT_RC_READ, kVktErrFileRead, path);
  }
  // Pointer, count and capacity are reset together, so a malloc that fails below leaves a
  // consistent empty list.
  std::free(numbers_);
  numbers_ = nullptr;
  count_ = capacity_ = 0;
  if (n > 0) {
    numbers_ = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(n) * 4));
    if (numbers_ == nullptr) throw CVktException(VKT_RC_MEMORY, kVktErrDelListLoadMemory);
    capacity_ = n;
    ReadBE32Array(numbers_, n);
    count_ = n;
    // Readers rely on the order. A list out of order, with a number twice
    // or one that no document can have is damaged: its numbers cannot be
    // trusted to hide the right documents.
    for (uint32_t i = 0; i < n; ++i) {
      if (numbers_[i] > kVktDelListDocMax || (i > 0 && numbers_[i] <= numbers_[i - 1])) {
        throw CVktException(VKT_RC_INTEGRITY, kVktErrDelListDamaged, path);
      }
    }
  }
  Close();
}

void CVktDelList::Save(const char* path) {
  if (count_ == 0) return;
  StoreBE32(header_, count_);
  Open(path, "wb");
  Write(header_, sizeof header_);
  WriteBE32Array(numbers_, count_);
  Close();
}

void CVktDelList::Add(const uint32_t* numbers, uint32_t n) {
  if (n == 0) return;
  // One number (a replaced document): put in its place, the list being
  // strictly ascending already.
  if (n == 1) {
    uint32_t v = numbers[0];
    // A negative document number arrives as a large unsigned one, -1 as 0xffffffff, so this single
    // bound drops it too.
    if (v > kVktDelListDocMax) return;
    uint32_t* at = std::lower_bound(numbers_, numbers_ + count_, v);
    if (at != numbers_ + count_ && *at == v) return;
    // The place is kept as an index because Reserve may move the array and leave the pointer
    // dangling. Adding 5 to 3, 9 gives place 1, and 9 moves up.
    size_t place = static_cast<size_t>(at - numbers_);
    Reserve(1);
    std::memmove(numbers_ + place + 1, numbers_ + place, (count_ - place) * sizeof *numbers_);
    numbers_[place] = v;
    ++count_;
    return;
  }
  // With 5, 9 held, adding 9 and 0xffffffff gives 5, 9, 9, 0xffffffff; removing repeats and
  // cutting at the first number above the limit leaves 5, 9.
  AddNumbers(numbers, n);
  // Each number once, and only numbers a document can have.
  uint32_t* end = std::unique(numbers_, numbers_ + count_);
  end = std::lower_bound(numbers_, end, kVktDelListDocMax + 1);
  count_ = static_cast<uint32_t>(end - numbers_);
}

void CVktDelList::KeepUpTo(int64_t highest) {
  // Tested before the cast, since -1 would become the largest unsigned value and keep everything.
  if (highest < 0) {
    count_ = 0;
    return;
  }
  const uint64_t limit = static_cast<uint64_t>(highest);
  count_ = static_cast<uint32_t>(
      std::upper_bound(numbers_, numbers_ + count_, limit,
                       [](uint64_t v, uint32_t n) { return v < n; }) -
      numbers_);
}

void CVktDelList::Reserve(uint32_t n) {
  uint64_t need = static_cast<uint64_t>(count_) + n;
  if (need > capacity_) {
    // A loaded list has no spare room, so the step of at least 256 spares a realloc on each
    // following addition: 100 loaded numbers plus one give room for 356.
    uint64_t cap = static_cast<uint64_t>(capacity_) + std::max(n, kVktDelListGrowMin);
    if (cap < need) cap = need;
    if (cap > kMaxNumbers) throw CVktException(VKT_RC_MEMORY, kVktErrDelListGrowMemory);
    void* grown = std::realloc(numbers_, static_cast<size_t>(cap) * 4);
    if (grown == nullptr) throw CVktException(VKT_RC_MEMORY, kVktErrDelListGrowMemory);
    numbers_ = static_cast<uint32_t*>(grown);
    capacity_ = static_cast<uint32_t>(cap);
  }
}

// The caller's numbers must not lie in this list's own array, because Reserve may free it before
// they are copied.
void CVktDelList::AddNumbers(const uint32_t* numbers, uint32_t n) {
  Reserve(n);
  uint64_t need = static_cast<uint64_t>(count_) + n;
  uint32_t old = count_;
  std::memcpy(numbers_ + old, numbers, static_cast<size_t>(n) * 4);
  count_ = static_cast<uint32_t>(need);
  // The old numbers are ascending already: sort the new ones and merge.
  vktSortUInts(numbers_ + old, n);
  // Merging is needed only when the smallest new number lies below the largest old one: for 4, 8
  // plus 6, 2 the tail sorts to 2, 6 and the merge gives 2, 4, 6, 8.
  if (old > 0 && numbers_[old] < numbers_[old - 1]) {
    std::inplace_merge(numbers_, numbers_ + old, numbers_ + count_);
  }
}

CVktDelList* vktOpenDelList(FileSet* part, char create, ApiStatus* st) {
  char path[kVktFileNameSize];
  if (part != nullptr && vktIndexFileName(path, part, kVktFileDelList, st) < 0) return nullptr;
  std::unique_ptr<CVktDelList> list;
  if (vktBridge(st, [&] {
        list = std::make_unique<CVktDelList>();
        if (part != nullptr) list->Load(path);
      }) != 0) {
    return nullptr;
  }
  // Null here means an empty list and not a failure; callers tell the two apart by the status.
  if (create == 0 && list->count() == 0) return nullptr;
  return list.release();
}

// Lends the list's own array, so adding to the list or saving it can invalidate the pointer.
const uint32_t* vktDelListData(const CVktDelList* list, ApiStatus*) {
  return list != nullptr ? list->numbers() : nullptr;
}

uint32_t vktDelListCount(const CVktDelList* list, ApiStatus*) {
  return list != nullptr ? list->count() : 0;
}

void vktSaveDelList(CVktDelList* list, FileSet* part, ApiStatus* st) {
  if (list == nullptr) return;
  // Taking ownership first makes every return below destroy the list, including those that write
  // nothing.
  std::unique_ptr<CVktDelList> owned(list);
  if (part == nullptr || vktStatusFailed(st)) return;
  IndexHeader header;
  if ((vktCheckIndexFiles(part, &header, st) & 0xFF) != kVktFilesExist || vktStatusFailed(st)) {
    return;
  }
  // A number above the part's highest document names none of its
  // documents: it would only hide a document added to the part later.
  owned->KeepUpTo(header.highest_doc);
  if (owned->count() == 0) return;
  char dir[kVktFileNameSize], path[kVktFileNameSize];
  const FileCode new_gen = kVktFileNewGen | kVktFileDelList;
  if (vktIndexFileName(dir, part, new_gen | kVktFileDirectory, st) < 0 ||
      vktIndexFileName(path, part, new_gen, st) < 0) {
    return;
  }
  // Main and supp lists share this directory, so finding it already made is no error.
  if (vktSys().mkdir(dir, kVktDirMode) != 0 && errno != EEXIST) {
    vktSetErrnoStatus(st, VKT_RC_MKDIR, kVktErrDelListNewDir, dir);
    return;
  }
  vktBridge(st, [&] { owned->Save(path); });
}

int vktCheckDelListRange(const CVktDelList* list, FileSet* part, int32_t highest_doc,
                         ApiStatus* st) {
  if (list == nullptr || list->count() == 0) return 0;
  // The order makes the last number the largest, so one comparison covers the list. Widening to 64
  // bits keeps the sign: with highest_doc -1 a held 0 fails, whereas an unsigned comparison would
  // turn -1 into 0xffffffff and let it pass.
  if (static_cast<int64_t>(list->numbers()[list->count() - 1]) <= highest_doc) return 0;
  char path[kVktFileNameSize];
  if (vktIndexFileName(path, part, kVktFileDelList, st) < 0) return -1;
  vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrDelListDamaged, path, nullptr, 0);
  return -1;
}
