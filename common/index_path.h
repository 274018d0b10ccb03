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

// Names of the cache segments of an index. The base name is the marker path
// with every '/' and ':' dropped and the letters a-z upper-cased; a
// segment's name is the base name followed by the decimal code of its kind
// letter (marker /idx/DOC1.SHM, super block 'S': IDXDOC1.SHM83). A name,
// base names included, holds at most kShmNameMax characters.
inline constexpr size_t kShmNameMax = 155;
// The largest kind code, 'e' (101): its names are the longest of a cache.
inline constexpr int kShmLongestKind = 'e';

// base (cap bytes) = the base name of marker_path. False, with base empty,
// when a pointer is missing or the name is longer than kShmNameMax or cap.
bool shmBaseName(char* base, size_t cap, const char* marker_path);

// name (cap bytes) = the name of the segment of kind `kind` (its character
// code, 0 to 999). 1; 0, with name empty, when a pointer is missing, the
// kind is out of range or the name would be longer than kShmNameMax.
int shmSegmentName(char* name, size_t cap, const char* marker_path, int kind);

#endif  // KQ5_COMMON_INDEX_PATH_H_
