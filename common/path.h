// Paths of the programs: the one separator and the one join helper.
//
// Names are built into caller buffers of a stated capacity (the NUL
// included); a name that does not fit is refused (false) and the buffer is
// left empty, never holding a cut name.
#ifndef KQ5_COMMON_PATH_H_
#define KQ5_COMMON_PATH_H_

#include <cstddef>

inline constexpr char kPathSep = '/';
inline constexpr const char* kPathSepStr = "/";

// out = dir, a separator unless dir is empty or already ends with one, name.
bool joinPath(char* out, size_t cap, const char* dir, const char* name);

// Appends a separator to dir (a NUL-terminated text in a buffer of cap
// bytes) unless it already ends with one; false when there is no room.
bool appendSeparator(char* dir, size_t cap);

#endif  // KQ5_COMMON_PATH_H_
