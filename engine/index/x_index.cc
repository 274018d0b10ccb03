#include "engine/index/index_errors.h"
#include "engine/index/x_index.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/index/display_log.h"
#include "engine/index/index_work.h"
#include "engine/index/level_table.h"
#include "engine/index/pattern_buffer.h"
#include "engine/index/section_output.h"
#include "engine/index/section_writer.h"
#include "engine/base/bridge.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"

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
  bool levels_used;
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
  // The whole head entry: the continuation tails follow its six bytes.
  const int head = kVktKeyHeadBytes;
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
  // An X-index is always sequential, also beside a block-format part; the
  // key writer counts its keys from 0 (the header area may hold the counts
  // of the part's last merge).
  h.block_flags = static_cast<uint8_t>(h.block_flags & ~kVktBlockFormatFlag);
  h.df_keys = h.df_entries = h.v_keys = h.v_entries = 0;
  h.dir_rows = h.v_keys_outside_x = h.d_keys = h.reserved84 = 0;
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
  vktPattFlushEnding(w);
  if (vkt_PattFlush(w, x, st) != 0) return;
  if (w->levels_used) {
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
  w->levels_used = false;
  vktBridge(st, [&] { BuildBody(part, w, x, ph, st); });
  VktScratchStatus s;
  vktCloseIndexFiles(part, s.get());
  w->header = saved->header;
  w->key_bytes = saved->key_bytes;
  w->levels_used = saved->levels_used;
  w->prev_section_last_doc = saved->last_doc;
  w->output = saved->output;
}

// ---- Merging two X-indexes -------------------------------------------------

namespace {

// One input of an X-index merge.
struct XInput {
  FileSet* fs = nullptr;
  IndexHeader header{};
  KeyEntry key{};
  bool exhausted = true;
  bool advance = false;
  const DocRangeList* ranges = nullptr;
  unsigned char* buf = nullptr;  // the postings of the current key
  int64_t buf_cap = 0;
  int32_t keys_read = 0;
  // Decoding the current key's postings.
  bool taking_part = false;
  bool key_done = true;
  int64_t length = 0;
  int64_t at = 0;
  int32_t prev_doc = -1;
  int32_t mapped = -1;
  const unsigned char* pos = nullptr;
  uint32_t pos_len = 0;
  int32_t range_at = 0;
};

// Reads the postings of `e` of the input into its buffer.
int LoadPostings(XInput* in, const KeyEntry& e, ApiStatus* st) {
  in->length = vktEntryPostingLength(e);
  in->at = 0;
  in->prev_doc = -1;
  in->range_at = 0;
  in->key_done = in->length == 0;
  if (in->key_done) return 0;
  if (in->length > in->buf_cap) {
    void* grown = std::realloc(in->buf, static_cast<size_t>(in->length));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrXBuffer);
      return -1;
    }
    in->buf = static_cast<unsigned char*>(grown);
    in->buf_cap = in->length;
  }
  if (vktIndexSeek(in->fs, vktEntryPostingOffset(e), st, kVktErrXPostingSeek) != 0) return -1;
  if (in->length > 0x7fffffff) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrXBuffer);
    return -1;
  }
  return vktIndexRead(in->buf, static_cast<int32_t>(in->length), in->fs, st, kVktErrXPostingRead);
}

// Decodes the input's next posting and maps its document; key_done at the
// end of the key's postings.
int NextPosting(XInput* in, ApiStatus* st) {
  if (in->at >= in->length) {
    in->key_done = true;
    return 0;
  }
  uint32_t gap = 0, len = 0;
  int used = vktDecodeNibblePair(in->buf + in->at, static_cast<size_t>(in->length - in->at), &gap,
                                 &len);
  int64_t start = in->at + used;
  if (used == 0 || start + len > in->length) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrXPostingEnd);
    return -1;
  }
  int64_t doc = static_cast<int64_t>(in->prev_doc) + gap;
  const DocRangeList* r = in->ranges;
  while (r != nullptr && in->range_at < r->count && r->pairs[2 * in->range_at] < doc) ++in->range_at;
  if (r == nullptr || in->range_at >= r->count || doc > 0x7fffffff) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrXRange);
    return -1;
  }
  in->prev_doc = static_cast<int32_t>(doc);
  in->mapped = static_cast<int32_t>(doc + r->pairs[2 * in->range_at + 1]);
  in->pos = in->buf + start;
  in->pos_len = len;
  in->at = start + len;
  return 0;
}

// Merges one key's postings of the inputs taking part (taking_part) into
// out; *last_doc the largest document written (-1 none), *docs their count.
int vktMergeXPostings(XInput* const* inputs, int n, VktPostingOut* out, int32_t* last_doc,
                      int32_t* docs, ApiStatus* st) {
  *last_doc = -1;
  *docs = 0;
  for (int i = 0; i < n; ++i) {
    XInput* in = inputs[i];
    if (!in->taking_part) {
      in->key_done = true;
      continue;
    }
    if (LoadPostings(in, in->key, st) != 0) return -1;
    if (!in->key_done && NextPosting(in, st) != 0) return -1;
  }
  int32_t written = -1;
  for (;;) {
    XInput* take = nullptr;
    for (int i = 0; i < n; ++i) {
      if (inputs[i]->key_done) continue;
      if (take == nullptr || inputs[i]->mapped < take->mapped) take = inputs[i];
    }
    if (take == nullptr) break;
    unsigned char pair[kVktNibblePairMax];
    int64_t gap = static_cast<int64_t>(take->mapped) - written;
    int k = gap > 0 ? vktEncodeNibblePair(static_cast<uint32_t>(gap), take->pos_len, pair) : 0;
    if (k == 0) {
      vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrXPostingEnd);
      return -1;
    }
    if (out->Put(pair, k, st) != 0) return -1;
    if (out->Put(take->pos, static_cast<int>(take->pos_len), st) != 0) return -1;
    written = take->mapped;
    ++*docs;
    // The same word in both inputs: the first input's posting stands.
    for (int i = 0; i < n; ++i) {
      XInput* in = inputs[i];
      if (!in->key_done && in->mapped == written && NextPosting(in, st) != 0) return -1;
    }
  }
  *last_doc = written;
  return 0;
}

class XMerge {
 public:
  XMerge(FileSet* xa, FileSet* xb, const DocRangeList ranges[2], FileSet* xt, char displaylog,
         VktClassIsFn class_is, ApiStatus* st)
      : xt_(xt), displaylog_(displaylog), class_is_(class_is), st_(st) {
    in_[0].fs = xa;
    in_[1].fs = xb;
    in_[0].ranges = ranges != nullptr ? &ranges[0] : nullptr;
    in_[1].ranges = ranges != nullptr ? &ranges[1] : nullptr;
  }
  ~XMerge() {
    for (XInput& in : in_) {
      if (in.fs != nullptr) {
        VktScratchStatus s;
        vktCloseIndexFiles(in.fs, s.get());
      }
      std::free(in.buf);
    }
    VktScratchStatus s;
    vktCloseIndexFiles(xt_, s.get());
    if (s.st.retcode != 0 && !vktStatusFailed(st_)) std::memcpy(st_, &s.st, sizeof *st_);
  }
  XMerge(const XMerge&) = delete;
  XMerge& operator=(const XMerge&) = delete;

  void Run();

 private:
  bool failed() const { return vktStatusFailed(st_); }
  int ReadKey(XInput* in, int n);
  void Progress(int64_t bytes);

  XInput in_[2];
  FileSet* xt_;
  char displaylog_;
  VktClassIsFn class_is_;
  ApiStatus* st_;
  int64_t divisor_ = 1;
  long last_pct_ = -1;
};

int XMerge::ReadKey(XInput* in, int n) {
  if (vktReadKeyEntries(in->fs, &in->key, n, 1, st_) != 0) return -1;
  ++in->keys_read;
  return 0;
}

void XMerge::Progress(int64_t bytes) {
  if (displaylog_ != 'D') return;
  long pct = static_cast<long>(bytes / divisor_);
  if (pct == last_pct_) return;
  last_pct_ = pct;
  std::printf("          %3ld%% \r", pct);
  std::fflush(stdout);
}

void XMerge::Run() {
  vktPrintTimedLine("Merge X_index...", displaylog_);
  const IndexHeader* model = nullptr;
  long size_mb = 0;
  for (XInput& in : in_) {
    if (in.fs == nullptr) continue;
    if (vktOpenIndexFiles(in.fs, "rb", st_) == nullptr) {
      in.fs = nullptr;
      return;
    }
    // The opening left the postings file at its end: the kept position
    // follows, so that every later seek is made.
    if (vktIndexSeek(in.fs, -1, st_, kVktErrXPostingSeek) != 0) return;
    if (vktReadIndexHeader(in.fs, &in.header, nullptr, st_) < 0) return;
    if (in.header.v_keys > 0 || in.header.partition_length != 0) {
      vktSetStatus(st_, VKT_RC_UNEXPECTED, kVktErrXNotXIndex);
      return;
    }
    if (model == nullptr) model = &in.header;
    size_mb += in.header.size_mb;
  }
  IndexHeader h{};
  if (model != nullptr) vktCopyHeaderValues(*model, &h);
  h.highest_key_doc = -1;
  h.fixed_unit_width = kVktFixedUnitWidth;
  if (vktOpenIndexFiles(xt_, "wb", st_) == nullptr) return;
  divisor_ = ((size_mb + 2) * (int64_t{1} << 20)) / 100;
  if (divisor_ < 1) divisor_ = 1;
  if (displaylog_ == 'D') std::printf("\n");
  VktPostingOut out(xt_, 0);
  XInput* inputs[2] = {&in_[0], &in_[1]};
  for (int j = 0; j < kVktMarkerCount; ++j) {
    const XInput& src = in_[0].fs != nullptr ? in_[0] : in_[1];
    KeyEntry& m = h.markers[j];
    m = KeyEntry{};
    m.kind = src.fs != nullptr ? src.header.markers[j].kind : 0;
    if (j == kVktItemBoundaryMarker) continue;
    vktSetEntryPostingOffset(&m, out.pos());
    for (XInput& in : in_) {
      in.taking_part = in.fs != nullptr && vktEntryPostingLength(in.header.markers[j]) != 0;
      if (in.taking_part) in.key = in.header.markers[j];
    }
    int64_t start = out.pos();
    int32_t last = -1, docs = 0;
    if (vktMergeXPostings(inputs, 2, &out, &last, &docs, st_) != 0) return;
    vktSetEntryPostingLength(&m, out.pos() - start);
    m.last_doc = last;
    m.doc_count = docs;
    if (last > h.highest_key_doc) h.highest_key_doc = last;
  }
  if (vktWriteIndexHeader(xt_, &h, st_) != 0) return;
  for (XInput& in : in_) {
    in.exhausted = in.fs == nullptr || in.header.df_keys <= 0;
    if (!in.exhausted && ReadKey(&in, 0) != 0) return;
  }
  int64_t keys_start = out.pos();
  for (;;) {
    XInput& a = in_[0];
    XInput& b = in_[1];
    if (a.exhausted && b.exhausted) break;
    int d = a.exhausted ? 1 : b.exhausted ? -1 : std::memcmp(a.key.key, b.key.key, kVktKeyHeadBytes);
    a.advance = d <= 0;
    b.advance = d >= 0;
    a.taking_part = a.advance;
    b.taking_part = b.advance;
    KeyEntry e = a.advance ? a.key : b.key;
    int64_t start = out.pos();
    vktSetEntryPostingOffset(&e, start);
    int32_t last = -1, docs = 0;
    if (vktMergeXPostings(inputs, 2, &out, &last, &docs, st_) != 0) return;
    vktSetEntryPostingLength(&e, out.pos() - start);
    e.last_doc = last;
    e.doc_count = docs;
    if (vktWriteKeyEntry(xt_, &h, &e, kVktMarkerCount, class_is_, st_) != 0) return;
    Progress(out.pos() - keys_start);
    for (XInput& in : in_) {
      if (!in.advance) continue;
      if (in.keys_read < in.header.df_keys) {
        if (ReadKey(&in, -1) != 0) return;
      } else {
        in.exhausted = true;
      }
    }
  }
  if (out.Flush(st_) != 0) return;
  if (displaylog_ == 'D') {
    std::printf("          100%%");
    std::fflush(stdout);
  }
  xt_->phase_bytes = out.pos();
  if (vktSectionSizeMb(xt_, &h, st_) != 0) return;
  if (vktWriteIndexHeader(xt_, &h, st_) != 0) return;
  vktCloseIndexFiles(xt_, st_);
  if (failed()) return;
  vktFinishSection(xt_, st_);
}

}  // namespace

void vktMergeXIndex(FileSet* xa, FileSet* xb, const DocRangeList ranges[2], FileSet* x_target,
                    char displaylog, VktClassIsFn class_is, ApiStatus* st) {
  XMerge merge(xa, xb, ranges, x_target, displaylog, class_is, st);
  vktBridge(st, [&] { merge.Run(); });
}
