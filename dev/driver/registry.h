// The command registry shared by the developer's drivers (vktdrv, kq5drv).
// Each cmd_*.cc file registers its subcommands at static-initialisation
// time; the driver's main() hands argv to RunDriver, which dispatches on the
// first argument.
#ifndef VKT_DEV_DRIVER_REGISTRY_H_
#define VKT_DEV_DRIVER_REGISTRY_H_

#include <string>
#include <vector>

namespace devdrv {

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

// Runs the command named by argv[1] ("help" or nothing lists them all);
// `program` names the driver in usage lines.
int RunDriver(const char* program, int argc, char** argv);

}  // namespace devdrv

#define DEVDRV_CONCAT2(a, b) a##b
#define DEVDRV_CONCAT(a, b) DEVDRV_CONCAT2(a, b)
#define DEVDRV_COMMAND(name, usage, fn) \
  static ::devdrv::Registrar DEVDRV_CONCAT(devdrv_reg_, __LINE__)(name, usage, fn)

#endif  // VKT_DEV_DRIVER_REGISTRY_H_
