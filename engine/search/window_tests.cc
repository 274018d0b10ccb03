/*
 * Decides whether a hit lies in the delimiter segments or field its search term asks for, and
 * whether the children of a distance node occur together in one segment. Marker and field postings
 * are read through cursors that move forward, so hits should come in ascending order; only
 * distance cursors can be reopened to go back. vktWindowMatch tests single hits against the
 * segment cached in a shared DistanceCursor and has vktWindowAdvance locate another when the hit
 * falls outside it. vktEvalDistanceNode then works on the collected hits of a window, rewriting
 * their terms and the children's weights. The cursors must be opened before these tests and closed
 * afterwards.
 */
#include "engine/search/window_tests.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/alloc.h"
#include "engine/base/status.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"

namespace {

// Starting value for a minimum search: the first usable range replaces it. If there is none,
// practically every ordinal counts as too low.
constexpr int32_t kRangeLowStart = 0x7FFFFFFE;
constexpr uint16_t kDroppedTerm = 0xFFFF;

bool HasItems(const IndexPart* part) { return part->header.partition_length > 0; }

// Key under which a segment is cached: the item number if there is one, else the document number.
int32_t WindowId(const ItemWindow* w) { return w->item >= 0 ? w->item : w->doc; }

// Moves c to document d: 1 when d has positions (the cursor then stands on
// one not yet passed, or on the last one with pos_end 'Y' when they were
// all passed), 0 when d has none, -1 on failure. A cursor already on d
// keeps its place; one already beyond d answers 0.
int MoveToDoc(FileSet* fs, PostingCursor* c, int32_t d, ApiStatus* st) {
  if (c->current_doc == d) return 1;
  if (c->current_doc > d) return 0;
  if (vktPostingNextDoc(fs, c, d, st) != 0) return -1;
  if (c->current_doc != d) return 0;
  // Both count within one document, so they must be cleared before its first position is read.
  c->previous_pos = 0;
  c->pos_ordinal = 0;
  if (vktPostingNextPos(fs, c, 0, st) != 0) return -1;
  return c->pos_end == 'Y' ? 0 : 1;
}

// Moves c past p, one position at a time so that the position before the
// current one is known: 0 when the cursor stands above p, 1 when the
// positions ran out (the cursor keeps the last one and its ordinal), -1 on
// failure.
int StepPast(FileSet* fs, PostingCursor* c, int32_t p, ApiStatus* st) {
  // No further step is possible here, but the last position may still lie above p, so it is
  // compared before reporting that the positions ran out.
  if (c->pos_end == 'Y') return c->current_pos > p ? 0 : 1;
  while (c->current_pos <= p) {
    const int32_t before = c->current_pos;
    if (vktPostingNextPos(fs, c, 0, st) != 0) return -1;
    if (c->pos_end == 'Y') return 1;
    // Set only after a successful step, so that previous_pos and current_pos enclose p once the
    // loop ends.
    c->previous_pos = before;
  }
  return 0;
}

// Moves c to the first position at or after p (0, 1 ran out, -1).
int StepTo(FileSet* fs, PostingCursor* c, int32_t p, ApiStatus* st) {
  return StepPast(fs, c, p - 1, st);
}

// Reopens a distance cursor on its key (to locate a segment behind the one
// it describes).
int Rewind(DistanceCursor* dc, ApiStatus* st) {
  // Copied first, because the entry lives inside the cursor that is about to be reopened.
  KeyEntry e = dc->pc.entry;
  if (vktPostingCursorOpen(&dc->pc, &e, 0, st) != 0) return -1;
  dc->window_id = -1;
  dc->last_doc = -1;
  return 0;
}

void SetSegment(DistanceCursor* dc, int32_t id, int32_t ordinal, int32_t start, int32_t end) {
  dc->window_id = id;
  dc->ordinal = ordinal;
  dc->start = start;
  dc->end = end;
}

// Positions counted in the document: an index without items, or an index
// with items whose marker postings are kept per window (numbered kind,
// positions relative to the window).
int AdvanceInDocument(DistanceCursor* dc, int32_t doc, int32_t p, int32_t id, ApiStatus* st) {
  // With markers at 10 and 20, a hit at 12 stops the cursor on 20, its second position: segment 2,
  // [10, 20). A hit at 25 runs out on 20, giving segment 3 from 20 to the maximum. A hit at 5
  // stops on 10, and the missing previous position becomes 1: segment 1, [1, 10).
  const int r = MoveToDoc(dc->fs, &dc->pc, doc, st);
  if (r < 0) return -1;
  dc->last_doc = doc;
  if (r == 0) {
    SetSegment(dc, id, 1, 1, kVktSegmentEndMax);
    return 0;
  }
  const int ran = StepPast(dc->fs, &dc->pc, p, st);
  if (ran < 0) return -1;
  if (ran == 1) {
    SetSegment(dc, id, dc->pc.pos_ordinal + 1, dc->pc.current_pos, kVktSegmentEndMax);
  } else {
    const int32_t prev = dc->pc.previous_pos > 1 ? dc->pc.previous_pos : 1;
    SetSegment(dc, id, dc->pc.pos_ordinal, prev, dc->pc.current_pos);
  }
  return 0;
}

// Items with marker positions absolute in the document: ordinals count from
// the window's start.
int AdvanceInItem(DistanceCursor* dc, const Occurrence& hit, const ItemWindow* w, int32_t id,
                  ApiStatus* st) {
  // Absolute place of the window's relative position 1.
  const int32_t s = w->start + 1;
  // Must be read before last_doc is overwritten below.
  const bool fresh = dc->last_doc != w->doc;
  const int r = MoveToDoc(dc->fs, &dc->pc, w->doc, st);
  if (r < 0) return -1;
  dc->last_doc = w->doc;
  if (r == 0) {
    SetSegment(dc, id, 1, s, w->end);
    return 0;
  }
  int ran = 0;
  if (dc->pc.current_pos < s) {
    ran = StepTo(dc->fs, &dc->pc, s, st);
    if (ran < 0) return -1;
    // When no marker is left at or after the window's start the ordinal becomes 0, so that the + 1
    // further down yields segment 1.
    dc->pc.pos_ordinal = ran == 1 ? 0 : 1;
    dc->pc.previous_pos = 0;
  } else if (fresh || dc->pc.previous_pos < s) {
    dc->pc.pos_ordinal = 1;
  }
  // The ordinal now counts from the window; further steps add to it.
  if (ran == 0) {
    // Counted separately and written back after the loop. A step that runs out is not counted, so
    // the ordinal stays that of the last marker found.
    int32_t counted = dc->pc.pos_ordinal;
    while (dc->pc.current_pos <= hit.pos) {
      const int32_t before = dc->pc.current_pos;
      if (vktPostingNextPos(dc->fs, &dc->pc, 0, st) != 0) return -1;
      if (dc->pc.pos_end == 'Y') {
        ran = 1;
        break;
      }
      dc->pc.previous_pos = before;
      ++counted;
    }
    dc->pc.pos_ordinal = counted;
  }
  if (ran == 1) {
    SetSegment(dc, id, dc->pc.pos_ordinal + 1, dc->pc.current_pos, w->end);
  } else {
    // Neighbouring markers may belong to other windows, so the span is clipped to this one at both
    // ends.
    const int32_t start = dc->pc.previous_pos > s ? dc->pc.previous_pos : s;
    const int32_t end = dc->pc.current_pos < w->end ? dc->pc.current_pos : w->end;
    SetSegment(dc, id, dc->pc.pos_ordinal, start, end);
  }
  return 0;
}

void Resume(TermCursor* c, int32_t doc, int32_t pos) {
  c->resume_doc = doc;
  c->resume_pos = pos;
}

// Returns -1 for a term that is not a child, which is also how hits already marked with
// kDroppedTerm are passed over.
int ChildIndex(const QueryNode* node, uint16_t term) {
  for (int k = 0; k < node->kept; ++k) {
    if (node->kid_no[k] == term) return k;
  }
  return -1;
}

}  // namespace

// The ids are set to -1 after the zero fill so that no real window or document matches a new
// cursor. dlmno indexes the marker table unchecked; both callers here bound it first.
int vktOpenDistanceNode(IndexPart* part, DistanceCursor* dc, int dlmno, ApiStatus* st) {
  std::memset(dc, 0, sizeof *dc);
  dc->fs = &part->fs;
  dc->window_id = -1;
  dc->last_doc = -1;
  return vktPostingCursorOpen(&dc->pc, &part->header.markers[dlmno], 0, st);
}

// Releases what the cursor holds but not dc itself, which the caller frees. Closing reports into a
// scratch status, keeping the caller's earlier error intact.
void vktCloseDistanceNode(DistanceCursor* dc) {
  if (dc == nullptr) return;
  VktStatusSink scratch;
  vktPostingCursorClose(&dc->pc, scratch.get());
  vktPostingCursorFreeBuffer(&dc->pc);
}

int vktWindowAdvance(IndexPart* part, DistanceCursor* dc, const Occurrence& hit,
                     const ItemWindow* w, ApiStatus* st) {
  const int32_t id = WindowId(w);
  // Segments are located forward; a hit behind the described segment of
  // its window starts the walk again.
  if ((dc->window_id == id && hit.pos < dc->start) || (dc->last_doc > w->doc)) {
    if (Rewind(dc, st) != 0) return -1;
  }
  if (!HasItems(part)) return AdvanceInDocument(dc, hit.doc, hit.pos, id, st);
  // These postings are keyed by window id and hold relative positions, so the hit is made relative
  // and the segment shifted back. With a window start of 100, a hit at 112 becomes 12; markers at
  // 10 and 20 then give [110, 120). An open end becomes the window's end.
  if (dc->pc.entry.kind == kVktKeyNumbered) {
    if (AdvanceInDocument(dc, id, hit.pos - w->start, id, st) != 0) return -1;
    dc->start += w->start;
    dc->end = dc->end >= kVktSegmentEndMax ? w->end : dc->end + w->start;
    if (dc->end > w->end) dc->end = w->end;
    return 0;
  }
  return AdvanceInItem(dc, hit, w, id, st);
}

// After a failure the cursors opened so far remain in slots, where vktCloseDistanceCursors finds
// them.
int vktOpenDistanceCursors(IndexPart* part, TermCursor* cursors, DistanceCursor** slots,
                           int count, ApiStatus* st) {
  for (int i = 0; i < count; ++i) {
    TermCursor* c = &cursors[i];
    // A range_count of -1 passes this test: it has no ranges to scan but still needs a distance
    // cursor for the even-segment test in vktWindowMatch.
    if (c->range_count == 0) continue;
    c->range_low = kRangeLowStart;
    c->range_high = 1;
    // Ranges 3..5 and 8..9 give the bounds 3 and 9. The bounds only allow early rejection; the gap
    // between the ranges is left to vktWindowMatch. Ranges that end before they start are ignored.
    for (int32_t r = 0; r < c->range_count && c->ranges != nullptr; ++r) {
      const DelimRange& d = c->ranges[r];
      if (d.end < d.start) continue;
      if (d.start < c->range_low) c->range_low = d.start;
      if (d.end > c->range_high) c->range_high = d.end;
    }
    const int n = c->range_dlmno;
    // Terms with the same delimiter number share one cursor, and so its cached segment.
    if (n < 0 || n >= kVktDelimiterSlots || slots[n] != nullptr) continue;
    slots[n] = static_cast<DistanceCursor*>(vktZalloc(1, sizeof(DistanceCursor)));
    if (slots[n] == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrDistanceCursors);
      return -1;
    }
    if (vktOpenDistanceNode(part, slots[n], n, st) != 0) return -1;
  }
  return 0;
}

void vktCloseDistanceCursors(TermCursor*, int, DistanceCursor** slots) {
  for (int n = 0; n < kVktDelimiterSlots; ++n) {
    if (slots[n] == nullptr) continue;
    vktCloseDistanceNode(slots[n]);
    std::free(slots[n]);
    // Clearing the slot makes a second call harmless.
    slots[n] = nullptr;
  }
}

int vktOpenNumberCursors(IndexPart* part, TermCursor* cursors, int count, ApiStatus* st) {
  for (int i = 0; i < count; ++i) {
    TermCursor* c = &cursors[i];
    c->field_in_use = nullptr;
    if (c->field_no == 0) continue;
    // The shared pointer leads into an earlier element of cursors, so the array must stay in place
    // until vktCloseNumberCursors has run.
    for (int j = 0; j < i; ++j) {
      if (cursors[j].field_no == c->field_no && cursors[j].field_in_use != nullptr) {
        c->field_in_use = cursors[j].field_in_use;
        break;
      }
    }
    if (c->field_in_use != nullptr) continue;
    uint8_t key[kVktKeyHeadBytes];
    KeyEntry e{};
    int at = -1;
    // Read as unsigned, so a stored -1 means field 65535 rather than a negative number.
    const int number = static_cast<uint16_t>(c->field_no);
    if (vktLookupNumberKey(number, key, part, &e, &at, st) != 0) return -1;
    std::memset(&c->field_cursor, 0, sizeof c->field_cursor);
    // The entry counts only if it is of the numbered kind and its key head equals the one looked
    // for.
    if (at < 0 || e.kind != kVktKeyNumbered || std::memcmp(e.key, key, kVktKeyHeadBytes) != 0) {
      // No document holds the field: the term cannot match.
      c->end = 'Y';
      std::memset(&c->hit, 0, sizeof c->hit);
      c->hit.doc = kVktDocEnd;
      continue;
    }
    if (vktPostingCursorOpen(&c->field_cursor, &e, 0, st) != 0) return -1;
    c->field_in_use = &c->field_cursor;
  }
  return 0;
}

void vktCloseNumberCursors(TermCursor* cursors, int count) {
  for (int i = 0; i < count; ++i) {
    TermCursor* c = &cursors[i];
    // Only the cursor that owns the field postings closes them; those that share them just drop
    // the pointer.
    if (c->field_in_use == &c->field_cursor) {
      VktScratchStatus scratch;
      vktPostingCursorClose(&c->field_cursor, scratch.get());
      vktPostingCursorFreeBuffer(&c->field_cursor);
    }
    c->field_in_use = nullptr;
  }
}

// Moves fc past the hit's start and looks at the boundary reached. For a field from 10 to 20 and a
// hit at 12 of length 3, the cursor stands on 20 with the even ordinal 2, and 20 >= 15 accepts. An
// odd ordinal means the next boundary is a field start, so the hit lies outside. The cursor does
// not go back for an earlier hit.
int vktFieldMatch(IndexPart* part, PostingCursor* fc, const Occurrence& hit, const ItemWindow* w,
                  ApiStatus* st) {
  FileSet* fs = &part->fs;
  if (HasItems(part) && fc->entry.kind != kVktKeyNumbered) {
    // Field positions absolute in the document, counted from the window.
    const int r = MoveToDoc(fs, fc, w->doc, st);
    if (r < 0) return kVktWindowError;
    if (r == 0) return kVktWindowReject;
    if (fc->current_pos < w->start) {
      const int ran = StepTo(fs, fc, w->start, st);
      if (ran < 0) return kVktWindowError;
      if (ran == 1) return kVktWindowReject;
      // Start and end alternate from the window's first boundary, so the count restarts there to
      // keep the even test valid.
      fc->pos_ordinal = 1;
    }
    if (hit.pos >= fc->current_pos) {
      const int ran = StepPast(fs, fc, hit.pos, st);
      if (ran < 0) return kVktWindowError;
      if (ran == 1) return kVktWindowReject;
    }
    if (fc->current_pos >= w->end) return kVktWindowReject;
    const bool inside = fc->pos_ordinal % 2 == 0 && hit.pos >= fc->previous_pos &&
                        fc->current_pos >= hit.pos + hit.len;
    return inside ? kVktWindowAccept : kVktWindowReject;
  }
  int32_t doc = hit.doc;
  int32_t start = hit.pos;
  // Numbered postings of an index with items are kept per window with relative positions; without
  // items, document and position are used unchanged.
  if (HasItems(part)) {
    doc = WindowId(w);
    start = hit.pos - w->start;
  }
  const int r = MoveToDoc(fs, fc, doc, st);
  if (r < 0) return kVktWindowError;
  if (r == 0) return kVktWindowReject;
  // Behind the last boundary no later hit of this window can be in the field, hence the answer to
  // leave it.
  if (fc->pos_end == 'Y' && fc->current_pos <= start) return kVktWindowLeave;
  if (start >= fc->current_pos) {
    const int ran = StepPast(fs, fc, start, st);
    if (ran < 0) return kVktWindowError;
    if (ran == 1) return kVktWindowLeave;
  }
  if (fc->current_pos >= start + hit.len) {
    const bool inside = fc->pos_ordinal % 2 == 0 && start >= fc->previous_pos;
    return inside ? kVktWindowAccept : kVktWindowReject;
  }
  return kVktWindowLeave;
}

int vktWindowMatch(IndexPart* part, TermCursor* c, DistanceCursor** slots, const ItemWindow* w,
                   ApiStatus* st) {
  const Occurrence& h = c->hit;
  const bool extended = c->ext[0] != 0 || c->ext[1] != 0;
  // A field number takes precedence: such a term is judged by its field alone and its ranges are
  // not looked at.
  if (c->field_no != 0) {
    if (extended || h.len == 0 || c->field_in_use == nullptr) return kVktWindowReject;
    return vktFieldMatch(part, c->field_in_use, h, w, st);
  }
  if (c->range_count == 0) return kVktWindowAccept;
  if (extended || h.len == 0) return kVktWindowReject;
  DistanceCursor* dc = slots[c->range_dlmno];
  if (dc == nullptr) return kVktWindowReject;
  // Consecutive hits often fall into the same segment, so the cursor moves only when the cached
  // one does not cover this hit.
  if (dc->window_id != WindowId(w) || h.pos < dc->start || h.pos >= dc->end) {
    if (vktWindowAdvance(part, dc, h, w, st) != 0) return kVktWindowError;
  }
  const bool inside = h.pos + h.len <= dc->end;
  // Without a range list the even segments count, those between the first and second marker, the
  // third and fourth, and so on.
  if (c->range_count == -1) {
    if (dc->ordinal % 2 == 0 && inside) return kVktWindowAccept;
    Resume(c, h.doc, dc->end);
    return kVktWindowReject;
  }
  // Too early: with a low bound of 3 and a hit in segment 2, nothing before the end of this
  // segment can match, so the search resumes there.
  if (dc->ordinal < c->range_low) {
    Resume(c, h.doc, dc->end);
    return kVktWindowReject;
  }
  // Ordinals only grow within a window, so the rest of it is skipped: to the window's end with
  // items, else to the next document.
  if (dc->ordinal > c->range_high) {
    if (HasItems(part)) {
      Resume(c, h.doc, w->end);
    } else {
      Resume(c, h.doc + 1, 1);
    }
    return kVktWindowReject;
  }
  bool contained = false;
  for (int32_t r = 0; r < c->range_count; ++r) {
    const DelimRange& d = c->ranges[r];
    if (d.start <= dc->ordinal && dc->ordinal <= d.end) {
      contained = true;
      if (inside) return kVktWindowAccept;
    }
  }
  // If the segment is wanted but the hit crosses its end, the resume point is left alone, since
  // another hit in the same segment may still fit.
  if (!contained) Resume(c, h.doc, dc->end);
  return kVktWindowReject;
}

int vktOpenDistanceNodes(QueryNode* nodes, int count, IndexPart* part, ApiStatus* st) {
  for (int i = 0; i < count; ++i) {
    QueryNode& n = nodes[i];
    if (n.kind != kOpAndUnit || n.distance != nullptr) continue;
    n.distance = static_cast<DistanceCursor*>(vktZalloc(1, sizeof(DistanceCursor)));
    if (n.distance == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrDistanceCursors);
      return -1;
    }
    // A delimiter number outside 0..32 falls back to marker key 0.
    const int dlm = n.dlmno >= 0 && n.dlmno < kVktDelimiterSlots ? n.dlmno : 0;
    if (vktOpenDistanceNode(part, n.distance, dlm, st) != 0) return -1;
  }
  return 0;
}

void vktReleaseDistanceNodes(QueryNode* nodes, int count) {
  for (int i = 0; i < count; ++i) {
    if (nodes[i].distance == nullptr) continue;
    vktCloseDistanceNode(nodes[i].distance);
    std::free(nodes[i].distance);
    nodes[i].distance = nullptr;
  }
}

// Walks the hits segment by segment and rebuilds the children's tf from qualifying segments. Hits
// must be ordered by position, as a segment's hits are taken as one run. A strict node needs every
// child in one segment; a fuzzy one accepts part of them at reduced weight.
int vktEvalDistanceNode(QueryNode* node, Occurrence* hits, int32_t hit_count, TermCursor* cursors,
                        IndexPart* part, const ItemWindow* w, bool* drop, ApiStatus* st) {
  node->max_together = 0;
  if (w->flags != 0 || node->distance == nullptr) return 0;
  const int m = node->kept;
  const bool fuzzy = node->unit == kUnitFuzzy;
  int present = 0;
  for (int k = 0; k < m; ++k) {
    TermCursor* kid = node->kids[k];
    if (kid->tf != 0 && kid->ext[1] == 0) ++present;
    // The sum over the whole window has served its purpose as a presence test; from here on only
    // segment weights are added.
    kid->tf = 0;
  }
  // A child without hits rules out a complete segment, so a strict node ends before any posting is
  // read.
  if (!fuzzy && present < m) {
    if (present > 0) *drop = true;
    return 0;
  }
  if (fuzzy && present == 0) return 0;
  bool seen[64];
  // The stack array serves up to 64 children; above that the flags come from the heap and are
  // freed after the loop.
  bool* seen_kids = m <= 64 ? seen : static_cast<bool*>(std::calloc(static_cast<size_t>(m), 1));
  if (seen_kids == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrDistanceCursors);
    return -1;
  }
  int rc = 0;
  DistanceCursor* dc = node->distance;
  int32_t i = 0;
  while (i < hit_count) {
    const Occurrence& h = hits[i];
    const int k0 = h.len > 0 ? ChildIndex(node, h.term) : -1;
    if (k0 < 0 || cursors[h.term].ext[1] != 0) {
      ++i;
      continue;
    }
    // The stored hits are relative to the window while vktWindowAdvance expects absolute
    // positions, so a shifted copy is passed.
    Occurrence at = h;
    at.doc = w->doc;
    at.pos = w->start + h.pos;
    if (vktWindowAdvance(part, dc, at, w, st) != 0) {
      rc = -1;
      break;
    }
    if (at.pos + h.len > dc->end) {
      ++i;
      continue;
    }
    for (int k = 0; k < m; ++k) {
      node->kids[k]->seg_weight = 0;
      seen_kids[k] = false;
    }
    int together = 0;
    int32_t j = i;
    for (; j < hit_count; ++j) {
      Occurrence& hj = hits[j];
      const int32_t s = w->start + hj.pos;
      if (s + hj.len > dc->end) break;
      if (s < dc->start || hj.len == 0) continue;
      const int k = ChildIndex(node, hj.term);
      if (k < 0) continue;
      node->kids[k]->seg_weight += hj.weight;
      // The hit now carries the node's own number instead of the child's; the marking loop below
      // recognises this segment's hits by it.
      hj.term = static_cast<uint16_t>(node->own_no);
      if (!seen_kids[k]) {
        seen_kids[k] = true;
        ++together;
      }
    }
    if (fuzzy) {
      for (int k = 0; k < m; ++k) {
        // With 3 of 4 children present, a child whose hits weigh 2.0 in this segment adds 2.0 * 3
        // / 4 = 1.5.
        node->kids[k]->tf += node->kids[k]->seg_weight * static_cast<float>(together) / static_cast<float>(m);
      }
    } else if (together == m) {
      for (int k = 0; k < m; ++k) node->kids[k]->tf += node->kids[k]->seg_weight;
    } else {
      // An incomplete segment adds no weight, and only the hits renamed above are marked; others
      // between i and j keep their term.
      for (int32_t x = i; x < j; ++x) {
        if (hits[x].term == node->own_no) hits[x].term = kDroppedTerm;
      }
      *drop = true;
    }
    if (together > node->max_together) node->max_together = together;
    // Continues with the first hit beyond this segment; i + 1 guarantees progress in any case.
    i = j > i ? j : i + 1;
  }
  if (seen_kids != seen) std::free(seen_kids);
  if (rc != 0) return -1;
  if (fuzzy) return 1;
  // One complete segment is enough, even if hits of other segments were marked for dropping.
  return node->max_together == m ? 1 : 0;
}
