// VktHitStore: the hit array a kept search handle reuses from search to
// search.
//
// A memory result's hits lie in one array that the result handle owns
// until it is released. Allocated fresh for every search, a large array
// costs its mapping, the first touch of every page and its unmapping each
// time. A kept handle holds a store instead: releasing a result made by
// one of the handle's searches hands its array back to the store (the
// spare), and the handle's next search of a memory result writes into the
// spare, grown only when the document estimate asks for more. A result
// stays valid until it is released, whatever the handle does meanwhile:
// the store lives as long as the handle or a result of it holds it, and a
// result released after its handle frees its array.
//
// The store keeps one spare, of at most kVktHitStoreKeepMax entries (a
// larger array is freed on release), and in the same way one spare result
// record (the result handle's own record, 2 KB that a fresh allocation
// would take from the allocator's slower path on every search). Releasing
// may happen on another thread than the handle's searches: the spare is
// taken and given under the store's lock.
#ifndef VKT_ENGINE_SEARCH_HIT_STORE_H_
#define VKT_ENGINE_SEARCH_HIT_STORE_H_

#include <cstdint>

#include "vkt4base.h"

inline constexpr int32_t kVktHitStoreKeepMax = 1 << 22;  // entries (64 MB)

struct VktHitStore;

// A new store held once (null when there is no memory: searches then
// allocate as before).
VktHitStore* vktHitStoreNew();
// Adds a holder.
void vktHitStoreHold(VktHitStore* store);
// Drops a holder; the last frees the store and its spare. Null is accepted.
void vktHitStoreDrop(VktHitStore* store);
// The handle lets go of its store: the spare is freed and the arrays
// released later are not kept; then its hold is dropped.
void vktHitStoreDetach(VktHitStore* store);

// Takes the spare (null when there is none), its capacity in *capacity.
Occurrence* vktHitStoreTake(VktHitStore* store, int32_t* capacity);
// Gives an array back: kept as the spare while the handle holds the store
// and none is kept, else freed. Null is accepted.
void vktHitStoreGive(VktHitStore* store, Occurrence* hits, int32_t capacity);

// The same for a result record (malloc'ed, of one size): the spare taken
// (null when there is none), or one given back (kept, else freed).
void* vktHitStoreTakeRecord(VktHitStore* store);
void vktHitStoreGiveRecord(VktHitStore* store, void* record);

#endif  // VKT_ENGINE_SEARCH_HIT_STORE_H_
