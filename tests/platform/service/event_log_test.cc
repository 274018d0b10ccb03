// The event log stand-in: message texts with insertion strings, and one
// line per reported event in the log file of a private state directory.
#include "platform/service/event_log.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/service/errors.h"
#include "tests/support/temp_dir.h"

namespace {

// Each row pins one rule of the template syntax: two digits after the percent sign are read as one
// number, so %10 takes the tenth string and not the first followed by a 0, and a number past the
// end of the list, such as %2 with one string, gives nothing.
TEST(EventMessages, InsertionStringsAndLineBreaks) {
  struct Case {
    const char* text;
    std::vector<std::string> strings;
    // A CR LF closes the result even for an empty text; only %0 prevents it, and it drops the rest
    // of the text as well.
    std::string formatted;
  } cases[] = {
      {"Warning raised :%n%1.", {"Unable to attach"}, "Warning raised :\r\nUnable to attach.\r\n"},
      // An insertion string is inserted as it is, never scanned again.
      {"%1.", {"100%2 of %n"}, "100%2 of %n.\r\n"},
      {"%1 and %2", {"a"}, "a and \r\n"},
      {"%10|%1", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten|1\r\n"},
      {"100%% done%. %!", {}, "100% done. !\r\n"},
      {"a%tb%rc", {}, "a\tb\rc\r\n"},
      {"no line break%0 after", {}, "no line break"},
      {"ends in %", {}, "ends in %\r\n"},
      {"", {}, "\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(svc::FormatEventMessage(c.text, c.strings), c.formatted) << c.text;
}

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KQ5QV_STATEDIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KQ5QV_STATEDIR"); }
  // Splits the log into lines and tab-separated fields without undoing escapes, so a raw tab or
  // newline in an event's text would show up as an extra field or line. A log that does not exist
  // yet counts as no lines.
  std::vector<std::vector<std::string>> Lines() const {
    std::vector<std::vector<std::string>> out;
    if (!vkttest::Exists(svc::EventLogPath())) return out;
    auto bytes = vkttest::ReadFile(svc::EventLogPath());
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> fields;
      std::istringstream f(line);
      for (std::string field; std::getline(f, field, '\t');) fields.push_back(field);
      out.push_back(fields);
    }
    return out;
  }

  vkttest::TempDir dir_;
};

const svc::EventMessage kTable[] = {
    {0x80000007, "Warning raised :%n%1."},
    {0x00000004, "Started."},
};

// The first event covers both steps: its string replaces %1, then the text is escaped for the log.
// The CR LF from %n becomes a single \n, the tab becomes \t and the backslash is doubled, which
// keeps the event on one line.
TEST_F(EventLogTest, EachEventIsOneLineWithItsTimeSourceTypeIdAndEscapedText) {
  svc::EventSource* source = nullptr;
  ASSERT_EQ(svc::RegisterEventSource("KQ5 Lumisift", kTable, 2, &source), svc::kOk);
  EXPECT_EQ(svc::ReportEvent(source, svc::kEventWarning, 0, 0x80000007, {"C:\\x\tand\nmore"}), svc::kOk);
  EXPECT_EQ(svc::ReportEvent(source, svc::kEventInformation, 0, 0x00000004, {}), svc::kOk);
  // An identifier without a text: the insertion strings, one a line.
  EXPECT_EQ(svc::ReportEvent(source, svc::kEventError, 0, 0xC0000099, {"one", "two"}), svc::kOk);
  // A refused type must write nothing, or the count of three lines below fails.
  EXPECT_EQ(svc::ReportEvent(source, 3, 0, 0x00000004, {}), svc::kErrInvalidParameter);
  svc::DeregisterEventSource(source);

  auto lines = Lines();
  // Fatal on a mismatch, because the loop indexes expected by the number of lines read.
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::string> expected[] = {
      {"KQ5 Lumisift", "Warning", "0x80000007", "Warning raised :\\nC:\\\\x\\tand\\nmore.\\n"},
      {"KQ5 Lumisift", "Information", "0x00000004", "Started.\\n"},
      {"KQ5 Lumisift", "Error", "0xC0000099", "one\\ntwo\\n"},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i].size(), 5u) << i;
    // "%a %b %d %H:%M:%S %Y": "Mon Jan 02 03:04:05 2006".
    EXPECT_EQ(lines[i][0].size(), 24u) << lines[i][0];
    // The time in the first field differs from run to run, so only its length is checked and the
    // comparison starts at the second field.
    EXPECT_EQ(std::vector<std::string>(lines[i].begin() + 1, lines[i].end()), expected[i]) << i;
  }
}

// A tab or newline in a source name would break the line format, so such names fail at
// registration, whereas the linked log fails only when an event is reported.
TEST_F(EventLogTest, BadSourcesAndALinkedLogAreRefused) {
  svc::EventSource* source = nullptr;
  for (const char* bad : {"", "tab\there", "line\nbreak"}) {
    EXPECT_EQ(svc::RegisterEventSource(bad, kTable, 2, &source), svc::kErrInvalidParameter) << bad;
  }
  vkttest::WriteFile(dir_.Path("target"), std::string("keep"));
  ASSERT_EQ(::symlink(dir_.Path("target").c_str(), svc::EventLogPath().c_str()), 0);
  ASSERT_EQ(svc::RegisterEventSource("S", kTable, 2, &source), svc::kOk);
  EXPECT_EQ(svc::ReportEvent(source, svc::kEventInformation, 0, 4, {}), svc::kErrAccessDenied);
  svc::DeregisterEventSource(source);
  // The unchanged target shows that nothing was written through the link before the refusal.
  auto bytes = vkttest::ReadFile(dir_.Path("target"));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "keep");
}

}  // namespace
