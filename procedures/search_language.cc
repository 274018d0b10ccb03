#include "procedures/search_language.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "procedures/parser_state.h"
#include "procedures/search_scanner.h"
#include "procedures/search_translate.h"

// Which failure is reported: the first one recorded keeps its code and
// position (setParseError). Only the grammar's error rule overrides a
// scanner failure, with 105, because the tokens read before that failure
// did not form a complete search; when they did, the scanner's code stands
// (a term whose last token ends past position 2001 is 104, not 0).
//
// A translation step that would make the query longer than 1999 bytes fails
// with 106, so a single word of more than 1993 bytes (its quotes and the
// four masking characters come with it) cannot be translated.

namespace {

constexpr int kTermMaxChars = kTermBufferChars - 1;

void resetForCall(ParserState* s, const RankInfo* rank) {
  s->error_code = 0;
  s->position = 0;
  s->error_position = 0;
  s->token_count = 0;
  s->token_text = nullptr;
  s->token_length = 0;
  s->list_item = 0;
  s->first_token = 1;
  s->scan_state = '0';
  s->query_length = 0;
  s->query[0] = '\0';
  s->attribute_mode = 0;
  s->range_count = 0;
  std::memset(&s->ranges, 0, sizeof s->ranges);
  s->first_mask = '%';
  s->second_mask = '_';
  s->first_mask_found = 'N';
  s->second_mask_found = 'N';
  s->word_count = 0;
  s->rank_allowed = rank != nullptr ? 1 : 0;
  s->weight_text[0] = '\0';
  s->precision_text[0] = '%';
  s->precision_text[1] = '\0';
  s->case_mark = 0;
  s->weight_used = 0;
}

// One character per byte, by value: no multibyte conversion, which would
// refuse bytes of 0x80 and above in the C locale. Keywords are matched on a
// copy in which only a-z are upper-cased. An unclosed word or list reads on
// past the terminator up to the position limit, so that stretch is cleared
// and never shows characters of an earlier, longer term.
void widenTerm(ParserState* s, const char* term) {
  const std::size_t length = std::min(std::strlen(term), static_cast<std::size_t>(kTermMaxChars));
  for (std::size_t i = 0; i < length; ++i) {
    const wchar_t c = static_cast<unsigned char>(term[i]);
    s->text[i] = c;
    s->upper_text[i] = c >= L'a' && c <= L'z' ? c - (L'a' - L'A') : c;
  }
  const std::size_t cleared_end =
      std::max(length + 1, std::min(static_cast<std::size_t>(kScanPositionLimit + 2),
                                    static_cast<std::size_t>(kTermBufferChars)));
  std::fill(s->text + length, s->text + cleared_end, L'\0');
  std::fill(s->upper_text + length, s->upper_text + cleared_end, L'\0');
}

void freeTokenBuffers(ParserState* s) {
  for (int i = 0; i < s->token_count; ++i) {
    std::free(s->token_buffers[i]);
    s->token_buffers[i] = nullptr;
  }
  s->token_count = 0;
  s->token_text = nullptr;
}

}  // namespace

int parseSearchCondition(const char* term, char* query, int32_t* word_count,
                         int32_t* error_position, int32_t* range_count, AttributeRanges* ranges,
                         const RankInfo* rank, int32_t* weighting) {
  ParserState* s = acquireParserState();
  if (s == nullptr) return kParseNoRoom;
  resetForCall(s, rank);
  widenTerm(s, term != nullptr ? term : "");

  // The generated parser's own result adds nothing to the recorded code,
  // except that an abandoned parse must never count as a translation.
  if (parseSearchGrammar(s) != 0 && s->error_code == 0) setParseError(s, kParseSyntax);

  *error_position = s->error_position != 0 ? s->error_position : s->position;
  freeTokenBuffers(s);
  if (s->error_code == 0) {
    *word_count = s->word_count;
    std::memcpy(query, s->query, s->query_length + 1);
    std::memcpy(ranges, &s->ranges, sizeof *ranges);
    *range_count = s->range_count;
    *weighting = s->weight_used;
  } else {
    query[0] = '\0';
    *range_count = 0;
  }
  return s->error_code;
}
