/*
 * Moves whole files through the engine's stream layer, and gives tests an exception check and a
 * replayable seed. A file that will not open reads as empty but makes a write throw.
 */
#include "tests/support/engine_file.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>

#include "engine/base/exception.h"
#include "engine/base/stream.h"

namespace vkttest {

std::vector<unsigned char> ReadLogical(const std::string& path) {
  std::vector<unsigned char> out;
  EngineStream* s = vktStreamOpen(path.c_str(), "rb");
  if (s == nullptr) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = vktStreamRead(buf, 1, sizeof buf, s)) > 0) out.insert(out.end(), buf, buf + n);
  vktStreamClose(s);
  return out;
}

void WriteLogical(const std::string& path, const std::vector<unsigned char>& bytes) {
  EngineStream* s = vktStreamOpen(path.c_str(), "wb");
  if (s == nullptr) throw std::runtime_error("cannot write " + path);
  // Empty input skips the write, so the result is a file opened for writing and closed without
  // bytes.
  if (!bytes.empty() && vktStreamWrite(bytes.data(), 1, bytes.size(), s) != bytes.size()) {
    vktStreamClose(s);
    throw std::runtime_error("cannot write " + path);
  }
  // A close can still report a failure, so the bytes count as written only after it returns 0.
  if (vktStreamClose(s) != 0) throw std::runtime_error("cannot close " + path);
}

ApiStatus ExpectCoreError(const std::function<void()>& f, int retcode, int errcode) {
  try {
    f();
    ADD_FAILURE() << "no exception; expected " << retcode << "/" << errcode;
  } catch (const CVktException& e) {
    EXPECT_EQ(e.retcode(), retcode);
    EXPECT_EQ(e.errcode(), errcode);
    return e.status();
  }
  return ApiStatus{};
}

uint32_t TestSeed() {
  const char* env = std::getenv("VKT_SEED");
  // Base 0 lets the variable be decimal, 0x hex or leading-0 octal; text without a number gives 0.
  uint32_t seed = env != nullptr ? static_cast<uint32_t>(std::strtoul(env, nullptr, 0))
                                 : std::random_device{}();
  std::printf("seed %u (replay with VKT_SEED=%u)\n", seed, seed);
  return seed;
}

}  // namespace vkttest
