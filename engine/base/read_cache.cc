#include "engine/base/read_cache.h"

#include <cstdlib>
#include <cstring>

namespace {

// One kept block: its file and number, the hash chain, and its place in
// the use order (newest at the head). Every entry has room for a whole
// block, so that the entry of a block that goes serves the next one.
struct Entry {
  uint32_t file;
  int32_t length;
  int64_t block;
  Entry* chain;
  Entry* newer;
  Entry* older;
  unsigned char data[kVktReadBlock];
};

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

void Trim(VktReadCache* c, int64_t keep) {
  while (c->count > keep) {
    Entry* e = c->oldest;
    Remove(c, e);
    std::free(e);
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
  Trim(cache, 0);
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
    if (e->file == file) {
      Remove(cache, e);
      std::free(e);
    }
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
  Entry* e;
  if (cache->count >= cache->budget_blocks) {
    e = cache->oldest;
    Remove(cache, e);
  } else {
    e = static_cast<Entry*>(std::malloc(sizeof(Entry)));
    if (e == nullptr) return;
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

unsigned char* vktReadCacheScratch(VktReadCache* cache, int64_t bytes) {
  if (bytes > cache->scratch_size) {
    auto* grown = static_cast<unsigned char*>(std::realloc(cache->scratch, static_cast<size_t>(bytes)));
    if (grown == nullptr) return nullptr;
    cache->scratch = grown;
    cache->scratch_size = bytes;
  }
  return cache->scratch;
}
