// What keeps an index whole while it is maintained: the maintenance lock,
// the reader gate, the commit journal and the record of a session's
// temporary files.
//
// Two files of ours sit beside the index directory D/IDX, in D, where no
// commit renames them, and D itself is the readers' gate:
//   D/IDX.vktlock  the maintenance lock and the session record. Every
//                  maintenance session holds an exclusive flock on it for
//                  its whole life; a second one is refused at once (21/2335).
//                  Its content names the temporaries the session made. A
//                  session that ends with nothing recorded removes it.
//   D              the reader gate: readers hold a shared flock on the
//                  directory while they open parts, a commit an exclusive
//                  one while it renames (the gate is shared by the indexes
//                  of D: a commit holds up their readers for its renames).
//   D/IDX.vktjnl   the commit journal: the renames of a commit, present from
//                  before its first rename until after its last one is synced.
//
// Both records share one layout (integers big-endian):
//   offset  size  field
//   0       4     tag: "VKJ1" journal, "VKS1" session record
//   4       4     entry count N
//   8       ...   N entries: kind (1 byte: 'R' rename, 'T' directory tree,
//                 'W' work-file stem, 'S' source of a move and its copy),
//                 length of the first path (2 bytes), the path, length of
//                 the second path (2 bytes, 0 unless 'R' or 'S'), the path
//   ...     4     FNV-1a hash of every byte before it (bytes behind it are
//                 the rest of a longer record overwritten: ignored)
// A journal is written under "IDX.vktjnl~", synced, and renamed to its name,
// so that it exists whole or not at all.
//
// A commit: the new generation is synced (fdatasync of every file, fsync of
// the directories), the journal written and synced; under the gate's
// exclusive lock the renames run and their directories are synced; then the
// journal goes. Whoever opens the index next and finds a journal (its
// writer died) rolls the commit forward: each rename whose source is there
// and whose target is not is done, in order, and the journal removed.
#ifndef VKT_ENGINE_STORAGE_INDEX_GUARD_H_
#define VKT_ENGINE_STORAGE_INDEX_GUARD_H_

#include <string>
#include <vector>

#include "engine/base/status.h"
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

// The maintenance lock of (idxname, dir). Acquire takes it, rolls forward a
// journal left by a dead run and removes the temporaries that a dead
// session recorded (it never touches what a journal names: the journal is
// gone by then). Release lets it go; the destructor releases.
class VktMaintenanceLock {
 public:
  VktMaintenanceLock() = default;
  ~VktMaintenanceLock() { Release(); }
  VktMaintenanceLock(const VktMaintenanceLock&) = delete;
  VktMaintenanceLock& operator=(const VktMaintenanceLock&) = delete;

  // 0, or -1 with 21/2335 when another session holds the lock, 3/2336 when
  // the lock file cannot be opened, and the codes of the recovery.
  int Acquire(const char* idxname, const char* dir, ApiStatus* st);
  void Release();
  bool held() const { return fd_ >= 0; }

  // Records a temporary before it is made: kind 'T' a directory tree
  // (path), 'W' the work files "stem.XXX" of a session in a work directory
  // (path = directory/stem). Synced. 0 or -1 (5/2337).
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

  // Removes the lock file (the index itself is gone); the lock stays held
  // until Release.
  void RemoveFiles();

 private:
  int Save(ApiStatus* st);
  int fd_ = -1;
  bool recorded_on_disk_ = false;  // the file holds a record entries_ does not
  std::string dir_, name_;
  struct Entry {
    char kind;
    std::string path, other;
  };
  std::vector<Entry> entries_;
};

// The reader's side: a shared lock on the gate of (idxname, dir) for as long
// as the object lives, taken after a journal or session record of a dead
// run has been resolved (when this process may). Failures are not reported: a reader
// that cannot take the gate reads as before.
class VktReaderGate {
 public:
  VktReaderGate(const char* idxname, const char* dir);
  ~VktReaderGate();
  VktReaderGate(const VktReaderGate&) = delete;
  VktReaderGate& operator=(const VktReaderGate&) = delete;

 private:
  int fd_ = -1;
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
  // A tree to sync before the journal is written (the new generation).
  void Sync(const std::string& path) { sync_.push_back(path); }

  bool empty() const { return steps_.empty(); }

  // Syncs, writes the journal, renames under the gate, syncs the
  // directories, removes the journal. A failed rename is undone with the
  // ones before it; when that fails too the journal stays, and the next
  // open rolls the commit forward. 0 or -1 with st set.
  int Run(ApiStatus* st);

 private:
  bool Exists(const std::string& path) const;
  std::string dir_, name_;
  bool durable_;
  std::vector<std::pair<std::string, std::string>> steps_;
  std::vector<std::pair<std::string, bool>> planned_;  // existence after the steps so far
  std::vector<std::string> sync_;
};

// True when (idxname, dir) has a journal to resolve: nothing it may name
// is to be removed then.
bool vktJournalPending(const char* idxname, const char* dir);

// Rolls forward the journal of (idxname, dir) when there is one. The caller
// holds the maintenance lock. 0 or -1 with st set (16/2339, 9/2342, ...).
int vktResolveJournal(const char* idxname, const char* dir, ApiStatus* st);

// Removes a directory tree (or a file); false when something stayed.
bool vktRemoveTree(const std::string& path);

// fdatasync of every file of a tree and fsync of its directories; 0, or -1
// with errno set.
int vktSyncTree(const std::string& path);

#endif  // VKT_ENGINE_STORAGE_INDEX_GUARD_H_
