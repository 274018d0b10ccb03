// The update probe of an addition: whether a document announced as new
// reuses a number that is still live in the existing index.
//
// The probe keeps the existing parts of its sub-index open for reading and
// walks each part's document list (the marker key "&") once, forward, with a
// posting cursor, passing the numbers of the part's deleted-document list
// with a moving pointer. Numbers arrive in ascending order (the document
// exports refuse a smaller one), so no list is read twice; a number above a
// part's last listed document is answered from the part's header without
// reading. An addition to an index without parts of the sub-index opens no
// probe, and every test answers "not live".
//
// Lifecycle: open (end of the session's Init) -> (suspend -> resume)* ->
// close (Term). While suspended (during a level merge of the session) the
// probe holds no open file and no reader; a failed resume frees the probe
// and the caller clears its pointer.
//
// Errcodes: 11/2225 no memory for the probe; the readers' codes otherwise.
#ifndef VKT_ENGINE_INDEX_UPDATE_PROBE_H_
#define VKT_ENGINE_INDEX_UPDATE_PROBE_H_

#include "engine/index/create_parm.h"
#include "vkt4base.h"

struct IndexWork;
struct VktUpdateProbe;

inline constexpr int kVktErrProbeMemory = 2225;

// Opens the probe on the sub-index (letters, subname) of idxname in outdir.
// Retcode 20 (the sub-index has no parts) means no probe; *probe stays null
// on every failure.
void vktUpdateProbeOpen(VktUpdateProbe** probe, const char* idxname, const char* outdir,
                        const char* letters, const char* subname, const CreateParm& parm,
                        ApiStatus* st);

// Releases the cursors and closes the parts; the probe record stays. A null
// probe is ignored.
void vktUpdateProbeSuspend(VktUpdateProbe* probe, ApiStatus* st);

// Reopens the parts and restarts the cursors at the first document. 0, or
// -1 with st set: the probe is then freed and must not be used again. A
// null probe is ignored (0).
int vktUpdateProbeResume(VktUpdateProbe* probe, ApiStatus* st);

// Releases the cursors, closes the parts when open and frees the probe. A
// null probe is ignored.
void vktUpdateProbeClose(VktUpdateProbe* probe, ApiStatus* st);

// 1 when a live document docno exists in the existing main or supplementary
// part, 0 when not (also without a probe or a work record), -1 with st set
// when reading failed (the probe is then closed and the work record's
// pointer cleared).
int vktDocnoInIndex(IndexWork* w, int docno, ApiStatus* st);

#endif  // VKT_ENGINE_INDEX_UPDATE_PROBE_H_
