// Win32-style numbers of the service manager, event log and registry
// stand-ins, beside those of the named objects (platform/named/named.h),
// which this layer returns for the same conditions.
#ifndef KQ5_PLATFORM_SERVICE_ERRORS_H_
#define KQ5_PLATFORM_SERVICE_ERRORS_H_

#include "platform/named/named.h"

namespace svc {

using named::kErrAccessDenied;      // 5
using named::kErrFileNotFound;      // 2
using named::kErrInvalidHandle;     // 6
using named::kErrInvalidParameter;  // 87
using named::kOk;

constexpr int kErrMoreData = 234;                        // the value does not fit the buffer
constexpr int kErrBadDatabase = 1009;                    // a registry or service file is damaged
constexpr int kErrInvalidServiceControl = 1052;          // a control the service does not accept
constexpr int kErrServiceRequestTimeout = 1053;          // the service did not answer in time
constexpr int kErrServiceAlreadyRunning = 1056;          // start of a running service
constexpr int kErrServiceDoesNotExist = 1060;            // no service of that name
constexpr int kErrServiceCannotAcceptCtrl = 1061;        // no controls while a state is pending
constexpr int kErrServiceNotActive = 1062;               // control of a stopped service
constexpr int kErrFailedServiceControllerConnect = 1063; // not started by the service manager
constexpr int kErrServiceSpecificError = 1066;           // see the service-specific exit code
constexpr int kErrProcessAborted = 1067;                 // the service's process died
constexpr int kErrServiceExists = 1073;                  // create of an installed service
constexpr int kErrServiceNeverStarted = 1077;            // installed, never started

}  // namespace svc

#endif  // KQ5_PLATFORM_SERVICE_ERRORS_H_
