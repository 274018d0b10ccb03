// The item matchers stepped directly over an opened Item part: the merged
// stream of a key range, its targets and refusals, and the restart of the
// masked-pieces cursors on explicit targets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/search/condition_converters.h"
#include "engine/search/match/item_matchers.h"
#include "engine/search/plan.h"
#include "engine/search/search_handle.h"
#include "engine/search/search_driver.h"
#include "engine/storage/part_format.h"
#include "tests/support/index_builder.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

ItemValue Num(double v) {
  ItemValue x{};
  x.item_number = 1;
  x.item_type = 'N';
  x.num_value = v;
  return x;
}

// An Item index of the (document, values of item 1) given.
void BuildNumbers(const std::string& dir, const std::vector<std::pair<int, std::vector<double>>>& docs) {
  vkttest::Session s(dir, "R", 'N', 'B', vkttest::TextIndexParm(8, 2));
  ASSERT_TRUE(s.ok());
  for (const auto& d : docs) {
    std::vector<ItemValue> values;
    for (double v : d.second) values.push_back(Num(v));
    ASSERT_TRUE(s.AddItems(d.first, values));
  }
  ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
}

// The Item part of an opened handle, freed with it.
struct OpenItem {
  SearchHandle* h = nullptr;
  ApiStatus st{};
  explicit OpenItem(const std::string& dir) {
    PartInfo info{};
    vktOpenSearchHandle(&h, "R", dir.c_str(), nullptr, kVktItemLetters, nullptr, kVktItemSubName, nullptr,
                        nullptr, &info, kVktOpenItem, &st);
  }
  ~OpenItem() {
    ApiStatus s{};
    vktCloseSearchHandle(&h, &s);
    vktFreeSearchHandle(&h, &s);
  }
  IndexPart* part() { return &h->parts.item.parts[0]; }
};

struct Range {
  uint8_t lo[kVktItemKeyMax];
  uint8_t hi[kVktItemKeyMax];
  int lo_len, hi_len;
  Range(double a, double b) {
    lo_len = vktEncodeItemKey(&a, 1, 2, lo);
    hi_len = vktEncodeItemKey(&b, 1, 2, hi);
  }
};

// Every hit of the range as "doc:pos", stepping with target -1, or from
// the targets given (one step per target).
std::string Stream(IndexPart* part, const Range& r, std::vector<std::pair<int32_t, int32_t>> targets,
                   ApiStatus* st, char lo_mode = 'I', char hi_mode = 'I') {
  TermCursor c;
  std::memset(&c, 0, sizeof c);
  c.next.doc = -1;
  vktMatchKeyRange(r.lo, r.lo_len, lo_mode, r.hi, r.hi_len, hi_mode, &c, part, nullptr, st);
  std::string out;
  for (size_t i = 0; c.next_fn != nullptr && i < 100; ++i) {
    int32_t d = -1, p = 1;
    if (!targets.empty()) {
      if (i >= targets.size()) break;
      d = targets[i].first;
      p = targets[i].second;
    }
    c.next_fn(&c, part, nullptr, nullptr, d, p, st);
    if (c.next.doc == kVktDocEnd) {
      out += "end";
      break;
    }
    out += std::to_string(c.next.doc) + ":" + std::to_string(c.next.pos) + " ";
  }
  vktReleaseCursor(&c, nullptr, kVktReleasePos, st);
  return out;
}

TEST(KeyRangeTest, OneHitAndManyHitKeysMergeIntoOneAscendingStream) {
  TempDir dir;
  // 15 in documents 1-5 (a key with many hits), 16 in document 6 (one hit),
  // 17 twice in document 3.
  BuildNumbers(dir.path(), {{1, {15}}, {2, {15}}, {3, {15, 17, 17}}, {4, {15}}, {5, {15}}, {6, {16}}});
  OpenItem item(dir.path());
  ASSERT_EQ(item.st.retcode, 0);
  ApiStatus st{};
  EXPECT_EQ(Stream(item.part(), Range(15, 16), {}, &st), "1:1 2:1 3:1 4:1 5:1 6:1 end");
  EXPECT_EQ(Stream(item.part(), Range(15, 17), {}, &st), "1:1 2:1 3:1 3:2 3:3 4:1 5:1 6:1 end");
  // Targets: the first hit at or after each; one beyond every hit ends it.
  EXPECT_EQ(Stream(item.part(), Range(15, 17), {{3, 2}, {3, 3}, {6, 1}, {7, 1}}, &st), "3:2 3:3 6:1 end");
  EXPECT_EQ(Stream(item.part(), Range(15, 17), {{1000, 1}}, &st), "end");
  EXPECT_EQ(Stream(item.part(), Range(16, 16), {}, &st, 'I', 'X'), "end");
  EXPECT_EQ(st.retcode, 0);
}

TEST(KeyRangeTest, RangesOverALargeDictionaryLocateOnTheFile) {
  TempDir dir;
  // More keys than one read of the dictionary window holds.
  std::vector<std::pair<int, std::vector<double>>> docs;
  for (int d = 1; d <= 3000; ++d) docs.push_back({d, {static_cast<double>(d)}});
  BuildNumbers(dir.path(), docs);
  OpenItem item(dir.path());
  ASSERT_EQ(item.st.retcode, 0);
  ApiStatus st{};
  EXPECT_EQ(Stream(item.part(), Range(2998, 5000), {}, &st), "2998:1 2999:1 3000:1 end");
  EXPECT_EQ(Stream(item.part(), Range(7, 9), {}, &st, 'X', 'I'), "8:1 9:1 end");
  EXPECT_EQ(Stream(item.part(), Range(1500.5, 1501.5), {}, &st), "1501:1 end");
  EXPECT_EQ(st.retcode, 0);
}

TEST(KeyRangeTest, APartWithoutKeysGivesNoHits) {
  IndexPart empty;
  std::memset(&empty, 0, sizeof empty);
  ApiStatus st{};
  EXPECT_EQ(Stream(&empty, Range(0, 1), {}, &st), "end");
  EXPECT_EQ(st.retcode, 0);
}

TEST(KeyRangeTest, TooManyHitsAreRefusedWithSmallLimits) {
  TempDir dir;
  // Keys with two hits each (cursor records) and keys with one hit.
  std::vector<std::pair<int, std::vector<double>>> docs;
  for (int d = 1; d <= 40; ++d) docs.push_back({d, {static_cast<double>(d), static_cast<double>(d % 4 + 100)}});
  BuildNumbers(dir.path(), docs);
  OpenItem item(dir.path());
  ASSERT_EQ(item.st.retcode, 0);
  struct Row {
    const char* name;
    VktKeyRangeLimits limits;
    Range range;
    const char* expect;
  };
  VktKeyRangeLimits buffers = vktKeyRangeDefaultLimits();
  buffers.slots = 2;
  buffers.first_buffer = 256;  // one cursor record each
  buffers.buffer_total = 384;
  VktKeyRangeLimits arrays = vktKeyRangeDefaultLimits();
  arrays.slots = 2;
  arrays.first_array = 4;
  arrays.largest_array = 8;
  const Row rows[] = {
      {"few cursors fit", buffers, Range(100, 101), "0/0"},
      {"cursor records past the buffers", buffers, Range(100, 103), "130/387"},
      {"single hits fit", arrays, Range(1, 12), "0/0"},
      {"single hits past the arrays", arrays, Range(1, 13), "11/389"},
  };
  for (const Row& r : rows) {
    vktSetKeyRangeLimits(&r.limits);
    ApiStatus st{};
    std::string hits = Stream(item.part(), r.range, {}, &st);
    EXPECT_EQ(std::to_string(st.retcode) + "/" + std::to_string(st.errcode), r.expect) << r.name;
    if (st.retcode != 0) {
      EXPECT_EQ(hits, "end") << r.name;
    }
  }
  vktSetKeyRangeLimits(nullptr);
}

// ---- Masked pieces -------------------------------------------------------------

ItemValue Text(int16_t item, const char* t) {
  ItemValue x{};
  x.item_number = item;
  x.item_type = 'C';
  x.char_ptr = const_cast<char*>(t);
  x.char_len = static_cast<int16_t>(std::strlen(t));
  return x;
}

// The 'E' word of a back-quoted item condition, prepared for the Item part.
struct ItemWord {
  VktConversion conv;
  PlanWord word{};
  bool ok = false;
  ItemWord(const char* query, const PartInfo& info) {
    SearchCond cond{};
    cond.type = VKT_COND_QUERY_ITEMS;
    cond.codepage = 8;
    cond.query = query;
    ApiStatus st{};
    const CodePageInfo cp = vktMakeCodePageInfo(8);
    if (vktConvertCondition(cp, cond, &conv, &st) != 0) return;
    for (int i = 0; i < conv.count; ++i) {
      if (conv.array[i].kind == kPfOperand) word = conv.array[i].winfoX;
    }
    ok = vktPreparePlanWords(&word, 1, cp, nullptr, &info.codepage, &st) == 0 && word.wi.type == 'E';
  }
  ~ItemWord() { vktReleaseConversion(VKT_COND_QUERY_ITEMS, &conv); }
};

// The hits as "doc:pos:len", one call per target (-1: the next hit).
std::string Pieces(IndexPart* item, IndexPart* comp, PlanWord* w, std::vector<std::pair<int32_t, int32_t>> targets,
                   ApiStatus* st) {
  TermCursor c;
  std::memset(&c, 0, sizeof c);
  c.next.doc = -1;
  vktMatchPieces(w, &c, item, comp, nullptr, st);
  std::string out;
  for (const auto& t : targets) {
    if (c.next_fn == nullptr) break;
    c.next_fn(&c, item, comp, nullptr, t.first, t.second, st);
    if (c.next.doc == kVktDocEnd) {
      out += "end";
      break;
    }
    out += std::to_string(c.next.doc) + ":" + std::to_string(c.next.pos) + ":" + std::to_string(c.next.len) + " ";
  }
  vktReleaseCursor(&c, nullptr, kVktReleasePos, st);
  return out;
}

TEST(MaskedPiecesTest, SlotsTargetsAndRestarts) {
  TempDir dir;
  {
    vkttest::Session s(dir.path(), "R", 'N', 'B', vkttest::TextIndexParm(8, 2));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.AddItems(1, {Text(2, "blue"), Text(3, "green")}));
    ASSERT_TRUE(s.AddItems(3, {Text(2, "green")}));
    ASSERT_TRUE(s.AddItems(4, {Text(2, "blue"), Text(2, "navy")}));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  }
  SearchHandle* h = nullptr;
  PartInfo info{};
  ApiStatus st{};
  ASSERT_EQ(vktOpenSearchHandle(&h, "R", dir.path().c_str(), nullptr, kVktItemLetters, nullptr, kVktItemSubName,
                                nullptr, nullptr, &info, kVktOpenItem, &st),
            0);
  IndexPart* item = &h->parts.item.parts[0];
  IndexPart* comp = &h->parts.item.parts[2];
  const std::pair<int32_t, int32_t> next{-1, 1};
  // Item 2's first slot starts at 131 (its mark unit), its second value's
  // slot at 1 + 130 x 255; item 3's first slot at 261.
  ItemWord blue("`T2=blue`", info);
  ASSERT_TRUE(blue.ok);
  EXPECT_EQ(Pieces(item, comp, &blue.word, {next, next, next}, &st), "1:132:4 4:132:4 end");
  // Every explicit target starts the cursors over from its document: the
  // same target twice gives the same hit; a target inside the slot finds
  // nothing more in that document.
  EXPECT_EQ(Pieces(item, comp, &blue.word, {{1, 1}, {1, 1}, {1, 133}, {5, 1}}, &st), "1:132:4 1:132:4 4:132:4 end");
  ItemWord navy("`T2=navy`", info);
  ASSERT_TRUE(navy.ok);
  EXPECT_EQ(Pieces(item, comp, &navy.word, {next, next}, &st), "4:33152:4 end");
  ItemWord green("`T3=green`", info);
  ASSERT_TRUE(green.ok);
  EXPECT_EQ(Pieces(item, comp, &green.word, {next, next}, &st), "1:262:5 end");
  // A value beginning with mask 1 has no start mark: it is found inside
  // the slot, and its hit starts where the piece does.
  ItemWord inside("`T2=*ee*`", info);
  ASSERT_TRUE(inside.ok);
  EXPECT_EQ(Pieces(item, comp, &inside.word, {next, next}, &st), "3:134:2 end");
  // A lone mask 1 keeps the end mark: every value of the item, at its end.
  ItemWord any("`T2=*`", info);
  ASSERT_TRUE(any.ok);
  EXPECT_EQ(Pieces(item, comp, &any.word, {next, next, next, next, next}, &st),
            "1:136:0 3:137:0 4:136:0 4:33156:0 end");
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  ApiStatus scratch{};
  vktCloseSearchHandle(&h, &scratch);
  vktFreeSearchHandle(&h, &scratch);
}

// A chain that fails only at its last piece, over a value where every
// earlier piece stands at a hundred places: the search ends (each piece
// position is tried once per window) and finds nothing.
TEST(MaskedPiecesTest, AFailingChainIsSearchedOncePerPiecePosition) {
  TempDir dir;
  const std::string value = "b" + std::string(100, 'a');
  {
    vkttest::Session s(dir.path(), "R", 'N', 'B', vkttest::TextIndexParm(8, 2));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(s.AddItems(1, {Text(2, value.c_str())}));
    ASSERT_TRUE(s.Finish()) << s.status().retcode << "/" << s.status().errcode;
  }
  SearchHandle* h = nullptr;
  PartInfo info{};
  ApiStatus st{};
  ASSERT_EQ(vktOpenSearchHandle(&h, "R", dir.path().c_str(), nullptr, kVktItemLetters, nullptr, kVktItemSubName,
                                nullptr, nullptr, &info, kVktOpenItem, &st),
            0);
  IndexPart* item = &h->parts.item.parts[0];
  IndexPart* comp = &h->parts.item.parts[2];
  std::string many = "`T2=*";
  for (int i = 0; i < 24; ++i) many += "a*";
  ItemWord late((many + "b*`").c_str(), info);
  ASSERT_TRUE(late.ok);
  EXPECT_EQ(Pieces(item, comp, &late.word, {{-1, 1}}, &st), "end");
  ItemWord early((std::string("`T2=b*") + many.substr(5) + "`").c_str(), info);
  ASSERT_TRUE(early.ok);
  EXPECT_EQ(Pieces(item, comp, &early.word, {{-1, 1}, {-1, 1}}, &st), "1:132:25 end");
  EXPECT_EQ(st.retcode, 0) << st.errcode;
  ApiStatus scratch{};
  vktCloseSearchHandle(&h, &scratch);
  vktFreeSearchHandle(&h, &scratch);
}

}  // namespace
