#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dev/kq5drv/command.h"

namespace kq5drv {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}
}  // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn fn) {
  Registry().push_back(Command{name, usage, fn});
}

const std::vector<Command>& Commands() { return Registry(); }

int Usage(const char* name) {
  for (const Command& c : Commands()) {
    if (std::strcmp(c.name, name) == 0) {
      std::fprintf(stderr, "usage: kq5drv %s %s\n", c.name, c.usage);
      return 2;
    }
  }
  std::fprintf(stderr, "kq5drv: unknown command %s\n", name);
  return 2;
}

bool ParseInt(const std::string& s, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 0);
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

}  // namespace kq5drv

int main(int argc, char** argv) {
  using kq5drv::Commands;
  if (argc < 2 || std::strcmp(argv[1], "help") == 0) {
    std::printf("usage: kq5drv COMMAND [ARGS]\n");
    for (const auto& c : Commands()) std::printf("  %s %s\n", c.name, c.usage);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& c : Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      kq5drv::Args args(argv + 2, argv + argc);
      return c.fn(args);
    }
  }
  std::fprintf(stderr, "kq5drv: unknown command %s (try kq5drv help)\n", argv[1]);
  return 2;
}
