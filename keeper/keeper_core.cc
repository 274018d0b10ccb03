// The keeper's slot table and request loop (see keeper_core.h).
#include "keeper/keeper_core.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "common/msg/message_names.h"
#include "common/qtsfpmsg.h"

namespace keeper {

namespace {

// The pause between the looks of AwaitKeeperEnd.
constexpr uint32_t kEndPollMs = 5;
// How long stopping as on a signal waits for the keeper mutex: a program
// that a signal ends does not wait for a holder that may never let go.
constexpr uint32_t kPassMutexMs = 250;

KeeperNote MakeNote(KeeperEvent event) {
  KeeperNote n;
  n.event = event;
  return n;
}

// The real opener: the segment's mapping opened for reading, its first
// kSegmentViewBytes (or the whole of a smaller segment) mapped for reading.
class NamedOpener : public SegmentOpener {
 public:
  int Open(const char* name, SegmentView* out, KeeperStep* failed_step) override {
    out->view = nullptr;
    out->mapping = nullptr;
    int rc = named::OpenMapping(name, false, &out->mapping);
    if (rc != named::kOk) {
      *failed_step = KeeperStep::kOpenSegment;
      return rc;
    }
    // A cache area may be smaller than the view (a data area of two one-digit
    // keys): mapping beyond its end would fail and leave it unheld.
    uint64_t size = named::MappingSize(out->mapping);
    size_t view_bytes = size != 0 && size < kSegmentViewBytes ? static_cast<size_t>(size) : kSegmentViewBytes;
    rc = named::MapView(out->mapping, false, 0, view_bytes, &out->view);
    if (rc != named::kOk) {
      named::CloseHandle(out->mapping);
      out->mapping = nullptr;
      *failed_step = KeeperStep::kMapSegment;
      return rc;
    }
    return 0;
  }
  int Close(const SegmentView& v) override {
    int rc = named::UnmapView(v.view);
    named::CloseHandle(v.mapping);
    return rc;
  }
  void Forget(const SegmentView& v) override { named::CloseHandle(v.mapping); }
};

// Copies a field of the request record that its writer may have filled to
// the last byte: the text up to its NUL or the field's end.
void CopyField(char* out, const char* field, size_t field_size) {
  size_t n = strnlen(field, field_size);
  std::memcpy(out, field, n);
  out[n] = '\0';
}

void NoteResource(KeeperReporter* reporter, KeeperStep step, const char* name) {
  KeeperNote n = MakeNote(KeeperEvent::kResource);
  n.step = step;
  n.name = name;
  reporter->Note(n);
}

bool FieldIs(const char* field, size_t field_size, const char* word) {
  size_t n = std::strlen(word);
  return n < field_size && std::strncmp(field, word, field_size) == 0;
}

}  // namespace

SegmentOpener* NamedSegmentOpener() {
  static NamedOpener opener;
  return &opener;
}

bool SplitSegmentName(const char* name, char* base, size_t base_size, int* kind) {
  size_t n = std::strlen(name);
  size_t base_len = n >= 2 ? n - 2 : 0;
  if (base_len >= base_size) return false;
  std::memcpy(base, name, base_len);
  base[base_len] = '\0';
  // The number the last two characters form, read as leading digits.
  int k = 0;
  for (const char* p = name + base_len; *p >= '0' && *p <= '9'; ++p) k = k * 10 + (*p - '0');
  *kind = k;
  return true;
}

SlotTable::SlotTable(SegmentOpener* opener, KeeperReporter* reporter, bool stop_on_unmap_failure)
    : opener_(opener), reporter_(reporter), stop_on_unmap_failure_(stop_on_unmap_failure) {}

SlotTable::~SlotTable() = default;

bool SlotTable::AddBlock() {
  if (block_limit_ > 0 && block_count() >= block_limit_) return false;
  std::unique_ptr<KeeperSlot[]> block(new (std::nothrow) KeeperSlot[kSlotsPerBlock]());
  if (!block) return false;
  try {
    blocks_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool SlotTable::Init() {
  if (!blocks_.empty()) return true;
  if (AddBlock()) return true;
  KeeperNote n = MakeNote(KeeperEvent::kAllocFailed);
  n.step = KeeperStep::kAllocSlots;
  reporter_->Note(n);
  return false;
}

uint32_t SlotTable::address_low32() const {
  return blocks_.empty() ? 0 : static_cast<uint32_t>(reinterpret_cast<uintptr_t>(blocks_[0].get()));
}

bool SlotTable::Handle(const char* segment_name, const char* action) {
  char base[sizeof KeeperSlot::base_name];
  int kind = 0;
  if (!SplitSegmentName(segment_name, base, sizeof base, &kind)) return true;
  if (kind == kKindTemporary) {
    KeeperNote n = MakeNote(KeeperEvent::kIgnoredTemp);
    n.name = segment_name;
    reporter_->Note(n);
    return true;
  }
  if (std::strcmp(action, kActionAttach) == 0) return Attach(segment_name, base, kind);
  return Detach(segment_name, base, kind);
}

bool SlotTable::Find(const char* base, int kind, int* found_slot, int* found_sub_slot) const {
  for (int i = 0; i < slot_count(); ++i) {
    const KeeperSlot& s = slot(i);
    if (!s.used || std::strcmp(s.base_name, base) != 0) continue;
    for (int j = 0; j < kSubSlots; ++j) {
      if (s.view[j] != nullptr && s.kind[j] == kind) {
        *found_slot = i;
        *found_sub_slot = j;
        return true;
      }
    }
  }
  return false;
}

bool SlotTable::Attach(const char* name, const char* base, int kind) {
  KeeperNote n = MakeNote(KeeperEvent::kAttaching);
  n.name = name;
  reporter_->Note(n);
  // A segment is held once, however often it is announced: one DETACH
  // releases it.
  int held_slot = 0;
  int held_sub = 0;
  if (Find(base, kind, &held_slot, &held_sub)) {
    KeeperNote held = MakeNote(KeeperEvent::kAlreadyHeld);
    held.name = base;
    held.kind = kind;
    held.slot = held_slot;
    held.sub_slot = held_sub;
    reporter_->Note(held);
    return true;
  }
  NoteResource(reporter_, KeeperStep::kOpenSegment, name);
  SegmentView v;
  KeeperStep step = KeeperStep::kOpenSegment;
  int rc = opener_->Open(name, &v, &step);
  if (rc != 0) {
    // One segment that is gone (its creator died before posting, or a
    // mistyped name) must not end the keeper and every cache it holds.
    n = MakeNote(KeeperEvent::kAttachFailed);
    n.step = step;
    n.error = rc;
    n.name = name;
    reporter_->Note(n);
    return true;
  }
  NoteResource(reporter_, KeeperStep::kMapSegment, name);
  n = MakeNote(KeeperEvent::kAttached);
  n.name = base;
  n.kind = kind;
  int free_slot = -1;
  bool full_seen = false;
  for (int i = 0; i < slot_count(); ++i) {
    KeeperSlot& s = at(i);
    if (!s.used) {
      if (free_slot < 0) free_slot = i;
      if (full_seen) break;
      continue;
    }
    if (full_seen || std::strcmp(s.base_name, base) != 0) continue;
    // The first slot of this index takes it when it has room.
    for (int j = 0; j < kSubSlots; ++j) {
      if (s.view[j] == nullptr) {
        s.view[j] = v.view;
        s.mapping[j] = v.mapping;
        s.kind[j] = kind;
        n.slot = i;
        n.sub_slot = j;
        n.how = 1;
        reporter_->Note(n);
        return true;
      }
    }
    KeeperNote full = MakeNote(KeeperEvent::kSlotFull);
    full.name = base;
    full.slot = i;
    reporter_->Note(full);
    full_seen = true;
    if (free_slot >= 0) break;
  }
  n.how = 2;
  if (free_slot < 0) {
    if (!AddBlock()) {
      opener_->Close(v);
      KeeperNote fail = MakeNote(KeeperEvent::kAllocFailed);
      fail.step = KeeperStep::kGrowSlots;
      fail.block_count = block_count();
      reporter_->Note(fail);
      return false;
    }
    free_slot = (block_count() - 1) * kSlotsPerBlock;
    n.how = 3;
    KeeperNote grown = MakeNote(KeeperEvent::kTableGrown);
    grown.block_count = block_count();
    reporter_->Note(grown);
  }
  KeeperSlot& s = at(free_slot);
  std::memset(&s, 0, sizeof s);
  std::strncpy(s.base_name, base, sizeof s.base_name - 1);
  s.view[0] = v.view;
  s.mapping[0] = v.mapping;
  s.kind[0] = kind;
  s.used = 1;
  n.slot = free_slot;
  n.sub_slot = 0;
  reporter_->Note(n);
  return true;
}

bool SlotTable::Detach(const char* name, const char* base, int kind) {
  KeeperNote n = MakeNote(KeeperEvent::kDetaching);
  n.name = name;
  reporter_->Note(n);
  int first = -1;
  for (int i = 0; i < slot_count(); ++i) {
    KeeperSlot& s = at(i);
    if (!s.used || std::strcmp(s.base_name, base) != 0) continue;
    if (first < 0) first = i;
    // Every slot of the name is looked into: an index whose segments
    // filled one slot has the others in the next.
    for (int j = 0; j < kSubSlots; ++j) {
      if (s.view[j] == nullptr || s.kind[j] != kind) continue;
      int rc = opener_->Close(SegmentView{s.view[j], s.mapping[j]});
      s.view[j] = nullptr;
      s.mapping[j] = nullptr;
      s.kind[j] = 0;
      s.used = 0;
      for (int k = 0; k < kSubSlots; ++k) {
        if (s.view[k] != nullptr) s.used = 1;
      }
      if (rc != 0) {
        KeeperNote warn = MakeNote(KeeperEvent::kUnmapFailed);
        warn.name = base;
        warn.error = rc;
        reporter_->Note(warn);
        if (stop_on_unmap_failure_) return false;
        return true;
      }
      KeeperNote done = MakeNote(KeeperEvent::kDetached);
      done.name = base;
      done.kind = kind;
      done.slot = i;
      done.sub_slot = j;
      reporter_->Note(done);
      return true;
    }
  }
  if (first >= 0) {
    KeeperNote missing = MakeNote(KeeperEvent::kDetachNotFound);
    missing.name = base;
    missing.kind = kind;
    missing.slot = first;
    reporter_->Note(missing);
  }
  return true;
}

void SlotTable::Free() {
  for (int i = 0; i < slot_count(); ++i) {
    KeeperSlot& s = at(i);
    for (int j = 0; j < kSubSlots; ++j) {
      if (s.view[j] != nullptr) opener_->Forget(SegmentView{s.view[j], s.mapping[j]});
    }
  }
  blocks_.clear();
}

void SlotTable::ReleaseAll() {
  for (int i = 0; i < slot_count(); ++i) {
    KeeperSlot& s = at(i);
    for (int j = 0; j < kSubSlots; ++j) {
      if (s.view[j] != nullptr) opener_->Close(SegmentView{s.view[j], s.mapping[j]});
    }
    std::memset(&s, 0, sizeof s);
  }
}

namespace {

// The keeper's own objects while it runs.
class Keeper {
 public:
  Keeper(const KeeperOptions& options, KeeperReporter* reporter, SegmentOpener* opener)
      : options_(options), reporter_(reporter), table_(opener, reporter, options.console) {}

  KeeperEnd Run(const volatile std::sig_atomic_t* stop_signal);

 private:
  KeeperEnd Start();
  // Takes the keeper mutex in slices, so that a recorded signal is seen
  // while a poster holds it: 0, kWaitInterrupted on a signal, or the error.
  int TakeMutex();
  bool Signalled() const { return stop_signal_ != nullptr && *stop_signal_ != 0; }
  // Maps the record for this pass (the console keeper maps it anew).
  bool MapPass();
  bool UnmapPass();
  KeeperEnd Fail(KeeperStep step, int error, const char* name);
  KeeperEnd Stop();
  void ReleaseObjects();
  void HandleRecord();
  bool handled_ok_ = true;

  KeeperOptions options_;
  KeeperReporter* reporter_;
  SlotTable table_;
  const volatile std::sig_atomic_t* stop_signal_ = nullptr;
  SemHandle mutex_ = nullptr;
  bool mutex_held_ = false;
  SemHandle event_ = nullptr;
  named::Handle* area_ = nullptr;  // the keeper's own handle of the record's mapping
  RequestArea view_{nullptr, nullptr};
  void* service_view_ = nullptr;  // the service's one view of the record
};

KeeperEnd Keeper::Fail(KeeperStep step, int error, const char* name) {
  KeeperNote n = MakeNote(KeeperEvent::kFailure);
  n.step = step;
  n.error = error;
  n.name = name;
  n.handle_value = reinterpret_cast<uintptr_t>(mutex_);
  reporter_->Note(n);
  ReleaseObjects();
  return KeeperEnd::kAsOnSignal;
}

// Lets go of the keeper's objects; held segments stay until the process ends.
void Keeper::ReleaseObjects() {
  table_.Free();
  if (view_.record != nullptr || view_.mapping != nullptr) freeRequestArea(&view_);
  if (service_view_ != nullptr) named::UnmapView(service_view_);
  service_view_ = nullptr;
  named::CloseHandle(area_);
  area_ = nullptr;
  closeSem(event_);
  event_ = nullptr;
  if (mutex_held_) releaseMutexSem(mutex_);
  mutex_held_ = false;
  closeSem(mutex_);
  mutex_ = nullptr;
}

int Keeper::TakeMutex() {
  for (;;) {
    if (Signalled()) return named::kWaitInterrupted;
    int rc = requestMutexSem(mutex_, options_.wait_slice_ms);
    if (rc != named::kErrWaitTimeout) return rc;
  }
}

KeeperEnd Keeper::Start() {
  // A directory that every object would be refused in: said at once, with
  // the reason.
  std::string why;
  int rc = named::CheckObjectDirectory(&why);
  if (rc != named::kOk) {
    std::string dir = named::ObjectDirectory();
    KeeperNote n = MakeNote(KeeperEvent::kDirectoryRefused);
    n.error = rc;
    n.name = dir.c_str();
    n.reason = why.c_str();
    reporter_->Note(n);
    return KeeperEnd::kRefused;
  }
  // What killed creators left under temporary names goes first.
  named::RemoveLeftovers();
  // Another keeper runs while its mutex carries its mark. A mutex without
  // the mark is a dead keeper's, kept by processes that still hold its
  // handles: this keeper takes its objects over.
  SemHandle probe = nullptr;
  if (openMutexSem(&probe, kKeeperMutexName) == 0) {
    bool alive = keeperAlive(probe);
    closeSem(probe);
    if (alive) {
      reporter_->Note(MakeNote(KeeperEvent::kAlreadyRunning));
      return KeeperEnd::kAlreadyRunning;
    }
  }
  NoteResource(reporter_, KeeperStep::kCreateMutex, kKeeperMutexName);
  if (createMutexSem(&mutex_, kKeeperMutexName) != 0) {
    return Fail(KeeperStep::kCreateMutex, lastSemError(), kKeeperMutexName);
  }
  // Two keepers starting at once: the mark goes to one of them.
  rc = markKeeperMutex(mutex_);
  if (rc == named::kErrAlreadyExists) {
    closeSem(mutex_);
    mutex_ = nullptr;
    reporter_->Note(MakeNote(KeeperEvent::kAlreadyRunning));
    return KeeperEnd::kAlreadyRunning;
  }
  if (rc != 0) return Fail(KeeperStep::kCreateMutex, rc, kKeeperMutexName);
  NoteResource(reporter_, KeeperStep::kTakeMutex, kKeeperMutexName);
  rc = TakeMutex();
  if (rc == named::kWaitInterrupted) {
    ReleaseObjects();
    return KeeperEnd::kAsOnSignal;
  }
  if (rc != 0) return Fail(KeeperStep::kTakeMutex, rc, kKeeperMutexName);
  mutex_held_ = true;
  NoteResource(reporter_, KeeperStep::kCreateEvent, kKeeperEventName);
  rc = createEventSem(&event_, kKeeperEventName, false, false);
  if (rc != 0) {
    if (!options_.console) return Fail(KeeperStep::kCreateEvent, rc, kKeeperEventName);
    KeeperNote n = MakeNote(KeeperEvent::kEventFailed);
    n.error = rc;
    reporter_->Note(n);
    ReleaseObjects();
    return KeeperEnd::kEventFailed;
  }
  NoteResource(reporter_, KeeperStep::kCreateRequestArea, kKeeperAreaName);
  rc = named::CreateMapping(kKeeperAreaName, kKeeperRequestSize, &area_);
  bool taken_over = rc == named::kErrAlreadyExists;
  if (rc != named::kOk && !taken_over) return Fail(KeeperStep::kCreateRequestArea, rc, kKeeperAreaName);
  void* p = nullptr;
  NoteResource(reporter_, KeeperStep::kMapRequestArea, kKeeperAreaName);
  rc = named::MapView(area_, true, 0, kKeeperRequestSize, &p);
  if (rc != named::kOk) return Fail(KeeperStep::kMapRequestArea, rc, kKeeperAreaName);
  KeeperRequest* r = static_cast<KeeperRequest*>(p);
  // A dead keeper's record may hold a POST that its poster still waits
  // for: this keeper serves it. Anything else (a STOP for the dead one) is
  // cleared.
  if (!taken_over || !requestPending(*r)) std::memset(p, 0, kKeeperRequestSize);
  if (!table_.Init()) {
    named::UnmapView(p);
    ReleaseObjects();
    return KeeperEnd::kAsOnSignal;
  }
  r->block_count = static_cast<int16_t>(table_.block_count());
  r->slot_table = table_.address_low32();
  if (options_.console) {
    named::UnmapView(p);
  } else {
    service_view_ = p;
  }
  reporter_->Note(MakeNote(KeeperEvent::kStarted));
  return KeeperEnd::kStopped;
}

bool Keeper::MapPass() {
  if (!options_.console) return true;
  int rc = getRequestArea(&view_);
  if (rc != 0) {
    Fail(KeeperStep::kMapRequest, rc, kKeeperAreaName);
    return false;
  }
  return true;
}

bool Keeper::UnmapPass() {
  if (!options_.console) return true;
  int rc = freeRequestArea(&view_);
  if (rc != 0) {
    Fail(KeeperStep::kUnmapRequest, rc, kKeeperAreaName);
    return false;
  }
  return true;
}

// Handles the POST in the record, if one waits, and marks it handled.
void Keeper::HandleRecord() {
  KeeperRequest* r = options_.console ? view_.record : static_cast<KeeperRequest*>(service_view_);
  handled_ok_ = true;
  if (!requestPending(*r)) return;
  char name[sizeof r->segment_name + 1];
  char action[sizeof r->action + 1];
  CopyField(name, r->segment_name, sizeof r->segment_name);
  CopyField(action, r->action, sizeof r->action);
  handled_ok_ = table_.Handle(name, action);
  r->status = kRequestHandled;
  r->block_count = static_cast<int16_t>(table_.block_count());
  r->slot_table = table_.address_low32();
}

KeeperEnd Keeper::Stop() {
  reporter_->Note(MakeNote(KeeperEvent::kStopReceived));
  bool ok = closeSem(event_) == 0;
  event_ = nullptr;
  table_.Free();
  if (options_.console) {
    ok = freeRequestArea(&view_) == 0 && ok;
  } else {
    ok = named::UnmapView(service_view_) == named::kOk && ok;
    service_view_ = nullptr;
  }
  ok = named::CloseHandle(area_) == named::kOk && ok;
  area_ = nullptr;
  ok = releaseMutexSem(mutex_) == 0 && ok;
  mutex_held_ = false;
  ok = closeSem(mutex_) == 0 && ok;
  mutex_ = nullptr;
  named::RemoveLeftovers();
  if (!ok) {
    KeeperNote n = MakeNote(KeeperEvent::kFailure);
    n.step = KeeperStep::kCloseMutex;
    n.error = lastSemError();
    n.name = kKeeperMutexName;
    reporter_->Note(n);
    return KeeperEnd::kAsOnSignal;
  }
  return KeeperEnd::kStopped;
}

KeeperEnd Keeper::Run(const volatile std::sig_atomic_t* stop_signal) {
  stop_signal_ = stop_signal;
  KeeperEnd end = Start();
  if (end != KeeperEnd::kStopped) return end;
  for (;;) {
    if (!MapPass()) return KeeperEnd::kAsOnSignal;
    const KeeperRequest& r = options_.console ? *view_.record : *static_cast<KeeperRequest*>(service_view_);
    if (options_.console && FieldIs(r.command, sizeof r.command, kRequestStop)) return Stop();
    HandleRecord();
    if (!handled_ok_) {
      ReleaseObjects();
      return KeeperEnd::kAsOnSignal;
    }
    if (!options_.console && FieldIs(r.command, sizeof r.command, kRequestStop)) return Stop();
    int rc = releaseMutexSem(mutex_);
    if (rc != 0) return Fail(KeeperStep::kReleaseMutex, rc, kKeeperMutexName);
    mutex_held_ = false;
    if (!UnmapPass()) return KeeperEnd::kAsOnSignal;
    for (;;) {
      if (Signalled()) {
        ReleaseObjects();
        return KeeperEnd::kAsOnSignal;
      }
      rc = waitEventSem(event_, options_.wait_slice_ms);
      if (rc == 0) break;
      if (rc == named::kErrWaitTimeout || rc == named::kWaitInterrupted) continue;
      return Fail(KeeperStep::kWaitEvent, rc, kKeeperEventName);
    }
    NoteResource(reporter_, KeeperStep::kRequestMutex, kKeeperMutexName);
    rc = TakeMutex();
    if (rc == named::kWaitInterrupted) {
      ReleaseObjects();
      return KeeperEnd::kAsOnSignal;
    }
    if (rc != 0) return Fail(KeeperStep::kRequestMutex, rc, kKeeperMutexName);
    mutex_held_ = true;
  }
}

}  // namespace

void SetSignalHandler(int sig, void (*fn)(int)) {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fn;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a wait ends when a signal comes
  ::sigaction(sig, &sa, nullptr);
}

void FatalText::Load() {
  if (std::getenv("KQ5QVPATH") == nullptr) return;
  char path[kMsgPathSize];
  if (getMsgFilePath(path, sizeof path, kMsgFileName) != 0) return;
  std::string text;
  if (getMsgText(kMsgStopOnSignal, false, {}, path, &text) != kMsgFound) return;
  length_ = text.size() < sizeof text_ ? text.size() : sizeof text_ - 1;
  std::memcpy(text_, text.data(), length_);
}

void FatalText::Write(int fd, const char* prefix) const {
  ssize_t w = 0;
  if (prefix != nullptr) {
    w = ::write(fd, prefix, std::strlen(prefix));
    w = ::write(fd, "\n", 1);
  }
  w = ::write(fd, text_, length_);
  w = ::write(fd, "\n", 1);
  (void)w;
}

void PassKeeperObjects() {
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) == 0) {
    if (requestMutexSem(mutex, kPassMutexMs) == 0) releaseMutexSem(mutex);
    closeSem(mutex);
  }
  SemHandle event = nullptr;
  if (openEventSem(&event, kKeeperEventName) == 0) closeSem(event);
}

StopWrite WriteStopRequest(int* error) {
  *error = 0;
  SemHandle event = nullptr;
  if (openEventSem(&event, kKeeperEventName) != 0) return StopWrite::kNoKeeper;
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0 || !keeperAlive(mutex)) {
    closeSem(mutex);
    closeSem(event);
    return StopWrite::kNoKeeper;
  }
  RequestArea area;
  int rc = getRequestArea(&area);
  if (rc == 0) {
    rc = claimRequestRecord(mutex, event, area);
    if (rc == 0) {
      std::memset(area.record->command, 0, sizeof area.record->command);
      std::memcpy(area.record->command, kRequestStop, std::strlen(kRequestStop));
      rc = freeRequestArea(&area);
      if (rc == 0 && postEventSem(event) != 0) rc = lastSemError();
      releaseMutexSem(mutex);
    } else {
      freeRequestArea(&area);
    }
  }
  closeSem(mutex);
  closeSem(event);
  if (rc == kKeeperGone) return StopWrite::kNoKeeper;
  *error = rc;
  return rc == 0 ? StopWrite::kWritten : StopWrite::kFailed;
}

bool AwaitKeeperEnd(uint32_t limit_ms) {
  for (uint32_t waited = 0;; waited += kEndPollMs) {
    if (!keeperRunning()) return true;
    if (waited >= limit_ms) return false;
    struct timespec ts = {0, static_cast<long>(kEndPollMs) * 1000000L};
    ::nanosleep(&ts, nullptr);
  }
}

KeeperEnd RunKeeper(const KeeperOptions& options, KeeperReporter* reporter, SegmentOpener* opener,
                    const volatile std::sig_atomic_t* stop_signal) {
  Keeper k(options, reporter, opener);
  return k.Run(stop_signal);
}

}  // namespace keeper
