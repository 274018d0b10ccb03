/*
 * Lets a customer library score the hits of a call and re-sorts them by that score. runUserExit
 * first builds the table of cached values, then finds, loads and calls the library, and sorts only
 * after that call returns; a failure before that gives its own result and leaves the order as it
 * was. The value table points into the open cache and is freed on return, so the library must not
 * keep pointers to it.
 */
#include "procedures/user_exit.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "common/path.h"
#include "procedures/search_call.h"

namespace {

constexpr const char* kLibDirectory = "lib";

// Owned by root or by the account the host runs as, and writable by
// neither group nor others.
bool Trusted(const struct stat& st) {
  if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// A userScore that is not a number sorts after every number.
bool ScoresBefore(const HitRecord* a, const HitRecord* b) {
  // Testing x first makes two NaN scores equal, which keeps this the strict weak ordering
  // stable_sort requires. Scores 2, NaN, 5 come out as 5, 2, NaN.
  float x = a->userScore;
  float y = b->userScore;
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x > y;
}

// Loads the library, calls its entry and unloads it: false when the
// library cannot be used or lacks the entry.
bool CallExit(const char* directory, const char* terms, HitTable* hits, const ValueTable* values,
              const void* user_info) {
  std::string path, why;
  if (!userExitLibrary(&path, &why)) return false;
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of the call; RTLD_LOCAL
  // keeps the library's symbols from libraries loaded later.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ::dlerror();
    return false;
  }
  void* entry = ::dlsym(library, QTSFPUIF_ENTRY_NAME);
  if (entry == nullptr) {
    ::dlclose(library);
    return false;
  }
  reinterpret_cast<QtsQueryUserExitFn>(entry)(directory, terms, hits, values, user_info);
  ::dlclose(library);
  return true;
}

}  // namespace

bool userExitLibrary(std::string* path, std::string* why) {
  const char* root = std::getenv("KQ5QVPATH");
  if (root == nullptr || root[0] == '\0') {
    *why = "KQ5QVPATH is not set";
    return false;
  }
  std::string wanted = std::string(root) + kPathSepStr + kLibDirectory + kPathSepStr + kUserExitFile;
  char real[PATH_MAX];
  // Links are resolved first, so the checks below and the later load name the file itself. A file
  // that does not exist already fails here.
  if (::realpath(wanted.c_str(), real) == nullptr) {
    *why = wanted + ": " + std::strerror(errno);
    return false;
  }
  struct stat file;
  if (::stat(real, &file) != 0 || !S_ISREG(file.st_mode)) {
    *why = std::string(real) + " is not a regular file";
    return false;
  }
  std::string directory(real, std::strrchr(real, kPathSep) - real);
  struct stat dir;
  // A file directly under the root leaves an empty directory string, so the separator itself is
  // examined.
  if (::stat(directory.empty() ? kPathSepStr : directory.c_str(), &dir) != 0) {
    *why = directory + ": " + std::strerror(errno);
    return false;
  }
  if (!Trusted(file) || !Trusted(dir)) {
    *why = std::string(real) + " or its directory may be changed by another account";
    return false;
  }
  *path = real;
  return true;
}

bool buildValueTable(const HitList& hits, const ShmSegmentSet* cache, std::vector<unsigned char>* table) {
  const ShmSuperBlock* sb = shmSuper(cache);
  int32_t columns = 0;
  while (sb != nullptr && columns < kShmColumns && sb->col_name[columns][0] != '\0') ++columns;
  size_t entries = static_cast<size_t>(hits.count()) * static_cast<size_t>(columns);
  // The zero fill provides the extra last entry; with no hits or no columns the table still has
  // that one.
  table->assign(offsetof(ValueTable, values) + sizeof(ValueEntry) * (entries + 1), 0);
  ValueTable* t = reinterpret_cast<ValueTable*>(table->data());
  t->columnCount = columns;
  for (int32_t r = 0; r < hits.count(); ++r) {
    const HitRecord* record = hits.record(r);
    for (int32_t c = 0; c < columns; ++c) {
      ShmValue v;
      if (shmLocateValue(cache, static_cast<uint32_t>(record->docNumber), c, &v) != ShmLocate::kOk) return false;
      // Entries run row by row: with 3 columns, value 1 of record 2 is entry 2 * 3 + 1 = 7.
      ValueEntry& e = t->values[static_cast<size_t>(r) * static_cast<size_t>(columns) + static_cast<size_t>(c)];
      e.value = v.data;
      e.length = v.size;
    }
  }
  return true;
}

void sortByUserScore(std::vector<HitRecord*>* order) { std::stable_sort(order->begin(), order->end(), ScoresBefore); }

ExitResult runUserExit(SearchCall& call) {
  std::vector<unsigned char> values;
  try {
    if (!buildValueTable(call.hits, call.cache.get(), &values)) return ExitResult::kCacheFault;
  } catch (const std::bad_alloc&) {
    return ExitResult::kNoMemory;
  }
  char directory[kDirectoryValueSize + 1];
  // Works on a copy, so the appended separator does not reach call.index_directory.
  std::snprintf(directory, sizeof directory, "%s", call.index_directory);
  appendSeparator(directory, sizeof directory);
  HitTable* hits = reinterpret_cast<HitTable*>(call.hits.table());
  if (!CallExit(directory, call.parts[0], hits, reinterpret_cast<const ValueTable*>(values.data()),
                call.params.user_info)) {
    return ExitResult::kMissing;
  }
  sortByUserScore(&call.hits.order());
  return ExitResult::kCalled;
}
