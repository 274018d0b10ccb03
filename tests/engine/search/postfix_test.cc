// The precedence converter, the optimiser and the plan builder, driven
// through the query-string converter (kind 8 unless stated).
#include "engine/search/postfix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/search/condition_converters.h"
#include "engine/search/plan.h"
#include "engine/search/rank_setting.h"

namespace {

const CodePageInfo kCp8 = vktMakeCodePageInfo(kCpWin1252);

// Operand text of kind-8 units: the letter with its case.
std::string UnitText(const StructWord& wi) {
  // These two types are handled first because their text is not made of units: all-documents has a
  // fixed sign, and a file name is raw bytes bounded by wordlen rather than by a terminator.
  if (wi.type == kWordAllDocs) return "!";
  if (wi.type == kWordBackref) return "'" + std::string(wi.wordp, wi.wordlen) + "'";
  std::string s;
  const uint8_t* u = reinterpret_cast<const uint8_t*>(wi.wordp);
  // Each step takes a character byte and its class byte; the i + 1 bound keeps the class read
  // inside the word. The key holds letters in upper case, so 'A' (0x41) with the lower class
  // becomes 'a' (0x61).
  for (int i = 0; i + 1 < wi.wordlen; i += 2) {
    char c = static_cast<char>(u[i]);
    if (u[i + 1] == kUnitLower) c = static_cast<char>(c + 0x20);
    s += c;
  }
  return s;
}

// Writes each operator as sign, distance, unit and operand count, so an AND within distance 3 and
// unit S over two operands reads "*3S(2)". Deleted elements are skipped because flattening leaves
// them in the array.
std::string Render(const PostfixElem* a, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const PostfixElem& e = a[i];
    if (e.kind == kPfDeleted) continue;
    if (!out.empty()) out += ' ';
    if (e.kind == kPfOperand) {
      out += UnitText(e.winfoX.wi);
      continue;
    }
    // Indexed by the numeric value of the kind, so the table must follow the order of the
    // enumerators. Both AND kinds print "*"; the distance tells them apart.
    static const char* kSign[] = {"?", "+", "/", "*", "*", "-", "#"};
    out += e.kind >= kPfOr && e.kind <= kPfSpecialNot ? kSign[e.kind] : "?";
    if (e.kind == kPfAndUnit) out += std::to_string(e.op.op_dlmno);
    if (e.unit != 0) out += e.unit;
    out += "(" + std::to_string(e.operand_count) + ")";
  }
  return out;
}

std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// One converted query; released at the end of the scope.
struct Query {
  std::string text;  // file names point into it
  uint8_t* units = nullptr;
  PostfixElem* array = nullptr;
  int count = 0;
  ApiStatus st{};
  int rc = 0;

  explicit Query(const std::string& t, CodePageInfo cp = kCp8) : text(t) {
    rc = vktConvertQuery(cp, text.c_str(), &units, &array, &count, &st);
  }
  ~Query() { vktReleaseQueryConv(units, array, count); }
  // The destructor releases units and array, so a copy would release the same buffers twice.
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  std::string Converted() const { return rc == 0 ? Render(array, count) : StatusText(st); }
  // Works on the array in place: once it has run, Converted() would render the flattened form too.
  // A failed conversion is reported again unchanged, which is why failing queries have the same
  // text in both columns of the table.
  std::string Optimized() {
    if (rc != 0) return StatusText(st);
    if (vktOptimizePostfix(array, count, nullptr, &st) != 0) return StatusText(st);
    return Render(array, count);
  }
};

struct ConvertCase {
  const char* query;
  const char* converted;  // postfix as converted, or retcode/errcode
  const char* optimized;  // after the optimiser
};

class ConvertTest : public ::testing::TestWithParam<ConvertCase> {};

TEST_P(ConvertTest, PostfixAndFlattening) {
  const ConvertCase& c = GetParam();
  Query q(c.query);
  EXPECT_EQ(q.Converted(), c.converted) << c.query;
  EXPECT_EQ(q.Optimized(), c.optimized) << c.query;
}

// In "a * b * c" the inner AND is dropped and the outer one takes all three operands; OR does the
// same, while NOT and Special_Not stay nested. A lone operand gets an OR of one, so that the array
// still ends in an operator. In "a * () * b" the first AND claims two operands with only one
// before it, and the optimiser fails with 1126. "a + ()" has the same defect but only two
// elements, too few for that check.
INSTANTIATE_TEST_SUITE_P(
    Queries, ConvertTest,
    ::testing::Values(
        ConvertCase{"a + b * c", "a b c *(2) +(2)", "a b c *(2) +(2)"},
        ConvertCase{"(a + b) * c", "a b +(2) c *(2)", "a b +(2) c *(2)"},
        ConvertCase{"a * b * c", "a b *(2) c *(2)", "a b c *(3)"},
        ConvertCase{"a + b + c + d", "a b +(2) c +(2) d +(2)", "a b c d +(4)"},
        ConvertCase{"(a * b) * (c * d)", "a b *(2) c d *(2) *(2)", "a b c d *(4)"},
        ConvertCase{"a - b - c", "a b -(2) c -(2)", "a b -(2) c -(2)"},
        ConvertCase{"a # b # c", "a b #(2) c #(2)", "a b #(2) c #(2)"},
        ConvertCase{"a * b + c * d", "a b *(2) c d *(2) +(2)", "a b *(2) c d *(2) +(2)"},
        // Special_Not binds tighter than AND; AND and NOT bind equally.
        ConvertCase{"a * b # c", "a b c #(2) *(2)", "a b c #(2) *(2)"},
        ConvertCase{"a # b * c", "a b #(2) c *(2)", "a b #(2) c *(2)"},
        ConvertCase{"a - b * c", "a b -(2) c *(2)", "a b -(2) c *(2)"},
        ConvertCase{"a * b - c", "a b *(2) c -(2)", "a b *(2) c -(2)"},
        // AND within a unit flattens only with the same distance.
        ConvertCase{"a *3 b *3 c", "a b *3(2) c *3(2)", "a b c *3(3)"},
        ConvertCase{"a *3 b *2 c", "a b *3(2) c *2(2)", "a b *3(2) c *2(2)"},
        ConvertCase{"a * b *3 c", "a b *(2) c *3(2)", "a b *(2) c *3(2)"},
        // Units stay as written until vktSetOperatorUnits.
        ConvertCase{"a *S b * c", "a b *S(2) c *(2)", "a b *S(2) c *(2)"},
        ConvertCase{"x", "x +(1)", "x +(1)"},
        ConvertCase{"((x))", "x +(1)", "x +(1)"},
        ConvertCase{"! x", "! x #(2)", "! x #(2)"},
        ConvertCase{"!S x", "! x #S(2)", "! x #S(2)"},
        ConvertCase{"-x", "-x +(1)", "-x +(1)"},
        ConvertCase{"*x + +y", "*x +y +(2)", "*x +y +(2)"},
        ConvertCase{"a *3S b", "a b *3S(2)", "a b *3S(2)"},
        ConvertCase{"a+b", "a+b +(1)", "a+b +(1)"},
        ConvertCase{"\"c d\" * 'r.res'", "c d 'r.res' *(2)", "c d 'r.res' *(2)"},
        // Failures.
        ConvertCase{") a", "103/1129", "103/1129"},
        ConvertCase{"( a", "103/1133", "103/1133"},
        ConvertCase{"a b", "104/1130", "104/1130"},
        ConvertCase{"a +", "104/1130", "104/1130"},
        ConvertCase{"+ a", "104/1130", "104/1130"},
        ConvertCase{"a (b)", "104/1130", "104/1130"},
        ConvertCase{"(a) b", "104/1130", "104/1130"},
        // Empty parentheses pass the tables and vanish: the OR keeps its
        // count of 2 and the plan builder refuses it (PlanTest.EmptyOperand).
        ConvertCase{"a + ()", "a +(2)", "a +(2)"},
        ConvertCase{"a * () * b", "a *(2) b *(2)", "102/1126"},
        ConvertCase{"x ! y", "104/1130", "104/1130"},
        ConvertCase{"a *33 b", "104/1130", "104/1130"},
        ConvertCase{"()", "25/1064", "25/1064"},
        ConvertCase{"", "25/1058", "25/1058"},
        ConvertCase{"   ", "25/1063", "25/1063"}));

TEST(ConvertTest, NullQuery) {
  uint8_t* units = nullptr;
  PostfixElem* array = nullptr;
  // Starts at a nonzero value to prove that a failing call resets the count.
  int count = 7;
  ApiStatus st{};
  EXPECT_EQ(vktConvertQuery(kCp8, nullptr, &units, &array, &count, &st), -1);
  EXPECT_EQ(StatusText(st), "25/1058");
  EXPECT_EQ(count, 0);
  EXPECT_EQ(array, nullptr);
}

// 150 nested parentheses push 151 elements: the work stack grows past its
// first 100 elements.
TEST(ConvertTest, DeepNesting) {
  // 99 parentheses and the operand make exactly 100 elements, 100 are the first to need growth,
  // and 400 go well beyond it. The second query checks that an operator inside the parentheses and
  // one after them still come out in the right order.
  for (int depth : {99, 100, 150, 400}) {
    std::string text = std::string(depth, '(') + "a" + std::string(depth, ')');
    Query q(text);
    EXPECT_EQ(q.Converted(), "a +(1)") << depth;
    std::string deep = std::string(depth, '(') + "a * b" + std::string(depth, ')') + " + c";
    Query q2(deep);
    EXPECT_EQ(q2.Converted(), "a b *(2) c +(2)") << depth;
  }
}

// A long flat query grows the result array in steps.
TEST(ConvertTest, LongQuery) {
  std::string text = "w";
  for (int i = 0; i < 300; ++i) text += " * w";
  Query q(text);
  ASSERT_EQ(q.rc, 0);
  // 301 words and 300 operators. Flattening does not shorten the array: the last AND, at index
  // 600, survives with all 301 operands and the other 299 are only marked deleted.
  EXPECT_EQ(q.count, 601);
  int max_operands = 0;
  ASSERT_EQ(vktOptimizePostfix(q.array, q.count, &max_operands, &q.st), 0);
  EXPECT_EQ(max_operands, 301);
  EXPECT_EQ(q.array[600].operand_count, 301);
  EXPECT_EQ(q.array[600].kind, kPfAnd);
}

// Units have to be set between conversion and optimisation, because ANDs with different units must
// not be merged. With 'F' as the ranking's choice the unmarked AND becomes "*F" and stays apart
// from "*S". Without ranking the units are cleared and all three operands end up in one AND.
TEST(UnitsTest, RankedUnitsStopFlattening) {
  RankInfo rank{};
  rank.howto_operate = 'F';
  {
    Query q("a *S b * c");
    vktSetOperatorUnits(q.array, q.count, &rank);
    EXPECT_EQ(q.Optimized(), "a b *S(2) c *F(2)");
  }
  {
    Query q("a *S b * c");
    vktSetOperatorUnits(q.array, q.count, nullptr);
    EXPECT_EQ(q.Optimized(), "a b c *(3)");
  }
  {
    // Special_Not is always strict; a written unit stays; 0 takes the raw byte.
    Query q("a #F b *F c + d");
    // An operator without a written unit takes this value as it is, so with 0 the "+" has no unit
    // and none is printed.
    rank.howto_operate = 0;
    vktSetOperatorUnits(q.array, q.count, &rank);
    EXPECT_EQ(q.Converted(), "a b #S(2) c *F(2) d +(2)");
  }
}

// Arrays the converter never produces reach the optimiser's checks.
TEST(OptimizeTest, MalformedArrays) {
  auto operand = [] {
    PostfixElem e{};
    e.kind = kPfOperand;
    return e;
  };
  auto op = [](int16_t kind, int16_t n) {
    PostfixElem e{};
    e.kind = kind;
    e.operand_count = n;
    return e;
  };
  {
    // The AND claims three operands but only two precede it.
    std::vector<PostfixElem> a = {operand(), operand(), op(kPfAnd, 3)};
    ApiStatus st{};
    EXPECT_EQ(vktOptimizePostfix(a.data(), 3, nullptr, &st), -1);
    EXPECT_EQ(StatusText(st), "102/1126");
  }
  {
    // The AND takes two of the three operands, so one is left over beside its result.
    std::vector<PostfixElem> a = {operand(), operand(), operand(), op(kPfAnd, 2)};
    ApiStatus st{};
    EXPECT_EQ(vktOptimizePostfix(a.data(), 4, nullptr, &st), -1);
    EXPECT_EQ(StatusText(st), "102/1127");
  }
  {
    // Two elements or fewer are left alone.
    std::vector<PostfixElem> a = {operand(), op(kPfAnd, 5)};
    ApiStatus st{};
    int max = 0;
    EXPECT_EQ(vktOptimizePostfix(a.data(), 2, &max, &st), 0);
    EXPECT_EQ(max, 2);
  }
}

// ---------------------------------------------------------------------------
// The plan.

struct Plan {
  int words = 0, ops = 0;
  PlanWord* word = nullptr;
  PlanOperator* op = nullptr;
  ApiStatus st{};
  int rc = 0;
  Plan(PostfixElem* a, int n, int discon = 0) {
    rc = vktBuildPlan(a, n, discon, &words, &word, &ops, &op, &st);
  }
  // The words lie inside the block that op points to, so what they hold must be released before
  // the block itself is freed. There is no separate free for word.
  ~Plan() {
    vktFreePlan(word, words);
    vktFreeIfSet(op);
  }
  // Returns a copy of the child list, valid only to ask for after a successful build and for i
  // below ops.
  std::vector<int> Children(int i) const { return {op[i].children, op[i].children + op[i].operand_count}; }
};

TEST(PlanTest, FlattenedAndIsOneOperator) {
  Query q("a * b * c");
  ASSERT_EQ(q.Optimized(), "a b c *(3)");
  // The 9 is handed through to op_discon of the operator.
  Plan p(q.array, q.count, 9);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.words, 3);
  ASSERT_EQ(p.ops, 1);
  EXPECT_EQ(p.Children(0), (std::vector<int>{0, 1, 2}));
  // Operators are numbered after the words: with words 0 to 2, the first operator is 3.
  EXPECT_EQ(p.op[0].own_number, 3);
  EXPECT_EQ(p.op[0].op.op, 'A');
  EXPECT_EQ(p.op[0].op.op_discon, 9);
  EXPECT_EQ(UnitText(p.word[0].wi), "a");
  EXPECT_EQ(UnitText(p.word[2].wi), "c");
  EXPECT_EQ(p.word[1].plan_word_no, 1);
  // One block: the operators, then the words, then the child lists.
  const uint8_t* base = reinterpret_cast<const uint8_t*>(p.op);
  // Pins the block layout to the byte: one operator, directly followed by three words, directly
  // followed by the child numbers, with no padding between them.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(p.word), base + sizeof(PlanOperator));
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(p.op[0].children),
            base + sizeof(PlanOperator) + 3 * sizeof(PlanWord));
}

struct PlanCase {
  const char* query;
  std::vector<std::string> words;            // in plan order
  // A child below the word count is an index into the word array; from the word count on it names
  // an operator, as word count plus operator index.
  std::vector<std::vector<int>> children;    // per operator
};

class PlanShapeTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanShapeTest, WordsAndChildren) {
  const PlanCase& c = GetParam();
  Query q(c.query);
  ASSERT_EQ(q.rc, 0);
  ASSERT_EQ(vktOptimizePostfix(q.array, q.count, nullptr, &q.st), 0);
  Plan p(q.array, q.count);
  ASSERT_EQ(p.rc, 0) << StatusText(p.st);
  std::vector<std::string> words;
  for (int i = 0; i < p.words; ++i) words.push_back(UnitText(p.word[i].wi));
  EXPECT_EQ(words, c.words);
  std::vector<std::vector<int>> children;
  for (int i = 0; i < p.ops; ++i) {
    children.push_back(p.Children(i));
    EXPECT_EQ(p.op[i].own_number, p.words + i);
  }
  EXPECT_EQ(children, c.children);
}

// In "a + b * c" the AND is built first and takes b and c as words 0 and 1, then the OR takes a as
// word 2 and the AND as operator 3. In "(a + b) - c" the OR is operator 3 and c is word 2, and the
// list stays {3, 2} since swapping them would subtract the wrong side.
INSTANTIATE_TEST_SUITE_P(
    Queries, PlanShapeTest,
    ::testing::Values(
        // Words are numbered as the operators take them.
        PlanCase{"a + b * c", {"b", "c", "a"}, {{0, 1}, {2, 3}}},
        // AND sorts its children; NOT keeps its positive operand first.
        PlanCase{"(a + b) * c", {"a", "b", "c"}, {{0, 1}, {2, 3}}},
        PlanCase{"(a + b) - c", {"a", "b", "c"}, {{0, 1}, {3, 2}}},
        PlanCase{"x", {"x"}, {{0}}},
        PlanCase{"! x", {"!", "x"}, {{0, 1}}}));

// NOT with children 5, 6, 4 keeps 5 first and sorts the rest; AND sorts all.
TEST(PlanTest, ChildOrder) {
  for (char letter : {'N', 'A'}) {
    std::vector<PostfixElem> a(8);
    // The elements carry no text, since only kinds, letters and operand counts decide the shape of
    // the plan.
    auto operand = [&](int i) { a[i].kind = kPfOperand; };
    auto op = [&](int i, int16_t kind, char l, int16_t n) {
      a[i].kind = kind;
      a[i].op.op = l;
      a[i].operand_count = n;
    };
    operand(0);
    operand(1);
    op(2, kPfOr, 'O', 2);  // words 0, 1 -> operator 5
    operand(3);
    operand(4);
    op(5, kPfAnd, 'A', 2);  // words 2, 3 -> operator 6
    operand(6);             // word 4
    // Built by hand because the optimiser leaves nested NOTs at two operands each. Sorting can be
    // seen only from the third child on, as the first one is fixed.
    op(7, letter == 'N' ? kPfNot : kPfAnd, letter, 3);
    Plan p(a.data(), 8);
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.ops, 3);
    EXPECT_EQ(p.Children(2), letter == 'N' ? (std::vector<int>{5, 4, 6}) : (std::vector<int>{4, 5, 6}));
  }
}

// plan_word_no and the index in the word array part ways here: "!" sits at index 0 but gets -1, so
// x at index 1 is number 0 and y at index 2 is number 1. Child lists go by the index.
TEST(PlanTest, AllDocumentsTakeNoWordNumber) {
  Query q("! x * y");
  ASSERT_EQ(q.Optimized(), "! x #(2) y *(2)");
  Plan p(q.array, q.count);
  ASSERT_EQ(p.rc, 0);
  ASSERT_EQ(p.words, 3);
  EXPECT_EQ(p.word[0].wi.type, 'D');
  EXPECT_EQ(p.word[0].plan_word_no, -1);
  EXPECT_EQ(p.word[1].plan_word_no, 0);
  EXPECT_EQ(p.word[2].plan_word_no, 1);
}

TEST(PlanTest, InconsistentArrays) {
  std::vector<PostfixElem> a(3);
  a[0].kind = kPfOperand;
  a[1].kind = kPfOperand;
  a[2].kind = kPfOperand;
  {
    Plan p(a.data(), 3);  // no operator at the root
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(StatusText(p.st), "17/1068");
  }
  a[2].kind = kPfAnd;
  a[2].operand_count = 3;  // more operands than the stack holds
  {
    Plan p(a.data(), 3);
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(StatusText(p.st), "17/1068");
  }
}

// The optimiser passes this array because it has only two elements, so the builder is the one to
// find that the OR claims two operands while the stack holds one.
TEST(PlanTest, EmptyOperand) {
  Query q("a + ()");
  ASSERT_EQ(q.Optimized(), "a +(2)");
  Plan p(q.array, q.count);
  EXPECT_EQ(StatusText(p.st), "17/1068");
}

// The arguments are pointers to the elements, as qsort passes them, and only the sign of the
// result counts.
TEST(PlanTest, CompareInts) {
  int32_t a = 3, b = 7;
  EXPECT_LT(vktCompareInts(&a, &b), 0);
  EXPECT_GT(vktCompareInts(&b, &a), 0);
  EXPECT_EQ(vktCompareInts(&a, &a), 0);
}

// ---------------------------------------------------------------------------
// The ranking options.

int32_t NoRank(int32_t, void*) { return 0; }

struct RankCase {
  int32_t rankcount;
  bool rankdoc;
  uint8_t weight_option;
  bool callback;
  char howto;
  const char* expect;  // "0" or retcode/errcode
  int32_t setting_count;
  char setting_howto;
};

class CopyRankTest : public ::testing::TestWithParam<RankCase> {};

// The setting takes over the caller's rankdoc and callback pointers rather than copies of what
// they point to. On a failure only the return code and status are checked, so the last two columns
// of such rows have no effect.
TEST_P(CopyRankTest, Rows) {
  const RankCase& c = GetParam();
  RankDoc docs[4]{};
  RankCallback cb{};
  cb.rank_func = NoRank;
  RankInfo info{};
  info.rankcount = c.rankcount;
  info.rankdoc = c.rankdoc ? docs : nullptr;
  info.weight_option = c.weight_option;
  info.rank_callback = c.callback ? &cb : nullptr;
  info.howto_operate = c.howto;
  RankSetting s{};
  ApiStatus st{};
  int rc = vktCopyRankInfo(&info, &s, &st);
  if (std::string(c.expect) == "0") {
    ASSERT_EQ(rc, 0) << StatusText(st);
    EXPECT_EQ(s.rankcount, c.setting_count);
    EXPECT_EQ(s.howto_operate, c.setting_howto);
    EXPECT_EQ(s.weight_option, c.weight_option);
    EXPECT_EQ(s.rankdoc, info.rankdoc);
    EXPECT_EQ(s.callback, info.rank_callback);
  } else {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(StatusText(st), c.expect);
  }
}

// The weight bits 0x02, 0x04, 0x08, 0x40 and 0x80 each need a callback; together they are 0xCE,
// which passes once one is set. The remaining bits, 0x31, pass without. The second row has two
// errors and shows that the negative count is reported first. A count of 0 turns into the largest
// int32_t, but is refused when the caller supplies an array, as its size would be unknown. An
// operator unit of 0 becomes 'S', and lower case is not accepted.
INSTANTIATE_TEST_SUITE_P(
    Rows, CopyRankTest,
    ::testing::Values(
        RankCase{-1, false, 0, false, 0, "2/1104", 0, 0},
        RankCase{-1, false, 0x02, false, 0, "2/1104", 0, 0},
        RankCase{0, false, 0x02, false, 0, "2/1105", 0, 0},
        RankCase{0, false, 0x04, false, 0, "2/1105", 0, 0},
        RankCase{0, false, 0x08, false, 0, "2/1105", 0, 0},
        RankCase{0, false, 0x40, false, 0, "2/1105", 0, 0},
        RankCase{0, false, 0x80, false, 0, "2/1105", 0, 0},
        RankCase{0, false, 0x31, false, 0, "0", 0x7FFFFFFF, 'S'},
        RankCase{0, false, 0xCE, true, 'F', "0", 0x7FFFFFFF, 'F'},
        RankCase{0, false, 0, false, 'X', "2/1106", 0, 0},
        RankCase{0, false, 0, false, 's', "2/1106", 0, 0},
        RankCase{0, true, 0, false, 'S', "2/1713", 0, 0},
        RankCase{4, true, 0, false, 'S', "0", 4, 'S'},
        RankCase{0, false, 0, false, 0, "0", 2147483647, 'S'}));

// Ownership is decided by comparing pointers: an array equal to info.rankdoc belongs to the caller
// and stays untouched, here on the stack where freeing it would be invalid. A different array is
// the search's own and is freed and reset to null.
TEST(RankTest, ReleaseFreesOnlyTheSearchsOwnArray) {
  RankDoc mine[2]{};
  RankInfo info{};
  info.rankdoc = mine;
  RankSetting s{};
  s.rankdoc = mine;
  vktReleaseRankSetting(&info, &s);
  EXPECT_EQ(s.rankdoc, mine);
  s.rankdoc = static_cast<RankDoc*>(std::malloc(sizeof(RankDoc) * 3));
  vktReleaseRankSetting(&info, &s);
  EXPECT_EQ(s.rankdoc, nullptr);
  // A missing RankInfo must be tolerated; rankdoc is already null at this point, so there is
  // nothing left to free.
  vktReleaseRankSetting(nullptr, &s);
}

}  // namespace
