#include "engine/storage/index_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "engine/base/byte_order.h"
#include "engine/base/path.h"
#include "engine/base/status.h"
#include "engine/base/sys_io.h"

namespace {

constexpr char kJournalTag[4] = {'V', 'K', 'J', '1'};
constexpr char kSessionTag[4] = {'V', 'K', 'S', '1'};
constexpr size_t kMaxRecordBytes = 1u << 20;

using Entries = std::vector<std::pair<char, std::pair<std::string, std::string>>>;

// The directory of an index as given: the text before a tab.
std::string IndexDir(const char* dir) {
  const char* tab = std::strchr(dir, '\t');
  return tab != nullptr ? std::string(dir, tab) : std::string(dir);
}

std::string Join(const std::string& dir, const std::string& name) {
  char out[kVktFileNameSize];
  if (!vktPathJoin(out, sizeof out, dir.c_str(), name.c_str())) return std::string();
  return out;
}

std::string Parent(const std::string& path) {
  size_t at = path.rfind('/');
  if (at == std::string::npos) return ".";
  if (at == 0) return "/";
  return path.substr(0, at);
}

bool Exists(const std::string& path) {
  struct stat st;
  return vktSys().stat(path.c_str(), &st) == 0;
}

uint32_t Fnv1a(const unsigned char* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

std::vector<unsigned char> Encode(const char tag[4], const Entries& entries) {
  std::vector<unsigned char> out(8);
  std::memcpy(out.data(), tag, 4);
  vkt::StoreBE32(out.data() + 4, static_cast<uint32_t>(entries.size()));
  auto put_path = [&out](const std::string& s) {
    unsigned char len[2];
    vkt::StoreBE16(len, static_cast<uint16_t>(s.size()));
    out.insert(out.end(), len, len + 2);
    out.insert(out.end(), s.begin(), s.end());
  };
  for (const auto& e : entries) {
    out.push_back(static_cast<unsigned char>(e.first));
    put_path(e.second.first);
    put_path(e.second.second);
  }
  unsigned char sum[4];
  vkt::StoreBE32(sum, Fnv1a(out.data(), out.size()));
  out.insert(out.end(), sum, sum + 4);
  return out;
}

// Decodes a record; false when it is not whole. Bytes behind the hash (a
// longer record that a shorter one overwrote) are ignored.
bool Decode(const char tag[4], const std::vector<unsigned char>& in, Entries* entries) {
  entries->clear();
  const size_t size = in.size();
  if (size < 12 || std::memcmp(in.data(), tag, 4) != 0) return false;
  const uint32_t count = vkt::LoadBE32(in.data() + 4);
  size_t at = 8;
  auto get_path = [&](std::string* s) {
    if (at + 2 > size) return false;
    size_t len = vkt::LoadBE16(in.data() + at);
    at += 2;
    if (at + len > size) return false;
    s->assign(reinterpret_cast<const char*>(in.data() + at), len);
    at += len;
    return true;
  };
  for (uint32_t i = 0; i < count; ++i) {
    if (at + 1 > size) return false;
    char kind = static_cast<char>(in[at++]);
    std::string a, b;
    if (!get_path(&a) || !get_path(&b)) return false;
    entries->push_back({kind, {a, b}});
  }
  return at + 4 <= size && vkt::LoadBE32(in.data() + at) == Fnv1a(in.data(), at);
}

bool WriteAll(int fd, const std::vector<unsigned char>& bytes) {
  const VktSysTable& sys = vktSys();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = sys.write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads the whole of fd from its start; false on a read failure.
bool ReadAll(int fd, std::vector<unsigned char>* out) {
  const VktSysTable& sys = vktSys();
  out->clear();
  if (sys.lseek(fd, 0, SEEK_SET) < 0) return false;
  unsigned char buf[4096];
  for (;;) {
    ssize_t n = sys.read(fd, buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->insert(out->end(), buf, buf + n);
    if (out->size() > kMaxRecordBytes) return true;  // no record is this long: damage
  }
}

// Opens (creating when it may) the file at path and locks it with op. The
// file may have been removed and made anew between the open and the lock:
// then the lock is taken again on the file that is there. The descriptor,
// or -1 with errno set (EWOULDBLOCK: held).
int LockFile(const std::string& path, int op) {
  const VktSysTable& sys = vktSys();
  for (;;) {
    bool made = true;
    int fd = sys.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = sys.open(path.c_str(), O_RDWR, 0);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    }
    if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = sys.open(path.c_str(), O_RDONLY, 0);
    if (fd < 0) return -1;
    if (sys.flock(fd, op) != 0) {
      int saved = errno;
      // A file this call made and could not lock goes again.
      if (made && saved != EWOULDBLOCK) sys.unlink(path.c_str());
      sys.close(fd);
      errno = saved;
      return -1;
    }
    struct stat a, b;
    if (sys.fstat(fd, &a) == 0 && sys.stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino &&
        a.st_dev == b.st_dev) {
      return fd;
    }
    sys.close(fd);
  }
}

// The gate of the indexes in dir: a flock on the directory itself, which
// no commit renames. Blocks; -1 when the directory cannot be opened.
int LockGate(const std::string& dir, int op) {
  const VktSysTable& sys = vktSys();
  int fd = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return -1;
  if (sys.flock(fd, op) != 0) {
    sys.close(fd);
    return -1;
  }
  return fd;
}

void Unlock(int fd) {
  if (fd < 0) return;
  vktSys().flock(fd, LOCK_UN);
  vktSys().close(fd);
}

// Whether the extension of a file of the stem is one of a session's work
// files: "XXX" (a work part) or "X" and two digits (the section files of a
// merge level), X one of letters (any letter when letters is empty). Other
// files that share the stem, such as another program's "stem.SHM" beside
// the index, are not the session's.
bool IsWorkExtension(const char* ext, const std::string& letters) {
  char x = ext[0];
  if (x == '\0' || (!letters.empty() && letters.find(x) == std::string::npos)) return false;
  bool part = ext[1] == x && ext[2] == x;
  bool level = std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]));
  return part || level;
}

// Removes the work files "stem.XYY" of a session in their directory.
void RemoveWorkFiles(const std::string& dir_stem, const std::string& letters) {
  const std::string dir = Parent(dir_stem);
  const std::string stem = dir_stem.substr(dir_stem.rfind('/') + 1) + ".";
  const VktSysTable& sys = vktSys();
  DIR* d = sys.opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> found;
  while (struct dirent* e = sys.readdir(d)) {
    std::string n = e->d_name;
    if (n.size() == stem.size() + 3 && n.compare(0, stem.size(), stem) == 0 &&
        IsWorkExtension(n.c_str() + stem.size(), letters)) {
      found.push_back(n);
    }
  }
  sys.closedir(d);
  for (const std::string& n : found) vktRemoveTree(Join(dir, n));
}

}  // namespace

bool vktRemoveTree(const std::string& path) {
  const VktSysTable& sys = vktSys();
  struct stat st;
  if (sys.stat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return sys.unlink(path.c_str()) == 0;
  DIR* d = sys.opendir(path.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (struct dirent* e = sys.readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  sys.closedir(d);
  bool ok = true;
  for (const std::string& n : names) ok = vktRemoveTree(path + "/" + n) && ok;
  return sys.rmdir(path.c_str()) == 0 && ok;
}

int vktSyncTree(const std::string& path) {
  const VktSysTable& sys = vktSys();
  struct stat st;
  if (sys.stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) return vktSyncPath(path.c_str(), false);
  DIR* d = sys.opendir(path.c_str());
  if (d == nullptr) return -1;
  std::vector<std::string> names;
  while (struct dirent* e = sys.readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  sys.closedir(d);
  for (const std::string& n : names) {
    if (vktSyncTree(path + "/" + n) != 0) return -1;
  }
  return vktSyncPath(path.c_str(), true);
}

// ---- The journal ---------------------------------------------------------------

namespace {

std::string JournalPath(const std::string& dir, const std::string& name) {
  return Join(dir, name + ".vktjnl");
}

// Renames from to to and syncs the directories that changed, before any
// later rename can move them. 0, or -1 with errno set; *renamed tells
// whether the rename took place.
int RenameDurably(const std::string& from, const std::string& to, bool durable, bool* renamed) {
  *renamed = false;
  if (vktSys().rename(from.c_str(), to.c_str()) != 0) return -1;
  *renamed = true;
  if (!durable) return 0;
  const std::string a = Parent(from), b = Parent(to);
  if (vktSyncPath(a.c_str(), true) != 0) return -1;
  return a == b ? 0 : vktSyncPath(b.c_str(), true);
}

// Makes the directory path when it is missing and syncs its parent. 0, or
// -1 with errno set; *made tells whether this call made it.
int MakeDirDurably(const std::string& path, bool durable, bool* made) {
  *made = false;
  if (vktSys().mkdir(path.c_str(), 0777) != 0) return errno == EEXIST ? 0 : -1;
  *made = true;
  return durable ? vktSyncPath(Parent(path).c_str(), true) : 0;
}

// Removes a file of ours, trying a second time after a failure: a left
// journal costs the next open a resolution, a left lock file nothing.
void RemoveOurFile(const std::string& path) {
  if (vktSys().unlink(path.c_str()) != 0 && errno != ENOENT) vktSys().unlink(path.c_str());
}

// Removes the journal and syncs its directory.
void RemoveJournal(const std::string& dir, const std::string& path) {
  RemoveOurFile(path);
  vktSyncPath(dir.c_str(), true);
}

// Rolls the steps forward: each directory made when missing, each rename
// whose source exists and whose target does not. 0 or -1 (9/2342, 5/2341).
int RollForward(const Entries& steps, ApiStatus* st) {
  for (const auto& e : steps) {
    const std::string& from = e.second.first;
    const std::string& to = e.second.second;
    if (e.first == 'D') {
      bool made;
      if (MakeDirDurably(from, true, &made) != 0) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, from.c_str());
        return -1;
      }
      continue;
    }
    if (e.first != 'R' || !Exists(from) || Exists(to)) continue;
    bool renamed;
    if (RenameDurably(from, to, true, &renamed) != 0) {
      if (renamed) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, to.c_str());
      } else {
        vktSetErrnoStatus(st, VKT_RC_RENAME, kVktErrJournalRename, from.c_str(), to.c_str());
      }
      return -1;
    }
  }
  return 0;
}

// Resolves the journal of (name, dir) with the gate held exclusively: a
// journal there now is one whose writer died, or could not undo its commit.
int ResolveUnderGate(const std::string& dir, const std::string& name, ApiStatus* st) {
  const std::string path = JournalPath(dir, name);
  const VktSysTable& sys = vktSys();
  // A journal that was being written when its writer died never took effect.
  sys.unlink((path + "~").c_str());
  int fd = sys.open(path.c_str(), O_RDONLY, 0);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrJournalRead, path.c_str());
    return -1;
  }
  std::vector<unsigned char> bytes;
  bool read_ok = ReadAll(fd, &bytes);
  sys.close(fd);
  if (!read_ok) {
    vktSetErrnoStatus(st, VKT_RC_READ, kVktErrJournalRead, path.c_str());
    return -1;
  }
  Entries entries;
  if (!Decode(kJournalTag, bytes, &entries)) {
    vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrJournalDamaged, path.c_str(), nullptr, 0);
    return -1;
  }
  if (RollForward(entries, st) != 0) return -1;
  RemoveJournal(dir, path);
  return 0;
}

}  // namespace

bool vktJournalPending(const char* idxname, const char* dir_text) {
  const std::string dir = IndexDir(dir_text);
  const std::string path = JournalPath(dir, idxname);
  if (!::Exists(path)) return false;
  // A commit running now holds the gate until its journal is gone.
  int gate = LockGate(dir, LOCK_SH);
  const bool pending = ::Exists(path);
  Unlock(gate);
  return pending;
}

int vktResolveJournal(const char* idxname, const char* dir_text, ApiStatus* st) {
  const std::string dir = IndexDir(dir_text);
  const std::string path = JournalPath(dir, idxname);
  if (!::Exists(path) && !::Exists(path + "~")) return 0;
  int gate = LockGate(dir, LOCK_EX);
  int rc = ResolveUnderGate(dir, idxname, st);
  Unlock(gate);
  return rc;
}

VktCommitJournal::VktCommitJournal(const char* idxname, const char* dir, bool durable)
    : dir_(IndexDir(dir)), name_(idxname), durable_(durable) {}

bool VktCommitJournal::Exists(const std::string& path) const {
  for (auto it = planned_.rbegin(); it != planned_.rend(); ++it) {
    if (it->first == path) return it->second;
  }
  return ::Exists(path);
}

void VktCommitJournal::Rename(const std::string& from, const std::string& to) {
  if (from == to || !Exists(from)) return;
  steps_.push_back({'R', from, to});
  planned_.push_back({from, false});
  planned_.push_back({to, true});
}

void VktCommitJournal::MakeDir(const std::string& path) {
  if (Exists(path)) return;
  steps_.push_back({'D', path, std::string()});
  planned_.push_back({path, true});
}

void VktCommitJournal::Code(FileSet* from, FileSet* to, FileCode code, ApiStatus* st) {
  if (vktStatusFailed(st)) return;
  char a[kVktFileNameSize], b[kVktFileNameSize];
  if (vktIndexFileName(a, from, code, st) < 0 || vktIndexFileName(b, to, code, st) < 0) return;
  Rename(a, b);
}

int VktCommitJournal::Run(ApiStatus* st) {
  if (vktStatusFailed(st)) return -1;
  if (steps_.empty()) return 0;
  const VktSysTable& sys = vktSys();
  const std::string path = JournalPath(dir_, name_);
  int gate = -1;
  if (durable_) {
    for (const auto& p : sync_) {
      if ((p.second ? vktSyncTree(p.first) : vktSyncPath(p.first.c_str(), true)) != 0) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, p.first.c_str());
        return -1;
      }
    }
    // From here to the journal's removal no other commit of the directory
    // runs: a journal found now is a dead one's, and goes first.
    gate = LockGate(dir_, LOCK_EX);
    if (ResolveUnderGate(dir_, name_, st) != 0) {
      Unlock(gate);
      return -1;
    }
    Entries entries;
    for (const Step& s : steps_) entries.push_back({s.kind, {s.from, s.to}});
    const std::string tmp = path + "~";
    int fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
      vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrJournalWrite, tmp.c_str());
      Unlock(gate);
      return -1;
    }
    bool ok = WriteAll(fd, Encode(kJournalTag, entries)) && sys.fdatasync(fd) == 0;
    int saved = errno;
    if (sys.close(fd) != 0 && ok) {
      ok = false;
      saved = errno;
    }
    if (!ok || sys.rename(tmp.c_str(), path.c_str()) != 0 ||
        vktSyncPath(dir_.c_str(), true) != 0) {
      if (ok) saved = errno;
      vktSetFileStatus(st, VKT_RC_WRITE, kVktErrJournalWrite, path.c_str(), nullptr, saved);
      sys.unlink(tmp.c_str());
      sys.unlink(path.c_str());
      Unlock(gate);
      return -1;
    }
  }
  size_t done = 0;
  std::vector<bool> made(steps_.size(), false);
  for (; done < steps_.size(); ++done) {
    const Step& s = steps_[done];
    if (s.kind == 'D') {
      bool m;
      if (MakeDirDurably(s.from, durable_, &m) != 0) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, s.from.c_str());
        made[done++] = m;
        break;
      }
      made[done] = m;
      continue;
    }
    bool renamed;
    if (RenameDurably(s.from, s.to, durable_, &renamed) != 0) {
      if (renamed) {
        // The rename took place but may not last: undone with the others.
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, s.to.c_str());
        ++done;
      } else {
        vktSetErrnoStatus(st, VKT_RC_RENAME, kVktErrJournalRename, s.from.c_str(),
                          s.to.c_str());
      }
      break;
    }
  }
  if (done < steps_.size() || vktStatusFailed(st)) {
    // Undo what was done; a journal whose undo failed stays for the next
    // open to roll forward.
    bool undone = true;
    while (done > 0) {
      const Step& s = steps_[--done];
      if (s.kind == 'D') {
        // A directory this commit made goes when nothing else moved in.
        if (made[done]) sys.rmdir(s.from.c_str());
        continue;
      }
      undone = sys.rename(s.to.c_str(), s.from.c_str()) == 0 && undone;
    }
    if (durable_ && undone) RemoveJournal(dir_, path);
    Unlock(gate);
    return -1;
  }
  if (durable_) RemoveJournal(dir_, path);
  Unlock(gate);
  return 0;
}

// ---- The maintenance lock -------------------------------------------------------

namespace {

constexpr unsigned kUnitBits[2] = {kVktLockText, kVktLockItem};
constexpr const char* kUnitNames[2] = {"Full", "Item"};

std::string LockPath(const std::string& dir, const std::string& name, int unit) {
  return Join(dir, name + "." + kUnitNames[unit] + ".vktlock");
}

}  // namespace

std::string vktLockFileName(const char* idxname, const char* dir, unsigned unit) {
  return LockPath(IndexDir(dir), idxname, unit == kVktLockItem ? 1 : 0);
}

int VktMaintenanceLock::Acquire(const char* idxname, const char* dir, unsigned units,
                                ApiStatus* st) {
  Release();
  if (units == 0) units = kVktLockAll;
  dir_ = IndexDir(dir);
  name_ = idxname;
  for (int u = 0; u < 2; ++u) {
    if ((units & kUnitBits[u]) == 0) continue;
    const std::string path = LockPath(dir_, name_, u);
    if (path.empty()) {
      Release();
      vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrFileNameLength, idxname, nullptr, 0);
      return -1;
    }
    int fd = LockFile(path, LOCK_EX | LOCK_NB);
    if (fd < 0) {
      const int err = errno;
      Release();
      if (err == EWOULDBLOCK) {
        vktSetFileStatus(st, VKT_RC_BAD_CALL, kVktErrIndexInUse, path.c_str(), nullptr, err);
      } else if (err == ENAMETOOLONG) {
        // The index name leaves no room for its lock file's.
        vktSetFileStatus(st, VKT_RC_NAME_LENGTH, kVktErrFileNameLength, path.c_str(), nullptr,
                         ENAMETOOLONG);
      } else {
        errno = err;
        vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrLockOpen, path.c_str());
      }
      return -1;
    }
    fd_[u] = fd;
  }
  if (vktResolveJournal(idxname, dir, st) != 0) {
    Release();
    return -1;
  }
  // What dead sessions made and recorded in these locks goes now.
  for (int u = 0; u < 2; ++u) {
    if (fd_[u] < 0) continue;
    std::vector<unsigned char> bytes;
    Entries entries;
    if (!ReadAll(fd_[u], &bytes) || bytes.empty()) continue;
    if (Decode(kSessionTag, bytes, &entries)) {
      std::vector<Entry> dead;
      for (const auto& e : entries) dead.push_back({e.first, e.second.first, e.second.second});
      CleanEntries(dead);
      // Everything named is gone: a record that stays for want of the
      // truncation names nothing left.
      vktSys().ftruncate(fd_[u], 0);
    } else {
      // A record that does not decode names nothing we may remove; it is
      // kept for whoever looks.
      recorded_on_disk_[u] = true;
    }
  }
  return 0;
}

void VktMaintenanceLock::Drop(int unit, bool keep_file) {
  // A lock that leaves nothing recorded takes its file with it (while
  // still holding it: whoever opened the file meanwhile finds it gone
  // after locking and tries again on a new one).
  if (!keep_file && !recorded_on_disk_[unit]) RemoveOurFile(LockPath(dir_, name_, unit));
  Unlock(fd_[unit]);
  fd_[unit] = -1;
  recorded_on_disk_[unit] = false;
}

void VktMaintenanceLock::ReleaseUnits(unsigned units) {
  for (int u = 0; u < 2; ++u) {
    if ((units & kUnitBits[u]) == 0 || fd_[u] < 0) continue;
    if (fd_[u] == RecordFd() && !entries_.empty()) continue;
    Drop(u, false);
  }
}

void VktMaintenanceLock::Release() {
  for (int u = 0; u < 2; ++u) {
    if (fd_[u] >= 0) Drop(u, fd_[u] == RecordFd() && !entries_.empty());
  }
  entries_.clear();
}

int VktMaintenanceLock::Record(char kind, const std::string& path, ApiStatus* st,
                               const std::string& other) {
  if (!held()) return 0;
  entries_.push_back({kind, path, other});
  return Save(st);
}

int VktMaintenanceLock::Unrecord(ApiStatus* st) {
  if (!held() || entries_.empty()) return 0;
  entries_.pop_back();
  return Save(st);
}

int VktMaintenanceLock::Replace(char kind, const std::string& path, ApiStatus* st) {
  if (!held()) return 0;
  if (!entries_.empty()) entries_.pop_back();
  entries_.push_back({kind, path, std::string()});
  return Save(st);
}

int VktMaintenanceLock::Claim(void* ctx, const char* path, bool made, ApiStatus* st) {
  auto* lock = static_cast<VktMaintenanceLock*>(ctx);
  return made ? lock->Record('T', path, st) : lock->Unrecord(st);
}

int VktMaintenanceLock::Save(ApiStatus* st) {
  Entries entries;
  for (const auto& e : entries_) entries.push_back({e.kind, {e.path, e.other}});
  const VktSysTable& sys = vktSys();
  const std::vector<unsigned char> bytes = Encode(kSessionTag, entries);
  const int fd = RecordFd();
  // Written over the old record in one write, then cut to its length: a
  // kill between the two leaves the new record readable.
  if (sys.lseek(fd, 0, SEEK_SET) < 0 || !WriteAll(fd, bytes) ||
      sys.ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || sys.fdatasync(fd) != 0) {
    const int unit = fd == fd_[0] ? 0 : 1;
    vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrJournalWrite, LockPath(dir_, name_, unit).c_str());
    return -1;
  }
  return 0;
}

void VktMaintenanceLock::CleanRecorded() {
  if (!held()) return;
  // A commit that failed halfway left its journal: what it names stays
  // until the journal is rolled forward (here, or by the next open).
  VktScratchStatus s;
  if (vktJournalPending(name_.c_str(), dir_.c_str()) &&
      vktResolveJournal(name_.c_str(), dir_.c_str(), s.get()) != 0) {
    return;
  }
  CleanEntries(entries_);
  // Everything named is gone: a record that stays for want of the
  // truncation names nothing left.
  entries_.clear();
  vktSys().ftruncate(RecordFd(), 0);
}

void VktMaintenanceLock::CleanEntries(const std::vector<Entry>& entries) {
  for (const auto& e : entries) {
    if (e.kind == 'T') vktRemoveTree(e.path);
    if (e.kind == 'W') RemoveWorkFiles(e.path, e.other);
    if (e.kind == 'S' && ::Exists(e.other)) vktRemoveTree(e.path);
  }
}

void VktMaintenanceLock::RemoveFiles() {
  for (int u = 0; u < 2; ++u) {
    if (fd_[u] >= 0) RemoveOurFile(LockPath(dir_, name_, u));
  }
}

// ---- The reader gate -------------------------------------------------------------

VktReaderGate::VktReaderGate(const char* idxname, const char* dir_text) {
  if (idxname == nullptr || dir_text == nullptr) return;
  const std::string dir = IndexDir(dir_text);
  const std::string name = idxname;
  for (int u = 0; u < 2; ++u) {
    struct stat lock_st;
    if (vktSys().stat(LockPath(dir, name, u).c_str(), &lock_st) == 0 && lock_st.st_size > 0) {
      // A session record with nobody holding its lock: its writer died.
      VktMaintenanceLock lock;
      VktScratchStatus s;
      lock.Acquire(idxname, dir_text, kUnitBits[u], s.get());
    }
  }
  if (::Exists(JournalPath(dir, name))) {
    VktScratchStatus s;
    vktResolveJournal(idxname, dir_text, s.get());
  }
  fd_ = LockGate(dir, LOCK_SH);
}

VktReaderGate::~VktReaderGate() { Unlock(fd_); }
