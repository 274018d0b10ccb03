// The argument checks of the creation exports, each with its retcode and
// errcode, and what a failure leaves behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/index/create_work.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::ListDir;
using vkttest::ScopedChdir;
using vkttest::TempDir;

IndexParm GoodParm() {
  IndexParm p{};
  p.codepage = 8;
  p.index_purpose = 1;
  p.block_threshold = -1;
  p.block_size = -1;
  return p;
}

SysParm QuietSys() {
  SysParm s{};
  s.displaylog = 'N';
  return s;
}

struct InitCase {
  const char* what;
  int rc, ec;
  bool slot_nulled;  // *cwpp set to null (a sub-index could not be opened)
};

TEST(CreateInit, FailureRows) {
  TempDir dir;
  ScopedChdir cd(dir.path());
  std::string out = dir.Path("ix");
  ASSERT_EQ(0, mkdir(out.c_str(), 0777));
  const InitCase cases[] = {
      {"null cwpp", 2, 2320, false},         {"null idxname", 2, 2320, false},
      {"null outdir", 2, 2320, false},       {"null wrkdir", 2, 2320, false},
      {"null currmaxdoc", 2, 2320, false},   {"empty idxname", 35, 2, false},
      {"long name", 35, 2, false},           {"long wrkdir", 35, 8, false},
      {"IndexParm reserved", 128, 1704, false}, {"SysParm reserved", 128, 1707, false},
      {"purpose 0", 2, 1004, false},         {"purpose 4", 2, 1004, false},
      {"codepage 0", 108, 1002, false},      {"codepage 37", 108, 1002, false},
      {"disable 4", 2, 1003, false},         {"word_rule 2", 2, 1507, false},
      {"operation X", 2, 4, true},           {"batchonline Z", 2, 5, true},
      {"utf8 trigrams", 2, 6, true},         {"threshold -2", 2, 2103, true},
      {"block size 5", 2, 2104, true},       {"missing stop-word list", 3, 1223, false},
  };
  for (const InitCase& c : cases) {
    std::string w = c.what;
    IndexParm p = GoodParm();
    SysParm s = QuietSys();
    std::string name = "IDX";
    std::string outdir = out;
    std::string wrkdir = out;
    char operation = 'N', bo = 'B';
    CreateWork* marker = reinterpret_cast<CreateWork*>(0x1);
    CreateWork* h = marker;
    CreateWork** cwpp = &h;
    int maxdoc = 77;
    int* currmaxdoc = &maxdoc;
    const char* pname = name.c_str();
    const char* pout = outdir.c_str();
    const char* pwrk = wrkdir.c_str();
    StopWordList list{};
    char listname[] = "stop.txt";
    list.pszStopWordList = listname;
    if (w == "null cwpp") cwpp = nullptr;
    if (w == "null idxname") pname = nullptr;
    if (w == "null outdir") pout = nullptr;
    if (w == "null wrkdir") pwrk = nullptr;
    if (w == "null currmaxdoc") currmaxdoc = nullptr;
    if (w == "empty idxname") pname = "";
    if (w == "long name") {
      name = std::string(2047 - outdir.size(), 'N');
      pname = name.c_str();
    }
    if (w == "long wrkdir") {
      wrkdir = std::string(2048, 'w');
      pwrk = wrkdir.c_str();
    }
    if (w == "IndexParm reserved") p.reserved[19] = 1;
    if (w == "SysParm reserved") s.reserved[0] = 1;
    if (w == "purpose 0") p.index_purpose = 0;
    if (w == "purpose 4") p.index_purpose = 4;
    if (w == "codepage 0") p.codepage = 0;
    if (w == "codepage 37") p.codepage = 37;
    if (w == "disable 4") p.disable = 4;
    if (w == "word_rule 2") p.word_rule = 2;
    if (w == "operation X") operation = 'X';
    if (w == "batchonline Z") bo = 'Z';
    if (w == "utf8 trigrams") {
      p.codepage = 34;
      p.index_type = 3;
    }
    if (w == "threshold -2") p.block_threshold = -2;
    if (w == "block size 5") p.block_size = 5;
    if (w == "missing stop-word list") {
      p.stop_word_list_num = 1;
      p.paStopWordList = &list;
    }
    ApiStatus st{};
    std::memset(&st, 0x55, sizeof st);
    VKTcreateIndexInit(cwpp, pname, pout, pwrk, operation, bo, &p, &s, currmaxdoc, &st);
    EXPECT_EQ(st.retcode, c.rc) << c.what;
    EXPECT_EQ(st.errcode, c.ec) << c.what;
    if (cwpp != nullptr) {
      EXPECT_EQ(h, c.slot_nulled ? nullptr : marker) << c.what;
    }
    EXPECT_TRUE(ListDir(out).empty()) << c.what << ": " << ListDir(out).size() << " new entries";
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"ix"}) << c.what;
  }
}

TEST(CreateInit, AcceptedEdgeValues) {
  TempDir dir;
  SysParm s = QuietSys();
  struct Row {
    const char* what;
    IndexParm p;
  };
  std::vector<Row> rows;
  IndexParm p = GoodParm();
  p.block_threshold = 0;
  p.block_size = 5;  // not checked without the block format
  rows.push_back({"threshold 0", p});
  p = GoodParm();
  p.codepage = 34;
  p.index_type = 2;
  rows.push_back({"utf8 bigrams", p});
  p = GoodParm();
  p.index_type = 9;  // out of range: the default 2
  p.x_ngram_length = 0;
  p.stop_word_list_num = 255;  // a new index loads no lists
  rows.push_back({"defaults", p});
  for (Row& r : rows) {
    CreateWork* h = nullptr;
    int maxdoc = 5;
    ApiStatus st{};
    VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'O', &r.p, &s,
                       &maxdoc, &st);
    EXPECT_EQ(st.retcode, 0) << r.what << " " << st.errcode;
    EXPECT_EQ(maxdoc, -1);
    ASSERT_NE(h, nullptr);
    VKTcreateIndexTerm(h, 'C', &st);
    EXPECT_EQ(st.retcode, 0);
    EXPECT_TRUE(ListDir(dir.path()).empty()) << r.what;
  }
  // Without an IndexParm: kind 1, bigrams, Full only.
  CreateWork* h = nullptr;
  int maxdoc = 0;
  ApiStatus st{};
  VKTcreateIndexInit(&h, "IDX", dir.path().c_str(), dir.path().c_str(), 'N', 'B', nullptr, &s,
                     &maxdoc, &st);
  ASSERT_EQ(st.retcode, 0);
  EXPECT_NE(h->full, nullptr);
  EXPECT_EQ(h->item, nullptr);
  VKTcreateIndexTerm(h, 'C', &st);
}

class OpenSession : public ::testing::Test {
 protected:
  void SetUp() override { Init(1); }
  void TearDown() override {
    if (h_ != nullptr) {
      ApiStatus st{};
      VKTcreateIndexTerm(h_, 'C', &st);
    }
  }
  void Init(uint8_t purpose) {
    if (h_ != nullptr) {
      ApiStatus st{};
      VKTcreateIndexTerm(h_, 'C', &st);
    }
    IndexParm p = GoodParm();
    p.index_purpose = purpose;
    SysParm s = QuietSys();
    int maxdoc;
    ApiStatus st{};
    VKTcreateIndexInit(&h_, "IDX", dir_.path().c_str(), dir_.path().c_str(), 'N', 'B', &p, &s,
                       &maxdoc, &st);
    ASSERT_EQ(st.retcode, 0);
  }
  // A text document; a failure leaves the handle freed.
  ApiStatus Doc(CreateWork* h, char* text, int len, int docno, int* startpos, DocInfo* di,
                BoundaryInfo* beip = nullptr) {
    ApiStatus st{};
    VKTcreateIndexOneDocExt(h, text, len, docno, startpos, beip, di, &st);
    if (st.retcode != 0 && h == h_ && st.errcode != 1816) h_ = nullptr;
    return st;
  }
  TempDir dir_;
  CreateWork* h_ = nullptr;
};

TEST_F(OpenSession, TextDocumentChecks) {
  char text[] = "ab cd";
  struct Row {
    const char* what;
    int rc, ec;
  } rows[] = {
      {"null handle", 1, 1816},    {"bad eye", 1, 1816},         {"no docinfo", 2, 1819},
      {"docinfo reserved", 128, 1753}, {"boundary reserved", 128, 1705},
      {"field reserved", 128, 1706},  {"startpos -1", 34, 1006},   {"startpos max", 34, 1006},
      {"going back", 34, 1006},      {"docno below", 15, 1820},    {"null text", 2, 1823},
      {"negative length", 2, 1823},  {"null startpos", 2, 1824},   {"no text sub-index", 1, 12},
  };
  for (const Row& r : rows) {
    std::string w = r.what;
    if (h_ == nullptr) Init(1);
    if (w == "no text sub-index") Init(2);
    DocInfo di{};
    di.usDocType = 1;
    int startpos = 0;
    CreateWork* h = h_;
    CreateWork fake;
    std::memset(&fake, 0, sizeof fake);
    BoundaryInfo b{};
    FieldBoundary f{};
    BoundaryInfo* beip = nullptr;
    char* t = text;
    int len = 5;
    int* sp = &startpos;
    DocInfo* dip = &di;
    if (w == "null handle") h = nullptr;
    if (w == "bad eye") h = &fake;
    if (w == "no docinfo") dip = nullptr;
    if (w == "docinfo reserved") di.reserved[29] = 1;
    if (w == "boundary reserved") {
      b.reserved2[0] = 1;
      beip = &b;
    }
    if (w == "field reserved") {
      f.reserved2[19] = 1;
      b.fld_count = 1;
      b.fld_boundary = &f;
      beip = &b;
    }
    if (w == "startpos -1") startpos = -1;
    if (w == "startpos max") startpos = 1073741823;
    if (w == "going back" || w == "docno below") {
      ASSERT_EQ(Doc(h_, text, len, 10, &startpos, &di).retcode, 0);
      startpos = w == "going back" ? 3 : 0;
    }
    int docno = w == "docno below" ? 9 : 10;
    if (w == "null text") t = nullptr;
    if (w == "negative length") len = -3;
    if (w == "null startpos") sp = nullptr;
    ApiStatus st = Doc(h, t, len, docno, sp, dip, beip);
    EXPECT_EQ(st.retcode, r.rc) << r.what;
    EXPECT_EQ(st.errcode, r.ec) << r.what;
    if (h == h_) {
      // Every failure but a bad handle cancels the creation: nothing stays.
      EXPECT_TRUE(ListDir(dir_.path()).empty()) << r.what;
    }
  }
}

TEST_F(OpenSession, ItemDocumentChecks) {
  struct Row {
    const char* what;
    int rc, ec;
  } rows[] = {{"null handle", 1, 1817},   {"no docinfo", 2, 1825}, {"docinfo reserved", 128, 1753},
              {"no item sub-index", 1, 12}, {"not ascending", 15, 1201}};
  for (const Row& r : rows) {
    std::string w = r.what;
    Init(w == "no item sub-index" ? 1 : 2);
    ItemValue v{};
    v.item_number = 1;
    v.item_type = 'N';
    DocInfo di{};
    di.usDocType = 1;
    ApiStatus st{};
    if (w == "not ascending") {
      VKTcreateItemIndexOneDocExt(h_, 4, 1, &v, &di, &st);
      ASSERT_EQ(st.retcode, 0);
    }
    if (w == "docinfo reserved") di.reserved[0] = 1;
    VKTcreateItemIndexOneDocExt(w == "null handle" ? nullptr : h_, 4, 1, &v,
                                w == "no docinfo" ? nullptr : &di, &st);
    EXPECT_EQ(st.retcode, r.rc) << r.what;
    EXPECT_EQ(st.errcode, r.ec) << r.what;
    if (w != "null handle") {
      h_ = nullptr;
      EXPECT_TRUE(ListDir(dir_.path()).empty()) << r.what;
    }
  }
  // item_num 0 and a null array record nothing and fail nothing.
  Init(2);
  DocInfo di{};
  di.usDocType = 1;
  ApiStatus st{};
  VKTcreateItemIndexOneDocExt(h_, 1, 0, nullptr, &di, &st);
  EXPECT_EQ(st.retcode, 0);
  VKTcreateItemIndexOneDoc(h_, 1, 0, nullptr, &st);
  EXPECT_EQ(st.retcode, 0) << "document 1 was not recorded";
}

TEST_F(OpenSession, LastTermAndDeleteDocsChecks) {
  ApiStatus st{};
  std::strcpy(st.errfname1, "kept");
  st.retcode = 0;
  VKTcreateIndexLast(nullptr, &st);
  EXPECT_EQ(st.retcode, 1);
  EXPECT_EQ(st.errcode, 1812);
  EXPECT_STREQ(st.errfname1, "") << "cleared on entry";
  std::memset(&st, 0, sizeof st);
  std::strcpy(st.errfname2, "kept");
  VKTcreateIndexTerm(nullptr, 'G', &st);
  EXPECT_EQ(st.errcode, 1813);
  EXPECT_STREQ(st.errfname2, "") << "cleared on entry";
  int docs[2] = {3, 4};
  VKTdeleteDocs(h_, 2, docs, 1, &st);
  EXPECT_EQ(st.retcode, 2);
  EXPECT_EQ(st.errcode, 1815);
  VKTdeleteDocs(nullptr, 2, docs, 0, &st);
  EXPECT_EQ(st.errcode, 1815);
  VKTdeleteDocs(h_, 0, nullptr, 0, &st);
  EXPECT_EQ(st.retcode, 0) << "no number: nothing to do";
  VKTdeleteDocs(h_, 2, docs, 0, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST(CreateStubs, UnsupportedVariants) {
  ApiStatus st{};
  std::strcpy(st.errfname1, "stale");
  EXPECT_EQ(VKTcreateIndexPluralDoc(nullptr, nullptr, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.retcode, 50);
  EXPECT_EQ(st.errcode, 1229);
  EXPECT_STREQ(st.errfname1, "") << "cleared on entry";
  EXPECT_EQ(VKTcreateItemIndexPluralDoc(nullptr, nullptr, nullptr, nullptr, &st), -1);
  EXPECT_EQ(st.errcode, 1230);
  VKTcreateIndexLastMerge(nullptr, nullptr, nullptr, &st);
  EXPECT_EQ(st.errcode, 1227);
  VKTcreateIndexTermMerge(nullptr, nullptr, nullptr, &st);
  EXPECT_EQ(st.errcode, 1228);
  EXPECT_STREQ(st.errfname1, "");
}

}  // namespace
