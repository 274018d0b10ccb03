/*
 * Builds small dictionaries named "D" from definition text and checks what comes out: status
 * codes, warnings, stored words and relations, exact file bytes, and what survives a failed build.
 * Regist writes the text and runs the build with standard error captured; Load reads the files
 * back and flattens them into strings a test can compare, while Warnings does the same for the
 * captured messages. Each test works in temporary directories of its own, so a build with the
 * default flags starts with no dictionary there. The later tests first build an old dictionary,
 * then disturb its replacement and check that a complete dictionary is still readable. The commit
 * hook is shared by the whole process and has to be reset after use.
 */
#include <algorithm>
#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_build.h"
#include "engine/thesaurus/dict_files.h"
#include "engine/thesaurus/word_form.h"
#include "tests/support/fault_sys.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Exists;
using vkttest::TempDir;

struct Built {
  CnetStatus st{};
  std::string err;  // standard error: the warnings
};

// Builds dictionary "D" in dir from text (kind 34); flags -1 means null
// options, otherwise progress stays off.
Built Regist(const TempDir& dir, const std::string& text, int flags = 4, CodePageKind kind = 34) {
  std::string path = dir.Path("defs.txt");
  vkttest::WriteFile(path, text);
  CnetDefFile def{};
  def.kind = 2;
  def.path = &path[0];
  CnetCodePage cp{};
  cp.kind = kind;
  CnetOptions o{};
  // The default 4 keeps progress off; tests pass 5, which adds bit 1, to replace an existing
  // dictionary. For -1 the converted value does not matter, because null is passed instead of o.
  o.flags = static_cast<uint16_t>(flags);
  Built r;
  // Whatever is written to standard error between here and GetCapturedStderr lands in r.err. The
  // two calls must stay paired, since gtest allows only one such capture at a time.
  testing::internal::CaptureStderr();
  vktCNETregist("D", dir.path().c_str(), &def, &cp, flags < 0 ? nullptr : &o, 0, &r.st);
  r.err = testing::internal::GetCapturedStderr();
  return r;
}

std::string Rc(const CnetStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// The dictionary as read through the file routines.
struct Dict {
  // Relations and groups are keyed by the lower-case text, so test definitions need words that
  // still differ once case is ignored.
  CnetHeader h{};
  std::vector<std::string> words;                 // text forms, lower case
  std::map<std::string, std::string> relations;   // word -> "x 3,1 100; ..."
  std::map<std::string, std::string> groups;      // word -> "0 1"
  std::vector<std::string> group_text;            // "3,1: a b:80 x=1,1"
};

std::string Lower(const unsigned char* p, size_t n) {
  std::string s;
  // The bytes are unsigned, which tolower requires: a negative char value would be undefined
  // behaviour for text outside ASCII.
  for (size_t i = 0; i < n; ++i) s += static_cast<char>(std::tolower(p[i]));
  return s;
}

Dict Load(const TempDir& dir) {
  Dict d;
  CnetDirs dirs;
  CnetFileSet fs;
  CnetStatus st{};
  // EXPECT is used throughout because ASSERT returns without a value and cannot be used in a
  // function that returns a Dict. The loops test st.retcode instead, so a failed read ends the
  // loading.
  EXPECT_TRUE(vktCnetCheckNames("D", dir.path().c_str(), 0, &dirs, &st));
  EXPECT_TRUE(vktCnetSetPaths(&fs, dirs, "D", 0, 0, &st));
  EXPECT_TRUE(vktCnetSetOpen(&fs, "rb", &st) && vktCnetReadHeader(&fs, &d.h, &st)) << Rc(st);
  // All words are read before any relation, because relations and group entries name a word by its
  // number, which may be higher than that of the word being read. The second pass can then look up
  // d.words freely.
  for (uint32_t w = 0; w < d.h.word_count && st.retcode == 0; ++w) {
    unsigned char key[kCnetMaxWord], text[512];
    CnetWordView v;
    EXPECT_EQ(vktCnetReadWord(&fs, w, key, &v, &st), 0);
    size_t n = 0;
    ApiStatus engine{};
    EXPECT_TRUE(vktCnetTextForm(34, key, v.rec.length, text, sizeof text, &n, &engine));
    d.words.push_back(Lower(text, n));
  }
  for (uint32_t w = 0; w < d.h.word_count && st.retcode == 0; ++w) {
    CnetWordView v;
    vktCnetReadWord(&fs, w, nullptr, &v, &st);
    unsigned char key[kCnetMaxWord];
    // This second read supplies v for the code below; the one before it passes null in place of
    // the key buffer.
    vktCnetReadWord(&fs, w, key, &v, &st);
    std::string rel, grp;
    for (uint32_t i = 0; i < v.rec.relation_count; ++i) {
      const CnetRelation& r = v.relations[i];
      if (!rel.empty()) rel += "; ";
      // at() throws on a word number outside the dictionary, so a bad reference fails the test
      // instead of reading past the vector.
      rel += d.words.at(r.word) + " " + std::to_string(r.rel_class) + "," +
             std::to_string(r.rel_code) + " " + std::to_string(r.strength);
    }
    for (uint32_t i = 0; i < v.rec.group_count; ++i) {
      if (!grp.empty()) grp += " ";
      grp += std::to_string(v.groups[i]);
    }
    d.relations[d.words[w]] = rel;
    d.groups[d.words[w]] = grp;
  }
  for (uint32_t n = 0; n < d.h.group_count && st.retcode == 0; ++n) {
    CnetGroupView v;
    EXPECT_EQ(vktCnetReadGroup(&fs, n, &v, &st), 0);
    std::string s = std::to_string(v.rec.head_class) + "," + std::to_string(v.rec.head_code) + ":";
    // Members and relation words share one array, members first, hence the summed count. Strength
    // 100 and class 255, which marks an entry without a relation class, are left out of the text:
    // a plain member at 100 prints as " a", a relation word as " x=3,2".
    for (uint32_t i = 0; i < v.rec.member_count + v.rec.relation_count; ++i) {
      const CnetGroupEntry& e = v.entries[i];
      s += " " + d.words.at(e.word);
      if (e.strength != 100) s += ":" + std::to_string(e.strength);
      if (e.rel_class != 255) s += "=" + std::to_string(e.rel_class) + "," + std::to_string(e.rel_code);
    }
    d.group_text.push_back(s);
  }
  EXPECT_EQ(st.retcode, 0u) << Rc(st);
  vktCnetSetClose(&fs, nullptr);
  return d;
}

// The warnings vktC704W and vktC706W as "704@L/L" and "706 WORD".
std::string Warnings(const std::string& err) {
  std::string out;
  // One pattern serves both messages, so the order of the warnings is kept. Groups 2 and 3 are set
  // only for the form with two line numbers, group 4 only for the quoted word, and the matched
  // tests below choose the output by that.
  std::regex re("vktC70([46])W: Warning: (?:line ([0-9]+): [^\\n]*line ([0-9]+)|"
                "Inconsistent definition of `([^']*)')");
  for (auto it = std::sregex_iterator(err.begin(), err.end(), re); it != std::sregex_iterator();
       ++it) {
    const std::smatch& m = *it;
    if (!out.empty()) out += " ";
    out += "70" + m[1].str();
    if (m[2].matched) out += "@" + m[2].str() + "/" + m[3].str();
    if (m[4].matched) out += " " + m[4].str();
  }
  return out;
}

TEST(DictBuild, Relations) {
  struct Row {
    const char* what;
    std::string defs;
    std::map<std::string, std::string> relations;
    std::string warnings;
  };
  // The expected strengths fit one rule: from a word to its partner, the word's own strength from
  // its first occurrence times the partner's strength in that block, over 100. In the
  // first-occurrence row a starts at 50, so a to c is 50 * 100 / 100 = 50, while c to a uses a's
  // 100 in the second block and gives 100. For the way back, classes 1 and 2 swap and class 3
  // stays, with the code unchanged.
  const std::vector<Row> rows = {
      {"synonym members", ":WORDS:SYNONYM\na\nb\n", {{"a", "b 3,1 100"}, {"b", "a 3,1 100"}}, ""},
      {"higher than: classes exchanged for the member", ":WORDS\na\n.HIGHER_THAN x\n",
       {{"a", "x 2,1 100"}, {"x", "a 1,1 100"}}, ""},
      {"numbered codes are not exchanged", ":WORDS\na\n.LOWER_THAN(3) x\n",
       {{"a", "x 1,130 100"}, {"x", "a 2,130 100"}}, ""},
      {"strengths 80 and 50 give 40", ":WORDS:SYNONYM\na :50\nb :80\n",
       {{"a", "b 3,1 40"}, {"b", "a 3,1 40"}}, ""},
      {"strength 1 on one side gives 1", ":WORDS:SYNONYM\na :1\nb\n",
       {{"a", "b 3,1 1"}, {"b", "a 3,1 1"}}, ""},
      {"a word's own strength is that of its first occurrence",
       ":WORDS:SYNONYM\na :50\nb\n:WORDS:SYNONYM\na\nc\n",
       {{"a", "b 3,1 50; c 3,1 50"}, {"b", "a 3,1 50"}, {"c", "a 3,1 100"}}, ""},
      {"members without head relate only through relation words",
       ":WORDS\na\nb\n.SYNONYM_OF s :60\n",
       {{"a", "s 3,1 60"}, {"b", "s 3,1 60"}, {"s", "a 3,1 60; b 3,1 60"}}, ""},
      {"higher in one block, lower in another", ":WORDS\na\n.HIGHER_THAN x\n:WORDS\na\n.LOWER_THAN x\n",
       {{"a", "x 1,1 100; x 2,1 100"}, {"x", "a 1,1 100; a 2,1 100"}}, "706 A 706 X"},
      {"a relation met twice is kept once", ":WORDS:SYNONYM\na\nb\n:WORDS\na\n.SYNONYM_OF b\n",
       {{"a", "b 3,1 100"}, {"b", "a 3,1 100"}}, ""},
  };
  for (const Row& row : rows) {
    // A new directory for each row, as the default flags do not replace a dictionary left by the
    // row before.
    TempDir dir;
    Built r = Regist(dir, row.defs);
    ASSERT_EQ(r.st.retcode, 0u) << row.what << " " << Rc(r.st);
    Dict d = Load(dir);
    EXPECT_EQ(d.relations, row.relations) << row.what;
    EXPECT_EQ(Warnings(r.err), row.warnings) << row.what;
  }
}

TEST(DictBuild, WordsNumberedByFirstAppearanceAndEqualBlocksDiscarded) {
  TempDir dir;
  Built r = Regist(dir,
                 ":WORDS:SYNONYM\nb\na\n.RELATED_TO x\n"  // block lines 1-4
                 ":WORDS:RELATED\na :70\nb\n.RELATED_TO x :20\n"  // same words: discarded
                 ":WORDS:SYNONYM\nc\nb\n");
  ASSERT_EQ(r.st.retcode, 0u) << Rc(r.st);
  EXPECT_EQ(Warnings(r.err), "704@5/1");
  Dict d = Load(dir);
  // Within a block the words are in key-form order, members first.
  EXPECT_EQ(d.words, (std::vector<std::string>{"a", "b", "x", "c"}));
  EXPECT_EQ(d.group_text, (std::vector<std::string>{"3,1: a b x=3,2", "3,1: b c"}));
  // The discarded block uses up no group number, so the third block becomes group 1. There b keeps
  // the number it got in the first block and only c is new.
  EXPECT_EQ(d.groups["b"], "0 1");
  EXPECT_EQ(d.h.group_count, 2u);
  EXPECT_EQ(d.h.max_word_groups, 2u);
  EXPECT_EQ(d.h.max_word_relations, 3u);  // b: a, x, c
  // Members and relation words are counted apart: group 0 has members a and b and the single
  // relation word x.
  EXPECT_EQ(d.h.max_group_members, 2u);
  EXPECT_EQ(d.h.max_group_relations, 1u);
}

// Each file of a two-word dictionary, byte by byte.
TEST(DictBuild, FileBytes) {
  TempDir dir;
  ASSERT_EQ(Regist(dir, ":WORDS:SYNONYM\na\nb :80\n").st.retcode, 0u);
  auto hex = [&](const char* leaf) { return vkttest::ToHex(vkttest::ReadFile(dir.Path(leaf))); };
  // The literal is parsed and printed again so that both sides have the same form and the spaces
  // grouping its digits do not count.
  auto want = [](const std::string& h) { return vkttest::ToHex(vkttest::Hex(h)); };
  // The 78 zero digits are 39 bytes and fill the header up to 80; a 20-byte record for each word
  // follows. The second record points to 0x10 because the first word's block in D.wdv takes 16
  // bytes.
  EXPECT_EQ(hex("D.wdf"), want("434e4554 00000100 00000002 00000001 00000000 00000000"
                               "00000001 00000001 00000002 00000000 22" +
                               std::string(78, '0') +
                               // word 0 "a": block at 0, 3 bytes, 1 relation, 1 group
                               "00000000 00000003 00000001 00000001 00 000000"
                               "00000010 00000003 00000001 00000001 00 000000"));
  EXPECT_EQ(hex("D.wdv"), want("21410200 00000000 00000001 03015000"
                               "21420200 00000000 00000000 03015000"));
  EXPECT_EQ(hex("D.grf"), want("00000000 00000010 00000002 00000000 03010000"));
  // Strengths are stored as given, 0x64 for 100 and 0x50 for 80, and 0xff is the class 255 that
  // Load leaves out.
  EXPECT_EQ(hex("D.grv"), want("00000000 6400ff00 00000001 5000ff00"));
}

TEST(DictBuild, ArgumentChecks) {
  TempDir dir;
  std::string path = dir.Path("defs.txt");
  vkttest::WriteFile(path, ":WORDS:SYNONYM\na\nb\n");
  std::string long_path(2048, 'p');
  struct Row {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything; what they
    // change comes in through the parameters.
    void (*change)(CnetDefFile*, CnetCodePage*, CnetOptions*, int*, const char**);
    const char* want;
  };
  // Static because a lambda without captures can still name a static local. It also has to outlive
  // the calls, as def.path points into it.
  static std::string s_long;
  s_long = long_path;
  // Each row spoils an otherwise valid call. An empty name gives 502, a bad definition or code
  // page 503, and reserved fields or unknown flags 504. The row for the unexamined bytes is the
  // one that must still build.
  const std::vector<Row> rows = {
      {"empty name", [](CnetDefFile*, CnetCodePage*, CnetOptions*, int*, const char** n) { *n = ""; }, "502/100"},
      {"kind 1", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->kind = 1; }, "503/103"},
      {"kind 3", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->kind = 3; }, "503/105"},
      {"no path", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->path = nullptr; }, "503/104"},
      {"format 1", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->format = 1; }, "503/106"},
      {"path of 2048 bytes", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->path = &s_long[0]; }, "503/135"},
      {"code page 0", [](CnetDefFile*, CnetCodePage* c, CnetOptions*, int*, const char**) { c->kind = 0; }, "503/107"},
      {"code page 37", [](CnetDefFile*, CnetCodePage* c, CnetOptions*, int*, const char**) { c->kind = 37; }, "503/107"},
      {"format checked before the path length", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->format = 1; d->path = &s_long[0]; }, "503/106"},
      {"reserved argument", [](CnetDefFile*, CnetCodePage*, CnetOptions*, int* r, const char**) { *r = 1; }, "504/102"},
      {"reserved byte of the definition", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->reserved3[15] = 1; }, "504/102"},
      {"unexamined bytes", [](CnetDefFile* d, CnetCodePage*, CnetOptions*, int*, const char**) { d->unexamined[0] = 1; }, "0/0"},
      {"reserved byte of the code page", [](CnetDefFile*, CnetCodePage* c, CnetOptions*, int*, const char**) { c->reserved[0] = 1; }, "504/102"},
      {"flags above 7", [](CnetDefFile*, CnetCodePage*, CnetOptions* o, int*, const char**) { o->flags = 8; }, "504/102"},
  };
  for (const Row& row : rows) {
    CnetDefFile def{};
    def.kind = 2;
    def.path = &path[0];
    CnetCodePage cp{};
    cp.kind = 34;
    CnetOptions o{};
    // Flag 1 replaces an existing dictionary, so no row depends on whether an earlier one has
    // already built "D".
    o.flags = 1;
    int reserved = 0;
    const char* name = "D";
    row.change(&def, &cp, &o, &reserved, &name);
    CnetStatus st{};
    st.retcode = 99;  // cleared on entry
    vktCNETregist(name, dir.path().c_str(), &def, &cp, &o, reserved, &st);
    EXPECT_EQ(Rc(st), row.want) << row.what;
  }
  CnetStatus st{};
  vktCNETregist("D", dir.path().c_str(), nullptr, nullptr, nullptr, 0, &st);
  EXPECT_EQ(Rc(st), "503/101");
}

TEST(DictBuild, ExistingDictionary) {
  TempDir dir;
  ASSERT_EQ(Regist(dir, ":WORDS:SYNONYM\na\nb\n").st.retcode, 0u);
  auto before = vkttest::ReadFile(dir.Path("D.wdv"));
  Built r = Regist(dir, ":WORDS:SYNONYM\nc\nd\n");
  // Without the replace bit the build is refused, and the comparison with the saved bytes shows
  // that D.wdv was not rewritten.
  EXPECT_EQ(Rc(r.st), "544/109");
  EXPECT_EQ(vkttest::ReadFile(dir.Path("D.wdv")), before);
  r = Regist(dir, ":WORDS:SYNONYM\nc\nd\n", 5);
  EXPECT_EQ(Rc(r.st), "0/0");
  EXPECT_EQ(Load(dir).words, (std::vector<std::string>{"c", "d"}));
  // Partly present: the build keeps the 541, replacing does not look.
  std::remove(dir.Path("D.grv").c_str());
  EXPECT_EQ(Rc(Regist(dir, ":WORDS:SYNONYM\na\nb\n").st), "541/304");
  EXPECT_EQ(Rc(Regist(dir, ":WORDS:SYNONYM\na\nb\n", 5).st), "0/0");
}

// The files of a directory but the definition file.
std::vector<std::string> Files(const TempDir& dir) {
  std::vector<std::string> out;
  for (const std::string& f : vkttest::ListDir(dir.path())) {
    // Regist writes defs.txt into the same directory before every build, so it would otherwise
    // turn up in each listing.
    if (f != "defs.txt") out.push_back(f);
  }
  return out;
}

TEST(DictBuild, FailuresLeaveTheLiveDictionary) {
  TempDir dir;
  EXPECT_EQ(Rc(Regist(dir, "* only\n# comments\n").st), "567/1");
  // A first build that fails must remove everything it made, lock files included.
  EXPECT_EQ(Files(dir), std::vector<std::string>{});
  Built r = Regist(dir, "# nothing\n");
  EXPECT_STREQ(r.st.errfname1, dir.Path("defs.txt").c_str());

  ASSERT_EQ(Regist(dir, ":WORDS:SYNONYM\na\nb\n").st.retcode, 0u);
  std::vector<std::string> live = Files(dir);
  auto wdv = vkttest::ReadFile(dir.Path("D.wdv"));
  r = Regist(dir, ":WORDS:SYNONYM\na\nb\n:WORDS:SYNONYM(2)\n", 5);
  EXPECT_EQ(Rc(r.st), "567/3");
  EXPECT_EQ(r.st.line, 4u);
  // The writer lock file this build held is gone; the rest is untouched.
  live.erase(std::find(live.begin(), live.end(), "D.lk2"));
  EXPECT_EQ(Files(dir), live);
  EXPECT_EQ(vkttest::ReadFile(dir.Path("D.wdv")), wdv);
  CnetStatus st{};
  // The return value is the word count: still a and b from the first build.
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, nullptr, 0, &st), 2);
  EXPECT_EQ(st.retcode, 0u);
}

// Quiet verification of "D"; the status as "R/E".
std::string VerifyQuiet(const TempDir& dir) {
  CnetOptions quiet{};
  CnetStatus st{};
  vktCNETverify("D", dir.path().c_str(), &quiet, nullptr, 0, &st);
  return Rc(st);
}

int FailingCommit(CreateWork* handle, const std::vector<VktSideFile>&, ApiStatus* st) {
  // Ending the handle reports into a status of its own, so the caller sees only the invented error
  // set below.
  ApiStatus scratch{};
  VKTcreateIndexTerm(handle, 'C', &scratch);
  st->retcode = VKT_RC_WRITE;
  st->errcode = 4242;
  return -1;
}

TEST(DictBuild, EngineErrorAfterTheSwap) {
  TempDir dir;
  ASSERT_EQ(Regist(dir, ":WORDS:SYNONYM\na\nb\n").st.retcode, 0u);
  // The hook stays in force for every later build in the process until it is reset with null. No
  // ASSERT may stand between the two calls, since its early return would leave the failing commit
  // in place.
  vktCnetSetCommitForTest(FailingCommit);
  Built r = Regist(dir, ":WORDS:SYNONYM\nc\nd\n", 5);
  vktCnetSetCommitForTest(nullptr);
  // Engine errors come back with 10000 added: 4242 set by FailingCommit is reported as 14242.
  EXPECT_EQ(Rc(r.st), "10005/14242");
  EXPECT_FALSE(Exists(dir.Path("D.w1f")));
  // The files change with the index or not at all: the old dictionary is
  // there, complete.
  CnetStatus st{};
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, nullptr, 0, &st), 2);
  EXPECT_EQ(st.retcode, 0u);
  EXPECT_EQ(VerifyQuiet(dir), "0/0");
  // Three words this time, so the count tells this build from the old dictionary with two. It also
  // shows that the failed run left nothing that blocks the next one.
  EXPECT_EQ(Rc(Regist(dir, ":WORDS:SYNONYM\nc\nd\ne\n", 5).st), "0/0");
  EXPECT_EQ(vktCNETgetInfo("D", dir.path().c_str(), nullptr, nullptr, 0, &st), 3);
}

// A failed system call at a sample of the calls of a replacing build: every
// run ends with a status; the old dictionary or (when the commit went
// through) the new one is complete and verified; a new build then succeeds.
TEST(DictBuild, FaultSweepSampled) {
  const std::string old_defs = ":WORDS:SYNONYM\na\nb\n";
  const std::string new_defs = ":WORDS:SYNONYM\nc\nd\ne\n:WORDS\nc\n.HIGHER_THAN f\n";
  int calls;
  {
    TempDir dir;
    ASSERT_EQ(Regist(dir, old_defs).st.retcode, 0u);
    // With zeros the injector makes nothing fail and only counts. It is created after the first
    // build so that only the calls of the replacement are numbered.
    vkttest::FaultInjector count(0, 0);
    ASSERT_EQ(Regist(dir, new_defs, 5).st.retcode, 0u);
    calls = count.count();
  }
  ASSERT_GT(calls, 50);
  // The step keeps the sweep to at most 25 runs whatever the count: 51 calls give 51 / 25 + 1 = 3,
  // so n runs 1, 4, ... 49, which is 17 runs.
  const int step = calls / 25 + 1;
  int failed = 0;
  for (int n = 1; n <= calls; n += step) {
    TempDir dir;
    ASSERT_EQ(Regist(dir, old_defs).st.retcode, 0u);
    Built r;
    bool fired;
    {
      // The injector lives only for this block, so the checks that follow run on undisturbed
      // system calls.
      vkttest::FaultInjector fault(n, n % 2 == 0 ? EIO : ENOSPC);
      r = Regist(dir, new_defs, 5);
      fired = fault.fired();
    }
    // Each run repeats the counted one from the same starting state, so call n must be reached. If
    // it is not, the run tested nothing.
    ASSERT_TRUE(fired) << "call " << n;
    CnetStatus st{};
    int words = vktCNETgetInfo("D", dir.path().c_str(), nullptr, nullptr, 0, &st);
    if (r.st.retcode != 0) ++failed;
    if (r.st.retcode == 0) {
      // The new definition has four words, c, d, e and the relation word f, against two in the old
      // one, so the count alone tells which dictionary is live.
      EXPECT_EQ(words, 4) << "call " << n;
    } else {
      // An error does not prove that the old dictionary stayed: a call that fails after the commit
      // leaves the new one in place.
      EXPECT_TRUE(words == 2 || words == 4) << "call " << n << " " << Rc(r.st) << " " << Rc(st);
    }
    EXPECT_EQ(VerifyQuiet(dir), "0/0") << "call " << n << " " << Rc(r.st);
    ASSERT_EQ(Rc(Regist(dir, new_defs, 5).st), "0/0") << "call " << n << " " << Rc(r.st);
    EXPECT_EQ(VerifyQuiet(dir), "0/0") << "call " << n;
  }
  // Some calls may fail harmlessly (a close after reading, a write that
  // rolls over to a new piece on ENOSPC); most may not.
  EXPECT_GT(failed, 10) << "of " << calls << " calls";
}

TEST(DictBuild, Clear) {
  TempDir dir;
  ASSERT_EQ(Regist(dir, ":WORDS:SYNONYM\na\nb\n").st.retcode, 0u);
  CnetStatus st{};
  // A stale code, to show that a successful clear resets the status.
  st.retcode = 7;
  vktCNETclear("D", dir.path().c_str(), &st);
  EXPECT_EQ(Rc(st), "0/0");
  EXPECT_EQ(Files(dir), std::vector<std::string>{});
  // Nothing there: still a success.
  vktCNETclear("D", dir.path().c_str(), &st);
  EXPECT_EQ(Rc(st), "0/0");
  // The empty name is refused with 118 here, where the build reports 100 under the same 502.
  vktCNETclear("", dir.path().c_str(), &st);
  EXPECT_EQ(Rc(st), "502/118");
}

}  // namespace

namespace {

// Symlinks planted at the build's work files and at set 1's names: the
// build replaces them and never writes through them, whether the
// definition is then refused or built.
TEST(DictBuild, SymlinksAtWorkFilesAreNotFollowed) {
  // The first definition is refused and the second builds, so both the cleanup after an error and
  // the normal path meet the links.
  for (const char* defs : {":WORDS:SYNONYM(2)\n", ":WORDS:SYNONYM\nc\nd\n"}) {
    SCOPED_TRACE(defs);
    TempDir dir;
    ASSERT_EQ(Regist(dir, ":WORDS:SYNONYM\na\nb\n").st.retcode, 0u);
    const std::string victim = dir.Path("victim");
    vkttest::WriteFile(victim, "not yours");
    for (const char* leaf : {"D.$00", "D.$01", "D.$10", "D.$11", "D.$20", "D.$21", "D.w1f",
                             "D.w1v", "D.g1f", "D.g1v"}) {
      // Creating a link fails if the name is taken, so this also shows that the first build left
      // none of these names behind.
      ASSERT_EQ(::symlink(victim.c_str(), dir.Path(leaf).c_str()), 0);
    }
    Built r = Regist(dir, defs, 5);
    // Only the second definition contains a line ending in c, so the search tells which of the two
    // should succeed.
    EXPECT_EQ(r.st.retcode == 0, std::string(defs).find("c\n") != std::string::npos) << Rc(r.st);
    const std::vector<unsigned char> left = vkttest::ReadFile(victim);
    EXPECT_EQ(std::string(left.begin(), left.end()), "not yours");
    // Holds in both cases: the old dictionary after the refusal, the new one after the build.
    EXPECT_EQ(VerifyQuiet(dir), "0/0");
  }
}

}  // namespace
