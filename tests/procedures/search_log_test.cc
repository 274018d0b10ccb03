// The diagnostic log and the trace blocks of a call (search_call_fixture.h):
// the blocks of a failed call against the text they must have, where the
// blocks go (the log path, its fallback, concurrent calls), and which trace
// blocks the traced procedures write in which order.
#include <regex>
#include <thread>

#include "tests/procedures/search_call_fixture.h"

namespace {

// The log with every date and every logging-point number masked.
std::string Masked(const std::string& log) {
  static const std::regex date("\nDate: [A-Z][a-z]{2} [A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}\n");
  static const std::regex line("\\*\\*\\*\\*\\* qtsfpssp\t line [0-9]+ \\*\\*\\*\\*\\*");
  std::string out = std::regex_replace(log, date, "\nDate: DATE\n");
  return std::regex_replace(out, line, "***** qtsfpssp\t line N *****");
}

// The kinds of the blocks of a log, in order: parse, allocated, searched,
// built (the status blocks), entry (any other entry block), dump, rows.
std::vector<std::string> Kinds(const std::string& log) {
  static const std::string header = "***************************************\n***** qtsfpssp\t line ";
  static const std::string rows = "*************************************\n*** VKTsearchIndex_GetResult";
  std::vector<std::string> kinds;
  size_t at = 0;
  while (at < log.size()) {
    if (log.compare(at, rows.size(), rows) == 0) {
      kinds.push_back("rows");
      at = log.find("*************************************\n\n\n", at + rows.size());
      if (at == std::string::npos) break;
      at += 40;
      continue;
    }
    if (log.compare(at, header.size(), header) != 0) {
      kinds.push_back("?");
      break;
    }
    size_t body = log.find("\n", log.find("\nDate: ", at) + 1) + 1;
    size_t next = log.find(header, body);
    size_t next_rows = log.find(rows, body);
    next = std::min(next, next_rows);
    std::string block = log.substr(body, next == std::string::npos ? std::string::npos : next - body);
    if (block.rfind("************* Parameters", 0) == 0) {
      kinds.push_back("dump");
    } else if (block.rfind("************* Item: **************\nStatus: parse query ", 0) == 0) {
      kinds.push_back("parse");
    } else if (block.rfind("************* Item: **************\nStatus: Finished allocating", 0) == 0) {
      kinds.push_back("allocated");
    } else if (block.rfind("************* Item: **************\nStatus: Ran search", 0) == 0) {
      kinds.push_back("searched");
    } else if (block.rfind("************* Item: **************\nStatus: Built final SQL", 0) == 0) {
      kinds.push_back("built");
    } else {
      kinds.push_back("entry");
    }
    at = next;
  }
  return kinds;
}

std::vector<std::string> Repeat(std::vector<std::string> head, const std::string& kind, int n,
                                std::vector<std::string> tail) {
  for (int i = 0; i < n; ++i) head.push_back(kind);
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// A failed call writes its entry block, the dump and the closing block,
// every line as the log's layout has it.
TEST_F(SearchCallTest, BlocksOfAFailedCall) {
  FixtureCache cache({"K", "T"}, 12, Rows(10));
  ASSERT_TRUE(cache.Publish(kMarker));
  // The item search finds documents, the text search fails.
  g_engine.scripts = {Script{{1, 2}, {}, 1, {2}}, Script{{}, {}, 1, {0}, 26}};
  Descriptor d = Ranking("\"a\" & ATTRIBUTE(2) BETWEEN [10, 20.5)", 3, 7);
  d.var(kParamMaxHitCount).sqldata = nullptr;
  d.Int("maxIntermHitCount", 9).Text("sqlStatement", "SELECT 1");
  Call(Family::kRanking, d);
  ASSERT_EQ(ca_.sqlcode, -438);
  std::string ix = kIndexDir;
  std::string tmp = work_dir_.path();
  const std::string expected =
      "***************************************\n"
      "***** qtsfpssp\t line N *****\n"
      "Date: DATE\n"
      "************* Item: **************\n"
      "QTS7302N  engine says 26; rc = 26\n"
      "***************************************\n"
      "***** qtsfpssp\t line N *****\n"
      "Date: DATE\n"
      "************* Parameters **************\n"
      "searchTerm\t\t[\"a\" & ATTRIBUTE(2) BETWEEN [10, 20.5)]\n"
      "Begin numeric search specification(s):\n"
      " Numeric search term #1\n"
      "  numeric search column\t[2]\n"
      "  min_value\t\t[  1.00000e+01]\n"
      "  max_value\t\t[  2.05000e+01]\n"
      " Relational operator specification: [1]\n"
      "End numeric search specification(s)\n"
      "maxHitCount\t\t[NULL]\n"
      "maxIntermediateHitCount\t[9]\n"
      "startRow\t\t[3]\n"
      "maxRowsToReturn\t\t[7]\n"
      "indexName\t\t[" + ix + "/IDX]\n"
      "indexDirectory\t\t[" + ix + "]\n"
      "tmpDirectory\t\t[" + tmp + "]\n"
      "sqlStatement\t\t[SELECT 1]\n"
      "dataSource\t\t[0]\n"
      "SQL statement length\t[8]\n"
      "rankOper\t\t[2]\n"
      "************* Hit counts **************\n"
      "docnum [0], occnum [0], retrieve_status [\\x00], retcode [26], errcode [0]\n"
      "Number of words [0]\n"
      "Hits for: \n"
      "*************  SQL stmt  **************\n"
      "No Final SQL stmt\n"
      "********* Error/Status Info ***********\n"
      "\n\n"
      "***************************************\n"
      "***** qtsfpssp\t line N *****\n"
      "Date: DATE\n"
      "************* Item: **************\n"
      // The database's formatting: words joined by one blank, lines of 80.
      "SQLCODE=-438 QTS7302N engine says 26; rc = 26 SQLSTATE=00000\n";
  std::string log = Log();
  EXPECT_EQ(Masked(log), expected);
  EXPECT_EQ(Log(kFallbackLogName), "");

  // Three blocks, each from a logging point of its own.
  std::regex point("\t line ([0-9]+) ");
  std::vector<std::string> points;
  for (std::sregex_iterator it(log.begin(), log.end(), point), end; it != end; ++it) points.push_back((*it)[1]);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_NE(points[0], points[1]);
  EXPECT_NE(points[1], points[2]);
}

// The dump of a call that built its statement, with the counts of the last
// part: the statement recorded when only the final check refused it.
TEST_F(SearchCallTest, DumpOfTheLastPartAndTheStatement) {
  FixtureCache cache({"K", "T"}, 12, Rows(10));
  ASSERT_TRUE(cache.Publish(kMarker));
  g_engine.scripts = {Script{{1}, {}, 1, {1}}, Script{{3, 4}, {}, 2, {3, 4}}};
  Descriptor d = Ranking("\"a\" JOIN \"b\" | \"c\"");
  d.Int("dataSource", 1).Text("sqlStatement", "SELECT K FROM T%s K WHERE K IN (%s) AND '%%'");
  d.Int("rankOper", 0);
  // Two placeholders where one list is wanted: 7305 after the statement
  // was built, so no statement is recorded.
  Call(Family::kRanking, d);
  ASSERT_EQ(Text(), "<7305|| 2 | 1 > ");
  std::string log = Masked(Log());
  EXPECT_NE(log.find("searchTerm\t\t[ \"b\" | \"c\"]\n"), std::string::npos) << log;
  EXPECT_NE(log.find("docnum [2], occnum [4], retrieve_status [\\x00], retcode [0], errcode [0]\n"
                     "Number of words [2]\nHits for: word[0]: 3, word[1]: 4\n"
                     "*************  SQL stmt  **************\nNo Final SQL stmt\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("rankOper\t\t[0]\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Begin numeric"), std::string::npos) << log;

  // A statement that only its final check refuses is recorded: the dump
  // shows it with its length.
  RemoveLogs();
  g_engine = Engine();
  FixtureCache wide({"K", "T"}, 12, {FixtureRow{{"k0", std::string(32667, 'x')}}});
  wide.Unpublish();
  cache.Unpublish();
  ASSERT_TRUE(wide.Publish(kMarker));
  g_engine.scripts = {Script{{0}, {}, 1, {1}}};
  Descriptor plain = Plain("\"a\"");
  Call(Family::kPlain, plain);
  ASSERT_EQ(Text(), "<7301|%s1|%d1|%d2> ");
  std::string statement = "select  K,T from (VALUES ('k0','" + std::string(32667, 'x') + "')) as table ( K,T)";
  ASSERT_EQ(statement.size(), 32718u);
  log = Log();
  EXPECT_NE(log.find("rankOper\t\t[0]\n"), std::string::npos);
  EXPECT_NE(log.find("*************  SQL stmt  **************\nstmt.text: [" + statement + "], stmt.len: 32718\n"),
            std::string::npos);
}

TEST_F(SearchCallTest, WhereTheBlocksGo) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  vkttest::TempDir other;
  vkttest::WriteFile(other.Path("file"), "");
  struct Case {
    const char* what;
    std::string tmp;             // TMP ("" none of the three variables)
    int32_t start;               // -1: 7306 after step 6
    std::vector<Script> scripts; // none: no search
    std::string log;             // where the blocks go: a file under W, the fallback, or none
  };
  const Case cases[] = {
      {"W without a separator", work_dir_.path(), -1, {}, "IDX.LOG"},
      {"W with a separator", work_dir_.path() + "/", -1, {}, "IDX.LOG"},
      {"W through a regular file", other.Path("file") + "/w", -1, {}, "qvdiag.log"},
      {"no working directory", "", -1, {}, "qvdiag.log"},
      {"a successful call", work_dir_.path(), 0, {Script{{1}}}, ""},
      {"nothing found (100)", work_dir_.path(), 0, {Script{}}, ""},
  };
  for (const Case& c : cases) {
    RemoveLogs();
    for (const char* v : {"TMP", "TEMP", "KQ5QV_INSTOWNERHOMEDIR"}) unsetenv(v);
    if (!c.tmp.empty()) setenv("TMP", c.tmp.c_str(), 1);
    g_engine = Engine();
    g_engine.scripts = c.scripts;
    Descriptor d = Ranking("\"a\"", c.start);
    Call(Family::kRanking, d);
    std::string in_w = Log(), in_cwd = Log(kFallbackLogName);
    if (c.log.empty()) {
      EXPECT_EQ(in_w + in_cwd, "") << c.what;
      continue;
    }
    const std::string& got = c.log == "IDX.LOG" ? in_w : in_cwd;
    EXPECT_EQ(Kinds(got), (std::vector<std::string>{"entry", "dump", "entry"})) << c.what;
    EXPECT_NE(got.find("<7306|"), std::string::npos) << c.what;
    EXPECT_EQ((c.log == "IDX.LOG" ? in_cwd : in_w), "") << c.what;
  }
  EXPECT_EQ(vkttest::ListDir(work_dir_.path()), std::vector<std::string>{});

  // A failure before step 6 goes to the log of the previous call that
  // reached it: W/IDX.LOG after a call with TMP, the fallback after a call
  // without any working directory.
  for (bool with_tmp : {true, false}) {
    RemoveLogs();
    unsetenv("TMP");
    if (with_tmp) setenv("TMP", work_dir_.path().c_str(), 1);
    g_engine = Engine();
    g_engine.scripts = {Script{{1}}};
    Descriptor ok = Ranking("\"a\"");
    Call(Family::kRanking, ok);
    ASSERT_EQ(ca_.sqlcode, 0);
    setenv("TMP", other.path().c_str(), 1);
    Descriptor unknown = Ranking("\"a\"");
    unknown.Text("indexname", "nosuch").Null("index_directory");
    Call(Family::kRanking, unknown);
    ASSERT_EQ(ca_.sqlcode, -438);
    std::string got = with_tmp ? Log() : Log(kFallbackLogName);
    EXPECT_EQ(Kinds(got), (std::vector<std::string>{"entry", "dump", "entry"})) << with_tmp;
    EXPECT_NE(got.find("<7207|NOSUCH|"), std::string::npos) << with_tmp;
    EXPECT_NE(got.find("indexName\t\t[]\n"), std::string::npos) << with_tmp;
    EXPECT_FALSE(vkttest::Exists(other.Path("NOSUCH.LOG")));
  }

  // Neither log can be opened: the call's outcome is as with a log.
  RemoveLogs();
  setenv("TMP", work_dir_.path().c_str(), 1);
  Descriptor bad = Ranking("\"a\"", -1);
  Call(Family::kRanking, bad);
  kq5::sqlca logged = ca_;
  setenv("TMP", (other.Path("file") + "/w").c_str(), 1);
  mkdir(cwd_dir_.Path(kFallbackLogName).c_str(), 0700);
  Call(Family::kRanking, bad);
  EXPECT_EQ(std::memcmp(&logged, &ca_, sizeof ca_), 0);
  rmdir(cwd_dir_.Path(kFallbackLogName).c_str());
  // A symbolic link in the log's place is not followed.
  RemoveLogs();
  ASSERT_EQ(symlink(other.Path("target").c_str(), work_dir_.Path("IDX.LOG").c_str()), 0);
  setenv("TMP", work_dir_.path().c_str(), 1);
  Call(Family::kRanking, bad);
  EXPECT_FALSE(vkttest::Exists(other.Path("target")));
  EXPECT_EQ(Kinds(Log(kFallbackLogName)), (std::vector<std::string>{"entry", "dump", "entry"}));
  unlink(work_dir_.Path("IDX.LOG").c_str());
}

// Calls on several threads, each with a working directory of its own (one
// of the three the environment configures): every call's blocks land in
// its own log, none in another's.
TEST_F(SearchCallTest, ConcurrentCallsKeepTheirLogs) {
  constexpr int kThreads = 3, kCalls = 40;
  std::vector<std::unique_ptr<vkttest::TempDir>> dirs;
  const char* variables[kThreads] = {"TMP", "TEMP", "KQ5QV_INSTOWNERHOMEDIR"};
  for (int t = 0; t < kThreads; ++t) {
    dirs.push_back(std::make_unique<vkttest::TempDir>());
    setenv(variables[t], dirs.back()->path().c_str(), 1);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&dirs, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Fails at step 7, after its log path is set; touches neither the
        // engine nor the catalogue.
        Descriptor d(Family::kRanking);
        d.Text("searchTerm", "\"a\"").Int("maxHitCount", 1).Int("maxIntermHitCount", 0);
        d.Int("startRowNum", -1).Int("maxRowsToReturn", 1).Text("indexname", "IDX");
        d.Text("index_directory", kIndexDir).Text("tmp_directory", dirs[static_cast<size_t>(t)]->path());
        d.Text("sqlStatement", "").Int("rankOper", 2).Int("dataSource", 0);
        kq5::sqlca ca;
        runSearchCall(Family::kRanking, false, d.da(), &ca);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<unsigned char> bytes = vkttest::ReadFile(dirs[static_cast<size_t>(t)]->Path("IDX.LOG"));
    std::string log(bytes.begin(), bytes.end());
    std::vector<std::string> kinds = Kinds(log);
    EXPECT_EQ(kinds.size(), static_cast<size_t>(3 * kCalls)) << t;
    std::string own = "tmpDirectory\t\t[" + dirs[static_cast<size_t>(t)]->path() + "]\n";
    size_t dumps = 0;
    for (size_t at = log.find("tmpDirectory\t\t["); at != std::string::npos; at = log.find("tmpDirectory\t\t[", at + 1)) {
      EXPECT_EQ(log.compare(at, own.size(), own), 0) << t;
      ++dumps;
    }
    EXPECT_EQ(dumps, static_cast<size_t>(kCalls)) << t;
  }
  EXPECT_EQ(Log(kFallbackLogName), "");
}

TEST_F(SearchCallTest, TraceBlocksInTheirOrder) {
  const std::vector<std::string> ranked_hits =
      Repeat({"parse", "dump", "allocated"}, "dump", 9, {"searched", "built", "dump"});
  struct Case {
    const char* what;
    Family family;
    std::string term;
    std::vector<Script> scripts;
    uint16_t flags;
    std::vector<std::string> kinds;
  };
  const Case cases[] = {
      {"textSearch_rt, one part with hits", Family::kRanking, "\"a\"", {Script{{1, 2}, {}, 1, {2}}}, 0, ranked_hits},
      {"textSearch_ut", Family::kUserExit, "\"a\"", {Script{{1, 2}, {}, 1, {2}}}, 0, ranked_hits},
      {"textSearch_t: the row dump after the fifth dump", Family::kPlain, "\"a\"", {Script{{1, 2}, {}, 1, {2}}}, 0,
       Repeat(Repeat({"parse", "dump", "allocated"}, "dump", 5, {"rows"}), "dump", 4, {"searched", "built", "dump"})},
      {"textSearch_t with the order-number sort", Family::kPlain, "\"a\"", {Script{{1, 2}, {}, 1, {2}}},
       kStateOrderNumber,
       Repeat(Repeat({"parse", "dump", "allocated"}, "dump", 5, {"rows"}), "dump", 6, {"searched", "built", "dump"})},
      {"a part with attribute conditions alone", Family::kRanking, "ATTRIBUTE(1) BETWEEN [1, 2]",
       {Script{{1}, {}, 1, {1}}}, 0, Repeat({}, "dump", 9, {"searched", "built", "dump"})},
      {"a text search that fails", Family::kRanking, "\"a\"", {Script{{}, {}, 1, {0}, 26}}, 0,
       {"parse", "dump", "allocated", "entry", "dump", "entry"}},
      {"nothing found", Family::kRanking, "\"a\"", {Script{}}, 0, {"parse", "dump", "allocated", "dump"}},
      {"textSearch_t with JOIN", Family::kPlain, "\"a\" JOIN \"b\"", {}, 0, {"entry", "dump", "entry"}},
  };
  for (const Case& c : cases) {
    FixtureCache cache({"K", "T"}, 12, Rows(5));
    cache.super()->state_flags = c.flags;
    ASSERT_TRUE(cache.Publish(kMarker));
    if (c.family == Family::kUserExit) InstallExit(QTSFPUIF_TEST_LIB);
    RemoveLogs();
    g_engine = Engine();
    g_runtime = Runtime();
    g_engine.scripts = c.scripts;
    Descriptor d = c.family == Family::kPlain      ? Plain(c.term)
                   : c.family == Family::kUserExit ? UserExit(c.term)
                                                   : Ranking(c.term);
    Call(c.family, d, true);
    std::string log = Log();
    EXPECT_EQ(Kinds(log), c.kinds) << c.what << "\n" << log;
    if (c.kinds.size() == ranked_hits.size() && c.kinds == ranked_hits) {
      // Each block of the part from a logging point of its own.
      std::regex point("\t line ([0-9]+) ");
      std::vector<std::string> points;
      for (std::sregex_iterator it(log.begin(), log.end(), point), end; it != end; ++it) points.push_back((*it)[1]);
      std::sort(points.begin(), points.end());
      EXPECT_EQ(std::unique(points.begin(), points.end()), points.end()) << c.what;
    }
  }

  // The texts of the status blocks and the row dump.
  FixtureCache cache({"K", "T"}, 12, Rows(5));
  ASSERT_TRUE(cache.Publish(kMarker));
  RemoveLogs();
  g_engine = Engine();
  g_engine.scripts = {Script{{0, 3}, {}, 1, {2}}};
  Descriptor d = Plain("\"a\"");
  Call(Family::kPlain, d, true);
  std::string log = Log();
  for (const char* text : {"************* Item: **************\nStatus: parse query \"a\"  == \"a\"<%_> wc 1\n\n",
                           "************* Item: **************\nStatus: Finished allocating search structures, "
                           "about to run search...\n",
                           "************* Item: **************\nStatus: Ran search, allocated search results "
                           "structures...\n",
                           "************* Item: **************\nStatus: Built final SQL...\n\n\n",
                           "*************************************\n"
                           "*** VKTsearchIndex_GetResult      ***\n"
                           "*************************************\n"
                           "   pSearch->hrow[0]    : (nil)\n"
                           "   pSearch->hrow[0].doc: 0\n"
                           "   pSearch->hrow[0].pos: 1\n"
                           "   pSearch->hrow[1]    : 0x3\n"
                           "   pSearch->hrow[1].doc: 3\n"
                           "   pSearch->hrow[1].pos: 1\n"
                           "*************************************\n\n\n"}) {
    EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
  }
  // The last dump shows the statement.
  EXPECT_NE(log.find("stmt.text: [select  K,T from (VALUES ('k0','t0'),('k3','t3')) as table ( K,T)], stmt.len: 65\n"),
            std::string::npos)
      << log;

  // A part of 2999 bytes with a query near the longest: the parse status
  // holds both whole.
  RemoveLogs();
  g_engine = Engine();
  g_engine.scripts = {Script{{1}}};
  std::string words = "\"" + std::string(1900, 'w') + "\"";
  std::string term = words + std::string(2999 - words.size(), ' ');
  Descriptor longer = Ranking(term);
  Call(Family::kRanking, longer, true);
  ASSERT_EQ(ca_.sqlcode, 0) << Text();
  ASSERT_EQ(g_engine.seen.size(), 1u);
  std::string status = "Status: parse query " + term + "  == " + g_engine.seen[0].query + " wc 1\n";
  EXPECT_NE(Log().find(status), std::string::npos);
}

// Each traced procedure answers as its base procedure: SQLCA, outputs,
// statement and bound values.
TEST_F(SearchCallTest, TracedProceduresAnswerAsTheirBase) {
  FixtureCache cache({"K", "T"}, 12, Rows(6));
  ASSERT_TRUE(cache.Publish(kMarker));
  InstallExit(QTSFPUIF_TEST_LIB);
  const std::pair<Family, const char*> families[] = {
      {Family::kPlain, "textSearch_t"}, {Family::kRanking, "textSearch_rt"}, {Family::kUserExit, "textSearch_ut"}};
  for (const auto& f : families) {
    for (int32_t start : {0, 1, 5, -1}) {
      std::string answer[2];
      for (bool traced : {false, true}) {
        g_engine = Engine();
        g_runtime = Runtime();
        g_engine.scripts = {Script{{4, 1, 2}, {0.5f, 0.25f, 0.125f}, 2, {3}}};
        Descriptor d = f.first == Family::kPlain      ? Plain("\"a\"", start, 2)
                       : f.first == Family::kUserExit ? UserExit("\"a\"", start, 2)
                                                      : Ranking("\"a\"", start, 2);
        Call(f.first, d, traced);
        std::string& a = answer[traced ? 1 : 0];
        a = std::string(reinterpret_cast<const char*>(&ca_), sizeof ca_);
        a += "|" + std::to_string(d.OutInt("totalDocs")) + "|" + std::to_string(d.Indicator("totalDocs"));
        a += "|" + d.OutChar("wordCounts") + "|" + std::to_string(d.Indicator("wordCounts"));
        a += "|" + g_runtime.prepared + "|" + std::to_string(g_runtime.opened);
        for (const std::string& b : g_runtime.bound) a += "|" + b;
      }
      EXPECT_EQ(answer[0], answer[1]) << f.second << " start " << start;
    }
  }
}

}  // namespace
