// Operations on the segments of a cache (see shm_segments.h).
#include "common/shm_segments.h"

#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/index_path.h"
#include "common/keeper_request.h"
#include "common/open_cache.h"
#include "common/cli_trace.h"
#include "common/msg/message_names.h"
#include "common/qtsfpmsg.h"

namespace {

// Creates, opens, fills, reports on and gives up the named segments of one index's cache. The
// operations share a ShmSegmentSet, whose parallel arrays hold a handle, view, size, mapped length
// and committed length per slot. A load either runs shm_create and then shm_init and writes into
// the live segments, or builds the cache in private memory with shm_stage and copies it over with
// shm_publishStage. Bytes of a live segment must pass through shmCommit before they are written.
// Users of a finished cache come in through ns_shm_open or ns_shm_wopen and leave through
// shm_release. The keeper learns of segments by posted requests, and a creator waits for it before
// letting go of its own handles.
constexpr const char* kStepCreateMapping = "[Xshm_create] {CreateFileMapping}";
constexpr const char* kStepCreateMutex = "[shm_create] {DosCreateMutexSem}";
constexpr const char* kStepRequestMutex = "[shm_create] {DosRequestMutexSem}";
constexpr const char* kStepReleaseMutex = "[shm_create] {DosReleaseMutexSem}";
constexpr const char* kStepCloseMutex = "[shm_create] {DosCloseMutexSem}";
// The poster's own step name for a name that does not fit (keeper_request.cc).
constexpr const char* kStepNamedMemory = "DosGetNamedSharedMem";

constexpr const char* kRevisionText =
    "\n[QTS7222N] Index has not been migrated to actual version.\nMigration must be performed on the index\n"
    "before index can be used with this Version.\n";

// Segments of a cache at most, as the report shows it.
constexpr int kMaxSegmentsShown = 8;
// The longest signed 64-bit number takes 20 characters, 19 digits and a sign, so 21 still leaves a
// blank in front of it.
constexpr int kMaxSizeWidth = 21;

// Messages of the data areas b to e are printed only with the trace switch.
bool AlwaysReported(int kind) {
  // OpenCacheSegments tries areas b to e on every cache, although they exist only after an
  // incremental update made them. Without this test an ordinary open would print a message for
  // each area that is rightly absent.
  return kind == kShmKindSuper || kind == kShmKindInodes || kind == kShmKindData || kind == kShmKindTemp;
}

void PrintCoded(int number, int layout, const char* token1, int code1) {
  printMsgWith(number, layout, token1, nullptr, code1);
}

void ReportCreateFailure(const char* marker_path, int kind, int error) {
  if (!AlwaysReported(kind) && !cliTrace()) return;
  PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepCreateMapping, error);
  if (!cliTrace()) return;
  // The system's text goes to standard error, after what standard output
  // holds so far.
  std::fflush(stdout);
  std::fprintf(stderr, "\n%s %s\n", kStepCreateMapping, named::ErrorText(error));
  // The kind is printed twice, as the number that ends the segment's name and as its letter: 73(I)
  // for the inode area.
  Trace("[Xshm_create] Error: %d, pathname: %s, revision: %d(%c)\n", error,
        marker_path == nullptr ? "" : marker_path, kind, kind);
}

// Serves the failure paths of shm_create, where an error has already been reported and the results
// of these two calls no longer matter.
void CloseLock(SemHandle mutex) {
  releaseMutexSem(mutex);
  closeSem(mutex);
}

// Clears the entries of one segment of the set.
void ClearSlot(ShmSegmentSet* set, int slot) {
  // The size entry is left alone because it is input: shm_stage clears a slot and then reads its
  // size to map it.
  set->handle[slot] = nullptr;
  set->view[slot] = nullptr;
  set->mapped[slot] = 0;
  set->committed[slot] = 0;
}

// Unmaps the view of one slot and closes its handle, printing nothing.
void DropSlot(ShmSegmentSet* set, int slot) {
  if (set->view[slot] != nullptr) named::UnmapView(set->view[slot]);
  // The handle needs no null test, since the slots dropped here were opened by OpenSlot, which
  // leaves a handle with each view.
  named::CloseHandle(set->handle[slot]);
  ClearSlot(set, slot);
}

// Opens and maps segment `slot` of the marker path into the set.
bool OpenSlot(const char* marker_path, ShmSegmentSet* set, int slot, bool writable) {
  int kind = kShmKindOfSlot[slot];
  // The openers set the size entry to 0 and do not fill it in. How far an opened segment reaches
  // is kept in mapped instead.
  void* view = writable ? Xshm_openWrite(marker_path, kind, &set->handle[slot], &set->size[slot])
                        : Xshm_openRead(marker_path, kind, &set->handle[slot], &set->size[slot]);
  if (view == nullptr) return false;
  set->view[slot] = view;
  set->mapped[slot] = named::MappingSize(set->handle[slot]);
  return true;
}

// Gives back a view and, through *handle, the handle it belongs to. The handle is stored only once
// the mapping has worked, so after a null result the caller has nothing to close.
void* OpenSegment(const char* marker_path, int kind, named::Handle** handle, uint32_t* size,
                  bool writable) {
  if (size != nullptr) *size = 0;
  if (handle == nullptr) return nullptr;
  *handle = nullptr;
  char name[kShmNameMax + 1];
  named::Handle* h = nullptr;
  // A name that does not fit counts as not found, since Xshm_create refuses to make a segment
  // under such a name.
  int rc = shmSegmentName(name, sizeof name, marker_path, kind) ? named::OpenMapping(name, writable, &h)
                                                                  : named::kErrFileNotFound;
  if (rc != named::kOk) {
    // An absent area b to e is mentioned to a reader only with the trace switch, and to a writer
    // not at all.
    bool shown = writable ? AlwaysReported(kind) : AlwaysReported(kind) || cliTrace();
    if (shown) printMsg(kMsgShmMissing, kMsgNewlineBoth, nullptr);
    return nullptr;
  }
  void* view = nullptr;
  rc = named::MapView(h, writable, 0, 0, &view);
  if (rc != named::kOk) {
    PrintCoded(kMsgShmMapFailed, kMsgNewlineBoth, nullptr, rc);
    named::CloseHandle(h);
    return nullptr;
  }
  *handle = h;
  return view;
}

// Returns 1 with the cache open, -1 when the super block, the inode area or area a cannot be
// opened, and -2 when the revision does not match. On -1 and -2 whatever was opened has been
// dropped again. The super block comes first so that its revision is checked before anything else
// is opened.
int OpenCacheSegments(const char* marker_path, ShmSegmentSet* set, bool writable, const char* who) {
  if (marker_path == nullptr || set == nullptr) return -1;
  // This forgets the old entries without unmapping or closing them, so a set that still holds a
  // cache must go through shm_release before it is used here again.
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) ClearSlot(set, slot);
  if (!OpenSlot(marker_path, set, kShmSlotSuper, writable)) return -1;
  const ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr || sb->revision != SHM_REVISION) {
    std::fflush(stdout);
    std::fputs(kRevisionText, stderr);
    // shmSuper gives none for a view shorter than the layout, so the revision is read through the
    // raw view, and only when its four bytes are mapped.
    if (set->mapped[kShmSlotSuper] >= sizeof(uint32_t)) {
      Trace("\n[%s] Internal Revision is %u, should be %u\n", who,
            *static_cast<const uint32_t*>(set->view[kShmSlotSuper]), SHM_REVISION);
    }
    DropSlot(set, kShmSlotSuper);
    return -2;
  }
  if (!OpenSlot(marker_path, set, kShmSlotInodes, writable)) {
    DropSlot(set, kShmSlotSuper);
    return -1;
  }
  if (!OpenSlot(marker_path, set, kShmSlotData, writable)) {
    DropSlot(set, kShmSlotInodes);
    DropSlot(set, kShmSlotSuper);
    return -1;
  }
  // A failure here is not an error of the open: the slot keeps a null view, which whoever uses the
  // area has to test.
  for (int slot = kShmSlotData + 1; slot < kShmSlotTemp; ++slot)
    OpenSlot(marker_path, set, slot, writable);
  return 1;
}

// Local time in the C locale's form, "%a %b %d %H:%M:%S %Y".
void LocalTimeText(int32_t seconds, char* out, size_t cap) {
  // The names come from these tables and not from the C library, so the report reads the same
  // whatever locale the process has set. Time 0 in UTC gives "Thu Jan 01 00:00:00 1970".
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t t = seconds;
  struct tm tm;
  if (localtime_r(&t, &tm) == nullptr) {
    std::snprintf(out, cap, "%d", seconds);
    return;
  }
  std::snprintf(out, cap, "%s %s %02d %02d:%02d:%02d %d", kDays[tm.tm_wday % 7], kMonths[tm.tm_mon % 12],
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

int DigitsOf(uint64_t n) {
  // Starting at 1 makes 0 count as one digit; 13820 gives 5.
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

// The report of an open cache, steps 1 to 5.
void PrintStatus(const ShmSuperBlock& sb) {
  MsgTokens t;
  // One token record serves all the lines. token1 and code1 keep their last value from line to
  // line, so each has to be set before the line that shows it.
  std::memset(&t, 0, sizeof t);
  auto line = [&t](int number, int layout) {
    t.number = static_cast<uint16_t>(number);
    printMsg(number, layout, &t);
  };
  auto sized = [&t](long bytes, int width) { formatSize(bytes, t.token1, sizeof t.token1, width); };
  // cur_data_area comes from shared memory and indexes arrays of five entries, so a value above 4
  // is taken as 4.
  int last = sb.cur_data_area < kShmDataAreas ? sb.cur_data_area : kShmDataAreas - 1;
  uint64_t largest = kShmSuperSize;
  if (sb.inode_area_size > largest) largest = sb.inode_area_size;
  for (int i = 0; i <= last; ++i) {
    if (sb.data_area_size[i] > largest) largest = sb.data_area_size[i];
  }
  // One column more than the longest size needs keeps the sizes aligned. If the super block's
  // 13820 is the largest, the width is 6; formatSize can only shorten a number by dividing it.
  int width = DigitsOf(largest) + 1;
  bool incremental = Incremental(sb.lmtflags);
  if (incremental) {
    line(kMsgIncrHeader, kMsgNewlineBoth);
    line(kMsgIncrState, kMsgNewlineAfter);
    const struct {
      uint16_t bit;
      int number;
    } kFlags[] = {{kStateOrdered, kMsgFlagOrdered},         {kStateOrderNumber, kMsgFlagOrderNumber},
                  {kStateReported, kMsgFlagReported},       {kStateReorg, kMsgFlagReorg},
                  {kStateIncremental, kMsgFlagIncremental}, {kStateChanging, kMsgFlagChanging}};
    for (const auto& f : kFlags) {
      if (sb.state_flags & f.bit) line(f.number, kMsgNewlineAfter);
    }
    line(kMsgIncrSettings, kMsgNewlineBoth);
    t.code1 = kMaxSegmentsShown;
    line(kMsgMaxSegments, kMsgNewlineAfter);
    sized(sb.memory_budget, 0);
    line(kMsgBudget, kMsgNewlineAfter);
    t.code1 = sb.max_data_areas;
    line(kMsgMaxAreas, kMsgNewlineAfter);
    sized(sb.new_data_area_size, 0);
    line(kMsgNewAreaSize, kMsgNewlineAfter);
    // The format yields a single percent sign, which stays in token1 for both growth lines below.
    std::snprintf(t.token1, sizeof t.token1, "%%");
    t.code1 = sb.data_grow_pct;
    line(kMsgDataGrow, kMsgNewlineAfter);
    t.code1 = sb.inode_grow_pct;
    line(kMsgInodeGrow, kMsgNewlineAfter);
  } else {
    line(kMsgPlainHeader, kMsgNewlineBoth);
  }
  line(kMsgSegmentsHeader, kMsgNewlineBoth);
  t.code1 = static_cast<int32_t>(sb.revision);
  line(kMsgRevision, kMsgNewlineAfter);
  LocalTimeText(sb.create_time, t.token1, sizeof t.token1);
  line(kMsgCreated, kMsgNewlineAfter);
  // The super block, the inode area and area a make three, and each further area adds one: current
  // area 0 gives 3, area 2 gives 5.
  t.code1 = sb.cur_data_area + 3;
  line(kMsgSegmentCount, kMsgNewlineAfter);
  sized(kShmSuperSize, width);
  line(kMsgSuperSize, kMsgNewlineAfter);
  sized(sb.inode_area_size, width);
  line(kMsgInodeArea, kMsgNewlineAfter);
  t.code1 = static_cast<int32_t>(sb.inode_count);
  line(kMsgInodeCount, kMsgNewlineAfter);
  if (incremental) {
    // The arithmetic is signed and 64 bits wide so that it cannot wrap. An inode area of 6400
    // bytes with 90 inodes in use gives (6400 - 5760) / 64 = 10 free inodes.
    int64_t free_inodes =
        (static_cast<int64_t>(sb.inode_area_size) - static_cast<int64_t>(kShmInodeSize) * sb.inode_count) /
        kShmInodeSize;
    t.code1 = static_cast<int32_t>(free_inodes);
    line(kMsgFreeInodes, kMsgNewlineAfter);
  }
  uint64_t freed = 0;
  for (int i = 0; i <= last; ++i) {
    sized(sb.data_area_size[i], width);
    t.code1 = i + 1;
    line(kMsgAreaSize, kMsgNewlineAfter);
    if (!incremental) continue;
    if (sb.data_area_freed[i] != 0) {
      sized(sb.data_area_freed[i], width);
      line(kMsgAreaFreed, kMsgNewlineAfter);
    }
    // Only the current area can have free room. The tail of an earlier area was abandoned when the
    // next one was begun and already counts as freed.
    if (i == last && sb.data_area_size[i] != sb.cur_data_used) {
      sized(static_cast<long>(sb.data_area_size[i]) - static_cast<long>(sb.cur_data_used), width);
      line(kMsgAreaFree, kMsgNewlineAfter);
    }
  }
  for (int i = 0; i < kShmDataAreas; ++i) freed += sb.data_area_freed[i];
  if (incremental && freed > 0) {
    sized(static_cast<long>(freed), 0);
    line(kMsgTotalFreed, kMsgNewlineAfter);
  }
}

}  // namespace

int nullDaclAttributes(ShmSecurityAttributes* sa) {
  if (sa == nullptr) return 0;
  sa->length = sizeof *sa;
  sa->inherit_handle = true;
  return 1;
}

// Reserves the segment under its name and asks the keeper to attach to it. Nothing is mapped or
// committed here. The caller owns the returned handle and must keep it until awaitKeeperRequest
// has succeeded, or the segment could vanish before the keeper holds it.
named::Handle* Xshm_create(const char* marker_path, int kind, uint32_t size) {
  char name[kShmNameMax + 1];
  if (!shmSegmentName(name, sizeof name, marker_path, kind)) {
    ReportCreateFailure(marker_path, kind, named::kErrFilenameTooLong);
    return nullptr;
  }
  ShmSecurityAttributes sa;
  nullDaclAttributes(&sa);
  // A paging-file mapping of no size cannot be made.
  if (size == 0) {
    ReportCreateFailure(marker_path, kind, named::kErrInvalidParameter);
    return nullptr;
  }
  named::Handle* h = nullptr;
  int rc = named::ReserveMapping(name, size, &h);
  if (rc == named::kErrAlreadyExists && h != nullptr) {
    // A live segment of this name: used when it holds the size asked for;
    // a smaller one (still held by a reader) is refused.
    if (named::MappingSize(h) >= size) {
      // A reused segment may be larger than the size asked for and may still hold old bytes. That
      // is why shm_init and CopyStaged run ZeroHeld over a segment before they fill it.
      rc = named::kOk;
    } else {
      named::CloseHandle(h);
      h = nullptr;
    }
  }
  if (rc != named::kOk) {
    ReportCreateFailure(marker_path, kind, rc);
    return nullptr;
  }
  // The request names the segment, so it can be posted only once the segment exists under that
  // name.
  if (postKeeperRequest(name, kActionAttach) != 0) {
    named::CloseHandle(h);
    return nullptr;
  }
  return h;
}

namespace {

// Creates segment `slot` of the set with its size entry: true with its
// handle; nothing of it is committed by this process yet.
bool CreateSlot(const char* marker_path, ShmSegmentSet* set, int slot) {
  set->handle[slot] = Xshm_create(marker_path, kShmKindOfSlot[slot], set->size[slot]);
  set->committed[slot] = 0;
  return set->handle[slot] != nullptr;
}

uint64_t PageSize() {
  long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint64_t>(p) : 4096;
}

// Zeroes the first n bytes of a mapped segment where they were written: a
// new segment reads as zero and stays untouched (no page of it is faulted
// in); one that was live before is zeroed where it holds bytes.
void ZeroHeld(ShmSegmentSet* set, int slot, uint64_t n) {
  if (set->mapped[slot] < n) n = set->mapped[slot];
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  named::DataRanges(set->handle[slot], &ranges);
  for (const auto& r : ranges) {
    // This relies on the ranges coming in ascending order: once one starts at or beyond n, the
    // rest do too.
    if (r.first >= n) break;
    // A range that crosses n is cut there: with n = 10000 the range 4096 to 12288 is cleared for
    // 5904 bytes.
    uint64_t end = r.second < n ? r.second : n;
    std::memset(static_cast<char*>(set->view[slot]) + r.first, 0, end - r.first);
  }
}

}  // namespace

void* Xshm_map(named::Handle* handle, int kind) {
  void* view = nullptr;
  int rc = named::MapView(handle, true, 0, 0, &view);
  if (rc != named::kOk) {
    if (AlwaysReported(kind) || cliTrace())
      PrintCoded(kMsgShmMapFailed, kMsgNewlineBoth, nullptr, rc);
    return nullptr;
  }
  return view;
}

// Opens and maps the segment as a trial and gives both back, printing nothing. A segment that can
// be opened but not mapped counts as absent.
int Xshm_exists(const char* marker_path, int kind) {
  char name[kShmNameMax + 1];
  if (!shmSegmentName(name, sizeof name, marker_path, kind)) return 0;
  named::Handle* h = nullptr;
  if (named::OpenMapping(name, false, &h) != named::kOk) return 0;
  void* view = nullptr;
  int rc = named::MapView(h, false, 0, 0, &view);
  if (rc == named::kOk) named::UnmapView(view);
  named::CloseHandle(h);
  return rc == named::kOk ? 1 : 0;
}

void* Xshm_openRead(const char* marker_path, int kind, named::Handle** handle, uint32_t* size) {
  return OpenSegment(marker_path, kind, handle, size, false);
}

void* Xshm_openWrite(const char* marker_path, int kind, named::Handle** handle, uint32_t* size) {
  return OpenSegment(marker_path, kind, handle, size, true);
}

int Xshm_unmap(void* view) { return named::UnmapView(view) == named::kOk ? 0 : -1; }

// Counterpart of shm_openSuper, which has already closed its handle, so that the view is all there
// is to give back.
int shm_closeSuper(const void* view) { return Xshm_unmap(const_cast<void*>(view)); }

int Xshm_remove(named::Handle* handle) {
  int rc = named::CloseHandle(handle);
  // The handle's value serves as the ID. After the close it is only printed as a number and not
  // followed.
  std::printf("\rRemoved Shared Memory Segment: ID: %ld\n", static_cast<long>(reinterpret_cast<intptr_t>(handle)));
  return rc;
}

// Makes a segment for each nonzero size in the set and returns 0 with the handles filled in. The
// views are still missing: shm_init or shm_publishStage maps them. After a failure the set may
// hold handles of segments already made, which the caller gives back with shm_release.
int shm_create(const char* marker_path, ShmSegmentSet* set) {
  if (marker_path == nullptr || set == nullptr) return -1;
  // Every name of the cache must fit before anything is made, the longest
  // (data area e) included; and a cache has its super block, inode area
  // and data area a.
  char name[kShmNameMax + 1];
  if (!shmSegmentName(name, sizeof name, marker_path, kShmLongestKind)) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepCreateMapping,
               named::kErrFilenameTooLong);
    return -1;
  }
  if (set->size[kShmSlotSuper] < kShmSuperSize || set->size[kShmSlotInodes] == 0 ||
      set->size[kShmSlotData] == 0) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepCreateMapping,
               named::kErrInvalidParameter);
    return -1;
  }
  SemHandle mutex = nullptr;
  if (createMutexSem(&mutex, kShmMutexName) != 0) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepCreateMutex, lastSemError());
    return -1;
  }
  // The mutex has one fixed name for all indexes, so creations of different caches also wait for
  // each other, and the wait has no time limit.
  int rc = requestMutexSem(mutex, named::kInfinite);
  if (rc != 0) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepRequestMutex, rc);
    closeSem(mutex);
    return -1;
  }
  // The keeper is told to let go of the previous cache before segments of the same names are made.
  // An old segment that is still held and is smaller than the new size would make Xshm_create
  // refuse.
  if (shm_detach(marker_path) != 0) {
    CloseLock(mutex);
    return -1;
  }
  if (!CreateSlot(marker_path, set, kShmSlotInodes)) {
    CloseLock(mutex);
    return -1;
  }
  bool made = CreateSlot(marker_path, set, kShmSlotSuper);
  for (int n = 0; made && n < kShmDataAreas; ++n) {
    int slot = kShmSlotData + n;
    if (set->size[slot] == 0) continue;
    made = CreateSlot(marker_path, set, slot);
  }
  // The keeper must hold the last segment announced before the creator
  // may let go of it.
  if (!made || awaitKeeperRequest() != 0) {
    // Some segments may already have been announced, so the keeper is told to let go of them
    // again.
    shm_detach(marker_path);
    CloseLock(mutex);
    return -1;
  }
  // The two steps are done singly here, and not through CloseLock, so that each failure is
  // reported under its own step name.
  rc = releaseMutexSem(mutex);
  if (rc != 0) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepReleaseMutex, rc);
    closeSem(mutex);
    return -1;
  }
  if (closeSem(mutex) != 0) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepCloseMutex, lastSemError());
    return -1;
  }
  return 0;
}

// Expects the handles and sizes that shm_create left in the set. Maps the segments, clears old
// bytes and writes the revision, the creation time and the area sizes into the super block.
// Returns 1, or -1, in which case views mapped so far stay in the set for the caller to give back.
// Inode and data bytes are not committed here; their writer does that as it goes.
int shm_init(ShmSegmentSet* set) {
  if (set == nullptr) return -1;
  void* inodes = Xshm_map(set->handle[kShmSlotInodes], kShmKindInodes);
  if (inodes == nullptr) return -1;
  set->view[kShmSlotInodes] = inodes;
  set->mapped[kShmSlotInodes] = named::MappingSize(set->handle[kShmSlotInodes]);
  ZeroHeld(set, kShmSlotInodes, set->size[kShmSlotInodes]);
  Trace("[shm_init] {memset} %d\n", static_cast<int>(set->size[kShmSlotInodes]));
  Trace("[shm_init] {memset} %p\n", inodes);
  void* super = Xshm_map(set->handle[kShmSlotSuper], kShmKindSuper);
  if (super == nullptr) return -1;
  set->view[kShmSlotSuper] = super;
  set->mapped[kShmSlotSuper] = named::MappingSize(set->handle[kShmSlotSuper]);
  ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return -1;
  // The super block's pages have no memory until this call, so it must precede the first field
  // written below.
  if (!shmCommit(set, kShmSlotSuper, 0, kShmSuperSize)) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepCreateMapping,
               named::kErrCommitmentLimit);
    return -1;
  }
  // The clearing has to come before the fields are set, because it would wipe them.
  ZeroHeld(set, kShmSlotSuper, set->size[kShmSlotSuper]);
  sb->revision = SHM_REVISION;
  sb->create_time = static_cast<int32_t>(::time(nullptr));
  Trace("[shm_init] {super block}\n");
  for (int a = 0; a < kShmDataAreas; ++a) {
    int slot = kShmSlotData + a;
    // The size is recorded for absent areas as well, since 0 is how the super block marks them.
    sb->data_area_size[a] = set->size[slot];
    if (set->size[slot] == 0) continue;
    // Passing the kind of area a for every area makes a failed mapping of b to e reported too,
    // even without the trace switch.
    void* view = Xshm_map(set->handle[slot], kShmKindData);
    if (view == nullptr) return -1;
    set->view[slot] = view;
    set->mapped[slot] = named::MappingSize(set->handle[slot]);
    ZeroHeld(set, slot, set->size[slot]);
  }
  return 1;
}

// Makes sure the bytes from begin to end have memory. What this process has committed is kept as
// one mark per slot, not as a list of ranges, so callers must work upward. Anything below begin
// must have been committed already, by this process or an earlier one, as when an update goes on
// at the cursor a load left.
bool shmCommit(ShmSegmentSet* set, int slot, uint64_t begin, uint64_t end) {
  if (set == nullptr || slot < 0 || slot >= kShmSegments) return false;
  // A view without a handle is memory of the process's own: nothing to commit.
  if (set->handle[slot] == nullptr) return set->view[slot] != nullptr;
  uint64_t size = named::MappingSize(set->handle[slot]);
  if (begin > end || end > size) return false;
  uint64_t& done = set->committed[slot];
  if (end <= done) return true;
  uint64_t page = PageSize();
  uint64_t from = begin / page * page;
  if (from < done) from = done;
  // Commits on to the next chunk boundary past end, so that a run of small rows does not need a
  // call each. An end at 2.5 chunks commits up to 3, and so does an end at exactly 2.5 chunks less
  // a few bytes.
  uint64_t ahead = (end / kShmCommitChunk + 1) * kShmCommitChunk;
  if (ahead > size) ahead = size;
  if (named::CommitMapping(set->handle[slot], from, ahead - from) != named::kOk) {
    // No memory for the room ahead: the bytes asked for alone.
    uint64_t exact = (end + page - 1) / page * page;
    if (exact > size) exact = size;
    // When the exact end is no lower than what was just refused, a second attempt would ask for
    // the same again.
    if (exact >= ahead || named::CommitMapping(set->handle[slot], from, exact - from) != named::kOk) return false;
    ahead = exact;
  }
  done = ahead;
  return true;
}

// Copies bytes to a place inside a slot's view after checking that they stay within it. A live
// segment is written through named::WriteMapping, by offset, so that a failure comes back as
// false; private memory is written directly. The bytes must have been committed beforehand.
bool shmWrite(ShmSegmentSet* set, int slot, void* at, const void* bytes, size_t length) {
  if (set == nullptr || slot < 0 || slot >= kShmSegments || set->view[slot] == nullptr ||
      at == nullptr || (bytes == nullptr && length > 0))
    return false;
  char* view = static_cast<char*>(set->view[slot]);
  char* place = static_cast<char*>(at);
  uint64_t bound = set->mapped[slot];
  // Where no mapped length is recorded the handle supplies it. Private memory without a recorded
  // length has no bound here, and the caller answers for the range.
  if (bound == 0)
    bound = set->handle[slot] != nullptr ? named::MappingSize(set->handle[slot]) : UINT64_MAX;
  // The length is compared with the room left and not added to the place, so a huge length cannot
  // wrap round. With a bound of 100 and a place at 90, a length of 20 exceeds the 10 left and is
  // refused.
  if (place < view || static_cast<uint64_t>(place - view) > bound ||
      length > bound - static_cast<uint64_t>(place - view))
    return false;
  if (length == 0) return true;
  if (set->handle[slot] == nullptr) {
    std::memmove(place, bytes, length);
    return true;
  }
  uint64_t offset = static_cast<uint64_t>(place - view);
  return named::WriteMapping(set->handle[slot], offset, bytes, length) == named::kOk;
}

bool shmFill(ShmSegmentSet* set, int slot, void* at, uint8_t fill, size_t length) {
  // The fill is built as a full buffer so that the checks and the write path of shmWrite serve it
  // too; it takes `length` bytes of ordinary memory for the time of the call.
  std::string bytes(length, static_cast<char>(fill));
  return shmWrite(set, slot, at, bytes.data(), length);
}

int ns_shm_open(const char* marker_path, ShmSegmentSet* set) {
  return OpenCacheSegments(marker_path, set, false, "ns_shm_open");
}

int ns_shm_wopen(const char* marker_path, ShmSegmentSet* set) {
  return OpenCacheSegments(marker_path, set, true, "ns_shm_wopen");
}

// Asks for the three segments that exist together. The revision is not looked at, so a cache for
// which ns_shm_open returns -2 still counts as existing.
int shm_exists(const char* marker_path) {
  return Xshm_exists(marker_path, kShmKindInodes) && Xshm_exists(marker_path, kShmKindSuper) &&
                 Xshm_exists(marker_path, kShmKindData)
             ? 1
             : 0;
}

// Gives up the views but keeps the handles, so this process still holds the segments. Calling it
// twice does no harm, because the views are cleared.
int shm_close(ShmSegmentSet* set) {
  if (set == nullptr) return -1;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    if (set->view[slot] != nullptr) Xshm_unmap(set->view[slot]);
    set->view[slot] = nullptr;
    set->mapped[slot] = 0;
  }
  return 1;
}

// Gives up views and handles without printing, unlike shm_closeHandles. The keeper's hold on the
// segments is not affected; ending that takes shm_detach.
void shm_release(ShmSegmentSet* set) {
  if (set == nullptr) return;
  shm_close(set);
  for (named::Handle*& h : set->handle) {
    if (h != nullptr) named::CloseHandle(h);
    h = nullptr;
  }
}

int shm_closeHandles(ShmSegmentSet* set) {
  if (set == nullptr) return -1;
  // The inode area and the super block are closed without a null test, so both handles must be
  // present. Views are not touched.
  Xshm_remove(set->handle[kShmSlotInodes]);
  Xshm_remove(set->handle[kShmSlotSuper]);
  set->handle[kShmSlotInodes] = nullptr;
  set->handle[kShmSlotSuper] = nullptr;
  for (int slot = kShmSlotData + 1; slot < kShmSlotTemp; ++slot) {
    if (set->handle[slot] == nullptr) continue;
    Xshm_remove(set->handle[slot]);
    set->handle[slot] = nullptr;
  }
  int rc = 0;
  if (set->handle[kShmSlotData] != nullptr) {
    // Area a goes last and its result is the one returned; without a handle for it the result is
    // 0.
    rc = Xshm_remove(set->handle[kShmSlotData]);
    set->handle[kShmSlotData] = nullptr;
  }
  return rc;
}

int Xshm_detach(const char* base_name, int kind) {
  if (base_name == nullptr) return -1;
  char name[kShmNameMax + 8];
  // The name must come out exactly as shmSegmentName makes it, since the keeper was given that
  // name when it attached. For the inode area this appends 73 to the base name.
  std::snprintf(name, sizeof name, "%s%d", base_name, kind);
  return postKeeperRequest(name, kActionDetach) == 0 ? 0 : -1;
}

// Posts a detach request for every kind a cache can have and does not wait for the keeper to act.
// Areas b to e are named without asking whether they exist.
int shm_detach(const char* marker_path) {
  if (marker_path == nullptr) return -1;
  char base[kShmNameMax + 1];
  if (!shmBaseName(base, sizeof base, marker_path)) {
    PrintCoded(kMsgKeeperStepFailed, kMsgNewlineBoth, kStepNamedMemory, named::kErrFilenameTooLong);
    return -1;
  }
  if (Xshm_detach(base, kShmKindInodes) != 0 || Xshm_detach(base, kShmKindSuper) != 0 ||
      Xshm_detach(base, kShmKindData) != 0) {
    return -1;
  }
  int rc = 0;
  for (int n = 1; n < kShmDataAreas; ++n) rc = Xshm_detach(base, kShmKindData + n);
  return rc;
}

// Creates and maps data area n with the size the caller has put into set->size. The set must
// already have its super block open for writing, since the new size is recorded there.
int shm_recreateData(const char* marker_path, ShmSegmentSet* set, int n) {
  if (set == nullptr || n < 0 || n >= kShmDataAreas) return -1;
  ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr) return -1;
  int slot = kShmSlotData + n;
  int kind = kShmKindData + n;
  uint32_t size = set->size[slot];
  if (!CreateSlot(marker_path, set, slot)) return -1;
  named::Handle* h = set->handle[slot];
  // The keeper must hold the new area before the creator may let go of it.
  void* view = awaitKeeperRequest() == 0 ? Xshm_map(h, kind) : nullptr;
  if (view == nullptr) {
    char base[kShmNameMax + 1];
    // Xshm_create has already asked the keeper to attach, so that request has to be answered with
    // a detach before the handle goes.
    if (shmBaseName(base, sizeof base, marker_path)) Xshm_detach(base, kind);
    named::CloseHandle(h);
    ClearSlot(set, slot);
    return -1;
  }
  set->view[slot] = view;
  set->mapped[slot] = named::MappingSize(h);
  // The size is recorded only after the area is held by the keeper and mapped, so the super block
  // does not announce an area that failed to come about.
  sb->data_area_size[n] = size;
  sb->create_time = static_cast<int32_t>(::time(nullptr));
  // The size fits a signed result because an INCREMENTAL load caps it at 0x60000000, below
  // 0x7FFFFFFF. A negative value therefore means failure.
  return static_cast<int>(size);
}

int shm_growInodes(const char*, ShmSegmentSet*, uint32_t) { return -1; }

int shm_growData(const char*, ShmSegmentSet*, int, uint32_t) { return -1; }

int shm_mapData(ShmSegmentSet*, int) { return 0; }

// Maps the super block alone, read-only. The revision is not checked here, so the caller must
// compare it before relying on the other fields, and gives the view back with shm_closeSuper.
const ShmSuperBlock* shm_openSuper(const char* marker_path) {
  named::Handle* h = nullptr;
  uint32_t size = 0;
  void* view = Xshm_openRead(marker_path, kShmKindSuper, &h, &size);
  if (view == nullptr) return nullptr;
  uint64_t mapped = named::MappingSize(h);
  // The view keeps the segment alive; the handle is not needed any more.
  named::CloseHandle(h);
  if (mapped < kShmSuperSize) {
    named::UnmapView(view);
    return nullptr;
  }
  return static_cast<const ShmSuperBlock*>(view);
}

char* formatSize(long bytes, char* out, size_t cap, int width) {
  static const char* const kUnits[] = {"bytes", "kBytes", "MBytes", "GBytes"};
  int unit = 0;
  // The unit goes up only while the division is exact, so no digits are lost: 2048 becomes 2
  // kBytes, while 1536 stays 1536 bytes.
  while (bytes % 1024 == 0 && unit < 3) {
    bytes /= 1024;
    ++unit;
  }
  if (out == nullptr || cap == 0) return out;
  if (width > 0) {
    // A width beyond the digits of any 64-bit number pads nothing useful.
    int w = width < kMaxSizeWidth ? width : kMaxSizeWidth;
    // The blank flag keeps a space before a positive number even when its digits fill the width.
    std::snprintf(out, cap, "% *ld %s", w, bytes, kUnits[unit]);
  } else {
    std::snprintf(out, cap, " %ld %s", bytes, kUnits[unit]);
  }
  return out;
}

int shm_status(const char* marker_path) {
  // The report holds nothing open after it; giving the cache back prints
  // nothing.
  OpenCache cache;
  int rc = ns_shm_open(marker_path, cache.get());
  if (rc == -2) {
    std::printf("[QTS7222N] Index has not been migrated to actual version\n");
    return rc;
  }
  if (rc != 1) return rc;
  // ns_shm_open returns 1 only after shmSuper has found a whole super block, so the pointer needs
  // no test.
  PrintStatus(*shmSuper(cache.get()));
  cache.release();
  printMsg(kMsgShmStatusDone, kMsgNewlineBoth, nullptr);
  return rc;
}

// Finds room for a row and moves the cursor past it; the caller then writes the row at *area and
// *offset and sees to its inode and inode_count. Returns 1 when placed, 0 when there is no room or
// no memory, and -1 when the set cannot be used or a new area cannot be made.
int shmPlaceRow(const char* marker_path, ShmSegmentSet* set, uint32_t row_size, uint16_t* area, uint32_t* offset) {
  ShmSuperBlock* sb = shmSuper(set);
  if (sb == nullptr || area == nullptr || offset == nullptr) return -1;
  ShmPlace place = shmRoomForRow(*sb, row_size);
  if (place.room == ShmRoom::kNoRoom) return 0;
  if (place.room == ShmRoom::kFits) {
    // The row's bytes have memory before the cursor covers them.
    if (!shmCommit(set, kShmSlotData + sb->cur_data_area, place.offset,
                   static_cast<uint64_t>(place.offset) + row_size)) {
      return 0;
    }
    *area = sb->cur_data_area;
    *offset = place.offset;
    // With 1000 bytes in use, a row of 200 gets offset 1000 and the cursor moves to 1200.
    sb->cur_data_used += row_size;
    return 1;
  }
  int old_slot = kShmSlotData + sb->cur_data_area;
  if (set->view[old_slot] == nullptr) return -1;
  uint64_t bound = shmSegmentBound(set, old_slot);
  uint64_t start = sb->cur_data_used;
  // The tail is cut at the end of the mapped bytes, so the filling below cannot run past the view.
  uint64_t end = start + place.tail < bound ? start + place.tail : bound;
  // The old area's tail is written (0xFF) and so needs its memory first.
  if (end > start && !shmCommit(set, old_slot, start, end)) return 0;
  int new_slot = kShmSlotData + place.area;
  // shm_recreateData takes the size of the new area from the set, so it has to be there before the
  // call.
  set->size[new_slot] = sb->new_data_area_size;
  if (shm_recreateData(marker_path, set, place.area) < 0) return -1;
  if (!shmCommit(set, new_slot, 0, row_size)) {
    // The area stays, empty: the cursor does not move to it.
    return 0;
  }
  // The old tail and the cursor are changed only now, after every step that can fail, so that a
  // failure leaves the current area usable as it was.
  if (end > start) std::memset(static_cast<char*>(set->view[old_slot]) + start, kShmEmptyByte, end - start);
  // If 50 bytes were left and the row needs 80, the old area's freed count grows by 50 and the new
  // area starts with 80 bytes used.
  sb->data_area_freed[sb->cur_data_area] += place.tail;
  sb->cur_data_area = place.area;
  sb->cur_data_used = row_size;
  *area = place.area;
  *offset = 0;
  return 1;
}

// Lays out a cache of the given sizes in private memory, so that it can be filled without touching
// the live one. The handles stay null, which makes shmCommit succeed at once and shmWrite copy
// directly, so the same filling code works on both. An earlier stage in the set must be given back
// first, as its views are forgotten here.
int shm_stage(ShmSegmentSet* set) {
  if (set == nullptr || set->size[kShmSlotSuper] < kShmSuperSize || set->size[kShmSlotInodes] == 0 ||
      set->size[kShmSlotData] == 0) {
    return -1;
  }
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    ClearSlot(set, slot);
    if (set->size[slot] == 0) continue;
    // MAP_NORESERVE lets a large area be mapped without setting swap aside for all of it; pages
    // take memory when they are first written.
    void* view = ::mmap(nullptr, set->size[slot], PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                        -1, 0);
    if (view == MAP_FAILED) {
      shm_unstage(set);
      return -1;
    }
    set->view[slot] = view;
    set->mapped[slot] = set->size[slot];
  }
  // Fresh private memory reads as zeroes: only the super block's fields
  // are written.
  ShmSuperBlock* sb = shmSuper(set);
  sb->revision = SHM_REVISION;
  sb->create_time = static_cast<int32_t>(::time(nullptr));
  for (int a = 0; a < kShmDataAreas; ++a) sb->data_area_size[a] = set->size[kShmSlotData + a];
  return 1;
}

// For sets made by shm_stage only: their views came from mmap and need the length in mapped to be
// unmapped. A set with handles belongs to shm_release.
void shm_unstage(ShmSegmentSet* set) {
  if (set == nullptr) return;
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) {
    if (set->view[slot] != nullptr) ::munmap(set->view[slot], set->mapped[slot]);
    set->view[slot] = nullptr;
    set->mapped[slot] = 0;
  }
}

namespace {

// Copies a staged segment into its live one. A live segment of the name
// that a reader still held is opened instead of a new one: its old bytes
// are cleared first. Only the pages that hold staged bytes are committed
// and written (a fresh segment reads as zero), so the live cache takes the
// memory its rows need, not its whole reserve.
bool CopyStaged(ShmSegmentSet* live, const ShmSegmentSet* stage, int slot) {
  uint64_t n = live->size[slot];
  if (live->mapped[slot] < n) n = live->mapped[slot];
  if (stage->mapped[slot] < n) n = stage->mapped[slot];
  // The whole mapped length is cleared and not just n bytes, because a reused segment can be
  // larger than the stage and would keep old bytes beyond it.
  ZeroHeld(live, slot, live->mapped[slot]);
  const char* from = static_cast<const char*>(stage->view[slot]);
  char* to = static_cast<char*>(live->view[slot]);
  uint64_t page = PageSize();
  std::vector<char> zeros(page, 0);
  auto zeroPage = [&](uint64_t at, uint64_t len) { return std::memcmp(from + at, zeros.data(), len) == 0; };
  // Trailing zero pages are cut off first. With pages of 4096 and n = 10000 the extent starts at
  // 12288; the last page is compared for its 1808 bytes, and if they are zero the extent drops to
  // 8192.
  uint64_t extent = (n + page - 1) / page * page;
  while (extent > 0 && zeroPage(extent - page, std::min(page, n - (extent - page)))) extent -= page;
  // When the last, partial page does hold bytes, the rounded extent still lies beyond n and is
  // brought back to it.
  if (extent > n) extent = n;
  if (extent == 0) return true;
  if (!shmCommit(live, slot, 0, extent)) return false;
  for (uint64_t at = 0; at < extent; at += page) {
    uint64_t len = std::min(page, extent - at);
    // A zero page within the extent needs no copy, because the live page already reads as zero
    // after the clearing above.
    if (!zeroPage(at, len)) std::memcpy(to + at, from + at, len);
  }
  return true;
}

}  // namespace

// Replaces the live cache of the marker path with the staged one and returns 0 or -1. shm_init is
// not needed, since the staged super block already carries the revision, time and area sizes. The
// stage is left as it was, for the caller to give back with shm_unstage. The new segments outlast
// the local set because shm_create has waited until the keeper holds them.
int shm_publishStage(const char* marker_path, const ShmSegmentSet* stage) {
  if (marker_path == nullptr || stage == nullptr || shmSuper(stage) == nullptr) return -1;
  OpenCache cache;
  ShmSegmentSet& live = *cache.get();
  for (int slot = kShmSlotSuper; slot < kShmSlotTemp; ++slot) live.size[slot] = stage->size[slot];
  int rc = shm_create(marker_path, &live) == 0 ? 0 : -1;
  for (int slot = kShmSlotSuper; rc == 0 && slot < kShmSlotTemp; ++slot) {
    if (live.size[slot] == 0) continue;
    void* view = Xshm_map(live.handle[slot], kShmKindOfSlot[slot]);
    if (view == nullptr) {
      rc = -1;
      break;
    }
    live.view[slot] = view;
    live.mapped[slot] = named::MappingSize(live.handle[slot]);
    if (!CopyStaged(&live, stage, slot)) rc = -1;
  }
  return rc;
}
