// The share a token's candidate must reach, and the clean-up of covered
// candidates.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/search/match/aimai.h"

namespace {

TEST(AimaiShareTest, RequiredShare) {
  // The expected shares follow ((precision - 100) x term_units + 100 x token_units) / token_units,
  // raised to the smaller of the precision and 50 when the result falls below that.
  struct Row {
    int precision, token_units, term_units, share;
  };
  // A token as long as the term must reach the precision itself: (-20 x 10 + 1000) / 10 = 80. The
  // last row computes (-60 x 12 + 300) / 3 = -140 and is raised to 40.
  const Row rows[] = {
      {80, 5, 10, 60},   // (-20 x 10 + 500) / 5
      {30, 5, 10, 30},   // -40, raised to min(30, 50)
      {90, 10, 40, 60},  // the floor 50 does not apply
      {80, 10, 10, 80},
      {40, 3, 12, 40},   // far below: the precision itself when under 50
  };
  for (const Row& r : rows) {
    EXPECT_EQ(vktAimaiRequiredShare(r.precision, r.token_units, r.term_units), r.share)
        << r.precision << " " << r.token_units << " " << r.term_units;
  }
}

// Candidates sorted by (X-document, first unit, end unit); what stays of
// each list, by letter.
TEST(AimaiCleanUpTest, CoveredCandidatesGo) {
  struct Cand {
    char name;
    int xdoc, first, end, weight, kind;
  };
  struct Row {
    const char* what;
    std::vector<Cand> in;
    const char* kept;
  };
  // Nothing here sorts the candidates, so a new row must list them in the order given above.
  // Covering needs both range and weight: 0 to 6 encloses 2 to 5, yet weight 200 against 300
  // leaves both.
  const Row rows[] = {
      {"the earlier covers the later with at least its weight",
       {{'a', 1, 0, 6, 500, 0}, {'b', 1, 2, 5, 300, 0}}, "a"},
      {"a lower weight does not cover", {{'a', 1, 0, 6, 200, 0}, {'b', 1, 2, 5, 300, 0}}, "ab"},
      {"equal first units: the later, wider one covers",
       {{'a', 1, 0, 4, 300, 0}, {'b', 1, 0, 6, 400, 0}}, "b"},
      {"equal first units, the wider one weaker", {{'a', 1, 0, 4, 300, 0}, {'b', 1, 0, 6, 200, 0}}, "ab"},
      {"alike in range and weight: the earlier", {{'a', 1, 0, 4, 300, 0}, {'b', 1, 0, 4, 300, 0}}, "a"},
      {"alike: kind 0 before a part that needs a partner",
       {{'a', 1, 0, 4, 300, 2}, {'b', 1, 0, 4, 300, 0}}, "b"},
      {"other words are never compared", {{'a', 1, 0, 6, 500, 0}, {'b', 2, 2, 5, 300, 0}}, "ab"},
      {"a removed candidate covers nothing",
       {{'a', 1, 0, 8, 900, 0}, {'b', 1, 1, 7, 600, 0}, {'c', 1, 2, 6, 400, 0}}, "a"},
      {"overlapping ranges stay", {{'a', 1, 0, 4, 500, 0}, {'b', 1, 2, 6, 500, 0}}, "ab"},
  };
  for (const Row& r : rows) {
    std::vector<AimaiCandidate> c;
    for (const Cand& x : r.in) {
      // Zeroed first, so that fields the row does not set hold the same value in every candidate.
      AimaiCandidate a{};
      a.xdoc = x.xdoc;
      a.first = static_cast<int16_t>(x.first);
      a.end = static_cast<int16_t>(x.end);
      a.weight = static_cast<int16_t>(x.weight);
      a.kind = static_cast<uint8_t>(x.kind);
      a.word_len = static_cast<int16_t>(x.name);  // carries the letter
      c.push_back(a);
    }
    // The survivors are moved to the front of the array in place, so only the first n entries
    // count afterwards.
    const int n = vktAimaiDropCovered(c.data(), static_cast<int>(c.size()));
    std::string kept;
    // The letters are read in array order, so the comparison also checks that survivors keep their
    // relative order.
    for (int i = 0; i < n; ++i) kept += static_cast<char>(c[static_cast<size_t>(i)].word_len);
    EXPECT_EQ(kept, r.kept) << r.what;
  }
}

}  // namespace
