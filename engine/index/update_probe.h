// The update probe of an addition: whether a document announced as new
// reuses a number that is still live in the existing index.
//
// An addition to an index without parts of the sub-index opens no probe, and
// every test answers "not live". The probe over existing parts walks their
// document lists through the search side; this build reports such a test as
// not supported.
#ifndef VKT_ENGINE_INDEX_UPDATE_PROBE_H_
#define VKT_ENGINE_INDEX_UPDATE_PROBE_H_

#include "engine/index/create_parm.h"
#include "vkt4base.h"

struct IndexWork;
struct VktUpdateProbe;

// Opens the probe on the sub-index (letters, subname) of idxname in outdir.
// Retcode 20 (the sub-index has no parts) means no probe; *probe stays null.
void vktUpdateProbeOpen(VktUpdateProbe** probe, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, const CreateParm& parm,
                        ApiStatus* st);
void vktUpdateProbeSuspend(VktUpdateProbe* probe);
void vktUpdateProbeResume(VktUpdateProbe* probe);
void vktUpdateProbeClose(VktUpdateProbe* probe, ApiStatus* st);

// 1 when a live document docno exists in the existing parts, 0 when not
// (also without a probe or a work record), -1 with the status set.
int vktDocnoInIndex(IndexWork* w, int docno, ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_UPDATE_PROBE_H_
