#include "engine/index/section_writer.h"

#include <cstdio>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "engine/index/display_log.h"
#include "engine/index/index_errors.h"
#include "engine/index/index_trace.h"
#include "engine/index/level_table.h"
#include "engine/index/pattern_buffer.h"
#include "engine/index/pattern_sort.h"
#include "engine/index/section_output.h"
#include "engine/index/update_probe.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/base/bridge.h"
#include "engine/base/thread_start.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/trace.h"

namespace {

constexpr int kMaxEntries = 256;  // a 'V' key of at most 255 entries and room to spare

// The state of the key being written.
struct KeyBuild {
  const VktPattern* key = nullptr;  // the key's first pattern (kind, code, bytes)
  unsigned char last_flag = 0;     // the posting flag of its last pattern
  KeyEntry entry[kMaxEntries];
  int64_t offset = 0;
  int32_t last_doc = -1;
  int32_t doc_count = 0;
  int32_t doc_gap = 0;
};

// The entry of the document whose position bytes the posting buffer holds
// from start (its buffer's start) up to p, with its document gap: straight
// into the staging memory when it fits, else through its general path.
inline int PutDocument(VktPostingOut* out, const char* start, const char* p, int32_t doc_gap,
                       ApiStatus* gsp) {
  const int len = static_cast<int>(p - start);
  if (out->PutEntry(static_cast<uint32_t>(doc_gap), reinterpret_cast<const unsigned char*>(start),
                    len)) {
    return 0;
  }
  return vktPostWriteThrough(out, start, len, doc_gap, gsp);
}

int FinishKey(IndexWork* w, FileSet* fs, VktPostingOut* out, KeyBuild* k, ApiStatus* gsp) {
  KeyEntry& e = k->entry[0];
  if (k->last_flag == kVktPostNormal) {
    e.posting_length = static_cast<uint32_t>(out->pos() - k->offset);
    e.doc_count = k->doc_count;
    e.last_doc = k->last_doc;
  } else {
    e.storage_kind = kVktStoreLeftOut;
    e.posting_length = 0;
    e.doc_count = 0;
    e.last_doc = -1;
    e.offset_low = 0xFFFFFFFFu;
  }
  int code = k->key->code;
  if (k->key->kind == kVktKindVar) {
    KeyEntry head = e;
    vktBuildLongKeyEntry(k->entry, k->key);
    KeyEntry& h = k->entry[0];
    h.storage_kind = head.storage_kind;
    h.offset_high = head.offset_high;
    h.offset_low = head.offset_low;
    h.posting_length = head.posting_length;
    h.last_doc = head.last_doc;
    h.doc_count = head.doc_count;
    code = kVktCodeKey;
  }
  return vktWriteKeyEntry(fs, &w->header, k->entry, code, w->class_is_fn, gsp);
}

// Writes one key: its postings from the occurrences [o, end), then its
// entries. The positions of a document are encoded into the posting buffer
// (its cursor and last position held here, in locals), and each document's
// entry goes to the staging memory when the next document begins. Kept out
// of line: inlined into the flush its loop runs short of registers. kNgram:
// the key is an n-gram, whose occurrences repeated at one position count
// once (a short stretch padded).
template <bool kNgram>
__attribute__((noinline)) int WriteKey(IndexWork* w, FileSet* fs, VktPostingOut* out, KeyBuild* k,
                                       const VktPattern* key, const VktKeyOccurrence* o,
                                       const VktKeyOccurrence* end, ApiStatus* gsp) {
  std::memset(&k->entry[0], 0, sizeof k->entry[0]);
  k->key = key;
  k->offset = out->pos();
  vktSetEntryPostingOffset(&k->entry[0], k->offset);
  k->entry[0].kind = key->kind;
  std::memcpy(k->entry[0].key, key->key, 6);
  VktPostingBuffer* b = &w->post;
  vktPostReset(b);
  char* start = b->buf.start;
  char* p = start;
  char* limit = b->end - kVktMinPostFree;
  int32_t last_pos = 0;
  int32_t last_doc = -1;
  int32_t doc_count = 0;
  int32_t doc_gap = 0;
  unsigned char last_flag = k->last_flag;
  for (; o < end; ++o) {
    const int32_t doc = o->docno;
    const int32_t pos = o->pos;
    if (doc != last_doc) {
      if (doc < last_doc) {
        vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrFlushDocOrder);
        return -1;
      }
      if (p != start) {
        if (PutDocument(out, start, p, doc_gap, gsp) != 0) return -1;
        p = start;
      }
      last_pos = 0;
      ++doc_count;
      doc_gap = doc - last_doc;
      last_doc = doc;
    }
    if (pos < last_pos) {
      vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrFlushPosOrder);
      return -1;
    }
    last_flag = o->flag;
    if (last_flag != kVktPostStopWord && !(kNgram && pos == last_pos)) {
      if (p > limit) {
        b->cur = p;
        if (vktPostGrow(b, gsp) != 0) return -1;
        start = b->buf.start;
        p = b->cur;
        limit = b->end - kVktMinPostFree;
      }
      p += vktEncodeGapCode(static_cast<uint32_t>(pos - last_pos),
                            reinterpret_cast<unsigned char*>(p));
      last_pos = pos;
    }
  }
  b->last_pos = last_pos;
  k->last_flag = last_flag;
  k->last_doc = last_doc;
  k->doc_count = doc_count;
  k->doc_gap = doc_gap;
  if (last_flag == kVktPostNormal && p != start &&
      PutDocument(out, start, p, doc_gap, gsp) != 0) {
    return -1;
  }
  b->cur = p;
  return FinishKey(w, fs, out, k, gsp);
}

// Writes the keys of the groups in key order.
int WriteKeys(IndexWork* w, FileSet* fs, VktPostingOut* out, const VktKeyGroups& g,
              ApiStatus* gsp) {
  KeyBuild* k = new (std::nothrow) KeyBuild;
  if (k == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrFlushMemory);
    return -1;
  }
  int rc = 0;
  // The groups' first patterns lie at random in the buffer (of megabytes):
  // each is fetched a few keys before it is written.
  constexpr size_t kAhead = 8;
  const size_t n = g.groups();
  for (size_t i = 0; i < n && rc == 0; ++i) {
    if (i + kAhead < n) __builtin_prefetch(g.key(i + kAhead));
    const VktPattern* key = g.key(i);
    if (key->kind == kVktKindFixed && key->code == kVktCodeKey) {
      rc = WriteKey<true>(w, fs, out, k, key, g.first(i), g.last(i), gsp);
    } else {
      rc = WriteKey<false>(w, fs, out, k, key, g.first(i), g.last(i), gsp);
    }
  }
  delete k;
  return rc;
}

// Steps 4-7 of the flush: the patterns grouped by key in key order (done
// before when grouped: a flush thread groups its buffer while the section
// before it is still being written).
int SortPatterns(IndexWork* w, bool grouped, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  if (b.groups == nullptr) {
    b.groups = new (std::nothrow) VktKeyGroups;
    if (b.groups == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrFlushMemory);
      return -1;
    }
  }
  vktPhaseTimer(&w->timer, "- Sort", 2, 'O', w->displaylog);
  if (!grouped && b.groups->Build(b.begin, b.cur, kVktErrFlushMemory, gsp) != 0) return -1;
  vktPhaseTimer(&w->timer, " . ", 3, 'O', w->displaylog);
  vktPhaseTimer(&w->timer, "- Writing - ", 4, 'O', w->displaylog);
  return 0;
}

// Header image of the new section: markers cleared to the session's marker
// kind, the last document, the document count.
void SetSectionHeader(IndexWork* w, int32_t last_doc, int32_t doc_count) {
  IndexHeader& h = w->header;
  h.doc_count = doc_count;
  for (KeyEntry& m : h.markers) {
    std::memset(&m, 0, sizeof m);
    m.kind = w->marker_kind;
  }
  h.highest_key_doc = last_doc;
  h.highest_doc = last_doc;
}

// The documents of the grouped patterns not counted by the sections
// before: those of the groups' runs of one document, less the first when
// it goes on from the last document of the sections before (which then
// becomes the groups' last). A stop-word key names no document of its own
// (folded text records it at document 0): its document is counted through
// its other patterns.
int32_t NewDocuments(IndexWork* w, const VktKeyGroups& g) {
  int32_t count = g.doc_runs();
  if (count == 0) return 0;
  if (g.first_doc() == w->prev_section_last_doc) --count;
  w->prev_section_last_doc = g.last_run_doc();
  return count;
}

int32_t LastDocument(const IndexWork* w) {
  for (const VktPattern* p = w->patt.cur; p > w->patt.begin;) {
    --p;
    if (p->kind != kVktKindCont && p->flag != kVktPostStopWord) return p->docno;
  }
  return -1;
}

void ClearSectionCounters(IndexHeader* h) {
  h->df_keys = 0;
  h->df_entries = 0;
  h->v_keys = 0;
  h->v_entries = 0;
  h->dir_rows = 0;
  h->v_keys_outside_x = 0;
  h->d_keys = 0;
  h->reserved84 = 0;
}

// After a section of level 0 is written: a full level 0 merges (in the
// flush, or on a thread of its own when the flush runs on one), and on a
// flush thread an early merge may start. In kAligned mode level 0 is full
// when the section completes the 60th section of the whole buffer; it then
// holds 60 sections again.
int MergeLevel0(IndexWork* w, FileSet* out, bool grouped, ApiStatus* gsp) {
  VktLevel& lvl = w->levels[0];
  const bool aligned = w->patt.mode == VktRoomMode::kAligned;
  const bool full = aligned ? w->patt.level_full : lvl.in_use >= lvl.capacity;
  if (full && aligned) lvl.capacity = kVktLevelCapacity;
  const bool ending = w->flush_ending != nullptr && w->flush_ending->load();
  if (full || (grouped && !ending && lvl.in_use >= vktEarlyMergeSections(w))) {
    // On a flush thread level 0 merges on a thread of its own while the
    // next sections are written, once it holds the sections of an early
    // merge; a full level in the caller (or when no thread merges) here,
    // after the merge before it.
    int started = 1;
    if (grouped) {
      started = vktStartLevelMerge(w, out, gsp);
    } else if (vktWaitLevelMerge(w, gsp) != 0) {
      started = -1;
    }
    if (started < 0) return -1;
    // An early merge that could not start waits for the full level.
    if (started == 0 || !full) return 0;
    // The probe holds no file open while the levels merge.
    vktUpdateProbeSuspend(w->probe, gsp);
    if (vktStatusFailed(gsp)) return -1;
    int rc = vktAddSection(w, out, 0, 0, nullptr, gsp);
    VktScratchStatus resume_st;
    if (vktUpdateProbeResume(w->probe, rc == 0 ? gsp : resume_st.get()) != 0) {
      w->probe = nullptr;
      if (rc == 0) return -1;
    }
    if (rc != 0) return -1;
    // The merge built its section's header in the header image.
    ClearSectionCounters(&w->header);
  }
  return 0;
}

int FlushBody(IndexWork* w, FileSet* out, FileSet* sec, bool grouped, ApiStatus* gsp) {
  w->levels_used = true;
  int32_t last_doc = LastDocument(w);
  long used = static_cast<long>(reinterpret_cast<char*>(w->patt.cur) -
                                reinterpret_cast<char*>(w->patt.begin));
  char line[64];
  std::snprintf(line, sizeof line, out->selector == 1 ? " Flush <PART:%6ld><%2ldM>"
                                                      : " Flush <DOC :%6ld><%2ldM>",
                static_cast<long>(last_doc), (used + (1L << 20) - 1) >> 20);
  vktPhaseTimer(&w->timer, w->subname, 1, 'T', w->displaylog);
  vktPhaseTimer(&w->timer, line, 1, 'O', w->displaylog);

  VktLevel& lvl = w->levels[0];
  if (vktOpenLevelFile(sec, &lvl, out, w->wrkdir, gsp) != 0) return -1;
  SectionInfo& rec = lvl.sections[lvl.in_use - 1];
  int64_t start = vktIndexTell(sec, gsp, kVktErrSectionTell);
  if (vktStatusFailed(gsp)) return -1;

  if (SortPatterns(w, grouped, gsp) != 0) return -1;
  SetSectionHeader(w, last_doc, NewDocuments(w, *w->patt.groups));
  if (vktWriteIndexHeader(sec, &w->header, gsp) != 0) return -1;
  VktPostingOut post(sec, start);
  if (WriteKeys(w, sec, &post, *w->patt.groups, gsp) != 0) return -1;
  if (post.Flush(gsp) != 0) return -1;
  sec->phase_bytes = post.pos() - start;
  rec.fs.phase_bytes = sec->phase_bytes;
  if (vktSectionSizeMb(sec, &w->header, gsp) != 0) return -1;
  if (vktWriteIndexHeader(sec, &w->header, gsp) != 0) return -1;
  rec.header = w->header;
  ClearSectionCounters(&w->header);
  return MergeLevel0(w, out, grouped, gsp);
}

}  // namespace

// The flush threads of a work record, a pipeline of two stages: a flush
// job groups its buffer's patterns at once, then waits for the job before
// it to write its section, takes over that job's flush state and writes its
// own section. Two job records alternate, so that one job may write while
// the next groups and the session fills a third buffer.
struct VktFlushJob {
  std::thread thread;
  bool threaded = false;
  bool running = false;  // started and not yet joined
  std::mutex m;
  std::condition_variable cv;
  bool finished = false;  // the job's section is written (or it failed)
  bool consumed = false;  // the job after it took its state: the record may serve again
  int rc = 0;
  ApiStatus st{};
  IndexWork shadow;
  VktGrowBufferRec buf;  // the job's pattern buffer (a spare one between jobs)
  VktKeyGroups* groups = nullptr;
  VktFlushJob* before = nullptr;  // the job whose section comes first
};

struct VktFlushThread {
  VktFlushJob job[2];
  int last = -1;  // the job started last
  std::atomic<bool> ending{false};  // the session's last flush has begun
};

namespace {

// The flush of the buffer's patterns [begin, cur) as the next section.
int FlushSection(IndexWork* w, FileSet* out, bool grouped, ApiStatus* gsp) {
  if (w->patt.cur == w->patt.begin) return 0;
  FileSet* sec = new (std::nothrow) FileSet;
  if (sec == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrFlushMemory);
    return -1;
  }
  std::memset(sec, 0, sizeof *sec);
  int rc = FlushBody(w, out, sec, grouped, gsp);
  delete sec;
  if (rc != 0) {
    vktIndexTraceTitle("vkt_PattFlush error end");
    return -1;
  }
  w->patt.cur = w->patt.begin;
  vktPhaseTimer(&w->timer, " . ", 1, 'O', w->displaylog);
  vktIndexTraceTitle("vkt_PattFlush end");
  return 0;
}

std::atomic<bool> g_background_flush{true};

// Copies what a flush owns (everything but the grouping's work memory,
// which stays with its owner) from one record into another.
void TakeFlushState(IndexWork* w, const IndexWork& s) {
  w->header = s.header;
  w->post = s.post;
  w->levels = s.levels;
  w->levels_in_use = s.levels_in_use;
  w->levels_alloc = s.levels_alloc;
  w->levels_used = s.levels_used;
  w->prev_section_last_doc = s.prev_section_last_doc;
  w->timer = s.timer;
  w->probe = s.probe;
  w->level_task = s.level_task;
}

void WaitFinished(VktFlushJob* j) {
  std::unique_lock<std::mutex> lock(j->m);
  j->cv.wait(lock, [j] { return j->finished; });
}

void RunFlush(VktFlushJob* j) {
  IndexWork& s = j->shadow;
  int rc = 0;
  // Stage 1: the grouping, which needs nothing of the sections before.
  vktBridge(&j->st, [&] {
    rc = j->groups->Build(s.patt.begin, s.patt.cur, kVktErrFlushMemory, &j->st);
  });
  if (vktStatusFailed(&j->st)) rc = -1;
  // Stage 2: once the section before is written, with its state.
  if (j->before != nullptr) {
    VktFlushJob* b = j->before;
    WaitFinished(b);
    TakeFlushState(&s, b->shadow);
    if (b->rc != 0) {
      // A failed section before: nothing more is written, and its failure
      // is the one reported.
      j->st = b->st;
      rc = -1;
    }
    {
      std::lock_guard<std::mutex> lock(b->m);
      b->consumed = true;
    }
    b->cv.notify_all();
  }
  if (rc == 0) {
    vktBridge(&j->st, [&] { rc = FlushSection(&s, s.output, true, &j->st); });
    if (vktStatusFailed(&j->st)) rc = -1;
  }
  {
    std::lock_guard<std::mutex> lock(j->m);
    j->rc = rc;
    j->finished = true;
  }
  j->cv.notify_all();
}

// Joins a job's thread (the job has finished then).
void JoinJob(VktFlushJob* j) {
  if (!j->running) return;
  if (j->threaded) {
    j->thread.join();
  } else {
    WaitFinished(j);
  }
  j->running = false;
}

}  // namespace

void vktSetBackgroundFlush(bool on) { g_background_flush = on; }

namespace {

// Joins the flush jobs and takes back the record's flush state; a level
// merge they started may still run. 0, or -1 with the last job's status.
int JoinFlushJobs(IndexWork* w, ApiStatus* gsp) {
  VktFlushThread* f = w->flusher;
  if (f == nullptr || f->last < 0) return 0;
  VktFlushJob* last = &f->job[f->last];
  VktFlushJob* other = &f->job[1 - f->last];
  if (!last->running) return 0;
  // The last job waits for the one before it: joining both, last first.
  JoinJob(last);
  JoinJob(other);
  TakeFlushState(w, last->shadow);
  if (last->rc == 0) return 0;
  if (!vktStatusFailed(gsp)) std::memcpy(gsp, &last->st, sizeof *gsp);
  return -1;
}

// Waits for a level merge after rc, the outcome of the flushes beside it:
// when they failed theirs is the failure reported, else the merge's.
int AfterLevelMerge(IndexWork* w, int rc, ApiStatus* gsp) {
  if (rc == 0) return vktWaitLevelMerge(w, gsp);
  VktScratchStatus merge_st;
  vktWaitLevelMerge(w, merge_st.get());
  return -1;
}

}  // namespace

int vktPattFlushWait(IndexWork* w, ApiStatus* gsp) {
  return AfterLevelMerge(w, JoinFlushJobs(w, gsp), gsp);
}

int vktPattFlushStart(IndexWork* w, VktPattern* cut, ApiStatus* gsp) {
  if (!g_background_flush || w->probe != nullptr || vktTextTraceOn() || vktBinTraceOn()) return 1;
  VktFlushThread* f = w->flusher;
  if (f == nullptr) {
    f = new (std::nothrow) VktFlushThread;
    if (f == nullptr) return 1;
    w->flusher = f;
    // Without a task record the level merges stay in the flushes.
    if (w->level_task == nullptr) w->level_task = vktNewLevelTask();
  }
  const int k = f->last < 0 ? 0 : 1 - f->last;
  VktFlushJob* j = &f->job[k];
  VktFlushJob* before = f->last < 0 ? nullptr : &f->job[f->last];
  if (before != nullptr && !before->running) before = nullptr;
  // The job record's previous job (two jobs back) is done before its
  // record and buffer serve again; its failure ends the session's flushing.
  if (j->running) {
    JoinJob(j);
    // The job after it reads its record until it has taken its state.
    if (before != nullptr && before->before == j) {
      std::unique_lock<std::mutex> lock(j->m);
      j->cv.wait(lock, [j] { return j->consumed; });
    }
    if (j->rc != 0) {
      // The job after it fails with the same status: the session's flush
      // state is that job's, once it is done too.
      vktPattFlushWait(w, gsp);
      if (!vktStatusFailed(gsp)) std::memcpy(gsp, &j->st, sizeof *gsp);
      return -1;
    }
  }
  VktPatternBuffer& b = w->patt;
  if (j->buf.size < b.size) {
    // Without a spare buffer the flush runs in the caller.
    char* grown = static_cast<char*>(std::realloc(j->buf.start, static_cast<size_t>(b.size)));
    if (grown == nullptr) return 1;
    j->buf.start = grown;
    j->buf.size = b.size;
  }
  if (j->groups == nullptr) {
    // The first job takes the work memory of the caller's flushes (those of
    // the small rooms), which would otherwise stay idle beside the jobs'
    // own; a flush in the caller later makes its own again.
    j->groups = b.groups;
    b.groups = nullptr;
    if (j->groups == nullptr) j->groups = new (std::nothrow) VktKeyGroups;
    if (j->groups == nullptr) return 1;
  }
  f->ending = false;
  j->shadow = *w;
  IndexWork& s = j->shadow;
  s.flusher = nullptr;
  s.flush_ending = &f->ending;
  s.patt.cur = cut;
  s.patt.groups = j->groups;
  if (w->output >= w->sets && w->output < w->sets + kVktSetCount) {
    s.output = s.sets + (w->output - w->sets);
  }
  // The session keeps the patterns of its current document, at the start
  // of the spare buffer.
  VktPattern* old_cur = b.cur;
  VktGrowBufferRec full = b.buf;
  b.buf = j->buf;
  j->buf = full;
  size_t keep = static_cast<size_t>(old_cur - cut);
  std::memcpy(b.buf.start, cut, keep * sizeof(VktPattern));
  b.begin = reinterpret_cast<VktPattern*>(b.buf.start);
  b.cur = b.begin + keep;
  vktPattSetRoomEnd(w);
  vktStatusClear(&j->st);
  j->before = before;
  j->finished = false;
  j->consumed = false;
  j->rc = 0;
  j->running = true;
  f->last = k;
  // Without a thread to be had the flush runs here.
  j->threaded = vktStartOrRun(&j->thread, [j] { RunFlush(j); });
  return 0;
}

void vktPattFlushEnding(IndexWork* w) {
  if (w->flusher != nullptr) w->flusher->ending = true;
}

void vktPattFlushRelease(IndexWork* w) {
  VktFlushThread* f = w->flusher;
  if (f == nullptr) return;
  VktScratchStatus s;
  vktPattFlushWait(w, s.get());
  for (VktFlushJob& j : f->job) {
    JoinJob(&j);
    std::free(j.buf.start);
    delete j.groups;
  }
  delete f;
  w->flusher = nullptr;
  vktFreeLevelTask(w);
}

int vkt_PattFlush(IndexWork* w, FileSet* out, ApiStatus* gsp) {
  vktIndexTraceTitle("vkt_PattFlush start");
  vktIndexTraceParam("cwp", w, 0);
  vktIndexTraceParam("gsp", gsp, 0);
  vktStatusClear(gsp);
  if (!vktIsIndexWork(w)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, kVktErrFlushHandle);
    return -1;
  }
  // The section is written while a level merge may still run beside it.
  int rc = JoinFlushJobs(w, gsp);
  if (rc == 0) rc = FlushSection(w, out, false, gsp);
  // At the session's end a level merge that has only begun stops: the last
  // merge takes its inputs beside the sections of level 0.
  if (rc == 0 && w->flusher != nullptr && w->flusher->ending) {
    vktStopLevelMerge(w, out, w->existing_supp);
  }
  return AfterLevelMerge(w, rc, gsp);
}

int vktPattMergeFullLevel(IndexWork* w, FileSet* out, ApiStatus* gsp) {
  int rc = JoinFlushJobs(w, gsp);
  if (rc == 0) rc = MergeLevel0(w, out, false, gsp);
  return AfterLevelMerge(w, rc, gsp);
}

int vktWriteEmptyPart(IndexWork* w, FileSet* out, ApiStatus* gsp) {
  if (vktOpenIndexFiles(out, "wb", gsp) == nullptr) return -1;
  // Written after the last flush: no pattern is left.
  SetSectionHeader(w, -1, 0);
  ClearSectionCounters(&w->header);
  out->phase_bytes = 0;
  int rc = vktWriteIndexHeader(out, &w->header, gsp);
  if (rc == 0) rc = vktSectionSizeMb(out, &w->header, gsp);
  if (rc == 0) rc = vktWriteIndexHeader(out, &w->header, gsp);
  VktScratchStatus s;
  vktCloseIndexFiles(out, rc == 0 ? gsp : s.get());
  if (rc != 0 || vktStatusFailed(gsp)) return -1;
  w->levels_used = true;
  return vktFinishSection(out, gsp);
}
