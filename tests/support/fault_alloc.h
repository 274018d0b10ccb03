// The fault-injecting double of the engine's tested allocations
// (engine/base/alloc.h): counts the calls of vktCalloc and fails call
// number N (1-based). Install it for a scope; it restores calloc.
#ifndef VKT_TESTS_SUPPORT_FAULT_ALLOC_H_
#define VKT_TESTS_SUPPORT_FAULT_ALLOC_H_

namespace vkttest {

class AllocFaultInjector {
 public:
  // nth 0 counts without failing.
  explicit AllocFaultInjector(int nth);
  ~AllocFaultInjector();
  AllocFaultInjector(const AllocFaultInjector&) = delete;
  AllocFaultInjector& operator=(const AllocFaultInjector&) = delete;

  int count() const;   // calls so far
  bool fired() const;  // a failure was injected
};

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_FAULT_ALLOC_H_
