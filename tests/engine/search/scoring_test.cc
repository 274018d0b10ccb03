// Term weights, node scores and the tf norm in 32-bit floats.
#include "engine/search/scoring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Only the document count is set; every other field of the part is zero, so the expected weights
// rest on N alone.
IndexPart PartOf(int32_t docs) {
  IndexPart p;
  std::memset(&p, 0, sizeof p);
  p.header.doc_count = docs;
  return p;
}

TEST(TermWeightsTest, IdfRows) {
  struct Row {
    const char* name;
    uint8_t options;
    char kind;
    int32_t df;
    float idf;
  };
  // With option 0x20 a 'W' term gets N / (N + df): 5 / (5 + 5) = 0.5 and 5 / (5 + 1) = 5/6.
  // Without that option, with df 0, or for kind 'B', the idf stays at the neutral 1.
  const Row rows[] = {
      {"in every document", 0x20, 'W', 5, 0.5f},
      {"in one of five", 0x20, 'W', 1, 5.0f / 6.0f},
      {"without the idf option", 0x10, 'W', 5, 1.0f},
      {"no estimate", 0x20, 'W', 0, 1.0f},
      {"an earlier result", 0x20, 'B', 5, 1.0f},
  };
  IndexPart part = PartOf(5);
  for (const Row& r : rows) {
    TermCursor c;
    std::memset(&c, 0, sizeof c);
    c.kind = r.kind;
    c.est_df = r.df;
    // A nonzero start makes the reset visible: the call has to set the score to 0 in every row.
    c.score = 3;
    RankSetting rank{};
    rank.weight_option = r.options;
    vktTermWeights(&c, 1, &part, &rank);
    EXPECT_FLOAT_EQ(c.idf, r.idf) << r.name;
    EXPECT_EQ(c.score, 0.0f) << r.name;
  }
  // N + df does not overflow 32 bits.
  IndexPart big = PartOf(0x7FFFFFFF);
  TermCursor c;
  std::memset(&c, 0, sizeof c);
  c.kind = 'W';
  c.est_df = 0x7FFFFFFF;
  RankSetting rank{};
  rank.weight_option = 0x20;
  vktTermWeights(&c, 1, &big, &rank);
  EXPECT_FLOAT_EQ(c.idf, 0.5f);
}

// Two words under one node: scores of the node for each kind, with the
// first word present (idf 1: 1.0) and the second absent (0).
TEST(ScoreDocumentTest, NodeKinds) {
  struct Row {
    char kind;
    int32_t together;
    float expect;
  };
  // The child scores 1 and 0 have the mean 0.5. 'O' leans on the maximum (0.995), 'A' on the mean
  // (0.495). 'D' scales the mean by how many words stood together: 1 of 2 gives (0.25 + 0.5) * 0.5
  // = 0.375, 2 of 2 the full 0.5.
  const Row rows[] = {
      {'O', 0, 0.01f * 0.5f + 0.99f * 1.0f},
      {'A', 0, 0.99f * 0.5f + 0.01f * 0.0f},
      {'N', 0, 0.99f * 1.0f + 0.01f * 1.0f},  // the negative child counts 1 - 0
      {'D', 2, 0.5f},
      {'D', 1, (0.5f * 1 / 2 + 0.5f) * 0.5f},
  };
  for (const Row& r : rows) {
    TermCursor cur[3];
    std::memset(cur, 0, sizeof cur);
    for (TermCursor& c : cur) {
      c.kind = 'W';
      c.idf = 1.0f;
      c.qweight = 1.0f;
    }
    // The second word keeps tf 0, which is what makes it count as absent.
    cur[0].tf = 100;
    QueryNode node{};
    TermCursor* kids[2] = {&cur[0], &cur[1]};
    int32_t nos[2] = {0, 1};
    node.kind = r.kind;
    node.kept = 2;
    node.kids = kids;
    node.kid_no = nos;
    // The node's own cursor follows the two word cursors in the same array; the score is both
    // returned and stored there.
    node.own = &cur[2];
    node.own_no = 2;
    node.weight_sum = 2;
    node.max_together = r.together;
    RankSetting rank{};
    rank.weight_option = 0x20;
    Occurrence hit{};
    hit.pos = 1;
    hit.len = 3;
    EXPECT_FLOAT_EQ(vktScoreDocument(&node, 1, cur, 2, &rank, &hit, 1), r.expect) << r.kind << r.together;
    EXPECT_FLOAT_EQ(cur[2].score, r.expect);
  }
}

TEST(ScoreDocumentTest, TermKinds) {
  struct Row {
    const char* name;
    char kind;
    uint8_t options;
    float qweight;
    int32_t longest;
    float expect;
  };
  const float k = (8.0f + 1024) * 0.3f / 1024;  // the window ends at 4 + 4
  // With idf 0.5 the plain score is 0.35 + 0.65 * 0.5 = 0.675. Option 0x10 multiplies only the idf
  // share by the tf norm, 0x01 the whole score by the query weight. 'D' stays 1 although both
  // weights are 0.5; 'B' uses the idf only when longest is nonzero.
  const Row rows[] = {
      {"plain", 'W', 0x20, 1.0f, 4, 0.35f + 0.65f * 0.5f},
      {"tf", 'W', 0x30, 1.0f, 4, 0.35f + 0.65f * 0.5f * (0.3f + 0.7f * 1.0f / (1.0f + k))},
      {"query weight", 'W', 0x21, 0.5f, 4, (0.35f + 0.65f * 0.5f) * 0.5f},
      {"all documents", 'D', 0x21, 0.5f, 0, 1.0f},
      {"earlier result without lengths", 'B', 0x20, 1.0f, 0, 1.0f},
      {"earlier result with lengths", 'B', 0x20, 1.0f, 4, 0.35f + 0.65f * 0.5f},
  };
  for (const Row& r : rows) {
    TermCursor cur[2];
    std::memset(cur, 0, sizeof cur);
    cur[0].kind = r.kind;
    cur[0].idf = 0.5f;
    cur[0].qweight = r.qweight;
    cur[0].tf = 100;
    cur[0].longest = r.longest;
    QueryNode node{};
    TermCursor* kids[1] = {&cur[0]};
    int32_t nos[1] = {0};
    node.kind = 'O';
    node.kept = 1;
    node.kids = kids;
    node.kid_no = nos;
    node.own = &cur[1];
    node.own_no = 1;
    node.weight_sum = r.qweight;
    RankSetting rank{};
    rank.weight_option = r.options;
    Occurrence hit{};
    hit.pos = 4;
    hit.len = 4;
    vktScoreDocument(&node, 1, cur, 1, &rank, &hit, 1);
    EXPECT_FLOAT_EQ(cur[0].score, r.expect) << r.name;
  }
}

}  // namespace
