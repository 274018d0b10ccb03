/*
 * Lets successive calls reuse an index's mapped views and engine handle while the generation stays
 * the same. A call takes a record with takeKeptIndex, asks Holds, fills the record through Keep
 * when the answer is no, and hands it back with returnKeptIndex. The mutex guards just the list of
 * free records: a taken record is off that list, so its fields are used without a lock.
 */
#include "procedures/kept_index.h"

#include <time.h>

#include <cstring>
#include <mutex>
#include <new>

#include "common/shm_segments.h"
#include "platform/named/named.h"

namespace {

// Monotonic time, so setting the system clock neither stretches nor shortens the interval between
// two live checks.
int64_t nowMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

KeptIndex::~KeptIndex() { Forget(); }

bool KeptIndex::Holds(uint64_t g) {
  if (!kept_ || generation_ != g) return false;
  int64_t now = nowMs();
  // With the last check at 5000 ms, a call at 5999 is answered from the record alone, while one at
  // 6000 looks the super block up again.
  if (now - checked_ms_ < kLiveCheckMs) return true;
  checked_ms_ = now;
  if (Xshm_exists(marker_.c_str(), kShmKindSuper) == 1) return true;
  Drop();
  return false;
}

bool KeptIndex::Keep(ShmSegmentSet* opened, uint64_t g) {
  Drop();
  bool ok = true;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    if (opened->handle[slot] == nullptr) continue;
    void* view = nullptr;
    size_t length = 0;
    if (ok && named::MapLooseView(opened->handle[slot], &view, &length) == named::kOk) {
      views_.view[slot] = view;
      views_.mapped[slot] = length;
      lengths_[slot] = length;
    } else {
      ok = false;
    }
  }
  // Runs after a failed mapping too, so the set gives up these slots whatever Keep returns. It has
  // to follow the loop above, which maps from the handles closed here.
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    if (opened->view[slot] != nullptr) named::UnmapView(opened->view[slot]);
    named::CloseHandle(opened->handle[slot]);
    opened->view[slot] = nullptr;
    opened->handle[slot] = nullptr;
    opened->mapped[slot] = 0;
  }
  if (!ok) {
    Drop();
    return false;
  }
  kept_ = true;
  generation_ = g;
  checked_ms_ = nowMs();
  return true;
}

const std::vector<bool>& KeptIndex::EmptyInodes() {
  if (!empty_known_) {
    empty_.clear();
    any_empty_ = false;
    const ShmSuperBlock* sb = shmSuper(&views_);
    uint32_t n = sb == nullptr ? 0 : sb->inode_count;
    empty_.assign(n, false);
    for (uint32_t i = 0; i < n; ++i) {
      const ShmInode* inode = shmInode(&views_, i);
      // An inode that cannot be reached counts as empty, the same as one whose row was deleted.
      empty_[i] = inode == nullptr || shmInodeEmpty(*inode);
      if (empty_[i]) any_empty_ = true;
    }
    empty_known_ = true;
  }
  return empty_;
}

void KeptIndex::Drop() {
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    if (views_.view[slot] != nullptr) named::UnmapLooseView(views_.view[slot], lengths_[slot]);
    views_.view[slot] = nullptr;
    views_.mapped[slot] = 0;
    lengths_[slot] = 0;
  }
  if (engine_ != nullptr) {
    ApiStatus status;
    std::memset(&status, 0, sizeof status);
    VKTsearchIndex_Release(&engine_, &status);
    engine_ = nullptr;
  }
  kept_ = false;
  empty_known_ = false;
  any_empty_ = false;
  empty_.clear();
}

void KeptIndex::Forget() {
  Drop();
  publication_.Close();
}

namespace {

// The free records, most recently given back first. Never destroyed: a
// process that ends lets the system take back views and handles, and no
// engine state is touched after the engine's own has gone.
struct FreeRecords {
  std::mutex mutex;
  std::vector<KeptIndex*> records;
};

FreeRecords& freeRecords() {
  static FreeRecords* records = new FreeRecords;
  return *records;
}

}  // namespace

KeptIndex* takeKeptIndex(const char* marker_path) {
  std::string key(marker_path == nullptr ? "" : marker_path);
  FreeRecords& f = freeRecords();
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    for (size_t i = 0; i < f.records.size(); ++i) {
      if (f.records[i]->marker() != key) continue;
      KeptIndex* k = f.records[i];
      f.records.erase(f.records.begin() + static_cast<std::ptrdiff_t>(i));
      return k;
    }
  }
  return new (std::nothrow) KeptIndex(key);
}

void returnKeptIndex(KeptIndex* kept) {
  if (kept == nullptr) return;
  kept->buffers().Trim();
  KeptIndex* gone = nullptr;
  FreeRecords& f = freeRecords();
  {
    std::lock_guard<std::mutex> lock(f.mutex);
    f.records.insert(f.records.begin(), kept);
    // Insertion at the front keeps the longest unused record at the back. A 17th free record
    // therefore pushes that one out, and it is deleted after the lock is released, so other
    // threads do not wait while its views are unmapped.
    if (f.records.size() > kKeptIndexes) {
      gone = f.records.back();
      f.records.pop_back();
    }
  }
  delete gone;
}
