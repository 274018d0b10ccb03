// CVktBlockAllocator: the free blocks of one block file, pinning for its
// users, and one level of transaction.
//
// The committed state is the free list plus every block it does not
// contain. The free list is an integer-set file (parameter = block size)
// whose high-water mark is one past the highest block ever handed out.
//
// Invariants:
// - During a transaction no committed block is overwritten: writing one
//   (Release with the dirty byte set) copies it to a fresh block near it
//   and hands back the new number; the old block becomes free only at
//   Commit. A rollback therefore leaves the committed blocks intact, and
//   blocks appended during a rolled-back transaction lie above the free
//   list's high-water mark, where the next appending allocation takes them
//   as free again.
// - Begin writes every dirty block back first, so that the buffer of a
//   committed block never mixes committed and uncommitted changes; a
//   buffer that a copy on write left changed is dropped from the cache.
// - Without a free-list output name the allocator is read-only: no list is
//   loaded, the block file is opened "rb" and Close writes nothing.
//
// Errcodes: 11/3051 free list object, 11/3052 output name, 17/3001 free
// list of another block size, 17/3058 Begin inside a transaction, 11/3056
// and 11/3057 transaction lists, 17/3004 a block to remove is not in a list;
// block-cache and file errors pass through.
#ifndef VKT_ENGINE_STORAGE_CORE_BLOCK_ALLOCATOR_H_
#define VKT_ENGINE_STORAGE_CORE_BLOCK_ALLOCATOR_H_

#include <cstdint>
#include <memory>

#include "engine/storage/core/block_cache.h"
#include "engine/storage/core/byte_buffer.h"
#include "engine/storage/core/uint_set_file.h"

inline constexpr int kVktErrAllocFreeList = 3051;
inline constexpr int kVktErrAllocOutName = 3052;
inline constexpr int kVktErrAllocTxFreeList = 3056;
inline constexpr int kVktErrAllocTxFreed = 3057;
inline constexpr int kVktErrAllocTxOpen = 3058;

class CVktBlockAllocator {
 public:
  CVktBlockAllocator();
  virtual ~CVktBlockAllocator();
  CVktBlockAllocator(const CVktBlockAllocator&) = delete;
  CVktBlockAllocator& operator=(const CVktBlockAllocator&) = delete;

  // Creates the free-list file (when create_free_list) and the empty block
  // file.
  void Create(const char* block_file, const char* free_list, uint32_t block_size,
              bool create_free_list);
  // Nothing is read from the block file yet; the cache opens at the first
  // block operation. free_out null: read-only.
  void Open(const char* block_file, uint32_t block_size, const char* free_in, const char* free_out);
  // Saves the committed free list under the output name, then closes the
  // cache (writing its dirty blocks). Both steps run; the first failure is
  // thrown.
  void Close();

  void ReadBlock(int32_t block, BlockAccess* access) { Pin(block, access); }
  // Pins block, reading it unless it is the block just allocated.
  void Pin(int32_t block, BlockAccess* access);
  void MarkDirty(BlockAccess* access) { access->dirty = 1; }
  // Unpins; a dirty block is written (copied on write inside a
  // transaction when it is committed). Returns true when *block changed.
  bool Release(int32_t* block, BlockAccess* access);
  int32_t NewBlock(int32_t /*hint*/) { return Allocate(); }
  // The list's last free block in its current order, else a new block.
  int32_t Allocate();
  // The smallest free block not below hint (the largest when all are
  // below), else a new block.
  int32_t AllocateNear(int32_t hint);
  void Free(int32_t block);
  void Begin();
  void Commit();
  void Rollback();
  uint32_t BlockSize() const { return block_size_; }

  bool in_transaction() const { return in_tx_; }
  const CVktUIntSetFile& free_list() const { return *free_; }
  // The cache, opened when needed.
  CVktBlockCache* cache();

 private:
  int32_t Take(uint32_t hint);

  uint32_t block_size_ = 0;
  std::unique_ptr<CVktUIntSetFile> free_;
  std::unique_ptr<CVktUIntSetFile> tx_free_;
  std::unique_ptr<CVktUIntSetFile> freed_;
  bool in_tx_ = false;
  CVktByteBuffer out_name_{kVktErrAllocOutName};
  std::unique_ptr<CVktBlockCache> cache_;
  bool writable_ = false;
  int32_t last_allocated_ = -1;
  CVktByteBuffer block_name_{0};
};

#endif  // VKT_ENGINE_STORAGE_CORE_BLOCK_ALLOCATOR_H_
