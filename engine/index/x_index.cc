#include "engine/index/x_index.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/index/index_work.h"
#include "engine/index/level_table.h"
#include "engine/index/pattern_buffer.h"
#include "engine/index/section_writer.h"
#include "engine/storage/bridge.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/storage/status.h"

void vktCopyHeaderValues(const IndexHeader& src, IndexHeader* dst) {
  std::memcpy(dst->tag, src.tag, sizeof dst->tag);
  dst->ngram_length = src.ngram_length;
  dst->codepage = src.codepage;
  dst->index_purpose = src.index_purpose;
  dst->disable = src.disable;
  dst->word_rule = src.word_rule;
  dst->header_word = src.header_word;
  dst->mark_class1 = src.mark_class1;
  dst->mark_class2 = src.mark_class2;
  dst->hangul_class = src.hangul_class;
  dst->x_class = src.x_class;
  dst->x_ngram_length = src.x_ngram_length;
  std::memcpy(dst->markers, src.markers, sizeof dst->markers);
  dst->unit_width = src.fixed_unit_width;
}

namespace {

// What vktBuildXIndex borrows of the work record.
struct SavedWork {
  IndexHeader header;
  int16_t key_bytes;
  char levels_used;
  int32_t last_doc;
  FileSet* output;
};

// The length in bytes of a one-entry word: its units up to the last one
// whose first byte is not 0.
int ShortWordLength(const uint8_t key[6], int w) {
  int k = 0;
  for (int at = 0; at + w <= 6; at += w) {
    if (key[at] != 0) k = at + w;
  }
  return k;
}

// Adds a window key, and its folded form when folding changes it.
int AddWindow(IndexWork* w, const unsigned char* key, int len, int width, int doc, int pos,
              ApiStatus* st) {
  if (vktPattAdd(w, kVktCodeKey, key, doc, pos, 0, st) != 0) return -1;
  if (w->fold_fn != nullptr) {
    unsigned char folded[6] = {0};
    std::memcpy(folded, key, static_cast<size_t>(len));
    if (w->fold_fn(folded, len, width) == 0) {
      return vktPattAdd(w, kVktCodeKey, folded, doc, pos, 0, st);
    }
  }
  return 0;
}

// The patterns of one variable key (entries e, ordinal o).
int AddWord(IndexWork* w, const KeyEntry* e, int o, int L, int W, ApiStatus* st) {
  const IndexHeader& h = w->header;
  unsigned char framed[kVktXWordBuffer];
  std::memset(framed, 0, sizeof framed);
  w->set_class_fn('S', framed, h.mark_class1, W);
  int count = e[0].entry_count > 0 ? e[0].entry_count : 1;
  int head = L < 6 ? L : 6;
  std::memcpy(framed + W, e[0].key, static_cast<size_t>(head));
  int at = W + head;
  for (int i = 1; i < count && at + kVktKeyTailBytes <= kVktXWordBuffer - W; ++i) {
    std::memcpy(framed + at, e[i].tail, kVktKeyTailBytes);
    at += kVktKeyTailBytes;
  }
  int K = count >= 2 ? e[1].key_length : ShortWordLength(e[0].key, W);
  if (W + K + W > kVktXWordBuffer) K = kVktXWordBuffer - 2 * W;
  std::memset(framed + W + K, 0, static_cast<size_t>(kVktXWordBuffer - W - K));
  w->set_class_fn('E', framed + W + K, h.mark_class2, W);
  int units = K / W;
  for (int i = 0; i <= units; ++i) {
    if (AddWindow(w, framed + W * i, L, W, o, i + 1, st) != 0) return -1;
  }
  if (vktPattAdd(w, kVktCodeSentence, nullptr, o, units + 2, 0, st) != 0) return -1;
  if (h.ngram_length == 1) {
    if (vktPattAdd(w, kVktCodeKey, framed + W + K, o, units + 2, 0, st) != 0) return -1;
  }
  if (K < L) {
    unsigned char own[6] = {0};
    std::memcpy(own, framed + W, static_cast<size_t>(K));
    if (AddWindow(w, own, L, W, o, 2, st) != 0) return -1;
  }
  return 0;
}

void ResetForX(IndexWork* w) {
  w->patt.cur = w->patt.begin;
  w->patt.last_doc = -1;
  w->pend_doc = -1;
  w->pend_count = 0;
  for (int l = 0; l < w->levels_in_use; ++l) w->levels[l].in_use = 0;
  w->levels_in_use = 1;
  vktPostReset(&w->post);
  w->prev_section_last_doc = -1;
}

void BuildBody(FileSet* part, IndexWork* w, FileSet* x, const IndexHeader& ph, ApiStatus* st) {
  vktCopyHeaderValues(ph, &w->header);
  IndexHeader& h = w->header;
  h.ngram_length = ph.x_ngram_length == 0 ? 3 : ph.x_ngram_length;
  h.x_ngram_length = 0;
  h.partition_length = 0;
  int W = h.unit_width;
  int L = h.ngram_length * W;
  w->key_bytes = static_cast<int16_t>(L);
  vktPhaseTimer(&w->timer, w->subname, 1, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, " X_start...", 1, 'O', w->displaylog);
  ResetForX(w);
  if (vktRemoveIndexFile(x, st) != 0) return;

  std::unique_ptr<KeyEntry[]> e(new KeyEntry[kVktMaxKeyEntries]);
  int o = 0;
  int n = ph.df_entries;
  while (o < ph.v_entries) {
    if (vktReadKeyEntry(part, e.get(), n, st) < 0) return;
    int count = e[0].entry_count > 0 ? e[0].entry_count : 1;
    bool left_out = ph.x_class != 0 && w->class_is_fn('X', e[0].key, ph.x_class, W) != 0;
    if (!left_out && AddWord(w, e.get(), o, L, W, st) != 0) return;
    o += count;
    n += count;
  }
  VktScratchStatus s;
  vktCloseIndexFiles(part, s.get());
  if (vkt_PattFlush(w, x, st) != 0) return;
  if (w->levels_used == 'Y') {
    vktCloseLevelFile(&w->levels[0], st);
    if (vktStatusFailed(st)) return;
    vktAddSection(w, x, 0, 1, nullptr, st);
  }
}

}  // namespace

void vktBuildXIndex(FileSet* part, IndexWork* w, FileSet* x, ApiStatus* st) {
  vktStatusClear(st);
  if (vktOpenIndexFiles(part, "rb", st) == nullptr) return;
  IndexHeader ph;
  if (vktReadIndexHeader(part, &ph, nullptr, st) < 0) {
    VktScratchStatus s;
    vktCloseIndexFiles(part, s.get());
    return;
  }
  std::unique_ptr<SavedWork> saved(new SavedWork{w->header, w->key_bytes, w->levels_used,
                                                 w->prev_section_last_doc, w->output});
  w->output = x;
  w->levels_used = 'N';
  vktBridge(st, [&] { BuildBody(part, w, x, ph, st); });
  VktScratchStatus s;
  vktCloseIndexFiles(part, s.get());
  w->header = saved->header;
  w->key_bytes = saved->key_bytes;
  w->levels_used = saved->levels_used;
  w->prev_section_last_doc = saved->last_doc;
  w->output = saved->output;
}
