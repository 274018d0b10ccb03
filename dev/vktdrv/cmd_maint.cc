// Maintenance subcommands over the engine's exports, so that a shell script
// can run builds, additions, deletions and merges and delete, rename, copy
// or move an index:
//
//   vktdrv add DIR NAME KIND [build options] < docs.tsv
//     an addition session ('A'; --mode B|O): the lines of "build", and a
//     line "del<TAB>N N ..." deletes those numbers inside the session
//   vktdrv delete-docs DIR NAME [--term G|C|X] [--wrkdir DIR] N...
//   vktdrv merge DIR NAME [--term G|C] [--wrkdir DIR] [--display D|N] [--nocancel Y|N]
//   vktdrv delete-index DIR NAME [FUNCTION]      (function bits, default 3)
//   vktdrv rename-index DIR NAME NEWNAME
//   vktdrv copy-index DIR NAME TARGETDIR
//   vktdrv move-index DIR NAME TARGETDIR
//
// Each export's result is printed as "<what> <retcode>/<errcode>" with the
// engine's message on failure, and "processed_index 0x.." where the export
// sets it; the exit status is 0 on success, 1 on a failure, 2 on a usage
// error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

void Report(const char* what, const ApiStatus& st, bool processed = false) {
  std::printf("%s %d/%d", what, st.retcode, st.errcode);
  if (processed) std::printf(" processed_index 0x%02x", st.processed_index);
  if (st.retcode != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    VKTgetMessage(6, &st, text);
    std::printf("  %s", text);
    ExplainStatus(st);
  }
  std::printf("\n");
}

const Command* Find(const char* name) {
  for (const Command& c : Commands()) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

int CmdAdd(const Args& a) {
  const Command* build = Find("build");
  if (build == nullptr || a.size() < 3) return Usage("add");
  Args args = a;
  args.push_back("--op");
  args.push_back("A");
  return build->fn(args);
}
VKTDRV_COMMAND("add",
               "DIR NAME KIND [build options; --mode B|O] < number<TAB>text and del<TAB>N... lines",
               CmdAdd);

// Reads "--name VALUE" of a one-character option; false on a bad value.
bool CharOption(const Args& a, size_t* i, const char* name, const char* allowed, char* out) {
  if (a[*i] != name) return false;
  if (*i + 1 >= a.size() || a[*i + 1].size() != 1 ||
      std::strchr(allowed, a[*i + 1][0]) == nullptr) {
    return false;
  }
  *out = a[++*i][0];
  return true;
}

int CmdDeleteDocs(const Args& a) {
  if (a.size() < 2) return Usage("delete-docs");
  char term = 'G';
  std::string wrkdir = a[0];
  std::vector<int> docs;
  for (size_t i = 2; i < a.size(); ++i) {
    long v;
    if (CharOption(a, &i, "--term", "GCX", &term)) continue;
    if (a[i] == "--wrkdir" && i + 1 < a.size()) {
      wrkdir = a[++i];
    } else if (ParseInt(a[i], &v)) {
      docs.push_back(static_cast<int>(v));
    } else {
      return Usage("delete-docs");
    }
  }
  CreateWork* h = nullptr;
  ApiStatus st{};
  VKTdeleteDoc(&h, a[1].c_str(), a[0].c_str(), wrkdir.c_str(), docs.empty() ? nullptr : docs.data(),
               static_cast<int>(docs.size()), nullptr, &st);
  Report("delete", st);
  if (st.retcode != 0) return 1;
  ApiStatus fin{};
  VKTdeleteDocFinish(h, term, &fin);
  char what[16];
  std::snprintf(what, sizeof what, "finish %c", term);
  Report(what, fin);
  return fin.retcode != 0 ? 1 : 0;
}
VKTDRV_COMMAND("delete-docs", "DIR NAME [--term G|C|X] [--wrkdir DIR] N...", CmdDeleteDocs);

int CmdMerge(const Args& a) {
  if (a.size() < 2) return Usage("merge");
  char term = 'G';
  std::string wrkdir = a[0];
  SysParm sys{};
  bool have_sys = false;
  for (size_t i = 2; i < a.size(); ++i) {
    if (CharOption(a, &i, "--term", "GC", &term)) continue;
    if (CharOption(a, &i, "--display", "DN", &sys.displaylog) ||
        CharOption(a, &i, "--nocancel", "YN", &sys.nocancel)) {
      have_sys = true;
    } else if (a[i] == "--wrkdir" && i + 1 < a.size()) {
      wrkdir = a[++i];
    } else {
      return Usage("merge");
    }
  }
  MergeHandle* h = nullptr;
  ApiStatus st{};
  VKT_mergeIndex(&h, a[1].c_str(), a[0].c_str(), wrkdir.c_str(), have_sys ? &sys : nullptr, &st);
  if (have_sys && sys.displaylog == 'D') std::printf("\n");
  Report("merge", st, true);
  if (st.retcode != 0) return 1;
  ApiStatus fin{};
  VKT_mergeIndexFinish(h, term, &fin);
  char what[16];
  std::snprintf(what, sizeof what, "finish %c", term);
  Report(what, fin, true);
  return fin.retcode != 0 ? 1 : 0;
}
VKTDRV_COMMAND("merge", "DIR NAME [--term G|C] [--wrkdir DIR] [--display D|N] [--nocancel Y|N]",
               CmdMerge);

int CmdDeleteIndex(const Args& a) {
  long function = 3;
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && !ParseInt(a[2], &function))) {
    return Usage("delete-index");
  }
  ApiStatus st{};
  VKT_deleteIndex(static_cast<char>(function), a[1].c_str(), a[0].c_str(), &st);
  Report("delete-index", st, true);
  return st.retcode != 0 ? 1 : 0;
}
VKTDRV_COMMAND("delete-index", "DIR NAME [FUNCTION]  (1 Full, 2 Item, 4 supplementary only)",
               CmdDeleteIndex);

int Move(const Args& a, char function, const char* name) {
  if (a.size() != 3) return Usage(name);
  ApiStatus st{};
  VKT_moveIndex(function, a[1].c_str(), a[0].c_str(), a[2].c_str(), &st);
  Report(name, st, true);
  return st.retcode != 0 ? 1 : 0;
}

int CmdRenameIndex(const Args& a) { return Move(a, 'R', "rename-index"); }
int CmdCopyIndex(const Args& a) { return Move(a, 'C', "copy-index"); }
int CmdMoveIndex(const Args& a) { return Move(a, 'M', "move-index"); }
VKTDRV_COMMAND("rename-index", "DIR NAME NEWNAME", CmdRenameIndex);
VKTDRV_COMMAND("copy-index", "DIR NAME TARGETDIR", CmdCopyIndex);
VKTDRV_COMMAND("move-index", "DIR NAME TARGETDIR", CmdMoveIndex);

}  // namespace
}  // namespace vktdrv
