/*
 * Deletes an index's files: the entry named by the path, with its whole tree if it is a directory,
 * then its siblings named with a dot and a suffix, and the marker last. Work goes through open
 * directory descriptors, while the path strings are carried along for reporting. The first error
 * stops the run and is returned as an errno value; an entry already gone counts as removed.
 */
#include "common/index_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/index_path.h"
#include "common/path.h"

namespace {

// The names in the directory open on fd (without "." and ".."); errno on
// failure.
int listNames(int fd, std::vector<std::string>* names) {
  // closedir closes the descriptor it was given, so it gets a copy and fd stays open for the
  // caller. The copy shares its read position with fd, hence the rewind.
  int copy = ::dup(fd);
  if (copy < 0) return errno;
  DIR* d = ::fdopendir(copy);
  if (d == nullptr) {
    int err = errno;
    ::close(copy);
    return err;
  }
  ::rewinddir(d);
  // readdir returns null both at the end and on an error; only errno tells them apart.
  errno = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      names->push_back(e->d_name);
    }
  }
  int err = errno;
  ::closedir(d);
  return err;
}

// Removes the entry `name` of the directory open on dirfd: a directory
// (not a link to one) with everything in it, anything else as itself.
int removeEntry(int dirfd, const std::string& name, const std::string& shown, std::string* failed) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    *failed = shown;
    return errno;
  }
  if (S_ISDIR(st.st_mode)) {
    int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      *failed = shown;
      return errno;
    }
    // The names are collected before the first removal, so the directory does not change while it
    // is being read.
    std::vector<std::string> names;
    int err = listNames(fd, &names);
    for (size_t i = 0; err == 0 && i < names.size(); ++i) {
      err = removeEntry(fd, names[i], shown + kPathSepStr + names[i], failed);
    }
    ::close(fd);
    if (err != 0) {
      // A deeper call has already named the entry that failed; the name is still empty only when
      // listing this directory failed.
      if (failed->empty()) *failed = shown;
      return err;
    }
  }
  if (::unlinkat(dirfd, name.c_str(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0 &&
      errno != ENOENT) {
    *failed = shown;
    return errno;
  }
  return 0;
}

// Removes the entry `name` unless it is a directory.
int removeFile(int dirfd, const std::string& name, const std::string& shown, std::string* failed) {
  struct stat st;
  if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return 0;
    *failed = shown;
    return errno;
  }
  if (S_ISDIR(st.st_mode)) return 0;
  return removeEntry(dirfd, name, shown, failed);
}

// Removes a top-level entry with `remove` and, when it was there and is
// gone, names it in *removed (none: not asked).
template <typename Remove>
int removeNoted(Remove remove, int dirfd, const std::string& name, const std::string& shown, std::string* failed,
                std::vector<std::string>* removed) {
  struct stat st;
  bool there = removed != nullptr && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  int err = remove(dirfd, name, shown, failed);
  // The second look is needed because removeFile returns 0 for a directory it leaves in place.
  if (err == 0 && there && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    removed->push_back(shown);
  }
  return err;
}

}  // namespace

int removeIndexFiles(const char* index_path, std::string* failed, std::vector<std::string>* removed) {
  failed->clear();
  std::string path = index_path != nullptr ? index_path : "";
  size_t sep = path.rfind(kPathSep);
  // The separator stays in dir, so "/a/idx" gives "/a/" and "idx", and "/idx" gives "/" rather
  // than an empty name.
  std::string dir = sep == std::string::npos ? "." : path.substr(0, sep + 1);
  std::string id = sep == std::string::npos ? path : path.substr(sep + 1);
  if (id.empty()) return 0;
  if (id == "." || id == "..") {
    *failed = path;
    return EINVAL;
  }

  int dirfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ENOENT) return 0;
    *failed = dir;
    return errno;
  }
  int err = removeNoted(removeEntry, dirfd, id, path, failed, removed);
  std::vector<std::string> names;
  if (err == 0) err = listNames(dirfd, &names);
  if (err != 0 && failed->empty()) *failed = dir;
  // The dot keeps other indexes out: for "idx", the file "idx.1" matches but "idx1.1" does not.
  const std::string prefix = id + ".";
  const std::string marker = id + kMarkerSuffix;
  for (size_t i = 0; err == 0 && i < names.size(); ++i) {
    const std::string& n = names[i];
    if (n.size() >= prefix.size() && n.compare(0, prefix.size(), prefix) == 0 && n != marker) {
      err = removeNoted(removeFile, dirfd, n, dir + n, failed, removed);
    }
  }
  // The marker goes last, so an earlier failure leaves it in place.
  if (err == 0) err = removeNoted(removeFile, dirfd, marker, dir + marker, failed, removed);
  ::close(dirfd);
  return err;
}
