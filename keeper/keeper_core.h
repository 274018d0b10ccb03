// The keeper: creates the named keeper objects, waits for requests, holds a
// small read-only view of every segment announced with "ATTACH" so that it
// outlives its creator, and lets it go on "DETACH". One keeper runs at a
// time. The console keeper and the service run this one core; they differ
// only in the options below and in how they report (KeeperReporter).
//
// Slot table. Slots come in blocks of 50 (the first allocated at start,
// zeroed; each further one when all slots are in use). A slot gathers the
// segments of one index under their base name, the segment name without its
// last two characters; the number those two characters form is the kind.
// Kinds 73, 83, 90, 97, 98, 99 stay under the index's base name; data areas
// 'd' and 'e' (names ending in 100 and 101) come out under the base name
// followed by "1" with kinds 0 and 1, in a slot of their own. Each slot has
// seven sub-slots. Rules:
//   - kind 90 (temporary area) is ignored;
//   - a segment is held once: an ATTACH of a segment the table holds
//     already (same base name and kind) is reported and changes nothing;
//   - ATTACH opens the segment and maps 10 bytes for reading (a segment
//     that cannot be opened or mapped is reported and the keeper goes on);
//     the first slot in use with the base name takes it in its first free
//     sub-slot;
//     when that slot is full (reported), the scan stops and the segment goes
//     to the first free slot (first fit), or to the first slot of a new block;
//   - DETACH looks into every slot in use with the base name: the first
//     sub-slot of that kind is released; none of that kind is reported; no
//     slot of that name is no event at all.
//
// Start. A directory that the named objects refuse ends the start at once
// with the reason (kDirectoryRefused). Leftovers of killed processes are
// removed (also after STOP). The keeper marks its mutex as the running
// keeper's (markKeeperMutex); a mutex that exists without the mark is a
// dead keeper's, kept by other processes' handles, and the keeper takes
// over that keeper's objects: the mutex (abandoned or free), the event and
// the record, whose pending POST it serves.
//
// Request loop. The keeper holds the keeper mutex whenever it looks at the
// record and lets it go only while it waits for the event. A POST whose
// status is 0 is handled and marked 1 (handled); "STOP" ends the loop. The
// waits for the event and for the mutex are timed slices so that a
// recorded signal is seen within one slice even when it came just before
// the wait or a poster holds the mutex.
#ifndef KQ5_KEEPER_KEEPER_CORE_H_
#define KQ5_KEEPER_KEEPER_CORE_H_

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/keeper_request.h"

namespace keeper {

inline constexpr int kSubSlots = 7;
inline constexpr int kSlotsPerBlock = 50;
inline constexpr size_t kSegmentViewBytes = 10;
inline constexpr int kKindTemporary = 90;

struct KeeperSlot {
  int16_t used;             // 1 while any sub-slot holds a view
  char base_name[258];      // the segment name without its last two characters
  void* view[kSubSlots];    // read-only views; none = free sub-slot
  SemHandle mapping[kSubSlots];
  int32_t kind[kSubSlots];  // the number formed by the name's last two characters
};

// The steps that can fail, so that each front end words its own report.
enum class KeeperStep {
  kNone,
  kCreateMutex,
  kTakeMutex,
  kCreateEvent,
  kCreateRequestArea,
  kMapRequestArea,
  kAllocSlots,
  kGrowSlots,
  kMapRequest,
  kReleaseMutex,
  kUnmapRequest,
  kWaitEvent,
  kRequestMutex,
  kOpenSegment,
  kMapSegment,
  kUnmapSegment,
  kCloseEvent,
  kCloseMutex,
};

enum class KeeperEvent {
  kAlreadyRunning,   // another keeper runs
  kStarted,          // objects created, table allocated: the banner
  kResource,         // a step about to act on the object `name` (step)
  kFailure,          // a step failed (step, error, the object's name); the
                     // keeper stops as on a signal
  kAttachFailed,     // a segment could not be opened or mapped (step, error,
                     // name); the request counts as handled and the keeper goes on
  kEventFailed,      // creating the event failed (error); the keeper ends with 1
  kAllocFailed,      // allocating (kAllocSlots) or growing (kGrowSlots) the table
  kDirectoryRefused, // the object directory cannot be used (error, the
                     // directory as name, the reason); the keeper ends
  kIgnoredTemp,      // a request for kind 90
  kAttaching,        // name
  kAttached,         // base name, kind, slot, sub-slot; `how` 1 same slot, 2 free slot, 3 new block
  kAlreadyHeld,      // base name, kind, slot, sub-slot: the table holds the segment already
  kSlotFull,         // the slot of the base name had no free sub-slot
  kTableGrown,       // block_count
  kDetaching,        // name
  kDetached,         // base name, kind, slot, sub-slot
  kDetachNotFound,   // base name: its slot holds no segment of that kind
  kUnmapFailed,      // base name, error (the console stops, the service goes on)
  kStopReceived,
};

struct KeeperNote {
  KeeperEvent event;
  KeeperStep step = KeeperStep::kNone;
  int error = 0;
  const char* name = "";  // the segment name or the base name, as data
  const char* reason = "";  // kDirectoryRefused: why
  int kind = 0;
  int slot = 0;
  int sub_slot = 0;
  int how = 0;
  int block_count = 0;
  uint64_t handle_value = 0;  // kReleaseMutex: the mutex handle's value
};

class KeeperReporter {
 public:
  virtual ~KeeperReporter() = default;
  virtual void Note(const KeeperNote& note) = 0;
};

// Opens and maps segments; the real one maps kSegmentViewBytes read-only
// through the named objects, tests inject their own.
struct SegmentView {
  void* view;
  SemHandle mapping;
};
class SegmentOpener {
 public:
  virtual ~SegmentOpener() = default;
  // 0, or the error with *failed_step kOpenSegment or kMapSegment.
  virtual int Open(const char* name, SegmentView* out, KeeperStep* failed_step) = 0;
  // Unmaps the view, then closes the mapping; 0 or the error of unmapping.
  virtual int Close(const SegmentView& view) = 0;
  // Closes the mapping and leaves the view mapped: the segment stays held
  // until the process ends.
  virtual void Forget(const SegmentView& view) = 0;
};
SegmentOpener* NamedSegmentOpener();

// Splits a segment name into base name and kind; false when the base name
// does not fit KeeperSlot::base_name.
bool SplitSegmentName(const char* name, char* base, size_t base_size, int* kind);

class SlotTable {
 public:
  // `stop_on_unmap_failure`: the console keeper stops when a view cannot be
  // unmapped, the service reports it and goes on.
  SlotTable(SegmentOpener* opener, KeeperReporter* reporter, bool stop_on_unmap_failure);
  ~SlotTable();

  // Allocates the first block; false (reported) when that fails.
  bool Init();
  // Handles one POST. False when the keeper must stop as on a signal.
  bool Handle(const char* segment_name, const char* action);
  // Forgets the table; the views it held stay mapped, so they and their
  // segments live until the process ends.
  void Free();
  // Lets every held segment go (for in-process users that go on running).
  void ReleaseAll();

  int block_count() const { return static_cast<int>(blocks_.size()); }
  int slot_count() const { return block_count() * kSlotsPerBlock; }
  const KeeperSlot& slot(int i) const { return blocks_[i / kSlotsPerBlock][i % kSlotsPerBlock]; }
  // The low 32 bits of the table's address, as the request record shows it.
  uint32_t address_low32() const;

  // Test seam: the number of blocks beyond which growing fails (0: none).
  void set_block_limit(int limit) { block_limit_ = limit; }

 private:
  KeeperSlot& at(int i) { return blocks_[i / kSlotsPerBlock][i % kSlotsPerBlock]; }
  // The slot and sub-slot that hold a segment of that base name and kind.
  bool Find(const char* base, int kind, int* found_slot, int* found_sub_slot) const;
  bool AddBlock();
  bool Attach(const char* name, const char* base, int kind);
  bool Detach(const char* name, const char* base, int kind);

  SegmentOpener* opener_;
  KeeperReporter* reporter_;
  bool stop_on_unmap_failure_;
  int block_limit_ = 0;
  std::vector<std::unique_ptr<KeeperSlot[]>> blocks_;
};

struct KeeperOptions {
  // Console: the record is mapped anew on every pass and "STOP" is tested
  // before "POST"; an existing event is no reason to end; a failed unmap
  // stops the keeper. Service: one view, "STOP" after handling; an existing
  // event means another keeper; a failed unmap is reported.
  bool console = true;
  // Length of one slice of the wait for the event.
  uint32_t wait_slice_ms = 250;
};

enum class KeeperEnd {
  kStopped,         // "STOP" handled: exit status 0
  kAlreadyRunning,  // exit status 1
  kEventFailed,     // exit status 1
  kRefused,         // the object directory cannot be used: exit status 1
  kAsOnSignal,      // a fatal failure or a recorded signal: the front end's
                    // stop-on-signal steps
};

// Writes "STOP" into the request record of the running keeper and sets its
// event: the record is claimed under the keeper mutex (claimRequestRecord),
// so that a POST the keeper has not taken yet is waited out. kNoKeeper
// when the event or the mutex cannot be opened or no keeper runs (the
// mutex has no mark); kFailed with *error the failing step's error.
enum class StopWrite { kWritten, kNoKeeper, kFailed };
StopWrite WriteStopRequest(int* error);

// Waits until no keeper runs (keeperRunning() false), at most limit_ms:
// true when it ended.
bool AwaitKeeperEnd(uint32_t limit_ms);

// ---- shared by the two front ends' signal handling ----

// Installs `fn` for `sig` with sigaction and without SA_RESTART, so that a
// wait ends when a signal comes (glibc's signal() would set it).
void SetSignalHandler(int sig, void (*fn)(int));

// The stop-on-signal message (263), read from the message file at start so
// that a handler of a faulting signal can write it with write(2) alone.
class FatalText {
 public:
  void Load();
  // Async-signal-safe: writes `prefix` (may be null), the message and a
  // line feed to fd.
  void Write(int fd, const char* prefix) const;

 private:
  char text_[1100] = "QTS0263I ";
  size_t length_ = 9;
};

// The keeper objects' part of stopping as on a signal: takes and lets go
// the keeper mutex when it exists (waiting a quarter of a second at most),
// opens and closes the keeper event.
void PassKeeperObjects();

// Runs the keeper until "STOP", a fatal failure or `*stop_signal` becoming
// non-zero. Its own named objects are released before it returns; the
// segments it held stay held until the process ends.
KeeperEnd RunKeeper(const KeeperOptions& options, KeeperReporter* reporter, SegmentOpener* opener,
                    const volatile std::sig_atomic_t* stop_signal);

}  // namespace keeper

#endif  // KQ5_KEEPER_KEEPER_CORE_H_
