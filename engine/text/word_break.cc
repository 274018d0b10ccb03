// Word break over units and over raw text.
//
// The unit breakers share one loop (vktSplitRunsInline), instantiated per
// breaker with its two unit tests inlined: they run for every unit of every
// indexed document.
#include "engine/text/word_break.h"

namespace {

// Classes one character without committing the shift state or the
// continuation: the caller commits them when it takes the character.
struct CharStep {
  char cls;
  const uint8_t* next;
  uint8_t shift;
  ContinuationText cont;
};

// Works on copies of the shift state and the continuation, so a character that is looked at and
// then refused leaves no trace. Without a continuation the classifier gets a null pointer, not the
// address of the empty copy.
inline CharStep ClassAt(const RawScanRec* rec, const uint8_t* p, uint8_t shift,
                        const ContinuationText* cont) {
  CharStep step;
  step.shift = shift;
  step.cont = cont != nullptr ? *cont : ContinuationText{nullptr, nullptr};
  step.next = p + 1;
  step.cls = vktNextCharClass(rec->kind, p, &step.next, rec->end,
                              cont != nullptr ? &step.cont : nullptr, rec->ctrl_blank,
                              &step.shift);
  if (step.next <= p) step.next = p + 1;  // always make progress
  // Keeps next within the text, so the scan loops, which test p >= end, stop exactly at end.
  if (step.next > rec->end) step.next = rec->end;
  return step;
}

template <bool kDigitsAreWords>
inline bool IsWordClass(char cls) {
  return cls == 'A' || (kDigitsAreWords && cls == 'N');
}

// Takes one span from rec->text and fills in the out fields. The class of the first character
// decides which kind it is. With digits not counted as words, the classes B N N B N B A give a
// span from the first N to the third, result 4 (the inner blank counts, the outer ones do not),
// and next at the A.
template <bool kDigitsAreWords>
int ScanSpan(RawScanRec* rec) {
  const uint8_t* const text = rec->text;
  const uint8_t* const end = rec->end;
  rec->shift_out = rec->shift_in;
  if (text >= end) {
    rec->span_start = text;
    rec->span_end = end;
    rec->next = end;
    return 0;
  }
  uint8_t shift = rec->shift_in;
  const uint8_t* p = text;
  // The single place where a step is committed: shift state, continuation and position move
  // together, so shift_out fits the place where next points.
  auto take = [&](const CharStep& step) {
    shift = step.shift;
    if (rec->cont != nullptr) *rec->cont = step.cont;
    p = step.next;
  };

  CharStep step = ClassAt(rec, p, shift, rec->cont);
  if (IsWordClass<kDigitsAreWords>(step.cls)) {
    int count = 0;
    for (;;) {
      take(step);
      ++count;
      // At the limit the loop stops before classing another character; the rest of a long run
      // starts the next span.
      if (p >= end || count >= kVktMaxWordUnits) break;
      step = ClassAt(rec, p, shift, rec->cont);
      // The refused character is not taken, so its shift change is left to the call that begins
      // there. A shift byte is refused here too and so ends a word.
      if (!IsWordClass<kDigitsAreWords>(step.cls)) break;
    }
    rec->span_start = text;
    rec->span_end = p;
    rec->next = p;
    rec->shift_out = shift;
    return count;
  }

  // A non-word stretch up to the next word character.
  const uint8_t* span_start = nullptr;
  const uint8_t* span_end = nullptr;
  int ordinal = 0;
  int result = 0;
  for (;;) {
    const uint8_t* at = p;
    take(step);
    if (step.cls != 'S') {  // shift bytes take no position
      if (span_start == nullptr && step.cls != 'B') span_start = at;  // after leading blanks
      if (span_start != nullptr) {
        ++ordinal;
        // Only a non-blank moves the end and the result, so trailing blanks raise ordinal without
        // being reported.
        if (step.cls != 'B') {
          result = ordinal;
          span_end = p;
        }
      }
    }
    if (p >= end) break;
    step = ClassAt(rec, p, shift, rec->cont);
    if (IsWordClass<kDigitsAreWords>(step.cls)) break;
  }
  // With nothing but blanks and shift bytes both ends fall on next: an empty span with result 0.
  rec->span_start = span_start != nullptr ? span_start : p;
  rec->span_end = span_end != nullptr ? span_end : p;
  rec->next = p;
  rec->shift_out = shift;
  return result;
}

}  // namespace

int vktSplitWordRuns(const uint8_t* start, const uint8_t* end, int width,
                     const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next,
                     VktUnitTestFn word_test, VktUnitTestFn blank_test) {
  return vktSplitRunsInline<0>(start, end, width, word_start, word_end, next, word_test, blank_test);
}

int vktBreakWordRule0(const uint8_t* start, const uint8_t* end, int width,
                      const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next) {
  if (width == 3) return vktBreakWordRule0Width3(start, end, word_start, word_end, next);
  if (width == 2) {
    // A constant width of 2 lets the inlined tests read the class straight from byte 1 of each
    // unit.
    return vktSplitRunsInline<2>(start, end, width, word_start, word_end, next, vktIsLetterUnit,
                        vktIsSpaceUnit);
  }
  return vktSplitRunsInline<0>(start, end, width, word_start, word_end, next, vktIsLetterUnit,
                      vktIsSpaceUnit);
}

int vktBreakWordRule1(const uint8_t* start, const uint8_t* end, int width,
                      const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next) {
  return vktSplitRunsInline<0>(start, end, width, word_start, word_end, next, vktIsWordOrDigitUnit,
                      vktIsSpaceUnit);
}

int vktBreakItemWord(const uint8_t* start, const uint8_t* end, int width,
                     const uint8_t** word_start, const uint8_t** word_end, const uint8_t** next) {
  // The blank test never holds, so blanks stay in the non-word stretch and after a word *next
  // equals *word_end.
  return vktSplitRunsInline<0>(start, end, width, word_start, word_end, next, vktIsLetterUnit,
                      vktNoSentenceEnd);
}

int vktScanWordSpan(RawScanRec* rec) { return ScanSpan<false>(rec); }

int vktScanWordSpanNum(RawScanRec* rec) { return ScanSpan<true>(rec); }

// Must follow the field order of BreakFuncTable. The two functions of a pair have the same type,
// so swapping them would still compile and quietly exchange the word rules.
const BreakFuncTable vktBreakFuncTable = {
    vktScanWordSpan,
    vktScanWordSpanNum,
    vktBreakWordRule0,
    vktBreakWordRule1,
};
