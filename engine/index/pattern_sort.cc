#include "engine/index/pattern_sort.h"

#include <algorithm>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/status.h"
#include "engine/index/index_errors.h"

int vktLongKeyLength(const VktPattern* head) {
  int count = head->code;
  if (count < 2) return 6;
  const unsigned char* last = vktPatternBytes(head + (count - 1));
  return 6 + kVktContBytes * (count - 2) + last[1];
}

namespace {

using vkt::LoadBE64;
using vkt::LoadHost64;
using vkt::StoreHost64;

constexpr uint64_t kClassMarker = 0;
constexpr uint64_t kClassField = 1;
constexpr uint64_t kClassFixed = 2;
constexpr uint64_t kClassVar = 3;
constexpr int kClassShift = 62;
constexpr size_t kFirstSlots = 4096;
constexpr int kFirstShift = 64 - 12;
constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
// How many records ahead of the one grouped the hash table's slot is fetched.
constexpr long kSlotAhead = 12;
// The key words of the longest 'V' key: 255 records.
constexpr uint32_t kMaxWords = 1 + 3 * 254;
// A 'V' key of at most this many bytes is ordered by its Ranked prefix and
// length alone.
constexpr uint32_t kRankedBytes = 15;

// Host-order masks: the first n bytes of a word (n = 0..8), bytes 2-7, and
// byte 7 whole, its top bit or bit 6. The tag of a key of one record is its
// first 8 bytes with byte 7 cleared (a marker's: its kind and code, bit 6 of
// byte 7 set); a hashed tag has the top bit of byte 7 set, so none meet.
struct Masks {
  uint64_t first[9];
  uint64_t from2;
  uint64_t byte7;
  uint64_t byte7_top;
  uint64_t kind_code;  // bytes 0 and 7
  uint64_t byte7_marker;
  // The 3 words of a continuation holding its last n key bytes (n = 0..22):
  // bytes 2 to n + 1 kept.
  uint64_t tail[kVktContBytes + 1][3];
};
Masks MakeMasks() {
  Masks m;
  unsigned char b[8];
  for (int n = 0; n <= 8; ++n) {
    std::memset(b, 0, 8);
    std::memset(b, 0xFF, static_cast<size_t>(n));
    m.first[n] = LoadHost64(b);
  }
  m.from2 = ~m.first[2];
  m.byte7 = ~m.first[7];
  std::memset(b, 0, 8);
  b[7] = 0x80;
  m.byte7_top = LoadHost64(b);
  b[7] = 0x40;
  m.byte7_marker = LoadHost64(b);
  m.kind_code = m.first[1] | m.byte7;
  for (int n = 0; n <= kVktContBytes; ++n) {
    const int stop = n == 0 ? 0 : n + 2;
    for (int i = 0; i < 3; ++i) {
      const int keep = stop - 8 * i;
      m.tail[n][i] = m.first[keep < 0 ? 0 : keep > 8 ? 8 : keep];
    }
    m.tail[n][0] &= m.from2;
  }
  return m;
}
const Masks kMasks = MakeMasks();

inline uint64_t SixBytes(const unsigned char* k) {
  return (static_cast<uint64_t>(k[0]) << 40) | (static_cast<uint64_t>(k[1]) << 32) |
         (static_cast<uint64_t>(k[2]) << 24) | (static_cast<uint64_t>(k[3]) << 16) |
         (static_cast<uint64_t>(k[4]) << 8) | k[5];
}

// A host-order word as the number its bytes spell in memory order.
inline uint64_t MemoryOrder(uint64_t w) {
  unsigned char b[8];
  StoreHost64(b, w);
  return LoadBE64(b);
}

inline uint32_t KeyWords(uint32_t length) {
  return length <= 6 ? 1 : 1 + 3 * ((length - 6 + kVktContBytes - 1) / kVktContBytes);
}

// The key words of the 'V' head p of count (2..255) records, all within the
// buffer, and its length as the sort reads it: 6, 22 for every
// continuation but the last, whose length byte counts (22 at most). The
// number of key words (KeyWords of the length), or 0 if a record of it is
// no continuation.
uint32_t LongKeyWords(const VktPattern* p, uint32_t count, uint64_t* words, uint32_t* length) {
  words[0] = LoadHost64(vktPatternBytes(p)) & kMasks.first[7];
  const unsigned char* last = vktPatternBytes(p + (count - 1));
  if (last[0] != kVktKindCont) return 0;
  const uint32_t tail = last[1] < kVktContBytes ? last[1] : kVktContBytes;
  *length = 6 + kVktContBytes * (count - 2) + tail;
  uint64_t* w = words + 1;
  for (uint32_t i = 1; i + 1 < count; ++i, w += 3) {
    const unsigned char* c = vktPatternBytes(p + i);
    if (c[0] != kVktKindCont) return 0;
    w[0] = LoadHost64(c) & kMasks.from2;
    w[1] = LoadHost64(c + 8);
    w[2] = LoadHost64(c + 16);
  }
  // The last one (no key bytes if its length is 0: the words are then
  // past the key).
  const uint64_t* m = kMasks.tail[tail];
  w[0] = LoadHost64(last) & m[0];
  w[1] = LoadHost64(last + 8) & m[1];
  w[2] = LoadHost64(last + 16) & m[2];
  return 1 + 3 * (tail == 0 ? count - 2 : count - 1);
}

// Key word i of the 'V' head p of a key of length bytes (more than 6), as
// LongKeyWords makes it; 0 past the key.
uint64_t KeyWordAt(const VktPattern* p, uint32_t length, uint32_t i) {
  if (i == 0) return LoadHost64(vktPatternBytes(p)) & kMasks.first[7];
  const uint32_t conts = (length - 6 + kVktContBytes - 1) / kVktContBytes;
  const uint32_t j = (i - 1) / 3 + 1;
  const uint32_t r = (i - 1) % 3;
  if (j > conts) return 0;
  const uint64_t w = LoadHost64(vktPatternBytes(p + j) + 8 * r);
  if (j < conts) return r == 0 ? w & kMasks.from2 : w;
  return w & kMasks.tail[length - 6 - kVktContBytes * (conts - 1)][r];
}

// The tag of a longer 'V' key: a hash of its length and key words, the top
// bit of byte 7 set. Keys of 4 words (up to 28 bytes, most words) take two
// products of word pairs.
inline uint64_t HashTag(uint64_t h) { return (h & ~kMasks.byte7) | kMasks.byte7_top; }

inline uint64_t HashFour(uint32_t length, uint64_t w0, uint64_t w1, uint64_t w2, uint64_t w3) {
  uint64_t h = (w0 + 0x8CB92BA72F3D8DD7ull) * (w1 + 0xC2B2AE3D27D4EB4Full) ^
               (w2 + 0x165667B19E3779F9ull) * (w3 + 0x27D4EB2F165667C5ull) ^ length;
  return HashTag(h ^ h >> 31);
}

inline uint64_t HashWords(uint32_t length, const uint64_t* w, uint32_t n) {
  if (n == 4) return HashFour(length, w[0], w[1], w[2], w[3]);
  uint64_t h = length * kMul;
  for (uint32_t i = 0; i < n; ++i) {
    h = (h ^ w[i]) * kMul;
    h ^= h >> 32;
  }
  return HashTag(h);
}

// A marker's tag: its kind and code (below 41), bit 6 of byte 7 set.
inline uint64_t MarkerTag(const VktPattern* p) {
  return (LoadHost64(vktPatternBytes(p)) & kMasks.kind_code) | kMasks.byte7_marker;
}

inline size_t Records(const VktPattern* p) {
  return p->kind == kVktKindVar && p->code > 1 ? p->code : 1;
}

}  // namespace

uint64_t VktKeyGroups::Word(const Key& k, uint32_t i) const {
  if (k.length > 6) return KeyWordAt(k.first, k.length, i);
  return i == 0 ? LoadHost64(vktPatternBytes(k.first)) & kMasks.first[7] : 0;
}

bool VktKeyGroups::SameWords(const Key& k, uint32_t length, const uint64_t* words,
                             uint32_t n) const {
  if (k.length != length) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (KeyWordAt(k.first, length, i) != words[i]) return false;
  }
  return true;
}

VktKeyGroups::Ranked VktKeyGroups::Rank(uint32_t id, uint64_t* low) const {
  const Key& k = keys_[id];
  const VktPattern* p = k.first;
  Ranked r{0, id, k.length};
  *low = 0;
  if (p->kind == kVktKindFixed) {
    r.high = kClassFixed << kClassShift | SixBytes(p->key);
  } else if (p->kind == kVktKindVar) {
    // The first 15 bytes, zero-padded: the head's 6 and 9 of the first
    // continuation (its key words are zero past the key).
    unsigned char b[16] = {0};
    std::memcpy(b, p->key, 6);
    if (k.length > 6) {
      unsigned char c[24];
      for (uint32_t i = 0; i < 3; ++i) StoreHost64(c + 8 * i, KeyWordAt(p, k.length, 1 + i));
      std::memcpy(b + 6, c + 2, 9);
    }
    r.high = kClassVar << kClassShift | LoadBE64(b) >> 8;
    *low = LoadBE64(b + 7);
  } else if (p->kind == kVktKindField && p->code == kVktCodeKey) {
    r.high = kClassField << kClassShift | SixBytes(p->key);
  } else {
    r.high = kClassMarker << kClassShift | static_cast<uint64_t>(p->code) << 8 | p->kind;
  }
  return r;
}

bool VktKeyGroups::Before(const Ranked& a, const Ranked& b) const {
  if (a.high != b.high) return a.high < b.high;
  const uint64_t la = lows_[a.id];
  const uint64_t lb = lows_[b.id];
  if (la != lb) return la < lb;
  if (a.length <= kRankedBytes && b.length <= kRankedBytes) return a.length < b.length;
  // 'V' keys equal over 15 bytes, one longer: all their key words in memory
  // order (the same places hold the same filler bytes, the bytes past a key
  // are zero as the padding is), then the length.
  const Key& ka = keys_[a.id];
  const Key& kb = keys_[b.id];
  const uint32_t na = KeyWords(ka.length);
  const uint32_t nb = KeyWords(kb.length);
  const uint32_t n = na > nb ? na : nb;
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t x = Word(ka, i);
    const uint64_t y = Word(kb, i);
    if (x != y) return MemoryOrder(x) < MemoryOrder(y);
  }
  return ka.length < kb.length;
}

int VktKeyGroups::Grow(int errcode, ApiStatus* gsp) {
  size_t n = slots_.size() == 0 ? kFirstSlots : slots_.size() * 2;
  int shift = slots_.size() == 0 ? kFirstShift : shift_ - 1;
  VktGrowArray<Slot> old;
  // The old table is read once more to fill the new one.
  old.Swap(slots_);
  if (!slots_.Resize(n, gsp, errcode)) {
    old.Swap(slots_);
    return -1;
  }
  std::memset(slots_.data(), 0, n * sizeof(Slot));
  shift_ = shift;
  const size_t mask = n - 1;
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i].tag == 0) continue;
    size_t s = (old[i].tag * kMul) >> shift;
    while (slots_[s].tag != 0) s = (s + 1) & mask;
    slots_[s] = old[i];
  }
  return 0;
}

int VktKeyGroups::Insert(uint64_t tag, size_t s, const VktPattern* p, uint32_t length,
                         int errcode, ApiStatus* gsp) {
  if (!keys_.Push(Key{p, length}, gsp, errcode)) return -1;
  slots_[s] = Slot{tag, static_cast<uint32_t>(keys_.size() - 1), 1};
  if (2 * keys_.size() > slots_.size() && Grow(errcode, gsp) != 0) return -1;
  return 0;
}

int VktKeyGroups::Place(const VktPattern* p, const VktPattern* end, uint64_t* words,
                        uint32_t* id, size_t* records, int errcode, ApiStatus* gsp) {
  const unsigned char kind = p->kind;
  const unsigned char code = p->code;
  uint64_t tag;
  uint32_t length = 0;
  uint32_t nwords = 0;
  *records = 1;
  if (kind == kVktKindFixed || (kind == kVktKindField && code == kVktCodeKey)) {
    tag = LoadHost64(vktPatternBytes(p)) & kMasks.first[7];
  } else if (kind == kVktKindVar) {
    length = 6;
    if (code > 1) {
      *records = code;
      nwords = code <= end - p ? LongKeyWords(p, code, words, &length) : 0;
      if (nwords == 0) {
        vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrFlushKind);
        return -1;
      }
      // 6 bytes (a last continuation of length 0): a key of one record.
      if (nwords == 1) nwords = 0;
    }
    tag = nwords > 0 ? HashWords(length, words, nwords)
                     : LoadHost64(vktPatternBytes(p)) & kMasks.first[7];
  } else if (kind != kVktKindCont && code < kVktCodeKey) {
    tag = MarkerTag(p);
  } else {
    // A continuation record without its head, or no pattern.
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrFlushKind);
    return -1;
  }
  const size_t mask = slots_.size() - 1;
  for (size_t s = (tag * kMul) >> shift_;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.tag == tag) {
      if (nwords == 0 || SameWords(keys_[slot.id], length, words, nwords)) {
        ++slot.count;
        *id = slot.id;
        return 0;
      }
    } else if (slot.tag == 0) {
      if (Insert(tag, s, p, length, errcode, gsp) != 0) return -1;
      *id = static_cast<uint32_t>(keys_.size() - 1);
      return 0;
    }
  }
}

int VktKeyGroups::Build(const VktPattern* begin, const VktPattern* end, int errcode,
                        ApiStatus* gsp) {
  keys_.Clear();
  if (slots_.size() == 0) {
    if (Grow(errcode, gsp) != 0) return -1;
  } else if (!clean_) {
    std::memset(slots_.data(), 0, slots_.size() * sizeof(Slot));
  }
  clean_ = false;
  // 1. The key of every head pattern.
  if (!ids_.Resize(static_cast<size_t>(end - begin), gsp, errcode)) return -1;
  uint32_t* id = ids_.data();
  uint64_t words[kMaxWords];
  const uint64_t keep = kMasks.first[7];
  const Slot* slots = slots_.data();
  size_t mask = slots_.size() - 1;
  int shift = shift_;
  // The key at slot s (found there, or added there when the slot is empty):
  // its count or a new key, its id for the pattern; the table's place and
  // size are read again after an addition, which may grow it.
  auto take = [&](size_t s, uint64_t tag, const VktPattern* p, uint32_t length) {
    if (slots[s].tag != 0) {
      ++slots_[s].count;
      *id++ = slots[s].id;
      return 0;
    }
    if (Insert(tag, s, p, length, errcode, gsp) != 0) return -1;
    *id++ = static_cast<uint32_t>(keys_.size() - 1);
    slots = slots_.data();
    mask = slots_.size() - 1;
    shift = shift_;
    return 0;
  };
  for (const VktPattern* p = begin; p < end;) {
    // The table (of megabytes for a full buffer) is read at random: the slot
    // of the record some places ahead is fetched now, as if it were a key of
    // one record (most are; for the others the fetch is wasted).
    if (end - p > kSlotAhead) {
      const uint64_t ahead = LoadHost64(vktPatternBytes(p + kSlotAhead)) & keep;
      __builtin_prefetch(slots + ((ahead * kMul) >> shift));
    }
    // Most patterns: a key of one record ('F', a 'V' of 6 bytes, a marker),
    // found or added by its tag.
    const unsigned char kind = p->kind;
    const unsigned char code = p->code;
    uint64_t tag = 0;
    if (kind == kVktKindFixed || (kind == kVktKindVar && code <= 1)) {
      tag = LoadHost64(vktPatternBytes(p)) & keep;
    } else if (code < kVktCodeKey && kind != kVktKindVar && kind != kVktKindCont) {
      tag = MarkerTag(p);
    }
    if (tag != 0) {
      size_t s = (tag * kMul) >> shift;
      while (slots[s].tag != tag && slots[s].tag != 0) s = (s + 1) & mask;
      if (take(s, tag, p, kind == kVktKindVar ? 6 : 0) != 0) return -1;
      ++p;
      continue;
    } else if (kind == kVktKindVar && code == 2 && end - p >= 2) {
      // A 'V' key of 7 to 28 bytes (a head and one continuation: most
      // words), its words and tag as LongKeyWords and HashWords make them.
      const unsigned char* c = vktPatternBytes(p + 1);
      const unsigned char tail = c[1];
      if (c[0] == kVktKindCont && tail >= 1 && tail <= kVktContBytes) {
        const uint64_t* m = kMasks.tail[tail];
        const uint64_t w0 = LoadHost64(vktPatternBytes(p)) & keep;
        const uint64_t w1 = LoadHost64(c) & m[0];
        const uint64_t w2 = LoadHost64(c + 8) & m[1];
        const uint64_t w3 = LoadHost64(c + 16) & m[2];
        const uint32_t length = 6 + tail;
        tag = HashFour(length, w0, w1, w2, w3);
        size_t s = (tag * kMul) >> shift;
        for (; slots[s].tag != 0; s = (s + 1) & mask) {
          if (slots[s].tag != tag) continue;
          // Against the key's first pattern: of this length, a head and one
          // continuation with as many bytes in it.
          const Key& k = keys_[slots[s].id];
          if (k.length != length) continue;
          const unsigned char* f = vktPatternBytes(k.first);
          if ((LoadHost64(f) & keep) == w0 && (LoadHost64(f + 24) & m[0]) == w1 &&
              (LoadHost64(f + 32) & m[1]) == w2 && (LoadHost64(f + 40) & m[2]) == w3) {
            break;
          }
        }
        if (take(s, tag, p, length) != 0) return -1;
        p += 2;
        continue;
      }
    }
    // The other patterns (and any pattern that is no key).
    size_t records;
    if (Place(p, end, words, id++, &records, errcode, gsp) != 0) return -1;
    p += records;
    // The table may have grown.
    slots = slots_.data();
    mask = slots_.size() - 1;
    shift = shift_;
  }
  const size_t h = static_cast<size_t>(id - ids_.data());
  // The counts out of the table (into at_), which is left empty for the
  // next build.
  if (!at_.Resize(keys_.size(), gsp, errcode)) return -1;
  for (size_t s = 0; s < slots_.size(); ++s) {
    Slot& slot = slots_[s];
    if (slot.tag == 0) continue;
    at_[slot.id] = slot.count;
    slot.tag = 0;
  }
  clean_ = true;
  // 2. The distinct keys in key order.
  if (!order_.Resize(keys_.size(), gsp, errcode) || !lows_.Resize(keys_.size(), gsp, errcode)) {
    return -1;
  }
  for (size_t i = 0; i < keys_.size(); ++i) order_[i] = Rank(static_cast<uint32_t>(i), &lows_[i]);
  std::sort(order_.data(), order_.data() + order_.size(),
            [this](const Ranked& a, const Ranked& b) { return Before(a, b); });
  // 3. Each occurrence at its group's place, in buffer order.
  if (!start_.Resize(order_.size() + 1, gsp, errcode) || !occ_.Resize(h, gsp, errcode) ||
      !firsts_.Resize(order_.size(), gsp, errcode)) {
    return -1;
  }
  uint32_t sum = 0;
  for (size_t g = 0; g < order_.size(); ++g) {
    const uint32_t key = order_[g].id;
    start_[g] = sum;
    firsts_[g] = keys_[key].first;
    const uint32_t count = at_[key];
    at_[key] = sum;
    sum += count;
  }
  start_[order_.size()] = sum;
  id = ids_.data();
  // Document numbers are never negative: the first head that is no
  // stop-word key starts a run.
  int32_t runs = 0;
  int32_t first = -1;
  int32_t prev = -1;
  for (const VktPattern* p = begin; p < end; p += Records(p)) {
    const int32_t doc = p->docno;
    const unsigned char flag = p->flag;
    occ_[at_[*id++]++] = VktKeyOccurrence{doc, p->pos, flag};
    if (flag != kVktPostStopWord && doc != prev) {
      if (runs == 0) first = doc;
      ++runs;
      prev = doc;
    }
  }
  doc_runs_ = runs;
  first_doc_ = first;
  last_run_doc_ = prev;
  return 0;
}

void VktKeyGroups::Release() {
  keys_.Release();
  slots_.Release();
  shift_ = 64;
  clean_ = false;
  ids_.Release();
  order_.Release();
  lows_.Release();
  start_.Release();
  firsts_.Release();
  at_.Release();
  occ_.Release();
}
