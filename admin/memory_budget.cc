#include "admin/memory_budget.h"

#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/command_options.h"
#include "platform/named/named.h"

namespace {

constexpr const char* kBudgetVariable = "KQ5QV_MAXSHAREDMEM";
constexpr uint32_t kEnvBudgetLimit = 0x7F900000;
constexpr uint32_t kBudgetCap = 0x10000000;
constexpr uint64_t kMemoryReserve = 0x8000000;  // left to everything else
// The address space a process of this machine has (47 bits).
constexpr uint64_t kUserAddressSpace = uint64_t{1} << 47;

bool tracing() { return commandOptions.trace != 0; }

// /proc/meminfo's value of `key` in bytes, or 0.
uint64_t meminfoValue(const std::string& text, const char* key) {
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

std::string readFile(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

bool readMemoryStatus(MemoryStatus* status) {
  *status = MemoryStatus{};
  std::string info = readFile("/proc/meminfo");
  if (info.empty()) return false;
  status->total_phys = meminfoValue(info, "MemTotal");
  status->avail_phys = meminfoValue(info, "MemAvailable");
  status->total_swap = meminfoValue(info, "SwapTotal");
  status->avail_swap = meminfoValue(info, "SwapFree");
  if (status->total_phys > 0) {
    uint64_t used = status->total_phys > status->avail_phys ? status->total_phys - status->avail_phys : 0;
    status->load_pct = used * 100 / status->total_phys;
  }
  status->total_virtual = kUserAddressSpace;
  uint64_t vm = meminfoValue(readFile("/proc/self/status"), "VmSize");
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
  bool trace = tracing();
  const char* env = std::getenv(kBudgetVariable);
  uint32_t used = 0;
  MemoryStatus memory;
  readMemoryStatus(&memory);
  uint64_t disk_free = UINT64_MAX;
  struct statvfs fs;
  std::string objects = named::ObjectDirectory();
  if (::statvfs(objects.c_str(), &fs) == 0) {
    disk_free = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
  }
  uint32_t budget = shmBudget(memory, disk_free, env, &used);
  if (trace) {
    if (env != nullptr) {
      std::printf("[GetSHMMaxSize] envmaxmemax : %lld %ld\n", std::strtoll(env, nullptr, 10),
                  static_cast<long>(kEnvBudgetLimit));
      std::printf("[GetSHMMaxSize] envmaxmemax : %d\n", static_cast<int>(used));
    }
    std::printf("\n[GetSHMMaxSize] {GlobalMemoryStatus}:\n");
    std::printf("\tPercent of memory in use (dwMemoryLoad)      %lu\n", static_cast<unsigned long>(memory.load_pct));
    std::printf("\tBytes of physical memory (dwTotalPhys)       %lu\n", static_cast<unsigned long>(memory.total_phys));
    std::printf("\tFree physical memory bytes (dwAvailPhys)     %lu\n", static_cast<unsigned long>(memory.avail_phys));
    std::printf("\tBytes of paging file (dwTotalPageFile)       %lu\n", static_cast<unsigned long>(memory.total_swap));
    std::printf("\tFree bytes of paging file (dwAvailPageFile)  %lu\n", static_cast<unsigned long>(memory.avail_swap));
    std::printf("\tUser bytes of address space (dwTotalVirtual) %lu\n", static_cast<unsigned long>(memory.total_virtual));
    std::printf("\tFree user bytes (dwAvailvirtual)             %lu\n", static_cast<unsigned long>(memory.avail_virtual));
    if (disk_free != UINT64_MAX) {
      std::printf("\tFree bytes of the object directory %s %lu\n", objects.c_str(),
                  static_cast<unsigned long>(disk_free));
    }
    std::printf("[GetSHMMaxSize] Maximum SHM-size %lu bytes\n", static_cast<unsigned long>(budget));
  }
  return budget;
}
