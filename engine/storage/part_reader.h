// Reading an index part: the IndexPart (header, key directory, FileSet),
// the readers of its key file (header, key directory, key entries), the key
// comparison, the key lookup, the PostingCursor over one key's postings, the
// ItemWindow of a hit, and the opening of both parts of a sub-index for a
// search.
//
// The key file is read through the file-0 stream of the FileSet, or of its
// shared set when one is set (sections of a level work file). Entry n lies at
// base offset + 1296 + 28 n. Failures name the key file in errfname1 with the
// run-time error number; a key file whose counts claim more than it holds, or
// whose entries contradict each other, gives retcode 16 instead of being read
// past its end.
//
// Key lookup. The 'D' (numbered) and 'F' (fixed) keys lie in ascending order
// of their key bytes, compared as unsigned bytes. A lookup narrows the range
// with the key directory (one row per first character unit), then probes
// single entries while more than kVktLookupReadMax entries remain, then
// reads the rest in one piece and searches it in memory. Its answer is the
// key's entry and position, or the first entry after the place where the key
// would stand; the caller tells them apart by comparing key bytes. A key
// stored without postings (storage kind 16) comes back with zero key bytes,
// so that it never compares equal.
//
// Errcodes: 201 [6], 202 [4] header; 203 [11], 204 [6], 205 [4] directory;
// 206 [6], 207 [19], 208 [4], 209 [4] one entry; 210 [17], 211 [6], 212 [19],
// 213 [4] one key; 214 [6], 215 [19], 216 [4] a run of entries; 221 [11] the
// lookup's work buffer; 16/248 counts beyond the file, 16/244-246 damaged
// keys (see part_format.h); 20/0 "Index does not exist." for a sub-index
// without its main part.
#ifndef VKT_ENGINE_STORAGE_PART_READER_H_
#define VKT_ENGINE_STORAGE_PART_READER_H_

#include <cstdint>

#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "engine/base/util.h"
#include "vkt4base.h"

class CVktReader;

inline constexpr int kVktErrHeaderPosition = 201;
inline constexpr int kVktErrHeaderRead = 202;
inline constexpr int kVktErrDirMemory = 203;
inline constexpr int kVktErrDirPosition = 204;
inline constexpr int kVktErrDirRead = 205;
inline constexpr int kVktErrEntryPosition = 206;
inline constexpr int kVktErrEntryEnd = 207;
inline constexpr int kVktErrEntryRead = 208;
inline constexpr int kVktErrEntryContinuation = 209;
inline constexpr int kVktErrKeyNumber = 210;
inline constexpr int kVktErrKeyPosition = 211;
inline constexpr int kVktErrKeyEnd = 212;
inline constexpr int kVktErrKeyRead = 213;
inline constexpr int kVktErrEntriesPosition = 214;
inline constexpr int kVktErrEntriesEnd = 215;
inline constexpr int kVktErrEntriesRead = 216;
inline constexpr int kVktErrLookupMemory = 221;

// The fixed unit width a header carries in memory once read (bytes 92-93).
inline constexpr int16_t kVktFixedUnitWidth = 2;
// A lookup reads a range of at most this many entries in one piece.
inline constexpr int kVktLookupReadMax = 2339;
// Lookup modes of vktSearchKeyEntries.
inline constexpr int kVktLookupNumbered = 1;
inline constexpr int kVktLookupOrdinary = 2;

// Document of a cursor at the end of its list; first document after opening.
inline constexpr int32_t kVktCursorDocEnd = 2147483647;
inline constexpr int32_t kVktCursorDocStart = -1;

struct KeyRunCache;

// One part opened for reading.
struct VktFirstHitWork;

struct IndexPart {
  IndexHeader header;    // host order
  KeyDirEntry* key_dir;  // header.dir_rows rows (malloc), null when none
  int16_t key_length;    // ngram_length x unit_width: bytes a lookup compares
  FileSet fs;
  // The runs of key entries the lookups read last, for the lookups after
  // them (a part a search keeps open); null: every run is read.
  KeyRunCache* run_cache;
  // The work areas a search's union of many keys' first hits keeps from
  // one search to the next (engine/search/match/first_hit_union.h: taken
  // and given back by the search, freed when the part's files close).
  VktFirstHitWork* first_hit_spare;
};

// A run cache holds this many runs (of kVktLookupReadMax entries at most).
inline constexpr int kVktRunCacheSlots = 8;
// A new, empty run cache (null when there is no memory: lookups read), and
// its end. The cache belongs to the part's open files: it goes when they
// close.
KeyRunCache* vktNewKeyRunCache();
void vktFreeKeyRunCache(KeyRunCache** cache);

// The reader of one key's postings. Stepping (vktPostingNextDoc,
// vktPostingNextPos) belongs to the index objects.
struct PostingCursor {
  uint8_t key_prefix[kVktKeyHeadBytes];  // first six key bytes of the entry
  int32_t current_doc;    // -1 after opening, kVktCursorDocEnd at the end
  int32_t current_pos;    // 0 after opening
  int32_t position_base;  // subtracted from targets, added to positions
  char doc_end;           // 'Y' / 'N'
  char pos_end;           // 'Y' / 'N'
  int32_t previous_pos;   // window logic of the search
  int32_t pos_ordinal;
  uint8_t kind;           // the entry kind of the key
  // Collected hits of the search: malloc'd, owned, freed by
  // vktPostingCursorFreeBuffer.
  void* aux_buffer;
  int32_t aux_count;
  int32_t aux_counters[2];
  KeyEntry entry;          // the key's head entry, host order
  CVktReader* reader;      // null until the first step
  VktPointerStack* reader_pool;  // where the reader is released (the part's)
};

// The unit of a document within which a hit's position is counted. An index
// without item boundaries (header partition length 0) has one window per
// document: the whole document.
struct ItemWindow {
  int32_t doc;
  int32_t start;
  int32_t end;
  int32_t item;
  int32_t offset;  // the located position within the window
  uint8_t flags;
};
inline constexpr int32_t kVktWindowEndMax = 1073741822;

// ---- The key file --------------------------------------------------------------

// The key file of fs is its shared set's file 0 when it has one, else its
// own. A failure of it with its name and the stream's error number; its
// positioning at offset from the set's base offset (a negative offset keeps
// the current position; 6/errcode); reading n bytes (a short read fails
// with eof_rc/eof_errcode at the end of the file, else 4/errcode).
void vktKeyFileFail(FileSet* fs, int retcode, int errcode, ApiStatus* st);
bool vktKeyFileSeek(FileSet* fs, int64_t offset, int errcode, ApiStatus* st);
bool vktKeyFileRead(FileSet* fs, void* out, size_t n, int eof_rc, int eof_errcode, int errcode,
                    ApiStatus* st);

// ---- Readers -----------------------------------------------------------------

// Reads the header at the set's base offset (6/201, 4/202) into out, host
// order, fixed_unit_width 2, and checks its counts against the key file
// (16/248). With dir given and directory rows present, the key directory is
// read into *dir too (else *dir = null). Returns the directory rows read (0
// without dir), or -1.
int vktReadIndexHeader(FileSet* fs, IndexHeader* out, KeyDirEntry** dir, ApiStatus* st);

// *dir = null and 0 when h has no rows; else allocates h->dir_rows rows
// (free(); 11/203), reads them from behind the key area (6/204, 4/205) and
// returns their count. -1 on failure (*dir null).
int vktReadKeyDirectory(FileSet* fs, const IndexHeader* h, KeyDirEntry** dir, ApiStatus* st);

// Reads entry n (n < 0: the entry at the current position; 6/206): the head
// (19/207 at the end of the file, else 4/208) and for a 'V' head of entry
// count c >= 2 its c - 1 continuations (4/209; damaged ones 16/244-246).
// out must hold kVktMaxKeyEntries entries. Returns the entries read, or -1.
int vktReadKeyEntry(FileSet* fs, KeyEntry* out, int n, ApiStatus* st);

// Reads the key at entry n (n < 0: 17/210; 6/211; too few entries 19/212 at
// the end of the file, else 4/213) into *head and its length in bytes into
// *key_length: for a one-entry key the bytes up to its last non-zero unit of
// unit_width bytes, for a longer key the total of its first continuation.
// 0 or -1.
int vktReadKey(FileSet* fs, KeyEntry* head, short unit_width, short* key_length, int n,
               ApiStatus* st);

// Reads n consecutive entries from entry first (first < 0: from the current
// position; 6/214; short 19/215 at the end of the file, else 4/216). 0 or -1.
int vktReadKeyEntries(FileSet* fs, KeyEntry* out, int first, unsigned n, ApiStatus* st);

// ---- Comparison --------------------------------------------------------------

// Orders two keys held as entries (head, then continuations): the six head
// key bytes, then the 22 tail bytes of each continuation both have, as
// unsigned bytes; equal so far, a's entry count minus b's. Negative, 0 or
// positive.
int vktCompareKeys(const KeyEntry* a, const KeyEntry* b);

// ---- Lookup ------------------------------------------------------------------

// The lookup behind vktLookupKey (mode 2: the 'D' and 'F' keys, through the
// key directory when the part has one) and vktLookupNumberKey (mode 1: the
// 'D' keys). key holds at least the part's key length bytes (6 for mode 1).
// Results:
//  - found: *pos = its entry number, *out = its entry;
//  - not found: *pos = the place where the key would stand and *out the
//    entry there, all zero when that is past the last 'D'/'F' entry; a first
//    unit missing from the directory gives the first entry of the row where
//    it would stand, or of the last row when it sorts after all rows;
//  - a part without 'D' and 'F' keys: *pos = -1, *out zero with key bytes
//    0xFF.
// An entry with posting length 0 comes back with zero key bytes. Numbered
// keys compare on at least their four significant bytes. 0, or -1 with the
// status set.
int vktSearchKeyEntries(int mode, const uint8_t* key, IndexPart* p, KeyEntry* out, int* pos,
                        ApiStatus* st);
int vktLookupKey(const unsigned char* key, IndexPart* p, KeyEntry* out, int* pos, ApiStatus* st);
// Builds the numbered key of n into key (six bytes) and looks it up.
int vktLookupNumberKey(int n, uint8_t key[kVktKeyHeadBytes], IndexPart* p, KeyEntry* out,
                       int* pos, ApiStatus* st);

// Binary search of the part's key directory for the first unit of key
// (unit_width bytes, unsigned). 0 with *row when found; -1 with *row = the
// row where it would stand (dir_rows when after all rows).
int vktSearchKeyDirectory(const uint8_t* key, const IndexPart* p, int* row);

// ---- Posting cursor ----------------------------------------------------------

// Opens c on the key of entry e with position base base: a reader still
// held is released first (into its pool; a failure ends the call, -1); then
// document -1, position 0, document end 'N', position end 'Y', the entry
// copied, no reader, ordinal 0, the collected hits emptied (their buffer is
// kept). c must be zero-filled before its first opening. Stepping is
// vktPostingNextDoc and vktPostingNextPos of the index objects.
int vktPostingCursorOpen(PostingCursor* c, const KeyEntry* e, int base, ApiStatus* st);

// Releases the cursor's reader into its pool when it holds one. 0 or -1.
int vktPostingCursorClose(PostingCursor* c, ApiStatus* st);

// Frees the cursor's collected hits and clears their count and counters.
void vktPostingCursorFreeBuffer(PostingCursor* c);

// ---- Item window -------------------------------------------------------------

// Prepares the item window of a search over p: c and copy cleared (the
// cursor and file set an index with item boundaries would read them
// through), w at document -1, start 0, end kVktWindowEndMax, item -1. 0.
int vktOpenItemBoundary(IndexPart* p, PostingCursor* c, FileSet* copy, ItemWindow* w,
                        ApiStatus* st);

// Closes the item-boundary cursor and the files of copy; failures are not
// reported.
void vktCloseItemBoundary(PostingCursor* c, FileSet* copy);

// The window of the hit (document, position): a new document becomes the
// window's document and item; the position its offset. Without item
// boundaries the window is the whole document. 0.
int vktLocateItemWindow(IndexPart* p, PostingCursor* c, FileSet* copy, const int32_t hit[2],
                        ItemWindow* w, ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_PART_READER_H_
