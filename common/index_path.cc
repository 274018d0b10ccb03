#include "common/index_path.h"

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
  if (len + suffix >= cap) {
    marker_path[0] = '\0';
    return false;
  }
  std::memmove(marker_path, index_path, len);
  std::memcpy(marker_path + len, kMarkerSuffix, suffix + 1);
  return true;
}
