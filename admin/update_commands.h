// The commands that keep an existing index current, and its cache active:
//   UPDATE INDEX id             (updateIndex, code 5)  rebuilds the engine
//                               index and the cache from the table; an
//                               incremental index's log is emptied of what
//                               the rebuild took in
//   UPDATE INDEX id INCREMENTAL (updateIndex)          applies the log
//                               (incremental_pass.h)
//   UPDATE INDEX id REORG       (reorgIndex, 11)       packs the cache and
//                               merges the engine index (reorganisation.h)
//   UPDATE INDEX id RESET       (resetIndex, 12)       clears the state flags
//                               an interrupted run left in the super block
//   ACTIVATE INDEX id           (activateIndex, 8)     builds the cache of
//                               an inactive index with the document numbers
//                               the React table keeps
//   DEACTIVATE INDEX id         (releaseOptimize, 9)   releases the cache
// INCREMENTAL and REORG run only while no state flag kStateReorg,
// kStateIncremental or kStateChanging is set (else messages 68, 73-75 and
// 7821, and nothing changes), and only on an incremental index (else 76, 7600
// and 7820); a refused run fails. Each handler returns 1 on success, 0 on
// failure, and opens and closes its own connection.
#ifndef KQ5_ADMIN_UPDATE_COMMANDS_H_
#define KQ5_ADMIN_UPDATE_COMMANDS_H_

#include "common/msg/message_names.h"

int updateIndex();
int reorgIndex();
int resetIndex();
int activateIndex();
int releaseOptimize();

#endif  // KQ5_ADMIN_UPDATE_COMMANDS_H_
