// The fuzzy-logic scores of a ranked search, its term weights and the rank
// callback.
//
// All arithmetic is in 32-bit floats. A term scores 0 where it is absent,
// 1 for kinds without text positions, else
//   0.35 + 0.65 x idf                                   (plain)
//   0.35 + 0.65 x idf x (0.3 + 0.7 x tf / (tf + K))     (weight_option 0x10)
// with tf the window's summed hit weights x 0.01 and K = (L + 1024) x 0.3 /
// 1024 for the window's extent L; times the query weight with option 0x01.
// idf is N / (N + df) with option 0x20 (N the part's documents, df the
// term's estimated documents), else 1. Nodes combine their children's
// scores s (the later children of a NOT count as 1 - s) over avg = sum /
// the node's weight sum: AND and NOT 0.99 avg + 0.01 min, OR 0.01 avg +
// 0.99 max, distance avg, or (avg c / m + avg) / 2 when only c of its m
// children stood together.
#ifndef VKT_ENGINE_SEARCH_SCORING_H_
#define VKT_ENGINE_SEARCH_SCORING_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_cursor.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

// weight_option bits that ask for a score.
inline constexpr uint8_t kVktRankScoreBits = 0x01 | 0x10 | 0x20;
inline constexpr uint8_t kVktRankQueryWeights = 0x01;
inline constexpr uint8_t kVktRankTermFrequency = 0x10;
inline constexpr uint8_t kVktRankIdf = 0x20;
inline constexpr uint8_t kVktRankCallbackInvert = 0x80;

// K of the window whose last hit (relative position) ends the extent.
float vktTfNorm(const Occurrence* hits, int32_t hit_count);

// The idf of every cursor (count cursors, part's document count) and
// cleared scores.
void vktTermWeights(TermCursor* cursors, int count, const IndexPart* part,
                    const RankSetting* rank);

// Scores the window: the word cursors (the first word_count cursors) from
// their accumulators, then every node; returns the root's score.
float vktScoreDocument(QueryNode* nodes, int node_count, TermCursor* cursors, int word_count,
                       const RankSetting* rank, const Occurrence* hits, int32_t hit_count);

// The rank class of the window: the callback's answer (into *raw), inverted
// when the record's flag bit 7 is set.
uint32_t vktUserKeyCallback(int32_t window_id, const RankSetting* rank, int32_t* raw);

#endif  // VKT_ENGINE_SEARCH_SCORING_H_
