/*
 * Builds paths in caller buffers: both functions work out the full length first and write a path
 * only when it fits together with its NUL.
 */
#include "common/path.h"

#include <cstring>

bool joinPath(char* out, size_t cap, const char* dir, const char* name) {
  if (out == nullptr || cap == 0) return false;
  if (dir == nullptr) dir = "";
  if (name == nullptr) name = "";
  size_t dlen = std::strlen(dir);
  bool sep = dlen > 0 && dir[dlen - 1] != kPathSep;
  size_t nlen = std::strlen(name);
  size_t total = dlen + (sep ? 1 : 0) + nlen;
  if (total >= cap) {
    out[0] = '\0';
    return false;
  }
  // out may alias dir: move dir first, then add the rest after it.
  std::memmove(out, dir, dlen);
  if (sep) out[dlen] = kPathSep;
  std::memcpy(out + dlen + (sep ? 1 : 0), name, nlen);
  out[total] = '\0';
  return true;
}

bool appendSeparator(char* dir, size_t cap) {
  if (dir == nullptr || cap == 0) return false;
  size_t len = std::strlen(dir);
  if (len > 0 && dir[len - 1] == kPathSep) return true;
  // The separator and a NUL must both fit: a dir of 4 characters needs a cap of 6. A refused dir
  // keeps its text.
  if (len + 1 >= cap) return false;
  dir[len] = kPathSep;
  dir[len + 1] = '\0';
  return true;
}
