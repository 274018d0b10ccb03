// The pattern buffer of a creation session: adding patterns, the pending
// document end, and the allocation and release of the session's buffers.
//
// Buffer policy of vktPattAdd when the records of a new pattern do not fit:
//   a. when the buffer holds patterns of documents before the current one,
//      those are flushed as one section and the current document's patterns
//      move to the buffer's start (a document is not split at a flush);
//   b. otherwise (the buffer holds the current document alone) it grows by
//      the growth step while 2 x size + step stays below 10 MB, or else is
//      flushed whole (the document then spans two sections).
#ifndef VKT_ENGINE_INDEX_PATTERN_BUFFER_H_
#define VKT_ENGINE_INDEX_PATTERN_BUFFER_H_

#include <cstdint>

#include <cstring>

#include "engine/index/index_work.h"
#include "vkt4base.h"

// The errcodes of this concept, by name.
inline constexpr int kVktErrPatternCode = 14;
inline constexpr int kVktErrPatternBuffer = 519;
inline constexpr int kVktErrPatternSections = 520;
inline constexpr int kVktErrPostingBuffer = 521;
inline constexpr int kVktErrPatternLevels = 525;

inline constexpr int32_t kVktMaxDocno = 2147483646;
inline constexpr int32_t kVktMaxPosition = 1073741823;

// Adds one pattern. code: ')' a key, '+' a stop-word key, '*' a field-number
// or item key, 0..32 a delimiter or sentence marker, '&' a document end.
// src: the key's units (for ')' with nunits 0 exactly the session's key byte
// count; for '*' with nunits 0 six bytes); nunits: the key's length in units
// (0 for fixed keys and markers). Returns 0, or -1 with the status set:
// 2/14 (code), 30/docno, 31/position, 129/296 (growth limit or a pattern
// larger than the whole buffer), 11/222, and the flush's failures.
int vktPattAdd(IndexWork* w, unsigned char code, const unsigned char* src, int docno, int pos,
               int nunits, ApiStatus* gsp);

// Copies the n (0..6) bytes of a key by sizes known at the call, which
// compile to plain moves (a copy of a length known only at run time calls
// the library for a few bytes).
inline void vktCopyKeyBytes(unsigned char* dst, const unsigned char* src, int n) {
  switch (n) {
    case 6: std::memcpy(dst, src, 6); break;
    case 5: std::memcpy(dst, src, 5); break;
    case 4: std::memcpy(dst, src, 4); break;
    case 3: std::memcpy(dst, src, 3); break;
    case 2: std::memcpy(dst, src, 2); break;
    case 1: dst[0] = src[0]; break;
    default: break;
  }
}

// The record of a fixed key (code ')' with nunits 0) at p: key holds 6
// bytes, zero beyond the session's key bytes. No checks.
inline void vktPattPutFixed(VktPattern* p, const unsigned char* key, int docno, int pos) {
  VktPattern r{};
  r.kind = kVktKindFixed;
  std::memcpy(r.key, key, 6);
  r.code = kVktCodeKey;
  r.docno = docno;
  r.pos = pos;
  r.flag = kVktPostNormal;
  *p = r;
}

// True when docno and pos are a valid document number and position for a
// pattern (outside them vktPattAdd refuses with its statuses).
inline bool vktPattPlaceValid(int docno, long pos) {
  return docno >= 0 && docno <= kVktMaxDocno && pos >= 1 && pos <= kVktMaxPosition;
}

// True when n (>= 1) records fit the buffer as it is and docno and the
// positions first_pos..first_pos + positions - 1 are valid: n fixed keys of
// those positions may then be stored with vktPattPutFixed (at patt.cur on,
// then patt.cur and patt.last_doc set), which is what vktPattAdd stores.
inline bool vktPattFixedRunFits(const IndexWork* w, long n, int docno, long first_pos,
                                long positions) {
  return w->patt.end - w->patt.cur >= n && vktPattPlaceValid(docno, first_pos) &&
         first_pos + positions - 1 <= kVktMaxPosition;
}

// Adds a fixed key (code ')' with nunits 0): key holds 6 bytes, zero beyond
// the session's key bytes. With room for its record it is stored here (the
// record vktPattAdd would store), else it goes through vktPattAdd.
inline int vktPattAddFixed(IndexWork* w, const unsigned char* key, int docno, int pos,
                           ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  if (b.cur < b.end && vktPattPlaceValid(docno, pos)) {
    vktPattPutFixed(b.cur, key, docno, pos);
    ++b.cur;
    b.last_doc = docno;
    return 0;
  }
  return vktPattAdd(w, kVktCodeKey, key, docno, pos, 0, gsp);
}

// Adds a word (code ')') or stop-word key (code '+') of nunits (> 0) units:
// the records vktPattAdd stores for it, written directly when the session's
// units are 3 bytes stored in 2 and the records fit; else through vktPattAdd.
int vktPattAddWord(IndexWork* w, unsigned char code, const unsigned char* src, int docno, int pos,
                   int nunits, ApiStatus* gsp);

// A 3-byte unit u stored in 2 bytes: u[0], then ((u[2] mod 6) x 64 +
// (u[1] & 0x3F)) & 0xFF; the table holds the first term (mod 256) by u[2].
struct VktStoredHighBits {
  unsigned char v[256];
  constexpr VktStoredHighBits() : v() {
    for (int i = 0; i < 256; ++i) v[i] = static_cast<unsigned char>(((i % 6) * 64) & 0xFF);
  }
};
inline constexpr VktStoredHighBits kVktStoredHigh{};

inline void vktPutStoredUnit(unsigned char* out, const unsigned char* u) {
  out[0] = u[0];
  out[1] = static_cast<unsigned char>(kVktStoredHigh.v[u[2]] + (u[1] & 0x3F));
}

// The head record at p of a word or stop-word key (code ')' or '+') of
// nunits 3-byte units stored in 2 that takes h records: its first 3 units.
// Built on the stack (no stores into the buffer that the source bytes might
// alias), then copied.
inline void vktPattPutWordHead(VktPattern* p, unsigned char code, int h, const unsigned char* src,
                               int docno, int pos, int nunits) {
  VktPattern r{};
  r.kind = kVktKindVar;
  r.code = static_cast<unsigned char>(h);
  r.docno = docno;
  r.pos = pos;
  r.flag = code == kVktCodeStopWord ? kVktPostStopWord : kVktPostNormal;
  const int head_units = nunits < 3 ? nunits : 3;
  for (int u = 0; u < head_units; ++u) vktPutStoredUnit(r.key + 2 * u, src + 3 * u);
  *p = r;
}

// The continuation records after head of a key of nunits 3-byte units
// stored in 2, from unit u on (11 a record); returns the last record
// written, head when none. Each record is built on the stack, then copied.
inline VktPattern* vktPattPutContinuations32(VktPattern* head, const unsigned char* src, int u,
                                             int nunits) {
  VktPattern* rec = head;
  while (u < nunits) {
    unsigned char c[kVktPatternSize] = {0};
    c[0] = kVktKindCont;
    const int held = nunits - u < 11 ? nunits - u : 11;
    c[1] = static_cast<unsigned char>(2 * held);
    for (int k = 0; k < held; ++k, ++u) vktPutStoredUnit(c + 2 + 2 * k, src + 3 * u);
    std::memcpy(++rec, c, kVktPatternSize);
  }
  return rec;
}

// vktPattAddWord for the common word of up to 14 units (a head and at most
// one continuation record), in the caller's loop.
inline int vktPattAddShortWord(IndexWork* w, unsigned char code, const unsigned char* src,
                               int docno, int pos, int nunits, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  const int h = nunits <= 3 ? 1 : 2;
  if (nunits < 1 || w->header.unit_width != 3 || w->header.fixed_unit_width != 2 ||
      !vktPattPlaceValid(docno, pos) || (code != kVktCodeKey && code != kVktCodeStopWord)) {
    return vktPattAdd(w, code, src, docno, pos, nunits, gsp);
  }
  if (nunits > 14 || b.end - b.cur < h) return vktPattAddWord(w, code, src, docno, pos, nunits, gsp);
  VktPattern* p = b.cur;
  vktPattPutWordHead(p, code, h, src, docno, pos, nunits);
  b.cur = vktPattPutContinuations32(p, src, 3, nunits) + 1;
  b.last_doc = docno;
  return 0;
}

// Adds the field-number pattern of fld_number (its low 16 bits) at pos.
int vktPattAddField(IndexWork* w, int fld_number, int docno, int pos, ApiStatus* gsp);

// The pending document end (document -1 when none).
void vktPattSetDocEnd(IndexWork* w, int docno, int lastpos, int count);
void vktPattGetDocEnd(const IndexWork* w, int* docno, int* lastpos, int* count);

// Sizes of the session's buffers.
struct VktBufferSizes {
  int32_t pool_size;   // pattern buffer bytes
  int32_t pool_delta;  // growth step bytes
};

// Allocates the pattern buffer (size and step rounded down to multiples of
// 24), the first level record with room for 60 sections and the posting
// buffer. Returns 0, or -1 with 11/519, 11/525, 11/520 or 11/521.
//
// The buffer's room. A section is written when the buffer is full; a small
// input, though, writes its sections from a room smaller than the buffer:
// its first kVktSmallSections sections from the first kVktFirstRoom bytes,
// the rest from the whole buffer (and a document that alone fills the room
// widens it). So a build of a few MB touches no memory it does not fill,
// and groups sections whose work memory stays small, while a large one
// soon writes sections of the size its pool asks for. (Rooms of 1.5 MB:
// the Chinese fortunes build in 12 sections instead of the 25 of 768 KB,
// their X-index in one section instead of two, about a tenth faster for
// 1.5 MB more peak memory; rooms of 3 MB took 6 MB more for little more
// speed.) The part's
// files do not change: a sequential part holds the same bytes whatever its
// sections, and the room is sized only where the sections cannot change its
// block-format decision (which adds up the sizes of the last merge's
// inputs):
//   kFree     the part is always sequential (a block threshold of 0, an
//             X-index, an addition): any sections will do;
//   kAligned  the part may take the block format, and the sections of 59
//             whole buffers stay far below its threshold: the sections of
//             the room end where those of the whole buffer would (so that
//             level 0 is full, and merged, when the whole buffer's sections
//             would fill it, into the same section of level 1), and after
//             that first merge the whole buffer is used;
//   kWhole    otherwise, and wherever the room would be the whole buffer
//             anyway: the sections of the buffer's size.
inline constexpr int32_t kVktFirstRoom = 1572864;  // 65,536 patterns
inline constexpr int kVktSmallSections = 12;

// Whether the session's input is small so far: every section it wrote came
// from a small room (or the buffer is no larger than one). Its flushes,
// level merges and X-index then run in the caller, without threads.
inline bool vktSmallInput(const IndexWork* w) {
  const VktPatternBuffer& b = w->patt;
  return b.sections <= kVktSmallSections && (b.mode != VktRoomMode::kWhole || b.size <= kVktFirstRoom);
}
// The most sections level 0 holds in kAligned mode: those of the rooms that
// make up the 60 sections of the whole buffer.
inline constexpr int16_t kVktAlignedLevelCapacity = 320;
int vktAllocBuffers(IndexWork* w, const VktBufferSizes* s, ApiStatus* gsp);
// Rooms sized by the input for the whole process, on unless turned off (a
// test compares the files written both ways).
void vktSetSizedRoom(bool on);

// Empties the buffer for patterns of another part (an X-index built from the
// work record of its part): no patterns, its room undecided and as at its
// allocation.
void vktPattResetBuffer(IndexWork* w);

// The end of the buffer's room (the end of its records in kWhole mode),
// after its size, room or written records changed.
void vktPattSetRoomEnd(IndexWork* w);

// The session's last section: vkt_PattFlush into the output. In kAligned
// mode it completes one of the whole buffer's sections, which may fill
// level 0 (merged then, also when the room holds nothing more to write).
// Returns 0, or -1 with the flush's or the merge's status.
int vktPattFlushLast(IndexWork* w, ApiStatus* gsp);

// Frees what vktAllocBuffers and the session allocated: closes the sections'
// files, removes the level work files, frees the buffers and the level
// table, releases the deleted-document lists of sets 0 to 3 unsaved, frees
// the stop-word tables.
void vktFreeBuffers(IndexWork* w);

#endif  // VKT_ENGINE_INDEX_PATTERN_BUFFER_H_
