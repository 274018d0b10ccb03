/*
 * Keeps one spare hit array and one spare result record for reuse in a store with a holder count,
 * all guarded by one mutex. Taking a spare empties its slot and makes the caller its owner; giving
 * it back fills the slot if that is free and the handle is still attached, else frees the memory.
 * Detaching empties both slots and drops the handle's hold, and the last drop deletes the store.
 */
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
  void* spare_record = nullptr;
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
    // Decided under the lock but acted on after the guard's scope, since a mutex must not be
    // destroyed while it is locked.
    last = --store->holders == 0;
  }
  if (!last) return;
  std::free(store->spare);
  std::free(store->spare_record);
  delete store;
}

void vktHitStoreDetach(VktHitStore* store) {
  if (store == nullptr) return;
  Occurrence* spare;
  void* record;
  {
    std::lock_guard<std::mutex> g(store->lock);
    // Cleared under the same lock that empties the slots, so an array given back afterwards is
    // freed and cannot refill them.
    store->attached = false;
    spare = store->spare;
    store->spare = nullptr;
    store->spare_capacity = 0;
    record = store->spare_record;
    store->spare_record = nullptr;
  }
  std::free(spare);
  std::free(record);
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

void* vktHitStoreTakeRecord(VktHitStore* store) {
  std::lock_guard<std::mutex> g(store->lock);
  void* record = store->spare_record;
  store->spare_record = nullptr;
  return record;
}

void vktHitStoreGiveRecord(VktHitStore* store, void* record) {
  if (record == nullptr) return;
  {
    std::lock_guard<std::mutex> g(store->lock);
    if (store->attached && store->spare_record == nullptr) {
      store->spare_record = record;
      return;
    }
  }
  std::free(record);
}
