// Named objects shared between processes: file mappings, mutexes and
// auto-reset (or manual-reset) events, each known by a name.
//
// Every object is a file in one object directory on tmpfs: $KQ5QV_OBJDIR,
// default "/dev/shm/kq5qv". When the group "kq5qv" exists the directory
// belongs to it with mode 2770 and objects are 0660, so that exactly the
// accounts of that group (administrator, keeper, search host) share them;
// without the group the directory is its creator's alone (0700, objects
// 0600). The directory and each object are checked on every open: a
// directory or object with permission bits for others, of a foreign owner
// or group, a symbolic link or anything but a regular file is refused with
// kErrAccessDenied.
//
// Lifetime. An object exists exactly while some handle or view holds it.
// Every handle holds a shared flock on its own open file description; a
// view is an mmap of that description and keeps the lock (and so the
// object) after its handle is closed. Whoever lets go of the last hold
// finds the file free (an exclusive flock succeeds on a fresh descriptor)
// and unlinks it. A process that ends through exit() lets go of the views
// it still holds, as a process's end does, and so removes the objects that
// nobody else holds (a program may leave its views to its end: the keeper
// does). A file that nobody holds, left by a process that was killed,
// counts as absent and is removed by the next opener. New objects
// are created under a temporary name ".new.<pid>.<n>.<name>", sized with
// fallocate (a reserved mapping: sized with ftruncate, its header page
// alone allocated), initialised, locked and then published with link(), so
// an opener never sees a half-made object. The first object a process
// creates removes what dead processes left (RemoveLeftovers).
//
// Object files are opened without following a symbolic link and without
// blocking: a FIFO or device under an object's name is refused
// (kErrAccessDenied) and never holds the caller.
//
// Object file layout (host order, private to this layer):
//   0   char[8]  magic "KQ5NOBJ1"
//   8   u32      kind (1 mapping, 2 mutex, 3 event)
//   12  u32      reserved, 0
//   16  u64      data size of a mapping, 0 otherwise
//   24  u64      offset of a mapping's data (the page size at creation)
//   64  ...      mutex: a process-shared, robust, recursive pthread_mutex_t
//                event: u32 state word (1 = set), u32 manual-reset flag
//   page         a mapping's data
//
// Names are file names in the directory: 1 to 155 bytes, no '/', no NUL,
// not beginning with '.' (the temporary names do). Names are case-sensitive.
//
// Results are the Win32-style numbers below; 0 is success. Nothing here
// prints. Handles are not shared between threads without the caller's own
// serialisation; different handles may be used from different threads.
#ifndef KQ5_PLATFORM_NAMED_NAMED_H_
#define KQ5_PLATFORM_NAMED_NAMED_H_

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace named {

// Win32-style error numbers that messages print and callers test.
constexpr int kOk = 0;
constexpr int kErrFileNotFound = 2;
constexpr int kErrTooManyOpenFiles = 4;
constexpr int kErrAccessDenied = 5;
constexpr int kErrInvalidHandle = 6;  // also: the name belongs to another kind
constexpr int kErrNotEnoughMemory = 8;
constexpr int kErrGenFailure = 31;
constexpr int kErrInvalidParameter = 87;
constexpr int kErrInvalidName = 123;
constexpr int kErrAlreadyExists = 183;
constexpr int kErrFilenameTooLong = 206;
constexpr int kErrWaitTimeout = 258;
constexpr int kErrNotOwner = 288;
constexpr int kErrInvalidAddress = 487;
constexpr int kErrCommitmentLimit = 1455;
// A wait that a signal handler interrupted (an alertable wait's ending).
constexpr int kWaitInterrupted = 192;

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr size_t kMaxNameLength = 155;

enum class Kind : uint32_t { kMapping = 1, kMutex = 2, kEvent = 3 };

struct Handle;  // one open object; freed by CloseHandle

// The object directory in use ($KQ5QV_OBJDIR or the default).
std::string ObjectDirectory();

// Maps an errno to the Win32-style number of this layer.
int ErrorFromErrno(int err);
// The system's text for a number of this layer ("Unknown error" for others).
const char* ErrorText(int code);

// The group whose accounts share the objects ("kq5qv"): true, with its id,
// when it exists. The other platform layers give their files to the same
// accounts.
bool SharingGroup(gid_t* gid);
// True when the account `uid` is root or belongs to the sharing group (as
// its primary group or as a listed member).
bool AccountInSharingGroup(uid_t uid);
// True when the calling process is root or has `gid` among its groups.
bool CallerInGroup(gid_t gid);

// Mappings. CreateMapping makes a zero-filled mapping of `size` bytes (no
// room: kErrCommitmentLimit); when the name already holds a live mapping it
// opens that one instead and returns kErrAlreadyExists with *out set (the
// size argument is then ignored). OpenMapping opens a live mapping.
int CreateMapping(const char* name, uint64_t size, Handle** out);
// ReserveMapping is CreateMapping for a mapping whose memory is committed as
// it is needed: its bytes read as zero, but none of its pages is committed
// until CommitMapping gives them. A page that is touched before it was
// committed takes memory when touched, and faults (SIGBUS) when there is
// none: a user of such a mapping commits every range before it writes it,
// and reads only what was written. An existing live mapping is opened as
// by CreateMapping.
int ReserveMapping(const char* name, uint64_t size, Handle** out);
// Commits bytes [offset, offset + length) of a mapping opened for writing
// (pages already committed stay as they are): 0, kErrCommitmentLimit when
// the object directory has no room left (ENOSPC), kErrInvalidParameter for
// a range beyond the mapping, kErrAccessDenied for a read-only handle.
int CommitMapping(Handle* h, uint64_t offset, uint64_t length);
// Writes `length` bytes at `offset` of a mapping opened for writing through
// its file instead of a view; every view shows them at once. For writes
// scattered over many pages: the first write of a view's page costs a
// fault, which on some machines costs a hundred times the write. 0,
// kErrCommitmentLimit when the object directory has no room left for a
// page not yet committed, kErrInvalidParameter for a range beyond the
// mapping, kErrAccessDenied for a read-only handle.
int WriteMapping(Handle* h, uint64_t offset, const void* data, size_t length);
// The ranges [first, second) of a mapping's data that may hold bytes other
// than zero (pages that were written), in order: everything else reads as
// zero. Where the file system cannot tell, the whole mapping.
int DataRanges(const Handle* h, std::vector<std::pair<uint64_t, uint64_t>>* out);
int OpenMapping(const char* name, bool writable, Handle** out);
uint64_t MappingSize(const Handle* h);
// Maps `length` bytes (0: to the end) from `offset` (a multiple of the page
// size). The view keeps the object alive until UnmapView, even after the
// handle is closed.
int MapView(Handle* h, bool writable, uint64_t offset, size_t length, void** out);
int UnmapView(void* view);
// A read-only view of the whole mapping that does not hold the object: the
// object goes with its last handle or view as if this view were not there,
// and a new object of the name can be made meanwhile, while this view
// stays readable (the bytes of the object it was made from). For a reader
// that keeps a view between uses and tells by its own means when the
// object was replaced. *length receives the view's length, which
// UnmapLooseView takes back.
int MapLooseView(Handle* h, void** out, size_t* length);
int UnmapLooseView(void* view, size_t length);

// Mutexes: recursive, owned by the thread that acquired them; an owner that
// died leaves the mutex to the next waiter, which acquires it (*abandoned is
// then true). CreateMutex on an existing mutex opens it and returns
// kErrAlreadyExists with *out set.
int CreateMutex(const char* name, Handle** out);
int OpenMutex(const char* name, Handle** out);
// 0 acquired, kErrWaitTimeout when the time ran out (kInfinite: no limit).
int WaitMutex(Handle* h, uint32_t timeout_ms, bool* abandoned);
// 0, or kErrNotOwner when the calling thread does not own the mutex.
int ReleaseMutex(Handle* h);

// Events. An auto-reset event released by SetEvent lets exactly one wait
// through and is reset by it; a set that no wait consumed stays set. A
// manual-reset event stays set until ResetEvent. CreateEvent on an existing
// event opens it and returns kErrAlreadyExists with *out set.
int CreateEvent(const char* name, bool manual_reset, bool initially_set, Handle** out);
int OpenEvent(const char* name, Handle** out);
int SetEvent(Handle* h);
int ResetEvent(Handle* h);
// 0 when the event was consumed, kErrWaitTimeout, or kWaitInterrupted when
// a signal handler ran during the wait.
int WaitEvent(Handle* h, uint32_t timeout_ms);

// Closes the handle (nullptr is accepted); the last hold removes the object.
int CloseHandle(Handle* h);

// Owner marks. A handle may take the mark of its object: an exclusive lock
// that at most one handle holds and that ends when that handle is closed or
// its process ends, however it ends (a process that proves it is alive to
// the holders of its objects' handles: the keeper). MarkOwner needs a
// writable handle: 0, or kErrAlreadyExists while another handle holds the
// mark. OwnerMarked: whether some handle (this one included) holds it.
int MarkOwner(Handle* h);
bool OwnerMarked(Handle* h);

// The object directory as every call checks it (made when missing): 0, or
// the error with the reason in *why ("its mode 0777 gives other accounts
// access", ...).
int CheckObjectDirectory(std::string* why);

// Removes what killed processes left in the object directory: files under
// a temporary name whose creator no longer runs, and objects that nobody
// holds; each only while nobody holds it. Returns the number removed.
int RemoveLeftovers();

// Whether a process of that id runs (one of another account included): a
// temporary name whose creator does not is a leftover of a killed run.
bool ProcessAlive(pid_t pid);

// One object of the directory, for diagnostics. `live` is false for a file
// that nobody holds (it counts as absent).
struct ObjectInfo {
  std::string name;
  Kind kind;
  uint64_t size;
  bool live;
};
int ListObjects(std::vector<ObjectInfo>* out);
const char* KindName(Kind kind);

}  // namespace named

#endif  // KQ5_PLATFORM_NAMED_NAMED_H_
