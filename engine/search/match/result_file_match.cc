// The earlier-result matcher (term kind 'B'): the hits, or the document
// numbers, of a result file written by an earlier search.
//
// The file is someone else's name: it is opened without blocking and read
// only when it is a regular file or a piece directory of them (107/827
// otherwise). A file that begins with -1 has the 128-byte header (flag 0x80 ordered,
// 0x40 4-byte document numbers); any other file is a plain run of 16-byte
// Occurrences. Entries are read through a buffer of at most 4096 bytes at
// first: an ordered file a buffer at a time, an unordered one whole and
// sorted. Entries beyond the hit store's highest document are skipped (they
// belong to the next part).
//
// Documents that the part no longer holds are not delivered: the entry's
// document must stand in the part's document list (the marker key "&").
// This keeps a replaced document (deleted in the main part, living on in the
// supplementary part under its number) in the result through the
// supplementary part, and keeps a document out once a merge dropped it with
// the deleted-document lists. Documents the part holds but lists as deleted
// are left out by the search itself.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/search/plan.h"
#include "engine/search/result_set.h"
#include "os/byte_order.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/status.h"

namespace {

constexpr int32_t kMaxEntryPos = 0x3FFFFFFF;

struct ResultFileState {
  NamedStream* ns;
  Occurrence* buffer;  // entries decoded (document numbers as hits)
  long read;           // next buffered entry
  long held;           // entries in the buffer
  long left;           // entries not yet read from the file
  long capacity;       // buffer size in entries
  char ordered;
  int entry_bytes;  // 16 or 4
  bool have_last;
  Occurrence last;  // the previous kept entry
  PostingCursor docs;  // the part's document list
  bool docs_open;
};

void CloseFile(TermCursor* c, ApiStatus* st) {
  auto* s = static_cast<ResultFileState*>(c->state);
  if (s != nullptr) {
    if (s->ns != nullptr) {
      VktScratchStatus scratch;
      vktNamedStreamClose(s->ns, s->entry_bytes == 4 ? kVktErrBackrefIdsClose : kVktErrBackrefClose, scratch.get());
      if (!vktStatusFailed(st) && vktStatusFailed(scratch.get())) *st = scratch.st;
      delete s->ns;
    }
    if (s->docs_open) vktClosePieceCursor(&s->docs, st);
    std::free(s->buffer);
    std::free(s);
  }
  vktEndStream(c);
}

// Whether the part still holds document doc (documents asked ascending).
int HeldByPart(ResultFileState* s, IndexPart* part, int32_t doc, ApiStatus* st) {
  if (s->docs.current_doc < doc && s->docs.doc_end != 'Y') {
    if (vktPostingNextDoc(&part->fs, &s->docs, doc, st) != 0) return -1;
  }
  return s->docs.doc_end != 'Y' && s->docs.current_doc == doc ? 1 : 0;
}

int Grow(ResultFileState* s, long want, int errcode, ApiStatus* st) {
  void* p = std::realloc(s->buffer, static_cast<size_t>(want) * sizeof(Occurrence));
  if (p == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    return -1;
  }
  s->buffer = static_cast<Occurrence*>(p);
  s->capacity = want;
  return 0;
}

// Reads the next batch of entries into the buffer. 0 or -1.
int Refill(ResultFileState* s, const ResultSet* store, ApiStatus* st) {
  const bool ids = s->entry_bytes == 4;
  s->read = 0;
  s->held = 0;
  bool descended = false;
  while (s->left > 0) {
    if (s->ordered != 0 && s->held == s->capacity) break;
    unsigned char raw[kVktOccBytes];
    if (vktNamedStreamRead(s->ns, -1, raw, s->entry_bytes, ids ? kVktErrBackrefIdsEntryRead : kVktErrBackrefEntryRead, st) < 0) return -1;
    --s->left;
    Occurrence e{};
    if (ids) {
      e.doc = static_cast<int32_t>(vkt::LoadHost32(raw));
      e.pos = 1;
      e.weight = 100;
    } else {
      vktDecodeOccurrence(raw, &e);
    }
    if (e.doc < 0 || e.doc > store->window_high) continue;
    if (ids) {
      if (e.doc == kVktDocEnd) {
        vktSetStatus(st, VKT_RC_MEMORY, kVktErrBackrefIdsEnd);
        return -1;
      }
    } else {
      if (e.doc == kVktDocEnd || e.pos < 1 || e.pos > kMaxEntryPos) {
        vktSetFileStatus(st, VKT_RC_BACKREF, kVktErrBackrefEntry, s->ns->name, nullptr, 0);
        return -1;
      }
      if (s->have_last && e.doc == s->last.doc &&
          (e.pos < s->last.pos || (e.pos == s->last.pos && e.len < s->last.len))) {
        vktSetFileStatus(st, VKT_RC_BACKREF, kVktErrBackrefEntryOrder, s->ns->name, nullptr, 0);
        return -1;
      }
    }
    if (s->have_last && e.doc < s->last.doc) {
      if (s->ordered != 0) {
        if (ids) {
          vktSetStatus(st, VKT_RC_MEMORY, kVktErrBackrefIdsOrder);
        } else {
          vktSetFileStatus(st, VKT_RC_BACKREF_NAME, kVktErrBackrefOrder, s->ns->name, nullptr, 0);
        }
        return -1;
      }
      descended = true;
    }
    if (s->held == s->capacity) {
      long want = s->capacity + s->left + 1;
      if (want > 2 * s->capacity) want = 2 * s->capacity;
      if (Grow(s, want, ids ? kVktErrBackrefIdsGrowth : kVktErrBackrefGrowth, st) != 0) return -1;
    }
    s->buffer[s->held++] = e;
    s->last = e;
    s->have_last = true;
  }
  if (descended && vktSortOccurrences(s->buffer, s->held, st) != 0) return -1;
  return 0;
}

void FileNext(TermCursor* c, IndexPart* part, ResultSet* store, int32_t d, int32_t p,
              ApiStatus* st) {
  auto* s = static_cast<ResultFileState*>(c->state);
  if (d == kVktDocEnd || s == nullptr) {
    CloseFile(c, st);
    return;
  }
  if (d >= 0 && d < c->next.doc) return;
  for (;;) {
    while (s->read < s->held) {
      const Occurrence& e = s->buffer[s->read];
      if (d >= 0 && (e.doc < d || (e.doc == d && e.pos < p))) {
        ++s->read;
        continue;
      }
      int held = HeldByPart(s, part, e.doc, st);
      if (held < 0) {
        CloseFile(c, st);
        return;
      }
      ++s->read;
      if (held == 0) continue;
      c->next = e;
      return;
    }
    if (s->left == 0 || Refill(s, store, st) != 0) {
      CloseFile(c, st);
      return;
    }
  }
}

}  // namespace

void vktMatchResultFile(PlanWord* w, TermCursor* c, IndexPart* part, ResultSet* /*store*/,
                        ApiStatus* st) {
  auto* s = static_cast<ResultFileState*>(std::calloc(1, sizeof(ResultFileState)));
  if (s == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrBackrefState);
    vktEndStream(c);
    return;
  }
  c->state = s;
  s->entry_bytes = kVktOccBytes;
  s->ns = new (std::nothrow) NamedStream;
  if (s->ns == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrBackrefStream);
    CloseFile(c, st);
    return;
  }
  size_t len = w->wi.wordlen > 0 ? static_cast<size_t>(w->wi.wordlen) : 0;
  if (len > kVktNameMax) len = kVktNameMax;
  std::memcpy(s->ns->name, w->wi.wordp, len);
  s->ns->name[len] = '\0';
  if (vktNamedStreamOpenRegular(s->ns, kVktErrBackrefOpen, VKT_RC_BACKREF_NAME, kVktErrBackrefNotFile, st) != 0) {
    delete s->ns;
    s->ns = nullptr;
    CloseFile(c, st);
    return;
  }
  int32_t size = vktNamedStreamRead(s->ns, kVktReadAtEnd, nullptr, 0, kVktErrBackrefSize, st);
  if (size < 0) {
    CloseFile(c, st);
    return;
  }
  if (size == 0) {
    CloseFile(c, st);
    return;
  }
  unsigned char head[kVktResultHeaderBytes];
  if (vktNamedStreamRead(s->ns, 0, head, 4, kVktErrBackrefHeadRead, st) < 0) {
    CloseFile(c, st);
    return;
  }
  int64_t data = 0;
  if (static_cast<int32_t>(vkt::LoadHost32(head)) == kVktResultHeaderTag) {
    if (vktNamedStreamRead(s->ns, -1, head + 4, kVktResultHeaderBytes - 4, kVktErrBackrefHeaderRead, st) < 0) {
      CloseFile(c, st);
      return;
    }
    data = static_cast<int64_t>(size) - kVktResultHeaderBytes;
    if (data < 0) {
      vktSetFileStatus(st, VKT_RC_BACKREF_NAME, kVktErrBackrefShort, s->ns->name, nullptr, 0);
      CloseFile(c, st);
      return;
    }
    uint8_t flags = head[12];
    s->ordered = (flags & kVktResultFlagAscending) != 0 ? 1 : 0;
    if ((flags & kVktResultFlagDocNumbers) != 0) {
      s->entry_bytes = 4;
      if (data % 4 != 0) {
        vktSetFileStatus(st, VKT_RC_BACKREF_NAME, kVktErrBackrefIdsSize, s->ns->name, nullptr, 0);
        CloseFile(c, st);
        return;
      }
    } else if (data % kVktOccBytes != 0) {
      vktSetFileStatus(st, VKT_RC_BACKREF_NAME, kVktErrBackrefOccSize, s->ns->name, nullptr, 0);
      CloseFile(c, st);
      return;
    }
    if (vktNamedStreamRead(s->ns, kVktResultHeaderBytes, nullptr, 0, kVktErrBackrefSkipHeader, st) < 0) {
      CloseFile(c, st);
      return;
    }
  } else {
    data = size;
    if (data % kVktOccBytes != 0) {
      vktSetFileStatus(st, VKT_RC_BACKREF_NAME, kVktErrBackrefPlainSize, s->ns->name, nullptr, 0);
      CloseFile(c, st);
      return;
    }
    if (vktNamedStreamRead(s->ns, 0, nullptr, 0, kVktErrBackrefRewind, st) < 0) {
      CloseFile(c, st);
      return;
    }
  }
  s->left = static_cast<long>(data / s->entry_bytes);
  if (s->left == 0) {
    CloseFile(c, st);
    return;
  }
  long bytes = data < kVktResultFileBuffer ? static_cast<long>(data) : kVktResultFileBuffer;
  if (Grow(s, bytes / s->entry_bytes, s->entry_bytes == 4 ? kVktErrBackrefIdsBuffer : kVktErrBackrefBuffer, st) != 0) {
    CloseFile(c, st);
    return;
  }
  if (vktPostingCursorOpen(&s->docs, &part->header.markers[kVktDocumentListMarker], 0, st) != 0) {
    CloseFile(c, st);
    return;
  }
  s->docs_open = true;
  c->part = part;
  c->next.doc = -1;
  c->next_fn = s->entry_bytes == 4 ? vktMatchResultFileIdsNext : vktMatchResultFileNext;
}

void vktMatchResultFileNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                            ResultSet* store, int32_t d, int32_t p, ApiStatus* st) {
  FileNext(c, part, store, d, p, st);
}

void vktMatchResultFileIdsNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                               ResultSet* store, int32_t d, int32_t p, ApiStatus* st) {
  FileNext(c, part, store, d, p, st);
}
