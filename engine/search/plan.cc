/*
 * Turns a postfix query into numbered operators and words, then readies the words for matching.
 * vktBuildPlan evaluates the postfix elements on a stack and lays the operators, words and child
 * numbers out in one zeroed block, where operators name their operands by number.
 * vktPreparePlanWords changes words in place: it folds text, settles the mask units and builds the
 * Hangul variants. The variants are released by vktFreePlan, which reads the words and so must run
 * before their block is freed.
 */
#include "engine/search/plan.h"

#include <cstdlib>
#include <cstring>

#include "engine/search/postfix.h"
#include "engine/text/case_fold.h"
#include "engine/base/alloc.h"
#include "engine/base/status.h"

namespace {

constexpr int kErrPlanStack = 1711;
constexpr int kErrPlanBlock = 1712;
constexpr int kErrPlanShape = 1068;
constexpr int kErrNoPartInfo = 1714;
constexpr int kErrMaskEqual = 1109;
constexpr int kErrMaskWordChar = 1110;

// One entry of the plan builder's stack: an operand (its postfix position
// and word sequence number) or an operator's result (kind 25, its number).
struct PlanStackEntry {
  int16_t kind;
  int pos;
  int16_t seq;
  int32_t opno;
};

// Word numbers lie below operator numbers, so ascending order puts an operator's words ahead of
// its nested results.
void SortChildren(PlanOperator* op) {
  int32_t* first = op->children;
  int n = op->operand_count;
  // NOT keeps its positive operand first and sorts only the others.
  if (op->op.op == kOpNot) {
    ++first;
    --n;
  }
  if (n > 1) {
    std::qsort(first, static_cast<size_t>(n), sizeof(int32_t), [](const void* a, const void* b) {
      return vktCompareInts(static_cast<const int32_t*>(a), static_cast<const int32_t*>(b));
    });
  }
}

bool UnitEmpty(const uint8_t* unit) {
  for (int i = 0; i < kMaskUnitBytes; ++i) {
    if (unit[i] != 0) return false;
  }
  return true;
}

}  // namespace

// On success, and also on a shape error, *block owns the whole allocation and the caller frees it;
// *words points inside it and must not be freed. The two memory failures leave both null. The
// postfix array is written too: its elements receive their stack position, sequence or operator
// number.
int vktBuildPlan(PostfixElem* array, int count, int discon_count, int* word_count,
                 PlanWord** words, int* operator_count, PlanOperator** block, ApiStatus* st) {
  *word_count = 0;
  *words = nullptr;
  *operator_count = 0;
  *block = nullptr;
  // Each element pushes at most one entry, so count entries are enough.
  PlanStackEntry* stack = static_cast<PlanStackEntry*>(
      std::malloc(sizeof(PlanStackEntry) * static_cast<size_t>(count > 0 ? count : 1)));
  if (stack == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrPlanStack);
    return -1;
  }
  int nops = 0, nwords = 0;
  for (int i = 0; i < count; ++i) {
    if (array[i].kind == kPfOperand) {
      ++nwords;
    } else if (array[i].kind != kPfDeleted) {
      ++nops;
    }
  }
  const size_t bytes = sizeof(PlanOperator) * static_cast<size_t>(nops) +
                       sizeof(PlanWord) * static_cast<size_t>(nwords) +
                       sizeof(int32_t) * static_cast<size_t>(nops + nwords);
  uint8_t* mem = static_cast<uint8_t*>(vktZalloc(1, bytes > 0 ? bytes : 1));
  if (mem == nullptr) {
    std::free(stack);
    vktSetStatus(st, VKT_RC_MEMORY, kErrPlanBlock);
    return -1;
  }
  PlanOperator* ops = reinterpret_cast<PlanOperator*>(mem);
  PlanWord* pw = reinterpret_cast<PlanWord*>(mem + sizeof(PlanOperator) * static_cast<size_t>(nops));
  int32_t* child_area = reinterpret_cast<int32_t*>(
      mem + sizeof(PlanOperator) * static_cast<size_t>(nops) +
      sizeof(PlanWord) * static_cast<size_t>(nwords));
  // An operand or a result is popped by one operator at most, so the children of all operators
  // together fit in this many slots.
  const int child_cap = nops + nwords;

  int rc = 0;
  int depth = 0, placed_ops = 0, placed_words = 0, used_children = 0;
  int16_t seq = 0;
  for (int px = 0; px < count && rc == 0; ++px) {
    PostfixElem& e = array[px];
    if (e.kind == kPfDeleted) continue;
    if (e.kind == kPfOperand) {
      PlanStackEntry& s = stack[depth++];
      s.kind = kPfOperand;
      s.pos = px;
      s.opno = 0;
      // A kWordAllDocs operand takes no sequence number: text, all-documents, text gives 0, -1, 1.
      s.seq = e.winfoX.wi.type == kWordAllDocs ? static_cast<int16_t>(-1) : seq++;
      e.stack_pos = static_cast<int16_t>(px);
      e.stack_seq = s.seq;
      continue;
    }
    const int k = e.operand_count;
    // Rejects an operator that asks for more operands than the stack holds before anything is read
    // below its bottom.
    if (placed_ops >= nops || k < 0 || k > depth || used_children + k > child_cap) {
      rc = -1;
      break;
    }
    PlanOperator& op = ops[placed_ops];
    op.op = e.op;
    op.operand_count = k;
    op.children = child_area + used_children;
    used_children += k;
    for (int i = 0; i < k; ++i) {
      const PlanStackEntry& s = stack[depth - k + i];
      if (s.kind == kPfPlanResult) {
        op.children[i] = s.opno;
        continue;
      }
      if (placed_words >= nwords) {
        rc = -1;
        break;
      }
      // Words are placed when an operator consumes them, not when they appear. For A B C AND OR,
      // AND places B and C as 0 and 1 and becomes 3; OR then places A as 2 and becomes 4, with
      // children 2 and 3. plan_word_no keeps the query order, so A still has 0.
      PlanWord& w = pw[placed_words];
      w = array[s.pos].winfoX;
      w.plan_word_no = s.seq;
      op.children[i] = placed_words++;
    }
    if (rc != 0) break;
    op.own_number = nwords + placed_ops;
    op.unit = e.unit;
    // Has to follow the copy of e.op, which would overwrite it.
    op.op.op_discon = discon_count;
    e.stack_opno = op.own_number;
    ++placed_ops;
    depth -= k;
    PlanStackEntry& r = stack[depth++];
    r.kind = kPfPlanResult;
    r.pos = px;
    r.seq = 0;
    r.opno = op.own_number;
  }
  // A valid plan leaves exactly one operator result. An empty array fails here, and so does a lone
  // operand without an operator.
  if (rc == 0 && (depth != 1 || stack[0].kind != kPfPlanResult)) rc = -1;
  std::free(stack);

  // Operator numbers follow the word numbers directly.
  const int missing = nwords - placed_words;
  if (missing > 0) {
    for (int i = 0; i < placed_ops; ++i) {
      if (ops[i].own_number >= nwords) ops[i].own_number -= missing;
      for (int c = 0; c < ops[i].operand_count; ++c) {
        if (ops[i].children[c] >= nwords) ops[i].children[c] -= missing;
      }
    }
  }
  if (rc == 0) {
    for (int i = 0; i < placed_ops; ++i) SortChildren(&ops[i]);
  } else {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kErrPlanShape);
  }
  *word_count = placed_words;
  *words = pw;
  *operator_count = placed_ops;
  *block = ops;
  return rc;
}

// On -1 the words before the failing one may already hold variants, so vktFreePlan is still
// needed. The word's text is folded in its own buffer, which must be writable.
int vktPreparePlanWords(PlanWord* words, int word_count, CodePageInfo cp,
                        const uint8_t* full_info, const uint8_t* item_info, ApiStatus* st) {
  const int width = vktUnitWidth(cp);
  for (int i = 0; i < word_count; ++i) {
    PlanWord& w = words[i];
    StructWord& wi = w.wi;
    const uint8_t* info;
    if (full_info != nullptr && item_info != nullptr) {
      // With both parts open the word's type picks the part; with one open, that part serves every
      // word.
      info = wi.type == kWordItemText || wi.type == kWordItemRange ? item_info : full_info;
    } else if (full_info != nullptr) {
      info = full_info;
    } else if (item_info != nullptr) {
      info = item_info;
    } else {
      vktSetStatus(st, VKT_RC_UNEXPECTED, kErrNoPartInfo);
      return -1;
    }
    w.class_byte_is = vktClassByteIs;
    w.set_class_byte = vktSetClassByte;
    w.unit_width = static_cast<int16_t>(width);
    w.word_rule = info[kCreationWordRule];
    if (wi.weight <= 0) wi.weight = 100;
    if (wi.type != kWordText && wi.type != kWordItemText) continue;

    // The text is the conversion's own key buffer.
    uint8_t* units = reinterpret_cast<uint8_t*>(const_cast<char*>(wi.wordp));
    if ((info[kCreationDisable] & 0x01) != 0 || wi.casesens == 'N') {
      // Folding comes before vktHangulVariants, which reads the same buffer.
      if (units != nullptr && wi.wordlen > 0) vktFoldLetterClass(units, wi.wordlen, width);
    }
    if (wi.mask[0] != 0 && wi.mask[0] == wi.mask[1]) {
      vktSetStatus(st, VKT_RC_MASK, kErrMaskEqual);
      return -1;
    }
    for (int m = 0; m < 2; ++m) {
      // The mask option of a query gives the units; the records give the
      // characters.
      if (UnitEmpty(w.mask_unit[m])) {
        if (wi.mask[m] == 0) continue;
        vktCharToUnit(cp, w.mask_unit[m], static_cast<uint8_t>(wi.mask[m]));
      }
      // Checks the unit from either source, since a mask that is also a word character could not
      // be told from the text.
      if (vktIsWordUnit(cp, w.mask_unit[m])) {
        vktSetStatus(st, VKT_RC_MASK, kErrMaskWordChar);
        return -1;
      }
    }
    if (wi.type != kWordText) continue;
    // Without the option, vktMatchVariants opens no word-start set for this word.
    if (!vktIsHangulKind(cp)) wi.start_option = 0;
    if (vktHangulVariants(cp, wi.type, units, wi.wordlen, wi.precision, &w.variants, st) < 0) {
      return -1;
    }
    w.break_fn = vktUnitBreakerFor(w.word_rule);
    w.hangul_run_fn = vktHangulRunClassFn(cp);
    if (wi.stemming == 1) w.stem_fn = vktStemMatch;
  }
  return 0;
}

// Releases only the variants; the words themselves lie in the block from vktBuildPlan and stay
// allocated.
void vktFreePlan(PlanWord* words, int word_count) {
  if (words == nullptr) return;
  for (int i = 0; i < word_count; ++i) vktFreeTermVariants(&words[i].variants);
}

void vktFreeIfSet(void* p) {
  if (p != nullptr) std::free(p);
}

// The difference cannot overflow for non-negative values, such as the child numbers sorted above.
int vktCompareInts(const int32_t* a, const int32_t* b) { return *a - *b; }
