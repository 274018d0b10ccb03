// The matchers of terms whose pieces are cursor sets: a single token with
// variant units or a Hangul word start (vktMatchVariants), and a word term
// of several pieces matched exactly (ExactMix).
//
// ExactMix cuts the term with the word's break function into word pieces
// and n-gram pieces, absorbs mask characters at the pieces' edges into the
// word pieces, and turns every piece into a CursorSet:
//  - a word piece, framed by the X-index's start and end units, is looked
//    up in the X-index (exactly; as a pattern with mask characters through
//    vktMaskedWordScan; or, with stemming, as every word that begins with
//    its stem, filtered by vktExpandCandidates); the words found give the
//    set's keys in the n-gram part;
//  - the first n-gram piece under the word-start rule gets a Hangul
//    word-start piece in front; n-gram pieces are cut into keys of the
//    part's key length, each a set over its variant units.
// Sets whose every key is a stop key are dropped (the lengths they stood
// for kept as gaps); when all are dropped the term matches every document
// and is ignorable. The join moves the sets forward only, so that each
// piece stands right behind the previous one; a hit spans from the first
// piece's position to the last piece's end.
//
// A masked word piece uses at most the hit store's count limit of words
// (1000 when no limit is set yet: the limit is then set to 1000 for the
// rest of the search) and raises the hit store's stop flag when it had to
// cut.
//
// Errcodes (retcode 11): 180 state, 137 and 138 piece arrays, 557 the kept
// sets; 824 and 132 the variant matcher's state and sets; the masked scan's
// 140-145 and 148; the stem expansion's 146 and 558, and 16/556 for a word
// key longer than 768 bytes; kVktErrWordPieceKey a word piece's key.
//
// Word pieces that touch are merged, so a piece may run longer than the
// 768 bytes a stretch is cut to: its key is as long as the piece.
#ifndef VKT_ENGINE_SEARCH_MATCH_WORD_MATCHERS_H_
#define VKT_ENGINE_SEARCH_MATCH_WORD_MATCHERS_H_

#include <cstdint>

#include "engine/search/match/cursor_set.h"
#include "engine/search/term_cursor.h"
#include "vkt4base.h"

// The errcodes of the list above, by name.
inline constexpr int kVktErrMixState = 180;
inline constexpr int kVktErrMixKeptSets = 557;
inline constexpr int kVktErrMaskedPieces = 140;
inline constexpr int kVktErrWordKeyTooLong = 556;
inline constexpr int kVktErrStemMembers = 558;
inline constexpr int kVktErrVariantState = 824;

inline constexpr int kVktErrVariantSets = 132;
inline constexpr int kVktErrMixPieces = 137;
inline constexpr int kVktErrMixPieceSets = 138;
inline constexpr int kVktErrMaskedSet = 141;
inline constexpr int kVktErrMaskedBatch = 142;
inline constexpr int kVktErrMaskedWords = 143;
inline constexpr int kVktErrStemExpansion = 146;
inline constexpr int kVktErrMaskedScan = 148;

struct PlanWord;
struct ResultSet;

inline constexpr int kVktMaxPieceBytes = 768;
inline constexpr int kVktErrWordPieceKey = 182;  // 11: the key of a long word piece
inline constexpr int32_t kVktMaskedWordCap = 1000;

void vktMatchVariants(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* store,
                      ApiStatus* st);
void vktMatchVariantsNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                          int32_t doc, int32_t pos, ApiStatus* st);

// first_hits: the search asks each document's first hit of this one term
// only (vktFirstHitsOnly): a mask of many words may then read its keys'
// lists in bulk (first_hit_union.h).
void ExactMix(PlanWord* w, TermCursor* c, IndexPart* part, IndexPart* xpart, ResultSet* store,
              ApiStatus* st, bool first_hits = false);
void vktExactMixNext(TermCursor* c, IndexPart* part, IndexPart* companion, ResultSet* store,
                     int32_t doc, int32_t pos, ApiStatus* st);
// Whether c is a term of one set whose keys' posting streams ExactMix
// steps directly (the union of plain lists, no filter): then
// vktExactMixFirstHits may serve it.
bool vktExactMixOnPlainPath(const TermCursor* c);
// As vktMatchTokenFirstHits for such a term: the hits vktExactMixNext
// gives for the targets (d, 1), (doc of that hit + 1, 1) ..., at most max
// into hits; *ended when the stream ended behind them.
int vktExactMixFirstHits(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                         ApiStatus* st);

// Appends one Occurrence (document = X-document, the rest 0) per word of
// the X-index xpart that matches the pattern: the X-index's start unit,
// units, its end unit, pattern_bytes bytes in the word's unit width, where
// units equal to mask1 stand for any run of units (up to 768) and units
// equal to mask2 for exactly one unit. 0 or -1.
int vktMaskedWordScan(int pattern_bytes, const uint8_t* pattern, IndexPart* xpart,
                      const uint8_t* mask1, const uint8_t* mask2, ResultSet* out,
                      const PlanWord* w, ApiStatus* st);

// Makes the set's members from the candidate words (X-documents in
// candidates) whose keys in the n-gram part share a marked stem with the
// piece (piece, piece_bytes in the word's unit width). 0 or -1.
int vktExpandCandidates(CursorSet* set, const ResultSet* candidates, IndexPart* part,
                        int fixed_width, const PlanWord* w, const uint8_t* piece,
                        int piece_bytes, ApiStatus* st);

// The document estimate of a term read through cursor sets: for each
// piece the largest document count of its keys, the smallest of these over
// the pieces; 0 without pieces.
int32_t vktEstimateDfSets(const TermCursor* c);

#endif  // VKT_ENGINE_SEARCH_MATCH_WORD_MATCHERS_H_
