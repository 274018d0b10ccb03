/*
 * Evaluates a query's operator nodes, tidies the resulting hits and keeps the term cursors in
 * order. The nodes form an array with children before parents and the root last: each node reads
 * its children's tf and hit and writes its own through SetNode, where a parent finds them.
 * Evaluating a document also relabels the hits, so that a hit's term climbs from child to parent
 * up to the root's number. Ordering works on an array of indexes into the cursors: a full sort
 * sets it up, and a cheaper repair serves once the leading entries have changed, provided the rest
 * is still sorted.
 */
#include "engine/search/combine.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/window_tests.h"

namespace {

constexpr int32_t kNodeDocStart = 0x7FFFFFFE;
constexpr int kSortStackInts = 1024;
constexpr int kSortStackGrowth = 128;
constexpr int kErrSortStack = 706;
constexpr int kLinearPlaceMax = 15;

bool IsFuzzy(const QueryNode& n) { return n.unit == kUnitFuzzy; }

// The node's children's smallest current (document, position), starting
// from document 0x7FFFFFFE.
void SmallestChild(const QueryNode& n, int32_t* doc, int32_t* pos) {
  *doc = kNodeDocStart;
  *pos = 0;
  // Lets a child at exactly document 0x7FFFFFFE set the position, which pos 0 would otherwise
  // block. With no child at or below that document the result stays (0x7FFFFFFE, 0).
  bool first = true;
  for (int k = 0; k < n.kept; ++k) {
    const Occurrence& h = n.kids[k]->hit;
    if (h.doc < *doc || (h.doc == *doc && (first || h.pos < *pos))) {
      *doc = h.doc;
      *pos = h.pos;
      first = false;
    }
  }
}

bool AnyChildPresent(const QueryNode& n, int from) {
  for (int k = from; k < n.kept; ++k) {
    if (n.kids[k]->tf > 0) return true;
  }
  return false;
}

bool AllChildrenPresent(const QueryNode& n) {
  for (int k = 0; k < n.kept; ++k) {
    if (n.kids[k]->tf == 0) return false;
  }
  return true;
}

// Starting from the caller's target means the result never falls below it: from 10, children at 8
// and 12 give 12.
int32_t LargestChildDoc(const QueryNode& n, int32_t from) {
  for (int k = 0; k < n.kept; ++k) from = n.kids[k]->hit.doc > from ? n.kids[k]->hit.doc : from;
  return from;
}

void SetNode(QueryNode& n, float presence, int32_t doc, int32_t pos) {
  n.own->tf = presence;
  n.own->hit.doc = doc;
  n.own->hit.pos = pos;
}

// Cursor order: document, position, the window-extension words, length.
int CompareCursors(const TermCursor& a, const TermCursor& b) {
  if (a.hit.doc != b.hit.doc) return a.hit.doc < b.hit.doc ? -1 : 1;
  if (a.hit.pos != b.hit.pos) return a.hit.pos < b.hit.pos ? -1 : 1;
  if (a.ext[0] != b.ext[0]) return a.ext[0] < b.ext[0] ? -1 : 1;
  if (a.ext[1] != b.ext[1]) return a.ext[1] < b.ext[1] ? -1 : 1;
  if (a.hit.len != b.hit.len) return a.hit.len < b.hit.len ? -1 : 1;
  return 0;
}

}  // namespace

// A fuzzy node adds its flag to that of its kind, so its kind must be valid too. On failure the
// flags keep the bits gathered so far.
int vktEvalOperatorFlags(const QueryNode* nodes, int count, int* flags, ApiStatus* st) {
  *flags = 0;
  for (int i = 0; i < count; ++i) {
    switch (nodes[i].kind) {
      case kOpOr: *flags |= kVktFlagOr; break;
      case kOpAnd: *flags |= kVktFlagAnd; break;
      case kOpAndUnit: *flags |= kVktFlagDistance; break;
      case kOpNot: *flags |= kVktFlagNot; break;
      default:
        vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrOperatorKind);
        return -1;
    }
    if (IsFuzzy(nodes[i])) *flags |= kVktFlagFuzzy;
  }
  return 0;
}

// Judges the tree by the cursors alone, without hits; a distance node passes here as a plain AND.
// Returns 1 when the root is present, 0 when not, -1 on error. Nodes write the target in turn, so
// an OR root replaces what its children left, while a failed AND can only raise it.
int vktEvalTreeMinimum(QueryNode* nodes, int count, int32_t* target, ApiStatus* st) {
  for (int i = 0; i < count; ++i) {
    QueryNode& n = nodes[i];
    n.own->tf = 0;
    if (n.kind == kOpNot) {
      vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrQuickNot);
      return -1;
    }
    if (IsFuzzy(n) || n.kind == kOpOr) {
      int32_t doc, pos;
      SmallestChild(n, &doc, &pos);
      SetNode(n, AnyChildPresent(n, 0) ? 1.0f : 0.0f, doc, pos);
      *target = doc;
    } else {  // 'A', 'D'
      const bool present = AllChildrenPresent(n);
      SetNode(n, present ? 1.0f : 0.0f, n.kids[0]->hit.doc, n.kids[0]->hit.pos);
      *target = present ? n.own->hit.doc : LargestChildDoc(n, *target);
    }
  }
  return count > 0 && nodes[count - 1].own->tf > 0 ? 1 : 0;
}

// Returns 1 when the root is present and at least one hit remains, 0 when not, -1 on error. Every
// node needs a valid first child, as it is dereferenced before the kind is looked at.
int vktEvalTreeDocument(QueryNode* nodes, int count, Occurrence* hits, int32_t* hit_count,
                        int32_t* target, const EvalWindow* ew, ApiStatus* st) {
  // Set once a node fails in a way that leaves hits that must not count. Take (1 NOT 2) OR 3, with
  // the NOT numbered 4, the OR 5 and all three terms present: node 4 fails, so hits 1 and 2 keep
  // their terms, hit 3 becomes 5, and the final pass keeps that one alone.
  bool drop = false;
  for (int i = 0; i < count; ++i) {
    QueryNode& n = nodes[i];
    const TermCursor& first = *n.kids[0];
    if (n.kind == kOpAndUnit) {
      int present = 0;
      // Without an evaluation window a distance node counts as absent.
      if (ew != nullptr) {
        present = vktEvalDistanceNode(&n, hits, *hit_count, ew->cursors, ew->part, ew->w, &drop, st);
        if (present < 0) return -1;
      }
      SetNode(n, present == 1 ? 1.0f : 0.0f, first.hit.doc, first.hit.pos);
      if (present != 1 && !IsFuzzy(n) && n.kept > 0) *target = LargestChildDoc(n, *target);
      // Passes by the relabelling below, so the hits keep the terms they have after the distance
      // call.
      continue;
    }
    if (IsFuzzy(n)) {
      SetNode(n, 1.0f, first.hit.doc, first.hit.pos);
    } else if (n.kind == kOpAnd) {
      const bool present = AllChildrenPresent(n);
      if (!present) drop = true;
      SetNode(n, present ? 1.0f : 0.0f, first.hit.doc, first.hit.pos);
      *target = present ? n.own->hit.doc : LargestChildDoc(n, *target);
    } else if (n.kind == kOpOr) {
      int32_t doc, pos;
      SmallestChild(n, &doc, &pos);
      SetNode(n, AnyChildPresent(n, 0) ? 1.0f : 0.0f, doc, pos);
      *target = doc;
    } else {  // 'N': the first child positive, the others negative
      // An absent positive child at document 40 gives target 39; a present one gives 40, negated
      // or not.
      if (!(first.tf > 0)) {
        SetNode(n, 0.0f, first.hit.doc, first.hit.pos);
        *target = first.hit.doc - 1;
      } else {
        const bool negated = AnyChildPresent(n, 1);
        if (negated) drop = true;
        SetNode(n, negated ? 0.0f : 1.0f, first.hit.doc, first.hit.pos);
        *target = first.hit.doc;
      }
    }
    // The exact comparison holds because SetNode is handed the literals 1.0f and 0.0f here.
    if (n.own->tf == 1.0f) {
      for (int32_t h = 0; h < *hit_count; ++h) {
        if (vktNodeHasTerm(&n, hits[h])) hits[h].term = static_cast<uint16_t>(n.own_no);
      }
    }
  }
  if (count == 0 || !(nodes[count - 1].own->tf > 0)) return 0;
  if (drop) {
    const uint16_t root = static_cast<uint16_t>(nodes[count - 1].own_no);
    // Compacts in place, keeping the hits' order; the write index never passes the read index.
    int32_t kept = 0;
    for (int32_t h = 0; h < *hit_count; ++h) {
      if (hits[h].term == root) hits[kept++] = hits[h];
    }
    *hit_count = kept;
  }
  return *hit_count > 0 ? 1 : 0;
}

int vktNodeHasTerm(const QueryNode* node, const Occurrence& hit) {
  for (int k = 0; k < node->kept; ++k) {
    if (node->kid_no[k] == hit.term) return 1;
  }
  return 0;
}

// Compares each hit with the last one kept, so equal hits must be adjacent to merge. The result
// has either hits with length or a single zero-length hit, which carries the smallest word_rule of
// its run. Zero-length hits with rules 3 and 1 followed by two equal hits of length 5 leave one
// hit of length 5.
void vktCollapseHits(Occurrence* hits, int32_t* count) {
  int32_t out = 0;
  for (int32_t i = 0; i < *count; ++i) {
    Occurrence h = hits[i];
    h.term = 0;
    h.extra = 0;
    if (out > 0) {
      Occurrence& prev = hits[out - 1];
      if (h.len == 0 && prev.len == 0) {
        if (h.word_rule < prev.word_rule) prev.word_rule = h.word_rule;
        continue;
      }
      if (h.len == 0) continue;  // after a hit with length
      if (prev.len == 0) {
        prev = h;
        continue;
      }
      if (h.doc == prev.doc && h.pos == prev.pos && h.len == prev.len && h.weight == prev.weight) continue;
    }
    hits[out++] = h;
  }
  *count = out;
}

// Quicksort with its own stack of (lo, hi) pairs instead of recursion. Cursors that compare equal
// may end in either order. If the stack cannot grow, active is left partly sorted but still holds
// every entry.
int vktSortTermOrder(int32_t* active, int32_t count, const TermCursor* cursors, ApiStatus* st) {
  if (count < 2) return 0;
  int capacity = kSortStackInts;
  int32_t* stack = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * static_cast<size_t>(capacity)));
  if (stack == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrSortStack);
    return -1;
  }
  auto less = [&](int32_t a, int32_t b) { return CompareCursors(cursors[a], cursors[b]) < 0; };
  int top = 0;
  stack[top++] = 0;
  stack[top++] = count - 1;
  while (top > 0) {
    const int32_t hi = stack[--top];
    const int32_t lo = stack[--top];
    if (lo >= hi) continue;
    // Held by value, since the swaps below may move the pivot's entry.
    const int32_t pivot = active[lo + (hi - lo) / 2];
    int32_t i = lo, j = hi;
    // For keys 5, 2, 9 the pivot is 2: j steps back to 1, 5 and 2 swap, and i = 1, j = 0 leave the
    // ranges 0..0 and 1..2.
    while (i <= j) {
      while (less(active[i], pivot)) ++i;
      while (less(pivot, active[j])) --j;
      if (i <= j) {
        const int32_t t = active[i];
        active[i] = active[j];
        active[j] = t;
        ++i;
        --j;
      }
    }
    // Room for both pairs is made before either is pushed. The separate pointer keeps the old
    // stack reachable, so that it can be freed when realloc fails.
    if (top + 4 > capacity) {
      int32_t* bigger = static_cast<int32_t*>(
          std::realloc(stack, sizeof(int32_t) * static_cast<size_t>(capacity + kSortStackGrowth)));
      if (bigger == nullptr) {
        std::free(stack);
        vktSetStatus(st, VKT_RC_MEMORY, kErrSortStack);
        return -1;
      }
      stack = bigger;
      capacity += kSortStackGrowth;
    }
    stack[top++] = lo;
    stack[top++] = j;
    stack[top++] = i;
    stack[top++] = hi;
  }
  std::free(stack);
  return 0;
}

// Entries behind the first stepped ones must already be in cursor order. With documents 7, 4 | 5,
// 8 and stepped 2, 7 goes between 5 and 8, giving 4 | 5, 7, 8; then 4 stays in front. Ended
// cursors are taken out and the count shrinks.
void vktRestoreTermOrder(int32_t* count, int32_t stepped, int32_t* active, const TermCursor* cursors) {
  int32_t n = *count;
  // Keeps the loop from taking more entries than there are.
  if (stepped > n) stepped = n;
  // [stepped entries | ordered entries]: each stepped entry leaves the front
  // and goes into the ordered part, which then begins where the stepped
  // entries still to place end. The entries before its place move down by
  // one, element by element (the usual move is by an entry or two, too
  // short for a copy call).
  for (int32_t s = 0; s < stepped; ++s) {
    const int32_t e = active[0];
    if (cursors[e].end == 'Y') {
      for (int32_t i = 0; i + 1 < n; ++i) active[i] = active[i + 1];
      --n;
      continue;
    }
    // Places counted as if e had left: entry k is active[k + 1].
    const int32_t remaining = stepped - s - 1;
    // The search starts behind the stepped entries still to place, as those are not in order yet;
    // hi = n - 1 is the place at the very end.
    int32_t lo = remaining, hi = n - 1;
    if (remaining + 1 <= kLinearPlaceMax) {
      while (lo < hi && CompareCursors(cursors[active[lo + 1]], cursors[e]) < 0) ++lo;
    } else {
      while (lo < hi) {
        const int32_t mid = lo + (hi - lo) / 2;
        // Finds the same place as the linear scan: before the first entry that is not smaller than
        // e.
        if (CompareCursors(cursors[active[mid + 1]], cursors[e]) < 0) {
          lo = mid + 1;
        } else {
          hi = mid;
        }
      }
    }
    for (int32_t i = 0; i < lo; ++i) active[i] = active[i + 1];
    active[lo] = e;
  }
  *count = n;
}
