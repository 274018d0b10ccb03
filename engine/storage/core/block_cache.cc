/*
 * Keeps fixed-size blocks of a file in memory buffers that callers pin and unpin. PinEntry finds
 * or loads a block, reusing an unpinned buffer and writing its old content first if dirty; the
 * entry table grows when few unpinned buffers remain. While caching is on, dirty blocks stay in
 * memory until reuse, flush or close. Once the table passes its limit, caching goes off and a
 * dirty block is written at its last unpin. CVktBlockCache adds range checks, appending and a
 * count of outstanding pins, which must be back at zero before CloseCache.
 */
#include "engine/storage/core/block_cache.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/base/exception.h"
#include "engine/storage/core/first_error.h"

namespace {
constexpr int32_t kMaxBlocks = 0x7ffffffe;
}  // namespace

CVktBlockFile::CVktBlockFile(uint32_t block_size) : block_size_(block_size) {}

// Writes nothing; dirty blocks are saved by CloseBlockFile, which also empties both members so
// that nothing is freed twice.
CVktBlockFile::~CVktBlockFile() {
  for (unsigned char* chunk : chunks_) std::free(chunk);
  std::free(entries_);
}

void CVktBlockFile::Grow() {
  // After the first chunk the table grows by a fifth: 100 entries get 20 more.
  int n = count_ == 0 ? kVktCacheFirstChunk : static_cast<int>(count_ * 0.2);
  size_t want = static_cast<size_t>(count_ + n + 1) * sizeof(VktCacheEntry);
  // May move the entry table, so entry pointers do not survive a Grow; a CVktBlockRef therefore
  // goes by index. The data chunks are never moved, and the data pointers of pinned blocks stay
  // valid.
  void* grown = std::realloc(entries_, want);
  if (grown == nullptr) throw CVktException(VKT_RC_MEMORY, kVktErrCacheEntries, name());
  entries_ = static_cast<VktCacheEntry*>(grown);
  unsigned char* area =
      static_cast<unsigned char*>(std::calloc(static_cast<size_t>(n), block_size_));
  if (area == nullptr) throw CVktException(VKT_RC_MEMORY, kVktErrCacheBuffers, name());
  chunks_.push_back(area);
  for (int i = 0; i < n; ++i) {
    VktCacheEntry& e = entries_[count_ + i];
    e = VktCacheEntry{};
    e.data = area + static_cast<size_t>(i) * block_size_;
    e.index = count_ + i;
  }
  count_ += n;
  unpinned_ += n;
  if (caching_ && count_ > kVktCacheMaxCaching) {
    // With caching off, unpinned buffers are no longer searched, so their changes must be in the
    // file before the switch. Nothing here turns caching on again.
    FlushAll();
    caching_ = false;
  }
}

VktCacheEntry* CVktBlockFile::PinnedEntry(int32_t block) const {
  for (int i = 0; i < count_; ++i) {
    if (entries_[i].block == block && entries_[i].pins > 0) return &entries_[i];
  }
  return nullptr;
}

bool CVktBlockFile::PinEntry(int32_t block, CVktBlockRef* out, bool read) {
  // Done before any entry pointer is taken, because Grow may move the table. It also keeps an
  // unpinned entry available for the search below.
  if (unpinned_ <= kVktCacheGrowAtUnpinned) Grow();
  VktCacheEntry* e = nullptr;
  bool found = false;
  if (caching_) {
    for (int i = 0; i < count_; ++i) {
      VktCacheEntry* c = &entries_[(hand_ + i) % count_];
      if (c->block == block) {
        e = c;
        found = true;
        break;
      }
    }
  } else {
    // Private buffers: a second pin of a pinned block would get a second,
    // diverging copy of it. That is a caller's fault (checked in debug
    // builds); elsewhere the pin shares the buffer rather than lose changes.
    e = PinnedEntry(block);
    assert(e == nullptr && "block pinned twice while caching is off");
    found = e != nullptr;
  }
  if (e == nullptr) {
    // Starts behind the buffer loaded last and reaches that one at the end: with hand_ 3 and 8
    // entries the order is 4, 5, 6, 7, 0, 1, 2, 3.
    for (int i = 1; i <= count_; ++i) {
      VktCacheEntry* c = &entries_[(hand_ + i) % count_];
      if (c->pins == 0) {
        e = c;
        break;
      }
    }
    if (e->dirty) {
      WriteBlock(e);
      e->dirty = 0;
    }
    e->block = block;
    if (read) {
      try {
        ReadBlock(e);
      } catch (...) {
        // Without this a later pin would find the block number and take the failed read for valid
        // content.
        e->block = -1;
        throw;
      }
    }
    hand_ = e->index;
  }
  if (e->pins++ == 0) --unpinned_;
  out->entry = *e;
  return found;
}

void CVktBlockFile::UnpinEntry(const CVktBlockRef& ref, bool discard) {
  VktCacheEntry* e = &entries_[ref.entry.index];
  // An unpin too many is ignored, which keeps unpinned_ correct.
  if (e->pins == 0) return;
  if (--e->pins != 0) return;
  ++unpinned_;
  // Takes effect at the last unpin only; while another pin is held, the buffer and its dirty mark
  // stay.
  if (discard) {
    e->block = -1;
    e->dirty = 0;
    return;
  }
  // With caching off the next pin reads the file again, so the change must be there now.
  if (!caching_ && e->dirty) {
    WriteBlock(e);
    e->dirty = 0;
  }
}

void CVktBlockFile::MarkEntryDirty(const CVktBlockRef& ref) { entries_[ref.entry.index].dirty = 1; }

void CVktBlockFile::FlushAll() {
  VktFirstError first;
  for (int i = 0; i < count_; ++i) {
    VktCacheEntry* e = &entries_[i];
    if (!e->dirty) continue;
    // A block that cannot be written stays dirty and the rest are still tried; the first error is
    // thrown at the end.
    first.Run([&] {
      WriteBlock(e);
      e->dirty = 0;
    });
  }
  first.Throw();
}

void CVktBlockFile::ReadBlock(VktCacheEntry* e) {
  // Widened to 64 bits before multiplying: block 600000 of 8192 bytes starts at 4915200000, beyond
  // 32 bits.
  Seek(static_cast<int64_t>(e->block) * block_size_, 0);
  Read(e->data, block_size_);
}

void CVktBlockFile::WriteBlock(VktCacheEntry* e) {
  Seek(static_cast<int64_t>(e->block) * block_size_, 0);
  Write(e->data, block_size_);
}

void CVktBlockFile::CloseBlockFile() {
  if (closed_) return;
  // Set before the work, so a second call does nothing even if this one throws. The buffers are
  // freed in any case, including changes that could not be written.
  closed_ = true;
  VktFirstError first;
  if (is_open()) {
    first.Run([&] { FlushAll(); });
    first.Run([&] { Close(); });
  }
  for (unsigned char* chunk : chunks_) std::free(chunk);
  chunks_.clear();
  std::free(entries_);
  entries_ = nullptr;
  count_ = 0;
  unpinned_ = 0;
  first.Throw();
}

// A destructor must not throw, so errors are dropped here; call CloseCache directly to learn of
// them.
CVktBlockCache::~CVktBlockCache() {
  VktFirstError ignored;
  ignored.Run([&] { CloseCache(); });
}

void CVktBlockCache::OpenBlocks(const char* name, bool create, bool writable) {
  Open(name, create ? "wb+" : writable ? "rb+" : "rb");
  Seek(0, 2);
  // A partial block at the end is not counted: 10000 bytes in blocks of 4096 give 2.
  int64_t blocks = Tell() / block_size();
  if (blocks > kMaxBlocks) {
    throw CVktException::FromErrno(VKT_RC_UNEXPECTED, kVktErrCachePinRange, name, EFBIG);
  }
  block_count_ = static_cast<int32_t>(blocks);
}

int32_t CVktBlockCache::AppendBlock() {
  if (block_count_ >= kMaxBlocks) {
    throw CVktException::FromErrno(VKT_RC_UNEXPECTED, kVktErrCacheAppendHeld, name(), EFBIG);
  }
  int32_t block = block_count_;
  CVktBlockRef ref;
  // A hit means a buffer already carries a number past the end of the file. The pin just taken is
  // given back before the error is thrown.
  if (PinEntry(block, &ref, false)) {
    UnpinEntry(ref);
    throw CVktException(VKT_RC_UNEXPECTED, kVktErrCacheAppendHeld, name());
  }
  // The buffer may still hold another block's bytes. The zeros reach the file when the dirty
  // buffer is written, not necessarily here.
  std::memset(ref.Data(), 0, block_size());
  MarkEntryDirty(ref);
  ++block_count_;
  UnpinEntry(ref);
  return block;
}

void CVktBlockCache::PinBlock(int32_t block, CVktBlockRef* ref, bool read) {
  if (block < 0 || block >= block_count_) {
    throw CVktException(VKT_RC_UNEXPECTED, kVktErrCachePinRange, name());
  }
  PinEntry(block, ref, read);
  // Counted after PinEntry, so a pin that throws leaves no outstanding count.
  ++outstanding_;
}

int CVktBlockCache::UnpinBlock(const CVktBlockRef& ref, bool dirty, bool discard) {
  // Must come before the unpin, which with caching off writes the block only if it is already
  // marked.
  if (dirty) MarkEntryDirty(ref);
  --outstanding_;
  UnpinEntry(ref, discard);
  return outstanding_;
}

int CVktBlockCache::Flush() {
  FlushAll();
  return 0;
}

void CVktBlockCache::CloseCache() {
  if (cache_closed_) return;
  cache_closed_ = true;
  VktFirstError first;
  if (outstanding_ != 0) {
    // Recorded first, so forgotten pins are the error reported even if closing fails too; the file
    // is closed all the same.
    first.Keep(CVktException(VKT_RC_UNEXPECTED, kVktErrCachePinsAtClose, name()));
  }
  first.Run([&] { CloseBlockFile(); });
  first.Throw();
}

std::unique_ptr<CVktBlockCache> vktOpenBlockCache(const char* name, uint32_t block_size,
                                                  bool create, bool writable) {
  // OpenBlocks divides the file length by the block size, so zero must be refused here.
  if (block_size == 0) throw CVktException(VKT_RC_UNEXPECTED, kVktErrCachePinRange, name);
  std::unique_ptr<CVktBlockCache> cache(new (std::nothrow) CVktBlockCache(block_size));
  if (!cache) throw CVktException(VKT_RC_MEMORY, kVktErrCacheEntries, name);
  cache->OpenBlocks(name, create, writable);
  return cache;
}

void vktRemoveBlockFile(const char* name) {
  if (vktStreamRemove(name) != 0) {
    throw CVktException::FromErrno(VKT_RC_DELETE, kVktErrBlockFileRemove, name, errno);
  }
}
