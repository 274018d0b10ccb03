// Statements of the migration steps (common/cli_statement.h), and the
// reset of a statement's cursor, bindings and parameters when a step ends
// on any way out (a step raises its errors), so that no binding outlives
// the buffers it names.
#ifndef KQ5_TOOLS_QVUPD720_MIG_STATEMENT_H_
#define KQ5_TOOLS_QVUPD720_MIG_STATEMENT_H_

#include "common/cli_statement.h"

// The module the migration's statements are checked as.
inline constexpr const char* kMigModule = "qvupd720";

// Resets a statement when the scope ends.
class StatementReset {
 public:
  explicit StatementReset(CliStatement& statement) : statement_(statement) {}
  ~StatementReset() { statement_.Reset(); }
  StatementReset(const StatementReset&) = delete;
  StatementReset& operator=(const StatementReset&) = delete;

 private:
  CliStatement& statement_;
};

#endif  // KQ5_TOOLS_QVUPD720_MIG_STATEMENT_H_
