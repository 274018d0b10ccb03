#include "engine/search/postfix.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "engine/base/util.h"

namespace {

// Errcodes of the precedence converter and the optimiser.
constexpr int kErrParenUnopened = 1129;
constexpr int kErrSequence = 1130;
constexpr int kErrResultAlloc = 1131;
constexpr int kErrStackGrow = 1132;
constexpr int kErrParenUnclosed = 1133;
constexpr int kErrStackLeft = 1134;
constexpr int kErrOptAlloc = 1125;
constexpr int kErrOptOperands = 1126;
constexpr int kErrOptResult = 1127;

// The operator stack's first elements lie on the C stack (an element is
// about 450 bytes: a heap array of them comes from the allocator's slow
// path); the result array starts at kFirstStep elements (a condition of
// one or two words fits) and grows by kGrowStep.
constexpr int kStackHere = 8;
constexpr int kFirstStep = 2;
constexpr int kGrowStep = 64;

// Sequence table: kSequence[previous][next] is 1 when next may follow
// previous. The element before the first one is the start (kind 0).
constexpr uint8_t kSequence[kPfKindCount][kPfKindCount] = {
    //  0  1  2  3  4  5  6  7  8  9 10
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1},  // 0 start
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 1 OR
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 2 /
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 3 AND
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 4 AND within a unit
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 5 NOT
    {0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0},  // 6 Special_Not
    {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0},  // 7 (
    {0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1},  // 8 )
    {0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1},  // 9 operand
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // 10 end
};

// Decision table: kDecision[stack top][incoming].
enum Decision : uint8_t {
  kNever = 0,  // excluded by the sequence table and the parenthesis count
  kPush,       // push the incoming element
  kPop,        // pop the top (emitting it when its kind is emitted), decide again
  kMatch,      // pop the top without emitting it; push nothing
};
constexpr Decision N = kNever, P = kPush, O = kPop, M = kMatch;
constexpr Decision kDecision[kPfKindCount][kPfKindCount] = {
    //  0  1  2  3  4  5  6  7  8  9 10
    {N, P, P, P, P, P, P, P, N, P, M},  // 0 start
    {N, O, P, P, P, P, P, P, O, P, O},  // 1 OR
    {N, O, O, O, O, O, P, P, O, P, O},  // 2 /
    {N, O, O, O, O, O, P, P, O, P, O},  // 3 AND
    {N, O, O, O, O, O, P, P, O, P, O},  // 4 AND within a unit
    {N, O, O, O, O, O, P, P, O, P, O},  // 5 NOT
    {N, O, O, O, O, O, O, P, O, P, O},  // 6 Special_Not
    {N, P, P, P, P, P, P, P, M, P, O},  // 7 (
    {N, O, O, O, O, O, O, N, O, N, O},  // 8 )
    {N, O, O, O, O, O, O, N, O, N, O},  // 9 operand
    {N, N, N, N, N, N, N, N, N, N, N},  // 10 end
};

// Emit table: popped elements of these kinds go to the result.
constexpr bool kEmitted[kPfKindCount] = {false, true, true, true, true, true,
                                         true,  false, false, true, false};

bool ValidKind(int kind) { return kind >= 0 && kind < kPfKindCount; }

// Frees the range list an operand owns.
void FreeOwnedRanges(PostfixElem* e) {
  if (e->kind == kPfOperand && e->owns_ranges && e->winfoX.wi.rangenum > 0) {
    std::free(e->winfoX.wi.range);
    e->winfoX.wi.range = nullptr;
  }
}

// An array of elements that grows by kGrowStep (from kFirstStep when
// empty): malloc'ed, or first the caller's area here.
struct ElemArray {
  PostfixElem* data = nullptr;
  PostfixElem* here = nullptr;
  int size = 0;
  int capacity = 0;

  bool InHere() const { return here != nullptr && data == here; }
  bool Reserve(int n) {
    if (n <= capacity) return true;
    int cap = capacity;
    while (cap < n) cap += cap == 0 ? kFirstStep : kGrowStep;
    const size_t bytes = sizeof(PostfixElem) * static_cast<size_t>(cap);
    void* p = InHere() ? std::malloc(bytes) : std::realloc(data, bytes);
    if (p == nullptr) return false;
    if (InHere()) std::memcpy(p, here, sizeof(PostfixElem) * static_cast<size_t>(size));
    data = static_cast<PostfixElem*>(p);
    capacity = cap;
    return true;
  }
  void Free() {
    if (!InHere()) std::free(data);
  }
};

}  // namespace

static_assert(std::is_trivially_copyable<PostfixElem>::value, "elements are copied as bytes");

int vktInfixToPostfix(uint8_t* text, const uint8_t* end, PostfixElem** result, int* count,
                      CodePageInfo cp, const char* extra, VktScanFn scan, ApiStatus* st) {
  *result = nullptr;
  *count = 0;
  ElemArray stack;
  // Only the elements below the stack's size are read: the start element
  // is cleared, the others are written when pushed.
  PostfixElem stack_here[kStackHere];
  stack.data = stack.here = stack_here;
  vktZeroBytes(&stack.data[0], sizeof stack.data[0]);
  stack.capacity = kStackHere;
  stack.size = 1;  // element 0: the start, kind 0
  ElemArray out;

  int rc = 0;
  int previous = kPfStart;
  int depth = 0;
  uint8_t* cursor = text;
  PostfixElem elem;
  bool held = false;  // elem owns what it points to until it is pushed
  for (;;) {
    uint8_t* next = cursor;
    held = false;
    if (scan(cursor, end, &elem, &next, cp, extra, text, st) != 0) {
      rc = -1;
      break;
    }
    held = true;
    const int kind = elem.kind;
    if (!ValidKind(kind)) {
      vktSetStatus(st, VKT_RC_SEQUENCE, kErrSequence);
      rc = -1;
      break;
    }
    if (kind == kPfOpen) ++depth;
    if (kind == kPfClose && --depth < 0) {
      vktSetStatus(st, VKT_RC_PAREN, kErrParenUnopened);
      rc = -1;
      break;
    }
    if (!kSequence[previous][kind]) {
      vktSetStatus(st, VKT_RC_SEQUENCE, kErrSequence);
      rc = -1;
      break;
    }
    // Pop while the table says so, then push or match.
    for (;;) {
      if (stack.size == 0) {
        vktSetStatus(st, VKT_RC_SEQUENCE, kErrStackLeft);
        rc = -1;
        break;
      }
      const PostfixElem& top = stack.data[stack.size - 1];
      Decision d = kDecision[top.kind][kind];
      if (d == kPush) {
        if (stack.size == stack.capacity && !stack.Reserve(stack.size + 1)) {
          vktSetStatus(st, VKT_RC_MEMORY, kErrStackGrow);
          rc = -1;
          break;
        }
        vktCopyBytes(&stack.data[stack.size++], &elem, sizeof elem);
        held = false;
        break;
      }
      if (d == kMatch) {
        --stack.size;
        break;
      }
      if (d == kNever) {
        vktSetStatus(st, VKT_RC_SEQUENCE, kErrSequence);
        rc = -1;
        break;
      }
      if (kEmitted[top.kind]) {
        if (!out.Reserve(out.size + 1)) {
          vktSetStatus(st, VKT_RC_MEMORY, kErrResultAlloc);
          rc = -1;
          break;
        }
        vktCopyBytes(&out.data[out.size], &top, sizeof top);
        out.data[out.size].operand_count = 2;
        ++out.size;
      }
      --stack.size;
    }
    if (rc != 0) break;
    previous = kind;
    cursor = next;
    if (kind == kPfEnd) break;
  }

  if (rc == 0) {
    if (depth != 0) {
      vktSetStatus(st, VKT_RC_PAREN, kErrParenUnclosed);
      rc = -1;
    } else if (stack.size != 0) {
      vktSetStatus(st, VKT_RC_SEQUENCE, kErrStackLeft);
      rc = -1;
    } else if (out.size == 1) {
      if (!out.Reserve(2)) {
        vktSetStatus(st, VKT_RC_MEMORY, kErrResultAlloc);
        rc = -1;
      } else {
        PostfixElem& orop = out.data[1];
        vktZeroBytes(&orop, sizeof orop);
        orop.kind = kPfOr;
        orop.op.op = kOpOr;
        orop.operand_count = 1;
        out.size = 2;
      }
    }
  }
  if (rc != 0) {
    // What the elements own goes now: the caller sees no elements.
    if (held) FreeOwnedRanges(&elem);
    for (int i = 0; i < stack.size; ++i) FreeOwnedRanges(&stack.data[i]);
    for (int i = 0; i < out.size; ++i) FreeOwnedRanges(&out.data[i]);
  }
  stack.Free();
  *result = out.data;
  *count = rc == 0 ? out.size : 0;
  return rc;
}

int vktOptimizePostfix(PostfixElem* array, int count, int* max_operands, ApiStatus* st) {
  // Work stack: -1 for an operand, else the position of the operator whose
  // result the entry stands for.
  int* stack = static_cast<int*>(std::malloc(sizeof(int) * static_cast<size_t>(count > 0 ? count : 1)));
  if (stack == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrOptAlloc);
    return -1;
  }
  if (max_operands != nullptr) *max_operands = 2;
  int rc = 0;
  if (count > 2) {
    int depth = 0;
    for (int px = 0; px < count && rc == 0; ++px) {
      PostfixElem& e = array[px];
      if (e.kind == kPfDeleted) continue;
      if (e.kind == kPfOperand) {
        stack[depth++] = -1;
        continue;
      }
      const int k = e.operand_count;
      if (k > depth || k < 0) {
        vktSetStatus(st, VKT_RC_SYNTAX, kErrOptOperands);
        rc = -1;
        break;
      }
      if (e.kind != kPfNot && e.kind != kPfSpecialNot && k > 0) {
        for (int i = depth - 1; i >= depth - k; --i) {
          if (stack[i] < 0) continue;
          PostfixElem& inner = array[stack[i]];
          if (inner.kind == e.kind && inner.unit == e.unit &&
              std::memcmp(&inner.op, &e.op, sizeof e.op) == 0) {
            e.operand_count = static_cast<int16_t>(e.operand_count + inner.operand_count - 1);
            if (max_operands != nullptr && e.operand_count > *max_operands) {
              *max_operands = e.operand_count;
            }
            inner.kind = kPfDeleted;
          }
        }
      }
      depth -= k;
      stack[depth++] = px;
    }
    if (rc == 0 && (depth != 1 || stack[0] < 0)) {
      vktSetStatus(st, VKT_RC_SYNTAX, kErrOptResult);
      rc = -1;
    }
  }
  vktDumpPostfix(array, count);
  std::free(stack);
  return rc;
}

void vktDumpPostfix(const PostfixElem* array, int count) {
  if (!vktTextTraceOn()) return;
  vktTrace(stderr, "<< Optimized query >>", nullptr, nullptr, 0);
  for (int px = 0; px < count; ++px) {
    const PostfixElem& e = array[px];
    if (e.kind == kPfDeleted) continue;
    if (e.kind == kPfOperand) {
      const StructWord& wi = e.winfoX.wi;
      if (wi.wordp != nullptr && wi.wordlen > 0) {
        vktTrace(stderr, nullptr, "postfix[px].winfoX.wi.wordp", wi.wordp, wi.wordlen);
      } else if (e.whole_doc == 'Y') {
        vktTrace(stderr, nullptr, "postfix[px].whole_doc", &e.whole_doc, 1);
      } else {
        vktTrace(stderr, nullptr, "postfix[px].itemNo", &e.itemNo, 4);
      }
      continue;
    }
    char text[64];
    const int n = e.operand_count;
    switch (e.kind) {
      case kPfOr: std::snprintf(text, sizeof text, "+ (%d)", n); break;
      case kPfSlash: std::snprintf(text, sizeof text, "/ (%d)", n); break;
      case kPfAnd: std::snprintf(text, sizeof text, "* (%d)", n); break;
      case kPfAndUnit: std::snprintf(text, sizeof text, "*%d (%d)", e.op.op_dlmno, n); break;
      case kPfNot: std::snprintf(text, sizeof text, "- (%d)", n); break;
      case kPfSpecialNot: std::snprintf(text, sizeof text, "Special_Not (%d)", n); break;
      default: std::snprintf(text, sizeof text, "??????"); break;
    }
    vktTrace(stderr, nullptr, "Operator", text, static_cast<int>(std::strlen(text)));
  }
}

void vktFreePostfix(PostfixElem* array, int count) {
  if (array == nullptr) return;
  for (int i = 0; i < count; ++i) FreeOwnedRanges(&array[i]);
  std::free(array);
}
