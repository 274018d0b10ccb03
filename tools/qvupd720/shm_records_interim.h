// Interim copy of the cache records (ShmSuperBlock, ShmInode) until the
// cache layout of common/ is on this branch; replaced by
// "common/shm_layout.h" then.
#ifndef KQ5_TOOLS_QVUPD720_SHM_RECORDS_INTERIM_H_
#define KQ5_TOOLS_QVUPD720_SHM_RECORDS_INTERIM_H_

#include <cstddef>
#include <cstdint>

// Fixes the byte layout of the cache's super block and inode records, together with the codes,
// slots and dimensions that go with them. The structs are meant to be used directly as the stored
// bytes, so host byte order, field offsets and total sizes are all checked at compile time. The
// array dimensions feed the offsets: changing one moves every later field and stops the build at
// the asserts. Unlike the old layouts, which are read by offset, these records rely on natural
// alignment, with reserved bytes where padding would otherwise appear.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the cache segments are little-endian in host order");

inline constexpr uint32_t SHM_REVISION = 72003;

// Kind codes, and their order in ShmSegmentSet (S, I, a, b, c, d, e, Z).
inline constexpr int kShmKindSuper = 'S';
inline constexpr int kShmKindInodes = 'I';
// n runs from 0 to kShmDataAreas - 1, which gives 'a' to 'e'.
inline constexpr int kShmKindData = 'a';  // data area n: 'a' + n
inline constexpr int kShmKindTemp = 'Z';
inline constexpr int kShmSegments = 8;
inline constexpr int kShmSlotSuper = 0;
inline constexpr int kShmSlotInodes = 1;
inline constexpr int kShmSlotData = 2;  // data area n: slot 2 + n
// Directly behind the data slots: 2 + 5 = 7, the last of the eight.
inline constexpr int kShmSlotTemp = 7;
inline constexpr int kShmDataAreas = 5;
// Has to agree with the slot constants above: data area 2 is in slot 2 + 2 = 4, which holds 'c',
// the same as 'a' + 2.
inline constexpr int kShmKindOfSlot[kShmSegments] = {'S', 'I', 'a', 'b', 'c', 'd', 'e', 'Z'};

inline constexpr int kShmColumns = 25;      // cached columns, the key included
inline constexpr int kShmItemColumns = 20;  // numeric columns
// The old layouts have 31 bytes here, so an old entry fits, but the entries lie at different
// distances and must be copied one by one.
inline constexpr size_t kShmColNameSize = 256;
// Smaller than the 255 bytes of both old layouts, so an old entry cannot be copied over at its
// full width.
inline constexpr size_t kShmTypeDeclSize = 129;
inline constexpr size_t kShmItemNameSize = 151;
inline constexpr size_t kShmSelectSize = 1024;

// state_flags bits.
inline constexpr uint16_t kStateOrdered = 0x01;       // load ordered by an ORDER BY text
// The bits can be combined, 0x01 and 0x02 giving 0x03, so test them with a mask and not by
// equality. Bit 0x08 has no name here.
inline constexpr uint16_t kStateOrderNumber = 0x02;   // hits ordered by order_number
inline constexpr uint16_t kStateReported = 0x04;      // reported only
inline constexpr uint16_t kStateReorg = 0x10;         // reorganisation running
inline constexpr uint16_t kStateIncremental = 0x20;   // incremental pass running
inline constexpr uint16_t kStateChanging = 0x40;      // cache and index being changed

inline constexpr uint8_t kShmEmptyByte = 0xFF;
inline constexpr char kShmQuote = '\'';

// The fields follow one another without hidden padding, so each offset is the sum of the sizes
// before it. A new or resized field changes the stored format.
struct ShmSuperBlock {
  uint32_t revision;
  int32_t create_time;
  int16_t key_unique;
  int16_t key_position;
  int16_t key_sqltype;
  char select_text[kShmSelectSize];
  char col_name[kShmColumns][kShmColNameSize];
  char col_typedecl[kShmColumns][kShmTypeDeclSize];
  // Fills the odd offset 10663, so that the 16-bit array behind it starts at 10664.
  uint8_t reserved1;
  int16_t col_sqltype[kShmColumns];
  int16_t codepage_kind;
  int16_t db_ccsid;
  // Ten bytes wide, as in both old layouts.
  char lmtflags[10];
  char item_col_name[kShmItemColumns][kShmItemNameSize];
  uint16_t state_flags;
  // Brings the offset from 13750 to 13752, a multiple of four, for the 32-bit fields that follow.
  uint8_t reserved2[2];
  uint32_t inode_area_size;
  uint32_t inode_count;
  uint16_t inode_grow_pct;
  uint16_t cur_data_area;
  // Kept for the current area only, while the sizes and freed bytes below have an entry for each
  // area.
  uint32_t cur_data_used;
  uint32_t data_area_size[kShmDataAreas];
  uint32_t data_area_freed[kShmDataAreas];
  uint16_t data_grow_pct;
  uint16_t max_data_areas;
  uint32_t new_data_area_size;
  uint32_t memory_budget;
};
// The last field ends at 13816 + 4 = 13820, a multiple of four, so there is no tail padding.
static_assert(sizeof(ShmSuperBlock) == 13820, "ShmSuperBlock is 13820 bytes");
static_assert(offsetof(ShmSuperBlock, revision) == 0, "revision");
static_assert(offsetof(ShmSuperBlock, create_time) == 4, "create_time");
static_assert(offsetof(ShmSuperBlock, key_unique) == 8, "key_unique");
static_assert(offsetof(ShmSuperBlock, key_position) == 10, "key_position");
static_assert(offsetof(ShmSuperBlock, key_sqltype) == 12, "key_sqltype");
static_assert(offsetof(ShmSuperBlock, select_text) == 14, "select_text");
static_assert(offsetof(ShmSuperBlock, col_name) == 1038, "col_name");
// 1038 + 25 * 256 = 7438.
static_assert(offsetof(ShmSuperBlock, col_typedecl) == 7438, "col_typedecl");
static_assert(offsetof(ShmSuperBlock, reserved1) == 10663, "the unlisted byte");
static_assert(offsetof(ShmSuperBlock, col_sqltype) == 10664, "col_sqltype");
static_assert(offsetof(ShmSuperBlock, codepage_kind) == 10714, "codepage_kind");
static_assert(offsetof(ShmSuperBlock, db_ccsid) == 10716, "db_ccsid");
static_assert(offsetof(ShmSuperBlock, lmtflags) == 10718, "lmtflags");
static_assert(offsetof(ShmSuperBlock, item_col_name) == 10728, "item_col_name");
// 10728 + 20 * 151 = 13748.
static_assert(offsetof(ShmSuperBlock, state_flags) == 13748, "state_flags");
static_assert(offsetof(ShmSuperBlock, reserved2) == 13750, "reserved");
static_assert(offsetof(ShmSuperBlock, inode_area_size) == 13752, "inode_area_size");
static_assert(offsetof(ShmSuperBlock, inode_count) == 13756, "inode_count");
static_assert(offsetof(ShmSuperBlock, inode_grow_pct) == 13760, "inode_grow_pct");
static_assert(offsetof(ShmSuperBlock, cur_data_area) == 13762, "cur_data_area");
static_assert(offsetof(ShmSuperBlock, cur_data_used) == 13764, "cur_data_used");
static_assert(offsetof(ShmSuperBlock, data_area_size) == 13768, "data_area_size");
static_assert(offsetof(ShmSuperBlock, data_area_freed) == 13788, "data_area_freed");
static_assert(offsetof(ShmSuperBlock, data_grow_pct) == 13808, "data_grow_pct");
static_assert(offsetof(ShmSuperBlock, max_data_areas) == 13810, "max_data_areas");
static_assert(offsetof(ShmSuperBlock, new_data_area_size) == 13812, "new_data_area_size");
static_assert(offsetof(ShmSuperBlock, memory_budget) == 13816, "memory_budget");

// Compared with the 56-byte inode of release 7.1.x, this one adds the data area and the order
// number, so the offset alone no longer tells where a row's values are.
struct ShmInode {
  uint16_t data_area;
  uint8_t reserved1[2];
  int32_t order_number;
  uint32_t data_offset;
  // 16 bits wide, so one value can take at most 65535 bytes.
  uint16_t value_size[kShmColumns];
  // Fills 62 to 64; an array of inodes then has no gaps, and record n starts at n * 64.
  uint8_t reserved2[2];
};
static_assert(sizeof(ShmInode) == 64, "ShmInode is 64 bytes");
static_assert(offsetof(ShmInode, data_area) == 0, "data_area");
static_assert(offsetof(ShmInode, order_number) == 4, "order_number");
static_assert(offsetof(ShmInode, data_offset) == 8, "data_offset");
static_assert(offsetof(ShmInode, value_size) == 12, "value_size");
static_assert(offsetof(ShmInode, reserved2) == 62, "reserved");

inline constexpr uint32_t kShmSuperSize = sizeof(ShmSuperBlock);
// A product with a 32-bit inode count is computed in 32 bits and wraps from 67108864 inodes on;
// widen it first where counts may get that large.
inline constexpr uint32_t kShmInodeSize = sizeof(ShmInode);

#endif  // KQ5_TOOLS_QVUPD720_SHM_RECORDS_INTERIM_H_
