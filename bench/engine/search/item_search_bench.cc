// Item conditions over an Item sub-index of VKT_BENCH_ITEM_DOCS documents
// (default 100,000), built once in a temporary directory: each document
// holds numeric item 1 (one of 5,000 values, so most keys have many hits;
// every 50th document also a value of its own, a key with one hit) and
// text item 2 (a word of a fixed list with the document number's last
// digit appended). Measured: numeric ranges of 1%, 10% and all keys
// through VKTsearchIndex (type 4, counts only), and text values exact,
// as a prefix and with masks inside (type 6). Figures are printed, never
// asserted.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "vkt4base.h"

namespace {

const char* const kWords[] = {"blue",   "green",  "red",    "yellow", "navy",  "olive", "silver",
                              "violet", "orange", "purple", "indigo", "maroon", "teal", "coral"};

struct ItemIndex {
  std::string dir;
  int docs = 0;
  bool ok = false;
  ItemIndex() {
    const char* n = std::getenv("VKT_BENCH_ITEM_DOCS");
    docs = n != nullptr ? std::atoi(n) : 100000;
    if (docs <= 0) docs = 100000;
    char tmpl[] = "/tmp/vkt-item-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    IndexParm parm{};
    parm.codepage = 8;
    parm.index_purpose = 2;
    parm.block_threshold = -1;
    parm.block_size = -1;
    SysParm sys{};
    sys.displaylog = 'N';
    CreateWork* h = nullptr;
    int maxdoc = 0;
    ApiStatus st{};
    VKTcreateIndexInit(&h, "B", dir.c_str(), dir.c_str(), 'N', 'B', &parm, &sys, &maxdoc, &st);
    if (st.retcode != 0) return;
    std::string text;
    for (int d = 1; d <= docs && st.retcode == 0; ++d) {
      ItemValue v[3] = {};
      v[0].item_number = 1;
      v[0].item_type = 'N';
      v[0].num_value = d % 5000;
      text = std::string(kWords[d % 14]) + static_cast<char>('a' + d % 10);
      v[1].item_number = 2;
      v[1].item_type = 'C';
      v[1].char_ptr = &text[0];
      v[1].char_len = static_cast<int16_t>(text.size());
      int n = 2;
      if (d % 50 == 0) {
        v[2].item_number = 1;
        v[2].item_type = 'N';
        v[2].num_value = 10000 + d;
        n = 3;
      }
      DocInfo di{};
      di.usDocType = 1;
      VKTcreateItemIndexOneDocExt(h, d, n, v, &di, &st);
    }
    if (st.retcode != 0) return;
    VKTcreateIndexLast(h, &st);
    if (st.retcode == 0) VKTcreateIndexTerm(h, 'G', &st);
    ok = st.retcode == 0;
  }
  ~ItemIndex() {
    if (!dir.empty()) {
      std::string cmd = "rm -rf '" + dir + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    }
  }
};

ItemIndex& Index() {
  static ItemIndex index;
  return index;
}

int32_t Run(SearchCond cond, ApiStatus* st) {
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_COUNTS;
  cond.codepage = 8;
  VKTsearchIndex(nullptr, "B", Index().dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, st);
  return req.result_docnum;
}

void BM_NumericRange(benchmark::State& state) {
  if (!Index().ok) {
    state.SkipWithError("index");
    return;
  }
  ItemCond item{};
  item.item_number = 1;
  item.item_type = 'N';
  item.num_min_value = 0;
  item.num_max_value = state.range(0) == 100 ? 1e12 : 5000.0 * static_cast<double>(state.range(0)) / 100 - 1;
  item.num_min_equal = 'I';
  item.num_max_equal = 'I';
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.type = VKT_COND_ITEMS;
  cond.item_num = 1;
  cond.item = &item;
  cond.item_order = "1";
  int32_t docs = 0;
  for (auto _ : state) {
    ApiStatus st{};
    docs = Run(cond, &st);
    if (st.retcode != 0) state.SkipWithError("search");
  }
  state.counters["docs"] = docs;
}
BENCHMARK(BM_NumericRange)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

void BM_TextValue(benchmark::State& state) {
  if (!Index().ok) {
    state.SkipWithError("index");
    return;
  }
  static const char* const queries[] = {"`T2=greenb`", "`T2=gre*`", "`T2=*ee*`", "`T2=gr??nb`"};
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.type = VKT_COND_QUERY_ITEMS;
  cond.query = queries[state.range(0)];
  int32_t docs = 0;
  for (auto _ : state) {
    ApiStatus st{};
    docs = Run(cond, &st);
    if (st.retcode != 0) state.SkipWithError("search");
  }
  state.SetLabel(queries[state.range(0)]);
  state.counters["docs"] = docs;
}
BENCHMARK(BM_TextValue)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

}  // namespace
