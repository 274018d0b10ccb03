// VKTgetHitinfo and its workers (see hit_info.h).
#include "engine/search/hit_info.h"

#include <cstring>

#include "engine/base/bridge.h"
#include "engine/base/export_frame.h"
#include "engine/base/status.h"
#include "engine/base/trace.h"
#include "engine/text/blank_trim.h"
#include "engine/text/code_page.h"
#include "engine/text/word_break.h"

namespace {

// Occurrences in the order (document, position, length).
bool Precedes(const Occurrence& a, const Occurrence& b) {
  // A strict order: of two equal occurrences neither precedes the other, so duplicates pass the
  // order check.
  if (a.doc != b.doc) return a.doc < b.doc;
  if (a.pos != b.pos) return a.pos < b.pos;
  return a.len < b.len;
}

// The scan's state: the position counter and the two waiting indexes.
struct HitScan {
  int occnum;
  const Occurrence* occs;
  HitInfo* hits;
  int64_t counter;
  int start_at = 0;  // the next occurrence waiting for its start
  int end_at = 0;    // the next occurrence waiting for its end

  // One past the hit's last position: pos 5 with len 3 covers 5, 6 and 7 and gives 8.
  int64_t EndOf(int j) const { return int64_t{occs[j].pos} + occs[j].len; }

  // Moves both indexes over occurrences that are resolved or lie too far behind the counter for
  // later text to resolve them.
  void SkipPassed() {
    while (start_at < occnum && (hits[start_at].start != -1 || occs[start_at].pos < counter)) {
      ++start_at;
    }
    while (end_at < occnum && (hits[end_at].end != -1 || EndOf(end_at) < counter)) ++end_at;
  }

  // True when the span of n positions from the counter holds a start or an
  // end still to be found.
  bool NeedsWalk(int n) {
    SkipPassed();
    const int64_t k = counter + n;
    // The second test uses the hit's start and not its end, because occurrences are sorted by
    // start: with (pos 5, len 10) before (pos 6, len 2) the later one ends first, at 8 against 15.
    return (start_at < occnum && occs[start_at].pos < k) || (end_at < occnum && occs[end_at].pos < k);
  }

  // One counted character at byte offsets [at, after).
  void Count(int at, int after) {
    // Several hits may start at one position; the sort by pos lets the loop stop at the first
    // later one. A hit of length 0 ends where it starts, so both offsets are set here.
    for (int j = start_at; j < occnum && occs[j].pos <= counter; ++j) {
      if (occs[j].pos == counter && hits[j].start == -1) {
        hits[j].start = at;
        if (occs[j].len == 0) hits[j].end = at;
      }
    }
    ++counter;
    for (int j = end_at; j < occnum && occs[j].pos < counter; ++j) {
      // The counter now stands one past this character, which is why it is compared with the
      // exclusive end.
      if (EndOf(j) == counter && hits[j].end == -1) hits[j].end = after;
    }
    SkipPassed();
  }

  bool LastResolved() const { return occnum > 0 && hits[occnum - 1].end != -1; }
};

}  // namespace

// Spans without a pending start or end only add the scanner's count to the counter; the others are
// decoded for byte offsets. The occurrences must be sorted, since the loops stop at the first
// later position.
void vktFindHits(const char* docmp, int doclen, char codepage, uint8_t flags, int word_rule,
                 int* startpos, int occnum, const Occurrence* occs, HitInfo* hitinfo) {
  const uint8_t kind = static_cast<uint8_t>(codepage);
  const CodePageInfo cp = vktMakeCodePageInfo(kind);
  const uint8_t line_end = cp.delims[kCpDelimLineEnd];
  const VktRawScanFn scan = vktRawScannerFor(word_rule);
  const uint8_t ctrl_blank = (flags & kNormControlBlank) ? 1 : 0;
  const auto* text = reinterpret_cast<const uint8_t*>(docmp);
  const uint8_t* const text_end = text + (doclen > 0 ? doclen : 0);
  HitScan s{occnum, occs, hitinfo, int64_t{*startpos} + 1};

  uint8_t shift = 0;
  const uint8_t* p = text;
  while (p < text_end && !s.LastResolved()) {
    const void* found = std::memchr(p, line_end, static_cast<size_t>(text_end - p));
    const uint8_t* eol = found != nullptr ? static_cast<const uint8_t*>(found) : text_end;
    const uint8_t* first = nullptr;
    const uint8_t* last = nullptr;
    uint8_t line_shift = shift;
    vktTrimBlanks(p, eol, cp, flags, &first, &last, &line_shift);
    if (first != nullptr && first < last) {
      RawScanRec rec{};
      rec.text = first;
      rec.end = last;
      rec.kind = kind;
      rec.ctrl_blank = ctrl_blank;
      rec.shift_in = line_shift;
      while (rec.text < last) {
        const int n = scan(&rec);
        if (s.NeedsWalk(n)) {
          // Walk from the span's beginning so that the shift state holds;
          // count from its start.
          uint8_t walk_shift = rec.shift_in;
          const uint8_t* q = rec.text;
          while (q < rec.span_end) {
            const uint8_t* next = q + 1;
            const char cls =
                vktNextCharClass(kind, q, &next, rec.span_end, nullptr, ctrl_blank, &walk_shift);
            if (next <= q) next = q + 1;
            if (next > rec.span_end) next = rec.span_end;
            if (q >= rec.span_start && cls != 'S') {
              s.Count(static_cast<int>(q - text), static_cast<int>(next - text));
            }
            q = next;
          }
        } else {
          s.counter += n;
        }
        // A scanner that did not advance would repeat this span forever; the rest of the line is
        // given up instead.
        if (rec.next <= rec.text) break;
        rec.text = rec.next;
        rec.shift_in = rec.shift_out;
      }
      line_shift = rec.shift_out;
    }
    // The shift state runs on across the line end: from the last span when the line had text, else
    // as the blank trimming left it.
    shift = line_shift;
    p = eol < text_end ? eol + 1 : text_end;
  }

  // A hit may reach over either edge of the text. With startpos 5 the first character has number
  // 6; a hit with pos 3 and len 4 gets its end after that character, and its start becomes 0.
  for (int j = 0; j < occnum; ++j) {
    if (hitinfo[j].start != -1 && hitinfo[j].end == -1) hitinfo[j].end = doclen;
    if (hitinfo[j].end != -1 && hitinfo[j].start == -1) hitinfo[j].start = 0;
  }
  *startpos = static_cast<int>(s.counter > INT32_MAX ? INT32_MAX : s.counter);
}

int vktCheckHitArgs(const char* docmp, int doclen, int occnum, const Occurrence* occs,
                    int* startpos, HitInfo* hitinfo, char codepage, ApiStatus* st) {
  if (*startpos < 0 || *startpos > kVktHitStartPosMax) {
    vktSetStatus(st, VKT_RC_START_POSITION, kVktErrHitStartPos);
    return -1;
  }
  const uint8_t kind = static_cast<uint8_t>(codepage);
  if (kind < 1 || kind > kCpKindCount) {
    vktSetStatus(st, VKT_RC_CODEPAGE, kVktErrHitCodepage);
    return -1;
  }
  for (int i = 1; i < occnum; ++i) {
    if (Precedes(occs[i], occs[i - 1])) {
      vktSetStatus(st, VKT_RC_OCC_ORDER, kVktErrHitOrder);
      return -1;
    }
  }
  int word_rule = 0;
  // The first occurrence of non-zero length sets the word rule for the whole scan; later ones are
  // not looked at. When there is none, rule 0 holds.
  for (int i = 0; i < occnum; ++i) {
    if (occs[i].len == 0) continue;
    if (occs[i].word_rule > 1) {
      vktSetStatus(st, VKT_RC_BACKREF, kVktErrHitKind);
      return -1;
    }
    word_rule = occs[i].word_rule;
    break;
  }
  for (int i = 0; i < occnum; ++i) hitinfo[i] = HitInfo{-1, -1};
  vktFindHits(docmp, doclen, codepage, kNormFullKey, word_rule, startpos, occnum, occs, hitinfo);
  return 0;
}

extern "C" {

VKT_EXPORT void VKTgetHitinfo(const char* docmp, int doclen, int occnum, const Occurrence* occs,
                              int startpos, HitInfo* hitinfo, char codepage, ApiStatus* gsp) {
  VktExportFrame f("VKTgetHitinfo", gsp, VktFrameKind::kOpensUnit, "");
  f.SkipEnd();
  f.ParamPointer("docmp", docmp);
  f.Param("doclen", &doclen, 4);
  f.Param("occnum", &occnum, 4);
  for (int ox = 0; occs != nullptr && ox < occnum; ++ox) f.Param("occs[ox]", &occs[ox], 16);
  f.Param("startpos", &startpos, 4);
  f.ParamPointer("hitinfo", hitinfo);
  f.Param("codepage", &codepage, 1);
  f.ParamPointer("gsp", gsp);
  f.ClearStatus();
  // Having no occurrences is not an error: the pointers are then not checked and hitinfo is not
  // written.
  if (occnum <= 0) return;
  vktBridge(gsp, [&] {
    if (occs == nullptr || hitinfo == nullptr || (docmp == nullptr && doclen > 0)) {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrHitArgs);
      return;
    }
    // A copy, because the scan writes its final counter back through the pointer; this export does
    // not hand that value on.
    int pos = startpos;
    vktCheckHitArgs(docmp, doclen, occnum, occs, &pos, hitinfo, codepage, gsp);
  });
  if (f.tracing()) {
    vktTrace(stderr, "VKTgetHitinfo end", nullptr, nullptr, 0);
    vktTraceStatusBlock(gsp, kVktProcessedLast);
    for (int hx = 0; hitinfo != nullptr && hx < occnum; ++hx) {
      vktTrace(stderr, nullptr, "hitinfo[hx]", &hitinfo[hx], 8);
    }
  }
}

}  // extern "C"
