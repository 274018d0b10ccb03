/*
 * Joins a directory and a name in the caller's buffer, or fails if they do not fit.
 */
#include "engine/base/path.h"

#include <cstdio>
#include <cstring>

const char* vktPathDirPrefix(const char* dir) {
  if (dir == nullptr) return "";
  // A lone separator becomes an empty prefix, so the join does not double it.
  return std::strcmp(dir, kVktSepStr) == 0 ? "" : dir;
}

bool vktPathJoin(char* out, size_t cap, const char* dir, const char* name) {
  if (out == nullptr || cap == 0) return false;
  int n = std::snprintf(out, cap, "%s%c%s", vktPathDirPrefix(dir), kVktSep, name ? name : "");
  if (n < 0 || static_cast<size_t>(n) >= cap) {
    out[0] = '\0';
    return false;
  }
  return true;
}
