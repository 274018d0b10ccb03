// The names of an index's files and directories, computed from a FileSet
// (one part of one sub-index) and a FileCode (which file of that part).
//
// Tree of one index IDX in directory D, text sub-index "Full" (letters K P
// for pair 0, L Q for pair 1), item sub-index "Item" (M R, N S):
//
//   D/IDX/                       the index directory
//     vkt.STP                    stop-word file (file 7)
//     vkt.PSB vkt.PND vkt.PLF    files 2, 3, 4 of a part (block files)
//     vkt.PSC vkt.PNC            files 5, 6
//     Fullmain/ Fullsupp/        part directories, current generation
//       vkt.KEY vkt.POS          key file (0) and posting file (1)
//       vkt.KND vkt.PLF ...      second suffix set (0x10 | 0..4)
//     #ullmain/ #ullsupp/        the new generation (being built)
//     %ullmain/ %ullsupp/        the old generation (being retired)
//     Fulldel/ #ulldel/ %ulldel/ deleted-document lists per generation
//       Main.DEL Supp.DEL
//   D/IDX.KKK D/IDX.PPP          the work file of a creation (PartKind 6)
//   D/IDX.K00 D/IDX.P03          section files of merge level K - 7
//
// A directory of exactly "/" (the root) contributes the empty string, so the
// root gives "/IDX/...". Names are built into buffers of stated capacity; a
// name that does not fit is refused, never cut.
#ifndef VKT_ENGINE_STORAGE_FILE_NAMES_H_
#define VKT_ENGINE_STORAGE_FILE_NAMES_H_

#include <cstddef>
#include <cstdint>

#include "engine/base/stream.h"
#include "engine/base/util.h"
#include "vkt4base.h"

struct KeyEntry;
class CVktIndex;
class CVktDelList;

// FileCode: the number of one file of a part (on disk naming: never change).
using FileCode = int;
inline constexpr FileCode kVktFileNumberMask = 0x07;  // bits 0-2: file number n
inline constexpr FileCode kVktFileKey = 0;            // n 0: key file
inline constexpr FileCode kVktFilePosting = 1;        // n 1: posting file
inline constexpr FileCode kVktFileStopWords = 7;      // n 7: stop-word file
inline constexpr FileCode kVktFileDelList = 0x08;     // deleted-document list
inline constexpr FileCode kVktFileSecondSuffix = 0x10;
inline constexpr FileCode kVktFileDirectory = 0x20;  // the directory, not a file
inline constexpr FileCode kVktFileNewGen = 0x40;     // prefix "#"
inline constexpr FileCode kVktFileOldGen = 0x80;     // prefix "%" (both bits: "#")

// PartKind: the part's generation and role (int32 in the FileSet).
using PartKind = int32_t;
inline constexpr PartKind kVktPartMain = 0;
inline constexpr PartKind kVktPartSupp = 1;
inline constexpr PartKind kVktPartNewMain = 2;
inline constexpr PartKind kVktPartNewSupp = 3;
inline constexpr PartKind kVktPartOldMain = 4;
inline constexpr PartKind kVktPartOldSupp = 5;
inline constexpr PartKind kVktPartWork = 6;
inline constexpr PartKind kVktPartLevel0 = 7;  // 7 + level: section files of a merge level
inline constexpr PartKind vktLevelPartKind(int level) { return kVktPartLevel0 + level; }

// FileSet flags.
inline constexpr uint8_t kVktSetHeaderUnread = 0x80;
inline constexpr uint8_t kVktSetLevelSection = 0x40;
inline constexpr uint8_t kVktSetCreatingBlocks = 0x20;
inline constexpr uint8_t kVktSetBlockAllowed = 0x10;
// Opened "rb" for a reader that keeps the set open while nobody changes its
// files: the key and posting files keep their reads (vktStreamKeepReads).
inline constexpr uint8_t kVktSetKeepReads = 0x02;
inline constexpr uint8_t kVktSetBlockFormat = 0x01;

// Field sizes. A directory or index name holds at most 2074 characters; a
// file name built from a set needs a buffer of kVktFileNameSize.
inline constexpr size_t kVktDirSize = kVktNameMax;           // 2075
inline constexpr size_t kVktFileNameSize = kVktNameMax + 1;  // 2076
inline constexpr size_t kVktSubNameSize = 12;

// Errcodes of this module.
inline constexpr int kVktErrFirstDirLength = 238;   // 35: first directory too long
inline constexpr int kVktErrSecondDirLength = 239;  // 35: second directory too long
inline constexpr int kVktErrSetNameLength = 241;    // 35: index name or sub-name too long
inline constexpr int kVktErrFileNameLength = 242;   // 35: a file name does not fit
inline constexpr int kVktErrFileCode = 243;         // 17: a FileCode that names no file

// One part of one sub-index and one letter pair. Cleared to zero by
// vktInitFileSet; owned by its holder (an index work record, an IndexPart,
// a merge or delete session).
struct FileSet {
  char first_dir[kVktDirSize];   // the index directory as given
  char second_dir[kVktDirSize];  // optional alternative directory, "" when none
  char index_name[kVktDirSize];
  uint8_t selector;  // letter pair 0 or 1 (1: the X-index files)
  PartKind part_kind;
  EngineStream* streams[2];  // open file 0 and file 1, null when closed
  int64_t kept_pos[2];       // file 1: position last moved through the index object
  FileSet* shared_set;       // its open file 0 carries this set's header and keys
  uint8_t share_postings;    // 1: the shared set's posting file is this set's
  // Sequential key reader of the level merge.
  int32_t next_entry;
  int32_t window_capacity;
  int32_t window_start;
  int32_t window_end;
  unsigned char* window;       // window_capacity entries of 28 bytes, as in the key file
  int64_t phase_bytes;         // bytes the merge wrote in the current phase
  int32_t readahead_capacity;  // read-ahead area of the posting file
  unsigned char* readahead;
  char dir_choice[2];             // 'Y': in the second directory; [0] file 0, [1] the others
  char letters[4];                // pair 0 (file 0, others), pair 1 (file 0, others)
  int64_t base_offset;            // header position within file 0
  char subname[kVktSubNameSize];  // "Full" or "Item"
  CVktIndex* index_object;
  uint8_t flags;     // kVktSet* bits
  uint8_t in_place;  // a merge writes the part in place
  CVktDelList* del_list;
  int16_t block_kb[3];           // record, branch, leaf block sizes in KB
  VktPointerStack* reader_pool;  // released posting readers
  VktReadCache* read_cache;      // where kVktSetKeepReads files keep their reads
};

// Every field zero and the three names empty, as a zero-filled set reads;
// the bytes behind the names' first ones (6 KB) are left as they are.
void vktClearFileSet(FileSet* fs);

// Clears fs and fills it: first directory = dirtext up to the first tab,
// second directory = the text after it; the index name; part kind 0 when
// part is 0, else 1; the selector (0 or 1); the four letters; the sub-name.
// Returns 0, or -1 with retcode 35: errcode 238 (first directory of 2075
// characters or more), 239 (second directory), 241 (index name of 2075 or
// more, sub-name of 12 or more).
int vktInitFileSet(FileSet* fs, const char* idxname, const char* dirtext, char part, char selector,
                   const char letters[4], const char* subname, ApiStatus* st);

// Writes the name of file code of fs into out (cap bytes). Returns its
// length, or -1 (out empty) when it does not fit or code names no file
// (the second suffix set has files 0 to 4 only).
int vktMakeFileName(char* out, size_t cap, const FileSet* fs, FileCode code);

// The same into a buffer of kVktFileNameSize, reporting a failure: 35/242
// (errfname1 the index name) or 17/243.
int vktIndexFileName(char out[kVktFileNameSize], const FileSet* fs, FileCode code, ApiStatus* st);

// 0 when file code of fs exists, else the failing result of vktFileAccess
// (or -1 with the status set when the name cannot be built). For code 1 of
// a part in block format it requires files 2 and 3 and then tests file 4.
int vktIndexFileExists(FileSet* fs, short code, ApiStatus* st);

#endif  // VKT_ENGINE_STORAGE_FILE_NAMES_H_
