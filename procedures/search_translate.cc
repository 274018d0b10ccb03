/*
 * Writes the engine's query text and the attribute ranges while the grammar recognizes a term.
 * Text goes to the query, or to the relation once attribute_mode is set. For a word, appendWord
 * comes first, then the option setters, then appendSuffixes, which writes the collected options.
 * For an attribute condition, range_count is the slot being filled: setAttributeNumber checks it,
 * the bound setters use it and countCondition moves on. Both texts have fixed limits that are
 * checked before anything is copied.
 */
#include "procedures/search_translate.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "procedures/search_scanner.h"

namespace {

constexpr long kMaxAttributeNumber = 32767;
constexpr long kMaxFuzzyLevel = 64000;
constexpr long kMaxWeight = 1000;
// Counts every character, signs and leading zeros included: 000000010 has nine and is refused
// although its value is 10.
constexpr std::size_t kOptionNumberMaxChars = 8;

bool appendRelation(ParserState* s, const char* text) {
  char* relation = s->ranges.relation;
  const std::size_t used = std::strlen(relation);
  const std::size_t add = std::strlen(text);
  // The >= keeps one byte for the NUL. The end is found with strlen, so the relation must be a
  // terminated string before the first append.
  if (used + add >= static_cast<std::size_t>(kRelationBytes)) {
    setParseError(s, kParseNoRoom);
    return false;
  }
  std::memcpy(relation + used, text, add + 1);
  return true;
}

// WEIGHT and FUZZY numbers: their leading integer in 0..limit and their
// text short enough for the option text ("$" or "%" before it).
bool optionNumberFits(ParserState* s, const char* number, long limit) {
  long value = 0;
  if (!readLeadingInteger(number, limit, &value) || std::strlen(number) > kOptionNumberMaxChars) {
    setParseError(s, kParseSyntax);
    return false;
  }
  return true;
}

void setOptionText(char* field, char lead, const char* number) {
  field[0] = lead;
  std::strcpy(field + 1, number);  // fits: at most 8 characters checked
}

// The decimal exponent of the leading significant digit of a decimal text
// (digits, optional point and fraction, optional exponent) from begin to
// end; it tells a value too large for a double from one too small.
long decimalMagnitude(const char* begin, const char* end) {
  const char* p = begin;
  long integer_digits = 0;
  long leading_fraction_zeros = 0;
  bool seen_nonzero = false;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    if (*p != '0') seen_nonzero = true;
    if (seen_nonzero) ++integer_digits;
  }
  if (p < end && *p == '.') {
    for (++p; p < end && *p >= '0' && *p <= '9'; ++p) {
      if (!seen_nonzero && *p == '0') ++leading_fraction_zeros;
      if (*p != '0') seen_nonzero = true;
    }
  }
  long magnitude = integer_digits > 0 ? integer_digits - 1 : -leading_fraction_zeros - 1;
  if (p < end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negative = p < end && *p == '-';
    if (p < end && (*p == '+' || *p == '-')) ++p;
    long exponent = 0;
    // Reading stops once the exponent has reached a million, so it stays below ten million and
    // cannot overflow a long, however many digits follow.
    for (; p < end && *p >= '0' && *p <= '9' && exponent < 1000000; ++p) {
      exponent = exponent * 10 + (*p - '0');
    }
    magnitude += negative ? -exponent : exponent;
  }
  return magnitude;
}

}  // namespace

bool appendQuery(ParserState* state, const char* text) {
  const std::size_t add = std::strlen(text);
  if (state->query_length + add > static_cast<std::size_t>(kQueryMaxLength)) {
    setParseError(state, kParseNoRoom);
    return false;
  }
  std::memcpy(state->query + state->query_length, text, add);
  state->query_length = static_cast<uint16_t>(state->query_length + add);
  state->query[state->query_length] = '\0';
  return true;
}

// Brackets in attribute mode succeed without writing, so the parse goes on as usual.
bool appendBracket(ParserState* state, const char* text) {
  return state->attribute_mode ? true : appendQuery(state, text);
}

bool appendBoolean(ParserState* state, const char* query_text, const char* relation_text) {
  return state->attribute_mode ? appendRelation(state, relation_text)
                               : appendQuery(state, query_text);
}

bool appendRankOperator(ParserState* state, const char* text) {
  if (state->attribute_mode) {
    setParseError(state, kParseSyntax);
    return false;
  }
  return appendQuery(state, text);
}

// Clears what the previous word left behind, so a setter called before this one would lose its
// effect. The masking characters are left as they are; appendSuffixes resets them.
bool appendWord(ParserState* state, const char* word) {
  state->precision_text[1] = '\0';
  state->case_mark = 0;
  state->weight_text[0] = '\0';
  return appendQuery(state, "\"") && appendQuery(state, word) && appendQuery(state, "\"");
}

bool appendSuffixes(ParserState* state, const char* sections) {
  bool ok = true;
  // Index 1 is tested because index 0 holds the lead character; appendWord empties the text from
  // index 1 on.
  if (state->precision_text[1] != '\0') ok = appendQuery(state, state->precision_text);
  if (sections != nullptr) {
    for (const char* item = firstListItem(sections); ok && item != nullptr;
         item = nextListItem(sections, item)) {
      ok = appendQuery(state, "@F") && appendQuery(state, item);
    }
  }
  if (ok && state->case_mark != 0) ok = appendQuery(state, "#C");
  // The mask group is written for every word, even with the defaults. A stemmed word in section
  // abs with weight 5 ends in %STEM@Fabs<%_>$5.
  const char masks[] = {'<', state->first_mask, state->second_mask, '>', '\0'};
  ok = ok && appendQuery(state, masks);
  if (ok && state->weight_text[0] != '\0') ok = appendQuery(state, state->weight_text);
  // Done on failure too, so that a MASK holds for one word only.
  state->first_mask = '%';
  state->second_mask = '_';
  return ok;
}

void setStemmed(ParserState* state) { setOptionText(state->precision_text, '%', "STEM"); }

void setPrecise(ParserState* state) { state->case_mark = 'C'; }

bool setFuzzyLevel(ParserState* state, const char* number) {
  if (!optionNumberFits(state, number, kMaxFuzzyLevel)) return false;
  setOptionText(state->precision_text, '%', number);
  return true;
}

bool setWeight(ParserState* state, const char* number) {
  if (!optionNumberFits(state, number, kMaxWeight)) return false;
  setOptionText(state->weight_text, '$', number);
  // Stays set for the rest of the term as far as these actions go; appendWord clears only the
  // weight's text.
  state->weight_used = 1;
  return true;
}

bool setMasking(ParserState* state, const char* list) {
  const char* first = firstListItem(list);
  const char* second = nextListItem(list, first);
  // An empty item has length 0 and is refused as well. With a single item only the first masking
  // character changes.
  if (std::strlen(first) != 1 || (second != nullptr && std::strlen(second) != 1)) {
    setParseError(state, kParseMaskItem);
    return false;
  }
  state->first_mask = first[0];
  if (second != nullptr) state->second_mask = second[0];
  return true;
}

bool setAttributeNumber(ParserState* state, const char* number) {
  long value = 0;
  // The only bounds check on the slot, so it must come before the bound and kind setters, which
  // index the arrays unchecked.
  if (state->range_count >= kMaxAttributeRanges) {
    setParseError(state, kParseNoRoom);
    return false;
  }
  if (!readLeadingInteger(number, kMaxAttributeNumber, &value)) {
    setParseError(state, kParseSyntax);
    return false;
  }
  state->ranges.attr_number[state->range_count] = static_cast<int32_t>(value);
  return true;
}

void setLowerBound(ParserState* state, double value) {
  state->ranges.min_value[state->range_count] = value;
}

void setUpperBound(ParserState* state, double value) {
  state->ranges.max_value[state->range_count] = value;
}

void setLowerKind(ParserState* state, char kind) {
  state->ranges.min_kind[state->range_count] = kind;
}

void setUpperKind(ParserState* state, char kind) {
  state->ranges.max_kind[state->range_count] = kind;
}

bool appendConditionNumber(ParserState* state) {
  char number[16];
  // Conditions are numbered from 1 in the relation, so slot 0 is written as 1. This has to run
  // before countCondition, or the number would be one too high.
  std::snprintf(number, sizeof number, "%d", state->range_count + 1);
  return appendRelation(state, number);
}

// The last step of a condition: from here on the setters write to the next slot.
bool countCondition(ParserState* state) {
  ++state->range_count;
  return true;
}

double readDecimal(const char* text) {
  const char* p = text;
  const bool negative = *p == '-';
  // from_chars does not accept a leading +, so the sign is taken off here and applied at the end.
  if (*p == '+' || *p == '-') ++p;
  const char* end = p + std::strlen(p);
  double value = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, value, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars leaves value unchanged when out of range and does not say in which direction.
    // Such numbers lie far from 1, so the sign of the magnitude decides: 400 gives infinity, -403
    // gives zero.
    value = decimalMagnitude(p, r.ptr) > 0 ? HUGE_VAL : 0.0;
  } else if (r.ec != std::errc()) {
    value = 0.0;
  }
  return negative ? -value : value;
}

bool readLeadingInteger(const char* text, long limit, long* value) {
  const char* p = text;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  if (*p < '0' || *p > '9') return false;
  long v = 0;
  // Reading ends at the first non-digit, so 3.7 gives 3. With the limit 32767, the text 32768
  // passes 3276 and fails on its last digit.
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > limit) return false;  // stops long before a long could overflow
  }
  // -0 is accepted as 0, any other negative number is refused; *value is written only on success.
  if (negative && v != 0) return false;
  *value = v;
  return true;
}
