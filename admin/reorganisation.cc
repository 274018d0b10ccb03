#include "admin/reorganisation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "admin/changed_rows.h"
#include "admin/command_options.h"
#include "admin/engine_calls.h"
#include "admin/incremental_pass.h"
#include "admin/incremental_update.h"
#include "admin/index_build.h"
#include "common/cache_publication.h"
#include "common/cli_trace.h"
#include "common/index_files.h"
#include "common/open_cache.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"
#include "common/shm_segments.h"

namespace {

// Bytes moved through the temporary file at a time.
constexpr size_t kChunk = 1 << 16;

// One row of the cache: its inode's place and size, and its new offset.
struct RowPlace {
  uint32_t inode;
  uint16_t area;
  uint32_t offset;
  uint32_t size;
  uint32_t new_offset;
};

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Reads back `n` bytes into p: false when the file holds fewer.
bool ReadAll(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::read(fd, p, n < kChunk ? n : kChunk);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Removes the named work files "QVTMP<pid>.XXXXXX" of runs that no longer
// run (killed between the file's creation and its unlinking).
void RemoveDeadWorkFiles(const char* temp_dir) {
  removeDeadTemporaries(temp_dir, [](const char* entry) {
    const char* rest = nullptr;
    pid_t pid = temporaryWriter(entry, kReorgTempPrefix, &rest);
    return pid > 0 && rest[0] == '.' && std::strlen(rest + 1) == 6 ? pid : 0;
  });
}

// The work file, with no name in temp_dir from the start where the file
// system allows it (nothing of it outlives the process, a kill at any
// point included); elsewhere made exclusively from the template `path`
// (which carries the process id) and unlinked at once. The descriptor, or
// -1 with errno set.
int OpenWorkFile(const char* temp_dir, char* path) {
  RemoveDeadWorkFiles(temp_dir);
  int fd = ::open(temp_dir, O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  fd = ::mkostemp(path, O_CLOEXEC);
  if (fd >= 0) ::unlink(path);
  return fd;
}

// The cause of a failed work file, which message 7608 does not name: the
// temporary directory and the system's text of the error.
void PrintWorkFileFailure(int line, const char* temp_dir, int err) {
  std::string dir = temp_dir;
  if (dir.empty() || dir.back() != kPathSep) dir += kPathSep;
  std::fflush(stdout);
  std::printf("%s, %d: %d, [the work file %s* failed]%s\n", kModuleIiu, line, err, kReorgTempPrefix,
              systemCause(dir.c_str(), err).c_str());
}

void PrintIdMsg(int number, const char* index_id) {
  printMsgWith(number, kMsgNewlineBoth, index_id, nullptr, 0);
}

}  // namespace

int PackCache(ShmSegmentSet* set, const char* temp_dir) {
  ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr || set->view[kShmSlotData] == nullptr) return kIiuNotMapped;
  // The live rows, each checked against its area.
  std::vector<RowPlace> rows;
  uint64_t total = 0;
  try {
    for (uint32_t n = 0; n < sb->inode_count; ++n) {
      const ShmInode* inode = shmInode(set, n);
      if (inode == nullptr) return kIiuNotMapped;
      if (shmInodeEmpty(*inode)) continue;
      uint32_t size = rowSize(*inode);
      if (size == 0) continue;
      if (inode->data_area >= kShmDataAreas) return kIiuNotMapped;
      int slot = kShmSlotData + inode->data_area;
      if (set->view[slot] == nullptr ||
          static_cast<uint64_t>(inode->data_offset) + size > shmSegmentBound(set, slot)) {
        return kIiuNotMapped;
      }
      rows.push_back({n, inode->data_area, inode->data_offset, size, static_cast<uint32_t>(total)});
      total += size;
    }
  } catch (const std::bad_alloc&) {
    return kIiuNoMemory;
  }
  uint64_t area_a = shmSegmentBound(set, kShmSlotData);
  if (total > area_a) return kIiuNoRoom;
  // The areas are overwritten whole: they get their memory first (beyond
  // the part rows used, which has it), so that no write can fault.
  for (int k = 0; k < kShmDataAreas; ++k) {
    int slot = kShmSlotData + k;
    if (set->view[slot] == nullptr) continue;
    uint64_t bound = shmSegmentBound(set, slot);
    uint64_t used = k < sb->cur_data_area ? bound : k == sb->cur_data_area ? sb->cur_data_used : 0;
    if (!shmCommit(set, slot, used < bound ? used : bound, bound)) return kIiuNoRoom;
  }

  char path[kSingleValueSize + 32];
  char name[32];
  std::snprintf(name, sizeof name, "%s%ld.XXXXXX", kReorgTempPrefix, static_cast<long>(::getpid()));
  if (temp_dir == nullptr || !joinPath(path, sizeof path, temp_dir, name)) return kIiuNoRoom;
  int fd = OpenWorkFile(temp_dir, path);
  if (fd < 0) {
    PrintWorkFileFailure(__LINE__, temp_dir, errno);
    return kIiuNoRoom;
  }
  Trace("Creating temporary file %s\n", path);
  bool ok = true;
  for (const RowPlace& r : rows) {
    const char* from = static_cast<const char*>(set->view[kShmSlotData + r.area]) + r.offset;
    errno = EIO;  // a write that takes nothing
    if (!WriteAll(fd, from, r.size)) {
      ok = false;
      break;
    }
  }
  ok = ok && ::lseek(fd, 0, SEEK_SET) == 0;
  if (!ok) {
    PrintWorkFileFailure(__LINE__, temp_dir, errno);
    ::close(fd);
    return kIiuNoRoom;
  }
  // From here on area a and the inodes disagree until both are written.
  sb->state_flags |= kStateChanging;
  char* a = static_cast<char*>(set->view[kShmSlotData]);
  std::memset(a, kShmEmptyByte, area_a);
  ok = ReadAll(fd, a, total);
  ::close(fd);
  if (!ok) return kIiuNoRoom;
  for (int k = 1; k < kShmDataAreas; ++k) {
    int slot = kShmSlotData + k;
    if (set->view[slot] != nullptr)
      std::memset(set->view[slot], kShmEmptyByte, shmSegmentBound(set, slot));
    sb->data_area_freed[k] = 0;
  }
  sb->data_area_freed[0] = 0;
  sb->cur_data_area = 0;
  sb->cur_data_used = static_cast<uint32_t>(total);
  for (const RowPlace& r : rows) {
    ShmInode* inode = shmInode(set, r.inode);
    inode->data_area = 0;
    inode->data_offset = r.new_offset;
  }
  // Values and inodes agree again: a run ended from here on (in the merge)
  // leaves only flag kStateReorg, which RESET may clear.
  sb->state_flags &= static_cast<uint16_t>(~kStateChanging);
  return 0;
}

int mergeEngineIndex(CliContext* ctx, const char* index_id) {
  char dir[kSingleValueSize];
  char temp[kSingleValueSize];
  if (!catalogDirectory(ctx, index_id, kSingleValueDirectory, dir)) return kIiuNoIndexDir;
  if (!catalogDirectory(ctx, index_id, kSingleValueTempDirectory, temp)) return kIiuNoTempDir;
  SysParm sys;
  fillSysParm(&sys);
  sys.displaylog = 'D';
  MergeHandle* handle = nullptr;
  ApiStatus status;
  std::memset(&status, 0, sizeof status);
  engine().mergeIndex(&handle, index_id, dir, temp, &sys, &status);
  if (status.retcode == 0) {
    std::memset(&status, 0, sizeof status);
    engine().mergeIndexFinish(handle, 'G', &status);
  }
  if (status.retcode != 0) printIiuEngineFailure(__LINE__, status);
  return status.retcode;
}

int reorganizeIndex(CliContext* ctx, const char* index_id) {
  bool report = cliTrace() || commandOptions.incremental == 0;
  char marker[kMarkerPathMax + 1];
  if (!shmMarkerPath(ctx, index_id, marker, sizeof marker)) return kIiuNoIndexDir;
  OpenCache cache;
  ShmSegmentSet& set = *cache.get();
  if (ns_shm_wopen(marker, &set) != 1) return kIiuNotWritable;
  ShmSuperBlock* sb = shmSuper(&set);
  if (!shmClaimRunning(sb, kStateReorg)) return kIiuNotWritable;
  if (report) PrintIdMsg(kMsgReorgStart, index_id);
  char temp[kSingleValueSize];
  int result = 0;
  bool broken = false;
  if (!catalogDirectory(ctx, index_id, kSingleValueTempDirectory, temp)) result = kIiuNoRoom;
  if (result == 0) {
    // Searches see the cache before the packing or after it: the pair is
    // held for the whole of it. A packing ended half way leaves the pair
    // marked as being changed (searches refuse it) until the cache is
    // built again.
    PublicationWriter publication;
    int rc = publication.Begin(marker);
    if (rc != 0) {
      reportPublicationFailure(marker, rc);
      result = kIiuNotWritable;
    } else {
      result = PackCache(&set, temp);
      broken = result != 0 && (sb->state_flags & kStateChanging) != 0;
      publication.End(!broken);
    }
  }
  if (result == 0 && mergeEngineIndex(ctx, index_id) != 0) result = kIiuEngineFailed;
  if (!broken) sb->state_flags &= static_cast<uint16_t>(~(kStateReorg | kStateChanging));
  if (result != 0) printIiuError(result, index_id);
  if (report) PrintIdMsg(result < 0 ? kMsgReorgFailed : kMsgReorgDone, index_id);
  return result;
}
