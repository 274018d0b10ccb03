// vktdrv convert: a condition through the conversion exports.
//
//   vktdrv convert [--mix] [--kind K] [--twice] CONDITION-OPTIONS [TEXT]
//
// Prints the status, each converted record (a StructWord, or a
// MixCondEntry with its word or item) and the order string between quotes.
// --twice converts the same condition twice through one handle.
#include <cstdio>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/condition_args.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

// Fields that are zero are left out of the line. A negative wordlen is printed as it is, but the
// text is then cut to nothing, because a negative precision would make printf read up to a
// terminator.
void PrintWord(const std::string& what, const StructWord& w) {
  std::printf("%s type=%c wordlen=%d text=\"%.*s\"", what.c_str(), w.type, w.wordlen,
              w.wordlen > 0 ? w.wordlen : 0, w.wordp != nullptr ? w.wordp : "");
  if (w.casesens != 0) std::printf(" case=%c", w.casesens);
  if (w.precision != 0) std::printf(" precision=%d", w.precision);
  if (w.rangenum != 0) {
    std::printf(" ranges=%d", w.rangenum);
    // The count is printed even when the range array is null; only the pairs are skipped then.
    for (int i = 0; i < w.rangenum && w.range != nullptr; ++i) {
      std::printf(" {%d,%d}", w.range[i].start, w.range[i].end);
    }
  }
  std::printf("\n");
}

// Only the types N and C have values to show; any other type gives just the item number and the
// type letter.
void PrintItem(int n, const ItemCond& c) {
  std::printf("entry %d: kind 2 item=%d type=%c", n, c.item_number, c.item_type);
  if (c.item_type == 'N') {
    // Seventeen significant digits are enough to tell any two different doubles apart, so the
    // printed limits are exact enough to compare.
    std::printf(" [%.17g, %.17g] %c %c", c.num_min_value, c.num_max_value, c.num_min_equal,
                c.num_max_equal);
  } else if (c.item_type == 'C') {
    std::printf(" text=\"%.*s\"", c.char_len > 0 ? c.char_len : 0,
                c.char_ptr != nullptr ? c.char_ptr : "");
  }
  std::printf("\n");
}

int CmdConvert(const Args& a) {
  ConditionArgs cond_args;
  bool mix = false, twice = false;
  long kind = 8;
  std::vector<std::string> pos;
  for (size_t i = 0; i < a.size(); ++i) {
    bool error = false;
    if (cond_args.Take(a, &i, &error)) {
      if (error) return Usage("convert");
    } else if (a[i] == "--mix") {
      mix = true;
    } else if (a[i] == "--twice") {
      twice = true;
    } else if (a[i] == "--kind") {
      if (i + 1 >= a.size() || !ParseInt(a[++i], &kind)) return Usage("convert");
    } else {
      pos.push_back(a[i]);
    }
  }
  // One positional word is required when the condition options need a text, and none is allowed
  // when they do not.
  if (pos.size() != (cond_args.NeedsText() ? 1u : 0u)) return Usage("convert");
  if (!pos.empty()) cond_args.text = pos[0];
  SearchCond cond;
  std::vector<StructWord> words;
  std::vector<ItemCond> items;
  std::string error;
  if (!cond_args.Build(static_cast<uint8_t>(kind), &cond, &words, &items, &error)) {
    std::fprintf(stderr, "vktdrv: %s\n", error.c_str());
    return 2;
  }
  // The handle starts null and is passed by address in each round, so with --twice the second
  // conversion gets whatever the first one left in it.
  ConvertHandle* h = nullptr;
  SearchCond out;
  ApiStatus st{};
  // Both rounds write to the same out and st, so what is printed below is the result of the last
  // round only.
  for (int round = 0; round < (twice ? 2 : 1); ++round) {
    if (mix) {
      VKTconvertSearchCond_Mix(&h, cond, &out, &st);
    } else {
      VKTconvertSearchCond(&h, cond, &out, &st);
    }
  }
  PrintStatus(st);
  // out has no initial value here, so it is read only after a conversion that succeeded.
  if (st.retcode == 0) {
    std::printf("type %d\n", out.type);
    if (out.type == VKT_COND_STRUCT) {
      for (int i = 0; i < out.struct_num; ++i) PrintWord("word " + std::to_string(i + 1) + ":", out.struct_word[i]);
      std::printf("order '%s'\n", out.struct_order != nullptr ? out.struct_order : "");
    } else if (out.type == VKT_COND_MIX) {
      for (int i = 0; i < out.mix_num; ++i) {
        const MixCondEntry& e = out.mix[i];
        if (e.entry_kind == 1) {
          PrintWord("entry " + std::to_string(i + 1) + ": kind 1", e.entry.word);
        } else {
          PrintItem(i + 1, e.entry.item);
        }
      }
      std::printf("order '%s'\n", out.mix_order != nullptr ? out.mix_order : "");
    }
  }
  // The release comes after the last use of out and runs on failure too. The exit code still
  // follows the conversion's status.
  VKTconvertSearchCond_Release(&h);
  return st.retcode == 0 ? 0 : 1;
}

}  // namespace

VKTDRV_COMMAND("convert",
               "[--mix] [--kind K] [--twice] [--type 1|2|3|5|6 ...] [TEXT]  (the converted "
               "records and order string)",
               CmdConvert);

}  // namespace vktdrv
