#include "admin/memory_budget.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/cli_trace.h"
#include "platform/named/named.h"

namespace {

constexpr const char* kBudgetVariable = "KQ5QV_MAXSHAREDMEM";
constexpr uint32_t kEnvBudgetLimit = 0x7F900000;
constexpr uint32_t kBudgetCap = 0x10000000;
constexpr uint64_t kMemoryReserve = 0x8000000;  // left to everything else
// The objects a load makes in the object directory, each with a header
// page of its own: the super block, the inode area, data area a and the
// mutex of the caches.
constexpr uint64_t kLoadObjects = 4;
// The address space a process of this machine has (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

// /proc/meminfo's value of `key` in bytes, or 0.
uint64_t MeminfoValue(const std::string& text, const char* key) {
  size_t at = text.find(std::string("\n") + key + ":");
  if (at == std::string::npos) {
    if (text.compare(0, std::strlen(key) + 1, std::string(key) + ":") != 0) return 0;
    at = 0;
  } else {
    at += 1;
  }
  unsigned long long kb = 0;
  std::sscanf(text.c_str() + at + std::strlen(key) + 1, "%llu", &kb);
  return static_cast<uint64_t>(kb) * 1024;
}

std::string ReadFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The free bytes of the object directory the segments live in, less the
// header page each object a load makes there takes beside what the budget
// counts; UINT64_MAX when the directory's figures cannot be read.
uint64_t ObjectDirectoryFree(const std::string& objects) {
  struct statvfs fs;
  if (::statvfs(objects.c_str(), &fs) != 0) return UINT64_MAX;
  uint64_t free = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  long page = ::sysconf(_SC_PAGESIZE);
  uint64_t headers = kLoadObjects * static_cast<uint64_t>(page > 0 ? page : 4096);
  return free > headers ? free - headers : 0;
}

// The kernel's figures, as the trace shows them.
void TraceMemoryStatus(const MemoryStatus& memory) {
  struct Line {
    const char* label;
    uint64_t value;
  };
  const Line lines[] = {
      {"Percent of memory in use (dwMemoryLoad)      ", memory.load_pct},
      {"Bytes of physical memory (dwTotalPhys)       ", memory.total_phys},
      {"Free physical memory bytes (dwAvailPhys)     ", memory.avail_phys},
      {"Bytes of paging file (dwTotalPageFile)       ", memory.total_swap},
      {"Free bytes of paging file (dwAvailPageFile)  ", memory.avail_swap},
      {"User bytes of address space (dwTotalVirtual) ", memory.total_virtual},
      {"Free user bytes (dwAvailvirtual)             ", memory.avail_virtual},
  };
  Trace("\n[GetSHMMaxSize] {GlobalMemoryStatus}:\n");
  for (const Line& line : lines)
    Trace("\t%s%lu\n", line.label, static_cast<unsigned long>(line.value));
}

}  // namespace

bool readMemoryStatus(MemoryStatus* status) {
  *status = MemoryStatus{};
  std::string info = ReadFile("/proc/meminfo");
  if (info.empty()) return false;
  status->total_phys = MeminfoValue(info, "MemTotal");
  status->avail_phys = MeminfoValue(info, "MemAvailable");
  status->total_swap = MeminfoValue(info, "SwapTotal");
  status->avail_swap = MeminfoValue(info, "SwapFree");
  if (status->total_phys > 0) {
    uint64_t used = status->total_phys > status->avail_phys ? status->total_phys - status->avail_phys : 0;
    status->load_pct = used * 100 / status->total_phys;
  }
  status->total_virtual = kUserAddressSpace;
  uint64_t vm = MeminfoValue(ReadFile("/proc/self/status"), "VmSize");
  status->avail_virtual = vm < kUserAddressSpace ? kUserAddressSpace - vm : 0;
  return true;
}

uint32_t shmBudget(const MemoryStatus& memory, uint64_t disk_free, const char* env_value, uint32_t* used) {
  uint32_t v = 0;
  if (env_value != nullptr) {
    long long read = std::strtoll(env_value, nullptr, 10);
    v = read <= 0 || read > kEnvBudgetLimit ? kBudgetCap : static_cast<uint32_t>(read);
  }
  if (used != nullptr) *used = v;
  // Free memory and free swap; the sum saturates rather than wraps.
  uint64_t sum = memory.avail_phys + memory.avail_swap;
  if (sum < memory.avail_phys || sum > UINT32_MAX) sum = UINT32_MAX;
  if (sum > kMemoryReserve) sum -= kMemoryReserve;
  if (sum > disk_free) sum = disk_free;
  uint32_t budget = static_cast<uint32_t>(sum);
  if (env_value != nullptr && v < budget) budget = v;
  return budget;
}

uint32_t GetSHMMaxSize() {
  const char* env = std::getenv(kBudgetVariable);
  MemoryStatus memory;
  readMemoryStatus(&memory);
  std::string objects = named::ObjectDirectory();
  uint64_t disk_free = ObjectDirectoryFree(objects);
  uint32_t used = 0;
  uint32_t budget = shmBudget(memory, disk_free, env, &used);
  if (env != nullptr) {
    Trace("[GetSHMMaxSize] envmaxmemax : %lld %ld\n", std::strtoll(env, nullptr, 10),
          static_cast<long>(kEnvBudgetLimit));
    Trace("[GetSHMMaxSize] envmaxmemax : %d\n", static_cast<int>(used));
  }
  TraceMemoryStatus(memory);
  if (disk_free != UINT64_MAX) {
    Trace("\tFree bytes of the object directory %s %lu\n", objects.c_str(),
          static_cast<unsigned long>(disk_free));
  }
  Trace("[GetSHMMaxSize] Maximum SHM-size %lu bytes\n", static_cast<unsigned long>(budget));
  return budget;
}
