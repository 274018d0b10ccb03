#include "engine/storage/index_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "os/byte_order.h"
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
// then the lock is taken again on the file that is there. A symlink there is
// not followed and anything but a regular file is refused (ELOOP, EINVAL).
// The descriptor, or -1 with errno set (EWOULDBLOCK: held).
int LockFile(const std::string& path, int op) {
  const VktSysTable& sys = vktSys();
  for (;;) {
    bool made = true;
    int fd = sys.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kVktFileMode);
    if (fd < 0 && errno == EEXIST) {
      made = false;
      fd = sys.open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK, 0);
      if (fd < 0 && errno == ENOENT) continue;  // removed meanwhile
    }
    if (fd < 0 && (errno == EACCES || errno == EROFS)) {
      fd = sys.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
    }
    if (fd < 0) return -1;
    struct stat a;
    if (sys.fstat(fd, &a) != 0 || !S_ISREG(a.st_mode)) {
      sys.close(fd);
      errno = EINVAL;
      return -1;
    }
    if (sys.flock(fd, op) != 0) {
      int saved = errno;
      // A file this call made and could not lock goes again.
      if (made && saved != EWOULDBLOCK) sys.unlink(path.c_str());
      sys.close(fd);
      errno = saved;
      return -1;
    }
    struct stat b;
    if (sys.stat(path.c_str(), &b) == 0 && a.st_ino == b.st_ino && a.st_dev == b.st_dev) {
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

// ---- Names that records give ---------------------------------------------------
//
// A journal or session record names entries of the index's directory D
// relative to it: one name, or a directory of D and a name in it. Each
// name is plain: not empty, no '/', not "." or "..", no leading dot. The
// first is the index's own name, a file beside it ("IDX.ext") or a
// temporary of ours ("vkt!..."). They are reached through a descriptor of
// D, following no symlink.

constexpr char kTempPrefix[] = "vkt!";

bool IsTempName(const std::string& name) {
  return name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0;
}

bool PlainName(const std::string& name) {
  return !name.empty() && name[0] != '.' && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The index's own entries of D: its directory and the files beside it
// ("IDX.ext").
bool OwnName(const std::string& name, const std::string& idxname) {
  return name.compare(0, idxname.size(), idxname) == 0 &&
         (name.size() == idxname.size() || name[idxname.size()] == '.');
}

// True when rel names an entry of D as a record may: see above.
bool RecordEntry(const std::string& rel, const std::string& idxname) {
  const size_t slash = rel.find('/');
  const std::string first = rel.substr(0, slash);
  if (!PlainName(first) || (!OwnName(first, idxname) && !IsTempName(first))) return false;
  return slash == std::string::npos || PlainName(rel.substr(slash + 1));
}

// The path of rel for a status: D/rel.
std::string Shown(const std::string& dir, const std::string& rel) { return Join(dir, rel); }

// rel of a path built from D (a name we made), or empty when it does not lie
// in D.
std::string Relative(const std::string& dir, const std::string& path) {
  const std::string prefix = std::string(vktPathDirPrefix(dir.c_str())) + kVktSep;
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) {
    return std::string();
  }
  return path.substr(prefix.size());
}

// An open index directory D and the entries of it that records name.
class EntryDir {
 public:
  explicit EntryDir(const std::string& dir)
      : fd_(vktSys().open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0)) {}
  ~EntryDir() {
    if (fd_ >= 0) vktSys().close(fd_);
  }
  EntryDir(const EntryDir&) = delete;
  EntryDir& operator=(const EntryDir&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // The directory that holds rel, opened (a descriptor to close, or fd()
  // itself), and rel's last name; -1 with errno set (ELOOP, ENOTDIR: a
  // symlink or file on the way).
  int Parent(const std::string& rel, std::string* leaf) const {
    const size_t slash = rel.find('/');
    if (slash == std::string::npos) {
      *leaf = rel;
      return fd_;
    }
    *leaf = rel.substr(slash + 1);
    return vktSys().openat(fd_, rel.substr(0, slash).c_str(),
                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  }
  void Done(int parent) const {
    if (parent >= 0 && parent != fd_) vktSys().close(parent);
  }

  // 1 when rel exists, 0 when it does not, -1 when it is a symlink or what
  // holds it is no directory of ours.
  int Probe(const std::string& rel) const {
    std::string leaf;
    const int parent = Parent(rel, &leaf);
    if (parent < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    int r = vktSys().fstatat(parent, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 1 : 0;
    if (r == 1 && S_ISLNK(st.st_mode)) r = -1;
    Done(parent);
    return r;
  }

  // Renames from to to (never over an existing to) and, durable, syncs the
  // directories that changed. 0, or -1 with errno set; *renamed tells whether
  // the rename took place.
  int Rename(const std::string& from, const std::string& to, bool durable, bool* renamed) const {
    *renamed = false;
    std::string a, b;
    const int pa = Parent(from, &a);
    if (pa < 0) return -1;
    const int pb = Parent(to, &b);
    int r = -1;
    if (pb >= 0 && vktSys().renameat(pa, a.c_str(), pb, b.c_str()) == 0) {
      *renamed = true;
      r = !durable || (vktSys().fsync(pa) == 0 && (pb == pa || vktSys().fsync(pb) == 0)) ? 0 : -1;
    }
    const int saved = errno;
    Done(pa);
    Done(pb);
    errno = saved;
    return r;
  }

  // Makes the directory rel when it is missing (its parent synced, durable).
  // 0, or -1 with errno set; *made tells whether this call made it.
  int MakeDir(const std::string& rel, bool durable, bool* made) const {
    *made = false;
    std::string leaf;
    const int parent = Parent(rel, &leaf);
    if (parent < 0) return -1;
    int r = 0;
    if (vktSys().mkdirat(parent, leaf.c_str(), kVktDirMode) != 0) {
      r = errno == EEXIST ? 0 : -1;
    } else {
      *made = true;
      r = durable ? vktSys().fsync(parent) : 0;
    }
    const int saved = errno;
    Done(parent);
    errno = saved;
    return r;
  }

  // Removes the empty directory rel.
  void RemoveDir(const std::string& rel) const {
    std::string leaf;
    const int parent = Parent(rel, &leaf);
    if (parent < 0) return;
    vktSys().unlinkat(parent, leaf.c_str(), AT_REMOVEDIR);
    Done(parent);
  }

 private:
  int fd_;
};

// Removes the entry name of the directory parent: a directory with everything
// in it, anything else by its name. Symlinks are removed, never followed.
// False when something stayed.
bool RemoveAt(int parent, const std::string& name) {
  const VktSysTable& sys = vktSys();
  struct stat st;
  if (sys.fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return sys.unlinkat(parent, name.c_str(), 0) == 0;
  const int fd = sys.openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  DIR* d = sys.fdopendir(fd);
  if (d == nullptr) {
    sys.close(fd);
    return false;
  }
  std::vector<std::string> names;
  while (struct dirent* e = sys.readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names.push_back(e->d_name);
    }
  }
  bool ok = true;
  for (const std::string& n : names) ok = RemoveAt(fd, n) && ok;
  sys.closedir(d);
  return sys.unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

// The engine's letters of work files: the sub-indexes' file letters.
constexpr char kWorkLetters[] = "KPLQMRNS";

// Whether the extension of a file of the stem is one of a session's work
// files: "XXX" (a work part) or "X" and two digits (the section files of a
// merge level), X one of `ours`. Other files that share the stem, such as
// another program's "stem.SHM" beside the index, are not the session's.
bool IsWorkExtension(const char* ext, const std::string& ours) {
  const char x = ext[0];
  if (x == '\0' || ours.find(x) == std::string::npos) return false;
  const bool part = ext[1] == x && ext[2] == x;
  const bool level =
      std::isdigit(static_cast<unsigned char>(ext[1])) && std::isdigit(static_cast<unsigned char>(ext[2]));
  return part || level;
}

// Removes the work files "stem.XYY" of a session in their directory, X one
// of letters (any of ours when letters is empty).
void RemoveWorkFiles(const std::string& dir_stem, const std::string& letters) {
  const std::string dir = Parent(dir_stem);
  const std::string stem = dir_stem.substr(dir_stem.rfind('/') + 1) + ".";
  const std::string& ours = letters.empty() ? std::string(kWorkLetters) : letters;
  const VktSysTable& sys = vktSys();
  const int fd = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return;
  DIR* d = sys.fdopendir(fd);
  if (d == nullptr) {
    sys.close(fd);
    return;
  }
  std::vector<std::string> found;
  while (struct dirent* e = sys.readdir(d)) {
    std::string n = e->d_name;
    if (n.size() == stem.size() + 3 && n.compare(0, stem.size(), stem) == 0 &&
        IsWorkExtension(n.c_str() + stem.size(), ours)) {
      found.push_back(n);
    }
  }
  for (const std::string& n : found) RemoveAt(fd, n);
  sys.closedir(d);
}

}  // namespace

bool vktRemoveTree(const std::string& path) {
  const std::string parent = Parent(path);
  const int fd = vktSys().open(parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return errno == ENOENT;
  const bool ok = RemoveAt(fd, path.substr(path.rfind('/') + 1));
  vktSys().close(fd);
  return ok;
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

// Sets 16/2339 for a journal that names what it may not (errfname2 the
// name), or that does not decode.
void JournalDamaged(const std::string& path, const std::string& what, ApiStatus* st) {
  vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrJournalDamaged, path.c_str(),
                   what.empty() ? nullptr : what.c_str(), 0);
}

// The first step of a journal that names what a journal may not: a kind
// other than 'R' and 'D', a name outside the index's directory (see
// RecordEntry), a directory made other than the index's own, a symlink
// (or a file) where a step starts or on its way. Empty when there is none.
std::string BadStep(const EntryDir& root, const Entries& steps, const std::string& idxname) {
  for (const auto& e : steps) {
    const std::string& a = e.second.first;
    const std::string& b = e.second.second;
    if (e.first == 'D') {
      if (a != idxname || !b.empty()) return a;
    } else if (e.first != 'R' || !RecordEntry(a, idxname)) {
      return a;
    } else if (!RecordEntry(b, idxname)) {
      return b;
    } else if (root.Probe(a) < 0) {
      return a;
    } else if (root.Probe(b) < 0) {
      return b;
    }
  }
  return std::string();
}

// Rolls the steps forward: each directory made when missing, each rename
// whose source exists and whose target does not. 0 or -1 (9/2342, 5/2341).
int RollForward(const std::string& dir, const EntryDir& root, const Entries& steps,
                ApiStatus* st) {
  for (const auto& e : steps) {
    const std::string& from = e.second.first;
    const std::string& to = e.second.second;
    if (e.first == 'D') {
      bool made;
      if (root.MakeDir(from, true, &made) != 0) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, Shown(dir, from).c_str());
        return -1;
      }
      continue;
    }
    if (root.Probe(from) != 1 || root.Probe(to) != 0) continue;
    bool renamed;
    if (root.Rename(from, to, true, &renamed) != 0) {
      if (renamed) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, Shown(dir, to).c_str());
      } else {
        vktSetErrnoStatus(st, VKT_RC_RENAME, kVktErrJournalRename, Shown(dir, from).c_str(),
                          Shown(dir, to).c_str());
      }
      return -1;
    }
  }
  return 0;
}

// Resolves the journal of (name, dir) with the gate held exclusively: a
// journal there now is one whose writer died, or could not undo its commit.
// One that names anything outside the index's directory changes nothing
// (16/2339) and stays.
int ResolveUnderGate(const std::string& dir, const std::string& name, ApiStatus* st) {
  const std::string path = JournalPath(dir, name);
  const VktSysTable& sys = vktSys();
  // A journal that was being written when its writer died never took effect.
  sys.unlink((path + "~").c_str());
  int fd = sys.open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == ENOENT) return 0;
    if (errno == ELOOP) {
      JournalDamaged(path, std::string(), st);
    } else {
      vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrJournalRead, path.c_str());
    }
    return -1;
  }
  struct stat fst;
  std::vector<unsigned char> bytes;
  const bool regular = sys.fstat(fd, &fst) == 0 && S_ISREG(fst.st_mode);
  const bool read_ok = regular && ReadAll(fd, &bytes);
  sys.close(fd);
  Entries entries;
  if (!regular) {
    // A FIFO, a device or a directory in the journal's place is no journal.
    JournalDamaged(path, std::string(), st);
    return -1;
  }
  if (!read_ok) {
    vktSetErrnoStatus(st, VKT_RC_READ, kVktErrJournalRead, path.c_str());
    return -1;
  }
  if (!Decode(kJournalTag, bytes, &entries)) {
    JournalDamaged(path, std::string(), st);
    return -1;
  }
  EntryDir root(dir);
  if (!root.ok()) {
    vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrJournalRead, dir.c_str());
    return -1;
  }
  const std::string bad = BadStep(root, entries, name);
  if (!bad.empty()) {
    JournalDamaged(path, bad, st);
    return -1;
  }
  if (RollForward(dir, root, entries, st) != 0) return -1;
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
  // The steps name entries of the index's directory, relative to it.
  Entries entries;
  for (const Step& s : steps_) {
    const std::string a = Relative(dir_, s.from);
    const std::string b = s.kind == 'R' ? Relative(dir_, s.to) : std::string();
    if (a.empty() || (s.kind == 'R' && b.empty())) {
      vktSetFileStatus(st, VKT_RC_UNEXPECTED, kVktErrJournalPath, (a.empty() ? s.from : s.to).c_str(),
                       nullptr, 0);
      return -1;
    }
    entries.push_back({s.kind, {a, b}});
  }
  EntryDir root(dir_);
  if (!root.ok()) {
    vktSetErrnoStatus(st, VKT_RC_OPEN, kVktErrJournalWrite, dir_.c_str());
    return -1;
  }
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
    const std::string tmp = path + "~";
    int fd = sys.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kVktFileMode);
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
  std::vector<bool> made(entries.size(), false);
  for (; done < entries.size(); ++done) {
    const std::string& a = entries[done].second.first;
    const std::string& b = entries[done].second.second;
    if (entries[done].first == 'D') {
      bool m;
      if (root.MakeDir(a, durable_, &m) != 0) {
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, Shown(dir_, a).c_str());
        made[done++] = m;
        break;
      }
      made[done] = m;
      continue;
    }
    bool renamed;
    if (root.Rename(a, b, durable_, &renamed) != 0) {
      if (renamed) {
        // The rename took place but may not last: undone with the others.
        vktSetErrnoStatus(st, VKT_RC_WRITE, kVktErrSync, Shown(dir_, b).c_str());
        ++done;
      } else {
        vktSetErrnoStatus(st, VKT_RC_RENAME, kVktErrJournalRename, Shown(dir_, a).c_str(),
                          Shown(dir_, b).c_str());
      }
      break;
    }
  }
  if (done < entries.size() || vktStatusFailed(st)) {
    // Undo what was done; a journal whose undo failed stays for the next
    // open to roll forward.
    bool undone = true;
    while (done > 0) {
      const auto& e = entries[--done];
      if (e.first == 'D') {
        // A directory this commit made goes when nothing else moved in.
        if (made[done]) root.RemoveDir(e.second.first);
        continue;
      }
      bool renamed;
      undone = root.Rename(e.second.second, e.second.first, false, &renamed) == 0 && undone;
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

// The entry of a session record that names what a record may not, or
// nullptr: a 'T' tree other than a temporary of ours in the index's
// directory, an 'S' source other than the index itself, a 'W' stem other
// than the index's or a temporary's name in its work directory, letters
// other than ours, another kind.
const std::string* BadRecord(const Entries& entries, const std::string& idxname) {
  for (const auto& e : entries) {
    const std::string& path = e.second.first;
    const std::string& other = e.second.second;
    bool ok = false;
    if (e.first == 'T') {
      ok = PlainName(path) && IsTempName(path);
    } else if (e.first == 'S') {
      ok = path == idxname && !other.empty();
    } else if (e.first == 'W') {
      const std::string stem = path.substr(path.rfind('/') + 1);
      ok = PlainName(stem) && (stem == idxname || IsTempName(stem)) &&
           other.find_first_not_of(kWorkLetters) == std::string::npos;
    }
    if (!ok) return &path;
  }
  return nullptr;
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
  // What dead sessions made and recorded in these locks goes now; a record
  // that names anything else changes nothing and is reported.
  for (int u = 0; u < 2; ++u) {
    if (fd_[u] < 0) continue;
    std::vector<unsigned char> bytes;
    Entries entries;
    if (!ReadAll(fd_[u], &bytes) || bytes.empty()) continue;
    if (Decode(kSessionTag, bytes, &entries)) {
      if (const std::string* bad = BadRecord(entries, name_)) {
        vktSetFileStatus(st, VKT_RC_INTEGRITY, kVktErrLockRecordDamaged,
                         LockPath(dir_, name_, u).c_str(), bad->c_str(), 0);
        recorded_on_disk_[u] = true;
        Release();
        return -1;
      }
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
  // Trees and move sources are entries of the index's directory, recorded
  // by their names in it.
  const std::string name = kind == 'W' ? path : Relative(dir_, path);
  if (name.empty()) {
    vktSetFileStatus(st, VKT_RC_UNEXPECTED, kVktErrJournalPath, path.c_str(), nullptr, 0);
    return -1;
  }
  entries_.push_back({kind, name, other});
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
  return Record(kind, path, st);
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

void VktMaintenanceLock::CleanEntries(const std::vector<Entry>& entries) const {
  EntryDir root(dir_);
  for (const auto& e : entries) {
    if (e.kind == 'W') RemoveWorkFiles(e.path, e.other);
    if (!root.ok()) continue;
    if (e.kind == 'T') RemoveAt(root.fd(), e.path);
    if (e.kind == 'S' && ::Exists(e.other)) RemoveAt(root.fd(), e.path);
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

VktReaderGate::~VktReaderGate() {
  if (stamp_ == nullptr || fd_ < 0) {
    Unlock(fd_);
    return;
  }
  vktSys().flock(fd_, LOCK_UN);
  stamp_->fd_plus_one = fd_ + 1;
}

void VktReaderGate::Stamp(VktGateStamp* stamp) {
  vktGateStampClear(stamp);
  struct stat st;
  if (fd_ < 0 || vktSys().fstat(fd_, &st) != 0) return;
  vktTakeDirStamp(st, &stamp->dir);
  stamp_ = stamp;
}

bool vktGateStampHolds(const VktGateStamp& stamp) {
  if (stamp.fd_plus_one <= 0 || !stamp.dir.trusted) return false;
  struct stat st;
  if (vktSys().fstat(stamp.fd_plus_one - 1, &st) != 0) return false;
  return vktDirStampShows(stamp.dir, st);
}

void vktGateStampClear(VktGateStamp* stamp) {
  if (stamp->fd_plus_one > 0) vktSys().close(stamp->fd_plus_one - 1);
  *stamp = VktGateStamp{};
}

VktWriterGate::VktWriterGate(const char* dir_a, const char* dir_b) {
  const VktSysTable& sys = vktSys();
  const char* dirs[2] = {dir_a, dir_b};
  struct stat st[2];
  for (int i = 0; i < 2; ++i) {
    if (dirs[i] == nullptr) continue;
    const std::string dir = IndexDir(dirs[i]);
    fd_[i] = sys.open(dir.c_str(), O_RDONLY | O_DIRECTORY, 0);
    if (fd_[i] >= 0 && sys.fstat(fd_[i], &st[i]) != 0) {
      sys.close(fd_[i]);
      fd_[i] = -1;
    }
  }
  if (fd_[0] >= 0 && fd_[1] >= 0) {
    if (st[0].st_dev == st[1].st_dev && st[0].st_ino == st[1].st_ino) {
      sys.close(fd_[1]);
      fd_[1] = -1;
    } else if (st[1].st_dev < st[0].st_dev ||
               (st[1].st_dev == st[0].st_dev && st[1].st_ino < st[0].st_ino)) {
      std::swap(fd_[0], fd_[1]);
    }
  }
  for (int& fd : fd_) {
    if (fd >= 0 && sys.flock(fd, LOCK_EX) != 0) {
      sys.close(fd);
      fd = -1;
    }
  }
}

VktWriterGate::~VktWriterGate() {
  Unlock(fd_[1]);
  Unlock(fd_[0]);
}
