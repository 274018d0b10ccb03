/*
 * Measures the text with a first vsnprintf pass, then prints it into a string of exactly that
 * length.
 */
#include "common/text_format.h"

#include <cstdio>

std::string FormatTextV(const char* format, va_list args) {
  // The first pass uses up args, so the second needs its own copy.
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&out[0], out.size() + 1, format, again);
  va_end(again);
  return out;
}

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string out = FormatTextV(format, args);
  va_end(args);
  return out;
}
