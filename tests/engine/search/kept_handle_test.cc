// A search handle kept by the caller from one VKTsearchIndex to the next:
// kept across a refused call, seeing the index as each maintenance step
// left it (an addition, a deletion, a replacement, a merge), and searching
// with its parts left open while nothing is committed.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/search/result_handle.h"
#include "engine/search/search_handle.h"
#include "engine/storage/core/index_object.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::FaultInjector;
using vkttest::TempDir;

struct Doc {
  int docno;
  std::string text;
};

void Build(const std::string& dir, char operation, uint16_t doc_type, const std::vector<Doc>& docs) {
  CreateWork* cw = nullptr;
  IndexParm parm{};
  parm.index_type = 2;
  parm.codepage = 8;
  parm.index_purpose = 1;
  SysParm sys{};
  sys.displaylog = 'N';
  sys.nocancel = 'N';
  ApiStatus st{};
  int maxdoc = 0;
  VKTcreateIndexInit(&cw, "DIG", dir.c_str(), dir.c_str(), operation, 'B', &parm, &sys, &maxdoc,
                     &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  for (const Doc& d : docs) {
    int startpos = 0;
    std::string text = d.text;
    DocInfo info{};
    info.usDocType = doc_type;
    VKTcreateIndexOneDocExt(cw, &text[0], static_cast<int>(text.size()), d.docno, &startpos,
                            nullptr, &info, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode;
  }
  VKTcreateIndexLast(cw, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  VKTcreateIndexTerm(cw, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
}

void DeleteDocs(const std::string& dir, std::vector<int> docs) {
  CreateWork* cw = nullptr;
  ApiStatus st{};
  VKTdeleteDoc(&cw, "DIG", dir.c_str(), dir.c_str(), docs.data(), static_cast<int>(docs.size()),
               nullptr, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  VKTdeleteDocFinish(cw, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
}

void Merge(const std::string& dir) {
  SysParm sys{};
  sys.displaylog = 'N';
  sys.nocancel = 'N';
  MergeHandle* mh = nullptr;
  ApiStatus st{};
  VKT_mergeIndex(&mh, "DIG", dir.c_str(), dir.c_str(), &sys, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  VKT_mergeIndexFinish(mh, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
}

SearchCond Query(const char* text) {
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = 8;
  cond.type = VKT_COND_QUERY;
  cond.query = text;
  return cond;
}

// The documents of a search through the kept handle *h.
std::vector<int> Docs(SearchHandle** h, const std::string& dir, SearchCond cond, ApiStatus* st) {
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_DOCUMENTS;
  VKTsearchIndex(h, "DIG", dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, st);
  std::vector<int> docs;
  if (req.result_handle == nullptr) return docs;
  ApiStatus rst{};
  VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
  for (;;) {
    Occurrence* occ = nullptr;
    int n = 0;
    VKTsearchIndex_LookResult_Doc(req.result_handle, -1, &occ, &n, nullptr, nullptr, &rst);
    if (rst.retcode != 0) break;
    docs.push_back(occ[0].doc);
  }
  VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  return docs;
}

TEST(KeptHandleTest, RefusedCallKeepsTheHandleAndAdditionsAreSeen) {
  TempDir dir;
  Build(dir.path(), 'N', 1, {{10, "12345"}, {20, "345 345"}, {30, "912 34"}, {40, "ab 34"}});

  // A first call whose checks fail opens no handle.
  SearchHandle* h = nullptr;
  ApiStatus st{};
  SearchCond bad = Query("345");
  bad.reserved1[0] = 1;
  Docs(&h, dir.path(), bad, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RESERVED);
  EXPECT_EQ(st.errcode, 1700);
  EXPECT_EQ(h, nullptr);

  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20}));
  EXPECT_EQ(st.retcode, 0);
  ASSERT_NE(h, nullptr);
  SearchHandle* kept = h;
  Docs(&h, dir.path(), bad, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RESERVED);
  EXPECT_EQ(st.errcode, 1700);
  EXPECT_EQ(st.processed_index, 0x80);
  EXPECT_EQ(h, kept) << "the same handle comes back";
  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20}));
  EXPECT_EQ(st.retcode, 0);

  // A plain addition writes the supplementary part; the kept handle reads it.
  Build(dir.path(), 'A', 3, {{50, "345"}});
  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20, 50}));
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(h, kept);
  VKTsearchIndex_Release(&h, &st);
  EXPECT_EQ(h, nullptr);
}

// Each step changes the parts under the handle (a new supplementary part,
// new deleted-document lists, a merged main part without the supplementary
// part); every search through the same handle sees the index as it stands.
TEST(KeptHandleTest, SeesEveryMaintenanceStep) {
  TempDir dir;
  Build(dir.path(), 'N', 1, {{10, "12345"}, {20, "345 345"}, {30, "912 34"}, {40, "ab 34"}});
  SearchHandle* h = nullptr;
  ApiStatus st{};
  ASSERT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 20}));
  SearchHandle* kept = h;
  struct Step {
    const char* what;
    void (*run)(const std::string& dir);
    std::vector<int> docs345;
    std::vector<int> docs999;
  } steps[] = {
      {"addition of a new document",
       [](const std::string& d) { Build(d, 'A', 1, {{50, "345"}}); },
       {10, 20, 50},
       {}},
      {"deletion", [](const std::string& d) { DeleteDocs(d, {20}); }, {10, 50}, {}},
      {"replacement", [](const std::string& d) { Build(d, 'A', 2, {{10, "999"}}); }, {50}, {10}},
      {"merge", [](const std::string& d) { Merge(d); }, {50}, {10}},
  };
  for (const Step& step : steps) {
    step.run(dir.path());
    if (testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), step.docs345) << step.what;
    EXPECT_EQ(st.retcode, 0) << step.what << ": " << st.errcode;
    EXPECT_EQ(Docs(&h, dir.path(), Query("999"), &st), step.docs999) << step.what;
    EXPECT_EQ(st.retcode, 0) << step.what << ": " << st.errcode;
    EXPECT_EQ(h, kept) << step.what;
  }
  EXPECT_EQ(vkttest::ListDir(dir.Path("DIG")), (std::vector<std::string>{"Fullmain"}))
      << "the merge left the main part alone";
  VKTsearchIndex_Release(&h, &st);
  EXPECT_EQ(h, nullptr);
}

// Until a commit the parts stay open: a search through the parked handle
// opens, locks and closes nothing. The commit that follows is seen, by a
// search that opens the parts anew.
TEST(KeptHandleTest, ParkedPartsServeUntilACommit) {
  TempDir dir;
  Build(dir.path(), 'N', 1, {{10, "345"}, {20, "912"}});
  SearchHandle* h = nullptr;
  ApiStatus st{};
  ASSERT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10}));
  // The gate's stamp counts once the clock has passed the directory's last
  // change (a file system of whole seconds needs two).
  struct stat ds;
  ASSERT_EQ(::stat(dir.path().c_str(), &ds), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(ds.st_mtim.tv_nsec == 0 ? 2100 : 20));
  ASSERT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10}));
  {
    FaultInjector count(0, 0, vkttest::kFaultOpen | vkttest::kFaultFlock | vkttest::kFaultClose);
    EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10}));
    EXPECT_EQ(Docs(&h, dir.path(), Query("912"), &st), (std::vector<int>{20}));
    EXPECT_EQ(count.count(), 0) << "a parked handle opens nothing";
  }
  Build(dir.path(), 'A', 1, {{50, "345"}});
  {
    FaultInjector count(0, 0, vkttest::kFaultOpen);
    EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), (std::vector<int>{10, 50}));
    EXPECT_EQ(st.retcode, 0);
    EXPECT_GT(count.count(), 0) << "the commit made the handle open its parts again";
  }
  VKTsearchIndex_Release(&h, &st);
}

// A parked handle reads nothing twice: the lists its searches read (too
// long for the files' own buffers) are copied from the kept reads until a
// commit, whose change the next search sees.
TEST(KeptHandleTest, ParkedPartsReadNothingTwice) {
  TempDir dir;
  std::vector<Doc> docs;
  std::vector<int> all;
  for (int d = 1; d <= 300; ++d) {
    docs.push_back({d, "345 912"});
    all.push_back(d);
  }
  Build(dir.path(), 'N', 1, docs);
  SearchHandle* h = nullptr;
  ApiStatus st{};
  ASSERT_EQ(Docs(&h, dir.path(), Query("345"), &st), all);
  struct stat ds;
  ASSERT_EQ(::stat(dir.path().c_str(), &ds), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(ds.st_mtim.tv_nsec == 0 ? 2100 : 20));
  ASSERT_EQ(Docs(&h, dir.path(), Query("345"), &st), all);
  ASSERT_EQ(Docs(&h, dir.path(), Query("912"), &st), all);
  {
    FaultInjector count(0, 0, vkttest::kFaultRead);
    EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), all);
    EXPECT_EQ(Docs(&h, dir.path(), Query("912"), &st), all);
    EXPECT_EQ(count.count(), 0);
  }
  Build(dir.path(), 'A', 1, {{400, "345"}});
  all.push_back(400);
  EXPECT_EQ(Docs(&h, dir.path(), Query("345"), &st), all);
  VKTsearchIndex_Release(&h, &st);
}

// A memory result of a search through *h, not yet read or released.
ResultHandle* Result(SearchHandle** h, const std::string& dir, const char* query, ApiStatus* st) {
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_DOCUMENTS;
  VKTsearchIndex(h, "DIG", dir.c_str(), nullptr, Query(query), nullptr, nullptr, nullptr, &req, st);
  return req.result_handle;
}

// The documents of a result, read to its end and then closed.
std::vector<int> ReadDocs(ResultHandle* r) {
  std::vector<int> docs;
  ApiStatus rst{};
  VKTsearchIndex_OpenResult(r, nullptr, &rst);
  Occurrence occ[64];
  for (int base = 0; rst.retcode == 0;) {
    const int cur = VKTsearchIndex_GetResult(r, -1, 64, occ, nullptr, nullptr, &rst);
    if (rst.retcode != 0 && rst.retcode != VKT_RC_END_OF_RESULT) break;
    for (int i = 0; i < cur - base && i < 64; ++i) docs.push_back(occ[i].doc);
    base = cur;
  }
  VKTsearchIndex_CloseResult(r, nullptr, &rst);
  return docs;
}

// An index of documents 1 to n: "345 777" in the odd ones, "912 777" in
// the even ones.
void BuildOddAndEven(const std::string& dir, int n, std::vector<int>* odd, std::vector<int>* even,
                     std::vector<int>* all) {
  std::vector<Doc> docs;
  for (int d = 1; d <= n; ++d) {
    docs.push_back({d, d % 2 == 1 ? "345 777" : "912 777"});
    (d % 2 == 1 ? odd : even)->push_back(d);
    all->push_back(d);
  }
  Build(dir, 'N', 1, docs);
}

// The hit array of a released result serves the kept handle's next search;
// every result stays whole until it is released itself: one kept while
// the handle searches on, one whose array is the next search's, and one
// released after the handle.
TEST(KeptHandleTest, ReleasedResultsLendTheirArraysToTheNextSearch) {
  TempDir dir;
  std::vector<int> odd, even, all;
  BuildOddAndEven(dir.path(), 600, &odd, &even, &all);
  SearchHandle* h = nullptr;
  ApiStatus st{};
  ResultHandle* a = Result(&h, dir.path(), "345", &st);
  ASSERT_EQ(st.retcode, 0);
  ASSERT_NE(a, nullptr);
  ResultHandle* b = Result(&h, dir.path(), "912", &st);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a->hits, b->hits) << "a result not released lends nothing";
  const Occurrence* lent = a->hits;
  EXPECT_EQ(ReadDocs(a), odd);
  VKTsearchIndex_ReleaseResult(a, &st);
  ResultHandle* c = Result(&h, dir.path(), "912", &st);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->hits, lent) << "the released array serves the next search";
  EXPECT_EQ(ReadDocs(b), even);
  EXPECT_EQ(ReadDocs(c), even);
  // A search that finds nothing makes no result (the array goes back to
  // the store with the set); one that finds more grows the array.
  VKTsearchIndex_ReleaseResult(b, &st);
  EXPECT_EQ(Result(&h, dir.path(), "555", &st), nullptr);
  EXPECT_EQ(st.retcode, 0);
  ResultHandle* d = Result(&h, dir.path(), "777", &st);
  ASSERT_NE(d, nullptr);
  EXPECT_GE(d->capacity, d->held);
  VKTsearchIndex_Release(&h, &st);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(ReadDocs(c), even) << "a result outlives its handle";
  EXPECT_EQ(ReadDocs(d), all);
  VKTsearchIndex_ReleaseResult(c, &st);
  VKTsearchIndex_ReleaseResult(d, &st);
  EXPECT_EQ(st.retcode, 0);
}

// A released result's own record serves the kept handle's next result as
// its array does: a larger result, then a smaller one in the same record,
// then a search that finds nothing, then one that finds again; each read
// whole and fresh. A result held while the handle searches on keeps its
// record; one released after the handle frees its record.
TEST(KeptHandleTest, ReleasedResultsLendTheirRecordsToTheNextSearch) {
  TempDir dir;
  std::vector<int> odd, even, all;
  BuildOddAndEven(dir.path(), 300, &odd, &even, &all);
  SearchHandle* h = nullptr;
  ApiStatus st{};
  ResultHandle* a = Result(&h, dir.path(), "777", &st);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(ReadDocs(a), all);
  const ResultHandle* record = a;
  VKTsearchIndex_ReleaseResult(a, &st);
  ResultHandle* b = Result(&h, dir.path(), "345", &st);
  ASSERT_EQ(b, record) << "the released record serves the next search";
  EXPECT_EQ(b->docs, static_cast<int32_t>(odd.size()));
  EXPECT_EQ(ReadDocs(b), odd);
  VKTsearchIndex_ReleaseResult(b, &st);
  EXPECT_EQ(Result(&h, dir.path(), "555", &st), nullptr);
  EXPECT_EQ(st.retcode, 0);
  ResultHandle* c = Result(&h, dir.path(), "912", &st);
  ASSERT_EQ(c, record) << "a search without a result keeps the spare record";
  EXPECT_EQ(ReadDocs(c), even);
  ResultHandle* d = Result(&h, dir.path(), "345", &st);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, c) << "a result not released lends nothing";
  EXPECT_EQ(ReadDocs(d), odd);
  VKTsearchIndex_Release(&h, &st);
  EXPECT_EQ(ReadDocs(c), even) << "a result outlives its handle";
  VKTsearchIndex_ReleaseResult(c, &st);
  VKTsearchIndex_ReleaseResult(d, &st);
  EXPECT_EQ(st.retcode, 0);
}

// The working arrays a kept handle's searches share (grown to the largest
// query's words and operators): searches of many words, of one, of a word
// found nowhere and of many again, one after the other through one handle,
// each find their own documents.
TEST(KeptHandleTest, SearchesOfMoreAndFewerWordsShareTheHandlesArrays) {
  TempDir dir;
  std::vector<int> odd, even, all;
  BuildOddAndEven(dir.path(), 40, &odd, &even, &all);
  const struct {
    const char* query;
    const std::vector<int>* docs;
  } kRows[] = {{"(345 + 912) * 777 - 555", &all},
               {"345", &odd},
               {"555", nullptr},
               {"912 * 777 - 345", &even},
               {"345 + 912 + 777 + 555", &all},
               {"912", &even}};
  SearchHandle* h = nullptr;
  for (const auto& r : kRows) {
    ApiStatus st{};
    EXPECT_EQ(Docs(&h, dir.path(), Query(r.query), &st),
              r.docs != nullptr ? *r.docs : std::vector<int>{})
        << r.query;
    EXPECT_EQ(st.retcode, 0) << r.query << " errcode " << st.errcode;
  }
  ApiStatus st{};
  VKTsearchIndex_Release(&h, &st);
}

// The gate's stamp counts once the clock has passed the directory's last
// change (a file system of whole seconds needs two).
void WaitForTrustedStamp(const std::string& dir) {
  struct stat ds;
  ASSERT_EQ(::stat(dir.c_str(), &ds), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(ds.st_mtim.tv_nsec == 0 ? 2100 : 20));
}

// The hits (document, position, length) of a search through *h, or with a
// handle of its own when h is null.
std::vector<std::array<int, 3>> Hits(SearchHandle** h, const std::string& dir, const char* query,
                                     ApiStatus* st) {
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  VKTsearchIndex(h, "DIG", dir.c_str(), nullptr, Query(query), nullptr, nullptr, nullptr, &req, st);
  std::vector<std::array<int, 3>> hits;
  if (req.result_handle == nullptr) return hits;
  ApiStatus rst{};
  VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
  Occurrence occ[256];
  for (int base = 0; rst.retcode == 0;) {
    const int cur =
        VKTsearchIndex_GetResult(req.result_handle, -1, 256, occ, nullptr, nullptr, &rst);
    if (rst.retcode != 0 && rst.retcode != VKT_RC_END_OF_RESULT) break;
    for (int i = 0; i < cur - base && i < 256; ++i) {
      hits.push_back({occ[i].doc, occ[i].pos, occ[i].len});
    }
    base = cur;
  }
  VKTsearchIndex_CloseResult(req.result_handle, nullptr, &rst);
  VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  return hits;
}

size_t SkipTableBytes(SearchHandle* h) {
  auto* seq = dynamic_cast<CVktIndexSeq*>(h->parts.full.parts[kVktSearchMain].fs.index_object);
  return seq != nullptr ? seq->skip_table_bytes() : 0;
}

// A kept handle's parts give their long lists skip tables from its second
// search on. Every search through it finds what a handle of its own
// finds, also after commits that rewrite the parts under it: the tables
// go with the parts they were built from.
TEST(KeptHandleTest, SkipTablesOfKeptPartsChangeNoHit) {
  TempDir dir;
  std::mt19937 rng(3);
  const char* words[] = {"alpha", "beta", "gamma", "delta", "kappa", "lambda", "omega", "sigma"};
  std::vector<Doc> docs;
  for (int d = 1; d <= 16000; ++d) {
    std::string text;
    for (int w = 0; w < 5; ++w) text += std::string(words[rng() % 8]) + " ";
    if (d % 3001 == 0 || d == 15999) text += "omega zeta";
    docs.push_back({d, text});
  }
  Build(dir.path(), 'N', 1, docs);
  const char* queries[] = {"zeta", "kappa", "omega * zeta", "lambda * delta",
                           "alpha * beta * gamma"};
  SearchHandle* h = nullptr;
  ApiStatus st{};
  auto all_agree = [&](const char* when) {
    for (const char* q : queries) {
      ApiStatus own{};
      const std::vector<std::array<int, 3>> expected = Hits(nullptr, dir.path(), q, &own);
      EXPECT_EQ(Hits(&h, dir.path(), q, &st), expected) << when << ": " << q;
      EXPECT_EQ(st.retcode, 0) << when << ": " << q << " " << st.errcode;
      EXPECT_EQ(own.retcode, 0) << when << ": " << q << " " << own.errcode;
      EXPECT_FALSE(expected.empty()) << q;
    }
  };
  Hits(&h, dir.path(), "zeta", &st);
  WaitForTrustedStamp(dir.path());
  for (int round = 0; round < 3; ++round) all_agree("the first index");
  EXPECT_GT(SkipTableBytes(h), 0u);

  struct Step {
    const char* what;
    void (*run)(const std::string& dir);
  } steps[] = {
      {"deletion", [](const std::string& d) { DeleteDocs(d, {3001, 6002, 15999, 1000, 1001}); }},
      {"addition", [](const std::string& d) {
         Build(d, 'A', 1, {{16001, "zeta kappa omega"}, {16002, "lambda delta zeta"}});
       }},
      {"replacement", [](const std::string& d) { Build(d, 'A', 2, {{9003, "beta"}}); }},
      {"merge", [](const std::string& d) { Merge(d); }},
  };
  for (const Step& step : steps) {
    step.run(dir.path());
    if (testing::Test::HasFatalFailure()) return;
    WaitForTrustedStamp(dir.path());
    Hits(&h, dir.path(), "zeta", &st);
    EXPECT_EQ(SkipTableBytes(h), 0u) << step.what << ": the parts opened anew have no tables";
    for (int round = 0; round < 2; ++round) all_agree(step.what);
    EXPECT_GT(SkipTableBytes(h), 0u) << step.what;
  }
  VKTsearchIndex_Release(&h, &st);
}

}  // namespace
