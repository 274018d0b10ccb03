// ResultSet: the hit collector of one search, and its shaping into what the
// caller's ResultSpec asks for.
//
// Modes:
//   'M'  memory: the hits grow in one array;
//   'N'  memory up to a budget (res_handle_memory / 16 entries, at least
//        256), then the following hits go to a temporary file
//        "<outdir>/!<digits>.vkt" and the set continues in 'F' (the entries
//        already held stay in memory);
//   'F'  file: the result file of res_type 1 or 4 (or the overflow file);
//   '0'  counts only;
//   0    never initialised: the driver's hit store, which only carries the
//        document window of the part being searched and the count limit.
//
// Appending one document's hits counts one document and n occurrences. A
// memory result (res_type 2) without a top-N list keeps the group index:
// the index of the first occurrence of every 16th document, so that a
// reader finds a document's occurrences within one window of 16 documents.
//
// A set that fails keeps its file name, so that closing it removes the
// half-written result or overflow file; shaping with success forgets it.
//
// Errcodes: 3/277 result file open; 5/261 initial header; 3/122 frequency
// file; 5/268, 5/269 result file entries; 11/270 memory growth; 11/271 'N'
// growth; 5/272 overflow file write; 11/284 group index; 6/287, 5/280,
// 6/288, 5/285 header rewrite; 10/278 result or overflow file close;
// 10/124 frequency file close; 17/281 shaping a file result that is not in
// 'F' mode; 11/282, 11/859, 11/283, 11/286 shaping a memory result; 17/279
// ranked output of a set not in 'M' mode; 11/124 top-N growth.
#ifndef VKT_ENGINE_SEARCH_RESULT_SET_H_
#define VKT_ENGINE_SEARCH_RESULT_SET_H_

#include <cstdint>

#include "engine/base/stream.h"
#include "vkt4base.h"

inline constexpr int kVktErrFrequencyClose = 124;  // [4] closing the frequency file
inline constexpr int kVktErrTopNMemory = 124;      // [11] the bounded top-N list
inline constexpr int kVktErrResultGrowth = 270;    // [11] growing the hit or ranked array
inline constexpr int kVktErrResultFirstWrite = 268;
inline constexpr int kVktErrResultHitsWrite = 269;
inline constexpr int kVktErrResultSpillWrite = 272;
inline constexpr int kVktErrResultMemoryGrowth = 271;
inline constexpr int kVktErrGroupIndexGrowth = 284;
inline constexpr int kVktErrResultFileOpen = 277;
inline constexpr int kVktErrResultHeaderWrite = 261;
inline constexpr int kVktErrFrequencyOpen = 122;
inline constexpr int kVktErrHeaderSeekRead = 287;
inline constexpr int kVktErrHeaderReread = 280;
inline constexpr int kVktErrHeaderSeekWrite = 288;
inline constexpr int kVktErrHeaderRewrite = 285;
inline constexpr int kVktErrResultFileClose = 278;
inline constexpr int kVktErrResultNotFresh = 281;
inline constexpr int kVktErrHitsShrink = 282;
inline constexpr int kVktErrGroupIndexShrink = 859;
inline constexpr int kVktErrResultHandleMemory = 283;
inline constexpr int kVktErrResultScores = 286;
inline constexpr int kVktErrResultNotInMemory = 279;

inline constexpr int32_t kVktOccLimitMax = 268435446;   // 0xFFFFFF6
inline constexpr int32_t kVktDocLimitMax = 2147483645;  // 0x7FFFFFFD
inline constexpr int32_t kVktCountLimitMin = 1000;
inline constexpr int32_t kVktResultMemoryMin = 4096;
inline constexpr int32_t kVktOverflowLimitDefault = 65536;  // entries
inline constexpr int32_t kVktOverflowInitial = 2048;        // entries
inline constexpr int kVktGroupSpan = 16;
inline constexpr int32_t kVktGroupGrow = 4096;
inline constexpr size_t kVktResultDirSize = 2076;

struct VktHitStore;

// One entry of the top-N list; its first five fields form a RankDoc.
struct RankedEntry {
  int32_t doc;
  int32_t raw_class;
  float score;
  int32_t occ_offset;  // first occurrence, or the slot in ranked-document mode
  int32_t occ_count;
  uint32_t rank_class;  // raw_class, inverted when the callback asks for it
};

struct ResultSet {
  char mode;
  uint8_t res_type;
  uint8_t res_dataform;
  char stopped;  // 'Y' once a limit was reached
  int32_t occ_limit;
  int32_t doc_limit;
  int32_t count_limit;  // pieces of masked words
  int32_t occ_count;    // occurrences appended
  int32_t max_doc_hits;
  int32_t mem_limit;  // 'N': entries held in memory at most
  int32_t initial_capacity;
  int32_t held;
  int32_t capacity;
  Occurrence* hits;
  EngineStream* file;
  int32_t doc_count;
  int32_t* group_index;
  int32_t group_used;
  int32_t group_capacity;
  // Top-N list.
  RankedEntry* topn;
  int32_t* heap;  // 1-based min-heap of entry numbers
  uint32_t rank_threshold;
  int32_t topn_capacity;
  int32_t topn_count;
  bool ranked_docs;  // one hit per document, stored at its entry's slot
  EngineStream* frq_file;
  // The document window of the part being searched (hit store).
  int32_t window_low;
  int32_t window_high;
  bool out_of_order;
  int32_t last_doc;
  // The kept handle's store the hit array came from and goes back to
  // (held by the handle; the result handle made from the set holds it
  // too), or null.
  VktHitStore* store;
  // The names last: clearing a set zeroes what lies before them and empties
  // them (6 KB that every set of every search would otherwise zero, at its
  // start and at its end).
  char file_name[kVktNameMax + 1];
  char outdir[kVktResultDirSize];
  char frq_name[kVktResultDirSize];
};

// Every field zero and the names empty, as a zero-filled record reads
// (the bytes behind the names' first ones are left as they are).
void vktResultSetClear(ResultSet* rs);

// Initialises a cleared set. outdir may be null (no temporary files);
// req null means a private collector ('N' with outdir, else 'M'). A
// rankcount above 0 means a ranked search ('M'). frq names a frequency file
// to create, or null. 0, or -1 with the status set.
int vktResultSetInit(ResultSet* rs, const char* outdir, int32_t discon_count, int32_t count,
                     const ResultSpec* req, int32_t rankcount, const char* frq, ApiStatus* st);

// A memory set ('M') of a memory result writes into the spare array of
// store (a kept handle's): the array grows from it and is not shrunk when
// the result is shaped, and goes back to the store with the result (or
// with the set, when no result is made). Other sets ignore it.
void vktResultSetUseStore(ResultSet* rs, VktHitStore* store);

// Makes room in a memory set ('M', or 'N' up to its memory budget) for
// `entries` hits at once, so that a result whose size is foreseen is not
// regrown and copied step by step. Other modes ignore it. 0 or -1 (11/270).
int vktResultSetReserve(ResultSet* rs, int32_t entries, ApiStatus* st);

// Room for n more entries behind the held ones of a memory set ('M'), or
// of an overflowing set ('N') while they stay within its memory limit,
// grown as appending grows it: where a caller writes entries for
// vktResultSetTakeDocs. Null in other modes and beyond an overflowing
// set's limit (the caller appends, which spills the set), or with the
// status set (11/270) when the set cannot grow.
Occurrence* vktResultSetRoom(ResultSet* rs, int32_t n, ApiStatus* st);

// Takes the first n entries written at the room as n documents of one
// entry each, in that order: what appending each as its own document
// records. 0 or -1.
int vktResultSetTakeDocs(ResultSet* rs, int32_t n, ApiStatus* st);

// Appends the n hits of one document. 0 or -1.
int vktResultSetAppend(Occurrence* hits, int32_t n, ResultSet* rs, ApiStatus* st);

// Ranked-document mode: stores the one hit of a document at slot. 0 or -1.
int vktResultSetPutRanked(Occurrence* hit, int32_t slot, ResultSet* rs, ApiStatus* st);

// True when the result already holds its document or occurrence limit.
inline bool vktResultSetFull(const ResultSet* rs) {
  return rs->occ_count >= rs->occ_limit || rs->doc_count >= rs->doc_limit;
}

// True when the hits' documents do not descend and none is below prev.
bool vktHitsAscending(const Occurrence* hits, int32_t n, int32_t prev);

// Rewrites a type-4 header and closes the streams. 0 or -1.
int vktResultSetFinishFile(ResultSet* rs, ApiStatus* st);

// Shapes a finished set for req: keeps the result file (types 1, 4) or
// makes the result handle (type 2; none without occurrences) and fills the
// counts. ranked (may be null) gives one score per document in result
// order. 0 or -1.
int vktResultSetShape(ResultSet* rs, ResultSpec* req, const RankedEntry* ranked,
                      int32_t ranked_count, ApiStatus* st);

// Ranked searches: hands the top-N documents to the output in ranked order,
// copying their RankDocs into rankdoc when it is set. *total receives the
// occurrences written. 0 or -1.
int vktResultSetToOutput(ResultSet* rs, const char* outdir, ResultSpec* req, RankDoc* rankdoc,
                         int32_t rankcount, int32_t* total, ApiStatus* st);

// Removes the file the set still names and frees its arrays. The set is
// cleared afterwards.
void vktResultSetClose(ResultSet* rs);

// ---- Top-N list ---------------------------------------------------------------

// Orders ranked entries: higher rank class (unsigned), then higher score,
// then lower document. Negative when a comes first.
int vktCompareRanked(const RankedEntry& a, const RankedEntry& b);

// Offers an entry. 0 taken (in ranked-document mode e->occ_offset receives
// its slot), 1 refused or failed (status set on failure).
int vktTopNInsert(RankedEntry* e, int32_t rankcount, ResultSet* rs, ApiStatus* st);

// Sorts the list best first and cuts it to rankcount; *docs = its length.
int vktTopNFinish(int32_t rankcount, ResultSet* rs, int32_t* docs, ApiStatus* st);

// Sorts entries best first. 0, or -1 with retcode 11.
int vktSortRanked(RankedEntry* entries, int32_t count, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_RESULT_SET_H_
