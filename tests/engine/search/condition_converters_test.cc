// The condition converters of every type: operands, operators and
// failures, read back from the postfix arrays they build.
#include "engine/search/condition_converters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/search/postfix.h"

namespace {

// Runs each converter on small tables of queries or order strings and compares the postfix array
// it builds, written as short texts, with the expected list. Operands come before their operator,
// so "1 * 3" reads back as word, word, A. A failed conversion is written as a single
// "retcode/errcode" text, which lets good and bad input share one table. The order strings count
// words and items from 1, while the numbers in the element texts count from 0. Every table row
// ends with the release function that goes with its converter.
const CodePageInfo kCp = vktMakeCodePageInfo(kCpWin1252);

std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// One element as text: "W:text" (units read back as letters), "D:n" (the
// word number), "E:n", "F:n", "S:n", "B:name", operators as "A(n)",
// "O(n)" with their operand count when the converter set it, or the kind.
std::string ElemText(const PostfixElem& e) {
  const StructWord& wi = e.winfoX.wi;
  if (e.kind == kPfOperand) {
    std::string s(1, wi.type);
    s += ":";
    if (wi.type == 'W' || wi.type == 'E') {
      const uint8_t* u = reinterpret_cast<const uint8_t*>(wi.wordp);
      // A unit takes two bytes and its first byte holds the letter here, so "AB" has a wordlen of
      // 4. The bound i + 1 keeps the loop from starting on half a unit.
      for (int i = 0; i + 1 < wi.wordlen; i += 2) s += static_cast<char>(u[i]);
      s += "#" + std::to_string(e.winfoX.struct_word_no);
    } else if (wi.type == 'B') {
      s += std::string(wi.wordp, static_cast<size_t>(wi.wordlen));
    } else {
      s += std::to_string(e.winfoX.struct_word_no);
    }
    return s;
  }
  std::string s;
  switch (e.kind) {
    case kPfOr: s = "O"; break;
    case kPfAnd: s = "A"; break;
    case kPfAndUnit: s = "D" + std::to_string(e.op.op_dlmno); break;
    case kPfNot: s = "N"; break;
    case kPfSpecialNot: s = "#"; break;
    default: s = "?" + std::to_string(e.kind); break;
  }
  // Operators with two operands, or with no count set, stay bare; three words under one operator
  // give "A(3)".
  if (e.operand_count > 2) s += "(" + std::to_string(e.operand_count) + ")";
  return s;
}

std::vector<std::string> Elements(const PostfixElem* array, int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(ElemText(array[i]));
  return out;
}

using V = std::vector<std::string>;

TEST(ConvertSimpleTest, WordsThenOneOperator) {
  struct Row {
    const char* query;
    char letter;
    V expect;  // elements, or the status alone
  };
  // A quoted part is one word, spaces included, and a doubled quote inside it stands for one quote
  // character. A single word still gets an operator behind it. An unclosed quote, an empty quoted
  // word, an empty query and a blank query each have their own errcode.
  const Row rows[] = {
      {"ab \"C D\" e", 'A', {"W:AB#0", "W:C D#0", "W:E#0", "A(3)"}},
      {"\"x\"\"y\"", 'O', {"W:X\"Y#0", "O"}},
      {"ab", 'X', {"W:AB#0", "O"}},
      {"\"ab", 'A', {"105/1077"}},
      {"\"\" x", 'A', {"105/1078"}},
      {"", 'A', {"25/1069"}},
      {"   ", 'A', {"25/1076"}},
  };
  for (const Row& r : rows) {
    SimpleOption opt{};
    opt.Operator.op = r.letter;
    opt.casesens = 'N';
    opt.precision = 100;
    uint8_t* units;
    PostfixElem* array;
    int count;
    ApiStatus st{};
    V got;
    // The output variables start uninitialized and are released after failures too, so the
    // converter must set all of them even when it returns an error.
    if (vktConvertSimple(kCp, r.query, opt, &units, &array, &count, &st) != 0) {
      got = {StatusText(st)};
    } else {
      got = Elements(array, count);
      EXPECT_EQ(array[count - 1].op.op, r.letter) << r.query;  // the caller's letter stays
    }
    EXPECT_EQ(got, r.expect) << r.query;
    vktReleaseSimpleConv(units, array, count);
  }
  SimpleOption opt{};
  opt.casesens = 'X';
  uint8_t* units;
  PostfixElem* array;
  int count;
  ApiStatus st{};
  EXPECT_EQ(vktConvertSimple(kCp, "a", opt, &units, &array, &count, &st), -1);
  EXPECT_EQ(StatusText(st), "106/1073");
  opt.casesens = 'C';
  opt.mask[0] = opt.mask[1] = '+';
  // The earlier failure has to be cleared before the next call. With casesens now 'C', the equal
  // mask characters are what gets reported.
  st = ApiStatus{};
  EXPECT_EQ(vktConvertSimple(kCp, "a", opt, &units, &array, &count, &st), -1);
  EXPECT_EQ(StatusText(st), "111/1074");
}

// Keeps the pointer to text without copying it, so text must outlive the returned record.
StructWord Word(const char* text) {
  StructWord w{};
  w.type = 'W';
  w.wordp = text;
  w.wordlen = static_cast<int16_t>(std::strlen(text));
  w.precision = 100;
  w.casesens = 'N';
  return w;
}

TEST(ConvertStructTest, OrderOverNumberedWords) {
  const StructWord words[3] = {Word("ab"), Word("cd"), Word("ef")};
  struct Row {
    const char* order;
    V expect;
  };
  // In "! 2" nothing stands to the left, so a D operand numbered -1 fills that place. A number
  // directly behind the star belongs to the operator: "*2 3" is D2 followed by word 3, and "1 *2"
  // therefore lacks its right operand and fails with the same status as "1 2". Number 4 is past
  // the three words.
  const Row rows[] = {
      {"1 * 3", {"W:AB#0", "W:EF#2", "A"}},
      {"! 2", {"D:-1", "W:CD#1", "#"}},
      {"(1 + 2) *2 3", {"W:AB#0", "W:CD#1", "O", "W:EF#2", "D2"}},
      {"1 * 4", {"102/1094"}},
      {"1 *2", {"104/1130"}},
      {"1 2", {"104/1130"}},
      {"", {"25/1087"}},
      {"   ", {"102/1093"}},
  };
  for (const Row& r : rows) {
    char *copy, *keys;
    PostfixElem* array;
    int count;
    ApiStatus st{};
    V got = vktConvertStruct(kCp, 3, words, r.order, &copy, &keys, &array, &count, &st) != 0
                ? V{StatusText(st)}
                : Elements(array, count);
    EXPECT_EQ(got, r.expect) << r.order;
    vktReleaseStructConv(copy, keys, array, count);
  }
  StructWord empty = Word("");
  char *copy, *keys;
  PostfixElem* array;
  int count;
  ApiStatus st{};
  // The order string is valid here; the word of length 0 is what makes the conversion fail.
  EXPECT_EQ(vktConvertStruct(kCp, 1, &empty, "1", &copy, &keys, &array, &count, &st), -1);
  EXPECT_EQ(StatusText(st), "2/1645");
  vktReleaseStructConv(copy, keys, array, count);
}

ItemCond TextItem(int number, const char* text) {
  ItemCond c{};
  c.item_type = 'C';
  c.item_number = static_cast<int16_t>(number);
  c.char_ptr = text;
  c.char_len = static_cast<int16_t>(std::strlen(text));
  c.char_precision = 100;
  c.char_casesens = 'N';
  return c;
}

ItemCond NumItem(int number, double lo, double hi) {
  ItemCond c{};
  c.item_type = 'N';
  c.item_number = static_cast<int16_t>(number);
  c.num_min_value = lo;
  c.num_max_value = hi;
  c.num_min_equal = 'I';
  c.num_max_equal = 'X';
  return c;
}

TEST(ConvertItemCondTest, OrderOverNumberedItems) {
  const double set_values[2] = {1.0, 2.0};
  ItemCond set{};
  set.item_type = 'S';
  set.item_number = 7;
  set.set_num = 2;
  set.set_values = set_values;
  ItemCond bad_type = TextItem(1, "a");
  bad_type.item_type = 'Q';
  // The entries sit on both sides of the number limits: a text item may be 254 but not 255, a
  // numeric item may be 32767 but not -32768, which is what 32768 - 65536 gives. An item is only
  // rejected when the order names it, so the good rows pass despite the bad entries.
  const ItemCond items[] = {TextItem(254, "gr"), NumItem(5, 1.0, 2.0), set, TextItem(255, "x"),
                            NumItem(32767, 0, 1), NumItem(32768 - 65536, 0, 1), bad_type};
  struct Row {
    const char* order;
    V expect;
  };
  // The star binds tighter than the plus, so in the first row A comes before O. For a bad item the
  // errcode is its index from 0: order "4" gives 114/3 and "7" gives 117/6. The form "*3" is
  // refused between items.
  const Row rows[] = {
      {"1 + 2 * 3", {"E:GR#0", "F:1", "S:2", "A", "O"}},
      {"1 *3 2", {"102/1221"}},
      {"4", {"114/3"}},
      {"5 - 1", {"F:4", "E:GR#0", "N"}},
      {"6", {"114/5"}},
      {"7", {"117/6"}},
      {"8", {"102/1222"}},
  };
  for (const Row& r : rows) {
    char *copy, *keys;
    PostfixElem* array;
    int count;
    ApiStatus st{};
    V got = vktConvertItemCond(kCp, 7, items, r.order, &copy, &keys, &array, &count, &st) != 0
                ? V{StatusText(st)}
                : Elements(array, count);
    EXPECT_EQ(got, r.expect) << r.order;
    // Rows that fail expect one text only, so their array is not read. In "5 - 1" the second
    // element is a text item, which the type test below skips.
    if (r.expect.size() > 1) {
      const PlanWord& f = array[1].winfoX;
      if (f.wi.type == 'F') {
        // 1.0 of item 5: 05 1F BF F0.
        ASSERT_EQ(f.lower_key_len, 4);
        EXPECT_EQ(std::memcmp(f.lower_key, "\x05\x1f\xbf\xf0", 4), 0);
        EXPECT_EQ(f.lower_incl, 'I');
        EXPECT_EQ(f.upper_incl, 'X');
      }
    }
    vktReleaseItemConv(copy, keys, array, count);
  }
}

TEST(ConvertMixTest, WordsAndItems) {
  MixCondEntry entries[3] = {};
  entries[0].entry_kind = 1;
  entries[0].entry.word = Word("ab");
  entries[1].entry_kind = 1;
  entries[1].entry.word = Word("cd");
  entries[2].entry_kind = 2;
  entries[2].entry.item = NumItem(5, 1, 2);
  struct Row {
    const char* order;
    V expect;
    uint8_t sub;
  };
  // The sub value follows the entries passed in, not those the order uses: "1 *3 2" names two
  // words, yet the item flag is set because entry 3 is an item. A sub of 0 means that the value is
  // not compared.
  const Row rows[] = {
      {"1 *3 2", {"W:AB#0", "W:CD#1", "D3"}, kVktOpenFull | kVktOpenItem},
      {"3 + 1", {"F:2", "W:AB#0", "O"}, kVktOpenFull | kVktOpenItem},
      {"4", {"102/1094"}, 0},
  };
  for (const Row& r : rows) {
    char *copy, *keys;
    PostfixElem* array;
    int count;
    uint8_t sub = 0;
    ApiStatus st{};
    V got = vktConvertMix(kCp, 3, entries, r.order, &copy, &keys, &array, &count, &sub, &st) != 0
                ? V{StatusText(st)}
                : Elements(array, count);
    EXPECT_EQ(got, r.expect) << r.order;
    if (r.sub != 0) {
      EXPECT_EQ(sub, r.sub) << r.order;
    }
    vktReleaseItemConv(copy, keys, array, count);
  }
  // Words only answer Full; a set of values is no mix entry.
  double v = 1;
  entries[2].entry.item = ItemCond{};
  entries[2].entry.item.item_type = 'S';
  entries[2].entry.item.item_number = 1;
  entries[2].entry.item.set_num = 1;
  entries[2].entry.item.set_values = &v;
  char *copy, *keys;
  PostfixElem* array;
  int count;
  uint8_t sub = 0;
  ApiStatus st{};
  // A count of 2 leaves out the third entry, so the set in it does no harm and only the Full flag
  // remains. The call with 3 below reaches it and fails with its index, 2.
  ASSERT_EQ(vktConvertMix(kCp, 2, entries, "1 + 2", &copy, &keys, &array, &count, &sub, &st), 0);
  EXPECT_EQ(sub, kVktOpenFull);
  vktReleaseItemConv(copy, keys, array, count);
  EXPECT_EQ(vktConvertMix(kCp, 3, entries, "3", &copy, &keys, &array, &count, &sub, &st), -1);
  EXPECT_EQ(StatusText(st), "117/2");
  vktReleaseItemConv(copy, keys, array, count);
}

TEST(ConvertQueryItemsTest, SubIndexesAndQuotedValues) {
  struct Row {
    const char* query;
    V expect;
    uint8_t sub;
  };
  // Items stand between backquotes inside the query text, and a doubled quote works in their
  // values as it does in words. Operands all carry number 0 here, whatever their position. Sub
  // names only what occurs: items alone give Item, words alone give Full.
  const Row rows[] = {
      {"ab * `T3=cd`", {"W:AB#0", "E:CD#0", "A"}, kVktOpenFull | kVktOpenItem},
      {"`T3=\"c\"\"d\"` + `N4=[1,2]`", {"E:C\"D#0", "F:0", "O"}, kVktOpenItem},
      {"ab", {"W:AB#0", "O"}, kVktOpenFull},
      {"", {"25/1716"}, 0},
  };
  for (const Row& r : rows) {
    uint8_t* units;
    char* keys;
    PostfixElem* array;
    int count;
    uint8_t sub = 0;
    ApiStatus st{};
    V got = vktConvertQueryItems(kCp, r.query, &units, &keys, &array, &count, &sub, &st) != 0
                ? V{StatusText(st)}
                : Elements(array, count);
    EXPECT_EQ(got, r.expect) << r.query;
    if (r.sub != 0) {
      EXPECT_EQ(sub, r.sub) << r.query;
    }
    for (int i = 0; r.sub != 0 && i < count; ++i) {
      if (array[i].winfoX.wi.type == 'F') {
        // The key bytes live inside the element itself, so an element copied to another place
        // needs its lower_key set again, or it would still point into the old one.
        EXPECT_EQ(array[i].winfoX.lower_key, array[i].winfoX.lower_buf);
      }
    }
    vktReleaseStructConv(units, keys, array, count);
  }
}

}  // namespace
