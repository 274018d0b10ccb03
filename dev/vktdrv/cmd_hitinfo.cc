// vktdrv hitinfo: the byte ranges of hits in a document text.
//
//   vktdrv hitinfo KIND TEXTFILE [--startpos N] OCC...
//
// Each OCC is DOC:POS:LEN[:HITKIND]; prints the status and one line
// "POS LEN {start, end}" per occurrence.
#include <cstdio>
#include <string>
#include <vector>

#include "dev/vktdrv/command.h"
#include "vkt4base.h"

namespace vktdrv {
namespace {

// Splits the text at its colons and parses each piece as a number, so "3:20:5" gives v = {3, 20,
// 5}. The target is written only after the whole text has been accepted.
bool ParseOcc(const std::string& s, Occurrence* o) {
  std::vector<long> v;
  size_t at = 0;
  // The bound includes s.size(), so a trailing colon yields an empty last piece that goes to
  // ParseInt instead of being dropped.
  while (at <= s.size()) {
    size_t colon = s.find(':', at);
    long n;
    if (!ParseInt(s.substr(at, colon == std::string::npos ? std::string::npos : colon - at), &n)) {
      return false;
    }
    v.push_back(n);
    if (colon == std::string::npos) break;
    at = colon + 1;
  }
  if (v.size() < 3 || v.size() > 4) return false;
  *o = Occurrence{};
  o->doc = static_cast<int32_t>(v[0]);
  o->pos = static_cast<int32_t>(v[1]);
  o->len = static_cast<uint16_t>(v[2]);
  // Without a fourth number the field keeps the zero from the reset above.
  if (v.size() == 4) o->word_rule = static_cast<uint8_t>(v[3]);
  return true;
}

int CmdHitInfo(const Args& a) {
  long kind, startpos = 0;
  if (a.size() < 2 || !ParseInt(a[0], &kind)) return Usage("hitinfo");
  std::vector<Occurrence> occs;
  for (size_t i = 2; i < a.size(); ++i) {
    if (a[i] == "--startpos") {
      // The increment steps onto the value, so the loop does not take N for an occurrence. The
      // option may stand anywhere after TEXTFILE.
      if (i + 1 >= a.size() || !ParseInt(a[++i], &startpos)) return Usage("hitinfo");
      continue;
    }
    Occurrence o;
    if (!ParseOcc(a[i], &o)) return Usage("hitinfo");
    occs.push_back(o);
  }
  EngineStream* f = OpenInput(a[1]);
  if (f == nullptr) return 1;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = vktStreamRead(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  vktStreamClose(f);
  // The extra element keeps hits.data() pointing at real storage when no occurrence is given. An
  // entry that the call leaves untouched prints as {-2, -2}.
  std::vector<HitInfo> hits(occs.size() + 1, HitInfo{-2, -2});
  ApiStatus st{};
  VKTgetHitinfo(text.data(), static_cast<int>(text.size()), static_cast<int>(occs.size()),
                occs.empty() ? nullptr : occs.data(), static_cast<int>(startpos), hits.data(),
                static_cast<char>(kind), &st);
  PrintStatus(st);
  if (st.retcode == 0) {
    for (size_t i = 0; i < occs.size(); ++i) {
      std::printf("%d %u {%d, %d}\n", occs[i].pos, occs[i].len, hits[i].start, hits[i].end);
    }
  }
  return st.retcode == 0 ? 0 : 1;
}

}  // namespace

VKTDRV_COMMAND("hitinfo", "KIND TEXTFILE [--startpos N] DOC:POS:LEN[:HITKIND]...  (byte ranges of hits)",
               CmdHitInfo);

}  // namespace vktdrv
