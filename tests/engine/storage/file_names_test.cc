/*
 * Checks how a FileSet and a numeric file code become a path, and how vktInitFileSet fills the set
 * from which the path is built. The name follows from the set's directories, index name, subname,
 * part kind and letter pair together with the bits of the code, so nearly all tests run without
 * touching the disk; the existence tests alone create files. A name that does not fit, or a code
 * that stands for no file, gives -1 and a status instead of a shortened path.
 */
#include "engine/storage/file_names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/base/status.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::MakeFileSet;
using vkttest::TempDir;

// Builds one name and checks that the returned length leaves out the terminator. It uses EXPECT
// because a gtest ASSERT can't be used in a function that returns a value.
std::string Name(const FileSet& fs, FileCode code) {
  char out[kVktFileNameSize];
  ApiStatus st{};
  int n = vktIndexFileName(out, &fs, code, &st);
  EXPECT_EQ(st.retcode, 0) << "code " << code;
  EXPECT_EQ(n, static_cast<int>(std::string(out).size()));
  return out;
}

// One set and code with the complete path they must give. As an example, kind 1 with code 0x48
// would combine the new generation (0x40) with file 8, the list of the supplementary part.
struct NameRow {
  const char* subname;
  // Kinds 0 to 5 are main and supplementary in turn for the current, new and old generation. Kind
  // 6 is the work file, and from 7 on the kind less 7 is the level in the name: 10 gives P03, and
  // levels above 99 stay at 99.
  PartKind kind;
  // Picks the letter pair: with KPLQ, 0 gives K and P, 1 gives L and Q, so vkt.KEY becomes vkt.LEY
  // and vkt.POS becomes vkt.QOS.
  int selector;
  // The low bits choose the file, 0x20 asks for its directory, 0x40 marks the new and 0x80 the old
  // generation. The bits are ORed with those of the kind, and where both are set "#" wins.
  FileCode code;
  const char* expected;
};

// Directory "ix", index "IDX"; letters K P L Q (Full) and M R N S (Item).
const NameRow kNameTable[] = {
    // Current main part.
    {"Full", 0, 0, 0x00, "ix/IDX/Fullmain/vkt.KEY"},
    {"Full", 0, 0, 0x01, "ix/IDX/Fullmain/vkt.POS"},
    {"Full", 0, 0, 0x02, "ix/IDX/vkt.PSB"},
    {"Full", 0, 0, 0x03, "ix/IDX/vkt.PND"},
    {"Full", 0, 0, 0x04, "ix/IDX/vkt.PLF"},
    {"Full", 0, 0, 0x05, "ix/IDX/vkt.PSC"},
    {"Full", 0, 0, 0x06, "ix/IDX/vkt.PNC"},
    {"Full", 0, 0, 0x07, "ix/IDX/vkt.STP"},
    {"Full", 0, 0, 0x08, "ix/IDX/Fulldel/Main.DEL"},
    {"Full", 0, 0, 0x28, "ix/IDX/Fulldel"},
    {"Full", 0, 0, 0x10, "ix/IDX/Fullmain/vkt.KND"},
    {"Full", 0, 0, 0x11, "ix/IDX/Fullmain/vkt.PLF"},
    {"Full", 0, 0, 0x12, "ix/IDX/Fullmain/vkt.PSC"},
    {"Full", 0, 0, 0x13, "ix/IDX/Fullmain/vkt.PNC"},
    {"Full", 0, 0, 0x14, "ix/IDX/Fullmain/vkt.PLC"},
    {"Full", 0, 0, 0x17, "ix/IDX/vkt.STP"},
    {"Full", 0, 0, 0x20, "ix/IDX/Fullmain"},
    {"Full", 0, 0, 0x21, "ix/IDX/Fullmain"},
    {"Full", 0, 0, 0x22, "ix/IDX"},
    {"Full", 0, 0, 0x30, "ix/IDX/Fullmain"},
    {"Full", 0, 0, 0x35, "ix/IDX/Fullmain"},
    // Generation bits in the code.
    {"Full", 0, 0, 0x40, "ix/IDX/#ullmain/vkt.KEY"},
    {"Full", 0, 0, 0x80, "ix/IDX/%ullmain/vkt.KEY"},
    {"Full", 0, 0, 0xC0, "ix/IDX/#ullmain/vkt.KEY"},
    {"Full", 0, 0, 0x48, "ix/IDX/#ulldel/Main.DEL"},
    {"Full", 0, 0, 0x68, "ix/IDX/#ulldel"},
    {"Full", 0, 0, 0xA8, "ix/IDX/%ulldel"},
    {"Full", 0, 0, 0x60, "ix/IDX/#ullmain"},
    {"Full", 0, 0, 0x42, "ix/IDX/vkt.PSB"},  // files 2-6 carry no generation
    {"Full", 0, 0, 0x52, "ix/IDX/#ullmain/vkt.PSC"},
    {"Full", 0, 0, 0x53, "ix/IDX/#ullmain/vkt.PNC"},
    {"Full", 0, 0, 0x54, "ix/IDX/#ullmain/vkt.PLC"},
    // Supplementary part.
    {"Full", 1, 0, 0x00, "ix/IDX/Fullsupp/vkt.KEY"},
    {"Full", 1, 0, 0x01, "ix/IDX/Fullsupp/vkt.POS"},
    {"Full", 1, 0, 0x08, "ix/IDX/Fulldel/Supp.DEL"},
    {"Full", 1, 0, 0x20, "ix/IDX/Fullsupp"},
    {"Full", 1, 0, 0x28, "ix/IDX/Fulldel"},
    // New generation (kinds 2, 3): "#".
    {"Full", 2, 0, 0x00, "ix/IDX/#ullmain/vkt.KEY"},
    {"Full", 2, 0, 0x20, "ix/IDX/#ullmain"},
    {"Full", 2, 0, 0x28, "ix/IDX/#ulldel"},
    {"Full", 2, 0, 0x08, "ix/IDX/#ulldel/Main.DEL"},
    {"Full", 2, 0, 0x07, "ix/IDX/vkt.STP"},
    {"Full", 2, 0, 0x40, "ix/IDX/#ullmain/vkt.KEY"},  // OR, not added
    {"Full", 3, 0, 0x01, "ix/IDX/#ullsupp/vkt.POS"},
    {"Full", 3, 0, 0x08, "ix/IDX/#ulldel/Supp.DEL"},
    // Old generation (kinds 4, 5): "%".
    {"Full", 4, 0, 0x00, "ix/IDX/%ullmain/vkt.KEY"},
    {"Full", 4, 0, 0x80, "ix/IDX/%ullmain/vkt.KEY"},  // OR, not added
    {"Full", 4, 0, 0x40, "ix/IDX/#ullmain/vkt.KEY"},  // both bits: "#"
    {"Full", 5, 0, 0x01, "ix/IDX/%ullsupp/vkt.POS"},
    {"Full", 5, 0, 0x28, "ix/IDX/%ulldel"},
    {"Full", 5, 0, 0x08, "ix/IDX/%ulldel/Supp.DEL"},
    // Work file of a creation and section files of the merge levels.
    {"Full", 6, 0, 0x00, "ix/IDX.KKK"},
    {"Full", 6, 0, 0x01, "ix/IDX.PPP"},
    {"Full", 6, 0, 0x20, "ix/IDX.KKK"},
    {"Full", 6, 0, 0x08, "ix/IDX/Fulldel/Main.DEL"},
    {"Full", 6, 0, 0x07, "ix/IDX/vkt.STP"},
    {"Full", 7, 0, 0x00, "ix/IDX.K00"},
    {"Full", 10, 0, 0x01, "ix/IDX.P03"},
    {"Full", 7 + 99, 0, 0x00, "ix/IDX.K99"},
    {"Full", 7 + 120, 0, 0x00, "ix/IDX.K99"},
    // Letter pair 1 (X-index files).
    {"Full", 0, 1, 0x00, "ix/IDX/Fullmain/vkt.LEY"},
    {"Full", 0, 1, 0x01, "ix/IDX/Fullmain/vkt.QOS"},
    {"Full", 6, 1, 0x01, "ix/IDX.QQQ"},
    // Item sub-index.
    {"Item", 0, 0, 0x00, "ix/IDX/Itemmain/vkt.MEY"},
    {"Item", 0, 0, 0x01, "ix/IDX/Itemmain/vkt.ROS"},
    {"Item", 1, 1, 0x00, "ix/IDX/Itemsupp/vkt.NEY"},
    {"Item", 2, 0, 0x28, "ix/IDX/#temdel"},
    {"Item", 5, 0, 0x20, "ix/IDX/%temsupp"},
    {"Item", 0, 0, 0x02, "ix/IDX/vkt.RSB"},
};

TEST(FileNames, Table) {
  // EXPECT lets the loop go on, so one run reports each wrong row, with its kind, selector and
  // code.
  for (const NameRow& r : kNameTable) {
    FileSet fs = MakeFileSet("ix", "IDX", r.subname, r.kind, r.selector);
    EXPECT_EQ(Name(fs, r.code), r.expected) << r.subname << " kind " << r.kind << " selector "
                                            << r.selector << " code 0x" << std::hex << r.code;
  }
}

TEST(FileNames, RootIsTheEmptyString) {
  FileSet fs = MakeFileSet("/", "IDX", "Full");
  // The root adds nothing before the separator; otherwise the path would start with two slashes.
  EXPECT_EQ(Name(fs, 0), "/IDX/Fullmain/vkt.KEY");
  EXPECT_EQ(Name(fs, 0x22), "/IDX");
  EXPECT_EQ(Name(fs, 7), "/IDX/vkt.STP");
  fs.part_kind = kVktPartWork;
  EXPECT_EQ(Name(fs, 0), "/IDX.KKK");
  // Only exactly "/" is the root.
  FileSet abs = MakeFileSet("/data/ix", "IDX", "Full");
  EXPECT_EQ(Name(abs, 1), "/data/ix/IDX/Fullmain/vkt.POS");
}

TEST(FileNames, SecondDirectory) {
  FileSet fs;
  ApiStatus st{};
  // A tab separates the two directories; the 1 that follows selects the supplementary part.
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", "c:/a\td:/b", 1, 0, "KPLQ", "Full", &st), 0);
  EXPECT_STREQ(fs.first_dir, "c:/a");
  EXPECT_STREQ(fs.second_dir, "d:/b");
  EXPECT_EQ(fs.part_kind, kVktPartSupp);
  // No choice yet: the first directory.
  EXPECT_EQ(Name(fs, 0), "c:/a/IDX/Fullsupp/vkt.KEY");
  // 'Y' for file 0 only: the key file in the second, the others in the first.
  fs.dir_choice[0] = 'Y';
  fs.dir_choice[1] = 'N';
  EXPECT_EQ(Name(fs, 0), "d:/b/IDX/Fullsupp/vkt.KEY");
  EXPECT_EQ(Name(fs, 1), "c:/a/IDX/Fullsupp/vkt.POS");
  fs.dir_choice[1] = 'Y';
  EXPECT_EQ(Name(fs, 1), "d:/b/IDX/Fullsupp/vkt.POS");
  // File 7 is asked for only while both choices are 'Y', so this line does not show which of them
  // decides.
  EXPECT_EQ(Name(fs, 7), "d:/b/IDX/vkt.STP");

  // Initialising the same set again must also drop the second directory left from before.
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", "c:/a", 0, 0, "KPLQ", "Full", &st), 0);
  EXPECT_STREQ(fs.second_dir, "");
  fs.dir_choice[0] = 'Y';  // no second directory: the choice does not matter
  EXPECT_EQ(Name(fs, 0), "c:/a/IDX/Fullmain/vkt.KEY");
}

TEST(FileNames, InitClearsAndFills) {
  FileSet fs;
  // Filled with a nonzero pattern so that a field the initialisation forgets shows up instead of
  // being zero by chance.
  std::memset(&fs, 0x5A, sizeof fs);
  ApiStatus st{};
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", "ix", 0, 1, "KPLQ", "Full", &st), 0);
  EXPECT_EQ(fs.selector, 1);
  EXPECT_EQ(fs.part_kind, 0);
  // Compared over exactly four characters, without relying on a terminator behind them.
  EXPECT_EQ(std::string(fs.letters, 4), "KPLQ");
  EXPECT_STREQ(fs.subname, "Full");
  EXPECT_EQ(fs.streams[0], nullptr);
  EXPECT_EQ(fs.index_object, nullptr);
  EXPECT_EQ(fs.flags, 0);
  EXPECT_EQ(fs.base_offset, 0);
  EXPECT_EQ(fs.dir_choice[0], 0);
}

struct LengthRow {
  // A second length of 0 leaves out the tab, so the text names one directory only.
  size_t first, second, index, sub;
  int errcode;  // 0: accepted
};

TEST(FileNames, InitRefusesNamesThatDoNotFit) {
  // The rows stand on both sides of each limit: 2074 characters pass for a directory or the index
  // name and 2075 do not; for the subname 11 pass and 12 do not. In the last row both directories
  // are too long, and the code is that of the first.
  const LengthRow rows[] = {
      {2074, 0, 3, 4, 0},    {2075, 0, 3, 4, 238}, {10, 2074, 3, 4, 0},
      {10, 2075, 3, 4, 239}, {10, 0, 2074, 4, 0},  {10, 0, 2075, 4, 241},
      {10, 0, 3, 11, 0},     {10, 0, 3, 12, 241},  {5000, 5000, 3, 4, 238},
  };
  for (const LengthRow& r : rows) {
    std::string dirtext(r.first, 'd');
    if (r.second > 0) dirtext += "\t" + std::string(r.second, 'e');
    std::string index(r.index, 'i'), sub(r.sub, 's');
    FileSet fs;
    ApiStatus st{};
    int rc = vktInitFileSet(&fs, index.c_str(), dirtext.c_str(), 0, 0, "KPLQ", sub.c_str(), &st);
    EXPECT_EQ(rc, r.errcode == 0 ? 0 : -1) << r.first << " " << r.second << " " << r.index;
    EXPECT_EQ(st.retcode, r.errcode == 0 ? 0 : VKT_RC_NAME_LENGTH);
    EXPECT_EQ(st.errcode, r.errcode);
    if (r.errcode == 0) {
      // An accepted name must be stored at full length, not cut.
      EXPECT_EQ(std::strlen(fs.first_dir), r.first);
      EXPECT_EQ(std::strlen(fs.second_dir), r.second);
      EXPECT_EQ(std::strlen(fs.index_name), r.index);
    }
  }
}

TEST(FileNames, NameThatDoesNotFitIsRefused) {
  // 2000 + 1 + 74 + "/Fullmain/vkt.KEY": longer than 2075 characters.
  FileSet fs = MakeFileSet(std::string(2000, 'd'), std::string(74, 'i'), "Full");
  char out[kVktFileNameSize];
  ApiStatus st{};
  // The suffix adds 17 characters, so the name would need 2092.
  EXPECT_EQ(vktIndexFileName(out, &fs, 0, &st), -1);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(st.retcode, VKT_RC_NAME_LENGTH);
  EXPECT_EQ(st.errcode, kVktErrFileNameLength);
  EXPECT_STREQ(st.errfname1, fs.index_name);
  // The index directory itself still fits.
  vktStatusClear(&st);
  // 2000 + 1 + 74 = 2075 characters, exactly the longest name that fits.
  EXPECT_EQ(vktIndexFileName(out, &fs, 0x22, &st), 2075);
  EXPECT_EQ(st.retcode, 0);

  // A small buffer: refused, never cut.
  FileSet small = MakeFileSet("ix", "IDX", "Full");
  char tiny[23];  // "ix/IDX/Fullmain/vkt.KEY" is 23 characters
  // 23 bytes would hold the characters but not the terminator, so 24 are needed.
  EXPECT_EQ(vktMakeFileName(tiny, sizeof tiny, &small, 0), -1);
  EXPECT_STREQ(tiny, "");
  char exact[24];
  EXPECT_EQ(vktMakeFileName(exact, sizeof exact, &small, 0), 23);
}

TEST(FileNames, CodesThatNameNoFile) {
  FileSet fs = MakeFileSet("ix", "IDX", "Full");
  // 0x55 is 0x15 with the new generation bit and 0x96 is 0x16 with the old one: a generation does
  // not make an unnamed file valid.
  for (FileCode code : {0x15, 0x16, 0x55, 0x96}) {
    char out[kVktFileNameSize];
    ApiStatus st{};
    EXPECT_EQ(vktIndexFileName(out, &fs, code, &st), -1) << code;
    EXPECT_EQ(st.retcode, VKT_RC_UNEXPECTED);
    EXPECT_EQ(st.errcode, kVktErrFileCode);
  }
}

TEST(FileNames, ExistenceTests) {
  TempDir tmp;
  FileSet fs = MakeFileSet(tmp.path(), "IDX", "Full");
  ApiStatus st{};
  // Zero means that the file exists. A missing one gives nonzero but leaves the status clean.
  EXPECT_NE(vktIndexFileExists(&fs, 0, &st), 0);
  ASSERT_EQ(mkdir(tmp.Path("IDX").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(tmp.Path("IDX/Fullmain").c_str(), 0777), 0);
  // A piece directory counts as the file.
  ASSERT_EQ(mkdir(tmp.Path("IDX/Fullmain/vkt.KEY").c_str(), 0777), 0);
  EXPECT_EQ(vktIndexFileExists(&fs, 0, &st), 0);
  EXPECT_NE(vktIndexFileExists(&fs, 1, &st), 0);
  vkttest::WriteFile(tmp.Path("IDX/Fullmain/vkt.POS"), "x");
  EXPECT_EQ(vktIndexFileExists(&fs, 1, &st), 0);
  EXPECT_EQ(vktIndexFileExists(&fs, 0x20, &st), 0);
  EXPECT_NE(vktIndexFileExists(&fs, 0x28, &st), 0);
  EXPECT_EQ(st.retcode, 0);

  // Block format: code 1 needs files 2 and 3, then tests file 4.
  fs.flags |= kVktSetBlockFormat;
  // vkt.POS still exists from above, yet it no longer counts once the set is in block format.
  EXPECT_NE(vktIndexFileExists(&fs, 1, &st), 0);
  vkttest::WriteFile(tmp.Path("IDX/vkt.PSB"), "");
  vkttest::WriteFile(tmp.Path("IDX/vkt.PND"), "");
  // Files 2 and 3 are there now, but file 4 is not.
  EXPECT_NE(vktIndexFileExists(&fs, 1, &st), 0);
  vkttest::WriteFile(tmp.Path("IDX/vkt.PLF"), "");
  EXPECT_EQ(vktIndexFileExists(&fs, 1, &st), 0);
  unlink(tmp.Path("IDX/vkt.PND").c_str());
  EXPECT_NE(vktIndexFileExists(&fs, 1, &st), 0);
  unlink(tmp.Path("IDX/Fullmain/vkt.POS").c_str());
  vkttest::WriteFile(tmp.Path("IDX/vkt.PND"), "");
  EXPECT_EQ(vktIndexFileExists(&fs, 1, &st), 0);  // file 1 itself is not needed
  EXPECT_EQ(st.retcode, 0);

  // A name that cannot be built fails with the status.
  FileSet longer = MakeFileSet(std::string(2000, 'd'), std::string(74, 'i'), "Full");
  // A missing file is nonzero as well, so a caller has to look at the status to tell the two
  // apart.
  EXPECT_EQ(vktIndexFileExists(&longer, 0, &st), -1);
  EXPECT_EQ(st.retcode, VKT_RC_NAME_LENGTH);
}

}  // namespace
