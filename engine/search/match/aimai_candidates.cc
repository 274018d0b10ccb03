// Opening of the multi-token similarity matcher: the term's gram records,
// the scan of the X-index for candidate words of each token (a word graph
// per X-document with a depth-first walk of its paths), the clean-up of the
// candidates into sets, and the n-gram sets of the non-word stretches.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/search/match/aimai.h"
#include "engine/search/match/cursor_set.h"
#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/status.h"
#include "engine/base/util.h"

AimaiTraceSink* vktAimaiTraceHook = nullptr;

namespace {

constexpr int32_t kNoLimit = 0x3FFFFFFF;

// One gram of a whole-word token, with its cursor in the X-index.
struct Gram {
  PostingCursor pc;
  uint8_t key[kVktKeyHeadBytes];
  const uint8_t* units;  // the gram's units in the term
  int length;            // in units
  int first, end;        // term range
  bool token_start, token_end;
  bool found;
};

// A non-word piece: its units and term range.
struct Piece {
  const uint8_t* units;
  int bytes;
  int first, end;
};

struct TokenLimits {
  int32_t link;
  int before_at_start;
  int after;
  int before_other;
  int after_kind1;
};

void Stage(const char* label) {
  vktNop();
  if (vktAimaiTraceHook != nullptr && vktAimaiTraceHook->line != nullptr) {
    vktAimaiTraceHook->line(vktAimaiTraceHook->user, label);
  }
}

int Memory(ApiStatus* st, int errcode) {
  vktSetStatus(st, VKT_RC_MEMORY, errcode);
  return -1;
}

int AppendCandidate(std::vector<AimaiCandidate>* list, const AimaiCandidate& c, int errcode,
                    ApiStatus* st) {
  try {
    if (list->size() == list->capacity()) list->reserve(list->size() + 1024);
    list->push_back(c);
  } catch (...) {
    return Memory(st, errcode);
  }
  return 0;
}

// Matches units as a whole word of the X-index (framed with the start and
// end units) and appends one candidate per word found.
int ExactWord(const uint8_t* units, int bytes, PlanWord* w, IndexPart* xpart,
              std::vector<AimaiCandidate>* list, const AimaiCandidate& tmpl, ApiStatus* st) {
  const int v = w->unit_width;
  std::vector<uint8_t> framed(static_cast<size_t>(bytes + 2 * v), 0);
  w->set_class_byte('S', framed.data(), xpart->header.mark_class1, v);
  std::memcpy(framed.data() + v, units, static_cast<size_t>(bytes));
  w->set_class_byte('E', framed.data() + v + bytes, xpart->header.mark_class2, v);
  PlanWord tw = *w;
  tw.wi.type = 'W';
  tw.wi.precision = 100;
  tw.wi.wordp = reinterpret_cast<const char*>(framed.data());
  tw.wi.wordlen = static_cast<int16_t>(framed.size());
  tw.variants = nullptr;
  ResultSet rs;
  std::memset(&rs, 0, sizeof rs);
  if (vktResultSetInit(&rs, nullptr, 0, 0, nullptr, 0, nullptr, st) != 0) return -1;
  TermCursor tc;
  std::memset(&tc, 0, sizeof tc);
  tc.next.doc = -1;
  const int xw = xpart->header.unit_width;
  const bool short_key = static_cast<int>(framed.size()) / v * xw < xpart->key_length;
  if (short_key) {
    vktMatchShortToken(&tw, &tc, xpart, &rs, 1, st);
  } else {
    vktMatchToken(&tw, &tc, xpart, &rs, 1, st);
  }
  if (!vktStatusFailed(st) && tc.next_fn != nullptr) tc.next_fn(&tc, xpart, nullptr, &rs, -1, 1, st);
  if (tc.next_fn != nullptr && tc.state != nullptr) tc.next_fn(&tc, xpart, nullptr, &rs, kVktDocEnd, 1, st);
  int rc = vktStatusFailed(st) ? -1 : 0;
  for (int32_t i = 0; rc == 0 && i < rs.held; ++i) {
    AimaiCandidate c = tmpl;
    c.xdoc = rs.hits[i].doc;
    rc = AppendCandidate(list, c, kVktErrAimaiExactCandidates, st);
  }
  vktResultSetClose(&rs);
  return rc;
}

// The word graph of one X-document.
struct Node {
  int gram;
  int32_t pos;
  bool may_start;
};
struct Edge {
  int from, to;  // to -1: terminal
  int score, penalty;
};

struct ScanContext {
  Gram* grams;
  int count;
  const int* uncovered;
  PostingCursor* trans;  // per start unit; pos of the current document
  const bool* trans_open;
  int trans_count;
  FileSet* xfs;
};

// The nodes of X-document doc: every position of every gram found there,
// in (position, gram) order. A node may start a path when it stands within
// start_pos_limit of the word's start and its gram's first unit is within
// start_unit_limit; without such a node the list is left empty. 0 or -1.
int CollectNodes(ScanContext& sc, int32_t doc, int32_t start_pos_limit, int32_t start_unit_limit,
                 std::vector<Node>* nodes, ApiStatus* st) {
  nodes->clear();
  bool any_start = false;
  try {
    for (int g = 0; g < sc.count; ++g) {
      PostingCursor* pc = &sc.grams[g].pc;
      if (!sc.grams[g].found || pc->doc_end == 'Y' || pc->current_doc != doc) continue;
      int rc;
      while ((rc = vktPostingNextPos(sc.xfs, pc, 1, st)) == 0 && pc->pos_end != 'Y') {
        const bool may_start = pc->current_pos <= start_pos_limit && sc.grams[g].first <= start_unit_limit;
        any_start = any_start || may_start;
        nodes->push_back(Node{g, pc->current_pos, may_start});
      }
      if (rc != 0) return -1;
    }
  } catch (...) {
    return Memory(st, kVktErrAimaiGraphNodes);
  }
  if (!any_start) {
    nodes->clear();
    return 0;
  }
  std::sort(nodes->begin(), nodes->end(), [](const Node& a, const Node& b) {
    return a.pos < b.pos || (a.pos == b.pos && a.gram < b.gram);
  });
  return 0;
}

// The positions of the transposed grams in X-document doc, per start
// unit. 0 or -1.
int TransposedPositions(ScanContext& sc, int32_t doc, std::vector<std::vector<int32_t>>* tpos, ApiStatus* st) {
  tpos->assign(static_cast<size_t>(sc.trans_count), std::vector<int32_t>());
  for (int h = 0; h < sc.trans_count; ++h) {
    PostingCursor* tc = &sc.trans[h];
    if (!sc.trans_open[h]) continue;
    if (tc->doc_end != 'Y' && tc->current_doc < doc && vktPostingNextDoc(sc.xfs, tc, doc, st) != 0) {
      return -1;
    }
    if (tc->doc_end == 'Y' || tc->current_doc != doc) continue;
    int rc;
    while ((rc = vktPostingNextPos(sc.xfs, tc, 1, st)) == 0 && tc->pos_end != 'Y') {
      (*tpos)[static_cast<size_t>(h)].push_back(tc->current_pos);
    }
    if (rc != 0) return -1;
  }
  return 0;
}

// Whether node to stands behind a node already reached from the same node
// (edges [first, end)) with an earlier gram: it is left to that node.
bool Shadowed(const std::vector<Node>& nodes, const std::vector<Edge>& edges, size_t first, const Node& to) {
  for (size_t e = first; e < edges.size(); ++e) {
    const Node& reached = nodes[static_cast<size_t>(edges[e].to)];
    if (reached.pos < to.pos && reached.gram < to.gram) return true;
  }
  return false;
}

// The score of the edge from gram r at x to gram g: the units g adds; a
// gap in the word (word_overlap below 0) costs the gap penalty per unit,
// except that a gap of two that the transposed gram of r's third unit
// fills at x + 2 earns a unit; an overlap in the token (token_overlap
// above 0) costs the overlap penalty and the overlapping units.
void ScoreEdge(const ScanContext& sc, const Gram& r, int32_t x, const Gram& g, int word_overlap, int token_overlap,
               const std::vector<std::vector<int32_t>>& tpos, Edge* edge) {
  if (word_overlap > 0) {
    edge->score += kVktAimaiUnitScore * (g.length - word_overlap);
    return;
  }
  bool transposed = false;
  const int h = r.first + 2;
  if (word_overlap == -2 && g.first - r.end == 2 && h >= 0 && h < sc.trans_count) {
    const auto& tp = tpos[static_cast<size_t>(h)];
    transposed = std::find(tp.begin(), tp.end(), x + 2) != tp.end();
  }
  if (transposed) {
    edge->score += kVktAimaiUnitScore;
  } else {
    edge->penalty += kVktAimaiGapPenalty * -word_overlap;
  }
  if (token_overlap <= 0) {
    edge->score += kVktAimaiUnitScore * g.length;
  } else {
    edge->penalty += kVktAimaiOverlapPenalty * token_overlap;
    edge->score += kVktAimaiUnitScore * (g.length - token_overlap);
  }
}

// The edges of node p to the later nodes of later grams within the largest
// gap (a node reached by an edge can no longer start a path); a terminal
// edge when there is none. Throws on a failed allocation.
void NodeEdges(const ScanContext& sc, std::vector<Node>& nodes, int p,
               const std::vector<std::vector<int32_t>>& tpos, std::vector<Edge>* edges) {
  const int nn = static_cast<int>(nodes.size());
  const int ri = nodes[static_cast<size_t>(p)].gram;
  const Gram& r = sc.grams[ri];
  const int32_t x = nodes[static_cast<size_t>(p)].pos;
  const size_t first = edges->size();
  for (int q = p + 1; q < nn; ++q) {
    Node& to = nodes[static_cast<size_t>(q)];
    if (to.pos <= x || to.gram <= ri) continue;
    const Gram& g = sc.grams[to.gram];
    const int word_overlap = r.length + x - to.pos;
    if (-word_overlap > kVktAimaiMaxGap) break;
    if (Shadowed(nodes, *edges, first, to)) continue;
    const int token_overlap = (r.end - g.first) + (sc.uncovered[to.gram] - sc.uncovered[ri]);
    if (token_overlap < -kVktAimaiMaxGap) continue;
    Edge edge{p, q, 0, 0};
    ScoreEdge(sc, r, x, g, word_overlap, token_overlap, tpos, &edge);
    to.may_start = false;
    edges->push_back(edge);
    if (to.gram == ri + 1 && to.pos == x + 1) break;
  }
  if (edges->size() == first) edges->push_back(Edge{p, -1, 0, 0});
}

// The word graph of X-document doc: its nodes, and per node its edges
// (first_edge[p] to first_edge[p + 1]); a start bonus on the edges of
// nodes that may start, the terminal edges of the others dropped. 0 or -1.
int BuildGraph(ScanContext& sc, int32_t doc, int32_t start_pos_limit, int32_t start_unit_limit,
               std::vector<Node>* nodes, std::vector<Edge>* edges, std::vector<int>* first_edge,
               ApiStatus* st) {
  edges->clear();
  if (CollectNodes(sc, doc, start_pos_limit, start_unit_limit, nodes, st) != 0) return -1;
  if (nodes->empty()) return 0;
  std::vector<std::vector<int32_t>> tpos;
  if (TransposedPositions(sc, doc, &tpos, st) != 0) return -1;
  const int nn = static_cast<int>(nodes->size());
  try {
    first_edge->assign(static_cast<size_t>(nn) + 1, 0);
    for (int p = 0; p < nn; ++p) {
      (*first_edge)[static_cast<size_t>(p)] = static_cast<int>(edges->size());
      NodeEdges(sc, *nodes, p, tpos, edges);
    }
    (*first_edge)[static_cast<size_t>(nn)] = static_cast<int>(edges->size());
  } catch (...) {
    return Memory(st, kVktErrAimaiGraphEdges);
  }
  for (Edge& e : *edges) {
    const Node& from = (*nodes)[static_cast<size_t>(e.from)];
    if (from.may_start) {
      e.score += kVktAimaiUnitScore * sc.grams[from.gram].length;
    } else if (e.to < 0) {
      e.from = -1;
    }
  }
  return 0;
}

struct Path {
  int first_node, last_node;
  int score, penalty;
};

// Depth-first enumeration of the graph's paths; fn returns false to stop.
template <typename Fn>
bool NextPaths(const std::vector<Node>& nodes, const std::vector<Edge>& edges,
               const std::vector<int>& first_edge, Fn fn) {
  struct Frame {
    int node;
    int edge;
    int score, penalty;
  };
  for (int e0 = 0; e0 < static_cast<int>(edges.size()); ++e0) {
    const Edge& start = edges[static_cast<size_t>(e0)];
    if (start.from < 0 || !nodes[static_cast<size_t>(start.from)].may_start) continue;
    const int root = start.from;
    std::vector<Frame> stack;
    // The root edge leads to its node (or ends the path).
    if (start.to < 0) {
      if (!fn(Path{root, root, start.score, start.penalty})) return false;
      continue;
    }
    stack.push_back(Frame{start.to, first_edge[static_cast<size_t>(start.to)], start.score, start.penalty});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const int end = first_edge[static_cast<size_t>(f.node) + 1];
      // Live edges of the node.
      bool has_live = false;
      for (int e = first_edge[static_cast<size_t>(f.node)]; e < end; ++e) {
        if (edges[static_cast<size_t>(e)].from >= 0 && edges[static_cast<size_t>(e)].to >= 0) has_live = true;
      }
      if (!has_live) {
        const Frame done = f;
        stack.pop_back();
        if (!fn(Path{root, done.node, done.score, done.penalty})) return false;
        continue;
      }
      while (f.edge < end && (edges[static_cast<size_t>(f.edge)].from < 0 || edges[static_cast<size_t>(f.edge)].to < 0)) {
        ++f.edge;
      }
      if (f.edge >= end) {
        stack.pop_back();
        continue;
      }
      const Edge& e = edges[static_cast<size_t>(f.edge++)];
      Frame next{e.to, first_edge[static_cast<size_t>(e.to)], f.score + e.score, f.penalty + e.penalty};
      stack.push_back(next);
    }
  }
  return true;
}

// The similarity scan of one token over the X-index: its grams' cursors,
// the share a candidate must reach and the limits on the units of a word
// around the match.
struct TokenScan {
  int share;
  Gram* grams;
  int count;
  int span;     // the token's term units
  int missing;  // units the match may leave out at either end
  const TokenLimits& lim;
  std::vector<AimaiCandidate>* list;
  FileSet* xfs;
  PostingCursor endmark;  // the words' end marks
  int32_t target;         // the next X-document to look at

  // The gram's current X-document, INT_MAX when it has none.
  int32_t DocOf(int i) const {
    return grams[i].found && grams[i].pc.doc_end != 'Y' ? grams[i].pc.current_doc : INT_MAX;
  }
};

// Opens the cursors of the end marks, the grams found and the transposed
// grams over the X-index. 0 or -1.
int OpenScanCursors(TokenScan& ts, PostingCursor* trans, const bool* trans_open, int trans_count,
                    IndexPart* xpart, ApiStatus* st) {
  std::memset(&ts.endmark, 0, sizeof ts.endmark);
  int rc = vktPostingCursorOpen(&ts.endmark, &xpart->header.markers[0], 0, st);
  if (rc == 0) rc = vktPostingNextDoc(ts.xfs, &ts.endmark, 0, st);
  for (int i = 0; rc == 0 && i < ts.count; ++i) {
    Gram& g = ts.grams[i];
    if (!g.found) continue;
    std::memset(&g.pc, 0, sizeof g.pc);
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(g.key, xpart, &e, &at, st) != 0) return -1;
    rc = vktPostingCursorOpen(&g.pc, &e, 0, st);
    if (rc == 0) rc = vktPostingNextDoc(ts.xfs, &g.pc, 0, st);
  }
  for (int h = 0; rc == 0 && h < trans_count; ++h) {
    if (!trans_open[h]) continue;
    KeyEntry e = trans[h].entry;
    std::memset(&trans[h], 0, sizeof trans[h]);
    rc = vktPostingCursorOpen(&trans[h], &e, 0, st);
    if (rc == 0) rc = vktPostingNextDoc(ts.xfs, &trans[h], 0, st);
  }
  return rc;
}

// The X-document the target leads to without a link: the first where
// grams near both ends of the token stand; with a link, the first where
// any gram stands. Either way the token's first or last gram must stand
// in it. 1 with *doc, 0 when no document is left, 2 when the target moved
// (look again), -1 on failure.
int PickScanDoc(TokenScan& ts, int32_t* doc, ApiStatus* st) {
  for (int i = 0; i < ts.count; ++i) {
    if (ts.grams[i].found && ts.grams[i].pc.doc_end != 'Y' && ts.grams[i].pc.current_doc < ts.target &&
        vktPostingNextDoc(ts.xfs, &ts.grams[i].pc, ts.target, st) != 0) {
      return -1;
    }
  }
  int32_t d = INT_MAX;
  if (ts.lim.link == -1) {
    int32_t at_begin = INT_MAX, at_end = INT_MAX;
    for (int i = 0; i < ts.count; ++i) {
      if (ts.grams[i].first <= ts.grams[0].first + ts.missing) at_begin = std::min(at_begin, ts.DocOf(i));
      if (ts.grams[i].end >= ts.grams[ts.count - 1].end - ts.missing) at_end = std::min(at_end, ts.DocOf(i));
    }
    if (at_begin == INT_MAX || at_end == INT_MAX) return 0;
    if (at_begin != at_end) {
      ts.target = std::max(at_begin, at_end);
      return 2;
    }
    d = at_begin;
  } else {
    for (int i = 0; i < ts.count; ++i) d = std::min(d, ts.DocOf(i));
    if (d == INT_MAX) return 0;
  }
  if (ts.DocOf(0) != d && ts.DocOf(ts.count - 1) != d) {
    const int32_t t = std::min(ts.DocOf(0), ts.DocOf(ts.count - 1));
    if (t == INT_MAX) return 0;
    ts.target = std::max(t, d + 1);
    return 2;
  }
  *doc = d;
  return 1;
}

// The end mark's position in X-document doc (the word's length + 2), or
// -1 when it has none; an X-document without an end mark is damage
// (16/174). 0 or -1.
int WordEnd(TokenScan& ts, int32_t doc, int32_t* word_end, ApiStatus* st) {
  *word_end = -1;
  PostingCursor* em = &ts.endmark;
  if (em->doc_end != 'Y' && em->current_doc < doc && vktPostingNextDoc(ts.xfs, em, doc, st) != 0) return -1;
  if (em->doc_end == 'Y' || em->current_doc != doc) {
    vktSetStatus(st, VKT_RC_INTEGRITY, kVktErrAimaiNoEndMark);
    return -1;
  }
  if (vktPostingNextPos(ts.xfs, em, 2, st) != 0) return -1;
  if (em->pos_end != 'Y') *word_end = em->current_pos;
  return 0;
}

// Turns a path of the graph of X-document doc into a candidate when it
// reaches the share (or heads the token as its leading part) and the
// word's units before and after the match are within the limits. 1 to
// look at further paths, 0 when the path was exact (no better one can
// come), -1 on failure.
int TakePath(TokenScan& ts, const std::vector<Node>& nodes, const Path& path, int32_t doc, int32_t word_end,
             ApiStatus* st) {
  const Node& first_node = nodes[static_cast<size_t>(path.first_node)];
  const Node& last_node = nodes[static_cast<size_t>(path.last_node)];
  const Gram& f = ts.grams[first_node.gram];
  const Gram& e = ts.grams[last_node.gram];
  const int sim = (path.score - path.penalty) * 100 / (kVktAimaiUnitScore * ts.span);
  if (ts.lim.link == -1 && sim < ts.share) return 1;
  if (f.first != ts.grams[0].first && e.end != ts.grams[ts.count - 1].end) return 1;
  const int before = first_node.pos - 2;
  const int match_end = e.length + last_node.pos - 2;
  const bool leading = f.first == ts.grams[0].first;
  const uint8_t kind = leading ? (sim < ts.share ? 1 : 0) : 2;
  if (before > (leading ? ts.lim.before_at_start : ts.lim.before_other)) return 1;
  if (word_end < 2) return 1;
  const int after = word_end - match_end - 2;
  if (after > (kind == 1 ? ts.lim.after_kind1 : ts.lim.after)) return 1;
  AimaiCandidate c{};
  c.kind = kind;
  c.xdoc = doc;
  c.before = static_cast<int16_t>(before);
  c.match_end = static_cast<int16_t>(match_end);
  c.first = static_cast<int16_t>(f.first);
  c.end = static_cast<int16_t>(e.end);
  c.after = static_cast<int16_t>(after);
  c.weight = static_cast<int16_t>((path.score - path.penalty) * 25);
  c.word_len = static_cast<int16_t>(word_end - 2);
  c.link = ts.lim.link;
  if (AppendCandidate(ts.list, c, kVktErrAimaiScanCandidates, st) != 0) return -1;
  return sim != 100 ? 1 : 0;
}

// The similarity scan of one token over the X-index: each X-document
// where the token's grams stand gets its word graph, and the graph's paths
// become candidates.
int ScanToken(int share, Gram* grams, int count, PostingCursor* trans, const bool* trans_open, int trans_count,
              IndexPart* xpart, const TokenLimits& lim, std::vector<AimaiCandidate>* list, ApiStatus* st) {
  const int span = grams[count - 1].end - grams[0].first;
  if (span <= 0) return 0;
  const int need = (share * span) / 100 + ((share * span) % 100 != 0 ? 1 : 0);
  TokenScan ts{share, grams, count, span, span - need, lim, list, &xpart->fs, PostingCursor{}, 0};
  std::vector<int> uncovered(static_cast<size_t>(count), 0);
  for (int i = 1; i < count; ++i) {
    uncovered[static_cast<size_t>(i)] =
        uncovered[static_cast<size_t>(i) - 1] + std::max(0, grams[i].first - grams[i - 1].end);
  }
  int rc = OpenScanCursors(ts, trans, trans_open, trans_count, xpart, st);
  const int32_t start_pos_limit = std::max(lim.before_at_start, lim.before_other) + 2;
  const int32_t start_unit_limit = lim.link == -1 ? grams[0].first : kNoLimit;
  ScanContext sc{grams, count, uncovered.data(), trans, trans_open, trans_count, ts.xfs};
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<int> first_edge;
  while (rc == 0) {
    int32_t doc = 0;
    const int picked = PickScanDoc(ts, &doc, st);
    if (picked == 2) continue;
    if (picked <= 0) {
      rc = picked;
      break;
    }
    for (int i = 0; i < count; ++i) {
      if (grams[i].found) grams[i].pc.pos_end = grams[i].pc.current_doc != doc ? 'Y' : 'N';
    }
    rc = BuildGraph(sc, doc, start_pos_limit, start_unit_limit, &nodes, &edges, &first_edge, st);
    int32_t word_end = -1;
    if (rc == 0 && !nodes.empty()) rc = WordEnd(ts, doc, &word_end, st);
    if (rc != 0) break;
    NextPaths(nodes, edges, first_edge, [&](const Path& path) {
      const int r = TakePath(ts, nodes, path, doc, word_end, st);
      if (r < 0) rc = -1;
      return r > 0;
    });
    ts.target = doc + 1;
  }
  VktScratchStatus scratch;
  ApiStatus* close_st = rc == 0 ? st : scratch.get();
  vktClosePieceCursor(&ts.endmark, close_st);
  for (int i = 0; i < count; ++i) {
    if (grams[i].found) vktClosePieceCursor(&grams[i].pc, close_st);
  }
  for (int h = 0; h < trans_count; ++h) {
    if (trans_open[h]) vktClosePieceCursor(&trans[h], close_st);
  }
  return vktStatusFailed(st) ? -1 : rc;
}

// The bytes of the word key at entry number (for the debug view).
std::vector<uint8_t> WordKey(FileSet* fs, int32_t number, int width) {
  std::vector<KeyEntry> e(kVktMaxKeyEntries);
  VktScratchStatus scratch;
  std::vector<uint8_t> key;
  const int got = vktReadKeyEntry(fs, e.data(), number, scratch.get());
  if (got <= 0) return key;
  key.assign(e[0].key, e[0].key + kVktKeyHeadBytes);
  if (got >= 2) {
    for (int i = 1; i < got; ++i) key.insert(key.end(), e[i].tail, e[i].tail + kVktKeyTailBytes);
    key.resize(std::min<size_t>(key.size(), e[1].key_length));
  } else {
    size_t len = 0;
    for (size_t u = 0; u + width <= key.size(); u += width) {
      if (key[u] != 0) len = u + width;
    }
    key.resize(len);
  }
  return key;
}

void FreeSets(std::vector<AimaiSet>* sets, ApiStatus* st) {
  for (AimaiSet& s : *sets) vktAimaiCloseSet(&s, st);
  sets->clear();
}

// Takes one key of an n-gram piece as a member: its unit strengths are
// the member's unit weights.
int CollectVariantMember(const TermVariantKey& k, void* user, ApiStatus* st) {
  auto* members = static_cast<std::vector<AimaiMember>*>(user);
  AimaiMember m{};
  m.pc.entry = k.entry;
  m.length = static_cast<int16_t>(k.units);
  m.weight = k.strength;
  for (int u = 0; u < k.units && u < kVktSetMaxUnits; ++u) m.unit_weight[u] = static_cast<int16_t>(k.unit_strength[u]);
  try {
    members->push_back(m);
  } catch (...) {
    return Memory(st, kVktErrAimaiMembers);
  }
  return 0;
}

// Opens a set's members over the n-gram part: keys left out of searches
// are dropped and counted.
int OpenMembers(AimaiSet* s, const std::vector<AimaiMember>& members, IndexPart* part,
                ApiStatus* st) {
  s->members = static_cast<AimaiMember*>(std::calloc(members.empty() ? 1 : members.size(), sizeof(AimaiMember)));
  if (s->members == nullptr) return Memory(st, kVktErrAimaiMembers);
  s->count = 0;
  for (const AimaiMember& m : members) {
    if (m.pc.entry.storage_kind == kVktStoreLeftOut) {
      st->retrieve_status |= 0x02;
      s->left_out = std::max<int16_t>(s->left_out, m.length);
      continue;
    }
    AimaiMember& to = s->members[s->count];
    to = m;
    std::memset(&to.pc, 0, sizeof to.pc);
    if (vktPostingCursorOpen(&to.pc, &m.pc.entry, 0, st) != 0) return -1;
    ++s->count;
    s->max_weight = std::max(s->max_weight, m.weight);
  }
  if (!members.empty() && s->count == 0) s->all_left_out = 'Y';
  (void)part;
  return 0;
}

// What the opening of a word term builds, step by step: the term's gram
// records and n-gram pieces (decomposition), the grams' keys and the
// transposition cursors, the candidates of the token loop, and the sets
// made of them and of the pieces.
struct AimaiOpening {
  PlanWord* w;
  IndexPart* part;   // the n-gram part
  IndexPart* xpart;  // its X-index
  ApiStatus* st;
  const uint8_t* word;  // the term's units
  int unit_width;       // of the term's units
  int word_units;       // L
  bool word_grams;      // the X-index has keys: whole-word tokens become grams
  int gram_length;      // the X-index's n (0 without keys)
  int gram_width;       // the X-index's unit width
  // Decomposition.
  int term_units = 0;  // T: units of the tokens and stretches
  int tokens = 0;      // whole-word tokens and n-gram pieces
  std::vector<Gram> grams;
  std::vector<Piece> pieces;
  std::vector<std::vector<uint8_t>> bridges;  // owned units of bridge records
  // Gram keys.
  std::vector<PostingCursor> trans;  // per first unit: the transposed gram
  std::vector<char> trans_open;
  // The token loop and the clean-up.
  std::vector<AimaiCandidate> cands;
  std::vector<AimaiSet> sets;
  AimaiSet whole{};
  bool have_whole = false;
};

// Closes the sets and the whole-term set.
void CloseOpeningSets(AimaiOpening& o) {
  FreeSets(&o.sets, o.st);
  if (o.have_whole) vktAimaiCloseSet(&o.whole, o.st);
  o.have_whole = false;
}

Gram MakeGram(const uint8_t* units, int length, int first) {
  Gram g{};
  g.units = units;
  g.length = length;
  g.first = first;
  g.end = first + length;
  return g;
}

// The bridge records between the last gram and a whole-word token of m
// units at ws: a gram shorter than n continued into the token, and the
// token's units, shorter than n, continued from the gram before.
void AddBridges(AimaiOpening& o, const uint8_t* ws, int m) {
  const int n = o.gram_length, v = o.unit_width;
  const Gram last = o.grams.back();
  const int z = last.length;
  if (z < n && z + m >= n) {
    o.bridges.emplace_back(static_cast<size_t>(n * v));
    std::memcpy(o.bridges.back().data(), last.units, static_cast<size_t>(z * v));
    std::memcpy(o.bridges.back().data() + z * v, ws, static_cast<size_t>((n - z) * v));
    o.grams.push_back(MakeGram(o.bridges.back().data(), n, last.first));
  }
  if (m < n && n < z + m) {
    o.bridges.emplace_back(static_cast<size_t>(n * v));
    std::memcpy(o.bridges.back().data(), last.units + (z - (n - m)) * v, static_cast<size_t>((n - m) * v));
    std::memcpy(o.bridges.back().data() + (n - m) * v, ws, static_cast<size_t>(m * v));
    o.grams.push_back(MakeGram(o.bridges.back().data(), n, o.term_units + m - n));
  }
}

// The grams of a whole-word token of m units at ws: one record when it is
// shorter than n, else one per unit start.
void AddWordGrams(AimaiOpening& o, const uint8_t* ws, int m) {
  const int n = o.gram_length, v = o.unit_width;
  if (m < n) {
    Gram g = MakeGram(ws, m, o.term_units);
    g.token_start = g.token_end = true;
    o.grams.push_back(g);
    return;
  }
  for (int k = 0; k <= m - n; ++k) {
    Gram g = MakeGram(ws + k * v, n, o.term_units + k);
    g.token_start = k == 0;
    g.token_end = k == m - n;
    o.grams.push_back(g);
  }
}

// The n-gram pieces of a stretch of m units at ws: one per unit start, of
// the part's key length, a shorter one only as the stretch's first.
void AddNgramPieces(AimaiOpening& o, const uint8_t* ws, int m) {
  const int v = o.unit_width;
  const int key_bytes = o.part->key_length;
  for (int k = 0; k < m; ++k) {
    const int bytes = std::min(key_bytes, (m - k) * v);
    if (bytes < key_bytes && k > 0) break;
    o.pieces.push_back(Piece{ws + k * v, bytes, o.term_units + k, o.term_units + k + bytes / v});
    ++o.tokens;
    if (bytes < key_bytes) break;
  }
}

// Step 1: the term into gram records (whole-word tokens, with bridge
// records across token boundaries) and n-gram pieces (the other
// stretches). 0, or -1 with the status set.
int Decompose(AimaiOpening& o) {
  const int L = o.word_units;
  try {
    o.grams.reserve(static_cast<size_t>(3 * L + 1));
  } catch (...) {
    return Memory(o.st, kVktErrAimaiGrams);
  }
  o.bridges.reserve(static_cast<size_t>(2 * L + 2));
  const uint8_t* p = o.word;
  const uint8_t* end = o.word + o.w->wi.wordlen;
  while (p < end) {
    const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
    const int rule = o.w->break_fn(p, end, o.unit_width, &ws, &we, &next);
    if (ws != nullptr && we != nullptr && we > ws) {
      const int m = static_cast<int>(we - ws) / o.unit_width;
      if (rule == 1 && o.word_grams) {
        if (!o.grams.empty()) AddBridges(o, ws, m);
        AddWordGrams(o, ws, m);
        ++o.tokens;
      } else if (rule != 1) {
        AddNgramPieces(o, ws, m);
      }
      o.term_units += m;
    }
    if (next == nullptr || next <= p) break;
    p = next;
  }
  if (o.term_units > L || static_cast<int>(o.grams.size()) >= 3 * L + 1) {
    vktSetStatus(o.st, VKT_RC_UNEXPECTED, kVktErrAimaiTooManyGrams);
    return -1;
  }
  return 0;
}

// Step 2: each gram's key in the X-index and whether it is there; for each
// first unit of a gram of length n, the gram with its last two units
// swapped, when that is another key of the X-index. 0 or -1.
int LookupGramKeys(AimaiOpening& o) {
  if (o.grams.empty()) return 0;
  const int n = o.gram_length, v = o.unit_width;
  int first_units = 0;
  for (Gram& g : o.grams) {
    vktBuildKey(g.units, g.length, v, o.gram_width, g.key);
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(g.key, o.xpart, &e, &at, o.st) != 0) return -1;
    g.found = std::memcmp(e.key, g.key, static_cast<size_t>(o.xpart->key_length)) == 0;
    first_units = std::max(first_units, g.first + 1);
  }
  o.trans.assign(static_cast<size_t>(first_units), PostingCursor{});
  o.trans_open.assign(static_cast<size_t>(first_units), 0);
  for (const Gram& g : o.grams) {
    if (g.length != n || n < 2 || o.trans_open[static_cast<size_t>(g.first)]) continue;
    std::vector<uint8_t> swapped(g.units, g.units + n * v);
    std::swap_ranges(swapped.begin() + (n - 2) * v, swapped.begin() + (n - 1) * v, swapped.begin() + (n - 1) * v);
    uint8_t key[kVktKeyHeadBytes];
    vktBuildKey(swapped.data(), n, v, o.gram_width, key);
    if (std::memcmp(key, g.key, kVktKeyHeadBytes) == 0) continue;
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(key, o.xpart, &e, &at, o.st) != 0) return -1;
    if (std::memcmp(e.key, key, kVktKeyHeadBytes) != 0) continue;
    o.trans[static_cast<size_t>(g.first)].entry = e;
    o.trans_open[static_cast<size_t>(g.first)] = 1;
  }
  return 0;
}

// A candidate of an exact whole-word match of a token's units.
AimaiCandidate ExactTemplate(uint8_t kind, int first, int end, int units, int32_t link) {
  AimaiCandidate t{};
  t.kind = kind;
  t.match_end = t.word_len = static_cast<int16_t>(units);
  t.first = static_cast<int16_t>(first);
  t.end = static_cast<int16_t>(end);
  t.weight = static_cast<int16_t>(100 * units);
  t.link = link;
  return t;
}

// The words holding the leading (kind 1) or trailing (kind 2) n - 1 units
// of token [a, b] as whole words, once each, when a candidate found since
// `since` matched from the word's first unit right after them, or up to
// its last unit right before them. 0 or -1.
int AddPartWords(AimaiOpening& o, size_t a, size_t b, size_t since, int32_t link) {
  const int n = o.gram_length, v = o.unit_width;
  const int tok_first = o.grams[a].first, tok_end = o.grams[b].end;
  bool lead = false, trail = false;
  const size_t added_end = o.cands.size();
  for (size_t k = since; k < added_end && !(lead && trail); ++k) {
    const AimaiCandidate base = o.cands[k];
    if (!lead && base.first == tok_first + n - 1 && base.before == 0) {
      lead = true;
      const AimaiCandidate t = ExactTemplate(1, tok_first, tok_first + n - 1, n - 1, link);
      if (ExactWord(o.grams[a].units, (n - 1) * v, o.w, o.xpart, &o.cands, t, o.st) != 0) return -1;
    }
    if (!trail && base.end == tok_end - n + 1 && base.after == 0) {
      trail = true;
      const AimaiCandidate t = ExactTemplate(2, tok_end - n + 1, tok_end, n - 1, link);
      const uint8_t* tail = o.grams[b].units + (o.grams[b].length - (n - 1)) * v;
      if (ExactWord(tail, (n - 1) * v, o.w, o.xpart, &o.cands, t, o.st) != 0) return -1;
    }
  }
  return 0;
}

// Matches the records [a, b] as one token: a single record shorter than n
// as a whole word, else by the similarity scan; the first token of the
// term's run (run_first, more than one record) also gets the words that
// hold its leading or trailing n - 1 units. last_start is the first record
// of the term's last whole-word token. 0 or -1.
int MatchToken(AimaiOpening& o, size_t a, size_t b, size_t start_rec, bool run_first, int last_start) {
  const int n = o.gram_length;
  const int count = static_cast<int>(b - a + 1);
  if (count == 1 && o.grams[a].length < n) {
    const Gram& g = o.grams[a];
    const AimaiCandidate t = ExactTemplate(0, g.first, g.end, g.length, -1);
    return ExactWord(g.units, g.length * o.unit_width, o.w, o.xpart, &o.cands, t, o.st);
  }
  const int span = o.grams[b].end - o.grams[a].first;
  const int share = vktAimaiRequiredShare(o.w->wi.precision, span, o.term_units);
  TokenLimits lim{};
  lim.link = run_first && count > 1 ? static_cast<int32_t>(a) : -1;
  lim.after = static_cast<int>(start_rec) == last_start ? span : 4;
  lim.after_kind1 = 1;
  const int scan_count = o.grams[b].length == n ? count : count - 1;
  const size_t before_scan = o.cands.size();
  if (scan_count > 0 &&
      ScanToken(share, &o.grams[a], scan_count, o.trans.data(), reinterpret_cast<const bool*>(o.trans_open.data()),
                static_cast<int>(o.trans.size()), o.xpart, lim, &o.cands, o.st) != 0) {
    return -1;
  }
  if (lim.link == -1 || span < 2 * n - 2 || o.cands.size() == before_scan) return 0;
  return AddPartWords(o, a, b, before_scan, lim.link);
}

// Step 3: the token loop. Each token's records run from the bridges in
// front of it to its last gram. 0 or -1.
int TokenLoop(AimaiOpening& o) {
  int last_start = -1;
  for (size_t i = 0; i < o.grams.size(); ++i) {
    if (o.grams[i].token_start) last_start = static_cast<int>(i);
  }
  bool run_first = true;
  size_t a = 0;
  while (a < o.grams.size()) {
    size_t b = a;
    while (b < o.grams.size() && !o.grams[b].token_start) ++b;
    while (b < o.grams.size() && !o.grams[b].token_end) ++b;
    if (b >= o.grams.size()) break;
    size_t start_rec = a;
    while (start_rec <= b && !o.grams[start_rec].token_start) ++start_rec;
    // Bridge records widen the token's span and its match window beyond
    // the token itself, so the token written on its own could no longer be
    // found: it is matched on its own records as well.
    if (MatchToken(o, a, b, start_rec, run_first, last_start) != 0 ||
        (start_rec > a && MatchToken(o, start_rec, b, start_rec, false, last_start) != 0)) {
      return -1;
    }
    run_first = false;
    Stage("After AimaiLoopX   ");
    a = b + 1;
  }
  return 0;
}

// The key entries of the candidates' words in the n-gram part, read in
// batches of consecutive entry numbers. 0 or -1.
int ReadCandidateKeys(AimaiOpening& o) {
  std::vector<KeyEntry> batch;
  try {
    batch.resize(kVktAimaiKeyBatch);
  } catch (...) {
    return Memory(o.st, kVktErrAimaiKeyBatch);
  }
  const int32_t base = o.part->header.df_entries;
  std::vector<AimaiCandidate>& cands = o.cands;
  for (size_t i = 0; i < cands.size();) {
    const int32_t first = cands[i].xdoc + base;
    size_t j = i;
    while (j < cands.size() && cands[j].xdoc + base - first < kVktAimaiKeyBatch) ++j;
    const int32_t last = cands[j - 1].xdoc + base;
    if (vktReadKeyEntries(&o.part->fs, batch.data(), first, static_cast<unsigned>(last - first + 1), o.st) != 0) {
      return -1;
    }
    for (size_t k = i; k < j; ++k) cands[k].entry = batch[static_cast<size_t>(cands[k].xdoc + base - first)];
    i = j;
  }
  return 0;
}

void TraceCandidates(const AimaiOpening& o) {
  if (vktAimaiTraceHook == nullptr || vktAimaiTraceHook->candidate == nullptr) return;
  const int kw = o.part->header.fixed_unit_width > 0 ? o.part->header.fixed_unit_width : 2;
  for (const AimaiCandidate& x : o.cands) {
    std::vector<uint8_t> key = WordKey(&o.part->fs, x.xdoc + o.part->header.df_entries, kw);
    vktAimaiTraceHook->candidate(vktAimaiTraceHook->user, x, key.data(), static_cast<int>(key.size()), kw);
  }
}

// A member of a candidate set: the word's cursor entry, length, weight and
// units around the match, and the similarity it has as a whole-term hit
// (100 only for a one-token term of the word's length).
AimaiMember CandidateMember(const AimaiOpening& o, const AimaiCandidate& c) {
  AimaiMember m{};
  m.pc.entry = c.entry;
  m.length = c.word_len;
  m.weight = c.weight;
  m.before = c.before;
  m.after = static_cast<int16_t>(c.word_len - c.match_end);
  const int T = o.term_units;
  int sim = T > 0 ? c.weight / T : 0;
  if (sim >= 100 && !(o.tokens == 1 && c.word_len == T)) sim = 99;
  m.similarity = static_cast<int16_t>(std::min(sim, 100));
  return m;
}

// One set per (range, kind) of the sorted candidates; the first that
// covers the whole term as kind 0 is the whole-term set. 0 or -1.
int GroupCandidates(AimaiOpening& o) {
  const std::vector<AimaiCandidate>& cands = o.cands;
  for (size_t i = 0; i < cands.size();) {
    size_t j = i;
    while (j < cands.size() && cands[j].first == cands[i].first && cands[j].end == cands[i].end &&
           cands[j].kind == cands[i].kind) {
      ++j;
    }
    AimaiSet s{};
    s.letter = 'Y';
    s.kind = cands[i].kind;
    s.first = cands[i].first;
    s.end = cands[i].end;
    s.partner_first = s.partner_last = -1;
    s.link = -1;
    std::vector<AimaiMember> members;
    for (size_t k = i; k < j; ++k) {
      s.link = std::max(s.link, cands[k].link);
      members.push_back(CandidateMember(o, cands[k]));
    }
    if (OpenMembers(&s, members, o.part, o.st) != 0) {
      vktAimaiCloseSet(&s, o.st);
      return -1;
    }
    if (s.kind == 0 && s.first == 0 && s.end == o.term_units && !o.have_whole) {
      o.whole = s;
      o.have_whole = true;
    } else {
      o.sets.push_back(s);
    }
    i = j;
  }
  return 0;
}

// Whether set o may partner set s (at index i; o at j): a leading part
// (kind 1) takes the trailing parts after it that begin at its end; a
// trailing part (kind 2) the sets before it of another kind that end at
// its start; both of the same link.
bool Partners(const AimaiSet& s, size_t i, const AimaiSet& o, size_t j) {
  if (o.link != s.link) return false;
  return s.kind == 1 ? (j > i && o.kind == 2 && o.first == s.end) : (j < i && o.kind != 2 && o.end == s.first);
}

// The partner range of every candidate set of kind 1 or 2 over the sets'
// present order.
void FindPartners(std::vector<AimaiSet>& sets) {
  for (size_t i = 0; i < sets.size(); ++i) {
    AimaiSet& s = sets[i];
    if (s.letter != 'Y' || (s.kind != 1 && s.kind != 2)) continue;
    s.partner_first = s.partner_last = -1;
    for (size_t j = 0; j < sets.size(); ++j) {
      if (sets[j].letter != 'Y' || !Partners(s, i, sets[j], j)) continue;
      if (s.partner_first < 0) s.partner_first = static_cast<int>(j);
      s.partner_last = static_cast<int>(j);
    }
  }
}

// Step 4: the clean-up of the candidates into sets: covered candidates
// dropped, the words' keys read, one set per range and kind, and the
// leading and trailing parts without partners emptied. 0 or -1.
int CleanUp(AimaiOpening& o) {
  if (o.cands.empty()) return 0;
  std::vector<AimaiCandidate>& cands = o.cands;
  std::sort(cands.begin(), cands.end(), [](const AimaiCandidate& x, const AimaiCandidate& y) {
    if (x.xdoc != y.xdoc) return x.xdoc < y.xdoc;
    if (x.first != y.first) return x.first < y.first;
    return x.end < y.end;
  });
  cands.resize(static_cast<size_t>(vktAimaiDropCovered(cands.data(), static_cast<int>(cands.size()))));
  if (ReadCandidateKeys(o) != 0) return -1;
  TraceCandidates(o);
  std::sort(cands.begin(), cands.end(), [](const AimaiCandidate& x, const AimaiCandidate& y) {
    if (x.first != y.first) return x.first < y.first;
    if (x.end != y.end) return x.end < y.end;
    if (x.kind != y.kind) return x.kind < y.kind;
    if (x.xdoc != y.xdoc) return x.xdoc < y.xdoc;
    return x.link < y.link;
  });
  if (GroupCandidates(o) != 0) return -1;
  FindPartners(o.sets);
  for (AimaiSet& s : o.sets) {
    if ((s.kind != 1 && s.kind != 2) || s.partner_first >= 0) continue;
    ApiStatus ignored{};
    for (int k = 0; k < s.count; ++k) vktClosePieceCursor(&s.members[k].pc, &ignored);
    s.count = 0;
  }
  return 0;
}

// Step 5: the n-gram sets, in term order among the candidate sets: each
// piece stands for its own key and the keys of its variant units. The
// partners are found again over the final order. 0 or -1.
int NgramSets(AimaiOpening& o) {
  for (const Piece& pc : o.pieces) {
    AimaiSet s{};
    s.letter = 'N';
    s.first = static_cast<int16_t>(pc.first);
    s.end = static_cast<int16_t>(pc.end);
    s.partner_first = s.partner_last = -1;
    s.link = -1;
    s.unit_offset = static_cast<int16_t>((pc.units - o.word) / o.unit_width);
    std::vector<AimaiMember> members;
    if (vktForEachTermVariant(o.w, pc.bytes / o.unit_width * o.part->header.unit_width, s.unit_offset, o.part,
                              'A', CollectVariantMember, &members, o.st) != 0 ||
        OpenMembers(&s, members, o.part, o.st) != 0) {
      vktAimaiCloseSet(&s, o.st);
      return -1;
    }
    try {
      o.sets.push_back(s);
    } catch (...) {
      vktAimaiCloseSet(&s, o.st);
      return Memory(o.st, kVktErrAimaiNgramSets);
    }
  }
  std::stable_sort(o.sets.begin(), o.sets.end(), [](const AimaiSet& x, const AimaiSet& y) {
    return x.first < y.first || (x.first == y.first && x.end < y.end);
  });
  FindPartners(o.sets);
  return 0;
}

// The sets handed to the chaining: those not made of left-out keys only,
// every set's span kept, each kept one's place among them.
struct KeptSets {
  AimaiAllSets all{};
  bool lost = false;       // some set lost keys as stop keys
  bool whole_lost = false; // the whole-term set was made of stop keys only
  int first_whole = INT_MAX;  // W0: the first unit of the kept sets without loss
  int end_whole = -1;         // X0: their end
};

// Step 6: the kept sets replace the sets in o (the others closed). 0, or -1
// (559) with every set closed.
int KeepSets(AimaiOpening& o, KeptSets* k) {
  const int all_count = static_cast<int>(o.sets.size());
  const size_t slots = static_cast<size_t>(all_count > 0 ? all_count : 1);
  k->all.count = all_count;
  k->all.sets = static_cast<AimaiSpan*>(std::calloc(slots, sizeof(AimaiSpan)));
  k->all.kept = static_cast<int*>(std::calloc(slots, sizeof(int)));
  if (k->all.sets == nullptr || k->all.kept == nullptr) {
    std::free(k->all.sets);
    std::free(k->all.kept);
    if (o.have_whole) vktAimaiCloseSet(&o.whole, o.st);
    o.have_whole = false;
    Memory(o.st, kVktErrAimaiKeptSets);
    FreeSets(&o.sets, o.st);
    return -1;
  }
  std::vector<AimaiSet> kept;
  for (int i = 0; i < all_count; ++i) {
    AimaiSet& s = o.sets[static_cast<size_t>(i)];
    k->all.sets[i] = AimaiSpan{s.first, s.end, s.left_out};
    if (s.all_left_out == 'Y') {
      k->lost = true;
      ApiStatus ignored{};
      vktAimaiCloseSet(&s, &ignored);
      continue;
    }
    if (s.left_out > 0) {
      k->lost = true;
    } else {
      k->first_whole = std::min<int>(k->first_whole, s.first);
      k->end_whole = std::max<int>(k->end_whole, s.end);
    }
    k->all.kept[kept.size()] = i;
    kept.push_back(s);
  }
  o.sets.swap(kept);
  if (o.have_whole && o.whole.all_left_out == 'Y') {
    vktAimaiCloseSet(&o.whole, o.st);
    o.have_whole = false;
    k->whole_lost = true;
  }
  return 0;
}

void TraceSets(const AimaiOpening& o) {
  if (vktAimaiTraceHook == nullptr || vktAimaiTraceHook->set == nullptr) return;
  for (size_t i = 0; i < o.sets.size(); ++i) {
    vktAimaiTraceHook->set(vktAimaiTraceHook->user, static_cast<int>(i), o.sets[i], 0);
  }
  if (o.have_whole) vktAimaiTraceHook->set(vktAimaiTraceHook->user, -1, o.whole, 1);
}

// Sets that lost keys as stop keys stand for text the index does not
// hold: the head may start up to W0 units later, and the units of such
// sets before W0 and from X0 on (the kept sets without loss span
// [W0, X0)) are credited. Units there that no such set holds (a token
// without candidates) earn nothing.
int LeftOutCredit(const AimaiOpening& o, const KeptSets& k) {
  int credit = 0;
  for (int u = 0; u < o.term_units; ++u) {
    if (u >= k.first_whole && u < k.end_whole) continue;
    for (int i = 0; i < k.all.count; ++i) {
      if (k.all.sets[i].left_out > 0 && k.all.sets[i].first <= u && u < k.all.sets[i].end) {
        credit += 100;
        break;
      }
    }
  }
  return credit;
}

// Step 7: the kept sets and the whole-term set go to the chaining (the
// chaining owns them from here, also when it fails). false when the arrays
// for them cannot be had (the sets closed, the stream ended).
bool HandOver(AimaiOpening& o, KeptSets& k, TermCursor* c, ResultSet* store) {
  int credit = 0, head_extra = 0;
  if (k.lost && k.first_whole != INT_MAX) {
    head_extra = k.first_whole;
    credit = LeftOutCredit(o, k);
  }
  auto* kept_arr = static_cast<AimaiSet*>(std::calloc(o.sets.empty() ? 1 : o.sets.size(), sizeof(AimaiSet)));
  auto* whole_arr = o.have_whole ? static_cast<AimaiSet*>(std::calloc(1, sizeof(AimaiSet))) : nullptr;
  if (kept_arr == nullptr || (o.have_whole && whole_arr == nullptr)) {
    std::free(kept_arr);
    std::free(whole_arr);
    std::free(k.all.sets);
    std::free(k.all.kept);
    CloseOpeningSets(o);
    vktSetStatus(o.st, VKT_RC_MEMORY, kept_arr == nullptr ? kVktErrAimaiKeptSets : kVktErrAimaiWholeSet);
    vktEndStream(c);
    return false;
  }
  for (size_t i = 0; i < o.sets.size(); ++i) kept_arr[i] = o.sets[i];
  if (o.have_whole) *whole_arr = o.whole;
  const int count = static_cast<int>(o.sets.size());
  o.sets.clear();
  o.have_whole = false;
  vktAimaiMixOpenState(o.w, o.term_units, o.tokens, kept_arr, count, whole_arr, k.all, credit, head_extra, o.part,
                       store, c, o.st);
  return true;
}

}  // namespace

int vktAimaiRequiredShare(int precision, int span, int term_units) {
  if (span <= 0) return precision;
  int r = ((precision - 100) * term_units + 100 * span) / span;
  const int floor = std::min(precision, 50);
  return r < floor ? floor : r;
}

int vktAimaiDropCovered(AimaiCandidate* cands, int count) {
  auto covers = [](const AimaiCandidate& x, const AimaiCandidate& y) {
    return x.first <= y.first && x.end >= y.end && x.weight >= y.weight;
  };
  for (int i = 1; i < count; ++i) {
    AimaiCandidate& y = cands[i];
    for (int j = i - 1; j >= 0 && cands[j].xdoc == y.xdoc; --j) {
      AimaiCandidate& x = cands[j];
      if (x.removed == 'Y') continue;
      const bool x_covers = covers(x, y), y_covers = covers(y, x);
      if (x_covers && y_covers) {
        // Alike: a kind-0 candidate needs no partner, so it is the one kept.
        if (y.kind == 0 && x.kind != 0) {
          x.removed = 'Y';
          continue;
        }
        y.removed = 'Y';
        break;
      }
      if (x_covers) {
        y.removed = 'Y';
        break;
      }
      // With equal first units the later candidate may cover the earlier.
      if (y_covers) x.removed = 'Y';
    }
  }
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    if (cands[i].removed != 'Y') cands[kept++] = cands[i];
  }
  return kept;
}


// The steps of the opening, in order; each failure closes what was built
// and ends the stream.
void AimaiMix(PlanWord* w, TermCursor* c, IndexPart* part, IndexPart* xpart, ResultSet* store,
              ApiStatus* st) {
  AimaiOpening o;
  o.w = w;
  o.part = part;
  o.xpart = xpart;
  o.st = st;
  o.word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  o.unit_width = w->unit_width > 0 ? w->unit_width : part->header.unit_width;
  o.word_units = w->wi.wordlen / o.unit_width;
  o.word_grams = xpart != nullptr && xpart->header.df_keys > 0;
  o.gram_length = o.word_grams ? xpart->header.ngram_length : 0;
  o.gram_width = o.word_grams ? xpart->header.unit_width : 2;
  Stage("Start of AimaiMix");
  if (Decompose(o) != 0 || LookupGramKeys(o) != 0 || TokenLoop(o) != 0) {
    CloseOpeningSets(o);
    vktEndStream(c);
    return;
  }
  Stage("After 1st AimaiLoop");
  if (CleanUp(o) != 0) {
    CloseOpeningSets(o);
    vktEndStream(c);
    return;
  }
  Stage("After koohoing");
  KeptSets kept;
  if (NgramSets(o) != 0 || KeepSets(o, &kept) != 0) {
    CloseOpeningSets(o);
    vktEndStream(c);
    return;
  }
  TraceSets(o);
  if (o.sets.empty() && !o.have_whole) {
    std::free(kept.all.sets);
    std::free(kept.all.kept);
    // Sets existed (the whole-term set among them) and every one was made
    // of stop keys: the term stands for text the index leaves out.
    if (kept.lost || kept.whole_lost) {
      c->ignorable = 1;
      vktMatchAllDocs(c, part, store, st);
    } else {
      vktEndStream(c);
    }
    Stage("End of Aimai-mix");
    return;
  }
  if (HandOver(o, kept, c, store)) Stage("End of Aimai-mix");
}
