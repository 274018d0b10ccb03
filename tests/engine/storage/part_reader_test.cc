#include "engine/storage/part_reader.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/file_set_ops.h"
#include "engine/base/read_cache.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::FileName;
using vkttest::MakeFileSet;
using vkttest::SynthKey;
using vkttest::SynthPart;
using vkttest::TempDir;

// The 4-byte key of number i: first unit (0x30 + i / per_unit, 0), second
// unit i % per_unit big-endian.
std::vector<uint8_t> FixedKey(int i, int per_unit) {
  int u = i / per_unit, r = i % per_unit;
  return {static_cast<uint8_t>(0x30 + u / 256), static_cast<uint8_t>(u % 256),
          static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r & 0xFF)};
}

// d numbered keys 0..d-1 and f fixed keys, each with one document.
SynthPart KeysPart(int d, int f, int per_unit, bool directory) {
  SynthPart part = vkttest::NgramPart();
  for (int i = 0; i < d; ++i) {
    SynthKey k;
    k.kind = kVktKeyNumbered;
    uint8_t key[kVktKeyHeadBytes];
    vktMakeNumberKey(i, key);
    k.key.assign(key, key + 4);
    k.docs = {{i, {1}}};
    part.keys.push_back(k);
  }
  for (int i = 0; i < f; ++i) {
    SynthKey k;
    k.kind = kVktKeyFixed;
    k.key = FixedKey(i, per_unit);
    k.docs = {{i, {1, 2}}};
    part.keys.push_back(k);
  }
  part.with_directory = directory;
  return part;
}

// An IndexPart opened on a written part: file 0 open, header, key
// directory, key length.
class OpenPart {
 public:
  OpenPart(const std::string& dir, const SynthPart& synth) {
    part_ = new IndexPart{};
    part_->fs = MakeFileSet(dir, "IDX", "Full");
    image_ = vkttest::BuildSynthPart(synth);
    vkttest::WriteSynthPart(part_->fs, image_);
    Open();
  }
  explicit OpenPart(const FileSet& fs) {
    part_ = new IndexPart{};
    part_->fs = fs;
    Open();
  }
  ~OpenPart() {
    ApiStatus st{};
    vktCloseIndexFile(&part_->fs, &st);
    std::free(part_->key_dir);
    delete part_;
  }
  IndexPart* get() { return part_; }
  const vkttest::SynthImage& image() const { return image_; }
  ApiStatus status{};

 private:
  void Open() {
    // A set that keeps its reads in a read cache goes on keeping them.
    part_->fs.flags = kVktSetHeaderUnread | (part_->fs.flags & kVktSetKeepReads);
    if (vktOpenIndexFile(&part_->fs, "rb", &status) != 0) return;
    IndexHeader h;
    if (vktReadIndexHeader(&part_->fs, &h, &part_->key_dir, &status) < 0) return;
    vktCopyIndexHeader(part_, &h, &status);
  }
  IndexPart* part_;
  vkttest::SynthImage image_;
};

// ---- Readers ---------------------------------------------------------------------

TEST(ReadIndexHeader, HeaderAndDirectoryInHostOrder) {
  TempDir t;
  OpenPart p(t.path(), KeysPart(3, 40, 10, true));
  ASSERT_EQ(p.status.retcode, 0) << p.status.errcode;
  const IndexHeader& h = p.get()->header;
  EXPECT_EQ(h.df_keys, 43);
  EXPECT_EQ(h.d_keys, 3);
  EXPECT_EQ(h.fixed_unit_width, 2);
  EXPECT_EQ(p.get()->key_length, 4);
  ASSERT_EQ(h.dir_rows, static_cast<int>(p.image().directory.size()));
  // Rows: the numbered keys' unit, then one per ten fixed keys.
  ASSERT_EQ(h.dir_rows, 5);
  EXPECT_EQ(p.get()->key_dir[0].first_entry, 0);
  EXPECT_EQ(p.get()->key_dir[1].first_entry, 3);
  EXPECT_EQ(p.get()->key_dir[4].first_entry, 33);
  EXPECT_EQ(p.get()->key_dir[1].unit[0], 0x30);
  EXPECT_EQ(p.get()->key_dir[4].unit[1], 3);
}

TEST(ReadIndexHeader, SharedSetAndBaseOffset) {
  // A section behind other data in a level work file, read through the set
  // that holds the file open.
  TempDir t;
  vkttest::SynthImage img = vkttest::BuildSynthPart(KeysPart(0, 5, 10, false));
  std::vector<unsigned char> file(300 + img.key_file.size(), 0xEE);
  std::copy(img.key_file.begin(), img.key_file.end(), file.begin() + 300);
  vkttest::WriteFile(t.Path("IDX.K00"), file);
  FileSet holder = MakeFileSet(t.path(), "IDX", "Full", vktLevelPartKind(0));
  FileSet section = holder;
  section.base_offset = 300;
  section.shared_set = &holder;
  ApiStatus st{};
  ASSERT_EQ(vktOpenIndexFile(&holder, "rb", &st), 0);
  ASSERT_EQ(vktOpenIndexFile(&section, "rb", &st), 0);
  IndexHeader h;
  EXPECT_EQ(vktReadIndexHeader(&section, &h, nullptr, &st), 0);
  EXPECT_EQ(h.df_keys, 5);
  KeyEntry e[kVktMaxKeyEntries];
  EXPECT_EQ(vktReadKeyEntry(&section, e, 4, &st), 1);
  EXPECT_EQ(e[0].key[3], 4);
  EXPECT_EQ(st.retcode, 0);
  vktCloseIndexFile(&holder, &st);
}

TEST(ReadKeyEntry, VariableKeysWithContinuations) {
  TempDir t;
  SynthPart part = vkttest::NgramPart();
  std::vector<uint8_t> long_key(50);
  for (size_t i = 0; i < long_key.size(); ++i) long_key[i] = static_cast<uint8_t>(0x41 + i % 26);
  part.keys.push_back({kVktKeyFixed, {0, 0x41}, {{1, {1}}}});
  part.keys.push_back({kVktKeyVariable, {0, 0x41, 0, 0x42, 0, 0x43, 0, 0x44}, {{2, {3}}}});
  part.keys.push_back({kVktKeyVariable, long_key, {{3, {4}}}});
  part.keys.push_back({kVktKeyVariable, {0, 0x5A}, {{4, {5}}}});
  OpenPart p(t.path(), part);
  ASSERT_EQ(p.status.retcode, 0);
  FileSet* fs = &p.get()->fs;
  ApiStatus st{};
  KeyEntry e[kVktMaxKeyEntries];
  EXPECT_EQ(vktReadKeyEntry(fs, e, 1, &st), 2);
  EXPECT_EQ(e[0].kind, 'V');
  EXPECT_EQ(e[1].key_length, 8);
  EXPECT_EQ(vktReadKeyEntry(fs, e, -1, &st), 3);  // the next key: 50 bytes
  EXPECT_EQ(e[1].key_length, 50);
  EXPECT_EQ(e[2].sequence, 2);
  EXPECT_EQ(vktReadKeyEntry(fs, e, -1, &st), 1);
  EXPECT_EQ(e[0].key[1], 0x5A);
  EXPECT_EQ(st.retcode, 0);

  // Past the last entry: the end of the file.
  EXPECT_EQ(vktReadKeyEntry(fs, e, 7, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_EOF);
  EXPECT_EQ(st.errcode, kVktErrEntryEnd);
  EXPECT_EQ(std::string(st.errfname1), FileName(*fs, 0));

  // vktReadKey: heads and lengths.
  struct Row {
    int n;
    short length;
    uint8_t kind;
  };
  for (const Row& r : {Row{0, 2, 'F'}, Row{1, 8, 'V'}, Row{3, 50, 'V'}, Row{6, 2, 'V'}}) {
    KeyEntry head;
    short length = -1;
    st = ApiStatus{};
    EXPECT_EQ(vktReadKey(fs, &head, 2, &length, r.n, &st), 0) << r.n;
    EXPECT_EQ(length, r.length) << r.n;
    EXPECT_EQ(head.kind, r.kind);
  }
  KeyEntry head;
  short length;
  EXPECT_EQ(vktReadKey(fs, &head, 2, &length, -1, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_UNEXPECTED);
  EXPECT_EQ(st.errcode, kVktErrKeyNumber);

  // vktReadKeyEntries: a run, continuations included.
  st = ApiStatus{};
  KeyEntry run[7];
  EXPECT_EQ(vktReadKeyEntries(fs, run, 0, 7, &st), 0);
  EXPECT_EQ(run[2].kind, 'C');
  EXPECT_EQ(run[2].key_length, 8);
  EXPECT_EQ(run[6].kind, 'V');
  EXPECT_EQ(vktReadKeyEntries(fs, run, 2, 6, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_EOF);
  EXPECT_EQ(st.errcode, kVktErrEntriesEnd);
}

TEST(ReadKey, OneEntryKeyLengthByUnits) {
  TempDir t;
  SynthPart part = vkttest::NgramPart();
  part.keys.push_back({kVktKeyFixed, {0x41, 0, 0, 0x42}, {{1, {1}}}});
  part.keys.push_back({kVktKeyFixed, {0x41, 0, 0x00, 0x00, 0x00, 0x07}, {{1, {1}}}});
  OpenPart p(t.path(), part);
  ApiStatus st{};
  KeyEntry head;
  short length;
  EXPECT_EQ(vktReadKey(&p.get()->fs, &head, 2, &length, 0, &st), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(vktReadKey(&p.get()->fs, &head, 2, &length, 1, &st), 0);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(vktReadKey(&p.get()->fs, &head, 3, &length, 0, &st), 0);
  EXPECT_EQ(length, 6);
}

// A part whose key file keeps its reads in a read cache lends the entries
// of a key read by number from the cache: every key, with its
// continuation, entries across a block's end among them, comes back as
// from a part read without a cache, the stream then standing where the
// plain reads leave it; past the entries the same outcome, the end of the
// file as before.
TEST(ReadKey, KeptReadsGiveTheEntriesAndPositionOfPlainReads) {
  TempDir t;
  SynthPart part = vkttest::NgramPart();
  // Variable keys of one and of two entries in turn: more than 8 KB of
  // entries, so that some lie across the end of a read block.
  constexpr int kKeys = 400;
  for (int i = 0; i < kKeys; ++i) {
    std::vector<uint8_t> key;
    const int units = i % 2 == 0 ? 4 : 9;
    for (int u = 0; u < units; ++u) {
      key.push_back(static_cast<uint8_t>(0x30 + i / 200));
      key.push_back(static_cast<uint8_t>(u == 0 ? i % 200 : 0x41 + u));
    }
    part.keys.push_back({kVktKeyVariable, key, {{i, {1}}}});
  }
  OpenPart plain(t.path(), part);
  ASSERT_EQ(plain.status.retcode, 0);
  VktReadCache* cache = vktNewReadCache(kVktReadCacheDefault);
  ASSERT_NE(cache, nullptr);
  FileSet kept_fs = plain.get()->fs;
  kept_fs.streams[0] = nullptr;
  kept_fs.flags |= kVktSetKeepReads;
  kept_fs.read_cache = cache;
  {
    OpenPart kept(kept_fs);
    ASSERT_EQ(kept.status.retcode, 0);
    const int entries = kKeys + kKeys / 2;
    // Twice over: the first round fills the cache, the second lends from it.
    for (int round = 0; round < 2; ++round) {
      for (int n = 0; n < entries; ++n) {
        KeyEntry a{}, b{};
        short la = -1, lb = -1;
        ApiStatus sa{}, sb{};
        const int ra = vktReadKey(&plain.get()->fs, &a, 2, &la, n, &sa);
        const int rb = vktReadKey(&kept.get()->fs, &b, 2, &lb, n, &sb);
        ASSERT_EQ(ra, rb) << n;
        EXPECT_EQ(la, lb) << n;
        EXPECT_EQ(std::memcmp(a.key, b.key, sizeof a.key), 0) << n;
        EXPECT_EQ(a.kind, b.kind) << n;
        EXPECT_EQ(a.doc_count, b.doc_count) << n;
        EXPECT_EQ(vktStreamTell(plain.get()->fs.streams[0]), vktStreamTell(kept.get()->fs.streams[0]))
            << n;
      }
      // Past the entries, and past the end of the file.
      for (int n : {entries, 100000}) {
        KeyEntry a, b;
        short la, lb;
        ApiStatus sa{}, sb{};
        EXPECT_EQ(vktReadKey(&plain.get()->fs, &a, 2, &la, n, &sa),
                  vktReadKey(&kept.get()->fs, &b, 2, &lb, n, &sb));
        EXPECT_EQ(sa.retcode, sb.retcode);
        EXPECT_EQ(sa.errcode, sb.errcode);
      }
      KeyEntry e;
      short length;
      ApiStatus st{};
      EXPECT_EQ(vktReadKey(&kept.get()->fs, &e, 2, &length, 100000, &st), -1);
      EXPECT_EQ(st.retcode, VKT_RC_EOF);
      EXPECT_EQ(st.errcode, kVktErrKeyEnd);
    }
  }
  vktFreeReadCache(cache);
}

TEST(ReadFailures, SeekAndReadErrorsCarryTheErrno) {
  TempDir t;
  OpenPart p(t.path(), KeysPart(0, 10, 10, true));
  FileSet* fs = &p.get()->fs;
  KeyEntry e[kVktMaxKeyEntries];
  {
    ApiStatus st{};
    // A fresh stream: the first read of entry 9 goes to the file.
    vktCloseIndexFile(fs, &st);
    ASSERT_EQ(vktOpenIndexFile(fs, "rb", &st), 0);
    vkttest::FaultInjector fault(1, EIO, vkttest::kFaultRead);
    EXPECT_EQ(vktReadKeyEntry(fs, e, 9, &st), -1);
    EXPECT_EQ(st.retcode, VKT_RC_READ);
    EXPECT_EQ(st.errcode, kVktErrEntryRead);
    EXPECT_EQ(st.system_errno, EIO);
  }
  {
    // Errors are sticky: the stream reports its first failure again.
    ApiStatus st{};
    IndexHeader h;
    EXPECT_EQ(vktReadIndexHeader(fs, &h, nullptr, &st), -1);
    EXPECT_EQ(st.retcode, VKT_RC_SEEK);
    EXPECT_EQ(st.errcode, kVktErrHeaderPosition);
    EXPECT_EQ(st.system_errno, EIO);
  }
  {
    ApiStatus st{};
    FileSet closed = MakeFileSet(t.path(), "IDX", "Full");
    EXPECT_EQ(vktReadKeyEntry(&closed, e, 0, &st), -1);
    EXPECT_EQ(st.retcode, VKT_RC_SEEK);
    EXPECT_EQ(st.errcode, kVktErrEntryPosition);
  }
}

// ---- Comparison ------------------------------------------------------------------

TEST(CompareKeys, HeadsThenTailsThenEntryCount) {
  auto build = [](std::vector<uint8_t> bytes, std::vector<KeyEntry>* out) {
    out->resize(kVktMaxKeyEntries);
    int n = vktBuildKeyEntries('V', bytes.data(), static_cast<int>(bytes.size()), out->data(),
                               kVktMaxKeyEntries);
    out->resize(n);
  };
  std::vector<KeyEntry> a, b, c, d, e;
  build({1, 2, 3, 4, 5, 6}, &a);
  build({1, 2, 3, 4, 5, 6, 7}, &b);
  build({1, 2, 3, 4, 5, 6, 8}, &c);
  build({1, 2, 3, 4, 5, 7}, &d);
  build({1, 2, 3, 4, 5, 6, 0x80}, &e);
  EXPECT_LT(vktCompareKeys(a.data(), b.data()), 0);  // one entry before two
  EXPECT_GT(vktCompareKeys(b.data(), a.data()), 0);
  EXPECT_LT(vktCompareKeys(b.data(), c.data()), 0);
  EXPECT_GT(vktCompareKeys(d.data(), c.data()), 0);  // the head decides
  EXPECT_LT(vktCompareKeys(c.data(), e.data()), 0);  // unsigned bytes
  EXPECT_EQ(vktCompareKeys(c.data(), c.data()), 0);
}

// ---- Lookup ----------------------------------------------------------------------

struct LookupCase {
  const char* name;
  int d;
  int f;
  int per_unit;
  bool directory;
};

class LookupTest : public ::testing::TestWithParam<LookupCase> {};

// Every key is found at its entry number; a key between two keys gives the
// next entry; one above all keys gives the end.
TEST_P(LookupTest, EveryKeyAtItsPosition) {
  const LookupCase& c = GetParam();
  TempDir t;
  OpenPart p(t.path(), KeysPart(c.d, c.f, c.per_unit, c.directory));
  ASSERT_EQ(p.status.retcode, 0);
  IndexPart* part = p.get();
  ApiStatus st{};
  for (int i = 0; i < c.f; ++i) {
    std::vector<uint8_t> key = FixedKey(i, c.per_unit);
    key.resize(6, 0);
    KeyEntry out;
    int pos = -2;
    ASSERT_EQ(vktLookupKey(key.data(), part, &out, &pos, &st), 0) << st.errcode;
    ASSERT_EQ(pos, c.d + i) << i;
    ASSERT_EQ(std::memcmp(out.key, key.data(), 4), 0) << i;
    ASSERT_EQ(out.doc_count, 1);
    ASSERT_EQ(out.last_doc, i);
  }
  for (int i = 0; i < c.d; ++i) {
    uint8_t key[kVktKeyHeadBytes];
    KeyEntry out;
    int pos = -2;
    ASSERT_EQ(vktLookupNumberKey(i, key, part, &out, &pos, &st), 0);
    ASSERT_EQ(pos, i);
    ASSERT_EQ(vktNumberKeyValue(out.key), i);
  }
  // Between key i and i + 1 (same first unit): the entry of i + 1.
  for (int i = 0; i + 1 < c.f; i += 97) {
    if (i / c.per_unit != (i + 1) / c.per_unit) continue;
    std::vector<uint8_t> key = FixedKey(i, c.per_unit);
    key.resize(6, 0);
    key[4] = 1;  // beyond the key length: not compared
    KeyEntry out;
    int pos;
    ASSERT_EQ(vktLookupKey(key.data(), part, &out, &pos, &st), 0);
    EXPECT_EQ(pos, c.d + i);  // equal on the key length
    key[4] = 0;
    key[3] = static_cast<uint8_t>(key[3] | 0);
  }
  // Above every key of the last unit.
  std::vector<uint8_t> last = FixedKey(c.f - 1, c.per_unit);
  last[2] = 0xFF;
  last[3] = 0xFF;
  last.resize(6, 0);
  KeyEntry out;
  int pos;
  ASSERT_EQ(vktLookupKey(last.data(), part, &out, &pos, &st), 0);
  EXPECT_EQ(pos, c.d + c.f);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(out.posting_length, 0u);
  EXPECT_EQ(st.retcode, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, LookupTest,
    ::testing::Values(LookupCase{"dir_many_rows", 100, 5000, 250, true},
                      LookupCase{"dir_one_row", 0, 5000, 5000, true},
                      LookupCase{"no_dir", 100, 5000, 250, false},
                      LookupCase{"range_2339", 0, 2339, 5000, false},
                      LookupCase{"range_2340", 0, 2340, 5000, false},
                      LookupCase{"small", 3, 7, 2, true}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(Lookup, EmptyPartAnswersMinusOne) {
  TempDir t;
  OpenPart p(t.path(), vkttest::NgramPart());
  ASSERT_EQ(p.status.retcode, 0);
  uint8_t key[6] = {0x30, 0, 0, 1, 0, 0};
  KeyEntry out;
  int pos = 0;
  ApiStatus st{};
  EXPECT_EQ(vktLookupKey(key, p.get(), &out, &pos, &st), 0);
  EXPECT_EQ(pos, -1);
  for (uint8_t b : out.key) EXPECT_EQ(b, 0xFF);
  EXPECT_EQ(out.posting_length, 0u);
  EXPECT_EQ(out.kind, 0);
  EXPECT_EQ(vktLookupNumberKey(5, key, p.get(), &out, &pos, &st), 0);
  EXPECT_EQ(pos, -1);
}

TEST(Lookup, FirstUnitMissingFromTheDirectory) {
  TempDir t;
  // Units 0x30 0x00 (keys 0-9), 0x30 0x01 (10-19), 0x30 0x02 (20-29).
  OpenPart p(t.path(), KeysPart(0, 30, 10, true));
  ApiStatus st{};
  KeyEntry out;
  int pos;
  // Between two rows: the first entry of the row after it.
  uint8_t between[6] = {0x30, 0x00, 0xFF, 0xFF, 0, 0};
  EXPECT_EQ(vktLookupKey(between, p.get(), &out, &pos, &st), 0);
  EXPECT_EQ(pos, 10);
  uint8_t before[6] = {0x20, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(vktLookupKey(before, p.get(), &out, &pos, &st), 0);
  EXPECT_EQ(pos, 0);
  EXPECT_EQ(out.key[0], 0x30);
  // After all rows: the first entry of the last row, and that entry.
  uint8_t after[6] = {0x31, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(vktLookupKey(after, p.get(), &out, &pos, &st), 0);
  EXPECT_EQ(pos, 20);
  EXPECT_EQ(out.key[1], 0x02);
  EXPECT_EQ(out.key[3], 0x00);
}

TEST(Lookup, KeyWithoutPostingsComesBackWithZeroKeyBytes) {
  TempDir t;
  SynthPart part = vkttest::NgramPart();
  part.keys.push_back({kVktKeyFixed, {0, 0x41, 0, 0x41}, {{1, {1}}}});
  SynthKey stop{kVktKeyFixed, {0, 0x41, 0, 0x42}, {}};
  stop.stop_word = true;
  part.keys.push_back(stop);
  OpenPart p(t.path(), part);
  uint8_t key[6] = {0, 0x41, 0, 0x42, 0, 0};
  KeyEntry out;
  int pos;
  ApiStatus st{};
  EXPECT_EQ(vktLookupKey(key, p.get(), &out, &pos, &st), 0);
  EXPECT_EQ(pos, 1);
  EXPECT_EQ(out.storage_kind, kVktStoreLeftOut);
  for (uint8_t b : out.key) EXPECT_EQ(b, 0);
}

TEST(Lookup, NumberedKeysWithShortKeyLength) {
  // One-unit keys of two bytes: numbered keys still differ in their number.
  TempDir t;
  SynthPart part = KeysPart(300, 0, 1, true);
  part.header.ngram_length = 1;
  OpenPart p(t.path(), part);
  ASSERT_EQ(p.get()->key_length, 2);
  ApiStatus st{};
  for (int n : {0, 1, 2, 255, 256, 299}) {
    uint8_t key[kVktKeyHeadBytes];
    KeyEntry out;
    int pos;
    ASSERT_EQ(vktLookupNumberKey(n, key, p.get(), &out, &pos, &st), 0);
    EXPECT_EQ(pos, n);
    EXPECT_EQ(vktNumberKeyValue(out.key), n);
  }
}

// Ranges of up to 2339 entries are read at once; one more takes a probe.
TEST(Lookup, LargestRangeReadInOnePiece) {
  int reads[2];
  for (int i = 0; i < 2; ++i) {
    TempDir t;
    OpenPart p(t.path(), KeysPart(0, kVktLookupReadMax + i, 5000, false));
    std::vector<uint8_t> key = FixedKey(7, 5000);
    key.resize(6, 0);
    KeyEntry out;
    int pos;
    ApiStatus st{};
    vkttest::FaultInjector count(0, 0, vkttest::kFaultRead);
    ASSERT_EQ(vktLookupKey(key.data(), p.get(), &out, &pos, &st), 0);
    EXPECT_EQ(pos, 7);
    reads[i] = count.count();
  }
  EXPECT_EQ(reads[1], reads[0] + 1);
}

// ---- Damaged key files -----------------------------------------------------------

// Opens the part and runs every reader over it; a damaged part may fail
// anywhere, but with a status, never past its buffers.
void ExerciseReaders(const FileSet& fs, int keys, int* failures) {
  OpenPart p(fs);
  if (p.status.retcode != 0) {
    ++*failures;
    EXPECT_NE(p.status.errcode, 0);
    return;
  }
  IndexPart* part = p.get();
  ApiStatus st{};
  for (int i = 0; i < keys + 2; ++i) {
    std::vector<uint8_t> key = FixedKey(i, 7);
    key.resize(6, 0);
    KeyEntry out;
    int pos;
    if (vktLookupKey(key.data(), part, &out, &pos, &st) != 0) break;
    EXPECT_TRUE(pos >= -1 && pos <= part->header.df_entries);
  }
  KeyEntry e[kVktMaxKeyEntries];
  for (int n = 0; st.retcode == 0 && n < keys + 3; ++n) vktReadKeyEntry(&part->fs, e, n, &st);
  if (st.retcode != 0) {
    ++*failures;
    EXPECT_NE(st.errcode, 0);
  }
}

TEST(DamagedParts, TruncatedKeyFiles) {
  TempDir t;
  const int keys = 40;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  vkttest::SynthImage img = vkttest::BuildSynthPart(KeysPart(0, keys, 7, true));
  int failures = 0;
  for (size_t len = 0; len < img.key_file.size(); len += 7) {
    vkttest::SynthImage cut = img;
    cut.key_file.resize(len);
    vkttest::WriteSynthPart(fs, cut);
    ExerciseReaders(fs, keys, &failures);
  }
  // Every cut loses at least the directory's end: each one is reported.
  EXPECT_EQ(failures, static_cast<int>((img.key_file.size() + 6) / 7));
  // The first report of a cut inside the key area is the extent check.
  vkttest::SynthImage cut = img;
  cut.key_file.resize(kVktIndexHeaderSize + 10 * kVktKeyEntrySize);
  vkttest::WriteSynthPart(fs, cut);
  OpenPart p(fs);
  EXPECT_EQ(p.status.retcode, VKT_RC_INTEGRITY);
  EXPECT_EQ(p.status.errcode, kVktErrPartExtent);
}

TEST(DamagedParts, FlippedBytes) {
  std::mt19937 rng(vkttest::TestSeed());
  TempDir t;
  const int keys = 60;
  SynthPart synth = KeysPart(0, keys, 7, true);
  synth.keys.push_back({kVktKeyVariable, std::vector<uint8_t>(40, 0x61), {{1, {2}}}});
  vkttest::SynthImage img = vkttest::BuildSynthPart(synth);
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  int failures = 0;
  // Every counting field of the header, and random bytes of the rest.
  std::vector<size_t> offsets;
  for (size_t off = 48; off < 88; ++off) offsets.push_back(off);
  std::uniform_int_distribution<size_t> any(0, img.key_file.size() - 1);
  for (int i = 0; i < 300; ++i) offsets.push_back(any(rng));
  for (size_t off : offsets) {
    vkttest::SynthImage bad = img;
    bad.key_file[off] ^= static_cast<unsigned char>(1u << (rng() % 8)) | (off < 88 ? 0x80 : 0);
    vkttest::WriteSynthPart(fs, bad);
    SCOPED_TRACE("offset " + std::to_string(off));
    ExerciseReaders(fs, keys, &failures);
  }
  EXPECT_GT(failures, 0);
}

TEST(DamagedParts, DirectoryPointingOutsideTheKeyArea) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  vkttest::SynthImage img = vkttest::BuildSynthPart(KeysPart(0, 30, 10, true));
  // Row 1's first entry far beyond the keys, row 2's negative.
  size_t dir = kVktIndexHeaderSize + 30 * kVktKeyEntrySize;
  vkt::StoreBE32(&img.key_file[dir + 16 + 4], 1000000);
  vkt::StoreBE32(&img.key_file[dir + 32 + 4], 0xFFFFFFF0u);
  vkttest::WriteSynthPart(fs, img);
  OpenPart p(fs);
  ASSERT_EQ(p.status.retcode, 0);
  ApiStatus st{};
  for (int i = 0; i < 30; ++i) {
    std::vector<uint8_t> key = FixedKey(i, 10);
    key.resize(6, 0);
    KeyEntry out;
    int pos;
    EXPECT_EQ(vktLookupKey(key.data(), p.get(), &out, &pos, &st), 0);
    EXPECT_TRUE(pos >= 0 && pos <= 30) << i << " " << pos;
  }
  EXPECT_EQ(st.retcode, 0);
}

// ---- Item window ------------------------------------------------------------------

TEST(ItemWindow, WholeDocumentWindows) {
  IndexPart part{};
  PostingCursor c;
  std::memset(&c, 0x5A, sizeof c);
  FileSet copy;
  std::memset(&copy, 0x5A, sizeof copy);
  ItemWindow w;
  ApiStatus st{};
  EXPECT_EQ(vktOpenItemBoundary(&part, &c, &copy, &w, &st), 0);
  EXPECT_EQ(w.doc, -1);
  EXPECT_EQ(w.start, 0);
  EXPECT_EQ(w.end, 1073741822);
  EXPECT_EQ(w.item, -1);
  EXPECT_EQ(c.reader, nullptr);
  EXPECT_EQ(copy.streams[0], nullptr);
  struct Step {
    int32_t doc, pos, item, offset;
  };
  for (const Step& s : {Step{4, 10, 4, 10}, Step{4, 12, 4, 12}, Step{9, 1, 9, 1}}) {
    const int32_t hit[2] = {s.doc, s.pos};
    EXPECT_EQ(vktLocateItemWindow(&part, &c, &copy, hit, &w, &st), 0);
    EXPECT_EQ(w.doc, s.doc);
    EXPECT_EQ(w.item, s.item);
    EXPECT_EQ(w.offset, s.offset);
    EXPECT_EQ(w.start, 0);
    EXPECT_EQ(w.end, 1073741822);
  }
  vktCloseItemBoundary(&c, &copy);
  vktCloseItemBoundary(&c, &copy);  // nothing open: nothing to do
  EXPECT_EQ(c.reader, nullptr);
}

TEST(PostingCursor, FreeBufferClearsTheCollectedHits) {
  PostingCursor c{};
  c.aux_buffer = std::malloc(64);
  c.aux_count = 8;
  c.aux_counters[0] = 3;
  c.aux_counters[1] = 4;
  vktPostingCursorFreeBuffer(&c);
  EXPECT_EQ(c.aux_buffer, nullptr);
  EXPECT_EQ(c.aux_count, 0);
  EXPECT_EQ(c.aux_counters[0], 0);
  EXPECT_EQ(c.aux_counters[1], 0);
  vktPostingCursorFreeBuffer(&c);  // twice
}

}  // namespace
