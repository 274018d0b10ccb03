// The thesaurus's three console channels and its six warning texts.
//
//  - Time-stamped line (standard output, when progress is on): the local
//    time as strftime "%a %b %d %X %Y: " in the C locale, then "PREFIX: "
//    when a prefix is given and not empty, then the message; flushed.
//  - Warning line (standard error, when warnings are on): "PATH: " when a
//    definition-file path is given and not empty, then the message; flushed.
//  - Percentage line (standard output, when progress is on and total is not
//    0): "          N%\r" with N = done * 100 / total; the end of such a loop
//    writes "\n" under the same condition.
// "On" follows the CnetOptions switches (null options: both on).
#ifndef VKT_ENGINE_THESAURUS_CNET_CONSOLE_H_
#define VKT_ENGINE_THESAURUS_CNET_CONSOLE_H_

#include <cstddef>

#include "vkt4base.h"

// Warning texts; each takes its line numbers as unsigned long, 706 a word.
extern const char kCnetWarn701[];  // too long line (line)
extern const char kCnetWarn702[];  // no member (line)
extern const char kCnetWarn703[];  // no relation (line)
extern const char kCnetWarn704[];  // equal block (line, earlier line)
extern const char kCnetWarn705[];  // repeated word (line, earlier line)
extern const char kCnetWarn706[];  // inconsistent definition (word)

// The time-stamp prefix of now into out (cap bytes; 80 suffice).
void vktCnetTimeStamp(char* out, size_t cap);

void vktCnetStampLine(const CnetOptions* opts, const char* prefix, const char* message);

// Formats one of the warning texts with its arguments.
void vktCnetWarning(const CnetOptions* opts, const char* path, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

void vktCnetPercent(const CnetOptions* opts, long done, long total);
void vktCnetPercentEnd(const CnetOptions* opts, long total);

// Progress text on standard output, flushed, when progress is on.
void vktCnetProgressText(const CnetOptions* opts, const char* text);

#endif  // VKT_ENGINE_THESAURUS_CNET_CONSOLE_H_
