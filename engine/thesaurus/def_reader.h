// The definition-file reader: a text file of blocks, each naming member
// words and the relations of those members to other words.
//
//   * comment                    a line whose first byte is a comment mark
//   :WORDS[:SYNONYM|:RELATED[(n)]]   head line: opens a block
//   word [:strength]             member line
//   .KEYWORD[(n)] word [:strength]   relation line
//
// Relation keywords: .SYNONYM_OF (3,1), .RELATED_TO (3,2), .LOWER_THAN (2,1),
// .HIGHER_THAN (1,1); with "(n)", n = 1..128, the code becomes n + 127.
// Block heads: :SYNONYM (3,1), no number; :RELATED (3,2), with number.
//
// Two syntaxes, chosen by the code page: EBCDIC-type kinds (10-15, 25-33)
// spell the keywords and marks in EBCDIC, use bytes 0-13 and 16-64 as
// separators and CR, NL, LF as line ends; every other kind is ASCII-type
// with separators 0-32 and 127 and line ends CR and LF. CR followed by a
// line feed counts as one line end.
//
// Lines are read 255 bytes at a time; the rest of a longer line is skipped
// with warning vktC701W. A strength is the text after the last strength
// separator that starts the word text or follows a separator, read as strtol
// reads it, 1..100; without one the strength is 100. Numbers (strengths and
// the n of "(n)") are written in the file's character set: ASCII digits, or
// in an EBCDIC-type file EBCDIC digits 0xF0-0xF9 with the signs 0x4E and
// 0x60 (ASCII digits are separators there). Words are 1..64 bytes and are
// kept in the key form of an item value (1..128 bytes).
//
// A block is handed on with its words sorted by key form, repeated words
// removed (the one on the latest line stays, vktC705W for the others),
// members first. A block without members (also one that lost them to that
// removal) is ignored with vktC702W, one that relates nothing with vktC703W.
#ifndef VKT_ENGINE_THESAURUS_DEF_READER_H_
#define VKT_ENGINE_THESAURUS_DEF_READER_H_

#include <cstddef>
#include <cstdint>

#include "engine/base/stream.h"
#include "engine/thesaurus/cnet_buffer.h"
#include "engine/thesaurus/dict_files.h"
#include "vkt4base.h"

// The seven syntax characters of a kind, in this order.
enum CnetSyntaxChar : int {
  kCnetStrengthSep = 0,
  kCnetHeadPrefix,
  kCnetRelationPrefix,
  kCnetComment1,
  kCnetComment2,
  kCnetNumberOpen,
  kCnetNumberClose,
  kCnetSyntaxSize
};

inline constexpr size_t kCnetLineBytes = 255;
inline constexpr size_t kCnetMaxDefWord = 64;

// The syntax row of kind (0..36).
const unsigned char* vktCnetSyntax(CodePageKind kind);
// True when byte c separates tokens, or ends a line, under kind.
bool vktCnetSeparator(CodePageKind kind, unsigned char c);
bool vktCnetLineEnd(CodePageKind kind, unsigned char c);

// The keywords. Spelling writes keyword k in the kind's character set into
// out (room for 16 bytes) and returns its length.
enum CnetKeyword : int {
  kCnetKwWords = 0,
  kCnetKwSynonym,     // block head
  kCnetKwRelated,     // block head
  kCnetKwSynonymOf,   // relation lines from here on
  kCnetKwRelatedTo,
  kCnetKwLowerThan,
  kCnetKwHigherThan,
  kCnetKeywordCount
};
size_t vktCnetSpellKeyword(CodePageKind kind, int keyword, unsigned char* out);
// The decimal digits of n in the kind's character set (EBCDIC digits for
// the EBCDIC-type kinds) into out (room for 24 bytes); returns their count.
size_t vktCnetSpellNumber(CodePageKind kind, unsigned long n, unsigned char* out);

struct CnetDefWord {
  uint32_t offset;   // of the key form in the reader's text buffer
  uint32_t length;   // 1..128
  uint32_t line;
  uint8_t strength;  // 1..100
  uint8_t rel_class; // 255 for a member
  uint8_t rel_code;  // 0 for a member
};

// One accepted block; the pointers lead into the reader and last until the
// next read.
struct CnetDefBlock {
  uint32_t head_line = 0;
  uint8_t head_class = 0;  // (0, 0): no block head
  uint8_t head_code = 0;
  uint32_t member_count = 0;
  uint32_t relation_count = 0;
  const CnetDefWord* words = nullptr;  // members first, then relation words
  const unsigned char* text = nullptr;
};

struct CnetDefReader {
  EngineStream* in = nullptr;
  char path[kCnetNameLimit] = {0};
  CodePageKind kind = 0;
  const unsigned char* syntax = nullptr;
  unsigned char keyword[kCnetKeywordCount][16] = {{0}};
  size_t keyword_len[kCnetKeywordCount] = {0};
  uint32_t line = 0;        // number of the line read last
  bool prev_cr = false;     // the piece read last ended with CR
  bool at_end = false;
  // The head line of the next block, met while reading the previous one.
  bool pending = false;
  unsigned char pending_line[kCnetLineBytes + 1] = {0};
  size_t pending_len = 0;
  uint32_t pending_no = 0;
  CnetBuffer text;          // key forms of the block's words
  size_t text_used = 0;
  CnetBuffer words;         // CnetDefWord array
  uint32_t word_cap = 0;
  uint32_t word_count = 0;
};

// Opens the definition file (510, errcode 450) for kind and allocates the
// buffers (520, errcode 400).
bool vktCnetDefOpen(CnetDefReader* r, const char* path, CodePageKind kind, CnetStatus* st);

// The next accepted block into *block, or *end true at the end of the file.
// Warnings go to the warning channel of opts with the file's path. False
// on failure (retcode 567 with reason and line, or the failure met).
bool vktCnetDefRead(CnetDefReader* r, const CnetOptions* opts, CnetDefBlock* block, bool* end,
                    CnetStatus* st);

// Closes the file (517, errcode 401, when st is given) and frees the
// buffers.
void vktCnetDefClose(CnetDefReader* r, CnetStatus* st);

#endif  // VKT_ENGINE_THESAURUS_DEF_READER_H_
