// The join of a word term of several kept pieces (a phrase, or a word cut
// into pieces): every piece's set on one document, then each set right
// behind the one before it. The join is written once over a view of the
// sets (`Sets`), which ExactMix gives in two kinds:
//  - its cursor sets (the general path, every step through the posting
//    cursors and their error bridge);
//  - PhraseSets, the plain path of sets whose every key reads a posting
//    stream without a filter and whose keys within a set are of one unit
//    count (the case variants of a word): the streams stepped directly
//    (SeekDoc, PeekPos), the bridge crossed once a call, no order kept
//    among a set's keys. With one unit count per set the set's position
//    alone decides the join (which key holds it does not matter), so both
//    views deliver the same hits.
//
// A view answers, for set i: docs_end(i), doc(i), pos(i), pos_end(i),
// units(i) (the unit count of the key at the position), max_units(i) (the
// largest of the keys on the document), gap(i); and moves it: Skip(i, t)
// (the first document >= t, the set not entered: position 0), Enter(i)
// (the first position >= 1 of a set not yet entered), NextPos(i, t) (the
// first position >= t). The moves answer false on a failure (the status
// then set, or thrown by the plain view's streams).
#ifndef VKT_ENGINE_SEARCH_MATCH_PHRASE_JOIN_H_
#define VKT_ENGINE_SEARCH_MATCH_PHRASE_JOIN_H_

#include <algorithm>
#include <cstdint>

#include "engine/search/match/cursor_set.h"
#include "engine/storage/core/posting_stream.h"

// Document alignment: every set on the largest document seen; the floor
// goes back to 0 when the document moved. Only once all agree is each set
// that moved entered at its first position: the documents a set passes on
// its way are never entered. false when a set ran out of documents or
// failed.
template <class Sets>
bool vktPhraseAlignDocs(Sets& x, int32_t* d, int32_t* p) {
  const int32_t k = x.count();
  // Each set goes to the largest document seen so far, the sets before it
  // included: where they agree is the same document either way.
  int32_t target = *d;
  for (int32_t agreed = 0, i = 0; agreed < k; i = i + 1 == k ? 0 : i + 1) {
    if (!x.docs_end(i) && x.doc(i) < target && !x.Skip(i, target)) return false;
    if (x.docs_end(i)) return false;
    if (x.doc(i) > target) {
      target = x.doc(i);
      agreed = 1;
    } else {
      ++agreed;
    }
  }
  if (target != *d) *p = 0;
  *d = target;
  for (int32_t i = 0; i < k; ++i) {
    if (x.pos(i) == 0 && !x.pos_end(i) && !x.Enter(i)) return false;
  }
  return true;
}

// Position join from floor *p: each set after the first moved to right
// behind the one before it, until all stand there. 1 when they stand
// joined (the first set's position is the hit), 0 when the document has no
// join left, -1 on failure.
template <class Sets>
int vktPhraseJoin(Sets& x, int32_t* p) {
  const int32_t k = x.count();
  for (;;) {
    if (!x.pos_end(0) && x.pos(0) < *p && !x.NextPos(0, *p)) return -1;
    if (x.pos_end(0)) return 0;
    bool agree = true;
    for (int32_t j = 1; j < k; ++j) {
      const int32_t target = x.pos(j - 1) + x.units(j - 1) - x.gap(j);
      if (!x.pos_end(j) && x.pos(j) < target && !x.NextPos(j, target)) return -1;
      if (x.pos_end(j)) return 0;
      if (x.pos(j) != target) agree = false;
    }
    if (agree) return 1;
    // One stands beyond: the earliest first position that could still
    // agree with the last set.
    int32_t span = 0;
    for (int32_t j = 0; j + 1 < k; ++j) span += x.max_units(j) - x.gap(j);
    *p = std::max(x.pos(0) + 1, x.pos(k - 1) - span + x.gap(k - 1));
  }
}

// The next hit from target (d, p): the first document at or above d where
// the sets join at or above the floor p (0 on a document reached anew).
// 1 with the hit's document in *d and its position and length in *pos and
// *len; 0 when a set ran out or failed, -1 on a failure of the position
// join.
template <class Sets>
int vktPhraseNext(Sets& x, int32_t* d, int32_t p, int32_t* pos, int32_t* len) {
  for (;;) {
    if (!vktPhraseAlignDocs(x, d, &p)) return 0;
    const int joined = vktPhraseJoin(x, &p);
    if (joined < 0) return -1;
    if (joined > 0) {
      const int32_t last = x.count() - 1;
      *pos = x.pos(0);
      *len = x.units(last) + x.pos(last) - x.pos(0);
      return 1;
    }
    *d = *d + 1;
    p = 0;
  }
}

// ---- The plain view -----------------------------------------------------------

// One key of a plain set: its stream, current document and, on the set's
// document once entered, its position (kVktSetPosEnd when none is left).
struct PhraseKey {
  CVktPostingStream* stream;  // null for a key without documents
  int32_t doc;
  int32_t pos;
  int32_t base;  // the key's position base
};

struct PhraseSet {
  PhraseKey* keys;
  int32_t count;
  int32_t units;  // of every key
  int32_t gap;
  int32_t doc;
  int32_t pos;  // 0: not entered
  bool docs_end;
  bool pos_end;
};

// The plain view over sets made by vktPhraseSetsFrom.
struct PhraseSets {
  PhraseSet* sets;
  int32_t n;

  int32_t count() const { return n; }
  bool docs_end(int32_t i) const { return sets[i].docs_end; }
  int32_t doc(int32_t i) const { return sets[i].doc; }
  int32_t pos(int32_t i) const { return sets[i].pos; }
  bool pos_end(int32_t i) const { return sets[i].pos_end; }
  int32_t units(int32_t i) const { return sets[i].units; }
  int32_t max_units(int32_t i) const { return sets[i].units; }
  int32_t gap(int32_t i) const { return sets[i].gap; }

  bool Skip(int32_t i, int32_t target) {
    PhraseSet& s = sets[i];
    int32_t lo = kVktEndDoc;
    for (int32_t k = 0; k < s.count; ++k) {
      PhraseKey& key = s.keys[k];
      if (key.doc < target) key.doc = key.stream->SeekDoc(target);
      lo = std::min(lo, key.doc);
    }
    s.doc = lo;
    s.docs_end = lo == kVktEndDoc;
    s.pos = 0;
    s.pos_end = false;
    return true;
  }
  bool Enter(int32_t i) {
    PhraseSet& s = sets[i];
    int32_t best = kVktSetPosEnd;
    for (int32_t k = 0; k < s.count; ++k) {
      PhraseKey& key = s.keys[k];
      if (key.doc != s.doc) continue;
      key.pos = Peek(key, 1);
      best = std::min(best, key.pos);
    }
    Take(&s, best);
    return true;
  }
  bool NextPos(int32_t i, int32_t target) {
    PhraseSet& s = sets[i];
    int32_t best = kVktSetPosEnd;
    for (int32_t k = 0; k < s.count; ++k) {
      PhraseKey& key = s.keys[k];
      if (key.doc != s.doc || key.pos == kVktSetPosEnd) continue;
      if (key.pos < target) key.pos = Peek(key, target);
      best = std::min(best, key.pos);
    }
    Take(&s, best);
    return true;
  }

 private:
  static int32_t Peek(const PhraseKey& key, int32_t target) {
    const int32_t q = key.stream->PeekPos(target - key.base);
    return q == kVktEndPos ? kVktSetPosEnd : q + key.base;
  }
  static void Take(PhraseSet* s, int32_t best) {
    s->pos = best;
    s->pos_end = best == kVktSetPosEnd;
  }
};

#endif  // VKT_ENGINE_SEARCH_MATCH_PHRASE_JOIN_H_
