// The EBCDIC mixed converters: one loop, specialised per kind by a traits
// record (single-byte table, katakana marks, Korean jamo and joining).
#include "engine/text/ebcdic_converters.h"

#include "engine/text/dbcs_converters.h"

namespace {

#include "engine/text/ebcdic_mixed_tables.inc"

// Points to rows of two bytes, one unit per row. Row 0 belongs to code 0x40, so a code is looked
// up at code - 0x40.
typedef const uint8_t (*UnitTable)[2];

inline void Put(uint8_t* u, uint8_t b0, uint8_t b1) {
  u[0] = b0;
  u[1] = b1;
}

// Half-width katakana with sound marks (single-byte; voiced 0xBE,
// semi-voiced 0xBF): the second byte of the combined unit {0x43, second},
// or 0 when the kana takes no such mark.
inline uint8_t KanaVoiced10(uint8_t c) {
  if (c == 0x83) return 0xD4;  // U with the voiced mark: VU
  // Code page 290 has no kana at 0x8B: KA-KO (0x86-0x8A) and SA-TO
  // (0x8C-0x95) lie at different distances from their voiced forms.
  if (c >= 0x86 && c <= 0x8A) return static_cast<uint8_t>(c + 0x3A);
  // SA at 0x8C gives 0xC5, directly after the 0xC0-0xC4 of the KA group.
  if (c >= 0x8C && c <= 0x95) return static_cast<uint8_t>(c + 0x39);
  // The HA group is split by a gap at 0xA0-0xA1, hence two distances: 0x9D-0x9F give 0xCF-0xD1,
  // and 0xA2-0xA3 go on with 0xD2-0xD3.
  if (c >= 0x9D && c <= 0x9F) return static_cast<uint8_t>(c + 0x32);
  if (c >= 0xA2 && c <= 0xA3) return static_cast<uint8_t>(c + 0x30);
  return 0;
}
// Covers the HA group alone. The same gap is bridged here: the results run from 0xD5 to 0xD9
// without a break.
inline uint8_t KanaSemiVoiced10(uint8_t c) {
  if (c >= 0x9D && c <= 0x9F) return static_cast<uint8_t>(c + 0x38);
  if (c >= 0xA2 && c <= 0xA3) return static_cast<uint8_t>(c + 0x36);
  return 0;
}
// Kind 11 places the kana at other codes, but the results are the same 0xC0-0xD4 as in
// KanaVoiced10: 0x66 + 0x5A = 0xC0 and 0x9F + 0x34 = 0xD3. The unit of a voiced kana therefore
// does not depend on the kind.
inline uint8_t KanaVoiced11(uint8_t c) {
  if (c == 0x63) return 0xD4;
  if (c >= 0x66 && c <= 0x69) return static_cast<uint8_t>(c + 0x5A);
  if (c >= 0x70 && c <= 0x78) return static_cast<uint8_t>(c + 0x54);
  if (c >= 0x8A && c <= 0x8B) return static_cast<uint8_t>(c + 0x43);
  if (c >= 0x9B && c <= 0x9F) return static_cast<uint8_t>(c + 0x34);
  return 0;
}
// Gives 0xD5-0xD9, as KanaSemiVoiced10 does; here the five codes are contiguous and one distance
// is enough.
inline uint8_t KanaSemiVoiced11(uint8_t c) {
  return c >= 0x9B && c <= 0x9F ? static_cast<uint8_t>(c + 0x3A) : 0;
}
inline uint8_t NoMark(uint8_t) { return 0; }

// The Latin letter codes of the single-byte parts (class scanners).
inline bool LatinLetter(uint8_t c) {
  // EBCDIC letters are not contiguous, so a single range from the first letter to the last would
  // also take in other characters.
  return (c >= 0x81 && c <= 0x89) || (c >= 0x91 && c <= 0x99) || (c >= 0xA2 && c <= 0xA9) ||
         (c >= 0xC1 && c <= 0xC9) || (c >= 0xD1 && c <= 0xD9) || (c >= 0xE2 && c <= 0xE9);
}
// Kind 10 has its lower-case letters in other places, among them 0x8B, the code that KanaVoiced10
// steps over. The capitals are where LatinLetter has them.
inline bool LatinLetter10(uint8_t c) {
  return (c >= 0x62 && c <= 0x69) || (c >= 0x71 && c <= 0x78) || c == 0x8B || c == 0x9B ||
         c == 0xAB || (c >= 0xB3 && c <= 0xB9) || (c >= 0xC1 && c <= 0xC9) ||
         (c >= 0xD1 && c <= 0xD9) || (c >= 0xE2 && c <= 0xE9);
}

// Kind 13: Hangul syllables (leads 0x84-0xD3) and their joined form.
inline bool IsTrail(uint8_t t) { return t >= 0x40 && t <= 0xFE; }
inline bool KoreanNormal(const uint8_t* u) { return u[0] >= 0x84 && u[0] <= 0xD3 && IsTrail(u[1]); }
// These three lead ranges hold 31 + 17 + 32 = 80 values, one for each lead from 0x84 to 0xD3. They
// do not overlap the normal leads, so the first byte shows whether a syllable is joined.
inline bool KoreanJoined(const uint8_t* u) {
  const uint8_t l = u[0];
  return ((l >= 0x21 && l <= 0x3F) || (l >= 0x73 && l <= 0x83) || (l >= 0xDE && l <= 0xFD)) &&
         IsTrail(u[1]);
}
// Expects a lead in 0x84-0xD3. The pieces map 0x84-0xA2 to 0x21-0x3F, 0xA3-0xB3 to 0x73-0x83 and
// 0xB4-0xD3 to 0xDE-0xFD. The lowest result, 0x21, stays clear of 0x20, the first byte of the
// blank unit.
inline uint8_t JoinedLead(uint8_t lead) {
  if (lead <= 0xA2) return static_cast<uint8_t>(lead - 0x63);
  if (lead <= 0xB3) return static_cast<uint8_t>(lead - 0x30);
  return static_cast<uint8_t>(lead + 0x2A);
}
// Exact inverse of JoinedLead for its results: 0x21 gives 0x84 and 0xDE gives 0xB4. Changing a
// distance in one function requires the matching change in the other.
inline uint8_t NormalLead(uint8_t joined) {
  if (joined <= 0x3F) return static_cast<uint8_t>(joined + 0x63);
  if (joined <= 0x83) return static_cast<uint8_t>(joined + 0x30);
  return static_cast<uint8_t>(joined - 0x2A);
}

// The jamo tables: row, first trail, count, units.
struct JamoRow {
  uint8_t row, first, count;
  UnitTable units;
};
// The count is the sole bound on the index into the units, so it must not exceed the length of its
// table. Row 0x43 with 44 entries covers trails 0x40-0x6B.
const JamoRow kJamoRows[] = {{0x43, 0x40, 44, kJamo43},
                             {0x4C, 0x40, 92, kJamo4C},
                             {0x4D, 0x40, 24, kJamo4D},
                             {0x4E, 0x40, 28, kJamo4E}};

// On false, u is left untouched and the caller stores the pair's own two bytes.
inline bool JamoUnit(uint8_t c, uint8_t t, uint8_t* u) {
  for (const JamoRow& r : kJamoRows) {
    if (c == r.row && t >= r.first && t < r.first + r.count) {
      Put(u, r.units[t - r.first][0], r.units[t - r.first][1]);
      return true;
    }
  }
  return false;
}

// The traits record that Step, ToUnits and CharClass are instantiated with. The constants are
// known at compile time, so a kind without kana or Korean handling does no work for it.
struct Kind10 {
  static UnitTable Table() { return kMixed10; }
  static uint8_t Voiced(uint8_t c) { return KanaVoiced10(c); }
  static uint8_t SemiVoiced(uint8_t c) { return KanaSemiVoiced10(c); }
  static bool Latin(uint8_t c) { return LatinLetter10(c); }
  static constexpr bool kKana = true, kKorean = false, kJoin = false;
};
struct Kind11 {
  static UnitTable Table() { return kMixed11; }
  static uint8_t Voiced(uint8_t c) { return KanaVoiced11(c); }
  static uint8_t SemiVoiced(uint8_t c) { return KanaSemiVoiced11(c); }
  static bool Latin(uint8_t c) { return LatinLetter(c); }
  static constexpr bool kKana = true, kKorean = false, kJoin = false;
};
// Any kKind other than 12 selects the table of kind 14.
template <int kKind>
struct PlainKind {
  static UnitTable Table() { return kKind == 12 ? kMixed12 : kMixed14; }
  static uint8_t Voiced(uint8_t c) { return NoMark(c); }
  static uint8_t SemiVoiced(uint8_t c) { return NoMark(c); }
  static bool Latin(uint8_t c) { return LatinLetter(c); }
  static constexpr bool kKana = false, kKorean = false, kJoin = false;
};
// kJoin matters in ToUnits alone. Jamo conversion and the scanner's look-ahead depend on kKorean,
// so they are the same for both values.
template <bool kJoining>
struct Kind13 {
  static UnitTable Table() { return kMixed13; }
  static uint8_t Voiced(uint8_t c) { return NoMark(c); }
  static uint8_t SemiVoiced(uint8_t c) { return NoMark(c); }
  static bool Latin(uint8_t c) { return LatinLetter(c); }
  static constexpr bool kKana = false, kKorean = true, kJoin = kJoining;
};

// What a step did to the Korean join point.
enum JoinRole : uint8_t { kClears, kKeeps, kSyllable, kNoUnit };

// The combined unit of a kana with its mark in the source (at after) or at
// the start of the continuation text; 0 bytes of the source when none.
template <class K>
inline int KanaMark(uint8_t c, const uint8_t* after, const uint8_t* end,
                    const ContinuationText* cont, uint8_t* u, int* cont_used) {
  // The continuation text is consulted when the kana is the last source byte; otherwise the next
  // source byte decides, whether it is a mark or not.
  uint8_t m;
  if (after < end) {
    m = *after;
  } else if (cont != nullptr && cont->text < cont->end) {
    m = cont->text[0];
  } else {
    return 0;
  }
  const uint8_t second = m == 0xBE ? K::Voiced(c) : m == 0xBF ? K::SemiVoiced(c) : 0;
  // The plain kana unit that Step has already stored in u stays valid here.
  if (second == 0) return 0;
  Put(u, 0x43, second);
  // Returns the source bytes taken by the mark. A mark from the continuation text is reported
  // through cont_used instead, so that p does not run past end.
  if (after < end) return 1;
  *cont_used = 1;
  return 0;
}

// One step at p: the unit (unless kNoUnit), the source bytes taken, the
// continuation bytes taken.
template <class K>
inline int Step(const uint8_t* p, const uint8_t* end, const ContinuationText* cont,
                uint8_t ctrl_blank, uint8_t* state, uint8_t* u, JoinRole* role,
                int* cont_used) {
  // Reads *p unchecked: callers must guarantee p < end.
  const uint8_t c = *p;
  if (c == kShiftOut || c == kShiftIn) {
    *state = c == kShiftOut ? 1 : 0;
    *role = kNoUnit;
    return 1;
  }
  // Tested before the shift state, so a control byte inside a double-byte run takes one byte and
  // is not read as a lead.
  if (c < 0x40 || c == 0xFF) {
    if (ctrl_blank) {
      Put(u, 0x20, kUnitBlank);
      *role = kKeeps;
    } else {
      Put(u, c, kUnitInvalid);
    }
    return 1;
  }
  if (*state == 1) {
    // A lead at the end of the source, or one with a bad trail, becomes the invalid unit and takes
    // a single byte. The following byte is then examined afresh, so a shift-in there is still
    // recognised.
    if (end - p < 2 || !IsTrail(p[1])) {
      Put(u, 0xFF, 0xFF);
      return 1;
    }
    const uint8_t t = p[1];
    if (c == 0x40 && t == 0x40) {
      Put(u, 0x20, kUnitBlank);
      *role = kKeeps;
    } else if (c == 0x42 && ((t >= 0xC1 && t <= 0xC9) || (t >= 0xD1 && t <= 0xD9) ||
                             (t >= 0xE2 && t <= 0xE9))) {
      // Row 0x42 carries the single-byte letter code in its trail: 0x42 0xC1 becomes {0xC1,
      // kUnitUpper}.
      Put(u, t, kUnitUpper);
    } else if (c == 0x42 && ((t >= 0x81 && t <= 0x89) || (t >= 0x91 && t <= 0x99) ||
                             (t >= 0xA2 && t <= 0xA9))) {
      // Lower case is folded to the capital's code and the class byte keeps the difference: 0x42
      // 0x81 becomes {0xC1, kUnitLower}.
      Put(u, static_cast<uint8_t>(t + 0x40), kUnitLower);
    } else if (c == 0x42 && t >= 0xF0 && t <= 0xF9) {
      Put(u, t, kUnitDigit);
    } else if (!(K::kKorean && JamoUnit(c, t, u))) {
      // Other pairs stand for themselves. Jamo are tried first, and since their rows lie below
      // 0x84 they never count as syllables for joining.
      Put(u, c, t);
      if (K::kKorean && c >= 0x84 && c <= 0xD3) *role = kSyllable;
    }
    return 2;
  }
  // c is 0x40-0xFE here, so the index stays within 0-0xBE.
  const uint8_t* t = K::Table()[c - 0x40];
  Put(u, t[0], t[1]);
  if (c == 0x40) *role = kKeeps;
  // For kind 10, 0x86 followed by 0xBE yields {0x43, 0xC0} and 2 bytes taken.
  if (K::kKana) return 1 + KanaMark<K>(c, p + 1, end, cont, u, cont_used);
  return 1;
}

template <class K>
int ToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank,
            uint8_t* out, int* out_len, PositionMap* map, uint8_t* shift_state) {
  uint8_t state = shift_state != nullptr ? *shift_state : 0;
  uint8_t* o = out;
  // On entry *out_len is the capacity of out in bytes; on return it is the length written.
  uint8_t* const limit = out + *out_len;
  uint8_t* join = nullptr;  // kind 13: the output position after the last syllable
  const uint8_t* p = src;
  int rc = kConvOk;
  while (p < end) {
    // Called for each step before its unit is stored, including shift bytes that produce none.
    if (map != nullptr) vktAdvancePositionMap(map, p, o);
    uint8_t u[2];
    JoinRole role = kClears;
    int cont_used = 0;
    // The step works on a copy of the state, so a unit that does not fit leaves the state as it
    // was before that character.
    uint8_t next_state = state;
    const int used = Step<K>(p, end, cont, ctrl_blank, &next_state, u, &role, &cont_used);
    if (role != kNoUnit) {
      uint8_t* at = o;
      // join < o means that blanks were written since the last syllable; adjacent syllables have
      // join == o and stay as they are. With a syllable at 0-1 and a blank at 2-3, the next
      // syllable overwrites bytes 2-3 and its lead 0x84 becomes 0x21.
      if (K::kJoin && role == kSyllable && join != nullptr && join < o) {
        at = join;
        u[0] = JoinedLead(u[0]);
        if (map != nullptr) vktPositionMapJoinBack(map, o, join);
      }
      // A joined syllable always fits, because it lands on blanks already written.
      if (at + 2 > limit) {
        rc = kConvFull;
        break;
      }
      Put(at, u[0], u[1]);
      o = at + 2;
      // The mark is taken from the continuation text once its unit is stored; doing so earlier
      // would lose it when the output is full.
      if (cont_used != 0) cont->text += cont_used;
      if (K::kJoin) {
        // Blanks leave the join point alone, so a run of several is dropped as a whole. Any other
        // unit clears it, and a syllable after that is not joined.
        if (role == kSyllable) {
          join = o;
        } else if (role == kClears) {
          join = nullptr;
        }
      }
    }
    state = next_state;
    p += used;
  }
  if (shift_state != nullptr) *shift_state = state;
  *out_len = static_cast<int>(o - out);
  return rc;
}

template <class K>
char CharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end, ContinuationText* cont,
               uint8_t ctrl_blank, uint8_t* shift_state) {
  // Without a shift_state the scan of this one character starts in single-byte state.
  uint8_t own = 0;
  uint8_t* state = shift_state != nullptr ? shift_state : &own;
  const uint8_t c = *p;
  uint8_t u[2];
  JoinRole role = kClears;
  int cont_used = 0;
  uint8_t s = *state;
  const int used = Step<K>(p, end, cont, ctrl_blank, &s, u, &role, &cont_used);
  *next = p + used;
  // Consumes the mark as ToUnits does; the scanner therefore moves the caller's continuation text
  // too.
  if (cont_used != 0) cont->text += cont_used;
  const uint8_t before = *state;
  *state = s;
  if (role == kNoUnit) return 'S';
  if (role == kKeeps) return 'B';
  // Control bytes get here when ctrl_blank is 0; otherwise they have already been answered as 'B'.
  if (c < 0x40 || c == 0xFF) return 'O';
  if (before == 1) {
    // One byte taken in double-byte state means an incomplete or invalid pair.
    if (used != 2) return 'O';
    // For row 0x42, Step leaves either a class byte or the original trail in u[1]. A trail is at
    // least 0x40, so the comparison picks out the converted letters and digits.
    if (c == 0x42 && u[1] <= kUnitDigit) return u[1] == kUnitDigit ? 'N' : 'A';
    if (K::kKorean && role == kSyllable) {
      // Only blanks up to another syllable: that syllable is next.
      const uint8_t* q = p + 2;
      // The look-ahead tracks its own shift state, since the blanks may be single-byte ones
      // between a shift-in and a shift-out.
      uint8_t qs = 1;
      while (q < end) {
        if (*q == kShiftOut || *q == kShiftIn) {
          qs = *q == kShiftOut ? 1 : 0;
          ++q;
        } else if (*q < 0x40 && ctrl_blank) {
          ++q;
        } else if (qs == 0 && *q == 0x40) {
          ++q;
        } else if (qs == 1 && end - q >= 2 && q[0] == 0x40 && q[1] == 0x40) {
          q += 2;
        } else {
          break;
        }
      }
      // The blanks are skipped here because ToUnits drops them. For 0x84 0x41, 0x40 0x40, 0x85
      // 0x41, next points at 0x85 and no 'B' is reported for the blank. If anything but a syllable
      // follows, next stays right after the first one.
      if (q > p + 2 && qs == 1 && end - q >= 2 && q[0] >= 0x84 && q[0] <= 0xD3 &&
          IsTrail(q[1])) {
        *next = q;
        *state = 1;
      }
    }
    return 'O';
  }
  if (K::Latin(c)) return 'A';
  return c >= 0xF0 && c <= 0xF9 ? 'N' : 'O';
}

enum BackForm { kBackPlain, kBackKorean };

template <BackForm kForm>
int FromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out, int capacity,
              int* out_len, uint8_t* shift_state) {
  uint8_t own = 0;
  uint8_t* state_ptr = shift_state != nullptr ? shift_state : &own;
  uint8_t state = *state_ptr;
  int n = 0;
  int rc = kConvOk;
  // An odd byte at the end is ignored.
  for (const uint8_t* u = units; end - u >= 2; u += 2) {
    // The longest case takes five bytes: shift-out, a double-byte blank, lead and trail.
    uint8_t b[6];
    int count = 0;
    uint8_t s = state;
    const uint8_t b0 = u[0], b1 = u[1];
    // A blank is written in the width of the current state, which avoids a pair of shift bytes
    // around it.
    if (s == 1 && b0 == 0x20) {
      b[count++] = 0x40;
      b[count++] = 0x40;
    } else if (s == 0 && b0 == 0x20) {
      b[count++] = 0x40;
    } else {
      // A second byte below 0x20 is a class byte, so the character is single-byte and a
      // double-byte run must be closed first.
      if (s == 1 && b1 < 0x20) {
        b[count++] = kShiftIn;
        s = 0;
      }
      // An invalid marker (0xFF) is no double-byte character.
      if (s == 0 && b1 >= 0x40 && b1 != 0xFF) {
        b[count++] = kShiftOut;
        s = 1;
      }
      // The trail test in KoreanJoined ensures that the state is already double-byte here. With
      // flag 0, {0x21, 0x41} comes back as 0x40 0x40 0x84 0x41.
      if (kForm == kBackKorean && flag == 0 && KoreanJoined(u)) {
        b[count++] = 0x40;
        b[count++] = 0x40;
        b[count++] = NormalLead(b0);
      } else {
        b[count++] = b0;
      }
      if (b1 >= 0x20 && b1 != 0xFF) b[count++] = b1;
    }
    // A unit is written completely or not at all, shift bytes included, and the state advances
    // with it. The returned state thus matches the bytes in out even when the buffer is full.
    if (n + count > capacity) {
      rc = kConvFull;
      break;
    }
    for (int i = 0; i < count; ++i) out[n++] = b[i];
    state = s;
  }
  *state_ptr = state;
  *out_len = n;
  // No closing shift-in is written for a run that is still open; the caller sees this as state 1
  // in shift_state.
  return rc;
}

// Both bytes must match, so the class counts as well. If several codes share a unit, the lowest
// one is returned.
int SearchTable(UnitTable table, const uint8_t* unit) {
  for (int i = 0; i < 192; ++i) {
    const uint8_t* e = table[i];
    if (e[0] == unit[0] && e[1] == unit[1]) return 0x40 + i;
  }
  // Cannot be mistaken for a hit, as codes start at 0x40.
  return 0;
}

bool KoreanNormalFn(const uint8_t* u) { return KoreanNormal(u); }
bool KoreanJoinedFn(const uint8_t* u) { return KoreanJoined(u); }
void KoreanOther(const uint8_t* u, uint8_t* other) {
  // The unit must be in one of the two forms: anything not normal is treated as joined.
  other[0] = KoreanNormal(u) ? JoinedLead(u[0]) : NormalLead(u[0]);
  other[1] = u[1];
}
const HangulForms kKoreanForms = {2, KoreanNormalFn, KoreanJoinedFn, KoreanOther};

}  // namespace

// Row 0 of the returned table is code 0x40; callers must subtract that before indexing. Kinds
// outside 10-14 get null.
const uint8_t (*vktEbcdicMixedTable(CodePageKind kind))[2] {
  switch (kind) {
    case 10: return kMixed10;
    case 11: return kMixed11;
    case 12: return kMixed12;
    case 13: return kMixed13;
    case 14: return kMixed14;
    default: return nullptr;
  }
}

// Instantiates converter and scanner from the same traits, so both split the source through the
// same Step.
#define VKT_MIXED_SLOTS(conv, cls, K)                                                          \
  int conv(const uint8_t* src, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank, \
           uint8_t* out, int* out_len, PositionMap* map, uint8_t* shift_state) {               \
    return ToUnits<K>(src, end, cont, ctrl_blank, out, out_len, map, shift_state);             \
  }                                                                                            \
  char cls(const uint8_t* p, const uint8_t** next, const uint8_t* end, ContinuationText* cont, \
           uint8_t ctrl_blank, uint8_t* shift_state) {                                         \
    return CharClass<K>(p, next, end, cont, ctrl_blank, shift_state);                          \
  }
VKT_MIXED_SLOTS(vktEbcdicKanaToUnits, vktEbcdicKanaCharClass, Kind10)
VKT_MIXED_SLOTS(vktEbcdicLatinKanaToUnits, vktEbcdicLatinKanaCharClass, Kind11)
VKT_MIXED_SLOTS(vktEbcdicMixedToUnits12, vktEbcdicMixedCharClass12, PlainKind<12>)
VKT_MIXED_SLOTS(vktEbcdicMixedToUnits14, vktEbcdicMixedCharClass14, PlainKind<14>)
VKT_MIXED_SLOTS(vktEbcdicKoreanToUnits, vktEbcdicKoreanCharClass, Kind13<true>)
#undef VKT_MIXED_SLOTS

int vktEbcdicKoreanToUnitsAlt(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                              uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap*,
                              uint8_t* shift_state) {
  // Blanks between syllables stay in the output, and the caller's map is not touched.
  return ToUnits<Kind13<false>>(src, end, cont, ctrl_blank, out, out_len, nullptr, shift_state);
}

int vktEbcdicFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                       int capacity, int* out_len, uint8_t* shift_state) {
  // flag has no effect in this form.
  return FromUnits<kBackPlain>(units, end, flag, out, capacity, out_len, shift_state);
}

int vktEbcdicKoreanFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag,
                             uint8_t* out, int capacity, int* out_len, uint8_t* shift_state) {
  return FromUnits<kBackKorean>(units, end, flag, out, capacity, out_len, shift_state);
}

int vktEbcdicMixedIsSentenceEnd(const uint8_t* unit, int) {
  // The width argument is ignored; the pair 0x43 0x41 alone decides.
  return unit[0] == 0x43 && unit[1] == 0x41 ? 1 : 0;
}

int vktEbcdicKanaUnitValue(const uint8_t* unit) { return SearchTable(kMixed10, unit); }
int vktEbcdicLatinKanaUnitValue(const uint8_t* unit) { return SearchTable(kMixed11, unit); }
int vktEbcdicMixedUnitValue12(const uint8_t* unit) { return SearchTable(kMixed12, unit); }
int vktEbcdicKoreanUnitValue(const uint8_t* unit) { return SearchTable(kMixed13, unit); }
int vktEbcdicMixedUnitValue14(const uint8_t* unit) { return SearchTable(kMixed14, unit); }

void vktEbcdicKoreanSkipToBlank(const uint8_t* units, int* offset, int end) {
  vktSkipToBlankOf(kKoreanForms, units, offset, end);
}

int vktEbcdicKoreanHangulVariants(const uint8_t* units, int byte_len, int precision,
                                  uint8_t** variants, ApiStatus* st) {
  return vktBuildHangulVariants(kKoreanForms, units, byte_len, precision, variants, st);
}

char vktEbcdicKoreanHangulRun(const uint8_t* word_start, const uint8_t* unit) {
  return vktHangulRunOf(kKoreanForms, word_start, unit);
}
