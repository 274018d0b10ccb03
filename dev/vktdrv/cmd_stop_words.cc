// Stop-word subcommands: the words of list files as the creation keeps them
// (units in hex, in word order), and the stop-word table file of an index.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/index/create_parm.h"
#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/index/stop_words.h"
#include "engine/text/code_page.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_dump.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

// A text work record whose output set is the new supplementary part of
// NAME in DIR: where the stop-word functions find the table file.
struct StopSession {
  // The record lives on the heap and is owned here; cw.full and w->output are plain pointers into
  // it, so neither may be used after the session ends.
  std::unique_ptr<IndexWork> w{new IndexWork()};
  CreateWork cw{};

  // Wires the records together: the file set is filled first, then made the output set, then the
  // whole record is hung on cw. On failure the status is already printed, so callers just return
  // 1.
  bool Init(const std::string& dir, const std::string& name, int unit_width) {
    ApiStatus st{};
    FileSet* fs = &w->sets[kVktSetNewSupp];
    if (vktInitFileSet(fs, name.c_str(), dir.c_str(), 1, 0, "KPLQ", "Full", &st) != 0) {
      PrintStatus(st);
      return false;
    }
    fs->part_kind = kVktPartNewSupp;
    w->output = fs;
    // Zero is passed by the table command, which has no code page to take a width from; printing
    // relies on the width held in each list instead.
    w->header.unit_width = static_cast<int16_t>(unit_width);
    cw.full = w.get();
    return true;
  }
  // The destructor body runs before the members are destroyed, so w is still alive when its stop
  // lists are released, also on the early returns of the commands.
  ~StopSession() { vktFreeStopWords(&w->stop); }
};

// Words of 1 to kVktStopPackedLengths units are printed by length first, then the longer ones,
// which carry their own byte length.
void PrintLists(const VktStopWords& s) {
  for (int n = 0; n < s.count; ++n) {
    const VktStopWordList& l = s.lists[n];
    std::printf("list %d: unit_width=%d longest=%d long=%d\n", n, l.unit_width, l.longest,
                l.long_count);
    for (int b = 1; b <= kVktStopPackedLengths; ++b) {
      // Packed words of one length lie end to end without separators, so word k starts at k * len.
      // With unit_width 2 and b = 3, len is 6 and word 2 starts at byte 12.
      const size_t len = static_cast<size_t>(b * l.unit_width);
      for (int32_t k = 0; k < l.counts[b - 1]; ++k) {
        std::printf("  %2d %s\n", b, vktHexBytes(l.packed[b - 1] + k * len, len).c_str());
      }
    }
    for (int32_t k = 0; k < l.long_count; ++k) {
      const VktStopWord& e = l.long_words[k];
      // The stored length is in bytes; dividing by the unit width shows it in units like the
      // packed words above. For example, 20 bytes at width 2 print as 10.
      std::printf("  %2d %s\n", e.length / l.unit_width,
                  vktHexBytes(e.bytes, static_cast<size_t>(e.length)).c_str());
    }
  }
}

int CmdStopList(const Args& args) {
  if (args.size() < 2) return Usage("stopwords-list");
  long kind = 0, rule = 0;
  // The range is checked before kind is cast to CodePageKind and narrowed to a byte.
  if (!ParseInt(args[0], &kind) || kind < 1 || kind > 36) return Usage("stopwords-list");
  std::vector<std::string> files;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--word-rule" && i + 1 < args.size()) {
      if (!ParseInt(args[++i], &rule)) return Usage("stopwords-list");
    } else {
      files.push_back(args[i]);
    }
  }
  if (files.empty() || files.size() > kVktStopListsMax) return Usage("stopwords-list");
  StopSession s;
  CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  if (!s.Init(".", "STOPWORDS", vktUnitWidth(cp))) return 1;
  std::vector<StopWordList> lists(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    // The entries only borrow the characters of files, so that vector must stay unchanged until
    // the load call returns.
    lists[i].pszStopWordList = const_cast<char*>(files[i].c_str());
  }
  CreateParm parm = vktDefaultCreateParm();
  parm.codepage = static_cast<uint8_t>(kind);
  parm.word_rule = static_cast<uint8_t>(rule);
  ApiStatus st{};
  vktLoadStopWordLists(&s.cw, lists.data(), static_cast<int>(lists.size()), parm, &st);
  if (st.retcode == 0) PrintLists(s.w->stop);
  PrintStatus(st);
  if (st.retcode != 0 && st.errfname1[0] != '\0') {
    std::printf("file %s line %d\n", st.errfname1, st.detail);
  }
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("stopwords-list", "KIND FILE... [--word-rule N]  (the words as units, in word order)",
               CmdStopList);

int CmdStopTable(const Args& args) {
  if (args.size() != 2) return Usage("stopwords-table");
  StopSession s;
  if (!s.Init(args[0], args[1], 0)) return 1;
  ApiStatus st{};
  vktStopWordRead(s.w.get(), &st);
  if (st.retcode == 0) PrintLists(s.w->stop);
  PrintStatus(st);
  return st.retcode == 0 ? 0 : 1;
}
VKTDRV_COMMAND("stopwords-table", "DIR NAME  (the lists of the index's vkt.STP)", CmdStopTable);

}  // namespace
}  // namespace vktdrv
