// The UTF-8 converter: ASCII and two-byte characters through flat tables,
// three-byte characters by rule or through the 64-unit rows of leads 0xE0,
// 0xE1 and 0xEF that the generator built.
#include "engine/text/utf8_converter.h"

#include <cstdint>
#include <cstring>

namespace {

#include "engine/text/utf8_tables.inc"

inline bool IsCont(uint8_t b) { return (b & 0xC0) == 0x80; }

inline void Put(uint8_t* u, const uint8_t* from) {
  u[0] = from[0];
  u[1] = from[1];
  u[2] = from[2];
}
inline void Put(uint8_t* u, uint8_t b0, uint8_t b1, uint8_t b2) {
  u[0] = b0;
  u[1] = b1;
  u[2] = b2;
}

// What a character does to the Korean join point.
enum JoinRole : uint8_t {
  kClears,    // any character but the two below
  kKeeps,     // a blank: the join point stays
  kJoinable,  // a Korean character
};

// The Yi syllables and radicals of lead 0xEA stay as they are.
inline bool IsYi(uint8_t s, uint8_t t) {
  return s <= 0x91 || (s == 0x92 && (t <= 0x8C || t >= 0x90)) || (s == 0x93 && t <= 0x86);
}

inline bool IsHalfWidthKana(uint8_t s, uint8_t t) {
  return (s == 0xBD && t >= 0xA6) || (s == 0xBE && t <= 0x9D);
}
inline bool TakesVoiced(uint8_t s, uint8_t t) {
  return (s == 0xBD && (t == 0xB3 || t >= 0xB6)) ||
         (s == 0xBE && (t <= 0x84 || (t >= 0x8A && t <= 0x8E)));
}
inline bool TakesSemiVoiced(uint8_t s, uint8_t t) { return s == 0xBE && t >= 0x8A && t <= 0x8E; }

// The mark (0x9E voiced, 0x9F semi-voiced) in the three bytes at m, or 0.
inline uint8_t MarkAt(const uint8_t* m, uint8_t s, uint8_t t) {
  if (m[0] != 0xEF || m[1] != 0xBE) return 0;
  if (m[2] == 0x9E && TakesVoiced(s, t)) return 0x9E;
  if (m[2] == 0x9F && TakesSemiVoiced(s, t)) return 0x9F;
  return 0;
}

// A half-width kana (its table unit in u) with a following mark; returns the
// source bytes the mark takes, *cont_used the continuation bytes.
inline int CombineKana(const uint8_t* after, const uint8_t* end, const ContinuationText* cont,
                       uint8_t s, uint8_t t, uint8_t* u, int* cont_used) {
  uint8_t mark = 0;
  int from_source = 0;
  if (end - after >= 3) {
    mark = MarkAt(after, s, t);
    from_source = 3;
  } else if (after == end && cont != nullptr && cont->end - cont->text >= 3) {
    mark = MarkAt(cont->text, s, t);
    if (mark != 0) *cont_used = 3;
  }
  if (mark == 0) return 0;
  if (s == 0xBD && t == 0xB3) {  // U with the voiced mark: VU
    Put(u, 0xE3, 0x83, 0xB4);
  } else if (mark == 0x9E) {
    if (++u[2] == 0xC0) Put(u, 0xE3, 0x83, 0x80);
  } else {
    u[2] = static_cast<uint8_t>(u[2] + 2);
  }
  return *cont_used != 0 ? 0 : from_source;
}

// One character: its unit in u, the source bytes it takes, its join role and
// the continuation bytes it takes (a sound mark from the next text).
inline int Step(const uint8_t* p, const uint8_t* end, const ContinuationText* cont,
                uint8_t ctrl_blank, uint8_t* u, JoinRole* role, int* cont_used) {
  const uint8_t b = *p;
  if (b < 0x80) {
    if (b == 0x20 || (b < 0x20 && ctrl_blank)) {
      Put(u, 0x20, 0x20, kUnitBlank);
      *role = kKeeps;
    } else {
      Put(u, kUtf8Ascii[b]);
    }
    return 1;
  }
  if (b >= 0xC2 && b <= 0xDF) {
    if (end - p >= 2 && IsCont(p[1])) {
      Put(u, kUtf8TwoByte[(b - 0xC2) * 64 + (p[1] - 0x80)]);
      return 2;
    }
    Put(u, 0xFF, 0xFF, 0xFF);
    return 1;
  }
  if (b >= 0xE0 && b <= 0xEF) {
    if (end - p < 3 || !IsCont(p[1]) || !IsCont(p[2])) {
      Put(u, 0xFF, 0xFF, 0xFF);
      return 1;
    }
    const uint8_t s = p[1], t = p[2];
    const int table = b == 0xE0 ? 0 : b == 0xE1 ? 1 : b == 0xEF ? 2 : -1;
    if (table >= 0) {
      const int row = kUtf8RowIndex[table][s - 0x80];
      if (row != 0) {
        Put(u, kUtf8Rows[(row - 1) * 64 + (t - 0x80)]);
        if (table == 2 && IsHalfWidthKana(s, t)) {
          return 3 + CombineKana(p + 3, end, cont, s, t, u, cont_used);
        }
        return 3;
      }
    }
    switch (b) {
      case 0xE0:
        Put(u, static_cast<uint8_t>(s - 0x40), t, kUnitLetter);
        break;
      case 0xE1:
        if (s >= 0x84 && s <= 0x87) {
          Put(u, b, s, t);
        } else {
          Put(u, s, t, kUnitLetter);
        }
        break;
      case 0xEF:
        if (s >= 0xAC && s <= 0xB7) {
          Put(u, static_cast<uint8_t>(s + 0x80), t, kUnitLetter);
        } else if (s == 0xBA || s == 0xBB) {
          Put(u, s, t, 0);
        } else {
          Put(u, b, s, t);
        }
        break;
      case 0xE3:
        if (s == 0x80 && t == 0x80) {
          Put(u, 0x20, 0x20, kUnitBlank);
          *role = kKeeps;
        } else {
          Put(u, b, s, t);
        }
        break;
      case 0xEA:
        Put(u, b, s, t);
        if (!IsYi(s, t)) *role = kJoinable;
        break;
      case 0xEB:
      case 0xEC:
      case 0xED:
        Put(u, b, s, t);
        *role = kJoinable;
        break;
      case 0xEE:
        Put(u, b, s, t);
        if (s <= 0x9F) *role = kJoinable;
        break;
      default:
        Put(u, b, s, t);
        break;
    }
    return 3;
  }
  if (b == 0xF0) {
    if (end - p >= 4 && p[1] >= 0xA0 && p[1] <= 0xAF && IsCont(p[2]) && IsCont(p[3])) {
      Put(u, p[1], p[2], p[3]);
      return 4;
    }
    // A broken four-byte sequence takes its second byte along when that is
    // a continuation byte; anything else after it is a character of its own.
    Put(u, 0xFF, 0xFF, 0xFF);
    return end - p >= 2 && IsCont(p[1]) ? 2 : 1;
  }
  Put(u, b, 0xFF, 0xFF);
  return 1;
}

// The units of the ASCII characters padded to four bytes, for copies of
// four bytes of which the next unit overwrites the last.
struct AsciiWords {
  uint8_t v[128][4];
  AsciiWords() : v() {
    for (int b = 0; b < 128; ++b) {
      for (int i = 0; i < 3; ++i) v[b][i] = kUtf8Ascii[b][i];
    }
  }
};
// Made once at load (the table it copies is constant-initialised), so the
// loop below pays no first-use guard.
const AsciiWords kAsciiWords;

// True when all eight bytes of x are printable ASCII or the space
// (0x20..0x7F): no high bit, and bit 5 or 6 set in each.
inline bool AllPrintable8(uint64_t x) {
  constexpr uint64_t kHigh = 0x8080808080808080ULL, kBit5 = 0x2020202020202020ULL;
  return (x & kHigh) == 0 && ((x | x >> 1) & kBit5) == kBit5;
}

// Converts eight bytes at a time while they are all printable ASCII and the
// output has room for the 4-byte stores; returns where it stopped.
inline const uint8_t* AsciiBlocks(const uint8_t* p, const uint8_t* end, uint8_t** out,
                                  uint8_t* limit) {
  uint8_t* o = *out;
  while (end - p >= 8 && limit - o >= 25) {
    uint64_t x;
    std::memcpy(&x, p, 8);
    if (!AllPrintable8(x)) break;
    for (int i = 0; i < 8; ++i) std::memcpy(o + 3 * i, kAsciiWords.v[p[i]], 4);
    o += 24;
    p += 8;
  }
  *out = o;
  return p;
}

template <bool kJoin, bool kMap>
int ToUnitsLoop(const uint8_t* src, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank,
                uint8_t* out, int* out_len, PositionMap* map) {
  uint8_t* o = out;
  uint8_t* const limit = out + *out_len;
  uint8_t* join = nullptr;  // the output position after the last joinable character
  const uint8_t* p = src;
  int rc = kConvOk;
  while (p < end) {
    if (kMap) vktAdvancePositionMap(map, p, o);
    if (*p >= 0x20 && *p < 0x80) {
      // A run of printable ASCII and spaces, the common case: one table
      // copy a byte, as far as the output surely holds it; without a map
      // or a pending join point first eight bytes at a time.
      if (!kMap && (!kJoin || join == nullptr)) p = AsciiBlocks(p, end, &o, limit);
      if (p >= end || *p < 0x20 || *p >= 0x80) continue;
      const int room = static_cast<int>(limit - o) / 3;
      const uint8_t* stop = end - p > room ? p + room : end;
      if (p == stop) {
        rc = kConvFull;
        break;
      }
      do {
        const uint8_t b = *p;
        if (kJoin && b != 0x20) join = nullptr;
        Put(o, kUtf8Ascii[b]);
        o += 3;
        ++p;
        if (kMap && p < end) vktAdvancePositionMap(map, p, o);
      } while (p < stop && *p >= 0x20 && *p < 0x80);
      continue;
    }
    if (!kMap && *p >= 0xE2 && *p <= 0xE9) {
      // A run of three-byte characters of leads 0xE2 to 0xE9 (the kana and
      // ideographs of Chinese and Japanese text): each is its own bytes as
      // its unit and clears the join point, as Step makes it (the
      // ideographic space excepted, a blank); copied as they come.
      const uint8_t* q = p;
      while (end - q >= 3 && limit - o >= 3 && q[0] >= 0xE2 && q[0] <= 0xE9 && IsCont(q[1]) &&
             IsCont(q[2]) && !(q[0] == 0xE3 && q[1] == 0x80 && q[2] == 0x80)) {
        Put(o, q);
        o += 3;
        q += 3;
      }
      if (q != p) {
        if (kJoin) join = nullptr;
        p = q;
        continue;
      }
    }
    uint8_t u[3];
    JoinRole role = kClears;
    int cont_used = 0;
    const int used = Step(p, end, cont, ctrl_blank, u, &role, &cont_used);
    uint8_t* at = o;
    if (kJoin && role == kJoinable && join != nullptr && join < o) {
      at = join;
      u[0] = static_cast<uint8_t>(u[0] + 0x10);
      if (kMap) vktPositionMapJoinBackFrom(map, join);
    }
    if (at + 3 > limit) {
      rc = kConvFull;
      break;
    }
    Put(at, u);
    o = at + 3;
    if (cont_used != 0) cont->text += cont_used;
    if (kJoin) {
      if (role == kJoinable) {
        join = o;
      } else if (role == kClears) {
        join = nullptr;
      }
    }
    p += used;
  }
  *out_len = static_cast<int>(o - out);
  return rc;
}

template <bool kJoin>
int ToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank,
            uint8_t* out, int* out_len, PositionMap* map) {
  if (kJoin && map != nullptr) {
    return ToUnitsLoop<kJoin, true>(src, end, cont, ctrl_blank, out, out_len, map);
  }
  return ToUnitsLoop<kJoin, false>(src, end, cont, ctrl_blank, out, out_len, nullptr);
}

// The join role of the character at p (for the class scanner's skip).
inline bool JoinableAt(const uint8_t* p, const uint8_t* end) {
  uint8_t u[3];
  JoinRole role = kClears;
  int cont_used = 0;
  Step(p, end, nullptr, 0, u, &role, &cont_used);
  return role == kJoinable;
}

inline bool IsNormalSyllable(const uint8_t* u) {
  return ((u[0] >= 0xEA && u[0] <= 0xED) || (u[0] == 0xEE && u[1] <= 0x9F)) && IsCont(u[1]) &&
         IsCont(u[2]);
}
inline bool IsJoinedSyllable(const uint8_t* u) {
  return u[0] >= 0xFA && u[0] <= 0xFE && IsCont(u[1]) && IsCont(u[2]);
}
bool NormalFn(const uint8_t* u) { return IsNormalSyllable(u); }
bool JoinedFn(const uint8_t* u) { return IsJoinedSyllable(u); }
void OtherForm(const uint8_t* u, uint8_t* other) {
  other[0] = static_cast<uint8_t>(IsNormalSyllable(u) ? u[0] + 0x10 : u[0] - 0x10);
  other[1] = u[1];
  other[2] = u[2];
}
const HangulForms kUtf8Forms = {3, NormalFn, JoinedFn, OtherForm};

}  // namespace

int vktUtf8ToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                   uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap* map, uint8_t*) {
  return ToUnits<true>(src, end, cont, ctrl_blank, out, out_len, map);
}

int vktUtf8ToUnitsAlt(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                      uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap*, uint8_t*) {
  return ToUnits<false>(src, end, cont, ctrl_blank, out, out_len, nullptr);
}

char vktUtf8CharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end,
                      ContinuationText* cont, uint8_t ctrl_blank, uint8_t*) {
  const uint8_t b = *p;
  if (b < 0x80) {
    *next = p + 1;
    if (b == 0x20) return 'B';
    if (b < 0x20) return ctrl_blank ? 'B' : 'O';
    if (b >= '0' && b <= '9') return 'N';
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z')) return 'A';
    return 'O';
  }
  uint8_t u[3];
  JoinRole role = kClears;
  int cont_used = 0;
  const int used = Step(p, end, cont, ctrl_blank, u, &role, &cont_used);
  *next = p + used;
  if (cont_used != 0) cont->text += cont_used;
  if (b >= 0xC2 && b <= 0xDF) return used == 2 && u[2] <= kUnitLetter ? 'A' : 'O';
  if (b < 0xE0 || b > 0xEF || used != 3) return 'O';
  if (role == kKeeps) return 'B';
  if (role == kJoinable) {
    // Only blanks up to another joinable character: that one is next.
    const uint8_t* q = p + 3;
    while (q < end) {
      if (*q == 0x20 || (*q < 0x20 && ctrl_blank)) {
        ++q;
      } else if (end - q >= 3 && q[0] == 0xE3 && q[1] == 0x80 && q[2] == 0x80) {
        q += 3;
      } else {
        break;
      }
    }
    if (q > p + 3 && q < end && JoinableAt(q, end)) *next = q;
    return 'O';
  }
  if (u[2] <= kUnitLetter) return 'A';
  return u[2] == kUnitDigit ? 'N' : 'O';
}

int vktUtf8FromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                     int capacity, int* out_len, uint8_t*) {
  int n = 0;
  int rc = kConvOk;
  for (const uint8_t* u = units; end - u >= 3; u += 3) {
    const uint8_t b0 = u[0];
    uint8_t b[3];
    int count = 0;
    if (u[1] == 0xFF && u[2] == 0xFF) {
      count = 0;  // a stray byte or broken sequence: nothing to restore
    } else if (b0 == 0x20) {
      b[0] = 0x20;
      count = 1;
    } else if (b0 == 0x21) {
      b[0] = u[1];
      count = 1;
    } else if (b0 >= 0x2C && b0 <= 0x3F) {
      b[0] = 0xEF;
      b[1] = static_cast<uint8_t>(b0 + 0x80);
      b[2] = u[1];
      count = 3;
    } else if (b0 >= 0x60 && b0 <= 0x7F) {
      b[0] = 0xE0;
      b[1] = static_cast<uint8_t>(b0 + 0x40);
      b[2] = u[1];
      count = 3;
    } else if (b0 >= 0x80 && b0 <= 0xBF) {
      b[0] = 0xE1;
      b[1] = b0;
      b[2] = u[1];
      count = 3;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      b[0] = b0;
      b[1] = u[1];
      count = 2;
    } else if (b0 >= 0xE1 && b0 <= 0xEF) {
      // Lead 0xE1 starts only the units of the Hangul jamo, kept as they
      // stand; they come back like every other unchanged character.
      b[0] = b0;
      b[1] = u[1];
      b[2] = u[2];
      count = 3;
    } else if (b0 >= 0xFA && b0 <= 0xFE && flag == 0) {
      b[0] = static_cast<uint8_t>(b0 - 0x10);
      b[1] = u[1];
      b[2] = u[2];
      count = 3;
    }
    if (n + count > capacity) {
      rc = kConvFull;
      break;
    }
    for (int i = 0; i < count; ++i) out[n++] = b[i];
  }
  *out_len = n;
  return rc;
}

int vktUtf8IsSentenceEnd(const uint8_t* unit, int) {
  return unit[0] == 0xE3 && unit[1] == 0x80 && unit[2] == 0x82 ? 1 : 0;
}

void vktUtf8SkipToBlank(const uint8_t* units, int* offset, int end) {
  int off = *offset;
  while (off < end) {
    const uint8_t* u = units + off;
    if ((u[1] == 0x20 && u[2] == kUnitBlank) || (u[0] >= 0xFA && u[0] <= 0xFE)) break;
    off += 3;
  }
  *offset = off;
}

int vktUtf8HangulVariants(const uint8_t* units, int byte_len, int precision, uint8_t** variants,
                          ApiStatus* st) {
  return vktBuildHangulVariants(kUtf8Forms, units, byte_len, precision, variants, st);
}

char vktUtf8HangulRun(const uint8_t* word_start, const uint8_t* unit) {
  return vktHangulRunOf(kUtf8Forms, word_start, unit);
}
