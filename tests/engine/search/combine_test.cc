// Duplicate merging and the order of the active cursors.
#include "engine/search/combine.h"

#include "engine/text/text_units.h"
#include "engine/text/word_break.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

Occurrence Hit(int32_t doc, int32_t pos, uint16_t len, uint8_t weight = 100, uint8_t rule = 0) {
  Occurrence o{};
  o.doc = doc;
  o.pos = pos;
  o.len = len;
  o.weight = weight;
  o.word_rule = rule;
  o.term = 7;
  o.extra = 9;
  return o;
}

std::string Text(const std::vector<Occurrence>& v) {
  std::string s;
  for (const Occurrence& o : v) {
    s += std::to_string(o.pos) + ":" + std::to_string(o.len) + ":" + std::to_string(o.word_rule);
    if (o.term != 0 || o.extra != 0) s += "!";
    s += " ";
  }
  return s;
}

TEST(CollapseHitsTest, Rules) {
  struct Row {
    std::vector<Occurrence> in;
    const char* out;
  };
  const Row rows[] = {
      // Equal in document, position, length and weight: once.
      {{Hit(1, 3, 2), Hit(1, 3, 2), Hit(1, 5, 2)}, "3:2:0 5:2:0 "},
      // A different weight or length stays.
      {{Hit(1, 3, 2), Hit(1, 3, 2, 80), Hit(1, 3, 3)}, "3:2:0 3:2:0 3:3:0 "},
      // Hits without length merge, keeping the smaller word-rule byte.
      {{Hit(1, 1, 0, 100, 3), Hit(1, 1, 0, 100, 1)}, "1:0:1 "},
      // Without length after one with length: dropped; with length after
      // one without: replaces it.
      {{Hit(1, 2, 2), Hit(1, 1, 0)}, "2:2:0 "},
      {{Hit(1, 1, 0), Hit(1, 4, 2)}, "4:2:0 "},
  };
  for (const Row& r : rows) {
    std::vector<Occurrence> v = r.in;
    int32_t n = static_cast<int32_t>(v.size());
    vktCollapseHits(v.data(), &n);
    v.resize(static_cast<size_t>(n));
    EXPECT_EQ(Text(v), r.out);
  }
}

// The active list after sorting and after each restore equals the list a
// plain stable model sort gives (ties in any order), with exhausted
// cursors gone; long restores take the binary-search road.
TEST(TermOrderTest, SortAndRestoreAgainstAModel) {
  std::mt19937 rng(12345);
  std::printf("seed 12345\n");
  for (int round = 0; round < 200; ++round) {
    const int n = 1 + static_cast<int>(rng() % 40);
    std::vector<TermCursor> cur(static_cast<size_t>(n));
    for (TermCursor& c : cur) {
      c = TermCursor{};
      c.hit.doc = static_cast<int32_t>(rng() % 6);
      c.hit.pos = static_cast<int32_t>(rng() % 4);
      c.hit.len = static_cast<uint16_t>(rng() % 3);
      c.end = 'N';
    }
    std::vector<int32_t> active(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) active[static_cast<size_t>(i)] = i;
    ApiStatus st{};
    ASSERT_EQ(vktSortTermOrder(active.data(), n, cur.data(), &st), 0);
    auto key = [&](int32_t i) {
      const TermCursor& c = cur[static_cast<size_t>(i)];
      return std::make_tuple(c.hit.doc, c.hit.pos, c.ext[0], c.ext[1], c.hit.len);
    };
    auto ordered = [&](const std::vector<int32_t>& a, int32_t count) {
      for (int32_t i = 1; i < count; ++i) {
        if (key(a[static_cast<size_t>(i)]) < key(a[static_cast<size_t>(i - 1)])) return false;
      }
      return true;
    };
    ASSERT_TRUE(ordered(active, n));
    // Step the first k: move them on, end some.
    int32_t count = n;
    const int32_t k = static_cast<int32_t>(rng() % (count + 1));
    std::vector<int32_t> left;
    for (int32_t i = 0; i < count; ++i) {
      TermCursor& c = cur[static_cast<size_t>(active[static_cast<size_t>(i)])];
      if (i < k) {
        c.hit.doc += static_cast<int32_t>(rng() % 3);
        c.hit.pos = static_cast<int32_t>(rng() % 4);
        if (rng() % 5 == 0) c.end = 'Y';
      }
      if (c.end != 'Y') left.push_back(active[static_cast<size_t>(i)]);
    }
    vktRestoreTermOrder(&count, k, active.data(), cur.data());
    ASSERT_EQ(count, static_cast<int32_t>(left.size()));
    active.resize(static_cast<size_t>(count));
    std::vector<int32_t> a = active, b = left;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b) << "round " << round;
    EXPECT_TRUE(ordered(active, count)) << "round " << round;
  }
}

}  // namespace

namespace {

// Exact or similarity matching for a word of several pieces.
TEST(ChooseFuzzyTest, PrecisionAndMasks) {
  const CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  struct Row {
    const char* text;
    int precision;
    bool masks;
    int expect;
  };
  const Row rows[] = {
      {"ab cd", 100, true, 0}, {"ab cd", 80, false, 1}, {"ab cd", 80, true, 1},
      {"ab*", 80, true, 0},    {"a*b", 80, true, 0},    {"?ab", 80, true, 0},
  };
  for (const Row& r : rows) {
    std::vector<uint8_t> units(64);
    int len = 0;
    ApiStatus st{};
    ASSERT_EQ(vktWordToKey(cp, reinterpret_cast<const uint8_t*>(r.text), static_cast<int>(std::strlen(r.text)),
                           units.data(), 63, &len, kNormFullKey, &st),
              0);
    PlanWord w{};
    w.wi.wordp = reinterpret_cast<const char*>(units.data());
    w.wi.wordlen = static_cast<int16_t>(len);
    w.wi.precision = static_cast<int16_t>(r.precision);
    if (r.masks) {
      w.wi.mask[0] = '*';
      w.wi.mask[1] = '?';
      vktCharToUnit(cp, w.mask_unit[0], '*');
      vktCharToUnit(cp, w.mask_unit[1], '?');
    }
    w.break_fn = vktUnitBreakerFor(0);
    EXPECT_EQ(vktChooseFuzzy(&w, 2), r.expect) << r.text << " " << r.precision;
  }
}

}  // namespace
