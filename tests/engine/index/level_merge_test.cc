// The level merge and the X-index through whole creations and through
// merges set up by hand: a small pattern buffer gives the bytes of one big
// section, block-format parts (rewritten and written in place), additions
// beside a supplementary part (batch and online), deleted documents left
// out, the document ranges, the X-index of one word, and a fault sweep over
// a build of many sections.
#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/index/index_work.h"
#include "engine/index/level_merge.h"
#include "engine/index/level_table.h"
#include "engine/index/pattern_buffer.h"
#include "engine/index/section_writer.h"
#include "engine/index/x_index.h"
#include "os/byte_order.h"
#include "engine/text/code_page.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/search/search_parts.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/part_content.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildOutcome;
using vkttest::BuildOptions;
using vkttest::BuildTextIndex;
using vkttest::TextDoc;
using vkttest::Exists;
using vkttest::ListDir;
using vkttest::ReadFile;
using vkttest::ReadPart;
using vkttest::TempDir;

constexpr unsigned kCorpusSeed = 11;

// About n documents of 3 to 9 made-up words from a vocabulary of 3000;
// every 50th document also carries a long word (40 to 130 letters, so
// keys of many entries and words cut at 128 units).
std::vector<TextDoc> Corpus(int n, int first = 0, unsigned seed = kCorpusSeed) {
  std::mt19937 rng(seed);
  static const char* kSyl[] = {"ka", "to", "ri",  "mu",  "sen", "lo", "va", "ne",
                               "qui", "dor", "pel", "mas", "ti", "ru", "bo", "zan"};
  auto pick = [&rng](int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  };
  std::vector<std::string> words;
  for (int i = 0; i < 3000; ++i) {
    std::string w;
    for (int s = pick(1, 3); s > 0; --s) w += kSyl[pick(0, 15)];
    words.push_back(w);
  }
  std::vector<TextDoc> docs;
  for (int d = 0; d < n; ++d) {
    std::string text;
    for (int k = pick(3, 9); k > 0; --k) {
      if (!text.empty()) text += ' ';
      text += words[static_cast<size_t>(pick(0, 2999))];
    }
    if (d % 50 == 7) text += " " + std::string(static_cast<size_t>(pick(40, 130)), 'x') + "yz";
    docs.push_back({first + d, text});
  }
  return docs;
}

// A text index IDX in dir; opts.parm starts as TextIndexParm().
BuildOutcome Build(const std::string& dir, const BuildOptions& opts, const std::vector<TextDoc>& docs) {
  return BuildTextIndex(dir, "IDX", docs, opts);
}

BuildOptions Options() {
  BuildOptions s;
  s.parm = vkttest::TextIndexParm();
  return s;
}

std::string Status(const BuildOutcome& r) {
  return std::string(r.failed != nullptr ? r.failed : "ok") + " " + std::to_string(r.st.retcode) +
         "/" + std::to_string(r.st.errcode) + " " + r.st.errfname1;
}

// The key file's bytes without its time stamp (header bytes 88-91).
std::vector<unsigned char> WithoutTime(std::vector<unsigned char> key) {
  if (key.size() >= 92) std::memset(&key[88], 0, 4);
  return key;
}

void ExpectSameFiles(const std::string& a, const std::string& b, const char* part) {
  for (const char* f : {"vkt.POS", "vkt.QOS"}) {
    std::string name = std::string("IDX/") + part + "/" + f + "/0000";
    EXPECT_EQ(ReadFile(a + "/" + name), ReadFile(b + "/" + name)) << name;
  }
  for (const char* f : {"vkt.KEY", "vkt.LEY"}) {
    std::string name = std::string("IDX/") + part + "/" + f + "/0000";
    std::vector<unsigned char> x = ReadFile(a + "/" + name), y = ReadFile(b + "/" + name);
    ASSERT_EQ(x.size(), y.size()) << name;
    EXPECT_TRUE(WithoutTime(x) == WithoutTime(y)) << name << " differs beyond its time stamp";
  }
}

// VKTverifyIndex of the text sub-index with its report.
struct Verified {
  ApiStatus st{};
  VerifyInfo info{};
  std::vector<int32_t> docs;
};
Verified Verify(const std::string& dir, const std::string& report) {
  Verified v;
  VKTverifyIndex("IDX", dir.c_str(), report.c_str(), VKT_VERIFY_FULL | VKT_VERIFY_SILENT, &v.info,
                 &v.st);
  std::vector<unsigned char> bytes = ReadFile(report);
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    int32_t d;
    std::memcpy(&d, &bytes[i], 4);
    v.docs.push_back(d);
  }
  return v;
}

std::vector<int32_t> Numbers(int first, int last, const std::vector<int>& without = {}) {
  std::vector<int32_t> out;
  for (int d = first; d <= last; ++d) {
    bool gone = false;
    for (int w : without) gone = gone || w == d;
    if (!gone) out.push_back(d);
  }
  return out;
}

// A 20,000-document corpus built with small pattern buffers (sections
// merged level by level, through windows of their own or carved from the
// buffer; or, at 64 KB, the merges beside the flushes and the last sections
// of level 0 taken into the last merge, level 0 merged early when the part
// has no block threshold) gives the posting
// files of the same corpus built in one section of a 128 MB buffer; its key
// files differ only in their time stamps. The display log shows the level
// merges and the work directory stays empty.
TEST(LevelMerge, SmallBuffersGiveTheFilesOfOneSection) {
  std::cout << "corpus seed " << kCorpusSeed << "\n";
  const std::vector<TextDoc> docs = Corpus(20000);
  // References of one section, with the default block threshold and with
  // none (without one level 0 merges early).
  TempDir ref, ref_unblocked;
  for (TempDir* r : {&ref, &ref_unblocked}) {
    BuildOptions one = Options();
    std::string one_dir = r->path();
    one.pool = 134217728;
    if (r == &ref_unblocked) one.parm.block_threshold = 0;
    ASSERT_EQ(Status(Build(one_dir, one, docs)), "ok 0/0 ");
  }
  const int kUnblocked = -65536;  // pool 65536, block threshold 0
  for (int pool : {8192, 65536, kUnblocked, 1048576}) {
    SCOPED_TRACE("pool " + std::to_string(pool));
    TempDir dir, work;
    BuildOptions opts = Options();
    std::string index_dir = dir.path();
    opts.wrkdir = work.path();
    opts.pool = pool == kUnblocked ? 65536 : pool;
    if (pool == kUnblocked) opts.parm.block_threshold = 0;
    opts.display = pool == 8192 ? 'D' : 'N';
    testing::internal::CaptureStdout();
    BuildOutcome r = Build(index_dir, opts, docs);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(Status(r), "ok 0/0 ");
    ExpectSameFiles((pool == kUnblocked ? ref_unblocked : ref).path(), dir.path(), "Fullmain");
    EXPECT_TRUE(ListDir(work.path()).empty());
    if (pool != 8192) {
      EXPECT_EQ(log, "") << "display log N prints nothing";
    }
    if (pool == 8192) {
      EXPECT_NE(log.find(" Level 1 Merge start  60 sections ... \n"), std::string::npos);
      EXPECT_NE(log.find(" Level 2 Merge start "), std::string::npos);
      EXPECT_NE(log.find("          100%"), std::string::npos);
      EXPECT_NE(log.find("  0% \r"), std::string::npos);
      // The verification of the merged index: every document, ascending.
      Verified v = Verify(dir.path(), work.Path("docs"));
      EXPECT_EQ(v.st.retcode, 0) << v.st.errcode;
      EXPECT_EQ(v.info.main_count, 20000);
      EXPECT_EQ(v.docs, Numbers(0, 19999));
      // Without its X-index the index no longer verifies.
      vkttest::RemoveTree(dir.Path("IDX/Fullmain/vkt.LEY"));
      v = Verify(dir.path(), work.Path("docs"));
      EXPECT_EQ(v.st.retcode, 16);
      EXPECT_EQ(v.st.errcode, 430);
    }
  }
}

// Whether the full buffer is flushed on the flush thread (while the next
// documents fill the other buffer) or in the caller, a build writes the same
// files: every file of the index directory, byte for byte, the key files'
// time stamps aside; and a failure of a flush on the flush thread reaches
// the caller with the status of the same failure in the caller.
struct BackgroundFlushOff {
  BackgroundFlushOff() { vktSetBackgroundFlush(false); }
  ~BackgroundFlushOff() { vktSetBackgroundFlush(true); }
};

// Level merges in the flushes that fill their level, not beside them.
struct LevelMergeThreadOff {
  LevelMergeThreadOff() { vktSetLevelMergeThread(false); }
  ~LevelMergeThreadOff() { vktSetLevelMergeThread(true); }
};

// Builds docs into dir with the level merges (and the X-index) in line.
void BuildInLine(const std::string& dir, const BuildOptions& opts,
                 const std::vector<TextDoc>& docs) {
  LevelMergeThreadOff in_order;
  ASSERT_EQ(Status(Build(dir, opts, docs)), "ok 0/0 ");
}

std::map<std::string, std::vector<unsigned char>> IndexFiles(const std::string& dir) {
  std::map<std::string, std::vector<unsigned char>> files = vkttest::Snapshot(dir);
  for (auto& [name, bytes] : files) {
    bool key_file = name.find("vkt.KEY/") != std::string::npos ||
                    name.find("vkt.LEY/") != std::string::npos;
    if (key_file) bytes = WithoutTime(bytes);
  }
  return files;
}

// Every file of two index directories the same, the key files' time stamps
// aside.
void ExpectSameIndexFiles(const std::string& a_dir, const std::string& b_dir) {
  auto a = IndexFiles(a_dir), b = IndexFiles(b_dir);
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a.size(), b.size());
  for (const auto& [name, bytes] : a) {
    auto other = b.find(name);
    ASSERT_NE(other, b.end()) << name;
    EXPECT_TRUE(bytes == other->second) << name << " differs beyond its time stamp";
  }
}

// A build whose level 0 fills (its merge of 60 sections starting beside
// the flushes) one section before the text ends: the session's end stops
// that merge and the last merge takes its inputs beside the last section.
// The files are those of one section, the work directory stays empty. (A
// test hook holds the merge before its first key, so that it has only
// begun at the end whatever the machine's speed. The X-index built beside
// the last merge may stop an early merge of its own at its end, or not
// begin one, by timing: only the part's merges are counted.)
TEST(LevelMerge, AMergeStoppedAtTheEndGivesTheFilesOfOneSection) {
  const int kDocs = 10900;
  const std::vector<TextDoc> docs = Corpus(kDocs);
  TempDir ref;
  BuildOptions one = Options();
  one.pool = 134217728;
  ASSERT_EQ(Status(Build(ref.path(), one, docs)), "ok 0/0 ");
  const int stopped_before = vktLevelMergesStopped(false);
  vktHoldStoppableMerges(true);
  TempDir dir, work;
  BuildOptions opts = Options();
  opts.pool = 65536;
  opts.wrkdir = work.path();
  const std::string status = Status(Build(dir.path(), opts, docs));
  vktHoldStoppableMerges(false);
  ASSERT_EQ(status, "ok 0/0 ");
  EXPECT_EQ(vktLevelMergesStopped(false), stopped_before + 1);
  ExpectSameFiles(ref.path(), dir.path(), "Fullmain");
  EXPECT_TRUE(IndexFiles(ref.path()) == IndexFiles(dir.path()));
  EXPECT_TRUE(ListDir(work.path()).empty());
}

TEST(LevelMerge, BackgroundFlushWritesTheFilesOfAFlushInTheCaller) {
  const std::vector<TextDoc> docs = Corpus(20000);
  // Many sections of a small buffer (level merges on the flush thread) and
  // a few of a larger one; text alone and text with items.
  for (int pool : {8192, 262144}) {
    SCOPED_TRACE("pool " + std::to_string(pool));
    BuildOptions opts = Options();
    opts.pool = pool;
    TempDir caller, background;
    {
      BackgroundFlushOff off;
      ASSERT_EQ(Status(Build(caller.path(), opts, docs)), "ok 0/0 ");
    }
    ASSERT_EQ(Status(Build(background.path(), opts, docs)), "ok 0/0 ");
    ExpectSameIndexFiles(caller.path(), background.path());
  }
  // Writes failing from the 40th, 400th or the 40th before the last on
  // (inside a flush, a level merge, the last merge), on the flush thread or
  // in the caller: the same status, the build given up, the work directory
  // emptied. The level merges run in their flushes here: beside them, which
  // of the failing writes of a merge and of the flushes comes first is a
  // matter of timing (the test below).
  LevelMergeThreadOff in_order;
  int writes = 0;
  {
    BuildOptions opts = Options();
    opts.pool = 8192;
    TempDir dir;
    vkttest::FaultInjector count(0, 0, vkttest::kFaultWrite);
    ASSERT_EQ(Status(Build(dir.path(), opts, docs)), "ok 0/0 ");
    writes = count.count();
  }
  ASSERT_GT(writes, 1000);
  for (int n : {40, 400, writes - 40}) {
    SCOPED_TRACE("write " + std::to_string(n));
    BuildOptions opts = Options();
    opts.pool = 8192;
    std::string seen[2];
    for (int background = 0; background < 2; ++background) {
      TempDir dir, work;
      opts.wrkdir = work.path();
      std::unique_ptr<BackgroundFlushOff> off;
      if (background == 0) off.reset(new BackgroundFlushOff);
      vkttest::FaultInjector fault(n, ENOSPC, vkttest::kFaultWrite, true);
      BuildOutcome r = Build(dir.path(), opts, docs);
      EXPECT_TRUE(fault.fired());
      EXPECT_NE(r.failed, nullptr);
      EXPECT_TRUE(ListDir(work.path()).empty());
      // The work file's name, without the directory and the temporary
      // index name of the build.
      std::string name = r.st.errfname1;
      bool in_work = name.rfind(work.path(), 0) == 0;
      name = (in_work ? "work file " : "other file ") + name.substr(name.rfind('.') + 1);
      seen[background] = std::to_string(r.st.retcode) + "/" + std::to_string(r.st.errcode) +
                         " errno " + std::to_string(r.st.system_errno) + " " + name;
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0].find("work file"), std::string::npos) << seen[0];
  }
}

// Sections from a room sized by the input or from the whole buffer: the
// same files, key files' time stamps aside. Rows: the default pool of a
// part that may take the block format (its rooms' sections end with the
// whole buffer's) and of one that may not (any sections), a pool whose
// whole-buffer sections fill level 0 within the build (merged into level 1
// where the whole buffer's 60 sections would be, the whole buffer used from
// there on), and a block threshold near the part's size (its sections as
// the pool makes them, so that its block-format decision stays). The
// display log shows the sections written.
struct SizedRoomOff {
  SizedRoomOff() { vktSetSizedRoom(false); }
  ~SizedRoomOff() { vktSetSizedRoom(true); }
};

// The last document of each section the display log shows written.
std::vector<long> FlushedDocs(const std::string& log) {
  std::vector<long> docs;
  const std::string tag = " Flush <DOC :";
  for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
    docs.push_back(std::strtol(log.c_str() + at + tag.size(), nullptr, 10));
  }
  return docs;
}

TEST(LevelMerge, SectionsOfARoomSizedByTheInputGiveTheFilesOfTheWholeBuffer) {
  struct Row {
    int docs, pool, threshold;
    bool more_sections;  // the sized room writes more sections
    bool level_filled;   // level 0 of the whole buffer's sections fills
  } rows[] = {{60000, 0, -1, true, false},
              {60000, 0, 0, true, false},
              {380000, 2200000, -1, true, true},
              {60000, 0, 5, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE("docs " + std::to_string(r.docs) + " pool " + std::to_string(r.pool) +
                 " block threshold " + std::to_string(r.threshold));
    const std::vector<TextDoc> docs = Corpus(r.docs);
    BuildOptions opts = Options();
    opts.pool = r.pool;
    opts.parm.block_threshold = static_cast<int16_t>(r.threshold);
    opts.display = 'D';
    TempDir whole, sized, work;
    std::string whole_log, sized_log;
    {
      SizedRoomOff off;
      testing::internal::CaptureStdout();
      BuildOutcome b = Build(whole.path(), opts, docs);
      whole_log = testing::internal::GetCapturedStdout();
      ASSERT_EQ(Status(b), "ok 0/0 ");
    }
    opts.wrkdir = work.path();
    testing::internal::CaptureStdout();
    BuildOutcome b = Build(sized.path(), opts, docs);
    sized_log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(Status(b), "ok 0/0 ");
    EXPECT_EQ(whole_log.find(" Level 1 Merge start  60 sections") != std::string::npos,
              r.level_filled);
    const std::vector<long> w = FlushedDocs(whole_log), z = FlushedDocs(sized_log);
    EXPECT_EQ(z.size() > w.size(), r.more_sections) << z.size() << " against " << w.size();
    if (r.threshold != 0) {
      // Where the part may take the block format, every section of the
      // whole buffer ends where one of the room's does.
      for (long d : w) EXPECT_NE(std::find(z.begin(), z.end(), d), z.end()) << d;
    }
    ExpectSameIndexFiles(whole.path(), sized.path());
    EXPECT_TRUE(ListDir(work.path()).empty());
  }
}

// A level merge on its own thread that fails while the flushes go on:
// one read failing anywhere in a build of many level merges (a sample of
// the reads, each a run of its own; a merge reads its postings on the
// thread that writes its keys) gives the build up with its status,
// removes every work file and commits nothing; some of the failures are
// those of merges beside the flushes (reading a full level under its second
// name). A build that meets no fault, or one it does without, has the files
// of a build with the merges in line.
TEST(LevelMerge, AFailingMergeBesideTheFlushesReachesTheCaller) {
  const std::vector<TextDoc> docs = Corpus(20000);
  BuildOptions opts = Options();
  opts.pool = 8192;
  TempDir ref;
  ASSERT_NO_FATAL_FAILURE(BuildInLine(ref.path(), opts, docs));
  int reads = 0;
  {
    TempDir dir, work;
    opts.wrkdir = work.path();
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    ASSERT_EQ(Status(Build(dir.path(), opts, docs)), "ok 0/0 ");
    reads = count.count();
    auto a = IndexFiles(ref.path()), b = IndexFiles(dir.path());
    EXPECT_TRUE(a == b) << "the files of the merges in line";
  }
  ASSERT_GT(reads, 100);
  int beside = 0;
  for (int n = 1; n <= reads; n += reads / 40) {
    SCOPED_TRACE("read " + std::to_string(n));
    TempDir dir, work;
    opts.wrkdir = work.path();
    BuildOutcome r;
    {
      vkttest::FaultInjector fault(n, EIO, vkttest::kFaultRead);
      r = Build(dir.path(), opts, docs);
      if (!fault.fired()) continue;
    }
    if (r.failed == nullptr) {
      // A read whose failure the build does without.
      EXPECT_TRUE(IndexFiles(ref.path()) == IndexFiles(dir.path()));
      continue;
    }
    EXPECT_NE(r.st.retcode, 0);
    const std::string name = r.st.errfname1;
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "K98" || ext == "P98") ++beside;
    EXPECT_TRUE(ListDir(work.path()).empty()) << Status(r);
    EXPECT_TRUE(ListDir(dir.path()).empty()) << "nothing committed: " << Status(r);
  }
  EXPECT_GT(beside, 0);
}

// The X-index built beside the last merge, on a thread of its own: writes
// failing anywhere in the last part of a build (a sample, each a run of its
// own) give the build up with the failure's status, leave the work
// directory empty and commit nothing; some of them are the X-index's own
// writes (its work files, letter pair 1, or its files in the index
// directory). A build without a fault has the files of one whose X-index
// is built after the merge (the level merges in line).
TEST(LevelMerge, AFailingXIndexBesideTheLastMergeReachesTheCaller) {
  const std::vector<TextDoc> docs = Corpus(20000);
  BuildOptions opts = Options();
  opts.pool = 65536;
  TempDir ref;
  ASSERT_NO_FATAL_FAILURE(BuildInLine(ref.path(), opts, docs));
  int writes = 0;
  {
    TempDir dir;
    vkttest::FaultInjector count(0, 0, vkttest::kFaultWrite);
    ASSERT_EQ(Status(Build(dir.path(), opts, docs)), "ok 0/0 ");
    writes = count.count();
    EXPECT_TRUE(IndexFiles(ref.path()) == IndexFiles(dir.path()));
  }
  ASSERT_GT(writes, 200);
  int in_x = 0;
  const int from = writes - writes / 4;
  for (int n = from; n <= writes; n += (writes - from) / 24 + 1) {
    SCOPED_TRACE("write " + std::to_string(n));
    TempDir dir, work;
    opts.wrkdir = work.path();
    BuildOutcome r;
    {
      vkttest::FaultInjector fault(n, ENOSPC, vkttest::kFaultWrite, true);
      r = Build(dir.path(), opts, docs);
      if (!fault.fired()) continue;
    }
    ASSERT_NE(r.failed, nullptr);
    EXPECT_NE(r.st.retcode, 0);
    const std::string name = r.st.errfname1;
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "LEY" || ext == "QOS" || ext.rfind("L", 0) == 0 || ext.rfind("Q", 0) == 0 ||
        name.find("vkt.LEY") != std::string::npos || name.find("vkt.QOS") != std::string::npos) {
      ++in_x;
    }
    EXPECT_TRUE(ListDir(work.path()).empty()) << Status(r);
    EXPECT_TRUE(ListDir(dir.path()).empty()) << "nothing committed: " << Status(r);
  }
  EXPECT_GT(in_x, 0);
}

// Block-format parts above the block threshold: built from many sections
// and from one, they verify, open for a search, and hold what the
// sequential part holds.
TEST(LevelMerge, BlockFormatParts) {
  const std::vector<TextDoc> docs = Corpus(2000);
  TempDir seq;
  BuildOptions plain = Options();
  std::string plain_dir = seq.path();
  plain.parm.block_threshold = 0;
  ASSERT_EQ(Status(Build(plain_dir, plain, docs)), "ok 0/0 ");
  vkttest::PartRead want = ReadPart(seq.path(), "IDX", 0);
  ASSERT_EQ(want.st.retcode, 0);
  for (int pool : {8192, 0}) {
    SCOPED_TRACE("pool " + std::to_string(pool));
    TempDir dir;
    BuildOptions opts = Options();
    std::string index_dir = dir.path();
    opts.pool = pool;
    opts.parm.block_threshold = 1;  // every part reaches it
    ASSERT_EQ(Status(Build(index_dir, opts, docs)), "ok 0/0 ");
    for (const char* f : {"IDX/vkt.PSB", "IDX/vkt.PND", "IDX/vkt.PLF", "IDX/Fullmain/vkt.PSC",
                          "IDX/Fullmain/vkt.KEY", "IDX/Fullmain/vkt.LEY"}) {
      EXPECT_TRUE(Exists(dir.Path(f))) << f;
    }
    EXPECT_FALSE(Exists(dir.Path("IDX/Fullmain/vkt.POS")));
    std::vector<unsigned char> key = ReadFile(dir.Path("IDX/Fullmain/vkt.KEY/0000"));
    ASSERT_GT(key.size(), 103u);
    EXPECT_EQ(key[102], 1) << "block format in the header";
    std::vector<unsigned char> xkey = ReadFile(dir.Path("IDX/Fullmain/vkt.LEY/0000"));
    ASSERT_GT(xkey.size(), 103u);
    EXPECT_EQ(xkey[102], 0) << "the X-index stays sequential";
    Verified v = Verify(dir.path(), dir.Path("docs"));
    EXPECT_EQ(v.st.retcode, 0) << v.st.errcode;
    EXPECT_EQ(v.docs, Numbers(0, 1999));
    vkttest::PartRead got = ReadPart(dir.path(), "IDX", 0);
    ASSERT_EQ(got.st.retcode, 0) << got.st.errcode;
    EXPECT_TRUE(got.content == want.content);
    EXPECT_TRUE(ReadPart(dir.path(), "IDX", 0, 1).content == ReadPart(seq.path(), "IDX", 0, 1).content);
    std::unique_ptr<SearchParts> sp(new SearchParts());
    ApiStatus st{};
    EXPECT_EQ(vktOpenSearchParts(sp.get(), "IDX", dir.path().c_str(), "KPLQ", "Full", &sp->full,
                                 &st),
              0)
        << st.retcode << "/" << st.errcode;
    EXPECT_EQ(sp->full.parts[kVktSearchMain].header.block_flags, 1);
    vktFreeSearchParts(sp.get());
  }
}

// Additions beside a supplementary part: the batch path merges the old
// supplementary part with the new sections and builds the X-index anew; the
// online path merges the new documents into a work part first and then
// both parts and their X-indexes with document ranges. Both give the same
// files; the work directory stays empty.
TEST(LevelMerge, AdditionsBatchAndOnline) {
  const std::vector<TextDoc> all = Corpus(6000);
  const std::vector<TextDoc> p1(all.begin(), all.begin() + 1500);
  const std::vector<TextDoc> p2(all.begin() + 1500, all.begin() + 3500);
  const std::vector<TextDoc> p3(all.begin() + 3500, all.end());
  TempDir batch, online;
  for (TempDir* d : {&batch, &online}) {
    TempDir work;
    BuildOptions opts = Options();
    std::string index_dir = d->path();
    opts.wrkdir = work.path();
    opts.pool = 8192;
    ASSERT_EQ(Status(Build(index_dir, opts, p1)), "ok 0/0 ");
    opts.operation = 'A';
    opts.batchonline = d == &online ? 'O' : 'B';
    opts.doc_type = 0;
    ASSERT_EQ(Status(Build(index_dir, opts, p2)), "ok 0/0 ");
    BuildOutcome r = Build(index_dir, opts, p3);
    ASSERT_EQ(Status(r), "ok 0/0 ");
    EXPECT_EQ(r.currmaxdoc, 3499);
    EXPECT_TRUE(ListDir(work.path()).empty());
    Verified v = Verify(d->path(), d->Path("docs"));
    EXPECT_EQ(v.st.retcode, 0) << v.st.errcode;
    EXPECT_EQ(v.info.supp_first, 1500);
    EXPECT_EQ(v.info.supp_last, 5999);
  }
  for (const char* f : {"vkt.POS", "vkt.QOS"}) {
    std::string name = std::string("IDX/Fullsupp/") + f + "/0000";
    EXPECT_EQ(ReadFile(batch.Path(name)), ReadFile(online.Path(name))) << name;
  }
  EXPECT_EQ(ReadPart(batch.path(), "IDX", 1, 1).entries,
            ReadPart(online.path(), "IDX", 1, 1).entries);
}

// An addition that deletes documents of the old supplementary part: the
// merge leaves them out of every posting of the new one.
TEST(LevelMerge, DeletedDocumentsAreLeftOut) {
  const std::vector<TextDoc> all = Corpus(900);
  TempDir dir;
  BuildOptions opts = Options();
  std::string index_dir = dir.path();
  opts.pool = 8192;
  ASSERT_EQ(Status(Build(index_dir, opts, {all.begin(), all.begin() + 300})), "ok 0/0 ");
  opts.operation = 'A';
  opts.doc_type = 0;
  ASSERT_EQ(Status(Build(index_dir, opts, {all.begin() + 300, all.begin() + 600})), "ok 0/0 ");
  opts.deletes = {301, 450, 599, 10};
  ASSERT_EQ(Status(Build(index_dir, opts, {all.begin() + 600, all.end()})), "ok 0/0 ");
  vkttest::PartRead supp = ReadPart(dir.path(), "IDX", 1);
  ASSERT_EQ(supp.st.retcode, 0);
  size_t lists = 0;
  for (const auto& key : supp.content) {
    for (int gone : {301, 450, 599}) EXPECT_EQ(key.second.count(gone), 0u) << key.first;
    ++lists;
  }
  EXPECT_GT(lists, 100u);
  Verified v = Verify(dir.path(), dir.Path("docs"));
  EXPECT_EQ(v.st.retcode, 0) << v.st.errcode;
  EXPECT_EQ(v.docs, Numbers(0, 899, {10, 301, 450, 599}));
  EXPECT_FALSE(Exists(dir.Path("IDX/Fulldel/Supp.DEL"))) << "applied by the merge";
}

// The X-index of a one-document index "a": framed by the start unit (0x11,
// 0) and the end unit (0x12, 0), the word "a" (41 02, folded 41 03) gives
// the windows at position 1 and 2, its own units at 2 and the end mark
// (marker 0) at 3. An index of digits only with word rule 0 has no words
// and no X-index files.
TEST(XIndex, OneWordAndNoWords) {
  TempDir dir;
  BuildOptions opts = Options();
  std::string index_dir = dir.path();
  ASSERT_EQ(Status(Build(index_dir, opts, {{1, "a"}})), "ok 0/0 ");
  EXPECT_EQ(ReadPart(dir.path(), "IDX", 0, 1).entries,
            (std::vector<std::string>{"m0 | 0 1", "F:110041021200 | 0 1", "F:110041031200 | 0 1",
                                      "F:4102 | 0 1", "F:41021200 | 0 1", "F:4103 | 0 1",
                                      "F:41031200 | 0 1"}));
  vkttest::PartRead x = ReadPart(dir.path(), "IDX", 0, 1);
  ASSERT_EQ(x.content.size(), 7u);
  const int32_t positions[] = {3, 1, 1, 2, 2, 2, 2};
  for (size_t i = 0; i < 7; ++i) {
    EXPECT_EQ(vkttest::PostingsText(x.content[i].second),
              "0:" + std::to_string(positions[i]))
        << x.content[i].first;
  }
  std::vector<unsigned char> xkey = ReadFile(dir.Path("IDX/Fullmain/vkt.LEY/0000"));
  ASSERT_GE(xkey.size(), 1296u);
  EXPECT_EQ(vkt::LoadBE16(&xkey[4]), 3) << "n-gram length";
  EXPECT_EQ(vkt::LoadBE16(&xkey[6]), 2) << "unit width";
  EXPECT_EQ(vkt::LoadBE16(&xkey[30]), 0) << "X n-gram length";
  EXPECT_EQ(vkt::LoadBE32(&xkey[56]), 0u) << "no variable keys";

  for (int rule : {0, 1}) {
    TempDir d;
    BuildOptions digits = Options();
    std::string digits_dir = d.path();
    digits.parm.word_rule = static_cast<uint8_t>(rule);
    ASSERT_EQ(Status(Build(digits_dir, digits, {{1, "123 4567"}, {2, "89"}})), "ok 0/0 ");
    EXPECT_EQ(Exists(d.Path("IDX/Fullmain/vkt.LEY")), rule == 1) << "word rule " << rule;
    EXPECT_EQ(Exists(d.Path("IDX/Fullmain/vkt.QOS")), rule == 1) << "word rule " << rule;
    EXPECT_EQ(Verify(d.path(), d.Path("docs")).st.retcode, 0);
  }
}

// The windows of every length (X n-gram length 1 to 3), with and without
// the fold, of words of letters in both cases and of digits (word rule 1):
// X-indexes built in 8 KB buffers, where the windows of many words do not
// fit the rest of the buffer and are added one by one, have the files of
// those built in a buffer that takes every word's windows at once.
TEST(XIndex, WindowsOfEveryLengthInSmallAndLargeBuffers) {
  std::vector<TextDoc> docs;
  for (int d = 0; d < 300; ++d) {
    std::string text;
    for (int k = 0; k < 6; ++k) {
      const int len = 1 + (d * 7 + k * 13) % 90;
      for (int c = 0; c < len; ++c) {
        const int v = c * 5 + d + k;
        text += static_cast<char>(v % 4 == 0 ? 'A' + v % 26 : v % 4 == 1 ? '0' + v % 10 : 'a' + v % 26);
      }
      text += ' ';
    }
    docs.push_back({d + 1, text});
  }
  for (int n : {1, 2, 3}) {
    for (int disable : {0, 1}) {
      for (int rule : {0, 1}) {
        SCOPED_TRACE("x n-gram length " + std::to_string(n) + " disable " +
                     std::to_string(disable) + " word rule " + std::to_string(rule));
        TempDir large, small;
        for (TempDir* dir : {&large, &small}) {
          BuildOptions opts = Options();
          std::string index_dir = dir->path();
          opts.parm.x_ngram_length = static_cast<uint8_t>(n);
          opts.parm.disable = static_cast<uint8_t>(disable);
          opts.parm.word_rule = static_cast<uint8_t>(rule);
          opts.pool = dir == &small ? 8192 : 16777216;
          ASSERT_EQ(Status(Build(index_dir, opts, docs)), "ok 0/0 ");
        }
        ExpectSameFiles(large.path(), small.path(), "Fullmain");
      }
    }
  }
}

// ---- Merges set up by hand, as the index merge sets them up ----------------

// A work record whose level 0 holds the main and the supplementary part of
// IDX in dir (both kept, with their deleted-document lists), a 3 MB pattern
// buffer (or none) lent as window space, and the new main part as target.
struct HandMerge {
  std::unique_ptr<IndexWork> w{new IndexWork()};
  std::vector<unsigned char> buffer;
  FileSet target{};
  FileSet x[3]{};  // X-indexes: main, supp, new main
  DocRangeList ranges[2]{};
  int sections = 0;

  HandMerge(const std::string& dir, bool pattern_buffer, bool with_supp = true) {
    ApiStatus st{};
    w->subname = "Full";
    w->displaylog = 'N';
    w->class_is_fn = vktClassByteIs;
    w->set_class_fn = vktSetClassByte;
    w->levels = static_cast<VktLevel*>(std::calloc(1, sizeof(VktLevel)));
    w->levels_alloc = w->levels_in_use = 1;
    w->levels[0].capacity = 2;
    w->levels[0].sections = vktNewSections(2);
    if (pattern_buffer) {
      buffer.resize(0x300000);
      w->patt.begin = w->patt.cur = reinterpret_cast<VktPattern*>(buffer.data());
      w->patt.end = reinterpret_cast<VktPattern*>(buffer.data() + buffer.size());
    }
    for (int part = 0; part < (with_supp ? 2 : 1); ++part) {
      SectionInfo& s = w->levels[0].sections[part];
      vktInitFileSet(&s.fs, "IDX", dir.c_str(), static_cast<char>(part), 0, "KPLQ", "Full", &st);
      s.fs.flags |= kVktSetHeaderUnread;
      s.kept = kVktSectionKept;
      vktCheckIndexFiles(&s.fs, &s.header, &st);
      s.fs.del_list = vktOpenDelList(&s.fs, 0, &st);
      vktInitFileSet(&x[part], "IDX", dir.c_str(), static_cast<char>(part), 1, "KPLQ", "Full", &st);
      ++sections;
    }
    w->levels[0].in_use = static_cast<uint16_t>(sections);
    w->levels[0].owner = sections;
    vktInitFileSet(&target, "IDX", dir.c_str(), 0, 0, "KPLQ", "Full", &st);
    target.part_kind = kVktPartNewMain;
    target.flags |= kVktSetBlockAllowed;
    vktInitFileSet(&x[2], "IDX", dir.c_str(), 0, 1, "KPLQ", "Full", &st);
    x[2].part_kind = kVktPartNewMain;
    vktEnsureIndexDir(&target, &st);
  }
  ~HandMerge() {
    for (int i = 0; i < 2; ++i) {
      ApiStatus st{};
      vktSaveDelList(w->levels[0].sections[i].fs.del_list, nullptr, &st);
    }
    vktFreeSections(w->levels[0].sections);
    std::free(w->levels);
    vktFreeDocRanges(&ranges[0]);
    vktFreeDocRanges(&ranges[1]);
  }

  // The merge of the parts and of their X-indexes; then the commit: the
  // old parts and lists go, the new main part takes the main part's name.
  ApiStatus Run(char display = 'N') {
    ApiStatus st{};
    vktMergeLevel(w.get(), &target, 0, sections == 2 ? ranges : nullptr, &st);
    if (st.retcode != 0) return st;
    if (sections == 2) {
      vktMergeXIndex(&x[0], &x[1], ranges, &x[2], display, vktClassByteIs, &st);
    } else {
      vktCopyIndexFiles(&x[0], &x[2], &st);
    }
    if (st.retcode != 0) return st;
    FileSet old[2];
    for (int part = 0; part < 2; ++part) {
      old[part] = w->levels[0].sections[part].fs;
      old[part].part_kind = part == 0 ? kVktPartOldMain : kVktPartOldSupp;
      old[part].del_list = nullptr;
    }
    FileSet main = w->levels[0].sections[0].fs;
    FileSet supp = main;
    supp.part_kind = kVktPartSupp;
    vktRenamePartDir(&main, &old[0], &st);
    vktRenamePartDir(&supp, &old[1], &st);
    vktRenameDelDir(&main, &old[0], &st);
    vktRenamePartDir(&target, &main, &st);
    vktRenameDelDir(&target, &main, &st);
    for (int part = 0; part < 2; ++part) {
      FileSet old_x = x[part];
      old_x.part_kind = old[part].part_kind;
      vktRemoveIndexFile(&old[part], &st);
      vktRemoveIndexFile(&old_x, &st);
    }
    vktRemoveDelLists(&old[0], &old[1], &st);
    return st;
  }
};

// A main part of main_docs and a supplementary part of supp_docs added to
// it, in IDX in dir.
void BuildWithSupp(const std::string& dir, const std::vector<TextDoc>& main_docs,
                   const std::vector<TextDoc>& supp_docs) {
  BuildOptions opts = Options();
  ASSERT_EQ(Status(Build(dir, opts, main_docs)), "ok 0/0 ");
  opts.operation = 'A';
  opts.doc_type = 0;
  ASSERT_EQ(Status(Build(dir, opts, supp_docs)), "ok 0/0 ");
}

std::vector<int32_t> Pairs(const DocRangeList& l) {
  return std::vector<int32_t>(l.pairs, l.pairs + 2 * l.count);
}

// Main "bb dd", supplementary "aa cc": the merged words aa bb cc dd put the
// main part's words behind aa and cc, and the supplementary part's behind
// bb. The ranges say so, the X-index merge renumbers with them, and the
// result is the index of the four words built at once.
TEST(LevelMerge, DocumentRangesOfTwoParts) {
  TempDir dir, fresh;
  ASSERT_NO_FATAL_FAILURE(BuildWithSupp(dir.path(), {{1, "bb dd"}}, {{2, "aa cc"}}));
  HandMerge m(dir.path(), true);
  testing::internal::CaptureStdout();
  ApiStatus st = m.Run('D');
  std::string log = testing::internal::GetCapturedStdout();
  ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  EXPECT_NE(log.find(" Merge X_index..."), std::string::npos) << log;
  EXPECT_EQ(log.substr(log.size() - 14), "          100%") << log;
  // (ordinal, shift): the main part's bb (0) and dd (1) land at 1 and 3.
  EXPECT_EQ(Pairs(m.ranges[0]), (std::vector<int32_t>{0, 1, 1, 2}));
  EXPECT_EQ(Pairs(m.ranges[1]), (std::vector<int32_t>{0, 0, 1, 1}));
  BuildOptions all = Options();
  std::string all_dir = fresh.path();
  ASSERT_EQ(Status(Build(all_dir, all, {{1, "bb dd"}, {2, "aa cc"}})), "ok 0/0 ");
  EXPECT_EQ(ReadPart(dir.path(), "IDX", 0).entries, ReadPart(fresh.path(), "IDX", 0).entries);
  EXPECT_EQ(ReadPart(dir.path(), "IDX", 0, 1).entries,
            ReadPart(fresh.path(), "IDX", 0, 1).entries);
  EXPECT_EQ(Verify(dir.path(), dir.Path("docs")).docs, (std::vector<int32_t>{1, 2}));

  // Ranges belong to two-input merges only.
  HandMerge one(fresh.path(), false, false);
  ApiStatus bad{};
  vktMergeLevel(one.w.get(), &one.target, 0, one.ranges, &bad);
  EXPECT_EQ(bad.retcode, 17);
  EXPECT_EQ(bad.errcode, 34);
}

// One section without deleted documents, in the target's format, is not
// rewritten: a kept one is copied to the target, any other moved there (its
// files, time stamp included, arrive unchanged).
TEST(LevelMerge, SingleSectionIsCopiedOrMoved) {
  for (bool kept : {true, false}) {
    SCOPED_TRACE(kept ? "kept" : "not kept");
    TempDir dir;
    BuildOptions opts = Options();
    std::string index_dir = dir.path();
    ASSERT_EQ(Status(Build(index_dir, opts, Corpus(50))), "ok 0/0 ");
    std::vector<std::vector<unsigned char>> before;
    for (const char* f : {"vkt.KEY", "vkt.POS"}) {
      before.push_back(ReadFile(dir.Path(std::string("IDX/Fullmain/") + f + "/0000")));
    }
    HandMerge m(dir.path(), true, false);
    if (!kept) m.w->levels[0].sections[0].kept = 0;
    ApiStatus st{};
    vktMergeLevel(m.w.get(), &m.target, 0, nullptr, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
    std::vector<std::vector<unsigned char>> after;
    for (const char* f : {"vkt.KEY", "vkt.POS"}) {
      after.push_back(ReadFile(dir.Path(std::string("IDX/#ullmain/") + f + "/0000")));
    }
    // The key file's header is written again when the section is finished:
    // its time stamp (bytes 88-91) may have moved on by a second.
    for (auto* files : {&before, &after}) {
      std::vector<unsigned char>& key = (*files)[0];
      if (key.size() >= 92) std::fill(key.begin() + 88, key.begin() + 92, 0);
    }
    EXPECT_TRUE(after == before) << "the same bytes, the time stamp aside";
    EXPECT_EQ(Exists(dir.Path("IDX/Fullmain/vkt.KEY")), kept);
    EXPECT_EQ(m.w->levels[0].sections[0].fs.part_kind, kVktPartNewMain) << "the target's set";
  }
}

// The X-index merge refuses an input that is no X-index (17/605) and a
// document its input's ranges do not cover (17/608).
TEST(XIndex, MergeRefusals) {
  TempDir dir;
  BuildOptions opts = Options();
  ASSERT_EQ(Status(Build(dir.path(), opts, {{1, "bb dd"}})), "ok 0/0 ");
  FileSet part{}, x{}, target{};
  ApiStatus st{};
  vktInitFileSet(&part, "IDX", dir.path().c_str(), 0, 0, "KPLQ", "Full", &st);
  vktInitFileSet(&x, "IDX", dir.path().c_str(), 0, 1, "KPLQ", "Full", &st);
  vktInitFileSet(&target, "IDX", dir.path().c_str(), 0, 1, "KPLQ", "Full", &st);
  target.part_kind = kVktPartNewMain;
  vktEnsureIndexDir(&target, &st);
  ASSERT_EQ(st.retcode, 0);
  DocRangeList ranges[2]{};
  vktMergeXIndex(&part, nullptr, ranges, &target, 'N', vktClassByteIs, &st);
  EXPECT_EQ(st.retcode, 17);
  EXPECT_EQ(st.errcode, 605);
  ApiStatus none{};
  vktMergeXIndex(&x, nullptr, ranges, &target, 'N', vktClassByteIs, &none);
  EXPECT_EQ(none.retcode, 17);
  EXPECT_EQ(none.errcode, 608) << "no ranges for the words of the input";
  ApiStatus ok{};
  ASSERT_EQ(vktAddDocRange(&ranges[0], 1, 0, &ok), 0);
  vktMergeXIndex(&x, nullptr, ranges, &target, 'N', vktClassByteIs, &ok);
  EXPECT_EQ(ok.retcode, 0) << ok.errcode;
  // One input with ranges that change nothing: the same postings.
  EXPECT_EQ(ReadFile(dir.Path("IDX/#ullmain/vkt.QOS/0000")),
            ReadFile(dir.Path("IDX/Fullmain/vkt.QOS/0000")));
  // A key whose posting length (entry bytes 16-19) is cut to 1 byte: its
  // first posting's position data runs past it (17/607).
  const std::string xkey_name = dir.Path("IDX/Fullmain/vkt.LEY/0000");
  std::vector<unsigned char> xkey = ReadFile(xkey_name);
  ASSERT_GE(xkey.size(), 1296u + 28u);
  ASSERT_EQ(vkt::LoadBE32(&xkey[1296 + 16]), 2u) << "one document, one position";
  vkt::StoreBE32(&xkey[1296 + 16], 1);
  vkttest::WriteFile(xkey_name, xkey);
  ApiStatus cut{};
  vktMergeXIndex(&x, nullptr, ranges, &target, 'N', vktClassByteIs, &cut);
  EXPECT_EQ(cut.retcode, 17);
  EXPECT_EQ(cut.errcode, 607);
  vktFreeDocRanges(&ranges[0]);
}

TEST(LevelMerge, RangeListRecording) {
  struct Step {
    int ordinal, shift;
  };
  struct Row {
    const char* what;
    std::vector<Step> steps;
    std::vector<int32_t> want;
  } rows[] = {
      {"first pair", {{0, 0}}, {0, 0}},
      {"same ordinal takes the new shift", {{0, 0}, {0, 3}}, {0, 3}},
      {"same shift extends the ordinal", {{0, 2}, {5, 2}}, {5, 2}},
      {"otherwise appended", {{0, 0}, {4, 1}, {9, 3}}, {0, 0, 4, 1, 9, 3}},
  };
  for (const Row& r : rows) {
    DocRangeList l{};
    ApiStatus st{};
    for (const Step& s : r.steps) ASSERT_EQ(vktAddDocRange(&l, s.ordinal, s.shift, &st), 0);
    EXPECT_EQ(Pairs(l), r.want) << r.what;
    vktFreeDocRanges(&l);
  }
  DocRangeList l{};
  ApiStatus st{};
  for (int i = 0; i < 3000; ++i) ASSERT_EQ(vktAddDocRange(&l, i, i, &st), 0);
  EXPECT_EQ(l.count, 3000);
  EXPECT_EQ(l.capacity, 3072) << "grows by 1024 pairs";
  EXPECT_EQ(l.pairs[2 * 2999], 2999);
  vktFreeDocRanges(&l);
}

// The block-format decision of a merge target: the first input's block
// threshold (header bytes 100-101, in MB) against the sum of the inputs'
// sizes in MB (bytes 68-71; each small part counts 1 MB). Main "aa bb" and
// supplementary "cc dd" sum to 2 MB: block format from threshold 3 down
// (2 >= threshold - 1), not at 4, never at 0. Threshold 2 already makes the
// one-section main part block format (1 >= 1), so that row merges in place.
TEST(LevelMerge, BlockFormatDecision) {
  struct Row {
    int threshold;
    bool main_block, merged_block;
  } rows[] = {{0, false, false}, {2, true, true}, {3, false, true}, {4, false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE("block threshold " + std::to_string(r.threshold));
    TempDir dir;
    BuildOptions opts = Options();
    std::string index_dir = dir.path();
    opts.parm.block_threshold = static_cast<int16_t>(r.threshold);
    ASSERT_EQ(Status(Build(index_dir, opts, {{1, "aa bb"}})), "ok 0/0 ");
    EXPECT_EQ(Exists(dir.Path("IDX/vkt.PSB")), r.main_block);
    opts.operation = 'A';
    opts.doc_type = 0;
    ASSERT_EQ(Status(Build(index_dir, opts, {{2, "cc dd"}})), "ok 0/0 ");
    HandMerge m(dir.path(), true);
    ApiStatus st = m.Run();
    ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
    EXPECT_EQ((m.target.flags & kVktSetBlockFormat) != 0, r.merged_block);
    EXPECT_EQ(m.target.flags & kVktSetBlockAllowed, 0) << "decided once";
    std::vector<unsigned char> key = ReadFile(dir.Path("IDX/Fullmain/vkt.KEY/0000"));
    ASSERT_GT(key.size(), 103u);
    EXPECT_EQ(key[102], r.merged_block ? 1 : 0);
    EXPECT_EQ(Exists(dir.Path("IDX/vkt.PSB")), r.merged_block);
    EXPECT_EQ(Verify(dir.path(), dir.Path("docs")).docs, (std::vector<int32_t>{1, 2}));
  }
}

// A supplementary part whose key file ends before the entries its header
// counts is refused when its header is read (16/248, the file named),
// before any key is read; the kept input stays. A failing read of an
// input's key window gives the key reader's 4/2239 with the key file named;
// every injected read failure ends in a filled status.
TEST(LevelMerge, DamagedOrFailingKeyFiles) {
  const std::vector<TextDoc> all = Corpus(400);
  TempDir dir;
  BuildOptions opts = Options();
  std::string index_dir = dir.path();
  ASSERT_EQ(Status(Build(index_dir, opts, {all.begin(), all.begin() + 100})), "ok 0/0 ");
  opts.operation = 'A';
  opts.doc_type = 0;
  ASSERT_EQ(Status(Build(index_dir, opts, {all.begin() + 100, all.end()})), "ok 0/0 ");
  const std::string key_name = dir.Path("IDX/Fullsupp/vkt.KEY/0000");
  const std::vector<unsigned char> key = ReadFile(key_name);
  ASSERT_GE(key.size(), 1296u);

  std::set<std::string> codes;
  for (int n = 1; n < 2000; ++n) {
    HandMerge m(dir.path(), true);
    ApiStatus st{};
    bool fired;
    {
      vkttest::FaultInjector fault(n, EIO, vkttest::kFaultRead);
      vktMergeLevel(m.w.get(), &m.target, 0, m.ranges, &st);
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_EQ(st.retcode, 0) << st.errcode;
      break;
    }
    EXPECT_NE(st.retcode, 0) << "call " << n;
    if (st.errcode == 2239) {
      EXPECT_NE(std::string(st.errfname1).find("vkt.KEY"), std::string::npos) << st.errfname1;
    }
    codes.insert(std::to_string(st.retcode) + "/" + std::to_string(st.errcode));
  }
  EXPECT_EQ(codes.count("4/2239"), 1u) << "the window read of the keys";

  const uint32_t entries = vkt::LoadBE32(&key[52]) + vkt::LoadBE32(&key[60]);
  std::vector<unsigned char> cut = key;
  cut.resize(1296 + 28 * static_cast<size_t>(entries - 1));  // no directory, no last entry
  vkttest::WriteFile(key_name, cut);
  HandMerge m(dir.path(), true);
  ApiStatus st{};
  vktMergeLevel(m.w.get(), &m.target, 0, m.ranges, &st);
  EXPECT_EQ(st.retcode, 16);
  EXPECT_EQ(st.errcode, 248);
  EXPECT_NE(std::string(st.errfname1).find("Fullsupp"), std::string::npos) << st.errfname1;
  EXPECT_TRUE(Exists(key_name)) << "a kept input stays";
}

// A section whose keys do not come in strictly ascending order (a key
// repeated, two keys swapped; short keys and keys of one head with
// continuations) is damaged: its merge fails with 16/295 naming its key
// file, whichever way the merge runs (the heap in line, the tournament
// beside the writer thread, the scan keeping document ranges). The inputs
// stay as they were and, the target removed as the callers remove it,
// nothing is left of the merge. The undamaged section merges every way.
TEST(LevelMerge, KeysOutOfOrderAreADamagedSection) {
  TempDir dir;
  // The supplementary part's variable entries: aa cc ee gg, then two keys
  // of two entries each.
  ASSERT_NO_FATAL_FAILURE(BuildWithSupp(dir.path(), {{1, "bb cc ff qqqwordone"}},
                                        {{2, "aa cc ee gg qqqwordone qqqwordtwo"}}));
  const std::string key_name = dir.Path("IDX/Fullsupp/vkt.KEY/0000");
  const std::vector<unsigned char> key = ReadFile(key_name);
  ASSERT_GE(key.size(), 1296u);
  const size_t first = 1296 + 28 * static_cast<size_t>(vkt::LoadBE32(&key[52]));
  ASSERT_EQ(vkt::LoadBE32(&key[60]), 8u);
  ASSERT_EQ(key[first + 28 * 4 + 1], 2) << "a key of two entries";
  struct Damage {
    const char* what;
    size_t from, to, n;  // entries [from, from + n) copied over those from to, or swapped
    bool swap;
    int retcode, errcode;
  } damages[] = {
      {"no damage", 0, 0, 0, false, 0, 0},
      {"a key repeated", 1, 2, 1, false, 16, kVktErrKeyOrder},
      {"two keys swapped", 1, 2, 1, true, 16, kVktErrKeyOrder},
      {"a long key repeated", 4, 6, 2, false, 16, kVktErrKeyOrder},
      {"two long keys of one head swapped", 4, 6, 2, true, 16, kVktErrKeyOrder},
  };
  const char* modes[] = {"in line", "beside the writer", "with document ranges"};
  for (const Damage& d : damages) {
    std::vector<unsigned char> bad = key;
    unsigned char* from = &bad[first + 28 * d.from];
    unsigned char* to = &bad[first + 28 * d.to];
    if (d.swap) {
      std::swap_ranges(from, from + 28 * d.n, to);
    } else {
      std::copy(from, from + 28 * d.n, to);
    }
    vkttest::WriteFile(key_name, bad);
    for (int mode = 0; mode < 3; ++mode) {
      SCOPED_TRACE(std::string(d.what) + ", " + modes[mode]);
      std::unique_ptr<LevelMergeThreadOff> in_line(mode == 0 ? new LevelMergeThreadOff : nullptr);
      const auto before = IndexFiles(dir.path());
      HandMerge m(dir.path(), true);
      ApiStatus st{};
      vktMergeLevel(m.w.get(), &m.target, 0, mode == 2 ? m.ranges : nullptr, &st);
      EXPECT_EQ(st.retcode, d.retcode);
      EXPECT_EQ(st.errcode, d.errcode);
      ApiStatus removing{};
      vktRemoveIndexFile(&m.target, &removing);
      if (d.retcode == 0) continue;
      EXPECT_NE(std::string(st.errfname1).find("Fullsupp"), std::string::npos) << st.errfname1;
      EXPECT_TRUE(IndexFiles(dir.path()) == before) << "the inputs whole, no output";
    }
  }
}

// A block-format main part takes the supplementary part's postings into
// its own block files (in place); its deleted documents are left out of
// every key it holds. The result verifies and holds the index built at
// once from the documents that remain.
TEST(LevelMerge, InPlaceIntoABlockFormatMainPart) {
  const std::vector<TextDoc> all = Corpus(1200);
  for (bool deletes : {false, true}) {
    SCOPED_TRACE(deletes ? "with deleted documents" : "without deleted documents");
    TempDir dir, fresh;
    BuildOptions opts = Options();
    std::string index_dir = dir.path();
    opts.pool = 8192;
    opts.parm.block_threshold = 1;
    ASSERT_EQ(Status(Build(index_dir, opts, {all.begin(), all.begin() + 700})), "ok 0/0 ");
    opts.operation = 'A';
    opts.doc_type = 0;
    const std::vector<int> gone = {3, 250, 699};
    if (deletes) opts.deletes = gone;
    ASSERT_EQ(Status(Build(index_dir, opts, {all.begin() + 700, all.end()})), "ok 0/0 ");
    ASSERT_FALSE(Exists(dir.Path("IDX/Fullsupp/vkt.PSC"))) << "the supplementary part is sequential";
    HandMerge m(dir.path(), deletes);
    ApiStatus st = m.Run();
    ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
    EXPECT_EQ(ListDir(dir.Path("IDX")),
              (std::vector<std::string>{"Fullmain", "vkt.PLF", "vkt.PND", "vkt.PSB"}));
    Verified v = Verify(dir.path(), dir.Path("docs"));
    EXPECT_EQ(v.st.retcode, 0) << v.st.errcode;
    EXPECT_EQ(v.docs, Numbers(0, 1199, deletes ? gone : std::vector<int>{}));
    std::vector<TextDoc> kept;
    for (const TextDoc& d : all) {
      bool out = false;
      for (int g : gone) out = out || (deletes && g == d.docno);
      if (!out) kept.push_back(d);
    }
    BuildOptions at_once = Options();
    std::string at_once_dir = fresh.path();
    ASSERT_EQ(Status(Build(at_once_dir, at_once, kept)), "ok 0/0 ");
    vkttest::PartRead got = ReadPart(dir.path(), "IDX", 0);
    vkttest::PartRead want = ReadPart(fresh.path(), "IDX", 0);
    ASSERT_EQ(got.st.retcode, 0) << got.st.errcode;
    // Keys of deleted documents only stay, without postings.
    vkttest::PartContent nonempty;
    for (const auto& k : got.content) {
      if (!k.second.empty()) nonempty.push_back(k);
    }
    EXPECT_TRUE(nonempty == want.content);
    if (!deletes) {
      EXPECT_TRUE(ReadPart(dir.path(), "IDX", 0, 1).content ==
                  ReadPart(fresh.path(), "IDX", 0, 1).content);
    }
  }
}

// System calls of a build of several sections (and of its level merges
// into the final part and the X-index) fail once in turn, with EIO or
// ENOSPC (a sample of the calls, all of them under VKT_SWEEP=full): each
// run ends with a filled status, the work directory empty and the index
// directory as before, or with the index committed.
TEST(LevelMerge, FaultSweepOverManySections) {
  const std::vector<TextDoc> some = Corpus(32, 0, 5);
  const std::vector<TextDoc> docs(some.begin() + 8, some.end());  // no long word
  for (int threshold : {0, 1}) {
    SCOPED_TRACE("block threshold " + std::to_string(threshold));
    TempDir ref;
    BuildOptions opts = Options();
    std::string index_dir = ref.path();
    opts.pool = 8192;
    opts.parm.block_threshold = static_cast<int16_t>(threshold);
    opts.display = 'D';
    testing::internal::CaptureStdout();
    ASSERT_EQ(Status(Build(index_dir, opts, docs)), "ok 0/0 ");
    std::string log = testing::internal::GetCapturedStdout();
    size_t flushes = 0;
    for (size_t at = log.find("Flush <DOC"); at != std::string::npos;
         at = log.find("Flush <DOC", at + 1)) {
      ++flushes;
    }
    EXPECT_GE(flushes, 2u) << "several sections";
    opts.display = 'N';
    const std::vector<std::string> committed = ListDir(ref.Path("IDX/Fullmain"));
    // A sample of the calls (every rename, removal and sync), from an
    // undisturbed run; the errno alternates with the call number.
    std::vector<unsigned> calls;
    {
      TempDir dir, work;
      index_dir = dir.path();
      opts.wrkdir = work.path();
      vkttest::FaultInjector count(0, 0);
      Build(index_dir, opts, docs);
      calls = vkttest::FaultInjector::log();
    }
    int runs = 0;
    for (int n : vkttest::SweepPoints(calls, true)) {
      TempDir dir, work;
      index_dir = dir.path();
      opts.wrkdir = work.path();
      BuildOutcome r;
      bool fired;
      {
        vkttest::FaultInjector fault(n, n % 2 == 0 ? EIO : ENOSPC);
        r = Build(index_dir, opts, docs);
        fired = fault.fired();
      }
      ++runs;
      EXPECT_TRUE(ListDir(work.path()).empty()) << "call " << n << " " << Status(r);
      if (r.failed != nullptr) {
        EXPECT_NE(r.st.retcode, 0) << "call " << n;
        EXPECT_TRUE(ListDir(dir.path()).empty()) << "call " << n << " " << Status(r);
      } else {
        EXPECT_EQ(ListDir(dir.Path("IDX/Fullmain")), committed) << "call " << n;
      }
      if (!fired) break;
    }
    EXPECT_GT(runs, 24);
  }
}

}  // namespace
