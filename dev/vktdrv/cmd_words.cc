// Word subcommands: text to units, word break and the stemmer.
//
//   vktdrv text KIND [FLAGS [RULE]]   text on stdin -> its units in hex
//   vktdrv break KIND RULE [FLAGS]    text on stdin -> W[word] N[stretch] ...
//   vktdrv stem A B [KIND]            the stems of A and B and whether they match
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/text/code_page.h"
#include "engine/text/stemmer.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"

namespace vktdrv {
namespace {

// Collects the input in blocks of up to 64 KiB. The result is counted by size() and has no
// terminating zero; zero bytes in the input are kept.
std::vector<uint8_t> ReadStdin() {
  std::vector<uint8_t> text;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, stdin)) > 0) text.insert(text.end(), buf, buf + n);
  return text;
}

// Writes *cp only when the number is a valid kind, so a default already stored there survives a
// failed parse.
bool ParseKind(const std::string& s, CodePageInfo* cp) {
  long kind;
  if (!ParseInt(s, &kind) || kind < 1 || kind > kCpKindCount) return false;
  *cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  return true;
}

// The bound max is inclusive and must not exceed 255, as the value is narrowed to a byte. *out is
// left alone on failure.
bool ParseByte(const std::string& s, long max, uint8_t* out) {
  long v;
  if (!ParseInt(s, &v) || v < 0 || v > max) return false;
  *out = static_cast<uint8_t>(v);
  return true;
}

// Units of a whole text; prints the failure and returns false.
bool Convert(const std::vector<uint8_t>& text, CodePageInfo cp, uint8_t flags, uint8_t rule,
             PositionMap* map, uint8_t** units, int* len) {
  ApiStatus st{};
  if (vktTextToUnits(text.data(), static_cast<int>(text.size()), cp, flags, units, len, map, rule,
                     &st) != 0) {
    PrintStatus(st);
    return false;
  }
  return true;
}

// The text is read only after the arguments have been accepted, so a usage error does not wait for
// standard input.
int CmdText(const Args& a) {
  CodePageInfo cp;
  uint8_t flags = kNormFullKey, rule = 0;
  // The order of the tests matters: the size checks short-circuit, so a[0], a[1] and a[2] are read
  // only when present. Flags and rule keep their defaults when omitted.
  if (a.empty() || a.size() > 3 || !ParseKind(a[0], &cp) ||
      (a.size() > 1 && !ParseByte(a[1], 0xFF, &flags)) ||
      (a.size() > 2 && !ParseByte(a[2], 1, &rule))) {
    return Usage("text");
  }
  std::vector<uint8_t> text = ReadStdin();
  uint8_t* units = nullptr;
  int len = 0;
  if (!Convert(text, cp, flags, rule, nullptr, &units, &len)) {
    // The pointer starts as null, so this call is harmless when the conversion failed before
    // allocating a buffer.
    std::free(units);
    return 1;
  }
  for (int i = 0; i < len; ++i) std::printf(i == 0 ? "%02x" : " %02x", units[i]);
  std::printf("\n");
  std::free(units);
  return 0;
}
VKTDRV_COMMAND("text", "KIND [FLAGS [RULE]]  (text on stdin; FLAGS default 0xE0)", CmdText);

// Keeps a segment on one output line: a newline appears as \n and a tab as \x09. Bytes from 0x20
// up, including those of multibyte characters, go out unchanged.
void PrintSource(const uint8_t* p, const uint8_t* end) {
  for (; p < end; ++p) {
    if (*p == '\n') std::printf("\\n");
    else if (*p < 0x20) std::printf("\\x%02x", *p);
    else std::putchar(*p);
  }
}

// Breaks the converted units rather than the source bytes, then maps each segment back. The map
// built before the conversion pairs each source character with its unit, and source_index reads
// that pairing in reverse.
int CmdBreak(const Args& a) {
  CodePageInfo cp;
  uint8_t rule = 0, flags = kNormFullKey;
  if (a.size() < 2 || a.size() > 3 || !ParseKind(a[0], &cp) || !ParseByte(a[1], 1, &rule) ||
      (a.size() > 2 && !ParseByte(a[2], 0xFF, &flags))) {
    return Usage("break");
  }
  std::vector<uint8_t> text = ReadStdin();
  const uint8_t* const tbeg = text.data();
  const uint8_t* const tend = tbeg + text.size();

  // One map entry per source character, so that every segment can be shown
  // as the text it came from.
  std::vector<const uint8_t*> sources;
  // Carried from one character to the next over the whole text, so it must not be reset inside the
  // loop.
  uint8_t shift = 0;
  for (const uint8_t* p = tbeg; p < tend;) {
    sources.push_back(p);
    const uint8_t* next = p + 1;
    vktNextCharClass(cp.kind, p, &next, tend, nullptr, 1, &shift);
    // Forces at least one byte of progress, so the loop ends even if the classifier leaves next at
    // or before p.
    p = next > p ? next : p + 1;
  }
  // Has one slot for each source character, which the conversion fills through the map. Neither
  // vector may be resized afterwards, since the map holds their raw data pointers.
  std::vector<uint8_t*> unit_of(sources.size());
  PositionMap map{};
  map.list[0] = PositionList{static_cast<int32_t>(sources.size()), sources.data(), unit_of.data(), 0};

  uint8_t* units = nullptr;
  int len = 0;
  if (!Convert(text, cp, flags, rule, &map, &units, &len)) {
    std::free(units);
    return 1;
  }
  const int w = vktUnitWidth(cp);
  const uint8_t* const uend = units + len;
  // The source character whose unit starts at u.
  auto source_index = [&](const uint8_t* u) -> size_t {
    // Needs unit_of in ascending order. With unit addresses 0, 2, 2, 4, a search for 2 stops at
    // index 3 and returns 2, the last character sharing that unit; an address between two entries
    // goes to the earlier one.
    auto it = std::upper_bound(unit_of.begin(), unit_of.end(), u,
                               [](const uint8_t* x, const uint8_t* y) { return x < y; });
    return it == unit_of.begin() ? 0 : static_cast<size_t>(it - unit_of.begin()) - 1;
  };
  VktUnitBreakFn brk = vktUnitBreakerFor(rule);
  bool first = true;
  for (const uint8_t* pos = units; pos < uend;) {
    const uint8_t *b, *e, *next;
    int word = brk(pos, uend, w, &b, &e, &next);
    if (e > b) {
      // The segment end e is exclusive, so its last unit starts at e - w. The source text then
      // runs up to the start of the character after that one, or to the end of the input.
      size_t from = source_index(b), last = source_index(e - w);
      const uint8_t* src_end = last + 1 < sources.size() ? sources[last + 1] : tend;
      std::printf("%s%c[", first ? "" : " ", word ? 'W' : 'N');
      PrintSource(sources.empty() ? tend : sources[from], src_end);
      std::printf("]");
      first = false;
    }
    // A breaker that does not advance would otherwise repeat the same segment forever.
    if (next <= pos) break;
    pos = next;
  }
  std::printf("\n");
  std::free(units);
  return 0;
}
VKTDRV_COMMAND("break", "KIND RULE [FLAGS]  (text on stdin)", CmdBreak);

// Prepares one word in key form; false with the failure printed.
bool PrepareStem(CodePageInfo cp, const std::string& text, std::vector<uint8_t>* key,
                 StemWord* word, int* stem_length) {
  ApiStatus st{};
  // Sized for every input byte becoming a unit of the greatest width, plus 16 spare bytes. Five
  // bytes of text get 5 * kMaxUnitWidth + 16.
  key->assign(text.size() * kMaxUnitWidth + 16, 0);
  int len = 0;
  if (vktWordToKey(cp, reinterpret_cast<const uint8_t*>(text.data()),
                   static_cast<int>(text.size()), key->data(), static_cast<int>(key->size()),
                   &len, kNormFullKey, &st) != 0) {
    PrintStatus(st);
    return false;
  }
  // The word points into *key, so the caller must keep that vector alive and unresized as long as
  // the word is used.
  word->units = key->data();
  word->byte_length = len;
  // With no second word given, the call serves to work out the stems of this one, which PrintStems
  // then shows.
  vktStemMatch(word, vktUnitWidth(cp), stem_length, nullptr, 0, 0, &st);
  if (st.retcode != 0) {
    PrintStatus(st);
    return false;
  }
  return true;
}

// Walks the lengths from the whole word down to one letter; marks[len - 1] belongs to the stem of
// len letters. A kVktStemAgain mark at index 3 prints as " 4O", and other nonzero marks print the
// length alone.
void PrintStems(const StemWord& w, int stem_length) {
  std::printf("%.*s", w.letter_count, reinterpret_cast<const char*>(w.letters));
  for (int len = w.letter_count; len >= 1; --len) {
    uint8_t m = w.marks[len - 1];
    if (m != 0) std::printf(" %d%s", len, m == kVktStemAgain ? "O" : "");
  }
  std::printf("  (shortest stem %d bytes)\n", stem_length);
}

int CmdStem(const Args& a) {
  CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  if (a.size() < 2 || a.size() > 3 || (a.size() == 3 && !ParseKind(a[2], &cp))) {
    return Usage("stem");
  }
  std::vector<uint8_t> ka, kb;
  auto wa = std::make_unique<StemWord>(), wb = std::make_unique<StemWord>();
  int sa = 0, sb = 0;
  // Each word has its own key buffer because the StemWord refers to it. A failure on A stops
  // before B is prepared, and the message is already printed.
  if (!PrepareStem(cp, a[0], &ka, wa.get(), &sa) || !PrepareStem(cp, a[1], &kb, wb.get(), &sb)) {
    return 1;
  }
  const int w = vktUnitWidth(cp);
  PrintStems(*wa, sa);
  PrintStems(*wb, sb);
  ApiStatus st{};
  // The second word is passed as its key bytes, not as a StemWord, while the first reuses the
  // record prepared above. The outcome is printed as a number and does not affect the exit code.
  int r = vktStemMatch(wa.get(), w, &sa, kb.data(), wb->byte_length, 0, &st);
  if (st.retcode != 0) {
    PrintStatus(st);
    return 1;
  }
  std::printf("match %d\n", r);
  return 0;
}
VKTDRV_COMMAND("stem", "A B [KIND]  (KIND default 8)", CmdStem);

}  // namespace
}  // namespace vktdrv
