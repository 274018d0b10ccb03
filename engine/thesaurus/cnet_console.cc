/*
 * Formats and writes the thesaurus's messages for the user. Every writer first asks the options
 * whether its channel is on and returns without output when it is not; what it writes is flushed
 * at once, so the two streams stay in step on a terminal. A loop calls vktCnetPercent repeatedly
 * and then vktCnetPercentEnd once, because the percentage leaves the cursor on its own line. No
 * state is kept between calls.
 */
#include "engine/thesaurus/cnet_console.h"

#include <locale.h>
#include <time.h>

#include <cstdarg>
#include <cstdio>

#include "engine/thesaurus/cnet_status.h"

const char kCnetWarn701[] = "vktC701W: Warning: line %lu: Too long line.  Truncated.\n";
const char kCnetWarn702[] =
    "vktC702W: Warning: line %lu: No member is defined.  Group definition block is ignored.\n";
const char kCnetWarn703[] =
    "vktC703W: Warning: line %lu: No relation is defined.  Group definition block is ignored.\n";
const char kCnetWarn704[] =
    "vktC704W: Warning: line %lu: Equivalent to the block in line %lu.  Discarded.\n";
const char kCnetWarn705[] =
    "vktC705W: Warning: line %lu: Equivalent to the word in line %lu.  Discarded.\n";
const char kCnetWarn706[] = "vktC706W: Warning: Inconsistent definition of `%s' is found.\n";

namespace {
constexpr size_t kStampSize = 80;
constexpr size_t kWarningSize = 1024;
}  // namespace

// On any failure out is left as an empty string, so the caller can print it without a check; only
// cap 0 leaves it untouched.
void vktCnetTimeStamp(char* out, size_t cap) {
  if (cap == 0) return;
  out[0] = '\0';
  time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) return;
  // The C locale, whatever the process has set.
  locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  if (c == static_cast<locale_t>(0)) return;
  // After a result of 0 the buffer's contents are undefined, hence the reset.
  if (strftime_l(out, cap, "%a %b %d %X %Y: ", &local, c) == 0) out[0] = '\0';
  freelocale(c);
}

void vktCnetStampLine(const CnetOptions* opts, const char* prefix, const char* message) {
  if (!vktCnetProgress(opts)) return;
  char stamp[kStampSize];
  vktCnetTimeStamp(stamp, sizeof stamp);
  std::fputs(stamp, stdout);
  if (prefix != nullptr && prefix[0] != '\0') std::fprintf(stdout, "%s: ", prefix);
  // No line end is added; the message brings its own.
  std::fputs(message != nullptr ? message : "", stdout);
  std::fflush(stdout);
}

void vktCnetWarning(const CnetOptions* opts, const char* path, const char* format, ...) {
  if (!vktCnetWarnings(opts)) return;
  char text[kWarningSize];
  va_list ap;
  va_start(ap, format);
  // Cuts a longer text to 1023 characters and still terminates it.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (path != nullptr && path[0] != '\0') std::fprintf(stderr, "%s: ", path);
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void vktCnetPercent(const CnetOptions* opts, long done, long total) {
  if (!vktCnetProgress(opts) || total == 0) return;
  // Whole-number division rounds down: 2 of 3 prints 66%. The carriage return lets the next call
  // overwrite the figure.
  std::fprintf(stdout, "          %ld%%\r", done * 100 / total);
  std::fflush(stdout);
}

void vktCnetPercentEnd(const CnetOptions* opts, long total) {
  if (!vktCnetProgress(opts) || total == 0) return;
  std::fputs("\n", stdout);
  std::fflush(stdout);
}

void vktCnetProgressText(const CnetOptions* opts, const char* text) {
  if (!vktCnetProgress(opts)) return;
  std::fputs(text, stdout);
  std::fflush(stdout);
}
