// qtsfpsvc: the keeper as a service of the service manager, and its
// administration.
//
//   qtsfpsvc -i program   install the service (program: this program's full path)
//   qtsfpsvc -r           remove it
//   qtsfpsvc -s | -t      start it | stop it, and wait until it runs | has stopped
//   qtsfpsvc -q           print its status
//   qtsfpsvc -h, --help   print the usage
//   qtsfpsvc              run as the service (only the service manager does)
//
// Exit status 0 on success, -1 (255 in a shell) on failure. Administration
// prints its failures on standard error and its success lines on standard
// output. The running service reports through the event log (source
// "KQ5 Lumisift", the message table below) and reads its debug level from
// the registry at start: above 0 every request is reported, above 1 every
// resource step too.
//
// Signals of the running service: SIGINT is ignored; SIGTERM is recorded
// and the keeper, whose waits are timed slices, stops as on a signal in
// normal context (STOP_PENDING, message 263, the keeper objects passed, the
// default handlers, the error event, STOPPED with exit code -1). SIGILL,
// SIGSEGV, SIGABRT and SIGFPE cannot return: their handler writes the
// condition's text and message 263 (read at start) with write(2) and ends
// the process with -1; the service manager then reads the service as
// stopped with 1067.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/keeper_request.h"
#include "common/msg/message_names.h"
#include "common/qtsfpmsg.h"
#include "common/text_format.h"
#include "keeper/keeper_core.h"
#include "platform/service/errors.h"
#include "platform/service/event_log.h"
#include "platform/service/registry.h"
#include "platform/service/service_manager.h"

namespace {

// The same name serves as the service name, the last level but one of the Parameters path, the
// event source and its registry key. They have to agree, so take it from here and do not spell it
// out elsewhere.
constexpr const char* kServiceName = kKeeperServiceName;
constexpr int kFailed = -1;

// The status polls of -s and -t.
constexpr uint32_t kPollPauseMs = 100;
// The limit is 300 times the pause. StartOrStop hands both to WaitWhilePending and then judges the
// state it got back.
constexpr uint32_t kPollLimitMs = 30000;
// Goes with the pending states only; RUNNING and STOPPED are reported with a hint of 0.
constexpr uint32_t kWaitHintMs = 3000;
constexpr uint32_t kExitFailure = 1;
// As an unsigned 32-bit value this is 4294967295. ExitCodeOf casts it back to int, so a start that
// ends this way is printed as "Error -1".
constexpr uint32_t kExitOnSignal = static_cast<uint32_t>(-1);

// ---- event log ----

constexpr uint32_t kEvStarted = 0x00000004;
// The low digits of the ten ids run from 1 to 10 without a repeat, in another order than the lines
// stand here. A new event needs a number of its own and a row in kMessageTable.
constexpr uint32_t kEvStopped = 0x00000005;
constexpr uint32_t kEvResource = 0x40000001;
constexpr uint32_t kEvRequest = 0x40000002;
constexpr uint32_t kEvInformation = 0x40000003;
constexpr uint32_t kEvWarning = 0x80000007;
constexpr uint32_t kEvAlreadyRunning = 0x80000008;
// The id does not settle the event type, which report_event takes separately: this one is sent as
// kEventInformation, and kEvAlreadyRunning as kEventError.
constexpr uint32_t kEvPostReceived = 0x80000009;
constexpr uint32_t kEvError = 0xC0000006;
constexpr uint32_t kEvNotStarted = 0xC000000A;

// %1 takes the first insertion string and %n starts a new line. The rows without %1 belong to the
// events reported with a null text; a row with %1 needs a caller that passes one.
const svc::EventMessage kMessageTable[] = {
    {kEvStarted, "The KQ5 Lumisift Service was started successfully."},
    {kEvStopped, "The KQ5 Lumisift Service was stopped successfully."},
    {kEvResource, "Information-Output for Debug-Level Resource:%n%1."},
    {kEvRequest, "Information-Output for Debug-Level Request:%n%1."},
    {kEvInformation, "%1."},
    {kEvWarning, "Warning raised :%n%1."},
    {kEvAlreadyRunning, "The The KQ5 Lumisift Service/Demon already running%nService couldn't be started."},
    {kEvPostReceived, "POST-Request received%n%1."},
    {kEvError, "Error detected :%n%1."},
    {kEvNotStarted, "The KQ5 Lumisift Service could not be started."},
};

// Reports one event: the text (none: no insertion string) split at every
// line feed into insertion strings.
void report_event(const char* text, uint16_t type, uint32_t id) {
  // Stays empty for a null text, which suits the table rows that have no %1.
  std::vector<std::string> strings;
  if (text != nullptr) {
    std::string t(text);
    size_t start = 0;
    // "a\nb" gives "a" and "b"; "a\n" gives "a" and an empty string, because what follows the last
    // line feed is added after the loop even when nothing is left.
    for (size_t lf; (lf = t.find('\n', start)) != std::string::npos; start = lf + 1) {
      strings.push_back(t.substr(start, lf - start));
    }
    // Runs for every text that is not null, so an empty text still yields one string and %1 has
    // something to take.
    strings.push_back(t.substr(start));
  }
  svc::EventSource* source = nullptr;
  // The source is registered and released for each event, so no handle is shared between the
  // service's threads. When registration fails the event is dropped without a word, as this is the
  // channel problems are reported through.
  if (svc::RegisterEventSource(kServiceName, kMessageTable, sizeof kMessageTable / sizeof kMessageTable[0],
                               &source) != svc::kOk) {
    return;
  }
  svc::ReportEvent(source, type, 0, id, strings);
  svc::DeregisterEventSource(source);
}

// A text of the event log, formatted with data arguments only.
std::string Text(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Text(const char* format, ...) {
  // At most 1023 bytes of it, as the event log has always taken them.
  constexpr size_t kTextMax = 1023;
  va_list ap;
  va_start(ap, format);
  std::string text = FormatTextV(format, ap);
  va_end(ap);
  // The limit covers only what passes through Text. A string joined to the result afterwards, as
  // RegisterSource does with KeyText, is not counted.
  if (text.size() > kTextMax) text.resize(kTextMax);
  return text;
}

// ---- registry ----

// Where registry problems go: while the service runs, warning events;
// during installation and removal, standard error.
bool g_running = false;

// g_running picks the channel. RunAsService sets it before the dispatcher starts, so
// ReadDebugLevel's problems in the service become events, while the administration commands leave
// it false and print.
void RegistryProblem(const std::string& text) {
  if (g_running) {
    report_event(text.c_str(), svc::kEventWarning, kEvWarning);
  } else {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
}

// "HK_LM/" and the first n parts joined by '/'.
std::string KeyText(const char* const* parts, size_t n) {
  // For kSourcePath and n = 4 the result is "HK_LM/SYSTEM/CurrentControlSet/Services/EventLog".
  // The text is for messages; the registry calls take the names themselves.
  std::string out = "HK_LM";
  for (size_t i = 0; i < n; ++i) out += std::string("/") + parts[i];
  return out;
}

// OpenParameters walks these five levels by index and treats the last one differently, so its loop
// bounds must change with the length of this array.
const char* const kParametersPath[] = {"SYSTEM", "CurrentControlSet", "Services", kServiceName, "Parameters"};
// Index 4 is opened and index 5 created or deleted below the event log key. Messages name the
// first 4, 5 or 6 parts, according to the level that failed.
const char* const kSourcePath[] = {"SYSTEM", "CurrentControlSet", "Services", "EventLog", "Application", kServiceName};
// The first four parts of kSourcePath in one string, opened with a single call. Keep the two in
// step, or a failure message names another key than the one tried.
constexpr char kEventLogKey[] = "SYSTEM\\CurrentControlSet\\Services\\EventLog";
constexpr char kDebugLevelValue[] = "DebugLevel";
constexpr char kMessageFileValue[] = "EventMessageFile";
constexpr char kTypesValue[] = "TypesSupported";
constexpr uint32_t kTypesSupported = 7;

// Opens the Parameters key one level at a time, making it when it is
// missing; a failure names the path as far as it was reached.
svc::RegKey* OpenParameters() {
  // One key is held at a time: each pass opens the next level from the current key, closes the
  // current one and moves on. On success the caller owns the returned key and must close it.
  svc::RegKey* key = svc::kHkeyLocalMachine;
  for (size_t i = 0; i < 5; ++i) {
    svc::RegKey* next = nullptr;
    // Only the last level, i = 4, may be created. The service's own key at i = 3 must exist
    // already, which is why Install creates the service before it writes the debug level.
    int rc = i < 4 ? svc::RegOpenKey(key, kParametersPath[i], &next)
                   : svc::RegCreateKey(key, kParametersPath[i], &next);
    // Closed before the result is looked at, so the failure path has no key left to release.
    svc::RegCloseKey(key);
    if (rc != svc::kOk) {
      // i + 1 parts include the level that failed: with i = 3 the path ends in the service name.
      RegistryProblem(std::string(i < 4 ? "Can't open Registry Key " : "Can't create/open Registry Key ") +
                      KeyText(kParametersPath, i + 1));
      return nullptr;
    }
    key = next;
  }
  return key;
}

// The debug level: 0 when it is missing or unreadable.
uint32_t ReadDebugLevel() {
  svc::RegKey* key = OpenParameters();
  if (key == nullptr) return 0;
  // size goes in as the room in value and is passed by address, so it must be set before the
  // query.
  uint32_t type = 0, value = 0, size = sizeof value;
  int rc = svc::RegQueryValue(key, kDebugLevelValue, &type, &value, &size);
  svc::RegCloseKey(key);
  // A value of another type counts as missing, so a level entered as a string reads as 0. Level 0
  // switches the optional reports off and leaves errors on.
  return rc == svc::kOk && type == svc::kRegDword ? value : 0;
}

// Writes 0 whatever level was set before, so a re-installation turns debug output off. A failure
// is only reported and Install goes on, since ReadDebugLevel takes a missing value as 0 too.
void WriteDebugLevel() {
  svc::RegKey* key = OpenParameters();
  if (key == nullptr) return;
  uint32_t zero = 0;
  if (svc::RegSetValue(key, kDebugLevelValue, svc::kRegDword, &zero, sizeof zero) != svc::kOk) {
    RegistryProblem(Text("Can't set Value %s in Registry Key %s", kDebugLevelValue, "Parameters"));
  }
  svc::RegCloseKey(key);
}

// Opens the Application key of the event log; null after the problem is
// printed.
svc::RegKey* OpenApplicationKey() {
  svc::RegKey* log = nullptr;
  if (svc::RegOpenKey(svc::kHkeyLocalMachine, kEventLogKey, &log) != svc::kOk) {
    RegistryProblem("Can't open Registry Key " + KeyText(kSourcePath, 4));
    return nullptr;
  }
  svc::RegKey* app = nullptr;
  int rc = svc::RegOpenKey(log, kSourcePath[4], &app);
  // The parent is released before rc is checked, so both outcomes leave only app, which the caller
  // has to close.
  svc::RegCloseKey(log);
  if (rc != svc::kOk) {
    RegistryProblem("Can't open Registry Key " + KeyText(kSourcePath, 5));
    return nullptr;
  }
  return app;
}

// Registers the event source: EventMessageFile and TypesSupported.
int RegisterSource(const char* program) {
  svc::RegKey* app = OpenApplicationKey();
  if (app == nullptr) return kFailed;
  svc::RegKey* source = nullptr;
  int rc = svc::RegCreateKey(app, kServiceName, &source);
  svc::RegCloseKey(app);
  if (rc != svc::kOk) {
    RegistryProblem("Can't create/open Registry Key " + KeyText(kSourcePath, 6));
    return kFailed;
  }
  // Holds the name of the value that could not be set. The key can then be closed in one place
  // before the problem is reported; the second value is not tried when the first fails.
  const char* failed = nullptr;
  // The size counts the terminating zero byte: a path of 20 characters is stored as 21 bytes.
  if (svc::RegSetValue(source, kMessageFileValue, svc::kRegSz, program,
                       static_cast<uint32_t>(std::strlen(program) + 1)) != svc::kOk) {
    failed = kMessageFileValue;
  } else if (svc::RegSetValue(source, kTypesValue, svc::kRegDword, &kTypesSupported, sizeof kTypesSupported) !=
             svc::kOk) {
    failed = kTypesValue;
  }
  svc::RegCloseKey(source);
  if (failed != nullptr) {
    RegistryProblem(Text("Can't Set Registry Value %s for Key ", failed) + KeyText(kSourcePath, 6));
    return kFailed;
  }
  return 0;
}

// Deletes the event source's key; a key that is not there is removed.
int RemoveSource() {
  svc::RegKey* app = OpenApplicationKey();
  if (app == nullptr) return kFailed;
  int rc = svc::RegDeleteKey(app, kServiceName);
  svc::RegCloseKey(app);
  // Removing what is already gone counts as success, so Remove can be repeated and can finish a
  // removal that stopped halfway.
  if (rc != svc::kOk && rc != svc::kErrFileNotFound) {
    RegistryProblem("Can't delete Registry Key " + KeyText(kSourcePath, 6));
    return kFailed;
  }
  return 0;
}

// ---- usage ----

void Usage(FILE* out, const char* leading) {
  // The caller picks the stream: standard output when help was asked for, standard error after a
  // mistake. A null leading line is left out.
  if (leading != nullptr) std::fprintf(out, "\n%s\n", leading);
  std::fprintf(out, "\n%s-Service\n", kServiceName);
  std::fputs("Usage: qtsfpsvc -i progname|-r|-s|-t|-h|-q\n", out);
  std::fputs("       -i progname : Install the Service.\n", out);
  std::fputs("                     progname must be the full pathname of the executable\n", out);
  std::fputs("       -r          : Remove the Service\n", out);
  std::fputs("       -s          : Start the Service\n", out);
  std::fputs("       -t          : Stop the Service\n", out);
  std::fputs("       -q          : Print actual service-status\n", out);
  std::fputs("       -h, --help  : This Text\n", out);
  std::fputs("Never call this executable without a parameter for this is a Win32-service\n", out);
  std::fputs("and such calls may only be done by the Win32-ServiceManager and will otherwise\n", out);
  std::fputs("cause an error\n", out);
}

// The argument is the participle that ends the sentence, "re-installed" or "removed".
void NetStopLines(const char* before) {
  std::fputs("The Service must be stopped using the command\n", stderr);
  std::fprintf(stderr, "\t'NET STOP \"%s\"'\n", kServiceName);
  std::fprintf(stderr, "\tor via the Services-Panel\nbefore it can be %s.\n", before);
}

// ---- administration ----

// The manager and the service, closed together.
struct Opened {
  svc::ScHandle* manager = nullptr;
  svc::ScHandle* service = nullptr;
  // Runs on every return path, so the administration functions can leave at any step. Null marks a
  // handle that was not opened or was closed early. Do not copy an Opened: both copies would close
  // the same handles.
  ~Opened() {
    if (service != nullptr) svc::CloseServiceHandle(service);
    if (manager != nullptr) svc::CloseServiceHandle(manager);
  }
};

// A query that fails counts as not stopped, and so does each pending state. Install and Remove
// therefore refuse to delete a service whose state they cannot establish.
bool IsStopped(svc::ScHandle* service) {
  svc::ServiceStatus s;
  return svc::QueryServiceStatus(service, &s) == svc::kOk && s.current_state == svc::kServiceStopped;
}

// The file, the configuration and the old service's state are checked before anything is deleted.
// Then the old service goes, the new one is created, and the debug level and event source are
// written. Completed steps are not undone: when RegisterSource fails the service stays installed,
// and a later -i replaces it if it is stopped.
int Install(const char* program) {
  struct stat st;
  if (::stat(program, &st) != 0) {
    std::fprintf(stderr, "\nFile %s NOT found\n", program);
    Usage(stderr, nullptr);
    return kFailed;
  }
  std::printf("\nInstalling %s-Service to Service-Manager and EventLog\n", kServiceName);
  // Puts the progress line out before any message on standard error, which is not held back by
  // stdout's buffer.
  std::fflush(stdout);
  svc::ServiceConfig config;
  config.name = kServiceName;
  config.display_name = kServiceName;
  config.service_type = svc::kServiceWin32OwnProcess;
  config.start_type = svc::kServiceAutoStart;
  config.error_control = svc::kServiceErrorNormal;
  // The command is the program without arguments, since main runs as the service only when it gets
  // none.
  config.command = {program};
  // A configuration the manager refuses must not cost the installed one.
  int rc = svc::CheckServiceConfig(config);
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nCouldn't create the Service, Error %d.\n", rc);
    return kFailed;
  }
  Opened h;
  if (svc::OpenSCManager(&h.manager) != svc::kOk) {
    std::fputs("\nError: Unable to open the ServiceManager\nThe Service cant' be registered.\n", stderr);
    return kFailed;
  }
  // Any failure to open the service, not just its absence, leads on to CreateService, whose own
  // result then decides.
  if (svc::OpenService(h.manager, kServiceName, &h.service) == svc::kOk) {
    if (!IsStopped(h.service)) {
      std::fputs("\nThe Service has already been installed and is active.\n", stderr);
      NetStopLines("re-installed");
      return kFailed;
    }
    rc = svc::DeleteService(h.service);
    if (rc != svc::kOk) {
      std::fprintf(stderr, "\nError %d: The Service couldn't be removed.\n", rc);
      return kFailed;
    }
    // The old service's handle is given up before the same name is created again; under Win32
    // rules a deleted service lingers while handles to it are open. Setting the member to null
    // keeps the destructor from closing it twice if CreateService fails.
    svc::CloseServiceHandle(h.service);
    h.service = nullptr;
  }
  rc = svc::CreateService(h.manager, config, &h.service);
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nCouldn't create the Service, Error %d.\n", rc);
    return kFailed;
  }
  WriteDebugLevel();
  if (RegisterSource(program) != 0) return kFailed;
  std::printf("\nThe %s-Service has been successfully installed\n", kServiceName);
  return 0;
}

// The service is deleted before its event source, so a refusal to delete an active or locked
// service leaves its event texts registered. If the source then cannot be removed, the status is a
// failure, and the next -r takes the not-installed branch and tries the source again.
int Remove() {
  std::printf("\nRemoving %s-Service from Service-Manager and EventLog\n", kServiceName);
  std::fflush(stdout);
  Opened h;
  if (svc::OpenSCManager(&h.manager) != svc::kOk) {
    std::fputs("\nError: Unable to open the ServiceManager\nThe Service cant' be removed.\n", stderr);
    return kFailed;
  }
  int rc = svc::OpenService(h.manager, kServiceName, &h.service);
  if (rc == svc::kErrServiceDoesNotExist) {
    // Nothing installed: what is left of the event source goes too.
    std::printf("\nThe %s-Service is not installed.\n", kServiceName);
    // The status is that of the cleanup, so -r with nothing left to remove ends with 0.
    return RemoveSource();
  }
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d: The Service couldn't be removed.\n", rc);
    return kFailed;
  }
  if (!IsStopped(h.service)) {
    std::fputs("\nThe Service is active.\n", stderr);
    NetStopLines("removed");
    return kFailed;
  }
  rc = svc::DeleteService(h.service);
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d: The Service couldn't be removed.\n", rc);
    return kFailed;
  }
  if (RemoveSource() != 0) return kFailed;
  std::printf("\nThe %s-Service has been successfully removed\n", kServiceName);
  return 0;
}

// The error a status that did not reach the wanted state stands for.
int ExitCodeOf(const svc::ServiceStatus& s, bool start) {
  // The code in win32_exit_code may only say that the real one is in the service-specific field,
  // so that case must come first. For a service that reported STOPPED with 1, the second test
  // returns 1.
  if (s.win32_exit_code == static_cast<uint32_t>(svc::kErrServiceSpecificError)) {
    return static_cast<int>(s.service_specific_exit_code);
  }
  if (s.win32_exit_code != 0) return static_cast<int>(s.win32_exit_code);
  // The service gave no error, yet the wanted state was not reached, and 0 would read as success.
  // A failed start gets "not active", a failed stop "cannot accept control".
  return start ? svc::kErrServiceNotActive : svc::kErrServiceCannotAcceptCtrl;
}

// -s and -t: the request, then status polls with a pause, for a limited
// time, while the state is pending.
int StartOrStop(bool start) {
  // The path is open, request, wait, judge. Each failure after the service is opened lands in rc
  // and falls through to the checks at the end, where being in the wanted state already is sorted
  // out from real errors.
  const char* verb = start ? "started" : "stopped";
  Opened h;
  int rc = svc::OpenSCManager(&h.manager);
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d: Unable to open the ServiceManager\nThe Service can't be %s.\n", rc, verb);
    return kFailed;
  }
  rc = svc::OpenService(h.manager, kServiceName, &h.service);
  if (rc == svc::kErrServiceDoesNotExist) return 0;  // not installed: nothing to do
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d: The Service couldn't be %s.\n", rc, verb);
    return kFailed;
  }
  svc::ServiceStatus status;
  // Only the stop request fills status here; for a start it is first set by WaitWhilePending. It
  // must not be read before that call succeeds.
  rc = start ? svc::StartService(h.service) : svc::ControlService(h.service, svc::kControlStop, &status);
  if (rc == svc::kOk) {
    uint32_t pending = start ? svc::kServiceStartPending : svc::kServiceStopPending;
    rc = svc::WaitWhilePending(h.service, pending, kPollPauseMs, kPollLimitMs, &status);
    if (rc == svc::kOk) {
      // Leaving the pending state is not enough: a service that fails while starting goes from
      // START_PENDING to STOPPED, and the wait ends without an error. The state also has to be the
      // wanted one.
      if (status.current_state == (start ? svc::kServiceRunning : svc::kServiceStopped)) {
        std::printf("\nThe Service was successfully %s.\n", verb);
        return 0;
      }
      rc = ExitCodeOf(status, start);
    }
  }
  // Each code is accepted for its own direction only. ExitCodeOf can return "not active" for a
  // failed start, and that must stay an error.
  if ((start && rc == svc::kErrServiceAlreadyRunning) || (!start && rc == svc::kErrServiceNotActive)) {
    std::printf("\nThe Service has already been %s.\n", verb);
    return 0;
  }
  std::fprintf(stderr, "\nError %d: The Service couldn't be %s.\n", rc, verb);
  return kFailed;
}

// The returned pointer refers to the text in *out, so it holds only while that string lives
// unchanged. The tests overwrite one another: with several type bits set the last match wins, and
// the interactive bit adds to it.
const char* TypePhrase(uint32_t type, std::string* out) {
  const char* phrase = "Unknown";
  if (type & svc::kServiceWin32OwnProcess) phrase = "Running in its own process";
  if (type & svc::kServiceWin32ShareProcess) phrase = "Sharing a process with other services";
  if (type & svc::kServiceKernelDriver) phrase = "Device driver";
  if (type & svc::kServiceFileSystemDriver) phrase = "File system driver";
  *out = phrase;
  if (type & svc::kServiceInteractiveProcess) *out += ", can interact with desktop.";
  return out->c_str();
}

const char* StatePhrase(uint32_t state) {
  switch (state) {
    case svc::kServiceStopped: return "Not running.";
    case svc::kServiceStartPending: return "Starting.";
    case svc::kServiceStopPending: return "Stopping.";
    case svc::kServiceRunning: return "Running.";
    case svc::kServiceContinuePending: return "Continue is pending.";
    case svc::kServicePausePending: return "Pause is pending.";
    case svc::kServicePaused: return "Paused.";
    default: return "Unknown.";
  }
}

std::string ControlPhrase(uint32_t accepted) {
  std::string out = "Accepting ";
  if (accepted & svc::kAcceptStop) out += "stop-";
  if (accepted & svc::kAcceptPauseContinue) out += "pause-continue-";
  if (accepted & svc::kAcceptShutdown) out += "shutdown-";
  // Each known control leaves a trailing '-', so its absence means no bit matched and the text
  // still ends in the blank of "Accepting ". Stop and shutdown together build "Accepting
  // stop-shutdown-", which loses its last character below.
  if (out.back() != '-') return "Unknown";
  out.pop_back();
  return out;
}

int Query() {
  Opened h;
  int rc = svc::OpenSCManager(&h.manager);
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d: Unable to open the ServiceManager\nThe Service Status can't be requested.\n", rc);
    return kFailed;
  }
  rc = svc::OpenService(h.manager, kServiceName, &h.service);
  // A service that is not installed is a failure here, while StartOrStop and Remove do not treat
  // its absence alone as one.
  if (rc == svc::kErrServiceDoesNotExist) {
    std::fprintf(stderr, "\nThe %s-Service is not installed.\n", kServiceName);
    return kFailed;
  }
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d when requesting Service status (OpenService).\n", rc);
    return kFailed;
  }
  svc::ServiceStatus s;
  rc = svc::QueryServiceStatus(h.service, &s);
  if (rc != svc::kOk) {
    std::fprintf(stderr, "\nError %d when requesting Service status.\n", rc);
    return kFailed;
  }
  // Holds the text TypePhrase points into, so it has to outlive the printf.
  std::string type;
  std::printf("\nStatus of service %s:\n", kServiceName);
  std::printf("   Type    : %s\n", TypePhrase(s.service_type, &type));
  std::printf("   State   : %s\n", StatePhrase(s.current_state));
  std::printf("   Control : %s\n", ControlPhrase(s.controls_accepted).c_str());
  if (s.win32_exit_code == static_cast<uint32_t>(svc::kErrServiceSpecificError)) {
    std::printf("   ExitCode: %d on errors\n", static_cast<int>(s.service_specific_exit_code));
  } else {
    std::printf("   ExitCode: %s\n", "None specific");
  }
  return 0;
}

// ---- the running service ----

volatile sig_atomic_t g_signal = 0;
keeper::FatalText g_fatal_text;
// Set by ServiceMain and StopAsOnSignal, and returned by RunAsService as the process status once
// the dispatcher is back.
int g_exit_status = 0;

// Filled in by RegisterServiceCtrlHandler at the top of ServiceMain; ReportStatus needs it, so no
// state can be reported earlier.
svc::StatusHandle* g_status_handle = nullptr;
// ReportStatus is called from the control handler's thread as well as from ServiceMain's. The lock
// covers the check point and the sending of the report.
std::mutex g_status_mutex;
uint32_t g_check_point = 1;

// Reports the service's state: no controls while it starts, stop and
// shutdown otherwise; the check point counts the pending reports.
void ReportStatus(uint32_t state, uint32_t exit_code, uint32_t wait_hint) {
  // Held until the status is sent, so two threads cannot take check points in one order and
  // deliver them in the other.
  std::lock_guard<std::mutex> lock(g_status_mutex);
  svc::ServiceStatus s;
  s.service_type = svc::kServiceWin32OwnProcess;
  s.current_state = state;
  s.controls_accepted = state == svc::kServiceStartPending ? 0 : svc::kAcceptStop | svc::kAcceptShutdown;
  s.win32_exit_code = exit_code;
  s.wait_hint = wait_hint;
  // The counter moves only for pending states and is not reset in between: START_PENDING carries
  // 1, RUNNING 0, a later STOP_PENDING 2 and STOPPED 0.
  s.check_point = state == svc::kServiceRunning || state == svc::kServiceStopped ? 0 : g_check_point++;
  svc::SetServiceStatus(g_status_handle, s);
}

struct FatalSignal {
  int sig;
  const char* text;
};
// Installing, resetting and the text lookup all go through this table, so a further fatal signal
// needs just one more row.
const FatalSignal kFatalSignals[] = {
    {SIGILL, "Illegal Instruction-Condition raised"},
    {SIGSEGV, "Segmentation Violation-Condition raised"},
    {SIGABRT, "Abnormal Termination-Condition raised"},
    {SIGFPE, "Floating-point error-Condition raised"},
};

// Does nothing but set the flag, as little else is allowed in a signal handler. RunKeeper is given
// the flag's address and acts on it outside the handler.
void RecordSignal(int sig) { g_signal = sig; }

// Uses only what a signal handler may: the text was prepared beforehand, and _exit skips the stdio
// buffers and destructors, which may be in an inconsistent state. -1 & 0xFF makes the status 255.
void OnFatalSignal(int sig) {
  for (const FatalSignal& f : kFatalSignals) {
    if (f.sig == sig) g_fatal_text.Write(STDOUT_FILENO, f.text);
  }
  ::_exit(kFailed & 0xFF);
}

// Called only from RunAsService. The administration commands keep the default handling, so they
// can be interrupted from the keyboard.
void InstallHandlers() {
  keeper::SetSignalHandler(SIGINT, SIG_IGN);
  keeper::SetSignalHandler(SIGTERM, RecordSignal);
  for (const FatalSignal& f : kFatalSignals) keeper::SetSignalHandler(f.sig, OnFatalSignal);
}

void ResetHandlers() {
  keeper::SetSignalHandler(SIGINT, SIG_DFL);
  keeper::SetSignalHandler(SIGTERM, SIG_DFL);
  for (const FatalSignal& f : kFatalSignals) keeper::SetSignalHandler(f.sig, SIG_DFL);
}

// Stopping as on a signal, in normal context.
void StopAsOnSignal() {
  // Sent first, with a wait hint, because passing the keeper objects may take time and the manager
  // should see a service that is stopping, not one that hangs.
  ReportStatus(svc::kServiceStopPending, 0, kWaitHintMs);
  printApiMsg(kMsgStopOnSignal, static_cast<const char*>(nullptr));
  std::fflush(stdout);
  keeper::PassKeeperObjects();
  ResetHandlers();
  report_event("Service has been stopped due to an error", svc::kEventError, kEvError);
  ReportStatus(svc::kServiceStopped, kExitOnSignal, 0);
  g_exit_status = kFailed;
}

// Turns a segment's kind into the letter shown in the event log. Kinds below 32 are shifted by
// 100, so 0 becomes 'd' and 1 becomes 'e'; 65 stays 'A'.
char KindChar(int kind) {
  // Data areas d and e are held with the kinds 0 and 1.
  int c = kind < 32 ? kind + 100 : kind;
  // Keeps the result to printable ASCII: kind 27 becomes 127 and kind 200 stays 200, and both are
  // shown as '?'.
  return c >= 32 && c < 127 ? static_cast<char>(c) : '?';
}

// The step in the note picks the sentence; error and name fill it in. Steps without a sentence of
// their own fall to the default, which speaks of releasing an object, so a new step that can fail
// otherwise needs its own case.
std::string FailureText(const keeper::KeeperNote& n) {
  using keeper::KeeperStep;
  switch (n.step) {
    case KeeperStep::kCreateMutex: return Text("Error %d when trying to create Mutex", n.error);
    case KeeperStep::kTakeMutex: return Text("Error %d when waiting for Mutex", n.error);
    case KeeperStep::kCreateEvent: return Text("Error %d when creating event semaphore", n.error);
    case KeeperStep::kCreateRequestArea:
      return Text("Error %d when trying to create FileMapping for %s", n.error, n.name);
    case KeeperStep::kMapRequestArea:
      return Text("Error %d when trying to mapping View of File for %s", n.error, n.name);
    case KeeperStep::kReleaseMutex:
      // The cast makes the argument fit %ld whatever integer type handle_value has; Text's format
      // attribute lets the compiler check this.
      return Text("Error %d when trying to release Mutex (%ld)", n.error, static_cast<long>(n.handle_value));
    case KeeperStep::kWaitEvent: return Text("Error %d when waiting for event semaphore", n.error);
    case KeeperStep::kRequestMutex: return Text("Error %d when requesting mutex", n.error);
    case KeeperStep::kOpenSegment: return Text("Error %d when trying to create FileMapping for %s", n.error, n.name);
    case KeeperStep::kMapSegment: return Text("Error %d when trying to map View of File for %s", n.error, n.name);
    default: return Text("Error %d when releasing the keeper object %s", n.error, n.name);
  }
}

std::string ResourceText(const keeper::KeeperNote& n) {
  using keeper::KeeperStep;
  switch (n.step) {
    case KeeperStep::kCreateMutex: return Text("Creating Mutex %s", n.name);
    case KeeperStep::kTakeMutex:
    case KeeperStep::kRequestMutex: return Text("Requesting Mutex %s", n.name);
    case KeeperStep::kCreateEvent: return Text("Creating Semaphore %s", n.name);
    case KeeperStep::kCreateRequestArea: return Text("Creating File Mapping for %s", n.name);
    case KeeperStep::kOpenSegment: return Text("Opening File Mapping for %s", n.name);
    // The mapping steps have no case of their own and come here, as does any step not listed.
    default: return Text("Mapping View of File %s", n.name);
  }
}

// The service's words for the keeper core's events.
class ServiceReporter : public keeper::KeeperReporter {
 public:
  // Level 0 sets neither flag, level 1 only requests_, level 2 and above both. The flags are fixed
  // for the reporter's life, so a changed registry value counts from the next start of the
  // service.
  explicit ServiceReporter(uint32_t debug_level) : requests_(debug_level > 0), resources_(debug_level > 1) {}

  void Note(const keeper::KeeperNote& n) override {
    using keeper::KeeperEvent;
    switch (n.event) {
      case KeeperEvent::kStarted:
        // RUNNING is reported only when the core says it has started. A keeper that fails before
        // that goes from START_PENDING to STOPPED, which lets StartOrStop tell the failure from a
        // success.
        ReportStatus(svc::kServiceRunning, 0, 0);
        report_event(nullptr, svc::kEventInformation, kEvStarted);
        break;
      case KeeperEvent::kResource:
        // Tested before the text is built, so resource steps cost no formatting below level 2.
        if (resources_) report_event(ResourceText(n).c_str(), svc::kEventInformation, kEvResource);
        break;
      case KeeperEvent::kFailure:
      case KeeperEvent::kAttachFailed:
        // Errors do not depend on the debug level.
        report_event(FailureText(n).c_str(), svc::kEventError, kEvError);
        break;
      case KeeperEvent::kAllocFailed: {
        std::string text = n.step == keeper::KeeperStep::kAllocSlots
                               ? "No Memory to allocate SHM-Views"
                               : Text("Unable to allocate additional Storage(%d) for SHM-Atachments", n.block_count);
        report_event(text.c_str(), svc::kEventError, kEvError);
        break;
      }
      case KeeperEvent::kIgnoredTemp:
        Request("Ignoring Request for Temp-SHM", kEvPostReceived);
        break;
      case KeeperEvent::kAttaching:
        Request(Text("Attaching SHM %s", n.name), kEvPostReceived);
        break;
      case KeeperEvent::kAttached:
        // For how = 1, kind 0 and slot 3/2 the text reads "(1) NAME-d attached in slot 3/2", NAME
        // being the segment.
        Request(Text("(%d) %s-%c attached in slot %d/%d", n.how, n.name, KindChar(n.kind), n.slot, n.sub_slot),
                kEvRequest);
        break;
      case KeeperEvent::kAlreadyHeld:
        Request(Text("(0) %s-%c already held in slot %d/%d", n.name, KindChar(n.kind), n.slot, n.sub_slot),
                kEvRequest);
        break;
      case KeeperEvent::kDirectoryRefused:
        report_event(Text("The object directory %s cannot be used: %s", n.name, n.reason).c_str(), svc::kEventError,
                     kEvError);
        break;
      case KeeperEvent::kSlotFull:
        // Reported only from debug level 1 on; the warnings for a failed detach or unmap appear at
        // every level.
        if (requests_) report_event("Unable to attach more SHM-Segments", svc::kEventWarning, kEvWarning);
        break;
      case KeeperEvent::kTableGrown:
        Request(Text("Additional Storage for SHM-Attachments(%d) has been allocated", n.block_count), kEvRequest);
        break;
      case KeeperEvent::kDetaching:
        Request(Text("Detaching SHM %s", n.name), kEvPostReceived);
        break;
      case KeeperEvent::kDetached:
        Request(Text("(1) %s-%c detached from slot %d/%d", n.name, KindChar(n.kind), n.slot, n.sub_slot), kEvRequest);
        break;
      case KeeperEvent::kDetachNotFound:
        report_event(Text("Can't find information to detach SHM %s", n.name).c_str(), svc::kEventWarning, kEvWarning);
        break;
      case KeeperEvent::kUnmapFailed:
        report_event(Text("Error %d when trying to UnMap View of File for %s", n.error, n.name).c_str(),
                     svc::kEventWarning, kEvWarning);
        break;
      case KeeperEvent::kStopReceived:
        Request("STOP-Request received", kEvRequest);
        break;
      // Listed without a default, so a compiler that checks switches over enumerations can point
      // out a new event that has no case here.
      case KeeperEvent::kAlreadyRunning:  // reported by the service main
      case KeeperEvent::kEventFailed:     // the console keeper's alone
        break;
    }
  }

 private:
  // The one gate for request reports. The type is always information; the id picks the message,
  // kEvPostReceived for an incoming request and kEvRequest for its outcome.
  void Request(const std::string& text, uint32_t id) {
    if (requests_) report_event(text.c_str(), svc::kEventInformation, id);
  }
  bool requests_;
  bool resources_;
};

// The control handler (the dispatcher's thread): stop and shutdown write
// "STOP" for the keeper; every other control is ignored.
void ControlHandler(uint32_t control) {
  if (control != svc::kControlStop && control != svc::kControlShutdown) return;
  // Reported before the request is written. The other way round, the keeper could end and
  // ServiceMain report STOPPED first, and this late STOP_PENDING would then hide it.
  ReportStatus(svc::kServiceStopPending, 0, kWaitHintMs);
  int error = 0;
  switch (keeper::WriteStopRequest(&error)) {
    case keeper::StopWrite::kWritten:
      // STOPPED is left to ServiceMain, which reports it when RunKeeper returns, after the keeper
      // has really ended.
      return;
    case keeper::StopWrite::kNoKeeper:
      report_event("Service has not been started", svc::kEventError, kEvError);
      break;
    case keeper::StopWrite::kFailed:
      report_event(Text("Error %d when writing the STOP request", error).c_str(), svc::kEventError, kEvError);
      break;
  }
  ReportStatus(svc::kServiceStopped, kExitFailure, 0);
}

void ServiceMain(int, char**) {
  // Has to come first, as it supplies the status handle. If it fails no state can be reported, so
  // the event and the exit status are all that is left behind.
  if (svc::RegisterServiceCtrlHandler(kServiceName, ControlHandler, &g_status_handle) != svc::kOk) {
    report_event("Service couldn't register Handler-function", svc::kEventError, kEvError);
    g_exit_status = kFailed;
    return;
  }
  // Tells the manager that the start is under way before the registry is read and the keeper set
  // up.
  ReportStatus(svc::kServiceStartPending, 0, kWaitHintMs);
  uint32_t debug_level = ReadDebugLevel();
  if (debug_level > 0) {
    report_event(Text("Debug-Level is %u, Request%s", debug_level, debug_level > 1 ? " + Resource" : "").c_str(),
                 svc::kEventInformation, kEvInformation);
  }
  ServiceReporter reporter(debug_level);
  keeper::KeeperOptions options;
  options.console = false;
  // Holds this thread for the keeper's whole life; meanwhile the reporter receives the events,
  // RUNNING among them. Each way of ending has to report STOPPED, here or in StopAsOnSignal, or
  // the manager would go on showing the last state.
  switch (keeper::RunKeeper(options, &reporter, keeper::NamedSegmentOpener(), &g_signal)) {
    case keeper::KeeperEnd::kStopped:
      report_event(nullptr, svc::kEventInformation, kEvStopped);
      ReportStatus(svc::kServiceStopped, 0, 0);
      g_exit_status = 0;
      return;
    case keeper::KeeperEnd::kAlreadyRunning:
      report_event(nullptr, svc::kEventError, kEvAlreadyRunning);
      ReportStatus(svc::kServiceStopped, kExitFailure, 0);
      g_exit_status = static_cast<int>(kExitFailure);
      return;
    // No event is written here: the reporter logs the directory and the reason when the core sends
    // kDirectoryRefused.
    case keeper::KeeperEnd::kRefused:
      ReportStatus(svc::kServiceStopped, kExitFailure, 0);
      g_exit_status = static_cast<int>(kExitFailure);
      return;
    // Both end with exit code -1 in the service status, where the two cases above give 1.
    case keeper::KeeperEnd::kEventFailed:
    case keeper::KeeperEnd::kAsOnSignal:
      StopAsOnSignal();
      return;
  }
}

int RunAsService() {
  InstallHandlers();
  g_fatal_text.Load();
  // Set before the dispatcher is called, as ServiceMain may read the registry at once and its
  // problems belong in the event log.
  g_running = true;
  // Does not return until the service is over; ServiceMain and ControlHandler run in the meantime.
  int rc = svc::StartServiceCtrlDispatcher(kServiceName, ServiceMain);
  // No service manager is on the other side, so the program was called by hand. The flag goes back
  // to false and the usage goes to standard error, where the caller can see it.
  if (rc == svc::kErrFailedServiceControllerConnect) {
    g_running = false;
    Usage(stderr, "ATTENTION: Without any parameters this service may only be started using the Win32-ServiceManager");
    return kFailed;
  }
  if (rc != svc::kOk) {
    report_event(nullptr, svc::kEventError, kEvNotStarted);
    return kFailed;
  }
  std::fflush(stdout);
  return g_exit_status;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");
  ::signal(SIGXFSZ, SIG_IGN);
  // Must come before argv[1] is used: without arguments it is null, and a std::string cannot be
  // made from that.
  if (argc < 2) return RunAsService();
  std::string arg = argv[1];
  if (arg == "-i") {
    // Install needs exactly one path, so a path with blanks has to be quoted in the shell. The
    // other options do not look at further arguments.
    if (argc != 3) {
      Usage(stderr, "Wrong usage of Argument -i");
      return kFailed;
    }
    return Install(argv[2]);
  }
  if (arg == "-r") return Remove();
  if (arg == "-s") return StartOrStop(true);
  if (arg == "-t") return StartOrStop(false);
  if (arg == "-q") return Query();
  if (arg == "-h" || arg == "--help") {
    Usage(stdout, nullptr);
    return 0;
  }
  Usage(stderr, "Unknown Argument");
  return kFailed;
}
