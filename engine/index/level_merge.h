// The level merge: all sections recorded at one level of a work record (the
// sections of a creation session's level, or the parts of an index merge)
// merged into one target part, k inputs at a time.
//
// A merge reads every input's header, its marker entries 0..39 and all its
// keys in key order, merges the postings of equal keys across the inputs
// (leaving out the documents of each input's deleted-document list) and
// writes one section or part. Key order:
//   fixed keys ('D', 'F'; one entry each): kind byte (signed), then the 6 key
//     bytes (unsigned), so every 'D' key precedes every 'F' key;
//   variable keys ('V' heads with their 'C' continuations): vktCompareKeys.
// Fixed keys are written first, then variable keys.
//
// Output modes:
//   rewrite   the target's files are written from scratch (its block files
//             created first when the target is in block format);
//   in place  when the first input is in block format: its block files take
//             the merged postings of inputs 2..k and the target's key file
//             (opened "wb") receives every key; a key of the first input that
//             no other input has keeps its entry unchanged (unless the first
//             input has deleted documents, which rewrites every key).
//
// A rewrite without document ranges reads its inputs' keys on the calling
// thread and merges and writes each key's postings on a thread of its own,
// key by key in the order found (not with a display log 'D' or level merges
// in line); a failure of either reaches the caller.
//
// Each input reads its key entries through a window and its postings file
// through a read-ahead area, both carved from the idle region of the work
// record's pattern buffer ([begin, current) when patterns have been written
// from there, else [current, end)): with k inputs and a region of R bytes
// larger than (k + 1) KB every input takes R / (k + 1) bytes, half of them as
// window, half as read-ahead. With less room every input allocates a window
// of 18 entries and a read-ahead area of 512 bytes.
//
// Document ranges (two-input merges only): for each input a list of
// (ordinal, shift) pairs, ascending by ordinal; the input's variable-key
// entries with ordinals above the previous pair's ordinal and up to this
// one's lie at ordinal + shift in the merged output. Ordinals count key
// entries (heads and continuations) from the input's first variable entry,
// from 0. The X-index merge renumbers its documents (word ordinals) with
// them.
//
// Errcodes (retcode in brackets): 34 [17] a range pair for a level not of
// two sections; 2235, 2236 [11] an input's own window and read-ahead area;
// 2237 [6], 2238 [19], 2239 [4], 2240 [6], 2241 [19], 2242 [4], 2243 [19],
// 2244 [4] key-file seek, end of file and read while reading keys (with the
// key file's name); 245, 246 [16] a key of more entries than a merge holds,
// or a continuation that is none; 295 [16] a key of an input that does not
// come after the input's key before it (a key repeated or out of order; the
// key file named); 609 [11] a range list cannot grow.
#ifndef VKT_ENGINE_INDEX_LEVEL_MERGE_H_
#define VKT_ENGINE_INDEX_LEVEL_MERGE_H_

#include <atomic>
#include <cstdint>

#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

struct IndexWork;

// A key spans at most 36 entries in a merge (words are cut at 128 units).
inline constexpr int kVktMaxKeyEntriesMerge = 36;

inline constexpr int kVktErrMergeRanges = 34;
inline constexpr int kVktErrMergeOwnWindow = 2235;
inline constexpr int kVktErrMergeOwnReadAhead = 2236;
inline constexpr int kVktErrRangeGrow = 609;
inline constexpr int kVktErrMergeEntrySeek = 2237;
inline constexpr int kVktErrMergeWindowEof = 2238;
inline constexpr int kVktErrMergeWindowRead = 2239;
inline constexpr int kVktErrMergeEntriesRead = 2242;
inline constexpr int kVktErrMergeEntriesSeek = 2240;
inline constexpr int kVktErrMergeEntriesEnd = 2241;
inline constexpr int kVktErrMergeWindowEnd = 2243;
inline constexpr int kVktErrMergeWindowReread = 2244;

// Sizes of the inputs' own buffers when the pattern buffer has no room.
inline constexpr int kVktMergeOwnWindowEntries = 18;
inline constexpr int kVktMergeOwnReadAhead = 512;
inline constexpr int kVktRangeGrowPairs = 1024;

// Merge flags of a section.
inline constexpr char kVktSectionKept = 'N';  // kept: its files stay after the merge

struct SectionInfo {
  FileSet fs;  // with the merge read state (window, next entry, read-ahead)
  KeyEntry key[kVktMaxKeyEntriesMerge];  // the current key: head and continuations
  IndexHeader header;  // a copy; its key counts (48, 56) fall while it is read
  char fixed_done;  // 'Y' / 'N'
  char var_done;    // 'Y' / 'N'
  char kept;        // kVktSectionKept: kept after the merge; else removed
  char current;     // 'Y': holds the current output key (or must read its next)
  int32_t shift;    // entries the output received from keys this input lacks
  int32_t var_read;  // variable entries read so far
  int32_t stamp;     // group stamp of the smallest-key search
};

// Allocates and frees arrays of n cleared section records (null when there
// is no memory).
SectionInfo* vktNewSections(int n);
void vktFreeSections(SectionInfo* s);

// The document ranges of one input of a two-input merge (the caller owns a
// pair of them, cleared to zero, and frees them with vktFreeDocRanges).
struct DocRangeList {
  int32_t* pairs;  // (ordinal, shift) pairs, 2 x count int32
  int32_t count;
  int32_t capacity;  // in pairs
};

// Records one pair: an empty list takes (ordinal, shift); else, with (a, s)
// the last pair, ordinal = a replaces s, shift = s replaces a, and any other
// pair is appended (the list grows by 1024 pairs; 11/609). 0 or -1.
int vktAddDocRange(DocRangeList* list, int ordinal, int shift, ApiStatus* st);
void vktFreeDocRanges(DocRangeList* list);

// Reads the section's next key (head and, for a 'V' key of 2 or more
// entries, its continuations) into out (kVktMaxKeyEntriesMerge entries),
// host order, through the section's window; the next entry number moves
// past the whole key. The key file is the shared set's when the section has
// one. 0 or -1.
int vktReadSectionKey(SectionInfo* section, KeyEntry* out, ApiStatus* st);

// Marks the section's ends: fixed keys exhausted when its remaining fixed
// count (header byte 48) is 0; variable keys exhausted (and no current key)
// when its remaining variable count (byte 56) is 0; both: the current key's
// head entry is cleared.
void vktMarkSectionEnd(IndexHeader* built, SectionInfo* section);

// Merges all sections of `level` of the work record into target; the header
// being built is the work record's header image. ranges (a pair, or null)
// is allowed only for a level of exactly two sections (else 17/34). A level
// of no section returns at once; one section without deleted documents, in
// the target's format, is finished and moved (copied when kept, appended
// when the target lies behind other data of a level work file) instead of
// rewritten. Sections whose header says they hold no document (largest
// document negative) are dropped from the level. On return every input is
// closed and the temporary ones (not kept, base offset 0) are removed;
// target is closed, finished (key directory) and its phase_bytes hold the
// posting bytes written. The caller resets the level's count and removes a
// failed target's files.
void vktMergeLevel(IndexWork* work, FileSet* target, int level, DocRangeList* ranges,
                   ApiStatus* st);

// What a merge with a work record's merge_cancel set shares with the thread
// that started it: the input keys taken so far of all there are (updated
// every few hundred keys), and a request to stop. A merge that stops on the
// request sets stopped and returns without a status: its inputs stay open
// to no one, in their level (none removed, none dropped); the target is
// closed unfinished, for the caller to remove. (A failure while it stops
// is a failure: its inputs are removed.)
struct VktMergeCancel {
  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};
  std::atomic<uint64_t> keys_done{0};
  std::atomic<uint64_t> keys_total{0};
};

// Test hook: while on, a merge with merge_cancel set waits up to 5 s for
// the request to stop before it takes its first key.
void vktHoldStoppableMerges(bool on);

#endif  // VKT_ENGINE_INDEX_LEVEL_MERGE_H_
