// Search subcommands: a query-string search through VKTsearchIndex with its
// hits read through the result exports (or, with --timing, the search
// timed round by round), and a result file printed field by field.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/condition_args.h"
#include "os/byte_order.h"
#include "engine/base/stream.h"
#include "engine/search/search_handle.h"

namespace vktdrv {
namespace {

// One parsed command line of the search command. ParseSearchArgs fills it, and CmdSearch, RunTimed
// and ReadResult only read it. Numbers are kept as long because ParseInt writes a long; they are
// cast down to the field widths of the search structures where they are used.
struct SearchArgs {
  std::string dir, name;
  long kind = 34;
  std::string res = "mem";
  long dataform = 1;
  long mem = 0;
  std::string out, file;
  long discon = 0;
  // Both a switch and a count: above 0 the searches share one kept handle, and CmdSearch runs this
  // many rounds. 0 gives a single round without a handle. With --timing only the switch matters,
  // as the rounds come from there.
  long keep = 0;
  long read_cache = 0;  // --read-cache BYTES: the kept handle's read cache
  bool page = false;
  // A page_n of 0 or less falls back to 256 rows a call in ReadResult.
  long page_off = 0, page_n = 0;
  bool look = false;
  long look_off = 0;
  // --rank COUNT:OPTIONS[:HOWTO]
  bool rank = false;
  long rank_count = 0, rank_options = 0;
  char rank_howto = 'S';
  std::string scope_query;  // --scope-query
  std::string frq;          // --frq (type 3)
  // --timing ROUNDS:ROWS
  long timing_rounds = 0, timing_rows = 0;
  ConditionArgs cond;
};

// COUNT:OPTIONS[:HOWTO]; OPTIONS decimal or 0x hex.
bool ParseRank(const std::string& v, SearchArgs* s) {
  // For "10:0x21:F", c1 is 2 and c2 is 7, so the options are the 4 characters "0x21", read as 33,
  // and the howto is 'F'. Without a second colon the options run to the end of the string and
  // rank_howto keeps its default.
  size_t c1 = v.find(':');
  if (c1 == std::string::npos || !ParseInt(v.substr(0, c1), &s->rank_count)) return false;
  size_t c2 = v.find(':', c1 + 1);
  std::string opts = v.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1);
  char* end = nullptr;
  // Base 0 lets the prefix choose the base, so a leading 0 alone means octal: "010" is 8.
  s->rank_options = std::strtol(opts.c_str(), &end, 0);
  // The empty string needs its own test, since strtol would leave end on the terminator and look
  // successful. The upper bound is 255 because CmdSearch stores the value in a uint8_t.
  if (opts.empty() || end == nullptr || *end != '\0' || s->rank_options < 0 || s->rank_options > 255) {
    return false;
  }
  if (c2 != std::string::npos) {
    std::string howto = v.substr(c2 + 1);
    if (howto.size() != 1) return false;
    s->rank_howto = howto[0];
  }
  s->rank = true;
  // A count of 0 is accepted: the search is then still ranked, but with a null rankdoc array and
  // no rank lines printed.
  return s->rank_count >= 0;
}

// Each argument is offered to the condition options first, then to the search's own. Whatever
// neither knows, a misspelt option included, is collected as a positional argument, so only the
// count check at the end can turn it down.
bool ParseSearchArgs(const Args& a, SearchArgs* s) {
  std::vector<std::string> pos;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& o = a[i];
    bool has_value = i + 1 < a.size();
    // Moves i onto the value only if there is one; the && keeps a[++i] from reading past the last
    // argument.
    auto value = [&](long* v) { return has_value && ParseInt(a[++i], v); };
    bool error = false;
    if (s->cond.Take(a, &i, &error)) {
      if (error) return false;
    } else if (o == "--kind") {
      if (!value(&s->kind)) return false;
    } else if (o == "--res") {
      if (!has_value) return false;
      s->res = a[++i];
    } else if (o == "--dataform") {
      if (!value(&s->dataform)) return false;
    } else if (o == "--mem") {
      if (!value(&s->mem)) return false;
    } else if (o == "--out") {
      if (!has_value) return false;
      s->out = a[++i];
    } else if (o == "--file") {
      if (!has_value) return false;
      s->file = a[++i];
    } else if (o == "--discon") {
      if (!value(&s->discon)) return false;
    } else if (o == "--keep") {
      if (!value(&s->keep)) return false;
    } else if (o == "--read-cache") {
      if (!value(&s->read_cache)) return false;
    } else if (o == "--page") {
      if (!has_value) return false;
      std::string v = a[++i];
      size_t colon = v.find(':');
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon), &s->page_off) ||
          !ParseInt(v.substr(colon + 1), &s->page_n)) {
        return false;
      }
      s->page = true;
    } else if (o == "--rank") {
      if (!has_value || !ParseRank(a[++i], s)) return false;
    } else if (o == "--timing") {
      if (!has_value) return false;
      std::string v = a[++i];
      size_t colon = v.find(':');
      // At least one round is required because CmdSearch recognises a timed run by timing_rounds
      // being above 0. Zero rows is allowed and times the search with an empty read.
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon), &s->timing_rounds) ||
          !ParseInt(v.substr(colon + 1), &s->timing_rows) || s->timing_rounds <= 0 || s->timing_rows < 0) {
        return false;
      }
    } else if (o == "--scope-query") {
      if (!has_value) return false;
      s->scope_query = a[++i];
    } else if (o == "--frq") {
      if (!has_value) return false;
      s->frq = a[++i];
    } else if (o == "--look") {
      if (!value(&s->look_off)) return false;
      s->look = true;
    } else {
      pos.push_back(o);
    }
  }
  // DIR and NAME always, plus the query text when the condition is of a kind that needs it; a text
  // given with the other kinds is an error too.
  if (pos.size() != (s->cond.NeedsText() ? 3u : 2u)) return false;
  s->dir = pos[0];
  s->name = pos[1];
  if (pos.size() == 3) s->cond.text = pos[2];
  // CmdSearch relies on this check: its last branch treats every value other than mem, count and
  // file1 as file4.
  return s->res == "mem" || s->res == "file1" || s->res == "file4" || s->res == "count";
}

void PrintOcc(const Occurrence& o) {
  std::printf("%d %d %u %u\n", o.doc, o.pos, static_cast<unsigned>(o.len),
              static_cast<unsigned>(o.weight));
}

// Prints the hits of a memory result through the result exports. 0 or 1.
int ReadResult(ResultHandle* h, const SearchArgs& s) {
  ApiStatus st;
  // The result has to be opened before the look and get calls below. Releasing the handle stays
  // with the caller, on failure as well.
  VKTsearchIndex_OpenResult(h, nullptr, &st);
  if (st.retcode != 0) {
    PrintStatus(st);
    return 1;
  }
  if (s.look) {
    int off = static_cast<int>(s.look_off);
    for (;;) {
      Occurrence* occ = nullptr;
      int n = 0;
      float score = 0;
      // The first call starts at the given document offset, and the -1 set at the end of the loop
      // continues from there. The return value is the offset of the following document, hence next
      // - 1 in the heading.
      int next = VKTsearchIndex_LookResult_Doc(h, off, &occ, &n, &score, nullptr, &st);
      // End of result is the normal way out, so it must be tested before the general check for a
      // nonzero code.
      if (st.retcode == VKT_RC_END_OF_RESULT) break;
      if (st.retcode != 0) {
        PrintStatus(st);
        return 1;
      }
      std::printf("# document %d: %d occurrences\n", next - 1, n);
      for (int i = 0; i < n; ++i) PrintOcc(occ[i]);
      off = -1;
    }
  } else {
    // Pages of n occurrences; what a call copied is the move of the current
    // offset from where the call started.
    int off = s.page ? static_cast<int>(s.page_off) : 0;
    // Also the size of buf, so the count passed to the library and the room behind it agree.
    int n = s.page && s.page_n > 0 ? static_cast<int>(s.page_n) : 256;
    std::vector<Occurrence> buf(static_cast<size_t>(n));
    int current = 0;
    for (;;) {
      // With 600 hits and no --page the calls return 256, 512 and 600. The bases are 0, 256 and
      // 512, so 256, 256 and 88 rows are printed. For off -1 the base is the offset where the
      // previous call ended.
      int base = off >= 0 ? off : current;
      int cur = VKTsearchIndex_GetResult(h, off, n, buf.data(), nullptr, nullptr, &st);
      if (st.retcode != 0 && st.retcode != VKT_RC_END_OF_RESULT) {
        PrintStatus(st);
        return 1;
      }
      if (s.page) std::printf("# get %d %d -> %d retcode %d\n", off, n, cur, st.retcode);
      // The second bound keeps the index inside buf even if the offset moved by more than n.
      for (int i = 0; i < cur - base && i < n; ++i) PrintOcc(buf[static_cast<size_t>(i)]);
      current = cur;
      // Tested after printing, because the call that reports the end may have copied the last rows
      // too. A --page run also goes on to the end, not just for one page.
      if (st.retcode == VKT_RC_END_OF_RESULT) break;
      off = -1;
    }
  }
  VKTsearchIndex_CloseResult(h, nullptr, &st);
  return 0;
}

// --timing: the search run `timing_rounds` times in this process, each a
// whole search as a caller makes it: the search, then the first
// `timing_rows` rows of its memory result read, closed and released. No
// kept handle, or with --keep one handle kept from round to round (opened
// by the first). One line a round: "round N elapsed_ms=T docs=D occs=O".
int RunTimed(const SearchArgs& s, const SearchCond& cond, RankInfo* rank) {
  // The extra element keeps the vector non-empty, so data() is a real buffer even for 0 rows.
  std::vector<Occurrence> rows(static_cast<size_t>(s.timing_rows) + 1);
  SearchHandle* kept = nullptr;
  // Releases the kept handle on each way out, the error returns in the loop included. It holds the
  // address of kept, not its value, because the first search fills the handle in later.
  struct Release {
    SearchHandle** h;
    ~Release() {
      ApiStatus st;
      VKTsearchIndex_Release(h, &st);
    }
  } release{&kept};
  for (long round = 1; round <= s.timing_rounds; ++round) {
    ResultSpec req;
    // Zeroing makes result_handle null before each search, which the test after the search depends
    // on.
    std::memset(&req, 0, sizeof req);
    req.res_type = VKT_RESULT_MEMORY;
    req.res_dataform = static_cast<uint8_t>(s.dataform);
    req.res_handle_memory = static_cast<int32_t>(s.mem);
    ApiStatus st;
    auto start = std::chrono::steady_clock::now();
    VKTsearchIndex(s.keep > 0 ? &kept : nullptr, s.name.c_str(), s.dir.c_str(), s.out.empty() ? nullptr : s.out.c_str(),
                   cond, rank, nullptr, nullptr, &req, &st);
    if (st.retcode != 0) {
      PrintStatus(st);
      return 1;
    }
    if (req.result_handle != nullptr) {
      // Capped at the hits found, so the read never asks for more rows than there are: 100 rows
      // wanted with 37 hits asks for 37.
      int n = static_cast<int>(std::min<long>(s.timing_rows, req.result_occnum));
      VKTsearchIndex_OpenResult(req.result_handle, nullptr, &st);
      if (st.retcode == 0) VKTsearchIndex_GetResult(req.result_handle, 0, n, rows.data(), nullptr, nullptr, &st);
      if (st.retcode != 0) {
        PrintStatus(st);
        return 1;
      }
      VKTsearchIndex_CloseResult(req.result_handle, nullptr, &st);
      VKTsearchIndex_ReleaseResult(req.result_handle, &st);
    }
    // Read after the close and release, so their cost is part of the round's time.
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("round %ld elapsed_ms=%.3f docs=%d occs=%d\n", round, ms, req.result_docnum, req.result_occnum);
  }
  return 0;
}

// Builds the condition, runs the scope query if there is one, then goes to RunTimed or to its own
// rounds. Returns 2 for a condition that can't be built or a file name that is too long, and 1
// when a search or the reading of its result fails.
int CmdSearch(const Args& a) {
  SearchArgs s;
  if (!ParseSearchArgs(a, &s)) return Usage("search");
  SearchCond cond;
  std::vector<StructWord> words;
  std::vector<ItemCond> items;
  std::string error;
  if (!s.cond.Build(static_cast<uint8_t>(s.kind), &cond, &words, &items, &error)) {
    std::fprintf(stderr, "vktdrv: %s\n", error.c_str());
    return 2;
  }
  cond.discon_count = static_cast<int32_t>(s.discon);
  // Borrows the string held in s, which therefore must outlive each search made with cond.
  if (!s.frq.empty()) cond.frqfn = s.frq.c_str();
  // The scope: the scope query's memory result.
  ResultSpec scope;
  // Also needed without a scope query: the releases further down test scope.result_handle, which
  // must then be null.
  std::memset(&scope, 0, sizeof scope);
  if (!s.scope_query.empty()) {
    SearchCond sc;
    std::memset(&sc, 0, sizeof sc);
    sc.type = VKT_COND_QUERY;
    sc.codepage = static_cast<uint8_t>(s.kind);
    sc.query = s.scope_query.c_str();
    scope.res_type = VKT_RESULT_MEMORY;
    scope.res_dataform = VKT_DATAFORM_OCCURRENCES;
    ApiStatus st;
    VKTsearchIndex(nullptr, s.name.c_str(), s.dir.c_str(), s.out.empty() ? nullptr : s.out.c_str(), sc,
                   nullptr, nullptr, nullptr, &scope, &st);
    std::printf("scope status %d/%d docs=%d occs=%d\n", st.retcode, st.errcode, scope.result_docnum,
                scope.result_occnum);
    if (st.retcode != 0) return 1;
    // The condition points at this local, so its memory result may be released only after the last
    // search.
    cond.scope = &scope;
  }
  // Room for rank_count documents, which the search fills through rank.rankdoc. The vector must
  // not be resized after its data pointer is taken below.
  std::vector<RankDoc> rankdoc(s.rank && s.rank_count > 0 ? static_cast<size_t>(s.rank_count) : 0);
  RankInfo rank;
  std::memset(&rank, 0, sizeof rank);
  rank.rankcount = static_cast<int32_t>(s.rank_count);
  rank.rankdoc = rankdoc.empty() ? nullptr : rankdoc.data();
  rank.weight_option = static_cast<uint8_t>(s.rank_options);
  rank.howto_operate = s.rank_howto;
  if (s.timing_rounds > 0) {
    int rc = RunTimed(s, cond, s.rank ? &rank : nullptr);
    // This path returns early and so has to release the scope result itself.
    if (scope.result_handle != nullptr) {
      ApiStatus st;
      VKTsearchIndex_ReleaseResult(scope.result_handle, &st);
    }
    return rc;
  }
  SearchHandle* kept = nullptr;
  int rounds = s.keep > 0 ? static_cast<int>(s.keep) : 1;
  int rc = 0;
  // A failed round ends the loop, but control still reaches the releases of the kept handle and
  // the scope.
  for (int round = 0; round < rounds && rc == 0; ++round) {
    ResultSpec req;
    std::memset(&req, 0, sizeof req);
    req.res_dataform = static_cast<uint8_t>(s.dataform);
    if (s.res == "mem") {
      req.res_type = VKT_RESULT_MEMORY;
      req.res_handle_memory = static_cast<int32_t>(s.mem);
    } else if (s.res == "count") {
      req.res_type = VKT_RESULT_COUNTS;
    } else {
      req.res_type = s.res == "file1" ? VKT_RESULT_FILE : VKT_RESULT_FILE_HEADER;
      // Equality is refused as well, since the copy includes the terminating zero and needs one
      // byte more than the name's length.
      if (s.file.size() >= sizeof req.res_fname) {
        std::fprintf(stderr, "vktdrv: result file name too long\n");
        return 2;
      }
      std::memcpy(req.res_fname, s.file.c_str(), s.file.size() + 1);
    }
    ApiStatus st;
    VKTsearchIndex(s.keep > 0 ? &kept : nullptr, s.name.c_str(), s.dir.c_str(),
                   s.out.empty() ? nullptr : s.out.c_str(), cond, s.rank ? &rank : nullptr, nullptr,
                   nullptr, &req, &st);
    // The budget takes effect from the second search on (the first one
    // makes the handle).
    if (kept != nullptr && s.read_cache > 0) vktSetSearchReadCache(kept, s.read_cache);
    std::printf("status %d/%d docs=%d occs=%d rs=0x%02x pi=0x%02x\n", st.retcode, st.errcode,
                req.result_docnum, req.result_occnum, st.retrieve_status, st.processed_index);
    ExplainStatus(st);
    if (st.retcode != 0) {
      char text[VKT_MESSAGE_BUFSIZE];
      VKTgetMessage(6, &st, text);
      std::printf("%s\n", text);
      rc = 1;
    }
    if (st.retcode == 0 && !rankdoc.empty()) {
      // Only entries the search can have filled: with --rank 10 and 3 documents found, 3 lines are
      // printed.
      int32_t n = std::min(req.result_docnum, rank.rankcount);
      for (int32_t k = 0; k < n; ++k) {
        const RankDoc& r = rankdoc[static_cast<size_t>(k)];
        std::printf("rank %d %f %d %d\n", r.doc, static_cast<double>(r.score), r.occ_offset, r.occ_count);
      }
    }
    // Asks for the handle rather than the result type; req was zeroed, so it stays null when the
    // search made no memory result. The release follows even if the reading failed.
    if (req.result_handle != nullptr) {
      if (ReadResult(req.result_handle, s) != 0) rc = 1;
      VKTsearchIndex_ReleaseResult(req.result_handle, &st);
    }
  }
  if (kept != nullptr) {
    ApiStatus st;
    VKTsearchIndex_Release(&kept, &st);
  }
  if (scope.result_handle != nullptr) {
    ApiStatus st;
    VKTsearchIndex_ReleaseResult(scope.result_handle, &st);
  }
  return rc;
}

// Prints a frequency file: one record a line, {window, length, 0, 0, n}
// and the n pairs {key, hits}.
int CmdFreqFile(const Args& a) {
  if (a.size() != 1) return Usage("freqfile");
  EngineStream* f = OpenInput(a[0]);
  if (f == nullptr) return 1;
  unsigned char head[20];
  int rc = 0;
  // Reads one whole 20-byte head at a time; the end of the file, or a tail shorter than a head,
  // ends the loop.
  while (vktStreamRead(head, sizeof head, 1, f) == 1) {
    int32_t v[5];
    for (int k = 0; k < 5; ++k) v[k] = static_cast<int32_t>(vkt::LoadHost32(head + 4 * k));
    std::printf("{%d, %d, %d, %d, %d}", v[0], v[1], v[2], v[3], v[4]);
    // The fifth head value says how many 8-byte pairs follow, so a record with 3 pairs takes 20 +
    // 24 = 44 bytes. The pairs must be read to the last one, or the next head would start in the
    // wrong place.
    for (int32_t k = 0; k < v[4]; ++k) {
      unsigned char pair[8];
      if (vktStreamRead(pair, sizeof pair, 1, f) != 1) {
        std::printf(" truncated\n");
        vktStreamClose(f);
        return 1;
      }
      // The hits are a float stored as 32 bits: loaded as an integer first, then copied bit for
      // bit, which a cast would not do.
      uint32_t bits = vkt::LoadHost32(pair + 4);
      float hits;
      std::memcpy(&hits, &bits, sizeof hits);
      std::printf(" {%d, %.1f}", static_cast<int32_t>(vkt::LoadHost32(pair)), static_cast<double>(hits));
    }
    std::printf("\n");
  }
  vktStreamClose(f);
  return rc;
}

// Prints a result file (a piece directory or a plain file): the header of
// a type-4 file, then its entries.
int CmdResFile(const Args& a) {
  if (a.size() != 1) return Usage("resfile");
  EngineStream* f = OpenInput(a[0]);
  if (f == nullptr) return 1;
  int64_t size = vktStreamSize(f);
  unsigned char head[128];
  int entry_bytes = 16;
  int64_t at = 0;
  // A first value of -1 marks a header. The size test comes first so that a file under 4 bytes is
  // taken as having none.
  if (size >= 4 && vktStreamRead(head, 4, 1, f) == 1 &&
      static_cast<int32_t>(vkt::LoadHost32(head)) == -1) {
    // The marker's 4 bytes are already in head; this reads the other 124 of the 128.
    if (size < 128 || vktStreamRead(head + 4, 124, 1, f) != 1) {
      std::printf("header: truncated (%ld bytes)\n", static_cast<long>(size));
      vktStreamClose(f);
      return 1;
    }
    std::printf("header: documents=%d entries=%d flags=0x%02x%s%s\n",
                static_cast<int32_t>(vkt::LoadHost32(head + 4)),
                static_cast<int32_t>(vkt::LoadHost32(head + 8)), head[12],
                (head[12] & 0x80) ? " ascending" : "", (head[12] & 0x40) ? " document-numbers" : "");
    // With this flag an entry is a bare 4-byte document number instead of the 16-byte occurrence.
    if (head[12] & 0x40) entry_bytes = 4;
    at = 128;
  } else {
    std::printf("no header\n");
  }
  // Without a header the probe has already consumed the first 4 bytes of the first entry, so
  // reading must go back to 0.
  vktStreamSeek(f, at, 0);
  long n = 0;
  unsigned char e[16];
  while (vktStreamRead(e, static_cast<size_t>(entry_bytes), 1, f) == 1) {
    if (entry_bytes == 4) {
      std::printf("%ld: doc=%d\n", n, static_cast<int32_t>(vkt::LoadHost32(e)));
    } else {
      // The fields fill the 16 bytes exactly: two 32-bit values, a 16-bit length, two single bytes
      // and two 16-bit values.
      std::printf("%ld: doc=%d pos=%d len=%u weight=%u word_rule=%u term=%u extra=%u\n", n,
                  static_cast<int32_t>(vkt::LoadHost32(e)),
                  static_cast<int32_t>(vkt::LoadHost32(e + 4)), vkt::LoadHost16(e + 8), e[10],
                  e[11], vkt::LoadHost16(e + 12), vkt::LoadHost16(e + 14));
    }
    ++n;
  }
  // Counts what follows the last whole entry. A 1000-byte file with a header and 16-byte entries
  // has 872 bytes after the header, which makes 54 entries and 8 bytes left over.
  int64_t rest = size - at - static_cast<int64_t>(n) * entry_bytes;
  if (rest != 0) std::printf("%ld bytes left over\n", static_cast<long>(rest));
  vktStreamClose(f);
  return 0;
}

}  // namespace

// The option list is written by hand, so a change to the options in ParseSearchArgs has to be
// repeated here.
VKTDRV_COMMAND("search",
               "DIR NAME [--kind K] [--res mem|file1|file4|count] [--dataform 1|2] "
               "[--mem BYTES] [--out DIR] [--file NAME] [--discon N] [--keep N] "
               "[--page OFF:N] [--look DOCOFF] [--rank COUNT:OPTIONS[:HOWTO]] [--scope-query Q] "
               "[--frq FILE] [--timing ROUNDS:ROWS] [--type 1|2|3|4|5|6] [--op L[:N]] [--word TEXT[,OPT=V..]].. "
               "[--item ITEM].. [--order ORDER] [QUERY]",
               CmdSearch);
VKTDRV_COMMAND("resfile", "FILE  (a result file field by field)", CmdResFile);
VKTDRV_COMMAND("freqfile", "FILE  (a frequency file record by record)", CmdFreqFile);

}  // namespace vktdrv
