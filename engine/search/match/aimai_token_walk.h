// The document-step loop shared by the similarity matchers of one token:
// the plain one (aimai_token.cc, one posting cursor per n-gram) and the
// one over variant sets (aimai_variant.cc, one cursor set per n-gram).
//
// Both walk the token's n-grams ("elements", numbered by the matcher)
// through the documents:
//  1. the document step: every element not yet at the target document
//     moves there; the smallest document any element stands in is the
//     candidate;
//  2. the coverage test: the token units the elements standing in it
//     cover must reach R, else the next document is tried;
//  3. every element standing in the document enters it (first position)
//     and joins the active list, kept in (position, first unit) order;
//  4. the scan: the walk moves elements behind the floor or marked to move
//     on (leaving the list when exhausted, giving back their coverage),
//     a head is chosen, the chain from it is scored and, when it reaches
//     the precision and is not inside the last hit with no higher weight,
//     delivered as the cursor's next hit.
//
// The chain score is counted in hundredths of a unit: an element adds the
// strengths of the token units it newly covers (100 for a unit of the
// token itself), the gaps in the text and the token's overlaps cost
// penalty x 100 per unit; the similarity is
//   (unit score x strengths - penalties) x 100 / (600 L).
//
// A state S derives from AimaiTokenWalk and gives the element operations
// the loop needs:
//   int32_t Doc(int e), Pos(int e); bool DocEnd(int e), PosEnd(int e);
//   int FirstUnit(int e);
//   int SkipDoc(int e, int32_t d, IndexPart*, ApiStatus*)       0 or -1
//   int EnterDoc(int e, int32_t doc, IndexPart*, ApiStatus*)   1 active,
//       0 not in the document or without positions, -1 failure
//   int NextPos(int e, int32_t target, IndexPart*, ApiStatus*)  0 or -1
//   int Strength(int e), UnitSum(int e, int from)  the element's strength
//       and that of its units from `from` on
//   int32_t MoveTarget(int e, int32_t floor)  where a moved element goes
//   bool MarksRepeats()  whether the walk marks repeated n-grams
//   int32_t EntryFloor(int32_t p)  the floor a new document starts with
//   void BeginScan(int32_t floor), Refused(int32_t start)
//   HeadChoice ChooseHead(int32_t* floor)
//   int HeadAllowed(int head, int32_t doc, int32_t pos, IndexPart*, ApiStatus*)
//   int32_t ResumePos(int32_t start)
//   int32_t ElementDf(int e)  its document count for the estimate
//   static void Close(TermCursor*, ApiStatus*)
//   static constexpr bool kKeepRequired  (an exhausted element never gives
//       back coverage below R), kCapWeight (hits weigh at most 100)
#ifndef VKT_ENGINE_SEARCH_MATCH_AIMAI_TOKEN_WALK_H_
#define VKT_ENGINE_SEARCH_MATCH_AIMAI_TOKEN_WALK_H_

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/search/term_cursor.h"
#include "vkt4base.h"

// What the two matchers share of their state.
struct AimaiTokenWalk {
  int16_t precision;
  int16_t n;          // units per n-gram
  int units;          // L
  int required;       // R
  int head_limit;     // L - R: the last first unit that may head a chain
  int elements;       // n-grams with a cursor
  int* coverage;      // per token unit: the active elements covering it
  int* active;        // active elements in (position, first unit) order
  int active_count;
  int covered;        // token units with coverage
  char* chain;        // per element: 'Y' marked to move on
  int32_t current_doc;  // the document being scanned, or -1
  Occurrence last;    // the last hit delivered
};

enum class AimaiWalk { kDone, kTooFew, kFailed };
enum class AimaiHead { kHead, kMoved, kNone };

// A scored chain: its text start and length and its similarity.
struct AimaiTokenChain {
  int32_t start;
  uint16_t length;
  int16_t similarity;
};

namespace aimai_walk {

// The token's length, R, the head limit and the precision.
inline void SetSizes(AimaiTokenWalk* s, int units, int16_t precision) {
  s->precision = precision;
  s->units = units;
  s->required = vktRequiredUnits(units, precision);
  s->head_limit = units - s->required;
}

// Frees what the shared part of the state holds and the state itself,
// and ends the stream.
inline void FreeState(TermCursor* c, AimaiTokenWalk* s) {
  if (s != nullptr) {
    std::free(s->coverage);
    std::free(s->active);
    std::free(s->chain);
    std::free(s);
  }
  vktEndStream(c);
}

// Allocates the state of word w over part and hangs it on the cursor
// with the n-gram length and the token's sizes; null (retcode 11 and
// errcode, the stream ended) when it cannot be had.
template <typename S>
S* Open(const PlanWord* w, TermCursor* c, const IndexPart* part, int errcode, ApiStatus* st) {
  auto* s = static_cast<S*>(std::calloc(1, sizeof(S)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    vktEndStream(c);
    return nullptr;
  }
  c->state = s;
  const int width = part->header.unit_width;
  s->n = static_cast<int16_t>(part->header.ngram_length);
  SetSizes(s, width > 0 ? w->wi.wordlen / width : 0, w->wi.precision);
  return s;
}

// The elements a token of the state's sizes has: one per unit start that
// leaves n units.
inline int NgramCount(const AimaiTokenWalk* s) { return s->n > 0 && s->units >= s->n ? s->units - s->n + 1 : 0; }

// Allocates the per-unit coverage (errcode when it fails) and installs the
// next-hit function fn, the resume position given; on failure the state is
// closed.
template <typename S>
void Finish(S* s, TermCursor* c, IndexPart* part, int errcode, int32_t resume_pos, NextHitFn fn, ApiStatus* st) {
  s->coverage = static_cast<int*>(std::calloc(static_cast<size_t>(s->units > 0 ? s->units : 1), sizeof(int)));
  if (s->coverage == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    S::Close(c, st);
    return;
  }
  s->current_doc = -1;
  c->part = part;
  c->m_resume_doc = -1;
  c->m_resume_pos = resume_pos;
  c->next.doc = -1;
  c->next_fn = fn;
}

template <typename S>
bool Before(const S* s, int a, int b) {
  const int32_t pa = s->Pos(a), pb = s->Pos(b);
  return pa < pb || (pa == pb && s->FirstUnit(a) < s->FirstUnit(b));
}

// Moves entry k of the active list to its place after its position grew.
template <typename S>
void Reinsert(S* s, int k) {
  const int e = s->active[k];
  int j = k;
  while (j + 1 < s->active_count && Before(s, s->active[j + 1], e)) {
    s->active[j] = s->active[j + 1];
    ++j;
  }
  s->active[j] = e;
}

template <typename S>
void SortActive(S* s) {
  for (int k = s->active_count - 1; k >= 0; --k) Reinsert(s, k);
}

// Takes entry k out of the active list and element e's units out of the
// coverage (with kKeepRequired, never below R).
template <typename S>
void DropActive(S* s, int k, int e) {
  std::memmove(&s->active[k], &s->active[k + 1], static_cast<size_t>(s->active_count - k - 1) * sizeof(int));
  --s->active_count;
  const int first = s->FirstUnit(e);
  for (int u = first; u < first + s->n && u < s->units; ++u) {
    if (S::kKeepRequired && s->coverage[u] == 1 && s->covered - 1 < s->required) break;
    if (s->coverage[u] > 0 && --s->coverage[u] == 0) --s->covered;
  }
}

// Steps 1 and 2: the next document at or after *d whose elements cover R
// units; *d becomes the document after it. 1 found, 0 none left, -1
// failure.
template <typename S>
int NextCoveredDoc(S* s, int32_t* d, IndexPart* part, int32_t* doc, ApiStatus* st) {
  for (;;) {
    int32_t m = INT_MAX;
    for (int i = 0; i < s->elements; ++i) {
      if (s->DocEnd(i)) continue;
      if (s->Doc(i) < *d && s->SkipDoc(i, *d, part, st) != 0) return -1;
      if (!s->DocEnd(i) && s->Doc(i) < m) m = s->Doc(i);
    }
    if (m == INT_MAX) return 0;
    *d = m + 1;
    std::memset(s->coverage, 0, static_cast<size_t>(s->units) * sizeof(int));
    s->covered = 0;
    for (int i = 0; i < s->elements; ++i) {
      if (s->DocEnd(i) || s->Doc(i) != m) continue;
      const int first = s->FirstUnit(i);
      for (int u = first; u < first + s->n && u < s->units; ++u) {
        if (s->coverage[u]++ == 0) ++s->covered;
      }
    }
    if (s->covered >= s->required) {
      *doc = m;
      return 1;
    }
  }
}

// Step 3: the elements of document m enter it. 0 or -1.
template <typename S>
int EnterDoc(S* s, int32_t m, IndexPart* part, ApiStatus* st) {
  s->active_count = 0;
  for (int i = 0; i < s->elements; ++i) {
    s->chain[i] = 'N';
    const int r = s->EnterDoc(i, m, part, st);
    if (r < 0) return -1;
    if (r > 0) s->active[s->active_count++] = i;
  }
  SortActive(s);
  s->current_doc = m;
  return 0;
}

// Marks e to move on when it stands where the last element kept (h) with
// a smaller first unit stands; true when marked.
template <typename S>
bool MarkRepeat(S* s, int e, int* h) {
  if (*h >= 0 && s->FirstUnit(e) > s->FirstUnit(*h) && s->Pos(e) == s->Pos(*h)) {
    s->chain[e] = 'Y';
    return true;
  }
  if (*h < 0 || s->FirstUnit(e) > s->FirstUnit(*h)) *h = e;
  return false;
}

// The walk of step 4 with the given floor.
template <typename S>
AimaiWalk Walk(S* s, IndexPart* part, int32_t floor, ApiStatus* st) {
  int k = 0;
  int h = -1;
  while (k < s->active_count) {
    const int e = s->active[k];
    if (s->Pos(e) >= floor && s->chain[e] != 'Y') {
      if (!s->MarksRepeats() || !MarkRepeat(s, e, &h)) ++k;
      continue;
    }
    const int32_t target = s->MoveTarget(e, floor);
    s->chain[e] = 'N';
    if (s->NextPos(e, target, part, st) != 0) return AimaiWalk::kFailed;
    if (!s->PosEnd(e)) {
      Reinsert(s, k);
      continue;
    }
    DropActive(s, k, e);
    if (s->covered < s->required) return AimaiWalk::kTooFew;
  }
  return AimaiWalk::kDone;
}

// Chains the active elements after the head in text order and scores the
// chain; elements after a gap or overlap are marked to move on.
template <typename S>
AimaiTokenChain ScoreChain(S* s, int head) {
  const int32_t start = s->Pos(head);
  int strengths = s->Strength(head);
  int penalty = 0;
  char mark = 'Y';
  int prev = head;
  for (int k = 1; k < s->active_count; ++k) {
    const int e = s->active[k];
    if (s->FirstUnit(e) <= s->FirstUnit(prev)) continue;
    const int32_t text_overlap = s->Pos(prev) + s->n - s->Pos(e);
    if (-text_overlap > kVktAimaiTokenMaxGap) break;
    const int token_overlap = s->FirstUnit(prev) + s->n - s->FirstUnit(e);
    if (text_overlap > 0) {
      if (text_overlap < s->n) strengths += s->UnitSum(e, text_overlap);
    } else {
      penalty += kVktAimaiTokenGapPenalty * -text_overlap;
      if (token_overlap <= 0) {
        strengths += s->Strength(e);
      } else {
        penalty += kVktAimaiTokenOverlapPenalty * token_overlap;
        strengths += s->UnitSum(e, token_overlap);
      }
      mark = 'N';
    }
    s->chain[e] = mark;
    prev = e;
  }
  AimaiTokenChain ch;
  ch.start = start;
  ch.length = static_cast<uint16_t>(s->n + s->Pos(prev) - start);
  ch.similarity = static_cast<int16_t>((kVktAimaiTokenUnitScore * strengths - 100 * penalty) * 100 / (600 * s->units));
  return ch;
}

// Whether a chain at or below the precision, or ending inside the last
// hit of the same document with no higher weight, is to be passed over.
template <typename S>
bool Refuse(const S* s, int32_t m, const AimaiTokenChain& ch) {
  return ch.similarity < s->precision ||
         (s->last.doc == m && s->last.weight >= ch.similarity && s->last.pos + s->last.len >= ch.start + ch.length);
}

// Step 4 over document m from the floor: 1 a hit delivered, 0 the
// document is done, -1 failure.
template <typename S>
int ScanDoc(S* s, TermCursor* c, IndexPart* part, int32_t m, int32_t floor, ApiStatus* st) {
  s->BeginScan(floor);
  for (;;) {
    const AimaiWalk r = Walk(s, part, floor, st);
    if (r == AimaiWalk::kFailed) return -1;
    if (r == AimaiWalk::kTooFew || s->active_count == 0) return 0;
    const AimaiHead choice = s->ChooseHead(&floor);
    if (choice == AimaiHead::kNone) return 0;
    if (choice == AimaiHead::kMoved) continue;
    const int head = s->active[0];
    const int allowed = s->HeadAllowed(head, m, s->Pos(head), part, st);
    if (allowed < 0) return -1;
    s->chain[head] = 'Y';
    if (allowed == 0) continue;
    const AimaiTokenChain ch = ScoreChain(s, head);
    if (Refuse(s, m, ch)) {
      s->Refused(ch.start);
      continue;
    }
    c->next.doc = m;
    c->next.pos = ch.start;
    c->next.len = ch.length;
    c->next.weight = static_cast<uint8_t>(S::kCapWeight && ch.similarity > 100 ? 100 : ch.similarity);
    s->last = c->next;
    c->m_resume_doc = m;
    c->m_resume_pos = s->ResumePos(ch.start);
    return 1;
  }
}

// The next-hit function of both matchers. A target inside the document
// being scanned continues the scan there (no position before the resume
// point is offered again).
template <typename S>
void Next(TermCursor* c, IndexPart* part, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<S*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    S::Close(c, st);
    return;
  }
  bool inside = false;
  int32_t m = -1;
  if (s->current_doc >= 0 && (d < 0 || d == s->current_doc)) {
    p = d < 0 || p < c->m_resume_pos ? c->m_resume_pos : p;
    m = s->current_doc;
    d = m + 1;
    inside = true;
  } else if (d < 0) {
    d = 0;
    p = 1;
  }
  std::memset(&c->next, 0, sizeof c->next);
  for (;;) {
    if (!inside) {
      s->current_doc = -1;
      const int found = NextCoveredDoc(s, &d, part, &m, st);
      if (found <= 0 || EnterDoc(s, m, part, st) != 0) {
        S::Close(c, st);
        return;
      }
      p = s->EntryFloor(p);
    }
    inside = false;
    const int r = ScanDoc(s, c, part, m, p, st);
    if (r != 0) {
      if (r < 0) S::Close(c, st);
      return;
    }
    s->current_doc = -1;
    p = 1;
  }
}

// The document estimate: the smallest document count of the elements
// (S::ElementDf gives INT32_MAX for one that does not count); 0 without
// elements, or when c is not the matcher of fn.
template <typename S>
int32_t Estimate(const TermCursor* c, NextHitFn fn) {
  if (c->next_fn != fn || c->state == nullptr) return 0;
  const auto* s = static_cast<const S*>(c->state);
  int32_t m = INT32_MAX;
  for (int i = 0; i < s->elements; ++i) m = std::min(m, s->ElementDf(i));
  return m == INT32_MAX ? 0 : m;
}

}  // namespace aimai_walk

#endif  // VKT_ENGINE_SEARCH_MATCH_AIMAI_TOKEN_WALK_H_
