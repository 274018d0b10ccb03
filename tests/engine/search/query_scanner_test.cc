// The query scanner, element by element, and its character tables.
#include "engine/search/query_scanner.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text/text_units.h"

namespace {

std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// The elements of a query: "W:text" (kind-8 letters with their case, other
// kinds as unit count "W#n"), "B:name", "D", "(", ")", operators as
// "+", "*", "*n", "-", "#" with their unit letter; or the failure.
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
        ScanCase{"abc%80", {"50/1141"}},
        ScanCase{"abc@3", {"50/1146"}},
        ScanCase{"abc#C", {"50/1156"}},
        ScanCase{"abc<*?>", {"50/1159"}},
        ScanCase{"abc$5", {"50/1144"}},
        ScanCase{"'f'#C", {"50/1156"}},
        ScanCase{"\"q\"%80", {"50/1141"}},
        // "/" does not stop a token outside the Hangul kinds.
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
  EXPECT_EQ(Scan("abc/S", kCpEucKr), (V{"50/1163"}));
  EXPECT_EQ(Scan("abc/S", kCpUtf8), (V{"50/1163"}));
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
