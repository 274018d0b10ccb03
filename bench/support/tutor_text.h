// The texts the benchmarks measure: the vim tutor files of the machine
// (package vim-runtime), or of VKT_BENCH_TUTOR_DIR.
#ifndef VKT_BENCH_SUPPORT_TUTOR_TEXT_H_
#define VKT_BENCH_SUPPORT_TUTOR_TEXT_H_

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vktbench {

// The bytes of the tutor file leaf; empty when it cannot be read.
inline std::vector<uint8_t> ReadTutor(const char* leaf) {
  const char* dir = std::getenv("VKT_BENCH_TUTOR_DIR");
  std::string path = std::string(dir != nullptr ? dir : "/usr/share/vim/vim90/tutor") + "/" + leaf;
  std::vector<uint8_t> data;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
  std::fclose(f);
  return data;
}

}  // namespace vktbench

#endif  // VKT_BENCH_SUPPORT_TUTOR_TEXT_H_
