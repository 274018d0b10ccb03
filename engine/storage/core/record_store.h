// CVktRecordStore and CVktSpaceMap: short variable-length records in a file
// of fixed-size blocks, and the map of their free slots.
//
// Size classes (slot sizes in bytes; stored implicitly in every file, never
// change): a record of length L takes the smallest class of at least L
// bytes (L up to 8: class 0); L above 16384 is refused (17/3103). Every
// block holds slots of one class: floor(block size / size) slots, slot i at
// byte i x size. Block sizes from 16384 to 65536 bytes are usable.
//
// Record file: blocks of the store's block size, no header; block n at byte
// n x block size. Bytes outside used slots carry no meaning.
//
// Space map file (all integers big-endian):
//
//   offset     size  content
//   0          1     2
//   1          3     zero
//   4          4     block size of the record file
//   8          4     R, number of rows
//   12         4     S, size of the bitmap area in bytes
//   16         112   zero
//   128        16 R  rows, row i for block i
//   128 + 16R  S     bitmap area
//
// Row (16 bytes): free slots (4), slot bits or bitmap offset (4), next row
// of the same class or -1 (4), hint byte (2), class index (1), zero (1).
// A set bit is a free slot. Classes below the bitmap limit (18 for 32768-byte
// blocks, else 21) keep a bitmap of ceil(slots / 8) bytes in the bitmap area
// (slot i = bit 7 - i mod 8 of byte i / 8); the others keep the bits in the
// row's word (slot i = bit 31 - i). Rows of a class are chained in ascending
// block order.
//
// Invariants:
// - Slots allocated in a transaction are free in the committed map, so a
//   rollback leaves every committed record intact; slots freed in a
//   transaction become free only at commit. The map written at close is the
//   committed one.
// - The map may lag behind the record file (blocks appended in a rolled-back
//   transaction): a new row then takes the existing block of its number and
//   rows are added for the blocks in between.
// - The class cursors (search start, current block, last row) follow the
//   committed map again after a rollback.
//
// Errcodes: 11/3101 bitmap growth, 11/3102 row growth, 17/3103 record too
// long, 17/3104 a row said to have a free slot has none, 17/3105 a record
// reference outside the slots of its block, 11/3107 freed-map index,
// 11/3109 and 11/3110 load, 11/3111 and 11/3112 copy at Begin, 17/3113 a
// space map that does not fit the record file (damaged, other block size),
// 17/3114 rows added below the row count, 11/3151 map output name, 11/3152
// map object, 11/3153 and 11/3154 transaction maps.
#ifndef VKT_ENGINE_STORAGE_CORE_RECORD_STORE_H_
#define VKT_ENGINE_STORAGE_CORE_RECORD_STORE_H_

#include <cstdint>
#include <memory>

#include "engine/storage/core/block_cache.h"
#include "engine/storage/core/byte_buffer.h"
#include "engine/storage/core/file.h"
#include "engine/storage/core/posting_desc.h"

inline constexpr int kVktErrMapBitmapGrow = 3101;
inline constexpr int kVktErrMapRowGrow = 3102;
inline constexpr int kVktErrRecordTooLong = 3103;
inline constexpr int kVktErrMapNoFreeSlot = 3104;
inline constexpr int kVktErrRecordRef = 3105;
inline constexpr int kVktErrFreedIndexGrow = 3107;
inline constexpr int kVktErrMapLoadRows = 3109;
inline constexpr int kVktErrMapLoadBitmap = 3110;
inline constexpr int kVktErrMapCopyRows = 3111;
inline constexpr int kVktErrMapCopyBitmap = 3112;
inline constexpr int kVktErrMapDamaged = 3113;
inline constexpr int kVktErrMapRowsBelow = 3114;
inline constexpr int kVktErrStoreOutName = 3151;
inline constexpr int kVktErrStoreMap = 3152;
inline constexpr int kVktErrStoreTxMap = 3153;
inline constexpr int kVktErrStoreFreedMap = 3154;

inline constexpr int kVktSizeClassCount = 31;
inline constexpr uint32_t kVktSizeClasses[kVktSizeClassCount] = {
    8,   16,  32,   40,   52,   64,   78,   104,  130,  168,  210,  256,  312,  381,   489,  585,
    728, 910, 1092, 1365, 1638, 2048, 2520, 3276, 4096, 4681, 5461, 6553, 8192, 10922, 16384};
inline constexpr uint32_t kVktRecordMax = 16384;
inline constexpr uint32_t kVktRecordBlockMin = 16384;
inline constexpr uint32_t kVktRecordBlockMax = 65536;
inline constexpr int kVktSpaceMapHeaderSize = 128;
inline constexpr int kVktSpaceRowSize = 16;
inline constexpr uint8_t kVktSpaceMapTag = 2;  // byte 0 of the file

// The class of a record of `length` bytes, -1 above 16384.
int vktSizeClass(uint32_t length);

struct VktSpaceRow {
  uint32_t free = 0;  // free slots (freed map: the block number)
  uint32_t bits = 0;  // the slot bits, or the offset of the row's bitmap
  int32_t next = -1;
  uint16_t hint = 0;
  uint8_t cls = 0;
};

// One per size class.
struct VktClassCursor {
  int32_t search_start = -1;   // lowest row that may have free slots
  int32_t current_block = -1;  // the block pinned for appending records
  BlockAccess access;
  int32_t last_row = -1;
};

class CVktSpaceMap : public CVktFile {
 public:
  CVktSpaceMap(uint32_t block_size, VktClassCursor* cursors);
  ~CVktSpaceMap() override;

  // Reads the map saved in name; its block size must be this map's.
  void Load(const char* name);
  void Save(const char* name);

  // Finds (and with take, takes) a free slot of class cls: from the
  // class's current block, else the first row from the search start with
  // more than half its slots free. False when there is none.
  bool AllocateSlot(int cls, bool take, int32_t* row, uint32_t* offset);
  void FreeSlot(int32_t row, uint32_t offset);
  // 1 for a row at or beyond the row count, else the slot's bit.
  int IsFree(int32_t row, uint32_t offset) const;
  virtual int32_t AddRow(int cls, bool fill, bool first_taken);

  uint32_t row_count() const { return row_count_; }
  const VktSpaceRow& row(int32_t i) const { return rows_[i]; }
  uint32_t bitmap_size() const { return bitmap_size_; }
  const unsigned char* bitmap() const { return bitmap_; }
  uint32_t block_size() const { return block_size_; }
  uint32_t slots(int cls) const { return block_size_ / kVktSizeClasses[cls]; }
  bool uses_bitmap(int cls) const { return cls < bitmap_limit_; }

 protected:
  // The slot index of offset in row r (17/3105 when it is no slot).
  uint32_t SlotOf(int32_t r, uint32_t offset) const;
  bool TestBit(const VktSpaceRow& r, uint32_t slot) const;
  void SetBit(VktSpaceRow* r, uint32_t slot);
  void ClearBit(VktSpaceRow* r, uint32_t slot);
  uint32_t CountBits(const VktSpaceRow& r) const;
  void CopyMap(const CVktSpaceMap& other);
  void LowerSearchStart(int cls, int32_t row);

  VktSpaceRow* rows_ = nullptr;
  uint32_t row_count_ = 0;
  uint32_t row_capacity_ = 0;
  unsigned char* bitmap_ = nullptr;
  uint32_t bitmap_size_ = 0;
  uint32_t bitmap_capacity_ = 0;
  uint32_t block_size_;
  int bitmap_limit_;
  VktClassCursor* cursors_;

 private:
  void GrowRows();
  uint32_t AppendBitmap(uint32_t n);
  void CheckRows() const;
};

// The map of a store: its rows chained per class.
class CVktMainMap : public CVktSpaceMap {
 public:
  using CVktSpaceMap::CVktSpaceMap;
  // AddRow with every slot free (slot 0 taken when first_taken), chained
  // behind the class's last row.
  int32_t AddChainedRow(int cls, bool first_taken);
  // Adds chained rows, classes cycling from 0, until row `block` exists.
  void AddRowsUpTo(int32_t block);
  // Frees every slot the freed map records.
  void MergeFreed(const class CVktFreedMap& freed);
  // A copy of other's rows and bitmap area (Begin).
  void CopyFrom(const CVktMainMap& other) { CopyMap(other); }
  // Search starts and last rows of every class from this map's rows.
  void ResetCursors();
};

// Slots freed during a transaction: one row per record block, its free
// word holding the block number, indexed by block number.
class CVktFreedMap : public CVktSpaceMap {
 public:
  using CVktSpaceMap::CVktSpaceMap;
  ~CVktFreedMap() override;
  void RecordFreed(int32_t block, uint32_t offset, int cls);

 private:
  uint32_t* index_ = nullptr;
  uint32_t index_count_ = 0;
  uint32_t index_capacity_ = 0;
};

class CVktRecordStore {
 public:
  CVktRecordStore();
  virtual ~CVktRecordStore();
  CVktRecordStore(const CVktRecordStore&) = delete;
  CVktRecordStore& operator=(const CVktRecordStore&) = delete;

  // Writes an empty space map and creates the empty record file.
  void Create(const char* record_file, const char* map_name, uint32_t block_size);
  // map_out null: read-only (no map; the record file is opened "rb").
  void Open(const char* record_file, uint32_t block_size, const char* map_in, const char* map_out);
  // Writes the current blocks back, saves the committed map under the
  // output name, closes the map and the record file. Every step runs; the
  // first failure is thrown.
  void Close();

  // Copies r.length bytes of the record into dst.
  void ReadRecord(const RecordRef& r, void* dst);
  // Places r.length bytes of src in a new slot; fills r's block and offset.
  void InsertRecord(RecordRef* r, const void* src);
  // Writes r.length bytes of src to a new slot and releases the old one
  // (r's block and offset); r receives the new place.
  void UpdateRecord(RecordRef* r, const void* src);
  // Releases the slot of r (nothing for block -1).
  void DeleteRecord(const RecordRef& r);
  void Begin();
  void Commit();
  void Rollback();

  bool in_transaction() const { return in_tx_; }
  const CVktMainMap* committed_map() const { return committed_.get(); }
  CVktBlockCache* cache() { return cache_.get(); }

 private:
  CVktMainMap* MapInUse();
  CVktMainMap* RequireMap();
  void ReleaseSlot(const RecordRef& r, bool then_insert, RecordRef* insert, const void* src);
  void ReleaseCurrentBlocks(bool dirty);
  void ResetCursors();

  std::unique_ptr<CVktMainMap> committed_;
  std::unique_ptr<CVktMainMap> tx_;
  std::unique_ptr<CVktFreedMap> freed_;
  VktClassCursor cursors_[kVktSizeClassCount];
  bool in_tx_ = false;
  CVktByteBuffer out_name_{kVktErrStoreOutName};
  std::unique_ptr<CVktBlockCache> cache_;
  uint32_t block_size_ = 0;
};

#endif  // VKT_ENGINE_STORAGE_CORE_RECORD_STORE_H_
