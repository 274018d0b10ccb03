// The service manager stand-in against a private state directory: the
// service database, and real service processes. The service started here
// is this test program itself, run with the filter of ServiceChild.Run:
// the only test that does something when the manager has started it.
#include "platform/service/service_manager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/service/errors.h"
#include "platform/service/registry.h"
#include "platform/service/state_dir.h"
#include "tests/support/temp_dir.h"

namespace {

// Both sides use this name: the test to create the service and the child to connect as it. On disk
// the service's directory is the folded "test service".
constexpr char kName[] = "Test Service";

// ---- the service process ----

svc::StatusHandle* g_handle = nullptr;
// Set by Handler while TestServiceMain sits in its waiting loop. The two run at the same time,
// hence the atomic.
std::atomic<bool> g_stop{false};

// Needs g_handle, so it may be called only after the handler has been registered. Fields not set
// here keep the defaults of ServiceStatus.
void Report(uint32_t state, uint32_t accepted, uint32_t exit_code) {
  svc::ServiceStatus s;
  s.service_type = svc::kServiceWin32OwnProcess;
  s.current_state = state;
  s.controls_accepted = accepted;
  s.win32_exit_code = exit_code;
  svc::SetServiceStatus(g_handle, s);
}

// Stop pending is reported before g_stop is set. The other way round, the main loop could report
// stopped first and then have it overwritten by stop pending. Other controls are ignored.
void Handler(uint32_t control) {
  if (control == svc::kControlStop) {
    Report(svc::kServiceStopPending, 0, 0);
    g_stop = true;
  }
}

void TestServiceMain(int argc, char** argv) {
  // The service's name is the one argument expected. On a failure the function returns without a
  // report, since there may be no handle to report through.
  if (svc::RegisterServiceCtrlHandler(argv[0], Handler, &g_handle) != svc::kOk || argc != 1) return;
  // No control is accepted while the start is pending, so a stop sent now is refused by the
  // manager.
  Report(svc::kServiceStartPending, 0, 0);
  // What the process was started with, for the manager's side to check.
  const char* objdir = std::getenv("KQ5QV_OBJDIR");
  // The marker is set when ServiceChild.Run looks for it and is expected to be gone here: the
  // dispatcher takes it out of the environment before the service's own code runs.
  const char* marker = std::getenv("KQ5QV_SERVICE_DISPATCH");
  std::string seen = std::string("objdir ") + (objdir ? objdir : "-") + " marker " + (marker ? "set" : "-") + "\n";
  std::string state = std::getenv("KQ5QV_STATEDIR");
  // Written and closed before running is reported, so a test that has waited for running reads a
  // complete file.
  if (FILE* f = std::fopen((state + "/seen").c_str(), "w")) {
    std::fputs(seen.c_str(), f);
    std::fclose(f);
  }
  // The test holds the start pending with a file "hold".
  while (::access((state + "/hold").c_str(), F_OK) == 0) ::usleep(10000);
  // From here on a stop is accepted, and nothing else that needs the service's consent.
  Report(svc::kServiceRunning, svc::kAcceptStop, 0);
  while (!g_stop) ::usleep(10000);
  Report(svc::kServiceStopped, 0, 0);
}

TEST(ServiceChild, Run) {
  // In an ordinary run of the test program this test is skipped. Without the check it would try to
  // connect and fail.
  if (std::getenv("KQ5QV_SERVICE_DISPATCH") == nullptr) GTEST_SKIP() << "run only by the service manager";
  EXPECT_EQ(svc::StartServiceCtrlDispatcher(kName, TestServiceMain), svc::kOk);
}

// ---- the manager's side ----

std::string SelfPath() {
  char buf[PATH_MAX];
  // readlink adds no NUL, so the string is built from the length it answers. A failure gives an
  // empty string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// Each test has its own state directory, with one manager handle and at most one current service
// handle, which TearDown cleans up.
class ServiceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KQ5QV_STATEDIR", dir_.path().c_str(), 1);
    // Set before a service is created, because creation records this value. A later change must
    // not reach the service.
    setenv("KQ5QV_OBJDIR", dir_.Path("recorded").c_str(), 1);
    ASSERT_EQ(svc::OpenSCManager(&manager_), svc::kOk);
  }
  void TearDown() override {
    if (service_ != nullptr) {
      svc::ServiceStatus s;
      // Ends a service that a failed test left running. The check for 0 matters: that is the id of
      // a service without a process, and kill with 0 would signal the test's own process group.
      if (svc::QueryServiceStatus(service_, &s) == svc::kOk && s.process_id != 0) ::kill(s.process_id, SIGKILL);
      svc::CloseServiceHandle(service_);
    }
    svc::CloseServiceHandle(manager_);
    unsetenv("KQ5QV_STATEDIR");
    unsetenv("KQ5QV_OBJDIR");
  }
  // Overwrites service_. A test that creates more than one service has to close the old handle and
  // set it to null first.
  int Create(std::vector<std::string> command) {
    svc::ServiceConfig c;
    c.name = kName;
    c.command = std::move(command);
    return svc::CreateService(manager_, c, &service_);
  }
  // The filter confines the child to ServiceChild.Run; without it the service process would run
  // the whole test program again.
  int CreateSelf() { return Create({SelfPath(), "--gtest_filter=ServiceChild.Run"}); }
  svc::ServiceStatus Status() {
    svc::ServiceStatus s;
    EXPECT_EQ(svc::QueryServiceStatus(service_, &s), svc::kOk);
    return s;
  }
  // Polls until the service reads as stopped.
  svc::ServiceStatus WaitStopped() {
    svc::ServiceStatus s;
    // At most 500 polls of 10 ms, about five seconds. After that the last status is answered
    // whatever it is, so callers check it themselves.
    for (int i = 0; i < 500; ++i) {
      s = Status();
      if (s.current_state == svc::kServiceStopped) break;
      ::usleep(10000);
    }
    return s;
  }

  vkttest::TempDir dir_;
  svc::ScHandle* manager_ = nullptr;
  svc::ScHandle* service_ = nullptr;
};

TEST_F(ServiceManagerTest, CreateOpenAndDeleteByNameOfAnyCase) {
  ASSERT_EQ(CreateSelf(), svc::kOk);
  svc::ScHandle* other = nullptr;
  svc::ServiceConfig again;
  again.name = "TEST SERVICE";
  // The command differs from the first service's, so it is the name alone that clashes.
  again.command = {"/bin/true"};
  EXPECT_EQ(svc::CreateService(manager_, again, &other), svc::kErrServiceExists);
  EXPECT_EQ(svc::OpenService(manager_, "Other Service", &other), svc::kErrServiceDoesNotExist);
  ASSERT_EQ(svc::OpenService(manager_, "test service", &other), svc::kOk);
  svc::ServiceStatus s;
  ASSERT_EQ(svc::QueryServiceStatus(other, &s), svc::kOk);
  EXPECT_EQ(s.current_state, svc::kServiceStopped);
  // A service that has not run yet reads as stopped with an exit code of its own, which tells it
  // apart from one that ran and ended with 0.
  EXPECT_EQ(s.win32_exit_code, static_cast<uint32_t>(svc::kErrServiceNeverStarted));
  EXPECT_EQ(svc::ControlService(other, svc::kControlStop, &s), svc::kErrServiceNotActive);
  // The service's registry key comes and goes with it.
  svc::RegKey* key = nullptr;
  ASSERT_EQ(svc::RegOpenKey(svc::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Test Service", &key),
            svc::kOk);
  svc::RegKey* params = nullptr;
  // With a subkey in place the service's key can only go as a whole tree; a plain key deletion
  // would be refused.
  ASSERT_EQ(svc::RegCreateKey(key, "Parameters", &params), svc::kOk);
  svc::RegCloseKey(params);
  svc::RegCloseKey(key);
  // Deleted through the second handle while service_ is still open. TearDown closes that one
  // later.
  EXPECT_EQ(svc::DeleteService(other), svc::kOk);
  svc::CloseServiceHandle(other);
  EXPECT_EQ(svc::OpenService(manager_, kName, &other), svc::kErrServiceDoesNotExist);
  EXPECT_EQ(svc::RegOpenKey(svc::kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Test Service", &key),
            svc::kErrFileNotFound);
  EXPECT_TRUE(vkttest::ListDir(dir_.Path("services")).empty());

  // Names that are no single path component are refused, and so are a missing command, a program
  // path that is not absolute and an argument with a line break.
  struct Bad {
    const char* name;
    std::vector<std::string> command;
  } bad[] = {
      {"a/b", {"/bin/true"}}, {"..", {"/bin/true"}}, {"", {"/bin/true"}}, {"ok", {}},
      {"ok", {"bin/true"}},   {"ok", {"/bin/true", "two\nlines"}},
  };
  for (const Bad& b : bad) {
    svc::ServiceConfig c;
    c.name = b.name;
    c.command = b.command;
    EXPECT_EQ(svc::CreateService(manager_, c, &other), svc::kErrInvalidParameter) << b.name;
  }
}

TEST_F(ServiceManagerTest, AServiceRunsWithItsRecordedSettingsTakesItsControlsAndStops) {
  ASSERT_EQ(CreateSelf(), svc::kOk);
  // The starter's environment now differs from what was recorded. The file "seen" below has to
  // show "recorded", not "starter".
  setenv("KQ5QV_OBJDIR", dir_.Path("starter").c_str(), 1);
  ASSERT_EQ(svc::StartService(service_), svc::kOk);
  svc::ServiceStatus s;
  ASSERT_EQ(svc::WaitWhilePending(service_, svc::kServiceStartPending, 10, 10000, &s), svc::kOk);
  EXPECT_EQ(s.current_state, svc::kServiceRunning);
  EXPECT_NE(s.process_id, 0u);
  EXPECT_EQ(svc::StartService(service_), svc::kErrServiceAlreadyRunning);
  auto seen = vkttest::ReadFile(dir_.Path("seen"));
  EXPECT_EQ(std::string(seen.begin(), seen.end()), "objdir " + dir_.Path("recorded") + " marker -\n");

  // Pause and shutdown are refused because the service accepts only stop. Interrogate and the
  // user-defined control need no such consent. 77 is neither a known control nor a user-defined
  // one, so it is refused as a parameter.
  struct Control {
    uint32_t control;
    int rc;
  } controls[] = {
      {svc::kControlPause, svc::kErrInvalidServiceControl},
      {svc::kControlShutdown, svc::kErrInvalidServiceControl},
      {svc::kControlInterrogate, svc::kOk},
      {200, svc::kOk},  // user-defined: handed to the handler, which ignores it
      {77, svc::kErrInvalidParameter},
  };
  for (const Control& c : controls) {
    EXPECT_EQ(svc::ControlService(service_, c.control, &s), c.rc) << c.control;
    // None of these controls, refused or taken, moves the service out of running.
    EXPECT_EQ(Status().current_state, svc::kServiceRunning) << c.control;
  }
  ASSERT_EQ(svc::ControlService(service_, svc::kControlStop, &s), svc::kOk);
  EXPECT_EQ(s.current_state, svc::kServiceStopPending);
  // No control while it stops.
  svc::ServiceStatus during;
  int rc = svc::ControlService(service_, svc::kControlStop, &during);
  // Both answers are right, depending on timing: the service looks at g_stop every 10 ms, so it
  // may still be stopping or already have stopped.
  EXPECT_TRUE(rc == svc::kErrServiceCannotAcceptCtrl || rc == svc::kErrServiceNotActive) << rc;
  ASSERT_EQ(svc::WaitWhilePending(service_, svc::kServiceStopPending, 10, 10000, &s), svc::kOk);
  EXPECT_EQ(s.current_state, svc::kServiceStopped);
  EXPECT_EQ(s.win32_exit_code, 0u);
  EXPECT_EQ(svc::ControlService(service_, svc::kControlStop, &s), svc::kErrServiceNotActive);
  // Started again once it has stopped.
  ASSERT_EQ(svc::StartService(service_), svc::kOk);
  ASSERT_EQ(svc::WaitWhilePending(service_, svc::kServiceStartPending, 10, 10000, &s), svc::kOk);
  EXPECT_EQ(s.current_state, svc::kServiceRunning);
  // A running service cannot be deleted. The refusal leaves it working, as the stop that follows
  // shows.
  EXPECT_EQ(svc::DeleteService(service_), svc::kErrServiceAlreadyRunning);
  ASSERT_EQ(svc::ControlService(service_, svc::kControlStop, &s), svc::kOk);
  ASSERT_EQ(svc::WaitWhilePending(service_, svc::kServiceStopPending, 10, 10000, &s), svc::kOk);
  EXPECT_EQ(svc::DeleteService(service_), svc::kOk);
}

TEST_F(ServiceManagerTest, APollWhilePendingGivesUpAfterItsLimit) {
  ASSERT_EQ(CreateSelf(), svc::kOk);
  // The file has to be there before the start, or the service could reach running before the wait
  // begins.
  vkttest::WriteFile(dir_.Path("hold"), std::string());
  ASSERT_EQ(svc::StartService(service_), svc::kOk);
  svc::ServiceStatus s;
  // The limit of 200 passes while the service is held. The status is filled in even so, and shows
  // the state it was stuck in.
  EXPECT_EQ(svc::WaitWhilePending(service_, svc::kServiceStartPending, 10, 200, &s), svc::kErrServiceRequestTimeout);
  EXPECT_EQ(s.current_state, svc::kServiceStartPending);
  EXPECT_EQ(svc::ControlService(service_, svc::kControlStop, &s), svc::kErrServiceCannotAcceptCtrl);
  ::unlink(dir_.Path("hold").c_str());
  // With the file gone the same start goes on to running: giving up on the wait did not end the
  // service.
  ASSERT_EQ(svc::WaitWhilePending(service_, svc::kServiceStartPending, 10, 10000, &s), svc::kOk);
  EXPECT_EQ(s.current_state, svc::kServiceRunning);
  ASSERT_EQ(svc::ControlService(service_, svc::kControlStop, &s), svc::kOk);
  EXPECT_EQ(WaitStopped().win32_exit_code, 0u);
}

TEST_F(ServiceManagerTest, AServiceWhoseProcessDiedReadsAsStoppedWith1067) {
  ASSERT_EQ(CreateSelf(), svc::kOk);
  ASSERT_EQ(svc::StartService(service_), svc::kOk);
  svc::ServiceStatus s;
  ASSERT_EQ(svc::WaitWhilePending(service_, svc::kServiceStartPending, 10, 10000, &s), svc::kOk);
  ASSERT_EQ(s.current_state, svc::kServiceRunning);
  // SIGKILL leaves the process no chance to report. Its last report still says running, so the
  // manager has to notice by itself that the process is gone.
  ASSERT_EQ(::kill(static_cast<pid_t>(s.process_id), SIGKILL), 0);
  s = WaitStopped();
  EXPECT_EQ(s.current_state, svc::kServiceStopped);
  EXPECT_EQ(s.win32_exit_code, static_cast<uint32_t>(svc::kErrProcessAborted));
  // The old id is dropped, so that nobody signals a process that may take the same number later.
  EXPECT_EQ(s.process_id, 0u);
  EXPECT_EQ(svc::ControlService(service_, svc::kControlStop, &s), svc::kErrServiceNotActive);
}

// A program that cannot be run gives the same error to the starter and in the status. One that
// runs but ends without connecting gives two: the start answers a timeout, and the status records
// an aborted process.
TEST_F(ServiceManagerTest, StartsThatCannotRunAreReported) {
  struct Case {
    std::vector<std::string> command;
    int rc;
    uint32_t exit_code;
  } cases[] = {
      {{"/nonexistent/program"}, svc::kErrFileNotFound, static_cast<uint32_t>(svc::kErrFileNotFound)},
      // A program that never connects to the manager.
      {{"/bin/true"}, svc::kErrServiceRequestTimeout, static_cast<uint32_t>(svc::kErrProcessAborted)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0]);
    ASSERT_EQ(Create(c.command), svc::kOk);
    EXPECT_EQ(svc::StartService(service_), c.rc);
    svc::ServiceStatus s = WaitStopped();
    EXPECT_EQ(s.win32_exit_code, c.exit_code);
    EXPECT_EQ(svc::DeleteService(service_), svc::kOk);
    svc::CloseServiceHandle(service_);
    // The next round's Create needs a free slot, and TearDown must not use a handle that is
    // already closed.
    service_ = nullptr;
  }
}

TEST_F(ServiceManagerTest, AConfigurationOthersMayWriteIsNotStarted) {
  ASSERT_EQ(CreateSelf(), svc::kOk);
  std::string config = dir_.Path("services/test service/config");
  // Only the mode changes, and the owner stays the same, so the group's write permission alone is
  // what gets the start refused.
  ASSERT_EQ(::chmod(config.c_str(), 0660), 0);
  EXPECT_EQ(svc::StartService(service_), svc::kErrAccessDenied);
  // The refusal comes before any process is started.
  EXPECT_EQ(Status().current_state, svc::kServiceStopped);
}

// A FIFO in place of the service's lock or output file is refused at once
// (5): a start that blocked on it would never return. The start runs in a
// child that the test ends when it hangs.
TEST_F(ServiceManagerTest, AFifoInPlaceOfAServiceFileIsRefused) {
  for (const char* leaf : {"lock", "output"}) {
    SCOPED_TRACE(leaf);
    ASSERT_EQ(CreateSelf(), svc::kOk);
    std::string file = dir_.Path(std::string("services/test service/") + leaf);
    ::unlink(file.c_str());
    // The FIFO has no process at its other end, so a plain blocking open for reading or writing
    // alone would wait for one.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The answer travels back as the exit status, which has only eight bits; the expected 5 fits.
    // _exit skips the parent's cleanup, which the child must not run a second time.
    if (pid == 0) ::_exit(svc::StartService(service_) & 0xFF);
    int status = 0;
    pid_t done = 0;
    // waitpid with WNOHANG answers 0 while the child runs. After about five seconds the start
    // counts as blocked.
    for (int i = 0; i < 500 && done == 0; ++i) {
      done = ::waitpid(pid, &status, WNOHANG);
      if (done == 0) ::usleep(10000);
    }
    if (done == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the start blocked on the FIFO";
    } else {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), svc::kErrAccessDenied);
    }
    // Read while the FIFO is still in place, so a status query must not block on it either.
    EXPECT_EQ(WaitStopped().current_state, svc::kServiceStopped);
    ::unlink(file.c_str());
    EXPECT_EQ(svc::DeleteService(service_), svc::kOk);
    svc::CloseServiceHandle(service_);
    service_ = nullptr;
  }
}

// The directories a creation and a deletion make under names of the
// process id and a number: what a killed one left under the name this
// process takes next (its id reused) stops neither.
TEST_F(ServiceManagerTest, WhatAKilledCreationOrDeletionLeftStopsNeither) {
  svc::Fd services(::open(dir_.Path("services").c_str(), O_RDONLY | O_DIRECTORY));
  // Plants a directory under the name that the next UniqueName call will give for this prefix: the
  // probe's last number plus one. It has to run right before the call under test, since any other
  // name taken in between would shift the number.
  auto plant_next = [&](const char* prefix) {
    std::string probe = svc::UniqueName(services.get(), prefix);
    size_t dot = probe.rfind('.');
    std::string next = probe.substr(0, dot + 1) + std::to_string(std::stoul(probe.substr(dot + 1)) + 1);
    ASSERT_EQ(::mkdir(dir_.Path("services/" + next).c_str(), 0700), 0);
    // The file makes the directory non-empty, so it can neither be removed by a plain rmdir nor be
    // replaced by a rename.
    vkttest::WriteFile(dir_.Path("services/" + next + "/config"), std::string("half"));
  };
  plant_next("NEW.");
  ASSERT_EQ(CreateSelf(), svc::kOk);
  // Planted only now, because the creation above took a number itself and an earlier guess would
  // be out of date.
  plant_next("DEL.");
  EXPECT_EQ(svc::DeleteService(service_), svc::kOk);
  svc::CloseServiceHandle(service_);
  service_ = nullptr;
  // The leftovers are gone as well, not only the service.
  EXPECT_EQ(vkttest::ListDir(dir_.Path("services")), std::vector<std::string>());
}

TEST(Dispatcher, OnlyAProcessTheManagerStartedConnects) {
  vkttest::TempDir dir;
  setenv("KQ5QV_STATEDIR", dir.path().c_str(), 1);
  // Without a marker the process was not started by the manager, and the refusal comes before
  // TestServiceMain is called.
  EXPECT_EQ(svc::StartServiceCtrlDispatcher(kName, TestServiceMain), svc::kErrFailedServiceControllerConnect);
  // A marker naming a descriptor that is not the service's lock.
  setenv("KQ5QV_SERVICE_DISPATCH", "0:test service", 1);
  EXPECT_EQ(svc::StartServiceCtrlDispatcher(kName, TestServiceMain), svc::kErrFailedServiceControllerConnect);
  // A marker left set would make ServiceChild.Run try to connect if it ran later in this process.
  unsetenv("KQ5QV_SERVICE_DISPATCH");
  svc::StatusHandle* h = nullptr;
  // A handler can be registered only from within a connected service.
  EXPECT_EQ(svc::RegisterServiceCtrlHandler(kName, Handler, &h), svc::kErrFailedServiceControllerConnect);
  unsetenv("KQ5QV_STATEDIR");
}

}  // namespace
