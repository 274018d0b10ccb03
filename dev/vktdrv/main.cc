#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dev/vktdrv/command.h"
#include "engine/base/sys_io.h"

namespace vktdrv {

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

void PrintStatus(const ApiStatus& st) {
  std::printf("status %d/%d\n", st.retcode, st.errcode);
  if (st.retcode != 0 || st.retrieve_status != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    VKTgetMessage(6, &st, text);
    std::printf("%s\n", text);
  }
}

int Usage(const char* name) {
  for (const Command& c : Commands()) {
    if (std::strcmp(c.name, name) == 0) {
      std::fprintf(stderr, "usage: vktdrv %s %s\n", c.name, c.usage);
      return 2;
    }
  }
  std::fprintf(stderr, "vktdrv: unknown command %s\n", name);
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

namespace {

int NoSync(int) { return 0; }

// VKTDRV_NO_SYNC=1, a benchmark switch: the engine's fsync and fdatasync
// calls return at once, so that a run with and one without show what the
// syncs of a commit cost. What such a run writes may not survive a power
// loss.
void ApplyNoSync() {
  const char* v = std::getenv("VKTDRV_NO_SYNC");
  if (v == nullptr || std::strcmp(v, "1") != 0) return;
  static VktSysTable table = vktSysReal();
  table.fsync = NoSync;
  table.fdatasync = NoSync;
  vktSysSwap(&table);
}

}  // namespace

}  // namespace vktdrv

int main(int argc, char** argv) {
  using vktdrv::Commands;
  if (argc < 2 || std::strcmp(argv[1], "help") == 0) {
    std::printf("usage: vktdrv COMMAND [ARGS]\n");
    for (const auto& c : Commands()) std::printf("  %s %s\n", c.name, c.usage);
    return argc < 2 ? 2 : 0;
  }
  vktdrv::ApplyNoSync();
  for (const auto& c : Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) {
      vktdrv::Args args(argv + 2, argv + argc);
      return c.fn(args);
    }
  }
  std::fprintf(stderr, "vktdrv: unknown command %s (try vktdrv help)\n", argv[1]);
  return 2;
}
