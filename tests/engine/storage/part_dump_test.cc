// A small synthetic part written to disk, checked against bytes laid out by
// hand from the format, and read back and printed field by field.
#include "engine/storage/part_dump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/base/stream.h"
#include "tests/support/part_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using vkttest::Hex;
using vkttest::ReadFile;
using vkttest::SynthKey;
using vkttest::SynthPart;
using vkttest::TempDir;
using vkttest::ToHex;
using Bytes = std::vector<unsigned char>;

// Byte values wrap at 256 through the cast. SamplePart stays below that: Seq(7, 0x61) gives 61 to
// 67 and Seq(30, 0x80) gives 80 to 9d.
Bytes Seq(int n, int first) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(first + i);
  return b;
}

// The hex and text tables below spell out this one part, so a changed field, key or posting has to
// be carried into them by hand. One more posting byte, for instance, moves the offset of each
// later key that has postings.
SynthPart SamplePart() {
  SynthPart p;
  IndexHeader& h = p.header;
  h.ngram_length = 2;
  h.unit_width = 2;
  h.codepage = 1;
  h.index_purpose = 1;
  h.disable = 0x01;
  h.word_rule = 1;
  h.header_word = 0x01020304;
  h.mark_class1 = 0x11;
  h.mark_class2 = 0x12;
  h.hangul_class = 8;
  h.x_class = 0;
  h.x_ngram_length = 3;
  h.size_mb = 1;
  h.doc_count = 3;
  h.fixed_unit_width = 2;  // written as 0
  h.stop_word_flag = 0xFF;
  p.time = 1700000000;
  p.marker_kind = 0x0b;
  // The posting file opens with these marker postings. Document numbers go in as gaps counted from
  // -1, so document 1 gives the pair (2, 1), byte 21, followed by position 10 as ca. The three
  // documents take six bytes, which is why the first key starts at offset 6.
  p.markers[38] = {{1, {10}}, {2, {6}}, {3, {5}}};
  // Keys with the same first unit stand together, since a directory row names only the first entry
  // of its unit. The two 'F' keys with 30 06 begin at entry 1, and their posting lengths 4 and 2
  // add up to that row's total of 6.
  p.keys = {
      SynthKey{'D', {0x01, 0x0e, 0x2c, 0x0e}, {{1, {1, 9}}}},
      SynthKey{'F', {0x30, 0x06, 0x31, 0x06}, {{1, {2}}, {3, {4}}}},
      SynthKey{'F', {0x30, 0x06, 0x32, 0x06}, {{2, {5}}}},
      SynthKey{'F', {0x41, 0x02, 0x42, 0x02}, {{3, {1}}}},
      SynthKey{'V', Seq(7, 0x61), {{2, {3}}}},
      SynthKey{'V', Seq(30, 0x80), {}, true},
  };
  return p;
}

// The posting file, laid out by hand: marker 38, then the keys in order.
const char* kPostingHex =
    "21 ca 11 c6 11 c5"  //  0 marker 38: docs 1 (10), 2 (6), 3 (5)
    "22 c1 c8"           //  6 'D' 300: doc 1 (1, 9)
    "21 c2 21 c4"        //  9 'F' 3006 3106: doc 1 (2), doc 3 (4)
    "31 c5"              // 13 'F' 3006 3206: doc 2 (5)
    "41 c1"              // 15 'F' 4102 4202: doc 3 (1)
    "31 c3";             // 17 'V' 7 bytes: doc 2 (3)

// The key area and the key directory, laid out by hand.
const char* kKeyAreaHex =
    // kind cnt key                storage lh offh  offlow      length      last        count
    "44 00 01 0e 2c 0e 00 00  00 00 00 00  00 00 00 06  00 00 00 03  00 00 00 01  00 00 00 01"
    "46 00 30 06 31 06 00 00  00 00 00 00  00 00 00 09  00 00 00 04  00 00 00 03  00 00 00 02"
    "46 00 30 06 32 06 00 00  00 00 00 00  00 00 00 0d  00 00 00 02  00 00 00 02  00 00 00 01"
    "46 00 41 02 42 02 00 00  00 00 00 00  00 00 00 0f  00 00 00 02  00 00 00 03  00 00 00 01"
    "56 02 61 62 63 64 65 66  00 00 00 00  00 00 00 11  00 00 00 02  00 00 00 02  00 00 00 01"
    "43 02 01 00 00 07 67 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    // stop word: storage kind 16, offset low all ones, last document -1
    "56 03 80 81 82 83 84 85  10 00 00 00  ff ff ff ff  00 00 00 00  ff ff ff ff  00 00 00 00"
    "43 03 01 00 00 1e 86 87  88 89 8a 8b  8c 8d 8e 8f  90 91 92 93  94 95 96 97  98 99 9a 9b"
    "43 03 02 00 00 00 9c 9d  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    // directory: unit, first entry, posting total, rank
    "01 0e 00 00  00 00 00 00  00 00 00 03  00 00 00 01"
    "30 06 00 00  00 00 00 01  00 00 00 06  00 00 00 02"
    "41 02 00 00  00 00 00 03  00 00 00 02  00 00 00 00";

// Every header field by its name, with the value written.
const char* kHeaderLines[] = {
    "tag=V4_0",
    "ngram_length=2",
    "unit_width=2",
    "codepage=1",
    "index_purpose=1",
    "disable=0x01",
    "word_rule=1",
    "header_word=0x01020304",
    "mark_class1=0x11",
    "mark_class2=0x12",
    "hangul_class=0x08",
    "x_class=0x00",
    "reserved20=00000000000000000000",
    "x_ngram_length=3",
    "highest_key_doc=3",
    "highest_doc=3",
    "partition_counter=0",
    "partition_length=0",
    "df_keys=4",
    "df_entries=4",
    "v_keys=2",
    "v_entries=5",
    "dir_rows=3",
    "size_mb=1",
    "doc_count=3",
    "v_keys_outside_x=0",
    "d_keys=1",
    "reserved84=0",
    "time=1700000000",
    "fixed_unit_width=0",
    "record_block_size=0",
    "first_block_size=0",
    "block_size=0",
    "block_threshold=0",
    "block_flags=0x00",
    "stop_word_flag=0xff",
    "reserved104=0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "000000",
    "markers[0]: kind=0x0b entry_count=0 key=000000000000 storage_kind=0 length_high=0 "
    "offset_high=0 offset_low=0 posting_length=0 last_doc=-1 doc_count=0",
    "markers[38]: kind=0x0b entry_count=0 key=260000000000 storage_kind=0 length_high=0 "
    "offset_high=0 offset_low=0 posting_length=6 last_doc=3 doc_count=3",
    "markers[40]: kind=0x0b entry_count=0 key=280000000000 storage_kind=0 length_high=0 "
    "offset_high=0 offset_low=0 posting_length=0 last_doc=-1 doc_count=0",
};

// A closing newline adds no empty line, which the exact line count in EveryFieldPrintsByName
// depends on.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Compares raw file bytes with the hand-laid tables and uses no engine decoder, so a mistake made
// alike in writing and reading still shows.
TEST(SyntheticPart, WrittenAsTheFormatGives) {
  TempDir tmp;
  FileSet fs = vkttest::MakeFileSet(tmp.path(), "IDX", "Full");
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(SamplePart()));

  Bytes key = ReadFile(tmp.Path("IDX/Fullmain/vkt.KEY/0000"));
  // The parts are 1296 header bytes, nine key entries (four for the 'D' and 'F' keys, two and
  // three for the 'V' keys) and three directory rows, 1596 bytes in all. A mismatch must stop the
  // test, because the slices below index into the file unchecked.
  ASSERT_EQ(key.size(), 1296u + 9 * 28 + 3 * 16);
  EXPECT_EQ(std::string(key.begin(), key.begin() + 4), "V4_0");
  EXPECT_EQ(ToHex(Bytes(key.begin() + 1296, key.end())), ToHex(Hex(kKeyAreaHex)));
  EXPECT_EQ(ToHex(ReadFile(tmp.Path("IDX/Fullmain/vkt.POS/0000"))), ToHex(Hex(kPostingHex)));
  // A few header bytes straight from the file: counts at 48-67, the host
  // word at 12, marker 38 at 148 + 28 x 38.
  EXPECT_EQ(ToHex(Bytes(key.begin() + 48, key.begin() + 68)),
            ToHex(Hex("0000000400000004000000020000000500000003")));
  // This word is stored in host byte order, unlike the big-endian counts, so it is copied into an
  // integer rather than compared with fixed hex.
  uint32_t word;
  std::memcpy(&word, key.data() + 12, 4);
  EXPECT_EQ(word, 0x01020304u);
  const size_t m38 = 148 + 28 * 38;
  EXPECT_EQ(ToHex(Bytes(key.begin() + m38, key.begin() + m38 + 28)),
            ToHex(Hex("0b 00 26 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 00 00 00 03 "
                      "00 00 00 03")));
}

TEST(SyntheticPart, EveryFieldPrintsByName) {
  TempDir tmp;
  FileSet fs = vkttest::MakeFileSet(tmp.path(), "IDX", "Full");
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(SamplePart()));

  char name[kVktFileNameSize];
  ASSERT_GT(vktMakeFileName(name, sizeof name, &fs, kVktFileKey), 0);
  EngineStream* s = vktStreamOpen(name, "rb");
  ASSERT_NE(s, nullptr);
  std::vector<unsigned char> buf(vktStreamSize(s));
  ASSERT_EQ(vktStreamRead(buf.data(), 1, buf.size(), s), buf.size());
  vktStreamClose(s);
  IndexHeader h;
  ASSERT_TRUE(vktDecodeIndexHeader(buf.data(), buf.size(), &h));
  ApiStatus st{};
  // The code below turns header counts into offsets within buf, so the extent is checked against
  // the bytes read before those counts are used.
  ASSERT_TRUE(vktCheckPartExtent(h, static_cast<int64_t>(buf.size()), name, &st));

  std::vector<std::string> lines = Lines(vktFormatIndexHeader(h));
  // The 37 header fields print one line each, and so does each marker. The search below finds the
  // listed lines but checks neither their order nor the text of the other markers.
  ASSERT_EQ(lines.size(), 37u + kVktMarkerCount);
  for (const char* want : kHeaderLines) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end()) << want;
  }

  // The keys, entry by entry.
  const char* kEntryLines[] = {
      "kind=D entry_count=0 key=010e2c0e0000 storage_kind=0 length_high=0 offset_high=0 "
      "offset_low=6 posting_length=3 last_doc=1 doc_count=1",
      "kind=F entry_count=0 key=300631060000 storage_kind=0 length_high=0 offset_high=0 "
      "offset_low=9 posting_length=4 last_doc=3 doc_count=2",
      nullptr,
      nullptr,
      "kind=V entry_count=2 key=616263646566 storage_kind=0 length_high=0 offset_high=0 "
      "offset_low=17 posting_length=2 last_doc=2 doc_count=1",
      "kind=C entry_count=2 sequence=1 key_length=7 "
      "tail=67000000000000000000000000000000000000000000",
      "kind=V entry_count=3 key=808182838485 storage_kind=16 length_high=0 offset_high=0 "
      "offset_low=4294967295 posting_length=0 last_doc=-1 doc_count=0",
  };
  int n = 0;
  // The step is made in the body, because a key's entry count is known only after it is decoded.
  // With nine entries the directory starts at 1548, where the loop ends.
  for (int64_t at = 1296; at < vktKeyDirectoryOffset(h);) {
    KeyEntry e[kVktMaxKeyEntries];
    int used = vktDecodeKey(buf.data() + at, vktKeyDirectoryOffset(h) - at, e, kVktMaxKeyEntries,
                            name, &st);
    // A result of 0 would leave the offset where it is, and the loop would not end.
    ASSERT_GT(used, 0);
    // kEntryLines covers entries 0 to 6, two of them left out as nullptr. The bound on n keeps the
    // 30-byte key's two continuations, entries 7 and 8, from indexing past the table; they are
    // still decoded.
    for (int i = 0; i < used && n < 7; ++i, ++n) {
      if (kEntryLines[n] != nullptr) {
        EXPECT_EQ(vktFormatKeyEntry(e[i]), kEntryLines[n]) << n;
      }
    }
    at += used * 28;
  }
  KeyDirEntry rows[3];
  ASSERT_TRUE(vktDecodeKeyDirectory(buf.data() + vktKeyDirectoryOffset(h), 48, h.dir_rows, rows, 3,
                                    name, &st));
  // The only key under 41 02 is entry 3, counted from 0. The posting totals 3, 6 and 2 of the
  // three rows carry the ranks 1, 2 and 0, so the smallest total has rank 0.
  EXPECT_EQ(vktFormatKeyDirEntry(rows[2]), "unit=41020000 first_entry=3 posting_total=2 rank=0");
}

// With x_index set, the sample's document count of 3 is written as 0. The files of this set are
// named vkt.NEY and vkt.SOS where the first test has vkt.KEY and vkt.POS.
TEST(SyntheticPart, ItemAndXIndexSets) {
  TempDir tmp;
  SynthPart p = SamplePart();
  p.x_index = true;
  FileSet fs = vkttest::MakeFileSet(tmp.path(), "IDX", "Item", kVktPartSupp, 1);
  vkttest::WriteSynthPart(fs, vkttest::BuildSynthPart(p));
  Bytes key = ReadFile(tmp.Path("IDX/Itemsupp/vkt.NEY/0000"));
  ASSERT_GE(key.size(), 1296u);
  EXPECT_EQ(ToHex(Bytes(key.begin() + 72, key.begin() + 76)), ToHex(Hex("00000000")));  // doc_count
  EXPECT_TRUE(vkttest::Exists(tmp.Path("IDX/Itemsupp/vkt.SOS/0000")));
}

}  // namespace
