// The road of a procedure call (search_call_fixture.h): the outcome table,
// the index directory and identifier, cache states, the window and the
// merge, row caps, conditions, word counts, the order-number sort, the
// caller's statement, the working directory, the switch file, term
// conversion.
#include "tests/procedures/search_call_fixture.h"

namespace {

TEST_F(SearchCallTest, DescriptorsThatDoNotFitTheFamily) {
  Descriptor plain = Plain("\"a\"");
  Call(Family::kRanking, plain);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(Text(), "QTS0000 Internal error occured. Message could not be read");
  EXPECT_EQ(After(), 0xFF);
  kq5::ClearSqlca(&ca_);
  EXPECT_EQ(runSearchCall(Family::kPlain, false, nullptr, &ca_), 2);
  EXPECT_EQ(ca_.sqlcode, -438);
  Descriptor d = Ranking("\"a\"");
  EXPECT_EQ(runSearchCall(Family::kRanking, false, d.da(), nullptr), 2);
  EXPECT_TRUE(g_engine.seen.empty());
}

TEST_F(SearchCallTest, OutcomeTable) {
  FixtureCache cache({"K", "T"}, 12, Rows(20));
  ASSERT_TRUE(cache.Publish(kMarker));
  struct Case {
    const char* what;
    Family family;
    std::string term;
    int32_t start, max, max_hit;
    std::vector<Script> scripts;
    int32_t sqlcode;
    std::string state;  // "" when not checked
    std::string text;
    int32_t total_docs;
    int16_t total_ind;
    std::string word_counts;
    bool prepared;
  };
  const Case cases[] = {
      {"startRowNum -1", Family::kRanking, "\"a\"", -1, 10, 100, {}, -438, "", "<7306|%s1|%d1|%d2> ", 0, 4, "", false},
      {"maxRowsToReturn 0", Family::kRanking, "\"a\"", 0, 0, 100, {}, -438, "", "<7303|%s1|%d1|%d2> ", 0, 4, "", false},
      {"an empty term", Family::kRanking, "", 0, 10, 100, {}, -438, "", "<7303|%s1|%d1|%d2> ", 0, 4, "", false},
      {"an absent word", Family::kRanking, "\"zz\"", 0, 10, 100, {Script{}}, 100, "02000", "", 0, 4, "", false},
      {"startRowNum = totalDocs", Family::kRanking, "\"a\"", 3, 10, 100, {Script{{1, 2, 3}, {}, 1, {3}}}, 0,
       "00000", "", 3, 2, "3 ", false},
      {"maxHitCount 0", Family::kRanking, "\"a\"", 0, 10, 0, {Script{{1, 2}, {}, 1, {2}}}, 100, "02000", "", 0,
       4, "2 ", false},
      {"a window", Family::kRanking, "\"a\"", 0, 10, 100, {Script{{4, 1}, {0.5f, 0.25f}, 1, {2}}}, 0, "00000",
       "", 2, 2, "2 ", true},
      {"JOIN refused by the plain family", Family::kPlain, "\"a\" JOIN \"b\"", 0, 10, 0, {}, -438, "",
       "<7310|| 4 | 105 > ", 0, 4, "", false},
      {"a tenth JOIN", Family::kRanking,
       "a JOIN b JOIN c JOIN d JOIN e JOIN f JOIN g JOIN h JOIN i JOIN j JOIN k", 0, 10, 100, {}, -438, "",
       "<7310|| 65 | 105 > ", 0, 4, "", false},
      {"a part of 3000 bytes", Family::kRanking, "\"a\" JOIN " + std::string(3000, 'x'), 0, 10, 100, {}, -438,
       "", "<7310|| 3000 | 104 > ", 0, 4, "", false},
      {"a syntax error", Family::kRanking, "\"a\" \"b\"", 0, 10, 100, {}, -438, "", "<7310|| 7 | 105 > ", 0, 4,
       "", false},
      {"a MASK item", Family::kRanking, "MASK(**,?) \"a\"", 0, 10, 100, {}, -438, "", "<7311|%s1|%d1|%d2> ", 0, 4, "",
       false},
      {"an engine error", Family::kRanking, "\"a\"", 0, 10, 100, {Script{{}, {}, 1, {0}, 26}}, -438, "",
       "QTS7302N  engine says 26; rc = 26", 0, 4, "", false},
      {"rows that cannot be read", Family::kRanking, "\"a\"", 0, 10, 100, {Script{{1}, {}, 1, {1}, 0, 4}}, -438,
       "", "QTS7302N  engine says 4; rc = 4", 0, 4, "", false},
      {"a result that cannot be released", Family::kRanking, "\"a\"", 0, 10, 100,
       {Script{{1}, {}, 1, {1}, 0, 0, 8}}, -438, "", "QTS7302N  engine says 8; rc = 8", 1, 2, "1 ", false},
  };
  for (const Case& c : cases) {
    g_engine = Engine();
    g_engine.scripts = c.scripts;
    g_runtime = Runtime();
    Descriptor d = c.family == Family::kPlain ? Plain(c.term, c.start, c.max)
                                              : Ranking(c.term, c.start, c.max, c.max_hit);
    Call(c.family, d);
    EXPECT_EQ(ca_.sqlcode, c.sqlcode) << c.what;
    if (!c.state.empty()) {
      EXPECT_EQ(State(), c.state) << c.what;
    }
    if (c.sqlcode == -438) {
      EXPECT_EQ(Text(), c.text) << c.what;
      EXPECT_EQ(After(), 0xFF) << c.what;
    }
    EXPECT_EQ(d.OutInt("totalDocs"), c.total_docs) << c.what;
    EXPECT_EQ(d.Indicator("totalDocs"), c.total_ind) << c.what;
    EXPECT_EQ(d.OutChar("wordCounts"), c.word_counts) << c.what;
    EXPECT_EQ(d.Indicator("wordCounts"), static_cast<int16_t>(c.word_counts.size())) << c.what;
    EXPECT_EQ(g_runtime.opened, c.prepared) << c.what;
    EXPECT_EQ(g_engine.created, g_engine.released) << c.what;
    EXPECT_EQ(g_engine.opened, g_engine.closed) << c.what;
  }
}

TEST_F(SearchCallTest, IndexDirectoryAndIdentifier) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  // A NULL indicator with text in the data: the catalogue's directory.
  g_runtime.directories["IDX"] = kIndexDir;
  g_engine.scripts = {Script{{1}, {}, 1, {1}}};
  Descriptor d = Ranking("\"a\"");
  d.Text("index_directory", "/elsewhere");
  *d.var(kParamIndexDirectory).sqlind = kq5::kSqlIndNull;
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(g_runtime.catalogue_prepares, 1);
  EXPECT_EQ(g_runtime.id_bound, "IDX");
  ASSERT_EQ(g_engine.seen.size(), 1u);
  EXPECT_EQ(g_engine.seen[0].dir, kIndexDir);

  // An identifier the catalogue lacks: 7207 with the upper-cased name and
  // the SQLSTATE of the failed fetch.
  g_engine = Engine();
  Descriptor unknown = Ranking("\"a\"");
  unknown.Text("indexname", "nosuch").Null("index_directory");
  Call(Family::kRanking, unknown);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(Text(), "<7207|NOSUCH| 0 | 0 > ");
  EXPECT_EQ(State(), "02000");
  EXPECT_EQ(After(), 0xFF);

  // Identifiers that are none: refused before any path is built; the
  // engine is never asked.
  for (const char* bad : {"../IDX", "A/B", "..", "ABCDEFGHI", "A B"}) {
    Descriptor d2 = Ranking("\"a\"");
    d2.Text("indexname", bad);
    Call(Family::kRanking, d2);
    std::string upper(bad);
    kq5::UpperAscii(&upper);
    EXPECT_EQ(Text(), "<7207|" + upper + "| 0 | 0 > ") << bad;
    EXPECT_TRUE(g_engine.seen.empty()) << bad;
  }
  // Their 7207 blocks went to the log of the call before them; nothing is
  // named after them.
  EXPECT_EQ(vkttest::ListDir(work_dir_.path()), std::vector<std::string>{"IDX.LOG"});
}

TEST_F(SearchCallTest, CacheStates) {
  struct Case {
    const char* what;
    void (*patch)(FixtureCache*);
    int32_t data_source;
    std::string text;
  };
  const Case cases[] = {
      {"no cache", nullptr, 0, "<7300|%s1|%d1|%d2> "},
      {"an older layout", [](FixtureCache* c) { c->super()->revision = 72002; }, 0,
       "[QTS7222N] Index has not been migrated"},
      {"no unique key and dataSource 1", [](FixtureCache* c) { c->super()->key_unique = 0; }, 1, "<7304|%s1|%d1|%d2> "},
      {"no unique key and dataSource 2", [](FixtureCache* c) { c->super()->key_unique = 0; }, 2, "<7304|%s1|%d1|%d2> "},
      {"a value beyond its data area", [](FixtureCache* c) { c->inode(1)->value_size[1] = 5000; }, 0,
       "<7300|%s1|%d1|%d2> "},
  };
  for (const Case& c : cases) {
    FixtureCache cache({"K", "T"}, 12, Rows(3));
    if (c.patch != nullptr) c.patch(&cache);
    if (c.patch != nullptr) {
      ASSERT_TRUE(cache.Publish(kMarker));
    }
    g_engine = Engine();
    g_engine.scripts = {Script{{0, 1, 2}, {}, 1, {3}}};
    Descriptor d = Ranking("\"a\"");
    d.Int("dataSource", c.data_source).Text("sqlStatement", "SELECT K FROM T WHERE K IN (%s)");
    d.Int("rankOper", 0);
    Call(Family::kRanking, d);
    EXPECT_EQ(ca_.sqlcode, -438) << c.what;
    EXPECT_EQ(Text(), c.text) << c.what;
    EXPECT_FALSE(g_runtime.opened) << c.what;
  }
  // The old layout's text has no 0xFF of its own.
  FixtureCache old({"K", "T"}, 12, Rows(3));
  old.super()->revision = 1;
  ASSERT_TRUE(old.Publish(kMarker));
  Descriptor d = Ranking("\"a\"");
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlerrml, 38);
  EXPECT_NE(After(), 0xFF);
}

TEST_F(SearchCallTest, WindowAndMergeThroughTheRoad) {
  std::vector<FixtureRow> rows = Rows(12);
  rows[6].empty = true;  // a deleted row
  FixtureCache cache({"K", "T"}, 12, rows);
  ASSERT_TRUE(cache.Publish(kMarker));

  // Start 2, max 3: the ranking family reads 5 rows (the row cap), so
  // totalDocs is 5, and the window holds hits 2, 3 and 4 with their scores.
  g_engine.scripts = {Script{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, .9f, .8f, .7f, .6f, .5f, .4f, .3f, .2f, .1f, .05f}}};
  g_engine.scripts[0].counts = {11};
  Descriptor d = Ranking("\"a\"", 2, 3);
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(d.OutInt("totalDocs"), 5);
  EXPECT_EQ(g_runtime.bound,
            (std::vector<std::string>{"0.800000", "k2", "t2", "0.700000", "k3", "t3", "0.600000", "k4", "t4"}));
  EXPECT_EQ(g_runtime.prepared,
            "select RANKSCORE, K, T from (SELECT column1 AS RANKSCORE, column2 AS K, column3 AS T FROM (VALUES "
            "(?,?,?),(?,?,?),(?,?,?))) AS QTSVALUES");
  // The procedure's own text names no table: kept prepared between calls.
  EXPECT_TRUE(g_runtime.prepared_kept);

  // The plain family reads every row: 10 live hits of 11 rows.
  g_engine.next = 0;
  g_runtime = Runtime();
  Descriptor plain = Plain("\"a\"", 2, 3);
  Call(Family::kPlain, plain);
  EXPECT_EQ(plain.OutInt("totalDocs"), 10);
  EXPECT_EQ(g_runtime.bound, (std::vector<std::string>{"k2", "t2", "k3", "t3", "k4", "t4"}));

  // Every row deleted: totalDocs 0, SQLCODE 0, "00000", no result set.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{6, 6}, {}, 1, {2}}};
  Descriptor deleted = Ranking("\"a\"");
  Call(Family::kRanking, deleted);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(State(), "00000");
  EXPECT_EQ(deleted.OutInt("totalDocs"), 0);
  EXPECT_EQ(deleted.Indicator("totalDocs"), 2);
  EXPECT_FALSE(g_runtime.opened);

  // A document two parts find is one hit, counted once; documents beyond
  // the inode area are skipped.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{3, 5, 4000000}, {0.9f, 0.8f, 0.7f}}, Script{{5, 1, -7}, {0.6f, 0.5f, 0.4f}}};
  Descriptor two = Ranking("\"a\" JOIN \"b\"");
  Call(Family::kRanking, two);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(two.OutInt("totalDocs"), 3);
  EXPECT_EQ(g_runtime.bound, (std::vector<std::string>{"0.900000", "k3", "t3", "0.800000", "k5", "t5", "0.500000",
                                                       "k1", "t1"}));
  // The word counts are those of the last part with rows.
  ASSERT_EQ(g_engine.seen.size(), 2u);
  EXPECT_EQ(g_engine.seen[0].query, "\"a\"<%_>");
}

TEST_F(SearchCallTest, RowCapsAndTheRankRecord) {
  FixtureCache cache({"K", "T"}, 12, Rows(30));
  ASSERT_TRUE(cache.Publish(kMarker));
  struct Case {
    const char* what;
    Family family;
    int32_t start, max;
    bool max_hit_null;
    int32_t max_hit;
    int32_t total_docs;
  };
  const Case cases[] = {
      {"capped by maxHitCount", Family::kRanking, 0, 20, false, 4, 4},
      {"capped by start + max", Family::kRanking, 3, 5, false, 100, 8},
      {"a negative maxHitCount counts as 1", Family::kRanking, 0, 10, false, -5, 1},
      {"a NULL maxHitCount counts as 1", Family::kRanking, 0, 10, true, 0, 1},
      {"the plain family reads every row", Family::kPlain, 0, 5, false, 0, 25},
  };
  for (const Case& c : cases) {
    g_engine = Engine();
    g_runtime = Runtime();
    g_engine.scripts = {Script{Range(0, 25), {}, 1, {25}}};
    Descriptor d = c.family == Family::kPlain ? Plain("\"a\"", c.start, c.max)
                                              : Ranking("\"a\"", c.start, c.max, c.max_hit);
    if (c.max_hit_null) d.var(kParamMaxHitCount).sqldata = nullptr;
    Call(c.family, d);
    EXPECT_EQ(d.OutInt("totalDocs"), c.total_docs) << c.what;
    ASSERT_EQ(g_engine.seen.size(), 1u);
    EXPECT_EQ(g_engine.seen[0].ranked, c.family != Family::kPlain) << c.what;
  }

  // The rank record: rankcount 64000, or the window's end beyond that
  // (never more than the cache's rows), weight_option '0', 'S' for rankOper
  // 2 and 'F' otherwise; a weighted word makes weight_option 1 from its
  // part on.
  struct RankCase {
    int32_t rank_oper, start, max;
    std::string term;
    int32_t rankcount;
    std::vector<int> weight_options;
    char howto;
  };
  const RankCase rank_cases[] = {
      {2, 0, 10, "\"a\"", 64000, {'0'}, 'S'},
      {1, 0, 10, "\"a\"", 64000, {'0'}, 'F'},
      {2, 70000, 5, "\"a\"", 64000, {'0'}, 'S'},
      {2, INT32_MAX - 5, INT32_MAX, "\"a\"", 64000, {'0'}, 'S'},
      {3, 0, 10, "\"a\" JOIN \"b\" WEIGHT 5 JOIN \"c\"", 64000, {'0', 1, 1}, 'F'},
  };
  for (const RankCase& c : rank_cases) {
    g_engine = Engine();
    g_runtime = Runtime();
    g_engine.scripts = {Script{{1}}, Script{{1}}, Script{{1}}};
    Descriptor d = Ranking(c.term, c.start, c.max);
    d.Int("rankOper", c.rank_oper);
    Call(Family::kRanking, d);
    ASSERT_EQ(g_engine.seen.size(), c.weight_options.size()) << c.term;
    for (size_t i = 0; i < g_engine.seen.size(); ++i) {
      const SearchSeen& s = g_engine.seen[i];
      ASSERT_TRUE(s.ranked);
      EXPECT_EQ(s.rank.rankcount, c.rankcount) << c.term;
      EXPECT_EQ(s.rank.weight_option, c.weight_options[i]) << c.term << " part " << i;
      EXPECT_EQ(s.rank.howto_operate, c.howto) << c.term;
    }
  }
  // rankOper 0: no rank record and no RANKSCORE.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{2}}};
  Descriptor d = Ranking("\"a\"");
  d.Int("rankOper", 0);
  Call(Family::kRanking, d);
  EXPECT_FALSE(g_engine.seen[0].ranked);
  EXPECT_EQ(g_runtime.bound, (std::vector<std::string>{"k2", "t2"}));
}

TEST_F(SearchCallTest, ConditionsOfAPart) {
  FixtureCache cache({"K", "T"}, 12, Rows(10));
  ASSERT_TRUE(cache.Publish(kMarker));
  // Ranges and a query: the item search first, the text search scoped to
  // its result.
  g_engine.scripts = {Script{{1, 2, 3}, {}, 2, {3, 2}}, Script{{2}, {0.5f}, 1, {1}}};
  Descriptor d = Ranking("\"a\" & ATTRIBUTE(2) BETWEEN [10, 20) & ATTRIBUTE(3) BETWEEN (MIN, 5]");
  d.Int("maxIntermHitCount", 77);
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  ASSERT_EQ(g_engine.seen.size(), 2u);
  const SearchSeen& item = g_engine.seen[0];
  EXPECT_EQ(item.cond.type, 4);
  EXPECT_EQ(item.cond.discon_count, 77);
  EXPECT_EQ(item.cond.codepage, 34);
  EXPECT_EQ(item.cond.scope, nullptr);
  EXPECT_FALSE(item.ranked);
  ASSERT_EQ(item.items.size(), 2u);
  EXPECT_EQ(item.items[0].item_number, 2);
  EXPECT_EQ(item.items[0].item_type, 'N');
  EXPECT_EQ(item.items[0].num_min_value, 10);
  EXPECT_EQ(item.items[0].num_max_value, 20);
  EXPECT_EQ(item.items[0].num_min_equal, 'I');
  EXPECT_EQ(item.items[0].num_max_equal, 'X');
  EXPECT_EQ(item.items[1].num_min_equal, 'X');
  EXPECT_EQ(item.items[1].num_max_equal, 'I');
  EXPECT_EQ(item.item_order, "1 * 2");
  const SearchSeen& text = g_engine.seen[1];
  EXPECT_EQ(text.cond.type, 2);
  EXPECT_NE(text.cond.scope, nullptr);
  EXPECT_EQ(text.cond.discon_count, 77);
  EXPECT_EQ(d.OutInt("totalDocs"), 1);
  EXPECT_EQ(d.OutChar("wordCounts"), "1 ");

  // Ranges alone: the item result's rows are the part's rows (two per
  // document here), with score 0.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{4, 5}, {}, 2, {2}}};
  Descriptor items = Ranking("ATTRIBUTE(1) BETWEEN [1, 2]");
  Call(Family::kRanking, items);
  EXPECT_EQ(ca_.sqlcode, 0);
  ASSERT_EQ(g_engine.seen.size(), 1u);
  EXPECT_EQ(items.OutInt("totalDocs"), 2);
  EXPECT_EQ(g_runtime.bound,
            (std::vector<std::string>{"0.000000", "k4", "t4", "0.000000", "k5", "t5"}));
  EXPECT_EQ(items.OutChar("wordCounts"), "2 ");

  // A part that finds nothing leaves wordCounts as the part before set it,
  // and a failing part stops the call: later parts are not searched.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{4}, {}, 1, {7}}, Script{{}, {}, 1, {0}}, Script{{}, {}, 1, {0}, 2},
                      Script{{3}}};
  Descriptor many = Ranking("\"a\" JOIN \"b\" JOIN \"c\" JOIN \"d\"");
  Call(Family::kRanking, many);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(g_engine.seen.size(), 3u);
  EXPECT_EQ(many.OutChar("wordCounts"), "7 ");
}

TEST_F(SearchCallTest, WordCountsStayWithinBounds) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  // 170 words counted, each "12345 ": more than a buffer of 1000 bytes
  // holds, and far more than the 250 delivered.
  std::string term = "\"w\"";
  for (int i = 1; i < 170; ++i) term += " | \"w\"";
  Script s{{1}};
  s.counts.assign(170, 12345);
  g_engine.scripts = {s};
  Descriptor d = Ranking(term);
  Call(Family::kRanking, d);
  ASSERT_EQ(ca_.sqlcode, 0) << Text();
  std::string expected;
  for (int i = 0; i < 170; ++i) expected += "12345 ";
  EXPECT_EQ(d.OutChar("wordCounts"), expected.substr(0, 250));
  EXPECT_EQ(d.Indicator("wordCounts"), 250);
}

TEST_F(SearchCallTest, PlainFamilyInOrderNumberOrder) {
  std::vector<FixtureRow> rows = Rows(5);
  int32_t orders[] = {40, 10, 30, 20, 0};
  for (int i = 0; i < 5; ++i) rows[static_cast<size_t>(i)].order_number = orders[i];
  FixtureCache cache({"K", "T"}, 12, rows);
  cache.super()->state_flags = kStateOrderNumber;
  ASSERT_TRUE(cache.Publish(kMarker));
  g_engine.scripts = {Script{{0, 1, 2, 3}}};
  Descriptor d = Plain("\"a\"");
  Call(Family::kPlain, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(g_runtime.bound, (std::vector<std::string>{"k1", "t1", "k3", "t3", "k2", "t2", "k0", "t0"}));
  EXPECT_EQ(g_engine.seen[0].ranked, false);
}

// The rows a call reads land in room its index's record keeps for the
// next call: a call with fewer rows than the one before sees its own only,
// in both ways of reading them (every row, and only the window's rows).
TEST_F(SearchCallTest, ACallSeesNoRowOfTheCallBefore) {
  for (bool deleted : {true, false}) {
    SCOPED_TRACE(deleted ? "every row read" : "the window's rows read");
    std::vector<FixtureRow> rows = Rows(12);
    rows[11].empty = deleted;
    FixtureCache cache({"K", "T"}, 12, rows);
    ASSERT_TRUE(cache.Publish(kMarker));
    g_engine = Engine();
    g_engine.scripts = {Script{{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}, Script{{9, 4}}};
    Descriptor first = Plain("\"a\"", 0, 20);
    Call(Family::kPlain, first);
    EXPECT_EQ(first.OutInt("totalDocs"), 11);
    g_runtime = Runtime();
    Descriptor second = Plain("\"b\"", 0, 20);
    Call(Family::kPlain, second);
    EXPECT_EQ(ca_.sqlcode, 0);
    EXPECT_EQ(second.OutInt("totalDocs"), 2);
    EXPECT_EQ(g_runtime.bound, (std::vector<std::string>{"k9", "t9", "k4", "t4"}));
  }
}

TEST_F(SearchCallTest, CallerStatementAndItsPlaceholders) {
  FixtureCache cache({"ID", "T"}, 4, {FixtureRow{{"2", "a"}}, FixtureRow{{"5", "b"}}});
  ASSERT_TRUE(cache.Publish(kMarker));
  g_engine.scripts = {Script{{1, 0}, {0.75f, 0.5f}}};
  Descriptor d = Ranking("\"a\"");
  d.Int("dataSource", 1).Text("sqlStatement", "SELECT ID, RSCORE FROM DOCS%s ID WHERE ID IN (%s)");
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(g_runtime.prepared,
            "SELECT ID, RSCORE FROM DOCS JOIN (SELECT column1 AS JOINID, column2 AS RSCORE FROM (VALUES "
            "(?,?),(?,?))) AS QTSVALUES ON JOINID =  ID WHERE ID IN (?,?)");
  // It names the caller's tables, which may change between calls.
  EXPECT_FALSE(g_runtime.prepared_kept);
  EXPECT_EQ(g_runtime.bound, (std::vector<std::string>{"5", "0.750000", "2", "0.500000", "5", "2"}));

  // Fewer placeholders than lists: refused, nothing prepared.
  g_engine = Engine();
  g_runtime = Runtime();
  g_engine.scripts = {Script{{1}}};
  Descriptor few = Ranking("\"a\"");
  few.Int("dataSource", 1).Text("sqlStatement", "SELECT ID FROM DOCS WHERE ID IN (%s)");
  Call(Family::kRanking, few);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(Text(), "<7305|| 1 | 2 > ");
  EXPECT_TRUE(g_runtime.prepared.empty());
}

// A search the engine cut at one of its limits (status bit 0x01): the
// answer as without the cut, with the warning flags 0 and 7 set; a dropped
// stop key (bit 0x02) or a failed call warns of nothing.
TEST_F(SearchCallTest, ACutSearchWarns) {
  FixtureCache cache({"K", "T"}, 12, Rows(10));
  ASSERT_TRUE(cache.Publish(kMarker));
  auto cut = [](Script s, uint8_t status = 0x01) {
    s.retrieve_status = status;
    return s;
  };
  struct Case {
    const char* what;
    std::string term;
    int32_t start;
    std::vector<Script> scripts;
    int32_t sqlcode;
    std::string state;
    int32_t total_docs;
    bool warned;
  };
  const Case cases[] = {
      {"a window", "\"a\"", 0, {cut(Script{{4, 1}, {}, 1, {2}})}, 0, "00000", 2, true},
      {"not cut", "\"a\"", 0, {Script{{4, 1}, {}, 1, {2}}}, 0, "00000", 2, false},
      {"a stop key dropped", "\"a\"", 0, {cut(Script{{4, 1}, {}, 1, {2}}, 0x02)}, 0, "00000", 2, false},
      {"hits before the window", "\"a\"", 5, {cut(Script{{4, 1}, {}, 1, {2}})}, 0, "00000", 2, true},
      {"nothing found", "\"a\"", 0, {cut(Script{})}, 100, "02000", 0, true},
      {"the second part cut", "\"a\" JOIN \"b\"", 0, {Script{{1}}, cut(Script{{2}})}, 0, "00000", 2, true},
      {"the item search cut", "\"a\" & ATTRIBUTE(2) BETWEEN [10, 20)", 0,
       {cut(Script{{1, 2}, {}, 1, {2}}), Script{{2}, {}, 1, {1}}}, 0, "00000", 1, true},
      {"an engine error after a cut", "\"a\" JOIN \"b\"", 0, {cut(Script{{1}}), Script{{}, {}, 1, {0}, 26}}, -438,
       "", 0, false},
  };
  for (const Case& c : cases) {
    g_engine = Engine();
    g_engine.scripts = c.scripts;
    g_runtime = Runtime();
    Descriptor d = Ranking(c.term, c.start);
    Call(Family::kRanking, d);
    EXPECT_EQ(ca_.sqlcode, c.sqlcode) << c.what;
    if (!c.state.empty()) {
      EXPECT_EQ(State(), c.state) << c.what;
    }
    EXPECT_EQ(d.OutInt("totalDocs"), c.total_docs) << c.what;
    std::string flags(ca_.sqlwarn, sizeof ca_.sqlwarn);
    EXPECT_EQ(flags, c.warned ? std::string("W\0\0\0\0\0\0W\0\0\0", 11) : std::string(11, '\0')) << c.what;
  }
}

TEST_F(SearchCallTest, WorkingDirectory) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  struct Case {
    const char* what;
    const char* tmp_directory;  // null: NULL
    std::vector<std::pair<const char*, std::string>> env;
    bool outdir_null;
    std::string outdir;
  };
  std::string longer(2000, 'd');
  vkttest::TempDir work;
  const Case cases[] = {
      {"the argument", work.path().c_str(), {{"TEMP", work.path()}, {"TMP", "/tmp1"}}, false, work.path()},
      {"TMP", nullptr, {{"TMP", "/tmp1"}, {"TEMP", "/tmp2"}}, false, "/tmp1"},
      {"TEMP", nullptr, {{"TEMP", "/tmp2"}, {"KQ5QV_INSTOWNERHOMEDIR", "/home"}}, false, "/tmp2"},
      {"the home directory", nullptr, {{"KQ5QV_INSTOWNERHOMEDIR", "/home"}}, false, "/home"},
      {"none at all", nullptr, {}, true, ""},
  };
  for (const Case& c : cases) {
    for (const char* v : {"TMP", "TEMP", "KQ5QV_INSTOWNERHOMEDIR"}) unsetenv(v);
    for (const auto& e : c.env) setenv(e.first, e.second.c_str(), 1);
    g_engine = Engine();
    g_engine.scripts = {Script{{1}}};
    Descriptor d = Ranking("\"a\"");
    if (c.tmp_directory != nullptr) d.Text("tmp_directory", c.tmp_directory);
    Call(Family::kRanking, d);
    EXPECT_EQ(ca_.sqlcode, 0) << c.what;
    ASSERT_EQ(g_engine.seen.size(), 1u) << c.what;
    EXPECT_EQ(g_engine.seen[0].outdir_null, c.outdir_null) << c.what;
    EXPECT_EQ(g_engine.seen[0].outdir, c.outdir) << c.what;
  }
  // A working directory whose paths do not fit: 7300, nothing searched.
  setenv("TMP", longer.c_str(), 1);
  g_engine = Engine();
  Descriptor d = Ranking("\"a\"");
  Call(Family::kRanking, d);
  EXPECT_EQ(Text(), "<7300|%s1|%d1|%d2> ");
  EXPECT_TRUE(g_engine.seen.empty());
}

// A tmp_directory argument must name, once its links, "." and ".." are
// resolved, one of the configured directories: TMP, TEMP,
// KQ5QV_INSTOWNERHOMEDIR or the index's temporary directory in the
// catalogue. The work then uses the resolved path. Anything else is
// refused with 7216 before a file is written or the engine is asked.
TEST_F(SearchCallTest, AWorkingDirectoryArgumentIsConfinedToTheConfiguredOnes) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  vkttest::TempDir tmp, temp, home, catalogue, other;
  mkdir(tmp.Path("sub").c_str(), 0700);
  ASSERT_EQ(symlink(tmp.path().c_str(), other.Path("to-tmp").c_str()), 0);
  ASSERT_EQ(symlink(other.path().c_str(), tmp.Path("to-other").c_str()), 0);
  vkttest::WriteFile(tmp.Path("file"), "");
  auto real = [](const std::string& p) {
    char buf[PATH_MAX];
    return std::string(realpath(p.c_str(), buf) != nullptr ? buf : "");
  };
  struct Case {
    const char* what;
    std::string argument;
    std::string outdir;  // "": refused
  };
  const Case cases[] = {
      {"TMP", tmp.path(), real(tmp.path())},
      {"TEMP with a separator", temp.path() + "/", real(temp.path())},
      {"the home directory", home.path(), real(home.path())},
      {"the catalogue's temporary directory", catalogue.path(), real(catalogue.path())},
      {"TMP through \"..\"", tmp.Path("sub/.."), real(tmp.path())},
      {"TMP through a link", other.Path("to-tmp"), real(tmp.path())},
      {"a directory of no configuration", other.path(), ""},
      {"a directory under TMP", tmp.Path("sub"), ""},
      {"a link in TMP to another directory", tmp.Path("to-other"), ""},
      {"\"..\" out of TMP", tmp.path() + "/../../../../../../etc/", ""},
      {"a directory that does not exist", tmp.Path("missing"), ""},
      {"a file", tmp.Path("file"), ""},
  };
  for (const Case& c : cases) {
    setenv("TMP", tmp.path().c_str(), 1);
    setenv("TEMP", temp.path().c_str(), 1);
    setenv("KQ5QV_INSTOWNERHOMEDIR", home.path().c_str(), 1);
    g_engine = Engine();
    g_engine.scripts = {Script{{1}}};
    g_runtime = Runtime();
    g_runtime.temp_directories["IDX"] = catalogue.path() + "/";
    // Fails after the working directory is taken, so that its log shows
    // where the call writes.
    Descriptor d = Ranking("\"a\"", -1);
    d.Text("tmp_directory", c.argument);
    Call(Family::kRanking, d);
    EXPECT_EQ(ca_.sqlcode, -438) << c.what;
    if (c.outdir.empty()) {
      EXPECT_EQ(Text().substr(0, 6), "<7216|") << c.what << ": " << Text();
      EXPECT_EQ(vkttest::ListDir(other.path()), std::vector<std::string>{"to-tmp"}) << c.what;
      EXPECT_FALSE(vkttest::Exists(tmp.Path("sub/IDX.LOG"))) << c.what;
    } else {
      EXPECT_EQ(Text().substr(0, 6), "<7306|") << c.what << ": " << Text();
      std::vector<unsigned char> log = vkttest::ReadFile(c.outdir + "/IDX.LOG");
      EXPECT_NE(std::string(log.begin(), log.end()).find("tmpDirectory\t\t[" + c.outdir + "]\n"), std::string::npos)
          << c.what;
      unlink((c.outdir + "/IDX.LOG").c_str());
    }
  }
  // Accepted, the engine writes into the resolved directory.
  g_engine = Engine();
  g_engine.scripts = {Script{{1}}};
  Descriptor d = Ranking("\"a\"");
  d.Text("tmp_directory", other.Path("to-tmp"));
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  ASSERT_EQ(g_engine.seen.size(), 1u);
  EXPECT_EQ(g_engine.seen[0].outdir, real(tmp.path()));
}

TEST_F(SearchCallTest, SwitchFile) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  vkttest::TempDir cwd;
  vkttest::ScopedChdir in(cwd.path());
  vkttest::WriteFile(cwd.Path("qvquery.trc"), "");
  // A successful call returns its counts but prepares nothing.
  g_engine.scripts = {Script{{0, 2}, {}, 1, {2}}};
  Descriptor d = Ranking("\"a\"");
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0);
  EXPECT_EQ(d.OutInt("totalDocs"), 2);
  EXPECT_EQ(d.OutChar("wordCounts"), "2 ");
  EXPECT_FALSE(g_runtime.opened);
  EXPECT_TRUE(g_runtime.prepared.empty());
  // A failed one leaves the caller's SQLCA as it was.
  Descriptor bad = Ranking("\"a\"", -1);
  kq5::ClearSqlca(&ca_);
  ca_.sqlcode = 12345;
  runSearchCall(Family::kRanking, false, bad.da(), &ca_);
  EXPECT_EQ(ca_.sqlcode, 12345);
}

TEST_F(SearchCallTest, TermConversion) {
  // A cache that records a database CCSID: each part is converted; one
  // that does not fit the conversion's 1000 bytes gives 7456.
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  cache.super()->db_ccsid = 1208;
  ASSERT_TRUE(cache.Publish(kMarker));
  g_engine.scripts = {Script{{1}}};
  Descriptor d = Ranking("\"\xc3\xa4\"");
  Call(Family::kRanking, d);
  EXPECT_EQ(ca_.sqlcode, 0) << Text();
  ASSERT_EQ(g_engine.seen.size(), 1u);
  EXPECT_EQ(g_engine.seen[0].query.substr(0, 4), "\"\xc3\xa4\"");

  g_engine = Engine();
  Descriptor longer = Ranking("\"" + std::string(1200, 'x') + "\"");
  Call(Family::kRanking, longer);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(Text(), "<7456|U_INDEX_OUTOFBOUNDS_ERROR| 1208 | 0 > ");
  EXPECT_TRUE(g_engine.seen.empty());
}

TEST_F(SearchCallTest, UserExitFamilyWithoutAnExit) {
  FixtureCache cache({"K", "T"}, 12, Rows(3));
  ASSERT_TRUE(cache.Publish(kMarker));
  g_engine.scripts = {Script{{1}}};
  Descriptor d(Family::kUserExit);
  d.Text("searchTerm", "\"a\"").Int("maxHitCount", 10).Int("startRowNum", 0).Int("maxRowsToReturn", 5);
  d.Text("indexname", "IDX").Text("index_directory", kIndexDir).Int("rankOper", 2).Int("dataSource", 0);
  Call(Family::kUserExit, d);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(Text(), "<7212|| 0 | 0 > ");
  EXPECT_EQ(d.OutInt("totalDocs"), 1);
  EXPECT_FALSE(g_runtime.opened);
}

}  // namespace
