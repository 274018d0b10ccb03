/*
 * Turns a search condition into a postfix array of operands and operators. vktConvertCondition
 * picks the converter by the condition's type. A simple query is split into words here and gets
 * one operator at the end; the other types go through vktInfixToPostfix with a scanner of their
 * own, after which operands are filled in and their texts converted to key form. Buffers are
 * handed out through the output parameters even when a later step fails, and operand words point
 * into them, so they must live as long as the array. vktReleaseConversion frees them and needs the
 * same type that was converted.
 */
#include "engine/search/condition_converters.h"

#include <cstdlib>
#include <cstring>

#include "engine/base/status.h"
#include "engine/search/condition_checks.h"
#include "engine/search/postfix.h"
#include "engine/search/query_scanner.h"
#include "engine/storage/part_format.h"
#include "engine/text/stemmer.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"

namespace {
// Errcodes of vktConvertQuery, then that of the key list of a set. The other failures of the item
// conversions report the operand's index as errcode instead of a fixed number.
constexpr int kErrQueryMissing = 1058;
constexpr int kErrQueryBuffer = 1062;
constexpr int kErrQueryBlank = 1063;
constexpr int kErrQueryNoElements = 1064;
constexpr int kErrSetKeys = 1507;

// The limit for text items is lower because their number is stored through a single byte; numeric
// items and sets go up to the largest 16-bit signed value.
constexpr int kMaxCharItem = 254;
constexpr int kMaxNumItem = 32767;
constexpr int kMaxBackrefName = 2048;
constexpr int kItemKeyUnitWidth = 2;  // numeric item keys use 2-byte units

bool IsInclusion(char c) { return c == 'I' || c == 'X'; }
bool IsCase(char c) { return c == 'C' || c == 'N'; }
}  // namespace

// Checks a text item and fills the word from it. The text is still the caller's and unconverted on
// return; the wi.type set here is what later makes ConvertItemText pick the word up and point it
// into the key buffer. Nothing is allocated, so a failure leaves nothing to undo.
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
  // The start and end marks are built from the item number in the code page's unit width. The cast
  // to one byte loses nothing, since numbers above 254 were refused above.
  vktPutMarkUnit10(width, word->item_start_unit, static_cast<uint8_t>(item->item_number));
  vktPutMarkUnit11(width, word->item_end_unit, static_cast<uint8_t>(item->item_number));
  word->window_variant = kItemWindowSlots;
  word->item_slot_length = kItemSlotLength;
  word->item_slot_count = kItemSlotCount;
  word->item_number = item->item_number;
  // A plain structure copy: pointers inside item_cond still lead to the caller's memory.
  word->item_cond = *item;
  return 0;
}

// Encodes both bounds together with the item number into buffers inside the word itself. lower_key
// and upper_key therefore point into this very PlanWord: a word that is copied elsewhere must have
// both set again, as vktConvertQueryItems does.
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

// Encodes each value of the set as a key of its own, in the order given; a set of three values
// gives three ItemSetKey entries. The list is allocated here, belongs to the word, and is freed by
// vktReleaseItemConv.
int vktConvertItemSet(CodePageInfo, const ItemCond* item, int index, PlanWord* word, ApiStatus* st) {
  if (item->item_number < 1 || item->item_number > kMaxNumItem) {
    vktSetStatus(st, VKT_RC_ITEM_NUMBER, index);
    return -1;
  }
  // A count of zero is refused too, so the allocation and the loop below have at least one value.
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
  // The type is set together with set_keys because vktReleaseItemConv frees the list only for
  // operands of this type. Returning early above leaves neither behind.
  word->wi.type = kWordItemSet;
  word->set_keys = keys;
  word->set_count = item->set_num;
  word->item_number = item->item_number;
  word->item_cond = *item;
  return 0;
}

// Points the word at the caller's name without converting it: the later key passes pick up only
// kWordText and kWordItemText. Precision 100 and case N are fixed here, whatever the item itself
// carries.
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

// Converts the whole query to units first and scans those units afterwards, so the scanner sees
// one fixed width per character. The outputs are cleared before the first check, which makes them
// fit for release after any failure; units allocated before a failing step stay in *unit_text for
// the caller to free.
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
  // Lengths travel as int from here on, so the size is checked before the casts. With 2-byte units
  // a query of 1,073,741,823 bytes needs 2,147,483,646 and passes; one byte more is refused.
  if (capacity >= 0x7FFFFFFF) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryBuffer);
    return -1;
  }
  // The extra byte holds the terminating zero: capacity, without it, is what vktWordToKey is told
  // it may fill. A failed allocation is reported as VKT_RC_NO_QUERY here, not as a memory error.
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
  // A query can be non-empty and still yield no units, which gets a different errcode from a
  // missing query.
  if (unit_len == 0) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryBlank);
    return -1;
  }
  units[unit_len] = 0;
  // The scanner gets the units as the range to read and the original query text beside them.
  if (vktInfixToPostfix(units, units + unit_len, array, count, cp, query, vktScanQuery, st) != 0) {
    return -1;
  }
  if (*count == 0) {
    vktSetStatus(st, VKT_RC_NO_QUERY, kErrQueryNoElements);
    return -1;
  }
  return 0;
}

// Frees both results of vktConvertQuery. The array goes through vktFreePostfix, which needs the
// element count, so count must still be the one the conversion delivered.
void vktReleaseQueryConv(uint8_t* unit_text, PostfixElem* array, int count) {
  std::free(unit_text);
  vktFreePostfix(array, count);
}

// ---------------------------------------------------------------------------
// Types 1, 3, 4, 5 and 6.

namespace {

constexpr int kErrSimpleMissing = 1069;
constexpr int kErrSimpleCase = 1073;
constexpr int kErrSimpleMask = 1074;
constexpr int kErrSimpleBuffer = 1075;
constexpr int kErrSimpleBlank = 1076;
constexpr int kErrSimpleQuote = 1077;
constexpr int kErrSimpleEmptyQuote = 1078;
constexpr int kErrSimpleArray = 1079;
// The three kErrStruct codes, and also kErrOrderCopy, kErrWordKeys and kErrWordText, are shared by
// the struct and the mix conversion; the errcode alone does not tell which of the two failed.
constexpr int kErrStructMissing = 1087;
constexpr int kErrStructNoElements = 1093;
constexpr int kErrStructOperand = 1094;
constexpr int kErrItemsOrderCopy = 1500;
constexpr int kErrOrderCopy = 1501;
constexpr int kErrItemKeys = 1616;
constexpr int kErrWordKeys = 1617;
constexpr int kErrWordText = 1645;
constexpr int kErrItemsMissing = 1211;
constexpr int kErrItemsNoElements = 1220;
constexpr int kErrItemsAndUnit = 1221;
constexpr int kErrItemsOperand = 1222;
constexpr int kErrQiMissing = 1716;
constexpr int kErrQiBuffer = 1717;
constexpr int kErrQiBlank = 1718;
constexpr int kErrQiNoElements = 1719;
constexpr int kErrQiKeys = 1720;
constexpr int kErrQiQuote = 1721;
constexpr int kErrConvertedLength = 1167;
constexpr int kErrSimpleWordLength = 1168;

// Elements added each time the array of a simple condition is full.
constexpr int kSimpleGrowth = 64;

// Returns -1 so that a failing check can set the status and leave in one statement.
int Fail(ApiStatus* st, int retcode, int errcode) {
  vktSetStatus(st, retcode, errcode);
  return -1;
}

// A result of 0 from vktUnitEqualsChar counts as a match here, as with memcmp. The quote character
// depends on the kind of code page.
bool IsQuoteUnit(CodePageInfo cp, const uint8_t* u) {
  return vktUnitEqualsChar(cp, u, static_cast<uint8_t>(vktQuoteChar(cp.kind))) == 0;
}

// The whole text into key form in a new buffer of length x width + 1
// bytes, NUL-ended; *len the unit bytes.
int TextToUnits(CodePageInfo cp, const char* text, uint8_t** out, int* len, int rc_buffer,
                int err_buffer, ApiStatus* st) {
  // The retcode for a size or allocation failure comes from the caller because it differs: the
  // simple type reports a memory error, the query with items VKT_RC_NO_QUERY. On a failed
  // conversion the buffer stays in *out and is freed with the rest.
  const size_t length = std::strlen(text);
  const size_t capacity = length * static_cast<size_t>(vktUnitWidth(cp));
  if (capacity >= 0x7FFFFFFF) return Fail(st, rc_buffer, err_buffer);
  *out = static_cast<uint8_t*>(std::malloc(capacity + 1));
  if (*out == nullptr) return Fail(st, rc_buffer, err_buffer);
  if (vktWordToKey(cp, reinterpret_cast<const uint8_t*>(text), static_cast<int>(length), *out,
                   static_cast<int>(capacity), len, kNormFullKey, st) != 0) {
    return -1;
  }
  (*out)[*len] = 0;
  return 0;
}

// Copies an order string (11/errcode when that fails).
int CopyOrder(const char* order, char** copy, int errcode, ApiStatus* st) {
  // The terminating zero is copied along, since ScanOrderCopy measures the copy with strlen again.
  const size_t n = std::strlen(order);
  *copy = static_cast<char*>(std::malloc(n + 1));
  if (*copy == nullptr) return Fail(st, VKT_RC_MEMORY, errcode);
  std::memcpy(*copy, order, n + 1);
  return 0;
}

// The order string is scanned as its raw bytes, not converted to units as query texts are, and no
// query text is passed. It works on the writable private copy, so the caller's string is not
// touched.
int ScanOrderCopy(CodePageInfo cp, char* copy, PostfixElem** array, int* count, ApiStatus* st) {
  uint8_t* text = reinterpret_cast<uint8_t*>(copy);
  return vktInfixToPostfix(text, text + std::strlen(copy), array, count, cp, nullptr, vktScanOrder, st);
}

// Key buffer of the texts of a conversion: each text is converted into the
// next free bytes and its word points there.
class KeyBuffer {
 public:
  // The buffer is handed out at once and KeyBuffer has no destructor, so the holder of *out frees
  // it, also when a later Convert fails. The extra byte makes a request for 0 bytes a real
  // allocation, so a null result can only mean failure.
  int Allocate(size_t bytes, int errcode, char** out, ApiStatus* st) {
    capacity_ = bytes;
    buffer_ = static_cast<uint8_t*>(std::malloc(bytes + 1));
    *out = reinterpret_cast<char*>(buffer_);
    if (buffer_ == nullptr) return Fail(st, VKT_RC_MEMORY, errcode);
    return 0;
  }
  // Converts [text, text + length) with flags; *units and *units_len get
  // the key form.
  int Convert(CodePageInfo cp, const char* text, int length, NormFlags flags, uint8_t** units,
              int* units_len, ApiStatus* st) {
    // Texts are packed by their converted length, not by the room reserved for them. If 6 and 10
    // bytes were reserved and the first text gives only 4, the second starts at offset 4 with 12
    // bytes left. The buffer never moves, so units handed out earlier stay valid.
    uint8_t* at = buffer_ + used_;
    const int room = static_cast<int>(capacity_ - used_);
    if (vktWordToKey(cp, reinterpret_cast<const uint8_t*>(text), length, at, room, units_len, flags, st) != 0) {
      return -1;
    }
    *units = at;
    used_ += static_cast<size_t>(*units_len);
    return 0;
  }

 private:
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

// A word's text converted with flags into units of the key buffer; a word
// whose units the length field cannot hold is refused (102/1167).
int ConvertText(CodePageInfo cp, KeyBuffer* keys, PlanWord* w, NormFlags flags, ApiStatus* st) {
  uint8_t* units;
  int len;
  // The word's text is both input and output: afterwards wordp leads into the key buffer. Each
  // word must go through here once only, or its units would be converted as if they were text.
  if (keys->Convert(cp, w->wi.wordp, w->wi.wordlen, flags, &units, &len, st) != 0) return -1;
  // Has to come before the cast below, which would cut a longer length down to 16 bits.
  if (len > kVktMaxWordBytes) return Fail(st, VKT_RC_SYNTAX, kErrConvertedLength);
  w->wi.wordp = reinterpret_cast<const char*>(units);
  w->wi.wordlen = static_cast<int16_t>(len);
  return 0;
}

int ConvertWordText(CodePageInfo cp, KeyBuffer* keys, PlanWord* w, ApiStatus* st) {
  return ConvertText(cp, keys, w, kNormFullKey, st);
}

int ConvertItemText(CodePageInfo cp, KeyBuffer* keys, PlanWord* w, ApiStatus* st) {
  return ConvertText(cp, keys, w, kNormItemKey, st);
}

// A word operand from a StructWord: the image copied, the number kept.
void FillFromStructWord(PostfixElem* e, const StructWord& sw, int number) {
  // The image keeps the caller's pointers. Only words of type kWordText get their text replaced by
  // units later; other types go on using the caller's memory. The hit count starts from 0 whatever
  // the caller left in it.
  e->winfoX.wi = sw;
  e->winfoX.wi.hit_count = 0;
  e->winfoX.struct_word_no = static_cast<int16_t>(number);
}

// Makes an operand that stands for all documents. It refers to no entry of the caller's list,
// hence the number -1, and has no text, so the key passes leave it alone.
void FillAllDocs(PostfixElem* e) {
  StructWord& wi = e->winfoX.wi;
  wi.type = kWordAllDocs;
  wi.precision = 100;
  wi.casesens = 'N';
  e->winfoX.struct_word_no = -1;
}

// One item operand by its type; the index is the errcode of a failure.
int FillItem(CodePageInfo cp, const ItemCond& item, int index, bool sets_allowed, PostfixElem* e,
             ApiStatus* st) {
  // The word is filled in place inside the array, which keeps the key pointers of a range item
  // valid as long as the array does not move.
  PlanWord* w = &e->winfoX;
  w->struct_word_no = static_cast<int16_t>(index);
  switch (item.item_type) {
    case 'C': return vktConvertItemChar(cp, &item, index, w, st);
    case 'N': return vktConvertItemNum(cp, &item, index, w, st);
    case 'B': return vktConvertItemBackref(&item, index, w, st);
    case 'S':
      // Sets are accepted for a condition made of items only. In a mix the same letter falls
      // through to the item type error below.
      if (sets_allowed) return vktConvertItemSet(cp, &item, index, w, st);
      break;
    default: break;
  }
  return Fail(st, VKT_RC_ITEM_TYPE, index);
}

}  // namespace

// Splits a simple query into words at blanks and quotes, makes an operand of each with the options
// all words share, and appends one operator over all of them. Three words joined by AND give four
// elements: three operands, then kPfAnd with operand_count 3. Words are not copied but point into
// *unit_text, so that buffer must outlive the array.
int vktConvertSimple(CodePageInfo cp, const char* simple_query, SimpleOption option, uint8_t** unit_text,
                     PostfixElem** array, int* count, ApiStatus* st) {
  *unit_text = nullptr;
  *array = nullptr;
  *count = 0;
  if (vktCheckRsvSimpleOption(&option, st) != 0) return -1;
  if (simple_query == nullptr || simple_query[0] == 0) return Fail(st, VKT_RC_NO_QUERY, kErrSimpleMissing);
  if (option.casesens != 'C' && option.casesens != 'N') return Fail(st, VKT_RC_CASE_PARAM, kErrSimpleCase);
  // Two masks may both be unset, but if the first is set the second must differ from it.
  if (option.mask[0] != 0 && option.mask[0] == option.mask[1]) return Fail(st, VKT_RC_MASK, kErrSimpleMask);
  int len = 0;
  if (TextToUnits(cp, simple_query, unit_text, &len, VKT_RC_MEMORY, kErrSimpleBuffer, st) != 0) return -1;
  if (len == 0) return Fail(st, VKT_RC_NO_QUERY, kErrSimpleBlank);
  uint8_t* units = *unit_text;
  const int w = vktUnitWidth(cp);
  int capacity = 0;
  int n = 0;
  // Makes room for one more element. Growing may move the array, so references to elements must be
  // taken after the call. When it fails the old array is still in *array and is freed by the
  // release.
  auto grow = [&]() -> bool {
    if (n < capacity) return true;
    PostfixElem* bigger = static_cast<PostfixElem*>(
        std::realloc(*array, static_cast<size_t>(capacity + kSimpleGrowth) * sizeof(PostfixElem)));
    if (bigger == nullptr) return false;
    *array = bigger;
    capacity += kSimpleGrowth;
    return true;
  };
  int at = 0;
  while (at < len) {
    if (vktIsBlankUnit(units + at, w)) {
      at += w;
      continue;
    }
    int start = at;
    int word_end;
    // A quote opens a quoted word only at the start of a word; the unquoted branch does not look
    // for quotes.
    if (IsQuoteUnit(cp, units + at)) {
      // A quoted word: to the next quote that is not doubled; a doubled
      // quote stands for one (the text is shifted over the other).
      start = at + w;
      int r = start;
      int out = start;
      for (;;) {
        // The text ended before the closing quote.
        if (r >= len) return Fail(st, VKT_RC_QUOTE, kErrSimpleQuote);
        if (IsQuoteUnit(cp, units + r)) {
          // With 1-byte units, "a""b" is six units. At r = 2 the quote is followed by another, so
          // r moves to 3 and that quote is copied to position 2; b goes to 3. The quote at 5 is
          // the last unit and ends the word, leaving positions 1 to 3: a, one quote, b.
          if (r + w >= len || !IsQuoteUnit(cp, units + r + w)) break;
          r += w;
        }
        // Until the first doubled quote both positions are equal and nothing has to be moved.
        if (out != r) std::memmove(units + out, units + r, static_cast<size_t>(w));
        out += w;
        r += w;
      }
      if (out == start) return Fail(st, VKT_RC_QUOTE, kErrSimpleEmptyQuote);
      word_end = out;
      // Scanning goes on right behind the closing quote, so no blank is needed there: "ab"cd gives
      // the words ab and cd.
      at = r + w;
    } else {
      // The first unit is already known not to be blank, so the search starts at the second, and
      // the word has at least one unit.
      int offset = at + w;
      vktSkipToBlankUnit(cp, units, &offset, len);
      word_end = offset;
      at = offset;
    }
    // Checked before the length is cast to the 16-bit wordlen. The limit applies after doubled
    // quotes were reduced.
    if (word_end - start > kVktMaxWordBytes) return Fail(st, VKT_RC_SYNTAX, kErrSimpleWordLength);
    if (!grow()) return Fail(st, VKT_RC_MEMORY, kErrSimpleArray);
    PostfixElem& e = (*array)[n];
    // realloc leaves new elements uninitialised, so every field not set below depends on this
    // clearing.
    std::memset(&e, 0, sizeof e);
    e.kind = kPfOperand;
    e.itemNo = -1;
    StructWord& wi = e.winfoX.wi;
    wi.type = kWordText;
    wi.wordp = reinterpret_cast<const char*>(units + start);
    wi.wordlen = static_cast<int16_t>(word_end - start);
    wi.precision = option.precision;
    wi.collect_flag = option.collect_flag;
    wi.rangenum = option.rangenum;
    wi.range = option.range;
    wi.range_dlmno = option.range_dlmno;
    wi.start_option = option.start_option;
    wi.casesens = option.casesens;
    wi.mask[0] = option.mask[0];
    wi.mask[1] = option.mask[1];
    wi.stemming = option.stemming;
    wi.fld_number = option.fld_number;
    // Without the value 1 stem_fn stays null from the clearing above.
    if (wi.stemming == 1) e.winfoX.stem_fn = vktStemMatch;
    e.winfoX.class_byte_is = vktClassByteIs;
    e.winfoX.set_class_byte = vktSetClassByte;
    *count = ++n;
  }
  // Reached when the text had units but all of them were blank; the errcode is the same as for a
  // text that gave no units.
  if (n == 0) return Fail(st, VKT_RC_NO_QUERY, kErrSimpleBlank);
  // The operator needs a place of its own. After exactly 64 words the array is full and grows to
  // 128 here.
  if (!grow()) return Fail(st, VKT_RC_MEMORY, kErrSimpleArray);
  PostfixElem& op = (*array)[n];
  std::memset(&op, 0, sizeof op);
  // Any operator value other than these three, unknown ones included, counts as OR.
  switch (option.Operator.op) {
    case kOpAnd: op.kind = kPfAnd; break;
    case kOpAndUnit: op.kind = kPfAndUnit; break;
    case kOpNot: op.kind = kPfNot; break;
    default: op.kind = kPfOr; break;
  }
  op.op = option.Operator;  // letter and distance stay the caller's
  op.itemNo = -1;
  op.operand_count = static_cast<int16_t>(n);
  *count = n + 1;
  return 0;
}

// Uses plain free for the array, unlike the other release functions, which go through
// vktFreePostfix.
void vktReleaseSimpleConv(uint8_t* unit_text, PostfixElem* array, int) {
  // The range lists of a simple condition belong to the caller.
  std::free(unit_text);
  std::free(array);
}

// Fills the operands of an already scanned order string from the caller's words, in two passes:
// the first copies the words and adds up the space for their texts, the second converts the texts
// into one buffer of that size. One buffer suffices for all words, and the caller frees it through
// *keys.
int vktFillStructWords(PostfixElem* array, int count, const StructWord* words, int struct_num,
                       CodePageInfo cp, char** keys, ApiStatus* st) {
  const int w = vktUnitWidth(cp);
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    PostfixElem& e = array[i];
    if (e.kind != kPfOperand) continue;
    // Tested before the number is, so such an operand needs no valid itemNo.
    if (e.whole_doc == 'Y') {
      FillAllDocs(&e);
      continue;
    }
    if (e.itemNo < 0 || e.itemNo >= struct_num) return Fail(st, VKT_RC_SYNTAX, kErrStructOperand);
    FillFromStructWord(&e, words[e.itemNo], e.itemNo);
    if (e.winfoX.wi.type == kWordText) {
      if (e.winfoX.wi.wordp == nullptr || e.winfoX.wi.wordlen <= 0) return Fail(st, VKT_RC_PARAM, kErrWordText);
      // The room reserved is the source length times the unit width: a word of 5 bytes at width 2
      // counts 10. A word named twice in the order is counted and converted twice, since each
      // operand has its own copy.
      bytes += static_cast<size_t>(e.winfoX.wi.wordlen) * static_cast<size_t>(w);
    }
  }
  KeyBuffer kb;
  if (kb.Allocate(bytes, kErrWordKeys, keys, st) != 0) return -1;
  for (int i = 0; i < count; ++i) {
    PostfixElem& e = array[i];
    if (e.kind == kPfOperand && e.winfoX.wi.type == kWordText && ConvertWordText(cp, &kb, &e.winfoX, st) != 0) {
      return -1;
    }
  }
  return 0;
}

// Checks all words, even those the order string never names, before anything is allocated. The
// order string then gives the array its shape, and vktFillStructWords puts the words into its
// operands.
int vktConvertStruct(CodePageInfo cp, int struct_num, const StructWord* words, const char* order,
                     char** order_copy, char** keys, PostfixElem** array, int* count, ApiStatus* st) {
  *order_copy = nullptr;
  *keys = nullptr;
  *array = nullptr;
  *count = 0;
  if (struct_num <= 0 || words == nullptr || order == nullptr || order[0] == 0) {
    return Fail(st, VKT_RC_NO_QUERY, kErrStructMissing);
  }
  for (int i = 0; i < struct_num; ++i) {
    if (vktCheckRsvStructWord(&words[i], st) != 0) return -1;
  }
  if (CopyOrder(order, order_copy, kErrOrderCopy, st) != 0) return -1;
  if (ScanOrderCopy(cp, *order_copy, array, count, st) != 0) return -1;
  if (*count == 0) return Fail(st, VKT_RC_SYNTAX, kErrStructNoElements);
  return vktFillStructWords(*array, *count, words, struct_num, cp, keys, st);
}

// Works like vktConvertStruct, but for items: each operand is filled by the item's type, and only
// text items need the second pass. Reserved bytes are checked per operand, so an item the order
// does not name is not looked at.
int vktConvertItemCond(CodePageInfo cp, int item_num, const ItemCond* items, const char* order,
                       char** order_copy, char** keys, PostfixElem** array, int* count, ApiStatus* st) {
  *order_copy = nullptr;
  *keys = nullptr;
  *array = nullptr;
  *count = 0;
  if (item_num <= 0 || items == nullptr || order == nullptr || order[0] == 0) {
    return Fail(st, VKT_RC_NO_QUERY, kErrItemsMissing);
  }
  if (CopyOrder(order, order_copy, kErrItemsOrderCopy, st) != 0) return -1;
  if (ScanOrderCopy(cp, *order_copy, array, count, st) != 0) return -1;
  if (*count == 0) return Fail(st, VKT_RC_SYNTAX, kErrItemsNoElements);
  const int w = vktUnitWidth(cp);
  size_t bytes = 0;
  bool texts = false;
  for (int i = 0; i < *count; ++i) {
    PostfixElem& e = (*array)[i];
    // The and-unit operator is refused for items, wherever it stands in the order.
    if (e.kind == kPfAndUnit) return Fail(st, VKT_RC_SYNTAX, kErrItemsAndUnit);
    if (e.kind != kPfOperand) continue;
    if (e.itemNo < 0 || e.itemNo >= item_num) return Fail(st, VKT_RC_SYNTAX, kErrItemsOperand);
    if (e.whole_doc == 'Y') {
      FillAllDocs(&e);
      continue;
    }
    const ItemCond& item = items[e.itemNo];
    if (vktCheckRsvItemCond(&item, st) != 0) return -1;
    if (FillItem(cp, item, e.itemNo, true, &e, st) != 0) return -1;
    if (e.winfoX.wi.type == kWordItemText) {
      texts = true;
      // A negative length counts as 0, because as size_t it would become a huge number and spoil
      // the sum.
      bytes += static_cast<size_t>(e.winfoX.wi.wordlen < 0 ? 0 : e.winfoX.wi.wordlen) * static_cast<size_t>(w);
    }
  }
  // Ranges, sets and back references have no text to convert, so *keys stays null when there are
  // no text items.
  if (!texts) return 0;
  KeyBuffer kb;
  if (kb.Allocate(bytes, kErrItemKeys, keys, st) != 0) return -1;
  for (int i = 0; i < *count; ++i) {
    PostfixElem& e = (*array)[i];
    if (e.kind == kPfOperand && e.winfoX.wi.type == kWordItemText && ConvertItemText(cp, &kb, &e.winfoX, st) != 0) {
      return -1;
    }
  }
  return 0;
}

// Handles an order over words and items together. *sub tells which parts the search has to open:
// both flags when entries of both sorts are present, kVktOpenItem for items alone, else
// kVktOpenFull. After a failure it stays kVktOpenFull.
int vktConvertMix(CodePageInfo cp, int mix_num, const MixCondEntry* entries, const char* order,
                  char** order_copy, char** keys, PostfixElem** array, int* count, uint8_t* sub,
                  ApiStatus* st) {
  *order_copy = nullptr;
  *keys = nullptr;
  *array = nullptr;
  *count = 0;
  *sub = kVktOpenFull;
  if (mix_num <= 0 || entries == nullptr || order == nullptr || order[0] == 0) {
    return Fail(st, VKT_RC_NO_QUERY, kErrStructMissing);
  }
  // Set from the entries, not from the operands: an item that the order never names still adds
  // kVktOpenItem.
  bool has_words = false, has_items = false;
  for (int i = 0; i < mix_num; ++i) {
    if (vktCheckRsvMixCondEntry(&entries[i], st) != 0) return -1;
    // Kind 1 is a word and every other value is treated as an item, here and in the loop below;
    // both places must agree, as they read the same union-like entry.
    if (entries[i].entry_kind == 1) {
      if (vktCheckRsvStructWord(&entries[i].entry.word, st) != 0) return -1;
      has_words = true;
    } else {
      if (vktCheckRsvItemCond(&entries[i].entry.item, st) != 0) return -1;
      has_items = true;
    }
  }
  if (CopyOrder(order, order_copy, kErrOrderCopy, st) != 0) return -1;
  if (ScanOrderCopy(cp, *order_copy, array, count, st) != 0) return -1;
  if (*count == 0) return Fail(st, VKT_RC_SYNTAX, kErrStructNoElements);
  const int w = vktUnitWidth(cp);
  size_t bytes = 0;
  for (int i = 0; i < *count; ++i) {
    PostfixElem& e = (*array)[i];
    if (e.kind != kPfOperand) continue;
    if (e.itemNo < 0 || e.itemNo >= mix_num) return Fail(st, VKT_RC_SYNTAX, kErrStructOperand);
    const MixCondEntry& entry = entries[e.itemNo];
    if (e.whole_doc == 'Y') {
      FillAllDocs(&e);
      continue;
    }
    if (entry.entry_kind == 1) {
      FillFromStructWord(&e, entry.entry.word, e.itemNo);
      if (e.winfoX.wi.type == kWordText) {
        if (e.winfoX.wi.wordp == nullptr || e.winfoX.wi.wordlen < 1) return Fail(st, VKT_RC_PARAM, kErrWordText);
        bytes += static_cast<size_t>(e.winfoX.wi.wordlen) * static_cast<size_t>(w);
      }
    } else {
      // The false refuses sets in a mix.
      if (FillItem(cp, entry.entry.item, e.itemNo, false, &e, st) != 0) return -1;
      if (e.winfoX.wi.type == kWordItemText) {
        bytes += static_cast<size_t>(e.winfoX.wi.wordlen < 0 ? 0 : e.winfoX.wi.wordlen) * static_cast<size_t>(w);
      }
    }
  }
  // Words and item texts share this one buffer, so both kinds were added to the same sum.
  KeyBuffer kb;
  if (kb.Allocate(bytes, kErrWordKeys, keys, st) != 0) return -1;
  for (int i = 0; i < *count; ++i) {
    PostfixElem& e = (*array)[i];
    if (e.kind != kPfOperand) continue;
    // The two kinds differ in the normalisation they need. Converting does not change the type, so
    // at most one of these two lines acts on an operand.
    if (e.winfoX.wi.type == kWordText && ConvertWordText(cp, &kb, &e.winfoX, st) != 0) return -1;
    if (e.winfoX.wi.type == kWordItemText && ConvertItemText(cp, &kb, &e.winfoX, st) != 0) return -1;
  }
  *sub = has_words && has_items ? (kVktOpenFull | kVktOpenItem) : has_items ? kVktOpenItem : kVktOpenFull;
  return 0;
}

// Here the scanner itself builds the item operands from the query text, so no list of entries is
// checked. What remains is to repair key pointers, convert the item texts and strip their quotes,
// and derive *sub from the operands found.
int vktConvertQueryItems(CodePageInfo cp, const char* query, uint8_t** unit_text, char** keys,
                         PostfixElem** array, int* count, uint8_t* sub, ApiStatus* st) {
  *unit_text = nullptr;
  *keys = nullptr;
  *array = nullptr;
  *count = 0;
  *sub = kVktOpenFull;
  if (query == nullptr || query[0] == 0) return Fail(st, VKT_RC_NO_QUERY, kErrQiMissing);
  int len = 0;
  if (TextToUnits(cp, query, unit_text, &len, VKT_RC_NO_QUERY, kErrQiBuffer, st) != 0) return -1;
  if (len == 0) return Fail(st, VKT_RC_NO_QUERY, kErrQiBlank);
  uint8_t* units = *unit_text;
  if (vktInfixToPostfix(units, units + len, array, count, cp, query, vktScanQueryItems, st) != 0) return -1;
  if (*count == 0) return Fail(st, VKT_RC_NO_QUERY, kErrQiNoElements);
  const int w = vktUnitWidth(cp);
  size_t bytes = 0;
  bool has_words = false, has_items = false;
  for (int i = 0; i < *count; ++i) {
    PostfixElem& e = (*array)[i];
    if (e.kind == kPfOperand && e.winfoX.wi.type == kWordItemText) {
      // Unlike in the mix, the flags come from the operands, so only what the query really uses
      // counts.
      has_items = true;
      bytes += static_cast<size_t>(e.winfoX.wi.wordlen) * static_cast<size_t>(w);
    } else if (e.kind == kPfOperand && e.winfoX.wi.type == kWordItemRange) {
      has_items = true;
      // The element was built before it was copied into the array.
      e.winfoX.lower_key = e.winfoX.lower_buf;
      e.winfoX.upper_key = e.winfoX.upper_buf;
    } else if (e.kind == kPfOperand) {
      // Every operand that is neither an item text nor an item range counts as a word.
      has_words = true;
    }
  }
  KeyBuffer kb;
  if (kb.Allocate(bytes, kErrQiKeys, keys, st) != 0) return -1;
  for (int i = 0; i < *count; ++i) {
    PostfixElem& e = (*array)[i];
    if (e.kind != kPfOperand || e.winfoX.wi.type != kWordItemText) continue;
    // The item text comes from the converted query but is converted once more, now with the item
    // normalisation, into the separate key buffer. The quotes are removed afterwards and in place,
    // so the units scanned by the query scanner stay as they are.
    if (ConvertItemText(cp, &kb, &e.winfoX, st) != 0) return -1;
    // A quoted value loses its quotes: up to the next quote that is not
    // doubled, a doubled quote standing for one.
    uint8_t* u = reinterpret_cast<uint8_t*>(const_cast<char*>(e.winfoX.wi.wordp));
    const int n = e.winfoX.wi.wordlen;
    // An empty or unquoted value is left as it is.
    if (n < w || !IsQuoteUnit(cp, u)) continue;
    int r = w, out = 0;
    for (;;) {
      // The value ended without a closing quote.
      if (r >= n) return Fail(st, VKT_RC_QUOTE, kErrQiQuote);
      if (IsQuoteUnit(cp, u + r)) {
        // Units behind the closing quote are dropped. A value of just two quotes ends here at once
        // with length 0, which is no error, unlike an empty quoted word in a simple query.
        if (r + w >= n || !IsQuoteUnit(cp, u + r + w)) break;
        r += w;
      }
      // The opening quote is skipped, so out is always behind r and every unit has to move. The
      // value "a""b" shrinks from six units to three.
      std::memmove(u + out, u + r, static_cast<size_t>(w));
      out += w;
      r += w;
    }
    e.winfoX.wi.wordlen = static_cast<int16_t>(out);
  }
  *sub = has_words && has_items ? (kVktOpenFull | kVktOpenItem) : has_items ? kVktOpenItem : kVktOpenFull;
  return 0;
}

// The two buffers are whatever the type allocated: order copy and keys for a struct, unit text and
// keys for a query with items. Either may be null, which free accepts.
void vktReleaseStructConv(void* buffer1, void* buffer2, PostfixElem* array, int count) {
  std::free(buffer1);
  std::free(buffer2);
  vktFreePostfix(array, count);
}

void vktReleaseItemConv(void* buffer1, void* buffer2, PostfixElem* array, int count) {
  // The key lists hang on the operands, so they have to be freed before the array goes. The
  // pointer is cleared so that no later step finds a freed list.
  for (int i = 0; array != nullptr && i < count; ++i) {
    if (array[i].kind == kPfOperand && array[i].winfoX.wi.type == kWordItemSet) {
      std::free(array[i].winfoX.set_keys);
      array[i].winfoX.set_keys = nullptr;
    }
  }
  vktReleaseStructConv(buffer1, buffer2, array, count);
}

// ---------------------------------------------------------------------------
// Any type.

int vktConvertCondition(CodePageInfo cp, const SearchCond& cond, VktConversion* conv, ApiStatus* gsp) {
  switch (cond.type) {
    case VKT_COND_SIMPLE:
      return vktConvertSimple(cp, cond.simple_query, cond.simple_option, &conv->unit_text, &conv->array,
                              &conv->count, gsp);
    case VKT_COND_QUERY:
      return vktConvertQuery(cp, cond.query, &conv->unit_text, &conv->array, &conv->count, gsp);
    case VKT_COND_STRUCT:
      return vktConvertStruct(cp, cond.struct_num, cond.struct_word, cond.struct_order, &conv->order_copy,
                              &conv->keys, &conv->array, &conv->count, gsp);
    case VKT_COND_ITEMS:
      // Set here because vktConvertItemCond has no parameter for it. The simple, query and struct
      // types leave conv->sub as it came in.
      conv->sub = kVktOpenItem;
      return vktConvertItemCond(cp, cond.item_num, cond.item, cond.item_order, &conv->order_copy, &conv->keys,
                                &conv->array, &conv->count, gsp);
    case VKT_COND_MIX:
      return vktConvertMix(cp, cond.mix_num, cond.mix, cond.mix_order, &conv->order_copy, &conv->keys,
                           &conv->array, &conv->count, &conv->sub, gsp);
    case VKT_COND_QUERY_ITEMS:
      return vktConvertQueryItems(cp, cond.query, &conv->unit_text, &conv->keys, &conv->array, &conv->count,
                                  &conv->sub, gsp);
    default:
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrCondType);
      return -1;
  }
}

// The type decides which fields of conv hold buffers, so it must be the one given to
// vktConvertCondition: a query keeps its units in unit_text, a struct its order in order_copy.
void vktReleaseConversion(int type, VktConversion* conv) {
  switch (type) {
    case VKT_COND_SIMPLE:
      vktReleaseSimpleConv(conv->unit_text, conv->array, conv->count);
      break;
    case VKT_COND_QUERY:
      vktReleaseQueryConv(conv->unit_text, conv->array, conv->count);
      break;
    case VKT_COND_STRUCT:
      vktReleaseStructConv(conv->order_copy, conv->keys, conv->array, conv->count);
      break;
    case VKT_COND_QUERY_ITEMS:
      vktReleaseStructConv(conv->unit_text, conv->keys, conv->array, conv->count);
      break;
    // Both types fill operands through FillItem, hence the release that also looks for set keys.
    case VKT_COND_ITEMS:
    case VKT_COND_MIX:
      vktReleaseItemConv(conv->order_copy, conv->keys, conv->array, conv->count);
      break;
    // An unknown type allocated nothing in vktConvertCondition, so conv is only reset. That reset
    // happens for every type and drops the freed pointers.
    default:
      break;
  }
  *conv = VktConversion{};
}

