/*
 * Merges the posting cursors of several index keys, such as the variants of one n-gram, into one
 * forward stream of documents and positions. A set is filled from a word's variant table or from a
 * hit list; left-out keys are split off and the rest sorted through an index array, order. That
 * array is the shared state: its first head entries stand on the current document and those up to
 * active still have documents. Callers move to a document, ask for its first position, then for
 * later ones. Moved cursors form a prefix of the order, merged back at once for documents and
 * lazily for positions.
 */
#include "engine/search/match/cursor_set.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/search/match/match_util.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/alloc.h"
#include "engine/base/status.h"
#include "engine/base/util.h"

namespace {

constexpr int32_t kFullStrength = 100;

// Without a table the word has only its own units. The stored count is clamped to the alternatives
// an entry has room for, so a negative or oversized count cannot lead the enumeration outside the
// entry.
int32_t VariantCount(const uint8_t* table, int unit) {
  if (table == nullptr) return 0;
  int32_t count;
  std::memcpy(&count, table + unit * kVariantEntrySize, sizeof count);
  return count < 0 ? 0 : std::min<int32_t>(count, kVariantAltCount);
}

// An entry is a 4-byte count followed by fixed-size alternatives, and alt counts from 0. The table
// must not be null; VariantCount gives 0 for a null one, so there is no alternative to ask for.
const uint8_t* VariantAlt(const uint8_t* table, int unit, int alt) {
  return table + unit * kVariantEntrySize + 4 + alt * kVariantAltSize;
}

int32_t AltStrength(const uint8_t* alt) {
  uint16_t s;
  std::memcpy(&s, alt + kVariantUnitBytes, sizeof s);
  return s;
}

bool LeftOut(const SetCursor& c) { return c.pc.entry.storage_kind == kVktStoreLeftOut; }

bool Exhausted(const SetCursor& c) { return c.pc.doc_end == 'Y'; }

// The set's document fields from the head of the order: the head count,
// the best strength and the largest unit count of the cursors on it.
void TakeHead(CursorSet* s) {
  s->head = 0;
  s->best_strength = 0;
  s->max_units = 0;
  if (s->active == 0 || Exhausted(s->cursors[s->order[0]])) {
    s->docs_end = 'Y';
    s->doc = kVktCursorDocEnd;
    return;
  }
  s->doc = s->cursors[s->order[0]].pc.current_doc;
  // Relies on the order being sorted by document: 4, 4, 9 give head 2, and the cursor on 9 waits
  // until a skip brings the set there.
  while (s->head < s->active) {
    const SetCursor& c = s->cursors[s->order[s->head]];
    if (c.pc.current_doc != s->doc) break;
    s->best_strength = std::max(s->best_strength, c.strength);
    s->max_units = std::max(s->max_units, c.units);
    ++s->head;
  }
  // Provisional: vktCursorSetFirstPos replaces it with the cursor that has the smallest position.
  s->cur = s->order[0];
}

// Closes cursors [from, to) of the order (those that left the active
// part); their failures reach st only when it holds none.
void CloseLeft(CursorSet* s, int32_t from, int32_t to, ApiStatus* st) {
  for (int32_t i = from; i < to; ++i) vktClosePieceCursor(&s->cursors[s->order[i]].pc, st);
}

// An ended cursor reports the end value, so its stale position takes no part in sorting or
// comparing.
int32_t CursorPos(const SetCursor& c) {
  return c.pc.pos_end == 'Y' ? kVktSetPosEnd : c.pc.current_pos;
}

// Moves one head cursor to its first position >= target (when behind).
int StepPos(SetCursor* c, int32_t target, IndexPart* part, ApiStatus* st) {
  if (c->pc.pos_end == 'Y') return 0;
  if (c->pc.current_pos >= target) return 0;
  return vktPostingNextPos(&part->fs, &c->pc, target, st);
}

// Merges the stepped prefix of the head back into position order; the
// entries whose positions ran out leave the head (they stay on the
// document, behind it).
void RestoreHeadByPos(CursorSet* s) {
  const int32_t k = s->stepped;
  const int32_t h = s->head;
  int32_t* order = s->order;
  // The second half of the order buffer, which is why that has 2 x kept entries. Live entries grow
  // from its start and exhausted ones from h - 1 down; together they number at most h, so they
  // cannot meet.
  int32_t* scratch = s->order + s->kept;
  int32_t live = 0, gone = 0;
  // The unstepped entries are in position order already.
  for (int32_t i = k; i < h; ++i) scratch[live++] = order[i];
  // The exhausted ones fill the scratch area from the head's end down.
  for (int32_t i = 0; i < k; ++i) {
    const int32_t e = order[i];
    const SetCursor& c = s->cursors[e];
    if (c.pc.pos_end == 'Y') {
      scratch[h - 1 - gone++] = e;
      continue;
    }
    // Before the first entry that is not smaller (binary search).
    int32_t lo = 0, hi = live;
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      const SetCursor& m = s->cursors[scratch[mid]];
      // Equal positions are ordered by cursor index, as in vktSortCursorsByPos, so the live
      // entries end up as a full sort would leave them.
      if (m.pc.current_pos < c.pc.current_pos ||
          (m.pc.current_pos == c.pc.current_pos && scratch[mid] < e)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    std::memmove(scratch + lo + 1, scratch + lo, static_cast<size_t>(live - lo) * sizeof(int32_t));
    scratch[lo] = e;
    ++live;
  }
  std::memcpy(order, scratch, static_cast<size_t>(h) * sizeof(int32_t));
  // The exhausted entries are still on the same document, so leaving them just behind the head
  // keeps the document order that the next skip depends on.
  s->head = live;
  s->stepped = 0;
}

void CloseAll(CursorSet* s, ApiStatus* st) {
  // The kept cursors are copies whose state has moved on since SplitLeftOut made them. They are
  // written back through map so that the closing loop below sees their latest state.
  if (s->all != nullptr && s->cursors != nullptr && s->cursors != s->all && s->map != nullptr) {
    for (int32_t i = 0; i < s->kept; ++i) s->all[s->map[i]] = s->cursors[i];
  }
  SetCursor* list = s->all != nullptr ? s->all : s->cursors;
  const int32_t n = s->all != nullptr ? s->all_count : s->kept;
  for (int32_t i = 0; list != nullptr && i < n; ++i) vktClosePieceCursor(&list[i].pc, st);
  const VktSetArrays* lent = s->lent;
  // Lent arrays belong to their owner and are only let go of here. The first test keeps an array
  // that serves as both lists from being freed twice.
  if (s->cursors != s->all && (lent == nullptr || s->cursors != lent->kept)) std::free(s->cursors);
  if (lent == nullptr || s->all != lent->all) std::free(s->all);
  std::free(s->map);
  s->cursors = nullptr;
  s->all = nullptr;
  s->map = nullptr;
  s->kept = s->active = s->all_count = 0;
  vktCursorSetFree(s, 1);
}

// Splits the opened cursors of s->all: left-out keys stay out (bit 0x02,
// their largest unit count); the kept ones get their own array and the
// map. 0 or -1 (11/errcode).
int SplitLeftOut(CursorSet* s, int errcode, ApiStatus* st) {
  int32_t kept = 0;
  for (int32_t i = 0; i < s->all_count; ++i) {
    if (LeftOut(s->all[i])) {
      st->retrieve_status |= 0x02;
      s->left_out_units = std::max(s->left_out_units, s->all[i].units);
    } else {
      ++kept;
    }
  }
  // Tells a set whose keys were all left out from one that found no key at all; both end with kept
  // 0.
  if (s->all_count > 0 && kept == 0) s->all_left_out = 'Y';
  s->kept = 0;
  if (kept == 0) return 0;
  VktSetArrays* lent = s->lent;
  if (lent != nullptr) {
    // Every entry is copied in below: the array need not be cleared.
    if (lent->kept_cap < kept) {
      // The old contents are not needed, so nothing is copied over. A failed allocation records
      // capacity 0, which makes the next set try again.
      std::free(lent->kept);
      lent->kept = static_cast<SetCursor*>(std::malloc(static_cast<size_t>(kept) * sizeof(SetCursor)));
      lent->kept_cap = lent->kept != nullptr ? kept : 0;
    }
    s->cursors = lent->kept;
  } else {
    s->cursors = static_cast<SetCursor*>(vktZalloc(static_cast<size_t>(kept), sizeof(SetCursor)));
  }
  s->map = static_cast<int32_t*>(vktZalloc(static_cast<size_t>(kept), sizeof(int32_t)));
  if (s->cursors == nullptr || s->map == nullptr) {
    if (lent == nullptr) std::free(s->cursors);
    std::free(s->map);
    s->cursors = nullptr;
    s->map = nullptr;
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    return -1;
  }
  for (int32_t i = 0; i < s->all_count; ++i) {
    if (LeftOut(s->all[i])) continue;
    // map[k] is the slot of all that kept cursor k came from: with slots 0 to 3 and slot 1 left
    // out, map is 0, 2, 3.
    s->map[s->kept] = i;
    s->cursors[s->kept++] = s->all[i];
  }
  return 0;
}

// Grows s->all by one slot when full. 0 or -1.
int ReserveMember(CursorSet* s, int32_t* capacity, int errcode, ApiStatus* st) {
  VktSetArrays* lent = s->lent;
  if (lent != nullptr) {
    // The owner's array, grown in place; every member is cleared as it is
    // added (vktCursorSetAddMember).
    if (s->all == nullptr) {
      s->all = lent->all;
      *capacity = lent->all != nullptr ? lent->all_cap : 0;
    }
    if (s->all_count < *capacity) return 0;
    const int32_t cap = *capacity > 0 ? *capacity * 2 : 16;
    void* p = std::realloc(lent->all, static_cast<size_t>(cap) * sizeof(SetCursor));
    if (p == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, errcode);
      return -1;
    }
    // realloc may move the array, so owner and set must both take the new address. A SetCursor
    // pointer obtained before a member is added must not be used afterwards.
    lent->all = s->all = static_cast<SetCursor*>(p);
    lent->all_cap = *capacity = cap;
    return 0;
  }
  if (s->all_count < *capacity) return 0;
  const int32_t cap = *capacity > 0 ? *capacity * 2 : 16;
  void* p = std::realloc(s->all, static_cast<size_t>(cap) * sizeof(SetCursor));
  if (p == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    return -1;
  }
  s->all = static_cast<SetCursor*>(p);
  std::memset(s->all + *capacity, 0, static_cast<size_t>(cap - *capacity) * sizeof(SetCursor));
  *capacity = cap;
  return 0;
}

}  // namespace

// Ties go to the lower index, so the result does not depend on how the sort treats equal
// documents. vktRestoreCursorOrder must compare in the same way.
int vktSortCursorsByDoc(const SetCursor* cursors, int32_t* order, int32_t count, ApiStatus* st) {
  if (vktQuickSortBy(order, count, [cursors](int32_t a, int32_t b) {
        const int32_t da = cursors[a].pc.current_doc, db = cursors[b].pc.current_doc;
        return da != db ? da < db : a < b;
      }) != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}

int vktSortCursorsByPos(const SetCursor* cursors, int32_t* order, int32_t count, ApiStatus* st) {
  if (vktQuickSortBy(order, count, [cursors](int32_t a, int32_t b) {
        const int32_t pa = CursorPos(cursors[a]), pb = CursorPos(cursors[b]);
        return pa != pb ? pa < pb : a < b;
      }) != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}

// Puts the order right after its first stepped entries have moved forward, without sorting the
// rest again. On return active no longer counts the exhausted cursors, which stand behind it.
// Example: two moved entries are now at documents 12 and 9, and those behind them at 10 and 15.
// The 9 is taken first and keeps its slot; then 12 passes 9 and 10, giving 9, 10, 12, 15.
void vktRestoreCursorOrder(int32_t* active, int32_t stepped, int32_t* order,
                           const SetCursor* cursors) {
  auto before = [cursors](int32_t a, int32_t b) {
    const int32_t da = cursors[a].pc.current_doc, db = cursors[b].pc.current_doc;
    return da != db ? da < db : a < b;
  };
  int32_t n = *active;
  if (stepped > n) stepped = n;
  // Take the stepped entries from the front one by one and re-insert them
  // among the entries behind them; an exhausted one goes to the very end.
  int32_t front = stepped;  // order[front..n) is ordered
  int32_t end = n;          // order[end..*active) holds exhausted cursors
  for (int32_t k = stepped - 1; k >= 0; --k) {
    const int32_t e = order[k];
    if (cursors[e].pc.doc_end == 'Y') {
      // Shift the ordered part down over the slot and put e behind it.
      std::memmove(order + k, order + k + 1, static_cast<size_t>(end - k - 1) * sizeof(int32_t));
      order[end - 1] = e;
      // Lowering end keeps later insertions from searching among the exhausted cursors.
      --end;
      --front;
      continue;
    }
    // front equals k + 1 here, so order[k] is the slot that e gives up and the shifts below fill.
    int32_t lo = front, hi = end;
    const int32_t remaining = k + 1;
    if (remaining <= 15) {
      // Shifted while searched: the usual move is by an entry or two, too
      // short for a copy call.
      while (lo < hi && before(order[lo], e)) {
        order[lo - 1] = order[lo];
        ++lo;
      }
      order[lo - 1] = e;
      --front;
      continue;
    }
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      if (before(order[mid], e)) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    // e goes just before order[lo]: shift order[k+1..lo) down by one.
    std::memmove(order + k, order + k + 1, static_cast<size_t>(lo - k - 1) * sizeof(int32_t));
    order[lo - 1] = e;
    --front;
  }
  *active = end;
}

// With free_order 0 only extra is released and the order stays usable. A buffer passed in by the
// caller is not marked in own_order, so the set forgets it without freeing it.
void vktCursorSetFree(CursorSet* set, int free_order) {
  if (free_order != 0 && set->own_order == 'Y') std::free(set->order);
  if (free_order != 0) {
    set->order = nullptr;
    set->own_order = 0;
  }
  std::free(set->extra);
  set->extra = nullptr;
}

// Puts each kept cursor on its first document and builds the order. A given order_buf needs room
// for 2 x kept entries, since the second half is scratch space, and must live as long as the set
// uses it. After a failure the caller has to close the set.
int vktCursorSetOpen(CursorSet* set, IndexPart* part, int32_t* order_buf, ApiStatus* st) {
  // Position 0 means that the document's positions have not been read yet; vktCursorSetStandsAt
  // tests for it.
  set->pos = 0;
  set->pos_end = 'N';
  set->stepped = 0;
  set->head = 0;
  if (set->kept == 0) {
    set->docs_end = 'Y';
    set->doc = kVktCursorDocEnd;
    return 0;
  }
  set->docs_end = 'N';
  for (int32_t i = 0; i < set->kept; ++i) {
    if (vktPostingNextDoc(&part->fs, &set->cursors[i].pc, 0, st) != 0) return -1;
  }
  if (order_buf != nullptr) {
    set->order = order_buf;
  } else {
    set->order = static_cast<int32_t*>(
        std::malloc(2 * static_cast<size_t>(set->kept) * sizeof(int32_t)));
    if (set->order == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrSetOrder);
      return -1;
    }
    set->own_order = 'Y';
  }
  for (int32_t i = 0; i < set->kept; ++i) set->order[i] = i;
  if (vktSortCursorsByDoc(set->cursors, set->order, set->kept, st) != 0) return -1;
  // The trim below looks only at the tail and stops at the first live cursor, so it depends on
  // exhausted cursors sorting last.
  set->active = set->kept;
  while (set->active > 0 && Exhausted(set->cursors[set->order[set->active - 1]])) --set->active;
  TakeHead(set);
  return 0;
}

// Moves the set to its first document at or after target. A target at or before the current
// document moves no cursor but still resets the position, so vktCursorSetFirstPos has to come next
// in either case.
int vktCursorSetSkipDoc(CursorSet* set, int32_t target, IndexPart* part, ApiStatus* st) {
  set->pos = 0;
  set->pos_end = 'N';
  set->stepped = 0;
  if (set->docs_end == 'Y') return 0;
  if (set->kept == 1) {
    SetCursor* c = &set->cursors[0];
    if (c->pc.current_doc < target &&
        vktPostingNextDoc(&part->fs, &c->pc, target, st) != 0) {
      return -1;
    }
    set->active = Exhausted(*c) ? 0 : 1;
    TakeHead(set);
    return 0;
  }
  int32_t moved = 0;
  while (moved < set->active) {
    SetCursor* c = &set->cursors[set->order[moved]];
    // The active part is sorted by document, so the first cursor at or past the target ends the
    // loop: with documents 3, 3, 8, 11 and target 7 only the first two move.
    if (c->pc.current_doc >= target) break;
    if (vktPostingNextDoc(&part->fs, &c->pc, target, st) != 0) return -1;
    ++moved;
  }
  const int32_t before = set->active;
  vktRestoreCursorOrder(&set->active, moved, set->order, set->cursors);
  CloseLeft(set, set->active, before, st);
  TakeHead(set);
  // CloseLeft returns nothing, so a failed close shows only in the status.
  return vktStatusFailed(st) ? -1 : 0;
}

// Enters the current document: each head cursor goes to its first position at or after target, and
// those that have one are sorted by it. vktCursorSetNextPos relies on that order, so this must run
// first after each move to a document.
int vktCursorSetFirstPos(CursorSet* set, int32_t target, IndexPart* part, ApiStatus* st) {
  set->stepped = 0;
  if (set->docs_end == 'Y' || set->head == 0) {
    set->pos = kVktSetPosEnd;
    set->pos_end = 'Y';
    return 0;
  }
  int32_t* order = set->order;
  if (set->head == 1) {
    // One cursor on the document (the usual case of a word's keys): its
    // first position is the set's, with no order to sort.
    SetCursor* c = &set->cursors[order[0]];
    if (vktPostingNextPos(&part->fs, &c->pc, target, st) != 0) return -1;
    if (c->pc.pos_end == 'Y') {
      set->head = 0;
      set->pos = kVktSetPosEnd;
      set->pos_end = 'Y';
      return 0;
    }
    set->cur = order[0];
    set->pos = c->pc.current_pos;
    set->pos_end = 'N';
    return 0;
  }
  int32_t live = 0;
  // Cursors with positions left first; the others stay behind them on the
  // document.
  int32_t* scratch = set->order + set->kept;
  int32_t gone = 0;
  for (int32_t i = 0; i < set->head; ++i) {
    SetCursor* c = &set->cursors[order[i]];
    if (vktPostingNextPos(&part->fs, &c->pc, target, st) != 0) return -1;
    if (c->pc.pos_end == 'Y') {
      scratch[gone++] = order[i];
    } else {
      // Compacting in place loses nothing, because live never passes i; the entries without
      // positions wait in scratch and are then put behind the live ones.
      order[live++] = order[i];
    }
  }
  std::memcpy(order + live, scratch, static_cast<size_t>(gone) * sizeof(int32_t));
  set->head = live;
  if (live == 0) {
    set->pos = kVktSetPosEnd;
    set->pos_end = 'Y';
    return 0;
  }
  if (vktSortCursorsByPos(set->cursors, order, live, st) != 0) return -1;
  set->cur = order[0];
  set->pos = set->cursors[set->cur].pc.current_pos;
  set->pos_end = 'N';
  return 0;
}

// Moves to the smallest position at or after target. The head has two parts: order[0..stepped),
// moved since the last merge and unsorted, and order[stepped..head), still sorted by position. The
// first is searched in full, the second only up to its first cursor at or past the target.
// Example: sorted positions 3, 5, 9, 12 and target 6: 3 moves to 8, 5 moves to 20, and 9 ends the
// loop. stepped is then 2 and the set stands at 8.
int vktCursorSetNextPos(CursorSet* set, int32_t target, IndexPart* part, ApiStatus* st) {
  if (set->docs_end == 'Y' || set->head == 0 || set->pos_end == 'Y') {
    set->pos = kVktSetPosEnd;
    set->pos_end = 'Y';
    return 0;
  }
  int32_t* order = set->order;
  if (set->head == 1) {
    SetCursor* c = &set->cursors[order[0]];
    if (StepPos(c, target, part, st) != 0) return -1;
    if (c->pc.pos_end == 'Y') {
      set->pos = kVktSetPosEnd;
      set->pos_end = 'Y';
    } else {
      set->cur = order[0];
      set->pos = c->pc.current_pos;
    }
    return 0;
  }
  int32_t best = -1;
  int32_t best_pos = kVktSetPosEnd;
  auto compete = [&](int32_t e) {
    const int32_t p = CursorPos(set->cursors[e]);
    // Strict, so the cursor met first wins a tie. The choice matters to callers that read the
    // strengths of cur.
    if (p < best_pos) {
      best = e;
      best_pos = p;
    }
  };
  for (int32_t i = 0; i < set->stepped; ++i) {
    SetCursor* c = &set->cursors[order[i]];
    if (StepPos(c, target, part, st) != 0) return -1;
    if (c->pc.pos_end != 'Y') compete(order[i]);
  }
  for (int32_t i = set->stepped; i < set->head; ++i) {
    SetCursor* c = &set->cursors[order[i]];
    if (c->pc.pos_end != 'Y' && c->pc.current_pos >= target) {
      compete(order[i]);
      break;
    }
    if (StepPos(c, target, part, st) != 0) return -1;
    // Counted even when the cursor has run out; it stays in the prefix until RestoreHeadByPos
    // takes it out.
    set->stepped = i + 1;
    if (c->pc.pos_end != 'Y') compete(order[i]);
  }
  if (best < 0) {
    set->pos = kVktSetPosEnd;
    set->pos_end = 'Y';
    return 0;
  }
  set->cur = best;
  set->pos = best_pos;
  // Every call scans the whole stepped prefix, so it is merged back once it reaches this length.
  if (set->stepped >= kVktSetRestoreAfter) RestoreHeadByPos(set);
  return 0;
}

// Forms each key the variants allow for the piece at first_unit and passes those found in the
// index to fn; a non-zero return from fn ends the walk with -1. index works like an odometer whose
// first digit turns fastest: 0 is the word's own unit, c the alternative c - 1. With 2 and 3
// choices the six keys run (0,0), (1,0), (0,1), (1,1), (0,2), (1,2).
int vktForEachTermVariant(const PlanWord* w, int32_t piece_bytes, int first_unit, IndexPart* part,
                          char kind, TermVariantFn fn, void* user, ApiStatus* st) {
  const int u = part->header.unit_width;
  const int n = kind == 'B' ? 1 : (u > 0 ? piece_bytes / u : 0);
  // A 'B' key holds a class unit and one unit of the word, hence the 2. A piece too long for the
  // key head yields no keys and no error. The test also keeps n within the arrays below.
  if (n <= 0 || u <= 0 || (kind == 'B' ? 2 : n) * u > kVktKeyHeadBytes) return 0;
  const uint8_t* table = w->variants;
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  int32_t choices[kVktKeyHeadBytes];
  int32_t index[kVktKeyHeadBytes] = {0};
  for (int i = 0; i < n; ++i) choices[i] = VariantCount(table, first_unit + i) + 1;
  for (;;) {
    TermVariantKey k;
    std::memset(&k, 0, sizeof k);
    uint8_t key[kVktKeyHeadBytes] = {0};
    int off = 0;
    if (kind == 'B') {
      if (w->set_class_byte != nullptr) w->set_class_byte('B', key, part->header.hangul_class, u);
      off = u;
    }
    for (int i = 0; i < n; ++i) {
      const uint8_t* src = word + (first_unit + i) * u;
      int32_t strength = kFullStrength;
      if (index[i] > 0) {
        const uint8_t* alt = VariantAlt(table, first_unit + i, index[i] - 1);
        src = alt;
        if (i > 0) strength = AltStrength(alt);
      }
      std::memcpy(key + off + i * u, src, static_cast<size_t>(u));
      if (i < kVktSetMaxUnits) k.unit_strength[i] = strength;
      k.strength += strength;
    }
    k.units = n;
    int at = 0;
    if (vktLookupKey(key, part, &k.entry, &at, st) != 0) return -1;
    // A successful lookup does not mean that the key exists: the entry counts only when its whole
    // key head matches, zero padding included. Combinations not in the index are passed over.
    if (std::memcmp(k.entry.key, key, kVktKeyHeadBytes) == 0 && fn(k, user, st) != 0) return -1;
    int i = 0;
    while (i < n && ++index[i] == choices[i]) index[i++] = 0;
    if (i == n) return 0;
  }
}

namespace {

struct VariantOpen {
  CursorSet* set;
  int32_t combos;
};

// Opens a cursor on the key in the next slot of the set's array.
int OpenVariantCursor(const TermVariantKey& k, void* user, ApiStatus* st) {
  auto* o = static_cast<VariantOpen*>(user);
  CursorSet* set = o->set;
  // The array was sized for one cursor per combination and is not grown here, so a further key
  // would be written past its end.
  if (set->all_count >= o->combos) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrSetTooManyKeys);
    return -1;
  }
  SetCursor* c = &set->all[set->all_count];
  std::memset(c, 0, sizeof *c);
  std::memcpy(c->unit_strength, k.unit_strength, sizeof c->unit_strength);
  c->strength = k.strength;
  c->units = k.units;
  if (vktPostingCursorOpen(&c->pc, &k.entry, set->base, st) != 0) return -1;
  // Counted only once it is open, so CloseAll does not touch a slot whose open failed.
  ++set->all_count;
  return 0;
}

}  // namespace

// The set must hold no cursors on entry, because all is overwritten. For kind 'B' piece_bytes is
// ignored. A return of 0 with kept 0 and docs_end 'Y' means that there is no key to read; after -1
// the set is already closed.
int vktOpenTermVariants(const PlanWord* w, CursorSet* set, int first_unit, IndexPart* part,
                        char kind, ApiStatus* st) {
  const int u = part->header.unit_width;
  const int n = kind == 'B' ? 1 : (u > 0 ? set->piece_bytes / u : 0);
  set->docs_end = 'Y';
  set->doc = kVktCursorDocEnd;
  if (n <= 0 || u <= 0 || (kind == 'B' ? 2 : n) * u > kVktKeyHeadBytes) return 0;
  int32_t combos = 1;
  // One slot per combination: units with 1, 0 and 2 variants give 2 x 1 x 3 = 6.
  for (int i = 0; i < n; ++i) combos *= VariantCount(w->variants, first_unit + i) + 1;
  set->all = static_cast<SetCursor*>(vktZalloc(static_cast<size_t>(combos), sizeof(SetCursor)));
  if (set->all == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrSetVariantCursors);
    return -1;
  }
  set->all_count = 0;
  VariantOpen o{set, combos};
  if (vktForEachTermVariant(w, set->piece_bytes, first_unit, part, kind, OpenVariantCursor, &o, st) != 0 ||
      SplitLeftOut(set, kVktErrSetKeptVariants, st) != 0 ||
      (set->kept > 0 && vktCursorSetOpen(set, part, nullptr, st) != 0)) {
    CloseAll(set, st);
    return -1;
  }
  return 0;
}

// Callers must ask in ascending order of document and position, because the set does not go back:
// a place behind it gets 0. Example: standing at position 5 and asked for 9, the set moves to 12
// and answers 0; asked for 12 next, it answers 1 without moving.
int vktCursorSetStandsAt(CursorSet* set, int32_t doc, int32_t pos, IndexPart* part, ApiStatus* st) {
  if (set->docs_end == 'Y') return 0;
  if (set->doc < doc) {
    if (vktCursorSetSkipDoc(set, doc, part, st) != 0) return -1;
    if (set->docs_end == 'Y' || set->doc != doc) return 0;
    if (vktCursorSetFirstPos(set, pos, part, st) != 0) return -1;
  } else if (set->doc > doc) {
    return 0;
  } else if (set->pos == 0 && set->pos_end != 'Y') {
    if (vktCursorSetFirstPos(set, pos, part, st) != 0) return -1;
  } else if (set->pos < pos && set->pos_end != 'Y') {
    if (vktCursorSetNextPos(set, pos, part, st) != 0) return -1;
  }
  return set->pos_end != 'Y' && set->pos == pos ? 1 : 0;
}

int vktCursorSetAddMember(CursorSet* set, const KeyEntry& e, int32_t units, int32_t share_max,
                          int errcode, ApiStatus* st) {
  // The capacity is kept in own[2] while the set is being built.
  if (ReserveMember(set, &set->own[2], errcode, st) != 0) return -1;
  SetCursor* c = &set->all[set->all_count];
  std::memset(c, 0, sizeof *c);
  if (vktPostingCursorOpen(&c->pc, &e, 0, st) != 0) return -1;
  c->units = units;
  c->strength = 0;
  for (int i = 0; i < units && i < kVktSetMaxUnits; ++i) c->unit_strength[i] = kFullStrength;
  c->strength = kFullStrength * std::min<int32_t>(units, kVktSetMaxUnits);
  const uint32_t len = e.posting_length;
  // Compared as unsigned, so a posting length above INT32_MAX is cut to share_max instead of
  // turning negative.
  c->share_len = static_cast<int32_t>(std::min<uint32_t>(len, static_cast<uint32_t>(share_max)));
  ++set->all_count;
  return 0;
}

// Ends the building by vktCursorSetAddMember; no member may be added afterwards, since the kept
// cursors are copied out here.
int vktCursorSetFinish(CursorSet* set, IndexPart* part, int kept_errcode, ApiStatus* st) {
  set->own[2] = 0;
  if (SplitLeftOut(set, kept_errcode, st) != 0) return -1;
  // Each reader reads its postings in bounded chunks from the part's
  // reader pool, so the shares only size the set (share_sum).
  int64_t sum = 0;
  // Summed in 64 bits, since many capped shares together can exceed the 32-bit field they are then
  // clamped to.
  for (int32_t i = 0; i < set->kept; ++i) sum += set->cursors[i].share_len;
  set->share_sum = static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  if (set->defer_open == 'Y') {
    // 'D' marks a set that is complete but whose cursors stand on no document yet;
    // vktCursorSetOpen has to run before the set is moved.
    set->defer_open = 'D';
    return 0;
  }
  return vktCursorSetOpen(set, part, nullptr, st);
}

// The hits serve as records here: doc is a key entry number counted from df_entries, pos holds a
// gap and len an offset within the key. Each hit that passes both window limits adds one cursor,
// and a failure closes the whole set.
int vktCursorSetFromHits(CursorSet* set, const ResultSet* hits, IndexPart* part, int32_t win_low,
                         int32_t win_high, ApiStatus* st) {
  const int32_t first = part->header.df_entries;
  const int width = part->header.fixed_unit_width > 0 ? part->header.fixed_unit_width : 2;
  set->own[2] = 0;
  for (int32_t i = 0; i < hits->held; ++i) {
    const Occurrence& h = hits->hits[i];
    const int32_t gap = h.pos;
    const int32_t offset = h.len;
    // This limit needs only the hit, so it is tested before the key is read. A gap of 5 gives 3
    // and is dropped when win_low is 2; gaps up to 2 give 0.
    if (set->no_window != 'Y' && std::max(gap, 2) - 2 > win_low) continue;
    KeyEntry head;
    short bytes = 0;
    if (vktReadKey(&part->fs, &head, static_cast<short>(width), &bytes, h.doc + first, st) != 0) {
      CloseAll(set, st);
      return -1;
    }
    const int32_t units = bytes / width;
    // A key of 10 units with offset 3 and gap 4 gives 10 - 3 - 4 + 2 = 5 and is dropped when
    // win_high is 4. A negative result counts as 0.
    if (set->no_window != 'Y' && std::max(0, units - offset - gap + 2) > win_high) continue;
    if (vktCursorSetAddMember(set, head, units, kVktSetShareMax, kVktErrSetHitCursors, st) != 0) {
      CloseAll(set, st);
      return -1;
    }
    // These fields receive the hit's own gap and offset, not the window limits passed in. They are
    // set before vktCursorSetFinish copies the cursor.
    set->all[set->all_count - 1].win_low = gap;
    set->all[set->all_count - 1].win_high = offset;
  }
  if (vktCursorSetFinish(set, part, kVktErrSetKeptHits, st) != 0) {
    CloseAll(set, st);
    return -1;
  }
  return 0;
}

// A document can hold several of the keys, so the largest count is a lower bound for the documents
// of the set, where the sum could count some twice. Left-out keys are not included, and an empty
// set gives 0.
int32_t vktLargestSetDf(const CursorSet* set) {
  int32_t m = 0;
  for (int32_t i = 0; i < set->kept; ++i) m = std::max(m, set->cursors[i].pc.entry.doc_count);
  return m;
}

// Also works on a set that is only partly built. A second call finds null arrays and zero counts
// and has nothing left to close.
void vktCloseCursorSet(CursorSet* set, ApiStatus* st) { CloseAll(set, st); }

void vktCloseHitCursorSet(CursorSet* set, ApiStatus* st) { CloseAll(set, st); }
