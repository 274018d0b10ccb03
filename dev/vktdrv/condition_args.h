// A SearchCond of any type from vktdrv arguments:
//   --type 1 --op LETTER[:N] TEXT          simple words, the operator letter
//                                          and its distance
//   --type 2 QUERY (the default)           a query string
//   --type 3 --word TEXT[,OPT=V...]... --order ORDER
//   --type 4 --item ITEM... --order ORDER  items
//   --type 5 --word ... --item ... --order ORDER   words and items (numbered
//                                          together in the order given)
//   --type 6 QUERY                         a query with `item` conditions
// Word options: precision=N case=C|N stem=1 weight=N start=S field=N
// collect=1 type=W|B|D. Items: 'N1=[a,b]' (brackets as in a query:
// round excluded, square included; a plain value for exactly that value),
// 'C2=text', 'B=file', 'S1=v,v,...'.
#ifndef VKT_DEV_VKTDRV_CONDITION_ARGS_H_
#define VKT_DEV_VKTDRV_CONDITION_ARGS_H_

#include <deque>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"

namespace vktdrv {

struct ConditionArgs {
  long type = VKT_COND_QUERY;
  char op = 'O';
  long op_distance = 0;
  std::string order;
  std::string text;  // the query (types 1, 2, 6)
  // Entries in the order given: words and items. The strings they point to
  // live in `texts` (a deque keeps them in place).
  std::vector<MixCondEntry> entries;
  std::deque<std::string> texts;
  std::deque<std::vector<double>> sets;

  // Consumes the option at a[*i] when it is one of the condition's; false
  // with *error set when its value is malformed.
  bool Take(const Args& a, size_t* i, bool* error);
  // The condition (pointing into this record) for code page kind.
  bool Build(uint8_t kind, SearchCond* cond, std::vector<StructWord>* words, std::vector<ItemCond>* items,
             std::string* error);
  bool NeedsText() const { return type == VKT_COND_SIMPLE || type == VKT_COND_QUERY || type == VKT_COND_QUERY_ITEMS; }
};

}  // namespace vktdrv

#endif  // VKT_DEV_VKTDRV_CONDITION_ARGS_H_
