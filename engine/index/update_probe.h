// The update probe of an addition: whether a document announced as new
// reuses a number that is still live in the existing index.
//
// The probe keeps the existing parts of its sub-index open through a search
// handle and runs the all-documents matcher on each part: each part's
// document list (the marker key "&") is read once, forward, and the numbers
// of the part's deleted-document list are passed with a moving pointer.
// Numbers arrive in ascending order (the document exports refuse a smaller
// one), so no list is read twice; a number above a part's last listed
// document is answered from the part's header without reading. An addition
// to an index without parts of the sub-index opens no probe.
//
// The probe is the indexer's one use of search: it stands on the search
// handle and the all-documents matcher (update_probe.cc).
//
// Lifecycle: open (end of the session's Init) -> (suspend -> resume)* ->
// close (Term). While suspended (during a level merge of the session) the
// probe holds no search handle, no open file and no reader; a failed resume
// frees the probe and the caller clears its pointer.
//
// Errcodes: 11/2225 no memory for the probe; the search handle's and the
// matcher's codes otherwise (20: the sub-index has no parts, no probe).
#ifndef VKT_ENGINE_INDEX_UPDATE_PROBE_H_
#define VKT_ENGINE_INDEX_UPDATE_PROBE_H_

#include "engine/index/index_work.h"
#include "engine/base/status.h"
#include "vkt4base.h"

struct VktUpdateProbe;

inline constexpr int kVktErrProbeMemory = 2225;

// Opens the probe on the sub-index (letters, subname) of idxname in outdir.
// Retcode 20 (the sub-index has no parts) means no probe; *probe stays null
// on every failure. The letter string and the sub-name must outlive the
// probe.
void vktUpdateProbeOpen(VktUpdateProbe** probe, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, ApiStatus* st);

// Ends the cursors and closes and frees the search handle; the probe record
// stays. A null probe is ignored.
void vktUpdateProbeSuspend(VktUpdateProbe* probe, ApiStatus* st);

// Reopens the search handle and restarts the cursors at the first document.
// 0, or -1 with st set: the probe is then freed and must not be used again.
// A null or open probe is left alone (0).
int vktUpdateProbeResume(VktUpdateProbe* probe, ApiStatus* st);

// Ends the cursors, closes and frees the handle when open, and frees the
// probe. A null probe is ignored.
void vktUpdateProbeClose(VktUpdateProbe* probe, ApiStatus* st);

// 1 when a live document docno exists in the existing main or supplementary
// part, 0 when not (also while suspended), -1 with st set when reading
// failed (the cursors are then ended; the caller closes the probe).
int vktUpdateProbeFind(VktUpdateProbe* probe, int docno, ApiStatus* st);

// The probe as an addition's work record holds it: 1 when a live document docno exists in the existing main or supplementary
// part, 0 when not (also without a probe or a work record), -1 with st set
// when reading failed (the probe is then closed and the work record's
// pointer cleared, so that it is never used or freed again).
inline int vktDocnoInIndex(IndexWork* w, int docno, ApiStatus* st) {
  if (w == nullptr || w->probe == nullptr) return 0;
  int r = vktUpdateProbeFind(w->probe, docno, st);
  if (r < 0) {
    VktScratchStatus s;
    vktUpdateProbeClose(w->probe, s.get());
    w->probe = nullptr;
  }
  return r;
}

#endif  // VKT_ENGINE_INDEX_UPDATE_PROBE_H_
