#include "engine/index/pattern_buffer.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "engine/index/index_errors.h"
#include "engine/index/level_merge.h"
#include "engine/index/pattern_sort.h"
#include "engine/index/section_output.h"
#include "engine/index/section_writer.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"

namespace {

constexpr int kGrowCeiling = kVktGrowLimit;  // 2 x size + step must stay below it

bool CodeAllowed(unsigned char code) {
  return code == kVktCodeKey || code == kVktCodeNumber || code == kVktCodeStopWord ||
         code <= kVktMaxDelimiter || code == kVktCodeDocEnd;
}

int FreeRecords(const IndexWork* w) { return static_cast<int>(w->patt.end - w->patt.cur); }

void SetBufferPointers(IndexWork* w, char* end, char* cur) {
  w->patt.begin = reinterpret_cast<VktPattern*>(w->patt.buf.start);
  w->patt.end = reinterpret_cast<VktPattern*>(end);
  w->patt.cur = reinterpret_cast<VktPattern*>(cur);
}

// The record behind the last pattern of a document before docno, or null
// when the buffer holds only patterns of docno (or of later documents).
VktPattern* CutPoint(IndexWork* w, int docno) {
  for (VktPattern* p = w->patt.cur; p > w->patt.begin;) {
    --p;
    if (p->kind == kVktKindCont || p->docno >= docno) continue;
    int records = p->kind == kVktKindVar ? p->code : 1;
    return p + (records > 0 ? records : 1);
  }
  return nullptr;
}

std::atomic<bool> g_sized_room{true};

// The room's mode for the session's output, at the buffer's first full
// room (the output and its block threshold are known by then).
VktRoomMode RoomMode(const IndexWork* w) {
  const VktPatternBuffer& b = w->patt;
  if (b.size <= kVktFirstRoom || !g_sized_room) return VktRoomMode::kWhole;
  const FileSet* out = w->output;
  const int threshold = w->header.block_threshold;
  if (out == nullptr || out->selector == 1 || threshold == 0 ||
      (out->flags & kVktSetBlockAllowed) == 0) {
    return VktRoomMode::kFree;
  }
  // The sizes in MB of the last merge's inputs, each rounded up, added up:
  // in kAligned mode, until level 0 first fills, at most 60 buffers of
  // patterns (each pattern gives fewer posting bytes than its 24) and one MB
  // more for each section. Both ways the sum must stay below the threshold.
  const long largest = b.size > kGrowCeiling / 2 ? b.size : kGrowCeiling / 2;
  const long mb = (largest + (1L << 20) - 1) >> 20;
  const long bound = kVktLevelCapacity * mb + kVktAlignedLevelCapacity + 2;
  return bound < threshold - 1 ? VktRoomMode::kAligned : VktRoomMode::kWhole;
}

// The room a section starts with after s sections written.
int32_t ScheduledRoom(const VktPatternBuffer& b, int s) {
  return s < kVktSmallSections && kVktFirstRoom < b.size ? kVktFirstRoom : b.size;
}

}  // namespace

void vktSetSizedRoom(bool on) { g_sized_room = on; }

void vktPattSetRoomEnd(IndexWork* w) {
  VktPatternBuffer& b = w->patt;
  long records = b.size / kVktPatternSize;
  if (b.mode != VktRoomMode::kWhole) {
    long room = b.room / kVktPatternSize;
    // kAligned: no further than the end of the whole buffer's section.
    if (b.mode == VktRoomMode::kAligned) records -= b.written;
    if (room < records) records = room;
  }
  char* end = b.buf.start + records * kVktPatternSize;
  // The current document's patterns stay in the buffer whatever its room.
  if (end < reinterpret_cast<char*>(b.cur)) end = reinterpret_cast<char*>(b.cur);
  b.end = reinterpret_cast<VktPattern*>(end);
}

namespace {

// Writes the patterns before cut as a section (on a flush thread when one
// can be had), the patterns from cut on kept at the buffer's start; split:
// the whole buffer, one document's patterns, in the caller. Whole: the
// section ends one of the whole buffer's (kAligned mode counts it).
int WriteSection(IndexWork* w, VktPattern* cut, bool whole, bool split, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  const bool aligned = b.mode == VktRoomMode::kAligned;
  const int32_t before = static_cast<int32_t>(cut - b.begin);
  b.level_full = aligned && whole && b.cuts + 1 >= kVktLevelCapacity;
  int rc = 0;
  if (before == 0) {
    // kAligned: the documents before the current one are written already.
    if (b.level_full) rc = vktPattMergeFullLevel(w, w->output, gsp);
  } else if (split) {
    rc = vkt_PattFlush(w, w->output, gsp);
  } else {
    // The sections of the small rooms are written in the caller: a small
    // input then starts no flush thread and no level-merge thread (and
    // holds no second pattern buffer), and a large one has these few small
    // sections behind it before its flushes go to the threads.
    const bool small_room = b.mode != VktRoomMode::kWhole && b.sections < kVktSmallSections;
    const int started = small_room ? 1 : vktPattFlushStart(w, cut, gsp);
    if (started < 0) {
      rc = -1;
    } else if (started > 0) {
      VktPattern* old_cur = b.cur;
      b.cur = cut;
      rc = vkt_PattFlush(w, w->output, gsp);
      if (rc == 0) {
        size_t keep = static_cast<size_t>(old_cur - cut);
        std::memmove(b.begin, cut, keep * sizeof(VktPattern));
        b.cur = b.begin + keep;
      } else {
        b.cur = old_cur;
      }
    }
  }
  const bool full_level = b.level_full;
  b.level_full = false;
  if (rc != 0) return -1;
  if (before > 0) ++b.sections;
  if (b.mode != VktRoomMode::kWhole) b.room = ScheduledRoom(b, b.sections);
  if (aligned) {
    if (whole) {
      b.written = 0;
      ++b.cuts;
    } else {
      b.written += before;
    }
    // Level 0 merged as the whole buffer's sections would have filled it:
    // from here on those sections themselves.
    if (full_level) b.mode = VktRoomMode::kWhole;
    // Room in level 0 for the sections of the rooms to come.
    if (b.sections + 2 * (kVktLevelCapacity - b.cuts) + 2 >= kVktAlignedLevelCapacity) {
      b.room = b.size;
    }
  }
  vktPattSetRoomEnd(w);
  return 0;
}

// The room is full and the whole buffer is not: a section of the documents
// before docno, or (the room holding only docno's patterns) a larger room.
// Returns 0, or -1 with the status of the flush.
int FillRoom(IndexWork* w, int h, int docno, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  VktPattern* cut = CutPoint(w, docno);
  if (cut != nullptr) {
    if (WriteSection(w, cut, false, false, gsp) != 0) return -1;
    if (FreeRecords(w) >= h) return 0;
  }
  while (FreeRecords(w) < h && b.room < b.size) {
    b.room = b.room > b.size / 2 ? b.size : 2 * b.room;
    vktPattSetRoomEnd(w);
  }
  return 0;
}

// Level 0 before its first section, with room for the sections of kAligned
// mode; -1 without the memory (the whole buffer's sections then).
int WidenLevel0(IndexWork* w) {
  VktLevel& lvl = w->levels[0];
  SectionInfo* wide = vktNewSections(kVktAlignedLevelCapacity);
  if (wide == nullptr) return -1;
  vktFreeSections(lvl.sections);
  lvl.sections = wide;
  lvl.capacity = kVktAlignedLevelCapacity;
  return 0;
}

// Makes room for h records at the current pointer.
int MakeRoom(IndexWork* w, int h, int docno, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  if (FreeRecords(w) >= h) return 0;
  if (b.mode == VktRoomMode::kUndecided) {
    b.mode = RoomMode(w);
    if (b.mode == VktRoomMode::kAligned && WidenLevel0(w) != 0) b.mode = VktRoomMode::kWhole;
    vktPattSetRoomEnd(w);
    if (FreeRecords(w) >= h) return 0;
  }
  // A room smaller than the whole buffer's section (which is not full).
  const long whole = b.size / kVktPatternSize - (b.mode == VktRoomMode::kAligned ? b.written : 0);
  if (b.mode != VktRoomMode::kWhole && (b.cur - b.begin) + h <= whole) {
    if (FillRoom(w, h, docno, gsp) != 0) return -1;
    if (FreeRecords(w) >= h) return 0;
  }
  // The whole buffer's section is full: a section of the documents before
  // docno (in kAligned mode those written already end it too).
  VktPattern* cut = CutPoint(w, docno);
  if (cut == nullptr && b.mode == VktRoomMode::kAligned && b.written > 0) cut = b.begin;
  if (cut != nullptr) {
    if (WriteSection(w, cut, true, false, gsp) != 0) return -1;
    if (FreeRecords(w) >= h) return 0;
  }
  // The buffer holds only docno's patterns: it grows, or they are split.
  if (b.mode != VktRoomMode::kWhole) {
    b.room = b.size;
    vktPattSetRoomEnd(w);
  }
  while (FreeRecords(w) < h) {
    if (b.delta > 0 && 2L * b.size + b.delta < kGrowCeiling) {
      char* end = reinterpret_cast<char*>(b.end);
      char* cur = reinterpret_cast<char*>(b.cur);
      if (vktGrowBuffer(b.size + b.delta, &b.buf, &end, &cur, VKT_RC_WORK_DATA, kVktErrWorkTooLarge, gsp) != 0) {
        return -1;
      }
      b.size += b.delta;
      if (b.mode != VktRoomMode::kWhole) b.room = b.size;
      SetBufferPointers(w, end, cur);
      vktPattSetRoomEnd(w);
      continue;
    }
    if (b.cur == b.begin) {
      // A single pattern larger than the whole buffer.
      vktSetStatus(gsp, VKT_RC_WORK_DATA, kVktErrWorkTooLarge);
      return -1;
    }
    if (WriteSection(w, b.cur, true, true, gsp) != 0) return -1;
  }
  return 0;
}

// Stores a variable key of g source bytes (units of e bytes) as records of
// stored width f: the head then continuation records of up to 22 bytes.
void StoreVarKey(IndexWork* w, VktPattern* head, const unsigned char* src, int g, int e, int f,
                 int nunits) {
  VktPattern* rec = head;
  if (e == f) {
    const int n = g < 6 ? g : 6;
    vktCopyKeyBytes(head->key, src, n);
    for (int at = n; at < g; at += kVktContBytes) {
      unsigned char* c = vktPatternBytes(++rec);
      int len = g - at < kVktContBytes ? g - at : kVktContBytes;
      std::memset(c, 0, kVktPatternSize);
      c[0] = kVktKindCont;
      c[1] = static_cast<unsigned char>(len);
      std::memcpy(c + 2, src + at, static_cast<size_t>(len));
    }
  } else {
    // 3-byte units stored in 2 bytes.
    auto put = vktPutStoredUnit;
    if (f == 2 && e == 3) {
      // The usual widths, with the counts below as constants: 3 units in
      // the head, 11 in each continuation.
      int u = 0;
      for (; u < 3 && u < nunits; ++u) put(head->key + 2 * u, src + 3 * u);
      w->patt.cur = vktPattPutContinuations32(head, src, u, nunits) + 1;
      return;
    }
    int head_units = 6 / f < nunits ? 6 / f : nunits;
    int u = 0;
    for (; u < head_units; ++u) put(head->key + f * u, src + e * u);
    int per_cont = kVktContBytes / f;
    while (u < nunits) {
      unsigned char* c = vktPatternBytes(++rec);
      std::memset(c, 0, kVktPatternSize);
      c[0] = kVktKindCont;
      int held = nunits - u < per_cont ? nunits - u : per_cont;
      c[1] = static_cast<unsigned char>(f * held);
      for (int k = 0; k < held; ++k, ++u) put(c + 2 + f * k, src + e * u);
    }
  }
  w->patt.cur = rec + 1;
}

}  // namespace

int vktPattAdd(IndexWork* w, unsigned char code, const unsigned char* src, int docno, int pos,
               int nunits, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  if (code == kVktCodeKey && nunits == 0 && b.cur < b.end && vktPattPlaceValid(docno, pos)) {
    // The most frequent pattern, a fixed key with room for its record: the
    // record the general path below would store.
    unsigned char key[6] = {0};
    vktCopyKeyBytes(key, src, w->key_bytes);
    vktPattPutFixed(b.cur, key, docno, pos);
    ++b.cur;
    b.last_doc = docno;
    return 0;
  }
  if (!CodeAllowed(code)) {
    vktSetStatus(gsp, VKT_RC_PARAM, kVktErrPatternCode);
    return -1;
  }
  if (docno < 0 || docno > kVktMaxDocno) {
    vktSetStatus(gsp, VKT_RC_DOCNO_TOO_LARGE, docno);
    return -1;
  }
  if (pos < 1 || pos > kVktMaxPosition) {
    vktSetStatus(gsp, VKT_RC_DOC_TOO_LARGE, pos);
    return -1;
  }
  int f = w->header.fixed_unit_width;
  int e = code == kVktCodeNumber ? f : w->header.unit_width;
  bool keyed = code == kVktCodeKey || code == kVktCodeNumber || code == kVktCodeStopWord;
  int g = keyed ? e * nunits : 0;
  // The key stored takes f x nunits bytes (f x g / e, without a division).
  int h = g <= 6 ? 1 : (f * nunits + 15) / kVktContBytes + 1;
  if (MakeRoom(w, h, docno, gsp) != 0) return -1;

  VktPattern* p = w->patt.cur;
  std::memset(p, 0, sizeof *p);
  p->flag = code == kVktCodeStopWord ? kVktPostStopWord : kVktPostNormal;
  p->docno = docno;
  p->pos = pos;
  if (g > 0) {
    p->kind = kVktKindVar;
    p->code = static_cast<unsigned char>(h);
    StoreVarKey(w, p, src, g, e, f, nunits);
  } else {
    p->code = code;
    if (code == kVktCodeKey) {
      std::memcpy(p->key, src, static_cast<size_t>(w->key_bytes));
      p->kind = kVktKindFixed;
    } else if (code == kVktCodeNumber) {
      std::memcpy(p->key, src, 6);
      p->kind = kVktKindField;
      p->code = kVktCodeKey;
    } else {
      p->kind = w->marker_kind;
    }
    w->patt.cur = p + 1;
  }
  w->patt.last_doc = docno;
  return 0;
}

int vktPattAddWord(IndexWork* w, unsigned char code, const unsigned char* src, int docno, int pos,
                   int nunits, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  // The head holds 3 units, each continuation 11 (22 stored bytes).
  const int h = (2 * nunits + 15) / kVktContBytes + 1;
  if (w->header.unit_width != 3 || w->header.fixed_unit_width != 2 || nunits <= 0 ||
      !vktPattPlaceValid(docno, pos) || (code != kVktCodeKey && code != kVktCodeStopWord) ||
      b.end - b.cur < h) {
    return vktPattAdd(w, code, src, docno, pos, nunits, gsp);
  }
  vktPattPutWordHead(b.cur, code, h, src, docno, pos, nunits);
  b.cur = vktPattPutContinuations32(b.cur, src, nunits < 3 ? nunits : 3, nunits) + 1;
  b.last_doc = docno;
  return 0;
}

int vktPattAddField(IndexWork* w, int fld_number, int docno, int pos, ApiStatus* gsp) {
  unsigned char key[6];
  vktMakeNumberKey(fld_number & 0xFFFF, key);
  key[4] = 0;
  key[5] = 0;
  return vktPattAdd(w, kVktCodeNumber, key, docno, pos, 0, gsp);
}

void vktPattSetDocEnd(IndexWork* w, int docno, int lastpos, int count) {
  w->pend_doc = docno;
  w->pend_last = lastpos;
  w->pend_count = count;
}

void vktPattGetDocEnd(const IndexWork* w, int* docno, int* lastpos, int* count) {
  if (w == nullptr) {
    *docno = -1;
    *lastpos = 0;
    *count = 0;
    return;
  }
  *docno = w->pend_doc;
  *lastpos = w->pend_last;
  *count = w->pend_count;
}

void vktPattResetBuffer(IndexWork* w) {
  VktPatternBuffer& b = w->patt;
  b.cur = b.begin;
  b.last_doc = -1;
  b.mode = b.size > kVktFirstRoom ? VktRoomMode::kUndecided : VktRoomMode::kWhole;
  b.level_full = false;
  b.room = ScheduledRoom(b, 0);
  b.sections = 0;
  b.written = 0;
  b.cuts = 0;
  if (w->levels != nullptr) w->levels[0].capacity = kVktLevelCapacity;
  vktPattSetRoomEnd(w);
}

int vktPattFlushLast(IndexWork* w, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  b.level_full = b.mode == VktRoomMode::kAligned && b.cuts + 1 >= kVktLevelCapacity;
  int rc;
  if (b.level_full && b.cur == b.begin && b.written > 0) {
    rc = vktPattMergeFullLevel(w, w->output, gsp);
  } else {
    rc = vkt_PattFlush(w, w->output, gsp);
  }
  b.level_full = false;
  return rc;
}

int vktAllocBuffers(IndexWork* w, const VktBufferSizes* s, ApiStatus* gsp) {
  int32_t size = s->pool_size / kVktPatternSize * kVktPatternSize;
  char* buf = static_cast<char*>(std::malloc(static_cast<size_t>(size > 0 ? size : 1)));
  if (buf == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrPatternBuffer);
    return -1;
  }
  w->patt.buf.start = buf;
  w->patt.buf.size = size;
  w->patt.size = size;
  SetBufferPointers(w, buf + size, buf);
  w->patt.last_doc = -1;
  w->patt.delta = s->pool_delta / kVktPatternSize * kVktPatternSize;

  w->levels = static_cast<VktLevel*>(std::calloc(1, sizeof(VktLevel)));
  if (w->levels == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrPatternLevels);
    return -1;
  }
  w->levels_in_use = 1;
  w->levels_alloc = 1;
  w->levels[0].capacity = kVktLevelCapacity;
  w->levels[0].sections = vktNewSections(kVktLevelCapacity);
  if (w->levels[0].sections == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrPatternSections);
    return -1;
  }
  char* post = static_cast<char*>(std::malloc(kVktPostingBufferSize));
  if (post == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrPostingBuffer);
    return -1;
  }
  w->post.buf.start = post;
  w->post.buf.size = kVktPostingBufferSize;
  w->post.end = post + kVktPostingBufferSize;
  vktPostReset(&w->post);
  vktPattResetBuffer(w);
  return 0;
}

void vktFreeBuffers(IndexWork* w) {
  vktPattFlushRelease(w);
  for (int l = 0; l < w->levels_alloc && w->levels != nullptr; ++l) {
    VktLevel& lvl = w->levels[l];
    if (lvl.sections == nullptr) continue;
    for (int i = 0; i < lvl.in_use; ++i) {
      SectionInfo& sec = lvl.sections[i];
      VktScratchStatus close_st, remove_st;
      if (lvl.file_open) vktCloseIndexFiles(&sec.fs, close_st.get());
      if (sec.fs.part_kind > kVktPartWork && i == lvl.owner) {
        vktRemoveIndexFile(&sec.fs, remove_st.get());
      }
    }
    vktFreeSections(lvl.sections);
    lvl.sections = nullptr;
  }
  std::free(w->levels);
  w->levels = nullptr;
  w->levels_alloc = 0;
  w->levels_in_use = 0;
  std::free(w->patt.buf.start);
  w->patt.buf.start = nullptr;
  w->patt.begin = w->patt.end = w->patt.cur = nullptr;
  delete w->patt.groups;
  w->patt.groups = nullptr;
  std::free(w->post.buf.start);
  w->post.buf.start = nullptr;
  w->post.end = w->post.cur = nullptr;
  for (int i = kVktSetMain; i <= kVktSetNewSupp; ++i) {
    VktScratchStatus s;
    vktSaveDelList(w->sets[i].del_list, nullptr, s.get());
    w->sets[i].del_list = nullptr;
  }
  vktFreeStopWords(&w->stop);
}
