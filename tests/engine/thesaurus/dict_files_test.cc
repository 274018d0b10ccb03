/*
 * Checks the four-file dictionary format byte by byte, and the routines that find, open, rename
 * and remove its files. The writer and the reader are held against the same hex fixture in
 * separate tests, so a mistake made alike in both cannot cancel out. Calls follow one path: check
 * the names, set the paths, open the set, write or read header and records, close. A CnetStatus
 * passes along that path and receives the failure as retcode, errcode and file names. Near the
 * end, system calls are made to fail one after another.
 */
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_files.h"
#include "engine/thesaurus/dict_format.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::ReadFile;
using vkttest::TempDir;
using vkttest::WriteFile;
using Bytes = std::vector<unsigned char>;

// The files of a hex fixture: "@file EXT" sections, "@zeros N", '#' comments.
std::map<std::string, Bytes> LoadFixture(const std::string& name) {
  std::ifstream in(std::string(VKT_FIXTURES) + "/thesaurus/" + name);
  // A missing fixture only records a failure here and gives an empty map; the size check in
  // WriterMatchesTheHexFixture keeps its loop from passing with nothing to compare.
  EXPECT_TRUE(in.good()) << name;
  std::map<std::string, Bytes> files;
  std::string line, current;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
      if (w == "@file") {
        words >> current;
      } else if (w == "@zeros") {
        size_t n;
        words >> n;
        files[current].insert(files[current].end(), n, 0);
      } else {
        // Words are hex, so "82" gives 130; std::stoul throws on a word that is no number.
        files[current].push_back(static_cast<unsigned char>(std::stoul(w, nullptr, 16)));
      }
    }
  }
  return files;
}

// Turns one directory, or a tab-separated pair, into a CnetDirs. The 1 is the errcode a refusal
// would carry, like the 101 in NameAndDirectoryChecks.
CnetDirs Dirs(const std::string& dir) {
  CnetDirs d;
  CnetStatus st{};
  EXPECT_TRUE(vktCnetCheckNames("dict", dir.c_str(), 1, &d, &st));
  return d;
}

// Writes the two-word dictionary of the fixture through the file routines.
void WriteTwoWords(const std::string& dir) {
  CnetFileSet fs;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSetPaths(&fs, Dirs(dir), "dict", 0, 1, &st));
  ASSERT_TRUE(vktCnetSetOpen(&fs, "wb", &st));
  CnetHeader h{};
  h.codepage = 34;
  // The header goes out first with its counts still zero, and again at the end when they are
  // known. Both writes cover the start of .wdf, so the second replaces the first.
  ASSERT_TRUE(vktCnetWriteHeader(&fs, h, &st));
  const uint32_t g0[] = {0};
  // Target word, class, code, strength. The target is given by number, so word 1 need not be
  // written yet.
  const CnetRelation rel[] = {{1, 3, 130, 50}};
  ASSERT_TRUE(vktCnetWriteWord(&fs, reinterpret_cast<const unsigned char*>("ab"), 2, g0, 1, rel,
                               1, 0, &st));
  ASSERT_TRUE(vktCnetWriteWord(&fs, reinterpret_cast<const unsigned char*>("cdefg"), 5, g0, 1,
                               nullptr, 0, 0, &st));
  // Here the order is word, strength, class, code. The member comes first, with class 255 and code
  // 0; the relation word after it repeats the 3/130 of the word's own relation. In the call below,
  // 1 and 1 count these two kinds, and 3 and 2 are the head's class and code.
  const CnetGroupEntry entries[] = {{0, 100, 255, 0}, {1, 50, 3, 130}};
  ASSERT_TRUE(vktCnetWriteGroup(&fs, entries, 1, 1, 3, 2, 0, &st));
  h.word_count = 2;
  h.group_count = 1;
  h.max_word_groups = h.max_word_relations = h.max_group_members = h.max_group_relations = 1;
  ASSERT_TRUE(vktCnetWriteHeader(&fs, h, &st));
  // Buffered bytes may reach the disk only now, so the status of the close decides whether the
  // files were written.
  vktCnetSetClose(&fs, &st);
  ASSERT_EQ(st.retcode, 0u);
}

TEST(DictFiles, WriterMatchesTheHexFixture) {
  TempDir dir;
  WriteTwoWords(dir.path());
  auto want = LoadFixture("two_words.hex");
  ASSERT_EQ(want.size(), 4u);
  for (const auto& [ext, bytes] : want) {
    EXPECT_EQ(vkttest::ToHex(ReadFile(dir.Path("dict." + ext))), vkttest::ToHex(bytes)) << ext;
  }
}

// Takes its files from the fixture and not from the writer, so its result does not depend on the
// writer being right.
TEST(DictFiles, ReaderDecodesTheHexFixture) {
  TempDir dir;
  for (const auto& [ext, bytes] : LoadFixture("two_words.hex")) WriteFile(dir.Path("dict." + ext), bytes);
  CnetFileSet fs;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSetPaths(&fs, Dirs(dir.path()), "dict", 0, 1, &st));
  ASSERT_TRUE(vktCnetSetOpen(&fs, "rb", &st));
  CnetHeader h;
  ASSERT_TRUE(vktCnetReadHeader(&fs, &h, &st));
  EXPECT_EQ(h.word_count, 2u);
  EXPECT_EQ(h.codepage, 34);
  unsigned char text[kCnetMaxWord];
  CnetWordView w;
  // Read backwards and forwards again: every seek must be taken.
  ASSERT_EQ(vktCnetReadWord(&fs, 1, text, &w, &st), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), w.rec.length), "cdefg");
  EXPECT_EQ(w.rec.relation_count, 0u);
  ASSERT_EQ(vktCnetReadWord(&fs, 0, text, &w, &st), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), w.rec.length), "ab");
  ASSERT_EQ(w.rec.group_count, 1u);
  EXPECT_EQ(w.groups[0], 0u);
  ASSERT_EQ(w.rec.relation_count, 1u);
  EXPECT_EQ(w.relations[0].word, 1u);
  EXPECT_EQ(w.relations[0].rel_class, 3);
  // A code above 127 shows that the byte is read as unsigned; as a signed byte 130 would come out
  // as -126.
  EXPECT_EQ(w.relations[0].rel_code, 130);
  EXPECT_EQ(w.relations[0].strength, 50);
  CnetGroupView g;
  ASSERT_EQ(vktCnetReadGroup(&fs, 0, &g, &st), 0);
  EXPECT_EQ(g.rec.head_class, 3);
  EXPECT_EQ(g.rec.head_code, 2);
  EXPECT_EQ(g.entries[0].word, 0u);
  EXPECT_EQ(g.entries[0].rel_class, 255);
  EXPECT_EQ(g.entries[1].word, 1u);
  EXPECT_EQ(g.entries[1].strength, 50);
  EXPECT_EQ(g.entries[1].rel_code, 130);
  // A record beyond the end of its file.
  EXPECT_EQ(vktCnetReadWord(&fs, 2, text, &w, &st), -1);
  // Words count from 0, so index 2 is the first past the end. The error names the record file, not
  // the data file.
  EXPECT_EQ(st.retcode, 519u);
  EXPECT_EQ(st.errcode, 379u);
  EXPECT_EQ(std::string(st.errfname1), dir.Path("dict.wdf"));
  vktCnetSetClose(&fs, nullptr);
}

TEST(DictFiles, WordBlockOfTheExample) {
  // 5 text bytes, 2 groups, 3 relations: 8 + 8 + 24.
  EXPECT_EQ(vktCnetWordBlockSize(5, 2, 3), 40u);
  TempDir dir;
  CnetFileSet fs;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSetPaths(&fs, Dirs(dir.path()), "dict", 0, 1, &st));
  ASSERT_TRUE(vktCnetSetOpen(&fs, "wb", &st));
  const uint32_t groups[] = {7, 9};
  const CnetRelation rel[] = {{1, 3, 1, 10}, {2, 1, 1, 20}, {3, 2, 255, 100}};
  ASSERT_TRUE(vktCnetWriteWord(&fs, reinterpret_cast<const unsigned char*>("hello"), 5, groups, 2,
                               rel, 3, 0, &st));
  vktCnetSetClose(&fs, &st);
  // Numbers are big-endian. Relation {1, 3, 1, 10} becomes 00000001 03 01 0a 00: target, class,
  // code, strength and a zero byte. The data file has no header, so the block starts at byte 0.
  EXPECT_EQ(vkttest::ToHex(ReadFile(dir.Path("dict.wdv"))),
            vkttest::ToHex(vkttest::Hex("68656c6c 6f000000 00000007 00000009"
                                        "00000001 03010a00 00000002 01011400"
                                        "00000003 02ff6400")));
}

// Writes a header file with version and magic patched.
void HeaderCase(const std::string& dir, uint32_t version, const char* magic, size_t cut,
                uint32_t want_rc, uint32_t want_ec) {
  // The fixture's .wdf has an 80-byte header and two records of 20 bytes. A cut of 80 leaves the
  // header alone, and 79 leaves it one byte short.
  Bytes h = LoadFixture("two_words.hex")["wdf"];
  // The version is big-endian in bytes 4 to 7: 256 becomes 00 00 01 00.
  h[4] = static_cast<unsigned char>(version >> 24);
  h[5] = static_cast<unsigned char>(version >> 16);
  h[6] = static_cast<unsigned char>(version >> 8);
  h[7] = static_cast<unsigned char>(version);
  std::memcpy(h.data(), magic, 4);
  h.resize(cut);
  WriteFile(dir + "/dict.wdf", h);
  // The other three files only have to exist for the set to open; the header lies wholly in .wdf.
  for (const char* ext : {"wdv", "grf", "grv"}) WriteFile(dir + "/dict." + ext, Bytes{});
  CnetFileSet fs;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSetPaths(&fs, Dirs(dir), "dict", 0, 1, &st));
  ASSERT_TRUE(vktCnetSetOpen(&fs, "rb", &st));
  CnetHeader got;
  EXPECT_EQ(vktCnetReadHeader(&fs, &got, &st), want_rc == 0);
  EXPECT_EQ(st.retcode, want_rc) << version << " " << magic << " " << cut;
  EXPECT_EQ(st.errcode, want_ec);
  vktCnetSetClose(&fs, nullptr);
}

TEST(DictFiles, HeaderChecks) {
  TempDir dir;
  // Versions 256 and 0 are both accepted. The retcodes keep the failures apart: 542 for the
  // version, 541 for the magic, 519 for a header too short to read.
  HeaderCase(dir.path(), 256, "CNET", 80, 0, 0);
  HeaderCase(dir.path(), 0, "CNET", 80, 0, 0);
  HeaderCase(dir.path(), 1, "CNET", 80, 542, 314);
  HeaderCase(dir.path(), 256, "CNEX", 80, 541, 313);
  HeaderCase(dir.path(), 256, "CNET", 79, 519, 365);
}

TEST(DictFiles, ExistenceOverTheSubsetsOfTheFiles) {
  const char* exts[4] = {"wdf", "wdv", "grf", "grv"};
  for (int mask = 0; mask < 16; ++mask) {
    TempDir dir;
    for (int i = 0; i < 4; ++i) {
      if (mask & (1 << i)) WriteFile(dir.Path(std::string("dict.") + exts[i]), Bytes{});
    }
    // The count runs in file order up to the first missing file.
    int run = 0;
    while (run < 4 && (mask & (1 << run))) ++run;
    CnetStatus st{};
    int got = vktCnetExists(Dirs(dir.path()), "dict", &st);
    // Without the first file there is no dictionary, whatever else is present: mask 14 has the
    // last three files, yet run is 0 and so is the answer. Mask 5 has .wdf and .grf; run stops at
    // 1, and the incomplete set gives -1.
    int want = run == 0 ? 0 : run == 4 ? 1 : -1;
    EXPECT_EQ(got, want) << "mask " << mask;
    EXPECT_EQ(st.retcode, want == -1 ? 541u : 0u) << "mask " << mask;
    EXPECT_EQ(st.errcode, want == -1 ? 304u : 0u) << "mask " << mask;
  }
}

TEST(DictFiles, DirectoryPairTakesEachFileFromTheSecondWhenThere) {
  TempDir a, b;
  for (const char* ext : {"wdf", "wdv", "grf", "grv"}) WriteFile(a.Path(std::string("dict.") + ext), Bytes{});
  WriteFile(b.Path("dict.wdf"), Bytes{});
  std::string pair = a.path() + "\t" + b.path();
  CnetFileSet fs;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSetPaths(&fs, Dirs(pair), "dict", 0, 1, &st));
  EXPECT_EQ(std::string(fs.files[kCnetWordRecords].path), b.Path("dict.wdf"));
  EXPECT_EQ(std::string(fs.files[kCnetWordData].path), a.Path("dict.wdv"));
  EXPECT_EQ(std::string(fs.files[kCnetGroupRecords].path), a.Path("dict.grf"));
  EXPECT_EQ(std::string(fs.files[kCnetGroupData].path), a.Path("dict.grv"));
  // A word-record file in B alone still makes the dictionary incomplete in A.
  TempDir c;
  EXPECT_EQ(vktCnetExists(Dirs(c.path() + "\t" + b.path()), "dict", &st), -1);
}

TEST(DictFiles, NameAndDirectoryChecks) {
  // 2047 bytes is the longest name or directory accepted. In a pair the limit holds for each side
  // of the tab, so 2047 + tab + 2047 passes although the whole has 4095 bytes.
  std::string n2047(2047, 'n'), n2048(2048, 'n');
  struct Row {
    std::string name, dir;
    bool ok;
  } rows[] = {
      {"d", "x", true},
      {"", "x", false},
      {"d", "", false},
      {n2047, "x", true},
      {n2048, "x", false},
      {"d", n2047, true},
      {"d", n2048, false},
      {"d", n2047 + "\t" + n2047, true},
      {"d", n2048 + "\tb", false},
      {"d", "a\t" + n2048, false},
  };
  for (const Row& r : rows) {
    CnetStatus st{};
    CnetDirs d;
    EXPECT_EQ(vktCnetCheckNames(r.name.c_str(), r.dir.c_str(), 101, &d, &st), r.ok)
        << r.name.size() << " " << r.dir.size();
    EXPECT_EQ(st.retcode, r.ok ? 0u : 502u);
    EXPECT_EQ(st.errcode, r.ok ? 0u : 101u);
  }
  char path[kCnetPathSize];
  // The root directory gets no second slash, and an extension given with its own dot gets no
  // second dot.
  ASSERT_TRUE(vktCnetPathIn(path, sizeof path, "/", "d", "wdf"));
  EXPECT_STREQ(path, "/d.wdf");
  ASSERT_TRUE(vktCnetPathIn(path, sizeof path, "dir", "d", ".lk1"));
  EXPECT_STREQ(path, "dir/d.lk1");
}

TEST(DictFiles, RemoveAndRenameSets) {
  TempDir dir;
  CnetDirs d = Dirs(dir.path());
  CnetFileSet s0, s1, s2;
  CnetStatus st{};
  // The number after the name picks the set: 0 gives .wdf to .grv, while 1 and 2 put the digit in
  // place of the second letter, as in .w1f and .w2f.
  ASSERT_TRUE(vktCnetSetPaths(&s0, d, "dict", 0, 1, &st));
  ASSERT_TRUE(vktCnetSetPaths(&s1, d, "dict", 1, 1, &st));
  ASSERT_TRUE(vktCnetSetPaths(&s2, d, "dict", 2, 1, &st));
  // Each file holds its own extension as text, so its content still shows after the rename which
  // source it came from.
  for (const char* e : {"w1f", "w1v", "g1f", "g1v"}) WriteFile(dir.Path(std::string("dict.") + e), std::string(e));
  // Set 0 has two files to be replaced and two gaps, and set 2 has one file out of four. Gaps in
  // the rename's target or in the set to be removed are no error.
  for (const char* e : {"wdf", "grv", "w2f"}) WriteFile(dir.Path(std::string("dict.") + e), "old");
  ASSERT_TRUE(vktCnetRenameSet(&s1, &s0, &st));
  vktCnetRemoveSet(&s2, &st);
  EXPECT_EQ(st.retcode, 0u);
  EXPECT_EQ(vkttest::ListDir(dir.path()),
            (std::vector<std::string>{"dict.grf", "dict.grv", "dict.wdf", "dict.wdv"}));
  auto text = [&](const char* leaf) {
    Bytes b = ReadFile(dir.Path(leaf));
    return std::string(b.begin(), b.end());
  };
  EXPECT_EQ(text("dict.wdf"), "w1f");
  EXPECT_EQ(text("dict.grv"), "g1v");
  // A missing source stops the rename with both names.
  ASSERT_FALSE(vktCnetRenameSet(&s1, &s0, &st));
  EXPECT_EQ(st.retcode, 516u);
  EXPECT_EQ(st.errcode, 360u);
  EXPECT_EQ(std::string(st.errfname1), dir.Path("dict.w1f"));
  EXPECT_EQ(std::string(st.errfname2), dir.Path("dict.wdf"));
}

TEST(DictFiles, RelationKinds) {
  // From code 128 up, n is code - 127: 128 gives 1, 200 gives 73 and 255 gives 128.
  struct Row {
    uint8_t cls, code, kind, n;
    bool valid;
  } rows[] = {
      {3, 1, 1, 0, true},     {3, 2, 2, 0, true},   {1, 1, 3, 0, true},   {2, 1, 4, 0, true},
      {3, 128, 5, 1, true},   {3, 255, 5, 128, true}, {1, 130, 6, 3, true}, {2, 200, 7, 73, true},
      {255, 0, 0, 0, true},   {0, 0, 0, 0, true},   {3, 3, 0, 0, false},  {4, 1, 0, 0, false},
      {3, 127, 0, 0, false},  {1, 2, 0, 0, true},
  };
  // Kind 0 does not mean invalid: 1/2 has kind 0 and is valid, 3/3 has kind 0 and is not. That is
  // why kind and validity are checked apart.
  for (const Row& r : rows) {
    CnetRelationKind k = vktCnetRelationKind(r.cls, r.code);
    EXPECT_EQ(k.kind, r.kind) << int(r.cls) << "," << int(r.code);
    EXPECT_EQ(k.n, r.n) << int(r.cls) << "," << int(r.code);
    EXPECT_EQ(vktCnetCodeValid(r.cls, r.code), r.valid) << int(r.cls) << "," << int(r.code);
  }
}

}  // namespace

namespace {

// Writes and reads back the two-word dictionary; false at the first failure.
bool WriteAndRead(const std::string& dir, CnetStatus* st) {
  CnetFileSet fs;
  CnetDirs d = Dirs(dir);
  // Each && stops the chain at the first failure, so later steps cannot write over its status. The
  // files are written as set 1 and take the names of set 0 only after the close.
  bool ok = vktCnetSetPaths(&fs, d, "dict", 1, 1, st) && vktCnetSetOpen(&fs, "wb", st);
  const uint32_t g0[] = {0};
  const CnetRelation rel[] = {{1, 3, 130, 50}};
  const CnetGroupEntry entries[] = {{0, 100, 255, 0}, {1, 50, 3, 130}};
  CnetHeader h{};
  ok = ok && vktCnetWriteHeader(&fs, h, st) &&
       vktCnetWriteWord(&fs, reinterpret_cast<const unsigned char*>("ab"), 2, g0, 1, rel, 1, 0, st) &&
       vktCnetWriteGroup(&fs, entries, 1, 1, 3, 2, 0, st) && vktCnetWriteHeader(&fs, h, st);
  // The close returns nothing, so after good writes it gets the status, and the next line picks up
  // a late write error. After a failure it gets null, which keeps the first error.
  vktCnetSetClose(&fs, ok ? st : nullptr);
  ok = ok && !vktCnetFailed(st);
  CnetFileSet s0;
  ok = ok && vktCnetSetPaths(&s0, d, "dict", 0, 1, st) && vktCnetRenameSet(&fs, &s0, st) &&
       vktCnetSetOpen(&s0, "rb", st);
  unsigned char text[kCnetMaxWord];
  CnetWordView w;
  CnetGroupView g;
  ok = ok && vktCnetReadHeader(&s0, &h, st) && vktCnetReadWord(&s0, 0, text, &w, st) == 0 &&
       vktCnetReadGroup(&s0, 0, &g, st) == 0;
  vktCnetSetClose(&s0, nullptr);
  // A fault in the middle of the rename can leave files under both sets of names, so both are
  // removed.
  vktCnetRemoveSet(&s0, nullptr);
  vktCnetRemoveSet(&fs, nullptr);
  return ok;
}

TEST(DictFiles, EveryInjectedFaultEndsInAStatus) {
  const std::vector<uint32_t> allowed = {510, 511, 512, 513, 516, 517, 519};
  bool finished = false;
  // Run n fails the nth system call. The first run in which no fault fires is past the last call,
  // so the runs before it have covered the sequence; finished proves that this point came before
  // the limit of 200.
  for (int n = 1; n < 200 && !finished; ++n) {
    TempDir dir;
    CnetStatus st{};
    bool ok;
    bool fired;
    {
      // The injector ends with this block, so the cleanup of the temporary directory is not
      // disturbed.
      vkttest::FaultInjector fault(n, EIO);
      ok = WriteAndRead(dir.path(), &st);
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_TRUE(ok) << st.retcode << "/" << st.errcode;
      finished = true;
      continue;
    }
    if (ok) continue;  // the fault hit a call whose failure does not matter
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), st.retcode), allowed.end())
        << "call " << n << ": " << st.retcode << "/" << st.errcode;
    EXPECT_NE(st.errfname1[0], '\0') << "call " << n;
  }
  EXPECT_TRUE(finished);
}

}  // namespace

namespace {

TEST(DictFiles, InOrderWritesSkipTheirSeeks) {
  // A seek would flush the stream's buffer; words written in order must stay
  // buffered until the close.
  TempDir dir;
  CnetFileSet fs;
  CnetStatus st{};
  ASSERT_TRUE(vktCnetSetPaths(&fs, Dirs(dir.path()), "dict", 0, 1, &st));
  ASSERT_TRUE(vktCnetSetOpen(&fs, "wb", &st));
  CnetHeader h{};
  ASSERT_TRUE(vktCnetWriteHeader(&fs, h, &st));
  const uint32_t g0[] = {0};
  const CnetRelation rel[] = {{1, 3, 1, 50}};
  ASSERT_TRUE(vktCnetWriteWord(&fs, reinterpret_cast<const unsigned char*>("w"), 1, g0, 1, rel, 1,
                               0, &st));
  int writes;
  {
    // Call number 0 turns the injector into a plain counter, here of writes and seeks.
    vkttest::FaultInjector count(0, 0, vkttest::kFaultWrite | vkttest::kFaultSeek);
    // The output has to stay smaller than the stream buffers: with the header and first word, 2100
    // bytes wait for .wdf and 1616 for .wdv. A much longer loop would cause real writes and break
    // the zero below.
    for (int i = 0; i < 100; ++i) {
      ASSERT_TRUE(vktCnetWriteWord(&fs, reinterpret_cast<const unsigned char*>("word"), 4, g0, 1,
                                   rel, 1, 0, &st));
    }
    writes = count.count();
  }
  EXPECT_EQ(writes, 0);
  vktCnetSetClose(&fs, &st);
  EXPECT_EQ(st.retcode, 0u);
  // A record takes 20 bytes. "w" and "word" both need 16 bytes of data: 4 of padded text, 4 for
  // the group and 8 for the relation.
  EXPECT_EQ(ReadFile(dir.Path("dict.wdf")).size(), 80u + 101 * 20);
  EXPECT_EQ(ReadFile(dir.Path("dict.wdv")).size(), 101u * 16);
}

}  // namespace
