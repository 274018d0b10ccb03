#include "engine/index/update_probe.h"

#include <new>

#include "engine/index/index_work.h"
#include "engine/storage/file_names.h"
#include "engine/storage/file_set_ops.h"
#include "engine/storage/status.h"

struct VktUpdateProbe {
  int unused;
};

void vktUpdateProbeOpen(VktUpdateProbe** probe, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, const CreateParm&,
                        ApiStatus* st) {
  *probe = nullptr;
  FileSet* main = new (std::nothrow) FileSet;
  if (main == nullptr) {
    vktSetStatus(st, VKT_RC_MEMORY, 2225);
    return;
  }
  if (vktInitFileSet(main, idxname, outdir, 0, 0, letters, subname, st) == 0) {
    bool exists = vktIndexFileExists(main, kVktFileKey, st) == 0 &&
                  vktIndexFileExists(main, kVktFilePosting, st) == 0;
    if (!vktStatusFailed(st)) {
      if (!exists) {
        vktSetStatus(st, VKT_RC_NO_INDEX, 0);
      } else {
        *probe = new (std::nothrow) VktUpdateProbe{0};
        if (*probe == nullptr) vktSetStatus(st, VKT_RC_MEMORY, 2225);
      }
    }
  }
  delete main;
}

void vktUpdateProbeSuspend(VktUpdateProbe*) {}
void vktUpdateProbeResume(VktUpdateProbe*) {}

void vktUpdateProbeClose(VktUpdateProbe* probe, ApiStatus*) { delete probe; }

int vktDocnoInIndex(IndexWork* w, int, ApiStatus* st) {
  if (w == nullptr || w->probe == nullptr) return 0;
  // Reading the live documents of existing parts is not part of this build.
  vktSetStatus(st, VKT_RC_UNSUPPORTED, 1827);
  return -1;
}
