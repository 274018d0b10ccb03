// The condition conversion exports: the block a conversion leaves in its
// handle, byte by byte after the records; unchanged types; handle reuse and
// release; the refusals.
#include "engine/search/convert_exports.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "vkt4base.h"

namespace {

// Joining both codes lets one comparison check them together and print both on a mismatch, as in
// "108/1620".
std::string StatusText(const ApiStatus& st) {
  return std::to_string(st.retcode) + "/" + std::to_string(st.errcode);
}

// Gives two digits a byte in memory order, so the int32 1 on this little-endian platform reads
// "01000000". The unsigned type matters: with a signed char, a byte of 0x80 or more would shift to
// a negative index.
std::string Hex(const void* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  const auto* b = static_cast<const unsigned char*>(p);
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kDigits[b[i] >> 4];
    s += kDigits[b[i] & 15];
  }
  return s;
}

// The counts 7 and 3 are there to be found again in the converted condition. The words and the
// range are only pointed to, so they must outlive the returned condition; a null range leaves
// rangenum 0.
SearchCond Simple(const char* words, DelimRange* range) {
  SearchCond cond{};
  cond.type = VKT_COND_SIMPLE;
  cond.codepage = 8;
  cond.discon_count = 7;
  cond.count_hint = 3;
  cond.simple_query = words;
  // Operator 'A' is what appears as "*" between the two words in the order string of the result.
  cond.simple_option.Operator.op = 'A';
  cond.simple_option.casesens = 'N';
  cond.simple_option.precision = 100;
  if (range != nullptr) {
    cond.simple_option.rangenum = 1;
    cond.simple_option.range = range;
  }
  return cond;
}

// All fields not named stay zero, including the reserved ones, which a conversion refuses
// otherwise. The type parameter lets a test put query text under another condition type.
SearchCond Query(const char* query, uint8_t type = VKT_COND_QUERY) {
  SearchCond cond{};
  cond.type = type;
  cond.codepage = 8;
  cond.query = query;
  return cond;
}

TEST(CondConvert, BlockOfASimpleCondition) {
  DelimRange range{1, 5};
  ConvertHandle* h = nullptr;
  SearchCond out;
  ApiStatus st{};
  VKTconvertSearchCond(&h, Simple("red wine", &range), &out, &st);
  ASSERT_EQ("0/0", StatusText(st));
  // This has to be an ASSERT, since h is dereferenced from here on.
  ASSERT_NE(nullptr, h);

  // Two StructWords; two ranges (one per word) of 8 bytes; texts: room for
  // twice the key length 6 + 8, rounded up to 32; the order string: room
  // (1 + 16) x 3 elements + 1 = 52.
  const size_t records = 2 * sizeof(StructWord);
  // With 72 bytes a record this is 144 + 16 + 32 + 52 = 244 bytes.
  ASSERT_EQ(static_cast<int32_t>(records + 16 + 32 + 52), h->size);
  const char* block = static_cast<const char*>(h->block);
  // The two texts stand end to end without a NUL, 3 + 4 = 7 bytes and 25 zeros making 32; only
  // wordlen tells them apart. The order string takes 7 characters and its NUL, then 44 zeros up to
  // 52.
  const std::string tail =
      "0100000005000000"                  // word 1: range {1, 5}, host order
      "0100000005000000"                  // word 2
      "524544" "57494e45"                 // texts "RED", "WINE"
      + std::string(2 * 25, '0') +        // the rest of the 32 bytes
      "3120202a203220" "00"               // "1  * 2 ", NUL
      + std::string(2 * 44, '0');         // the rest of the 52 bytes
  // The records are left out of the comparison because they hold pointers, whose values differ
  // from run to run.
  EXPECT_EQ(tail, Hex(block + records, static_cast<size_t>(h->size) - records));

  EXPECT_EQ(VKT_COND_STRUCT, out.type);
  EXPECT_EQ(2, out.struct_num);
  EXPECT_EQ(block, reinterpret_cast<const char*>(out.struct_word));
  EXPECT_EQ(block + records + 16 + 32, out.struct_order);
  EXPECT_EQ(block + records + 16, out.struct_word[0].wordp);
  EXPECT_EQ(3, out.struct_word[0].wordlen);
  EXPECT_EQ(block + records + 16 + 3, out.struct_word[1].wordp);
  EXPECT_EQ(4, out.struct_word[1].wordlen);
  EXPECT_EQ(reinterpret_cast<const DelimRange*>(block + records + 8), out.struct_word[1].range);
  // Only scope, the counts, the code page and the type-3 fields are set.
  EXPECT_EQ(7, out.discon_count);
  EXPECT_EQ(3, out.count_hint);
  EXPECT_EQ(8, out.codepage);
  EXPECT_EQ(nullptr, out.simple_query);
  EXPECT_EQ(nullptr, out.query);
  // out points into the handle's block, so the release must follow the last look at out.
  VKTconvertSearchCond_Release(&h);
  EXPECT_EQ(nullptr, h);
}

TEST(CondConvert, UnchangedTypesAndHandleReuse) {
  StructWord words[2] = {};
  words[0].type = 'W';
  words[0].wordp = "red";
  words[0].wordlen = 3;
  words[0].casesens = 'N';
  words[0].precision = 100;
  // Copies type, case and precision from the first word, so only the text and its length need
  // replacing.
  words[1] = words[0];
  words[1].wordp = "wine";
  words[1].wordlen = 4;
  SearchCond cond{};
  cond.type = VKT_COND_STRUCT;
  cond.codepage = 8;
  cond.struct_num = 2;
  cond.struct_word = words;
  cond.struct_order = "1 + 2";

  ConvertHandle* h = nullptr;
  SearchCond out;
  ApiStatus st{};
  VKTconvertSearchCond(&h, Query("alpha * beta"), &out, &st);
  ASSERT_EQ("0/0", StatusText(st));
  void* first_block = h->block;
  EXPECT_NE(nullptr, first_block);

  // A type-3 condition through the same handle: byte for byte, no block.
  VKTconvertSearchCond(&h, cond, &out, &st);
  ASSERT_EQ("0/0", StatusText(st));
  // Equal bytes mean equal pointers too: out.struct_word is still the caller's array, which must
  // live as long as out is used.
  EXPECT_EQ(0, std::memcmp(&cond, &out, sizeof cond));
  EXPECT_EQ(nullptr, h->block);
  EXPECT_EQ(0, h->size);

  // A second conversion replaces the first block.
  VKTconvertSearchCond(&h, Query("gamma"), &out, &st);
  ASSERT_EQ("0/0", StatusText(st));
  EXPECT_EQ(h->block, static_cast<const void*>(out.struct_word));
  // The text has no NUL of its own, so the length is given; reading it as a C string would run on.
  EXPECT_EQ("GAMMA", std::string(out.struct_word[0].wordp, 5));
  EXPECT_STREQ("1 ", out.struct_order);
  VKTconvertSearchCond_Release(&h);

  // Both a null argument and a handle that is already null must be accepted, which lets callers
  // release without checking.
  VKTconvertSearchCond_Release(nullptr);
  VKTconvertSearchCond_Release(&h);
  EXPECT_EQ(nullptr, h);
}

// Each row has one reason to fail, and the two exports report the same fault with different codes:
// a null handle gives 1618 from one and 1679 from the other. The last row's plain query is refused
// merely for going through the Mix export.
TEST(CondConvert, Refusals) {
  struct Row {
    bool mix;
    SearchCond cond;
    bool no_handle;
    bool no_result;
    std::string status;
  };
  SearchCond bad_page = Query("a");
  bad_page.codepage = 37;
  SearchCond reserved = Query("a");
  reserved.reserved1[0] = 1;
  const std::vector<Row> rows = {
      {false, Query("a"), true, false, "1/1618"},
      {false, Query("a"), false, true, "2/1634"},
      {false, bad_page, false, false, "108/1620"},
      {false, reserved, false, false, "128/1700"},
      {false, Query("a", VKT_COND_QUERY_ITEMS), false, false, "2/1621"},
      {false, Query("a # b"), false, false, "102/1127"},
      {true, Query("a"), true, false, "1/1679"},
      {true, Query("a"), false, true, "2/1671"},
      {true, bad_page, false, false, "108/1673"},
      {true, Query("a"), false, false, "2/1674"},
  };
  for (const Row& r : rows) {
    ConvertHandle* h = nullptr;
    SearchCond out;
    ApiStatus st{};
    // Both exports have the same signature, so one pointer serves either kind of row.
    auto fn = r.mix ? VKTconvertSearchCond_Mix : VKTconvertSearchCond;
    fn(r.no_handle ? nullptr : &h, r.cond, r.no_result ? nullptr : &out, &st);
    EXPECT_EQ(r.status, StatusText(st)) << r.mix << " " << r.status;
    VKTconvertSearchCond_Release(&h);
  }
}

TEST(CondConvert, KeyTextShiftInNeedsRoom) {
  // Kind 10: two double-byte units; their text is SO, 4 bytes, then SI.
  const CodePageInfo cp = vktMakeCodePageInfo(10);
  ApiStatus st{};
  uint8_t units[8];
  int len = 0;
  // The input opens with SO (0x0E) but has no closing SI; the SI expected below is added when the
  // key is turned back into text.
  ASSERT_EQ(0, VKTnormalizeWord(10, "\x0E\x45\x41\x45\x42", 5, units, sizeof units, &len, 1, &st));
  char out[8];
  int written = 0;
  // Room for 6 is exactly enough: SO, 4 bytes of text and SI.
  ASSERT_EQ(0, vktKeyToCondText(cp, reinterpret_cast<char*>(units), len, out, 6, &written, 0, &st));
  EXPECT_EQ(6, written);
  EXPECT_EQ(std::string("\x0E\x45\x41\x45\x42\x0F"), std::string(out, 6));

  // The fill makes a write past the 5 bytes allowed next visible in the last three bytes of the
  // buffer.
  std::memset(out, '#', sizeof out);
  written = 0;
  EXPECT_EQ(-1, vktKeyToCondText(cp, reinterpret_cast<char*>(units), len, out, 5, &written, 0, &st));
  EXPECT_EQ("101/1125", StatusText(st));
  EXPECT_EQ("###", std::string(out + 5, 3));
}

}  // namespace
