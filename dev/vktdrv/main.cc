#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev/vktdrv/command.h"
#include "engine/base/sys_io.h"

namespace vktdrv {

void PrintStatus(const ApiStatus& st) {
  std::printf("status %d/%d\n", st.retcode, st.errcode);
  if (st.retcode != 0 || st.retrieve_status != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    VKTgetMessage(6, &st, text);
    std::printf("%s\n", text);
  }
}

EngineStream* OpenInput(const std::string& path) {
  EngineStream* s = vktStreamOpenRegular(path.c_str());
  if (s == nullptr) {
    const int err = errno;
    std::fprintf(stderr, "vktdrv: cannot open %s: %s\n", path.c_str(),
                 err == kVktStreamNotRegular ? "not a regular file" : std::strerror(err));
  }
  return s;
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
  vktdrv::ApplyNoSync();
  return devdrv::RunDriver("vktdrv", argc, argv);
}
