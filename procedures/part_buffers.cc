#include "procedures/part_buffers.h"

#include <cstring>
#include <new>

Occurrence* PartBuffers::Rows(int p, size_t n) {
  std::vector<Occurrence>& rows = rows_[p];
  try {
    if (rows.size() < n) rows.resize(n);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return rows.data();
}

void PartBuffers::Trim() {
  for (std::vector<Occurrence>& rows : rows_) {
    if (rows.capacity() * sizeof(Occurrence) > kKeptBufferBytes)
      std::vector<Occurrence>().swap(rows);
  }
}

void zeroRows(Occurrence* rows, size_t from, size_t n) {
  if (n > 0) std::memset(rows + from, 0, n * sizeof(Occurrence));
}
