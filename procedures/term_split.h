// The split of a search term into its parts at the word JOIN: a plain,
// case-sensitive substring search for the four characters "JOIN", which
// also splits inside a longer word (JOINT) or inside quotes. The text
// around each JOIN stays as it is, blanks included, so "a JOIN b" gives
// "a " and " b".
//
// Limits, tested before any part is copied: at most ten parts (nine
// JOINs), and each part shorter than 3000 bytes (its NUL included in the
// 3000 of a part's slot).
#ifndef KQ5_PROCEDURES_TERM_SPLIT_H_
#define KQ5_PROCEDURES_TERM_SPLIT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr int kMaxParts = 10;
inline constexpr size_t kPartSize = 3000;

// The parts of a term, as views into it.
struct TermParts {
  int count;
  std::string_view part[kMaxParts];
};

enum class SplitResult {
  kOk,
  kTooManyParts,  // *error_offset: the byte offset of the tenth JOIN
  kPartTooLong,   // a part of 3000 bytes or more
};

// The reasons the limits give (as the parser's results): a tenth JOIN is
// a syntax error, a part that does not fit its slot is over the limit.
inline constexpr int32_t kSplitTooManyCode = 105;
inline constexpr int32_t kSplitTooLongCode = 104;
inline constexpr int32_t kSplitTooLongOffset = 3000;

SplitResult splitSearchTerm(std::string_view term, TermParts* parts, int32_t* error_offset);

// The byte offset of the first JOIN of a term, or -1.
int32_t firstJoin(std::string_view term);

#endif  // KQ5_PROCEDURES_TERM_SPLIT_H_
