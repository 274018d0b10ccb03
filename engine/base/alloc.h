// Allocations whose failure paths are tested. Code that must release what
// it holds when memory runs out allocates through vktCalloc, which a test
// can make fail at a chosen call (tests/support/fault_alloc.h); otherwise it
// is calloc. Memory from it is freed with free().
#ifndef VKT_ENGINE_BASE_ALLOC_H_
#define VKT_ENGINE_BASE_ALLOC_H_

#include <cstddef>

// count zeroed elements of size bytes, or null (also for a product that
// does not fit in size_t).
void* vktCalloc(size_t count, size_t size);

// The same zeroed elements without the test hook, for blocks whose failure
// paths are not tested one by one (calloc's callers). A block below
// kVktZallocSmall comes from malloc, whose per-thread cache of small
// blocks serves it (calloc passes that cache by, and the blocks it gave
// back then fill the cache's bins and are freed the slow way), and is
// cleared here; a larger one comes from calloc (fresh pages are zero).
// Freed with free().
inline constexpr size_t kVktZallocSmall = 64 * 1024;
void* vktZalloc(size_t count, size_t size);

// Replaces the allocator behind vktCalloc (nullptr restores calloc). Test
// hook.
using VktCallocFn = void* (*)(size_t count, size_t size);
void vktAllocSwap(VktCallocFn fn);

#endif  // VKT_ENGINE_BASE_ALLOC_H_
