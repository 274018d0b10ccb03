#include "engine/index/level_table.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "engine/base/thread_start.h"
#include "engine/index/index_errors.h"
#include "engine/index/level_merge.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/base/status.h"

namespace {

// Points the non-owner sections of a level at their owner again.
void RelinkSections(VktLevel* lvl) {
  FileSet* owner = &lvl->sections[lvl->owner].fs;
  for (int i = 0; i < lvl->in_use; ++i) {
    if (i != lvl->owner && lvl->sections[i].fs.shared_set != nullptr) {
      lvl->sections[i].fs.shared_set = owner;
    }
  }
}

// A level record for level l + 1, copied in capacity from level l.
int MakeNextLevel(IndexWork* w, int l, ApiStatus* gsp) {
  int next = l + 1;
  if (next >= w->levels_alloc) {
    void* grown = std::realloc(w->levels, sizeof(VktLevel) * static_cast<size_t>(next + 1));
    if (grown == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrLevels);
      return -1;
    }
    w->levels = static_cast<VktLevel*>(grown);
    std::memset(&w->levels[next], 0, sizeof(VktLevel));
    w->levels_alloc = next + 1;
  }
  VktLevel& lvl = w->levels[next];
  // A record left by an earlier use of the table (the X-index reuses the
  // session's levels) keeps its section array when it is large enough.
  SectionInfo* kept = lvl.sections;
  int16_t kept_capacity = lvl.capacity;
  std::memset(&lvl, 0, sizeof lvl);
  // (Level 0 may hold more sections for a while: pattern_buffer.h.)
  lvl.capacity = w->levels[l].capacity < kVktLevelCapacity ? w->levels[l].capacity
                                                            : kVktLevelCapacity;
  lvl.number = next;
  if (kept != nullptr && kept_capacity >= lvl.capacity) {
    lvl.sections = kept;
    lvl.capacity = kept_capacity;
  } else {
    vktFreeSections(kept);
    lvl.sections = vktNewSections(lvl.capacity);
  }
  if (lvl.sections == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrLevelSections);
    return -1;
  }
  ++w->levels_in_use;
  return 0;
}

// The last merge decides on the block format by the sizes in MB of its
// inputs added up (each rounded up): with the sections of level 0 beside
// those of level 1 that sum is larger than with them merged first. True
// when the decision is open and the larger sum reaches the threshold, so
// that the two ways might decide otherwise.
// The sizes in MB of a level's sections, added up.
long LevelMb(const VktLevel& lvl) {
  long total = 0;
  for (int i = 0; i < lvl.in_use; ++i) total += lvl.sections[i].header.size_mb;
  return total;
}

// The decision by sizes: up_mb the MB of the sections of up, whose first
// section's block threshold is threshold.
bool BlockFormatInQuestion(int threshold, long up_mb, const VktLevel& lvl, const FileSet& out) {
  if ((out.flags & kVktSetBlockAllowed) == 0 || threshold == 0) return false;
  return up_mb + LevelMb(lvl) >= threshold - 1;
}

bool BlockFormatInQuestion(const VktLevel& up, const VktLevel& lvl, const FileSet& out) {
  return BlockFormatInQuestion(up.sections[0].header.block_threshold, LevelMb(up), lvl, out);
}

// Inserts the existing part as the kept section 0 of a level.
int InsertExisting(VktLevel* lvl, const FileSet* existing, ApiStatus* gsp) {
  if (lvl->in_use >= lvl->capacity) {
    int cap = lvl->capacity + 1;
    void* grown = std::realloc(lvl->sections, sizeof(SectionInfo) * static_cast<size_t>(cap));
    if (grown == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, kVktErrLevelSectionGrowth);
      return -1;
    }
    lvl->sections = static_cast<SectionInfo*>(grown);
    std::memset(&lvl->sections[lvl->capacity], 0, sizeof(SectionInfo));
    lvl->capacity = static_cast<int16_t>(cap);
  }
  std::memmove(&lvl->sections[1], &lvl->sections[0], sizeof(SectionInfo) * lvl->in_use);
  std::memset(&lvl->sections[0], 0, sizeof(SectionInfo));
  lvl->sections[0].fs = *existing;
  lvl->sections[0].kept = 'N';
  ++lvl->in_use;
  ++lvl->owner;
  RelinkSections(lvl);
  return 0;
}

}  // namespace

void vktCloseLevelFile(VktLevel* lvl, ApiStatus* gsp) {
  if (!lvl->file_open) return;
  lvl->file_open = 0;
  if (lvl->owner < lvl->in_use) {
    FileSet& fs = lvl->sections[lvl->owner].fs;
    vktCloseIndexFiles(&fs, gsp);
    fs.flags &= static_cast<uint8_t>(~kVktSetLevelSection);
  }
}

int vktOpenLevelFile(FileSet* out, VktLevel* lvl, const FileSet* model, const char* wrkdir,
                     ApiStatus* gsp) {
  int idx = lvl->in_use;
  if (idx >= lvl->capacity) {
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, kVktErrLevelTableFull);
    return -1;
  }
  SectionInfo& rec = lvl->sections[idx];
  std::memset(&rec, 0, sizeof rec);
  if (idx > 0 && lvl->owner < idx) {
    FileSet& owner = lvl->sections[lvl->owner].fs;
    if (!lvl->file_open) {
      if (vktOpenIndexFiles(&owner, "rb+", gsp) == nullptr) return -1;
      lvl->file_open = 1;
    }
    *out = owner;
    EngineStream* key = owner.streams[0];
    if (vktStreamSeek(key, 0, SEEK_END) != 0) {
      char name[kVktFileNameSize];
      vktMakeFileName(name, sizeof name, &owner, kVktFileKey);
      vktSetFileStatus(gsp, VKT_RC_SEEK, kVktErrLevelKeySeek, name, nullptr, vktStreamError(key));
      return -1;
    }
    out->base_offset = vktStreamTell(key);
    vktIndexSeek(out, -1, gsp, kVktErrLevelKeySeekEnd);
    if (vktStatusFailed(gsp)) return -1;
    int64_t post = vktIndexTell(out, gsp, kVktErrSectionTell);
    if (vktStatusFailed(gsp)) return -1;
    out->kept_pos[1] = post;
    out->flags |= kVktSetLevelSection;
    rec.fs = *out;
    // The record reaches the files through its owner.
    rec.fs.shared_set = &owner;
    rec.fs.share_postings = 1;
    rec.fs.streams[0] = rec.fs.streams[1] = nullptr;
    rec.fs.index_object = nullptr;
  } else {
    std::memset(out, 0, sizeof *out);
    std::memcpy(out->index_name, model->index_name, sizeof out->index_name);
    std::memcpy(out->letters, model->letters, sizeof out->letters);
    std::memcpy(out->subname, model->subname, sizeof out->subname);
    out->selector = model->selector;
    size_t n = std::strlen(wrkdir);
    if (n >= sizeof out->first_dir) {
      vktSetFileStatus(gsp, VKT_RC_NAME_LENGTH, kVktErrWorkDirLength, wrkdir, nullptr, 0);
      return -1;
    }
    std::memcpy(out->first_dir, wrkdir, n + 1);
    out->part_kind = vktLevelPartKind(lvl->number);
    lvl->owner = idx;
    if (vktOpenIndexFiles(out, "wb", gsp) == nullptr) {
      // What the failed open created goes again.
      VktScratchStatus s;
      vktRemoveIndexFile(out, s.get());
      return -1;
    }
    out->flags |= kVktSetLevelSection;
    rec.fs = *out;
    lvl->file_open = 1;
  }
  ++lvl->in_use;
  return 0;
}

int vktAddSection(IndexWork* w, FileSet* out, int level, char final, FileSet* existing,
                  ApiStatus* gsp) {
  bool is_final = final == 1 && level == w->levels_in_use - 1;
  if (!is_final && level + 1 >= w->levels_in_use) {
    if (MakeNextLevel(w, level, gsp) != 0) return -1;
  }
  VktLevel* lvl = &w->levels[level];
  vktCloseLevelFile(lvl, gsp);
  if (vktStatusFailed(gsp)) return -1;
  if (final == 1 && level == 0 && w->levels_in_use == 2 && existing == nullptr &&
      w->displaylog != 'D' && lvl->in_use > 0 && w->levels[1].in_use > 0 &&
      w->levels[1].in_use + lvl->in_use <= w->levels[1].capacity &&
      !BlockFormatInQuestion(w->levels[1], *lvl, *out)) {
    // The last merge takes the sections of level 0 beside those of level 1
    // (after them: their documents follow), instead of merging them into
    // one more section of level 1 first; the part is the same. (A display
    // log shows the merges level by level.)
    VktLevel* up = &w->levels[1];
    vktCloseLevelFile(up, gsp);
    if (vktStatusFailed(gsp)) return -1;
    const int base = up->in_use;
    std::memcpy(&up->sections[base], lvl->sections, sizeof(SectionInfo) * lvl->in_use);
    FileSet* owner = &up->sections[base + lvl->owner].fs;
    for (int i = 0; i < lvl->in_use; ++i) {
      FileSet& fs = up->sections[base + i].fs;
      if (i != lvl->owner && fs.shared_set != nullptr) fs.shared_set = owner;
    }
    up->in_use = static_cast<uint16_t>(base + lvl->in_use);
    lvl->in_use = 0;
    lvl->owner = 0;
    return vktAddSection(w, out, 1, final, existing, gsp);
  }
  if (is_final) {
    if (existing != nullptr && InsertExisting(lvl, existing, gsp) != 0) return -1;
    vktMergeLevel(w, out, level, nullptr, gsp);
    if (vktStatusFailed(gsp)) return -1;
  } else {
    VktLevel* up = &w->levels[level + 1];
    if (lvl->in_use == 0) {
      // Nothing at this level (its last merge emptied it): a final merge
      // goes on upwards.
      return final == 1 ? vktAddSection(w, out, level + 1, final, existing, gsp) : 0;
    }
    FileSet* target = new FileSet;
    int rc = vktOpenLevelFile(target, up, out, w->wrkdir, gsp);
    if (rc == 0) {
      SectionInfo& rec = up->sections[up->in_use - 1];
      vktMergeLevel(w, target, level, nullptr, gsp);
      rc = vktStatusFailed(gsp) ? -1 : 0;
      up->file_open = 0;
      rec.header = w->header;
      FileSet* shared = rec.fs.shared_set;
      rec.fs = *target;
      if (up->in_use - 1 != up->owner) {
        rec.fs.shared_set = shared;
        rec.fs.share_postings = 1;
        rec.fs.streams[0] = rec.fs.streams[1] = nullptr;
        rec.fs.index_object = nullptr;
      }
    }
    delete target;
    if (rc != 0) return -1;
    lvl->in_use = 0;
    if (up->in_use >= up->capacity || final == 1) {
      return vktAddSection(w, out, level + 1, final, existing, gsp);
    }
    return 0;
  }
  lvl->in_use = 0;
  return 0;
}

// ---- A level 0 merged on a thread of its own ---------------------------------

struct VktLevelTask {
  std::thread thread;
  bool running = false;  // started and not yet waited for
  bool threaded = false;
  IndexWork work;        // the merge's record: its one level is the detached level 0
  VktLevel level{};      // the full level 0 being merged
  SectionInfo* spare = nullptr;  // the section array of level 0's next generation
  char* window = nullptr;        // the inputs' windows and read-ahead areas
  int32_t window_size = 0;
  FileSet* target = nullptr;     // the merged section in level 1
  int up_index = 0;              // its place in level 1
  VktMergeCancel cancel;         // the session's end may stop the merge
  // What the stop reads of the merge's inputs, taken before the merge
  // thread starts (it rereads their headers): their count, the first one's
  // block threshold, their sizes in MB added up.
  int inputs = 0;
  int block_threshold = 0;
  long inputs_mb = 0;
  SectionInfo* grown = nullptr;  // level 1's array once a stopped merge's inputs are in it
  int grown_capacity = 0;
  ApiStatus st{};
};

VktLevelTask* vktNewLevelTask() {
  VktLevelTask* t = new (std::nothrow) VktLevelTask;
  if (t != nullptr) std::memset(static_cast<void*>(&t->work), 0, sizeof t->work);
  return t;
}

namespace {

std::atomic<bool> g_level_merge_thread{true};
std::atomic<int> g_level_merges_stopped[2] = {{0}, {0}};

void RunLevelTask(VktLevelTask* t) { vktMergeLevel(&t->work, t->target, 0, nullptr, &t->st); }

}  // namespace

void vktSetLevelMergeThread(bool on) { g_level_merge_thread = on; }

bool vktLevelMergeThreadOn() { return g_level_merge_thread; }

int vktLevelMergesStopped(bool x_index) { return g_level_merges_stopped[x_index ? 1 : 0]; }

int vktEarlyMergeSections(const IndexWork* w) {
  const int capacity = w->levels[0].capacity;
  // The last merge may choose the block format by its inputs' sizes in MB,
  // each rounded up, added up: sections merged early would change that sum
  // near the threshold. With a threshold level 0 therefore merges when full;
  // an X-index (letter pair 1) is always sequential, whatever its threshold.
  const bool x_index = w->output != nullptr && w->output->selector == 1;
  if (w->header.block_threshold != 0 && !x_index) return capacity;
  const int above = w->levels_in_use > 1 ? w->levels[1].in_use : 0;
  const int doublings = above / 4 < 3 ? above / 4 : 3;
  const long n = static_cast<long>(kVktEarlyMergeStep) << doublings;
  return n < capacity ? static_cast<int>(n) : capacity;
}

int vktStartLevelMerge(IndexWork* w, const FileSet* out, ApiStatus* gsp) {
  VktLevelTask* t = w->level_task;
  if (t == nullptr || w->displaylog == 'D' || !g_level_merge_thread) return 1;
  if (vktWaitLevelMerge(w, gsp) != 0) return -1;
  // A merge that fills level 1 merges on upwards: in the caller.
  if (w->levels_in_use > 1 && w->levels[1].in_use + 1 >= w->levels[1].capacity) return 1;
  const int32_t size = w->patt.size;
  if (t->window_size < size) {
    std::free(t->window);
    t->window = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    t->window_size = t->window != nullptr ? size : 0;
    if (t->window == nullptr) return 1;
  }
  if (t->spare == nullptr) {
    t->spare = vktNewSections(w->levels[0].capacity);
    if (t->spare == nullptr) return 1;
  }
  if (w->levels_in_use < 2 && MakeNextLevel(w, 0, gsp) != 0) return -1;
  VktLevel* lvl = &w->levels[0];
  vktCloseLevelFile(lvl, gsp);
  if (vktStatusFailed(gsp)) return -1;
  // The full level's work file pair takes the second name, so that level 0
  // goes on under its own.
  if (lvl->in_use == 0 || lvl->owner >= lvl->in_use) return 1;
  // Allocated before the rename: no return leaves level 0 renamed but not
  // merged.
  FileSet* target = new (std::nothrow) FileSet;
  if (target == nullptr) return 1;
  FileSet* moved = new (std::nothrow) FileSet;
  if (moved == nullptr) {
    delete target;
    return 1;
  }
  *moved = lvl->sections[lvl->owner].fs;
  moved->part_kind = vktLevelPartKind(kVktLevelSecondNumber);
  vktMoveIndexFiles(&lvl->sections[lvl->owner].fs, moved, gsp);
  if (vktStatusFailed(gsp)) {
    // What was moved goes; the rest is the level's, removed with it.
    VktScratchStatus s;
    vktRemoveIndexFile(moved, s.get());
    delete moved;
    delete target;
    return -1;
  }
  delete moved;
  for (int i = 0; i < lvl->in_use; ++i) {
    lvl->sections[i].fs.part_kind = vktLevelPartKind(kVktLevelSecondNumber);
  }
  VktLevel* up = &w->levels[1];
  if (vktOpenLevelFile(target, up, out, w->wrkdir, gsp) != 0) {
    delete target;
    return -1;
  }
  t->target = target;
  t->up_index = up->in_use - 1;
  // The full level leaves the table; level 0 starts again in a new work
  // file pair of its own names.
  t->level = *lvl;
  lvl->sections = t->spare;
  t->spare = nullptr;
  t->level.number = kVktLevelSecondNumber;
  t->inputs = t->level.in_use;
  t->block_threshold = t->level.in_use > 0 ? t->level.sections[0].header.block_threshold : 0;
  t->inputs_mb = LevelMb(t->level);
  lvl->in_use = 0;
  lvl->owner = 0;
  lvl->file_open = 0;
  IndexWork& m = t->work;
  m = *w;
  m.levels = &t->level;
  m.levels_in_use = 1;
  m.levels_alloc = 1;
  m.flusher = nullptr;
  m.level_task = nullptr;
  m.probe = nullptr;
  m.merge_cancel = &t->cancel;
  t->cancel.stop = false;
  t->cancel.stopped = false;
  t->cancel.keys_done = 0;
  t->cancel.keys_total = 0;
  m.patt.buf.start = t->window;
  m.patt.buf.size = size;
  m.patt.begin = m.patt.cur = reinterpret_cast<VktPattern*>(t->window);
  m.patt.end = reinterpret_cast<VktPattern*>(t->window + size);
  m.patt.groups = nullptr;
  vktStatusClear(&t->st);
  t->running = true;
  t->threaded = vktStartOrRun(&t->thread, [t] { RunLevelTask(t); });
  return 0;
}

int vktStopLevelMerge(IndexWork* w, const FileSet* out, const FileSet* existing) {
  VktLevelTask* t = w->level_task;
  if (t == nullptr || !t->running || existing != nullptr || w->levels_in_use != 2 ||
      t->up_index != 0 || w->levels[1].in_use != 1) {
    return 0;
  }
  // The sections of the merge beside those of level 0 in the last merge
  // must not change its block-format decision.
  // (What it reads of the merge's inputs was taken before the merge began.)
  if (BlockFormatInQuestion(t->block_threshold, t->inputs_mb, w->levels[0], *out)) return 0;
  const uint64_t total = t->cancel.keys_total.load();
  // (No total yet: the merge is still reading its inputs' headers.)
  if (total != 0 && t->cancel.keys_done.load() * 2 > total) return 0;
  const int cap = t->inputs + w->levels[0].capacity;
  vktFreeSections(t->grown);
  t->grown = vktNewSections(cap);
  if (t->grown == nullptr) return 0;
  t->grown_capacity = cap;
  t->cancel.stop = true;
  return 1;
}

int vktWaitLevelMerge(IndexWork* w, ApiStatus* gsp) {
  VktLevelTask* t = w->level_task;
  if (t == nullptr || !t->running) return 0;
  if (t->threaded) t->thread.join();
  t->running = false;
  if (t->cancel.stopped && !vktStatusFailed(&t->st)) {
    ++g_level_merges_stopped[w->output != nullptr && w->output->selector == 1 ? 1 : 0];
    // Stopped at the session's end: its unfinished output goes, and its
    // inputs take level 1's place (the only section there was the
    // output), with room beside them for the sections of level 0.
    VktScratchStatus removing;
    vktRemoveIndexFile(t->target, removing.get());
    delete t->target;
    t->target = nullptr;
    VktLevel* up = &w->levels[1];
    SectionInfo* grown = t->grown;
    t->grown = nullptr;
    std::memcpy(grown, t->level.sections, sizeof(SectionInfo) * t->level.in_use);
    t->spare = up->sections;
    vktFreeSections(t->level.sections);
    t->level.sections = nullptr;
    up->sections = grown;
    up->capacity = static_cast<int16_t>(t->grown_capacity);
    up->in_use = t->level.in_use;
    up->owner = t->level.owner;
    up->file_open = 0;
    RelinkSections(up);
    if (vktStatusFailed(&removing.st) && !vktStatusFailed(gsp)) {
      std::memcpy(gsp, &removing.st, sizeof *gsp);
      return -1;
    }
    return 0;
  }
  // What vktAddSection records of the merged section.
  VktLevel* up = &w->levels[1];
  SectionInfo& rec = up->sections[t->up_index];
  up->file_open = 0;
  rec.header = t->work.header;
  FileSet* shared = rec.fs.shared_set;
  rec.fs = *t->target;
  if (t->up_index != up->owner) {
    rec.fs.shared_set = shared;
    rec.fs.share_postings = 1;
    rec.fs.streams[0] = rec.fs.streams[1] = nullptr;
    rec.fs.index_object = nullptr;
  }
  delete t->target;
  t->target = nullptr;
  t->spare = t->level.sections;
  t->level.sections = nullptr;
  if (!vktStatusFailed(&t->st)) return 0;
  if (!vktStatusFailed(gsp)) std::memcpy(gsp, &t->st, sizeof *gsp);
  return -1;
}

void vktFreeLevelTask(IndexWork* w) {
  VktLevelTask* t = w->level_task;
  if (t == nullptr) return;
  VktScratchStatus s;
  vktWaitLevelMerge(w, s.get());
  vktFreeSections(t->spare);
  vktFreeSections(t->grown);
  std::free(t->window);
  delete t;
  w->level_task = nullptr;
}
