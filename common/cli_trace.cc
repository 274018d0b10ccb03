/*
 * Keeps a process-wide trace switch in a relaxed atomic, which orders no other memory between
 * threads, and prints formatted text while it is on.
 */
#include "common/cli_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> g_trace{false};
}  // namespace

void setCliTrace(bool on) { g_trace.store(on, std::memory_order_relaxed); }
bool cliTrace() { return g_trace.load(std::memory_order_relaxed); }

void Trace(const char* format, ...) {
  if (!cliTrace()) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}
