// The registry stand-in against a private state directory: values of each
// type, names of any case, the "more data" answer, refused key paths,
// deletion, the values file's layout and damage to it.
#include "platform/service/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/service/errors.h"
#include "platform/service/state_dir.h"
#include "tests/support/temp_dir.h"

namespace {

using svc::kHkeyLocalMachine;
using svc::RegKey;

// Each test gets its own state directory, so a registry written by one test is not seen by the
// next.
class RegistryTest : public ::testing::Test {
 protected:
  // The registry is found through the environment, so the variable has to be set before a test
  // opens its first key.
  void SetUp() override { setenv("KQ5QV_STATEDIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KQ5QV_STATEDIR"); }

  // Answers an open key that the caller closes. The check does not end the test: after a failed
  // creation the caller gets the null that k began with, and the path is printed.
  RegKey* Create(const char* path) {
    RegKey* k = nullptr;
    EXPECT_EQ(svc::RegCreateKey(kHkeyLocalMachine, path, &k), svc::kOk) << path;
    return k;
  }
  // The size is that of the string object, so a trailing NUL is stored only when the caller counts
  // it in. A literal with "\0" needs its length given: std::string("abc\0", 4) stores four bytes,
  // "abc" stores three.
  int SetString(RegKey* k, const char* name, uint32_t type, const std::string& bytes) {
    return svc::RegSetValue(k, name, type, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  // The value's bytes as the query answers them, or "" with *rc set.
  std::string Query(RegKey* k, const char* name, uint32_t* type, int* rc) {
    // The first call passes no buffer and a size of 0. It answers kOk with the size needed, not
    // "more data", and that size is used for the second call.
    uint32_t size = 0;
    *rc = svc::RegQueryValue(k, name, type, nullptr, &size);
    if (*rc != svc::kOk) return "";
    // The filler byte is not zero, so a byte the query counts but does not write shows up in the
    // comparison.
    std::string buf(size, '\xEE');
    *rc = svc::RegQueryValue(k, name, type, &buf[0], &size);
    // The second call's size decides the length answered. If that call fails, the caller has to
    // look at *rc, since the string may still hold filler.
    buf.resize(size);
    return buf;
  }
  // Takes the path as it lies on disk: lower case, with slashes between the components, as in
  // "software/a/b". An empty string gives the directory that holds the root's own keys.
  std::string KeyDir(const std::string& folded) const {
    return dir_.path() + "/registry/HKEY_LOCAL_MACHINE/" + folded;
  }

  vkttest::TempDir dir_;
};

TEST_F(RegistryTest, ValuesOfEachTypeComeBackUnderAnyCaseOfTheirNames) {
  RegKey* k = Create("SYSTEM\\CurrentControlSet\\Services\\KQ5 Lumisift\\Parameters");
  uint32_t level = 2;
  // The double word is given as the machine's own four bytes. The expected "\x02\0\0\0" below is
  // the value 2 in little-endian order.
  ASSERT_EQ(svc::RegSetValue(k, "DebugLevel", svc::kRegDword, &level, sizeof level), svc::kOk);
  ASSERT_EQ(SetString(k, "Path", svc::kRegExpandSz, std::string("%SystemRoot%;D:\\TOOLS\0", 22)), svc::kOk);
  ASSERT_EQ(SetString(k, "File", svc::kRegSz, std::string("/opt/x\0", 7)), svc::kOk);
  svc::RegCloseKey(k);

  // A second handle, opened by the same path in another mix of cases, shows that key names are
  // matched without regard to case and that the values outlive the handle that wrote them.
  RegKey* again = nullptr;
  ASSERT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "system\\CURRENTCONTROLSET\\services\\kq5 lumisift\\PARAMETERS", &again),
            svc::kOk);
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
  } cases[] = {
      {"DEBUGLEVEL", svc::kRegDword, std::string("\x02\0\0\0", 4)},
      {"path", svc::kRegExpandSz, std::string("%SystemRoot%;D:\\TOOLS\0", 22)},
      {"FiLe", svc::kRegSz, std::string("/opt/x\0", 7)},
  };
  for (const Case& c : cases) {
    uint32_t type = 0;
    int rc = -1;
    // Query runs first and sets type and rc; only then are the two checked.
    EXPECT_EQ(Query(again, c.name, &type, &rc), c.bytes) << c.name;
    EXPECT_EQ(rc, svc::kOk) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  // Writing under another case replaces the value; its type is what the
  // writer gives (an expandable string stays one when written back).
  ASSERT_EQ(SetString(again, "PATH", svc::kRegExpandSz, std::string("%SystemRoot%\0", 13)), svc::kOk);
  uint32_t type = 0;
  int rc = -1;
  // The new value is shorter than the old one, 13 bytes against 22. Comparing the whole string
  // shows that nothing of the old tail is left.
  EXPECT_EQ(Query(again, "Path", &type, &rc), std::string("%SystemRoot%\0", 13));
  EXPECT_EQ(type, svc::kRegExpandSz);
  svc::RegCloseKey(again);
}

// The size answered counts the NUL that the query adds. "abc" stored as three bytes needs four,
// and an empty string needs one, so a buffer of 0 is too small even for that. A double word gets
// no such extra byte.
TEST_F(RegistryTest, AValueAndItsNulThatDoNotFitAnswerMoreDataWithTheSizeNeeded) {
  RegKey* k = Create("SOFTWARE\\Test");
  ASSERT_EQ(SetString(k, "Terminated", svc::kRegSz, std::string("abc\0", 4)), svc::kOk);
  ASSERT_EQ(SetString(k, "Unterminated", svc::kRegSz, "abc"), svc::kOk);
  ASSERT_EQ(SetString(k, "Empty", svc::kRegExpandSz, ""), svc::kOk);
  uint32_t seven = 7;
  ASSERT_EQ(svc::RegSetValue(k, "Number", svc::kRegDword, &seven, sizeof seven), svc::kOk);
  struct Case {
    const char* name;
    uint32_t buffer;
    int rc;
    uint32_t size;
    std::string bytes;
  } cases[] = {
      {"Terminated", 3, svc::kErrMoreData, 4, ""},
      {"Terminated", 4, svc::kOk, 4, std::string("abc\0", 4)},
      {"Terminated", 260, svc::kOk, 4, std::string("abc\0", 4)},
      // A string stored without its NUL comes back with one.
      {"Unterminated", 3, svc::kErrMoreData, 4, ""},
      {"Unterminated", 4, svc::kOk, 4, std::string("abc\0", 4)},
      {"Empty", 0, svc::kErrMoreData, 1, ""},
      {"Empty", 1, svc::kOk, 1, std::string("\0", 1)},
      {"Number", 3, svc::kErrMoreData, 4, ""},
      {"Number", 4, svc::kOk, 4, std::string("\x07\0\0\0", 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " in " + std::to_string(c.buffer));
    // One byte more than the query is told of serves as a guard. With a buffer of 0 the string
    // holds the guard alone, so &buf[0] is still a valid address.
    std::string buf(c.buffer + 1, '\xEE');
    // size goes in as the room available and comes out as the size needed or written, so it is set
    // afresh for each case.
    uint32_t size = c.buffer;
    uint32_t type = 0;
    EXPECT_EQ(svc::RegQueryValue(k, c.name, &type, &buf[0], &size), c.rc);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(buf[c.buffer], '\xEE');  // nothing written past the buffer
    if (c.rc == svc::kOk) {
      EXPECT_EQ(buf.substr(0, size), c.bytes);
    } else {
      // A refused query leaves the buffer as it was: there is no partial copy that a caller could
      // take for the value.
      EXPECT_EQ(buf.substr(0, c.buffer), std::string(c.buffer, '\xEE'));
    }
  }
  svc::RegCloseKey(k);
}

TEST_F(RegistryTest, MissingKeysAndValuesAnswerTwoAndBadRequestsEightySeven) {
  RegKey* k = nullptr;
  EXPECT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "SOFTWARE\\Nobody\\Here", &k), svc::kErrFileNotFound);
  // A failed open leaves the handle null, so there is nothing to close.
  EXPECT_EQ(k, nullptr);
  EXPECT_EQ(svc::RegDeleteKey(kHkeyLocalMachine, "SOFTWARE\\Nobody"), svc::kErrFileNotFound);
  RegKey* soft = Create("SOFTWARE");
  uint32_t type = 0, size = 4;
  char buf[4];
  EXPECT_EQ(svc::RegQueryValue(soft, "none", &type, buf, &size), svc::kErrFileNotFound);
  EXPECT_EQ(svc::RegDeleteValue(soft, "none"), svc::kErrFileNotFound);
  uint32_t v = 1;
  // A double word has to be exactly four bytes; three are refused rather than padded.
  EXPECT_EQ(svc::RegSetValue(soft, "short", svc::kRegDword, &v, 3), svc::kErrInvalidParameter);
  // The size is right for a double word here, so it is the type that gets this value refused.
  EXPECT_EQ(svc::RegSetValue(soft, "binary", 3, &v, 4), svc::kErrInvalidParameter);
  // An empty path would name the root itself, which cannot be deleted.
  EXPECT_EQ(svc::RegDeleteKey(kHkeyLocalMachine, ""), svc::kErrInvalidParameter);
  svc::RegCloseKey(soft);
}

TEST_F(RegistryTest, KeyPathsWithEmptyDotOrSlashComponentsAreRefusedAndTouchNothing) {
  RegKey* soft = Create("SOFTWARE");
  svc::RegCloseKey(soft);
  // Taken after SOFTWARE has been created, so that the comparison at the end sees only what the
  // refused calls did.
  std::vector<std::string> before = vkttest::ListDir(dir_.path() + "/registry");
  // A leading, trailing or doubled backslash makes an empty component. "SOFTWARE\..\SOFTWARE"
  // would lead back to a key that exists, and is still refused: the components themselves are
  // judged, not the place they lead to. The last row but one holds a control character.
  const char* bad[] = {"..",          "SOFTWARE\\..",  "SOFTWARE\\..\\..\\x", ".",       "SOFTWARE\\.\\x",
                       "a\\\\b",      "\\SOFTWARE",    "SOFTWARE\\",          "a/b",     "SOFTWARE\\..\\SOFTWARE",
                       "x\x01y",      "..\\registry"};
  for (const char* path : bad) {
    RegKey* k = nullptr;
    EXPECT_EQ(svc::RegCreateKey(kHkeyLocalMachine, path, &k), svc::kErrInvalidParameter) << path;
    EXPECT_EQ(svc::RegOpenKey(kHkeyLocalMachine, path, &k), svc::kErrInvalidParameter) << path;
    EXPECT_EQ(svc::RegDeleteTree(kHkeyLocalMachine, path), svc::kErrInvalidParameter) << path;
    EXPECT_EQ(k, nullptr);
  }
  EXPECT_EQ(vkttest::ListDir(dir_.path() + "/registry"), before);
  // Only the two top keys are there. Neither "a" nor "x" was made on the way to a refusal.
  EXPECT_EQ(vkttest::ListDir(KeyDir("")), (std::vector<std::string>{"software", "system"}));
}

// Nothing is created first: opening alone has to find these keys in an empty state directory.
TEST_F(RegistryTest, AFreshRegistryHasTheMachinesKeys) {
  for (const char* path : {"SOFTWARE", "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application",
                           "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"}) {
    RegKey* k = nullptr;
    EXPECT_EQ(svc::RegOpenKey(kHkeyLocalMachine, path, &k), svc::kOk) << path;
    svc::RegCloseKey(k);
  }
}

TEST_F(RegistryTest, DeletingAKeyRemovesItAndATreeGoesWhole) {
  // Creating the deepest key also makes A and B above it.
  svc::RegCloseKey(Create("SOFTWARE\\A\\B\\C"));
  RegKey* b = nullptr;
  ASSERT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "SOFTWARE\\A\\B", &b), svc::kOk);
  // B now holds a value as well as a subkey. The deletions below show that only the subkey stands
  // in the way: once C is gone, B goes together with its value.
  ASSERT_EQ(SetString(b, "v", svc::kRegSz, "x"), svc::kOk);
  // A key with subkeys is not deleted alone.
  EXPECT_EQ(svc::RegDeleteKey(kHkeyLocalMachine, "SOFTWARE\\A\\B"), svc::kErrAccessDenied);
  // The path is taken relative to the open key, and its case does not matter here either.
  EXPECT_EQ(svc::RegDeleteKey(b, "c"), svc::kOk);
  RegKey* k = nullptr;
  EXPECT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "SOFTWARE\\A\\B\\C", &k), svc::kErrFileNotFound);
  EXPECT_EQ(svc::RegDeleteKey(kHkeyLocalMachine, "SOFTWARE\\A\\B"), svc::kOk);
  EXPECT_FALSE(vkttest::Exists(KeyDir("software/a/b")));
  // The handle outlived its key, which was deleted by path above, and still has to be closed.
  svc::RegCloseKey(b);

  svc::RegCloseKey(Create("SOFTWARE\\T\\U\\V"));
  RegKey* u = nullptr;
  ASSERT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "SOFTWARE\\T\\U", &u), svc::kOk);
  // The value sits in the middle of the tree, so the deletion has to clear files as well as
  // directories at that level.
  ASSERT_EQ(SetString(u, "v", svc::kRegSz, "x"), svc::kOk);
  svc::RegCloseKey(u);
  EXPECT_EQ(svc::RegDeleteTree(kHkeyLocalMachine, "software\\t"), svc::kOk);
  // "a" is left from the first half, where only B and C were deleted. The tree's deletion did not
  // reach its neighbour.
  EXPECT_EQ(vkttest::ListDir(KeyDir("software")), std::vector<std::string>{"a"});
}

TEST_F(RegistryTest, TheValuesFileFollowsItsLayoutAndDamageIsReported) {
  RegKey* k = Create("SOFTWARE\\Layout");
  svc::RegCloseKey(k);
  const std::string file = KeyDir("software/layout/VALUES");
  // Written by hand from the layout: a double word, an expandable string
  // with a NUL, a name and data with escaped characters.
  vkttest::WriteFile(file, std::string("KQ5REG 1\n"
                                       "4\tDebugLevel\t2\n"
                                       "2\tPath\t%SystemRoot%;C:\\\\X\\x00\n"
                                       "1\tTab\\tName\tline\\nbreak\\r\\x7F\n"));
  ASSERT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "SOFTWARE\\Layout", &k), svc::kOk);
  uint32_t type = 0;
  int rc = -1;
  // The file holds the number as decimal text, and the query turns it back into four bytes.
  EXPECT_EQ(Query(k, "debuglevel", &type, &rc), std::string("\x02\0\0\0", 4));
  EXPECT_EQ(type, svc::kRegDword);
  EXPECT_EQ(Query(k, "PATH", &type, &rc), std::string("%SystemRoot%;C:\\X\0", 18));
  EXPECT_EQ(type, svc::kRegExpandSz);
  // The name is unescaped before it is compared, so a real tab finds it. The data is 12 bytes
  // without a NUL in the file and comes back as 13.
  EXPECT_EQ(Query(k, "tab\tname", &type, &rc), std::string("line\nbreak\r\x7F\0", 13));

  // A write keeps every value and writes the layout.
  uint32_t three = 3;
  // Only the data of the matching line changes. The value keeps the spelling DebugLevel and its
  // place at the top, although the write named it in capitals.
  ASSERT_EQ(svc::RegSetValue(k, "DEBUGLEVEL", svc::kRegDword, &three, sizeof three), svc::kOk);
  auto bytes = vkttest::ReadFile(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "KQ5REG 1\n"
            "4\tDebugLevel\t3\n"
            "2\tPath\t%SystemRoot%;C:\\\\X\\x00\n"
            "1\tTab\\tName\tline\\nbreak\\r\\x7F\n");
  // The temporary file used for the rewrite is gone, leaving the values file alone in the
  // directory.
  EXPECT_EQ(vkttest::ListDir(KeyDir("software/layout")), std::vector<std::string>{"VALUES"});

  const char* damaged[] = {
      "KQ5REG 2\n",                  // another format
      "KQ5REG 1\n4\tDebugLevel\n",   // no data field
      "KQ5REG 1\n4\tDebugLevel\tx\n",  // a double word that is no number
      "KQ5REG 1\n9\tOdd\tx\n",       // an unknown type
      "KQ5REG 1\n1\tName\tbad\\q\n",  // a bad escape
      "KQ5REG 1\n1\tName\tcut\\x4",  // no line end, a cut escape
  };
  // The key stays open while its file changes underneath, so these answers also show that a call
  // reads the file anew and does not answer from memory.
  for (const char* text : damaged) {
    vkttest::WriteFile(file, std::string(text));
    // Several of these texts have no DebugLevel line at all, yet the answer is a bad database and
    // not a missing value. Damage in one line makes the whole file unreadable.
    EXPECT_EQ(Query(k, "DebugLevel", &type, &rc), "") << text;
    EXPECT_EQ(rc, svc::kErrBadDatabase) << text;
    // A write has to carry over the values already there, so it is refused too when they cannot be
    // read.
    EXPECT_EQ(svc::RegSetValue(k, "other", svc::kRegDword, &three, sizeof three), svc::kErrBadDatabase) << text;
  }
  svc::RegCloseKey(k);
}

// A rewrite takes a temporary name made of the process id and a number:
// what a writer killed before its rename left under the name this process
// takes next (its id reused) does not stop the write.
TEST_F(RegistryTest, WhatAKilledWriterWithTheSameProcessIdLeftDoesNotStopAWrite) {
  RegKey* k = Create("SOFTWARE\\X");
  // Any directory serves for the probe. The guess relies on the number being counted per process
  // and not per directory.
  svc::Fd scratch(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY));
  std::string probe = svc::UniqueName(scratch.get(), "VALUES.new.");
  size_t dot = probe.rfind('.');
  // The next name is the probe's with its last number raised by one: a probe ending in ".4" gives
  // ".5". Nothing may take a name between the probe and the write, or the planted file would not
  // be in the way.
  std::string next = probe.substr(0, dot + 1) + std::to_string(std::stoul(probe.substr(dot + 1)) + 1);
  vkttest::WriteFile(KeyDir("software/x/") + next, std::string("half"));
  uint32_t v = 7;
  EXPECT_EQ(svc::RegSetValue(k, "N", svc::kRegDword, &v, sizeof v), svc::kOk);
  uint32_t type = 0;
  int rc = 0;
  EXPECT_EQ(Query(k, "N", &type, &rc), std::string("\x07\0\0\0", 4));
  // The leftover was cleared away or replaced, not stepped around: its name is free again after
  // the write.
  EXPECT_FALSE(vkttest::Exists(KeyDir("software/x/") + next));
  svc::RegCloseKey(k);
}

TEST_F(RegistryTest, ALinkInPlaceOfAKeyIsNotFollowed) {
  svc::RegCloseKey(Create("SOFTWARE"));
  vkttest::TempDir elsewhere;
  // The link takes the folded name, since that is the name a lookup of "Linked" goes to on disk.
  ASSERT_EQ(::symlink(elsewhere.path().c_str(), KeyDir("software/linked").c_str()), 0);
  RegKey* k = nullptr;
  EXPECT_EQ(svc::RegOpenKey(kHkeyLocalMachine, "SOFTWARE\\Linked", &k), svc::kErrAccessDenied);
  // The link is refused as a middle component too, before anything is made below it. The empty
  // directory checked next confirms that.
  EXPECT_EQ(svc::RegCreateKey(kHkeyLocalMachine, "SOFTWARE\\Linked\\Deeper", &k), svc::kErrAccessDenied);
  EXPECT_TRUE(vkttest::ListDir(elsewhere.path()).empty());
}

}  // namespace
