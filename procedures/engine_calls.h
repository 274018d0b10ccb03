// The engine exports the search procedures call, reached through one table
// so that a unit test can put a double in their place for failures that a
// real index cannot be made to produce. The table is the engine's own
// functions unless a test swapped it; nothing else changes it.
#ifndef KQ5_PROCEDURES_ENGINE_CALLS_H_
#define KQ5_PROCEDURES_ENGINE_CALLS_H_

#include "vkt4base.h"

struct EngineCalls {
  decltype(&VKTsearchIndex) search;
  decltype(&VKTsearchIndex_OpenResult) open_result;
  decltype(&VKTsearchIndex_GetResult) get_result;
  decltype(&VKTsearchIndex_CloseResult) close_result;
  decltype(&VKTsearchIndex_ReleaseResult) release_result;
  decltype(&VKTgetMessage) get_message;
};

// The table in use.
const EngineCalls& engineCalls();

// Whether the table is the engine's own (a handle kept between calls is
// the engine's then).
bool engineCallsAreOwn();
// Test hook: the table to use from now on (null: the engine's again).
void setEngineCallsForTest(const EngineCalls* calls);

#endif  // KQ5_PROCEDURES_ENGINE_CALLS_H_
