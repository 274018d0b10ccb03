#include "tools/qvclean/qtsfpcln.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "common/cli_calls.h"
#include "common/cli_statement.h"
#include "common/index_path.h"
#include "common/path.h"
#include "common/qtsfpmsg.h"

namespace {

constexpr const char* kModule = "qtsfpcln";
constexpr const char* kCatalogueQuery = "SELECT DIRECTORY, ID FROM KQ5QV.FPCOLUMN";
constexpr const char* kUsageLine = " QVCLEAN <DB-NAME> \n";
constexpr const char* kHelpLines =
    "  <DB-NAME>  : the data source whose indexes lose their cache marker files\n"
    "  -h, --help : this text\n";

constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;

// A bound value that is whole: not NULL and not cut by its buffer.
bool wholeValue(SQLLEN indicator, size_t size) {
  return indicator >= 0 && static_cast<size_t>(indicator) < size;
}

// Deletes the marker file when it exists; the result is not examined.
// unlink removes a link itself, never what it points to.
void deleteMarker(const char* marker) {
  struct stat st;
  if (::lstat(marker, &st) == 0) ::unlink(marker);
}

// Step 4: every row of the executed catalogue query. A fetch that gives
// anything but a row ends the loop, like the end of the rows. A row is
// also fetched with "success with information"; a row with a value its
// buffer cut names no marker and is passed over.
void cleanRows(CliStatement& catalogue, const char* directory, const SQLLEN* directory_length, const char* id,
               const SQLLEN* id_length) {
  for (;;) {
    if (!CliFetched(catalogue.Fetch())) break;
    if (!wholeValue(*directory_length, kClnDirectorySize) || !wholeValue(*id_length, kClnIdSize))
      continue;
    char marker[kClnDirectorySize + kClnIdSize + 4];
    if (clnMarkerPath(directory, id, marker, sizeof marker)) deleteMarker(marker);
  }
}

// Steps 3 and 4 on the context's statement handle: false when checkCliRc
// judged a result fatal.
bool cleanCatalogue(CliContext* ctx) {
  CliStatement catalogue(ctx->hstmt, kModule);
  if (!catalogue.Run(kCatalogueQuery, kClnLineExecute)) return false;
  char directory[kClnDirectorySize] = {0};
  char id[kClnIdSize] = {0};
  SQLLEN directory_length = 0;
  SQLLEN id_length = 0;
  if (!catalogue.Ok(catalogue.BindText(1, directory, sizeof directory, &directory_length), kClnLineBindDirectory) ||
      !catalogue.Ok(catalogue.BindText(2, id, sizeof id, &id_length), kClnLineBindId))
    return false;
  cleanRows(catalogue, directory, &directory_length, id, &id_length);
  // The buffers end here: the statement handle must not write into them
  // when cliDisconnect drops it.
  catalogue.FreeStmt(SQL_UNBIND);
  return true;
}

}  // namespace

bool clnMarkerPath(const char* directory, const char* id, char* marker, size_t cap) {
  if (marker == nullptr || cap == 0) return false;
  marker[0] = '\0';
  if (directory == nullptr || id == nullptr) return false;
  std::string text = std::string(directory) + id;
  size_t dir_length = std::strlen(directory);
  text = text.substr(0, text.find(' '));
  // A blank in the directory cuts the path inside it: what is left names
  // a file outside the index's directory, never its marker.
  if (text.size() <= dir_length) return false;
  if (text.find(kPathSep, dir_length) != std::string::npos) return false;
  return buildMarkerPath(text.c_str(), marker, cap);
}

namespace {

// Message 251 and the usage line; with `help` also what the argument and
// the options mean.
void printUsage(bool help) {
  printMsg(kClnMsgUsage, kMsgNewlineBefore, nullptr);
  std::printf("%s", kUsageLine);
  if (help) std::printf("%s", kHelpLines);
  std::fflush(stdout);
}

}  // namespace

int qvcleanMain(int argc, char** argv) {
  // The help connects to nothing: a data source is never named -h.
  if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
    printUsage(true);
    return kExitDone;
  }
  if (argc != 2 || std::strlen(argv[1]) > kClnDatabaseMax) {
    printUsage(false);
    return kExitFailed;
  }
  CliContext* ctx = cliConnect(argv[1], nullptr, nullptr);
  if (ctx == nullptr) {
    printMsg(kClnMsgNoConnection, kMsgNewlineBoth, nullptr);
    std::fflush(stdout);
    return kExitFailed;
  }
  // A fatal statement result ends the run without disconnecting.
  if (!cleanCatalogue(ctx)) {
    std::fflush(stdout);
    return kExitFailed;
  }
  int disconnected = cliDisconnect(ctx);
  printMsg(kClnMsgCompleted, kMsgNewlineBoth, nullptr);
  std::fflush(stdout);
  return disconnected == 1 ? kExitDone : kExitFailed;
}
