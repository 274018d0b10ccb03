// Unique temporary files and directories of the engine.
//
// A temporary file is "<dir>/!<7 base-36 digits>.vkt", created exclusively as
// a piece directory, so two processes that draw the same name cannot destroy
// each other's files; a temporary directory is "vkt!<digits>" under dir. A
// directory of exactly the separator stands for the root.
#ifndef VKT_ENGINE_BASE_TEMP_NAMES_H_
#define VKT_ENGINE_BASE_TEMP_NAMES_H_

#include <cstddef>

#include "engine/base/stream.h"
#include "vkt4base.h"

inline constexpr int kVktErrTempFileTries = 252;
inline constexpr int kVktErrTempDirTries = 2115;
// A temporary name that does not fit its buffer (retcode 35).
inline constexpr int kVktErrTempFileName = 251;
inline constexpr int kVktErrTempDirName = 250;

// Creates and opens a new temporary file in dir; out (cap bytes) receives its
// path and *stream the open stream. Returns 0, or -1 with the status set.
int vktMakeTempFile(char* out, size_t cap, const char* dir, EngineStream** stream, ApiStatus* st);

// Creates a new directory "vkt!<digits>" of `length` characters (at least 8)
// under dir; out (cap bytes) receives its name, not its path.
// claim, when given, is called with each path before it is made (made
// true) and again when the path turned out to be someone else's (made
// false); a failing claim (-1, status set) ends the call.
using VktTempClaimFn = int (*)(void* ctx, const char* path, bool made, ApiStatus* st);
int vktMakeTempDir(char* out, size_t cap, const char* dir, unsigned length, ApiStatus* st,
                   VktTempClaimFn claim = nullptr, void* claim_ctx = nullptr);

#endif  // VKT_ENGINE_BASE_TEMP_NAMES_H_
