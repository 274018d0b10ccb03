// vktCNETrefer and vktCNETrefer_Release, with the index lookup and the
// breadth-first walk that the dump and the expansion share.
#include "engine/thesaurus/cnet_lookup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>

#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_format.h"
#include "engine/thesaurus/word_form.h"

// Answers which words a thesaurus relates to a given word, or lists its top words when no word is
// given. A request brings the word into the form the index holds, gets the matching word numbers
// from the engine's index search, and then reads word records level by level, following relations
// of the selected kinds. The answer is a flat item array in which a child names its parent by
// index, and a parent stands before its children. Dictionary files are opened under a read lock,
// so vktCnetOpenLive and vktCnetCloseLive belong around the reading. The search handle lives in a
// CnetLookup that a caller may keep across calls and must then release.
static_assert(sizeof(CnetWordSpec) == 80, "CnetWordSpec is 80 bytes");
static_assert(sizeof(CnetKindEntry) == 16, "CnetKindEntry is 16 bytes");
static_assert(offsetof(CnetReferItem, depth) == 132, "depth at 132");
static_assert(offsetof(CnetReferItem, strength) == 136, "strength at 136");
static_assert(offsetof(CnetReferItem, kind) == 144, "kind at 144");
static_assert(offsetof(CnetReferItem, parent) == 160, "parent at 160");
static_assert(sizeof(CnetReferItem) == 192, "CnetReferItem is 192 bytes");

namespace {

// These are the errcode half of a status. Several failures share a retcode, for instance
// CNET_RC_MEMORY with 228, 229, 230 and 308, so only the errcode tells which step failed.
constexpr uint32_t kErrReferNames = 204;
constexpr uint32_t kErrReferNull = 205;
constexpr uint32_t kErrReferReserved = 207;
constexpr uint32_t kErrReferAbsent = 208;
constexpr uint32_t kErrNoWordOptions = 209;
constexpr uint32_t kErrWordSpec = 210;
constexpr uint32_t kErrNotInIndex = 212;
constexpr uint32_t kErrNothingFound = 213;
constexpr uint32_t kErrQueue = 228;
constexpr uint32_t kErrQueueGrow = 229;
constexpr uint32_t kErrVisited = 230;
constexpr uint32_t kErrHits = 308;
constexpr uint32_t kErrListN = 309;
constexpr uint32_t kErrListKind = 310;
constexpr uint32_t kErrTextRoom = 311;
constexpr uint32_t kErrKeyTooLong = 282;
constexpr uint32_t kErrReferPaths = 283;

constexpr size_t kKeyRoom = 192;
constexpr size_t kQueueStep = 128;
constexpr int32_t kResultMemory = 4096;
// This is both the room for the looked-up word's text in the walk and the longest word that
// vktCNETrefer accepts, in bytes.
constexpr size_t kBaseRoom = 64;
constexpr uint16_t kPrecision = 100;

// Codes count from 1 and fill each byte from its high bit: code 1 is bit 0x80 of byte 0, code 10
// gives k = 9 and so bit 0x40 of byte 1. Code 0 must not be passed, as k would wrap around.
// CnetSelection::Selected reads the same layout, so the two change together.
void SetBit(unsigned char* set, unsigned code) {
  unsigned k = code - 1;
  set[k / 8] |= static_cast<unsigned char>(0x80u >> (k % 8));
}

bool AllZero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

// Fills the part of the search condition that stays the same between lookups: one character item,
// named "1" in the order expression. vktCnetIndexLookup sets code page, text, precision and mask
// on each call. The condition points at lk->item inside the same object, so a CnetLookup must not
// be copied or moved once it is set up.
void SetupLookup(CnetLookup* lk) {
  lk->cond = SearchCond{};
  lk->result = ResultSpec{};
  lk->item = ItemCond{};
  lk->cond.type = VKT_COND_ITEMS;
  lk->cond.item_num = 1;
  lk->cond.item = &lk->item;
  lk->cond.item_order = "1";
  lk->result.res_type = VKT_RESULT_MEMORY;
  lk->result.res_dataform = VKT_DATAFORM_OCCURRENCES;
  lk->result.res_handle_memory = kResultMemory;
  lk->item.item_number = 1;
  lk->item.item_type = 'C';
  lk->item.char_casesens = 'N';
}

struct WalkEntry {
  uint32_t word;
  // The type is 64 bits wide so that -1 stays distinct from every 32-bit word number.
  int64_t parent_word;  // -1 for a hit
  // Index of the parent's item in the result, or -1 when the parent is the looked-up word itself,
  // which gets no item.
  int32_t parent_item;
  uint8_t rel_class, rel_code;
  int32_t depth;
  // For a hit this is its rank from the index, otherwise the strength of the one relation that led
  // here. Strengths are not multiplied along the path.
  uint8_t strength;
};

// A circular queue of walk entries that grows by kQueueStep entries.
class WalkQueue {
 public:
  ~WalkQueue() { std::free(buf_); }
  bool Init() { return Grow(); }
  // False when the queue is full and cannot grow.
  bool Push(const WalkEntry& e) {
    if (count_ == cap_ && !Grow()) return false;
    // The slot after the last entry, wrapped at the end. With cap_ 128, head_ 100 and count_ 30,
    // the entries fill slots 100 to 127 and 0 to 1, and the new one goes to slot 2.
    buf_[(head_ + count_) % cap_] = e;
    ++count_;
    return true;
  }
  bool Pop(WalkEntry* e) {
    if (count_ == 0) return false;
    *e = buf_[head_];
    head_ = (head_ + 1) % cap_;
    --count_;
    return true;
  }

 private:
  bool Grow() {
    size_t ncap = cap_ + kQueueStep;
    WalkEntry* n = static_cast<WalkEntry*>(std::malloc(ncap * sizeof(WalkEntry)));
    if (n == nullptr) return false;
    // The entries are unrolled into queue order from slot 0, which is why head_ restarts at 0.
    // Copying the buffer as it lies would put the new room in the middle of a wrapped queue. A
    // failed malloc returns before this, with the old buffer still intact.
    for (size_t i = 0; i < count_; ++i) n[i] = buf_[(head_ + i) % cap_];
    std::free(buf_);
    buf_ = n;
    cap_ = ncap;
    head_ = 0;
    return true;
  }
  WalkEntry* buf_ = nullptr;
  size_t cap_ = 0, head_ = 0, count_ = 0;
};

// The text form of a key form into out (room bytes): 501/311 when it does
// not fit, the engine's failure otherwise.
bool TextOf(CodePageKind kind, const unsigned char* key, size_t len, unsigned char* out,
            size_t room, size_t* out_len, CnetStatus* st) {
  ApiStatus engine{};
  if (vktCnetTextForm(kind, key, len, out, room, out_len, &engine)) return true;
  if (engine.retcode == VKT_RC_NORMALIZE) {
    vktCnetSet(st, CNET_RC_UNEXPECTED, kErrTextRoom);
  } else {
    vktCnetSetEngine(st, &engine);
  }
  return false;
}

// reserve can throw length_error as well as bad_alloc, and both derive from std::exception. After
// a success, n push_back calls on the empty list need no further memory.
bool ReserveHits(std::vector<CnetHit>* hits, size_t n) {
  try {
    hits->reserve(n);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace

bool CnetSelection::Selected(uint8_t rel_class, uint8_t rel_code) const {
  // Code 0 has no bit, and subtracting 1 from it would index far outside the set.
  if (rel_code == 0) return false;
  const unsigned char* set = rel_class == kCnetClassRelated ? sets[0]
                             : rel_class == kCnetClassHigher ? sets[1]
                                                             : sets[2];
  unsigned k = rel_code - 1u;
  return (set[k / 8] & (0x80u >> (k % 8))) != 0;
}

// Turns the options into three bit sets, one per relation class, so that the walk tests a relation
// with a single bit lookup. The kinds bits, the all_numbered bits and the list add to each other;
// none of them removes a kind that another selected.
bool vktCnetSelection(const CnetReferOptions& o, CnetSelection* sel, CnetStatus* st) {
  std::memset(sel->sets, 0, sizeof sel->sets);
  if (o.kinds & 0x80) SetBit(sel->sets[0], kCnetCodeSynonym);
  if (o.kinds & 0x40) SetBit(sel->sets[0], kCnetCodeRelated);
  if (o.kinds & 0x20) SetBit(sel->sets[1], kCnetCodeSynonym);
  if (o.kinds & 0x10) SetBit(sel->sets[2], kCnetCodeSynonym);
  // The counter is wider than a byte on purpose: an 8-bit one could never pass 255 and the loop
  // would not end.
  for (unsigned c = kCnetCodeNumbered + 1; c <= 255; ++c) {
    if (o.all_numbered & 0x40) SetBit(sel->sets[0], c);
    if (o.all_numbered & 0x20) SetBit(sel->sets[1], c);
    if (o.all_numbered & 0x10) SetBit(sel->sets[2], c);
  }
  // A count without a list names no kind.
  if (o.list_count > 0 && o.list == nullptr) {
    vktCnetSet(st, CNET_RC_PARAM, kErrListKind);
    return false;
  }
  for (uint32_t i = 0; i < o.list_count; ++i) {
    const CnetKindEntry& e = o.list[i];
    if (e.kind < 5 || e.kind > 7) {
      vktCnetSet(st, CNET_RC_PARAM, kErrListKind);
      return false;
    }
    if (e.n < 1 || e.n > 128) {
      vktCnetSet(st, CNET_RC_PARAM, kErrListN);
      return false;
    }
    // Numbered kinds lie above kCnetCodeNumbered. An entry with kind 6 and n 3 sets code
    // kCnetCodeNumbered + 3 in the second set.
    SetBit(sel->sets[e.kind == 5 ? 0 : e.kind == 6 ? 1 : 2], e.n + kCnetCodeNumbered);
  }
  return true;
}

// The steps run in this order and stop at the first failure, so the header is read only while the
// read lock is held. Nothing is undone here on failure: callers run vktCnetCloseLive with the same
// lock state and file set whether or not this succeeded. path_errcode lets each export report its
// own code, 283 here and 608 in the expansion.
bool vktCnetOpenLive(const char* name, const char* dir, const CnetDirs& dirs,
                     const CnetOptions* opts, uint32_t path_errcode, CnetLockState* ls,
                     CnetFileSet* fs, CnetHeader* h, CnetStatus* st) {
  return vktCnetLock(kCnetLockRead, opts, name, dir, ls, st) &&
         vktCnetSetPaths(fs, dirs, name, 0, path_errcode, st) && vktCnetSetOpen(fs, "rb", st) &&
         vktCnetReadHeader(fs, h, st);
}

void vktCnetCloseLive(const char* name, const char* dir, const CnetOptions* opts,
                      CnetLockState* ls, CnetFileSet* fs, CnetStatus* st) {
  CnetStatus scratch{};
  // The first failure is the one the caller gets to see. Once st holds one, the status of closing
  // and unlocking goes to scratch; the test is repeated before the unlock because closing may have
  // failed.
  bool failed = vktCnetFailed(st);
  vktCnetSetClose(fs, failed ? &scratch : st);
  vktCnetUnlock(kCnetLockRead, opts, name, dir, ls, vktCnetFailed(st) ? &scratch : st);
}

// Ends the engine's search but leaves the CnetLookup itself to its owner. With search back at
// null, the object can be used again and the next lookup sets it up afresh. st may be null, and a
// failure it already holds is kept.
void vktCnetLookupRelease(CnetLookup* lk, CnetStatus* st) {
  if (lk == nullptr || lk->search == nullptr) return;
  ApiStatus engine{};
  VKTsearchIndex_Release(&lk->search, &engine);
  lk->search = nullptr;
  if (st != nullptr && !vktCnetFailed(st)) vktCnetSetEngine(st, &engine);
}

// Finds the numbers of the words that match and returns them sorted in hits. With a null lk a
// local lookup serves this one call and its search handle is released before returning; with a
// caller's lk the handle stays open for the next call.
bool vktCnetIndexLookup(CnetLookup* lk, const char* name, const CnetDirs& dirs,
                        CodePageKind kind, const unsigned char* word, size_t len,
                        int16_t precision, const char mask[2], std::vector<CnetHit>* hits,
                        CnetStatus* st) {
  hits->clear();
  CnetLookup local;
  bool own = lk == nullptr;
  if (own) lk = &local;
  ApiStatus engine{};
  unsigned char key[kKeyRoom];
  size_t key_len = 0;
  if (!vktCnetKeyForm(kind, word, len, key, sizeof key, &key_len, &engine)) {
    vktCnetSetEngine(st, &engine);
    return false;
  }
  size_t text_len = 0;
  // The word goes to its key form and back to text, so the index is searched with the same form
  // the walk compares against. The text is kept in lk because the search condition only points to
  // it.
  if (!TextOf(kind, key, key_len, lk->text, sizeof lk->text, &text_len, st)) return false;
  if (lk->search == nullptr) SetupLookup(lk);
  lk->cond.codepage = kind;
  lk->item.char_ptr = reinterpret_cast<const char*>(lk->text);
  lk->item.char_len = static_cast<int16_t>(text_len);
  lk->item.char_precision = precision;
  lk->item.char_mask[0] = mask[0];
  lk->item.char_mask[1] = mask[1];
  // Cleared before each search, so that the tests below see only what this search returned and
  // never a handle released by an earlier call.
  lk->result.result_handle = nullptr;
  lk->result.result_docnum = 0;
  lk->result.result_occnum = 0;
  VKTsearchIndex(&lk->search, name, dirs.a, nullptr, lk->cond, nullptr, nullptr, nullptr,
                 &lk->result, &engine);
  bool ok = engine.retcode == 0;
  ResultHandle* rh = lk->result.result_handle;
  if (ok && rh != nullptr && lk->result.result_occnum > 0) {
    size_t n = static_cast<size_t>(lk->result.result_occnum);
    Occurrence* occ = static_cast<Occurrence*>(std::calloc(n, sizeof(Occurrence)));
    if (occ == nullptr) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrHits);
      ok = false;
    } else {
      VKTsearchIndex_OpenResult(rh, nullptr, &engine);
      int got = engine.retcode == 0
                    ? VKTsearchIndex_GetResult(rh, 0, static_cast<int>(n), occ, nullptr,
                                               nullptr, &engine)
                    : -1;
      // Reaching the end of the result is not a failure, so the status is reset before it is
      // tested.
      if (engine.retcode == VKT_RC_END_OF_RESULT) engine = ApiStatus{};
      ok = got >= 0 && engine.retcode == 0;
      // The hit list's room, reserved once: a failure is a status, not an
      // exception out of the export.
      if (ok && !ReserveHits(hits, n)) {
        vktCnetSet(st, CNET_RC_MEMORY, kErrHits);
        ok = false;
      }
      ApiStatus close{};
      // Closing reports into engine only while all is well; otherwise its status goes to a
      // throwaway, so that it cannot replace the earlier error. The release of the result below
      // follows the same rule.
      VKTsearchIndex_CloseResult(rh, nullptr, ok ? &engine : &close);
      ok = ok && engine.retcode == 0;
      for (size_t i = 0; ok && i < n; ++i) {
        hits->push_back(CnetHit{static_cast<uint32_t>(occ[i].doc), occ[i].weight});
      }
      std::free(occ);
    }
  }
  // A result handle is given back even when the search or the reading failed.
  if (rh != nullptr) {
    ApiStatus rel{};
    VKTsearchIndex_ReleaseResult(rh, ok ? &engine : &rel);
    lk->result.result_handle = nullptr;
    ok = ok && engine.retcode == 0;
  }
  if (!ok) vktCnetSetEngine(st, &engine);
  if (own) vktCnetLookupRelease(lk, ok ? st : nullptr);
  // Lower ranks come first and equal ranks go by word number, which makes the walk's order
  // repeatable. Hits (rank 90, word 7), (80, 9) and (90, 3) come out as words 9, 3, 7. The order
  // matters when max_results cuts the answer.
  std::sort(hits->begin(), hits->end(), [](const CnetHit& a, const CnetHit& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.word < b.word;
  });
  return ok && !vktCnetFailed(st);
}

// Breadth-first walk from the index hits along the selected relations. A word whose text equals
// the looked-up word gets no item, and its relations count as depth 1 with parent -1; any other
// hit becomes an item of depth 0. items needs room for o.max_results entries, and parent indexes
// are relative to its start, so a caller that appends to a larger array must shift them, as the
// expansion does.
bool vktCnetWalk(CnetLookup* lk, const char* name, const CnetDirs& dirs, CnetFileSet* fs,
                 const CnetHeader& h, const unsigned char* word, size_t len, int16_t precision,
                 const char mask[2], const CnetReferOptions& o, CnetReferItem* items,
                 uint32_t* count, CnetStatus* st) {
  *count = 0;
  CnetSelection sel;
  if (!vktCnetSelection(o, &sel, st)) return false;
  CodePageKind kind = h.codepage;
  ApiStatus engine{};
  unsigned char key[kKeyRoom];
  size_t key_len = 0;
  if (!vktCnetKeyForm(kind, word, len, key, sizeof key, &key_len, &engine)) {
    vktCnetSetEngine(st, &engine);
    return false;
  }
  unsigned char base[kCnetMaxWord];
  size_t base_len = 0;
  if (!TextOf(kind, key, key_len, base, sizeof base, &base_len, st)) return false;
  if (base_len > kBaseRoom) base_len = kBaseRoom;
  std::vector<CnetHit> hits;
  if (!vktCnetIndexLookup(lk, name, dirs, kind, word, len, precision, mask, &hits, st)) {
    return false;
  }
  if (hits.empty()) {
    vktCnetSet(st, CNET_RC_NOT_FOUND, kErrNotInIndex);
    return false;
  }
  CnetBuffer visited;
  // One bit per word; the extra byte covers a remainder and keeps the size above zero. 20 words
  // need 20 / 8 + 1 = 3 bytes, and word 19 lies in byte 2.
  size_t vbytes = h.word_count / 8 + 1;
  if (!visited.Resize(vbytes)) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrVisited);
    return false;
  }
  std::memset(visited.data(), 0, vbytes);
  auto mark = [&](uint32_t w) {
    // Numbers outside the dictionary count as visited: they are never read.
    if (w >= h.word_count) return false;
    unsigned char bit = static_cast<unsigned char>(1u << (w % 8));
    if (visited.data()[w / 8] & bit) return false;
    visited.data()[w / 8] |= bit;
    return true;
  };
  WalkQueue queue;
  if (!queue.Init()) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrQueue);
    return false;
  }
  for (const CnetHit& hit : hits) {
    if (!mark(hit.word)) continue;
    // Hits enter at depth 0 without a parent or relation, and their rank takes the place of a
    // strength.
    if (!queue.Push(WalkEntry{hit.word, -1, 0, 0, 0, 0, hit.rank})) {
      vktCnetSet(st, CNET_RC_MEMORY, kErrQueueGrow);
      return false;
    }
  }
  bool found = false;
  WalkEntry e;
  while (queue.Pop(&e)) {
    unsigned char stored[kCnetMaxWord];
    CnetWordView v;
    int r = vktCnetReadWord(fs, e.word, stored, &v, st);
    if (r < 0) return false;
    // A result of 1 means the record yields no usable word: it is passed over and the walk goes
    // on, while a negative result ends it.
    if (r == 1) continue;
    if (e.depth == 0) found = true;
    unsigned char text[kCnetMaxWord];
    size_t text_len = 0;
    if (!TextOf(kind, stored, v.rec.length, text, sizeof text, &text_len, st)) return false;
    int32_t depth = e.depth;
    int32_t parent_item;
    // This is the looked-up word itself. Resetting the depth to 0 lets its relations start at
    // depth 1 wherever in the walk it turns up.
    if (text_len == base_len && std::memcmp(text, base, base_len) == 0) {
      depth = 0;
      parent_item = -1;
    } else {
      // The test comes before writing, so result_flag is set only if there is a further word to
      // report. With max_results 2 and exactly two words the flag stays 0; a third word sets it
      // and ends the walk, dropping what is still queued.
      if (*count == o.max_results) {
        st->result_flag = 1;
        if (!found) {
          vktCnetSet(st, CNET_RC_NOT_FOUND, kErrNothingFound);
          return false;
        }
        return true;
      }
      CnetReferItem& it = items[*count];
      std::memcpy(it.text, text, text_len);
      it.length = static_cast<uint16_t>(text_len);
      it.depth = e.depth;
      it.strength = e.strength;
      it.kind = vktCnetRelationKind(e.rel_class, e.rel_code);
      // A hit was not reached through a relation, so it carries an empty kind.
      if (e.depth == 0) it.kind = CnetRelationKind{};
      it.parent = e.parent_word < 0 ? -1 : e.parent_item;
      parent_item = static_cast<int32_t>(*count);
      ++*count;
    }
    // The children would lie one level deeper. With max_depth 1 the looked-up word (0 + 1) is
    // still followed and its related words (1 + 1) are not; with 0 only hits are reported. The sum
    // is formed in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(depth) + 1 > o.max_depth) continue;
    for (uint32_t i = 0; i < v.rec.relation_count; ++i) {
      const CnetRelation& rel = v.relations[i];
      // mark must stay last, since it changes the visited set. If it ran earlier, a relation
      // rejected for its kind or strength would mark the word, and a later relation that does
      // qualify could no longer reach it. Marking on entry to the queue also keeps a word from
      // being queued twice.
      if (rel.word == e.word || !sel.Selected(rel.rel_class, rel.rel_code) ||
          static_cast<int64_t>(rel.word) == e.parent_word || rel.strength < o.min_strength ||
          !mark(rel.word)) {
        continue;
      }
      if (!queue.Push(WalkEntry{rel.word, e.word, parent_item, rel.rel_class, rel.rel_code,
                                depth + 1, rel.strength})) {
        vktCnetSet(st, CNET_RC_MEMORY, kErrQueueGrow);
        return false;
      }
    }
  }
  // The index had hits, but no record of them could be used. This differs by errcode from a word
  // missing in the index (212), under the same retcode.
  if (!found) {
    vktCnetSet(st, CNET_RC_NOT_FOUND, kErrNothingFound);
    return false;
  }
  return true;
}

namespace {

// The dictionary's top words: those without a relation of class 1 and
// without a class-3 relation to a lower word number.
bool ListTop(CnetFileSet* fs, const CnetHeader& h, const CnetReferOptions& o,
             CnetReferItem* items, uint32_t* count, CnetStatus* st) {
  for (uint32_t w = 0; w < h.word_count; ++w) {
    unsigned char stored[kCnetMaxWord];
    CnetWordView v;
    int r = vktCnetReadWord(fs, w, stored, &v, st);
    if (r < 0) return false;
    if (r == 1) continue;
    bool listed = true;
    for (uint32_t i = 0; i < v.rec.relation_count && listed; ++i) {
      const CnetRelation& rel = v.relations[i];
      // Of two words that are related to each other, only the one with the lower number is listed:
      // for words 3 and 8, the relation from 8 to 3 drops 8, while the one from 3 to 8 leaves 3
      // in.
      if (rel.rel_class == kCnetClassHigher ||
          (rel.rel_class == kCnetClassRelated && rel.word < w)) {
        listed = false;
      }
    }
    if (!listed) continue;
    if (*count < o.max_results) {
      CnetReferItem& it = items[*count];
      // Only the bytes before the member unwritten are cleared; the rest of the caller's item
      // keeps its content.
      std::memset(&it, 0, offsetof(CnetReferItem, unwritten));
      std::memcpy(it.text, stored, v.rec.length);
      it.length = static_cast<uint16_t>(v.rec.length);
      it.parent = -1;
      ++*count;
    } else {
      // Here the flag counts the words that did not fit, unlike the walk, which sets it to 1. With
      // 70 top words and max_results 64 it grows by 6, and for this count the scan runs to the end
      // of the dictionary.
      st->result_flag += 1;
    }
  }
  return true;
}

}  // namespace

namespace {

// Checks the arguments, opens the dictionary and then either walks from the word or, without one,
// lists the top words. result->count is set to 0 only after the name, null and reserved checks, so
// on those failures the caller's count is unchanged.
void vktCNETreferUnguarded(void** lookup, const char* name, const char* directory,
                                        const CnetWordSpec* word,
                                        const CnetReferOptions* options, int reserved,
                                        CnetReferResult* result, CnetStatus* status) {
  vktCnetClear(status);
  CnetStatus scratch{};
  CnetStatus* st = status != nullptr ? status : &scratch;
  CnetDirs dirs;
  if (!vktCnetCheckNames(name, directory, kErrReferNames, &dirs, st)) return;
  if (result == nullptr || options == nullptr) {
    vktCnetSet(st, CNET_RC_PARAM, kErrReferNull);
    return;
  }
  if (reserved != 0 || (word != nullptr && !AllZero(word->reserved, sizeof word->reserved)) ||
      !AllZero(options->reserved1, sizeof options->reserved1) ||
      !AllZero(options->reserved2, sizeof options->reserved2)) {
    vktCnetSet(st, CNET_RC_RESERVED, kErrReferReserved);
    return;
  }
  result->count = 0;
  CnetStatus probe{};
  // The probe has its own status, so whatever it finds wrong reaches the caller as
  // CNET_RC_NO_DICTIONARY with 208.
  if (vktCnetExists(dirs, name, &probe) != 1) {
    vktCnetSet(st, CNET_RC_NO_DICTIONARY, kErrReferAbsent);
    return;
  }
  CnetFileSet* fs = new (std::nothrow) CnetFileSet;
  if (fs == nullptr) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrReferPaths);
    return;
  }
  CnetLockState ls;
  CnetHeader h{};
  if (vktCnetOpenLive(name, directory, dirs, nullptr, kErrReferPaths, &ls, fs, &h, st)) {
    if (word != nullptr) {
      ApiStatus engine{};
      unsigned char key[kKeyRoom];
      size_t key_len = 0;
      // Only a length of 1 to 64 bytes and a precision of exactly 100 are accepted.
      if (word->length == 0 || word->length > kBaseRoom || word->precision != kPrecision) {
        vktCnetSet(st, CNET_RC_PARAM, kErrWordSpec);
      } else if (h.codepage == 34 && word->length >= 43 &&
                 (!vktCnetKeyForm(h.codepage, reinterpret_cast<const unsigned char*>(word->text),
                                  word->length, key, sizeof key, &key_len, &engine) ||
                  key_len > kCnetMaxWord)) {
        vktCnetSet(st, CNET_RC_PARAM, kErrKeyTooLong);
      } else {
        CnetLookup* lk = nullptr;
        if (lookup != nullptr) {
          // Created on first use and left in the caller's holder even when the walk fails, so the
          // caller still has to release it. If there is no holder, or the allocation fails, lk is
          // null and the index lookup works with a local one.
          if (*lookup == nullptr) *lookup = new (std::nothrow) CnetLookup;
          lk = static_cast<CnetLookup*>(*lookup);
        }
        vktCnetWalk(lk, name, dirs, fs, h, reinterpret_cast<const unsigned char*>(word->text),
                    word->length, static_cast<int16_t>(word->precision), word->mask, *options,
                    result->items, &result->count, st);
      }
    } else if (options->kinds != 0 || options->list_count != 0 || options->max_depth != 0) {
      vktCnetSet(st, CNET_RC_PARAM, kErrNoWordOptions);
    } else {
      ListTop(fs, h, *options, result->items, &result->count, st);
    }
  }
  // Runs after a failed open as well, and before fs is deleted, because closing still uses the
  // file set.
  vktCnetCloseLive(name, directory, nullptr, &ls, fs, st);
  delete fs;
}

}  // namespace

extern "C" VKT_EXPORT void vktCNETrefer(void** lookup, const char* name, const char* directory,
                                        const CnetWordSpec* word,
                                        const CnetReferOptions* options, int reserved,
                                        CnetReferResult* result, CnetStatus* status) {
  CnetStatus scratch{};
  vktCnetGuard(status != nullptr ? status : &scratch, kErrReferPaths,
               [&] { vktCNETreferUnguarded(lookup, name, directory, word, options, reserved, result, status); });
}

namespace {

// A null holder or an empty one is a no-op that leaves status untouched. The engine's search must
// be released before the delete, as its handle is stored in the lookup; the holder is then
// cleared, so a second call does nothing.
int vktCNETrefer_ReleaseUnguarded(void** lookup, CnetStatus* status) {
  if (lookup == nullptr || *lookup == nullptr) return 0;
  CnetLookup* lk = static_cast<CnetLookup*>(*lookup);
  vktCnetLookupRelease(lk, status);
  delete lk;
  *lookup = nullptr;
  return 0;
}

}  // namespace

extern "C" VKT_EXPORT int vktCNETrefer_Release(void** lookup, CnetStatus* status) {
  // The guard needs a status to report into even when the caller passes none.
  CnetStatus scratch{};
  int result = 0;
  vktCnetGuard(status != nullptr ? status : &scratch, kErrReferPaths,
               [&] { result = vktCNETrefer_ReleaseUnguarded(lookup, status); });
  return result;
}
