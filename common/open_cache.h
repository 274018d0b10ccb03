// The owner of one open cache: a ShmSegmentSet (shm_layout.h) that an
// opener of shm_segments.h fills (ns_shm_open, ns_shm_wopen, shm_create).
// Its views and handles are given back when the owner goes, on every way
// out of the scope that holds it, or earlier by release(); the keeper
// holds the segments themselves. The set starts zeroed, and a set that was
// never opened, or whose opening failed half way, is given back as far as
// it was opened.
//
//   OpenCache cache;
//   if (ns_shm_wopen(marker_path, cache.get()) != 1) return kFailed;
//   shmSuper(cache.get())->state_flags |= kStateChanging;
//
// Two ways of giving an owned set back: quietly (shm_release), or
// announced, as a search call closes the cache it opened: the views
// unmapped (shm_close), then each handle closed with its "Removed Shared
// Memory Segment" line (shm_closeHandles). An announced set is given back
// only once open() has handed it to an opener, whether the opening
// succeeded or not, so that a call that never opened its cache prints
// nothing.
//
// A set may instead hold views another owner keeps (borrow): they are
// forgotten, not unmapped, when the set is released.
#ifndef KQ5_COMMON_OPEN_CACHE_H_
#define KQ5_COMMON_OPEN_CACHE_H_

#include "common/shm_layout.h"
#include "common/shm_segments.h"

class OpenCache {
 public:
  enum class Release { kQuiet, kAnnounced };

  OpenCache() : set_{} {}
  explicit OpenCache(Release how) : set_{}, how_(how) {}
  ~OpenCache() { release(); }
  OpenCache(const OpenCache&) = delete;
  OpenCache& operator=(const OpenCache&) = delete;

  ShmSegmentSet* get() { return &set_; }
  const ShmSegmentSet* get() const { return &set_; }
  ShmSegmentSet* operator->() { return &set_; }
  const ShmSegmentSet* operator->() const { return &set_; }

  // The set for an opener to fill; it is the owner's to give back from
  // now on (what it held before is given back first).
  ShmSegmentSet* open() {
    release();
    opened_ = true;
    return &set_;
  }

  // Holds `views`, kept by another owner, in place of the set's own, which
  // were never opened or were handed over already (the set holds nothing
  // then): nothing is given back, now or when the set is released.
  void borrow(const ShmSegmentSet& views) {
    set_ = views;
    opened_ = false;
    borrowed_ = true;
  }
  bool borrowed() const { return borrowed_; }

  // Gives back the views and handles now (borrowed views are forgotten);
  // the set is zeroed again.
  void release() {
    if (!borrowed_) {
      if (how_ == Release::kQuiet) {
        shm_release(&set_);
      } else if (opened_) {
        shm_close(&set_);
        shm_closeHandles(&set_);
      }
    }
    set_ = ShmSegmentSet{};
    opened_ = false;
    borrowed_ = false;
  }

 private:
  ShmSegmentSet set_;
  Release how_ = Release::kQuiet;
  bool opened_ = false;
  bool borrowed_ = false;
};

#endif  // KQ5_COMMON_OPEN_CACHE_H_
