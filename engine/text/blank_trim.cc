// Blank trimming by code page.
#include "engine/text/blank_trim.h"

#include <cstring>

namespace {

// Bytes of the kind's blank pattern that the ASCII-based trimming matches.
int AsciiPatternLength(CodePageKind kind) {
  // The length has to equal the number of non-zero bytes in the kind's row of
  // vktBlankPatternTable, because PatternAt compares exactly that many bytes.
  switch (kind) {
    case kCpShiftJis:
    case kCpBig5:
    case kCpEucKr:
    case kCpGb:
    case kCpGbk:
    case kCpEucJp:
    case kCpEucTw:
      return 2;
    case kCpUtf8:
      return 3;
    default:
      return 1;  // no pattern: its zero byte is a control character anyway
  }
}

bool PatternAt(const uint8_t* p, const uint8_t* end, const uint8_t* pattern, int len) {
  // A zero first byte means that the kind has no pattern. The length test comes before memcmp so
  // that a pattern cut off by the end is not read past it.
  return pattern[0] != 0 && end - p >= len && std::memcmp(p, pattern, len) == 0;
}

bool EbcdicNonPrinting(uint8_t b, uint8_t threshold) { return b < threshold || b == 0xFF; }

constexpr uint8_t kEbcdicSpace = 0x40;

}  // namespace

void vktTrimBlanksAscii(const uint8_t* start, const uint8_t* end, uint8_t flags,
                        const uint8_t** first, const uint8_t** last_end, uint8_t threshold,
                        const uint8_t* pattern, int pattern_len) {
  *first = nullptr;
  *last_end = end;
  const uint8_t* p = start;
  if (flags & kNormSkipLeadingBlanks) {
    while (p < end) {
      // Skipping takes the threshold byte itself, while the branch without the flag stops at it:
      // with threshold 0x20 the bytes 09 20 41 give *first at 41 with the flag and at 20 without
      // it.
      if (*p <= threshold) {
        ++p;
      } else if (PatternAt(p, end, pattern, pattern_len)) {
        p += pattern_len;
      } else {
        break;
      }
    }
  } else {
    while (p < end && *p < threshold) ++p;
  }
  if (p >= end) {
    *last_end = nullptr;
    return;
  }
  *first = p;
  if (!(flags & kNormDropTrailingBlanks)) return;
  const uint8_t* q = end;
  while (q > p) {
    // Going backwards, 41 E3 80 80 20 loses the 20 by the threshold and then the three pattern
    // bytes in one step, so the end lands just behind 41.
    if (q[-1] <= threshold) {
      --q;
    } else if (q - p >= pattern_len && PatternAt(q - pattern_len, q, pattern, pattern_len)) {
      q -= pattern_len;
    } else {
      break;
    }
  }
  *last_end = q;
}

void vktTrimBlanksEbcdic(const uint8_t* start, const uint8_t* end, uint8_t flags,
                         const uint8_t** first, const uint8_t** last_end, uint8_t threshold,
                         const uint8_t* pattern, uint8_t* shift_state) {
  uint8_t local = 0;
  uint8_t* state = shift_state != nullptr ? shift_state : &local;
  *first = nullptr;
  *last_end = end;
  const bool skip_spaces = (flags & kNormSkipLeadingBlanks) != 0;
  const uint8_t* p = start;
  while (p < end) {
    uint8_t b = *p;
    // SO and SI lie below the threshold 0x40 that vktTrimBlanks passes, so they must be tested
    // before the non-printing check, which would step over them without switching the state. They
    // are skipped whatever the flags say.
    if (b == kVktShiftOut) {
      *state = 1;
      ++p;
    } else if (b == kVktShiftIn) {
      *state = 0;
      ++p;
    } else if (EbcdicNonPrinting(b, threshold)) {
      ++p;
    } else if (skip_spaces && *state == 0 && b == kEbcdicSpace) {
      ++p;
    } else if (skip_spaces && *state == 1 && PatternAt(p, end, pattern, 2)) {
      p += 2;
    } else {
      break;
    }
  }
  if (p >= end) {
    *last_end = nullptr;
    return;
  }
  *first = p;
  if (!(flags & kNormDropTrailingBlanks)) return;
  // Backwards an SI means the bytes before it were double-byte, an SO that
  // they were single-byte.
  uint8_t back = 0;
  const uint8_t* q = end;
  while (q > p) {
    uint8_t b = q[-1];
    // The backward scan keeps its own state, so *state still describes *first. In 0E 42 C1 40 40
    // 0F 40 the last 40 goes as a single-byte space, 0F turns double-byte mode on, 40 40 goes as
    // the pattern, and C1 ends the scan.
    if (b == kVktShiftIn) {
      back = 1;
      --q;
    } else if (b == kVktShiftOut) {
      back = 0;
      --q;
    } else if (EbcdicNonPrinting(b, threshold)) {
      --q;
    } else if (back == 0 && b == kEbcdicSpace) {
      --q;
    } else if (back == 1 && q - p >= 2 && PatternAt(q - 2, q, pattern, 2)) {
      q -= 2;
    } else {
      break;
    }
  }
  *last_end = q;
}

void vktTrimBlanks(const uint8_t* start, const uint8_t* end, CodePageInfo cp, uint8_t flags,
                   const uint8_t** first, const uint8_t** last_end, uint8_t* shift_state) {
  const uint8_t* pattern = vktBlankPatternTable[cp.kind];
  if (vktIsEbcdicKind(cp.kind)) {
    vktTrimBlanksEbcdic(start, end, flags, first, last_end, 0x40, pattern, shift_state);
  } else {
    vktTrimBlanksAscii(start, end, flags, first, last_end, 0x20, pattern,
                       AsciiPatternLength(cp.kind));
  }
}

uint8_t vktShiftStateAfter(const uint8_t* start, const uint8_t* end, uint8_t state) {
  for (const uint8_t* p = start; p < end; ++p) {
    if (*p == kVktShiftOut) state = 1;
    else if (*p == kVktShiftIn) state = 0;
  }
  return state;
}
