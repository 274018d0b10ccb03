// The all-documents matcher (term kind 'D'): one hit at position 1 for
// every document of the part's document list (the marker key "&"), in
// ascending order. The update probe of an addition uses it to enumerate the
// document numbers of an existing index.
#include <cstdlib>
#include <cstring>

#include "engine/search/match/match_util.h"
#include "engine/search/match/matchers.h"
#include "engine/storage/core/index_object.h"
#include "engine/base/alloc.h"
#include "engine/base/status.h"

namespace {

void CloseAllDocs(TermCursor* c, ApiStatus* st) {
  auto* pc = static_cast<PostingCursor*>(c->state);
  if (pc != nullptr) {
    vktClosePieceCursor(pc, st);
    std::free(pc);
  }
  vktEndStream(c);
}

}  // namespace

void vktMatchAllDocs(TermCursor* c, IndexPart* part, ResultSet* /*store*/, ApiStatus* st) {
  auto* pc = static_cast<PostingCursor*>(vktZalloc(1, sizeof(PostingCursor)));
  if (pc == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, kVktErrAllDocsState);
    vktEndStream(c);
    return;
  }
  c->state = pc;
  if (vktPostingCursorOpen(pc, &part->header.markers[kVktDocumentListMarker], 0, st) != 0) {
    CloseAllDocs(c, st);
    return;
  }
  c->part = part;
  c->m_resume_doc = 0;
  c->next.doc = -1;
  c->next_fn = vktMatchAllDocsNext;
}

void vktMatchAllDocsNext(TermCursor* c, IndexPart* part, IndexPart* /*companion*/,
                         ResultSet* /*store*/, int32_t d, int32_t /*p*/, ApiStatus* st) {
  auto* pc = static_cast<PostingCursor*>(c->state);
  if (d == kVktDocEnd || pc == nullptr) {
    CloseAllDocs(c, st);
    return;
  }
  if (d < 0) d = c->m_resume_doc;
  if (pc->current_doc < d && vktPostingNextDoc(&part->fs, pc, d, st) != 0) {
    CloseAllDocs(c, st);
    return;
  }
  if (pc->doc_end == 'Y') {
    CloseAllDocs(c, st);
    return;
  }
  std::memset(&c->next, 0, sizeof c->next);
  c->next.doc = pc->current_doc;
  c->next.pos = 1;
  c->next.weight = 100;
  c->m_resume_doc = pc->current_doc + 1;
}
