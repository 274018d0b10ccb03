// Keeper requests: the record through which every program talks to the
// keeper, the poster, and the thin wrappers over the named mutexes, events
// and the record's mapping that the poster and the keepers share.
//
// The keeper creates three named objects:
//   FPKQ5WVMUTEX      mutex; guards the record; its existence proves that a
//                     keeper runs
//   FPKQ5WVEVENT      auto-reset event, initially not set; set by a poster
//                     after it has written a request
//   FPQTSSHAREMEMORY  284-byte mapping holding the KeeperRequest
//
// KeeperRequest (host byte order, shared between processes):
//   offset  width     field         meaning
//   0       char[9]   command       "POST" or "STOP", NUL-terminated
//   9       char[257] segment_name  the segment's name, NUL-terminated
//   266     char[10]  action        "ATTACH" or "DETACH" (the keeper treats
//                                   every other word as "DETACH")
//   276     i16       status        0 written by the poster; the keeper
//                                   writes 1 once it has handled the request
//   278     i16       block_count   50-slot blocks of the keeper's slot
//                                   table; written by the keeper only
//   280     u32       slot_table    low 32 bits of the slot table's address
//                                   in the keeper; written by the keeper only
//
// The keeper holds the mutex except while it waits for the event, so a
// poster gets the mutex only while the keeper is idle. The record holds one
// request: a poster (or a writer of "STOP") that finds a POST the keeper has
// not yet handled (status 0) lets the mutex go, waits briefly and tries
// again, for a bounded time.
#ifndef KQ5_COMMON_KEEPER_REQUEST_H_
#define KQ5_COMMON_KEEPER_REQUEST_H_

#include <cstddef>
#include <cstdint>

#include "platform/named/named.h"

struct KeeperRequest {
  char command[9];
  char segment_name[257];
  char action[10];
  int16_t status;
  int16_t block_count;
  uint32_t slot_table;
};
static_assert(sizeof(KeeperRequest) == 284, "KeeperRequest is 284 bytes");
static_assert(offsetof(KeeperRequest, command) == 0, "command at 0");
static_assert(offsetof(KeeperRequest, segment_name) == 9, "segment_name at 9");
static_assert(offsetof(KeeperRequest, action) == 266, "action at 266");
static_assert(offsetof(KeeperRequest, status) == 276, "status at 276");
static_assert(offsetof(KeeperRequest, block_count) == 278, "block_count at 278");
static_assert(offsetof(KeeperRequest, slot_table) == 280, "slot_table at 280");

inline constexpr const char* kKeeperMutexName = "FPKQ5WVMUTEX";
inline constexpr const char* kKeeperEventName = "FPKQ5WVEVENT";
inline constexpr const char* kKeeperAreaName = "FPQTSSHAREMEMORY";
// The name of the keeper service, which ENABLE TEXT COLUMN starts when no
// keeper runs.
inline constexpr const char* kKeeperServiceName = "KQ5 Lumisift";
inline constexpr size_t kKeeperRequestSize = sizeof(KeeperRequest);

inline constexpr const char* kRequestPost = "POST";
inline constexpr const char* kRequestStop = "STOP";
inline constexpr const char* kActionAttach = "ATTACH";
inline constexpr const char* kActionDetach = "DETACH";
inline constexpr int16_t kRequestPending = 0;
inline constexpr int16_t kRequestHandled = 1;

// Messages of the poster: 259 no keeper runs, 264 a step failed (token 1
// the step's name, code 1 its result).
inline constexpr int kMsgNoKeeper = 259;
inline constexpr int kMsgKeeperStepFailed = 264;

// The pause after each post. KQ5QV_TEST_POST_SLEEP_MS (tests only) shortens
// it; nothing else reads that setting.
inline constexpr uint32_t kPostSleepMs = 1000;
uint32_t postSleepMs();
// How long a poster waits for the keeper to take an earlier request: ten
// post pauses, at least half a second.
uint32_t requestClaimBoundMs();

using SemHandle = named::Handle*;

// The error behind the last failed wrapper call of this thread, for the
// wrappers that report only 1 (the create and open wrappers, postEventSem,
// closeSem).
int lastSemError();

// The wrappers print nothing. The create and open wrappers set *slot to no
// handle before the call.
// 0 when a handle was obtained, also for an existing mutex (*existed then
// true), 1 otherwise.
int createMutexSem(SemHandle* slot, const char* name, bool* existed = nullptr);
int openMutexSem(SemHandle* slot, const char* name);  // 0 or 1
// 0 when acquired (an abandoned mutex counts as acquired), 258 when the
// time ran out (named::kInfinite: no limit), else the error.
int requestMutexSem(SemHandle h, uint32_t timeout_ms);
// 0, also when the caller does not own the mutex; else the error.
int releaseMutexSem(SemHandle h);
// 0 when a handle was obtained (also for an existing event, *existed then
// true), else the error.
int createEventSem(SemHandle* slot, const char* name, bool manual_reset, bool initially_set, bool* existed = nullptr);
int openEventSem(SemHandle* slot, const char* name);  // 0 or 1
int postEventSem(SemHandle h);                        // 0 or 1
// As requestMutexSem; named::kWaitInterrupted when a signal ended the wait.
int waitEventSem(SemHandle h, uint32_t timeout_ms);
int closeSem(SemHandle h);  // 0, also for no handle; 1 when closing failed

// The record mapped for writing, with the mapping handle it came from.
struct RequestArea {
  KeeperRequest* record;
  named::Handle* mapping;
};
int getRequestArea(RequestArea* view);   // 0 or the error
int freeRequestArea(RequestArea* view);  // unmaps, then closes; 0 or the error

// True while the record holds a POST the keeper has not handled.
bool requestPending(const KeeperRequest& r);

// Takes the keeper's mutex (each wait for it limited by mutex_timeout_ms)
// and waits, letting the mutex go between looks, until the record holds no
// pending POST. Returns 0 holding the mutex, 258 when the keeper did not
// take the earlier request within requestClaimBoundMs(), or the error of
// taking the mutex (the mutex then not held).
int claimRequestRecord(SemHandle mutex, const RequestArea& area, uint32_t mutex_timeout_ms);

// Posts a request to the keeper: 0 when posted; 1 when no keeper runs
// (message 259); otherwise the failing step's code (message 264 names it).
int postKeeperRequest(const char* segment_name, const char* action);

// Returns once the keeper has taken the last request posted (within
// requestClaimBoundMs()): 0; 1 when no keeper runs (message 259); else the
// error (message 264 "DosRequestMutexSem"). A creator that is about to let
// go of a segment it announced calls it, so that the keeper holds the
// segment before the creator's handle is gone.
int awaitKeeperRequest();

#endif  // KQ5_COMMON_KEEPER_REQUEST_H_
