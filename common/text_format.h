// printf into a string: the one formatter of the programs for texts built
// from pieces (statements, messages, trace lines), whatever their length.
#ifndef KQ5_COMMON_TEXT_FORMAT_H_
#define KQ5_COMMON_TEXT_FORMAT_H_

#include <cstdarg>
#include <string>

// The text printf would print; empty when the format cannot be applied.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
std::string FormatText(const char* format, ...);
std::string FormatTextV(const char* format, va_list args);

#endif  // KQ5_COMMON_TEXT_FORMAT_H_
