#include "engine/base/alloc.h"

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<VktCallocFn> g_calloc{nullptr};

}  // namespace

void* vktCalloc(size_t count, size_t size) {
  VktCallocFn fn = g_calloc.load(std::memory_order_relaxed);
  return fn != nullptr ? fn(count, size) : std::calloc(count, size);
}

void vktAllocSwap(VktCallocFn fn) { g_calloc.store(fn, std::memory_order_relaxed); }
