// The memory budget of one cache: what the kernel reports free (memory
// and swap, from /proc), the free space of the object directory the
// segments live in, and the setting KQ5QV_MAXSHAREDMEM (the budget in
// bytes; 0 or above 0x7F900000: 0x10000000; a value above what is free has
// no effect). With TRACE the figures are printed ("[GetSHMMaxSize] ...").
#ifndef KQ5_ADMIN_MEMORY_BUDGET_H_
#define KQ5_ADMIN_MEMORY_BUDGET_H_

#include <cstdint>

// The memory the kernel reports free, in bytes, and the figures the trace
// shows beside it.
struct MemoryStatus {
  uint64_t load_pct;      // percent of memory in use
  uint64_t total_phys;
  uint64_t avail_phys;    // available memory
  uint64_t total_swap;
  uint64_t avail_swap;    // free swap
  uint64_t total_virtual;
  uint64_t avail_virtual;
};
// False when the kernel's figures cannot be read (then all 0).
bool readMemoryStatus(MemoryStatus* status);

// The budget rule: free memory and free swap, summed without wrapping
// (saturating at 0xFFFFFFFF), less 128 MB when above it; no larger than
// the free space of the object directory (disk_free; UINT64_MAX when not
// known); a KQ5QV_MAXSHAREDMEM value smaller than that replaces it.
// env_value none: unset. *used receives the value as used (0 when unset).
uint32_t shmBudget(const MemoryStatus& memory, uint64_t disk_free, const char* env_value,
                   uint32_t* used);
// The budget of one cache, from the kernel and the environment.
uint32_t GetSHMMaxSize();

#endif  // KQ5_ADMIN_MEMORY_BUDGET_H_
