// The 24-byte pattern record: one key occurrence waiting in the pattern
// buffer of a creation session. Records live only in memory (host order)
// and are kept in the order added; the flush sorts pointers to them.
//
// Head of a key (kinds 'F', 'V', 'D' and the marker kind):
//
//   offset size content
//   0      1    kind: 'F' fixed key (an n-gram or Hangul mark of exactly the
//               session's key byte count), 'V' head of a variable key (a
//               word, a stop word, a numeric item key), 'D' field-number
//               key, or the session's marker kind for markers
//   1      6    key bytes, zero where the key is shorter (markers: none)
//   7      1    count-or-code: 'V' the records the key occupies (head and
//               continuations); 'F' and 'D' ')' (41); markers the code
//               (0 sentence end, 1..32 a caller's delimiter, 38 '&' the
//               document end)
//   8      4    document number
//   12     4    position (for '&' the positions the document used)
//   16     1    posting flag: 1 normal, 2 stop-word key without postings
//   17     7    not used
//
// Continuation of a 'V' key:
//
//   0      1    'C'
//   1      1    length, 1..22
//   2      22   key bytes
//
// A 'V' key of n stored bytes takes 1 + ceil((n - 6) / 22) records when n
// exceeds 6, else one; its first 6 bytes are in the head.
#ifndef VKT_ENGINE_INDEX_PATTERN_H_
#define VKT_ENGINE_INDEX_PATTERN_H_

#include <cstddef>
#include <cstdint>

struct VktPattern {
  unsigned char kind;
  unsigned char key[6];
  unsigned char code;
  int32_t docno;
  int32_t pos;
  unsigned char flag;
  unsigned char spare[7];
};
static_assert(sizeof(VktPattern) == 24, "a pattern record is 24 bytes");
static_assert(offsetof(VktPattern, code) == 7 && offsetof(VktPattern, docno) == 8 &&
                  offsetof(VktPattern, pos) == 12 && offsetof(VktPattern, flag) == 16,
              "pattern record layout");

inline constexpr int kVktPatternSize = 24;
inline constexpr int kVktContBytes = 22;

// Pattern codes given to vktPattAdd (and the code byte of the record).
inline constexpr unsigned char kVktCodeKey = ')';       // 41: a key
inline constexpr unsigned char kVktCodeNumber = '*';    // 42: field-number or item key
inline constexpr unsigned char kVktCodeStopWord = '+';  // 43: a stop-word key
inline constexpr unsigned char kVktCodeDocEnd = '&';    // 38: document end
inline constexpr unsigned char kVktCodeSentence = 0;    // sentence end
inline constexpr unsigned char kVktMaxDelimiter = 32;   // 1..32 caller delimiters

inline constexpr unsigned char kVktKindFixed = 'F';
inline constexpr unsigned char kVktKindVar = 'V';
inline constexpr unsigned char kVktKindField = 'D';
inline constexpr unsigned char kVktKindCont = 'C';

inline constexpr unsigned char kVktPostNormal = 1;
inline constexpr unsigned char kVktPostStopWord = 2;

// The raw bytes of a record (continuation records are read this way).
inline unsigned char* vktPatternBytes(VktPattern* p) { return reinterpret_cast<unsigned char*>(p); }
inline const unsigned char* vktPatternBytes(const VktPattern* p) {
  return reinterpret_cast<const unsigned char*>(p);
}

// Length in bytes of the key of a 'V' head whose continuation records follow
// it in the buffer: 6 for a single record, else 6 + 22 per full
// continuation + the length byte of the last one.
int vktLongKeyLength(const VktPattern* head);

#endif  // VKT_ENGINE_INDEX_PATTERN_H_
