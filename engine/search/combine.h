// Combination of a window's hits: the operator flags of a query tree, its
// quick and full evaluation, duplicate merging, and the order of the active
// cursors of the document-at-a-time loop.
//
// Presence: a word cursor is present in a window when its term-frequency
// accumulator (tf, the sum of its accepted hits' weights there) is
// non-zero; a node's presence is written into its own cursor's tf (1 or
// 0). Nodes are evaluated in plan order, children before parents; the last
// node is the root. A node's current (document, position) is kept in its
// own cursor's hit.
//
// Hits carry the number of the cursor that delivered them in `term`; a node
// present with exactly 1 claims its children's hits (they take the node's
// own number), so that a NOT or AND that fails below a present root can
// drop just that branch's hits.
#ifndef VKT_ENGINE_SEARCH_COMBINE_H_
#define VKT_ENGINE_SEARCH_COMBINE_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/search/search_driver.h"
#include "engine/search/term_cursor.h"
#include "vkt4base.h"

// Operator flags.
inline constexpr int kVktFlagAnd = 0x80;
inline constexpr int kVktFlagOr = 0x40;
inline constexpr int kVktFlagDistance = 0x20;
inline constexpr int kVktFlagNot = 0x10;
inline constexpr int kVktFlagFuzzy = 0x08;

inline constexpr int kVktErrOperatorKind = 705;  // 17: a node of no known kind
inline constexpr int kVktErrQuickNot = 703;      // 17: quick evaluation of a NOT node

// The flags of the nodes' kinds and units; 17/705 for an unknown kind.
int vktEvalOperatorFlags(const QueryNode* nodes, int count, int* flags, ApiStatus* st);

// Quick evaluation: 1 the root is present, 0 not, -1 with 17/703 for a NOT
// node. *target becomes the next document worth looking at.
int vktEvalTreeMinimum(QueryNode* nodes, int count, int32_t* target, ApiStatus* st);

// What distance nodes read of the window: the part (its marker keys), the
// window and the working cursors (hits carry their numbers).
struct EvalWindow {
  IndexPart* part;
  const ItemWindow* w;
  TermCursor* cursors;
};

// Full evaluation over the window's hits: 1 when the root is present and
// hits are left, else 0; -1 when a distance node's posting step failed.
// Hits of a branch that failed below a present root are dropped. ew may be
// null for a tree without distance nodes.
int vktEvalTreeDocument(QueryNode* nodes, int count, Occurrence* hits, int32_t* hit_count,
                        int32_t* target, const EvalWindow* ew, ApiStatus* st);

// 1 when the hit's term number is one of the node's children.
int vktNodeHasTerm(const QueryNode* node, const Occurrence& hit);

// Duplicate merging over a window's hits in collection order; bytes 12-15
// of every hit are cleared.
void vktCollapseHits(Occurrence* hits, int32_t* count);

// The active cursor numbers ordered by current hit: document, position,
// the two window-extension words, length. Iterative quicksort with an
// explicit stack of 1,024 integers grown by 128 (11/706 when it cannot
// grow).
int vktSortTermOrder(int32_t* active, int32_t count, const TermCursor* cursors, ApiStatus* st);

// The first `stepped` entries of the active list were stepped: each goes
// back among the unstepped ones before the first that is not smaller (an
// exhausted cursor leaves the list and *count drops), by linear scan while
// at most 15 stepped entries remain to be placed, else by binary search.
void vktRestoreTermOrder(int32_t* count, int32_t stepped, int32_t* active, const TermCursor* cursors);

#endif  // VKT_ENGINE_SEARCH_COMBINE_H_
