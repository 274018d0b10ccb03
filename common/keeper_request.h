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
// The four bytes after the NUL of "POST" (command[5..8]) hold the poster's
// ticket (u32, host order): a number that tells its request from a later
// one of the same name and action. Readers of the command stop at its NUL.
//
// The keeper holds the mutex except while it waits for the event, so a
// poster gets the mutex only while the keeper is idle. The record holds one
// request: a poster (or a writer of "STOP") that finds a POST the keeper has
// not yet handled (status 0) sets the event (the writer of that POST may
// have died before it did), lets the mutex go and looks again, for a
// bounded time. A poster writes the command last, so a request is pending
// only once it is whole; one whose poster died before it was whole is
// overwritten by the next, one whose poster died after it is served.
//
// A post returns once the keeper has taken its request: the record then
// holds status 1 or a later request. The keeper proves that it lives by the
// owner mark of its mutex (named::MarkOwner): a mutex without the mark is a
// dead keeper's, held open by some other process, and counts as no keeper.
#ifndef KQ5_COMMON_KEEPER_REQUEST_H_
#define KQ5_COMMON_KEEPER_REQUEST_H_

#include <csignal>
#include <cstddef>
#include <cstdint>

#include "common/msg/message_names.h"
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

// How long a poster waits for the keeper to take a request (its own, or an
// earlier one still in the record) before it gives up with 258.
inline constexpr uint32_t kRequestTakeBoundMs = 10000;
uint32_t requestTakeBoundMs();
// Tests shorten the bound; 0 restores kRequestTakeBoundMs.
void setRequestTakeBoundMs(uint32_t ms);

// A program whose signal handlers only record the signal lets the poster's
// waits end on it: once *flag is non-zero they end with
// named::kWaitInterrupted. Null: waits end only as below.
void setPosterInterrupt(const volatile std::sig_atomic_t* flag);

// What the poster's waits end with when the keeper no longer runs (its
// mutex lost the owner mark).
inline constexpr int kKeeperGone = named::kErrFileNotFound;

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
// The ticket of the record's POST (0 for a record no poster wrote).
uint32_t requestTicket(const KeeperRequest& r);
// Writes a POST of the name and action under a new ticket, which it
// returns; the command last, so that the request is pending only once it is
// whole. The name and the action must fit their fields.
uint32_t writePostRequest(KeeperRequest* r, const char* segment_name, const char* action);

// True when the keeper's mutex carries the running keeper's owner mark.
bool keeperAlive(SemHandle mutex);
// True when a keeper runs: its mutex exists and carries the mark.
bool keeperRunning();
// The keeper marks its mutex: 0, or named::kErrAlreadyExists when another
// keeper holds the mark.
int markKeeperMutex(SemHandle mutex);

// Takes the keeper's mutex, waiting in slices without a time limit: 0 held;
// kKeeperGone when no keeper runs (not held); named::kWaitInterrupted (see
// setPosterInterrupt); else the error of the wait.
int takeKeeperMutex(SemHandle mutex);

// Takes the keeper's mutex and waits, letting the mutex go between looks and
// setting `event` (when given) while a POST is pending, until the record
// holds no pending POST. Returns 0 holding the mutex, 258 when the keeper
// did not take the earlier request within requestTakeBoundMs(), or a
// result of takeKeeperMutex (the mutex then not held).
int claimRequestRecord(SemHandle mutex, SemHandle event, const RequestArea& area);

// Posts a request to the keeper and returns once the keeper has taken it:
// 0; 1 when no keeper runs (message 259); otherwise the failing step's code
// (message 264 names it; "DosRequestMutexSem" with 258 when the keeper did
// not take the request within requestTakeBoundMs()).
int postKeeperRequest(const char* segment_name, const char* action);

// Returns once the keeper has taken the last request posted (within
// requestTakeBoundMs()): 0; 1 when no keeper runs (message 259); else the
// error (message 264 "DosRequestMutexSem").
int awaitKeeperRequest();

#endif  // KQ5_COMMON_KEEPER_REQUEST_H_
