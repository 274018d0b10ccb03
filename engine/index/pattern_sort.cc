#include "engine/index/pattern_sort.h"

#include <algorithm>
#include <cstring>

#include "engine/index/index_errors.h"
#include "engine/base/status.h"

int vktLongKeyLength(const VktPattern* head) {
  int count = head->code;
  if (count < 2) return 6;
  const unsigned char* last = vktPatternBytes(head + (count - 1));
  return 6 + kVktContBytes * (count - 2) + last[1];
}

namespace {

constexpr uint64_t kClassMarker = 0;
constexpr uint64_t kClassField = 1;
constexpr uint64_t kClassFixed = 2;
constexpr uint64_t kClassVar = 3;
constexpr int kClassShift = 62;
constexpr size_t kFirstSlots = 4096;
// The longest 'V' key: 255 records.
constexpr int kMaxLongKey = 6 + kVktContBytes * 254;

inline uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return h;
}

inline uint64_t SixBytes(const unsigned char* k) {
  return (static_cast<uint64_t>(k[0]) << 40) | (static_cast<uint64_t>(k[1]) << 32) |
         (static_cast<uint64_t>(k[2]) << 24) | (static_cast<uint64_t>(k[3]) << 16) |
         (static_cast<uint64_t>(k[4]) << 8) | k[5];
}

// The bytes of a 'V' key as the long-key sort reads them: the head's 6,
// then 22 of every continuation but the last, whose length byte counts.
int GatherLongKey(const VktPattern* head, unsigned char* out) {
  int count = head->code;
  std::memcpy(out, head->key, 6);
  if (count < 2) return 6;
  int n = 6;
  for (int i = 1; i < count; ++i) {
    const unsigned char* c = vktPatternBytes(head + i);
    int len = i == count - 1 && c[1] < kVktContBytes ? c[1] : kVktContBytes;
    std::memcpy(out + n, c + 2, static_cast<size_t>(len));
    n += len;
  }
  return n;
}

uint64_t HashBytes(const unsigned char* b, int n) {
  uint64_t h = static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull;
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, b + i, 8);
    h = Mix(h ^ v) * 0x9E3779B97F4A7C15ull;
  }
  uint64_t v = 0;
  std::memcpy(&v, b + i, static_cast<size_t>(n - i));
  return Mix(h ^ v);
}

inline bool IsHead(const VktPattern* p) { return p->kind != kVktKindCont; }

inline int Records(const VktPattern* p) {
  return p->kind == kVktKindVar && p->code > 1 ? p->code : 1;
}

}  // namespace

bool VktKeyGroups::Before(const Ranked& a, const Ranked& b) const {
  if (a.order != b.order || (a.order >> kClassShift) != kClassVar) return a.order < b.order;
  const Key& ka = keys_[a.id];
  const Key& kb = keys_[b.id];
  const unsigned char* x = arena_.data() + ka.arena;
  const unsigned char* y = arena_.data() + kb.arena;
  uint32_t common = ka.length < kb.length ? ka.length : kb.length;
  int c = std::memcmp(x, y, common);
  if (c != 0) return c < 0;
  // Equal over the shorter length: the longer one's rest against the zeros
  // that pad the shorter, then the length.
  const unsigned char* rest = ka.length > kb.length ? x : y;
  uint32_t longer = ka.length > kb.length ? ka.length : kb.length;
  for (uint32_t i = common; i < longer; ++i) {
    if (rest[i] != 0) return rest == y;
  }
  return ka.length < kb.length;
}

int VktKeyGroups::Grow(int errcode, ApiStatus* gsp) {
  size_t n = slots_.size() == 0 ? kFirstSlots : slots_.size() * 2;
  VktGrowArray<Slot> old;
  // The old table is read once more to fill the new one.
  old.Swap(slots_);
  if (!slots_.Resize(n, gsp, errcode)) {
    old.Swap(slots_);
    return -1;
  }
  std::memset(slots_.data(), 0, n * sizeof(Slot));
  const size_t mask = n - 1;
  for (size_t i = 0; i < old.size(); ++i) {
    if (old[i].id == 0) continue;
    size_t s = Mix(old[i].tag) & mask;
    while (slots_[s].id != 0) s = (s + 1) & mask;
    slots_[s] = old[i];
  }
  return 0;
}

int VktKeyGroups::Find(uint64_t tag, const unsigned char* bytes, uint32_t length,
                       const VktPattern* p, uint32_t* id, int errcode, ApiStatus* gsp) {
  const bool var = (tag >> kClassShift) == kClassVar;
  size_t mask = slots_.size() - 1;
  size_t s = Mix(tag) & mask;
  for (;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.id == 0) break;
    if (slot.tag != tag) continue;
    const Key& k = keys_[slot.id - 1];
    if (!var || (k.length == length && std::memcmp(arena_.data() + k.arena, bytes, length) == 0)) {
      *id = slot.id - 1;
      return 0;
    }
  }
  // A new key.
  Key k{tag, 0, length, 0, p};
  if (var) {
    k.arena = static_cast<uint32_t>(arena_.size());
    if (!arena_.Resize(arena_.size() + length, gsp, errcode)) return -1;
    std::memcpy(arena_.data() + k.arena, bytes, length);
  }
  if (!keys_.Push(k, gsp, errcode)) return -1;
  *id = static_cast<uint32_t>(keys_.size() - 1);
  slots_[s] = Slot{tag, *id + 1};
  if (2 * keys_.size() > slots_.size() && Grow(errcode, gsp) != 0) return -1;
  return 0;
}

int VktKeyGroups::Build(const VktPattern* begin, const VktPattern* end, int errcode,
                        ApiStatus* gsp) {
  keys_.Clear();
  arena_.Clear();
  ids_.Clear();
  if (slots_.size() == 0) {
    if (Grow(errcode, gsp) != 0) return -1;
  } else {
    std::memset(slots_.data(), 0, slots_.size() * sizeof(Slot));
  }
  unsigned char bytes[kMaxLongKey];
  // 1. The key of every head pattern.
  size_t heads = 0;
  for (const VktPattern* p = begin; p < end; ++p) heads += IsHead(p) ? 1 : 0;
  if (!ids_.Resize(heads, gsp, errcode)) return -1;
  size_t h = 0;
  for (const VktPattern* p = begin; p < end; p += Records(p)) {
    uint64_t tag;
    uint32_t length = 0;
    if (p->kind == kVktKindFixed) {
      tag = kClassFixed << kClassShift | SixBytes(p->key);
    } else if (p->kind == kVktKindVar) {
      length = static_cast<uint32_t>(GatherLongKey(p, bytes));
      tag = kClassVar << kClassShift | (HashBytes(bytes, static_cast<int>(length)) >> 2);
    } else if (p->kind == kVktKindField && p->code == kVktCodeKey) {
      tag = kClassField << kClassShift | SixBytes(p->key);
    } else if (p->kind != kVktKindCont && p->code < kVktCodeKey) {
      tag = kClassMarker << kClassShift | static_cast<uint64_t>(p->code) << 8 | p->kind;
    } else {
      vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrFlushKind);
      return -1;
    }
    uint32_t id;
    if (Find(tag, bytes, length, p, &id, errcode, gsp) != 0) return -1;
    ++keys_[id].count;
    ids_[h++] = id;
  }
  // A continuation record without its head is no pattern.
  if (h != heads) {
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrFlushKind);
    return -1;
  }
  // 2. The distinct keys in key order.
  if (!order_.Resize(keys_.size(), gsp, errcode)) return -1;
  for (size_t i = 0; i < keys_.size(); ++i) {
    const Key& k = keys_[i];
    uint64_t order = k.tag;
    if ((k.tag >> kClassShift) == kClassVar) {
      // The first 62 bits of the key (zero-padded) below the class.
      unsigned char first[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      std::memcpy(first, arena_.data() + k.arena, k.length < 8 ? k.length : 8);
      uint64_t v = 0;
      for (unsigned char c : first) v = v << 8 | c;
      order = kClassVar << kClassShift | v >> 2;
    }
    order_[i] = Ranked{order, static_cast<uint32_t>(i)};
  }
  std::sort(order_.data(), order_.data() + order_.size(),
            [this](const Ranked& a, const Ranked& b) { return Before(a, b); });
  // 3. Each occurrence at its group's place, in buffer order.
  if (!start_.Resize(order_.size() + 1, gsp, errcode) || !at_.Resize(keys_.size(), gsp, errcode) ||
      !occ_.Resize(heads, gsp, errcode)) {
    return -1;
  }
  uint32_t sum = 0;
  for (size_t g = 0; g < order_.size(); ++g) {
    start_[g] = sum;
    at_[order_[g].id] = sum;
    sum += keys_[order_[g].id].count;
  }
  start_[order_.size()] = sum;
  h = 0;
  for (const VktPattern* p = begin; p < end; p += Records(p)) {
    occ_[at_[ids_[h++]]++] = VktKeyOccurrence{p->docno, p->pos, p->flag};
  }
  return 0;
}

void VktKeyGroups::Release() {
  keys_.Release();
  slots_.Release();
  arena_.Release();
  ids_.Release();
  order_.Release();
  start_.Release();
  at_.Release();
  occ_.Release();
}
