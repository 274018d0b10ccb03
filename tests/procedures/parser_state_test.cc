#include "procedures/parser_state.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "procedures/search_language.h"
#include "tests/procedures/parse_outcome.h"

// Every parse here runs on a thread of its own, so the main thread never
// owns a record and the count of live records must come back to 0.

namespace {

using Outcome = ParseOutcome;

Outcome Parse(const char* term) { return ParseTerm(term, true); }

void OnThread(const std::function<void()>& work) { std::thread(work).join(); }

const char* const kTerms[] = {
    "\"a\" & NOT \"b\"",
    "MASK(*,?) \"wo*d\" | SECTION(3) \"x\"",
    "\"a\" & ATTRIBUTE(2) BETWEEN [10, 20) | ATTRIBUTE(3) BETWEEN (MIN, MAX)",
    "STEMMED FORM OF \"run\" WEIGHT 7 ACCUM FUZZY FORM OF 80 \"hello\"",
    "\"a\" \"b\"",
    "MASK(**,?) \"a\"",
    "\"unclosed",
    "\"a\" IN SAME SENTENCE AS \"b\" AND \"c\"",
};

TEST(ParserStateTest, ThreadsParseAtTheSameTimeAsOneThreadAlone) {
  std::vector<Outcome> expected;
  OnThread([&] {
    for (const char* term : kTerms) expected.push_back(Parse(term));
  });
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const int n = static_cast<int>(std::size(kTerms));
      for (int round = 0; round < kRounds; ++round) {
        const int i = (round + t) % n;  // each thread walks the terms from its own start
        if (!(Parse(kTerms[i]) == expected[i])) ++mismatches[t];
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
  EXPECT_EQ(0, liveParserStatesForTest());
}

TEST(ParserStateTest, EndedThreadsFreeTheirRecords) {
  EXPECT_EQ(0, liveParserStatesForTest());
  std::thread a([] {
    Parse("\"a\"");
    Parse("\"b\"");  // reuses the record
    EXPECT_EQ(1, liveParserStatesForTest());
  });
  a.join();
  EXPECT_EQ(0, liveParserStatesForTest());
  OnThread([] {});  // a thread that never parses allocates nothing
  EXPECT_EQ(0, liveParserStatesForTest());
}

TEST(ParserStateTest, InitAndFree) {
  initParserState(nullptr);
  ParserState* none = nullptr;
  freeParserState(&none);
  freeParserState(nullptr);
  ParserState state{};
  initParserState(&state);
  EXPECT_EQ(1, state.first_token);
  EXPECT_EQ('0', state.scan_state);
}

TEST(ParserStateTest, StateThatCannotBeCreatedGives106WithoutOutputs) {
  // Allocations of a first parse: record, text, upper_text, token array.
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    OnThread([nth] {
      failParserAllocationForTest(nth);
      char query[kQueryBytes] = "unset";
      int32_t words = -1, position = -1, count = -1, weighting = -1;
      AttributeRanges ranges{};
      EXPECT_EQ(106, parseSearchCondition("\"a\"", query, &words, &position, &count, &ranges,
                                          nullptr, &weighting));
      EXPECT_STREQ("unset", query);
      EXPECT_EQ(-1, position);
      EXPECT_EQ(-1, count);
      EXPECT_EQ(nth == 1 ? 0 : 1, liveParserStatesForTest());
      // The next call allocates what is missing and parses.
      const Outcome o = Parse("\"a\"");
      EXPECT_EQ(0, o.result);
      EXPECT_EQ("\"a\"<%_>", o.query);
    });
    EXPECT_EQ(0, liveParserStatesForTest());
  }
}

TEST(ParserStateTest, TokenBuffersThatCannotBeAllocated) {
  OnThread([] {
    Parse("\"warm up\"");  // the record and its buffers exist from here on
    const struct {
      const char* term;
      int nth;  // the token buffer of this call that fails
      int result;
      int position;
    } rows[] = {
        {"\"a\" \"b\"", 2, 30, 5},     // the part before it is complete: 30 stands
        {"\"a\" & \"b\"", 2, 105, 7},  // incomplete: the syntax error's 105
        {"\"a\" 5", 2, 104, 4},        // a number's buffer
        {"SECTION(1) \"a\"", 1, 105, 8},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.term);
      failParserAllocationForTest(row.nth);
      const Outcome o = Parse(row.term);
      EXPECT_EQ(row.result, o.result);
      EXPECT_EQ(row.position, o.position);
      EXPECT_EQ("", o.query);
    }
    failParserAllocationForTest(0);
  });
}

}  // namespace
