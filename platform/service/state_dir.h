// The state directory of the service manager, event log and registry
// stand-ins, and the file and time steps they share (private to this
// layer, but for StateDirectory and LocalTimeText, which the uninstall
// hook's log uses too).
//
// The state directory is $KQ5QV_STATEDIR, default "/var/lib/kq5qv"; it holds
//   services/   the service database (service_manager.h)
//   registry/   the registry tree (registry.h)
//   events.log  the event log (event_log.h)
// Directories are made shared with the group "kq5qv" (owner and group, 2750;
// files 0640) when the group exists and the caller belongs to it, else
// private (0700, files 0600): every account of the group reads, only the
// owner writes. Nothing here follows a symbolic link or opens anything but
// a directory or a regular file.
#ifndef KQ5_PLATFORM_SERVICE_STATE_DIR_H_
#define KQ5_PLATFORM_SERVICE_STATE_DIR_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "os/fd.h"

namespace svc {

// The descriptors of the service layer are owned by the tree's one guard.
using vkt::Fd;

// The state directory in use.
std::string StateDirectory();

// Opens the state directory; with `create`, makes it when it is missing
// (its parent must exist).
int OpenStateDir(bool create, Fd* out);
// Opens the directory `name` under dir_fd; with `create`, makes it when it
// is missing. A symbolic link or a non-directory is refused with 5.
int OpenDirAt(int dir_fd, const char* name, bool create, Fd* out);
// Makes the directory `name` under dir_fd with the layer's mode; 183 when
// it exists.
int MakeDirAt(int dir_fd, const char* name);
// Opens the directory `name` of the state directory; with `create`, makes
// both when they are missing.
int OpenStateSubdir(const char* name, bool create, Fd* out);
// Removes `name` under dir_fd: a directory with all it holds (no link
// followed); a name that is not there is no error.
int RemoveTreeAt(int dir_fd, const char* name);
// Removes every entry of the directory dir_fd, directories with all they hold.
int RemoveEntriesAt(int dir_fd);
// `prefix`, this process's id, a dot and a number no earlier call of this
// process had: a name under dir_fd for something made before it is
// published. What is there under that name was left by a killed process
// that had this id, and is removed.
std::string UniqueName(int dir_fd, const std::string& prefix);

// The mode of a new file in the directory: 0640 in a group-shared one
// (0660 with `group_writes`), else 0600.
mode_t FileModeIn(int dir_fd, bool group_writes = false);

// Replaces the file `name` under dir_fd with `content`: a temporary file
// written and synced, renamed over the old one, the directory synced.
int RewriteFileAt(int dir_fd, const char* name, const std::string& content, mode_t mode);
// Reads the regular file `name` under dir_fd (at most `limit` bytes, more
// is 1009); 2 when it is missing.
int ReadFileAt(int dir_fd, const char* name, size_t limit, std::string* out);

// A path that reaches `name` under dir_fd through /proc, short enough for
// a socket address whatever the directory's own path.
std::string FdPath(int dir_fd, const char* name);

// The calling thread's errno as this layer's number.
int LastError();

// Parses a decimal number of 32 bits (digits only); false otherwise.
bool ParseDecimal32(const std::string& s, uint32_t* out);

// The monotonic clock in milliseconds, and a sleep that signals do not cut.
int64_t NowMs();
void SleepMs(uint32_t ms);
// The local time as "%a %b %d %H:%M:%S %Y" in the C locale (24 characters).
std::string LocalTimeText();

// `s` with its ASCII letters in lower case: the stored form of a name that
// matches whatever its case.
std::string FoldName(const std::string& s);

}  // namespace svc

#endif  // KQ5_PLATFORM_SERVICE_STATE_DIR_H_
