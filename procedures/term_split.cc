/*
 * Cuts a search term at each JOIN into views of the caller's text, so the parts are valid only as
 * long as that text; a refused term leaves a count of 0.
 */
#include "procedures/term_split.h"

namespace {
constexpr std::string_view kJoin = "JOIN";
}  // namespace

SplitResult splitSearchTerm(std::string_view term, TermParts* parts, int32_t* error_offset) {
  parts->count = 0;
  size_t start = 0;
  for (;;) {
    size_t at = term.find(kJoin, start);
    size_t end = at == std::string_view::npos ? term.size() : at;
    // With nine JOINs the tenth part is the rest and the loop ends. With a tenth JOIN, start lies
    // just behind it, so start - 4 is its offset.
    if (parts->count == kMaxParts) {
      // A tenth JOIN: the term has more than ten parts.
      *error_offset = static_cast<int32_t>(start - kJoin.size());
      parts->count = 0;
      return SplitResult::kTooManyParts;
    }
    parts->part[parts->count++] = term.substr(start, end - start);
    if (at == std::string_view::npos) break;
    start = at + kJoin.size();
  }
  for (int i = 0; i < parts->count; ++i) {
    if (parts->part[i].size() >= kPartSize) {
      *error_offset = kSplitTooLongOffset;
      parts->count = 0;
      return SplitResult::kPartTooLong;
    }
  }
  return SplitResult::kOk;
}

int32_t firstJoin(std::string_view term) {
  size_t at = term.find(kJoin);
  return at == std::string_view::npos ? -1 : static_cast<int32_t>(at);
}
