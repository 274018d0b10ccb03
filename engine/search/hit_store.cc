#include "engine/search/hit_store.h"

#include <cstdlib>
#include <mutex>
#include <new>

struct VktHitStore {
  std::mutex lock;
  int holders = 1;
  bool attached = true;  // the handle still holds it
  Occurrence* spare = nullptr;
  int32_t spare_capacity = 0;
};

VktHitStore* vktHitStoreNew() { return new (std::nothrow) VktHitStore; }

void vktHitStoreHold(VktHitStore* store) {
  std::lock_guard<std::mutex> g(store->lock);
  ++store->holders;
}

void vktHitStoreDrop(VktHitStore* store) {
  if (store == nullptr) return;
  bool last;
  {
    std::lock_guard<std::mutex> g(store->lock);
    last = --store->holders == 0;
  }
  if (!last) return;
  std::free(store->spare);
  delete store;
}

void vktHitStoreDetach(VktHitStore* store) {
  if (store == nullptr) return;
  Occurrence* spare;
  {
    std::lock_guard<std::mutex> g(store->lock);
    store->attached = false;
    spare = store->spare;
    store->spare = nullptr;
    store->spare_capacity = 0;
  }
  std::free(spare);
  vktHitStoreDrop(store);
}

Occurrence* vktHitStoreTake(VktHitStore* store, int32_t* capacity) {
  std::lock_guard<std::mutex> g(store->lock);
  Occurrence* hits = store->spare;
  *capacity = hits != nullptr ? store->spare_capacity : 0;
  store->spare = nullptr;
  store->spare_capacity = 0;
  return hits;
}

void vktHitStoreGive(VktHitStore* store, Occurrence* hits, int32_t capacity) {
  if (hits == nullptr) return;
  {
    std::lock_guard<std::mutex> g(store->lock);
    if (store->attached && store->spare == nullptr && capacity > 0 &&
        capacity <= kVktHitStoreKeepMax) {
      store->spare = hits;
      store->spare_capacity = capacity;
      return;
    }
  }
  std::free(hits);
}
