// Path building: the one separator and the one join helper of the engine.
//
// A name is "dir/name", except that a directory of exactly the separator
// (the root) contributes the empty string, so that the root joins to "/name".
// Names are built into caller buffers of a stated capacity; a name that does
// not fit is refused (false), never cut.
#ifndef VKT_ENGINE_BASE_PATH_H_
#define VKT_ENGINE_BASE_PATH_H_

#include <cstddef>

inline constexpr char kVktSep = '/';
inline constexpr const char* kVktSepStr = "/";

// Joins dir and name into out (capacity cap bytes, NUL included).
bool vktPathJoin(char* out, size_t cap, const char* dir, const char* name);

// The directory part of a join: the empty string for the root, else dir.
const char* vktPathDirPrefix(const char* dir);

#endif  // VKT_ENGINE_BASE_PATH_H_
