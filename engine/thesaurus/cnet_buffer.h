// CnetBuffer: the thesaurus's one growing memory block. Growth never throws;
// a failed enlargement keeps the old block and size and says so (the caller
// records retcode 520 with its own errcode).
#ifndef VKT_ENGINE_THESAURUS_CNET_BUFFER_H_
#define VKT_ENGINE_THESAURUS_CNET_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>

class CnetBuffer {
 public:
  CnetBuffer() = default;
  ~CnetBuffer() { std::free(data_); }
  CnetBuffer(const CnetBuffer&) = delete;
  CnetBuffer& operator=(const CnetBuffer&) = delete;

  // Makes the block exactly size bytes when it is smaller (contents kept).
  bool Resize(size_t size) {
    if (size <= size_) return true;
    void* p = std::realloc(data_, size);
    if (p == nullptr) return false;
    data_ = static_cast<unsigned char*>(p);
    size_ = size;
    return true;
  }
  // Hands the block over to the caller, who frees it with free(); the
  // buffer is empty afterwards.
  unsigned char* Release() {
    unsigned char* p = data_;
    data_ = nullptr;
    size_ = 0;
    return p;
  }
  void Free() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }
  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  unsigned char* data_ = nullptr;
  size_t size_ = 0;
};

// CnetArray: a growing array of trivially copyable records over CnetBuffer.
// Push grows the array by step records at a time (step 0: never, the room
// was reserved); a failed growth keeps what is there and says so.
template <typename T>
class CnetArray {
 public:
  bool Reserve(size_t count) {
    if (count <= cap_) return true;
    if (count > SIZE_MAX / sizeof(T) || !buf_.Resize(count * sizeof(T))) return false;
    cap_ = count;
    return true;
  }
  bool Push(const T& v, size_t step) {
    if (size_ == cap_ && (step == 0 || !Reserve(cap_ + step))) return false;
    data()[size_++] = v;
    return true;
  }
  void Truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  T* data() { return reinterpret_cast<T*>(buf_.data()); }
  const T* data() const { return reinterpret_cast<const T*>(buf_.data()); }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }
  size_t size() const { return size_; }

 private:
  CnetBuffer buf_;
  size_t cap_ = 0;
  size_t size_ = 0;
};

#endif  // VKT_ENGINE_THESAURUS_CNET_BUFFER_H_
