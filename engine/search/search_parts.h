// The parts of an index as a search holds them open: per sub-index (text
// "Full", items "Item") an area of four IndexParts (main part, supplementary
// part and their X-index companions) with the headers and key directories
// cached from the previous opening, and beside the two areas the presence
// flags, the pool of released posting readers and the flags of the opened
// sub-indexes. The search handle embeds one SearchParts.
//
// Directory reuse: an opening of the same index (name, directory text and
// file letters equal to those remembered by the area) takes over the cached
// key directory of every part whose header is unchanged (all 1296 bytes of
// its image, compared field by field),
// instead of reading it again. After every opening the cache is refreshed:
// what the parts did not take over is freed, and on success the area caches
// the new headers and shares the parts' directories. A part's directory is
// freed by the close unless it is the cached one; the cached ones are freed
// when the handle is freed (vktFreeSearchParts).
//
// Each opened part has a run cache (part_reader.h): the key runs its
// lookups read, kept while the part stays open (a parked search handle
// keeps it from search to search); closing the area frees it. The key and
// posting files of all parts keep what they read in one read cache of the
// SearchParts, bounded by its budget: a parked handle's next searches read
// again nothing it still holds; a part's blocks go when the part closes
// (as on a commit that the handle's gate check sees), the cache itself
// with vktFreeSearchParts. A parked
// handle's parts also give their long sequential lists skip tables
// (vktIndexKeepSkipTables), which go with the parts' index objects.
//
// Invariants: a cached directory is owned by the area; a part's key_dir is
// either its own (malloc) or equal to the cache slot of the same part.
#ifndef VKT_ENGINE_SEARCH_SEARCH_PARTS_H_
#define VKT_ENGINE_SEARCH_SEARCH_PARTS_H_

#include <cstdint>

#include "engine/base/read_cache.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_reader.h"
#include "engine/base/util.h"
#include "vkt4base.h"

// Parts of an area.
inline constexpr int kVktSearchMain = 0;
inline constexpr int kVktSearchSupp = 1;
inline constexpr int kVktSearchMainX = 2;
inline constexpr int kVktSearchSuppX = 3;
inline constexpr int kVktSearchAreaParts = 4;

// SearchParts.opened: the sub-indexes opened into the handle.
inline constexpr uint8_t kVktSearchFullOpened = 0x80;
inline constexpr uint8_t kVktSearchItemOpened = 0x40;

// Longest directory text remembered: two directories and the tab between.
inline constexpr size_t kVktSearchDirTextSize = 2 * kVktDirSize;

struct SearchPartArea {
  IndexPart parts[kVktSearchAreaParts];
  // The cache of the previous opening.
  IndexHeader cached_header[kVktSearchAreaParts];
  KeyDirEntry* cached_dir[kVktSearchAreaParts];
  uint8_t cached_valid;  // 1: the remembered identity below is set
  char cached_name[kVktDirSize];
  char cached_dir_text[kVktSearchDirTextSize];
  char cached_letters[4];
};

struct SearchParts {
  SearchPartArea full;
  int32_t main_present;  // set by the opening of a sub-index
  int32_t supp_present;
  SearchPartArea item;
  VktPointerStack reader_pool;  // released posting readers of all parts
  uint8_t opened;               // kVktSearch*Opened
  // What the parts' key and posting files read (read_cache.h), made by the
  // first opening with read_cache_budget bytes (0: kVktReadCacheDefault);
  // a part's blocks go when the part closes. Null without memory.
  VktReadCache* read_cache;
  int64_t read_cache_budget;
};

// Opens the main and the supplementary part of one sub-index (its index
// name, directory text, four file letters and sub-name) into area, with the
// X-index companion of each part that has X-eligible words (header V keys
// above the V keys outside the X-index), the deleted-document list of each
// part that has one, and the handle's reader pool. main_present and
// supp_present tell what was opened. A missing main part is retcode 20
// ("Index does not exist.", errcode 0); a missing supplementary part is no
// failure. Key directories are taken over from the cache when the same
// index is opened again and a part's header is unchanged. On a failure
// nothing of this opening stays open. 0 or -1.
int vktOpenSearchParts(SearchParts* h, const char* idxname, const char* idxdir,
                       const char letters[4], const char* subname, SearchPartArea* area,
                       ApiStatus* st);

// Closes what the openings of the sub-indexes in h->opened opened (files,
// key directories other than the cached ones, deleted-document lists) and
// frees the reader pool. Failures are not reported.
void vktCloseSearchParts(SearchParts* h);

// Closes both areas and frees the cached key directories: the end of a
// search handle.
void vktFreeSearchParts(SearchParts* h);

#endif  // VKT_ENGINE_SEARCH_SEARCH_PARTS_H_
