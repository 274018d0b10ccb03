// CVktBlockFile and CVktBlockCache: a file of fixed-size blocks with a set
// of in-memory block buffers ("entries") that callers pin, change, mark
// dirty and unpin.
//
// Block n lies at byte n x block size (a 64-bit product); the file has no
// header. Buffers come in chunks: 48 entries first, then floor(0.2 x the
// entry count) at a time, each chunk one zero-filled allocation. A pin that
// finds 8 or fewer unpinned entries grows the set.
//
// Invariants:
// - A cache belongs to one index object and is used by one thread.
// - While it has at most 64 entries the cache keeps blocks across pins: a
//   block is held by at most one entry and two pins of it share the
//   buffer. Once it grows past 64 entries it writes every dirty block and
//   stops caching for good: every pin then takes a fresh buffer and reads
//   the block again, and an unpin writes a dirty buffer back at once, so the
//   entries act as private buffers. A block must then not be pinned twice at
//   the same time (checked in debug builds; otherwise the second pin shares
//   the pinned buffer).
// - Closing writes every dirty entry back; closing with pins outstanding
//   fails with 17/3083 after all other steps have run.
//
// Errcodes: 11/3053 entry array, 11/3054 buffer area, 6/3355 seek, 4/3353
// read, 5/3354 write, 17/3083 outstanding pins at close, 8/3091 removal,
// 17/3093 pin beyond the block count, 17/3099 appended block already held.
#ifndef VKT_ENGINE_STORAGE_CORE_BLOCK_CACHE_H_
#define VKT_ENGINE_STORAGE_CORE_BLOCK_CACHE_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/core/file.h"

inline constexpr int kVktErrCacheEntries = 3053;
inline constexpr int kVktErrCacheBuffers = 3054;
inline constexpr int kVktErrCachePinsAtClose = 3083;
inline constexpr int kVktErrBlockFileRemove = 3091;
inline constexpr int kVktErrCachePinRange = 3093;
inline constexpr int kVktErrCacheAppendHeld = 3099;

inline constexpr int kVktCacheFirstChunk = 48;
inline constexpr int kVktCacheMaxCaching = 64;
inline constexpr int kVktCacheGrowAtUnpinned = 8;

// One in-memory block buffer.
struct VktCacheEntry {
  unsigned char* data = nullptr;
  uint32_t pins = 0;
  int32_t block = -1;
  int dirty = 0;
  int index = 0;
};

// A pinned block: a copy of its cache entry taken at pin time. Only the
// buffer, block number and entry index are meaningful afterwards.
struct CVktBlockRef {
  VktCacheEntry entry;
  bool pinned() const { return entry.data != nullptr; }
  unsigned char* Data() const { return entry.data; }
  int32_t block() const { return entry.block; }
};

// The form in which the allocator and its users hold a pinned block.
struct BlockAccess {
  unsigned char* data = nullptr;
  uint8_t dirty = 0;
  CVktBlockRef ref;
};

class CVktBlockFile : public CVktFile {
 public:
  explicit CVktBlockFile(uint32_t block_size);
  ~CVktBlockFile() override;

  // Pins block into out, reading it when `read` and not already held;
  // true when it was found already held.
  bool PinEntry(int32_t block, CVktBlockRef* out, bool read);
  // Drops one pin. A buffer left without pins is written back at once when
  // caching is off and it is dirty; with `discard` it forgets its block
  // (its contents must not be used for that block again).
  void UnpinEntry(const CVktBlockRef& ref, bool discard = false);
  void MarkEntryDirty(const CVktBlockRef& ref);
  // Writes back every dirty entry; all are tried, the first failure is
  // thrown at the end.
  void FlushAll();

  uint32_t block_size() const { return block_size_; }
  int entry_count() const { return count_; }
  bool caching() const { return caching_; }

 protected:
  // Flushes, closes the file and frees the buffers (once).
  void CloseBlockFile();

 private:
  void Grow();
  void ReadBlock(VktCacheEntry* e);
  void WriteBlock(VktCacheEntry* e);
  VktCacheEntry* PinnedEntry(int32_t block) const;

  VktCacheEntry* entries_ = nullptr;
  uint32_t block_size_;
  int count_ = 0;
  int unpinned_ = 0;
  int hand_ = 0;
  bool caching_ = true;
  bool closed_ = false;
  std::vector<unsigned char*> chunks_;
};

class CVktBlockCache : public CVktBlockFile {
 public:
  explicit CVktBlockCache(uint32_t block_size) : CVktBlockFile(block_size) {}
  // Closes quietly when Close was not called.
  ~CVktBlockCache() override;

  // Opens name ("wb+" with create, else "rb+" when writable, else "rb");
  // the block count is the file size divided by the block size.
  void OpenBlocks(const char* name, bool create, bool writable);
  // A new zero-filled block at the end; it reaches the file when its entry
  // is written back. Returns its number.
  int32_t AppendBlock();
  void PinBlock(int32_t block, CVktBlockRef* ref, bool read);
  // Unpins (marking dirty first when `dirty`); returns the pins still
  // outstanding.
  int UnpinBlock(const CVktBlockRef& ref, bool dirty, bool discard = false);
  void MarkDirty(const CVktBlockRef& ref) { MarkEntryDirty(ref); }
  // Writes all dirty blocks back (throws on failure).
  int Flush() override;
  // Writes back and closes; 17/3083 when pins are outstanding. Every step
  // runs; the first failure is thrown at the end.
  void CloseCache();

  int32_t block_count() const { return block_count_; }
  int outstanding() const { return outstanding_; }

 private:
  int outstanding_ = 0;
  bool cache_closed_ = false;
  int32_t block_count_ = 0;
};

std::unique_ptr<CVktBlockCache> vktOpenBlockCache(const char* name, uint32_t block_size,
                                                  bool create, bool writable);
// Removes a block file (8/3091 with its name).
void vktRemoveBlockFile(const char* name);

#endif  // VKT_ENGINE_STORAGE_CORE_BLOCK_CACHE_H_
