// The search exports: the argument checks of VKTsearchIndex in their order,
// processed_index, the reserved-byte checks through the export, the trace,
// VKTsearchIndex_Release and the four result-file searches. No index
// exists here, so every call that passes the checks ends with retcode 20.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

// Calls the search exports with arguments that differ from a valid set in one or two fields and
// compares the retcode/errcode pair, processed_index and the output fields with fixed values. A
// Call or WrapperCall owns its own directory, its arguments and a status record that is filled
// with old values before the call, so a field the export leaves alone shows up. Several tests run
// tables whose rows hold a lambda; it edits or calls on an object made for that row, so rows do
// not affect one another. The trace tests capture standard error around a call and walk forward
// through the text to check the order of the entries.
std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// "R/E", or "R/*" for any errcode (a missing index: the opener's errcode).
std::string Expected(const ApiStatus& st, const std::string& want) {
  if (want.size() > 2 && want.compare(want.size() - 2, 2, "/*") == 0) {
    return std::to_string(st.retcode) + "/*";
  }
  return StatusText(st);
}

// One call of VKTsearchIndex with a type-2 condition that a test edits.
struct Call {
  TempDir dir;
  std::string idxname = "ix";
  std::string idxdir;
  SearchCond cond{};
  ResultSpec resp{};
  RankInfo rank{};
  // rank reaches the export only when this is set; otherwise the argument is NULL. A test that
  // edits rank must set this too, or its edit has no effect.
  bool with_rank = false;
  void* rsv1 = nullptr;
  void* rsv2 = nullptr;
  const char* outdir = nullptr;
  const char* name = nullptr;  // NULL: idxname
  const char* directory = nullptr;
  // NULL in name and directory already means "use the default", so passing a real NULL to the
  // export needs a flag of its own. The flag wins over the pointer.
  bool null_name = false, null_dir = false;
  ApiStatus st{};

  // These defaults pass every argument check, as the first row of CheckCases shows. A test that
  // changes one field therefore gets the answer for that field alone.
  Call() {
    idxdir = dir.path();
    cond.codepage = 8;
    cond.type = VKT_COND_QUERY;
    cond.query = "a * b";
    resp.res_type = VKT_RESULT_MEMORY;
    resp.res_dataform = VKT_DATAFORM_OCCURRENCES;
  }
  // The reference returned is to st, so the next Run on the same object overwrites what it shows.
  // Without a handle argument the export gets NULL and the caller keeps nothing open.
  ApiStatus& Run(SearchHandle** handle = nullptr) {
    std::memset(&st, 0x5A, sizeof st);  // an old record: cleared on entry
    VKTsearchIndex(handle, null_name ? nullptr : (name ? name : idxname.c_str()),
                   null_dir ? nullptr : (directory ? directory : idxdir.c_str()), outdir, cond,
                   with_rank ? &rank : nullptr, rsv1, rsv2, &resp, &st);
    return st;
  }
};

struct CheckCase {
  const char* what;
  std::function<void(Call&)> edit;
  const char* expect;  // retcode/errcode
  uint8_t processed;
};

const std::string kLong1000(1000, 'n');

// Rows with one fault pin the code of each check, and the rows with two faults pin which check
// answers first. For example, code page 0 together with type 9 must give 108/1603, the code page's
// answer, and not the 2/1605 of a bad type. The type-4 rows expect processed_index 0x40 and the
// others 0x80. A new check needs a row of each kind.
std::vector<CheckCase> CheckCases() {
  return {
      {"passes every check", [](Call&) {}, "20/*", 0x80},
      {"rsv_ptr1", [](Call& c) { c.rsv1 = &c; }, "115/1601", 0x80},
      {"rsv_ptr2", [](Call& c) { c.rsv2 = &c; }, "115/1601", 0x80},
      {"idxname NULL", [](Call& c) { c.null_name = true; }, "2/1602", 0x80},
      {"idxdir NULL", [](Call& c) { c.null_dir = true; }, "2/1602", 0x80},
      {"codepage 0", [](Call& c) { c.cond.codepage = 0; }, "108/1603", 0x80},
      {"codepage 37", [](Call& c) { c.cond.codepage = 37; }, "108/1603", 0x80},
      {"type 0", [](Call& c) { c.cond.type = 0; }, "2/1605", 0x80},
      {"type 7", [](Call& c) { c.cond.type = 7; }, "2/1605", 0x80},
      {"items with ranking", [](Call& c) { c.cond.type = 4; c.with_rank = true; }, "2/1604", 0x40},
      {"query with ranking", [](Call& c) { c.with_rank = true; }, "20/*", 0x80},
      {"bad howto_operate", [](Call& c) { c.with_rank = true; c.rank.howto_operate = 'X'; }, "2/1106", 0x80},
      {"negative rankcount", [](Call& c) { c.with_rank = true; c.rank.rankcount = -1; }, "2/1104", 0x80},
      {"no query", [](Call& c) { c.cond.query = nullptr; }, "25/1058", 0x80},
      {"paren first", [](Call& c) { c.cond.query = ") a"; }, "103/1129", 0x80},
      {"simple without query", [](Call& c) { c.cond.type = 1; }, "25/1069", 0x80},
      {"structure without words", [](Call& c) { c.cond.type = 3; }, "25/1087", 0x80},
      {"items without items", [](Call& c) { c.cond.type = 4; }, "25/1211", 0x40},
      {"mix without entries", [](Call& c) { c.cond.type = 5; }, "25/1087", 0x80},
      {"query items without query", [](Call& c) { c.cond.type = 6; c.cond.query = nullptr; }, "25/1716", 0x80},
      // The order: the reserved bytes come first, the code page last.
      {"reserved before rsv_ptr1", [](Call& c) { c.cond.reserved5[47] = 1; c.rsv1 = &c; }, "128/1700", 0x80},
      {"rsv_ptr1 before names", [](Call& c) { c.rsv1 = &c; c.null_name = true; }, "115/1601", 0x80},
      {"names before code page", [](Call& c) { c.null_dir = true; c.cond.codepage = 0; }, "2/1602", 0x80},
      {"code page before type", [](Call& c) { c.cond.codepage = 0; c.cond.type = 9; }, "108/1603", 0x80},
      {"items ranked before resp", [](Call& c) { c.cond.type = 4; c.with_rank = true; c.resp.reserved4[0] = 1; }, "2/1604", 0x40},
      {"resp reserved", [](Call& c) { c.resp.reserved2[3] = 1; }, "128/1703", 0x80},
  };
}

TEST(SearchIndexTest, ArgumentChecks) {
  for (const CheckCase& c : CheckCases()) {
    Call call;
    c.edit(call);
    // Both output fields start with values that a refused call must not leave behind: the checks
    // below want NULL and 0 in every row. The address is no real result handle, it only has to
    // differ from NULL.
    call.resp.result_handle = reinterpret_cast<ResultHandle*>(&call);
    call.resp.result_docnum = 77;
    ApiStatus& st = call.Run();
    EXPECT_EQ(Expected(st, c.expect), c.expect) << c.what;
    EXPECT_EQ(st.processed_index, c.processed) << c.what;
    // Run filled this byte with 0x5A, so a 0 here means that the export cleared the second file
    // name itself.
    EXPECT_EQ(st.errfname2[0], 0) << c.what;
    EXPECT_EQ(call.resp.result_docnum, 0) << c.what;
    EXPECT_EQ(call.resp.result_handle, nullptr) << c.what;
  }
}

TEST(SearchIndexTest, NameLengths) {
  struct Row {
    size_t name, dir, outdir;  // outdir 0: none
    bool refused;
  };
  // Counted with one slash between them, 1000 and 1046 characters make 2047; one more on either
  // side makes 2048 and is refused. The last two rows do the same for outdir, which passes at 2047
  // characters and is refused at 2048.
  const Row rows[] = {
      {1000, 1046, 0, false}, {1001, 1046, 0, true}, {1000, 1047, 0, true},
      {2, 10, 2047, false},   {2, 10, 2048, true},
  };
  for (const Row& r : rows) {
    Call call;
    std::string name(r.name, 'n'), dir(r.dir, 'd'), out(r.outdir, 'o');
    call.name = name.c_str();
    call.directory = dir.c_str();
    // A length of 0 leaves outdir NULL, so the first three rows test the name and the index
    // directory alone.
    if (r.outdir > 0) call.outdir = out.c_str();
    ApiStatus& st = call.Run();
    if (r.refused) {
      EXPECT_EQ(StatusText(st), "35/1232") << r.name << "+" << r.dir << " " << r.outdir;
    } else {
      // An accepted row still fails later because there is no index to open. Only the absence of
      // the length errcode can be checked here.
      EXPECT_NE(st.errcode, 1232) << r.name << "+" << r.dir << " " << r.outdir;
    }
    EXPECT_EQ(st.processed_index, 0x80);
  }
}

TEST(SearchIndexTest, NoResultSpec) {
  Call call;
  // Run would pass &resp, so this test calls the export itself and has to fill the old record by
  // hand.
  std::memset(&call.st, 0x5A, sizeof call.st);
  VKTsearchIndex(nullptr, "ix", call.idxdir.c_str(), nullptr, call.cond, nullptr, nullptr, nullptr,
                 nullptr, &call.st);
  EXPECT_EQ(StatusText(call.st), "2/1600");
  // The value is 0 here, not the 0x80 or 0x40 of the refusals in CheckCases. As the record held
  // 0x5A before, it also shows that the status was cleared for this early refusal.
  EXPECT_EQ(call.st.processed_index, 0);
  EXPECT_EQ(call.st.errfname1[0], 0);
  // No status record: nothing is done, nothing breaks.
  VKTsearchIndex(nullptr, "ix", call.idxdir.c_str(), nullptr, call.cond, nullptr, nullptr, nullptr,
                 &call.resp, nullptr);
}

// One byte of a reserved field of each record the export checks gives 128
// with the record's errcode; the non-reserved neighbour does not.
TEST(SearchIndexTest, ReservedBytesThroughTheExport) {
  // The condition and the rank info hold only the addresses of these records, which must stay
  // valid after the edit lambda has returned and until the export runs. Being static they are
  // shared by the rows, so each helper below clears its record before use.
  static ResultSpec scope;
  static SkippingCallback skip;
  static RankCallback rank_cb;
  struct Row {
    const char* what;
    std::function<void(Call&)> edit;
    const char* expect;
  };
  // A zeroed scope with a memory res_type gets through the checks, as the "scope counts" row
  // shows. The "scope" row can therefore fail only for the reserved byte it sets.
  auto with_scope = [](Call& c) {
    std::memset(&scope, 0, sizeof scope);
    scope.res_type = VKT_RESULT_MEMORY;
    c.cond.scope = &scope;
  };
  // skip_func stays NULL. The row for bytes 5-7 shows that a record without a function still gets
  // as far as the missing index.
  auto with_skip = [](Call& c) {
    std::memset(&skip, 0, sizeof skip);
    c.cond.skip_callback = &skip;
  };
  // with_rank is needed here as well, or the export would get no rank info and would not see the
  // callback record.
  auto with_rank_cb = [](Call& c) {
    std::memset(&rank_cb, 0, sizeof rank_cb);
    c.with_rank = true;
    c.rank.rank_callback = &rank_cb;
  };
  const Row rows[] = {
      {"cond bytes 18-27", [](Call& c) { c.cond.reserved1[9] = 1; }, "128/1700"},
      {"cond byte 33", [](Call& c) { c.cond.simple_option.Operator.reserved1 = 1; }, "128/1700"},
      {"cond bytes 40-67", [](Call& c) { c.cond.simple_option.Operator.reserved2[0] = 1; }, "128/1700"},
      {"cond byte 69", [](Call& c) { c.cond.simple_option.reserved1 = 1; }, "128/1700"},
      {"cond bytes 92-115", [](Call& c) { c.cond.simple_option.reserved2[23] = 1; }, "128/1700"},
      {"cond bytes 116-123", [](Call& c) { c.cond.reserved2[0] = 1; }, "128/1700"},
      {"cond bytes 128-135", [](Call& c) { c.cond.reserved3[7] = 1; }, "128/1700"},
      {"cond bytes 152-159", [](Call& c) { c.cond.reserved4[4] = 1; }, "128/1700"},
      {"cond bytes 188-235", [](Call& c) { c.cond.reserved5[20] = 1; }, "128/1700"},
      {"cond byte 32 (not reserved)", [](Call& c) { c.cond.simple_option.Operator.op = 'A'; }, "20/*"},
      {"cond byte 68 (not reserved)", [](Call& c) { c.cond.simple_option.casesens = 'C'; }, "20/*"},
      {"cond spare (not reserved)", [](Call& c) { c.cond.spare = -1; }, "20/*"},
      {"scope", [&](Call& c) { with_scope(c); scope.reserved3[1] = 1; }, "128/1703"},
      {"scope counts (not reserved)", [&](Call& c) { with_scope(c); scope.result_docnum = 1; }, "20/*"},
      {"skipping callback", [&](Call& c) { with_skip(c); skip.reserved[19] = 1; }, "128/1751"},
      {"skipping callback bytes 5-7 (unchecked)", [&](Call& c) { with_skip(c); skip.unchecked[2] = 9; }, "20/*"},
      {"rank callback", [&](Call& c) { with_rank_cb(c); rank_cb.reserved[0] = 1; }, "128/1752"},
      {"rank callback flags (not reserved)", [&](Call& c) { with_rank_cb(c); rank_cb.flags = 0x80; }, "20/*"},
      {"rank info", [](Call& c) { c.with_rank = true; c.rank.reserved1[1] = 1; }, "128/1702"},
      {"rank info howto (not reserved)", [](Call& c) { c.with_rank = true; c.rank.howto_operate = 'F'; }, "20/*"},
      {"resp bytes 2-14", [](Call& c) { c.resp.reserved1[12] = 1; }, "128/1703"},
      {"resp byte 15 (not reserved)", [](Call& c) { c.resp.result_flags = 0x80; }, "20/*"},
  };
  for (const Row& r : rows) {
    Call call;
    r.edit(call);
    EXPECT_EQ(Expected(call.Run(), r.expect), r.expect) << r.what;
    // The conditions here stay at type 2, so a refused row and one that reaches the missing index
    // report the same value.
    EXPECT_EQ(call.st.processed_index, 0x80) << r.what;
  }
}

// A caller that keeps a handle finds it in *search_handle_ptr whatever
// happened; on a first call the checks fail before anything is opened.
TEST(SearchIndexTest, KeptHandleSlot) {
  Call call;
  call.cond.reserved1[0] = 1;
  SearchHandle* handle = nullptr;
  EXPECT_EQ(StatusText(call.Run(&handle)), "128/1700");
  EXPECT_EQ(handle, nullptr);
  // A slot that holds NULL is accepted and gives 0/0, so a caller may release after a search
  // without looking at how it ended.
  VKTsearchIndex_Release(&handle, &call.st);
  EXPECT_EQ(StatusText(call.st), "0/0");
  EXPECT_EQ(handle, nullptr);
}

TEST(SearchIndexTest, ReleaseOfNothing) {
  ApiStatus st;
  std::memset(&st, 0x5A, sizeof st);
  // Here the slot pointer itself is NULL, not just its content. The status must still be written,
  // as the 0x5A fill would otherwise remain.
  VKTsearchIndex_Release(nullptr, &st);
  EXPECT_EQ(StatusText(st), "0/0");
  EXPECT_EQ(st.processed_index, 0);
}

// ---------------------------------------------------------------------------
// The trace.

// Runs fn in dir (with or without the marker) and returns standard error.
std::string Traced(const TempDir& dir, bool marker, const std::function<void()>& fn) {
  // The marker is a file in dir, and the call has to run with dir as its working directory for the
  // trace to come on. cd must live until the end of the function.
  vkttest::ScopedChdir cd(dir.path());
  if (marker) vkttest::WriteFile(dir.Path("VKTtrc"), "");
  // GoogleTest allows one capture of standard error at a time, so fn must not start its own or
  // call Traced.
  testing::internal::CaptureStderr();
  fn();
  std::string err = testing::internal::GetCapturedStderr();
  // A test calls Traced again on the same directory with marker false and expects no output, so
  // the file must not stay behind. It is removed before VKTinit runs, while dir is still the
  // working directory.
  if (marker) std::remove(dir.Path("VKTtrc").c_str());
  VKTinit(nullptr);
  return err;
}

// Returns where the match starts, not where it ends, so searching again for the same text from
// there finds the same place. A miss records a failure and returns hay.size(); the lookups chained
// after it then fail too, and none starts over from the front.
size_t Find(const std::string& hay, const std::string& needle, size_t from = 0) {
  size_t at = hay.find(needle, from);
  EXPECT_NE(at, std::string::npos) << needle;
  return at == std::string::npos ? hay.size() : at;
}

TEST(SearchTraceTest, SearchIndexEntries) {
  Call call;
  // The default query has only two operands. The third is there for the "* (3)" looked up after
  // the optimized query heading.
  call.cond.query = "a * b * c";
  std::string err = Traced(call.dir, true, [&] { call.Run(); });
  // Each lookup starts at the match before it, so the chain checks the order of the entries and
  // not just their presence. Other trace text may stand in between.
  size_t at = Find(err, "=== VKTsearchIndex start ===");
  at = Find(err, " idxname (", at);
  at = Find(err, " cond (", at);
  at = Find(err, " (char *)cond.query (", at);
  at = Find(err, " rinfp (", at);
  at = Find(err, " resp->res_type (", at);
  at = Find(err, " gsp (", at);
  at = Find(err, "=== << Optimized query >> ===", at);
  at = Find(err, " Operator (", at);
  at = Find(err, "* (3)", at);
  at = Find(err, "=== VKTsearchIndex end ===", at);
  at = Find(err, " *resp (", at);
  at = Find(err, " (gsp)->retcode (", at);
  at = Find(err, " (gsp)->retrieve_status (", at);
  at = Find(err, " (gsp)->processed_index (", at);
  at = Find(err, " (gsp)->system_errno (", at);
  // The search itself ends with retcode 20, yet its trace must close with the plain end entry.
  EXPECT_EQ(err.find("error end"), std::string::npos);

  EXPECT_EQ(Traced(call.dir, false, [&] { call.Run(); }), "");

  // Refused at the ResultSpec check: no end trace.
  err = Traced(call.dir, true, [&] {
    VKTsearchIndex(nullptr, "ix", "d", nullptr, call.cond, nullptr, nullptr, nullptr, nullptr, &call.st);
  });
  // The start entry has to be found first; with an empty trace the missing end entry below would
  // prove nothing.
  Find(err, "VKTsearchIndex start");
  EXPECT_EQ(err.find("VKTsearchIndex end"), std::string::npos);

  SearchHandle* h = nullptr;
  err = Traced(call.dir, true, [&] { VKTsearchIndex_Release(&h, &call.st); });
  at = Find(err, "=== VKTsearchIndex_Release start ===");
  at = Find(err, "=== VKTsearchIndex_Release end ===", at);
  // The status entries come after the end heading, in the same order as for the search.
  Find(err, " (gsp)->processed_index (", at);
}

// ---------------------------------------------------------------------------
// The result-file searches.

struct WrapperCall {
  TempDir dir;
  // -7 cannot be a count, so a test can tell a count that was left alone from one that was written
  // as 0.
  int docs = -7, occs = -7;
  ApiStatus st{};
  // Puts the record in the state of an earlier failed call. A wrapper that sets only its own two
  // codes would leave system_errno 5 or the file name "stale" behind, and ExpectOnly would catch
  // it.
  void Stale() {
    std::memset(&st, 0, sizeof st);
    st.retcode = 99;
    st.errcode = 4242;
    st.system_errno = 5;
    std::strcpy(st.errfname1, "stale");
  }
  // Calls Stale itself; tests that call another export directly must do so first. docs and occs
  // are not reset, so -7 is only there until a call writes them.
  void Query(const char* outfn, const char* outpath, char codepage = 8) {
    Stale();
    VKTsearchQuery("a", "ix", dir.path().c_str(), outfn, outpath, codepage, nullptr, 0, &docs, &occs, &st);
  }
};

// Compares the whole record with one that is zero except for the two codes, so a leftover in
// another field fails. processed_index is copied from st and thus not checked here; a test that
// cares compares it separately.
void ExpectOnly(const ApiStatus& st, int retcode, int errcode) {
  ApiStatus want{};
  want.retcode = retcode;
  want.errcode = errcode;
  want.processed_index = st.processed_index;
  EXPECT_EQ(std::memcmp(&st, &want, sizeof st), 0) << StatusText(st) << " errfname1 " << st.errfname1;
}

TEST(WrapperTest, OwnChecksReportOnlyTheirOwnFailure) {
  WrapperCall w;
  w.Query(nullptr, w.dir.path().c_str());
  ExpectOnly(w.st, 35, 1610);
  // A wrapper's own check leaves 0 here, while a search that goes on to its condition reports 0x80
  // or 0x40.
  EXPECT_EQ(w.st.processed_index, 0);
  EXPECT_EQ(w.docs, -7);  // returned at once
  w.Query("q.res", nullptr);
  ExpectOnly(w.st, 35, 1610);

  SimpleOption opt{};
  w.Stale();
  // A missing file name or path gives retcode 35 in all four wrappers, but each has its own
  // errcode: 1610 for the query, 1612 for the simple search, 1608 for items and 1614 for
  // VKTsearch.
  VKTsimpleSearch("a", opt, "ix", "d", nullptr, "o", 8, nullptr, &w.docs, &w.occs, &w.st);
  ExpectOnly(w.st, 35, 1612);
  w.Stale();
  // &w only serves as a pointer that is not NULL. It is answered with 115, the retcode
  // VKTsearchIndex gives for rsv_ptr1 and rsv_ptr2, and VKTsearch below does the same with errcode
  // 1086.
  VKTitemSearch(1, nullptr, "1", &w, "ix", "d", "q.res", "o", 8, 0, &w.docs, &w.st);
  ExpectOnly(w.st, 115, 1209);
  w.Stale();
  VKTitemSearch(1, nullptr, "1", nullptr, "ix", "d", "q.res", nullptr, 8, 0, &w.docs, &w.st);
  ExpectOnly(w.st, 35, 1608);
  w.Stale();
  VKTsearch(1, nullptr, "1", "ix", "d", "q.res", nullptr, "o", 8, nullptr, 0, &w, &w.docs, &w.occs, &w.st);
  ExpectOnly(w.st, 115, 1086);
  w.Stale();
  VKTsearch(1, nullptr, "1", "ix", "d", nullptr, nullptr, "o", 8, nullptr, 0, nullptr, &w.docs, &w.occs, &w.st);
  ExpectOnly(w.st, 35, 1614);
}

// The result file name outpath/outfn must fit in 2047 characters.
TEST(WrapperTest, ResultNameLength) {
  const std::string outfn = "q.res";
  for (size_t total : {2047u, 2048u}) {
    // "q.res" has 5 characters and the slash is one more, so outpath gets 2041 characters in the
    // first round and 2042 in the second. The joined name is then exactly at the limit or one over
    // it.
    const std::string outpath(total - outfn.size() - 1, 'p');
    struct Row {
      const char* name;
      std::function<void(WrapperCall&)> call;
      int err;
    };
    const Row rows[] = {
        {"VKTsearchQuery", [&](WrapperCall& w) { w.Query(outfn.c_str(), outpath.c_str()); }, 1611},
        {"VKTsimpleSearch",
         [&](WrapperCall& w) {
           w.Stale();
           VKTsimpleSearch("a", SimpleOption{}, "ix", w.dir.path().c_str(), outfn.c_str(), outpath.c_str(), 8,
                           nullptr, &w.docs, &w.occs, &w.st);
         },
         1613},
        {"VKTitemSearch",
         [&](WrapperCall& w) {
           w.Stale();
           VKTitemSearch(1, nullptr, "1", nullptr, "ix", w.dir.path().c_str(), outfn.c_str(), outpath.c_str(), 8,
                         0, &w.docs, &w.st);
         },
         1609},
        {"VKTsearch",
         [&](WrapperCall& w) {
           w.Stale();
           VKTsearch(1, nullptr, "1", "ix", w.dir.path().c_str(), outfn.c_str(), nullptr, outpath.c_str(), 8,
                     nullptr, 0, nullptr, &w.docs, &w.occs, &w.st);
         },
         1615},
    };
    for (const Row& r : rows) {
      // A new object for each row, so docs starts at -7 and the 0 expected below must come from
      // this call.
      WrapperCall w;
      r.call(w);
      if (total == 2048) {
        ExpectOnly(w.st, 35, r.err);
      } else {
        // At 2047 characters the call still fails, but for a later reason, so only the name
        // errcode is ruled out. Retcode 99 would mean that the stale record was never replaced.
        EXPECT_NE(w.st.errcode, r.err) << r.name;
        EXPECT_NE(w.st.retcode, 99) << r.name;
        EXPECT_EQ(w.docs, 0) << r.name;  // written whatever the outcome
      }
    }
  }
}

TEST(WrapperTest, FrequencyFileNameLength) {
  const std::string outpath(1000, 'p');
  // With this outpath 1074 characters are the longest frequency file name accepted. The result
  // file name is only 1000 + 1 + 5 = 1006 characters long, so the 1615 of the second round, which
  // both names share, can only come from frqfn.
  for (size_t frq : {1074u, 1075u}) {
    WrapperCall w;
    std::string frqfn(frq, 'f');
    w.Stale();
    VKTsearch(1, nullptr, "1", "ix", w.dir.path().c_str(), "q.res", frqfn.c_str(), outpath.c_str(), 8, nullptr,
              0, nullptr, &w.docs, &w.occs, &w.st);
    if (frq == 1075) {
      ExpectOnly(w.st, 35, 1615);
    } else {
      EXPECT_EQ(StatusText(w.st), "25/1087");  // past the name checks: no words given
    }
  }
}

TEST(WrapperTest, SearchRunsWithTheConditionOfItsType) {
  WrapperCall w;
  w.Query("q.res", w.dir.path().c_str());
  EXPECT_EQ(w.st.retcode, 20);
  // 0x80 here and 0x40 for the item search below are the values that conditions of type 2 and type
  // 4 give in CheckCases, so each wrapper is seen to search with its own kind of condition.
  EXPECT_EQ(w.st.processed_index, 0x80);
  EXPECT_EQ(w.docs, 0);
  EXPECT_EQ(w.occs, 0);
  w.Stale();
  VKTitemSearch(1, nullptr, "1", nullptr, "ix", w.dir.path().c_str(), "q.res", w.dir.path().c_str(), 8, 0,
                &w.docs, &w.st);
  EXPECT_EQ(StatusText(w.st), "25/1211");  // no items given
  EXPECT_EQ(w.st.processed_index, 0x40);
}

// The root directory joins to "/outfn"; the trace shows the name. (Code
// page 0 stops the search before anything is written.)
TEST(WrapperTest, RootOutpath) {
  WrapperCall w;
  std::string err = Traced(w.dir, true, [&] { w.Query("q.res", "/", 0); });
  EXPECT_EQ(StatusText(w.st), "108/1603");
  size_t at = Find(err, "=== VKTsearchQuery start ===");
  at = Find(err, " resp->res_fname (", at);
  at = Find(err, "/q.res", at);
  // The two counts and the status are traced after the end heading, so these lookups must follow
  // it.
  at = Find(err, "=== VKTsearchQuery end ===", at);
  at = Find(err, " *ansdocnum (", at);
  at = Find(err, " *ansoccnum (", at);
  Find(err, " (gsp)->processed_index (", at);
  // The own checks return without an end trace.
  err = Traced(w.dir, true, [&] { w.Query(nullptr, "/"); });
  EXPECT_EQ(err.find("VKTsearchQuery end"), std::string::npos);
}

}  // namespace
