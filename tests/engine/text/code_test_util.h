// Helpers of the character-code tests: convert hex text through a kind and
// show the result in hex.
#ifndef VKT_TESTS_ENGINE_TEXT_CODE_TEST_UTIL_H_
#define VKT_TESTS_ENGINE_TEXT_CODE_TEST_UTIL_H_

#include <string>
#include <vector>

#include "engine/text/code_page.h"
#include "tests/support/temp_dir.h"

namespace vkttest {

using Bytes = std::vector<uint8_t>;

inline std::string HexOf(const uint8_t* p, int n) { return ToHex(Bytes(p, p + n)); }

struct ConvResult {
  int rc;
  std::string units;  // hex
};

// Converts source (raw bytes) of kind into units with the given options.
inline ConvResult ToUnits(int kind, const Bytes& source, bool ctrl_blank = false, bool alt = false,
                          int capacity = -1, ContinuationText* cont = nullptr,
                          PositionMap* map = nullptr, uint8_t* shift = nullptr) {
  CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  Bytes out(source.size() * 3 + 16, 0xEE);
  int len = capacity >= 0 ? capacity : static_cast<int>(out.size());
  uint8_t own_shift = 0;
  const uint8_t* s = source.data();
  int rc = (alt ? vktToInternalAlt : vktToInternal)(cp, s, s + source.size(), cont,
                                                    ctrl_blank ? 1 : 0, out.data(), &len, map,
                                                    shift != nullptr ? shift : &own_shift);
  return {rc, HexOf(out.data(), len)};
}

// Converts units (hex) of kind back into text; the text in hex.
inline ConvResult FromUnits(int kind, const std::string& units_hex, uint8_t flag = 0,
                            int capacity = 64, uint8_t* shift = nullptr) {
  CodePageInfo cp = vktMakeCodePageInfo(static_cast<CodePageKind>(kind));
  Bytes units = Hex(units_hex);
  Bytes out(static_cast<size_t>(capacity) + 8, 0xEE);
  int len = -1;
  uint8_t own_shift = 0;
  int rc = vktFromInternal(cp, units.data(), units.data() + units.size(), flag, out.data(),
                           capacity, &len, shift != nullptr ? shift : &own_shift);
  return {rc, HexOf(out.data(), len)};
}

}  // namespace vkttest

#endif  // VKT_TESTS_ENGINE_TEXT_CODE_TEST_UTIL_H_
