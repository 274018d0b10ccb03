// The converted condition and the search plan.
//
// Every search condition becomes one array of PostfixElem in postfix order:
// operands first, each operator after its operands. The optimiser flattens
// nested equal operators in place (an absorbed operator stays in the array
// with kind 50). The plan builder then lays the plan out in one zero-filled
// block:
//
//   [PlanOperator x operators][PlanWord x words][int32 x (operators + words)]
//
// the last area holding every operator's child list. A child number below
// the word count names a PlanWord, a higher one a PlanOperator (own number =
// word count + operator index); the root is always an operator, and
// operator numbers follow the word numbers directly. Child lists are sorted
// ascending, except that the first child of a NOT ('N') stays first.
//
// A PlanWord begins with the image of a StructWord (a converter fills a
// word by copying one); its hit_count is the word's count, zeroed and
// filled by the search. The rest are the fields the matchers read.
//
// Lifetime: the postfix array lives until the converter's release, the plan
// block and the RankSetting until the end of the search call. Pointers of
// plan words into the postfix array ('F' keys) stay valid because the array
// outlives the search.
#ifndef VKT_ENGINE_SEARCH_PLAN_H_
#define VKT_ENGINE_SEARCH_PLAN_H_

#include <cstdint>

#include "engine/text/code_page.h"
#include "engine/text/stemmer.h"
#include "engine/text/word_break.h"
#include "vkt4base.h"

// ---------------------------------------------------------------------------
// Element kinds (PostfixElem::kind).

// The longest word text (bytes) a StructWord's 16-bit length field holds: a
// longer word is refused where it is cut or converted, never cut short.
inline constexpr int kVktMaxWordBytes = 32767;

inline constexpr int16_t kPfStart = 0;       // bottom of the conversion stack
inline constexpr int16_t kPfOr = 1;          // "+"
inline constexpr int16_t kPfSlash = 2;       // "/": produced by no scanner; like AND
inline constexpr int16_t kPfAnd = 3;         // "*"
inline constexpr int16_t kPfAndUnit = 4;     // "*n": AND within one delimiter unit
inline constexpr int16_t kPfNot = 5;         // "-": first operand without the others
inline constexpr int16_t kPfSpecialNot = 6;  // "#" (and "!"): NOT, always unit 'S'
inline constexpr int16_t kPfOpen = 7;        // "("
inline constexpr int16_t kPfClose = 8;       // ")"
inline constexpr int16_t kPfOperand = 9;
inline constexpr int16_t kPfEnd = 10;        // end of the condition
inline constexpr int16_t kPfPlanResult = 25;  // plan builder stack: an operator's result
inline constexpr int16_t kPfOptResult = 30;   // optimiser stack: an operator's result
inline constexpr int16_t kPfDeleted = 50;     // absorbed by the optimiser; skipped

inline constexpr int kPfKindCount = 11;  // kinds 0..10 index the converter's tables

// 1 for the operator kinds 1..6.
inline bool vktIsOperatorKind(int kind) { return kind >= kPfOr && kind <= kPfSpecialNot; }

// Operator letters (SearchOperator::op) the search accepts.
inline constexpr char kOpAnd = 'A';
inline constexpr char kOpOr = 'O';
inline constexpr char kOpNot = 'N';
inline constexpr char kOpAndUnit = 'D';

// Evaluation units.
inline constexpr char kUnitStrict = 'S';
inline constexpr char kUnitFuzzy = 'F';

// Operand kinds (StructWord::type of a plan word).
inline constexpr char kWordText = 'W';       // a word in key form
inline constexpr char kWordAllDocs = 'D';    // all documents
inline constexpr char kWordBackref = 'B';    // an earlier result file
inline constexpr char kWordItemText = 'E';   // a character item value
inline constexpr char kWordItemRange = 'F';  // a numeric item range
inline constexpr char kWordItemSet = 'S';    // a numeric item set

// Item windows of 'E' words.
inline constexpr int32_t kItemWindowSlots = 1;   // window variant: item slots
inline constexpr int32_t kItemSlotLength = 130;
inline constexpr int32_t kItemSlotCount = 254;

inline constexpr int kMaskUnitBytes = 6;
inline constexpr int kItemKeyBytes = 16;

// One value key of an 'S' word: its length and the item key.
struct ItemSetKey {
  int32_t length;
  uint8_t key[kItemKeyBytes];
};

typedef int (*VktClassByteIsFn)(char layout, const uint8_t* unit, uint8_t value, int width);
typedef void (*VktSetClassByteFn)(char layout, uint8_t* unit, uint8_t value, int width);

// ---------------------------------------------------------------------------
// PlanWord: one operand of the condition and one word of the plan.
struct PlanWord {
  // type, options, text and count, laid out as a StructWord. For 'W' and
  // 'E' wi.wordp is the key form in units (wi.wordlen bytes); for 'B' the
  // file name (not NUL-terminated). wi.hit_count is the word's count.
  StructWord wi;
  uint8_t mask_unit[2][kMaskUnitBytes];  // the two mask characters as units
  int16_t struct_word_no;  // types 3 and 5: the StructWord / entry number
                           // (-1 for an all-documents operand); the
                           // frequency key of the search
  uint8_t* variants;       // Hangul variant table (vktHangulVariants) or NULL
  VktUnitBreakFn break_fn;  // 'W': slot 2 + word rule; 'E': vktBreakItemWord
  uint8_t word_rule;        // word rule of the part the word is searched in
  VktHangulRunFn hangul_run_fn;  // vktHangulRunClassFn of the kind
  StemMatchFn stem_fn;           // vktStemMatch when wi.stemming is 1
  VktClassByteIsFn class_byte_is;
  VktSetClassByteFn set_class_byte;
  // 'E' words.
  uint8_t item_start_unit[kMaskUnitBytes];  // vktPutMarkUnit10 of the item number
  uint8_t item_end_unit[kMaskUnitBytes];    // vktPutMarkUnit11
  int32_t window_variant;    // 1: item slots
  int32_t item_slot_length;  // 130
  int32_t item_slot_count;   // 254
  int32_t item_number;
  // 'S' words.
  ItemSetKey* set_keys;
  int32_t set_count;
  // 'F' words: the key pointers point at the two buffers.
  uint8_t* lower_key;
  int32_t lower_key_len;
  char lower_incl;  // 'I' included, 'X' excluded
  uint8_t* upper_key;
  int32_t upper_key_len;
  char upper_incl;
  uint8_t lower_buf[kItemKeyBytes];
  uint8_t upper_buf[kItemKeyBytes];
  int16_t unit_width;    // vktUnitWidth of the kind
  int16_t plan_word_no;  // number among the plan's words that are not 'D'
  ItemCond item_cond;    // an item condition written in back quotes
};

// ---------------------------------------------------------------------------
// PostfixElem: one element of the converted condition.
struct PostfixElem {
  int16_t kind;       // kPf...
  SearchOperator op;  // operators: letter, distance (kind 4), discon; zero for operands
  char unit;          // operators: 'S', 'F' or 0
  PlanWord winfoX;    // operands only
  int32_t itemNo;     // order strings: operand number (0-based), -1 for operators
  char whole_doc;     // 'Y': the all-documents operand "!" of an order string
  int16_t operand_count;  // operators: 2 from the converter, more after flattening
  // Scratch fields of the optimiser's and the plan builder's stacks.
  int16_t stack_pos;
  int32_t stack_opno;
  int16_t stack_seq;
  char owns_ranges;   // winfoX.wi.range was allocated by the range option
};

// ---------------------------------------------------------------------------
// PlanOperator: one operator of the plan.
struct PlanOperator {
  SearchOperator op;      // letter 'A', 'O', 'N' or 'D'; op_discon = discon_count
  int32_t operand_count;
  int32_t* children;      // operand_count child numbers, inside the plan block
  int32_t own_number;     // word count + operator index
  char unit;
};

// ---------------------------------------------------------------------------
// RankSetting: the ranking options as the search uses them.
struct RankSetting {
  uint8_t weight_option;
  char howto_operate;      // 'S' or 'F'
  RankDoc* rankdoc;
  int32_t rankcount;       // 0x7FFFFFFF when the caller gave 0
  RankCallback* callback;
};

inline constexpr int32_t kVktRankAll = 0x7FFFFFFF;

// ---------------------------------------------------------------------------
// The plan.

// Builds the plan block from the (optimised) array; discon_count becomes
// every operator's op_discon. All four outputs are set on every return.
// 11/1711 work stack, 11/1712 block, 17/1068 inconsistent shape.
int vktBuildPlan(PostfixElem* array, int count, int discon_count, int* word_count,
                 PlanWord** words, int* operator_count, PlanOperator** block, ApiStatus* st);

// Completes the plan words for the opened index. full_info and item_info
// (either may be NULL) address the four creation bytes of the Full and the
// Item part: codepage, index_purpose, disable, word_rule. With both, 'E'
// and 'F' words use the Item bytes and all others the Full bytes.
// 17/1714 none given; 111/1109 equal masks; 111/1110 a mask that is a word
// character; 11/1999 variant table. Stops at the first failure.
int vktPreparePlanWords(PlanWord* words, int word_count, CodePageInfo cp,
                        const uint8_t* full_info, const uint8_t* item_info, ApiStatus* st);

// Frees what the words own (their variant tables); the block itself is
// freed by its owner with vktFreeIfSet.
void vktFreePlan(PlanWord* words, int word_count);
void vktFreeIfSet(void* p);

// *a - *b: the comparator of child lists.
int vktCompareInts(const int32_t* a, const int32_t* b);

// Offsets of the four creation bytes.
inline constexpr int kCreationCodepage = 0;
inline constexpr int kCreationPurpose = 1;
inline constexpr int kCreationDisable = 2;
inline constexpr int kCreationWordRule = 3;

#endif  // VKT_ENGINE_SEARCH_PLAN_H_
