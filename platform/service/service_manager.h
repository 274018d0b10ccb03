// The service manager stand-in: installed services, their processes and
// their states, and the dispatcher through which a service program talks
// to it.
//
// Service database: services/ of the state directory (state_dir.h), one
// directory per service named by its name in lower case (names match
// whatever their case), holding
//   config   "name", "display", "type", "start", "error", "account",
//            "group" lines, one "arg" line per word of the command (the
//            program first) and one "env NAME=VALUE" line per setting the
//            service runs with; written once by CreateService
//   status   "state", "accepted", "win32", "specific", "checkpoint",
//            "waithint", "pid" lines, rewritten on every report
//   lock     an open-file-description write lock on it lives exactly as
//            long as the service's process: taken by StartService before
//            it forks, inherited by the program
//   control  the control channel, a Unix socket of the running dispatcher
//   output   standard output and standard error of the service's process
// A service whose status is not STOPPED while nobody holds its lock has
// lost its process: it reads as STOPPED with Win32 exit code 1067.
//
// Starting forks twice (the service belongs to nobody's session) and
// executes the command, under the account that created the service, with
// an environment made of the recorded settings (KQ5QV_OBJDIR,
// KQ5QV_STATEDIR, KQ5QVPATH as they were at creation), a fixed PATH, the
// account's HOME, and the marker that lets the dispatcher connect back:
// only a process started so finds it. Only root and that account may start
// a service (5 otherwise); the configuration is used only while the account
// owns it and nobody else may write it.
//
// Controls travel on the control channel; the dispatcher answers only a
// peer that is root, the service's account or an account of the group
// "kq5qv" (5 for every other), and calls the service's handler on its own
// thread for a control the service accepts (1052 for one it does not
// accept, 1061 while it starts or stops). Results are the Win32-style
// numbers of errors.h.
#ifndef KQ5_PLATFORM_SERVICE_SERVICE_MANAGER_H_
#define KQ5_PLATFORM_SERVICE_SERVICE_MANAGER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace svc {

// Service types (the bits -q shows).
constexpr uint32_t kServiceKernelDriver = 0x01;
constexpr uint32_t kServiceFileSystemDriver = 0x02;
constexpr uint32_t kServiceWin32OwnProcess = 0x10;
constexpr uint32_t kServiceWin32ShareProcess = 0x20;
constexpr uint32_t kServiceInteractiveProcess = 0x100;

// Start types: automatic start is recorded; starting at boot is left to the
// installation of the machine.
constexpr uint32_t kServiceAutoStart = 2;
constexpr uint32_t kServiceDemandStart = 3;
constexpr uint32_t kServiceDisabled = 4;

constexpr uint32_t kServiceErrorIgnore = 0;
constexpr uint32_t kServiceErrorNormal = 1;

// States.
constexpr uint32_t kServiceStopped = 1;
constexpr uint32_t kServiceStartPending = 2;
constexpr uint32_t kServiceStopPending = 3;
constexpr uint32_t kServiceRunning = 4;
constexpr uint32_t kServiceContinuePending = 5;
constexpr uint32_t kServicePausePending = 6;
constexpr uint32_t kServicePaused = 7;

// Controls, and the bits of the controls a service accepts.
constexpr uint32_t kControlStop = 1;
constexpr uint32_t kControlPause = 2;
constexpr uint32_t kControlContinue = 3;
constexpr uint32_t kControlInterrogate = 4;
constexpr uint32_t kControlShutdown = 5;
constexpr uint32_t kAcceptStop = 0x1;
constexpr uint32_t kAcceptPauseContinue = 0x2;
constexpr uint32_t kAcceptShutdown = 0x4;

struct ServiceStatus {
  uint32_t service_type = 0;
  uint32_t current_state = 0;
  uint32_t controls_accepted = 0;
  uint32_t win32_exit_code = 0;
  uint32_t service_specific_exit_code = 0;
  uint32_t check_point = 0;
  uint32_t wait_hint = 0;
  uint32_t process_id = 0;  // 0 unless a process runs; not set by the service
};

struct ServiceConfig {
  std::string name;          // 1 to 256 characters: no '/', '\', control character, not "." or ".."
  std::string display_name;  // empty: the name
  uint32_t service_type = kServiceWin32OwnProcess;
  uint32_t start_type = kServiceDemandStart;
  uint32_t error_control = kServiceErrorNormal;
  std::vector<std::string> command;  // the program's full path, then its arguments
};

struct ScHandle;  // the manager or one service; freed by CloseServiceHandle

// ---- the manager's side: installation and administration ----

// Opens the service database, making it when it is missing.
int OpenSCManager(ScHandle** out);
// 87 for a bad name or command (an empty one, a word with a line break, a
// program that is not an absolute path), as CreateService answers it.
int CheckServiceConfig(const ServiceConfig& config);
// 1073 when a service of that name is installed; 87 when CheckServiceConfig
// refuses the configuration.
int CreateService(ScHandle* manager, const ServiceConfig& config, ScHandle** out);
// 1060 when no service of that name is installed.
int OpenService(ScHandle* manager, const char* name, ScHandle** out);
// Removes a stopped service (1056 while its process lives; 5 for an
// account other than root or the service's), with its registry key
// SYSTEM\CurrentControlSet\Services\<name>.
int DeleteService(ScHandle* service);
// Starts the service's process and returns once its dispatcher has
// connected: 1056 while it runs, 5 for a starter other than root and the
// service's account, the error of executing the program (2, 5, ...), 1053
// when the process ended or did not connect within 30 seconds.
int StartService(ScHandle* service);
// Sends a control and returns the status the service answered with: 1062
// when it is not active, 1052 for a control it does not accept, 1061 while
// it starts or stops, 5 when its peer check refused the caller, 1053 when
// it did not answer within 30 seconds.
int ControlService(ScHandle* service, uint32_t control, ServiceStatus* status);
int QueryServiceStatus(ScHandle* service, ServiceStatus* status);
int CloseServiceHandle(ScHandle* handle);

// Queries the status every `pause_ms` while it is `pending_state`: 0 once it
// is another (in *status), 1053 when `limit_ms` passed first, or the error
// of a query.
int WaitWhilePending(ScHandle* service, uint32_t pending_state, uint32_t pause_ms, uint32_t limit_ms,
                     ServiceStatus* status);

// ---- the service's side ----

using ServiceMainFunction = void (*)(int argc, char** argv);
using HandlerFunction = void (*)(uint32_t control);
struct StatusHandle;

// Connects the process to the service manager and runs `main` on a thread
// of its own (argv[0] the service's name) while this thread answers the
// controls, until the service has reported STOPPED and `main` has returned.
// 1063 when the process was not started by the service manager as the
// service `name`.
int StartServiceCtrlDispatcher(const char* name, ServiceMainFunction main);
// Registers the service's control handler; 1063 outside a dispatcher, 1060
// for another name.
int RegisterServiceCtrlHandler(const char* name, HandlerFunction handler, StatusHandle** out);
// Records the service's status; 87 for an unknown state, 6 after STOPPED.
int SetServiceStatus(StatusHandle* handle, const ServiceStatus& status);

}  // namespace svc

#endif  // KQ5_PLATFORM_SERVICE_SERVICE_MANAGER_H_
