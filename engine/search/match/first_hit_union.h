// The first hits of a union of many keys, read in bulk: for each document
// that any of the keys holds, the smallest first position over the keys
// (and the key that gives it, the first listed on a tie).
//
// A term that is the prefix of many keys (one CJK character on a bigram
// index is the union of every key that begins with it) or a mask of many
// words asks, in a search of one entry per document, only this of its
// keys. Where the keys' lists are sequential lists of a part without
// deleted documents, they are read straight from the posting file, the
// lists that lie together in one read (through the part's read cache, so
// a kept handle reads nothing again), and each entry gives its header and
// its first position code only (the other positions are passed by their
// stored length). The documents go into an array indexed by document
// number, so that the result comes out in document order without a merge
// or a sort. When all the runs of lists together fit in
// kVktFirstHitHeldMax bytes they are held at once and taken a block of
// 16,384 documents at a time (every list gives the block's entries, then
// the block's cells are read out): the cells a block touches stay in a
// near cache, where the lists taken one after the other each touched the
// whole array. The usual entry (a header of one to three bytes, a first
// position code of one or two) is decoded without a call, the forms of
// one and two bytes without a branch on which it is.
//
// The work areas (the document array, the result, the read window, the
// cursor arrays of a mask's set) are
// kept by the part between searches (IndexPart::first_hit_spare): a kept
// handle's next search reuses them instead of mapping and touching fresh
// pages. Two terms of one search each take their own.
//
// The hits are those that stepping each key's cursor (vktPostingNextDoc,
// then vktPostingNextPos from position 1) and keeping each document's
// smallest would give. Whatever the bulk path does not take as it stands
// (a block-format part, deleted documents, a word-start test, a document
// range far larger than the documents found, more pairs than the caller's
// limit, a list that does not decode as a list of its key, a read that
// fails) makes it answer "not taken" with nothing reported, and the caller
// takes its own path, which meets the same data as before.
#ifndef VKT_ENGINE_SEARCH_MATCH_FIRST_HIT_UNION_H_
#define VKT_ENGINE_SEARCH_MATCH_FIRST_HIT_UNION_H_

#include <cstddef>
#include <cstdint>

#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"

struct VktFirstHitWork;

// The result of a union: count documents in ascending order, each with its
// first position (pairs[2 i] the document, pairs[2 i + 1] the position),
// and, when asked for, the index of the key that gave it (keys[i]).
struct VktFirstHits {
  const int32_t* pairs;
  const int32_t* keys;
  long count;
};

// The document range an array may cover, and how much wider than the
// documents the keys hold it may be before the bulk path is not taken.
inline constexpr int64_t kVktFirstHitDocsMax = int64_t{1} << 22;
inline constexpr int64_t kVktFirstHitRangeFactor = 64;
// Bytes of the read window (and of the most one read asks for), and the
// gap between two lists below which they are read in one.
inline constexpr int64_t kVktFirstHitWindow = 256 * 1024;
inline constexpr int64_t kVktFirstHitReadGap = 4096;
// The most bytes of lists a union holds in memory at once (all its runs,
// taken a block of documents at a time); more are read a window at a time.
inline constexpr int64_t kVktFirstHitHeldMax = 8 << 20;
// A part's kept work areas are freed at release beyond this many bytes.
inline constexpr size_t kVktFirstHitKeepMax = 16u << 20;

// The cursor arrays the work lends a cursor set (cursor_set.h) of the
// same term, kept with the work.
struct VktSetArrays;
VktSetArrays* vktFirstHitSetArrays(VktFirstHitWork* work);

// Takes the part's kept work areas (or new ones); null without memory.
VktFirstHitWork* vktTakeFirstHitWork(IndexPart* part);
// Gives them back to the part (kept when it holds none and they are not
// too large, else freed). Null is accepted.
void vktGiveFirstHitWork(IndexPart* part, VktFirstHitWork* work);
// Frees what a part keeps: its files are closing.
void vktFreeFirstHitSpare(IndexPart* part);

// The union of the n keys' first hits into *out (valid until the work is
// given back or used again). Key k's entry lies stride bytes after key
// k - 1's (the entries of an array, or a member of an array of records).
// max_pairs: the most pairs the caller's own path would hold (the sum of
// the keys' document counts above it: not taken). with_keys: fill
// out->keys. true when taken; false when not, with nothing reported.
bool vktFirstHitUnion(IndexPart* part, const KeyEntry* keys, size_t stride, int n, long max_pairs,
                      bool with_keys, VktFirstHitWork* work, VktFirstHits* out);

#endif  // VKT_ENGINE_SEARCH_MATCH_FIRST_HIT_UNION_H_
