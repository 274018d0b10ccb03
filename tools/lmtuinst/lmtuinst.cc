#include "tools/lmtuinst/lmtuinst.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/path.h"
#include "platform/service/errors.h"
#include "platform/service/registry.h"
#include "platform/service/state_dir.h"

extern char** environ;

namespace {

constexpr char kListSep = ';';
constexpr int kNothingToRun = ENOENT;  // the error number logged: 2

std::string upperAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// The local time text of the start and end lines, with its own newline.
std::string timeLine() { return svc::LocalTimeText() + "\n"; }

// The service program of an install directory: the directory, a separator
// unless it ends with one, the program's name.
std::string servicePath(const char* directory) {
  std::string path = directory;
  if (path.empty() || path.back() != kPathSep) path += kPathSep;
  return path + kLmtServiceProgram;
}

// Reads the string value `name` of the key `key_path` into buffer (size
// bytes) with its type. The text ends at its first NUL or at the size the
// query answered, and must leave room for the NUL put after it.
bool queryString(const char* key_path, const char* name, char* buffer, size_t size,
                 uint32_t* type) {
  svc::RegKey* key = nullptr;
  if (svc::RegOpenKey(svc::kHkeyLocalMachine, key_path, &key) != svc::kOk) return false;
  uint32_t got = static_cast<uint32_t>(size);
  uint32_t value_type = 0;
  int rc = svc::RegQueryValue(key, name, &value_type, buffer, &got);
  svc::RegCloseKey(key);
  if (rc != svc::kOk || (value_type != svc::kRegSz && value_type != svc::kRegExpandSz)) {
    buffer[0] = '\0';
    return false;
  }
  size_t length = ::strnlen(buffer, got < size ? got : size);
  if (length >= size) {
    buffer[0] = '\0';
    return false;
  }
  buffer[length] = '\0';
  if (type != nullptr) *type = value_type;
  return true;
}

}  // namespace

void append_log_line(const char* format, ...) {
  char line[kLmtLineSize];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  size_t length = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  // The log directory and the file are opened without following a link.
  svc::Fd dir;
  if (svc::OpenStateSubdir(kLmtLogDir, false, &dir) != svc::kOk) return;  // the line is lost
  int fd = ::openat(dir.get(), kLmtLogFile,
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0640);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const char* p = line;
    while (length > 0) {
      ssize_t w = ::write(fd, p, length);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      p += w;
      length -= static_cast<size_t>(w);
    }
  }
  ::close(fd);
}

bool read_install_dir(char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return false;
  buffer[0] = '\0';
  return queryString(kLmtProductKey, kLmtInstallValue, buffer, static_cast<size_t>(size), nullptr);
}

bool read_system_path(char* buffer, size_t size, uint32_t* type) {
  if (buffer == nullptr || size == 0) return false;
  buffer[0] = '\0';
  return queryString(kLmtEnvironmentKey, kLmtPathValue, buffer, size, type);
}

void write_system_path(const char* text, uint32_t type) {
  svc::RegKey* key = nullptr;
  if (svc::RegOpenKey(svc::kHkeyLocalMachine, kLmtEnvironmentKey, &key) != svc::kOk) return;
  // The result is not examined.
  svc::RegSetValue(key, kLmtPathValue, type, text, static_cast<uint32_t>(std::strlen(text) + 1));
  svc::RegCloseKey(key);
}

int run_service_program(const char* directory, const char* option, int* error) {
  *error = 0;
  // Only an absolute directory names the product's own program; an empty
  // one would run the program of the root directory.
  if (directory == nullptr || directory[0] != kPathSep) {
    *error = kNothingToRun;
    return -1;
  }
  std::string program = servicePath(directory);
  struct stat st;
  if (::stat(program.c_str(), &st) != 0) {
    *error = errno;
    return -1;
  }
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(option), nullptr};
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (rc != 0) {
    *error = rc;
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      *error = errno;
      return -1;
    }
  }
  if (WIFEXITED(status)) return static_cast<signed char>(WEXITSTATUS(status));
  *error = EINTR;  // ended by a signal
  return -1;
}

void uninstall_service() {
  char directory[kLmtValueSize];
  if (!read_install_dir(directory, sizeof directory)) directory[0] = '\0';
  std::string command = "\"" + servicePath(directory) + "\" ";
  append_log_line("\nUnInstalling Service %s\n", command.c_str());
  command += "-t";
  append_log_line("Stopping Service:\n%s\n", command.c_str());
  int error = 0;
  int r = run_service_program(directory, "-t", &error);
  if (r == 0) {
    command.replace(command.size() - 2, 2, "-r");
    append_log_line("Removing Service:\n%s\n", command.c_str());
    r = run_service_program(directory, "-r", &error);
  }
  if (r != 0) append_log_line("ReturnCode has been %d(%d)\n", r, error);
}

void remove_from_system_path() {
  append_log_line("\nRemoving LMT from PATH\n");
  char directory[kLmtValueSize];
  if (!read_install_dir(directory, sizeof directory)) return;
  append_log_line("Reading current System-PATH\n");
  char path[kLmtValueSize];
  uint32_t type = 0;
  if (!read_system_path(path, sizeof path, &type)) return;
  const std::string search = upperAscii(kListSep + std::string(directory) + kListSep);
  std::string work = kListSep + std::string(path) + kListSep;
  append_log_line("Searching for %s\n", search.c_str());
  bool changed = false;
  for (size_t p; (p = upperAscii(work).find(search)) != std::string::npos;) {
    append_log_line("Current System-PATH is:\n%s\n", work.c_str());
    if (p + search.size() == work.size()) {
      work.resize(p);
    } else {
      // The directory and the separator after it go; the separator at p
      // joins the neighbouring entries.
      work.erase(p + 1, search.size() - 1);
    }
    changed = true;
  }
  if (!changed) return;
  if (!work.empty() && work.front() == kListSep) work.erase(0, 1);
  if (!work.empty() && work.back() == kListSep) work.pop_back();
  append_log_line("\nSystem-PATH is changed to:\n%s\n", work.c_str());
  write_system_path(work.c_str(), type);
}

void run_uninstall() {
  char directory[kLmtValueSize];
  if (!read_install_dir(directory, sizeof directory)) return;
  append_log_line("UnInstall started: %s\n", timeLine().c_str());
  uninstall_service();
  remove_from_system_path();
  append_log_line("UnInstall finished: %s\n", timeLine().c_str());
}

extern "C" int32_t UninstInitialize(int32_t, int32_t, int32_t) {
  run_uninstall();
  return 1;
}

extern "C" int32_t UninstUnInitialize(int32_t, int32_t, int32_t) { return 1; }
