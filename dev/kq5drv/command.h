// kq5drv: the developer's driver over the programs' common layer and the
// platform layers.
// Each cmd_*.cc file registers its subcommands with KQ5DRV_COMMAND; main.cc
// dispatches on the first argument through the shared driver registry.
#ifndef KQ5_DEV_KQ5DRV_COMMAND_H_
#define KQ5_DEV_KQ5DRV_COMMAND_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dev/driver/registry.h"

namespace kq5drv {

using devdrv::Args;
using devdrv::Command;
using devdrv::CommandFn;
using devdrv::Commands;
using devdrv::ParseInt;
using devdrv::Usage;

// A 32-bit unsigned argument (decimal or 0x hex); false when malformed.
bool ParseU32(const std::string& s, uint32_t* out);

// Takes a leading -t (the trace) off the arguments; true when it was there.
bool TakeTraceOption(Args* args);

}  // namespace kq5drv

#define KQ5DRV_COMMAND(name, usage, fn) DEVDRV_COMMAND(name, usage, fn)

#endif  // KQ5_DEV_KQ5DRV_COMMAND_H_
