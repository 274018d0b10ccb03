// The double-byte converters: one loop, specialised per kind at compile
// time through a small traits record (lead and trail tests, the full-width
// row, the blank form and the kind's extras).
#include "engine/text/dbcs_converters.h"

#include <type_traits>

namespace {

#include "engine/text/dbcs_tables.inc"

// Converts double-byte text to two-byte units and back, and classifies characters without
// converting them. ToUnits calls Step once per character; Step yields the unit and the source
// length, while ToUnits looks after the output limit, the position map and Hangul joining.
// CharClass scans with the same traits and calls Step only for kana and for 0x8E and 0x8F.
// FromUnits uses no traits: it recognises special forms by the ranges of the two bytes, since Step
// and ToUnits mark them by subtracting 0x60. Between calls nothing is kept here; progress lives in
// the caller's continuation text and map.
typedef const uint8_t AsciiTable[96][2];

// Kinds with extras beyond the plain lead/trail structure.
enum Extra { kExtraNone, kExtraKana, kExtraEucJp, kExtraEucTw, kExtraHangul };

// Full-width rows: lead byte, then the trail ranges of A-Z, a-z and 0-9 and
// the offsets that give the ASCII code.
struct FullWidthRow {
  // The offsets are added modulo 256, and both letter ranges land on the capital's code, so only
  // the class byte tells the case. For kind 1, trail 0x60 + 0xE1 = 0x141 gives {0x41, 1}, and
  // trail 0x81 + 0xC0 = 0x141 gives {0x41, 2}.
  uint8_t lead;
  uint8_t upper_first, upper_last, upper_add;
  uint8_t lower_first, lower_last, lower_add;
  uint8_t digit_first, digit_last, digit_add;
};

// Kind 2's lower-case w-z sit in the next row (0xA3 0x40-0x43).
inline bool Big5LowerTail(uint8_t lead, uint8_t t) { return lead == 0xA3 && t >= 0x40 && t <= 0x43; }

// The gap between the two lead ranges holds the one-byte katakana 0xA1-0xDF, which Step handles
// before it tests for a lead. The bytes 0x80, 0xA0 and 0xFD-0xFF are neither and become {byte,
// 0xFF}.
struct SjisKind {
  static constexpr Extra kExtra = kExtraKana;
  static bool Lead(uint8_t a) { return (a >= 0x81 && a <= 0x9F) || (a >= 0xE0 && a <= 0xFC); }
  static bool Trail(uint8_t t) { return t >= 0x40 && t <= 0xFE; }
  static constexpr uint8_t kBlank0 = 0x81, kBlank1 = 0x40;
  static constexpr FullWidthRow kRow = {0x82, 0x60, 0x79, 0xE1, 0x81, 0x9A, 0xC0, 0x4F, 0x58, 0xE1};
  static AsciiTable& Ascii() { return kSjisAscii; }
};

// Lower case runs out of trail bytes at V (0xFE + 0x58 = 0x156, so 0x56); the last four letters
// are left to Big5LowerTail.
struct Big5Kind {
  static constexpr Extra kExtra = kExtraNone;
  static bool Lead(uint8_t a) { return a >= 0x81 && a <= 0xFE; }
  static bool Trail(uint8_t t) { return t >= 0x40 && t <= 0xFE; }
  static constexpr uint8_t kBlank0 = 0xA1, kBlank1 = 0x40;
  static constexpr FullWidthRow kRow = {0xA2, 0xCF, 0xE8, 0x72, 0xE9, 0xFE, 0x58, 0xAF, 0xB8, 0x81};
  static AsciiTable& Ascii() { return kBig5Ascii; }
};

// The row of kinds 3, 4, 9 and 35: 0xA3 0xC1-0xDA, 0xE1-0xFA, 0xB0-0xB9.
constexpr FullWidthRow kA3Row = {0xA3, 0xC1, 0xDA, 0x80, 0xE1, 0xFA, 0x60, 0xB0, 0xB9, 0x80};

// kJoin selects joining at compile time. With false, Step never reports a syllable and ToUnits
// drops its joining code, so blanks between syllables stay as units of their own.
template <bool kJoin>
struct EucKrKind {
  static constexpr Extra kExtra = kJoin ? kExtraHangul : kExtraNone;
  static bool Lead(uint8_t a) { return a >= 0x81 && a <= 0xFE; }
  static bool Trail(uint8_t t) { return t >= 0x41 && t <= 0xFE; }
  static constexpr uint8_t kBlank0 = 0xA1, kBlank1 = 0xA1;
  static constexpr FullWidthRow kRow = kA3Row;
  static AsciiTable& Ascii() { return kEucKrAscii; }
};

// Trails start at 0xA1, so a lead followed by an ASCII byte is a broken sequence, and the ASCII
// byte is then read as a character of its own.
struct Gb1381Kind {
  static constexpr Extra kExtra = kExtraNone;
  static bool Lead(uint8_t a) { return a >= 0x8C && a <= 0xFE; }
  static bool Trail(uint8_t t) { return t >= 0xA1 && t <= 0xFE; }
  static constexpr uint8_t kBlank0 = 0xA1, kBlank1 = 0xA1;
  static constexpr FullWidthRow kRow = kA3Row;
  static AsciiTable& Ascii() { return kGbAscii; }
};

// Trails reach down to 0x40, so an ASCII letter can be a second byte: 0x8C 0x41 is one character
// here, but a broken lead and the letter A under Gb1381Kind. A scan must therefore start on a
// character boundary.
struct GbkKind {
  static constexpr Extra kExtra = kExtraNone;
  static bool Lead(uint8_t a) { return a >= 0x81 && a <= 0xFE; }
  static bool Trail(uint8_t t) { return t >= 0x40 && t <= 0xFE && t != 0x7F; }
  static constexpr uint8_t kBlank0 = 0xA1, kBlank1 = 0xA1;
  static constexpr FullWidthRow kRow = kA3Row;
  static AsciiTable& Ascii() { return kGbAscii; }
};

// 0x8E and 0x8F lie below the lead range; Step handles the longer sequences they open in separate
// branches, before the lead test.
struct EucJpKind {
  static constexpr Extra kExtra = kExtraEucJp;
  static bool Lead(uint8_t a) { return a >= 0xA1 && a <= 0xFE; }
  static bool Trail(uint8_t t) { return t >= 0xA1 && t <= 0xFE; }
  static constexpr uint8_t kBlank0 = 0xA1, kBlank1 = 0xA1;
  static constexpr FullWidthRow kRow = kA3Row;
  static AsciiTable& Ascii() { return kEucJpAscii; }
};

struct EucTwKind {
  static constexpr Extra kExtra = kExtraEucTw;
  static bool Lead(uint8_t a) { return a >= 0xA1 && a <= 0xFE; }
  static bool Trail(uint8_t t) { return t >= 0xA1 && t <= 0xFE; }
  static constexpr uint8_t kBlank0 = 0xA1, kBlank1 = 0xA1;
  static constexpr FullWidthRow kRow = {0xA4, 0xC1, 0xDA, 0x80, 0xDB, 0xF4, 0x66, 0xA1, 0xAA, 0x8F};
  static AsciiTable& Ascii() { return kEucTwAscii; }
};

// The full-width letters and digits of the kind's row: sets the ASCII unit
// and returns 'A' or 'N'; 0 for any other character.
template <class K>
inline char FullWidth(uint8_t lead, uint8_t t, uint8_t* u) {
  // On a result of 0 the unit is left unwritten, so the caller has to fill it. The returned letter
  // is also the character's class, which CharClass passes on as it is.
  const FullWidthRow& r = K::kRow;
  if (lead == r.lead) {
    if (t >= r.upper_first && t <= r.upper_last) {
      u[0] = static_cast<uint8_t>(t + r.upper_add);
      u[1] = kUnitUpper;
      return 'A';
    }
    if (t >= r.lower_first && t <= r.lower_last) {
      u[0] = static_cast<uint8_t>(t + r.lower_add);
      u[1] = kUnitLower;
      return 'A';
    }
    if (t >= r.digit_first && t <= r.digit_last) {
      u[0] = static_cast<uint8_t>(t + r.digit_add);
      u[1] = kUnitDigit;
      return 'N';
    }
  } else if (std::is_same<K, Big5Kind>::value && Big5LowerTail(lead, t)) {
    // 0x40 + 0x17 = 0x57 is W and 0x43 + 0x17 = 0x5A is Z, again the capital's code with the
    // lower-case class.
    u[0] = static_cast<uint8_t>(t + 0x17);
    u[1] = kUnitLower;
    return 'A';
  }
  return 0;
}

inline void Put(uint8_t* u, uint8_t b0, uint8_t b1) {
  u[0] = b0;
  u[1] = b1;
}

// Half-width katakana and their sound marks. kana is the code 0xA1-0xDF
// (kind 35: the byte after 0x8E); mark 0xDE voiced, 0xDF semi-voiced.
inline bool TakesVoiced(uint8_t kana) {
  // These are U, KA to TO, and HA to HO. The range 0xB6-0xC4 has no gaps because the half-width
  // small TU sits earlier, at 0xAF.
  return kana == 0xB3 || (kana >= 0xB6 && kana <= 0xC4) || (kana >= 0xCA && kana <= 0xCE);
}
// HA to HO take either mark, so for them the mark itself decides between the two combined forms.
inline bool TakesSemiVoiced(uint8_t kana) { return kana >= 0xCA && kana <= 0xCE; }
inline bool TakesMark(uint8_t kana, uint8_t mark) {
  return (mark == 0xDE && TakesVoiced(kana)) || (mark == 0xDF && TakesSemiVoiced(kana));
}

// The unit of kana combined with mark (which it takes).
inline void CombineKana(const uint8_t (*kana_table)[2], uint8_t kana, uint8_t mark, uint8_t vu_lead,
                        uint8_t vu_trail, uint8_t* u) {
  // VU cannot be reached by adding to the trail of U, because another kana follows U in the
  // full-width row; the caller passes its code for the kind.
  if (kana == 0xB3) {  // U with the voiced mark: VU
    Put(u, vu_lead, vu_trail);
    return;
  }
  // Relies on the full-width order plain, voiced, semi-voiced, as in HA, BA, PA: 0xDE adds 1 and
  // 0xDF adds 2. Callers must have checked the pair with TakesMark, or the sum would name an
  // unrelated character.
  const uint8_t* t = kana_table[kana - 0xA0];
  Put(u, t[0], static_cast<uint8_t>(t[1] + (mark == 0xDE ? 1 : 2)));
}

// Looks for the mark after a kana. Within the source the mark follows at
// p[mark_at]; a kana ending the source may take it from the continuation
// text, which starts with prefix (kind 35: 0x8E) and the mark. Returns the
// mark, or 0; *from_cont tells where it came from.
inline uint8_t FindMark(const uint8_t* after, const uint8_t* end, ContinuationText* cont,
                        uint8_t kana, bool ss2, bool* from_cont) {
  *from_cont = false;
  const int need = ss2 ? 2 : 1;
  // Any byte left in the source rules out the continuation, even if it is too short to be a mark;
  // the continuation is adjacent only when the kana ends the source exactly.
  if (after < end) {
    if (end - after < need || (ss2 && after[0] != 0x8E)) return 0;
    uint8_t m = after[need - 1];
    return TakesMark(kana, m) ? m : 0;
  }
  // The continuation is only inspected here. Step advances it, by 1 byte or by 2 with the prefix,
  // once it has combined the kana.
  if (cont == nullptr || cont->end - cont->text < need) return 0;
  if (ss2 && cont->text[0] != 0x8E) return 0;
  uint8_t m = cont->text[need - 1];
  if (!TakesMark(kana, m)) return 0;
  *from_cont = true;
  return m;
}

// One step of a double-byte kind: the unit of the character at p and the
// number of source bytes it takes. *syllable tells a Hangul syllable (kind
// 3); *blank tells a character that leaves the join point in place.
template <class K>
inline int Step(const uint8_t* p, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank,
                uint8_t* u, bool* syllable, bool* blank) {
  // The caller must pass p before end and both flags false, as they are only ever set to true. A
  // mark taken from the continuation moves cont->text at once, so a caller that discards the unit
  // has to restore it.
  const uint8_t a = *p;
  if (a < 0x80) {
    if (a >= 0x20) {
      // 0x7F uses index 95, the last row of the table.
      const uint8_t* t = K::Ascii()[a - 0x20];
      Put(u, t[0], t[1]);
      *blank = a == 0x20;
    } else if (ctrl_blank) {
      // Counts as a blank for joining too, so a line feed between two syllables does not keep them
      // apart when ctrl_blank is set.
      Put(u, 0x20, kUnitBlank);
      *blank = true;
    } else {
      // PlainBytes drops the 0xFF, so the control byte comes back unchanged in back-conversion.
      Put(u, a, kUnitInvalid);
    }
    return 1;
  }
  if constexpr (K::kExtra == kExtraKana) {
    if (a >= 0xA1 && a <= 0xDF) {
      bool from_cont;
      uint8_t m = FindMark(p + 1, end, cont, a, false, &from_cont);
      if (m == 0) {
        Put(u, kSjisKana[a - 0xA0][0], kSjisKana[a - 0xA0][1]);
        return 1;
      }
      CombineKana(kSjisKana, a, m, 0x83, 0x94, u);
      // A mark from the continuation is not part of the source, so only the kana is counted;
      // counting the mark as well would carry p beyond end.
      if (from_cont) {
        cont->text += 1;
        return 1;
      }
      return 2;
    }
  }
  if constexpr (K::kExtra == kExtraEucJp) {
    if (a == 0x8E) {
      // 0xA0 is accepted although it is no kana: it selects row 0 of the table and takes no mark.
      if (end - p >= 2 && p[1] >= 0xA0 && p[1] <= 0xDF) {
        const uint8_t k = p[1];
        bool from_cont;
        uint8_t m = FindMark(p + 2, end, cont, k, true, &from_cont);
        if (m == 0) {
          Put(u, kEucJpKana[k - 0xA0][0], kEucJpKana[k - 0xA0][1]);
          return 2;
        }
        CombineKana(kEucJpKana, k, m, 0xA5, 0xF4, u);
        if (from_cont) {
          cont->text += 2;
          return 2;
        }
        // Two bytes for the kana and two for the mark, which has its own 0x8E.
        return 4;
      }
      // Only the 0x8E is consumed, so the byte after it is examined afresh as the start of a
      // character.
      Put(u, 0xFF, 0xFF);
      return 1;
    }
    if (a == 0x8F) {
      if (end - p >= 3 && K::Trail(p[1]) && K::Trail(p[2])) {
        // Subtracting 0x60 moves the lead to 0x41-0x9E, apart from the two-byte characters that
        // start at 0xA1: 0x8F 0xB0 0xA1 becomes {0x50, 0xA1}. FromUnits recognises that range and
        // puts 0x8F back.
        Put(u, static_cast<uint8_t>(p[1] - 0x60), p[2]);
        return 3;
      }
      Put(u, 0xFF, 0xFF);
      return 1;
    }
  }
  if constexpr (K::kExtra == kExtraEucTw) {
    if (a == 0x8E) {
      if (end - p >= 4 && p[1] >= 0xA2 && p[1] <= 0xB0 && K::Trail(p[2]) && K::Trail(p[3])) {
        const uint8_t plane = p[1];
        // Four bytes shrink to two by shifting one or both of the last two bytes down by 0x60.
        // 0xA2 shifts the first, odd plane bytes shift both and even ones the second: 0x8E 0xA4
        // 0xC4 0xA1 becomes {0xC4, 0x41}. The unit holds no plane number; FromUnits writes 0xA2,
        // 0xAD or 0xAC for the three patterns.
        if (plane == 0xA2) {
          Put(u, static_cast<uint8_t>(p[2] - 0x60), p[3]);
        } else if (plane & 1) {
          Put(u, static_cast<uint8_t>(p[2] - 0x60), static_cast<uint8_t>(p[3] - 0x60));
        } else {
          Put(u, p[2], static_cast<uint8_t>(p[3] - 0x60));
        }
        return 4;
      }
      Put(u, 0xFF, 0xFF);
      return 1;
    }
  }
  if (K::Lead(a)) {
    // A lead without a valid trail costs one byte, so a following ASCII character survives: in
    // kind 1, 0x82 0x20 gives {0xFF, 0xFF} and then the blank unit.
    if (end - p < 2 || !K::Trail(p[1])) {
      Put(u, 0xFF, 0xFF);
      return 1;
    }
    const uint8_t t = p[1];
    // Tested before the pair is stored as it stands, so that the ideographic space and the ASCII
    // space give the same unit.
    if (a == K::kBlank0 && t == K::kBlank1) {
      Put(u, 0x20, kUnitBlank);
      *blank = true;
    } else if (!FullWidth<K>(a, t, u)) {
      // Every trail range starts at 0x40 or above, so the second byte cannot be mistaken for a
      // class byte.
      Put(u, a, t);
      if constexpr (K::kExtra == kExtraHangul) *syllable = a >= 0xB0 && a <= 0xC9;
    }
    return 2;
  }
  Put(u, a, kUnitInvalid);
  return 1;
}

template <class K>
int ToUnits(const uint8_t* src, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank,
            uint8_t* out, int* out_len, PositionMap* map) {
  uint8_t* o = out;
  uint8_t* const limit = out + *out_len;
  // NULL means that no syllable precedes, or that something other than blanks has followed it.
  // While it equals o the syllable was the last thing written; below o, only blank units lie
  // between.
  uint8_t* join = nullptr;  // kind 3: output position after the last syllable
  const uint8_t* p = src;
  int rc = kConvOk;
  while (p < end) {
    // Must run before Step, while o is still where this character's unit would go. An entry that
    // points inside a character is filled at the next one, with that character's position.
    if (map != nullptr) vktAdvancePositionMap(map, p, o);
    uint8_t u[2];
    bool syllable = false, blank = false;
    // Step may advance the continuation before it is known whether the unit fits.
    ContinuationText saved_cont = cont != nullptr ? *cont : ContinuationText{};
    int used = Step<K>(p, end, cont, ctrl_blank, u, &syllable, &blank);
    uint8_t* at = o;
    if constexpr (K::kExtra == kExtraHangul) {
      // The syllable overwrites the blanks after the previous one and carries the blank in its
      // lead: 0xB0 0xA1, 0x20, 0xB0 0xA2 gives {0xB0, 0xA1} {0x50, 0xA2}. Adjacent syllables have
      // join equal to o and keep the normal form. Several blanks collapse in the same way and come
      // back as one space.
      if (syllable && join != nullptr && join < o) {
        at = join;
        u[0] = static_cast<uint8_t>(u[0] - 0x60);
        // Entries for this syllable were just filled with o, which lies beyond the place the unit
        // now takes.
        if (map != nullptr) vktPositionMapJoinBack(map, o, join);
      }
    }
    // Cannot trigger for a joined syllable: at least one blank unit was written after join, so its
    // two bytes are already within the limit. Hence map entries are never moved back for a unit
    // that is then refused.
    if (at + 2 > limit) {
      if (cont != nullptr) *cont = saved_cont;  // the mark was not taken
      rc = kConvFull;
      break;
    }
    at[0] = u[0];
    at[1] = u[1];
    o = at + 2;
    if constexpr (K::kExtra == kExtraHangul) {
      // Blanks leave join alone, so any number of them can be bridged; any other character ends
      // the run.
      if (syllable) {
        join = o;
      } else if (!blank) {
        join = nullptr;
      }
    }
    p += used;
  }
  *out_len = static_cast<int>(o - out);
  return rc;
}

// Class scanners.

template <class K>
char CharClass(const uint8_t* p, const uint8_t** next, const uint8_t* end, ContinuationText* cont,
               uint8_t ctrl_blank) {
  const uint8_t a = *p;
  if (a < 0x80) {
    *next = p + 1;
    if (a == 0x20) return 'B';
    if (a < 0x20) return ctrl_blank ? 'B' : 'O';
    if (a >= '0' && a <= '9') return 'N';
    if ((a >= 'A' && a <= 'Z') || (a >= 'a' && a <= 'z')) return 'A';
    return 'O';
  }
  // Kana, the EUC extras: 'O', the next pointer after what Step takes.
  bool kana = false;
  if constexpr (K::kExtra == kExtraKana) kana = a >= 0xA1 && a <= 0xDF;
  if constexpr (K::kExtra == kExtraEucJp || K::kExtra == kExtraEucTw) {
    kana = a == 0x8E || a == 0x8F;
  }
  if (kana) {
    // The unit is thrown away; Step is called for its length and for moving the continuation past
    // a mark, so the scanner and the converter advance alike.
    uint8_t u[2];
    bool syllable = false, blank = false;
    *next = p + Step<K>(p, end, cont, ctrl_blank, u, &syllable, &blank);
    return 'O';
  }
  if (!K::Lead(a)) {
    *next = p + 1;
    return 'O';
  }
  if (end - p < 2) {
    *next = end;
    return 'O';
  }
  const uint8_t t = p[1];
  // As in Step, a bad trail is not swallowed and will be classified on its own.
  if (!K::Trail(t)) {
    *next = p + 1;
    return 'O';
  }
  *next = p + 2;
  if (a == K::kBlank0 && t == K::kBlank1) return 'B';
  uint8_t u[2];
  char c = FullWidth<K>(a, t, u);
  if (c != 0) return c;
  if constexpr (K::kExtra == kExtraHangul) {
    if (a >= 0xB0 && a <= 0xC9) {
      // Only blanks up to another syllable: that syllable is next.
      const uint8_t* q = p + 2;
      // The blanks accepted here are those for which Step sets its blank flag, so both sides join
      // across the same text.
      while (q < end) {
        if (*q == 0x20 || (*q < 0x20 && ctrl_blank)) {
          ++q;
        } else if (end - q >= 2 && q[0] == K::kBlank0 && q[1] == K::kBlank1) {
          q += 2;
        } else {
          break;
        }
      }
      // The skip counts only if a complete syllable follows. Otherwise next stays just after this
      // one, and the following call reports the first blank as 'B'.
      if (q > p + 2 && end - q >= 2 && q[0] >= 0xB0 && q[0] <= 0xC9 && K::Trail(q[1])) *next = q;
    }
  }
  return 'O';
}

// Back-conversion.

// Writes n bytes when they fit; false when the output is full.
inline bool Emit(uint8_t* out, int capacity, int* n, const uint8_t* bytes, int count) {
  // All or nothing: a character that does not fit leaves no partial bytes behind.
  if (*n + count > capacity) return false;
  for (int i = 0; i < count; ++i) out[(*n)++] = bytes[i];
  return true;
}

// The plain form of one unit: its first byte, and its second unless that is
// a class byte or an invalid marker.
inline int PlainBytes(const uint8_t* u, uint8_t* b) {
  // Class bytes are all below 0x20, so such units shrink to one byte. Case is not restored: kind
  // 1's full-width small a, held as {0x41, 2}, comes back as 0x41. A broken sequence {0xFF, 0xFF}
  // comes back as a single 0xFF.
  b[0] = u[0];
  if (u[1] >= 0x20 && u[1] != 0xFF) {
    b[1] = u[1];
    return 2;
  }
  return 1;
}

// Chosen at compile time; each form enables only its own tests in FromUnits, because the same byte
// ranges mean different things in different kinds.
enum BackForm { kBackPlain, kBackEucKr, kBackEucJp, kBackEucTw };

template <BackForm kForm>
int FromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out, int capacity,
              int* out_len) {
  int n = 0;
  int rc = kConvOk;
  // Reads whole units only; a single byte left at the end is ignored.
  for (const uint8_t* u = units; end - u >= 2; u += 2) {
    uint8_t b[4];
    int count;
    const uint8_t u0 = u[0], u1 = u[1];
    // A joined syllable gets back one space and its lead: {0x50, 0xA2} gives 0x20 0xB0 0xA2. A
    // non-zero flag turns this off, since the alternative conversion makes no joined units.
    if (kForm == kBackEucKr && flag == 0 && u0 >= 0x50 && u0 <= 0x69 && u1 >= 0x41 && u1 <= 0xFE) {
      b[0] = 0x20;
      b[1] = static_cast<uint8_t>(u0 + 0x60);
      b[2] = u1;
      count = 3;
    } else if (kForm == kBackEucJp && u0 >= 0x41 && u0 <= 0x9E && u1 >= 0xA1 && u1 <= 0xFE) {
      b[0] = 0x8F;
      b[1] = static_cast<uint8_t>(u0 + 0x60);
      b[2] = u1;
      count = 3;
    } else if (kForm == kBackEucTw && u0 >= 0x41 && u0 <= 0x9E && u1 >= 0xA1 && u1 <= 0xFE) {
      // The three tests for this kind cannot overlap: they separate on which of the two bytes lies
      // in 0x41-0x9E rather than in 0xA1-0xFE.
      b[0] = 0x8E;
      b[1] = 0xA2;
      b[2] = static_cast<uint8_t>(u0 + 0x60);
      b[3] = u1;
      count = 4;
    } else if (kForm == kBackEucTw && u0 >= 0xA1 && u0 <= 0xFE && u1 >= 0x41 && u1 <= 0x9E) {
      b[0] = 0x8E;
      b[1] = 0xAC;
      b[2] = u0;
      b[3] = static_cast<uint8_t>(u1 + 0x60);
      count = 4;
    } else if (kForm == kBackEucTw && u0 >= 0x41 && u0 <= 0x9E && u1 >= 0x41 && u1 <= 0x9E) {
      b[0] = 0x8E;
      b[1] = 0xAD;
      b[2] = static_cast<uint8_t>(u0 + 0x60);
      b[3] = static_cast<uint8_t>(u1 + 0x60);
      count = 4;
    } else {
      count = PlainBytes(u, b);
    }
    // out_len then covers the units before this one, so the output ends on a whole character.
    if (!Emit(out, capacity, &n, b, count)) {
      rc = kConvFull;
      break;
    }
  }
  *out_len = n;
  return rc;
}

// Unit values: the code of the first table entry equal to the unit.
inline bool SameUnit(const uint8_t* entry, const uint8_t* unit) {
  // Class bytes match one another whatever their value, so a letter folded to class 3 still finds
  // an entry of class 1 or 2. A second byte of 0x20 or more must match exactly.
  if (entry[0] != unit[0]) return false;
  return unit[1] < 0x20 ? entry[1] < 0x20 : entry[1] == unit[1];
}

int SearchTable(const uint8_t (*table)[2], int count, int first_code, const uint8_t* unit) {
  // The lowest code wins when several entries match, as when two letters differ only in class. The
  // codes searched start at 0x20 or higher, which leaves 0 free to mean no match.
  for (int i = 0; i < count; ++i) {
    if (SameUnit(table[i], unit)) return first_code + i;
  }
  return 0;
}

inline bool IsUnit(const uint8_t* unit, uint8_t b0, uint8_t b1) {
  return unit[0] == b0 && unit[1] == b1;
}

// Kind 3 Hangul forms.
inline bool EucKrNormal(const uint8_t* u) { return u[0] >= 0xB0 && u[0] <= 0xC9 && u[1] >= 0x41 && u[1] <= 0xFE; }
// The normal lead range less 0x60: 0xB0 becomes 0x50 and 0xC9 becomes 0x69. The two forms are
// therefore disjoint.
inline bool EucKrJoined(const uint8_t* u) { return u[0] >= 0x50 && u[0] <= 0x69 && u[1] >= 0x41 && u[1] <= 0xFE; }
bool EucKrNormalFn(const uint8_t* u) { return EucKrNormal(u); }
bool EucKrJoinedFn(const uint8_t* u) { return EucKrJoined(u); }
void EucKrOther(const uint8_t* u, uint8_t* other) {
  // Anything that is not a normal syllable is shifted up, so callers must pass a syllable in one
  // of the two forms.
  other[0] = static_cast<uint8_t>(EucKrNormal(u) ? u[0] - 0x60 : u[0] + 0x60);
  other[1] = u[1];
}
const HangulForms kEucKrForms = {2, EucKrNormalFn, EucKrJoinedFn, EucKrOther};

}  // namespace

// The last parameter only fits the shared function type; these encodings have no shift state, so
// it is ignored.
#define VKT_DBCS_CONVERTER(name, K)                                                          \
  int name(const uint8_t* src, const uint8_t* end, ContinuationText* cont, uint8_t ctrl_blank, \
           uint8_t* out, int* out_len, PositionMap* map, uint8_t*) {                         \
    return ToUnits<K>(src, end, cont, ctrl_blank, out, out_len, map);                        \
  }

VKT_DBCS_CONVERTER(vktSjisToUnits, SjisKind)
VKT_DBCS_CONVERTER(vktBig5ToUnits, Big5Kind)
VKT_DBCS_CONVERTER(vktEucKrToUnits, EucKrKind<true>)
VKT_DBCS_CONVERTER(vktGbToUnits1381, Gb1381Kind)
VKT_DBCS_CONVERTER(vktGbToUnitsGbk, GbkKind)
VKT_DBCS_CONVERTER(vktEucJpToUnits, EucJpKind)
VKT_DBCS_CONVERTER(vktEucTwToUnits, EucTwKind)
#undef VKT_DBCS_CONVERTER

int vktEucKrToUnitsAlt(const uint8_t* src, const uint8_t* end, ContinuationText* cont,
                       uint8_t ctrl_blank, uint8_t* out, int* out_len, PositionMap*, uint8_t*) {
  // The map is withheld, so its entries stay unfilled. Without joining, every blank keeps its own
  // unit and syllables keep their normal lead.
  return ToUnits<EucKrKind<false>>(src, end, cont, ctrl_blank, out, out_len, nullptr);
}

// Only 1 asks for the lead test; any other value of which gets the trail test. The answer concerns
// one byte and does not show that a pair is complete.
int vktGbByteTest1381(int which, const uint8_t* byte) {
  return (which == 1 ? Gb1381Kind::Lead(*byte) : Gb1381Kind::Trail(*byte)) ? 1 : 0;
}

int vktGbkByteTest(int which, const uint8_t* byte) {
  return (which == 1 ? GbkKind::Lead(*byte) : GbkKind::Trail(*byte)) ? 1 : 0;
}

#define VKT_DBCS_CHAR_CLASS(name, K)                                                         \
  char name(const uint8_t* p, const uint8_t** next, const uint8_t* end, ContinuationText* cont, \
            uint8_t ctrl_blank, uint8_t*) {                                                  \
    return CharClass<K>(p, next, end, cont, ctrl_blank);                                     \
  }

VKT_DBCS_CHAR_CLASS(vktSjisCharClass, SjisKind)
VKT_DBCS_CHAR_CLASS(vktBig5CharClass, Big5Kind)
VKT_DBCS_CHAR_CLASS(vktEucKrCharClass, EucKrKind<true>)
VKT_DBCS_CHAR_CLASS(vktGbCharClass1381, Gb1381Kind)
VKT_DBCS_CHAR_CLASS(vktGbCharClassGbk, GbkKind)
VKT_DBCS_CHAR_CLASS(vktEucJpCharClass, EucJpKind)
VKT_DBCS_CHAR_CLASS(vktEucTwCharClass, EucTwKind)
#undef VKT_DBCS_CHAR_CLASS

int vktDbcsFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                     int capacity, int* out_len, uint8_t*) {
  // The flag has no effect in this form; only the kBackEucKr form reads it.
  return FromUnits<kBackPlain>(units, end, flag, out, capacity, out_len);
}

int vktEucKrFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                      int capacity, int* out_len, uint8_t*) {
  return FromUnits<kBackEucKr>(units, end, flag, out, capacity, out_len);
}

int vktEucJpFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                      int capacity, int* out_len, uint8_t*) {
  return FromUnits<kBackEucJp>(units, end, flag, out, capacity, out_len);
}

int vktEucTwFromUnits(const uint8_t* units, const uint8_t* end, uint8_t flag, uint8_t* out,
                      int capacity, int* out_len, uint8_t*) {
  return FromUnits<kBackEucTw>(units, end, flag, out, capacity, out_len);
}

// Compares both bytes exactly, which works because Step keeps this character's source bytes as its
// unit.
int vktSjisIsSentenceEnd(const uint8_t* unit, int) { return IsUnit(unit, 0x81, 0x42) ? 1 : 0; }
int vktBig5IsSentenceEnd(const uint8_t* unit, int) { return IsUnit(unit, 0xA1, 0x43) ? 1 : 0; }
int vktGbIsSentenceEnd(const uint8_t* unit, int) { return IsUnit(unit, 0xA1, 0xA3) ? 1 : 0; }
int vktEucTwIsSentenceEnd(const uint8_t* unit, int) { return IsUnit(unit, 0xA1, 0xA4) ? 1 : 0; }

int vktSjisUnitValue(const uint8_t* unit) {
  // ASCII is searched first, so the kana table is consulted only for units without an ASCII match;
  // its 64 rows cover 0xA0-0xDF.
  int c = SearchTable(kSjisAscii, 96, 0x20, unit);
  return c != 0 ? c : SearchTable(kSjisKana, 64, 0xA0, unit);
}
int vktBig5UnitValue(const uint8_t* unit) { return SearchTable(kBig5Ascii, 96, 0x20, unit); }
int vktEucKrUnitValue(const uint8_t* unit) { return SearchTable(kEucKrAscii, 96, 0x20, unit); }
int vktGbUnitValue(const uint8_t* unit) { return SearchTable(kGbAscii, 96, 0x20, unit); }
int vktEucJpUnitValue(const uint8_t* unit) { return SearchTable(kEucJpAscii, 96, 0x20, unit); }
int vktEucTwUnitValue(const uint8_t* unit) { return SearchTable(kEucTwAscii, 96, 0x20, unit); }

void vktEucKrSkipToBlank(const uint8_t* units, int* offset, int end) {
  vktSkipToBlankOf(kEucKrForms, units, offset, end);
}

int vktEucKrHangulVariants(const uint8_t* units, int byte_len, int precision,
                           uint8_t** variants, ApiStatus* st) {
  return vktBuildHangulVariants(kEucKrForms, units, byte_len, precision, variants, st);
}

char vktEucKrHangulRun(const uint8_t* word_start, const uint8_t* unit) {
  return vktHangulRunOf(kEucKrForms, word_start, unit);
}
