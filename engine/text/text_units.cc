// Text to units and word to key.
#include "engine/text/text_units.h"

#include <cstdlib>
#include <cstring>

#include "engine/text/blank_trim.h"
#include "engine/base/status.h"

namespace {

constexpr int kErrUnitBuffer = 1123;  // the unit buffer cannot be resized
constexpr int kErrKeyFull = 1124;     // a word does not fit its key buffer

// Fills the map entries still open with pos.
void FinishPositionMap(PositionMap* map, uint8_t* pos) {
  if (map == nullptr) return;
  for (PositionList& l : map->list) {
    while (l.next < l.count) l.unit[l.next++] = pos;
  }
}

// The state of one text's conversion.
struct TextRun {
  CodePageInfo cp;
  int width;
  uint8_t ctrl_blank;
  uint8_t word_rule;
  uint8_t blank_unit[kMaxUnitWidth];
  uint8_t full_stop_unit[kMaxUnitWidth];
  uint8_t* out;
  int capacity;
  int len;
  uint8_t shift;
  const uint8_t* prev_start;  // the line converted last, as converted
  const uint8_t* prev_end;
};

// The unit written between joined lines: the separator character (the
// space) converted with control characters as blanks, so that it is the
// blank unit in every kind; the EBCDIC kinds would otherwise read the ASCII
// space as a control character.
void SeparatorUnit(CodePageInfo cp, uint8_t* unit) {
  const uint8_t sep = cp.delims[kCpDelimSeparator];
  int len = kMaxUnitWidth;
  uint8_t shift = 0;
  vktToInternal(cp, &sep, &sep + 1, nullptr, 1, unit, &len, nullptr, &shift);
}

// Before a non-empty line [first, tend) that follows earlier output: the
// separator blank when a word character meets the line break, then class 9
// for a full stop left at the line end.
void JoinLines(TextRun* run, const uint8_t* first, const uint8_t* tend) {
  const int w = run->width;
  uint8_t* last = run->out + run->len - w;
  const uint8_t* next;
  uint8_t probe_shift = run->shift;
  bool word_meets = vktIsWordChar(run->cp.kind, first, &next, tend, run->ctrl_blank,
                                  run->word_rule, &probe_shift) != 0;
  if (!word_meets) {
    LineJoinRec rec{run->cp, run->prev_start, run->prev_end, last, run->ctrl_blank,
                    run->word_rule};
    word_meets = vktIsWordCharRec(&rec) != 0;
  }
  if (word_meets && run->len + w <= run->capacity) {
    std::memcpy(run->out + run->len, run->blank_unit, w);
    run->len += w;
    last += w;
  }
  if (std::memcmp(last, run->full_stop_unit, w) == 0) last[w - 1] = kUnitFullStop;
}

}  // namespace

int vktIsWordChar(CodePageKind kind, const uint8_t* p, const uint8_t** next, const uint8_t* end,
                  uint8_t ctrl_blank, uint8_t word_rule, uint8_t* shift_state) {
  uint8_t local = 0;
  *next = p + 1;
  char cls = vktNextCharClass(kind, p, next, end, nullptr, ctrl_blank,
                              shift_state != nullptr ? shift_state : &local);
  if (kind == kCpUtf8 && end - p >= 2 && p[0] == 0xEF && (p[1] == 0xBC || p[1] == 0xBD)) {
    return 0;
  }
  return cls == 'A' || (word_rule == 1 && cls == 'N') ? 1 : 0;
}

int vktIsWordCharRec(const LineJoinRec* rec) {
  if (rec->last_unit == nullptr || rec->line_end == nullptr || rec->line_end <= rec->line_start) {
    return 0;
  }
  const CodePageKind kind = rec->cp.kind;
  const uint8_t* next;
  uint8_t shift = 0;
  if (kind == kCpUtf8) {
    uint8_t text[8];
    int len = 0;
    vktFromInternal(rec->cp, rec->last_unit, rec->last_unit + vktUnitWidth(rec->cp), 0, text,
                    sizeof text, &len, nullptr);
    return len > 0 &&
           vktIsWordChar(kind, text, &next, text + len, rec->ctrl_blank, rec->word_rule, &shift);
  }
  const uint8_t last = rec->line_end[-1];
  return vktIsWordChar(kind, &last, &next, &last + 1, rec->ctrl_blank, rec->word_rule, &shift) &&
                 vktUnitEqualsChar(rec->cp, rec->last_unit, last) == 0
             ? 1
             : 0;
}

int vktTextToUnits(const uint8_t* text, int length, CodePageInfo cp, NormFlags flags,
                   uint8_t** units, int* unit_len, PositionMap* map, uint8_t word_rule,
                   ApiStatus* st) {
  *unit_len = 0;
  if (length < 0) length = 0;
  const int w = vktUnitWidth(cp);
  const size_t size = static_cast<size_t>(length) * w + 16;
  uint8_t* buffer = static_cast<uint8_t*>(std::realloc(*units, size));
  if (buffer == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kErrUnitBuffer);
    return -1;
  }
  *units = buffer;

  TextRun run{};
  run.cp = cp;
  run.width = w;
  run.ctrl_blank = (flags & kNormControlBlank) ? 1 : 0;
  run.word_rule = word_rule;
  SeparatorUnit(cp, run.blank_unit);
  vktCharToUnit(cp, run.full_stop_unit, cp.delims[kCpDelimFullStop]);
  run.out = buffer;
  run.capacity = static_cast<int>(size);

  const uint8_t lf = cp.delims[kCpDelimLineEnd];
  const uint8_t line_flags = flags & static_cast<uint8_t>(~kNormSkipLeadingBlanks);
  const uint8_t* end = text + length;
  const uint8_t* p = text;
  const uint8_t* first;
  const uint8_t* tend;
  if (flags & kNormSkipLeadingBlanks) {
    vktTrimBlanks(p, end, cp, kNormSkipLeadingBlanks, &first, &tend, &run.shift);
    p = first != nullptr ? first : end;
  }

  while (p < end) {
    const uint8_t* line_end = static_cast<const uint8_t*>(std::memchr(p, lf, end - p));
    if (line_end == nullptr) line_end = end;
    const uint8_t* next = line_end < end ? line_end + 1 : end;
    if ((flags & kNormSkipLeadingBlanks) && next < end) {
      // The next line begins at its first non-blank; the shift state there
      // follows from the shift bytes up to the line end.
      uint8_t probe = vktShiftStateAfter(p, line_end, run.shift);
      vktTrimBlanks(next, end, cp, kNormSkipLeadingBlanks, &first, &tend, &probe);
      next = first != nullptr ? first : end;
    }

    vktTrimBlanks(p, line_end, cp, line_flags, &first, &tend, &run.shift);
    if (first != nullptr) {
      if (run.len > 0) JoinLines(&run, first, tend);
      // A half-width kana at the line end may take its sound mark from the
      // start of the next line, which is then skipped.
      ContinuationText cont{next, end};
      int out_len = run.capacity - run.len;
      vktToInternal(cp, first, tend, &cont, run.ctrl_blank, run.out + run.len, &out_len, map,
                    &run.shift);
      run.len += out_len;
      run.prev_start = first;
      run.prev_end = tend;
      // Shift bytes among the trimmed trailing blanks still switch the state.
      run.shift = vktShiftStateAfter(tend, line_end, run.shift);
      if (cont.text > next) next = cont.text;
    }
    run.shift = vktShiftStateAfter(line_end, next, run.shift);
    p = next;
  }

  FinishPositionMap(map, run.out + run.len);
  *unit_len = run.len;
  return 0;
}

int vktWordToKey(CodePageInfo cp, const uint8_t* word, int length, uint8_t* out, int capacity,
                 int* out_len, NormFlags flags, ApiStatus* st) {
  if (length < 0) length = 0;
  uint8_t shift = 0;
  const uint8_t* first;
  const uint8_t* tend;
  vktTrimBlanks(word, word + length, cp, flags, &first, &tend, &shift);
  if (first == nullptr) {
    if (capacity > 0) out[0] = 0;
    *out_len = 0;
    return 0;
  }
  *out_len = capacity;
  const uint8_t ctrl_blank = (flags & kNormControlBlank) ? 1 : 0;
  int rc = (flags & kNormAlternative)
               ? vktToInternalAlt(cp, first, tend, nullptr, ctrl_blank, out, out_len, nullptr,
                                  &shift)
               : vktToInternal(cp, first, tend, nullptr, ctrl_blank, out, out_len, nullptr,
                               &shift);
  if (rc != kConvOk) {
    vktSetStatus(st, VKT_RC_NORMALIZE, kErrKeyFull);
    return -1;
  }
  return 0;
}
