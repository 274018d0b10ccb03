// The key iterator and the position iterator: a walk over the dictionary of
// an index's main part (text or items) and over the occurrences of one key,
// and the key information estimate (how many documents hold a word).
//
// Key numbers are entry numbers of the part's key area. The walk starts at
// the first key after the numbered ('D') keys and ends at the end of the
// area; a variable key ('V') takes its head and continuation entries. The
// n-gram keys, numbered below the header's 'D'+'F' entry count, have the
// part's unit width; the variable keys (words, item values) the fixed unit
// width 2, so that the 3-byte UTF-8 units of kind 34 are stored compressed
// to 2 bytes there and expanded again (vktExpandUnits) before they become
// text.
//
// A position iterator belongs to the key current when it was made and must
// be terminated before its key iterator. Positions in a deleted window (the
// part's deleted-document list) are never returned, and a posting read that
// fails ends the walk: the call that meets it reports it, after which the
// iterator is exhausted.
//
// Errcodes of the workers: 11/1691 the expansion buffer; 108/1690 a key
// whose unit width fits neither the kind nor its compressed form; 11/1692
// the working copy of GetItem; 11/1693 an iterator or a buffer of the key
// information; the part readers' and posting readers' own.
#ifndef VKT_ENGINE_SEARCH_KEY_ITERATOR_H_
#define VKT_ENGINE_SEARCH_KEY_ITERATOR_H_

#include <cstdint>

#include "engine/search/search_handle.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"
#include "engine/text/code_page.h"
#include "engine/text/word_break.h"
#include "vkt4base.h"

inline constexpr int kVktErrKeyTextWidth = 1690;
inline constexpr int kVktErrKeyTextMemory = 1691;
inline constexpr int kVktErrItemCopyMemory = 1692;
inline constexpr int kVktErrIteratorMemory = 1693;

// The longest raw key of the iterator: a head and every continuation.
inline constexpr int kVktIterKeyMax = kVktMaxKeyLength;

struct KeyIterator {
  SearchHandle* handle;  // owned
  IndexPart* part;       // the main part walked (inside handle)
  CodePageInfo cp;
  CodePageKind kind;
  uint8_t index_kind;    // 1 Full, 2 Item
  VktUnitBreakFn break_fn;
  int unit_width;        // of the kind: 3 for kind 34, else 2
  int32_t current_key;   // -1 before the first GetNextKey
  int32_t next_key;
  int entry_count;       // entries of the current key, 0 when none
  KeyEntry entries[kVktMaxKeyEntries];
};

struct PosIterator {
  KeyIterator* keys;
  PostingCursor boundary;  // the item-boundary cursor
  FileSet boundary_set;
  ItemWindow window;
  PostingCursor cursor;    // the current key's postings
  bool pending;            // a position is fetched and not yet taken
  bool fresh_doc;          // the cursor stands at a document not yet stepped into
  bool failed;             // a posting read failed: exhausted from now on
  const uint32_t* deleted;
  uint32_t deleted_count;
};

// ---- Key text ----------------------------------------------------------------

// Expands the 2-byte units of a compressed UTF-8 key (length bytes, up to a
// unit that starts with 0) into 3-byte units at out, stopping before an
// output unit would reach out + capacity. Returns the bytes written.
int vktExpandUnits(const uint8_t* key, int length, uint8_t* out, int capacity);

// Key units of width b into text of kind (out, capacity bytes; *out_len the
// text's length, a closing shift-in counted): directly when b is the kind's
// width, through vktExpandUnits for kind 34 keys of width 2 (11/1691);
// 108/1690 otherwise; a text that does not fit is 101/1632. 0 or -1.
int vktKeyToText(const uint8_t* key, int length, CodePageKind kind, int b, uint8_t* out,
                 int capacity, int* out_len, ApiStatus* st);

// ---- Key iterator ------------------------------------------------------------

// Opens the index (which 2: the item sub-index, else the text sub-index)
// and makes the iterator on its main part. On failure nothing stays open
// and *out is NULL. 0 or -1.
int vktKeyIterOpen(const char* idxname, const char* idxdir, char which, KeyIterator** out,
                   ApiStatus* st);
// Closes and frees the index and the iterator; it may be NULL.
void vktKeyIterClose(KeyIterator* it, ApiStatus* st);
bool vktKeyIterHasMore(const KeyIterator* it);
// Makes the next key current (nothing when none remains). 0 or -1.
int vktKeyIterNext(KeyIterator* it, ApiStatus* st);
// Converts word into key form and breaks it; the iterator stays. 0 or -1.
int vktKeyIterSeek(KeyIterator* it, const char* word, int length, ApiStatus* st);
// The raw bytes of the current key: copies min(its length, capacity) bytes
// to out (out may be NULL with capacity 0) and returns its whole length (0
// without a current key).
int vktKeyIterKeyBytes(const KeyIterator* it, uint8_t* out, int capacity);
// The unit width of the current key's range.
int vktKeyIterKeyWidth(const KeyIterator* it);
// The current key as text into out (capacity bytes); *length the text's
// length. A text longer than capacity writes nothing to out and gives
// 2/errcode with the needed length in *length. 0 or -1.
int vktKeyIterKeyText(const KeyIterator* it, uint8_t* out, int capacity, int* length,
                      int errcode, ApiStatus* st);
int32_t vktKeyIterDocCount(const KeyIterator* it);
// Occurrences of the current key outside deleted windows; -1 on failure.
int32_t vktKeyIterHitCount(KeyIterator* it, ApiStatus* st);
// The current key as an item: numeric items ('N': number, 8-byte value,
// out cleared, length 0) or text items ('C': item number of the marker
// units, the text between them into out). A text longer than capacity
// gives 2/errcode with the needed length. 0 or -1.
int vktKeyIterItem(const KeyIterator* it, char* item_type, int16_t* item_number, uint8_t* out,
                   unsigned capacity, unsigned* length, uint8_t num_value[8], int errcode,
                   ApiStatus* st);

// ---- Position iterator -------------------------------------------------------

// Allocates a position iterator over the current key of keys (11/1693),
// opens its cursors and moves to the first document. On failure nothing
// stays open and *out is NULL. 0 or -1.
int vktPosIterOpen(KeyIterator* keys, PosIterator** out, ApiStatus* st);
void vktPosIterClose(PosIterator* it, ApiStatus* st);
// 1 while a position remains; 1 also from the call that meets a posting
// error (the status holds it), 0 after it.
int vktPosIterHasMore(PosIterator* it, ApiStatus* st);
void vktPosIterNext(PosIterator* it, ApiStatus* st);
int32_t vktPosIterDocNumber(const PosIterator* it);
int32_t vktPosIterDocPosition(const PosIterator* it);

// ---- Key information ---------------------------------------------------------

// Estimates, for the key (key_length bytes of w-byte units, broken with
// break_fn), the documents of the handle's text sub-index holding it: per
// part (number_of_documents[0] main, [1] supplementary) the smallest over
// its pieces of the document counts of the keys that begin with the piece,
// capped by the part's document count. Returns the number of pieces, -1 on
// failure.
int vktKeyInfoLookup(SearchHandle* handle, const uint8_t* key, int key_length,
                     VktUnitBreakFn break_fn, int w, int number_of_documents[2], ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_KEY_ITERATOR_H_
