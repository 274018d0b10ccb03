#include "engine/base/read_cache.h"

#include <cstdlib>
#include <cstring>

// One kept block: its file and number, the hash chain, its place in the
// use order (newest at the head) and its pins. Every entry has room for a
// whole block, so that the entry of a block that goes serves the next one.
// An entry that left the cache while pinned (file 0) waits for its last
// unpin.
struct VktReadPin {
  uint32_t file;
  int32_t length;
  int64_t block;
  VktReadPin* chain;
  VktReadPin* newer;
  VktReadPin* older;
  int32_t pins;
  unsigned char data[kVktReadBlock + kVktReadBlockSlack];
};

namespace {

using Entry = VktReadPin;

inline uint64_t Hash(uint32_t file, int64_t block) {
  uint64_t h = (static_cast<uint64_t>(file) << 40) ^ static_cast<uint64_t>(block);
  h *= 0x9E3779B97F4A7C15ULL;
  return h ^ (h >> 29);
}

}  // namespace

struct VktReadCache {
  int64_t budget_blocks;
  int64_t count;
  uint32_t next_file;
  Entry** buckets;
  uint64_t mask;  // buckets - 1 (a power of two)
  Entry* newest;
  Entry* oldest;
  unsigned char* scratch;
  int64_t scratch_size;
};

namespace {

Entry** Slot(VktReadCache* c, uint32_t file, int64_t block) {
  Entry** p = &c->buckets[Hash(file, block) & c->mask];
  while (*p != nullptr && ((*p)->file != file || (*p)->block != block)) p = &(*p)->chain;
  return p;
}

void Unlink(VktReadCache* c, Entry* e) {
  (e->newer != nullptr ? e->newer->older : c->newest) = e->older;
  (e->older != nullptr ? e->older->newer : c->oldest) = e->newer;
  e->newer = e->older = nullptr;
}

void LinkNewest(VktReadCache* c, Entry* e) {
  e->newer = nullptr;
  e->older = c->newest;
  (c->newest != nullptr ? c->newest->newer : c->oldest) = e;
  c->newest = e;
}

// Takes e out of its chain and the use order; the caller frees or reuses it.
void Remove(VktReadCache* c, Entry* e) {
  Entry** p = Slot(c, e->file, e->block);
  *p = e->chain;
  Unlink(c, e);
  --c->count;
}

// Doubles the buckets when the entries outnumber them (a failure keeps the
// longer chains).
void Grow(VktReadCache* c) {
  if (static_cast<uint64_t>(c->count) <= c->mask + 1) return;
  const uint64_t n = 2 * (c->mask + 1);
  auto** b = static_cast<Entry**>(std::calloc(n, sizeof(Entry*)));
  if (b == nullptr) return;
  for (uint64_t i = 0; i <= c->mask; ++i) {
    for (Entry* e = c->buckets[i]; e != nullptr;) {
      Entry* next = e->chain;
      Entry** head = &b[Hash(e->file, e->block) & (n - 1)];
      e->chain = *head;
      *head = e;
      e = next;
    }
  }
  std::free(c->buckets);
  c->buckets = b;
  c->mask = n - 1;
}

int64_t BlocksOf(int64_t budget) { return budget / kVktReadBlock > 0 ? budget / kVktReadBlock : 1; }

// Takes e out of the cache and frees it; a pinned entry is left to its
// last unpin.
void Discard(VktReadCache* c, Entry* e) {
  Remove(c, e);
  if (e->pins > 0) {
    e->file = 0;
  } else {
    std::free(e);
  }
}

// The entry used longest ago that is not pinned; null when all are.
Entry* OldestUnpinned(VktReadCache* c) {
  Entry* e = c->oldest;
  while (e != nullptr && e->pins > 0) e = e->newer;
  return e;
}

// Lets blocks go, oldest first, until keep are held; pinned blocks stay.
void Trim(VktReadCache* c, int64_t keep) {
  while (c->count > keep) {
    Entry* e = OldestUnpinned(c);
    if (e == nullptr) return;
    Discard(c, e);
  }
}

}  // namespace

VktReadCache* vktNewReadCache(int64_t budget) {
  auto* c = static_cast<VktReadCache*>(std::calloc(1, sizeof(VktReadCache)));
  if (c == nullptr) return nullptr;
  constexpr uint64_t kFirstBuckets = 64;
  c->buckets = static_cast<Entry**>(std::calloc(kFirstBuckets, sizeof(Entry*)));
  if (c->buckets == nullptr) {
    std::free(c);
    return nullptr;
  }
  c->mask = kFirstBuckets - 1;
  c->budget_blocks = BlocksOf(budget);
  return c;
}

void vktFreeReadCache(VktReadCache* cache) {
  if (cache == nullptr) return;
  while (cache->oldest != nullptr) Discard(cache, cache->oldest);
  std::free(cache->scratch);
  std::free(cache->buckets);
  std::free(cache);
}

void vktReadCacheSetBudget(VktReadCache* cache, int64_t budget) {
  cache->budget_blocks = BlocksOf(budget);
  Trim(cache, cache->budget_blocks);
}

int64_t vktReadCacheHeld(const VktReadCache* cache) {
  int64_t bytes = 0;
  for (const Entry* e = cache->newest; e != nullptr; e = e->older) bytes += e->length;
  return bytes;
}

uint32_t vktReadCacheAddFile(VktReadCache* cache) {
  if (++cache->next_file == 0) ++cache->next_file;
  return cache->next_file;
}

void vktReadCacheDropFile(VktReadCache* cache, uint32_t file) {
  for (Entry* e = cache->oldest; e != nullptr;) {
    Entry* newer = e->newer;
    if (e->file == file) Discard(cache, e);
    e = newer;
  }
}

const unsigned char* vktReadCacheFind(VktReadCache* cache, uint32_t file, int64_t block,
                                      int32_t* length) {
  Entry* e = *Slot(cache, file, block);
  if (e == nullptr) return nullptr;
  if (cache->newest != e) {
    Unlink(cache, e);
    LinkNewest(cache, e);
  }
  *length = e->length;
  return e->data;
}

void vktReadCachePut(VktReadCache* cache, uint32_t file, int64_t block, const unsigned char* data,
                     int32_t length) {
  if (length <= 0 || length > kVktReadBlock) return;
  Entry* e = cache->count >= cache->budget_blocks ? OldestUnpinned(cache) : nullptr;
  if (e != nullptr) {
    Remove(cache, e);
  } else {
    e = static_cast<Entry*>(std::malloc(sizeof(Entry)));
    if (e == nullptr) return;
    e->pins = 0;
    std::memset(e->data + kVktReadBlock, 0, kVktReadBlockSlack);
  }
  e->file = file;
  e->block = block;
  e->length = length;
  std::memcpy(e->data, data, static_cast<size_t>(length));
  Entry** p = Slot(cache, file, block);
  e->chain = *p;
  *p = e;
  LinkNewest(cache, e);
  ++cache->count;
  Grow(cache);
}

const unsigned char* vktReadCachePin(VktReadCache* cache, uint32_t file, int64_t block,
                                     int32_t* length, VktReadPin** pin) {
  const unsigned char* d = vktReadCacheFind(cache, file, block, length);
  if (d == nullptr) return nullptr;
  *pin = cache->newest;  // vktReadCacheFind made it the newest
  ++(*pin)->pins;
  return d;
}

void vktReadCacheUnpin(VktReadPin* pin) {
  if (pin == nullptr) return;
  if (--pin->pins == 0 && pin->file == 0) std::free(pin);
}

unsigned char* vktReadCacheScratch(VktReadCache* cache, int64_t bytes) {
  if (bytes > cache->scratch_size) {
    auto* grown = static_cast<unsigned char*>(std::realloc(cache->scratch, static_cast<size_t>(bytes)));
    if (grown == nullptr) return nullptr;
    cache->scratch = grown;
    cache->scratch_size = bytes;
  }
  return cache->scratch;
}
