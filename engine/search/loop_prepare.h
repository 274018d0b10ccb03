// Preparing the term cursors for a part's loop, and the item mapping of
// hits taken from an earlier result over an index with items.
//
// An earlier result names its hits by window identifier (a global item
// number when the index has items) and a position relative to that item.
// The item-boundary marker's postings list, document by document, the
// start of every item; their running count numbers the items. Mapping
// walks them forward to the hit's item and turns the hit into (document,
// item start + relative position). What cannot be placed exactly keeps the
// item number + 1 and the relative position in the window-extension words,
// which make the range and field tests reject the hit and distance nodes
// not match in its window. This engine writes no item boundaries (the
// header's partition length is 0), so the mapping never runs on its own
// indexes.
//
// Errcodes: 11/276 an item-boundary cursor.
#ifndef VKT_ENGINE_SEARCH_LOOP_PREPARE_H_
#define VKT_ENGINE_SEARCH_LOOP_PREPARE_H_

#include "engine/search/term_cursor.h"
#include "engine/storage/part_reader.h"
#include "vkt4base.h"

// Every cursor: current hit zero with document -1, end 'N', extension words
// 0; a 'B' cursor over an index with items gets its item-boundary cursor.
// 0 or -1.
int vktOpenSpilledHits(TermCursor* cursors, int count, ResultSet* store, IndexPart* part,
                       ApiStatus* st);
void vktCloseSpilledHits(TermCursor* cursors, int count, ResultSet* store);

// Maps the cursor's raw hit to the item's positions (into c->hit). 0 or -1.
int vktMapItemWindow(TermCursor* c, IndexPart* part, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_LOOP_PREPARE_H_
