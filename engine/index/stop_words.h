// Stop words: the words of the caller's stop-word lists are not indexed.
// While documents are indexed each word is looked up in list 0; the first
// occurrence of a stop word in the whole creation is recorded as a stop-word
// key without postings, later ones add nothing. At commit the lists are
// stored with the index in its stop-word table file "vkt.STP" (FileCode 7:
// the index directory), which a later addition can use instead of new lists
// (stop_word_list_num 255).
//
// A list file holds one word a line (blanks and line ends separate tokens;
// a line without a token is skipped). Each word is converted into units,
// must be exactly one word of the index's word rule, and is folded (letter
// case). Words are ordered by their length, then by their bytes compared as
// unsigned; lists keep words of 1..10 units in one packed array per length
// and longer words in one array of their own.
//
// "vkt.STP" (all numbers big-endian):
//
//   offset         size     content
//   0              1        number of lists N (1..254)
//   1              63       zero
//   64             128 x N  list headers, in list order
//   64 + 128 N     ...      word data of list 0, then of list 1, ...
//
// List header (128 bytes):
//
//   offset  size  content
//   0       40    ten int32: number of words of 1, 2, ..., 10 units
//   40      4     number of long words (more than 10 units)
//   44      4     longest word length in units
//   48      4     byte size of the list's long-word area
//   52      2     unit width (int16)
//   54      74    zero
//
// Word data of a list: for each length b = 1..10 with words, those words,
// b x unit width bytes each, in word order; then the long-word area: each
// long word's unit bytes and one zero byte, in word order.
//
//   Example: list 0 of "the" and "a", kind 1 (unit width 2): header counts
//   1 (1 unit) and 1 (3 units), longest 3, no long words, unit width 2; the
//   data "41 03" then "54 03 48 03 45 03" (a letter's unit is its upper-case
//   code and its class, 3 once folded).
//
// Errcodes (retcode in brackets): 1225 [2] lists without a list array;
// 1223 [3] a list file cannot be opened ([4] nor read); 1224 [151] a line's
// token is not exactly one word; 1226 [151] a second token; 2224 [151] a
// word twice in a list (151s: detail = the line, errfname1 = the file);
// 2218-2223, 2226-2228 [11] memory; writing "vkt.STP": 2213 [3], 2214-2217
// [5], 2246 [10]; reading it: 2201 [3], 2202, 2205, 2208, 2211 [4] (also a
// file whose contents contradict its headers), 2203-2212 [11], 2245 [10].
#ifndef VKT_ENGINE_INDEX_STOP_WORDS_H_
#define VKT_ENGINE_INDEX_STOP_WORDS_H_

#include <cstdint>

#include "engine/index/create_parm.h"
#include "vkt4base.h"

struct CreateWork;
struct IndexWork;

inline constexpr int kVktErrStopNoLists = 1225;
inline constexpr int kVktErrStopListOpen = 1223;
inline constexpr int kVktErrStopNotOneWord = 1224;
inline constexpr int kVktErrStopTwoTokens = 1226;
inline constexpr int kVktErrStopDuplicate = 2224;
inline constexpr int kVktErrStopAlloc = 2218;
inline constexpr int kVktErrStopAddGrow = 2219;
inline constexpr int kVktErrStopAddCopy = 2220;
inline constexpr int kVktErrStopPacked = 2221;
inline constexpr int kVktErrStopLong = 2222;
inline constexpr int kVktErrStopWork = 2223;
inline constexpr int kVktErrStopSeenGrow = 2226;
inline constexpr int kVktErrStopOrderGrow = 2227;
inline constexpr int kVktErrStopSeenCopy = 2228;
inline constexpr int kVktErrStopWriteOpen = 2213;
inline constexpr int kVktErrStopWriteHeader = 2214;
inline constexpr int kVktErrStopWriteLists = 2215;
inline constexpr int kVktErrStopWritePacked = 2216;
inline constexpr int kVktErrStopWriteLong = 2217;
inline constexpr int kVktErrStopWriteClose = 2246;
inline constexpr int kVktErrStopReadOpen = 2201;
inline constexpr int kVktErrStopReadHeader = 2202;
inline constexpr int kVktErrStopReadLists = 2203;
inline constexpr int kVktErrStopReadSizes = 2204;
inline constexpr int kVktErrStopReadListHeaders = 2205;
inline constexpr int kVktErrStopReadWork = 2206;
inline constexpr int kVktErrStopReadPackedMemory = 2207;
inline constexpr int kVktErrStopReadPacked = 2208;
inline constexpr int kVktErrStopReadLongArray = 2209;
inline constexpr int kVktErrStopReadWindow = 2210;
inline constexpr int kVktErrStopReadLong = 2211;
inline constexpr int kVktErrStopReadString = 2212;
inline constexpr int kVktErrStopReadClose = 2245;

// Sizes of the table file (on disk: never change).
inline constexpr int kVktStopFileHeaderSize = 64;
inline constexpr int kVktStopListHeaderSize = 128;
inline constexpr int kVktStopPackedLengths = 10;  // words of 1..10 units are packed
inline constexpr int kVktStopListsMax = 254;
inline constexpr uint8_t kVktStopUseTable = 255;  // stop_word_list_num: the stored table
inline constexpr int kVktStopLineSize = 256;

// A word of a list: its bytes and byte length.
struct VktStopWord {
  uint8_t* bytes;
  int32_t length;
};

// One list.
struct VktStopWordList {
  int32_t longest;                        // units
  int32_t counts[kVktStopPackedLengths];  // words of 1..10 units
  int32_t long_count;                     // words of more than 10 units
  int16_t unit_width;
  uint8_t* packed[kVktStopPackedLengths];  // counts[b-1] words of b units, in word order
  VktStopWord* long_words;                 // in word order, each followed by a zero byte
  uint8_t* work;                           // room for the longest word (a folded copy)
  // The stop words met so far (list 0 only): entries in the order met and
  // their numbers in word order.
  VktStopWord* seen;
  int32_t* seen_order;
  int32_t seen_count;
  int32_t seen_capacity;
  // While the list is loaded from its file: the words as read.
  VktStopWord* loading;
  int32_t loading_count;
  int32_t loading_capacity;
};

// The stop-word tables of an IndexWork.
struct VktStopWords {
  uint8_t count;   // number of lists
  uint8_t sorted;  // set when the lists were built from files in this creation
  VktStopWordList* lists;
};

// Builds the text sub-index's tables from count list files (0: nothing;
// 255: the table stored with the index) with the creation's code page and
// word rule. 0, or -1 with the status set.
int vktLoadStopWordLists(CreateWork* cw, const StopWordList* lists, int count,
                         const CreateParm& parm, ApiStatus* gsp);

// count cleared list records (11/2218). 0 or -1.
int vktStopWordAlloc(IndexWork* w, uint8_t count, ApiStatus* gsp);

// Appends a copy of the word (bytes of units) to the list being loaded
// (11/2219, 11/2220); a word already in the list 151/2224. 0 or -1.
int vktStopWordAdd(IndexWork* w, uint8_t list, const unsigned char* units, int bytes,
                   ApiStatus* gsp);

// Sorts and groups every list for units of unit_width bytes and sets the
// sorted flag. 0 or -1.
int vktStopWordSort(IndexWork* w, int unit_width, ApiStatus* gsp);

// 1 when the word of nunits units is in the list (looked up folded with
// fold when one is given), else 0.
int vktStopWordLookup(IndexWork* w, uint8_t list, const unsigned char* units, int nunits,
                      VktFoldFn fold, ApiStatus* gsp);

// The longest word (in units) the lookup of the list can find: 0 when the
// list is missing or holds no words, so that a caller skips the lookup (and
// its folded copy) of every longer word, which vktStopWordCheck gives 1.
int vktStopWordLongest(IndexWork* w, uint8_t list);

// 1 not a stop word; 2 a stop word met for the first time (now remembered);
// 4 a stop word met before; -1 with the status set on failure.
int vktStopWordCheck(IndexWork* w, uint8_t list, const unsigned char* units, int nunits,
                     VktFoldFn fold, ApiStatus* gsp);

// The table file: written when the tables hold lists built in this creation
// (sorted flag); read into the tables (the sorted flag cleared, so that the
// file is not written again at commit). 0 or -1.
int vktStopWordWrite(IndexWork* w, ApiStatus* gsp);
int vktStopWordRead(IndexWork* w, ApiStatus* gsp);

// Writes the text sub-index's tables to the index's table file at commit.
int vktStoreStopWordLists(CreateWork* cw, ApiStatus* gsp);

// Frees the tables and clears the record.
void vktFreeStopWords(VktStopWords* s);

#endif  // VKT_ENGINE_INDEX_STOP_WORDS_H_
