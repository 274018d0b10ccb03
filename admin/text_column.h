// ENABLE TEXT COLUMN and DISABLE TEXT COLUMN.
//
// ENABLE TEXT COLUMN (createIndex, command code 6) makes a text column of a
// table searchable under a new index identifier: it checks the request
// against the database (the table, every named column, a unique key for
// INCREMENTAL, texts the driver returns whole) before anything is built,
// makes sure that a keeper runs (starting the keeper
// service when none does), has the index and the cache built
// (index_build.h), records the index in the catalogue (FPCOLUMN, FPMEMORY,
// FPTAGS, FPNUMBER, every value bound as a parameter) and commits those
// rows together with the React table; with INCREMENTAL it then sets up the
// log table and the triggers. A set-up that fails is reported and leaves an
// index that works without incremental update: LMTFLAGS position 1 'N' in
// the catalogue as in the cache; the command then says so (7600, 7820) and
// fails, as it did not do all it was asked.
//
// DISABLE TEXT COLUMN (dropIndex, command code 7) drops the React table and
// the incremental objects, withdraws the cache and removes the index files
// of an active index (marker file present; an inactive index keeps its
// files), and deletes the catalogue rows (the identifier bound as a
// parameter; the other tables follow by their cascades).
#ifndef KQ5_ADMIN_TEXT_COLUMN_H_
#define KQ5_ADMIN_TEXT_COLUMN_H_

#include <cstdint>

#include "common/msg/message_names.h"

// How ensureServiceRunning waits for a started service: a status query
// every kServicePollMs while it starts, for at most kServiceStartLimitMs.
inline constexpr uint32_t kServicePollMs = 100;
inline constexpr uint32_t kServiceStartLimitMs = 30000;

// The command handlers: createIndex 1 (the result of the disconnect) on
// success, 0 on failure; dropIndex non-zero on success, 0 on failure.
int createIndex();
int dropIndex();

// 0 when a keeper runs, or the keeper service was started and reached the
// running state; -1 when it ended in another state or did not leave the
// start-pending state within the limit; otherwise the error of the service
// manager call that failed (1060: no service installed).
int ensureServiceRunning();

#endif  // KQ5_ADMIN_TEXT_COLUMN_H_
