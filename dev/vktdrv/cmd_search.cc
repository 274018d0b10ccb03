// Search subcommands: a query-string search through VKTsearchIndex with its
// hits read through the result exports, and a result file printed field by
// field.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "dev/vktdrv/condition_args.h"
#include "engine/base/byte_order.h"
#include "engine/base/stream.h"

namespace vktdrv {
namespace {

struct SearchArgs {
  std::string dir, name;
  long kind = 34;
  std::string res = "mem";
  long dataform = 1;
  long mem = 0;
  std::string out, file;
  long discon = 0;
  long keep = 0;
  bool page = false;
  long page_off = 0, page_n = 0;
  bool look = false;
  long look_off = 0;
  ConditionArgs cond;
};

bool ParseSearchArgs(const Args& a, SearchArgs* s) {
  std::vector<std::string> pos;
  for (size_t i = 0; i < a.size(); ++i) {
    const std::string& o = a[i];
    bool has_value = i + 1 < a.size();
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
    } else if (o == "--page") {
      if (!has_value) return false;
      std::string v = a[++i];
      size_t colon = v.find(':');
      if (colon == std::string::npos || !ParseInt(v.substr(0, colon), &s->page_off) ||
          !ParseInt(v.substr(colon + 1), &s->page_n)) {
        return false;
      }
      s->page = true;
    } else if (o == "--look") {
      if (!value(&s->look_off)) return false;
      s->look = true;
    } else {
      pos.push_back(o);
    }
  }
  if (pos.size() != (s->cond.NeedsText() ? 3u : 2u)) return false;
  s->dir = pos[0];
  s->name = pos[1];
  if (pos.size() == 3) s->cond.text = pos[2];
  return s->res == "mem" || s->res == "file1" || s->res == "file4" || s->res == "count";
}

void PrintOcc(const Occurrence& o) {
  std::printf("%d %d %u %u\n", o.doc, o.pos, static_cast<unsigned>(o.len),
              static_cast<unsigned>(o.weight));
}

// Prints the hits of a memory result through the result exports. 0 or 1.
int ReadResult(ResultHandle* h, const SearchArgs& s) {
  ApiStatus st;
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
      int next = VKTsearchIndex_LookResult_Doc(h, off, &occ, &n, &score, nullptr, &st);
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
    int n = s.page && s.page_n > 0 ? static_cast<int>(s.page_n) : 256;
    std::vector<Occurrence> buf(static_cast<size_t>(n));
    int current = 0;
    for (;;) {
      int base = off >= 0 ? off : current;
      int cur = VKTsearchIndex_GetResult(h, off, n, buf.data(), nullptr, nullptr, &st);
      if (st.retcode != 0 && st.retcode != VKT_RC_END_OF_RESULT) {
        PrintStatus(st);
        return 1;
      }
      if (s.page) std::printf("# get %d %d -> %d retcode %d\n", off, n, cur, st.retcode);
      for (int i = 0; i < cur - base && i < n; ++i) PrintOcc(buf[static_cast<size_t>(i)]);
      current = cur;
      if (st.retcode == VKT_RC_END_OF_RESULT) break;
      off = -1;
    }
  }
  VKTsearchIndex_CloseResult(h, nullptr, &st);
  return 0;
}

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
  SearchHandle* kept = nullptr;
  int rounds = s.keep > 0 ? static_cast<int>(s.keep) : 1;
  int rc = 0;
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
      if (s.file.size() >= sizeof req.res_fname) {
        std::fprintf(stderr, "vktdrv: result file name too long\n");
        return 2;
      }
      std::memcpy(req.res_fname, s.file.c_str(), s.file.size() + 1);
    }
    ApiStatus st;
    VKTsearchIndex(s.keep > 0 ? &kept : nullptr, s.name.c_str(), s.dir.c_str(),
                   s.out.empty() ? nullptr : s.out.c_str(), cond, nullptr, nullptr, nullptr,
                   &req, &st);
    std::printf("status %d/%d docs=%d occs=%d rs=0x%02x pi=0x%02x\n", st.retcode, st.errcode,
                req.result_docnum, req.result_occnum, st.retrieve_status, st.processed_index);
    if (st.retcode != 0) {
      char text[VKT_MESSAGE_BUFSIZE];
      VKTgetMessage(6, &st, text);
      std::printf("%s\n", text);
      rc = 1;
    }
    if (req.result_handle != nullptr) {
      if (ReadResult(req.result_handle, s) != 0) rc = 1;
      VKTsearchIndex_ReleaseResult(req.result_handle, &st);
    }
  }
  if (kept != nullptr) {
    ApiStatus st;
    VKTsearchIndex_Release(&kept, &st);
  }
  return rc;
}

// Prints a result file (a piece directory or a plain file): the header of
// a type-4 file, then its entries.
int CmdResFile(const Args& a) {
  if (a.size() != 1) return Usage("resfile");
  EngineStream* f = vktStreamOpen(a[0].c_str(), "rb");
  if (f == nullptr) {
    std::fprintf(stderr, "vktdrv: cannot open %s\n", a[0].c_str());
    return 1;
  }
  int64_t size = vktStreamSize(f);
  unsigned char head[128];
  int entry_bytes = 16;
  int64_t at = 0;
  if (size >= 4 && vktStreamRead(head, 4, 1, f) == 1 &&
      static_cast<int32_t>(vkt::LoadHost32(head)) == -1) {
    if (size < 128 || vktStreamRead(head + 4, 124, 1, f) != 1) {
      std::printf("header: truncated (%ld bytes)\n", static_cast<long>(size));
      vktStreamClose(f);
      return 1;
    }
    std::printf("header: documents=%d entries=%d flags=0x%02x%s%s\n",
                static_cast<int32_t>(vkt::LoadHost32(head + 4)),
                static_cast<int32_t>(vkt::LoadHost32(head + 8)), head[12],
                (head[12] & 0x80) ? " ascending" : "", (head[12] & 0x40) ? " document-numbers" : "");
    if (head[12] & 0x40) entry_bytes = 4;
    at = 128;
  } else {
    std::printf("no header\n");
  }
  vktStreamSeek(f, at, 0);
  long n = 0;
  unsigned char e[16];
  while (vktStreamRead(e, static_cast<size_t>(entry_bytes), 1, f) == 1) {
    if (entry_bytes == 4) {
      std::printf("%ld: doc=%d\n", n, static_cast<int32_t>(vkt::LoadHost32(e)));
    } else {
      std::printf("%ld: doc=%d pos=%d len=%u weight=%u word_rule=%u term=%u extra=%u\n", n,
                  static_cast<int32_t>(vkt::LoadHost32(e)),
                  static_cast<int32_t>(vkt::LoadHost32(e + 4)), vkt::LoadHost16(e + 8), e[10],
                  e[11], vkt::LoadHost16(e + 12), vkt::LoadHost16(e + 14));
    }
    ++n;
  }
  int64_t rest = size - at - static_cast<int64_t>(n) * entry_bytes;
  if (rest != 0) std::printf("%ld bytes left over\n", static_cast<long>(rest));
  vktStreamClose(f);
  return 0;
}

}  // namespace

VKTDRV_COMMAND("search",
               "DIR NAME [--kind K] [--res mem|file1|file4|count] [--dataform 1|2] "
               "[--mem BYTES] [--out DIR] [--file NAME] [--discon N] [--keep N] "
               "[--page OFF:N] [--look DOCOFF] [--type 1|2|3|4|5|6] [--op L[:N]] [--word TEXT[,OPT=V..]].. "
               "[--item ITEM].. [--order ORDER] [QUERY]",
               CmdSearch);
VKTDRV_COMMAND("resfile", "FILE  (a result file field by field)", CmdResFile);

}  // namespace vktdrv
