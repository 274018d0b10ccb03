// A growing array of plain records whose growth failure is a status, not an
// exception or a lost pointer: the one helper for the work arrays that grow
// (instead of a realloc loop of their own). On failure the contents stay as
// they were and the status gets retcode 11 with the caller's errcode.
#ifndef VKT_ENGINE_BASE_GROW_ARRAY_H_
#define VKT_ENGINE_BASE_GROW_ARRAY_H_

#include <cstddef>
#include <cstdlib>
#include <type_traits>

#include "engine/base/status.h"
#include "vkt4base.h"

template <class T>
class VktGrowArray {
  static_assert(std::is_trivially_copyable<T>::value, "records are moved as bytes");

 public:
  VktGrowArray() = default;
  ~VktGrowArray() { std::free(data_); }
  VktGrowArray(const VktGrowArray&) = delete;
  VktGrowArray& operator=(const VktGrowArray&) = delete;

  // Room for at least n records, growing by at least half the capacity so
  // that a run of pushes stays linear. True, or false with 11/errcode.
  bool Reserve(size_t n, ApiStatus* st, int errcode) {
    if (n <= capacity_) return true;
    size_t want = capacity_ + capacity_ / 2;
    if (want < n) want = n;
    void* grown = std::realloc(data_, want * sizeof(T));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, errcode);
      return false;
    }
    data_ = static_cast<T*>(grown);
    capacity_ = want;
    return true;
  }
  // n records; new ones are not initialised.
  bool Resize(size_t n, ApiStatus* st, int errcode) {
    if (!Reserve(n, st, errcode)) return false;
    size_ = n;
    return true;
  }
  bool Push(const T& v, ApiStatus* st, int errcode) {
    if (size_ == capacity_ && !Reserve(size_ + 1, st, errcode)) return false;
    data_[size_++] = v;
    return true;
  }
  void Clear() { size_ = 0; }
  void Swap(VktGrowArray& o) {
    T* d = data_;
    data_ = o.data_;
    o.data_ = d;
    size_t s = size_;
    size_ = o.size_;
    o.size_ = s;
    s = capacity_;
    capacity_ = o.capacity_;
    o.capacity_ = s;
  }
  // Gives the memory back.
  void Release() {
    std::free(data_);
    data_ = nullptr;
    size_ = capacity_ = 0;
  }

  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return size_; }
  size_t capacity() const { return capacity_; }
  T& operator[](size_t i) { return data_[i]; }
  const T& operator[](size_t i) const { return data_[i]; }
  T& back() { return data_[size_ - 1]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

#endif  // VKT_ENGINE_BASE_GROW_ARRAY_H_
