/*
 * Builds small index parts on disk, runs VKTverifyIndex over them and checks the status, the
 * document ranges and the report it gives back. Most tests take the consistent part of TextPart,
 * change it, and let WritePart derive the matching X-index from the changed part and write both;
 * Verify then makes the call. A damage case expects an exact retcode and errcode, so its change
 * has to leave the other checks satisfied, and a change to TextPart can move many cases to another
 * code. The fixture classes near the end damage bytes of good files or cut them short instead of
 * describing a known fault. The last test calls the sort of the document table directly.
 */
#include "engine/index/verify_index.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/base/bridge.h"
#include "engine/text/code_page.h"
#include "engine/base/exception.h"
#include "engine/storage/del_list.h"
#include "engine/base/stream.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::Hex;
using vkttest::MakeFileSet;
using vkttest::ReadLogical;
using vkttest::SynthDoc;
using vkttest::SynthKey;
using vkttest::SynthPart;
using vkttest::TempDir;
using vkttest::WriteLogical;

constexpr char kIdx[] = "IX";

// EXPECT inside a helper that returns a value: a name that cannot be made is recorded as a
// failure, but the calling test goes on.
std::string Name(const FileSet& fs, FileCode code) {
  char out[kVktFileNameSize];
  EXPECT_GE(vktMakeFileName(out, sizeof out, &fs, code), 0);
  return out;
}

// Two-byte units of kind 1: a letter's unit is (character, class 3).
std::vector<uint8_t> Units(const std::string& word) {
  std::vector<uint8_t> u;
  for (char c : word) {
    u.push_back(static_cast<uint8_t>(c));
    u.push_back(kUnitLetter);
  }
  return u;
}

// Gives each document of the list the same positions, which is enough for fixtures where a key
// stands at one fixed place in every document that has it.
std::vector<SynthDoc> Docs(const std::vector<int>& docs, std::vector<int32_t> positions) {
  std::vector<SynthDoc> out;
  for (int d : docs) out.push_back({d, positions});
  return out;
}

// A consistent text part over the documents docs (ascending): every
// document has the n-gram "AB" at 1, the word "word" at 3 and the document
// list entry; the documents of odd number the word "abcdefgh" (a key with a
// continuation entry) at 5 and a sentence end at 7; the first document a
// field-number key.
SynthPart TextPart(const std::vector<int>& docs) {
  SynthPart p;
  IndexHeader& h = p.header;
  h.ngram_length = 2;
  h.unit_width = 2;
  h.codepage = 1;
  h.index_purpose = 1;
  h.mark_class1 = 0x11;
  h.mark_class2 = 0x12;
  h.hangul_class = 8;
  h.x_ngram_length = 3;
  // One entry per document in the document list below. Tests that add a document to the list, or
  // give the part items, have to set this count again.
  h.doc_count = static_cast<int32_t>(docs.size());
  p.marker_kind = kVktKeyNumbered;
  std::vector<int> odd;
  for (int d : docs) {
    if (d % 2 != 0) odd.push_back(d);
  }
  // Position 8 lies behind the word at 5 and the sentence end at 7, so the list entry is the last
  // thing in each document.
  p.markers[kVktDocumentListMarker] = Docs(docs, {8});
  // A part of even documents gets no sentence-end marker at all rather than one with empty
  // postings; the same holds for the key "abcdefgh" below.
  if (!odd.empty()) p.markers[0] = Docs(odd, {7});

  SynthKey field;
  field.kind = kVktKeyNumbered;
  uint8_t nk[kVktKeyHeadBytes];
  vktMakeNumberKey(3, nk);
  field.key.assign(nk, nk + 4);
  // Takes the first document, so docs must not be empty.
  field.docs = Docs({docs.front()}, {1, 4});
  p.keys.push_back(field);

  SynthKey ab;
  ab.kind = kVktKeyFixed;
  ab.key = Units("AB");
  ab.docs = Docs(docs, {1});
  p.keys.push_back(ab);

  if (!odd.empty()) {
    SynthKey longer;
    longer.kind = kVktKeyVariable;
    longer.key = Units("abcdefgh");
    longer.docs = Docs(odd, {5});
    p.keys.push_back(longer);
  }
  // "word" goes in last, behind "abcdefgh", which keeps the variable keys ascending. Tests address
  // the keys by place: keys[0] is the field number, keys[1] is "AB" and keys.back() is "word". A
  // key put in between has to respect that.
  SynthKey word;
  word.kind = kVktKeyVariable;
  word.key = Units("word");
  word.docs = Docs(docs, {3});
  p.keys.push_back(word);
  return p;
}

// An X-index for part: one fixed key and the end marks, over the ordinals
// of the part's variable keys.
SynthPart XPartFor(const SynthPart& part) {
  SynthPart x;
  IndexHeader& h = x.header;
  h = part.header;
  // The key length the part announces for its X-index becomes the n-gram length of the X-index
  // itself: 3 units of 2 bytes, which is the 6-byte key built below. The remaining header fields
  // stay equal to the part's, as code page and classes are compared between the two.
  h.ngram_length = part.header.x_ngram_length;
  h.unit_width = 2;
  h.x_ngram_length = 0;
  h.partition_length = 0;
  h.partition_counter = 0;
  h.doc_count = 0;
  x.marker_kind = kVktKeyNumbered;
  x.x_index = true;
  std::vector<int> ordinals;
  int o = 0;
  for (const SynthKey& k : part.keys) {
    if (k.kind != kVktKeyVariable) continue;
    ordinals.push_back(o);
    // An ordinal counts key entries, not words. The first entry holds 6 key bytes and each
    // continuation up to 22 more, rounded up: "abcdefgh" has 16 bytes, (10 + 21) / 22 = 1
    // continuation, so 2 entries, and "word" with 8 bytes also takes 2. Their ordinals are 0 and
    // 2, and the part has 4 variable entries.
    o += k.key.size() > 6 ? 1 + static_cast<int>((k.key.size() - 6 + 21) / 22) : 1;
  }
  x.markers[0] = Docs(ordinals, {6});
  SynthKey k;
  k.kind = kVktKeyFixed;
  k.key = {0x00, 0x11, 'w', 3, 'o', 3};
  // The key is listed for every word, even for "abcdefgh", which does not contain "wo". The valid
  // cases still expect retcode 0, so this fixture is not a model of a true X-index.
  k.docs = Docs(ordinals, {1});
  x.keys.push_back(k);
  return x;
}

// Selector 0 names the files of the part itself and selector 1 those of its X-index.
FileSet Set(const std::string& dir, PartKind kind, int selector, const char* sub = "Full") {
  return MakeFileSet(dir, kIdx, sub, kind, selector);
}

void Write(const FileSet& fs, const SynthPart& part) {
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(part));
}

// Writes part as the given part kind of IX in dir, with its X-index.
void WritePart(const std::string& dir, PartKind kind, const SynthPart& part, bool with_x = true,
               const char* sub = "Full") {
  // The X-index is derived from part as it is at this moment, so a test that wants both to agree
  // must make its changes before the call.
  Write(Set(dir, kind, 0, sub), part);
  if (with_x) Write(Set(dir, kind, 1, sub), XPartFor(part));
}

// Saves docs as the deleted list of a part. The directory has to be there before the save; the
// result of mkdir is not looked at, so one that exists already does no harm.
void WriteDelList(const std::string& dir, PartKind kind, std::vector<uint32_t> docs) {
  FileSet fs = Set(dir, kind, 0);
  ::mkdir(Name(fs, kVktFileDelList | kVktFileDirectory).c_str(), 0777);
  ApiStatus st{};
  vktBridge(&st, [&] {
    CVktDelList l;
    l.Add(docs.data(), static_cast<uint32_t>(docs.size()));
    l.Save(Name(fs, kVktFileDelList).c_str());
  });
  // A fatal assertion in a helper leaves only the helper: the calling test continues, with the
  // failure recorded.
  ASSERT_EQ(st.retcode, 0);
}

struct Result {
  ApiStatus st{};
  VerifyInfo info{};
};

// The display-log argument carries bits. With 0x40 set the text sub-index Full is verified, with
// it clear the Item one; 0x08 suppresses the printed lines. The default 0x48 is therefore a silent
// run over Full.
Result Verify(const std::string& dir, const char* report = nullptr, char displaylog = 0x48) {
  Result r;
  VKTverifyIndex(kIdx, dir.c_str(), report, displaylog, &r.info, &r.st);
  return r;
}

// Text for failure messages, for example "16/443 " followed by the file name the status holds.
std::string Status(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode) + " " + st.errfname1;
}

// Looks at the byte stored first in memory: for the 16-bit value 1 it is 1 on a little-endian host
// and 0 on a big-endian one.
bool LittleEndianHost() {
  const uint16_t one = 1;
  unsigned char b[2];
  std::memcpy(b, &one, 2);
  return b[0] == 1;
}

// ---- Valid sub-indexes --------------------------------------------------------

TEST(VerifyIndex, MainPartOnlyGivesItsLiveDocumentsAndMinusOneForTheSupplementary) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({1, 2, 5, 6}));
  Result r = Verify(d.path());
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  EXPECT_EQ(r.st.processed_index, VKT_PROCESSED_FULL);
  EXPECT_EQ(std::string(r.info.tag, 4), "V4_0");
  EXPECT_EQ(r.info.main_first, 1);
  EXPECT_EQ(r.info.main_last, 6);
  EXPECT_EQ(r.info.main_count, 4);
  EXPECT_EQ(r.info.supp_first, -1);
  EXPECT_EQ(r.info.supp_last, -1);
  for (uint8_t b : r.info.reserved) EXPECT_EQ(b, 0);
  // An empty report name writes no report; docip may be null.
  vkttest::ScopedChdir cd(d.path());
  ApiStatus st{};
  VKTverifyIndex(kIdx, d.path().c_str(), "", 0x48, nullptr, &st);
  EXPECT_EQ(st.retcode, 0);
  // The working directory is the index's parent here, so a report written under some default
  // relative name would show up beside IX.
  EXPECT_EQ(vkttest::ListDir(d.path()), (std::vector<std::string>{kIdx}));
}

// The report is compared as raw bytes, and its numbers are in the byte order of the host, hence
// the skip on big-endian machines.
TEST(VerifyIndex, ReportListsLiveDocumentsOfBothPartsInHostOrderWithoutDeletedOnes) {
  if (!LittleEndianHost()) GTEST_SKIP() << "fixture written for a little-endian host";
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({1, 2, 5, 300}));
  WritePart(d.path(), kVktPartSupp, TextPart({301, 302}));
  // Number 4 is not a document of the part but lies below its highest, 300. It is accepted and
  // takes nothing off the count: four documents less the one deleted, 2, leave the 3 expected
  // below.
  WriteDelList(d.path(), kVktPartMain, {2, 4});
  WriteDelList(d.path(), kVktPartSupp, {302});
  std::string report = d.Path("docs.out");
  // The old contents are 25 bytes and the new report is 16, so a report that was overwritten
  // without being emptied first would keep a visible tail.
  vkttest::WriteFile(report, std::string("old contents that must go"));
  Result r = Verify(d.path(), report.c_str());
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  // Four 32-bit numbers: 1, 5, 0x12c = 300 and 0x12d = 301. The supplementary documents follow
  // those of the main part, and the deleted 2 and 302 are missing.
  EXPECT_EQ(vkttest::ReadFile(report), Hex("01000000 05000000 2c010000 2d010000"));
  EXPECT_EQ(r.info.main_first, 1);
  EXPECT_EQ(r.info.main_last, 300);
  EXPECT_EQ(r.info.main_count, 3);
  EXPECT_EQ(r.info.supp_first, 301);
  EXPECT_EQ(r.info.supp_last, 301);
}

TEST(VerifyIndex, AllDocumentsDeletedGiveMinusOneAndAnEmptyReport) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({3, 4}));
  WriteDelList(d.path(), kVktPartMain, {3, 4});
  std::string report = d.Path("docs.out");
  Result r = Verify(d.path(), report.c_str());
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  // With no live document left the range is -1, the same as for a part that does not exist, while
  // the count is a plain 0.
  EXPECT_EQ(r.info.main_first, -1);
  EXPECT_EQ(r.info.main_last, -1);
  EXPECT_EQ(r.info.main_count, 0);
  EXPECT_TRUE(vkttest::ReadFile(report).empty());
}

// A deleted list with a number above every document of its part is
// damaged (16/3454 naming the list), in either part; numbers up to the
// part's highest document are not.
TEST(VerifyIndex, DeletedNumberAboveThePartsDocumentsIsDamage) {
  struct Case {
    std::vector<uint32_t> main, supp;
    int damaged;  // -1 none, else the part kind whose list is named
  };
  // The main part ends at 5 and the supplementary one at 9. In the first case 8 is no document but
  // lies below 9, so nothing is wrong. In the second, 6 is above 5 and is damage even though the
  // supplementary part goes higher: each list is measured against its own part.
  const std::vector<Case> cases = {
      {{2, 5}, {8, 9}, -1}, {{2, 6}, {}, kVktPartMain}, {{}, {7, 10}, kVktPartSupp}};
  for (const Case& c : cases) {
    TempDir d;
    WritePart(d.path(), kVktPartMain, TextPart({1, 2, 5}));
    WritePart(d.path(), kVktPartSupp, TextPart({7, 9}));
    if (!c.main.empty()) WriteDelList(d.path(), kVktPartMain, c.main);
    if (!c.supp.empty()) WriteDelList(d.path(), kVktPartSupp, c.supp);
    Result r = Verify(d.path());
    if (c.damaged < 0) {
      EXPECT_EQ(r.st.retcode, 0) << Status(r.st);
      continue;
    }
    EXPECT_EQ(r.st.retcode, VKT_RC_INTEGRITY) << Status(r.st);
    EXPECT_EQ(r.st.errcode, kVktErrDelListDamaged);
    EXPECT_EQ(std::string(r.st.errfname1),
              Name(Set(d.path(), static_cast<PartKind>(c.damaged), 0), kVktFileDelList));
  }
}

TEST(VerifyIndex, PartWithoutXEligibleWordsNeedsNoXIndex) {
  TempDir d;
  SynthPart p = TextPart({2, 4});  // even documents: "word" is the only variable key
  p.header.x_class = kUnitLetter;  // every word left out of the X-index
  // One word is left out, though "word" takes two key entries: the header counts words here, not
  // entries.
  p.header.v_keys_outside_x = 1;
  WritePart(d.path(), kVktPartMain, p, false);
  Result r = Verify(d.path());
  EXPECT_EQ(r.st.retcode, 0) << Status(r.st);
}

TEST(VerifyIndex, ItemSubIndexIsChosenByTheClearedFullBitAndReportsItsBit) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({7}), true, "Item");
  // 0x08 has the 0x40 bit clear, which selects Item. The later call with 0xFF has it set and so
  // looks for Full, which was not written.
  Result r = Verify(d.path(), nullptr, 0x08);
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  EXPECT_EQ(r.st.processed_index, VKT_PROCESSED_ITEM);
  EXPECT_EQ(r.info.main_last, 7);
  // No text sub-index: Full fails with "Index does not exist." and its bit.
  Result full = Verify(d.path(), nullptr, static_cast<char>(0xFF));
  EXPECT_EQ(full.st.retcode, VKT_RC_NO_INDEX);
  EXPECT_EQ(full.st.errcode, 0);
  EXPECT_EQ(full.st.processed_index, VKT_PROCESSED_FULL);
}

TEST(VerifyIndex, DisplayLogPrintsThePhaseLinesAndTheProgress) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({1, 2}));
  WritePart(d.path(), kVktPartSupp, TextPart({3}));
  testing::internal::CaptureStdout();
  Result r = Verify(d.path(), nullptr, 0x40);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  // Each search starts where the last match began, so the lines must appear in this order,
  // whatever is printed between them.
  size_t at = 0;
  for (const char* line : {"Verify primary index...\n", "          100%",
                           "Verify primary X-index...\n", "Verify secondary index...\n",
                           "Verify secondary X-index...\n", "End\n"}) {
    size_t found = out.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " in\n" << out;
    at = found;
  }
  // The carriage return puts the next percentage over this one on a terminal, so the start of the
  // progress is looked for apart from the lines above.
  EXPECT_NE(out.find("  0% \r"), std::string::npos) << out;
  // Silent: nothing at all.
  testing::internal::CaptureStdout();
  Verify(d.path(), nullptr, 0x48);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(VerifyIndex, ItemBoundariesBecomeTheTableAndPositionsMustLieInsideAnItem) {
  // A part with items (partition length 4): document 1 has items starting
  // after positions 0 and 10, document 2 one item after 0.
  auto make = [](std::vector<int32_t> key_positions, int32_t counter) {
    // The boundaries number the items across documents: row 1 is document 1 after position 0, row
    // 2 is document 1 after 10, row 3 is document 2 after 0. Only the postings of "AB" vary
    // between the cases.
    SynthPart p = TextPart({1, 2});
    p.header.partition_length = 4;
    p.header.partition_counter = counter;
    p.header.doc_count = 3;  // three boundaries
    p.markers[kVktItemBoundaryMarker] = {{1, {0, 10}}, {2, {0}}};
    p.keys[1].docs = {{1, key_positions}, {2, {1}}};
    return p;
  };
  struct Case {
    const char* what;
    std::vector<int32_t> positions;
    int32_t counter;
    int retcode, errcode;
  };
  // Rows are numbered 1..3, so the largest row (3) is the header's highest
  // document: the key positions are placed in document 2 at most; the part
  // with items writes highest_doc as given (partition length above 0).
  for (const Case& c : std::vector<Case>{
           {"valid", {1, 11}, 64, 0, 0},
           {"position 0 lies before the first item", {0}, 64, VKT_RC_INTEGRITY, 444},
           {"counter below the largest position + 32", {1}, 32, VKT_RC_INTEGRITY, 449},
       }) {
    SCOPED_TRACE(c.what);
    TempDir d;
    SynthPart p = make(c.positions, c.counter);
    p.header.highest_doc = 3;
    WritePart(d.path(), kVktPartMain, p);
    Result r = Verify(d.path());
    EXPECT_EQ(r.st.retcode, c.retcode) << Status(r.st);
    EXPECT_EQ(r.st.errcode, c.errcode) << Status(r.st);
    if (c.retcode == 0) {
      EXPECT_EQ(r.info.main_first, 1);
      // For a part with items the range is given in row numbers: the last is row 3, although the
      // highest document is 2.
      EXPECT_EQ(r.info.main_last, 3);
    }
  }
}

TEST(VerifyIndex, ItemBoundaryRowsMustMatchTheDocumentCount) {
  for (int32_t count : {2, 4}) {
    TempDir d;
    SynthPart p = TextPart({1, 2});
    p.header.partition_length = 4;
    p.header.partition_counter = 64;
    p.header.highest_doc = 3;
    p.header.doc_count = count;
    p.markers[kVktItemBoundaryMarker] = {{1, {0, 10}}, {2, {0}}};
    WritePart(d.path(), kVktPartMain, p);
    Result r = Verify(d.path());
    EXPECT_EQ(r.st.retcode, VKT_RC_INTEGRITY);
    // The markers give three rows. A header count of 2 meets one row too many and yields 440; a
    // count of 4 finds one missing and yields 441.
    EXPECT_EQ(r.st.errcode, count < 3 ? 440 : 441) << count;
  }
}

// ---- Damaged sub-indexes ------------------------------------------------------

struct DamageCase {
  const char* what;
  std::function<void(SynthPart*)> damage;
  int retcode;
  int errcode;
};

TEST(VerifyIndex, EachInconsistencyGivesItsCheck) {
  const std::vector<DamageCase> cases = {
      {"document count", [](SynthPart* p) { p->header.doc_count = 5; }, 16, 450},
      {"document count too small", [](SynthPart* p) { p->header.doc_count = 2; }, 16, 443},
      {"document outside the table",
       [](SynthPart* p) {
         // With the document list gone, document 9 is known only from the postings of "AB" and
         // "word". That makes four documents, 1, 4, 5 and 9, against a header count of three.
         p->markers.erase(kVktDocumentListMarker);
         p->markers.erase(0);
         p->keys[1].docs.push_back({9, {1}});
         p->keys.back().docs.push_back({9, {3}});
       },
       16, 443},
      {"highest document",
       [](SynthPart* p) {
         p->header.partition_length = 0;
         p->keys.push_back({kVktKeyVariable, Units("zz"), {}, true});
         // Document 8 stands in the document list only and no key has postings of it. The count is
         // raised to 4 along with it, so that the count check passes and the highest document is
         // what fails.
         p->markers[kVktDocumentListMarker].push_back({8, {1}});
         p->header.doc_count = 4;
       },
       16, 447},
      {"a 'D' key after the fixed keys",
       [](SynthPart* p) {
         // A copy of the field-number key with another byte, so that it is a different key, put in
         // at place 2. That is right behind the fixed key "AB", where a numbered key may no longer
         // come.
         SynthKey extra = p->keys[0];
         extra.kind = kVktKeyNumbered;
         extra.key[2] = 9;
         p->keys.insert(p->keys.begin() + 2, extra);
       },
       16, 464},
      {"left-out count",
       [](SynthPart* p) { p->header.v_keys_outside_x = 1; }, 16, 458},
      {"part with items without boundaries",
       [](SynthPart* p) { p->header.partition_length = 3; }, 16, 441},
      {"'D' document tables", [](SynthPart* p) { p->header.reserved84 = 7; }, 16, 997},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    SynthPart p = TextPart({1, 4, 5});
    // The damage is done before WritePart, so the X-index is derived from the damaged header and
    // no disagreement between the two gives an earlier code.
    c.damage(&p);
    WritePart(d.path(), kVktPartMain, p);
    Result r = Verify(d.path());
    EXPECT_EQ(r.st.retcode, c.retcode) << Status(r.st);
    EXPECT_EQ(r.st.errcode, c.errcode) << Status(r.st);
    EXPECT_EQ(r.st.processed_index, VKT_PROCESSED_FULL);
  }
}

TEST(VerifyIndex, KeyEntryFieldsMustMatchTheirPostings) {
  struct Case {
    const char* what;
    size_t entry_byte;  // within entry 1 (the key "AB") of the key area
    unsigned char value;
    int errcode;
  };
  for (const Case& c : std::vector<Case>{{"document count 2 instead of 3", 27, 2, 465},
                                          {"largest document 4 instead of 5", 23, 4, 445}}) {
    SCOPED_TRACE(c.what);
    TempDir d;
    SynthPart p = TextPart({1, 4, 5});
    FileSet fs = Set(d.path(), kVktPartMain, 0);
    vkttest::SynthImage img = vkttest::BuildSynthPart(p);
    // Entries are 28 bytes long and follow the header, so entry_byte 27 of entry 1 is byte 55 of
    // the key area. Changing one byte is enough, because these small numbers have their value in
    // the last byte of the field.
    img.key_file[kVktIndexHeaderSize + 28 * 1 + c.entry_byte] = c.value;
    vkttest::WriteSynthPart(fs, img);
    // The X-index comes from the undamaged part; the changed entry is the only thing wrong in the
    // index.
    Write(Set(d.path(), kVktPartMain, 1), XPartFor(p));
    Result r = Verify(d.path());
    EXPECT_EQ(r.st.retcode, VKT_RC_INTEGRITY);
    EXPECT_EQ(r.st.errcode, c.errcode) << Status(r.st);
    EXPECT_EQ(std::string(r.st.errfname1), Name(fs, kVktFileKey));
  }
}

TEST(VerifyIndex, ALastDocumentOfStopWordsOnlyIsAcceptedWhenTheIndexHasStopWords) {
  // Document 9 holds only a stop word: the document list has it, no key
  // has postings of it, and the header's largest documents are 9.
  for (bool stop_words : {true, false}) {
    SCOPED_TRACE(stop_words ? "with stop words" : "without");
    TempDir d;
    SynthPart p = TextPart({1, 4, 5});
    p.markers[kVktDocumentListMarker].push_back({9, {1}});
    p.header.doc_count = 4;
    p.keys.push_back({kVktKeyVariable, Units("zz"), {}, true});
    // The only difference between the two runs: with the flag, a last document without any
    // postings is explained by stop words; without it, the same files give 448.
    if (stop_words) p.header.stop_word_flag = kVktStopWordsGiven;
    vkttest::SynthImage img = vkttest::BuildSynthPart(p);
    // Set in the finished image, after the part is built, since the postings of the keys alone
    // would end at document 5.
    img.key_file[35] = 9;  // highest_key_doc
    img.key_file[39] = 9;  // highest_doc
    vkttest::WriteSynthPart(Set(d.path(), kVktPartMain, 0), img);
    Write(Set(d.path(), kVktPartMain, 1), XPartFor(p));
    Result r = Verify(d.path());
    if (stop_words) {
      EXPECT_EQ(r.st.retcode, 0) << Status(r.st);
      EXPECT_EQ(r.info.main_last, 9);
      EXPECT_EQ(r.info.main_count, 4);
    } else {
      EXPECT_EQ(r.st.retcode, VKT_RC_INTEGRITY);
      EXPECT_EQ(r.st.errcode, 448) << Status(r.st);
    }
  }
}

TEST(VerifyIndex, TheXIndexRules) {
  struct Case {
    const char* what;
    // Chooses whose X-index write_x is responsible for. When it is true, the main part is written
    // whole and valid, so the status can only come from the supplementary side.
    bool supp;
    std::function<void(const std::string&, const SynthPart&)> write_x;
    int retcode, errcode;
  };
  const std::vector<Case> cases = {
      {"main X-index missing", false, [](const std::string&, const SynthPart&) {}, 16, 430},
      {"main X-index of another code page", false,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         x.header.codepage = 2;
         Write(Set(dir, kVktPartMain, 1), x);
       },
       16, 431},
      {"main X-index numbering a word beyond the part", false,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         // The entries have ordinals 0 to 3: two for "abcdefgh" and two for "word". 4 is thus the
         // first number outside.
         x.keys[0].docs.push_back({4, {1}});  // the part has 4 variable entries
         Write(Set(dir, kVktPartMain, 1), x);
       },
       16, 432},
      {"main X-index with variable keys", false,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         x.keys.push_back({kVktKeyVariable, Units("vvvv"), {{0, {1}}}});
         Write(Set(dir, kVktPartMain, 1), x);
       },
       16, 453},
      {"main X-index with items", false,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         x.header.partition_length = 1;
         Write(Set(dir, kVktPartMain, 1), x);
       },
       16, 453},
      {"main X-index's largest document", false,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         // Leaves ordinal 0 as the only one in both the marker and the key; of the pair 0 and 2,
         // the 2 is dropped. The header byte set below then claims 1.
         x.markers[0].pop_back();
         x.keys[0].docs.pop_back();
         vkttest::SynthImage img = vkttest::BuildSynthPart(x);
         img.key_file[39] = 1;  // highest document 1 against largest 0
         vkttest::WriteSynthPart(Set(dir, kVktPartMain, 1), img);
       },
       16, 446},
      {"supplementary X-index missing", true, [](const std::string&, const SynthPart&) {}, 16,
       435},
      {"supplementary X-index of another class", true,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         x.header.mark_class2 = 0x13;
         Write(Set(dir, kVktPartSupp, 1), x);
       },
       16, 436},
      {"supplementary X-index numbering a word beyond the part", true,
       [](const std::string& dir, const SynthPart& p) {
         SynthPart x = XPartFor(p);
         // 30 is likewise far outside the four entries of the supplementary part.
         x.keys[0].docs.push_back({30, {1}});
         Write(Set(dir, kVktPartSupp, 1), x);
       },
       16, 437},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    SynthPart main = TextPart({1, 5});
    SynthPart supp = TextPart({7, 9});
    if (c.supp) {
      WritePart(d.path(), kVktPartMain, main);
      Write(Set(d.path(), kVktPartSupp, 0), supp);
      c.write_x(d.path(), supp);
    } else {
      Write(Set(d.path(), kVktPartMain, 0), main);
      // For the missing X-index write_x does nothing, so the part stands on disk without one.
      c.write_x(d.path(), main);
    }
    Result r = Verify(d.path());
    EXPECT_EQ(r.st.retcode, c.retcode) << Status(r.st);
    EXPECT_EQ(r.st.errcode, c.errcode) << Status(r.st);
  }
}

TEST(VerifyIndex, SupplementaryPartOfOtherKeyLengthsIsRefused) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({1}));
  SynthPart supp = TextPart({3});
  // WritePart gives the X-index of this part the same length 2, so the two agree with each other;
  // what differs is the main part's length 3.
  supp.header.x_ngram_length = 2;
  WritePart(d.path(), kVktPartSupp, supp);
  Result r = Verify(d.path());
  EXPECT_EQ(r.st.retcode, VKT_RC_BASIC_INFO);
  EXPECT_EQ(r.st.errcode, 433);
}

// ---- Arguments and files ------------------------------------------------------

TEST(VerifyIndex, ArgumentChecksComeBeforeAnythingIsRead) {
  TempDir d;
  const std::string long_name(2048, 'n');
  // The pieces add up to 2049 characters however long the temporary path is: the path, a slash,
  // 2047 less the path's length, and one more.
  const std::string long_report = d.path() + "/" + std::string(2047 - d.path().size(), 'r') + "x";
  struct Case {
    const char* idxname;
    const char* report;
    int retcode, errcode;
  };
  // The directory is empty. The first three cases still give their own codes instead of "no
  // index", which shows that the arguments are checked first; the fourth has good arguments and
  // gets as far as 20/0.
  for (const Case& c : std::vector<Case>{{nullptr, nullptr, 29, 426},
                                          {long_name.c_str(), nullptr, 29, 426},
                                          {kIdx, long_report.c_str(), 35, 428},
                                          {kIdx, nullptr, 20, 0}}) {
    ApiStatus st{};
    VerifyInfo info;
    // A pattern that is none of the expected values, so the checks below prove that the call fills
    // the record even when it fails.
    std::memset(&info, 0x5A, sizeof info);
    VKTverifyIndex(c.idxname, d.path().c_str(), c.report, 0x48, &info, &st);
    EXPECT_EQ(st.retcode, c.retcode);
    EXPECT_EQ(st.errcode, c.errcode);
    EXPECT_EQ(st.processed_index, VKT_PROCESSED_FULL);
    EXPECT_EQ(info.main_first, -1);
    EXPECT_EQ(info.supp_last, -1);
    for (uint8_t b : info.reserved) EXPECT_EQ(b, 0);
  }
  EXPECT_FALSE(vkttest::Exists(long_report));
  // The worker refuses a display-log value other than 'D' and 'N'.
  ApiStatus st{};
  VktVerifyRecord rec;
  // Nothing was written to the directory, so 429 instead of a missing index shows that the letter
  // is checked before any file is looked for.
  VKTcheckDocno(kIdx, d.path().c_str(), "KPLQ", "Full", nullptr, 'X', &rec, vktClassByteIs, &st);
  EXPECT_EQ(st.retcode, VKT_RC_PARAM);
  EXPECT_EQ(st.errcode, 429);
}

TEST(VerifyIndex, ReportFileFailuresNameTheReport) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({1, 2, 3}));
  std::string missing_dir = d.Path("no/such/docs.out");
  Result r = Verify(d.path(), missing_dir.c_str());
  EXPECT_EQ(r.st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(r.st.errcode, 438);
  EXPECT_EQ(std::string(r.st.errfname1), missing_dir);
  EXPECT_EQ(r.st.system_errno, ENOENT);

  std::string report = d.Path("docs.out");
  for (int err : {ENOSPC, EIO}) {
    // The first write of the report's bytes fails (the report is the only
    // file written).
    Result w;
    {
      vkttest::FaultInjector fault(1, err, vkttest::kFaultWrite);
      VKTverifyIndex(kIdx, d.path().c_str(), report.c_str(), 0x48, &w.info, &w.st);
    }
    // The bytes may be written at once or held back until the file is closed, so the error may
    // surface at either step. An errcode has meaning only together with its retcode: 446 and 448
    // also occur with the integrity retcode above.
    EXPECT_TRUE((w.st.retcode == VKT_RC_WRITE && w.st.errcode == 446) ||
                (w.st.retcode == VKT_RC_CLOSE && w.st.errcode == 448))
        << Status(w.st);
    EXPECT_EQ(std::string(w.st.errfname1), report);
    EXPECT_EQ(w.st.system_errno, err);
  }
}

TEST(VerifyIndex, FaultSweepAlwaysEndsInAStatus) {
  TempDir d;
  WritePart(d.path(), kVktPartMain, TextPart({1, 2, 5}));
  WritePart(d.path(), kVktPartSupp, TextPart({7}));
  WriteDelList(d.path(), kVktPartMain, {2});
  std::string report = d.Path("docs.out");
  int failures = vkttest::SweepFaults(
      [&] {
        ApiStatus st{};
        VerifyInfo info{};
        VKTverifyIndex(kIdx, d.path().c_str(), report.c_str(), 0x48, &info, &st);
        // The call reports by status and does not throw, so a failure is turned back into an
        // exception for the sweep to notice.
        if (st.retcode != 0) {
          throw CVktException::FromErrno(st.retcode, st.errcode, st.errfname1, st.system_errno);
        }
      },
      [](const ApiStatus&) {});
  EXPECT_GT(failures, 10);
}

// ---- Damaged files: flipped and truncated bytes ------------------------------------

class DamagedFiles : public testing::Test {
 protected:
  void SetUp() override {
    // Document 9 and the other odd ones bring in the long word and the sentence end, so the files
    // swept hold continuation entries and markers too.
    main_ = TextPart({1, 2, 5, 6, 9});
    WritePart(dir_.path(), kVktPartMain, main_);
    WritePart(dir_.path(), kVktPartSupp, TextPart({11, 13}));
  }

  // Runs the verification on the index with the file at path replaced by
  // bytes; restores it afterwards. Returns the retcode.
  int VerifyWith(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::vector<unsigned char> good = ReadLogical(path);
    WriteLogical(path, bytes);
    Result r = Verify(dir_.path(), dir_.Path("docs.out").c_str());
    // Put back before anything is checked, so the next damage starts again from the good file.
    WriteLogical(path, good);
    EXPECT_EQ(r.st.processed_index, VKT_PROCESSED_FULL);
    if (r.st.retcode != 0) {
      EXPECT_TRUE(r.st.retcode > 0) << Status(r.st);
    }
    return r.st.retcode;
  }

  // Damages one file at many places, one at a time, and runs the verification after each. A
  // changed byte may go unnoticed, so only some of those runs have to fail; a shortened file has
  // to fail at every length tried.
  void Sweep(const FileSet& fs, FileCode code) {
    const std::string path = Name(fs, code);
    const std::vector<unsigned char> good = ReadLogical(path);
    ASSERT_FALSE(good.empty());
    uint32_t seed = vkttest::TestSeed();
    std::mt19937 rng(seed);
    int failed = 0;
    // Every byte under VKT_SWEEP=full; else about 256 of them, evenly
    // spread from a seeded start.
    const size_t step = vkttest::FullSweep() ? 1 : std::max<size_t>(1, good.size() / 256);
    // A file of 10000 bytes gives a step of 39 and so about 256 places. The random start moves the
    // places from seed to seed, and a failure can be repeated with the same seed.
    for (size_t at = rng() % step; at < good.size(); at += step) {
      std::vector<unsigned char> bad = good;
      // Flipping one bit always changes the byte. The random value used next may happen to equal
      // the old one, and then the file is still good.
      bad[at] ^= static_cast<unsigned char>(1u << (rng() % 8));
      if (VerifyWith(path, bad) != 0) ++failed;
      bad = good;
      bad[at] = static_cast<unsigned char>(rng());
      if (VerifyWith(path, bad) != 0) ++failed;
    }
    // Starts with the empty file. For 10000 bytes the step is 1 + 103 = 104, which makes 97
    // lengths, all shorter than the file.
    for (size_t len = 0; len < good.size(); len += 1 + good.size() / 97) {
      std::vector<unsigned char> cut(good.begin(), good.begin() + static_cast<long>(len));
      EXPECT_NE(VerifyWith(path, cut), 0) << "truncated to " << len;
    }
    EXPECT_GT(failed, 0);
    // The undamaged index still verifies.
    EXPECT_EQ(Verify(dir_.path()).st.retcode, 0);
  }

  TempDir dir_;
  SynthPart main_;
};

// Each test gets a new fixture object and with it a new directory, so the sweeps share no files.
TEST_F(DamagedFiles, KeyFileOfTheMainPart) { Sweep(Set(dir_.path(), kVktPartMain, 0), kVktFileKey); }
TEST_F(DamagedFiles, PostingFileOfTheMainPart) {
  Sweep(Set(dir_.path(), kVktPartMain, 0), kVktFilePosting);
}
TEST_F(DamagedFiles, KeyFileOfTheSupplementaryXIndex) {
  Sweep(Set(dir_.path(), kVktPartSupp, 1), kVktFileKey);
}
TEST_F(DamagedFiles, PostingFileOfTheMainXIndex) {
  Sweep(Set(dir_.path(), kVktPartMain, 1), kVktFilePosting);
}

// The same over an index built by the creation exports (bigrams of kind 8,
// words, sentence ends, a word long enough for continuation entries).
class DamagedBuiltIndex : public DamagedFiles {
 protected:
  // Replaces the base SetUp without calling it: the index has a main part only, and main_ stays
  // empty.
  void SetUp() override {
    std::vector<vkttest::TextDoc> docs;
    for (int d = 1; d <= 40; ++d) {
      // Numbers run from 3 to 120 in steps of 3, so there are gaps between documents. Every third
      // document has the long word: 13 of the 40, from number 9 to 117.
      docs.push_back({d * 3, "doc " + std::to_string(d) + " the quick fox. Jumps over " +
                                 (d % 3 == 0 ? "extraordinarily " : "") + "lazy dogs!"});
    }
    vkttest::BuildOutcome r = vkttest::BuildTextIndex(dir_.path(), kIdx, docs);
    ASSERT_EQ(r.st.retcode, 0) << r.failed << " " << Status(r.st);
    // Verified once before any damage, because a sweep over an index that fails from the start
    // would prove nothing. A fatal failure in SetUp keeps the test body from running.
    ASSERT_EQ(Verify(dir_.path()).st.retcode, 0);
  }
};

TEST_F(DamagedBuiltIndex, KeyFile) { Sweep(Set(dir_.path(), kVktPartMain, 0), kVktFileKey); }
TEST_F(DamagedBuiltIndex, PostingFile) {
  Sweep(Set(dir_.path(), kVktPartMain, 0), kVktFilePosting);
}
TEST_F(DamagedBuiltIndex, XIndexKeyFile) { Sweep(Set(dir_.path(), kVktPartMain, 1), kVktFileKey); }
TEST_F(DamagedBuiltIndex, XIndexPostingFile) {
  Sweep(Set(dir_.path(), kVktPartMain, 1), kVktFilePosting);
}

// ---- The document table's sort ----------------------------------------------------

TEST(SortDocTable, SortsByNumberAsSignedKeepingEachRowWhole) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  // The sizes include no rows and a single row. With 5000 rows drawn from 2000 possible numbers
  // there must be duplicates.
  for (int n : {0, 1, 2, 3, 17, 1000, 5000}) {
    std::vector<VktDocRow> rows(static_cast<size_t>(n));
    for (VktDocRow& r : rows) {
      // Gives -1000 to 999; an unsigned comparison would put the negative numbers behind the
      // positive ones.
      r.number = static_cast<int32_t>(rng() % 2000) - 1000;
      // Both fields follow from the number, so a row whose fields were mixed with another's is
      // found after the sort. Rows of equal number are identical, and their order among themselves
      // is not tested.
      r.doc = r.number * 3;
      r.position = r.number + 7;
    }
    ApiStatus st{};
    ASSERT_EQ(vktSortDocTable(rows.data(), n, &st), 0);
    for (int i = 0; i < n; ++i) {
      if (i > 0) {
        EXPECT_LE(rows[i - 1].number, rows[i].number);
      }
      EXPECT_EQ(rows[i].doc, rows[i].number * 3);
      EXPECT_EQ(rows[i].position, rows[i].number + 7);
    }
  }
}

}  // namespace
