// Index verification: checks one sub-index of an index (its main part, the
// main part's X-index, its supplementary part and that part's X-index) for
// internal consistency and reports its live documents.
//
// Per part every marker entry (0-39) and every key of the key file is read
// with its postings. Checked against each other and against the header:
//   - each entry's largest document against its last_doc, each key's
//     distinct item windows against its doc_count;
//   - the document table: every document met in the postings of an entry is
//     one of doc_count distinct documents (in a part with items: the rows of
//     the item-boundary marker, and every position lies inside an item);
//   - the largest document of the table (highest_doc), of the keys
//     (highest_key_doc), the numbers of 'D'+'F', 'V', left-out and 'D'
//     keys, 'D' keys ahead of the others;
//   - an X-index exists exactly when the part has X-eligible words, carries
//     the part's code page, purpose and class bytes, has fixed keys only,
//     and numbers no word beyond the part's variable entries.
// The first failure ends the verification.
//
// Report file (binary, no header): one int32 in HOST byte order per live
// document (a document not in the part's deleted-document list), ascending;
// the main part's numbers first (the file is created or truncated), then the
// supplementary part's (appended).
//
// Display log 'D': the timed lines "Verify primary index...", "Verify
// primary X-index...", "Verify secondary index...", "Verify secondary
// X-index..." and "End", and per part a percentage line while the entries
// are read.
//
// Errcodes (retcode in brackets): 426 [29] index name; 428 [35] report name;
// 429 [2] display-log value; 0 [20] no main part; 438 [3] report open;
// 439, 460, 463 [11] memory; 440, 441 [16] item-boundary rows; 442, 454
// [16] key file too short; 443 [16] document not in the table; 444 [16]
// position outside the items; 445 [16] entry's largest document; 446 [16]
// X-index largest document, [5] report write; 447, 448, 449, 450 [16] part
// largest documents, positions and document count; 448 [10] report close;
// 453 [16] X-index with items or variable keys; 458 [16] key counts; 461
// [16] unsorted item table; 997 [16] 'D' document tables; 464 [16] 'D'
// key out of place; 465 [16] item windows of a key; 430-432, 435-437 [16]
// X-index rules; 433 [18] parts of different key lengths.
#ifndef VKT_ENGINE_INDEX_VERIFY_INDEX_H_
#define VKT_ENGINE_INDEX_VERIFY_INDEX_H_

#include <cstdint>

#include "engine/index/create_parm.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

inline constexpr int kVktErrVerifyName = 426;
inline constexpr int kVktErrVerifyReportName = 428;
inline constexpr int kVktErrVerifyDisplay = 429;
inline constexpr int kVktErrVerifyXMissing = 430;
inline constexpr int kVktErrVerifyXHeader = 431;
inline constexpr int kVktErrVerifyXRange = 432;
inline constexpr int kVktErrVerifyLengths = 433;
inline constexpr int kVktErrVerifySuppXMissing = 435;
inline constexpr int kVktErrVerifySuppXHeader = 436;
inline constexpr int kVktErrVerifySuppXRange = 437;
inline constexpr int kVktErrVerifyReportOpen = 438;
inline constexpr int kVktErrVerifyTableMemory = 439;
inline constexpr int kVktErrVerifyItemRowsMore = 440;
inline constexpr int kVktErrVerifyItemRowsFewer = 441;
inline constexpr int kVktErrVerifyKeyEnd = 442;
inline constexpr int kVktErrVerifyDocument = 443;
inline constexpr int kVktErrVerifyPosition = 444;
inline constexpr int kVktErrVerifyEntryLast = 445;
inline constexpr int kVktErrVerifyXLast = 446;      // [16]
inline constexpr int kVktErrVerifyReportWrite = 446;  // [5]
inline constexpr int kVktErrVerifyTableLast = 447;
inline constexpr int kVktErrVerifyKeyLast = 448;      // [16]
inline constexpr int kVktErrVerifyReportClose = 448;  // [10]
inline constexpr int kVktErrVerifyItemPosition = 449;
inline constexpr int kVktErrVerifyDocCount = 450;
inline constexpr int kVktErrVerifyXKind = 453;
inline constexpr int kVktErrVerifyXKeyEnd = 454;
inline constexpr int kVktErrVerifyKeyCounts = 458;
inline constexpr int kVktErrVerifyCursorMemory = 460;
inline constexpr int kVktErrVerifyItemOrder = 461;
inline constexpr int kVktErrVerifyXCursorMemory = 463;
inline constexpr int kVktErrVerifyDKeyPlace = 464;
inline constexpr int kVktErrVerifyWindows = 465;
inline constexpr int kVktErrVerifyDTableCount = 997;

// Longest index name and report name the verification takes.
inline constexpr size_t kVktVerifyNameMax = 2047;

// The verification's record of one part. The supplementary fields are filled
// into the main part's record only.
struct VktVerifyRecord {
  char tag[4];               // header bytes 0-3
  int32_t first;             // smallest live number, -1 when none
  int32_t last;              // largest live number, -1 when none
  int32_t count;             // live numbers
  int32_t supp_first;        // the supplementary part's, -1 when none
  int32_t supp_last;
  int32_t supp_count;
  int16_t ngram_length;      // header byte 4
  int16_t x_ngram_length;    // header byte 30, 3 when 0
  int16_t unit_width;        // header byte 6
  int32_t partition_length;  // header byte 44
  uint8_t codes[4];          // header bytes 8-11
  uint32_t header_word;      // header bytes 12-15
};

// One row of a part's document table: the number (the document, or in a
// part with items the item's window number), the document and the item's
// boundary position.
struct VktDocRow {
  int32_t number;
  int32_t doc;
  int32_t position;
};

// Verifies the sub-index whose four file letters are letters ("KPLQ" Full,
// "MRNS" Item) and whose sub-name is subname; logdisp 'D' or 'N'. Fills
// *dip (cleared first) with the main part's record and the supplementary
// part's live numbers.
void VKTcheckDocno(const char* idxname, const char* idxdir, const char* letters,
                   const char* subname, const char* outfn, char logdisp, VktVerifyRecord* dip,
                   VktClassIsFn class_is, ApiStatus* st);

// Verifies a main or supplementary part (its FileSet with flag 0x80) and
// writes its live documents to outfn (NULL or empty: none) opened in mode
// ("wb" or "ab"). 0 or -1.
int vktVerifyPart(FileSet* part, const char* outfn, const char* mode, char logdisp,
                  VktVerifyRecord* rec, VktClassIsFn class_is, ApiStatus* st);

// Verifies an X-index (its FileSet with flag 0x80). 0 or -1.
int vktVerifyXPart(FileSet* x, char logdisp, ApiStatus* st);

// Checks the header's count of 'D' document tables (bytes 84): 0, or the
// part's 'D' keys plus the 41 marker entries (16/997). 0 or -1.
int vktVerifyDKeys(FileSet* part, const IndexHeader& header, ApiStatus* st);

// Sorts rows ascending by number (signed). 0, or -1 with retcode 11 when
// the sort's stack cannot be had.
int vktSortDocTable(VktDocRow* rows, int count, ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_VERIFY_INDEX_H_
