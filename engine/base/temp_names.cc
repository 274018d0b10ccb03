/*
 * Draws pseudo-random base-36 names from the wall clock and the process's CPU clock, and retries
 * until one is free. Both makers test for an existing entry first, but it is the exclusive open or
 * mkdir that settles who owns a name. A name already taken leads to another try, up to kTries,
 * while other failures end the call with the status set. On failure the output stays an empty
 * string.
 */
#include "engine/base/temp_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/base/path.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"

namespace {

constexpr int kTries = 100;
constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// The seed moves by this between tries; any fixed non-zero step yields a
// different name.
constexpr unsigned long kSeedStep = 7919;

unsigned long Seed() {
  return static_cast<unsigned long>(std::time(nullptr)) + static_cast<unsigned long>(std::clock());
}

// Seven base-36 digits of v, least significant first.
void Base36(char* out, unsigned long v) {
  for (int i = 0; i < 7; ++i) {
    out[i] = kDigits[v % 36];
    v /= 36;
  }
  out[7] = '\0';
}

}  // namespace

int vktMakeTempFile(char* out, size_t cap, const char* dir, EngineStream** stream, ApiStatus* st) {
  if (out != nullptr && cap > 0) out[0] = '\0';
  *stream = nullptr;
  unsigned long seed = Seed();
  for (int i = 0; i < kTries; ++i, seed += kSeedStep) {
    char digits[8];
    Base36(digits, seed);
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "!%s.vkt", digits);
    char path[kVktNameMax + 1];
    // The joined path is checked against the caller's cap before anything is created, so a short
    // buffer leaves no file behind.
    if (!vktPathJoin(path, sizeof path, dir, leaf) || std::strlen(path) >= cap) {
      vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrTempFileName, "Temporary File", nullptr, 0);
      return -1;
    }
    if (vktFileAccess(path, 0) == 0) continue;
    EngineStream* s = vktStreamOpen(path, "wb+x");
    if (s != nullptr) {
      std::memcpy(out, path, std::strlen(path) + 1);
      *stream = s;
      return 0;
    }
    // EEXIST means another process took the name after the access test, so the next seed is tried.
    if (errno != EEXIST) {
      int err = errno;
      vktSetFileStatus(st, VKT_RC_OPEN, err, path, nullptr, err);
      return -1;
    }
  }
  vktSetFileStatus(st, VKT_RC_OPEN, kVktErrTempFileTries, "Temporary File", nullptr, 0);
  return -1;
}

int vktMakeTempDir(char* out, size_t cap, const char* dir, unsigned length, ApiStatus* st,
                   VktTempClaimFn claim, void* claim_ctx) {
  if (out != nullptr && cap > 0) out[0] = '\0';
  // Four characters go to the "vkt!" prefix: length 12 gives 8 digits, and a length below 8 still
  // gives 4.
  unsigned ndigits = length >= 8 ? length - 4 : 4;
  unsigned long seed = Seed();
  unsigned long running = seed;
  for (int i = 0; i < kTries; ++i) {
    char name[kVktNameMax + 1];
    if (ndigits + 5 > sizeof name || ndigits + 5 > cap) {
      vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrTempDirName, "Temporary Directory", nullptr,
                       0);
      return -1;
    }
    std::memcpy(name, "vkt!", 4);
    for (unsigned k = 0; k < ndigits; ++k) {
      // Digits left over from one try feed the next, and the seed moves on once they run out. A
      // seed of six base-36 digits fills one 4-digit name and half of the second before the step
      // is added.
      if (running == 0) {
        seed += kSeedStep;
        running = seed;
      }
      name[4 + k] = kDigits[running % 36];
      running /= 36;
    }
    name[4 + ndigits] = '\0';
    char path[kVktNameMax + 1];
    if (!vktPathJoin(path, sizeof path, dir, name)) {
      vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrTempDirName, "Temporary Directory", nullptr,
                       0);
      return -1;
    }
    if (vktFileAccess(path, 0) == 0) continue;
    // The claim comes before mkdir, so the caller has the path on record before the directory can
    // exist.
    if (claim != nullptr && claim(claim_ctx, path, true, st) != 0) return -1;
    if (vktSys().mkdir(path, kVktDirMode) == 0) {
      std::memcpy(out, name, 5 + ndigits);
      return 0;
    }
    if (claim != nullptr && claim(claim_ctx, path, false, st) != 0) return -1;
    if (errno != EEXIST) {
      int err = errno;
      vktSetFileStatus(st, VKT_RC_MKDIR, err, path, nullptr, err);
      return -1;
    }
  }
  vktSetFileStatus(st, VKT_RC_MKDIR, kVktErrTempDirTries, "Temporary Directory", nullptr, 0);
  return -1;
}
