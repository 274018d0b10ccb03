// The update probe on the search handle: one all-documents cursor per
// existing part of the sub-index, stepped forward only.
#include "engine/index/update_probe.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/search/match/matchers.h"
#include "engine/search/search_handle.h"
#include "engine/search/term_cursor.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/base/status.h"

namespace {

constexpr int kProbeParts = 2;  // main part, supplementary part

}  // namespace

struct VktUpdateProbe {
  SearchHandle* handle;  // null while suspended
  TermCursor cursor[kProbeParts];
  bool present[kProbeParts];
  int32_t last_listed[kProbeParts];  // last document of each part's document list
  uint32_t del_left[kProbeParts];
  const uint32_t* del_next[kProbeParts];
  char idxname[kVktSearchNameMax + 1];
  char outdir[kVktSearchNameMax + 1];
  const char* letters;
  const char* subname;
  PartInfo info;  // of the existing main part, as the open filled it
};

namespace {

// Opens the sub-index into the handle's first area. On failure the handle
// is closed and freed; its failures reach st only when st holds none.
int OpenHandle(SearchHandle** h, const char* idxname, const char* outdir, const char* letters,
               const char* subname, PartInfo* info, ApiStatus* st) {
  if (vktOpenSearchHandle(h, idxname, outdir, letters, nullptr, subname, nullptr, outdir, info,
                          nullptr, kVktOpenFull, st) == 0) {
    return 0;
  }
  VktScratchStatus s1, s2;
  vktCloseSearchHandle(h, s1.get());
  vktFreeSearchHandle(h, s2.get());
  return -1;
}

// Ends the cursors of the present parts and closes and frees the handle.
void CloseHandle(VktUpdateProbe* p, ApiStatus* st) {
  if (p->handle == nullptr) return;
  for (int i = 0; i < kProbeParts; ++i) {
    if (p->present[i]) vktReleaseCursor(&p->cursor[i], nullptr, kVktReleasePos, st);
    p->present[i] = false;
  }
  VktScratchStatus s1, s2;
  vktCloseSearchHandle(&p->handle, s1.get());
  vktFreeSearchHandle(&p->handle, s2.get());
  if (!vktStatusFailed(st) && vktStatusFailed(s1.get())) *st = s1.st;
  if (!vktStatusFailed(st) && vktStatusFailed(s2.get())) *st = s2.st;
}

// Starts one all-documents cursor per part the handle holds, at the part's
// first document, with the part's deleted numbers. 0, or -1 with st set.
int StartCursors(VktUpdateProbe* p, ApiStatus* st) {
  SearchParts& parts = p->handle->parts;
  const bool present[kProbeParts] = {parts.main_present != 0, parts.supp_present != 0};
  for (int i = 0; i < kProbeParts; ++i) {
    std::memset(static_cast<void*>(&p->cursor[i]), 0, sizeof p->cursor[i]);
    if (!present[i]) continue;
    IndexPart* part = &parts.full.parts[i == 0 ? kVktSearchMain : kVktSearchSupp];
    vktMatchAllDocs(&p->cursor[i], part, nullptr, st);
    if (vktStatusFailed(st)) return -1;
    p->present[i] = true;
    const KeyEntry& list = part->header.markers[kVktDocumentListMarker];
    p->last_listed[i] = list.posting_length > 0 ? list.last_doc : -1;
    p->del_left[i] = vktDelListCount(part->fs.del_list, st);
    p->del_next[i] = vktDelListData(part->fs.del_list, st);
  }
  return 0;
}

// Whether docno is listed and not deleted in part i; -1 with st set when
// the cursor failed.
int LiveIn(VktUpdateProbe* p, int i, int32_t docno, ApiStatus* st) {
  if (!p->present[i] || docno > p->last_listed[i]) return 0;
  TermCursor* c = &p->cursor[i];
  if (c->next.doc < docno) {
    VktScratchStatus s;
    c->next_fn(c, c->part, c->companion, nullptr, docno, 0, s.get());
    if (vktStatusFailed(s.get())) {
      *st = s.st;
      return -1;
    }
  }
  while (p->del_left[i] > 0 && *p->del_next[i] < static_cast<uint32_t>(docno)) {
    ++p->del_next[i];
    --p->del_left[i];
  }
  if (c->next.doc != docno) return 0;
  bool deleted = p->del_left[i] > 0 && *p->del_next[i] == static_cast<uint32_t>(docno);
  return deleted ? 0 : 1;
}

}  // namespace

void vktUpdateProbeOpen(VktUpdateProbe** probe, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, ApiStatus* st) {
  *probe = nullptr;
  SearchHandle* h = nullptr;
  PartInfo info;
  if (OpenHandle(&h, idxname, outdir, letters, subname, &info, st) != 0) return;
  VktUpdateProbe* p = new (std::nothrow) VktUpdateProbe;
  if (p == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrProbeMemory);
    VktScratchStatus s1, s2;
    vktCloseSearchHandle(&h, s1.get());
    vktFreeSearchHandle(&h, s2.get());
    return;
  }
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  // The handle's open refused names longer than the copies hold.
  std::memcpy(p->idxname, idxname, std::strlen(idxname) + 1);
  std::memcpy(p->outdir, outdir, std::strlen(outdir) + 1);
  p->letters = letters;
  p->subname = subname;
  p->info = info;
  p->handle = h;
  if (StartCursors(p, st) != 0) {
    CloseHandle(p, st);
    delete p;
    return;
  }
  *probe = p;
}

void vktUpdateProbeSuspend(VktUpdateProbe* probe, ApiStatus* st) {
  if (probe == nullptr) return;
  CloseHandle(probe, st);
}

int vktUpdateProbeResume(VktUpdateProbe* probe, ApiStatus* st) {
  if (probe == nullptr || probe->handle != nullptr) return 0;
  if (OpenHandle(&probe->handle, probe->idxname, probe->outdir, probe->letters, probe->subname,
                 &probe->info, st) == 0 &&
      StartCursors(probe, st) == 0) {
    return 0;
  }
  CloseHandle(probe, st);
  delete probe;
  return -1;
}

void vktUpdateProbeClose(VktUpdateProbe* probe, ApiStatus* st) {
  if (probe == nullptr) return;
  CloseHandle(probe, st);
  delete probe;
}

int vktUpdateProbeFind(VktUpdateProbe* probe, int docno, ApiStatus* st) {
  if (probe == nullptr || probe->handle == nullptr) return 0;
  for (int i = 0; i < kProbeParts; ++i) {
    int r = LiveIn(probe, i, docno, st);
    if (r < 0) {
      VktScratchStatus s;
      CloseHandle(probe, s.get());
      return -1;
    }
    if (r > 0) return 1;
  }
  return 0;
}
