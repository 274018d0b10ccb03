/*
 * Reads a definition file byte by byte and turns it into blocks of words in key form. After
 * vktCnetDefOpen has spelled the keywords in the file's character set, each vktCnetDefRead call
 * takes a head line, lets ReadBody collect words through AddWord and has Deduplicate sort them,
 * members first. The reader carries state between calls: the head line that ended the previous
 * block, the line count and two buffers that are refilled for each block. A block must therefore
 * be used up before the next read. Ignored blocks only cause a warning; a failure ends the read.
 */
#include "engine/thesaurus/def_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/text/blank_trim.h"
#include "engine/text/code_page.h"
#include "engine/text/ebcdic_letters.h"
#include "engine/thesaurus/cnet_console.h"
#include "engine/thesaurus/cnet_status.h"
#include "engine/thesaurus/dict_format.h"
#include "engine/thesaurus/word_form.h"

namespace {

// Errcodes of the checks in this file.
constexpr uint32_t kErrAlloc = 400;
constexpr uint32_t kErrClose = 401;
constexpr uint32_t kErrTextBuffer = 402;
constexpr uint32_t kErrWordList = 404;
constexpr uint32_t kErrOpen = 450;
constexpr uint32_t kErrRead = 451;

// Reasons of retcode 567.
constexpr uint32_t kReasonHead = 2;
constexpr uint32_t kReasonRelation = 3;
constexpr uint32_t kReasonOpening = 4;
constexpr uint32_t kReasonClosing = 5;
constexpr uint32_t kReasonNumber = 6;
constexpr uint32_t kReasonEmptyWord = 7;
constexpr uint32_t kReasonLongWord = 8;
constexpr uint32_t kReasonStrengthSyntax = 9;
constexpr uint32_t kReasonStrengthRange = 10;

constexpr size_t kFirstText = 8192;
// GrowWords asks for twice as many entries as a block has words, so this first size serves 128
// words.
constexpr uint32_t kFirstWords = 256;
constexpr size_t kTextStep = 256;
constexpr uint8_t kDefaultStrength = 100;
constexpr long kMaxNumber = 128;

constexpr unsigned char kCR = 0x0D;
constexpr unsigned char kLF = 0x0A;
constexpr unsigned char kEbcdicNL = 0x15;
constexpr unsigned char kEbcdicLF = 0x25;

// Indexed by CnetSyntaxChar. Strength separator and head prefix are the same character, so only
// the position tells them apart: ReadBody tests the first byte of a line, AddWord a mark inside
// the word text.
const unsigned char kAsciiRow[kCnetSyntaxSize] = {':', ':', '.', '*', '#', '(', ')'};
const unsigned char kEbcdicRow[kCnetSyntaxSize] = {0x7A, 0x7A, 0x4B, 0x5C, 0x7B, 0x4D, 0x5D};
// Kinds 28 and 33 have another number sign.
const unsigned char kEbcdicRow28[kCnetSyntaxSize] = {0x7A, 0x7A, 0x4B, 0x5C, 0xEC, 0x4D, 0x5D};
const unsigned char kEbcdicRow33[kCnetSyntaxSize] = {0x7A, 0x7A, 0x4B, 0x5C, 0x63, 0x4D, 0x5D};

const char* const kKeywords[kCnetKeywordCount] = {
    ":WORDS", ":SYNONYM", ":RELATED", ".SYNONYM_OF", ".RELATED_TO", ".LOWER_THAN", ".HIGHER_THAN",
};
struct KeywordCode {
  uint8_t rel_class, rel_code;
  bool numbered;
};
// Same order as kKeywords and CnetKeyword, since Keyword uses one index for all of them. The first
// entry only fills the place of :WORDS; both callers of Keyword start their range after it.
const KeywordCode kKeywordCodes[kCnetKeywordCount] = {
    {0, 0, false},
    {kCnetClassRelated, kCnetCodeSynonym, false},
    {kCnetClassRelated, kCnetCodeRelated, true},
    {kCnetClassRelated, kCnetCodeSynonym, true},
    {kCnetClassRelated, kCnetCodeRelated, true},
    {kCnetClassLower, 1, true},
    {kCnetClassHigher, 1, true},
};

// The EBCDIC byte of the characters the keywords and numbers use.
unsigned char ToEbcdic(char c) {
  // The last return fits only the underscore. A new keyword character that vktEbcdicInvariantCode
  // answers with 0 needs its own test here, or it is spelled 0x6D without notice.
  unsigned char code = vktEbcdicInvariantCode(c);
  if (code != 0) return code;
  if (c == ':') return 0x7A;
  if (c == '.') return 0x4B;
  return 0x6D;  // '_'
}

// EBCDIC bytes of a number: digits, signs and the blank and white-space
// controls that strtol reads in an ASCII text.
constexpr unsigned char kEbcdicDigit0 = 0xF0;
constexpr unsigned char kEbcdicPlus = 0x4E;
constexpr unsigned char kEbcdicMinus = 0x60;
constexpr unsigned char kEbcdicBlank = 0x40;
constexpr unsigned char kEbcdicSpaces[] = {0x05, 0x0B, 0x0C, 0x0D, 0x15, 0x25, kEbcdicBlank};

struct Line {
  const unsigned char* p = nullptr;
  size_t len = 0;
  uint32_t no = 0;
};

bool InputError(const CnetDefReader* r, uint32_t reason, uint32_t line, CnetStatus* st) {
  // The first failure stays: a status that already carries one is not overwritten. The false
  // result lets callers report and leave in one return statement.
  if (!vktCnetFailed(st)) {
    vktCnetSetFile(st, CNET_RC_INPUT_FILE, reason, r->path);
    st->line = line;
  }
  return false;
}

bool Sep(const CnetDefReader* r, unsigned char c) { return vktCnetSeparator(r->kind, c); }

// p[0, n) as the NUL-terminated text that strtol reads into out (n + 1
// bytes). ASCII-type files are read as they stand. In an EBCDIC-type file
// the number is written in EBCDIC: its digits, signs and white space become
// their ASCII forms and every other byte one that ends the number, so a
// number is accepted or refused exactly as its ASCII spelling would be.
void NumberText(const CnetDefReader* r, const unsigned char* p, size_t n, char* out) {
  bool ebcdic = vktIsEbcdicKind(r->kind);
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (!ebcdic) {
      out[i] = static_cast<char>(c);
    } else if (c >= kEbcdicDigit0 && c <= kEbcdicDigit0 + 9) {
      out[i] = static_cast<char>('0' + (c - kEbcdicDigit0));
    } else if (c == kEbcdicPlus || c == kEbcdicMinus) {
      out[i] = c == kEbcdicPlus ? '+' : '-';
    } else if (std::memchr(kEbcdicSpaces, c, sizeof kEbcdicSpaces) != nullptr) {
      out[i] = ' ';
    } else {
      // strtol stops at this letter. Copying the byte as it stands would let 0x35 in an
      // EBCDIC-type file count as the digit 5.
      out[i] = 'x';
    }
  }
  out[n] = '\0';
}

// The length of the token at p (up to the first separator).
size_t TokenLength(const CnetDefReader* r, const unsigned char* p, size_t len) {
  size_t n = 0;
  while (n < len && !Sep(r, p[n])) ++n;
  return n;
}

// One byte of the file: 1, 0 at its end, -1 on a read error.
int NextByte(CnetDefReader* r, unsigned char* c, CnetStatus* st) {
  if (vktStreamRead(c, 1, 1, r->in) == 1) return 1;
  if (vktStreamError(r->in) != 0) {
    vktCnetSetFile(st, CNET_RC_READ, kErrRead, r->path);
    return -1;
  }
  return 0;
}

bool LineFeedLike(const CnetDefReader* r, unsigned char c) {
  return vktIsEbcdicKind(r->kind) ? (c == kEbcdicNL || c == kEbcdicLF) : c == kLF;
}

// The next line that is neither a comment nor blank, trimmed, into buf
// (kCnetLineBytes + 1 bytes). *got false at the end of the file.
bool ReadLine(CnetDefReader* r, const CnetOptions* opts, unsigned char* buf, Line* line,
              bool* got, CnetStatus* st) {
  const unsigned char* syn = r->syntax;
  for (;;) {
    size_t n = 0;
    bool ended = false;
    while (n < kCnetLineBytes) {
      int rc = NextByte(r, &buf[n], st);
      if (rc < 0) return false;
      // A last line without a line end is still delivered, because the loop is left with n > 0 and
      // ended false. Only n == 0 means that the file is used up.
      if (rc == 0) break;
      if (vktCnetLineEnd(r->kind, buf[n++])) {
        ended = true;
        break;
      }
    }
    if (n == 0) {
      *got = false;
      return true;
    }
    // A line feed that completes a CR is no new line.
    if (!(r->prev_cr && LineFeedLike(r, buf[0]))) ++r->line;
    // Kept for the next piece. In abc CR LF the piece abc CR is counted; the LF comes back as a
    // piece of its own, which is not counted and is then dropped as blank.
    r->prev_cr = ended && buf[n - 1] == kCR;
    // Tested before trimming, so only a mark in the very first byte makes a comment. In a block, a
    // line of blank, star and text is read as a member word.
    bool comment = buf[0] == syn[kCnetComment1] || buf[0] == syn[kCnetComment2];
    if (!ended && n == kCnetLineBytes) {
      unsigned char c;
      int rc = NextByte(r, &c, st);
      if (rc < 0) return false;
      if (rc > 0) {
        // Cutting a comment loses no words, so it gets no warning, but its rest is skipped in the
        // same way.
        if (!comment) vktCnetWarning(opts, r->path, kCnetWarn701, static_cast<unsigned long>(r->line));
        while (rc > 0 && !vktCnetLineEnd(r->kind, c)) {
          rc = NextByte(r, &c, st);
          if (rc < 0) return false;
        }
        // This line end was consumed outside buf, so a CR has to be noted from c. Otherwise the LF
        // after it would count as a new line.
        r->prev_cr = rc > 0 && c == kCR;
      }
    }
    if (comment) continue;
    size_t b = 0, e = n;
    while (b < e && Sep(r, buf[b])) ++b;
    while (e > b && Sep(r, buf[e - 1])) --e;
    if (b == e) continue;
    line->p = buf + b;
    line->len = e - b;
    line->no = r->line;
    *got = true;
    return true;
  }
}

// The keyword among [first, last] that token starts with, and its code
// (with its number when one follows). False with the reason.
bool Keyword(const CnetDefReader* r, const unsigned char* tok, size_t len, int first, int last,
             uint32_t line, uint8_t* rel_class, uint8_t* rel_code, CnetStatus* st) {
  // A prefix match is enough because no keyword in kKeywords begins with another one. Whatever the
  // token holds after the keyword must open with the number parenthesis.
  int k = first;
  for (; k <= last; ++k) {
    size_t kl = r->keyword_len[k];
    if (kl <= len && std::memcmp(tok, r->keyword[k], kl) == 0) break;
  }
  if (k > last) return InputError(r, kReasonRelation, line, st);
  const KeywordCode& kc = kKeywordCodes[k];
  *rel_class = kc.rel_class;
  *rel_code = kc.rel_code;
  size_t at = r->keyword_len[k];
  if (at == len) return true;
  if (!kc.numbered) return InputError(r, kReasonRelation, line, st);
  if (tok[at] != r->syntax[kCnetNumberOpen]) return InputError(r, kReasonOpening, line, st);
  // The search stays inside the token, and a token ends at the first separator. So .RELATED_TO( 5)
  // arrives here as .RELATED_TO( and is refused with kReasonClosing.
  const unsigned char* close =
      static_cast<const unsigned char*>(std::memchr(tok + at + 1, r->syntax[kCnetNumberClose], len - at - 1));
  if (close == nullptr) return InputError(r, kReasonClosing, line, st);
  // The number as strtol reads it; what follows it is not examined.
  char digits[kCnetLineBytes + 1];
  NumberText(r, tok + at + 1, static_cast<size_t>(close - (tok + at + 1)), digits);
  long n = std::strtol(digits, nullptr, 10);
  // The upper limit keeps the code in one byte: with the offset of 127 given in the header, 128
  // becomes 255. Empty parentheses are read as 0 and an overflowing number as LONG_MAX or
  // LONG_MIN, so both fail here too.
  if (n < 1 || n > kMaxNumber) return InputError(r, kReasonNumber, line, st);
  *rel_code = static_cast<uint8_t>(n + kCnetCodeNumbered);
  return true;
}

// Makes room in the word list for one more entry.
bool GrowWords(CnetDefReader* r, CnetStatus* st) {
  // Twice the new count, because Deduplicate uses the entries behind the list for its result. With
  // 128 words present, need is 258 and cap becomes 513 / 256 * 256 = 512.
  uint64_t need = 2ull * r->word_count + 2;
  if (r->word_cap >= need) return true;
  uint64_t cap = (2ull * r->word_count + 257) / 256 * 256;
  // The bound keeps the size in bytes within 32 bits, and with it the count stored in word_cap.
  if (cap > UINT32_MAX / sizeof(CnetDefWord) || !r->words.Resize(cap * sizeof(CnetDefWord))) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrWordList);
    return false;
  }
  r->word_cap = static_cast<uint32_t>(cap);
  return true;
}

CnetDefWord* Words(CnetDefReader* r) { return reinterpret_cast<CnetDefWord*>(r->words.data()); }

// The word text p[0, len) (trimmed) of line: its strength, its key form
// appended to the block's word list with the relation code.
bool AddWord(CnetDefReader* r, const unsigned char* p, size_t len, uint32_t line,
             uint8_t rel_class, uint8_t rel_code, CnetStatus* st) {
  const unsigned char sep = r->syntax[kCnetStrengthSep];
  size_t cut = len;
  // Searched from the end, and a mark counts only at the start or after a separator. From tea :50
  // come the word tea and strength 50. In ratio 3:1 the colon follows a digit, so the whole text
  // is the word and the strength stays 100. From a :b :50 the word is a :b.
  for (size_t i = len; i-- > 0;) {
    if (p[i] == sep && (i == 0 || Sep(r, p[i - 1]))) {
      cut = i;
      break;
    }
  }
  uint8_t strength = kDefaultStrength;
  size_t wl = len;
  if (cut < len) {
    size_t al = len - cut - 1;
    if (al == 0) return InputError(r, kReasonStrengthSyntax, line, st);
    char digits[kCnetLineBytes + 1];
    NumberText(r, p + cut + 1, al, digits);
    char* end = nullptr;
    long v = std::strtol(digits, &end, 10);
    // The number must reach the end of the text, so 50x is refused. Blanks in front of it pass,
    // since strtol skips them; none can follow, since the line was trimmed.
    if (end == digits || end != digits + al) return InputError(r, kReasonStrengthSyntax, line, st);
    if (v < 1 || v > 100) return InputError(r, kReasonStrengthRange, line, st);
    strength = static_cast<uint8_t>(v);
    wl = cut;
    while (wl > 0 && Sep(r, p[wl - 1])) --wl;
  }
  // An empty word comes from a relation line that has nothing after its keyword, or whose text
  // starts with the strength, as in .SYNONYM_OF :50.
  if (wl == 0) return InputError(r, kReasonEmptyWord, line, st);
  if (wl > kCnetMaxDefWord) return InputError(r, kReasonLongWord, line, st);

  size_t per_byte = r->kind == kCpUtf8 ? 3 : 2;
  // Reserves three bytes for each byte of a UTF-8 word and two under other kinds, rounded up to a
  // multiple of 256. With 250 bytes used and a UTF-8 word of 10 bytes, 280 becomes 512.
  size_t room = (r->text_used + wl * per_byte + kTextStep - 1) / kTextStep * kTextStep;
  if (!r->text.Resize(room)) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrTextBuffer);
    return false;
  }
  ApiStatus engine{};
  size_t kl = 0;
  if (!vktCnetKeyForm(r->kind, p, wl, r->text.data() + r->text_used, room - r->text_used, &kl,
                      &engine)) {
    vktCnetSetEngine(st, &engine);
    return false;
  }
  // The limit on the raw word says nothing final about the key form, which can be longer or
  // shorter, so its length is checked again before the word list is touched.
  if (kl > kCnetMaxWord) return InputError(r, kReasonLongWord, line, st);
  if (kl == 0) return InputError(r, kReasonEmptyWord, line, st);
  if (!GrowWords(r, st)) return false;
  CnetDefWord& w = Words(r)[r->word_count++];
  // An offset rather than a pointer keeps the entry valid if a later Resize moves the text.
  w.offset = static_cast<uint32_t>(r->text_used);
  w.length = static_cast<uint32_t>(kl);
  w.line = line;
  w.strength = strength;
  w.rel_class = rel_class;
  w.rel_code = rel_code;
  r->text_used += kl;
  return true;
}

// Key form order, shorter first; equal forms latest line first.
struct ByKeyForm {
  const unsigned char* text;
  bool operator()(const CnetDefWord& a, const CnetDefWord& b) const {
    int c = std::memcmp(text + a.offset, text + b.offset, std::min(a.length, b.length));
    if (c != 0) return c < 0;
    if (a.length != b.length) return a.length < b.length;
    return a.line > b.line;
  }
};

bool SameForm(const unsigned char* text, const CnetDefWord& a, const CnetDefWord& b) {
  return a.length == b.length && std::memcmp(text + a.offset, text + b.offset, a.length) == 0;
}

// Sorts the word list, drops repeated words and puts members first. The
// second half of the word list takes the result.
void Deduplicate(CnetDefReader* r, const CnetOptions* opts, uint32_t* members,
                 uint32_t* relations) {
  CnetDefWord* w = Words(r);
  const unsigned char* text = r->text.data();
  std::sort(w, w + r->word_count, ByKeyForm{text});
  // The kept entries go behind the list and are copied back in two passes, members and then
  // relation words. As kept is at most word_count, the copying back cannot reach entries still to
  // be read, and both parts stay in key form order.
  CnetDefWord* out = w + r->word_count;
  uint32_t kept = 0;
  for (uint32_t i = 0; i < r->word_count;) {
    uint32_t j = i + 1;
    for (; j < r->word_count && SameForm(text, w[i], w[j]); ++j) {
      vktCnetWarning(opts, r->path, kCnetWarn705, static_cast<unsigned long>(w[j].line),
                     static_cast<unsigned long>(w[i].line));
    }
    out[kept++] = w[i];
    i = j;
  }
  uint32_t m = 0;
  for (uint32_t i = 0; i < kept; ++i) {
    if (out[i].rel_class == kCnetClassMember) w[m++] = out[i];
  }
  uint32_t n = m;
  for (uint32_t i = 0; i < kept; ++i) {
    if (out[i].rel_class != kCnetClassMember) w[n++] = out[i];
  }
  r->word_count = kept;
  *members = m;
  *relations = kept - m;
}

// Reads the lines of one block after its head line; false on failure.
bool ReadBody(CnetDefReader* r, const CnetOptions* opts, uint32_t* members,
              uint32_t* relation_lines, CnetStatus* st) {
  unsigned char buf[kCnetLineBytes + 1];
  for (;;) {
    Line line;
    bool got = false;
    if (!ReadLine(r, opts, buf, &line, &got, st)) return false;
    if (!got) {
      r->at_end = true;
      return true;
    }
    // The head prefix ends the block whatever follows it; vktCnetDefRead checks the keyword when
    // it takes the line up. The copy is needed because buf ends with this call.
    if (line.p[0] == r->syntax[kCnetHeadPrefix]) {
      std::memcpy(r->pending_line, line.p, line.len);
      r->pending_len = line.len;
      r->pending_no = line.no;
      r->pending = true;
      return true;
    }
    if (line.p[0] == r->syntax[kCnetRelationPrefix]) {
      size_t tl = TokenLength(r, line.p, line.len);
      uint8_t cls, code;
      if (!Keyword(r, line.p, tl, kCnetKwSynonymOf, kCnetKwHigherThan, line.no, &cls, &code, st)) {
        return false;
      }
      size_t b = tl;
      while (b < line.len && Sep(r, line.p[b])) ++b;
      ++*relation_lines;
      if (!AddWord(r, line.p + b, line.len - b, line.no, cls, code, st)) return false;
    } else {
      ++*members;
      if (!AddWord(r, line.p, line.len, line.no, kCnetClassMember, 0, st)) return false;
    }
  }
}

}  // namespace

const unsigned char* vktCnetSyntax(CodePageKind kind) {
  if (!vktIsEbcdicKind(kind)) return kAsciiRow;
  if (kind == 28) return kEbcdicRow28;
  if (kind == 33) return kEbcdicRow33;
  return kEbcdicRow;
}

bool vktCnetSeparator(CodePageKind kind, unsigned char c) {
  if (vktIsEbcdicKind(kind)) return c <= 13 || (c >= 16 && c <= 64);
  return c <= 32 || c == 127;
}

bool vktCnetLineEnd(CodePageKind kind, unsigned char c) {
  if (vktIsEbcdicKind(kind)) return c == kCR || c == kEbcdicNL || c == kEbcdicLF;
  return c == kLF || c == kCR;
}

// Writes no terminating NUL. The longest keyword, .HIGHER_THAN, has 12 characters and fits the
// 16-byte rows of the reader.
size_t vktCnetSpellKeyword(CodePageKind kind, int keyword, unsigned char* out) {
  const char* k = kKeywords[keyword];
  size_t n = std::strlen(k);
  bool ebcdic = vktIsEbcdicKind(kind);
  for (size_t i = 0; i < n; ++i) {
    out[i] = ebcdic ? ToEbcdic(k[i]) : static_cast<unsigned char>(k[i]);
  }
  return n;
}

size_t vktCnetSpellNumber(CodePageKind kind, unsigned long n, unsigned char* out) {
  char digits[24];
  int len = std::snprintf(digits, sizeof digits, "%lu", n);
  bool ebcdic = vktIsEbcdicKind(kind);
  for (int i = 0; i < len; ++i) {
    out[i] = ebcdic ? ToEbcdic(digits[i]) : static_cast<unsigned char>(digits[i]);
  }
  return static_cast<size_t>(len);
}

// The copy in r->path serves messages and is cut when too long; the stream is opened with the
// caller's full path. The reader must be freshly constructed, as line, prev_cr, pending and at_end
// are not reset here.
bool vktCnetDefOpen(CnetDefReader* r, const char* path, CodePageKind kind, CnetStatus* st) {
  size_t pl = std::strlen(path);
  if (pl >= sizeof r->path) pl = sizeof r->path - 1;
  std::memcpy(r->path, path, pl);
  r->path[pl] = '\0';
  r->kind = kind;
  r->syntax = vktCnetSyntax(kind);
  for (int k = 0; k < kCnetKeywordCount; ++k) {
    r->keyword_len[k] = vktCnetSpellKeyword(kind, k, r->keyword[k]);
  }
  r->in = vktStreamOpenRegular(path);
  if (r->in == nullptr) {
    vktCnetSetFile(st, CNET_RC_OPEN, kErrOpen, path);
    return false;
  }
  if (!r->text.Resize(kFirstText) || !r->words.Resize(kFirstWords * sizeof(CnetDefWord))) {
    vktCnetSet(st, CNET_RC_MEMORY, kErrAlloc);
    return false;
  }
  r->word_cap = kFirstWords;
  return true;
}

bool vktCnetDefRead(CnetDefReader* r, const CnetOptions* opts, CnetDefBlock* block, bool* end,
                    CnetStatus* st) {
  *end = false;
  unsigned char buf[kCnetLineBytes + 1];
  // Each turn handles one block. ReadBody leaves either a pending head or at_end behind, so
  // ReadLine is needed only for the first head of the file. Text before the first :WORDS fails
  // with kReasonHead.
  for (;;) {
    Line head;
    if (r->pending) {
      std::memcpy(buf, r->pending_line, r->pending_len);
      head.p = buf;
      head.len = r->pending_len;
      head.no = r->pending_no;
      r->pending = false;
    } else {
      bool got = false;
      if (r->at_end) {
        *end = true;
        return true;
      }
      if (!ReadLine(r, opts, buf, &head, &got, st)) return false;
      if (!got) {
        r->at_end = true;
        *end = true;
        return true;
      }
    }
    size_t tl = TokenLength(r, head.p, head.len);
    size_t wl = r->keyword_len[kCnetKwWords];
    if (tl < wl || std::memcmp(head.p, r->keyword[kCnetKwWords], wl) != 0) {
      return InputError(r, kReasonHead, head.no, st);
    }
    uint8_t head_class = 0, head_code = 0;
    // Only the rest of the same token is examined: :WORDS:RELATED(5) passes :RELATED(5) on, while
    // plain :WORDS leaves class and code at 0.
    if (tl > wl && !Keyword(r, head.p + wl, tl - wl, kCnetKwSynonym, kCnetKwRelated, head.no,
                            &head_class, &head_code, st)) {
      return false;
    }
    r->text_used = 0;
    r->word_count = 0;
    uint32_t members = 0, relation_lines = 0;
    if (!ReadBody(r, opts, &members, &relation_lines, st)) return false;
    unsigned long hl = head.no;
    if (members == 0) {
      vktCnetWarning(opts, r->path, kCnetWarn702, hl);
      continue;
    }
    // Without relation lines only a head class can relate the members, and that takes at least two
    // of them.
    if (relation_lines == 0 && (members == 1 || head_class == 0)) {
      vktCnetWarning(opts, r->path, kCnetWarn703, hl);
      continue;
    }
    uint32_t m = 0, rel = 0;
    Deduplicate(r, opts, &m, &rel);
    if (m == 0) {
      // Every member was repeated on a later relation line.
      vktCnetWarning(opts, r->path, kCnetWarn702, hl);
      continue;
    }
    block->head_line = head.no;
    block->head_class = head_class;
    block->head_code = head_code;
    block->member_count = m;
    block->relation_count = rel;
    block->words = Words(r);
    block->text = r->text.data();
    return true;
  }
}

void vktCnetDefClose(CnetDefReader* r, CnetStatus* st) {
  // The stream is closed before st is looked at, so a null st only silences the report. Clearing
  // r->in keeps a second call from closing it again.
  if (r->in != nullptr && vktStreamClose(r->in) != 0 && st != nullptr) {
    vktCnetSetFile(st, CNET_RC_CLOSE, kErrClose, r->path);
  }
  r->in = nullptr;
  r->text.Free();
  r->words.Free();
  r->word_cap = 0;
  r->word_count = 0;
}
