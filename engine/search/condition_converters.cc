#include "engine/search/condition_converters.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/postfix.h"
#include "engine/search/query_scanner.h"
#include "engine/storage/part_format.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"

namespace {
constexpr int kErrQueryMissing = 1058;
constexpr int kErrQueryBuffer = 1062;
constexpr int kErrQueryBlank = 1063;
constexpr int kErrQueryNoElements = 1064;
constexpr int kErrSetKeys = 1507;

constexpr int kMaxCharItem = 254;
constexpr int kMaxNumItem = 32767;
constexpr int kMaxBackrefName = 2048;
constexpr int kItemKeyUnitWidth = 2;  // numeric item keys use 2-byte units

bool IsInclusion(char c) { return c == 'I' || c == 'X'; }
bool IsCase(char c) { return c == 'C' || c == 'N'; }
}  // namespace

int vktConvertItemChar(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st) {
  if (item->item_number < 1 || item->item_number > kMaxCharItem) {
    vktSetStatus(st, VKT_RC_ITEM_NUMBER, index);
    return -1;
  }
  if (!IsCase(item->char_casesens)) {
    vktSetStatus(st, VKT_RC_CASE_PARAM, index);
    return -1;
  }
  if (item->char_precision < 1 || item->char_precision > 100) {
    vktSetStatus(st, VKT_RC_MATCH_LEVEL, index);
    return -1;
  }
  const int width = vktUnitWidth(cp);
  StructWord& wi = word->wi;
  wi.type = kWordItemText;
  wi.wordp = item->char_ptr;
  wi.wordlen = item->char_len;
  wi.precision = item->char_precision;
  wi.casesens = item->char_casesens;
  wi.mask[0] = item->char_mask[0];
  wi.mask[1] = item->char_mask[1];
  word->break_fn = vktBreakItemWord;
  word->word_rule = 0;
  vktPutMarkUnit10(width, word->item_start_unit, static_cast<uint8_t>(item->item_number));
  vktPutMarkUnit11(width, word->item_end_unit, static_cast<uint8_t>(item->item_number));
  word->window_variant = kItemWindowSlots;
  word->item_slot_length = kItemSlotLength;
  word->item_slot_count = kItemSlotCount;
  word->item_number = item->item_number;
  word->item_cond = *item;
  return 0;
}

int vktConvertItemNum(CodePageInfo, const ItemCond* item, int index, PlanWord* word, ApiStatus* st) {
  if (item->item_number < 1 || item->item_number > kMaxNumItem) {
    vktSetStatus(st, VKT_RC_ITEM_NUMBER, index);
    return -1;
  }
  if (!IsInclusion(item->num_min_equal) || !IsInclusion(item->num_max_equal)) {
    vktSetStatus(st, VKT_RC_ITEM, index);
    return -1;
  }
  word->wi.type = kWordItemRange;
  word->lower_key_len = vktEncodeItemKey(&item->num_min_value, item->item_number, kItemKeyUnitWidth, word->lower_buf);
  word->lower_key = word->lower_buf;
  word->lower_incl = item->num_min_equal;
  word->upper_key_len = vktEncodeItemKey(&item->num_max_value, item->item_number, kItemKeyUnitWidth, word->upper_buf);
  word->upper_key = word->upper_buf;
  word->upper_incl = item->num_max_equal;
  word->item_number = item->item_number;
  word->item_cond = *item;
  return 0;
}

int vktConvertItemSet(CodePageInfo, const ItemCond* item, int index, PlanWord* word, ApiStatus* st) {
  if (item->item_number < 1 || item->item_number > kMaxNumItem) {
    vktSetStatus(st, VKT_RC_ITEM_NUMBER, index);
    return -1;
  }
  if (item->set_num <= 0 || item->set_values == nullptr) {
    vktSetStatus(st, VKT_RC_ITEM, index);
    return -1;
  }
  ItemSetKey* keys = static_cast<ItemSetKey*>(std::calloc(static_cast<size_t>(item->set_num), sizeof(ItemSetKey)));
  if (keys == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrSetKeys);
    return -1;
  }
  for (int i = 0; i < item->set_num; ++i) {
    keys[i].length = vktEncodeItemKey(&item->set_values[i], item->item_number, kItemKeyUnitWidth, keys[i].key);
  }
  word->wi.type = kWordItemSet;
  word->set_keys = keys;
  word->set_count = item->set_num;
  word->item_number = item->item_number;
  word->item_cond = *item;
  return 0;
}

int vktConvertItemBackref(const ItemCond* item, int index, PlanWord* word, ApiStatus* st) {
  if (item->backref_ptr == nullptr || item->backref_len < 1 || item->backref_len > kMaxBackrefName) {
    vktSetStatus(st, VKT_RC_BACKREF_NAME, index);
    return -1;
  }
  word->wi.type = kWordBackref;
  word->wi.wordp = item->backref_ptr;
  word->wi.wordlen = item->backref_len;
  word->wi.precision = 100;
  word->wi.casesens = 'N';
  word->item_cond = *item;
  return 0;
}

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
