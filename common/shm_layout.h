// The cache of one text index: named shared-memory segments that hold, for
// every row of the indexed table, the key column and the cached columns.
// The administration program creates and fills them, the keeper holds
// them, the search procedures read them, the migration tool rewrites them.
//
// All integers are in host byte order (little-endian); records are packed,
// every field starting where the one before ends; character fields are
// single-byte text in the database code page.
//
// Segment kinds; the decimal character code of the kind letter ends the
// segment's name (index_path.h, shmSegmentName):
//   kind  code  segment                         size
//   S     83    super block ShmSuperBlock       13820 bytes
//   I     73    inode area, ShmInode[]          64 bytes per inode
//   a..e  97-101 data areas 1 to 5              as sized; size 0: absent
//   Z     90    temporary area                  reserved, never created
// The super block, the inode area and data area a exist together; b..e
// only when an incremental update created them.
//
// ShmSuperBlock (13820 bytes):
//   offset width        field               meaning
//   0      u32          revision            always 72003 (SHM_REVISION)
//   4      i32          create_time         seconds since 1970 (UTC)
//   8      i16          key_unique          1: the key alone is unique
//   10     i16          key_position        key among the sizing columns (0)
//   12     i16          key_sqltype         SQL type of the key column
//   14     char[1024]   select_text         the load statement
//   1038   char[25][256] col_name           cached columns, entry 0 the key
//   7438   char[25][129] col_typedecl       their type declarations
//   10663  1 byte       (reserved)          zero
//   10664  i16[25]      col_sqltype         their SQL type codes
//   10714  i16          codepage_kind       CodePageKind handed to the engine
//   10716  i16          db_ccsid            database CCSID when converted
//   10718  char[10]     lmtflags            [0] 'Y' FASTRECOVERY, [1] 'Y' INCREMENTAL
//   10728  char[20][151] item_col_name      numeric columns
//   13748  u16          state_flags         kState* bits
//   13750  2 bytes      (reserved)          zero
//   13752  u32          inode_area_size     bytes of the inode area
//   13756  u32          inode_count         inodes in use = next inode number
//   13760  u16          inode_grow_pct      50 INCREMENTAL, else 0
//   13762  u16          cur_data_area       0..4: the area new rows go into
//   13764  u32          cur_data_used       bytes used in that area
//   13768  u32[5]       data_area_size      sizes of a..e; 0 = absent
//   13788  u32[5]       data_area_freed     bytes overwritten with 0xFF
//   13808  u16          data_grow_pct       50 INCREMENTAL, else 0
//   13810  u16          max_data_areas      areas an incremental update may use
//   13812  u32          new_data_area_size  size of an area it creates
//   13816  u32          memory_budget       the load's cache size budget
//
// ShmInode (64 bytes; inode n at byte n * 64 of the inode area; n is the
// row's number in the cache and the engine's document number of its text):
//   0   u16      data_area     0..4: the area holding the row's values
//   2   2 bytes  (reserved)
//   4   i32      order_number  0 after a load
//   8   u32      data_offset   offset of the row's first value
//   12  u16[25]  value_size    bytes of value j after quote doubling; 0 for
//                              a NULL or empty value
//   62  2 bytes  (reserved)
// An inode whose first byte is 0xFF is empty (a row with a NULL key, or a
// deleted row); readers skip it.
//
// Data areas: the values of one row lie back to back from the inode's
// data_offset, value 0 (the key) first, without terminator or alignment,
// every single quote doubled so that a value can be placed between quotes
// in an SQL statement as it stands. Rows follow one another in inode order;
// bytes of deleted rows and abandoned tails are 0xFF (data_area_freed).
//
// Memory. A segment is made at its full size, but its pages take memory
// only as they are committed (shm_segments.h, shmCommit): a writer commits
// the bytes it is about to write, and the super block's counts
// (inode_count, cur_data_used) never cover bytes that were not committed,
// so that a reader, which reads only what the counts cover, never touches
// a page without memory. Bytes beyond the used part of an area are zero.
//
// The marker file, the index path followed by ".SHM", marks an index whose
// cache is active; it holds one line, "  Shared memory size   = %d \n", with
// the sum of the sizes of all segments.
#ifndef KQ5_COMMON_SHM_LAYOUT_H_
#define KQ5_COMMON_SHM_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "platform/named/named.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the cache segments are little-endian in host order");

inline constexpr uint32_t SHM_REVISION = 72003;

// Kind codes, and their order in ShmSegmentSet (S, I, a, b, c, d, e, Z).
inline constexpr int kShmKindSuper = 'S';
inline constexpr int kShmKindInodes = 'I';
inline constexpr int kShmKindData = 'a';  // data area n: 'a' + n
inline constexpr int kShmKindTemp = 'Z';
inline constexpr int kShmSegments = 8;
inline constexpr int kShmSlotSuper = 0;
inline constexpr int kShmSlotInodes = 1;
inline constexpr int kShmSlotData = 2;  // data area n: slot 2 + n
inline constexpr int kShmSlotTemp = 7;
inline constexpr int kShmDataAreas = 5;
inline constexpr int kShmKindOfSlot[kShmSegments] = {'S', 'I', 'a', 'b', 'c', 'd', 'e', 'Z'};

inline constexpr int kShmColumns = 25;      // cached columns, the key included
inline constexpr int kShmItemColumns = 20;  // numeric columns
inline constexpr size_t kShmColNameSize = 256;
inline constexpr size_t kShmTypeDeclSize = 129;
inline constexpr size_t kShmItemNameSize = 151;
inline constexpr size_t kShmSelectSize = 1024;

// state_flags bits.
inline constexpr uint16_t kStateOrdered = 0x01;       // load ordered by an ORDER BY text
inline constexpr uint16_t kStateOrderNumber = 0x02;   // hits ordered by order_number
inline constexpr uint16_t kStateReported = 0x04;      // reported only
inline constexpr uint16_t kStateReorg = 0x10;         // reorganisation running
inline constexpr uint16_t kStateIncremental = 0x20;   // incremental pass running
inline constexpr uint16_t kStateChanging = 0x40;      // cache and index being changed

// The flags of a run that changes the cache (reorganisation, incremental
// pass, change in progress).
inline constexpr uint16_t kStateRunning = kStateReorg | kStateIncremental | kStateChanging;

// The index's options in lmtflags, the super block's field and the
// catalogue's LMTFLAGS column alike: [0] 'Y' FASTRECOVERY, [1] 'Y'
// INCREMENTAL; any other character there ('N') leaves the option off.
// The setters write 'Y' or 'N'.
inline bool FastRecovery(const char* lmtflags) { return lmtflags[0] == 'Y'; }
inline bool Incremental(const char* lmtflags) { return lmtflags[1] == 'Y'; }
inline void SetFastRecovery(char* lmtflags, bool on) { lmtflags[0] = on ? 'Y' : 'N'; }
inline void SetIncremental(char* lmtflags, bool on) { lmtflags[1] = on ? 'Y' : 'N'; }

inline constexpr uint8_t kShmEmptyByte = 0xFF;
inline constexpr char kShmQuote = '\'';

struct ShmSuperBlock {
  uint32_t revision;
  int32_t create_time;
  int16_t key_unique;
  int16_t key_position;
  int16_t key_sqltype;
  char select_text[kShmSelectSize];
  char col_name[kShmColumns][kShmColNameSize];
  char col_typedecl[kShmColumns][kShmTypeDeclSize];
  uint8_t reserved1;
  int16_t col_sqltype[kShmColumns];
  int16_t codepage_kind;
  int16_t db_ccsid;
  char lmtflags[10];
  char item_col_name[kShmItemColumns][kShmItemNameSize];
  uint16_t state_flags;
  uint8_t reserved2[2];
  uint32_t inode_area_size;
  uint32_t inode_count;
  uint16_t inode_grow_pct;
  uint16_t cur_data_area;
  uint32_t cur_data_used;
  uint32_t data_area_size[kShmDataAreas];
  uint32_t data_area_freed[kShmDataAreas];
  uint16_t data_grow_pct;
  uint16_t max_data_areas;
  uint32_t new_data_area_size;
  uint32_t memory_budget;
};
static_assert(sizeof(ShmSuperBlock) == 13820, "ShmSuperBlock is 13820 bytes");
static_assert(offsetof(ShmSuperBlock, revision) == 0, "revision");
static_assert(offsetof(ShmSuperBlock, create_time) == 4, "create_time");
static_assert(offsetof(ShmSuperBlock, key_unique) == 8, "key_unique");
static_assert(offsetof(ShmSuperBlock, key_position) == 10, "key_position");
static_assert(offsetof(ShmSuperBlock, key_sqltype) == 12, "key_sqltype");
static_assert(offsetof(ShmSuperBlock, select_text) == 14, "select_text");
static_assert(offsetof(ShmSuperBlock, col_name) == 1038, "col_name");
static_assert(offsetof(ShmSuperBlock, col_typedecl) == 7438, "col_typedecl");
static_assert(offsetof(ShmSuperBlock, reserved1) == 10663, "the unlisted byte");
static_assert(offsetof(ShmSuperBlock, col_sqltype) == 10664, "col_sqltype");
static_assert(offsetof(ShmSuperBlock, codepage_kind) == 10714, "codepage_kind");
static_assert(offsetof(ShmSuperBlock, db_ccsid) == 10716, "db_ccsid");
static_assert(offsetof(ShmSuperBlock, lmtflags) == 10718, "lmtflags");
static_assert(offsetof(ShmSuperBlock, item_col_name) == 10728, "item_col_name");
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

// Sets `flag` (one of kStateRunning) in the super block of a cache opened
// for writing, atomically against another process doing the same: true
// when no running flag was set before; false (nothing changed) when another
// run holds the cache, or a run that ended abnormally left its flags.
inline bool shmClaimRunning(ShmSuperBlock* sb, uint16_t flag) {
  uint16_t seen = __atomic_load_n(&sb->state_flags, __ATOMIC_ACQUIRE);
  do {
    if ((seen & kStateRunning) != 0) return false;
  } while (!__atomic_compare_exchange_n(&sb->state_flags, &seen, static_cast<uint16_t>(seen | flag), false,
                                        __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE));
  return true;
}

struct ShmInode {
  uint16_t data_area;
  uint8_t reserved1[2];
  int32_t order_number;
  uint32_t data_offset;
  uint16_t value_size[kShmColumns];
  uint8_t reserved2[2];
};
static_assert(sizeof(ShmInode) == 64, "ShmInode is 64 bytes");
static_assert(offsetof(ShmInode, data_area) == 0, "data_area");
static_assert(offsetof(ShmInode, reserved1) == 2, "reserved");
static_assert(offsetof(ShmInode, order_number) == 4, "order_number");
static_assert(offsetof(ShmInode, data_offset) == 8, "data_offset");
static_assert(offsetof(ShmInode, value_size) == 12, "value_size");
static_assert(offsetof(ShmInode, reserved2) == 62, "reserved");

inline constexpr uint32_t kShmSuperSize = sizeof(ShmSuperBlock);
inline constexpr uint32_t kShmInodeSize = sizeof(ShmInode);
// The longest value an inode can describe (value_size is 16 bits).
inline constexpr uint32_t kShmMaxValueSize = 0xFFFF;

// The open segments of one index in one process (not shared), zeroed by
// its owner. Entries in the order S, I, a, b, c, d, e, Z.
struct ShmSegmentSet {
  named::Handle* handle[kShmSegments];
  void* view[kShmSegments];
  // Segment sizes as sized by the load; the openers leave them 0. During
  // the sizing pass entry 7 counts the doubled quotes of all values.
  uint32_t size[kShmSegments];
  uint32_t memory_budget;
  uint32_t next_inode;  // the next inode the load writes
  uint32_t fill_offset; // next free byte of the current data area
  uint32_t cur_area;    // the current data area during sizing and load
  // Bytes actually mapped at view[k] (0 when not known), recorded by the
  // operations that map; every bounded access stays below it.
  uint64_t mapped[kShmSegments];
  // Bytes from the start of segment k that this process has committed
  // (shmCommit); 0 when it committed none. Nothing is written at or beyond
  // it before shmCommit moved it past the bytes to write.
  uint64_t committed[kShmSegments];
};

// Bytes of segment `slot` that an access may touch: the size the super
// block (or, for the super block itself, its layout) records, never more
// than what is mapped when that is known.
uint64_t shmSegmentBound(const ShmSegmentSet* set, int slot);

// The super block of an open set, or none when its view is missing or
// shorter than the layout.
ShmSuperBlock* shmSuper(const ShmSegmentSet* set);

// Inode n of an open set, or none when the inode area's view is missing or
// the inode lies beyond the inode area.
ShmInode* shmInode(const ShmSegmentSet* set, uint32_t n);
bool shmInodeEmpty(const ShmInode& inode);

// Value j of inode n. Results of shmLocateValue:
enum class ShmLocate {
  kOk,
  kEmptyInode,      // the inode's first byte is 0xFF: skip the row
  kBadColumn,       // j outside 0..24
  kInodeBeyond,     // the inode lies beyond the inode area
  kBadArea,         // data_area above 4
  kNoView,          // the super block, inode area or data area is not mapped
  kValueBeyond,     // the value ends beyond its data area
};
struct ShmValue {
  const char* data;
  uint16_t size;
};
ShmLocate shmLocateValue(const ShmSegmentSet* set, uint32_t n, int j, ShmValue* out);

// Size rules of a new cache, in unsigned 32-bit arithmetic.
// The length of a value after quote doubling: its bytes up to `length` or
// a NUL, plus one for each single quote among them. The doubled quotes are
// added to *quotes when given.
uint32_t shmQuotedLength(const char* value, uint32_t length, uint32_t* quotes);
// Whether a row of row_size bytes still fits into a data area of area_size
// bytes under the budget.
bool shmRowFitsBudget(uint32_t budget, uint32_t area_size, uint32_t row_size);
// The inode area of `rows` rows; false when it exceeds 32 bits.
bool shmInodeAreaSize(uint32_t rows, uint32_t* size);

// The reserve of an INCREMENTAL index: from the sized inode area and the
// sized last data area, with room = budget - 13820 and average = the data
// area's bytes per row (rounded up), the number of rows is
// room / (average + 64), with the caps 0x800000 rows (when rows * 64 would
// exceed 0x10000000) and 0x20000000 / average (when rows * average would);
// the inode area becomes rows * 64, the data area room - inode area, at
// most 0x10000000.
struct ShmReserve {
  uint32_t average;     // bytes per row of the sized data area
  uint32_t rows;        // rows of the reserve
  uint32_t plain_rows;  // room / (average + 64), before the caps
  uint32_t inode_area;
  uint32_t data_area;
  uint32_t needed;      // bytes the reserve needs when it does not fit
};
// False when the budget cannot hold the super block and the reserve's
// inode area (the budget below 13820 bytes, or a capped inode area above
// the room): the load then fails as the sizing does, with `needed`.
bool shmIncrementalReserve(uint32_t budget, uint32_t inode_area, uint32_t data_area, ShmReserve* out);

// The fields the cache load writes for the sizing it did: percentages,
// max_data_areas 1, memory_budget, new_data_area_size (INCREMENTAL: at most
// 0x60000000), state_flags (INCREMENTAL with an ORDER BY text: kStateOrdered),
// inode_count, cur_data_area and cur_data_used (the area as sized, before
// the reserve).
void shmSetLoadFields(ShmSuperBlock* sb, bool incremental, bool ordered, uint32_t budget, uint32_t rows,
                      uint16_t cur_area, uint32_t cur_used);
inline constexpr uint32_t kShmReserveAreaCap = 0x10000000;
inline constexpr uint32_t kShmNewAreaCap = 0x60000000;
inline constexpr uint16_t kShmGrowPct = 50;

// Room for a new row of an incremental update.
enum class ShmRoom {
  kFits,      // at `offset` of the current area
  kNextArea,  // in a new area `area` at offset 0; the old area's tail of
              // `tail` bytes is abandoned
  kNoRoom,
};
struct ShmPlace {
  ShmRoom room;
  uint16_t area;
  uint32_t offset;
  uint32_t tail;
};
ShmPlace shmRoomForRow(const ShmSuperBlock& sb, uint32_t row_size);

// The sum of the sizes of the super block, the inode area and the data
// areas that the marker file records.
uint64_t shmTotalSize(const ShmSegmentSet* set);

// Writes the marker file: one line with the total size, written under a
// temporary name and renamed into place, following no symbolic link.
// 0, or the errno of the step that failed.
int shmWriteMarkerFile(const char* marker_path, const ShmSegmentSet* set);

// Removes the temporary marker files "<marker>.new<pid>" beside the marker
// whose writer no longer runs (a writer killed before its rename left
// them), regular files only. The number removed.
int shmRemoveDeadMarkerTemps(const char* marker_path);

#endif  // KQ5_COMMON_SHM_LAYOUT_H_
