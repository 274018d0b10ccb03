// kq5drv: the developer's driver over the programs' common layer and the
// platform layers.
// Each cmd_*.cc file registers its subcommands with KQ5DRV_COMMAND; main.cc
// dispatches on the first argument.
#ifndef KQ5_DEV_KQ5DRV_COMMAND_H_
#define KQ5_DEV_KQ5DRV_COMMAND_H_

#include <cstdio>
#include <string>
#include <vector>

namespace kq5drv {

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

// Prints a usage error for the command and returns 2.
int Usage(const char* name);
// Parses an integer argument (decimal or 0x hex); false when malformed.
bool ParseInt(const std::string& s, long* out);

}  // namespace kq5drv

#define KQ5DRV_CONCAT2(a, b) a##b
#define KQ5DRV_CONCAT(a, b) KQ5DRV_CONCAT2(a, b)
#define KQ5DRV_COMMAND(name, usage, fn) \
  static ::kq5drv::Registrar KQ5DRV_CONCAT(kq5drv_reg_, __LINE__)(name, usage, fn)

#endif  // KQ5_DEV_KQ5DRV_COMMAND_H_
