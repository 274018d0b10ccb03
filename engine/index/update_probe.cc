#include "engine/index/update_probe.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/index/index_work.h"
#include "engine/storage/core/index_object.h"
#include "engine/storage/del_list.h"
#include "engine/storage/part_reader.h"
#include "engine/storage/search_parts.h"
#include "engine/storage/status.h"

namespace {

constexpr int kProbeParts = 2;  // main part, supplementary part

}  // namespace

struct VktUpdateProbe {
  SearchParts* parts;  // null while suspended
  PostingCursor cursor[kProbeParts];
  bool present[kProbeParts];
  int32_t last_listed[kProbeParts];  // last document of each part's document list
  uint32_t del_left[kProbeParts];
  const uint32_t* del_next[kProbeParts];
  char idxname[kVktNameMax];
  char outdir[kVktNameMax];
  const char* letters;
  const char* subname;
  CreateParm info;
};

namespace {

IndexPart* Part(VktUpdateProbe* p, int i) {
  return &p->parts->full.parts[i == 0 ? kVktSearchMain : kVktSearchSupp];
}

// Releases the cursors' readers and closes the parts; what fails is
// recorded when st holds nothing yet.
void CloseParts(VktUpdateProbe* p, ApiStatus* st) {
  if (p->parts == nullptr) return;
  for (int i = 0; i < kProbeParts; ++i) {
    if (!p->present[i]) continue;
    VktScratchStatus s;
    vktPostingCursorClose(&p->cursor[i], s.get());
    vktPostingCursorFreeBuffer(&p->cursor[i]);
    if (!vktStatusFailed(st) && vktStatusFailed(s.get())) *st = s.st;
    p->present[i] = false;
  }
  vktFreeSearchParts(p->parts);
  std::free(p->parts);
  p->parts = nullptr;
}

// Opens the parts and starts one cursor per present part at its first
// document, with the part's deleted numbers. On failure nothing stays open.
int OpenParts(VktUpdateProbe* p, ApiStatus* st) {
  p->parts = static_cast<SearchParts*>(std::calloc(1, sizeof(SearchParts)));
  if (p->parts == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrProbeMemory);
    return -1;
  }
  if (vktOpenSearchParts(p->parts, p->idxname, p->outdir, p->letters, p->subname, &p->parts->full,
                         st) != 0) {
    vktFreeSearchParts(p->parts);
    std::free(p->parts);
    p->parts = nullptr;
    return -1;
  }
  p->parts->opened |= kVktSearchFullOpened;
  const bool present[kProbeParts] = {p->parts->main_present != 0, p->parts->supp_present != 0};
  for (int i = 0; i < kProbeParts; ++i) {
    std::memset(&p->cursor[i], 0, sizeof p->cursor[i]);
    if (!present[i]) continue;
    IndexPart* part = Part(p, i);
    const KeyEntry& list = part->header.markers[kVktDocumentListMarker];
    p->present[i] = true;
    if (vktPostingCursorOpen(&p->cursor[i], &list, 0, st) != 0) {
      CloseParts(p, st);
      return -1;
    }
    p->last_listed[i] = list.posting_length > 0 ? list.last_doc : -1;
    p->del_left[i] = vktDelListCount(part->fs.del_list, st);
    p->del_next[i] = vktDelListData(part->fs.del_list, st);
  }
  return 0;
}

// Whether docno is listed and not deleted in part i; -1 on a read failure.
int LiveIn(VktUpdateProbe* p, int i, int32_t docno, ApiStatus* st) {
  if (!p->present[i] || docno > p->last_listed[i]) return 0;
  PostingCursor* c = &p->cursor[i];
  if (c->current_doc < docno && c->doc_end != 'Y') {
    if (vktPostingNextDoc(&Part(p, i)->fs, c, docno, st) != 0) return -1;
  }
  while (p->del_left[i] > 0 && *p->del_next[i] < static_cast<uint32_t>(docno)) {
    ++p->del_next[i];
    --p->del_left[i];
  }
  if (c->doc_end == 'Y' || c->current_doc != docno) return 0;
  bool deleted = p->del_left[i] > 0 && *p->del_next[i] == static_cast<uint32_t>(docno);
  return deleted ? 0 : 1;
}

}  // namespace

void vktUpdateProbeOpen(VktUpdateProbe** probe, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, const CreateParm& parm,
                        ApiStatus* st) {
  *probe = nullptr;
  size_t nl = std::strlen(idxname), dl = std::strlen(outdir);
  if (nl >= kVktNameMax || dl >= kVktNameMax) {
    vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrSetNameLength, idxname, nullptr, 0);
    return;
  }
  VktUpdateProbe* p = new (std::nothrow) VktUpdateProbe;
  if (p == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrProbeMemory);
    return;
  }
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  std::memcpy(p->idxname, idxname, nl + 1);
  std::memcpy(p->outdir, outdir, dl + 1);
  p->letters = letters;
  p->subname = subname;
  p->info = parm;
  if (OpenParts(p, st) != 0) {
    delete p;
    return;
  }
  *probe = p;
}

void vktUpdateProbeSuspend(VktUpdateProbe* probe, ApiStatus* st) {
  if (probe == nullptr) return;
  CloseParts(probe, st);
}

int vktUpdateProbeResume(VktUpdateProbe* probe, ApiStatus* st) {
  if (probe == nullptr || probe->parts != nullptr) return 0;
  if (OpenParts(probe, st) == 0) return 0;
  delete probe;
  return -1;
}

void vktUpdateProbeClose(VktUpdateProbe* probe, ApiStatus* st) {
  if (probe == nullptr) return;
  CloseParts(probe, st);
  delete probe;
}

int vktDocnoInIndex(IndexWork* w, int docno, ApiStatus* st) {
  if (w == nullptr || w->probe == nullptr || w->probe->parts == nullptr) return 0;
  for (int i = 0; i < kProbeParts; ++i) {
    int r = LiveIn(w->probe, i, docno, st);
    if (r < 0) {
      VktScratchStatus s;
      vktUpdateProbeClose(w->probe, s.get());
      w->probe = nullptr;
      return -1;
    }
    if (r > 0) return 1;
  }
  return 0;
}
