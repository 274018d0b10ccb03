// The short-token matcher: a token of fewer bytes than one key is the
// prefix of every key that begins with it. All (document, position) pairs of
// all matching keys, for every variant of the token, are gathered into one
// contiguous buffer that grows in steps of 400,000 bytes up to the search's
// work limit (130/299). Each key's pairs arrive in order, so the buffer is a
// run per key; the runs are merged once when more than one key contributed
// (a heap over the runs' heads), and the pairs delivered without repeating
// a pair that several keys share. A search of each document's first hit
// only takes the keys' first hits in bulk where their lists allow it
// (first_hit_union.h): no pairs are gathered or merged.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/search/match/first_hit_union.h"
#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/alloc.h"
#include "engine/base/status.h"
#include "engine/base/util.h"

namespace {

constexpr int kVariantRowBytes = 132;  // count + 16 alternatives of 8 bytes
constexpr int kVariantAltBytes = 8;
constexpr int kMaxAlternatives = 16;
constexpr int kEntryBatch = 256;  // key entries read at once by the scan

struct ShortTokenState {
  VktGrowBufferRec buf;  // the pairs
  char* cursor;          // end of the pairs written
  char* end;
  long count;  // pairs
  long read;   // next pair to deliver
  long* run_starts;  // the first pair of each key's run
  long runs;
  long run_capacity;
  Occurrence tmpl;
  char collect;
  int32_t last_doc;
  int32_t last_pos;
  bool first_hits;  // each key gives its first position in a document only
  const int32_t* pairs;   // the pairs delivered: buf's, or the bulk union's
  IndexPart* part;        // where work goes back
  VktFirstHitWork* work;  // the bulk union's areas, null on the pair path
};

void CloseShort(TermCursor* c) {
  auto* s = static_cast<ShortTokenState*>(c->state);
  if (s != nullptr) {
    std::free(s->buf.start);
    std::free(s->run_starts);
    vktGiveFirstHitWork(s->part, s->work);
    std::free(s);
  }
  vktEndStream(c);
}

// The most pairs the pair buffer holds below the work limit.
constexpr long kMaxPairs =
    static_cast<long>((kVktGrowLimit - 1) / kVktShortTokenStep) * kVktShortTokenStep / (2 * sizeof(int32_t));

int AppendPair(ShortTokenState* s, int32_t doc, int32_t pos, ApiStatus* st) {
  if (s->end - s->cursor < static_cast<ptrdiff_t>(2 * sizeof(int32_t))) {
    if (vktGrowBuffer(s->buf.size + kVktShortTokenStep, &s->buf, &s->end, &s->cursor,
                      VKT_RC_WORK_HITS, kVktErrShortTokenHits, st) != 0) {
      return -1;
    }
  }
  std::memcpy(s->cursor, &doc, sizeof doc);
  std::memcpy(s->cursor + sizeof doc, &pos, sizeof pos);
  s->cursor += 2 * sizeof(int32_t);
  ++s->count;
  return 0;
}

// Moves the word-start cursor to (doc, pos) or beyond; 1 when it stands
// exactly there, 0 when not, -1 when its documents ran out (or failed).
int WordStartAt(IndexPart* part, PostingCursor* ws, int32_t doc, int32_t pos, ApiStatus* st) {
  if (ws->current_doc < doc) {
    if (vktPostingNextDoc(&part->fs, ws, doc, st) != 0) return -1;
  }
  if (ws->doc_end == 'Y') return -1;
  if (ws->current_doc != doc) return 0;
  if (ws->current_pos < pos && ws->pos_end != 'Y') {
    if (vktPostingNextPos(&part->fs, ws, pos, st) != 0) return -1;
  }
  return ws->pos_end != 'Y' && ws->current_pos == pos ? 1 : 0;
}

// Opens a cursor on the word-start key of the variant's first unit; 1 when
// the dictionary holds exactly that key, 0 when not, -1 on failure.
int OpenWordStart(const PlanWord* w, IndexPart* part, const uint8_t* first_unit, int word_width,
                  PostingCursor* ws, ApiStatus* st) {
  const int pw = part->header.unit_width;
  uint8_t key[kVktKeyHeadBytes] = {0};
  uint8_t marker[kVktKeyHeadBytes] = {0};
  if (w->set_class_byte != nullptr) w->set_class_byte('B', marker, part->header.hangul_class, pw);
  std::memcpy(key, marker, static_cast<size_t>(pw));
  vktBuildKey(first_unit, 1, word_width, pw, key + pw);
  KeyEntry e;
  int at = 0;
  if (vktLookupKey(key, part, &e, &at, st) != 0) return -1;
  if (std::memcmp(e.key, key, kVktKeyHeadBytes) != 0) return 0;
  if (vktPostingCursorOpen(ws, &e, 0, st) != 0) return -1;
  return 1;
}

// Notes that a key's run of pairs starts at the pairs written so far.
int StartRun(ShortTokenState* s, ApiStatus* st) {
  if (s->runs > 0 && s->run_starts[s->runs - 1] == s->count) return 0;  // the last run stayed empty
  if (s->runs == s->run_capacity) {
    const long n = s->run_capacity == 0 ? 64 : 2 * s->run_capacity;
    auto* grown = static_cast<long*>(std::realloc(s->run_starts, static_cast<size_t>(n) * sizeof(long)));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrShortTokenBuffer);
      return -1;
    }
    s->run_starts = grown;
    s->run_capacity = n;
  }
  s->run_starts[s->runs++] = s->count;
  return 0;
}

// Every (document, position) of one key, filtered by the word-start cursor
// when one is given. -1 on failure; 1 when the word-start cursor ran out.
int CollectKey(const KeyEntry& e, IndexPart* part, ShortTokenState* s, PostingCursor* ws,
               ApiStatus* st) {
  if (StartRun(s, st) != 0) return -1;
  PostingCursor pc;
  std::memset(&pc, 0, sizeof pc);
  if (vktPostingCursorOpen(&pc, &e, 0, st) != 0) return -1;
  int rc = 0;
  for (;;) {
    if (vktPostingNextDoc(&part->fs, &pc, pc.current_doc + 1, st) != 0) {
      rc = -1;
      break;
    }
    if (pc.doc_end == 'Y') break;
    for (;;) {
      if (vktPostingNextPos(&part->fs, &pc, pc.current_pos + 1, st) != 0) {
        rc = -1;
        break;
      }
      if (pc.pos_end == 'Y') break;
      if (ws != nullptr) {
        int at = WordStartAt(part, ws, pc.current_doc, pc.current_pos, st);
        if (at < 0) {
          rc = vktStatusFailed(st) ? -1 : 1;
          break;
        }
        if (at == 0) continue;
      }
      if (AppendPair(s, pc.current_doc, pc.current_pos, st) != 0) {
        rc = -1;
        break;
      }
      if (s->first_hits) break;  // the document's other positions are passed by
    }
    if (rc != 0) break;
  }
  vktClosePieceCursor(&pc, st);
  return rc;
}

// Calls take(entry) for each key of the dictionary that begins with the
// probe, in key order, until it answers 0 (stop) or -1 (failed). Returns
// the number of keys taken, or -1.
template <class Take>
int ForEachPrefixKey(const uint8_t* probe, int probe_bytes, IndexPart* part, ApiStatus* st, Take take) {
  uint8_t key[kVktKeyHeadBytes] = {0};
  std::memcpy(key, probe, static_cast<size_t>(probe_bytes));
  KeyEntry found;
  int at = 0;
  if (vktLookupKey(key, part, &found, &at, st) != 0) return -1;
  if (at < 0) return 0;
  const int total = part->header.df_entries;
  KeyEntry batch[kEntryBatch];
  int matched = 0;
  while (at < total) {
    int n = total - at < kEntryBatch ? total - at : kEntryBatch;
    if (vktReadKeyEntries(&part->fs, batch, at, static_cast<unsigned>(n), st) != 0) return -1;
    for (int i = 0; i < n; ++i) {
      int cmp = std::memcmp(batch[i].key, probe, static_cast<size_t>(probe_bytes));
      if (cmp < 0) continue;
      if (cmp > 0) return matched;
      ++matched;
      const int rc = take(batch[i]);
      if (rc <= 0) return rc < 0 ? -1 : matched;
    }
    at += n;
  }
  return matched;
}

// Scans the dictionary from the probe's place for the keys that begin with
// it and collects their pairs. Returns the number of matching keys, or -1.
int ScanPrefix(const uint8_t* probe, int probe_bytes, IndexPart* part, ShortTokenState* s,
               PostingCursor* ws, const PlanWord* w, const uint8_t* first_unit, int word_width,
               ApiStatus* st) {
  return ForEachPrefixKey(probe, probe_bytes, part, st, [&](const KeyEntry& e) {
    if (ws != nullptr) {
      // Each key walks its documents from the start, so the word-start
      // cursor starts over with it.
      vktClosePieceCursor(ws, st);
      int open = OpenWordStart(w, part, first_unit, word_width, ws, st);
      if (open <= 0) return open;
    }
    return CollectKey(e, part, s, ws, st) < 0 ? -1 : 1;
  });
}

// The keys that begin with the probe, appended to keys. 0 or -1.
int GatherPrefix(const uint8_t* probe, int probe_bytes, IndexPart* part, std::vector<KeyEntry>* keys,
                 ApiStatus* st) {
  const int n = ForEachPrefixKey(probe, probe_bytes, part, st, [keys](const KeyEntry& e) {
    keys->push_back(e);
    return 1;
  });
  return n < 0 ? -1 : 0;
}

}  // namespace

void vktMatchShortToken(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                        int collect, ApiStatus* st, bool first_hits) {
  const int word_width = w->unit_width > 0 ? w->unit_width : part->header.unit_width;
  const int pw = part->header.unit_width;
  const int units = w->wi.wordlen / word_width;
  auto* s = static_cast<ShortTokenState*>(vktZalloc(1, sizeof(ShortTokenState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrShortTokenState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->part = part;
  s->collect = static_cast<char>(collect);
  s->first_hits = first_hits;
  s->last_doc = -1;
  s->last_pos = -1;
  if (units <= 0 || units * pw >= kVktKeyHeadBytes + 1) {
    CloseShort(c);
    return;
  }
  const auto* word = reinterpret_cast<const uint8_t*>(w->wi.wordp);

  bool word_start = false;
  if (w->wi.start_option == 'S') {
    word_start = w->hangul_run_fn == nullptr || w->hangul_run_fn(word, word) != 'N';
  }

  // Variants: alternative 0 of each unit is the word's own unit; the first
  // unit turns fastest.
  const uint8_t* table = w->variants;
  int choices[kVktKeyHeadBytes] = {0};
  int index[kVktKeyHeadBytes] = {0};
  for (int u = 0; u < units; ++u) {
    int alts = 0;
    if (table != nullptr) {
      int32_t count;
      std::memcpy(&count, table + u * kVariantRowBytes, sizeof count);
      alts = count < 0 ? 0 : (count > kMaxAlternatives ? kMaxAlternatives : count);
    }
    choices[u] = alts + 1;
  }
  uint8_t variant[kVktKeyHeadBytes * 3];
  // The variant of each index[] in turn into variant; false after the last.
  auto next_variant = [&]() {
    int u = 0;
    while (u < units && ++index[u] == choices[u]) index[u++] = 0;
    return u < units;
  };
  auto make_variant = [&]() {
    for (int u = 0; u < units; ++u) {
      const uint8_t* src = word + u * word_width;
      if (index[u] > 0) {
        src = table + u * kVariantRowBytes + 4 + (index[u] - 1) * kVariantAltBytes;
      }
      std::memcpy(variant + u * word_width, src, static_cast<size_t>(word_width));
    }
  };
  if (first_hits && !word_start) {
    // Each document's first hit over every key of every variant, in bulk
    // where the keys' lists allow it.
    std::vector<KeyEntry> keys;
    do {
      make_variant();
      uint8_t probe[kVktKeyHeadBytes] = {0};
      vktBuildKey(variant, units, word_width, pw, probe);
      if (GatherPrefix(probe, units * pw, part, &keys, st) != 0) {
        CloseShort(c);
        return;
      }
    } while (next_variant());
    s->work = vktTakeFirstHitWork(part);
    VktFirstHits hits;
    if (s->work != nullptr &&
        vktFirstHitUnion(part, keys.data(), sizeof(KeyEntry), static_cast<int>(keys.size()), kMaxPairs, false,
                         s->work, &hits)) {
      s->pairs = hits.pairs;
      s->count = hits.count;
      s->tmpl.len = static_cast<uint16_t>(units);
      s->tmpl.weight = 100;
      c->part = part;
      c->next.doc = -1;
      c->next_fn = vktMatchShortTokenNext;
      return;
    }
    vktGiveFirstHitWork(part, s->work);
    s->work = nullptr;
    for (int u = 0; u < units; ++u) index[u] = 0;
  }
  s->buf.start = static_cast<char*>(std::malloc(kVktShortTokenStep));
  if (s->buf.start == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrShortTokenBuffer);
    CloseShort(c);
    return;
  }
  s->buf.size = kVktShortTokenStep;
  s->cursor = s->buf.start;
  s->end = s->buf.start + kVktShortTokenStep;
  int matched = 0;
  for (;;) {
    make_variant();
    PostingCursor ws;
    std::memset(&ws, 0, sizeof ws);
    int open = 1;
    if (word_start) open = OpenWordStart(w, part, variant, word_width, &ws, st);
    if (open < 0) {
      CloseShort(c);
      return;
    }
    if (open > 0) {
      uint8_t probe[kVktKeyHeadBytes] = {0};
      vktBuildKey(variant, units, word_width, pw, probe);
      int rc = ScanPrefix(probe, units * pw, part, s, word_start ? &ws : nullptr, w, variant,
                          word_width, st);
      if (word_start) vktClosePieceCursor(&ws, st);
      if (rc < 0) {
        CloseShort(c);
        return;
      }
      matched += rc;
    }
    if (!next_variant()) break;
  }

  if (s->runs > 0 && s->run_starts[s->runs - 1] == s->count) --s->runs;  // an empty last run
  auto* pairs = reinterpret_cast<int32_t*>(s->buf.start);
  if (matched >= 2 &&
      (s->first_hits
           ? vktMergeFirstPairs(pairs, &s->count, s->run_starts, s->runs, kVktErrShortTokenBuffer, st)
           : vktMergePairRuns(pairs, s->count, s->run_starts, s->runs, kVktErrShortTokenBuffer, st)) != 0) {
    CloseShort(c);
    return;
  }
  s->pairs = pairs;
  s->tmpl.len = static_cast<uint16_t>(units);
  s->tmpl.weight = 100;
  c->part = part;
  c->next.doc = -1;
  c->next_fn = vktMatchShortTokenNext;
}

void vktMatchShortTokenNext(TermCursor* c, IndexPart* /*part*/, IndexPart* /*companion*/,
                            ResultSet* store, int32_t d, int32_t p, ApiStatus* st) {
  auto* s = static_cast<ShortTokenState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseShort(c);
    return;
  }
  const int32_t* pairs = s->pairs;
  for (;;) {
    while (s->read < s->count) {
      int32_t pd = pairs[2 * s->read], pp = pairs[2 * s->read + 1];
      bool below = d >= 0 && (pd < d || (pd == d && pp < p));
      bool repeat = pd == s->last_doc && pp == s->last_pos;
      if (!below && !repeat) break;
      ++s->read;
    }
    if (s->read >= s->count) {
      CloseShort(c);
      return;
    }
    c->next = s->tmpl;
    c->next.doc = pairs[2 * s->read];
    c->next.pos = pairs[2 * s->read + 1];
    s->last_doc = c->next.doc;
    s->last_pos = c->next.pos;
    ++s->read;
    if (s->collect == 0) return;
    if (vktResultSetAppend(&c->next, 1, store, st) != 0) {
      CloseShort(c);
      return;
    }
  }
}

bool vktShortTokenInBulk(const TermCursor* c) {
  if (c->next_fn != vktMatchShortTokenNext || c->state == nullptr) return false;
  const auto* s = static_cast<const ShortTokenState*>(c->state);
  return s->work != nullptr && s->collect == 0;
}

int vktShortTokenFirstHits(TermCursor* c, int32_t d, Occurrence* hits, int max, bool* ended,
                           ApiStatus* /*st*/) {
  auto* s = static_cast<ShortTokenState*>(c->state);
  *ended = false;
  const int32_t* pairs = s->pairs;
  int n = 0;
  while (n < max) {
    // One pair a document, every position at or above 1: the pairs below
    // (d, 1) are those of the documents below d.
    while (s->read < s->count && pairs[2 * s->read] < d) ++s->read;
    if (s->read >= s->count) {
      *ended = true;
      break;
    }
    Occurrence& h = hits[n++];
    h = s->tmpl;
    h.doc = pairs[2 * s->read];
    h.pos = pairs[2 * s->read + 1];
    s->last_doc = h.doc;
    s->last_pos = h.pos;
    ++s->read;
    d = h.doc + 1;
  }
  if (n > 0) c->next = hits[n - 1];
  if (*ended) CloseShort(c);
  return n;
}

int32_t vktCountHitDocs(const TermCursor* c) {
  if (c->next_fn != vktMatchShortTokenNext || c->state == nullptr) return 0;
  const auto* s = static_cast<const ShortTokenState*>(c->state);
  // The bulk union gives one pair a document.
  if (s->work != nullptr) return static_cast<int32_t>(s->count);
  const int32_t* pairs = s->pairs;
  int32_t docs = 0;
  for (long i = 0; i < s->count; ++i) {
    if (i == 0 || pairs[2 * i] != pairs[2 * i - 2]) ++docs;
  }
  return docs;
}

namespace {

struct Pair {
  int32_t doc;
  int32_t pos;
};

inline bool Before(const Pair& a, const Pair& b) { return a.doc != b.doc ? a.doc < b.doc : a.pos < b.pos; }

// The work areas of a merge of runs, freed together: the merged pairs
// (out), each run's next pair (at[r]) and end (end[r]), and extra_bytes of
// the merge's own.
struct RunWork {
  Pair* out = nullptr;
  long* at = nullptr;
  long* end = nullptr;
  void* extra = nullptr;
  ~RunWork() {
    std::free(out);
    std::free(at);
    std::free(extra);
  }
  // false with 11/errcode when the areas cannot be had.
  bool Take(const long* starts, long runs, long count, size_t extra_bytes, int errcode,
            ApiStatus* st) {
    out = static_cast<Pair*>(std::malloc(static_cast<size_t>(count) * sizeof(Pair)));
    at = static_cast<long*>(std::malloc(2 * static_cast<size_t>(runs) * sizeof(long)));
    extra = std::malloc(extra_bytes);
    if (out == nullptr || at == nullptr || extra == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, errcode);
      return false;
    }
    end = at + runs;
    for (long r = 0; r < runs; ++r) {
      at[r] = starts[r];
      end[r] = r + 1 < runs ? starts[r + 1] : count;
    }
    return true;
  }
};

}  // namespace

int vktMergePairRuns(int32_t* pairs, long count, const long* starts, long runs, int errcode,
                     ApiStatus* st) {
  static_assert(sizeof(Pair) == 2 * sizeof(int32_t), "pairs are packed");
  if (runs <= 1 || count <= 1) return 0;
  Pair* p = reinterpret_cast<Pair*>(pairs);
  // heap: a min-heap of the runs not yet used up, by their next pair.
  RunWork work;
  if (!work.Take(starts, runs, count, static_cast<size_t>(runs) * sizeof(long), errcode, st)) return -1;
  Pair* out = work.out;
  long* at = work.at;
  const long* end = work.end;
  auto* heap = static_cast<long*>(work.extra);
  long n = 0;
  for (long r = 0; r < runs; ++r) {
    if (at[r] < end[r]) heap[n++] = r;
  }
  auto less = [&](long a, long b) { return Before(p[at[a]], p[at[b]]); };
  auto sift_down = [&](long i) {
    const long r = heap[i];
    for (;;) {
      long child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && less(heap[child + 1], heap[child])) ++child;
      if (!less(heap[child], r)) break;
      heap[i] = heap[child];
      i = child;
    }
    heap[i] = r;
  };
  for (long i = n / 2 - 1; i >= 0; --i) sift_down(i);
  long w = 0;
  while (n > 0) {
    const long r = heap[0];
    // The run at the top gives its pairs while they stay below every
    // other run's next pair (the smaller of the top's two children).
    long limit = -1;
    if (n > 1) limit = n > 2 && less(heap[2], heap[1]) ? heap[2] : heap[1];
    do {
      out[w++] = p[at[r]++];
    } while (at[r] < end[r] && (limit < 0 || !Before(p[at[limit]], p[at[r]])));
    if (at[r] == end[r]) heap[0] = heap[--n];
    if (n > 0) sift_down(0);
  }
  std::memcpy(p, out, static_cast<size_t>(count) * sizeof(Pair));
  return 0;
}

int vktMergeFirstPairs(int32_t* pairs, long* count, const long* starts, long runs, int errcode,
                       ApiStatus* st) {
  const long n = *count;
  if (runs <= 0 || n <= 0) return 0;
  Pair* p = reinterpret_cast<Pair*>(pairs);
  // first[d - base]: the smallest position of document d seen in the window.
  RunWork work;
  if (!work.Take(starts, runs, n, kVktFirstPairWindow * sizeof(int32_t), errcode, st)) return -1;
  Pair* out = work.out;
  long* at = work.at;
  const long* end = work.end;
  auto* first = static_cast<int32_t*>(work.extra);
  int64_t base = INT64_MAX;  // the smallest document still ahead
  for (long r = 0; r < runs; ++r) {
    if (at[r] < end[r] && p[at[r]].doc < base) base = p[at[r]].doc;
  }
  for (int32_t i = 0; i < kVktFirstPairWindow; ++i) first[i] = INT32_MAX;
  long w = 0;
  while (base != INT64_MAX) {
    const int64_t limit = base + kVktFirstPairWindow;
    int64_t next = INT64_MAX;
    for (long r = 0; r < runs; ++r) {
      long k = at[r];
      for (; k < end[r] && p[k].doc < limit; ++k) {
        int32_t& f = first[p[k].doc - base];
        if (p[k].pos < f) f = p[k].pos;
      }
      at[r] = k;
      if (k < end[r] && p[k].doc < next) next = p[k].doc;
    }
    for (int32_t i = 0; i < kVktFirstPairWindow; ++i) {
      if (first[i] == INT32_MAX) continue;
      out[w++] = Pair{static_cast<int32_t>(base + i), first[i]};
      first[i] = INT32_MAX;
    }
    base = next;
  }
  std::memcpy(p, out, static_cast<size_t>(w) * sizeof(Pair));
  *count = w;
  return 0;
}

int vktSortOccurrences(Occurrence* occ, long count, ApiStatus* st) {
  int rc = vktQuickSortBy(occ, count, [](const Occurrence& a, const Occurrence& b) {
    return vktCompareOccurrences(a, b) < 0;
  });
  if (rc != 0) {
    vktSetStatus(st, VKT_RC_MEMORY, 0);
    return -1;
  }
  return 0;
}
