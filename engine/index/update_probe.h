// The update probe as an addition's work record holds it (the probe itself:
// engine/storage/update_probe.h).
#ifndef VKT_ENGINE_INDEX_UPDATE_PROBE_H_
#define VKT_ENGINE_INDEX_UPDATE_PROBE_H_

#include "engine/index/index_work.h"
#include "engine/storage/status.h"
#include "engine/storage/update_probe.h"
#include "vkt4base.h"

// 1 when a live document docno exists in the existing main or supplementary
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
