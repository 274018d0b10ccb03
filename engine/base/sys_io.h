// The engine's file helpers over the system-call table (os/sys_calls.h):
// streams, directory helpers, file-set operations and the storage core never
// call open/read/write/rename/... directly, but through vktSys().
#ifndef VKT_ENGINE_BASE_SYS_IO_H_
#define VKT_ENGINE_BASE_SYS_IO_H_

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "os/sys_calls.h"

// Modes of every file and directory the engine creates: the owner writes,
// the group that shares the index reads, others get nothing, whatever the
// umask.
inline constexpr mode_t kVktFileMode = 0640;
inline constexpr mode_t kVktDirMode = 0750;

// Makes what was written to path durable: a file's data (fdatasync), or a
// directory's entries (fsync). 0, or -1 with errno set.
int vktSyncPath(const char* path, bool directory);

// Starts the writeback of path, a file or the files of a directory (one
// level down), so that the commit's fdatasync later finds less to wait for.
// A hint only: what cannot be opened is passed over, and nothing fails.
void vktStartWriteback(const char* path);

// Ignores SIGXFSZ once per process, so that a write beyond the file-size
// limit fails with EFBIG instead of ending the process.
void vktIgnoreFileSizeSignal();

// The run-time library's access test of path with mode, passed through:
// 0 when it exists (and allows the access), -1 otherwise with errno set.
int vktFileAccess(const char* path, int mode);

// What one stat of a directory showed: its identity and the times of its
// last change. Every entry made, removed or renamed in a directory changes
// both times, so a directory that still shows a stamp's times has the
// entries it had when the stamp was taken. A stamp is trusted only when the
// clock had already moved past both times when it was taken: a change in
// the same clock tick could leave them as they were. Zero-filled: no stamp
// (never trusted).
struct VktDirStamp {
  bool trusted;
  dev_t dev;
  ino_t ino;
  struct timespec mtime;
  struct timespec ctime;
};

// The stamp of what st shows, the coarse clock (the one file times come
// from) read now; untrusted when the clock cannot be read.
void vktTakeDirStamp(const struct stat& st, VktDirStamp* stamp);
// st shows the stamp's directory with the stamp's times.
bool vktDirStampShows(const VktDirStamp& stamp, const struct stat& st);

#endif  // VKT_ENGINE_BASE_SYS_IO_H_
