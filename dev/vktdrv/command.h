// vktdrv: the developer's driver over the engine's exports and internals.
// Each cmd_*.cc file registers its subcommands with VKTDRV_COMMAND; main.cc
// dispatches on the first argument.
#ifndef VKT_DEV_VKTDRV_COMMAND_H_
#define VKT_DEV_VKTDRV_COMMAND_H_

#include <cstdio>
#include <string>
#include <vector>

#include "vkt4base.h"

namespace vktdrv {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Command {
  const char* name;
  const char* usage;
  CommandFn fn;
};

// Registers a command at static-initialisation time.
struct Registrar {
  Registrar(const char* name, const char* usage, CommandFn fn);
};

const std::vector<Command>& Commands();

// Prints "status R/E" and, when failed, the engine's message (kind 6).
void PrintStatus(const ApiStatus& st);
// Prints a usage error for the command and returns 2.
int Usage(const char* name);
// Parses an integer argument (decimal or 0x hex); false when malformed.
bool ParseInt(const std::string& s, long* out);

}  // namespace vktdrv

#define VKTDRV_CONCAT2(a, b) a##b
#define VKTDRV_CONCAT(a, b) VKTDRV_CONCAT2(a, b)
#define VKTDRV_COMMAND(name, usage, fn) \
  static ::vktdrv::Registrar VKTDRV_CONCAT(vktdrv_reg_, __LINE__)(name, usage, fn)

#endif  // VKT_DEV_VKTDRV_COMMAND_H_
