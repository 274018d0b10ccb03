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

// Registers what the options of a command mean (one "  OPTION  meaning"
// line each), shown by "help COMMAND".
struct HelpRegistrar {
  HelpRegistrar(const char* name, const char* text);
};

const std::vector<Command>& Commands();

// Prints a usage error for the command and returns 2.
int Usage(const char* name);
// Parses an integer argument (decimal or 0x hex); false when malformed.
bool ParseInt(const std::string& s, long* out);

// Runs the command named by argv[1]: "help" (or nothing) lists the
// commands sorted by name, one line each; "help COMMAND" prints the
// command's usage and what its options mean. `program` names the driver
// in usage lines.
int RunDriver(const char* program, int argc, char** argv);

}  // namespace devdrv

#define DEVDRV_CONCAT2(a, b) a##b
#define DEVDRV_CONCAT(a, b) DEVDRV_CONCAT2(a, b)
#define DEVDRV_COMMAND(name, usage, fn) \
  static ::devdrv::Registrar DEVDRV_CONCAT(devdrv_reg_, __LINE__)(name, usage, fn)
#define DEVDRV_HELP(name, text) \
  static ::devdrv::HelpRegistrar DEVDRV_CONCAT(devdrv_help_, __LINE__)(name, text)

#endif  // VKT_DEV_DRIVER_REGISTRY_H_
