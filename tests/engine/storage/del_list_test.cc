/*
 * Checks the set of document numbers that CVktDelList holds, in memory and in its file form: a
 * four-byte count, 28 reserved bytes, then ascending four-byte numbers, all big-endian. Files are
 * written and read as raw bytes through WriteLogical and ReadLogical, so Save and Load are judged
 * against the layout and not only against each other. Damaged input must end in a status that
 * names the file. The later tests take the path from a FileSet instead: vktOpenDelList hands out a
 * list, which the test then deletes or passes on to vktSaveDelList.
 */
#include "engine/storage/del_list.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/exception.h"
#include "tests/support/part_writer.h"
#include "tests/support/engine_file.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Hex;
using vkttest::ReadLogical;
using vkttest::TempDir;
using vkttest::WriteLogical;

// Copies the list into a vector for comparison; with a count of zero both ends of the range
// coincide and nothing is read.
std::vector<uint32_t> Numbers(const CVktDelList& l) {
  return std::vector<uint32_t>(l.numbers(), l.numbers() + l.count());
}

TEST(DelList, AListOfThreeAndFiveFollowsTheLayout) {
  TempDir d;
  std::string p = d.Path("Main.DEL");
  {
    CVktDelList l;
    uint32_t docs[] = {5, 3};
    l.Add(docs, 2);
    l.Save(p.c_str());
  }
  // 56 hex digits are the 28 reserved bytes, so the file has 4 + 28 + 2 * 4 = 40 bytes. The
  // numbers went in as 5, 3 and must come out sorted.
  EXPECT_EQ(ReadLogical(p), Hex("00000002" + std::string(56, '0') + "00000003 00000005"));
  CVktDelList l;
  l.Load(p.c_str());
  EXPECT_EQ(Numbers(l), (std::vector<uint32_t>{3, 5}));
}

TEST(DelList, CountThreeIs44BytesAndNumbersAreBigEndian) {
  TempDir d;
  std::string p = d.Path("Supp.DEL");
  CVktDelList l;
  // Four different bytes in the first number make a wrong byte order visible. As the largest value
  // it must move from first to last place.
  uint32_t docs[] = {0x01020304u, 7, 9};
  l.Add(docs, 3);
  l.Save(p.c_str());
  std::vector<unsigned char> bytes = ReadLogical(p);
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin() + 32, bytes.end()),
            Hex("00000007 00000009 01020304"));
}

TEST(DelList, ReservedBytesAreKeptAsRead) {
  TempDir d;
  std::string p = d.Path("Main.DEL");
  const std::string reserved = std::string(50, '0') + "abcdef";
  WriteLogical(p, Hex("00000001" + reserved + "00000009"));
  CVktDelList l;
  l.Load(p.c_str());
  uint32_t more = 4;
  // Adding after a load has to update the count and the numbers while the reserved bytes, here
  // ending in ab cd ef, stay untouched.
  l.Add(&more, 1);
  std::string q = d.Path("Main.DEL.2");
  l.Save(q.c_str());
  EXPECT_EQ(ReadLogical(q), Hex("00000002" + reserved + "00000004 00000009"));
}

TEST(DelList, EmptyListsAreNeitherWrittenNorRequired) {
  TempDir d;
  std::string p = d.Path("Main.DEL");
  CVktDelList l;
  // Loading a missing file is no error and leaves the list empty.
  l.Load(p.c_str());
  EXPECT_EQ(l.count(), 0u);
  l.Save(p.c_str());
  EXPECT_FALSE(vkttest::Exists(p));
}

TEST(DelList, DamagedFilesGiveAStatus) {
  TempDir d;
  std::string p = d.Path("Main.DEL");
  std::vector<unsigned char> good = Hex("00000002" + std::string(56, '0') + "00000003 00000005");
  struct {
    const char* what;
    std::vector<unsigned char> bytes;
  } cases[] = {
      {"count beyond the file",
       [&] {
         auto b = good;
         // The lowest byte of the count: three numbers would need 44 bytes, but the file has 40.
         b[3] = 3;
         return b;
       }()},
      {"huge count",
       [&] {
         auto b = good;
         // The highest byte of the count: 0xff000002 numbers are claimed where two are present.
         b[0] = 0xff;
         return b;
       }()},
      {"header cut short", std::vector<unsigned char>(good.begin(), good.begin() + 20)},
      {"numbers cut short", std::vector<unsigned char>(good.begin(), good.end() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteLogical(p, c.bytes);
    CVktDelList l;
    ApiStatus st =
        vkttest::ExpectCoreError([&] { l.Load(p.c_str()); }, VKT_RC_READ, kVktErrFileRead);
    EXPECT_EQ(std::string(st.errfname1), p);
  }
  // Numbers out of order, repeated, or no document's: the list is damaged
  // (a flipped byte that turns 2 into 1 must not bring document 2 back).
  const char* damaged[] = {
      "00000001 00000001 00000003",  // repeated
      "00000009 00000001 00000004",  // descending
      "00000001 00000002 7fffffff",  // beyond the document numbers
  };
  for (const char* numbers : damaged) {
    SCOPED_TRACE(numbers);
    // The count of 3 agrees with the 12 bytes that follow, so the length test passes and only the
    // values can be refused. That is why the code is VKT_RC_INTEGRITY here and VKT_RC_READ above.
    WriteLogical(p, Hex("00000003" + std::string(56, '0') + numbers));
    CVktDelList l;
    ApiStatus st = vkttest::ExpectCoreError([&] { l.Load(p.c_str()); }, VKT_RC_INTEGRITY,
                                            kVktErrDelListDamaged);
    EXPECT_EQ(std::string(st.errfname1), p);
  }
}

TEST(DelList, AddKeepsEachNumberOnceInOrder) {
  uint32_t seed = vkttest::TestSeed();
  std::mt19937 rng(seed);
  TempDir d;
  std::string p = d.Path("Main.DEL");
  // Each number once; numbers no document can have (negative ones) are
  // dropped.
  std::set<uint32_t> model;
  CVktDelList l;
  for (int round = 0; round < 200; ++round) {
    // Single numbers (a replaced document) as often as batches.
    std::vector<uint32_t> batch(rng() % 2 == 0 ? 1 : rng() % 40);
    // About one value in fifty lies at 0x7fffffff or just above, around the limit; the others stay
    // below 5000 so that repeats occur.
    for (auto& v : batch) v = rng() % 50 == 0 ? 0x7fffffffu + rng() % 3 : rng() % 5000;
    l.Add(batch.data(), static_cast<uint32_t>(batch.size()));
    for (uint32_t v : batch) {
      if (v <= kVktDelListDocMax) model.insert(v);
    }
    // Compared after each round, so a failure stops at the first batch that broke the order.
    ASSERT_EQ(Numbers(l), std::vector<uint32_t>(model.begin(), model.end()));
  }
  l.Save(p.c_str());
  CVktDelList back;
  back.Load(p.c_str());
  EXPECT_EQ(Numbers(back), std::vector<uint32_t>(model.begin(), model.end()));
}

TEST(DelList, OpenedFromAPart) {
  TempDir d;
  FileSet fs;
  ApiStatus st{};
  ASSERT_EQ(vktInitFileSet(&fs, "IDX", d.path().c_str(), 0, 0, "KPLQ", "Full", &st), 0);
  // No list file: an empty list only when asked to create one.
  EXPECT_EQ(vktOpenDelList(&fs, 0, &st), nullptr);
  EXPECT_EQ(st.retcode, 0);
  CVktDelList* empty = vktOpenDelList(&fs, 1, &st);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(vktDelListCount(empty, &st), 0u);
  EXPECT_EQ(vktDelListData(empty, &st), nullptr);
  delete empty;
  EXPECT_EQ(vktDelListCount(nullptr, &st), 0u);

  ASSERT_EQ(mkdir((d.path() + "/IDX").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((d.path() + "/IDX/Fulldel").c_str(), 0777), 0);
  std::string path = d.path() + "/IDX/Fulldel/Main.DEL";
  WriteLogical(path, Hex("00000002" + std::string(56, '0') + "00000003 00000005"));
  CVktDelList* list = vktOpenDelList(&fs, 0, &st);
  ASSERT_NE(list, nullptr);
  // An assertion, because the next check reads element 1.
  ASSERT_EQ(vktDelListCount(list, &st), 2u);
  EXPECT_EQ(vktDelListData(list, &st)[1], 5u);
  delete list;

  // A damaged list file: null with the status.
  WriteLogical(path, Hex("00000009" + std::string(56, '0') + "00000003"));
  // A count of 9 with one number present. The create flag excuses a missing file, not a damaged
  // one.
  EXPECT_EQ(vktOpenDelList(&fs, 1, &st), nullptr);
  EXPECT_EQ(st.retcode, VKT_RC_READ);
  EXPECT_EQ(st.errcode, kVktErrFileRead);
  EXPECT_EQ(std::string(st.errfname1), path);
}

TEST(DelList, SaveUnderInjectedFaults) {
  TempDir d;
  std::string p = d.Path("Main.DEL");
  int runs = vkttest::SweepFaults(
      [&] {
        CVktDelList l;
        std::vector<uint32_t> docs;
        // Built anew inside the lambda because the sweep runs it repeatedly; 3000 numbers make a
        // file of 12032 bytes.
        for (uint32_t i = 0; i < 3000; ++i) docs.push_back(i * 7);
        l.Add(docs.data(), static_cast<uint32_t>(docs.size()));
        l.Save(p.c_str());
        CVktDelList back;
        back.Load(p.c_str());
      },
      [](const ApiStatus&) {});
  EXPECT_GT(runs, 5);
}

// Saving writes into the new generation of an existing part, and only there,
// without the numbers above the part's highest document.
TEST(DelList, SavedIntoTheNewGeneration) {
  TempDir d;
  FileSet fs = vkttest::MakeFileSet(d.path(), "IDX", "Full");
  ApiStatus st{};
  uint32_t docs[] = {9, 3};
  // The part's files do not exist: discarded without writing.
  CVktDelList* list = vktOpenDelList(&fs, 1, &st);
  ASSERT_NE(list, nullptr);
  vktBridge(&st, [&] { list->Add(docs, 2); });
  // The list is not touched after this call, whether or not a file was written: its ownership goes
  // with it.
  vktSaveDelList(list, &fs, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_FALSE(vkttest::Exists(d.Path("IDX/#ulldel")));

  vkttest::SynthPart part;
  part.header.ngram_length = 2;
  part.header.unit_width = 2;
  // One key of documents 1 and 9: the part's highest document is 9.
  part.keys.push_back({kVktKeyFixed, {0x30, 0, 0, 1}, {{1, {1}}, {9, {1}}}});
  part.header.highest_doc = 9;
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(part));
  list = vktOpenDelList(&fs, 1, &st);
  uint32_t more[] = {12, 10};
  // The list now holds 3, 9, 10 and 12; with 9 as the highest document, 10 and 12 are left out and
  // the saved count is 2.
  vktBridge(&st, [&] { list->Add(docs, 2); list->Add(more, 2); });
  fs.flags = kVktSetHeaderUnread;
  vktSaveDelList(list, &fs, &st);
  EXPECT_EQ(st.retcode, 0);
  EXPECT_EQ(ReadLogical(d.Path("IDX/#ulldel/Main.DEL")),
            Hex("00000002" + std::string(56, '0') + "00000003 00000009"));
  EXPECT_FALSE(vkttest::Exists(d.Path("IDX/Fulldel")));  // the current list stays as it was

  // An empty list writes nothing; a null list is ignored.
  vktSaveDelList(vktOpenDelList(&fs, 1, &st), &fs, &st);
  vktSaveDelList(nullptr, &fs, &st);
  FileSet supp = vkttest::MakeFileSet(d.path(), "IDX", "Full", kVktPartSupp);
  vktSaveDelList(vktOpenDelList(&fs, 1, &st), &supp, &st);
  EXPECT_EQ(st.retcode, 0);
  // No Supp.DEL has appeared, so the empty list left no file for the supplementary part either.
  EXPECT_EQ(vkttest::ListDir(d.Path("IDX/#ulldel")), std::vector<std::string>{"Main.DEL"});

  // The directory cannot be made: the status names it.
  vkttest::RemoveTree(d.Path("IDX/#ulldel"));
  list = vktOpenDelList(&fs, 1, &st);
  vktBridge(&st, [&] { list->Add(docs, 1); });
  {
    vkttest::FaultInjector fault(1, EACCES, vkttest::kFaultMkdir);
    vktSaveDelList(list, &fs, &st);
  }
  EXPECT_EQ(st.retcode, VKT_RC_MKDIR);
  EXPECT_EQ(st.errcode, kVktErrDelListNewDir);
  EXPECT_EQ(std::string(st.errfname1), d.Path("IDX/#ulldel"));
  EXPECT_EQ(st.system_errno, EACCES);
}

}  // namespace
