// The hit list over a hand-built cache: row references and their rank
// scores, the merge into one hit per live document, rows outside the cache,
// the window, and the plain family's order-number sort.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "procedures/hit_list.h"
#include "tests/procedures/fixture_cache.h"

namespace {

using proctest::FixtureCache;
using proctest::FixtureRow;

// A cache of n rows with keys "k0".."k{n-1}"; rows listed in `deleted` empty.
std::vector<FixtureRow> Rows(int n, std::vector<int> deleted = {}) {
  // A document's number is its row index, so Rows(6, {5}) gives documents 0 to 5 with document 5
  // deleted.
  std::vector<FixtureRow> rows;
  for (int i = 0; i < n; ++i) {
    FixtureRow r;
    r.values = {"k" + std::to_string(i)};
    // The or keeps an earlier match: with deleted {1, 5}, row 1 stays empty when 5 is compared
    // after 1.
    for (int d : deleted) r.empty = r.empty || d == i;
    // Order numbers fall as the index rises (row 0 has 100, row 5 has 95), so they never agree
    // with document order by chance.
    r.order_number = 100 - i;
    rows.push_back(r);
  }
  return rows;
}

// Only the document differs between these rows; every other field holds the same constant, so no
// result can depend on it.
std::vector<Occurrence> Occ(std::vector<int32_t> docs) {
  std::vector<Occurrence> out;
  for (int32_t d : docs) out.push_back(Occurrence{d, 1, 0, 100, 0, 0, 0});
  return out;
}

std::vector<int32_t> Docs(HitList& hits) {
  std::vector<int32_t> out;
  for (HitRecord* r : hits.order()) out.push_back(r->docNumber);
  return out;
}

TEST(HitListTest, RankScoresFollowTheEntriesAlongTheRows) {
  // Rows of three ranked documents (the second with two rows), then a row
  // that no entry covers.
  std::vector<Occurrence> rows = Occ({4, 2, 2, 7, 9});
  // The last two numbers of an entry are its first row and its row count. Document 2 starts at row
  // 1 and spans two rows, so rows 1 and 2 both score 0.5. The last entry ends with row 3, which
  // leaves row 4 at 0.
  RankDoc rank[] = {{4, 0, 0.9f, 0, 1}, {2, 0, 0.5f, 1, 2}, {7, 0, 0.25f, 3, 1}};
  // The part only points at rows and rank, so both must outlive the calls that read it.
  PartRows part{rows.data(), 5, rank, 3};
  std::vector<HitMerge> refs;
  buildRowReferences(&part, 1, true, &refs);
  std::vector<float> scores;
  for (const HitMerge& m : refs) scores.push_back(m.score);
  EXPECT_EQ(scores, (std::vector<float>{0.9f, 0.5f, 0.5f, 0.25f, 0.0f}));
  // Without ranking every score is 0.
  refs.clear();
  buildRowReferences(&part, 1, false, &refs);
  for (const HitMerge& m : refs) EXPECT_EQ(m.score, 0.0f);
}

TEST(HitListTest, MergeTable) {
  struct Case {
    const char* what;
    // Each reference is document, part, score.
    std::vector<HitMerge> refs;
    std::vector<int32_t> hits;  // document of each hit, in order
    // A hit keeps the score of its first row: document 3, found with 0.3 in part 0 and then 0.8 in
    // part 1, scores 0.3.
    std::vector<float> scores;  // the hit scores
  };
  const Case cases[] = {
      {"rows of one document make one hit", {{3, 0, 0.5f}, {3, 0, 0.5f}, {1, 0, 0.2f}}, {3, 1}, {0.5f, 0.2f}},
      {"a deleted document's rows add nothing", {{2, 0, 0.7f}, {5, 0, 0.6f}, {5, 0, 0.6f}, {1, 0, 0.1f}},
       {2, 1}, {0.7f, 0.1f}},
      {"a document two parts find is one hit, in the order of its first row",
       {{1, 0, 0.4f}, {3, 0, 0.3f}, {3, 1, 0.8f}, {1, 1, 0.6f}, {4, 1, 0.2f}}, {1, 3, 4}, {0.4f, 0.3f, 0.2f}},
      {"documents outside the cache are skipped",
       {{-1, 0, 0}, {6, 0, 0}, {1000000, 0, 0}, {INT32_MAX, 0, 0}, {0, 0, 0}}, {0}, {0.0f}},
      {"every document deleted", {{5, 0, 0.5f}, {5, 0, 0.5f}}, {}, {}},
      {"rows in document order, a deleted one and one outside the cache among them",
       {{0, 0, 0.1f}, {2, 0, 0.2f}, {2, 1, 0.3f}, {5, 1, 0.5f}, {5, 1, 0.5f}, {6, 1, 0.6f}}, {0, 2},
       {0.1f, 0.2f}},
  };
  // Document 5 is the deleted one and 6 is the first number past the end, so the cases touch both
  // sides of the upper bound.
  FixtureCache cache({"K"}, 12, Rows(6, {5}));
  for (const Case& c : cases) {
    HitList hits;
    // Build succeeds even when no hit remains. The 2 is the number of parts, which comes back in
    // the table header.
    ASSERT_TRUE(hits.Build(c.refs, cache.InMemory(), 2)) << c.what;
    EXPECT_EQ(hits.count(), static_cast<int32_t>(c.hits.size())) << c.what;
    EXPECT_EQ(Docs(hits), c.hits) << c.what;
    for (size_t i = 0; i < c.scores.size(); ++i) EXPECT_EQ(hits.score(static_cast<int32_t>(i)), c.scores[i]);
    for (int32_t i = 0; i < hits.count(); ++i) {
      EXPECT_EQ(hits.record(i)->inode, cache.inode(static_cast<size_t>(hits.record(i)->docNumber)));
    }
    // The table's header and the zero record behind the last.
    int32_t header[2];
    // Copying the bytes out avoids reading the table through a pointer of another type.
    std::memcpy(header, hits.table(), sizeof header);
    EXPECT_EQ(header[0], hits.count());
    EXPECT_EQ(header[1], 2);
    // The index is one past the last hit; with no hits at all it is record 0, which must then be
    // zero itself.
    const unsigned char* zero = reinterpret_cast<const unsigned char*>(hits.record(hits.count()));
    EXPECT_EQ(std::vector<unsigned char>(zero, zero + sizeof(HitRecord)),
              std::vector<unsigned char>(sizeof(HitRecord), 0))
        << c.what;
  }
}

// A reference's part number picks its slot in termScore. Document 1 is met first and last in the
// list, so its two parts join one record without being neighbours.
TEST(HitListTest, BothPartsFillTheirScoreSlots) {
  FixtureCache cache({"K"}, 12, Rows(4));
  HitList hits;
  ASSERT_TRUE(hits.Build({{1, 0, 0.4f}, {3, 0, 0.3f}, {3, 1, 0.8f}, {1, 1, 0.6f}}, cache.InMemory(), 2));
  ASSERT_EQ(hits.count(), 2);
  EXPECT_EQ(hits.record(0)->termScore[0], 0.4f);
  EXPECT_EQ(hits.record(0)->termScore[1], 0.6f);
  EXPECT_EQ(hits.record(1)->termScore[0], 0.3f);
  EXPECT_EQ(hits.record(1)->termScore[1], 0.8f);
  for (int t = 2; t < kMaxParts; ++t) EXPECT_EQ(hits.record(0)->termScore[t], 0.0f);
  EXPECT_EQ(hits.record(0)->userScore, 0.0f);
}

TEST(HitListTest, InodesBeyondTheMappedAreaAreSkipped) {
  // inode_count claims more rows than the inode area maps.
  FixtureCache cache({"K"}, 12, Rows(3));
  cache.super()->inode_count = 1000;
  ShmSegmentSet* set = cache.InMemory();
  // Room for two inodes leaves only documents 0 and 1 readable, although document 2 exists and 999
  // is below the claimed count.
  set->mapped[kShmSlotInodes] = 2 * sizeof(ShmInode);
  HitList hits;
  ASSERT_TRUE(hits.Build({{0, 0, 0}, {2, 0, 0}, {999, 0, 0}, {1, 0, 0}}, set, 1));
  EXPECT_EQ(Docs(hits), (std::vector<int32_t>{0, 1}));
}

TEST(HitListTest, WindowTable) {
  FixtureCache cache({"K"}, 12, Rows(10));
  std::vector<HitMerge> refs;
  // The score equals the document number, so the loop below can check that each window entry kept
  // its own score.
  for (int i = 0; i < 10; ++i) refs.push_back({i, 0, static_cast<float>(i)});
  HitList hits;
  ASSERT_TRUE(hits.Build(refs, cache.InMemory(), 1));
  struct Case {
    int32_t start, max;
    std::vector<int32_t> docs;
  };
  const Case cases[] = {
      {2, 3, {2, 3, 4}},
      {0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {8, 5, {8, 9}},          // the last hits
      {10, 1, {}},             // start = totalDocs
      {INT32_MAX, INT32_MAX, {}},  // the bound does not wrap
      {9, INT32_MAX, {9}},
  };
  for (const Case& c : cases) {
    std::vector<WindowHit> window;
    // The window is cut at the hit count: start 8 with max 5 would end at 13, but only hits 8 and
    // 9 exist.
    windowHits(hits, c.start, c.max, &window);
    std::vector<int32_t> docs;
    for (const WindowHit& w : window) {
      docs.push_back(w.doc);
      EXPECT_EQ(w.score, static_cast<float>(w.doc));
    }
    EXPECT_EQ(docs, c.docs) << c.start << " " << c.max;
  }
}

TEST(HitListTest, PlainOrderFollowsOrderNumbers) {
  std::vector<FixtureRow> rows = Rows(5);
  int32_t orders[] = {30, 10, 20, 10, 5};
  for (int i = 0; i < 5; ++i) rows[static_cast<size_t>(i)].order_number = orders[i];
  FixtureCache cache({"K"}, 12, rows);
  std::vector<Occurrence> occ = Occ({0, 1, 2, 3, 4, 77});
  // The sort works in place. Documents 1 and 3 share order number 10 and stay in document order;
  // 77 has no row in the cache and goes last.
  sortRowsByOrderNumber(occ.data(), static_cast<int32_t>(occ.size()), cache.InMemory());
  std::vector<int32_t> docs;
  for (const Occurrence& o : occ) docs.push_back(o.doc);
  EXPECT_EQ(docs, (std::vector<int32_t>{4, 1, 3, 2, 0, 77}));
}

}  // namespace
