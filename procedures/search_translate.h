// The translation actions of the search-condition grammar. Each works on
// the calling thread's ParserState; those returning bool record a failure
// (first one wins) and return false, upon which the parse stops.
//
// A quoted word is written as " text " and, once its primary is complete,
// followed by its options in the order the engine reads them:
//
//   %STEM or %level    STEMMED FORM OF, FUZZY FORM OF level
//   @F item ...        each item of SECTION(...)
//   #C                 PRECISE FORM OF
//   <fs>               the masking characters (default < % _ >)
//   $n                 WEIGHT n
//
// Attribute mode (from the keyword ATTRIBUTE to the end of the part) sends
// the boolean operators to the relation and silences the brackets.
#ifndef KQ5_PROCEDURES_SEARCH_TRANSLATE_H_
#define KQ5_PROCEDURES_SEARCH_TRANSLATE_H_

#include "procedures/parser_state.h"

// Runs the generated LALR(1) parser over the thread's term: 0 accepted, 1
// abandoned, 2 parser stack exhausted.
int parseSearchGrammar(ParserState* state);

// Appends text to the query; 106 when the query would pass 1999 bytes.
bool appendQuery(ParserState* state, const char* text);

// ( and ): the text outside attribute mode, nothing inside.
bool appendBracket(ParserState* state, const char* text);

// &, & NOT, |: query_text to the query, or relation_text to the relation in
// attribute mode.
bool appendBoolean(ParserState* state, const char* query_text, const char* relation_text);

// ACCUM and MINUS: the text to the query; between attribute conditions they
// have no meaning and fail with 105.
bool appendRankOperator(ParserState* state, const char* text);

// A quoted word; clears the precision text, case mark and weight text.
bool appendWord(ParserState* state, const char* word);

// The options of the word just written; sections is a list token's stored
// form or NULL. Resets the masking characters to '%' and '_'.
bool appendSuffixes(ParserState* state, const char* sections);

void setStemmed(ParserState* state);
void setPrecise(ParserState* state);

// FUZZY level 0 to 64000, WEIGHT 0 to 1000, each written in at most 8
// characters; else 105.
bool setFuzzyLevel(ParserState* state, const char* number);
bool setWeight(ParserState* state, const char* number);

// MASK(f, s): each item one byte long, else 107; further items ignored.
bool setMasking(ParserState* state, const char* list);

// ATTRIBUTE ( n ): n from 0 to 32767 (it becomes a 16-bit item number),
// else 105.
bool setAttributeNumber(ParserState* state, const char* number);
void setLowerBound(ParserState* state, double value);
void setUpperBound(ParserState* state, double value);
void setLowerKind(ParserState* state, char kind);
void setUpperKind(ParserState* state, char kind);
// The condition's number (n + 1) to the relation.
bool appendConditionNumber(ParserState* state);
// One more condition finished.
bool countCondition(ParserState* state);

// A number's text as a decimal floating-point value, independent of the
// process locale: the longest decimal prefix after an optional sign;
// beyond the range of a double, the infinity or zero of its sign.
double readDecimal(const char* text);

// The decimal integer at the start of text (optional sign, digits): true
// and *value when it lies in 0..limit. A long run of digits is refused,
// never wrapped.
bool readLeadingInteger(const char* text, long limit, long* value);

#endif  // KQ5_PROCEDURES_SEARCH_TRANSLATE_H_
