// English suffix stemmer: a suffix list, a table of rule rows and the walk
// that applies them (see stemmer.h for the marks).
//
// For every suffix the first n letters end with, every rule row that has an
// entry in the suffix's column is tried: the row's ending must stand before
// the suffix, the row's test must hold for the stem left in front of the
// ending, and the stem must keep at least three letters. The stem then gets
// the row's mark. A stem marked 'O' is itself stripped again:
// ORGANIZATIONS -> ORGANIZATION ('O') -> ORGANIZAT, ORGANIZ.
#include "engine/text/stemmer.h"

#include <cstring>

#include "engine/base/status.h"

namespace {

// Shortest stem the rules may leave.
constexpr int kMinStem = 3;

// errcode of a word or candidate the stemmer cannot take.
constexpr int kErrStemInput = 1308;

struct Suffix {
  const char* text;
  int column;  // 1..8
};

// Tried in this order.
constexpr Suffix kSuffixes[] = {
    {"S", 1},   {"ED", 2},  {"ING", 3}, {"ER", 4},   {"OR", 4},    {"ERS", 4},
    {"ORS", 4}, {"ION", 5}, {"IVE", 6}, {"ABLE", 7}, {"ABLED", 7}, {"MENT", 8},
};

enum class StemTest {
  kNone,
  kNotSibilant,
  kSibilant,
  kConsonant,
  kVowel,
  kEndsC,
  kConsonantVowelConsonant,
  kEndsT,
  kEndsTOrSs,
};

// One cell of a rule row: the ending stripped in front of the suffix ("" for
// none; '!' matches any letter) and the mark. A null ending means the row
// does not apply to the column.
struct RuleCell {
  const char* ending;
  uint8_t mark;
};

struct RuleRow {
  StemTest test;
  RuleCell column[8];
};

constexpr uint8_t Y = kVktStemFinal;
constexpr uint8_t O = kVktStemAgain;
constexpr RuleCell kNo = {nullptr, 0};

// Tried in this order for a matching suffix.
constexpr RuleRow kRules[] = {
    {StemTest::kNotSibilant, {{"", O}, {"", Y}, {"", Y}, {"", O}, kNo, kNo, kNo, kNo}},
    {StemTest::kSibilant, {{"E", Y}, {"", Y}, {"", Y}, {"", Y}, kNo, kNo, kNo, kNo}},
    {StemTest::kNone, {{"VE", Y}, kNo, kNo, kNo, kNo, kNo, kNo, kNo}},
    {StemTest::kConsonant, {{"IE", Y}, {"I", Y}, {"Y", Y}, {"Y", Y}, kNo, kNo, kNo, kNo}},
    {StemTest::kConsonant, {{"E", Y}, {"", Y}, {"", Y}, {"", Y}, kNo, kNo, kNo, kNo}},
    {StemTest::kVowel, {{"E", Y}, {"", Y}, {"E", Y}, {"", Y}, kNo, kNo, kNo, kNo}},
    {StemTest::kEndsC, {{"", Y}, {"K", Y}, {"K", Y}, {"K", Y}, kNo, kNo, kNo, kNo}},
    {StemTest::kConsonantVowelConsonant,
     {{"", Y}, {"!", Y}, {"!", Y}, {"!", Y}, kNo, kNo, kNo, kNo}},
    {StemTest::kEndsT, {kNo, kNo, kNo, kNo, {"", Y}, {"", Y}, kNo, kNo}},
    {StemTest::kEndsTOrSs, {kNo, kNo, kNo, kNo, {"", Y}, {"", Y}, kNo, kNo}},
    {StemTest::kNone, {kNo, kNo, kNo, kNo, {"AT", Y}, {"AT", Y}, {"", O}, {"", O}}},
};

bool IsVowel(uint8_t c) {
  return c == 'A' || c == 'E' || c == 'I' || c == 'O' || c == 'U';
}

// True when the first n letters end with text ('!' matching any letter) and
// keep at least one letter in front of it.
bool EndsWith(const uint8_t* letters, int n, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  if (len >= n) return false;
  const uint8_t* tail = letters + n - len;
  for (int k = 0; k < len; ++k) {
    if (text[k] != '!' && tail[k] != static_cast<uint8_t>(text[k])) return false;
  }
  return true;
}

// Exact ending test of a stem (no '!', the whole stem may be the text).
bool StemEndsWith(const uint8_t* stem, int i, const char* text) {
  int len = static_cast<int>(std::strlen(text));
  return len <= i && std::memcmp(stem + i - len, text, len) == 0;
}

bool IsSibilant(const uint8_t* stem, int i) {
  if (StemEndsWith(stem, i, "SH") || StemEndsWith(stem, i, "CH") || StemEndsWith(stem, i, "S") ||
      StemEndsWith(stem, i, "X") || StemEndsWith(stem, i, "Z")) {
    return true;
  }
  return i >= 2 && stem[i - 1] == 'O' && !IsVowel(stem[i - 2]);
}

// The row's test on the stem of i letters; column is the suffix's column
// (the doubled-consonant condition belongs to columns 2, 3 and 4).
bool TestHolds(StemTest test, const uint8_t* letters, int i, int column) {
  switch (test) {
    case StemTest::kNone:
      return true;
    case StemTest::kNotSibilant:
      return !IsSibilant(letters, i);
    case StemTest::kSibilant:
      return IsSibilant(letters, i);
    case StemTest::kConsonant:
      return i >= 1 && !IsVowel(letters[i - 1]);
    case StemTest::kVowel:
      return i >= 1 && IsVowel(letters[i - 1]);
    case StemTest::kEndsC:
      return StemEndsWith(letters, i, "C");
    case StemTest::kEndsT:
      return StemEndsWith(letters, i, "T");
    case StemTest::kEndsTOrSs:
      return StemEndsWith(letters, i, "T") || StemEndsWith(letters, i, "SS");
    case StemTest::kConsonantVowelConsonant: {
      if (i < 3) return false;
      if (IsVowel(letters[i - 1]) || !IsVowel(letters[i - 2]) || IsVowel(letters[i - 3])) {
        return false;
      }
      // The ending '!' stood for a doubled consonant: letters[i] exists
      // because a suffix follows the stem.
      if (column >= 2 && column <= 4) return letters[i - 1] == letters[i];
      return true;
    }
  }
  return false;
}

// The target's mark at length i, 0 beyond the target's length.
bool TargetHasStem(const uint8_t* target_marks, int target_count, int i) {
  return target_marks != nullptr && i >= 1 && i <= target_count && target_marks[i - 1] != 0;
}

bool SharesStem(const uint8_t* letters, const uint8_t* target_letters,
                const uint8_t* target_marks, int target_count, int i) {
  return target_letters != nullptr && TargetHasStem(target_marks, target_count, i) &&
         std::memcmp(letters, target_letters, i) == 0;
}

// Takes one letter per unit: byte 0 of a 2-byte unit, byte 1 of a 3-byte
// unit; with letter_form byte 1 with bit 7 cleared and bit 6 set when it is
// 0x40 or more.
int TakeLetters(const uint8_t* units, int byte_length, int unit_width, int letter_form,
                uint8_t* letters) {
  int count = byte_length / unit_width;
  for (int k = 0; k < count; ++k) {
    const uint8_t* u = units + k * unit_width;
    if (letter_form) {
      uint8_t b = u[1];
      letters[k] = b >= 0x40 ? static_cast<uint8_t>((b & 0x7F) | 0x40) : b;
    } else {
      letters[k] = unit_width == 2 ? u[0] : u[1];
    }
  }
  return count;
}

}  // namespace

int vktStemSuffixes(const uint8_t* letters, int count, uint8_t* marks,
                    const uint8_t* target_letters, const uint8_t* target_marks,
                    int target_count, ApiStatus* /*st*/) {
  if (count <= 0) return 0;
  std::memset(marks, 0, count);
  marks[count - 1] = kVktStemFinal;
  if (SharesStem(letters, target_letters, target_marks, target_count, count)) return 1;

  int n = count;
  while (n > 0) {
    for (const Suffix& suffix : kSuffixes) {
      if (!EndsWith(letters, n, suffix.text)) continue;
      int before = n - static_cast<int>(std::strlen(suffix.text));
      for (const RuleRow& row : kRules) {
        const RuleCell& cell = row.column[suffix.column - 1];
        if (cell.ending == nullptr || !EndsWith(letters, before, cell.ending)) continue;
        int i = before - static_cast<int>(std::strlen(cell.ending));
        if (i < kMinStem || !TestHolds(row.test, letters, i, suffix.column)) continue;
        if (marks[i - 1] != kVktStemAgain) marks[i - 1] = cell.mark;
        if (SharesStem(letters, target_letters, target_marks, target_count, i)) return 1;
      }
    }
    int next = 0;
    for (int len = n - 1; len >= 1; --len) {
      if (marks[len - 1] == kVktStemAgain) {
        next = len;
        break;
      }
    }
    n = next;
  }
  return 0;
}

int vktStemMatch(StemWord* word, int unit_width, int* stem_length,
                 const uint8_t* candidate, int candidate_length, int letter_form,
                 ApiStatus* st) {
  if (word == nullptr || (unit_width != 2 && unit_width != 3)) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kErrStemInput);
    return 0;
  }
  if (candidate == nullptr) {
    if (word->units == nullptr || word->byte_length < unit_width ||
        word->byte_length > kVktStemMaxBytes) {
      word->letter_count = 0;
      vktSetStatus(st, VKT_RC_UNEXPECTED, kErrStemInput);
      return 0;
    }
    word->letter_count = TakeLetters(word->units, word->byte_length, unit_width, 0, word->letters);
    vktStemSuffixes(word->letters, word->letter_count, word->marks, nullptr, nullptr, 0, st);
    int first = 0;
    while (word->marks[first] == 0) ++first;  // the full length is always marked
    if (stem_length != nullptr) *stem_length = unit_width * (first + 1);
    return 0;
  }
  if (word->letter_count < 1 || word->letter_count > kVktStemMaxLetters || candidate_length < 0 ||
      candidate_length > kVktStemMaxBytes) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kErrStemInput);
    return 0;
  }
  uint8_t letters[kVktStemMaxLetters];
  uint8_t marks[kVktStemMaxLetters];
  int count = TakeLetters(candidate, candidate_length, unit_width, letter_form, letters);
  return vktStemSuffixes(letters, count, marks, word->letters, word->marks, word->letter_count,
                         st);
}
