// CursorSet: several keys read as one stream. A word piece can stand for
// several keys (the piece and its variant units, or the candidate words a
// matcher found); the set opens one PostingCursor per key present and
// delivers the union of their documents and, within a document, the union
// of their positions in ascending order, with the strength of the best key
// on the current document.
//
// The order array holds the kept cursors' numbers sorted by document; its
// first `head` entries stand on the current document and, once the
// document is entered (vktCursorSetFirstPos), are sorted by position.
// Stepping is a lazy k-way merge: only the head entries behind the target
// are moved, the moved ones form a prefix of the head ("stepped"), and the
// head is merged back into position order only once 20 or more entries
// were stepped.
//
// Keys flagged as left out of searches (stop keys, storage kind 16) never
// take part: opening splits them off, raises retrieve_status bit 0x02 and
// records their largest unit count; a set whose every key found was left
// out gets all_left_out 'Y'.
//
// Every reader reads its postings in bounded chunks through the part's
// reader pool; share_sum (the sum over the kept keys of min(posting
// length, 4096)) sizes a set.
//
// Errcodes (retcode 11): 253 variant cursors, 256 candidate cursors, 274
// order, 291 and 292 the kept cursors; 17/255 more keys opened than
// combinations. Posting errors pass through.
#ifndef VKT_ENGINE_SEARCH_MATCH_CURSOR_SET_H_
#define VKT_ENGINE_SEARCH_MATCH_CURSOR_SET_H_

#include <cstdint>

#include "engine/storage/part_reader.h"
#include "vkt4base.h"

struct PlanWord;
struct ResultSet;

inline constexpr int32_t kVktSetPosEnd = 0x3FFFFFFF;  // no further position
inline constexpr int kVktSetRestoreAfter = 20;         // stepped entries before a re-sort
inline constexpr int kVktSetMaxUnits = 6;              // unit strengths kept per key
inline constexpr int32_t kVktSetShareMax = 4096;       // read-buffer bytes per candidate

inline constexpr int kVktErrSetVariantCursors = 253;
inline constexpr int kVktErrSetTooManyKeys = 255;
inline constexpr int kVktErrSetHitCursors = 256;
inline constexpr int kVktErrSetOrder = 274;
inline constexpr int kVktErrSetKeptVariants = 291;
inline constexpr int kVktErrSetKeptHits = 292;

// One key of a set.
struct SetCursor {
  PostingCursor pc;
  int32_t units;                           // unit count of its key
  int32_t unit_strength[kVktSetMaxUnits];  // 16-bit values
  int32_t strength;                        // their sum: the key's strength
  int32_t win_low;                         // candidate window values
  int32_t win_high;
  int32_t share_len;  // min(posting length, the set's share limit)
};

// Arrays that a set's owner lends it, kept by the owner from search to
// search: the set grows its every-member array (all) and its kept-member
// array (cursors) in them instead of allocating, zeroing and freeing its
// own, and leaves them to the owner when it closes.
struct VktSetArrays {
  SetCursor* all = nullptr;
  int32_t all_cap = 0;
  SetCursor* kept = nullptr;
  int32_t kept_cap = 0;
};

struct CursorSet {
  int32_t own[3];       // for the matcher's own use
  int32_t piece_bytes;  // piece length in bytes (-1: a word-start piece)
  int32_t doc;          // current document
  int32_t pos;          // current position
  int32_t base;         // position base given to every cursor (16 bits)
  char docs_end;        // 'Y' when every cursor is exhausted
  char pos_end;         // 'Y' when no cursor has a further position here
  int32_t head;         // cursors on the current document
  int32_t cur;          // the cursor that holds the current position
  int32_t kept;         // kept cursors
  int32_t active;       // kept cursors not exhausted
  SetCursor* cursors;   // the kept cursors
  int32_t* order;       // 2 x kept: the order, then scratch
  int32_t stepped;      // head entries stepped since the last restore
  int32_t best_strength;
  int32_t max_units;
  int32_t share_sum;    // sum of min(posting length, 4096)
  char no_window;       // 'Y': the candidate windows do not apply
  void* extra;          // freed with the order
  int32_t left_out_units;  // largest unit count among left-out keys
  SetCursor* all;       // every cursor opened
  int32_t all_count;
  int32_t* map;         // kept -> all
  char all_left_out;    // 'Y' when keys were found and all were left out
  char own_order;       // 'Y' when the order was allocated here
  // 'Y': vktCursorSetFinish leaves the cursors unopened (and sets 'D'); the
  // owner opens them later with vktCursorSetOpen, or reads the keys'
  // lists itself.
  char defer_open;
  VktSetArrays* lent;  // null: the set's arrays are its own
};

// One key that a piece of a word or of its variants stands for, as the
// part holds it: its entry, its unit count and the per-unit strengths.
struct TermVariantKey {
  KeyEntry entry;
  int32_t units;
  int32_t unit_strength[kVktSetMaxUnits];
  int32_t strength;  // their sum
};
// Receives each key in turn; 0 to go on, -1 to stop with the failure in st.
using TermVariantFn = int (*)(const TermVariantKey& key, void* user, ApiStatus* st);

// Calls fn for every key present in the part that the piece of piece_bytes
// bytes at unit index first_unit stands for (kind 'A'), or the Hangul
// word-start key of the word's unit first_unit (kind 'B'), in the order of
// the variant combinations. 0 or -1.
int vktForEachTermVariant(const PlanWord* w, int32_t piece_bytes, int first_unit, IndexPart* part,
                          char kind, TermVariantFn fn, void* user, ApiStatus* st);

// Opens the set of a piece from the word and its variant table: kind 'A'
// a piece of set->piece_bytes bytes at unit index first_unit, kind 'B' the
// Hangul word-start key of the word's unit first_unit. The set must be
// zero-filled except piece_bytes and base. An empty set (no key present)
// has kept 0 and docs_end 'Y'. 0 or -1.
int vktOpenTermVariants(const PlanWord* w, CursorSet* set, int first_unit, IndexPart* part,
                        char kind, ApiStatus* st);

// Opens the set from the candidate keys held in hits (Occurrence: doc the
// X-document, i.e. the key's ordinal among the part's word keys; pos the
// candidate's gap; len its offset). Candidates outside the window
// (win_low, win_high) are skipped unless set->no_window is 'Y'. 0 or -1.
int vktCursorSetFromHits(CursorSet* set, const ResultSet* hits, IndexPart* part, int32_t win_low,
                         int32_t win_high, ApiStatus* st);

// Adds one member on entry e (unit count units, strength 100 per unit) to
// a set being built by a caller of its own (the stem expansion). The
// caller then splits and opens with vktCursorSetFinish. 0 or -1 (11/errcode).
int vktCursorSetAddMember(CursorSet* set, const KeyEntry& e, int32_t units, int32_t share_max,
                          int errcode, ApiStatus* st);
// Splits off the left-out members (11/kept_errcode) and opens the set.
// 0 or -1.
int vktCursorSetFinish(CursorSet* set, IndexPart* part, int kept_errcode, ApiStatus* st);

// Close every cursor opened (the first failure reaches st when it holds
// none) and free the arrays (the hit variant closes a set built from
// candidates).
void vktCloseCursorSet(CursorSet* set, ApiStatus* st);
void vktCloseHitCursorSet(CursorSet* set, ApiStatus* st);

// Moves every kept cursor to its first document and builds the order (in
// order_buf of 2 x kept ints, or allocated). 0 or -1.
int vktCursorSetOpen(CursorSet* set, IndexPart* part, int32_t* order_buf, ApiStatus* st);
void vktCursorSetFree(CursorSet* set, int free_order);

// The first document >= target; docs_end 'Y' when none.
int vktCursorSetSkipDoc(CursorSet* set, int32_t target, IndexPart* part, ApiStatus* st);
// Enters the current document at the first position >= target.
int vktCursorSetFirstPos(CursorSet* set, int32_t target, IndexPart* part, ApiStatus* st);
// The next position >= target in the current document; pos_end 'Y' when
// none.
int vktCursorSetNextPos(CursorSet* set, int32_t target, IndexPart* part, ApiStatus* st);

// Whether the set stands at (doc, pos), moving it forward there when it is
// behind: 1 yes, 0 no, -1 on failure. Calls must not go backwards.
int vktCursorSetStandsAt(CursorSet* set, int32_t doc, int32_t pos, IndexPart* part, ApiStatus* st);

// The length in units of the key that holds the current position.
inline int32_t vktCursorSetMemberUnits(const CursorSet* set) {
  return set->kept > 0 ? set->cursors[set->cur].units : 0;
}

// The largest document count among the kept keys (0 without keys).
int32_t vktLargestSetDf(const CursorSet* set);

// Sorts cursor numbers ascending by current document or by current
// position (ties by number). 0, or -1 with retcode 11.
int vktSortCursorsByDoc(const SetCursor* cursors, int32_t* order, int32_t count, ApiStatus* st);
int vktSortCursorsByPos(const SetCursor* cursors, int32_t* order, int32_t count, ApiStatus* st);
// Re-inserts the first `stepped` entries of order[0..*active) by document
// among the others; exhausted cursors go behind the active ones and leave
// the active count.
void vktRestoreCursorOrder(int32_t* active, int32_t stepped, int32_t* order,
                           const SetCursor* cursors);

#endif  // VKT_ENGINE_SEARCH_MATCH_CURSOR_SET_H_
