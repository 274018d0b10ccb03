#include "common/cli_trace.h"

#include <atomic>

namespace {
std::atomic<bool> g_trace{false};
}  // namespace

void setCliTrace(bool on) { g_trace.store(on, std::memory_order_relaxed); }
bool cliTrace() { return g_trace.load(std::memory_order_relaxed); }
