/*
 * Turns the hit data gathered for one window into a fuzzy-logic score. vktTermWeights must run
 * first, as it sets the idf that vktScoreDocument reads; vktScoreDocument then works out the
 * length norm, scores the word cursors and folds the nodes in array order. Scores travel through
 * the cursors: a node reads its children's score fields and writes its result to its own cursor.
 * vktUserKeyCallback stands apart and fetches a rank class from the caller's function.
 */
#include "engine/search/scoring.h"

namespace {

constexpr float kTfFloor = 0.3f;  // also the tf-norm factor
constexpr float kScoreFloor = 0.35f;
constexpr float kMinShare = 0.01f;  // also the tf scale
constexpr float kMaxShare = 0.99f;
constexpr float kDistanceShare = 0.5f;
constexpr float kIdfFloor = 0.0f;
constexpr int32_t kTfNormOffset = 1024;

bool PlainKind(char kind) { return kind == kWordAllDocs || kind == kWordItemText || kind == kWordItemRange; }

float TermScore(TermCursor* c, const RankSetting* rank, float norm) {
  if (c->tf == 0) return 0.0f;
  if (PlainKind(c->kind) || (c->kind == kWordBackref && c->longest == 0)) return 1.0f;
  float score;
  if ((rank->weight_option & kVktRankTermFrequency) != 0) {
    // Scales tf in place, so tf must be filled afresh before the cursor is scored again. With tf
    // 100, idf 1 and norm 0.3 the score is 0.35 + 0.65 x (0.3 + 0.7 x 1 / 1.3), about 0.895.
    c->tf = c->tf * kMinShare;
    score = kScoreFloor + (1.0f - kScoreFloor) * c->idf * (kTfFloor + (1.0f - kTfFloor) * c->tf / (c->tf + norm));
  } else {
    score = kScoreFloor + (1.0f - kScoreFloor) * c->idf;
  }
  if ((rank->weight_option & kVktRankQueryWeights) != 0) score = score * c->qweight;
  return score;
}

float NodeScore(const QueryNode& n) {
  float sum = 0, low = 0, high = 0;
  for (int k = 0; k < n.kept; ++k) {
    float s = n.kids[k]->score;
    if (n.kind == kOpNot && k > 0) s = 1.0f - s;
    sum += s;
    if (k == 0 || s < low) low = s;
    if (k == 0 || s > high) high = s;
  }
  const float avg = n.weight_sum != 0 ? sum / n.weight_sum : 0.0f;
  switch (n.kind) {
    case kOpOr:
      return kMinShare * avg + kMaxShare * high;
    case kOpAndUnit:
      if (n.max_together != n.kept && n.kept > 0) {
        // With avg 0.8 and 2 of 4 children together this gives (0.4 + 0.8) x 0.5 = 0.6.
        return (avg * static_cast<float>(n.max_together) / static_cast<float>(n.kept) + avg) * kDistanceShare;
      }
      return avg;
    default:  // 'A', 'N'
      return (1.0f - kMinShare) * avg + kMinShare * low;
  }
}

}  // namespace

float vktTfNorm(const Occurrence* hits, int32_t hit_count) {
  int64_t extent = 0;
  if (hit_count > 0) extent = static_cast<int64_t>(hits[hit_count - 1].pos) + hits[hit_count - 1].len;
  return static_cast<float>(extent + kTfNormOffset) * kTfFloor / static_cast<float>(kTfNormOffset);
}

void vktTermWeights(TermCursor* cursors, int count, const IndexPart* part, const RankSetting* rank) {
  const uint64_t n = part->header.doc_count > 0 ? static_cast<uint64_t>(part->header.doc_count) : 0;
  for (int i = 0; i < count; ++i) {
    TermCursor* c = &cursors[i];
    c->score = 0;
    if ((rank->weight_option & kVktRankIdf) != 0 && c->est_df > 0 && c->kind != kWordBackref) {
      // Summed in 64 bits because two large counts could overflow 32; 900 documents and est_df 100
      // give 0.9.
      const uint64_t total = n + static_cast<uint64_t>(c->est_df);
      c->idf = kIdfFloor + (1.0f - kIdfFloor) * static_cast<float>(n) / static_cast<float>(total);
    } else {
      c->idf = 1.0f;
    }
  }
}

float vktScoreDocument(QueryNode* nodes, int node_count, TermCursor* cursors, int word_count,
                       const RankSetting* rank, const Occurrence* hits, int32_t hit_count) {
  const float norm = vktTfNorm(hits, hit_count);
  for (int i = 0; i < word_count; ++i) cursors[i].score = TermScore(&cursors[i], rank, norm);
  float root = 0;
  for (int e = 0; e < node_count; ++e) {
    root = NodeScore(nodes[e]);
    // Later nodes read this score through their kids, so children must stand before their parents
    // and the root last.
    nodes[e].own->score = root;
  }
  return root;
}

uint32_t vktUserKeyCallback(int32_t window_id, const RankSetting* rank, int32_t* raw) {
  const RankCallback* cb = rank->callback;
  *raw = 0;
  if (cb == nullptr || cb->rank_func == nullptr) return 0;
  *raw = cb->rank_func(window_id, cb->user_data);
  const uint32_t answer = static_cast<uint32_t>(*raw);
  return (cb->flags & kVktRankCallbackInvert) != 0 ? ~answer : answer;
}
