/*
 * Keeps the commands and their help texts in two lists, filled by registrar objects, and
 * dispatches a command line to the matching function. RunDriver stores the program name for Usage,
 * deals with the help forms first, then looks the command up and returns its function's result.
 * Requested help ends in status 0; a missing or unknown command gives 2.
 */
#include "dev/driver/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace devdrv {

namespace {
std::vector<Command>& Registry() {
  // Built on first call, so registrars in other source files can add to it whatever the order of
  // static initialisation.
  static std::vector<Command> commands;
  return commands;
}

struct Help {
  const char* name;
  const char* text;
};
std::vector<Help>& HelpTexts() {
  static std::vector<Help> texts;
  return texts;
}

const char* g_program = "driver";

// With duplicate names the first registration wins. The pointer goes stale when a later
// registration makes the vector grow.
const Command* Find(const char* name) {
  for (const Command& c : Registry()) {
    if (std::strcmp(c.name, name) == 0) return &c;
  }
  return nullptr;
}

bool IsHelpOption(const char* arg) { return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0; }

// The commands, one line each, sorted by name.
int ListCommands(const char* program, int status) {
  std::vector<const Command*> sorted;
  for (const Command& c : Registry()) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return std::strcmp(a->name, b->name) < 0; });
  std::printf("usage: %s COMMAND [ARGS]   (%s help COMMAND or %s COMMAND -h: its options;"
              " %s -h: this list)\n",
              program, program, program, program);
  for (const Command* c : sorted) std::printf("  %s %s\n", c->name, c->usage);
  return status;
}

// One command's usage and what its options mean.
int HelpOf(const char* program, const char* name) {
  const Command* c = Find(name);
  if (c == nullptr) {
    std::fprintf(stderr, "%s: unknown command %s (try %s help)\n", program, name, program);
    return 2;
  }
  std::printf("usage: %s %s %s\n", program, c->name, c->usage);
  // A command may have several help texts, printed in registration order, or none.
  for (const Help& h : HelpTexts()) {
    if (std::strcmp(h.name, name) == 0) std::printf("%s", h.text);
  }
  return 0;
}
}  // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn fn) {
  Registry().push_back(Command{name, usage, fn});
}

HelpRegistrar::HelpRegistrar(const char* name, const char* text) { HelpTexts().push_back(Help{name, text}); }

const std::vector<Command>& Commands() { return Registry(); }

int Usage(const char* name) {
  if (const Command* c = Find(name)) {
    std::fprintf(stderr, "usage: %s %s %s   (%s help %s: the options)\n", g_program, c->name, c->usage, g_program,
                 c->name);
    return 2;
  }
  std::fprintf(stderr, "%s: unknown command %s\n", g_program, name);
  return 2;
}

bool ParseInt(const std::string& s, long* out) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose: 0x10 gives 16, 010 gives 8, 10 gives 10.
  long v = std::strtol(s.c_str(), &end, 0);
  // Overflow sets errno, and trailing text as in 12x stops end early; *out is then left unchanged.
  if (errno != 0 || end == nullptr || *end != '\0') return false;
  *out = v;
  return true;
}

int RunDriver(const char* program, int argc, char** argv) {
  g_program = program;
  if (argc < 2) return ListCommands(program, 2);
  if (IsHelpOption(argv[1])) return ListCommands(program, 0);
  // With more arguments after it, -h is passed on to the command like any other argument.
  if (argc == 3 && IsHelpOption(argv[2]) && Find(argv[1]) != nullptr) return HelpOf(program, argv[1]);
  if (std::strcmp(argv[1], "help") == 0) {
    if (argc == 2) return ListCommands(program, 0);
    return HelpOf(program, argv[2]);
  }
  if (const Command* c = Find(argv[1])) {
    // Drops the program and command names, so args[0] is the command's first own argument.
    Args args(argv + 2, argv + argc);
    return c->fn(args);
  }
  std::fprintf(stderr, "%s: unknown command %s (try %s help)\n", program, argv[1], program);
  return 2;
}

}  // namespace devdrv
