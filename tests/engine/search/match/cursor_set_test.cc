#include "engine/search/match/cursor_set.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/search/search_parts.h"
#include "engine/text/code_page.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::MakeFileSet;
using vkttest::SynthDoc;
using vkttest::SynthPart;
using vkttest::TempDir;

// A bigram part of 2-byte units; a unit is {letter, 0x30}.
std::vector<uint8_t> Key2(char a, char b) { return {static_cast<uint8_t>(a), 0x30, static_cast<uint8_t>(b), 0x30}; }

struct OpenPart {
  TempDir dir;
  SearchParts* h = static_cast<SearchParts*>(std::calloc(1, sizeof(SearchParts)));
  explicit OpenPart(SynthPart part) {
    // No X-index beside the part: its words all count as left out of one.
    part.header.v_keys_outside_x = static_cast<int32_t>(part.keys.size());
    vkttest::WriteSynthPart(MakeFileSet(dir.path(), "IDX", "Full"), vkttest::BuildSynthPart(part));
    ApiStatus st{};
    EXPECT_EQ(vktOpenSearchParts(h, "IDX", dir.path().c_str(), "KPLQ", "Full", &h->full, &st), 0)
        << st.retcode << "/" << st.errcode;
    h->opened |= kVktSearchFullOpened;
  }
  ~OpenPart() {
    vktFreeSearchParts(h);
    std::free(h);
  }
  IndexPart* part() { return &h->full.parts[kVktSearchMain]; }
};

// A plan word of the units a, b with a variant table: alternatives of unit
// 1 as (letter, strength).
struct VariantWord {
  uint8_t units[4];
  std::vector<uint8_t> table;
  PlanWord w{};
  VariantWord(char a, char b, const std::vector<std::pair<char, uint16_t>>& alts) {
    units[0] = static_cast<uint8_t>(a);
    units[1] = 0x30;
    units[2] = static_cast<uint8_t>(b);
    units[3] = 0x30;
    table.assign(2 * kVariantEntrySize, 0);
    int32_t n = static_cast<int32_t>(alts.size());
    std::memcpy(&table[kVariantEntrySize], &n, sizeof n);
    for (size_t i = 0; i < alts.size(); ++i) {
      uint8_t* alt = &table[kVariantEntrySize + 4 + i * kVariantAltSize];
      alt[0] = static_cast<uint8_t>(alts[i].first);
      alt[1] = 0x30;
      std::memcpy(alt + kVariantUnitBytes, &alts[i].second, sizeof(uint16_t));
    }
    w.wi.type = 'W';
    w.wi.wordp = reinterpret_cast<const char*>(units);
    w.wi.wordlen = 4;
    w.variants = table.data();
    w.unit_width = 2;
  }
};

TEST(CursorSet, VariantsOpenOneCursorPerKeyPresent) {
  // "ab" with the alternatives c, d, e for b: four combinations, of which
  // ab, ac and ae are keys of the part.
  SynthPart p = vkttest::NgramPart(2, 2);
  p.keys.push_back({kVktKeyFixed, Key2('a', 'b'), {{1, {4}}}});
  p.keys.push_back({kVktKeyFixed, Key2('a', 'c'), {{2, {7}}}});
  p.keys.push_back({kVktKeyFixed, Key2('a', 'e'), {{2, {3}}, {5, {1}}}});
  OpenPart op(p);
  VariantWord vw('a', 'b', {{'c', 80}, {'d', 70}, {'e', 60}});
  CursorSet set{};
  set.piece_bytes = 4;
  ApiStatus st{};
  ASSERT_EQ(vktOpenTermVariants(&vw.w, &set, 0, op.part(), 'A', &st), 0) << st.errcode;
  EXPECT_EQ(set.all_count, 3);
  EXPECT_EQ(set.kept, 3);
  // Documents 1, 2, 5; on 2 the stronger of ac (180) and ae (160).
  std::vector<std::pair<int32_t, int32_t>> seen;
  while (set.docs_end != 'Y') {
    seen.push_back({set.doc, set.best_strength});
    ASSERT_EQ(vktCursorSetSkipDoc(&set, set.doc + 1, op.part(), &st), 0);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<int32_t, int32_t>>{{1, 200}, {2, 180}, {5, 160}}));
  vktCloseCursorSet(&set, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST(CursorSet, NoKeyPresentLeavesTheSetEmpty) {
  SynthPart p = vkttest::NgramPart(2, 2);
  p.keys.push_back({kVktKeyFixed, Key2('x', 'y'), {{1, {1}}}});
  OpenPart op(p);
  VariantWord vw('a', 'b', {{'c', 80}});
  CursorSet set{};
  set.piece_bytes = 4;
  ApiStatus st{};
  ASSERT_EQ(vktOpenTermVariants(&vw.w, &set, 0, op.part(), 'A', &st), 0);
  EXPECT_EQ(set.all_count, 0);
  EXPECT_EQ(set.docs_end, 'Y');
  vktCloseCursorSet(&set, &st);
}

// A set of candidate keys: 'V' keys whose ordinals the hits name.
struct CandidateSet {
  ResultSet hits{};
  CandidateSet() {
    ApiStatus st{};
    vktResultSetInit(&hits, nullptr, 0, 0, nullptr, 0, nullptr, &st);
  }
  ~CandidateSet() { vktResultSetClose(&hits); }
  void Add(int32_t ordinal, int32_t gap, uint16_t offset) {
    Occurrence o{};
    o.doc = ordinal;
    o.pos = gap;
    o.len = offset;
    ApiStatus st{};
    vktResultSetAppend(&o, 1, &hits, &st);
  }
};

TEST(CursorSet, TwentyFiveCursorsStepPositionByPosition) {
  // 25 words; word i stands in document 3 at positions i+1, i+26, i+51:
  // the set must yield 1..75 in order, crossing several re-sorts.
  SynthPart p = vkttest::NgramPart(2, 2);
  p.keys.push_back({kVktKeyFixed, Key2('a', 'a'), {{1, {1}}}});
  CandidateSet cs;
  for (int i = 0; i < 25; ++i) {
    std::vector<uint8_t> k = {0x41, 0x30, static_cast<uint8_t>(0x41 + i), 0x30, 0x41, 0x30, 0x41, 0x30};
    p.keys.push_back({kVktKeyVariable, k, {{1, {5}}, {3, {i + 1, i + 26, i + 51}}}});
    cs.Add(i * 2, 1, 6);  // each 8-byte key takes a head and a continuation
  }
  OpenPart op(p);
  CursorSet set{};
  set.no_window = 'Y';
  ApiStatus st{};
  ASSERT_EQ(vktCursorSetFromHits(&set, &cs.hits, op.part(), 0, 0, &st), 0) << st.errcode;
  ASSERT_EQ(set.kept, 25);
  ASSERT_EQ(vktCursorSetSkipDoc(&set, 2, op.part(), &st), 0);
  ASSERT_EQ(set.doc, 3);
  EXPECT_EQ(set.head, 25);
  EXPECT_EQ(set.max_units, 4);
  ASSERT_EQ(vktCursorSetFirstPos(&set, 1, op.part(), &st), 0);
  std::vector<int32_t> got;
  while (set.pos_end != 'Y') {
    got.push_back(set.pos);
    EXPECT_EQ(set.cursors[set.cur].pc.current_pos, set.pos);
    ASSERT_EQ(vktCursorSetNextPos(&set, set.pos + 1, op.part(), &st), 0);
  }
  std::vector<int32_t> want;
  for (int i = 1; i <= 75; ++i) want.push_back(i);
  EXPECT_EQ(got, want);
  // Jumping ahead skips what lies before the target.
  ASSERT_EQ(vktCursorSetSkipDoc(&set, 4, op.part(), &st), 0);
  EXPECT_EQ(set.docs_end, 'Y');
  vktCloseHitCursorSet(&set, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST(CursorSet, SamePositionOfTwoVariants) {
  // ab and ac both at position 5 of document 2: the position comes once
  // from the set's point of view, the document reports the stronger key.
  SynthPart p = vkttest::NgramPart(2, 2);
  p.keys.push_back({kVktKeyFixed, Key2('a', 'b'), {{2, {5, 9}}}});
  p.keys.push_back({kVktKeyFixed, Key2('a', 'c'), {{2, {5}}}});
  OpenPart op(p);
  VariantWord vw('a', 'b', {{'c', 120}});
  CursorSet set{};
  set.piece_bytes = 4;
  ApiStatus st{};
  ASSERT_EQ(vktOpenTermVariants(&vw.w, &set, 0, op.part(), 'A', &st), 0);
  ASSERT_EQ(set.doc, 2);
  EXPECT_EQ(set.head, 2);
  EXPECT_EQ(set.best_strength, 220);
  ASSERT_EQ(vktCursorSetFirstPos(&set, 1, op.part(), &st), 0);
  EXPECT_EQ(set.pos, 5);
  // Both cursors stand on 5; stepping past it gives 9, not 5 again.
  ASSERT_EQ(vktCursorSetNextPos(&set, 5, op.part(), &st), 0);
  EXPECT_EQ(set.pos, 5);
  ASSERT_EQ(vktCursorSetNextPos(&set, 6, op.part(), &st), 0);
  EXPECT_EQ(set.pos, 9);
  ASSERT_EQ(vktCursorSetNextPos(&set, 10, op.part(), &st), 0);
  EXPECT_EQ(set.pos_end, 'Y');
  vktCloseCursorSet(&set, &st);
}

TEST(CursorSet, StopKeysAreSplitOff) {
  SynthPart p = vkttest::NgramPart(2, 2);
  p.keys.push_back({kVktKeyFixed, Key2('a', 'a'), {{1, {1}}}});
  vkttest::SynthKey stop{kVktKeyVariable, {0x41, 0x30, 0x4E, 0x30, 0x44, 0x30}, {}, true};
  p.keys.push_back(stop);
  p.keys.push_back({kVktKeyVariable, {0x57, 0x30, 0x49, 0x30, 0x4E, 0x30}, {{4, {2}}}});
  OpenPart op(p);
  ApiStatus st{};
  {
    CandidateSet cs;
    cs.Add(0, 1, 5);
    CursorSet set{};
    ASSERT_EQ(vktCursorSetFromHits(&set, &cs.hits, op.part(), 0, 0, &st), 0);
    EXPECT_EQ(set.kept, 0);
    EXPECT_EQ(set.all_left_out, 'Y');
    EXPECT_EQ(set.left_out_units, 3);
    EXPECT_EQ(st.retrieve_status, 0x02);
    vktCloseHitCursorSet(&set, &st);
  }
  st.retrieve_status = 0;
  CandidateSet cs;
  cs.Add(0, 1, 5);
  cs.Add(1, 1, 5);
  CursorSet set{};
  ASSERT_EQ(vktCursorSetFromHits(&set, &cs.hits, op.part(), 0, 0, &st), 0);
  EXPECT_EQ(set.kept, 1);
  EXPECT_NE(set.all_left_out, 'Y');
  EXPECT_EQ(st.retrieve_status, 0x02);
  EXPECT_EQ(set.doc, 4);
  vktCloseHitCursorSet(&set, &st);
}

TEST(CursorSet, CandidateWindows) {
  // A candidate is kept when max(gap, 2) - 2 <= low and
  // max(0, units - offset - gap + 2) <= high.
  SynthPart p = vkttest::NgramPart(2, 2);
  p.keys.push_back({kVktKeyFixed, Key2('a', 'a'), {{1, {1}}}});
  p.keys.push_back({kVktKeyVariable, {0x57, 0x30, 0x49, 0x30, 0x4E, 0x30}, {{4, {2}}}});
  OpenPart op(p);
  struct Row {
    int32_t gap;
    uint16_t offset;
    int32_t low, high;
    int32_t kept;
  };
  const Row rows[] = {
      {1, 5, 0, 0, 1}, {2, 5, 0, 0, 1}, {3, 5, 0, 0, 0}, {3, 5, 1, 0, 1},
      {1, 1, 0, 0, 0}, {1, 1, 0, 3, 1},
  };
  for (const Row& r : rows) {
    CandidateSet cs;
    cs.Add(0, r.gap, r.offset);
    CursorSet set{};
    ApiStatus st{};
    ASSERT_EQ(vktCursorSetFromHits(&set, &cs.hits, op.part(), r.low, r.high, &st), 0);
    EXPECT_EQ(set.kept, r.kept) << r.gap << " " << r.offset << " " << r.low << " " << r.high;
    vktCloseHitCursorSet(&set, &st);
  }
}

TEST(CursorSet, RestoreOrderByDocument) {
  // Three stepped entries re-inserted among four ordered ones; one of them
  // ran out and leaves the active count.
  std::vector<SetCursor> c(7);
  const int32_t docs[] = {9, 2, kVktCursorDocEnd, 1, 3, 5, 8};
  for (int i = 0; i < 7; ++i) c[i].pc.current_doc = docs[i];
  c[2].pc.doc_end = 'Y';
  std::vector<int32_t> order = {0, 1, 2, 3, 4, 5, 6};
  int32_t active = 7;
  vktRestoreCursorOrder(&active, 3, order.data(), c.data());
  EXPECT_EQ(active, 6);
  EXPECT_EQ(order, (std::vector<int32_t>{3, 1, 4, 5, 6, 0, 2}));
}

}  // namespace
