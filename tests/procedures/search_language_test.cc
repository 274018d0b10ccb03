/*
 * Feeds search terms to the parser through ParseTerm and compares the result code, position, query
 * text, word count, weighting flag and attribute ranges with expected values. Most tests are
 * tables with one term per row: accepted terms give 0 and a query, refused ones give a code from
 * 104 to 107 and an empty query. Several rows sit right at a limit, such as the 1999 bytes a query
 * may have. The last test compares a parse in a thread that has parsed before with one in a fresh
 * thread, because nothing may carry over between calls.
 */
#include "procedures/search_language.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include "tests/procedures/parse_outcome.h"

namespace {

using Outcome = ParseOutcome;

// The rank flag decides whether WEIGHT, ACCUM and MINUS are accepted; without it they are syntax
// errors.
Outcome Parse(const std::string& term, bool rank) { return ParseTerm(term, rank); }

// The term is text_bytes + 2 long, and its query adds the four bytes of <%_>. Quoted(1993)
// therefore gives a query of 1999 bytes, the longest that fits, and Quoted(1994) overflows.
std::string Quoted(std::size_t text_bytes) { return "\"" + std::string(text_bytes, 'w') + "\""; }

struct Translation {
  std::string term;
  bool rank;
  // Null means that only the length of the query is checked, against kQueryMaxLength.
  const char* query;
};

// Each word is written with its modifiers behind it in a fixed order: section, form, mask, weight.
// NOT moves in front of the word even when it was written after SECTION. The mask pair is always
// present: MASK(*) replaces only the first character and gives <*_>, and a third character is
// ignored. Inside quotes, leading blanks vanish and later runs shrink to one, so a trailing blank
// survives.
TEST(SearchLanguageTest, SampleTermsTranslateExactly) {
  const Translation rows[] = {
      {"\"a\"", false, "\"a\"<%_>"},
      {"\"a\" & \"b\"", false, "\"a\"<%_> * \"b\"<%_>"},
      {"\"a\"&\"b\"", false, "\"a\"<%_> * \"b\"<%_>"},
      {"\"a\" | \"b\" & \"c\"", false, "\"a\"<%_> + \"b\"<%_> * \"c\"<%_>"},
      {"\"a\" & NOT \"b\"", false, "\"a\"<%_> *  ! \"b\"<%_>"},
      {"NOT \"a\"", false, " ! \"a\"<%_>"},
      {"(\"a\" | \"b\") & \"c\"", false, " ( \"a\"<%_> + \"b\"<%_> )  * \"c\"<%_>"},
      {"\"a\" IN SAME SENTENCE AS \"b\" AND \"c\"", false, "\"a\"<%_> *0 \"b\"<%_> *0 \"c\"<%_>"},
      {"\"a\" IN SAME PARAGRAPH AS \"b\"", false, "\"a\"<%_>\"b\"<%_>"},
      {"STEMMED FORM OF \"run\"", false, "\"run\"%STEM<%_>"},
      {"PRECISE FORM OF \"Run\"", false, "\"Run\"#C<%_>"},
      {"FUZZY FORM OF 80 \"hello\"", false, "\"hello\"%80<%_>"},
      {"SECTION(3) NOT PRECISE FORM OF \"x\"", false, " ! \"x\"@F3#C<%_>"},
      {"SECTION(title, abstract) \"x\"", false, "\"x\"@Ftitle@Fabstract<%_>"},
      {"MASK(*,?) \"wo*d\"", false, "\"wo*d\"<*?>"},
      {"MASK(*) \"a*\"", false, "\"a*\"<*_>"},
      {"STEMMED FORM OF \"x\" WEIGHT 7", true, "\"x\"%STEM<%_>$7"},
      {"\"a\" ACCUM \"b\"", true, "\"a\"<%_> *F \"b\"<%_>"},
      {"\"a\" MINUS \"b\"", true, "\"a\"<%_> -F \"b\"<%_>"},
      {"\"ab\"\"c\"", false, "\"ab\"\"c\"<%_>"},
      {"\"  lots   of  space  \"", false, "\"lots of space \"<%_>"},
      {"not \"a\"", false, " ! \"a\"<%_>"},
      {"MASK(*,?,!) \"a\"", false, "\"a\"<*?>"},
      {"FUZZY FORM OF 0 \"x\"", false, "\"x\"%0<%_>"},
      {"SECTION() \"x\"", false, "\"x\"@F<%_>"},
      // Also from the language's rules: & NOT followed by a negated primary,
      // a list item keeps its trailing space, bytes of 0x80 and above pass
      // through, masks end with their primary.
      {"\"b\" & NOT NOT \"a\"", false, "\"b\"<%_> *  !  ! \"a\"<%_>"},
      {"SECTION(title ) \"x\"", false, "\"x\"@Ftitle <%_>"},
      {"\"gr\xc3\xbc\xc3\x9f\" & \"\xe6\x97\xa5\"", false,
       "\"gr\xc3\xbc\xc3\x9f\"<%_> * \"\xe6\x97\xa5\"<%_>"},
      {"MASK(*,?) \"a*\" & \"b*\"", false, "\"a*\"<*?> * \"b*\"<%_>"},
      {"\"a\"\x01 \"b\"", false, "\"a\"<%_>"},
      {Quoted(kQueryMaxLength - 6), false, nullptr},  // query of exactly 1999
  };
  for (const Translation& row : rows) {
    // The cut keeps terms of about 2000 bytes from flooding a failure message.
    SCOPED_TRACE(row.term.substr(0, 40));
    const Outcome o = Parse(row.term, row.rank);
    EXPECT_EQ(0, o.result);
    if (row.query != nullptr) {
      EXPECT_EQ(row.query, o.query);
    } else {
      EXPECT_EQ(static_cast<std::size_t>(kQueryMaxLength), o.query.size());
    }
    // These terms hold no attribute condition, so the ranges must come back empty.
    EXPECT_EQ(0, o.count);
    EXPECT_STREQ("", o.ranges.relation);
  }
}

TEST(SearchLanguageTest, WordCountAndFinalPosition) {
  const Outcome o = Parse("\"a\" & (\"b\" | \"c\")", false);
  ASSERT_EQ(0, o.result);
  EXPECT_EQ(3, o.words);
  // The term is 17 bytes long, so the scan has reached its closing bracket.
  EXPECT_EQ(17, o.position);  // where the scan for the end stopped
}

struct Refusal {
  std::string term;
  bool rank;
  int result;
  // Positions count from 1 and tell how far the scan got, which is not always the offending byte:
  // a tab at byte 4 is reported as 3.
  int position;  // -1: not checked
};

// 105 is a syntax error, 107 a bad mask list, 104 a scan that ran into the position limit and 106
// a query that does not fit. A leading NOT NOT is refused although "b" & NOT NOT "a" is accepted,
// because there the first NOT belongs to the & operator.
TEST(SearchLanguageTest, RefusedTermsGiveCodeAndPosition) {
  const Refusal rows[] = {
      {"hello", false, 105, 1},
      {"\"a\" \"b\"", false, 105, 7},
      {"\"a\" &", false, 105, 5},
      {"", false, 105, 1},
      {"   ", false, 105, 3},
      {"\"a\" and \"b\"", false, 105, -1},
      {"NOT NOT \"a\"", false, 105, -1},
      {"\"x\" IS \"y\"", false, 105, -1},
      {"\"a\" | ATTRIBUTE(1) BETWEEN [1,2]", false, 105, -1},
      {"ATTRIBUTE(1) BETWEEN [1,2] & \"x\"", false, 105, -1},
      {"\"x\" WEIGHT 5", false, 105, 10},
      {"\"a\" ACCUM \"b\"", false, 105, 9},
      {"\"a\" MINUS \"b\"", false, 105, 9},
      {"FUZZY FORM OF 65000 \"x\"", false, 105, -1},
      {"\"x\" WEIGHT 1001", true, 105, -1},
      {"\"a\"\t& \"b\"", false, 105, 3},
      {"NOTICE \"a\"", false, 105, 3},
      {"\"a\" \xe9", false, 105, 4},  // a byte of 0x80 or above outside quotes
      {"MASK(**,?) \"a\"", false, 107, 10},
      {"MASK() \"a\"", false, 107, 6},
      {"MASK(*,\?\?) \"a\"", false, 107, -1},
      // An unclosed word runs to the position limit; the part before it is
      // incomplete, so the syntax error's 105 replaces the scanner's 104.
      {"\"a\" & \"b", false, 105, 2002},
      // The closing quote ends at 2001, the scan for the end starts at 2002:
      // the word alone is complete, so the scanner's 104 stands.
      {Quoted(2000), false, 104, 2002},
      {Quoted(2001), false, 105, -1},
      {Quoted(1999), false, 106, -1},  // scanned completely; the query overflows
  };
  for (const Refusal& row : rows) {
    SCOPED_TRACE(row.term.substr(0, 40));
    const Outcome o = Parse(row.term, row.rank);
    EXPECT_EQ(row.result, o.result);
    if (row.position >= 0) {
      EXPECT_EQ(row.position, o.position);
    }
    // The query is empty even when the failure comes late, after earlier words were already
    // translated.
    EXPECT_EQ("", o.query);
    EXPECT_EQ(0, o.count);
  }
}

// The terms fail after a range, a weight or a word has already been read, so partial results would
// show up here if they were stored before the parse succeeded.
TEST(SearchLanguageTest, FailureLeavesWordCountRangesAndFlagUntouched) {
  for (const char* term :
       {"\"a\" & ATTRIBUTE(1) BETWEEN [1,2] \"b\"", "\"x\" WEIGHT 1001", "\"a\" \"b\""}) {
    SCOPED_TRACE(term);
    // Ranking is on so that WEIGHT 1001 fails for its value and not for the keyword.
    const Outcome o = Parse(term, true);
    ASSERT_NE(0, o.result);
    // No parse can count -1 words, so this is still the value from before the call.
    EXPECT_EQ(-1, o.words);
    EXPECT_EQ(0, o.weighting);
    AttributeRanges sentinel;
    std::memset(&sentinel, kRangesSentinel, sizeof sentinel);
    // The comparison covers every byte of the structure, so a write to any single entry is
    // noticed.
    EXPECT_EQ(0, std::memcmp(&sentinel, &o.ranges, sizeof sentinel));
  }
}

TEST(SearchLanguageTest, AttributeConditions) {
  Outcome o = Parse("\"a\" & ATTRIBUTE(2) BETWEEN [10, 20)", false);
  ASSERT_EQ(0, o.result);
  EXPECT_EQ("\"a\"<%_>", o.query);
  ASSERT_EQ(1, o.count);
  EXPECT_EQ(2, o.ranges.attr_number[0]);
  // A square bracket gives I, the bound belongs to the range; a round one gives X, it does not.
  EXPECT_EQ('I', o.ranges.min_kind[0]);
  EXPECT_EQ(10.0, o.ranges.min_value[0]);
  EXPECT_EQ('X', o.ranges.max_kind[0]);
  EXPECT_EQ(20.0, o.ranges.max_value[0]);
  // Relations name conditions by their place in the term, starting at 1, and not by attribute
  // number: attribute 2 is condition 1 here.
  EXPECT_STREQ("1", o.ranges.relation);
  // Entries past the count are zero.
  EXPECT_EQ(0, o.ranges.attr_number[1]);
  EXPECT_EQ(0, o.ranges.min_kind[1]);
  EXPECT_EQ(0.0, o.ranges.max_value[1]);

  o = Parse("ATTRIBUTE(1) BETWEEN (MIN, 5] | ATTRIBUTE(2) BETWEEN [3, MAX)", false);
  ASSERT_EQ(0, o.result);
  // A term made only of attribute conditions succeeds with an empty query.
  EXPECT_EQ("", o.query);
  ASSERT_EQ(2, o.count);
  EXPECT_EQ('X', o.ranges.min_kind[0]);
  // MIN becomes the lowest float, while MAX below becomes the largest double, so the two are not
  // mirror images.
  EXPECT_EQ(-3.4028234663852886e+38, o.ranges.min_value[0]);
  EXPECT_EQ('I', o.ranges.max_kind[0]);
  EXPECT_EQ(5.0, o.ranges.max_value[0]);
  EXPECT_EQ(1.7976931348623157e+308, o.ranges.max_value[1]);
  EXPECT_STREQ("1 + 2", o.ranges.relation);

  o = Parse(
      "ATTRIBUTE(1) BETWEEN (MIN, 5] & NOT ATTRIBUTE(2) BETWEEN [3, MAX) & "
      "ATTRIBUTE(3) BETWEEN [-1.5e2, +2.25]",
      false);
  ASSERT_EQ(0, o.result);
  ASSERT_EQ(3, o.count);
  // In a relation | becomes +, & becomes * and & NOT becomes -.
  EXPECT_STREQ("1 - 2 * 3", o.ranges.relation);
  EXPECT_EQ(-150.0, o.ranges.min_value[2]);
  EXPECT_EQ(2.25, o.ranges.max_value[2]);
}

// Out-of-range bounds are no error. 1e400 becomes infinity with its sign kept, 1e-400 becomes 0,
// and 0.5e309 is 5e308, still above the largest double of about 1.8e308.
TEST(SearchLanguageTest, BoundsBeyondADoubleSaturate) {
  const Outcome o =
      Parse("ATTRIBUTE(1) BETWEEN [-1e400, 1e400] | ATTRIBUTE(2) BETWEEN [1e-400, 0.5e309]", false);
  ASSERT_EQ(0, o.result);
  EXPECT_TRUE(std::isinf(o.ranges.min_value[0]) && o.ranges.min_value[0] < 0);
  EXPECT_TRUE(std::isinf(o.ranges.max_value[0]) && o.ranges.max_value[0] > 0);
  EXPECT_EQ(0.0, o.ranges.min_value[1]);
  EXPECT_TRUE(std::isinf(o.ranges.max_value[1]));
}

// The choices made where the language leaves the outcome open, and the
// mended faults: each row one term, its result and, where it matters, its
// position and query.
struct Decision {
  const char* what;
  std::string term;
  bool rank;
  int result;
  int position;       // -1: not checked
  const char* query;  // checked when the result is 0
};

// Numbers after WEIGHT and FUZZY FORM OF may be at most 8 characters long, leading zeros included,
// and are copied to the query as written. The length rule applies apart from the value, so
// 000000007 is refused although 7 is allowed. For attribute numbers the value decides, up to
// 32767. With several faults in one term, the code and position of the first one found stand.
TEST(SearchLanguageTest, DecisionsAndMends) {
  const Decision rows[] = {
      {"first failure keeps its code: MASK before a syntax error", "MASK(**) \"a\" \"b\"", false,
       107, 8, nullptr},
      // The scan after the word fails at the position limit before the
      // FUZZY level is checked.
      {"first failure keeps its code: 104 before the FUZZY range",
       "FUZZY FORM OF 65000 " + Quoted(1980), false, 104, 2002, nullptr},
      {"query overflow: one word of 1994 bytes", Quoted(1994), false, 106, 1996, nullptr},
      {"query overflow: many short words",
       [] {
         std::string t = "\"a\"";
         // The 201 words take 7 bytes each and the 200 operators 3 each: 1407 + 600 = 2007, above
         // the limit of 1999 although every word is short.
         for (int i = 0; i < 200; ++i) t += "|\"a\"";
         return t;
       }(),
       false, 106, -1, nullptr},
      {"query overflow: brackets", std::string(700, '(') + "\"a\"", false, 106, -1, nullptr},
      {"WEIGHT written in 8 characters", "\"x\" WEIGHT 00000007", true, 0, -1,
       "\"x\"<%_>$00000007"},
      {"WEIGHT written in 9 characters", "\"x\" WEIGHT 000000007", true, 105, -1, nullptr},
      {"WEIGHT with a long run of digits", "\"x\" WEIGHT 99999999999999999999999999", true, 105, -1,
       nullptr},
      {"WEIGHT 1000", "\"x\" WEIGHT 1000", true, 0, -1, "\"x\"<%_>$1000"},
      {"FUZZY written in 8 characters", "FUZZY FORM OF 00064000 \"x\"", false, 0, -1,
       "\"x\"%00064000<%_>"},
      {"FUZZY written in 9 characters", "FUZZY FORM OF 000000080 \"x\"", false, 105, -1, nullptr},
      {"FUZZY with a long run of digits", "FUZZY FORM OF 123456789012345678901234567890 \"x\"",
       false, 105, -1, nullptr},
      {"FUZZY negative", "FUZZY FORM OF -1 \"x\"", false, 105, -1, nullptr},
      {"MASK without its list", "MASK \"a\"", false, 105, 5, nullptr},
      {"SECTION without its list", "SECTION 3 \"a\"", false, 105, 8, nullptr},
      {"MASK list after blanks", "MASK  (*) \"a*\"", false, 0, -1, "\"a*\"<*_>"},
      {"ACCUM between attribute conditions",
       "ATTRIBUTE(1) BETWEEN [1,2] ACCUM ATTRIBUTE(2) BETWEEN [1,2]", true, 105, 32, nullptr},
      {"MINUS between attribute conditions",
       "\"a\" & ATTRIBUTE(1) BETWEEN [1,2] MINUS ATTRIBUTE(2) BETWEEN [1,2]", true, 105, 38,
       nullptr},
      {"attribute number 0", "ATTRIBUTE(0) BETWEEN [1,2]", false, 0, -1, ""},
      {"attribute number 32767", "ATTRIBUTE(32767) BETWEEN [1,2]", false, 0, -1, ""},
      {"attribute number 32768", "ATTRIBUTE(32768) BETWEEN [1,2]", false, 105, 16, nullptr},
      {"attribute number 65537 (would wrap onto 1)", "ATTRIBUTE(65537) BETWEEN [1,2]", false, 105,
       -1, nullptr},
      {"attribute number negative", "ATTRIBUTE(-1) BETWEEN [1,2]", false, 105, -1, nullptr},
      {"attribute number with a long run of digits",
       "ATTRIBUTE(99999999999999999999999999) BETWEEN [1,2]", false, 105, -1, nullptr},
  };
  for (const Decision& row : rows) {
    SCOPED_TRACE(row.what);
    const Outcome o = Parse(row.term, row.rank);
    EXPECT_EQ(row.result, o.result);
    if (row.position >= 0) {
      EXPECT_EQ(row.position, o.position);
    }
    // Refused rows carry a null query, which must not be compared with a string.
    if (row.result == 0) {
      EXPECT_EQ(row.query, o.query);
    }
  }
}

TEST(SearchLanguageTest, AttributeNumberIsTheLeadingInteger) {
  // Reading stops at the first character that is not a digit, so 7x counts as 7.
  const Outcome o = Parse("ATTRIBUTE(32767) BETWEEN [1,2] | ATTRIBUTE(7x) BETWEEN [1,2]", false);
  ASSERT_EQ(0, o.result);
  EXPECT_EQ(32767, o.ranges.attr_number[0]);
  EXPECT_EQ(7, o.ranges.attr_number[1]);
}

// One weighted word is enough, wherever it stands, and WEIGHT 0 counts as well: the flag records
// that a weight was written, not its size.
TEST(SearchLanguageTest, WeightingFlagMarksAnyWeightedWord) {
  const struct {
    const char* term;
    int32_t flag;
  } rows[] = {
      {"\"x\" WEIGHT 7", 1},
      {"\"x\" WEIGHT 7 & \"y\"", 1},
      {"\"y\" & MASK(*) \"x*\" WEIGHT 0", 1},
      {"\"x\" & \"y\"", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.term);
    const Outcome o = Parse(row.term, true);
    ASSERT_EQ(0, o.result);
    EXPECT_EQ(row.flag, o.weighting);
  }
}

// A second parse in the same thread shows nothing of the first: its whole
// outcome equals that of a thread that never parsed.
TEST(SearchLanguageTest, SecondParseShowsNothingOfTheFirst) {
  // Each first term leaves behind one kind of state, named beside its row, that would change the
  // outcome of the second term if it survived.
  const struct {
    const char* first;
    std::string second;
  } pairs[] = {
      {"MASK(*,?) \"a*\"", "\"a*\""},                                        // masks
      {"MASK(*,?) \"a", "\"x\""},                                            // failed after MASK
      {"ATTRIBUTE(1) BETWEEN [1,2]", "\"a\" & ATTRIBUTE(2) BETWEEN [1,2]"},  // attribute mode
      {"ATTRIBUTE(1) BETWEEN [1,2] | ATTRIBUTE(2) BETWEEN [1,2]", "ATTRIBUTE(3) BETWEEN [1,2]"},
      {"\"a\" & \"b\" & \"c\"", "\"x\""},        // word count
      {"\"x\" WEIGHT 7", "\"y\""},               // weighting flag
      {"STEMMED FORM OF \"x\" ACCUM", "\"y\""},  // precision text
      {"\"abcdef\" & \"g\"", "\"ab"},            // an unclosed word must not meet the old quote
      {"hello", ""},                             // error position
  };
  for (const auto& p : pairs) {
    SCOPED_TRACE(p.first);
    Outcome fresh;
    // The new thread starts without any earlier parse, and the join must come before fresh is
    // read.
    std::thread([&] { fresh = Parse(p.second, true); }).join();
    // The outcome is dropped; the call matters only for what it might leave behind in this thread,
    // so it has to run right before the second parse and in the same thread.
    Parse(p.first, true);
    const Outcome second = Parse(p.second, true);
    EXPECT_EQ(fresh.result, second.result);
    EXPECT_EQ(fresh.position, second.position);
    EXPECT_EQ(fresh.query, second.query);
    // The three checks above show which field differs; this one covers the rest of the outcome.
    EXPECT_TRUE(fresh == second);  // counts, ranges and flag too
  }
}

}  // namespace
