// kq5drv named-* and keeper-*: the named objects of the object directory
// and the keeper's request record, for developers and the shell tests.
// Each command prints the Win32-style result code first.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/keeper_request.h"
#include "dev/kq5drv/command.h"
#include "platform/named/named.h"

namespace {

bool ParseKind(const std::string& s, named::Kind* kind) {
  for (named::Kind k : {named::Kind::kMapping, named::Kind::kMutex, named::Kind::kEvent}) {
    if (s == named::KindName(k)) {
      *kind = k;
      return true;
    }
  }
  return false;
}

void SleepSeconds(double seconds) {
  if (seconds <= 0) return;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
  while (::nanosleep(&ts, &ts) != 0) {
  }
}

bool ParseSeconds(const std::string& s, double* out) {
  char* end = nullptr;
  *out = std::strtod(s.c_str(), &end);
  return end != s.c_str() && *end == '\0' && *out >= 0;
}

int Print(int rc) {
  std::printf("%d\n", rc);
  std::fflush(stdout);
  return rc == 0 ? 0 : 1;
}

// named-create KIND NAME [SIZE] [SECONDS]: creates (or opens) the object and
// holds it for SECONDS.
int CmdCreate(const kq5drv::Args& args) {
  named::Kind kind;
  long size = 4096;
  double seconds = 0;
  if (args.size() < 2 || args.size() > 4 || !ParseKind(args[0], &kind) ||
      (args.size() > 2 && (!kq5drv::ParseInt(args[2], &size) || size < 0)) ||
      (args.size() > 3 && !ParseSeconds(args[3], &seconds))) {
    return kq5drv::Usage("named-create");
  }
  named::Handle* h = nullptr;
  int rc = kind == named::Kind::kMapping ? named::CreateMapping(args[1].c_str(), static_cast<uint64_t>(size), &h)
           : kind == named::Kind::kMutex ? named::CreateMutex(args[1].c_str(), &h)
                                         : named::CreateEvent(args[1].c_str(), false, false, &h);
  Print(rc);
  SleepSeconds(seconds);
  named::CloseHandle(h);
  return rc == 0 ? 0 : 1;
}

// named-open KIND NAME: opens the object; a mapping's size follows the code.
int CmdOpen(const kq5drv::Args& args) {
  named::Kind kind;
  if (args.size() != 2 || !ParseKind(args[0], &kind)) return kq5drv::Usage("named-open");
  named::Handle* h = nullptr;
  int rc = kind == named::Kind::kMapping ? named::OpenMapping(args[1].c_str(), false, &h)
           : kind == named::Kind::kMutex ? named::OpenMutex(args[1].c_str(), &h)
                                         : named::OpenEvent(args[1].c_str(), &h);
  if (rc == 0 && kind == named::Kind::kMapping) {
    std::printf("%d %llu\n", rc, static_cast<unsigned long long>(named::MappingSize(h)));
  } else {
    std::printf("%d\n", rc);
  }
  named::CloseHandle(h);
  return rc == 0 ? 0 : 1;
}

// named-list: every object of the directory, live or left unheld.
int CmdList(const kq5drv::Args& args) {
  if (!args.empty()) return kq5drv::Usage("named-list");
  std::vector<named::ObjectInfo> objects;
  int rc = named::ListObjects(&objects);
  if (rc != 0) return Print(rc);
  std::printf("directory %s\n", named::ObjectDirectory().c_str());
  for (const named::ObjectInfo& o : objects) {
    std::printf("%s %s %llu %s\n", o.name.c_str(), named::KindName(o.kind), static_cast<unsigned long long>(o.size),
                o.live ? "live" : "unheld");
  }
  return 0;
}

// named-lock NAME TIMEOUT_MS [SECONDS]: opens the mutex, waits for it and
// holds it for SECONDS; prints the code and "abandoned" when its owner died.
int CmdLock(const kq5drv::Args& args) {
  long timeout = 0;
  double seconds = 0;
  if (args.size() < 2 || args.size() > 3 || !kq5drv::ParseInt(args[1], &timeout) ||
      (args.size() > 2 && !ParseSeconds(args[2], &seconds))) {
    return kq5drv::Usage("named-lock");
  }
  named::Handle* h = nullptr;
  int rc = named::OpenMutex(args[0].c_str(), &h);
  if (rc != 0) return Print(rc);
  bool abandoned = false;
  rc = named::WaitMutex(h, timeout < 0 ? named::kInfinite : static_cast<uint32_t>(timeout), &abandoned);
  std::printf("%d%s\n", rc, abandoned ? " abandoned" : "");
  std::fflush(stdout);
  if (rc == 0) {
    SleepSeconds(seconds);
    named::ReleaseMutex(h);
  }
  named::CloseHandle(h);
  return rc == 0 ? 0 : 1;
}

// named-wait NAME TIMEOUT_MS: waits for the event.
int CmdWait(const kq5drv::Args& args) {
  long timeout = 0;
  if (args.size() != 2 || !kq5drv::ParseInt(args[1], &timeout)) return kq5drv::Usage("named-wait");
  named::Handle* h = nullptr;
  int rc = named::OpenEvent(args[0].c_str(), &h);
  if (rc == 0) rc = named::WaitEvent(h, timeout < 0 ? named::kInfinite : static_cast<uint32_t>(timeout));
  named::CloseHandle(h);
  return Print(rc);
}

// named-set NAME: sets the event.
int CmdSet(const kq5drv::Args& args) {
  if (args.size() != 1) return kq5drv::Usage("named-set");
  named::Handle* h = nullptr;
  int rc = named::OpenEvent(args[0].c_str(), &h);
  if (rc == 0) rc = named::SetEvent(h);
  named::CloseHandle(h);
  return Print(rc);
}

// keeper-request: prints the keeper's request record.
int CmdRequest(const kq5drv::Args& args) {
  if (!args.empty()) return kq5drv::Usage("keeper-request");
  RequestArea area;
  int rc = getRequestArea(&area);
  if (rc != 0) return Print(rc);
  const KeeperRequest& r = *area.record;
  std::printf("command \"%.*s\"\n", static_cast<int>(strnlen(r.command, sizeof r.command)), r.command);
  std::printf("segment_name \"%.*s\"\n", static_cast<int>(strnlen(r.segment_name, sizeof r.segment_name)),
              r.segment_name);
  std::printf("action \"%.*s\"\n", static_cast<int>(strnlen(r.action, sizeof r.action)), r.action);
  std::printf("status %d\nblock_count %d\nslot_table 0x%08x\n", r.status, r.block_count, r.slot_table);
  freeRequestArea(&area);
  return 0;
}

// keeper-post-many PREFIX COUNT [SIZE]: creates COUNT mappings named
// PREFIX<i>83 and posts ATTACH for each (a post returns once the keeper has
// taken it); then closes them and ends.
int CmdPostMany(const kq5drv::Args& args) {
  long count = 0;
  long size = 4096;
  if (args.size() < 2 || args.size() > 3 || !kq5drv::ParseInt(args[1], &count) || count < 0 ||
      (args.size() > 2 && (!kq5drv::ParseInt(args[2], &size) || size <= 0))) {
    return kq5drv::Usage("keeper-post-many");
  }
  std::vector<named::Handle*> handles;
  int failed = 0;
  for (long i = 0; i < count; ++i) {
    std::string name = args[0] + std::to_string(i) + "83";
    named::Handle* h = nullptr;
    int rc = named::CreateMapping(name.c_str(), static_cast<uint64_t>(size), &h);
    if (rc == 0) rc = postKeeperRequest(name.c_str(), kActionAttach);
    if (rc != 0) {
      std::printf("%s %d\n", name.c_str(), rc);
      ++failed;
    }
    handles.push_back(h);
  }
  awaitKeeperRequest();
  for (named::Handle* h : handles) named::CloseHandle(h);
  return Print(failed);
}

// keeper-post-mixed PREFIX COUNT: for each i below COUNT creates the
// mappings PREFIX<i>.SHM73, .SHM83 and .SHM97, posts ATTACH for each (for
// .SHM97 twice), then DETACH of .SHM83 for odd i and of .SHM97 for i % 4 of
// 1; then closes them and ends. What the keeper holds afterwards: every
// .SHM73, the .SHM83 of even i, the .SHM97 of i % 4 other than 1. Prints
// the number of posts that failed.
int CmdPostMixed(const kq5drv::Args& args) {
  long count = 0;
  if (args.size() != 2 || !kq5drv::ParseInt(args[1], &count) || count < 0) return kq5drv::Usage("keeper-post-mixed");
  std::vector<named::Handle*> handles;
  int failed = 0;
  auto post = [&failed](const std::string& name, const char* action) {
    int rc = postKeeperRequest(name.c_str(), action);
    if (rc != 0) {
      std::printf("%s %s %d\n", name.c_str(), action, rc);
      ++failed;
    }
  };
  for (long i = 0; i < count; ++i) {
    std::string base = args[0] + std::to_string(i) + ".SHM";
    for (const char* kind : {"73", "83", "97"}) {
      named::Handle* h = nullptr;
      int rc = named::CreateMapping((base + kind).c_str(), 4096, &h);
      if (rc != 0) {
        std::printf("%s%s create %d\n", base.c_str(), kind, rc);
        ++failed;
      }
      handles.push_back(h);
      post(base + kind, kActionAttach);
    }
    post(base + "97", kActionAttach);
    if (i % 2 == 1) post(base + "83", kActionDetach);
    if (i % 4 == 1) post(base + "97", kActionDetach);
  }
  for (named::Handle* h : handles) named::CloseHandle(h);
  return Print(failed);
}

// keeper-post-killed NAME ACTION [half]: a poster that is killed while it
// holds the keeper's mutex: takes it, writes the request (with "half", only
// part of it, as a kill in the middle leaves it), and kills itself with
// SIGKILL before it sets the event. Prints 1 when it could not get there.
int CmdPostKilled(const kq5drv::Args& args) {
  if (args.size() < 2 || args.size() > 3 || (args.size() == 3 && args[2] != "half")) {
    return kq5drv::Usage("keeper-post-killed");
  }
  SemHandle mutex = nullptr;
  if (openMutexSem(&mutex, kKeeperMutexName) != 0 || takeKeeperMutex(mutex) != 0) return Print(1);
  RequestArea area;
  if (getRequestArea(&area) != 0) return Print(1);
  if (args.size() == 3) {
    std::memset(area.record->command, 0, sizeof area.record->command);
    std::snprintf(area.record->segment_name, sizeof area.record->segment_name, "%.3s", args[0].c_str());
    area.record->status = kRequestPending;
  } else {
    writePostRequest(area.record, args[0].c_str(), args[1].c_str());
  }
  std::fflush(stdout);
  ::raise(SIGKILL);
  return Print(1);
}

}  // namespace

KQ5DRV_COMMAND("named-create", "mapping|mutex|event NAME [SIZE] [SECONDS]", CmdCreate);
KQ5DRV_COMMAND("named-open", "mapping|mutex|event NAME", CmdOpen);
KQ5DRV_COMMAND("named-list", "", CmdList);
KQ5DRV_COMMAND("named-lock", "NAME TIMEOUT_MS [SECONDS]", CmdLock);
KQ5DRV_COMMAND("named-wait", "NAME TIMEOUT_MS", CmdWait);
KQ5DRV_COMMAND("named-set", "NAME", CmdSet);
KQ5DRV_COMMAND("keeper-request", "", CmdRequest);
KQ5DRV_COMMAND("keeper-post-many", "PREFIX COUNT [SIZE]", CmdPostMany);
KQ5DRV_COMMAND("keeper-post-mixed", "PREFIX COUNT", CmdPostMixed);
KQ5DRV_COMMAND("keeper-post-killed", "NAME ACTION [half]", CmdPostKilled);
