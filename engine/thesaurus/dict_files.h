// Dictionary names, directories and file sets, with positioned record I/O.
//
// A dictionary N in directory D is the four files D/N.wdf, .wdv, .grf and
// .grv of file set 0; the build writes set 1 (w1f, w1v, g1f, g1v) and
// renames it to set 0; set 2 (w2f ...) is only ever removed. A directory
// "A<TAB>B" is a DirectoryPair: each file is taken from B when it exists
// there, else from A; a pair takes no locks.
//
// Positioned I/O: each file of a set remembers its position and whether the
// last operation was a read or a write; a seek is skipped when the wanted
// offset is the current one and the operation is of the same kind as the
// last. Every failure lands in the CnetStatus with the caller's errcode and
// the path: seek 513, read 511, end of file within a record 519, write 512.
#ifndef VKT_ENGINE_THESAURUS_DICT_FILES_H_
#define VKT_ENGINE_THESAURUS_DICT_FILES_H_

#include <cstddef>
#include <cstdint>

#include "engine/base/stream.h"
#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/dict_format.h"
#include "vkt4base.h"

// Names and directory halves must be shorter than this.
inline constexpr size_t kCnetNameLimit = 2048;
// Room for a directory, a name and an extension, each within its limit.
inline constexpr size_t kCnetPathSize = 2 * kCnetNameLimit + 16;

struct CnetDirs {
  char a[kCnetNameLimit] = {0};  // the directory, or the first of a pair
  char b[kCnetNameLimit] = {0};  // the second of a pair
  bool pair = false;
};

// The checks of a name and directory argument (retcode 502 with errcode):
// the name non-empty and shorter than 2048 bytes, the directory non-empty
// and, split at its first TAB, each half (or the whole) shorter than 2048.
bool vktCnetCheckNames(const char* name, const char* dir, uint32_t errcode, CnetDirs* dirs,
                       CnetStatus* st);

// True when path names an existing file or directory.
bool vktCnetFileExists(const char* path);

// dir/name.ext (or dir/name + ext when ext starts with "."), through the
// engine's path join. False when it does not fit.
bool vktCnetPathIn(char* out, size_t cap, const char* dir, const char* name, const char* ext);
// The same for a dictionary file: from the pair's second directory when the
// file exists there, else from the first.
bool vktCnetDictPath(char* out, size_t cap, const CnetDirs& dirs, const char* name,
                     const char* ext);

enum CnetFileId : int { kCnetWordRecords = 0, kCnetWordData, kCnetGroupRecords, kCnetGroupData };
inline constexpr int kCnetFileCount = 4;

struct CnetFile {
  EngineStream* stream = nullptr;
  char path[kCnetPathSize] = {0};
  int64_t pos = 0;
  int64_t end = 0;      // length known after writes (append position)
  char last = 0;        // 'R' or 'W' once used
};

struct CnetFileSet {
  CnetFile files[kCnetFileCount];
  CnetBuffer buffer;    // blocks read by vktCnetReadWord and vktCnetReadGroup
  uint32_t next_word = 0;
  uint32_t next_group = 0;
};

// Fills the four paths of set (0, 1, 2). False when a path does not fit
// (retcode 502 with errcode).
bool vktCnetSetPaths(CnetFileSet* fs, const CnetDirs& dirs, const char* name, int set,
                     uint32_t errcode, CnetStatus* st);

// Opens the four files in order, "rb" or "wb" (510, errcode 357). The files
// opened before a failure stay open for vktCnetSetClose.
bool vktCnetSetOpen(CnetFileSet* fs, const char* mode, CnetStatus* st);
// Closes every open file (517, errcode 358, when st is given) and frees the
// read buffer.
void vktCnetSetClose(CnetFileSet* fs, CnetStatus* st);

// One record at offset (-1: the current position).
bool vktCnetReadAt(CnetFileSet* fs, int file, int64_t offset, void* buf, size_t len,
                   uint32_t errcode, CnetStatus* st);
bool vktCnetWriteAt(CnetFileSet* fs, int file, int64_t offset, const void* buf, size_t len,
                    uint32_t errcode, CnetStatus* st);
// The end of the word-data file (513, errcode 359).
bool vktCnetAppendPos(CnetFileSet* fs, int64_t* pos, CnetStatus* st);

// Header: read checks magic (541/313) and version 0 or 256 (542/314);
// write stores magic and version 256 itself.
bool vktCnetReadHeader(CnetFileSet* fs, CnetHeader* h, CnetStatus* st);
bool vktCnetWriteHeader(CnetFileSet* fs, const CnetHeader& h, CnetStatus* st);

// A word as read: the record, its text and its data in host order (the
// pointers lead into the set's buffer and last until the next read).
struct CnetWordView {
  CnetWordRecord rec{};
  const uint32_t* groups = nullptr;
  const CnetRelation* relations = nullptr;
};

// Reads word w: -1 on error, 1 when marked deleted, else 0. text (128 bytes)
// and view may be null to read only the record.
int vktCnetReadWord(CnetFileSet* fs, uint32_t w, unsigned char* text, CnetWordView* view,
                    CnetStatus* st);

struct CnetGroupView {
  CnetGroupRecord rec{};
  const CnetGroupEntry* entries = nullptr;  // members first, then relations
};

int vktCnetReadGroup(CnetFileSet* fs, uint32_t n, CnetGroupView* view, CnetStatus* st);

// Appends word number fs->next_word: its block at the end of the word data,
// then its record. groups and relations as they are to be stored.
bool vktCnetWriteWord(CnetFileSet* fs, const unsigned char* text, uint32_t length,
                      const uint32_t* groups, uint32_t group_count, const CnetRelation* relations,
                      uint32_t relation_count, uint8_t flags, CnetStatus* st);
// Appends group number fs->next_group: its entries at the current position
// of the group data, then its record.
bool vktCnetWriteGroup(CnetFileSet* fs, const CnetGroupEntry* entries, uint32_t member_count,
                       uint32_t relation_count, uint8_t head_class, uint8_t head_code,
                       uint8_t flags, CnetStatus* st);

// Existence of set 0: 0 absent (no error), 1 present, -1 with 541/304 when
// only the first one to three files (in file order) exist. A swap a dead
// writer left is finished first (vktResolveJournal of the word index).
int vktCnetExists(const CnetDirs& dirs, const char* name, CnetStatus* st);

// Removes each existing file of the set's paths (515, errcode 361; all are
// tried). Does not close: the set must be closed.
void vktCnetRemoveSet(const CnetFileSet* fs, CnetStatus* st);
// For each file in order: removes the set-0 file, then renames the set-1
// file to it (516, errcode 360, source and target named; stops there).
bool vktCnetRenameSet(const CnetFileSet* from1, const CnetFileSet* to0, CnetStatus* st);

#endif  // VKT_ENGINE_THESAURUS_DICT_FILES_H_
