// qtsfpdem: the console keeper.
//
//   qtsfpdem START                 run the keeper until a STOP request
//   qtsfpdem STOP                  ask the running keeper to end
//   qtsfpdem POST segment action   post one ATTACH or DETACH request
//   qtsfpdem -h | --help           the usage (messages 251 and 253)
//
// The words are upper-cased before use. Messages come by number from the
// message file. An ATTACH of a segment that cannot be opened is reported
// (250 with the error and the name) and the keeper goes on. An object
// directory that cannot be used ends START at once (265 with the reason,
// status 1). SIGINT and SIGTERM are only recorded by their handler; the
// keeper sees them within one slice of its waits, a poster within one slice
// of its own, and the program then stops as on a signal (message 263) in
// normal context: status 0 for a keeper that served until then, the post's
// failure for a POST that the signal cut short. A keeper that a failure
// stops ends with 1. STOP returns once the keeper has ended: 0, or 250 and
// 1 when it did not end within the poster's bound. SIGILL and SIGSEGV
// cannot return to the faulting code: their handler writes message 263
// (read at start) with write(2) and ends the process with status 0.
#include <signal.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/keeper_request.h"
#include "common/msg/message_names.h"
#include "common/qtsfpmsg.h"
#include "keeper/keeper_core.h"

namespace {

volatile sig_atomic_t g_signal = 0;
// Message 263, read at start for the handler of SIGILL and SIGSEGV.
keeper::FatalText g_fatal_text;

const int kRecordedSignals[] = {SIGINT, SIGTERM};
const int kFatalSignals[] = {SIGILL, SIGSEGV};

void RecordSignal(int sig) { g_signal = sig; }

void FatalSignal(int) {
  g_fatal_text.Write(STDOUT_FILENO, nullptr);
  ::_exit(0);
}

void InstallHandlers() {
  for (int sig : kRecordedSignals) keeper::SetSignalHandler(sig, RecordSignal);
  for (int sig : kFatalSignals) keeper::SetSignalHandler(sig, FatalSignal);
  ::signal(SIGXFSZ, SIG_IGN);
}

void ResetHandlers() {
  for (int sig : kRecordedSignals) keeper::SetSignalHandler(sig, SIG_DFL);
  for (int sig : kFatalSignals) keeper::SetSignalHandler(sig, SIG_DFL);
}

// Whether the message file can be read; without it the first message
// prints why (the start-up errors) and the later ones print nothing, so
// those errors appear once.
bool g_message_file = true;
bool g_message_file_told = false;

void CheckMessageFile() {
  char path[kMsgPathSize];
  std::string text;
  g_message_file = std::getenv("KQ5QVPATH") != nullptr && getMsgFilePath(path, sizeof path, kMsgFileName) == 0 &&
                   getMsgText(kMsgUsage, false, {}, path, &text) == kMsgFound;
}

void Message(int number, const char* arg = nullptr) {
  if (!g_message_file) {
    if (g_message_file_told) return;
    g_message_file_told = true;
  }
  printApiMsg(number, arg, static_cast<const char*>(nullptr));
}

// Names the segment of a request the keeper could not serve, after the
// message that says why.
void NameSegment(const char* name) {
  if (name != nullptr && name[0] != '\0') std::printf("  (segment %s)\n", name);
}

void MessageCode(int number, int code) {
  std::string text = std::to_string(code);
  Message(number, text.c_str());
}

// Message 250: the error of a failed step and the object it acted on.
void MessageFailed(int error, const char* object) {
  std::string text = std::to_string(error);
  printApiMsg(kMsgKeeperFailed, text.c_str(), object, static_cast<const char*>(nullptr));
}

// The console keeper's words for the core's events.
class ConsoleReporter : public keeper::KeeperReporter {
 public:
  void Note(const keeper::KeeperNote& n) override {
    using keeper::KeeperEvent;
    switch (n.event) {
      case KeeperEvent::kAlreadyRunning:
        Message(kMsgAlreadyRunning);
        break;
      case KeeperEvent::kStarted:
        std::printf("\nThis is the Shared-Memory-Demon for the KQ5 Lumisift\n");
        std::printf("Don't kill this process, otherwise KQ5 Lumisift may not work properly\n");
        std::printf("Use 'qtsfpdem.exe stop' to shut me down savely\n");
        break;
      case KeeperEvent::kFailure:
      case KeeperEvent::kAttachFailed:
      case KeeperEvent::kUnmapFailed:
        MessageFailed(n.error, n.name);
        break;
      case KeeperEvent::kEventFailed:
        MessageCode(kMsgEventFailed, n.error);
        break;
      case KeeperEvent::kDirectoryRefused:
        printApiMsg(kMsgDirectoryRefused, n.name, n.reason, static_cast<const char*>(nullptr));
        break;
      case KeeperEvent::kAllocFailed:
        Message(kMsgSlotMemory, n.step == keeper::KeeperStep::kAllocSlots ? "271" : "410");
        break;
      case KeeperEvent::kSlotFull:
        Message(kMsgSlotState, "374");
        NameSegment(n.name);
        break;
      case KeeperEvent::kDetachNotFound:
        Message(kMsgSlotState, "461");
        NameSegment(n.name);
        break;
      default:
        break;
    }
    std::fflush(stdout);
  }
};

// Stopping as on a signal, in normal context: message 263; take and let go
// the keeper mutex when it exists (waiting a bounded time), open and close
// the event; default handlers; the status given.
[[noreturn]] void StopAsOnSignal(int status) {
  Message(kMsgStopOnSignal);
  keeper::PassKeeperObjects();
  ResetHandlers();
  std::fflush(stdout);
  std::exit(status);
}

int Start() {
  ConsoleReporter reporter;
  keeper::KeeperOptions options;
  options.console = true;
  switch (keeper::RunKeeper(options, &reporter, keeper::NamedSegmentOpener(), &g_signal)) {
    case keeper::KeeperEnd::kStopped:
      return 0;
    case keeper::KeeperEnd::kAlreadyRunning:
    case keeper::KeeperEnd::kEventFailed:
    case keeper::KeeperEnd::kRefused:
      return 1;
    case keeper::KeeperEnd::kAsOnSignal:
      break;
  }
  // A signal ends a keeper that served until then; a failure did not let
  // it serve on.
  StopAsOnSignal(g_signal != 0 ? 0 : 1);
}

// Asks the running keeper to end and waits until it has: 0. 259 and status 1
// when none runs; a failed step is message 250 and a stop as on a signal
// with status 1; a keeper that took the request but did not end within the
// poster's bound is 250 with 258 and status 1.
int Stop() {
  int error = 0;
  switch (keeper::WriteStopRequest(&error)) {
    case keeper::StopWrite::kWritten:
      if (keeper::AwaitKeeperEnd(requestTakeBoundMs())) return 0;
      MessageFailed(named::kErrWaitTimeout, kKeeperMutexName);
      return 1;
    case keeper::StopWrite::kNoKeeper:
      Message(kMsgNoKeeper);
      return 1;
    case keeper::StopWrite::kFailed:
      break;
  }
  MessageFailed(error, kKeeperAreaName);
  StopAsOnSignal(1);
}

void UpperCase(std::string* s) {
  for (char& c : *s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

// The usage (messages 251 and 253); a help that asked for it ends with 0
// when the message file gave it.
int Usage(bool asked) {
  Message(kMsgUsage);
  Message(kMsgUsageMore);
  return asked && g_message_file ? 0 : 1;
}

int Dispatch(const std::vector<std::string>& args) {
  if (args.size() == 1 && (args[0] == "-H" || args[0] == "--HELP")) return Usage(true);
  if (args.size() == 1 && args[0] == "START") return Start();
  if (args.size() == 1 && args[0] == "STOP") return Stop();
  if (args.size() == 3 && args[0] == "POST") {
    // A signal ends the post's waits: a poster never outlives it.
    setPosterInterrupt(&g_signal);
    const int rc = postKeeperRequest(args[1].c_str(), args[2].c_str());
    if (rc != 0) std::printf("  (request %s of segment %s not posted)\n", args[2].c_str(), args[1].c_str());
    return rc;
  }
  return Usage(false);
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  InstallHandlers();
  CheckMessageFile();
  g_fatal_text.Load();
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::string& a : args) UpperCase(&a);
  int status = 1;
  try {
    status = Dispatch(args);
  } catch (...) {
    StopAsOnSignal(1);
  }
  std::fflush(stdout);
  if (g_signal != 0) StopAsOnSignal(status);
  return status;
}
