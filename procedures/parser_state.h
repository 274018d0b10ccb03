// The per-thread state of the search-condition parser.
//
// Each thread that parses owns one ParserState, reached only through the
// thread's slot (a thread_local owner): no process-wide pointer to a record
// exists, no lock is taken, and the record is freed when its thread ends. A
// thread that never parses allocates nothing.
//
// Lifetime of what the record holds:
//   text, upper_text, token_buffers  allocated on the thread's first parse,
//                                    kept and reused for every later parse
//   token text buffers               one per word, number or list of the
//                                    current call, listed in token_buffers
//                                    and freed when the call ends, so the
//                                    array is all NULL between calls
#ifndef KQ5_PROCEDURES_PARSER_STATE_H_
#define KQ5_PROCEDURES_PARSER_STATE_H_

#include <cstddef>
#include <cstdint>

#include "procedures/search_language.h"

constexpr int kTermBufferChars = 32001;  // 32000 characters and the NUL
constexpr int kTokenBufferSlots = 1024;
constexpr int kWeightTextBytes = 10;     // "$" and at most 8 characters
constexpr int kPrecisionTextBytes = 10;  // "%" and "STEM" or at most 8

struct ParserState {
  int32_t error_code;                        // 0, or the failure code of the current parse
  uint16_t position;                         // index of the next character the scanner reads
  uint16_t error_position;                   // recorded error position; 0 while none
  char** token_buffers;                      // kTokenBufferSlots entries, NULL after the last
  uint16_t token_count;                      // entries used in token_buffers
  int16_t first_token;                       // the next scan starts between tokens
  char scan_state;                           // '0' before the first token, '1' between
                                             // tokens, '2' in a quoted word, '6' in a list
  char second_mask_found;                    // 'Y'/'N': the last word holds second_mask
  char second_mask;                          // '_' by default
  char first_mask_found;                     // 'Y'/'N': the last word holds first_mask
  char first_mask;                           // '%' by default
  char* token_text;                          // buffer of the word or list being collected
  uint16_t token_length;                     // bytes collected into it
  wchar_t* text;                             // the term, one character per byte
  wchar_t* upper_text;                       // the same with a-z upper-cased
  int32_t rank_allowed;                      // ACCUM, MINUS and WEIGHT may be used
  char weight_text[kWeightTextBytes];        // "$7", or empty
  char precision_text[kPrecisionTextBytes];  // "%STEM", "%80", or "%"
  char case_mark;                            // 'C' for PRECISE FORM OF, else 0
  char query[kQueryBytes];                   // the query string being built
  uint16_t query_length;
  int32_t range_count;  // attribute conditions finished
  AttributeRanges ranges;
  int32_t attribute_mode;  // the keyword ATTRIBUTE has been read
  uint16_t word_count;     // quoted words scanned
  // Kept beside the fields above: whether any word of the part carried
  // WEIGHT (the weighting flag), and where the list item being collected
  // starts in token_text.
  int32_t weight_used;
  uint16_t list_item;
};

// first_token := 1, scan_state := '0'; nothing for a NULL state.
void initParserState(ParserState* state);

// Frees text, upper_text, token_buffers and the record; *state := NULL.
void freeParserState(ParserState** state);

// The calling thread's state, created with its buffers on first use; NULL
// when a part of it cannot be allocated (what was allocated stays, and the
// rest is tried again on the next call).
ParserState* acquireParserState();

// Every allocation of the parser (the record, its buffers, the token text
// buffers) goes through here: malloc, or calloc when zeroed; NULL when it
// fails.
void* allocateParserMemory(std::size_t bytes, bool zeroed);

// Test hooks: the number of records alive in the process, and making the
// calling thread's nth allocation from now (1: the next) fail once.
int liveParserStatesForTest();
void failParserAllocationForTest(int nth);

#endif  // KQ5_PROCEDURES_PARSER_STATE_H_
