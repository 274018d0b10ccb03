// The condition conversion exports (see convert_exports.h).
#include "engine/search/convert_exports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "engine/base/bridge.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "engine/search/condition_checks.h"
#include "engine/search/condition_converters.h"
#include "engine/search/postfix.h"
#include "engine/search/search_trace.h"
#include "engine/search/word_form.h"

// The count is added to *written before the result is looked at, so it grows even when the
// conversion fails. A caller that wants the length of one word has to start from 0, as PlaceWord
// does.
int vktKeyToCondText(CodePageInfo cp, const char* key, int key_length, char* dst, int room,
                     int* written, uint8_t flag, ApiStatus* st) {
  int n = 0;
  const int rc = vktUnitsToOwnText(cp, reinterpret_cast<const uint8_t*>(key), key_length,
                                   flag & kNormAlternative, reinterpret_cast<uint8_t*>(dst), room,
                                   &n, kVktErrCondKeyText, st);
  *written += n;
  return rc < 0 ? -1 : 0;
}

namespace {

// One entry of the text writer's stack: an operand's number, or the text
// of an operator's expression.
struct TextEntry {
  // Only read while expression is false; the entry of an expression carries 0 here.
  int number;
  bool expression;
  std::string text;
};

void AppendOperand(const TextEntry& e, std::string* out) {
  if (e.expression) {
    *out += e.text;
  } else {
    *out += std::to_string(e.number) + " ";
  }
}

// otherwise is the text for a unit that is neither fuzzy nor strict: a blank after an operator,
// nothing after "!".
std::string UnitSuffix(char unit, const char* otherwise) {
  if (unit == kUnitFuzzy) return "F ";
  if (unit == kUnitStrict) return "S ";
  return otherwise;
}

// Yields the sign with its trailing blank: "* " without a unit, "*F " for a fuzzy one, "*5S " for
// a strict kPfAndUnit whose op_dlmno is 5. FormatText writes kPfSpecialNot itself, so that kind
// does not come here.
std::string OperatorWord(const PostfixElem& e) {
  std::string word;
  switch (e.kind) {
    case kPfOr: word = "+"; break;
    case kPfAnd: word = "*"; break;
    case kPfNot: word = "-"; break;
    case kPfAndUnit: word = "*" + std::to_string(e.op.op_dlmno); break;
    default: word = "?"; break;
  }
  return word + UnitSuffix(e.unit, " ");
}

// Runs the postfix array over a stack of texts instead of values. For 1 2 3 AND OR, with two
// operands each, the AND turns 2 and 3 into "( 2 * 3 ) " and the OR, being last, gives "1 + ( 2 *
// 3 ) ". Operands are numbered in array order, the order in which BuildResult fills the records,
// so number k must stay the k-th record.
int FormatText(PostfixElem* array, int count, char* dst, int dst_size, ApiStatus* st) {
  std::vector<TextEntry> stack;
  stack.reserve(static_cast<size_t>(count));
  int next_number = 1;
  // Deleted elements may trail the array. The outermost operator is the last live element, and
  // missing it would put parentheses round the whole text.
  int last = count - 1;
  while (last >= 0 && array[last].kind == kPfDeleted) --last;
  for (int i = 0; i < count; ++i) {
    const PostfixElem& e = array[i];
    if (e.kind == kPfDeleted) continue;
    if (e.kind == kPfOperand) {
      stack.push_back({next_number++, false, std::string()});
      continue;
    }
    // Special_Not takes one operand whatever its operand_count holds. The check below keeps first
    // from wrapping round when the stack has fewer entries than the operator wants.
    const int n = e.kind == kPfSpecialNot ? 1 : e.operand_count;
    if (n < 1 || static_cast<size_t>(n) > stack.size()) {
      vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrCondTextShape);
      return -1;
    }
    const size_t first = stack.size() - static_cast<size_t>(n);
    std::string text;
    if (e.kind == kPfSpecialNot) {
      const TextEntry& operand = stack[first];
      text = "!" + UnitSuffix(e.unit, "");
      // The suffix ends in a blank and the operand's text begins with one, so one is dropped: a
      // fuzzy unit over operand 3 gives "!F 3 ".
      if (!text.empty() && text.back() == ' ') text.pop_back();
      text += operand.expression ? " " + operand.text + " " : " " + std::to_string(operand.number) + " ";
    } else {
      const bool outer = i == last;
      const std::string word = OperatorWord(e);
      if (!outer) text = "( ";
      for (size_t k = first; k < stack.size(); ++k) {
        if (k != first) text += word;
        AppendOperand(stack[k], &text);
      }
      if (!outer) text += ") ";
    }
    // An inner text ends up inside the final one, so one that is already too long stops the work
    // here. The comparison keeps a byte for the NUL: a dst of 64 bytes holds 63 characters.
    if (text.size() >= static_cast<size_t>(dst_size)) {
      vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrCondTextRoom);
      return -1;
    }
    // The operands were copied into text above, so their entries can go before the new expression
    // takes their place.
    stack.resize(first);
    stack.push_back({0, true, std::move(text)});
  }
  // An empty array leaves no entry and a missing operator leaves several; both are refused.
  if (stack.size() != 1) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrCondTextShape);
    return -1;
  }
  std::string result;
  AppendOperand(stack[0], &result);
  // Needed besides the check in the loop, because a lone operand ("1 ") gets here without passing
  // any operator.
  if (result.size() >= static_cast<size_t>(dst_size)) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrCondTextRoom);
    return -1;
  }
  std::memcpy(dst, result.c_str(), result.size() + 1);
  return 0;
}

}  // namespace

int vktFormatCondText(PostfixElem* array, int count, char* dst, int dst_size, ApiStatus* st) {
  if (vktOptimizePostfix(array, count, nullptr, st) != 0) return -1;
  // The stack and the strings can throw when memory runs out; callers only ever see -1 and the
  // status.
  try {
    return FormatText(array, count, dst, dst_size, st);
  } catch (const std::bad_alloc&) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrCondTextMemory);
    return -1;
  }
}

namespace {

// The errcodes and result type of one of the two exports.
struct ConvertCodes {
  int no_handle;   // 1: hdlpp NULL
  int no_result;   // 2: new_cond_ptr NULL
  int handle_mem;  // 11
  int codepage;    // 108
  int type;        // 2
  int empty;       // 25
  int block_mem;   // 11
  bool mix;        // the type-5 result of types 5 and 6
};
// The values stand in field order. The two sets share no number, so one of these errcodes also
// tells which export set it.
constexpr ConvertCodes kStructCodes{1618, 1634, 1619, 1620, 1621, 1622, 1623, false};
constexpr ConvertCodes kMixCodes{1679, 1671, 1672, 1673, 1674, 1675, 1677, true};

// Gives 1 for 0 to 9 and 2 for 10 to 99; Layout uses it as the width of the widest operand number.
int DecimalDigits(int n) {
  int d = 1;
  while (n >= 10) n /= 10, ++d;
  return d;
}

// Layout and BuildResult must use this same test, or the room counted for words would differ from
// the room filled.
bool IsItemOperand(const PostfixElem& e) {
  return e.winfoX.wi.type == kWordItemText || e.winfoX.wi.type == kWordItemRange;
}

// Step 7: the array without its all-documents operands, each Special_Not
// given one operand.
std::vector<PostfixElem> KeptElements(const PostfixElem* array, int count) {
  // Works on copies and leaves the source array whole, since BuildResult still reads a simple
  // condition's operator from there.
  std::vector<PostfixElem> kept;
  kept.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    PostfixElem e = array[i];
    if (e.kind == kPfOperand && (e.whole_doc == 'Y' || e.winfoX.wi.type == kWordAllDocs)) continue;
    if (e.kind == kPfSpecialNot) e.operand_count = 1;
    kept.push_back(e);
  }
  return kept;
}

// Where each area of the block starts.
struct BlockLayout {
  size_t records = 0, ranges = 0, texts = 0, order = 0, size = 0;
  int operands = 0;
};

// Counts ranges under the same condition under which PlaceWord copies them, so that copy needs no
// bounds check of its own. count is the number of elements before the all-documents operands were
// dropped, which can only make the order area larger.
BlockLayout Layout(const std::vector<PostfixElem>& kept, int count, const SearchCond& cond,
                   bool mix) {
  BlockLayout b;
  size_t range_count = 0, key_length = 0;
  for (const PostfixElem& e : kept) {
    if (e.kind != kPfOperand) continue;
    ++b.operands;
    if (mix && IsItemOperand(e)) continue;
    const StructWord& w = e.winfoX.wi;
    if (w.rangenum > 0 && w.range != nullptr) range_count += static_cast<size_t>(w.rangenum);
    if (w.wordlen > 0) key_length += static_cast<size_t>(w.wordlen);
  }
  const size_t record = mix ? sizeof(MixCondEntry) : sizeof(StructWord);
  // Two output bytes per key byte, rounded up: 5 key bytes ask for 10 and get 16.
  const size_t text_room = (2 * key_length + 7) / 8 * 8;
  const size_t n = static_cast<size_t>(count);
  // Each element is allowed the widest number plus 16 characters: 12 elements give (2 + 16) * 12 +
  // 1 = 217 bytes, the last one for the NUL.
  size_t order_room = (static_cast<size_t>(DecimalDigits(count)) + 16) * n + 1;
  if (cond.type != VKT_COND_SIMPLE && cond.query != nullptr) order_room += std::strlen(cond.query);
  b.records = 0;
  b.ranges = record * static_cast<size_t>(b.operands);
  b.texts = b.ranges + sizeof(DelimRange) * range_count;
  b.order = b.texts + text_room;
  b.size = b.order + order_room;
  return b;
}

// The StructWord of an operand with its texts and ranges moved into the
// block. 0 or -1.
int PlaceWord(const PostfixElem& e, CodePageInfo cp, char* block, const BlockLayout& b,
              size_t* range_at, size_t* text_at, StructWord* out, ApiStatus* st) {
  *out = e.winfoX.wi;
  out->hit_count = 0;
  if (out->rangenum > 0 && out->range != nullptr) {
    const size_t bytes = sizeof(DelimRange) * static_cast<size_t>(out->rangenum);
    std::memcpy(block + *range_at, out->range, bytes);
    out->range = reinterpret_cast<DelimRange*>(block + *range_at);
    *range_at += bytes;
  }
  char* text = block + *text_at;
  // Only what is left of the texts area, so that a word cannot run into the order string behind
  // it.
  const int room = static_cast<int>(b.order - *text_at);
  // A kWordBackref name is copied byte for byte; only kWordText goes through the key conversion.
  if (out->type == kWordBackref && out->wordp != nullptr && out->wordlen > 0) {
    std::memcpy(text, out->wordp, static_cast<size_t>(out->wordlen));
    out->wordp = text;
    *text_at += static_cast<size_t>(out->wordlen);
  } else if (out->type == kWordText) {
    int written = 0;
    if (vktKeyToCondText(cp, out->wordp, out->wordlen, text, room, &written, kNormFullKey, st) !=
        0) {
      return -1;
    }
    out->wordp = text;
    // The length now counts text bytes instead of key bytes, and it alone marks where the text
    // ends.
    out->wordlen = static_cast<int16_t>(written);
    *text_at += static_cast<size_t>(written);
  }
  return 0;
}

// Steps 8-10 for types 1, 2 and 6.
int BuildResult(ConvertHandle* h, const SearchCond& cond, const VktConversion& conv,
                CodePageInfo cp, const ConvertCodes& codes, SearchCond* out, ApiStatus* st) {
  std::vector<PostfixElem> kept = KeptElements(conv.array, conv.count);
  const BlockLayout b = Layout(kept, conv.count, cond, codes.mix);
  char* block = static_cast<char*>(std::calloc(1, b.size));
  if (block == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, codes.block_mem);
    return -1;
  }
  // The handle takes the block before it is filled, so a failure further down leaks nothing: the
  // next conversion or the release frees it.
  h->block = block;
  h->size = static_cast<int32_t>(b.size);
  size_t range_at = b.ranges, text_at = b.texts;
  int k = 0;
  for (const PostfixElem& e : kept) {
    if (e.kind != kPfOperand) continue;
    if (codes.mix) {
      auto* entry = reinterpret_cast<MixCondEntry*>(block) + k;
      if (IsItemOperand(e)) {
        entry->entry_kind = 2;
        entry->entry.item = e.winfoX.item_cond;
      } else {
        entry->entry_kind = 1;
        if (PlaceWord(e, cp, block, b, &range_at, &text_at, &entry->entry.word, st) != 0) return -1;
      }
    } else {
      auto* word = reinterpret_cast<StructWord*>(block) + k;
      if (PlaceWord(e, cp, block, b, &range_at, &text_at, word, st) != 0) return -1;
    }
    ++k;
  }

  char* order = block + b.order;
  const int order_room = static_cast<int>(b.size - b.order);
  if (cond.type == VKT_COND_SIMPLE) {
    // One operator follows all the words of a simple condition, so the last element decides the
    // text between them. ConvertBody has ruled out a count of 0, which would make this index
    // negative.
    const PostfixElem& op = conv.array[conv.count - 1];
    std::string between;
    switch (op.op.op) {
      case kOpAnd: between = " * "; break;
      case kOpOr: between = " + "; break;
      case kOpNot: between = " - "; break;
      case kOpAndUnit: between = " *" + std::to_string(op.op.op_dlmno) + " "; break;
      default: between = " ? "; break;
    }
    std::string text;
    // Three words under AND become "1  * 2  * 3 ", as each number brings a blank of its own and
    // the operator text has one on both sides.
    for (long i = 1; i <= k; ++i) {
      if (i > 1) text += between;
      text += std::to_string(i) + " ";
    }
    if (text.size() >= static_cast<size_t>(order_room)) {
      vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrCondTextRoom);
      return -1;
    }
    std::memcpy(order, text.c_str(), text.size() + 1);
  } else if (vktFormatCondText(kept.data(), static_cast<int>(kept.size()), order, order_room, st) !=
             0) {
    return -1;
  }

  // Filled only once the block is complete, so after a failure the caller keeps the zeroed
  // condition from ConvertBody. On success the record and order pointers lead into the block and
  // are valid only as long as it is.
  std::memset(out, 0, sizeof *out);
  out->scope = cond.scope;
  out->discon_count = cond.discon_count;
  out->count_hint = cond.count_hint;
  out->codepage = cond.codepage;
  if (codes.mix) {
    out->type = VKT_COND_MIX;
    out->mix_num = k;
    out->mix = reinterpret_cast<const MixCondEntry*>(block);
    out->mix_order = order;
  } else {
    out->type = VKT_COND_STRUCT;
    out->struct_num = k;
    out->struct_word = reinterpret_cast<StructWord*>(block);
    out->struct_order = order;
  }
  return 0;
}

void ConvertBody(const ConvertCodes& codes, ConvertHandle** hdlpp, const SearchCond& cond,
                 SearchCond* out, ApiStatus* gsp) {
  // Cleared before any check, so a failed call returns an empty condition. cond is Convert's own
  // copy, which lets the caller pass the same structure as input and result.
  std::memset(out, 0, sizeof *out);
  ConvertHandle* h = *hdlpp;
  // *hdlpp must be NULL or come from an earlier call, because its block is freed below. A new
  // handle is handed out before the input is checked, so the caller has to release it after a
  // failed conversion too.
  if (h == nullptr) {
    h = static_cast<ConvertHandle*>(std::calloc(1, sizeof(ConvertHandle)));
    if (h == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, codes.handle_mem);
      return;
    }
  }
  // An earlier result from this handle ends here, even when this call then fails.
  std::free(h->block);
  h->block = nullptr;
  h->size = 0;
  *hdlpp = h;
  if (vktCheckRsvSearchCond(&cond, gsp) != 0) return;
  if (cond.codepage < 1 || cond.codepage > kCpKindCount) {
    vktSetStatus(gsp, VKT_RC_CODEPAGE, codes.codepage);
    return;
  }
  const bool handled = codes.mix ? cond.type == VKT_COND_MIX || cond.type == VKT_COND_QUERY_ITEMS
                                 : cond.type == VKT_COND_SIMPLE || cond.type == VKT_COND_QUERY ||
                                       cond.type == VKT_COND_STRUCT;
  if (!handled) {
    vktSetStatus(gsp, VKT_RC_PARAM, codes.type);
    return;
  }
  const CodePageInfo cp = vktMakeCodePageInfo(cond.codepage);
  VktConversion conv;
  if (vktConvertCondition(cp, cond, &conv, gsp) == 0) {
    if (conv.count == 0) {
      vktSetStatus(gsp, VKT_RC_NO_QUERY, codes.empty);
    } else if (cond.type == VKT_COND_STRUCT || cond.type == VKT_COND_MIX) {
      *out = cond;
    } else {
      BuildResult(h, cond, conv, cp, codes, out, gsp);
    }
  }
  // Runs after success and failure alike; PlaceWord has copied the word texts into the block by
  // then.
  vktReleaseConversion(cond.type, &conv);
}

// Both exports come through here and trace under the same name; only codes tells them apart.
void Convert(const ConvertCodes& codes, ConvertHandle** hdlpp, SearchCond cond,
             SearchCond* new_cond_ptr, ApiStatus* gsp) {
  VktExportFrame f("VKTconvertSearchCond", gsp, VktFrameKind::kOpensUnit);
  f.SkipEnd();
  f.ParamPointer("hdlpp", hdlpp);
  if (hdlpp != nullptr) f.ParamPointer("*hdlpp", *hdlpp);
  if (f.tracing()) vktTraceSearchCond(cond);
  f.ParamPointer("new_cond_ptr", new_cond_ptr);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  if (hdlpp == nullptr) {
    vktSetStatus(gsp, VKT_RC_HANDLE, codes.no_handle);
    return;
  }
  if (new_cond_ptr == nullptr) {
    vktSetStatus(gsp, VKT_RC_PARAM, codes.no_result);
    return;
  }
  // The body and the end trace dereference both pointers, which the checks above allow. Those
  // early returns write no end trace.
  vktBridge(gsp, [&] { ConvertBody(codes, hdlpp, cond, new_cond_ptr, gsp); });
  if (f.tracing()) {
    vktTrace(stderr, "VKTconvertSearchCond end", nullptr, nullptr, 0);
    f.ParamPointer("*hdlpp", *hdlpp);
    vktTraceSearchCond(*new_cond_ptr);
    vktTraceStatusBlock(gsp, kVktProcessedLast);
  }
}

}  // namespace

extern "C" {

VKT_EXPORT void VKTconvertSearchCond(ConvertHandle** hdlpp, SearchCond cond,
                                     SearchCond* new_cond_ptr, ApiStatus* gsp) {
  Convert(kStructCodes, hdlpp, cond, new_cond_ptr, gsp);
}

VKT_EXPORT void VKTconvertSearchCond_Mix(ConvertHandle** hdlpp, SearchCond cond,
                                         SearchCond* new_cond_ptr, ApiStatus* gsp) {
  Convert(kMixCodes, hdlpp, cond, new_cond_ptr, gsp);
}

VKT_EXPORT void VKTconvertSearchCond_Release(ConvertHandle** hdlpp) {
  if (vktTextTraceOn()) {
    vktTrace(stderr, "VKTconvertSearchCond_Release", nullptr, nullptr, 0);
    vktTrace(stderr, nullptr, "hdlpp", hdlpp, 0);
  }
  // *hdlpp is cleared at the end, so a second call does nothing. Results that point into the block
  // end with it.
  if (hdlpp == nullptr || *hdlpp == nullptr) return;
  std::free((*hdlpp)->block);
  std::free(*hdlpp);
  *hdlpp = nullptr;
}

}  // extern "C"
