// The cache load and document feed of an index build: IndexDB reads every
// row of the indexed table once, in blocks (the statements:
// load_statements.h), hands each row's text to the engine as the document
// whose number is the row's inode number, and the numeric columns as its
// item values (row_feed.h), and stores the key and the cached columns of
// every row in the cache (shm_layout.h, the cache loader:
// common/cache_loader.h). Before the rows are read it sizes and creates
// the cache; after the last block it records in the React table
// (react_table.h) which key belongs to which inode, unless the index has
// FASTRECOVERY.
//
// Settings: KQ5QV_ROWS_TO_FETCH, the rows per block (1 to 100, its value
// taken as a 16-bit number; 0, above 100 or unset: 100); the memory budget
// of the cache: memory_budget.h.
//
// Messages (layout 3 unless noted): 6101 reading the table's description,
// 6102 (layout 2) loading the table, 6103 load complete; 7103 the segments
// cannot be created (code 1 errno), 7104 (layout 2) they cannot be
// initialised, 7105 the table has no rows at the load, 7218 the marker file
// cannot be created, 7115 the numeric statement's rows differ from the load
// statement's (the table changed during the load); those of the row feed
// and of the cache loader.
#ifndef KQ5_ADMIN_CACHE_LOAD_H_
#define KQ5_ADMIN_CACHE_LOAD_H_

#include <cstdint>
#include <string>

#include "admin/index_build.h"
#include "admin/load_statements.h"
#include "common/cache_loader.h"
#include "common/msg/message_names.h"

// The rows per block for a KQ5QV_ROWS_TO_FETCH value (none: unset).
uint16_t rowsPerFetch(const char* value);

// The cache a build made in place, where no cache was: withdrawn when this
// goes unless the build kept it (the keeper lets its segments go, and its
// marker file and the publication file the build made are removed), so
// that a build that fails at any step after the segments were made leaves
// no cache behind.
class NewCache {
 public:
  NewCache() = default;
  ~NewCache() { withdraw(); }
  NewCache(const NewCache&) = delete;
  NewCache& operator=(const NewCache&) = delete;

  // The segments of marker_path exist from here on; made_publication: the
  // publication file that the build made (none: it existed before).
  void made(const char* marker_path, const char* made_publication);
  // The build completed: the cache stays.
  void keep();
  // Withdraws the cache now (nothing when none was made or it was kept).
  void withdraw();

 private:
  std::string marker_;
  std::string publication_;
};

// The cache load (see above): 1, or 0 after its messages. In mode 1 the
// targets' engine creations are open; in mode 0 they are not used. In mode 1
// the new cache carries state flag kStateChanging alone from its creation on:
// it matches neither the old index nor the new one until the engine has
// committed and the React table (and the log of an incremental index) are
// committed, which the caller then marks with markCacheBuilt. A cache
// made in place is handed to `made` as soon as its segments exist; the
// caller keeps it once the whole build has succeeded.
int IndexDB(CliContext* ctx, LoadBuffers* load, IndexTarget* text, IndexTarget* item, int16_t mode,
            NewCache* made);

// Clears flag kStateChanging of the cache of marker_path: false when the
// cache cannot be opened for writing.
bool markCacheBuilt(const char* marker_path);

#endif  // KQ5_ADMIN_CACHE_LOAD_H_
