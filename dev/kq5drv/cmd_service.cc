// kq5drv service-* and reg-*: the service manager and registry stand-ins
// of platform/service, for developers and the shell tests. Each command
// prints the Win32-style result code first.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dev/kq5drv/command.h"
#include "platform/service/errors.h"
#include "platform/service/registry.h"
#include "platform/service/service_manager.h"

namespace {

int Print(int rc) {
  std::printf("%d\n", rc);
  return rc == 0 ? 0 : 1;
}

void PrintStatus(int rc, const svc::ServiceStatus& s) {
  std::printf("%d state %u accepted %u win32 %d specific %u checkpoint %u waithint %u pid %u\n", rc,
              s.current_state, s.controls_accepted, static_cast<int>(s.win32_exit_code),
              s.service_specific_exit_code, s.check_point, s.wait_hint, s.process_id);
}

// Opens the manager and the service `name`; prints the code on failure.
bool OpenNamed(const std::string& name, svc::ScHandle** manager, svc::ScHandle** service) {
  int rc = svc::OpenSCManager(manager);
  if (rc == svc::kOk) rc = svc::OpenService(*manager, name.c_str(), service);
  if (rc == svc::kOk) return true;
  if (*manager != nullptr) svc::CloseServiceHandle(*manager);
  Print(rc);
  return false;
}

void CloseBoth(svc::ScHandle* manager, svc::ScHandle* service) {
  svc::CloseServiceHandle(service);
  svc::CloseServiceHandle(manager);
}

// service-query NAME: the status, with the process of a running service.
int CmdQuery(const kq5drv::Args& args) {
  if (args.size() != 1) return kq5drv::Usage("service-query");
  svc::ScHandle *manager = nullptr, *service = nullptr;
  if (!OpenNamed(args[0], &manager, &service)) return 1;
  svc::ServiceStatus s;
  int rc = svc::QueryServiceStatus(service, &s);
  PrintStatus(rc, s);
  CloseBoth(manager, service);
  return rc == 0 ? 0 : 1;
}

// service-control NAME CONTROL: sends a control (stop, pause, continue,
// interrogate, shutdown or a number) and prints the status answered.
int CmdControl(const kq5drv::Args& args) {
  const char* const names[] = {"", "stop", "pause", "continue", "interrogate", "shutdown"};
  long control = -1;
  if (args.size() == 2) {
    for (long i = 1; i <= 5; ++i) {
      if (args[1] == names[i]) control = i;
    }
    if (control < 0 && !kq5drv::ParseInt(args[1], &control)) control = -1;
  }
  if (control < 0) return kq5drv::Usage("service-control");
  svc::ScHandle *manager = nullptr, *service = nullptr;
  if (!OpenNamed(args[0], &manager, &service)) return 1;
  svc::ServiceStatus s;
  int rc = svc::ControlService(service, static_cast<uint32_t>(control), &s);
  PrintStatus(rc, s);
  CloseBoth(manager, service);
  return rc == 0 ? 0 : 1;
}

bool ParseType(const std::string& s, uint32_t* type) {
  if (s == "sz") *type = svc::kRegSz;
  else if (s == "expand_sz") *type = svc::kRegExpandSz;
  else if (s == "dword") *type = svc::kRegDword;
  else return false;
  return true;
}

// reg-query KEY VALUE: the type and the data (a string without its NUL).
int CmdRegQuery(const kq5drv::Args& args) {
  if (args.size() != 2) return kq5drv::Usage("reg-query");
  svc::RegKey* key = nullptr;
  int rc = svc::RegOpenKey(svc::kHkeyLocalMachine, args[0].c_str(), &key);
  uint32_t type = 0, size = 0;
  if (rc == svc::kOk) rc = svc::RegQueryValue(key, args[1].c_str(), &type, nullptr, &size);
  std::vector<char> data(size + 1);
  if (rc == svc::kOk) rc = svc::RegQueryValue(key, args[1].c_str(), &type, data.data(), &size);
  svc::RegCloseKey(key);
  if (rc != svc::kOk) return Print(rc);
  if (type == svc::kRegDword) {
    uint32_t v;
    std::memcpy(&v, data.data(), sizeof v);
    std::printf("0 dword %u\n", v);
  } else {
    std::printf("0 %s %.*s\n", type == svc::kRegSz ? "sz" : "expand_sz", static_cast<int>(strnlen(data.data(), size)),
                data.data());
  }
  return 0;
}

// reg-set KEY VALUE TYPE DATA: makes the key when it is missing and writes
// the value (sz and expand_sz with a NUL after the text).
int CmdRegSet(const kq5drv::Args& args) {
  uint32_t type = 0;
  long number = 0;
  if (args.size() != 4 || !ParseType(args[2], &type) ||
      (type == svc::kRegDword && (!kq5drv::ParseInt(args[3], &number) || number < 0 || number > 0xFFFFFFFFL))) {
    return kq5drv::Usage("reg-set");
  }
  svc::RegKey* key = nullptr;
  int rc = svc::RegCreateKey(svc::kHkeyLocalMachine, args[0].c_str(), &key);
  if (rc == svc::kOk) {
    uint32_t v = static_cast<uint32_t>(number);
    rc = type == svc::kRegDword ? svc::RegSetValue(key, args[1].c_str(), type, &v, sizeof v)
                                : svc::RegSetValue(key, args[1].c_str(), type, args[3].c_str(),
                                                   static_cast<uint32_t>(args[3].size() + 1));
  }
  svc::RegCloseKey(key);
  return Print(rc);
}

}  // namespace

KQ5DRV_COMMAND("service-query", "NAME", CmdQuery);
KQ5DRV_COMMAND("service-control", "NAME stop|pause|continue|interrogate|shutdown|NUMBER", CmdControl);
KQ5DRV_COMMAND("reg-query", "KEY VALUE", CmdRegQuery);
KQ5DRV_COMMAND("reg-set", "KEY VALUE sz|expand_sz|dword DATA", CmdRegSet);
