/*
 * Upper-cases a name byte by byte, reading each before writing it; a null argument leaves
 * everything untouched.
 */
#include "common/identifier.h"

#include <cstddef>

void upperIdentifier(const char* source, char* destination) {
  if (source == nullptr || destination == nullptr) return;
  size_t i = 0;
  for (; source[i] != '\0'; ++i) {
    char c = source[i];
    destination[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  destination[i] = '\0';
}
