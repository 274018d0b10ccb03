// The 16-byte Occurrence as it lies in result files and overflow files:
// host byte order, no padding.
//
//   offset size field
//   0      4    doc (int32)
//   4      4    pos (int32)
//   8      2    len (uint16)
//   10     1    weight
//   11     1    word_rule
//   12     2    term (uint16)
//   14     2    extra (uint16)
//
// A type-4 result file starts with a 128-byte header (host order):
//   0 int32 -1; 4 int32 documents; 8 int32 entries; 12 flags (0x80
//   documents ascending, 0x40 entries are 4-byte document numbers); 13-127 0.
#ifndef VKT_ENGINE_SEARCH_OCCURRENCE_H_
#define VKT_ENGINE_SEARCH_OCCURRENCE_H_

#include <cstdint>

#include "os/byte_order.h"
#include "vkt4base.h"

inline constexpr int kVktOccBytes = 16;
inline constexpr int kVktResultHeaderBytes = 128;
inline constexpr int32_t kVktResultHeaderTag = -1;
inline constexpr uint8_t kVktResultFlagAscending = 0x80;
inline constexpr uint8_t kVktResultFlagDocNumbers = 0x40;

// The end of a hit stream and the largest document number a hit may carry.
inline constexpr int32_t kVktDocEnd = 0x7FFFFFFF;

inline void vktEncodeOccurrence(const Occurrence& o, unsigned char* p) {
  vkt::StoreHost32(p, static_cast<uint32_t>(o.doc));
  vkt::StoreHost32(p + 4, static_cast<uint32_t>(o.pos));
  vkt::StoreHost16(p + 8, o.len);
  p[10] = o.weight;
  p[11] = o.word_rule;
  vkt::StoreHost16(p + 12, o.term);
  vkt::StoreHost16(p + 14, o.extra);
}

inline void vktDecodeOccurrence(const unsigned char* p, Occurrence* o) {
  o->doc = static_cast<int32_t>(vkt::LoadHost32(p));
  o->pos = static_cast<int32_t>(vkt::LoadHost32(p + 4));
  o->len = vkt::LoadHost16(p + 8);
  o->weight = p[10];
  o->word_rule = p[11];
  o->term = vkt::LoadHost16(p + 12);
  o->extra = vkt::LoadHost16(p + 14);
}

// Orders hits by document, then position, then length.
inline int vktCompareOccurrences(const Occurrence& a, const Occurrence& b) {
  if (a.doc != b.doc) return a.doc < b.doc ? -1 : 1;
  if (a.pos != b.pos) return a.pos < b.pos ? -1 : 1;
  if (a.len != b.len) return a.len < b.len ? -1 : 1;
  return 0;
}

#endif  // VKT_ENGINE_SEARCH_OCCURRENCE_H_
