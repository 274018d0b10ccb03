/*
 * Turns the characters of a search term into grammar tokens, one per call of scanSearchToken.
 * ParserState carries everything between calls: the position, the scan state that picks the word,
 * list or between-tokens routine, and the first error. Token texts live in buffers listed in the
 * state, so their pointers stay usable after the call that made them. A failure is recorded once
 * and then reads as the end of the term, which lets the grammar finish without a special error
 * token. The list helpers at the end read back the linked form that scanList writes.
 */
#include "procedures/search_scanner.h"

#include <cstring>

#include "search_grammar.h"

namespace {

constexpr wchar_t kEndMark = 1;  // ends the term outside a list, like NUL

struct Keyword {
  const char* text;
  int token;
};

// Tried in this order; the first keyword whose characters all match is
// taken, whatever follows it (so MINUS must come before MIN, and NOTICE
// reads as NOT followed by an error).
constexpr Keyword kKeywords[] = {
    {"AS", T_AS},
    {"IN", T_IN},
    {"NOT", T_NOT},
    {"MASK", T_MASK},
    {"PARAGRAPH", T_PARAGRAPH},
    {"PRECISE", T_PRECISE},
    {"SAME", T_SAME},
    {"SENTENCE", T_SENTENCE},
    {"STEMMED", T_STEMMED},
    {"FORM", T_FORM},
    {"OF", T_OF},
    {"FUZZY", T_FUZZY},
    {"IS", T_IS},
    {"SECTION", T_SECTIONS},
    {"BETWEEN", T_BETWEEN},
    {"MAX", T_MAX},
    {"MINUS", T_MINUS},
    {"MIN", T_MIN},
    {"ATTRIBUTE", T_ATTRIBUTE},
    {"ACCUM", T_ACCUM},
    {"WEIGHT", T_WEIGHT},
    {"AND", T_AND},
};

struct Punctuation {
  char character;
  int token;
};

constexpr Punctuation kPunctuation[] = {
    {'|', T_BOOLEAN_OR},   {'(', T_LEFT_PAREN},    {')', T_RIGHT_PAREN},
    {'[', T_LEFT_BRACKET}, {']', T_RIGHT_BRACKET}, {',', T_COMMA},
};

// Zero means that no position is recorded yet, so an error at position 0 is stored as 1. A later
// error leaves the recorded position alone.
void recordErrorPosition(ParserState* s) {
  if (s->error_position == 0) s->error_position = s->position != 0 ? s->position : 1;
}

// Records a scanner failure; the scanner then reports the end of the term.
int scanFailure(ParserState* s, int code) {
  setParseError(s, code);
  return 0;
}

void skipSpaces(ParserState* s) {
  while (s->text[s->position] == L' ') ++s->position;
}

// upper_text runs parallel to text, so one position serves both. A NUL in the term differs from
// any keyword character, so the comparison stops there and does not read beyond it.
bool matchesUpper(const ParserState* s, const char* keyword) {
  const wchar_t* at = s->upper_text + s->position;
  for (std::size_t i = 0; keyword[i] != '\0'; ++i) {
    if (at[i] != static_cast<unsigned char>(keyword[i])) return false;
  }
  return true;
}

// A token text buffer of this call, listed for the sweep at the call's end.
char* newTokenBuffer(ParserState* s, int bytes) {
  // A full table and failed memory both give null; each caller chooses the error code to report.
  if (s->token_count >= kTokenBufferSlots) return nullptr;
  auto* buffer = static_cast<char*>(allocateParserMemory(bytes, false));
  if (buffer == nullptr) return nullptr;
  s->token_buffers[s->token_count++] = buffer;
  return buffer;
}

char narrow(wchar_t c) { return static_cast<char>(static_cast<unsigned char>(c)); }

// --- quoted word ----------------------------------------------------------

bool addToWord(ParserState* s, const char* bytes, int count) {
  // The count is tested as a whole: at 1999 bytes a single character still fits, a doubled quote
  // does not. The buffer is two bytes larger than the limit, which leaves room for the closing
  // NUL.
  if (s->token_length + count > kWordMaxBytes) return false;
  std::memcpy(s->token_text + s->token_length, bytes, count);
  s->token_length += count;
  return true;
}

int scanWord(ParserState* s, SearchTokenValue* value) {
  for (;;) {
    if (s->position >= kScanPositionLimit) return scanFailure(s, kParsePositionLimit);
    const wchar_t c = s->text[s->position];
    // This test must precede the one for a single quote, or a doubled quote would end the word.
    // Both quotes are stored, because appendWord puts the text between quotes again: ab""c" gives
    // the five characters ab""c.
    if (c == L'"' && s->text[s->position + 1] == L'"') {
      if (!addToWord(s, "\"\"", 2)) return scanFailure(s, kParseNoRoom);
      s->position += 2;
    } else if (c == L' ') {
      if (!addToWord(s, " ", 1)) return scanFailure(s, kParseNoRoom);
      skipSpaces(s);
    } else if (c == L'"') {
      ++s->position;
      s->scan_state = '1';
      ++s->word_count;
      s->token_text[s->token_length] = '\0';
      value->text = s->token_text;
      // The word is compared with the masking characters in force at this moment, so a mask set
      // after the word was scanned does not change its token.
      return classifyMasking(s, s->token_text, s->token_length);
    } else if (c == kEndMark) {
      // The position stays on the mark and the state stays '2', so another call comes back here
      // and gives 0 again.
      return 0;  // the unfinished word is dropped
    } else {
      // Everything else is text, the NUL included: an unclosed word runs
      // on to the position limit.
      const char byte = narrow(c);
      if (!addToWord(s, &byte, 1)) return scanFailure(s, kParseNoRoom);
      ++s->position;
    }
  }
}

int startWord(ParserState* s, SearchTokenValue* value) {
  ++s->position;
  skipSpaces(s);
  s->token_text = newTokenBuffer(s, kWordBufferBytes);
  if (s->token_text == nullptr) return scanFailure(s, kParseNoWordBuffer);
  s->token_length = 0;
  s->scan_state = '2';
  return scanWord(s, value);
}

// --- list -----------------------------------------------------------------

// Stored form: per item an 8-byte link (offset of the next item's link in
// the buffer, 0 after the last), its text and a NUL. The NUL's byte is
// reserved when the item begins.
void storeLink(char* at, uint64_t offset) {
  // Links are written byte by byte, lowest first, because an item can start at any offset and a
  // direct 64-bit access might be misaligned.
  for (int i = 0; i < kListLinkBytes; ++i) at[i] = static_cast<char>(offset >> (8 * i));
}

uint64_t loadLink(const char* at) {
  uint64_t offset = 0;
  for (int i = 0; i < kListLinkBytes; ++i) {
    offset |= static_cast<uint64_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  }
  return offset;
}

// list_item remembers where the current item's link lies, so that the next item can fill it in.
// For the items % and _ the first link is at 0, its text at 8 and its NUL at 9; the second item
// begins at 10, so 10 is written into the link at 0.
bool beginListItem(ParserState* s, bool first) {
  if (s->token_length + kListLinkBytes + 1 > kListBufferBytes) return false;
  if (!first) storeLink(s->token_text + s->list_item, s->token_length);
  s->list_item = s->token_length;
  storeLink(s->token_text + s->token_length, 0);
  s->token_length += kListLinkBytes;
  s->token_text[s->token_length] = '\0';
  return true;
}

bool addToList(ParserState* s, wchar_t c) {
  // One byte for the character and one for the NUL that follows it, so the stored text is
  // terminated after each step.
  if (s->token_length + 1 + 1 > kListBufferBytes) return false;
  s->token_text[s->token_length++] = narrow(c);
  s->token_text[s->token_length] = '\0';
  return true;
}

void endListItem(ParserState* s) { ++s->token_length; }  // past the NUL

int scanList(ParserState* s, SearchTokenValue* value) {
  skipSpaces(s);
  // MASK and SECTION without their list are refused like other bad text.
  if (s->text[s->position] != L'(') return scanFailure(s, kParseSyntax);
  ++s->position;
  skipSpaces(s);
  s->token_text = newTokenBuffer(s, kListBufferBytes);
  if (s->token_text == nullptr) return scanFailure(s, kParsePositionLimit);
  s->token_length = 0;
  if (!beginListItem(s, true)) return scanFailure(s, kParseNoRoom);
  for (;;) {
    if (s->position >= kScanPositionLimit) return scanFailure(s, kParsePositionLimit);
    const wchar_t c = s->text[s->position];
    // An immediate closing bracket still yields a list, holding one empty item. Spaces are dropped
    // only after the opening bracket and after a comma, so one before a comma or bracket stays in
    // the item.
    if (c == L')') {
      ++s->position;
      endListItem(s);
      s->scan_state = '1';
      value->text = s->token_text;
      return T_VARIABLE_LIST;
    }
    if (c == L',') {
      ++s->position;
      skipSpaces(s);
      endListItem(s);
      if (!beginListItem(s, false)) return scanFailure(s, kParseNoRoom);
      // The character after the comma always starts the next item, even a
      // comma or a closing bracket.
      if (s->position >= kScanPositionLimit) return scanFailure(s, kParsePositionLimit);
    }
    if (!addToList(s, s->text[s->position])) return scanFailure(s, kParseNoRoom);
    ++s->position;
  }
}

// --- between tokens -------------------------------------------------------

bool endsNumber(wchar_t c) {
  // Other characters do not end a number: 12abc is one token, from which readLeadingInteger later
  // takes 12.
  return c == L' ' || c == L',' || c == L']' || c == L')' || c == L'\0' || c == kEndMark;
}

int scanNumber(ParserState* s, SearchTokenValue* value) {
  char* buffer = newTokenBuffer(s, kNumberBufferBytes);
  if (buffer == nullptr) return scanFailure(s, kParsePositionLimit);
  int length = 0;
  while (!endsNumber(s->text[s->position])) {
    // A number may neither run past the position limit nor outgrow its
    // buffer.
    if (s->position >= kScanPositionLimit || length + 1 >= kNumberBufferBytes) {
      return scanFailure(s, kParsePositionLimit);
    }
    buffer[length++] = narrow(s->text[s->position++]);
  }
  buffer[length] = '\0';
  value->text = buffer;
  return T_NUMBER;
}

// Returns -1 when no keyword matches, since 0 already means the end of the term or a failure.
int scanKeyword(ParserState* s, SearchTokenValue* value) {
  for (const Keyword& k : kKeywords) {
    if (!matchesUpper(s, k.text)) continue;
    // The position moves before the keyword is judged, so a refused ACCUM at position 0 is
    // reported at position 5.
    s->position += static_cast<uint16_t>(std::strlen(k.text));
    switch (k.token) {
      case T_MASK:
      case T_SECTIONS:
        // The next call goes straight to scanList, which reads the bracketed items as raw text
        // instead of tokens.
        s->scan_state = '6';
        break;
      case T_MAX:
        value->number = kRangeMax;
        break;
      case T_MIN:
        value->number = kRangeMin;
        break;
      case T_ATTRIBUTE:
        s->attribute_mode = 1;
        break;
      case T_ACCUM:
      case T_MINUS:
      case T_WEIGHT:
        if (!s->rank_allowed) return scanFailure(s, kParseSyntax);
        break;
      default:
        break;
    }
    return k.token;
  }
  return -1;
}

int scanBetween(ParserState* s, SearchTokenValue* value) {
  skipSpaces(s);
  const wchar_t c = s->text[s->position];
  switch (c) {
    case L'"':
      return startWord(s, value);
    case L'&':
      ++s->position;
      skipSpaces(s);
      // Looks ahead without consuming ATTRIBUTE, which the next call returns. The separate token
      // marks the & before the first attribute condition; once attribute_mode is set, each further
      // & is an ordinary one.
      if (!s->attribute_mode && matchesUpper(s, "ATTRIBUTE")) return T_A_BOOLEAN_AND;
      return T_BOOLEAN_AND;
    case kEndMark:
      return 0;
    default:
      break;
  }
  for (const Punctuation& p : kPunctuation) {
    if (c == static_cast<unsigned char>(p.character)) {
      ++s->position;
      return p.token;
    }
  }
  const int keyword = scanKeyword(s, value);
  // A refused rank keyword arrives here as 0 and must be passed on; only -1 lets the number test
  // go ahead.
  if (keyword >= 0) return keyword;
  if (isNumberText(s->text + s->position)) return scanNumber(s, value);
  if (c == L'\0') return 0;
  return scanFailure(s, kParseSyntax);
}

}  // namespace

void setParseError(ParserState* state, int code) {
  if (state->error_code != 0) return;
  state->error_code = code;
  recordErrorPosition(state);
}

// Overwrites the code but not the position, so the place of an earlier scanner failure survives.
void setSyntaxErrorResult(ParserState* state) {
  state->error_code = kParseSyntax;
  recordErrorPosition(state);
}

void searchSyntaxError(ParserState* state, const char* /*message*/) { recordErrorPosition(state); }

// A sign alone is not a number, so a lone - ends as a syntax error in scanBetween.
bool isNumberText(const wchar_t* text) {
  if (*text == L'+' || *text == L'-') ++text;
  return *text >= L'0' && *text <= L'9';
}

int classifyMasking(ParserState* state, const char* text, int length) {
  // memchr gets the length, so an empty word finds nothing and both marks become 'N'.
  state->first_mask_found = std::memchr(text, state->first_mask, length) ? 'Y' : 'N';
  state->second_mask_found = std::memchr(text, state->second_mask, length) ? 'Y' : 'N';
  return state->first_mask_found == 'Y' || state->second_mask_found == 'Y'
             ? T_WORD_OR_PHRASE_MASKING
             : T_WORD_OR_PHRASE;
}

const char* firstListItem(const char* list) { return list + kListLinkBytes; }

const char* nextListItem(const char* list, const char* item) {
  // The link lies just before the item's text. With the offsets of beginListItem's example, the
  // item at 8 has its link at 0, which holds 10, so the next text starts at 10 + 8 = 18.
  const uint64_t next = loadLink(item - kListLinkBytes);
  return next == 0 ? nullptr : list + next + kListLinkBytes;
}

int scanSearchToken(ParserState* state, SearchTokenValue* value) {
  if (state->error_code != 0) return 0;
  // A state left over from an earlier term must not leak into this one, so scanning starts between
  // tokens.
  if (state->first_token) {
    state->first_token = 0;
    state->scan_state = '1';
  }
  if (state->position >= kScanPositionLimit) return scanFailure(state, kParsePositionLimit);
  switch (state->scan_state) {
    case '2':
      return scanWord(state, value);
    case '6':
      return scanList(state, value);
    default:
      return scanBetween(state, value);
  }
}
