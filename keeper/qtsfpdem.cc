// qtsfpdem: the console keeper.
//
//   qtsfpdem START                 run the keeper until a STOP request
//   qtsfpdem STOP                  ask the running keeper to end
//   qtsfpdem POST segment action   post one ATTACH or DETACH request
//
// The words are upper-cased before use. Messages come by number from the
// message file. SIGINT and SIGTERM are only recorded by their handler; the
// keeper sees them within one slice of its wait and then stops as on a
// signal (message 263, exit status 0) in normal context. SIGILL and SIGSEGV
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
#include "common/qtsfpmsg.h"
#include "keeper/keeper_core.h"

namespace {

constexpr int kMsgSlotState = 249;
constexpr int kMsgKeeperFailed = 250;
constexpr int kMsgUsage = 251;
constexpr int kMsgUsageMore = 253;
constexpr int kMsgAlreadyRunning = 255;
constexpr int kMsgEventFailed = 256;
constexpr int kMsgSlotMemory = 257;
constexpr int kMsgStopOnSignal = 263;

volatile sig_atomic_t g_signal = 0;
// Message 263, read at start for the handler of SIGILL and SIGSEGV.
char g_fatal_text[1100] = "QTS0263I ";
size_t g_fatal_length = 9;

const int kRecordedSignals[] = {SIGINT, SIGTERM};
const int kFatalSignals[] = {SIGILL, SIGSEGV};

void RecordSignal(int sig) { g_signal = sig; }

void FatalSignal(int) {
  ssize_t w = ::write(STDOUT_FILENO, g_fatal_text, g_fatal_length);
  w = ::write(STDOUT_FILENO, "\n", 1);
  (void)w;
  ::_exit(0);
}

void SetHandler(int sig, void (*fn)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait ends when a signal comes
  ::sigaction(sig, &sa, nullptr);
}

void InstallHandlers() {
  for (int sig : kRecordedSignals) SetHandler(sig, RecordSignal);
  for (int sig : kFatalSignals) SetHandler(sig, FatalSignal);
  ::signal(SIGXFSZ, SIG_IGN);
}

void ResetHandlers() {
  for (int sig : kRecordedSignals) SetHandler(sig, SIG_DFL);
  for (int sig : kFatalSignals) SetHandler(sig, SIG_DFL);
}

void LoadFatalText() {
  if (std::getenv("KQ5QVPATH") == nullptr) return;
  char path[kMsgPathSize];
  if (getMsgFilePath(path, sizeof path, kMsgFileName) != 0) return;
  std::string text;
  if (getMsgText(kMsgStopOnSignal, false, {}, path, &text) != kMsgFound) return;
  g_fatal_length = text.size() < sizeof g_fatal_text ? text.size() : sizeof g_fatal_text - 1;
  std::memcpy(g_fatal_text, text.data(), g_fatal_length);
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
      case KeeperEvent::kUnmapFailed:
        MessageCode(kMsgKeeperFailed, n.error);
        NameSegment(n.name);
        break;
      case KeeperEvent::kEventFailed:
        MessageCode(kMsgEventFailed, n.error);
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
// the event; default handlers; status 0.
[[noreturn]] void StopAsOnSignal() {
  Message(kMsgStopOnSignal);
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) == 0) {
    if (requestMutexSem(mutex, requestClaimBoundMs()) == 0) releaseMutexSem(mutex);
    closeSem(mutex);
  }
  SemHandle event = nullptr;
  if (openEventSem(&event, kKeeperEventName) == 0) closeSem(event);
  ResetHandlers();
  std::fflush(stdout);
  std::exit(0);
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
      return 1;
    case keeper::KeeperEnd::kAsOnSignal:
      break;
  }
  StopAsOnSignal();
}

// Writes "STOP" into the request record, under the keeper mutex, and wakes
// the keeper.
int Stop() {
  SemHandle event = nullptr;
  if (openEventSem(&event, kKeeperEventName) != 0) {
    Message(kMsgNoKeeper);
    return 1;
  }
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0) {
    closeSem(event);
    Message(kMsgNoKeeper);
    return 1;
  }
  RequestArea area;
  int rc = getRequestArea(&area);
  if (rc == 0) {
    rc = claimRequestRecord(mutex, area, requestClaimBoundMs());
    if (rc == 0) {
      std::memset(area.record->command, 0, sizeof area.record->command);
      std::memcpy(area.record->command, kRequestStop, std::strlen(kRequestStop));
      rc = freeRequestArea(&area);
      if (rc == 0 && postEventSem(event) != 0) rc = lastSemError();
      releaseMutexSem(mutex);
    } else {
      freeRequestArea(&area);
    }
  }
  closeSem(mutex);
  closeSem(event);
  if (rc != 0) {
    MessageCode(kMsgKeeperFailed, rc);
    StopAsOnSignal();
  }
  return 0;
}

void UpperCase(std::string* s) {
  for (char& c : *s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

int Dispatch(const std::vector<std::string>& args) {
  if (args.size() == 1 && args[0] == "START") return Start();
  if (args.size() == 1 && args[0] == "STOP") return Stop();
  if (args.size() == 3 && args[0] == "POST") {
    const int rc = postKeeperRequest(args[1].c_str(), args[2].c_str());
    if (rc != 0) std::printf("  (request %s of segment %s not posted)\n", args[2].c_str(), args[1].c_str());
    return rc;
  }
  Message(kMsgUsage);
  Message(kMsgUsageMore);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  InstallHandlers();
  CheckMessageFile();
  LoadFatalText();
  std::vector<std::string> args(argv + 1, argv + argc);
  for (std::string& a : args) UpperCase(&a);
  int status = 1;
  try {
    status = Dispatch(args);
  } catch (...) {
    StopAsOnSignal();
  }
  std::fflush(stdout);
  if (g_signal != 0) StopAsOnSignal();
  return status;
}
