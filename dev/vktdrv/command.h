// vktdrv: the developer's driver over the engine's exports and internals.
// Each cmd_*.cc file registers its subcommands with VKTDRV_COMMAND; main.cc
// dispatches on the first argument through the shared driver registry.
#ifndef VKT_DEV_VKTDRV_COMMAND_H_
#define VKT_DEV_VKTDRV_COMMAND_H_

#include <cstdio>
#include <string>
#include <vector>

#include "dev/driver/registry.h"
#include "engine/base/stream.h"
#include "vkt4base.h"

namespace vktdrv {

using devdrv::Args;
using devdrv::Command;
using devdrv::CommandFn;
using devdrv::Commands;
using devdrv::ParseInt;
using devdrv::Usage;

// Prints "status R/E" and, when failed, the engine's message (kind 6).
void PrintStatus(const ApiStatus& st);

// Says on standard error what a failed status means for the command line:
// the path of an index that is not there (retcode 20), the range of the
// code-page kinds when the kind given lies outside it. The index and kind
// are those of the command line (arguments DIR NAME, KIND, --kind K).
void ExplainStatus(const ApiStatus& st);

// Opens a file the user names for reading through the engine's stream (a
// regular file or a piece directory, opened without blocking); when it
// cannot be, prints "vktdrv: cannot open PATH: REASON" and returns null.
EngineStream* OpenInput(const std::string& path);

}  // namespace vktdrv

#define VKTDRV_COMMAND(name, usage, fn) DEVDRV_COMMAND(name, usage, fn)

#endif  // VKT_DEV_VKTDRV_COMMAND_H_
