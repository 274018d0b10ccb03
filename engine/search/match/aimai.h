// Similarity search of a word term over several tokens.
//
// Opening turns every whole-word token of the term into candidate words of
// the part's X-index (words containing an approximate match of the token,
// each with a weight and the units of the word before and after the match)
// and every non-word stretch into n-gram sets. Candidates of one term range
// and kind become one set over the words' keys in the n-gram part; a set
// whose candidates cover the whole term is the whole-term set, whose hits
// are reported as they stand. The next-hit function chains the sets in the
// text and scores each chain against the term.
//
// Errcodes: 11/165 gram records and the whole-term set, 11/166 n-gram
// sets, 11/168, 11/169 key entries and transposition cursors, 11/170
// candidate sets, 11/171, 11/175 candidate list, 11/172 transposition
// buffers, 11/179 key batch, 11/184, 11/185, 11/561 set members, 11/559,
// 11/560 kept sets, 11/551-555 word graph, 17/167 a term with too many
// grams, 16/174 an X-document without end mark; the state 11/181,
// 11/176, 11/177, 11/178.
#ifndef VKT_ENGINE_SEARCH_MATCH_AIMAI_H_
#define VKT_ENGINE_SEARCH_MATCH_AIMAI_H_

#include <cstdint>

#include "engine/search/match/cursor_set.h"
#include "engine/search/term_cursor.h"
#include "vkt4base.h"

// The errcodes of the list above, by name.
inline constexpr int kVktErrAimaiNgramSets = 166;
inline constexpr int kVktErrAimaiKeptSets = 559;
inline constexpr int kVktErrAimaiExactCandidates = 171;
inline constexpr int kVktErrAimaiGraphNodes = 552;
inline constexpr int kVktErrAimaiGraphEdges = 554;
inline constexpr int kVktErrAimaiNoEndMark = 174;
inline constexpr int kVktErrAimaiScanCandidates = 175;
inline constexpr int kVktErrAimaiGrams = 165;
inline constexpr int kVktErrAimaiTooManyGrams = 167;
inline constexpr int kVktErrAimaiKeyBatch = 179;
inline constexpr int kVktErrAimaiWordStarts = 178;
inline constexpr int kVktErrAimaiChainState = 181;
inline constexpr int kVktErrAimaiActive = 176;
inline constexpr int kVktErrAimaiCoverage = 177;
inline constexpr int kVktErrAimaiWholeSet = 560;

inline constexpr int kVktErrAimaiMembers = 184;

struct PlanWord;

// Scores of a word match (per unit, per unit of gap, per unit of overlap,
// the largest gap) and of the chaining.
inline constexpr int kVktAimaiUnitScore = 4;
inline constexpr int kVktAimaiGapPenalty = 2;
inline constexpr int kVktAimaiOverlapPenalty = 1;
inline constexpr int kVktAimaiMaxGap = 2;
inline constexpr int kVktAimaiKeyBatch = 292;
inline constexpr int kVktChainUnitScore = 54;
inline constexpr int kVktChainGapAfterNgram = 18;
inline constexpr int kVktChainGapAfterWord = 6;
inline constexpr int kVktChainOverlap = 9;
inline constexpr int kVktChainMaxGapNgram = 3;
inline constexpr int kVktChainMaxGapWord = 9;

// The share of a token that a candidate must reach: ((P - 100) x T +
// 100 s) / s, at least min(P, 50).
int vktAimaiRequiredShare(int precision, int span, int term_units);

// One candidate word of a token.
struct AimaiCandidate {
  char removed;        // 'Y': dropped by the clean-up
  uint8_t kind;        // 0 the token, 1 leading part, 2 trailing part
  int32_t xdoc;        // the word's X-document
  int16_t before;      // units of the word before the match
  int16_t match_end;   // end of the match, from the word's first unit
  int16_t first;       // first term unit covered
  int16_t end;         // end term unit covered
  int16_t after;       // units of the word after the match
  int16_t weight;      // 100 per unit exact, (score - penalty) x 25
  int16_t word_len;
  int32_t link;        // first gram record of the token, or -1
  KeyEntry entry;      // the word's key in the n-gram part
};

// One member of a set: a posting cursor with its length and weight; for
// an n-gram member the per-unit strengths, for a word its units before and
// after the match.
struct AimaiMember {
  PostingCursor pc;
  int16_t length;
  int32_t weight;
  int16_t unit_weight[kVktSetMaxUnits];
  int16_t before;
  int16_t after;
  int16_t similarity;  // whole-term members
};

// A kept set: 'N' (an n-gram piece) or 'Y' (candidate words).
struct AimaiSet {
  char letter;
  uint8_t kind;  // candidate kind; 0 for 'N'
  int16_t first, end;
  int partner_first, partner_last;  // -1 without partners
  int32_t max_weight;
  char mark;
  int16_t left_out;  // the largest unit count of its left-out keys
  char all_left_out;
  int32_t link;
  int16_t unit_offset;  // 'N': the piece's first unit in the word's text
  AimaiMember* members;
  int count;
  int32_t doc, pos;  // current document and position
  int current;       // the member on the current position
  char doc_end, pos_end;
};

// The term range and left-out length of a set, kept or not: the chaining
// counts the left-out units of the sets between two it links.
struct AimaiSpan {
  int16_t first, end;
  int16_t left_out;
};

// Every set of a term in term order, and where each kept set stands among
// them (kept[i] = its index in sets).
struct AimaiAllSets {
  AimaiSpan* sets;
  int count;
  int* kept;
};

// Drops, among candidates sorted by (X-document, first term unit, end term
// unit), each one that another of the same word covers (first unit not
// after, end unit not before) with at least its weight; of two alike in
// range and weight the one of kind 0 stays, else the earlier. Squeezes the
// array and returns the new count.
int vktAimaiDropCovered(AimaiCandidate* cands, int count);

// What the debug view is told (test hook; null in normal use).
struct AimaiTraceSink {
  // Called once per kept candidate after the clean-up.
  void (*candidate)(void* user, const AimaiCandidate& c, const uint8_t* key, int key_bytes,
                    int unit_width);
  // Called once per set handed over (index, set, whole-term flag).
  void (*set)(void* user, int index, const AimaiSet& s, int whole);
  // A chain tried: a free text line.
  void (*line)(void* user, const char* text);
  void* user;
};
extern AimaiTraceSink* vktAimaiTraceHook;

// Opens the similarity stream of a word term over part and its X-index.
void AimaiMix(PlanWord* w, TermCursor* c, IndexPart* part, IndexPart* xpart, ResultSet* store,
              ApiStatus* st);

// Builds the chaining state over the kept sets (taking them over, with the
// whole-term set and the spans of all sets) and installs vktAimaiMixNext.
// On failure the sets are closed and the stream ended.
void vktAimaiMixOpenState(PlanWord* w, int term_units, int token_count, AimaiSet* sets, int count,
                          AimaiSet* whole, AimaiAllSets all, int credit, int head_extra,
                          IndexPart* part, ResultSet* store, TermCursor* c, ApiStatus* st);
void vktAimaiMixNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                     int32_t doc, int32_t pos, ApiStatus* st);

// Delivers into the cursor's next hit the next whole-term hit before
// (bound document, bound position) and counts it in *found. 1 when one was
// delivered, 0 when none, -1 on failure.
int vktAimaiWholeTermHit(AimaiSet* whole, IndexPart* part, int32_t bound_doc, int32_t bound_pos,
                         int* found, TermCursor* c, ApiStatus* st);

// Set operations over members: first document at or after t, first
// position at or after p in it (entering), next position at or after p.
int vktAimaiSetSkipDoc(AimaiSet* s, int32_t t, IndexPart* part, ApiStatus* st);
int vktAimaiSetFirstPos(AimaiSet* s, int32_t p, IndexPart* part, ApiStatus* st);
int vktAimaiSetNextPos(AimaiSet* s, int32_t p, IndexPart* part, ApiStatus* st);
void vktAimaiCloseSet(AimaiSet* s, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_MATCH_AIMAI_H_
