// The service database's files and the control channel's messages, shared
// by the manager's side and the dispatcher (private to this layer; the
// layout is described in service_manager.h).
#ifndef KQ5_PLATFORM_SERVICE_SERVICE_DB_H_
#define KQ5_PLATFORM_SERVICE_SERVICE_DB_H_

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/service/service_manager.h"
#include "platform/service/state_dir.h"

namespace svc {

constexpr char kServicesDir[] = "services";
constexpr char kConfigFile[] = "config";
constexpr char kStatusFile[] = "status";
constexpr char kLockFile[] = "lock";
constexpr char kControlSocket[] = "control";
constexpr char kOutputFile[] = "output";
// The environment marker of a process the manager started: the number of
// its descriptor of the lock file, a colon, the service's stored name.
constexpr char kDispatchMarker[] = "KQ5QV_SERVICE_DISPATCH";
// The settings a service keeps from its creator's environment.
extern const char* const kRecordedSettings[3];

// What CreateService records.
struct StoredConfig {
  ServiceConfig config;
  uid_t account = 0;
  gid_t group = 0;
  std::vector<std::string> env;  // NAME=VALUE
};

// 87 unless `name` can name a service.
int CheckServiceName(const std::string& name);

std::string EncodeConfig(const StoredConfig& c);
int DecodeConfig(const std::string& text, StoredConfig* c);  // 1009 when damaged

// The status as recorded (a service never started: STOPPED with 1077).
int ReadStatus(int service_dir, ServiceStatus* status);
int WriteStatus(int service_dir, const ServiceStatus& status);
// True while some process holds the service's lock.
bool ProcessLives(int service_dir);

// Whether a service in `status` takes `control`: 0; 1061 while it starts
// or stops (every control but interrogate); 1052 for a control it does not
// accept.
int ControlAllowed(const ServiceStatus& status, uint32_t control);

// The control channel's address (through /proc, short whatever the
// directory's path).
int ControlAddress(int service_dir, struct sockaddr_un* addr);

// Control channel: a request is the control as a 32-bit number; the answer
// is the result (32 bits, signed) and the eight status fields, all in host
// order.
constexpr size_t kControlRequestSize = 4;
constexpr size_t kControlReplySize = 36;
void EncodeReply(int result, const ServiceStatus& status, unsigned char* out);
void DecodeReply(const unsigned char* in, int* result, ServiceStatus* status);

// Reads or writes exactly n bytes; false on an error or an early end.
bool ReadExact(int fd, void* buf, size_t n);
bool WriteExact(int fd, const void* buf, size_t n);

}  // namespace svc

#endif  // KQ5_PLATFORM_SERVICE_SERVICE_DB_H_
