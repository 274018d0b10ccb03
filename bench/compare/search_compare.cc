// search_compare: the search benchmark of the engine against SQLite FTS5 and
// Xapian, in one process over the same corpora.
//
//   search_compare [options] LANG:TSV:IXDIR:IXNAME ...
//     LANG   en or wn (queries of words: the English dictionary, WordNet's
//            glosses), ja or zh (queries of kana, kanji and hanzi
//            substrings: the Japanese manual pages, the Chinese fortunes);
//     TSV    the corpus, one "number<TAB>text" a line, as it was given to
//            `vktdrv build`;
//     IXDIR, IXNAME  the engine's index of that corpus (code page kind 34).
//   options:
//     --db FILE       the SQLite database the FTS5 tables are built in
//                     (default: search_compare.db in the current directory;
//                     rebuilt on every run)
//     --budget-ms MS  time spent repeating each query per system (200)
//     --min-reps N    at least this many timed repetitions (5)
//     --max-reps N    at most this many (2000)
//     --cpu           time each run by the thread's CPU time instead of the
//                     wall clock (for a machine that other work shares)
//     --floor N QUERY only the engine: QUERY N times with a kept handle
//                     on the first corpus's index (nothing else is built);
//                     prints the mean wall and CPU microseconds of a call
//                     (the per-query cost floor, and a loop to profile)
//     --strace PATH   count the system calls of a kept-handle search: each
//                     query runs twice more in a child process under
//                     `PATH -c` (--floor with 1 and with 201 calls), and the
//                     difference of the two totals over 200 is the figure
//                     (all calls, and the pread64 calls alone)
//     --dump FILE     write every entry (doc pos len weight) of the engine's
//                     result of each query, with and without a kept handle,
//                     to FILE (to compare two builds' answers)
//
// For each corpus the FTS5 table that can answer its queries is built from
// the same texts (en, wn: tokenizer unicode61; ja, zh: tokenizer trigram),
// and a Xapian database (in memory) with a plain term generator: no
// stemmer, positions kept; for ja and zh with the term generator's CJK
// n-gram option (each CJK character a term, and each pair of adjacent
// ones), the queries parsed with the query parser's same option. Then the
// query set is chosen from the corpus by document frequency, and a few
// named queries are added (en: the phrase "of the" and webster; wn: the
// prefixes con* and compa*; ja: the one-character の and an AND of two
// substrings; zh: the one-character 不):
//   en  single common and single rare words; AND, OR and NOT of two words;
//       an OR and a NOT nested in an AND; two-word phrases; prefixes that expand to a few hundred words at
//       most (the engine caps a masked word at 1,000 dictionary words);
//   ja  2-, 3- and 4-character substrings of kana and kanji, common to rare.
// Each query is written in both syntaxes and run warm, repeatedly, by
//   engine        VKTsearchIndex without a kept handle (as the stored
//                 procedures call it: a memory result of one entry per
//                 document), every hit read through the result exports;
//   engine kept   the same with a search handle kept across calls;
//   FTS5          one connection opened once; each run prepares the
//                 statement and steps through every rowid;
//   FTS5 count    the same MATCH as SELECT count(*) (one row);
//   Xapian        an Enquire with boolean weights in document order,
//                 every matching document id read from the match set.
// The CJK oracle counts the documents whose NFKC-normalised text contains
// the substring. Output: a Markdown report with one row per query (median
// milliseconds and documents of each system), the differences of the
// engine's documents from the oracle's (or from FTS5's for words) with
// examples, and the p50 / p95 of each system with the engine/FTS5 ratios,
// per named group of queries (common word, rare word, AND, OR, NOT,
// phrase, prefix, nested; 2-, 3- and 4-character CJK) and over all words
// and all CJK queries. Beside the times stand what one kept-handle search
// costs the process: its allocations (malloc, calloc and realloc calls,
// counted by this program's own wrappers of them) and, with --strace, its
// system calls. Figures are printed, never asserted; the exit status is 0 unless the
// benchmark itself could not run.
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <xapian.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "vkt4base.h"

// The allocation counter: this program's malloc, calloc and realloc count
// their calls and hand them to the C library's allocator. Being defined in
// the executable, they also serve the engine's shared library.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
}
namespace {
long g_allocs = 0;  // one thread searches; no atomics needed
}
extern "C" void* malloc(size_t n) {
  ++g_allocs;
  return __libc_malloc(n);
}
extern "C" void* calloc(size_t n, size_t m) {
  ++g_allocs;
  return __libc_calloc(n, m);
}
extern "C" void* realloc(void* p, size_t n) {
  ++g_allocs;
  return __libc_realloc(p, n);
}

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::string db = "search_compare.db";
  double budget_ms = 200;
  int min_reps = 5;
  int max_reps = 2000;
  bool cpu = false;  // time each run by the thread's CPU clock, not the wall clock
  long floor_reps = 0;
  std::string floor_query;
  std::string strace;  // the strace program, when system calls are counted
  std::string self;    // this program, for the strace children
  std::string dump;    // where every engine result entry is written, or empty
};

struct Corpus {
  std::string lang, tsv, ixdir, ixname;
  std::string arg;  // as given on the command line
  std::vector<int> docno;
  std::vector<std::string> text;        // as indexed
  std::vector<std::string> normalised;  // NFKC (CJK corpora only)
  Xapian::WritableDatabase xapian{std::string(), Xapian::DB_BACKEND_INMEMORY};
  bool cjk() const { return lang == "ja" || lang == "zh"; }
};

// One query in both syntaxes. fts empty: FTS5 cannot answer it (why: in
// fts_why). like: the FTS5 form is a LIKE pattern, not a MATCH expression.
struct Query {
  std::string cls;
  std::string engine;
  std::string fts;
  std::string fts_why;
  bool like = false;
  bool cjk = false;
  std::string xapian = "";  // the query for Xapian's query parser; empty: none
  // The substrings a CJK document must all contain (the oracle's test);
  // empty: the engine query itself.
  std::vector<std::string> all_of = {};
};

// What one system gave for one query: the median of the timed runs, the
// documents of the first run, and the status when it failed.
struct Outcome {
  bool answered = false;
  std::string status;  // failure or flag text
  double median_ms = 0;
  int reps = 0;
  std::vector<int> docs;
  double allocs = -1;    // per search (engine), -1 unknown
  double syscalls = -1;  // per search (engine, kept handle), -1 unknown
  double failed_calls = -1;
  double preads = -1;    // pread64 calls of them
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "search_compare: %s\n", what.c_str());
  std::exit(1);
}

// ---- corpus ------------------------------------------------------------------

void LoadTsv(Corpus* c) {
  FILE* f = std::fopen(c->tsv.c_str(), "rb");
  if (f == nullptr) Die("cannot open " + c->tsv);
  std::string line;
  char buf[1 << 16];
  auto flush = [&] {
    if (line.empty()) return;
    size_t tab = line.find('\t');
    if (tab == std::string::npos) Die("no tab in a line of " + c->tsv);
    int no = std::atoi(line.substr(0, tab).c_str());
    std::string t = line.substr(tab + 1);
    if (!c->docno.empty() && c->docno.back() == no) {
      c->text.back() += t;  // a repeated number continues its document
    } else {
      c->docno.push_back(no);
      c->text.push_back(std::move(t));
    }
    line.clear();
  };
  while (std::fgets(buf, sizeof buf, f) != nullptr) {
    size_t n = std::strlen(buf);
    bool end = n > 0 && buf[n - 1] == '\n';
    line.append(buf, end ? n - 1 : n);
    if (end) flush();
  }
  flush();
  std::fclose(f);
}

void Normalise(Corpus* c) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(err);
  if (U_FAILURE(err)) Die("no NFKC normaliser");
  c->normalised.reserve(c->text.size());
  for (const std::string& t : c->text) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(t);
    icu::UnicodeString n = nfkc->normalize(u, err);
    if (U_FAILURE(err)) Die("NFKC failed");
    std::string out;
    n.toUTF8String(out);
    c->normalised.push_back(std::move(out));
  }
}

// Decodes the UTF-8 code point at s[i]; advances i. Invalid bytes give
// U+FFFD.
uint32_t NextCodePoint(const std::string& s, size_t* i) {
  unsigned char b = static_cast<unsigned char>(s[*i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || *i + len > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  uint32_t cp = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[*i + k]) & 0x3F);
  *i += len;
  return cp;
}

bool IsKanaOrKanji(uint32_t cp) {
  return (cp >= 0x3041 && cp <= 0x309F) ||  // hiragana
         (cp >= 0x30A0 && cp <= 0x30FF) ||  // katakana
         (cp >= 0x3400 && cp <= 0x4DBF) ||  // CJK extension A
         (cp >= 0x4E00 && cp <= 0x9FFF);    // CJK unified ideographs
}

// ---- SQLite ------------------------------------------------------------------

void Exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string e = err != nullptr ? err : "?";
    sqlite3_free(err);
    Die("sqlite: " + e + " in: " + sql);
  }
}

std::string TableOf(const Corpus& c) { return c.lang + (c.cjk() ? "_trigram" : "_unicode61"); }

double BuildFts(sqlite3* db, const Corpus& c) {
  const std::string table = TableOf(c);
  const char* tok = c.cjk() ? "trigram" : "unicode61";
  Clock::time_point t0 = Clock::now();
  Exec(db, "DROP TABLE IF EXISTS " + table);
  Exec(db, "CREATE VIRTUAL TABLE " + table + " USING fts5(body, tokenize='" + tok + "')");
  Exec(db, "BEGIN");
  sqlite3_stmt* ins = nullptr;
  if (sqlite3_prepare_v2(db, ("INSERT INTO " + table + "(rowid, body) VALUES (?, ?)").c_str(), -1,
                         &ins, nullptr) != SQLITE_OK) {
    Die(std::string("sqlite: ") + sqlite3_errmsg(db));
  }
  for (size_t i = 0; i < c.text.size(); ++i) {
    sqlite3_bind_int(ins, 1, c.docno[i]);
    sqlite3_bind_text(ins, 2, c.text[i].data(), static_cast<int>(c.text[i].size()), SQLITE_STATIC);
    if (sqlite3_step(ins) != SQLITE_DONE) Die(std::string("sqlite insert: ") + sqlite3_errmsg(db));
    sqlite3_reset(ins);
  }
  sqlite3_finalize(ins);
  Exec(db, "COMMIT");
  Exec(db, "INSERT INTO " + table + "(" + table + ") VALUES ('optimize')");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- Xapian ------------------------------------------------------------------

// Document i gets the document id docno[i] + 1 (ids start at 1), so that
// the engine's, FTS5's and Xapian's documents compare as numbers.
double BuildXapian(Corpus* c) {
  Clock::time_point t0 = Clock::now();
  Xapian::TermGenerator tg;
  if (c->cjk()) tg.set_flags(Xapian::TermGenerator::FLAG_CJK_NGRAM);
  for (size_t i = 0; i < c->text.size(); ++i) {
    Xapian::Document d;
    tg.set_document(d);
    tg.index_text(c->text[i]);
    c->xapian.replace_document(static_cast<Xapian::docid>(c->docno[i] + 1), d);
  }
  c->xapian.commit();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// ---- query selection -----------------------------------------------------------

struct Term {
  std::string term;
  int df;
};

bool ByDf(const Term& a, const Term& b) { return a.df != b.df ? a.df > b.df : a.term < b.term; }

bool Letters(const std::string& s, size_t min_len) {
  if (s.size() < min_len) return false;
  for (char ch : s) {
    if (ch < 'a' || ch > 'z') return false;
  }
  return true;
}

// The middle entry (alphabetically) of the terms with document frequency
// df and at least min_len characters; empty when there is none.
std::string MiddleWithDf(const std::vector<Term>& by_term, int df, size_t min_len) {
  std::vector<const Term*> hit;
  for (const Term& t : by_term) {
    if (t.df == df && t.term.size() >= min_len) hit.push_back(&t);
  }
  return hit.empty() ? std::string() : hit[hit.size() / 2]->term;
}

std::vector<Query> WordQueries(sqlite3* db, const Corpus& c) {
  const std::string table = TableOf(c);
  Exec(db, "DROP TABLE IF EXISTS temp.vocab");
  Exec(db, "CREATE VIRTUAL TABLE temp.vocab USING fts5vocab(main, " + table + ", 'row')");
  std::vector<Term> all;  // every term of the FTS5 vocabulary, by term
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT term, doc FROM temp.vocab ORDER BY term", -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    all.push_back({reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), sqlite3_column_int(st, 1)});
  }
  sqlite3_finalize(st);
  std::vector<Term> by_term;
  for (const Term& t : all) {
    if (Letters(t.term, 2)) by_term.push_back(t);
  }
  std::vector<Term> by_df = by_term;
  std::sort(by_df.begin(), by_df.end(), ByDf);
  std::vector<Term> singles;  // three letters or more, by df
  for (const Term& t : by_df) {
    if (t.term.size() >= 3) singles.push_back(t);
  }
  std::vector<Query> q;
  auto word = [&](const std::string& cls, const std::string& w) {
    if (!w.empty()) q.push_back({cls, w, w, "", false, false});
  };
  for (size_t rank : {0, 4, 24}) {
    if (rank < singles.size()) word("common word", singles[rank].term);
  }
  for (int df : {1, 2, 5}) word("rare word (df " + std::to_string(df) + ")", MiddleWithDf(by_term, df, 5));
  for (auto pair : {std::make_pair(10, 30), std::make_pair(300, 600)}) {
    if (static_cast<size_t>(pair.second) >= singles.size()) continue;
    const std::string& a = singles[pair.first].term;
    const std::string& b = singles[pair.second].term;
    q.push_back({"AND", a + " * " + b, a + " AND " + b, "", false, false});
    q.push_back({"OR", a + " + " + b, a + " OR " + b, "", false, false});
    q.push_back({"NOT", a + " - " + b, a + " NOT " + b, "", false, false});
  }
  // Nested: an OR inside an AND, a NOT inside an AND.
  if (singles.size() > 300) {
    const std::string& a = singles[10].term;
    const std::string& b = singles[30].term;
    const std::string& c3 = singles[300].term;
    q.push_back({"nested", "(" + a + " + " + b + ") * " + c3, "(" + a + " OR " + b + ") AND " + c3,
                 "", false, false});
    q.push_back({"nested", c3 + " * (" + a + " - " + b + ")", c3 + " AND (" + a + " NOT " + b + ")",
                 "", false, false});
  }
  // Phrases: pairs of frequent words that stand next to each other with
  // one blank between them, by the documents they occur in.
  std::unordered_map<std::string, int> top;
  for (size_t i = 0; i < by_df.size() && i < 2000; ++i) top.emplace(by_df[i].term, static_cast<int>(i));
  std::map<std::pair<int, int>, int> pair_df;
  for (const std::string& text : c.text) {
    std::set<std::pair<int, int>> seen;
    int prev = -1;
    size_t i = 0;
    while (i < text.size()) {
      size_t j = i;
      std::string w;
      while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) {
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(text[j])));
        ++j;
      }
      if (j == i) {
        prev = -1;
        ++i;
        continue;
      }
      auto it = top.find(w);
      int cur = it == top.end() ? -1 : it->second;
      if (prev >= 0 && cur >= 0) seen.emplace(prev, cur);
      // Only one blank may stand between the two words of a phrase.
      prev = j < text.size() && text[j] == ' ' && j + 1 < text.size() &&
                     std::isalnum(static_cast<unsigned char>(text[j + 1]))
                 ? cur
                 : -1;
      i = j + (prev >= 0 ? 1 : 0);
    }
    for (const auto& p : seen) ++pair_df[p];
  }
  std::vector<Term> phrases;
  for (const auto& e : pair_df) {
    phrases.push_back({by_df[e.first.first].term + " " + by_df[e.first.second].term, e.second});
  }
  std::sort(phrases.begin(), phrases.end(), ByDf);
  for (size_t rank : {0, 300}) {
    if (rank < phrases.size()) {
      const std::string p = "\"" + phrases[rank].term + "\"";
      q.push_back({"phrase", p, p, "", false, false});
    }
  }
  // Prefixes of four letters: the one found in most documents among those
  // that expand to 100-300 vocabulary terms, and among those of 10-30.
  struct Prefix {
    int terms = 0;
    long docs = 0;
  };
  std::map<std::string, Prefix> prefixes;
  for (const Term& t : all) {
    if (t.term.size() < 4) continue;
    std::string p = t.term.substr(0, 4);
    if (!Letters(p, 4)) continue;
    Prefix& e = prefixes[p];
    ++e.terms;
    e.docs += t.df;
  }
  for (auto range : {std::make_pair(100, 300), std::make_pair(10, 30)}) {
    const std::string* best = nullptr;
    long best_docs = -1;
    for (const auto& e : prefixes) {
      if (e.second.terms >= range.first && e.second.terms <= range.second && e.second.docs > best_docs) {
        best = &e.first;
        best_docs = e.second.docs;
      }
    }
    if (best != nullptr) {
      q.push_back({"prefix (" + std::to_string(prefixes[*best].terms) + " terms)", *best + "*",
                   *best + "*", "", false, false});
    }
  }
  // Named queries: the phrase "of the" and webster in the dictionary;
  // the prefixes con* and compa* in WordNet's glosses.
  auto named = [&](const std::string& cls, const std::string& engine, const std::string& fts) {
    for (const Query& e : q) {
      if (e.engine == engine) return;
    }
    q.push_back({cls, engine, fts, "", false, false});
  };
  if (c.lang == "en") {
    named("phrase", "\"of the\"", "\"of the\"");
    named("common word", "webster", "webster");
  } else {
    named("prefix (con)", "con*", "con*");
    named("prefix (compa)", "compa*", "compa*");
  }
  for (Query& e : q) e.xapian = e.fts;
  return q;
}

std::vector<Query> CjkQueries(const Corpus& c) {
  std::vector<Query> q;
  for (size_t n : {2, 3, 4}) {
    std::unordered_map<std::string, int> df;
    for (const std::string& text : c.normalised) {
      std::set<std::string> seen;
      std::vector<size_t> starts;  // byte offsets of the current run's code points
      size_t i = 0;
      while (i <= text.size()) {
        size_t at = i;
        uint32_t cp = i < text.size() ? NextCodePoint(text, &i) : 0;
        if (at < text.size() && IsKanaOrKanji(cp)) {
          starts.push_back(at);
          if (starts.size() >= n) {
            size_t from = starts[starts.size() - n];
            seen.insert(text.substr(from, i - from));
          }
        } else {
          starts.clear();
          if (at >= text.size()) break;
        }
      }
      for (const std::string& s : seen) ++df[s];
    }
    std::vector<Term> terms;
    terms.reserve(df.size());
    for (const auto& e : df) terms.push_back({e.first, e.second});
    std::sort(terms.begin(), terms.end(), ByDf);
    std::vector<std::string> picked;
    for (size_t rank : {0, 10, 100, 1000}) {
      if (rank < terms.size()) picked.push_back(terms[rank].term);
    }
    std::vector<Term> by_term = terms;
    std::sort(by_term.begin(), by_term.end(), [](const Term& a, const Term& b) { return a.term < b.term; });
    std::string rare = MiddleWithDf(by_term, 2, 0);
    if (!rare.empty()) picked.push_back(rare);
    for (const std::string& s : picked) {
      Query one{std::to_string(n) + " characters", s, "", "", false, true};
      if (n >= 3) {
        one.fts = "\"" + s + "\"";
      } else {
        one.fts = "%" + s + "%";  // two characters: no trigram; LIKE scans
        one.like = true;
      }
      q.push_back(one);
    }
  }
  // Named queries: the most frequent one-character ones (の, 不) and an
  // AND of two substrings.
  auto named = [&](const std::string& cls, const std::string& s) {
    Query one{cls, s, "%" + s + "%", "", true, true};
    q.push_back(one);
  };
  if (c.lang == "ja") {
    named("1 character", "の");
    Query both{"AND", "れてい * ない場合", "\"れてい\" AND \"ない場合\"", "", false, true};
    both.xapian = "れてい AND ない場合";
    both.all_of = {"れてい", "ない場合"};
    q.push_back(both);
  } else {
    named("1 character", "不");
  }
  for (Query& e : q) {
    if (e.xapian.empty()) e.xapian = e.engine;
  }
  return q;
}

// ---- measuring ---------------------------------------------------------------

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double ThreadCpuMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + ts.tv_nsec / 1e6;
}

// Repeats run() after one untimed warm-up call until the budget is spent.
template <typename Run>
void Repeat(const Options& o, Outcome* out, Run run) {
  std::vector<double> ms;
  Clock::time_point start = Clock::now();
  while (static_cast<int>(ms.size()) < o.max_reps &&
         (static_cast<int>(ms.size()) < o.min_reps || Ms(Clock::now() - start) < o.budget_ms)) {
    Clock::time_point t0 = Clock::now();
    double c0 = o.cpu ? ThreadCpuMs() : 0;
    if (!run()) return;
    ms.push_back(o.cpu ? ThreadCpuMs() - c0 : Ms(Clock::now() - t0));
  }
  std::sort(ms.begin(), ms.end());
  out->median_ms = ms.size() % 2 ? ms[ms.size() / 2] : (ms[ms.size() / 2 - 1] + ms[ms.size() / 2]) / 2;
  out->reps = static_cast<int>(ms.size());
}

std::string StatusText(const ApiStatus& st) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "status %d/%d", st.retcode, st.errcode);
  return buf;
}

// One engine search: the query into a memory result of one entry per
// document, every entry read through the result exports. false on failure
// (out->status says what the engine answered).
bool EngineSearch(const Corpus& c, const std::string& query, SearchHandle** kept, Outcome* out,
                  std::vector<int>* docs, std::vector<Occurrence>* entries = nullptr) {
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.codepage = 34;
  cond.type = VKT_COND_QUERY;
  cond.query = query.c_str();
  ResultSpec res;
  std::memset(&res, 0, sizeof res);
  res.res_type = VKT_RESULT_MEMORY;
  res.res_dataform = VKT_DATAFORM_DOCUMENTS;
  res.res_handle_memory = 0x40000000;
  ApiStatus st;
  VKTsearchIndex(kept, c.ixname.c_str(), c.ixdir.c_str(), nullptr, cond, nullptr, nullptr, nullptr,
                 &res, &st);
  if (st.retcode != 0) {
    out->status = StatusText(st);
    if (res.result_handle != nullptr) VKTsearchIndex_ReleaseResult(res.result_handle, &st);
    return false;
  }
  if (st.retrieve_status != 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "rs=0x%02x", st.retrieve_status);
    out->status = buf;
  }
  int found = 0;
  if (res.result_handle != nullptr) {
    VKTsearchIndex_OpenResult(res.result_handle, nullptr, &st);
    Occurrence occ[512];
    int base = 0;
    while (st.retcode == 0) {
      int cur = VKTsearchIndex_GetResult(res.result_handle, -1, 512, occ, nullptr, nullptr, &st);
      if (st.retcode != 0 && st.retcode != VKT_RC_END_OF_RESULT) break;
      for (int i = 0; i < cur - base && i < 512; ++i) {
        if (docs != nullptr) docs->push_back(occ[i].doc);
        if (entries != nullptr) entries->push_back(occ[i]);
        ++found;
      }
      base = cur;
    }
    ApiStatus rst;
    VKTsearchIndex_CloseResult(res.result_handle, nullptr, &rst);
    VKTsearchIndex_ReleaseResult(res.result_handle, &rst);
    if (st.retcode != VKT_RC_END_OF_RESULT) {
      out->status = "reading: " + StatusText(st);
      return false;
    }
  }
  if (found != res.result_docnum) {
    out->status = "read " + std::to_string(found) + " of " + std::to_string(res.result_docnum);
    return false;
  }
  return true;
}

// Every entry of the engine's answer to q, one line each, after a line
// naming the query (--dump). The kept handle answers twice: its second
// answer comes from what the first one kept.
void DumpEntries(FILE* f, const Corpus& c, const Query& q, bool keep) {
  SearchHandle* kept = nullptr;
  for (int round = 0; round < (keep ? 2 : 1); ++round) {
    Outcome out;
    std::vector<Occurrence> entries;
    bool ok = EngineSearch(c, q.engine, keep ? &kept : nullptr, &out, nullptr, &entries);
    std::fprintf(f, "## %s %s %s round %d: %s %zu\n", c.lang.c_str(), q.engine.c_str(),
                 keep ? "kept" : "free", round, ok ? "ok" : out.status.c_str(), entries.size());
    for (const Occurrence& e : entries) {
      std::fprintf(f, "%d %d %u %u %u %u %u\n", e.doc, e.pos, e.len, e.weight, e.word_rule, e.term,
                   e.extra);
    }
  }
  if (kept != nullptr) {
    ApiStatus st;
    VKTsearchIndex_Release(&kept, &st);
  }
}

Outcome MeasureEngine(const Options& o, const Corpus& c, const Query& q, bool keep) {
  Outcome out;
  SearchHandle* kept = nullptr;
  SearchHandle** hp = keep ? &kept : nullptr;
  if (EngineSearch(c, q.engine, hp, &out, &out.docs)) {
    out.answered = true;
    Repeat(o, &out, [&] { return EngineSearch(c, q.engine, hp, &out, nullptr); });
    const long before = g_allocs;
    const int calls = 20;
    for (int i = 0; i < calls; ++i) EngineSearch(c, q.engine, hp, &out, nullptr);
    out.allocs = static_cast<double>(g_allocs - before) / calls;
  }
  if (kept != nullptr) {
    ApiStatus st;
    VKTsearchIndex_Release(&kept, &st);
  }
  std::sort(out.docs.begin(), out.docs.end());
  return out;
}

// The system calls of one kept-handle search of q: this program under
// strace -c, once with 1 call of --floor and once with 201; the difference
// of the totals (and of the failed calls) over 200.
void CountSyscalls(const Options& o, const Corpus& c, const Query& q, Outcome* out) {
  if (o.strace.empty() || !out->answered) return;
  long calls[2] = {0, 0}, errors[2] = {0, 0}, preads[2] = {0, 0};
  const long reps[2] = {1, 201};
  for (int k = 0; k < 2; ++k) {
    char tmpl[] = "/tmp/vkt-strace.XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return;
    close(fd);
    std::string cmd = "'" + o.strace + "' -qq -c -o " + tmpl + " '" + o.self + "' --floor " +
                      std::to_string(reps[k]) + " '" + q.engine + "' '" + c.arg + "' >/dev/null 2>&1";
    const int rc = std::system(cmd.c_str());
    FILE* f = std::fopen(tmpl, "r");
    char line[512];
    while (rc == 0 && f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
      // "100.00  seconds  usecs/call  calls  [errors]  total"
      std::vector<std::string> t;
      for (char* tok = std::strtok(line, " \t\n"); tok != nullptr; tok = std::strtok(nullptr, " \t\n")) {
        t.push_back(tok);
      }
      if (t.size() >= 5 && t.back() == "total") {
        calls[k] = std::atol(t[3].c_str());
        errors[k] = t.size() >= 6 ? std::atol(t[4].c_str()) : 0;
      }
      if (t.size() >= 5 && t.back() == "pread64") preads[k] = std::atol(t[3].c_str());
    }
    if (f != nullptr) std::fclose(f);
    std::remove(tmpl);
    if (rc != 0 || calls[k] == 0) return;
  }
  out->syscalls = static_cast<double>(calls[1] - calls[0]) / (reps[1] - reps[0]);
  out->failed_calls = static_cast<double>(errors[1] - errors[0]) / (reps[1] - reps[0]);
  out->preads = static_cast<double>(preads[1] - preads[0]) / (reps[1] - reps[0]);
}

bool FtsSearch(sqlite3* db, const std::string& sql, const Query& q, std::vector<int>* docs,
               std::string* error) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    *error = sqlite3_errmsg(db);
    return false;
  }
  sqlite3_bind_text(st, 1, q.fts.data(), static_cast<int>(q.fts.size()), SQLITE_STATIC);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    int id = sqlite3_column_int(st, 0);
    if (docs != nullptr) docs->push_back(id);
  }
  if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return rc == SQLITE_DONE;
}

// FTS5's answer to q (MATCH, or LIKE): every rowid, or with count the
// count(*) alone (one row; out.docs then holds that many zeros).
Outcome MeasureFts(const Options& o, sqlite3* db, const Corpus& c, const Query& q, bool count) {
  Outcome out;
  if (q.fts.empty()) {
    out.status = q.fts_why;
    return out;
  }
  const std::string table = TableOf(c);
  const std::string what = count ? "count(*)" : "rowid";
  // A LIKE of fewer than three characters cannot use the trigrams, and this
  // release's FTS5 answers it with no rows: the unary + keeps the column
  // from the virtual table's planner, so SQLite scans and tests each text.
  const std::string sql = q.like ? "SELECT " + what + " FROM " + table + " WHERE +body LIKE ?"
                                 : "SELECT " + what + " FROM " + table + " WHERE " + table + " MATCH ?";
  std::string error;
  if (!FtsSearch(db, sql, q, &out.docs, &error) || (count && out.docs.size() != 1)) {
    out.status = "error: " + error;
    return out;
  }
  if (count) out.docs.assign(static_cast<size_t>(out.docs[0]), 0);
  out.answered = true;
  Repeat(o, &out, [&] { return FtsSearch(db, sql, q, nullptr, &error); });
  std::sort(out.docs.begin(), out.docs.end());
  return out;
}

// One Xapian search: every matching document id, in document order, with
// boolean weights (nothing scored).
bool XapianSearch(const Corpus& c, const Xapian::Query& query, std::vector<int>* docs) {
  Xapian::Enquire enquire(c.xapian);
  enquire.set_query(query);
  enquire.set_weighting_scheme(Xapian::BoolWeight());
  enquire.set_docid_order(Xapian::Enquire::ASCENDING);
  const Xapian::doccount all = c.xapian.get_doccount();
  Xapian::MSet m = enquire.get_mset(0, all, all);
  for (Xapian::MSetIterator it = m.begin(); it != m.end(); ++it) {
    if (docs != nullptr) docs->push_back(static_cast<int>(*it) - 1);
  }
  return true;
}

Outcome MeasureXapian(const Options& o, const Corpus& c, const Query& q) {
  Outcome out;
  if (q.xapian.empty()) return out;
  Xapian::Query query;
  try {
    Xapian::QueryParser qp;
    qp.set_database(c.xapian);
    unsigned flags = Xapian::QueryParser::FLAG_BOOLEAN | Xapian::QueryParser::FLAG_PHRASE |
                     Xapian::QueryParser::FLAG_WILDCARD;
    if (c.cjk()) flags |= Xapian::QueryParser::FLAG_CJK_NGRAM;
    query = qp.parse_query(q.xapian, flags);
    XapianSearch(c, query, &out.docs);
  } catch (const Xapian::Error& e) {
    out.status = "error: " + e.get_msg();
    return out;
  }
  out.answered = true;
  Repeat(o, &out, [&] { return XapianSearch(c, query, nullptr); });
  std::sort(out.docs.begin(), out.docs.end());
  return out;
}

std::vector<int> Oracle(const Corpus& c, const Query& q) {
  const std::vector<std::string> all_of = q.all_of.empty() ? std::vector<std::string>{q.engine} : q.all_of;
  std::vector<int> docs;
  for (size_t i = 0; i < c.normalised.size(); ++i) {
    bool all = true;
    for (const std::string& s : all_of) all = all && c.normalised[i].find(s) != std::string::npos;
    if (all) docs.push_back(c.docno[i]);
  }
  return docs;
}

// ---- report ------------------------------------------------------------------

struct Row {
  const Corpus* corpus;
  Query q;
  Outcome free_handle, kept, fts, fts_count, xap;
  bool has_oracle = false;
  std::vector<int> oracle;
};

// The figures of one kept-handle search: system calls (failed ones in
// brackets) and allocations.
std::string CostCell(const Outcome& o) {
  if (!o.answered) return "-";
  char buf[96];
  std::string calls = "-";
  if (o.syscalls >= 0) {
    std::snprintf(buf, sizeof buf, "%.1f (%.1f, %.1f)", o.syscalls, o.failed_calls, o.preads);
    calls = buf;
  }
  std::snprintf(buf, sizeof buf, "%s / %.1f", calls.c_str(), o.allocs);
  return buf;
}

std::string Cell(const Outcome& o) {
  if (!o.answered) return o.status.empty() ? "-" : o.status;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f / %zu", o.median_ms, o.docs.size());
  std::string s = buf;
  if (!o.status.empty()) s += " " + o.status;
  return s;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * (v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// Markdown has no escape for '|' inside a code span; queries hold none.
std::string Code(const std::string& s) { return "`" + s + "`"; }

// A short piece of text around the first place where s stands in t.
std::string Around(const std::string& t, const std::string& s) {
  size_t at = t.find(s);
  if (at == std::string::npos) at = 0;
  size_t from = at > 30 ? at - 30 : 0;
  while (from > 0 && (static_cast<unsigned char>(t[from]) & 0xC0) == 0x80) --from;
  size_t to = std::min(t.size(), at + s.size() + 30);
  while (to < t.size() && (static_cast<unsigned char>(t[to]) & 0xC0) == 0x80) ++to;
  std::string piece = t.substr(from, to - from);
  for (char& ch : piece) {
    if (ch == '|' || ch == '`') ch = ' ';
  }
  return piece;
}

void Differences(const Row& r) {
  const std::vector<int>& ref = r.has_oracle ? r.oracle : r.fts.docs;
  if (!r.kept.answered || (!r.has_oracle && !r.fts.answered) || r.kept.docs == ref) return;
  std::vector<int> only_engine, only_ref;
  std::set_difference(r.kept.docs.begin(), r.kept.docs.end(), ref.begin(), ref.end(),
                      std::back_inserter(only_engine));
  std::set_difference(ref.begin(), ref.end(), r.kept.docs.begin(), r.kept.docs.end(),
                      std::back_inserter(only_ref));
  const char* ref_name = r.has_oracle ? "the oracle" : "FTS5";
  std::printf("- %s: %zu documents only in the engine's result, %zu only in %s's\n",
              Code(r.q.engine).c_str(), only_engine.size(), only_ref.size(), ref_name);
  const Corpus& c = *r.corpus;
  std::unordered_map<int, size_t> index;
  for (size_t i = 0; i < c.docno.size(); ++i) index.emplace(c.docno[i], i);
  std::string needle = r.q.engine;
  needle.erase(std::remove(needle.begin(), needle.end(), '"'), needle.end());
  auto show = [&](const std::vector<int>& docs, const char* side) {
    for (size_t k = 0; k < docs.size() && k < 3; ++k) {
      auto it = index.find(docs[k]);
      if (it == index.end()) {
        std::printf("  - %s %d: not a document of the corpus\n", side, docs[k]);
        continue;
      }
      const std::string& t = r.has_oracle ? c.normalised[it->second] : c.text[it->second];
      std::printf("  - %s %d: ...%s...\n", side, docs[k], Around(t, needle).c_str());
    }
  };
  show(only_engine, "engine only, document");
  show(only_ref, r.has_oracle ? "oracle only, document" : "FTS5 only, document");
}

// p50 / p95 of v, "-" when empty.
std::string TwoPercentiles(const std::vector<double>& v) {
  char b[64];
  if (v.empty()) return "-";
  std::snprintf(b, sizeof b, "%.3f / %.3f", Percentile(v, 0.5), Percentile(v, 0.95));
  return b;
}

// The engine (kept handle) against one other system over the rows both
// answered: "p50 / p95 ms (ratio p50 / ratio p95)".
std::string Against(const std::vector<const Row*>& rows, const Outcome Row::*other) {
  std::vector<double> k, x;
  for (const Row* r : rows) {
    if (r->kept.answered && (r->*other).answered) {
      k.push_back(r->kept.median_ms);
      x.push_back((r->*other).median_ms);
    }
  }
  if (k.empty()) return "-";
  std::string s = TwoPercentiles(x);
  if (Percentile(x, 0.5) > 0 && Percentile(x, 0.95) > 0) {
    char b[64];
    std::snprintf(b, sizeof b, " (**%.2f / %.2f**)", Percentile(k, 0.5) / Percentile(x, 0.5),
                  Percentile(k, 0.95) / Percentile(x, 0.95));
    s += b;
  }
  return s;
}

// The name of a query's group: its corpus and its class up to a bracket.
std::string GroupOf(const Row& r) {
  return r.corpus->lang + " " + r.q.cls.substr(0, r.q.cls.find(" ("));
}

// One line for a set of queries: the kept handle's p50 / p95, each other
// system's with the engine's ratios to it (over the queries both
// answered), and the mean system calls (pread64 calls) and allocations of
// one kept-handle search.
void SummaryLine(const std::string& title, const std::vector<const Row*>& rows) {
  std::vector<double> k;
  double calls = 0, preads = 0, allocs = 0;
  int ncalls = 0, nallocs = 0;
  for (const Row* r : rows) {
    if (r->kept.answered) k.push_back(r->kept.median_ms);
    if (r->kept.syscalls >= 0) {
      calls += r->kept.syscalls;
      preads += r->kept.preads;
      ++ncalls;
    }
    if (r->kept.allocs >= 0) {
      allocs += r->kept.allocs;
      ++nallocs;
    }
  }
  char c[64] = "-", a[32] = "-";
  if (ncalls > 0) std::snprintf(c, sizeof c, "%.1f (%.1f)", calls / ncalls, preads / ncalls);
  if (nallocs > 0) std::snprintf(a, sizeof a, "%.1f", allocs / nallocs);
  std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s | %s |\n", title.c_str(), rows.size(),
              TwoPercentiles(k).c_str(), Against(rows, &Row::fts_count).c_str(),
              Against(rows, &Row::fts).c_str(), Against(rows, &Row::xap).c_str(),
              Against(rows, &Row::free_handle).c_str(), c, a);
}

// Per corpus one line over all its queries, then one per group.
void Summaries(const std::vector<Row>& rows) {
  std::printf("\nEach cell: p50 / p95 ms over the queries both systems answered, (the engine's, kept "
              "handle, ratios to it).\n\n");
  std::printf("| queries | n | engine, kept handle | FTS5 count(*) | FTS5 rowids | Xapian | engine, "
              "handle not kept | system calls (pread64) per search | allocations per search |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::vector<std::string> corpora, groups;
  std::map<std::string, std::vector<const Row*>> by_corpus, by_group;
  for (const Row& r : rows) {
    const std::string g = GroupOf(r);
    if (by_corpus.find(r.corpus->lang) == by_corpus.end()) corpora.push_back(r.corpus->lang);
    if (by_group.find(g) == by_group.end()) groups.push_back(g);
    by_corpus[r.corpus->lang].push_back(&r);
    by_group[g].push_back(&r);
  }
  for (const std::string& c : corpora) SummaryLine("**" + c + ", all**", by_corpus[c]);
  for (const std::string& g : groups) SummaryLine(g, by_group[g]);
}

double CpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + ts.tv_nsec / 1e9;
}

int Floor(const Options& o, const Corpus& c) {
  SearchHandle* kept = nullptr;
  Outcome out;
  std::vector<int> docs;
  if (!EngineSearch(c, o.floor_query, &kept, &out, &docs)) Die("the engine answered " + out.status);
  Clock::time_point t0 = Clock::now();
  double cpu0 = CpuSeconds();
  for (long i = 0; i < o.floor_reps; ++i) {
    if (!EngineSearch(c, o.floor_query, &kept, &out, nullptr)) Die("the engine answered " + out.status);
  }
  double cpu = CpuSeconds() - cpu0;
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  ApiStatus st;
  VKTsearchIndex_Release(&kept, &st);
  std::printf("%s: %zu documents; %ld calls with a kept handle: %.1f us wall, %.1f us CPU a call\n",
              o.floor_query.c_str(), docs.size(), o.floor_reps, wall * 1e6 / o.floor_reps,
              cpu * 1e6 / o.floor_reps);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::vector<Corpus> corpora;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Die("missing value of " + a);
      return argv[++i];
    };
    if (a == "--db") {
      o.db = value();
    } else if (a == "--budget-ms") {
      o.budget_ms = std::atof(value().c_str());
    } else if (a == "--min-reps") {
      o.min_reps = std::max(1, std::atoi(value().c_str()));
    } else if (a == "--cpu") {
      o.cpu = true;
    } else if (a == "--floor") {
      o.floor_reps = std::atol(value().c_str());
      o.floor_query = value();
    } else if (a == "--dump") {
      o.dump = value();
    } else if (a == "--strace") {
      o.strace = value();
    } else if (a == "--max-reps") {
      o.max_reps = std::max(1, std::atoi(value().c_str()));
    } else {
      Corpus c;
      c.arg = a;
      size_t p1 = a.find(':'), p2 = a.find(':', p1 + 1), p3 = a.rfind(':');
      if (p1 == std::string::npos || p2 == std::string::npos || p3 == p2) {
        Die("usage: search_compare [--db FILE] [--budget-ms MS] [--min-reps N] [--max-reps N] "
            "LANG:TSV:IXDIR:IXNAME ...");
      }
      c.lang = a.substr(0, p1);
      c.tsv = a.substr(p1 + 1, p2 - p1 - 1);
      c.ixdir = a.substr(p2 + 1, p3 - p2 - 1);
      c.ixname = a.substr(p3 + 1);
      if (c.lang != "en" && c.lang != "wn" && c.lang != "ja" && c.lang != "zh") {
        Die("LANG is en, wn, ja or zh: " + c.lang);
      }
      corpora.push_back(std::move(c));
    }
  }
  if (corpora.empty()) Die("no corpus given");
  {
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) o.self.assign(self, static_cast<size_t>(n));
  }
  if (o.floor_reps > 0) return Floor(o, corpora[0]);

  std::remove(o.db.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open(o.db.c_str(), &db) != SQLITE_OK) Die("cannot open " + o.db);
  Exec(db, "PRAGMA journal_mode=OFF");
  Exec(db, "PRAGMA synchronous=OFF");
  Exec(db, "PRAGMA cache_size=-262144");  // 256 MB: the tables stay in memory, warm

  FILE* dump = nullptr;
  if (!o.dump.empty() && (dump = std::fopen(o.dump.c_str(), "w")) == nullptr) Die("cannot write " + o.dump);
  std::vector<Row> rows;
  rows.reserve(512);
  std::printf("# Search: the engine, SQLite FTS5 and Xapian\n\n");
  std::printf("- sqlite %s; FTS5 statements prepared and stepped through every rowid on each run\n",
              sqlite3_libversion());
  std::printf("- each figure: the median %s of the timed runs (%.0f ms per query and system, %d to %d "
              "runs) after one untimed run\n",
              o.cpu ? "CPU time (the searching thread's)" : "wall-clock latency", o.budget_ms, o.min_reps,
              o.max_reps);
  std::printf("- FTS5: unicode61 answers the English words, trigram the CJK substrings (a quoted "
              "string of 3 or 4 characters; 1 and 2 characters: `+body LIKE`, a scan of the stored "
              "texts); FTS5 count(*) runs the same condition as `SELECT count(*)`\n");
  std::printf("- Xapian %s: an in-memory database, plain term generator (no stemmer, positions), the "
              "CJK corpora with its CJK n-gram option (a term for each character and each pair), "
              "queries through its query parser (boolean, phrase, wildcard; CJK n-gram for CJK), "
              "boolean weights, every document id read in document order\n",
              Xapian::version_string());
  for (Corpus& c : corpora) {
    LoadTsv(&c);
    if (c.cjk()) Normalise(&c);
    double build_s = BuildFts(db, c);
    double xapian_s = BuildXapian(&c);
    std::printf("- %s: %zu documents; FTS5 table %s built in %.1f s, Xapian in %.1f s\n", c.tsv.c_str(),
                c.text.size(), TableOf(c).c_str(), build_s, xapian_s);
    std::vector<Query> qs = c.cjk() ? CjkQueries(c) : WordQueries(db, c);
    for (Query& q : qs) {
      Row r;
      r.corpus = &c;
      r.q = q;
      if (q.cjk) {
        r.has_oracle = true;
        r.oracle = Oracle(c, q);
      }
      if (dump != nullptr) {
        DumpEntries(dump, c, q, false);
        DumpEntries(dump, c, q, true);
      }
      r.free_handle = MeasureEngine(o, c, q, false);
      r.kept = MeasureEngine(o, c, q, true);
      CountSyscalls(o, c, q, &r.kept);
      r.fts = MeasureFts(o, db, c, q, false);
      r.fts_count = MeasureFts(o, db, c, q, true);
      r.xap = MeasureXapian(o, c, q);
      rows.push_back(std::move(r));
    }
  }
  std::printf("\nEach cell: median ms / documents found; a status when the system did not answer; "
              "`rs=` the engine's retrieve status when set.\n\n");
  std::printf("| corpus | query | engine syntax | FTS5 syntax | engine | engine, kept handle | FTS5 | "
              "FTS5 count(*) | Xapian | oracle | kept handle: system calls (failed, pread64) / "
              "allocations per search |\n");
  std::printf("|---|---|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const Row& r : rows) {
    std::string fts_form = r.q.fts.empty() ? "-" : r.q.like ? "LIKE " + Code(r.q.fts) : Code(r.q.fts);
    std::string oracle = r.has_oracle ? std::to_string(r.oracle.size()) : "-";
    if (r.has_oracle && r.kept.answered && r.kept.docs != r.oracle) oracle += " ≠";
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.corpus->lang.c_str(),
                r.q.cls.c_str(), Code(r.q.engine).c_str(), fts_form.c_str(), Cell(r.free_handle).c_str(),
                Cell(r.kept).c_str(), Cell(r.fts).c_str(), Cell(r.fts_count).c_str(), Cell(r.xap).c_str(),
                oracle.c_str(), CostCell(r.kept).c_str());
  }
  Summaries(rows);
  std::printf("\n## Differences\n\n");
  std::printf("Documents of the engine (kept handle) that differ from the oracle's (CJK) or from FTS5's "
              "(words), with the first examples.\n\n");
  bool any = false;
  for (const Row& r : rows) {
    const std::vector<int>& ref = r.has_oracle ? r.oracle : r.fts.docs;
    if (r.kept.answered && (r.has_oracle || r.fts.answered) && r.kept.docs != ref) {
      Differences(r);
      any = true;
    }
  }
  if (!any) std::printf("None.\n");
  std::printf("\nXapian's documents that differ from the engine's (kept handle): ");
  bool xany = false;
  for (const Row& r : rows) {
    if (r.xap.answered && r.kept.answered && r.xap.docs != r.kept.docs) {
      std::printf("%s%s (%zu against %zu)", xany ? "; " : "", Code(r.q.engine).c_str(), r.xap.docs.size(),
                  r.kept.docs.size());
      xany = true;
    }
  }
  std::printf("%s\n", xany ? "" : "none.");
  if (dump != nullptr) std::fclose(dump);
  sqlite3_close(db);
  return 0;
}
