/* The grammar of the search-condition language, with its translation
 * actions. An LALR(1) grammar whose nine shift/reduce conflicts (the
 * ambiguity of "search_term boolean search_term", "boolean search_term" and
 * the brackets, and & before NOT) are all resolved by shifting; %expect
 * makes any other conflict fail the build. The rules keep the numbers the
 * language's documentation gives them; 6, 20, 21, 47 and 57 are unused.
 *
 * Every action appends to the query string, the relation or the ranges of
 * the thread's ParserState as its rule is reduced, so the output follows the
 * input. An action that fails has recorded its code and stops the parse. */

%code requires {
#include "procedures/search_scanner.h"
}

%code {
#include "procedures/search_translate.h"

namespace {

int srchlex(SearchTokenValue* value, ParserState* state) { return scanSearchToken(state, value); }

void srcherror(ParserState* state, const char* message) { searchSyntaxError(state, message); }

}  // namespace

#define RUN(step) \
  do {            \
    if (!(step)) YYABORT; \
  } while (0)
}

%define api.pure full
%define api.prefix {srch}
%define api.value.type {SearchTokenValue}
%param {ParserState* state}
%expect 9

%token T_WORD_OR_PHRASE_MASKING 257
%token T_CHARAKTER 258
%token T_WORD_OR_PHRASE 259
%token T_NUMBER 260
%token T_VARIABLE 261
%token T_VARIABLE_LIST 262
%token T_A_BOOLEAN_AND 263
%token T_BOOLEAN_AND 264
%token T_BOOLEAN_OR 265
%token T_NOT 266
%token T_FORM 267
%token T_OF 268
%token T_PRECISE 269
%token T_STEMMED 270
%token T_COMMA 271
%token T_DOUBLE_QUOTE 272
%token T_IN 273
%token T_SAME 274
%token T_PARAGRAPH 275
%token T_AS 276
%token T_SENTENCE 277
%token T_LEFT_PAREN 278
%token T_RIGHT_PAREN 279
%token T_LEFT_BRACKET 280
%token T_RIGHT_BRACKET 281
%token T_FUZZY 282
%token T_IS 283
%token T_ABOUT 284
%token T_SECTIONS 285
%token T_MASK 286
%token T_MIN 287
%token T_MAX 288
%token T_BETWEEN 289
%token T_ATTRIBUTE 290
%token T_ACCUM 291
%token T_MINUS 292
%token T_WEIGHT 293
%token T_AND 294

%start search

%%

search
  : search_condition                                /* 1 */
  | search_condition T_A_BOOLEAN_AND attribute_list /* 2 */
  | attribute_list                                  /* 3 */
  | error                                           /* 4 */
      { setSyntaxErrorResult(state); YYABORT; }
  ;

search_condition
  : search_term                                     /* 5 */
  ;

attribute_list
  : attribute_item                                  /* 7 */
      { RUN(countCondition(state)); }
  | attribute_list boolean attribute_item           /* 8 */
      { RUN(countCondition(state)); }
  ;

attribute_item
  : T_ATTRIBUTE attribute_factor T_BETWEEN range    /* 9 */
  ;

attribute_factor
  : left_parentheses T_NUMBER right_parentheses     /* 10 */
      { RUN(setAttributeNumber(state, $2.text)); }
  ;

range
  : left_rangebrackets left_rangevalue T_COMMA right_rangevalue right_rangebrackets /* 11 */
      { RUN(appendConditionNumber(state)); }
  ;

left_rangevalue
  : T_NUMBER                                        /* 12 */
      { setLowerBound(state, readDecimal($1.text)); }
  | T_MIN                                           /* 13 */
      { setLowerBound(state, $1.number); }
  ;

right_rangevalue
  : T_NUMBER                                        /* 14 */
      { setUpperBound(state, readDecimal($1.text)); }
  | T_MAX                                           /* 15 */
      { setUpperBound(state, $1.number); }
  ;

left_rangebrackets
  : T_LEFT_BRACKET                                  /* 16 */
      { setLowerKind(state, 'I'); }
  | left_parentheses                                /* 17 */
      { setLowerKind(state, 'X'); }
  ;

right_rangebrackets
  : T_RIGHT_BRACKET                                 /* 18 */
      { setUpperKind(state, 'I'); }
  | right_parentheses                               /* 19 */
      { setUpperKind(state, 'X'); }
  ;

search_term
  : search_factor                                   /* 22 */
  | parentheses search_term parentheses             /* 23 */
  | search_term boolean search_term                 /* 24 */
  | boolean search_term                             /* 25 */
  ;

parentheses
  : right_parentheses                               /* 26 */
  | left_parentheses                                /* 27 */
  ;

right_parentheses
  : T_RIGHT_PAREN                                   /* 28 */
      { RUN(appendBracket(state, " ) ")); }
  ;

left_parentheses
  : T_LEFT_PAREN                                    /* 29 */
      { RUN(appendBracket(state, " ( ")); }
  ;

boolean
  : T_BOOLEAN_AND                                   /* 30 */
      { RUN(appendBoolean(state, " * ", " * ")); }
  | T_BOOLEAN_AND T_NOT                             /* 31 */
      { RUN(appendBoolean(state, " *  ! ", " - ")); }
  | T_BOOLEAN_OR                                    /* 32 */
      { RUN(appendBoolean(state, " + ", " + ")); }
  | T_ACCUM                                         /* 33 */
      { RUN(appendRankOperator(state, " *F ")); }
  | T_MINUS                                         /* 34 */
      { RUN(appendRankOperator(state, " -F ")); }
  ;

search_factor
  : search_primary                                  /* 35 */
  | search_primary search_adjacent search_primary_list /* 36 */
  ;

search_adjacent
  : T_IN T_SAME T_PARAGRAPH T_AS                    /* 37 */
  | T_IN T_SAME T_SENTENCE T_AS                     /* 38 */
      { RUN(appendQuery(state, " *0 ")); }
  ;

search_primary_list
  : search_primary                                  /* 39 */
  | search_primary same_sen_and search_primary_list /* 40 */
  ;

same_sen_and
  : T_AND                                           /* 41 */
      { RUN(appendQuery(state, " *0 ")); }
  ;

search_primary
  : optional_not search_atom                        /* 42 */
      { RUN(appendSuffixes(state, nullptr)); }
  | search_atom                                     /* 43 */
      { RUN(appendSuffixes(state, nullptr)); }
  | T_SECTIONS T_VARIABLE_LIST search_atom          /* 44 */
      { RUN(appendSuffixes(state, $2.text)); }
  | T_SECTIONS T_VARIABLE_LIST optional_not search_atom /* 45 */
      { RUN(appendSuffixes(state, $2.text)); }
  ;

optional_not
  : T_NOT                                           /* 46 */
      { RUN(appendQuery(state, " ! ")); }
  ;

search_atom
  : word_or_phrase                                  /* 48 */
  | T_STEMMED T_FORM T_OF word_or_phrase            /* 49 */
      { setStemmed(state); }
  | T_PRECISE T_FORM T_OF word_or_phrase            /* 50 */
      { setPrecise(state); }
  | T_FUZZY T_FORM T_OF T_NUMBER word_or_phrase     /* 51 */
      { RUN(setFuzzyLevel(state, $4.text)); }
  ;

word_or_phrase
  : T_WORD_OR_PHRASE                                /* 52 */
      { RUN(appendWord(state, $1.text)); }
  | T_WORD_OR_PHRASE_MASKING                        /* 53 */
      { RUN(appendWord(state, $1.text)); }
  | masking word_or_phrase                          /* 54 */
  | T_WORD_OR_PHRASE T_WEIGHT T_NUMBER              /* 55 */
      { RUN(appendWord(state, $1.text)); RUN(setWeight(state, $3.text)); }
  | T_WORD_OR_PHRASE_MASKING T_WEIGHT T_NUMBER      /* 56 */
      { RUN(appendWord(state, $1.text)); RUN(setWeight(state, $3.text)); }
  ;

masking
  : T_MASK T_VARIABLE_LIST                          /* 58 */
      { RUN(setMasking(state, $2.text)); }
  ;

%%

int parseSearchGrammar(ParserState* state) { return srchparse(state); }
