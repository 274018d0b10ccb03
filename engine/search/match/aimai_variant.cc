// The similarity matcher of a token whose word has variant units (or must
// begin at a Hangul word start): as the plain similarity matcher, but each
// n-gram is a cursor set over its variant keys, the chain adds the
// strengths of the variant units it covers (100 for the word's own unit),
// and with the start option every head must stand on a word start. The
// loop itself is aimai_token_walk.h.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/match/aimai_token_walk.h"
#include "engine/search/match/cursor_set.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"

namespace {

// The n-gram sets that have keys are the elements.
struct AimaiVariantState : AimaiTokenWalk {
  static constexpr bool kKeepRequired = true;
  static constexpr bool kCapWeight = true;

  CursorSet* sets;
  int* first_unit;    // per set: its unit index in the token
  CursorSet* starts;  // word-start sets per unit index 0..L-R, or null
  char* start_class;  // run-class answer per word-start set
  int start_count;

  int32_t Doc(int e) const { return sets[e].doc; }
  int32_t Pos(int e) const { return sets[e].pos; }
  bool DocEnd(int e) const { return sets[e].docs_end == 'Y'; }
  bool PosEnd(int e) const { return sets[e].pos_end == 'Y'; }
  int FirstUnit(int e) const { return first_unit[e]; }
  int Strength(int e) const { return sets[e].cursors[sets[e].cur].strength; }
  int UnitSum(int e, int from) const {
    const SetCursor& sc = sets[e].cursors[sets[e].cur];
    int sum = 0;
    for (int u = from < 0 ? 0 : from; u < n && u < kVktSetMaxUnits; ++u) sum += sc.unit_strength[u];
    return sum;
  }
  bool MarksRepeats() const { return true; }
  int32_t ElementDf(int e) const { return vktLargestSetDf(&sets[e]); }

  int SkipDoc(int e, int32_t d, IndexPart* part, ApiStatus* st) {
    return vktCursorSetSkipDoc(&sets[e], d, part, st);
  }
  int EnterDoc(int e, int32_t doc, IndexPart* part, ApiStatus* st) {
    CursorSet* set = &sets[e];
    if (set->docs_end == 'Y' || set->doc != doc) return 0;
    if (vktCursorSetFirstPos(set, 1, part, st) != 0) return -1;
    return set->pos_end == 'Y' ? 0 : 1;
  }
  int NextPos(int e, int32_t target, IndexPart* part, ApiStatus* st) {
    return vktCursorSetNextPos(&sets[e], target, part, st);
  }
  // A set marked to move on goes past its position, else to the floor.
  int32_t MoveTarget(int e, int32_t floor) const {
    return chain[e] == 'Y' && sets[e].pos + 1 > floor ? sets[e].pos + 1 : floor;
  }
  int32_t EntryFloor(int32_t /*p*/) const { return 1; }
  void BeginScan(int32_t) {}
  void Refused(int32_t) {}
  // Whether a set of first unit r can never head here: its word-start
  // keys are not in the document.
  bool NoWordStart(int r) const {
    return starts != nullptr && r < start_count && start_class[r] != 'N' && starts[r].docs_end == 'Y';
  }
  // The first active set is the head when it may head; else the sets
  // before the first that may are marked to move on and the floor goes
  // to it.
  AimaiHead ChooseHead(int32_t* floor) {
    if (first_unit[active[0]] <= head_limit) return AimaiHead::kHead;
    for (int k = 0; k < active_count; ++k) {
      const int e = active[k];
      if (first_unit[e] <= head_limit && !NoWordStart(first_unit[e])) {
        *floor = sets[e].pos;
        return AimaiHead::kMoved;
      }
      chain[e] = 'Y';
    }
    return AimaiHead::kNone;
  }
  // Whether the word-start set of the head's unit stands at (doc, pos).
  int HeadAllowed(int head, int32_t doc, int32_t pos, IndexPart* part, ApiStatus* st) {
    const int r = first_unit[head];
    if (starts == nullptr || r >= start_count || start_class[r] == 'N') return 1;
    return vktCursorSetStandsAt(&starts[r], doc, pos, part, st);
  }
  int32_t ResumePos(int32_t start) const { return start + 1; }
  static void Close(TermCursor* c, ApiStatus* st);
};

void AimaiVariantState::Close(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<AimaiVariantState*>(c->state);
  if (s != nullptr) {
    for (int i = 0; i < s->elements; ++i) vktCloseCursorSet(&s->sets[i], st);
    for (int i = 0; i < s->start_count; ++i) vktCloseCursorSet(&s->starts[i], st);
    std::free(s->sets);
    std::free(s->starts);
    std::free(s->start_class);
    std::free(s->first_unit);
  }
  aimai_walk::FreeState(c, s);
}

// The word-start sets of the units that may head (start option 'S'). 0 or
// -1.
int OpenWordStarts(AimaiVariantState* s, PlanWord* w, int width, IndexPart* part, ApiStatus* st) {
  s->start_count = s->head_limit + 1 > 0 ? s->head_limit + 1 : 0;
  s->starts = static_cast<CursorSet*>(std::calloc(static_cast<size_t>(s->start_count) + 1, sizeof(CursorSet)));
  s->start_class = static_cast<char*>(std::calloc(static_cast<size_t>(s->start_count) + 1, 1));
  if (s->starts == nullptr || s->start_class == nullptr) {
    s->start_count = 0;
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiVariantStarts);
    return -1;
  }
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  for (int j = 0; j < s->start_count; ++j) {
    const uint8_t* u = word + j * width;
    const char cls = w->hangul_run_fn != nullptr ? static_cast<char>(w->hangul_run_fn(u, u)) : 'M';
    s->start_class[j] = cls;
    if (cls == 'N') {
      s->starts[j].docs_end = 'Y';
      continue;
    }
    s->starts[j].piece_bytes = -1;
    if (vktOpenTermVariants(w, &s->starts[j], j, part, 'B', st) != 0) return -1;
    if (s->starts[j].kept == 0) s->starts[j].docs_end = s->starts[j].pos_end = 'Y';
  }
  return 0;
}

// One set per n-gram start r with keys (the others are dropped). 0 or -1.
int OpenNgramSets(AimaiVariantState* s, PlanWord* w, int possible, int width, IndexPart* part, ApiStatus* st) {
  s->first_unit = static_cast<int*>(std::calloc(static_cast<size_t>(possible) + 1, sizeof(int)));
  s->chain = static_cast<char*>(std::calloc(static_cast<size_t>(possible) + 1, 1));
  if (s->first_unit == nullptr || s->chain == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiVariantSets);
    return -1;
  }
  for (int r = 0; r < possible; ++r) {
    void* grown = std::realloc(s->sets, static_cast<size_t>(s->elements + 1) * sizeof(CursorSet));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiVariantSets);
      return -1;
    }
    s->sets = static_cast<CursorSet*>(grown);
    CursorSet* set = &s->sets[s->elements];
    std::memset(set, 0, sizeof *set);
    set->piece_bytes = s->n * width;
    const int opened = vktOpenTermVariants(w, set, r, part, 'A', st);
    if (opened != 0 || set->kept == 0) {
      vktCloseCursorSet(set, st);
      if (opened != 0) return -1;
      continue;
    }
    s->first_unit[s->elements] = r;
    s->chain[s->elements] = 'N';
    ++s->elements;
  }
  return 0;
}

}  // namespace

int32_t vktEstimateDfAimaiVariants(const TermCursor* c) {
  return aimai_walk::Estimate<AimaiVariantState>(c, vktMatchVariantsFuzzyNext);
}

void vktMatchVariantsFuzzyNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                               ResultSet* /*store*/, int32_t doc, int32_t pos, ApiStatus* st) {
  aimai_walk::Next<AimaiVariantState>(c, part, doc, pos, st);
}

void vktMatchVariantsFuzzy(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                           ApiStatus* st) {
  auto* s = aimai_walk::Open<AimaiVariantState>(w, c, part, kVktErrAimaiVariantState, st);
  if (s == nullptr) return;
  const int width = part->header.unit_width;
  if ((w->wi.start_option == 'S' && OpenWordStarts(s, w, width, part, st) != 0) ||
      OpenNgramSets(s, w, aimai_walk::NgramCount(s), width, part, st) != 0 || s->elements == 0) {
    AimaiVariantState::Close(c, st);
    return;
  }
  s->active = static_cast<int*>(std::calloc(static_cast<size_t>(s->elements), sizeof(int)));
  if (s->active == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiVariantActive);
    AimaiVariantState::Close(c, st);
    return;
  }
  aimai_walk::Finish(s, c, part, kVktErrAimaiVariantCoverage, 0, vktMatchVariantsFuzzyNext, st);
}
