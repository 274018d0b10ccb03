// The owner of one open cache: a ShmSegmentSet (shm_layout.h) that an
// opener of shm_segments.h fills (ns_shm_open, ns_shm_wopen, shm_create).
// Its views and handles are given back (shm_release) when the owner goes,
// on every way out of the scope that holds it, or earlier by release();
// the keeper holds the segments themselves. The set starts zeroed, and a
// set that was never opened, or whose opening failed half way, is given
// back as far as it was opened.
//
//   OpenCache cache;
//   if (ns_shm_wopen(marker_path, cache.get()) != 1) return kFailed;
//   shmSuper(cache.get())->state_flags |= kStateChanging;
#ifndef KQ5_COMMON_OPEN_CACHE_H_
#define KQ5_COMMON_OPEN_CACHE_H_

#include "common/shm_layout.h"
#include "common/shm_segments.h"

class OpenCache {
 public:
  OpenCache() : set_{} {}
  ~OpenCache() { release(); }
  OpenCache(const OpenCache&) = delete;
  OpenCache& operator=(const OpenCache&) = delete;

  ShmSegmentSet* get() { return &set_; }
  const ShmSegmentSet* get() const { return &set_; }
  ShmSegmentSet* operator->() { return &set_; }
  const ShmSegmentSet* operator->() const { return &set_; }

  // Gives back the views and handles now; the set is zeroed again.
  void release() {
    shm_release(&set_);
    set_ = ShmSegmentSet{};
  }

 private:
  ShmSegmentSet set_;
};

#endif  // KQ5_COMMON_OPEN_CACHE_H_
