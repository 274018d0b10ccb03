/*
 * Keeps a growing block of bytes from the C allocator. Reset and Append both work out a roomier
 * capacity and leave the allocation to GrowTo, which throws before any member changes.
 */
#include "engine/storage/core/byte_buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/base/exception.h"

namespace {
constexpr uint64_t kMaxCapacity = 0x7fffffffu;
}  // namespace

CVktByteBuffer::~CVktByteBuffer() { std::free(data_); }

void CVktByteBuffer::GrowTo(uint64_t capacity) {
  if (capacity > kMaxCapacity) throw CVktException(VKT_RC_MEMORY, errcode_);
  void* grown = std::realloc(data_, static_cast<size_t>(capacity));
  // A failed realloc leaves the old block valid, and data_ still points to it, so the contents
  // survive the throw.
  if (grown == nullptr) throw CVktException(VKT_RC_MEMORY, errcode_);
  data_ = static_cast<unsigned char*>(grown);
  capacity_ = static_cast<uint32_t>(capacity);
}

void CVktByteBuffer::Reset(uint32_t reserve) {
  if (capacity_ < reserve) {
    uint64_t r = reserve;
    GrowTo(std::max<uint64_t>(256, std::min<uint64_t>(2 * r, r + 65536)));
  }
  size_ = 0;
}

uint32_t CVktByteBuffer::Append(const void* bytes, uint32_t n) {
  uint64_t need = static_cast<uint64_t>(size_) + n;
  if (need > capacity_) {
    // Growth counts from the capacity, not the size: with size 250, capacity 256 and n 10, need is
    // 260, arg 266 and the new capacity 532.
    uint64_t arg = static_cast<uint64_t>(capacity_) + n;
    uint64_t cap = std::max<uint64_t>(256, std::min<uint64_t>(2 * arg, arg + 65536));
    if (cap > kMaxCapacity && need <= kMaxCapacity) cap = kMaxCapacity;
    GrowTo(cap);
  }
  if (n != 0) std::memcpy(data_ + size_, bytes, n);
  size_ = static_cast<uint32_t>(need);
  return size_;
}

void CVktByteBuffer::SetText(const char* text) {
  size_t len = std::strlen(text) + 1;
  if (len > kMaxCapacity) throw CVktException(VKT_RC_MEMORY, errcode_);
  Reset(static_cast<uint32_t>(len));
  Append(text, static_cast<uint32_t>(len));
}
