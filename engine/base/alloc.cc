/*
 * Hands out zeroed blocks, through a replaceable function pointer or straight from the C library,
 * and reports failure as null.
 */
#include "engine/base/alloc.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/base/util.h"

namespace {

std::atomic<VktCallocFn> g_calloc{nullptr};

}  // namespace

void* vktCalloc(size_t count, size_t size) {
  VktCallocFn fn = g_calloc.load(std::memory_order_relaxed);
  return fn != nullptr ? fn(count, size) : vktZalloc(count, size);
}

void* vktZalloc(size_t count, size_t size) {
  // Dividing catches a product that would wrap: with a 64-bit size_t, count 2^61 and size 8 would
  // give bytes 0.
  if (size != 0 && count > SIZE_MAX / size) {
    errno = ENOMEM;
    return nullptr;
  }
  const size_t bytes = count * size;
  if (bytes >= kVktZallocSmall) return std::calloc(count, size);
  // Cleared through vktZeroBytes: the compiler would fold malloc and a
  // plain memset back into calloc.
  void* p = std::malloc(bytes);
  if (p != nullptr) vktZeroBytes(p, bytes);
  return p;
}

void vktAllocSwap(VktCallocFn fn) { g_calloc.store(fn, std::memory_order_relaxed); }
