#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/base/sys_io.h"
#include "engine/text/code_page.h"

namespace vktdrv {

namespace {

// The index and the kind the command line names.
struct CommandLine {
  std::string dir, name;
  bool have_kind = false;
  long kind = 0;
};
CommandLine g_line;

// Reads them from the arguments by the command's usage: positional DIR and
// NAME first, a positional KIND, and a --kind option.
void NoteCommandLine(int argc, char** argv) {
  if (argc < 2) return;
  const Command* command = nullptr;
  for (const Command& c : Commands()) {
    if (std::strcmp(c.name, argv[1]) == 0) command = &c;
  }
  if (command == nullptr) return;
  std::vector<std::string> positional;
  const char* u = command->usage;
  while (*u != '\0') {
    while (*u == ' ') ++u;
    const char* end = u;
    while (*end != '\0' && *end != ' ') ++end;
    std::string word(u, end);
    if (word.empty() || word[0] == '[' || word[0] == '<' || word[0] == '{' || word[0] == '(') break;
    positional.push_back(word);
    u = end;
  }
  for (size_t i = 0; i < positional.size() && i + 2 < static_cast<size_t>(argc); ++i) {
    if (positional[i] == "KIND") g_line.have_kind = ParseInt(argv[i + 2], &g_line.kind);
  }
  if (positional.size() >= 2 && positional[0] == "DIR" && positional[1] == "NAME" && argc >= 4) {
    g_line.dir = argv[2];
    g_line.name = argv[3];
  }
  for (int i = 2; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--kind") == 0) g_line.have_kind = ParseInt(argv[i + 1], &g_line.kind);
  }
}

}  // namespace

void PrintStatus(const ApiStatus& st) {
  std::printf("status %d/%d\n", st.retcode, st.errcode);
  if (st.retcode != 0 || st.retrieve_status != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    VKTgetMessage(6, &st, text);
    std::printf("%s\n", text);
  }
  ExplainStatus(st);
}

void ExplainStatus(const ApiStatus& st) {
  if (st.retcode == VKT_RC_NO_INDEX && !g_line.name.empty()) {
    std::fprintf(stderr, "vktdrv: no index %s in %s (holds none: %s/%s)\n", g_line.name.c_str(), g_line.dir.c_str(),
                 g_line.dir.c_str(), g_line.name.c_str());
  }
  if (st.retcode != 0 && g_line.have_kind && (g_line.kind < 1 || g_line.kind > kCpKindCount)) {
    std::fprintf(stderr, "vktdrv: kind %ld is not a code-page kind; the kinds are 1..%d\n", g_line.kind,
                 kCpKindCount);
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
// calls (and its writeback hints) return at once, so that a run with and
// one without show what the syncs of a commit cost. What such a run writes
// may not survive a power loss.
void ApplyNoSync() {
  const char* v = std::getenv("VKTDRV_NO_SYNC");
  if (v == nullptr || std::strcmp(v, "1") != 0) return;
  static VktSysTable table = vktSysReal();
  table.fsync = NoSync;
  table.fdatasync = NoSync;
  table.writeback = NoSync;
  vktSysSwap(&table);
}

}  // namespace

}  // namespace vktdrv

int main(int argc, char** argv) {
  vktdrv::ApplyNoSync();
  vktdrv::NoteCommandLine(argc, argv);
  return devdrv::RunDriver("vktdrv", argc, argv);
}
