// Reading back the binary trace file in tests.
#ifndef VKT_TESTS_SUPPORT_BIN_TRACE_H_
#define VKT_TESTS_SUPPORT_BIN_TRACE_H_

#include <vector>

namespace vkttest {

// The 16-bit field behind the 13-byte header of each record of a binary
// trace file (the record kind of an entry record; of an exit record, the
// first two bytes of its fields), records split at their EE EE ends.
std::vector<int> BinTraceKinds(const std::vector<unsigned char>& file);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_BIN_TRACE_H_
