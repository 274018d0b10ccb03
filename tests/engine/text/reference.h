// The machine's reference converters for the comparison tests: glibc iconv
// for the code pages it has, ICU for the others, and ICU's Unicode
// properties (simple case mappings, categories, normalisation).
#ifndef VKT_TESTS_ENGINE_TEXT_REFERENCE_H_
#define VKT_TESTS_ENGINE_TEXT_REFERENCE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vkttest {

using CodePoints = std::u32string;

// One reference code page: "ICU:name" for an ICU converter, else an iconv
// name. Decode and Encode give false for a sequence the page does not map.
class RefPage {
 public:
  explicit RefPage(const std::string& name);
  ~RefPage();
  RefPage(const RefPage&) = delete;
  RefPage& operator=(const RefPage&) = delete;

  bool ok() const { return ok_; }
  const std::string& name() const { return name_; }
  bool Decode(const std::vector<uint8_t>& bytes, CodePoints* out);
  bool Encode(const CodePoints& text, std::vector<uint8_t>* out);

 private:
  std::string name_;
  bool ok_ = false;
  bool icu_ = false;
  void* to_unicode_ = nullptr;    // iconv_t or UConverter*
  void* from_unicode_ = nullptr;  // iconv_t (ICU uses to_unicode_ for both)
};

// Unicode properties.
char32_t RefToUpper(char32_t c);
char32_t RefToLower(char32_t c);
int RefCategory(char32_t c);  // ICU UCharCategory
bool RefIsLetter(char32_t c);
bool RefIsMark(char32_t c);
CodePoints RefNfkc(const CodePoints& s);
CodePoints RefNfc(const CodePoints& s);

// The deliberate differences the generator lists.
struct RefException {
  int kind;
  const char* table;
  unsigned code;
  const char* reason;
};
bool IsRefException(int kind, const char* table, unsigned code);

// The character of one byte, or 0 when the page leaves it unassigned (or
// gives a control character).
char32_t Decoded(RefPage& page, uint8_t code);
// The unit {first byte, class} of a single-byte code by the single-byte rule:
// unassigned 5; (EBCDIC) the space, Latin letters and digits their ASCII
// units; (850) line-drawing 5; non-letters 4; letters 1 (upper case, no
// case, marks) or 2 (lower case), sharing the partner's code (the upper-case
// one, or the lower-case one with share_lower).
std::vector<uint8_t> RuleUnit(RefPage& page, uint8_t code, bool share_lower, bool ebcdic,
                              bool line_drawing);

std::string CodeHex(const std::vector<uint8_t>& bytes);
std::string CodePointText(const CodePoints& s);

// Collects mismatches of one comparison and prints the first few.
class Mismatches {
 public:
  explicit Mismatches(std::string what) : what_(std::move(what)) {}
  void Add(const std::string& line);
  int count() const { return count_; }
  std::string Report() const;

 private:
  std::string what_;
  int count_ = 0;
  std::string lines_;
};

}  // namespace vkttest

#endif  // VKT_TESTS_ENGINE_TEXT_REFERENCE_H_
