// Test helpers for files: a scoped temporary directory, a scoped change of
// the current directory, and whole-file reads and writes.
#ifndef VKT_TESTS_SUPPORT_TEMP_DIR_H_
#define VKT_TESTS_SUPPORT_TEMP_DIR_H_

#include <string>
#include <vector>

namespace vkttest {

// A fresh directory under $TMPDIR (or /tmp), removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Path(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

// Changes the current directory for the scope.
class ScopedChdir {
 public:
  explicit ScopedChdir(const std::string& dir);
  ~ScopedChdir();

 private:
  std::string old_;
};

std::vector<unsigned char> ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
void WriteFile(const std::string& path, const std::string& text);
bool Exists(const std::string& path);
// Names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& dir);
void RemoveTree(const std::string& path);

// "00 0a ff" (spaces optional) to bytes.
std::vector<unsigned char> Hex(const std::string& text);
std::string ToHex(const std::vector<unsigned char>& bytes);
// The same bytes as one run of hex digits, without blanks.
std::string ToHexRun(const unsigned char* p, int n);
// The bytes of a hex fixture file (tests/fixtures/**/*.hex): hex digits,
// '#' starts a comment, a line "@zeros N" stands for N zero bytes.
std::vector<unsigned char> ReadHexFixture(const std::string& path);

}  // namespace vkttest

#endif  // VKT_TESTS_SUPPORT_TEMP_DIR_H_
