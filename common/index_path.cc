/*
 * Derives an index's names in a chain: directory and identifier give the index path, that path
 * gives the marker path, and the marker path gives the segment names. Results go into
 * caller-supplied buffers, and no state is kept between calls.
 */
#include "common/index_path.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/identifier.h"
#include "common/path.h"

bool buildIndexPath(const char* index_dir, const char* index_id, char* index_path, size_t cap) {
  std::string id = index_id != nullptr ? index_id : "";
  upperIdentifier(id.c_str(), &id[0]);
  return joinPath(index_path, cap, index_dir, id.c_str());
}

bool buildMarkerPath(const char* index_path, char* marker_path, size_t cap) {
  if (marker_path == nullptr || cap == 0) return false;
  size_t len = index_path != nullptr ? std::strlen(index_path) : 0;
  size_t suffix = std::strlen(kMarkerSuffix);
  // Equality fails too, as the NUL needs a byte: 137 + 4 characters take a cap of 142.
  if (len + suffix >= cap) {
    marker_path[0] = '\0';
    return false;
  }
  // memmove allows both pointers to name one buffer, appending in place.
  std::memmove(marker_path, index_path, len);
  std::memcpy(marker_path + len, kMarkerSuffix, suffix + 1);
  return true;
}

bool shmBaseName(char* base, size_t cap, const char* marker_path) {
  if (base == nullptr || cap == 0) return false;
  // Clearing base first means it must not overlap marker_path.
  base[0] = '\0';
  if (marker_path == nullptr) return false;
  size_t n = 0;
  for (const char* p = marker_path; *p != '\0'; ++p) {
    if (*p == kPathSep || *p == ':') continue;
    if (n >= kShmNameMax || n + 1 >= cap) {
      base[0] = '\0';
      return false;
    }
    base[n++] = *p;
  }
  base[n] = '\0';
  upperIdentifier(base, base);
  return true;
}

int shmSegmentName(char* name, size_t cap, const char* marker_path, int kind) {
  if (name == nullptr || cap == 0) return 0;
  name[0] = '\0';
  if (kind < 0 || kind > 999 || !shmBaseName(name, cap, marker_path)) return 0;
  char code[4];
  int digits = std::snprintf(code, sizeof code, "%d", kind);
  size_t len = std::strlen(name);
  // The base may fit while the full name does not: 153 characters take "83" (155) but not "101"
  // (156).
  if (len + static_cast<size_t>(digits) > kShmNameMax || len + static_cast<size_t>(digits) >= cap) {
    name[0] = '\0';
    return 0;
  }
  std::memcpy(name + len, code, static_cast<size_t>(digits) + 1);
  return 1;
}
