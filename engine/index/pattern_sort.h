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
// the occurrences in order and reads a pattern only once a key. The reads
// that stay random are fetched ahead: the hash table's slot of a pattern a
// few records before it is grouped, and each group's first pattern (kept
// in group order) a few keys before the writer comes to it.
//
// Key order: markers by code, field-number keys ('D') by their 6 bytes,
// fixed keys ('F') by their 6 bytes, variable keys ('V') byte by byte over
// their stored length, shorter keys padded with zeros and a shorter key
// before a longer one that it equals so padded.
//
// The hash table tells a key of one record ('D', 'F', a 'V' of 6 bytes) by
// its record's first 8 bytes with the code masked and a marker by its kind
// and code (no byte comparison); a longer 'V' key by a hash of its bytes and
// then by its bytes, compared as the masked host-order words of its records
// ("key words": the head's first 8 bytes with the code masked, then 3 words
// a continuation with its kind and length bytes and the bytes past the key
// masked) against those of the key's first pattern.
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
  const VktPattern* key(size_t g) const { return firsts_[g]; }
  const VktKeyOccurrence* first(size_t g) const { return occ_.data() + start_[g]; }
  const VktKeyOccurrence* last(size_t g) const { return occ_.data() + start_[g + 1]; }
  // The documents of the head patterns that are no stop-word keys, in
  // buffer order: the runs of one document among them, the first
  // document and the document of the last run (both -1 when none).
  int32_t doc_runs() const { return doc_runs_; }
  int32_t first_doc() const { return first_doc_; }
  int32_t last_run_doc() const { return last_run_doc_; }
  void Release();

 private:
  struct Key {
    const VktPattern* first;  // a longer 'V': its key words are read there
    uint32_t length;          // 'V': its length in bytes; else 0
  };
  // 16 bytes: tag 0 an empty slot.
  struct Slot {
    uint64_t tag;
    uint32_t id;
    uint32_t count;  // the key's occurrences so far
  };
  // A distinct key as the sort sees it: its class in bits 62-63 of high,
  // then fixed keys their bytes; 'V' keys their first 15 bytes (zero-padded,
  // 7 in high and 8 in lows_[id]), then their length if both have at most
  // 15 bytes, else all their bytes.
  struct Ranked {
    uint64_t high;
    uint32_t id;
    uint32_t length;
  };
  // Finds or adds the key of the head p (a pattern of *records records).
  int Place(const VktPattern* p, const VktPattern* end, uint64_t* words, uint32_t* id,
            size_t* records, int errcode, ApiStatus* gsp);
  int Insert(uint64_t tag, size_t s, const VktPattern* p, uint32_t length, int errcode,
             ApiStatus* gsp);
  int Grow(int errcode, ApiStatus* gsp);
  bool SameWords(const Key& k, uint32_t length, const uint64_t* words, uint32_t n) const;
  uint64_t Word(const Key& k, uint32_t i) const;
  bool Before(const Ranked& a, const Ranked& b) const;
  Ranked Rank(uint32_t id, uint64_t* low) const;

  VktGrowArray<Key> keys_;
  VktGrowArray<Slot> slots_;  // all empty between builds once clean_
  int shift_ = 64;            // 64 - log2 of the slot count
  bool clean_ = false;
  VktGrowArray<uint32_t> ids_;    // per head pattern, buffer order
  VktGrowArray<Ranked> order_;    // the distinct keys in key order
  VktGrowArray<uint64_t> lows_;   // per key: its Ranked low word
  VktGrowArray<uint32_t> start_;  // per group its first occurrence; then the total
  // Per group its first pattern, in group order: read in one pass over the
  // sorted keys, so that the writer does not look each one up at random.
  VktGrowArray<const VktPattern*> firsts_;
  VktGrowArray<uint32_t> at_;     // per key: its count, then the next place of its occurrences
  VktGrowArray<VktKeyOccurrence> occ_;
  int32_t doc_runs_ = 0;
  int32_t first_doc_ = -1;
  int32_t last_run_doc_ = -1;
};

#endif  // VKT_ENGINE_INDEX_PATTERN_SORT_H_
