// Journals and session records are outside input: a journal (IDX.vktjnl)
// or a lock's session record (IDX.Full.vktlock) may name only entries of
// the index's own directory, reached without following symlinks. A planted
// record that names anything else changes nothing outside the index and is
// reported as damage naming the record (16/2339 for the journal, 16/2343
// for the lock); a record of the documented layout that names what it may
// is carried out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::BuildTextIndex;
using vkttest::Snapshot;
using vkttest::TempDir;

using Entry = std::tuple<char, std::string, std::string>;

// A record in the layout of index_guard.h: tag, count, entries (kind, two
// lengths and paths), FNV-1a.
std::vector<unsigned char> Encode(const char* tag, const std::vector<Entry>& entries) {
  // The record opens with the four tag bytes, without a terminating zero, and the number of
  // entries as four bytes, high byte first: one entry gives 00 00 00 01.
  std::vector<unsigned char> out(tag, tag + 4);
  const uint32_t n = static_cast<uint32_t>(entries.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(n >> shift));
  // A string goes in as a two-byte length, high byte first, then its bytes with no terminator; an
  // empty path is just 00 00. Only the low 16 bits of the length are kept, so a path must stay
  // below 65536 bytes.
  auto put = [&out](const std::string& s) {
    out.push_back(static_cast<unsigned char>(s.size() >> 8));
    out.push_back(static_cast<unsigned char>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  };
  for (const Entry& e : entries) {
    out.push_back(static_cast<unsigned char>(std::get<0>(e)));
    put(std::get<1>(e));
    put(std::get<2>(e));
  }
  // The hash runs over all that has been put so far, tag and count included, and wraps at 32 bits.
  // It must be finished before its own four bytes are appended. With the hash right, a refusal in
  // the tests below has to come from what the entries say.
  uint32_t h = 2166136261u;
  for (unsigned char c : out) h = (h ^ c) * 16777619u;
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(h >> shift));
  return out;
}

// An index IDX in root/ix, and beside it root/out with a file and a
// directory of someone else's.
struct Place {
  // Declared first because ix and out are built from it, and members are initialised in the order
  // of declaration.
  TempDir root;
  std::string ix = root.Path("ix");
  std::string out = root.Path("out");
  Place() {
    EXPECT_EQ(::mkdir(ix.c_str(), 0777), 0);
    EXPECT_EQ(::mkdir(out.c_str(), 0777), 0);
    EXPECT_EQ(::mkdir((out + "/tree").c_str(), 0777), 0);
    // This is what a wrongly followed record would reach: tree/file would be lost with a removed
    // or moved tree, and IDX.KKK is named like a K work file of IDX.
    vkttest::WriteFile(out + "/tree/file", "theirs");
    vkttest::WriteFile(out + "/IDX.KKK", "theirs too");
    // Term 22 is in both documents, so an intact index gives 2 for it and one with document 1
    // deleted gives 1.
    EXPECT_EQ(BuildTextIndex(ix, "IDX", {{1, "11 22"}, {2, "22 33"}}).st.retcode, 0);
  }
  int Docs(const char* term) {
    ApiStatus st{};
    const int n = vkttest::SearchCount(ix, "IDX", term, &st);
    EXPECT_EQ(st.retcode, 0) << st.errcode;
    return n;
  }
};

// IDX is deleted before the journal is put in place, and 55 occurs only in the index built as
// vkt!w. So a count of 1 under the name IDX can only come from the search having carried out the
// journal's steps.
TEST(RecordConfinement, JournalOfTheLayoutIsRolledForwardByAReader) {
  Place p;
  ASSERT_EQ(BuildTextIndex(p.ix, "vkt!w", {{5, "55 66"}}).st.retcode, 0);
  ASSERT_EQ(vkttest::ListDir(p.ix + "/vkt!w"), (std::vector<std::string>{"Fullmain"}));
  ApiStatus st{};
  VKT_deleteIndex(3, "IDX", p.ix.c_str(), &st);
  ASSERT_EQ(st.retcode, 0);
  vkttest::WriteFile(p.ix + "/IDX.vktjnl",
                     vkttest::ReadHexFixture(std::string(VKT_FIXTURES) + "/index/journal_rename.hex"));
  EXPECT_EQ(p.Docs("55"), 1) << "the search finished the commit first";
  EXPECT_FALSE(vkttest::Exists(p.ix + "/IDX.vktjnl"));
  EXPECT_FALSE(vkttest::Exists(p.ix + "/vkt!w"));
}

TEST(RecordConfinement, JournalNamingAnythingElseChangesNothing) {
  struct Case {
    const char* what;
    std::vector<Entry> steps;
    const char* named;  // the entry the status names
  } cases[] = {
      {"a name above the directory", {{'R', "../out/tree", "IDX/tree"}}, "../out/tree"},
      {"an absolute path", {{'R', "IDX/Fullmain", "/tmp/vkt-moved-away"}}, "/tmp/vkt-moved-away"},
      {"another index's name", {{'R', "OTHER", "IDX/x"}}, "OTHER"},
      {"a hidden name", {{'R', "IDX/.x", "IDX/y"}}, "IDX/.x"},
      {"a symlinked directory on the way", {{'R', "vkt!l/tree", "IDX/tree"}}, "vkt!l/tree"},
      {"a symlinked entry", {{'R', "vkt!l", "vkt!m"}}, "vkt!l"},
      {"a directory made elsewhere", {{'D', "../out/made", ""}}, "../out/made"},
      {"an unknown step", {{'X', "IDX/Fullmain", "vkt!z"}}, "IDX/Fullmain"},
      {"a good step before a bad one",
       {{'R', "IDX/Fullmain", "vkt!a"}, {'R', "../out/tree", "IDX/tree"}}, "../out/tree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place p;
    ASSERT_EQ(::symlink(p.out.c_str(), (p.ix + "/vkt!l").c_str()), 0);
    const std::string journal = p.ix + "/IDX.vktjnl";
    vkttest::WriteFile(journal, Encode("VKJ1", c.steps));
    // Taken after the journal is written, so the comparison at the end also requires the journal
    // to be still there.
    const auto out_before = Snapshot(p.out);
    const auto ix_before = Snapshot(p.ix);
    // A reader does not fail on the bad journal: Docs expects status 0 and the old contents. The
    // session opened for addition is the one that must refuse.
    EXPECT_EQ(p.Docs("22"), 2) << "readers go on";
    vkttest::Session add(p.ix, "IDX", 'A');
    EXPECT_EQ(add.status().retcode, VKT_RC_INTEGRITY);
    EXPECT_EQ(add.status().errcode, 2339);
    EXPECT_EQ(std::string(add.status().errfname1), journal);
    // In the last case the first step is allowed, yet the second is the one named and the index is
    // unchanged: all steps have to be checked before the first is carried out.
    EXPECT_EQ(std::string(add.status().errfname2), c.named);
    EXPECT_EQ(Snapshot(p.out), out_before);
    EXPECT_EQ(Snapshot(p.ix), ix_before) << "the journal stays for whoever looks";
  }
}

TEST(RecordConfinement, LockRecordNamingAnythingElseChangesNothing) {
  struct Case {
    const char* what;
    Entry entry;
  } cases[] = {
      {"a tree above the directory", {'T', "../out/tree", ""}},
      {"an absolute tree", {'T', "/tmp", ""}},
      {"the index itself as a tree", {'T', "IDX", ""}},
      {"a tree inside a temporary", {'T', "vkt!a/../../out", ""}},
      {"a move source elsewhere", {'S', "../out", "/"}},
      {"work files of another name", {'W', "", "KPLQ"}},
      {"work files of letters not ours", {'W', "", "Z"}},
      {"an unknown kind", {'Q', "vkt!a", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Place p;
    Entry e = c.entry;
    // The path of a W entry depends on the temporary directory and is filled in here. Each W case
    // has one thing wrong: Z gets the base name out/IDX with a letter that is not allowed, KPLQ
    // gets allowed letters with the wrong name out/tree.
    if (std::get<0>(e) == 'W') {
      std::get<1>(e) = p.out + (std::get<2>(e) == "Z" ? "/IDX" : "/tree");
    }
    const std::string lock = p.ix + "/IDX.Full.vktlock";
    vkttest::WriteFile(lock, Encode("VKS1", {e}));
    const auto out_before = Snapshot(p.out);
    const auto ix_before = Snapshot(p.ix);
    EXPECT_EQ(p.Docs("22"), 2) << "readers go on";
    CreateWork* h = nullptr;
    int doc = 1;
    ApiStatus st{};
    VKTdeleteDoc(&h, "IDX", p.ix.c_str(), p.ix.c_str(), &doc, 1, nullptr, &st);
    EXPECT_EQ(st.retcode, VKT_RC_INTEGRITY);
    EXPECT_EQ(st.errcode, 2343);
    EXPECT_EQ(std::string(st.errfname1), lock);
    EXPECT_EQ(std::string(st.errfname2), std::get<1>(e));
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Snapshot(p.out), out_before);
    EXPECT_EQ(Snapshot(p.ix), ix_before) << "the record stays for whoever looks";
  }
}

// What a dead session recorded and may name goes, symlinks unfollowed.
TEST(RecordConfinement, LockRecordOfOurTemporariesIsCleanedUp) {
  Place p;
  ASSERT_EQ(::mkdir((p.ix + "/vkt!dead").c_str(), 0777), 0);
  vkttest::WriteFile(p.ix + "/vkt!dead/piece", "left over");
  // The link points at a whole tree outside; removing it as a T entry must take the link only.
  ASSERT_EQ(::symlink((p.out + "/tree").c_str(), (p.ix + "/vkt!link").c_str()), 0);
  vkttest::WriteFile(p.ix + "/IDX.KKK", "left over");
  // M is not among the letters KPLQ of the record, so this file must outlive the cleanup that
  // takes IDX.KKK.
  vkttest::WriteFile(p.ix + "/IDX.MMM", "the item session's");
  vkttest::WriteFile(p.ix + "/IDX.Full.vktlock",
                     Encode("VKS1", {{'T', "vkt!dead", ""},
                                     {'T', "vkt!link", ""},
                                     {'W', p.ix + "/IDX", "KPLQ"},
                                     {'W', p.out + "/IDX", "KPLQ"}}));
  const auto out_before = Snapshot(p.out);
  CreateWork* h = nullptr;
  int doc = 1;
  ApiStatus st{};
  VKTdeleteDoc(&h, "IDX", p.ix.c_str(), p.ix.c_str(), &doc, 1, nullptr, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  VKTdeleteDocFinish(h, 'G', &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_EQ(vkttest::ListDir(p.ix), (std::vector<std::string>{"IDX", "IDX.MMM"}));
  // A work file of ours in a work directory goes; the symlink's target stays.
  auto expected = out_before;
  expected.erase("IDX.KKK");
  EXPECT_EQ(Snapshot(p.out), expected);
  EXPECT_EQ(p.Docs("22"), 1);
}

}  // namespace
