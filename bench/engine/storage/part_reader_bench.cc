// Key lookups in an index part over real text: the dictionary of every
// distinct two-unit n-gram (UCS-2) of the vim tutors in Japanese, Korean,
// Chinese, Russian and Greek (Debian package vim-runtime; another directory
// through VKT_BENCH_TUTOR_DIR), one document per line. Reports lookups per
// second for keys present and absent, with and without the key directory,
// and positions per second of a lookup followed by a posting-cursor scan.
//
//   cmake -B build/bench -DVKT_BUILD_BENCH=ON -DCMAKE_BUILD_TYPE=Release
//   cmake --build build/bench -j3 && build/bench/bench/engine_storage_part_reader_bench
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench/support/tutor_text.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "tests/support/part_writer.h"

namespace {

using vktbench::ReadTutor;

// The code points of one line of UTF-8 text (the basic plane only).
std::vector<uint16_t> Units(const std::string& line) {
  std::vector<uint16_t> out;
  for (size_t i = 0; i < line.size();) {
    unsigned char c = static_cast<unsigned char>(line[i]);
    uint32_t cp;
    int len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      ++i;
      continue;
    }
    if (i + len > line.size()) break;
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(line[i + k]) & 0x3F);
    i += len;
    if (cp > ' ') out.push_back(static_cast<uint16_t>(cp));
  }
  return out;
}

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Removes the benchmark's directories when the program ends.
std::vector<std::string>& Leftovers() {
  static std::vector<std::string>* dirs = [] {
    std::atexit([] {
      for (const std::string& d : Leftovers()) nftw(d.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
    });
    return new std::vector<std::string>;
  }();
  return *dirs;
}

struct Corpus {
  std::string dir;
  std::vector<std::vector<uint8_t>> keys;  // ascending, 4 bytes
  size_t docs = 0;
};

// The part of the corpus, written once per process.
Corpus* BuildCorpus(bool directory) {
  static std::map<bool, Corpus*> built;
  auto it = built.find(directory);
  if (it != built.end()) return it->second;
  std::map<std::vector<uint8_t>, std::vector<vkttest::SynthDoc>> grams;
  int32_t doc = 0;
  for (const char* leaf : {"tutor.ja.utf-8", "tutor.ko.utf-8", "tutor.zh_cn.utf-8",
                           "tutor.zh_tw.utf-8", "tutor.ru.utf-8", "tutor.el.utf-8"}) {
    std::vector<uint8_t> text = ReadTutor(leaf);
    std::string all(text.begin(), text.end());
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      std::vector<uint16_t> u = Units(all.substr(start, end - start));
      for (size_t i = 0; i + 1 < u.size(); ++i) {
        std::vector<uint8_t> key = {static_cast<uint8_t>(u[i] >> 8), static_cast<uint8_t>(u[i]),
                                    static_cast<uint8_t>(u[i + 1] >> 8),
                                    static_cast<uint8_t>(u[i + 1])};
        auto& docs = grams[key];
        if (docs.empty() || docs.back().doc != doc) docs.push_back({doc, {}});
        docs.back().positions.push_back(static_cast<int32_t>(i + 1));
      }
      ++doc;
      start = end + 1;
    }
  }
  Corpus* c = new Corpus;
  c->docs = static_cast<size_t>(doc);
  if (grams.empty()) return built[directory] = c;
  char tmpl[] = "/tmp/vktbench.XXXXXX";
  c->dir = mkdtemp(tmpl);
  Leftovers().push_back(c->dir);
  vkttest::SynthPart part;
  part.header.ngram_length = 2;
  part.header.unit_width = 2;
  part.header.codepage = 34;
  part.header.index_purpose = 1;
  part.with_directory = directory;
  for (auto& g : grams) {
    part.keys.push_back({kVktKeyFixed, g.first, g.second});
    c->keys.push_back(g.first);
  }
  vkttest::WriteSynthPart(vkttest::MakeFileSet(c->dir, "IDX", "Full"),
                          vkttest::BuildSynthPart(part));
  return built[directory] = c;
}

// An opened part of the corpus.
struct OpenedPart {
  explicit OpenedPart(const Corpus& c) {
    part.fs = vkttest::MakeFileSet(c.dir, "IDX", "Full");
    part.fs.flags = kVktSetHeaderUnread;
    part.fs.reader_pool = &pool;
    ApiStatus st{};
    IndexHeader h;
    ok = vktOpenIndexFiles(&part.fs, "rb", &st) != nullptr &&
         vktReadIndexHeader(&part.fs, &h, &part.key_dir, &st) >= 0 &&
         vktCopyIndexHeader(&part, &h, &st) == 0;
  }
  ~OpenedPart() {
    ApiStatus st{};
    vktCloseIndexFiles(&part.fs, &st);
    std::free(part.key_dir);
    vktFreeReaderPool(&pool);
  }
  IndexPart part{};
  VktPointerStack pool;
  bool ok = false;
};

// False (the benchmark skipped) without text or an opened part.
bool Ready(benchmark::State& state, const Corpus& c, const OpenedPart& p) {
  if (c.keys.empty()) {
    state.SkipWithError("no text: the vim tutors are missing");
    return false;
  }
  if (!p.ok) {
    state.SkipWithError("the part does not open");
    return false;
  }
  return true;
}

void Lookup(benchmark::State& state, bool directory, bool present) {
  Corpus* c = BuildCorpus(directory);
  OpenedPart p(*c);
  if (!Ready(state, *c, p)) return;
  std::vector<std::vector<uint8_t>> probes;
  std::mt19937 rng(7);
  for (int i = 0; i < 4096; ++i) {
    std::vector<uint8_t> k = c->keys[rng() % c->keys.size()];
    if (!present) k[3] ^= 0x55;  // mostly absent: another second unit
    k.resize(6, 0);
    probes.push_back(k);
  }
  ApiStatus st{};
  size_t i = 0, found = 0;
  for (auto _ : state) {
    KeyEntry out;
    int pos;
    const std::vector<uint8_t>& k = probes[i++ % probes.size()];
    vktLookupKey(k.data(), &p.part, &out, &pos, &st);
    found += std::memcmp(out.key, k.data(), 4) == 0;
    benchmark::DoNotOptimize(pos);
  }
  state.counters["keys"] = static_cast<double>(c->keys.size());
  state.counters["dir_rows"] = p.part.header.dir_rows;
  state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void BM_LookupPresentDirectory(benchmark::State& s) { Lookup(s, true, true); }
void BM_LookupAbsentDirectory(benchmark::State& s) { Lookup(s, true, false); }
void BM_LookupPresentNoDirectory(benchmark::State& s) { Lookup(s, false, true); }
void BM_LookupAbsentNoDirectory(benchmark::State& s) { Lookup(s, false, false); }
// Looks each key up and steps its cursor through every document and
// position, as a term matcher does; reports postings per second.
void BM_LookupAndScan(benchmark::State& state) {
  Corpus* c = BuildCorpus(true);
  OpenedPart p(*c);
  if (!Ready(state, *c, p)) return;
  ApiStatus st{};
  PostingCursor cur{};
  size_t i = 0;
  int64_t positions = 0;
  for (auto _ : state) {
    std::vector<uint8_t> k = c->keys[i++ % c->keys.size()];
    k.resize(6, 0);
    KeyEntry out;
    int pos;
    vktLookupKey(k.data(), &p.part, &out, &pos, &st);
    vktPostingCursorOpen(&cur, &out, 0, &st);
    for (int32_t t = 0;; t = cur.current_doc + 1) {
      vktPostingNextDoc(&p.part.fs, &cur, t, &st);
      if (cur.doc_end == 'Y') break;
      for (int32_t pt = 0;; pt = cur.current_pos + 1) {
        vktPostingNextPos(&p.part.fs, &cur, pt, &st);
        if (cur.pos_end == 'Y') break;
        ++positions;
      }
    }
  }
  vktPostingCursorClose(&cur, &st);
  state.counters["positions_per_key"] =
      static_cast<double>(positions) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(positions);
}
BENCHMARK(BM_LookupAndScan);

BENCHMARK(BM_LookupPresentDirectory);
BENCHMARK(BM_LookupAbsentDirectory);
BENCHMARK(BM_LookupPresentNoDirectory);
BENCHMARK(BM_LookupAbsentNoDirectory);

}  // namespace
