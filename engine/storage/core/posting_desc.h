// PostingDesc: the 24-byte in-memory record that says where the postings of
// one key live. It is the posting descriptor of the posting streams, the
// record reference of the record store (RecordRef: its first three fields)
// and the root descriptor of a position B-tree (S_Root): one record, one set
// of field names.
//
// In a KeyEntry on disk (big-endian) the fields lie at: byte 8 kind, byte 9
// length_high, bytes 10-11 offset_high, 12-15 offset_low, 16-19 length,
// 20-23 last_doc, 24-27 doc_count.
#ifndef VKT_ENGINE_STORAGE_CORE_POSTING_DESC_H_
#define VKT_ENGINE_STORAGE_CORE_POSTING_DESC_H_

#include <cstdint>

#include "engine/storage/part_format.h"

struct PostingDesc {
  // Sequential list: bits 0-31 of the byte offset in the postings file.
  // Record (and B-tree root): the record's block number; -1 = no record.
  int32_t offset_low = -1;
  // Sequential list: bits 32-47 of the file offset. Record: the offset of
  // its slot within the block.
  uint16_t offset_high = 0;
  uint8_t kind = kVktStoreSequential;  // storage kind (kVktStore*)
  // Bytes of posting data (bits 0-31); for a record its length.
  uint32_t length = 0;
  uint32_t doc_count = 0;
  // The last (largest) document number, -1 when none.
  int32_t last_doc = -1;
  // Bits 32-39 of the length of a sequential list.
  uint8_t length_high = 0;

  // The 48-bit file offset and 40-bit length of a sequential list.
  int64_t file_offset() const {
    return (static_cast<int64_t>(offset_high) << 32) | static_cast<uint32_t>(offset_low);
  }
  void set_file_offset(int64_t off) {
    offset_low = static_cast<int32_t>(static_cast<uint32_t>(off));
    offset_high = static_cast<uint16_t>(off >> 32);
  }
  int64_t list_length() const { return (static_cast<int64_t>(length_high) << 32) | length; }
  void set_list_length(int64_t len) {
    length = static_cast<uint32_t>(len);
    length_high = static_cast<uint8_t>(len >> 32);
  }
};
static_assert(sizeof(PostingDesc) == 24, "the descriptor is a 24-byte record");

using RecordRef = PostingDesc;
using S_Root = PostingDesc;

#endif  // VKT_ENGINE_STORAGE_CORE_POSTING_DESC_H_
