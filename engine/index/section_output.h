// What the flush, the level merge and the X-index write into a section or
// part: the posting bytes, the key entries with the header counters they
// keep, the size check, and the key directory of a finished part. The
// writers of one section call these; nothing here calls back into them.
//
// Postings of a key: per document, ascending, a NibbleNumber pair (document
// gap, byte length of the position gaps that follow) and one GapCode per
// position (the first position itself, then the difference to the previous
// one). The gap of the key's first document is the document number + 1.
// Example: a key at positions 3 and 7 of document 5 and at 1 of document 9:
//   62 C3 C4 41 C1   ((6, 2) 3 4 (4, 1) 1)
//
// Header counters the key-entry writer keeps (byte offsets): 48 fixed keys,
// 52 fixed entries, 56 variable keys, 60 variable entries, 76 variable keys
// left out of the X-index, 80 field-number keys, 32 the highest last
// document of any key but 'D' and stop-word keys.
#ifndef VKT_ENGINE_INDEX_SECTION_OUTPUT_H_
#define VKT_ENGINE_INDEX_SECTION_OUTPUT_H_

#include <cstdint>
#include <cstring>

#include "engine/index/index_work.h"
#include "engine/index/pattern.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrKeyEntryKind = 501;
inline constexpr int kVktErrKeyEntryWrite = 502;
inline constexpr int kVktErrKeyContinuationKind = 503;
inline constexpr int kVktErrKeyContinuationWrite = 504;
inline constexpr int kVktErrKeyDirSeek = 507;
inline constexpr int kVktErrKeyDirRows = 508;
inline constexpr int kVktErrKeyDirGrowth = 509;
inline constexpr int kVktErrKeyGroupStack = 510;
inline constexpr int kVktErrKeyDirEnd = 511;
inline constexpr int kVktErrKeyDirOffset = 512;
inline constexpr int kVktErrKeyDirWrite = 513;
inline constexpr int kVktErrKeyFileEnd = 516;
inline constexpr int kVktErrKeyFileOffset = 517;

// Posting buffer of one key in one document.
inline void vktPostReset(VktPostingBuffer* b) {
  b->cur = b->buf.start;
  b->last_pos = 0;
  b->spare1 = -1;
  b->spare2 = -1;
}
// Free bytes the buffer keeps for the next GapCode.
inline constexpr int kVktMinPostFree = 7;
// Grows the buffer by a step (keeping its bytes and cur). 0, or -1 (129/296,
// 11/222).
int vktPostGrow(VktPostingBuffer* b, ApiStatus* gsp);

// The posting bytes a flush writes, staged in memory and written to the
// set's posting file through its index object in large pieces. pos() is the
// logical position of the posting file (what was there when the writer
// began, plus what it took).
// A posting buffer starts at kVktPostingBufferSize bytes and only grows, so
// its positions can always be read 16 bytes at a time.
static_assert(kVktPostingBufferSize >= 16, "a posting buffer holds 16 bytes");

class VktPostingOut {
 public:
  VktPostingOut(FileSet* fs, int64_t start);
  ~VktPostingOut();
  VktPostingOut(const VktPostingOut&) = delete;
  VktPostingOut& operator=(const VktPostingOut&) = delete;
  // What fits the staging memory is copied here; the rest goes through
  // PutSlow (which writes the staged bytes first).
  int Put(const void* p, int n, ApiStatus* gsp) {
    if (buf_ != nullptr && n <= kStageSize - used_) {
      std::memcpy(buf_ + used_, p, static_cast<size_t>(n));
      used_ += n;
      return 0;
    }
    return PutSlow(p, n, gsp);
  }
  // The entry of one document, the pair (docgap, len) and the len > 0
  // position bytes at codes, copied into the staging memory when it fits
  // there with room to spare; false, with nothing written, when not (or when
  // the pair is out of range). codes has at least 16 readable bytes (a
  // posting buffer always has: see the assertion below): a short entry is
  // copied as 16 bytes, the bytes after it overwritten later.
  bool PutEntry(uint32_t docgap, const unsigned char* codes, int len) {
    if (buf_ == nullptr || kStageSize - used_ < len + kEntrySlack) return false;
    unsigned char* d = buf_ + used_;
    int n = vktEncodeNibblePair(docgap, static_cast<uint32_t>(len), d);
    if (n == 0) return false;
    if (len <= 16) {
      std::memcpy(d + n, codes, 16);
    } else {
      std::memcpy(d + n, codes, static_cast<size_t>(len));
    }
    used_ += n + len;
    return true;
  }
  int Flush(ApiStatus* gsp);
  int64_t pos() const { return written_ + used_; }

 private:
  static constexpr int kStageSize = 65536;
  // Free bytes beyond an entry's positions that PutEntry wants: the pair's
  // room and the 16-byte copy of a short entry.
  static constexpr int kEntrySlack = kVktNibblePairMax + 16;
  int PutSlow(const void* p, int n, ApiStatus* gsp);

  FileSet* fs_;
  int64_t written_;  // the logical position after the bytes written (or there before)
  int used_ = 0;
  unsigned char* buf_;
};

// When the buffer holds L > 0 bytes: the pair (docgap, L) and the L bytes.
int vktPostWrite(VktPostingOut* out, VktPostingBuffer* b, int docgap, ApiStatus* gsp);
// The entry of len > 0 position bytes at codes written through the staging
// memory's general path (what vktPostWrite does when PutEntry refuses it).
int vktPostWriteThrough(VktPostingOut* out, const char* codes, int len, int docgap,
                        ApiStatus* gsp);

// The head and continuation entries of the 'V' key whose head pattern (with
// its continuation records behind it) is head; returns the entry count.
int vktBuildLongKeyEntry(KeyEntry* out, const VktPattern* head);

// Marker codes below 41 store the entry into the header's marker table;
// any other code writes the key's entries to the key file and counts them.
// Failures 17/501, 5/502, 17/503, 5/504.
int vktWriteKeyEntry(FileSet* fs, IndexHeader* hdr, const KeyEntry* e, int code,
                     VktClassIsFn class_is, ApiStatus* gsp);

// Header bytes 68-71 and the key file's size check (6/516, 16/517).
int vktSectionSizeMb(FileSet* fs, IndexHeader* hdr, ApiStatus* gsp);

// Adds the key directory to a finished part (when it has fixed keys, a unit
// width of at most 3 and no directory yet) and rewrites its header.
int vktFinishSection(FileSet* fs, ApiStatus* gsp);

#endif  // VKT_ENGINE_INDEX_SECTION_OUTPUT_H_
