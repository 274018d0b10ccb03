// The cache files of the two previous releases, as FASTRECOVERY indexes
// kept them in the index directory. Integers are little-endian, records
// packed, text fields NUL-terminated single-byte text. They are read and
// written field by field at these offsets.
//
// ShmSuperBlock71 (release 7.1.x, exactly 8244 bytes):
//   offset  width          content
//   0       i16            key flag
//   2       i16            key position
//   4       i16            key SQL type
//   6       char[1024]     load statement
//   1030    char[25][31]   cached column names
//   1805    char[25][255]  column type declarations
//   8180    i16[25]        column SQL types
//   8230    i16            code-page value
//   8232    i16            second code-page value (not carried over)
//   8234    char[10]       flags
//
// ShmSuperBlock72GA (release 7.2 GA, exactly 8944 bytes): the fields of the
// current super block in its order, with narrower text entries:
//   0 u32 revision (not read), 4 i32 creation time (not read),
//   8 i16 key flag, 10 i16 key position, 12 i16 key SQL type,
//   14 char[1024] load statement, 1038 char[25][31] column names,
//   1813 char[25][255] type declarations, 8188 i16[25] SQL types,
//   8238 i16 code-page kind, 8240 i16 database code page,
//   8242 char[10] flags, 8252 char[20][31] numeric column names,
//   8872 u16 state flags, 8874 2 bytes reserved, 8876 u32 inode area size,
//   8880 u32 inodes in use, 8884 u16 inode growth percentage,
//   8886 u16 current data area, 8888 u32 bytes used in it,
//   8892 u32[5] data area sizes, 8912 u32[5] freed bytes,
//   8932 u16 data growth percentage, 8934 u16 maximum data areas,
//   8936 u32 size of a new data area, 8940 u32 memory budget.
//
// ShmInode71 (release 7.1.x, 56 bytes; record n for row n):
//   0 u32 offset of the row's first value, 4 u16[25] sizes of its values,
//   54 2 bytes reserved.
//
// Release 7.2 GA inode files already hold the current 64-byte inodes.
#ifndef KQ5_TOOLS_QVUPD720_OLD_LAYOUTS_H_
#define KQ5_TOOLS_QVUPD720_OLD_LAYOUTS_H_

#include <cstddef>
#include <cstdint>

#include "os/byte_order.h"

inline constexpr size_t kOldColumns = 25;
inline constexpr size_t kOldItemColumns = 20;
inline constexpr size_t kOldSelectSize = 1024;
inline constexpr size_t kOldColNameSize = 31;
inline constexpr size_t kOldTypeDeclSize = 255;
inline constexpr size_t kOldItemNameSize = 31;
inline constexpr size_t kOldFlagsSize = 10;
inline constexpr size_t kOldDataAreas = 5;

struct Super71Layout {
  static constexpr size_t kSize = 8244;
  static constexpr size_t kKeyUnique = 0;
  static constexpr size_t kKeyPosition = 2;
  static constexpr size_t kKeySqltype = 4;
  static constexpr size_t kSelectText = 6;
  static constexpr size_t kColName = 1030;
  static constexpr size_t kColTypedecl = 1805;
  static constexpr size_t kColSqltype = 8180;
  static constexpr size_t kCodepage = 8230;
  static constexpr size_t kCodepage2 = 8232;
  static constexpr size_t kLmtflags = 8234;
};
static_assert(Super71Layout::kColName == Super71Layout::kSelectText + kOldSelectSize, "71 names");
static_assert(Super71Layout::kColTypedecl ==
                  Super71Layout::kColName + kOldColumns * kOldColNameSize, "71 types");
static_assert(Super71Layout::kColSqltype ==
                  Super71Layout::kColTypedecl + kOldColumns * kOldTypeDeclSize, "71 SQL types");
static_assert(Super71Layout::kSize == Super71Layout::kLmtflags + kOldFlagsSize, "71 size");

struct Super72Layout {
  static constexpr size_t kSize = 8944;
  static constexpr size_t kKeyUnique = 8;
  static constexpr size_t kKeyPosition = 10;
  static constexpr size_t kKeySqltype = 12;
  static constexpr size_t kSelectText = 14;
  static constexpr size_t kColName = 1038;
  static constexpr size_t kColTypedecl = 1813;
  static constexpr size_t kColSqltype = 8188;
  static constexpr size_t kCodepageKind = 8238;
  static constexpr size_t kDbCcsid = 8240;
  static constexpr size_t kLmtflags = 8242;
  static constexpr size_t kItemColName = 8252;
  static constexpr size_t kStateFlags = 8872;
  static constexpr size_t kInodeAreaSize = 8876;
  static constexpr size_t kInodeCount = 8880;
  static constexpr size_t kInodeGrowPct = 8884;
  static constexpr size_t kCurDataArea = 8886;
  static constexpr size_t kCurDataUsed = 8888;
  static constexpr size_t kDataAreaSize = 8892;
  static constexpr size_t kDataAreaFreed = 8912;
  static constexpr size_t kDataGrowPct = 8932;
  static constexpr size_t kMaxDataAreas = 8934;
  static constexpr size_t kNewDataAreaSize = 8936;
  static constexpr size_t kMemoryBudget = 8940;
};
static_assert(Super72Layout::kColTypedecl ==
                  Super72Layout::kColName + kOldColumns * kOldColNameSize, "72 types");
static_assert(Super72Layout::kStateFlags ==
                  Super72Layout::kItemColName + kOldItemColumns * kOldItemNameSize, "72 flags");
static_assert(Super72Layout::kDataAreaFreed == Super72Layout::kDataAreaSize + 4 * kOldDataAreas,
              "72 freed");
static_assert(Super72Layout::kSize == Super72Layout::kMemoryBudget + 4, "72 size");

struct Inode71Layout {
  static constexpr size_t kSize = 56;
  static constexpr size_t kDataOffset = 0;
  static constexpr size_t kValueSize = 4;
};

// Little-endian fields of the old files.
using vkt::LoadLE16;
using vkt::LoadLE32;
using vkt::StoreLE16;
using vkt::StoreLE32;

#endif  // KQ5_TOOLS_QVUPD720_OLD_LAYOUTS_H_
