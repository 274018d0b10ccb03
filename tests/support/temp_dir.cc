/*
 * Gives tests a scratch directory and the file helpers around it. TempDir makes a directory and
 * removes its whole tree at the end of its scope, and ScopedChdir enters a directory and returns.
 * The free functions read, write, list and remove files and convert between bytes and hex text.
 * Reading or listing something that cannot be opened gives an empty result, while WriteFile throws
 * when it cannot open its file.
 */
#include "tests/support/temp_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vkttest {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vkttest.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable copy ending in a null byte.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = buf.data();
}

TempDir::~TempDir() { RemoveTree(path_); }

ScopedChdir::ScopedChdir(const std::string& dir) {
  char buf[4096];
  // If getcwd fails, old_ stays empty and the destructor does not try to go back.
  if (getcwd(buf, sizeof buf) != nullptr) old_ = buf;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed: " + dir);
}

ScopedChdir::~ScopedChdir() {
  // A destructor must not throw, so a failed return is only printed.
  if (!old_.empty() && chdir(old_.c_str()) != 0) std::perror("chdir back");
}

std::vector<unsigned char> ReadFile(const std::string& path) {
  std::vector<unsigned char> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A missing file reads like an empty one; Exists tells them apart.
  if (f == nullptr) return out;
  unsigned char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void WriteFile(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<unsigned char>(text.begin(), text.end()));
}

bool Exists(const std::string& path) {
  struct stat st;
  // lstat looks at the link itself, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (struct dirent* e = readdir(d)) {
    // Without this test RemoveTree would descend into "." and "..".
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.push_back(e->d_name);
  }
  closedir(d);
  // readdir promises no order; sorting makes the lists comparable.
  std::sort(out.begin(), out.end());
  return out;
}

void RemoveTree(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return;
  // A symbolic link to a directory is not a directory to lstat, so it is unlinked and its target
  // stays. Children go first because rmdir takes only an empty directory.
  if (S_ISDIR(st.st_mode)) {
    for (const std::string& name : ListDir(path)) RemoveTree(path + "/" + name);
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Characters that are not hex digits are skipped, even inside a pair, and an unpaired last digit
// is dropped: "4 1" gives the byte 0x41, but "0x41" gives only 0x04.
std::vector<unsigned char> Hex(const std::string& text) {
  std::vector<unsigned char> out;
  int hi = -1;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    else continue;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(static_cast<unsigned char>(hi * 16 + v));
      hi = -1;
    }
  }
  return out;
}

std::string ToHexRun(const unsigned char* p, int n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += kDigits[p[i] >> 4];
    out += kDigits[p[i] & 15];
  }
  return out;
}

std::string ToHex(const std::vector<unsigned char>& bytes) {
  std::string out;
  // Room for a blank, two digits and the null byte.
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i == 0 ? "%02x" : " %02x", bytes[i]);
    out += b;
  }
  return out;
}

std::vector<unsigned char> ReadHexFixture(const std::string& path) {
  std::vector<unsigned char> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find gives npos and substr keeps the whole line.
    line = line.substr(0, line.find('#'));
    size_t at = line.find_first_not_of(" \t");
    if (at != std::string::npos && line.compare(at, 6, "@zeros") == 0) {
      // "@zeros 16" appends 16 zero bytes; std::stoul skips the blank and throws when no number
      // follows.
      out.resize(out.size() + std::stoul(line.substr(at + 6)), 0);
      continue;
    }
    // Each line is decoded by itself, so a digit pair cannot run over a line end.
    std::vector<unsigned char> bytes = Hex(line);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace vkttest
