#include "engine/index/level_merge.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "engine/index/x_index.h"
#include "engine/base/bridge.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/trace.h"

SectionInfo* vktNewSections(int n) {
  return static_cast<SectionInfo*>(std::calloc(static_cast<size_t>(n > 0 ? n : 1),
                                               sizeof(SectionInfo)));
}

void vktFreeSections(SectionInfo* s) { std::free(s); }

// ---- Document ranges ---------------------------------------------------------

int vktAddDocRange(DocRangeList* list, int ordinal, int shift, ApiStatus* st) {
  if (list->count > 0) {
    int32_t* last = list->pairs + 2 * (list->count - 1);
    if (last[0] == ordinal) {
      last[1] = shift;
      return 0;
    }
    if (last[1] == shift) {
      last[0] = ordinal;
      return 0;
    }
  }
  if (list->count >= list->capacity) {
    size_t pairs = static_cast<size_t>(list->capacity) + kVktRangeGrowPairs;
    void* grown = std::realloc(list->pairs, pairs * 2 * sizeof(int32_t));
    if (grown == nullptr) {
      vktSetStatus(st, VKT_RC_MEMORY, kVktErrRangeGrow);
      return -1;
    }
    list->pairs = static_cast<int32_t*>(grown);
    list->capacity = static_cast<int32_t>(pairs);
  }
  list->pairs[2 * list->count] = ordinal;
  list->pairs[2 * list->count + 1] = shift;
  ++list->count;
  return 0;
}

void vktFreeDocRanges(DocRangeList* list) {
  if (list == nullptr) return;
  std::free(list->pairs);
  list->pairs = nullptr;
  list->count = 0;
  list->capacity = 0;
}

// ---- Reading keys --------------------------------------------------------------

namespace {

// Reads n entries from the key file's position into dst; end of file gives
// eof_code (retcode 19), any other shortfall read_code (retcode 4).
int ReadEntries(FileSet* fs, unsigned char* dst, int n, int eof_errcode, int read_errcode,
                ApiStatus* st) {
  if (n <= 0) {
    vktKeyFileFail(fs, VKT_RC_EOF, eof_errcode, st);
    return -1;
  }
  return vktKeyFileRead(fs, dst, static_cast<size_t>(n) * kVktKeyEntrySize, VKT_RC_EOF, eof_errcode,
                        read_errcode, st)
             ? 0
             : -1;
}

int SeekEntry(FileSet* fs, int64_t entry, int errcode, ApiStatus* st) {
  return vktKeyFileSeek(fs, vktKeyEntryOffset(entry), errcode, st) ? 0 : -1;
}

// A failure of the key file with its name; -1.
int KeyFileFail(FileSet* fs, int retcode, int errcode, ApiStatus* st) {
  vktKeyFileFail(fs, retcode, errcode, st);
  return -1;
}

}  // namespace

int vktReadSectionKey(SectionInfo* sec, KeyEntry* out, ApiStatus* st) {
  FileSet* fs = &sec->fs;
  const int64_t limit = static_cast<int64_t>(sec->header.df_entries) + sec->header.v_entries;
  const int32_t c = fs->next_entry++;
  if (c >= fs->window_end) {
    if (SeekEntry(fs, c, kVktErrMergeEntrySeek, st) != 0) return -1;
    int64_t end = c + static_cast<int64_t>(fs->window_capacity);
    if (end > limit) end = limit;
    fs->window_start = c;
    fs->window_end = static_cast<int32_t>(end);
    if (ReadEntries(fs, fs->window, static_cast<int>(end - c), kVktErrMergeWindowEof, kVktErrMergeWindowRead, st) != 0) {
      fs->window_end = c;
      return -1;
    }
  }
  auto at = [fs](int64_t entry) {
    return fs->window + (entry - fs->window_start) * static_cast<int64_t>(kVktKeyEntrySize);
  };
  vktDecodeKeyEntry(at(c), &out[0]);
  if (out[0].kind != kVktKeyVariable || out[0].entry_count < 2) return 0;
  const int n = out[0].entry_count;
  if (n > kVktMaxKeyEntriesMerge) return KeyFileFail(fs, VKT_RC_INTEGRITY, kVktErrKeyCapacity, st);
  int t = 1;
  for (; t < n && c + t < fs->window_end; ++t) vktDecodeKeyEntry(at(c + t), &out[t]);
  if (t < n) {
    if (SeekEntry(fs, c + t, kVktErrMergeEntriesSeek, st) != 0) return -1;
    const int rest = n - t;
    if (rest > fs->window_capacity) {
      unsigned char direct[kVktMaxKeyEntriesMerge * kVktKeyEntrySize];
      if (c + t + rest > limit) return KeyFileFail(fs, VKT_RC_EOF, kVktErrMergeEntriesEnd, st);
      if (ReadEntries(fs, direct, rest, kVktErrMergeEntriesEnd, kVktErrMergeEntriesRead, st) != 0) return -1;
      for (int i = 0; i < rest; ++i) vktDecodeKeyEntry(direct + i * kVktKeyEntrySize, &out[t + i]);
    } else {
      int64_t from = c + t;
      int64_t end = from + fs->window_capacity;
      if (end > limit) end = limit;
      fs->window_start = static_cast<int32_t>(from);
      fs->window_end = static_cast<int32_t>(end);
      if (end - from < rest || ReadEntries(fs, fs->window, static_cast<int>(end - from), kVktErrMergeWindowEnd,
                                           kVktErrMergeWindowReread, st) != 0) {
        fs->window_end = static_cast<int32_t>(from);
        return vktStatusFailed(st) ? -1 : KeyFileFail(fs, VKT_RC_EOF, kVktErrMergeWindowEnd, st);
      }
      for (int i = 0; i < rest; ++i) vktDecodeKeyEntry(at(from + i), &out[t + i]);
    }
  }
  for (int i = 1; i < n; ++i) {
    if (out[i].kind != kVktKeyContinuation) {
      return KeyFileFail(fs, VKT_RC_INTEGRITY, kVktErrKeyContinuation, st);
    }
  }
  fs->next_entry += n - 1;
  return 0;
}

void vktMarkSectionEnd(IndexHeader*, SectionInfo* s) {
  if (s->header.df_keys == 0) s->fixed_done = 'Y';
  if (s->header.v_keys == 0) {
    s->var_done = 'Y';
    s->current = 'N';
  }
  if (s->header.df_keys == 0 && s->header.v_keys == 0) std::memset(&s->key[0], 0, sizeof s->key[0]);
}

// ---- The merge -----------------------------------------------------------------

namespace {

bool SectionIsBlock(const SectionInfo& s) {
  return (s.fs.flags & kVktSetBlockFormat) != 0 ||
         (s.header.block_flags & kVktBlockFormatFlag) != 0;
}

// True when two sets name the same files.
bool SameFiles(const FileSet& a, const FileSet& b) {
  return std::strcmp(a.first_dir, b.first_dir) == 0 &&
         std::strcmp(a.index_name, b.index_name) == 0 && a.selector == b.selector &&
         a.part_kind == b.part_kind && std::strcmp(a.subname, b.subname) == 0 &&
         std::memcmp(a.letters, b.letters, sizeof a.letters) == 0;
}

// The block-format decision of a target that may still take the format.
void DecideBlockFormat(const VktLevel& lvl, FileSet* target) {
  if ((target->flags & kVktSetBlockAllowed) == 0) return;
  const SectionInfo& first = lvl.sections[0];
  bool block = SectionIsBlock(first);
  if (!block && first.header.block_threshold != 0) {
    long total = 0;
    for (int i = 0; i < lvl.in_use; ++i) total += lvl.sections[i].header.size_mb;
    block = total >= first.header.block_threshold - 1;
  }
  if (block) target->flags |= kVktSetBlockFormat;
  target->flags &= static_cast<uint8_t>(~kVktSetBlockAllowed);
}

// One section in the target's format and without deleted documents: no
// rewrite.
void SingleSection(SectionInfo* s, FileSet* target, ApiStatus* st) {
  if (target->base_offset > 0) {
    int64_t before = vktIndexObjectSize(target->index_object, st);
    // Measuring the size moved the file; the data goes behind what is there.
    vktIndexSeek(target, -1, st, 0);
    vktAppendIndexData(target, &s->fs, st);
    if (vktStatusFailed(st)) return;
    target->phase_bytes = vktIndexObjectSize(target->index_object, st) - before;
    vktCloseIndexFiles(target, st);
    if (vktStatusFailed(st)) return;
    vktFinishSection(target, st);
    if (vktStatusFailed(st)) return;
    vktRemoveIndexFile(&s->fs, st);
    return;
  }
  if ((target->flags & kVktSetLevelSection) != 0) vktCloseIndexFiles(target, st);
  if (vktStatusFailed(st)) return;
  if (vktFinishSection(&s->fs, st) != 0) return;
  if (SameFiles(s->fs, *target)) return;
  if (s->kept == kVktSectionKept) {
    vktCopyIndexFiles(&s->fs, target, st);
  } else {
    vktMoveIndexFiles(&s->fs, target, st);
  }
  if (vktStatusFailed(st)) return;
  s->fs = *target;
}

// Fixed-key order: the kind byte (signed), then the 6 key bytes (unsigned).
int CompareFixed(const KeyEntry& a, const KeyEntry& b) {
  int d = static_cast<int8_t>(a.kind) - static_cast<int8_t>(b.kind);
  if (d != 0) return d;
  return std::memcmp(a.key, b.key, kVktKeyHeadBytes);
}

// The keys the heap phase finds, handed in batches to a thread that merges
// their postings and writes them: per key its entries and its holders'
// records (the set and the key's entry in it), in output order.
struct PlannedKeys {
  std::vector<KeyEntry> entries;
  std::vector<MergeRecord> records;
  std::vector<int32_t> counts;  // per key: its entry count and its holder count
  void clear() {
    entries.clear();
    records.clear();
    counts.clear();
  }
};

struct KeyWriter {
  std::thread thread;
  std::mutex m;
  std::condition_variable cv;
  std::deque<PlannedKeys> queue;
  std::vector<PlannedKeys> spare;
  PlannedKeys batch;  // the heap phase's, not yet handed over
  bool closed = false;  // every key handed over
  bool cancel = false;  // the merge failed: the rest is dropped
  bool failed = false;  // a write failed (status in st)
  ApiStatus st{};
};

constexpr size_t kPlannedBatchKeys = 512;
constexpr size_t kPlannedBatchRecords = 2048;
constexpr size_t kPlannedQueueDepth = 2;

// One run of vktMergeLevel over a level of k >= 1 sections (steps after the
// single-section shortcut). Run() may throw bad_alloc (the caller bridges);
// Cleanup() runs in every case.
class LevelMerge {
 public:
  LevelMerge(IndexWork* w, FileSet* target, int level, DocRangeList* ranges, ApiStatus* st)
      : w_(w), target_(target), level_(level), lvl_(&w->levels[level]), ranges_(ranges), st_(st),
        k_(lvl_->in_use), feed_(target == w->output ? w->x_feed : nullptr) {}

  void Run();
  void Cleanup();

 private:
  bool failed() const { return vktStatusFailed(st_); }
  SectionInfo& sec(int i) { return lvl_->sections[i]; }
  bool Carve();
  bool OpenOutput();
  bool ReadHeaders();
  bool MergeMarkers();
  bool Phases();
  bool Phase(bool fixed);
  bool HeapPhase(bool fixed);
  bool PlannedPhase(bool fixed);
  bool Stopping(VktMergeCancel* cancel, uint64_t* taken);
  bool PlanHolder(SectionInfo& s);
  bool PlanKey(const KeyEntry* key, int n, int holders);
  void WriterLoop(KeyWriter* wr);
  bool WritePlanned(const KeyEntry* key, int n, MergeRecord* holders, int count, ApiStatus* st);
  bool EmitKey(const KeyEntry* out, ApiStatus* st);
  bool NextKey(SectionInfo& s, bool fixed);
  bool OutOfOrder(SectionInfo& s);
  // holders: the sections holding the key in level order, or null to find
  // them among all inputs (by their current flag).
  bool MergeHolders(bool marker, PostingDesc* desc, const std::vector<int>* holders = nullptr);
  bool WriteKey(const KeyEntry* key, int n, const std::vector<int>* holders = nullptr);
  void Progress();
  bool Finish();

  IndexWork* w_;
  FileSet* target_;
  int level_;
  VktLevel* lvl_;
  DocRangeList* ranges_;
  ApiStatus* st_;
  int k_;
  VktXFeed* feed_;  // takes the variable keys written (the X-index built beside)
  KeyWriter* writer_ = nullptr;  // writes the keys the heap phase finds (null: it does)
  std::vector<unsigned char*> own_;  // separately allocated windows and areas
  std::vector<int> live_;            // sections taking part, in level order
  std::vector<char> dropped_;        // per section: dropped for holding no document
  bool in_place_ = false;
  bool output_open_ = false;
  bool stopped_ = false;  // stopped on request (merge_cancel): the inputs stay
  FileSet* post_set_ = nullptr;  // the set whose index object takes the postings
  int64_t remembered_ = 0;
  int64_t progress_ = 0;
  uint64_t total_ = 0;
  long last_pct_ = -1;
  std::vector<MergeRecord> sources_;
  std::vector<int> held_;  // the holders of the heap phase's current key
  KeyEntry out_key_[kVktMaxKeyEntriesMerge];
};

void LevelMerge::Run() {
  IndexHeader& built = w_->header;
  char line[64];
  std::snprintf(line, sizeof line, " Level %d Merge start %3d sections ... \n", level_ + 1, k_);
  vktPhaseTimer(&w_->timer, w_->subname, 5, 'T', w_->displaylog);
  vktPhaseTimer(&w_->timer, line, 5, 'O', w_->displaylog);
  dropped_.assign(static_cast<size_t>(k_), 0);
  for (int i = 0; i < k_; ++i) std::memset(&sec(i).key[0], 0, sizeof sec(i).key[0]);
  if (!Carve() || !ReadHeaders() || !OpenOutput()) return;
  if (!MergeMarkers()) return;
  if (vktWriteIndexHeader(target_, &built, st_) != 0) return;
  built.df_keys = built.df_entries = built.v_keys = built.v_entries = 0;
  built.dir_rows = built.v_keys_outside_x = built.d_keys = built.reserved84 = 0;
  built.block_flags = static_cast<uint8_t>((built.block_flags & ~kVktBlockFormatFlag) |
                                           (target_->flags & kVktSetBlockFormat));
  progress_ = 0;
  if (!Phases()) return;
  Finish();
}

// The fixed and the variable phase. A rewrite without document ranges
// finds its keys here and merges and writes them on a thread of its own, so
// that reading the inputs' keys and writing the output go side by side; the
// writes are those of the merge in one thread, in the same order (the
// inputs' key files are read here, their postings files there). Not with a
// display log 'D' (its percentages), a trace, or with level merges in line
// (vktSetLevelMergeThread(false): the system calls in one order), nor for
// the sections of a small input (vktSmallInput: a thread's hand-overs cost
// more than the side-by-side work gives).
bool LevelMerge::Phases() {
  const bool beside = !in_place_ && ranges_ == nullptr && w_->displaylog != 'D' &&
                      vktLevelMergeThreadOn() && !vktTextTraceOn() && !vktBinTraceOn() &&
                      !vktSmallInput(w_);
  std::unique_ptr<KeyWriter> wr(beside ? new (std::nothrow) KeyWriter : nullptr);
  if (wr != nullptr) {
    KeyWriter* k = wr.get();
    try {
      k->thread = std::thread([this, k] { WriterLoop(k); });
    } catch (...) {
      wr.reset();
    }
  }
  if (wr == nullptr) return Phase(true) && Phase(false);
  writer_ = wr.get();
  bool ok = Phase(true) && Phase(false);
  {
    std::lock_guard<std::mutex> lock(wr->m);
    if (ok && !wr->batch.counts.empty()) {
      try {
        wr->queue.push_back(std::move(wr->batch));
      } catch (...) {
        vktSetStatus(st_, VKT_RC_MEMORY, kVktErrMergeOwnWindow);
        ok = false;
      }
    }
    wr->closed = true;
    wr->cancel = !ok;
  }
  wr->cv.notify_all();
  wr->thread.join();
  writer_ = nullptr;
  // The writes' failure, when the keys' reading did not fail first.
  if (wr->failed && !failed()) std::memcpy(st_, &wr->st, sizeof *st_);
  return ok && !wr->failed && !failed();
}

// Adds the record of a holder of the key being planned (its set and its
// current entry) to the writer's batch.
bool LevelMerge::PlanHolder(SectionInfo& s) {
  try {
    writer_->batch.records.push_back(MergeRecord{&s.fs, s.key[0], 'Y'});
  } catch (const std::bad_alloc&) {
    vktSetStatus(st_, VKT_RC_MEMORY, kVktErrMergeOwnWindow);
    return false;
  }
  return true;
}

// Hands the key (its entries; its holders: the batch's last `holders`
// records, in level order) to the writer; false when the writer has failed.
bool LevelMerge::PlanKey(const KeyEntry* key, int n, int holders) {
  KeyWriter* wr = writer_;
  PlannedKeys& b = wr->batch;
  try {
    b.entries.insert(b.entries.end(), key, key + n);
    b.counts.push_back(n);
    b.counts.push_back(holders);
  } catch (const std::bad_alloc&) {
    vktSetStatus(st_, VKT_RC_MEMORY, kVktErrMergeOwnWindow);
    return false;
  }
  if (b.counts.size() < 2 * kPlannedBatchKeys && b.records.size() < kPlannedBatchRecords) {
    return true;
  }
  std::unique_lock<std::mutex> lock(wr->m);
  wr->cv.wait(lock, [wr] { return wr->failed || wr->queue.size() < kPlannedQueueDepth; });
  if (wr->failed) return false;
  try {
    wr->queue.push_back(std::move(b));
  } catch (const std::bad_alloc&) {
    vktSetStatus(st_, VKT_RC_MEMORY, kVktErrMergeOwnWindow);
    return false;
  }
  if (!wr->spare.empty()) {
    b = std::move(wr->spare.back());
    wr->spare.pop_back();
  } else {
    b = PlannedKeys();
  }
  lock.unlock();
  wr->cv.notify_all();
  return true;
}

void LevelMerge::WriterLoop(KeyWriter* wr) {
  PlannedKeys b;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wr->m);
      wr->cv.wait(lock, [wr] { return wr->cancel || wr->closed || !wr->queue.empty(); });
      if (wr->cancel || wr->queue.empty()) return;
      std::swap(b, wr->queue.front());
      wr->queue.pop_front();
    }
    wr->cv.notify_all();
    bool ok = true;
    size_t e = 0, r = 0;
    for (size_t k = 0; ok && k + 1 < b.counts.size(); k += 2) {
      const int n = b.counts[k], holders = b.counts[k + 1];
      ok = vktBridge(&wr->st, [&] {
             WritePlanned(&b.entries[e], n, &b.records[r], holders, &wr->st);
           }) == 0 &&
           !vktStatusFailed(&wr->st);
      e += static_cast<size_t>(n);
      r += static_cast<size_t>(holders);
    }
    b.clear();
    std::lock_guard<std::mutex> lock(wr->m);
    if (!ok) {
      wr->failed = true;
      wr->cv.notify_all();
      return;
    }
    try {
      wr->spare.push_back(std::move(b));
    } catch (...) {
    }
    b = PlannedKeys();
  }
}

// WriteKey's rewrite, for a key found by the heap phase.
bool LevelMerge::WritePlanned(const KeyEntry* key, int n, MergeRecord* holders, int count,
                              ApiStatus* st) {
  MergeRecord target{};
  target.set = post_set_;
  target.key_present = 'N';
  PostingDesc desc;
  vktMergeIndexReaders(&target, holders, &desc, count, &progress_, st);
  if (vktStatusFailed(st)) return false;
  KeyEntry out[kVktMaxKeyEntriesMerge];
  std::memcpy(out, key, sizeof(KeyEntry) * static_cast<size_t>(n));
  vktDescToEntry(desc, &out[0]);
  return EmitKey(out, st);
}

// Writes the key's entries into the target and hands a variable key to the
// X-index built beside, with its ordinal: the variable entries before it.
bool LevelMerge::EmitKey(const KeyEntry* out, ApiStatus* st) {
  const int32_t ordinal = w_->header.v_entries;
  if (vktWriteKeyEntry(target_, &w_->header, out, kVktMarkerCount, w_->class_is_fn, st) != 0) {
    return false;
  }
  if (feed_ != nullptr && out[0].kind == kVktKeyVariable) {
    vktXFeedKey(feed_, w_->header, out, ordinal);
  }
  return true;
}

// Windows and read-ahead areas from the idle part of the pattern buffer (or
// of their own), then every section opened.
bool LevelMerge::Carve() {
  VktPatternBuffer& b = w_->patt;
  char* lo = nullptr;
  char* hi = nullptr;
  if (b.begin != nullptr) {
    if (b.cur > b.begin) {
      lo = reinterpret_cast<char*>(b.begin);
      hi = reinterpret_cast<char*>(b.cur);
    } else {
      lo = reinterpret_cast<char*>(b.cur);
      hi = reinterpret_cast<char*>(b.end);
    }
  }
  const long size = static_cast<long>(hi - lo);
  const bool shared = size > static_cast<long>(k_ + 1) * 1024;
  const long share = shared ? size / (k_ + 1) : 0;
  char* at = lo;
  for (int i = 0; i < k_; ++i) {
    FileSet& fs = sec(i).fs;
    fs.window_start = fs.window_end = 0;
    if (shared) {
      fs.window_capacity = static_cast<int32_t>(static_cast<unsigned long>(share) / 56u);
      fs.window = reinterpret_cast<unsigned char*>(at);
      at += static_cast<long>(fs.window_capacity) * kVktKeyEntrySize;
      fs.readahead_capacity = static_cast<int32_t>(share / 2);
      fs.readahead = reinterpret_cast<unsigned char*>(at);
      at += fs.readahead_capacity;
    } else {
      own_.reserve(own_.size() + 2);
      fs.window = static_cast<unsigned char*>(
          std::malloc(kVktMergeOwnWindowEntries * kVktKeyEntrySize));
      if (fs.window == nullptr) {
        vktSetStatus(st_, VKT_RC_MEMORY, kVktErrMergeOwnWindow);
        return false;
      }
      own_.push_back(fs.window);
      fs.window_capacity = kVktMergeOwnWindowEntries;
      fs.readahead = static_cast<unsigned char*>(std::malloc(kVktMergeOwnReadAhead));
      if (fs.readahead == nullptr) {
        vktSetStatus(st_, VKT_RC_MEMORY, kVktErrMergeOwnReadAhead);
        return false;
      }
      own_.push_back(fs.readahead);
      fs.readahead_capacity = kVktMergeOwnReadAhead;
    }
  }
  for (int i = 0; i < k_; ++i) {
    if (vktOpenIndexFiles(&sec(i).fs, "rb+", st_) == nullptr) return false;
  }
  return true;
}

// The headers of the sections: the first one is the model of the header
// being built, every other must agree with it; sections holding no document
// are dropped.
bool LevelMerge::ReadHeaders() {
  for (int i = 0; i < k_; ++i) {
    SectionInfo& s = sec(i);
    if (vktReadIndexHeader(&s.fs, &s.header, nullptr, st_) < 0) return false;
    s.current = 'Y';
    s.shift = 0;
    s.var_read = 0;
    s.fixed_done = 'N';
    s.var_done = 'N';
  }
  std::unique_ptr<IndexPart> model(new IndexPart());
  if (vktCopyIndexHeader(model.get(), &sec(0).header, st_) != 0) return false;
  IndexHeader& built = w_->header;
  built = model->header;
  built.doc_count = 0;
  for (int i = 1; i < k_; ++i) {
    if (vktCompareIndexHeaders(&built, &sec(i).header, st_) != 0) return false;
  }
  in_place_ = SectionIsBlock(sec(0));
  for (int i = 0; i < k_; ++i) {
    SectionInfo& s = sec(i);
    if (s.header.highest_doc < 0 && !(in_place_ && i == 0)) {
      dropped_[static_cast<size_t>(i)] = 1;
      VktScratchStatus ignored;
      vktCloseIndexFiles(&s.fs, ignored.get());
      continue;
    }
    live_.push_back(i);
    built.highest_key_doc = -1;
    built.highest_doc = -1;
    built.partition_counter = s.header.partition_counter;
    total_ += static_cast<uint64_t>(s.header.df_keys) + static_cast<uint64_t>(s.header.v_keys);
  }
  if (total_ == 0) total_ = 1;
  if (w_->merge_cancel != nullptr) w_->merge_cancel->keys_total.store(total_);
  target_->block_kb[0] = sec(0).header.record_block_size;
  target_->block_kb[1] = sec(0).header.first_block_size;
  target_->block_kb[2] = sec(0).header.block_size;
  return true;
}

bool LevelMerge::OpenOutput() {
  if (in_place_) {
    if (vktOpenIndexFile(target_, "wb", st_) != 0) return false;
    output_open_ = true;
    post_set_ = &sec(0).fs;
  } else {
    if ((target_->flags & kVktSetBlockFormat) != 0) {
      vktCreateTreeFiles(target_, st_);
      if (failed()) return false;
    }
    if ((target_->flags & kVktSetLevelSection) == 0 &&
        vktOpenIndexFiles(target_, "wb", st_) == nullptr) {
      return false;
    }
    output_open_ = true;
    post_set_ = target_;
  }
  remembered_ = vktIndexObjectSize(post_set_->index_object, st_);
  return !failed();
}

bool LevelMerge::MergeMarkers() {
  IndexHeader& built = w_->header;
  for (KeyEntry& m : built.markers) {
    uint8_t kind = m.kind;
    m = KeyEntry{};
    m.kind = kind;
  }
  for (int j = 0; j < kVktItemBoundaryMarker; ++j) {
    for (int i : live_) {
      sec(i).key[0] = sec(i).header.markers[j];
      sec(i).current = 'Y';
    }
    PostingDesc desc;
    if (!MergeHolders(true, &desc)) return false;
    KeyEntry& e = built.markers[j];
    vktDescToEntry(desc, &e);
    if (e.doc_count > built.doc_count) built.doc_count = e.doc_count;
  }
  return true;
}

// Reads the next key of s in the phase; marks its end when it has none.
bool LevelMerge::NextKey(SectionInfo& s, bool fixed) {
  int32_t& remaining = fixed ? s.header.df_keys : s.header.v_keys;
  if (remaining == 0) {
    vktMarkSectionEnd(&w_->header, &s);
  } else {
    if (vktReadSectionKey(&s, s.key, st_) != 0) return false;
    --remaining;
    if (!fixed) s.var_read += vktKeyEntryCount(s.key[0]);
  }
  s.current = 'N';
  return true;
}

// A section whose next key does not come after the key it held before (a
// key repeated or out of order) is damaged: the merge fails. false.
bool LevelMerge::OutOfOrder(SectionInfo& s) {
  KeyFileFail(&s.fs, VKT_RC_INTEGRITY, kVktErrKeyOrder, st_);
  return false;
}

// The fixed phase ('D' and 'F' keys in their order) or the variable phase
// ('V' keys by vktCompareKeys): repeatedly the inputs holding the current
// key read their next one, the smallest key is found with group stamps
// (an input smaller than the best so far takes the next stamp, an equal one
// the current stamp, a larger one -1; the holders bear the last stamp) and
// written. In the variable phase the other inputs' shifts grow by the
// key's entries, and with a range pair every input records where its
// current key lands.
bool LevelMerge::Phase(bool fixed) {
  if (ranges_ == nullptr) return HeapPhase(fixed);
  auto done = [fixed](const SectionInfo& s) { return (fixed ? s.fixed_done : s.var_done) == 'Y'; };
  KeyEntry bound{};
  bound.kind = 0x7F;
  std::memset(bound.key, 0xFF, sizeof bound.key);
  // After the first round the inputs that read hold out_key_, the key last
  // written: each one's next key must come after it.
  bool written = false;
  for (;;) {
    for (int i : live_) {
      SectionInfo& s = sec(i);
      if (done(s) || s.current != 'Y') continue;
      if (!NextKey(s, fixed)) return false;
      if (written && !done(s) &&
          (fixed ? CompareFixed(s.key[0], out_key_[0]) : vktCompareKeys(s.key, out_key_)) <= 0) {
        return OutOfOrder(s);
      }
    }
    written = true;
    const KeyEntry* best = fixed ? &bound : nullptr;
    int counter = 0;
    for (int i : live_) {
      SectionInfo& s = sec(i);
      if (done(s)) {
        s.stamp = 0;
        continue;
      }
      int d = best == nullptr ? -1 : fixed ? CompareFixed(s.key[0], *best) : vktCompareKeys(s.key, best);
      if (d < 0) {
        s.stamp = ++counter;
        best = s.key;
      } else {
        s.stamp = d == 0 ? counter : -1;
      }
    }
    if (counter == 0) break;
    const int n = vktKeyEntryCount(best[0]);
    std::memcpy(out_key_, best, sizeof(KeyEntry) * static_cast<size_t>(n));
    for (int i : live_) {
      SectionInfo& s = sec(i);
      if (s.stamp == 0) continue;
      if (s.stamp == counter) {
        s.current = 'Y';
      } else if (!fixed) {
        s.shift += n;
      }
      if (!fixed && ranges_ != nullptr &&
          vktAddDocRange(&ranges_[i], s.var_read - vktKeyEntryCount(s.key[0]), s.shift, st_) != 0) {
        return false;
      }
    }
    if (!WriteKey(out_key_, n)) return false;
  }
  if (fixed) {
    for (int i : live_) {
      if (sec(i).var_done != 'Y') sec(i).current = 'Y';
    }
  }
  return true;
}

// The same phase without document ranges to keep (no shifts to count):
// the inputs wait in a heap by their current key, the first input in level
// order first among equal keys, so that the smallest key and its holders
// are found without looking at every input for every key. The keys written
// and their holders are those of the scan above.
std::atomic<bool> g_hold_stoppable_merges{false};

// With the test hook on, a merge that may be stopped waits (up to 5 s)
// for the request before it takes its first key, so that the session's end
// finds it just begun whatever the machine's speed.
void HoldForStop(const VktMergeCancel* cancel) {
  if (!g_hold_stoppable_merges.load()) return;
  for (int i = 0; i < 5000 && !cancel->stop.load(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// In the fixed phase a key compares as one number: its kind (signed, as
// CompareFixed takes it) above its six bytes.
uint64_t FixedNumber(const KeyEntry& e) {
  uint64_t v = static_cast<uint64_t>(static_cast<uint8_t>(e.kind ^ 0x80)) << 48;
  for (int i = 0; i < kVktKeyHeadBytes; ++i) v |= static_cast<uint64_t>(e.key[i]) << (40 - 8 * i);
  return v;
}

// In the variable phase numbers decide the comparisons as vktCompareKeys
// would: the six head bytes, then for a key with continuations the 22
// bytes of its first one, as 7 + 8 + 7 bytes, the first number above a
// set top bit (a key without any comes before every longer key of its
// head). Keys of at most one continuation equal in all are equal; longer
// ones are compared in full.
uint64_t HeadNumber(const KeyEntry& e) {
  uint64_t v = 0;
  for (int i = 0; i < kVktKeyHeadBytes; ++i) v = v << 8 | e.key[i];
  return v;
}

struct KeyTail {
  uint64_t n[3];
  int count;
};

inline KeyTail TailOf(const KeyEntry* e) {
  KeyTail t{{0, 0, 0}, vktKeyEntryCount(e[0])};
  if (t.count < 2) return t;
  static_assert(kVktKeyTailBytes == 22, "7 + 8 + 7 tail bytes");
  const uint8_t* b = e[1].tail;
  t.n[0] = 1;
  for (int i = 0; i < 7; ++i) t.n[0] = t.n[0] << 8 | b[i];
  for (int i = 7; i < 15; ++i) t.n[1] = t.n[1] << 8 | b[i];
  for (int i = 15; i < 22; ++i) t.n[2] = t.n[2] << 8 | b[i];
  return t;
}

// The order of two variable keys a and b of equal heads by their tails
// (0: equal keys).
int TailOrder(const KeyTail& x, const KeyEntry* a, const KeyTail& y, const KeyEntry* b) {
  for (int i = 0; i < 3; ++i) {
    if (x.n[i] != y.n[i]) return x.n[i] < y.n[i] ? -1 : 1;
  }
  if (x.count <= 2 && y.count <= 2) return x.count - y.count;
  return vktCompareKeys(a, b);
}

// Counts a key taken, every 256th to the request; true when the request
// asks the merge to stop (it stops then, its inputs kept).
bool LevelMerge::Stopping(VktMergeCancel* cancel, uint64_t* taken) {
  if (cancel == nullptr || (++*taken & 255) != 0) return false;
  cancel->keys_done.fetch_add(256, std::memory_order_relaxed);
  if (!cancel->stop.load(std::memory_order_relaxed)) return false;
  stopped_ = true;
  cancel->stopped.store(true);
  return true;
}

bool LevelMerge::HeapPhase(bool fixed) {
  if (writer_ != nullptr) return PlannedPhase(fixed);
  auto done = [fixed](const SectionInfo& s) { return (fixed ? s.fixed_done : s.var_done) == 'Y'; };
  KeyEntry bound{};
  bound.kind = 0x7F;
  std::memset(bound.key, 0xFF, sizeof bound.key);
  const uint64_t bound_number = FixedNumber(bound);
  std::vector<uint64_t> numbers(live_.size());
  // Entries are places in live_; the heap's top is the smallest key.
  std::vector<KeyTail> tails(fixed ? 0 : live_.size());
  auto compare = [&](int a, int b) {
    if (numbers[a] != numbers[b]) return numbers[a] < numbers[b] ? -1 : 1;
    if (fixed) return 0;
    return TailOrder(tails[a], sec(live_[a]).key, tails[b], sec(live_[b]).key);
  };
  auto later = [&](int a, int b) {
    const int d = compare(a, b);
    return d != 0 ? d > 0 : a > b;
  };
  std::vector<int> heap, holders;
  heap.reserve(live_.size());
  // An input with a key: into the heap (in the fixed phase only a key before
  // the bound is ever taken). With last (the number of out_key_, the key the
  // input held before) the key must come after that one: false when not.
  // The heap's top (its key changed) moved down to its place.
  auto sift_down = [&]() {
    const size_t n = heap.size();
    const int v = heap[0];
    size_t i = 0;
    for (;;) {
      size_t c = 2 * i + 1;
      if (c >= n) break;
      if (c + 1 < n && later(heap[c], heap[c + 1])) ++c;
      if (!later(v, heap[c])) break;
      heap[i] = heap[c];
      i = c;
    }
    heap[i] = v;
  };
  // With at_top the input is the heap's top already (it held the key alone):
  // it moves down with its next key, or leaves the heap without one.
  auto offer = [&](int at, const uint64_t* last, bool at_top = false) {
    SectionInfo& s = sec(live_[at]);
    auto leave = [&] {
      if (at_top) {
        std::pop_heap(heap.begin(), heap.end(), later);
        heap.pop_back();
      }
      return true;
    };
    if (done(s)) return leave();
    if (fixed) {
      numbers[at] = FixedNumber(s.key[0]);
    } else {
      numbers[at] = HeadNumber(s.key[0]);
      tails[at] = TailOf(s.key);
    }
    if (last != nullptr && numbers[at] <= *last &&
        (numbers[at] < *last || fixed ||
         TailOrder(tails[at], s.key, TailOf(out_key_), out_key_) <= 0)) {
      return OutOfOrder(s);
    }
    if (fixed && numbers[at] >= bound_number) return leave();
    if (at_top) {
      sift_down();
    } else {
      heap.push_back(at);
      std::push_heap(heap.begin(), heap.end(), later);
    }
    return true;
  };
  for (int at = 0; at < static_cast<int>(live_.size()); ++at) {
    SectionInfo& s = sec(live_[at]);
    if (!done(s) && s.current == 'Y' && !NextKey(s, fixed)) return false;
    offer(at, nullptr);
  }
  VktMergeCancel* const cancel = w_->merge_cancel;
  if (cancel != nullptr) HoldForStop(cancel);
  uint64_t taken = 0;
  while (!heap.empty()) {
    if (Stopping(cancel, &taken)) return false;
    holders.clear();
    // The next smallest keys are the top's children: when neither equals
    // the top's key, the top holds it alone and stays in the heap while it
    // is written (its next key then moves it down: one pass, not a pop and
    // a push; the keys leave the heap in the same order).
    const int top = heap.front();
    const bool alone = (heap.size() < 2 || compare(heap[1], top) != 0) &&
                       (heap.size() < 3 || compare(heap[2], top) != 0);
    if (alone) {
      holders.push_back(top);
    } else {
      std::pop_heap(heap.begin(), heap.end(), later);
      holders.push_back(heap.back());
      heap.pop_back();
    }
    const KeyEntry* best = sec(live_[holders[0]]).key;
    while (!alone && !heap.empty() && compare(heap.front(), holders[0]) == 0) {
      std::pop_heap(heap.begin(), heap.end(), later);
      holders.push_back(heap.back());
      heap.pop_back();
    }
    const int n = vktKeyEntryCount(best[0]);
    std::memcpy(out_key_, best, sizeof(KeyEntry) * static_cast<size_t>(n));
    // Equal keys leave the heap first input first: the holders are in
    // level order.
    held_.clear();
    for (int at : holders) {
      sec(live_[at]).current = 'Y';
      held_.push_back(live_[at]);
    }
    const uint64_t last = numbers[holders[0]];
    if (!WriteKey(out_key_, n, &held_)) return false;
    for (int at : holders) {
      if (!NextKey(sec(live_[at]), fixed) || !offer(at, &last, alone)) return false;
    }
  }
  if (fixed) {
    for (int i : live_) {
      if (sec(i).var_done != 'Y') sec(i).current = 'Y';
    }
  }
  return true;
}

// The heap phase with the writer beside, which takes each key's holders'
// entries as the phase finds them: the inputs play a tournament by their
// current key (the first input in level order first among equal keys), and
// a holder whose entry the writer has taken reads its next key at once and
// plays again, one match a level. The keys planned and their holders are
// those of the heap.
bool LevelMerge::PlannedPhase(bool fixed) {
  auto done = [fixed](const SectionInfo& s) { return (fixed ? s.fixed_done : s.var_done) == 'Y'; };
  KeyEntry bound{};
  bound.kind = 0x7F;
  std::memset(bound.key, 0xFF, sizeof bound.key);
  const uint64_t bound_number = FixedNumber(bound);
  // A place's first number holds a prefix of the key order (the fixed
  // key's number; the head, the top bit and 15 bits of the continuation of
  // a variable key), so that most comparisons look at nothing else.
  static_assert(kVktKeyHeadBytes == 6, "a 48-bit head");
  // Per place in live_: its current key's numbers, or its end (no key to
  // take in the phase).
  struct Place {
    uint64_t number;
    KeyTail tail;
    bool end;
  };
  const int k = static_cast<int>(live_.size());
  std::vector<Place> places(static_cast<size_t>(k));
  constexpr uint64_t kContinued = uint64_t{1} << 15;
  // An ended place's number is the largest (its flag tells it from a key
  // of that number).
  auto load = [&](int at) {
    Place& p = places[static_cast<size_t>(at)];
    const SectionInfo& s = sec(live_[at]);
    p.end = done(s);
    if (!p.end && fixed) {
      p.number = FixedNumber(s.key[0]);
      p.end = p.number >= bound_number;
    } else if (!p.end) {
      p.tail = TailOf(s.key);
      p.number = HeadNumber(s.key[0]) << 16;
      if (p.tail.count >= 2) p.number |= kContinued | ((p.tail.n[0] >> 41) & 0x7FFF);
    }
    if (p.end) p.number = ~uint64_t{0};
  };
  // The order of two keys of equal first numbers (0: equal keys); without
  // continuations both, they differ at most in their entry counts.
  auto tie = [&](const Place& x, const KeyEntry* a, const Place& y, const KeyEntry* b) {
    if (fixed) return 0;
    if ((x.number & kContinued) == 0) return x.tail.count - y.tail.count;
    return TailOrder(x.tail, a, y.tail, b);
  };
  // True when place a's key comes first: the smaller key, of equal keys the
  // first input in level order; ended places last.
  auto before = [&](int a, int b) {
    const Place& x = places[static_cast<size_t>(a)];
    const Place& y = places[static_cast<size_t>(b)];
    if (x.number != y.number) return x.number < y.number;
    if (x.end || y.end) return x.end == y.end ? a < b : y.end;
    const int d = tie(x, sec(live_[a]).key, y, sec(live_[b]).key);
    return d != 0 ? d < 0 : a < b;
  };
  // A tournament over the places: tree[0] the first, every inner node j
  // (leaves at k + place) the loser of its match, so that a place whose key
  // changes plays only the matches on its way up.
  std::vector<int> tree(static_cast<size_t>(k > 0 ? k : 1), 0);
  auto replay = [&](int at) {
    int w = at;
    for (int node = (at + k) >> 1; node > 0; node >>= 1) {
      if (before(tree[static_cast<size_t>(node)], w)) std::swap(tree[static_cast<size_t>(node)], w);
    }
    tree[0] = w;
  };
  for (int at = 0; at < k; ++at) {
    SectionInfo& s = sec(live_[at]);
    if (!done(s) && s.current == 'Y' && !NextKey(s, fixed)) return false;
    load(at);
  }
  if (k > 0) {
    std::vector<int> won(2 * static_cast<size_t>(k));
    for (int at = 0; at < k; ++at) won[static_cast<size_t>(k + at)] = at;
    for (int node = k - 1; node > 0; --node) {
      const int a = won[2 * static_cast<size_t>(node)], b = won[2 * static_cast<size_t>(node) + 1];
      const bool a_first = before(a, b);
      won[static_cast<size_t>(node)] = a_first ? a : b;
      tree[static_cast<size_t>(node)] = a_first ? b : a;
    }
    tree[0] = won[1];
  }
  VktMergeCancel* const cancel = w_->merge_cancel;
  if (cancel != nullptr) HoldForStop(cancel);
  uint64_t taken = 0;
  while (k > 0 && !places[static_cast<size_t>(tree[0])].end) {
    if (Stopping(cancel, &taken)) return false;
    const int first = tree[0];
    const KeyEntry* best = sec(live_[first]).key;
    const int n = vktKeyEntryCount(best[0]);
    std::memcpy(out_key_, best, sizeof(KeyEntry) * static_cast<size_t>(n));
    const Place out = places[static_cast<size_t>(first)];
    // True when the place holds the key being taken.
    auto holds = [&](int at) {
      const Place& p = places[static_cast<size_t>(at)];
      return !p.end && p.number == out.number && tie(p, sec(live_[at]).key, out, out_key_) == 0;
    };
    // Equal keys come first input first: the holders are in level order.
    // The writer takes each holder's entry as it comes; the holder reads
    // its next key at once and plays again (only the first place may
    // play: its matches are the ones on its way up). A holder that plays
    // first again has no more holders after it.
    int at = first;
    int count = 0;
    do {
      SectionInfo& s = sec(live_[at]);
      if (!PlanHolder(s)) return false;
      ++count;
      if (!NextKey(s, fixed)) return false;
      load(at);
      replay(at);
      if (tree[0] == at) break;
      at = tree[0];
    } while (holds(at));
    // Now the first place's key must come after the one taken. A key before
    // it, or the key taken again at the last holder's place, can only be
    // the key that holder has just read (every other place holds a key
    // after the one taken, or the key itself at a later place), and the
    // holder plays first: its keys are out of order.
    const Place& p = places[static_cast<size_t>(at)];
    if (!p.end && p.number <= out.number &&
        (p.number < out.number || tie(p, sec(live_[at]).key, out, out_key_) <= 0)) {
      return OutOfOrder(sec(live_[at]));
    }
    if (!PlanKey(out_key_, n, count)) return false;
  }
  if (fixed) {
    for (int i : live_) {
      if (sec(i).var_done != 'Y') sec(i).current = 'Y';
    }
  }
  return true;
}

// Merges the postings of the inputs holding the current key (of a marker
// only those with postings) into the output: in place the first input's
// list takes the others', else a new list takes them all.
bool LevelMerge::MergeHolders(bool marker, PostingDesc* desc, const std::vector<int>* holders) {
  const int first_merged = in_place_ ? 1 : 0;
  MergeRecord target{};
  if (in_place_) {
    target = MergeRecord{&sec(0).fs, sec(0).key[0], sec(0).current == 'Y' ? 'Y' : 'N'};
  } else {
    target.set = post_set_;
    target.key_present = 'N';
  }
  sources_.clear();
  const std::vector<int>& from = holders != nullptr ? *holders : live_;
  for (int i : from) {
    SectionInfo& s = sec(i);
    if (i < first_merged || s.current != 'Y') continue;
    if (marker && vktEntryPostingLength(s.key[0]) == 0) continue;
    sources_.push_back(MergeRecord{&s.fs, s.key[0], 'Y'});
  }
  vktMergeIndexReaders(&target, sources_.data(), desc, static_cast<int>(sources_.size()),
                       &progress_, st_);
  return !failed();
}

// Writes the output key (n entries) with the merged postings of its holders.
bool LevelMerge::WriteKey(const KeyEntry* key, int n, const std::vector<int>* holders) {
  const int first_merged = in_place_ ? 1 : 0;
  bool merged_holder = false;
  const std::vector<int>& from = holders != nullptr ? *holders : live_;
  for (int i : from) {
    if (i >= first_merged && sec(i).current == 'Y') merged_holder = true;
  }
  KeyEntry* out = out_key_;
  if (key != out) std::memcpy(out, key, sizeof(KeyEntry) * static_cast<size_t>(n));
  SectionInfo& first = sec(0);
  if (in_place_ && !merged_holder && vktDelListCount(first.fs.del_list, st_) == 0) {
    // A key of the first input alone keeps its postings where they are.
    out = first.key;
    ++progress_;
  } else {
    PostingDesc desc;
    if (!MergeHolders(false, &desc, holders)) return false;
    vktDescToEntry(desc, &out[0]);
  }
  if (!EmitKey(out, st_)) return false;
  Progress();
  return true;
}

void LevelMerge::Progress() {
  if (w_->displaylog != 'D') return;
  long pct = static_cast<long>(static_cast<uint64_t>(progress_) * 100u / total_);
  if (pct == last_pct_) return;
  last_pct_ = pct;
  std::printf("          %3ld%% \r", pct);
  std::fflush(stdout);
}

bool LevelMerge::Finish() {
  IndexHeader& built = w_->header;
  if (w_->displaylog == 'D') {
    std::printf("          100%%");
    std::fflush(stdout);
  }
  // The written bytes first, so that the size in MB counts this section's
  // postings as a flush does ((bytes >> 20) + 1).
  target_->phase_bytes = vktIndexObjectSize(post_set_->index_object, st_) - remembered_;
  if (failed()) return false;
  if (vktSectionSizeMb(target_, &built, st_) != 0) return false;
  if (vktWriteIndexHeader(target_, &built, st_) != 0) return false;
  output_open_ = false;
  if (in_place_) {
    vktCloseIndexFile(target_, st_);
  } else {
    vktCloseIndexFiles(target_, st_);
  }
  if (failed()) return false;
  for (int i = k_ - 1; i >= 0; --i) vktCloseIndexFiles(&sec(i).fs, st_);
  if (failed()) return false;
  for (int i = k_ - 1; i >= 0; --i) {
    SectionInfo& s = sec(i);
    if (s.kept != kVktSectionKept && s.fs.base_offset == 0) {
      if (vktRemoveIndexFile(&s.fs, st_) != 0) return false;
      s.kept = kVktSectionKept;
    }
  }
  return vktFinishSection(target_, st_) == 0;
}

void LevelMerge::Cleanup() {
  for (int i = k_ - 1; i >= 0; --i) {
    SectionInfo& s = sec(i);
    VktScratchStatus closing;
    vktCloseIndexFiles(&s.fs, closing.get());
    if ((!stopped_ || failed()) && s.kept != kVktSectionKept && s.fs.base_offset == 0) {
      VktScratchStatus removing;
      vktRemoveIndexFile(&s.fs, removing.get());
    }
    // The windows lay in the pattern buffer or were the merge's own.
    s.fs.window = nullptr;
    s.fs.window_capacity = s.fs.window_start = s.fs.window_end = 0;
    s.fs.readahead = nullptr;
    s.fs.readahead_capacity = 0;
  }
  for (unsigned char* p : own_) std::free(p);
  own_.clear();
  if (output_open_) {
    VktScratchStatus closing;
    if (in_place_) {
      vktCloseIndexFile(target_, closing.get());
    } else {
      vktCloseIndexFiles(target_, closing.get());
    }
    if (closing.st.retcode != 0 && !failed()) std::memcpy(st_, &closing.st, sizeof *st_);
    output_open_ = false;
  } else if (failed() && (target_->flags & kVktSetLevelSection) != 0) {
    // A section of a level work file, opened for the merge, which failed
    // before it took the section as its output.
    VktScratchStatus closing;
    vktCloseIndexFiles(target_, closing.get());
  }
  // Sections without documents leave the level (a merge stopped without a
  // failure leaves it whole: its inputs go on to another merge).
  if (stopped_ && !failed()) return;
  int to = 0;
  for (int i = 0; i < k_; ++i) {
    if (!dropped_.empty() && dropped_[static_cast<size_t>(i)] != 0) continue;
    if (to != i) std::memmove(&sec(to), &sec(i), sizeof(SectionInfo));
    ++to;
  }
  lvl_->in_use = static_cast<uint16_t>(to);
}

}  // namespace

void vktMergeLevel(IndexWork* work, FileSet* target, int level, DocRangeList* ranges,
                   ApiStatus* st) {
  VktLevel& lvl = work->levels[level];
  if (lvl.in_use == 0) return;
  if (ranges != nullptr && lvl.in_use != 2) {
    vktSetStatus(st, VKT_RC_UNEXPECTED, kVktErrMergeRanges);
    return;
  }
  if (ranges != nullptr) ranges[0].count = ranges[1].count = 0;
  DecideBlockFormat(lvl, target);
  SectionInfo& first = lvl.sections[0];
  bool same_format = SectionIsBlock(first) == ((target->flags & kVktSetBlockFormat) != 0);
  if (lvl.in_use == 1 && same_format && vktDelListCount(first.fs.del_list, st) == 0) {
    // The section's own header is the header of the result.
    if (vktIndexHeaderTagValid(first.header)) work->header = first.header;
    SingleSection(&first, target, st);
    return;
  }
  LevelMerge merge(work, target, level, ranges, st);
  vktBridge(st, [&] { merge.Run(); });
  merge.Cleanup();
}

void vktHoldStoppableMerges(bool on) { g_hold_stoppable_merges = on; }
