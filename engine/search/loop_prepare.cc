/*
 * Readies term cursors for the loop over one index part and turns hits given by item number into
 * hits given by document. Opening resets the cursors and attaches a boundary cursor to those that
 * need mapping; each mapping call then steps that cursor forward to the hit's item, and closing
 * releases it. The state of the walk lives inside the boundary cursor, so a call goes on where the
 * last one stopped. Hits must therefore come in ascending item order to be placed exactly, because
 * the walk never turns back.
 */
#include "engine/search/loop_prepare.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"

namespace {

constexpr int kErrItemCursor = 276;

// The running item count, the counted item's document and the state of
// the boundary ahead live in the cursor's spare counters.
// The counted item's start position is kept in previous_pos.
int32_t& ItemCount(PostingCursor* c) { return c->aux_counters[0]; }
int32_t& ItemDoc(PostingCursor* c) { return c->aux_counters[1]; }
int32_t& Ahead(PostingCursor* c) { return c->aux_count; }
// The first mapping call relies on finding 0 here, which fits the calloc of the cursor.
constexpr int32_t kNotStarted = 0;
constexpr int32_t kAheadValid = 1;
constexpr int32_t kAheadEnded = 2;

// Steps the boundary cursor to its next position, across documents. 1
// stepped, 0 at the end of the postings, -1 failure.
int NextBoundary(FileSet* fs, PostingCursor* c, ApiStatus* st) {
  if (c->current_doc >= 0 && c->doc_end != 'Y') {
    if (vktPostingNextPos(fs, c, 0, st) != 0) return -1;
    if (c->pos_end != 'Y') return 1;
  }
  // Loops because a document may yield no position; such documents are passed over.
  for (;;) {
    const int32_t next = c->current_doc < 0 ? 0 : c->current_doc + 1;
    if (vktPostingNextDoc(fs, c, next, st) != 0) return -1;
    if (c->doc_end == 'Y') return 0;
    if (vktPostingNextPos(fs, c, 0, st) != 0) return -1;
    if (c->pos_end != 'Y') return 1;
  }
}

}  // namespace

int vktOpenSpilledHits(TermCursor* cursors, int count, ResultSet*, IndexPart* part,
                       ApiStatus* st) {
  const bool items = part != nullptr && part->header.partition_length > 0;
  for (int i = 0; i < count; ++i) {
    TermCursor* c = &cursors[i];
    std::memset(&c->hit, 0, sizeof c->hit);
    c->hit.doc = -1;
    c->end = 'N';
    c->ext[0] = 0;
    c->ext[1] = 0;
    c->item_cursor = nullptr;
    if (!items || c->kind != kWordBackref) continue;
    c->item_cursor = static_cast<PostingCursor*>(std::calloc(1, sizeof(PostingCursor)));
    if (c->item_cursor == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kErrItemCursor);
      return -1;
    }
    if (vktPostingCursorOpen(c->item_cursor, &part->header.markers[kVktItemBoundaryMarker], 0,
                             st) != 0) {
      // The cursor stays in item_cursor, where vktCloseSpilledHits finds and frees it.
      return -1;
    }
  }
  return 0;
}

void vktCloseSpilledHits(TermCursor* cursors, int count, ResultSet*) {
  for (int i = 0; i < count; ++i) {
    TermCursor* c = &cursors[i];
    if (c->item_cursor == nullptr) continue;
    VktStatusSink scratch;
    vktPostingCursorClose(c->item_cursor, scratch.get());
    vktPostingCursorFreeBuffer(c->item_cursor);
    std::free(c->item_cursor);
    c->item_cursor = nullptr;
  }
}

int vktMapItemWindow(TermCursor* c, IndexPart* part, ApiStatus* st) {
  PostingCursor* ic = c->item_cursor;
  const int32_t item = c->raw.doc;
  const int32_t rel = c->raw.pos;
  // Without a boundary cursor this copy is the final answer.
  c->hit = c->raw;
  c->ext[0] = 0;
  c->ext[1] = 0;
  if (ic == nullptr) return 0;
  FileSet* fs = &part->fs;
  // The cursor runs one boundary ahead of the item it counted, so that the
  // item's end is known.
  if (Ahead(ic) == kNotStarted) {
    const int r = NextBoundary(fs, ic, st);
    if (r < 0) return -1;
    Ahead(ic) = r == 1 ? kAheadValid : kAheadEnded;
  }
  while (ItemCount(ic) < item) {
    if (Ahead(ic) == kAheadEnded) {
      c->hit.doc = ItemDoc(ic) + 1;
      c->hit.pos = 1;
      c->ext[0] = item + 1;
      c->ext[1] = rel;
      return 0;
    }
    // Saved before the step below moves the cursor on to the following boundary.
    ItemDoc(ic) = ic->current_doc;
    ic->previous_pos = ic->current_pos;
    ++ItemCount(ic);
    const int r = NextBoundary(fs, ic, st);
    if (r < 0) return -1;
    Ahead(ic) = r == 1 ? kAheadValid : kAheadEnded;
  }
  c->hit.doc = ItemDoc(ic);
  // The walk has already passed this item, so the hit is only marked as not placed. A repeated
  // item number still matches and is mapped normally.
  if (ItemCount(ic) != item) {
    c->hit.pos = ic->previous_pos;
    c->ext[0] = item + 1;
    c->ext[1] = rel;
    return 0;
  }
  int64_t pos = static_cast<int64_t>(ic->previous_pos) + rel;
  // A position at or past the next item's start is pulled back to it. With starts 100 and 150, rel
  // 10 gives 110, while rel 60 gives 160, so the hit moves to 150 and ext[1] becomes 11.
  if (Ahead(ic) == kAheadValid && ic->current_doc == ItemDoc(ic) && pos >= ic->current_pos) {
    c->ext[1] = static_cast<int32_t>(pos - ic->current_pos + 1);
    pos = ic->current_pos;
  }
  c->hit.pos = static_cast<int32_t>(pos);
  return 0;
}
