/*
 * Splits a trace into records and collects the two-byte field after each header.
 */
#include "tests/support/bin_trace.h"
#include <cstddef>

namespace vkttest {

std::vector<int> BinTraceKinds(const std::vector<unsigned char>& b) {
  std::vector<int> kinds;
  for (std::size_t at = 0; at + 15 <= b.size();) {
    kinds.push_back(b[at + 13] << 8 | b[at + 14]);
    // Starting past the header keeps header bytes from ending a record.
    std::size_t end = at + 13;
    while (end + 1 < b.size() && !(b[end] == 0xEE && b[end + 1] == 0xEE)) ++end;
    at = end + 2;
  }
  return kinds;
}

}  // namespace vkttest
