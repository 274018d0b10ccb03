// What keeps an index whole while it is maintained: the maintenance locks
// of its sub-indexes, the reader gate, the commit journal and the record of
// a session's temporary files.
//
// Files of ours sit beside the index directory D/IDX, in D, where no
// commit renames them, and D itself is the readers' gate:
//   D/IDX.Full.vktlock  the maintenance lock of the text sub-index (with
//   D/IDX.Item.vktlock  the stop-word file) and that of the item sub-index.
//                  A maintenance session holds an exclusive flock on the
//                  lock of every sub-index it changes, for its whole life: a
//                  creation, addition, deletion or merge those its purpose
//                  (or what it merges) selects, the delete, rename, copy and
//                  move of a whole index both. A second session that needs
//                  a lock held is refused at once (21/2335); sessions of
//                  different sub-indexes run side by side. The content of
//                  the first lock a session holds names the temporaries the
//                  session made; a lock that names nothing goes with its
//                  session.
//   D              the reader gate: readers hold a shared flock on the
//                  directory while they open parts, a commit an exclusive
//                  one from its journal to the journal's removal (the gate
//                  is shared by the indexes of D: a commit holds up their
//                  readers and their other commits for its renames).
//   D/IDX.vktjnl   the commit journal: the steps of one commit, present
//                  from before its first step until after its last one is
//                  synced. Commits of one index follow each other under the
//                  gate, so a journal found by whoever holds the gate is
//                  one whose writer died (or could not undo its commit).
//
// Both records share one layout (integers big-endian):
//   offset  size  field
//   0       4     tag: "VKJ1" journal, "VKS1" session record
//   4       4     entry count N
//   8       ...   N entries: kind (1 byte: journal 'R' rename, 'D' directory
//                 made when missing; record 'T' directory tree, 'W'
//                 work-file stem and its letters, 'S' source of a move and
//                 its copy), length of the first path (2 bytes), the path,
//                 length of the second (2 bytes, 0 unless 'R', 'W' or 'S'),
//                 the second
//   ...     4     FNV-1a hash of every byte before it (bytes behind it are
//                 the rest of a longer record overwritten: ignored)
// A journal is written under "IDX.vktjnl~", synced, and renamed to its name,
// so that it exists whole or not at all.
//
// A commit: the new generation is synced (fdatasync of every file, fsync of
// the directories); under the gate's exclusive lock the journal is written
// and synced, the steps run and their directories are synced, and the
// journal goes. Whoever holds the gate next and finds a journal (its writer
// died) rolls the commit forward: each directory made when missing, each
// rename whose source is there and whose target is not, in order; then the
// journal is removed.
#ifndef VKT_ENGINE_STORAGE_INDEX_GUARD_H_
#define VKT_ENGINE_STORAGE_INDEX_GUARD_H_

#include <sys/stat.h>

#include <ctime>
#include <string>
#include <vector>

#include "engine/base/status.h"
#include "engine/base/sys_io.h"
#include "engine/storage/file_names.h"
#include "vkt4base.h"

// Errcodes of this module (retcode in brackets).
// 2335 [21] another maintenance run holds the lock: kVktErrIndexInUse (status.h)
inline constexpr int kVktErrLockOpen = 2336;       // [3] the lock file cannot be opened
// A lock file name too long for the file system: 35/242 (kVktErrFileNameLength).
inline constexpr int kVktErrJournalWrite = 2337;   // [5] writing or syncing a record
inline constexpr int kVktErrJournalRead = 2338;    // [4] reading a record
inline constexpr int kVktErrJournalDamaged = 2339; // [16] a record that does not decode
inline constexpr int kVktErrSync = 2341;           // [5] syncing the new generation
inline constexpr int kVktErrJournalRename = 2342;  // [9] a rename of a commit or its recovery
inline constexpr int kVktErrLockRecordDamaged = 2343;  // [16] a session record naming what it may not
inline constexpr int kVktErrJournalPath = 2344;    // [17] a commit's name outside its directory

// The sub-indexes a maintenance lock covers (bits).
inline constexpr unsigned kVktLockText = 1;  // "Full" and the stop-word file
inline constexpr unsigned kVktLockItem = 2;  // "Item"
inline constexpr unsigned kVktLockAll = kVktLockText | kVktLockItem;

// The maintenance locks of (idxname, dir). Acquire takes those of the
// sub-indexes asked for, rolls forward a journal left by a dead run and
// removes the temporaries that dead sessions recorded in those locks (it
// never touches what a journal names: the journal is gone by then).
// Release lets them go; the destructor releases.
class VktMaintenanceLock {
 public:
  VktMaintenanceLock() = default;
  ~VktMaintenanceLock() { Release(); }
  VktMaintenanceLock(const VktMaintenanceLock&) = delete;
  VktMaintenanceLock& operator=(const VktMaintenanceLock&) = delete;

  // units: kVktLock* bits (0 is taken as all). 0, or -1 with nothing held
  // and 21/2335 (errfname1 the lock file held) when another session holds
  // one of the locks, 3/2336 when a lock file cannot be opened, and the
  // codes of the recovery.
  int Acquire(const char* idxname, const char* dir, unsigned units, ApiStatus* st);
  void Release();
  // Lets the locks of units go, except the one that holds this session's
  // record while it names something.
  void ReleaseUnits(unsigned units);
  bool held() const { return fd_[0] >= 0 || fd_[1] >= 0; }

  // Records a temporary before it is made: kind 'T' a directory tree
  // (path), 'W' the work files "stem.XYY" of a session in a work directory
  // (path = directory/stem, other = the letters X of its sub-indexes).
  // Synced. 0 or -1 (5/2337).
  // Kind 'S': the source tree path of a move, removed by the clean-up once
  // the tree other (its complete copy) exists, kept otherwise.
  int Record(char kind, const std::string& path, ApiStatus* st,
             const std::string& other = std::string());
  // Drops the last record (a temporary that was not made after all).
  int Unrecord(ApiStatus* st);
  // Replaces the last record with another, in one write.
  int Replace(char kind, const std::string& path, ApiStatus* st);
  // A claim function for vktMakeTempDir (ctx: the lock).
  static int Claim(void* ctx, const char* path, bool made, ApiStatus* st);

  // Removes what the record names and empties it (the session ended well).
  void CleanRecorded();

  // Removes the lock files held (the index itself is gone); the locks stay
  // held until Release.
  void RemoveFiles();

 private:
  struct Entry {
    char kind;
    std::string path, other;
  };
  int Save(ApiStatus* st);
  void Drop(int unit, bool keep_file);
  void CleanEntries(const std::vector<Entry>& entries) const;
  int RecordFd() const { return fd_[0] >= 0 ? fd_[0] : fd_[1]; }
  int fd_[2] = {-1, -1};  // the locks of the text and the item sub-index
  bool recorded_on_disk_[2] = {false, false};  // a record entries_ does not hold
  std::string dir_, name_;
  std::vector<Entry> entries_;
};

// The lock file of one sub-index of (idxname, dir) (unit one kVktLock*
// bit): "dir/idxname.Full.vktlock" or "....Item.vktlock"; empty when the
// name does not fit.
std::string vktLockFileName(const char* idxname, const char* dir, unsigned unit);

// The reader's side: a shared lock on the gate of (idxname, dir) for as long
// as the object lives, taken after a journal or session records of a dead
// run have been resolved (a record when this process may take its lock). Failures are not reported: a reader
// that cannot take the gate reads as before.
class VktReaderGate;

// What a reader that keeps its parts open remembers of the gate: the gate
// directory held open and its stamp (sys_io.h) when the parts were opened
// under it. Every commit writes and removes its journal in that directory,
// and every change of a whole index renames or removes its entry there, so
// a directory that still shows the same stamp has seen no commit since.
// Zero-filled: no stamp.
struct VktGateStamp {
  int fd_plus_one;  // the descriptor + 1; 0 none
  VktDirStamp dir;
};

// True when the stamp is trusted and the directory still shows it: one
// fstat, no path lookup.
bool vktGateStampHolds(const VktGateStamp& stamp);
// Closes the stamp's directory; the stamp is cleared.
void vktGateStampClear(VktGateStamp* stamp);

class VktReaderGate {
 public:
  VktReaderGate(const char* idxname, const char* dir);
  ~VktReaderGate();
  VktReaderGate(const VktReaderGate&) = delete;
  VktReaderGate& operator=(const VktReaderGate&) = delete;

  // Records the gate directory's stamp while the gate is held; the
  // directory's descriptor goes to the stamp when the gate is let go
  // (replacing the stamp's). A gate that could not be taken clears the
  // stamp.
  void Stamp(VktGateStamp* stamp);

 private:
  int fd_ = -1;
  VktGateStamp* stamp_ = nullptr;
};

// The writer's side for a change that no journal covers (a whole index
// renamed or moved by one rename): the gates of one or two directories held
// exclusively for as long as the object lives, so that no reader opens half
// of an index meanwhile. The same directory is locked once; two are locked
// in the order of their device and inode numbers. Failures are not
// reported: the change goes on as before.
class VktWriterGate {
 public:
  VktWriterGate(const char* dir_a, const char* dir_b);
  ~VktWriterGate();
  VktWriterGate(const VktWriterGate&) = delete;
  VktWriterGate& operator=(const VktWriterGate&) = delete;

 private:
  int fd_[2] = {-1, -1};
};

// One commit by renames. Rename steps are planned against what exists (a
// source that an earlier step moved away, or that is not there, adds no
// step); Run makes them durable and does them.
class VktCommitJournal {
 public:
  // durable false: an index under a temporary name that no reader sees;
  // the renames run without syncs, journal or gate.
  VktCommitJournal(const char* idxname, const char* dir, bool durable = true);
  VktCommitJournal(const VktCommitJournal&) = delete;
  VktCommitJournal& operator=(const VktCommitJournal&) = delete;

  void Rename(const std::string& from, const std::string& to);
  // The part directory (0x20), deleted-list directory (0x28) or file code of
  // from to that of to. A name that cannot be built sets st.
  void Code(FileSet* from, FileSet* to, FileCode code, ApiStatus* st);
  void PartDir(FileSet* from, FileSet* to, ApiStatus* st) {
    Code(from, to, kVktFileDirectory, st);
  }
  void DelDir(FileSet* from, FileSet* to, ApiStatus* st) {
    Code(from, to, kVktFileDirectory | kVktFileDelList, st);
  }
  // A directory made before the steps that follow when it is missing
  // (removed again when the commit is undone).
  void MakeDir(const std::string& path);
  // A tree to sync before the journal is written (the new generation); a
  // path that is not there is passed over.
  void Sync(const std::string& path) { sync_.push_back({path, true}); }
  // A directory whose entries (not their contents) are synced then.
  void SyncDir(const std::string& path) { sync_.push_back({path, false}); }

  bool empty() const { return steps_.empty(); }

  // Syncs; then under the gate rolls forward a journal left by a dead
  // commit, writes the journal, runs the steps, syncs the directories and
  // removes the journal. A failed step is undone with the ones before it;
  // when that fails too the journal stays, and the next open rolls the
  // commit forward. 0 or -1 with st set.
  int Run(ApiStatus* st);

 private:
  struct Step {
    char kind;  // 'R' rename from to to, 'D' make the directory to
    std::string from, to;
  };
  bool Exists(const std::string& path) const;
  std::string dir_, name_;
  bool durable_;
  std::vector<Step> steps_;
  std::vector<std::pair<std::string, bool>> planned_;  // existence after the steps so far
  std::vector<std::pair<std::string, bool>> sync_;  // path, whole tree
};

// True when (idxname, dir) has a journal to resolve (not one of a commit
// running now: that is waited for): nothing it may name is to be removed
// then.
bool vktJournalPending(const char* idxname, const char* dir);

// Rolls forward the journal of (idxname, dir) when there is one, under the
// gate. 0 or -1 with st set (16/2339, 9/2342, ...).
int vktResolveJournal(const char* idxname, const char* dir, ApiStatus* st);

// Removes a directory tree (or a file); false when something stayed.
bool vktRemoveTree(const std::string& path);

// fdatasync of every file of a tree and fsync of its directories; 0, or -1
// with errno set.
int vktSyncTree(const std::string& path);

#endif  // VKT_ENGINE_STORAGE_INDEX_GUARD_H_
