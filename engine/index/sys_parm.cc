/*
 * Settles a session's pattern buffer settings by laying sources over one another in a fixed order:
 * defaults first, then the parameter file, then the caller's structure. Both later sources pass
 * through the same range and letter filters, which write only accepted values, so a bad or missing
 * entry leaves what the earlier source set. Nothing here reports an error. Scaling the buffer size
 * for a sub-index is a separate calculation that keeps no state.
 */
#include "engine/index/sys_parm.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/stream.h"
#include "engine/base/trace.h"
#include "engine/base/util.h"

namespace {

constexpr int kLineMax = 254;
constexpr const char* kDelims = " \n\r";
constexpr const char* kVvgTag = "<<<<<vvglength>>>>>";

// The token this session reads from a line: the first (batch) or the
// second (online); null when the line has no such token.
char* SessionToken(char* line, bool online, char** state) {
  // An online session gets null from a line with one token; it does not fall back to the batch
  // value.
  char* t = vktNextToken(line, kDelims, state);
  if (online && t != nullptr) t = vktNextToken(nullptr, kDelims, state);
  return t;
}

// The value is compared as a long before narrowing, so an oversized number is rejected rather than
// wrapped into range.
void TakeNumber(int32_t* value, long v, int32_t lo, int32_t hi) {
  if (v >= lo && v <= hi) *value = static_cast<int32_t>(v);
}

void TakeLetter(char* value, char c, char a, char b) {
  if (c == a || c == b) *value = c;
}

void ReadParmFile(bool online, VktSysSettings* out) {
  EngineStream* in = vktStreamOpenEx(kVktSysParmFile, "rb", 0);
  // The file is optional: without it the defaults stand.
  if (in == nullptr) return;
  char line[kLineMax + 1];
  for (int lineno = 1; lineno <= 7 && vktStreamGets(line, sizeof line, in) != nullptr; ++lineno) {
    char* state = nullptr;
    char* t;
    if (lineno == 5) {
      // The tag, then a token that is read and not used.
      t = vktNextToken(line, kDelims, &state);
      if (t != nullptr && std::strcmp(t, kVvgTag) == 0) vktNextToken(nullptr, kDelims, &state);
      continue;
    }
    t = SessionToken(line, online, &state);
    if (t == nullptr) continue;
    switch (lineno) {
      case 1:
        TakeNumber(&out->pool_size, std::strtol(t, nullptr, 10), kVktPoolMin, kVktPoolMax);
        break;
      case 2:
        TakeNumber(&out->pool_delta, std::strtol(t, nullptr, 10), kVktPoolMin, kVktPoolDeltaMax);
        break;
      case 4:
        TakeLetter(&out->displaylog, t[0], 'D', 'N');
        break;
      case 6:
        TakeLetter(&out->nocancel, t[0], 'Y', 'N');
        break;
      default:  // lines 3 and 7: read and not used
        break;
    }
  }
  vktStreamClose(in);
}

}  // namespace

void vktReadSysParm(char batchonline, const SysParm* sysp, VktSysSettings* out,
                    int32_t* partition_length) {
  bool online = batchonline == 'O';
  *out = VktSysSettings();
  // Must precede the file and caller steps, since a rejected value keeps what is already here.
  out->pool_size = online ? kVktPoolOnline : kVktPoolBatch;
  out->pool_delta = kVktPoolDelta;
  ReadParmFile(online, out);
  // A zero field counts as not given: 0 is below both minimums and matches neither letter.
  if (sysp != nullptr) {
    TakeNumber(&out->pool_size, sysp->poolsize, kVktPoolMin, kVktPoolMax);
    TakeNumber(&out->pool_delta, sysp->poolsizedelta, kVktPoolMin, kVktPoolDeltaMax);
    TakeLetter(&out->displaylog, sysp->displaylog, 'D', 'N');
    TakeLetter(&out->nocancel, sysp->nocancel, 'Y', 'N');
  }
  if (partition_length != nullptr) *partition_length = 0;
}

int32_t vktScalePoolSize(int32_t size, int pool_share) {
  // The factors as 32-bit floats (bit patterns 0x3F3596DE and 0x3D18EAD9).
  static constexpr float kFullShare = 0.7093333f;
  static constexpr float kItemShare = 0.037333343f;
  switch (pool_share) {
    case 1:
      // Dividing first keeps the product within 32 bits; 8388608 gives 220752 * 28 = 6181056.
      return size / 38 * 28;
    case 2:
      return static_cast<int32_t>(static_cast<float>(size) * kFullShare);
    case 4:
      // The result is not held to the pool minimum: 8192 gives 305.
      return static_cast<int32_t>(static_cast<float>(size) * kItemShare);
    default:
      return size;
  }
}
