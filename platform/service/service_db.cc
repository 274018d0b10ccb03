// The service database's files and the control messages (see service_db.h).
#include "platform/service/service_db.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "os/byte_order.h"
#include "platform/service/errors.h"

namespace svc {

// Turns service configurations and statuses into lines of "key value" text and back, and packs
// control replies into a fixed binary layout. The functions come in pairs that must change
// together: EncodeConfig with DecodeConfig, WriteStatus with ReadStatus, EncodeReply with
// DecodeReply. Files are reached relative to the descriptor of a service's directory. Whether a
// service's process is alive is not read from its status file but asked of the kernel through a
// lock, so a status left behind by a dead process does not count as proof of life.
const char* const kRecordedSettings[3] = {"KQ5QV_OBJDIR", "KQ5QV_STATEDIR", "KQ5QVPATH"};

namespace {

constexpr size_t kMaxServiceName = 256;
constexpr size_t kMaxConfigFile = 1u << 20;
constexpr size_t kMaxStatusFile = 4096;

// Splits "key value" lines; false when a line has no blank or no end.
bool SplitLines(const std::string& text, std::vector<std::pair<std::string, std::string>>* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return false;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // The first blank splits the line, so "arg a b" gives the key "arg" and the value "a b". An
    // empty value still needs its blank.
    size_t blank = line.find(' ');
    if (blank == std::string::npos) return false;
    out->emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return true;
}

using vkt::LoadHost32;
using vkt::StoreHost32;

}  // namespace

int CheckServiceName(const std::string& name) {
  if (name.empty() || name.size() > kMaxServiceName || name == "." || name == "..") return kErrInvalidParameter;
  for (unsigned char c : name) {
    // The name serves as a directory name and as one component of a registry path, so the
    // separators of both are refused.
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) return kErrInvalidParameter;
  }
  return kOk;
}

std::string EncodeConfig(const StoredConfig& c) {
  std::ostringstream o;
  // Values are written without escaping, so a line break inside one would start a new line.
  // CheckServiceConfig and RecordSettings refuse such values before CreateService gets here.
  o << "name " << c.config.name << "\n";
  o << "display " << c.config.display_name << "\n";
  o << "type " << c.config.service_type << "\n";
  o << "start " << c.config.start_type << "\n";
  o << "error " << c.config.error_control << "\n";
  o << "account " << c.account << "\n";
  o << "group " << c.group << "\n";
  for (const std::string& a : c.config.command) o << "arg " << a << "\n";
  for (const std::string& e : c.env) o << "env " << e << "\n";
  return o.str();
}

int DecodeConfig(const std::string& text, StoredConfig* c) {
  std::vector<std::pair<std::string, std::string>> lines;
  if (!SplitLines(text, &lines)) return kErrBadDatabase;
  *c = StoredConfig();
  uint32_t account = 0, group = 0;
  bool have_name = false, have_account = false;
  for (const auto& [key, value] : lines) {
    // Starts true, so an unknown key is passed over. A repeated key overwrites the earlier value,
    // except "arg" and "env", which add up in file order.
    bool ok = true;
    if (key == "name") {
      c->config.name = value;
      have_name = true;
    } else if (key == "display") {
      c->config.display_name = value;
    } else if (key == "type") {
      ok = ParseDecimal32(value, &c->config.service_type);
    } else if (key == "start") {
      ok = ParseDecimal32(value, &c->config.start_type);
    } else if (key == "error") {
      ok = ParseDecimal32(value, &c->config.error_control);
    } else if (key == "account") {
      ok = ParseDecimal32(value, &account);
      have_account = true;
    } else if (key == "group") {
      ok = ParseDecimal32(value, &group);
    } else if (key == "arg") {
      c->config.command.push_back(value);
    } else if (key == "env") {
      ok = value.find('=') != std::string::npos;
      c->env.push_back(value);
    }
    if (!ok) return kErrBadDatabase;
  }
  // The account must be stated, because its default is 0, the number of root.
  if (!have_name || !have_account || c->config.command.empty()) return kErrBadDatabase;
  c->account = static_cast<uid_t>(account);
  c->group = static_cast<gid_t>(group);
  return kOk;
}

int ReadStatus(int service_dir, ServiceStatus* status) {
  *status = ServiceStatus();
  std::string text;
  int rc = ReadFileAt(service_dir, kStatusFile, kMaxStatusFile, &text);
  // CreateService writes no status file, so a missing one stands for a service that was never
  // started.
  if (rc == kErrFileNotFound) {
    status->service_type = kServiceWin32OwnProcess;
    status->current_state = kServiceStopped;
    status->win32_exit_code = kErrServiceNeverStarted;
    return kOk;
  }
  if (rc != kOk) return rc;
  std::vector<std::pair<std::string, std::string>> lines;
  if (!SplitLines(text, &lines)) return kErrBadDatabase;
  struct Field {
    const char* key;
    uint32_t* value;
  } fields[] = {
      {"type", &status->service_type},          {"state", &status->current_state},
      {"accepted", &status->controls_accepted}, {"win32", &status->win32_exit_code},
      {"specific", &status->service_specific_exit_code}, {"checkpoint", &status->check_point},
      {"waithint", &status->wait_hint},         {"pid", &status->process_id},
  };
  for (const auto& [key, value] : lines) {
    // A field without a line keeps the default set above, and a line whose key is not in the table
    // is ignored.
    for (Field& f : fields) {
      if (key == f.key && !ParseDecimal32(value, f.value)) return kErrBadDatabase;
    }
  }
  // Relies on stopped having the lowest state number and paused the highest.
  if (status->current_state < kServiceStopped || status->current_state > kServicePaused) return kErrBadDatabase;
  return kOk;
}

int WriteStatus(int service_dir, const ServiceStatus& s) {
  std::ostringstream o;
  o << "type " << s.service_type << "\n"
    << "state " << s.current_state << "\n"
    << "accepted " << s.controls_accepted << "\n"
    << "win32 " << s.win32_exit_code << "\n"
    << "specific " << s.service_specific_exit_code << "\n"
    << "checkpoint " << s.check_point << "\n"
    << "waithint " << s.wait_hint << "\n"
    << "pid " << s.process_id << "\n";
  return RewriteFileAt(service_dir, kStatusFile, o.str(), FileModeIn(service_dir));
}

bool ProcessLives(int service_dir) {
  // O_NONBLOCK keeps the open from hanging on a FIFO of this name, and O_NOFOLLOW refuses a
  // symbolic link.
  Fd fd(::openat(service_dir, kLockFile, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return false;
  struct flock probe;
  // The zeros matter: `l_len` 0 covers the whole file, and the OFD lock commands require `l_pid`
  // to be 0.
  std::memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (::fcntl(fd.get(), F_OFD_GETLK, &probe) != 0) return false;
  // The query takes no lock. The kernel sets F_UNLCK when a write lock could be placed, and
  // otherwise describes the lock in the way.
  return probe.l_type != F_UNLCK;
}

int ControlAllowed(const ServiceStatus& s, uint32_t control) {
  // Comes before the state test, so a service can be interrogated even while it starts or stops.
  if (control == kControlInterrogate) return kOk;
  if (s.current_state == kServiceStartPending || s.current_state == kServiceStopPending) {
    return kErrServiceCannotAcceptCtrl;
  }
  // 0 stands for a control without an accept flag, such as those from 128 to 255 that
  // ControlService lets through; these are allowed whatever the service has declared.
  uint32_t needed = control == kControlStop ? kAcceptStop
                    : control == kControlShutdown ? kAcceptShutdown
                    : control == kControlPause || control == kControlContinue ? kAcceptPauseContinue
                                                                               : 0;
  return needed == 0 || (s.controls_accepted & needed) != 0 ? kOk : kErrInvalidServiceControl;
}

int ControlAddress(int service_dir, struct sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  std::string path = FdPath(service_dir, kControlSocket);
  // `sun_path` is a small fixed array, and >= rather than > leaves room for the terminating NUL.
  if (path.size() >= sizeof addr->sun_path) return kErrInvalidParameter;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return kOk;
}

// `out` must have room for kControlReplySize bytes: the result takes bytes 0 to 3 and field `i`
// starts at 4 + 4 * `i`, so the last one fills bytes 32 to 35.
void EncodeReply(int result, const ServiceStatus& s, unsigned char* out) {
  StoreHost32(out, static_cast<uint32_t>(result));
  const uint32_t fields[8] = {s.service_type, s.current_state, s.controls_accepted, s.win32_exit_code,
                              s.service_specific_exit_code, s.check_point, s.wait_hint, s.process_id};
  for (int i = 0; i < 8; ++i) StoreHost32(out + 4 + 4 * i, fields[i]);
}

void DecodeReply(const unsigned char* in, int* result, ServiceStatus* s) {
  *result = static_cast<int>(LoadHost32(in));
  // The order must match `fields` in EncodeReply, since the message carries no names.
  uint32_t* fields[8] = {&s->service_type, &s->current_state, &s->controls_accepted, &s->win32_exit_code,
                         &s->service_specific_exit_code, &s->check_point, &s->wait_hint, &s->process_id};
  for (int i = 0; i < 8; ++i) *fields[i] = LoadHost32(in + 4 + 4 * i);
}

bool ReadExact(int fd, void* buf, size_t n) {
  char* p = static_cast<char*>(buf);
  while (n > 0) {
    ssize_t r = ::read(fd, p, n);
    if (r < 0 && errno == EINTR) continue;
    // 0 means the peer closed early. A receive timeout set on the socket also ends here, as a
    // failed read.
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool WriteExact(int fd, const void* buf, size_t n) {
  const char* p = static_cast<const char*>(buf);
  while (n > 0) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE, which by default ends
    // the process. `send` works on sockets only, so `fd` cannot be a pipe or a file.
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace svc
