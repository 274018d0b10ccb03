// Filling the thesaurus status record (CnetStatus) and checking its option
// record (CnetOptions).
//
// The first failure recorded wins: every setter leaves a record that already
// holds a retcode untouched. Engine errors enter only through
// vktCnetSetEngine, which adds CNET_RC_ENGINE_BASE to retcode and errcode.
// Names are stored with the engine's one name-shortening rule.
#ifndef VKT_ENGINE_THESAURUS_CNET_STATUS_H_
#define VKT_ENGINE_THESAURUS_CNET_STATUS_H_

#include <cstdint>
#include <new>
#include <utility>

#include "vkt4base.h"

// Clears all 1056 bytes (a null record is ignored).
void vktCnetClear(CnetStatus* st);

inline bool vktCnetFailed(const CnetStatus* st) { return st != nullptr && st->retcode != 0; }

// Sets retcode and errcode unless the record already holds a failure.
void vktCnetSet(CnetStatus* st, uint32_t retcode, uint32_t errcode);

// The same with the file names concerned (either may be null).
void vktCnetSetFile(CnetStatus* st, uint32_t retcode, uint32_t errcode, const char* name1,
                    const char* name2 = nullptr);

// Copies an engine failure in: retcode and errcode + 10000, both names.
// Nothing happens when st already holds a failure or engine holds none.
void vktCnetSetEngine(CnetStatus* st, const ApiStatus* engine);

// The checks of an optional CnetOptions argument: flags above 7 or a
// reserved byte not zero give retcode 504 with errcode. True when valid.
bool vktCnetCheckOptions(const CnetOptions* opts, uint32_t errcode, CnetStatus* st);

// The switches; a null record means progress and warnings on, no replace.
inline bool vktCnetReplace(const CnetOptions* o) { return o != nullptr && (o->flags & CNET_OPT_REPLACE); }
inline bool vktCnetProgress(const CnetOptions* o) { return o == nullptr || (o->flags & CNET_OPT_PROGRESS); }
inline bool vktCnetWarnings(const CnetOptions* o) { return o == nullptr || (o->flags & CNET_OPT_WARNINGS); }

// Errcode (retcode 501) of an exception other than a failed allocation that
// reached an export's guard.
inline constexpr uint32_t kVktCnetErrEscaped = 890;

// The guard of every export and of each step that must be cleaned up
// after: body runs, and an exception that leaves it becomes the status (a
// failed allocation 520 with memory_errcode, the export's allocation code;
// anything else 501/890), as the first failure only; none passes on.
template <class Body>
void vktCnetGuard(CnetStatus* st, uint32_t memory_errcode, Body&& body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    vktCnetSet(st, CNET_RC_MEMORY, memory_errcode);
  } catch (...) {
    vktCnetSet(st, CNET_RC_UNEXPECTED, kVktCnetErrEscaped);
  }
}

#endif  // VKT_ENGINE_THESAURUS_CNET_STATUS_H_
