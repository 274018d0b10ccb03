// The normalisation exports and the shared back conversion.
#include "engine/search/word_form.h"

#include "engine/base/bridge.h"
#include "engine/base/status.h"
#include "engine/text/blank_trim.h"
#include "engine/text/ebcdic_letters.h"
#include "engine/text/text_units.h"
#include "vkt4base.h"

// Sets *out_len again before the result is checked, so a failed conversion still reports the bytes
// the converter counted. The closing shift-in is decided here from the shift state, after the
// conversion has succeeded.
int vktUnitsToText(CodePageInfo cp, const uint8_t* units, int length, uint8_t flags,
                   uint8_t* out, int capacity, int* out_len, int errcode, ApiStatus* st) {
  *out_len = 0;
  // A negative length would put the end pointer before units; as 0 it is an empty text.
  if (length < 0) length = 0;
  if (capacity < 0) capacity = 0;
  uint8_t shift = 0;
  int written = 0;
  const int rc = vktFromInternal(cp, units, units + length, flags & kNormAlternative, out,
                                 capacity, &written, &shift);
  *out_len = written;
  if (rc != kConvOk) {
    vktSetStatus(st, VKT_RC_NORMALIZE, errcode);
    return -1;
  }
  if (shift != 1) return 0;
  // With capacity 5 and 5 bytes written there is no room for the shift-in: the call fails and
  // *out_len stays 5.
  if (written >= capacity) {
    vktSetStatus(st, VKT_RC_NORMALIZE, errcode);
    return -1;
  }
  out[written] = kVktShiftIn;
  *out_len = written + 1;
  return 1;
}

// Alternates between units with a code of their own, stored directly, and runs of units without
// one, sent through vktUnitsToText; n counts the output of both.
int vktUnitsToOwnText(CodePageInfo cp, const uint8_t* units, int length, uint8_t flags,
                      uint8_t* out, int capacity, int* out_len, int errcode, ApiStatus* st) {
  const CodePageKind kind = static_cast<CodePageKind>(cp.kind);
  const int width = vktUnitWidth(cp);
  // The loop below reads a full unit at each step, so a length that is no multiple of width takes
  // the plain conversion, as do empty input and the other kinds.
  if (!vktIsEbcdicKind(kind) || length <= 0 || length % width != 0) {
    return vktUnitsToText(cp, units, length, flags, out, capacity, out_len, errcode, st);
  }
  *out_len = 0;
  if (capacity < 0) capacity = 0;
  int n = 0;
  int rc = 0;
  int i = 0;
  while (i < length) {
    const uint8_t code = vktEbcdicOwnCode(kind, units + i);
    if (code != 0) {
      if (n >= capacity) {
        vktSetStatus(st, VKT_RC_NORMALIZE, errcode);
        return -1;
      }
      out[n++] = code;
      *out_len = n;
      // The result describes the last piece only: a direct code after a run that was closed with a
      // shift-in turns 1 back into 0.
      rc = 0;
      i += width;
      continue;
    }
    // A run ends before a single-byte unit, where a double-byte stretch is
    // closed in any case: the runs give the bytes the whole text would.
    int j = i + width;
    while (j < length && vktEbcdicOwnCode(kind, units + j) == 0) j += width;
    int got = 0;
    // The run gets only the room left after n bytes. When it fails, *out_len still covers the
    // finished pieces but not the part of this run already written.
    rc = vktUnitsToText(cp, units + i, j - i, flags, out + n, capacity - n, &got, errcode, st);
    if (rc < 0) return -1;
    n += got;
    *out_len = n;
    i = j;
  }
  return rc;
}

namespace {

// The checks both exports share; 0 when the call may go on.
int CheckWordArgs(char codepage, const void* in, int inlen, const void* out, const int* outlen,
                  char type, int* result, ApiStatus* gsp) {
  // A wrong type becomes the return value itself: type 5 makes the export return 5, while the
  // failures below return -1.
  if (type != kVktWordTypeFull && type != kVktWordTypeItem) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrWordType);
    *result = type;
    return -1;
  }
  *result = -1;
  if (out == nullptr || outlen == nullptr || (in == nullptr && inlen > 0)) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrWordArgs);
    return -1;
  }
  // Read as unsigned, so a negative char such as -1 becomes 255 and fails the upper bound.
  const uint8_t kind = static_cast<uint8_t>(codepage);
  if (kind < 1 || kind > kCpKindCount) {
    vktSetStatus(gsp, VKT_RC_CODEPAGE, kVktErrWordArgs);
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

VKT_EXPORT int VKTnormalizeWord(char codepage, const void* in, int inlen, void* out, int outsize,
                                int* outlen, char type, ApiStatus* gsp) {
  vktStatusClear(gsp);
  int result = -1;
  vktBridge(gsp, [&] {
    if (CheckWordArgs(codepage, in, inlen, out, outlen, type, &result, gsp) != 0) return;
    const NormFlags flags = type == kVktWordTypeFull ? kNormFullKey : kNormItemKey;
    result = vktWordToKey(vktMakeCodePageInfo(static_cast<uint8_t>(codepage)),
                          static_cast<const uint8_t*>(in), inlen, static_cast<uint8_t*>(out),
                          outsize < 0 ? 0 : outsize, outlen, flags, gsp);
  });
  return result;
}

VKT_EXPORT int VKTunnormalizeWord(char codepage, const void* in, int inlen, void* out,
                                  int outsize, int* outlen, char type, ApiStatus* gsp) {
  vktStatusClear(gsp);
  int result = -1;
  vktBridge(gsp, [&] {
    if (CheckWordArgs(codepage, in, inlen, out, outlen, type, &result, gsp) != 0) return;
    const uint8_t flags = type == kVktWordTypeFull ? 0x00 : kNormAlternative;
    const int rc = vktUnitsToText(vktMakeCodePageInfo(static_cast<uint8_t>(codepage)),
                                  static_cast<const uint8_t*>(in), inlen, flags,
                                  static_cast<uint8_t*>(out), outsize, outlen,
                                  kVktErrUnnormalize, gsp);
    // The length is returned only when a shift-in was appended: 7 bytes with it return 7, 7 bytes
    // without it return 0, and *outlen is 7 in both cases.
    result = rc < 0 ? -1 : rc == 1 ? *outlen : 0;
  });
  return result;
}

}  // extern "C"
