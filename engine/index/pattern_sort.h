// Sorting the patterns of a flush into the key order of a section.
#ifndef VKT_ENGINE_INDEX_PATTERN_SORT_H_
#define VKT_ENGINE_INDEX_PATTERN_SORT_H_

#include <cstddef>
#include <cstdint>

#include "engine/base/grow_array.h"
#include "engine/index/pattern.h"
#include "vkt4base.h"

// The patterns of a flush grouped by key, the groups in the section's key
// order and each group's occurrences in buffer order (equal keys keep
// document and position order), reached without touching a pattern twice at
// random: the patterns of a full buffer (megabytes) are read in two
// sequential passes and never through a sorted pointer array. One
// sequential pass gives every head pattern the number of its key in a hash
// table of the distinct keys; the distinct keys (far fewer than patterns)
// are sorted; a second sequential pass lays each occurrence (document,
// position, posting flag) out at its group's place. The writer then walks
// the occurrences in order and reads a pattern only once a key.
//
// Key order: markers by code, field-number keys ('D') by their 6 bytes,
// fixed keys ('F') by their 6 bytes, variable keys ('V') byte by byte over
// their stored length, shorter keys padded with zeros and a shorter key
// before a longer one that it equals so padded.
struct VktKeyOccurrence {
  int32_t docno;
  int32_t pos;
  unsigned char flag;
};

class VktKeyGroups {
 public:
  // Groups the patterns of [begin, end) (whole patterns: heads with their
  // continuation records). 0, or -1 with 17/20 (a pattern of no known kind)
  // or 11/errcode (work memory).
  int Build(const VktPattern* begin, const VktPattern* end, int errcode, ApiStatus* gsp);
  size_t groups() const { return order_.size(); }
  // The first pattern of group g: its kind, code and key.
  const VktPattern* key(size_t g) const { return keys_[order_[g].id].first; }
  const VktKeyOccurrence* first(size_t g) const { return occ_.data() + start_[g]; }
  const VktKeyOccurrence* last(size_t g) const { return occ_.data() + start_[g + 1]; }
  void Release();

 private:
  struct Key {
    uint64_t tag;  // class in bits 62-63; fixed keys: their bytes; 'V': length and hash
    uint32_t arena;  // 'V': where its bytes start in arena_
    uint32_t length;
    uint32_t count;
    const VktPattern* first;
  };
  struct Slot {
    uint64_t tag;
    uint32_t id;  // key number + 1; 0 an empty slot
  };
  // A distinct key as the sort sees it: fixed keys by their tag; 'V' keys
  // by their class and first bytes (zero-padded), then by all their bytes.
  struct Ranked {
    uint64_t order;
    uint32_t id;
  };
  int Find(uint64_t tag, const unsigned char* bytes, uint32_t length, const VktPattern* p,
           uint32_t* id, int errcode, ApiStatus* gsp);
  int Grow(int errcode, ApiStatus* gsp);
  bool Before(const Ranked& a, const Ranked& b) const;

  VktGrowArray<Key> keys_;
  VktGrowArray<Slot> slots_;
  VktGrowArray<unsigned char> arena_;
  VktGrowArray<uint32_t> ids_;    // per head pattern, buffer order
  VktGrowArray<Ranked> order_;    // the distinct keys in key order
  VktGrowArray<uint32_t> start_;  // per group its first occurrence; then the total
  VktGrowArray<uint32_t> at_;     // per key: the next place of its occurrences
  VktGrowArray<VktKeyOccurrence> occ_;
};

#endif  // VKT_ENGINE_INDEX_PATTERN_SORT_H_
