/*
 * Hands out, pins and takes back the blocks of one file, keeping the free ones in integer sets.
 * Open loads the free list but leaves the block file alone until cache() is first needed. A caller
 * pins a block, marks it dirty if changed, and releases it; inside a transaction the release may
 * move the block to a new number. Begin works on a copy of the free list and collects freed
 * committed blocks apart, so Commit swaps the lists and Rollback just drops them. The free list
 * reaches its file only in Close.
 */
#include "engine/storage/core/block_allocator.h"

#include <cstring>
#include <new>

#include "engine/base/exception.h"
#include "engine/storage/core/first_error.h"

namespace {

std::unique_ptr<CVktUIntSetFile> NewList(int errcode) {
  std::unique_ptr<CVktUIntSetFile> list(new (std::nothrow) CVktUIntSetFile);
  if (!list) throw CVktException(VKT_RC_MEMORY, errcode);
  return list;
}

// Removes value when the list holds it (values at or above the high-water
// mark are free without being listed).
void RemoveIfListed(CVktUIntSetFile* list, uint32_t value) {
  // Remove fails with 17/3004 for a value that is not in the list, hence the test.
  if (list->Find(value) >= 0) list->Remove(value);
}

}  // namespace

CVktBlockAllocator::CVktBlockAllocator() : free_(NewList(kVktErrAllocFreeList)) {}

CVktBlockAllocator::~CVktBlockAllocator() = default;

void CVktBlockAllocator::Create(const char* block_file, const char* free_list, uint32_t block_size,
                                bool create_free_list) {
  if (create_free_list) {
    CVktUIntSetFile list;
    list.Create(free_list, block_size);
  }
  vktOpenBlockCache(block_file, block_size, true, true)->CloseCache();
}

void CVktBlockAllocator::Open(const char* block_file, uint32_t block_size, const char* free_in,
                              const char* free_out) {
  out_name_.SetText("");
  block_size_ = block_size;
  if (free_out != nullptr) {
    // Close saves whenever an output name is set, so the name is recorded only after the load has
    // succeeded.
    free_->Load(free_in, block_size);
    out_name_.SetText(free_out);
  }
  writable_ = free_out != nullptr;
  block_name_.SetText(block_file);
  last_allocated_ = -1;
}

void CVktBlockAllocator::Close() {
  VktFirstError first;
  // Saves the committed list: changes of a transaction still open are not in it.
  if (out_name_.text()[0] != '\0') first.Run([&] { free_->Save(out_name_.text()); });
  if (cache_) first.Run([&] { cache_->CloseCache(); });
  cache_.reset();
  first.Throw();
}

CVktBlockCache* CVktBlockAllocator::cache() {
  if (!cache_) cache_ = vktOpenBlockCache(block_name_.text(), block_size_, false, writable_);
  return cache_.get();
}

void CVktBlockAllocator::Pin(int32_t block, BlockAccess* access) {
  // A block just allocated is not read from the file, so its buffer may hold old bytes and the
  // caller must fill it. The mark is cleared below and serves one pin only.
  cache()->PinBlock(block, &access->ref, block != last_allocated_);
  access->data = access->ref.Data();
  access->dirty = 0;
  last_allocated_ = -1;
}

bool CVktBlockAllocator::Release(int32_t* block, BlockAccess* access) {
  CVktBlockCache* c = cache();
  int32_t b = *block;
  if (!access->dirty) {
    c->UnpinBlock(access->ref, false);
    *access = BlockAccess{};
    return false;
  }
  // A block that is free in the committed state is referred to by no committed data, so it may be
  // overwritten without a copy.
  bool free_in_committed = free_->Contains(static_cast<uint32_t>(b));
  if (!in_tx_ || free_in_committed) {
    // Outside a transaction, or a block allocated in this one: written in
    // place, and in use from now on.
    if (!in_tx_ && free_in_committed) RemoveIfListed(free_.get(), static_cast<uint32_t>(b));
    if (in_tx_ && tx_free_->Contains(static_cast<uint32_t>(b))) {
      RemoveIfListed(tx_free_.get(), static_cast<uint32_t>(b));
    }
    c->UnpinBlock(access->ref, true);
    *access = BlockAccess{};
    return false;
  }
  // A committed block inside a transaction: copy on write.
  freed_->Add(static_cast<uint32_t>(b));
  // b went to freed_ and not to tx_free_, so it cannot be handed out again before Commit. If b is
  // 7 and the copy lands in 12, the caller must replace its references to 7.
  int32_t moved = AllocateNear(b);
  BlockAccess fresh;
  Pin(moved, &fresh);
  std::memcpy(fresh.data, access->data, block_size_);
  c->UnpinBlock(fresh.ref, true);
  // The old buffer holds the uncommitted changes: drop it from the cache.
  c->UnpinBlock(access->ref, false, true);
  *access = BlockAccess{};
  *block = moved;
  return true;
}

int32_t CVktBlockAllocator::Take(uint32_t hint) {
  CVktBlockCache* c = cache();
  CVktUIntSetFile* list = in_tx_ ? tx_free_.get() : free_.get();
  uint32_t v = list->Take(hint, true);
  if (v == kVktNoValue) {
    int32_t appended = c->AppendBlock();
    // Blocks between the mark and the new one were left by a rolled-back transaction. With the
    // mark at 10 and block 12 appended, 10 and 11 are listed as free and the mark becomes 13.
    for (uint32_t k = list->high_water(); k < static_cast<uint32_t>(appended); ++k) list->Add(k);
    if (static_cast<uint32_t>(appended) + 1 > list->high_water()) {
      list->set_high_water(static_cast<uint32_t>(appended) + 1);
    }
    v = static_cast<uint32_t>(appended);
  }
  last_allocated_ = static_cast<int32_t>(v);
  return last_allocated_;
}

int32_t CVktBlockAllocator::Allocate() { return Take(kVktNoValue); }

int32_t CVktBlockAllocator::AllocateNear(int32_t hint) {
  // A negative hint would turn into a huge unsigned number; 0 asks for the smallest free block.
  return Take(hint < 0 ? 0u : static_cast<uint32_t>(hint));
}

void CVktBlockAllocator::Free(int32_t block) {
  uint32_t b = static_cast<uint32_t>(block);
  if (!in_tx_) {
    free_->Add(b);
  } else if (free_->Contains(b)) {
    // Allocated within this transaction, so it can be reused at once; a committed block waits in
    // freed_ until Commit.
    tx_free_->Add(b);
  } else {
    freed_->Add(b);
  }
}

void CVktBlockAllocator::Begin() {
  if (in_tx_) throw CVktException(VKT_RC_UNEXPECTED, kVktErrAllocTxOpen);
  // Committed blocks reach the file before the transaction can change them.
  if (cache_) cache_->Flush();
  // Both lists are built in locals first, so a failure here leaves no transaction half open.
  std::unique_ptr<CVktUIntSetFile> tx = NewList(kVktErrAllocTxFreeList);
  tx->CopyFrom(*free_);
  std::unique_ptr<CVktUIntSetFile> freed = NewList(kVktErrAllocTxFreed);
  freed->set_high_water(free_->high_water());
  tx_free_ = std::move(tx);
  freed_ = std::move(freed);
  in_tx_ = true;
}

void CVktBlockAllocator::Commit() {
  if (!in_tx_) return;
  // Runs before any member changes: if it throws, the transaction is still open and free_ is
  // untouched.
  tx_free_->AppendAll(*freed_);
  free_ = std::move(tx_free_);
  freed_.reset();
  in_tx_ = false;
}

void CVktBlockAllocator::Rollback() {
  if (!in_tx_) return;
  tx_free_.reset();
  freed_.reset();
  in_tx_ = false;
}
