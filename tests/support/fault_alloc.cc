/*
 * Swaps in a counting calloc that returns null for one chosen call. The counters are global, so a
 * new injector resets them for any older one.
 */
#include "tests/support/fault_alloc.h"

#include <cstdlib>

#include "engine/base/alloc.h"

namespace vkttest {
namespace {

struct State {
  int nth = 0;
  int count = 0;
  bool fired = false;
} g;

void* FailingCalloc(size_t count, size_t size) {
  // Counting starts at 1, so nth 0 never matches.
  if (++g.count == g.nth) {
    g.fired = true;
    return nullptr;
  }
  return std::calloc(count, size);
}

}  // namespace

AllocFaultInjector::AllocFaultInjector(int nth) {
  g = State{};
  g.nth = nth;
  vktAllocSwap(FailingCalloc);
}

AllocFaultInjector::~AllocFaultInjector() { vktAllocSwap(nullptr); }

int AllocFaultInjector::count() const { return g.count; }
bool AllocFaultInjector::fired() const { return g.fired; }

}  // namespace vkttest
