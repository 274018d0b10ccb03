/*
 * Holds the engine's functions behind an atomic pointer, so that threads calling engineCalls see
 * either the old table or the new one, complete.
 */
#include "procedures/engine_calls.h"

#include <atomic>

namespace {

const EngineCalls kEngine = {VKTsearchIndex,          VKTsearchIndex_OpenResult,
                             VKTsearchIndex_GetResult, VKTsearchIndex_CloseResult,
                             VKTsearchIndex_ReleaseResult, VKTgetMessage};

std::atomic<const EngineCalls*> g_calls{&kEngine};

}  // namespace

const EngineCalls& engineCalls() { return *g_calls.load(std::memory_order_acquire); }

bool engineCallsAreOwn() { return g_calls.load(std::memory_order_acquire) == &kEngine; }

// Only the pointer is kept, so the table must outlive its use, including references engineCalls
// has already handed out.
void setEngineCallsForTest(const EngineCalls* calls) {
  g_calls.store(calls == nullptr ? &kEngine : calls, std::memory_order_release);
}
