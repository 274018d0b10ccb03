/*
 * Keeps a growable array of 32-bit values in memory and moves it to and from a file behind a fixed
 * header. Additions go to the end and only note whether the order still holds; the sort waits
 * until a lookup, a hinted take or a save needs ascending values. The methods meet in that sorted
 * flag, so code that stores values has to keep it true to the contents. Until a load, or a copy of
 * a loaded list, Contains answers false and Remove returns at once.
 */
#include "engine/storage/core/uint_set_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/exception.h"
#include "engine/base/util.h"

using vkt::LoadBE32;
using vkt::StoreBE32;

namespace {
// Beyond this many values the array's byte size would pass 32 bits.
constexpr uint64_t kMaxValues = 0x3fffffffu;
}  // namespace

void vktSortUInts(uint32_t* values, uint32_t count) {
  switch (vktQuickSort(values, static_cast<long>(count))) {
    case 1:
      throw CVktException(VKT_RC_MEMORY, kVktErrSortStack);
    case 2:
      throw CVktException(VKT_RC_MEMORY, kVktErrSortGrow);
    default:
      break;
  }
}

CVktUIntSetFile::CVktUIntSetFile() { std::memset(header_, 0, sizeof header_); }

CVktUIntSetFile::~CVktUIntSetFile() { std::free(values_); }

// Resizes the array to exactly this capacity, which may also shrink it. The member pointer changes
// only after realloc has succeeded, because a failed realloc leaves the old block allocated and
// the list still owns it.
void CVktUIntSetFile::Reserve(uint64_t capacity, int errcode) {
  if (capacity > kMaxValues) throw CVktException(VKT_RC_MEMORY, errcode);
  // A realloc to zero bytes may return null, which would be taken for a failure here.
  if (capacity == 0) capacity = 1;
  void* grown = std::realloc(values_, static_cast<size_t>(capacity) * sizeof(uint32_t));
  if (grown == nullptr) throw CVktException(VKT_RC_MEMORY, errcode);
  values_ = static_cast<uint32_t*>(grown);
  capacity_ = static_cast<uint32_t>(capacity);
}

void CVktUIntSetFile::SortIfNeeded() {
  if (sorted_) return;
  vktSortUInts(values_, count_);
  sorted_ = true;
}

void CVktUIntSetFile::Create(const char* name, uint32_t parameter) {
  std::memset(header_, 0, sizeof header_);
  header_[0] = kVktSetStateList;
  parameter_ = parameter;
  count_ = 0;
  Save(name);
}

void CVktUIntSetFile::Load(const char* name, uint32_t parameter) {
  Open(name, "rb");
  Read(header_, sizeof header_);
  uint32_t file_parameter = LoadBE32(header_ + 4);
  if (file_parameter != parameter) {
    Close();
    throw CVktException(VKT_RC_UNEXPECTED, kVktErrSetParameter, name);
  }
  parameter_ = file_parameter;
  high_water_ = LoadBE32(header_ + 8);
  if (header_[0] != kVktSetStateList) {
    count_ = 0;
    Close();
    return;
  }
  // The byte size below is computed in 64 bits: a count of 0x40000000 would wrap to 0 in 32 bits
  // and pass the check.
  uint32_t n = LoadBE32(header_ + 12);
  // A count claiming more values than the file holds is a short file.
  if (static_cast<int64_t>(n) * 4 > Size() - kVktSetHeaderSize) {
    throw CVktException(VKT_RC_READ, kVktErrFileRead, name);
  }
  Reserve(std::max<uint64_t>(n, 64), kVktErrSetLoadMemory);
  // The count stays 0 while the values are read, so a read that throws leaves no half-filled list
  // visible.
  count_ = 0;
  bool ascending = ReadBE32Array(values_, n);
  count_ = n;
  // Bisection relies on the order; a damaged file is sorted before use.
  sorted_ = ascending;
  hint_ = 0;
  loaded_ = true;
  Close();
}

void CVktUIntSetFile::Save(const char* name) {
  if (header_[0] != kVktSetStateList) return;
  // Sorting comes before Open, so a sort that throws never reaches the file.
  SortIfNeeded();
  StoreBE32(header_ + 4, parameter_);
  StoreBE32(header_ + 8, high_water_);
  StoreBE32(header_ + 12, count_);
  Open(name, "wb");
  Write(header_, sizeof header_);
  WriteBE32Array(values_, count_);
  Close();
}

uint32_t CVktUIntSetFile::Add(uint32_t value) {
  // Room doubles up to 1024 values and then grows by 1024 at a time: 0 gives 64, 512 gives 1024,
  // 2048 gives 3072.
  if (static_cast<uint64_t>(count_) + 1 >= capacity_) {
    uint64_t c = capacity_;
    Reserve(std::max<uint64_t>(64, std::min<uint64_t>(2 * c, c + 1024)), kVktErrSetAddMemory);
  }
  // Only a smaller value breaks the order; an equal one is stored again and the flag stays.
  if (count_ > 0 && value < values_[count_ - 1]) sorted_ = false;
  values_[count_++] = value;
  return count_;
}

int64_t CVktUIntSetFile::Find(uint32_t value) {
  if (count_ == 0) return -1;
  // The hint is the place the last bisection found. Comparing the value there catches a hint made
  // stale by a sort or a removal.
  if (hint_ < count_ - 1 && values_[hint_] == value) return hint_;
  SortIfNeeded();
  const uint32_t* end = values_ + count_;
  const uint32_t* at = std::lower_bound(static_cast<const uint32_t*>(values_), end, value);
  if (at == end || *at != value) return -1;
  hint_ = static_cast<uint32_t>(at - values_);
  return hint_;
}

bool CVktUIntSetFile::Contains(uint32_t value) {
  return loaded_ && (value >= high_water_ || Find(value) >= 0);
}

void CVktUIntSetFile::Remove(uint32_t value) {
  if (!loaded_) return;
  int64_t i = Find(value);
  if (i < 0) throw CVktException(VKT_RC_UNEXPECTED, kVktErrSetNotInList);
  std::memmove(values_ + i, values_ + i + 1, (count_ - i - 1) * sizeof(uint32_t));
  --count_;
}

uint32_t CVktUIntSetFile::Take(uint32_t hint, bool remove) {
  if (count_ == 0) return kVktNoValue;
  uint32_t i = count_ - 1;
  if (hint != kVktNoValue) {
    SortIfNeeded();
    // With 10, 20, 30 held, hint 15 selects 20, while hint 40 runs off the end and falls back to
    // 30.
    i = static_cast<uint32_t>(std::lower_bound(values_, values_ + count_, hint) - values_);
    if (i == count_) i = count_ - 1;
  }
  uint32_t value = values_[i];
  if (remove) {
    std::memmove(values_ + i, values_ + i + 1, (count_ - i - 1) * sizeof(uint32_t));
    --count_;
  }
  return value;
}

void CVktUIntSetFile::CopyFrom(const CVktUIntSetFile& other) {
  Reserve(other.capacity_, kVktErrSetCopyMemory);
  std::memcpy(header_, other.header_, sizeof header_);
  parameter_ = other.parameter_;
  high_water_ = other.high_water_;
  count_ = other.count_;
  if (count_ != 0) std::memcpy(values_, other.values_, count_ * sizeof(uint32_t));
  sorted_ = other.sorted_;
  loaded_ = other.loaded_;
  hint_ = 0;
}

void CVktUIntSetFile::AppendAll(const CVktUIntSetFile& other) {
  if (other.count_ == 0) return;
  uint64_t total = static_cast<uint64_t>(count_) + other.count_;
  if (total > capacity_) Reserve(total, kVktErrSetAppendMemory);
  // Must be worked out before the count changes. Appending 7, 9 to 1, 5 stays sorted; appending 5,
  // 9 clears the flag, as equal neighbours do not pass this test.
  bool keeps_order =
      sorted_ && other.sorted_ && (count_ == 0 || other.values_[0] > values_[count_ - 1]);
  std::memcpy(values_ + count_, other.values_, other.count_ * sizeof(uint32_t));
  count_ = static_cast<uint32_t>(total);
  sorted_ = keeps_order;
}
