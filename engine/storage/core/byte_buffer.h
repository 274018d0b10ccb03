// CVktByteBuffer: a growable byte buffer of the storage core (names of
// files kept for a later save, work data). Growth that fails, or that would
// take the buffer past 2 GiB, throws retcode 11 with the buffer's own
// errcode.
#ifndef VKT_ENGINE_STORAGE_CORE_BYTE_BUFFER_H_
#define VKT_ENGINE_STORAGE_CORE_BYTE_BUFFER_H_

#include <cstddef>
#include <cstdint>

class CVktByteBuffer {
 public:
  explicit CVktByteBuffer(int errcode) : errcode_(errcode) {}
  virtual ~CVktByteBuffer();
  CVktByteBuffer(const CVktByteBuffer&) = delete;
  CVktByteBuffer& operator=(const CVktByteBuffer&) = delete;

  // Empties the buffer, first making room for `reserve` bytes: a capacity
  // below it becomes max(256, min(2 x reserve, reserve + 65536)).
  void Reset(uint32_t reserve);
  // Appends n bytes; a buffer too small grows to
  // max(256, min(2 x (capacity + n), capacity + n + 65536)). Returns the new
  // size.
  uint32_t Append(const void* bytes, uint32_t n);

  // Stores a NUL-terminated text (with its NUL; size() counts it).
  void SetText(const char* text);
  const char* text() const { return size_ != 0 ? reinterpret_cast<const char*>(data_) : ""; }

  unsigned char* data() { return data_; }
  const unsigned char* data() const { return data_; }
  uint32_t size() const { return size_; }
  uint32_t capacity() const { return capacity_; }

 private:
  void GrowTo(uint64_t capacity);

  unsigned char* data_ = nullptr;
  uint32_t size_ = 0;
  int errcode_;
  uint32_t capacity_ = 0;
};

#endif  // VKT_ENGINE_STORAGE_CORE_BYTE_BUFFER_H_
