/*
 * Hands out per-part row buffers that grow on demand and keep their size until Trim.
 */
#include "procedures/part_buffers.h"

#include <cstring>
#include <new>

namespace {

template <typename T>
T* Room(std::vector<T>* buffer, size_t n) {
  try {
    // Growing may move the buffer, so a larger request for the same part invalidates the pointer
    // handed out before.
    if (buffer->size() < n) buffer->resize(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return buffer->data();
}

template <typename T>
void TrimOne(std::vector<T>* buffer) {
  // Swapping with an empty vector frees the memory; clear would keep the capacity.
  if (buffer->capacity() * sizeof(T) > kKeptBufferBytes) std::vector<T>().swap(*buffer);
}

}  // namespace

Occurrence* PartBuffers::Rows(int p, size_t n) { return Room(&rows_[p], n); }

RankDoc* PartBuffers::Ranked(int p, size_t n) { return Room(&ranked_[p], n); }

void PartBuffers::Trim() {
  for (int p = 0; p < kMaxParts; ++p) {
    TrimOne(&rows_[p]);
    TrimOne(&ranked_[p]);
  }
}

void zeroRows(Occurrence* rows, size_t from, size_t n) {
  if (n > 0) std::memset(rows + from, 0, n * sizeof(Occurrence));
}
