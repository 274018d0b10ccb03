/*
 * Cuts one document into keys with positions and hands them to the pattern buffer of the work
 * record. The text path checks the caller's boundaries, converts the text to fixed-width units,
 * and walks the stretches the word breaker returns, keeping a running position that later
 * stretches, delimiters and fields build on. The item path checks all values first, then stores
 * numbers, then texts, each text in a position range of its own. Both reuse buffers held by the
 * work record, so one record serves one call at a time. Marking a replaced document comes last,
 * after the keys have been stored.
 */
#include "engine/index/doc_indexing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/index/index_errors.h"
#include "engine/index/creation_session.h"
#include "engine/index/item_text.h"
#include "engine/storage/part_format.h"
#include "engine/index/pattern_buffer.h"
#include "engine/index/stop_words.h"
#include "engine/text/case_fold.h"
#include "engine/text/code_page.h"
#include "engine/text/text_units.h"
#include "engine/text/word_break.h"
#include "engine/base/status.h"
#include "engine/base/util.h"

namespace {

constexpr int kMaxDelimiterNo = 32;
constexpr int kHangulDelimiterNo = 39;
// Occurrences run from 0 to 1023. With item number 254 and occurrence 1023 the base position of a
// text value is 130 x 260096 - 129 = 33812351, which still fits an int.
constexpr int kMaxOccurrence = 1024;

// False with retcode 31 for a position beyond the limit.
inline bool PositionFits(long pos, ApiStatus* gsp) {
  if (pos > kVktMaxPosition) {
    vktSetStatus(gsp, VKT_RC_DOC_TOO_LARGE, kVktMaxPosition);
    return false;
  }
  return true;
}

// Adds a pattern at a position kept in 64 bits (a position beyond the limit
// fails with retcode 31 like any other).
int Add(IndexWork* w, unsigned char code, const unsigned char* src, int docno, long pos,
        int nunits, ApiStatus* gsp) {
  // The check has to come before the cast, because a 64-bit position cut down to int could look
  // valid again.
  if (!PositionFits(pos, gsp)) return -1;
  return vktPattAdd(w, code, src, docno, static_cast<int>(pos), nunits, gsp);
}

// A word or stop-word key of nunits units at a position kept in 64 bits.
int AddWord(IndexWork* w, unsigned char code, const unsigned char* src, int docno, long pos,
            int nunits, ApiStatus* gsp) {
  if (!PositionFits(pos, gsp)) return -1;
  return vktPattAddShortWord(w, code, src, docno, static_cast<int>(pos), nunits, gsp);
}

// The key of `have` bytes at src zero-padded to the session's key bytes.
inline int AddPadded(IndexWork* w, const uint8_t* src, int have, int docno, long pos,
                     ApiStatus* gsp) {
  // The key buffer holds six bytes, so key_bytes must not exceed 6. Bytes beyond the key size are
  // dropped and missing ones stay zero.
  if (!PositionFits(pos, gsp)) return -1;
  unsigned char key[6] = {0};
  int k = w->key_bytes;
  vktCopyKeyBytes(key, src, have < k ? have : k);
  return vktPattAddFixed(w, key, docno, static_cast<int>(pos), gsp);
}

// Prefix keys (when the stretch does not begin the converted text) and the
// n-gram keys of the non-word stretch [b, e); *pos advances by its units.
int AddNgrams(IndexWork* w, int ngram, int width, const uint8_t* first, const uint8_t* b,
              const uint8_t* e, int docno, long* pos, ApiStatus* gsp) {
  int K = w->key_bytes;
  if (K == 6 && width == 3 && ngram == 2) {
    // Bigrams of 3-byte units: when all the stretch's records fit, stored
    // without a check a record (what the general loops below store).
    const bool prefix = b != first && b + 3 < e;
    const long units = (e - b + 2) / 3;
    // The room and the position range are tested once for the whole run, since the stores below
    // test neither. A stretch of 4 units at position 10 that does not open the text needs 5
    // records: the prefix key and a bigram at 10, bigrams at 11 and 12, and the zero-padded last
    // unit at 13.
    if (vktPattFixedRunFits(w, units + (prefix ? 1 : 0), docno, *pos, units)) {
      VktPattern* p = w->patt.cur;
      long at = *pos;
      unsigned char key[6] = {0};
      if (prefix) {
        std::memcpy(key, b, 3);
        vktPattPutFixed(p++, key, docno, static_cast<int>(at));
      }
      const uint8_t* u = b;
      for (; e - u >= 6; u += 3) vktPattPutFixed(p++, u, docno, static_cast<int>(at++));
      for (; u < e; u += 3) {
        std::memset(key, 0, sizeof key);
        vktCopyKeyBytes(key, u, static_cast<int>(e - u));
        vktPattPutFixed(p++, key, docno, static_cast<int>(at++));
      }
      // The records become part of the buffer only here, when the cursor is moved past them.
      // last_doc has to be set by hand because this path bypasses the adding functions.
      w->patt.cur = p;
      w->patt.last_doc = docno;
      *pos = at;
      return 0;
    }
  }
  // A prefix of i units is stored only when the stretch is longer than i units. For a stretch of
  // one unit the loop at the end already stores that unit zero-padded at the same position, so a
  // prefix key would be a duplicate.
  if (b != first) {
    for (int i = 1; i < ngram && b + i * width < e; ++i) {
      if (AddPadded(w, b, i * width, docno, *pos, gsp) != 0) return -1;
    }
  }
  const uint8_t* u = b;
  if (K == 6) {
    // Keys of six whole bytes straight from the units.
    for (; e - u >= 6; u += width) {
      if (!PositionFits(*pos, gsp)) return -1;
      if (vktPattAddFixed(w, u, docno, static_cast<int>(*pos), gsp) != 0) return -1;
      ++*pos;
    }
  }
  // Takes what the six-byte loop left, or the whole stretch for other key sizes. Near the end
  // fewer than K bytes remain and the key is padded, so every unit still gets a key and a
  // position.
  for (; u < e; u += width) {
    int have = e - u >= K ? K : static_cast<int>(e - u);
    if (AddPadded(w, u, have, docno, *pos, gsp) != 0) return -1;
    ++*pos;
  }
  return 0;
}

// The Hangul word-start key of the unit at u: {hangul_class, 0..} and u.
int AddHangulStart(IndexWork* w, const CreateParm& parm, const uint8_t* u, int docno, long pos,
                   ApiStatus* gsp) {
  int width = parm.unit_width;
  // The key is two units wide, the mark and then the unit at u. Clearing it first matters because
  // only the first byte of the mark unit is written.
  unsigned char key[12] = {0};
  key[0] = parm.hangul_class;
  std::memcpy(key + width, u, static_cast<size_t>(width));
  return Add(w, kVktCodeKey, key, docno, pos, 0, gsp);
}

// The caller's delimiters and fields, mapped to unit pointers by the
// conversion.
struct Boundaries {
  int ndelim = 0;
  int nfield = 0;  // field pointers: start and end of each field
  std::vector<const uint8_t*> delim_src, field_src;
  std::vector<uint8_t*> delim_unit, field_unit;
  std::vector<int> delim_no, field_no;
  // The map's lists point into the vectors above, so these must not be resized, nor the struct
  // copied for use elsewhere, once CheckBoundaries has filled the map.
  PositionMap map{};
  // Both cursors only move forward over all stretches of the document. That works because
  // CheckBoundaries insists on ascending pointers.
  int next_delim = 0;
  int next_field = 0;
};

// Checks delimiters and fields before the document's own keys are added and prepares the map that
// the conversion fills. ndelim and nfield are set only at the end, so they stay 0 when there is
// nothing to map.
int CheckBoundaries(const BoundaryInfo* beip, const CreateParm& parm, const char* docmp,
                    int doclen, int docno, Boundaries* bd, ApiStatus* gsp) {
  bool delimiters = beip->delimiter_count != 0;
  bool fields = beip->fld_count != 0;
  if (!delimiters && !fields) return 0;
  int dc = beip->delimiter_count, fc = beip->fld_count;
  CodePageInfo cp = vktMakeCodePageInfo(parm.codepage);
  if (beip->hangul_marks > 1 || (beip->hangul_marks == 1 && !vktIsHangulKind(cp))) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrHangulMarks);
    return -1;
  }
  if (dc < 0 || (dc > 0 && (beip->delimiter_NO == nullptr || beip->boundary_ptr == nullptr))) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrBoundaries);
    return -1;
  }
  if (fc < 0 || (fc > 0 && beip->fld_boundary == nullptr)) {
    vktSetStatus(gsp, VKT_RC_FIELD, docno);
    return -1;
  }
  try {
    bd->delim_src.resize(static_cast<size_t>(dc));
    bd->delim_unit.assign(static_cast<size_t>(dc), nullptr);
    bd->delim_no.resize(static_cast<size_t>(dc));
    bd->field_src.resize(static_cast<size_t>(2 * fc));
    bd->field_unit.assign(static_cast<size_t>(2 * fc), nullptr);
    bd->field_no.resize(static_cast<size_t>(fc));
  } catch (const std::bad_alloc&) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrBoundaryMemory);
    return -1;
  }
  const char* lo = docmp;
  const char* hi = docmp + doclen;
  const char* prev = nullptr;
  for (int i = 0; i < dc; ++i) {
    const char* p = beip->boundary_ptr[i];
    // A pointer equal to hi is accepted, as a boundary may stand right behind the last byte. Equal
    // neighbours pass the order test below, so several delimiters can share one place.
    if (p == nullptr || p < lo || p > hi) {
      vktSetStatus(gsp, VKT_RC_PARAM, kVktErrBoundaries);
      return -1;
    }
    if (prev != nullptr && p < prev) {
      vktSetStatus(gsp, VKT_RC_BOUNDARY_ORDER, kVktErrBoundaryOrder);
      return -1;
    }
    int no = beip->delimiter_NO[i];
    // Number 39 is accepted only when the caller announces Hangul marks of its own;
    // vktIndexTextDoc then does not search for Hangul word starts itself.
    bool ok = (no >= 1 && no <= kMaxDelimiterNo) || (no == kHangulDelimiterNo && beip->hangul_marks == 1);
    if (!ok) {
      vktSetStatus(gsp, VKT_RC_SEPARATING_RULE, kVktErrDelimiterNumber);
      return -1;
    }
    prev = p;
    bd->delim_src[static_cast<size_t>(i)] = reinterpret_cast<const uint8_t*>(p);
    bd->delim_no[static_cast<size_t>(i)] = no;
  }
  const char* prev_end = nullptr;
  for (int i = 0; i < fc; ++i) {
    const FieldBoundary& f = beip->fld_boundary[i];
    const char* s = f.fld_start_ptr;
    const char* e = f.fld_end_ptr;
    // Fields may be empty and may touch, but must not overlap: after a field ending at byte 20 the
    // next may start at 20, not at 19.
    bool ok = s != nullptr && e != nullptr && s >= lo && s <= hi && e >= lo && e <= hi && e >= s &&
              (prev_end == nullptr || s >= prev_end) && f.fld_number != 0;
    if (!ok) {
      vktSetStatus(gsp, VKT_RC_FIELD, docno);
      return -1;
    }
    prev_end = e;
    // Field i takes slots 2i and 2i + 1 for its start and end. The indexing loop gets back to the
    // field number by halving the slot, so slots 4 and 5 both give field 2.
    bd->field_src[static_cast<size_t>(2 * i)] = reinterpret_cast<const uint8_t*>(s);
    bd->field_src[static_cast<size_t>(2 * i + 1)] = reinterpret_cast<const uint8_t*>(e);
    bd->field_no[static_cast<size_t>(i)] = f.fld_number;
  }
  bd->ndelim = dc;
  bd->nfield = 2 * fc;
  bd->map.list[0] = {dc, bd->delim_src.data(), bd->delim_unit.data(), 0};
  bd->map.list[1] = {2 * fc, bd->field_src.data(), bd->field_unit.data(), 0};
  return 0;
}

// The units of the sentence characters '.', '?', '!' and ' '.
// A unit's bytes (width 2 or 3) as one value, for comparing units.
inline uint32_t UnitKey(const uint8_t* u, int width) {
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         (width == 3 ? static_cast<uint32_t>(u[2]) << 16 : 0);
}

// The units of the sentence characters '.', '?', '!' and ' ', and their
// UnitKey values.
struct SentenceUnits {
  uint8_t stop[kMaxUnitWidth], question[kMaxUnitWidth], bang[kMaxUnitWidth], space[kMaxUnitWidth];
  uint32_t stop_key, question_key, bang_key, space_key;
};

void MakeSentenceUnits(CodePageInfo cp, SentenceUnits* s) {
  std::memset(s, 0, sizeof *s);
  vktCharToUnit(cp, s->stop, '.');
  vktCharToUnit(cp, s->question, '?');
  vktCharToUnit(cp, s->bang, '!');
  vktCharToUnit(cp, s->space, ' ');
  const int width = vktUnitWidth(cp);
  s->stop_key = UnitKey(s->stop, width);
  s->question_key = UnitKey(s->question, width);
  s->bang_key = UnitKey(s->bang, width);
  s->space_key = UnitKey(s->space, width);
}

// The sentence units of every kind, made once (they depend on the kind
// alone): per document only a copy.
struct SentenceUnitTable {
  // Slot 0 is unused so that the code page kind can serve as the index directly.
  SentenceUnits kind[kCpKindCount + 1];
  SentenceUnitTable() : kind() {
    for (int k = 1; k <= kCpKindCount; ++k) {
      MakeSentenceUnits(vktMakeCodePageInfo(static_cast<CodePageKind>(k)), &kind[k]);
    }
  }
};

void SentenceUnitsOf(uint8_t codepage, SentenceUnits* s) {
  // A code page outside the table is built on the spot, which keeps the lookup within the array.
  if (codepage < 1 || codepage > kCpKindCount) {
    MakeSentenceUnits(vktMakeCodePageInfo(codepage), s);
    return;
  }
  static const SentenceUnitTable table;
  *s = table.kind[codepage];
}

// Sentence ends of the non-word stretch [b, e) (next: where the breaker
// goes on); units of class 9 become the '.' unit.
inline int AddSentenceEnds(IndexWork* w, CodePageInfo cp, const SentenceUnits& su, bool markers,
                           uint8_t* b, const uint8_t* e, const uint8_t* next, int docno,
                           long runpos, ApiStatus* gsp) {
  const int width = vktUnitWidth(cp);
  const VktSentenceEndFn is_end_unit = vktSentenceEndTable[cp.table_kind - 1];
  for (uint8_t* u = b; u < e; u += width) {
    bool end;
    // The rewrite to '.' happens even when markers are disabled, because the n-gram keys are made
    // from these same units afterwards and must see the plain full stop.
    if (u[width - 1] == kUnitFullStop) {
      std::memcpy(u, su.stop, static_cast<size_t>(width));
      end = true;
    } else {
      const uint32_t k = UnitKey(u, width);
      if (k == su.question_key || k == su.bang_key) {
        end = true;
      } else if (k == su.stop_key) {
        // A '.' ends a sentence only when a space unit follows it. At the end of the stretch there
        // is no unit to look at, so next > e decides: the breaker has skipped something, and the
        // '.' is not directly followed by more text.
        end = u + width < e ? UnitKey(u + width, width) == su.space_key : next > e;
      } else {
        end = is_end_unit(u, width) != 0;
      }
    }
    if (end && markers) {
      // The marker stands one position after the ending unit. In a stretch that starts at position
      // 10, a '?' as third unit gives 10 + 2 + 1 = 13.
      if (Add(w, kVktCodeSentence, nullptr, docno, runpos + (u - b) / width + 1, 0, gsp) != 0) {
        return -1;
      }
    }
  }
  return 0;
}

// A pointer in front of the stretch, for example in blanks the breaker skipped, counts as offset 0
// and so lands on the first position of the stretch.
long Offset(const uint8_t* p, const uint8_t* b, int width) {
  return p > b ? static_cast<long>((p - b) / width) : 0;
}

}  // namespace

// Both indexing functions call this as their last step, so a document that fails earlier does not
// get its number on the delete list. Without a DocInfo nothing is marked.
int vktReplaceDoc(IndexWork* w, int docno, const DocInfo* di, ApiStatus* gsp) {
  if (di == nullptr || di->usDocType != 2) return 0;
  return vktDelListAddDoc(w, docno, gsp);
}

int vktIndexTextDoc(IndexWork* w, const CreateParm& parm, const char* docmp, int doclen,
                    int docno, int* startpos, const BoundaryInfo* beip, const DocInfo* di,
                    ApiStatus* gsp) {
  const int width = parm.unit_width;
  const int caller_start = *startpos;
  // Positions are kept as long through the whole function, so that running past the limit is
  // noticed instead of overflowing an int.
  long pos = static_cast<long>(caller_start) + 1;
  // 1. The pending end of an earlier document.
  int carried = 0;
  // The end marker of a document can be written only when a higher number arrives, since until
  // then another call may continue the document. Clearing pend_count keeps the marker from being
  // added twice.
  if (docno > w->pend_doc && w->pend_count > 0) {
    if (vktPattAdd(w, kVktCodeDocEnd, nullptr, w->pend_doc, w->pend_count, 0, gsp) != 0) return -1;
    w->pend_count = 0;
  } else if (docno == w->pend_doc) {
    // The count from earlier calls is carried on so that the end marker covers the whole document
    // and not just its last piece.
    carried = w->pend_count;
  }
  CodePageInfo cp = vktMakeCodePageInfo(parm.codepage);
  SentenceUnits su;
  SentenceUnitsOf(parm.codepage, &su);
  Boundaries bd;
  if (beip != nullptr && CheckBoundaries(beip, parm, docmp, doclen, docno, &bd, gsp) != 0) {
    return -1;
  }
  bool mapped = bd.ndelim > 0 || bd.nfield > 0;
  int unit_len = 0;
  if (vktTextToUnits(reinterpret_cast<const uint8_t*>(docmp), doclen, cp, kNormFullKey,
                     &w->unit_buf, &unit_len, mapped ? &bd.map : nullptr, parm.word_rule,
                     gsp) != 0) {
    return -1;
  }
  // Text that converts to no units leaves *startpos and the pending end as they are and stores no
  // boundaries, but a replacement is still marked.
  if (unit_len <= 0) return vktReplaceDoc(w, docno, di, gsp);

  uint8_t* first = w->unit_buf;
  uint8_t* end = first + unit_len;
  VktUnitBreakFn breaker = vktUnitBreakerFor(parm.word_rule);
  // With this bit set the units themselves are folded, so the stored keys hold folded letters.
  // Without it the keys keep the letters as converted and only a copy is folded for the stop-word
  // lookup.
  bool fold_in_place = (parm.disable & kVktDisableFold) != 0;
  bool markers = (parm.disable & kVktDisableSentence) == 0;
  bool hangul = vktIsHangulKind(cp) && (beip == nullptr || beip->hangul_marks == 0);
  uint8_t word_copy[kVktMaxWordUnits * kMaxUnitWidth];
  const int stop_longest = vktStopWordLongest(w, 0);
  // The stretches of the units, with the breaker inlined for rule 0 over
  // 3-byte units (the common case) and called for the others.
  auto index_units = [&](auto brk) -> int {
    for (const uint8_t* at = first; at < end;) {
      const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
      int is_word = brk(at, end, width, &ws, &we, &next);
      // Guarantees progress: if the breaker gives no next position or does not move forward, this
      // stretch becomes the last one instead of looping for ever.
      if (next == nullptr || next <= at) next = end;
      at = next;
      if (ws == nullptr || we == nullptr || we <= ws) continue;
      uint8_t* b = const_cast<uint8_t*>(ws);
      const uint8_t* e = we;
      // The start of the stretch is remembered because pos moves on before Hangul starts,
      // delimiters and fields are placed, and these are all counted from the start.
      long runpos = pos;
      if (is_word) {
        int n = static_cast<int>((e - b) / width);
        int r = 1;  // not a stop word when longer than the list's longest
        if (fold_in_place) {
          vktFoldLetterClass(b, static_cast<int>(e - b), width);
          if (n <= stop_longest) r = vktStopWordCheck(w, 0, b, n, nullptr, gsp);
        } else if (n <= stop_longest) {
          size_t bytes = static_cast<size_t>(e - b);
          if (bytes > sizeof word_copy) bytes = sizeof word_copy;
          std::memcpy(word_copy, b, bytes);
          r = vktStopWordCheck(w, 0, word_copy, n, vktFoldLetterClass, gsp);
        }
        if (r < 0) return -1;
        // Result 1 stores an ordinary word key and 2 a stop-word key; any other non-negative
        // result stores nothing. With folding in place the stop-word key goes under document 0 at
        // position 1, otherwise under the real document and position.
        if (r == 1) {
          if (AddWord(w, kVktCodeKey, b, docno, pos, n, gsp) != 0) return -1;
        } else if (r == 2) {
          int rc = fold_in_place ? AddWord(w, kVktCodeStopWord, b, 0, 1, n, gsp)
                                 : AddWord(w, kVktCodeStopWord, b, docno, pos, n, gsp);
          if (rc != 0) return -1;
        }
        // The word uses up its positions whether or not a key was stored, which keeps distances
        // between the remaining words true. After a 4-unit word at position 7 the next stretch
        // starts at 11.
        pos += n;
      } else {
        // This must run before AddNgrams, which reads the units that are rewritten here and moves
        // pos.
        if (AddSentenceEnds(w, cp, su, markers, b, e, next, docno, runpos, gsp) != 0) return -1;
        if (AddNgrams(w, parm.ngram_length, width, first, b, e, docno, &pos, gsp) != 0) return -1;
        if (hangul) {
          for (const uint8_t* u = b; u < e; u += width) {
            if (vktMayStartHangulRun(cp, u) && vktHangulRunClass(cp, b, u) == 'M' &&
                AddHangulStart(w, parm, u, docno, runpos + (u - b) / width, gsp) != 0) {
              return -1;
            }
          }
        }
      }
      // Takes the delimiters up to and including the end of this stretch. With runpos 10 and three
      // units, one at e gets position 13. One in the blanks behind e waits for the next stretch
      // and gets 13 as well, because blanks take no position.
      while (bd.next_delim < bd.ndelim && bd.delim_unit[static_cast<size_t>(bd.next_delim)] <= e) {
        const uint8_t* p = bd.delim_unit[static_cast<size_t>(bd.next_delim)];
        int no = bd.delim_no[static_cast<size_t>(bd.next_delim)];
        long P = runpos + Offset(p, b, width);
        int rc = 0;
        if (no == kHangulDelimiterNo) {
          // A Hangul mark at the very end of the text has no unit to build a key from, so it is
          // passed over.
          if (p < end) rc = AddHangulStart(w, parm, p, docno, P, gsp);
        } else {
          rc = Add(w, static_cast<unsigned char>(no), nullptr, docno, P, 0, gsp);
        }
        if (rc != 0) return -1;
        ++bd.next_delim;
      }
      while (bd.next_field < bd.nfield && bd.field_unit[static_cast<size_t>(bd.next_field)] <= e) {
        const uint8_t* p = bd.field_unit[static_cast<size_t>(bd.next_field)];
        long P = runpos + Offset(p, b, width);
        if (!PositionFits(P, gsp)) return -1;
        int fno = bd.field_no[static_cast<size_t>(bd.next_field / 2)];
        if (vktPattAddField(w, fno, docno, static_cast<int>(P), gsp) != 0) return -1;
        ++bd.next_field;
      }
    }
    return 0;
  };
  int rc;
  if (breaker == vktBreakWordRule0 && width == 3) {
    rc = index_units([](const uint8_t* s, const uint8_t* e, int, const uint8_t** ws,
                        const uint8_t** we, const uint8_t** next) {
      return vktBreakWordRule0Width3(s, e, ws, we, next);
    });
  } else {
    rc = index_units(breaker);
  }
  if (rc != 0) return -1;
  // Field pointers behind the last stretch, such as a field end after trailing blanks, take the
  // position following the last unit used.
  for (; bd.next_field < bd.nfield; ++bd.next_field) {
    if (!PositionFits(pos, gsp)) return -1;
    int fno = bd.field_no[static_cast<size_t>(bd.next_field / 2)];
    if (vktPattAddField(w, fno, docno, static_cast<int>(pos), gsp) != 0) return -1;
  }
  // A word is checked only at its first position, so its later units can still pass the limit.
  // This catches that case before the value is narrowed to int.
  if (pos - 1 > kVktMaxPosition) {
    vktSetStatus(gsp, VKT_RC_DOC_TOO_LARGE, kVktMaxPosition);
    return -1;
  }
  int last = static_cast<int>(pos - 1);
  *startpos = last;
  // The count is the positions used, not the last position. A first call using 1 to 5 leaves 5; a
  // second call for the same document with *startpos 100 and three units ends at 103 and leaves
  // 103 - 100 + 5 = 8.
  vktPattSetDocEnd(w, docno, last, last - caller_start + carried);
  return vktReplaceDoc(w, docno, di, gsp);
}

// ---- items ----

namespace {

// The entries point into the caller's array and are rebuilt in each call; only the memory of the
// table outlives it.
struct ItemRef {
  const ItemValue* value;
  int index;       // place in the caller's array
  int occurrence;
};

}  // namespace

// The first loop checks type, number and reserved bytes of all values before a key is added, so a
// document refused for one of these leaves nothing in the buffer. It also measures the memory the
// texts need.
int vktIndexItemDoc(IndexWork* w, const CreateParm& parm, int docno, int item_num,
                    const ItemValue* item, const DocInfo* di, ApiStatus* gsp) {
  const int width = parm.unit_width;
  size_t work = 0;
  int texts = 0;
  for (int i = 0; i < item_num; ++i) {
    const ItemValue& v = item[i];
    if (!vktAllZero(v.reserved1, sizeof v.reserved1) || !vktAllZero(v.reserved2, sizeof v.reserved2) ||
        !vktAllZero(v.reserved3, sizeof v.reserved3)) {
      vktSetStatus(gsp, VKT_RC_RESERVED, kVktErrItemValueReserved);
      return -1;
    }
    if (v.item_type == 'C') {
      // The upper bound of 254 keeps the position ranges apart: number 254 at occurrence 0 has
      // range 254, and number 1 at occurrence 1 has range 255.
      if (v.item_number < 1 || v.item_number > 254) {
        vktSetStatus(gsp, VKT_RC_ITEM_NUMBER, docno);
        return -1;
      }
      if (v.char_ptr != nullptr && v.char_len > 0) {
        // The buffer holds one text at a time, so the largest need counts and not the sum. Ten
        // characters at width 3 ask for (10 + 2) x 3 + 1 = 37 bytes.
        size_t need = (static_cast<size_t>(v.char_len) + 2) * static_cast<size_t>(width) + 1;
        if (need > work) work = need;
        ++texts;
      }
    } else if (v.item_type == 'N') {
      if (v.item_number < 1) {
        vktSetStatus(gsp, VKT_RC_ITEM_NUMBER, docno);
        return -1;
      }
    } else {
      vktSetStatus(gsp, VKT_RC_ITEM_TYPE, docno);
      return -1;
    }
  }
  // The work buffer and the table live in the work record.
  if (work > static_cast<size_t>(w->item_buf_cap)) {
    // The pointer and capacity in the record change only after success. When realloc fails, the
    // old block is still valid and still owned by the record.
    void* grown = std::realloc(w->item_buf, work);
    if (grown == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrItemBuffer);
      return -1;
    }
    w->item_buf = static_cast<uint8_t*>(grown);
    w->item_buf_cap = static_cast<int32_t>(work);
  }
  if (texts > w->item_table_cap) {
    void* grown = std::realloc(w->item_table, sizeof(ItemRef) * static_cast<size_t>(texts));
    if (grown == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrItemTable);
      return -1;
    }
    w->item_table = grown;
    w->item_table_cap = texts;
  }
  ItemRef* table = static_cast<ItemRef*>(w->item_table);
  int nt = 0;
  for (int i = 0; i < item_num; ++i) {
    const ItemValue& v = item[i];
    if (v.item_type == 'C' && v.char_ptr != nullptr && v.char_len > 0) table[nt++] = {&v, i, 0};
  }
  // vktCompareItemNumbers: by item number, equal numbers in input order.
  // Insertion sort: stable, and the values of one document are few.
  for (int i = 1; i < nt; ++i) {
    ItemRef x = table[i];
    int j = i;
    for (; j > 0 && table[j - 1].value->item_number > x.value->item_number; --j) {
      table[j] = table[j - 1];
    }
    table[j] = x;
  }
  bool repeats = false;
  for (int i = 1; i < nt; ++i) {
    if (table[i].value->item_number == table[i - 1].value->item_number) {
      // Equal numbers are neighbours after the sort, so each counts on from the one before. Input
      // numbers 5, 3, 5 become 3, 5, 5 with occurrences 0, 0, 1.
      table[i].occurrence = table[i - 1].occurrence + 1;
      repeats = true;
      if (table[i].occurrence >= kMaxOccurrence) {
        vktSetStatus(gsp, VKT_RC_ITEM_COUNT, docno);
        return -1;
      }
    }
  }
  if (repeats) {
    // vktCompareItemOccurrences: by occurrence, then item number.
    std::sort(table, table + nt, [](const ItemRef& a, const ItemRef& b) {
      if (a.occurrence != b.occurrence) return a.occurrence < b.occurrence;
      return a.value->item_number < b.value->item_number;
    });
  }

  long numeric_pos = 1;
  for (int i = 0; i < item_num; ++i) {
    const ItemValue& v = item[i];
    if (v.item_type != 'N') continue;
    unsigned char key[kVktItemKeyMax];
    int len = vktEncodeItemKey(&v.num_value, v.item_number, parm.fixed_unit_width, key);
    if (Add(w, kVktCodeNumber, key, docno, numeric_pos, len / 2, gsp) != 0) return -1;
    ++numeric_pos;
  }
  // From here on highest is one above the last position used, or 1 when there are no numbers. The
  // text loop raises it in the same sense, as P ends just behind the last unit.
  long highest = numeric_pos;
  CodePageInfo cp = vktMakeCodePageInfo(parm.codepage);
  bool fold_in_place = (parm.disable & kVktDisableFold) != 0;
  for (int t = 0; t < nt; ++t) {
    const ItemRef& r = table[t];
    const ItemValue& v = *r.value;
    int len = 0;
    if (vktNormalizeItemText(v.item_number, v.char_ptr, v.char_len, cp, w->item_buf,
                             w->item_buf_cap, &len, gsp) != 0) {
      return -1;
    }
    // A longer text would run into the positions of the next value. Exactly 130 units still fit:
    // item 1 fills 1 to 130 and item 2 starts at 131.
    if (len / width > kVktItemTextUnits) {
      vktSetStatus(gsp, VKT_RC_ITEM_TOO_LONG, docno);
      return -1;
    }
    long P = static_cast<long>(kVktItemTextUnits) * (v.item_number + 254L * r.occurrence) - 129;
    uint8_t* first = w->item_buf;
    uint8_t* end = first + len;
    for (const uint8_t* at = first; at < end;) {
      const uint8_t *ws = nullptr, *we = nullptr, *next = nullptr;
      int is_word = vktBreakItemWord(at, end, width, &ws, &we, &next);
      if (next == nullptr || next <= at) next = end;
      at = next;
      if (ws == nullptr || we == nullptr || we <= ws) continue;
      uint8_t* b = const_cast<uint8_t*>(ws);
      if (is_word) {
        int n = static_cast<int>((we - b) / width);
        if (fold_in_place) vktFoldLetterClass(b, static_cast<int>(we - b), width);
        if (Add(w, kVktCodeKey, b, docno, P, n, gsp) != 0) return -1;
        P += n;
      } else if (AddNgrams(w, parm.ngram_length, width, first, b, we, docno, &P, gsp) != 0) {
        return -1;
      }
    }
    if (P > highest) highest = P;
  }
  if (highest >= 1 && Add(w, kVktCodeDocEnd, nullptr, docno, highest, 0, gsp) != 0) return -1;
  // Items arrive complete in one call, so the end marker was written directly above and the count
  // passed on is 0.
  vktPattSetDocEnd(w, docno, static_cast<int>(highest > kVktMaxPosition ? 0 : highest), 0);
  return vktReplaceDoc(w, docno, di, gsp);
}
