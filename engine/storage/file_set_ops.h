// Operations on the files of whole parts, each described by a FileSet:
// opening and closing, removal, renaming, moving, copying and appending;
// the copy of one file; the header writer, the copy of a header into an
// IndexPart and the comparison of two headers; the existence test of a
// part.
//
// Every failure lands in the caller's ApiStatus with the file concerned
// (shortened) and the run-time error number; the first failure recorded
// wins. The removal, renaming, moving and copying operations return at once,
// doing nothing, when the status already holds a failure, so a sequence of
// them stops at its first failure; the copy and move operations check again
// before every step. What was done before a failure stays done (a move may
// leave some files already moved), but no operation removes a source before
// its copy is complete.
//
// Renames never replace an existing target. A part (kinds 0 to 3, kept in a
// part directory) is moved by renaming its directory; when that rename fails
// (another file system, for instance) the part is copied and the source
// removed. Files are moved the same way one by one.
//
// Errcodes of this module (retcode in brackets):
//   223 [3]  open of file 0        240 [3]  open with a second directory
//   2302 [3] open of file 0 alone  2303 [3] the same, second directory
//   224 [10] close of file 0
//   2304 [8] remove file 0         2305 [8] remove file 1
//   2306, 2307, 2331 [8] remove files 0x12, 0x13, 0x14
//   2308 [8] remove file 2, 3 or 4 while moving
//   2113 [8] stop-word file        2116 [8] deleted-document list
//   1806 [9] rename part dir       1807 [9] rename deleted-list dir
//   1808 [8] remove a list file    1809 [141] remove the deleted-list dir
//   228 [3] open source  229 [3] open target  230 [4] read  231 [5] write
//   247 [10] close of a copy's target
//   2117 [4] read an appended key entry  2118 [5] write it
//   505 [6], 506 [5] the header writer's seek and write
//   232 [23] copying a header without the tag
//   233 [23], 234-238, 297, 298 [18] header comparison
#ifndef VKT_ENGINE_STORAGE_FILE_SET_OPS_H_
#define VKT_ENGINE_STORAGE_FILE_SET_OPS_H_

#include "engine/storage/file_names.h"
#include "engine/storage/part_format.h"
#include "vkt4base.h"

struct IndexPart;

inline constexpr int kVktErrOpenKeyFile = 223;
inline constexpr int kVktErrOpenSecondDir = 240;
inline constexpr int kVktErrOpenKeyFileOnly = 2302;
inline constexpr int kVktErrOpenKeyFileOnlySecond = 2303;
inline constexpr int kVktErrCloseKeyFile = 224;
inline constexpr int kVktErrRemoveKeyFile = 2304;
inline constexpr int kVktErrRemovePostingFile = 2305;
inline constexpr int kVktErrRemoveSecond2 = 2306;
inline constexpr int kVktErrRemoveSecond3 = 2307;
inline constexpr int kVktErrRemoveSecond4 = 2331;
inline constexpr int kVktErrRemoveBlockFile = 2308;
inline constexpr int kVktErrRemoveStopWords = 2113;
inline constexpr int kVktErrRemoveDelListAll = 2116;
inline constexpr int kVktErrRenamePartDir = 1806;
inline constexpr int kVktErrRenameDelDir = 1807;
inline constexpr int kVktErrRemoveDelList = 1808;
inline constexpr int kVktErrRemoveDelDir = 1809;
inline constexpr int kVktErrCopyOpenSource = 228;
inline constexpr int kVktErrCopyOpenTarget = 229;
inline constexpr int kVktErrCopyRead = 230;
inline constexpr int kVktErrCopyWrite = 231;
inline constexpr int kVktErrCopyClose = 247;
inline constexpr int kVktErrAppendRead = 2117;
inline constexpr int kVktErrAppendWrite = 2118;
inline constexpr int kVktErrAppendPostingRead = 2119;
inline constexpr int kVktErrAppendPostingWrite = 2120;
inline constexpr int kVktErrHeaderSeek = 505;
inline constexpr int kVktErrHeaderWrite = 506;
inline constexpr int kVktErrCopyHeaderTag = 232;
inline constexpr int kVktErrCompareTag = 233;
inline constexpr int kVktErrCompareLengths = 234;
inline constexpr int kVktErrComparePartition = 235;
inline constexpr int kVktErrCompareCodes = 236;
inline constexpr int kVktErrCompareClasses = 237;
inline constexpr int kVktErrCompareMarkers = 238;
inline constexpr int kVktErrCompareThreshold = 297;
inline constexpr int kVktErrCompareBlockSizes = 298;

// Bytes moved per read and write by the copies.
inline constexpr int kVktCopyChunk = 8192;

// ---- Opening and closing -----------------------------------------------------

// Opens the part for reading or writing in mode: file 0 (unless fs reads
// through a shared set; 3/223, with a second directory 3/240), the header
// when fs asks for it (as vktOpenIndexFile), and the part's index object
// over its posting data, stored in fs and returned (the entry counter of
// the set is reset). With a second directory the directories of file 0 and
// of the other files are settled first ('Y' there, else 'N'; 3/240 when
// neither holds the file). Null with st set on failure, file 0 closed
// again.
CVktIndex* vktOpenIndexFiles(FileSet* fs, const char* mode, ApiStatus* st);

// Closes the file-0 stream (10/224, recorded only when st holds no failure
// yet) and the index object (committing it; its failure is recorded the
// same way); the directory choice of file 0 is reset. A null set does
// nothing.
void vktCloseIndexFiles(FileSet* fs, ApiStatus* st);

// Opens file 0 of fs alone (unless fs reads through a shared set) in mode:
// 3/2302, with a second directory 3/2303 (its directory is settled: 'Y' when
// the file opens there, else 'N'). When fs asks for its header (flag 0x80)
// the header is read, its block-format flag ORed into the set's flags, the
// block sizes taken when the part is in block format (flag 0x10 toggled),
// and 0x80 cleared; a block-format set without block sizes reads the header
// just for them. On a header failure file 0 is closed again. 0 or -1.
int vktOpenIndexFile(FileSet* fs, const char* mode, ApiStatus* st);

// Closes the file-0 stream of fs when open (10/224, recorded only when st
// holds no failure yet) and resets the directory choice of file 0. A null
// set does nothing. 0, or -1 when this close failed.
int vktCloseIndexFile(FileSet* fs, ApiStatus* st);

// ---- Removal, renaming, moving, copying ----------------------------------------

// Removes the part's files that exist: file 0 (8/2304), file 1 (8/2305),
// files 0x12, 0x13, 0x14 (8/2306, 8/2307, 8/2331), then its part directory
// when it exists and is empty (not reported). Nothing for a set without an
// index name. Piece directories go with their pieces. 0 or -1.
int vktRemoveIndexFile(FileSet* fs, ApiStatus* st);

// Removes everything of an index that a (a part) and b (its X-index, or
// the other part) name: both parts (vktRemoveIndexFile); for a main part
// (kind 0) its block files and the stop-word file (8/2113); a's deleted-
// document list (8/2116); then the deleted-document directory and the index
// directory when they are empty.
void vktRemoveIndexAll(FileSet* a, FileSet* b, ApiStatus* st);

// Renames the part directory (FileCode 0x20) of from to that of to, when it
// exists: 9/1806 with both names.
void vktRenamePartDir(FileSet* from, FileSet* to, ApiStatus* st);

// The same for the deleted-document directory (FileCode 0x28): 9/1807.
void vktRenameDelDir(FileSet* from, FileSet* to, ApiStatus* st);

// Removes the deleted-document list files of a and then b that exist
// (8/1808), then a's deleted-document directory when it exists (141/1809).
void vktRemoveDelLists(FileSet* a, FileSet* b, ApiStatus* st);

// Moves a part to another name, generation or directory. Kinds 0 to 3: when
// from's part directory exists, the part at to is removed and the directory
// renamed; when the rename fails the part is copied (into a part directory
// made for it) and, once the copy is complete, removed at from. Then files
// 2, 3 and 4 of the index directory, each when it exists: the file at to is
// removed and the file renamed, or copied and removed when the rename fails.
// Kinds 4 and above: files 0 and 1 the same way. A file whose two names are
// one file stays where it is.
void vktMoveIndexFiles(FileSet* from, FileSet* to, ApiStatus* st);

// Copies a part: file 0; file 1, or for a part without one (block format)
// files 2, 3, 4, 0x12, 0x13 and 0x14; for letter pair 0 also the
// deleted-document list when it exists (its directory made at to).
void vktCopyIndexFiles(FileSet* from, FileSet* to, ApiStatus* st);

// Copies one file (plain or piece directory) into a new piece directory at
// to, replacing what was there: 3/228 (from), 3/229 (to), 4/230 (read),
// 5/231 (write), 10/247 (closing to). Copying a file onto itself does
// nothing.
void vktCopyFile(const char* from, const char* to, ApiStatus* st);

// ---- Appending ----------------------------------------------------------------

// Appends the source part to the target (a section behind other data of a
// level work file, opened for writing): the source's header, its posting
// offsets moved by B (the target's kept position of file 1: the posting
// data written so far), written at the target's base offset; its key
// entries one by one with the offsets of 'D', 'F' and 'V' heads moved by B
// (4/2117 reading, 5/2118 writing); its posting data through the two index
// objects, 8192 bytes at a time. The source is opened "rb" and closed.
void vktAppendIndexData(FileSet* target, FileSet* source, ApiStatus* st);

// ---- Headers -----------------------------------------------------------------

// Writes the header image of hdr at the set's base offset in the file 0 of
// fs (or of its shared set): the written form of the part format (tag,
// time now, marker keys, doc_count 0 for letter pair 1); 6/505 seek, 5/506
// write, with the key file's name. 0 or -1.
int vktWriteIndexHeader(FileSet* fs, const IndexHeader* hdr, ApiStatus* st);

// Copies from into to's header and sets to's key length (ngram_length x
// unit_width); 23/232 when from lacks the tag "V4_0". 0 or -1.
int vktCopyIndexHeader(IndexPart* to, const IndexHeader* from, ApiStatus* st);

// Checks that two headers describe compatible indexes. The first difference
// gives its status: b without the tag 23/233; n-gram length, X n-gram length
// (0 counting as 3) or unit width 18/234; partition length 18/235; block
// threshold 18/297; block sizes 18/298; bytes 8-15 18/236; class bytes 16-19
// 18/237; the kind of a marker entry 18/238. The time stamp and the counts
// are not compared. 0 or -1.
int vktCompareIndexHeaders(const IndexHeader* a, const IndexHeader* b, ApiStatus* st);

// ---- Existence ---------------------------------------------------------------

inline constexpr int kVktFilesMissing = 'N';
inline constexpr int kVktFilesExist = 'E';

// Tests files 0 and 1 of fs. With a second directory each file is looked for
// there first ('Y'), then in the first directory ('N'); the choices stay in
// the set and steer every later name. A missing file gives 'N'. When file 0
// is found and fs asks for its header (0x80), file 0 is opened and closed
// again to read the header and the block sizes; a failure gives 'E' with the
// status set. With header given, it is cleared first and, when both files
// exist, filled from the key file (a read failure stays in st). The result's
// low byte is 'N' or 'E'.
int vktCheckIndexFiles(FileSet* fs, IndexHeader* header, ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_FILE_SET_OPS_H_
