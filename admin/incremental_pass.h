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
//    the engine has committed the pass: then it becomes 2, else (an engine
//    call or the final commit failed, or the process ended) it goes back
//    to 0, so that the next pass applies it again;
//  - a deleted row leaves the cache only once the engine has committed its
//    deletion, so that a pass applying it again still finds its inode;
//  - an 'I' entry whose key already has an inode (an insert applied to the
//    cache by a pass whose engine commit failed) updates that inode, and a
//    'U' entry whose key has none (its row is missing from the cache) is
//    inserted;
//  - at the end of every pass all rows with STATUS 2 are deleted (with
//    COMMITCOUNT n, one by one with a commit after every n) and rows with
//    STATUS 1 go back to 0.
#ifndef KQ5_ADMIN_INCREMENTAL_PASS_H_
#define KQ5_ADMIN_INCREMENTAL_PASS_H_

#include <cstdint>
#include <string>
#include <vector>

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
  std::string key;        // the log's key as text, trimmed, quotes doubled
  char operation;         // 'I', 'U' or 'D'
  std::string timestamp;  // TS of the newest row it stands for
  std::vector<int64_t> seqs;  // SEQ of every log row it stands for
};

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
