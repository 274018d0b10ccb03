// aimai: the debug view of the multi-token similarity matcher. Runs one
// query-string search with the matcher's trace hook set and prints, before
// the hits, the candidate words left after the clean-up, the sets handed
// over to the chaining and a line per chain tried.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "dev/vktdrv/command.h"
#include "engine/search/match/aimai.h"

namespace vktdrv {
namespace {

// The word as text: the first byte of each unit when it is printable
// ASCII, else the unit in hex.
std::string UnitText(const uint8_t* key, int bytes, int width) {
  std::string out;
  for (int u = 0; u + width <= bytes; u += width) {
    if (key[u] >= 0x20 && key[u] < 0x7F) {
      out += static_cast<char>(std::tolower(key[u]));
    } else {
      char hex[16];
      for (int b = 0; b < width; ++b) {
        std::snprintf(hex, sizeof hex, "%s%02x", b == 0 ? "<" : "", key[u + b]);
        out += hex;
      }
      out += ">";
    }
  }
  return out;
}

void OnCandidate(void* /*user*/, const AimaiCandidate& c, const uint8_t* key, int key_bytes, int width) {
  const std::string word = UnitText(key, key_bytes, width);
  std::printf("candidate kind=%u word=\"%s\" before=%d end=%d range=[%d,%d) after=%d weight=%d length=%d\n",
              static_cast<unsigned>(c.kind), word.c_str(), c.before, c.match_end, c.first, c.end, c.after,
              c.weight, c.word_len);
}

void OnSet(void* /*user*/, int index, const AimaiSet& s, int whole) {
  if (whole != 0) {
    std::printf("whole-term set range=[%d,%d) members=%d\n", s.first, s.end, s.count);
    return;
  }
  std::printf("set %d %c kind=%u range=[%d,%d) members=%d partners=%d..%d left-out=%d\n", index, s.letter,
              static_cast<unsigned>(s.kind), s.first, s.end, s.count, s.partner_first, s.partner_last,
              s.left_out);
}

void OnLine(void* /*user*/, const char* text) { std::printf("%s\n", text); }

int CmdAimai(const Args& a) {
  std::string dir, name, term;
  long kind = 8;
  int positional = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == "--kind" && i + 1 < a.size()) {
      if (!ParseInt(a[++i], &kind)) return Usage("aimai");
    } else if (positional == 0) {
      dir = a[i], ++positional;
    } else if (positional == 1) {
      name = a[i], ++positional;
    } else if (positional == 2) {
      term = a[i], ++positional;
    } else {
      return Usage("aimai");
    }
  }
  if (positional != 3) return Usage("aimai");
  AimaiTraceSink sink{OnCandidate, OnSet, OnLine, nullptr};
  vktAimaiTraceHook = &sink;
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.type = VKT_COND_QUERY;
  cond.codepage = static_cast<uint8_t>(kind);
  cond.query = term.c_str();
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  ApiStatus st;
  VKTsearchIndex(nullptr, name.c_str(), dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, &st);
  vktAimaiTraceHook = nullptr;
  std::printf("status %d/%d docs=%d occs=%d\n", st.retcode, st.errcode, req.result_docnum, req.result_occnum);
  int rc = st.retcode == 0 ? 0 : 1;
  if (req.result_handle != nullptr) {
    ApiStatus rst;
    VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
    Occurrence occ[256];
    int off = 0;
    for (;;) {
      int cur = VKTsearchIndex_GetResult(req.result_handle, off, 256, occ, nullptr, nullptr, &rst);
      if (rst.retcode != 0 && rst.retcode != VKT_RC_END_OF_RESULT) break;
      const int base = off >= 0 ? off : 0;
      for (int i = 0; i < cur - base && i < 256; ++i) {
        std::printf("%d %d %u %u\n", occ[i].doc, occ[i].pos, static_cast<unsigned>(occ[i].len),
                    static_cast<unsigned>(occ[i].weight));
      }
      if (rst.retcode == VKT_RC_END_OF_RESULT || cur - base < 256) break;
      off = cur;
    }
    VKTsearchIndex_ReleaseResult(req.result_handle, &rst);
  }
  return rc;
}

}  // namespace
}  // namespace vktdrv

VKTDRV_COMMAND("aimai", "DIR NAME TERM [--kind K]  (candidates, sets and chains of a similarity term)",
               vktdrv::CmdAimai);
