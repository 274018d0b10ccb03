// The fixture of the tests of a procedure call's road: a hand-built cache
// in named segments, with a double of the engine's search exports (scripted results, and
// failures a real index cannot be made to give) and a double of the
// procedure host's embedded-SQL calls (the catalogue row of statement 2,
// the statement 1 that the call prepares and opens). Message texts come
// from a message file whose texts show their number, tokens and codes.
//
// Every test ends by checking that each result the engine gave was closed
// (when opened) and released exactly once. Each test runs in a current
// directory of its own (the fallback log "qvdiag.log" lands there), with
// TMP a directory of its own (the logs W/IDX.LOG).
//
// The header defines the runtime's calls: one test file of a program
// includes it.
#ifndef KQ5_TESTS_PROCEDURES_SEARCH_CALL_FIXTURE_H_
#define KQ5_TESTS_PROCEDURES_SEARCH_CALL_FIXTURE_H_

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kq5/dialect.h"
#include "platform/kq5/procedure.h"
#include "procedures/call_log.h"
#include "procedures/engine_calls.h"
#include "procedures/search_call.h"
#include "procedures/user_exit.h"
#include "tests/procedures/descriptor.h"
#include "tests/procedures/fixture_cache.h"
#include "tests/support/temp_dir.h"

namespace {

using proctest::Descriptor;
using proctest::FixtureCache;
using proctest::FixtureRow;

// ---- The engine double ----------------------------------------------------

// One scripted search: its documents in result order, each with `rows`
// rows, and their scores; the per-word counts; failures.
struct Script {
  Script() = default;
  Script(std::vector<int32_t> d, std::vector<float> s = {}, int r = 1, std::vector<int32_t> c = {0},
         int32_t rc = 0, int32_t get_rc = 0, int32_t release_rc = 0)
      : docs(std::move(d)), scores(std::move(s)), rows(r), counts(std::move(c)), retcode(rc),
        get_retcode(get_rc), release_retcode(release_rc) {}
  std::vector<int32_t> docs;
  std::vector<float> scores;
  int rows = 1;
  std::vector<int32_t> counts = {0};
  int32_t retcode = 0;
  int32_t get_retcode = 0;
  int32_t release_retcode = 0;
  uint8_t retrieve_status = 0;  // of a search that succeeds
};

struct FakeResult {
  std::vector<Occurrence> rows;
  int32_t get_retcode;
  int32_t release_retcode;
  bool open = false;
};

// What a search was asked.
struct SearchSeen {
  std::string dir, outdir;
  bool outdir_null;
  SearchCond cond;
  std::string query;
  std::vector<ItemCond> items;
  std::string item_order;
  bool ranked;
  RankInfo rank;
};

struct Engine {
  std::vector<Script> scripts;  // one per search, in order
  size_t next = 0;
  std::vector<SearchSeen> seen;
  int created = 0, released = 0, opened = 0, closed = 0;
} g_engine;

void Fail(ApiStatus* st, int32_t rc) {
  std::memset(st, 0, sizeof *st);
  st->retcode = rc;
}

void FakeSearch(SearchHandle**, const char*, const char* idxdir, const char* outdir, SearchCond cond,
                RankInfo* rinfp, void*, void*, ResultSpec* resp, ApiStatus* gsp) {
  std::memset(gsp, 0, sizeof *gsp);
  SearchSeen s{idxdir, outdir == nullptr ? "" : outdir, outdir == nullptr, cond,
               cond.query == nullptr ? "" : cond.query, {}, cond.item_order == nullptr ? "" : cond.item_order,
               rinfp != nullptr, rinfp == nullptr ? RankInfo{} : *rinfp};
  for (int32_t i = 0; i < cond.item_num; ++i) s.items.push_back(cond.item[i]);
  g_engine.seen.push_back(s);
  Script sc = g_engine.next < g_engine.scripts.size() ? g_engine.scripts[g_engine.next] : Script{};
  ++g_engine.next;
  if (sc.retcode != 0) return Fail(gsp, sc.retcode);
  gsp->retrieve_status = sc.retrieve_status;
  resp->result_docnum = static_cast<int32_t>(sc.docs.size());
  int32_t used = std::min<int32_t>(static_cast<int32_t>(sc.counts.size()), resp->count_array_size);
  for (int32_t i = 0; i < used; ++i) resp->count_array[i] = sc.counts[static_cast<size_t>(i)];
  resp->count_array_used = used;
  if (sc.docs.empty()) return;
  auto* r = new FakeResult{{}, sc.get_retcode, sc.release_retcode};
  for (size_t d = 0; d < sc.docs.size(); ++d) {
    if (rinfp != nullptr && static_cast<int32_t>(d) < rinfp->rankcount) {
      float score = d < sc.scores.size() ? sc.scores[d] : 0.0f;
      rinfp->rankdoc[d] = RankDoc{sc.docs[d], 0, score, static_cast<int32_t>(r->rows.size()), sc.rows};
    }
    for (int k = 0; k < sc.rows; ++k) r->rows.push_back(Occurrence{sc.docs[d], k + 1, 0, 100, 0, 0, 0});
  }
  resp->result_occnum = static_cast<int32_t>(r->rows.size());
  resp->result_handle = reinterpret_cast<ResultHandle*>(r);
  ++g_engine.created;
}

FakeResult* Of(ResultHandle* h) { return reinterpret_cast<FakeResult*>(h); }

void FakeOpen(ResultHandle* h, void*, ApiStatus* st) {
  std::memset(st, 0, sizeof *st);
  EXPECT_FALSE(Of(h)->open);
  Of(h)->open = true;
  ++g_engine.opened;
}

int FakeGet(ResultHandle* h, int offset, int n, Occurrence* occ, void*, void*, ApiStatus* st) {
  std::memset(st, 0, sizeof *st);
  FakeResult* r = Of(h);
  EXPECT_TRUE(r->open);
  if (r->get_retcode != 0) {
    Fail(st, r->get_retcode);
    return -1;
  }
  EXPECT_LE(offset + n, static_cast<int>(r->rows.size()));
  for (int i = 0; i < n; ++i) occ[i] = r->rows[static_cast<size_t>(offset + i)];
  return offset + n;
}

void FakeClose(ResultHandle* h, void*, ApiStatus* st) {
  std::memset(st, 0, sizeof *st);
  EXPECT_TRUE(Of(h)->open);
  Of(h)->open = false;
  ++g_engine.closed;
}

void FakeRelease(ResultHandle* h, ApiStatus* st) {
  std::memset(st, 0, sizeof *st);
  FakeResult* r = Of(h);
  int32_t rc = r->release_retcode;
  EXPECT_FALSE(r->open);
  delete r;
  ++g_engine.released;
  if (rc != 0) Fail(st, rc);
}

void FakeMessage(int, const ApiStatus* st, char* text) {
  std::snprintf(text, VKT_MESSAGE_BUFSIZE, "engine says %d", st->retcode);
}

const EngineCalls kFakeEngine = {FakeSearch, FakeOpen, FakeGet, FakeClose, FakeRelease, FakeMessage};

// ---- The runtime double ---------------------------------------------------

struct Runtime {
  std::map<std::string, std::string> directories;       // catalogue: ID -> DIRECTORY
  std::map<std::string, std::string> temp_directories;  // ID -> TEMPDIRECTORY
  int32_t statement = 0;                                // the catalogue statement opened
  std::string id_bound;
  int catalogue_prepares = 0;
  std::string prepared;  // statement 1's text
  bool prepared_kept = false;  // prepared to be kept (kq5EsqlPrepareKeptQuery)
  std::vector<std::string> bound;
  bool opened = false;
  bool fetched = false;
} g_runtime;

void Ok(kq5::sqlca* ca) { kq5::ClearSqlca(ca); }

}  // namespace

KQ5_PROCEDURE_API void kq5EsqlPrepare(int32_t statement, const char* text, kq5::sqlca* ca) {
  Ok(ca);
  EXPECT_TRUE(statement == 2 || statement == 3);
  EXPECT_STREQ(text, statement == 2 ? "SELECT DIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY"
                                    : "SELECT TEMPDIRECTORY FROM KQ5QV.FPCOLUMN WHERE ID = ? FOR READ ONLY");
  ++g_runtime.catalogue_prepares;
}

KQ5_PROCEDURE_API void kq5EsqlPrepareQuery(int32_t statement, const char* text, kq5::sqlca* ca) {
  Ok(ca);
  EXPECT_EQ(statement, 1);
  g_runtime.prepared = text;
  g_runtime.prepared_kept = false;
}

KQ5_PROCEDURE_API void kq5EsqlPrepareKeptQuery(int32_t statement, const char* text,
                                               kq5::sqlca* ca) {
  kq5EsqlPrepareQuery(statement, text, ca);
  g_runtime.prepared_kept = true;
}

KQ5_PROCEDURE_API void kq5EsqlOpen(int32_t statement, const kq5::sqlda* in, kq5::sqlca* ca) {
  Ok(ca);
  if (statement == 2 || statement == 3) {
    g_runtime.statement = statement;
    g_runtime.id_bound = std::string(in->sqlvar[0].sqldata, static_cast<size_t>(in->sqlvar[0].sqllen));
    g_runtime.fetched = false;
    return;
  }
  g_runtime.opened = true;
  for (int i = 0; i < in->sqld; ++i) {
    const kq5::sqlvar& v = in->sqlvar[i];
    if (v.sqltype == kq5::kSqlTypeVarchar) {
      uint16_t n;
      std::memcpy(&n, v.sqldata, 2);
      g_runtime.bound.emplace_back(v.sqldata + 2, n);
    } else if (v.sqltype == kq5::kSqlTypeInteger) {
      int32_t n;
      std::memcpy(&n, v.sqldata, 4);
      g_runtime.bound.push_back(std::to_string(n));
    } else {
      g_runtime.bound.emplace_back(v.sqldata);
    }
  }
}

KQ5_PROCEDURE_API void kq5EsqlFetch(int32_t, const kq5::sqlda* out, kq5::sqlca* ca) {
  const auto& column = g_runtime.statement == 3 ? g_runtime.temp_directories : g_runtime.directories;
  auto it = column.find(g_runtime.id_bound);
  if (it == column.end() || g_runtime.fetched) {
    Ok(ca);
    ca->sqlcode = 100;
    std::memcpy(ca->sqlstate, "02000", 5);
    return;
  }
  Ok(ca);
  g_runtime.fetched = true;
  std::snprintf(out->sqlvar[0].sqldata, static_cast<size_t>(out->sqlvar[0].sqllen) + 1, "%s", it->second.c_str());
}

KQ5_PROCEDURE_API void kq5EsqlClose(int32_t, kq5::sqlca* ca) { Ok(ca); }

KQ5_PROCEDURE_API int32_t kq5EsqlDialect(void) { return static_cast<int32_t>(kq5::Dialect::kSqlite); }

namespace {

constexpr const char* kIndexDir = "/ix";
constexpr const char* kMarker = "/ix/IDX.SHM";

const int kMessages[] = {7207, 7212, 7216, 7300, 7301, 7303, 7304, 7305, 7306, 7310, 7311, 7456};

// A cache of n rows: key "k<i>" and title "t<i>".
std::vector<FixtureRow> Rows(int n) {
  std::vector<FixtureRow> rows;
  for (int i = 0; i < n; ++i) rows.push_back(FixtureRow{{"k" + std::to_string(i), "t" + std::to_string(i)}, false, 0});
  return rows;
}

[[maybe_unused]] std::vector<int32_t> Range(int32_t from, int32_t to) {
  std::vector<int32_t> v;
  for (int32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

class SearchCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(msg_dir_.Path("msg").c_str(), 0700);
    std::string text;
    for (int n : kMessages) {
      char line[64];
      std::snprintf(line, sizeof line, "%8d<%d|%%s1|%%d1|%%d2>\n", n, n);
      text += line;
    }
    vkttest::WriteFile(msg_dir_.Path("msg/qtsfpapi.dat"), text);
    setenv("KQ5QVPATH", msg_dir_.path().c_str(), 1);
    setenv("KQ5QV_OBJDIR", obj_dir_.path().c_str(), 1);
    setenv("TMP", work_dir_.path().c_str(), 1);
    in_cwd_ = std::make_unique<vkttest::ScopedChdir>(cwd_dir_.path());
    g_engine = Engine();
    g_runtime = Runtime();
    setEngineCallsForTest(&kFakeEngine);
  }
  void TearDown() override {
    EXPECT_EQ(g_engine.created, g_engine.released) << "every result released once";
    EXPECT_EQ(g_engine.opened, g_engine.closed) << "every opened result closed";
    setEngineCallsForTest(nullptr);
    for (const char* v : {"KQ5QVPATH", "KQ5QV_OBJDIR", "TMP", "TEMP", "KQ5QV_INSTOWNERHOMEDIR"}) unsetenv(v);
    in_cwd_.reset();
  }

  // A ranking call (textSearch_r) with the usual arguments.
  Descriptor Ranking(const std::string& term, int32_t start = 0, int32_t max = 10, int32_t max_hit = 100) {
    Descriptor d(Family::kRanking);
    d.Text("searchTerm", term).Int("maxHitCount", max_hit).Int("maxIntermHitCount", 0);
    d.Int("startRowNum", start).Int("maxRowsToReturn", max).Text("indexname", "idx");
    d.Text("index_directory", kIndexDir).Null("tmp_directory").Text("sqlStatement", "");
    d.Int("rankOper", 2).Int("dataSource", 0);
    return d;
  }
  Descriptor Plain(const std::string& term, int32_t start = 0, int32_t max = 10) {
    Descriptor d(Family::kPlain);
    d.Text("searchTerm", term).Int("maxHitCount", 0).Int("maxIntermHitCount", 0);
    d.Int("startRowNum", start).Int("maxRowsToReturn", max).Text("indexname", "IDX");
    d.Text("index_directory", kIndexDir).Null("tmp_directory").Text("sqlStatement", "").Int("dataSource", 0);
    return d;
  }

  // A user-exit call (textSearch_u) with the usual arguments.
  Descriptor UserExit(const std::string& term, int32_t start = 0, int32_t max = 10) {
    Descriptor d(Family::kUserExit);
    d.Text("searchTerm", term).Int("maxHitCount", 100).Int("maxIntermHitCount", 0);
    d.Int("startRowNum", start).Int("maxRowsToReturn", max).Text("indexname", "IDX");
    d.Text("index_directory", kIndexDir).Null("tmp_directory").Text("sqlStatement", "");
    d.Int("rankOper", 2).Int("dataSource", 0).Text("userInfo", "info");
    return d;
  }

  void Call(Family family, Descriptor& d, bool traced = false) {
    kq5::ClearSqlca(&ca_);
    EXPECT_EQ(runSearchCall(family, traced, d.da(), &ca_), 2);
  }
  std::string Text() const { return std::string(ca_.sqlerrmc, static_cast<size_t>(ca_.sqlerrml)); }
  std::string State() const { return std::string(ca_.sqlstate, 5); }
  unsigned char After() const {
    return reinterpret_cast<const unsigned char*>(&ca_)[offsetof(kq5::sqlca, sqlerrmc) + ca_.sqlerrml];
  }

  // The log a call wrote: W/IDX.LOG, or the fallback in the current
  // directory ("" when missing).
  std::string Log(const std::string& name = "IDX.LOG") const {
    std::string path = name == kFallbackLogName ? cwd_dir_.Path(name) : work_dir_.Path(name);
    if (!vkttest::Exists(path)) return "";
    std::vector<unsigned char> bytes = vkttest::ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
  }
  // Installs `library` as the user exit, lib/libqtsfpuif.so under
  // KQ5QVPATH (a new file, never one rewritten in place), and returns its
  // path.
  std::string InstallExit(const char* library, mode_t mode = 0755) {
    std::string lib = msg_dir_.Path("lib");
    mkdir(lib.c_str(), 0755);
    std::string path = lib + "/" + kUserExitFile;
    unlink(path.c_str());
    vkttest::WriteFile(path, vkttest::ReadFile(library));
    chmod(path.c_str(), mode);
    return path;
  }
  void RemoveLogs() {
    unlink(work_dir_.Path("IDX.LOG").c_str());
    unlink(cwd_dir_.Path(kFallbackLogName).c_str());
  }

  vkttest::TempDir msg_dir_, obj_dir_, work_dir_, cwd_dir_;
  std::unique_ptr<vkttest::ScopedChdir> in_cwd_;
  kq5::sqlca ca_;
};

}  // namespace

#endif  // KQ5_TESTS_PROCEDURES_SEARCH_CALL_FIXTURE_H_
