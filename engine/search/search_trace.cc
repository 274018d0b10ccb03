/*
 * Dumps a search condition, ranking options and a result specification to stderr as named memory
 * entries. The three public functions return at once while the text trace is off, so the helpers
 * in the unnamed namespace do not test it again. A pointer is followed only after a null test, and
 * loops over arrays are bounded by the count stored beside them. The ix and wx in entry names are
 * literal text, so array elements are told apart only by their order in the output.
 */
#include "engine/search/search_trace.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/base/trace.h"

namespace {

void Entry(const char* name, const void* addr, int size) { vktTrace(stderr, nullptr, name, addr, size); }
void Entry(const std::string& name, const void* addr, int size) { Entry(name.c_str(), addr, size); }
// A null text still gives an entry, with size 0, so strlen never sees a null pointer. The text
// must otherwise be zero-terminated.
void Text(const char* name, const char* text) {
  Entry(name, text, text != nullptr ? static_cast<int>(std::strlen(text)) : 0);
}
// Needs both a range array and a positive count: a null array returns at once, and a count of 0 or
// below skips the loop.
void TraceRanges(const std::string& prefix, const DelimRange* range, int rangenum) {
  if (range == nullptr) return;
  for (int ix = 0; ix < rangenum; ++ix) {
    Entry(prefix + ".range[ix].start", &range[ix].start, 4);
    Entry(prefix + ".range[ix].end", &range[ix].end, 4);
  }
}

void TraceSimple(const SearchCond& cond) {
  const SimpleOption& o = cond.simple_option;
  Text("(char *)cond.simple_query", cond.simple_query);
  Entry("cond.simple_option", &o, sizeof o);
  Entry("cond.simple_option.Operator", &o.Operator, sizeof o.Operator);
  Entry("cond.simple_option.Operator.op", &o.Operator.op, 1);
  Entry("cond.simple_option.Operator.op_dlmno", &o.Operator.op_dlmno, 2);
  Entry("cond.simple_option.casesens", &o.casesens, 1);
  Entry("cond.simple_option.precision", &o.precision, 2);
  Entry("cond.simple_option.rangenum", &o.rangenum, 4);
  // Dumps the pointer field itself; the ranges it points to follow from TraceRanges below.
  Entry("cond.simple_option.range", &o.range, 4);
  Entry("cond.simple_option.range_dlmno", &o.range_dlmno, 2);
  Entry("cond.simple_option.start_option", &o.start_option, 1);
  Entry("cond.simple_option.stemming", &o.stemming, 1);
  Entry("cond.simple_option.mask[0]", &o.mask[0], 1);
  Entry("cond.simple_option.mask[1]", &o.mask[1], 1);
  Entry("cond.simple_option.fld_number", &o.fld_number, 2);
  TraceRanges("cond.simple_option", o.range, o.rangenum);
}

void TraceStruct(const SearchCond& cond) {
  Entry("cond.struct_num", &cond.struct_num, 4);
  Text("(char *)cond.struct_order", cond.struct_order);
  // The count and order text are already written here, so a condition without a word array still
  // shows what it claimed to hold.
  if (cond.struct_word == nullptr) return;
  const std::string p = "cond.struct_word[wx]";
  for (int wx = 0; wx < cond.struct_num; ++wx) {
    const StructWord& w = cond.struct_word[wx];
    Entry(p, &w, sizeof w);
    Entry(p + ".type", &w.type, 1);
    Entry(p + ".start_option", &w.start_option, 1);
    Entry(p + ".casesens", &w.casesens, 1);
    Entry(p + ".stemming", &w.stemming, 1);
    // The size comes from wordlen, not from a terminator. A null pointer or a length of 0 or below
    // is traced with size 0.
    Entry(p + ".wordp", w.wordp, w.wordp != nullptr && w.wordlen > 0 ? w.wordlen : 0);
    Entry(p + ".precision", &w.precision, 2);
    Entry(p + ".rangenum", &w.rangenum, 4);
    Entry(p + ".range", &w.range, 4);
    Entry(p + ".range_dlmno", &w.range_dlmno, 2);
    Entry(p + ".fld_number", &w.fld_number, 2);
    Entry(p + ".mask[0]", &w.mask[0], 1);
    Entry(p + ".mask[1]", &w.mask[1], 1);
    Entry(p + ".weight", &w.weight, 2);
    TraceRanges(p, w.range, w.rangenum);
  }
}

void TraceItems(const SearchCond& cond) {
  Entry("cond.item_num", &cond.item_num, 4);
  Text("(char *)cond.item_order", cond.item_order);
  if (cond.item == nullptr) return;
  for (int wx = 0; wx < cond.item_num; ++wx) {
    const ItemCond& it = cond.item[wx];
    Entry("cond.item[wx]", &it, sizeof it);
    Entry("cond.item[wx].item_number", &it.item_number, 2);
    Entry("cond.item[wx].item_type", &it.item_type, 1);
    // The type selects which value fields are traced; an item of another type leaves only its
    // record, number and type.
    if (it.item_type == 'C') {
      Entry("cond.item[wx].char_ptr", &it.char_ptr, 4);
      // Same entry name as the line before, but this one holds the characters pointed to, and the
      // former the pointer's own bytes.
      Entry("cond.item[wx].char_ptr", it.char_ptr,
            it.char_ptr != nullptr && it.char_len > 0 ? it.char_len : 0);
      Entry("cond.item[wx].char_mask[0]", &it.char_mask[0], 1);
      Entry("cond.item[wx].char_mask[1]", &it.char_mask[1], 1);
      Entry("cond.item[wx].char_precision", &it.char_precision, 2);
      Entry("cond.item[wx].char_casesens", &it.char_casesens, 1);
    } else if (it.item_type == 'N') {
      Entry("cond.item[wx].num_min_value", &it.num_min_value, 8);
      Entry("cond.item[wx].num_max_value", &it.num_max_value, 8);
      Entry("cond.item[wx].num_min_equal", &it.num_min_equal, 1);
      Entry("cond.item[wx].num_max_equal", &it.num_max_equal, 1);
    }
  }
}

}  // namespace

// The condition arrives by value, so the "cond" entry shows the address of this copy, while its
// pointers still lead to the caller's data.
void vktTraceSearchCond(SearchCond cond) {
  if (!vktTextTraceOn()) return;
  Entry("cond", &cond, sizeof cond);
  if (cond.scope != nullptr) Entry("*cond.scope", cond.scope, sizeof *cond.scope);
  // Only the part that belongs to the condition's type is followed; an unknown type ends with the
  // record and its scope.
  switch (cond.type) {
    case VKT_COND_SIMPLE: TraceSimple(cond); break;
    case VKT_COND_QUERY: Text("(char *)cond.query", cond.query); break;
    case VKT_COND_STRUCT: TraceStruct(cond); break;
    case VKT_COND_ITEMS: TraceItems(cond); break;
    default: break;
  }
}

void vktTraceRankInfo(const RankInfo* rinfp) {
  if (!vktTextTraceOn()) return;
  // Traced before the null test, so that a null argument is visible in the trace too.
  Entry("rinfp", &rinfp, 4);
  if (rinfp == nullptr) return;
  Entry("*rinfp", rinfp, sizeof *rinfp);
  Entry("rinfp->rankcount", &rinfp->rankcount, 4);
  Entry("rinfp->rankdoc", &rinfp->rankdoc, 4);
  Entry("rinfp->weight_option", &rinfp->weight_option, 1);
  Entry("rinfp->howto_operate", &rinfp->howto_operate, 1);
}

void vktTraceResultSpec(const ResultSpec* resp) {
  if (!vktTextTraceOn()) return;
  Entry("resp", &resp, 4);
  if (resp == nullptr) return;
  Entry("resp->res_type", &resp->res_type, 1);
  Entry("resp->res_dataform", &resp->res_dataform, 1);
  // The file name is traced only for the two file results. strnlen stops at the field's size, so a
  // name that fills it needs no terminator.
  if (resp->res_type == VKT_RESULT_FILE || resp->res_type == VKT_RESULT_FILE_HEADER) {
    Entry("resp->res_fname", resp->res_fname,
          static_cast<int>(strnlen(resp->res_fname, sizeof resp->res_fname)));
  } else if (resp->res_type == VKT_RESULT_MEMORY) {
    Entry("resp->res_handle_memory", &resp->res_handle_memory, 4);
  }
}
