// The similarity matcher of one token: every n-gram of the token (one at
// each unit start, overlapping) reads its own posting cursor. A document is
// scanned only when the n-grams present in it cover at least R of the
// token's L units; the scan walks the n-grams in text order, chains them
// from a head that may still reach R, and scores the chain: 6 per token unit
// the chain covers, 2 per unit of gap in the text, 1 per unit the token
// overlaps itself. A gap of more than 3 units ends a chain.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/status.h"

namespace {

struct FuzzyTokenState {
  char duplicates;  // 'Y' when two n-grams share a key
  int16_t max_gap;
  int16_t precision;
  int units;     // L
  int required;  // R
  int head_limit;  // L - R: the largest n-gram index that may head a chain
  int unit_score;
  int gap_penalty;
  int overlap_penalty;
  int max_score;  // 6L
  int ngram_count;
  int saved_active;
  int* active;    // n-gram indexes in (position, index) order
  int* coverage;  // per token unit
  int saved_covered;
  int32_t saved_base;  // the last position target of the walk
  int32_t current_doc;  // the document being scanned, or -1
  PostingCursor* cursors;
  int* lengths;  // per n-gram, in units
  char* chain;   // chain marks per n-gram
  char* dup;     // duplicate marks per n-gram
  Occurrence last;  // the last reported hit
};

void CloseFuzzy(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<FuzzyTokenState*>(c->state);
  if (s != nullptr) {
    if (s->cursors != nullptr) {
      for (int i = 0; i < s->ngram_count; ++i) vktClosePieceCursor(&s->cursors[i], st);
    }
    std::free(s->cursors);
    std::free(s->active);
    std::free(s->coverage);
    std::free(s->lengths);
    std::free(s->chain);
    std::free(s->dup);
    std::free(s);
  }
  vktEndStream(c);
}

bool Before(const FuzzyTokenState* s, int a, int b) {
  const int32_t pa = s->cursors[a].current_pos, pb = s->cursors[b].current_pos;
  return pa < pb || (pa == pb && a < b);
}

// Moves entry k of the active list to its place after its position grew.
void Reinsert(FuzzyTokenState* s, int count, int k) {
  const int e = s->active[k];
  int j = k;
  while (j + 1 < count && Before(s, s->active[j + 1], e)) {
    s->active[j] = s->active[j + 1];
    ++j;
  }
  s->active[j] = e;
}

// Takes n-gram e's units out of the coverage; returns the new covered count.
int Uncover(FuzzyTokenState* s, int e, int covered) {
  for (int u = e; u < e + s->lengths[e] && u < s->units; ++u) {
    if (s->coverage[u] > 0 && --s->coverage[u] == 0) --covered;
  }
  return covered;
}

enum class Walk { kDone, kTooFew, kFailed };

// The walk over the active list with floor c and last start q: entries
// below the floor or marked for advancing move on; exhausted ones leave the
// list and give back their coverage. With repeated n-grams, a later copy at
// the position of the one kept before it is marked to move on.
Walk WalkActive(FuzzyTokenState* s, FileSet* fs, int* count, int* covered, int32_t q, int32_t c,
                ApiStatus* st) {
  int k = 0;
  int h = -1;
  while (k < *count) {
    const int e = s->active[k];
    PostingCursor* pc = &s->cursors[e];
    if (pc->current_pos < c || s->chain[e] == 'Y') {
      const int32_t target = q + 1 > c ? q + 1 : c;
      s->saved_base = target;
      s->chain[e] = 'N';
      if (vktPostingNextPos(fs, pc, target, st) != 0) return Walk::kFailed;
      if (pc->pos_end == 'Y') {
        std::memmove(&s->active[k], &s->active[k + 1],
                     static_cast<size_t>(*count - k - 1) * sizeof(int));
        --*count;
        *covered = Uncover(s, e, *covered);
        if (*covered < s->required) return Walk::kTooFew;
      } else {
        Reinsert(s, *count, k);
      }
      continue;
    }
    if (s->duplicates == 'Y') {
      if (h >= 0 && e > h && pc->current_pos == s->cursors[h].current_pos) {
        s->chain[e] = 'Y';
        continue;
      }
      if (e > h) h = e;
    }
    ++k;
  }
  return Walk::kDone;
}

}  // namespace

int vktRequiredUnits(int units, int precision) {
  const int whole = units * precision;
  return whole / 100 + (whole % 100 != 0 ? 1 : 0);
}

void vktMatchTokenFuzzy(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                        ApiStatus* st) {
  const int width = part->header.unit_width;
  const int n = part->header.ngram_length;
  const int units = width > 0 ? w->wi.wordlen / width : 0;
  auto* s = static_cast<FuzzyTokenState*>(std::calloc(1, sizeof(FuzzyTokenState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 823);
    vktEndStream(c);
    return;
  }
  c->state = s;
  const size_t l = static_cast<size_t>(units > 0 ? units : 1);
  s->cursors = static_cast<PostingCursor*>(std::calloc(l, sizeof(PostingCursor)));
  if (s->cursors == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 129);
    CloseFuzzy(c, st);
    return;
  }
  s->active = static_cast<int*>(std::calloc(l, sizeof(int)));
  s->lengths = static_cast<int*>(std::calloc(l, sizeof(int)));
  s->chain = static_cast<char*>(std::calloc(l, 1));
  s->dup = static_cast<char*>(std::calloc(l, 1));
  if (s->active == nullptr || s->lengths == nullptr || s->chain == nullptr || s->dup == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 130);
    CloseFuzzy(c, st);
    return;
  }
  const int count = n > 0 && units >= n ? units - n + 1 : 0;
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  bool any = false;
  for (int i = 0; i < count; ++i) {
    PostingCursor* pc = &s->cursors[i];
    s->lengths[i] = n;
    s->chain[i] = 'N';
    s->dup[i] = 'N';
    s->ngram_count = i + 1;
    vktBuildKey(word + i * width, n, width, width, pc->key_prefix);
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(pc->key_prefix, part, &e, &at, st) != 0) {
      CloseFuzzy(c, st);
      return;
    }
    if (std::memcmp(e.key, pc->key_prefix, static_cast<size_t>(part->key_length)) != 0) {
      // Not in the dictionary: this n-gram never contributes.
      pc->doc_end = 'Y';
      pc->pos_end = 'Y';
      pc->current_doc = kVktCursorDocEnd;
      continue;
    }
    uint8_t key[kVktKeyHeadBytes];
    std::memcpy(key, pc->key_prefix, sizeof key);
    if (vktPostingCursorOpen(pc, &e, 0, st) != 0) {
      CloseFuzzy(c, st);
      return;
    }
    std::memcpy(pc->key_prefix, key, sizeof key);
    if (vktPostingNextDoc(&part->fs, pc, 0, st) != 0) {
      CloseFuzzy(c, st);
      return;
    }
    any = true;
  }
  if (!any) {
    CloseFuzzy(c, st);
    return;
  }
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      if (std::memcmp(s->cursors[i].key_prefix, s->cursors[j].key_prefix,
                      static_cast<size_t>(part->key_length)) == 0) {
        s->dup[i] = s->dup[j] = 'Y';
        s->duplicates = 'Y';
      }
    }
  }
  if (s->duplicates != 'Y') s->duplicates = 'N';
  s->max_gap = kVktFuzzyMaxGap;
  s->precision = w->wi.precision;
  s->units = units;
  s->required = vktRequiredUnits(units, w->wi.precision);
  s->head_limit = units - s->required;
  s->unit_score = kVktFuzzyUnitScore;
  s->gap_penalty = kVktFuzzyGapPenalty;
  s->overlap_penalty = kVktFuzzyOverlapPenalty;
  s->max_score = kVktFuzzyUnitScore * units;
  s->coverage = static_cast<int*>(std::calloc(l, sizeof(int)));
  if (s->coverage == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 131);
    CloseFuzzy(c, st);
    return;
  }
  s->current_doc = -1;
  c->part = part;
  c->m_resume_doc = -1;
  c->m_resume_pos = 1;
  c->next.doc = -1;
  c->next_fn = vktMatchTokenFuzzyNext;
}

void vktMatchTokenFuzzyNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                            ResultSet* /*store*/, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<FuzzyTokenState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseFuzzy(c, st);
    return;
  }
  FileSet* fs = &part->fs;
  int count = 0;
  int covered = 0;
  int32_t m = -1;
  bool inside = false;
  // A target inside the document being scanned continues the scan there
  // (no position before the resume point is offered again).
  if (s->current_doc >= 0 && (d < 0 || d == s->current_doc)) {
    const int32_t rp = c->m_resume_pos;
    p = d < 0 || p < rp ? rp : p;
    m = s->current_doc;
    d = m + 1;
    count = s->saved_active;
    covered = s->saved_covered;
    inside = true;
  } else if (d < 0) {
    d = 0;
    p = 1;
  }
  std::memset(&c->next, 0, sizeof c->next);

  for (;;) {
    if (!inside) {
      // Document step and coverage test.
      s->current_doc = -1;
      m = INT_MAX;
      for (int i = 0; i < s->ngram_count; ++i) {
        PostingCursor* pc = &s->cursors[i];
        if (pc->doc_end == 'Y') continue;
        if (pc->current_doc < d && vktPostingNextDoc(fs, pc, d, st) != 0) {
          CloseFuzzy(c, st);
          return;
        }
        if (pc->doc_end != 'Y' && pc->current_doc < m) m = pc->current_doc;
      }
      if (m == INT_MAX) {
        CloseFuzzy(c, st);
        return;
      }
      d = m + 1;
      std::memset(s->coverage, 0, static_cast<size_t>(s->units) * sizeof(int));
      covered = 0;
      for (int i = 0; i < s->ngram_count; ++i) {
        if (s->cursors[i].doc_end == 'Y' || s->cursors[i].current_doc != m) continue;
        for (int u = i; u < i + s->lengths[i] && u < s->units; ++u) {
          if (s->coverage[u]++ == 0) ++covered;
        }
      }
      if (covered < s->required) continue;
      count = 0;
      for (int i = 0; i < s->ngram_count; ++i) {
        PostingCursor* pc = &s->cursors[i];
        s->chain[i] = 'N';
        if (pc->doc_end == 'Y' || pc->current_doc != m) {
          pc->pos_end = 'Y';
          continue;
        }
        pc->pos_end = 'N';  // may still be marked from an earlier document
        if (vktPostingNextPos(fs, pc, 1, st) != 0) {
          CloseFuzzy(c, st);
          return;
        }
        if (pc->pos_end == 'Y') continue;
        s->active[count++] = i;
      }
      for (int k = count - 1; k >= 0; --k) Reinsert(s, count, k);
      s->current_doc = m;
      s->saved_base = 0;
    }
    inside = false;
    int32_t q = p - 1;
    int32_t floor = p;
    // Scan the document: walk, find a head, chain, score.
    bool next_doc = false;
    while (!next_doc) {
      Walk r = WalkActive(s, fs, &count, &covered, q, floor, st);
      if (r == Walk::kFailed) {
        CloseFuzzy(c, st);
        return;
      }
      if (r == Walk::kTooFew || count == 0) {
        next_doc = true;
        break;
      }
      int head_at = -1;
      for (int k = 0; k < count; ++k) {
        if (s->active[k] <= s->head_limit) {
          head_at = k;
          break;
        }
      }
      if (head_at < 0) {
        next_doc = true;
        break;
      }
      if (head_at > 0) {
        floor = s->cursors[s->active[head_at]].current_pos;
        continue;
      }
      // Chain from the head.
      const int head = s->active[0];
      const int32_t start = s->cursors[head].current_pos;
      int score = s->unit_score * s->lengths[head];
      int penalty = 0;
      char mark = 'Y';
      s->chain[head] = 'Y';
      int prev = head;
      for (int k = 1; k < count; ++k) {
        const int e = s->active[k];
        if (e <= prev) continue;
        const int32_t x = s->cursors[e].current_pos, y = s->cursors[prev].current_pos;
        const int ne = s->lengths[e], ny = s->lengths[prev];
        const int32_t v = y + ny - x;
        if (-v > s->max_gap) break;
        const int t = prev + ny - e;
        if (v <= 0) {
          penalty += s->gap_penalty * -v;
          if (t <= 0) {
            score += s->unit_score * ne;
          } else {
            penalty += s->overlap_penalty * t;
            score += s->unit_score * (ne - t);
          }
          mark = 'N';
        } else {
          score += s->unit_score * (ne - v);
        }
        s->chain[e] = mark;
        prev = e;
      }
      const auto similarity = static_cast<int16_t>((score - penalty) * 100 / s->max_score);
      const auto length = static_cast<uint16_t>(s->cursors[prev].current_pos +
                                                s->lengths[prev] - start);
      if (similarity < s->precision ||
          (s->last.doc == m && s->last.weight >= similarity &&
           s->last.pos + s->last.len >= start + length)) {
        q = start;
        continue;
      }
      c->next.doc = m;
      c->next.pos = start;
      c->next.len = length;
      c->next.weight = static_cast<uint8_t>(similarity);
      s->last = c->next;
      c->m_resume_doc = m;
      // The next call starts after the last walk target, never after the
      // hit itself: the chain members marked to move on are advanced then.
      c->m_resume_pos = (s->saved_base < start ? s->saved_base : start) + 1;
      s->saved_active = count;
      s->saved_covered = covered;
      return;
    }
    s->current_doc = -1;
    p = 1;
  }
}

int32_t vktEstimateDfFuzzy(const TermCursor* c) {
  if (c->next_fn != vktMatchTokenFuzzyNext || c->state == nullptr) return 0;
  const auto* s = static_cast<const FuzzyTokenState*>(c->state);
  int32_t m = INT32_MAX;
  for (int i = 0; i < s->ngram_count; ++i) {
    if (s->cursors[i].reader == nullptr && s->cursors[i].doc_end == 'Y') continue;
    if (s->cursors[i].entry.doc_count < m) m = s->cursors[i].entry.doc_count;
  }
  return m == INT32_MAX ? 0 : m;
}
