#include "admin/program_main.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "admin/admin_messages.h"
#include "admin/catalog_tables.h"
#include "admin/command_language.h"
#include "admin/command_options.h"
#include "admin/status_commands.h"
#include "admin/text_column.h"
#include "admin/update_commands.h"
#include "common/index_path.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"

namespace {

// The environment variables read at start-up, and whether a value was
// too long for its field.
struct EnvField {
  const char* name;
  bool too_long;
};
EnvField envDatabase{"KQ5DBDFT", false};
EnvField envHomeDir{"KQ5QV_INSTOWNERHOMEDIR", false};
EnvField envInstallPath{"KQ5QVPATH", false};

struct CommandEntry {
  int code;
  CommandHandler handler;
};

// The handlers by command code. A code whose handler is null is reported
// as an unknown command.
const CommandEntry kCommands[] = {
    {kCmdEnableDatabase, enableDatabase},
    {kCmdDisableDatabase, disableDatabase},
    {kCmdGetStatus, getStatus},
    {kCmdGetIndexStatus, getIndexStatus},
    {kCmdUpdateIndex, updateIndex},
    {kCmdEnableTextColumn, createIndex},
    {kCmdDisableTextColumn, dropIndex},
    {kCmdActivateIndex, activateIndex},
    {kCmdDeactivateIndex, releaseOptimize},
    {kCmdHelp, showHelp},
    {kCmdReorgIndex, reorgIndex},
    {kCmdResetIndex, resetIndex},
};

// The help, after messages 1 and 2, in the order it is printed.
const int kHelpMessages[] = {3, 4, 22, 5, 6, 7, 8, 9, 18, 10, 11, 12, 20, 13, 14, 21, 15, 16, 17};

void copyEnv(EnvField* field, char* out, size_t cap) {
  field->too_long = false;
  const char* value = std::getenv(field->name);
  if (value == nullptr) return;
  size_t len = std::strlen(value);
  if (len > cap) {
    field->too_long = true;
    return;
  }
  std::memcpy(out, value, len + 1);
}

// -h and --help, the help options every program takes.
bool isHelpOption(const char* arg) { return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0; }

// The help and the exit status: a help that could not be printed (no
// message file) is a failed start-up.
int helpStatus() { return showHelp() != 0 ? kExitOk : kExitStartup; }

bool isPunctuation(char c) {
  return c == ',' || c == '(' || c == ')' || c == '[' || c == ']' || c == '\'';
}

int fail(int number, const char* token1, int status) {
  printMsgToken(number, kMsgNewlineBoth, token1);
  return status;
}

}  // namespace

// The start-up checks every command shares and the index directory and
// paths; 0 when all passed, else the exit status (message printed).
int checkStartUp() {
  CommandOptions& o = commandOptions;
  // Without the installation (KQ5QVPATH unset, empty or too long) neither
  // the messages nor the bind files can be found: no command runs. When
  // the message file cannot be found, the message printer says why.
  if (o.install_path[0] == '\0') return fail(kMsgEnvironment, envInstallPath.name, kExitStartup);
  if (o.database[0] == '\0') {
    if (envDatabase.too_long) return fail(kMsgEnvironment, envDatabase.name, kExitStartup);
    return fail(kMsgNoDatabase, nullptr, kExitStartup);
  }
  if (o.home_dir[0] == '\0') return fail(kMsgEnvironment, envHomeDir.name, kExitStartup);

  // The index directory, ending with the separator.
  bool dir_ok = o.index_dir[0] == '\0'
                    ? joinPath(o.index_dir, sizeof(o.index_dir), o.home_dir, kIndicesFolder)
                    : true;
  dir_ok = dir_ok && appendSeparator(o.index_dir, sizeof(o.index_dir));
  struct stat st;
  if (!dir_ok || stat(o.index_dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(kMsgNoIndexDir, o.index_dir, kExitStartup);
  }
  if (!buildIndexPath(o.index_dir, o.index_id, o.index_path, sizeof(o.index_path)) ||
      !buildMarkerPath(o.index_path, o.marker_path, sizeof(o.marker_path))) {
    return fail(kMsgNoIndexDir, o.index_dir, kExitStartup);
  }
  if (o.temp_dir[0] == '\0') std::memcpy(o.temp_dir, o.index_dir, std::strlen(o.index_dir) + 1);
  return 0;
}

CommandHandler commandHandler(int code) {
  for (const CommandEntry& e : kCommands) {
    if (e.code == code) return e.handler;
  }
  return nullptr;
}

void readEnvironment() {
  CommandOptions& o = commandOptions;
  copyEnv(&envDatabase, o.database, kDatabaseMax);
  copyEnv(&envHomeDir, o.home_dir, kHomeDirMax);
  copyEnv(&envInstallPath, o.install_path, kInstallPathMax);
}

int showHelp() {
  if (printMsg(1, kMsgNewlineBoth, nullptr) != 0) return 0;
  printMsg(2, kMsgNewlineBoth, nullptr);
  for (int number : kHelpMessages) printMsg(number, kMsgNewlineAfter, nullptr);
  return 1;
}

bool prepareCommandLine(int argc, char** argv, char* out, size_t cap, size_t* length) {
  size_t n = 0;
  auto put = [&](char c) {
    if (n + 1 < cap) out[n] = c;
    ++n;
  };
  for (int i = 1; i < argc; ++i) {
    for (const char* p = argv[i]; *p != '\0'; ++p) {
      if (isPunctuation(*p)) {
        put(' ');
        put(*p);
        put(' ');
      } else {
        put(*p);
      }
    }
    put(' ');
  }
  *length = n;
  if (cap == 0) return false;
  if (n + 1 > cap) {
    out[0] = '\0';
    return false;
  }
  out[n] = '\0';
  return true;
}

int programMain(int argc, char** argv) {
  if (argc < 2 || (argc == 2 && isHelpOption(argv[1]))) return helpStatus();
  if (allocGlobals() == 0) return kExitStartup;
  readEnvironment();

  // The joined line fits whenever the prepared one does, which is never
  // shorter.
  char prepared[kCommandLineSize];
  size_t length = 0;
  if (!prepareCommandLine(argc, argv, prepared, sizeof(prepared), &length)) {
    // Its text may hold a password: only its length is shown.
    std::string what = "command line of " + std::to_string(length) + " characters";
    printMsgToken(kMsgValueRefused, kMsgNewlineAfter, what.c_str());
    return fail(kMsgFailed, nullptr, kExitFailed);
  }
  setCommandInput(prepared, prepared + length);
  if (parseCommand() != kParseOk) return fail(kMsgFailed, nullptr, kExitFailed);

  CommandOptions& o = commandOptions;
  if (o.command_code == kCmdHelp) return helpStatus();
  int status = checkStartUp();
  if (status != 0) return status;

  CommandHandler handler = commandHandler(o.command_code);
  int ok = 0;
  if (handler == nullptr) {
    printMsgToken(kMsgUnknownCommand, kMsgNewlineBoth, nullptr, o.command_code);
  } else {
    ok = handler();
  }
  if (ok != 0) return fail(kMsgCompleted, nullptr, kExitOk);
  return fail(kMsgFailed, nullptr, kExitFailed);
}
