// The search driver and the single-token matchers over small synthetic
// parts: the digits index of four documents laid out key by key as its
// creation writes it (two-unit keys of kind 8, a stretch's last unit as a
// one-unit key), searched through VKT_Search with one-word plans.
#include "engine/search/search_driver.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <utility>
#include <set>
#include <string>
#include <vector>

#include "engine/search/match/matchers.h"
#include "engine/search/occurrence.h"
#include "engine/search/plan.h"
#include "engine/search/result_handle.h"
#include "engine/search/result_set.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_names.h"
#include "tests/support/fault_alloc.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::SynthDoc;
using vkttest::SynthKey;
using vkttest::SynthPart;
using vkttest::TempDir;

// The key of one or two kind-8 units ('\0' pads a stretch's last unit).
std::vector<uint8_t> Key(const std::string& chars) {
  std::vector<uint8_t> k;
  for (char ch : chars) {
    // The padding unit is two zero bytes, so its class byte is 0 as well and differs from that of
    // a space (5) or a digit (6).
    if (ch == '\0') {
      k.push_back(0);
      k.push_back(0);
    } else {
      k.push_back(static_cast<uint8_t>(ch));
      k.push_back(ch == ' ' ? 5 : 6);
    }
  }
  // A single character is padded to the same four bytes as one followed by an explicit '\0'.
  if (k.size() < 4) k.resize(4, 0);
  return k;
}

struct KeyRow {
  // A key ending in '\0' has to be built with an explicit length, std::string("3\0", 2), because a
  // plain literal ends at the first NUL.
  std::string chars;
  std::vector<SynthDoc> docs;
};

// The rows become keys in the order given, so callers list them in key order. The second argument
// is the part's document list and has to name each document the rows use; the function does not
// derive it from them.
SynthPart PartOf(const std::vector<KeyRow>& rows, const std::vector<int32_t>& docs) {
  SynthPart part;
  IndexHeader& h = part.header;
  h.ngram_length = 2;
  h.unit_width = 2;
  h.codepage = 8;
  h.index_purpose = 1;
  h.mark_class1 = 0x11;
  h.mark_class2 = 0x12;
  h.hangul_class = 8;
  for (const KeyRow& r : rows) {
    SynthKey k;
    k.kind = kVktKeyFixed;
    k.key = Key(r.chars);
    k.docs = r.docs;
    part.keys.push_back(k);
  }
  std::vector<SynthDoc> list;
  // Each document is listed with the single position 1, which is the position an all-documents
  // word ('D') reports for it.
  for (int32_t d : docs) list.push_back({d, {1}});
  part.markers[kVktDocumentListMarker] = list;
  part.time = 1000;
  return part;
}

// 10 "12345", 20 "345 345", 30 "912 34", 40 "ab 34" (keys in key order).
SynthPart DigitsPart() {
  // Document 10 gives 12 at 1, 23 at 2, 34 at 3, 45 at 4 and the padded 5 at 5. In document 20 the
  // keys "5 " at 3 and " 3" at 4 cross the gap between the two numbers. Document 40 has both the
  // padded 3 and 34 at position 3, which the test for the query "3" relies on.
  return PartOf({{" 3", {{20, {4}}, {30, {4}}}},
                 {"12", {{10, {1}}, {30, {2}}}},
                 {"2 ", {{30, {3}}}},
                 {"23", {{10, {2}}}},
                 {std::string("3\0", 2), {{40, {3}}}},
                 {"34", {{10, {3}}, {20, {1, 5}}, {30, {5}}, {40, {3}}}},
                 {std::string("4\0", 2), {{30, {6}}, {40, {4}}}},
                 {"45", {{10, {4}}, {20, {2, 6}}}},
                 {std::string("5\0", 2), {{10, {5}}, {20, {7}}}},
                 {"5 ", {{20, {3}}}},
                 {"91", {{30, {1}}}}},
                {10, 20, 30, 40});
}

void WritePart(const std::string& dir, const SynthPart& part, PartKind kind = kVktPartMain) {
  // The names "DIG" and "Full" have to match what Search opens; the kind chooses between the main
  // and the supplementary part of the same index.
  FileSet fs = vkttest::MakeFileSet(dir, "DIG", "Full", kind);
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(part));
}

void WriteDeleted(const std::string& dir, std::vector<uint32_t> docs,
                  PartKind kind = kVktPartMain) {
  FileSet fs = vkttest::MakeFileSet(dir, "DIG", "Full", kind);
  char name[kVktFileNameSize];
  ApiStatus st{};
  // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
  // without a deletion list.
  ASSERT_GE(vktIndexFileName(name, &fs, kVktFileDelList, &st), 0);
  std::string path(name);
  // The result is ignored: a directory that already exists makes mkdir fail without harm here.
  mkdir(path.substr(0, path.rfind('/')).c_str(), 0777);
  CVktDelList list;
  list.Add(docs.data(), static_cast<uint32_t>(docs.size()));
  list.Save(name);
}

struct Word {
  // These two members own the bytes that w.wi.wordp points to, so they must not change or move
  // while the plan is in use.
  std::vector<uint8_t> units;
  std::string text;  // 'B': the file name
  PlanWord w{};
};

// A one-word plan: the word and an OR of one operand.
struct Plan {
  // A Plan has to stay where it was built. op.children points to its own member child, and wordp
  // into the storage of word, so a copy would still refer to the original object.
  Word word;
  PlanOperator op{};
  // Operand numbers count the words first: 0 is the only word, and the OR itself takes the next
  // number, 1.
  int32_t child = 0;

  // A 'W' text is turned into two-byte units of code page 8, and a 'B' text is kept as a file
  // name. Other kinds, such as 'D', leave the text pointer null and the length 0.
  explicit Plan(const std::string& text, char kind = 'W') {
    word.w.wi.type = kind;
    // The search refuses a precision of 0, so a valid one is set for every kind of word.
    word.w.wi.precision = 100;
    word.w.unit_width = 2;
    word.w.break_fn = vktUnitBreakerFor(0);
    if (kind == 'W') {
      uint8_t out[64];
      int len = 0;
      ApiStatus st{};
      vktWordToKey(vktMakeCodePageInfo(8), reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int>(text.size()), out, sizeof out, &len, 0xE0, &st);
      // The key is built in a local buffer and copied before wordp is taken; a pointer into out
      // would dangle once the constructor returns.
      word.units.assign(out, out + len);
      word.w.wi.wordp = reinterpret_cast<const char*>(word.units.data());
      word.w.wi.wordlen = static_cast<int16_t>(len);
    } else if (kind == 'B') {
      word.text = text;
      word.w.wi.wordp = word.text.c_str();
      word.w.wi.wordlen = static_cast<int16_t>(text.size());
    }
    op.op.op = kOpOr;
    op.operand_count = 1;
    op.children = &child;
    op.own_number = 1;
  }
};

struct Outcome {
  ApiStatus st{};
  ResultSpec req{};
  std::vector<Occurrence> hits;
  // One line per hit in the order delivered, as document, position, length and weight: "10 3 3
  // 100" is a hit of three units at position 3 of document 10.
  std::string Lines() const {
    std::string s;
    for (const Occurrence& o : hits) {
      s += std::to_string(o.doc) + " " + std::to_string(o.pos) + " " + std::to_string(o.len) +
           " " + std::to_string(o.weight) + "\n";
    }
    return s;
  }
  std::vector<int32_t> Docs() const {
    std::vector<int32_t> d;
    for (const Occurrence& o : hits) d.push_back(o.doc);
    return d;
  }
};

struct Options {
  // A default Options object asks for an unlimited search with every occurrence kept in memory, no
  // callback and no count array.
  int32_t discon = 0;
  SkippingCallback* skip = nullptr;
  uint8_t res_type = VKT_RESULT_MEMORY;
  uint8_t dataform = VKT_DATAFORM_OCCURRENCES;
  std::string fname;
  int32_t* counts = nullptr;
  int32_t count_size = 0;
};

// Runs one complete cycle: open, search, close, free, then read the hits. The status returned is
// that of the opening or the search, never that of the cleanup.
Outcome Search(const std::string& dir, Plan& plan, const Options& o = Options()) {
  Outcome out;
  SearchHandle* h = nullptr;
  PartInfo full{};
  if (vktOpenSearchHandle(&h, "DIG", dir.c_str(), kVktFullLetters, nullptr, kVktFullSubName,
                          nullptr, nullptr, &full, nullptr, kVktOpenFull, &out.st) != 0) {
    // A failed opening can still hand back a handle, so it is freed here. The separate status
    // keeps the cleanup from overwriting the error the caller wants to see.
    ApiStatus scratch{};
    vktFreeSearchHandle(&h, &scratch);
    return out;
  }
  out.req.res_type = o.res_type;
  out.req.res_dataform = o.dataform;
  std::snprintf(out.req.res_fname, sizeof out.req.res_fname, "%s", o.fname.c_str());
  out.req.count_array = o.counts;
  out.req.count_array_size = o.count_size;
  // The size of the count array goes in twice, once in the request and once as an argument of its
  // own.
  VKT_Search(h, &out.req, 1, &plan.word.w, 1, &plan.op, nullptr, nullptr, o.discon, 0, 0,
             o.count_size, nullptr, o.skip, &out.st);
  ApiStatus scratch{};
  vktCloseSearchHandle(&h, &scratch);
  vktFreeSearchHandle(&h, &scratch);
  // The result outlives the search handle, which is already freed at this point. The pointer stays
  // null when the search leaves no result in memory, and then hits stays empty.
  ResultHandle* rh = out.req.result_handle;
  if (rh != nullptr) {
    ApiStatus rst{};
    vktResultOpen(rh, &rst);
    // The result has to be opened before its total is used; one call then fetches all entries as a
    // single page.
    std::vector<Occurrence> page(static_cast<size_t>(rh->total));
    if (!page.empty()) vktResultGet(rh, 0, rh->total, page.data(), &rst);
    out.hits = page;
    vktResultRelease(rh, &rst);
    // The handle has just been released, so the Outcome returned must not carry the stale pointer.
    out.req.result_handle = nullptr;
  }
  return out;
}

// One 16-byte entry as result files hold it, with the weight 100 that the expected lines of the
// searches also show.
std::vector<unsigned char> Entry(int32_t doc, int32_t pos, uint16_t len = 1) {
  Occurrence o{};
  o.doc = doc;
  o.pos = pos;
  o.len = len;
  o.weight = 100;
  unsigned char b[16];
  vktEncodeOccurrence(o, b);
  return std::vector<unsigned char>(b, b + 16);
}

class DigitsTest : public ::testing::Test {
 protected:
  // Each test gets a fresh fixture and directory, so a deletion list or result file written by one
  // test does not reach another.
  void SetUp() override { WritePart(dir_.path(), DigitsPart()); }
  TempDir dir_;
};

TEST_F(DigitsTest, SingleTokens) {
  // A query longer than two units is cut into pieces that must line up. "345" needs 34 at p and 45
  // at p + 1: document 10 has them at 3 and 4, while document 30 has 34 at 5 but no 45 and drops
  // out. "2345" needs 23 at 2 and 45 at 4. A single unit gathers all keys that begin with it, so
  // "5" reads both "5 " and the padded 5.
  struct Row {
    const char* query;
    const char* lines;
  } rows[] = {
      {"345", "10 3 3 100\n20 1 3 100\n20 5 3 100\n"},
      {"12", "10 1 2 100\n30 2 2 100\n"},
      {"5", "10 5 1 100\n20 3 1 100\n20 7 1 100\n"},
      // Position 3 of document 40 holds two keys that begin with "3".
      {"3", "10 3 1 100\n20 1 1 100\n20 5 1 100\n30 5 1 100\n40 3 1 100\n"},
      {"5 3", "20 3 3 100\n"},
      {"2345", "10 2 4 100\n"},
      {"346", ""},
      {"7", ""},
  };
  for (const Row& r : rows) {
    Plan plan(r.query);
    Outcome out = Search(dir_.path(), plan);
    EXPECT_EQ(out.st.retcode, 0) << r.query << " errcode " << out.st.errcode;
    EXPECT_EQ(out.Lines(), r.lines) << r.query;
    EXPECT_EQ(out.st.retrieve_status, 0) << r.query;
    EXPECT_EQ(out.req.result_flags, VKT_RESULT_ASCENDING) << r.query;
  }
}

// Every allocation of the search's run failed in turn (the cursor arrays,
// the working arrays, the query tree's nodes and the numbering of its
// cursors): each ends in its memory status with the matchers' cursors
// released (the sanitizer build checks that nothing leaks), and the next
// search finds what it finds without a failure.
TEST_F(DigitsTest, AllocationFailuresReleaseWhatTheSearchHolds) {
  std::set<int> errcodes;
  // The n-th allocation fails in round n. The loop has no bound of its own; it ends in the first
  // round where n exceeds the number of allocations, because the injector then never fires.
  for (int n = 1;; ++n) {
    Outcome out;
    bool fired;
    {
      vkttest::AllocFaultInjector fault(n);
      Plan plan("345");
      out = Search(dir_.path(), plan);
      // Read before the block ends, since the injector goes out of scope with it. The check search
      // below then runs with allocation working normally.
      fired = fault.fired();
    }
    if (!fired) {
      EXPECT_EQ(out.st.retcode, 0) << n;
      EXPECT_EQ(out.Lines(), "10 3 3 100\n20 1 3 100\n20 5 3 100\n") << n;
      break;
    }
    EXPECT_EQ(out.st.retcode, VKT_RC_MEMORY) << n;
    errcodes.insert(out.st.errcode);
    Plan again("345");
    EXPECT_EQ(Search(dir_.path(), again).Lines(), "10 3 3 100\n20 1 3 100\n20 5 3 100\n") << n;
  }
  // The comparison works both ways: each of the four places has to fail at least once, and no
  // other error code may appear.
  EXPECT_EQ(errcodes, (std::set<int>{kVktErrCursorArrays, kVktErrWorkArrays, kVktErrTreeNodes,
                                     kVktErrTreeNumbers}));
}

TEST_F(DigitsTest, AllDocumentsAndDeletedOnes) {
  // A 'D' word has no text, so its hits have length 0 and take position 1 from the document list.
  Plan all("", 'D');
  EXPECT_EQ(Search(dir_.path(), all).Lines(), "10 1 0 100\n20 1 0 100\n30 1 0 100\n40 1 0 100\n");
  // Only the deletion list is added and the part stays as it was. Each Search opens the index
  // anew, so the list takes effect at once, for the all-documents word as well as for the digit.
  WriteDeleted(dir_.path(), {20, 40});
  Plan again("", 'D');
  EXPECT_EQ(Search(dir_.path(), again).Docs(), (std::vector<int32_t>{10, 30}));
  Plan three("3");
  EXPECT_EQ(Search(dir_.path(), three).Docs(), (std::vector<int32_t>{10, 30}));
}

TEST_F(DigitsTest, CountArrayAndDataForm) {
  // The 9s are sentinels: an entry the search does not write can be told from one it sets to 0.
  int32_t counts[4] = {9, 9, 9, 9};
  Options o;
  o.counts = counts;
  o.count_size = 4;
  // "345" occurs twice in document 20, so this form drops one of the three hits and leaves an
  // entry each for 10 and 20.
  o.dataform = VKT_DATAFORM_DOCUMENTS;
  Plan plan("345");
  Outcome out = Search(dir_.path(), plan, o);
  EXPECT_EQ(out.req.result_docnum, 2);
  EXPECT_EQ(out.req.result_occnum, 2) << "one entry per document";
  // The piece 34 is in four documents and 45 in two, so 2 is the estimate for the word.
  EXPECT_EQ(counts[0], 2) << "the smaller document count of the pieces 34 and 45";
  EXPECT_EQ(counts[1], 9) << "entries beyond the word count stay";
  EXPECT_EQ(out.req.count_array_used, 1);
  EXPECT_EQ(plan.word.w.wi.hit_count, 2) << "windows seen";

  Plan short_plan("3");
  // Cleared so that the 4 below can only come from the second search, which shares the options and
  // the array. The keys "3" padded and 34 together cover documents 10, 20, 30 and 40, with 40
  // counted once.
  counts[0] = 0;
  Search(dir_.path(), short_plan, o);
  EXPECT_EQ(counts[0], 4) << "distinct documents of the collected pairs";
}

// Seven documents holding "77" once each.
class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<SynthDoc> docs;
    for (int d = 1; d <= 7; ++d) docs.push_back({d, {1}});
    // The text "77" also leaves its last unit as a padded key at position 2, so the same documents
    // are listed again with that position.
    std::vector<SynthDoc> tail = docs;
    for (SynthDoc& s : tail) s.positions = {2};
    WritePart(dir_.path(), PartOf({{std::string("7\0", 2), tail}, {"77", docs}},
                                  {1, 2, 3, 4, 5, 6, 7}));
  }
  TempDir dir_;
};

TEST_F(LimitsTest, DisconCount) {
  struct Row {
    int32_t discon;
    int docs;
    // The status is 1 only when the limit cut something off: 5 of 7 documents sets it, a limit of
    // exactly 7 does not. In these rows a negative limit acts like its absolute value, and 0 means
    // no limit.
    uint8_t rs;
  } rows[] = {{5, 5, 1}, {7, 7, 0}, {-3, 3, 1}, {-7, 7, 0}, {0, 7, 0}};
  for (const Row& r : rows) {
    Plan plan("77");
    Options o;
    o.discon = r.discon;
    Outcome out = Search(dir_.path(), plan, o);
    EXPECT_EQ(out.st.retcode, 0) << r.discon;
    EXPECT_EQ(out.req.result_docnum, r.docs) << r.discon;
    EXPECT_EQ(out.st.retrieve_status, r.rs) << r.discon;
  }
}

struct SkipScript {
  // A window id is never -1 here, so an action left at its default does not trigger.
  int32_t fail_at = -1;
  int32_t refuse_at = -1;
  int32_t jump_at = -1;
  int32_t jump_to = 0;
  std::vector<int32_t> seen;
};

// The search offers one document at a time, preset to be accepted and to go on with the next
// number. The callback steers it by changing accept and next_doc in place; a nonzero return ends
// the search.
int32_t SkipFn(SkipWindow* w, void* data) {
  auto* s = static_cast<SkipScript*>(data);
  s->seen.push_back(w->window_id);
  EXPECT_EQ(w->window_count, 1);
  EXPECT_EQ(w->next_doc, w->window_id + 1);
  EXPECT_EQ(w->accept, 1);
  if (w->window_id == s->fail_at) return 7;
  if (w->window_id == s->refuse_at) w->accept = 0;
  // The window at hand stays accepted. A jump from 2 to 5 keeps document 2 and passes over 3 and
  // 4, giving 1, 2, 5, 6, 7.
  if (w->window_id == s->jump_at) w->next_doc = s->jump_to;
  return 0;
}

TEST_F(LimitsTest, SkippingCallback) {
  struct Row {
    SkipScript script;
    std::vector<int32_t> docs;
    int retcode;
  };
  // The vector value-initializes its rows, so retcode starts at 0 and every action at -1. Each row
  // sets only what differs, and the last one lets everything through.
  std::vector<Row> rows(4);
  rows[0].script.fail_at = 1;
  rows[0].retcode = VKT_RC_CALLBACK;
  rows[1].script.refuse_at = 3;
  rows[1].docs = {1, 2, 4, 5, 6, 7};
  rows[2].script.jump_at = 2;
  rows[2].script.jump_to = 5;
  rows[2].docs = {1, 2, 5, 6, 7};
  rows[3].docs = {1, 2, 3, 4, 5, 6, 7};
  for (Row& r : rows) {
    SkippingCallback cb{};
    cb.skip_func = SkipFn;
    // The flag makes the callback active; the search at the end of this test leaves it 0, and the
    // function is not called.
    cb.flags = 1;
    // The pointer leads into the row itself, so the loop has to take its rows by reference.
    cb.user_data = &r.script;
    Options o;
    o.skip = &cb;
    Plan plan("77");
    Outcome out = Search(dir_.path(), plan, o);
    EXPECT_EQ(out.st.retcode, r.retcode);
    if (r.retcode == VKT_RC_CALLBACK) {
      // The callback's own return value comes back as the error code.
      EXPECT_EQ(out.st.errcode, 7);
    } else {
      EXPECT_EQ(out.Docs(), r.docs);
    }
  }
  // An inactive callback is not called.
  SkipScript none;
  SkippingCallback cb{};
  cb.skip_func = SkipFn;
  cb.user_data = &none;
  Options o;
  o.skip = &cb;
  Plan plan("77");
  EXPECT_EQ(Search(dir_.path(), plan, o).Docs().size(), 7u);
  EXPECT_TRUE(none.seen.empty());
}

// A main part of documents 10-40 and a supplementary part of 50 and a
// replacement of 10; the main part lists 10 and 20 deleted.
class TwoPartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WritePart(dir_.path(), DigitsPart());
    // The list belongs to the main part alone. Document 10 is hidden there, but the copy in the
    // supplementary part stays visible.
    WriteDeleted(dir_.path(), {10, 20});
    WritePart(dir_.path(),
              PartOf({{"34", {{50, {1}}}},
                      {"45", {{50, {2}}}},
                      {std::string("5\0", 2), {{50, {3}}}},
                      {std::string("9\0", 2), {{10, {3}}}},
                      {"99", {{10, {1, 2}}}}},
                     {10, 50}),
              kVktPartSupp);
  }
  TempDir dir_;
};

TEST_F(TwoPartsTest, BothPartsAndResultFiles) {
  Plan plan("345");
  // The main part would match in 10 and 20, but both are deleted, so only 50 from the
  // supplementary part is left.
  EXPECT_EQ(Search(dir_.path(), plan).Lines(), "50 1 3 100\n");
  Plan nines("999");
  // placeholder
  EXPECT_EQ(Search(dir_.path(), nines).Docs(), (std::vector<int32_t>{10}));

  // A result file written before the replacement and the deletion, with
  // documents 10, 20 and 30: 10 lives on in the supplementary part, 20 is
  // deleted, 30 stands in the main part.
  std::string r1 = dir_.Path("r1.res");
  std::vector<unsigned char> bytes;
  for (int32_t d : {10, 20, 30}) {
    std::vector<unsigned char> e = Entry(d, 3, 3);
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  vkttest::WriteFile(r1, bytes);
  Plan back(r1, 'B');
  // The order is by part and not by document: 30 from the main part comes first, then 10 from the
  // supplementary part.
  EXPECT_EQ(Search(dir_.path(), back).Docs(), (std::vector<int32_t>{30, 10}));
}

// Documents the part no longer holds (gone with a merge) are not delivered.
TEST_F(DigitsTest, ResultFileEntriesOfDocumentsGone) {
  std::string r = dir_.Path("r.res");
  std::vector<unsigned char> bytes;
  // 15 is not in the part's document list; it stands between two valid documents to show that the
  // search goes on past it.
  for (int32_t d : {10, 15, 40}) {
    std::vector<unsigned char> e = Entry(d, 1);
    bytes.insert(bytes.end(), e.begin(), e.end());
  }
  vkttest::WriteFile(r, bytes);
  Plan back(r, 'B');
  EXPECT_EQ(Search(dir_.path(), back).Docs(), (std::vector<int32_t>{10, 40}));
}


// A header takes 128 bytes: -1 in the first four, the document count at 4, the entry count at 8
// and the flags at 12. Flag 0x80 declares the documents ordered, and 0x40 says that bare document
// numbers follow instead of 16-byte entries.
std::vector<unsigned char> Header(int32_t docs, int32_t entries, uint8_t flags) {
  std::vector<unsigned char> h(128, 0);
  int32_t tag = -1;
  std::memcpy(h.data(), &tag, 4);
  std::memcpy(h.data() + 4, &docs, 4);
  std::memcpy(h.data() + 8, &entries, 4);
  h[12] = flags;
  return h;
}

std::vector<unsigned char> Cat(std::initializer_list<std::vector<unsigned char>> parts) {
  std::vector<unsigned char> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The body of a file with flag 0x40: four bytes per document in the machine's own byte order.
std::vector<unsigned char> Ids(std::initializer_list<int32_t> docs) {
  std::vector<unsigned char> out;
  for (int32_t d : docs) {
    unsigned char b[4];
    std::memcpy(b, &d, 4);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// A back-reference names something that is no result file: a FIFO nobody
// writes, devices, directories without pieces, files of /proc that claim
// no bytes. Each gives 107/827 with its name at once (the alarm ends a
// search that waits), and none passes as an empty result. A piece
// directory of regular files is still read.
TEST_F(DigitsTest, BackReferencesReadOnlyRegularFiles) {
  const std::string fifo = dir_.Path("fifo.res");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string empty_dir = dir_.Path("dir.res");
  ASSERT_EQ(mkdir(empty_dir.c_str(), 0700), 0);
  const std::string fifo_piece = dir_.Path("fifo_piece.res");
  ASSERT_EQ(mkdir(fifo_piece.c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((fifo_piece + "/0000").c_str(), 0600), 0);
  // The default action of SIGALRM ends the process, so a search stuck on a FIFO fails after 30
  // seconds instead of hanging the run. The limit covers the whole loop, not each name.
  alarm(30);
  for (const std::string& name : {fifo, std::string("/dev/zero"), std::string("/dev/null"),
                                  empty_dir, fifo_piece, std::string("/proc/self/mem"),
                                  std::string("/proc/self/status"), std::string("/")}) {
    Plan back(name, 'B');
    Outcome out = Search(dir_.path(), back);
    EXPECT_EQ(out.st.retcode, VKT_RC_BACKREF_NAME) << name;
    EXPECT_EQ(out.st.errcode, kVktErrBackrefNotFile) << name;
    // Only the last component of the name is looked for, so the check holds whether the status
    // carries the full path or a shortened one.
    EXPECT_NE(std::strstr(out.st.errfname1, name.substr(name.rfind('/') + 1).c_str()), nullptr)
        << name << ": " << out.st.errfname1;
  }
  // Cancels the alarm; left pending, it would kill whichever test is running when it expires.
  alarm(0);
  // The same entries as a plain file and as a piece directory.
  std::vector<unsigned char> bytes = Entry(20, 1);
  const std::string plain = dir_.Path("plain.res");
  vkttest::WriteFile(plain, bytes);
  const std::string pieces = dir_.Path("pieces.res");
  ASSERT_EQ(mkdir(pieces.c_str(), 0700), 0);
  // The piece directory differs from the refused one above only in that its "0000" is a regular
  // file and not a FIFO.
  vkttest::WriteFile(pieces + "/0000", bytes);
  for (const std::string& name : {plain, pieces}) {
    Plan back(name, 'B');
    Outcome out = Search(dir_.path(), back);
    EXPECT_EQ(out.st.retcode, 0) << name;
    EXPECT_EQ(out.Docs(), (std::vector<int32_t>{20})) << name;
  }
  // An empty regular file is an empty result.
  const std::string none = dir_.Path("none.res");
  // Having no bytes is not an error in itself: /dev/null also reads as empty, but it is refused
  // above for what it is.
  vkttest::WriteFile(none, std::vector<unsigned char>());
  Plan back(none, 'B');
  Outcome out = Search(dir_.path(), back);
  EXPECT_EQ(out.st.retcode, 0);
  EXPECT_TRUE(out.Docs().empty());
}

TEST_F(DigitsTest, ResultFileFormats) {
  struct Row {
    const char* what;
    std::vector<unsigned char> bytes;
    int retcode;
    int errcode;
    std::vector<int32_t> docs;
  };
  // 17 bytes are one more than a whole entry. Without the tag that is a bad size (810); with -1 in
  // front the file claims a header of 128 bytes and is too short for it (806).
  std::vector<unsigned char> seventeen(17, 0);
  std::vector<unsigned char> seventeen_tag = seventeen;
  std::memset(seventeen_tag.data(), 0xff, 4);
  // Without flag 0x80 the documents may come in any order and are sorted: 40, 10, 20 is delivered
  // as 10, 20, 40. With the flag the same disorder is an error, 814 for entries and 818 for
  // numbers. Within one document the entries must ascend by position and then by length whatever
  // the flag says, so length 3 before length 1 at position 5 gives 154.
  std::vector<Row> rows = {
      {"empty", {}, 0, 0, {}},
      {"header only", Header(0, 0, 0), 0, 0, {}},
      {"17 bytes", seventeen, VKT_RC_BACKREF_NAME, 810, {}},
      {"17 bytes with -1", seventeen_tag, VKT_RC_READ, 806, {}},
      {"position 0", Cat({Entry(10, 0)}), VKT_RC_BACKREF, 153, {}},
      {"position too large", Cat({Entry(10, 0x40000000)}), VKT_RC_BACKREF, 153, {}},
      {"one document descending", Cat({Entry(20, 5), Entry(20, 1)}), VKT_RC_BACKREF, 154, {}},
      {"same position shorter", Cat({Entry(20, 5, 3), Entry(20, 5, 1)}), VKT_RC_BACKREF, 154, {}},
      {"unordered sorted", Cat({Entry(40, 3), Entry(10, 3), Entry(20, 1)}), 0, 0, {10, 20, 40}},
      {"ordered out of order", Cat({Header(2, 2, 0x80), Entry(40, 3), Entry(10, 3)}),
       VKT_RC_BACKREF_NAME, 814, {}},
      {"ordered", Cat({Header(2, 2, 0x80), Entry(10, 3), Entry(30, 2)}), 0, 0, {10, 30}},
      {"header, size not 16", Cat({Header(1, 1, 0), std::vector<unsigned char>(8, 0)}),
       VKT_RC_BACKREF_NAME, 809, {}},
      {"ids", Cat({Header(2, 2, 0xc0), Ids({20, 30})}), 0, 0, {20, 30}},
      {"ids, size not 4", Cat({Header(1, 1, 0x40), std::vector<unsigned char>(3, 0)}),
       VKT_RC_BACKREF_NAME, 808, {}},
      {"ids out of order", Cat({Header(2, 2, 0xc0), Ids({30, 20})}), VKT_RC_MEMORY, 818, {}},
      {"ids unordered", Cat({Header(2, 2, 0x40), Ids({30, 20})}), 0, 0, {20, 30}},
      {"ids end marker", Cat({Header(1, 1, 0x40), Ids({0x7FFFFFFF})}), 0, 0, {}},
  };
  int k = 0;
  for (const Row& r : rows) {
    std::string name = dir_.Path("b" + std::to_string(k++) + ".res");
    vkttest::WriteFile(name, r.bytes);
    Plan back(name, 'B');
    Outcome out = Search(dir_.path(), back);
    EXPECT_EQ(out.st.retcode, r.retcode) << r.what;
    EXPECT_EQ(out.st.errcode, r.errcode) << r.what;
    // The documents are compared only for rows that succeed; a failed row is judged by its two
    // codes.
    if (r.retcode == 0) {
      EXPECT_EQ(out.Docs(), r.docs) << r.what;
    }
  }
  Plan missing(dir_.Path("none.res"), 'B');
  // A name that does not exist is an open error and keeps apart from 107/827, which stands for
  // something that exists but is no regular file.
  Outcome out = Search(dir_.path(), missing);
  EXPECT_EQ(out.st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(out.st.errcode, 804);
}

TEST(SearchDriverTest, Checks) {
  struct Row {
    const char* what;
    // Each row spoils one aspect of an otherwise valid request. The lambdas capture nothing, which
    // is what lets them convert to plain function pointers.
    void (*edit)(ResultSpec*, Plan*);
    int retcode;
    int errcode;
  } rows[] = {
      {"result type", [](ResultSpec* r, Plan*) { r->res_type = 3; }, 2, 132},
      {"file without name", [](ResultSpec* r, Plan*) { r->res_type = 1; }, 35, 103},
      {"data form", [](ResultSpec* r, Plan*) { r->res_dataform = 3; }, 2, 133},
      {"word kind", [](ResultSpec*, Plan* p) { p->word.w.wi.type = 'X'; }, 2, 109},
      {"collect flag", [](ResultSpec*, Plan* p) { p->word.w.wi.collect_flag = 2; }, 2, 159},
      {"no text", [](ResultSpec*, Plan* p) { p->word.w.wi.wordlen = 0; }, 2, 110},
      {"precision", [](ResultSpec*, Plan* p) { p->word.w.wi.precision = 0; }, 26, 111},
      {"range count", [](ResultSpec*, Plan* p) { p->word.w.wi.rangenum = -2; }, 27, 112},
      {"range delimiter",
       [](ResultSpec*, Plan* p) {
         // The count -1 passes by itself, as the row "field with ranges" shows by failing with 120
         // instead; here the delimiter number 33 is what is refused.
         p->word.w.wi.rangenum = -1;
         p->word.w.wi.range_dlmno = 33;
       },
       27, 112},
      {"start option", [](ResultSpec*, Plan* p) { p->word.w.wi.start_option = 'X'; }, 32, 113},
      {"field with ranges",
       [](ResultSpec*, Plan* p) {
         p->word.w.wi.rangenum = -1;
         p->word.w.wi.fld_number = 2;
       },
       120, 0},
      {"operator letter", [](ResultSpec*, Plan* p) { p->op.op.op = 'X'; }, 28, 107},
      {"delimiter number",
       [](ResultSpec*, Plan* p) {
         // The operator has to be 'D' for its delimiter number to matter; the number is again 33.
         p->op.op.op = 'D';
         p->op.op.op_dlmno = 33;
       },
       28, 108},
  };
  for (const Row& r : rows) {
    ResultSpec req{};
    req.res_type = VKT_RESULT_MEMORY;
    req.res_dataform = VKT_DATAFORM_OCCURRENCES;
    Plan plan("345");
    r.edit(&req, &plan);
    // This handle is zeroed and was never opened, so every check in the table has to answer before
    // the search touches an index.
    SearchHandle h{};
    ApiStatus st{};
    VKT_Search(&h, &req, 1, &plan.word.w, 1, &plan.op, nullptr, nullptr, 0, 0, 0, 0, nullptr,
               nullptr, &st);
    EXPECT_EQ(st.retcode, r.retcode) << r.what;
    EXPECT_EQ(st.errcode, r.errcode) << r.what;
  }
  // One word needs exactly one operator; no word is no query.
  ResultSpec req{};
  req.res_type = VKT_RESULT_COUNTS;
  Plan plan("345");
  SearchHandle h{};
  ApiStatus st{};
  // The first count is that of the words and the second that of the operators: one word with two
  // operators gives 134.
  VKT_Search(&h, &req, 1, &plan.word.w, 2, &plan.op, nullptr, nullptr, 0, 0, 0, 0, nullptr,
             nullptr, &st);
  EXPECT_EQ(st.errcode, 134);
  VKT_Search(&h, &req, 0, &plan.word.w, 1, &plan.op, nullptr, nullptr, 0, 0, 0, 0, nullptr,
             nullptr, &st);
  EXPECT_EQ(st.retcode, VKT_RC_NO_QUERY);
  VKT_Search(&h, nullptr, 1, &plan.word.w, 1, &plan.op, nullptr, nullptr, 0, 0, 0, 0, nullptr,
             nullptr, &st);
  EXPECT_EQ(st.errcode, 131);
  // The structure is all zero. It is refused for its missing function even though its flag is off,
  // whereas an inactive callback that has a function is accepted.
  SkippingCallback cb{};
  VKT_Search(&h, &req, 1, &plan.word.w, 1, &plan.op, nullptr, nullptr, 0, 0, 0, 0, nullptr, &cb,
             &st);
  EXPECT_EQ(st.errcode, 125);
  // A scope without documents gives the empty result without the index.
  ResultSpec scope{};
  // A memory scope with a null result handle stands for an earlier search that found nothing. The
  // handle h is still unopened, so success here shows that no index was read.
  scope.res_type = VKT_RESULT_MEMORY;
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = 1;
  VKT_Search(&h, &req, 1, &plan.word.w, 1, &plan.op, nullptr, &scope, 0, 0, 0, 0, nullptr,
             nullptr, &st);
  // The status still held error 125 from the call before, so a 0 also shows that VKT_Search resets
  // it.
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(req.result_handle, nullptr);
  // The same zeroed scope, now declared a file, has no file name and is an error instead of an
  // empty scope.
  scope.res_type = VKT_RESULT_FILE;
  VKT_Search(&h, &req, 1, &plan.word.w, 1, &plan.op, nullptr, &scope, 0, 0, 0, 0, nullptr,
             nullptr, &st);
  EXPECT_EQ(st.retcode, VKT_RC_SCOPE);
  EXPECT_EQ(st.errcode, 135);
}

TEST(SearchHandleTest, OpenChecksAndMissingIndex) {
  TempDir dir;
  SearchHandle* h = nullptr;
  PartInfo info{};
  ApiStatus st{};
  EXPECT_EQ(vktOpenSearchHandle(&h, "", dir.path().c_str(), kVktFullLetters, nullptr,
                                kVktFullSubName, nullptr, nullptr, &info, nullptr, kVktOpenFull,
                                &st),
            -1);
  EXPECT_EQ(st.retcode, VKT_RC_INDEX_NAME);
  EXPECT_EQ(st.errcode, 101);
  ASSERT_NE(h, nullptr) << "the handle is returned also on failure";
  // The overlong path goes into the second directory argument, while the index name and the first
  // directory are valid, so 104 can only come from its length.
  std::string long_dir(2048, 'd');
  // The handle from the failed opening is passed in again; a failure does not use it up.
  vktOpenSearchHandle(&h, "DIG", dir.path().c_str(), kVktFullLetters, nullptr, kVktFullSubName,
                      nullptr, long_dir.c_str(), &info, nullptr, kVktOpenFull, &st);
  EXPECT_EQ(st.errcode, 104);
  // All arguments are valid now, but the directory holds no index, so the opening gets past the
  // checks and fails on the missing files.
  vktOpenSearchHandle(&h, "DIG", dir.path().c_str(), kVktFullLetters, nullptr, kVktFullSubName,
                      nullptr, nullptr, &info, nullptr, kVktOpenFull, &st);
  EXPECT_EQ(st.retcode, VKT_RC_NO_INDEX);
  // One call releases the handle after three failed openings and sets the pointer to null. A
  // second call on the null pointer is accepted and reports success.
  vktFreeSearchHandle(&h, &st);
  EXPECT_EQ(h, nullptr);
  vktFreeSearchHandle(&h, &st);
  EXPECT_EQ(st.retcode, 0);
}

// A kept handle sees the index as it stands at each opening.
TEST(SearchHandleTest, ReuseSeesChanges) {
  TempDir dir;
  WritePart(dir.path(), DigitsPart());
  // Null only before the first round. The second opening gets the handle that round 0 closed but
  // did not free.
  SearchHandle* h = nullptr;
  PartInfo info{};
  for (int round = 0; round < 2; ++round) {
    ApiStatus st{};
    ASSERT_EQ(vktOpenSearchHandle(&h, "DIG", dir.path().c_str(), kVktFullLetters, nullptr,
                                  kVktFullSubName, nullptr, nullptr, &info, nullptr,
                                  kVktOpenFull, &st),
              0);
    // The opening itself fills these from the part's header, before any search runs.
    EXPECT_EQ(info.codepage, 8);
    EXPECT_EQ(info.index_purpose, 1);
    EXPECT_EQ(info.ngram_length, 2);
    Plan plan("345");
    ResultSpec req{};
    // This result type asks for counts only, so there is no result to release at the end of the
    // round.
    req.res_type = VKT_RESULT_COUNTS;
    VKT_Search(h, &req, 1, &plan.word.w, 1, &plan.op, nullptr, nullptr, 0, 0, 0, 0, nullptr,
               nullptr, &st);
    EXPECT_EQ(st.retcode, 0);
    // Round 0 finds 10 and 20; round 1 also finds 50 in the supplementary part written in between.
    EXPECT_EQ(req.result_docnum, round == 0 ? 2 : 3);
    vktCloseSearchHandle(&h, &st);
    if (round == 0) {
      WritePart(dir.path(), PartOf({{"34", {{50, {1}}}}, {"45", {{50, {2}}}}}, {50}),
                kVktPartSupp);
    }
  }
  ApiStatus st{};
  vktFreeSearchHandle(&h, &st);
}

TEST(TokenPiecesTest, LastPieceMovesBack) {
  // Pieces start every n units. If the last would run past the end, it moves back to units - n and
  // overlaps its neighbour: 5 units in twos start at 0, 2 and 3, and 7 in threes at 0, 3 and 4. No
  // row has fewer units than n.
  struct Row {
    int units, n;
    std::vector<int> starts;
  } rows[] = {{3, 2, {0, 1}}, {4, 2, {0, 2}}, {5, 2, {0, 2, 3}}, {2, 2, {0}},
              {7, 3, {0, 3, 4}}, {1, 1, {0}}, {6, 3, {0, 3}}};
  for (const Row& r : rows) {
    int starts[16];
    int n = vktTokenPieces(r.units, r.n, starts);
    EXPECT_EQ(std::vector<int>(starts, starts + n), r.starts) << r.units << "/" << r.n;
    // The bound for sizing an array of starts: 5 units in twos may give 5 / 2 + 1 = 3 pieces, and
    // do.
    EXPECT_LE(n, r.units / r.n + 1);
  }
  uint8_t u3[3] = {0x21, 0x33, 0x06};
  uint8_t u2[2];
  vktCompressUnit(u3, u2);
  EXPECT_EQ(u2[0], 0x21);
  // The third byte is 6, and 6 mod 6 is 0, so no high bits are added and the second byte stays
  // 0x33.
  EXPECT_EQ(u2[1], 0x33);
  uint8_t v3[3] = {0xE3, 0x81, 0x82};  // (0x82 mod 6) << 6 | 0x01
  vktCompressUnit(v3, u2);
  // 0x82 is 130, and 130 mod 6 is 4; shifted by six bits that is 256, which the mask to one byte
  // drops, so the result is 0x01.
  EXPECT_EQ(u2[1], ((0x82 % 6) << 6 | 0x01) & 0xFF);
}

TEST(SortTest, PairRunsMergeIntoOrderAndOccurrencesSort) {
  ApiStatus st{};
  // Runs in order each: repeated pairs across runs, a run that holds one
  // pair, runs of one document, a run that ends before another starts.
  {
    std::vector<int32_t> pairs = {1, 3, 5, 2, 9, 0,  // run 0
                                  1, 3, 1, 9,        // run 1
                                  5, 1,              // run 2
                                  0, 7, 5, 1, 5, 2, 9, 1};  // run 3
    // Starts count pairs and not integers: run 1 starts at pair 3, which is index 6 of the array.
    const long starts[] = {0, 3, 5, 6};
    ASSERT_EQ(vktMergePairRuns(pairs.data(), 10, starts, 4, 162, &st), 0);
    // The merge works in place and keeps duplicates: (1, 3), (5, 1) and (5, 2) each stand in two
    // runs and appear twice.
    EXPECT_EQ(pairs, (std::vector<int32_t>{0, 7, 1, 3, 1, 3, 1, 9, 5, 1, 5, 1, 5, 2, 5, 2, 9, 0, 9, 1}));
  }
  // Many runs of random lengths (empty ones too) against a sort.
  std::mt19937 rng(60);
  for (int round = 0; round < 20; ++round) {
    std::vector<int32_t> pairs;
    std::vector<long> starts;
    const int runs = 1 + static_cast<int>(rng() % 300);
    for (int r = 0; r < runs; ++r) {
      // The start is noted before the run is filled, so an empty run shares its start with the run
      // after it, and the merge has to cope with equal starts.
      starts.push_back(static_cast<long>(pairs.size() / 2));
      std::vector<std::pair<int32_t, int32_t>> run(rng() % 40);
      // Documents within one window, or spread over several of them.
      const uint32_t spread = round % 2 == 0 ? 50 : 5 * kVktFirstPairWindow;
      for (auto& p : run) p = {static_cast<int32_t>(rng() % spread), static_cast<int32_t>(rng() % 20)};
      // The merge relies on each run being in order; only the order between the runs is left to
      // it.
      std::sort(run.begin(), run.end());
      for (const auto& p : run) {
        pairs.push_back(p.first);
        pairs.push_back(p.second);
      }
    }
    std::vector<std::pair<int32_t, int32_t>> want;
    for (size_t i = 0; i < pairs.size(); i += 2) want.emplace_back(pairs[i], pairs[i + 1]);
    std::sort(want.begin(), want.end());
    // The first pair of each document alone, from a copy of the runs.
    std::vector<std::pair<int32_t, int32_t>> firsts;
    for (const auto& p : want) {
      // The expected pairs are sorted, so the first one seen for a document is the one with its
      // smallest second value.
      if (firsts.empty() || firsts.back().first != p.first) firsts.push_back(p);
    }
    // Both merges rewrite their input, and the full merge below still needs the runs as they were.
    std::vector<int32_t> copy = pairs;
    // The count goes in as the number of all pairs and comes back as the number kept, one per
    // document.
    long n = static_cast<long>(want.size());
    ASSERT_EQ(vktMergeFirstPairs(copy.data(), &n, starts.data(), static_cast<long>(starts.size()), 162, &st), 0);
    ASSERT_EQ(n, static_cast<long>(firsts.size())) << round;
    for (size_t i = 0; i < firsts.size(); ++i) {
      ASSERT_EQ(copy[2 * i], firsts[i].first) << round << " " << i;
      ASSERT_EQ(copy[2 * i + 1], firsts[i].second) << round << " " << i;
    }
    ASSERT_EQ(vktMergePairRuns(pairs.data(), static_cast<long>(want.size()), starts.data(),
                               static_cast<long>(starts.size()), 162, &st),
              0);
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(pairs[2 * i], want[i].first) << round << " " << i;
      ASSERT_EQ(pairs[2 * i + 1], want[i].second) << round << " " << i;
    }
  }
  Occurrence o[3] = {};
  o[0].doc = 2;
  o[1].doc = 1;
  o[1].pos = 4;
  o[1].len = 2;
  o[2].doc = 1;
  o[2].pos = 4;
  o[2].len = 1;
  // The order is document, then position, then length. The two entries of document 1 tie at
  // position 4, so the shorter one comes first, the same order result files must keep within a
  // document.
  ASSERT_EQ(vktSortOccurrences(o, 3, &st), 0);
  EXPECT_EQ(o[0].len, 1);
  EXPECT_EQ(o[1].len, 2);
  EXPECT_EQ(o[2].doc, 2);
}

}  // namespace
