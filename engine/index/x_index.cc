#include "engine/index/index_errors.h"
#include "engine/index/x_index.h"

#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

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
#include "engine/base/trace.h"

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
    // The window's six bytes (a window lies in its word's framed bytes,
    // zeros behind), its own len of them kept.
    unsigned char folded[6];
    std::memcpy(folded, key, sizeof folded);
    std::memset(folded + len, 0, sizeof folded - static_cast<size_t>(len));
    if (w->fold_fn(folded, len, width) == 0) {
      return vktPattAdd(w, kVktCodeKey, folded, doc, pos, 0, st);
    }
  }
  return 0;
}

// The session's fold function applied to single 2-byte units, each unit
// value folded once (on its first use) and then looked up. A fold function
// marks unit by unit (case_fold.h), so a window's folded form is that of
// each of its units, and the fold of the window reports a change (result
// 0) when it marked one of its units.
class UnitFolds {
 public:
  explicit UnitFolds(VktFoldFn fold)
      : fold_(fold), table_(new (std::nothrow) Entry[kUnitValues]()) {}
  bool ok() const { return table_ != nullptr; }

  // The folded bytes of the unit u into out; true when the fold marked it.
  bool Fold(const unsigned char* u, unsigned char* out) {
    uint16_t v;  // the table's index: the unit's bytes in host order
    std::memcpy(&v, u, sizeof v);
    Entry& t = table_[v];
    if (t.known == 0) {
      std::memcpy(t.folded, u, sizeof t.folded);
      t.marked = fold_(t.folded, 2, 2) == 0 ? 1 : 0;
      t.known = 1;
    }
    std::memcpy(out, t.folded, sizeof t.folded);
    return t.marked != 0;
  }

 private:
  struct Entry {
    unsigned char folded[2];
    unsigned char marked;
    unsigned char known;
  };
  static constexpr int kUnitValues = 1 << 16;
  VktFoldFn fold_;
  std::unique_ptr<Entry[]> table_;
};

// The fold of the work record's session for the windows of AddWord, or null
// when it has none or its table cannot be had (the windows are then folded
// one by one).
std::unique_ptr<UnitFolds> MakeUnitFolds(const IndexWork* w) {
  if (w->fold_fn == nullptr) return nullptr;
  std::unique_ptr<UnitFolds> folds(new (std::nothrow) UnitFolds(w->fold_fn));
  if (folds == nullptr || !folds->ok()) return nullptr;
  return folds;
}

// The record vktPattAdd stores for a word's end marker at pos.
void PutEndMarker(VktPattern* p, unsigned char kind, int docno, int pos) {
  VktPattern r{};
  r.kind = kind;
  r.code = kVktCodeSentence;
  r.docno = docno;
  r.pos = pos;
  r.flag = kVktPostNormal;
  *p = r;
}

// PutWindows for windows of N 2-byte units (folds null: no folded forms);
// returns the record behind the last one stored.
template <int N>
VktPattern* PutWindowsOf(VktPattern* p, const unsigned char* framed, int units, int o,
                         UnitFolds* folds, unsigned char marker_kind) {
  constexpr int kWidth = 2;
  constexpr int kLength = N * kWidth;
  // The folded units of every unit a window's six bytes reach, and the
  // marks of the units.
  unsigned char folded[kVktXWordBuffer + 8];
  bool marked[kVktXWordBuffer / kWidth + 4];
  if (folds != nullptr) {
    for (int j = 0; j < units + 3; ++j) {
      marked[j] = folds->Fold(framed + kWidth * j, folded + kWidth * j);
    }
  }
  // A window's six bytes as its key, those behind its own length zero.
  auto key_at = [](const unsigned char* window, unsigned char* key) -> const unsigned char* {
    if (kLength == 6) return window;
    std::memcpy(key, window, 6);
    for (int k = kLength; k < 6; ++k) key[k] = 0;
    return key;
  };
  unsigned char key[6];
  for (int i = 0; i <= units; ++i) {
    vktPattPutFixed(p++, key_at(framed + kWidth * i, key), o, i + 1);
    if (folds == nullptr) continue;
    bool any = marked[i];
    for (int k = 1; k < N; ++k) any = any || marked[i + k];
    if (any) vktPattPutFixed(p++, key_at(folded + kWidth * i, key), o, i + 1);
  }
  PutEndMarker(p, marker_kind, o, units + 2);
  return p + 1;
}

// The windows 0..units of a framed word (2-byte units, window keys of L <= 6
// bytes) at positions 1.., each followed by its folded form when the fold
// marks one of its units, then the word's end marker: the records AddWindow
// and vktPattAdd add, stored here when the buffer holds room for all of
// them. False (nothing stored) when it does not, or when the widths are
// others.
bool PutWindows(IndexWork* w, const unsigned char* framed, int units, int L, int W, int o,
                UnitFolds* folds) {
  constexpr int kWidth = 2;
  const bool fold = w->fold_fn != nullptr;
  if (W != kWidth || L < kWidth || L > 6 || L % kWidth != 0 || w->key_bytes != L ||
      (fold && folds == nullptr)) {
    return false;
  }
  const long windows = units + 1;
  const long records = (fold ? 2 * windows : windows) + 1;
  if (!vktPattFixedRunFits(w, records, o, 1, windows + 1)) return false;
  VktPattern* p = w->patt.cur;
  UnitFolds* f = fold ? folds : nullptr;
  const unsigned char kind = w->marker_kind;
  switch (L / kWidth) {
    case 1: p = PutWindowsOf<1>(p, framed, units, o, f, kind); break;
    case 2: p = PutWindowsOf<2>(p, framed, units, o, f, kind); break;
    default: p = PutWindowsOf<3>(p, framed, units, o, f, kind); break;
  }
  w->patt.cur = p;
  w->patt.last_doc = o;
  return true;
}

// The patterns of one variable key (entries e, ordinal o).
int AddWord(IndexWork* w, const KeyEntry* e, int o, int L, int W, UnitFolds* folds,
            ApiStatus* st) {
  const IndexHeader& h = w->header;
  // Only the bytes the windows read are set: the start unit, the key, the
  // end unit and zeros behind it (six more than a window reads).
  unsigned char framed[kVktXWordBuffer + 32];
  // The start unit's W zeros (a unit is at most 3 bytes in practice).
  if (W <= 8) {
    std::memset(framed, 0, 8);
  } else {
    std::memset(framed, 0, static_cast<size_t>(W));
  }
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
  const int end = W + K;
  if (at < end) std::memset(framed + at, 0, static_cast<size_t>(end - at));
  // At least W + L + 6 zeros (the buffer's last 32 bytes give room for
  // them behind any end).
  constexpr size_t kZeros = 24;
  if (W + L + 6 <= static_cast<int>(kZeros)) {
    std::memset(framed + end, 0, kZeros);
  } else {
    const int room = static_cast<int>(sizeof framed) - end;
    std::memset(framed + end, 0, static_cast<size_t>(W + L + 6 < room ? W + L + 6 : room));
  }
  w->set_class_fn('E', framed + W + K, h.mark_class2, W);
  int units = K / W;
  if (!PutWindows(w, framed, units, L, W, o, folds)) {
    for (int i = 0; i <= units; ++i) {
      if (AddWindow(w, framed + W * i, L, W, o, i + 1, st) != 0) return -1;
    }
    if (vktPattAdd(w, kVktCodeSentence, nullptr, o, units + 2, 0, st) != 0) return -1;
  }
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
  vktPattResetBuffer(w);
  w->pend_doc = -1;
  w->pend_count = 0;
  for (int l = 0; l < w->levels_in_use; ++l) w->levels[l].in_use = 0;
  w->levels_in_use = 1;
  vktPostReset(&w->post);
  w->prev_section_last_doc = -1;
}

// The start of an X-index build into x with the work record's buffers,
// from the values of its part's header ph (as read from the part's files).
// The X-index's key length into *L, its unit width into *W. 0 or -1.
int BeginBody(IndexWork* w, FileSet* x, const IndexHeader& ph, int* L, int* W, ApiStatus* st) {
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
  *W = h.unit_width;
  *L = h.ngram_length * *W;
  w->key_bytes = static_cast<int16_t>(*L);
  vktPhaseTimer(&w->timer, w->subname, 1, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, " X_start...", 1, 'O', w->displaylog);
  ResetForX(w);
  return vktRemoveIndexFile(x, st) != 0 ? -1 : 0;
}

// The patterns of the part's variable key e (its entries) at ordinal o,
// unless the key's class leaves it out of the X-index.
int AddKey(IndexWork* w, const IndexHeader& ph, const KeyEntry* e, int o, int L, int W,
           UnitFolds* folds, ApiStatus* st) {
  bool left_out = ph.x_class != 0 && w->class_is_fn('X', e[0].key, ph.x_class, W) != 0;
  return left_out ? 0 : AddWord(w, e, o, L, W, folds, st);
}

// The last section and the merge of the X-index's sections into x.
void EndBody(IndexWork* w, FileSet* x, ApiStatus* st) {
  vktPattFlushEnding(w);
  if (vkt_PattFlush(w, x, st) != 0) return;
  if (w->levels_used) {
    vktCloseLevelFile(&w->levels[0], st);
    if (vktStatusFailed(st)) return;
    vktAddSection(w, x, 0, 1, nullptr, st);
  }
}

void BuildBody(FileSet* part, IndexWork* w, FileSet* x, const IndexHeader& ph, ApiStatus* st) {
  int L = 0, W = 0;
  if (BeginBody(w, x, ph, &L, &W, st) != 0) return;
  std::unique_ptr<KeyEntry[]> e(new KeyEntry[kVktMaxKeyEntries]);
  std::unique_ptr<UnitFolds> folds = MakeUnitFolds(w);
  int o = 0;
  int n = ph.df_entries;
  while (o < ph.v_entries) {
    if (vktReadKeyEntry(part, e.get(), n, st) < 0) return;
    int count = e[0].entry_count > 0 ? e[0].entry_count : 1;
    if (AddKey(w, ph, e.get(), o, L, W, folds.get(), st) != 0) return;
    o += count;
    n += count;
  }
  VktScratchStatus s;
  vktCloseIndexFiles(part, s.get());
  EndBody(w, x, st);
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

// ---- The X-index built beside the part's last merge ----------------------

struct VktXFeed {
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  // Batches of keys: per key its ordinal (4 bytes, host order), its entry
  // count (1 byte) and copies of its entries' records (KeyEntry, the
  // merge's, unencoded: the feed thread reads them as they are).
  std::deque<std::vector<unsigned char>> queue;
  std::vector<std::vector<unsigned char>> spare;
  std::vector<unsigned char> batch;  // the merge's, not yet handed over
  IndexHeader header{};              // the part's, from its first variable key on
  bool have_header = false;
  bool closed = false;  // every key handed over
  bool cancel = false;  // the X-index is not wanted
  bool broken = false;  // a key could not be handed over
  int64_t keys = 0;
  int64_t entries = 0;
  IndexWork* work = nullptr;  // the X-index's own work record
  ApiStatus st{};
};

namespace {

constexpr size_t kFeedBatchBytes = 64 * 1024;
constexpr size_t kFeedQueueDepth = 4;

FileSet* FeedTarget(VktXFeed* f) { return &f->work->sets[kVktSetXNewSupp]; }

// Takes the next batch into b; false once there is none to come.
bool NextBatch(VktXFeed* f, std::vector<unsigned char>* b) {
  std::unique_lock<std::mutex> lock(f->m);
  f->cv.wait(lock, [f] { return f->cancel || f->closed || !f->queue.empty(); });
  if (f->cancel || f->queue.empty()) return false;
  b->swap(f->queue.front());
  f->queue.pop_front();
  lock.unlock();
  f->cv.notify_all();
  return true;
}

void ReturnBatch(VktXFeed* f, std::vector<unsigned char>* b) {
  b->clear();
  std::lock_guard<std::mutex> lock(f->m);
  f->spare.push_back(std::move(*b));
  *b = std::vector<unsigned char>();
}

// The X thread: the patterns of every key handed over, in the order of the
// part's key file, then the last flush and the merge of the sections, as
// vktBuildXIndex does from the finished part. After a failure it only takes
// the batches, so that the merge never waits for it.
void RunFeed(VktXFeed* f) {
  IndexWork* w = f->work;
  IndexHeader ph{};
  int L = 0, W = 0;
  bool begun = false;
  std::vector<unsigned char> b;
  std::unique_ptr<KeyEntry[]> e;
  std::unique_ptr<UnitFolds> folds;
  vktBridge(&f->st, [&] {
    e.reset(new KeyEntry[kVktMaxKeyEntries]);
    folds = MakeUnitFolds(w);
    while (NextBatch(f, &b)) {
      if (!vktStatusFailed(&f->st)) {
        if (!begun) {
          // The work record's header image is the part's, as after its
          // merge (its counts are cleared, the rest set anew by the
          // flushes), and the values taken from the part's header are
          // those its files will give.
          unsigned char raw[kVktIndexHeaderSize];
          {
            std::lock_guard<std::mutex> lock(f->m);
            w->header = f->header;
            vktEncodeIndexHeaderForWrite(f->header, false, 0, raw);
          }
          vktDecodeIndexHeader(raw, sizeof raw, &ph);
          ph.fixed_unit_width = kVktFixedUnitWidth;
          begun = true;
          BeginBody(w, FeedTarget(f), ph, &L, &W, &f->st);
        }
        for (size_t at = 0; at < b.size() && !vktStatusFailed(&f->st);) {
          int32_t o = 0;
          std::memcpy(&o, b.data() + at, sizeof o);
          const int count = b[at + sizeof o];
          at += sizeof o + 1;
          std::memcpy(static_cast<void*>(e.get()), b.data() + at, sizeof(KeyEntry) * count);
          at += sizeof(KeyEntry) * count;
          AddKey(w, ph, e.get(), o, L, W, folds.get(), &f->st);
        }
      }
      ReturnBatch(f, &b);
    }
  });
  // After a failure (memory) the rest is taken and dropped.
  while (NextBatch(f, &b)) b.clear();
  bool cancelled;
  {
    std::lock_guard<std::mutex> lock(f->m);
    cancelled = f->cancel;
  }
  if (begun && !cancelled && !vktStatusFailed(&f->st)) {
    vktBridge(&f->st, [&] { EndBody(w, FeedTarget(f), &f->st); });
  }
}

void FreeFeedWork(IndexWork* x) {
  if (x == nullptr) return;
  vktFreeBuffers(x);
  delete x;
}

}  // namespace

VktXFeed* vktStartXFeed(IndexWork* w) {
  if (w->displaylog == 'D' || !vktLevelMergeThreadOn() || vktTextTraceOn() || vktBinTraceOn() ||
      w->output != &w->sets[kVktSetNewSupp]) {
    return nullptr;
  }
  // A small input: the X-index is built from the part (the same files),
  // without a thread, a pattern buffer of its own and a hand-over a key.
  if (vktSmallInput(w)) return nullptr;
  std::unique_ptr<VktXFeed> f(new (std::nothrow) VktXFeed);
  if (f == nullptr) return nullptr;
  IndexWork* x = new (std::nothrow) IndexWork;
  if (x == nullptr) return nullptr;
  // A copy of the session's record with buffers and levels of its own; the
  // session's flush threads (idle now: its last flush is written) serve it.
  std::memcpy(static_cast<void*>(x), static_cast<const void*>(w), sizeof *x);
  x->patt.groups = nullptr;
  x->levels = nullptr;
  x->levels_alloc = x->levels_in_use = 0;
  x->post.buf.start = nullptr;
  x->flusher = nullptr;
  x->level_task = nullptr;
  x->flush_ending = nullptr;
  x->probe = nullptr;
  x->x_feed = nullptr;
  x->existing_supp = nullptr;
  x->unit_buf = x->item_buf = nullptr;
  x->item_table = nullptr;
  std::memset(static_cast<void*>(&x->stop), 0, sizeof x->stop);
  for (FileSet& fs : x->sets) fs.del_list = nullptr;
  x->output = &x->sets[kVktSetXNewSupp];
  x->levels_used = false;
  VktScratchStatus s;
  VktBufferSizes sizes{w->patt.size, w->patt.delta};
  if (vktAllocBuffers(x, &sizes, s.get()) != 0) {
    FreeFeedWork(x);
    return nullptr;
  }
  x->patt.size = w->patt.size;
  x->patt.delta = w->patt.delta;
  f->work = x;
  x->flusher = w->flusher;
  x->level_task = w->level_task;
  VktXFeed* feed = f.get();
  try {
    feed->thread = std::thread([feed] { RunFeed(feed); });
  } catch (...) {
    x->flusher = nullptr;
    x->level_task = nullptr;
    FreeFeedWork(x);
    return nullptr;
  }
  w->flusher = nullptr;
  w->level_task = nullptr;
  return f.release();
}

void vktXFeedKey(VktXFeed* f, const IndexHeader& part, const KeyEntry* e, int32_t ordinal) {
  if (f->broken) return;
  const int count = vktKeyEntryCount(e[0]);
  try {
    if (!f->have_header) {
      std::lock_guard<std::mutex> lock(f->m);
      f->header = part;
      f->have_header = true;
    }
    std::vector<unsigned char>& b = f->batch;
    const size_t at = b.size();
    b.resize(at + sizeof ordinal + 1 + sizeof(KeyEntry) * static_cast<size_t>(count));
    std::memcpy(b.data() + at, &ordinal, sizeof ordinal);
    b[at + sizeof ordinal] = static_cast<unsigned char>(count);
    std::memcpy(b.data() + at + sizeof ordinal + 1, static_cast<const void*>(e),
                sizeof(KeyEntry) * static_cast<size_t>(count));
    ++f->keys;
    f->entries += count;
    if (b.size() < kFeedBatchBytes) return;
    std::unique_lock<std::mutex> lock(f->m);
    f->cv.wait(lock, [f] { return f->queue.size() < kFeedQueueDepth; });
    f->queue.push_back(std::move(b));
    if (!f->spare.empty()) {
      b = std::move(f->spare.back());
      f->spare.pop_back();
    } else {
      b = std::vector<unsigned char>();
    }
    lock.unlock();
    f->cv.notify_all();
  } catch (...) {
    f->broken = true;
  }
}

namespace {

// Ends the thread: with cancel it drops what it has; 0, or -1 when the
// last batch could not be handed over.
int JoinFeed(VktXFeed* f, bool cancel) {
  if (!f->thread.joinable()) return 0;
  int rc = 0;
  {
    std::lock_guard<std::mutex> lock(f->m);
    if (!cancel && !f->batch.empty()) {
      try {
        f->queue.push_back(std::move(f->batch));
      } catch (...) {
        rc = -1;
      }
    }
    f->closed = true;
    f->cancel = cancel || rc != 0;
  }
  f->cv.notify_all();
  f->thread.join();
  return rc;
}

}  // namespace

void vktDiscardXFeed(VktXFeed* f) {
  if (f == nullptr) return;
  JoinFeed(f, true);
  VktScratchStatus s;
  vktCloseIndexFiles(FeedTarget(f), s.get());
  vktRemoveIndexFile(FeedTarget(f), s.get());
  FreeFeedWork(f->work);
  delete f;
}

bool vktFinishXFeed(VktXFeed* f, const IndexHeader& part, FileSet* x_target, ApiStatus* st) {
  if (f == nullptr) return false;
  if (f->broken || f->keys != part.v_keys || f->entries != part.v_entries ||
      JoinFeed(f, false) != 0) {
    // Not every key of the part was handed over (a merge that only moved
    // its one input writes none): the X-index is built from the part.
    vktDiscardXFeed(f);
    return false;
  }
  if (vktStatusFailed(&f->st)) std::memcpy(st, &f->st, sizeof *st);
  // The target as the build left it (closed, finished), for the commit.
  *x_target = *FeedTarget(f);
  FreeFeedWork(f->work);
  delete f;
  return true;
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
