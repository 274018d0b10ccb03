// Chaining of the multi-token similarity matcher: the kept sets (n-gram
// pieces and candidate words) are walked through the documents in term
// order; a document is examined when the term units its sets cover (100
// each, plus the credit of left-out keys) reach T x P; the sets standing in
// it are chained in text order from a head within the first K term units,
// each chain scored 54 per covered unit weight less the gap and overlap
// penalties over 5400 T, and reported when it reaches the precision,
// interleaved with the hits of the whole-term set.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/search/match/aimai.h"
#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/status.h"

namespace {

constexpr int32_t kBoundDoc = 0x7FFFFFFE;
constexpr int32_t kBoundPos = 0x3FFFFFFF;
constexpr uint8_t kFlagWholeFirst = 0x01;
constexpr uint8_t kFlagBuffered = 0x02;
constexpr uint8_t kFlagInside = 0x04;

struct AimaiMixState {
  CursorSet* starts;  // word-start sets, one per kept set (null without)
  AimaiSet* sets;
  AimaiSet* whole;
  Occurrence buffered;
  Occurrence last;
  int16_t gap_ngram, gap_word;
  int term_units;  // T
  int tokens;
  int64_t max_score;  // 5400 T
  int saved_active;
  int head_limit;  // K
  int* coverage;
  int32_t required;  // T x P
  int* active;
  int nactive;
  int start_count;
  int count;
  char start_option;  // 'S' when word-start sets exist
  char* start_class;  // per kept set: 'N' when its head needs no word start
  uint8_t flags;
  int16_t precision;
  AimaiAllSets all;      // every set's span; kept -> all
  int32_t* left_before;  // per set of all: the left-out units of those before it
  int32_t credit;
  int32_t doc;  // the document being examined
};

// The left-out units of the sets standing between kept sets a and b among
// all sets.
int32_t LeftOutBetween(const AimaiMixState* s, int a, int b) {
  int lo = s->all.kept[a], hi = s->all.kept[b];
  if (lo > hi) std::swap(lo, hi);
  return hi - lo > 1 ? s->left_before[hi] - s->left_before[lo + 1] : 0;
}

void Trace(const char* fmt, long a = 0, long b = 0, long c = 0, long d = 0, long e = 0,
           long f = 0, long g = 0) {
  if (vktAimaiTraceHook == nullptr || vktAimaiTraceHook->line == nullptr) return;
  char text[256];
  std::snprintf(text, sizeof text, fmt, a, b, c, d, e, f, g);
  vktAimaiTraceHook->line(vktAimaiTraceHook->user, text);
}

void Release(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<AimaiMixState*>(c->state);
  if (s != nullptr) {
    for (int i = 0; i < s->count; ++i) vktAimaiCloseSet(&s->sets[i], st);
    for (int i = 0; i < s->start_count; ++i) vktCloseCursorSet(&s->starts[i], st);
    if (s->whole != nullptr) vktAimaiCloseSet(s->whole, st);
    std::free(s->starts);
    std::free(s->start_class);
    std::free(s->all.sets);
    std::free(s->all.kept);
    std::free(s->left_before);
    std::free(s->whole);
    std::free(s->sets);
    std::free(s->coverage);
    std::free(s->active);
    std::free(s);
  }
  vktEndStream(c);
}

// Partners of a kind-1 or kind-2 set standing in document m (positions
// left when positions is set).
bool PartnerIn(const AimaiMixState* s, const AimaiSet& set, int32_t m, bool positions,
               int32_t* smallest_pos) {
  bool any = false;
  int32_t best = INT_MAX;
  for (int j = set.partner_first; j >= 0 && j <= set.partner_last; ++j) {
    const AimaiSet& o = s->sets[j];
    if (o.letter != 'Y' || (set.kind == 1 ? o.kind != 2 : o.kind == 2)) continue;
    if (o.doc_end == 'Y' || o.doc != m) continue;
    if (positions && o.pos_end == 'Y') continue;
    any = true;
    best = std::min(best, o.pos);
  }
  if (smallest_pos != nullptr) *smallest_pos = best;
  return any;
}

}  // namespace

// ---- Set operations ---------------------------------------------------------

namespace {

void TakeDoc(AimaiSet* s) {
  int32_t m = INT_MAX;
  for (int i = 0; i < s->count; ++i) {
    if (s->members[i].pc.doc_end != 'Y') m = std::min(m, s->members[i].pc.current_doc);
  }
  s->doc = m;
  s->doc_end = m == INT_MAX ? 'Y' : 'N';
  s->pos = 0;
  s->pos_end = 'N';
  s->current = -1;
}

void TakePos(AimaiSet* s) {
  int32_t best = INT_MAX;
  int who = -1;
  for (int i = 0; i < s->count; ++i) {
    const PostingCursor& pc = s->members[i].pc;
    if (pc.doc_end == 'Y' || pc.current_doc != s->doc || pc.pos_end == 'Y') continue;
    if (pc.current_pos < best) {
      best = pc.current_pos;
      who = i;
    }
  }
  s->current = who;
  s->pos = who < 0 ? kBoundPos : best;
  s->pos_end = who < 0 ? 'Y' : 'N';
}

}  // namespace

int vktAimaiSetSkipDoc(AimaiSet* s, int32_t t, IndexPart* part, ApiStatus* st) {
  if (s->doc_end == 'Y') return 0;
  for (int i = 0; i < s->count; ++i) {
    PostingCursor* pc = &s->members[i].pc;
    if (pc->doc_end != 'Y' && pc->current_doc < t && vktPostingNextDoc(&part->fs, pc, t, st) != 0) {
      return -1;
    }
  }
  TakeDoc(s);
  return 0;
}

int vktAimaiSetFirstPos(AimaiSet* s, int32_t p, IndexPart* part, ApiStatus* st) {
  if (s->doc_end == 'Y') return 0;
  for (int i = 0; i < s->count; ++i) {
    PostingCursor* pc = &s->members[i].pc;
    if (pc->doc_end == 'Y' || pc->current_doc != s->doc) continue;
    if (pc->current_pos == 0) pc->pos_end = 'N';
    if (pc->pos_end != 'Y' && pc->current_pos < p && vktPostingNextPos(&part->fs, pc, p, st) != 0) {
      return -1;
    }
  }
  TakePos(s);
  return 0;
}

int vktAimaiSetNextPos(AimaiSet* s, int32_t p, IndexPart* part, ApiStatus* st) {
  return vktAimaiSetFirstPos(s, p, part, st);
}

void vktAimaiCloseSet(AimaiSet* s, ApiStatus* st) {
  if (s->members != nullptr) {
    for (int i = 0; i < s->count; ++i) vktClosePieceCursor(&s->members[i].pc, st);
  }
  std::free(s->members);
  s->members = nullptr;
  s->count = 0;
  s->doc_end = 'Y';
}

// ---- Whole-term hits --------------------------------------------------------

// Delivers the next whole-term hit before (bound_doc, bound_pos) into the
// cursor's next hit. 1 when one was delivered, 0 when none, -1 on failure.
int vktAimaiWholeTermHit(AimaiSet* whole, IndexPart* part, int32_t bound_doc, int32_t bound_pos,
                         int* found, TermCursor* c, ApiStatus* st) {
  if (whole == nullptr) return 0;
  while (whole->doc_end != 'Y' && whole->doc <= bound_doc) {
    if (whole->pos_end != 'Y') {
      if (whole->doc < bound_doc || whole->pos < bound_pos) {
        const AimaiMember& m = whole->members[whole->current];
        std::memset(&c->next, 0, sizeof c->next);
        c->next.doc = whole->doc;
        c->next.pos = whole->pos;
        c->next.len = static_cast<uint16_t>(m.length);
        c->next.weight = static_cast<uint8_t>(m.similarity);
        ++*found;
        if (vktAimaiSetNextPos(whole, whole->pos + 1, part, st) != 0) return -1;
        return 1;
      }
      return 0;
    }
    if (vktAimaiSetSkipDoc(whole, whole->doc + 1, part, st) != 0 ||
        vktAimaiSetFirstPos(whole, 1, part, st) != 0) {
      return -1;
    }
  }
  return 0;
}

namespace {

// The word-start sets, when an n-gram set is among the kept sets: a
// candidate set needs none; an n-gram set whose first unit the word's
// Hangul run class does not rule out gets the word-start keys of that unit
// (none present: the set can never head). 0 or -1.
int OpenWordStarts(AimaiMixState* s, const PlanWord* w, IndexPart* part, ApiStatus* st) {
  bool any = false;
  for (int i = 0; i < s->count; ++i) any = any || s->sets[i].letter == 'N';
  if (!any) return 0;
  s->starts = static_cast<CursorSet*>(std::calloc(static_cast<size_t>(s->count), sizeof(CursorSet)));
  s->start_class = static_cast<char*>(std::calloc(static_cast<size_t>(s->count), 1));
  if (s->starts == nullptr || s->start_class == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiWordStarts);
    return -1;
  }
  s->start_count = s->count;
  s->start_option = 'S';
  const int width = part->header.unit_width;
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  for (int i = 0; i < s->count; ++i) {
    CursorSet* ws = &s->starts[i];
    const AimaiSet& set = s->sets[i];
    char cls = 'N';
    if (set.letter == 'N') {
      const uint8_t* u = word + set.unit_offset * width;
      cls = w->hangul_run_fn != nullptr ? static_cast<char>(w->hangul_run_fn(u, u)) : 'M';
    }
    s->start_class[i] = cls;
    if (cls == 'N') {
      ws->docs_end = ws->pos_end = 'Y';
      continue;
    }
    ws->piece_bytes = -1;
    if (vktOpenTermVariants(w, ws, set.unit_offset, part, 'B', st) != 0) return -1;
    if (ws->kept == 0) ws->docs_end = ws->pos_end = 'Y';
  }
  return 0;
}

}  // namespace

void vktAimaiMixOpenState(PlanWord* w, int term_units, int token_count, AimaiSet* sets, int count,
                          AimaiSet* whole, AimaiAllSets all, int credit, int head_extra,
                          IndexPart* part, ResultSet* /*store*/, TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<AimaiMixState*>(std::calloc(1, sizeof(AimaiMixState)));
  if (s == nullptr) {
    for (int i = 0; i < count; ++i) vktAimaiCloseSet(&sets[i], st);
    std::free(sets);
    if (whole != nullptr) vktAimaiCloseSet(whole, st);
    std::free(whole);
    std::free(all.sets);
    std::free(all.kept);
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiChainState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->sets = sets;
  s->count = count;
  s->whole = whole;
  s->all = all;
  s->gap_ngram = kVktChainMaxGapNgram;
  s->gap_word = kVktChainMaxGapWord;
  s->term_units = term_units;
  s->tokens = token_count;
  s->max_score = static_cast<int64_t>(5400) * term_units;
  const int p = w->wi.precision;
  s->head_limit = term_units - vktRequiredUnits(term_units, p) + head_extra;
  s->required = term_units * p;
  s->precision = static_cast<int16_t>(p);
  s->credit = credit;
  s->doc = -1;
  s->active = static_cast<int*>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(int)));
  if (s->active == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiActive);
    Release(c, st);
    return;
  }
  s->coverage = static_cast<int*>(std::calloc(static_cast<size_t>(term_units > 0 ? term_units : 1), sizeof(int)));
  s->left_before = static_cast<int32_t*>(std::calloc(static_cast<size_t>(all.count) + 1, sizeof(int32_t)));
  if (s->coverage == nullptr || s->left_before == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiCoverage);
    Release(c, st);
    return;
  }
  for (int i = 0; i < all.count; ++i) s->left_before[i + 1] = s->left_before[i] + all.sets[i].left_out;
  c->m_resume_doc = -1;
  c->m_resume_pos = 0;
  if (whole != nullptr) {
    if (whole->count == 0) {
      whole->doc_end = 'Y';
    } else if (vktAimaiSetSkipDoc(whole, 0, part, st) != 0 || vktAimaiSetFirstPos(whole, 1, part, st) != 0) {
      Release(c, st);
      return;
    }
    if (count == 0) {
      c->m_resume_doc = kBoundDoc;
      c->m_resume_pos = kBoundPos;
      s->flags |= kFlagWholeFirst;
    }
  }
  for (int i = 0; i < count; ++i) {
    AimaiSet& set = sets[i];
    set.mark = 'N';
    if (set.count == 0) {
      set.doc_end = 'Y';
      set.doc = INT_MAX;
    } else if (vktAimaiSetSkipDoc(&set, 0, part, st) != 0) {
      Release(c, st);
      return;
    }
  }
  if (w->wi.start_option == 'S' && OpenWordStarts(s, w, part, st) != 0) {
    Release(c, st);
    return;
  }
  c->part = part;
  c->companion = nullptr;
  c->next.doc = -1;
  c->next_fn = vktAimaiMixNext;
}

namespace {

// Reports a hit found at (m, pos): a whole-term hit before it goes first
// and the hit waits; a hit ending within the last one reported with no
// higher weight is dropped. true when something was delivered.
bool Report(AimaiMixState* s, TermCursor* c, IndexPart* part, Occurrence hit, ApiStatus* st,
            bool* failed) {
  int found = 0;
  const int r = vktAimaiWholeTermHit(s->whole, part, hit.doc, hit.pos, &found, c, st);
  if (r < 0) {
    *failed = true;
    return false;
  }
  const bool keep = !(s->last.doc == hit.doc && s->last.weight >= hit.weight &&
                      s->last.pos + s->last.len >= hit.pos + hit.len);
  if (keep) s->last = hit;
  if (r == 1) {
    s->flags |= kFlagWholeFirst;
    if (keep) {
      s->buffered = hit;
      s->flags |= kFlagBuffered;
    }
  } else if (keep) {
    c->next = hit;
  }
  if (r == 1 || keep) {
    c->m_resume_doc = hit.doc;
    c->m_resume_pos = hit.pos;
    s->flags |= kFlagInside;
    return true;
  }
  return false;
}

int32_t Target(const AimaiMixState* s, const AimaiSet& set, int32_t p, bool* exhausted) {
  int32_t t = set.mark == 'Y' ? std::max(set.pos + 1, p) : p;
  *exhausted = false;
  if (set.letter == 'Y' && (set.kind == 1 || set.kind == 2)) {
    int32_t pp = INT_MAX;
    if (!PartnerIn(s, set, set.doc, true, &pp)) {
      *exhausted = true;
      return t;
    }
    int longest = 0;
    for (int i = 0; i < set.count; ++i) longest = std::max<int>(longest, set.members[i].length);
    const int32_t k = set.kind == 1 ? pp - 3 - longest : pp + 1;
    t = std::max(t, k);
  }
  return t;
}

bool ActiveBefore(const AimaiMixState* s, int a, int b) {
  const AimaiSet &x = s->sets[a], &y = s->sets[b];
  return x.pos < y.pos || (x.pos == y.pos && (x.first < y.first || (x.first == y.first && a < b)));
}

// Moves entry k of the active list to its place after its position grew.
void ReinsertActive(AimaiMixState* s, int k) {
  int* act = s->active;
  const int e = act[k];
  int j = k;
  while (j + 1 < s->nactive && ActiveBefore(s, act[j + 1], e)) {
    act[j] = act[j + 1];
    ++j;
  }
  act[j] = e;
}

enum class WalkStep { kNext, kAgain, kRestart, kFailed };

// Of two sets at one position where the later term range cannot improve
// the earlier, the weaker moves on: the earlier one (prev) restarts the
// walk, the later one is looked at again. A later set whose text ends
// within the earlier's moves on too.
WalkStep Dominance(AimaiSet& set, AimaiSet& prev) {
  if (set.pos == prev.pos) {
    if (prev.max_weight < set.max_weight) {
      prev.mark = 'Y';
      return WalkStep::kRestart;
    }
    set.mark = 'Y';
    return WalkStep::kAgain;
  }
  if (set.pos + (set.end - set.first) <= prev.pos + (prev.end - prev.first)) {
    set.mark = 'Y';
    return WalkStep::kAgain;
  }
  return WalkStep::kNext;
}

// One step of the walk on entry k (prev: the last entry kept, or -1): a
// set behind its target moves on and is re-inserted, an exhausted one
// leaves the list.
WalkStep WalkOne(AimaiMixState* s, IndexPart* part, int32_t p, int k, int prev, ApiStatus* st) {
  AimaiSet& set = s->sets[s->active[k]];
  bool exhausted = false;
  const int32_t t = Target(s, set, p, &exhausted);
  if (!exhausted && (set.pos < t || set.mark == 'Y')) {
    set.mark = 'N';
    if (vktAimaiSetNextPos(&set, t, part, st) != 0) return WalkStep::kFailed;
    exhausted = set.pos_end == 'Y';
    if (!exhausted) {
      ReinsertActive(s, k);
      return WalkStep::kAgain;
    }
  }
  if (exhausted) {
    set.pos_end = 'Y';
    std::memmove(&s->active[k], &s->active[k + 1], static_cast<size_t>(s->nactive - k - 1) * sizeof(int));
    --s->nactive;
    return WalkStep::kAgain;
  }
  if (prev < 0 || set.first <= s->sets[s->active[prev]].first) return WalkStep::kNext;
  return Dominance(set, s->sets[s->active[prev]]);
}

// The walk over the active list: every set behind its target moves on
// (exhausted ones leave the list), the list is kept in (position, first
// unit) order, and of two sets where the later term range cannot improve
// the earlier one the weaker is marked to move on. false on failure.
bool WalkSets(AimaiMixState* s, IndexPart* part, int32_t p, ApiStatus* st) {
  for (;;) {
    int k = 0;
    int prev = -1;
    WalkStep r = WalkStep::kNext;
    while (k < s->nactive) {
      r = WalkOne(s, part, p, k, prev, st);
      if (r == WalkStep::kFailed) return false;
      if (r == WalkStep::kRestart) break;
      if (r == WalkStep::kNext) prev = k++;
    }
    if (r != WalkStep::kRestart) return true;
  }
}

// Whether entry e may follow the chain whose anchor (a candidate set, or
// -1) and previous member are given.
bool Fits(const AimaiMixState* s, int anchor, int head, int prev, int e) {
  const AimaiSet& x = s->sets[e];
  if (x.first <= s->sets[prev].first) return false;
  if (anchor < 0) return x.kind != 2 && x.first >= s->sets[head].first;
  const AimaiSet& a = s->sets[anchor];
  switch (a.kind) {
    case 1: {
      if (!(x.letter == 'Y' && x.kind == 2 && e >= a.partner_first && e <= a.partner_last)) return false;
      const int span = a.members[a.current].length;
      return x.pos <= a.pos + 3 + span;
    }
    case 2:
      return x.kind != 2 && x.first >= a.end;
    default:
      if (x.letter == 'Y' && x.kind == 2) return anchor >= x.partner_first && anchor <= x.partner_last;
      return x.first >= a.end;
  }
}

int UnitWeights(const AimaiMember& m, int from) {
  int sum = 0;
  for (int u = std::max(from, 0); u < m.length && u < kVktSetMaxUnits; ++u) sum += m.unit_weight[u];
  return sum;
}

}  // namespace

namespace {

// Delivers what an earlier call left waiting: whole-term hits before the
// resume point, then a buffered hit. 1 when something was delivered, 0
// when the walk goes on, -1 when the stream is to be released (a failure,
// or the end that was buffered).
int DeliverPending(AimaiMixState* s, TermCursor* c, IndexPart* part, ApiStatus* st) {
  int found = 0;
  if ((s->flags & kFlagWholeFirst) != 0) {
    const int r = vktAimaiWholeTermHit(s->whole, part, c->m_resume_doc, c->m_resume_pos, &found, c, st);
    if (r != 0) return r;
    s->flags &= static_cast<uint8_t>(~kFlagWholeFirst);
  }
  if ((s->flags & kFlagBuffered) == 0) return 0;
  s->flags &= static_cast<uint8_t>(~kFlagBuffered);
  c->next = s->buffered;
  return s->buffered.doc != kVktDocEnd ? 1 : -1;
}

// The document a leading or trailing part must reach: the first its
// partners stand in (at least d); INT_MAX when none is left.
int32_t PartnerDocTarget(const AimaiMixState* s, const AimaiSet& set, int32_t d) {
  int32_t pd = INT_MAX;
  for (int j = set.partner_first; j >= 0 && j <= set.partner_last; ++j) {
    if (s->sets[j].doc_end != 'Y') pd = std::min(pd, s->sets[j].doc);
  }
  return pd == INT_MAX ? INT_MAX : std::max(d, pd);
}

// One pass of the document step: every set moves to its target at or
// after d; *heads is the first document of a set that may head, *others
// that of the rest. 0 or -1.
int SkipSets(AimaiMixState* s, int32_t d, IndexPart* part, int32_t* heads, int32_t* others, ApiStatus* st) {
  *heads = *others = INT_MAX;
  for (int i = 0; i < s->count; ++i) {
    AimaiSet& set = s->sets[i];
    if (set.doc_end == 'Y') continue;
    int32_t t = d;
    if (set.letter == 'Y' && (set.kind == 1 || set.kind == 2)) {
      t = PartnerDocTarget(s, set, d);
      if (t == INT_MAX) {
        set.doc_end = 'Y';
        continue;
      }
    }
    if (set.doc < t && vktAimaiSetSkipDoc(&set, t, part, st) != 0) return -1;
    if (set.doc_end == 'Y') continue;
    int32_t* first = set.first <= s->head_limit ? heads : others;
    *first = std::min(*first, set.doc);
  }
  return 0;
}

// The document step: the first document at or after d where a set that
// may head stands and no set stands earlier. 0 with *doc (INT_MAX when no
// set can head any more), or -1.
int NextHeadDoc(AimaiMixState* s, int32_t d, IndexPart* part, int32_t* doc, ApiStatus* st) {
  for (;;) {
    int32_t heads = INT_MAX, others = INT_MAX;
    if (SkipSets(s, d, part, &heads, &others, st) != 0) return -1;
    if (heads == INT_MAX || others >= heads) {
      *doc = heads;
      return 0;
    }
    d = heads;
  }
}

// No set can head a chain: the rest of the whole-term hits, the end
// buffered behind the first. true when a hit was delivered.
bool LastWholeTermHits(AimaiMixState* s, TermCursor* c, IndexPart* part, ApiStatus* st) {
  int found = 0;
  if (vktAimaiWholeTermHit(s->whole, part, kBoundDoc, kBoundPos, &found, c, st) != 1) return false;
  s->flags = kFlagWholeFirst | kFlagBuffered;
  c->m_resume_doc = kBoundDoc;
  c->m_resume_pos = kBoundPos;
  std::memset(&s->buffered, 0, sizeof s->buffered);
  s->buffered.doc = kVktDocEnd;
  return true;
}

// The coverage test of document m: the sets standing in it (a leading or
// trailing part only with a partner there) become the active list, and
// each covers its term units (100 each), as do the sets with left-out
// keys between two of them. Returns the covered weight.
int32_t CoverDocument(AimaiMixState* s, int32_t m) {
  const int T = s->term_units;
  std::memset(s->coverage, 0, static_cast<size_t>(T) * sizeof(int));
  int32_t covered = 0;
  auto cover = [&](int first, int end) {
    for (int u = first; u < end && u < T; ++u) {
      if (s->coverage[u]++ == 0) covered += 100;
    }
  };
  s->nactive = 0;
  for (int i = 0; i < s->count; ++i) {
    AimaiSet& set = s->sets[i];
    bool counts = set.doc_end != 'Y' && set.doc == m;
    if (counts && set.letter == 'Y' && (set.kind == 1 || set.kind == 2)) counts = PartnerIn(s, set, m, false, nullptr);
    if (!counts) {
      set.pos_end = 'Y';
      continue;
    }
    cover(set.first, set.end);
    if (s->nactive > 0) {
      for (int j = s->all.kept[s->active[s->nactive - 1]] + 1; j < s->all.kept[i]; ++j) {
        if (s->all.sets[j].left_out > 0) cover(s->all.sets[j].first, s->all.sets[j].end);
      }
    }
    s->active[s->nactive++] = i;
  }
  return covered;
}

// The active sets enter document m at their first positions, in
// (position, first unit) order. 0 or -1.
int EnterDocument(AimaiMixState* s, int32_t m, int32_t covered, IndexPart* part, ApiStatus* st) {
  for (int k = 0; k < s->nactive; ++k) {
    AimaiSet& set = s->sets[s->active[k]];
    set.mark = 'N';
    if (vktAimaiSetFirstPos(&set, 1, part, st) != 0) return -1;
  }
  s->doc = m;
  for (int k = s->nactive - 1; k >= 0; --k) ReinsertActive(s, k);
  Trace("document %ld: %ld sets, covered weight %ld", m, s->nactive, covered + s->credit);
  return 0;
}

// Steps to the next document whose sets cover T x P and enters it. 1 with
// *doc, 0 when a hit was delivered instead (the last whole-term hits), -1
// when the stream is to be released.
int StepDocument(AimaiMixState* s, TermCursor* c, IndexPart* part, int32_t* d, int32_t* doc, ApiStatus* st) {
  for (;;) {
    int32_t m = INT_MAX;
    if (NextHeadDoc(s, *d, part, &m, st) != 0) return -1;
    if (m == INT_MAX) return LastWholeTermHits(s, c, part, st) ? 0 : -1;
    const int32_t covered = CoverDocument(s, m);
    *d = m + 1;
    if (s->credit + covered < s->required) continue;
    if (EnterDocument(s, m, covered, part, st) != 0) return -1;
    *doc = m;
    return 1;
  }
}

// Reports the hit (doc, pos, len) of similarity sim: 100 only for an exact
// one (every token linked over the term's length), else at most 99. 1 when
// it was delivered, 0 when not, -1 on failure.
int Deliver(AimaiMixState* s, TermCursor* c, IndexPart* part, int32_t doc, int32_t pos, int len, int64_t sim,
            bool exact, ApiStatus* st) {
  Occurrence hit{};
  hit.doc = doc;
  hit.pos = pos;
  hit.len = static_cast<uint16_t>(len);
  int weight = static_cast<int>(std::min<int64_t>(sim, 100));
  if (weight == 100 && !exact) weight = 99;
  hit.weight = static_cast<uint8_t>(weight);
  bool failed = false;
  if (Report(s, c, part, hit, st, &failed)) {
    s->saved_active = s->nactive;
    return 1;
  }
  return failed ? -1 : 0;
}

// One active set: its positions are the hits, each weighed alone. 1 when
// one was delivered, 0 when the document is done, -1 on failure.
int SingleSetHits(AimaiMixState* s, TermCursor* c, IndexPart* part, int32_t m, int32_t p, ApiStatus* st) {
  AimaiSet& set = s->sets[s->active[0]];
  if (set.letter == 'Y' && (set.kind == 1 || set.kind == 2)) return 0;
  for (;;) {
    const int32_t t = set.mark == 'Y' ? std::max(set.pos + 1, p) : std::max(set.pos, p);
    set.mark = 'N';
    if (vktAimaiSetNextPos(&set, t, part, st) != 0) return -1;
    if (set.pos_end == 'Y') return 0;
    const AimaiMember& mem = set.members[set.current];
    const int64_t sim = (static_cast<int64_t>(mem.weight) + s->credit) * kVktChainUnitScore * 100 / s->max_score;
    Trace("chain head set %ld at %ld: weight %ld, similarity %ld", s->active[0], set.pos, mem.weight + s->credit,
          static_cast<long>(sim));
    set.mark = 'Y';
    if (sim < s->precision) continue;
    const bool exact = s->tokens == 1 && mem.length == s->term_units;
    const int r = Deliver(s, c, part, m, set.pos, mem.length, sim, exact, st);
    if (r != 0) return r;
  }
}

enum class MixHead { kHead, kAgain, kNone };

// The head of the next chain: the first active set when it may head (it
// is then marked to move on, and a trailing part is passed over); else the
// floor moves to the first that may. *p is the floor.
MixHead ChooseHead(AimaiMixState* s, int32_t* p) {
  int* act = s->active;
  AimaiSet& first = s->sets[act[0]];
  if (first.pos > 0x3FFFFFFE) return MixHead::kNone;
  if (first.first > s->head_limit) {
    int k = 0;
    while (k < s->nactive && (s->sets[act[k]].first > s->head_limit || s->sets[act[k]].kind == 2)) {
      s->sets[act[k]].mark = 'Y';
      ++k;
    }
    if (k >= s->nactive) return MixHead::kNone;
    *p = s->sets[act[k]].pos;
    return MixHead::kAgain;
  }
  *p = first.pos;
  first.mark = 'Y';
  return first.letter == 'Y' && first.kind == 2 ? MixHead::kAgain : MixHead::kHead;
}

// Whether the head stands on its word start (always, without word-start
// sets or for a set that needs none). 1, 0, or -1 on failure.
int HeadAtWordStart(AimaiMixState* s, int head, int32_t m, int32_t p, IndexPart* part, ApiStatus* st) {
  if (s->starts == nullptr || s->start_class[head] == 'N') return 1;
  const int at = vktCursorSetStandsAt(&s->starts[head], m, p, part, st);
  if (at == 0) Trace("chain head set %ld at %ld: no word start", head, p);
  return at;
}

// A chain being built: its weight and penalty, the links, the anchor (the
// last candidate set, or -1), the last member and the mark for the next.
struct MixChain {
  int64_t weight;
  int64_t penalty;
  int links;
  int anchor;
  int prev;
  char mark;
};

// The chain's last member (pv, at its current member pm, with its units
// after the match when it is a word) and the set x being linked (at xm).
struct LinkEnds {
  const AimaiSet& x;
  const AimaiSet& pv;
  const AimaiMember& pm;
  const AimaiMember& xm;
  int after;
};

LinkEnds EndsOf(const AimaiMixState* s, int prev, int e) {
  const AimaiSet& x = s->sets[e];
  const AimaiSet& pv = s->sets[prev];
  const AimaiMember& pm = pv.members[pv.current];
  return LinkEnds{x, pv, pm, x.members[x.current], pv.letter == 'Y' ? pm.after : 0};
}

// Links candidate set e after the chain's last member: the gap in the
// text after it (less its units after the match and e's before, made up
// for by left-out units between them) costs per unit. false when the gap
// ends the chain.
bool LinkWord(const AimaiMixState* s, MixChain* ch, int e, const LinkEnds& ends, int dropped) {
  const AimaiSet &x = ends.x, &pv = ends.pv;
  const AimaiMember &pm = ends.pm, &xm = ends.xm;
  const int after = ends.after;
  // Left-out units between the two make up for the text they take; they
  // never turn the gap into a reward.
  const int gap = std::min(std::min(pm.length - after - xm.before - x.pos + pv.pos, 0) + dropped, 0);
  const int limit = pv.letter == 'Y' ? s->gap_word : s->gap_ngram;
  if (-gap > limit) return false;
  const int per = pv.letter == 'Y' ? kVktChainGapAfterWord : kVktChainGapAfterNgram;
  ch->penalty += static_cast<int64_t>(per) * -gap * 100;
  ch->weight += xm.weight;
  ch->anchor = e;
  if (gap < 0) ch->mark = 'N';
  Trace("  link set %ld at %ld: gap %ld, penalty %ld, weight %ld", e, x.pos, -gap, static_cast<long>(ch->penalty),
        static_cast<long>(ch->weight));
  return true;
}

// Links n-gram set e: a gap in the text costs per unit; the units that
// overlap the last member in the text or in the term count once. false
// when the gap ends the chain.
bool LinkNgram(const AimaiMixState* s, MixChain* ch, int e, const LinkEnds& ends, int dropped) {
  const AimaiSet &x = ends.x, &pv = ends.pv;
  const AimaiMember &pm = ends.pm, &xm = ends.xm;
  const int after = ends.after;
  const int text_overlap = pm.length - after - x.pos + pv.pos + dropped;
  if (-text_overlap > s->gap_ngram) return false;
  // The token overlap counts the previous member's matched units: a word's
  // units after its match are no overlap with the term.
  const int term_overlap = (pv.first - x.first) + pm.length - after + dropped;
  if (text_overlap > 0) {
    ch->weight += UnitWeights(xm, text_overlap);
  } else {
    ch->penalty += static_cast<int64_t>(kVktChainGapAfterNgram) * -text_overlap * 100;
    if (term_overlap <= 0) {
      ch->weight += xm.weight;
    } else {
      ch->penalty += static_cast<int64_t>(kVktChainOverlap) * term_overlap * 100;
      ch->weight += UnitWeights(xm, term_overlap);
    }
    ch->mark = 'N';
  }
  Trace("  link set %ld at %ld: text overlap %ld, penalty %ld, weight %ld", e, x.pos, text_overlap,
        static_cast<long>(ch->penalty), static_cast<long>(ch->weight));
  return true;
}

// Chains the active sets after the head in text order, each that fits the
// chain so far, until a gap ends it.
MixChain BuildChain(AimaiMixState* s, int head) {
  const AimaiSet& first = s->sets[head];
  const AimaiMember& hm = first.members[first.current];
  MixChain ch{hm.weight, 0, 1, first.letter == 'Y' ? head : -1, head, 'Y'};
  Trace("chain head set %ld at %ld: weight %ld", head, first.pos, hm.weight);
  for (int k = 1; k < s->nactive; ++k) {
    const int e = s->active[k];
    if (!Fits(s, ch.anchor, head, ch.prev, e)) continue;
    const int dropped = LeftOutBetween(s, ch.prev, e);
    const LinkEnds ends = EndsOf(s, ch.prev, e);
    const bool linked =
        s->sets[e].letter == 'Y' ? LinkWord(s, &ch, e, ends, dropped) : LinkNgram(s, &ch, e, ends, dropped);
    if (!linked) break;
    s->sets[e].mark = ch.mark;
    if (dropped > 0) {
      ch.weight += static_cast<int64_t>(dropped) * 100;
      Trace("  left out between: %ld units, weight %ld", dropped, static_cast<long>(ch.weight));
    }
    ++ch.links;
    ch.prev = e;
  }
  ch.weight += s->credit;
  return ch;
}

// Whether the active sets together could still reach T x P (their best
// weights and the left-out units between them).
bool CanReach(const AimaiMixState* s) {
  int64_t best = s->credit;
  for (int k = 0; k < s->nactive; ++k) {
    best += s->sets[s->active[k]].max_weight;
    if (k > 0) best += static_cast<int64_t>(LeftOutBetween(s, s->active[k - 1], s->active[k])) * 100;
  }
  return best >= s->required;
}

// Several active sets: walk, head, chain, score. 1 when a hit was
// delivered, 0 when the document is done, -1 on failure.
int ScanSets(AimaiMixState* s, TermCursor* c, IndexPart* part, int32_t m, int32_t p, ApiStatus* st) {
  for (;;) {
    if (!WalkSets(s, part, p, st)) return -1;
    if (s->nactive == 0) return 0;
    const MixHead choice = ChooseHead(s, &p);
    if (choice == MixHead::kNone) return 0;
    if (choice == MixHead::kAgain) continue;
    const int head = s->active[0];
    const int at = HeadAtWordStart(s, head, m, p, part, st);
    if (at < 0) return -1;
    if (at == 0) continue;
    const MixChain ch = BuildChain(s, head);
    if (ch.weight < s->required) {
      Trace("  weight %ld below %ld", static_cast<long>(ch.weight), s->required);
      if (CanReach(s)) continue;
      return 0;
    }
    const int64_t sim = (kVktChainUnitScore * ch.weight - ch.penalty) * 100 / s->max_score;
    Trace("  weight %ld, penalty %ld, similarity %ld", static_cast<long>(ch.weight), static_cast<long>(ch.penalty),
          static_cast<long>(sim));
    if (sim < s->precision) continue;
    const AimaiSet& last = s->sets[ch.prev];
    const auto len = static_cast<uint16_t>(last.members[last.current].length + last.pos - p);
    const bool exact = len == s->term_units && ch.links == s->tokens;
    const int r = Deliver(s, c, part, m, p, len, sim, exact, st);
    if (r != 0) return r;
  }
}

}  // namespace

void vktAimaiMixNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/, ResultSet* /*store*/,
                     int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<AimaiMixState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    Release(c, st);
    return;
  }
  const int pending = DeliverPending(s, c, part, st);
  if (pending != 0) {
    if (pending < 0) Release(c, st);
    return;
  }
  // A negative target resumes where the last hit was delivered, inside its
  // document when the walk was there.
  bool inside = false;
  if (d < 0) {
    d = c->m_resume_doc;
    p = c->m_resume_pos + 1;
    inside = (s->flags & kFlagInside) != 0 && s->doc >= 0;
  }
  if (!inside) {
    s->flags = 0;
    if (d < 0) d = 0;
  }
  for (;;) {
    int32_t m = s->doc;
    if (!inside) {
      const int entered = StepDocument(s, c, part, &d, &m, st);
      if (entered <= 0) {
        if (entered < 0) Release(c, st);
        return;
      }
      p = 1;
    }
    inside = false;
    d = m + 1;
    // One active set: its positions are the hits (an n-gram set under the
    // start option still needs its word start: it goes through the walk).
    const bool single = s->nactive == 1 && (s->starts == nullptr || s->sets[s->active[0]].letter == 'Y');
    const int r = single ? SingleSetHits(s, c, part, m, p, st) : ScanSets(s, c, part, m, p, st);
    if (r != 0) {
      if (r < 0) Release(c, st);
      return;
    }
    s->doc = -1;
    p = 1;
  }
}
