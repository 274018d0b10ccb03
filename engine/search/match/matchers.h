// The matchers of terms that need no segmentation into several tokens, and
// of the special term kinds 'D' (all documents) and 'B' (an earlier result
// file).
//
// Each open function looks its term up in one IndexPart, builds its state,
// hangs it on the TermCursor and installs its NextHitFn; the cursor then has
// next-hit document -1. On failure, or when the term cannot match (a key
// missing from the dictionary, a file without entries), the stream is
// already ended (with or without a status).
//
// Token pieces (exact matchers). A token of L units is cut into
// consecutive pieces of one key length (n units) from its first unit; a
// last piece that would run past the end is moved back to end exactly at
// the token's end. Piece k (first unit at index k) gets the position base
// L - k, so every piece of an occurrence at P reports P + L. When the word's
// units are 3 bytes wide and the part's 2 (the X-index), each unit
// (b0, b1, b2) becomes the key unit (b0, ((b2 mod 6) << 6) | (b1 & 0x3F)).
//
// Collect mode (exact and short-token matchers): one call of the next-hit
// function appends every hit of the stream to the result set given to it,
// one Occurrence at a time, and ends the stream.
//
// Errcodes: 11/800, 11/128 exact state and cursors; 11/823, 11/129,
// 11/130, 11/131 similarity state, cursors, active list, coverage;
// 11/825, 11/133-136 the same over variant sets; 11/820, 11/162 short
// token state and buffer, 130/299 and 11/222 its growth; 11/801 all
// documents; result files: 11/802, 11/803, 3/804 (open), 826, 805, 806,
// 807, 189, 821 (size, header and positioning), 107/808, 107/809, 107/810
// (sizes), 11/811, 11/812 (buffer), 813 and 816 (entry reads), 22/153,
// 22/154 (bad entries), 107/814, 11/817, 11/818 (order), 11/157, 11/822
// (growth), 815 and 819 (close).
#ifndef VKT_ENGINE_SEARCH_MATCH_MATCHERS_H_
#define VKT_ENGINE_SEARCH_MATCH_MATCHERS_H_

#include <cstdint>

#include "engine/search/term_cursor.h"
#include "vkt4base.h"

// The errcodes of the list above, by name.
inline constexpr int kVktErrAimaiTokenCursors = 129;
inline constexpr int kVktErrAimaiTokenActive = 130;
inline constexpr int kVktErrAimaiTokenState = 823;
inline constexpr int kVktErrAimaiVariantState = 825;
inline constexpr int kVktErrAimaiVariantCoverage = 136;
inline constexpr int kVktErrAllDocsState = 801;
inline constexpr int kVktErrBackrefIdsEnd = 817;
inline constexpr int kVktErrBackrefEntry = 153;
inline constexpr int kVktErrBackrefEntryOrder = 154;
inline constexpr int kVktErrBackrefIdsOrder = 818;
inline constexpr int kVktErrBackrefOrder = 814;
inline constexpr int kVktErrBackrefIdsBuffer = 811;
inline constexpr int kVktErrBackrefBuffer = 812;
inline constexpr int kVktErrBackrefEntryRead = 813;
inline constexpr int kVktErrBackrefClose = 815;
inline constexpr int kVktErrBackrefIdsEntryRead = 816;
inline constexpr int kVktErrBackrefIdsClose = 819;
inline constexpr int kVktErrBackrefIdsGrowth = 822;
inline constexpr int kVktErrBackrefGrowth = 157;
inline constexpr int kVktErrBackrefState = 802;
inline constexpr int kVktErrBackrefStream = 803;
inline constexpr int kVktErrBackrefOpen = 804;
inline constexpr int kVktErrBackrefSize = 826;
inline constexpr int kVktErrBackrefHeadRead = 805;
inline constexpr int kVktErrBackrefHeaderRead = 806;
inline constexpr int kVktErrBackrefShort = 807;
inline constexpr int kVktErrBackrefIdsSize = 808;
inline constexpr int kVktErrBackrefOccSize = 809;
inline constexpr int kVktErrBackrefSkipHeader = 189;
inline constexpr int kVktErrBackrefPlainSize = 810;
inline constexpr int kVktErrBackrefRewind = 821;
inline constexpr int kVktErrShortTokenState = 820;
inline constexpr int kVktErrShortTokenBuffer = 162;
inline constexpr int kVktErrTokenState = 800;

inline constexpr int kVktErrTokenCursors = 128;
inline constexpr int kVktErrAimaiTokenCoverage = 131;
inline constexpr int kVktErrAimaiVariantStarts = 133;
inline constexpr int kVktErrAimaiVariantSets = 134;
inline constexpr int kVktErrAimaiVariantActive = 135;

struct PlanWord;

inline constexpr int kVktShortTokenStep = 400000;  // bytes of pairs per growth
inline constexpr int kVktErrShortTokenHits = 299;    // the pairs beyond the growth limit
inline constexpr int kVktResultFileBuffer = 4096;

// The pieces of a token: their first unit indexes (ascending; the last
// possibly moved back). Returns the piece count (at most L/n + 1).
int vktTokenPieces(int units, int n, int* starts);

// Converts one 3-byte unit to the 2-byte key unit.
inline void vktCompressUnit(const uint8_t* u3, uint8_t* u2) {
  u2[0] = u3[0];
  u2[1] = static_cast<uint8_t>(((u3[2] % 6) << 6) | (u3[1] & 0x3F));
}

void vktMatchToken(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store, int collect,
                   ApiStatus* st);
void vktMatchTokenNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                       int32_t doc, int32_t pos, ApiStatus* st);
// Whether c is an exact token (not collecting) whose pieces its plain path
// steps: then vktMatchTokenFirstHits may serve it.
bool vktTokenOnPlainPath(const TermCursor* c);
// The hits that vktMatchTokenNext gives for the targets (d, 1), then
// (doc of that hit + 1, 1) and so on: the first hit of each following
// document that holds one, at most max into hits, c->next the last of them.
// Stops after a hit of the largest document (there is no next one). The
// count; *ended when the stream ended behind them, as vktMatchTokenNext
// ends it at its end or on a failure (then in st).
int vktMatchTokenFirstHits(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                           ApiStatus* st);
// The first document at or above d in which every token of tokens[0..n)
// (n at least 1, each on its plain path, vktTokenOnPlainPath, in the order
// of their cursors) whose hit lies below it has a hit: *doc, kVktDocEnd
// when a piece's list ends before one. The documents where every piece of
// every token has an entry are found first, by one leapfrog over all the
// pieces (each moved by a short walk of its stream while that can step);
// the tokens' positions are read in such a document only, from the
// entries the walks stand on, and the first token without a hit there
// moves the search on by one document. Each token with a hit in a
// document looked at holds it in c->next and c->hit, as a step of the
// cursor to (that document, 1) leaves them. Moves only the pieces'
// streams, never past a document looked at, so that a step of a cursor to
// a document at or above *doc finds what it would have found from d. 0, or
// -1 with a failure of the streams in st.
int vktTokensFirstDoc(TermCursor* const* tokens, int n, int32_t d, int32_t* doc, ApiStatus* st);

// Similarity of one token (aimai_token.cc; the matchers' export names keep
// the system's "Fuzzy"): constants of the chain score, the units a match
// must cover (R = ceil(L x precision / 100)), and the matcher.
inline constexpr int kVktAimaiTokenUnitScore = 6;
inline constexpr int kVktAimaiTokenGapPenalty = 2;
inline constexpr int kVktAimaiTokenOverlapPenalty = 1;
inline constexpr int16_t kVktAimaiTokenMaxGap = 3;
int vktRequiredUnits(int units, int precision);
void vktMatchTokenFuzzy(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store,
                        ApiStatus* st);
void vktMatchTokenFuzzyNext(TermCursor* c, IndexPart* part, IndexPart* companion,
                            ResultSet* store, int32_t doc, int32_t pos, ApiStatus* st);

// The same for a word with variant units or the start option 'S', over
// cursor sets; its document estimate is the smallest over its sets of the
// largest document count among their keys.
void vktMatchVariantsFuzzy(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store,
                           ApiStatus* st);
void vktMatchVariantsFuzzyNext(TermCursor* c, IndexPart* part, IndexPart* companion,
                               ResultSet* store, int32_t doc, int32_t pos, ApiStatus* st);
// The variant-set similarity matcher's share of vktEstimateDfSets.
int32_t vktEstimateDfAimaiVariants(const TermCursor* c);

// first_hits: the search asks of the term only each document's first hit
// (vktFirstHitsOnly), so each key gives only its first position in each
// document (its first one at a word start under /S).
void vktMatchShortToken(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store,
                        int collect, ApiStatus* st, bool first_hits = false);
void vktMatchShortTokenNext(TermCursor* c, IndexPart* part, IndexPart* companion,
                            ResultSet* store, int32_t doc, int32_t pos, ApiStatus* st);

void vktMatchAllDocs(TermCursor* c, IndexPart* part, ResultSet* store, ApiStatus* st);
void vktMatchAllDocsNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                         int32_t doc, int32_t pos, ApiStatus* st);

// The result file named by the term is read only when it is a regular file
// (or a piece directory of regular files), opened without blocking: a FIFO,
// a device, a directory without pieces or a file of /proc gives 107/827
// with the name, at once.
inline constexpr int kVktErrBackrefNotFile = 827;
void vktMatchResultFile(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store,
                        ApiStatus* st);
void vktMatchResultFileNext(TermCursor* c, IndexPart* part, IndexPart* companion,
                            ResultSet* store, int32_t doc, int32_t pos, ApiStatus* st);
void vktMatchResultFileIdsNext(TermCursor* c, IndexPart* part, IndexPart* companion,
                               ResultSet* store, int32_t doc, int32_t pos, ApiStatus* st);

// Document estimates of an opened cursor: the smallest document count of
// the token's pieces (0 without pieces), and the distinct documents of the
// short-token matcher's collected pairs.
int32_t vktEstimateDfMin(const TermCursor* c);
// Of the similarity matcher: the smallest document count among the
// token's n-grams found in the dictionary.
int32_t vktEstimateDfAimai(const TermCursor* c);
int32_t vktCountHitDocs(const TermCursor* c);
// Whether c is a short token (not collecting) whose first hits were taken
// in bulk (one per document): then vktShortTokenFirstHits may serve it,
// as vktMatchTokenFirstHits serves an exact token.
bool vktShortTokenInBulk(const TermCursor* c);
int vktShortTokenFirstHits(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                           ApiStatus* st);

// (document, position) int32 pairs made of runs that are each in order (run
// r: the pairs from starts[r] to the next start, the last one to count) put
// in order by document, then position, by merging the runs. 0, or -1 with
// 11/errcode when the merge's work areas cannot be had.
int vktMergePairRuns(int32_t* pairs, long count, const long* starts, long runs, int errcode,
                     ApiStatus* st);
// The same runs reduced to the first pair of each document (its smallest
// position over all runs), in document order; *count becomes the number of
// documents. The documents are taken a window of kVktFirstPairWindow at a
// time, each run giving its pairs of the window in turn, so that no pair
// is compared with another run's. 0, or -1 with 11/errcode.
inline constexpr int32_t kVktFirstPairWindow = 4096;
int vktMergeFirstPairs(int32_t* pairs, long* count, const long* starts, long runs, int errcode,
                       ApiStatus* st);
// In-place sort of Occurrences by document, position, length. 0, or -1
// with retcode 11.
int vktSortOccurrences(Occurrence* occ, long count, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_MATCH_MATCHERS_H_
