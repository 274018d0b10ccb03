// The scanner of the search-condition language and the error recording
// that the scanner, the grammar and its actions share.
//
// The scanner reads the calling thread's term (ParserState::text, one
// character per byte) from ParserState::position in one of three states:
//
//   between tokens  spaces skipped; " starts a quoted word; & | ( ) [ ] ,;
//                   keywords (matched on the upper-cased copy, in the order
//                   of the keyword table, the first full match winning
//                   whatever follows it); numbers; the end of the term
//                   (NUL, or the character 1)
//   quoted word     "" adds two quotes, a run of spaces adds one space, "
//                   ends the word; at most 2000 bytes
//   list            after MASK or SECTION: "(" items separated by "," ")";
//                   at most 2000 bytes stored (8-byte link, text, NUL per
//                   item)
//
// Before each token and each character of a word or list the position must
// be below 2002 (else 104): the last token of a part ends by position 2001.
// A failure records its code and position (the first one recorded stands)
// and from then on the scanner reports the end of the term.
#ifndef KQ5_PROCEDURES_SEARCH_SCANNER_H_
#define KQ5_PROCEDURES_SEARCH_SCANNER_H_

#include <cstdint>

#include "procedures/parser_state.h"

// The value of a token: the text of a word or number, the stored form of a
// list, or the bound of MIN and MAX.
union SearchTokenValue {
  const char* text;
  double number;
};

// The token codes (257-294) are the grammar's: search_grammar.h, generated
// from search_grammar.y, declares them as T_... . 0 is the end of the term.

// The position limit and the sizes of the token text buffers.
constexpr int kScanPositionLimit = 2002;
constexpr int kWordMaxBytes = 2000;
constexpr int kWordBufferBytes = 2002;
constexpr int kNumberBufferBytes = 2000;  // 1999 and the NUL
constexpr int kListBufferBytes = 2000;
constexpr int kListLinkBytes = 8;

// The next token of the thread's term; 0 at the end and after a failure.
int scanSearchToken(ParserState* state, SearchTokenValue* value);

// The parser's error hook: records the error position and nothing else.
void searchSyntaxError(ParserState* state, const char* message);

// Records code and error position unless a failure is recorded already.
void setParseError(ParserState* state, int code);

// The error of the grammar's error rule: 105 at the position already
// recorded, or at the scanner's position. It replaces a scanner failure's
// code, because the tokens before that failure did not form a search.
void setSyntaxErrorResult(ParserState* state);

// True when the first character, after one optional + or -, is a digit.
bool isNumberText(const wchar_t* text);

// Sets first_mask_found and second_mask_found for a word's text and returns
// its token: T_WORD_OR_PHRASE_MASKING when it holds a masking character, else
// T_WORD_OR_PHRASE.
int classifyMasking(ParserState* state, const char* text, int length);

// The items of a list token's stored form: first item, and the item after
// one (NULL after the last). An item's text is NUL-terminated.
const char* firstListItem(const char* list);
const char* nextListItem(const char* list, const char* item);

#endif  // KQ5_PROCEDURES_SEARCH_SCANNER_H_
