/*
 * Opens and closes a part as a pair of resources, the file-0 stream with header and keys and the
 * index object over the posting data, and builds whole-part removal and appending on top. The
 * append opens and closes its source itself but expects the target to be open already. Failures
 * travel in the caller's status, and cleanup after a failure reports into a scratch status so the
 * first cause survives.
 */
#include "engine/storage/file_set_open.h"

#include <cstdio>
#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/storage/status.h"
#include "engine/storage/stream.h"
#include "engine/storage/sys_io.h"

namespace {

constexpr FileCode kDelDir = kVktFileDirectory | kVktFileDelList;  // 0x28
constexpr FileCode kIndexDir = kVktFileDirectory | 2;              // 0x22

bool Name(char* out, const FileSet* fs, FileCode code, ApiStatus* st) {
  return vktIndexFileName(out, fs, code, st) >= 0;
}

bool Exists(const char* path) { return vktFileAccess(path, 0) == 0; }

// A missing file counts as success, so a removal that stopped halfway can be run again.
bool RemoveIfExists(const char* path, int errcode, ApiStatus* st) {
  if (!Exists(path)) return true;
  if (vktStreamRemove(path) != 0) {
    vktSetErrnoStatus(st, VKT_RC_DELETE, errcode, path);
    return false;
  }
  return true;
}

void RemoveDirIfExists(const char* path) {
  if (Exists(path)) vktSys().rmdir(path);
}

// A set with a shared set gets no file-0 stream of its own when opened, so both the stream and the
// file name for messages must come from the shared set.
const FileSet* KeySet(const FileSet* fs) { return fs->shared_set != nullptr ? fs->shared_set : fs; }

}  // namespace

CVktIndex* vktOpenIndexFiles(FileSet* fs, const char* mode, ApiStatus* st) {
  fs->index_object = nullptr;
  fs->streams[0] = fs->streams[1] = nullptr;
  if (vktOpenIndexFile(fs, mode, st) != 0) {
    // The opening of the whole part names its own check.
    if (st->errcode == kVktErrOpenKeyFileOnly) st->errcode = kVktErrOpenKeyFile;
    if (st->errcode == kVktErrOpenKeyFileOnlySecond) st->errcode = kVktErrOpenSecondDir;
    return nullptr;
  }
  fs->index_object = vktOpenIndexObject(fs, mode, st);
  if (fs->index_object == nullptr) {
    // The key file is already open here and has to be closed again; the scratch status keeps that
    // close from replacing the reason the index object failed.
    VktScratchStatus s;
    vktCloseIndexFile(fs, s.get());
    if (!vktStatusFailed(st)) vktSetStatus(st, VKT_RC_MEMORY, 3503);
    return nullptr;
  }
  fs->next_entry = 0;
  return fs->index_object;
}

void vktCloseIndexFiles(FileSet* fs, ApiStatus* st) {
  if (fs == nullptr) return;
  vktCloseIndexFile(fs, st);
  if (fs->index_object != nullptr) {
    VktScratchStatus s;
    vktCloseIndexObject(fs->index_object, vktStatusFailed(st) ? s.get() : st);
    fs->index_object = nullptr;
  }
}

void vktRemoveIndexAll(FileSet* a, FileSet* b, ApiStatus* st) {
  // A status that has already failed makes the first call return nonzero, so nothing is removed.
  if (vktRemoveIndexFile(a, st) != 0 || vktRemoveIndexFile(b, st) != 0) return;
  char name[kVktFileNameSize];
  if (a->part_kind == kVktPartMain) {
    vktRemoveTreeFiles(a, st);
    if (vktStatusFailed(st)) return;
    if (!Name(name, a, kVktFileStopWords, st) || !RemoveIfExists(name, 2113, st)) return;
  }
  if (!Name(name, a, kVktFileDelList, st) || !RemoveIfExists(name, 2116, st)) return;
  // The rmdir results are ignored: a directory that still holds files simply stays.
  if (vktMakeFileName(name, sizeof name, a, kDelDir) >= 0) RemoveDirIfExists(name);
  if (vktMakeFileName(name, sizeof name, a, kIndexDir) >= 0) RemoveDirIfExists(name);
}

void vktAppendIndexData(FileSet* target, FileSet* source, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  int64_t base = target->kept_pos[1];
  // Forces the opening to read the header, so block format and block sizes come from the source's
  // file before its index object is opened.
  source->flags |= kVktSetHeaderUnread;
  if (vktOpenIndexFiles(source, "rb", st) == nullptr) return;
  IndexHeader h;
  char src_name[kVktFileNameSize], dst_name[kVktFileNameSize];
  if (vktReadIndexHeader(source, &h, nullptr, st) >= 0 && Name(src_name, source, kVktFileKey, st) &&
      Name(dst_name, KeySet(target), kVktFileKey, st)) {
    for (KeyEntry& m : h.markers) vktSetEntryPostingOffset(&m, vktEntryPostingOffset(m) + base);
    // Leaves the target's key stream just behind the header, where the loop below writes the
    // entries without seeking.
    if (vktWriteIndexHeader(target, &h, st) == 0) {
      EngineStream* in = source->streams[0];
      EngineStream* out = KeySet(target)->streams[0];
      int64_t entries = static_cast<int64_t>(h.df_entries) + h.v_entries;
      for (int64_t i = 0; i < entries && !vktStatusFailed(st); ++i) {
        unsigned char e[kVktKeyEntrySize];
        if (vktStreamRead(e, sizeof e, 1, in) != 1) {
          vktSetFileStatus(st, VKT_RC_READ, 2117, src_name, nullptr, vktStreamError(in));
          break;
        }
        // Other kinds of entry are copied unchanged.
        if (e[0] == kVktKeyNumbered || e[0] == kVktKeyFixed || e[0] == kVktKeyVariable) {
          // The offset has 48 bits, the high 16 at byte 10 and the low 32 at byte 12. Adding base
          // 0x20 to 0xFFFFFFF0 gives 0x100000010, stored as 1 and 0x10, so the carry reaches the
          // high part.
          uint64_t off = (static_cast<uint64_t>(vkt::LoadBE16(e + 10)) << 32) | vkt::LoadBE32(e + 12);
          off += static_cast<uint64_t>(base);
          vkt::StoreBE16(e + 10, static_cast<uint16_t>(off >> 32));
          vkt::StoreBE32(e + 12, static_cast<uint32_t>(off));
        }
        if (vktStreamWrite(e, sizeof e, 1, out) != 1) {
          vktSetFileStatus(st, VKT_RC_WRITE, 2118, dst_name, nullptr, vktStreamError(out));
        }
      }
      int64_t size = vktIndexObjectSize(source->index_object, st);
      vktIndexSeek(source, 0, st, 2119);
      vktIndexSeek(target, -1, st, 2120);
      unsigned char buf[kVktCopyChunk];
      for (int64_t done = 0; done < size && !vktStatusFailed(st);) {
        // A size of two chunks plus 5 bytes is copied as two full chunks, then 5.
        int n = size - done < kVktCopyChunk ? static_cast<int>(size - done) : kVktCopyChunk;
        vktIndexRead(buf, n, source, st, 2119);
        if (vktStatusFailed(st)) break;
        vktIndexWrite(buf, n, target, st, 2120);
        done += n;
      }
    }
  }
  VktScratchStatus s;
  vktCloseIndexFiles(source, vktStatusFailed(st) ? s.get() : st);
}

