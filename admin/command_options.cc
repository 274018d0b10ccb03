/*
 * Prepares and releases the buffers behind the single options record. allocGlobals first empties
 * the record, then obtains the buffers and sets the defaults; freeGlobals frees whatever pointers
 * are set, clears the record and turns tracing off. Both rely on unused pointers being null.
 */
#include "admin/command_options.h"

#include <cstdlib>
#include <cstring>

#include "admin/admin_messages.h"
#include "common/cli_trace.h"
#include "common/qtsfpmsg.h"
#include "common/shm_layout.h"

CommandOptions commandOptions;

namespace {

// One zero-filled buffer of cap + 1 bytes into *slot; false (7101 printed)
// when it cannot be obtained.
bool Obtain(char** slot, size_t cap) {
  *slot = static_cast<char*>(std::calloc(cap + 1, 1));
  if (*slot != nullptr) return true;
  printMsg(kMsgNoMemory, kMsgNewlineBoth, nullptr);
  return false;
}

}  // namespace

int allocGlobals() {
  // Obtain overwrites its slot without freeing it, so buffers from an earlier call must go first.
  freeGlobals();
  CommandOptions& o = commandOptions;
  if (!Obtain(&o.temp_dir, kIndexDirMax) || !Obtain(&o.qualified_table, kQualifiedTableWritten) ||
      !Obtain(&o.database, kDatabaseMax) || !Obtain(&o.text_column, kColumnNameMax) ||
      !Obtain(&o.order_by, kOrderByMax) || !Obtain(&o.columns[0], kCacheColumnMax) ||
      !Obtain(&o.lmtflags, kLmtflagsSize - 1)) {
    // Buffers obtained before the failure stay in the record until freeGlobals runs.
    return 0;
  }
  SetFastRecovery(o.lmtflags, false);
  SetIncremental(o.lmtflags, false);
  o.column_count = 1;
  o.commit_count = -1;
  o.user = nullptr;
  o.password = nullptr;
  return 1;
}

void freeGlobals() {
  CommandOptions& o = commandOptions;
  // The password leaves no copy in freed memory.
  if (o.password != nullptr) std::memset(o.password, 0, std::strlen(o.password));
  char* singles[] = {o.database, o.user,     o.password, o.tablespace,
                     o.qualified_table, o.text_column, o.order_by, o.temp_dir, o.lmtflags};
  for (char* p : singles) std::free(p);
  for (char* p : o.columns) std::free(p);
  for (char* p : o.numeric_columns) std::free(p);
  for (char* p : o.tags) std::free(p);
  // With every pointer null again, a second call frees nothing twice.
  std::memset(&o, 0, sizeof(o));
  setCliTrace(false);
}

int NumericColumnCount() {
  const CommandOptions& o = commandOptions;
  // The bound is tested first, so a full list never reads past its last entry.
  int n = 0;
  while (n < kMaxNumericColumns && o.numeric_columns[n] != nullptr && o.numeric_columns[n][0] != '\0') ++n;
  return n;
}
