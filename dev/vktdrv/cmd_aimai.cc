// aimai: the debug view of the multi-token similarity matcher. Runs one
// query-string search with the matcher's trace hook set and prints, before
// the hits, the candidate words left after the clean-up, the sets handed
// over to the chaining and a line per chain tried.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "engine/search/key_iterator.h"
#include "engine/search/match/aimai.h"

namespace vktdrv {
namespace {

// The word's key as text of the searched kind (ASCII letters in lower
// case, as the term is written); the units in hex when it cannot be
// turned back.
std::string WordText(const uint8_t* key, int bytes, int width, long kind) {
  // Three bytes of room per key byte plus 8 spare, so even an empty key has a real buffer to pass:
  // a 4-byte key gets 20 bytes.
  std::vector<uint8_t> text(static_cast<size_t>(bytes) * 3 + 8);
  int len = 0;
  ApiStatus st{};
  if (vktKeyToText(key, bytes, static_cast<CodePageKind>(kind), width, text.data(),
                   static_cast<int>(text.size()), &len, &st) == 0) {
    std::string out(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(len));
    for (char& ch : out) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  // Two hex digits and the terminating zero for one byte.
  char hex[4];
  for (int i = 0; i < bytes; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", key[i]);
    out += hex;
  }
  // The angle brackets tell the hex fallback from converted text: bytes 0x41 0x42 come out as
  // <4142>.
  return "<" + out + ">";
}

// The user pointer is the address of kind in CmdAimai, which must stay a long because it is read
// back as one here.
void OnCandidate(void* user, const AimaiCandidate& c, const uint8_t* key, int key_bytes, int width) {
  const std::string word = WordText(key, key_bytes, width, *static_cast<const long*>(user));
  std::printf("candidate kind=%u word=\"%s\" before=%d end=%d range=[%d,%d) after=%d weight=%d length=%d\n",
              static_cast<unsigned>(c.kind), word.c_str(), c.before, c.match_end, c.first, c.end, c.after,
              c.weight, c.word_len);
}

// A nonzero whole marks the set for the whole term, which is printed without index, letter or
// partners.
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
    // The option may stand before, between or after the three positional arguments.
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
  // The sink carries the address of kind, so OnCandidate converts keys with the same kind the
  // search uses.
  AimaiTraceSink sink{OnCandidate, OnSet, OnLine, &kind};
  vktAimaiTraceHook = &sink;
  SearchCond cond;
  std::memset(&cond, 0, sizeof cond);
  cond.type = VKT_COND_QUERY;
  cond.codepage = static_cast<uint8_t>(kind);
  // The condition only points at the text of term, which has to stay alive and unchanged until the
  // search returns.
  cond.query = term.c_str();
  ResultSpec req;
  std::memset(&req, 0, sizeof req);
  req.res_type = VKT_RESULT_MEMORY;
  req.res_dataform = VKT_DATAFORM_OCCURRENCES;
  ApiStatus st;
  VKTsearchIndex(nullptr, name.c_str(), dir.c_str(), nullptr, cond, nullptr, nullptr, nullptr, &req, &st);
  // The sink is a local, so the global hook must be cleared before this function returns or it
  // would dangle.
  vktAimaiTraceHook = nullptr;
  std::printf("status %d/%d docs=%d occs=%d\n", st.retcode, st.errcode, req.result_docnum, req.result_occnum);
  ExplainStatus(st);
  int rc = st.retcode == 0 ? 0 : 1;
  if (req.result_handle != nullptr) {
    ApiStatus rst;
    VKTsearchIndex_OpenResult(req.result_handle, nullptr, &rst);
    Occurrence occ[256];
    int off = 0;
    for (;;) {
      // The return value is a position in the whole result, not a batch size. From off 0 a return
      // of 256 means 256 rows; from off 256 a return of 300 means 44 rows, and the loop ends.
      int cur = VKTsearchIndex_GetResult(req.result_handle, off, 256, occ, nullptr, nullptr, &rst);
      // The end-of-result code is let through because its batch can still hold rows to print.
      if (rst.retcode != 0 && rst.retcode != VKT_RC_END_OF_RESULT) break;
      const int base = off >= 0 ? off : 0;
      for (int i = 0; i < cur - base && i < 256; ++i) {
        std::printf("%d %d %u %u\n", occ[i].doc, occ[i].pos, static_cast<unsigned>(occ[i].len),
                    static_cast<unsigned>(occ[i].weight));
      }
      // A batch under 256 rows also ends the loop, so each further turn moves off forward by at
      // least 256.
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
