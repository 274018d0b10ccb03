// SearchHandle: one open index that a caller may keep from one search to
// the next, and PartInfo, what a search needs to know of an opened part.
//
// The handle holds, per sub-index (text "Full", items "Item"), the main and
// supplementary parts with their X-index companions, and the headers and
// key directories cached from the previous opening: reopening the same
// index (name, directory and letters unchanged) reuses the key directory of
// every part whose header did not change. Between searches the handle may
// stay closed (its part files closed, its caches kept) or parked: its parts
// left open with the stamp of the reader gate they were opened under. The
// next opening of the same sub-indexes of the same index takes a parked
// handle as it is when the gate's stamp still holds (one fstat: no commit
// since), and reopens otherwise. It is freed only by vktFreeSearchHandle.
//
// Errcodes: 11/128 allocation; 29/101 index name of 0 or more than 2047
// characters; 35/104 output directory of more than 2047 characters; the
// part opener's (20 "Index does not exist." for a missing main part).
#ifndef VKT_ENGINE_SEARCH_SEARCH_HANDLE_H_
#define VKT_ENGINE_SEARCH_SEARCH_HANDLE_H_

#include <cstdint>

#include "engine/search/search_parts.h"
#include "engine/storage/index_guard.h"
#include "vkt4base.h"

inline constexpr int kVktErrSearchHandleMemory = 128;
inline constexpr int kVktErrIndexNameSize = 101;
inline constexpr int kVktErrOutDirLength = 104;

inline constexpr size_t kVktSearchOutDirSize = 2072;
inline constexpr size_t kVktSearchNameMax = 2047;

// vktOpenSearchHandle's `which`.
inline constexpr uint8_t kVktOpenFull = 0x01;
inline constexpr uint8_t kVktOpenItem = 0x02;

// The letters and sub-names of the two sub-indexes.
inline constexpr const char* kVktFullLetters = "KPLQMRNSFull";
inline constexpr const char* kVktItemLetters = "MRNSFull";
inline constexpr const char* kVktFullSubName = "Full";
inline constexpr const char* kVktItemSubName = "Item";

// Copied from the main part's IndexHeader. The four creation bytes
// (codepage, index_purpose, disable, word_rule) lie together, in this order.
struct PartInfo {
  int16_t ngram_length;
  int16_t x_ngram_length;
  int16_t unit_width;
  uint8_t mark_class1;
  uint8_t mark_class2;
  uint8_t hangul_class;
  uint8_t x_class;
  uint8_t codepage;
  uint8_t index_purpose;  // 1 Full, 2 Item
  uint8_t disable;
  uint8_t word_rule;
  uint32_t header_word;
  int32_t partition_length;
};

struct VktHitStore;

struct VktSearchFrame;

struct SearchHandle {
  SearchParts parts;
  char outdir[kVktSearchOutDirSize];  // empty when none
  // A parked handle: the sub-indexes left open (kVktSearch*Opened), the
  // presence flags of their opening, and the gate's stamp of that opening.
  uint8_t parked;
  int32_t parked_main;
  int32_t parked_supp;
  VktGateStamp gate;
  // A kept handle's hit arrays for reuse (null: none kept).
  VktHitStore* hit_store;
  // The records every search of the handle works in (search_driver.h),
  // made by its first search and kept until the handle is freed (null:
  // none yet).
  VktSearchFrame* frame;
};

// Opens the sub-indexes chosen by `which` into *handle (allocated zero-filled
// when *handle is null, else reused); *handle always receives the handle.
// A null letter string or sub-name leaves that sub-index alone. 0, or -1
// with the status set (a Full failure returns at once).
int vktOpenSearchHandle(SearchHandle** handle, const char* idxname, const char* idxdir,
                        const char* full_letters, const char* item_letters, const char* full_sub,
                        const char* item_sub, const char* outdir, PartInfo* full_info,
                        PartInfo* item_info, uint8_t which, ApiStatus* st);
// The same for a caller whose status record is already clear, every byte of
// it zero (the search export's): the record is not cleared again.
int vktOpenSearchHandleCleared(SearchHandle** handle, const char* idxname, const char* idxdir,
                               const char* full_letters, const char* item_letters,
                               const char* full_sub, const char* item_sub, const char* outdir,
                               PartInfo* full_info, PartInfo* item_info, uint8_t which,
                               ApiStatus* st);

// Closes the part files and keeps the record with its caches for reuse.
void vktCloseSearchHandle(SearchHandle** handle, ApiStatus* st);

// Parks a handle after a search that went well: its parts stay open (with
// the reader pool) for the next opening to revalidate. A handle whose
// opening left no trusted gate stamp is closed instead.
void vktParkSearchHandle(SearchHandle* handle);

// The budget of the handle's read cache (search_parts.h), in bytes: at
// least one block; 0 restores the default, kVktReadCacheDefault. Blocks
// beyond a smaller budget go at once.
void vktSetSearchReadCache(SearchHandle* handle, int64_t bytes);

// Frees a handle's search frame (null accepted).
void vktFreeSearchFrame(VktSearchFrame* frame);

// Frees what the handle owns and the handle; *handle becomes null. A null
// handle is accepted.
void vktFreeSearchHandle(SearchHandle** handle, ApiStatus* st);

// The area of a sub-index, and whether it was opened.
inline bool vktFullOpened(const SearchHandle* h) {
  return (h->parts.opened & kVktSearchFullOpened) != 0;
}
inline bool vktItemOpened(const SearchHandle* h) {
  return (h->parts.opened & kVktSearchItemOpened) != 0;
}

#endif  // VKT_ENGINE_SEARCH_SEARCH_HANDLE_H_
