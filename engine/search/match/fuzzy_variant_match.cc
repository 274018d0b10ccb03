// The similarity matcher of a token whose word has variant units (or must
// begin at a Hangul word start): as the plain similarity matcher, but each
// n-gram is a cursor set over its variant keys, the chain adds the
// strengths of the variant units it covers (100 for the word's own unit),
// and with the start option every head must stand on a word start.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/search/match/cursor_set.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/base/status.h"

namespace {

// Everything the matcher keeps between calls: setup opens the sets and fixes the limits, and each
// later call works on active, coverage and chain. After a hit these three are left as they stand,
// with saved_active as the list length, so that the next call can go on inside the same document.
struct FuzzyVariantState {
  char start_option;
  int16_t precision;
  int16_t n;
  int16_t max_gap;
  int unit_score, gap_penalty, overlap_penalty;
  int max_score;  // 600L
  int units;      // L
  int required;   // R
  int head_limit;  // L - R
  int* coverage;
  int* active;   // set numbers in (position, first unit) order
  int count;     // sets
  int saved_active;
  CursorSet* sets;
  int* first_unit;  // per set: its unit index r
  // 'Y' tells the next Walk to move the set past its present position, even when that position is
  // not below the floor. The marks outlive a reported hit, so the following call acts on them
  // first.
  char* chain;      // chain marks per set
  CursorSet* starts;  // word-start sets per unit index 0..L-R, or null
  char* start_class;  // run-class answer per word-start set
  int start_count;
  // Is -1 while no document is being scanned; otherwise active, coverage and chain describe this
  // document, which is what lets a call resume in it.
  int32_t current_doc;
  Occurrence last;
};

// Serves failed setup as well as the normal end. The state comes zeroed from calloc, so arrays not
// yet allocated are null and free accepts them, while count and start_count bound the sets to
// close.
void CloseVariants(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<FuzzyVariantState*>(c->state);
  if (s != nullptr) {
    for (int i = 0; i < s->count; ++i) vktCloseCursorSet(&s->sets[i], st);
    for (int i = 0; i < s->start_count; ++i) vktCloseCursorSet(&s->starts[i], st);
    std::free(s->sets);
    std::free(s->starts);
    std::free(s->start_class);
    std::free(s->first_unit);
    std::free(s->chain);
    std::free(s->coverage);
    std::free(s->active);
    std::free(s);
  }
  vktEndStream(c);
}

// Sets at one position are ordered by token unit, not by set number, so the earliest unit there
// comes first and is preferred as head.
bool Before(const FuzzyVariantState* s, int a, int b) {
  const int32_t pa = s->sets[a].pos, pb = s->sets[b].pos;
  return pa < pb || (pa == pb && s->first_unit[a] < s->first_unit[b]);
}

// Moves an entry to the right only, so the entries after k must be in order already. Walk relies
// on positions growing; the first sort of a document runs k from the back to meet the same
// condition.
void Reinsert(FuzzyVariantState* s, int count, int k) {
  const int e = s->active[k];
  int j = k;
  while (j + 1 < count && Before(s, s->active[j + 1], e)) {
    s->active[j] = s->active[j + 1];
    ++j;
  }
  s->active[j] = e;
}

// Adds the strengths of units from..n-1 of the variant the set stands on, leaving out the leading
// units that the chain has counted already. With n = 2 and from = 1 only the second unit counts.
int UnitSum(const CursorSet& set, int from, int n) {
  const SetCursor& sc = set.cursors[set.cur];
  int sum = 0;
  for (int u = from < 0 ? 0 : from; u < n && u < kVktSetMaxUnits; ++u) sum += sc.unit_strength[u];
  return sum;
}

// The walk: marked sets move past their position, sets below the floor
// move to it; exhausted ones leave the list and give back their coverage,
// but never below R. A later set at the position of the one kept before it
// is marked to move on.
bool Walk(FuzzyVariantState* s, IndexPart* part, int* count, int* covered, int32_t p,
          ApiStatus* st) {
  int k = 0;
  int h = -1;
  while (k < *count) {
    const int e = s->active[k];
    CursorSet* set = &s->sets[e];
    if (set->pos < p || s->chain[e] == 'Y') {
      // A marked set must leave its position even when the floor is lower: at position 8 with
      // floor 5 the target is 9. A marked set at 3 with floor 8 goes straight to 8.
      const int32_t target = s->chain[e] == 'Y' && set->pos + 1 > p ? set->pos + 1 : p;
      s->chain[e] = 'N';
      if (vktCursorSetNextPos(set, target, part, st) != 0) return false;
      if (set->pos_end == 'Y') {
        std::memmove(&s->active[k], &s->active[k + 1], static_cast<size_t>(*count - k - 1) * sizeof(int));
        --*count;
        const int r = s->first_unit[e];
        for (int u = r; u < r + s->n && u < s->units; ++u) {
          // Stops before the covered count would fall below R. With L = 4, n = 2, R = 3 and sets
          // at units 0, 1 and 2, losing set 0 brings covered from 4 to 3; losing set 2 then lowers
          // unit 2 but leaves unit 3 counted. The scan therefore ends when the list is empty or
          // holds no possible head, not on coverage.
          if (s->coverage[u] == 1 && *covered - 1 < s->required) break;
          if (s->coverage[u] > 0 && --s->coverage[u] == 0) --*covered;
        }
      } else {
        Reinsert(s, *count, k);
      }
      // k stays where it is, because removal or reinsertion may have put another set in this
      // place, and that one needs the same checks.
      continue;
    }
    // h is the kept set with the highest unit so far. A later unit at the same text position could
    // add nothing to a chain through h, since both would cover the same text units.
    if (h >= 0 && s->first_unit[e] > s->first_unit[h] && set->pos == s->sets[h].pos) {
      s->chain[e] = 'Y';
      continue;
    }
    if (h < 0 || s->first_unit[e] > s->first_unit[h]) h = e;
    ++k;
  }
  return true;
}

// Whether the word-start set of unit r stands at (doc, pos); moves it.
int AtWordStart(FuzzyVariantState* s, int r, int32_t doc, int32_t pos, IndexPart* part, ApiStatus* st) {
  // Answers 1 where no test applies: no start option, or a unit of class 'N'. Otherwise the caller
  // reads a negative answer as failure and 0 as not on a word start.
  if (s->starts == nullptr || r >= s->start_count || s->start_class[r] == 'N') return 1;
  return vktCursorSetStandsAt(&s->starts[r], doc, pos, part, st);
}

}  // namespace

void vktMatchVariantsFuzzy(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                           ApiStatus* st) {
  const int width = part->header.unit_width;
  const int n = part->header.ngram_length;
  const int units = width > 0 ? w->wi.wordlen / width : 0;
  auto* s = static_cast<FuzzyVariantState*>(std::calloc(1, sizeof(FuzzyVariantState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 825);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->start_option = w->wi.start_option;
  s->precision = w->wi.precision;
  s->n = static_cast<int16_t>(n);
  s->max_gap = kVktFuzzyMaxGap;
  s->unit_score = kVktFuzzyUnitScore;
  s->gap_penalty = kVktFuzzyGapPenalty;
  s->overlap_penalty = kVktFuzzyOverlapPenalty;
  s->units = units;
  s->max_score = 600 * units;
  // Rounds up: 5 units at precision 70 need 350 / 100, so 4. The head limit is then 1, because a
  // chain headed by unit 2 or later could cover at most 3 units.
  s->required = vktRequiredUnits(units, w->wi.precision);
  s->head_limit = units - s->required;
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  if (w->wi.start_option == 'S') {
    // Only units that may head a chain need a word-start set. The allocations below add one
    // element so that a count of 0 still asks for memory, and null means failure.
    s->start_count = s->head_limit + 1 > 0 ? s->head_limit + 1 : 0;
    s->starts = static_cast<CursorSet*>(std::calloc(static_cast<size_t>(s->start_count) + 1, sizeof(CursorSet)));
    s->start_class = static_cast<char*>(std::calloc(static_cast<size_t>(s->start_count) + 1, 1));
    if (s->starts == nullptr || s->start_class == nullptr) {
      // CloseVariants walks starts up to this count, so it must be 0 when the array itself may be
      // null.
      s->start_count = 0;
      vktSetStatus(st, VKT_RC_MEMORY, 133);
      CloseVariants(c, st);
      return;
    }
    for (int j = 0; j < s->start_count; ++j) {
      const uint8_t* u = word + j * width;
      char cls = w->hangul_run_fn != nullptr ? static_cast<char>(w->hangul_run_fn(u, u)) : 'M';
      s->start_class[j] = cls;
      if (cls == 'N') {
        s->starts[j].docs_end = 'Y';
        continue;
      }
      s->starts[j].piece_bytes = -1;
      if (vktOpenTermVariants(w, &s->starts[j], j, part, 'B', st) != 0) {
        CloseVariants(c, st);
        return;
      }
      // No variant was found, so no head of this unit can stand on a word start; the head search
      // in the next function reads docs_end to pass over such units.
      if (s->starts[j].kept == 0) s->starts[j].docs_end = s->starts[j].pos_end = 'Y';
    }
  }
  const int possible = n > 0 && units >= n ? units - n + 1 : 0;
  s->first_unit = static_cast<int*>(std::calloc(static_cast<size_t>(possible) + 1, sizeof(int)));
  s->chain = static_cast<char*>(std::calloc(static_cast<size_t>(possible) + 1, 1));
  if (s->first_unit == nullptr || s->chain == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 134);
    CloseVariants(c, st);
    return;
  }
  for (int r = 0; r < possible; ++r) {
    // The array may move as it grows, so the pointer to a set is taken afresh in each round. If
    // realloc fails, the old array stays in s->sets and CloseVariants frees it.
    void* grown = std::realloc(s->sets, static_cast<size_t>(s->count + 1) * sizeof(CursorSet));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, 134);
      CloseVariants(c, st);
      return;
    }
    s->sets = static_cast<CursorSet*>(grown);
    CursorSet* set = &s->sets[s->count];
    std::memset(set, 0, sizeof *set);
    set->piece_bytes = n * width;
    if (vktOpenTermVariants(w, set, r, part, 'A', st) != 0) {
      // This set is not yet in s->count, so CloseVariants would pass it by; it is closed here
      // first.
      vktCloseCursorSet(set, st);
      CloseVariants(c, st);
      return;
    }
    // An n-gram without variants takes no slot, and the next one reuses it. Set numbers can thus
    // differ from unit indexes: if unit 1 has none, set 1 belongs to unit 2, which first_unit
    // records.
    if (set->kept == 0) {
      vktCloseCursorSet(set, st);
      continue;
    }
    s->first_unit[s->count] = r;
    s->chain[s->count] = 'N';
    ++s->count;
  }
  if (s->count == 0) {
    CloseVariants(c, st);
    return;
  }
  s->active = static_cast<int*>(std::calloc(static_cast<size_t>(s->count), sizeof(int)));
  if (s->active == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 135);
    CloseVariants(c, st);
    return;
  }
  s->coverage = static_cast<int*>(std::calloc(static_cast<size_t>(units > 0 ? units : 1), sizeof(int)));
  if (s->coverage == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 136);
    CloseVariants(c, st);
    return;
  }
  s->current_doc = -1;
  c->part = part;
  c->m_resume_doc = -1;
  c->m_resume_pos = 0;
  c->next.doc = -1;
  // Installed last, once all arrays exist; the estimate below takes this pointer as the sign that
  // the state is complete and of this type.
  c->next_fn = vktMatchVariantsFuzzyNext;
}

void vktMatchVariantsFuzzyNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                               ResultSet* /*store*/, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<FuzzyVariantState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseVariants(c, st);
    return;
  }
  int count = 0;
  int covered = 0;
  int32_t m = -1;
  bool inside = false;
  // Goes on in the document of the last hit when the caller names it or gives no target. The
  // position is raised to the resume point if lower, and covered is counted again from the
  // coverage array, which Walk has kept up to date.
  if (s->current_doc >= 0 && (d < 0 || d == s->current_doc)) {
    p = d < 0 || p < c->m_resume_pos ? c->m_resume_pos : p;
    m = s->current_doc;
    d = m + 1;
    count = s->saved_active;
    inside = true;
    for (int u = 0; u < s->units; ++u) covered += s->coverage[u] > 0 ? 1 : 0;
  } else if (d < 0) {
    d = 0;
  }
  std::memset(&c->next, 0, sizeof c->next);
  for (;;) {
    if (!inside) {
      s->current_doc = -1;
      m = INT_MAX;
      for (int i = 0; i < s->count; ++i) {
        CursorSet* set = &s->sets[i];
        if (set->docs_end == 'Y') continue;
        if (set->doc < d && vktCursorSetSkipDoc(set, d, part, st) != 0) {
          CloseVariants(c, st);
          return;
        }
        if (set->docs_end != 'Y' && set->doc < m) m = set->doc;
      }
      if (m == INT_MAX) {
        CloseVariants(c, st);
        return;
      }
      // Set before the coverage test, so that a document rejected there is passed on the next
      // round instead of being found again.
      d = m + 1;
      std::memset(s->coverage, 0, static_cast<size_t>(s->units) * sizeof(int));
      covered = 0;
      count = 0;
      for (int i = 0; i < s->count; ++i) {
        const CursorSet& set = s->sets[i];
        if (set.docs_end == 'Y' || set.doc != m) continue;
        for (int u = s->first_unit[i]; u < s->first_unit[i] + s->n && u < s->units; ++u) {
          if (s->coverage[u]++ == 0) ++covered;
        }
      }
      // Rejects the document before any position is read. With L = 4, n = 2 and R = 3, the set of
      // unit 0 alone covers 2 units and fails; units 0 and 2 together cover 4.
      if (covered < s->required) continue;
      for (int i = 0; i < s->count; ++i) {
        CursorSet* set = &s->sets[i];
        s->chain[i] = 'N';
        if (set->docs_end == 'Y' || set->doc != m) continue;
        if (vktCursorSetFirstPos(set, 1, part, st) != 0) {
          CloseVariants(c, st);
          return;
        }
        if (set->pos_end == 'Y') continue;
        s->active[count++] = i;
      }
      // An insertion sort from the back: each step puts entry k into the ordered tail behind it.
      for (int k = count - 1; k >= 0; --k) Reinsert(s, count, k);
      s->current_doc = m;
      p = 1;
    }
    inside = false;
    bool next_doc = false;
    while (!next_doc) {
      if (!Walk(s, part, &count, &covered, p, st)) {
        CloseVariants(c, st);
        return;
      }
      if (count == 0) break;
      const int head = s->active[0];
      const int hr = s->first_unit[head];
      // The first set lies too late in the token to head a chain. The sets before the first
      // possible head are marked to move on, and the floor rises to that head's position; if there
      // is none, the document is finished.
      if (hr > s->head_limit) {
        int k = 0;
        while (k < count) {
          const int e = s->active[k];
          const int r = s->first_unit[e];
          const bool no_start = s->starts != nullptr && r < s->start_count && s->start_class[r] != 'N' &&
                                s->starts[r].docs_end == 'Y';
          if (r <= s->head_limit && !no_start) break;
          s->chain[e] = 'Y';
          ++k;
        }
        if (k >= count) break;
        p = s->sets[s->active[k]].pos;
        continue;
      }
      const int32_t start = s->sets[head].pos;
      const int at = AtWordStart(s, hr, m, start, part, st);
      if (at < 0) {
        CloseVariants(c, st);
        return;
      }
      // Marked before the word-start answer is used: the floor p does not change on the continue
      // paths below, so this mark is what makes the next Walk advance and the loop end.
      s->chain[head] = 'Y';
      if (at == 0) continue;
      // Chain with the members' unit strengths.
      int weights = s->sets[head].cursors[s->sets[head].cur].strength;
      int penalty = 0;
      char mark = 'Y';
      int prev = head;
      for (int k = 1; k < count; ++k) {
        const int e = s->active[k];
        if (s->first_unit[e] <= s->first_unit[prev]) continue;
        const CursorSet& x = s->sets[e];
        // v is the overlap of the two n-grams in the text (negative for a gap) and t, below, their
        // overlap in the token. The list is in position order, so once the gap is too wide every
        // later set is too far from prev as well.
        const int32_t v = s->sets[prev].pos + s->n - x.pos;
        if (-v > s->max_gap) break;
        const int t = s->first_unit[prev] + s->n - s->first_unit[e];
        if (v <= 0) {
          // Penalties are scaled by 100 to match strengths, where a full unit is 100. Take n = 2,
          // L = 4, unit 0 at position 10 and unit 2 at 13, each of strength 200: v = -1 and t = 0,
          // so with unit score 6 and gap penalty 2 the similarity is (2400 - 200) * 100 / 2400 =
          // 91, and the length is 5.
          penalty += s->gap_penalty * -v * 100;
          if (t <= 0) {
            weights += x.cursors[x.cur].strength;
          } else {
            penalty += s->overlap_penalty * t * 100;
            weights += UnitSum(x, t, s->n);
          }
          // From the first member that does not overlap its predecessor in the text, members stay
          // unmarked and keep their positions, so they can still take part in a chain from a later
          // head. Those before it move on with the head.
          mark = 'N';
        } else if (v < s->n) {
          weights += UnitSum(x, v, s->n);
        }
        s->chain[e] = mark;
        prev = e;
      }
      const auto similarity =
          static_cast<int16_t>((s->unit_score * weights - penalty) * 100 / s->max_score);
      const auto length = static_cast<uint16_t>(s->n + s->sets[prev].pos - start);
      // Besides weak chains, drops one that ends no later than the last hit in this document and
      // is no stronger. After a hit at 10 of length 5 and weight 91, a chain at 11 of length 4 is
      // reported only above 91.
      if (similarity < s->precision ||
          (s->last.doc == m && s->last.weight >= similarity && s->last.pos + s->last.len >= start + length)) {
        continue;
      }
      c->next.doc = m;
      c->next.pos = start;
      c->next.len = length;
      c->next.weight = static_cast<uint8_t>(similarity > 100 ? 100 : similarity);
      s->last = c->next;
      c->m_resume_doc = m;
      // Makes the next call's floor lie just past this start, so sets still at or before it move
      // on even when unmarked.
      c->m_resume_pos = start + 1;
      s->saved_active = count;
      return;
    }
    s->current_doc = -1;
    p = 1;
  }
}

int32_t vktFuzzyVariantsEstimate(const TermCursor* c) {
  if (c->next_fn != vktMatchVariantsFuzzyNext || c->state == nullptr) return 0;
  const auto* s = static_cast<const FuzzyVariantState*>(c->state);
  int32_t m = INT32_MAX;
  for (int i = 0; i < s->count; ++i) {
    // Each set counts with its largest document frequency, and the smallest of these is the
    // answer. It is no upper bound: when R leaves room, a document can match without the rarest
    // n-gram.
    const int32_t df = vktLargestSetDf(&s->sets[i]);
    if (df < m) m = df;
  }
  return m == INT32_MAX ? 0 : m;
}
