// CnetBuffer: the thesaurus's one growing memory block. Growth never throws;
// a failed enlargement keeps the old block and size and says so (the caller
// records retcode 520 with its own errcode).
#ifndef VKT_ENGINE_THESAURUS_CNET_BUFFER_H_
#define VKT_ENGINE_THESAURUS_CNET_BUFFER_H_

#include <cstddef>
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

#endif  // VKT_ENGINE_THESAURUS_CNET_BUFFER_H_
