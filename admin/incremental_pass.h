// The incremental update of an index: UPDATE INDEX ... INCREMENTAL applies
// what the triggers logged since the last pass (log_tables.h) to the
// engine index and the cache, in passes.
//
// A pass reads the log rows with STATUS 0 or 1 up to the largest SEQ it
// saw, ordered by key and, within a key, newest first; collapses them to
// at most one entry per key (collapseLog); deletes the documents and
// cached rows of the 'D' entries; re-reads and replaces the rows of the
// 'U' entries; reads and adds the rows of the 'I' entries (changed_rows.h);
// and commits the engine's changes by finishing the pass's one addition
// handle. A pass that runs out of room in the cache ends with -5; the run
// then reorganises the cache (reorganisation.h) and tries again.
//
// Log rows and the cache stay in step with the engine index:
//  - a row the collapse makes redundant is marked STATUS 2 at once;
//  - a row about to be applied is marked STATUS 1 and stays there until
//    the engine has committed the pass: then it is deleted (with
//    COMMITCOUNT it becomes 2 first), else (an engine call or the final
//    commit failed, or the process ended) it goes back to 0, so that the
//    next pass applies it again;
//  - a deleted row leaves the cache only once the engine has committed its
//    deletion, so that a pass applying it again still finds its inode;
//  - an 'I' entry whose key already has an inode (an insert applied to the
//    cache by a pass whose engine commit failed) updates that inode, and a
//    'U' entry whose key has none (its row is missing from the cache) is
//    inserted;
//  - at the end of every pass all rows with STATUS 2 are deleted (with
//    COMMITCOUNT n, one by one with a commit after every n) and rows with
//    STATUS 1 go back to 0; without COMMITCOUNT this commits together with
//    the deletion of the applied rows.
#ifndef KQ5_ADMIN_INCREMENTAL_PASS_H_
#define KQ5_ADMIN_INCREMENTAL_PASS_H_

#include <cstdint>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "admin/changed_rows.h"
#include "admin/command_options.h"
#include "admin/log_tables.h"
#include "common/index_path.h"
#include "common/msg/message_names.h"
#include "common/cli_calls.h"
#include "vkt4base.h"

inline constexpr char kLogInsert = 'I';
inline constexpr char kLogUpdate = 'U';
inline constexpr char kLogDelete = 'D';

// Log row states.
inline constexpr int kLogStatusNew = 0;
inline constexpr int kLogStatusApplying = 1;
inline constexpr int kLogStatusDone = 2;

// One entry of a pass: the change of one key, standing for one or more log
// rows.
struct LogEntry {
  std::string key;            // the log's key as text, trimmed, quotes doubled
  char operation;             // 'I', 'U' or 'D'
  std::vector<int64_t> seqs;  // SEQ of every log row it stands for
};

// The module name of the pass's engine failure lines.
inline constexpr const char* kModuleIiu = "qtsfpiiu";

// The embedded-SQL statement slots of the pass (incremental_update.h has
// 1 and 2).
inline constexpr int kEsqlLogLimit = 3;
inline constexpr int kEsqlLogRows = 4;
inline constexpr int kEsqlLogMark = 5;
inline constexpr int kEsqlLogDelete = 6;
inline constexpr int kEsqlLogDone = 7;

// The state of one run and of its current pass.
// The bytes of the cache a pass overwrites, kept until the engine has
// committed the pass: a pass whose engine work fails puts them back, newest
// first, so that the cache again holds what the unchanged engine index
// holds (the super block is saved once, as the pass starts changing).
class CacheUndo {
 public:
  // Keeps at[0..n) as it is before it is overwritten.
  void Save(void* at, size_t n);
  void Restore();
  void Clear() { saved_.clear(); }

 private:
  std::vector<std::pair<char*, std::string>> saved_;
};

struct IiuRun {
  CliContext* ctx;
  ShmSegmentSet* set;  // the cache, open for writing during a pass (the pass owns it)
  char marker_path[kMarkerPathMax + 1];
  char index_id[kIndexIdMax + 1];
  // The index's directory and temporary directory as the caller read them
  // from the catalogue with the definition, or nullptr (looked up).
  const char* known_dir;
  const char* known_temp;
  int inserts, updates, deletes;  // entries of the pass by operation
  int applied;                    // entries applied in the pass
  CreateWork* handle;             // the pass's engine addition handle
  int finish_result;              // engine retcode of finishing it
  bool engine_failed;             // an engine call failed: nothing of the pass is committed
  int64_t seq_limit;              // the largest SEQ the pass reads
  bool log_empty;                 // the log held no row at all when the pass read it
  char log_table[kIiuNameSize];
  int key_position;  // the key among the re-read columns: 1
  int16_t key_sqltype;
  char key_column[kShmColNameSize];
  bool first_pass;
  int cached_count;                   // non-empty entries of col_name
  int numeric_count;                  // non-empty entries of item_col_name
  KeyInodeMap keys;                   // the inodes of the cache's keys
  std::vector<int64_t> applied_seqs;  // log rows applied, STATUS 1 until the engine commits
  std::vector<uint32_t> deleted;      // inodes to empty once the engine has committed
  CacheUndo undo;                     // what the pass overwrote in the cache
};

// The run of UPDATE INDEX ... INCREMENTAL: 7807, passes (with TRACE 7808
// before each reorganisation), the message of a result other than 0
// (printIiuError), then 7809 (result >= 0) or 7810. The cache is the one
// of marker_path (the catalogue's directory, as shmMarkerPath finds it).
// The directories the engine gets are known_dir and known_temp, the
// catalogue's values as the caller read them, or (nullptr) looked up.
// The final result code.
int incrementalUpdate(CliContext* ctx, const char* index_id, const char* marker_path,
                      const char* known_dir = nullptr, const char* known_temp = nullptr);
// One pass: its result code.
int runIIUPass(IiuRun* run);
// The largest SEQ of a log table: 1 with *limit, 0 when the log is empty,
// or the negative SQLCODE (recorded, rolled back).
int readLogLimit(CliContext* ctx, const char* log_table, int64_t* limit);
// The log rows with STATUS below 2 up to the largest SEQ, as entries: their
// number (0 for an empty log, run->log_empty set when it has no row at
// all), or the negative SQLCODE (recorded).
int readUpdateLog(IiuRun* run, std::vector<LogEntry>* entries);
// Room in the inode area for `inserts` more inodes: 0 or -5.
int reserveInodes(ShmSegmentSet* set, int inserts, const char* marker_path);
// The deletions: the documents of the 'D' entries that have an inode
// leave the engine index; their cached rows are emptied at the end of the
// pass. 0, -3, -4, -7, -10 or -11.
int applyDeletes(IiuRun* run, std::vector<LogEntry>* entries);
// The engine addition handle of a pass (operation 'A', online): the
// engine's retcode, -3 or -4 (no directory in the catalogue). The
// directories are known_dir and known_temp where given (catalogDirectory).
int openAddHandle(CliContext* ctx, const char* index_id, int codepage_kind, CreateWork** handle,
                  bool numeric, const char* known_dir = nullptr, const char* known_temp = nullptr);
// Last, then term 'G': 0 or the retcode of the call that failed.
int finishAddHandle(CreateWork* handle);
// The end of a pass in the log: every STATUS 2 row deleted (with
// commit_count n > 0 one by one, a commit after every n), every STATUS 1
// row back to 0; without commit_count one commit at the end, which also
// commits the deletion of the applied rows (markApplied). 0 or -12.
int cleanLog(IiuRun* run);
// Sets the STATUS of the log rows of an entry and commits: 0, or -12
// (recorded, rolled back).
int markLogRow(IiuRun* run, const LogEntry& entry, int status);
// The index directory (which kSingleValueDirectory) or the temporary
// directory of the index from the catalogue, without a trailing separator,
// into out (kSingleValueSize bytes): false when there is none. `known`, the
// catalogue's value as the caller read it, is taken instead of a look-up
// when it fits.
bool catalogDirectory(CliContext* ctx, const char* index_id, int which, char* out,
                      const char* known = nullptr);
// The engine addition handle of the pass, opened when it is not yet:
// 0, -3, -4, or -11 (the pass's engine failure recorded).
int openPassHandle(IiuRun* run);
// An engine call of the pass failed (printed): nothing of the pass is to be
// committed. The document calls have freed the handle (handle_freed); after
// any other call it is cancelled here. -11.
int passEngineFailed(IiuRun* run, int line, const ApiStatus& status, bool handle_freed);
// Prints an engine failure as every engine failure of the program is
// printed: "qtsfpiiu, <line>: <retcode>, [<text>]".
void printIiuEngineFailure(int line, const ApiStatus& status);

// Reduces the entries of a pass (ascending key, within a key newest first)
// to at most one per key, with the rules below applied one after the
// other over the whole sequence. "Mark" adds the SEQs of an entry to
// *marked (their rows become STATUS 2), "drop" removes it.
//  1. At a 'D': every older 'U' or 'D' of the key up to the next older 'I'
//     is marked and dropped; when that 'I' exists, the 'D' and the 'I' are
//     marked and dropped too (a row inserted and deleted since the last
//     pass) and the walk goes on with the entries older than the 'I'.
//  2. An 'I' whose next older entry is a 'D' (a row deleted and inserted
//     again) becomes a 'U' that also stands for the 'D''s rows; the 'D' is
//     dropped unmarked.
//  3. At a 'U': every older 'U' or 'D' up to the next older 'I' is marked
//     and dropped; when that 'I' exists, the 'U' is marked and dropped and
//     the 'I' stays (the inserted row is read with its latest contents).
//  4. Of entries still left for one key (a log the triggers cannot write,
//     such as two inserts), the newest stays and the others are marked and
//     dropped.
// Returns the number of entries left.
int collapseLog(std::vector<LogEntry>* entries, std::vector<int64_t>* marked);

#endif  // KQ5_ADMIN_INCREMENTAL_PASS_H_
