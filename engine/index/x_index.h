// The X-index of a part: a second, small part (letter pair 1) that indexes
// the part's own dictionary. Its keys are the n-grams (x_ngram_length fixed
// units) of the part's variable keys framed by a start unit and an end unit;
// its documents are the ordinals of those keys among the part's variable
// KeyEntries (each key advancing the ordinal by its entry count); its
// positions are the window numbers within a word, from 1. Marker 0 lists,
// per word, the position after its last window.
//
// A part has an X-index when its variable key count exceeds its count of
// variable keys left out of the X-index (header bytes 56 and 76).
//
// X disposition letter of a creation or merge (read by its commit):
//   'D' the part has no X-eligible words: no X-index
//   'N' the old main part's X-index is still valid: copied at commit
//   'T' the supplementary part's X-index is moved at commit
//   'R' the X-index of the new generation has been built already
#ifndef VKT_ENGINE_INDEX_X_INDEX_H_
#define VKT_ENGINE_INDEX_X_INDEX_H_

#include "engine/index/create_parm.h"
#include "engine/index/level_merge.h"
#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

struct IndexWork;

inline constexpr int kVktXWordBuffer = 774;

inline constexpr int kVktErrXNotXIndex = 605;
inline constexpr int kVktErrXBuffer = 606;
inline constexpr int kVktErrXPostingEnd = 607;
inline constexpr int kVktErrXRange = 608;
inline constexpr int kVktErrXPostingRead = 611;

// Builds the X-index of the finished part into x_target with the work
// record's pattern buffer, flush and levels. The work record's header area,
// key length, levels-in-use byte, last document and output are restored on
// return.
void vktBuildXIndex(FileSet* part, IndexWork* work, FileSet* x_target, ApiStatus* st);

// The X-index of a new part built beside the part's last merge: the merge
// hands over each variable key it writes, with its entry ordinal
// (vktXFeedKey, through the work record's x_feed), and a thread of its own
// adds their patterns to a pattern buffer of its own (of the session's
// size), flushes them through the session's flush threads (idle once the
// last flush is written; the feed takes them over) and merges its sections
// into the X-index target, as vktBuildXIndex does from the finished part:
// the same patterns in the same order, so the same files.
//
// vktStartXFeed returns null when the X-index is built after the merge
// instead: a display log 'D' (its lines in order), level merges in line
// (vktSetLevelMergeThread(false)), a trace, an output other than the new
// supplementary part (the online addition's work part), a small input
// (vktSmallInput: the thread's hand-overs cost more than it saves), or no
// memory or thread. vktFinishXFeed, once the merge has written the part (header
// part), waits for the thread: true when the X-index is written into
// x_target, or failed with its status in st; false when the merge did not
// hand over every key of the part (a merge that only moved its one input):
// the feed's files are removed, and the caller builds the X-index from the
// part. vktDiscardXFeed ends a feed whose X-index is not wanted (a failed
// merge, a part that needs no X-index) and removes its files. Either frees
// the feed.
struct VktXFeed;
VktXFeed* vktStartXFeed(IndexWork* work);
void vktXFeedKey(VktXFeed* feed, const IndexHeader& part, const KeyEntry* entries,
                 int32_t ordinal);
bool vktFinishXFeed(VktXFeed* feed, const IndexHeader& part, FileSet* x_target, ApiStatus* st);
void vktDiscardXFeed(VktXFeed* feed);

// Merges the X-indexes of the two inputs of a two-input level merge (xa of
// the first input, xb of the second; null for an input without X-index)
// into x_target, renumbering each input's documents (word ordinals) with
// its range list (ranges[0] for xa, ranges[1] for xb; see level_merge.h).
// Marker entries 0..39 and every key take the postings of the inputs that
// hold them, ascending by renumbered document; a word present in both
// inputs (the same renumbered document) keeps xa's posting. The target
// header comes from xa's (xb's) with vktCopyHeaderValues. Display log 'D':
// the timed line "Merge X_index..." and percentage lines. Errcodes: 17/605
// an input with variable keys or a partition length (not an X-index);
// 11/606 an input's posting buffer; 17/607 a posting running past its key's
// postings; 17/608 a document above its input's last range; 610, 611 the
// inputs' seek and read, 612, 613 the target's writes (the file layer's
// retcodes and codes). x_target is left to the caller on failure.
void vktMergeXIndex(FileSet* xa, FileSet* xb, const DocRangeList ranges[2], FileSet* x_target,
                    char displaylog, VktClassIsFn class_is, ApiStatus* st);

// Copies into dst the values an X-index header takes from its part's header:
// the tag, bytes 4-5 and 8-19, 30-31, the marker table, and the part's fixed
// unit width (byte 92) as its unit width (byte 6).
void vktCopyHeaderValues(const IndexHeader& src, IndexHeader* dst);

#endif  // VKT_ENGINE_INDEX_X_INDEX_H_
