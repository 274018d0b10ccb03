// The search driver: runs a prepared plan (plan words and plan operators)
// over an open index and leaves the answer in the caller's ResultSpec.
//
// VKT_Search checks its arguments (in a fixed order; the first failure
// ends the call), then searches the main part and, when present, the
// supplementary part. For each part the hit store (a result set that only
// carries the part's document window) gets the part's documents: the main
// part 0 up to its highest document (up to 0x7FFFFFFE without a
// supplementary part), the supplementary part everything above. One
// TermCursor per plan word is opened by the matcher of its kind, the query
// tree is built (dropping words that cannot be searched), and the windows
// of the remaining term are walked document by document: deleted documents
// are left out, a SkippingCallback may refuse a window or skip ahead, and
// the result stops (retrieve_status bit 0) when a further window would be
// added to a result that already holds its document or occurrence limit.
//
// Errcodes of the checks: 2/131, 35/103, 2/132, 2/133 (ResultSpec); 35/105
// (frequency file); 25/106, 28/134, 28/107, 28/108 (plan); 2/109, 2/159,
// 2/110, 35/110, 26/111, 27/112, 32/113, 120/word (words); 2/114, 2/115,
// 2/116, 2/118 (ranking); 127/138, 127/137, 127/135 (scope); 2/125
// (skipping callback). Run: 11/121 cursor arrays, 11/140 and 11/563 query
// tree, 11/562 working arrays, 11/702 hit buffer, 150/answer (skipping
// callback). Terms whose matchers come later end with 50/391.
#ifndef VKT_ENGINE_SEARCH_SEARCH_DRIVER_H_
#define VKT_ENGINE_SEARCH_SEARCH_DRIVER_H_

#include <cstdint>

#include "engine/search/result_set.h"
#include "engine/search/search_handle.h"
#include "engine/search/search_loops.h"
#include "engine/search/term_cursor.h"
#include "engine/storage/file_names.h"
#include "vkt4base.h"

// The checks' errcodes that another check of the engine shares by number.
inline constexpr int kVktErrWordWithoutText = 110;    // [2] a word without text
inline constexpr int kVktErrBackrefNameLength = 110;  // [35] a result file name too long
inline constexpr int kVktErrNoResultSpec = 131;       // [2] no ResultSpec
inline constexpr int kVktErrResultType = 132;         // [2] res_type
inline constexpr int kVktErrDataForm = 133;           // [2] res_dataform
inline constexpr int kVktErrOperators = 134;          // the operator array
inline constexpr int kVktErrScopeHandle = 137;        // a scope without result handle
inline constexpr int kVktErrScopeResultType = 138;    // a scope with documents not in memory
inline constexpr int kVktErrScopeType = 135;          // a scope not in memory

struct PlanWord;
struct PlanOperator;
struct RankSetting;
struct ResultSet;
struct DistanceCursor;

// Errcode of the terms, options and operators that a later matcher or the
// combination of several terms will serve.
inline constexpr int kVktErrNotSupported = 391;
// Memory (retcode 11) of a search's run: the cursor arrays and result sets,
// the working arrays of one part, the query tree's nodes, the numbering of
// the cursors the tree keeps.
inline constexpr int kVktErrCursorArrays = 121;
inline constexpr int kVktErrWorkArrays = 562;
inline constexpr int kVktErrTreeNodes = 140;
inline constexpr int kVktErrTreeNumbers = 563;
inline constexpr int kVktErrResultFileName = 103;
inline constexpr int kVktErrFrequencyName = 105;
inline constexpr int kVktErrNoWords = 106;
inline constexpr int kVktErrOperatorCode = 107;
inline constexpr int kVktErrOperatorDelimiter = 108;
inline constexpr int kVktErrPlanWordType = 109;
inline constexpr int kVktErrCollectFlag = 159;
inline constexpr int kVktErrPrecision = 111;
inline constexpr int kVktErrWordRanges = 112;
inline constexpr int kVktErrStartOption = 113;
inline constexpr int kVktErrRankCallback = 114;
inline constexpr int kVktErrRankHowTo = 115;
inline constexpr int kVktErrRankWithFrequency = 116;
inline constexpr int kVktErrRankCount = 118;
inline constexpr int kVktErrSkipFunction = 125;

// One operator of the query tree.
struct QueryNode {
  char kind;  // 'A', 'O', 'N', 'D'
  int16_t dlmno;
  int32_t kept;  // children kept
  TermCursor* own;
  int32_t own_no;
  TermCursor** kids;
  int32_t* kid_no;
  char unit;  // 0 or 'S' strict, 'F' fuzzy
  float weight_sum;
  DistanceCursor* distance;
  int32_t max_together;
};

// Runs the plan. handle is the open index; rank, scope, frqfn and skip may
// be null. count_hint is kept by the final result set as its count limit;
// spare is not read. count_size is the caller's count-array length.
// What a search works in, kept by its handle from search to search so
// that a search allocates none of these records (each is cleared before
// use, as an allocation zero-filled it): the result set and the hit store
// set of VKT_Search, the file set of the item boundary of each part's
// loop, and the two parts' cursor arrays and the loop's working arrays
// (grown to the largest query's words and operators).
struct VktSearchFrame {
  ResultSet rs;
  ResultSet store;
  FileSet boundary;
  VktWorkArrays work;
  TermCursor* cursors[2];
  size_t cursor_capacity;
};

void VKT_Search(SearchHandle* handle, ResultSpec* resp, int word_count, PlanWord* words,
                int operator_count, PlanOperator* operators, RankSetting* rank,
                ResultSpec* scope, int32_t discon_count, int32_t count_hint, int32_t spare,
                int32_t count_size, const char* frqfn, SkippingCallback* skip, ApiStatus* st);

// VKT_Search for a caller whose status record is already clear, every byte
// of it zero (the search export's: cleared on entry, and nothing set since
// when the search is reached): the same search without clearing it again.
void vktSearchCleared(SearchHandle* handle, ResultSpec* resp, int word_count, PlanWord* words,
                      int operator_count, PlanOperator* operators, RankSetting* rank,
                      ResultSpec* scope, int32_t discon_count, int32_t count_hint, int32_t spare,
                      int32_t count_size, const char* frqfn, SkippingCallback* skip,
                      ApiStatus* st);

// The result of a search whose scope holds no document: an empty result of
// the kind resp asks for. 0 or -1.
int vktEmptyResult(SearchHandle* handle, ResultSpec* resp, ApiStatus* st);

// The checks of VKT_Search, in order. 0 or -1.
int vktCheckResultSpecKind(ResultSpec* resp, ApiStatus* st);
int vktCheckSearchArgs(ResultSpec* resp, int word_count, const PlanWord* words,
                       int operator_count, const PlanOperator* operators,
                       const RankSetting* rank, const ResultSpec* scope, const char* frqfn,
                       const SkippingCallback* skip, ApiStatus* st);

// Opens one matcher per word over the part (the Item part when the Full
// part is absent). Nothing is opened when neither part holds keys. 0 or -1.
// Which matcher a word of several pieces takes: 0 exact matching, 1
// similarity matching. Precision 100 is exact; so is a word with a mask
// character at the start or before the end of one of its tokens (the mask
// option counts as on whenever a mask character is set).
int vktChooseFuzzy(const PlanWord* word, int unit_width);

// first_hits: the search records only each document's first hit of its one
// term (vktFirstHitsOnly), which the matchers may take as leave to pass the
// other positions by.
int vktOpenTermMatchers(IndexPart* full, IndexPart* full_comp, IndexPart* item,
                        IndexPart* item_comp, int word_count, PlanWord* words,
                        TermCursor* cursors, ResultSet* store, bool first_hits, ApiStatus* st);

// Whether a search of one term records only the first hit of each document
// and looks at nothing else: a result of one entry per document (rs), no
// ranking, frequency file, scope or active skipping callback, no segment
// range or field test of the word, and windows that are whole documents
// (no items). What the one-term loop's first-hit path then asks of its
// cursor is the first hit of each document and nothing more.
bool vktFirstHitsOnly(const ResultSet* rs, int word_count, const PlanWord* words,
                      const RankSetting* rank, const ResultSpec* scope,
                      const SkippingCallback* skip, const IndexPart* part);

// Builds the query tree from the plan's operators over cursors (words
// first, then one per operator). Cursors no node names are released and
// removed; *cursor_count and *word_count shrink accordingly and map[i] is
// the old number of new cursor i. *nodes is one allocation (free()). On
// failure (11/140 the nodes, 11/563 the numbering) nothing is allocated,
// released or moved, and the counts and map are as they were.
int vktBuildQueryTree(const PlanOperator* operators, int operator_count, TermCursor* cursors,
                      int* map, int* cursor_count, PlanWord** words, int* word_count,
                      QueryNode** nodes, int* node_count, ResultSet* store, ApiStatus* st);

// Steps a cursor: 1 the next hit; 2 to the start of window w; 3 past
// window w; 4 to the cursor's resume point.
void vktTermAdvance(TermCursor* c, int mode, const ItemWindow* w, ResultSet* store,
                    ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_SEARCH_DRIVER_H_
