// VktReadCache: the bytes that the read-only files of one owner (a kept
// search handle's parts) have read, kept for reading again within a byte
// budget shared by all of the owner's files.
//
// A file joins the cache (vktReadCacheAddFile) and gets a number; its bytes
// are kept in blocks of kVktReadBlock bytes at offsets that are multiples
// of kVktReadBlock (the last block of a file may be shorter: it ends where
// the file ended when it was read). A block belongs to one file; when the
// blocks held reach the budget, the block used longest ago, of any file,
// goes first. A file that leaves (vktReadCacheDropFile: its stream closed,
// which is what a handle does when it sees a commit) takes its blocks with
// it, so nothing read before a change is served after it.
//
// A reader may also take a held block's bytes in place (vktReadCachePin):
// the block is then pinned, neither evicted nor reused, until the reader
// lets it go (vktReadCacheUnpin). A pinned block whose file leaves, or
// whose cache is freed, leaves the cache at once but keeps its bytes for
// the reader until the unpin frees them.
//
// Nothing here fails: without memory a block is simply not kept (the
// reader reads the file as it would without a cache). One owner, one
// thread at a time.
#ifndef VKT_ENGINE_BASE_READ_CACHE_H_
#define VKT_ENGINE_BASE_READ_CACHE_H_

#include <cstdint>

inline constexpr int64_t kVktReadBlock = 8192;
// Readable bytes (zeros) behind every kept block, so that a reader of a
// pinned block's bytes may look a few bytes past their end.
inline constexpr int64_t kVktReadBlockSlack = 16;
// A kept search handle's budget when its owner names none.
inline constexpr int64_t kVktReadCacheDefault = 16 * 1024 * 1024;

struct VktReadCache;
struct VktReadPin;

// A cache of budget bytes (at least one block's worth); null without memory.
VktReadCache* vktNewReadCache(int64_t budget);
// Frees the cache and every block it holds; null is accepted. Its files
// must have left it.
void vktFreeReadCache(VktReadCache* cache);
// A new budget (at least one block); blocks beyond it go at once.
void vktReadCacheSetBudget(VktReadCache* cache, int64_t budget);
// The bytes of the blocks held.
int64_t vktReadCacheHeld(const VktReadCache* cache);

// A number for a file joining the cache (never 0).
uint32_t vktReadCacheAddFile(VktReadCache* cache);
// Drops every block of the file.
void vktReadCacheDropFile(VktReadCache* cache, uint32_t file);

// The kept bytes of the file's block (offset block * kVktReadBlock): null
// when it is not held, else its bytes with their count in *length (the
// block counts as used now).
const unsigned char* vktReadCacheFind(VktReadCache* cache, uint32_t file, int64_t block,
                                      int32_t* length);
// Keeps length bytes (1..kVktReadBlock) of the file's block that is not
// held yet, making room within the budget; nothing without memory.
void vktReadCachePut(VktReadCache* cache, uint32_t file, int64_t block, const unsigned char* data,
                     int32_t length);
// The kept bytes of the file's block, as vktReadCacheFind gives them,
// pinned: they stay in place, unchanged, until vktReadCacheUnpin(*pin).
// Null (nothing pinned) when the block is not held.
const unsigned char* vktReadCachePin(VktReadCache* cache, uint32_t file, int64_t block,
                                     int32_t* length, VktReadPin** pin);
// Lets a pinned block go (null is accepted); a block pinned more than
// once stays pinned until its last pin goes. Needs no cache: a block that
// left its cache is freed here.
void vktReadCacheUnpin(VktReadPin* pin);
// A work area of at least bytes bytes for the reads that fill blocks (kept
// until the next call or the end of the cache); null without memory.
unsigned char* vktReadCacheScratch(VktReadCache* cache, int64_t bytes);

#endif  // VKT_ENGINE_BASE_READ_CACHE_H_
