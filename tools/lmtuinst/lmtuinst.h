// lmtuinst: the uninstall hook, the library an installer loads while it
// removes the product.
//
// UninstInitialize stops and removes the keeper service by running the
// service program qtsfpsvc of the install directory with -t and, only when
// that gave 0, with -r; then it removes the install directory from the
// system search path. Every step is logged. UninstUnInitialize does
// nothing. Both return 1 whatever happened: nothing is reported to the
// installer.
//
// Registry (HKEY_LOCAL_MACHINE, platform/service/registry.h):
//   SOFTWARE\Norvane\KQ5 Lumisift\Current, value "PATH": the install
//     directory, read into 260 bytes. Without it the hook does nothing.
//   SYSTEM\CurrentControlSet\Control\Session Manager\Environment, value
//     "Path": the system search path, entries separated by ';', read into
//     260 bytes with its type (a string or an expandable string) and
//     written back with that type. A longer value is left as it is.
// A string is bounded by the size the query answers, terminated or not.
//
// The service program is started directly with an argument vector (no
// command interpreter sees the directory) and waited for; its exit status
// counts as a signed byte (255 is -1), a signal as -1. With an empty or
// relative install directory, or no program there, nothing runs and the
// result is -1 with error number 2.
//
// Log: KQ5LOG/lmtuinst.log in the state directory ($KQ5QV_STATEDIR),
// opened for appending for each line and closed after it; when the
// directory KQ5LOG does not exist the lines are lost. Lines are formatted
// into 1024 bytes and written as they come out, so a '%' of a value stays.
#ifndef KQ5_TOOLS_LMTUINST_LMTUINST_H_
#define KQ5_TOOLS_LMTUINST_LMTUINST_H_

#include <cstddef>
#include <cstdint>

#define LMTUINST_EXPORT __attribute__((visibility("default")))

extern "C" {
LMTUINST_EXPORT int32_t UninstInitialize(int32_t, int32_t, int32_t);
LMTUINST_EXPORT int32_t UninstUnInitialize(int32_t, int32_t, int32_t);
}

inline constexpr const char* kLmtProductKey = "SOFTWARE\\Norvane\\KQ5 Lumisift\\Current";
inline constexpr const char* kLmtInstallValue = "PATH";
inline constexpr const char* kLmtEnvironmentKey =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline constexpr const char* kLmtPathValue = "Path";
// The buffers of the install directory and of the search path.
inline constexpr size_t kLmtValueSize = 260;
inline constexpr size_t kLmtLineSize = 1024;
inline constexpr const char* kLmtServiceProgram = "qtsfpsvc";
inline constexpr const char* kLmtLogDir = "KQ5LOG";
inline constexpr const char* kLmtLogFile = "lmtuinst.log";

// The internal steps, in the order run_uninstall takes them.
void run_uninstall();
// The install directory into buffer (size bytes): true when the product key
// opened and the value was read as a string that fits with its NUL.
bool read_install_dir(char* buffer, int size);
void uninstall_service();
void remove_from_system_path();
// The search path and its type: true when the key opened and the value was
// read as a string that fits into size bytes with its NUL.
bool read_system_path(char* buffer, size_t size, uint32_t* type);
void write_system_path(const char* text, uint32_t type);
void append_log_line(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The service program run with one option: its exit status as a signed
// byte, or -1 with *error set (2 when there is nothing to run).
int run_service_program(const char* directory, const char* option, int* error);

#endif  // KQ5_TOOLS_LMTUINST_LMTUINST_H_
