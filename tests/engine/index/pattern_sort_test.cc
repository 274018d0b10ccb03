// The sorts of the section writer against std::stable_sort models.
#include "engine/index/pattern_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Builds 'V' keys (head and continuations) of the given bytes into recs and
// returns pointers to the heads.
std::vector<VktPattern*> MakeLongKeys(const std::vector<std::vector<unsigned char>>& keys,
                                      std::vector<VktPattern>* recs) {
  size_t total = 0;
  for (const auto& k : keys) total += k.size() <= 6 ? 1 : 1 + (k.size() - 6 + 21) / 22;
  recs->assign(total, VktPattern{});
  std::vector<VktPattern*> heads;
  size_t at = 0;
  for (size_t i = 0; i < keys.size(); ++i) {
    const auto& k = keys[i];
    VktPattern* h = &(*recs)[at];
    int n = k.size() <= 6 ? 1 : 1 + static_cast<int>((k.size() - 6 + 21) / 22);
    h->kind = 'V';
    h->code = static_cast<unsigned char>(n);
    h->docno = static_cast<int32_t>(i);
    std::memcpy(h->key, k.data(), std::min<size_t>(6, k.size()));
    for (int c = 1; c < n; ++c) {
      unsigned char* b = vktPatternBytes(h + c);
      size_t from = 6 + 22 * static_cast<size_t>(c - 1);
      size_t len = std::min<size_t>(22, k.size() - from);
      b[0] = 'C';
      b[1] = static_cast<unsigned char>(len);
      std::memcpy(b + 2, k.data() + from, len);
    }
    heads.push_back(h);
    at += static_cast<size_t>(n);
  }
  return heads;
}

std::vector<unsigned char> Padded(const std::vector<unsigned char>& k) {
  std::vector<unsigned char> p = k;
  if (p.size() < 6) p.resize(6, 0);
  return p;
}

TEST(PatternSort, LongKeysInByteOrderPrefixFirst) {
  std::vector<std::vector<unsigned char>> keys = {
      {'b'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {'a', 'b', 'c', 'd', 'e', 'f'},
      {'a', 'b', 'c', 'd', 'e', 'f', 'a'}, {'z', 'z'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}};
  std::vector<VktPattern> recs;
  auto heads = MakeLongKeys(keys, &recs);
  ApiStatus st{};
  ASSERT_EQ(vktRadixSortLongKeys(heads.data(), static_cast<int>(heads.size()), &st), 0);
  std::vector<int> order;
  for (VktPattern* h : heads) order.push_back(h->docno);
  EXPECT_EQ(order, (std::vector<int>{2, 3, 1, 5, 0, 4}));
}

TEST(PatternSort, RandomLongKeysMatchModel) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<unsigned char>> keys;
    int n = 1 + static_cast<int>(rng() % 300);
    for (int i = 0; i < n; ++i) {
      size_t len = 1 + rng() % 70;
      std::vector<unsigned char> k(len);
      for (auto& b : k) b = static_cast<unsigned char>(1 + rng() % 3);  // many ties
      keys.push_back(k);
    }
    std::vector<VktPattern> recs;
    auto heads = MakeLongKeys(keys, &recs);
    ApiStatus st{};
    ASSERT_EQ(vktRadixSortLongKeys(heads.data(), n, &st), 0);
    std::vector<int> model(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) model[static_cast<size_t>(i)] = i;
    std::stable_sort(model.begin(), model.end(), [&](int a, int b) {
      return Padded(keys[static_cast<size_t>(a)]) < Padded(keys[static_cast<size_t>(b)]);
    });
    for (int i = 0; i < n; ++i) {
      ASSERT_EQ(Padded(keys[static_cast<size_t>(heads[static_cast<size_t>(i)]->docno)]),
                Padded(keys[static_cast<size_t>(model[static_cast<size_t>(i)])]))
          << "at " << i;
    }
    // Equal keys keep buffer order (document order here).
    for (int i = 1; i < n; ++i) {
      const VktPattern* a = heads[static_cast<size_t>(i - 1)];
      const VktPattern* b = heads[static_cast<size_t>(i)];
      if (vktCompareLongKeys(a, b) == 0) {
        EXPECT_LT(a->docno, b->docno);
      }
    }
  }
}

TEST(PatternSort, FixedKeysAndCodes) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<VktPattern> recs(2000);
  std::vector<VktPattern*> a;
  for (size_t i = 0; i < recs.size(); ++i) {
    VktPattern& p = recs[i];
    p.kind = 'F';
    p.code = static_cast<unsigned char>(rng() % 5 == 0 ? rng() % 40 : ')');
    for (auto& b : p.key) b = static_cast<unsigned char>(rng() % 4);
    p.docno = static_cast<int32_t>(i);
    a.push_back(&p);
  }
  std::vector<VktPattern*> model = a;
  ApiStatus st{};
  ASSERT_EQ(vktRadixSortKeys(a.data(), static_cast<int>(a.size()), &st), 0);
  std::stable_sort(model.begin(), model.end(), [](const VktPattern* x, const VktPattern* y) {
    return std::memcmp(x->key, y->key, 6) < 0;
  });
  EXPECT_EQ(a, model);
  model = a;
  ASSERT_EQ(vktSortByKind(a.data(), static_cast<int>(a.size()), &st), 0);
  std::stable_sort(model.begin(), model.end(),
                   [](const VktPattern* x, const VktPattern* y) { return x->code < y->code; });
  EXPECT_EQ(a, model);
}

TEST(PatternSort, CompareLongKeys) {
  std::vector<std::vector<unsigned char>> keys = {
      {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3}};
  std::vector<VktPattern> recs;
  auto h = MakeLongKeys(keys, &recs);
  EXPECT_EQ(vktCompareLongKeys(h[0], h[1]), 0);
  EXPECT_LT(vktCompareLongKeys(h[0], h[2]), 0) << "a longer continuation wins a tie";
  EXPECT_GT(vktCompareLongKeys(h[0], h[3]), 0);
}

}  // namespace
