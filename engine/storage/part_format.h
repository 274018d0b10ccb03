// The on-disk format of an index part: the key file (file 0) and the posting
// lists of the posting file (file 1).
//
// Every integer in these files is big-endian, with one exception:
// IndexHeader.header_word is stored in host order (it is copied unchanged
// from the creation parameters and never byte-swapped). In memory the engine
// keeps the header and the entries as the records below, in host order; the
// Encode/Decode functions here are the only place where they become bytes.
//
// Key file (one part; sections of a level work file start at their own base
// offset and share the file):
//
//   offset from base  size                      content
//   0                 1296                      IndexHeader
//   1296              28 x (D+F + V entries)    key area: 'D' keys, 'F' keys,
//                                               'V' heads each followed by its
//                                               'C' continuation entries
//   after key area    16 x directory rows       key directory (KeyDirEntry)
//
// Within each kind the keys ascend by their key bytes compared as unsigned
// bytes.
//
// IndexHeader (1296 bytes):
//
//   off  size field                 content
//   0    4    tag                   "V4_0"
//   4    2    ngram_length          key length in character units (1..3)
//   6    2    unit_width            bytes per character unit of the code page
//   8    1    codepage              CodePageKind 1..36
//   9    1    index_purpose         1 text, 2 items, 3 both
//   10   1    disable               the creation parameter
//   11   1    word_rule             0 or 1
//   12   4    header_word           HOST ORDER; copied from the creation
//   16   1    mark_class1           class byte of the first marker kind (0x11)
//   17   1    mark_class2           class byte of the second marker kind (0x12)
//   18   1    hangul_class          class byte of Hangul word starts (8)
//   19   1    x_class               class counted for the X-index (0 none)
//   20   10   reserved20            0
//   30   2    x_ngram_length        n-gram length of X-index keys; 0 means 3
//   32   4    highest_key_doc       largest last document over the keys
//                                   (not 'D' keys, not storage kind 16)
//   36   4    highest_doc           largest document; negative when none
//   40   4    partition_counter     0
//   44   4    partition_length      0
//   48   4    df_keys               number of 'D' and 'F' keys
//   52   4    df_entries            number of 'D' and 'F' entries
//   56   4    v_keys                number of 'V' keys
//   60   4    v_entries             'V' entries including continuations
//   64   4    dir_rows              number of KeyDirEntry rows
//   68   4    size_mb               size of the part in MB
//   72   4    doc_count             documents of the part (0 in X-index files)
//   76   4    v_keys_outside_x      'V' keys the x_class test accepted
//   80   4    d_keys                number of 'D' keys
//   84   4    reserved84            0 (counts 12-byte rows; never written)
//   88   4    time                  time of writing, seconds since 1970
//   92   2    fixed_unit_width      0 in the file; 2 once read into memory
//   94   2    record_block_size     KB; 0 without block format
//   96   2    first_block_size      branch block size in KB
//   98   2    block_size            leaf block size in KB (4, 8 or 16)
//   100  2    block_threshold       MB; 0 = block format never used
//   102  1    block_flags           0x01 the part is in block format
//   103  1    stop_word_flag        0xFF when stop-word lists were given
//   104  44   reserved104           0
//   148  1148 markers               41 KeyEntry rows: marker keys 0..40
//
// KeyEntry (28 bytes), heads ('D', 'F', 'V') and marker entries:
//
//   off  size field             content
//   0    1    kind              'D' numbered, 'F' fixed, 'V' variable head,
//                               'C' continuation, or the marker kind
//   1    1    entry_count       'V': 1 + continuations; 0 for 'D', 'F', markers
//   2    6    key               first six key bytes, zero-padded
//   8    1    storage_kind      0 sequential list, 1 short record, 2 record
//                               with skip table, 4/8 B-tree with leaf/branch
//                               root, 16 left out (no postings)
//   9    1    length_high       bits 32-39 of the posting length
//   10   2    offset_high       bits 32-47 of the posting offset (block
//                               format: offset within the block)
//   12   4    offset_low        bits 0-31 of the posting offset (block
//                               format: block number)
//   16   4    posting_length    bits 0-31 of the posting length in bytes
//   20   4    last_doc          largest document of the list, -1 when none
//   24   4    doc_count         documents in the list
//
// Continuation entry ('C') of a variable key longer than 6 bytes:
//
//   off  size field             content
//   0    1    kind              'C'
//   1    1    entry_count       the head's entry count
//   2    1    sequence          1 for the first continuation
//   3    1    (zero)
//   4    2    key_length        first continuation: the key's total length in
//                               bytes; the others 0
//   6    22   tail              the next 22 key bytes, zero-padded
//
// KeyDirEntry (16 bytes), one row per distinct first character unit among
// the 'D' and 'F' keys, in key order:
//
//   off  size field             content
//   0    4    unit              first unit_width key bytes, zero-padded
//   4    4    first_entry       number of the first KeyEntry with this unit
//   8    4    posting_total     sum of those keys' posting lengths
//   12   4    rank              rank by ascending posting_total (0 smallest)
//
// PostingList (sequential parts): one entry per document, ascending. An entry
// is a NibbleNumber pair (document gap, byte length L of the positions) and
// L bytes of GapCode numbers: the gaps between the document's ascending
// positions, the first counted from 0. The first document d has gap d + 1.
//
// GapCode: a non-negative number in 1 to 5 bytes, big-endian, the first
// byte's top bits giving the length:
//
//   first byte   bytes  value                       written for
//   11xxxxxx     1      6 bits                      0 .. 63
//   10xxxxxx     2      14 bits                     64 .. 16383
//   01xxxxxx     3      22 bits                     16384 .. 4194303
//   0000xxxx     4      28 bits                     4194304 .. 268435455
//   0001xxxx ..  5      the 32 bits after byte 0    268435456 and above
//   0011xxxx            (the writer puts 0x10 first)
//
//   Example: 300 = 0x12C lies in 64..16383, so it takes two bytes,
//   0x80 | (300 >> 8) = 0x81 and 300 & 0xFF = 0x2C: "81 2c". 16384 gives
//   "40 40 00", 268435456 gives "10 10 00 00 00".
//
// NibbleNumber pair (A, B) on half-bytes, most significant nibble first,
// each byte's high nibble before its low nibble. A starts at a byte boundary
// and ends in a high nibble; B starts in the low nibble of that byte. Leading
// zero nibbles announce a number's length:
//
//   A                   nibbles of A          B                  nibbles of B
//   1 .. 15             A                     1 .. 15            B
//   16 .. 255           0 + 2                 16 .. 255          0 + 2
//   256 .. 4095         0 0 + 3               256 .. 4095        0 0 + 3
//   4096 .. 65535       0 0 0 + 4             4096 .. 65535      0 0 0 + 4
//   65536 .. 2^31-1     0 0 0 0 0 + 8         65536 .. 2^28-1    0 0 0 + 8
//   0                   nine 0 nibbles        0                  seven 0
//
//   Example: (300, 1). A = 0x12C takes the nibbles 0 0 1 2 C, B = 1 the
//   nibble 1: 0 0 | 1 2 | C 1 = "00 12 c1". (5, 3) is the one byte "53";
//   (20, 3) is "01 43"; (1, 20) is "10 14".
//
// Numbered keys ('D'): key bytes n >> 8, 0x0E, n & 0xFF, 0x0E, 0, 0 for a
// number n of 0..65535.
//
// Numeric item keys ('V' keys of the item sub-index, unit width 2): the
// item-number prefix ({n, 0x1F} below 128, else {0x80 | n >> 8, 0x1F,
// n & 0xFF}), then the IEEE double big-endian and made order-preserving (a
// clear sign bit is set, a set one inverts all 64 bits), trailing zero bytes
// dropped and the length rounded up to whole units of 2 bytes. Example: item
// 3, value 1.0 (3F F0 00 ...) gives "03 1f bf f0"; -1.0 of item 5 gives
// "05 1f 40 0f ff ff ff ff ff ff".
//
// Marker entries: entry k of the header's marker table has the key bytes
// k, 0, 0, 0, 0, 0. Entry 38 (key "&") holds the document list, entry 40 the
// item boundaries.
//
// Decoders take the bytes available and never read past them. Counts that a
// file claims (a head's entry count, the key area and directory the header
// announces) are checked against the caller's capacity and the data present;
// a damaged part yields retcode 16 with the errcode of the check.
#ifndef VKT_ENGINE_STORAGE_PART_FORMAT_H_
#define VKT_ENGINE_STORAGE_PART_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "os/byte_order.h"
#include "engine/text/code_page.h"
#include "vkt4base.h"

// Sizes and places of the format (on disk: never change).
inline constexpr size_t kVktIndexHeaderSize = 1296;
inline constexpr size_t kVktKeyEntrySize = 28;
inline constexpr size_t kVktKeyDirEntrySize = 16;
inline constexpr int kVktMarkerCount = 41;
inline constexpr size_t kVktMarkerTableOffset = 148;
inline constexpr int kVktKeyHeadBytes = 6;     // key bytes in a head entry
inline constexpr int kVktKeyTailBytes = 22;    // key bytes in a continuation
inline constexpr int kVktMaxKeyEntries = 255;  // entry count is one byte
inline constexpr int kVktMaxKeyLength =
    kVktKeyHeadBytes + (kVktMaxKeyEntries - 1) * kVktKeyTailBytes;
inline constexpr int kVktDocumentListMarker = 38;  // marker "&"
inline constexpr int kVktItemBoundaryMarker = 40;
inline constexpr int kVktNumberKeyMax = 65535;

// Entry kinds (byte 0 of a KeyEntry).
inline constexpr uint8_t kVktKeyNumbered = 'D';
inline constexpr uint8_t kVktKeyFixed = 'F';
inline constexpr uint8_t kVktKeyVariable = 'V';
inline constexpr uint8_t kVktKeyContinuation = 'C';

// Storage kinds (byte 8 of a KeyEntry).
inline constexpr uint8_t kVktStoreSequential = 0;
inline constexpr uint8_t kVktStoreShortRecord = 1;
inline constexpr uint8_t kVktStoreSkipRecord = 2;
inline constexpr uint8_t kVktStoreTreeLeafRoot = 4;
inline constexpr uint8_t kVktStoreTreeBranchRoot = 8;
inline constexpr uint8_t kVktStoreLeftOut = 16;

// Header values.
inline constexpr uint8_t kVktBlockFormatFlag = 0x01;  // block_flags
inline constexpr uint8_t kVktStopWordsGiven = 0xFF;   // stop_word_flag

// Longest NibbleNumber pair and GapCode.
inline constexpr int kVktNibblePairMax = 12;
inline constexpr int kVktGapCodeMax = 5;
// Largest numbers the writer may put into a pair.
inline constexpr uint32_t kVktNibbleAMax = 2147483647u;
inline constexpr uint32_t kVktNibbleBMax = 268435455u;

// Errcodes of the checks on damaged parts (retcode 16, VKT_RC_INTEGRITY).
inline constexpr int kVktErrKeyTruncated = 244;     // a key's entries run past the data
inline constexpr int kVktErrKeyCapacity = 245;      // more entries than the caller holds
inline constexpr int kVktErrKeyContinuation = 246;  // continuations disagree with the head
inline constexpr int kVktErrPartExtent = 248;       // counts claim more than the file holds
inline constexpr int kVktErrPostingList = 249;      // a posting list is malformed
inline constexpr int kVktErrKeyOrder = 295;         // a key not after the key before it

// One 28-byte key entry in host order. Head entries ('D', 'F', 'V' and the
// marker entries) use the head fields; continuation entries ('C') use
// sequence, key_length and tail, and leave the head fields zero.
struct KeyEntry {
  uint8_t kind;
  uint8_t entry_count;
  uint8_t key[kVktKeyHeadBytes];
  uint8_t storage_kind;
  uint8_t length_high;
  uint16_t offset_high;
  uint32_t offset_low;
  uint32_t posting_length;
  int32_t last_doc;
  int32_t doc_count;
  // Continuation entries only.
  uint8_t sequence;
  uint16_t key_length;
  uint8_t tail[kVktKeyTailBytes];
};

// The 1296-byte index header in host order.
struct IndexHeader {
  char tag[4];
  int16_t ngram_length;
  int16_t unit_width;
  CodePageKind codepage;
  uint8_t index_purpose;
  uint8_t disable;
  uint8_t word_rule;
  uint32_t header_word;
  uint8_t mark_class1;
  uint8_t mark_class2;
  uint8_t hangul_class;
  uint8_t x_class;
  uint8_t reserved20[10];
  int16_t x_ngram_length;
  int32_t highest_key_doc;
  int32_t highest_doc;
  int32_t partition_counter;
  int32_t partition_length;
  int32_t df_keys;
  int32_t df_entries;
  int32_t v_keys;
  int32_t v_entries;
  int32_t dir_rows;
  int32_t size_mb;
  int32_t doc_count;
  int32_t v_keys_outside_x;
  int32_t d_keys;
  int32_t reserved84;
  uint32_t time;
  int16_t fixed_unit_width;
  int16_t record_block_size;
  int16_t first_block_size;
  int16_t block_size;
  int16_t block_threshold;
  uint8_t block_flags;
  uint8_t stop_word_flag;
  uint8_t reserved104[44];
  KeyEntry markers[kVktMarkerCount];
};

// One 16-byte key-directory row in host order.
struct KeyDirEntry {
  uint8_t unit[4];
  int32_t first_entry;
  uint32_t posting_total;
  int32_t rank;
};

// ---- IndexHeader -----------------------------------------------------------

// The header's exact image, field by field.
void vktEncodeIndexHeader(const IndexHeader& h, unsigned char out[kVktIndexHeaderSize]);

// The image a writer puts on disk: the exact image of a copy of h with the
// tag "V4_0"; when partition_length is 0 or less, partition_counter 0 and
// highest_doc equal to highest_key_doc; time = now; fixed_unit_width 0;
// doc_count 0 for an X-index file (letter pair 1); every marker entry k with
// the key bytes k, 0, 0, 0, 0, 0, and those with posting length 0 and storage
// kind 0 with last_doc -1 and offset_low 0.
void vktEncodeIndexHeaderForWrite(const IndexHeader& h, bool x_index, uint32_t now,
                                  unsigned char out[kVktIndexHeaderSize]);

// Decodes the header from the bytes at p (avail of them). False when fewer
// than 1296 bytes are given. The fields are taken as they stand; a reader
// checks the tag (vktIndexHeaderTagValid) and sets fixed_unit_width to the
// fixed unit width (vktFixedUnitWidth, 2).
bool vktDecodeIndexHeader(const unsigned char* p, size_t avail, IndexHeader* h);

// True when the images of two headers are equal, compared field by field
// (a marker entry by the fields its image holds).
bool vktSameIndexHeader(const IndexHeader& a, const IndexHeader& b);

// True when the header's tag is "V4_0".
bool vktIndexHeaderTagValid(const IndexHeader& h);

// Key length in bytes compared by lookups: ngram_length x unit_width.
int vktHeaderKeyLength(const IndexHeader& h);

// Positions in the key file, from the set's base offset: the first key entry
// (1296), entry n, the key directory and the end of the directory.
int64_t vktKeyEntryOffset(int64_t n);
int64_t vktKeyDirectoryOffset(const IndexHeader& h);
int64_t vktKeyFileEnd(const IndexHeader& h);

// Checks the counts of h against a key file whose data ends at file_size
// (base offset already subtracted): no negative count, 'D' keys within the
// 'D'+'F' keys, the key area and the key directory inside the file. False
// with 16/248 and name in errfname1 otherwise.
bool vktCheckPartExtent(const IndexHeader& h, int64_t file_size, const char* name, ApiStatus* st);

// ---- KeyEntry --------------------------------------------------------------

// One entry's image / one entry from 28 bytes. A 'C' entry uses the
// continuation fields; every other kind the head fields.
void vktEncodeKeyEntry(const KeyEntry& e, unsigned char out[kVktKeyEntrySize]);
void vktDecodeKeyEntry(const unsigned char in[kVktKeyEntrySize], KeyEntry* e);

// The entries one key occupies: 1 for 'D', 'F' and markers; for a 'V' head
// its entry count (at least 1).
int vktKeyEntryCount(const KeyEntry& head);

// Decodes the key whose head is at p (avail bytes from there) into out
// (capacity entries): the head and, for a 'V' head with entry count c of 2 or
// more, its c - 1 continuations. Returns the entries used, or 0 with the
// status set: 16/244 the key runs past the data, 16/245 it needs more than
// capacity entries, 16/246 a continuation that is not 'C', repeats another
// count, has the wrong sequence number, or (the first) a total length that
// does not fit its entries; also 16/246 when the head itself is a 'C'.
int vktDecodeKey(const unsigned char* p, size_t avail, KeyEntry* out, int capacity,
                 const char* name, ApiStatus* st);

// Builds the entries of a key of kind 'D', 'F' or 'V' from its bytes: the
// head (key bytes zero-padded) and, for a 'V' key longer than 6 bytes, its
// continuations. The posting fields stay 0 (last_doc -1). Returns the
// entries used, or 0 when the key does not fit capacity entries, is longer
// than kVktMaxKeyLength, or is longer than 6 bytes for 'D' or 'F'.
int vktBuildKeyEntries(uint8_t kind, const uint8_t* key, int key_length, KeyEntry* out,
                       int capacity);

// The key bytes of a decoded key (head and continuations, n entries) into
// out (cap bytes). Length: for a one-entry key the bytes up to and including
// its last non-zero unit of unit_width bytes (scanning back from byte 6);
// for a longer key the total held by the first continuation. Returns the
// length, or -1 when it does not fit cap or the entries cannot hold it.
int vktKeyBytes(const KeyEntry* entries, int n, int unit_width, uint8_t* out, int cap);

// The 48-bit posting offset and the 40-bit posting length of a head.
inline int64_t vktEntryPostingOffset(const KeyEntry& e) {
  return (static_cast<int64_t>(e.offset_high) << 32) | e.offset_low;
}
inline void vktSetEntryPostingOffset(KeyEntry* e, int64_t offset) {
  e->offset_high = static_cast<uint16_t>(offset >> 32);
  e->offset_low = static_cast<uint32_t>(offset);
}
inline int64_t vktEntryPostingLength(const KeyEntry& e) {
  return (static_cast<int64_t>(e.length_high) << 32) | e.posting_length;
}
inline void vktSetEntryPostingLength(KeyEntry* e, int64_t length) {
  e->length_high = static_cast<uint8_t>(length >> 32);
  e->posting_length = static_cast<uint32_t>(length);
}

// Numbered keys: the six key bytes of number n (0..65535) and back.
void vktMakeNumberKey(int n, uint8_t key[kVktKeyHeadBytes]);
int vktNumberKeyValue(const uint8_t* key);

// The key bytes of marker entry k: k, 0, 0, 0, 0, 0.
void vktMakeMarkerKey(int k, uint8_t key[kVktKeyHeadBytes]);

// Numeric item keys. The encoder writes at most kVktItemKeyMax bytes and
// returns the key length, or -1 (nothing written) for a unit width other
// than 2. The decoder reads the item number and at most 8 value bytes
// (missing ones count as 0); -1 when the key is too short for its prefix.
inline constexpr int kVktItemKeyMax = 12;
int vktEncodeItemKey(const double* value, int item_number, int unit_width, unsigned char* out);
int vktDecodeItemKey(const uint8_t* key, int key_length, int16_t* item_number, double* value);

// ---- KeyDirEntry -----------------------------------------------------------

void vktEncodeKeyDirEntry(const KeyDirEntry& d, unsigned char out[kVktKeyDirEntrySize]);
void vktDecodeKeyDirEntry(const unsigned char in[kVktKeyDirEntrySize], KeyDirEntry* d);

// Decodes rows directory rows from p (avail bytes) into out (capacity rows).
// False with 16/248 when the rows are more than capacity or the data holds.
bool vktDecodeKeyDirectory(const unsigned char* p, size_t avail, int rows, KeyDirEntry* out,
                           int capacity, const char* name, ApiStatus* st);

// The directory unit of a key: its first unit_width bytes (1..4), padded
// with 0 to four bytes.
void vktKeyDirUnit(const uint8_t* key, int unit_width, uint8_t unit[4]);

// ---- GapCode ---------------------------------------------------------------

inline int vktGapCodeLength(uint32_t v) {
  if (v < 64u) return 1;
  if (v < 16384u) return 2;
  if (v < 4194304u) return 3;
  if (v < 268435456u) return 4;
  return 5;
}

// Writes the shortest GapCode of v into out (room for kVktGapCodeMax bytes);
// returns the bytes written.
inline int vktEncodeGapCode(uint32_t v, unsigned char* out) {
  if (v < 64u) {
    out[0] = static_cast<unsigned char>(0xC0 | v);
    return 1;
  }
  if (v < 16384u) {
    out[0] = static_cast<unsigned char>(0x80 | (v >> 8));
    out[1] = static_cast<unsigned char>(v);
    return 2;
  }
  if (v < 4194304u) {
    out[0] = static_cast<unsigned char>(0x40 | (v >> 16));
    out[1] = static_cast<unsigned char>(v >> 8);
    out[2] = static_cast<unsigned char>(v);
    return 3;
  }
  if (v < 268435456u) {
    vkt::StoreBE32(out, v);  // the top nibble is 0
    return 4;
  }
  out[0] = 0x10;
  vkt::StoreBE32(out + 1, v);
  return 5;
}

// Reads the GapCode at p (avail bytes). Returns the bytes used, or 0 when
// the code runs past avail.
inline int vktDecodeGapCode(const unsigned char* p, size_t avail, uint32_t* v) {
  if (avail == 0) return 0;
  unsigned b = p[0];
  if (b >= 0xC0) {
    *v = b & 0x3F;
    return 1;
  }
  if (b >= 0x80) {
    if (avail < 2) return 0;
    *v = ((b & 0x3Fu) << 8) | p[1];
    return 2;
  }
  if (b >= 0x40) {
    if (avail < 3) return 0;
    *v = ((b & 0x3Fu) << 16) | (static_cast<uint32_t>(p[1]) << 8) | p[2];
    return 3;
  }
  if (b < 0x10) {
    if (avail < 4) return 0;
    *v = vkt::LoadBE32(p);
    return 4;
  }
  if (avail < 5) return 0;
  *v = vkt::LoadBE32(p + 1);
  return 5;
}

// ---- NibbleNumber ----------------------------------------------------------

// The pair when a number is 0 or above 65535 (the zero and the eight-digit
// forms), or any pair: see vktEncodeNibblePair.
int vktEncodeNibblePairWide(uint32_t a, uint32_t b, unsigned char* out);

// Writes the pair (a, b) in its shortest form into out (room for
// kVktNibblePairMax bytes; bytes past the pair within that room may be
// overwritten). Returns the bytes written, or 0 when a exceeds
// kVktNibbleAMax or b exceeds kVktNibbleBMax (nothing is written).
// Inline: the writers call it for every document entry. Numbers of d = 1
// to 4 digits take 2d - 1 nibbles each, so the pair is the number A * 16^nb
// + B in da + db - 1 bytes. (A pair of 1 .. 65535 whose a - 1 and b - 1
// together set all 16 low bits takes the general way too, as does one of 1 ..
// 15 whose a - 1 and b - 1 together set the low four.)
inline int vktEncodeNibblePair(uint32_t a, uint32_t b, unsigned char* out) {
  if (((a - 1u) | (b - 1u)) < 15u) {  // the common pair of one digit each: one byte
    out[0] = static_cast<unsigned char>(a << 4 | b);
    return 1;
  }
  if (((a - 1u) | (b - 1u)) >= 65535u) return vktEncodeNibblePairWide(a, b, out);
  const int qa = (31 - __builtin_clz(a)) >> 2;  // digits - 1
  const int qb = (31 - __builtin_clz(b)) >> 2;
  const uint64_t v = (static_cast<uint64_t>(a) << (8 * qb + 4)) | b;
  vkt::StoreBE64(out, v << (56 - 8 * (qa + qb)));
  return qa + qb + 1;
}

// Reads the pair at p (avail bytes). Returns the bytes used, or 0 when the
// pair runs past avail. Inline: the posting readers call it for every
// document they step over.
inline int vktDecodeNibblePair(const unsigned char* p, size_t avail, uint32_t* a, uint32_t* b) {
  // A, ending in the high nibble of byte q.
  if (avail < 1) return 0;
  size_t q;
  if (p[0] >= 16) {
    *a = p[0] >> 4;
    q = 0;
  } else if (p[0] != 0) {
    if (avail < 2) return 0;
    *a = p[0] * 16u + (p[1] >> 4);
    q = 1;
  } else {
    if (avail < 2) return 0;
    if (p[1] >= 16) {
      if (avail < 3) return 0;
      *a = p[1] * 16u + (p[2] >> 4);
      q = 2;
    } else if (p[1] != 0) {
      if (avail < 4) return 0;
      *a = (p[1] * 256u + p[2]) * 16u + (p[3] >> 4);
      q = 3;
    } else {
      if (avail < 5) return 0;
      if (p[2] != 0 || p[3] != 0 || p[4] >= 16) {
        if (avail < 7) return 0;
        *a = (vkt::LoadBE32(p + 2) << 4) + (p[6] >> 4);
        q = 6;
      } else {
        *a = 0;
        q = 4;
      }
    }
  }
  // B, starting in the low nibble of byte q.
  if ((p[q] & 0x0F) != 0) {
    *b = p[q] & 0x0Fu;
    return static_cast<int>(q + 1);
  }
  if (avail < q + 2) return 0;
  unsigned c1 = p[q + 1];
  if (c1 >= 16) {
    *b = c1;
    return static_cast<int>(q + 2);
  }
  if (c1 != 0) {
    if (avail < q + 3) return 0;
    *b = c1 * 256u + p[q + 2];
    return static_cast<int>(q + 3);
  }
  if (avail < q + 4) return 0;
  if (p[q + 2] >= 16) {
    *b = p[q + 2] * 256u + p[q + 3];
    return static_cast<int>(q + 4);
  }
  if (p[q + 2] != 0 || p[q + 3] != 0) {
    if (avail < q + 6) return 0;
    *b = vkt::LoadBE32(p + q + 2);
    return static_cast<int>(q + 6);
  }
  *b = 0;
  return static_cast<int>(q + 4);
}

// ---- PostingList -----------------------------------------------------------

// Walks one sequential posting list held in memory.
//   PostingListReader r;
//   vktPostingListBegin(&r, data, length);
//   while ((rc = vktPostingListNextDoc(&r, name, st)) > 0)
//     while ((rc = vktPostingListNextPos(&r, &pos, name, st)) > 0) ...
struct PostingListReader {
  const unsigned char* next;      // the next entry
  const unsigned char* end;       // end of the list
  const unsigned char* pos_next;  // next GapCode of the current entry
  const unsigned char* pos_end;   // end of the current entry's positions
  int32_t doc;                    // current document, -1 before the first
  uint32_t doc_gap;               // gap of the current entry
  uint32_t pos_bytes;             // position bytes of the current entry
  int32_t pos;                    // last position returned, 0 at entry start
};

void vktPostingListBegin(PostingListReader* r, const unsigned char* data, size_t length);

// Steps to the next document (positions not read are skipped). Returns 1
// with r->doc set, 0 at the end of the list, -1 with 16/249 when the list is
// damaged: a pair running past the list, position bytes beyond it, a gap of
// 0 or a document number beyond 2^31 - 1.
int vktPostingListNextDoc(PostingListReader* r, const char* name, ApiStatus* st);

// The next position of the current document: 1 with *pos, 0 when the
// document has no more, -1 with 16/249 when a GapCode runs past the entry
// or the position passes 2^31 - 1.
int vktPostingListNextPos(PostingListReader* r, int32_t* pos, const char* name, ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_PART_FORMAT_H_
