// What a search host keeps of an index from one call to the next: the
// descriptor of the index's publication file (cache_publication.h),
// the cache's views and the engine's search handle, all of one generation
// of the pair.
//
// Records are shared by the threads of the host one call at a time: a call
// takes a free record of its index (or a new one) and gives it back at its
// end, so that each record's descriptor, views and engine handle serve one
// call at a time (the locks of one descriptor are one lock). The call
// enters the pair and compares the generation with the one kept: the same generation
// reuses the views and the handle, any other one drops them and opens
// anew; a pair being changed, withdrawn or gone drops them too (and the
// descriptor, so that a file made anew is found). Every change of the pair
// (a pass, a reorganisation, a rebuild, an activation, a deactivation, a
// removal) ends with a new generation or leaves the pair marked as being
// changed, so nothing kept is read after a change. An index without a
// publication file is opened and closed within each call, as before.
//
// The record also keeps the buffers its calls read rows into
// (part_buffers.h), so that their pages stay resident between calls.
//
// The views are loose (named::MapLooseView): they hold no segment, so the
// keeper lets a withdrawn cache go and a rebuild makes new segments of the
// same names while a thread still keeps the old views; the views read the
// old bytes until the thread's next call drops them. The engine's handle
// revalidates its own parts on every search; it is released whenever the
// generation changes.
#ifndef KQ5_PROCEDURES_KEPT_INDEX_H_
#define KQ5_PROCEDURES_KEPT_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/cache_publication.h"
#include "common/shm_layout.h"
#include "procedures/part_buffers.h"
#include "vkt4base.h"

// Free records the host keeps at most; the one used least recently goes
// first.
inline constexpr size_t kKeptIndexes = 16;
inline constexpr int64_t kLiveCheckMs = 1000;

class KeptIndex {
 public:
  explicit KeptIndex(const std::string& marker) : marker_(marker) {}
  ~KeptIndex();
  KeptIndex(const KeptIndex&) = delete;
  KeptIndex& operator=(const KeptIndex&) = delete;

  const std::string& marker() const { return marker_; }
  PublicationReader& publication() { return publication_; }

  // Whether views of generation g are kept. A cache whose keeper went
  // away leaves no new generation: at most once every kLiveCheckMs the
  // kept cache's super block is looked up by its name, and views of a
  // cache that no longer exists are dropped.
  bool Holds(uint64_t g);
  // Takes the views of an open set (ns_shm_open) as loose views for
  // generation g; the set's own views and handles are given back, printing
  // nothing. False when a view cannot be made (nothing kept then).
  bool Keep(ShmSegmentSet* opened, uint64_t g);
  // The kept views, as a set without handles.
  const ShmSegmentSet& views() const { return views_; }
  // Per inode whether it is empty (the row deleted), read once for the
  // kept generation.
  const std::vector<bool>& EmptyInodes();
  // Whether any inode of the kept generation is empty.
  bool AnyEmpty() {
    EmptyInodes();
    return any_empty_;
  }
  // The engine's search handle kept for this index (null until the first
  // search).
  SearchHandle** engine() { return &engine_; }
  // The rows of the calls of this record.
  PartBuffers& buffers() { return buffers_; }

  // Unmaps the views and releases the engine's handle.
  void Drop();
  // Drop, and closes the publication file.
  void Forget();

 private:
  std::string marker_;
  PublicationReader publication_;
  bool kept_ = false;
  uint64_t generation_ = 0;
  ShmSegmentSet views_{};
  size_t lengths_[kShmSegments] = {};
  SearchHandle* engine_ = nullptr;
  int64_t checked_ms_ = 0;
  bool empty_known_ = false;
  bool any_empty_ = false;
  std::vector<bool> empty_;
  PartBuffers buffers_;
};

// A record of the index of marker_path for the caller's use alone: the
// free one given back last, else a new one.
KeptIndex* takeKeptIndex(const char* marker_path);
// Gives a taken record back for later calls (null: nothing); its buffers
// beyond kKeptBufferBytes are given back first.
void returnKeptIndex(KeptIndex* kept);

#endif  // KQ5_PROCEDURES_KEPT_INDEX_H_
