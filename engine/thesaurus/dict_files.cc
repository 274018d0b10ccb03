/*
 * Reads and writes the four files that make up one dictionary set: two hold fixed-size records for
 * words and groups, and two hold the variable-length data those records point to by offset. A
 * caller splits the directories with vktCnetCheckNames, fills the paths with vktCnetSetPaths,
 * opens the set, reads or appends, and closes it. Record and data transfers go through
 * vktCnetReadAt and vktCnetWriteAt, which track each file's position and last operation so that
 * sequential access needs no seek. Word and group reads share the set's one buffer, so a view's
 * arrays last only until the next such read or the close. Failures are reported through CnetStatus
 * with an errcode naming the check.
 */
#include "engine/thesaurus/dict_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/path.h"
#include "engine/base/sys_io.h"
#include "engine/storage/index_guard.h"
#include "engine/thesaurus/cnet_status.h"

namespace {

// Errcodes of the checks in this file.
constexpr uint32_t kErrOpenSet = 357;
constexpr uint32_t kErrCloseSet = 358;
constexpr uint32_t kErrAppendPos = 359;
constexpr uint32_t kErrRenameSet = 360;
constexpr uint32_t kErrRemoveSet = 361;
constexpr uint32_t kErrGroupRecord = 362;
constexpr uint32_t kErrGroupEntries = 363;
constexpr uint32_t kErrWriteHeader = 364;
constexpr uint32_t kErrReadHeader = 365;
constexpr uint32_t kErrWordText = 373;
constexpr uint32_t kErrWordGroups = 374;
constexpr uint32_t kErrWordRelations = 375;
constexpr uint32_t kErrWordRecordWrite = 376;
constexpr uint32_t kErrGroupEntriesWrite = 377;
constexpr uint32_t kErrGroupRecordWrite = 378;
constexpr uint32_t kErrWordRecord = 379;
constexpr uint32_t kErrWordData = 380;
// A word record whose text length lies outside 1..128: the record is damaged.
constexpr uint32_t kErrWordLength = 381;
constexpr uint32_t kErrExistence = 304;
constexpr uint32_t kErrWordBuffer = 306;
constexpr uint32_t kErrGroupBuffer = 307;
constexpr uint32_t kErrMagic = 313;
constexpr uint32_t kErrVersion = 314;

constexpr size_t kBufferStep = 4096;

// The row is the set number and the column is the index into CnetFileSet::files, so the order
// within a row has to stay the same in all three rows; vktCnetRenameSet pairs files of two sets by
// that index.
const char* const kExtensions[3][kCnetFileCount] = {
    {"wdf", "wdv", "grf", "grv"},
    {"w1f", "w1v", "g1f", "g1v"},
    {"w2f", "w2v", "g2f", "g2v"},
};

// Brings the file to offset for an operation of kind op ('R' or 'W').
bool Position(CnetFile* f, int64_t offset, char op, uint32_t errcode, CnetStatus* st) {
  // A negative offset means "go on where the last operation ended" and skips the check of kind as
  // well, so it is only for continuing a run of the same kind or for a freshly opened file.
  // Otherwise the seek is saved only if both position and kind match, because a C stream needs a
  // positioning call between reading and writing.
  if (offset < 0 || (offset == f->pos && f->last == op)) return true;
  if (vktStreamSeek(f->stream, offset, SEEK_SET) != 0) {
    vktCnetSetFile(st, CNET_RC_SEEK, errcode, f->path);
    return false;
  }
  f->pos = offset;
  return true;
}

// Makes the set's buffer hold len bytes, in steps of 4096.
bool Reserve(CnetFileSet* fs, uint64_t len, uint32_t errcode, CnetStatus* st) {
  // Rounds up: 1 and 4096 both give 4096, 4097 gives 8192. A length of 0 would give 0, so the next
  // line raises it to one step and the buffer is never empty.
  uint64_t want = (len + kBufferStep - 1) / kBufferStep * kBufferStep;
  if (want == 0) want = kBufferStep;
  // The bound is tested in 64 bits before the cast, so a huge length from a damaged record ends as
  // a memory error instead of being cut to a small size.
  if (want > SIZE_MAX / 2 || !fs->buffer.Resize(static_cast<size_t>(want))) {
    vktCnetSet(st, CNET_RC_MEMORY, errcode);
    return false;
  }
  return true;
}

}  // namespace

// Checks a dictionary name and its directory argument, which is either one directory or two joined
// by a tab: "x\tyy" gives a = "x", b = "yy" and pair = true. Each part must be shorter than
// kCnetNameLimit, leaving room for the terminator. Passing null for dirs makes it a pure check.
bool vktCnetCheckNames(const char* name, const char* dir, uint32_t errcode, CnetDirs* dirs,
                       CnetStatus* st) {
  auto fail = [&] {
    vktCnetSet(st, CNET_RC_NAME_LENGTH, errcode);
    return false;
  };
  if (name == nullptr || name[0] == '\0' || std::strlen(name) >= kCnetNameLimit) return fail();
  if (dir == nullptr || dir[0] == '\0') return fail();
  const char* tab = std::strchr(dir, '\t');
  size_t alen = tab != nullptr ? static_cast<size_t>(tab - dir) : std::strlen(dir);
  size_t blen = tab != nullptr ? std::strlen(tab + 1) : 0;
  if (alen >= kCnetNameLimit || blen >= kCnetNameLimit) return fail();
  if (dirs != nullptr) {
    *dirs = CnetDirs{};
    // Only the characters are copied; the terminator comes from the zeroed CnetDirs assigned just
    // before.
    std::memcpy(dirs->a, dir, alen);
    if (tab != nullptr) {
      std::memcpy(dirs->b, tab + 1, blen);
      dirs->pair = true;
    }
  }
  return true;
}

// Any failure of the access call counts as "not there", whatever its cause.
bool vktCnetFileExists(const char* path) { return vktFileAccess(path, 0) == 0; }

// Accepts the extension with or without its dot, so "wdf" and ".wdf" both give name.wdf. Returns
// false if the leaf name would be cut short.
bool vktCnetPathIn(char* out, size_t cap, const char* dir, const char* name, const char* ext) {
  char leaf[kCnetNameLimit + 16];
  const char* dot = ext[0] == '.' ? "" : ".";
  int n = std::snprintf(leaf, sizeof leaf, "%s%s%s", name, dot, ext);
  if (n < 0 || static_cast<size_t>(n) >= sizeof leaf) return false;
  return vktPathJoin(out, cap, dir, leaf);
}

// In a pair, the second directory wins if the file exists there; in every other case the path is
// in the first directory, whether or not the file exists. The choice is made per file, so one set
// can have files in both directories, and the result depends on what is on disk at the time of the
// call.
bool vktCnetDictPath(char* out, size_t cap, const CnetDirs& dirs, const char* name,
                     const char* ext) {
  if (dirs.pair && vktCnetPathIn(out, cap, dirs.b, name, ext) && vktCnetFileExists(out)) {
    return true;
  }
  return vktCnetPathIn(out, cap, dirs.a, name, ext);
}

bool vktCnetSetPaths(CnetFileSet* fs, const CnetDirs& dirs, const char* name, int set,
                     uint32_t errcode, CnetStatus* st) {
  for (int i = 0; i < kCnetFileCount; ++i) {
    CnetFile& f = fs->files[i];
    if (!vktCnetDictPath(f.path, sizeof f.path, dirs, name, kExtensions[set][i])) {
      vktCnetSet(st, CNET_RC_NAME_LENGTH, errcode);
      return false;
    }
  }
  return true;
}

// Mode "rb" opens existing files for reading; any other mode creates the files anew. On failure
// the files opened so far stay open, and vktCnetSetClose has to release them.
bool vktCnetSetOpen(CnetFileSet* fs, const char* mode, CnetStatus* st) {
  for (CnetFile& f : fs->files) {
    // Set 1 is written anew, never through something planted at its names.
    f.stream = std::strcmp(mode, "rb") == 0 ? vktStreamOpenEx(f.path, mode, 0)
                                            : vktStreamOpenFresh(f.path);
    f.pos = f.end = 0;
    f.last = 0;
    if (f.stream == nullptr) {
      vktCnetSetFile(st, errno == ENOMEM ? CNET_RC_MEMORY : CNET_RC_OPEN, kErrOpenSet, f.path);
      return false;
    }
  }
  // Numbering restarts with each open: the first word and the first group written get number 0.
  fs->next_word = fs->next_group = 0;
  return true;
}

// Goes through all files even if one fails to close, and skips null streams, so it can be called
// twice. With a null st, close errors are dropped. Freeing the buffer ends the life of any view
// read from this set.
void vktCnetSetClose(CnetFileSet* fs, CnetStatus* st) {
  for (CnetFile& f : fs->files) {
    if (f.stream == nullptr) continue;
    if (vktStreamClose(f.stream) != 0 && st != nullptr) {
      vktCnetSetFile(st, CNET_RC_CLOSE, kErrCloseSet, f.path);
    }
    f.stream = nullptr;
  }
  fs->buffer.Free();
}

bool vktCnetReadAt(CnetFileSet* fs, int file, int64_t offset, void* buf, size_t len,
                   uint32_t errcode, CnetStatus* st) {
  CnetFile* f = &fs->files[file];
  if (!Position(f, offset, 'R', errcode, st)) return false;
  size_t n = vktStreamRead(buf, 1, len, f->stream);
  f->last = 'R';
  f->pos += static_cast<int64_t>(n);
  if (n == len) return true;
  // A short read without a stream error means the file ended early, so a truncated file is told
  // apart from a failing device.
  bool failed = vktStreamError(f->stream) != 0;
  vktCnetSetFile(st, failed ? CNET_RC_READ : CNET_RC_EOF, errcode, f->path);
  // The stream's position is no longer known for sure: seek next time.
  f->last = 0;
  return false;
}

bool vktCnetWriteAt(CnetFileSet* fs, int file, int64_t offset, const void* buf, size_t len,
                    uint32_t errcode, CnetStatus* st) {
  CnetFile* f = &fs->files[file];
  if (!Position(f, offset, 'W', errcode, st)) return false;
  // A length of 0 skips the stream call and counts as success.
  size_t n = len == 0 ? 0 : vktStreamWrite(buf, 1, len, f->stream);
  f->last = 'W';
  if (n != len) {
    vktCnetSetFile(st, CNET_RC_WRITE, errcode, f->path);
    f->last = 0;
    return false;
  }
  f->pos += static_cast<int64_t>(len);
  // The end is the highest position written so far; going back to rewrite the header does not
  // lower it.
  if (f->pos > f->end) f->end = f->pos;
  return true;
}

// Gives the offset at which the next word's data goes and leaves the stream ready for it.
bool vktCnetAppendPos(CnetFileSet* fs, int64_t* pos, CnetStatus* st) {
  CnetFile* f = &fs->files[kCnetWordData];
  // A file only ever written in order is at its end already.
  if (f->last == 'W' && f->pos == f->end) {
    *pos = f->pos;
    return true;
  }
  int64_t end;
  if (vktStreamSeek(f->stream, 0, SEEK_END) != 0 || (end = vktStreamTell(f->stream)) < 0) {
    vktCnetSetFile(st, CNET_RC_SEEK, kErrAppendPos, f->path);
    f->last = 0;
    return false;
  }
  f->pos = f->end = end;
  // Marking the file as last written lets a write at this offset pass Position without a second
  // seek.
  f->last = 'W';
  *pos = end;
  return true;
}

bool vktCnetReadHeader(CnetFileSet* fs, CnetHeader* h, CnetStatus* st) {
  unsigned char raw[kCnetHeaderSize];
  if (!vktCnetReadAt(fs, kCnetWordRecords, 0, raw, sizeof raw, kErrReadHeader, st)) return false;
  vktCnetDecodeHeader(raw, h);
  const char* path = fs->files[kCnetWordRecords].path;
  if (std::memcmp(h->magic, kCnetMagic, 4) != 0) {
    vktCnetSetFile(st, CNET_RC_INTEGRITY, kErrMagic, path);
    return false;
  }
  // Both versions can be read, but vktCnetWriteHeader writes only kCnetVersion.
  if (h->version != kCnetVersion && h->version != kCnetVersionOld) {
    vktCnetSetFile(st, CNET_RC_VERSION, kErrVersion, path);
    return false;
  }
  return true;
}

bool vktCnetWriteHeader(CnetFileSet* fs, const CnetHeader& h, CnetStatus* st) {
  // Works on a copy, so the caller's header is untouched and whatever magic and version it holds
  // are ignored.
  CnetHeader out = h;
  std::memcpy(out.magic, kCnetMagic, 4);
  out.version = kCnetVersion;
  unsigned char raw[kCnetHeaderSize];
  vktCnetEncodeHeader(out, raw);
  return vktCnetWriteAt(fs, kCnetWordRecords, 0, raw, sizeof raw, kErrWriteHeader, st);
}

static_assert(sizeof(CnetRelation) == kCnetRelationSize, "relations are decoded in place");
static_assert(sizeof(CnetGroupEntry) == kCnetGroupEntrySize, "entries are decoded in place");

// Returns 0 for a live word, 1 for a deleted one and -1 on failure. The text is copied out without
// a terminator, so the caller's array must hold up to kCnetMaxWord bytes; groups and relations
// stay in the set's buffer. For a deleted word only view->rec is filled.
int vktCnetReadWord(CnetFileSet* fs, uint32_t w, unsigned char* text, CnetWordView* view,
                    CnetStatus* st) {
  unsigned char raw[kCnetWordRecordSize];
  int64_t at = static_cast<int64_t>(kCnetHeaderSize) + int64_t{kCnetWordRecordSize} * w;
  if (!vktCnetReadAt(fs, kCnetWordRecords, at, raw, sizeof raw, kErrWordRecord, st)) return -1;
  CnetWordRecord rec;
  vktCnetDecodeWordRecord(raw, &rec);
  if (view != nullptr) view->rec = rec;
  if (rec.flags & kCnetDeleted) return 1;
  // With both outputs null the call only asks whether the word is deleted, and the data file is
  // not touched.
  if (text == nullptr && view == nullptr) return 0;
  if (rec.length == 0 || rec.length > kCnetMaxWord) {
    vktCnetSetFile(st, CNET_RC_INTEGRITY, kErrWordLength, fs->files[kCnetWordRecords].path);
    return -1;
  }
  uint64_t padded = vktCnetPadded(rec.length);
  // The data is the padded text, then 4 bytes per group number, then the relations: 3 groups take
  // 12 bytes between text and relations. The sum is formed in 64 bits so that large counts cannot
  // wrap.
  uint64_t len = padded + 4ull * rec.group_count + uint64_t{kCnetRelationSize} * rec.relation_count;
  if (!Reserve(fs, len, kErrWordBuffer, st)) return -1;
  unsigned char* b = fs->buffer.data();
  if (!vktCnetReadAt(fs, kCnetWordData, rec.offset, b, static_cast<size_t>(len), kErrWordData, st)) {
    return -1;
  }
  if (text != nullptr) std::memcpy(text, b, rec.length);
  if (view == nullptr) return 0;
  unsigned char* g = b + padded;
  for (uint32_t i = 0; i < rec.group_count; ++i) {
    uint32_t v = vkt::LoadBE32(g + 4 * i);
    // Each value is converted over its own bytes, from big-endian to the machine's order, so the
    // view can point straight into the buffer.
    std::memcpy(g + 4 * i, &v, 4);
  }
  unsigned char* r = g + 4ull * rec.group_count;
  for (uint32_t i = 0; i < rec.relation_count; ++i) {
    CnetRelation rel;
    vktCnetDecodeRelation(r + kCnetRelationSize * i, &rel);
    std::memcpy(r + kCnetRelationSize * i, &rel, sizeof rel);
  }
  view->groups = reinterpret_cast<const uint32_t*>(g);
  view->relations = reinterpret_cast<const CnetRelation*>(r);
  return 0;
}

// Returns 0, 1 or -1 as vktCnetReadWord does. Group records start at offset 0, with no header
// before them. A null view only tests the deleted flag.
int vktCnetReadGroup(CnetFileSet* fs, uint32_t n, CnetGroupView* view, CnetStatus* st) {
  unsigned char raw[kCnetGroupRecordSize];
  int64_t at = int64_t{kCnetGroupRecordSize} * n;
  if (!vktCnetReadAt(fs, kCnetGroupRecords, at, raw, sizeof raw, kErrGroupRecord, st)) return -1;
  CnetGroupRecord rec;
  vktCnetDecodeGroupRecord(raw, &rec);
  if (view != nullptr) view->rec = rec;
  if (rec.flags & kCnetDeleted) return 1;
  if (view == nullptr) return 0;
  // Members and relations form one run of equal entries, and view->entries points to its start;
  // the two counts in view->rec tell how many of each there are.
  uint64_t count = uint64_t{rec.member_count} + rec.relation_count;
  uint64_t len = count * kCnetGroupEntrySize;
  if (!Reserve(fs, len, kErrGroupBuffer, st)) return -1;
  unsigned char* b = fs->buffer.data();
  if (!vktCnetReadAt(fs, kCnetGroupData, rec.offset, b, static_cast<size_t>(len), kErrGroupEntries,
                     st)) {
    return -1;
  }
  for (uint64_t i = 0; i < count; ++i) {
    CnetGroupEntry e;
    vktCnetDecodeGroupEntry(b + kCnetGroupEntrySize * i, &e);
    std::memcpy(b + kCnetGroupEntrySize * i, &e, sizeof e);
  }
  view->entries = reinterpret_cast<const CnetGroupEntry*>(b);
  return 0;
}

// Appends the word's data, then its record, and so gives it number next_word. The parts must be
// written in the order in which vktCnetReadWord computes their places.
bool vktCnetWriteWord(CnetFileSet* fs, const unsigned char* text, uint32_t length,
                      const uint32_t* groups, uint32_t group_count, const CnetRelation* relations,
                      uint32_t relation_count, uint8_t flags, CnetStatus* st) {
  int64_t offset;
  if (!vktCnetAppendPos(fs, &offset, st)) return false;
  unsigned char padded[kCnetMaxWord + 4] = {0};
  size_t plen = vktCnetPadded(length);
  if (length > kCnetMaxWord) {
    vktCnetSet(st, CNET_RC_UNEXPECTED, kErrWordLength);
    return false;
  }
  std::memcpy(padded, text, length);
  // Only this write names its offset; the group numbers and relations pass -1 and follow on
  // directly.
  if (!vktCnetWriteAt(fs, kCnetWordData, offset, padded, plen, kErrWordText, st)) return false;
  for (uint32_t i = 0; i < group_count; ++i) {
    unsigned char g[4];
    vkt::StoreBE32(g, groups[i]);
    if (!vktCnetWriteAt(fs, kCnetWordData, -1, g, 4, kErrWordGroups, st)) return false;
  }
  for (uint32_t i = 0; i < relation_count; ++i) {
    unsigned char r[kCnetRelationSize];
    vktCnetEncodeRelation(relations[i], r);
    if (!vktCnetWriteAt(fs, kCnetWordData, -1, r, sizeof r, kErrWordRelations, st)) return false;
  }
  CnetWordRecord rec{static_cast<uint32_t>(offset), length, relation_count, group_count, flags};
  unsigned char raw[kCnetWordRecordSize];
  vktCnetEncodeWordRecord(rec, raw);
  int64_t at = static_cast<int64_t>(kCnetHeaderSize) + int64_t{kCnetWordRecordSize} * fs->next_word;
  if (!vktCnetWriteAt(fs, kCnetWordRecords, at, raw, sizeof raw, kErrWordRecordWrite, st)) {
    return false;
  }
  // The number is used up only once the record is written, so a failure on the way does not
  // advance it.
  ++fs->next_word;
  return true;
}

bool vktCnetWriteGroup(CnetFileSet* fs, const CnetGroupEntry* entries, uint32_t member_count,
                       uint32_t relation_count, uint8_t head_class, uint8_t head_code,
                       uint8_t flags, CnetStatus* st) {
  CnetFile& data = fs->files[kCnetGroupData];
  // The start is taken from the tracked position, not from a seek to the end, so the group data
  // must be written strictly in order since the open.
  int64_t offset = data.pos;
  uint64_t count = uint64_t{member_count} + relation_count;
  for (uint64_t i = 0; i < count; ++i) {
    unsigned char e[kCnetGroupEntrySize];
    vktCnetEncodeGroupEntry(entries[i], e);
    if (!vktCnetWriteAt(fs, kCnetGroupData, -1, e, sizeof e, kErrGroupEntriesWrite, st)) {
      return false;
    }
  }
  // The byte length is stored beside the counts: 3 members and 2 relations give 5 *
  // kCnetGroupEntrySize.
  CnetGroupRecord rec{static_cast<uint32_t>(offset),
                      static_cast<uint32_t>(count * kCnetGroupEntrySize),
                      member_count,
                      relation_count,
                      head_class,
                      head_code,
                      flags};
  unsigned char raw[kCnetGroupRecordSize];
  vktCnetEncodeGroupRecord(rec, raw);
  int64_t at = int64_t{kCnetGroupRecordSize} * fs->next_group;
  if (!vktCnetWriteAt(fs, kCnetGroupRecords, at, raw, sizeof raw, kErrGroupRecordWrite, st)) {
    return false;
  }
  ++fs->next_group;
  return true;
}

// Returns 1 if all four set-0 files are found and 0 if the first is not. The result is -1 with an
// integrity error if the first is there but a later one is not found.
int vktCnetExists(const CnetDirs& dirs, const char* name, CnetStatus* st) {
  // A swap its writer left is finished first (the files change with the
  // word index's commit); a journal that cannot be rolled forward is
  // reported by the lock that follows.
  if (!dirs.pair) {
    ApiStatus engine{};
    vktResolveJournal(name, dirs.a, &engine);
  }
  int present = 0;
  char path[kCnetPathSize];
  for (int i = 0; i < kCnetFileCount; ++i) {
    if (!vktCnetDictPath(path, sizeof path, dirs, name, kExtensions[0][i])) break;
    if (!vktCnetFileExists(path)) break;
    ++present;
  }
  if (present == 0) return 0;
  if (present == kCnetFileCount) return 1;
  vktCnetSet(st, CNET_RC_INTEGRITY, kErrExistence);
  return -1;
}

// Skips files that do not exist, so a half-built set can be removed too, and goes on to the rest
// after a failed delete.
void vktCnetRemoveSet(const CnetFileSet* fs, CnetStatus* st) {
  for (const CnetFile& f : fs->files) {
    if (!vktCnetFileExists(f.path)) continue;
    if (vktSys().unlink(f.path) != 0) vktCnetSetFile(st, CNET_RC_DELETE, kErrRemoveSet, f.path);
  }
}

// Stops at the first failure; the files before it have then already taken their new names and
// their old targets are gone.
bool vktCnetRenameSet(const CnetFileSet* from1, const CnetFileSet* to0, CnetStatus* st) {
  for (int i = 0; i < kCnetFileCount; ++i) {
    const char* src = from1->files[i].path;
    const char* dst = to0->files[i].path;
    vktSys().unlink(dst);  // a target that cannot go makes the rename fail
    if (vktSys().rename(src, dst) != 0) {
      vktCnetSetFile(st, CNET_RC_RENAME, kErrRenameSet, src, dst);
      return false;
    }
  }
  return true;
}
