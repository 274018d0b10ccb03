/*
 * Exercises operations on the whole set of files of a part, on real temporary directories:
 * removing, renaming, copying, moving, opening, checking and appending, and comparing or writing
 * headers. Parts come from SyntheticPart through BuildSynthPart and WriteSynthPart, and results
 * are compared as logical contents, because one logical file may be a directory of pieces. Each
 * call reports through an ApiStatus, whose code and file name the tests check. A FaultInjector
 * acts only while it is in scope, so each one stands in a block that ends before the results are
 * examined.
 */
#include "engine/storage/file_set_ops.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/core/index_object.h"
#include "engine/storage/part_format.h"
#include "engine/storage/part_reader.h"
#include "engine/base/status.h"
#include "engine/base/stream.h"
#include "tests/support/engine_file.h"
#include "tests/support/fault_sys.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Exists;
using vkttest::FaultInjector;
using vkttest::ListDir;
using vkttest::FileName;
using vkttest::MakeFileSet;
using vkttest::ReadLogical;
using vkttest::WriteLogical;
using vkttest::TempDir;

// An existing directory is accepted, since writing a part may already have made it. mkdir makes
// one level only, so callers create the index directory before those inside it. A failed assertion
// leaves this helper, not the calling test.
void MakeDir(const std::string& path) { ASSERT_TRUE(mkdir(path.c_str(), 0777) == 0 || errno == EEXIST) << path; }

// A part of n 'F' keys of two-byte units ("a0", "a1", ...), each with a few
// documents and positions.
vkttest::SynthPart SyntheticPart(int n) {
  vkttest::SynthPart part = vkttest::NgramPart();
  // A reference, so the settings below change the part that is returned.
  IndexHeader& h = part.header;
  h.mark_class1 = 0x11;
  h.mark_class2 = 0x12;
  h.hangul_class = 8;
  for (int i = 0; i < n; ++i) {
    vkttest::SynthKey key;
    key.kind = kVktKeyFixed;
    // Four bytes, that is two units, different for each i and ascending with it: i = 49 gives 00
    // 61 03 01.
    key.key = {0x00, static_cast<uint8_t>('a' + i / 256), static_cast<uint8_t>(i / 16),
               static_cast<uint8_t>(i % 16)};
    // Document i has two positions and document i + 7 has one. Key 0 therefore has documents 0 and
    // 7, and document 7 turns up again in key 7.
    key.docs = {{i, {1, 3 + i}}, {i + 7, {2}}};
    part.keys.push_back(key);
  }
  // One marker with postings of its own, so that tests can also follow a posting offset held in
  // the header.
  part.markers[38] = {{0, {}}, {5, {}}};
  // A fixed time makes the image the same each time it is built.
  part.time = 1000;
  return part;
}

// Writes a part and returns its set. The kind lets a test put several generations or parts side by
// side under one index.
FileSet WritePart(const std::string& dir, int keys, PartKind kind = kVktPartMain) {
  FileSet fs = MakeFileSet(dir, "IDX", "Full", kind);
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(SyntheticPart(keys)));
  return fs;
}

// The two files of a part are equal at a and b.
void ExpectSameParts(const FileSet& a, const FileSet& b) {
  for (FileCode code : {kVktFileKey, kVktFilePosting}) {
    std::vector<unsigned char> da = ReadLogical(FileName(a, code));
    std::vector<unsigned char> db = ReadLogical(FileName(b, code));
    // Existence is tested as well, so that equality cannot rest on two files that are both absent.
    EXPECT_TRUE(Exists(FileName(a, code))) << FileName(a, code);
    EXPECT_TRUE(Exists(FileName(b, code))) << FileName(b, code);
    EXPECT_EQ(da, db) << FileName(a, code) << " vs " << FileName(b, code);
  }
}

// Takes the set by value: the stream opened here lives in the copy, and the caller's set stays
// closed.
IndexHeader HeaderOf(FileSet fs) {
  ApiStatus st{};
  IndexHeader h{};
  EXPECT_EQ(vktOpenIndexFile(&fs, "rb", &st), 0) << st.retcode << "/" << st.errcode;
  EXPECT_GE(vktReadIndexHeader(&fs, &h, nullptr, &st), 0) << st.retcode << "/" << st.errcode;
  vktCloseIndexFile(&fs, &st);
  return h;
}

// ---- Removal ---------------------------------------------------------------------

TEST(RemoveIndexFile, MissingFilesRemoveNothing) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  ApiStatus st{};
  // Having nothing to remove counts as success.
  EXPECT_EQ(vktRemoveIndexFile(&fs, &st), 0);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(ListDir(t.path()).empty());
}

TEST(RemoveIndexFile, RemovesFilesAndEmptyPartDirectory) {
  TempDir t;
  FileSet fs = WritePart(t.path(), 3);
  // One more file inside the part directory. The directory can go only if the removal takes this
  // file too.
  WriteLogical(FileName(fs, kVktFileSecondSuffix | 2), {1, 2, 3});
  ApiStatus st{};
  EXPECT_EQ(vktRemoveIndexFile(&fs, &st), 0);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_FALSE(Exists(FileName(fs, kVktFileDirectory)));
  EXPECT_TRUE(Exists(FileName(fs, kVktFileDirectory | 2)));  // the index directory stays
}

TEST(RemoveIndexFile, PartDirectoryHoldingOtherFilesStays) {
  TempDir t;
  FileSet fs = WritePart(t.path(), 3);
  vkttest::WriteFile(FileName(fs, kVktFileDirectory) + "/other", std::string("x"));
  ApiStatus st{};
  // The directory is not empty and so cannot be removed, but this is not treated as a failure;
  // only the part's own files have to go.
  EXPECT_EQ(vktRemoveIndexFile(&fs, &st), 0);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(ListDir(FileName(fs, kVktFileDirectory)), std::vector<std::string>{"other"});
}

TEST(RemoveIndexFile, FailedRemovalNamesTheFile) {
  TempDir t;
  FileSet fs = WritePart(t.path(), 3);
  ApiStatus st{};
  {
    // The key file is itself a directory of pieces, so the first rmdir belongs to it and not to
    // the part directory. That is why the status names the key file.
    FaultInjector fault(1, EACCES, vkttest::kFaultRmdir);
    EXPECT_EQ(vktRemoveIndexFile(&fs, &st), -1);
  }
  EXPECT_EQ(st.retcode, VKT_RC_DELETE);
  EXPECT_EQ(st.errcode, kVktErrRemoveKeyFile);
  EXPECT_EQ(std::string(st.errfname1), FileName(fs, kVktFileKey));
  EXPECT_EQ(st.system_errno, EACCES);
  EXPECT_TRUE(Exists(FileName(fs, kVktFilePosting)));  // the first failure ends it
}

TEST(RemoveIndexFile, DoesNothingAfterAFailure) {
  TempDir t;
  FileSet fs = WritePart(t.path(), 3);
  ApiStatus st{};
  // A status that already holds a failure: the removal must return at once, touch no file and keep
  // the first error.
  vktSetStatus(&st, VKT_RC_READ, 1);
  EXPECT_EQ(vktRemoveIndexFile(&fs, &st), -1);
  EXPECT_TRUE(Exists(FileName(fs, kVktFileKey)));
  EXPECT_EQ(st.errcode, 1);
}

TEST(RemoveDelLists, RemovesBothListsAndTheDirectory) {
  TempDir t;
  FileSet a = WritePart(t.path(), 2, kVktPartMain);
  // Only names the list of the supplementary part; no such part is written.
  FileSet b = MakeFileSet(t.path(), "IDX", "Full", kVktPartSupp);
  MakeDir(FileName(a, kVktFileDirectory | kVktFileDelList));
  vkttest::WriteFile(FileName(a, kVktFileDelList), std::string(36, '\0'));
  vkttest::WriteFile(FileName(b, kVktFileDelList), std::string(36, '\0'));
  ApiStatus st{};
  vktRemoveDelLists(&a, &b, &st);
  EXPECT_EQ(st.retcode, 0);
  // Both lists lie in one directory, so it can go only after both files are gone.
  EXPECT_FALSE(Exists(FileName(a, kVktFileDirectory | kVktFileDelList)));
}

TEST(RemoveDelLists, DirectoryThatStaysIsReported) {
  TempDir t;
  FileSet a = WritePart(t.path(), 2, kVktPartMain);
  FileSet b = MakeFileSet(t.path(), "IDX", "Full", kVktPartSupp);
  std::string dir = FileName(a, kVktFileDirectory | kVktFileDelList);
  MakeDir(dir);
  vkttest::WriteFile(dir + "/other", std::string("x"));
  ApiStatus st{};
  // Unlike a part directory, a list directory that cannot be removed for a leftover file is
  // reported as an error.
  vktRemoveDelLists(&a, &b, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RMDIR);
  EXPECT_EQ(st.errcode, kVktErrRemoveDelDir);
  EXPECT_EQ(std::string(st.errfname1), dir);
  EXPECT_EQ(st.system_errno, ENOTEMPTY);
}

// ---- Renaming --------------------------------------------------------------------

TEST(RenamePartDir, RenamesAndNeverReplaces) {
  TempDir t;
  // The part is written as the new generation, under "#ullmain", and renamed to "Fullmain".
  FileSet from = WritePart(t.path(), 2, kVktPartNewMain);
  FileSet to = MakeFileSet(t.path(), "IDX", "Full", kVktPartMain);
  ApiStatus st{};
  vktRenamePartDir(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(Exists(FileName(to, kVktFileKey)));
  EXPECT_FALSE(Exists(FileName(from, kVktFileDirectory)));

  // A second part at from cannot take the place of the first.
  WritePart(t.path(), 2, kVktPartNewMain);
  vktRenamePartDir(&from, &to, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RENAME);
  EXPECT_EQ(st.errcode, kVktErrRenamePartDir);
  EXPECT_EQ(std::string(st.errfname1), FileName(from, kVktFileDirectory));
  EXPECT_EQ(std::string(st.errfname2), FileName(to, kVktFileDirectory));
  EXPECT_EQ(st.system_errno, EEXIST);
  // The refused source keeps its files, so the caller can still use or remove it.
  EXPECT_TRUE(Exists(FileName(from, kVktFileKey)));
}

TEST(RenamePartDir, MissingSourceIsNoFailure) {
  TempDir t;
  FileSet from = MakeFileSet(t.path(), "IDX", "Full", kVktPartNewMain);
  FileSet to = MakeFileSet(t.path(), "IDX", "Full", kVktPartMain);
  ApiStatus st{};
  vktRenamePartDir(&from, &to, &st);
  // Both renames share one status, and neither may set it for a source that is not there.
  vktRenameDelDir(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
}

TEST(RenameDelDir, RenamesTheListDirectory) {
  TempDir t;
  FileSet from = WritePart(t.path(), 2, kVktPartNewMain);
  FileSet to = MakeFileSet(t.path(), "IDX", "Full", kVktPartMain);
  // The list directory lies beside the part directory, not inside it, so renaming the part does
  // not carry it along.
  MakeDir(FileName(from, kVktFileDirectory | kVktFileDelList));
  vkttest::WriteFile(FileName(from, kVktFileDelList), std::string(36, '\0'));
  ApiStatus st{};
  vktRenameDelDir(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_TRUE(Exists(t.path() + "/IDX/Fulldel/Main.DEL"));
  EXPECT_FALSE(Exists(t.path() + "/IDX/#ulldel"));

  MakeDir(FileName(from, kVktFileDirectory | kVktFileDelList));
  // The source directory is empty this time; it still may not replace the existing one.
  vktRenameDelDir(&from, &to, &st);
  EXPECT_EQ(st.retcode, VKT_RC_RENAME);
  EXPECT_EQ(st.errcode, kVktErrRenameDelDir);
}

// ---- Copying ---------------------------------------------------------------------

TEST(CopyIndexFiles, FiftyKeyPartCopiesEqual) {
  TempDir src, dst;
  FileSet from = WritePart(src.path(), 50);
  FileSet to = MakeFileSet(dst.path(), "IDX", "Full");
  // The target's directories are made from the outside in before the copy.
  MakeDir(FileName(to, kVktFileDirectory | 2));
  MakeDir(FileName(to, kVktFileDirectory));
  ApiStatus st{};
  vktCopyIndexFiles(&from, &to, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  ExpectSameParts(from, to);
  IndexHeader a = HeaderOf(from), b = HeaderOf(to);
  EXPECT_EQ(a.df_keys, 50);
  EXPECT_EQ(vktCompareIndexHeaders(&a, &b, &st), 0);
  // The copy is a piece directory.
  EXPECT_EQ(ListDir(FileName(to, kVktFileKey)), std::vector<std::string>{"0000"});
}

TEST(CopyIndexFiles, BlockFormatPartCopiesItsBlockFiles) {
  TempDir src, dst;
  FileSet from = MakeFileSet(src.path(), "IDX", "Full");
  FileSet to = MakeFileSet(dst.path(), "IDX", "Full");
  for (const FileSet* fs : {&from, &to}) {
    MakeDir(FileName(*fs, kVktFileDirectory | 2));
    MakeDir(FileName(*fs, kVktFileDirectory));
  }
  const FileCode codes[] = {0, 2, 3, 4, 0x12, 0x13, 0x14};
  // Each file holds its own code as the first byte, so contents that end up under a wrong name are
  // noticed: 0x13 is written as 13 09.
  for (FileCode c : codes) WriteLogical(FileName(from, c), {static_cast<unsigned char>(c), 9});
  ApiStatus st{};
  vktCopyIndexFiles(&from, &to, &st);
  ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  for (FileCode c : codes) {
    EXPECT_EQ(ReadLogical(FileName(to, c)), (std::vector<unsigned char>{static_cast<unsigned char>(c), 9}))
        << FileName(to, c);
  }
  // The source has no posting file, and the copy must not create one.
  EXPECT_FALSE(Exists(FileName(to, kVktFilePosting)));
}

TEST(CopyIndexFiles, DeletedListGoesWithLetterPairZeroOnly) {
  TempDir src, dst;
  FileSet from = WritePart(src.path(), 2);
  MakeDir(FileName(from, kVktFileDirectory | kVktFileDelList));
  vkttest::WriteFile(FileName(from, kVktFileDelList), std::vector<unsigned char>(36, 7));
  // Letter pair 1 goes first because both rounds copy into the same target. In the other order the
  // list from pair 0 would already lie there and the check for its absence would fail.
  for (int selector : {1, 0}) {
    FileSet f = from;
    f.selector = static_cast<uint8_t>(selector);
    // The same part under the other letter pair needs key and posting files of its own.
    if (selector == 1) vkttest::WriteSynthPart(f, vkttest::BuildSynthPart(SyntheticPart(1)));
    FileSet to = MakeFileSet(dst.path(), "IDX", "Full", kVktPartMain, selector);
    MakeDir(FileName(to, kVktFileDirectory | 2));
    MakeDir(FileName(to, kVktFileDirectory));
    ApiStatus st{};
    vktCopyIndexFiles(&f, &to, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
    // The test makes no list directory at the target, so the copy has to create it along with the
    // list.
    EXPECT_EQ(Exists(FileName(to, kVktFileDelList)), selector == 0) << selector;
  }
  EXPECT_EQ(ReadLogical(dst.path() + "/IDX/Fulldel/Main.DEL"), std::vector<unsigned char>(36, 7));
}

TEST(CopyFile, EmptyFileGivesAnEmptyPiece) {
  TempDir t;
  vkttest::WriteFile(t.Path("empty"), std::string());
  ApiStatus st{};
  // Even without any data the target is made, as a directory with one empty piece.
  vktCopyFile(t.Path("empty").c_str(), t.Path("copy").c_str(), &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(ListDir(t.Path("copy")), std::vector<std::string>{"0000"});
  EXPECT_TRUE(vkttest::ReadFile(t.Path("copy/0000")).empty());
}

TEST(CopyFile, LargeFileInManyChunks) {
  TempDir t;
  // Three full chunks and 17 bytes more, so the last read is a short one.
  std::vector<unsigned char> data(3 * kVktCopyChunk + 17);
  // 31 is odd, so the pattern runs through all 256 byte values before it repeats: 7, 38, 69 and so
  // on.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 31 + 7);
  WriteLogical(t.Path("src"), data);
  ApiStatus st{};
  vktCopyFile(t.Path("src").c_str(), t.Path("dst").c_str(), &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(ReadLogical(t.Path("dst")), data);
}

TEST(CopyFile, OntoItselfChangesNothing) {
  TempDir t;
  WriteLogical(t.Path("f"), {1, 2, 3});
  ApiStatus st{};
  vktCopyFile(t.Path("f").c_str(), t.Path("f").c_str(), &st);
  // The same file under a different spelling, which comparing the two strings would miss. Opening
  // it as the target for writing would empty the source before it is read.
  vktCopyFile(t.Path("f").c_str(), (t.path() + "/./f").c_str(), &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(ReadLogical(t.Path("f")), (std::vector<unsigned char>{1, 2, 3}));
}

TEST(CopyFile, FailuresNameTheirFile) {
  TempDir t;
  // 100 bytes are few enough to wait in the stream's buffer, so a failed write comes to light only
  // when the target is closed. The write row therefore expects the close error.
  WriteLogical(t.Path("f"), std::vector<unsigned char>(100, 1));
  // The nth call of the given kind fails; the row tells which error follows and whether the source
  // f or the target g is named.
  struct Row {
    unsigned calls;
    int nth;
    int retcode;
    int errcode;
    const char* name;
  };
  // Opening f "rb" stats and opens piece 0000; opening the target makes its
  // directory and opens its piece.
  const Row rows[] = {
      {vkttest::kFaultOpen, 1, VKT_RC_OPEN, kVktErrCopyOpenSource, "f"},
      {vkttest::kFaultMkdir, 1, VKT_RC_OPEN, kVktErrCopyOpenTarget, "g"},
      {vkttest::kFaultRead, 1, VKT_RC_READ, kVktErrCopyRead, "f"},
      {vkttest::kFaultWrite, 1, VKT_RC_CLOSE, kVktErrCopyClose, "g"},
  };
  // The target g is not cleared between the rows, so a later row can meet what an earlier one
  // left.
  for (const Row& r : rows) {
    ApiStatus st{};
    {
      FaultInjector fault(r.nth, EIO, r.calls);
      vktCopyFile(t.Path("f").c_str(), t.Path("g").c_str(), &st);
    }
    EXPECT_EQ(st.retcode, r.retcode) << r.errcode;
    EXPECT_EQ(st.errcode, r.errcode);
    EXPECT_EQ(std::string(st.errfname1), t.Path(r.name));
    EXPECT_EQ(st.system_errno, EIO);
  }
  ApiStatus st{};
  // No fault is injected here: the source is really missing, and the errno is the system's own.
  vktCopyFile(t.Path("missing").c_str(), t.Path("g").c_str(), &st);
  EXPECT_EQ(st.errcode, kVktErrCopyOpenSource);
  EXPECT_EQ(st.system_errno, ENOENT);
}

// ---- Moving ----------------------------------------------------------------------

TEST(MoveIndexFiles, PartDirectoryIsRenamed) {
  TempDir src, dst;
  FileSet from = WritePart(src.path(), 5);
  FileSet to = MakeFileSet(dst.path(), "IDX", "Full");
  // Only the index directory is made. The part directory arrives through the rename.
  MakeDir(FileName(to, kVktFileDirectory | 2));
  // Read before the move, as the source is gone afterwards.
  std::vector<unsigned char> key = ReadLogical(FileName(from, kVktFileKey));
  ApiStatus st{};
  vktMoveIndexFiles(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_FALSE(Exists(FileName(from, kVktFileDirectory)));
  EXPECT_EQ(ReadLogical(FileName(to, kVktFileKey)), key);
}

TEST(MoveIndexFiles, ReplacesThePartAtTheTarget) {
  TempDir t;
  FileSet from = WritePart(t.path(), 5, kVktPartNewMain);
  // Nine keys against five, so the contents show which part is left. Where vktRenamePartDir
  // refuses an existing target, the move replaces it.
  FileSet to = WritePart(t.path(), 9, kVktPartMain);
  std::vector<unsigned char> key = ReadLogical(FileName(from, kVktFileKey));
  ApiStatus st{};
  vktMoveIndexFiles(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(ReadLogical(FileName(to, kVktFileKey)), key);
  EXPECT_FALSE(Exists(FileName(from, kVktFileDirectory)));
}

TEST(MoveIndexFiles, FailedRenameTakesTheCopyRoad) {
  TempDir src, dst;
  FileSet from = WritePart(src.path(), 5);
  FileSet to = MakeFileSet(dst.path(), "IDX", "Full");
  // The move consumes its source, so a copy under another index name is kept to compare with.
  FileSet copy = MakeFileSet(src.path(), "KEEP", "Full");
  ApiStatus st{};
  MakeDir(FileName(copy, kVktFileDirectory | 2));
  MakeDir(FileName(copy, kVktFileDirectory));
  vktCopyIndexFiles(&from, &copy, &st);
  {
    // EXDEV is what rename reports between two file systems; injecting it tests the copy road on a
    // machine with only one.
    FaultInjector fault(1, EXDEV, vkttest::kFaultRename, true);
    vktMoveIndexFiles(&from, &to, &st);
    // Shows that a rename was tried first and that the success below was reached without it.
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  EXPECT_FALSE(Exists(FileName(from, kVktFileDirectory)));
  ExpectSameParts(copy, to);
}

// A directory on another file system than the temporary directory, when
// the machine has one.
class ShmDir {
 public:
  ShmDir() {
    // mkdtemp writes the final name into this array, so it can't be a string literal.
    char tmpl[] = "/dev/shm/vkttest.XXXXXX";
    if (mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~ShmDir() {
    // An empty path means that no directory was made, and nothing may be removed then.
    if (!path_.empty()) vkttest::RemoveTree(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Compares the device numbers. An empty path or a failed stat counts as no second file system, so
// the tests that need one are left out.
bool OtherFileSystem(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         sa.st_dev != sb.st_dev;
}

TEST(MoveIndexFiles, AcrossFileSystemsCopiesAndRemoves) {
  TempDir disk;
  ShmDir shm;
  if (!OtherFileSystem(disk.path(), shm.path())) GTEST_SKIP() << "no second file system";
  for (int round = 0; round < 2; ++round) {
    // Disk to tmpfs, then back.
    const std::string& a = round == 0 ? disk.path() : shm.path();
    const std::string& b = round == 0 ? shm.path() : disk.path();
    // Round 1 writes no part: it moves back the one that round 0 left in the other directory.
    FileSet from = round == 0 ? WritePart(a, 50) : MakeFileSet(a, "IDX", "Full");
    // Nothing is made at the target, not even the index directory, so in round 0 the move has to
    // create it.
    FileSet to = MakeFileSet(b, "IDX", "Full");
    // The list is written anew in each round, since both list directories are removed at the end
    // of the last one.
    MakeDir(FileName(from, kVktFileDirectory | kVktFileDelList));
    vkttest::WriteFile(FileName(from, kVktFileDelList), std::vector<unsigned char>(36, 3));
    std::vector<unsigned char> key = ReadLogical(FileName(from, kVktFileKey));
    std::vector<unsigned char> pos = ReadLogical(FileName(from, kVktFilePosting));
    ApiStatus st{};
    vktMoveIndexFiles(&from, &to, &st);
    ASSERT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
    EXPECT_FALSE(Exists(FileName(from, kVktFileDirectory)));
    EXPECT_EQ(ReadLogical(FileName(to, kVktFileKey)), key);
    EXPECT_EQ(ReadLogical(FileName(to, kVktFilePosting)), pos);
    EXPECT_TRUE(Exists(FileName(to, kVktFileDelList)));
    // Cleared on both sides, so that a list found at the next target can only have come from the
    // next move.
    vkttest::RemoveTree(FileName(from, kVktFileDirectory | kVktFileDelList));
    vkttest::RemoveTree(FileName(to, kVktFileDirectory | kVktFileDelList));
  }
}

TEST(MoveIndexFiles, BlockFilesMoveFileByFile) {
  TempDir src, dst;
  FileSet from = MakeFileSet(src.path(), "IDX", "Full");
  FileSet to = MakeFileSet(dst.path(), "IDX", "Full");
  MakeDir(FileName(from, kVktFileDirectory | 2));
  MakeDir(FileName(to, kVktFileDirectory | 2));
  // These files lie in the index directory itself, so there is no part directory whose rename
  // could carry them.
  for (FileCode c : {2, 3, 4}) WriteLogical(FileName(from, c), {static_cast<unsigned char>(c)});
  // The old content 99 must give way to 3.
  WriteLogical(FileName(to, 3), {99});  // replaced
  ApiStatus st{};
  vktMoveIndexFiles(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
  for (FileCode c : {2, 3, 4}) {
    EXPECT_FALSE(Exists(FileName(from, c)));
    EXPECT_EQ(ReadLogical(FileName(to, c)), std::vector<unsigned char>{static_cast<unsigned char>(c)});
  }
}

TEST(MoveIndexFiles, BlockFilesSharedByBothGenerationsStay) {
  // Files 2 to 4 carry no generation: moving "#" to the current generation
  // must not remove them as the "target".
  TempDir t;
  FileSet from = MakeFileSet(t.path(), "IDX", "Full", kVktPartNewMain);
  FileSet to = MakeFileSet(t.path(), "IDX", "Full", kVktPartMain);
  MakeDir(FileName(from, kVktFileDirectory | 2));
  MakeDir(FileName(from, kVktFileDirectory));
  // These four lie in the generation's own directory and move with it; files 2 to 4 below have the
  // same path in both sets.
  for (FileCode c : {0, 0x12, 0x13, 0x14}) WriteLogical(FileName(from, c), {1});
  for (FileCode c : {2, 3, 4}) WriteLogical(FileName(from, c), {static_cast<unsigned char>(c)});
  ApiStatus st{};
  {
    FaultInjector fault(1, EXDEV, vkttest::kFaultRename, true);  // also by the copy road
    vktMoveIndexFiles(&from, &to, &st);
  }
  EXPECT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  for (FileCode c : {2, 3, 4}) {
    // The contents are compared too, since a file copied onto itself could exist and yet be empty.
    EXPECT_EQ(ReadLogical(FileName(to, c)), std::vector<unsigned char>{static_cast<unsigned char>(c)});
  }
  for (FileCode c : {0, 0x12, 0x13, 0x14}) EXPECT_TRUE(Exists(FileName(to, c))) << c;
  EXPECT_FALSE(Exists(FileName(from, kVktFileDirectory)));
}

TEST(MoveIndexFiles, SectionFilesMoveIntoAPart) {
  TempDir t;
  // Level 2 gives IDX.K02 and IDX.P02 beside the index directory, so the two are moved singly and
  // take the part's file names at the target.
  FileSet from = MakeFileSet(t.path(), "IDX", "Full", vktLevelPartKind(2));
  FileSet to = MakeFileSet(t.path(), "IDX", "Full", kVktPartNewMain);
  MakeDir(FileName(to, kVktFileDirectory | 2));
  MakeDir(FileName(to, kVktFileDirectory));
  WriteLogical(FileName(from, 0), {1, 2});
  WriteLogical(FileName(from, 1), {3});
  ApiStatus st{};
  vktMoveIndexFiles(&from, &to, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_FALSE(Exists(t.Path("IDX.K02")));
  EXPECT_FALSE(Exists(t.Path("IDX.P02")));
  EXPECT_EQ(ReadLogical(t.Path("IDX/#ullmain/vkt.KEY")), (std::vector<unsigned char>{1, 2}));
  EXPECT_EQ(ReadLogical(t.Path("IDX/#ullmain/vkt.POS")), (std::vector<unsigned char>{3}));
}

// ---- Fault sweeps ----------------------------------------------------------------

// Every system call of a copy, and of a move across file systems (the copy
// road), failed in turn: each run ends with a status naming a file, or with
// a complete result; the source stays whole until its copy is complete.
TEST(FileSetFaults, CopyAndMoveSweep) {
  ShmDir shm;
  // Operation 0 is the copy, operation 1 the move.
  for (int op = 0; op < 2; ++op) {
    TempDir base;
    // Within one file system the move would be a plain rename and the sweep would miss the copy
    // road.
    if (op == 1 && !OtherFileSystem(base.path(), shm.path())) {
      std::printf("move sweep skipped: no second file system\n");
      continue;
    }
    int failed_runs = 0;
    // Each run fails one call later than the run before, until a run ends before its fault comes
    // up.
    for (int nth = 1;; ++nth) {
      std::string src_dir = base.Path("src"), dst_dir = op == 0 ? base.Path("dst") : shm.path();
      vkttest::RemoveTree(src_dir);
      vkttest::RemoveTree(src_dir);
      // A faulted run may leave half a target, so each run starts without one. Only the index
      // goes: the directory above it belongs to shm in the move.
      vkttest::RemoveTree(dst_dir + "/IDX");
      MakeDir(src_dir);
      MakeDir(dst_dir);
      FileSet from = WritePart(src_dir, 50);
      MakeDir(FileName(from, kVktFileDirectory | kVktFileDelList));
      vkttest::WriteFile(FileName(from, kVktFileDelList), std::vector<unsigned char>(40, 5));
      FileSet to = MakeFileSet(dst_dir, "IDX", "Full");
      MakeDir(FileName(to, kVktFileDirectory | 2));
      // The copy is given its part directory. The move gets only the index directory, so that it
      // can put the part directory in place itself.
      if (op == 0) MakeDir(FileName(to, kVktFileDirectory));
      std::vector<unsigned char> key = ReadLogical(FileName(from, kVktFileKey));
      std::vector<unsigned char> pos = ReadLogical(FileName(from, kVktFilePosting));
      ApiStatus st{};
      bool fired;
      {
        // No kind of call is given, so calls of different kinds are counted together.
        FaultInjector fault(nth, EIO);
        if (op == 0) {
          vktCopyIndexFiles(&from, &to, &st);
        } else {
          vktMoveIndexFiles(&from, &to, &st);
        }
        // Asked inside the block, before the injector is gone.
        fired = fault.fired();
      }
      SCOPED_TRACE("op " + std::to_string(op) + " call " + std::to_string(nth));
      // Whole means that key and posting file both have their bytes from before the call.
      bool src_whole = ReadLogical(FileName(from, kVktFileKey)) == key &&
                       ReadLogical(FileName(from, kVktFilePosting)) == pos;
      bool dst_whole = ReadLogical(FileName(to, kVktFileKey)) == key &&
                       ReadLogical(FileName(to, kVktFilePosting)) == pos;
      if (st.retcode != 0) {
        ++failed_runs;
        EXPECT_NE(st.errcode, 0);
        EXPECT_NE(st.errfname1[0], '\0');
        // After a failure at least one side must still be complete, so that a part is never lost
        // in the middle of a move.
        EXPECT_TRUE(src_whole || dst_whole);
        if (op == 0) {
          EXPECT_TRUE(src_whole);
        }
      } else {
        // A faulted run may also succeed, when the code finds another way; the target must then be
        // complete.
        EXPECT_TRUE(dst_whole);
        // After success the source is still there for a copy and gone for a move.
        EXPECT_EQ(src_whole, op == 0);
      }
      if (!fired) {
        // The fault never came up, so this was an undisturbed run. It must succeed, and it ends
        // the sweep.
        EXPECT_EQ(st.retcode, 0);
        break;
      }
      // Keeps the loop from running on if the fault should fire every time.
      ASSERT_LT(nth, 1000);
    }
    // Guards the sweep itself: without enough failing runs it would have tested next to nothing.
    EXPECT_GT(failed_runs, 5) << op;
  }
}

// ---- Headers ---------------------------------------------------------------------

IndexHeader BaseHeader() {
  // The header comes from the built image, after the keys have been laid out, not from the part's
  // description.
  IndexHeader h = vkttest::BuildSynthPart(SyntheticPart(3)).header;
  return h;
}

// Two headers whose images differ in the bytes given: the comparison's
// status.
TEST(CompareIndexHeaders, TableOfDifferences) {
  struct Row {
    int offset;
    unsigned char value;
    int retcode;
    int errcode;
  };
  // Offsets count bytes in the encoded header. The markers start at 148 and take 28 bytes each, so
  // 148 + 28 * 40 is the first byte of marker 40. A change there is reported, while 148 + 20,
  // further inside marker 0, falls on its posting data and is not.
  const Row rows[] = {
      {0, 'X', VKT_RC_VERSION, kVktErrCompareTag},
      {4, 3, VKT_RC_BASIC_INFO, kVktErrCompareLengths},
      {5, 3, VKT_RC_BASIC_INFO, kVktErrCompareLengths},
      {31, 2, VKT_RC_BASIC_INFO, kVktErrCompareLengths},
      {7, 1, VKT_RC_BASIC_INFO, kVktErrCompareLengths},
      {47, 1, VKT_RC_BASIC_INFO, kVktErrComparePartition},
      {101, 1, VKT_RC_BASIC_INFO, kVktErrCompareThreshold},
      {95, 32, VKT_RC_BASIC_INFO, kVktErrCompareBlockSizes},
      {97, 8, VKT_RC_BASIC_INFO, kVktErrCompareBlockSizes},
      {99, 4, VKT_RC_BASIC_INFO, kVktErrCompareBlockSizes},
      {8, 1, VKT_RC_BASIC_INFO, kVktErrCompareCodes},
      {9, 2, VKT_RC_BASIC_INFO, kVktErrCompareCodes},
      {10, 1, VKT_RC_BASIC_INFO, kVktErrCompareCodes},
      {11, 1, VKT_RC_BASIC_INFO, kVktErrCompareCodes},
      {12, 1, VKT_RC_BASIC_INFO, kVktErrCompareCodes},
      {15, 1, VKT_RC_BASIC_INFO, kVktErrCompareCodes},
      {16, 0x13, VKT_RC_BASIC_INFO, kVktErrCompareClasses},
      {19, 5, VKT_RC_BASIC_INFO, kVktErrCompareClasses},
      {148, 'D', VKT_RC_BASIC_INFO, kVktErrCompareMarkers},
      {148 + 28 * 40, 'D', VKT_RC_BASIC_INFO, kVktErrCompareMarkers},
      // Not compared: time stamp, counts, sizes, marker postings.
      {88, 0x7F, 0, 0},
      {91, 0x01, 0, 0},
      {48, 0x01, 0, 0},
      {68, 0x01, 0, 0},
      {72, 0x01, 0, 0},
      {103, 0xFF, 0, 0},
      {148 + 20, 0x01, 0, 0},
  };
  IndexHeader a = BaseHeader();
  unsigned char image[kVktIndexHeaderSize];
  vktEncodeIndexHeader(a, image);
  for (const Row& r : rows) {
    unsigned char changed[kVktIndexHeaderSize];
    // Each row starts from the unchanged image, so the error can come only from its single byte.
    std::memcpy(changed, image, sizeof changed);
    changed[r.offset] = r.value;
    IndexHeader b;
    // Decoding succeeds even with a changed tag, so it is the comparison that has to catch it.
    ASSERT_TRUE(vktDecodeIndexHeader(changed, sizeof changed, &b));
    ApiStatus st{};
    EXPECT_EQ(vktCompareIndexHeaders(&a, &b, &st), r.retcode == 0 ? 0 : -1) << r.offset;
    EXPECT_EQ(st.retcode, r.retcode) << "byte " << r.offset;
    EXPECT_EQ(st.errcode, r.errcode) << "byte " << r.offset;
  }
}

TEST(CompareIndexHeaders, XNgramLengthZeroCountsAsThree) {
  IndexHeader a = BaseHeader(), b = BaseHeader();
  a.x_ngram_length = 0;
  b.x_ngram_length = 3;
  ApiStatus st{};
  EXPECT_EQ(vktCompareIndexHeaders(&a, &b, &st), 0);
  // A length of 2 differs from the 3 that zero stands for.
  b.x_ngram_length = 2;
  EXPECT_EQ(vktCompareIndexHeaders(&a, &b, &st), -1);
  EXPECT_EQ(st.errcode, kVktErrCompareLengths);
}

TEST(CopyIndexHeader, ChecksTheTagAndSetsTheKeyLength) {
  IndexPart part{};
  IndexHeader h = BaseHeader();
  h.ngram_length = 3;
  h.unit_width = 2;
  ApiStatus st{};
  EXPECT_EQ(vktCopyIndexHeader(&part, &h, &st), 0);
  // Three units of two bytes each give six.
  EXPECT_EQ(part.key_length, 6);
  EXPECT_EQ(part.header.ngram_length, 3);
  // Turns the tag V4_0 into V4_1, which must be refused as another version.
  h.tag[3] = '1';
  EXPECT_EQ(vktCopyIndexHeader(&part, &h, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_VERSION);
  EXPECT_EQ(st.errcode, kVktErrCopyHeaderTag);
}

TEST(WriteIndexHeader, WritesTheImageAtTheBaseOffset) {
  TempDir t;
  // A level file lies beside the index directory, so no directory has to be made.
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full", vktLevelPartKind(0));
  // The header has to start at byte 100 of the file, not at its beginning.
  fs.base_offset = 100;
  ApiStatus st{};
  fs.streams[0] = vktStreamOpen(FileName(fs, 0).c_str(), "wb+");
  ASSERT_NE(fs.streams[0], nullptr);
  IndexHeader h = BaseHeader();
  // Zero going in and nonzero in the file shows that the write sets the time itself.
  h.time = 0;
  h.doc_count = 9;
  EXPECT_EQ(vktWriteIndexHeader(&fs, &h, &st), 0);
  EXPECT_EQ(vktCloseIndexFile(&fs, &st), 0);
  std::vector<unsigned char> bytes = ReadLogical(FileName(fs, 0));
  ASSERT_EQ(bytes.size(), 100 + kVktIndexHeaderSize);
  EXPECT_EQ(std::string(bytes.begin() + 100, bytes.begin() + 104), "V4_0");
  EXPECT_NE(vkt::LoadBE32(&bytes[100 + 88]), 0u);  // the time of writing
  EXPECT_EQ(vkt::LoadBE32(&bytes[100 + 72]), 9u);
  // Byte 2 of marker 7 holds the marker's own number.
  EXPECT_EQ(bytes[100 + 148 + 28 * 7 + 2], 7);  // marker key bytes

  FileSet x = fs;  // letter pair 1: no document count
  x.selector = 1;
  x.base_offset = 0;
  // The copied set took over a stream that is already closed, so it needs one of its own; letter
  // pair 1 also gives it another file name.
  x.streams[0] = vktStreamOpen(FileName(x, 0).c_str(), "wb+");
  EXPECT_EQ(vktWriteIndexHeader(&x, &h, &st), 0);
  EXPECT_EQ(vktCloseIndexFile(&x, &st), 0);
  EXPECT_EQ(vkt::LoadBE32(&ReadLogical(FileName(x, 0))[72]), 0u);

  // No stream was opened for this set, so the write fails at its first step, the seek.
  FileSet closed = MakeFileSet(t.path(), "IDX", "Full");
  EXPECT_EQ(vktWriteIndexHeader(&closed, &h, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_SEEK);
  EXPECT_EQ(st.errcode, kVktErrHeaderSeek);
}

// ---- Opening file 0 and the existence test ---------------------------------------

TEST(OpenIndexFile, ReadsTheHeaderFlagsAndBlockSizes) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  vkttest::SynthPart part = SyntheticPart(2);
  part.header.block_flags = kVktBlockFormatFlag;
  part.header.record_block_size = 32;
  part.header.first_block_size = 8;
  part.header.block_size = 4;
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(part));
  // Both bits are used up by the open: the header is read, block format is taken over from it, and
  // the flags below hold that one bit alone.
  fs.flags = kVktSetHeaderUnread | kVktSetBlockAllowed;
  ApiStatus st{};
  ASSERT_EQ(vktOpenIndexFile(&fs, "rb", &st), 0);
  EXPECT_EQ(fs.flags, kVktSetBlockFormat);  // 0x10 toggled
  EXPECT_EQ(fs.block_kb[0], 32);
  EXPECT_EQ(fs.block_kb[1], 8);
  EXPECT_EQ(fs.block_kb[2], 4);
  EXPECT_NE(fs.streams[0], nullptr);
  EXPECT_EQ(vktCloseIndexFile(&fs, &st), 0);
  EXPECT_EQ(fs.streams[0], nullptr);
  // A closed set or a null one is accepted, so callers can close without keeping track.
  EXPECT_EQ(vktCloseIndexFile(&fs, &st), 0);  // closed twice
  EXPECT_EQ(vktCloseIndexFile(nullptr, &st), 0);
}

TEST(OpenIndexFile, MissingFileAndDamagedHeader) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  ApiStatus st{};
  EXPECT_EQ(vktOpenIndexFile(&fs, "rb", &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(st.errcode, kVktErrOpenKeyFileOnly);
  EXPECT_EQ(std::string(st.errfname1), FileName(fs, 0));
  EXPECT_EQ(st.system_errno, ENOENT);

  // A key file shorter than a header: the open fails and leaves file 0 closed.
  MakeDir(FileName(fs, kVktFileDirectory | 2));
  MakeDir(FileName(fs, kVktFileDirectory));
  // 100 bytes do not even reach the markers at 148.
  WriteLogical(FileName(fs, 0), std::vector<unsigned char>(100, 0));
  // This flag asks the open to read the header, which is where the short file is noticed.
  fs.flags = kVktSetHeaderUnread;
  st = ApiStatus{};
  EXPECT_EQ(vktOpenIndexFile(&fs, "rb", &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_READ);
  EXPECT_EQ(st.errcode, kVktErrHeaderRead);
  EXPECT_EQ(fs.streams[0], nullptr);
}

TEST(OpenIndexFile, SecondDirectoryIsTriedFirst) {
  TempDir a, b;
  std::string dirtext = a.path() + "\t" + b.path();
  FileSet fs{};
  ApiStatus st{};
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", dirtext.c_str(), 0, 0, "KPLQ", "Full", &st), 0);
  // Names the part in b directly, while fs has to find it by searching both directories.
  FileSet in_b = MakeFileSet(b.path(), "IDX", "Full");
  vkttest::WriteSynthPart(in_b, vkttest::BuildSynthPart(SyntheticPart(2)));
  ASSERT_EQ(vktOpenIndexFile(&fs, "rb", &st), 0);
  EXPECT_EQ(fs.dir_choice[0], 'Y');
  EXPECT_EQ(vktCloseIndexFile(&fs, &st), 0);
  // Closing forgets the choice, so the next open searches again. The rest of the test depends on
  // this, as the part then lies in the first directory.
  EXPECT_EQ(fs.dir_choice[0], '\0');

  vkttest::RemoveTree(b.path() + "/IDX");
  FileSet in_a = MakeFileSet(a.path(), "IDX", "Full");
  vkttest::WriteSynthPart(in_a, vkttest::BuildSynthPart(SyntheticPart(2)));
  ASSERT_EQ(vktOpenIndexFile(&fs, "rb", &st), 0);
  EXPECT_EQ(fs.dir_choice[0], 'N');
  vktCloseIndexFile(&fs, &st);

  vkttest::RemoveTree(a.path() + "/IDX");
  EXPECT_EQ(vktOpenIndexFile(&fs, "rb", &st), -1);
  // With two directories a failed search has an error code of its own.
  EXPECT_EQ(st.errcode, kVktErrOpenKeyFileOnlySecond);
}

TEST(CheckIndexFiles, MissingFilesAndTheHeader) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  ApiStatus st{};
  IndexHeader h;
  // Filled with a pattern so that the cleared header below can't be zero by chance.
  std::memset(&h, 0x55, sizeof h);
  // The answer is read from the low byte alone: 'N' when files are missing, 'E' when the part
  // exists. Missing files leave the status clean.
  EXPECT_EQ(vktCheckIndexFiles(&fs, &h, &st) & 0xFF, 'N');
  EXPECT_EQ(h.df_keys, 0);  // cleared
  EXPECT_EQ(st.retcode, 0);

  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(SyntheticPart(4)));
  vkttest::RemoveTree(FileName(fs, kVktFilePosting));
  // The key file alone does not make a part.
  EXPECT_EQ(vktCheckIndexFiles(&fs, nullptr, &st) & 0xFF, 'N');

  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(SyntheticPart(4)));
  EXPECT_EQ(vktCheckIndexFiles(&fs, nullptr, &st) & 0xFF, 'E');
  // With the flag set the check also reads the header, hands it out and clears the flag; the key
  // file is closed again afterwards.
  fs.flags = kVktSetHeaderUnread;
  EXPECT_EQ(vktCheckIndexFiles(&fs, &h, &st) & 0xFF, 'E');
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(fs.flags, 0);
  EXPECT_EQ(h.df_keys, 4);
  EXPECT_EQ(h.fixed_unit_width, 2);
  EXPECT_EQ(fs.streams[0], nullptr);
}

TEST(CheckIndexFiles, BlockFormatPartStandsOnItsBlockFiles) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  vkttest::SynthPart part = SyntheticPart(2);
  part.header.block_flags = kVktBlockFormatFlag;
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(part));
  vkttest::RemoveTree(FileName(fs, kVktFilePosting));
  fs.flags = kVktSetHeaderUnread;
  ApiStatus st{};
  // The header says block format, so what is missing here are files 2 to 4, not the posting file.
  EXPECT_EQ(vktCheckIndexFiles(&fs, nullptr, &st) & 0xFF, 'N');
  for (FileCode c : {2, 3, 4}) WriteLogical(FileName(fs, c), {1});
  // The flag is set again, because a check that reads the header clears it.
  fs.flags = kVktSetHeaderUnread;
  EXPECT_EQ(vktCheckIndexFiles(&fs, nullptr, &st) & 0xFF, 'E');
  EXPECT_EQ(st.retcode, 0);
}

TEST(CheckIndexFiles, DamagedHeaderGivesExistsWithTheFailure) {
  TempDir t;
  FileSet fs = MakeFileSet(t.path(), "IDX", "Full");
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(SyntheticPart(2)));
  WriteLogical(FileName(fs, 0), std::vector<unsigned char>(10, 0));
  fs.flags = kVktSetHeaderUnread;
  ApiStatus st{};
  // The files are there but unusable, so 'E' comes with a failure. A caller has to look at the
  // status before relying on the answer.
  EXPECT_EQ(vktCheckIndexFiles(&fs, nullptr, &st) & 0xFF, 'E');
  EXPECT_EQ(st.retcode, VKT_RC_READ);
  EXPECT_EQ(st.errcode, kVktErrHeaderRead);
}

TEST(CheckIndexFiles, DirectoryChoicesStayInTheSet) {
  TempDir a, b;
  std::string dirtext = a.path() + "\t" + b.path();
  FileSet fs{};
  ApiStatus st{};
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", dirtext.c_str(), 0, 0, "KPLQ", "Full", &st), 0);
  FileSet in_a = MakeFileSet(a.path(), "IDX", "Full");
  FileSet in_b = MakeFileSet(b.path(), "IDX", "Full");
  vkttest::WriteSynthPart(in_a, vkttest::BuildSynthPart(SyntheticPart(2)));
  vkttest::WriteSynthPart(in_b, vkttest::BuildSynthPart(SyntheticPart(2)));
  // Leaves the key file only in b and the posting file only in a, so each file needs its own
  // choice.
  vkttest::RemoveTree(FileName(in_a, kVktFileKey));
  vkttest::RemoveTree(FileName(in_b, kVktFilePosting));
  fs.flags = kVktSetHeaderUnread;
  EXPECT_EQ(vktCheckIndexFiles(&fs, nullptr, &st) & 0xFF, 'E');
  // Closing an opened set resets its choices, but the check keeps them, and names built afterwards
  // lead to the files it found.
  EXPECT_EQ(fs.dir_choice[0], 'Y');
  EXPECT_EQ(fs.dir_choice[1], 'N');
  EXPECT_EQ(FileName(fs, 0), FileName(in_b, 0));
  EXPECT_EQ(FileName(fs, 1), FileName(in_a, 1));
}

// ---- Opening with the index object, removal of everything, appending -------------

TEST(OpenIndexFiles, HeaderAndIndexObject) {
  TempDir t;
  FileSet fs = WritePart(t.path(), 5);
  fs.flags = kVktSetHeaderUnread;
  // A leftover value; opening must start again at entry 0.
  fs.next_entry = 9;
  ApiStatus st{};
  CVktIndex* obj = vktOpenIndexFiles(&fs, "rb", &st);
  ASSERT_NE(obj, nullptr) << st.retcode << "/" << st.errcode << " " << st.errfname1;
  EXPECT_EQ(fs.index_object, obj);
  EXPECT_EQ(fs.next_entry, 0);
  EXPECT_EQ(fs.flags, 0);
  EXPECT_NE(fs.streams[0], nullptr);
  // The index object measures the posting file, not the key file.
  EXPECT_EQ(vktIndexObjectSize(obj, &st),
            static_cast<int64_t>(ReadLogical(FileName(fs, kVktFilePosting)).size()));
  vktCloseIndexFiles(&fs, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(fs.index_object, nullptr);
  EXPECT_EQ(fs.streams[0], nullptr);
  // Closing again, or closing null, must do no harm.
  vktCloseIndexFiles(&fs, &st);
  vktCloseIndexFiles(nullptr, &st);

  // Without a posting file the index object cannot open: file 0 is closed
  // again.
  vkttest::RemoveTree(FileName(fs, kVktFilePosting));
  // The key file opens first and the posting file then fails, so the open has to undo its first
  // half and leave the set closed.
  EXPECT_EQ(vktOpenIndexFiles(&fs, "rb", &st), nullptr);
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(std::string(st.errfname1), FileName(fs, kVktFilePosting));
  EXPECT_EQ(fs.streams[0], nullptr);
  EXPECT_EQ(fs.index_object, nullptr);

  FileSet missing = MakeFileSet(t.path(), "NONE", "Full");
  // The last failure is cleared so that the codes below belong to this open.
  st = ApiStatus{};
  EXPECT_EQ(vktOpenIndexFiles(&missing, "rb", &st), nullptr);
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  EXPECT_EQ(st.errcode, kVktErrOpenKeyFile);
  EXPECT_EQ(st.system_errno, ENOENT);
}

TEST(OpenIndexFiles, SecondDirectorySettlesBothFiles) {
  TempDir a, b;
  FileSet in_a = MakeFileSet(a.path(), "IDX", "Full");
  FileSet in_b = MakeFileSet(b.path(), "IDX", "Full");
  vkttest::WriteSynthPart(in_a, vkttest::BuildSynthPart(SyntheticPart(3)));
  vkttest::WriteSynthPart(in_b, vkttest::BuildSynthPart(SyntheticPart(3)));
  vkttest::RemoveTree(FileName(in_b, kVktFilePosting));  // key file in b, posting file in a
  std::string dirtext = a.path() + "\t" + b.path();
  FileSet fs{};
  ApiStatus st{};
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", dirtext.c_str(), 0, 0, "KPLQ", "Full", &st), 0);
  fs.flags = kVktSetHeaderUnread;
  ASSERT_NE(vktOpenIndexFiles(&fs, "rb", &st), nullptr) << st.errcode << " " << st.errfname1;
  // Each file is looked for on its own: the key file is found in the second directory, the posting
  // file in the first.
  EXPECT_EQ(fs.dir_choice[0], 'Y');
  EXPECT_EQ(fs.dir_choice[1], 'N');
  vktCloseIndexFiles(&fs, &st);
  EXPECT_EQ(st.retcode, 0);

  vkttest::RemoveTree(FileName(in_a, kVktFilePosting));  // no posting file anywhere
  EXPECT_EQ(vktOpenIndexFiles(&fs, "rb", &st), nullptr);
  EXPECT_EQ(st.retcode, VKT_RC_OPEN);
  // A posting file found in neither directory has its own code, and the key file opened before it
  // is closed again.
  EXPECT_EQ(st.errcode, kVktErrOpenSecondDir);
  EXPECT_EQ(fs.streams[0], nullptr);
}

TEST(RemoveIndexAll, MainPartWithEverythingItOwns) {
  TempDir t;
  FileSet a = WritePart(t.path(), 3);
  // The same part under letter pair 1, removed together with pair 0.
  FileSet b = MakeFileSet(t.path(), "IDX", "Full", kVktPartMain, 1);
  vkttest::WriteSynthPart(b, vkttest::BuildSynthPart(SyntheticPart(2)));
  // Files that lie in the index directory and not in the part directory; as long as one is left,
  // the index directory cannot go.
  for (FileCode c : {2, 3, 4, 7}) WriteLogical(FileName(a, c), {1});
  MakeDir(FileName(a, kVktFileDirectory | kVktFileDelList));
  vkttest::WriteFile(FileName(a, kVktFileDelList), std::string(36, '\0'));
  ApiStatus st{};
  vktRemoveIndexAll(&a, &b, &st);
  EXPECT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  EXPECT_FALSE(Exists(t.Path("IDX")));  // the index directory went too, once empty
}

TEST(RemoveIndexAll, SupplementaryPartLeavesTheRest) {
  TempDir t;
  FileSet main = WritePart(t.path(), 3, kVktPartMain);
  FileSet supp = WritePart(t.path(), 3, kVktPartSupp);
  // No files are written for this pair, and the removal must accept that.
  FileSet supp_x = MakeFileSet(t.path(), "IDX", "Full", kVktPartSupp, 1);
  WriteLogical(FileName(main, 7), {1});
  ApiStatus st{};
  vktRemoveIndexAll(&supp, &supp_x, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_FALSE(Exists(FileName(supp, kVktFileDirectory)));
  EXPECT_TRUE(Exists(FileName(main, kVktFileKey)));
  EXPECT_TRUE(Exists(FileName(main, 7)));
  // A failure stops it with the file's name.
  {
    FaultInjector fault(1, EACCES, vkttest::kFaultRmdir);
    vktRemoveIndexAll(&main, &supp_x, &st);
  }
  EXPECT_EQ(st.retcode, VKT_RC_DELETE);
  EXPECT_EQ(st.errcode, kVktErrRemoveKeyFile);
  // File 7 is still there because the removal stopped at the key file.
  EXPECT_TRUE(Exists(FileName(main, 7)));
}

// A section appended behind the data of a level work file: every posting
// offset moves by what the target's posting file held.
TEST(AppendIndexData, OffsetsMoveByThePostingsAlreadyWritten) {
  TempDir t;
  FileSet source = MakeFileSet(t.path(), "IDX", "Full", vktLevelPartKind(1));
  vkttest::SynthPart part = SyntheticPart(6);
  // A key of nine bytes is meant to need a continuation entry besides its first one, which the
  // loop at the end treats apart.
  part.keys.push_back({kVktKeyVariable, std::vector<uint8_t>(9, 0x70), {{2, {3}}}});
  vkttest::SynthImage img = vkttest::BuildSynthPart(part);
  vkttest::WriteSynthPart(source, img);

  FileSet target = MakeFileSet(t.path(), "IDX", "Full", vktLevelPartKind(0));
  // Filler of known length and value: it must come through unchanged, and its 1000 posting bytes
  // are the distance by which offsets move.
  const std::vector<unsigned char> before_keys(500, 0xAB), before_postings(1000, 0xCD);
  WriteLogical(FileName(target, 0), before_keys);
  WriteLogical(FileName(target, 1), before_postings);
  target.base_offset = 500;
  ApiStatus st{};
  // Opened with "rb+", since a "w" mode would empty both files.
  ASSERT_NE(vktOpenIndexFiles(&target, "rb+", &st), nullptr) << st.errcode << " " << st.errfname1;
  // Puts the key stream behind the filler, at the base offset, where the new header is to begin.
  ASSERT_EQ(vktStreamSeek(target.streams[0], 500, SEEK_SET), 0);
  vktIndexSeek(&target, -1, &st, 0);
  // The seek with -1 went to the end of the posting file and kept that position, 1000.
  EXPECT_EQ(target.kept_pos[1], 1000);
  vktAppendIndexData(&target, &source, &st);
  EXPECT_EQ(st.retcode, 0) << st.errcode << " " << st.errfname1;
  EXPECT_EQ(source.index_object, nullptr);  // closed again
  vktCloseIndexFiles(&target, &st);
  EXPECT_EQ(st.retcode, 0);

  std::vector<unsigned char> keys = ReadLogical(FileName(target, 0));
  std::vector<unsigned char> postings = ReadLogical(FileName(target, 1));
  // The filler, one header and one fixed-size entry for each entry of the source.
  ASSERT_EQ(keys.size(), 500 + kVktIndexHeaderSize + img.entries.size() * kVktKeyEntrySize);
  EXPECT_TRUE(std::equal(before_keys.begin(), before_keys.end(), keys.begin()));
  std::vector<unsigned char> expected_postings = before_postings;
  expected_postings.insert(expected_postings.end(), img.posting_file.begin(), img.posting_file.end());
  // The postings themselves are appended byte for byte; only the offsets that point to them
  // change.
  EXPECT_EQ(postings, expected_postings);
  IndexHeader h;
  ASSERT_TRUE(vktDecodeIndexHeader(&keys[500], kVktIndexHeaderSize, &h));
  EXPECT_EQ(h.df_keys, 6);
  // Offsets held in the header's markers have to move too, not only those of the keys.
  EXPECT_EQ(vktEntryPostingOffset(h.markers[38]),
            vktEntryPostingOffset(img.header.markers[38]) + 1000);
  for (size_t i = 0; i < img.entries.size(); ++i) {
    KeyEntry e;
    vktDecodeKeyEntry(&keys[500 + kVktIndexHeaderSize + i * kVktKeyEntrySize], &e);
    // A continuation entry is compared by its key length only and takes no part in the shift.
    if (img.entries[i].kind == kVktKeyContinuation) {
      EXPECT_EQ(e.key_length, img.entries[i].key_length);
      continue;
    }
    // An entry whose postings began at offset 0 of the source must now point to 1000, just behind
    // the filler.
    EXPECT_EQ(vktEntryPostingOffset(e), vktEntryPostingOffset(img.entries[i]) + 1000) << i;
    EXPECT_EQ(e.posting_length, img.entries[i].posting_length);
  }
}

}  // namespace
