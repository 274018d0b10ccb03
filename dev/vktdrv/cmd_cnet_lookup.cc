// Thesaurus subcommands over a built dictionary: the related words of a
// word (or the top words), the dump back into a definition file, and the
// expansion of a search condition.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/condition_args.h"

namespace vktdrv {
namespace {

// Common ending of the subcommands here: prints the status pair, adds the message text when
// retcode is not zero, and turns the status into the exit code, 0 for retcode 0 and 1 otherwise.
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

// Base 0 lets strtol read decimal, hex and octal, so 240 and 0xF0 are the same and 010 is 8. The
// whole string must be used up, which refuses 12x. The empty string needs its own test because
// there too end points at the terminator. *v is written even when the result is false.
bool Number(const std::string& s, long* v) {
  char* end = nullptr;
  *v = std::strtol(s.c_str(), &end, 0);
  return !s.empty() && *end == '\0';
}

// Copies no more than the text array holds and adds no terminator, so readers must go by length.
// length is the size of w itself, capped at 65535, and not the number of bytes copied.
void FillWord(const std::string& w, CnetWordSpec* word) {
  *word = CnetWordSpec{};
  size_t n = w.size() < sizeof word->text ? w.size() : sizeof word->text;
  std::memcpy(word->text, w.data(), n);
  word->length = static_cast<uint16_t>(w.size() > 0xFFFF ? 0xFFFF : w.size());
  word->precision = 100;
}

// The lookup options of cnet-refer and cnet-expand: takes a[*i] (and its
// value) when it is one of them; *error when its value is malformed.
//   --kinds K[,N]  K the kinds byte, N the numbered-kinds byte
//   --depth N  --max N  --min S
bool TakeReferOption(const Args& a, size_t* i, CnetReferOptions* o, bool* error) {
  const std::string& opt = a[*i];
  // A foreign option leaves *i and *error untouched, so the caller can go on to test the same word
  // against its other options.
  if (opt != "--kinds" && opt != "--depth" && opt != "--max" && opt != "--min") return false;
  *error = *i + 1 >= a.size();
  // An option without its value still counts as taken, with *error set; otherwise cnet-expand
  // would go on to treat it as a positional word.
  if (*error) return true;
  const std::string& val = a[++*i];
  long v = 0;
  if (opt == "--kinds") {
    // Without a comma the whole value is K and N becomes 0, which replaces the default. So 0x80
    // sets kinds to 128 and all_numbered to 0, while 0x80,0x70 sets them to 128 and 112.
    size_t comma = val.find(',');
    long n = 0;
    *error = !Number(val.substr(0, comma), &v) ||
             (comma != std::string::npos && !Number(val.substr(comma + 1), &n));
    o->kinds = static_cast<uint8_t>(v);
    o->all_numbered = static_cast<uint8_t>(n);
  } else if (opt == "--depth") {
    *error = !Number(val, &v);
    o->max_depth = static_cast<int32_t>(v);
  } else if (opt == "--max") {
    *error = !Number(val, &v) || v < 0;
    o->max_results = static_cast<uint32_t>(v);
  } else {
    *error = !Number(val, &v) || v < 0 || v > 255;
    o->min_strength = static_cast<uint8_t>(v);
  }
  return true;
}

// Without options: every kind, depth 1, at most 64 results, any strength.
CnetReferOptions DefaultReferOptions() {
  CnetReferOptions o{};
  o.kinds = 0xF0;
  o.all_numbered = 0x70;
  o.max_depth = 1;
  o.max_results = 64;
  return o;
}

int CmdCnetRefer(const Args& a) {
  if (a.size() < 2) return Usage("cnet-refer");
  // The third argument is the word unless it begins with two dashes, so a word beginning that way
  // cannot be asked for here.
  bool has_word = a.size() > 2 && a[2].compare(0, 2, "--") != 0;
  CnetReferOptions o = DefaultReferOptions();
  // The top words start from cleared kinds and depth, while the limit of 64 results stays. This
  // must come before the option loop so that options given on the command line still win.
  if (!has_word) {
    o.kinds = 0;
    o.all_numbered = 0;
    o.max_depth = 0;
  }
  for (size_t i = has_word ? 3 : 2; i < a.size(); ++i) {
    bool error = false;
    if (!TakeReferOption(a, &i, &o, &error) || error) return Usage("cnet-refer");
  }
  CnetWordSpec wanted;
  if (has_word) FillWord(a[2], &wanted);
  // The result array belongs to this function and has room for max_results items. With --max 0 it
  // still gets one element, so that data() points at real storage.
  std::vector<CnetReferItem> items(o.max_results > 0 ? o.max_results : 1);
  CnetReferResult res{items.data(), 0};
  CnetStatus st{};
  void* lookup = nullptr;
  vktCNETrefer(&lookup, a[0].c_str(), a[1].c_str(), has_word ? &wanted : nullptr, &o, 0, &res, &st);
  // The release gets a status of its own, so that st still holds the outcome of the lookup for the
  // printing below.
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
  // The word and -r may come in either order, but a second word is a usage error. A word spelled
  // -r cannot be dumped, since it is always read as the flag.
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
  // out.path takes a pointer to writable characters, so the argument is copied into a local
  // string, which has to outlive the dump call.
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

// The condition in the dictionary's code page unless --kind says another.
int CmdCnetExpand(const Args& a) {
  if (a.size() < 3) return Usage("cnet-expand");
  ConditionArgs cond_args;
  CnetReferOptions o = DefaultReferOptions();
  long kind = 0;
  std::vector<std::string> pos;
  for (size_t i = 2; i < a.size(); ++i) {
    bool error = false;
    // The condition options are tried first, then the lookup options, and what neither takes is
    // --kind or positional. Both parsers move i onto the values they use, so the loop only steps
    // to the next word.
    if (cond_args.Take(a, &i, &error) || TakeReferOption(a, &i, &o, &error)) {
      if (error) return Usage("cnet-expand");
    } else if (a[i] == "--kind") {
      if (i + 1 >= a.size() || !Number(a[++i], &kind)) return Usage("cnet-expand");
    } else {
      pos.push_back(a[i]);
    }
  }
  if (pos.size() != (cond_args.NeedsText() ? 1u : 0u)) return Usage("cnet-expand");
  if (!pos.empty()) cond_args.text = pos[0];
  CnetStatus st{};
  // Kind 0 stands for not given, so --kind 0 also ends up asking the dictionary for its code page.
  if (kind == 0) {
    CnetInfo info{};
    if (vktCNETgetInfo(a[0].c_str(), a[1].c_str(), nullptr, &info, 0, &st) == 0 &&
        st.retcode != 0) {
      return Done(st);
    }
    kind = info.codepage;
  }
  SearchCond cond;
  std::vector<StructWord> words;
  std::vector<ItemCond> items;
  std::string error;
  if (!cond_args.Build(static_cast<uint8_t>(kind), &cond, &words, &items, &error)) {
    std::fprintf(stderr, "vktdrv: %s\n", error.c_str());
    return 2;
  }
  CnetExpandOptions mode{};
  mode.mode = 1;
  SearchCond res;
  void* handle = nullptr;
  void* list = nullptr;
  vktCNETexpandSearchCond(&handle, a[0].c_str(), a[1].c_str(), &cond, &o, &mode, 0, &res, &list,
                          &st);
  // res and list are read only after a successful expansion, and before the release below.
  if (st.retcode == 0) {
    const CnetExpansionList* l = static_cast<const CnetExpansionList*>(list);
    bool mix = res.type == VKT_COND_MIX;
    int count = mix ? res.mix_num : res.struct_num;
    for (int i = 0; i < count; ++i) {
      // The list runs parallel to the terms: item i gives the depth and parent of term i, for both
      // result types.
      const CnetReferItem& it = l->items[i];
      // In a mixed result only entries of kind 1 hold a word; reading entry.word of another kind
      // would take the wrong member.
      if (mix && res.mix[i].entry_kind != 1) {
        std::printf("term %d item %d\n", i + 1, res.mix[i].entry.item.item_number);
        continue;
      }
      const StructWord& w = mix ? res.mix[i].entry.word : res.struct_word[i];
      std::printf("term %d weight %d depth %d parent %d %.*s\n", i + 1, w.weight, it.depth,
                  it.parent, static_cast<int>(w.wordlen), w.wordp);
    }
    const char* order = mix ? res.mix_order : res.struct_order;
    std::printf("order '%s'\n", order);
    std::printf("count %d flag %u\n", count, st.result_flag);
  }
  CnetStatus rel{};
  vktCNETexpandSearchCond_Release(&handle, &rel);
  return Done(st);
}
VKTDRV_COMMAND("cnet-expand",
               "NAME DIR [--kind K] [--type 1|2|3|5|6 ...] [QUERY] [--kinds K[,N]] [--depth N] "
               "[--max N] [--min S]  (the condition widened with the related words of its "
               "words: the new terms with their weights and the new expression)",
               CmdCnetExpand);

}  // namespace
}  // namespace vktdrv
