/*
 * Checks what can be read back from a finished index: its creation parameters, the document counts
 * of its main and supplementary parts, and its largest document number. Most tests build a small
 * index in a temporary directory and read it through GetInfo, which fills the output fields with
 * junk first, so that a field the call leaves alone shows up. Where an ordinary build does not
 * give the header wanted, a part is written by hand or a byte of the file is changed. Failures
 * must give -1 and cleared outputs, not just a status.
 */
#include "engine/index/index_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/file_names.h"
#include "tests/support/engine_file.h"
#include "tests/support/index_builder.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"
#include "vkt4base.h"

namespace {

using vkttest::TempDir;

// docnum starts at -7, a value no count can have, so both the counts and the zeros expected after
// a failure must have been written by the call.
struct Info {
  ApiStatus st{};
  IndexParm parm{};
  int docnum[2] = {-7, -7};
  int largest = 0;
};

Info GetInfo(const std::string& dir, const char* gip_value = nullptr, const char* name = "IX") {
  Info r;
  // Same purpose as the -7: the zero fields expected later, the reserved bytes among them, can
  // only come from the call.
  std::memset(&r.parm, 0x5A, sizeof r.parm);
  r.largest = VKTgetIndexInfo(name, dir.c_str(), &r.parm, r.docnum, gip_value, &r.st);
  return r;
}

// Return code, error code and file name in one string, for failure messages.
std::string Status(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode) + " " + st.errfname1;
}

TEST(IndexInfo, ABuiltIndexGivesBackItsCreationParametersAndCounts) {
  TempDir d;
  vkttest::WriteFile(d.Path("stop.txt"), std::string("the\n"));
  StopWordList list{};
  std::string list_name = d.Path("stop.txt");
  // The list only points to the name, so list_name has to live until the build is done.
  list.pszStopWordList = &list_name[0];
  vkttest::BuildOptions opts;
  opts.parm = vkttest::TextIndexParm(1);
  opts.parm.index_type = 3;
  opts.parm.disable = 2;
  opts.parm.word_rule = 1;
  opts.parm.x_ngram_length = 2;
  opts.parm.block_size = 8;
  opts.parm.stop_word_list_num = 1;
  opts.parm.paStopWordList = &list;
  ASSERT_EQ(vkttest::BuildTextIndex(d.path(), "IX", {{3, "the cat"}, {8, "a dog"}}, opts).st.retcode,
            0);
  const char full = 1;
  // A null selector and the value 1 must give the same answer, the full-text sub-index.
  for (const char* gip : {static_cast<const char*>(nullptr), &full}) {
    Info r = GetInfo(d.path(), gip);
    ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
    EXPECT_EQ(r.st.processed_index, VKT_PROCESSED_FULL);
    EXPECT_EQ(r.largest, 8);
    EXPECT_EQ(r.docnum[0], 2);
    EXPECT_EQ(r.docnum[1], 0);
    EXPECT_EQ(r.parm.index_type, 3);
    EXPECT_EQ(r.parm.codepage, 1);
    EXPECT_EQ(r.parm.index_purpose, 1);
    EXPECT_EQ(r.parm.disable, 2);
    EXPECT_EQ(r.parm.vvglength, 0);
    EXPECT_EQ(r.parm.word_rule, 1);
    EXPECT_EQ(r.parm.x_ngram_length, 2);
    EXPECT_EQ(r.parm.block_threshold, 1500);
    EXPECT_EQ(r.parm.block_size, 8);
    EXPECT_EQ(r.parm.rsv_unread, 0);
    // Not the number of lists given, which was 1: 255 tells that the index was built with a stop
    // word list. An index without one gives 0, as the next test shows.
    EXPECT_EQ(r.parm.stop_word_list_num, 255);
    EXPECT_EQ(r.parm.paStopWordList, nullptr);
    for (uint8_t b : r.parm.reserved) EXPECT_EQ(b, 0);
  }

  CreateParm cp;
  int docnum[2];
  ApiStatus st{};
  // The lower-level read of the same header. The index_type of 3 appears here as the n-gram
  // length, and the return value is again the largest document.
  EXPECT_EQ(VKT_getIndexBasicInfo("IX", d.path().c_str(), "KPLQ", "Full", &cp, docnum, &st), 8);
  EXPECT_EQ(cp.ngram_length, 3);
  EXPECT_EQ(cp.x_ngram_length, 2);
  EXPECT_EQ(cp.unit_width, 2);
  EXPECT_EQ(cp.fixed_unit_width, 0);
  EXPECT_EQ(cp.mark_class1, 0x11);
  EXPECT_EQ(cp.mark_class2, 0x12);
  EXPECT_EQ(cp.hangul_class, 8);
  EXPECT_EQ(cp.word_rule, 1);
  EXPECT_EQ(cp.first_block_size, 4);
  EXPECT_EQ(cp.block_size, 8);
  EXPECT_EQ(cp.stop_word_flag, 0xFF);
  EXPECT_EQ(cp.fold_fn, nullptr);
  EXPECT_EQ(cp.class_is_fn, nullptr);
  EXPECT_EQ(cp.pool_share, 0);
}

TEST(IndexInfo, TheSupplementaryPartAddsItsCountAndItsLargestDocument) {
  TempDir d;
  ASSERT_EQ(vkttest::BuildTextIndex(d.path(), "IX", {{3, "the cat"}, {8, "a dog"}}).st.retcode, 0);
  vkttest::BuildOptions add;
  // Operation 'A' adds to the existing index, so document 20 goes into a supplementary part and
  // the main count stays 2.
  add.operation = 'A';
  add.doc_type = 3;
  ASSERT_EQ(vkttest::BuildTextIndex(d.path(), "IX", {{20, "birds"}}, add).st.retcode, 0);
  Info r = GetInfo(d.path());
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  EXPECT_EQ(r.largest, 20);
  EXPECT_EQ(r.docnum[0], 2);
  EXPECT_EQ(r.docnum[1], 1);
  EXPECT_EQ(r.parm.stop_word_list_num, 0);
  // docnum and hparmp may be null.
  ApiStatus st{};
  EXPECT_EQ(VKTgetIndexInfo("IX", d.path().c_str(), nullptr, nullptr, nullptr, &st), 20);
  EXPECT_EQ(st.retcode, 0);
}

TEST(IndexInfo, XNgramLengthZeroInTheHeaderIsThree) {
  TempDir d;
  vkttest::SynthPart p;
  p.header.ngram_length = 2;
  p.header.unit_width = 2;
  p.header.codepage = 1;
  p.header.index_purpose = 1;
  // A stored 0 is read back as 3; the part is written by hand to get that 0 into the header.
  p.header.x_ngram_length = 0;
  p.header.doc_count = 1;
  p.markers[kVktDocumentListMarker] = {{4, {2}}};
  vkttest::WriteSynthPart(vkttest::MakeFileSet(d.path(), "IX", "Full"),
                          vkttest::BuildSynthPart(p));
  Info r = GetInfo(d.path());
  ASSERT_EQ(r.st.retcode, 0) << Status(r.st);
  EXPECT_EQ(r.parm.x_ngram_length, 3);
  EXPECT_EQ(r.docnum[0], 1);
}

TEST(IndexInfo, Failures) {
  TempDir d;
  ASSERT_EQ(vkttest::BuildTextIndex(d.path(), "IX", {{1, "cat"}}).st.retcode, 0);
  const std::string long_name(2048, 'n');
  const char item = 2, bad = 3;
  struct Case {
    const char* what;
    const char* name;
    const char* gip;
    int retcode, errcode;
    uint8_t processed;
  };
  // An unknown selector fails before a sub-index is chosen, so processed_index stays 0; the other
  // failures already name the sub-index they were working on.
  for (const Case& c : std::vector<Case>{
           {"no item sub-index", "IX", &item, 20, 0, VKT_PROCESSED_ITEM},
           {"no such index", "NONE", nullptr, 20, 0, VKT_PROCESSED_FULL},
           {"selector 3", "IX", &bad, 2, 1625, 0},
           {"name of 2048 characters", long_name.c_str(), nullptr, 29, 447, VKT_PROCESSED_FULL},
           {"null name", nullptr, nullptr, 29, 447, VKT_PROCESSED_FULL},
       }) {
    SCOPED_TRACE(c.what);
    Info r = GetInfo(d.path(), c.gip, c.name);
    EXPECT_EQ(r.largest, -1);
    EXPECT_EQ(r.st.retcode, c.retcode) << Status(r.st);
    EXPECT_EQ(r.st.errcode, c.errcode);
    EXPECT_EQ(r.st.processed_index, c.processed);
    EXPECT_EQ(r.docnum[0], 0);
    EXPECT_EQ(r.docnum[1], 0);
    const IndexParm zero{};
    // Compares the whole structure, so that no byte of the 0x5A filling may be left after a
    // failure.
    EXPECT_EQ(std::memcmp(&r.parm, &zero, sizeof zero), 0);
  }
  // A header without the tag.
  FileSet fs = vkttest::MakeFileSet(d.path(), "IX", "Full");
  char key[kVktFileNameSize];
  ASSERT_GE(vktMakeFileName(key, sizeof key, &fs, kVktFileKey), 0);
  std::vector<unsigned char> bytes = vkttest::ReadLogical(key);
  // One byte of the tag is changed and the rest of the header kept, so the version error comes
  // from the tag alone.
  bytes[3] = '1';
  vkttest::WriteLogical(key, bytes);
  Info r = GetInfo(d.path());
  EXPECT_EQ(r.st.retcode, VKT_RC_VERSION);
  EXPECT_EQ(r.st.errcode, 449);
  EXPECT_EQ(r.largest, -1);
}

}  // namespace
