// The display log of indexing: timed lines and phase times on standard
// output. Every call does nothing unless displaylog is 'D'.
#ifndef VKT_ENGINE_INDEX_DISPLAY_LOG_H_
#define VKT_ENGINE_INDEX_DISPLAY_LOG_H_

#include <ctime>

// Phases: 1 other work (including the caller's time), 2 first sort,
// 3 second sort, 4 writing, 5 merging; 6 only moves the last-change time.
struct VktPhaseTimerRec {
  time_t start = 0;
  long seconds[6] = {0, 0, 0, 0, 0, 0};  // indexed by phase 1..5
  time_t last_change = 0;
  short phase = 0;
};
void vktPhaseTimer(VktPhaseTimerRec* timer, const char* text, short phase, char stamp,
                   char displaylog);
void vktPrintTimingStats(const VktPhaseTimerRec* timer, char displaylog);
void vktPrintTimedLine(const char* text, char displaylog);

#endif  // VKT_ENGINE_INDEX_DISPLAY_LOG_H_
