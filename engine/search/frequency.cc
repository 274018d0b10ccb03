/*
 * Writes frequency records: for a document or item window, its length and the hit count of each
 * term that has a frequency key. vktOrderTermsByFrequency sets up a FrequencyOrder with the sorted
 * term list, a reusable record buffer and an open cursor on the document-list marker.
 * vktWriteFrequencyRecord then runs once per window and asks vktWindowLength for the length. That
 * cursor is shared between the calls and only moves forward, so windows must come in ascending
 * document order. vktReleaseTermOrder ends the sequence.
 */
#include "engine/search/frequency.h"

#include <cstdlib>
#include <cstring>

#include "os/byte_order.h"
#include "engine/base/status.h"
#include "engine/storage/core/index_object.h"

namespace {

constexpr int kErrOrderMemory = 704;
constexpr int kErrWrite = 705;
constexpr int kErrBehind = 999;

// Goes through memcpy because reading a float through an integer pointer is undefined; 3.0 is
// stored as 0x40400000.
void PutFloat(unsigned char* p, float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, 4);
  vkt::StoreHost32(p, bits);
}

}  // namespace

int vktOrderTermsByFrequency(FrequencyOrder* order, const TermCursor* cursors, int count,
                             IndexPart* part, ApiStatus* st) {
  // Clears the pointers and open first, so that vktReleaseTermOrder can clean up after a failure
  // at any later step.
  std::memset(order, 0, sizeof *order);
  // At least one slot, so that NULL from malloc means lack of memory even without terms. The
  // record has room for a pair per term, which is why the writer checks no bounds.
  const size_t n = static_cast<size_t>(count > 0 ? count : 1);
  order->listed = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
  order->record = static_cast<unsigned char*>(
      std::malloc(kVktFrequencyHeadBytes + kVktFrequencyPairBytes * n));
  if (order->listed == nullptr || order->record == nullptr) {
    vktReleaseTermOrder(order);
    vktSetStatus(st, VKT_RC_MEMORY, kErrOrderMemory);
    return -1;
  }
  for (int i = 0; i < count; ++i) {
    // A negative key keeps a term out. Keys 7, -1, 3 list the indexes 0, 2, which the sort turns
    // into 2, 0; the cursors themselves stay in place.
    if (cursors[i].freq_key >= 0) order->listed[order->count++] = i;
  }
  // Exchange sort by key (few words; stable for equal keys).
  for (int32_t a = 0; a < order->count; ++a) {
    for (int32_t b = a + 1; b < order->count; ++b) {
      if (cursors[order->listed[b]].freq_key < cursors[order->listed[a]].freq_key) {
        const int32_t t = order->listed[a];
        order->listed[a] = order->listed[b];
        order->listed[b] = t;
      }
    }
  }
  if (vktPostingCursorOpen(&order->doc_end, &part->header.markers[kVktDocumentListMarker], 0,
                           st) != 0) {
    vktReleaseTermOrder(order);
    return -1;
  }
  order->open = true;
  return 0;
}

void vktReleaseTermOrder(FrequencyOrder* order) {
  if (order->open) {
    // A failure to close goes into a scratch status, so it cannot overwrite the error that led to
    // the release.
    VktScratchStatus scratch;
    vktPostingCursorClose(&order->doc_end, scratch.get());
    vktPostingCursorFreeBuffer(&order->doc_end);
    order->open = false;
  }
  std::free(order->listed);
  std::free(order->record);
  order->listed = nullptr;
  order->record = nullptr;
  order->count = 0;
}

// Returns -1 both for a window without a length and for a failure; only the status tells them
// apart.
int32_t vktWindowLength(PostingCursor* de, const ItemWindow* w, IndexPart* part, ApiStatus* st) {
  FileSet* fs = &part->fs;
  const bool items = part->header.partition_length > 0;
  const bool per_window = !items || de->entry.kind == kVktKeyNumbered;
  const int32_t doc = items && per_window ? (w->item >= 0 ? w->item : w->doc) : w->doc;
  if (de->current_doc == kVktCursorDocEnd) return -1;
  if (de->current_doc > doc) {
    if (!per_window) return -1;
    vktSetStatus(st, VKT_RC_UNEXPECTED, kErrBehind);
    return -1;
  }
  if (de->current_doc < doc) {
    if (vktPostingNextDoc(fs, de, doc, st) != 0) return -1;
    if (de->current_doc != doc) return -1;
    if (vktPostingNextPos(fs, de, 0, st) != 0) return -1;
    if (de->pos_end == 'Y') return -1;
  }
  if (per_window) return de->current_pos;
  // The position must lie after start and not beyond end: with start 100 and end 180, position 150
  // gives 50 and position 100 gives -1.
  return de->current_pos > w->start && de->current_pos <= w->end ? de->current_pos - w->start : -1;
}

int vktWriteFrequencyRecord(FrequencyOrder* order, const TermCursor* cursors, IndexPart* part,
                            const ItemWindow* w, EngineStream* out, ApiStatus* st) {
  unsigned char* rec = order->record;
  int32_t n = 0;
  for (int32_t k = 0; k < order->count; ++k) {
    const TermCursor& c = cursors[order->listed[k]];
    // Terms without hits are skipped and the pairs stay packed, so n can be below order->count.
    if (c.window_hits <= 0) continue;
    unsigned char* p = rec + kVktFrequencyHeadBytes + kVktFrequencyPairBytes * n;
    vkt::StoreHost32(p, static_cast<uint32_t>(static_cast<int32_t>(c.freq_key)));
    PutFloat(p + 4, static_cast<float>(c.window_hits));
    ++n;
  }
  // A window without hits gets no record, and the length cursor is not moved.
  if (n == 0) return 0;
  int32_t length = 0;
  if (w->flags == 0) {
    length = vktWindowLength(&order->doc_end, w, part, st);
    // st must be free of earlier errors here, or an old failure would be taken for one of
    // vktWindowLength.
    if (vktStatusFailed(st)) return -1;
    if (length < 0) length = 0;
  }
  vkt::StoreHost32(rec, static_cast<uint32_t>(w->item >= 0 ? w->item : w->doc));
  vkt::StoreHost32(rec + 4, static_cast<uint32_t>(length));
  vkt::StoreHost32(rec + 8, 0);
  vkt::StoreHost32(rec + 12, 0);
  vkt::StoreHost32(rec + 16, static_cast<uint32_t>(n));
  const size_t bytes = kVktFrequencyHeadBytes + kVktFrequencyPairBytes * static_cast<size_t>(n);
  if (out == nullptr || vktStreamWrite(rec, bytes, 1, out) != 1) {
    vktSetErrnoStatus(st, VKT_RC_WRITE, kErrWrite, "FREQUENCY_FILE");
    return -1;
  }
  return 0;
}
