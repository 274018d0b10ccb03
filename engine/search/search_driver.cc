#include "engine/search/search_driver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/search/combine.h"
#include "engine/search/match/item_matchers.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/storage/del_list.h"
#include "engine/base/alloc.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "engine/base/util.h"

namespace {

constexpr int32_t kHighestDocMax = 0x7FFFFFFE;
constexpr int kHitBufferStep = 128;
constexpr uint8_t kRankBitsNeedCallback = 0x02 | 0x04 | 0x08 | 0x40 | 0x80;
constexpr uint8_t kRankBitsScore = 0x01 | 0x10 | 0x20;
constexpr uint8_t kRankBitQueryWeights = 0x01;
constexpr int kMaxDelimiter = 32;

void NotSupported(ApiStatus* st) { vktSetStatus(st, VKT_RC_UNSUPPORTED, kVktErrNotSupported); }

bool PartEmpty(const IndexPart* p) {
  return p == nullptr || (p->header.df_keys == 0 && p->header.v_keys <= 0);
}

// The hit buffer of one window, grown by 128 entries and kept for the
// whole search (no allocation per hit).
struct HitBuffer {
  Occurrence* hits = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;
  ~HitBuffer() { std::free(hits); }
  int Push(const Occurrence& o, int errcode, ApiStatus* st) {
    if (count == capacity) {
      int32_t cap = capacity + kHitBufferStep;
      void* p = std::realloc(hits, static_cast<size_t>(cap) * sizeof(Occurrence));
      if (p == nullptr) {
        vktSetStatus(st, VKT_RC_MEMORY, errcode);
        return -1;
      }
      hits = static_cast<Occurrence*>(p);
      capacity = cap;
    }
    hits[count++] = o;
    return 0;
  }
};

bool IsDeleted(const uint32_t* del, uint32_t ndel, int32_t id) {
  return ndel > 0 && id >= 0 && std::binary_search(del, del + ndel, static_cast<uint32_t>(id));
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

// What the one-term loop needs of the search.
struct OneTermRun {
  IndexPart* part;
  RankSetting* rank;
  TermCursor* cursor;
  ResultSet* rs;
  ResultSet* store;
  SkippingCallback* skip;
  int32_t* docs;
  int32_t* occs;
};

// The one-cursor loop over one part.
int SearchOneTerm(OneTermRun& run, ApiStatus* st) {
  TermCursor* c = run.cursor;
  IndexPart* part = run.part;
  ResultSet* rs = run.rs;
  PostingCursor boundary;
  std::memset(&boundary, 0, sizeof boundary);
  FileSet* boundary_set = static_cast<FileSet*>(std::calloc(1, sizeof(FileSet)));
  if (boundary_set == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 702);
    return -1;
  }
  ItemWindow w;
  vktOpenItemBoundary(part, &boundary, boundary_set, &w, st);
  const uint32_t* del = nullptr;
  uint32_t ndel = 0;
  if (part->fs.del_list != nullptr) {
    del = vktDelListData(part->fs.del_list, st);
    ndel = vktDelListCount(part->fs.del_list, st);
  }
  const bool ranked = run.rank != nullptr;
  const int32_t rankcount = ranked ? run.rank->rankcount : 0;
  if (ranked && rs->res_dataform == VKT_DATAFORM_DOCUMENTS && rankcount > 0) rs->ranked_docs = true;
  const bool one_per_window = c->kind == 'F' || c->kind == 'S';
  const bool skipping = run.skip != nullptr && (run.skip->flags & 0x01) != 0 &&
                        run.skip->skip_func != nullptr;
  HitBuffer buf;
  int rc = vktStatusFailed(st) ? -1 : 0;

  if (rc == 0) {
    vktTermAdvance(c, 1, &w, run.store, st);
    if (vktStatusFailed(st)) rc = -1;
    c->resume_doc = -1;
    c->resume_pos = 0;
    c->windows_seen = 0;
  }
  while (rc == 0 && c->end != 'Y') {
    int32_t hit[2] = {c->hit.doc, c->hit.pos};
    if (vktLocateItemWindow(part, &boundary, boundary_set, hit, &w, st) != 0) {
      rc = -1;
      break;
    }
    const int32_t id = w.item >= 0 ? w.item : w.doc;
    // The window's hits.
    buf.count = 0;
    c->tf = 0;
    c->window_hits = 0;
    while (c->end != 'Y' && c->hit.doc == w.doc && c->hit.pos <= w.end) {
      if (c->window_hits == 0) ++c->windows_seen;
      ++c->window_hits;
      if (!one_per_window || buf.count == 0) {
        Occurrence o = c->hit;
        o.doc = id;
        o.pos = c->hit.pos - w.start;
        if (c->kind != 'W' && c->kind != 'B') {
          o.pos = 1;
          o.len = 0;
        }
        if (c->kind != 'B') o.word_rule = c->word_rule;
        o.term = 0;
        c->tf += o.weight;
        if (buf.Push(o, 702, st) != 0) {
          rc = -1;
          break;
        }
      }
      vktTermAdvance(c, 1, &w, run.store, st);
      if (vktStatusFailed(st)) {
        rc = -1;
        break;
      }
    }
    if (rc != 0 || buf.count == 0) continue;
    if (IsDeleted(del, ndel, id)) continue;
    if (skipping) {
      SkipWindow rec;
      if (AskSkip(*run.skip, id, &rec, st) != 0) {
        rc = -1;
        break;
      }
      if (static_cast<uint32_t>(rec.next_doc) > static_cast<uint32_t>(id) + 1 &&
          c->end != 'Y') {
        int32_t target[2] = {rec.next_doc, 1};
        ItemWindow to = w;
        if (vktLocateItemWindow(part, &boundary, boundary_set, target, &to, st) != 0) {
          rc = -1;
          break;
        }
        if (c->hit.doc < to.doc) {
          vktTermAdvance(c, 2, &to, run.store, st);
          if (vktStatusFailed(st)) {
            rc = -1;
            break;
          }
        }
        w = to;
      }
      if (rec.accept == 0) continue;
    }
    if (vktResultSetFull(rs)) {
      rs->stopped = 'Y';
      break;
    }
    int32_t n = rs->res_dataform == VKT_DATAFORM_DOCUMENTS ? 1 : buf.count;
    if (ranked) {
      RankedEntry e{};
      e.doc = id;
      e.occ_offset = rs->occ_count;
      e.occ_count = n;
      if (vktTopNInsert(&e, rankcount, rs, st) != 0) {
        if (vktStatusFailed(st)) {
          rc = -1;
          break;
        }
        continue;
      }
      if (rs->ranked_docs) {
        if (vktResultSetPutRanked(&buf.hits[0], e.occ_offset, rs, st) != 0) rc = -1;
      } else if (vktResultSetAppend(buf.hits, n, rs, st) != 0) {
        rc = -1;
      }
    } else if (vktResultSetAppend(buf.hits, n, rs, st) != 0) {
      rc = -1;
    }
    if (rc != 0) break;
    ++*run.docs;
    *run.occs += n;
  }
  if (ranked) {
    int32_t docs = 0;
    if (vktTopNFinish(rankcount, rs, &docs, rc == 0 ? st : nullptr) != 0) rc = -1;
  }
  vktReleaseCursor(c, run.store, kVktReleasePos, st);
  {
    VktScratchStatus scratch;
    vktPostingCursorClose(&boundary, scratch.get());
  }
  std::free(boundary_set);
  return vktStatusFailed(st) ? -1 : rc;
}

// What the several-terms loop needs beyond the one-term run.
struct TermsRun {
  OneTermRun base;
  TermCursor* cursors;  // the working cursors: words first, then the nodes
  int word_count;
  QueryNode* nodes;
  int node_count;
};

// Records a window's hits in the result set (step k without scoring):
// 0, 1 when the top-N list refused it, -1 on failure.
int RecordWindow(OneTermRun& run, int32_t id, HitBuffer& buf, int32_t n, ApiStatus* st) {
  ResultSet* rs = run.rs;
  if (run.rank != nullptr) {
    RankedEntry e{};
    e.doc = id;
    e.occ_offset = rs->occ_count;
    e.occ_count = n;
    if (vktTopNInsert(&e, run.rank->rankcount, rs, st) != 0) return vktStatusFailed(st) ? -1 : 1;
    if (rs->ranked_docs) return vktResultSetPutRanked(&buf.hits[0], e.occ_offset, rs, st) != 0 ? -1 : 0;
  }
  return vktResultSetAppend(buf.hits, n, rs, st) != 0 ? -1 : 0;
}

// The loop over several cursors of one part: window by window, the hits of
// every term in the window, the tree's evaluation, then the record.
int SearchTerms(TermsRun& tr, ApiStatus* st) {
  OneTermRun& run = tr.base;
  IndexPart* part = run.part;
  ResultSet* rs = run.rs;
  TermCursor* cur = tr.cursors;
  const int nwords = tr.word_count;
  int flags = 0;
  if (vktEvalOperatorFlags(tr.nodes, tr.node_count, &flags, st) != 0) return -1;
  if ((flags & kVktFlagDistance) != 0) {
    // Distance nodes need the segment cursors of the word search.
    NotSupported(st);
    return -1;
  }
  PostingCursor boundary;
  std::memset(&boundary, 0, sizeof boundary);
  FileSet* boundary_set = static_cast<FileSet*>(std::calloc(1, sizeof(FileSet)));
  int32_t* active = static_cast<int32_t*>(std::calloc(static_cast<size_t>(nwords), sizeof(int32_t)));
  if (boundary_set == nullptr || active == nullptr) {
    std::free(boundary_set);
    std::free(active);
    vktSetStatus(st, VKT_RC_MEMORY, 700);
    return -1;
  }
  ItemWindow w;
  vktOpenItemBoundary(part, &boundary, boundary_set, &w, st);
  const bool ranked = run.rank != nullptr;
  const int32_t rankcount = ranked ? run.rank->rankcount : 0;
  if (ranked && rs->res_dataform == VKT_DATAFORM_DOCUMENTS && rankcount > 0) rs->ranked_docs = true;
  const uint32_t* del = nullptr;
  uint32_t ndel = 0;
  if (part->fs.del_list != nullptr) {
    del = vktDelListData(part->fs.del_list, st);
    ndel = vktDelListCount(part->fs.del_list, st);
  }
  const bool skipping = run.skip != nullptr && (run.skip->flags & 0x01) != 0 && run.skip->skip_func != nullptr;
  const bool has_not = (flags & kVktFlagNot) != 0;
  const bool full_eval = has_not || ((flags & kVktFlagAnd) != 0 && (flags & kVktFlagOr) != 0);
  HitBuffer buf;
  int rc = vktStatusFailed(st) ? -1 : 0;

  // Step 4: every word cursor once; those not at their end are active.
  int32_t nactive = 0;
  for (int i = 0; rc == 0 && i < nwords; ++i) {
    vktTermAdvance(&cur[i], 1, &w, run.store, st);
    if (vktStatusFailed(st)) rc = -1;
    cur[i].resume_doc = -1;
    cur[i].resume_pos = 0;
    cur[i].windows_seen = 0;
    if (cur[i].end != 'Y') active[nactive++] = i;
  }
  // Step 5: all cursors are needed only when every node is a strict AND.
  const int32_t minimum = (flags & (kVktFlagOr | kVktFlagNot | kVktFlagFuzzy)) != 0 ? 1 : nwords;
  if (rc == 0 && nactive >= minimum && vktSortTermOrder(active, nactive, cur, st) != 0) rc = -1;
  int32_t target = 0;
  while (rc == 0 && nactive >= minimum) {
    // a. The first active cursor at or after the target document.
    int32_t h = 0;
    while (h < nactive && cur[active[h]].hit.doc < target) ++h;
    if (h == nactive) break;
    // b. Its window.
    int32_t hit[2] = {cur[active[h]].hit.doc, cur[active[h]].hit.pos};
    if (vktLocateItemWindow(part, &boundary, boundary_set, hit, &w, st) != 0) {
      rc = -1;
      break;
    }
    const int32_t id = w.item >= 0 ? w.item : w.doc;
    // c. The cursors before it move to the window's start.
    for (int32_t k = 0; k < h; ++k) {
      vktTermAdvance(&cur[active[k]], 2, &w, run.store, st);
      if (vktStatusFailed(st)) rc = -1;
    }
    if (rc != 0) break;
    vktRestoreTermOrder(&nactive, h, active, cur);
    if (nactive == 0) break;
    // f. The window's hits, head cursor by head cursor.
    buf.count = 0;
    for (int i = 0; i < nwords; ++i) {
      cur[i].tf = 0;
      cur[i].window_hits = 0;
      cur[i].longest = 0;
    }
    while (rc == 0 && nactive > 0) {
      const int32_t ci = active[0];
      TermCursor* c = &cur[ci];
      if (!(c->hit.doc == w.doc && c->hit.pos <= w.end)) break;
      if (c->window_hits == 0) ++c->windows_seen;
      ++c->window_hits;
      // The window test accepts every hit of a term without ranges or a
      // field (the only terms the loop is given).
      Occurrence o = c->hit;
      o.doc = id;
      o.pos = c->hit.pos - w.start;
      if (c->kind != 'W' && c->kind != 'B') {
        o.pos = 1;
        o.len = 0;
      }
      if (c->kind != 'B') o.word_rule = c->word_rule;
      o.term = static_cast<uint16_t>(ci);
      o.extra = 0;
      c->tf += o.weight;
      if (c->hit.len > c->longest) c->longest = c->hit.len;
      if (buf.Push(o, 701, st) != 0) {
        rc = -1;
        break;
      }
      vktTermAdvance(c, 1, &w, run.store, st);
      if (vktStatusFailed(st)) {
        rc = -1;
        break;
      }
      vktRestoreTermOrder(&nactive, 1, active, cur);
    }
    if (rc != 0 || buf.count == 0) continue;
    // g. The tree decides.
    int matched = 1;
    if (!has_not) {
      matched = vktEvalTreeMinimum(tr.nodes, tr.node_count, &target, st);
      if (matched < 0) {
        rc = -1;
        break;
      }
    }
    if (matched == 1 && full_eval) matched = vktEvalTreeDocument(tr.nodes, tr.node_count, buf.hits, &buf.count, &target, st);
    if (matched != 1) continue;
    // h. The limits, before a further window is added.
    if (vktResultSetFull(rs)) {
      rs->stopped = 'Y';
      break;
    }
    // i. Deleted documents.
    if (IsDeleted(del, ndel, id)) continue;
    // j. The skipping callback.
    if (skipping) {
      SkipWindow rec;
      if (AskSkip(*run.skip, id, &rec, st) != 0) {
        rc = -1;
        break;
      }
      if (static_cast<uint32_t>(rec.next_doc) > static_cast<uint32_t>(id) + 1) {
        int32_t next_hit[2] = {rec.next_doc, 1};
        ItemWindow to = w;
        if (vktLocateItemWindow(part, &boundary, boundary_set, next_hit, &to, st) != 0) {
          rc = -1;
          break;
        }
        int32_t k = 0;
        while (k < nactive && cur[active[k]].hit.doc < to.doc) {
          vktTermAdvance(&cur[active[k]], 2, &to, run.store, st);
          if (vktStatusFailed(st)) rc = -1;
          ++k;
        }
        if (rc != 0) break;
        vktRestoreTermOrder(&nactive, k, active, cur);
      }
      if (rec.accept == 0) continue;
    }
    // k. The record.
    vktCollapseHits(buf.hits, &buf.count);
    const int32_t n = rs->res_dataform == VKT_DATAFORM_DOCUMENTS ? 1 : buf.count;
    const int r = RecordWindow(run, id, buf, n, st);
    if (r < 0) {
      rc = -1;
      break;
    }
    if (r > 0) continue;
    ++*run.docs;
    *run.occs += n;
  }
  if (ranked) {
    int32_t docs = 0;
    if (vktTopNFinish(rankcount, rs, &docs, rc == 0 ? st : nullptr) != 0) rc = -1;
  }
  {
    VktScratchStatus scratch;
    vktPostingCursorClose(&boundary, scratch.get());
  }
  std::free(boundary_set);
  std::free(active);
  return vktStatusFailed(st) ? -1 : rc;
}

// One part: the query tree, then the loop, then the cursors back.
int SearchMain(IndexPart* part, RankSetting* rank, int word_count, TermCursor* cursors,
               PlanWord* words, int operator_count, const PlanOperator* operators,
               ResultSet* store, ResultSet* rs, int32_t* docs, int32_t* occs,
               SkippingCallback* skip, ApiStatus* st) {
  int total = word_count + operator_count;
  TermCursor* work = static_cast<TermCursor*>(vktCalloc(total, sizeof(TermCursor)));
  PlanWord** wwords = static_cast<PlanWord**>(vktCalloc(word_count, sizeof(PlanWord*)));
  int* map = static_cast<int*>(vktCalloc(total, sizeof(int)));
  if (work == nullptr || wwords == nullptr || map == nullptr) {
    std::free(work);
    std::free(wwords);
    std::free(map);
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrWorkArrays);
    return -1;
  }
  std::memcpy(work, cursors, sizeof(TermCursor) * total);
  for (int i = 0; i < word_count; ++i) wwords[i] = &words[i];
  // Until the query tree renumbers them, cursor i is cursor i: a tree that
  // fails leaves every cursor to be released and copied back below.
  for (int i = 0; i < total; ++i) map[i] = i;
  int ncursors = total;
  int nwords = word_count;
  QueryNode* nodes = nullptr;
  int nnodes = 0;
  int rc = vktBuildQueryTree(operators, operator_count, work, map, &ncursors, wwords, &nwords,
                             &nodes, &nnodes, store, st);
  if (rc == 0 && nwords > 0) {
    for (int i = 0; i < nwords; ++i) {
      TermCursor* c = &work[i];
      const StructWord& wi = wwords[i]->wi;
      c->range_count = wi.rangenum;
      if (wi.rangenum != 0) {
        c->ranges = wi.range;
        c->range_dlmno = wi.range_dlmno;
      }
      c->field_no = wi.fld_number;
      c->kind = wi.type;
      c->word_rule = wwords[i]->word_rule;
      c->freq_key = wwords[i]->struct_word_no;
      c->windows_seen = 0;
      c->qweight = 1.0f;
    }
    // Query weights: with option bit 0x01 each word's weight over the
    // largest (a weight of 0 counting as 100); nodes weigh 1, and a node's
    // divisor is the sum of its children's weights.
    if (rank != nullptr && (rank->weight_option & kRankBitQueryWeights) != 0) {
      float largest = 0;
      for (int i = 0; i < nwords; ++i) {
        const int16_t wt = wwords[i]->wi.weight;
        largest = std::max(largest, static_cast<float>(wt == 0 ? 100 : wt));
      }
      for (int i = 0; i < nwords && largest > 0; ++i) {
        const int16_t wt = wwords[i]->wi.weight;
        work[i].qweight = static_cast<float>(wt == 0 ? 100 : wt) / largest;
      }
    }
    for (int i = nwords; i < ncursors; ++i) work[i].qweight = 1.0f;
    for (int e = 0; e < nnodes; ++e) {
      float sum = 0;
      for (int k = 0; k < nodes[e].kept; ++k) sum += nodes[e].kids[k]->qweight;
      nodes[e].weight_sum = sum;
    }
    OneTermRun run{part, rank, &work[0], rs, store, skip, docs, occs};
    if (nwords == 1) {
      rc = SearchOneTerm(run, st);
    } else {
      TermsRun tr{run, work, nwords, nodes, nnodes};
      rc = SearchTerms(tr, st);
    }
  }
  // Copy the cursors back and release what is still open.
  for (int i = 0; i < ncursors; ++i) {
    vktReleaseCursor(&work[i], store, kVktReleasePos, st);
    cursors[map[i]] = work[i];
  }
  std::free(nodes);
  std::free(work);
  std::free(wwords);
  std::free(map);
  return vktStatusFailed(st) ? -1 : rc;
}

void TraceEnd(const ResultSpec* resp, const ApiStatus* st) {
  if (!vktTextTraceOn()) return;
  vktTrace(stderr, "VKT_Search end", nullptr, nullptr, 0);
  vktTrace(stderr, nullptr, "resp->result_docnum", &resp->result_docnum, 4);
  vktTrace(stderr, nullptr, "resp->result_occnum", &resp->result_occnum, 4);
  vktTraceStatusBlock(st, kVktProcessedNone);
}

}  // namespace

void vktStreamEndNext(TermCursor* c, IndexPart* /*part*/, IndexPart* /*companion*/,
                      ResultSet* /*store*/, int32_t /*doc*/, int32_t /*pos*/, ApiStatus* /*st*/) {
  c->next.doc = kVktDocEnd;
  c->end = 'Y';
  std::memset(&c->hit, 0, sizeof c->hit);
  c->hit.doc = kVktDocEnd;
}

void vktReleaseCursor(TermCursor* c, ResultSet* store, int32_t pos, ApiStatus* st) {
  if (c->next_fn == nullptr || c->next_fn == vktStreamEndNext) return;
  VktScratchStatus scratch;
  c->next_fn(c, c->part, c->companion, store, kVktDocEnd, pos,
             vktStatusFailed(st) ? scratch.get() : st);
  c->next_fn = vktStreamEndNext;
  c->state = nullptr;
}

void vktTermAdvance(TermCursor* c, int mode, const ItemWindow* w, ResultSet* store,
                    ApiStatus* st) {
  if (c->next_fn == nullptr) {
    vktStreamEndNext(c, nullptr, nullptr, store, 0, 0, st);
    return;
  }
  int32_t d = -1, p = 1;
  switch (mode) {
    case 2:
      d = w->doc;
      p = w->start;
      break;
    case 3:
      d = w->doc;
      p = w->end;
      break;
    case 4:
      if (c->next.doc > c->resume_doc) {
        d = -1;
      } else {
        d = c->resume_doc;
        p = c->resume_pos;
      }
      break;
    default:
      break;
  }
  c->next_fn(c, c->part, c->companion, store, d, p, st);
  if (c->next.doc > kHighestDocMax) {
    c->end = 'Y';
    std::memset(&c->hit, 0, sizeof c->hit);
    c->hit.doc = kVktDocEnd;
  } else {
    c->hit = c->next;
  }
}

int vktCheckResultSpecKind(ResultSpec* resp, ApiStatus* st) {
  if (resp == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, 131);
    return -1;
  }
  resp->result_docnum = 0;
  resp->result_occnum = 0;
  switch (resp->res_type) {
    case VKT_RESULT_FILE:
    case VKT_RESULT_FILE_HEADER:
      if (resp->res_fname[0] == '\0') {
        vktSetStatus(st, VKT_RC_NAME_LENGTH, 103);
        return -1;
      }
      break;
    case VKT_RESULT_MEMORY:
      resp->result_handle = nullptr;
      break;
    case VKT_RESULT_COUNTS:
      return 0;
    default:
      vktSetStatus(st, VKT_RC_PARAM, 132);
      return -1;
  }
  if (resp->res_dataform != VKT_DATAFORM_OCCURRENCES &&
      resp->res_dataform != VKT_DATAFORM_DOCUMENTS) {
    vktSetStatus(st, VKT_RC_PARAM, 133);
    return -1;
  }
  return 0;
}

int vktCheckSearchArgs(ResultSpec* resp, int word_count, const PlanWord* words,
                       int operator_count, const PlanOperator* operators,
                       const RankSetting* rank, const ResultSpec* scope, const char* frqfn,
                       const SkippingCallback* skip, ApiStatus* st) {
  if (vktCheckResultSpecKind(resp, st) != 0) return -1;
  if (frqfn != nullptr) {
    size_t n = std::strlen(frqfn);
    if (n == 0 || n > kVktSearchNameMax) {
      vktSetStatus(st, VKT_RC_NAME_LENGTH, 105);
      return -1;
    }
  }
  if (word_count <= 0 || words == nullptr) {
    vktSetStatus(st, VKT_RC_NO_QUERY, 106);
    return -1;
  }
  if (operator_count <= 0 || operators == nullptr || (word_count == 1 && operator_count != 1)) {
    vktSetStatus(st, VKT_RC_OPERATOR, 134);
    return -1;
  }
  for (int i = 0; i < operator_count; ++i) {
    char op = operators[i].op.op;
    if (op != kOpAnd && op != kOpOr && op != kOpNot && op != kOpAndUnit) {
      vktSetStatus(st, VKT_RC_OPERATOR, 107);
      return -1;
    }
    if (op == kOpAndUnit && (operators[i].op.op_dlmno < 0 ||
                             operators[i].op.op_dlmno > kMaxDelimiter)) {
      vktSetStatus(st, VKT_RC_OPERATOR, 108);
      return -1;
    }
  }
  for (int i = 0; i < word_count; ++i) {
    const StructWord& w = words[i].wi;
    if (std::strchr("WBDEFS", w.type) == nullptr || w.type == '\0') {
      vktSetStatus(st, VKT_RC_PARAM, 109);
      return -1;
    }
    if (w.collect_flag != 0 && w.collect_flag != 1) {
      vktSetStatus(st, VKT_RC_PARAM, 159);
      return -1;
    }
    if (w.type == 'D') continue;
    if (w.type != 'F' && w.type != 'S' && (w.wordp == nullptr || w.wordlen <= 0)) {
      vktSetStatus(st, VKT_RC_PARAM, 110);
      return -1;
    }
    if (w.type == 'B' && w.wordlen > static_cast<int>(kVktSearchNameMax)) {
      vktSetStatus(st, VKT_RC_NAME_LENGTH, 110);
      return -1;
    }
    if ((w.type == 'W' || w.type == 'E') && (w.precision < 1 || w.precision > 100)) {
      vktSetStatus(st, VKT_RC_MATCH_LEVEL, 111);
      return -1;
    }
    if (w.type == 'W') {
      if (w.rangenum < -1 ||
          (w.rangenum != 0 && (w.range_dlmno < 0 || w.range_dlmno > kMaxDelimiter))) {
        vktSetStatus(st, VKT_RC_RANGE, 112);
        return -1;
      }
      if (w.start_option != 0 && w.start_option != 'S') {
        vktSetStatus(st, VKT_RC_START_OPTION, 113);
        return -1;
      }
      if (w.fld_number != 0 && w.rangenum != 0) {
        vktSetStatus(st, VKT_RC_FIELD, i);
        return -1;
      }
    }
  }
  if (rank != nullptr) {
    if ((rank->weight_option & kRankBitsNeedCallback) != 0 && rank->callback == nullptr) {
      vktSetStatus(st, VKT_RC_PARAM, 114);
      return -1;
    }
    if (rank->howto_operate != kUnitStrict && rank->howto_operate != kUnitFuzzy) {
      vktSetStatus(st, VKT_RC_PARAM, 115);
      return -1;
    }
    if (frqfn != nullptr) {
      vktSetStatus(st, VKT_RC_PARAM, 116);
      return -1;
    }
    if (rank->rankcount <= 0) {
      vktSetStatus(st, VKT_RC_PARAM, 118);
      return -1;
    }
  }
  if (scope != nullptr) {
    if (scope->result_docnum > 0) {
      if (scope->res_type != VKT_RESULT_MEMORY) {
        vktSetStatus(st, VKT_RC_SCOPE, 138);
        return -1;
      }
      if (scope->result_handle == nullptr) {
        vktSetStatus(st, VKT_RC_SCOPE, 137);
        return -1;
      }
    } else if (scope->res_type != VKT_RESULT_MEMORY) {
      vktSetStatus(st, VKT_RC_SCOPE, 135);
      return -1;
    }
  }
  if (skip != nullptr && skip->skip_func == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, 125);
    return -1;
  }
  return 0;
}

int vktEmptyResult(SearchHandle* handle, ResultSpec* resp, ApiStatus* st) {
  if (vktCheckResultSpecKind(resp, st) != 0) return -1;
  ResultSet rs;
  int rc = vktResultSetInit(&rs, handle != nullptr ? handle->outdir : nullptr, 0, 0, resp, 0,
                            nullptr, st);
  if (rc == 0) rc = vktResultSetFinishFile(&rs, st);
  if (rc == 0) rc = vktResultSetShape(&rs, resp, nullptr, 0, st);
  if (rc == 0 && !rs.out_of_order) resp->result_flags |= VKT_RESULT_ASCENDING;
  vktResultSetClose(&rs);
  return rc;
}

int vktChooseFuzzy(const PlanWord* word, int unit_width) {
  const StructWord& wi = word->wi;
  if (wi.precision >= 100) return 0;
  if ((wi.mask[0] == 0 && wi.mask[1] == 0) || word->break_fn == nullptr || wi.wordp == nullptr) return 1;
  const auto* p = reinterpret_cast<const uint8_t*>(wi.wordp);
  const uint8_t* end = p + wi.wordlen;
  auto is_mask = [&](const uint8_t* u) {
    for (int m = 0; m < 2; ++m) {
      if (wi.mask[m] != 0 && std::memcmp(u, word->mask_unit[m], static_cast<size_t>(unit_width)) == 0) return true;
    }
    return false;
  };
  while (p < end) {
    const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
    // Words (answer 1) and the stretches between them (0) alike.
    word->break_fn(p, end, unit_width, &ws, &we, &next);
    if (ws != nullptr && we != nullptr && we > ws && (is_mask(ws) || is_mask(we - unit_width))) return 0;
    if (next == nullptr || next <= p) break;
    p = next;
  }
  return 1;
}

int vktOpenTermMatchers(IndexPart* full, IndexPart* full_comp, IndexPart* item,
                        IndexPart* item_comp, int word_count, PlanWord* words,
                        TermCursor* cursors, ResultSet* store, ApiStatus* st) {
  if (full == nullptr) {
    full = item;
    full_comp = item_comp;
  }
  if (PartEmpty(full) && PartEmpty(item)) return 0;
  for (int i = 0; i < word_count; ++i) {
    PlanWord* w = &words[i];
    TermCursor* c = &cursors[i];
    std::memset(c, 0, sizeof *c);
    c->next.doc = -1;
    c->next.pos = 1;
    c->m_resume_doc = -1;
    c->m_resume_pos = 1;
    c->part = full;
    c->companion = full_comp;
    switch (w->wi.type) {
      case 'B':
        vktMatchResultFile(w, c, full, store, st);
        break;
      case 'D':
        vktMatchAllDocs(c, full, store, st);
        break;
      case 'W': {
        if (w->wi.rangenum != 0 || w->wi.fld_number != 0 || w->break_fn == nullptr) {
          NotSupported(st);
          break;
        }
        const auto* start = reinterpret_cast<const uint8_t*>(w->wi.wordp);
        const uint8_t* end = start + w->wi.wordlen;
        const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
        int width = w->unit_width > 0 ? w->unit_width : full->header.unit_width;
        int r = w->break_fn(start, end, width, &ws, &we, &next);
        bool single = r == 0 && next == end;
        if (!single) {
          NotSupported(st);
          break;
        }
        if (w->wi.wordlen < full->key_length) {
          vktMatchShortToken(w, c, full, store, 0, st);
          c->est_df = vktCountHitDocs(c);
        } else if (w->variants != nullptr || w->wi.start_option == 'S' ||
                   (w->wi.precision < 100 && w->wi.wordlen > full->key_length)) {
          NotSupported(st);
        } else {
          vktMatchToken(w, c, full, store, 0, st);
          c->est_df = vktEstimateDfMin(c);
        }
        break;
      }
      case 'E':
      case 'F':
      case 'S':
        vktOpenItemMatcher(w, c, item, item_comp, store, st);
        break;
      default:
        NotSupported(st);
        break;
    }
    if (vktStatusFailed(st)) return -1;
  }
  return 0;
}

int vktBuildQueryTree(const PlanOperator* operators, int operator_count, TermCursor* cursors,
                      int* map, int* cursor_count, PlanWord** words, int* word_count,
                      QueryNode** nodes, int* node_count, ResultSet* store, ApiStatus* st) {
  *nodes = nullptr;
  *node_count = 0;
  const int total = *cursor_count;
  const int nwords = *word_count;
  int children = 0;
  for (int i = 0; i < operator_count; ++i) children += operators[i].operand_count;
  size_t bytes = sizeof(QueryNode) * static_cast<size_t>(operator_count) +
                 (sizeof(TermCursor*) + sizeof(int32_t)) * static_cast<size_t>(children);
  char* block = static_cast<char*>(vktCalloc(1, bytes > 0 ? bytes : 1));
  if (block == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTreeNodes);
    return -1;
  }
  QueryNode* out = reinterpret_cast<QueryNode*>(block);
  TermCursor** kid_ptrs =
      reinterpret_cast<TermCursor**>(block + sizeof(QueryNode) * operator_count);
  int32_t* kid_nos = reinterpret_cast<int32_t*>(kid_ptrs + children);
  int emitted = 0;
  for (int i = 0; i < operator_count; ++i) {
    const PlanOperator& op = operators[i];
    TermCursor* own = &cursors[op.own_number];
    if (op.operand_count <= 0) {
      own->ignorable = 1;
      continue;
    }
    QueryNode& n = out[emitted];
    n.kids = kid_ptrs;
    n.kid_no = kid_nos;
    int kept = 0;
    for (int k = 0; k < op.operand_count; ++k) {
      int child = op.children[k];
      if (child < 0 || child >= total) continue;
      bool keep = cursors[child].ignorable == 0;
      if (!keep && op.op.op == kOpNot && k + 1 < op.operand_count) {
        int after = op.children[k + 1];
        keep = after >= 0 && after < total && cursors[after].ignorable == 0;
      }
      if (keep) n.kid_no[kept++] = child;
    }
    if (kept == 0) {
      own->ignorable = 1;
      continue;
    }
    n.kind = op.op.op;
    n.dlmno = op.op.op_dlmno;
    n.kept = kept;
    n.own_no = op.own_number;
    n.unit = op.unit;
    kid_ptrs += kept;
    kid_nos += kept;
    ++emitted;
  }
  // Number the cursors an emitted node names (1 marks one); release the
  // others. On failure nothing is released or moved yet: the caller
  // releases every cursor.
  int* renumber = static_cast<int*>(vktCalloc(total > 0 ? total : 1, sizeof(int)));
  if (renumber == nullptr) {
    std::free(block);
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrTreeNumbers);
    return -1;
  }
  for (int e = 0; e < emitted; ++e) {
    renumber[out[e].own_no] = 1;
    for (int k = 0; k < out[e].kept; ++k) renumber[out[e].kid_no[k]] = 1;
  }
  int next = 0;
  int words_left = 0;
  for (int i = 0; i < total; ++i) {
    if (renumber[i] == 0) {
      vktReleaseCursor(&cursors[i], store, 1, st);
      renumber[i] = -1;
      continue;
    }
    renumber[i] = next;
    map[next] = i;
    if (i < nwords) words[words_left++] = words[i];
    if (next != i) cursors[next] = cursors[i];
    ++next;
  }
  for (int e = 0; e < emitted; ++e) {
    out[e].own_no = renumber[out[e].own_no];
    out[e].own = &cursors[out[e].own_no];
    float sum = 0;
    for (int k = 0; k < out[e].kept; ++k) {
      out[e].kid_no[k] = renumber[out[e].kid_no[k]];
      out[e].kids[k] = &cursors[out[e].kid_no[k]];
      sum += out[e].kids[k]->qweight > 0 ? out[e].kids[k]->qweight : 1.0f;
    }
    out[e].weight_sum = sum;
  }
  std::free(renumber);
  *cursor_count = next;
  *word_count = words_left;
  *nodes = out;
  *node_count = emitted;
  return 0;
}

void VKT_Search(SearchHandle* handle, ResultSpec* resp, int word_count, PlanWord* words,
                int operator_count, PlanOperator* operators, RankSetting* rank,
                ResultSpec* scope, int32_t discon_count, int32_t count_hint, int32_t /*spare*/,
                int32_t count_size, const char* frqfn, SkippingCallback* skip, ApiStatus* st) {
  vktStatusClear(st);
  if (resp != nullptr) {
    resp->result_docnum = 0;
    resp->result_occnum = 0;
    resp->result_flags = 0;
  }
  vktNop();  // "Start of VKT_Search"
  if (vktCheckSearchArgs(resp, word_count, words, operator_count, operators, rank, scope, frqfn,
                         skip, st) != 0) {
    if (resp != nullptr) TraceEnd(resp, st);
    return;
  }
  if (scope != nullptr && scope->result_docnum <= 0) {
    vktEmptyResult(handle, resp, st);
    TraceEnd(resp, st);
    return;
  }
  // The scope filter, scoring, rank callbacks and frequency records belong
  // to the combination of terms, which this engine does not offer yet.
  if (scope != nullptr || frqfn != nullptr ||
      (rank != nullptr && ((rank->weight_option & kRankBitsScore) != 0 ||
                           rank->callback != nullptr))) {
    NotSupported(st);
    TraceEnd(resp, st);
    return;
  }

  const int total = word_count + operator_count;
  TermCursor* cursors[2];
  cursors[0] = static_cast<TermCursor*>(vktCalloc(static_cast<size_t>(total), sizeof(TermCursor)));
  cursors[1] = static_cast<TermCursor*>(vktCalloc(static_cast<size_t>(total), sizeof(TermCursor)));
  ResultSet* rs = static_cast<ResultSet*>(vktCalloc(1, sizeof(ResultSet)));
  ResultSet* store = static_cast<ResultSet*>(vktCalloc(1, sizeof(ResultSet)));
  if (cursors[0] == nullptr || cursors[1] == nullptr || rs == nullptr || store == nullptr) {
    std::free(cursors[0]);
    std::free(cursors[1]);
    std::free(rs);
    std::free(store);
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrCursorArrays);
    TraceEnd(resp, st);
    return;
  }
  for (int i = 0; i < word_count; ++i) words[i].wi.hit_count = 0;
  int32_t counted = std::min(word_count, count_size);
  if (resp->count_array != nullptr) {
    for (int i = 0; i < counted; ++i) resp->count_array[i] = 0;
  }
  if (rank != nullptr && rank->rankdoc != nullptr) {
    for (int32_t j = 0; j < rank->rankcount; ++j) rank->rankdoc[j].occ_offset = j;
  }

  bool stopped = false;
  int32_t docs = 0, occs = 0;
  int rc = vktResultSetInit(rs, handle->outdir, discon_count, count_hint, resp,
                            rank != nullptr ? rank->rankcount : 0, frqfn, st);
  SearchParts& sp = handle->parts;
  const bool full = (sp.opened & kVktSearchFullOpened) != 0;
  const bool item = (sp.opened & kVktSearchItemOpened) != 0;
  SearchPartArea* fa = full ? &sp.full : nullptr;
  SearchPartArea* ia = item ? &sp.item : nullptr;
  SearchPartArea* first = fa != nullptr ? fa : ia;
  const int passes = sp.supp_present != 0 ? 2 : 1;
  const int32_t main_high = first != nullptr ? first->parts[kVktSearchMain].header.highest_doc : -1;
  for (int pass = 0; rc == 0 && first != nullptr && pass < passes; ++pass) {
    if (pass == 0) {
      store->window_low = 0;
      store->window_high = passes == 2 ? main_high : kHighestDocMax;
    } else {
      store->window_low = main_high + 1;
      store->window_high = kHighestDocMax;
    }
    IndexPart* fp = fa != nullptr ? &fa->parts[pass] : nullptr;
    IndexPart* fc = fa != nullptr ? &fa->parts[pass + 2] : nullptr;
    IndexPart* ip = ia != nullptr ? &ia->parts[pass] : nullptr;
    IndexPart* ic = ia != nullptr ? &ia->parts[pass + 2] : nullptr;
    TermCursor* cur = cursors[pass];
    if (vktOpenTermMatchers(fp, fc, ip, ic, word_count, words, cur, store, st) != 0) rc = -1;
    if (rc == 0 && cur[0].next_fn != nullptr) {
      IndexPart* part = fp != nullptr ? fp : ip;
      rc = SearchMain(part, rank, word_count, cur, words, operator_count, operators, store, rs,
                      &docs, &occs, skip, st);
      if (rs->stopped == 'Y') stopped = true;
      int32_t k = 0;
      for (int i = 0; i < word_count; ++i) {
        words[i].wi.hit_count += cur[i].windows_seen;
        if (k >= count_size || resp->count_array == nullptr) continue;
        int no = words[i].plan_word_no;
        if (no < 0 || no >= count_size) continue;
        resp->count_array[no] += cur[i].est_df;
        ++k;
      }
      resp->count_array_used = k;
    }
    for (int i = 0; i < total; ++i) vktReleaseCursor(&cur[i], store, kVktReleasePos, st);
    if (stopped) break;
  }
  if (rc == 0 && stopped) st->retrieve_status |= 0x01;
  if (rc == 0) rc = vktResultSetFinishFile(rs, st);
  if (rc == 0) {
    if (rank != nullptr) {
      int32_t occ_total = 0;
      rc = vktResultSetToOutput(rs, handle->outdir, resp, rank->rankdoc, rank->rankcount,
                                &occ_total, st);
    } else {
      rc = vktResultSetShape(rs, resp, nullptr, 0, st);
    }
  }
  if (rc == 0 && !rs->out_of_order) resp->result_flags |= VKT_RESULT_ASCENDING;
  vktResultSetClose(rs);
  vktResultSetClose(store);
  std::free(rs);
  std::free(store);
  std::free(cursors[0]);
  std::free(cursors[1]);
  TraceEnd(resp, st);
  vktNop();  // "End of VKT_Search"
}
