// The program's trace switch (a command's TRACE), as the programs, the
// database helpers and the segment operations read it: kq5qv sets it where
// the TRACE clause is parsed and clears it with the command's options. Kept
// apart from the database helpers so that a module that prints by it needs
// nothing of the database layer.
//
// Trace(fmt, ...) is the one-line trace point: it prints to standard output,
// as printf does, only when the switch is on, so that a step reads as its
// logic with one line per trace text instead of an if block around printf.
#ifndef KQ5_COMMON_CLI_TRACE_H_
#define KQ5_COMMON_CLI_TRACE_H_

void setCliTrace(bool on);
bool cliTrace();

#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void Trace(const char* format, ...);

#endif  // KQ5_COMMON_CLI_TRACE_H_
