// The document-at-a-time loops of one part of a search.
//
// vktSearchMain builds the query tree over the part's cursors, prepares
// them (query weights, distance and field cursors), and runs the one-cursor
// loop or the several-cursors loop. Both walk the hits window by window:
//  - a window outside the scope, or whose rank class is below the top-N
//    list's threshold, is stepped over without collecting its hits;
//  - every hit of the window goes through the window test (ranges of
//    delimiter segments, fields); an accepted hit is collected, a rejected
//    one steps its cursor to where the test wants it to resume;
//  - the query tree decides (several cursors), deleted documents and the
//    skipping callback may leave the window out, and the limits stop the
//    loop before a further window is added;
//  - a recorded window is scored when ranking asks for scores, its equal
//    hits merged, and offered to the top-N list when ranking;
//  - with a frequency file every window whose hits were collected writes
//    its frequency record.
//
// Errcodes: 11/562 working arrays, 11/700 active list, 11/701 and 11/702
// hit buffers, 150/answer skipping callback; and those of the window
// tests, the prior filter and the frequency records.
#ifndef VKT_ENGINE_SEARCH_SEARCH_LOOPS_H_
#define VKT_ENGINE_SEARCH_SEARCH_LOOPS_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/search/prior_filter.h"
#include "engine/search/result_set.h"
#include "engine/search/term_cursor.h"
#include "engine/storage/file_names.h"
#include "vkt4base.h"

// The working arrays of vktSearchMain: the cursors' copies, the words
// they stand for and their numbering, capacity entries each (null when
// none). Every entry a search reads it writes first.
struct VktWorkArrays {
  TermCursor* work;
  PlanWord** words;
  int* map;
  size_t capacity;
};

// Frees the arrays; they become none.
void vktFreeWorkArrays(VktWorkArrays* a);

struct PartSearch {
  IndexPart* part;
  RankSetting* rank;  // or null
  int word_count;
  TermCursor* cursors;  // words, then one per operator
  PlanWord* words;
  int operator_count;
  const PlanOperator* operators;
  ResultSet* store;
  ResultSet* rs;
  PriorFilter* scope;  // or null
  int32_t* docs;
  int32_t* occs;
  SkippingCallback* skip;  // or null
  // The item boundary's file set, cleared for each part (the handle's
  // search frame); null: the loop allocates its own.
  FileSet* boundary_area = nullptr;
  // The working arrays, kept by the handle's search frame and grown to
  // the largest query's words and operators; null: the search allocates
  // its own.
  VktWorkArrays* work_area = nullptr;
};

// One part: the query tree, the loop, the cursors copied back. 0 or -1.
int vktSearchMain(PartSearch& ps, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_SEARCH_LOOPS_H_
