#include "dev/driver/registry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devdrv {

namespace {
std::vector<Command>& Registry() {
  static std::vector<Command> commands;
  return commands;
}

const char* g_program = "driver";
}  // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn fn) {
  Registry().push_back(Command{name, usage, fn});
}

const std::vector<Command>& Commands() { return Registry(); }

int Usage(const char* name) {
  for (const Command& c : Commands()) {
    if (std::strcmp(c.name, name) == 0) {
      std::fprintf(stderr, "usage: %s %s %s\n", g_program, c.name, c.usage);
      return 2;
    }
  }
  std::fprintf(stderr, "%s: unknown command %s\n", g_program, name);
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

int RunDriver(const char* program, int argc, char** argv) {
  g_program = program;
  if (argc < 2 || std::strcmp(argv[1], "help") == 0) {
    std::printf("usage: %s COMMAND [ARGS]\n", program);
    for (const auto& c : Commands()) std::printf("  %s %s\n", c.name, c.usage);
    return argc < 2 ? 2 : 0;
  }
  for (const auto& c : Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      Args args(argv + 2, argv + argc);
      return c.fn(args);
    }
  }
  std::fprintf(stderr, "%s: unknown command %s (try %s help)\n", program, argv[1], program);
  return 2;
}

}  // namespace devdrv
