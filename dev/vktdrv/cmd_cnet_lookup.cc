// Thesaurus subcommands over a built dictionary: the related words of a
// word (or the top words) and the dump back into a definition file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"

namespace vktdrv {
namespace {

int Done(const CnetStatus& st) {
  std::printf("status %lu/%lu\n", static_cast<unsigned long>(st.retcode),
              static_cast<unsigned long>(st.errcode));
  if (st.retcode != 0) {
    char text[VKT_MESSAGE_BUFSIZE];
    vktCNETgetMessage(6, &st, text);
    std::printf("%s\n", text);
  }
  return st.retcode == 0 ? 0 : 1;
}

bool Number(const std::string& s, long* v) {
  char* end = nullptr;
  *v = std::strtol(s.c_str(), &end, 0);
  return !s.empty() && *end == '\0';
}

void FillWord(const std::string& w, CnetWordSpec* word) {
  *word = CnetWordSpec{};
  size_t n = w.size() < sizeof word->text ? w.size() : sizeof word->text;
  std::memcpy(word->text, w.data(), n);
  word->length = static_cast<uint16_t>(w.size() > 0xFFFF ? 0xFFFF : w.size());
  word->precision = 100;
}

// --kinds K[,N]: K the kinds byte, N the numbered-kinds byte.
int CmdCnetRefer(const Args& a) {
  if (a.size() < 2) return Usage("cnet-refer");
  bool has_word = a.size() > 2 && a[2].compare(0, 2, "--") != 0;
  CnetReferOptions o{};
  o.kinds = has_word ? 0xF0 : 0;
  o.all_numbered = has_word ? 0x70 : 0;
  o.max_depth = has_word ? 1 : 0;
  o.max_results = 64;
  for (size_t i = has_word ? 3 : 2; i < a.size(); i += 2) {
    long v = 0;
    if (i + 1 >= a.size()) return Usage("cnet-refer");
    const std::string& val = a[i + 1];
    if (a[i] == "--kinds") {
      size_t comma = val.find(',');
      long n = 0;
      if (!Number(val.substr(0, comma), &v) ||
          (comma != std::string::npos && !Number(val.substr(comma + 1), &n))) {
        return Usage("cnet-refer");
      }
      o.kinds = static_cast<uint8_t>(v);
      o.all_numbered = static_cast<uint8_t>(n);
    } else if (a[i] == "--depth" && Number(val, &v)) {
      o.max_depth = static_cast<int32_t>(v);
    } else if (a[i] == "--max" && Number(val, &v) && v >= 0) {
      o.max_results = static_cast<uint32_t>(v);
    } else if (a[i] == "--min" && Number(val, &v) && v >= 0 && v <= 255) {
      o.min_strength = static_cast<uint8_t>(v);
    } else {
      return Usage("cnet-refer");
    }
  }
  CnetWordSpec wanted;
  if (has_word) FillWord(a[2], &wanted);
  std::vector<CnetReferItem> items(o.max_results > 0 ? o.max_results : 1);
  CnetReferResult res{items.data(), 0};
  CnetStatus st{};
  void* lookup = nullptr;
  vktCNETrefer(&lookup, a[0].c_str(), a[1].c_str(), has_word ? &wanted : nullptr, &o, 0, &res, &st);
  CnetStatus rel{};
  vktCNETrefer_Release(&lookup, &rel);
  for (uint32_t i = 0; i < res.count; ++i) {
    const CnetReferItem& it = items[i];
    std::printf("item %u depth %d strength %u kind %u n %u parent %d %.*s\n", i, it.depth,
                it.strength, it.kind.kind, it.kind.n, it.parent, static_cast<int>(it.length),
                it.text);
  }
  std::printf("count %u flag %u\n", res.count, st.result_flag);
  return Done(st);
}
VKTDRV_COMMAND("cnet-refer",
               "NAME DIR [WORD] [--kinds K[,N]] [--depth N] [--max N] [--min S]  (related words "
               "of WORD, or the top words)",
               CmdCnetRefer);

int CmdCnetDump(const Args& a) {
  if (a.size() < 3 || a.size() > 5) return Usage("cnet-dump");
  bool replace = false;
  std::string word;
  bool has_word = false;
  for (size_t i = 3; i < a.size(); ++i) {
    if (a[i] == "-r") {
      replace = true;
    } else if (!has_word) {
      word = a[i];
      has_word = true;
    } else {
      return Usage("cnet-dump");
    }
  }
  std::string path = a[2];
  CnetDefFile out{};
  out.kind = 2;
  out.path = &path[0];
  CnetOptions opts{};
  opts.flags = static_cast<uint16_t>(CNET_OPT_WARNINGS | (replace ? CNET_OPT_REPLACE : 0));
  CnetWordSpec wanted;
  if (has_word) FillWord(word, &wanted);
  CnetStatus st{};
  vktCNETdump(a[0].c_str(), a[1].c_str(), has_word ? &wanted : nullptr, &out, &opts, 0, &st);
  return Done(st);
}
VKTDRV_COMMAND("cnet-dump", "NAME DIR OUT [WORD] [-r]  (writes the dictionary, or WORD's groups, "
               "as a definition file; -r replaces OUT)", CmdCnetDump);

}  // namespace
}  // namespace vktdrv
