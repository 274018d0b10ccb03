// Named objects as files of the object directory; the rules are in named.h.
#include "platform/named/named.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/futex.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "os/byte_order.h"
#include "os/fd.h"

namespace named {

namespace {

constexpr char kDefaultDirectory[] = "/dev/shm/kq5qv";
constexpr char kGroupName[] = "kq5qv";
constexpr char kMagic[8] = {'K', 'Q', '5', 'N', 'O', 'B', 'J', '1'};
constexpr char kTempPrefix[] = ".new.";
constexpr size_t kSyncOffset = 64;
constexpr size_t kHeaderFields = 32;
constexpr int kAttempts = 200;
static_assert(sizeof(pthread_mutex_t) + kSyncOffset <= 4096, "mutex fits the header page");

// The checked object directory of one operation.
struct Directory {
  vkt::Fd fd;
  bool group_mode = false;  // shared with the group kq5qv (0660 objects)
  gid_t gid = 0;
  std::string path;
};

// One object file's header fields.
struct Header {
  Kind kind;
  uint64_t size;
  uint64_t data_offset;
};

uint64_t PageSize() {
  long p = ::sysconf(_SC_PAGESIZE);
  return p > 0 ? static_cast<uint64_t>(p) : 4096;
}

int FlockRetry(int fd, int op) {
  int rc;
  do {
    rc = ::flock(fd, op);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

bool LookupGroup(gid_t* gid) {
  struct group gr;
  struct group* found = nullptr;
  char buf[4096];
  if (::getgrnam_r(kGroupName, &gr, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
  *gid = gr.gr_gid;
  return true;
}

// True when `uid` belongs to the group: as its primary group or as a member.
bool UserInGroup(uid_t uid, gid_t gid) {
  if (uid == 0) return true;
  struct passwd pw;
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
  if (pw.pw_gid == gid) return true;
  struct group gr;
  struct group* g = nullptr;
  char gbuf[8192];
  if (::getgrgid_r(gid, &gr, gbuf, sizeof gbuf, &g) != 0 || g == nullptr) return false;
  for (char** m = gr.gr_mem; m != nullptr && *m != nullptr; ++m) {
    if (std::strcmp(*m, pw.pw_name) == 0) return true;
  }
  return false;
}

int CheckName(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return kErrInvalidName;
  size_t n = std::strlen(name);
  if (n > kMaxNameLength) return kErrFilenameTooLong;
  if (std::strchr(name, '/') != nullptr) return kErrInvalidName;
  return kOk;
}

std::string OctalMode(mode_t mode) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
  return buf;
}

// Decides the directory's sharing mode from its status; kErrAccessDenied
// when it is open to others or belongs to a foreign owner or group, with
// the reason in *why when asked for.
int CheckDirectory(const struct stat& st, Directory* d, std::string* why = nullptr) {
  auto refuse = [why](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return kErrAccessDenied;
  };
  if (!S_ISDIR(st.st_mode)) return refuse("it is not a directory");
  if ((st.st_mode & 0007) != 0) return refuse("its mode " + OctalMode(st.st_mode) + " gives other accounts access");
  uid_t me = ::geteuid();
  if (st.st_uid == me && (st.st_mode & 0077) == 0) {
    d->group_mode = false;
    return kOk;
  }
  gid_t group;
  bool have_group = LookupGroup(&group);
  if (have_group && st.st_gid == group && (st.st_uid == me || UserInGroup(st.st_uid, group))) {
    d->group_mode = true;
    d->gid = group;
    return kOk;
  }
  if (st.st_uid != me && !(have_group && st.st_gid == group)) {
    return refuse("it belongs to the account " + std::to_string(st.st_uid) + ", not to this one (" +
                  std::to_string(me) + "), and not to the group " + kGroupName);
  }
  if (!have_group || st.st_gid != group) {
    return refuse("its mode " + OctalMode(st.st_mode) + " gives its group " + std::to_string(st.st_gid) +
                  " access, and that is not the group " + kGroupName);
  }
  return refuse("its owner " + std::to_string(st.st_uid) + " is not an account of the group " + kGroupName);
}

// Creates the directory when it is missing: shared with the group when the
// group exists and the caller belongs to it, else private.
int MakeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0) return errno == EEXIST ? kOk : ErrorFromErrno(errno);
  vkt::Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return ErrorFromErrno(errno);
  gid_t group;
  int rc = kOk;
  if (LookupGroup(&group) && CallerInGroup(group)) {
    if (::fchown(fd.get(), static_cast<uid_t>(-1), group) != 0 || ::fchmod(fd.get(), 02770) != 0) {
      rc = ErrorFromErrno(errno);
    }
  } else if (::fchmod(fd.get(), 0700) != 0) {
    rc = ErrorFromErrno(errno);
  }
  return rc;
}

int OpenDirectory(Directory* d, std::string* why = nullptr) {
  d->path = ObjectDirectory();
  for (int attempt = 0; attempt < 2; ++attempt) {
    d->fd.Reset(::open(d->path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (d->fd.valid()) break;
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat lst;
      bool link = ::lstat(d->path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
      if (why != nullptr) *why = link ? "it is a symbolic link" : "it is not a directory";
      return kErrAccessDenied;
    }
    if (errno != ENOENT || attempt > 0) {
      if (why != nullptr) *why = std::strerror(errno);
      return ErrorFromErrno(errno);
    }
    int rc = MakeDirectory(d->path);
    if (rc != kOk) {
      if (why != nullptr) *why = std::string("it cannot be created: ") + ErrorText(rc);
      return rc;
    }
  }
  struct stat st;
  if (::fstat(d->fd.get(), &st) != 0) {
    if (why != nullptr) *why = std::strerror(errno);
    return ErrorFromErrno(errno);
  }
  return CheckDirectory(st, d, why);
}

mode_t ObjectMode(const Directory& d) { return d.group_mode ? 0660 : 0600; }

int CheckObject(const Directory& d, const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return kErrAccessDenied;
  uid_t me = ::geteuid();
  if (!d.group_mode) {
    if (st.st_uid != me || (st.st_mode & 0077) != 0) return kErrAccessDenied;
    return kOk;
  }
  if (st.st_gid != d.gid || (st.st_mode & 0007) != 0) return kErrAccessDenied;
  if (st.st_uid != me && !UserInGroup(st.st_uid, d.gid)) return kErrAccessDenied;
  return kOk;
}

using vkt::LoadHost32;
using vkt::LoadHost64;
using vkt::StoreHost32;
using vkt::StoreHost64;

int WriteHeader(int fd, const Header& h) {
  unsigned char buf[kHeaderFields] = {};
  std::memcpy(buf, kMagic, 8);
  StoreHost32(buf + 8, static_cast<uint32_t>(h.kind));
  StoreHost64(buf + 16, h.size);
  StoreHost64(buf + 24, h.data_offset);
  if (::pwrite(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) return ErrorFromErrno(errno ? errno : EIO);
  return kOk;
}

// Reads the header; kErrInvalidHandle for a file that is no object.
int ReadHeader(int fd, const struct stat& st, Header* h) {
  unsigned char buf[kHeaderFields];
  if (::pread(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf)) return kErrInvalidHandle;
  if (std::memcmp(buf, kMagic, 8) != 0) return kErrInvalidHandle;
  uint32_t kind = LoadHost32(buf + 8);
  if (kind < 1 || kind > 3) return kErrInvalidHandle;
  h->kind = static_cast<Kind>(kind);
  h->size = LoadHost64(buf + 16);
  h->data_offset = LoadHost64(buf + 24);
  uint64_t file_size = static_cast<uint64_t>(st.st_size);
  if (h->data_offset == 0 || h->data_offset % PageSize() != 0 || h->data_offset > file_size ||
      (h->kind == Kind::kMapping && h->size > file_size - h->data_offset)) {
    return kErrInvalidHandle;
  }
  return kOk;
}

// Opens an object file of the directory: no symbolic link followed, and
// without blocking, so that a FIFO or a device planted under an object's
// name never holds the caller (the name is looked at first, the descriptor
// is checked by the caller). ENOENT, or kErrAccessDenied (as -1 with errno
// EACCES) for anything but a regular file.
int OpenObjectFile(int dirfd, const char* name, int access) {
  struct stat st;
  if (::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!S_ISREG(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  int fd = ::openat(dirfd, name, access | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && errno == ELOOP) errno = EACCES;
  return fd;
}

// Unlinks `name` when it still is the file (dev, ino) and nobody holds it.
void RemoveIfFree(int dirfd, const char* name, dev_t dev, ino_t ino) {
  vkt::Fd fd(OpenObjectFile(dirfd, name, O_RDONLY));
  if (!fd.valid()) return;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_dev == dev && st.st_ino == ino &&
      ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    struct stat now;
    if (::fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == dev && now.st_ino == ino) {
      ::unlinkat(dirfd, name, 0);
    }
  }
}

// Called after a hold (handle or last view) was let go.
void RemoveIfFree(const std::string& dir, const std::string& name, dev_t dev, ino_t ino) {
  vkt::Fd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dirfd.valid()) return;
  RemoveIfFree(dirfd.get(), name.c_str(), dev, ino);
}

// The views of this process, so that unmapping can find the object.
struct ViewRecord {
  size_t length;
  std::string dir;
  std::string name;
  dev_t dev;
  ino_t ino;
};
std::mutex g_views_mutex;
std::map<uintptr_t, ViewRecord>& Views() {
  static std::map<uintptr_t, ViewRecord>* views = new std::map<uintptr_t, ViewRecord>();
  return *views;
}

std::atomic<unsigned> g_temp_counter{0};

uint32_t* EventWord(Handle* h);
pthread_mutex_t* MutexOf(Handle* h);

}  // namespace

struct Handle {
  Kind kind;
  int fd;
  bool writable;
  dev_t dev;
  ino_t ino;
  uint64_t size;
  uint64_t data_offset;
  void* header;  // the mapped header page of a mutex or event
  size_t header_length;
  bool marked;  // holds the owner mark of its object
  std::string dir;
  std::string name;
};

namespace {

uint32_t* EventWord(Handle* h) { return reinterpret_cast<uint32_t*>(static_cast<char*>(h->header) + kSyncOffset); }
uint32_t* EventManual(Handle* h) { return EventWord(h) + 1; }
pthread_mutex_t* MutexOf(Handle* h) {
  return reinterpret_cast<pthread_mutex_t*>(static_cast<char*>(h->header) + kSyncOffset);
}

// Builds the handle of an open, locked, checked object file.
int MakeHandle(const Directory& d, const char* name, int fd, bool writable, const struct stat& st, const Header& hd,
               Handle** out) {
  Handle* h = new (std::nothrow) Handle();
  if (h == nullptr) return kErrNotEnoughMemory;
  h->kind = hd.kind;
  h->fd = fd;
  h->writable = writable;
  h->dev = st.st_dev;
  h->ino = st.st_ino;
  h->size = hd.size;
  h->data_offset = hd.data_offset;
  h->header = nullptr;
  h->header_length = static_cast<size_t>(hd.data_offset);
  h->marked = false;
  h->dir = d.path;
  h->name = name;
  if (hd.kind != Kind::kMapping) {
    void* p = ::mmap(nullptr, h->header_length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
      int rc = ErrorFromErrno(errno);
      delete h;
      return rc;
    }
    h->header = p;
  }
  *out = h;
  return kOk;
}

// Opens a live object of `kind`. A file nobody holds is stale: it is
// removed and counts as absent.
int OpenObject(const char* name, Kind kind, bool writable, Handle** out) {
  *out = nullptr;
  int rc = CheckName(name);
  if (rc != kOk) return rc;
  Directory d;
  rc = OpenDirectory(&d);
  if (rc != kOk) return rc;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    vkt::Fd fd(OpenObjectFile(d.fd.get(), name, writable ? O_RDWR : O_RDONLY));
    if (!fd.valid()) return ErrorFromErrno(errno);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return ErrorFromErrno(errno);
    rc = CheckObject(d, st);
    if (rc != kOk) return rc;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: left by a process that died.
      struct stat now;
      if (::fstatat(d.fd.get(), name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_ino == st.st_ino && now.st_dev == st.st_dev) {
        ::unlinkat(d.fd.get(), name, 0);
      }
      return kErrFileNotFound;
    }
    if (FlockRetry(fd.get(), LOCK_SH) != 0) return ErrorFromErrno(errno);
    // The file may have been removed (last close, stale removal) while we
    // waited for the lock: then look again.
    struct stat now;
    if (::fstatat(d.fd.get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_ino != st.st_ino || now.st_dev != st.st_dev) {
      continue;
    }
    // Two links: the moment of publication, when the temporary name still
    // exists; its creator removes that name at once.
    if (now.st_nlink != 1) {
      fd.Reset();
      if (now.st_nlink == 2 && attempt + 1 < kAttempts) {
        struct timespec ts = {0, 1000000};
        ::nanosleep(&ts, nullptr);
        continue;
      }
      return kErrAccessDenied;
    }
    Header hd;
    rc = ReadHeader(fd.get(), now, &hd);
    if (rc == kOk && hd.kind != kind) rc = kErrInvalidHandle;
    if (rc == kOk) rc = MakeHandle(d, name, fd.get(), writable, now, hd, out);
    if (rc == kOk) {
      fd.Release();  // the handle's now
    } else {
      fd.Reset();  // before the removal, which must find the file held by nobody
      RemoveIfFree(d.fd.get(), name, now.st_dev, now.st_ino);
    }
    return rc;
  }
  return kErrAccessDenied;
}

// The number of a failed commitment: no room is kErrCommitmentLimit.
int CommitError(int e) { return e == ENOSPC || e == EFBIG || e == EDQUOT ? kErrCommitmentLimit : ErrorFromErrno(e); }

// Gives bytes [offset, offset + length) of the file their pages, so that no
// access to them can fault for want of memory.
int Commit(int fd, uint64_t offset, uint64_t length) {
  if (length == 0) return kOk;
  if (offset > static_cast<uint64_t>(LLONG_MAX) || length > static_cast<uint64_t>(LLONG_MAX) - offset) {
    return kErrCommitmentLimit;
  }
  int rc;
  do {
    rc = ::fallocate(fd, 0, static_cast<off_t>(offset), static_cast<off_t>(length));
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) return kOk;
  if (errno != EOPNOTSUPP) return CommitError(errno);
  int e = ::posix_fallocate(fd, static_cast<off_t>(offset), static_cast<off_t>(length));
  return e == 0 ? kOk : CommitError(e);
}

// Initialises the header page of a new mutex or event.
using InitFn = int (*)(void* sync, const void* arg);

int InitMutex(void* sync, const void*) {
  pthread_mutexattr_t attr;
  if (::pthread_mutexattr_init(&attr) != 0) return kErrGenFailure;
  int e = ::pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  if (e == 0) e = ::pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  if (e == 0) e = ::pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  if (e == 0) e = ::pthread_mutex_init(static_cast<pthread_mutex_t*>(sync), &attr);
  ::pthread_mutexattr_destroy(&attr);
  return e == 0 ? kOk : ErrorFromErrno(e);
}

struct EventInit {
  bool manual;
  bool set;
};

int InitEvent(void* sync, const void* arg) {
  const EventInit* init = static_cast<const EventInit*>(arg);
  uint32_t* word = static_cast<uint32_t*>(sync);
  __atomic_store_n(word, init->set ? 1u : 0u, __ATOMIC_SEQ_CST);
  __atomic_store_n(word + 1, init->manual ? 1u : 0u, __ATOMIC_SEQ_CST);
  return kOk;
}

// Writes a new object under a temporary name and publishes it with link().
// Returns kErrAlreadyExists when another creator published the name first.
// A reserved mapping (`reserve`) commits its header page alone; its data
// pages are holes until CommitMapping.
int PublishNew(const Directory& d, const char* name, Kind kind, uint64_t size, InitFn init, const void* arg,
               Handle** out, bool reserve = false) {
  std::string temp = std::string(kTempPrefix) + std::to_string(::getpid()) + "." +
                     std::to_string(g_temp_counter.fetch_add(1)) + "." + name;
  // A file of this name was left by a creator with this process id that was
  // killed before it published: no live process makes it.
  ::unlinkat(d.fd.get(), temp.c_str(), 0);
  vkt::Fd fd(::openat(d.fd.get(), temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, ObjectMode(d)));
  if (!fd.valid()) return ErrorFromErrno(errno);
  int rc = kOk;
  auto fail = [&d, &temp](int code) {
    ::unlinkat(d.fd.get(), temp.c_str(), 0);
    return code;
  };
  if (::fchmod(fd.get(), ObjectMode(d)) != 0) return fail(ErrorFromErrno(errno));
  if (d.group_mode && ::fchown(fd.get(), static_cast<uid_t>(-1), d.gid) != 0) return fail(ErrorFromErrno(errno));
  if (FlockRetry(fd.get(), LOCK_SH) != 0) return fail(ErrorFromErrno(errno));
  Header hd{kind, kind == Kind::kMapping ? size : 0, PageSize()};
  uint64_t total = hd.data_offset + hd.size;
  if (total > static_cast<uint64_t>(LLONG_MAX) || total < hd.size) return fail(kErrCommitmentLimit);
  if (reserve && ::ftruncate(fd.get(), static_cast<off_t>(total)) != 0) return fail(CommitError(errno));
  rc = Commit(fd.get(), 0, reserve ? hd.data_offset : total);
  if (rc != kOk) return fail(rc);
  rc = WriteHeader(fd.get(), hd);
  if (rc != kOk) return fail(rc);
  if (init != nullptr) {
    void* p = ::mmap(nullptr, static_cast<size_t>(hd.data_offset), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (p == MAP_FAILED) return fail(ErrorFromErrno(errno));
    rc = init(static_cast<char*>(p) + kSyncOffset, arg);
    ::munmap(p, static_cast<size_t>(hd.data_offset));
    if (rc != kOk) return fail(rc);
  }
  if (::linkat(d.fd.get(), temp.c_str(), d.fd.get(), name, 0) != 0) {
    return fail(errno == EEXIST ? kErrAlreadyExists : ErrorFromErrno(errno));
  }
  ::unlinkat(d.fd.get(), temp.c_str(), 0);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return ErrorFromErrno(errno);
  rc = MakeHandle(d, name, fd.get(), true, st, hd, out);
  if (rc == kOk) {
    fd.Release();  // the handle's now
  } else {
    fd.Reset();  // before the removal, which must find the file held by nobody
    RemoveIfFree(d.fd.get(), name, st.st_dev, st.st_ino);
  }
  return rc;
}

// The creator's process id of a temporary name ".new.<pid>.<n>.<name>";
// 0 when the name is not one.
pid_t TemporaryCreator(const char* entry) {
  size_t prefix = sizeof kTempPrefix - 1;
  if (std::strncmp(entry, kTempPrefix, prefix) != 0) return 0;
  const char* p = entry + prefix;
  long pid = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    pid = pid * 10 + (*p - '0');
    if (pid > INT_MAX) return 0;
  }
  if (*p != '.' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

// Removes what killed processes left in the directory: temporary names
// whose creator no longer runs and objects that nobody holds. Each file is
// removed only while nobody holds it (a live creator holds its temporary
// file), and only when the name still is that file.
int RemoveLeftoversIn(const Directory& d) {
  vkt::Fd fd(::dup(d.fd.get()));
  if (!fd.valid()) return 0;
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return 0;
  fd.Release();  // the directory stream's now
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (e->d_name[0] == '.') {
      pid_t pid = TemporaryCreator(e->d_name);
      if (pid == 0 || ProcessAlive(pid)) continue;
    }
    names.push_back(e->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : names) {
    vkt::Fd ofd(OpenObjectFile(d.fd.get(), name.c_str(), O_RDONLY));
    if (!ofd.valid()) continue;
    struct stat st;
    Header hd;
    bool leftover = ::fstat(ofd.get(), &st) == 0 && ::flock(ofd.get(), LOCK_EX | LOCK_NB) == 0 &&
                    (name[0] == '.' || ReadHeader(ofd.get(), st, &hd) == kOk);
    struct stat now;
    if (leftover && ::fstatat(d.fd.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino && ::unlinkat(d.fd.get(), name.c_str(), 0) == 0) {
      ++removed;
    }
  }
  return removed;
}

// The first object a process creates clears the leftovers of the dead (a
// forked child is a process of its own).
void RemoveLeftoversOnce(const Directory& d) {
  static std::atomic<pid_t> swept_by{0};
  pid_t me = ::getpid();
  if (swept_by.exchange(me) != me) RemoveLeftoversIn(d);
}

// Opens the live object of that name, or creates it.
int CreateObject(const char* name, Kind kind, uint64_t size, InitFn init, const void* arg, Handle** out,
                 bool reserve = false) {
  if (out == nullptr) return kErrInvalidParameter;
  *out = nullptr;
  int rc = CheckName(name);
  if (rc != kOk) return rc;
  if (kind == Kind::kMapping && size == 0) return kErrInvalidParameter;
  Directory d;
  rc = OpenDirectory(&d);
  if (rc != kOk) return rc;
  RemoveLeftoversOnce(d);
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    rc = OpenObject(name, kind, true, out);
    if (rc == kOk) return kErrAlreadyExists;
    if (rc != kErrFileNotFound) return rc;
    rc = PublishNew(d, name, kind, size, init, arg, out, reserve);
    if (rc != kErrAlreadyExists) return rc;
  }
  return kErrAccessDenied;
}

int64_t NowNs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

struct timespec Deadline(uint32_t timeout_ms) {
  int64_t at = NowNs() + static_cast<int64_t>(timeout_ms) * 1000000;
  struct timespec ts;
  ts.tv_sec = static_cast<time_t>(at / 1000000000);
  ts.tv_nsec = static_cast<long>(at % 1000000000);
  return ts;
}

}  // namespace

std::string ObjectDirectory() {
  const char* dir = std::getenv("KQ5QV_OBJDIR");
  return dir != nullptr && dir[0] != '\0' ? std::string(dir) : std::string(kDefaultDirectory);
}

bool SharingGroup(gid_t* gid) { return LookupGroup(gid); }

bool AccountInSharingGroup(uid_t uid) {
  gid_t gid;
  return uid == 0 || (LookupGroup(&gid) && UserInGroup(uid, gid));
}

bool CallerInGroup(gid_t gid) {
  if (::geteuid() == 0 || ::getegid() == gid) return true;
  gid_t groups[256];
  int n = ::getgroups(256, groups);
  for (int i = 0; i < n; ++i) {
    if (groups[i] == gid) return true;
  }
  return false;
}

int ErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return kOk;
    case ENOENT:
      return kErrFileNotFound;
    case EMFILE:
    case ENFILE:
      return kErrTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EROFS:
      return kErrAccessDenied;
    case EBADF:
      return kErrInvalidHandle;
    case ENOMEM:
      return kErrNotEnoughMemory;
    case EINVAL:
      return kErrInvalidParameter;
    case ENAMETOOLONG:
      return kErrFilenameTooLong;
    case EEXIST:
      return kErrAlreadyExists;
    case ETIMEDOUT:
      return kErrWaitTimeout;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return kErrCommitmentLimit;
    default:
      return kErrGenFailure;
  }
}

const char* ErrorText(int code) {
  switch (code) {
    case kOk: return "The operation completed successfully.";
    case kErrFileNotFound: return "The system cannot find the file specified.";
    case kErrTooManyOpenFiles: return "The system cannot open the file.";
    case kErrAccessDenied: return "Access is denied.";
    case kErrInvalidHandle: return "The handle is invalid.";
    case kErrNotEnoughMemory: return "Not enough storage is available to process this command.";
    case kErrGenFailure: return "A device attached to the system is not functioning.";
    case kErrInvalidParameter: return "The parameter is incorrect.";
    case kErrInvalidName: return "The filename, directory name, or volume label syntax is incorrect.";
    case kErrAlreadyExists: return "Cannot create a file when that file already exists.";
    case kErrFilenameTooLong: return "The filename or extension is too long.";
    case kErrWaitTimeout: return "The wait operation timed out.";
    case kErrNotOwner: return "Attempt to release mutex not owned by caller.";
    case kErrInvalidAddress: return "Attempt to access invalid address.";
    case kErrCommitmentLimit: return "The paging file is too small for this operation to complete.";
    default: return "Unknown error";
  }
}

int CreateMapping(const char* name, uint64_t size, Handle** out) {
  return CreateObject(name, Kind::kMapping, size, nullptr, nullptr, out);
}

int ReserveMapping(const char* name, uint64_t size, Handle** out) {
  return CreateObject(name, Kind::kMapping, size, nullptr, nullptr, out, true);
}

int CommitMapping(Handle* h, uint64_t offset, uint64_t length) {
  if (h == nullptr || h->kind != Kind::kMapping) return kErrInvalidHandle;
  if (!h->writable) return kErrAccessDenied;
  if (offset > h->size || length > h->size - offset) return kErrInvalidParameter;
  return Commit(h->fd, h->data_offset + offset, length);
}

int WriteMapping(Handle* h, uint64_t offset, const void* data, size_t length) {
  if (h == nullptr || h->kind != Kind::kMapping) return kErrInvalidHandle;
  if (!h->writable) return kErrAccessDenied;
  if (offset > h->size || length > h->size - offset || (data == nullptr && length > 0))
    return kErrInvalidParameter;
  const char* from = static_cast<const char*>(data);
  uint64_t at = h->data_offset + offset;
  while (length > 0) {
    ssize_t n = ::pwrite(h->fd, from, length, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CommitError(errno);
    if (n == 0) return kErrCommitmentLimit;
    from += n;
    at += static_cast<uint64_t>(n);
    length -= static_cast<size_t>(n);
  }
  return kOk;
}

int DataRanges(const Handle* h, std::vector<std::pair<uint64_t, uint64_t>>* out) {
  if (out == nullptr) return kErrInvalidParameter;
  out->clear();
  if (h == nullptr || h->kind != Kind::kMapping) return kErrInvalidHandle;
  off_t end = static_cast<off_t>(h->data_offset + h->size);
  off_t at = static_cast<off_t>(h->data_offset);
  while (at < end) {
    off_t data = ::lseek(h->fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // holes to the end
      out->clear();
      out->emplace_back(0, h->size);
      return kOk;
    }
    if (data >= end) break;
    off_t hole = ::lseek(h->fd, data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    out->emplace_back(static_cast<uint64_t>(data) - h->data_offset, static_cast<uint64_t>(hole) - h->data_offset);
    at = hole;
  }
  return kOk;
}

int OpenMapping(const char* name, bool writable, Handle** out) {
  if (out == nullptr) return kErrInvalidParameter;
  return OpenObject(name, Kind::kMapping, writable, out);
}

uint64_t MappingSize(const Handle* h) { return h != nullptr && h->kind == Kind::kMapping ? h->size : 0; }

namespace {

// At the process's end (exit()): every view it still holds is unmapped and
// its object removed when nobody else holds it. All views go first, so that
// two views of one object do not keep each other's file.
void ReleaseViewsAtExit() {
  std::vector<ViewRecord> left;
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    for (const auto& v : Views()) {
      ::munmap(reinterpret_cast<void*>(v.first), v.second.length);
      left.push_back(v.second);
    }
    Views().clear();
  }
  for (const ViewRecord& rec : left) RemoveIfFree(rec.dir, rec.name, rec.dev, rec.ino);
}

}  // namespace

int MapView(Handle* h, bool writable, uint64_t offset, size_t length, void** out) {
  if (out == nullptr) return kErrInvalidParameter;
  *out = nullptr;
  if (h == nullptr || h->kind != Kind::kMapping) return kErrInvalidHandle;
  if (writable && !h->writable) return kErrAccessDenied;
  if (offset % PageSize() != 0 || offset >= h->size) return kErrInvalidParameter;
  if (length == 0) length = static_cast<size_t>(h->size - offset);
  if (length > h->size - offset) return kErrInvalidParameter;
  std::lock_guard<std::mutex> lock(g_views_mutex);
  static const bool at_exit = std::atexit(ReleaseViewsAtExit) == 0;
  (void)at_exit;
  void* p = ::mmap(nullptr, length, writable ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, h->fd,
                   static_cast<off_t>(h->data_offset + offset));
  if (p == MAP_FAILED) return ErrorFromErrno(errno);
  Views()[reinterpret_cast<uintptr_t>(p)] = ViewRecord{length, h->dir, h->name, h->dev, h->ino};
  *out = p;
  return kOk;
}

int UnmapView(void* view) {
  ViewRecord rec;
  {
    std::lock_guard<std::mutex> lock(g_views_mutex);
    auto it = Views().find(reinterpret_cast<uintptr_t>(view));
    if (it == Views().end()) return kErrInvalidAddress;
    rec = it->second;
    if (::munmap(view, rec.length) != 0) return ErrorFromErrno(errno);
    Views().erase(it);
  }
  RemoveIfFree(rec.dir, rec.name, rec.dev, rec.ino);
  return kOk;
}

int MapLooseView(Handle* h, void** out, size_t* length) {
  if (out == nullptr || length == nullptr) return kErrInvalidParameter;
  *out = nullptr;
  *length = 0;
  if (h == nullptr || h->kind != Kind::kMapping) return kErrInvalidHandle;
  // A description of its own, without the handle's shared lock: the view
  // then keeps the file's bytes but not the object.
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", h->fd);
  vkt::Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return ErrorFromErrno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || st.st_dev != h->dev || st.st_ino != h->ino) return kErrAccessDenied;
  size_t n = static_cast<size_t>(h->size);
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_SHARED, fd.get(), static_cast<off_t>(h->data_offset));
  if (p == MAP_FAILED) return ErrorFromErrno(errno);
  *out = p;
  *length = n;
  return kOk;
}

int UnmapLooseView(void* view, size_t length) {
  if (view == nullptr) return kErrInvalidAddress;
  return ::munmap(view, length) == 0 ? kOk : ErrorFromErrno(errno);
}

int CreateMutex(const char* name, Handle** out) { return CreateObject(name, Kind::kMutex, 0, InitMutex, nullptr, out); }

int OpenMutex(const char* name, Handle** out) {
  if (out == nullptr) return kErrInvalidParameter;
  return OpenObject(name, Kind::kMutex, true, out);
}

int WaitMutex(Handle* h, uint32_t timeout_ms, bool* abandoned) {
  if (abandoned != nullptr) *abandoned = false;
  if (h == nullptr || h->kind != Kind::kMutex) return kErrInvalidHandle;
  pthread_mutex_t* m = MutexOf(h);
  int e;
  if (timeout_ms == kInfinite) {
    e = ::pthread_mutex_lock(m);
  } else if (timeout_ms == 0) {
    e = ::pthread_mutex_trylock(m);
    if (e == EBUSY) e = ETIMEDOUT;
  } else {
    struct timespec at = Deadline(timeout_ms);
    e = ::pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &at);
  }
  if (e == EOWNERDEAD) {
    // The owner died holding it: the mutex is ours now.
    ::pthread_mutex_consistent(m);
    if (abandoned != nullptr) *abandoned = true;
    return kOk;
  }
  if (e == ETIMEDOUT) return kErrWaitTimeout;
  return e == 0 ? kOk : kErrGenFailure;
}

int ReleaseMutex(Handle* h) {
  if (h == nullptr || h->kind != Kind::kMutex) return kErrInvalidHandle;
  int e = ::pthread_mutex_unlock(MutexOf(h));
  if (e == EPERM) return kErrNotOwner;
  return e == 0 ? kOk : kErrGenFailure;
}

int CreateEvent(const char* name, bool manual_reset, bool initially_set, Handle** out) {
  EventInit init{manual_reset, initially_set};
  return CreateObject(name, Kind::kEvent, 0, InitEvent, &init, out);
}

int OpenEvent(const char* name, Handle** out) {
  if (out == nullptr) return kErrInvalidParameter;
  return OpenObject(name, Kind::kEvent, true, out);
}

int SetEvent(Handle* h) {
  if (h == nullptr || h->kind != Kind::kEvent) return kErrInvalidHandle;
  uint32_t* word = EventWord(h);
  __atomic_store_n(word, 1u, __ATOMIC_SEQ_CST);
  bool manual = __atomic_load_n(EventManual(h), __ATOMIC_SEQ_CST) != 0;
  ::syscall(SYS_futex, word, FUTEX_WAKE, manual ? INT_MAX : 1, nullptr, nullptr, 0);
  return kOk;
}

int ResetEvent(Handle* h) {
  if (h == nullptr || h->kind != Kind::kEvent) return kErrInvalidHandle;
  __atomic_store_n(EventWord(h), 0u, __ATOMIC_SEQ_CST);
  return kOk;
}

int WaitEvent(Handle* h, uint32_t timeout_ms) {
  if (h == nullptr || h->kind != Kind::kEvent) return kErrInvalidHandle;
  uint32_t* word = EventWord(h);
  bool manual = __atomic_load_n(EventManual(h), __ATOMIC_SEQ_CST) != 0;
  struct timespec at = Deadline(timeout_ms == kInfinite ? 0 : timeout_ms);
  for (;;) {
    if (manual) {
      if (__atomic_load_n(word, __ATOMIC_SEQ_CST) == 1) return kOk;
    } else {
      uint32_t expected = 1;
      if (__atomic_compare_exchange_n(word, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) return kOk;
    }
    if (timeout_ms == 0) return kErrWaitTimeout;
    // Sleeps while the word is 0 (not set); absolute monotonic deadline.
    long rc = ::syscall(SYS_futex, word, FUTEX_WAIT_BITSET, 0u, timeout_ms == kInfinite ? nullptr : &at, nullptr,
                        FUTEX_BITSET_MATCH_ANY);
    if (rc != 0) {
      if (errno == EINTR) return kWaitInterrupted;
      if (errno == ETIMEDOUT) {
        // A set that came with the time-out still counts.
        uint32_t expected = 1;
        if (manual ? __atomic_load_n(word, __ATOMIC_SEQ_CST) == 1
                   : __atomic_compare_exchange_n(word, &expected, 0u, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) {
          return kOk;
        }
        return kErrWaitTimeout;
      }
      if (errno != EAGAIN) return ErrorFromErrno(errno);
    }
  }
}

int CheckObjectDirectory(std::string* why) {
  Directory d;
  std::string reason;
  int rc = OpenDirectory(&d, &reason);
  if (why != nullptr) *why = rc == kOk ? std::string() : reason;
  return rc;
}

bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

int RemoveLeftovers() {
  Directory d;
  if (OpenDirectory(&d) != kOk) return 0;
  return RemoveLeftoversIn(d);
}

namespace {

// The owner mark: an exclusive open-file-description lock on the first
// byte of the object's file. It is independent of the flock holds, lives
// with the descriptor and so ends when the handle is closed or its process
// ends, however it ends.
struct flock MarkRange(short type) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 1;
  return fl;
}

}  // namespace

int MarkOwner(Handle* h) {
  if (h == nullptr || !h->writable) return kErrInvalidHandle;
  if (h->marked) return kOk;
  struct flock fl = MarkRange(F_WRLCK);
  if (::fcntl(h->fd, F_OFD_SETLK, &fl) != 0) {
    return errno == EAGAIN || errno == EACCES ? kErrAlreadyExists : ErrorFromErrno(errno);
  }
  h->marked = true;
  return kOk;
}

bool OwnerMarked(Handle* h) {
  if (h == nullptr) return false;
  if (h->marked) return true;
  struct flock fl = MarkRange(F_WRLCK);
  if (::fcntl(h->fd, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

int CloseHandle(Handle* h) {
  if (h == nullptr) return kOk;
  int rc = kOk;
  if (h->header != nullptr && ::munmap(h->header, h->header_length) != 0) rc = ErrorFromErrno(errno);
  if (::close(h->fd) != 0 && rc == kOk) rc = ErrorFromErrno(errno);
  RemoveIfFree(h->dir, h->name, h->dev, h->ino);
  delete h;
  return rc;
}

int ListObjects(std::vector<ObjectInfo>* out) {
  out->clear();
  Directory d;
  int rc = OpenDirectory(&d);
  if (rc != kOk) return rc;
  vkt::Fd fd(::dup(d.fd.get()));
  if (!fd.valid()) return ErrorFromErrno(errno);
  DIR* dir = ::fdopendir(fd.get());
  if (dir == nullptr) return ErrorFromErrno(errno);
  fd.Release();  // the directory stream's now
  while (struct dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    vkt::Fd ofd(OpenObjectFile(d.fd.get(), e->d_name, O_RDONLY));
    if (!ofd.valid()) continue;
    struct stat st;
    Header hd;
    if (::fstat(ofd.get(), &st) == 0 && S_ISREG(st.st_mode) && ReadHeader(ofd.get(), st, &hd) == kOk) {
      bool live = ::flock(ofd.get(), LOCK_EX | LOCK_NB) != 0;
      out->push_back(ObjectInfo{e->d_name, hd.kind, hd.size, live});
    }
  }
  ::closedir(dir);
  std::sort(out->begin(), out->end(), [](const ObjectInfo& a, const ObjectInfo& b) { return a.name < b.name; });
  return kOk;
}

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kMapping:
      return "mapping";
    case Kind::kMutex:
      return "mutex";
    case Kind::kEvent:
      return "event";
  }
  return "unknown";
}

}  // namespace named
