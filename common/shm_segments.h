// Operations on the named segments of a cache (layout in shm_layout.h):
// create a whole cache under the creation lock and announce every segment
// to the keeper, initialise it, open it for reading or writing, test that
// it exists, unmap and close it, withdraw it from the keeper, create one
// more data area, and print a status report. Every operation takes the
// marker path of the index and derives the segment names from it
// (index_path.h).
//
// A named mapping disappears with its last handle, so every segment made
// here is announced to the keeper with "ATTACH" (keeper_request.h); a cache
// cannot be created when no keeper runs. The creation of the segments of
// any index is serialised across processes by the named mutex
// FPKQ5SHMMUTEX; nothing else takes a lock.
//
// Messages (message file; layout 3 unless noted):
//   264   making a segment or handling the creation lock failed: token 1
//         the step ("[Xshm_create] {CreateFileMapping}", "[shm_create]
//         {DosCreateMutexSem}", ...), code 1 the error
//   7221  a segment to open does not exist
//   7526  mapping a segment failed, code 1 the error
//   7220  the status report is complete
//   68-95 the lines of the status report (layout 2 except 68, 76, 77, 84)
// 264 from Xshm_create, 7526 from Xshm_map and 7221 from Xshm_openRead are
// printed for the super block, the inode area, data area a and the
// temporary area always, for data areas b to e only with the trace switch
// (cliTrace); 7221 from Xshm_openWrite only for S, I, a and Z.
//
// Objects are made by the named layer, which restricts them to the group
// of the accounts that share the cache (platform/named/named.h): that is
// this system's form of the creation attributes of nullDaclAttributes.
#ifndef KQ5_COMMON_SHM_SEGMENTS_H_
#define KQ5_COMMON_SHM_SEGMENTS_H_

#include <cstddef>
#include <cstdint>

#include "common/msg/message_names.h"
#include "common/shm_layout.h"

inline constexpr const char* kShmMutexName = "FPKQ5SHMMUTEX";

// The attributes every segment is created with.
struct ShmSecurityAttributes {
  uint32_t length;
  bool inherit_handle;
};
// 1 when filled, 0 for a missing record.
int nullDaclAttributes(ShmSecurityAttributes* sa);

// The mapping of kind `kind` of size bytes, announced to the keeper; an
// existing live mapping of that name is opened instead when it holds at
// least size bytes (a smaller one is refused with 264 and 183). None on
// failure (message 264, or the poster's message).
named::Handle* Xshm_create(const char* marker_path, int kind, uint32_t size);
// The whole segment mapped for writing, or none (7526).
void* Xshm_map(named::Handle* handle, int kind);
// 1 when the segment can be opened and mapped for reading; nothing stays open.
int Xshm_exists(const char* marker_path, int kind);
// The segment mapped for reading (or, Xshm_openWrite, for writing), its
// handle in *handle; *size is set to 0. None when it is missing (7221) or
// cannot be mapped (7526).
void* Xshm_openRead(const char* marker_path, int kind, named::Handle** handle, uint32_t* size);
void* Xshm_openWrite(const char* marker_path, int kind, named::Handle** handle, uint32_t* size);
// 0, or -1 when unmapping fails.
int Xshm_unmap(void* view);
int shm_closeSuper(const void* view);
// Closes the handle: 0 or the error; prints "Removed Shared Memory Segment".
int Xshm_remove(named::Handle* handle);

// Creates the inode area, the super block and every data area whose size
// entry is not 0, after withdrawing any older segments of the index: 0 or -1.
// A new segment has no memory committed (its bytes read as zero); one that
// is still held by another process is opened as it stands.
int shm_create(const char* marker_path, ShmSegmentSet* set);
// Maps and zeroes the created segments where they hold memory (a new
// segment is zero already and is not touched), commits the super block and
// writes its revision, create_time and data_area_size: 1 or -1.
int shm_init(ShmSegmentSet* set);
// Opens the cache for reading (ns_shm_wopen: writing): 1; -1 when a
// pointer or a required segment (S, I, a) is missing; -2 when the revision
// is not 72003 (the QTS7222N text on standard error).
int ns_shm_open(const char* marker_path, ShmSegmentSet* set);
int ns_shm_wopen(const char* marker_path, ShmSegmentSet* set);
// 1 when the inode area, the super block and data area a all exist.
int shm_exists(const char* marker_path);
// Unmaps the views of the inode area, the super block and every present
// data area and clears them: 1; -1 for a missing set.
int shm_close(ShmSegmentSet* set);
// Unmaps the views and closes the handles of an open set, printing
// nothing, and clears them (the set of one command's own use of a cache).
void shm_release(ShmSegmentSet* set);
// Closes the handles (I, S, b..e, a) with Xshm_remove and clears them: the
// result of closing a (0 when absent); -1 for a missing set.
int shm_closeHandles(ShmSegmentSet* set);
// Posts "DETACH" for the inode area, the super block and data areas a..e:
// 0 or -1 (-1 when the path is missing or the posts for I, S or a fail;
// otherwise the result for e).
int shm_detach(const char* marker_path);
// Posts "DETACH" for base_name followed by the decimal kind: 0 or -1.
int Xshm_detach(const char* base_name, int kind);
// Creates data area n (0..4) of the size in size entry 2 + n, maps it,
// records its size and the time in the super block: the size, or -1.
int shm_recreateData(const char* marker_path, ShmSegmentSet* set, int n);
// Growing a segment is not provided: always -1.
int shm_growInodes(const char* marker_path, ShmSegmentSet* set, uint32_t new_size);
int shm_growData(const char* marker_path, ShmSegmentSet* set, int area, uint32_t new_size);
// Maps nothing: 0.
int shm_mapData(ShmSegmentSet* set, int area);
// The super block mapped for reading (given back with shm_closeSuper), or none.
const ShmSuperBlock* shm_openSuper(const char* marker_path);
// Prints the status report of the cache; the result of ns_shm_open.
int shm_status(const char* marker_path);
// A byte count in the largest unit that divides it ("bytes", "kBytes",
// "MBytes", "GBytes"): " %ld %s", or with a width "% *ld %s". Returns out.
char* formatSize(long bytes, char* out, size_t cap, int width);
inline constexpr size_t kFormatSizeMax = 48;

// Room is committed ahead of the bytes written, this much past them.
inline constexpr uint64_t kShmCommitChunk = 256 * 1024;

// Commits the bytes of segment `slot` of an open set up to `end` before
// they are written: the pages from `begin` (below which the caller's
// segment is committed: written bytes, or none of this run's) to `end`,
// and room ahead up to the next kShmCommitChunk boundary, within the
// segment. The ahead part is let go when there is no memory for it. True
// when the bytes to `end` are committed; false when the memory cannot be
// had (the object directory full) or the range lies beyond the segment.
// A slot with a view but no handle (memory of the process's own) needs no
// commitment: true.
bool shmCommit(ShmSegmentSet* set, int slot, uint64_t begin, uint64_t end);

// Writes `length` bytes (or `length` copies of `fill`) at `at`, a place in
// the view of segment `slot`, through the segment's file (named::WriteMapping):
// the view shows them at once. For the scattered writes of a pass, whose
// first write of each page through the view costs a fault. A slot with a
// view but no handle is written in memory. False when the range lies
// outside the mapped view or the write failed (nothing is then known of
// the range's bytes).
bool shmWrite(ShmSegmentSet* set, int slot, void* at, const void* bytes, size_t length);
bool shmFill(ShmSegmentSet* set, int slot, void* at, uint8_t fill, size_t length);

// Room for a row of row_size bytes in an incremental update of an open
// cache (the rule of shmRoomForRow): 1 with the row's area and offset, the
// super block's cursor advanced (a new data area created, the old area's
// tail overwritten with 0xFF and counted as freed) once the row's bytes
// are committed; 0 when there is no room or no memory for the row; -1 when
// the new area cannot be made.
int shmPlaceRow(const char* marker_path, ShmSegmentSet* set, uint32_t row_size, uint16_t* area,
                uint32_t* offset);

// A cache made aside, in this process's private memory, for a rebuild that
// leaves the live cache in use until the new engine index commits: views
// of the sizes in the set's size entries, initialised as shm_init does
// (revision, create_time, data_area_size), with no handles and no names,
// so that nothing of it outlives the process. 1, or -1 (nothing kept).
int shm_stage(ShmSegmentSet* set);
// Gives back the views of a staged set and clears them.
void shm_unstage(ShmSegmentSet* set);
// The live cache of marker_path made from a staged set: the old segments
// withdrawn and new ones of the staged sizes created (shm_create, under its
// lock and with its messages), each filled with the staged bytes, the views
// and handles given back (the keeper holds the segments). The staged views
// stay. 0, or -1 (the old segments may be gone by then).
int shm_publishStage(const char* marker_path, const ShmSegmentSet* stage);

#endif  // KQ5_COMMON_SHM_SEGMENTS_H_
