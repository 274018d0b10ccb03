#include "engine/index/section_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "engine/index/index_trace.h"
#include "engine/index/level_table.h"
#include "engine/index/pattern_sort.h"
#include "engine/index/section_output.h"
#include "engine/index/update_probe.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "engine/base/trace.h"

namespace {

constexpr int kMaxEntries = 256;  // a 'V' key of at most 255 entries and room to spare

bool IsFrontPattern(const VktPattern* p) {
  return p->code < kVktCodeKey || (p->kind == kVktKindField && p->code == kVktCodeKey);
}

// The state of the key being written.
struct KeyBuild {
  bool open = false;
  const VktPattern* last = nullptr;  // the key's last pattern
  KeyEntry entry[kMaxEntries];
  int64_t offset = 0;
  int32_t last_doc = -1;
  int32_t doc_count = 0;
  int32_t doc_gap = 0;
};

int FinishKey(IndexWork* w, FileSet* fs, VktPostingOut* out, KeyBuild* k, ApiStatus* gsp) {
  if (!k->open) return 0;
  k->open = false;
  KeyEntry& e = k->entry[0];
  if (k->last->flag == kVktPostNormal) {
    if (vktPostWrite(out, &w->post, k->doc_gap, gsp) != 0) return -1;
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
  int code = k->last->code;
  if (k->last->kind == kVktKindVar) {
    KeyEntry head = e;
    vktBuildLongKeyEntry(k->entry, k->last);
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

bool SameKey(const VktPattern* prev, const VktPattern* p, bool var_part) {
  if (prev == nullptr) return false;
  if (var_part) {
    return prev->kind == kVktKindVar && prev->code == p->code && vktCompareLongKeys(prev, p) == 0;
  }
  if (prev->code != p->code || prev->kind != p->kind) return false;
  if (p->code < kVktCodeKey) return true;  // markers: the code alone
  return std::memcmp(prev->key, p->key, 6) == 0;
}

// Writes the keys of the sorted pointer array: front part and 'F' keys in
// [0, nfixed), 'V' heads in [nfixed, n).
int WriteKeys(IndexWork* w, FileSet* fs, VktPostingOut* out, VktPattern** a, int nfixed, int n,
              ApiStatus* gsp) {
  KeyBuild* k = new (std::nothrow) KeyBuild;
  if (k == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, 19);
    return -1;
  }
  int rc = 0;
  const VktPattern* prev = nullptr;
  for (int i = 0; i < n && rc == 0; ++i) {
    const VktPattern* p = a[i];
    bool var_part = i >= nfixed;
    if (!SameKey(prev, p, var_part)) {
      if (FinishKey(w, fs, out, k, gsp) != 0) {
        rc = -1;
        break;
      }
      std::memset(&k->entry[0], 0, sizeof k->entry[0]);
      k->open = true;
      k->offset = out->pos();
      vktSetEntryPostingOffset(&k->entry[0], k->offset);
      k->last_doc = -1;
      k->doc_count = 0;
      k->doc_gap = 0;
      vktPostReset(&w->post);
      k->entry[0].kind = p->kind;
      std::memcpy(k->entry[0].key, p->key, 6);
    }
    k->last = p;
    if (p->docno != k->last_doc) {
      if (p->docno < k->last_doc) {
        vktSetStatus(gsp, VKT_RC_UNEXPECTED, 22);
        rc = -1;
        break;
      }
      if (vktPostWrite(out, &w->post, k->doc_gap, gsp) != 0) {
        rc = -1;
        break;
      }
      vktPostReset(&w->post);
      ++k->doc_count;
      k->doc_gap = p->docno - k->last_doc;
      k->last_doc = p->docno;
    }
    if (p->pos < w->post.last_pos) {
      vktSetStatus(gsp, VKT_RC_UNEXPECTED, 23);
      rc = -1;
      break;
    }
    bool repeated_ngram = p->kind == kVktKindFixed && p->code == kVktCodeKey &&
                          p->pos == w->post.last_pos;
    if (p->flag != kVktPostStopWord && !repeated_ngram) {
      if (vktPostAddPos(&w->post, p->pos, gsp) != 0) rc = -1;
    }
    prev = p;
  }
  if (rc == 0) rc = FinishKey(w, fs, out, k, gsp);
  delete k;
  return rc;
}

// Steps 4-7 of the flush: the header counters of the section, then the
// sorted pointer array. Returns the number of pointers of the front and 'F'
// parts in *nfixed and of all in *n.
int SortPatterns(IndexWork* w, int* nfixed, int* n, ApiStatus* gsp) {
  VktPatternBuffer& b = w->patt;
  int count = 0;
  for (VktPattern* p = b.begin; p < b.cur; ++p) {
    if (p->kind != kVktKindCont) ++count;
  }
  if (count > b.ptr_capacity) {
    void* grown = std::realloc(b.ptrs, sizeof(VktPattern*) * static_cast<size_t>(count));
    if (grown == nullptr) {
      vktSetStatus(gsp, VKT_RC_MEMORY, 19);
      return -1;
    }
    b.ptrs = static_cast<VktPattern**>(grown);
    b.ptr_capacity = count;
  }
  VktPattern** a = b.ptrs;
  int front = 0;
  for (VktPattern* p = b.begin; p < b.cur; ++p) {
    if (p->kind == kVktKindVar || p->kind == kVktKindCont || p->kind == kVktKindFixed) continue;
    if (!IsFrontPattern(p)) {
      vktSetStatus(gsp, VKT_RC_UNEXPECTED, 20);
      return -1;
    }
    a[front++] = p;
  }
  vktPhaseTimer(&w->timer, "- Sort", 2, 'O', w->displaylog);
  if (vktSortByKind(a, front, gsp) != 0) return -1;
  int fields = front;
  while (fields > 0 && a[fields - 1]->code == kVktCodeKey) --fields;
  if (vktRadixSortKeys(a + fields, front - fields, gsp) != 0) return -1;

  int fixed = front;
  int tail = count;
  for (VktPattern* p = b.begin; p < b.cur; ++p) {
    if (p->kind == kVktKindFixed) {
      if (fixed >= tail) break;
      a[fixed++] = p;
    } else if (p->kind == kVktKindVar) {
      if (tail <= fixed) break;
      a[--tail] = p;
    }
  }
  if (fixed != tail) {
    vktSetStatus(gsp, VKT_RC_UNEXPECTED, 21);
    return -1;
  }
  for (int i = tail, j = count - 1; i < j; ++i, --j) std::swap(a[i], a[j]);
  if (vktRadixSortKeys(a + front, fixed - front, gsp) != 0) return -1;
  vktPhaseTimer(&w->timer, " . ", 3, 'O', w->displaylog);
  if (vktRadixSortLongKeys(a + fixed, count - fixed, gsp) != 0) return -1;
  vktPhaseTimer(&w->timer, "- Writing - ", 4, 'O', w->displaylog);
  *nfixed = fixed;
  *n = count;
  return 0;
}

// Header image of the new section: markers cleared to the session's marker
// kind, the last document, the document count.
void PrepareHeader(IndexWork* w, int32_t last_doc) {
  IndexHeader& h = w->header;
  h.doc_count = 0;
  for (KeyEntry& m : h.markers) {
    std::memset(&m, 0, sizeof m);
    m.kind = w->marker_kind;
  }
  h.highest_key_doc = last_doc;
  h.highest_doc = last_doc;
  int32_t prev = w->prev_section_last_doc;
  for (VktPattern* p = w->patt.begin; p < w->patt.cur; ++p) {
    // A stop-word key names no document of its own (folded text records it
    // at document 0); its document is counted through its other patterns.
    if (p->kind == kVktKindCont || p->flag == kVktPostStopWord) continue;
    if (p->docno != prev) {
      ++h.doc_count;
      prev = p->docno;
    }
  }
  w->prev_section_last_doc = prev;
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

int FlushBody(IndexWork* w, FileSet* out, FileSet* sec, ApiStatus* gsp) {
  w->levels_used = 'Y';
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
  int64_t start = vktIndexTell(sec, gsp, 2230);
  if (vktStatusFailed(gsp)) return -1;

  PrepareHeader(w, last_doc);
  int nfixed = 0, n = 0;
  if (SortPatterns(w, &nfixed, &n, gsp) != 0) return -1;
  if (vktWriteIndexHeader(sec, &w->header, gsp) != 0) return -1;
  VktPostingOut post(sec, start);
  if (WriteKeys(w, sec, &post, w->patt.ptrs, nfixed, n, gsp) != 0) return -1;
  if (post.Flush(gsp) != 0) return -1;
  sec->phase_bytes = post.pos() - start;
  rec.fs.phase_bytes = sec->phase_bytes;
  if (vktSectionSizeMb(sec, &w->header, gsp) != 0) return -1;
  if (vktWriteIndexHeader(sec, &w->header, gsp) != 0) return -1;
  rec.header = w->header;
  ClearSectionCounters(&w->header);
  if (lvl.in_use >= lvl.capacity) {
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

}  // namespace

int vkt_PattFlush(IndexWork* w, FileSet* out, ApiStatus* gsp) {
  vktIndexTraceTitle("vkt_PattFlush start");
  vktIndexTraceParam("cwp", w, 0);
  vktIndexTraceParam("gsp", gsp, 0);
  vktStatusClear(gsp);
  if (!vktIsIndexWork(w)) {
    vktSetStatus(gsp, VKT_RC_HANDLE, 16);
    return -1;
  }
  if (w->patt.cur == w->patt.begin) return 0;
  FileSet* sec = new (std::nothrow) FileSet;
  if (sec == nullptr) {
    vktSetStatus(gsp, VKT_RC_MEMORY, 19);
    return -1;
  }
  std::memset(sec, 0, sizeof *sec);
  int rc = FlushBody(w, out, sec, gsp);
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

int vktWriteEmptyPart(IndexWork* w, FileSet* out, ApiStatus* gsp) {
  if (vktOpenIndexFiles(out, "wb", gsp) == nullptr) return -1;
  PrepareHeader(w, -1);
  ClearSectionCounters(&w->header);
  out->phase_bytes = 0;
  int rc = vktWriteIndexHeader(out, &w->header, gsp);
  if (rc == 0) rc = vktSectionSizeMb(out, &w->header, gsp);
  if (rc == 0) rc = vktWriteIndexHeader(out, &w->header, gsp);
  VktScratchStatus s;
  vktCloseIndexFiles(out, rc == 0 ? gsp : s.get());
  if (rc != 0 || vktStatusFailed(gsp)) return -1;
  w->levels_used = 'Y';
  return vktFinishSection(out, gsp);
}
