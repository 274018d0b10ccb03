// The event log stand-in (see event_log.h).
#include "platform/service/event_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/service/errors.h"
#include "platform/service/state_dir.h"

namespace svc {

// Turns each reported event into one escaped, tab-separated line of the log file, with a copy to
// syslog where its socket exists. RegisterEventSource comes first and ties a copied name to a
// message table that stays the caller's. ReportEvent then finds the text, expands it with
// FormatEventMessage, flattens it with EscapeLine and hands the line to AppendLine. The log is
// opened anew for each event, so no descriptor is kept between calls.
struct EventSource {
  std::string name;
  const EventMessage* table;
  size_t count;
};

namespace {

constexpr char kLogFile[] = "events.log";
constexpr char kSyslogSocket[] = "/dev/log";
constexpr size_t kMaxSourceName = 255;
constexpr size_t kMaxText = 32766;

// The null result doubles as the validity check: ReportEvent refuses a type that has no name here.
const char* TypeName(uint16_t type) {
  switch (type) {
    case kEventSuccess: return "Success";
    case kEventError: return "Error";
    case kEventWarning: return "Warning";
    case kEventInformation: return "Information";
    case kEventAuditSuccess: return "Audit Success";
    case kEventAuditFailure: return "Audit Failure";
    default: return nullptr;
  }
}

int SyslogPriority(uint16_t type) {
  switch (type) {
    case kEventError: return LOG_ERR;
    case kEventWarning: return LOG_WARNING;
    case kEventAuditFailure: return LOG_NOTICE;
    default: return LOG_INFO;
  }
}

// CR LF counts as one break, so "a", CR, LF, "b" becomes a\nb with a single escape. Backslashes
// are doubled to keep a literal \n in the text distinct from an escaped break. Bytes from 0x80 up
// pass unchanged, which leaves UTF-8 intact.
void EscapeLine(const std::string& in, std::string* out) {
  for (size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
      *out += "\\n";
    } else if (c == '\t') {
      *out += "\\t";
    } else if (c == '\\') {
      *out += "\\\\";
    } else if (c < 0x20 || c == 0x7F) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      *out += buf;
    } else {
      *out += static_cast<char>(c);
    }
  }
}

int AppendLine(const std::string& line) {
  Fd state;
  int rc = OpenStateDir(true, &state);
  if (rc != kOk) return rc;
  // O_NONBLOCK keeps the open from hanging on a FIFO under the log's name, and the regular-file
  // check below then refuses whatever else could be opened.
  Fd fd(::openat(state.get(), kLogFile, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                 FileModeIn(state.get(), true)));
  if (!fd.valid()) return errno == ELOOP ? kErrAccessDenied : LastError();
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return LastError();
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  for (;;) {
    ssize_t w = ::write(fd.get(), line.data(), line.size());
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return LastError();
    // A short write is reported, not continued: the remainder would be a second write and could
    // land behind another process's line.
    if (static_cast<size_t>(w) != line.size()) return named::kErrCommitmentLimit;
    return kOk;
  }
}

}  // namespace

std::string EventLogPath() { return StateDirectory() + "/" + kLogFile; }

std::string FormatEventMessage(const char* text, const std::vector<std::string>& strings) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    char c = *++p;
    if (c == '\0') {
      out += '%';
      break;
    }
    if (c >= '1' && c <= '9') {
      size_t n = static_cast<size_t>(c - '0');
      // A second digit is taken greedily: "%12" means string 12, never string 1 followed by "2". A
      // number beyond the strings given, or %0 reached as "%00", follows its own branch: the
      // former inserts nothing, the latter ends the text at the first 0.
      if (p[1] >= '0' && p[1] <= '9') n = n * 10 + static_cast<size_t>(*++p - '0');
      if (n <= strings.size()) out += strings[n - 1];
      continue;
    }
    switch (c) {
      case '0': return out;  // the text ends here, without a line break
      case 'n': out += "\r\n"; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      default: out += c; break;  // %%, %., %! and any other: the character
    }
  }
  return out + "\r\n";
}

int RegisterEventSource(const char* source, const EventMessage* table, size_t count, EventSource** out) {
  *out = nullptr;
  if (source == nullptr || *source == '\0' || std::strlen(source) > kMaxSourceName) return kErrInvalidParameter;
  // The name goes into the log line unescaped, so a TAB or line break in it would shift the fields
  // or split the line.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(source); *p != '\0'; ++p) {
    if (*p < 0x20 || *p == 0x7F) return kErrInvalidParameter;
  }
  *out = new EventSource{source, table, table == nullptr ? 0 : count};
  return kOk;
}

int DeregisterEventSource(EventSource* source) {
  if (source == nullptr) return kErrInvalidHandle;
  delete source;
  return kOk;
}

int ReportEvent(EventSource* source, uint16_t type, uint16_t /*category*/, uint32_t id,
                const std::vector<std::string>& strings) {
  if (source == nullptr) return kErrInvalidHandle;
  const char* type_name = TypeName(type);
  if (type_name == nullptr) return kErrInvalidParameter;
  const char* text = nullptr;
  for (size_t i = 0; i < source->count; ++i) {
    // The scan does not stop at a match, so the last entry wins when an identifier occurs twice.
    if (source->table[i].id == id) text = source->table[i].text;
  }
  std::string message;
  if (text != nullptr) {
    message = FormatEventMessage(text, strings);
  } else {
    for (const std::string& s : strings) message += s + "\r\n";
  }
  // The limit applies before escaping, so the written line can be longer: one control character
  // grows to four.
  if (message.size() > kMaxText) return kErrInvalidParameter;
  std::string escaped;
  EscapeLine(message, &escaped);
  char id_text[16];
  std::snprintf(id_text, sizeof id_text, "0x%08X", id);
  std::string line = LocalTimeText() + "\t" + source->name + "\t" + type_name + "\t" + id_text + "\t" + escaped + "\n";
  int rc = AppendLine(line);
  // Syslog is tried even when the append failed; the result returned is still that of the log
  // file.
  if (::access(kSyslogSocket, F_OK) == 0) {
    ::syslog(LOG_DAEMON | SyslogPriority(type), "%s: %s %s", source->name.c_str(), id_text, escaped.c_str());
  }
  return rc;
}

}  // namespace svc
