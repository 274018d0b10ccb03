// The procedures' interface without the road: the descriptor check of each
// family, how parameters are read and the outputs written, the identifier
// rule, the JOIN split with its limits, and the SQLCA texts.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "procedures/procedure_params.h"
#include "procedures/sqlca_text.h"
#include "procedures/term_split.h"
#include "tests/procedures/descriptor.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::Descriptor;

// Starts from a descriptor that passes for each family, then breaks one property at a time, so a
// failing case points to the single check that let it through.
TEST(ProcedureParamsTest, DescriptorMustFitTheFamily) {
  for (Family f : {Family::kPlain, Family::kRanking, Family::kUserExit}) {
    Descriptor good(f);
    EXPECT_TRUE(checkSqlda(f, good.da()));
  }
  EXPECT_FALSE(checkSqlda(Family::kRanking, nullptr));
  // A plain descriptor for the ranking family, and the other way round.
  Descriptor plain(Family::kPlain);
  EXPECT_FALSE(checkSqlda(Family::kRanking, plain.da()));
  Descriptor ranking(Family::kRanking);
  EXPECT_FALSE(checkSqlda(Family::kPlain, ranking.da()));
  EXPECT_FALSE(checkSqlda(Family::kUserExit, ranking.da()));

  // The changes are lambdas without captures, which convert to the plain function pointer; `what`
  // names the case in the failure output.
  struct Damage {
    const char* what;
    void (*apply)(Descriptor*);
  };
  // The positions are those of the ranking family, where wordCounts is entry 12. An sqld of 12
  // therefore covers entries 0 to 11 only and leaves that output out.
  const Damage damages[] = {
      {"a type", [](Descriptor* d) { d->var(4).sqltype = kq5::kSqlTypeChar; }},
      {"the count", [](Descriptor* d) { d->da()->sqld = 12; }},
      {"fewer entries allocated than used", [](Descriptor* d) { d->da()->sqln = 5; }},
      {"an output without data", [](Descriptor* d) { d->var(0).sqldata = nullptr; }},
      {"an output without indicator", [](Descriptor* d) { d->var(12).sqlind = nullptr; }},
      {"a CHAR without length", [](Descriptor* d) { d->var(6).sqllen = 0; }},
      {"a VARCHAR longer than declared", [](Descriptor* d) {
         // VARCHAR data begins with a two-byte length in the machine's byte order. Only that
         // prefix is changed, so the check has to compare it with the declared length of the
         // entry.
         uint16_t n = 600;
         std::memcpy(d->var(9).sqldata, &n, sizeof n);
       }},
  };
  for (const Damage& dmg : damages) {
    // A fresh descriptor for each damage keeps an earlier one from causing the refusal.
    Descriptor d(Family::kRanking);
    dmg.apply(&d);
    EXPECT_FALSE(checkSqlda(Family::kRanking, d.da())) << dmg.what;
  }
}

TEST(ProcedureParamsTest, ReadsEveryValueAsTheFamilyHasIt) {
  Descriptor d(Family::kUserExit);
  // The negative count must come back as -3: reading neither clamps nor refuses it.
  d.Text("searchTerm", "\"a\" JOIN \"b\"").Int("maxHitCount", -3).Int("startRowNum", 2);
  d.Int("maxRowsToReturn", 7).Text("indexname", "doc_1   ").Text("index_directory", "/ix  ");
  d.Null("tmp_directory").Text("sqlStatement", "SELECT %s").Int("rankOper", 2).Int("dataSource", 1);
  d.Text("userInfo", "u");
  // A CHAR value that fills its declared length carries no NUL of its own.
  std::memset(d.var(7).sqldata, 'd', 100);
  // An input may lack its data and still pass checkSqlda, unlike the outputs in the test above.
  // readParams reports it through null_pointer with the value 0.
  d.var(3).sqldata = nullptr;  // maxIntermHitCount
  CallParams p;
  ASSERT_TRUE(checkSqlda(Family::kUserExit, d.da()));
  readParams(Family::kUserExit, d.da(), &p);
  EXPECT_EQ(p.search_term, "\"a\" JOIN \"b\"");
  EXPECT_EQ(p.max_hit_count.value, -3);
  EXPECT_TRUE(p.max_interm_hit_count.null_pointer);
  EXPECT_EQ(p.max_interm_hit_count.value, 0);
  EXPECT_EQ(p.start_row_num.value, 2);
  EXPECT_EQ(p.max_rows_to_return.value, 7);
  // Trailing blanks are dropped and letters raised to upper case, so "doc_1   " is read as DOC_1.
  EXPECT_STREQ(p.index_name, "DOC_1");
  // All 100 bytes are kept and the copy ends with its own NUL; without that the comparison would
  // run on past the value.
  EXPECT_EQ(std::string(p.index_directory), std::string(100, 'd'));
  EXPECT_FALSE(p.index_directory_missing);
  EXPECT_TRUE(p.tmp_directory_missing);
  EXPECT_EQ(p.sql_statement, "SELECT %s");
  EXPECT_EQ(p.rank_oper.value, 2);
  EXPECT_EQ(p.data_source.value, 1);
  EXPECT_EQ(p.user_info, d.var(12).sqldata);
  // word_counts points at the descriptor's own entry and is no copy, so the descriptor must
  // outlive the CallParams that the output functions use.
  EXPECT_EQ(p.word_counts, &d.var(13));

  // A NULL indicator with text in the data, and blanks only, count as
  // missing; the plain family reads dataSource at 10 and has no rankOper.
  Descriptor plain(Family::kPlain);
  plain.Text("index_directory", "/somewhere").Text("tmp_directory", "   ").Int("dataSource", 1);
  *plain.var(7).sqlind = kq5::kSqlIndNull;
  // The same CallParams is filled again on purpose. rank_oper still holds 2 from the first read
  // and must fall back to 0, because this family has no such parameter.
  readParams(Family::kPlain, plain.da(), &p);
  EXPECT_TRUE(p.index_directory_missing);
  EXPECT_TRUE(p.tmp_directory_missing);
  EXPECT_EQ(p.data_source.value, 1);
  EXPECT_EQ(p.rank_oper.value, 0);
}

TEST(ProcedureParamsTest, OutputsAtEntryAndAfterCounting) {
  Descriptor d(Family::kRanking);
  CallParams p;
  readParams(Family::kRanking, d.da(), &p);
  // Fills the 250 declared bytes and the one for the NUL, so the empty string read below can only
  // come from initOutputs.
  std::memset(d.var(12).sqldata, 'x', 251);
  initOutputs(p);
  EXPECT_EQ(d.OutInt("totalDocs"), 0);
  EXPECT_EQ(d.Indicator("totalDocs"), 4);
  EXPECT_EQ(d.OutChar("wordCounts"), "");
  EXPECT_EQ(d.Indicator("wordCounts"), 0);
  writeTotalDocs(p, 12);
  EXPECT_EQ(d.OutInt("totalDocs"), 12);
  EXPECT_EQ(d.Indicator("totalDocs"), 2);
  writeWordCounts(p, "3 1 ");
  EXPECT_EQ(d.OutChar("wordCounts"), "3 1 ");
  // For wordCounts the indicator is the number of bytes written, here 4 for "3 1 " with its
  // closing blank; an empty value gives 0.
  EXPECT_EQ(d.Indicator("wordCounts"), 4);
  // Cut to the declared 250 bytes, the NUL behind them.
  std::string many;
  // The text grows to 1090 bytes. The cut counts bytes, not numbers: 0 to 85 take 248 bytes, so
  // the value ends with "86" and loses the blank behind it.
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + " ";
  writeWordCounts(p, many);
  EXPECT_EQ(d.OutChar("wordCounts"), many.substr(0, 250));
  EXPECT_EQ(d.Indicator("wordCounts"), 250);
}

TEST(ProcedureParamsTest, IndexIdentifiers) {
  // One to eight letters, digits or underscores pass, in either case.
  for (const char* good : {"DOC1", "A", "IX_2", "ABCDEFGH", "doc1"}) EXPECT_TRUE(isIndexIdentifier(good)) << good;
  // Nine characters are one too many. The last entry is a single letter in UTF-8, whose two bytes
  // must not count as letters in whatever locale is set.
  for (const char* bad : {"", "ABCDEFGHI", "A/B", "..", "../X", "A.B", "A B", "A-B", "\xc3\x84"}) {
    EXPECT_FALSE(isIndexIdentifier(bad)) << bad;
  }
}

TEST(TermSplitTest, SplitTable) {
  // `offset` is compared for failed splits only; the 0 in the other rows is a filler.
  struct Case {
    std::string term;
    SplitResult result;
    std::vector<std::string> parts;
    int32_t offset;
  };
  std::string ten = "a";
  // Gives "a JOIN b JOIN ... JOIN j": ten parts, the most a term may have, in 64 bytes.
  for (int i = 1; i < 10; ++i) ten += " JOIN " + std::string(1, static_cast<char>('a' + i));
  std::string eleven = ten + " JOIN k";
  // JOIN is matched as four upper-case bytes, even within quotes or a longer word, and the blanks
  // around it stay in the parts. For too many parts the offset is that of the JOIN too many, 65
  // here. For a part too long it is 3000 in both rows, although the second long part starts at
  // byte 6, so it is no position in the term.
  const Case cases[] = {
      {"\"a\" JOIN \"b\"", SplitResult::kOk, {"\"a\" ", " \"b\""}, 0},
      {"\"JOINT\"", SplitResult::kOk, {"\"", "T\""}, 0},
      {"\"a\" join \"b\"", SplitResult::kOk, {"\"a\" join \"b\""}, 0},
      {"JOIN", SplitResult::kOk, {"", ""}, 0},
      {"aJOINJOINb", SplitResult::kOk, {"a", "", "b"}, 0},
      {ten, SplitResult::kOk, {"a ", " b ", " c ", " d ", " e ", " f ", " g ", " h ", " i ", " j"}, 0},
      {eleven, SplitResult::kTooManyParts, {}, static_cast<int32_t>(ten.size() + 1)},
      {std::string(2999, 'x'), SplitResult::kOk, {std::string(2999, 'x')}, 0},
      {std::string(3000, 'x'), SplitResult::kPartTooLong, {}, 3000},
      {"a JOIN " + std::string(3000, 'x'), SplitResult::kPartTooLong, {}, 3000},
  };
  for (const Case& c : cases) {
    TermParts parts;
    int32_t offset = 0;
    EXPECT_EQ(splitSearchTerm(c.term, &parts, &offset), c.result) << c.term.substr(0, 40);
    std::vector<std::string> got;
    // A failed split must leave count at 0, since those rows expect no parts.
    for (int i = 0; i < parts.count; ++i) got.emplace_back(parts.part[i]);
    EXPECT_EQ(got, c.parts) << c.term.substr(0, 40);
    if (c.result != SplitResult::kOk) {
      EXPECT_EQ(offset, c.offset) << c.term.substr(0, 40);
    }
  }
  // The position is a byte offset from 0: the quoted a takes bytes 0 to 2, the blank byte 3.
  EXPECT_EQ(firstJoin("\"a\" JOIN \"b\""), 4);
  EXPECT_EQ(firstJoin("\"a\""), -1);
}

class SqlcaTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(dir_.Path("msg").c_str(), 0700);
    vkttest::WriteFile(dir_.Path("msg/qtsfpapi.dat"),
                       "    7300QTS7300E The cache of the index cannot be opened.\n"
                       "    7310QTS7310E Bad term at%d1, reason%d2.\n"
                       "    7207QTS7207E The index %s1 is not in the catalogue, and this text goes on well past "
                       "seventy bytes.\n");
    // The variable belongs to the whole process, hence the unsetenv in TearDown. It has to be
    // looked up at each call, because a test removes it halfway and expects the next message to
    // fail.
    setenv("KQ5QVPATH", dir_.path().c_str(), 1);
    kq5::ClearSqlca(&ca_);
    // sqlstate is five bytes without a NUL. A value other than the cleared one shows whether a
    // setter touches it.
    std::memcpy(ca_.sqlstate, "02000", 5);
  }
  void TearDown() override { unsetenv("KQ5QVPATH"); }
  // Reads through the bytes of the whole structure, because with sqlerrml at 70 the marker lies
  // beyond sqlerrmc, in the first byte of sqlerrp.
  unsigned char After() const {
    return reinterpret_cast<const unsigned char*>(&ca_)[offsetof(kq5::sqlca, sqlerrmc) + ca_.sqlerrml];
  }
  std::string Text() const { return std::string(ca_.sqlerrmc, static_cast<size_t>(ca_.sqlerrml)); }

  vkttest::TempDir dir_;
  kq5::sqlca ca_;
};

TEST_F(SqlcaTextTest, MessagesByNumber) {
  std::string full;
  MsgTokens t;
  std::memset(&t, 0, sizeof t);
  t.code1 = 12;
  t.code2 = 105;
  setSqlcaMessage(&ca_, 7310, &t, &full);
  EXPECT_EQ(ca_.sqlcode, -438);
  // Each number is set between blanks and the text ends with one, so "at%d1," becomes "at 12 ,".
  EXPECT_EQ(Text(), "QTS7310E Bad term at 12 , reason 105 . ");
  EXPECT_EQ(After(), 0xFF);
  EXPECT_EQ(std::string(ca_.sqlstate, 5), "02000");  // left as it was

  // Cut to 70 bytes; the 0xFF lands on the byte after the field.
  std::memset(&t, 0, sizeof t);
  std::strcpy(t.token1, "DOC1");
  setSqlcaMessage(&ca_, 7207, &t, &full);
  EXPECT_EQ(ca_.sqlerrml, 70);
  EXPECT_EQ(Text(), full.substr(0, 70));
  EXPECT_GT(full.size(), 70u);
  EXPECT_EQ(static_cast<unsigned char>(ca_.sqlerrp[0]), 0xFF);

  // A number the file lacks, and a missing file.
  setSqlcaMessage(&ca_, 7311, nullptr, &full);
  // The reader's text replaces the message when the number is not found; the null tokens are
  // accepted here.
  EXPECT_EQ(Text(), kMsgUnreadableText);
  EXPECT_EQ(After(), 0xFF);
  unsetenv("KQ5QVPATH");
  setSqlcaMessage(&ca_, 7300, nullptr, &full);
  EXPECT_EQ(Text(), kMsgUnreadableText);
}

TEST_F(SqlcaTextTest, EngineErrorsAndTheOldLayout) {
  ApiStatus st;
  std::memset(&st, 0, sizeof st);
  st.retcode = VKT_RC_MATCH_LEVEL;
  std::string full;
  setEngineError(&ca_, st, 0x100 | 34, &full);
  EXPECT_EQ(ca_.sqlcode, -438);
  // The fixture's message file has no entry 7302, so this text cannot come from it.
  EXPECT_EQ(Text(), "QTS7302N  Search matching level error.; rc = 26");
  EXPECT_EQ(After(), 0xFF);

  // Leaves a longer message and its 0xFF in the SQLCA first, so the next call has to replace both
  // text and length.
  setSqlcaMessage(&ca_, 7300, nullptr, &full);
  setNotMigrated(&ca_, &full);
  EXPECT_EQ(ca_.sqlcode, -438);
  EXPECT_EQ(ca_.sqlerrml, 38);
  EXPECT_EQ(Text(), "[QTS7222N] Index has not been migrated");
  // This layout has no end marker; only sqlerrml tells where the text stops.
  EXPECT_NE(After(), 0xFF);
}

}  // namespace
