// The query scanner, element by element, and its character tables.
#include "engine/search/query_scanner.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text/text_units.h"

namespace {

std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// The word options an operand carries, written back in query syntax:
// %p (%_p with collect_flag, %STEM), @d, @d_a-b,.., @Fn, #C, <xy> when
// not the default masks, $w, /S.
std::string Options(const PostfixElem& e) {
  const StructWord& wi = e.winfoX.wi;
  std::string s;
  if (wi.stemming) s += "%STEM";
  if (wi.precision != 100) s += std::string("%") + (wi.collect_flag ? "_" : "") + std::to_string(wi.precision);
  if (wi.rangenum == -1) s += "@" + std::to_string(wi.range_dlmno);
  if (wi.rangenum > 0) {
    s += "@" + std::to_string(wi.range_dlmno) + "_";
    for (int i = 0; i < wi.rangenum; ++i) {
      if (i > 0) s += ",";
      s += std::to_string(wi.range[i].start) + "-" + std::to_string(wi.range[i].end);
    }
  }
  if (wi.fld_number != 0) s += "@F" + std::to_string(static_cast<uint16_t>(wi.fld_number));
  if (wi.casesens == 'C') s += "#C";
  if (wi.type == 'W' && !(wi.mask[0] == '*' && wi.mask[1] == '?')) s += std::string("<") + wi.mask[0] + wi.mask[1] + ">";
  if (wi.weight != 0) s += "$" + std::to_string(wi.weight);
  if (wi.start_option == 'S') s += "/S";
  return s;
}

// The elements of a query: "W:text" (kind-8 letters with their case, other
// kinds as unit count "W#n"), "B:name", "D", "(", ")", operators as
// "+", "*", "*n", "-", "#" with their unit letter; operands with their
// options (Options); or the failure.
std::vector<std::string> Scan(const std::string& query, CodePageKind kind = kCpWin1252,
                              std::string* rewritten = nullptr) {
  const CodePageInfo cp = vktMakeCodePageInfo(kind);
  const int w = vktUnitWidth(cp);
  std::vector<uint8_t> units(query.size() * w + 1);
  int len = 0;
  ApiStatus st{};
  EXPECT_EQ(vktWordToKey(cp, reinterpret_cast<const uint8_t*>(query.data()),
                         static_cast<int>(query.size()), units.data(),
                         static_cast<int>(units.size()) - 1, &len, kNormFullKey, &st),
            0);
  std::vector<std::string> out;
  uint8_t* cursor = units.data();
  const uint8_t* end = units.data() + len;
  for (int guard = 0; guard < 100; ++guard) {
    PostfixElem e;
    uint8_t* next = nullptr;
    if (vktScanQuery(cursor, end, &e, &next, cp, query.c_str(), units.data(), &st) != 0) {
      out.push_back(StatusText(st));
      break;
    }
    const StructWord& wi = e.winfoX.wi;
    std::string s;
    switch (e.kind) {
      case kPfEnd:
        if (rewritten != nullptr) rewritten->assign(reinterpret_cast<char*>(units.data()), len);
        return out;
      case kPfOpen: s = "("; break;
      case kPfClose: s = ")"; break;
      case kPfOr: s = "+"; break;
      case kPfAnd: s = "*"; break;
      case kPfAndUnit: s = "*" + std::to_string(e.op.op_dlmno); break;
      case kPfNot: s = "-"; break;
      case kPfSpecialNot: s = "#"; break;
      case kPfOperand:
        if (wi.type == kWordAllDocs) {
          s = "D";
        } else if (wi.type == kWordBackref) {
          s = "B:" + std::string(wi.wordp, static_cast<size_t>(wi.wordlen));
        } else if (kind == kCpWin1252) {
          s = "W:";
          const uint8_t* u = reinterpret_cast<const uint8_t*>(wi.wordp);
          for (int i = 0; i + 1 < wi.wordlen; i += 2) {
            s += static_cast<char>(u[i + 1] == kUnitLower ? u[i] + 0x20 : u[i]);
          }
        } else {
          s = "W#" + std::to_string(wi.wordlen / w);
        }
        break;
      default: s = "?"; break;
    }
    if (e.kind == kPfOperand) s += Options(e);
    if (e.owns_ranges) std::free(e.winfoX.wi.range);
    if (e.unit != 0) s += e.unit;
    out.push_back(s);
    EXPECT_GE(next, cursor);
    cursor = next;
  }
  return out;
}

using V = std::vector<std::string>;

struct ScanCase {
  const char* query;
  V elements;
};

class ScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanTest, Elements) {
  EXPECT_EQ(Scan(GetParam().query), GetParam().elements) << GetParam().query;
}

INSTANTIATE_TEST_SUITE_P(
    Queries, ScanTest,
    ::testing::Values(
        ScanCase{"  a  +  Bc ", {"W:a", "+", "W:Bc"}},
        // Operators: alone, with a unit, "*" with 1 to 3 digits up to 32.
        ScanCase{"* + - # *S +F -S #F", {"*", "+", "-", "#", "*S", "+F", "-S", "#F"}},
        ScanCase{"*0 *3 *32 *032 *3S *07F", {"*0", "*3", "*32", "*32", "*3S", "*7F"}},
        // Anything else starting with an operator character is a word.
        ScanCase{"*33 *0001 *3X +SS *s -x +3", {"W:*33", "W:*0001", "W:*3X", "W:+SS", "W:*s", "W:-x", "W:+3"}},
        // Operator characters do not stop a token; parentheses do.
        ScanCase{"a+b*c", {"W:a+b*c"}},
        ScanCase{"(a)(b)", {"(", "W:a", ")", "(", "W:b", ")"}},
        ScanCase{"a(b", {"W:a", "(", "W:b"}},
        // The all-documents character reads on as "#" with its unit.
        ScanCase{"! x", {"D", "#", "W:x"}},
        ScanCase{"!S x", {"D", "#S", "W:x"}},
        ScanCase{"!F(x)", {"D", "#F", "(", "W:x", ")"}},
        ScanCase{"!x !! !s", {"W:!x", "W:!!", "W:!s"}},
        // Quoted words keep their blanks and operator characters; a doubled
        // quote stands for one.
        ScanCase{"\"a b\" \"+\"", {"W:a b", "W:+"}},
        ScanCase{"\"x\"\"y\" \"\"\"\" \"ab\"\"\"", {"W:x\"y", "W:\"", "W:ab\""}},
        ScanCase{"a\"b", {"W:a\"b"}},
        ScanCase{"\"ab", {"105/1135"}},
        ScanCase{"\"ab\"\"", {"105/1135"}},
        ScanCase{"\"\"", {"105/1135"}},
        // File names are the caller's bytes; the positions after a quoted
        // word with a doubled quote still match the text.
        ScanCase{"'r1.res'", {"B:r1.res"}},
        ScanCase{"   \"a\"\"b\" + 'f g.res' * 'h'", {"W:a\"b", "+", "B:f g.res", "*", "B:h"}},
        ScanCase{"'ab", {"107/1136"}},
        ScanCase{"''", {"107/1136"}},
        // Word options (their parsers come later) are recognised in order.
        // Word options, each at most once and in the order % @ # < $ /.
        ScanCase{"abc%80#C<+=>$50", {"W:abc%80#C<+=>$50"}},
        ScanCase{"abc%80#C<*?>$50 x", {"W:abc%80#C$50", "W:x"}},
        ScanCase{"abc#C%80", {"106/1156"}},
        ScanCase{"abc%_80", {"W:abc%_80"}},
        ScanCase{"abc%STEM abc%stem", {"W:abc%STEM", "26/1142"}},
        ScanCase{"abc%100 abc%_1", {"W:abc", "W:abc%_1"}},
        ScanCase{"abc%0", {"26/1143"}},
        ScanCase{"abc%", {"26/1143"}},
        ScanCase{"abc%_", {"26/1143"}},
        ScanCase{"abc%101", {"26/1143"}},
        ScanCase{"abc%1234567", {"26/1141"}},
        ScanCase{"abc%_123456", {"26/1143"}},
        ScanCase{"abc%8x", {"26/1142"}},
        ScanCase{"abc%80%90", {"26/1142"}},
        ScanCase{"abc@3", {"W:abc@3"}},
        ScanCase{"abc@0 abc@32", {"W:abc@0", "W:abc@32"}},
        ScanCase{"abc@3_1-2,5", {"W:abc@3_1-2,5-5"}},
        ScanCase{"abc@3_99999999999-7", {"W:abc@3_2147483647-7"}},
        ScanCase{"abc@33", {"27/1147"}},
        ScanCase{"abc@", {"27/1146"}},
        ScanCase{"abc@x", {"27/1146"}},
        ScanCase{"abc@3x", {"27/1148"}},
        ScanCase{"abc@3_", {"27/1148"}},
        ScanCase{"abc@3_1234567890123456", {"27/1149"}},
        ScanCase{"abc@3_,1", {"27/1150"}},
        ScanCase{"abc@3_1-", {"27/1150"}},
        ScanCase{"abc@3_1-2-", {"27/1152"}},
        ScanCase{"abc@3_1;2", {"27/1153"}},
        ScanCase{"abc@3_1-2,", {"27/1154"}},
        ScanCase{"abc@F12 abc@F65535", {"W:abc@F12", "W:abc@F65535"}},
        ScanCase{"abc@F0", {"120/1146"}},
        ScanCase{"abc@F", {"120/1146"}},
        ScanCase{"abc@F65536", {"120/1146"}},
        ScanCase{"abc@F1x", {"120/1146"}},
        ScanCase{"abc#N abc#C", {"W:abc", "W:abc#C"}},
        ScanCase{"abc#", {"106/1156"}},
        ScanCase{"abc#X", {"106/1157"}},
        ScanCase{"abc<+=", {"111/1159"}},
        ScanCase{"abc<+=)", {"111/1159"}},
        ScanCase{"abc<+=]", {"111/1160"}},
        ScanCase{"abc<++>", {"111/1161"}},
        ScanCase{"abc$ abc$0 abc$32767", {"W:abc", "W:abc", "W:abc$32767"}},
        ScanCase{"abc$32768", {"112/1145"}},
        ScanCase{"abc$1234567", {"112/1144"}},
        ScanCase{"abc$5x", {"112/1144"}},
        ScanCase{"abc%80/S", {"W:abc%80"}},
        ScanCase{"abc%80/X", {"32/1164"}},
        ScanCase{"abc%80/", {"32/1163"}},
        // Options follow quoted words and file names too; a file name
        // takes no precision, case, mask or start option.
        ScanCase{"\"q r\"%80#C", {"W:q r%80#C"}},
        ScanCase{"'f'$7 'f'@2", {"B:f$7", "B:f@2"}},
        ScanCase{"'f'%80", {"107/1140"}},
        ScanCase{"'f'#C", {"107/1155"}},
        ScanCase{"'f'<+=>", {"107/1158"}},
        ScanCase{"'f'%", {"107/1140"}},
        // An option value stops at a blank or parenthesis; what follows
        // is the next token.
        ScanCase{"(abc%80)+x", {"(", "W:abc%80", ")", "W:+x"}},
        ScanCase{"abc/S", {"W:abc/S"}},
        ScanCase{"%80 @", {"W:%80", "W:@"}}));

TEST(ScanTest, AllDocumentsIsRewrittenInPlace) {
  std::string units;
  EXPECT_EQ(Scan("! x", kCpWin1252, &units), (V{"D", "#", "W:x"}));
  ASSERT_GE(units.size(), 2u);
  EXPECT_EQ(units[0], '#');
}

TEST(ScanTest, FileNameLength) {
  const std::string name2047(2047, 'n');
  EXPECT_EQ(Scan("'" + name2047 + "'"), (V{"B:" + name2047}));
  EXPECT_EQ(Scan("'" + name2047 + "n'"), (V{"107/1138"}));
}

TEST(ScanTest, FileNameDefaults) {
  const CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  const std::string q = "'f' abc";
  std::vector<uint8_t> units(q.size() * 2 + 1);
  int len = 0;
  ApiStatus st{};
  ASSERT_EQ(vktWordToKey(cp, reinterpret_cast<const uint8_t*>(q.data()), static_cast<int>(q.size()),
                         units.data(), static_cast<int>(q.size() * 2), &len, kNormFullKey, &st),
            0);
  PostfixElem e;
  uint8_t* next;
  ASSERT_EQ(vktScanQuery(units.data(), units.data() + len, &e, &next, cp, q.c_str(), units.data(), &st), 0);
  EXPECT_EQ(e.kind, kPfOperand);
  EXPECT_EQ(e.winfoX.wi.type, 'B');
  EXPECT_EQ(e.winfoX.wi.precision, 100);
  EXPECT_EQ(e.winfoX.wi.casesens, 'N');
  EXPECT_EQ(e.winfoX.wi.mask[0], 0);
  EXPECT_EQ(e.winfoX.wi.wordp, q.c_str() + 1);
  ASSERT_EQ(vktScanQuery(next, units.data() + len, &e, &next, cp, q.c_str(), units.data(), &st), 0);
  EXPECT_EQ(e.winfoX.wi.type, 'W');
  EXPECT_EQ(e.winfoX.wi.precision, 100);
  EXPECT_EQ(e.winfoX.wi.casesens, 'N');
  EXPECT_EQ(e.winfoX.wi.start_option, 0);
  EXPECT_EQ(e.winfoX.wi.mask[0], '*');
  EXPECT_EQ(e.winfoX.wi.mask[1], '?');
}

// Other kinds: double-byte characters, 3-byte units, Hangul joining.
TEST(ScanTest, OtherKinds) {
  // Shift-JIS: a double-byte file name is taken back byte for byte.
  EXPECT_EQ(Scan("\x82\xa0 * '\x82\xa0\x82\xa2.res'", kCpShiftJis),
            (V{"W#1", "*", "B:\x82\xa0\x82\xa2.res"}));
  // UTF-8: 3-byte units.
  EXPECT_EQ(Scan("ab + '\xe3\x81\x82.res' *2F c", kCpUtf8), (V{"W#2", "+", "B:\xe3\x81\x82.res", "*2F", "W#1"}));
  // Korean EUC: the blank between two syllables is dropped from the units,
  // but the file name keeps the caller's bytes.
  EXPECT_EQ(Scan("'\xb0\xa1 \xb0\xa1' + a", kCpEucKr), (V{"B:\xb0\xa1 \xb0\xa1", "+", "W#1"}));
  // "/" stops a token in the Hangul kinds: the start option follows.
  EXPECT_EQ(Scan("abc/S", kCpEucKr), (V{"W#3/S"}));
  EXPECT_EQ(Scan("abc/S", kCpUtf8), (V{"W#3/S"}));
  EXPECT_EQ(Scan("abc/T", kCpUtf8), (V{"32/1164"}));
  // EBCDIC kinds in their own bytes: their option and quote bytes count,
  // the default ones do not.
  EXPECT_EQ(Scan("\xfc\xc1\xc2\xfc", kCpEbcdicTurkish), (V{"W#2"}));      // quoted in 0xFC
  EXPECT_EQ(Scan("\xc1\xc2\x22", kCpEbcdicTurkish), (V{"W#2"}));  // 0x22 is a control code there, no quote
  EXPECT_EQ(Scan("\xc1\xc2\xc3\x63\x43", kCpEbcdicNordic), (V{"W#3#C"}));  // case option 0x63
  EXPECT_EQ(Scan("\xc1\xc2\xc3\xe0", kCpEbcdicKana), (V{"W#3"}));          // weight option 0xE0, weight 0
  EXPECT_EQ(Scan("abc/SS", kCpUtf8), (V{"32/1163"}));
}

TEST(CharTableTest, ByKind) {
  struct Row {
    CodePageKind kind;
    const char* options;  // positions 0-8
    char quote, all_docs;
  };
  const Row rows[] = {
      {kCpWin1252, "%@#<$/ ()", '"', '!'},
      {kCpShiftJis, "%@#<$/ ()", '"', '!'},
      {kCpEbcdicKana, "%@#<\xe0/ ()", '"', '!'},
      {kCpEbcdicLatin1, "%@#<$/ ()", '"', 'O'},
      {kCpEbcdicTurkish, "%\xae#<\xad/ ()", '\xfc', 'O'},
      {kCpEbcdicNordic, "%\xec\x63<\x67/ ()", '"', 'O'},
      {kCpEbcdicLatin2, "%@#<$/ ()", '"', 'O'},
      {kCpEbcdicArabic, "%@#<$/ ()", '"', '!'},
  };
  for (const Row& r : rows) {
    for (int i = 0; i < kQoCount; ++i) {
      EXPECT_EQ(vktQueryOptionChar(r.kind, i), r.options[i]) << int(r.kind) << " " << i;
    }
    EXPECT_EQ(vktQuoteChar(r.kind), r.quote) << int(r.kind);
    EXPECT_EQ(vktNotChar(r.kind), r.all_docs) << int(r.kind);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(vktItemOptionChar(r.kind, i), r.options[i + 2]);
  }
  EXPECT_EQ(vktItemQuoteChar(), '`');
}

TEST(SourceSpanTest, StepsOneCharacterPerUnit) {
  const CodePageInfo cp = vktMakeCodePageInfo(kCpShiftJis);
  const std::string text = "  a\x82\xa0" "b";
  std::vector<uint8_t> units(16);
  int len = 0;
  ApiStatus st{};
  ASSERT_EQ(vktWordToKey(cp, reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
                         units.data(), 16, &len, kNormFullKey, &st),
            0);
  ASSERT_EQ(len, 6);
  const uint8_t* first;
  int n;
  const uint8_t* t = reinterpret_cast<const uint8_t*>(text.data());
  vktSourceSpan(cp, t, t + text.size(), units.data(), units.data() + 2, units.data() + 4, kNormFullKey, &first, &n);
  EXPECT_EQ(first, t + 3);
  EXPECT_EQ(n, 2);
  vktSourceSpan(cp, t, t + text.size(), units.data(), units.data(), units.data() + 6, kNormFullKey, &first, &n);
  EXPECT_EQ(first, t + 2);
  EXPECT_EQ(n, 4);
}

}  // namespace

namespace {

// The elements of a type-6 query: item operands as "E:n=value" (the
// caller's bytes, with #C and <xy> when not the defaults) or
// "F:n(lo,hi]" with the bounds to 17 digits; everything else as Scan
// reads it ("W", "+", ...); or the failure.
std::vector<std::string> ScanItems(const std::string& query) {
  const CodePageInfo cp = vktMakeCodePageInfo(kCpWin1252);
  std::vector<uint8_t> units(query.size() * 2 + 1);
  int len = 0;
  ApiStatus st{};
  EXPECT_EQ(vktWordToKey(cp, reinterpret_cast<const uint8_t*>(query.data()), static_cast<int>(query.size()),
                         units.data(), static_cast<int>(units.size()) - 1, &len, kNormFullKey, &st),
            0);
  std::vector<std::string> out;
  uint8_t* cursor = units.data();
  for (int guard = 0; guard < 50; ++guard) {
    PostfixElem e;
    uint8_t* next = nullptr;
    if (vktScanQueryItems(cursor, units.data() + len, &e, &next, cp, query.c_str(), units.data(), &st) != 0) {
      out.push_back(StatusText(st));
      break;
    }
    if (e.kind == kPfEnd) break;
    const PlanWord& w = e.winfoX;
    char buf[200];
    if (e.kind == kPfOperand && w.wi.type == 'E') {
      std::string s = "E:" + std::to_string(w.item_number) + "=" + std::string(w.wi.wordp, w.wi.wordlen);
      if (w.wi.casesens == 'C') s += "#C";
      if (!(w.wi.mask[0] == '*' && w.wi.mask[1] == '?')) s += std::string("<") + w.wi.mask[0] + w.wi.mask[1] + ">";
      out.push_back(s);
    } else if (e.kind == kPfOperand && w.wi.type == 'F') {
      std::snprintf(buf, sizeof buf, "F:%d%c%.17g,%.17g%c", w.item_number, w.lower_incl == 'I' ? '[' : '(',
                    w.item_cond.num_min_value, w.item_cond.num_max_value, w.upper_incl == 'I' ? ']' : ')');
      out.push_back(buf);
    } else if (e.kind == kPfOperand) {
      out.push_back(std::string("W:") + std::to_string(w.wi.wordlen / 2));
    } else {
      out.push_back(e.kind == kPfOr ? "+" : e.kind == kPfAnd ? "*" : "op");
    }
    cursor = next;
  }
  return out;
}

TEST(ScanItemsTest, ItemConditions) {
  struct Row {
    const char* query;
    V elements;
  };
  const Row rows[] = {
      {"`T3=abc`", {"E:3=abc"}},
      {"ab * `T3=abc#C<+=>`", {"W:2", "*", "E:3=abc#C<+=>"}},
      {"`T3=\"a`b\"\"c\"#C`", {"E:3=\"a`b\"\"c\"#C"}},
      {"`T3=abc xyz`", {"E:3=abc"}},
      {"`T254=a` `T255=a`", {"E:254=a", "114/0"}},
      {"`T65539=abc`", {"114/0"}},
      {"`T0=a`", {"114/0"}},
      {"`N4=[1.5,*)`", {"F:4[1.5,1.7976931348623157e+308)"}},
      {"`N4=(*,2]`", {"F:4(-1.7976931348623157e+308,2]"}},
      {"`N4=7`", {"F:4[7,7]"}},
      {"`N32767=7` `N32768=7`", {"F:32767[7,7]", "114/0"}},
      {"`N4=(1,2`", {"102/1739"}},
      {"`N4=`", {"102/1731"}},
      {"`N4=x`", {"102/1732"}},
      {"`N4=7x`", {"102/1741"}},
      {"`N4=(`", {"102/1733"}},
      {"`N4=(x`", {"102/1734"}},
      {"`N4=(1`", {"102/1735"}},
      {"`N4=(1;`", {"102/1736"}},
      {"`N4=(1,`", {"102/1737"}},
      {"`N4=(1,x`", {"102/1738"}},
      {"`N4=(1,2}`", {"102/1740"}},
      {"`N4=(1,2])`", {"102/1741"}},
      {"`N4=1.2.3`", {"102/1741"}},
      {"`X1=a`", {"102/1724"}},
      {"`abc", {"102/1723"}},
      {"``", {"102/1723"}},
      {"`T1=\"ab`", {"105/1722"}},
      {"`T`", {"102/1725"}},
      {"`T1`", {"102/1726"}},
      {"`T1x`", {"102/1727"}},
      {"`T1=`", {"102/1728"}},
      {"`T1=\"\"`", {"105/1729"}},
      {"`T1=#C`", {"102/1730"}},
      {"`T1=a#`", {"106/1742"}},
      {"`T1=a#X`", {"106/1743"}},
      {"`T1=a<+>`", {"111/1744"}},
      {"`T1=a<+=)`", {"111/1745"}},
      {"`T1=a<++>`", {"111/1746"}},
  };
  for (const Row& r : rows) EXPECT_EQ(ScanItems(r.query), r.elements) << r.query;
  const std::string long129 = "`T1=" + std::string(129, 'a') + "`";
  EXPECT_EQ(ScanItems(long129), (V{"102/1730"}));
}

// Numbers are read whatever the process locale says about decimal points.
TEST(ScanItemsTest, NumbersIgnoreTheLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = old != nullptr ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) std::setlocale(LC_NUMERIC, "C.UTF-8");
  EXPECT_EQ(ScanItems("`N4=1.5`"), (V{"F:4[1.5,1.5]"}));
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// Order strings: "N" operands, "D" all documents, operators with their
// distance and unit.
std::vector<std::string> ScanOrder(std::string order) {
  std::vector<std::string> out;
  uint8_t* p = reinterpret_cast<uint8_t*>(order.data());
  const uint8_t* end = p + order.size();
  ApiStatus st{};
  for (int guard = 0; guard < 50; ++guard) {
    PostfixElem e;
    uint8_t* next;
    if (vktScanOrder(p, end, &e, &next, vktMakeCodePageInfo(kCpWin1252), nullptr, nullptr, &st) != 0) {
      out.push_back(StatusText(st));
      break;
    }
    std::string s;
    switch (e.kind) {
      case kPfEnd: return out;
      case kPfOperand: s = e.whole_doc == 'Y' ? "D" : std::to_string(e.itemNo); break;
      case kPfOr: s = "+"; break;
      case kPfAnd: s = "*"; break;
      case kPfAndUnit: s = "*" + std::to_string(e.op.op_dlmno); break;
      case kPfNot: s = "-"; break;
      case kPfSpecialNot: s = "#"; break;
      case kPfOpen: s = "("; break;
      case kPfClose: s = ")"; break;
    }
    if (e.unit != 0) s += e.unit;
    out.push_back(s);
    p = next;
  }
  return out;
}

TEST(ScanOrderTest, Elements) {
  struct Row {
    const char* order;
    V elements;
  };
  const Row rows[] = {
      {"1 *2 2", {"0", "*2", "1"}},
      {"1*40 2", {"0", "*40", "1"}},
      {"( 1 + 2 ) *S 3", {"(", "0", "+", "1", ")", "*S", "2"}},
      {"1 + 2S", {"0", "+", "1", "102/1165"}},
      {"1 & 2", {"0", "102/1165"}},
      {"! 2", {"D", "#", "1"}},
      {"1 -F 2 #S 3", {"0", "-F", "1", "#S", "2"}},
      // Long numbers saturate instead of wrapping into accepted values.
      {"1 *65541 2", {"0", "*32767", "1"}},
      {"99999999999999999999", {"2147483647"}},
  };
  for (const Row& r : rows) EXPECT_EQ(ScanOrder(r.order), r.elements) << r.order;
}

}  // namespace
