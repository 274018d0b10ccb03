#include "engine/search/search_loops.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "engine/base/alloc.h"
#include "engine/base/status.h"
#include "engine/base/util.h"
#include "engine/search/combine.h"
#include "engine/search/frequency.h"
#include "engine/search/loop_prepare.h"
#include "engine/search/match/matchers.h"
#include "engine/search/match/word_matchers.h"
#include "engine/search/scoring.h"
#include "engine/search/search_driver.h"
#include "engine/search/window_tests.h"
#include "engine/storage/del_list.h"

namespace {

constexpr int kHitBufferStep = 128;
constexpr int kErrActiveList = 700;
constexpr int kErrTermsHits = 701;
constexpr int kErrOneTermHits = 702;

// The hit buffer of one window, kept for the whole loop (no allocation
// per hit): its first kHitBufferHere entries in the loop's own record (a
// window of few hits allocates nothing), then an array grown by 128.
constexpr int32_t kHitBufferHere = 32;

struct HitBuffer {
  Occurrence here[kHitBufferHere];
  Occurrence* hits = here;
  int32_t count = 0;
  int32_t capacity = kHitBufferHere;
  HitBuffer() = default;
  HitBuffer(const HitBuffer&) = delete;
  HitBuffer& operator=(const HitBuffer&) = delete;
  ~HitBuffer() {
    if (hits != here) std::free(hits);
  }
  int Push(const Occurrence& o, int errcode, ApiStatus* st) {
    if (count == capacity) {
      int32_t cap = capacity + kHitBufferStep;
      const size_t bytes = static_cast<size_t>(cap) * sizeof(Occurrence);
      void* p = hits == here ? std::malloc(bytes) : std::realloc(hits, bytes);
      if (p == nullptr) {
        vktSetStatus(st, VKT_RC_MEMORY, errcode);
        return -1;
      }
      if (hits == here) std::memcpy(p, here, sizeof here);
      hits = static_cast<Occurrence*>(p);
      capacity = cap;
    }
    hits[count++] = o;
    return 0;
  }
};

// What both loops share over one part.
struct Loop {
  PartSearch* ps;
  TermCursor* cur;  // the working cursors: words first, then the nodes
  int nwords;
  int ncursors;
  QueryNode* nodes;
  int nnodes;
  DistanceCursor** slots;
  const uint32_t* del = nullptr;
  uint32_t ndel = 0;
  bool ranked = false;
  bool scoring = false;
  bool skipping = false;
  EngineStream* frq = nullptr;  // the frequency file, when records are written
  FrequencyOrder order{};
  bool order_open = false;
  ItemWindow w{};
  PostingCursor boundary{};
  FileSet* boundary_set = nullptr;
  HitBuffer buf;
  int32_t raw_class = 0;
  uint32_t rank_class = 0;
  int hit_errcode = kErrOneTermHits;
};

int32_t WindowId(const ItemWindow& w) { return w.item >= 0 ? w.item : w.doc; }

bool InWindow(const TermCursor& c, const ItemWindow& w) {
  return c.end != 'Y' && c.hit.doc == w.doc && c.hit.pos <= w.end;
}

bool IsDeleted(const Loop& L, int32_t id) {
  return L.ndel > 0 && id >= 0 &&
         std::binary_search(L.del, L.del + L.ndel, static_cast<uint32_t>(id));
}

// Asks the skipping callback about window id: the record holds the
// identifier, the count 1, the next document id + 1 and the accept byte 1.
// A non-zero answer is retcode 150 with the answer as errcode (-1).
int AskSkip(const SkippingCallback& skip, int32_t id, SkipWindow* rec, ApiStatus* st) {
  std::memset(rec, 0, sizeof *rec);
  rec->window_id = id;
  rec->window_count = 1;
  rec->next_doc = id + 1;
  rec->accept = 1;
  const int32_t answer = skip.skip_func(rec, skip.user_data);
  if (answer == 0) return 0;
  vktSetStatus(st, VKT_RC_CALLBACK, answer);
  return -1;
}

// Opens what both loops read: the item window, the deleted documents, the
// ranking state, the frequency order. 0 or -1.
int OpenLoop(Loop& L, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  IndexPart* part = ps.part;
  // vktOpenItemBoundary clears the set.
  L.boundary_set = ps.boundary_area != nullptr
                       ? ps.boundary_area
                       : static_cast<FileSet*>(std::calloc(1, sizeof(FileSet)));
  if (L.boundary_set == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, L.hit_errcode);
    return -1;
  }
  vktOpenItemBoundary(part, &L.boundary, L.boundary_set, &L.w, st);
  if (part->fs.del_list != nullptr) {
    L.del = vktDelListData(part->fs.del_list, st);
    L.ndel = vktDelListCount(part->fs.del_list, st);
  }
  const RankSetting* rank = ps.rank;
  L.ranked = rank != nullptr;
  L.skipping = ps.skip != nullptr && (ps.skip->flags & 0x01) != 0 && ps.skip->skip_func != nullptr;
  if (L.ranked) {
    L.scoring = (rank->weight_option & kVktRankScoreBits) != 0;
    vktTermWeights(L.cur, L.ncursors, part, rank);
    if (ps.rs->res_dataform == VKT_DATAFORM_DOCUMENTS && rank->rankcount > 0) ps.rs->ranked_docs = true;
  } else if (ps.rs->frq_file != nullptr) {
    if (vktOrderTermsByFrequency(&L.order, L.cur, L.nwords, part, st) != 0) return -1;
    L.order_open = true;
    L.frq = ps.rs->frq_file;
  }
  return vktStatusFailed(st) ? -1 : 0;
}

// Closes what OpenLoop opened; the top-N list is finished when ranking.
int CloseLoop(Loop& L, int rc, ApiStatus* st) {
  if (L.ranked) {
    int32_t docs = 0;
    if (vktTopNFinish(L.ps->rank->rankcount, L.ps->rs, &docs, rc == 0 ? st : nullptr) != 0) rc = -1;
  }
  if (L.order_open) vktReleaseTermOrder(&L.order);
  L.order_open = false;
  if (L.boundary_set != nullptr) {
    VktStatusSink scratch;
    vktPostingCursorClose(&L.boundary, scratch.get());
    if (L.boundary_set != L.ps->boundary_area) std::free(L.boundary_set);
    L.boundary_set = nullptr;
  }
  return vktStatusFailed(st) ? -1 : rc;
}

// The scope's verdict on window id: 0 inside, 1 outside, 2 the scope is
// exhausted (or could not be read: status set).
int ScopeVerdict(Loop& L, int32_t id, ApiStatus* st) {
  PriorFilter* f = L.ps->scope;
  if (f == nullptr) return 0;
  if (f->current < id && vktPriorResultSkip(f, id, st) < 0) return 2;
  return f->current == id ? 0 : 1;
}

// The rank callback's verdict: 1 when the window's class is below the
// top-N list's threshold. The class is kept for the record.
int RankVerdict(Loop& L, int32_t id) {
  L.raw_class = 0;
  L.rank_class = 0;
  const RankSetting* rank = L.ps->rank;
  if (rank == nullptr || rank->callback == nullptr) return 0;
  L.rank_class = vktUserKeyCallback(id, rank, &L.raw_class);
  return L.rank_class < L.ps->rs->rank_threshold ? 1 : 0;
}

// The window test of cursor ci's current hit, its collection when
// accepted, and the step to its next hit; with leave, an accepted hit
// steps the cursor past the window at once (its further hits there are
// not wanted). 0 or -1.
int CollectHit(Loop& L, int ci, int32_t id, bool one_term, bool leave, ApiStatus* st) {
  TermCursor* c = &L.cur[ci];
  const ItemWindow& w = L.w;
  if (c->window_hits == 0) ++c->windows_seen;
  ++c->window_hits;
  const int t = vktWindowMatch(L.ps->part, c, L.slots, &w, st);
  if (t == kVktWindowError) return -1;
  int mode = 1;
  if (t == kVktWindowAccept) {
    const bool one_per_window = one_term && (c->kind == kWordItemRange || c->kind == kWordItemSet);
    if (!one_per_window || L.buf.count == 0) {
      Occurrence o = c->item_cursor != nullptr ? c->raw : c->hit;
      if (c->item_cursor == nullptr) {
        o.doc = id;
        o.pos = c->hit.pos - w.start;
      }
      if (c->kind != kWordText && c->kind != kWordBackref) {
        o.pos = 1;
        o.len = 0;
      }
      if (c->kind != kWordBackref) o.word_rule = c->word_rule;
      o.term = one_term ? 0 : static_cast<uint16_t>(ci);
      if (!one_term) o.extra = 0;
      if (L.buf.Push(o, L.hit_errcode, st) != 0) return -1;
    }
    c->tf += c->hit.weight;
    if (!one_term && c->hit.len > c->longest) c->longest = c->hit.len;
    if (leave) mode = 3;
  } else if (t == kVktWindowLeave) {
    mode = 3;
  } else {
    mode = L.frq != nullptr ? 1 : 4;
  }
  vktTermAdvance(c, mode, &w, L.ps->store, st);
  return vktStatusFailed(st) ? -1 : 0;
}

// Records the window: scored when ranking asks for scores, equal hits
// merged (several cursors), offered to the top-N list. 0 recorded, 1
// refused by the list, -1 failure.
int RecordWindow(Loop& L, int32_t id, bool merge, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  ResultSet* rs = ps.rs;
  HitBuffer& buf = L.buf;
  float score = 0;
  if (L.scoring) score = vktScoreDocument(L.nodes, L.nnodes, L.cur, L.nwords, ps.rank, buf.hits, buf.count);
  if (merge) vktCollapseHits(buf.hits, &buf.count);
  const int32_t n = rs->res_dataform == VKT_DATAFORM_DOCUMENTS ? 1 : buf.count;
  if (L.ranked) {
    RankedEntry e{};
    e.doc = id;
    e.raw_class = L.raw_class;
    e.score = score;
    e.occ_offset = rs->occ_count;
    e.occ_count = n;
    e.rank_class = L.rank_class;
    if (vktTopNInsert(&e, ps.rank->rankcount, rs, st) != 0) return vktStatusFailed(st) ? -1 : 1;
    if (rs->ranked_docs) {
      if (vktResultSetPutRanked(&buf.hits[0], e.occ_offset, rs, st) != 0) return -1;
    } else if (vktResultSetAppend(buf.hits, n, rs, st) != 0) {
      return -1;
    }
  } else if (vktResultSetAppend(buf.hits, n, rs, st) != 0) {
    return -1;
  }
  ++*ps.docs;
  *ps.occs += n;
  return 0;
}

int WriteFrequency(Loop& L, ApiStatus* st) {
  if (L.frq == nullptr) return 0;
  return vktWriteFrequencyRecord(&L.order, L.cur, L.ps->part, &L.w, L.frq, st);
}

// Locates the window of (doc, 1) for the skipping callback's next document.
int LocateAt(Loop& L, int32_t doc, ItemWindow* to, ApiStatus* st) {
  int32_t target[2] = {doc, 1};
  *to = L.w;
  return vktLocateItemWindow(L.ps->part, &L.boundary, L.boundary_set, target, to, st);
}

// Moves c past the window once its first hit there is taken: to the end
// of the window at once, then hit by hit over what lies still inside.
int LeaveWindow(Loop& L, TermCursor* c, ApiStatus* st) {
  if (InWindow(*c, L.w)) vktTermAdvance(c, 3, &L.w, L.ps->store, st);
  while (!vktStatusFailed(st) && InWindow(*c, L.w)) vktTermAdvance(c, 1, &L.w, L.ps->store, st);
  return vktStatusFailed(st) ? -1 : 0;
}

constexpr int kFirstHitsBatch = 64;

// A window that the step past it leaves for the next document (as
// vktTermAdvance does): the whole document, below the largest one.
bool WholeDocument(const ItemWindow& w) {
  return w.end == kVktWindowEndMax && w.doc >= 0 && w.doc < kVktDocEnd - 1;
}

// The first hits of the following windows of an exact token or a one-set
// term on its plain path (vktMatchTokenFirstHits, vktExactMixFirstHits),
// fetched kFirstHitsBatch at a time where every window is a whole
// document. A batch runs ahead of the windows: what ended it reaches the
// status only at the window whose step would have met it.
using FirstHitsFn = int (*)(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                            ApiStatus* st);
struct FirstHitsBatch {
  bool on = false;
  FirstHitsFn fetch = nullptr;
  Occurrence hits[kFirstHitsBatch];
  int held = 0;
  int taken = 0;
  bool ended = false;
  VktScratchStatus st;
};

// What ended the batches: the failure reaches st (-1), or the cursor ends
// as vktTermAdvance leaves it at the end of its stream (0).
int EndBatches(TermCursor* c, FirstHitsBatch* b, ApiStatus* st) {
  if (vktStatusFailed(b->st.get())) {
    if (!vktStatusFailed(st)) *st = b->st.st;
    return -1;
  }
  c->end = 'Y';
  std::memset(&c->hit, 0, sizeof c->hit);
  c->hit.doc = kVktDocEnd;
  return 0;
}

// Moves c past the window of its current hit, as vktTermAdvance's step
// past a window and LeaveWindow do: from the batch when it serves. 0 or
// -1.
int StepPastWindow(Loop& L, TermCursor* c, FirstHitsBatch* b, ApiStatus* st) {
  if (b->on && WholeDocument(L.w)) {
    if (b->taken == b->held && !b->ended) {
      b->held = b->fetch(c, L.w.doc + 1, b->hits, kFirstHitsBatch, &b->ended, b->st.get());
      b->taken = 0;
    }
    if (b->taken < b->held) {
      c->hit = b->hits[b->taken++];
      return 0;
    }
    if (b->ended) return EndBatches(c, b, st);
  }
  vktTermAdvance(c, 3, &L.w, L.ps->store, st);
  if (vktStatusFailed(st)) return -1;
  return InWindow(*c, L.w) ? LeaveWindow(L, c, st) : 0;
}

// FirstHitsLoop where its batches serve a memory result of a part without
// deleted documents (held in memory, or overflowing while within its
// memory): the hits fetched straight into the result's array behind the
// cursor's current hit, taken there as FirstHitsLoop records each, while
// no limit can be reached within a batch and the result has room. The
// cursor's hit, not yet recorded, is the last fetched; the loop goes on
// from it, or the cursor ended. 0 or -1.
int TakeFirstHitBatches(Loop& L, TermCursor* c, FirstHitsBatch* b, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  ResultSet* rs = ps.rs;
  const bool text = c->kind == kWordText || c->kind == kWordBackref;
  const bool backref = c->kind == kWordBackref;
  while (c->end != 'Y' &&
         std::min(rs->doc_limit - rs->doc_count, rs->occ_limit - rs->occ_count) > kFirstHitsBatch + 1) {
    Occurrence* room = vktResultSetRoom(rs, kFirstHitsBatch + 1, st);
    if (room == nullptr) return vktStatusFailed(st) ? -1 : 0;
    room[0] = c->hit;
    const int n = b->fetch(c, c->hit.doc + 1, room + 1, kFirstHitsBatch, &b->ended, b->st.get());
    // The hits recorded now: the current one and those fetched, but the
    // last fetched, which becomes the current one (unless the stream
    // ended behind them).
    const int taken = b->ended ? n + 1 : n;
    if (!b->ended) c->hit = room[n];
    const uint8_t word_rule = c->word_rule;  // the hits' bytes may alias the cursor's
    for (int i = 0; i < taken; ++i) {
      Occurrence& o = room[i];
      if (!text) {
        o.pos = 1;
        o.len = 0;
      }
      if (!backref) o.word_rule = word_rule;
    }
    const Occurrence last = room[taken - 1];
    if (vktResultSetTakeDocs(rs, taken, st) != 0) return -1;
    c->windows_seen += taken;
    c->window_hits = 1;
    c->tf = last.weight;
    *ps.docs += taken;
    *ps.occs += taken;
    int32_t hit[2] = {last.doc, last.pos};
    if (vktLocateItemWindow(ps.part, &L.boundary, L.boundary_set, hit, &L.w, st) != 0) return -1;
    if (b->ended) return EndBatches(c, b, st);
  }
  return 0;
}

// Whether the one-cursor loop may take FirstHitsLoop: a result of one
// entry per window (first_only) that nothing else looks at (no scope,
// rank or skipping callback), of a cursor whose every hit the window test
// accepts (no ranges, field or item mapping).
bool PlainFirstHits(const Loop& L, const TermCursor& c, bool first_only) {
  const PartSearch& ps = *L.ps;
  return first_only && ps.scope == nullptr && ps.rank == nullptr && !L.skipping &&
         c.item_cursor == nullptr && c.field_no == 0 && c.range_count == 0;
}

// The one-cursor loop of PlainFirstHits: what SearchOneTerm does for each
// window (its first hit recorded, the cursor moved past it at once),
// without the window test, the hit buffer's growth and the record's
// ranking. 0 or -1.
int FirstHitsLoop(Loop& L, TermCursor* c, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  ResultSet* rs = ps.rs;
  const bool text = c->kind == kWordText || c->kind == kWordBackref;
  if (c->end == 'Y') return 0;
  if (L.buf.count == L.buf.capacity && L.buf.Push(Occurrence{}, L.hit_errcode, st) != 0) return -1;
  Occurrence* o = &L.buf.hits[0];
  FirstHitsBatch batch;
  if (vktTokenOnPlainPath(c)) {
    batch.fetch = vktMatchTokenFirstHits;
  } else if (vktExactMixOnPlainPath(c)) {
    batch.fetch = vktExactMixFirstHits;
  } else if (vktShortTokenInBulk(c)) {
    batch.fetch = vktShortTokenFirstHits;
  }
  batch.on = batch.fetch != nullptr && ps.part->header.partition_length == 0;
  if (batch.on && (rs->mode == 'M' || rs->mode == 'N') && L.ndel == 0 &&
      TakeFirstHitBatches(L, c, &batch, st) != 0) {
    return -1;
  }
  while (c->end != 'Y') {
    int32_t hit[2] = {c->hit.doc, c->hit.pos};
    if (vktLocateItemWindow(ps.part, &L.boundary, L.boundary_set, hit, &L.w, st) != 0) return -1;
    const int32_t id = WindowId(L.w);
    L.buf.count = 0;
    c->tf = 0;
    c->window_hits = 0;
    if (InWindow(*c, L.w)) {
      ++c->windows_seen;
      c->window_hits = 1;
      *o = c->hit;
      o->doc = id;
      o->pos = c->hit.pos - L.w.start;
      if (!text) {
        o->pos = 1;
        o->len = 0;
      }
      if (c->kind != kWordBackref) o->word_rule = c->word_rule;
      o->term = 0;
      L.buf.count = 1;
      c->tf += c->hit.weight;
      if (StepPastWindow(L, c, &batch, st) != 0) return -1;
    }
    if (L.buf.count == 0 || IsDeleted(L, id)) continue;
    if (vktResultSetFull(rs)) {
      rs->stopped = 'Y';
      break;
    }
    if (vktResultSetAppend(o, 1, rs, st) != 0) return -1;
    ++*ps.docs;
    ++*ps.occs;
  }
  return 0;
}

// The one-cursor loop.
int SearchOneTerm(Loop& L, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  TermCursor* c = &L.cur[0];
  L.hit_errcode = kErrOneTermHits;
  int rc = OpenLoop(L, st);
  if (rc == 0 && c->end != 'Y') {
    vktTermAdvance(c, 1, &L.w, ps.store, st);
    if (vktStatusFailed(st)) rc = -1;
  }
  c->resume_doc = -1;
  c->resume_pos = 0;
  c->windows_seen = 0;
  // A result of one entry per window records the window's first accepted
  // hit; unless a score, a frequency record or the rank of a window counts
  // the others, they need not be stepped through one by one.
  const bool first_only = ps.rs->res_dataform == VKT_DATAFORM_DOCUMENTS && !L.ranked &&
                          L.frq == nullptr;
  const bool plain = rc == 0 && PlainFirstHits(L, *c, first_only);
  if (plain) rc = FirstHitsLoop(L, c, st);
  while (!plain && rc == 0 && c->end != 'Y') {
    int32_t hit[2] = {c->hit.doc, c->hit.pos};
    if (vktLocateItemWindow(ps.part, &L.boundary, L.boundary_set, hit, &L.w, st) != 0) {
      rc = -1;
      break;
    }
    const int32_t id = WindowId(L.w);
    const int scope = ScopeVerdict(L, id, st);
    if (scope == 2) break;
    if (scope == 1 || RankVerdict(L, id) == 1) {
      vktTermAdvance(c, 3, &L.w, ps.store, st);
      if (vktStatusFailed(st)) rc = -1;
      continue;
    }
    L.buf.count = 0;
    c->tf = 0;
    c->window_hits = 0;
    while (rc == 0 && InWindow(*c, L.w)) {
      rc = CollectHit(L, 0, id, true, first_only, st);
      if (rc == 0 && first_only && L.buf.count > 0) {
        rc = LeaveWindow(L, c, st);
        break;
      }
    }
    if (rc != 0) break;
    bool record = L.buf.count > 0 && !IsDeleted(L, id);
    if (record && L.skipping) {
      SkipWindow rec;
      if (AskSkip(*ps.skip, id, &rec, st) != 0) {
        rc = -1;
        break;
      }
      if (static_cast<uint32_t>(rec.next_doc) > static_cast<uint32_t>(id) + 1 && c->end != 'Y') {
        ItemWindow to;
        if (LocateAt(L, rec.next_doc, &to, st) != 0) {
          rc = -1;
          break;
        }
        if (c->hit.doc < to.doc) {
          vktTermAdvance(c, 2, &to, ps.store, st);
          if (vktStatusFailed(st)) {
            rc = -1;
            break;
          }
        }
      }
      if (rec.accept == 0) record = false;
    }
    if (record && vktResultSetFull(ps.rs)) {
      ps.rs->stopped = 'Y';
      break;
    }
    if (WriteFrequency(L, st) != 0) {
      rc = -1;
      break;
    }
    if (record && RecordWindow(L, id, false, st) < 0) rc = -1;
  }
  rc = CloseLoop(L, rc, st);
  vktReleaseCursor(c, ps.store, kVktReleasePos, st);
  return vktStatusFailed(st) ? -1 : rc;
}

// What AndFirstHitsLoop and NotFirstHitsLoop ask of SearchTerms: a result
// of one entry per window (first_only) that nothing else looks at (no
// scope, skipping callback), in a part whose windows are whole documents,
// over word cursors on their plain paths whose every hit the window test
// accepts.
bool PlainCursors(const Loop& L, bool first_only) {
  const PartSearch& ps = *L.ps;
  if (!first_only || ps.scope != nullptr || L.skipping || ps.part->header.partition_length != 0 ||
      L.nwords < 2) {
    return false;
  }
  for (int i = 0; i < L.nwords; ++i) {
    const TermCursor& c = L.cur[i];
    if (c.item_cursor != nullptr || c.field_no != 0 || c.range_count != 0 || c.ext[0] != 0 ||
        c.ext[1] != 0 || !(vktTokenOnPlainPath(&c) || vktExactMixOnPlainPath(&c))) {
      return false;
    }
  }
  return true;
}

// Whether SearchTerms may take AndFirstHitsLoop (kVktFlagAnd) or
// OrFirstHitsLoop (kVktFlagOr): PlainCursors under a tree of nodes of that
// one kind, with one word rule among the cursors (so that equal hits of
// two cursors record the same entry).
bool PlainOneKind(const Loop& L, int flags, int kind, bool first_only) {
  if (flags != kind || !PlainCursors(L, first_only)) return false;
  for (int i = 1; i < L.nwords; ++i) {
    if (L.cur[i].word_rule != L.cur[0].word_rule) return false;
  }
  return true;
}

// Whether SearchTerms may take NotFirstHitsLoop: PlainCursors under one
// NOT node whose children are the words.
bool PlainNot(const Loop& L, int flags, bool first_only) {
  return flags == kVktFlagNot && L.nnodes == 1 && L.nodes[0].kind == kOpNot &&
         L.nodes[0].kept == L.nwords && PlainCursors(L, first_only);
}

// Records the window of document doc with cursor c's hit, as SearchTerms
// records it once the tree kept that hit first: 0, 1 when the result was
// full already (its stop flag raised), -1 on failure.
int RecordFirstHit(Loop& L, const TermCursor& c, int32_t doc, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  int32_t hit[2] = {doc, c.hit.pos};
  if (vktLocateItemWindow(ps.part, &L.boundary, L.boundary_set, hit, &L.w, st) != 0) return -1;
  const int32_t id = WindowId(L.w);
  if (IsDeleted(L, id)) return 0;
  if (vktResultSetFull(ps.rs)) {
    ps.rs->stopped = 'Y';
    return 1;
  }
  Occurrence o = c.hit;
  o.doc = id;
  o.pos = c.hit.pos - L.w.start;
  o.word_rule = c.word_rule;
  o.term = 0;
  o.extra = 0;
  if (vktResultSetAppend(&o, 1, ps.rs, st) != 0) return -1;
  ++*ps.docs;
  ++*ps.occs;
  return 0;
}

// Moves c to its first hit at or after document d (from a document before
// it). 0, or -1 on failure.
int AdvanceTo(Loop& L, TermCursor* c, int32_t d, ApiStatus* st) {
  ItemWindow to{};
  to.doc = d;
  to.end = kVktWindowEndMax;
  to.item = -1;
  vktTermAdvance(c, 2, &to, L.ps->store, st);
  return vktStatusFailed(st) ? -1 : 0;
}

// The loop of PlainOneKind for AND: the documents where every cursor has a hit, found
// by leapfrog (each cursor behind the largest document moves to its first
// hit at or after it), each recorded with its earliest hit, as SearchTerms
// records the window once the tree has found every term in it. 0 or -1.
int AndFirstHitsLoop(Loop& L, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  TermCursor* cur = L.cur;
  const int n = L.nwords;
  int32_t d = 0;
  // The cursors that are n-gram tokens: their pieces can agree on a
  // document without their positions being read.
  uint64_t tokens = 0;
  TermCursor* token_cur[64];
  int ntokens = 0;
  for (int i = 0; i < n; ++i) {
    if (cur[i].end == 'Y') return 0;
    d = std::max(d, cur[i].hit.doc);
    if (i < 64 && vktTokenOnPlainPath(&cur[i])) {
      tokens |= uint64_t{1} << i;
      token_cur[ntokens++] = &cur[i];
    }
  }
  // The cursor of the fewest estimated documents leads: past a recorded
  // document it alone steps on, the others follow it to its next document
  // (none of them first to its own next hit). None leads when a cursor
  // has no estimate, and none is needed when every cursor is a token.
  int lead = -1;
  int32_t fewest = INT32_MAX;
  for (int i = 0; i < n; ++i) {
    if (cur[i].est_df <= 0) {
      lead = -1;
      break;
    }
    if (cur[i].est_df < fewest) {
      fewest = cur[i].est_df;
      lead = i;
    }
  }
  for (;;) {
    // The documents first: every token whose hit lies below d moves to
    // its hit in the first document at or after d where each of them has
    // one (d at least every other cursor's document), its positions read
    // only in documents where every token's pieces stand.
    if (tokens != 0) {
      for (int i = 0; i < n; ++i) {
        if (i >= 64 || (tokens >> i & 1) == 0) d = std::max(d, cur[i].hit.doc);
      }
      int32_t at = kVktDocEnd;
      if (vktTokensFirstDoc(token_cur, ntokens, d, &at, st) != 0) return -1;
      if (at == kVktDocEnd) return 0;
      d = at;
    }
    // Every cursor on d, or d moves to the document a cursor passed to.
    bool all = true;
    for (int i = 0; i < n; ++i) {
      TermCursor* c = &cur[i];
      if (c->hit.doc < d) {
        if (AdvanceTo(L, c, d, st) != 0) return -1;
        if (c->end == 'Y') return 0;
      }
      if (c->hit.doc > d) {
        d = c->hit.doc;
        all = false;
      }
    }
    if (!all) continue;
    int first = 0;
    for (int i = 0; i < n; ++i) {
      ++cur[i].windows_seen;
      const Occurrence& a = cur[i].hit;
      const Occurrence& b = cur[first].hit;
      if (a.pos < b.pos || (a.pos == b.pos && a.len < b.len)) first = i;
    }
    const int r = RecordFirstHit(L, cur[first], d, st);
    if (r != 0) return r < 0 ? -1 : 0;
    if (ntokens == n) {
      // Every cursor a token: the leapfrog of their pieces takes them all
      // past the document (no cursor steps on by its own positions).
      if (d + 1 >= kVktDocEnd) return 0;
      d = d + 1;
      continue;
    }
    if (lead >= 0) {
      vktTermAdvance(&cur[lead], 3, &L.w, ps.store, st);
      if (vktStatusFailed(st)) return -1;
      if (cur[lead].end == 'Y') return 0;
      d = std::max(d, cur[lead].hit.doc);
      continue;
    }
    // Every cursor past the document.
    for (int i = 0; i < n; ++i) {
      vktTermAdvance(&cur[i], 3, &L.w, ps.store, st);
      if (vktStatusFailed(st)) return -1;
      if (cur[i].end == 'Y') return 0;
      d = std::max(d, cur[i].hit.doc);
    }
  }
}

// The loop of PlainNot: each document of the positive word (the node's
// first child) where no negated word has a hit, recorded with the positive
// word's first hit there, as SearchTerms records the window once the tree
// has found the positive word alone in it; the negated words move only to
// the documents of the positive one. 0 or -1.
int NotFirstHitsLoop(Loop& L, ApiStatus* st) {
  const QueryNode& node = L.nodes[0];
  TermCursor* pos = node.kids[0];
  while (pos->end != 'Y') {
    const int32_t d = pos->hit.doc;
    ++pos->windows_seen;
    bool negated = false;
    for (int k = 1; k < node.kept && !negated; ++k) {
      TermCursor* c = node.kids[k];
      if (c->end != 'Y' && c->hit.doc < d && AdvanceTo(L, c, d, st) != 0) return -1;
      negated = c->end != 'Y' && c->hit.doc == d;
    }
    if (!negated) {
      const int r = RecordFirstHit(L, *pos, d, st);
      if (r != 0) return r < 0 ? -1 : 0;
    } else {
      int32_t hit[2] = {d, pos->hit.pos};
      if (vktLocateItemWindow(L.ps->part, &L.boundary, L.boundary_set, hit, &L.w, st) != 0) return -1;
    }
    vktTermAdvance(pos, 3, &L.w, L.ps->store, st);
    if (vktStatusFailed(st)) return -1;
  }
  return 0;
}

// The loop of PlainOneKind for OR: each document where a cursor has a
// hit, the smallest first, recorded with the earliest hit of the cursors
// there, as SearchTerms records the window once the tree has found any
// term in it. 0 or -1.
int OrFirstHitsLoop(Loop& L, ApiStatus* st) {
  TermCursor* cur = L.cur;
  const int n = L.nwords;
  for (;;) {
    int32_t d = kVktDocEnd;
    int first = -1;
    for (int i = 0; i < n; ++i) {
      const TermCursor& c = cur[i];
      if (c.end == 'Y' || c.hit.doc > d) continue;
      if (c.hit.doc < d || c.hit.pos < cur[first].hit.pos ||
          (c.hit.pos == cur[first].hit.pos && c.hit.len < cur[first].hit.len)) {
        d = c.hit.doc;
        first = i;
      }
    }
    if (first < 0) return 0;
    const int r = RecordFirstHit(L, cur[first], d, st);
    if (r != 0) return r < 0 ? -1 : 0;
    for (int i = 0; i < n; ++i) {
      TermCursor* c = &cur[i];
      if (c->end == 'Y' || c->hit.doc != d) continue;
      ++c->windows_seen;
      vktTermAdvance(c, 3, &L.w, L.ps->store, st);
      if (vktStatusFailed(st)) return -1;
    }
  }
}

// Steps past the window every leading active cursor whose hit lies in it.
int StepOverWindow(Loop& L, int32_t* active, int32_t* nactive, ApiStatus* st) {
  int32_t k = 0;
  while (k < *nactive && InWindow(L.cur[active[k]], L.w)) {
    vktTermAdvance(&L.cur[active[k]], 3, &L.w, L.ps->store, st);
    if (vktStatusFailed(st)) return -1;
    ++k;
  }
  vktRestoreTermOrder(nactive, k, active, L.cur);
  return 0;
}

// The loop over several cursors: window by window, the hits of every term
// in the window, the tree's evaluation, then the record.
int SearchTerms(Loop& L, ApiStatus* st) {
  PartSearch& ps = *L.ps;
  TermCursor* cur = L.cur;
  const int nwords = L.nwords;
  L.hit_errcode = kErrTermsHits;
  int flags = 0;
  if (vktEvalOperatorFlags(L.nodes, L.nnodes, &flags, st) != 0) return -1;
  if ((flags & kVktFlagDistance) != 0 && vktOpenDistanceNodes(L.nodes, L.nnodes, ps.part, st) != 0) {
    vktReleaseDistanceNodes(L.nodes, L.nnodes);
    return -1;
  }
  int32_t* active = static_cast<int32_t*>(std::calloc(static_cast<size_t>(nwords), sizeof(int32_t)));
  if (active == nullptr) {
    vktReleaseDistanceNodes(L.nodes, L.nnodes);
    vktSetStatus(st, VKT_RC_MEMORY, kErrActiveList);
    return -1;
  }
  int rc = OpenLoop(L, st);
  const bool has_not = (flags & kVktFlagNot) != 0;
  const bool full_eval = has_not || (flags & kVktFlagDistance) != 0 ||
                         ((flags & kVktFlagAnd) != 0 && (flags & kVktFlagOr) != 0);

  // Every word cursor once; those not at their end are active.
  int32_t nactive = 0;
  for (int i = 0; rc == 0 && i < nwords; ++i) {
    if (cur[i].end != 'Y') {
      vktTermAdvance(&cur[i], 1, &L.w, ps.store, st);
      if (vktStatusFailed(st)) rc = -1;
    }
    cur[i].resume_doc = -1;
    cur[i].resume_pos = 0;
    cur[i].windows_seen = 0;
    if (cur[i].end != 'Y') active[nactive++] = i;
  }
  // A result of one entry per window records the first of the window's
  // hits that the tree keeps. Where the tree asks only which terms are
  // present (no distance or similarity node) and every term is a text word
  // (hits with a length, which the collapse leaves in place), a term's
  // first accepted hit in the window is all it needs to contribute: its
  // cursor moves past the window at once and ends where stepping hit by
  // hit would leave it.
  bool first_only = ps.rs->res_dataform == VKT_DATAFORM_DOCUMENTS && !L.ranked &&
                    L.frq == nullptr && (flags & (kVktFlagDistance | kVktFlagFuzzy)) == 0;
  for (int i = 0; i < nwords && first_only; ++i) first_only = cur[i].kind == kWordText;
  // All cursors are needed only when every node is a strict AND.
  const int32_t minimum = (flags & (kVktFlagOr | kVktFlagNot | kVktFlagFuzzy)) != 0 ? 1 : nwords;
  if (rc == 0 && nactive >= minimum && vktSortTermOrder(active, nactive, cur, st) != 0) rc = -1;
  int32_t target = 0;
  const bool plain_and = rc == 0 && PlainOneKind(L, flags, kVktFlagAnd, first_only);
  const bool plain_or = rc == 0 && PlainOneKind(L, flags, kVktFlagOr, first_only);
  const bool plain_not = rc == 0 && PlainNot(L, flags, first_only);
  if (plain_and && nactive == nwords) rc = AndFirstHitsLoop(L, st);
  if (plain_or) rc = OrFirstHitsLoop(L, st);
  if (plain_not) rc = NotFirstHitsLoop(L, st);
  while (!plain_and && !plain_or && !plain_not && rc == 0 && nactive >= minimum) {
    // The first active cursor at or after the target document, its window.
    int32_t h = 0;
    while (h < nactive && cur[active[h]].hit.doc < target) ++h;
    if (h == nactive) break;
    int32_t hit[2] = {cur[active[h]].hit.doc, cur[active[h]].hit.pos};
    if (vktLocateItemWindow(ps.part, &L.boundary, L.boundary_set, hit, &L.w, st) != 0) {
      rc = -1;
      break;
    }
    const int32_t id = WindowId(L.w);
    // The cursors before it move to the window's start.
    for (int32_t k = 0; k < h && rc == 0; ++k) {
      vktTermAdvance(&cur[active[k]], 2, &L.w, ps.store, st);
      if (vktStatusFailed(st)) rc = -1;
    }
    if (rc != 0) break;
    vktRestoreTermOrder(&nactive, h, active, cur);
    if (nactive == 0) break;
    // The scope and the rank class may pass the window over.
    const int scope = ScopeVerdict(L, id, st);
    if (scope == 2) break;
    if (scope == 1 || RankVerdict(L, id) == 1) {
      if (StepOverWindow(L, active, &nactive, st) != 0) rc = -1;
      continue;
    }
    // The window's hits, head cursor by head cursor.
    L.buf.count = 0;
    for (int i = 0; i < nwords; ++i) {
      cur[i].tf = 0;
      cur[i].window_hits = 0;
      cur[i].longest = 0;
    }
    while (rc == 0 && nactive > 0 && InWindow(cur[active[0]], L.w)) {
      const int ci = active[0];
      const int32_t held = L.buf.count;
      rc = CollectHit(L, ci, id, false, first_only, st);
      if (rc == 0 && first_only && L.buf.count > held) rc = LeaveWindow(L, &cur[ci], st);
      vktRestoreTermOrder(&nactive, 1, active, cur);
    }
    if (rc != 0) break;
    // The tree decides.
    int matched = L.buf.count > 0 ? 1 : 0;
    if (matched == 1 && !has_not) {
      matched = vktEvalTreeMinimum(L.nodes, L.nnodes, &target, st);
      if (matched < 0) {
        rc = -1;
        break;
      }
    }
    if (matched == 1 && full_eval) {
      const EvalWindow ew{ps.part, &L.w, cur};
      matched = vktEvalTreeDocument(L.nodes, L.nnodes, L.buf.hits, &L.buf.count, &target, &ew, st);
      if (matched < 0) {
        rc = -1;
        break;
      }
    }
    // The limits, before a further window is added.
    if (matched == 1 && vktResultSetFull(ps.rs)) {
      ps.rs->stopped = 'Y';
      break;
    }
    bool record = matched == 1 && !IsDeleted(L, id);
    if (record && L.skipping) {
      SkipWindow rec;
      if (AskSkip(*ps.skip, id, &rec, st) != 0) {
        rc = -1;
        break;
      }
      if (static_cast<uint32_t>(rec.next_doc) > static_cast<uint32_t>(id) + 1) {
        ItemWindow to;
        if (LocateAt(L, rec.next_doc, &to, st) != 0) {
          rc = -1;
          break;
        }
        int32_t k = 0;
        while (k < nactive && cur[active[k]].hit.doc < to.doc && rc == 0) {
          vktTermAdvance(&cur[active[k]], 2, &to, ps.store, st);
          if (vktStatusFailed(st)) rc = -1;
          ++k;
        }
        if (rc != 0) break;
        vktRestoreTermOrder(&nactive, k, active, cur);
      }
      if (rec.accept == 0) record = false;
    }
    if (WriteFrequency(L, st) != 0) {
      rc = -1;
      break;
    }
    if (record && RecordWindow(L, id, true, st) < 0) rc = -1;
  }
  rc = CloseLoop(L, rc, st);
  for (int i = 0; i < nwords; ++i) vktReleaseCursor(&cur[i], ps.store, kVktReleasePos, st);
  vktReleaseDistanceNodes(L.nodes, L.nnodes);
  std::free(active);
  return vktStatusFailed(st) ? -1 : rc;
}

// Query weights: with option bit 0x01 each word's weight over the largest
// (a weight of 0 counting as 100); nodes weigh 1, and a node's divisor is
// the sum of its children's weights.
void SetQueryWeights(TermCursor* work, PlanWord** words, int nwords, int ncursors,
                     QueryNode* nodes, int nnodes, const RankSetting* rank) {
  for (int i = 0; i < ncursors; ++i) work[i].qweight = 1.0f;
  if (rank != nullptr && (rank->weight_option & kVktRankQueryWeights) != 0) {
    float largest = 0;
    for (int i = 0; i < nwords; ++i) {
      const int16_t wt = words[i]->wi.weight;
      largest = std::max(largest, static_cast<float>(wt == 0 ? 100 : wt));
    }
    for (int i = 0; i < nwords && largest > 0; ++i) {
      const int16_t wt = words[i]->wi.weight;
      work[i].qweight = static_cast<float>(wt == 0 ? 100 : wt) / largest;
    }
  }
  for (int e = 0; e < nnodes; ++e) {
    float sum = 0;
    for (int k = 0; k < nodes[e].kept; ++k) sum += nodes[e].kids[k]->qweight;
    nodes[e].weight_sum = sum;
  }
}

}  // namespace

void vktFreeWorkArrays(VktWorkArrays* a) {
  std::free(a->work);
  std::free(a->words);
  std::free(a->map);
  *a = VktWorkArrays{};
}

static_assert(std::is_trivially_copyable<TermCursor>::value, "cursors are copied as bytes");

int vktSearchMain(PartSearch& ps, ApiStatus* st) {
  const int word_count = ps.word_count;
  const int total = word_count + ps.operator_count;
  VktWorkArrays own{};
  VktWorkArrays* const area = ps.work_area != nullptr ? ps.work_area : &own;
  if (static_cast<size_t>(total) > area->capacity) {
    vktFreeWorkArrays(area);
    area->work = static_cast<TermCursor*>(vktCalloc(total, sizeof(TermCursor)));
    area->words = static_cast<PlanWord**>(vktCalloc(total, sizeof(PlanWord*)));
    area->map = static_cast<int*>(vktCalloc(total, sizeof(int)));
    if (area->work == nullptr || area->words == nullptr || area->map == nullptr) {
      vktFreeWorkArrays(area);
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrWorkArrays);
      return -1;
    }
    area->capacity = static_cast<size_t>(total);
  }
  TermCursor* const work = area->work;
  PlanWord** const wwords = area->words;
  int* const map = area->map;
  std::memcpy(work, ps.cursors, sizeof(TermCursor) * static_cast<size_t>(total));
  for (int i = 0; i < word_count; ++i) wwords[i] = &ps.words[i];
  // Until the query tree renumbers them, cursor i is cursor i: a tree that
  // fails leaves every cursor to be released and copied back below.
  for (int i = 0; i < total; ++i) map[i] = i;
  int ncursors = total;
  int nwords = word_count;
  QueryNode* nodes = nullptr;
  int nnodes = 0;
  int rc = vktBuildQueryTree(ps.operators, ps.operator_count, work, map, &ncursors, wwords, &nwords,
                             &nodes, &nnodes, ps.store, st);
  DistanceCursor* slots[kVktDelimiterSlots] = {};
  // Whether any word has ranges: only then are distance cursors opened,
  // and only then is there a slot to close.
  bool ranged = false;
  if (rc == 0 && nwords > 0) {
    for (int i = 0; i < nwords; ++i) {
      TermCursor* c = &work[i];
      const StructWord& wi = wwords[i]->wi;
      c->range_count = wi.rangenum;
      if (wi.rangenum != 0) {
        ranged = true;
        c->ranges = wi.range;
        c->range_dlmno = wi.range_dlmno;
      }
      c->field_no = wi.fld_number;
      c->kind = wi.type;
      c->word_rule = wwords[i]->word_rule;
      c->freq_key = wwords[i]->struct_word_no;
      c->windows_seen = 0;
    }
    SetQueryWeights(work, wwords, nwords, ncursors, nodes, nnodes, ps.rank);
    if (vktOpenSpilledHits(work, ncursors, ps.store, ps.part, st) != 0 ||
        vktOpenDistanceCursors(ps.part, work, slots, nwords, st) != 0 ||
        vktOpenNumberCursors(ps.part, work, nwords, st) != 0) {
      rc = -1;
    }
    if (rc == 0) {
      Loop L;
      L.ps = &ps;
      L.cur = work;
      L.nwords = nwords;
      L.ncursors = ncursors;
      L.nodes = nodes;
      L.nnodes = nnodes;
      L.slots = slots;
      rc = nwords == 1 ? SearchOneTerm(L, st) : SearchTerms(L, st);
    }
    vktCloseNumberCursors(work, nwords);
    if (ranged) vktCloseDistanceCursors(work, nwords, slots);
    vktCloseSpilledHits(work, ncursors, ps.store);
  }
  // Copy the cursors back and release what is still open. The cursors the
  // tree dropped were released through their working copies: their
  // originals must not release the same state again.
  for (int i = 0; i < total; ++i) {
    ps.cursors[i].state = nullptr;
    ps.cursors[i].next_fn = vktStreamEndNext;
  }
  for (int i = 0; i < ncursors; ++i) {
    vktReleaseCursor(&work[i], ps.store, kVktReleasePos, st);
    vktCopyBytes(&ps.cursors[map[i]], &work[i], sizeof work[i]);
  }
  std::free(nodes);
  if (area == &own) vktFreeWorkArrays(&own);
  return vktStatusFailed(st) ? -1 : rc;
}
