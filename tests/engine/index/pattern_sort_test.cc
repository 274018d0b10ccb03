// The grouping of a flush's patterns by key against std::stable_sort models:
// the groups in key order, each key one group, its occurrences in buffer
// order.
#include "engine/index/pattern_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// Appends a 'V' key (head and continuations) of the given bytes to recs, as
// document docno.
void AddLongKey(const std::vector<unsigned char>& k, int docno, std::vector<VktPattern>* recs) {
  int n = k.size() <= 6 ? 1 : 1 + static_cast<int>((k.size() - 6 + 21) / 22);
  size_t at = recs->size();
  recs->resize(at + static_cast<size_t>(n), VktPattern{});
  VktPattern* h = &(*recs)[at];
  h->kind = 'V';
  h->code = static_cast<unsigned char>(n);
  h->docno = docno;
  h->pos = 1;
  h->flag = kVktPostNormal;
  std::memcpy(h->key, k.data(), std::min<size_t>(6, k.size()));
  for (int c = 1; c < n; ++c) {
    unsigned char* b = vktPatternBytes(h + c);
    size_t from = 6 + 22 * static_cast<size_t>(c - 1);
    size_t len = std::min<size_t>(22, k.size() - from);
    b[0] = 'C';
    b[1] = static_cast<unsigned char>(len);
    std::memcpy(b + 2, k.data() + from, len);
  }
}

std::vector<unsigned char> Padded(const std::vector<unsigned char>& k) {
  std::vector<unsigned char> p = k;
  if (p.size() < 6) p.resize(6, 0);
  return p;
}

// The documents of the occurrences, group after group, and the number of
// occurrences of each group.
struct Walk {
  std::vector<int> docs;
  std::vector<size_t> sizes;
};
Walk WalkGroups(const VktKeyGroups& g) {
  Walk w;
  for (size_t i = 0; i < g.groups(); ++i) {
    w.sizes.push_back(static_cast<size_t>(g.last(i) - g.first(i)));
    for (const VktKeyOccurrence* o = g.first(i); o < g.last(i); ++o) w.docs.push_back(o->docno);
  }
  return w;
}

TEST(PatternSort, LongKeysInByteOrderPrefixFirst) {
  std::vector<std::vector<unsigned char>> keys = {
      {'b'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, {'a', 'b', 'c', 'd', 'e', 'f'},
      {'a', 'b', 'c', 'd', 'e', 'f', 'a'}, {'z', 'z'}, {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'},
      // A key equal to a shorter one padded with zeros sorts after it.
      {'a', 'b', 'c', 'd', 'e', 'f', 0}};
  std::vector<VktPattern> recs;
  for (size_t i = 0; i < keys.size(); ++i) AddLongKey(keys[i], static_cast<int>(i), &recs);
  VktKeyGroups g;
  ApiStatus st{};
  ASSERT_EQ(g.Build(recs.data(), recs.data() + recs.size(), 19, &st), 0);
  EXPECT_EQ(WalkGroups(g).docs, (std::vector<int>{2, 6, 3, 1, 5, 0, 4}));
}

TEST(PatternSort, RandomLongKeysMatchModel) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  VktKeyGroups g;  // reused from round to round, as a session does
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<unsigned char>> keys;
    int n = 1 + static_cast<int>(rng() % 3000);
    for (int i = 0; i < n; ++i) {
      size_t len = 1 + rng() % 70;
      std::vector<unsigned char> k(len);
      for (auto& b : k) b = static_cast<unsigned char>(1 + rng() % 3);  // many ties
      keys.push_back(k);
    }
    std::vector<VktPattern> recs;
    for (int i = 0; i < n; ++i) AddLongKey(keys[static_cast<size_t>(i)], i, &recs);
    ApiStatus st{};
    ASSERT_EQ(g.Build(recs.data(), recs.data() + recs.size(), 19, &st), 0);
    std::vector<int> model(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) model[static_cast<size_t>(i)] = i;
    std::stable_sort(model.begin(), model.end(), [&](int a, int b) {
      return Padded(keys[static_cast<size_t>(a)]) < Padded(keys[static_cast<size_t>(b)]);
    });
    Walk w = WalkGroups(g);
    ASSERT_EQ(w.docs, model) << "key order, equal keys in buffer order";
    // One group a key: neighbours differ, members agree.
    size_t at = 0;
    for (size_t i = 0; i < w.sizes.size(); ++i) {
      const auto& k = Padded(keys[static_cast<size_t>(w.docs[at])]);
      for (size_t j = 1; j < w.sizes[i]; ++j) {
        ASSERT_EQ(Padded(keys[static_cast<size_t>(w.docs[at + j])]), k);
      }
      if (at > 0) {
        ASSERT_NE(Padded(keys[static_cast<size_t>(w.docs[at - 1])]), k);
      }
      EXPECT_EQ(g.key(i)->docno, w.docs[at]) << "a group's key is its first pattern";
      at += w.sizes[i];
    }
  }
}

// Markers (kind 'D', codes below 41), field-number keys ('D', code 41),
// fixed keys ('F') and variable keys, mixed: markers by code, then field
// keys, fixed keys and variable keys each by their bytes; the occurrences
// keep position and flag.
TEST(PatternSort, AllKindsInSectionOrder) {
  unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<VktPattern> recs;
  struct Model {
    int part;  // 0 markers, 1 field keys, 2 fixed keys, 3 variable keys
    std::vector<unsigned char> key;
    int docno;
  };
  std::vector<Model> model;
  for (int i = 0; i < 5000; ++i) {
    int part = static_cast<int>(rng() % 4);
    if (part == 3) {
      std::vector<unsigned char> k(1 + rng() % 30);
      for (auto& b : k) b = static_cast<unsigned char>(rng() % 3);
      AddLongKey(k, i, &recs);
      model.push_back({3, Padded(k), i});
      continue;
    }
    VktPattern p{};
    p.docno = i;
    p.pos = 1 + i % 7;
    p.flag = i % 5 == 0 ? kVktPostStopWord : kVktPostNormal;
    if (part == 0) {
      p.kind = 'D';
      p.code = static_cast<unsigned char>(rng() % 3 == 0 ? '&' : rng() % 33);
      model.push_back({0, {p.code}, i});
    } else {
      p.kind = part == 1 ? 'D' : 'F';
      p.code = ')';
      for (auto& b : p.key) b = static_cast<unsigned char>(rng() % 4 * 60);
      model.push_back({part, std::vector<unsigned char>(p.key, p.key + 6), i});
    }
    recs.push_back(p);
  }
  VktKeyGroups g;
  ApiStatus st{};
  ASSERT_EQ(g.Build(recs.data(), recs.data() + recs.size(), 19, &st), 0);
  std::stable_sort(model.begin(), model.end(), [](const Model& a, const Model& b) {
    return a.part != b.part ? a.part < b.part : a.key < b.key;
  });
  std::vector<int> want;
  for (const Model& m : model) want.push_back(m.docno);
  EXPECT_EQ(WalkGroups(g).docs, want);
  for (size_t i = 0; i < g.groups(); ++i) {
    for (const VktKeyOccurrence* o = g.first(i); o < g.last(i); ++o) {
      const VktPattern* key = g.key(i);
      if (key->kind != 'V') {
        ASSERT_EQ(o->pos, 1 + o->docno % 7);
        ASSERT_EQ(o->flag, o->docno % 5 == 0 ? kVktPostStopWord : kVktPostNormal);
      }
    }
  }
}

// Records that are no pattern: a continuation without its head, an unknown
// kind.
TEST(PatternSort, StrayRecordsAreRefused) {
  for (unsigned char kind : {'C', 'Q'}) {
    std::vector<VktPattern> recs(3, VktPattern{});
    for (auto& p : recs) {
      p.kind = 'F';
      p.code = ')';
    }
    recs[1].kind = kind;
    recs[1].code = ')';
    VktKeyGroups g;
    ApiStatus st{};
    EXPECT_EQ(g.Build(recs.data(), recs.data() + recs.size(), 19, &st), -1);
    EXPECT_EQ(st.retcode, VKT_RC_UNEXPECTED);
    EXPECT_EQ(st.errcode, 20);
  }
}

// A 'V' key whose records are not all there: a continuation replaced by
// another record, or the buffer ending before its last continuation.
TEST(PatternSort, BrokenLongKeysAreRefused) {
  struct Case {
    const char* what;
    size_t key_bytes;  // a 'V' key of this many bytes, then the change
    int cut;           // records cut off the end
    int replaced;      // the record made a fixed key (0: none)
  };
  const Case cases[] = {
      {"one continuation cut off", 20, 1, 0},
      {"two of three cut off", 60, 2, 0},
      {"a continuation that is a fixed key", 20, 0, 1},
      {"a middle continuation that is a fixed key", 60, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VktPattern> recs;
    AddLongKey({'a', 'b'}, 0, &recs);
    AddLongKey(std::vector<unsigned char>(c.key_bytes, 'k'), 1, &recs);
    if (c.replaced > 0) {
      VktPattern& r = recs[recs.size() - 1 - (c.key_bytes > 28 ? 1 : 0)];
      r = VktPattern{};
      r.kind = 'F';
      r.code = ')';
    }
    recs.resize(recs.size() - static_cast<size_t>(c.cut));
    VktKeyGroups g;
    ApiStatus st{};
    EXPECT_EQ(g.Build(recs.data(), recs.data() + recs.size(), 19, &st), -1);
    EXPECT_EQ(st.retcode, VKT_RC_UNEXPECTED);
    EXPECT_EQ(st.errcode, 20);
  }
}

}  // namespace

namespace {

// The documents a grouping counts: the runs of one document among the head
// patterns that are no stop-word keys (continuations are no heads), the
// first of them and the document of the last run.
TEST(PatternSort, DocumentRunsOfTheHeads) {
  struct Head {
    int docno;
    bool stop;
    size_t long_key;  // a 'V' key of this many bytes, else a fixed key
  };
  struct Case {
    const char* what;
    std::vector<Head> heads;
    int runs, first, last;
  };
  const std::vector<unsigned char> long_bytes(40, 7);
  const std::vector<Case> cases = {
      {"stop-word keys only", {{0, true, 0}, {0, true, 0}}, 0, -1, -1},
      {"runs of documents", {{3, false, 0}, {3, false, 0}, {5, false, 0}, {9, false, 0}}, 3, 3, 9},
      {"stop-word keys at document 0 between",
       {{4, false, 0}, {0, true, 0}, {4, false, 0}, {6, false, 0}, {0, true, 0}}, 2, 4, 6},
      {"a long key's continuations", {{7, false, 0}, {7, false, 40}, {8, false, 40}}, 2, 7, 8},
      {"a document coming back", {{2, false, 0}, {3, false, 0}, {2, false, 0}}, 3, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<VktPattern> recs;
    for (const Head& h : c.heads) {
      if (h.long_key > 0) {
        AddLongKey(std::vector<unsigned char>(long_bytes.begin(), long_bytes.begin() + h.long_key),
                   h.docno, &recs);
        // Continuation bytes where a head holds its document number.
        std::memset(reinterpret_cast<unsigned char*>(&recs.back()) + 8, 0x55, 9);
      } else {
        VktPattern p{};
        p.kind = 'F';
        p.code = ')';
        p.key[0] = static_cast<unsigned char>(h.docno);
        p.docno = h.docno;
        p.pos = 1;
        p.flag = h.stop ? kVktPostStopWord : kVktPostNormal;
        recs.push_back(p);
      }
    }
    VktKeyGroups g;
    ApiStatus st{};
    ASSERT_EQ(g.Build(recs.data(), recs.data() + recs.size(), 19, &st), 0);
    EXPECT_EQ(g.doc_runs(), c.runs);
    EXPECT_EQ(g.first_doc(), c.first);
    EXPECT_EQ(g.last_run_doc(), c.last);
  }
}

}  // namespace
