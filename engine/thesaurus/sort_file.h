// CnetSortFile: every word occurrence of a definition file brought into
// text order with bounded memory (an external merge sort), and the same
// occurrences read back in arrival order.
//
// Sort entry (16 bytes, host byte order in memory and in the entry files):
//   0 i32 occurrence number (unique, ascending in arrival order)
//   4 u32 text offset (in the memory text buffer, or in the pair's text file)
//   8 u32 text length
//   12 u8 strength, 13 u8 zero, 14 2 bytes relation code (class, code)
//
// Work files, in the dictionary's (first) directory, as pairs of an entry
// file and a text file whose texts lie back to back (an entry's offset is the
// text file's length before its text):
//   run   N.$00 N.$01  the sorted run of everything flushed so far
//   merge N.$10 N.$11  a flush's output; then exchanged with the run
//   log   N.$20 N.$21  every entry in arrival order
//
// Memory: 4096 entries at first, doubled up to 65536; 64 KB of text at
// first, doubled up to 1 MB. When an occurrence does not fit, memory is
// sorted and merged with the run into the merge pair, which becomes the run.
//
// Order: the text in unsigned byte order over the shorter length, then the
// shorter text, then the occurrence number.
#ifndef VKT_ENGINE_THESAURUS_SORT_FILE_H_
#define VKT_ENGINE_THESAURUS_SORT_FILE_H_

#include <cstddef>
#include <cstdint>

#include "engine/base/stream.h"
#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/dict_files.h"
#include "vkt4base.h"

inline constexpr size_t kCnetSortEntrySize = 16;
inline constexpr uint32_t kCnetSortFirstEntries = 4096;
inline constexpr uint32_t kCnetSortMaxEntries = 65536;
inline constexpr size_t kCnetSortFirstText = 65536;
inline constexpr size_t kCnetSortMaxText = 1048576;

struct CnetSortEntry {
  int32_t occurrence;
  uint32_t offset;
  uint32_t length;
  uint8_t strength;
  uint8_t zero;
  uint8_t code[2];
};
static_assert(sizeof(CnetSortEntry) == kCnetSortEntrySize, "sort entries are 16 bytes");

void vktCnetEncodeSortEntry(const CnetSortEntry& e, unsigned char* out);
void vktCnetDecodeSortEntry(const unsigned char* in, CnetSortEntry* e);

struct CnetSortPair {
  EngineStream* stream[2] = {nullptr, nullptr};  // entries, texts
  char path[2][kCnetPathSize] = {{0}, {0}};
  int64_t pos[2] = {0, 0};
  bool ended = true;
  bool has_data = false;
  CnetSortEntry current{};   // the entry read last (reading pairs)
  CnetBuffer text;           // its text
};

struct CnetSortFile {
  CnetSortPair run;
  CnetSortPair merge;
  CnetSortPair log;
  CnetBuffer entries;        // CnetSortEntry array
  CnetBuffer texts;
  uint32_t entry_cap = 0;    // entries the array holds
  uint32_t count = 0;        // entries in memory
  size_t text_used = 0;
  bool sorted = false;
  uint32_t cursor = 0;
  uint32_t flushes = 0;      // for tests and the dump
};

// Builds the six paths "DIR/NAME.$00" ...; false when they do not fit.
bool vktCnetSortInit(CnetSortFile* sf, const char* dir, const char* name);

// 'W' start writing, 'S' start sorted reading, 'R' start arrival-order
// reading (501, errcode 309, for another mode).
bool vktCnetSortStart(CnetSortFile* sf, char mode, CnetStatus* st);

bool vktCnetSortAdd(CnetSortFile* sf, int32_t occurrence, const unsigned char* text,
                    uint32_t length, uint8_t strength, const uint8_t code[2], CnetStatus* st);

// Sorts memory and merges it into the run.
bool vktCnetSortFlush(CnetSortFile* sf, CnetStatus* st);

// The next occurrence (text copied into the caller's buffer of cap bytes).
// *length 0: both sources are exhausted. False on failure.
struct CnetSortItem {
  int32_t occurrence = 0;
  uint32_t length = 0;
  uint8_t strength = 0;
  uint8_t code[2] = {0, 0};
};
bool vktCnetSortNext(CnetSortFile* sf, CnetSortItem* item, unsigned char* text, size_t cap,
                     CnetStatus* st);
bool vktCnetSortNextArrival(CnetSortFile* sf, CnetSortItem* item, unsigned char* text,
                            size_t cap, CnetStatus* st);

// Closes every pair (517, errcode 351, when st is given).
void vktCnetSortClose(CnetSortFile* sf, CnetStatus* st);
// Removes each of the six files that exists (515, errcode 356) and frees
// the memory. The pairs must be closed.
void vktCnetSortRemove(CnetSortFile* sf, CnetStatus* st);

// The in-memory quicksort (middle pivot, explicit stack of ranges starting
// at 512 bytes and growing by 512; 520 with errcode 302 or 303).
bool vktCnetSortEntries(CnetSortEntry* e, uint32_t n, const unsigned char* texts,
                        CnetStatus* st);

#endif  // VKT_ENGINE_THESAURUS_SORT_FILE_H_
