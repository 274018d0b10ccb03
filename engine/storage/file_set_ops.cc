#include "engine/storage/file_set_ops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "os/byte_order.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/sys_io.h"

namespace {

constexpr FileCode kPartDir = kVktFileDirectory;                   // 0x20
constexpr FileCode kDelDir = kVktFileDirectory | kVktFileDelList;  // 0x28
constexpr FileCode kIndexDir = kVktFileDirectory | 2;              // 0x22
constexpr mode_t kDirMode = kVktDirMode;

bool Exists(const char* path) { return vktFileAccess(path, 0) == 0; }

// The set whose file 0 carries fs's header and keys.
FileSet* KeySet(FileSet* fs) { return fs->shared_set != nullptr ? fs->shared_set : fs; }

// The name of file code of fs, or false with the status set.
bool Name(char* out, const FileSet* fs, FileCode code, ApiStatus* st) {
  return vktIndexFileName(out, fs, code, st) >= 0;
}

// True when a and b both exist and are one file (the same name spelt
// differently, or the same name).
bool SameFile(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  struct stat sa, sb;
  const VktSysTable& sys = vktSys();
  return sys.stat(a, &sa) == 0 && sys.stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Removes a file or piece directory when it exists; false with retcode 8
// and errcode on failure.
bool RemoveIfExists(const char* path, int errcode, ApiStatus* st) {
  if (!Exists(path)) return true;
  if (vktStreamRemove(path) != 0) {
    vktSetErrnoStatus(st, VKT_RC_DELETE, errcode, path);
    return false;
  }
  return true;
}

// Removes a directory when it exists, ignoring a failure (one that is not
// empty simply stays).
void RemoveDirQuietly(const FileSet* fs, FileCode code) {
  char name[kVktFileNameSize];
  if (vktMakeFileName(name, sizeof name, fs, code) < 0) return;
  if (Exists(name)) vktSys().rmdir(name);
}

// Makes a directory of fs when it is missing, ignoring a failure (whoever
// writes into it reports).
void MakeDirQuietly(const FileSet* fs, FileCode code) {
  char name[kVktFileNameSize];
  if (vktMakeFileName(name, sizeof name, fs, code) < 0) return;
  if (!Exists(name)) vktSys().mkdir(name, kDirMode);
}

// ---- Opening -----------------------------------------------------------------

// Opens file 0 of fs in mode. Without a second directory the first
// directory is used (failure: errcode_plain); with one the file is tried
// there first (choice 'Y') and then in the first directory ('N'; failure:
// errcode_second). A key file created anew (a section or part being built:
// one entry at a time) writes through a large buffer.
bool OpenKeyFile(FileSet* fs, const char* mode, int errcode_plain, int errcode_second,
                 ApiStatus* st) {
  char name[kVktFileNameSize];
  if (fs->second_dir[0] == '\0') {
    if (!Name(name, fs, kVktFileKey, st)) return false;
    fs->streams[0] = vktStreamOpen(name, mode);
    if (fs->streams[0] == nullptr) {
      vktSetErrnoStatus(st, VKT_RC_OPEN, errcode_plain, name);
      return false;
    }
    vktStreamNewFileBuffer(fs->streams[0], mode);
    if ((fs->flags & kVktSetKeepReads) != 0) vktStreamKeepReads(fs->streams[0], fs->read_cache);
    return true;
  }
  for (char choice : {'Y', 'N'}) {
    fs->dir_choice[0] = choice;
    if (!Name(name, fs, kVktFileKey, st)) return false;
    fs->streams[0] = vktStreamOpen(name, mode);
    if (fs->streams[0] != nullptr) {
      vktStreamNewFileBuffer(fs->streams[0], mode);
      if ((fs->flags & kVktSetKeepReads) != 0) vktStreamKeepReads(fs->streams[0], fs->read_cache);
      return true;
    }
  }
  vktSetErrnoStatus(st, VKT_RC_OPEN, errcode_second, name);
  return false;
}

// Settles the directory of the files other than file 0 of a set with a
// second directory: 'Y' when file 1 (for block format: files 2 to 4) is
// found there, else 'N' when found in the first directory; 3/240 when
// neither holds it.
bool SettleOtherFiles(FileSet* fs, ApiStatus* st) {
  if (fs->second_dir[0] == '\0') return true;
  for (char choice : {'Y', 'N'}) {
    fs->dir_choice[1] = choice;
    int rc = vktIndexFileExists(fs, kVktFilePosting, st);
    if (vktStatusFailed(st)) return false;
    if (rc == 0) return true;
  }
  char name[kVktFileNameSize];
  if (!Name(name, fs, kVktFilePosting, st)) return false;
  vktSetFileStatus(st, VKT_RC_OPEN, kVktErrOpenSecondDir, name, nullptr, ENOENT);
  return false;
}

// The header step of an opening: when fs asks for its header (0x80) it is
// read, its block-format flag taken over and 0x80 cleared; a block-format
// set takes its block sizes (and toggles 0x10 when the header made it one).
bool TakeHeader(FileSet* fs, ApiStatus* st) {
  const bool asked = (fs->flags & kVktSetHeaderUnread) != 0;
  const bool sizes_missing = (fs->flags & kVktSetBlockFormat) != 0 && fs->block_kb[0] == 0 &&
                             fs->block_kb[1] == 0 && fs->block_kb[2] == 0;
  if (!asked && !sizes_missing) return true;
  IndexHeader h;
  if (vktReadIndexHeader(fs, &h, nullptr, st) < 0) return false;
  if (asked) {
    fs->flags = static_cast<uint8_t>(fs->flags | (h.block_flags & kVktBlockFormatFlag));
    fs->flags = static_cast<uint8_t>(fs->flags & ~kVktSetHeaderUnread);
  }
  if ((fs->flags & kVktSetBlockFormat) != 0) {
    fs->block_kb[0] = h.record_block_size;
    fs->block_kb[1] = h.first_block_size;
    fs->block_kb[2] = h.block_size;
    if (asked) fs->flags ^= kVktSetBlockAllowed;
  }
  return true;
}

// Closes the file-0 stream (10/224) and resets the directory choice of
// file 0. False when this close failed.
bool CloseKeyFile(FileSet* fs, ApiStatus* st) {
  bool ok = true;
  if (fs->streams[0] != nullptr) {
    char name[kVktFileNameSize];
    if (vktMakeFileName(name, sizeof name, fs, kVktFileKey) < 0) name[0] = '\0';
    if (vktStreamClose(fs->streams[0]) != 0) {
      vktSetErrnoStatus(st, VKT_RC_CLOSE, kVktErrCloseKeyFile, name);
      ok = false;
    }
    fs->streams[0] = nullptr;
  }
  fs->dir_choice[0] = '\0';
  return ok;
}

}  // namespace

int vktOpenIndexFile(FileSet* fs, const char* mode, ApiStatus* st) {
  fs->streams[0] = nullptr;
  if (fs->shared_set == nullptr &&
      !OpenKeyFile(fs, mode, kVktErrOpenKeyFileOnly, kVktErrOpenKeyFileOnlySecond, st)) {
    return -1;
  }
  fs->kept_pos[0] = 0;
  if (!TakeHeader(fs, st)) {
    VktScratchStatus scratch;
    CloseKeyFile(fs, scratch.get());
    return -1;
  }
  return 0;
}

int vktCloseIndexFile(FileSet* fs, ApiStatus* st) {
  if (fs == nullptr) return 0;
  return CloseKeyFile(fs, st) ? 0 : -1;
}

CVktIndex* vktOpenIndexFiles(FileSet* fs, const char* mode, ApiStatus* st) {
  fs->index_object = nullptr;
  fs->streams[0] = fs->streams[1] = nullptr;
  if (fs->shared_set == nullptr &&
      !OpenKeyFile(fs, mode, kVktErrOpenKeyFile, kVktErrOpenSecondDir, st)) {
    return nullptr;
  }
  fs->kept_pos[0] = 0;
  if (fs->second_dir[0] != '\0') fs->kept_pos[1] = 0;
  VktScratchStatus scratch;
  if (!TakeHeader(fs, st) || !SettleOtherFiles(fs, st)) {
    CloseKeyFile(fs, scratch.get());
    return nullptr;
  }
  CVktIndex* object = vktOpenIndexObject(fs, mode, st);
  if (object == nullptr) {
    CloseKeyFile(fs, scratch.get());
    return nullptr;
  }
  fs->index_object = object;
  fs->next_entry = 0;
  return object;
}

void vktCloseIndexFiles(FileSet* fs, ApiStatus* st) {
  if (fs == nullptr) return;
  CloseKeyFile(fs, st);
  if (fs->index_object != nullptr) {
    VktScratchStatus scratch;
    vktCloseIndexObject(fs->index_object, vktStatusFailed(st) ? scratch.get() : st);
    fs->index_object = nullptr;
  }
}

// ---- Removal -------------------------------------------------------------------

int vktRemoveIndexFile(FileSet* fs, ApiStatus* st) {
  if (vktStatusFailed(st)) return -1;
  if (fs->index_name[0] == '\0') return 0;
  static constexpr struct {
    FileCode code;
    int errcode;
  } kFiles[] = {{kVktFileKey, kVktErrRemoveKeyFile},
                {kVktFilePosting, kVktErrRemovePostingFile},
                {kVktFileSecondSuffix | 2, kVktErrRemoveSecond2},
                {kVktFileSecondSuffix | 3, kVktErrRemoveSecond3},
                {kVktFileSecondSuffix | 4, kVktErrRemoveSecond4}};
  char name[kVktFileNameSize];
  for (const auto& f : kFiles) {
    if (!Name(name, fs, f.code, st) || !RemoveIfExists(name, f.errcode, st)) return -1;
  }
  RemoveDirQuietly(fs, kPartDir);
  return 0;
}

void vktRemoveIndexAll(FileSet* a, FileSet* b, ApiStatus* st) {
  if (vktRemoveIndexFile(a, st) != 0 || vktRemoveIndexFile(b, st) != 0) return;
  char name[kVktFileNameSize];
  if (a->part_kind == kVktPartMain) {
    vktRemoveTreeFiles(a, st);
    if (vktStatusFailed(st)) return;
    if (!Name(name, a, kVktFileStopWords, st) ||
        !RemoveIfExists(name, kVktErrRemoveStopWords, st)) {
      return;
    }
  }
  if (!Name(name, a, kVktFileDelList, st) || !RemoveIfExists(name, kVktErrRemoveDelListAll, st)) {
    return;
  }
  RemoveDirQuietly(a, kDelDir);
  RemoveDirQuietly(a, kIndexDir);
}

void vktRemoveDelLists(FileSet* a, FileSet* b, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  char name[kVktFileNameSize];
  for (FileSet* fs : {a, b}) {
    if (!Name(name, fs, kVktFileDelList, st) ||
        !RemoveIfExists(name, kVktErrRemoveDelList, st)) {
      return;
    }
  }
  if (!Name(name, a, kDelDir, st)) return;
  if (Exists(name) && vktSys().rmdir(name) != 0) {
    vktSetErrnoStatus(st, VKT_RC_RMDIR, kVktErrRemoveDelDir, name);
  }
}

// ---- Renaming ------------------------------------------------------------------

namespace {

void RenameDir(FileSet* from, FileSet* to, FileCode code, int errcode, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  char src[kVktFileNameSize], dst[kVktFileNameSize];
  if (!Name(src, from, code, st) || !Name(dst, to, code, st)) return;
  if (!Exists(src)) return;
  if (vktSys().rename(src, dst) != 0) vktSetErrnoStatus(st, VKT_RC_RENAME, errcode, src, dst);
}

}  // namespace

void vktRenamePartDir(FileSet* from, FileSet* to, ApiStatus* st) {
  RenameDir(from, to, kPartDir, kVktErrRenamePartDir, st);
}

void vktRenameDelDir(FileSet* from, FileSet* to, ApiStatus* st) {
  RenameDir(from, to, kDelDir, kVktErrRenameDelDir, st);
}

// ---- Copying -------------------------------------------------------------------

void vktCopyFile(const char* from, const char* to, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  // Opening the target "wb" would remove the source first.
  if (SameFile(from, to)) return;
  EngineStream* in = vktStreamOpen(from, "rb");
  if (in == nullptr) {
    vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrCopyOpenSource, from);
    return;
  }
  EngineStream* out = vktStreamOpen(to, "wb");
  if (out == nullptr) {
    vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrCopyOpenTarget, to);
    vktStreamClose(in);
    return;
  }
  unsigned char buf[kVktCopyChunk];
  for (;;) {
    size_t n = vktStreamRead(buf, 1, sizeof buf, in);
    if (n == 0) {
      if (!vktStreamEof(in) || vktStreamError(in) != 0) {
        vktSetFileStatus(st, VKT_RC_READ, kVktErrCopyRead, from, nullptr, vktStreamError(in));
      }
      break;
    }
    if (vktStreamWrite(buf, 1, n, out) != n) {
      vktSetFileStatus(st, VKT_RC_WRITE, kVktErrCopyWrite, to, nullptr, vktStreamError(out));
      break;
    }
  }
  vktStreamClose(in);
  vktStreamCloseChecked(out, to, kVktErrCopyClose, st);
}

namespace {

// Copies file code of from to to.
void CopyCode(FileSet* from, FileSet* to, FileCode code, ApiStatus* st) {
  char src[kVktFileNameSize], dst[kVktFileNameSize];
  if (!Name(src, from, code, st) || !Name(dst, to, code, st)) return;
  vktCopyFile(src, dst, st);
}

}  // namespace

void vktCopyIndexFiles(FileSet* from, FileSet* to, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  CopyCode(from, to, kVktFileKey, st);
  if (vktStatusFailed(st)) return;
  char src[kVktFileNameSize];
  if (!Name(src, from, kVktFilePosting, st)) return;
  if (Exists(src)) {
    CopyCode(from, to, kVktFilePosting, st);
  } else {
    static constexpr FileCode kBlockFiles[] = {
        2, 3, 4, kVktFileSecondSuffix | 2, kVktFileSecondSuffix | 3, kVktFileSecondSuffix | 4};
    for (FileCode code : kBlockFiles) {
      CopyCode(from, to, code, st);
      if (vktStatusFailed(st)) return;
    }
  }
  if (vktStatusFailed(st) || from->selector != 0) return;
  if (!Name(src, from, kVktFileDelList, st) || !Exists(src)) return;
  MakeDirQuietly(to, kDelDir);
  CopyCode(from, to, kVktFileDelList, st);
}

// ---- Moving --------------------------------------------------------------------

namespace {

int RemoveErrcode(FileCode code) {
  switch (code & kVktFileNumberMask) {
    case kVktFileKey:
      return kVktErrRemoveKeyFile;
    case kVktFilePosting:
      return kVktErrRemovePostingFile;
    default:
      return kVktErrRemoveBlockFile;
  }
}

// Moves file code of from to to when it exists: the file at to is removed
// and the file renamed; when the rename fails it is copied and, once the
// copy is complete, removed at from.
void MoveFile(FileSet* from, FileSet* to, FileCode code, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  char src[kVktFileNameSize], dst[kVktFileNameSize];
  if (!Name(src, from, code, st) || !Name(dst, to, code, st)) return;
  if (!Exists(src) || SameFile(src, dst)) return;
  const int errcode = RemoveErrcode(code);
  if (!RemoveIfExists(dst, errcode, st)) return;
  if (vktSys().rename(src, dst) == 0) return;
  vktCopyFile(src, dst, st);
  if (vktStatusFailed(st)) return;
  RemoveIfExists(src, errcode, st);
}

// The copy road of a part whose directory cannot be renamed (another file
// system, or a target directory that stayed): the part is copied into a
// directory made for it and, once the copy is complete, removed at from
// with the block files the copy took (a part without file 1).
void MoveByCopy(FileSet* from, FileSet* to, ApiStatus* st) {
  char name[kVktFileNameSize];
  if (!Name(name, from, kVktFilePosting, st)) return;
  const bool block_files = !Exists(name);
  MakeDirQuietly(to, kIndexDir);
  MakeDirQuietly(to, kPartDir);
  vktCopyIndexFiles(from, to, st);
  if (vktRemoveIndexFile(from, st) != 0 || !block_files) return;
  for (FileCode code : {2, 3, 4}) {
    char src[kVktFileNameSize], dst[kVktFileNameSize];
    if (!Name(src, from, code, st) || !Name(dst, to, code, st)) return;
    if (SameFile(src, dst)) continue;
    if (!RemoveIfExists(src, kVktErrRemoveBlockFile, st)) return;
  }
}

}  // namespace

void vktMoveIndexFiles(FileSet* from, FileSet* to, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  if (from->part_kind >= kVktPartMain && from->part_kind <= kVktPartNewSupp) {
    char src[kVktFileNameSize], dst[kVktFileNameSize];
    if (!Name(src, from, kPartDir, st) || !Name(dst, to, kPartDir, st)) return;
    if (Exists(src) && !SameFile(src, dst)) {
      if (vktRemoveIndexFile(to, st) != 0) return;
      if (vktSys().rename(src, dst) != 0) {
        MoveByCopy(from, to, st);
        return;
      }
    }
    for (FileCode code : {2, 3, 4}) MoveFile(from, to, code, st);
    return;
  }
  MoveFile(from, to, kVktFileKey, st);
  MoveFile(from, to, kVktFilePosting, st);
}

// ---- Appending -----------------------------------------------------------------

namespace {

// Moves the 48-bit posting offset of the raw entry by b.
void ShiftRawOffset(unsigned char* e, int64_t b) {
  uint64_t off = (static_cast<uint64_t>(vkt::LoadBE16(e + 10)) << 32) | vkt::LoadBE32(e + 12);
  off += static_cast<uint64_t>(b);
  vkt::StoreBE16(e + 10, static_cast<uint16_t>(off >> 32));
  vkt::StoreBE32(e + 12, static_cast<uint32_t>(off));
}

// Steps 3 to 6 of an append, with the source open.
void AppendOpenSource(FileSet* target, FileSet* source, int64_t b, ApiStatus* st) {
  IndexHeader h;
  if (vktReadIndexHeader(source, &h, nullptr, st) < 0) return;
  for (KeyEntry& m : h.markers) vktSetEntryPostingOffset(&m, vktEntryPostingOffset(m) + b);
  if (vktWriteIndexHeader(target, &h, st) != 0) return;
  FileSet* src_keys = KeySet(source);
  FileSet* dst_keys = KeySet(target);
  EngineStream* in = src_keys->streams[0];
  EngineStream* out = dst_keys->streams[0];
  const int64_t entries = static_cast<int64_t>(h.df_entries) + h.v_entries;
  for (int64_t i = 0; i < entries; ++i) {
    unsigned char e[kVktKeyEntrySize];
    if (vktStreamRead(e, sizeof e, 1, in) != 1) {
      char name[kVktFileNameSize];
      if (vktMakeFileName(name, sizeof name, src_keys, kVktFileKey) < 0) name[0] = '\0';
      vktSetFileStatus(st, VKT_RC_READ, kVktErrAppendRead, name, nullptr, vktStreamError(in));
      return;
    }
    if (e[0] == kVktKeyNumbered || e[0] == kVktKeyFixed || e[0] == kVktKeyVariable) {
      ShiftRawOffset(e, b);
    }
    if (vktStreamWrite(e, sizeof e, 1, out) != 1) {
      char name[kVktFileNameSize];
      if (vktMakeFileName(name, sizeof name, dst_keys, kVktFileKey) < 0) name[0] = '\0';
      vktSetFileStatus(st, VKT_RC_WRITE, kVktErrAppendWrite, name, nullptr, vktStreamError(out));
      return;
    }
  }
  const int64_t size = vktIndexObjectSize(source->index_object, st);
  unsigned char buf[kVktCopyChunk];
  for (int64_t done = 0; done < size && !vktStatusFailed(st);) {
    const int n = size - done < kVktCopyChunk ? static_cast<int>(size - done) : kVktCopyChunk;
    vktIndexRead(buf, n, source, st, kVktErrAppendPostingRead);
    if (vktStatusFailed(st)) return;
    vktIndexWrite(buf, n, target, st, kVktErrAppendPostingWrite);
    done += n;
  }
}

}  // namespace

void vktAppendIndexData(FileSet* target, FileSet* source, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  const int64_t b = target->kept_pos[1];
  if (vktOpenIndexFiles(source, "rb", st) == nullptr) return;
  AppendOpenSource(target, source, b, st);
  VktScratchStatus scratch;
  vktCloseIndexFiles(source, vktStatusFailed(st) ? scratch.get() : st);
}

// ---- Headers -------------------------------------------------------------------

int vktWriteIndexHeader(FileSet* fs, const IndexHeader* hdr, ApiStatus* st) {
  FileSet* ks = KeySet(fs);
  EngineStream* s = ks->streams[0];
  unsigned char bytes[kVktIndexHeaderSize];
  vktEncodeIndexHeaderForWrite(*hdr, fs->selector == 1, static_cast<uint32_t>(std::time(nullptr)),
                               bytes);
  auto fail = [&](int retcode, int errcode) {
    char name[kVktFileNameSize];
    if (vktMakeFileName(name, sizeof name, ks, kVktFileKey) < 0) name[0] = '\0';
    vktSetFileStatus(st, retcode, errcode, name, nullptr, s != nullptr ? vktStreamError(s) : 0);
    return -1;
  };
  if (s == nullptr || vktStreamSeek(s, fs->base_offset, SEEK_SET) != 0) {
    return fail(VKT_RC_SEEK, kVktErrHeaderSeek);
  }
  if (vktStreamWrite(bytes, sizeof bytes, 1, s) != 1) return fail(VKT_RC_WRITE, kVktErrHeaderWrite);
  return 0;
}

int vktCopyIndexHeader(IndexPart* to, const IndexHeader* from, ApiStatus* st) {
  if (!vktIndexHeaderTagValid(*from)) {
    vktSetStatus(st, VKT_RC_VERSION, kVktErrCopyHeaderTag);
    return -1;
  }
  to->header = *from;
  to->key_length = static_cast<int16_t>(vktHeaderKeyLength(*from));
  return 0;
}

int vktCompareIndexHeaders(const IndexHeader* a, const IndexHeader* b, ApiStatus* st) {
  auto fail = [st](int retcode, int errcode) {
    vktSetStatus(st, retcode, errcode);
    return -1;
  };
  auto x_length = [](const IndexHeader* h) { return h->x_ngram_length == 0 ? 3 : h->x_ngram_length; };
  if (!vktIndexHeaderTagValid(*b)) return fail(VKT_RC_VERSION, kVktErrCompareTag);
  if (a->ngram_length != b->ngram_length || x_length(a) != x_length(b) ||
      a->unit_width != b->unit_width) {
    return fail(VKT_RC_BASIC_INFO, kVktErrCompareLengths);
  }
  if (a->partition_length != b->partition_length) {
    return fail(VKT_RC_BASIC_INFO, kVktErrComparePartition);
  }
  if (a->block_threshold != b->block_threshold) {
    return fail(VKT_RC_BASIC_INFO, kVktErrCompareThreshold);
  }
  if (a->record_block_size != b->record_block_size ||
      a->first_block_size != b->first_block_size || a->block_size != b->block_size) {
    return fail(VKT_RC_BASIC_INFO, kVktErrCompareBlockSizes);
  }
  if (a->codepage != b->codepage || a->index_purpose != b->index_purpose ||
      a->disable != b->disable || a->word_rule != b->word_rule ||
      a->header_word != b->header_word) {
    return fail(VKT_RC_BASIC_INFO, kVktErrCompareCodes);
  }
  if (a->mark_class1 != b->mark_class1 || a->mark_class2 != b->mark_class2 ||
      a->hangul_class != b->hangul_class || a->x_class != b->x_class) {
    return fail(VKT_RC_BASIC_INFO, kVktErrCompareClasses);
  }
  for (int k = 0; k < kVktMarkerCount; ++k) {
    if (a->markers[k].kind != b->markers[k].kind) {
      return fail(VKT_RC_BASIC_INFO, kVktErrCompareMarkers);
    }
  }
  return 0;
}

// ---- Existence -----------------------------------------------------------------

int vktCheckIndexFiles(FileSet* fs, IndexHeader* header, ApiStatus* st) {
  if (header != nullptr) std::memset(header, 0, sizeof *header);
  for (int n = 0; n < 2; ++n) {
    const short code = n == 0 ? kVktFileKey : kVktFilePosting;
    bool found;
    if (fs->second_dir[0] != '\0') {
      fs->dir_choice[n] = 'Y';
      found = vktIndexFileExists(fs, code, st) == 0;
      if (!found) {
        fs->dir_choice[n] = 'N';
        found = vktIndexFileExists(fs, code, st) == 0;
      }
    } else {
      found = vktIndexFileExists(fs, code, st) == 0;
    }
    if (vktStatusFailed(st)) return kVktFilesExist;  // a name that cannot be built
    if (!found) return kVktFilesMissing;
    if (n == 0 && (fs->flags & kVktSetHeaderUnread) != 0) {
      // Reads the header and the block sizes; the block format decides which
      // files stand for file 1.
      const char choice = fs->dir_choice[0];
      if (vktOpenIndexFile(fs, "rb", st) != 0) return kVktFilesExist;
      if (vktCloseIndexFile(fs, st) != 0) return kVktFilesExist;
      fs->dir_choice[0] = choice;
    }
  }
  if (header == nullptr) return kVktFilesExist;
  const char choice = fs->dir_choice[0];
  if (vktOpenIndexFile(fs, "rb", st) != 0) return kVktFilesExist;
  vktReadIndexHeader(fs, header, nullptr, st);
  VktScratchStatus scratch;
  vktCloseIndexFile(fs, vktStatusFailed(st) ? scratch.get() : st);
  fs->dir_choice[0] = choice;
  return kVktFilesExist;
}
