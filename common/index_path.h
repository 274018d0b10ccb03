// The paths of one index, built the same way by every program: the index
// directory, a separator when it has none, the index identifier in upper
// case; the cache's marker file is the index path followed by ".SHM".
#ifndef KQ5_COMMON_INDEX_PATH_H_
#define KQ5_COMMON_INDEX_PATH_H_

#include <cstddef>

// Room of an index path in characters, without the NUL.
inline constexpr size_t kIndexPathMax = 137;
inline constexpr const char* kMarkerSuffix = ".SHM";
inline constexpr size_t kMarkerPathMax = kIndexPathMax + 4;

// index_path (cap bytes) = index_dir + separator if missing + upper-cased
// index_id. False, with index_path empty, when the path does not fit.
bool buildIndexPath(const char* index_dir, const char* index_id, char* index_path, size_t cap);

// marker_path (cap bytes) = index_path + ".SHM"; false when it does not fit.
bool buildMarkerPath(const char* index_path, char* marker_path, size_t cap);

#endif  // KQ5_COMMON_INDEX_PATH_H_
