// Condition converters: a SearchCond of one type into the postfix array.
//
// Every converter takes the condition's CodePageInfo first and the status
// last, and sets its out-arguments on every return, also after a failure,
// so that the type's release can run. Words and whole query texts are
// converted into key form with the flags 0xE0.
#ifndef VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_
#define VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_

#include <cstdint>

#include "engine/search/plan.h"
#include "engine/search/search_handle.h"
#include "engine/text/code_page.h"
#include "vkt4base.h"

// Type 2, a query string: *unit_text gets the query in key form (the
// operands' texts point into it), *array and *count the postfix array.
// 25/1058 no query; 25/1062 buffer; 25/1063 nothing after conversion;
// 25/1064 no elements; the key conversion's and the scanner's failures.
int vktConvertQuery(CodePageInfo cp, const char* query, uint8_t** unit_text, PostfixElem** array,
                    int* count, ApiStatus* st);

// Frees the unit text and the postfix array of a type-2 conversion.
void vktReleaseQueryConv(uint8_t* unit_text, PostfixElem* array, int count);

// Type 1: the words of simple_query (blank separated, "..." quoted) with
// the options of the SimpleOption, then one operator over all of them with
// the caller's Operator bytes (letters other than A, D, N become an OR
// element that keeps the letter). 128/1701 reserved bytes; 25/1069 no
// query; 106/1073 case; 111/1074 equal masks; 11/1075 unit buffer; 25/1076
// nothing after conversion; 105/1077 quote not closed; 105/1078 empty
// quotes; 11/1079 element array.
int vktConvertSimple(CodePageInfo cp, const char* simple_query, SimpleOption option, uint8_t** unit_text,
                     PostfixElem** array, int* count, ApiStatus* st);
// Frees the unit text and the array (the range lists are the caller's).
void vktReleaseSimpleConv(uint8_t* unit_text, PostfixElem* array, int count);

// Type 3: the order string over numbered StructWords. 25/1087 no words or
// order; 128/1709 reserved bytes; 11/1501 order copy; 102/1093 no elements;
// then vktFillStructWords.
int vktConvertStruct(CodePageInfo cp, int struct_num, const StructWord* words, const char* order,
                     char** order_copy, char** keys, PostfixElem** array, int* count, ApiStatus* st);
// The word operands of a type-3 array: "!" becomes 'D' (word number -1),
// others copy their StructWord and keep its number; 'W' texts go into one
// key buffer (*keys). 102/1094 a number outside 1..struct_num; 2/1645 a
// word without text; 11/1617 key buffer.
int vktFillStructWords(PostfixElem* array, int count, const StructWord* words, int struct_num,
                       CodePageInfo cp, char** keys, ApiStatus* st);

// Type 4: the order string over numbered ItemConds. 25/1211 none; 11/1500
// order copy; 102/1220 no elements; 102/1221 an AND within a unit;
// 102/1222 a number out of the list; 128/1710 reserved bytes; 117 (the
// item's index) another item type; the fillers' checks; 11/1616 keys.
int vktConvertItemCond(CodePageInfo cp, int item_num, const ItemCond* items, const char* order,
                       char** order_copy, char** keys, PostfixElem** array, int* count, ApiStatus* st);

// Type 5: words and items; *sub gets the sub-indexes to open
// (kVktOpenFull for words, kVktOpenItem for items, both for both).
// 25/1087 none; 128/1754, 1709, 1710 reserved bytes; 11/1501; 102/1093;
// 102/1094; 117 an item of type 'S' or another; 2/1645; 11/1617.
int vktConvertMix(CodePageInfo cp, int mix_num, const MixCondEntry* entries, const char* order,
                  char** order_copy, char** keys, PostfixElem** array, int* count, uint8_t* sub,
                  ApiStatus* st);

// Type 6: a query string with item conditions in back quotes; *sub as for
// type 5. 25/1716 no query; 25/1717 buffer; 25/1718 nothing after
// conversion; 25/1719 no elements; 11/1720 keys; 105/1721 a quoted item
// value not closed after conversion; the scanners' failures.
int vktConvertQueryItems(CodePageInfo cp, const char* query, uint8_t** unit_text, char** keys,
                         PostfixElem** array, int* count, uint8_t* sub, ApiStatus* st);

// Types 3 and 6: both buffers and the array. Types 4 and 5: the same after
// the key arrays of the 'S' operands.
void vktReleaseStructConv(void* buffer1, void* buffer2, PostfixElem* array, int count);
void vktReleaseItemConv(void* buffer1, void* buffer2, PostfixElem* array, int count);

inline constexpr int kVktErrCondType = 1605;  // 2: a condition type other than 1-6

// What the conversion of one condition allocated, and the sub-indexes it
// needs.
struct VktConversion {
  uint8_t* unit_text = nullptr;  // types 1, 2, 6
  char* order_copy = nullptr;    // types 3, 4, 5
  char* keys = nullptr;          // types 3-6
  PostfixElem* array = nullptr;
  int count = 0;
  uint8_t sub = kVktOpenFull;
};

// A condition of any type by its converter (2/kVktErrCondType for an
// unknown type); vktReleaseConversion frees what it allocated, also after a
// failure.
int vktConvertCondition(CodePageInfo cp, const SearchCond& cond, VktConversion* conv, ApiStatus* st);
void vktReleaseConversion(int type, VktConversion* conv);

// Item operand fillers: the plan word of one item condition. index is the
// item's number in the caller's list and serves only as the errcode of
// 114 (item number), 106 (case), 26 (precision), 116 (bounds or set),
// 107 (file name) and 11/1507 (set keys).
//   'C' -> 'E': value text (the caller's bytes, converted later), case,
//       precision, masks, the item word breaker, the item's start and end
//       mark units and its slot window; item numbers 1..254.
//   'N' -> 'F': the order-preserving keys of both bounds; 1..32767.
//   'S' -> 'S': one key per value (set_keys, owned by the word).
//   'B' -> 'B': the result file name, 1..2048 bytes.
int vktConvertItemChar(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st);
int vktConvertItemNum(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st);
int vktConvertItemSet(CodePageInfo cp, const ItemCond* item, int index, PlanWord* word, ApiStatus* st);
int vktConvertItemBackref(const ItemCond* item, int index, PlanWord* word, ApiStatus* st);

#endif  // VKT_ENGINE_SEARCH_CONDITION_CONVERTERS_H_
