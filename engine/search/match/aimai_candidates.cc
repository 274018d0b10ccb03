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
    rc = AppendCandidate(list, c, 171, st);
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

// Builds nodes and edges; returns -1 on failure.
int BuildGraph(ScanContext& sc, int32_t doc, int32_t start_pos_limit, int32_t start_unit_limit,
               std::vector<Node>* nodes, std::vector<Edge>* edges, std::vector<int>* first_edge,
               ApiStatus* st) {
  nodes->clear();
  edges->clear();
  bool any_start = false;
  try {
    for (int g = 0; g < sc.count; ++g) {
      PostingCursor* pc = &sc.grams[g].pc;
      if (!sc.grams[g].found || pc->doc_end == 'Y' || pc->current_doc != doc) continue;
      for (;;) {
        if (vktPostingNextPos(sc.xfs, pc, 1, st) != 0) return -1;
        if (pc->pos_end == 'Y') break;
        Node n{g, pc->current_pos,
               pc->current_pos <= start_pos_limit && sc.grams[g].first <= start_unit_limit};
        any_start = any_start || n.may_start;
        nodes->push_back(n);
      }
    }
  } catch (...) {
    return Memory(st, 552);
  }
  if (!any_start) {
    nodes->clear();
    return 0;
  }
  std::sort(nodes->begin(), nodes->end(), [](const Node& a, const Node& b) {
    return a.pos < b.pos || (a.pos == b.pos && a.gram < b.gram);
  });
  // The positions of the transposed grams in this document.
  std::vector<std::vector<int32_t>> tpos(static_cast<size_t>(sc.trans_count));
  for (int h = 0; h < sc.trans_count; ++h) {
    PostingCursor* tc = &sc.trans[h];
    if (!sc.trans_open[h]) continue;
    if (tc->doc_end != 'Y' && tc->current_doc < doc && vktPostingNextDoc(sc.xfs, tc, doc, st) != 0) {
      return -1;
    }
    if (tc->doc_end == 'Y' || tc->current_doc != doc) continue;
    for (;;) {
      if (vktPostingNextPos(sc.xfs, tc, 1, st) != 0) return -1;
      if (tc->pos_end == 'Y') break;
      tpos[static_cast<size_t>(h)].push_back(tc->current_pos);
    }
  }
  const int nn = static_cast<int>(nodes->size());
  try {
    first_edge->assign(static_cast<size_t>(nn) + 1, 0);
    std::vector<Node>& nv = *nodes;
    for (int p = 0; p < nn; ++p) {
      (*first_edge)[static_cast<size_t>(p)] = static_cast<int>(edges->size());
      const Gram& r = sc.grams[nv[static_cast<size_t>(p)].gram];
      const int ri = nv[static_cast<size_t>(p)].gram;
      const int32_t x = nv[static_cast<size_t>(p)].pos;
      bool made = false;
      for (int q = p + 1; q < nn; ++q) {
        const Node& qn = nv[static_cast<size_t>(q)];
        if (qn.pos <= x || qn.gram <= ri) continue;
        const int32_t y = qn.pos;
        const Gram& g = sc.grams[qn.gram];
        const int f = r.length + x - y;
        if (-f > kVktAimaiMaxGap) break;
        // A node behind one already reached with an earlier gram is left to
        // that node.
        bool shadowed = false;
        for (int e = (*first_edge)[static_cast<size_t>(p)]; e < static_cast<int>(edges->size()); ++e) {
          const Node& to = nv[static_cast<size_t>((*edges)[static_cast<size_t>(e)].to)];
          if (to.pos < y && to.gram < qn.gram) {
            shadowed = true;
            break;
          }
        }
        if (shadowed) continue;
        const int gp = (r.end - g.first) + (sc.uncovered[qn.gram] - sc.uncovered[ri]);
        if (gp < -kVktAimaiMaxGap) continue;
        int score = 0, penalty = 0;
        if (f <= 0) {
          bool transposed = false;
          if (f == -2 && g.first - r.end == 2) {
            const int h = r.first + 2;
            if (h >= 0 && h < sc.trans_count) {
              const auto& tp = tpos[static_cast<size_t>(h)];
              transposed = std::find(tp.begin(), tp.end(), x + 2) != tp.end();
            }
          }
          if (transposed) {
            score += kVktAimaiUnitScore;
          } else {
            penalty += kVktAimaiGapPenalty * -f;
          }
          if (gp <= 0) {
            score += kVktAimaiUnitScore * g.length;
          } else {
            penalty += kVktAimaiOverlapPenalty * gp;
            score += kVktAimaiUnitScore * (g.length - gp);
          }
        } else {
          score += kVktAimaiUnitScore * (g.length - f);
        }
        nv[static_cast<size_t>(q)].may_start = false;
        edges->push_back(Edge{p, q, score, penalty});
        made = true;
        if (qn.gram == ri + 1 && y == x + 1) break;
      }
      if (!made) edges->push_back(Edge{p, -1, 0, 0});
    }
    (*first_edge)[static_cast<size_t>(nn)] = static_cast<int>(edges->size());
  } catch (...) {
    return Memory(st, 554);
  }
  // Start bonus; terminal edges of nodes that may not start are dropped.
  for (Edge& e : *edges) {
    if ((*nodes)[static_cast<size_t>(e.from)].may_start) {
      e.score += kVktAimaiUnitScore * sc.grams[(*nodes)[static_cast<size_t>(e.from)].gram].length;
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

// The similarity scan of one token over the X-index.
int TokenScan(int share, Gram* grams, int count, PostingCursor* trans, const bool* trans_open,
              int trans_count, IndexPart* xpart, const TokenLimits& lim,
              std::vector<AimaiCandidate>* list, ApiStatus* st) {
  FileSet* xfs = &xpart->fs;
  const int span = grams[count - 1].end - grams[0].first;
  if (span <= 0) return 0;
  const int need = (share * span) / 100 + ((share * span) % 100 != 0 ? 1 : 0);
  const int missing = span - need;
  std::vector<int> uncovered(static_cast<size_t>(count), 0);
  for (int i = 1; i < count; ++i) {
    uncovered[static_cast<size_t>(i)] =
        uncovered[static_cast<size_t>(i) - 1] + std::max(0, grams[i].first - grams[i - 1].end);
  }
  PostingCursor endmark;
  std::memset(&endmark, 0, sizeof endmark);
  int rc = vktPostingCursorOpen(&endmark, &xpart->header.markers[0], 0, st);
  if (rc == 0) rc = vktPostingNextDoc(xfs, &endmark, 0, st);
  for (int i = 0; rc == 0 && i < count; ++i) {
    Gram& g = grams[i];
    if (!g.found) continue;
    std::memset(&g.pc, 0, sizeof g.pc);
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(g.key, xpart, &e, &at, st) != 0) {
      rc = -1;
      break;
    }
    rc = vktPostingCursorOpen(&g.pc, &e, 0, st);
    if (rc == 0) rc = vktPostingNextDoc(xfs, &g.pc, 0, st);
  }
  for (int h = 0; rc == 0 && h < trans_count; ++h) {
    if (trans_open[h]) {
      KeyEntry e = trans[h].entry;
      std::memset(&trans[h], 0, sizeof trans[h]);
      rc = vktPostingCursorOpen(&trans[h], &e, 0, st);
      if (rc == 0) rc = vktPostingNextDoc(xfs, &trans[h], 0, st);
    }
  }
  const int32_t start_pos_limit = std::max(lim.before_at_start, lim.before_other) + 2;
  const int32_t start_unit_limit = lim.link == -1 ? grams[0].first : kNoLimit;
  ScanContext sc{grams, count, uncovered.data(), trans, trans_open, trans_count, xfs};
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<int> first_edge;
  auto doc_of = [&](int i) {
    return grams[i].found && grams[i].pc.doc_end != 'Y' ? grams[i].pc.current_doc : INT_MAX;
  };
  int32_t target = 0;
  while (rc == 0) {
    for (int i = 0; i < count && rc == 0; ++i) {
      if (grams[i].found && grams[i].pc.doc_end != 'Y' && grams[i].pc.current_doc < target) {
        rc = vktPostingNextDoc(xfs, &grams[i].pc, target, st);
      }
    }
    if (rc != 0) break;
    int32_t doc = INT_MAX;
    if (lim.link == -1) {
      int32_t db = INT_MAX, de = INT_MAX;
      for (int i = 0; i < count; ++i) {
        if (grams[i].first <= grams[0].first + missing) db = std::min(db, doc_of(i));
        if (grams[i].end >= grams[count - 1].end - missing) de = std::min(de, doc_of(i));
      }
      if (db == INT_MAX || de == INT_MAX) break;
      if (db != de) {
        target = std::max(db, de);
        continue;
      }
      doc = db;
    } else {
      for (int i = 0; i < count; ++i) doc = std::min(doc, doc_of(i));
      if (doc == INT_MAX) break;
    }
    if (doc_of(0) != doc && doc_of(count - 1) != doc) {
      const int32_t t = std::min(doc_of(0), doc_of(count - 1));
      if (t == INT_MAX) break;
      target = std::max(t, doc + 1);
      continue;
    }
    for (int i = 0; i < count; ++i) {
      if (grams[i].found && grams[i].pc.current_doc != doc) grams[i].pc.pos_end = 'Y';
      else if (grams[i].found) grams[i].pc.pos_end = 'N';
    }
    rc = BuildGraph(sc, doc, start_pos_limit, start_unit_limit, &nodes, &edges, &first_edge, st);
    if (rc != 0) break;
    int32_t word_end = -1;  // the end mark's position in this document
    if (!nodes.empty()) {
      if (endmark.doc_end != 'Y' && endmark.current_doc < doc) rc = vktPostingNextDoc(xfs, &endmark, doc, st);
      if (rc == 0 && (endmark.doc_end == 'Y' || endmark.current_doc != doc)) {
        vktSetStatus(st, 16, 174);
        rc = -1;
      }
      if (rc == 0) rc = vktPostingNextPos(xfs, &endmark, 2, st);
      if (rc == 0 && endmark.pos_end != 'Y') word_end = endmark.current_pos;
    }
    if (rc != 0) break;
    NextPaths(nodes, edges, first_edge, [&](const Path& p) {
      const Node& fn = nodes[static_cast<size_t>(p.first_node)];
      const Node& en = nodes[static_cast<size_t>(p.last_node)];
      const Gram& f = grams[fn.gram];
      const Gram& e = grams[en.gram];
      const int sim = (p.score - p.penalty) * 100 / (kVktAimaiUnitScore * span);
      if (lim.link == -1 && sim < share) return true;
      if (f.first != grams[0].first && e.end != grams[count - 1].end) return true;
      const int before = fn.pos - 2;
      const int match_end = e.length + en.pos - 2;
      uint8_t kind;
      if (f.first == grams[0].first) {
        kind = sim < share ? 1 : 0;
        if (before > lim.before_at_start) return true;
      } else {
        kind = 2;
        if (before > lim.before_other) return true;
      }
      if (word_end < 2) return true;
      const int word_len = word_end - 2;
      const int after = word_end - match_end - 2;
      if (after > (kind == 1 ? lim.after_kind1 : lim.after)) return true;
      AimaiCandidate c{};
      c.kind = kind;
      c.xdoc = doc;
      c.before = static_cast<int16_t>(before);
      c.match_end = static_cast<int16_t>(match_end);
      c.first = static_cast<int16_t>(f.first);
      c.end = static_cast<int16_t>(e.end);
      c.after = static_cast<int16_t>(after);
      c.weight = static_cast<int16_t>((p.score - p.penalty) * 25);
      c.word_len = static_cast<int16_t>(word_len);
      c.link = lim.link;
      if (AppendCandidate(list, c, 175, st) != 0) {
        rc = -1;
        return false;
      }
      return sim != 100;
    });
    target = doc + 1;
  }
  VktScratchStatus scratch;
  vktClosePieceCursor(&endmark, rc == 0 ? st : scratch.get());
  for (int i = 0; i < count; ++i) {
    if (grams[i].found) vktClosePieceCursor(&grams[i].pc, rc == 0 ? st : scratch.get());
  }
  for (int h = 0; h < trans_count; ++h) {
    if (trans_open[h]) vktClosePieceCursor(&trans[h], rc == 0 ? st : scratch.get());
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
    return Memory(st, 184);
  }
  return 0;
}

// Opens a set's members over the n-gram part: keys left out of searches
// are dropped and counted.
int OpenMembers(AimaiSet* s, const std::vector<AimaiMember>& members, IndexPart* part,
                ApiStatus* st) {
  s->members = static_cast<AimaiMember*>(std::calloc(members.empty() ? 1 : members.size(), sizeof(AimaiMember)));
  if (s->members == nullptr) return Memory(st, 184);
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

void AimaiMix(PlanWord* w, TermCursor* c, IndexPart* part, IndexPart* xpart, ResultSet* store,
              ApiStatus* st) {
  const int v = w->unit_width > 0 ? w->unit_width : part->header.unit_width;
  const int L = w->wi.wordlen / v;
  const bool xkeys = xpart != nullptr && xpart->header.df_keys > 0;
  const int n = xkeys ? xpart->header.ngram_length : 0;
  const int xw = xkeys ? xpart->header.unit_width : 2;
  Stage("Start of AimaiMix");
  std::vector<Gram> grams;
  std::vector<Piece> pieces;
  std::vector<AimaiCandidate> cands;
  std::vector<AimaiSet> sets;
  auto fail = [&]() {
    FreeSets(&sets, st);
    vktEndStream(c);
  };
  try {
    grams.reserve(static_cast<size_t>(3 * L + 1));
  } catch (...) {
    Memory(st, 165);
    fail();
    return;
  }
  // 1. Decomposition into gram records and n-gram pieces.
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  const uint8_t* p = word;
  const uint8_t* end = word + w->wi.wordlen;
  int T = 0;
  int tokens = 0;
  std::vector<std::vector<uint8_t>> bridges;  // owned units of bridge records
  bridges.reserve(static_cast<size_t>(2 * L + 2));
  while (p < end) {
    const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
    const int r = w->break_fn(p, end, v, &ws, &we, &next);
    if (ws == nullptr || we == nullptr || we <= ws) {
      if (next == nullptr || next <= p) break;
      p = next;
      continue;
    }
    const int m = static_cast<int>(we - ws) / v;
    if (r == 1 && xkeys) {
      if (!grams.empty()) {
        const Gram last = grams.back();
        const int z = last.length;
        if (z < n && z + m >= n) {
          bridges.emplace_back(static_cast<size_t>(n * v));
          std::memcpy(bridges.back().data(), last.units, static_cast<size_t>(z * v));
          std::memcpy(bridges.back().data() + z * v, ws, static_cast<size_t>((n - z) * v));
          Gram b{};
          b.units = bridges.back().data();
          b.length = n;
          b.first = last.first;
          b.end = last.first + n;
          grams.push_back(b);
        }
        if (m < n && n < z + m) {
          bridges.emplace_back(static_cast<size_t>(n * v));
          std::memcpy(bridges.back().data(), last.units + (z - (n - m)) * v,
                      static_cast<size_t>((n - m) * v));
          std::memcpy(bridges.back().data() + (n - m) * v, ws, static_cast<size_t>(m * v));
          Gram b{};
          b.units = bridges.back().data();
          b.length = n;
          b.first = T + m - n;
          b.end = T + m;
          grams.push_back(b);
        }
      }
      if (m < n) {
        Gram g{};
        g.units = ws;
        g.length = m;
        g.first = T;
        g.end = T + m;
        g.token_start = g.token_end = true;
        grams.push_back(g);
      } else {
        for (int k = 0; k <= m - n; ++k) {
          Gram g{};
          g.units = ws + k * v;
          g.length = n;
          g.first = T + k;
          g.end = T + k + n;
          g.token_start = k == 0;
          g.token_end = k == m - n;
          grams.push_back(g);
        }
      }
      ++tokens;
    } else if (r != 1) {
      const int key_bytes = part->key_length;
      for (int k = 0; k < m; ++k) {
        const int left = (m - k) * v;
        const int bytes = std::min(key_bytes, left);
        if (bytes < key_bytes && k > 0) break;
        pieces.push_back(Piece{ws + k * v, bytes, T + k, T + k + bytes / v});
        ++tokens;
        if (bytes < key_bytes) break;
      }
    }
    T += m;
    if (next == nullptr || next <= p) break;
    p = next;
  }
  if (T > L || static_cast<int>(grams.size()) >= 3 * L + 1) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, 167);
    fail();
    return;
  }
  // 2. Gram keys and transposition cursors.
  std::vector<PostingCursor> trans;
  std::vector<char> trans_open;
  if (!grams.empty()) {
    int W = 0;
    for (Gram& g : grams) {
      vktBuildKey(g.units, g.length, v, xw, g.key);
      KeyEntry e;
      int at = 0;
      if (vktLookupKey(g.key, xpart, &e, &at, st) != 0) {
        fail();
        return;
      }
      g.found = std::memcmp(e.key, g.key, static_cast<size_t>(xpart->key_length)) == 0;
      W = std::max(W, g.first + 1);
    }
    trans.assign(static_cast<size_t>(W), PostingCursor{});
    trans_open.assign(static_cast<size_t>(W), 0);
    for (const Gram& g : grams) {
      if (g.length != n || n < 2 || trans_open[static_cast<size_t>(g.first)]) continue;
      std::vector<uint8_t> swapped(g.units, g.units + n * v);
      std::swap_ranges(swapped.begin() + (n - 2) * v, swapped.begin() + (n - 1) * v,
                       swapped.begin() + (n - 1) * v);
      uint8_t key[kVktKeyHeadBytes];
      vktBuildKey(swapped.data(), n, v, xw, key);
      if (std::memcmp(key, g.key, kVktKeyHeadBytes) == 0) continue;
      KeyEntry e;
      int at = 0;
      if (vktLookupKey(key, xpart, &e, &at, st) != 0) {
        fail();
        return;
      }
      if (std::memcmp(e.key, key, kVktKeyHeadBytes) != 0) continue;
      trans[static_cast<size_t>(g.first)].entry = e;
      trans_open[static_cast<size_t>(g.first)] = 1;
    }
  }
  // 3. The token loop.
  int last_word_token_start = -1;
  for (size_t i = 0; i < grams.size(); ++i) {
    if (grams[i].token_start) last_word_token_start = static_cast<int>(i);
  }
  // Matches the records [a, b] as one token: a single record shorter than
  // n as a whole word, else by the similarity scan; the first token of the
  // term's run (run_first, more than one record) also gets the words that
  // hold its leading or trailing n - 1 units.
  auto match_token = [&](size_t a, size_t b, size_t start_rec, bool run_first) -> int {
    const int count = static_cast<int>(b - a + 1);
    const int tok_first = grams[a].first;
    const int tok_end = grams[b].end;
    if (count == 1 && grams[a].length < n) {
      AimaiCandidate t{};
      t.kind = 0;
      t.match_end = static_cast<int16_t>(grams[a].length);
      t.first = static_cast<int16_t>(grams[a].first);
      t.end = static_cast<int16_t>(grams[a].end);
      t.weight = static_cast<int16_t>(100 * grams[a].length);
      t.word_len = static_cast<int16_t>(grams[a].length);
      t.link = -1;
      return ExactWord(grams[a].units, grams[a].length * v, w, xpart, &cands, t, st);
    }
    const int span = tok_end - tok_first;
    const int share = vktAimaiRequiredShare(w->wi.precision, span, T);
    TokenLimits lim{};
    lim.link = run_first && count > 1 ? static_cast<int32_t>(a) : -1;
    lim.before_at_start = 0;
    lim.after = static_cast<int>(start_rec) == last_word_token_start ? span : 4;
    lim.before_other = 0;
    lim.after_kind1 = 1;
    const int scan_count = grams[b].length == n ? count : count - 1;
    const size_t before_scan = cands.size();
    if (scan_count > 0 &&
        TokenScan(share, &grams[a], scan_count, trans.data(), reinterpret_cast<const bool*>(trans_open.data()),
                  static_cast<int>(trans.size()), xpart, lim, &cands, st) != 0) {
      return -1;
    }
    if (lim.link == -1 || span < 2 * n - 2 || cands.size() == before_scan) return 0;
    bool lead = false, trail = false;
    const size_t added_end = cands.size();
    for (size_t k = before_scan; k < added_end && !(lead && trail); ++k) {
      const AimaiCandidate base = cands[k];
      AimaiCandidate t{};
      t.match_end = t.word_len = static_cast<int16_t>(n - 1);
      t.weight = static_cast<int16_t>(100 * (n - 1));
      t.link = lim.link;
      if (!lead && base.first == tok_first + n - 1 && base.before == 0) {
        lead = true;
        t.kind = 1;
        t.first = static_cast<int16_t>(tok_first);
        t.end = static_cast<int16_t>(tok_first + n - 1);
        if (ExactWord(grams[a].units, (n - 1) * v, w, xpart, &cands, t, st) != 0) return -1;
      }
      if (!trail && base.end == tok_end - n + 1 && base.after == 0) {
        trail = true;
        t.kind = 2;
        t.first = static_cast<int16_t>(tok_end - n + 1);
        t.end = static_cast<int16_t>(tok_end);
        if (ExactWord(grams[b].units + (grams[b].length - (n - 1)) * v, (n - 1) * v, w, xpart, &cands,
                      t, st) != 0) {
          return -1;
        }
      }
    }
    return 0;
  };
  bool run_first = true;
  size_t gi = 0;
  while (gi < grams.size()) {
    const size_t a = gi;
    size_t b = a;
    while (b < grams.size() && !grams[b].token_start) ++b;  // bridges in front
    while (b < grams.size() && !grams[b].token_end) ++b;
    if (b >= grams.size()) break;
    size_t start_rec = a;
    while (start_rec <= b && !grams[start_rec].token_start) ++start_rec;
    // Bridge records widen the token's span and its match window beyond
    // the token itself, so the token written on its own could no longer be
    // found: it is matched on its own records as well.
    if (match_token(a, b, start_rec, run_first) != 0 ||
        (start_rec > a && match_token(start_rec, b, start_rec, false) != 0)) {
      fail();
      return;
    }
    run_first = false;
    Stage("After AimaiLoopX   ");
    gi = b + 1;
  }
  Stage("After 1st AimaiLoop");

  // 7. Clean-up.
  AimaiSet whole{};
  bool have_whole = false;
  if (!cands.empty()) {
    std::sort(cands.begin(), cands.end(), [](const AimaiCandidate& x, const AimaiCandidate& y) {
      if (x.xdoc != y.xdoc) return x.xdoc < y.xdoc;
      if (x.first != y.first) return x.first < y.first;
      return x.end < y.end;
    });
    cands.resize(static_cast<size_t>(vktAimaiDropCovered(cands.data(), static_cast<int>(cands.size()))));
    // Key entries of the words, in batches.
    std::vector<KeyEntry> batch;
    try {
      batch.resize(kVktAimaiKeyBatch);
    } catch (...) {
      Memory(st, 179);
      fail();
      return;
    }
    const int32_t base = part->header.df_entries;
    for (size_t i = 0; i < cands.size();) {
      const int32_t first = cands[i].xdoc + base;
      size_t j = i;
      while (j < cands.size() && cands[j].xdoc + base - first < kVktAimaiKeyBatch) ++j;
      const int32_t last = cands[j - 1].xdoc + base;
      if (vktReadKeyEntries(&part->fs, batch.data(), first, static_cast<unsigned>(last - first + 1), st) != 0) {
        fail();
        return;
      }
      for (size_t k = i; k < j; ++k) cands[k].entry = batch[static_cast<size_t>(cands[k].xdoc + base - first)];
      i = j;
    }
    if (vktAimaiTraceHook != nullptr && vktAimaiTraceHook->candidate != nullptr) {
      for (const AimaiCandidate& x : cands) {
        const int kw = part->header.fixed_unit_width > 0 ? part->header.fixed_unit_width : 2;
        std::vector<uint8_t> key = WordKey(&part->fs, x.xdoc + base, kw);
        vktAimaiTraceHook->candidate(vktAimaiTraceHook->user, x, key.data(), static_cast<int>(key.size()), kw);
      }
    }
    std::sort(cands.begin(), cands.end(), [](const AimaiCandidate& x, const AimaiCandidate& y) {
      if (x.first != y.first) return x.first < y.first;
      if (x.end != y.end) return x.end < y.end;
      if (x.kind != y.kind) return x.kind < y.kind;
      if (x.xdoc != y.xdoc) return x.xdoc < y.xdoc;
      return x.link < y.link;
    });
    // Groups: one set per (range, kind); the whole-term group apart.
    for (size_t i = 0; i < cands.size();) {
      size_t j = i;
      while (j < cands.size() && cands[j].first == cands[i].first && cands[j].end == cands[i].end &&
             cands[j].kind == cands[i].kind) {
        ++j;
      }
      std::vector<AimaiMember> members;
      AimaiSet s{};
      s.letter = 'Y';
      s.kind = cands[i].kind;
      s.first = cands[i].first;
      s.end = cands[i].end;
      s.partner_first = s.partner_last = -1;
      s.link = -1;
      const bool is_whole = s.kind == 0 && s.first == 0 && s.end == T;
      for (size_t k = i; k < j; ++k) {
        AimaiMember m{};
        m.pc.entry = cands[k].entry;
        m.length = cands[k].word_len;
        m.weight = cands[k].weight;
        m.before = cands[k].before;
        m.after = static_cast<int16_t>(cands[k].word_len - cands[k].match_end);
        int sim = T > 0 ? cands[k].weight / T : 0;
        if (sim >= 100 && !(tokens == 1 && cands[k].word_len == T)) sim = 99;
        m.similarity = static_cast<int16_t>(std::min(sim, 100));
        s.link = std::max(s.link, cands[k].link);
        members.push_back(m);
      }
      if (OpenMembers(&s, members, part, st) != 0) {
        vktAimaiCloseSet(&s, st);
        if (have_whole) vktAimaiCloseSet(&whole, st);
        fail();
        return;
      }
      if (is_whole && !have_whole) {
        whole = s;
        have_whole = true;
      } else {
        sets.push_back(s);
      }
      i = j;
    }
    // Partners of kinds 1 and 2.
    for (size_t i = 0; i < sets.size(); ++i) {
      AimaiSet& s = sets[i];
      if (s.kind == 1) {
        for (size_t j = i + 1; j < sets.size(); ++j) {
          if (sets[j].kind == 2 && sets[j].link == s.link && sets[j].first == s.end) {
            if (s.partner_first < 0) s.partner_first = static_cast<int>(j);
            s.partner_last = static_cast<int>(j);
          }
        }
      } else if (s.kind == 2) {
        for (size_t j = 0; j < i; ++j) {
          if (sets[j].kind != 2 && sets[j].link == s.link && sets[j].end == s.first) {
            if (s.partner_first < 0) s.partner_first = static_cast<int>(j);
            s.partner_last = static_cast<int>(j);
          }
        }
      }
    }
    for (AimaiSet& s : sets) {
      if ((s.kind == 1 || s.kind == 2) && s.partner_first < 0) {
        ApiStatus ignored{};
        for (int k = 0; k < s.count; ++k) vktClosePieceCursor(&s.members[k].pc, &ignored);
        s.count = 0;
      }
    }
  }
  Stage("After koohoing");
  // 8. The n-gram sets, in term order among the candidate sets: each
  // piece stands for its own key and the keys of its variant units.
  for (const Piece& pc : pieces) {
    AimaiSet s{};
    s.letter = 'N';
    s.first = static_cast<int16_t>(pc.first);
    s.end = static_cast<int16_t>(pc.end);
    s.partner_first = s.partner_last = -1;
    s.link = -1;
    s.unit_offset = static_cast<int16_t>((pc.units - word) / v);
    std::vector<AimaiMember> members;
    if (vktForEachTermVariant(w, pc.bytes / v * part->header.unit_width, s.unit_offset, part, 'A',
                              CollectVariantMember, &members, st) != 0 ||
        OpenMembers(&s, members, part, st) != 0) {
      vktAimaiCloseSet(&s, st);
      if (have_whole) vktAimaiCloseSet(&whole, st);
      fail();
      return;
    }
    try {
      sets.push_back(s);
    } catch (...) {
      vktAimaiCloseSet(&s, st);
      if (have_whole) vktAimaiCloseSet(&whole, st);
      Memory(st, 166);
      fail();
      return;
    }
  }
  std::stable_sort(sets.begin(), sets.end(), [](const AimaiSet& x, const AimaiSet& y) {
    return x.first < y.first || (x.first == y.first && x.end < y.end);
  });
  // Partner numbers refer to the order before the merge with the n-gram
  // sets: recompute them over the final order.
  for (size_t i = 0; i < sets.size(); ++i) {
    AimaiSet& s = sets[i];
    if (s.letter != 'Y' || (s.kind != 1 && s.kind != 2)) continue;
    s.partner_first = s.partner_last = -1;
    for (size_t j = 0; j < sets.size(); ++j) {
      const AimaiSet& o = sets[j];
      if (o.letter != 'Y' || o.link != s.link) continue;
      const bool ok = s.kind == 1 ? (j > i && o.kind == 2 && o.first == s.end)
                                  : (j < i && o.kind != 2 && o.end == s.first);
      if (!ok) continue;
      if (s.partner_first < 0) s.partner_first = static_cast<int>(j);
      s.partner_last = static_cast<int>(j);
    }
  }
  // Kept sets: those not made of left-out keys only. Every set keeps its
  // span for the chaining, and each kept one its place among them.
  const int all_count = static_cast<int>(sets.size());
  AimaiAllSets all{};
  all.count = all_count;
  all.sets = static_cast<AimaiSpan*>(std::calloc(static_cast<size_t>(all_count > 0 ? all_count : 1), sizeof(AimaiSpan)));
  all.kept = static_cast<int*>(std::calloc(static_cast<size_t>(all_count > 0 ? all_count : 1), sizeof(int)));
  if (all.sets == nullptr || all.kept == nullptr) {
    std::free(all.sets);
    std::free(all.kept);
    if (have_whole) vktAimaiCloseSet(&whole, st);
    Memory(st, 559);
    fail();
    return;
  }
  std::vector<AimaiSet> kept;
  int w0 = INT_MAX, x0 = -1;
  bool lost = false;
  for (int i = 0; i < all_count; ++i) {
    AimaiSet& s = sets[static_cast<size_t>(i)];
    all.sets[i] = AimaiSpan{s.first, s.end, s.left_out};
    if (s.all_left_out == 'Y') {
      lost = true;
      ApiStatus ignored{};
      vktAimaiCloseSet(&s, &ignored);
      continue;
    }
    if (s.left_out > 0) {
      lost = true;
    } else {
      w0 = std::min<int>(w0, s.first);
      x0 = std::max<int>(x0, s.end);
    }
    all.kept[kept.size()] = i;
    kept.push_back(s);
  }
  sets.clear();
  if (have_whole && whole.all_left_out == 'Y') {
    vktAimaiCloseSet(&whole, st);
    have_whole = false;
  }
  if (vktAimaiTraceHook != nullptr && vktAimaiTraceHook->set != nullptr) {
    for (size_t i = 0; i < kept.size(); ++i) vktAimaiTraceHook->set(vktAimaiTraceHook->user, static_cast<int>(i), kept[i], 0);
    if (have_whole) vktAimaiTraceHook->set(vktAimaiTraceHook->user, -1, whole, 1);
  }
  const bool existed = !kept.empty() || have_whole || lost;
  if (kept.empty() && !have_whole) {
    std::free(all.sets);
    std::free(all.kept);
    if (existed) {
      c->ignorable = 1;
      vktMatchAllDocs(c, part, store, st);
    } else {
      vktEndStream(c);
    }
    Stage("End of Aimai-mix");
    return;
  }
  // Sets that lost keys as stop keys stand for text the index does not
  // hold: the head may start up to W0 units later, and the units of such
  // sets before W0 and from X0 on (the kept sets without loss span
  // [W0, X0)) are credited. Units there that no such set holds (a token
  // without candidates) earn nothing.
  int credit = 0, head_extra = 0;
  if (lost && w0 != INT_MAX) {
    head_extra = w0;
    for (int u = 0; u < T; ++u) {
      if (u >= w0 && u < x0) continue;
      for (int i = 0; i < all.count; ++i) {
        if (all.sets[i].left_out > 0 && all.sets[i].first <= u && u < all.sets[i].end) {
          credit += 100;
          break;
        }
      }
    }
  }
  AimaiSet* kept_arr = static_cast<AimaiSet*>(std::calloc(kept.empty() ? 1 : kept.size(), sizeof(AimaiSet)));
  AimaiSet* whole_arr = have_whole ? static_cast<AimaiSet*>(std::calloc(1, sizeof(AimaiSet))) : nullptr;
  if (kept_arr == nullptr || (have_whole && whole_arr == nullptr)) {
    std::free(kept_arr);
    std::free(whole_arr);
    std::free(all.sets);
    std::free(all.kept);
    for (AimaiSet& s : kept) vktAimaiCloseSet(&s, st);
    if (have_whole) vktAimaiCloseSet(&whole, st);
    vktSetStatus(st, VKT_RC_MEMORY, kept_arr == nullptr ? 559 : 560);
    vktEndStream(c);
    return;
  }
  for (size_t i = 0; i < kept.size(); ++i) kept_arr[i] = kept[i];
  if (have_whole) *whole_arr = whole;
  vktAimaiMixOpenState(w, T, tokens, kept_arr, static_cast<int>(kept.size()), whole_arr, all, credit,
                       head_extra, part, store, c, st);
  Stage("End of Aimai-mix");
}
