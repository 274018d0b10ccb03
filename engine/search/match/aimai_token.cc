// The similarity matcher of one token: every n-gram of the token (one at
// each unit start, overlapping) reads its own posting cursor. A document is
// scanned only when the n-grams present in it cover at least R of the
// token's L units; the scan walks the n-grams in text order, chains them
// from a head that may still reach R, and scores the chain: 6 per token unit
// the chain covers, 2 per unit of gap in the text, 1 per unit the token
// overlaps itself. A gap of more than 3 units ends a chain. The loop itself
// is aimai_token_walk.h.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/match/aimai_token_walk.h"
#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/storage/core/index_object.h"

namespace {

// The n-grams are the elements; n-gram i's first unit is i.
struct AimaiTokenState : AimaiTokenWalk {
  static constexpr bool kKeepRequired = false;
  static constexpr bool kCapWeight = false;

  bool repeats;         // two n-grams share a key
  int32_t last_head;    // q: the start of the last chain passed over
  int32_t walk_target;  // the last position target of the walk
  FileSet* fs;
  PostingCursor* cursors;

  int32_t Doc(int e) const { return cursors[e].current_doc; }
  int32_t Pos(int e) const { return cursors[e].current_pos; }
  bool DocEnd(int e) const { return cursors[e].doc_end == 'Y'; }
  bool PosEnd(int e) const { return cursors[e].pos_end == 'Y'; }
  int FirstUnit(int e) const { return e; }
  int Strength(int /*e*/) const { return 100 * n; }
  int UnitSum(int /*e*/, int from) const { return 100 * (n - from); }
  bool MarksRepeats() const { return repeats; }
  // An n-gram missing from the dictionary does not count.
  int32_t ElementDf(int e) const {
    return cursors[e].reader == nullptr && cursors[e].doc_end == 'Y' ? INT32_MAX : cursors[e].entry.doc_count;
  }

  int SkipDoc(int e, int32_t d, IndexPart* /*part*/, ApiStatus* st) {
    return vktPostingNextDoc(fs, &cursors[e], d, st);
  }
  int EnterDoc(int e, int32_t doc, IndexPart* /*part*/, ApiStatus* st) {
    PostingCursor* pc = &cursors[e];
    if (pc->doc_end == 'Y' || pc->current_doc != doc) {
      pc->pos_end = 'Y';
      return 0;
    }
    pc->pos_end = 'N';  // may still be marked from an earlier document
    if (vktPostingNextPos(fs, pc, 1, st) != 0) return -1;
    return pc->pos_end == 'Y' ? 0 : 1;
  }
  int NextPos(int e, int32_t target, IndexPart* /*part*/, ApiStatus* st) {
    return vktPostingNextPos(fs, &cursors[e], target, st);
  }
  // Past the last chain passed over, at least to the floor.
  int32_t MoveTarget(int /*e*/, int32_t floor) {
    walk_target = last_head + 1 > floor ? last_head + 1 : floor;
    return walk_target;
  }
  int32_t EntryFloor(int32_t p) {
    walk_target = 0;
    return p;
  }
  void BeginScan(int32_t floor) { last_head = floor - 1; }
  void Refused(int32_t start) { last_head = start; }
  // The first active n-gram that may head; the floor moves to it when
  // another stands before it.
  AimaiHead ChooseHead(int32_t* floor) const {
    for (int k = 0; k < active_count; ++k) {
      if (active[k] > head_limit) continue;
      if (k == 0) return AimaiHead::kHead;
      *floor = Pos(active[k]);
      return AimaiHead::kMoved;
    }
    return AimaiHead::kNone;
  }
  int HeadAllowed(int, int32_t, int32_t, IndexPart*, ApiStatus*) const { return 1; }
  // The next call starts after the last walk target, never after the hit
  // itself: the chain members marked to move on are advanced then.
  int32_t ResumePos(int32_t start) const { return (walk_target < start ? walk_target : start) + 1; }
  static void Close(TermCursor* c, ApiStatus* st);
};

void AimaiTokenState::Close(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<AimaiTokenState*>(c->state);
  if (s != nullptr) {
    if (s->cursors != nullptr) {
      for (int i = 0; i < s->elements; ++i) vktClosePieceCursor(&s->cursors[i], st);
    }
    std::free(s->cursors);
  }
  aimai_walk::FreeState(c, s);
}

// The per-n-gram arrays. 0, or -1 with the status set.
int AllocateNgrams(AimaiTokenState* s, size_t slots, ApiStatus* st) {
  s->cursors = static_cast<PostingCursor*>(std::calloc(slots, sizeof(PostingCursor)));
  if (s->cursors == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiTokenCursors);
    return -1;
  }
  s->active = static_cast<int*>(std::calloc(slots, sizeof(int)));
  s->chain = static_cast<char*>(std::calloc(slots, 1));
  if (s->active == nullptr || s->chain == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAimaiTokenActive);
    return -1;
  }
  return 0;
}

// Opens a cursor on each of the token's count n-grams found in the
// dictionary (an n-gram not there never contributes). 1 when one was
// found, 0 when none, -1 on failure.
int OpenNgrams(AimaiTokenState* s, const uint8_t* word, int count, int width, IndexPart* part,
               ApiStatus* st) {
  bool any = false;
  for (int i = 0; i < count; ++i) {
    PostingCursor* pc = &s->cursors[i];
    s->chain[i] = 'N';
    s->elements = i + 1;
    vktBuildKey(word + i * width, s->n, width, width, pc->key_prefix);
    KeyEntry e;
    int at = 0;
    if (vktLookupKey(pc->key_prefix, part, &e, &at, st) != 0) return -1;
    if (std::memcmp(e.key, pc->key_prefix, static_cast<size_t>(part->key_length)) != 0) {
      pc->doc_end = 'Y';
      pc->pos_end = 'Y';
      pc->current_doc = kVktCursorDocEnd;
      continue;
    }
    uint8_t key[kVktKeyHeadBytes];
    std::memcpy(key, pc->key_prefix, sizeof key);
    if (vktPostingCursorOpen(pc, &e, 0, st) != 0) return -1;
    std::memcpy(pc->key_prefix, key, sizeof key);
    if (vktPostingNextDoc(&part->fs, pc, 0, st) != 0) return -1;
    any = true;
  }
  return any ? 1 : 0;
}

bool HasRepeats(const AimaiTokenState* s, int key_length) {
  for (int i = 0; i < s->elements; ++i) {
    for (int j = i + 1; j < s->elements; ++j) {
      if (std::memcmp(s->cursors[i].key_prefix, s->cursors[j].key_prefix, static_cast<size_t>(key_length)) == 0) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

int vktRequiredUnits(int units, int precision) {
  const int whole = units * precision;
  return whole / 100 + (whole % 100 != 0 ? 1 : 0);
}

void vktMatchTokenFuzzy(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                        ApiStatus* st) {
  auto* s = aimai_walk::Open<AimaiTokenState>(w, c, part, kVktErrAimaiTokenState, st);
  if (s == nullptr) return;
  s->fs = &part->fs;
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);
  if (AllocateNgrams(s, static_cast<size_t>(s->units > 0 ? s->units : 1), st) != 0 ||
      OpenNgrams(s, word, aimai_walk::NgramCount(s), part->header.unit_width, part, st) <= 0) {
    AimaiTokenState::Close(c, st);
    return;
  }
  s->repeats = HasRepeats(s, part->key_length);
  aimai_walk::Finish(s, c, part, kVktErrAimaiTokenCoverage, 1, vktMatchTokenFuzzyNext, st);
}

void vktMatchTokenFuzzyNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                            ResultSet* /*store*/, int32_t doc, int32_t pos, ApiStatus* st) {
  aimai_walk::Next<AimaiTokenState>(c, part, doc, pos, st);
}

int32_t vktEstimateDfAimai(const TermCursor* c) {
  return aimai_walk::Estimate<AimaiTokenState>(c, vktMatchTokenFuzzyNext);
}
