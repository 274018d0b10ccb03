// The index build frame and the cache load's rules: the engine options of
// every build, the calls of a build that fails before its rows are read
// (a recording fake of the engine's exports), the load statement, the rows
// per block and the memory budget.
#include "admin/index_build.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admin/cache_load.h"
#include "admin/command_options.h"
#include "admin/engine_calls.h"
#include "admin/memory_budget.h"
#include "tests/admin/admin_test_util.h"

namespace {

using kq5test::EchoMessages;
using kq5test::ScopedEnv;

// The tests set these options directly instead of parsing a command line. The object is global, so
// whatever one test leaves in it lasts until freeGlobals in TearDown.
CommandOptions& O = commandOptions;

// The fake engine: every call is recorded; init fails for the purpose
// named in fail_init_purpose.
struct Recorder {
  std::vector<std::string> calls;
  std::vector<IndexParm> parms;
  std::vector<SysParm> sys;
  // The frame opens creations with purpose 1 and 2, so the default 0 matches neither and init
  // succeeds unless a test sets this.
  int fail_init_purpose = 0;
  int handles = 0;
};
// The engine's exports have no parameter for test data, so the fakes reach the running fixture's
// recorder through this pointer. SetUp sets it; a fake called before that or after TearDown would
// dereference null.
Recorder* g_rec = nullptr;
// Fake handles are never dereferenced. The offset keeps them non-null, and HandleNumber takes it
// off again: the second creation is 0x1002 and is recorded as "term 2".
CreateWork* Handle(int n) { return reinterpret_cast<CreateWork*>(static_cast<intptr_t>(0x1000 + n)); }
int HandleNumber(CreateWork* h) { return static_cast<int>(reinterpret_cast<intptr_t>(h) - 0x1000); }

int FakeInit(CreateWork** cwpp, const char* name, const char* outdir, const char* wrkdir, char op, char mode,
             IndexParm* parm, SysParm* sys, int* maxdoc, ApiStatus* gsp) {
  std::memset(gsp, 0, sizeof *gsp);
  // Both structures are copied because the caller's pointers need not outlive the call, while the
  // tests compare them after the build has returned.
  g_rec->parms.push_back(*parm);
  g_rec->sys.push_back(*sys);
  // The entry is written before the failure is decided, so a refused init is listed too. The
  // operation and the mode stand next to each other: 'N' and 'O' for purpose 1 read "NO 1".
  g_rec->calls.push_back(std::string("init ") + name + " " + outdir + " " + wrkdir + " " + op + mode + " " +
                         std::to_string(parm->index_purpose));
  *maxdoc = -1;
  if (parm->index_purpose == g_rec->fail_init_purpose) {
    // The failure shows only in the status and the null handle; the return value stays 0 as on
    // success.
    gsp->retcode = 21;
    *cwpp = nullptr;
    return 0;
  }
  *cwpp = Handle(++g_rec->handles);
  return 0;
}
int FakeTerm(CreateWork* h, char go, ApiStatus* gsp) {
  std::memset(gsp, 0, sizeof *gsp);
  g_rec->calls.push_back("term " + std::to_string(HandleNumber(h)) + " " + go);
  return 0;
}
void FakeMessage(int kind, const ApiStatus* st, char* text) {
  std::snprintf(text, VKT_MESSAGE_BUFSIZE, "kind %d retcode %d", kind, st->retcode);
}
// Shared body of the exports that must not be reached before rows are read. The extra entry breaks
// each test that compares the whole call list.
int Unexpected() {
  g_rec->calls.push_back("unexpected");
  return 0;
}
int FakeOneDoc(CreateWork*, char*, int, int, int*, BoundaryInfo*, ApiStatus*) { return Unexpected(); }
int FakeOneDocExt(CreateWork*, char*, int, int, int*, BoundaryInfo*, DocInfo*, ApiStatus*) { return Unexpected(); }
int FakeItem(CreateWork*, int, int, ItemValue*, ApiStatus*) { return Unexpected(); }
int FakeItemExt(CreateWork*, int, int, ItemValue*, DocInfo*, ApiStatus*) { return Unexpected(); }
int FakeLast(CreateWork*, ApiStatus*) { return Unexpected(); }
int FakeDelete(CreateWork*, int, int*, int, ApiStatus*) { return Unexpected(); }
void FakeMerge(MergeHandle**, const char*, const char*, const char*, SysParm*, ApiStatus*) { Unexpected(); }
void FakeMergeFinish(MergeHandle*, char, ApiStatus*) { Unexpected(); }
int FakeInfo(const char*, const char*, IndexParm*, int*, const char*, ApiStatus*) { return Unexpected(); }
void FakeVerify(const char*, const char*, const char*, char, VerifyInfo*, ApiStatus*) { Unexpected(); }

// The table is filled by position, so the order has to follow the members of EngineFunctions.
const EngineFunctions kFake = {FakeInit, FakeOneDoc, FakeOneDocExt, FakeItem,     FakeItemExt,
                               FakeLast, FakeTerm,   FakeDelete,    FakeMerge,    FakeMergeFinish,
                               FakeInfo, FakeVerify, FakeMessage};

class BuildFrame : public testing::Test {
 protected:
  void SetUp() override {
    g_rec = &rec_;
    setEngineFunctions(&kFake);
    // allocGlobals has to come before the writes below. O.columns holds pointers, so the size of
    // its first buffer is taken from kCacheColumnMax and not from sizeof.
    ASSERT_EQ(1, allocGlobals());
    std::snprintf(O.index_id, sizeof O.index_id, "DOC1");
    std::snprintf(O.index_dir, sizeof O.index_dir, "/idx/");
    std::snprintf(O.temp_dir, kIndexDirMax + 1, "/tmp/");
    std::snprintf(O.text_column, kColumnNameMax + 1, "BODY");
    std::snprintf(O.columns[0], kCacheColumnMax + 1, "ID");
    O.codepage_kind = 34;
    std::memset(&ctx_, 0, sizeof ctx_);
  }
  void TearDown() override {
    // The fake table is taken out before g_rec is cleared, because a fake called after that would
    // write through null.
    setEngineFunctions(nullptr);
    freeGlobals();
    g_rec = nullptr;
  }
  // Adds a heap copy of the name in the next slot. At least one numeric column is what makes the
  // frame open the second creation, the one with purpose 2.
  void Numeric(const char* name) {
    O.numeric_columns[O.numeric_count] = strdup(name);
    ++O.numeric_count;
  }
  // Runs the frame and keeps its standard output in out_. The frame returns 0 even for the failed
  // builds here, so a test has to judge the outcome by out_ and rec_.calls.
  int Build(int16_t mode) {
    testing::internal::CaptureStdout();
    int rc = CreateVKTIndex(&ctx_, "DB", nullptr, nullptr, mode);
    out_ = testing::internal::GetCapturedStdout();
    return rc;
  }

  EchoMessages messages_;
  Recorder rec_;
  CliContext ctx_;
  std::string out_;
};

TEST_F(BuildFrame, EngineOptionsOfBothCreations) {
  Numeric("PRICE");
  // Without a schema the name ends the build right after both inits, which is enough to capture
  // their options without a database.
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "DOCS");
  EXPECT_EQ(0, Build(kBuildIndexAndCache));
  ASSERT_EQ(2u, rec_.parms.size());
  for (size_t i = 0; i < 2; ++i) {
    IndexParm parm;
    // The comparison is bytewise, so the expected structure is zeroed first. An option the frame
    // sets beyond those named here, or a byte it leaves uninitialised, fails the test.
    std::memset(&parm, 0, sizeof parm);
    parm.index_type = 2;
    parm.codepage = 34;
    // The creations come in the order of their purpose: i = 0 expects 1 and i = 1 expects 2.
    // Nothing else differs between the two.
    parm.index_purpose = static_cast<uint8_t>(i + 1);
    parm.disable = 1;
    EXPECT_EQ(0, std::memcmp(&parm, &rec_.parms[i], sizeof parm)) << i;
    SysParm sys;
    std::memset(&sys, 0, sizeof sys);
    sys.poolsize = 0x8000000;
    sys.poolsizedelta = 0x200000;
    sys.filemax = 200;
    // 'D' is the answer when KQ5QV_DISPLAY_LOG is not "NO", so this check depends on the
    // environment the test runs in.
    sys.displaylog = 'D';
    EXPECT_EQ(0, std::memcmp(&sys, &rec_.sys[i], sizeof sys)) << i;
  }
}

TEST_F(BuildFrame, DisplayLog) {
  struct Row {
    const char* value;
    char option;
  };
  // Only the exact text "NO" gives 'N'. The other rows rule out a comparison that trims blanks,
  // ignores case or looks at a prefix.
  for (Row r : {Row{nullptr, 'D'}, Row{"NO", 'N'}, Row{"NO ", 'D'}, Row{"no", 'D'}, Row{"NOT", 'D'}, Row{"N", 'D'},
                Row{"", 'D'}}) {
    ScopedEnv env("KQ5QV_DISPLAY_LOG", r.value);
    EXPECT_EQ(r.option, displayLogOption()) << (r.value == nullptr ? "unset" : r.value);
    // Left uninitialised, so fillSysParm has to set the field itself and cannot lean on a caller's
    // zeroing.
    SysParm sys;
    fillSysParm(&sys);
    EXPECT_EQ(r.option, sys.displaylog);
  }
}

// A table named without its schema fails after both creations were
// opened, and both are cancelled.
TEST_F(BuildFrame, UnqualifiedTableCancelsBothCreations) {
  Numeric("PRICE");
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "DOCS");
  EXPECT_EQ(0, Build(kBuildIndexAndCache));
  // Handles are ended in the order they were opened, with C for cancel.
  EXPECT_EQ((std::vector<std::string>{"init DOC1 /idx/ /tmp/ NO 1", "init DOC1 /idx/ /tmp/ NO 2", "term 1 C",
                                      "term 2 C"}),
            rec_.calls);
  EXPECT_NE(std::string::npos, out_.find("[7206:")) << out_;
}

// An item creation that cannot be opened: the open text creation is
// cancelled and the engine's failure printed in the frame's line.
TEST_F(BuildFrame, FailedItemInitCancelsTheTextCreation) {
  Numeric("PRICE");
  rec_.fail_init_purpose = 2;
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "MAIN.DOCS");
  EXPECT_EQ(0, Build(kBuildIndexAndCache));
  // The refused init gave back a null handle, so there must be no term for it.
  EXPECT_EQ((std::vector<std::string>{"init DOC1 /idx/ /tmp/ NO 1", "init DOC1 /idx/ /tmp/ NO 2", "term 1 C"}),
            rec_.calls);
  // 21 is the retcode FakeInit set, and the bracket holds the text FakeMessage made of it, with 6
  // as the kind the frame asked for.
  EXPECT_NE(std::string::npos, out_.find(": 21, [kind 6 retcode 21]\n")) << out_;
  // Position 0 means that nothing was printed ahead of the frame's line.
  EXPECT_EQ(0u, out_.find("qtsfpidx, ")) << out_;
}

TEST_F(BuildFrame, NoItemCreationWithoutNumericColumns) {
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "DOCS");
  EXPECT_EQ(0, Build(kBuildIndexAndCache));
  EXPECT_EQ((std::vector<std::string>{"init DOC1 /idx/ /tmp/ NO 1", "term 1 C"}), rec_.calls);
}

// The cache alone calls no engine export, numeric columns or not (the
// load itself fails here: there is no database).
TEST_F(BuildFrame, CacheOnlyCallsNoEngineExport) {
  Numeric("PRICE");
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "MAIN.DOCS");
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, Build(kBuildCacheOnly));
  testing::internal::GetCapturedStderr();
  // The streamed part is evaluated only when the check fails, and then the list has a first entry.
  EXPECT_TRUE(rec_.calls.empty()) << rec_.calls[0];
}

// A load statement that does not fit the cache's 1023 characters is
// refused before any creation is opened.
TEST_F(BuildFrame, LongLoadStatementRefusedFirst) {
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "MAIN.DOCS");
  // Each name adds 122 characters with its comma and blank. Eight of them and the 55 characters of
  // the rest make 8 * 122 + 55 = 1031, over the limit of 1023; seven make 909.
  for (int i = 1; i < 9; ++i) {
    O.columns[i] = strdup(std::string(120, static_cast<char>('A' + i)).c_str());
  }
  std::string statement = loadStatement(buildSelect(nullptr));
  // Confirms that the setup is really too long, so the refusal below has the intended cause.
  ASSERT_GT(statement.size(), kSelectTextMax);
  EXPECT_EQ(0, Build(kBuildIndexAndCache));
  EXPECT_TRUE(rec_.calls.empty());
  EXPECT_NE(std::string::npos, out_.find("[7113:: " + std::to_string(statement.size()) + " ]")) << out_;
  // Taking the last name away brings the statement back under the limit. The slot is set to null
  // so that neither buildSelect nor freeGlobals meets the freed pointer.
  free(O.columns[8]);
  O.columns[8] = nullptr;
  EXPECT_LE(loadStatement(buildSelect(nullptr)).size(), kSelectTextMax);
}

TEST_F(BuildFrame, LoadStatements) {
  std::snprintf(O.qualified_table, kQualifiedTableMax + 1, "MAIN.DOCS");
  O.columns[1] = strdup("TITLE");
  O.columns[2] = strdup("'NAME'");
  // buildSelect leaves five extra blanks after SELECT, and loadStatement puts "BODY," in that gap,
  // so both texts have the same length.
  EXPECT_EQ("SELECT      ID, TITLE,  NAME  FROM MAIN.DOCS ORDER BY ID FOR READ ONLY", buildSelect(nullptr));
  // buildSelect changes the options: the quotes are overwritten with blanks in O.columns itself,
  // so the later statements start from the altered name.
  EXPECT_STREQ(" NAME ", O.columns[2]);
  EXPECT_EQ("SELECT BODY,ID, TITLE,  NAME  FROM MAIN.DOCS ORDER BY ID FOR READ ONLY",
            loadStatement(buildSelect(nullptr)));
  // Ties of the ORDER BY text come in the key's order.
  std::snprintf(O.order_by, kOrderByMax + 1, "PRICE DESC ");
  EXPECT_EQ("SELECT      ID, TITLE,  NAME  FROM MAIN.DOCS ORDER BY PRICE DESC  , ID FOR READ ONLY",
            buildSelect(nullptr));
  // With a React table the ORDER BY option, still set from above, is not used: rows follow
  // INODE_INX. The right outer join keeps a row for every React entry, even when its document is
  // gone from the table.
  EXPECT_EQ("SELECT      T.ID, TITLE,  NAME  FROM MAIN.DOCS T RIGHT OUTER JOIN KQ5QV.INXDOC1_REACT R ON T.ID = R.ID "
            "ORDER BY R.INODE_INX FOR READ ONLY",
            buildSelect("INXDOC1_REACT"));
}

TEST(CacheLoad, RowsPerFetch) {
  struct Row {
    const char* value;
    uint16_t rows;
  };
  // Values from 1 to 100 are used and others fall back to 100. 65537 gives 1 because the number is
  // cut to 16 bits before the range is checked (65537 - 65536).
  for (Row r : {Row{nullptr, 100}, Row{"0", 100}, Row{"101", 100}, Row{"65537", 1}, Row{"1", 1}, Row{"7", 7},
                Row{"100", 100}, Row{"-1", 100}, Row{"x", 100}}) {
    EXPECT_EQ(r.rows, rowsPerFetch(r.value)) << (r.value == nullptr ? "unset" : r.value);
  }
}

TEST(CacheLoad, MemoryBudget) {
  constexpr uint64_t kMB = 1024 * 1024;
  constexpr uint64_t kNoLimit = UINT64_MAX;
  struct Row {
    const char* name;
    uint64_t avail, swap, disk;
    const char* env;
    uint32_t budget;
    uint32_t used;
  };
  // The budget is the smallest of three amounts: memory plus swap less 128 MB, the free disk
  // space, and the setting. For 600 MB and 300 MB the first is 900 - 128 = 772 MB. The last column
  // is the setting as taken, which may exceed the budget: 1000000000 is reported while 200 - 128 =
  // 72 MB applies.
  const Row rows[] = {
      {"free memory less 128 MB", 1024 * kMB, 0, kNoLimit, nullptr, 896 * kMB, 0},
      {"memory and swap", 600 * kMB, 300 * kMB, kNoLimit, nullptr, 772 * kMB, 0},
      {"a sum beyond 32 bits saturates", 3072 * kMB, 3072 * kMB, kNoLimit, nullptr, 0xFFFFFFFFu - 128 * kMB, 0},
      {"little memory: nothing subtracted", 100 * kMB, 0, kNoLimit, nullptr, 100 * kMB, 0},
      {"the object directory's free space", 1024 * kMB, 0, 50 * kMB, nullptr, 50 * kMB, 0},
      {"a smaller setting", 1024 * kMB, 0, kNoLimit, "1000000", 1000000, 1000000},
      {"0 is the cap", 1024 * kMB, 0, kNoLimit, "0", 0x10000000, 0x10000000},
      {"above 0x7F900000 is the cap", 1024 * kMB, 0, kNoLimit, "2147483648", 0x10000000, 0x10000000},
      {"no number is the cap", 1024 * kMB, 0, kNoLimit, "abc", 0x10000000, 0x10000000},
      {"a larger setting has no effect", 200 * kMB, 0, kNoLimit, "1000000000", 72 * kMB, 1000000000},
  };
  for (const Row& r : rows) {
    MemoryStatus m{};
    m.avail_phys = r.avail;
    m.avail_swap = r.swap;
    // No row expects 7, so shmBudget has to write the result even when there is no setting, where
    // it is 0.
    uint32_t used = 7;
    EXPECT_EQ(r.budget, shmBudget(m, r.disk, r.env, &used)) << r.name;
    EXPECT_EQ(r.used, used) << r.name;
  }
}

TEST(CacheLoad, KernelMemoryStatus) {
  // Reads the real machine, so only relations that hold anywhere are checked. Total swap may be 0,
  // which is why it has no lower bound here.
  MemoryStatus m;
  ASSERT_TRUE(readMemoryStatus(&m));
  EXPECT_GT(m.total_phys, 0u);
  EXPECT_LE(m.avail_phys, m.total_phys);
  EXPECT_LE(m.avail_swap, m.total_swap);
  EXPECT_LE(m.load_pct, 100u);
}

}  // namespace
