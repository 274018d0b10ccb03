// The system parameters of a creation session: the pattern buffer size and
// its growth step, the display-log switch and the no-cancel flag.
//
// Three sources, each overriding the one before, a value outside its range
// being ignored (the previous value stays):
//
//   parameter              batch 'B'   online 'O'  accepted range
//   pattern buffer size    8,388,608   1,048,576   8,192 .. 134,217,728
//   buffer growth step     1,048,576   1,048,576   8,192 .. 2,097,152
//   display log            'D'         'D'         'D' or 'N'
//   nocancel               'N'         'N'         'Y' or 'N'
//
// 1. the built-in defaults above;
// 2. the optional file "VKTSYS" in the current directory: one value a line,
//    lines of at most 254 characters (a longer line is read in pieces, each
//    piece counting as a line), tokens separated by blanks, line feeds and
//    carriage returns; a batch session takes the first token of a line, an
//    online session the second. Reading stops at the first missing line; a
//    missing token leaves the value unchanged. Numbers are decimal with the
//    leading-digits rule (trailing characters ignored, no digits = 0).
//      line 1 buffer size, 2 growth step, 3 read and not used, 4 display log
//      (first character), 5 "<<<<<vvglength>>>>>" then a token (not used),
//      6 nocancel (first character), 7 read and not used;
// 3. the caller's SysParm: poolsize, poolsizedelta, displaylog, nocancel.
#ifndef VKT_ENGINE_INDEX_SYS_PARM_H_
#define VKT_ENGINE_INDEX_SYS_PARM_H_

#include <cstdint>

#include "vkt4base.h"

struct VktSysSettings {
  int32_t pool_size = 0;
  int32_t pool_delta = 0;
  int32_t unused = 0;  // always 0
  char displaylog = 'D';
  char nocancel = 'N';
};

inline constexpr int32_t kVktPoolBatch = 8388608;
inline constexpr int32_t kVktPoolOnline = 1048576;
inline constexpr int32_t kVktPoolDelta = 1048576;
inline constexpr int32_t kVktPoolMin = 8192;
inline constexpr int32_t kVktPoolMax = 134217728;
inline constexpr int32_t kVktPoolDeltaMax = 2097152;

// Fills *out from the defaults of batchonline, "VKTSYS" and sysp (may be
// null). When partition_length is given it receives 0.
void vktReadSysParm(char batchonline, const SysParm* sysp, VktSysSettings* out,
                    int32_t* partition_length);

// The pattern buffer's share of the pool for a sub-index: pool_share 1 (one
// sub-index built) size / 38 * 28; 2 (Full of two) size * 0.7093333; 4
// (Item of two) size * 0.037333343 (32-bit float factors, products truncated
// towards zero); any other share leaves the size unchanged.
int32_t vktScalePoolSize(int32_t size, int pool_share);

#endif  // VKT_ENGINE_INDEX_SYS_PARM_H_
