// Storage-core inner loops: block-cache pins, posting-list reading and
// merging, and B-tree appends and reads. Lists are synthetic (documents with
// a few positions each, as the postings of a frequent n-gram); files live in
// a temporary directory.
//
//   cmake -B build/bench -DVKT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench -j3 && build/bench/bench/engine_storage_core_postings_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/core/block_cache.h"
#include "engine/storage/core/btree.h"
#include "engine/storage/core/posting_stream.h"
#include "engine/storage/part_format.h"
#include "engine/base/stream.h"

namespace {

std::string TempDirectory() {
  static std::string dir = [] {
    char tmpl[] = "/tmp/vktbench.XXXXXX";
    // mkdtemp writes the directory's final name over the X's in place, so the template has to be a
    // writable array. The lambda runs on the first call alone, and later calls return the same
    // directory, so benchmarks are kept apart by file name.
    return std::string(mkdtemp(tmpl));
  }();
  return dir;
}

// n documents from 1 on, gaps 1..4, 1..6 positions.
std::vector<unsigned char> MakeList(int n, int32_t first, int32_t* last) {
  // The fixed seed makes the gaps, position counts and codes the same on every run; lists of equal
  // n differ only in the gap of their first entry.
  std::mt19937 rng(1);
  std::vector<unsigned char> out;
  // Gaps are counted from -1, so a list that starts at document 1 opens with gap 2. A decoder has
  // to start from the same -1, as the run splitter of the B-tree benchmark does.
  int32_t prev = -1, doc = first;
  for (int i = 0; i < n; ++i) {
    unsigned char codes[64];
    int len = 0, k = 1 + rng() % 6;
    for (int j = 0; j < k; ++j) len += vktEncodeGapCode(1 + rng() % 200, codes + len);
    unsigned char head[kVktNibblePairMax];
    // The entry head holds the document gap and the byte length of the position codes. That length
    // is known only once the codes are made, so they are built first but appended after the head.
    int h =
        vktEncodeNibblePair(static_cast<uint32_t>(doc - prev), static_cast<uint32_t>(len), head);
    out.insert(out.end(), head, head + h);
    out.insert(out.end(), codes, codes + len);
    prev = doc;
    doc += 1 + rng() % 4;
  }
  *last = prev;
  return out;
}

void BM_BlockCachePin(benchmark::State& state) {
  std::string path = TempDirectory() + "/cache";
  {
    auto c = vktOpenBlockCache(path.c_str(), 4096, true, true);
    for (int i = 0; i < 40; ++i) c->AppendBlock();
    c->CloseCache();
  }
  // The measured cache is a second open of the path, after the first one has appended its 40
  // blocks and closed.
  auto c = vktOpenBlockCache(path.c_str(), 4096, false, true);
  int32_t b = 0;
  for (auto _ : state) {
    CVktBlockRef ref;
    c->PinBlock(b, &ref, true);
    benchmark::DoNotOptimize(ref.Data()[0]);
    c->UnpinBlock(ref, false);
    // Block numbers cycle through 0 to 39, the blocks appended above, and each pin is released
    // before the next one is taken.
    b = (b + 1) % 40;
  }
  c->CloseCache();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BlockCachePin);

// A list written at offset 0 of its own file, with the descriptor a reader needs to open it. Mode
// "wb+" truncates, so lists in use together need different names.
struct ListFile {
  CVktFile file;
  PostingDesc desc;
  explicit ListFile(int docs, int32_t first = 1, const char* name = "list") {
    std::string path = TempDirectory() + "/" + name;
    std::vector<unsigned char> bytes = MakeList(docs, first, &desc.last_doc);
    file.Open(path.c_str(), "wb+");
    file.Write(bytes.data(), bytes.size());
    desc.set_file_offset(0);
    desc.set_list_length(static_cast<int64_t>(bytes.size()));
    desc.doc_count = static_cast<uint32_t>(docs);
  }
};

void BM_PostingRead(benchmark::State& state) {
  ListFile l(static_cast<int>(state.range(0)));
  int64_t docs = 0;
  for (auto _ : state) {
    CVktFileStream r;
    r.Attach(&l.file);
    r.Open(l.desc);
    int32_t doc, pos, ord, target = 0;
    while (r.NextDoc(target, &doc) == 0) {
      while (r.NextPos(0, &pos, &ord) == 0) benchmark::DoNotOptimize(pos);
      // Asking for doc + 1 moves the reader past the document just read; the same target again
      // would not ask for a later one.
      target = doc + 1;
      ++docs;
    }
  }
  state.SetItemsProcessed(docs);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * l.desc.list_length());
}
BENCHMARK(BM_PostingRead)->Arg(100000);

void BM_PostingMerge(benchmark::State& state) {
  int inputs = static_cast<int>(state.range(0));
  std::vector<std::unique_ptr<ListFile>> lists;
  for (int i = 0; i < inputs; ++i) {
    // The lists cover separate document ranges: 50000 documents with steps of at most 4 end at
    // 199997 or below, and the second list starts at 300001.
    lists.push_back(
        std::make_unique<ListFile>(50000, 1 + i * 300000, ("m" + std::to_string(i)).c_str()));
  }
  CVktFile out;
  out.Open((TempDirectory() + "/merged").c_str(), "wb+");
  int64_t bytes = 0;
  for (auto _ : state) {
    // The readers are opened anew for each merge, because the previous merge has read them
    // through. rs owns them and in only borrows the pointers, so rs has to live until Merge
    // returns.
    std::vector<std::unique_ptr<CVktFileStream>> rs;
    std::vector<CVktPostingStream*> in;
    for (auto& l : lists) {
      rs.push_back(std::make_unique<CVktFileStream>());
      rs.back()->Attach(&l->file);
      rs.back()->Open(l->desc);
      in.push_back(rs.back().get());
      bytes += l->desc.list_length();
    }
    CVktFileStream w;
    w.Attach(&out);
    w.StartList();
    w.Merge(in.data(), inputs);
    PostingDesc d;
    w.Close(&d);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PostingMerge)->Arg(1)->Arg(4);

struct TreeFiles {
  std::unique_ptr<CVktRecordStore> store;
  std::unique_ptr<CVktBlockAllocator> branches, leaves;
  TreeFiles() {
    std::string d = TempDirectory();
    CVktRecordStore().Create((d + "/rec").c_str(), (d + "/map").c_str(), 65536);
    CVktBlockAllocator().Create((d + "/br").c_str(), (d + "/brf").c_str(), 4096, true);
    CVktBlockAllocator().Create((d + "/lf").c_str(), (d + "/lff").c_str(), 16384, true);
    store = std::make_unique<CVktRecordStore>();
    store->Open((d + "/rec").c_str(), 65536, (d + "/map").c_str(), (d + "/map").c_str());
    branches = std::make_unique<CVktBlockAllocator>();
    branches->Open((d + "/br").c_str(), 4096, (d + "/brf").c_str(), (d + "/brf").c_str());
    leaves = std::make_unique<CVktBlockAllocator>();
    leaves->Open((d + "/lf").c_str(), 16384, (d + "/lff").c_str(), (d + "/lff").c_str());
  }
  ~TreeFiles() {
    store->Close();
    branches->Close();
    leaves->Close();
  }
};

void BM_BTreeAppendAndRead(benchmark::State& state) {
  int32_t last;
  std::vector<unsigned char> list = MakeList(static_cast<int>(state.range(0)), 1, &last);
  int64_t docs = 0;
  for (auto _ : state) {
    // The files are created, opened and closed inside the timed loop, so that cost is part of the
    // result. t is declared before the accessors and therefore outlives them.
    TreeFiles t;
    CVktBTreeAccessor a(t.branches.get(), t.leaves.get(), t.store.get());
    a.Open(PostingDesc{});
    // Runs of about 8 KB, as a merge flushes them.
    VktPostingRun run;
    const unsigned char* p = list.data();
    const unsigned char* end = p + list.size();
    int32_t base = -1;
    while (p < end) {
      const unsigned char* q = p;
      int32_t doc = base;
      // A run ends at the first entry boundary at or past 8192 bytes, so entries are never split
      // and a run may exceed 8192 by part of an entry.
      while (q < end && q - p < 8192) {
        VktEntryHead h;
        vktDecodeEntryHead(q, static_cast<size_t>(end - q), &h);
        doc += static_cast<int32_t>(h.gap);
        q += h.head_bytes + h.pos_bytes;
      }
      // base is the last document before the run, -1 for the first, and the gap of the run's first
      // entry counts from it: -1 plus gap 2 gives document 1.
      run.base_doc = base;
      run.bytes = p;
      run.length = static_cast<uint32_t>(q - p);
      a.InsertRun(run);
      base = doc;
      p = q;
    }
    PostingDesc d;
    a.Close(&d);
    CVktBTreeAccessor r(t.branches.get(), t.leaves.get(), t.store.get());
    // The second accessor starts from the descriptor that closing the first one filled in.
    r.Open(d);
    int32_t doc, pos, ord, target = 0;
    while (r.NextDoc(target, &doc) == 0) {
      while (r.NextPos(0, &pos, &ord) == 0) benchmark::DoNotOptimize(pos);
      target = doc + 1;
      ++docs;
    }
    r.Close(&d);
  }
  state.SetItemsProcessed(docs);
}
BENCHMARK(BM_BTreeAppendAndRead)->Arg(100000);

}  // namespace
