// The event log stand-in: events reported by a source, each formatted from
// the source's message table and appended as one line to the log file
// "events.log" of the state directory (state_dir.h), and to syslog when
// /dev/log exists.
//
// Log line (one write, so that lines of several processes do not mix):
//   time <TAB> source <TAB> type <TAB> id <TAB> text <LF>
// time: local time "%a %b %d %H:%M:%S %Y" (C locale); type: "Success",
// "Error", "Warning", "Information", "Audit Success", "Audit Failure"; id:
// "0x%08X"; text: the formatted message with every line break (CR LF, LF or
// CR) written as the two characters "\n", TAB as "\t", '\' as "\\" and other
// control characters as "\xHH".
//
// Message texts. A program hands its message table (identifier, text) to
// RegisterEventSource, as a message-table resource is part of the program.
// In a text, %1 to %99 insert that insertion string (inserted as it is,
// never scanned again), %n is a line break (CR LF), %t a TAB, %r a CR, %%,
// %. and %! the character itself, and %0 ends the text without its final
// line break; every other text ends with CR LF. An identifier without a
// text is logged with the insertion strings, one a line.
#ifndef KQ5_PLATFORM_SERVICE_EVENT_LOG_H_
#define KQ5_PLATFORM_SERVICE_EVENT_LOG_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace svc {

// Event types.
constexpr uint16_t kEventSuccess = 0x0000;
constexpr uint16_t kEventError = 0x0001;
constexpr uint16_t kEventWarning = 0x0002;
constexpr uint16_t kEventInformation = 0x0004;
constexpr uint16_t kEventAuditSuccess = 0x0008;
constexpr uint16_t kEventAuditFailure = 0x0010;

struct EventMessage {
  uint32_t id;
  const char* text;
};

struct EventSource;  // freed by DeregisterEventSource

// `source`: 1 to 255 printable characters, no TAB (87 otherwise). The
// table must outlive the source.
int RegisterEventSource(const char* source, const EventMessage* table, size_t count, EventSource** out);
int DeregisterEventSource(EventSource* source);
// Appends one event (category and the absent user and data are accepted
// for the call's form and not logged); 87 for an unknown type.
int ReportEvent(EventSource* source, uint16_t type, uint16_t category, uint32_t id,
                const std::vector<std::string>& strings);

// The message text of `text` with `strings` inserted, as the log holds it
// before escaping.
std::string FormatEventMessage(const char* text, const std::vector<std::string>& strings);
// The log file in use.
std::string EventLogPath();

}  // namespace svc

#endif  // KQ5_PLATFORM_SERVICE_EVENT_LOG_H_
