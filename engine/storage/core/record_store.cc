/*
 * Keeps records in slots of fixed-size blocks and tracks the free slots in a map whose row number
 * is the block number. An insert asks the map in use for a slot, appends a block when it gets
 * none, and copies the bytes through the pinned block of the size class. A transaction works on a
 * copy of the committed map, while freed committed slots gather in a second map that Commit merges
 * in and Rollback drops. All these maps share the store's one cursor array, so the cursors must be
 * rebuilt whenever the transaction's map is thrown away.
 */
#include "engine/storage/core/record_store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/byte_order.h"
#include "engine/base/exception.h"
#include "engine/storage/core/first_error.h"

using vkt::LoadBE16;
using vkt::LoadBE32;
using vkt::StoreBE16;
using vkt::StoreBE32;

namespace {

// Cap on one allocation; it also keeps row counts and bitmap sizes within 32 bits.
constexpr uint64_t kMaxBytes = 0x7fffffffu;
constexpr uint32_t kRowsPerChunk = 256;

[[noreturn]] void Throw(int retcode, int errcode, const char* name = nullptr) {
  throw CVktException(retcode, errcode, name);
}

// The lower bound equals the largest slot size, so every class gets at least one slot per block.
// The upper bound keeps every slot offset below 65536, which is what a 16-bit offset can hold.
void CheckBlockSize(uint32_t block_size, const char* name) {
  if (block_size < kVktRecordBlockMin || block_size > kVktRecordBlockMax) {
    Throw(VKT_RC_UNEXPECTED, kVktErrMapDamaged, name);
  }
}

// Moves the array bytewise, so T must be trivially copyable. When it throws, the old array is
// untouched and still belongs to the caller, whose pointer is assigned only on success.
template <class T>
T* Reallocate(T* p, uint64_t count, int errcode) {
  uint64_t bytes = count * sizeof(T);
  if (bytes > kMaxBytes) Throw(VKT_RC_MEMORY, errcode);
  // At least one byte is requested, because realloc with size 0 may return null, which would be
  // taken for a failure.
  void* grown = std::realloc(p, static_cast<size_t>(bytes == 0 ? 1 : bytes));
  if (grown == nullptr) Throw(VKT_RC_MEMORY, errcode);
  return static_cast<T*>(grown);
}

// Bytes of the bitmap of a row with n slots.
uint32_t BitmapBytes(uint32_t n) { return (n + 7) / 8; }

}  // namespace

// Binary search for the first size not below length: 33 gives class 3 (40 bytes), 0 gives class 0,
// 16385 runs off the end and gives -1.
int vktSizeClass(uint32_t length) {
  const uint32_t* end = kVktSizeClasses + kVktSizeClassCount;
  const uint32_t* at = std::lower_bound(kVktSizeClasses, end, length);
  return at == end ? -1 : static_cast<int>(at - kVktSizeClasses);
}

// ---------------------------------------------------------------------------
// CVktSpaceMap

CVktSpaceMap::CVktSpaceMap(uint32_t block_size, VktClassCursor* cursors)
    : block_size_(block_size), bitmap_limit_(block_size == 32768 ? 18 : 21), cursors_(cursors) {}

// The cursors are not freed here; the map only points to the array its creator passed in.
CVktSpaceMap::~CVktSpaceMap() {
  std::free(rows_);
  std::free(bitmap_);
}

// Doubles while small, then grows by 4096 rows at a time: 0 to 64, 64 to 128, 8192 to 12288.
void CVktSpaceMap::GrowRows() {
  uint64_t c = row_capacity_;
  uint64_t cap = std::max<uint64_t>(64, std::min<uint64_t>(2 * c, c + 4096));
  rows_ = Reallocate(rows_, cap, kVktErrMapRowGrow);
  row_capacity_ = static_cast<uint32_t>(cap);
}

// Returns an offset and not a pointer, since a later growth may move the area. The new bytes are
// zeroed, so a row starts with no free slot until its bits are set.
uint32_t CVktSpaceMap::AppendBitmap(uint32_t n) {
  uint64_t need = static_cast<uint64_t>(bitmap_size_) + n;
  if (need > bitmap_capacity_) {
    uint64_t c = bitmap_capacity_;
    // Both arms of the min are at least c + n, so the request always fits. With 256 bytes full and
    // n = 256, the capacity becomes 768.
    uint64_t cap = std::max<uint64_t>(256, std::min<uint64_t>(2 * c + n, c + n + 262114));
    bitmap_ = Reallocate(bitmap_, cap, kVktErrMapBitmapGrow);
    bitmap_capacity_ = static_cast<uint32_t>(cap);
  }
  uint32_t at = bitmap_size_;
  std::memset(bitmap_ + at, 0, n);
  bitmap_size_ = static_cast<uint32_t>(need);
  return at;
}

// Leaves the cursors and the chain alone; AddChainedRow does that part. With fill false all slot
// bits stay clear, which is the starting state RecordFreed needs.
int32_t CVktSpaceMap::AddRow(int cls, bool fill, bool first_taken) {
  if (row_count_ >= 0x7fffffffu) Throw(VKT_RC_MEMORY, kVktErrMapRowGrow);
  if (row_count_ == row_capacity_) GrowRows();
  uint32_t n = slots(cls);
  VktSpaceRow r;
  r.cls = static_cast<uint8_t>(cls);
  r.free = n - (first_taken ? 1 : 0);
  if (uses_bitmap(cls)) {
    uint32_t bytes = BitmapBytes(n);
    r.bits = AppendBitmap(bytes);
    if (fill) {
      unsigned char* b = bitmap_ + r.bits;
      std::memset(b, 0xFF, bytes);
      // Bits past the last slot must stay 0, or the search would hand them out and CountBits would
      // count them. Class 17 in a 32768-byte block has 36 slots in 5 bytes, so the last byte
      // becomes 0xF0.
      if (n % 8 != 0) b[bytes - 1] = static_cast<unsigned char>(0xFF << (8 - n % 8));
      if (first_taken) b[0] &= 0x7F;
    }
  } else if (fill) {
    // A shift by 32 is undefined in C++, hence the separate case for a full word. With 30 slots
    // the word is 0xFFFFFFFC.
    r.bits = n >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> n);
    if (first_taken) r.bits &= 0x7FFFFFFFu;
  }
  rows_[row_count_] = r;
  return static_cast<int32_t>(row_count_++);
}

// Refuses offsets inside a slot and those in the unused tail of a block. In a 16384-byte block
// class 3 has 409 slots of 40 bytes, so offset 80 is slot 2, while 16360 would be slot 409 and
// throws.
uint32_t CVktSpaceMap::SlotOf(int32_t r, uint32_t offset) const {
  uint32_t size = kVktSizeClasses[rows_[r].cls];
  if (offset % size != 0 || offset / size >= slots(rows_[r].cls)) {
    Throw(VKT_RC_UNEXPECTED, kVktErrRecordRef, name());
  }
  return offset / size;
}

// Slots count from the high bit down: in a bitmap, slot 10 is byte 1, mask 0x20.
bool CVktSpaceMap::TestBit(const VktSpaceRow& r, uint32_t slot) const {
  if (uses_bitmap(r.cls)) return (bitmap_[r.bits + slot / 8] & (0x80u >> (slot % 8))) != 0;
  return (r.bits & (0x80000000u >> slot)) != 0;
}

// Changes only the bit. FreeSlot adjusts the free count itself, and RecordFreed must not, because
// there the free word holds a block number.
void CVktSpaceMap::SetBit(VktSpaceRow* r, uint32_t slot) {
  if (uses_bitmap(r->cls)) {
    bitmap_[r->bits + slot / 8] |= static_cast<unsigned char>(0x80u >> (slot % 8));
  } else {
    r->bits |= 0x80000000u >> slot;
  }
}

void CVktSpaceMap::ClearBit(VktSpaceRow* r, uint32_t slot) {
  if (uses_bitmap(r->cls)) {
    bitmap_[r->bits + slot / 8] &= static_cast<unsigned char>(~(0x80u >> (slot % 8)));
  } else {
    r->bits &= ~(0x80000000u >> slot);
  }
}

// Counts whole bytes, so it relies on the padding bits after the last slot being 0.
uint32_t CVktSpaceMap::CountBits(const VktSpaceRow& r) const {
  if (!uses_bitmap(r.cls)) return static_cast<uint32_t>(__builtin_popcount(r.bits));
  uint32_t n = 0;
  const unsigned char* b = bitmap_ + r.bits;
  for (uint32_t i = 0, e = BitmapBytes(slots(r.cls)); i < e; ++i) n += __builtin_popcount(b[i]);
  return n;
}

// Keeps the search start at or before every row that has just gained a free slot. Rows are chained
// in ascending order, so a search from there reaches the later ones too.
void CVktSpaceMap::LowerSearchStart(int cls, int32_t row) {
  int32_t& start = cursors_[cls].search_start;
  if (start < 0 || row < start) start = row;
}

// Changes the search start even when take is false; the slot bit, free count and hint change only
// with take.
bool CVktSpaceMap::AllocateSlot(int cls, bool take, int32_t* row, uint32_t* offset) {
  VktClassCursor& cur = cursors_[cls];
  int32_t r = -1;
  // The cursors are shared between maps, so the row must exist in this map and have the right
  // class before it is used. The current block needs just one free slot, not half of them.
  if (cur.current_block >= 0 && static_cast<uint32_t>(cur.current_block) < row_count_ &&
      rows_[cur.current_block].cls == cls && rows_[cur.current_block].free > 0) {
    r = cur.current_block;
  } else {
    // For 64-byte slots in a 16384-byte block the threshold is 128 of 256, so a row needs at least
    // 129 free slots to be picked.
    uint32_t threshold = (block_size_ / 2) / kVktSizeClasses[cls];
    for (int32_t k = cur.search_start;
         k >= 0 && static_cast<uint32_t>(k) < row_count_ && rows_[k].cls == cls;
         k = rows_[k].next) {
      if (rows_[k].free > threshold) {
        r = k;
        break;
      }
    }
    // Rows passed over are not looked at again until a freed slot lowers the start. With no match
    // it becomes -1, and the caller has to add a row.
    cur.search_start = r;
    if (r < 0) return false;
  }
  VktSpaceRow& row_ref = rows_[r];
  uint32_t n = slots(cls);
  uint32_t slot = 0;
  if (uses_bitmap(cls)) {
    const unsigned char* b = bitmap_ + row_ref.bits;
    uint32_t bytes = BitmapBytes(n);
    // The hint is the byte of the last slot taken and only speeds up the scan. One out of range
    // falls back to byte 0.
    uint32_t start = row_ref.hint < bytes ? row_ref.hint : 0;
    uint32_t j = start;
    while (j < bytes && b[j] == 0) ++j;
    if (j == bytes) {
      // Wraps around, since slots freed before the hint do not move it back.
      j = 0;
      while (j < start && b[j] == 0) ++j;
      if (j == start) Throw(VKT_RC_UNEXPECTED, kVktErrMapNoFreeSlot, name());
    }
    // The byte is widened to 32 bits, so 24 leading zeros are subtracted. Byte 3 holding 0x10
    // gives 27 - 24 = 3, hence slot 27. The byte is nonzero here, which __builtin_clz requires.
    slot = j * 8 + static_cast<uint32_t>(__builtin_clz(static_cast<unsigned>(b[j])) - 24);
  } else {
    if (row_ref.bits == 0) Throw(VKT_RC_UNEXPECTED, kVktErrMapNoFreeSlot, name());
    slot = static_cast<uint32_t>(__builtin_clz(row_ref.bits));
  }
  // Catches a set padding bit, whose offset would lie beyond the last slot.
  if (slot >= n) Throw(VKT_RC_UNEXPECTED, kVktErrMapDamaged, name());
  if (take) {
    ClearBit(&row_ref, slot);
    --row_ref.free;
    if (uses_bitmap(cls)) row_ref.hint = static_cast<uint16_t>(slot / 8);
  }
  *row = r;
  *offset = slot * kVktSizeClasses[cls];
  return true;
}

void CVktSpaceMap::FreeSlot(int32_t row, uint32_t offset) {
  if (row < 0 || static_cast<uint32_t>(row) >= row_count_) {
    Throw(VKT_RC_UNEXPECTED, kVktErrRecordRef, name());
  }
  VktSpaceRow& r = rows_[row];
  uint32_t slot = SlotOf(row, offset);
  if (TestBit(r, slot)) return;  // already free: the count stays true
  SetBit(&r, slot);
  ++r.free;
  LowerSearchStart(r.cls, row);
}

int CVktSpaceMap::IsFree(int32_t row, uint32_t offset) const {
  if (row < 0) Throw(VKT_RC_UNEXPECTED, kVktErrRecordRef, name());
  // ReleaseSlot relies on this: a block added during the transaction has no committed row and so
  // counts as free there.
  if (static_cast<uint32_t>(row) >= row_count_) return 1;
  if (rows_[row].free == 0) return 0;
  return TestBit(rows_[row], SlotOf(row, offset)) ? 1 : 0;
}

// Checks what later code uses as an index without testing it again. The class comes first, because
// slots() looks it up in the size table.
void CVktSpaceMap::CheckRows() const {
  for (uint32_t i = 0; i < row_count_; ++i) {
    const VktSpaceRow& r = rows_[i];
    bool bad = r.cls >= kVktSizeClassCount;
    if (!bad) {
      uint32_t n = slots(r.cls);
      // A next row must lie further on than its own row, which rules out loops and lets the chain
      // walk in AllocateSlot end.
      bad = r.free > n ||
            (uses_bitmap(r.cls) && static_cast<uint64_t>(r.bits) + BitmapBytes(n) > bitmap_size_) ||
            (!uses_bitmap(r.cls) && n > 32) ||
            (r.next != -1 &&
             (r.next <= static_cast<int32_t>(i) || static_cast<uint32_t>(r.next) >= row_count_ ||
              rows_[r.next].cls != r.cls));
    }
    if (bad) Throw(VKT_RC_UNEXPECTED, kVktErrMapDamaged, name());
  }
}

void CVktSpaceMap::Load(const char* name) {
  Open(name, "rb");
  unsigned char header[kVktSpaceMapHeaderSize];
  Read(header, sizeof header);
  uint32_t bs = LoadBE32(header + 4);
  uint32_t rows = LoadBE32(header + 8);
  uint32_t bitmap = LoadBE32(header + 12);
  if (bs != block_size_) Throw(VKT_RC_UNEXPECTED, kVktErrMapDamaged, name);
  // Rows and bitmap claiming more than the file holds: a short file.
  if (static_cast<int64_t>(rows) * kVktSpaceRowSize + bitmap > Size() - kVktSpaceMapHeaderSize) {
    Throw(VKT_RC_READ, kVktErrFileRead, name);
  }
  uint32_t cap = std::max<uint32_t>(rows, 64);
  rows_ = Reallocate(rows_, cap, kVktErrMapLoadRows);
  row_capacity_ = cap;
  // The count stays 0 until all rows are in, so a Read that throws leaves no half-filled rows
  // counted.
  row_count_ = 0;
  unsigned char chunk[kRowsPerChunk * kVktSpaceRowSize];
  for (uint32_t done = 0; done < rows;) {
    uint32_t n = std::min(kRowsPerChunk, rows - done);
    Read(chunk, static_cast<size_t>(n) * kVktSpaceRowSize);
    for (uint32_t i = 0; i < n; ++i) {
      const unsigned char* p = chunk + i * kVktSpaceRowSize;
      VktSpaceRow& r = rows_[done + i];
      r.free = LoadBE32(p);
      r.bits = LoadBE32(p + 4);
      r.next = static_cast<int32_t>(LoadBE32(p + 8));
      r.hint = LoadBE16(p + 12);
      r.cls = p[14];
    }
    done += n;
  }
  row_count_ = rows;
  uint32_t bcap = std::max<uint32_t>(bitmap, 256);
  bitmap_ = Reallocate(bitmap_, bcap, kVktErrMapLoadBitmap);
  bitmap_capacity_ = bcap;
  bitmap_size_ = bitmap;
  if (bitmap > 0) Read(bitmap_, bitmap);
  Close();
  // Has to come last: it compares bitmap offsets with bitmap_size_ and next links with row_count_.
  CheckRows();
}

void CVktSpaceMap::Save(const char* name) {
  unsigned char header[kVktSpaceMapHeaderSize] = {0};
  header[0] = kVktSpaceMapTag;
  StoreBE32(header + 4, block_size_);
  StoreBE32(header + 8, row_count_);
  StoreBE32(header + 12, bitmap_size_);
  Open(name, "wb");
  Write(header, sizeof header);
  unsigned char chunk[kRowsPerChunk * kVktSpaceRowSize];
  for (uint32_t done = 0; done < row_count_;) {
    uint32_t n = std::min(kRowsPerChunk, row_count_ - done);
    // Clears byte 15 of each row, which no field fills.
    std::memset(chunk, 0, static_cast<size_t>(n) * kVktSpaceRowSize);
    for (uint32_t i = 0; i < n; ++i) {
      unsigned char* p = chunk + i * kVktSpaceRowSize;
      const VktSpaceRow& r = rows_[done + i];
      StoreBE32(p, r.free);
      StoreBE32(p + 4, r.bits);
      // The end marker -1 is stored as 0xFFFFFFFF, and the cast in Load turns it back.
      StoreBE32(p + 8, static_cast<uint32_t>(r.next));
      StoreBE16(p + 12, r.hint);
      p[14] = r.cls;
    }
    Write(chunk, static_cast<size_t>(n) * kVktSpaceRowSize);
    done += n;
  }
  if (bitmap_size_ > 0) Write(bitmap_, bitmap_size_);
  Close();
}

// Block size and bitmap limit are not copied, so both maps must have been built for the same block
// size. The capacity is taken over as well, which gives the copy the same room to grow.
void CVktSpaceMap::CopyMap(const CVktSpaceMap& other) {
  rows_ = Reallocate(rows_, std::max<uint32_t>(other.row_capacity_, 1), kVktErrMapCopyRows);
  row_capacity_ = std::max<uint32_t>(other.row_capacity_, 1);
  if (other.row_count_ != 0)
    std::memcpy(rows_, other.rows_, other.row_count_ * sizeof(VktSpaceRow));
  row_count_ = other.row_count_;
  bitmap_ =
      Reallocate(bitmap_, std::max<uint32_t>(other.bitmap_capacity_, 1), kVktErrMapCopyBitmap);
  bitmap_capacity_ = std::max<uint32_t>(other.bitmap_capacity_, 1);
  if (other.bitmap_size_ != 0) std::memcpy(bitmap_, other.bitmap_, other.bitmap_size_);
  bitmap_size_ = other.bitmap_size_;
}

// ---------------------------------------------------------------------------
// CVktMainMap

int32_t CVktMainMap::AddChainedRow(int cls, bool first_taken) {
  int32_t r = AddRow(cls, true, first_taken);
  VktClassCursor& cur = cursors_[cls];
  // Links only backwards rows to later ones, keeping the chain ascending. rows_ is read after
  // AddRow because growth may have moved the array.
  if (cur.last_row >= 0 && cur.last_row < r) rows_[cur.last_row].next = r;
  cur.last_row = r;
  LowerSearchStart(cls, r);
  return r;
}

void CVktMainMap::AddRowsUpTo(int32_t block) {
  if (block < 0 || static_cast<uint32_t>(block) < row_count_) {
    Throw(VKT_RC_UNEXPECTED, kVktErrMapRowsBelow, name());
  }
  // With rows up to 5 and block 8 wanted, rows 6, 7 and 8 get classes 0, 1 and 2, all with every
  // slot free.
  for (int k = 0; row_count_ <= static_cast<uint32_t>(block); ++k) {
    AddChainedRow(k % kVktSizeClassCount, false);
  }
}

void CVktMainMap::MergeFreed(const CVktFreedMap& freed) {
  for (uint32_t i = 0; i < freed.row_count(); ++i) {
    const VktSpaceRow& f = freed.row(static_cast<int32_t>(i));
    // In a freed map this word is the block number, not a count.
    uint32_t block = f.free;
    if (block >= row_count_ || rows_[block].cls != f.cls) {
      Throw(VKT_RC_UNEXPECTED, kVktErrMapDamaged, name());
    }
    VktSpaceRow& r = rows_[block];
    if (uses_bitmap(r.cls)) {
      const unsigned char* src = freed.bitmap() + f.bits;
      unsigned char* dst = bitmap_ + r.bits;
      for (uint32_t j = 0, e = BitmapBytes(slots(r.cls)); j < e; ++j) dst[j] |= src[j];
    } else {
      r.bits |= f.bits;
    }
    // Recounted rather than added up, so a slot that was already free is not counted twice. Bits
    // 0x40000000 and 0x80000000 merge to 0xC0000000, a count of 2.
    r.free = CountBits(r);
    LowerSearchStart(r.cls, static_cast<int32_t>(block));
  }
}

// Leaves current_block and access alone, so pinned blocks have to be released beforehand.
void CVktMainMap::ResetCursors() {
  for (int c = 0; c < kVktSizeClassCount; ++c) {
    cursors_[c].search_start = -1;
    cursors_[c].last_row = -1;
  }
  for (uint32_t i = 0; i < row_count_; ++i) {
    VktClassCursor& cur = cursors_[rows_[i].cls];
    if (rows_[i].free > 0 && cur.search_start < 0) cur.search_start = static_cast<int32_t>(i);
    cur.last_row = static_cast<int32_t>(i);
  }
}

// ---------------------------------------------------------------------------
// CVktFreedMap

CVktFreedMap::~CVktFreedMap() { std::free(index_); }

// Rows stay in order of arrival and index_ holds their numbers sorted by block. Freeing in block 7
// and then in block 3 gives rows 0 and 1 and the index {1, 0}.
void CVktFreedMap::RecordFreed(int32_t block, uint32_t offset, int cls) {
  uint32_t lo = 0, hi = index_count_;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (rows_[index_[mid]].free < static_cast<uint32_t>(block)) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  int32_t r;
  // A block has at most one row here; further slots freed in it set more bits in the same row.
  if (lo < index_count_ && rows_[index_[lo]].free == static_cast<uint32_t>(block)) {
    r = static_cast<int32_t>(index_[lo]);
  } else {
    if (index_count_ == index_capacity_) {
      uint64_t c = index_capacity_;
      uint64_t cap = std::max<uint64_t>(64, std::min<uint64_t>(2 * c, c + 4096));
      index_ = Reallocate(index_, cap, kVktErrFreedIndexGrow);
      index_capacity_ = static_cast<uint32_t>(cap);
    }
    r = AddRow(cls, false, false);
    // Replaces the slot count from AddRow with the block number, the key of the search above.
    rows_[r].free = static_cast<uint32_t>(block);
    std::memmove(index_ + lo + 1, index_ + lo, (index_count_ - lo) * sizeof(uint32_t));
    index_[lo] = static_cast<uint32_t>(r);
    ++index_count_;
  }
  SetBit(&rows_[r], SlotOf(r, offset));
}

// ---------------------------------------------------------------------------
// CVktRecordStore

CVktRecordStore::CVktRecordStore() = default;

CVktRecordStore::~CVktRecordStore() {
  // Unwinding without Close: give the pins back; the cache closes itself.
  VktFirstError ignored;
  // The collected error is never rethrown, because an exception leaving a destructor ends the
  // program.
  ignored.Run([&] { ReleaseCurrentBlocks(false); });
}

// Overwrites the access handles without unpinning them, so no cursor may hold a block at this
// point.
void CVktRecordStore::ResetCursors() {
  for (VktClassCursor& c : cursors_) c = VktClassCursor{};
}

void CVktRecordStore::Create(const char* record_file, const char* map_name, uint32_t block_size) {
  CheckBlockSize(block_size, map_name);
  ResetCursors();
  CVktMainMap map(block_size, cursors_);
  map.Save(map_name);
  vktOpenBlockCache(record_file, block_size, true, true)->CloseCache();
}

void CVktRecordStore::Open(const char* record_file, uint32_t block_size, const char* map_in,
                           const char* map_out) {
  CheckBlockSize(block_size, record_file);
  out_name_.SetText("");
  block_size_ = block_size;
  ResetCursors();
  if (map_out != nullptr) {
    committed_.reset(new (std::nothrow) CVktMainMap(block_size, cursors_));
    if (!committed_) Throw(VKT_RC_MEMORY, kVktErrStoreMap);
    committed_->Load(map_in);
    // The map file holds no cursors; they are worked out from the rows just loaded.
    committed_->ResetCursors();
    cache_ = vktOpenBlockCache(record_file, block_size, false, true);
    out_name_.SetText(map_out);
  } else {
    cache_ = vktOpenBlockCache(record_file, block_size, false, false);
  }
}

void CVktRecordStore::ReleaseCurrentBlocks(bool dirty) {
  VktFirstError first;
  for (VktClassCursor& c : cursors_) {
    if (c.current_block < 0) continue;
    // The cursor is cleared before the unpin, so a failing unpin is not tried again on the next
    // call. The loop still goes on to the other classes.
    c.current_block = -1;
    BlockAccess a = c.access;
    c.access = BlockAccess{};
    if (cache_) first.Run([&] { cache_->UnpinBlock(a.ref, dirty); });
  }
  first.Throw();
}

// Pins go back before the cache closes. An open transaction is dropped: only the committed map is
// saved, so its inserts end up in slots marked free.
void CVktRecordStore::Close() {
  VktFirstError first;
  first.Run([&] { ReleaseCurrentBlocks(true); });
  if (committed_ && out_name_.text()[0] != '\0') {
    first.Run([&] { committed_->Save(out_name_.text()); });
  }
  committed_.reset();
  tx_.reset();
  freed_.reset();
  in_tx_ = false;
  if (cache_) first.Run([&] { cache_->CloseCache(); });
  cache_.reset();
  first.Throw();
}

// A store opened without an output map has no committed map, so inserting, deleting and Begin end
// here with an exception.
CVktMainMap* CVktRecordStore::RequireMap() {
  if (!committed_) Throw(VKT_RC_UNEXPECTED, kVktErrMapDamaged);
  return committed_.get();
}

CVktMainMap* CVktRecordStore::MapInUse() { return in_tx_ ? tx_.get() : RequireMap(); }

void CVktRecordStore::ReadRecord(const RecordRef& r, void* dst) {
  // An empty record returns before its reference is checked, so any block number passes, -1
  // included.
  if (r.length == 0) return;
  if (r.length > kVktRecordMax) Throw(VKT_RC_UNEXPECTED, kVktErrRecordTooLong);
  // The end of the record must lie within the block: offset 16000 with length 400 is refused in a
  // 16384-byte block.
  if (r.offset_low < 0 || static_cast<uint64_t>(r.offset_high) + r.length > block_size_ ||
      !cache_) {
    Throw(VKT_RC_UNEXPECTED, kVktErrRecordRef, cache_ ? cache_->name() : nullptr);
  }
  // A current block is already pinned, so its bytes are copied without another pin. The block
  // number is known to be at least 0, so idle cursors with -1 cannot match.
  for (const VktClassCursor& c : cursors_) {
    if (c.current_block == r.offset_low) {
      std::memcpy(dst, c.access.data + r.offset_high, r.length);
      return;
    }
  }
  CVktBlockRef ref;
  cache_->PinBlock(r.offset_low, &ref, true);
  std::memcpy(dst, ref.Data() + r.offset_high, r.length);
  cache_->UnpinBlock(ref, false);
}

void CVktRecordStore::InsertRecord(RecordRef* r, const void* src) {
  int cls = vktSizeClass(r->length);
  if (cls < 0) Throw(VKT_RC_UNEXPECTED, kVktErrRecordTooLong);
  CVktMainMap* map = MapInUse();
  int32_t row;
  uint32_t offset;
  bool fresh = false;
  if (!map->AllocateSlot(cls, true, &row, &offset)) {
    // The new row has slot 0 marked as taken, which is why the offset is 0.
    row = map->AddChainedRow(cls, true);
    offset = 0;
    int32_t appended = cache_->AppendBlock();
    // The map lags behind the file: blocks of a rolled-back transaction
    // lie between; the new row takes its own block, rows follow for the rest.
    if (appended != row) map->AddRowsUpTo(appended);
    fresh = true;
  }
  r->offset_low = row;
  // Fits in 16 bits: the highest slot offset in a 65536-byte block is 65528.
  r->offset_high = static_cast<uint16_t>(offset);
  VktClassCursor& cur = cursors_[cls];
  // Each class pins one block at a time; the previous one goes back as dirty because records were
  // copied into it.
  if (cur.current_block != row) {
    if (cur.current_block >= 0) {
      BlockAccess old = cur.access;
      cur.current_block = -1;
      cur.access = BlockAccess{};
      cache_->UnpinBlock(old.ref, true);
    }
    cache_->PinBlock(row, &cur.access.ref, !fresh);
    cur.access.data = cur.access.ref.Data();
    cur.current_block = row;
  }
  // An empty record still takes an 8-byte slot, but src is not touched and may be null.
  if (r->length != 0) std::memcpy(cur.access.data + offset, src, r->length);
  // A full block can take no more records, so its pin is given back at once and the next insert of
  // this class looks elsewhere.
  if (map->row(row).free == 0) {
    BlockAccess full = cur.access;
    cur.current_block = -1;
    cur.access = BlockAccess{};
    cache_->UnpinBlock(full.ref, true);
  }
}

void CVktRecordStore::ReleaseSlot(const RecordRef& old, bool then_insert, RecordRef* insert,
                                  const void* src) {
  CVktMainMap* committed = RequireMap();
  if (old.offset_low < 0) {
    if (then_insert) InsertRecord(insert, src);
    return;
  }
  // True inside a transaction means the record was written by that same transaction, so no
  // committed data sits in the slot.
  bool free_committed = committed->IsFree(old.offset_low, old.offset_high) != 0;
  if (!in_tx_) {
    // Freed before the insert, so an update outside a transaction may land in the very slot it
    // gave up.
    if (!free_committed) committed->FreeSlot(old.offset_low, old.offset_high);
    if (then_insert) InsertRecord(insert, src);
  } else if (!free_committed) {
    // Committed data: its slot becomes free only at commit.
    freed_->RecordFreed(old.offset_low, old.offset_high, committed->row(old.offset_low).cls);
    // The transaction's map still shows the old slot as taken, so the new bytes cannot overwrite
    // the committed record that a rollback needs.
    if (then_insert) InsertRecord(insert, src);
  } else {
    if (then_insert) InsertRecord(insert, src);
    // The insert ran while the old slot was still taken, so the two places differ. The slot can be
    // reused within this transaction.
    if (!tx_->IsFree(old.offset_low, old.offset_high)) {
      tx_->FreeSlot(old.offset_low, old.offset_high);
    }
  }
}

void CVktRecordStore::UpdateRecord(RecordRef* r, const void* src) {
  // A copy is needed because the insert overwrites the place in r; without it the new slot would
  // be released instead of the old one. The old slot's class comes from its map row, so r's length
  // may already be the new one.
  RecordRef old = *r;
  ReleaseSlot(old, true, r, src);
}

void CVktRecordStore::DeleteRecord(const RecordRef& r) { ReleaseSlot(r, false, nullptr, nullptr); }

void CVktRecordStore::Begin() {
  if (in_tx_) return;
  CVktMainMap* committed = RequireMap();
  // Hands back blocks filled before the transaction as dirty. Rollback releases its blocks as not
  // dirty, which must not touch these earlier records.
  ReleaseCurrentBlocks(true);
  std::unique_ptr<CVktMainMap> tx(new (std::nothrow) CVktMainMap(block_size_, cursors_));
  if (!tx) Throw(VKT_RC_MEMORY, kVktErrStoreTxMap);
  tx->CopyFrom(*committed);
  std::unique_ptr<CVktFreedMap> freed(new (std::nothrow) CVktFreedMap(block_size_, cursors_));
  if (!freed) Throw(VKT_RC_MEMORY, kVktErrStoreFreedMap);
  // The members change only after both maps exist, so a failed allocation leaves the store outside
  // a transaction.
  tx_ = std::move(tx);
  freed_ = std::move(freed);
  in_tx_ = true;
}

void CVktRecordStore::Commit() {
  ReleaseCurrentBlocks(true);
  if (!in_tx_) return;
  // Merging into the copy first means that an exception here leaves the committed map as it was.
  // The cursors already match the copy, so they need no reset.
  tx_->MergeFreed(*freed_);
  committed_ = std::move(tx_);
  freed_.reset();
  in_tx_ = false;
}

void CVktRecordStore::Rollback() {
  ReleaseCurrentBlocks(false);
  if (!in_tx_) return;
  tx_.reset();
  freed_.reset();
  in_tx_ = false;
  // The transaction moved the cursors, and last_row may name a row that the committed map does not
  // have. Appended blocks are not removed here; InsertRecord adds rows for them later.
  committed_->ResetCursors();
}
