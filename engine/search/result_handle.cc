/*
 * Reads the occurrences of a search result, the first ones from memory and the rest from an
 * overflow file, by occurrence offset or a whole document at a time. Opening allocates one block:
 * room for the largest document, then a window for the largest group of documents. vktResultGet
 * copies straight to the caller, while vktResultLookDoc loads a group into the window, finds the
 * document and copies it to the front part. Both move cur_occ and cur_doc; while a result is open
 * and cur_doc is not -1, cur_occ is where that document starts.
 */
#include "engine/search/result_handle.h"

#include <cstdlib>
#include <cstring>

#include "engine/search/hit_store.h"
#include "engine/search/occurrence.h"
#include "engine/search/result_set.h"
#include "engine/base/status.h"

namespace {

constexpr int kReadChunk = 256;  // entries decoded per read

// A result without occurrences gets neither buffer nor stream and so never counts as open; the
// readers therefore ask only when total is above 0.
bool IsOpen(const ResultHandle* h) { return h->buffer != nullptr || h->overflow.stream != nullptr; }

// Copies the occurrences [first, first + n) into out, from memory and the
// overflow file. 0, or -1 with errcode.
int CopyRange(ResultHandle* h, int32_t first, int32_t n, Occurrence* out, int errcode,
              ApiStatus* st) {
  if (first < h->held) {
    int32_t k = h->held - first < n ? h->held - first : n;
    std::memcpy(out, h->hits + first, static_cast<size_t>(k) * sizeof(Occurrence));
    first += k;
    out += k;
    n -= k;
  }
  if (n <= 0) return 0;
  EngineStream* s = h->overflow.stream;
  if (s == nullptr) {
    vktSetFileStatus(st, VKT_RC_READ, errcode, h->overflow.name, nullptr, 0);
    return -1;
  }
  // The file begins with occurrence number held: with held 1000, occurrence 1010 is record 10 of
  // the file.
  int64_t at = static_cast<int64_t>(first - h->held) * kVktOccBytes;
  if (vktStreamSeek(s, at, 0) != 0) {
    vktSetFileStatus(st, VKT_RC_SEEK, errcode, h->overflow.name, nullptr, vktStreamError(s));
    return -1;
  }
  unsigned char buf[kReadChunk * kVktOccBytes];
  while (n > 0) {
    int32_t k = n < kReadChunk ? n : kReadChunk;
    if (vktStreamRead(buf, kVktOccBytes, static_cast<size_t>(k), s) != static_cast<size_t>(k)) {
      vktSetFileStatus(st, VKT_RC_READ, errcode, h->overflow.name, nullptr, vktStreamError(s));
      return -1;
    }
    for (int32_t i = 0; i < k; ++i) vktDecodeOccurrence(buf + i * kVktOccBytes, out + i);
    out += k;
    n -= k;
  }
  return 0;
}

void ClearWindow(ResultHandle* h) {
  h->win_first_occ = h->win_end_occ = 0;
  h->win_first_doc = h->win_end_doc = -1;
}

// Loads the window (group g) of 16 documents into the window buffer.
int LoadWindow(ResultHandle* h, int32_t g, ApiStatus* st) {
  int32_t first_doc = g * kVktGroupSpan;
  if (h->win_first_doc == first_doc) return 0;
  int32_t first = h->group_index[g];
  int32_t end = g + 1 < h->group_count ? h->group_index[g + 1] : h->total;
  // The window has room for span entries, so a larger group is refused before anything is copied.
  if (end - first > h->span || first < 0 || end > h->total) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultGroups);
    return -1;
  }
  // Cleared before the read, so that a failed read does not leave a half overwritten window marked
  // as loaded.
  ClearWindow(h);
  if (CopyRange(h, first, end - first, h->window, kVktErrResultWindowRead, st) != 0) return -1;
  h->win_first_occ = first;
  h->win_end_occ = end;
  h->win_first_doc = first_doc;
  h->win_end_doc = first_doc + kVktGroupSpan < h->docs ? first_doc + kVktGroupSpan
                                                              : h->docs;
  return 0;
}

// The group whose first occurrence is the last one at or before occ.
int32_t GroupOf(const ResultHandle* h, int32_t occ) {
  int32_t lo = 0, hi = h->group_count - 1;
  while (lo < hi) {
    // Rounded up: with lo 0 and hi 1, mid must be 1, or lo = mid would repeat forever. For group
    // starts 0, 40, 55 and occurrence 45 the result is group 1.
    int32_t mid = lo + (hi - lo + 1) / 2;
    if (h->group_index[mid] <= occ) {
      lo = mid;
    } else {
      hi = mid - 1;
    }
  }
  return lo;
}

}  // namespace

int vktResultOpen(ResultHandle* h, ApiStatus* st) {
  if (h == nullptr) {
    vktSetStatus(st, VKT_RC_HANDLE, kVktErrResultOpenHandle);
    return -1;
  }
  // Both positions are rewound even when the call then fails because the result is already open.
  h->cur_occ = 0;
  h->cur_doc = 0;
  if (IsOpen(h)) {
    vktSetStatus(st, VKT_RC_ALREADY_OPEN, kVktErrResultAlreadyOpen);
    return -1;
  }
  if (h->total > 0) {
    if (h->held < h->total && vktNamedStreamOpen(&h->overflow, "rb", kVktErrResultOverflowOpen, st) != 0) return -1;
    // The span is the size of the largest group: starts 0, 40, 55 with total 60 give sizes 40, 15
    // and 5, so 40. Without groups, one entry is enough when each document has one occurrence, as
    // vktResultLookDoc then bypasses the window.
    int32_t span = 0;
    if (h->group_index == nullptr || h->group_count == 0) {
      span = h->docs == h->total ? 1 : h->total;
    } else {
      for (int32_t g = 1; g < h->group_count; ++g) {
        int32_t d = h->group_index[g] - h->group_index[g - 1];
        if (d > span) span = d;
      }
      int32_t last = h->total - h->group_index[h->group_count - 1];
      if (last > span) span = last;
    }
    h->span = span;
    size_t entries = static_cast<size_t>(h->max_doc_hits) + static_cast<size_t>(span);
    h->buffer = static_cast<Occurrence*>(std::malloc(entries * sizeof(Occurrence)));
    if (h->buffer == nullptr) {
      // Without this close the stream would make IsOpen true after a failed open.
      vktNamedStreamClose(&h->overflow, kVktErrResultOverflowOpen, nullptr);
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrResultReadBuffer);
      return -1;
    }
    h->window = h->buffer + h->max_doc_hits;
  }
  ClearWindow(h);
  return 0;
}

int vktResultGet(ResultHandle* h, int32_t offset, int32_t n, Occurrence* out, ApiStatus* st) {
  if (h == nullptr) {
    vktSetStatus(st, VKT_RC_HANDLE, kVktErrResultGetHandle);
    return -1;
  }
  if (h->total > 0 && !IsOpen(h)) {
    vktSetStatus(st, VKT_RC_NOT_OPEN, kVktErrResultNotOpen);
    return -1;
  }
  if (offset < -1) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrResultRange);
    return -1;
  }
  if (offset > h->total) {
    vktSetStatus(st, VKT_RC_END_OF_RESULT, 0);
    return h->cur_occ;
  }
  // Once occurrences are asked for or the position moves, the document number is no longer known;
  // -1 makes vktResultLookDoc work it out from cur_occ.
  if (n > 0 || (offset != -1 && offset != h->cur_occ)) h->cur_doc = -1;
  if (offset >= 0) h->cur_occ = offset;
  if (n <= 0) return h->cur_occ;
  int32_t left = h->total - h->cur_occ;
  int32_t k = n < left ? n : left;
  if (k > 0 && out == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrResultRange);
    return -1;
  }
  if (k > 0 && CopyRange(h, h->cur_occ, k, out, kVktErrResultGetRead, st) != 0) return -1;
  h->cur_occ += k;
  if (k < n) vktSetStatus(st, VKT_RC_END_OF_RESULT, 0);
  return h->cur_occ;
}

int vktResultLookDoc(ResultHandle* h, int32_t doc_offset, Occurrence** occ, int* occnum,
                     float* score, ApiStatus* st) {
  if (h == nullptr) {
    vktSetStatus(st, VKT_RC_HANDLE, kVktErrResultLookHandle);
    return -1;
  }
  if (h->total > 0 && !IsOpen(h)) {
    vktSetStatus(st, VKT_RC_NOT_OPEN, kVktErrResultLookNotOpen);
    return -1;
  }
  if (occ == nullptr || occnum == nullptr) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrResultLookOutput);
    return -1;
  }
  if (doc_offset < -1) {
    vktSetStatus(st, VKT_RC_PARAM, kVktErrResultLookOffset);
    return -1;
  }
  *occ = nullptr;
  *occnum = 0;
  if (score != nullptr) *score = 1.0f;
  if (doc_offset >= h->docs) {
    vktSetStatus(st, VKT_RC_END_OF_RESULT, 0);
    return h->cur_doc;
  }
  if (doc_offset == -1 && h->cur_occ >= h->total) {
    h->cur_doc = h->docs;
    vktSetStatus(st, VKT_RC_END_OF_RESULT, 0);
    return h->cur_doc;
  }

  // One occurrence per document: document offset and occurrence offset agree.
  if (h->docs == h->total) {
    int32_t target = doc_offset == -1 ? h->cur_occ : doc_offset;
    if (vktResultGet(h, target, 1, h->buffer, st) < 0) return -1;
    // vktResultGet has just set cur_doc to -1, so the document position is restored here.
    h->cur_doc = target + 1;
    *occ = h->buffer;
    *occnum = 1;
    if (score != nullptr && h->scores != nullptr && target < h->score_count) {
      *score = h->scores[target];
    }
    return target + 1;
  }

  if (h->group_index == nullptr || h->group_count == 0) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultGroups);
    return -1;
  }
  int32_t target = doc_offset;
  int32_t g = 0;
  if (target >= 0) {
    // Document 37 lies in group 2, whose window starts at document 32.
    g = target / kVktGroupSpan;
  } else if (h->cur_doc >= 0) {
    target = h->cur_doc;
    g = target / kVktGroupSpan;
  } else {
    // The position may be in the middle of a document: the group is found by occurrence, and the
    // scan below settles on that document's first occurrence, so the whole document is returned.
    g = GroupOf(h, h->cur_occ);
  }
  if (g >= h->group_count) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultGroups);
    return -1;
  }
  if (LoadWindow(h, g, st) != 0) return -1;

  // Find the document's first occurrence by counting document changes,
  // from the current position when it lies inside the window at or before
  // the target, else from the window start.
  const Occurrence* w = h->window - h->win_first_occ;  // indexed by occurrence offset
  int32_t doc_first = -1;
  if (target < 0) {
    // The document that holds the current occurrence.
    int32_t start = h->win_first_occ;
    int32_t d = h->win_first_doc;
    for (int32_t k = h->win_first_occ + 1; k <= h->cur_occ && k < h->win_end_occ; ++k) {
      if (w[k].doc != w[k - 1].doc) {
        start = k;
        ++d;
      }
    }
    target = d;
    doc_first = start;
  } else {
    int32_t i = h->win_first_occ;
    int32_t d = h->win_first_doc;
    // Reading documents in order resumes at cur_occ instead of scanning the window again. A
    // cur_doc of -1 fails the first test, as a loaded window starts at document 0 or later.
    if (h->cur_doc >= h->win_first_doc && h->cur_doc <= target && h->cur_occ >= h->win_first_occ &&
        h->cur_occ < h->win_end_occ) {
      i = h->cur_occ;
      d = h->cur_doc;
    }
    if (d == target) {
      doc_first = i;
    } else {
      // Documents are counted by changes of doc, so the occurrences of one document have to be
      // adjacent. With doc values 7 7 9 12 12 in a window starting at document 16, document 18
      // begins at the fourth entry.
      for (int32_t k = i + 1; k < h->win_end_occ; ++k) {
        if (w[k].doc != w[k - 1].doc && ++d == target) {
          doc_first = k;
          break;
        }
      }
    }
  }
  int32_t doc_end = h->win_end_occ;
  if (doc_first >= 0) {
    for (int32_t k = doc_first + 1; k < h->win_end_occ; ++k) {
      if (w[k].doc != w[k - 1].doc) {
        doc_end = k;
        break;
      }
    }
  }
  if (doc_first < 0 || target >= h->win_end_doc) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultGroups);
    return -1;
  }
  int32_t count = doc_end - doc_first;
  // The buffer has max_doc_hits entries before the window begins; a longer copy would run into its
  // own source.
  if (count > h->max_doc_hits) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrResultGroups);
    return -1;
  }
  std::memcpy(h->buffer, w + doc_first, static_cast<size_t>(count) * sizeof(Occurrence));
  h->cur_occ = doc_end;
  h->cur_doc = target + 1;
  *occ = h->buffer;
  *occnum = count;
  if (score != nullptr && h->scores != nullptr && target < h->score_count) {
    *score = h->scores[target];
  }
  return target + 1;
}

int vktResultClose(ResultHandle* h, ApiStatus* st) {
  if (h == nullptr) {
    vktSetStatus(st, VKT_RC_HANDLE, kVktErrResultClose);
    return -1;
  }
  h->cur_occ = 0;
  // The buffer is freed whatever the stream close reports, and pointers given out by
  // vktResultLookDoc end with it.
  vktNamedStreamClose(&h->overflow, kVktErrResultClose, st);
  std::free(h->buffer);
  h->buffer = nullptr;
  h->window = nullptr;
  ClearWindow(h);
  return 0;
}

void vktResultRelease(ResultHandle* h, ApiStatus* st) {
  if (h == nullptr) return;
  vktNamedStreamClose(&h->overflow, kVktErrResultRelease, nullptr);
  std::free(h->buffer);
  // Kept in a local because h is given away before the store is dropped.
  VktHitStore* const store = h->store;
  if (store != nullptr) {
    vktHitStoreGive(store, h->hits, h->capacity);
  } else {
    std::free(h->hits);
  }
  // Comes after the stream is closed, since some platforms refuse to delete an open file, and
  // before the record goes, because overflow is part of it.
  vktNamedStreamRemove(&h->overflow, kVktErrResultRelease, st);
  std::free(h->group_index);
  std::free(h->scores);
  // The record goes back to the store too, before the store's hold.
  if (store != nullptr) {
    vktHitStoreGiveRecord(store, h);
    vktHitStoreDrop(store);
  } else {
    std::free(h);
  }
}
