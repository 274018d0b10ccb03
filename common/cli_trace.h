// The program's trace switch (a command's TRACE), as the database helpers
// and the segment operations read it. Kept apart from the database helpers
// so that a module that prints by it needs nothing of the database layer.
#ifndef KQ5_COMMON_CLI_TRACE_H_
#define KQ5_COMMON_CLI_TRACE_H_

void setCliTrace(bool on);
bool cliTrace();

#endif  // KQ5_COMMON_CLI_TRACE_H_
