// Small helpers of indexing and search: local-time text, the re-entrant
// tokenizer, bounded buffer growth, an integer sort and a pointer stack.
#ifndef VKT_ENGINE_BASE_UTIL_H_
#define VKT_ENGINE_BASE_UTIL_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "vkt4base.h"

// The local time as "Www Mmm dd hh:mm:ss yyyy\n" (C locale) into buffer.
void vktTimeText(const time_t* t, char* buffer, size_t size);

// Re-entrant tokenizer: skips delimiters, cuts the token at the next
// delimiter by writing NUL over it, keeps the continuation in *state.
char* vktNextToken(char* string, const char* delimiters, char** state);

// A work buffer grown by vktGrowBuffer.
struct VktGrowBufferRec {
  char* start = nullptr;
  int size = 0;
};
inline constexpr int kVktGrowLimit = 10485760;  // 0xA00000
inline constexpr int kVktErrGrowMemory = 222;
inline constexpr int kVktErrPointerStack = 293;
// Grows the buffer to newsize while newsize stays below kVktGrowLimit,
// rebasing *end (start + newsize) and *cursor. Returns 0, or -1 with the
// status set: the caller's limit_retcode/limit_errcode at the limit,
// 11/222 without memory.
int vktGrowBuffer(int newsize, VktGrowBufferRec* buffer, char** end, char** cursor, int limit_retcode,
                  int limit_errcode, ApiStatus* st);

// Sorts ascending in place; 0, or -1 with retcode 11 when out of memory.
int vktSortInts(int* values, int count, ApiStatus* st);

// The engine's sort: quicksort over an explicit stack of index ranges (two
// entries a range), middle element as pivot. The stack's first
// kVktSortStackInPlace entries are held in the call's frame, so that a sort
// of a few values (a cursor set's head, sorted once a document) allocates
// nothing; beyond them it moves to the heap with room for 1024 entries and
// grows by 128 whenever the two ranges to be pushed would not fit. less(a,
// b) is true when a sorts before b. Returns 0, or 2 when the stack cannot
// grow (the array is then partly sorted).
inline constexpr long kVktSortStackInPlace = 64;

template <class T, class Less>
int vktQuickSortBy(T* values, long count, Less less) {
  if (values == nullptr || count < 2) return 0;
  long in_place[kVktSortStackInPlace];
  std::vector<long> heap;
  long* stack = in_place;
  size_t size = 0;
  size_t capacity = kVktSortStackInPlace;
  stack[size++] = 0;
  stack[size++] = count - 1;
  while (size > 0) {
    long hi = stack[--size];
    long lo = stack[--size];
    if (lo >= hi) continue;
    T pivot = values[lo + (hi - lo) / 2];
    long i = lo, j = hi;
    while (i <= j) {
      while (less(values[i], pivot)) ++i;
      while (less(pivot, values[j])) --j;
      if (i <= j) {
        T t = values[i];
        values[i] = values[j];
        values[j] = t;
        ++i;
        --j;
      }
    }
    if (size + 4 > capacity) {
      const bool first = stack == in_place;
      try {
        const size_t grown = first ? std::max<size_t>(1024, size + 4) : capacity + 128;
        heap.resize(grown);
      } catch (const std::bad_alloc&) {
        return 2;
      }
      if (first) std::copy(in_place, in_place + size, heap.begin());
      stack = heap.data();
      capacity = heap.size();
    }
    stack[size++] = i;
    stack[size++] = hi;
    stack[size++] = lo;
    stack[size++] = j;
  }
  return 0;
}

template <class T>
int vktQuickSort(T* values, long count) {
  return vktQuickSortBy(values, count, [](const T& a, const T& b) { return a < b; });
}

struct VktPointerStack {
  void** items = nullptr;
  int count = 0;
  int capacity = 0;
};
// 0, or 1 with 11/293 when the stack cannot grow.
int vktPointerStackPush(VktPointerStack* stack, void* pointer, ApiStatus* st);
// The top pointer, or null when empty.
void* vktPointerStackPop(VktPointerStack* stack);
void vktPointerStackFree(VktPointerStack* stack);

// True when the n bytes at p are all zero (the reserved areas of caller
// records).
inline bool vktAllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

// An empty stage point of indexing and search.
inline void vktNop() {}

// Zeroes (copies) n bytes through the C library's memset (memcpy), the
// length hidden from the compiler: for a record of hundreds of bytes or
// more the compiler's own expansion, a rep-prefixed string instruction,
// costs several times the library's vector loop on processors without
// fast string microcode. For the records a search clears or copies every
// time (the 1064-byte status record above all).
inline void vktZeroBytes(void* p, size_t n) {
  asm("" : "+r"(n));
  std::memset(p, 0, n);
}
inline void vktCopyBytes(void* to, const void* from, size_t n) {
  asm("" : "+r"(n));
  std::memcpy(to, from, n);
}

#endif  // VKT_ENGINE_BASE_UTIL_H_
