// Verification subcommands: check a sub-index of an index and print what
// VKTverifyIndex returns; print a verification report file.
#include <cstdio>
#include <cstring>
#include <string>

#include "dev/vktdrv/command.h"
#include "os/byte_order.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

// Returns 0 only when the engine's retcode is 0; the tag, ranges and processed_index are printed
// either way, so a failed check still shows what was filled in.
int CmdVerify(const Args& args) {
  if (args.size() < 2) return Usage("verify");
  std::string report;
  bool item = false, display = false;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--sub" && i + 1 < args.size()) {
      const std::string& sub = args[++i];
      if (sub != "full" && sub != "item") return Usage("verify");
      item = sub == "item";
    } else if (args[i] == "--report" && i + 1 < args.size()) {
      report = args[++i];
    } else if (args[i] == "--display") {
      display = true;
    } else {
      return Usage("verify");
    }
  }
  // Both bits are set unless an option removes them: no options gives VKT_VERIFY_FULL |
  // VKT_VERIFY_SILENT, while "--sub item --display" gives 0.
  const char displaylog = static_cast<char>((item ? 0 : VKT_VERIFY_FULL) |
                                            (display ? 0 : VKT_VERIFY_SILENT));
  ApiStatus st{};
  VerifyInfo info{};
  // The engine takes the name before the directory, the reverse of the command line. Without
  // --report it gets a null path rather than an empty one.
  VKTverifyIndex(args[1].c_str(), args[0].c_str(), report.empty() ? nullptr : report.c_str(),
                 displaylog, &info, &st);
  if (display) std::printf("\n");
  // The precision caps the output at four characters, so the tag needs no terminating zero.
  std::printf("tag %.4s\n", info.tag);
  std::printf("main first %d last %d count %d\n", info.main_first, info.main_last,
              info.main_count);
  std::printf("supp first %d last %d\n", info.supp_first, info.supp_last);
  std::printf("processed_index 0x%02x\n", st.processed_index);
  PrintStatus(st);
  if (st.errfname1[0] != '\0') std::printf("file %s\n", st.errfname1);
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("verify", "DIR NAME [--sub full|item] [--report FILE] [--display]", CmdVerify);

int CmdInfo(const Args& args) {
  // Only two shapes are accepted, DIR NAME and DIR NAME --sub VALUE, so three arguments are
  // refused before args[3] is read.
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--sub")) return Usage("info");
  // Selects the sub-index, 1 for full and 2 for item. It is handed over by address, so it has to
  // be a variable.
  char gip = 1;
  if (args.size() == 4) {
    if (args[3] != "full" && args[3] != "item") return Usage("info");
    gip = args[3] == "item" ? 2 : 1;
  }
  ApiStatus st{};
  IndexParm p{};
  int docnum[2] = {0, 0};
  // The return value is the figure printed as "largest"; success is judged by st.retcode alone.
  // The zero initialisers above give the lines below defined values even when the call fills in
  // nothing.
  int largest = VKTgetIndexInfo(args[1].c_str(), args[0].c_str(), &p, docnum, &gip, &st);
  std::printf("index_type %d\ncodepage %d\nindex_purpose %d\ndisable %d\nvvglength %d\n",
              p.index_type, p.codepage, p.index_purpose, p.disable, p.vvglength);
  std::printf("word_rule %d\nx_ngram_length %d\nblock_threshold %d\nblock_size %d\n",
              p.word_rule, p.x_ngram_length, p.block_threshold, p.block_size);
  std::printf("stop_word_list_num %d\n", p.stop_word_list_num);
  std::printf("documents main %d supp %d\nlargest %d\n", docnum[0], docnum[1], largest);
  std::printf("processed_index 0x%02x\n", st.processed_index);
  PrintStatus(st);
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("info", "DIR NAME [--sub full|item]", CmdInfo);

// The report: one host-order int32 per live document.
int CmdVerifyReport(const Args& args) {
  if (args.size() != 1) return Usage("verify-report");
  EngineStream* f = OpenInput(args[0]);
  if (f == nullptr) return 1;
  unsigned char b[4];
  size_t n;
  // Reading in elements of one byte makes n a byte count. A 10-byte file prints two numbers and
  // leaves the loop with n = 2, which is reported below as trailing bytes; n = 0 means the data
  // ended on a record boundary.
  while ((n = vktStreamRead(b, 1, sizeof b, f)) == sizeof b) {
    std::printf("%d\n", static_cast<int32_t>(vkt::LoadHost32(b)));
  }
  vktStreamClose(f);
  if (n != 0) {
    std::fprintf(stderr, "%s: %zu trailing bytes\n", args[0].c_str(), n);
    return 1;
  }
  return 0;
}
VKTDRV_COMMAND("verify-report", "FILE", CmdVerifyReport);

}  // namespace
}  // namespace vktdrv
