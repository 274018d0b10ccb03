// The reorganisation of an incremental index's cache and engine index
// (UPDATE INDEX ... REORG, and inside an incremental update whenever a
// pass found no room): the values of all live rows are packed to the front
// of data area a, in inode order, and the engine merges the supplementary
// part of each sub-index into its main part. Inode numbers, inode_count and
// the inode area never change, so document numbers stay valid.
//
// The packing goes through a temporary file made exclusively in the index's
// temporary directory (prefix "QVTMP", removed as soon as it is open, so that
// nothing stays behind): every live row's bytes are written to it, data area
// a is overwritten with 0xFF (state flag kStateChanging from then on), the
// file is read back into area a from offset 0 and the inodes take their new
// places. While it runs the super block carries state flag kStateReorg. A
// failure before area a is overwritten leaves the cache as it was; one while
// it is read back leaves flags kStateReorg and kStateChanging set, since the
// values and the inodes no longer agree (the cache must be built again: RESET
// refuses with 7811). Flag kStateChanging goes as soon as the inodes have
// their new places, so a run ended in the engine merge leaves kStateReorg
// alone.
#ifndef KQ5_ADMIN_REORGANISATION_H_
#define KQ5_ADMIN_REORGANISATION_H_

#include "common/msg/message_names.h"
#include "common/cli_calls.h"
#include "common/shm_layout.h"

inline constexpr const char* kReorgTempPrefix = "QVTMP";

// Packs the live rows of an open cache into data area a through a
// temporary file in temp_dir. 0, -5 (no temporary file, a write or read
// failed, or the live rows do not fit area a), -7 (a row lies outside the
// mapped areas) or -10.
int PackCache(ShmSegmentSet* set, const char* temp_dir);

// The engine merge of the index: 0, -3, -4, or the engine's retcode.
int mergeEngineIndex(CliContext* ctx, const char* index_id);

// The reorganisation of the index: 0, -3, -4, -5, -7, -10, -11 or -13.
int reorganizeIndex(CliContext* ctx, const char* index_id);

#endif  // KQ5_ADMIN_REORGANISATION_H_
