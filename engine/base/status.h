// Filling the ApiStatus record: the one status setter, the one errno
// crossing and the one name-shortening rule of the engine.
//
// The first failure recorded wins: the setters leave a record that already
// holds a non-zero retcode untouched. Clean-up after a failure runs with a
// scratch record of its own (VktScratchStatus) so that it cannot overwrite
// what is reported.
#ifndef VKT_ENGINE_BASE_STATUS_H_
#define VKT_ENGINE_BASE_STATUS_H_

#include "vkt4base.h"

// 21/2335: another maintenance run holds the index's lock (set by the
// maintenance lock of engine/storage/index_guard; VKTgetMessage has its text).
inline constexpr int kVktErrIndexInUse = 2335;

// Clears all 1064 bytes of the record (a null record is ignored).
void vktStatusClear(ApiStatus* st);

// True when the record holds a failure (retcode not 0).
inline bool vktStatusFailed(const ApiStatus* st) { return st != nullptr && st->retcode != 0; }

// Stores name into a 512-byte name field: a name of 511 characters or fewer
// whole; a longer one (length L) as "..." and a tail that starts at the first
// separator at an index from L-507 to L-2, else its last 507 characters.
void vktShortenName(char* field, const char* name);

// Sets retcode and errcode unless the record already holds a failure.
void vktSetStatus(ApiStatus* st, int retcode, int errcode);

// The same with the names involved and the run-time error number.
void vktSetFileStatus(ApiStatus* st, int retcode, int errcode, const char* name1,
                      const char* name2, int system_errno);

// The same taking the current errno as system_errno. An errno of ENOMEM
// (the call failed for want of memory, not of the file) gives retcode 11.
void vktSetErrnoStatus(ApiStatus* st, int retcode, int errcode, const char* name1,
                       const char* name2 = nullptr);

// Sets a detail number beside retcode and errcode (retcodes 151-153).
void vktSetDetailStatus(ApiStatus* st, int retcode, int errcode, const char* name1, int detail);

// A zeroed record for clean-up work whose failures must not be reported.
struct VktScratchStatus {
  VktScratchStatus() { vktStatusClear(&st); }
  ApiStatus st;
  ApiStatus* get() { return &st; }
};

// A record that only receives the failures of clean-up work, which nobody
// reads: of it the setters read only retcode (the first failure wins) and
// nothing reads the rest, so that only retcode is cleared (not the 1064
// bytes of a VktScratchStatus, whose failure may be copied out). For the
// steps whose course does not depend on the record beyond whether it holds
// a failure (the closing of a posting cursor).
struct VktStatusSink {
  VktStatusSink() { st.retcode = 0; }
  ApiStatus st;
  ApiStatus* get() { return &st; }
};

#endif  // VKT_ENGINE_BASE_STATUS_H_
