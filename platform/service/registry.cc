// The registry stand-in (see registry.h).
#include "platform/service/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/service/errors.h"
#include "platform/service/state_dir.h"

namespace svc {

// Stores a tree of keys as nested directories, with the values of a key in one text file inside
// its directory. SplitPath turns a path into folded components, and Walk follows them one
// directory descriptor at a time, so an open key is a descriptor rather than a path. The
// predefined root has no descriptor of its own: KeyDir opens its directory on each use, building
// it first if it is missing. Changes to values go through ChangeValues, which locks the key's
// directory, loads the whole file, edits the list in memory and rewrites the file. RegQueryValue
// loads the same file without the lock and relies on the atomic rewrite.
struct RegKey {
  bool predefined = false;
  Fd dir;
};

namespace {

// A static object, which is why RegCloseKey tests `predefined` before it deletes.
RegKey g_local_machine{true, Fd()};

constexpr char kRegistryDir[] = "registry";
constexpr char kRootDir[] = "HKEY_LOCAL_MACHINE";
constexpr char kValuesFile[] = "VALUES";
// LoadValues compares this byte for byte, newline included, so a change here makes existing values
// files read as damaged.
constexpr char kHeader[] = "KQ5REG 1\n";
constexpr size_t kMaxComponent = 255;
constexpr size_t kMaxValueName = 16383;
// Limits the bytes given to RegSetValue, not the stored text, which can be up to four times as
// long because a control byte may escape to four characters.
constexpr uint32_t kMaxData = 1u << 20;
constexpr size_t kMaxValuesFile = 64u << 20;
// The keys a fresh machine has.
const char* const kFreshKeys[] = {
    "SOFTWARE",
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
};

// For a double word `data` holds the 4 raw bytes in host order, not the decimal text of the file.
struct Value {
  std::string name;
  uint32_t type;
  std::string data;
};

bool SameName(const std::string& a, const char* b) { return FoldName(a) == FoldName(b); }

// Splits a key path into its folded components; 87 for a bad component.
int SplitPath(const char* path, std::vector<std::string>* out) {
  out->clear();
  // Null and empty both give an empty list, with which Walk ends at the parent itself.
  if (path == nullptr || *path == '\0') return kOk;
  std::string s(path);
  size_t start = 0;
  // For "A\B" the first pass takes "A" and moves `start` to 2; the second finds no separator,
  // takes "B" and stops. A leading, trailing or doubled separator gives an empty component and is
  // refused.
  for (;;) {
    size_t end = s.find('\\', start);
    std::string c = s.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A component becomes a directory name, where "." and ".." would lead to the key itself or its
    // parent instead of a subkey.
    if (c.empty() || c == "." || c == ".." || c.size() > kMaxComponent) return kErrInvalidParameter;
    for (unsigned char ch : c) {
      // `ch` is unsigned, so bytes from 0x80 up, as in UTF-8 text, pass the 0x20 test instead of
      // comparing as negative.
      if (ch == '/' || ch < 0x20 || ch == 0x7F) return kErrInvalidParameter;
    }
    out->push_back(FoldName(c));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return kOk;
}

int OpenKeyDir(int dir_fd, const std::string& name, bool create, Fd* out) {
  return OpenDirAt(dir_fd, name.c_str(), create, out);
}

// Makes the keys of `path` under dir_fd.
int MakeKeys(int dir_fd, const char* path) {
  std::vector<std::string> parts;
  int rc = SplitPath(path, &parts);
  // Starts from a duplicate, so the caller's descriptor is not owned here and stays open.
  Fd cur(::dup(dir_fd));
  if (!cur.valid()) return LastError();
  for (const std::string& p : parts) {
    // Also covers a failed SplitPath, which can leave the components before the bad one in
    // `parts`; they must not be made.
    if (rc != kOk) break;
    Fd next;
    rc = OpenKeyDir(cur.get(), p, true, &next);
    cur = std::move(next);
  }
  return rc;
}

// Opens the root key's directory, making the registry with the keys of a
// fresh machine when there is none yet.
int OpenRoot(Fd* out) {
  Fd reg;
  int rc = OpenStateSubdir(kRegistryDir, true, &reg);
  if (rc != kOk) return rc;
  rc = OpenDirAt(reg.get(), kRootDir, false, out);
  // Success and failures other than a missing root end here.
  if (rc != kErrFileNotFound) return rc;
  // Built under a temporary name and published whole.
  std::string temp = UniqueName(reg.get(), std::string(kRootDir) + ".new.");
  rc = MakeDirAt(reg.get(), temp.c_str());
  if (rc != kOk) return rc;
  Fd t;
  rc = OpenDirAt(reg.get(), temp.c_str(), false, &t);
  for (const char* k : kFreshKeys) {
    if (rc == kOk) rc = MakeKeys(t.get(), k);
  }
  // Several processes may build a root at once. RENAME_NOREPLACE lets one of them publish; the
  // others get EEXIST, which counts as success because a complete root is then in place.
  if (rc == kOk && ::renameat2(reg.get(), temp.c_str(), reg.get(), kRootDir, RENAME_NOREPLACE) != 0 &&
      errno != EEXIST) {
    rc = LastError();
  }
  // The temporary name is still there when this process did not publish, after an error or a lost
  // race. After a successful rename the test fails and the live root is left alone.
  if (t.valid() && ::faccessat(reg.get(), temp.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0) {
    RemoveEntriesAt(t.get());
    ::unlinkat(reg.get(), temp.c_str(), AT_REMOVEDIR);
  }
  if (rc != kOk) return rc;
  // Opened by its final name, so the winner and the losers of the race get the same root.
  return OpenDirAt(reg.get(), kRootDir, false, out);
}

// The directory of `key`: its own, or the root's opened into *holder.
int KeyDir(RegKey* key, Fd* holder, int* fd) {
  if (key == nullptr) return kErrInvalidHandle;
  // An opened key lends its descriptor: `*holder` stays empty, and `*fd` is good only while the
  // key is open.
  if (!key->predefined) {
    *fd = key->dir.get();
    return kOk;
  }
  // Here `*holder` owns the descriptor, so the caller must keep it alive as long as it uses `*fd`.
  int rc = OpenRoot(holder);
  *fd = holder->get();
  return rc;
}

// Walks from `parent` along the first `count` components, making missing
// keys with `create`; *created tells whether the last one was made.
int Walk(RegKey* parent, const std::vector<std::string>& parts, size_t count, bool create, Fd* out,
         bool* created = nullptr) {
  Fd holder;
  int base = -1;
  int rc = KeyDir(parent, &holder, &base);
  if (rc != kOk) return rc;
  // Reopening "." gives `cur` a descriptor of its own, independent of the parent key's. With
  // `count` 0 this is the result: a second handle on the same directory.
  Fd cur(::openat(base, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!cur.valid()) return LastError();
  if (created != nullptr) *created = false;
  for (size_t i = 0; i < count; ++i) {
    Fd next;
    rc = OpenKeyDir(cur.get(), parts[i], false, &next);
    if (rc == kErrFileNotFound && create) {
      rc = MakeDirAt(cur.get(), parts[i].c_str());
      // Creating "a\b" with both missing makes two directories but reports on "b" alone. A key
      // that another process makes first is reported as not created.
      if (rc == kOk && created != nullptr && i + 1 == count) *created = true;
      // Another process may have made the directory since the failed open, so an existing one is
      // opened like a new one.
      if (rc == kOk || rc == named::kErrAlreadyExists) rc = OpenKeyDir(cur.get(), parts[i], false, &next);
    }
    // Parents made before the failure stay, and `*out` is left untouched.
    if (rc != kOk) return rc;
    cur = std::move(next);
  }
  *out = std::move(cur);
  return kOk;
}

// ---- values file ----

void Escape(const std::string& in, std::string* out) {
  for (unsigned char c : in) {
    switch (c) {
      case '\\': *out += "\\\\"; break;
      // LoadValues splits on raw tabs and newlines, so neither may survive in a name or in data.
      case '\t': *out += "\\t"; break;
      case '\n': *out += "\\n"; break;
      case '\r': *out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          // Room for four characters and the terminator. A NUL inside a stored string becomes
          // "\x00" this way and keeps its place.
          char buf[5];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          *out += buf;
        } else {
          *out += static_cast<char>(c);
        }
    }
  }
}

// Lower case is accepted too, although Escape writes upper case; -1 marks anything that is no hex
// digit.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape. On false `*out` holds what was decoded up to the bad escape, so callers must
// discard it.
bool Unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      *out += c;
      continue;
    }
    if (++i >= in.size()) return false;
    switch (in[i]) {
      case '\\': *out += '\\'; break;
      case 't': *out += '\t'; break;
      case 'n': *out += '\n'; break;
      case 'r': *out += '\r'; break;
      case 'x': {
        // Both digits must be there: for the input "\x4" `i` is 1 and `i` + 2 equals the size, 3.
        // For "\x0A" the digits give 0 * 16 + 10, a newline.
        if (i + 2 >= in.size()) return false;
        int hi = HexDigit(in[i + 1]);
        int lo = HexDigit(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        *out += static_cast<char>(hi * 16 + lo);
        // Leaves `i` on the second digit; the loop's increment steps past it.
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

// A type added here is stored in the escaped string form unless LoadValues and SaveValues both get
// a case for it.
bool KnownType(uint32_t t) { return t == kRegSz || t == kRegExpandSz || t == kRegDword; }

int LoadValues(int dir_fd, std::vector<Value>* values) {
  values->clear();
  std::string text;
  int rc = ReadFileAt(dir_fd, kValuesFile, kMaxValuesFile, &text);
  // A key that has had no value written has no file, which reads as an empty list.
  if (rc == kErrFileNotFound) return kOk;
  if (rc != kOk) return rc;
  const size_t header = std::strlen(kHeader);
  if (text.compare(0, header, kHeader) != 0) return kErrBadDatabase;
  size_t pos = header;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) return kErrBadDatabase;
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t t1 = line.find('\t');
    // Hands npos on when the first tab is missing, since `t1 + 1` would then wrap to 0 and search
    // from the start. In "4<TAB>Count<TAB>7" `t1` is 1 and `t2` is 7, so the name is the 5 bytes
    // from index 2.
    size_t t2 = t1 == std::string::npos ? t1 : line.find('\t', t1 + 1);
    if (t2 == std::string::npos) return kErrBadDatabase;
    Value v;
    std::string data_text = line.substr(t2 + 1);
    if (!ParseDecimal32(line.substr(0, t1), &v.type) || !KnownType(v.type) ||
        !Unescape(line.substr(t1 + 1, t2 - t1 - 1), &v.name)) {
      return kErrBadDatabase;
    }
    if (v.type == kRegDword) {
      uint32_t n;
      if (!ParseDecimal32(data_text, &n)) return kErrBadDatabase;
      v.data.assign(reinterpret_cast<const char*>(&n), sizeof n);
    } else if (!Unescape(data_text, &v.data)) {
      return kErrBadDatabase;
    }
    values->push_back(std::move(v));
  }
  return kOk;
}

int SaveValues(int dir_fd, const std::vector<Value>& values) {
  std::string text = kHeader;
  for (const Value& v : values) {
    text += std::to_string(v.type);
    text += '\t';
    Escape(v.name, &text);
    text += '\t';
    if (v.type == kRegDword) {
      uint32_t n;
      // Needs 4 bytes in `data`, which RegSetValue checks and LoadValues produces.
      std::memcpy(&n, v.data.data(), sizeof n);
      text += std::to_string(n);
    } else {
      Escape(v.data, &text);
    }
    text += '\n';
  }
  return RewriteFileAt(dir_fd, kValuesFile, text, FileModeIn(dir_fd));
}

// Holds an exclusive lock of a key's directory while its values change.
class KeyLock {
 public:
  // An flock lock belongs to the open file description. Reopening "." gives the lock its own, so
  // two callers using the same key's descriptor still exclude each other.
  explicit KeyLock(int dir_fd) : fd_(::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.valid()) {
      rc_ = LastError();
      return;
    }
    // Blocks until the holder lets go; a signal that interrupts the wait just starts it again.
    while (::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) {
        rc_ = LastError();
        return;
      }
    }
  }
  int rc() const { return rc_; }

 private:
  Fd fd_;
  int rc_ = kOk;
};

// The result points into `*values` and becomes invalid when the vector grows or shrinks.
Value* Find(std::vector<Value>* values, const char* name) {
  for (Value& v : *values) {
    if (SameName(v.name, name)) return &v;
  }
  return nullptr;
}

// Changes the values of `key` under its lock: loads them, lets `change`
// work on them (a result other than 0 leaves the file as it was) and saves
// them.
template <typename Change>
int ChangeValues(RegKey* key, Change change) {
  Fd holder;
  int fd = -1;
  int rc = KeyDir(key, &holder, &fd);
  if (rc != kOk) return rc;
  // Taken before loading and held past the save. Two writers that both loaded first would each
  // save their own list, and one change would be lost.
  KeyLock lock(fd);
  if (lock.rc() != kOk) return lock.rc();
  std::vector<Value> values;
  rc = LoadValues(fd, &values);
  if (rc == kOk) rc = change(&values);
  return rc == kOk ? SaveValues(fd, values) : rc;
}

// Opens the key `sub_key` names for its deletion: its parent's directory,
// its own, and its stored name.
int OpenDoomedKey(RegKey* parent, const char* sub_key, Fd* parent_dir, Fd* dir, std::string* name) {
  std::vector<std::string> parts;
  int rc = SplitPath(sub_key, &parts);
  if (rc != kOk) return rc;
  // An empty path names `parent` itself, for which there is no parent directory to remove it from.
  if (parts.empty()) return kErrInvalidParameter;
  // Stops one component short: for "A\B\C" it opens "a\b" and leaves "c" as the name to remove.
  rc = Walk(parent, parts, parts.size() - 1, false, parent_dir);
  if (rc != kOk) return rc;
  *name = parts.back();
  return OpenKeyDir(parent_dir->get(), *name, false, dir);
}

}  // namespace

RegKey* const kHkeyLocalMachine = &g_local_machine;

int RegOpenKey(RegKey* parent, const char* sub_key, RegKey** out) {
  *out = nullptr;
  std::vector<std::string> parts;
  int rc = SplitPath(sub_key, &parts);
  if (rc != kOk) return rc;
  Fd dir;
  rc = Walk(parent, parts, parts.size(), false, &dir);
  if (rc != kOk) return rc;
  *out = new RegKey{false, std::move(dir)};
  return kOk;
}

int RegCreateKey(RegKey* parent, const char* sub_key, RegKey** out, bool* created) {
  *out = nullptr;
  std::vector<std::string> parts;
  int rc = SplitPath(sub_key, &parts);
  if (rc != kOk) return rc;
  Fd dir;
  rc = Walk(parent, parts, parts.size(), true, &dir, created);
  if (rc != kOk) return rc;
  *out = new RegKey{false, std::move(dir)};
  return kOk;
}

int RegCloseKey(RegKey* key) {
  if (key != nullptr && !key->predefined) delete key;
  return kOk;
}

int RegDeleteKey(RegKey* parent, const char* sub_key) {
  Fd parent_dir, dir;
  std::string name;
  int rc = OpenDoomedKey(parent, sub_key, &parent_dir, &dir, &name);
  if (rc != kOk) return rc;
  KeyLock lock(dir.get());
  if (lock.rc() != kOk) return lock.rc();
  // The directory stream takes over its descriptor, so the scan gets a separate one and `dir`
  // stays usable afterwards.
  Fd scan(::openat(dir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = scan.valid() ? ::fdopendir(scan.get()) : nullptr;
  if (d == nullptr) return LastError();
  // closedir closes the descriptor from here on; without the release it would be closed twice.
  scan.Release();
  bool has_subkeys = false;
  while (struct dirent* e = ::readdir(d)) {
    struct stat st;
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0 &&
        ::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
      has_subkeys = true;
    }
  }
  ::closedir(d);
  if (has_subkeys) return kErrAccessDenied;
  rc = RemoveEntriesAt(dir.get());  // the values file and what a killed writer left
  if (rc != kOk) return rc;
  // Removes an empty directory only, so a subkey made after the scan turns into an error here.
  if (::unlinkat(parent_dir.get(), name.c_str(), AT_REMOVEDIR) != 0) return LastError();
  return kOk;
}

int RegDeleteTree(RegKey* parent, const char* sub_key) {
  Fd parent_dir, dir;
  std::string name;
  int rc = OpenDoomedKey(parent, sub_key, &parent_dir, &dir, &name);
  if (rc != kOk) return rc;
  return RemoveTreeAt(parent_dir.get(), name.c_str());
}

int RegQueryValue(RegKey* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  if (name == nullptr || (data != nullptr && size == nullptr)) return kErrInvalidParameter;
  Fd holder;
  int fd = -1;
  int rc = KeyDir(key, &holder, &fd);
  if (rc != kOk) return rc;
  std::vector<Value> values;
  rc = LoadValues(fd, &values);
  if (rc != kOk) return rc;
  Value* v = Find(&values, name);
  if (v == nullptr) return kErrFileNotFound;
  std::string answer = v->data;
  // The two stored bytes "ab" are answered as three, so a 2-byte buffer gets 234 with `*size` set
  // to 3. An empty string comes back as a single NUL.
  if (v->type != kRegDword && (answer.empty() || answer.back() != '\0')) answer += '\0';
  if (type != nullptr) *type = v->type;
  uint32_t needed = static_cast<uint32_t>(answer.size());
  if (data == nullptr) {
    if (size != nullptr) *size = needed;
    return kOk;
  }
  if (*size < needed) {
    *size = needed;
    return kErrMoreData;
  }
  std::memcpy(data, answer.data(), needed);
  *size = needed;
  return kOk;
}

int RegSetValue(RegKey* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  if (name == nullptr || std::strlen(name) > kMaxValueName || !KnownType(type) || size > kMaxData ||
      (data == nullptr && size != 0) || (type == kRegDword && size != sizeof(uint32_t))) {
    return kErrInvalidParameter;
  }
  // Copied by length, so NULs inside the data are kept.
  std::string bytes(static_cast<const char*>(data), size);
  return ChangeValues(key, [&](std::vector<Value>* values) {
    if (Value* v = Find(values, name)) {
      v->type = type;
      v->data = bytes;
    } else {
      values->push_back(Value{name, type, bytes});
    }
    return kOk;
  });
}

int RegDeleteValue(RegKey* key, const char* name) {
  if (name == nullptr) return kErrInvalidParameter;
  return ChangeValues(key, [&](std::vector<Value>* values) {
    for (size_t i = 0; i < values->size(); ++i) {
      if (SameName((*values)[i].name, name)) {
        // Returning at once is enough, because RegSetValue replaces a matching value instead of
        // adding a second one.
        values->erase(values->begin() + static_cast<long>(i));
        return kOk;
      }
    }
    return kErrFileNotFound;
  });
}

}  // namespace svc
