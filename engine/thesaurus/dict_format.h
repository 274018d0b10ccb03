// The four dictionary files of a thesaurus dictionary, byte by byte.
// Every integer is big-endian; records are packed.
//
// Word-record file (.wdf): an 80-byte CnetHeader, then one 20-byte
// CnetWordRecord per word (word w at 80 + 20*w).
//
//   CnetHeader                          CnetWordRecord
//   0   4  magic "CNET"                 0   u32 offset of the block in .wdv
//   4   u32 version 256 (0 also read)   4   u32 text length 1..128
//   8   u32 word count                  8   u32 relation count r
//   12  u32 group count                 12  u32 group count g
//   16  u32 deleted words               16  u8  flags, 0x80 deleted
//   20  u32 deleted groups              17  3   zero
//   24  u32 most groups of a word
//   28  u32 most relations of a word
//   32  u32 most members of a group
//   36  u32 most relations of a group
//   40  u8  code page (CodePageKind)
//   41  39  zero
//
// Word-data file (.wdv): per word a block of its key-form text padded with
// zeros to a multiple of 4, g u32 group numbers, r CnetRelation:
//   0 u32 target word, 4 u8 class, 5 u8 code, 6 u8 strength 1..100, 7 zero.
// Example: 5 text bytes, 2 groups, 3 relations: 8 + 8 + 24 = 40 bytes.
//
// Group-record file (.grf, no header): one 20-byte CnetGroupRecord per group
// (group n at 20*n):
//   0 u32 offset in .grv, 4 u32 length 8*(m+r), 8 u32 members m,
//   12 u32 relations r, 16 u8 head class, 17 u8 head code,
//   18 u8 flags 0x80 deleted, 19 zero.
// Group-data file (.grv): per group m + r CnetGroupEntry, members first:
//   0 u32 word, 4 u8 strength, 5 zero, 6 u8 class (255 member),
//   7 u8 code (0 member).  (Not the field order of CnetRelation.)
//
// Relation codes (class, code): (3,1) synonym, (3,2) related, (1,1) higher
// than, (2,1) lower than, (3|1|2, n+127) their numbered forms n = 1..128,
// (255,0) member, (0,0) no block head.
#ifndef VKT_ENGINE_THESAURUS_DICT_FORMAT_H_
#define VKT_ENGINE_THESAURUS_DICT_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "vkt4base.h"

// On-disk constants: never change.
inline constexpr char kCnetMagic[4] = {'C', 'N', 'E', 'T'};
inline constexpr uint32_t kCnetVersion = 256;
inline constexpr uint32_t kCnetVersionOld = 0;
inline constexpr size_t kCnetHeaderSize = 80;
inline constexpr size_t kCnetWordRecordSize = 20;
inline constexpr size_t kCnetRelationSize = 8;
inline constexpr size_t kCnetGroupRecordSize = 20;
inline constexpr size_t kCnetGroupEntrySize = 8;
inline constexpr uint8_t kCnetDeleted = 0x80;
inline constexpr size_t kCnetMaxWord = 128;

inline constexpr uint8_t kCnetClassHigher = 1;
inline constexpr uint8_t kCnetClassLower = 2;
inline constexpr uint8_t kCnetClassRelated = 3;
inline constexpr uint8_t kCnetClassMember = 255;
inline constexpr uint8_t kCnetClassNone = 0;
inline constexpr uint8_t kCnetCodeSynonym = 1;
inline constexpr uint8_t kCnetCodeRelated = 2;
inline constexpr uint8_t kCnetCodeNumbered = 127;  // code = n + 127, n 1..128

struct CnetHeader {
  char magic[4];
  uint32_t version;
  uint32_t word_count;
  uint32_t group_count;
  uint32_t deleted_words;
  uint32_t deleted_groups;
  uint32_t max_word_groups;
  uint32_t max_word_relations;
  uint32_t max_group_members;
  uint32_t max_group_relations;
  uint8_t codepage;
};

struct CnetWordRecord {
  uint32_t offset;
  uint32_t length;
  uint32_t relation_count;
  uint32_t group_count;
  uint8_t flags;
};

struct CnetRelation {
  uint32_t word;
  uint8_t rel_class;
  uint8_t rel_code;
  uint8_t strength;
};

struct CnetGroupRecord {
  uint32_t offset;
  uint32_t length;
  uint32_t member_count;
  uint32_t relation_count;
  uint8_t head_class;
  uint8_t head_code;
  uint8_t flags;
};

struct CnetGroupEntry {
  uint32_t word;
  uint8_t strength;
  uint8_t rel_class;
  uint8_t rel_code;
};

// Codecs: Encode writes exactly the record's size into out; Decode reads it.
void vktCnetEncodeHeader(const CnetHeader& h, unsigned char* out);
void vktCnetDecodeHeader(const unsigned char* in, CnetHeader* h);
void vktCnetEncodeWordRecord(const CnetWordRecord& w, unsigned char* out);
void vktCnetDecodeWordRecord(const unsigned char* in, CnetWordRecord* w);
void vktCnetEncodeRelation(const CnetRelation& r, unsigned char* out);
void vktCnetDecodeRelation(const unsigned char* in, CnetRelation* r);
void vktCnetEncodeGroupRecord(const CnetGroupRecord& g, unsigned char* out);
void vktCnetDecodeGroupRecord(const unsigned char* in, CnetGroupRecord* g);
void vktCnetEncodeGroupEntry(const CnetGroupEntry& e, unsigned char* out);
void vktCnetDecodeGroupEntry(const unsigned char* in, CnetGroupEntry* e);

// The text length rounded up to 4, and the length of a word's data block.
inline size_t vktCnetPadded(size_t len) { return (len + 3) & ~static_cast<size_t>(3); }
inline size_t vktCnetWordBlockSize(size_t len, size_t groups, size_t relations) {
  return vktCnetPadded(len) + 4 * groups + kCnetRelationSize * relations;
}

// A relation code from its two bytes, read with the engine's unit-byte
// accessors: class first, code second.
void vktCnetCodeOf(const uint8_t unit[2], uint8_t* rel_class, uint8_t* rel_code);
// Verification's rule: class 0, 1, 2, 3 or 255, code below 3 or 128 up.
bool vktCnetCodeValid(uint8_t rel_class, uint8_t rel_code);
// The kind of a relation code (kind 0 outside the table).
CnetRelationKind vktCnetRelationKind(uint8_t rel_class, uint8_t rel_code);

#endif  // VKT_ENGINE_THESAURUS_DICT_FORMAT_H_
