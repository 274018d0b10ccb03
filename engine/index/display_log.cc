/*
 * Charges wall-clock seconds to indexing phases and prints progress lines and a closing table. The
 * caller owns the timer record and passes it to vktPhaseTimer at each change of phase;
 * vktPrintTimingStats then reads the sums from it.
 */
#include "engine/index/display_log.h"

#include <cstdio>
#include <cstring>

#include "engine/base/util.h"

namespace {
// The local time text without its newline.
void TimeNoNewline(char* buffer, size_t size) {
  vktTimeText(nullptr, buffer, size);
  size_t n = std::strlen(buffer);
  if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
}
}  // namespace

void vktPhaseTimer(VktPhaseTimerRec* timer, const char* text, short phase, char stamp,
                   char displaylog) {
  if (displaylog != 'D') return;
  time_t now = std::time(nullptr);
  if (timer->start == 0) {
    timer->start = now;
    timer->last_change = now;
  }
  // The elapsed time belongs to the phase being left, so it is added before timer->phase is
  // overwritten. A fresh timer holds phase 0, which charges nothing. Entering phase 2 at second
  // 100 and phase 3 at second 107 adds 7 to seconds[2].
  if (timer->phase >= 1 && timer->phase <= 5) {
    timer->seconds[timer->phase] += static_cast<long>(now - timer->last_change);
  }
  timer->phase = phase;
  timer->last_change = now;
  if (stamp == 'T') {
    char tt[64];
    TimeNoNewline(tt, sizeof tt);
    std::printf("\n%s ", tt);
  }
  if (text != nullptr) std::printf("%s", text);
  std::fflush(stdout);
}

void vktPrintTimingStats(const VktPhaseTimerRec* timer, char displaylog) {
  if (displaylog != 'D') return;
  std::printf("\n-----------------------------------------------------------------------\n");
  std::printf("Sort1                         %5ld (sec)\n", timer->seconds[2]);
  std::printf("Sort2                         %5ld (sec)\n", timer->seconds[3]);
  std::printf("Write                         %5ld (sec)\n", timer->seconds[4]);
  std::printf("Other(including caller's time)%5ld (sec)\n", timer->seconds[1]);
  if (timer->seconds[5] != 0) {
    std::printf("Merge                         %5ld (sec)\n", timer->seconds[5]);
  }
  // The total ends at the latest vktPhaseTimer call, so the last phase counts only once another
  // call has closed it.
  std::printf("Total                         %5ld (sec)\n",
              static_cast<long>(timer->last_change - timer->start));
  std::fflush(stdout);
}

void vktPrintTimedLine(const char* text, char displaylog) {
  if (displaylog != 'D') return;
  char tt[64];
  TimeNoNewline(tt, sizeof tt);
  std::printf("\n%s %s", tt, text != nullptr ? text : "");
  std::fflush(stdout);
}

