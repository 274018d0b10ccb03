/*
 * Collects the hits of one search, document by document, in a growing array, in a file, or in an
 * array continued by a temporary file, and turns them into the file or result handle the caller
 * asked for. A set goes through Init, appends (or Room followed by TakeDocs), FinishFile, Shape
 * and Close, and FinishFile precedes Shape because Shape forgets the file name that a failed
 * finish still needs. Counts, group marks and the ascending flag are kept up as hits arrive, so
 * finishing needs no second pass. Ranked searches collect in memory first, and ToOutput replays
 * the chosen documents through a second Init of the same set. Shape moves the arrays to the
 * handle, and Close releases what the set still owns.
 */
#include "engine/search/result_set.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "engine/search/hit_store.h"
#include "engine/search/occurrence.h"
#include "engine/search/result_handle.h"
#include "os/byte_order.h"
#include "engine/base/status.h"
#include "engine/base/temp_names.h"
#include "engine/base/util.h"

namespace {

constexpr int32_t kDoublingLimit = 0x100000;  // 'M' doubles below this
constexpr int32_t kLinearGrowth = 1024;
// The first array of an 'M' set nothing reserved for: small, as the sets
// of a rare word's few dictionary words are (a small block comes from the
// allocator's cache), doubled from there.
constexpr int32_t kFirstGrowth = 16;
constexpr int32_t kRankedDoubling = 32768;  // ranked-document slots
constexpr int32_t kRankedGrowth = 256;
constexpr int kWriteChunk = 256;  // entries encoded per write

// Cuts text longer than cap - 1 bytes and terminates the copy in either case; a null text gives an
// empty string. cap must be at least 1.
void CopyText(char* out, size_t cap, const char* text) {
  out[0] = '\0';
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  if (n >= cap) n = cap - 1;
  std::memcpy(out, text, n);
  out[n] = '\0';
}

// Writes n hits as 16-byte host-order entries. 0 or -1 (stream error kept).
int WriteHits(EngineStream* s, const Occurrence* hits, int32_t n) {
  // Encoding goes through a fixed stack buffer, so memory use does not depend on n: 600 hits are
  // written as 256, 256 and 88 entries. A failure in a later chunk leaves the earlier ones in the
  // file.
  unsigned char buf[kWriteChunk * kVktOccBytes];
  while (n > 0) {
    int32_t k = n < kWriteChunk ? n : kWriteChunk;
    for (int32_t i = 0; i < k; ++i) vktEncodeOccurrence(hits[i], buf + i * kVktOccBytes);
    if (vktStreamWrite(buf, kVktOccBytes, static_cast<size_t>(k), s) != static_cast<size_t>(k)) {
      return -1;
    }
    hits += k;
    n -= k;
  }
  return 0;
}

// FinishFile patches the counts at offsets 4 and 8 and the flags at 12 in place, so this layout
// and that method must change together.
void EncodeHeader(unsigned char* h, int32_t docs, int32_t entries, uint8_t flags) {
  std::memset(h, 0, kVktResultHeaderBytes);
  vkt::StoreHost32(h, static_cast<uint32_t>(kVktResultHeaderTag));
  vkt::StoreHost32(h + 4, static_cast<uint32_t>(docs));
  vkt::StoreHost32(h + 8, static_cast<uint32_t>(entries));
  h[12] = flags;
}

// Reads the error from rs->file, so it must run before the stream is closed. It returns -1 so that
// callers can pass the failure on in one statement.
int FileError(ResultSet* rs, int retcode, int errcode, ApiStatus* st) {
  vktSetFileStatus(st, retcode, errcode, rs->file_name, nullptr, vktStreamError(rs->file));
  return -1;
}

// Grows the hit array to at least need entries (exactly new_cap). 0 or -1.
int Reserve(ResultSet* rs, int32_t new_cap, int errcode, ApiStatus* st) {
  // The result goes to a local first: when realloc fails the old array is still valid and still
  // belongs to the set, and Close frees it.
  void* p = std::realloc(rs->hits, static_cast<size_t>(new_cap) * sizeof(Occurrence));
  if (p == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, errcode);
    return -1;
  }
  rs->hits = static_cast<Occurrence*>(p);
  rs->capacity = new_cap;
  return 0;
}

// Grows the array when need entries reach its capacity: from
// kFirstGrowth doubled up to kDoublingLimit, then by kLinearGrowth, to
// least entries at the minimum.
int GrowFor(ResultSet* rs, int32_t need, int32_t least, ApiStatus* st) {
  // The test is strict, so an append that would exactly fill the array already grows it: with
  // capacity 16 and 15 held, one more hit makes it 32.
  if (need < rs->capacity) return 0;
  const int32_t cap = rs->capacity;
  int32_t grown = cap == 0 ? kFirstGrowth : cap < kDoublingLimit ? cap * 2 : cap + kLinearGrowth;
  // A document larger than the regular step sets the size itself: 40 hits into an empty array give
  // a capacity of 40, not 16.
  if (grown < least) grown = least;
  return Reserve(rs, grown, kVktErrResultGrowth, st);
}

int AppendMemory(const Occurrence* hits, int32_t n, ResultSet* rs, ApiStatus* st) {
  const int32_t need = rs->held + n;
  if (GrowFor(rs, need, need, st) != 0) return -1;
  std::memcpy(rs->hits + rs->held, hits, static_cast<size_t>(n) * sizeof(Occurrence));
  rs->held = need;
  return 0;
}

int AppendFile(const Occurrence* hits, int32_t n, ResultSet* rs, ApiStatus* st) {
  // In this form a document is a single 4-byte number, taken from its first hit; its other hits
  // are counted in the header but not written.
  if (rs->res_type == VKT_RESULT_FILE_HEADER && rs->res_dataform == VKT_DATAFORM_DOCUMENTS) {
    unsigned char b[4];
    vkt::StoreHost32(b, static_cast<uint32_t>(hits[0].doc));
    if (vktStreamWrite(b, 4, 1, rs->file) != 1) return FileError(rs, VKT_RC_WRITE, kVktErrResultFirstWrite, st);
    return 0;
  }
  if (WriteHits(rs->file, hits, n) != 0) return FileError(rs, VKT_RC_WRITE, kVktErrResultHitsWrite, st);
  return 0;
}

// Grows an overflowing set's array for need entries (more than its
// capacity, within its memory limit): doubled from its initial capacity,
// up to the limit. 0 or -1.
int GrowOverflowing(ResultSet* rs, int32_t need, ApiStatus* st) {
  int32_t grown = rs->capacity == 0 ? rs->initial_capacity : rs->capacity * 2;
  // The clamp to the limit comes before the raise to need. Callers pass a need within the limit,
  // so the result stays within it too: a default set grows 2048, 4096 and so on up to 65536.
  if (grown > rs->mem_limit) grown = rs->mem_limit;
  if (grown < need) grown = need;
  return Reserve(rs, grown, kVktErrResultMemoryGrowth, st);
}

int AppendOverflowing(const Occurrence* hits, int32_t n, ResultSet* rs, ApiStatus* st) {
  int32_t need = rs->held + n;
  if (need <= rs->capacity) {
    std::memcpy(rs->hits + rs->held, hits, static_cast<size_t>(n) * sizeof(Occurrence));
    rs->held = need;
    return 0;
  }
  // The sum starts from capacity, not from held. As held never exceeds capacity, a document that
  // passes this test also fits the limit once added to the held entries. The 64-bit sum cannot
  // wrap.
  if (static_cast<int64_t>(rs->capacity) + n > rs->mem_limit) {
    if (vktMakeTempFile(rs->file_name, sizeof rs->file_name, rs->outdir, &rs->file, st) != 0) {
      return -1;
    }
    // From here on appends go to AppendFile, and held stays as it is. The document that triggers
    // the spill goes to the file whole, so no document is split between array and file, and file
    // entry 0 is occurrence number held.
    rs->mode = 'F';
    if (WriteHits(rs->file, hits, n) != 0) return FileError(rs, VKT_RC_WRITE, kVktErrResultSpillWrite, st);
    return 0;
  }
  if (GrowOverflowing(rs, need, st) != 0) return -1;
  std::memcpy(rs->hits + rs->held, hits, static_cast<size_t>(n) * sizeof(Occurrence));
  rs->held = need;
  return 0;
}

int RecordGroup(ResultSet* rs, int32_t first_occ, ApiStatus* st) {
  if (rs->group_used == rs->group_capacity) {
    // One step of 4096 marks covers 65536 documents.
    int32_t cap = rs->group_capacity + kVktGroupGrow;
    void* p = std::realloc(rs->group_index, static_cast<size_t>(cap) * sizeof(int32_t));
    if (p == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrGroupIndexGrowth);
      return -1;
    }
    rs->group_index = static_cast<int32_t*>(p);
    rs->group_capacity = cap;
  }
  rs->group_index[rs->group_used++] = first_occ;
  return 0;
}

// The group index marks the first entry of every kVktGroupSpan-th
// document. While every document holds one entry (as many entries as
// documents) the marks are implied, document k's entry being entry k, and
// none is kept (a result of one entry per document, the usual memory
// result, needs no index); the first document of more entries writes the
// implied marks before its own. The document of docs_before documents
// before it, its first entry first_occ, holds n entries.
int MarkGroup(ResultSet* rs, int32_t docs_before, int32_t first_occ, int32_t n, ApiStatus* st) {
  // Each counted document has at least one entry, so equal numbers mean that every earlier
  // document had exactly one. Example: after 20 single-entry documents, one with 3 entries writes
  // the implied marks 0 and 16 and none for itself, as 20 is no multiple of 16. Document 32, if 31
  // others come before it with one entry each but that one, then gets the mark 34.
  if (first_occ == docs_before) {
    if (n == 1) return 0;
    for (int32_t d = 0; d < docs_before; d += kVktGroupSpan) {
      if (RecordGroup(rs, d, st) != 0) return -1;
    }
  }
  return docs_before % kVktGroupSpan == 0 ? RecordGroup(rs, first_occ, st) : 0;
}

}  // namespace

namespace {

// Clearing zeroes the bytes before file_name by offset, so a field declared behind the names would
// keep stale contents. The size check allows nothing but padding after frq_name.
static_assert(offsetof(ResultSet, file_name) < offsetof(ResultSet, outdir) &&
                  offsetof(ResultSet, outdir) < offsetof(ResultSet, frq_name) &&
                  sizeof(ResultSet) - offsetof(ResultSet, frq_name) - kVktResultDirSize <
                      alignof(ResultSet),
              "the names of a result set lie behind its other fields");

}  // namespace

// Frees nothing: array and stream pointers are simply overwritten, so whatever the set owns must
// have been released or handed over before. The mode becomes 0 and the store link is dropped.
void vktResultSetClear(ResultSet* rs) {
  vktZeroBytes(rs, offsetof(ResultSet, file_name));
  rs->file_name[0] = '\0';
  rs->outdir[0] = '\0';
  rs->frq_name[0] = '\0';
}

int vktResultSetInit(ResultSet* rs, const char* outdir, int32_t discon_count, int32_t count,
                     const ResultSpec* req, int32_t rankcount, const char* frq, ApiStatus* st) {
  vktResultSetClear(rs);
  CopyText(rs->outdir, sizeof rs->outdir, outdir);
  // The sign of discon_count picks the limit: 50 stops at 50 occurrences, -50 at 50 documents, and
  // 0 leaves both at their maximum. INT32_MIN has no positive counterpart in 32 bits and is
  // treated as no document limit.
  rs->occ_limit = discon_count > 0 ? discon_count : kVktOccLimitMax;
  rs->doc_limit = discon_count < 0 && discon_count != INT32_MIN ? -discon_count : kVktDocLimitMax;
  rs->count_limit = count > kVktCountLimitMin ? count : kVktCountLimitMin;
  rs->stopped = 'N';
  // The lowest value, so the first hit can never count as out of order.
  rs->last_doc = INT32_MIN;

  if (req == nullptr) {
    rs->res_type = VKT_RESULT_FILE;
    rs->res_dataform = VKT_DATAFORM_OCCURRENCES;
    if (rs->outdir[0] != '\0') {
      rs->mode = 'N';
      rs->mem_limit = kVktOverflowLimitDefault;
      rs->initial_capacity = kVktOverflowInitial;
    } else {
      rs->mode = 'M';
    }
  } else {
    rs->res_type = req->res_type;
    rs->res_dataform = req->res_dataform;
    // Ranking comes before the result type: even a file result is gathered in memory, and its file
    // is opened when ToOutput calls this again with a rankcount of 0.
    if (rankcount > 0) {
      rs->mode = 'M';
    } else if (req->res_type == VKT_RESULT_FILE || req->res_type == VKT_RESULT_FILE_HEADER) {
      rs->mode = 'F';
      CopyText(rs->file_name, sizeof rs->file_name, req->res_fname);
      // Opened for reading as well, since FinishFile reads the header back. After a failure
      // further down the stream stays open in the set, and the caller has to close the set.
      rs->file = vktStreamOpen(rs->file_name, "wb+");
      if (rs->file == nullptr) {
        vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrResultFileOpen, rs->file_name);
        return -1;
      }
      if (req->res_type == VKT_RESULT_FILE_HEADER) {
        unsigned char h[kVktResultHeaderBytes];
        // Written with zero counts to hold the place at the front of the file; the real counts are
        // known in FinishFile. The document-number flag is set here and survives because the
        // header is reread there.
        EncodeHeader(h, 0, 0,
                     req->res_dataform == VKT_DATAFORM_DOCUMENTS ? kVktResultFlagDocNumbers : 0);
        if (vktStreamWrite(h, kVktResultHeaderBytes, 1, rs->file) != 1) {
          return FileError(rs, VKT_RC_WRITE, kVktErrResultHeaderWrite, st);
        }
      }
    } else if (req->res_type == VKT_RESULT_MEMORY) {
      if (rs->outdir[0] != '\0') {
        int32_t bytes = req->res_handle_memory > kVktResultMemoryMin ? req->res_handle_memory
                                                                      : kVktResultMemoryMin;
        rs->mode = 'N';
        // The budget in bytes becomes entries: 100000 bytes give a limit of 6250 and a first array
        // of 2048, while the minimum of 4096 bytes gives 256 for both.
        rs->mem_limit = bytes / kVktOccBytes;
        rs->initial_capacity =
            rs->mem_limit < kVktOverflowInitial ? rs->mem_limit : kVktOverflowInitial;
      } else {
        rs->mode = 'M';
      }
    } else {
      rs->mode = '0';
    }
  }

  if (frq != nullptr) {
    CopyText(rs->frq_name, sizeof rs->frq_name, frq);
    rs->frq_file = vktStreamOpen(rs->frq_name, "wb");
    if (rs->frq_file == nullptr) {
      vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrFrequencyOpen, rs->frq_name);
      return -1;
    }
  }
  return 0;
}

bool vktHitsAscending(const Occurrence* hits, int32_t n, int32_t prev) {
  for (int32_t i = 0; i < n; ++i) {
    // Equal numbers pass, as the hits of one document share theirs.
    if (hits[i].doc < prev) return false;
    prev = hits[i].doc;
  }
  return true;
}

void vktResultSetUseStore(ResultSet* rs, VktHitStore* store) {
  if (store == nullptr || rs->mode != 'M' || rs->res_type != VKT_RESULT_MEMORY ||
      rs->hits != nullptr) {
    return;
  }
  // Set before the array is taken, so that Close hands the array back instead of freeing it. Call
  // this after Init, which clears the link, and before the first append. Growth passes the array
  // to realloc.
  rs->store = store;
  int32_t capacity = 0;
  rs->hits = vktHitStoreTake(store, &capacity);
  rs->capacity = capacity;
}

int vktResultSetReserve(ResultSet* rs, int32_t entries, ApiStatus* st) {
  // A reservation never raises an overflowing set above its memory limit; hits beyond it still
  // spill.
  if (rs->mode == 'N' && entries > rs->mem_limit) entries = rs->mem_limit;
  if ((rs->mode != 'M' && rs->mode != 'N') || entries <= rs->capacity) return 0;
  return Reserve(rs, entries, kVktErrResultGrowth, st);
}

int vktResultSetAppend(Occurrence* hits, int32_t n, ResultSet* rs, ApiStatus* st) {
  if (n <= 0) return 0;
  // The one entry of a document in a memory result with room when no
  // group mark is due (between marks, or marks implied: MarkGroup): the
  // steps below without their branches.
  if (n == 1 && rs->mode == 'M' && rs->held + 1 < rs->capacity &&
      (rs->doc_count % kVktGroupSpan != 0 || rs->occ_count == rs->doc_count ||
       rs->res_type != VKT_RESULT_MEMORY || rs->topn != nullptr)) {
    // The room test above is as strict as the one in GrowFor, so this path is taken just when
    // GrowFor would not grow. The caller's entry is changed through the reference, as on the
    // slower path.
    Occurrence& h = hits[0];
    if (h.pos == 1 && h.len == 0) h.word_rule = 0;
    rs->hits[rs->held++] = h;
    ++rs->occ_count;
    ++rs->doc_count;
    if (rs->max_doc_hits < 1) rs->max_doc_hits = 1;
    if (!rs->out_of_order) {
      if (h.doc < rs->last_doc) rs->out_of_order = true;
      rs->last_doc = h.doc;
    }
    return 0;
  }
  // Taken before the counters move: MarkGroup needs the numbers as they were before this document.
  // The counters rise before the hits are stored, so after a failure they run ahead of the
  // contents and the set is fit only for closing.
  int32_t first_occ = rs->occ_count;
  int32_t docs_before = rs->doc_count;
  rs->occ_count += n;
  rs->doc_count += 1;
  if (n > rs->max_doc_hits) rs->max_doc_hits = n;
  for (int32_t i = 0; i < n; ++i) {
    if (hits[i].pos == 1 && hits[i].len == 0) hits[i].word_rule = 0;
  }

  int rc = 0;
  switch (rs->mode) {
    case 'F':
      rc = AppendFile(hits, n, rs, st);
      break;
    case 'M':
      rc = AppendMemory(hits, n, rs, st);
      break;
    case 'N':
      rc = AppendOverflowing(hits, n, rs, st);
      break;
    default:  // '0': counts only
      break;
  }
  if (rc != 0) return -1;

  // Marks continue after a set has spilled to 'F', because they number occurrences across array
  // and file together. A set with a top-N list keeps none, as its documents are appended again in
  // ranked order.
  if (rs->res_type == VKT_RESULT_MEMORY && rs->topn == nullptr &&
      MarkGroup(rs, docs_before, first_occ, n, st) != 0) {
    return -1;
  }

  if (!rs->out_of_order) {
    // Compared with the last document of the previous append before that is replaced. Once
    // out_of_order is set it stays set, and last_doc no longer matters.
    if (!vktHitsAscending(hits, n, rs->last_doc)) rs->out_of_order = true;
    rs->last_doc = hits[n - 1].doc;
  }
  return 0;
}

Occurrence* vktResultSetRoom(ResultSet* rs, int32_t n, ApiStatus* st) {
  const int32_t need = rs->held + n;
  if (rs->mode == 'M') {
    // Asking for one entry more than needed keeps the strict test in GrowFor satisfied afterwards,
    // so a repeated request for the same n does not grow the array again.
    if (GrowFor(rs, need, need + 1, st) != 0) return nullptr;
  } else if (rs->mode == 'N') {
    // Within the memory limit only: only appending spills the set.
    if (need > rs->mem_limit) return nullptr;
    if (need > rs->capacity && GrowOverflowing(rs, need, st) != 0) return nullptr;
  } else {
    return nullptr;
  }
  // held does not move until TakeDocs, so entries written here do not count yet. The pointer is
  // good until the array next grows.
  return rs->hits + rs->held;
}

int vktResultSetTakeDocs(ResultSet* rs, int32_t n, ApiStatus* st) {
  if (n <= 0) return 0;
  Occurrence* h = rs->hits + rs->held;
  // Documents of one entry each: their marks are implied while every
  // document before them holds one entry too (MarkGroup).
  const bool groups = rs->res_type == VKT_RESULT_MEMORY && rs->topn == nullptr &&
                      rs->occ_count != rs->doc_count;
  for (int32_t i = 0; i < n; ++i) {
    if (h[i].pos == 1 && h[i].len == 0) h[i].word_rule = 0;
    // Single-entry documents raise both counts equally, so one check of the counts before the loop
    // holds for the whole batch. With 30 documents and 35 occurrences so far, taking 5 marks
    // document 32 (i = 2) at occurrence 37.
    if (groups && (rs->doc_count + i) % kVktGroupSpan == 0 &&
        RecordGroup(rs, rs->occ_count + i, st) != 0) {
      return -1;
    }
  }
  if (!rs->out_of_order) {
    if (!vktHitsAscending(h, n, rs->last_doc)) rs->out_of_order = true;
    rs->last_doc = h[n - 1].doc;
  }
  // Raised last, since the loop above numbers documents and occurrences from the old values. n
  // must not exceed what was asked of Room.
  rs->held += n;
  rs->occ_count += n;
  rs->doc_count += n;
  if (rs->max_doc_hits < 1) rs->max_doc_hits = 1;
  return 0;
}

int vktResultSetPutRanked(Occurrence* hit, int32_t slot, ResultSet* rs, ApiStatus* st) {
  if (hit->pos == 1 && hit->len == 0) hit->word_rule = 0;
  if (rs->max_doc_hits < 1) rs->max_doc_hits = 1;
  if (slot >= rs->capacity) {
    // Starting from nothing the steps are 256, 512 and so on up to 32768, then 256 at a time,
    // repeated until the slot fits.
    int32_t cap = rs->capacity;
    while (slot >= cap) cap = (cap > 0 && cap < kRankedDoubling) ? cap * 2 : cap + kRankedGrowth;
    if (Reserve(rs, cap, kVktErrResultGrowth, st) != 0) return -1;
  }
  rs->hits[slot] = *hit;
  // held is the highest slot used plus one. Writing to a slot again replaces its hit and leaves
  // held alone. The document and occurrence counts are not touched here.
  if (slot >= rs->held) rs->held = slot + 1;
  // Slots follow the ranked list, not document numbers, so ascending order is never assumed.
  rs->out_of_order = true;
  return 0;
}

int vktResultSetFinishFile(ResultSet* rs, ApiStatus* st) {
  int rc = 0;
  if (rs->file != nullptr && rs->res_type == VKT_RESULT_FILE_HEADER) {
    unsigned char h[kVktResultHeaderBytes];
    if (vktStreamSeek(rs->file, 0, 0) != 0) {
      rc = FileError(rs, VKT_RC_SEEK, kVktErrHeaderSeekRead, st);
    } else if (vktStreamRead(h, kVktResultHeaderBytes, 1, rs->file) != 1) {
      rc = FileError(rs, VKT_RC_WRITE, kVktErrHeaderReread, st);
    } else {
      vkt::StoreHost32(h + 4, static_cast<uint32_t>(rs->doc_count));
      vkt::StoreHost32(h + 8, static_cast<uint32_t>(rs->occ_count));
      if (!rs->out_of_order) h[12] |= kVktResultFlagAscending;
      if (vktStreamSeek(rs->file, 0, 0) != 0) {
        rc = FileError(rs, VKT_RC_SEEK, kVktErrHeaderSeekWrite, st);
      } else if (vktStreamWrite(h, kVktResultHeaderBytes, 1, rs->file) != 1) {
        rc = FileError(rs, VKT_RC_WRITE, kVktErrHeaderRewrite, st);
      }
    }
  }
  if (rs->file != nullptr) {
    EngineStream* s = rs->file;
    // Cleared before closing, so that a later Close does not close the same stream twice, even if
    // this close fails.
    rs->file = nullptr;
    // The first error wins: a failed close after a failed header rewrite leaves the status alone.
    // The file name is kept, so Close can still remove the file.
    ApiStatus* target = rc == 0 ? st : nullptr;
    if (vktStreamClose(s) != 0) {
      if (target != nullptr) vktSetErrnoStatus(target, VKT_RC_CLOSE, kVktErrResultFileClose, rs->file_name);
      rc = -1;
    }
  }
  if (rs->frq_file != nullptr) {
    EngineStream* s = rs->frq_file;
    rs->frq_file = nullptr;
    if (vktStreamClose(s) != 0) {
      if (rc == 0) vktSetErrnoStatus(st, VKT_RC_CLOSE, kVktErrFrequencyClose, rs->frq_name);
      rc = -1;
    }
  }
  return rc;
}

namespace {

// A handle zero-filled but for the 2 KB of its overflow name behind the
// first byte (an empty name): for a search of a few hits, zeroing them cost
// more than the rest of its result. Its record is the spare of the kept
// handle's store when the store keeps one, else a new one.
ResultHandle* NewResultHandle(VktHitStore* store) {
  void* spare = store != nullptr ? vktHitStoreTakeRecord(store) : nullptr;
  auto* h =
      static_cast<ResultHandle*>(spare != nullptr ? spare : std::malloc(sizeof(ResultHandle)));
  if (h == nullptr) return nullptr;
  char* const base = reinterpret_cast<char*>(h);
  char* const name_end = h->overflow.name + sizeof h->overflow.name;
  // The two fills meet around the name: the first ends with its first byte, the second starts
  // behind its last. They are needed for a spare record as well, which may carry an earlier
  // handle's values.
  std::memset(base, 0, static_cast<size_t>(h->overflow.name + 1 - base));
  std::memset(name_end, 0, static_cast<size_t>(base + sizeof *h - name_end));
  return h;
}

}  // namespace

int vktResultSetShape(ResultSet* rs, ResultSpec* req, const RankedEntry* ranked,
                      int32_t ranked_count, ApiStatus* st) {
  // Filled in before the type is looked at, so a search that only counts gets its numbers too.
  req->result_docnum = rs->doc_count;
  req->result_occnum = rs->occ_count;
  switch (req->res_type) {
    case VKT_RESULT_FILE:
    case VKT_RESULT_FILE_HEADER:
      // Held entries would mean that the file lacks the beginning of the result, as after a spill.
      if (rs->mode != 'F' || rs->held != 0) {
        vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultNotFresh);
        return -1;
      }
      // Close removes the file a set still names, so emptying the name is what leaves the finished
      // file to the caller.
      rs->file_name[0] = '\0';
      return 0;
    case VKT_RESULT_MEMORY:
      break;
    default:
      return 0;
  }
  req->result_handle = nullptr;
  // An empty result succeeds with a null handle, so callers must expect one.
  if (rs->occ_count == 0) return 0;

  // An array of the handle's store keeps its size for the next search.
  if (rs->store == nullptr && rs->held > 0 && rs->held < rs->capacity) {
    void* p = std::realloc(rs->hits, static_cast<size_t>(rs->held) * sizeof(Occurrence));
    if (p == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrHitsShrink);
      return -1;
    }
    rs->hits = static_cast<Occurrence*>(p);
    rs->capacity = rs->held;
  }
  if (rs->doc_count == rs->occ_count) {
    // With one entry per document the marks are implied, and the reader works without an index.
    std::free(rs->group_index);
    rs->group_index = nullptr;
    rs->group_used = rs->group_capacity = 0;
  } else if (rs->group_index != nullptr && rs->group_used < rs->group_capacity) {
    // The size cannot be zero: RecordGroup stores a mark right after it allocates the array.
    void* p = std::realloc(rs->group_index, static_cast<size_t>(rs->group_used) * sizeof(int32_t));
    if (p == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrGroupIndexShrink);
      return -1;
    }
    rs->group_index = static_cast<int32_t*>(p);
    rs->group_capacity = rs->group_used;
  }

  ResultHandle* h = NewResultHandle(rs->store);
  if (h == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrResultHandleMemory);
    return -1;
  }
  if (ranked != nullptr && ranked_count > 0) {
    h->scores = static_cast<float*>(std::malloc(static_cast<size_t>(ranked_count) * sizeof(float)));
    if (h->scores == nullptr) {
      // Nothing has moved to the handle yet, so freeing the record is enough; the set keeps its
      // arrays for Close.
      std::free(h);
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrResultScores);
      return -1;
    }
    for (int32_t i = 0; i < ranked_count; ++i) h->scores[i] = ranked[i].score;
    h->score_count = ranked_count;
  }
  // No step from here on can fail. Every allocation lies above, so the arrays are never left with
  // two owners or none.
  h->hits = rs->hits;
  h->capacity = rs->capacity;
  if (rs->store != nullptr) {
    // The handle takes a hold of its own. The set keeps its link too, so its Close later calls
    // vktHitStoreGive with a null array and capacity 0.
    h->store = rs->store;
    vktHitStoreHold(h->store);
  }
  h->held = rs->held;
  h->total = rs->occ_count;
  h->docs = rs->doc_count;
  h->max_doc_hits = rs->max_doc_hits;
  h->group_index = rs->group_index;
  h->group_count = rs->group_used;
  h->cur_doc = -1;
  // Fewer held than appended means the rest is in the overflow file: of 70000 occurrences with
  // 65536 held, the last 4464 are there. The copy includes the terminator, because the bytes
  // behind the name's first one were not zeroed.
  if (rs->held < rs->occ_count) {
    std::memcpy(h->overflow.name, rs->file_name, std::strlen(rs->file_name) + 1);
  }
  // The handle owns these now. Without the resets, Close would free the arrays and remove the
  // overflow file while the handle still uses them.
  rs->hits = nullptr;
  rs->held = rs->capacity = 0;
  rs->group_index = nullptr;
  rs->group_used = rs->group_capacity = 0;
  rs->file_name[0] = '\0';
  req->result_handle = h;
  return 0;
}

int vktResultSetToOutput(ResultSet* rs, const char* outdir, ResultSpec* req, RankDoc* rankdoc,
                         int32_t rankcount, int32_t* total, ApiStatus* st) {
  *total = 0;
  if (rs->mode != 'M') {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultNotInMemory);
    return -1;
  }
  // The list and the hits are detached first, because Close below would free them while the loop
  // still reads from both.
  RankedEntry* entries = rs->topn;
  int32_t count = rs->topn_count;
  Occurrence* hits = rs->hits;
  rs->topn = nullptr;
  rs->topn_count = 0;
  rs->hits = nullptr;
  rs->held = rs->capacity = 0;
  // Empties rs->outdir, so the outdir argument must not point into the set.
  vktResultSetClose(rs);

  int rc = vktResultSetInit(rs, outdir, 0, 0, req, 0, nullptr, st);
  int32_t running = 0;
  for (int32_t i = 0; rc == 0 && i < count; ++i) {
    RankedEntry& e = entries[i];
    int32_t first = e.occ_offset;
    // The offset changes from a place in the old array to one in the output: entries of 3, 1 and 2
    // hits at 10, 0 and 4 end up at 0, 3 and 4. rankdoc receives these new offsets.
    e.occ_offset = running;
    if (vktResultSetAppend(hits + first, e.occ_count, rs, st) != 0) rc = -1;
    running += e.occ_count;
  }
  // Set once the hits are appended, so it can be non-zero even when finishing or shaping then
  // fails.
  if (rc == 0) *total = running;
  if (rc == 0 && vktResultSetFinishFile(rs, st) != 0) rc = -1;
  if (rc == 0 && vktResultSetShape(rs, req, entries, count, st) != 0) rc = -1;
  if (rc == 0 && rankdoc != nullptr) {
    int32_t n = count < rankcount ? count : rankcount;
    for (int32_t i = 0; i < n; ++i) {
      rankdoc[i].doc = entries[i].doc;
      rankdoc[i].raw_class = entries[i].raw_class;
      rankdoc[i].score = entries[i].score;
      rankdoc[i].occ_offset = entries[i].occ_offset;
      rankdoc[i].occ_count = entries[i].occ_count;
    }
  }
  // Reached on success and failure alike after the detaching. Shape has copied the scores, so the
  // list is no longer needed. The set itself is left for the caller to close.
  std::free(entries);
  std::free(hits);
  return rc;
}

void vktResultSetClose(ResultSet* rs) {
  // Streams are closed before the file is removed, and errors are ignored, as there is no status
  // to report them in. The frequency file is closed but stays on disk.
  if (rs->file != nullptr) vktStreamClose(rs->file);
  if (rs->frq_file != nullptr) vktStreamClose(rs->frq_file);
  if (rs->file_name[0] != '\0') vktStreamRemove(rs->file_name);
  if (rs->store != nullptr) {
    vktHitStoreGive(rs->store, rs->hits, rs->capacity);
  } else {
    std::free(rs->hits);
  }
  std::free(rs->topn);
  std::free(rs->heap);
  std::free(rs->group_index);
  // Leaves every pointer null and the names empty, so a second Close finds nothing to release. The
  // set must have been cleared or initialised before its first Close, which reads these fields.
  vktResultSetClear(rs);
}
