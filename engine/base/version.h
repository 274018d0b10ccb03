// The engine's version text, the same four characters as the tag of every
// index header.
#ifndef VKT_ENGINE_BASE_VERSION_H_
#define VKT_ENGINE_BASE_VERSION_H_

inline constexpr const char* kVktVersionTag = "V4_0";  // on disk: never change

const char* vktVersionTag();

#endif  // VKT_ENGINE_BASE_VERSION_H_
