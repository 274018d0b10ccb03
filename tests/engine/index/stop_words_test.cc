/*
 * Checks stop words on their way from list files through the table file into an index. Loading
 * puts them into a work record, words of up to ten units in packed arrays by length and longer
 * ones in a separate area; the lookup, the check that remembers first meetings and the store to
 * vkt.STP all work on that record. Expected table bytes are spelled out from the layout, and
 * damaged files and injected faults try the reading and writing. The last part builds whole
 * indexes and inspects their keys, where an addition can depend on the table that an earlier
 * creation stored.
 */
#include "engine/index/stop_words.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/index/create_work.h"
#include "engine/index/index_work.h"
#include "engine/text/case_fold.h"
#include "engine/base/exception.h"
#include "engine/storage/file_names.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/index_builder.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::Hex;
using vkttest::ReadLogical;
using vkttest::TempDir;
using vkttest::WriteLogical;

std::string Zeros(size_t n) { return std::string(2 * n, '0'); }

std::string Status(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode) + " detail " +
         std::to_string(st.detail) + " " + st.errfname1;
}

// Folded units of kind 1: a letter is (its upper-case code, class 3).
std::vector<uint8_t> Folded(const std::string& word) {
  // For example 'a' is 61 hex, less 32 gives 41, so it becomes 41 03. Every character gets the
  // letter class, so the words passed in should consist of letters only.
  std::vector<uint8_t> u;
  for (char c : word) {
    u.push_back(static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c));
    u.push_back(kUnitLetter);
  }
  return u;
}

// The 128-byte list header of the table file, from the layout.
std::string ListHeader(std::vector<int> counts, int long_count, int longest, int area, int width) {
  // The header adds up to 128 bytes: ten counts and three numbers of 4 bytes make 52, the unit
  // width takes 2, and 74 zeros fill it up. Numbers are written high byte first.
  char buf[16];
  std::string h;
  counts.resize(10);
  for (int c : counts) {
    std::snprintf(buf, sizeof buf, "%08x", c);
    h += buf;
  }
  for (int v : {long_count, longest, area}) {
    std::snprintf(buf, sizeof buf, "%08x", v);
    h += buf;
  }
  std::snprintf(buf, sizeof buf, "%04x", width);
  return h + buf + Zeros(74);
}

// The table file of one list holding "a" and "the" (kind 1): the file
// header, the list header, then "a" (1 unit) and "the" (3 units).
const std::string kTheAFile = "01" + Zeros(63) + ListHeader({1, 0, 1}, 0, 3, 0, 2) +
                              "4103" + "540348034503";

// A session's text work record with its output set in dir: what the
// stop-word functions use of it.
class Session {
 public:
  // Also makes the directory IX that the table file goes into. The result of mkdir is not looked
  // at, because some tests open a second Session in the same directory and find it there already.
  explicit Session(const std::string& dir, int unit_width = 2) : w_(new IndexWork()) {
    ApiStatus st{};
    EXPECT_EQ(vktInitFileSet(&w_->sets[kVktSetNewSupp], "IX", dir.c_str(), 1, 0, "KPLQ", "Full",
                             &st),
              0);
    w_->sets[kVktSetNewSupp].part_kind = kVktPartNewSupp;
    w_->output = &w_->sets[kVktSetNewSupp];
    w_->header.unit_width = static_cast<int16_t>(unit_width);
    ::mkdir((dir + "/IX").c_str(), 0777);
    cw_.full = w_.get();
  }
  // The lists hang off the record, so they are freed here, before w_ deletes the record itself.
  ~Session() { vktFreeStopWords(&w_->stop); }

  IndexWork* w() { return w_.get(); }
  CreateWork* cw() { return &cw_; }

  // Loads the list files (kind 1, word rule 0 unless given).
  ApiStatus Load(const std::vector<std::string>& files, uint8_t word_rule = 0) {
    std::vector<StopWordList> lists(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      // The list entry borrows the string's characters, so files must outlive the load; the cast
      // is there because the field is a plain char pointer.
      lists[i].pszStopWordList = const_cast<char*>(files[i].c_str());
    }
    CreateParm parm = vktDefaultCreateParm();
    parm.word_rule = word_rule;
    ApiStatus st{};
    vktLoadStopWordLists(&cw_, lists.data(), static_cast<int>(lists.size()), parm, &st);
    return st;
  }

  // Gives 1 for a stop word of the list and 0 for another word. The word is folded first, since
  // the lists hold folded units, and its length is passed in units of two bytes each; the status
  // is dropped.
  int Lookup(const std::string& word, uint8_t list = 0) {
    std::vector<uint8_t> u = Folded(word);
    ApiStatus st{};
    return vktStopWordLookup(w(), list, u.data(), static_cast<int>(u.size() / 2), nullptr, &st);
  }

 private:
  std::unique_ptr<IndexWork> w_;
  CreateWork cw_{};
};

std::string TableFile(const std::string& dir) { return dir + "/IX/vkt.STP"; }

// ---- List files -----------------------------------------------------------------

TEST(StopWords, TheAndAGoIntoThePackedArraysOfTheirLengthsAndTheLayoutOfTheFile) {
  TempDir d;
  vkttest::WriteFile(d.Path("list"), std::string("the\na\n"));
  Session s(d.path());
  ApiStatus st = s.Load({d.Path("list")});
  ASSERT_EQ(st.retcode, 0) << Status(st);
  const VktStopWordList& l = s.w()->stop.lists[0];
  EXPECT_EQ(s.w()->stop.count, 1);
  EXPECT_EQ(s.w()->stop.sorted, 1);
  // Index n - 1 counts the words of n units: "a" is in counts[0] and "the" in counts[2], whose
  // packed array then holds 3 units of 2 bytes, 6 in all.
  EXPECT_EQ(l.counts[0], 1);
  EXPECT_EQ(l.counts[2], 1);
  EXPECT_EQ(l.longest, 3);
  EXPECT_EQ(std::vector<uint8_t>(l.packed[0], l.packed[0] + 2), Hex("4103"));
  EXPECT_EQ(std::vector<uint8_t>(l.packed[2], l.packed[2] + 6), Hex("540348034503"));
  EXPECT_EQ(s.Lookup("the"), 1);
  EXPECT_EQ(s.Lookup("a"), 1);
  EXPECT_EQ(s.Lookup("he"), 0);
  EXPECT_EQ(s.Lookup("then"), 0);

  ASSERT_EQ(vktStoreStopWordLists(s.cw(), &st), 0) << Status(st);
  EXPECT_EQ(ReadLogical(TableFile(d.path())), Hex(kTheAFile));
}

TEST(StopWords, ListLinesAreCheckedInTheirOrder) {
  struct Case {
    const char* what;
    std::string text;
    uint8_t word_rule;
    int retcode, errcode, detail;
  };
  const std::vector<Case> cases = {
      {"two words on a line", "the\nan a\n", 0, 151, 1226, 2},
      {"a word met twice before a second token", "the\nthe a\n", 0, 151, 2224, 2},
      {"a tab is no separator, and no word", "the\n\t\n", 0, 151, 1224, 2},
      {"a word the breaker splits", "the\nabc12\n", 0, 151, 1224, 2},
      {"the same word under rule 1", "the\nabc12\n", 1, 0, 0, 0},
      {"a symbol", "the\n-\n", 0, 151, 1224, 2},
      {"a word twice, folded", "the\n\n   \nThe\n", 0, 151, 2224, 4},
      {"a word longer than a word may be", std::string(200, 'x') + "\n", 0, 151, 1224, 1},
      {"carriage returns and blank lines", "\r\nthe\r\n\n  a  \r\n", 0, 0, 0, 0},
      {"an empty file", "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    std::string list = d.Path("list");
    vkttest::WriteFile(list, c.text);
    Session s(d.path());
    ApiStatus st = s.Load({list}, c.word_rule);
    EXPECT_EQ(st.retcode, c.retcode) << Status(st);
    EXPECT_EQ(st.errcode, c.errcode) << Status(st);
    EXPECT_EQ(st.detail, c.detail);
    if (c.retcode != 0) {
      EXPECT_EQ(std::string(st.errfname1), list);
    }
  }
}

TEST(StopWords, AMissingListOrListArrayIsRefused) {
  TempDir d;
  Session s(d.path());
  // Neither file exists; the status must name the first, so loading ends at the first list that
  // cannot be opened.
  ApiStatus st = s.Load({d.path() + "/nothing", d.path() + "/more"});
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(st.errcode, 1223);
  EXPECT_EQ(st.system_errno, ENOENT);
  EXPECT_EQ(std::string(st.errfname1), d.path() + "/nothing");

  CreateParm parm = vktDefaultCreateParm();
  ApiStatus none{};
  EXPECT_EQ(vktLoadStopWordLists(s.cw(), nullptr, 2, parm, &none), -1);
  EXPECT_EQ(none.retcode, VKT_RC_PARAM);
  EXPECT_EQ(none.errcode, 1225);
  // No lists: nothing is done, and nothing is written at commit.
  ApiStatus zero{};
  EXPECT_EQ(vktLoadStopWordLists(s.cw(), nullptr, 0, parm, &zero), 0);
  EXPECT_EQ(vktStoreStopWordLists(s.cw(), &zero), 0);
  EXPECT_TRUE(ReadLogical(TableFile(d.path())).empty());
}

TEST(StopWords, LongWordsAreOrderedByLengthBeforeBytes) {
  TempDir d;
  // 12 units of "a", 11 of "z": the shorter comes first although its bytes
  // are larger; a word of 10 units stays packed.
  const std::string twelve(12, 'a'), eleven(11, 'z'), ten(10, 'q');
  vkttest::WriteFile(d.Path("list"), twelve + "\n" + eleven + "\n" + ten + "\n");
  vkttest::WriteFile(d.Path("list2"), std::string("of\n"));
  Session s(d.path());
  ApiStatus st = s.Load({d.Path("list"), d.Path("list2")});
  ASSERT_EQ(st.retcode, 0) << Status(st);
  const VktStopWordList& l = s.w()->stop.lists[0];
  EXPECT_EQ(l.long_count, 2);
  EXPECT_EQ(l.longest, 12);
  EXPECT_EQ(l.counts[9], 1);
  EXPECT_EQ(s.Lookup(twelve), 1);
  EXPECT_EQ(s.Lookup(eleven), 1);
  EXPECT_EQ(s.Lookup(ten), 1);
  EXPECT_EQ(s.Lookup(std::string(12, 'z')), 0);
  EXPECT_EQ(s.Lookup(std::string(11, 'a')), 0);
  EXPECT_EQ(s.Lookup(std::string(13, 'a')), 0);
  // Each list is looked up by its own number: "of" stands only in the second file, so it misses in
  // list 0 and hits in list 1.
  EXPECT_EQ(s.Lookup("of"), 0);
  EXPECT_EQ(s.Lookup("of", 1), 1);

  ASSERT_EQ(vktStoreStopWordLists(s.cw(), &st), 0) << Status(st);
  std::string u11, u12, u10;
  for (int i = 0; i < 11; ++i) u11 += "5a03";
  for (int i = 0; i < 12; ++i) u12 += "4103";
  for (int i = 0; i < 10; ++i) u10 += "5103";
  // Each long word takes its units and one zero byte: 11 * 2 + 1 = 23 and 12 * 2 + 1 = 25, an area
  // of 48. Both list headers come first, then list 0's packed and long words, then list 1's words.
  std::vector<int> counts0(10, 0), counts1(10, 0);
  counts0[9] = 1;
  counts1[1] = 1;
  EXPECT_EQ(ReadLogical(TableFile(d.path())),
            Hex("02" + Zeros(63) + ListHeader(counts0, 2, 12, 23 + 25, 2) +
                ListHeader(counts1, 0, 2, 0, 2) + u10 + u11 + "00" + u12 + "00" + "4f034603"));
}

TEST(StopWords, CheckRemembersTheFirstMeetingOfEachStopWord) {
  TempDir d;
  vkttest::WriteFile(d.Path("list"), std::string("the\na\n"));
  Session s(d.path());
  ASSERT_EQ(s.Load({d.Path("list")}).retcode, 0);
  // The results are 1 for no stop word, 2 for a stop word met the first time and 4 for one met
  // before. The lambda takes u by value, so a change made by the check would not show outside.
  auto check = [&](std::vector<uint8_t> u, VktFoldFn fold) {
    ApiStatus st{};
    return vktStopWordCheck(s.w(), 0, u.data(), static_cast<int>(u.size() / 2), fold, &st);
  };
  // Unfolded letters carry class 1 for upper case and 2 for lower case; the list holds class 3, so
  // without the fold function the bytes cannot match.
  const std::vector<uint8_t> the_upper = Hex("540148024502");  // "The" unfolded
  const std::vector<uint8_t> the_lower = Hex("540248024502");
  EXPECT_EQ(check(the_upper, nullptr), 1);  // unfolded it is no stop word
  EXPECT_EQ(check(the_upper, vktFoldLetterClass), 2);
  EXPECT_EQ(check(the_upper, vktFoldLetterClass), 4);
  EXPECT_EQ(check(the_lower, vktFoldLetterClass), 2);  // other bytes: met first
  EXPECT_EQ(check(Folded("a"), nullptr), 2);
  EXPECT_EQ(check(Folded("a"), nullptr), 4);
  EXPECT_EQ(check(Folded("cat"), nullptr), 1);
  EXPECT_EQ(check(the_lower, vktFoldLetterClass), 4);
  // The word given is not changed by the folded lookup.
  std::vector<uint8_t> word = the_upper;
  ApiStatus st{};
  // Called directly on word, since the lambda above would pass a copy and hide a change.
  vktStopWordCheck(s.w(), 0, word.data(), 3, vktFoldLetterClass, &st);
  EXPECT_EQ(word, the_upper);
  EXPECT_EQ(s.w()->stop.lists[0].seen_count, 3);
}

TEST(StopWords, ManyDistinctStopWordsAreRememberedInOrder) {
  TempDir d;
  std::string text;
  std::vector<std::string> words;
  for (int i = 0; i < 700; ++i) {
    std::string w;
    // Writes i in base 26 with the lowest digit first: 0 gives "a", 25 "z", 26 "ab", 676 "aab". No
    // two numbers give the same word, which matters because a repeated word would get the list
    // refused.
    for (int k = i; k > 0 || w.empty(); k /= 26) w += static_cast<char>('a' + k % 26);
    words.push_back(w);
    text += w + "\n";
  }
  vkttest::WriteFile(d.Path("list"), text);
  Session s(d.path());
  ASSERT_EQ(s.Load({d.Path("list")}).retcode, 0);
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  std::vector<int> met(words.size(), 0);
  for (int round = 0; round < 3000; ++round) {
    size_t i = rng() % words.size();
    std::vector<uint8_t> u = Folded(words[i]);
    ApiStatus st{};
    int r = vktStopWordCheck(s.w(), 0, u.data(), static_cast<int>(u.size() / 2), nullptr, &st);
    ASSERT_EQ(r, met[i] ? 4 : 2) << words[i];
    met[i] = 1;
  }
}

// ---- The table file ---------------------------------------------------------------

TEST(StopWords, TheTableFileIsReadAndNotWrittenAgain) {
  TempDir d;
  Session s(d.path());
  WriteLogical(TableFile(d.path()), Hex(kTheAFile));
  CreateParm parm = vktDefaultCreateParm();
  ApiStatus st{};
  // In place of a number of lists, kVktStopUseTable makes the load take the table file, and no
  // array is needed.
  ASSERT_EQ(vktLoadStopWordLists(s.cw(), nullptr, kVktStopUseTable, parm, &st), 0) << Status(st);
  EXPECT_EQ(s.w()->stop.count, 1);
  EXPECT_EQ(s.w()->stop.sorted, 0);
  EXPECT_EQ(s.Lookup("the"), 1);
  EXPECT_EQ(s.Lookup("a"), 1);
  EXPECT_EQ(s.Lookup("an"), 0);
  std::vector<uint8_t> u = Folded("the");
  EXPECT_EQ(vktStopWordCheck(s.w(), 0, u.data(), 3, nullptr, &st), 2);
  EXPECT_EQ(vktStopWordCheck(s.w(), 0, u.data(), 3, nullptr, &st), 4);
  // Not rewritten at commit: a file put in its place stays as it is.
  WriteLogical(TableFile(d.path()), Hex("ff"));
  // The single byte ff is no valid table; finding it unchanged shows that the store, though it
  // returns 0, did not touch the file.
  EXPECT_EQ(vktStoreStopWordLists(s.cw(), &st), 0);
  EXPECT_EQ(ReadLogical(TableFile(d.path())), Hex("ff"));
}

TEST(StopWords, LongWordsComeBackFromTheFile) {
  TempDir d;
  const std::string twelve(12, 'a'), eleven(11, 'z');
  vkttest::WriteFile(d.Path("list"), twelve + "\n" + eleven + "\nthe\n");
  {
    Session s(d.path());
    ASSERT_EQ(s.Load({d.Path("list")}).retcode, 0);
    ApiStatus st{};
    ASSERT_EQ(vktStoreStopWordLists(s.cw(), &st), 0);
  }
  Session s(d.path());
  ApiStatus st{};
  ASSERT_EQ(vktStopWordRead(s.w(), &st), 0) << Status(st);
  EXPECT_EQ(s.Lookup(twelve), 1);
  EXPECT_EQ(s.Lookup(eleven), 1);
  EXPECT_EQ(s.Lookup("the"), 1);
  EXPECT_EQ(s.Lookup(std::string(12, 'z')), 0);
}

TEST(StopWords, ReadingFailures) {
  TempDir d;
  Session s(d.path());
  ApiStatus st{};
  EXPECT_EQ(vktStopWordRead(s.w(), &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(st.errcode, 2201);
  EXPECT_EQ(std::string(st.errfname1), TableFile(d.path()));

  struct Case {
    const char* what;
    std::string hex;
    int errcode;
  };
  // The code tells the stage that failed: 2202 the file header, 2205 a list header, 2208 the
  // packed words, 2211 the long words. For example, counts {1, 0, 2} ask for 1 * 2 + 2 * 6 = 14
  // bytes where only 2 follow, and an 11-unit word takes 22 bytes, after which the last case has
  // 03 instead of the zero.
  const std::vector<Case> cases = {
      {"short file header", "01" + Zeros(10), 2202},
      {"no lists", "00" + Zeros(63), 2202},
      {"list header missing", "02" + Zeros(63) + ListHeader({1, 0, 1}, 0, 3, 0, 2), 2205},
      {"counts beyond the file", "01" + Zeros(63) + ListHeader({1, 0, 2}, 0, 3, 0, 2) + "4103", 2205},
      {"unit width of another index", "01" + Zeros(63) + ListHeader({1}, 0, 1, 0, 3) + "410300",
       2205},
      {"longest below the words", "01" + Zeros(63) + ListHeader({1, 0, 1}, 0, 2, 0, 2) +
                                      "4103540348034503", 2205},
      {"packed words out of order", "01" + Zeros(63) + ListHeader({2}, 0, 1, 0, 2) + "54034103",
       2208},
      {"long word without its zero", "01" + Zeros(63) + ListHeader({}, 1, 11, 23, 2) +
                                         std::string(44, '4') + "0303", 2211},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLogical(TableFile(d.path()), Hex(c.hex));
    ApiStatus rs{};
    EXPECT_EQ(vktStopWordRead(s.w(), &rs), -1);
    EXPECT_EQ(rs.retcode, VKT_RC_READ) << Status(rs);
    EXPECT_EQ(rs.errcode, c.errcode) << Status(rs);
    // A failed read must leave no list behind; all cases share one Session, so leftovers would
    // also reach the next case.
    EXPECT_EQ(s.w()->stop.count, 0);
  }
}

TEST(StopWords, DamagedTableFilesGiveAStatusNeverAnOverrun) {
  TempDir d;
  const std::string twelve(12, 'a');
  vkttest::WriteFile(d.Path("list"), twelve + "\nthe\na\n");
  vkttest::WriteFile(d.Path("list2"), std::string("of\nand\n"));
  {
    Session s(d.path());
    ASSERT_EQ(s.Load({d.Path("list"), d.Path("list2")}).retcode, 0);
    ApiStatus st{};
    ASSERT_EQ(vktStoreStopWordLists(s.cw(), &st), 0);
  }
  const std::vector<unsigned char> good = ReadLogical(TableFile(d.path()));
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  for (size_t at = 0; at < good.size(); ++at) {
    for (int twice = 0; twice < 2; ++twice) {
      std::vector<unsigned char> bad = good;
      // The first round flips one bit, so the byte is sure to differ; the second puts in a random
      // byte, which may by chance be the old one.
      bad[at] = twice == 0 ? bad[at] ^ static_cast<unsigned char>(1u << (rng() % 8))
                           : static_cast<unsigned char>(rng());
      WriteLogical(TableFile(d.path()), bad);
      Session s(d.path());
      ApiStatus st{};
      // Some changes still make a valid table, for instance another letter that keeps the words in
      // order, so success is allowed and the answers of the lookups are not compared.
      if (vktStopWordRead(s.w(), &st) == 0) {
        // What was read is looked up within its bounds.
        s.Lookup(twelve);
        s.Lookup("the");
        s.Lookup("and", 1);
      } else {
        EXPECT_NE(st.retcode, 0);
      }
    }
  }
  // Every proper prefix of the file, from empty to one byte short, must be refused: the headers
  // say how much has to follow.
  for (size_t len = 0; len < good.size(); ++len) {
    WriteLogical(TableFile(d.path()),
                 std::vector<unsigned char>(good.begin(), good.begin() + static_cast<long>(len)));
    Session s(d.path());
    ApiStatus st{};
    EXPECT_EQ(vktStopWordRead(s.w(), &st), -1) << len;
  }
}

TEST(StopWords, WritingFailuresNameTheTableFile) {
  TempDir d;
  vkttest::WriteFile(d.Path("list"), std::string("the\na\n"));
  Session s(d.path());
  ASSERT_EQ(s.Load({d.Path("list")}).retcode, 0);
  int failures = vkttest::SweepFaults(
      [&] {
        ApiStatus st{};
        if (vktStoreStopWordLists(s.cw(), &st) != 0) {
          // A failed store is thrown as an exception that carries its codes, file name and errno,
          // for the callback below to check.
          throw CVktException::FromErrno(st.retcode, st.errcode, st.errfname1, st.system_errno);
        }
      },
      [&](const ApiStatus& st) {
        if (st.retcode == 0) return;
        EXPECT_TRUE((st.retcode == VKT_RC_OPEN && st.errcode == 2213) ||
                    (st.retcode == VKT_RC_WRITE && st.errcode >= 2214 && st.errcode <= 2217) ||
                    (st.retcode == VKT_RC_CLOSE && st.errcode == 2246))
            << Status(st);
        EXPECT_EQ(std::string(st.errfname1), TableFile(d.path()));
      });
  // Without this the test would pass even if no fault had ever hit the store.
  EXPECT_GT(failures, 0);
}

// ---- Stop words in a creation -----------------------------------------------------

struct KeyRow {
  std::vector<uint8_t> key;
  uint8_t storage_kind;
  int32_t doc_count;
  uint32_t posting_length;
};

// The keys of part kind of IX in dir.
std::vector<KeyRow> Keys(const std::string& dir, PartKind kind) {
  FileSet fs = vkttest::MakeFileSet(dir, "IX", "Full", kind);
  fs.flags |= kVktSetHeaderUnread;
  ApiStatus st{};
  std::vector<KeyRow> rows;
  // A part that cannot be opened gives no rows and no failure here; the tests notice because each
  // expects some key to be found.
  if (vktOpenIndexFile(&fs, "rb", &st) != 0) return rows;
  IndexHeader h{};
  vktReadIndexHeader(&fs, &h, nullptr, &st);
  std::vector<KeyEntry> e(kVktMaxKeyEntries);
  for (int32_t k = 0; st.retcode == 0 && k < h.df_keys + h.v_keys; ++k) {
    int n = vktReadKeyEntry(&fs, e.data(), k == 0 ? 0 : -1, &st);
    if (n <= 0) break;
    uint8_t bytes[kVktMaxKeyLength];
    int len = vktKeyBytes(e.data(), n, h.unit_width, bytes, sizeof bytes);
    // A key may span several entries; the row takes kind, count and posting length from the first.
    // A length of 0 or less gives an empty key rather than a range that ends before it starts.
    rows.push_back({std::vector<uint8_t>(bytes, bytes + (len > 0 ? len : 0)), e[0].storage_kind,
                    e[0].doc_count, e[0].posting_length});
  }
  vktCloseIndexFile(&fs, &st);
  // One check covers the header, the key reads and the close, which share st; a read that ended
  // the loop with an error shows up here.
  EXPECT_EQ(st.retcode, 0) << Status(st);
  return rows;
}

int CountKey(const std::vector<KeyRow>& rows, const std::vector<uint8_t>& key, uint8_t kind) {
  int n = 0;
  for (const KeyRow& r : rows) n += r.key == key && r.storage_kind == kind ? 1 : 0;
  return n;
}

class CreationWithStopWords : public testing::Test {
 protected:
  void SetUp() override {
    // The list lies in the directory of the index, so it also turns up when a test lists that
    // directory.
    vkttest::WriteFile(dir_.Path("stop.txt"), std::string("the\na\n"));
    list_.pszStopWordList = list_name_;
    std::snprintf(list_name_, sizeof list_name_, "%s", dir_.Path("stop.txt").c_str());
  }

  // Additions add their documents without the new-document test.
  vkttest::BuildOutcome Build(const std::vector<vkttest::TextDoc>& docs, char op, uint8_t num,
                              uint8_t disable = 0) {
    vkttest::BuildOptions opts;
    if (op == 'A') opts.doc_type = 3;
    opts.parm = vkttest::TextIndexParm(1);
    opts.parm.disable = disable;
    opts.parm.stop_word_list_num = num;
    // A num of 0 means no stop words and 255 the table already stored with the index; only a real
    // number of lists, here 1, needs the array.
    opts.parm.paStopWordList = num != 0 && num != 255 ? &list_ : nullptr;
    opts.operation = op;
    return vkttest::BuildTextIndex(dir_.path(), "IX", docs, opts);
  }

  ApiStatus Verify() {
    ApiStatus st{};
    VerifyInfo info{};
    VKTverifyIndex("IX", dir_.path().c_str(), nullptr, 0x48, &info, &st);
    return st;
  }

  TempDir dir_;
  StopWordList list_{};
  char list_name_[1024];
};

// The key as indexed from unfolded text: lower-case letters have class 2 where the table has 3, so
// the two match only through folding.
const std::vector<uint8_t> kTheKey = Hex("540248024502");  // "the" unfolded
const std::vector<uint8_t> kCatKey = Hex("430241025402");

TEST_F(CreationWithStopWords, TheFirstTheBecomesOneKeyWithoutPostingsAndTheTableIsStored) {
  vkttest::BuildOutcome r =
      Build({{1, "the cat and a dog"}, {2, "the end of the cat"}, {3, "the"}}, 'N', 1);
  ASSERT_EQ(r.st.retcode, 0) << r.failed << " " << Status(r.st);
  std::vector<KeyRow> keys = Keys(dir_.path(), kVktPartMain);
  EXPECT_EQ(CountKey(keys, kTheKey, kVktStoreLeftOut), 1);
  EXPECT_EQ(CountKey(keys, kTheKey, kVktStoreSequential), 0);
  EXPECT_EQ(CountKey(keys, Hex("4102"), kVktStoreLeftOut), 1);  // "a"
  for (const KeyRow& k : keys) {
    if (k.key == kTheKey) {
      EXPECT_EQ(k.posting_length, 0u);
    }
    if (k.key == kCatKey) {
      EXPECT_EQ(k.doc_count, 2);
    }
  }
  EXPECT_EQ(ReadLogical(TableFile(dir_.path())), Hex(kTheAFile));
  ApiStatus v = Verify();
  EXPECT_EQ(v.retcode, 0) << Status(v);
}

TEST_F(CreationWithStopWords, FoldedTextRecordsStopWordsAtDocumentZero) {
  // The last argument sets disable to 1, which folds the text: "The" and "the" then share the
  // class 3 key, and one left-out key covers both.
  vkttest::BuildOutcome r = Build({{1, "The cat"}, {2, "the"}, {3, "dog"}}, 'N', 1, 1);
  ASSERT_EQ(r.st.retcode, 0) << r.failed << " " << Status(r.st);
  std::vector<KeyRow> keys = Keys(dir_.path(), kVktPartMain);
  EXPECT_EQ(CountKey(keys, Hex("540348034503"), kVktStoreLeftOut), 1);
  FileSet fs = vkttest::MakeFileSet(dir_.path(), "IX", "Full", kVktPartMain);
  fs.flags |= kVktSetHeaderUnread;
  IndexHeader h{};
  ApiStatus st{};
  vktCheckIndexFiles(&fs, &h, &st);
  EXPECT_EQ(h.doc_count, 3);  // document 0 of the stop-word key is none
  EXPECT_EQ(h.stop_word_flag, kVktStopWordsGiven);
  ApiStatus v = Verify();
  EXPECT_EQ(v.retcode, 0) << Status(v);
}

TEST_F(CreationWithStopWords, AnAdditionWithTheStoredTableReadsItAndLeavesIt) {
  ASSERT_EQ(Build({{1, "the cat"}}, 'N', 1).st.retcode, 0);
  const std::vector<unsigned char> table = ReadLogical(TableFile(dir_.path()));
  // Inode and modification time are kept because equal contents alone would not show whether the
  // table had been rewritten with the same bytes.
  struct stat before {};
  ASSERT_EQ(::stat((TableFile(dir_.path()) + "/0000").c_str(), &before), 0);

  vkttest::BuildOutcome r = Build({{2, "the dog"}}, 'A', 255);
  ASSERT_EQ(r.st.retcode, 0) << r.failed << " " << Status(r.st);
  std::vector<KeyRow> supp = Keys(dir_.path(), kVktPartSupp);
  EXPECT_EQ(CountKey(supp, kTheKey, kVktStoreLeftOut), 1);
  EXPECT_EQ(CountKey(supp, kTheKey, kVktStoreSequential), 0);
  struct stat after {};
  ASSERT_EQ(::stat((TableFile(dir_.path()) + "/0000").c_str(), &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(ReadLogical(TableFile(dir_.path())), table);
  ApiStatus v = Verify();
  EXPECT_EQ(v.retcode, 0) << Status(v);
}

TEST_F(CreationWithStopWords, AnAdditionWithoutStopWordsIndexesThemAndLeavesTheTable) {
  ASSERT_EQ(Build({{1, "the cat"}}, 'N', 1).st.retcode, 0);
  const std::vector<unsigned char> table = ReadLogical(TableFile(dir_.path()));
  // With num 0 the addition does not use the stored table: "the" gets postings in the supplement
  // although the creation left it out of the main part.
  vkttest::BuildOutcome r = Build({{3, "the bird"}}, 'A', 0);
  ASSERT_EQ(r.st.retcode, 0) << r.failed << " " << Status(r.st);
  std::vector<KeyRow> supp = Keys(dir_.path(), kVktPartSupp);
  EXPECT_EQ(CountKey(supp, kTheKey, kVktStoreSequential), 1);
  EXPECT_EQ(ReadLogical(TableFile(dir_.path())), table);
  ApiStatus v = Verify();
  EXPECT_EQ(v.retcode, 0) << Status(v);
}

TEST_F(CreationWithStopWords, AnAdditionWithTheStoredTableOfAnIndexWithoutOneFails) {
  // Created without stop words, the index has no table file, so the addition fails at init with
  // the same 2201 as a direct read of an absent table.
  ASSERT_EQ(Build({{1, "the cat"}}, 'N', 0).st.retcode, 0);
  vkttest::BuildOutcome r = Build({{2, "the dog"}}, 'A', 255);
  EXPECT_STREQ(r.failed, "init");
  EXPECT_EQ(r.st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(r.st.errcode, 2201);
  EXPECT_EQ(std::string(r.st.errfname1), TableFile(dir_.path()));
}

TEST_F(CreationWithStopWords, ABadListCancelsTheCreation) {
  vkttest::WriteFile(dir_.Path("stop.txt"), std::string("the\nan end\n"));
  vkttest::BuildOutcome r = Build({{1, "the cat"}}, 'N', 1);
  EXPECT_STREQ(r.failed, "init");
  EXPECT_EQ(r.st.retcode, VKT_RC_STOPWORD);
  EXPECT_EQ(r.st.errcode, 1226);
  EXPECT_EQ(r.st.detail, 2);
  // Only the list is left, so a creation refused at init leaves no file of the index behind.
  EXPECT_EQ(vkttest::ListDir(dir_.path()), (std::vector<std::string>{"stop.txt"}));
}

}  // namespace
