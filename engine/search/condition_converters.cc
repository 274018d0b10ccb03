#include "engine/search/condition_converters.h"

#include <cstdlib>
#include <cstring>

#include "engine/search/postfix.h"
#include "engine/search/query_scanner.h"
#include "engine/text/text_units.h"
#include "engine/base/status.h"

namespace {
constexpr int kErrQueryMissing = 1058;
constexpr int kErrQueryBuffer = 1062;
constexpr int kErrQueryBlank = 1063;
constexpr int kErrQueryNoElements = 1064;
}  // namespace

int vktConvertQuery(CodePageInfo cp, const char* query, uint8_t** unit_text, PostfixElem** array,
                    int* count, ApiStatus* st) {
  *unit_text = nullptr;
  *array = nullptr;
  *count = 0;
  if (query == nullptr || query[0] == 0) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryMissing);
    return -1;
  }
  const size_t length = std::strlen(query);
  const size_t capacity = length * static_cast<size_t>(vktUnitWidth(cp));
  if (capacity >= 0x7FFFFFFF) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryBuffer);
    return -1;
  }
  uint8_t* units = static_cast<uint8_t*>(std::malloc(capacity + 1));
  if (units == nullptr) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryBuffer);
    return -1;
  }
  *unit_text = units;
  int unit_len = 0;
  if (vktWordToKey(cp, reinterpret_cast<const uint8_t*>(query), static_cast<int>(length), units,
                   static_cast<int>(capacity), &unit_len, kNormFullKey, st) != 0) {
    return -1;
  }
  if (unit_len == 0) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryBlank);
    return -1;
  }
  units[unit_len] = 0;
  if (vktInfixToPostfix(units, units + unit_len, array, count, cp, query, vktScanQuery, st) != 0) {
    return -1;
  }
  if (*count == 0) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryNoElements);
    return -1;
  }
  return 0;
}

void vktReleaseQueryConv(uint8_t* unit_text, PostfixElem* array, int count) {
  std::free(unit_text);
  vktFreePostfix(array, count);
}
