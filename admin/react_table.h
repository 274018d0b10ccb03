// The React table of an index (KQ5QV.<id>_REACT, log_tables.h): which key
// belongs to which inode, kept for a later activation of an inactive
// index. The cache load asks whether it exists, to load a rebuilt cache in
// its inode order, and afterwards sets the key of every row whose base row
// is gone to NULL.
#ifndef KQ5_ADMIN_REACT_TABLE_H_
#define KQ5_ADMIN_REACT_TABLE_H_

#include <string>

#include "common/cli_calls.h"

// Mode of CheckReactTable.
inline constexpr int kReactExists = 1;
inline constexpr int kReactDropDeleted = 2;

// The React table's name of commandOptions.index_id.
std::string ReactName();

// Mode 1: 1 when the React table of commandOptions.index_id exists, else
// 0. Mode 2: sets the key of every React row whose base row is gone to
// NULL; 0.
int CheckReactTable(CliContext* ctx, int mode);

#endif  // KQ5_ADMIN_REACT_TABLE_H_
