// The exact matcher of a single token whose units have variants or whose
// match must begin at a Hangul word start: one cursor set per piece (and
// one for the word start), joined like the exact token matcher's pieces.
// Every set reports the aligned position (the token's position + L), so
// that the sets of one occurrence agree.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/search/match/matchers.h"
#include "engine/search/match/word_matchers.h"
#include "engine/search/plan.h"
#include "engine/base/alloc.h"
#include "engine/base/status.h"

int32_t vktExactMixEstimate(const TermCursor* c);

namespace {

struct VariantMatchState {
  int32_t units;  // L
  int32_t count;  // sets
  int32_t first_base;
  CursorSet* sets;
};

void CloseVariants(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<VariantMatchState*>(c->state);
  if (s != nullptr) {
    for (int32_t i = 0; s->sets != nullptr && i < s->count; ++i) vktCloseCursorSet(&s->sets[i], st);
    std::free(s->sets);
    std::free(s);
  }
  vktEndStream(c);
}

}  // namespace

void vktMatchVariants(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                      ApiStatus* st) {
  const int u = part->header.unit_width;
  const int n = part->header.ngram_length;
  const int32_t units = u > 0 ? w->wi.wordlen / u : 0;
  auto* s = static_cast<VariantMatchState*>(vktZalloc(1, sizeof(VariantMatchState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrVariantState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->units = units;
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  const bool word_start = w->wi.start_option == 'S' &&
                          (w->hangul_run_fn == nullptr || w->hangul_run_fn(word, word) != 'N');
  const int max_pieces = (n > 0 ? units / n : units) + 1;
  const int slots = max_pieces + (word_start ? 1 : 0);
  s->sets = static_cast<CursorSet*>(vktZalloc(static_cast<size_t>(slots), sizeof(CursorSet)));
  int* starts = static_cast<int*>(std::malloc(static_cast<size_t>(max_pieces) * sizeof(int)));
  if (s->sets == nullptr || starts == nullptr || units <= 0) {
    std::free(starts);
    if (units > 0) vktSetStatus(st, VKT_RC_MEMORY, kVktErrVariantSets);
    CloseVariants(c, st);
    return;
  }
  if (word_start) {
    CursorSet* set = &s->sets[s->count++];
    set->piece_bytes = u;
    set->base = units;
    if (vktOpenTermVariants(w, set, 0, part, 'B', st) != 0 || set->kept == 0) {
      std::free(starts);
      CloseVariants(c, st);
      return;
    }
  }
  const int pieces = vktTokenPieces(units, n, starts);
  for (int i = 0; i < pieces; ++i) {
    CursorSet* set = &s->sets[s->count++];
    set->piece_bytes = std::min(part->key_length, static_cast<int16_t>((units - starts[i]) * u));
    set->base = units - starts[i];
    if (vktOpenTermVariants(w, set, starts[i], part, 'A', st) != 0 || set->kept == 0) {
      std::free(starts);
      CloseVariants(c, st);
      return;
    }
  }
  std::free(starts);
  s->first_base = s->sets[0].base;
  c->part = part;
  c->m_resume_doc = -1;
  c->m_resume_pos = s->first_base + 1;
  c->next.doc = -1;
  c->next_fn = vktMatchVariantsNext;
}

namespace {

// Document alignment: every set on the largest document seen, entering it
// at floor *p (its first aligned position when the document moved).
// false when a set ran out of documents or failed.
bool AlignSetDocs(VariantMatchState* s, IndexPart* part, int32_t* d, int32_t* p, ApiStatus* st) {
  for (;;) {
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t i = 0; i < s->count; ++i) {
      CursorSet* set = &s->sets[i];
      if (set->docs_end != 'Y' && set->doc < *d && vktCursorSetSkipDoc(set, *d, part, st) != 0) return false;
      if (set->docs_end == 'Y') return false;
      lo = std::min(lo, set->doc);
      hi = std::max(hi, set->doc);
    }
    if (hi != *d) *p = s->first_base + 1;
    *d = hi;
    if (lo == hi) break;
  }
  for (int32_t i = 0; i < s->count; ++i) {
    if (vktCursorSetFirstPos(&s->sets[i], *p, part, st) != 0) return false;
  }
  return true;
}

// Position alignment from floor *p. 1 when every set stands at *p, 0 when
// a set ran out of positions, -1 on failure.
int AlignSetPositions(VariantMatchState* s, IndexPart* part, int32_t* p, ApiStatus* st) {
  for (;;) {
    int32_t lo = INT32_MAX, hi = -1;
    for (int32_t i = 0; i < s->count; ++i) {
      CursorSet* set = &s->sets[i];
      if (set->pos_end != 'Y' && set->pos < *p && vktCursorSetNextPos(set, *p, part, st) != 0) return -1;
      if (set->pos_end == 'Y') return 0;
      lo = std::min(lo, set->pos);
      hi = std::max(hi, set->pos);
    }
    *p = hi;
    if (lo == hi) return 1;
  }
}

}  // namespace

void vktMatchVariantsNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                          ResultSet* /*store*/, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<VariantMatchState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseVariants(c, st);
    return;
  }
  const int32_t base = s->first_base;
  bool resume = false;
  if (d < 0) {
    d = c->m_resume_doc;
    p = c->m_resume_pos;
    resume = d >= 0;
    if (d < 0) d = 0;
  } else {
    if (d < c->next.doc) return;
    // The driver's targets count text positions; the sets report aligned
    // ones.
    p = std::max(p, 1) + base;
  }
  std::memset(&c->next, 0, sizeof c->next);
  for (;;) {
    if (!resume && !AlignSetDocs(s, part, &d, &p, st)) {
      CloseVariants(c, st);
      return;
    }
    resume = false;
    const int aligned = AlignSetPositions(s, part, &p, st);
    if (aligned < 0) {
      CloseVariants(c, st);
      return;
    }
    if (aligned > 0) {
      c->next.doc = d;
      c->next.pos = p - base;
      c->next.len = static_cast<uint16_t>(s->units);
      c->next.weight = 100;
      c->m_resume_doc = d;
      c->m_resume_pos = p + 1;
      return;
    }
    d = d + 1;
    p = base + 1;
  }
}

int32_t vktEstimateDfSets(const TermCursor* c) {
  if (c->state == nullptr) return 0;
  if (c->next_fn == vktExactMixNext) return vktExactMixEstimate(c);
  if (c->next_fn == vktMatchVariantsFuzzyNext) return vktEstimateDfAimaiVariants(c);
  if (c->next_fn != vktMatchVariantsNext) return 0;
  const auto* s = static_cast<const VariantMatchState*>(c->state);
  if (s->count == 0) return 0;
  int32_t m = INT32_MAX;
  for (int32_t i = 0; i < s->count; ++i) m = std::min(m, vktLargestSetDf(&s->sets[i]));
  return m < 0 ? 0 : m;
}
