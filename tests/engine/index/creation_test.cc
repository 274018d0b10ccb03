// Whole creations through the exports: the files a commit leaves, their
// bytes, rebuilding, cancelling, the item sub-index beside the text one, an
// index of no document, the buffer policy, and a fault sweep.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/index/section_writer.h"
#include "os/byte_order.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/part_content.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::FaultInjector;
using vkttest::Hex;
using vkttest::ListDir;
using vkttest::ReadFile;
using vkttest::TempDir;
using vkttest::ToHex;

using Doc = vkttest::TextDoc;

struct BuildResult {
  ApiStatus st{};
  const char* failed = nullptr;  // the export that failed
};

IndexParm TextParm(uint8_t purpose = 1) {
  IndexParm p = vkttest::TextIndexParm(8);
  p.index_purpose = purpose;
  return p;
}

// Init, the documents, Last and Term (go_or_cancel) under name in dir.
BuildResult Build(const std::string& dir, const std::vector<Doc>& docs, char term = 'G',
                  IndexParm parm = TextParm(), int pool = 0, const char* name = "IDX") {
  vkttest::BuildOptions opts;
  opts.parm = parm;
  opts.term = term;
  opts.pool = pool;
  vkttest::BuildOutcome o = vkttest::BuildTextIndex(dir, name, docs, opts);
  BuildResult r;
  r.st = o.st;
  r.failed = o.failed;
  return r;
}

// Every file and directory under dir, relative, sorted.
void Walk(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
  for (const std::string& n : ListDir(dir)) {
    std::string path = dir + "/" + n;
    std::string r = rel.empty() ? n : rel + "/" + n;
    out->push_back(r);
    std::vector<std::string> sub = ListDir(path);
    if (!sub.empty() || vkttest::Exists(path + "/.")) Walk(path, r, out);
  }
}
std::vector<std::string> Tree(const std::string& dir) {
  std::vector<std::string> out;
  Walk(dir, "", &out);
  return out;
}

const std::vector<Doc> kTwoDocs = {{5, "aa bb cc bb"}, {9, "bb"}};

// The header of the committed two-document part, byte by byte from the
// layout (time stamp at 88-91 left out of the comparison).
std::vector<unsigned char> ExpectedHeader() {
  std::vector<unsigned char> h(1296, 0);
  auto be16 = [&](size_t at, uint16_t v) { vkt::StoreBE16(&h[at], v); };
  auto be32 = [&](size_t at, uint32_t v) { vkt::StoreBE32(&h[at], v); };
  std::memcpy(&h[0], "V4_0", 4);
  be16(4, 2);       // ngram_length
  be16(6, 2);       // unit_width
  h[8] = 8;         // codepage
  h[9] = 1;         // index_purpose
  h[16] = 0x11;     // mark_class1
  h[17] = 0x12;     // mark_class2
  h[18] = 0x08;     // hangul_class
  be16(30, 3);      // x_ngram_length
  be32(32, 9);      // highest key document
  be32(36, 9);      // highest document
  be32(56, 3);      // V keys
  be32(60, 3);      // V entries
  be32(68, 1);      // size in MB
  be32(72, 2);      // documents
  be16(94, 32);     // record block size
  be16(96, 4);      // branch block size
  be16(98, 4);      // leaf block size
  be16(100, 1500);  // block threshold
  for (int k = 0; k < 41; ++k) {
    unsigned char* m = &h[148 + 28 * static_cast<size_t>(k)];
    m[0] = 'D';
    m[2] = static_cast<unsigned char>(k);
    vkt::StoreBE32(m + 20, 0xFFFFFFFFu);  // last document -1
  }
  unsigned char* doc_list = &h[148 + 28 * 38];
  vkt::StoreBE32(doc_list + 16, 4);  // posting length
  vkt::StoreBE32(doc_list + 20, 9);  // last document
  vkt::StoreBE32(doc_list + 24, 2);  // documents
  return h;
}

// The three 'V' entries: aa, bb, cc with their postings' places.
std::vector<unsigned char> ExpectedEntries() {
  return Hex(
      "56 01 41024102 0000 00 00 0000 00000004 00000002 00000005 00000001"
      "56 01 42024202 0000 00 00 0000 00000006 00000005 00000009 00000002"
      "56 01 43024302 0000 00 00 0000 0000000b 00000002 00000005 00000001");
}

TEST(Creation, TwoDocumentsCommitted) {
  TempDir dir;
  BuildResult r = Build(dir.path(), kTwoDocs);
  ASSERT_EQ(r.failed, nullptr) << r.st.retcode << "/" << r.st.errcode;
  EXPECT_EQ(Tree(dir.path()),
            (std::vector<std::string>{"IDX", "IDX/Fullmain", "IDX/Fullmain/vkt.KEY",
                                      "IDX/Fullmain/vkt.KEY/0000", "IDX/Fullmain/vkt.LEY",
                                      "IDX/Fullmain/vkt.LEY/0000", "IDX/Fullmain/vkt.POS",
                                      "IDX/Fullmain/vkt.POS/0000", "IDX/Fullmain/vkt.QOS",
                                      "IDX/Fullmain/vkt.QOS/0000"}));
  // Postings in key order: the document list (5 used 8 positions, 9 used
  // 2), then aa, bb (5: 3 7 | 9: 1), cc.
  EXPECT_EQ(ToHex(ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000"))),
            ToHex(Hex("61 c8 41 c2  61 c1  62 c3 c4 41 c1  61 c5")));
  std::vector<unsigned char> key = ReadFile(dir.Path("IDX/Fullmain/vkt.KEY/0000"));
  ASSERT_EQ(key.size(), 1296u + 3 * 28);
  std::vector<unsigned char> header(key.begin(), key.begin() + 1296);
  std::memset(&header[88], 0, 4);
  EXPECT_EQ(ToHex(header), ToHex(ExpectedHeader()));
  EXPECT_EQ(ToHex(std::vector<unsigned char>(key.begin() + 1296, key.end())),
            ToHex(ExpectedEntries()));
}

TEST(Creation, RebuildIsIdenticalButForTheTime) {
  TempDir a, b;
  ASSERT_EQ(Build(a.path(), kTwoDocs).failed, nullptr);
  ASSERT_EQ(Build(b.path(), kTwoDocs).failed, nullptr);
  for (const char* f : {"IDX/Fullmain/vkt.POS/0000", "IDX/Fullmain/vkt.QOS/0000"}) {
    EXPECT_EQ(ReadFile(a.Path(f)), ReadFile(b.Path(f))) << f;
  }
  for (const char* f : {"IDX/Fullmain/vkt.KEY/0000", "IDX/Fullmain/vkt.LEY/0000"}) {
    std::vector<unsigned char> x = ReadFile(a.Path(f)), y = ReadFile(b.Path(f));
    ASSERT_EQ(x.size(), y.size()) << f;
    for (size_t i = 0; i < x.size(); ++i) {
      if (i >= 88 && i < 92) continue;
      ASSERT_EQ(x[i], y[i]) << f << " byte " << i;
    }
  }
  // Building again under the same name replaces the index.
  ASSERT_EQ(Build(a.path(), {{1, "zz"}}).failed, nullptr);
  EXPECT_EQ(ListDir(a.path()), std::vector<std::string>{"IDX"});
  EXPECT_EQ(ReadFile(a.Path("IDX/Fullmain/vkt.POS/0000")), Hex("21 c2 21 c1"));
}

// A key's postings through each form of a document's entry: pairs of one to
// four digits and of eight (a document gap above 65535, a run of more than
// 65535 position bytes), runs of up to 16 position bytes and longer, and a
// run longer than the writer's staging memory and its posting buffer. Each
// document repeats the word "aa", whose n-th occurrence stands at position
// 2n - 1.
TEST(Creation, PostingEntriesOfEveryForm) {
  const std::vector<std::vector<std::pair<int, int>>> cases = {
      {{5, 1}, {9, 2}},
      {{1, 30}, {70000, 1}},
      {{2, 6000}, {65537, 3}},
      {{3, 70000}, {4, 17}},
  };
  for (const auto& c : cases) {
    std::vector<Doc> docs;
    vkttest::Postings want;
    for (const auto& [docno, repeats] : c) {
      std::string text;
      for (int n = 1; n <= repeats; ++n) {
        text += "aa ";
        want[docno].push_back(2 * n - 1);
      }
      docs.push_back({docno, text});
    }
    SCOPED_TRACE(std::to_string(c.front().first) + ", " + std::to_string(c.back().first));
    TempDir dir;
    BuildResult r = Build(dir.path(), docs);
    ASSERT_EQ(r.failed, nullptr) << r.st.retcode << "/" << r.st.errcode;
    vkttest::PartRead part = vkttest::ReadPart(dir.path(), "IDX", 0);
    ASSERT_EQ(part.st.retcode, 0) << part.st.errcode;
    std::string keys;
    const vkttest::Postings* got = nullptr;
    for (const auto& [key, postings] : part.content) {
      keys += key + " ";
      if (key == "V:41024102") got = &postings;
    }
    ASSERT_NE(got, nullptr) << keys;
    EXPECT_EQ(vkttest::PostingsText(*got).substr(0, 200),
              vkttest::PostingsText(want).substr(0, 200));
    EXPECT_TRUE(*got == want);
  }
}

TEST(Creation, CancelLeavesTheDirectoryAsBefore) {
  TempDir dir;
  ASSERT_EQ(Build(dir.path(), {}, 'C').failed, nullptr);
  EXPECT_TRUE(ListDir(dir.path()).empty());
  ASSERT_EQ(Build(dir.path(), kTwoDocs).failed, nullptr);
  std::vector<std::string> before = Tree(dir.path());
  std::vector<unsigned char> pos = ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000"));
  ASSERT_EQ(Build(dir.path(), {{1, "other words"}, {2, "more"}}, 'C').failed, nullptr);
  EXPECT_EQ(Tree(dir.path()), before);
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000")), pos);
}

TEST(Creation, ItemSubIndexBesideTheText) {
  TempDir dir;
  ASSERT_EQ(Build(dir.path(), kTwoDocs).failed, nullptr);
  std::vector<std::vector<unsigned char>> full;
  for (const char* f : {"vkt.KEY/0000", "vkt.POS/0000", "vkt.LEY/0000", "vkt.QOS/0000"}) {
    full.push_back(ReadFile(dir.Path(std::string("IDX/Fullmain/") + f)));
  }
  SysParm sys{};
  sys.displaylog = 'N';
  IndexParm p = TextParm(2);
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'B', &p, &sys,
                     &maxdoc, &st);
  ASSERT_EQ(st.retcode, 0);
  ItemValue v{};
  v.item_number = 3;
  v.item_type = 'N';
  v.num_value = 1.0;
  VKTcreateItemIndexOneDoc(h, 5, 1, &v, &st);
  ASSERT_EQ(st.retcode, 0);
  VKTcreateIndexLast(h, &st);
  ASSERT_EQ(st.retcode, 0);
  VKTcreateIndexTerm(h, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(ListDir(dir.Path("IDX")), (std::vector<std::string>{"Fullmain", "Itemmain"}));
  int i = 0;
  for (const char* f : {"vkt.KEY/0000", "vkt.POS/0000", "vkt.LEY/0000", "vkt.QOS/0000"}) {
    EXPECT_EQ(ReadFile(dir.Path(std::string("IDX/Fullmain/") + f)), full[static_cast<size_t>(i++)])
        << f;
  }
  // The numeric key of item 3, 1.0, with its posting (5: 1).
  std::vector<unsigned char> key = ReadFile(dir.Path("IDX/Itemmain/vkt.MEY/0000"));
  ASSERT_EQ(key.size(), 1296u + 28);
  EXPECT_EQ(ToHex(std::vector<unsigned char>(key.begin() + 1296, key.begin() + 1296 + 8)),
            "56 01 03 1f bf f0 00 00");
}

TEST(Creation, BothSubIndexesInOneSession) {
  TempDir dir;
  SysParm sys{};
  sys.displaylog = 'N';
  IndexParm p = TextParm(3);
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'B', &p, &sys,
                     &maxdoc, &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_EQ(h->full->patt.size, 5950319 / 24 * 24);
  EXPECT_EQ(h->item->patt.size, 313174 / 24 * 24);
  EXPECT_EQ(h->item->header.word_rule, 0);
  char text[] = "word";
  int startpos = 0;
  VKTcreateIndexOneDoc(h, text, 4, 1, &startpos, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  VKTcreateIndexLast(h, &st);
  ASSERT_EQ(st.retcode, 0);
  VKTcreateIndexTerm(h, 'G', &st);
  ASSERT_EQ(st.retcode, 0);
  // The item sub-index got no document: an empty part.
  EXPECT_EQ(ListDir(dir.Path("IDX")), (std::vector<std::string>{"Fullmain", "Itemmain"}));
}

// The pattern buffer of a session opened with batchonline and pool.
int SessionBufferSize(const std::string& dir, char bo, int pool) {
  SysParm sys{};
  sys.displaylog = 'N';
  sys.poolsize = pool;
  IndexParm p = TextParm();
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.c_str(), dir.c_str(), 'N', bo, &p, &sys, &maxdoc, &st);
  if (st.retcode != 0) return -st.retcode;
  int size = h->full->patt.size;
  VKTcreateIndexTerm(h, 'C', &st);
  return size;
}

TEST(Creation, PoolSizesOfTheSession) {
  TempDir dir;
  struct Row {
    bool parm_file;  // "VKTSYS" with "16384 4096" in the current directory
    char bo;
    int pool;
    int want;
  } rows[] = {
      {false, 'B', 0, 6181056}, {false, 'O', 0, 772632}, {false, 'B', 8192, 6000},
      {false, 'O', 4096, 772632},
      // Batch takes 16384 from the file; online's 4096 is below the minimum
      // and leaves its default; the caller's SysParm comes last.
      {true, 'B', 0, 16384 / 38 * 28 / 24 * 24}, {true, 'O', 0, 772632}, {true, 'B', 65536, 48264},
  };
  vkttest::ScopedChdir cd(dir.path());
  for (const Row& r : rows) {
    if (r.parm_file) vkttest::WriteFile("VKTSYS", std::string("16384 4096\n"));
    EXPECT_EQ(SessionBufferSize(dir.path(), r.bo, r.pool), r.want) << r.bo << " " << r.pool;
  }
}

// An addition writes a supplementary part beside the main part, and its
// deletions go into the main part's deleted-document list.
TEST(Creation, AdditionWritesTheSupplementaryPart) {
  TempDir dir;
  ASSERT_EQ(Build(dir.path(), kTwoDocs).failed, nullptr);
  const std::vector<unsigned char> main_pos = ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000"));
  SysParm sys{};
  sys.displaylog = 'N';
  IndexParm p = TextParm();
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'A', 'B', &p, &sys,
                     &maxdoc, &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_EQ(maxdoc, 9);
  int gone[1] = {5};
  VKTdeleteDocs(h, 1, gone, 0, &st);
  ASSERT_EQ(st.retcode, 0);
  char text[] = "dd";
  int startpos = 0;
  DocInfo plain{};  // neither tested nor deleting
  VKTcreateIndexOneDocExt(h, text, 2, 12, &startpos, nullptr, &plain, &st);
  ASSERT_EQ(st.retcode, 0);
  VKTcreateIndexLast(h, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  VKTcreateIndexTerm(h, 'G', &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode;
  EXPECT_EQ(ListDir(dir.Path("IDX")),
            (std::vector<std::string>{"Fulldel", "Fullmain", "Fullsupp"}));
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000")), main_pos) << "main part untouched";
  EXPECT_EQ(ReadFile(dir.Path("IDX/Fullsupp/vkt.POS/0000")), Hex("d1 c2 d1 c1"));
  std::vector<unsigned char> del = ReadFile(dir.Path("IDX/Fulldel/Main.DEL/0000"));
  ASSERT_EQ(del.size(), 36u);
  EXPECT_EQ(vkt::LoadBE32(&del[0]), 1u);
  EXPECT_EQ(vkt::LoadBE32(&del[32]), 5u);
}

// A directory of about `length` characters under base (components of at
// most 200 characters).
std::string DeepDir(const std::string& base, size_t length) {
  std::string d = base;
  if (mkdir(d.c_str(), 0777) != 0 && errno != EEXIST) return "";
  while (d.size() < length) {
    size_t n = std::min<size_t>(200, length - d.size() - 1);
    if (n == 0) break;
    d += "/" + std::string(n, 'd');
    if (mkdir(d.c_str(), 0777) != 0 && errno != EEXIST) return "";
  }
  return d;
}

// Mended: names are built into bounded buffers; a name that does not fit is
// refused with retcode 35, never cut or overrun.
TEST(Creation, LongNamesAreRefusedNotOverrun) {
  TempDir dir;
  struct Row {
    size_t dir_len, name_len, work_len;
    // 0 built, 35 a name does not fit (also an index name that leaves no
    // room in one component for its lock file, "NAME.vktlock")
    int rc;
  } rows[] = {{2040, 6, 100, 0},  {2045, 1, 100, 0},     {1500, 546, 100, 35},
              {100, 8, 2047, 0},  {600, 1446, 1000, 35}, {100, 250, 2047, 35}};
  for (const Row& r : rows) {
    std::string out = DeepDir(dir.Path("o"), r.dir_len);
    std::string work = DeepDir(dir.Path("w"), r.work_len);
    ASSERT_FALSE(out.empty());
    ASSERT_FALSE(work.empty());
    std::string name(r.name_len, 'N');
    std::vector<std::string> before = Tree(out);
    SysParm sys{};
    sys.displaylog = 'N';
    IndexParm p = TextParm();
    CreateWork* h = nullptr;
    int maxdoc = 0;
    ApiStatus st{};
    VKTcreateIndexInit(&h, name.c_str(), out.c_str(), work.c_str(), 'N', 'B', &p, &sys, &maxdoc,
                       &st);
    if (st.retcode == 0) {
      char text[] = "ab";
      int startpos = 0;
      VKTcreateIndexOneDoc(h, text, 2, 1, &startpos, nullptr, &st);
      if (st.retcode == 0) VKTcreateIndexLast(h, &st);
      if (st.retcode == 0) VKTcreateIndexTerm(h, 'G', &st);
    }
    SCOPED_TRACE(std::to_string(out.size()) + " + " + std::to_string(r.name_len) + ", work " +
                 std::to_string(work.size()));
    EXPECT_EQ(st.retcode, r.rc) << st.errcode;
    if (st.retcode != 0) {
      // A name longer than the file system's limit for one component is
      // refused by the directory it would need (retcode 140, ENAMETOOLONG).
      bool refused = st.retcode == 35 || (st.retcode == 140 && st.system_errno == ENAMETOOLONG);
      EXPECT_TRUE(refused) << st.retcode << "/" << st.errcode << " errno " << st.system_errno;
      EXPECT_EQ(Tree(out), before);
    } else {
      EXPECT_TRUE(vkttest::Exists(out + "/" + name + "/Fullmain"));
    }
  }
}

// Mended: an index of no document is a valid, empty index.
TEST(Creation, NoDocumentGivesAnEmptyIndex) {
  TempDir dir;
  BuildResult r = Build(dir.path(), {});
  ASSERT_EQ(r.failed, nullptr) << r.st.retcode << "/" << r.st.errcode;
  EXPECT_EQ(Tree(dir.path()),
            (std::vector<std::string>{"IDX", "IDX/Fullmain", "IDX/Fullmain/vkt.KEY",
                                      "IDX/Fullmain/vkt.KEY/0000", "IDX/Fullmain/vkt.POS",
                                      "IDX/Fullmain/vkt.POS/0000"}));
  std::vector<unsigned char> key = ReadFile(dir.Path("IDX/Fullmain/vkt.KEY/0000"));
  ASSERT_EQ(key.size(), 1296u);
  EXPECT_EQ(vkt::LoadBE32(&key[36]), 0xFFFFFFFFu) << "no document";
  EXPECT_EQ(vkt::LoadBE32(&key[72]), 0u);
  EXPECT_TRUE(ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000")).empty());
}

// A buffer that fills in the middle of a document flushes the earlier
// documents only and moves the current one to the buffer's start.
TEST(Creation, FullBufferFlushesEarlierDocuments) {
  TempDir dir;
  SysParm sys{};
  sys.displaylog = 'N';
  sys.poolsize = 8192;  // 6020 bytes: 250 records
  IndexParm p = TextParm();
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'B', &p, &sys,
                     &maxdoc, &st);
  ASSERT_EQ(st.retcode, 0);
  std::string doc1, doc2;
  for (int i = 0; i < 200; ++i) doc1 += "w ";
  for (int i = 0; i < 100; ++i) doc2 += "v ";
  int startpos = 0;
  VKTcreateIndexOneDoc(h, &doc1[0], static_cast<int>(doc1.size()), 1, &startpos, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  startpos = 0;
  VKTcreateIndexOneDoc(h, &doc2[0], static_cast<int>(doc2.size()), 2, &startpos, nullptr, &st);
  ASSERT_EQ(st.retcode, 0);
  IndexWork* w = h->full;
  // The section may still be being written on the flush thread.
  ASSERT_EQ(vktPattFlushWait(w, &st), 0);
  EXPECT_TRUE(w->levels_used);
  EXPECT_EQ(w->levels[0].in_use, 1);
  EXPECT_EQ(w->levels[0].sections[0].header.doc_count, 1);
  for (const VktPattern* q = w->patt.begin; q < w->patt.cur; ++q) {
    ASSERT_EQ(q->docno, 2) << "document 1 (with its '&') went into the section";
  }
  VKTcreateIndexTerm(h, 'C', &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

// Every system call of a small build fails once in turn: each run ends with
// a filled status, and the directory is as before or holds the committed
// index.
TEST(Creation, FaultSweep) {
  TempDir ref;
  ASSERT_EQ(Build(ref.path(), kTwoDocs).failed, nullptr);
  const std::vector<std::string> committed = Tree(ref.path());
  std::vector<unsigned> calls;
  {
    TempDir dir;
    FaultInjector count(0, 0);
    Build(dir.path(), kTwoDocs);
    calls = FaultInjector::log();
  }
  int runs = 0;
  for (int n : vkttest::SweepPoints(calls, true)) {
    TempDir dir;
    BuildResult r;
    bool fired;
    {
      FaultInjector fault(n, n % 2 == 0 ? EIO : ENOSPC);
      r = Build(dir.path(), kTwoDocs);
      fired = fault.fired();
    }
    ++runs;
    std::vector<std::string> tree = Tree(dir.path());
    if (r.failed != nullptr) {
      EXPECT_NE(r.st.retcode, 0) << "call " << n;
      if (r.st.retcode >= 3 && r.st.retcode <= 10) {
        EXPECT_NE(r.st.errfname1[0], '\0') << "call " << n << " " << r.st.retcode << "/"
                                           << r.st.errcode;
      }
      EXPECT_TRUE(tree.empty()) << "call " << n << " failed in " << r.failed << " "
                                << r.st.retcode << "/" << r.st.errcode << ", left "
                                << (tree.empty() ? "" : tree[0]);
    } else {
      EXPECT_EQ(tree, committed) << "call " << n;
    }
    if (!fired) break;
  }
  EXPECT_GT(runs, 20);
}

// The same over an existing index: it stays as it was, or the new one takes
// its place.
TEST(Creation, FaultSweepOverAnExistingIndex) {
  const std::vector<Doc> next = {{2, "new words"}, {3, "words"}};
  TempDir ref;
  ASSERT_EQ(Build(ref.path(), next).failed, nullptr);
  const std::vector<std::string> committed = Tree(ref.path());
  const std::vector<unsigned char> committed_pos = ReadFile(ref.Path("IDX/Fullmain/vkt.POS/0000"));
  std::vector<unsigned> calls;
  {
    TempDir dir;
    ASSERT_EQ(Build(dir.path(), kTwoDocs).failed, nullptr);
    FaultInjector count(0, 0);
    Build(dir.path(), next);
    calls = FaultInjector::log();
  }
  int runs = 0;
  for (int n : vkttest::SweepPoints(calls, true)) {
    TempDir dir;
    {
      vkttest::NoDiskSync quick;
      ASSERT_EQ(Build(dir.path(), kTwoDocs).failed, nullptr);
    }
    const std::vector<std::string> before = Tree(dir.path());
    const std::vector<unsigned char> before_pos = ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000"));
    BuildResult r;
    bool fired;
    {
      FaultInjector fault(n, EIO);
      r = Build(dir.path(), next);
      fired = fault.fired();
    }
    ++runs;
    std::vector<std::string> tree = Tree(dir.path());
    if (r.failed == nullptr) {
      // Committed. A failure while removing the retired old index (after the
      // commit) may leave it under its temporary "vkt!" name.
      std::vector<std::string> index, rest;
      for (const std::string& e : tree) (e.compare(0, 3, "IDX") == 0 ? index : rest).push_back(e);
      EXPECT_EQ(index, committed) << "call " << n;
      for (const std::string& e : rest) EXPECT_EQ(e.compare(0, 4, "vkt!"), 0) << "call " << n;
      EXPECT_EQ(ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000")), committed_pos) << "call " << n;
    } else {
      EXPECT_NE(r.st.retcode, 0);
      EXPECT_EQ(tree, before) << "call " << n << " failed in " << r.failed << " "
                              << r.st.retcode << "/" << r.st.errcode;
      EXPECT_EQ(ReadFile(dir.Path("IDX/Fullmain/vkt.POS/0000")), before_pos) << "call " << n;
    }
    if (!fired) break;
  }
  EXPECT_GT(runs, 20);
}

}  // namespace
