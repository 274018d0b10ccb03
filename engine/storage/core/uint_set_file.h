// CVktUIntSetFile: a set of unsigned 32-bit integers kept in a file; the
// free-block lists of the block files. vktSortUInts: the core's sort.
//
// Integer-set file (all integers big-endian):
//
//   offset  size  content
//   0       1     state: 1 = a value list follows; any other value = no list
//   1       3     zero
//   4       4     parameter (block size in bytes of the owning block file)
//   8       4     high-water mark (one past the highest block number seen)
//   12      4     n, number of values
//   16      108   zero
//   124     4 n   the n values, ascending
//
// An empty list is 124 bytes long. In memory the values are in host order,
// in the order they were added unless the sorted flag says ascending; a
// list that was loaded also counts every value at or above the high-water
// mark as contained.
//
// Errcodes: 17/3001 parameter mismatch on load; 11/3002, 11/3003, 11/3005,
// 11/3006 memory; 17/3004 removal of a value not in the list; the file
// errors of CVktFile (a file shorter than its count announces is 4/3353).
#ifndef VKT_ENGINE_STORAGE_CORE_UINT_SET_FILE_H_
#define VKT_ENGINE_STORAGE_CORE_UINT_SET_FILE_H_

#include <cstdint>

#include "engine/storage/core/file.h"

inline constexpr int kVktErrSetParameter = 3001;
inline constexpr int kVktErrSetLoadMemory = 3002;
inline constexpr int kVktErrSetAddMemory = 3003;
inline constexpr int kVktErrSetNotInList = 3004;
inline constexpr int kVktErrSetCopyMemory = 3005;
inline constexpr int kVktErrSetAppendMemory = 3006;
inline constexpr int kVktErrSortStack = 3201;
inline constexpr int kVktErrSortGrow = 3202;

inline constexpr int kVktSetHeaderSize = 124;
inline constexpr uint8_t kVktSetStateList = 1;  // on disk
// Take's "no hint" and its "empty list" answer.
inline constexpr uint32_t kVktNoValue = 0xFFFFFFFFu;

// Sorts ascending in place (nothing for a null array or fewer than two
// values); 11/3201 or 11/3202 when the sort's stack cannot be had.
void vktSortUInts(uint32_t* values, uint32_t count);

class CVktUIntSetFile : public CVktFile {
 public:
  CVktUIntSetFile();
  ~CVktUIntSetFile() override;

  // A new empty list (state 1, count 0) for `parameter`, saved to name.
  void Create(const char* name, uint32_t parameter);
  // Loads the list saved in name; a list saved for another parameter
  // throws 17/3001. A file without a list (state not 1) leaves this list
  // empty and not loaded.
  void Load(const char* name, uint32_t parameter);
  // Writes the list, sorted, to name; nothing unless the state is 1.
  void Save(const char* name);

  // Appends value; returns the new count.
  uint32_t Add(uint32_t value);
  // Index of value, or -1.
  int64_t Find(uint32_t value);
  // True when the list is loaded and value is at or above the high-water
  // mark or is held.
  bool Contains(uint32_t value);
  // Removes value (17/3004 when not held); nothing when not loaded.
  void Remove(uint32_t value);
  // kVktNoValue for an empty list. Hint kVktNoValue: the last value in the
  // current order. Otherwise the smallest value not below hint (the last
  // value when all are below). With remove the value leaves the list.
  uint32_t Take(uint32_t hint, bool remove);
  void CopyFrom(const CVktUIntSetFile& other);
  void AppendAll(const CVktUIntSetFile& other);

  uint32_t count() const { return count_; }
  const uint32_t* values() const { return values_; }
  bool loaded() const { return loaded_; }
  bool sorted() const { return sorted_; }
  uint32_t parameter() const { return parameter_; }
  uint32_t high_water() const { return high_water_; }
  void set_high_water(uint32_t hwm) { high_water_ = hwm; }

 private:
  void Reserve(uint64_t capacity, int errcode);
  void SortIfNeeded();

  uint32_t* values_ = nullptr;
  uint32_t count_ = 0;
  uint32_t capacity_ = 0;
  bool sorted_ = true;
  unsigned char header_[kVktSetHeaderSize];
  uint32_t parameter_ = 0;
  uint32_t high_water_ = 0;
  uint32_t hint_ = 0;
  bool loaded_ = false;
};

#endif  // VKT_ENGINE_STORAGE_CORE_UINT_SET_FILE_H_
